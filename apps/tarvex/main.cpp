// The desktop edition of Tarvex: reads the options, makes the Linux adapters,
// hands them to the controller and runs the main loop. Nothing else lives here.

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "BuildCommit.h"
#include "FramePacer.h"
#include "HostScreen.h"
#include "MainLoop.h"
#include "Options.h"
#include "Script.h"
#include "ScriptRunner.h"
#include "ScriptedGlasses.h"
#include "ScriptedGui.h"
#include "ScriptedNetwork.h"
#include "SignalWatch.h"
#include "app/TarvexApp.h"
#include "platform/Task.h"
#include "platform/desktop/camera/CameraOptions.h"
#include "platform/desktop/glasses/DesktopGlassesVoice.h"
#include "platform/desktop/glasses/MicrophoneUse.h"
#include "platform/desktop/glasses/NoGlassesVoice.h"
#include "platform/desktop/jpeg/TurboJpegEncoder.h"
#include "platform/desktop/keyboard/NoKeyboard.h"
#include "platform/desktop/permissions/GrantedPermissions.h"
#include "platform/desktop/speech/DesktopSpeechRecognizer.h"
#include "platform/desktop/speech/PocketsphinxDecoder.h"
#include "platform/desktop/system/DataDirectory.h"
#include "platform/desktop/system/DesktopDeviceInfo.h"
#include "platform/desktop/system/FilePrefs.h"
#include "platform/desktop/system/InterfaceNetwork.h"
#include "platform/desktop/system/LoopHost.h"
#include "platform/desktop/system/RandomGuidSource.h"
#include "platform/desktop/system/SteadyClock.h"
#include "platform/desktop/system/StreamLog.h"
#include "platform/desktop/tts/EspeakTtsEngine.h"
#include "platform/desktop/tts/SpeechSink.h"
#include "platform/desktop/web/CurlWeb.h"

