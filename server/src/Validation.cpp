/*
 * Judges text and bytes by their form alone; each parser returns nothing for input that does not
 * fit completely.
 */
#include "Validation.h"

#include <charconv>

namespace tarvex::server {

bool IsLowerHex(std::string_view text, std::size_t count) {
    if (text.size() != count) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

bool LooksLikeJpeg(std::string_view bytes) {
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    // Has to precede the reads below, which index from both ends; the shortest input accepted is
    // ff d8 ff d9.
    if (bytes.size() < 4) return false;
    bool soi = at(0) == 0xff && at(1) == 0xd8 && at(2) == 0xff;
    bool eoi = at(bytes.size() - 2) == 0xff && at(bytes.size() - 1) == 0xd9;
    return soi && eoi;
}

std::optional<AppVersion> ParseAppVersion(std::string_view text) {
    AppVersion version{0, 0, 0};
    std::size_t part = 0;
    std::size_t i = 0;
    while (true) {
        // Rejects an empty text, a trailing dot as in "1." and a fourth part; "1.2" returns below
        // as 1, 2, 0.
        if (part == version.size() || i >= text.size()) return std::nullopt;
        const char* begin = text.data() + i;
        const char* end = text.data() + text.size();
        auto [next, error] = std::from_chars(begin, end, version[part]);
        if (error != std::errc() || next == begin) return std::nullopt;
        i = static_cast<std::size_t>(next - text.data());
        ++part;
        if (i == text.size()) return version;
        if (text[i] != '.') return std::nullopt;
        ++i;
    }
}

std::optional<std::int64_t> ParsePositiveId(std::string_view text) {
    std::int32_t value = 0;
    if (text.empty() || text.size() > 10) return std::nullopt;
    // from_chars would accept a minus sign, so digits are checked first. Ten-digit values above
    // 2147483647 pass here and fail there as out of range.
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    auto [next, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || next != text.data() + text.size() || value < 1) return std::nullopt;
    return value;
}

}  // namespace tarvex::server
