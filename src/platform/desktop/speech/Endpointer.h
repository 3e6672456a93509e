#pragma once

#include <cstddef>

namespace tarvex {

// Decides where a listening turn ends from the decoder's voice detection,
// counting audio samples rather than wall time so a file played faster than
// real time ends its turns at the same places.
class Endpointer {
public:
    enum class Step { Listening, BeginningOfSpeech, EndOfSpeech, SpeechTimeout };

    Endpointer(std::size_t completeSilenceSamples, std::size_t noSpeechSamples)
        : completeSilence(completeSilenceSamples), noSpeech(noSpeechSamples) {}

    // The next samples, and whether the decoder counted them as speech.
    Step Feed(std::size_t samples, bool inSpeech) {
        if (inSpeech) {
            quiet = 0;
            if (heard) return Step::Listening;
            heard = true;
            return Step::BeginningOfSpeech;
        }
        quiet += samples;
        if (heard && quiet >= completeSilence) return Step::EndOfSpeech;
        if (!heard && quiet >= noSpeech) return Step::SpeechTimeout;
        return Step::Listening;
    }
    bool HeardSpeech() const { return heard; }

private:
    std::size_t completeSilence;
    std::size_t noSpeech;
    std::size_t quiet = 0;
    bool heard = false;
};

}  // namespace tarvex
