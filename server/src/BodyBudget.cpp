#include "BodyBudget.h"

#include <algorithm>

namespace tarvex::server {

BodyBudget::Claim::~Claim() { budget.End(waiter); }

bool BodyBudget::Claim::Granted() const {
    std::lock_guard lock(budget.mutex);
    return waiter->granted;
}

std::unique_ptr<BodyBudget::Claim> BodyBudget::Ask(std::size_t bytes, Wake wake) {
    auto waiter = std::make_shared<Waiter>(Waiter{std::min(bytes, total), std::move(wake)});
    std::lock_guard lock(mutex);
    if (queue.empty() && waiter->bytes <= left) {
        left -= waiter->bytes;
        waiter->granted = true;
    } else {
        queue.push_back(waiter);
    }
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

std::list<BodyBudget::Wake> BodyBudget::GrantInOrder() {
    std::list<Wake> wakes;
    while (!queue.empty() && queue.front()->bytes <= left) {
        Waiter& next = *queue.front();
        left -= next.bytes;
        next.granted = true;
        wakes.push_back(std::move(next.wake));
        queue.pop_front();
    }
    return wakes;
}

void BodyBudget::End(const std::shared_ptr<Waiter>& waiter) {
    std::list<Wake> wakes;
    {
        std::lock_guard lock(mutex);
        if (waiter->granted) {
            left += waiter->bytes;
        } else {
            queue.remove(waiter);
        }
        // A waiter that leaves the front may let smaller ones behind it in.
        wakes = GrantInOrder();
    }
    for (Wake& wake : wakes) wake();
}

}  // namespace tarvex::server
