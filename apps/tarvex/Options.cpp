/*
 * Turns the command line and the environment into one ParsedOptions: an early help or version
 * action, settled options, or a sentence saying what is wrong. ParseOptions hands each argument to
 * ReadArgument, which finds its rule in a table and lets the rule record the value in a Given.
 * Settle then fills what the arguments left open from the environment, checks the named files and
 * loads the secrets. Steps that can fail return an optional text: none means success, and the
 * first text ends the work. Arguments are read before the environment is asked, which is how they
 * win.
 */
#include "Options.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "platform/desktop/web/CaFile.h"

namespace tarvex {
namespace {

// Both bounds are inclusive and hold for width and height alike. ApplyScreen prints them in its
// message, so the check and the text change together.
constexpr int MinSide = 100;
constexpr int MaxSide = 16384;

// What the arguments said, before the settings are put together.
struct Given {
    // Holds values that rules can store directly. The fields after it wait for Settle, because the
    // environment or a later check still has a say in them.
    Options options;
    SecretSources secrets;
    // Unset is what lets ReadCaFile turn to TARVEX_CA_FILE. An argument cannot leave an empty text
    // here, as ReadArgument refuses empty values.
    std::optional<std::string> caFile;
    std::vector<std::string> speechArgs;  // handed to the speech adapter's own reader
    // Unset means that TARVEX_GLASSES decides; the flag itself can only set true.
    std::optional<bool> glasses;
    std::optional<std::string> glassesInput;
    // Kept as text until ReadGlasses, so a bad pace is reported only after all arguments have been
    // read and the CA file and speech settings have passed.
    std::optional<std::string> glassesSpeed;
};

// A rule takes its value, or says why it cannot.
using Apply = std::function<std::optional<std::string>(Given&, const std::string& value)>;

// The name includes its dashes. A rule that takes no value gets an empty string; one that takes a
// value can rely on it not being empty.
struct OptionRule {
    std::string_view name;
    bool takesValue;
    Apply apply;
};

// Accepts the text only if all of it is a number in range. Parsing stops at the first character
// that is not a digit, so "720p" leaves the end pointer short and is refused; empty and
// overflowing text come back as an error code.
std::optional<int> Side(std::string_view text) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty() || text.front() == '+') return {};
    if (value < MinSide || value > MaxSide) return {};
    return value;
}

// Splits at the first lower-case x: "1280x720" gives 1280 and 720, while "800x600x2" gives 800 and
// "600x2", which Side refuses. Neither side is stored unless both are good.
std::optional<std::string> ApplyScreen(Given& given, const std::string& value) {
    const auto x = value.find('x');
    const auto w = x == std::string::npos ? std::nullopt : Side(std::string_view(value).substr(0, x));
    const auto h = x == std::string::npos ? std::nullopt : Side(std::string_view(value).substr(x + 1));
    if (!w || !h)
        return "--screen needs WIDTHxHEIGHT in pixels, each " + std::to_string(MinSide) + " to " +
               std::to_string(MaxSide) + ", not \"" + value + "\"";
    given.options.width = *w;
    given.options.height = *h;
    return std::nullopt;
}

// Makes a rule that only queues the name and its value as two neighbouring arguments; ReadSpeech
// passes the queue on, so the values are judged there and not here.
Apply Speech(std::string_view name) {
    // The name is copied into the rule, which outlives this call.
    return [name = std::string(name)](Given& given, const std::string& value) -> std::optional<std::string> {
        given.speechArgs.push_back(name);
        given.speechArgs.push_back(value);
        return std::nullopt;
    };
}

