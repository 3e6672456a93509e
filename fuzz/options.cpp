// The desktop app's command line and environment. The input is environment
// lines ("NAME=value\n"), then a 0xFF byte, then the arguments separated by
// NUL bytes.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Options.h"

namespace {

// An empty text gives no parts and a separator at the very end adds none, while one in the middle
// does: with '\0', "a\0\0b\0" gives "a", "" and "b".
std::vector<std::string> Split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    while (!text.empty()) {
        const std::size_t end = text.find(separator);
        parts.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // Without a 0xFF byte the whole input is environment.
    const std::size_t cut = input.find('\xff');
    std::map<std::string, std::string> env;
    for (const std::string& line : Split(input.substr(0, cut), '\n')) {
        const std::size_t eq = line.find('=');
        // Only the first '=' splits, so "A=b=c" sets A to "b=c"; of two lines with one name the
        // last wins.
        if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
    }
    // The test for npos is needed: npos + 1 wraps to 0, which would read the environment again as
    // arguments.
    const std::vector<std::string> args =
        cut == std::string_view::npos ? std::vector<std::string>{} : Split(input.substr(cut + 1), '\0');
    (void)tarvex::ParseOptions(args, [&env](const std::string& name) -> std::optional<std::string> {
        const auto found = env.find(name);
        if (found == env.end()) return std::nullopt;
        return found->second;
    });
    return 0;
}
