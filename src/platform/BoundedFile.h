#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace tarvex {

// A file's whole text, read only while it stays within a limit: a file that
// is larger (or never ends, as /dev/zero) is refused after limit + 1 bytes,
// so nothing it holds can make the reader hold more.
struct BoundedText {
    enum class Problem { Unreadable, TooLarge };
    std::string text;
    std::optional<Problem> problem;
};

BoundedText ReadBoundedFile(const std::filesystem::path& file, std::size_t limit);

// "4 KB", "1 MB": the limit as the messages that name it write it.
std::string SizeText(std::size_t bytes);

}  // namespace tarvex
