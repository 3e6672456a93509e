#include "BodiesInFlight.h"

namespace tarvex::server {

namespace {

template <class Key>
void Subtract(std::map<Key, std::size_t>& counts, const Key& key, std::size_t bytes) {
    auto it = counts.find(key);
    if (it == counts.end()) return;
    it->second -= bytes;
    if (it->second == 0) counts.erase(it);
}

template <class Key>
std::size_t Count(const std::map<Key, std::size_t>& counts, const Key& key) {
    auto it = counts.find(key);
    return it == counts.end() ? 0 : it->second;
}

}  // namespace

BodiesInFlight::Share::~Share() { all.End(*this); }

bool BodiesInFlight::Share::Add(std::size_t more) { return all.Add(*this, more); }

std::unique_ptr<BodiesInFlight::Share> BodiesInFlight::Open(std::string address, std::int64_t company, bool spooled) {
    return std::unique_ptr<Share>(new Share(*this, std::move(address), company, spooled));
}

bool BodiesInFlight::Add(Share& share, std::size_t more) {
    std::lock_guard lock(mutex);
    bool fits = Count(byAddress, share.address) + more <= caps.perAddress &&
                Count(byCompany, share.company) + more <= caps.perCompany &&
                (!share.spooled || spooled + more <= caps.spoolTotal);
    if (!fits) {
        ++refused;
        return false;
    }
    byAddress[share.address] += more;
    byCompany[share.company] += more;
    if (share.spooled) spooled += more;
    share.bytes += more;
    return true;
}

void BodiesInFlight::End(Share& share) {
    if (share.bytes == 0) return;
    std::lock_guard lock(mutex);
    Subtract(byAddress, share.address, share.bytes);
    Subtract(byCompany, share.company, share.bytes);
    if (share.spooled) spooled -= share.bytes;
}

std::size_t BodiesInFlight::Spooled() const {
    std::lock_guard lock(mutex);
    return spooled;
}

std::uint64_t BodiesInFlight::Refused() const {
    std::lock_guard lock(mutex);
    return refused;
}

}  // namespace tarvex::server
