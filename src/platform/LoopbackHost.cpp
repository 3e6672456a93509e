/*
 * Decides purely from the text, with no name lookup, whether a host is the local machine. The
 * plain word is compared first; then brackets or a colon send the host to the IPv6 reader, and
 * everything else goes to the IPv4 reader. Both readers yield a numeric address or nothing, so
 * different spellings collapse to one value before the final comparison. Text that neither can
 * read counts as not loopback.
 */
#include "platform/LoopbackHost.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace tarvex {
namespace {

// Folds only a, and only its ASCII letters, so b must already be lower case.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Above every base used here, so a single comparison with the base rejects both foreign
    // characters and digits too large for it, such as 8 in octal.
    return 99;
}

// One part of an IPv4 address: decimal, 0x hexadecimal or 0-led octal.
std::optional<std::uint64_t> Ipv4Part(std::string_view part) {
    int base = 10;
    if (part.size() > 1 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        base = 16;
        part.remove_prefix(2);
    } else if (part.size() > 1 && part[0] == '0') {
        base = 8;
        part.remove_prefix(1);
    }
    // Catches a bare 0x as well as the empty part left by a leading, doubled or trailing dot.
    if (part.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : part) {
        const int digit = DigitValue(c);
        if (digit >= base) return std::nullopt;
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        // Checking after each digit keeps value within 32 bits before the next multiplication, so
        // the 64-bit arithmetic cannot wrap however long the part is.
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    return value;
}

// One to four parts, the last filling the bytes the others leave, as
// inet_aton and curl read them.
std::optional<std::uint32_t> Ipv4(std::string_view host) {
    std::array<std::uint64_t, 4> parts{};
    std::size_t count = 0;
    for (std::size_t start = 0;; ++count) {
        const std::size_t dot = host.find('.', start);
        if (count == parts.size()) return std::nullopt;
        const auto part = Ipv4Part(host.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (!part) return std::nullopt;
        parts[count] = *part;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (parts[i] > 0xFF) return std::nullopt;
        value = value << 8 | parts[i];
    }
    // count is now the index of the last part, not the number of parts. For 127.1 it is 1, so the
    // last part gets 24 bits and the result is 127 << 24 | 1, which is 127.0.0.1.
    const int lastBits = 8 * static_cast<int>(4 - count);
    if (parts[count] >> lastBits != 0) return std::nullopt;
    return static_cast<std::uint32_t>(value << lastBits | parts[count]);
}

// Eight groups of up to four hex digits, one "::" standing for a run of
// zero groups, the last two groups optionally written as dotted IPv4.
std::optional<std::array<std::uint16_t, 8>> Ipv6(std::string_view text) {
    std::array<std::uint16_t, 8> head{}, tail{};
    std::size_t heads = 0, tails = 0;
    bool gap = false;
    if (text.starts_with("::")) {
        gap = true;
        text.remove_prefix(2);
    }
    while (!text.empty()) {
        auto& groups = gap ? tail : head;
        std::size_t& n = gap ? tails : heads;
        const std::size_t colon = text.find(':');
        const std::string_view group = text.substr(0, colon);
        if (colon == std::string_view::npos && group.find('.') != std::string_view::npos) {
            // An embedded IPv4 address takes the place of the last two groups.
            if (n + 2 > 8 || group.find_first_not_of("0123456789.") != std::string_view::npos) return std::nullopt;
            const auto v4 = Ipv4(group);
            if (!v4 || std::count(group.begin(), group.end(), '.') != 3) return std::nullopt;
            groups[n++] = static_cast<std::uint16_t>(*v4 >> 16);
            groups[n++] = static_cast<std::uint16_t>(*v4 & 0xFFFF);
            break;
        }
        if (group.empty() || group.size() > 4 || n == 8) return std::nullopt;
        std::uint16_t value = 0;
        for (char c : group) {
            if (DigitValue(c) > 15) return std::nullopt;
            value = static_cast<std::uint16_t>(value << 4 | DigitValue(c));
        }
        groups[n++] = value;
        if (colon == std::string_view::npos) break;
        text.remove_prefix(colon + 1);
        if (text.starts_with(':')) {
            if (gap) return std::nullopt;
            gap = true;
            text.remove_prefix(1);
        } else if (text.empty()) {
            return std::nullopt;  // a single trailing colon
        }
    }
    // A gap must stand for at least one group, so at most seven may be written beside it; without
    // a gap all eight are required.
    if (gap ? heads + tails > 7 : heads != 8) return std::nullopt;
    std::array<std::uint16_t, 8> address{};
    for (std::size_t i = 0; i < heads; ++i) address[i] = head[i];
    // Groups after the gap are right-aligned: for ::1 tails is 1, so the 1 lands in address[7].
    for (std::size_t i = 0; i < tails; ++i) address[8 - tails + i] = tail[i];
    return address;
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
    if (EqualsNoCase(host, "localhost")) return true;
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (bracketed) host = host.substr(1, host.size() - 2);
    if (bracketed || host.find(':') != std::string_view::npos) {
        const auto address = Ipv6(host);
        return address && *address == std::array<std::uint16_t, 8>{0, 0, 0, 0, 0, 0, 0, 1};
    }
    const auto v4 = Ipv4(host);
    return v4 && (*v4 >> 24) == 127;
}

}  // namespace tarvex
