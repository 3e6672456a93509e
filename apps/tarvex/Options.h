#pragma once

#include <optional>
#include <span>
#include <string>

#include "platform/desktop/camera/CameraOptions.h"
#include "platform/desktop/glasses/GlassesOptions.h"
#include "platform/desktop/speech/SpeechOptions.h"
#include "service/AppSecrets.h"

namespace tarvex {

// Everything the desktop executable is told on its command line and in its
// environment, checked and ready to wire.
struct Options {
    enum class Action { Run, Help, Version };
    Action action = Action::Run;

    AppSecrets secrets;
    std::string caFile;                  // one more certificate authority; empty for none
    std::optional<std::string> dataDir;  // none: the usual per-user folder
    int width = 1280;                    // of the window, or of the headless layout
    int height = 720;
    bool headless = false;
    std::optional<std::string> script;  // a file, or "-" for standard input
    std::string dumpLayout;             // where to keep the last screen's control rectangles
    SpeechOptions speech;
    std::string speechOutput;  // a WAV file that receives the speech instead of the speakers
    CameraOptions camera;
    GlassesOptions glasses;
};

// Either options to run with, or the one line that says what is wrong.
struct ParsedOptions {
    Options options;
    std::optional<std::string> error;
};

// Reads the arguments after the program name. Settings come from the build,
// then the environment, then the arguments; a setting that cannot be used
// is an error here rather than a failing request later.
ParsedOptions ParseOptions(std::span<const std::string> args, const EnvLookup& env);

// The text of --help.
std::string UsageText();

}  // namespace tarvex
