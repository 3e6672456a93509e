#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/GlassesVoice.h"
#include "platform/desktop/glasses/CommandSpotter.h"

namespace tarvex {

// The offer's names as the spotter hears them, with the other screens'
// phrases that are not on offer here; none without names.
CommandSpotter::Names SpokenNames(const GlassesOffer& offer, const std::function<bool(std::string_view)>& knows);

// Has the spotter listen for the offer's phrases, telling its names apart;
// or while the app reads an answer aloud (`reading`: it offers "Stop" then)
// for its stop phrase alone, without names: what the echo canceller leaves
// of the app's own voice must not work its screens. The remarks stay in the
// grammar: without them the app's own voice and the room's knocks were
// taken for "Stop" (bench/glasses, barge-in). While the app says anything
// else, every command is heard over it. Returns the phrases listened for.
std::vector<std::string> ListenFor(CommandSpotter& spotter, const GlassesOffer& offer, bool reading);

}  // namespace tarvex
