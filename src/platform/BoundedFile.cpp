/*
 * Reads a file whole under a size limit and words such limits for messages.
 */
#include "platform/BoundedFile.h"

#include <fstream>

namespace tarvex {

BoundedText ReadBoundedFile(const std::filesystem::path& file, std::size_t limit) {
    BoundedText read;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        read.problem = BoundedText::Problem::Unreadable;
        return read;
    }
    // The extra byte reveals an oversized file: with a limit of 4096, receiving 4097 bytes means
    // too large.
    read.text.resize(limit + 1);
    in.read(read.text.data(), static_cast<std::streamsize>(read.text.size()));
    // A shorter file sets the fail and end-of-file bits, which is normal here, so only bad counts.
    if (in.bad()) {
        read.text.clear();
        read.problem = BoundedText::Problem::Unreadable;
        return read;
    }
    read.text.resize(static_cast<std::size_t>(in.gcount()));
    if (read.text.size() > limit) {
        read.text.clear();
        read.problem = BoundedText::Problem::TooLarge;
    }
    return read;
}

std::string SizeText(std::size_t bytes) {
    constexpr std::size_t Kb = 1024;
    // Only exact multiples take the larger unit: 1536 stays "1536 bytes".
    if (bytes >= Kb * Kb && bytes % (Kb * Kb) == 0) return std::to_string(bytes / (Kb * Kb)) + " MB";
    if (bytes >= Kb && bytes % Kb == 0) return std::to_string(bytes / Kb) + " KB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace tarvex
