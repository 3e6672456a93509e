#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace tarvex {

class Clock;
class DiagnosticLog;
class Scheduler;
class WebTransfer;

// What the promise of every waiting routine holds: the scheduler that
// resumes it and the routine to resume when it ends.
struct TaskPromise {
    Scheduler* scheduler = nullptr;
    std::coroutine_handle<> continuation;

    struct Final {
        bool await_ready() noexcept { return false; }
        template <class Promise>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> h) noexcept {
            auto next = h.promise().continuation;
            return next ? next : std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };

    std::suspend_always initial_suspend() noexcept { return {}; }
    Final final_suspend() noexcept { return {}; }
};

// Awaiting a routine runs it as a nested routine, on the awaiter's scheduler,
// and resumes the awaiter the moment it ends.
template <class Handle>
struct NestedAwait {
    Handle child;
    bool await_ready() noexcept { return !child || child.done(); }
    template <class Promise>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> parent) noexcept {
        child.promise().scheduler = parent.promise().scheduler;
        child.promise().continuation = parent;
        return child;
    }
};

// A waiting routine: a lazy, move-only coroutine. Nothing runs until the
// scheduler adopts it (Scheduler::Start) or another task awaits it. Awaiting
// a task runs it as a nested routine and resumes the awaiter the moment it
// ends. Parameters of a routine must be taken by value: the routine outlives
// the caller's references.
class [[nodiscard]] Task {
public:
    struct promise_type : TaskPromise {
        Task get_return_object() noexcept;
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
        struct Nested : NestedAwait<Handle> {
            void await_resume() noexcept {}
        };
        return Nested{{handle}};
    }

    // Awaited, runs the routine as a nested one but waits for it at most this
    // long on the app clock; true when it ended in time. A routine still
    // waiting then goes on by itself, as if the scheduler had started it.
    struct Within {
        Task& task;
        double seconds;
        Scheduler* scheduler = nullptr;

        bool await_ready() noexcept { return task.Done(); }
        template <class Promise>
        bool await_suspend(std::coroutine_handle<Promise> parent) {
            scheduler = parent.promise().scheduler;
            return Suspend(parent);
        }
        bool await_resume();

    private:
        bool Suspend(std::coroutine_handle<> parent);
    };
    Within WaitAtMost(double seconds) { return Within{*this, seconds}; }

private:
    friend class Scheduler;
    explicit Task(Handle h) : handle(h) {}
    Handle handle;
};

// A waiting routine that ends with a value: `T v = co_await task;`. Like Task
// it is lazy and move-only and runs when awaited. An exception escaping it
// comes out of the co_await, so it ends in the awaiter's hands.
template <class T>
class [[nodiscard]] TaskOf {
public:
    struct promise_type : TaskPromise {
        std::optional<T> value;
        std::exception_ptr failure;

        TaskOf get_return_object() noexcept { return TaskOf(Handle::from_promise(*this)); }
        void return_value(T v) { value.emplace(std::move(v)); }
        void unhandled_exception() noexcept { failure = std::current_exception(); }
    };
    using Handle = std::coroutine_handle<promise_type>;

    TaskOf() = default;
    TaskOf(TaskOf&& other) noexcept : handle(std::exchange(other.handle, {})) {}
    TaskOf& operator=(TaskOf&& other) noexcept {
        if (this != &other) {
            if (handle) handle.destroy();
            handle = std::exchange(other.handle, {});
        }
        return *this;
    }
    TaskOf(const TaskOf&) = delete;
    TaskOf& operator=(const TaskOf&) = delete;
    ~TaskOf() {
        if (handle) handle.destroy();
    }

    bool Done() const { return !handle || handle.done(); }

    // Only a task that holds a routine may be awaited, and only once.
    auto operator co_await() noexcept {
        struct Nested : NestedAwait<Handle> {
            T await_resume() {
                promise_type& p = this->child.promise();
                if (p.failure) std::rethrow_exception(p.failure);
                return std::move(*p.value);
            }
        };
        return Nested{{handle}};
    }

private:
    explicit TaskOf(Handle h) : handle(h) {}
    Handle handle;
};

// Runs waiting routines on the main thread. The host calls Tick() once per
// frame; a routine suspended on a condition resumes on the first tick at
// which the condition holds. Routines are never cancelled; whatever is still
// suspended when the scheduler goes away is destroyed with it, which
// releases the requests those routines hold.
// A host that sleeps between frames asks NextDue when to tick again: each
// wait says when its condition comes true by the clock alone, and a wait on
// something that wakes the host by itself (a web transfer) says never.
class Scheduler {
public:
    // Due times of a wait, on the app clock.
    static constexpr double EveryTick = -std::numeric_limits<double>::infinity();
    static constexpr double WhenWoken = std::numeric_limits<double>::infinity();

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
    // `due`: from when the clock alone makes `ready` true; EveryTick when
    // nothing says, WhenWoken when only what wakes the host does.
    void WaitUntil(std::coroutine_handle<> h, std::function<bool()> ready, double due = EveryTick);
    // A tick at `at` for what the app reads off the clock each frame without
    // a routine waiting on it (a notice that lapses); asking again for the
    // same time adds nothing.
    void WakeAt(double at);
    // When the next tick is needed: the earliest due time of the waits and
    // the wake-ups still ahead; WhenWoken when there is none.
    double NextDue() const;
    void ReportFailure(const char* what) noexcept;

private:
    friend struct Task::Within;
    struct Waiter {
        std::coroutine_handle<> handle;
        std::function<bool()> ready;
        double due;
    };
    // Takes over a routine that is already running, without resuming it.
    void Adopt(Task task);
    void SweepFinished();

    const Clock& clock;
    DiagnosticLog& log;
    std::vector<Task::Handle> roots;
    std::vector<Waiter> waiting;
    std::vector<double> wakeAt;
};

// Resumes on the next frame.
struct NextFrame {
    bool await_ready() const noexcept { return false; }
    template <class Promise>
    void await_suspend(std::coroutine_handle<Promise> h) const {
        Wait(*h.promise().scheduler, h);
    }
    void await_resume() const noexcept {}
    void Wait(Scheduler& scheduler, std::coroutine_handle<> h) const;
};

// Resumes on the first frame at which the app clock has moved on by `seconds`.
struct Delay {
    double seconds;
    bool await_ready() const noexcept { return false; }
    template <class Promise>
    void await_suspend(std::coroutine_handle<Promise> h) const {
        Wait(*h.promise().scheduler, h);
    }
    void await_resume() const noexcept {}
    void Wait(Scheduler& scheduler, std::coroutine_handle<> h) const;
};

// Resumes on the first frame after the web transfer completed.
struct WaitFor {
    const WebTransfer& transfer;
    bool await_ready() const noexcept { return false; }
    template <class Promise>
    void await_suspend(std::coroutine_handle<Promise> h) const {
        Wait(*h.promise().scheduler, h);
    }
    void await_resume() const noexcept {}
    void Wait(Scheduler& scheduler, std::coroutine_handle<> h) const;
};

}  // namespace tarvex