const std::vector<OptionRule>& Rules() {
    // Built on the first call and kept for the life of the program. RuleFor hands out pointers
    // into this list, so it must not change afterwards.
    static const std::vector<OptionRule> rules = {
        {"--server-url", true,
         [](Given& g, const std::string& v) -> std::optional<std::string> {
             g.secrets.serverUrl = v;
             return std::nullopt;
         }},
        {"--app-key-file", true,
         [](Given& g, const std::string& v) -> std::optional<std::string> {
             g.secrets.appKeyFile = v;
             return std::nullopt;
         }},
        {"--ca-file", true,
         [](Given& g, const std::string& v) -> std::optional<std::string> {
             g.caFile = v;
             return std::nullopt;
         }},
        {"--data-dir", true,
         [](Given& g, const std::string& v) -> std::optional<std::string> {
             g.options.dataDir = v;
             return std::nullopt;
         }},
        {"--screen", true, ApplyScreen},
        {"--headless", false,
         [](Given& g, const std::string&) -> std::optional<std::string> {
             g.options.headless = true;
             return std::nullopt;
         }},
        {"--script", true,
         [](Given& g, const std::string& v) -> std::optional<std::string> {
             g.options.script = v;
             return std::nullopt;
         }},
        {"--dump-layout", true,
         [](Given& g, const std::string& v) -> std::optional<std::string> {
             g.options.dumpLayout = v;
             return std::nullopt;
         }},
        {"--speech-input", true, Speech("--speech-input")},
        {"--speech-grammar", true, Speech("--speech-grammar")},
        {"--speech-speed", true, Speech("--speech-speed")},
        {"--speech-model", true, Speech("--speech-model")},
        {"--speech-lm", true, Speech("--speech-lm")},
        {"--camera", true,
         [](Given& g, const std::string& v) -> std::optional<std::string> {
             // An empty source is what later lets TARVEX_CAMERA supply one.
             g.options.camera.source = v;
             return std::nullopt;
         }},
        {"--camera-rotation", true,
         [](Given& g, const std::string& v) -> std::optional<std::string> {
             const auto angle = ParseCameraRotation(v);
             if (!angle) return "--camera-rotation needs 0, 90, 180 or 270, not \"" + v + "\"";
             g.options.camera.rotation = *angle;
             return std::nullopt;
         }},
        {"--speech-output", true,
         [](Given& g, const std::string& v) -> std::optional<std::string> {
             g.options.speechOutput = v;
             return std::nullopt;
         }},
        {"--glasses", false,
         [](Given& g, const std::string&) -> std::optional<std::string> {
             g.glasses = true;
             return std::nullopt;
         }},
        {"--glasses-input", true,
         [](Given& g, const std::string& v) -> std::
                                                optional<std::string> {
                                                    g.glassesInput = v;
                                                    return std::nullopt;
                                                }},
        {"--glasses-speed", true,
         [](Given& g, const std::string& v) -> std::
                                                optional<std::string> {
                                                    g.glassesSpeed = v;
                                                    return std::nullopt;
                                                }},
    };
    return rules;
}

// Needs the exact full name, so shortened options are not recognised; null when there is no such
// rule.
const OptionRule* RuleFor(std::string_view name) {
    for (const OptionRule& rule : Rules())
        if (rule.name == name) return &rule;
    return nullptr;
}

// One argument (and its value, when it takes one); i moves past what was used.
std::optional<std::string> ReadArgument(std::span<const std::string> args, std::size_t& i, Given& given) {
    const std::string& arg = args[i];
    const auto equals = arg.find('=');
    // Only the first equals sign divides, so a value may contain more of them. Without one, the
    // position is npos and substr keeps the whole argument.
    const std::string name = arg.substr(0, equals);
    // A single dash never reaches the table: "-h" ends as an unknown option, and "-" on its own as
    // an unexpected argument.
    const OptionRule* rule = arg.starts_with("--") ? RuleFor(name) : nullptr;
    if (!rule) {
        if (arg.starts_with("-") && arg != "-") return "unknown option " + name + " (see --help)";
        return "unexpected argument \"" + arg + "\" (see --help)";
    }
    // The test is for the equals sign and not for text after it, so "--headless=" is refused just
    // like "--headless=1".
    if (!rule->takesValue) return equals == std::string::npos ? rule->apply(given, {}) : name + " takes no value";
    std::string value;
    if (equals != std::string::npos) {
        value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
        // The next argument is the value whatever it starts with, which is how "--script -" gets
        // its dash. Moving i keeps ParseOptions from reading the value again as an option.
        value = args[++i];
    }
    // Catches three cases at once: "--script=", "--script" as the last argument, and an empty
    // argument after it.
    if (value.empty()) return name + " needs a value";
    // A repeated option usually overwrites the earlier value: "--screen 800x600 --screen 1024x768"
    // leaves 1024x768. The speech options instead queue both, in order.
    return rule->apply(given, value);
}

