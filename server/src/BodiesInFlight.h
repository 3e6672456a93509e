#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tarvex::server {

// Counts the bytes of request bodies still arriving, by the address that
// sends them and by the company whose key they carry, and the bytes the
// spool holds in all: each is counted as it arrives, so a client that
// trickles holds only what it has sent, and once one address or one company
// reaches its cap, its further bytes are refused (the request answered 503)
// while everyone else's go on.
class BodiesInFlight {
public:
    struct Caps {
        std::size_t perAddress;
        std::size_t perCompany;
        std::size_t spoolTotal;  // bodies kept on disk, all clients together
    };
    explicit BodiesInFlight(Caps caps) : caps(caps) {}
    BodiesInFlight(const BodiesInFlight&) = delete;
    BodiesInFlight& operator=(const BodiesInFlight&) = delete;

    // One body's bytes; all given back when it goes.
    class Share {
    public:
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;
        ~Share();
        // False, and nothing counted, when the bytes would pass a cap.
        bool Add(std::size_t bytes);

    private:
        friend class BodiesInFlight;
        Share(BodiesInFlight& all, std::string address, std::int64_t company, bool spooled)
            : all(all), address(std::move(address)), company(company), spooled(spooled) {}
        BodiesInFlight& all;
        std::string address;
        std::int64_t company;
        bool spooled;
        std::size_t bytes = 0;
    };

    // spooled: the body goes to disk and counts against the spool's total too.
    std::unique_ptr<Share> Open(std::string address, std::int64_t company, bool spooled);

    std::size_t Spooled() const;
    // Bodies refused because a cap was reached, since the start.
    std::uint64_t Refused() const;

private:
    bool Add(Share& share, std::size_t bytes);
    void End(Share& share);

    const Caps caps;
    mutable std::mutex mutex;
    std::map<std::string, std::size_t> byAddress;  // only those with bytes
    std::map<std::int64_t, std::size_t> byCompany;
    std::size_t spooled = 0;
    std::uint64_t refused = 0;
};

}  // namespace tarvex::server
