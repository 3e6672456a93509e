/*
 * Settles the device id once, in the constructor, and serves it from memory afterwards. A usable
 * TARVEX_DEVICE_ID is taken trimmed but unhashed; otherwise the first id file with text on its
 * first line is hashed. When neither gives anything, the id is "unknown" and an error is logged.
 */
#include "platform/desktop/system/DesktopDeviceInfo.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "platform/DiagnosticLog.h"

#ifndef TARVEX_APP_VERSION
#error "TARVEX_APP_VERSION must be set by the build"
#endif

namespace tarvex {
namespace {

constexpr std::string_view HashPrefix = "tarvex-device-id:";

std::string Trimmed(std::string text) {
    const auto notSpace = [](unsigned char c) { return c != ' ' && c != '\t' && c != '\r' && c != '\n'; };
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
    // base() of the reverse iterator points just past the last character kept, so just the tail is
    // erased.
    text.erase(std::find_if(text.rbegin(), text.rend(), notSpace).base(), text.end());
    return text;
}

// The id travels in a request header, so only printable characters may pass.
bool IsPrintable(std::string_view text) {
    // Bytes from 0x80 up fail too, so an accented letter in UTF-8 makes the text unprintable here.
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7f; });
}

}  // namespace

DesktopDeviceInfo::DesktopDeviceInfo(DiagnosticLog& log, std::vector<std::filesystem::path> idFiles) {
    id = FromEnvironment(log);
    if (!id.empty()) return;
    const std::string raw = FromFiles(idFiles);
    if (raw.empty()) {
        log.Error("No machine id found; set TARVEX_DEVICE_ID to identify this device");
        id = "unknown";
        return;
    }
    id = HashId(raw);
}

std::string DesktopDeviceInfo::AppVersion() const { return TARVEX_APP_VERSION; }

std::string DesktopDeviceInfo::HashId(std::string_view rawId) {
    std::string input(HashPrefix);
    input += rawId;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A failed digest yields the same "unknown" as a missing machine id.
    if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr) != 1) return "unknown";
    static constexpr char Digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, so byte 0xa7 becomes "a7" and the 32-byte digest 64 characters.
        hex.push_back(Digits[digest[i] >> 4]);
        hex.push_back(Digits[digest[i] & 0x0f]);
    }
    return hex;
}

std::string DesktopDeviceInfo::FromEnvironment(DiagnosticLog& log) {
    const char* value = std::getenv("TARVEX_DEVICE_ID");
    if (!value) return {};
    std::string id = Trimmed(value);
    if (!IsPrintable(id)) {
        log.Warning("TARVEX_DEVICE_ID holds control characters; ignored");
        return {};
    }
    // A blank variable is trimmed to an empty string, which sends the constructor on to the id
    // files without a warning.
    return id;
}

std::string DesktopDeviceInfo::FromFiles(const std::vector<std::filesystem::path>& files) {
    for (const auto& path : files) {
        std::ifstream in(path);
        std::string line;
        // Only the first line counts; a file that is missing or starts with a blank line gives way
        // to the next.
        if (in && std::getline(in, line) && !Trimmed(line).empty()) return Trimmed(line);
    }
    return {};
}

}  // namespace tarvex