namespace tarvex {
namespace {

// The exit status of every refusal before the main loop: wrong options, a wrong script, an
// unusable camera source or data folder.
constexpr int BadSettingStatus = 2;

// Returns the status, so that a caller can report and leave in one statement.
int Refuse(const std::string& problem) {
    std::cerr << "tarvex: " << problem << std::endl;
    return BadSettingStatus;
}

// A variable that is set but empty comes back as an empty string, not as none, so the option
// parser can tell the two apart.
std::optional<std::string> FromEnvironment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

// Builds everything as locals that hold references to one another, so the order of declaration
// matters: what is declared later is destroyed earlier and may refer to what stands above it.
// `commands` is empty when the script comes from standard input.
int Run(const Options& options, std::vector<ScriptCommand> commands, SignalWatch& signals) {
    // Standard input is read line by line while the app runs, so typed commands act at once.
    std::optional<ScriptStream> scriptInput;
    // Without a script the optional compares unequal to "-", so no stream is made.
    if (options.script == "-") scriptInput.emplace(STDIN_FILENO);
    auto opened = OpenCameraSource(options.camera);
    // The variant holds either the camera source or the text of what went wrong. This is settled
    // before the data folder is made, so a refused camera leaves no folder behind.
    if (auto* problem = std::get_if<std::string>(&opened)) return Refuse(*problem);
    std::unique_ptr<CameraSource> camera = std::move(std::get<std::unique_ptr<CameraSource>>(opened));
    TurboJpegEncoder jpeg;
    const auto dataDir = DataDirectory(options.dataDir, std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    if (!EnsureDirectory(dataDir)) return Refuse("Cannot create the data folder " + dataDir.string() + ".");
    // The log file lies in the data folder, so the folder has to exist by now.
    StreamLog log(dataDir / "tarvex.log");
    // An installed app and a build tree find their model in different places.
    log.Info("dictation model: " + DictationModelFor(options.speech).languageModel);
    SteadyClock clock;
    // Declared before the web client, the speech recognizer and the glasses, whose callbacks
    // capture it by reference to end the loop's sleep when they have news.
    FramePacer pacer;
    CurlWebOptions webOptions;
    webOptions.extraCaFile = options.caFile;
    webOptions.onSettled = [&pacer] { pacer.Wake(); };
    webOptions.maxBodyBytes = ServerClient::MaxAnswerBytes;
    CurlWeb web(webOptions);
    // This can be a headless screen even without --headless, which is why the check below asks the
    // screen and not the options.
    std::unique_ptr<HostScreen> screen = OpenHostScreen(options, std::cerr);
    // Printed screens take no keys: without a script or the glasses' voice
    // nothing can drive them.
    if (screen->Headless() && !options.script && !options.glasses.enabled)
        std::cerr << "tarvex: the screens are printed as text and nothing drives them; give --script FILE, or "
                     "--script - to type commands (tarvex --help lists them)\n";
    // The app draws into this wrapper instead of the adapter, so a script can read the screen and
    // press its buttons.
    ScriptedGui gui(screen->Adapter());
    LoopHost host([&screen] { screen->KeepAwake(); });
    RandomGuidSource guids;
    DesktopDeviceInfo device(log);
    FilePrefs prefs(dataDir / "prefs.json", log);
    InterfaceNetwork interfaces(clock, options.secrets.ServerUrl);
    ScriptedNetwork network(interfaces);
    NoKeyboard keyboard;
    // The voice commands stay deaf while dictation or speech output has the room.
    MicrophoneUse microphoneUse;
    DesktopSpeechRecognizer speechRecognizer(options.speech);
    speechRecognizer.AfterEachCall([&pacer] { pacer.Wake(); });
    // The same microphoneUse also goes to the speaking sink and the desktop glasses, which is how
    // each learns that another has the room. It is declared ahead of all three and outlives them.
    SharedMicrophoneRecognizer recognizer(speechRecognizer, microphoneUse);
    GrantedPermissions permissions;
    std::unique_ptr<SpeechSink> speechSink = OpenSpeechSink(log, options.speechOutput);
    SpeakingSink speakingSink(*speechSink, microphoneUse);
    EspeakTtsEngine tts(speakingSink);
    std::unique_ptr<GlassesVoice> glassesService;
    if (options.glasses.enabled) {
        auto desktopGlasses =
            std::make_unique<DesktopGlassesVoice>(options.glasses, options.speech.modelDir, microphoneUse);
        desktopGlasses->WhenHeard([&pacer] { pacer.Wake(); });
        glassesService = std::move(desktopGlasses);
    } else {
        glassesService = std::make_unique<NoGlassesVoice>();
    }
    ScriptedGlasses glasses(*glassesService);

    // The scheduler and the app are held by pointer so that they can be destroyed by hand after
    // the loop; plain locals would go in the opposite order, the app first.
    auto scheduler = std::make_unique<Scheduler>(clock, log);
    // The app gets the scripted wrappers for the network, the GUI and the glasses, so it cannot
    // tell a script's input from the real one.
    auto app =
        std::make_unique<TarvexApp>(Platform{clock, *scheduler, web, prefs, network, device, log, host, guids,
                                             recognizer, permissions, tts, gui, keyboard, *camera, jpeg, glasses},
                                    options.secrets);
    std::optional<ScriptRunner> script;
    if (options.script) script.emplace(std::move(commands), gui, network, glasses);
    // The command list is still empty here, and without this the runner would take the script as
    // finished before the first line arrived.
    if (scriptInput) script->AwaitMore();

    // The loop gets references and plain pointers and owns none of these parts; a null script or
    // script input means there is none. In platformChange the `||` binds before the `?`, so an
    // open camera or a running dictation gives 0 seconds, and otherwise speech output sets the
    // time.
    MainLoop loop(
        {.clock = clock,
         .pacer = pacer,
         .web = web,
         .scheduler = *scheduler,
         .app = *app,
         .host = host,
         .screen = *screen,
         .gui = gui,
         .signals = signals,
         .log = log,
         // The camera's frames come unannounced and dictation's pauses are timed frame by frame.
         .platformChange = [&app, &tts] { return app->CameraOpen() || app->Dictating() ? 0 : tts.SecondsUntilQuiet(); },
         .script = script ? &*script : nullptr,
         .scriptInput = scriptInput ? &*scriptInput : nullptr,
         .layoutFile = options.dumpLayout,
         .out = &std::cout,
         .err = &std::cerr});
    const int status = loop.Run();
    // Suspended routines go first: they belong to the controller and may still hold its requests.
    scheduler.reset();
    // The loop object still refers to both, so it must not be run again after this point.
    app.reset();
    return status;
}

}  // namespace
}  // namespace tarvex

int main(int argc, char** argv) {
    using namespace tarvex;
    // First of all, so that every thread started later inherits the blocked signals.
    SignalWatch signals;
    const std::vector<std::string> args(argv + 1, argv + argc);
    ParsedOptions parsed = ParseOptions(args, FromEnvironment);
    // An error wins over the action, so a run with a wrong setting is refused even if help or the
    // version was asked for.
    if (parsed.error) return Refuse(*parsed.error);
    Options& options = parsed.options;
    // Help and version return before Run, so they open no window and create no data folder.
    if (options.action == Options::Action::Help) {
        std::cout << UsageText();
        return 0;
    }
    if (options.action == Options::Action::Version) {
        std::cout << "tarvex " << TARVEX_VERSION << " (commit " << TARVEX_COMMIT << ")" << std::endl;
        return 0;
    }
    ParsedScript script;
    // A script file is parsed in full before anything opens, so a wrong line is refused with
    // status 2 at once. "-" is left for Run, which reads it as it arrives.
    if (options.script && *options.script != "-") script = LoadScript(*options.script);
    if (script.error) return Refuse(*script.error);
    return Run(options, std::move(script.commands), signals);
}
