#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tarvex {

// Speech made at test time: espeak-ng speaks, sox makes it 16 kHz mono 16-bit.
//
// espeak-ng and sox's padding leave runs of exact zeros around and inside
// words (the closures in "select three"), which no microphone gives. On such
// audio pocketsphinx's choice between two commands can turn on the lowest bit
// of the samples, and sox dithers that bit from a clock-seeded generator, so a
// phrase was misheard in about one run in forty. The phrases therefore get a
// quiet room's noise floor, and sox runs repeatable (-R): every run hears the
// same audio, and that audio is like a microphone's.
class SpeechFiles {
public:
    SpeechFiles() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarvex-speech-XXXXXX").string();
        if (mkdtemp(pattern.data())) dir = pattern;
    }
    ~SpeechFiles() {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
    SpeechFiles(const SpeechFiles&) = delete;
    SpeechFiles& operator=(const SpeechFiles&) = delete;

    static bool ToolsPresent() {
        return std::system("command -v espeak-ng >/dev/null && command -v sox >/dev/null") == 0;
    }

    // The phrase as espeak-ng writes it (22050 Hz), with nothing done to it.
    std::string Spoken(const std::string& name, const std::string& text) {
        const std::string path = Path(name + "-raw.wav");
        Run("espeak-ng -s " + std::to_string(wordsPerMinute) + " -w '" + path + "' '" + text + "'");
        return path;
    }
    // The phrases in order, at the recognizer's rate, each followed by a gap.
    std::string Phrases(const std::string& name, const std::vector<std::string>& texts, double gapSeconds) {
        std::string parts;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const std::string part = Path(name + "-" + std::to_string(i) + ".wav");
            Run("sox -R '" + Spoken(name + std::to_string(i), texts[i]) + "' -r 16000 -c 1 -b 16 '" + part +
                "' pad 0.3 " + std::to_string(gapSeconds));
            parts += " '" + part + "'";
        }
        const std::string speech = Path(name + "-speech.wav");
        Run("sox -R" + parts + " '" + speech + "'");
        return WithRoomNoise(name, speech);
    }
    std::string Silence(double seconds) {
        const std::string path = Path("silence.wav");
        Run("sox -R -n -r 16000 -c 1 -b 16 '" + path + "' trim 0 " + std::to_string(seconds));
        return path;
    }
    std::string Text(const std::string& name, const std::string& content) {
        const std::string path = Path(name);
        std::ofstream(path) << content;
        return path;
    }
    // A JSGF grammar whose one rule is any of the phrases.
    std::string Grammar(const std::vector<std::string>& phrases) {
        std::string rule;
        for (const auto& p : phrases) rule += (rule.empty() ? "" : " | ") + p;
        return Text("commands.gram", "#JSGF V1.0;\ngrammar commands;\npublic <command> = " + rule + ";\n");
    }
    std::string Path(const std::string& name) const { return (std::filesystem::path(dir) / name).string(); }

    // espeak-ng's own pace unless a test asks for a slower one.
    int wordsPerMinute = 175;

private:
    // White noise about 30 dB under espeak-ng's speech (-59 against -29 dBFS RMS).
    std::string WithRoomNoise(const std::string& name, const std::string& speech) {
        const std::string noise = Path(name + "-noise.wav");
        Run("sox -R '" + speech + "' '" + noise + "' synth whitenoise vol 0.002");
        const std::string path = Path(name + ".wav");
        Run("sox -R -m -v 1 '" + speech + "' -v 1 '" + noise + "' '" + path + "'");
        return path;
    }
    static void Run(const std::string& command) {
        ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
    }

    std::string dir;
};

}  // namespace tarvex
