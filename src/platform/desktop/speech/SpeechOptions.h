#pragma once

#include <functional>
#include <string>

namespace tarvex {

// Names of the language models that need no file named.
inline constexpr const char* DomainLanguageModel = "domain";
inline constexpr const char* GenericLanguageModel = "generic";

// How the desktop recognizer hears and what it listens for.
struct SpeechOptions {
    // The en-us model: acoustic model in <modelDir>/en-us, cmudict-en-us.dict, en-us.lm.bin.
    std::string modelDir = "/usr/share/pocketsphinx/model/en-us";
    // A WAV file played as the microphone, once, across the turns; empty: the real microphone.
    std::string inputFile;
    // A JSGF grammar restricting what can be heard; empty: free dictation with the language model.
    std::string grammarFile;
    // The language model of free dictation: DomainLanguageModel (what technicians say, built
    // with this program), GenericLanguageModel (the en-us model's general English), or the
    // path of an ARPA or binary model whose words the en-us dictionary knows.
    std::string languageModel = DomainLanguageModel;
    // Pace of a WAV input: 1 is real time, 4 four times faster, 0 as fast as decoding goes.
    double speed = 1.0;
    // A turn in which no speech begins within this much audio ends with ERROR_SPEECH_TIMEOUT.
    double noSpeechTimeout = 5.0;
};

using EnvironmentLookup = std::function<const char*(const char*)>;

// Reads --speech-input FILE, --speech-grammar FILE, --speech-lm MODEL,
// --speech-speed X and --speech-model DIR (also as --name=value); arguments not
// about speech are left alone. Without the arguments, TARVEX_SPEECH_INPUT,
// TARVEX_SPEECH_GRAMMAR, TARVEX_SPEECH_LM and TARVEX_SPEECH_SPEED apply. Throws std::invalid_argument
// on a missing or malformed value.
SpeechOptions ReadSpeechOptions(int argc, const char* const* argv, const EnvironmentLookup& getEnv);

}  // namespace tarvex