// An empty file name means that none was set and passes. Otherwise the file is opened once as a
// test and closed again.
std::optional<std::string> Readable(const std::string& what, const std::string& file) {
    if (file.empty() || std::ifstream(file)) return std::nullopt;
    return "Cannot read the " + what + " " + file + ".";
}

// A folder given for the model is the one the technician meant: a wrong one
// would only show much later, as voice that is simply not there.
std::optional<std::string> ModelFolderProblem(const std::string& dir) {
    namespace fs = std::filesystem;
    // The built-in folder is let through unchecked, so a machine without it gets no error here.
    // The comparison is by text, so giving the same path as an argument is let through too.
    if (dir == SpeechOptions{}.modelDir) return std::nullopt;
    std::error_code error;
    // With the error code passed in, a path that cannot be examined counts as no folder instead of
    // throwing.
    if (!fs::is_directory(dir, error)) return "The speech model folder " + dir + " does not exist.";
    if (!fs::is_directory(fs::path(dir) / "en-us", error) || !std::ifstream(fs::path(dir) / "cmudict-en-us.dict"))
        return "The speech model folder " + dir + " holds no en-us model (en-us/ and cmudict-en-us.dict).";
    return std::nullopt;
}

std::optional<std::string> ReadSpeech(Given& given, const EnvLookup& env) {
    // The reader expects a program name first, as in main. The pointers added after it point into
    // speechArgs, which must not change until the reader has returned.
    std::vector<const char*> argv{"tarvex"};
    for (const std::string& a : given.speechArgs) argv.push_back(a.c_str());
    // Owns the text behind the pointers that the lookup returns, since env gives back a temporary.
    // A map does not move its entries, so earlier pointers survive when another name is added.
    std::map<std::string, std::string> seen;
    const EnvironmentLookup lookup = [&](const char* name) -> const char* {
        auto value = env(name);
        if (!value) return nullptr;
        return (seen[name] = *value).c_str();
    };
    try {
        given.options.speech = ReadSpeechOptions(static_cast<int>(argv.size()), argv.data(), lookup);
    } catch (const std::invalid_argument& e) {
        // Only invalid_argument becomes a message for the user; other exceptions pass on through
        // ParseOptions to its caller.
        return e.what();
    }
    // Found out now rather than at the first listening turn, long after start-up.
    const SpeechOptions& speech = given.options.speech;
    if (auto problem = ModelFolderProblem(speech.modelDir)) return problem;
    if (auto problem = Readable("speech input", speech.inputFile)) return problem;
    // These two names stand for built-in choices and not for files, so only another value is tried
    // as a path.
    if (speech.languageModel != DomainLanguageModel && speech.languageModel != GenericLanguageModel) {
        if (auto problem = Readable("speech language model", speech.languageModel)) return problem;
    }
    return Readable("speech grammar", speech.grammarFile);
}

std::optional<double> Pace(std::string_view text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Written as a negated range so that "nan", which from_chars accepts, is refused: its
    // comparisons are false. "inf" parses as well and fails the upper bound.
    if (ec != std::errc{} || end != text.data() + text.size() || !(value >= 0 && value <= 1000)) return {};
    return value;
}

