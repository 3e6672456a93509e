#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace tarvex {

// Receives each chunk of synthesised samples; returning false stops the
// synthesis at once.
using SampleChunkHandler = std::function<bool(std::span<const std::int16_t> samples)>;

// espeak-ng keeps all its state in process globals, so the process has one
// synthesiser whatever object uses it. These two calls set it up on first
// use and serialise every use behind one lock.

// The rate of the synthesised mono 16-bit samples. Throws
// std::runtime_error when espeak-ng cannot start (its voice data missing).
int EspeakSampleRate();

// Synthesises UTF-8 text on the calling thread with the default voice.
// Returns true when the text was spoken to its end, false when the handler
// stopped it. Text is read as plain text: markup and phoneme codes in an
// answer do not steer the synthesiser. Throws on synthesiser failure and
// passes on any exception of the handler.
bool EspeakSynthesize(std::string_view text, const SampleChunkHandler& onChunk);

}  // namespace tarvex
