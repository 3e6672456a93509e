/*
 * Checks how speech settings are read and how a turn's end is found, both without audio or a
 * recognizer. Read puts a program name before the given arguments and passes them to
 * ReadSpeechOptions with a lookup backed by Env's map, so the real environment plays no part.
 * Arguments win over the environment, which wins over the defaults. The Endpointer test feeds
 * made-up stretches of speech and silence and checks the step returned for each.
 */
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/desktop/speech/Endpointer.h"
#include "platform/desktop/speech/SpeechOptions.h"

namespace tarvex {
namespace {

// Answers as getenv does, with nullptr for a name that is not set. The lookup captures `this` and
// returns pointers into the map, so the Env must outlive it and stay unchanged while those
// pointers are in use.
struct Env {
    std::map<std::string, std::string> values;
    EnvironmentLookup Lookup() const {
        return [this](const char* name) -> const char* {
            auto it = values.find(name);
            return it == values.end() ? nullptr : it->second.c_str();
        };
    }
};

SpeechOptions Read(std::vector<const char*> args, const Env& env = {}) {
    args.insert(args.begin(), "tarvex");
    return ReadSpeechOptions(static_cast<int>(args.size()), args.data(), env.Lookup());
}

TEST(SpeechOptionsTest, ArgumentsInBothFormsAndOthersLeftAlone) {
    // "--server" and its value "x" belong to another reader and must be passed over without an
    // error.
    const auto o = Read({"--server", "x", "--speech-input", "a.wav", "--speech-grammar=c.gram", "--speech-speed=2.5",
                         "--speech-model", "/m", "--speech-lm=generic"});
    EXPECT_EQ(o.inputFile, "a.wav");
    EXPECT_EQ(o.grammarFile, "c.gram");
    EXPECT_EQ(o.speed, 2.5);
    EXPECT_EQ(o.modelDir, "/m");
    EXPECT_EQ(o.languageModel, GenericLanguageModel);
}

TEST(SpeechOptionsTest, DefaultsAreTheMicrophoneInRealTimeWithFreeDictation) {
    const auto o = Read({});
    EXPECT_EQ(o.inputFile, "");
    EXPECT_EQ(o.grammarFile, "");
    EXPECT_EQ(o.speed, 1.0);
    EXPECT_EQ(o.modelDir, "/usr/share/pocketsphinx/model/en-us");
    EXPECT_EQ(o.languageModel, DomainLanguageModel);
}

TEST(SpeechOptionsTest, EnvironmentAppliesUnlessAnArgumentSaysOtherwise) {
    const Env env{{{"TARVEX_SPEECH_INPUT", "env.wav"},
                   {"TARVEX_SPEECH_GRAMMAR", "env.gram"},
                   {"TARVEX_SPEECH_SPEED", "0"},
                   {"TARVEX_SPEECH_LM", "/models/plant.lm"}}};
    const auto fromEnv = Read({}, env);
    EXPECT_EQ(fromEnv.inputFile, "env.wav");
    EXPECT_EQ(fromEnv.grammarFile, "env.gram");
    // Zero is a valid speed, while the negative one below is refused.
    EXPECT_EQ(fromEnv.speed, 0.0);
    EXPECT_EQ(fromEnv.languageModel, "/models/plant.lm");
    // The grammar is not given here. The word "domain" selects the built-in model, whereas a path
    // such as the one above is kept as it is.
    const auto overridden = Read({"--speech-input", "arg.wav", "--speech-speed", "3", "--speech-lm", "domain"}, env);
    EXPECT_EQ(overridden.inputFile, "arg.wav");
    EXPECT_EQ(overridden.speed, 3.0);
    EXPECT_EQ(overridden.languageModel, DomainLanguageModel);
}

TEST(SpeechOptionsTest, MalformedValuesAreRefused) {
    // "2x" starts with a number, so the whole text has to be parsed, and "nan" parses but is no
    // usable speed. An option at the end of the line with no value is refused like one with an
    // empty value.
    const std::vector<std::vector<const char*>> cases = {
        {"--speech-input"},    {"--speech-input="},      {"--speech-speed", "fast"},
        {"--speech-speed=-1"}, {"--speech-speed", "2x"}, {"--speech-speed=nan"},
        {"--speech-lm"},       {"--speech-lm="},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.back());
        EXPECT_THROW(Read(args), std::invalid_argument);
    }
}

// Time here is audio: 16 samples a millisecond.
TEST(EndpointerTest, SilenceAfterSpeechEndsTheTurnAndSilenceAloneTimesItOut) {
    using Step = Endpointer::Step;
    // The first limit is the silence that ends a turn after speech, the second the silence allowed
    // before any speech. That is why 4000 of silence passes next: it exceeds 3000 but not 5000.
    Endpointer ep(3000, 5000);
    EXPECT_EQ(ep.Feed(4000, false), Step::Listening);
    EXPECT_EQ(ep.Feed(100, true), Step::BeginningOfSpeech);
    EXPECT_EQ(ep.Feed(100, true), Step::Listening);
    EXPECT_EQ(ep.Feed(2999, false), Step::Listening);
    EXPECT_EQ(ep.Feed(100, true), Step::Listening);  // speech again: the silence starts over
    EXPECT_EQ(ep.Feed(2999, false), Step::Listening);
    // Only the silence since the last speech counts: 2999 + 1 reaches 3000. The earlier 2999 was
    // discarded when speech resumed.
    EXPECT_EQ(ep.Feed(1, false), Step::EndOfSpeech);

    Endpointer quiet(3000, 5000);
    EXPECT_EQ(quiet.Feed(4999, false), Step::Listening);
    // The limit is inclusive: 4999 is still listening, and one more makes 5000.
    EXPECT_EQ(quiet.Feed(1, false), Step::SpeechTimeout);
    EXPECT_FALSE(quiet.HeardSpeech());
}

}  // namespace
}  // namespace tarvex
