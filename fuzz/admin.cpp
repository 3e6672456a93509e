// The service's admin commands as an operator types them. The input is one or
// more commands separated by 0x01 bytes, each a list of arguments separated
// by NUL bytes; they run in order on a database of their own. Any --db the
// input names is left out, so the run never writes outside its folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "Admin.h"
#include "TempFile.h"
#include "UtcClock.h"

namespace {

class FixedClock final : public tarvex::server::UtcClock {
public:
    std::int64_t NowSeconds() const override { return 1795000000; }
};

std::vector<std::string> Split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    while (true) {
        const std::size_t end = text.find(separator);
        parts.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) return parts;
        text.remove_prefix(end + 1);
    }
}

std::vector<std::string> WithoutDb(const std::vector<std::string>& args) {
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--db") {
            ++i;
            continue;
        }
        kept.push_back(args[i]);
    }
    return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path db = FuzzFolder() / "admin.db";
    for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(db.string() + end);
    const auto env = [](const char* name) -> std::optional<std::string> {
        if (std::string_view(name) == "TARVEX_SERVER_DB") return db.string();
        return std::nullopt;
    };
    const FixedClock clock;
    for (const std::string& command : Split(std::string_view(reinterpret_cast<const char*>(data), size), '\x01')) {
        std::ostringstream out, err;
        (void)tarvex::server::RunAdmin(WithoutDb(Split(command, '\0')), env, clock, out, err);
    }
    return 0;
}
