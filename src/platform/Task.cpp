/*
 * Runs coroutines on a scheduler that polls their waits once per tick. Start takes over a routine
 * and runs it to its first wait; NextFrame, Delay and WaitFor register a handle with a condition,
 * and Tick resumes those whose condition holds. The roots list owns frames while the waiting list
 * only borrows handles, so a frame must outlive its pending waits. SweepFinished then destroys the
 * roots that ended.
 */
#include "platform/Task.h"

#include <algorithm>
#include <exception>
#include <string>

#include "platform/Clock.h"
#include "platform/DiagnosticLog.h"
#include "platform/Web.h"

namespace tarvex {

Task Task::promise_type::get_return_object() noexcept { return Task(Handle::from_promise(*this)); }

void Task::promise_type::unhandled_exception() noexcept {
    // One failing routine must not take the app down: log it and let the
    // routine end, which resumes whoever awaited it.
    const char* what = "unknown exception";
    // Declared outside the try block because what still points into it after the handler has
    // ended.
    std::string text;
    try {
        throw;
    } catch (const std::exception& e) {
        text = e.what();
        what = text.c_str();
    } catch (...) {
    }
    if (scheduler) scheduler->ReportFailure(what);
}

Task& Task::operator=(Task&& other) noexcept {
    if (this != &other) {
        if (handle) handle.destroy();
        handle = std::exchange(other.handle, {});
    }
    return *this;
}

Task::~Task() {
    if (handle) handle.destroy();
}

Scheduler::~Scheduler() {
    waiting.clear();
    auto all = std::move(roots);
    roots.clear();
    for (auto h : all) h.destroy();
}

void Scheduler::Start(Task task) {
    auto h = std::exchange(task.handle, {});
    if (!h) return;
    h.promise().scheduler = this;
    roots.push_back(h);
    h.resume();
    SweepFinished();
}

void Scheduler::Adopt(Task task) { roots.push_back(std::exchange(task.handle, {})); }

void Scheduler::Tick() {
    // Waits registered while this tick runs belong to the next tick, so a
    // routine that awaits NextFrame never runs twice in one frame.
    auto current = std::move(waiting);
    waiting.clear();
    std::vector<Waiter> kept;
    for (auto& w : current) {
        if (w.ready()) {
            w.handle.resume();
        } else {
            kept.push_back(std::move(w));
        }
    }
    // Older waits stay ahead of those registered during this tick, so routines are resumed in the
    // order they began waiting.
    kept.insert(kept.end(), std::make_move_iterator(waiting.begin()), std::make_move_iterator(waiting.end()));
    waiting = std::move(kept);
    SweepFinished();
    const double now = clock.Now();
    std::erase_if(wakeAt, [now](double at) { return at <= now; });
}

void Scheduler::WaitUntil(std::coroutine_handle<> h, std::function<bool()> ready, double due) {
    waiting.push_back({h, std::move(ready), due});
}

void Scheduler::WakeAt(double at) {
    if (std::find(wakeAt.begin(), wakeAt.end(), at) == wakeAt.end()) wakeAt.push_back(at);
}

double Scheduler::NextDue() const {
    // Starts at plus infinity: waits due at 12.5 and WhenWoken with a wake-up at 11 give 11, and
    // one EveryTick wait outranks them all.
    double due = WhenWoken;
    for (const Waiter& w : waiting) due = std::min(due, w.due);
    for (double at : wakeAt) due = std::min(due, at);
    return due;
}

void Scheduler::ReportFailure(const char* what) noexcept {
    try {
        log.Error(std::string("Task failed: ") + what);
    } catch (...) {
    }
}

void Scheduler::SweepFinished() {
    std::vector<Task::Handle> finished;
    auto it = std::partition(roots.begin(), roots.end(), [](Task::Handle h) { return !h.done(); });
    finished.assign(it, roots.end());
    roots.erase(it, roots.end());
    for (auto h : finished) h.destroy();
}

bool Task::Within::Suspend(std::coroutine_handle<> parent) {
    Handle child = task.handle;
    child.promise().scheduler = scheduler;
    // The wait below resumes the parent, so the child gets no continuation; with one, its end
    // would resume the parent a second time.
    child.promise().continuation = {};
    child.resume();
    if (child.done()) return false;
    const Clock& clock = scheduler->AppClock();
    const double until = clock.Now() + seconds;
    scheduler->WaitUntil(
        parent, [child, &clock, until] { return child.done() || clock.Now() >= until; }, until);
    return true;
}

bool Task::Within::await_resume() {
    // Tests the routine, not the clock, so one that ended on the very tick of the deadline counts
    // as in time. Otherwise Adopt empties the awaiter's task, whose destructor then leaves the
    // running frame alone.
    if (task.Done()) return true;
    scheduler->Adopt(std::move(task));
    return false;
}

void NextFrame::Wait(Scheduler& scheduler, std::coroutine_handle<> h) const {
    scheduler.WaitUntil(h, [] { return true; });
}

void Delay::Wait(Scheduler& scheduler, std::coroutine_handle<> h) const {
    const Clock& clock = scheduler.AppClock();
    // A delay of 0.5 begun at 10.0 resumes on the first tick at or after 10.5; zero still waits
    // for the next tick.
    const double until = clock.Now() + seconds;
    scheduler.WaitUntil(
        h, [&clock, until] { return clock.Now() >= until; }, until);
}

void WaitFor::Wait(Scheduler& scheduler, std::coroutine_handle<> h) const {
    // The condition is called on later ticks through this pointer, so the transfer must live until
    // the wait ends.
    const WebTransfer* t = &transfer;
    // The web's finished transfers wake the host.
    scheduler.WaitUntil(
        h, [t] { return t->Done(); }, Scheduler::WhenWoken);
}

}  // namespace tarvex