// A recording to listen to implies the service; so does TARVEX_GLASSES=1.
std::optional<std::string> ReadGlasses(Given& given, const EnvLookup& env) {
    GlassesOptions& glasses = given.options.glasses;
    // An empty variable leaves the file name empty, and so does not switch the service on below.
    if (!given.glassesInput) given.glassesInput = env("TARVEX_GLASSES_INPUT");
    if (given.glassesInput) glasses.inputFile = *given.glassesInput;
    // With --glasses given, the variable is not read at all, so a bad value in it goes unreported.
    // Set but empty, it counts as 0.
    if (!given.glasses) {
        auto flag = env("TARVEX_GLASSES");
        if (flag && *flag != "" && *flag != "0" && *flag != "1")
            return "TARVEX_GLASSES must be 0 or 1, not \"" + *flag + "\"";
        given.glasses = flag && *flag == "1";
    }
    // The recording outweighs the flag: TARVEX_GLASSES=0 together with an input file still enables
    // the service.
    glasses.enabled = *given.glasses || !glasses.inputFile.empty();
    if (given.glassesSpeed) {
        auto pace = Pace(*given.glassesSpeed);
        if (!pace) return "--glasses-speed needs a number from 0 to 1000, not \"" + *given.glassesSpeed + "\"";
        glasses.speed = *pace;
    }
    return Readable("glasses input", glasses.inputFile);
}

std::optional<std::string> ReadCaFile(Given& given, const EnvLookup& env) {
    if (!given.caFile) given.caFile = env("TARVEX_CA_FILE");
    // An empty variable counts as not set, and the options keep their default.
    if (!given.caFile || given.caFile->empty()) return std::nullopt;
    given.options.caFile = *given.caFile;
    return CaFileProblem(*given.caFile);
}

// The settings that do not come from arguments alone: the service, the CA,
// the data folder and speech, each also read from the environment.
std::optional<std::string> Settle(Given& given, const EnvLookup& env) {
    // When neither source names a folder, dataDir stays unset, which tells later code that nothing
    // was chosen.
    if (!given.options.dataDir) {
        if (auto dir = env("TARVEX_DATA_DIR"); dir && !dir->empty()) given.options.dataDir = *dir;
    }
    if (given.options.camera.source.empty()) given.options.camera.source = env("TARVEX_CAMERA").value_or("");
    if (auto problem = ReadCaFile(given, env)) return problem;
    if (auto problem = ReadSpeech(given, env)) return problem;
    if (auto problem = ReadGlasses(given, env)) return problem;
    // The secrets come last, so a problem with them shows only once the CA file, speech and
    // glasses settings have passed.
    given.options.secrets = LoadAppSecrets(given.secrets, env);
    return given.options.secrets.Problem();
}

}  // namespace

ParsedOptions ParseOptions(std::span<const std::string> args, const EnvLookup& env) {
    ParsedOptions parsed;
    // Looks through all arguments before any is interpreted, so "--bogus --help" still gives help,
    // with no environment or file read. The first of the two words found decides, even where it
    // stands as another option's value.
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "--version") {
            parsed.options.action = arg == "--help" ? Options::Action::Help : Options::Action::Version;
            return parsed;
        }
    }
    Given given;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // ReadArgument may advance i past a value, and the loop then steps to the next option. On
        // an error the options returned are still the defaults.
        if (parsed.error = ReadArgument(args, i, given); parsed.error) return parsed;
    }
    parsed.error = Settle(given, env);
    // Moved even when Settle found a problem, so a caller has to look at error before using the
    // options.
    parsed.options = std::move(given.options);
    return parsed;
}

