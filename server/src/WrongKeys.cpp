/*
 * Counts unknown keys per address in windows that open at the first miss. A caller asks MayLookUp
 * before a lookup and reports a failed one through Missed; refusals do not lengthen the window.
 */
#include "WrongKeys.h"

namespace tarvex::server {

namespace {

constexpr std::size_t PruneAbove = 16 * 1024;

}  // namespace

bool WrongKeys::MayLookUp(const std::string& address, Clock::time_point now) {
    std::lock_guard lock(mutex);
    auto it = byAddress.find(address);
    // With Limit at 30, the 30th miss still gets its lookup and the next request is refused.
    if (it == byAddress.end() || now - it->second.since >= Window || it->second.wrong < Limit) return true;
    ++refused;
    return false;
}

void WrongKeys::Missed(const std::string& address, Clock::time_point now) {
    std::lock_guard lock(mutex);
    // Prune takes no lock itself: the mutex is already held here and is not recursive.
    if (byAddress.size() > PruneAbove) Prune(now);
    Count& count = byAddress[address];
    if (count.wrong == 0 || now - count.since >= Window) count = {now, 0};
    ++count.wrong;
}

std::uint64_t WrongKeys::Refused() const {
    std::lock_guard lock(mutex);
    return refused;
}

void WrongKeys::Prune(Clock::time_point now) {
    std::erase_if(byAddress, [now](const auto& entry) { return now - entry.second.since >= Window; });
}

}  // namespace tarvex::server
