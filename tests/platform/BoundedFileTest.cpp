/*
 * Checks that a file is read whole up to a byte limit and otherwise reported as a problem, and how
 * sizes are put into words.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/BoundedFile.h"

namespace tarvex {
namespace {

TEST(BoundedFile, ReadsUpToTheLimitAndRefusesOneByteMore) {
    const auto file = std::filesystem::path(testing::TempDir()) / "bounded.txt";
    using Problem = BoundedText::Problem;
    struct Case {
        std::size_t size;
        std::optional<Problem> problem;
    };
    for (const Case& c : {Case{0, std::nullopt}, Case{10, std::nullopt}, Case{11, Problem::TooLarge}}) {
        SCOPED_TRACE(c.size);
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before it is read.
        std::ofstream(file, std::ios::binary) << std::string(c.size, 'k');
        const BoundedText read = ReadBoundedFile(file, 10);
        EXPECT_EQ(read.problem, c.problem);
        EXPECT_EQ(read.text, c.problem ? "" : std::string(c.size, 'k'));
    }
    // No file size can warn of this one, so the limit must hold while reading.
    EXPECT_EQ(ReadBoundedFile("/dev/zero", 10).problem, Problem::TooLarge) << "a file without an end";
    EXPECT_EQ(ReadBoundedFile(file.parent_path() / "missing" / "x", 10).problem, Problem::Unreadable);
    EXPECT_EQ(ReadBoundedFile(file.parent_path(), 10).problem, Problem::Unreadable) << "a folder";
}

TEST(BoundedFile, SizesReadAsTheMessagesWriteThem) {
    EXPECT_EQ(SizeText(4 * 1024), "4 KB");
    EXPECT_EQ(SizeText(1024 * 1024), "1 MB");
    // Not a multiple of 1024, so it stays in bytes, unrounded.
    EXPECT_EQ(SizeText(1500), "1500 bytes");
}

}  // namespace
}  // namespace tarvex
