#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/SpeechRecognizerPlatform.h"

namespace tarvex {

// The desktop's stand-in for the Android UI thread: one thread that runs the
// posted routines one at a time, in order.
class UiThread final : public Activity {
public:
    UiThread();
    ~UiThread() override;
    UiThread(const UiThread&) = delete;
    UiThread& operator=(const UiThread&) = delete;

    void RunOnUiThread(std::function<void()> routine) override;
    // Called on this thread after each routine, which may have left work for
    // the main thread: the main loop's wake-up.
    void AfterEach(std::function<void()> call);
    // Runs what is queued, then stops the thread; later routines are dropped.
    void Shutdown();

private:
    void Run();

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    std::function<void()> afterEach;
    bool stopping = false;
    std::thread thread;
};

// Diagnostics of the desktop speech adapter; safe from any thread.
void ReportSpeechProblem(const std::string& text);

}  // namespace tarvex
