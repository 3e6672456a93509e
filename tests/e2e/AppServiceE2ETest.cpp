// The two programs as a technician's site runs them: tarvex-server over HTTPS
// with a certificate from a CA made for the test, a company made with its
// admin command, and the desktop app driven by a script against it.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sqlite3.h>
#include <turbojpeg.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"
#include "TestPki.h"
#include "engines/ChatFormat.h"
#include "platform/Image.h"
#include "platform/desktop/jpeg/TurboJpegEncoder.h"
#include "support/SpeechFiles.h"

namespace tarvex {
namespace {

using server::SharedPki;
using server::TempDir;

constexpr double RunLimit = 60;    // seconds for one program run; each ends far sooner
constexpr double StartLimit = 10;  // for the service's "listening" line

// The offline engine names itself at the start of every answer.
const std::string OfflineAnswer = "AI: Offline guide (no AI connected).";

// One number from the service's database, read after the service stopped.
std::int64_t Count(const std::string& db, const std::string& sql) {
    sqlite3* handle = nullptr;
    std::int64_t value = -1;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            value = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(handle);
    return value;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class AppAgainstService : public testing::Test {
protected:
    void SetUp() override {
        key = AddCompany();
        ASSERT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{64}"))) << key;
        StartService();
    }

    std::string AddCompany() {
        ChildProcess admin(Setup({TARVEX_SERVER_EXE, "admin", "add-company", "Acme Works", "--create", "--db", db}));
        EXPECT_EQ(admin.Wait(RunLimit), 0) << admin.Err();
        std::string out = admin.Out();
        return out.substr(0, out.find('\n'));
    }

    // One admin command on the service's database; what it printed.
    std::string Admin(std::vector<std::string> args) {
        args.insert(args.begin(), {TARVEX_SERVER_EXE, "admin"});
        args.insert(args.end(), {"--db", db});
        ChildProcess admin(Setup(args));
        EXPECT_EQ(admin.Wait(RunLimit), 0) << admin.Err();
        return admin.Out();
    }

    void StartService() {
        service = std::make_unique<ChildProcess>(
            Setup(Joined({TARVEX_SERVER_EXE, "--listen", "127.0.0.1:0", "--db", db, "--tls-cert",
                          SharedPki().serverCert, "--tls-key", SharedPki().serverKey},
                         serviceArgs)));
        const std::regex listening(R"(tarvex-server listening on (https://127\.0\.0\.1:\d+)\n)");
        std::smatch found;
        ASSERT_TRUE(WaitUntil(
            [&] {
                const std::string out = service->Out();
                if (!std::regex_search(out, found, listening)) return false;
                url = found[1];
                return true;
            },
            StartLimit))
            << service->Err();
    }

    static std::vector<std::string> Joined(std::vector<std::string> args, const std::vector<std::string>& more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    // Starts the app with a script on standard input.
    void StartApp(const std::string& script, bool trustTheCa = true, const std::vector<std::string>& more = {},
                  const std::map<std::string, std::optional<std::string>>& moreEnv = {}) {
        std::vector<std::string> args =
            Joined({TARVEX_EXE, "--headless", "--screen", "854x480", "--server-url", url, "--app-key-file", keyFile(),
                    "--data-dir", dir.File("app"), "--script", "-"},
                   appArgs);
        if (trustTheCa) args.insert(args.end(), {"--ca-file", SharedPki().caCert});
        args.insert(args.end(), more.begin(), more.end());
        app = std::make_unique<ChildProcess>(Setup(args, script, moreEnv));
    }

    // Runs the app to its end; its exit status.
    int RunApp(const std::string& script, bool trustTheCa = true) {
        StartApp(script, trustTheCa);
        return app->Wait(RunLimit);
    }

    // Stops the service as an operator would; what it logged.
    std::string StopService() {
        service->Signal(SIGTERM);
        EXPECT_EQ(service->Wait(RunLimit), 0);
        return service->Err();
    }

    std::string keyFile() {
        const std::string file = dir.File("app-key");
        std::ofstream(file) << key << '\n';
        return file;
    }

    ChildProcess::Setup Setup(std::vector<std::string> args, const std::string& input = "",
                              const std::map<std::string, std::optional<std::string>>& moreEnv = {}) {
        // No display and no settings of the test's own environment reach the programs.
        std::map<std::string, std::optional<std::string>> env{{"DISPLAY", std::nullopt},
                                                              {"WAYLAND_DISPLAY", std::nullopt},
                                                              {"TARVEX_SERVER_URL", std::nullopt},
                                                              {"TARVEX_APP_KEY", std::nullopt},
                                                              {"TARVEX_CA_FILE", std::nullopt},
                                                              {"TARVEX_DATA_DIR", std::nullopt},
                                                              {"TARVEX_SERVER_DB", std::nullopt},
                                                              {"TARVEX_DEVICE_ID", "e2e-device"},
                                                              {"TARVEX_CAMERA", std::nullopt},
                                                              {"TARVEX_GLASSES", std::nullopt},
                                                              {"TARVEX_GLASSES_INPUT", std::nullopt},
                                                              {"TARVEX_SPEECH_INPUT", std::nullopt}};
        for (const auto& [name, value] : moreEnv) env[name] = value;
        return {.args = std::move(args), .env = env, .input = input, .dir = dir.File("run" + std::to_string(runs++))};
    }

    TempDir dir;
    std::vector<std::string> serviceArgs;  // more for the service, set before SetUp
    std::vector<std::string> appArgs;      // more for the app
    const std::string db = dir.File("tarvex.db");
    std::string key;
    std::string url;
    std::unique_ptr<ChildProcess> service;
    std::unique_ptr<ChildProcess> app;
    int runs = 0;
};

TEST_F(AppAgainstService, AnswerComesFromTheOfflineGuideAndNewSessionEndsTheOldOne) {
    const int status = RunApp(
        "timeout 20\n"
        "press I agree\n"
        "type The motor will not start\n"
        "press Send\n"
        // The greeting is an "AI: " line too, so wait for the answer's own words.
        "wait-for " +
        OfflineAnswer +
        "\n"
        "press New session\n"
        "wait-for Status: Ready\n"
        "quit\n");
    const std::string out = app->Out();
    ASSERT_EQ(status, 0) << app->Err() << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
    EXPECT_NE(out.find("[I agree]\n"), std::string::npos) << "a fresh data folder shows the terms";
    EXPECT_NE(out.find("YOU: The motor will not start\n"), std::string::npos);
    EXPECT_NE(out.find(OfflineAnswer + " Motor will not start."), std::string::npos) << out;
    const std::string lastScreen = out.substr(out.rfind("--- screen\n"));
    EXPECT_EQ(lastScreen.find("YOU: "), std::string::npos) << "the new session starts an empty log: " << lastScreen;

    const std::string log = StopService();
    // The question was kept as session context and counted, and the one end
    // request (New session's: the new session was never used, so quitting
    // sends none) deleted that context again.
    EXPECT_EQ(Occurrences(log, "POST /api/ask 200"), 1u) << log;
    EXPECT_EQ(Occurrences(log, "POST /api/end 200"), 1u) << log;
    EXPECT_LT(log.find("POST /api/ask"), log.find("POST /api/end")) << log;
    EXPECT_EQ(Count(db, "SELECT SUM(questions) FROM device_usage"), 1);
    EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM sessions"), 0);
    EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM session_exchanges"), 0);
}

// Hands-free: the glasses' recording agrees to the terms, lets a remark pass,
// and says "Select one" (Talk) on the main screen; the question is dictated
// and sent by its last word. The script only watches.
TEST_F(AppAgainstService, SpokenCommandsAloneTakeTheAppFromTheTermsToAnAnswer) {
    SpeechFiles speech;
    if (!SpeechFiles::ToolsPresent()) GTEST_SKIP() << "espeak-ng and sox are needed (scripts/setup)";
    const std::string commands =
        speech.Phrases("glasses", {"i agree", "the conveyor stops after a few seconds", "select one"}, 1.5);
    const std::string question = speech.Phrases("question", {"the motor will not start send"}, 1.0);
    const std::string grammar =
        speech.Text("question.gram", "#JSGF V1.0;\ngrammar question;\npublic <q> = the motor will not start [send];\n");
    StartApp("timeout 45\nwait-for " + OfflineAnswer + "\nquit\n", true,
             {"--glasses-input", commands, "--glasses-speed", "2", "--speech-input", question, "--speech-grammar",
              grammar, "--speech-speed", "0", "--speech-output", dir.File("spoken.wav")});
    const int status = app->Wait(RunLimit);
    const std::string out = app->Out();
    ASSERT_EQ(status, 0) << app->Err() << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
    EXPECT_NE(out.find("[I agree]\n"), std::string::npos) << "a fresh data folder shows the terms";
    EXPECT_NE(out.find("YOU: the motor will not start\n"), std::string::npos) << out;
    EXPECT_NE(out.find(OfflineAnswer + " Motor will not start."), std::string::npos) << out;
    // The remark between the commands asked for nothing (the service adapter's
    // own tests hear whole sentences go by).
    EXPECT_EQ(out.find("Closing erases"), std::string::npos);
    EXPECT_EQ(Occurrences(StopService(), "POST /api/ask 200"), 1u);
}

// Commands said one after the other at an easy pace, the first straight
// after the recording starts: each is heard on the screen the one before it
// opened, and the app closes by voice.
TEST_F(AppAgainstService, SpokenCommandsInARowAgreeAskToCloseAndClose) {
    SpeechFiles speech;
    if (!SpeechFiles::ToolsPresent()) GTEST_SKIP() << "espeak-ng and sox are needed (scripts/setup)";
    speech.wordsPerMinute = 140;
    const std::string commands = speech.Phrases("glasses", {"i agree", "close app", "confirm close"}, 1.2);
    StartApp("timeout 45\nsleep 40\n", true, {"--glasses-input", commands});
    const int status = app->Wait(RunLimit);
    const std::string out = app->Out();
    ASSERT_EQ(status, 0) << app->Err() << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
    EXPECT_NE(out.find("Status: Closing erases this conversation"), std::string::npos) << out;
    EXPECT_NE(out.find("[-Closing...-]"), std::string::npos) << out;
    StopService();
}

// No sound output at all (SDL finds no audio driver): the answer is not read
// aloud, and the commands said after it are heard as before it. An answer
// taken as playing for its length kept them deaf for half a minute and more.
TEST_F(AppAgainstService, WithoutSoundOutputCommandsAfterAnAnswerAreActedOn) {
    SpeechFiles speech;
    if (!SpeechFiles::ToolsPresent()) GTEST_SKIP() << "espeak-ng and sox are needed (scripts/setup)";
    speech.wordsPerMinute = 140;
    // The script types the question while "i agree" and the gap after it play.
    const std::string commands =
        speech.Phrases("glasses", {"i agree", "send", "new session", "close app", "confirm close"}, 2.5);
    StartApp("timeout 45\nwait-for Problem or reading\ntype The motor will not start\nsleep 40\n", true,
             {"--glasses-input", commands}, {{"SDL_AUDIODRIVER", "no-such-driver"}});
    const int status = app->Wait(RunLimit);
    const std::string out = app->Out();
    ASSERT_EQ(status, 0) << app->Err() << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
    const auto answered = out.find("not read aloud: no sound output");
    ASSERT_NE(answered, std::string::npos) << out;
    const std::string after = out.substr(answered);
    // New session empties the log, then the app is closed by voice.
    EXPECT_NE(after.find("Status: Closing erases this conversation"), std::string::npos) << after;
    EXPECT_NE(after.find("[-Closing...-]"), std::string::npos) << after;
    const std::string closing = after.substr(0, after.find("Status: Closing erases this conversation"));
    EXPECT_EQ(closing.substr(closing.rfind("--- screen\n")).find("YOU: "), std::string::npos)
        << "New session was heard before Close app: " << closing;
    StopService();
}

TEST_F(AppAgainstService, NextLaunchShowsTheSafetyNoticeAndReportsNothingAgain) {
    // A report still in flight at quitting is sent again next time, so the
    // first run ends only once the app has stored the service's confirmation.
    StartApp("timeout 20\npress I agree\nsleep 60\n");
    const std::string prefs = dir.File("app/prefs.json");
    ASSERT_TRUE(
        WaitUntil([&] { return server::ReadWholeFile(prefs).find("agreementSentFor") != std::string::npos; }, RunLimit))
        << app->Err() << server::ReadWholeFile(prefs);
    app->Signal(SIGTERM);
    ASSERT_EQ(app->Wait(RunLimit), 128 + SIGTERM) << app->Err();
    ASSERT_EQ(RunApp("timeout 20\npress I understand\nwait-for Connected - Acme Works\nquit\n"), 0) << app->Err();
    const std::string second = app->Out();
    EXPECT_EQ(second.find("[I agree]"), std::string::npos) << second;
    EXPECT_NE(second.find("[I understand]"), std::string::npos) << second;

    const std::string log = StopService();
    EXPECT_EQ(Occurrences(log, "GET /api/check 200"), 2u) << log;
    EXPECT_EQ(Occurrences(log, "POST /api/agreement 200"), 1u) << "accepted once, reported once: " << log;
    EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM agreements"), 1);
}

TEST_F(AppAgainstService, MachineHistoryPicksSavesChangesGoesBackAndCreates) {
    // The company as the demo one is made: history on, two machines.
    Admin({"set-history", "Acme Works", "on"});
    Admin({"add-machine", "Acme Works", "Press 4"});
    Admin({"add-machine", "Acme Works", "Conveyor 2"});
    const int status = RunApp(
        "timeout 20\n"
        "press I agree\n"
        "wait-for Which machine?\n"
        "press Press 4\n"
        "wait-for Status: Machine: Press 4\n"
        "type The motor will not start\n"
        "press Send\n"
        "wait-for Status: Answer received - saved to Press 4\n"
        // After a question the change starts a new session; Back ties it to the same machine.
        "press Change machine\n"
        "press Back\n"
        "wait-for Status: Machine: Press 4\n"
        "type It hums now\n"
        "press Send\n"
        "wait-for Status: Answer received - saved to Press 4\n"
        "press Change machine\n"
        "press New machine\n"
        "type Line 7 Palletizer\n"
        "press Save\n"
        "wait-for Status: Machine: Line 7 Palletizer\n"
        "quit\n");
    const std::string out = app->Out();
    ASSERT_EQ(status, 0) << app->Err() << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
    EXPECT_NE(out.find("[Skip]\n"), std::string::npos) << "the picker showed";
    EXPECT_NE(out.find("[Conveyor 2]\n"), std::string::npos);

    const std::string log = StopService();
    EXPECT_EQ(Occurrences(log, "POST /api/ask 200"), 2u) << log;
    EXPECT_EQ(Occurrences(log, "POST /api/end 200"), 2u) << "each used session was ended: " << log;
    EXPECT_EQ(Count(db,
                    "SELECT COUNT(*) FROM history_items h JOIN machines m ON m.id = h.machine_id "
                    "WHERE m.name = 'Press 4'"),
              2);
    EXPECT_EQ(Count(db, "SELECT COUNT(DISTINCT session_id) FROM history_items"), 2);
    EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM machines WHERE name = 'Line 7 Palletizer'"), 1);

    const std::string shown = Admin({"show-history", "Acme Works", "Press 4"});
    EXPECT_EQ(shown.rfind("machine ", 0), 0u) << shown;
    EXPECT_NE(shown.find("\titems=2\n"), std::string::npos) << shown;
    EXPECT_LT(shown.find("image=no\tquestion=The motor will not start\tanswer=Offline guide"),
              shown.find("image=no\tquestion=It hums now\tanswer=Offline guide"))
        << shown;
}

TEST_F(AppAgainstService, AppThatDoesNotTrustTheCaNeverReachesTheService) {
    // Three refused handshakes with two 3-second pauses between them.
    const int status = RunApp("timeout 20\npress I agree\nwait-for Server not reachable\nquit\n", /*trustTheCa=*/false);
    ASSERT_EQ(status, 0) << app->Err() << app->Out();
    const std::string log = StopService();
    EXPECT_EQ(log.find("/api/"), std::string::npos) << "no request got past the handshake: " << log;
}

// A chat-completions endpoint on 127.0.0.1 for the service's openai engine:
// it answers every question with the same marks and keeps the last request
// that asked one (not the review of its answer, which the same text fails).
class ChatEndpoint {
public:
    explicit ChatEndpoint(std::string content) {
        const std::string body =
            nlohmann::json{{"choices", {{{"message", {{"role", "assistant"}, {"content", std::move(content)}}}}}}}
                .dump();
        http.Post("/v1/chat/completions", [this, body](const httplib::Request& request, httplib::Response& response) {
            auto asked = nlohmann::json::parse(request.body, nullptr, false);
            if (asked.is_discarded() || asked["messages"][0]["content"] != tarvex::server::ReviewRubric) {
                std::lock_guard lock(mutex);
                last = request.body;
            }
            response.set_content(body, "application/json");
        });
        port = http.bind_to_any_port("127.0.0.1");
        serving = std::thread([this] { http.listen_after_bind(); });
        while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ChatEndpoint() {
        http.stop();
        serving.join();
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port) + "/v1/chat/completions"; }
    std::string Last() {
        std::lock_guard lock(mutex);
        return last;
    }

private:
    httplib::Server http;
    std::thread serving;
    int port = 0;
    std::mutex mutex;
    std::string last;
};

std::string FromBase64(const std::string& text) {
    static const std::string Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        const auto at = Alphabet.find(c);
        if (at == std::string::npos) break;
        bits = (bits << 6) | static_cast<unsigned>(at);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xff));
        }
    }
    return out;
}

