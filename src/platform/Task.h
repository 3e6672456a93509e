#pragma once

#include <coroutine>
#include <functional>
#include <utility>
#include <vector>

namespace tarvex {

class Clock;
class DiagnosticLog;
class Scheduler;
class WebTransfer;

// A waiting routine: a lazy, move-only coroutine. Nothing runs until the
// scheduler adopts it (Scheduler::Start) or another task awaits it. Awaiting
// a task runs it as a nested routine and resumes the awaiter the moment it
// ends. Parameters of a routine must be taken by value: the routine outlives
// the caller's references.
class [[nodiscard]] Task {
public:
    struct promise_type {
        Scheduler* scheduler = nullptr;
        std::coroutine_handle<> continuation;

        Task get_return_object() noexcept;
        std::suspend_always initial_suspend() noexcept { return {}; }
        auto final_suspend() noexcept {
            struct Final {
                bool await_ready() noexcept { return false; }
                std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept {
                    auto next = h.promise().continuation;
                    return next ? next : std::noop_coroutine();
                }
                void await_resume() noexcept {}
            };
            return Final{};
        }
        void return_void() noexcept {}
        void unhandled_exception() noexcept;
    };
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    Task(Task&& other) noexcept : handle(std::exchange(other.handle, {})) {}
    Task& operator=(Task&& other) noexcept;
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task();

    bool Done() const { return !handle || handle.done(); }

    auto operator co_await() noexcept {
        struct Nested {
            Handle child;
            bool await_ready() noexcept { return !child || child.done(); }
            std::coroutine_handle<> await_suspend(Handle parent) noexcept {
                child.promise().scheduler = parent.promise().scheduler;
                child.promise().continuation = parent;
                return child;
            }
            void await_resume() noexcept {}
        };
        return Nested{handle};
    }

private:
    friend class Scheduler;
    explicit Task(Handle h) : handle(h) {}
    Handle handle;
};

// Runs waiting routines on the main thread. The host calls Tick() once per
// frame; a routine suspended on a condition resumes on the first tick at
// which the condition holds. Routines are never cancelled; whatever is still
// suspended when the scheduler goes away is destroyed with it, which
// releases the requests those routines hold.
class Scheduler {
public:
    Scheduler(const Clock& clock, DiagnosticLog& log) : clock(clock), log(log) {}
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // Adopts the routine and runs it at once up to its first wait.
    void Start(Task task);
    void Tick();

    // Routines started and not yet finished (nested ones count with their root).
    std::size_t Running() const { return roots.size(); }

    const Clock& AppClock() const { return clock; }
    void WaitUntil(std::coroutine_handle<> h, std::function<bool()> ready);
    void ReportFailure(const char* what) noexcept;

private:
    struct Waiter {
        std::coroutine_handle<> handle;
        std::function<bool()> ready;
    };
    void SweepFinished();

    const Clock& clock;
    DiagnosticLog& log;
    std::vector<Task::Handle> roots;
    std::vector<Waiter> waiting;
};

// Resumes on the next frame.
struct NextFrame {
    bool await_ready() const noexcept { return false; }
    void await_suspend(Task::Handle h) const;
    void await_resume() const noexcept {}
};

// Resumes on the first frame at which the app clock has moved on by `seconds`.
struct Delay {
    double seconds;
    bool await_ready() const noexcept { return false; }
    void await_suspend(Task::Handle h) const;
    void await_resume() const noexcept {}
};

// Resumes on the first frame after the web transfer completed.
struct WaitFor {
    const WebTransfer& transfer;
    bool await_ready() const noexcept { return false; }
    void await_suspend(Task::Handle h) const;
    void await_resume() const noexcept {}
};

}  // namespace tarvex
