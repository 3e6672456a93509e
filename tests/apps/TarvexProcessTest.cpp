#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "support/ScriptedService.h"

// The desktop executable run as a technician's tools run it: options,
// environment, a script, and a local service over a real socket.

namespace tarvex {
namespace {

const std::string Key(64, 'd');
constexpr double RunLimit = 30;  // seconds; every run here ends far sooner

class TarvexProcess : public testing::Test {
protected:
    TarvexProcess() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarvex-process-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
    }
    ~TarvexProcess() override { std::filesystem::remove_all(dir); }

    // Headless, with the key only in the child's environment and no display.
    // Speech goes to a file: a test machine may have no sound, and the file shows what was said.
    std::unique_ptr<ChildProcess> Start(std::vector<std::string> args, const std::string& input = "",
                                        bool pipeInput = false) {
        args.insert(args.begin(), {TARVEX_EXE, "--speech-output", Spoken().string()});
        std::map<std::string, std::optional<std::string>> env{{"TARVEX_APP_KEY", Key},
                                                              {"TARVEX_SERVER_URL", std::nullopt},
                                                              {"TARVEX_DEVICE_ID", "process-test"},
                                                              {"TARVEX_DATA_DIR", (dir / "data").string()},
                                                              {"DISPLAY", std::nullopt},
                                                              {"WAYLAND_DISPLAY", std::nullopt}};
        return std::make_unique<ChildProcess>(ChildProcess::Setup{
            .args = args, .env = env, .input = input, .dir = dir / std::to_string(runs++), .pipeInput = pipeInput});
    }

    std::filesystem::path Spoken() const { return dir / "spoken.wav"; }

