/*
 * Feeds ParseOptions with tables of arguments and environments and checks the settings, or the
 * error, that come back. A good case must parse without error and then pass its own check; a bad
 * one must give an error with the expected words in it. The environment is a map handed in as a
 * lookup function, so a case can set variables without touching the process. Some options name
 * files that parsing looks at, so OptionFiles makes real ones in one folder before the tests run
 * and removes it afterwards. A last test looks for option and command names in the usage text.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "Options.h"

namespace tarvex {
namespace {

// A well-formed app key of 64 characters. The key file holds 64 times b instead, so a check can
// tell whether the key came from the environment or from the file.
const std::string Key(64, 'a');
const std::string Url = "https://service.test";

using Env = std::map<std::string, std::string>;

// The returned function keeps its own copy of the map, so it stays valid when the map passed in
// was a temporary.
EnvLookup LookupIn(const Env& env) {
    return [env](const std::string& name) -> std::optional<std::string> {
        auto it = env.find(name);
        // Only a missing name gives nullopt. A name set to "" comes back as an empty string, which
        // leaves it to ParseOptions to treat empty as unset, as the EmptyEnvironmentValuesAreUnset
        // case expects.
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
}

// A readable file for the options that name one.
class OptionFiles : public testing::Environment {
public:
    // One folder per test process: CTest runs the cases in parallel processes.
    static std::string Dir() {
        // GoogleTest builds the case tables, which call these path functions, before SetUp runs.
        // The path must therefore come out the same on every call and depend on nothing that SetUp
        // creates; the process id gives both that and a folder of its own for each process.
        return (std::filesystem::temp_directory_path() / ("tarvex-options-" + std::to_string(::getpid()))).string();
    }
    static std::string KeyFile() { return Dir() + "/key"; }
    static std::string CaFile() { return Dir() + "/ca.pem"; }
    static std::string NotACertificate() { return Dir() + "/README.md"; }
    static std::string EmptyFolder() { return Dir() + "/empty"; }
    // Wav("in") gives in.wav in the folder. SetUp writes the names in, env and arg; a case that
    // uses another name for a readable file has to add it to the loop there.
    static std::string Wav(const std::string& name) { return Dir() + "/" + name + ".wav"; }
    static std::string Grammar() { return Dir() + "/commands.gram"; }

    void SetUp() override {
        // Has to come first: an ofstream does not create missing folders, and the writes below
        // would fail without a message.
        std::filesystem::create_directories(Dir());
        // The blanks around the key and the second line are there to be dropped. What must come
        // out is exactly 64 times b, as two of the good cases check.
        std::ofstream(KeyFile()) << "  " << std::string(64, 'b') << "  \nignored\n";
        // A real certificate: the file is read as one at start.
        const std::string makeCa =
            "openssl req -x509 -days 2 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
            "-keyout " +
            Dir() + "/ca.key -out " + CaFile() + " -subj /CN=Options >/dev/null 2>&1";
        // A fatal failure here keeps GoogleTest from running the tests at all, so a machine
        // without the openssl command gets this one message instead of a row of failed CA cases.
        ASSERT_EQ(std::system(makeCa.c_str()), 0) << "openssl could not make the test CA";
        // Readable, but with no certificate in it, so the error must come from the content and not
        // from opening the file.
        std::ofstream(NotACertificate()) << "# Tarvex\n\nA hands-free assistant.\n";
        // A folder that exists but has no model in it, to tell that error from the one for a
        // missing folder.
        std::filesystem::create_directories(EmptyFolder());
        // Four bytes are no playable sound, but they are enough here: the good cases that name
        // these files parse without an error.
        for (const char* name : {"in", "env", "arg"}) std::ofstream(Wav(name)) << "RIFF";
        std::ofstream(Grammar()) << "#JSGF V1.0;\n";
    }
    void TearDown() override { std::filesystem::remove_all(Dir()); }
};
// GoogleTest takes ownership of the environment and deletes it, so nothing here may. Registration
// has to happen before the tests are run, which the initialization of this constant sees to.
const auto* const files = testing::AddGlobalTestEnvironment(new OptionFiles);

// The service settings every good case needs, from the environment.
Env ServiceEnv(Env extra = {}) {
    // A valid URL and key, so that a case fails or passes on what it adds itself. An entry in
    // extra replaces one of the same name.
    Env env{{"TARVEX_SERVER_URL", Url}, {"TARVEX_APP_KEY", Key}};
    for (auto& [k, v] : extra) env[k] = v;
    return env;
}

// ---- arguments and environment that run

struct GoodCase {
    std::string name;
    std::vector<std::string> args;
    Env env;
    // Called only when parsing gave no error, so it can read the settings without looking at the
    // error first.
    std::function<void(const Options&)> check;
};

// Called by GoogleTest when it prints a parameter. A case holds a std::function and containers,
// and its name says more than their contents.
void PrintTo(const GoodCase& c, std::ostream* os) { *os << c.name; }

class GoodOptions : public testing::TestWithParam<GoodCase> {};

TEST_P(GoodOptions, Parse) {
    const GoodCase& c = GetParam();
    const ParsedOptions parsed = ParseOptions(c.args, LookupIn(c.env));
    // The text after << is evaluated only when the check fails. At that point the error holds a
    // value, so reading it there is within the rules of optional. The fatal form also keeps the
    // check below from running on settings that were refused.
    ASSERT_EQ(parsed.error, std::nullopt) << *parsed.error;
    c.check(parsed.options);
}

// Cases that run the app start from ServiceEnv or give both service settings as arguments. The
// help and version cases have an empty environment on purpose: they must work before anything is
// configured, and help must win even over an unknown option in front of it.
INSTANTIATE_TEST_SUITE_P(
    Table, GoodOptions,
    testing::Values(GoodCase{"Defaults",
                             {},
                             ServiceEnv(),
                             [](const Options& o) {
                                 EXPECT_EQ(o.action, Options::Action::Run);
                                 EXPECT_EQ(o.width, 1280);
                                 EXPECT_EQ(o.height, 720);
                                 EXPECT_FALSE(o.headless);
                                 EXPECT_FALSE(o.script);
                                 // dataDir and script are optional values that hold nothing when
                                 // not given, while an unset caFile is the empty string. Code that
                                 // reads them has to test each in its own way.
                                 EXPECT_FALSE(o.dataDir);
                                 EXPECT_EQ(o.caFile, "");
                                 EXPECT_EQ(o.secrets.ServerUrl, Url);
                                 EXPECT_EQ(o.secrets.AppKey, Key);
                             }},
                    GoodCase{"EveryOptionWithASpace",
                             {"--server-url",
                              "http://127.0.0.1:8080",
                              "--app-key-file",
                              OptionFiles::KeyFile(),
                              "--ca-file",
                              OptionFiles::CaFile(),
                              "--data-dir",
                              "/tmp/d",
                              "--screen",
                              "1080x2400",
                              "--headless",
                              "--script",
                              "-",
                              "--dump-layout",
                              "/tmp/l.json",
                              "--speech-input",
                              OptionFiles::Wav("in"),
                              "--speech-grammar",
                              OptionFiles::Grammar(),
                              "--speech-lm",
                              "generic",
                              "--speech-output",
                              "out.wav"},
                             {},
                             [](const Options& o) {
                                 EXPECT_EQ(o.secrets.ServerUrl, "http://127.0.0.1:8080");
                                 EXPECT_EQ(o.secrets.AppKey, std::string(64, 'b'))
                                     << "first line of the key file, trimmed";
                                 EXPECT_EQ(o.caFile, OptionFiles::CaFile());
                                 EXPECT_EQ(o.dataDir, "/tmp/d");
                                 EXPECT_EQ(o.width, 1080);
                                 EXPECT_EQ(o.height, 2400);
                                 EXPECT_TRUE(o.headless);
                                 // A lone dash is a value here and not the start of another
                                 // option.
                                 EXPECT_EQ(o.script, "-");
                                 EXPECT_EQ(o.dumpLayout, "/tmp/l.json");
                                 EXPECT_EQ(o.speech.inputFile, OptionFiles::Wav("in"));
                                 EXPECT_EQ(o.speech.grammarFile, OptionFiles::Grammar());
                                 // The word generic selects a named model and is not looked up as
                                 // a file. Another value, such as the plant.lm path in the bad
                                 // cases, is taken as a file that must be readable.
                                 EXPECT_EQ(o.speech.languageModel, GenericLanguageModel);
                                 // SetUp makes no such file: an output may be missing at this
                                 // point, whereas speech input and grammar must be readable.
                                 EXPECT_EQ(o.speechOutput, "out.wav");
                             }},
                    GoodCase{"ValuesAfterEquals",
                             {"--screen=854x480", "--script=run.txt", "--data-dir=/x=y"},
                             ServiceEnv(),
                             [](const Options& o) {
                                 EXPECT_EQ(o.width, 854);
                                 EXPECT_EQ(o.height, 480);
                                 // Not a file from SetUp either, so a script name is passed on
                                 // without being opened during parsing.
                                 EXPECT_EQ(o.script, "run.txt");
                                 EXPECT_EQ(o.dataDir, "/x=y") << "only the first = splits";
                             }},
                    GoodCase{"EnvironmentSetsEverySetting",
                             {},
                             ServiceEnv({{"TARVEX_CA_FILE", OptionFiles::CaFile()},
                                         {"TARVEX_DATA_DIR", "/env/data"},
                                         {"TARVEX_SPEECH_INPUT", OptionFiles::Wav("env")}}),
                             [](const Options& o) {
                                 // SetUp made this file, and it must be a real certificate: the CA
                                 // file is checked in the same way whether its name comes from a
                                 // variable or from an argument.
                                 EXPECT_EQ(o.caFile, OptionFiles::CaFile());
                                 EXPECT_EQ(o.dataDir, "/env/data");
                                 EXPECT_EQ(o.speech.inputFile, OptionFiles::Wav("env"));
                             }},
                    GoodCase{
                        "ArgumentsWinOverTheEnvironment",
                        {"--server-url", "https://arg.test", "--data-dir", "/arg", "--speech-input",
                         OptionFiles::Wav("arg"), "--app-key-file", OptionFiles::KeyFile()},
                        ServiceEnv({{"TARVEX_DATA_DIR", "/env"}, {"TARVEX_SPEECH_INPUT", OptionFiles::Wav("env")}}),
                        [](const Options& o) {
                            EXPECT_EQ(o.secrets.ServerUrl, "https://arg.test");
                            // ServiceEnv supplies the key of a's as well, so the b's show that the
                            // file named by an argument beats the key in the environment.
                            EXPECT_EQ(o.secrets.AppKey, std::string(64, 'b'));
                            EXPECT_EQ(o.dataDir, "/arg");
                            EXPECT_EQ(o.speech.inputFile, OptionFiles::Wav("arg"));
                        }},
                    GoodCase{"EmptyEnvironmentValuesAreUnset",
                             {},
                             ServiceEnv({{"TARVEX_CA_FILE", ""}, {"TARVEX_DATA_DIR", ""}}),
                             [](const Options& o) {
                                 EXPECT_EQ(o.caFile, "");
                                 // This is the telling check. An empty variable taken at its word
                                 // would give a data folder named "" here, while caFile is "" when
                                 // unset anyway.
                                 EXPECT_FALSE(o.dataDir);
                             }},
                    GoodCase{"CameraFromTheArguments",
                             {"--camera", "/tmp/shot.jpg", "--camera-rotation", "270"},
                             ServiceEnv({{"TARVEX_CAMERA", "/dev/video3"}}),
                             [](const Options& o) {
                                 // The argument wins over /dev/video3 from the environment.
                                 // Neither path is made by SetUp, so the camera source is not
                                 // checked at this stage as the speech input is.
                                 EXPECT_EQ(o.camera.source, "/tmp/shot.jpg");
                                 EXPECT_EQ(o.camera.rotation, 270);
                             }},
                    GoodCase{"CameraFromTheEnvironment",
                             {},
                             ServiceEnv({{"TARVEX_CAMERA", "/dev/video3"}}),
                             [](const Options& o) {
                                 EXPECT_EQ(o.camera.source, "/dev/video3");
                                 // No variable sets the rotation in this case, so it stays at 0,
                                 // one of the four quarter turns that are allowed.
                                 EXPECT_EQ(o.camera.rotation, 0);
                             }},
                    GoodCase{"LastOfARepeatedOptionWins",
                             {"--screen", "800x600", "--screen", "640x360"},
                             ServiceEnv(),
                             [](const Options& o) {
                                 // 640x360 replaces 800x600 as a whole; repeating an option is not
                                 // an error.
                                 EXPECT_EQ(o.width, 640);
                                 EXPECT_EQ(o.height, 360);
                             }},
                    GoodCase{"GlassesOffByDefaultOnByFlagOrEnvironment",
                             {},
                             ServiceEnv({{"TARVEX_GLASSES", "0"}}),
                             [](const Options& o) {
                                 // "0" is a valid way to say off, just as "1" says on; other text
                                 // such as "yes" is refused in the bad cases. The --glasses flag
                                 // beats a "0" in the environment, as the GlassesFlag case shows.
                                 EXPECT_FALSE(o.glasses.enabled);
                                 EXPECT_EQ(o.glasses.inputFile, "");
                                 EXPECT_EQ(o.glasses.speed, 1.0);
                             }},
                    GoodCase{"GlassesFromTheEnvironment",
                             {},
                             ServiceEnv({{"TARVEX_GLASSES", "1"}}),
                             [](const Options& o) { EXPECT_TRUE(o.glasses.enabled); }},
                    GoodCase{"GlassesInputImpliesTheService",
                             {"--glasses-input", OptionFiles::Wav("in"), "--glasses-speed", "0"},
                             ServiceEnv(),
                             [](const Options& o) {
                                 // Neither the flag nor the variable is given here. Naming an
                                 // input file is enough to switch the glasses on, so an input is
                                 // never accepted and then left without its service.
                                 EXPECT_TRUE(o.glasses.enabled);
                                 EXPECT_EQ(o.glasses.inputFile, OptionFiles::Wav("in"));
                                 // Zero is a permitted speed, and it must be kept as given and not
                                 // replaced by the default of 1.0. The bad cases show that -1 is
                                 // refused.
                                 EXPECT_EQ(o.glasses.speed, 0.0);
                             }},
                    GoodCase{"GlassesFlag",
                             {"--glasses"},
                             ServiceEnv({{"TARVEX_GLASSES", "0"}}),
                             [](const Options& o) { EXPECT_TRUE(o.glasses.enabled); }},
                    GoodCase{"HelpWinsOverEverythingElse",
                             {"--bogus", "--help"},
                             {},
                             [](const Options& o) { EXPECT_EQ(o.action, Options::Action::Help); }},
                    GoodCase{"VersionNeedsNoService",
                             {"--version"},
                             {},
                             [](const Options& o) { EXPECT_EQ(o.action, Options::Action::Version); }}),
    [](const auto& info) { return info.param.name; });

// ---- arguments and environment that must stop the app with one clear line

struct BadCase {
    std::string name;
    std::vector<std::string> args;
    Env env;
    // Kept short where the exact wording does not matter, as with "64" for a malformed key;
    // changing the rest of such an error breaks no case.
    std::string message;  // a part of the error
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadOptions : public testing::TestWithParam<BadCase> {};

TEST_P(BadOptions, AreRefused) {
    const BadCase& c = GetParam();
    const ParsedOptions parsed = ParseOptions(c.args, LookupIn(c.env));
    // Fatal, because the next line reads the error and that needs a value to be there.
    ASSERT_TRUE(parsed.error);
    const std::string& error = *parsed.error;
    // find gives npos when the text is missing, so this check wants a match, while the two after
    // it want none.
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
    // Key is the value that ServiceEnv puts in the environment, so an error that printed the
    // settings it was given would be caught here.
    EXPECT_EQ(error.find(Key), std::string::npos) << "the key is never shown";
}

// Most cases spoil one thing on top of ServiceEnv. Those about a missing or malformed URL or key
// write out their own environment, since ServiceEnv would fill the gap. The screen cases fail on
// one side at a time: 99x480 on the width, 1280x16385 on the height, "800x600x2" on what follows
// the height. Paths under /nonexistent must not exist on the machine that runs the tests.
INSTANTIATE_TEST_SUITE_P(
    Table, BadOptions,
    testing::Values(BadCase{"UnknownOption", {"--fullscreen"}, ServiceEnv(), "unknown option --fullscreen"},
                    BadCase{"UnknownOptionWithValue", {"--colour=red"}, ServiceEnv(), "unknown option --colour"},
                    BadCase{"ShortOption", {"-h"}, ServiceEnv(), "unknown option -h"},
                    BadCase{"StrayArgument", {"extra"}, ServiceEnv(), "unexpected argument \"extra\""},
                    BadCase{"MissingValue", {"--script"}, ServiceEnv(), "--script needs a value"},
                    BadCase{"EmptyValue", {"--server-url="}, ServiceEnv(), "--server-url needs a value"},
                    BadCase{"ValueOnAFlag", {"--headless=yes"}, ServiceEnv(), "--headless takes no value"},
                    BadCase{"ScreenWithoutHeight", {"--screen", "1280"}, ServiceEnv(), "--screen needs WIDTHxHEIGHT"},
                    BadCase{"ScreenNotANumber", {"--screen", "widexhigh"}, ServiceEnv(), "--screen needs"},
                    BadCase{"ScreenTooSmall", {"--screen", "99x480"}, ServiceEnv(), "--screen needs"},
                    BadCase{"ScreenTooLarge", {"--screen", "1280x16385"}, ServiceEnv(), "--screen needs"},
                    BadCase{"ScreenSigned", {"--screen", "+800x600"}, ServiceEnv(), "--screen needs"},
                    BadCase{"ScreenTrailing", {"--screen", "800x600x2"}, ServiceEnv(), "--screen needs"},
                    BadCase{"ServerUrlNotHttps", {"--server-url", "ftp://service.test"}, ServiceEnv(), "https://"},
                    BadCase{"PlainHttpToAnotherMachine",
                            {"--server-url", "http://10.0.0.5"},
                            ServiceEnv(),
                            "http:// only for a loopback host"},
                    BadCase{"BadServerUrlFromEnvironment",
                            {},
                            {{"TARVEX_SERVER_URL", "https://a.test/path"}, {"TARVEX_APP_KEY", Key}},
                            "must be an origin"},
                    BadCase{"NoServerUrl", {}, {{"TARVEX_APP_KEY", Key}}, "server URL is not set"},
                    BadCase{"NoKey", {}, {{"TARVEX_SERVER_URL", Url}}, "app key is not set"},
                    BadCase{"MalformedKey", {}, {{"TARVEX_SERVER_URL", Url}, {"TARVEX_APP_KEY", "abc"}}, "64"},
                    BadCase{"UnreadableKeyFile",
                            {"--app-key-file", "/nonexistent/key"},
                            ServiceEnv(),
                            "Cannot read the app key file /nonexistent/key"},
                    BadCase{"UnreadableCaFile",
                            {"--ca-file", "/nonexistent/ca.pem"},
                            ServiceEnv(),
                            "Cannot read the CA file /nonexistent/ca.pem"},
                    BadCase{"CaFileThatIsNoCertificate",
                            {"--ca-file", OptionFiles::NotACertificate()},
                            ServiceEnv(),
                            "The CA file " + OptionFiles::NotACertificate() + " holds no certificate"},
                    BadCase{"SpeechModelFolderMissing",
                            {"--speech-model", "/nonexistent/model"},
                            ServiceEnv(),
                            "The speech model folder /nonexistent/model does not exist."},
                    BadCase{"SpeechModelFolderWithoutTheModel",
                            {"--speech-model=" + OptionFiles::EmptyFolder()},
                            ServiceEnv(),
                            "The speech model folder " + OptionFiles::EmptyFolder() + " holds no en-us model"},
                    BadCase{"UnreadableCaFileFromEnvironment",
                            {},
                            ServiceEnv({{"TARVEX_CA_FILE", "/nonexistent/env.pem"}}),
                            "/nonexistent/env.pem"},
                    BadCase{"UnreadableSpeechInput",
                            {"--speech-input", "/nonexistent/talk.wav"},
                            ServiceEnv(),
                            "Cannot read the speech input /nonexistent/talk.wav"},
                    BadCase{"UnreadableSpeechInputFromEnvironment",
                            {},
                            ServiceEnv({{"TARVEX_SPEECH_INPUT", "/nonexistent/env.wav"}}),
                            "Cannot read the speech input /nonexistent/env.wav"},
                    BadCase{"UnreadableGrammar",
                            {"--speech-grammar", "/nonexistent/c.gram"},
                            ServiceEnv(),
                            "Cannot read the speech grammar /nonexistent/c.gram"},
                    BadCase{"UnreadableLanguageModel",
                            {"--speech-lm", "/nonexistent/plant.lm"},
                            ServiceEnv(),
                            "Cannot read the speech language model /nonexistent/plant.lm"},
                    BadCase{"CameraRotationNotAQuarterTurn",
                            {"--camera-rotation", "45"},
                            ServiceEnv(),
                            "--camera-rotation needs 0, 90, 180 or 270"},
                    BadCase{"BadSpeechSpeed", {"--speech-speed", "fast"}, ServiceEnv(), "--speech-speed"},
                    BadCase{"UnreadableGlassesInput",
                            {"--glasses-input", "/nonexistent/g.wav"},
                            ServiceEnv(),
                            "Cannot read the glasses input /nonexistent/g.wav."},
                    BadCase{"BadGlassesSpeed", {"--glasses-speed", "-1"}, ServiceEnv(), "--glasses-speed needs"},
                    BadCase{"BadGlassesFlag", {}, ServiceEnv({{"TARVEX_GLASSES", "yes"}}), "TARVEX_GLASSES must be"},
                    BadCase{"GlassesFlagWithValue", {"--glasses=1"}, ServiceEnv(), "--glasses takes no value"}),
    [](const auto& info) { return info.param.name; });

// Keeps the help text in step with what the program accepts. The list is written by hand, so a new
// option, variable or script command has to be added here to be covered.
TEST(Usage, NamesEveryOptionAndScriptCommand) {
    const std::string usage = UsageText();
    // These are plain substring searches in the whole text, so order and layout of the help may
    // change freely. A miss does not end the loop: each absent word is reported by name in a
    // single run.
    for (const char* word : {"--server-url",
                             "--app-key-file",
                             "--ca-file",
                             "--data-dir",
                             "--screen",
                             "--headless",
                             "--script",
                             "--dump-layout",
                             "--speech-input",
                             "--speech-grammar",
                             "--speech-output",
                             "--speech-lm",
                             "--version",
                             "--help",
                             "press",
                             "accept",
                             "Enter",
                             "Shift+Enter",
                             "Escape",
                             "type",
                             "wait-for",
                             "timeout",
                             "sleep",
                             "network",
                             "quit",
                             "TARVEX_DEVICE_ID",
                             "--glasses",
                             "--glasses-input",
                             "--glasses-speed",
                             "say",
                             "dictate",
                             "dictation-fails",
                             "wait-for-command",
                             "TARVEX_GLASSES",
                             "--camera",
                             "--camera-rotation",
                             "TARVEX_CAMERA"})
        EXPECT_NE(usage.find(word), std::string::npos) << word;
}

}  // namespace
}  // namespace tarvex
