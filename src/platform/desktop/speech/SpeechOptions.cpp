/*
 * Settles the speech settings in layers: the defaults in SpeechOptions, then the environment, then
 * the command line, each overwriting the one before. The speed travels through the layers as text
 * and is parsed once at the end, so a malformed TARVEX_SPEECH_SPEED does no harm when
 * --speech-speed replaces it.
 */
#include "platform/desktop/speech/SpeechOptions.h"

#include <cmath>
#include <stdexcept>
#include <string_view>

namespace tarvex {

namespace {

double ParseSpeed(const std::string& text) {
    std::size_t used = 0;
    double speed = -1.0;
    try {
        speed = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // stod stops at the first character it cannot use, so "4x" gives used 1 against a size of 2
    // and is refused. It does accept "inf" and "nan", hence the isfinite test.
    if (used != text.size() || !std::isfinite(speed) || speed < 0.0)
        throw std::invalid_argument("--speech-speed needs a number of 0 or more, not \"" + text + "\"");
    return speed;
}

// The result points into options or at speedText, so the caller writes straight through it; null
// marks an argument that is not about speech.
std::string* FieldFor(SpeechOptions& options, std::string_view name, std::string& speedText) {
    if (name == "--speech-input") return &options.inputFile;
    if (name == "--speech-grammar") return &options.grammarFile;
    if (name == "--speech-model") return &options.modelDir;
    if (name == "--speech-lm") return &options.languageModel;
    if (name == "--speech-speed") return &speedText;
    return nullptr;
}

void ApplyEnvironment(SpeechOptions& options, std::string& speedText, const EnvironmentLookup& getEnv) {
    if (!getEnv) return;
    // A variable set to nothing counts as unset, here and below.
    if (const char* v = getEnv("TARVEX_SPEECH_INPUT"); v && *v) options.inputFile = v;
    if (const char* v = getEnv("TARVEX_SPEECH_GRAMMAR"); v && *v) options.grammarFile = v;
    if (const char* v = getEnv("TARVEX_SPEECH_LM"); v && *v) options.languageModel = v;
    if (const char* v = getEnv("TARVEX_SPEECH_SPEED"); v && *v) speedText = v;
}

}  // namespace

SpeechOptions ReadSpeechOptions(int argc, const char* const* argv, const EnvironmentLookup& getEnv) {
    SpeechOptions options;
    std::string speedText;
    ApplyEnvironment(options, speedText, getEnv);
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto equals = arg.find('=');
        // Without '=' equals is npos, and substr then yields the whole argument as the name.
        std::string* field = FieldFor(options, arg.substr(0, equals), speedText);
        if (!field) continue;
        if (equals != std::string_view::npos) {
            *field = arg.substr(equals + 1);
        } else if (i + 1 < argc) {
            *field = argv[++i];
        } else {
            throw std::invalid_argument(std::string(arg) + " needs a value");
        }
        // Catches both "--speech-lm=" and an empty separate argument.
        if (field->empty()) throw std::invalid_argument(std::string(arg.substr(0, equals)) + " needs a value");
    }
    if (!speedText.empty()) options.speed = ParseSpeed(speedText);
    return options;
}

}  // namespace tarvex
