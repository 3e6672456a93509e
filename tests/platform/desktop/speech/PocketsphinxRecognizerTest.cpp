/*
 * Runs the desktop recognizer on a silent WAV file and checks the order and the thread of its
 * callbacks. The test thread posts calls to the UI thread and waits for them; callbacks arrive on
 * another thread and are recorded by a listener, whose lock both sides share. Each test opens a
 * recognizer, starts a turn, waits for a recorded event and compares the list. Turns that must
 * stay open get a no-speech timeout of 600 seconds, far beyond the 30 seconds a wait allows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/speech/DesktopSpeechRecognizer.h"

namespace tarvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Records every callback, and the threads they arrived on.
class RecordingListener final : public RecognitionListener {
public:
    void OnReadyForSpeech(const RecognitionBundle*) override { Add("ready"); }
    void OnBeginningOfSpeech() override { Add("begin"); }
    void OnEndOfSpeech() override { Add("end"); }
    void OnError(std::int32_t error) override { Add("error " + std::to_string(error)); }
    void OnResults(const RecognitionBundle*) override { Add("results"); }
    void OnPartialResults(const RecognitionBundle*) override { Add("partial"); }

    // Real time passes here, bounded: the recognizer works on its own threads.
    bool WaitFor(const std::string& event, std::size_t count = 1) {
        std::unique_lock lock(mutex);
        // Counts what has been recorded since the listener was made, so an event that came earlier
        // satisfies it at once; the second turn's "ready" needs a count of 2. The result is false
        // after 30 seconds.
        return changed.wait_for(lock, 30s, [&] {
            return static_cast<std::size_t>(std::count(events.begin(), events.end(), event)) >= count;
        });
    }
    std::vector<std::string> Events() {
        std::lock_guard lock(mutex);
        return events;
    }
    std::vector<std::thread::id> Threads() {
        std::lock_guard lock(mutex);
        return threads;
    }

private:
    // The two lists grow under one lock, so entry i of each belongs to the same callback.
    // Notifying after the lock is released spares the woken thread waiting for it.
    void Add(std::string event) {
        {
            std::lock_guard lock(mutex);
            events.push_back(std::move(event));
            threads.push_back(std::this_thread::get_id());
        }
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
    std::vector<std::thread::id> threads;
};

// Silence as a 16 kHz WAV file, and a one-phrase grammar.
class QuietFiles {
public:
    QuietFiles() {
        std::string pattern = (fs::temp_directory_path() / "tarvex-recognizer-XXXXXX").string();
        if (mkdtemp(pattern.data())) dir = pattern;
        // A canonical 44-byte header, 16 kHz mono 16-bit, then 32 zero samples.
        std::ofstream wav(Wav(), std::ios::binary);
        // Writes the low bytes first, as WAV requires: 16000 is 0x3E80 and goes out as 80 3E 00
        // 00.
        auto put = [&wav](std::uint32_t v, int bytes) {
            for (int i = 0; i < bytes; ++i) wav.put(static_cast<char>(v >> (8 * i)));
        };
        wav << "RIFF";
        // The RIFF size leaves out the file's first 8 bytes: 44 + 64 - 8 = 100.
        put(36 + 64, 4);
        wav << "WAVEfmt ";
        put(16, 4), put(1, 2), put(1, 2), put(16000, 4), put(32000, 4), put(2, 2), put(16, 2);
        wav << "data";
        put(64, 4);
        wav << std::string(64, '\0');
        std::ofstream(Grammar()) << "#JSGF V1.0;\ngrammar one;\npublic <one> = send;\n";
    }
    ~QuietFiles() {
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string Wav() const { return dir + "/quiet.wav"; }
    std::string Grammar() const { return dir + "/one.gram"; }

private:
    std::string dir;
};

class PocketsphinxRecognizerTest : public ::testing::Test {
protected:
    void Open(double speed, double noSpeechTimeout) {
        SpeechOptions o;
        o.inputFile = files.Wav();
        o.grammarFile = files.Grammar();
        o.speed = speed;
        o.noSpeechTimeout = noSpeechTimeout;
        platform = std::make_unique<DesktopSpeechRecognizer>(o);
        activity = platform->CurrentActivity();
        OnUi([&] {
            recognizer = platform->CreateSpeechRecognizer(*activity);
            recognizer->SetRecognitionListener(listener);
        });
    }
    // Runs the calls on the UI thread, as every recognizer call must, and waits for them.
    void OnUi(const std::function<void()>& calls) {
        std::promise<void> done;
        activity->RunOnUiThread([&] {
            calls();
            done.set_value();
        });
        ASSERT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
    }
    void Start() {
        RecognizerIntent intent;
        intent.action = RecognizerNames::ActionRecognizeSpeech;
        intent.PutExtra(RecognizerNames::ExtraPartialResults, true);
        intent.PutExtra(RecognizerNames::ExtraCompleteSilenceMillis, std::int64_t{3000});
        OnUi([&] { recognizer->StartListening(intent); });
    }

    // Declared first so that it is destroyed last: the files stay in place until the recognizer
    // has gone.
    QuietFiles files;
    std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
    std::unique_ptr<DesktopSpeechRecognizer> platform;
    std::shared_ptr<Activity> activity;
    std::shared_ptr<SpeechRecognizer> recognizer;
};

TEST_F(PocketsphinxRecognizerTest, QuietTurnTimesOutWithCallbacksOnTheUiThread) {
    Open(0.0, 5.0);
    Start();
    ASSERT_TRUE(listener->WaitFor("error 6"));
    EXPECT_EQ(listener->Events(), (std::vector<std::string>{"ready", "error 6"}));
    const auto threads = listener->Threads();
    EXPECT_NE(threads.front(), std::this_thread::get_id());
    // Each callback must have come on the thread of the first, which is not the test's own.
    EXPECT_EQ(std::count(threads.begin(), threads.end(), threads.front()), static_cast<long>(threads.size()));
}

TEST_F(PocketsphinxRecognizerTest, SecondStartWhileListeningIsBusyAndTheNextTurnIsAccepted) {
    Open(1.0, 600.0);
    Start();
    // The first turn is still listening, so this start is refused with error 8. That turn goes on
    // regardless: stopping it is what brings error 7.
    Start();
    ASSERT_TRUE(listener->WaitFor("error 8"));
    OnUi([&] { recognizer->StopListening(); });
    ASSERT_TRUE(listener->WaitFor("error 7"));

    // The outcome is posted only once the turn is over, so answering it with a start is never busy.
    Start();
    ASSERT_TRUE(listener->WaitFor("ready", 2));
    OnUi([&] { recognizer->StopListening(); });
    ASSERT_TRUE(listener->WaitFor("error 7", 2));
    const auto events = listener->Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "error 8"), 1);
    EXPECT_EQ(events.back(), "error 7");
}

TEST_F(PocketsphinxRecognizerTest, DestroyMidTurnEndsItWithoutFurtherCallbacks) {
    Open(1.0, 600.0);
    Start();
    ASSERT_TRUE(listener->WaitFor("ready"));
    OnUi([&] { recognizer->Destroy(); });
    // An empty round trip gives callbacks already posted to the UI thread the chance to run before
    // the list is read.
    OnUi([] {});
    EXPECT_EQ(listener->Events(), (std::vector<std::string>{"ready"}));
    // After Destroy a start is ignored, without even an error callback.
    Start();
    OnUi([] {});
    EXPECT_EQ(listener->Events(), (std::vector<std::string>{"ready"}));
}

}  // namespace
}  // namespace tarvex