std::string UsageText() {
    // Kept by hand beside the rule table: a new rule needs its line here too. --help and --version
    // appear only here, since ParseOptions handles them without a rule. The text is a raw string,
    // so its line breaks and spacing are printed as they stand.
    return R"(Usage: tarvex [options]

The Tarvex desktop app: describe a machine fault by voice or text and get the
service's answer, logged and read aloud.

Service:
  --server-url URL       service origin, https:// (http:// only for a loopback host)
  --app-key-file FILE    file whose first line is the app key
  --ca-file FILE         one more certificate authority (PEM) to trust
Storage:
  --data-dir DIR         preferences and log (default $XDG_CONFIG_HOME/tarvex or ~/.config/tarvex)
Screen:
  --screen WxH           window size, or the headless layout size (default 1280x720)
  --headless             no window: each time the screen changes, print it on
                         standard output as "--- screen" and one line per control
                         (label: text, [Button], [-Disabled button-], {text box},
                         <image WxH>). Without a display this mode is chosen by itself.
  --dump-layout FILE     keep the last screen's control rectangles in FILE (JSON)
Keys (in a window; a screen's first text box has the keyboard when it opens):
  Enter                  Send in the question box; Save in a new machine's name
  Shift+Enter            a new line in the question box
  Escape                 Back or Cancel, on the screens that have one
Scripting:
  --script FILE|-        run commands from FILE (or standard input), one a line:
                           press LABEL      press the first enabled button LABEL (waits for it)
                           accept           press the notice's button: "I agree" on the terms
                                            (the first run), "I understand" on the safety notice
                           type TEXT        set the first text box's text, as typing would
                           wait-for TEXT    wait until a drawn text contains TEXT
                           timeout SECONDS  how long press, type and the waits wait (default 30)
                           sleep SECONDS    wait
                           network none|local|mobile   the network the app sees from then on
                           quit             quit the app as closing the window would
                           say PHRASE       hand PHRASE to the app as the glasses' service would
                           dictate TEXT     hand TEXT to the app as the glasses' dictation would
                           dictation-fails  report a failed glasses dictation
                           wait-for-command PHRASE   wait until the glasses are offered PHRASE
                         Blank lines and lines starting with # are skipped. A command
                         that fails prints the line, the buttons on screen and then
                         the rest of the screen on standard error, and exits with
                         status 3. When the script ends without quit,
                         a headless run quits; a window stays open.
Speech:
  --speech-input FILE.wav   play this recording as the microphone
  --speech-grammar FILE     JSGF grammar of the phrases to recognise
  --speech-output FILE.wav  write speech to this file instead of the speakers
  --speech-speed X          pace of --speech-input (1 real time, 0 as fast as possible)
  --speech-model DIR        pocketsphinx model folder
  --speech-lm MODEL         language model of dictation: domain (what technicians
                            say; the default), generic (general English) or a file
Camera:
  --camera SOURCE        /dev/videoN, or a JPEG or PNG file shown as every frame
                         (default: the first capture device; none when there is none)
  --camera-rotation DEG  0, 90, 180 or 270: how far the frames are turned to stand
                         upright, as a phone held upright reports (default 0)
Glasses voice commands (say a button's label, or "Select two"):
  --glasses                 listen to the microphone for the commands of the screen
  --glasses-input FILE.wav  listen to this recording instead (implies --glasses)
  --glasses-speed X         pace of --glasses-input (1 real time, 0 as fast as possible)
Other:
  --version              print the version and exit
  --help                 print this text and exit

Environment: TARVEX_SERVER_URL, TARVEX_APP_KEY, TARVEX_CA_FILE, TARVEX_DATA_DIR,
TARVEX_DEVICE_ID, TARVEX_SPEECH_INPUT, TARVEX_CAMERA, TARVEX_GLASSES=1,
TARVEX_GLASSES_INPUT set the same things (arguments win).

Exit status: 0 after a normal quit, 2 for a bad option or setting (or a wrong
script line), 3 when a script command fails, 130 after Ctrl-C (SIGINT) and
143 after SIGTERM.
)";
}

}  // namespace tarvex
