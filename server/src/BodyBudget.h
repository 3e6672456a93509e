#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>

namespace tarvex::server {

// Bounds the memory that request bodies hold at once, across all
// connections: a body is held only once its whole size is granted, so
// however many clients upload together, the service holds at most this
// much of what they send. Grants go in the order asked, so a large upload
// is never starved by a stream of small ones, and since every claim is
// whole, no two half-read bodies can wait for each other. One exception to
// the order: a client that already holds bytes gets no more than a quarter
// of the budget while another client waits, so one client's uploads cannot
// keep everyone else's out.
class BodyBudget {
    struct Waiter;

public:
    explicit BodyBudget(std::size_t bytes) : total(bytes), left(bytes) {}
    BodyBudget(const BodyBudget&) = delete;
    BodyBudget& operator=(const BodyBudget&) = delete;

    // Bytes asked for; given back when it goes, or taken out of the queue
    // when it goes before its turn.
    class Claim {
    public:
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        ~Claim();
        bool Granted() const;

    private:
        friend class BodyBudget;
        Claim(BodyBudget& budget, std::shared_ptr<Waiter> waiter) : budget(budget), waiter(std::move(waiter)) {}
        BodyBudget& budget;
        std::shared_ptr<Waiter> waiter;
    };

    // Called once, on whichever thread gives back the bytes that complete
    // the grant, never under the budget's lock.
    using Wake = std::function<void()>;
    // Granted at once when the bytes are free and nobody waits before;
    // otherwise wake is called when they are. More than the whole budget is
    // asked as the whole budget. client: who asks (the company).
    std::unique_ptr<Claim> Ask(std::size_t bytes, std::int64_t client, Wake wake);

    // Granted at once, or nothing: only while nobody waits and the grant
    // leaves at least half of the budget free. A body granted so may be
    // read as it arrives, slowly or not; the free half stays for bodies
    // that are whole.
    std::unique_ptr<Claim> AskNow(std::size_t bytes, std::int64_t client);

    std::size_t Held() const;
    // Bytes asked for by claims still waiting their turn.
    std::size_t Waiting() const;

private:
    struct Waiter {
        std::size_t bytes;
        std::int64_t client;
        Wake wake;
        bool granted = false;
    };
    // Grants what now fits, from the front; the wakes to call.
    std::list<Wake> GrantInOrder();
    // Whether the waiter may have its bytes now: within its client's share,
    // or nobody else waits.
    bool WithinShare(const Waiter& waiter) const;
    void End(const std::shared_ptr<Waiter>& waiter);

    mutable std::mutex mutex;
    const std::size_t total;
    std::size_t left;
    std::list<std::shared_ptr<Waiter>> queue;
    std::map<std::int64_t, std::size_t> held;  // by client, only those that hold bytes
};

}  // namespace tarvex::server
