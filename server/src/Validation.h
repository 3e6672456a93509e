#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvex::server {

// Exactly count lowercase hexadecimal digits.
bool IsLowerHex(std::string_view text, std::size_t count);

// A session identifier: 32 lowercase hexadecimal digits.
inline bool IsSessionId(std::string_view text) { return IsLowerHex(text, 32); }

// An app key as issued: 64 lowercase hexadecimal digits.
inline bool IsAppKeyText(std::string_view text) { return IsLowerHex(text, 64); }

// A JPEG stream: starts with the SOI marker and a marker after it, and ends
// with the EOI marker.
bool LooksLikeJpeg(std::string_view bytes);

// Major, minor and patch of an "X.Y.Z" version; missing parts count as 0.
using AppVersion = std::array<std::uint32_t, 3>;
std::optional<AppVersion> ParseAppVersion(std::string_view text);

// A positive 32-bit identifier written in decimal, or nothing.
std::optional<std::int64_t> ParsePositiveId(std::string_view text);

}  // namespace tarvex::server
