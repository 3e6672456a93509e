/*
 * Prepares what the spotter listens for from an offer: phrases go through SpokenCommands with the
 * spotter's own test of known words, and ListenFor makes exactly one Listen call, with names
 * unless only the stop phrase counts.
 */
#include "platform/desktop/glasses/SpokenNames.h"

#include <algorithm>
#include <utility>

#include "platform/desktop/glasses/CommandGrammar.h"

namespace tarvex {

CommandSpotter::Names SpokenNames(const GlassesOffer& offer, const std::function<bool(std::string_view)>& knows) {
    CommandSpotter::Names names;
    if (offer.names.empty()) return names;
    for (const SpokenCommand& name : SpokenCommands(offer.names, knows)) names.words.push_back(name.words);
    const std::vector<SpokenCommand> offered = SpokenCommands(offer.phrases, knows);
    // Compared by words, not by spelling, so a phrase also on offer here is left out of elsewhere.
    for (SpokenCommand& other : SpokenCommands(offer.elsewhere, knows))
        if (std::none_of(offered.begin(), offered.end(),
                         [&](const SpokenCommand& c) { return c.words == other.words; }))
            names.elsewhere.push_back(std::move(other));
    return names;
}

std::vector<std::string> ListenFor(CommandSpotter& spotter, const GlassesOffer& offer, bool reading) {
    const auto knows = [&spotter](std::string_view w) { return spotter.Knows(w); };
    std::vector<std::string> stop;
    if (reading)
        for (const std::string& c : offer.phrases)
            if (c == "Stop" || c == "stop") stop.push_back(c);
    // Also taken while reading when no phrase is spelled exactly "Stop" or "stop": the whole offer
    // is then listened for, names included.
    if (stop.empty()) {
        spotter.Listen(SpokenCommands(offer.phrases, knows), Remarks::Heard, SpokenNames(offer, knows));
        return offer.phrases;
    }
    spotter.Listen(SpokenCommands(stop, knows), Remarks::Heard);
    return stop;
}

}  // namespace tarvex