class AppWithChatEngine : public AppAgainstService {
protected:
    void SetUp() override {
        std::ofstream(dir.File("engine.key")) << "sk-e2e\n";
        serviceArgs = {"--engine",       "openai",         "--engine-url",      chat.Url(),
                       "--engine-model", "stand-in-model", "--engine-key-file", dir.File("engine.key")};
        AppAgainstService::SetUp();
    }
    // A landscape camera frame, as a sensor delivers it before the turn.
    std::string CameraFile(int w, int h) {
        Image frame(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                frame.SetPixel(
                    x, y, {static_cast<std::uint8_t>(x * 255 / w), static_cast<std::uint8_t>(y * 255 / h), 90, 255});
        TurboJpegEncoder encoder;
        const auto bytes = encoder.Encode(frame, 90);
        const std::string file = dir.File("frame.jpg");
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
        return file;
    }

    ChatEndpoint chat{R"({"reply":"Fuse F3 is blown.","marks":[{"x":250,"y":400,"label":"F3"},)"
                      R"({"x":700,"y":650,"label":"relay K1"}]})"};
};

TEST_F(AppWithChatEngine, ACapturedImageGoesToTheServiceAndComesBackWithNumberedRings) {
    appArgs = {"--camera", CameraFile(3840, 2160), "--camera-rotation", "90"};
    const int status = RunApp(
        "timeout 30\n"
        "press I agree\n"
        "press Take image\n"
        "wait-for Zoom in\n"
        "press Capture\n"
        "wait-for Image ready - tap Talk or Send\n"
        "type Which fuse is it?\n"
        "press Send\n"
        "wait-for 1: F3    2: relay K1\n"
        "quit\n");
    const std::string out = app->Out();
    ASSERT_EQ(status, 0) << app->Err() << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
    // The camera screen showed the whole frame as its preview.
    EXPECT_NE(out.find("<image 3840x2160>\n"), std::string::npos);
    const std::string last = out.substr(out.rfind("--- screen\n"));
    EXPECT_NE(last.find("<image 1440x2560>\n<image 128x128>\n<image 128x128>\n1\n2\n"), std::string::npos) << last;
    EXPECT_NE(last.find("1: F3    2: relay K1\\nFuse F3 is blown."), std::string::npos) << last;

    // What the service passed on to the engine is the JPEG the app sent: upright and reduced.
    const std::string request = chat.Last();
    const std::string marker = "data:image/jpeg;base64,";
    const auto at = request.find(marker);
    ASSERT_NE(at, std::string::npos) << request.substr(0, 400);
    const std::string jpeg = FromBase64(request.substr(at + marker.size()));
    int w = 0;
    int h = 0;
    int subsampling = 0;
    int colorspace = 0;
    tjhandle decoder = tjInitDecompress();
    ASSERT_EQ(tjDecompressHeader3(decoder, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), &w, &h,
                                  &subsampling, &colorspace),
              0);
    tjDestroy(decoder);
    EXPECT_EQ(w, 1440);
    EXPECT_EQ(h, 2560);
    const std::string log = StopService();
    EXPECT_EQ(Occurrences(log, "POST /api/ask 200"), 1u) << log;
}

}  // namespace
}  // namespace tarvex
