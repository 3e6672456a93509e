#include "BodyBudget.h"

#include <algorithm>

namespace tarvex::server {

BodyBudget::Claim::~Claim() { budget.End(waiter); }

bool BodyBudget::Claim::Granted() const {
    std::lock_guard lock(budget.mutex);
    return waiter->granted;
}

std::unique_ptr<BodyBudget::Claim> BodyBudget::Ask(std::size_t bytes, std::int64_t client, Wake wake) {
    auto waiter = std::make_shared<Waiter>(Waiter{std::min(bytes, total), client, std::move(wake)});
    std::list<Wake> wakes;
    {
        std::lock_guard lock(mutex);
        queue.push_back(waiter);
        // The new one may pass waiters over their share; it is never woken
        // when granted here, and nobody else can be let in by its arrival.
        Wake own = std::move(waiter->wake);
        waiter->wake = [] {};
        wakes = GrantInOrder();
        if (!waiter->granted) waiter->wake = std::move(own);
    }
    for (Wake& wake : wakes) wake();
    return std::unique_ptr<Claim>(new Claim(*this, std::move(waiter)));
}

std::unique_ptr<BodyBudget::Claim> BodyBudget::AskNow(std::size_t bytes, std::int64_t client) {
    std::lock_guard lock(mutex);
    if (!queue.empty() || bytes > left || left - bytes < total - total / 2) return nullptr;
    left -= bytes;
    held[client] += bytes;
    auto waiter = std::make_shared<Waiter>(Waiter{bytes, client, [] {}, true});
    return std::unique_ptr<Claim>(new Claim(*this, std::move(waiter)));
}

std::size_t BodyBudget::Held() const {
    std::lock_guard lock(mutex);
    return total - left;
}

std::size_t BodyBudget::Waiting() const {
    std::lock_guard lock(mutex);
    std::size_t bytes = 0;
    for (const auto& waiter : queue) bytes += waiter->bytes;
    return bytes;
}

bool BodyBudget::WithinShare(const Waiter& waiter) const {
    auto holding = held.find(waiter.client);
    if (holding == held.end() || holding->second + waiter.bytes <= total / 4) return true;
    return std::none_of(queue.begin(), queue.end(), [&](const auto& other) { return other->client != waiter.client; });
}

std::list<BodyBudget::Wake> BodyBudget::GrantInOrder() {
    std::list<Wake> wakes;
    for (auto it = queue.begin(); it != queue.end();) {
        Waiter& next = **it;
        if (!WithinShare(next)) {
            ++it;
            continue;
        }
        // The first that may go but does not fit holds back all behind it.
        if (next.bytes > left) break;
        left -= next.bytes;
        held[next.client] += next.bytes;
        next.granted = true;
        wakes.push_back(std::move(next.wake));
        it = queue.erase(it);
    }
    return wakes;
}

void BodyBudget::End(const std::shared_ptr<Waiter>& waiter) {
    std::list<Wake> wakes;
    {
        std::lock_guard lock(mutex);
        if (waiter->granted) {
            left += waiter->bytes;
            auto holding = held.find(waiter->client);
            holding->second -= waiter->bytes;
            if (holding->second == 0) held.erase(holding);
        } else {
            queue.remove(waiter);
        }
        // A waiter that leaves the front may let smaller ones behind it in.
        wakes = GrantInOrder();
    }
    for (Wake& wake : wakes) wake();
}

}  // namespace tarvex::server
