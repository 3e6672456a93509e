/*
 * Fills a GUID with random bytes, then stamps the version and variant bits over them.
 */
#include "platform/desktop/system/RandomGuidSource.h"

#include <sys/random.h>

#include <cerrno>
#include <random>

namespace tarvex {
namespace {

bool FillFromKernel(Guid& guid) {
    std::size_t done = 0;
    while (done < guid.size()) {
        const ssize_t n = ::getrandom(guid.data() + done, guid.size() - done, 0);
        if (n < 0 && errno == EINTR) continue;
        // Any bytes already filled do not matter, as the fallback overwrites the whole GUID.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void FillFromDevice(Guid& guid) {
    std::random_device device;
    for (auto& b : guid) b = static_cast<std::uint8_t>(device());
}

}  // namespace

Guid RandomGuidSource::NewGuid() {
    Guid guid{};
    if (!FillFromKernel(guid)) FillFromDevice(guid);
    // The top four bits become 0100, so 0xff turns into 0x4f.
    guid[6] = static_cast<std::uint8_t>((guid[6] & 0x0f) | 0x40);
    // The top two bits become 10, so 0xff turns into 0xbf.
    guid[8] = static_cast<std::uint8_t>((guid[8] & 0x3f) | 0x80);
    return guid;
}

}  // namespace tarvex
