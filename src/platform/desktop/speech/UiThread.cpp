/*
 * Callers queue routines under the mutex and signal; Run takes them from the front and runs each
 * one unlocked, so a routine can post more. After Shutdown sets its flag, Run returns only once
 * the queue is empty.
 */
#include "platform/desktop/speech/UiThread.h"

#include <cstdio>
#include <exception>

namespace tarvex {

// The thread is the last member declared, so all that Run uses exists before it starts.
UiThread::UiThread() : thread([this] { Run(); }) {}

UiThread::~UiThread() { Shutdown(); }

void UiThread::RunOnUiThread(std::function<void()> routine) {
    {
        std::lock_guard lock(mutex);
        if (stopping) return;
        queue.push_back(std::move(routine));
    }
    wake.notify_one();
}

void UiThread::AfterEach(std::function<void()> call) {
    std::lock_guard lock(mutex);
    afterEach = std::move(call);
}

void UiThread::Shutdown() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_one();
    // A routine may call this on the thread itself, which cannot join itself.
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
}

// One failing routine must not take the thread, and every later turn, with it.
void UiThread::Run() {
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return stopping || !queue.empty(); });
        if (queue.empty()) return;
        auto routine = std::move(queue.front());
        queue.pop_front();
        lock.unlock();
        try {
            routine();
        } catch (const std::exception& e) {
            ReportSpeechProblem(std::string("a speech routine failed: ") + e.what());
        } catch (...) {
            ReportSpeechProblem("a speech routine failed");
        }
        // Destroys the captures while unlocked: a destructor that posts again would otherwise
        // deadlock.
        routine = nullptr;
        lock.lock();
        // The mutex is held here, so the hook must not call this object's methods.
        if (afterEach) afterEach();
    }
}

void ReportSpeechProblem(const std::string& text) { std::fprintf(stderr, "Speech input: %s\n", text.c_str()); }

}  // namespace tarvex