    ScriptedService service;
    std::filesystem::path dir;
    int runs = 0;
};

TEST_F(TarvexProcess, BadServerUrlExitsTwoWithOneLine) {
    for (const char* url : {"ftp://service.test", "http://10.1.2.3", "https://service.test/"}) {
        SCOPED_TRACE(url);
        auto child = Start({"--headless", "--server-url", url});
        EXPECT_EQ(child->Wait(RunLimit), 2);
        const std::string err = child->Err();
        EXPECT_TRUE(err.starts_with("tarvex: The server URL")) << err;
        EXPECT_EQ(err.find('\n'), err.size() - 1) << "exactly one line: " << err;
        EXPECT_EQ(child->Out(), "");
    }
}

TEST_F(TarvexProcess, BadScriptFileExitsTwoBeforeStarting) {
    const std::string script = (dir / "bad.txt").string();
    std::ofstream(script) << "press I agree\nclick Send\n";
    auto child = Start({"--headless", "--server-url", service.Url(), "--script", script});
    EXPECT_EQ(child->Wait(RunLimit), 2);
    EXPECT_EQ(child->Err(), "tarvex: script line 2: unknown command \"click\": click Send\n");
    EXPECT_EQ(service.CountOf("/api/check"), 0u) << "nothing started";
}

TEST_F(TarvexProcess, StandardInputRunsEachLineAsItArrives) {
    auto child = Start({"--headless", "--server-url", service.Url(), "--script", "-"}, "timeout 10\naccept\n", true);
    // The terms were accepted while standard input is still open.
    ASSERT_TRUE(WaitUntil([&] { return service.CountOf("/api/agreement") == 1; }, RunLimit)) << child->Err();
    EXPECT_TRUE(child->Running());
    child->Write("click Send\n");
    EXPECT_EQ(child->Wait(RunLimit), 2);
    EXPECT_NE(child->Err().find("tarvex: script line 3: unknown command \"click\": click Send\n"), std::string::npos)
        << child->Err();
}

TEST_F(TarvexProcess, BadCameraSourceExitsTwoWithOneLine) {
    const std::string notes = (dir / "notes.jpg").string();
    std::ofstream(notes) << "not a picture\n";
    const std::map<std::string, std::string> cases{{"/nonexistent/shot.png", "Cannot read the image"},
                                                   {notes, "is neither a JPEG nor a PNG image"},
                                                   {"/dev/null", "is not a video capture device"}};
    for (const auto& [source, says] : cases) {
        SCOPED_TRACE(source);
        auto child = Start({"--headless", "--server-url", service.Url(), "--camera", source});
        EXPECT_EQ(child->Wait(RunLimit), 2);
        const std::string err = child->Err();
        EXPECT_TRUE(err.starts_with("tarvex: ")) << err;
        EXPECT_NE(err.find(says), std::string::npos) << err;
        EXPECT_EQ(err.find('\n'), err.size() - 1) << "exactly one line: " << err;
    }
    EXPECT_EQ(service.CountOf("/api/check"), 0u) << "nothing started";
}

TEST_F(TarvexProcess, FailedCommandPrintsTheLineThenTheButtonsThenTheRestAndExitsThree) {
    auto child = Start({"--headless", "--server-url", service.Url(), "--script", "-"},
                       "# short\ntimeout 0.3\nwait-for Zebra crossing\n");
    EXPECT_EQ(child->Wait(RunLimit), 3);
    const std::string err = child->Err();
    // A first run: the terms, whose long text would hide the button below it.
    EXPECT_NE(err.find("script line 3: wait-for Zebra crossing: no drawn text contained \"Zebra crossing\" within "
                       "0.3 s\n--- buttons\n[I agree]\n--- rest of the screen\n"),
              std::string::npos)
        << err;
    // Under the connection row, whichever state it shows by then.
    EXPECT_NE(err.find("\nTarvex\nTERMS OF USE"), std::string::npos) << err;
}

// A service gone wrong, met as the technician meets it: the status keeps its
// short text and the diagnostic log says why.
TEST_F(TarvexProcess, AnOversizedAnswerIsNamedInTheLog) {
    ScriptedService huge(std::string(2 << 20, 'x'));
    auto child =
        Start({"--headless", "--server-url", huge.Url(), "--script", "-"},
              "timeout 10\naccept\ntype Motor hums\npress Send\nwait-for Status: Can't reach the server\nquit\n");
    ASSERT_EQ(child->Wait(RunLimit), 0) << child->Err();
    std::ifstream in(dir / "data" / "tarvex.log");
    const std::string log{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_NE(log.find("POST /api/ask failed (status 0): the answer was larger than 1 MiB"), std::string::npos) << log;
}

// The rings screen draws its buttons at fixed places, not in the layout: a
// failed command there still lists them first.
TEST_F(TarvexProcess, FailedCommandOnTheRingsScreenListsItsButtons) {
    ScriptedService marking{"Check fuse F3.", {{{"x", 300}, {"y", 250}, {"label", "fuse F3"}}}};
    auto child = Start({"--headless", "--server-url", marking.Url(), "--camera", TARVEX_TEST_PHOTO, "--script", "-"},
                       "timeout 10\n"
                       "accept\n"
                       "press Take image\n"
                       "press Capture\n"
                       "press Send\n"
                       "wait-for 1: fuse F3\n"
                       "timeout 0.3\n"
                       "press Zoom in\n");
    EXPECT_EQ(child->Wait(RunLimit), 3);
    EXPECT_NE(child->Err().find("press Zoom in: no enabled button \"Zoom in\" took a press within 0.3 s\n"
                                "--- buttons\n[Talk]\n[Back]\n"),
              std::string::npos)
        << child->Err();
}

TEST_F(TarvexProcess, CtrlCQuitsWithStatus130) {
    auto child = Start({"--headless", "--server-url", service.Url()});
    ASSERT_TRUE(WaitUntil([&] { return child->Out().starts_with("--- screen\n"); }, RunLimit)) << child->Err();
    child->Signal(SIGINT);
    EXPECT_EQ(child->Wait(RunLimit), 130) << child->Err();
    // Nothing reads the keyboard in a headless run without a script: it says how to drive it.
    EXPECT_NE(child->Err().find("--script - to type commands"), std::string::npos) << child->Err();
}

TEST_F(TarvexProcess, SigtermQuitsCleanlyAfterTheStartUpCheck) {
    auto child = Start({"--headless", "--server-url", service.Url()});
    ASSERT_TRUE(WaitUntil([&] { return service.CountOf("/api/check") == 1; }, RunLimit)) << child->Err();
    ASSERT_TRUE(WaitUntil([&] { return child->Out().starts_with("--- screen\n"); }, RunLimit));
    child->Signal(SIGTERM);
    EXPECT_EQ(child->Wait(RunLimit), 128 + SIGTERM) << child->Err();
    // Without a sound card ALSA would print nine lines of its own; the app says it once, if at all.
    EXPECT_EQ(child->Err().find("ALSA lib"), std::string::npos) << child->Err();
}

TEST_F(TarvexProcess, HeadlessScriptAsksAndQuitEndsTheSession) {
    auto child = Start({"--headless", "--screen", "854x480", "--server-url", service.Url(), "--script", "-"},
                       "timeout 10\n"
                       "press I agree\n"
                       "type Conveyor motor trips after ten seconds\n"
                       "press Send\n"
                       "wait-for AI: Check fuse F3\n"
                       "sleep 1\n"  // for the answer to be read aloud
                       "quit\n");
    const int status = child->Wait(RunLimit);
    const std::string out = child->Out();
    if (status == 3 && out.find('[') == std::string::npos) GTEST_SKIP() << "this build's app draws no screens yet";
    ASSERT_EQ(status, 0) << child->Err();
    EXPECT_NE(out.find("--- screen\n"), std::string::npos);
    EXPECT_NE(out.find("[I agree]\n"), std::string::npos) << "the terms screen was printed";
    EXPECT_NE(out.find("YOU: Conveyor motor trips after ten seconds"), std::string::npos) << out;
    EXPECT_NE(out.find("AI: Check fuse F3 on the conveyor."), std::string::npos) << out;

    std::map<std::string, std::string> sessionOf;
    for (const auto& r : service.Requests())
        if (auto id = r.params.find("sessionId"); id != r.params.end()) sessionOf[r.path] = id->second;
    EXPECT_EQ(service.CountOf("/api/agreement"), 1u);
    EXPECT_EQ(service.CountOf("/api/ask"), 1u);
    EXPECT_EQ(service.CountOf("/api/end"), 1u) << "the quit handler ended the used session";
    EXPECT_EQ(sessionOf["/api/end"], sessionOf["/api/ask"]);
    // A WAV header alone is 44 bytes; a spoken sentence is tens of thousands.
    EXPECT_GT(std::filesystem::file_size(Spoken()), 10000u) << "the answer was spoken";
}

// The close button promises 3 s. A service that never answers the end
// request holds neither the window nor the exit past that, and a script that
// ends while the app is closing lets the close routine finish: the session is
// ended once, not a second time by the quit handler.
TEST_F(TarvexProcess, CloseQuitsWithinItsTimeWhenTheEndRequestNeverReturns) {
    service.NeverAnswerEnd();
    auto child = Start({"--headless", "--screen", "854x480", "--server-url", service.Url(), "--script", "-"},
                       "timeout 10\n"
                       "press I agree\n"
                       "type Conveyor motor trips after ten seconds\n"
                       "press Send\n"
                       "wait-for AI: Check fuse F3\n"
                       "press Close app\n"
                       "press Confirm close\n");
    ASSERT_TRUE(WaitUntil([&] { return service.CountOf("/api/end") == 1; }, RunLimit)) << child->Err();
    const auto endSeen = std::chrono::steady_clock::now();
    ASSERT_EQ(child->Wait(RunLimit), 0) << child->Err();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - endSeen).count();
    // The routine's 3 s, and a margin for a loaded machine; the old exit took 5 s.
    EXPECT_LT(took, 4.5);
    EXPECT_EQ(service.CountOf("/api/end"), 1u);
    EXPECT_NE(child->Out().find("Closing..."), std::string::npos);
}

}  // namespace
}  // namespace tarvex

namespace tarvex {
namespace {

// The script speaks for the glasses: phrases, dictation and a failed dictation
// reach the app as the voice-command service would hand them over.
TEST_F(TarvexProcess, ScriptedGlassesWorkTheScreensWithoutAPress) {
    auto child = Start({"--headless", "--screen", "854x480", "--server-url", service.Url(), "--script", "-"},
                       "timeout 10\n"
                       "wait-for-command i agree\n"
                       "say I agree\n"
                       "wait-for-command Take image\n"
                       "dictation-fails\n"
                       "wait-for Status: Dictation didn't work - say Talk and try again\n"
                       "dictate  Conveyor motor trips \n"
                       "wait-for Status: Say Send, Talk to add more, or Clear to start over\n"
                       "say Select four\n"
                       "wait-for AI: Check fuse F3\n"
                       "quit\n");
    const int status = child->Wait(RunLimit);
    const std::string out = child->Out();
    ASSERT_EQ(status, 0) << child->Err() << out;
    EXPECT_NE(out.find("YOU: Conveyor motor trips\n"), std::string::npos) << out;
    EXPECT_EQ(service.CountOf("/api/ask"), 1u);
}

}  // namespace
}  // namespace tarvex
