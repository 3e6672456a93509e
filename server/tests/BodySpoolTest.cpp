// What an upload kept on disk while it arrives leaves on that disk.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>

#include "BodySpool.h"
#include "TempDir.h"

namespace tarvex::server {
namespace {

// The bytes of every open file of this process in folder.
std::string OpenFilesIn(const std::string& folder) {
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        auto target = std::filesystem::read_symlink(entry.path(), ec);
        if (ec || target.string().rfind(folder, 0) != 0) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        all.append(std::istreambuf_iterator<char>(in), {});
    }
    return all;
}

std::string Replayed(const BodySpool& spool) {
    std::string replayed;
    std::size_t at = 0;
    auto room = [&](std::size_t most) {
        replayed.resize(at + most);
        return std::span<char>(replayed.data() + at, most);
    };
    auto placed = [&](std::size_t bytes) {
        at += bytes;
        return true;
    };
    EXPECT_TRUE(spool.Replay(room, placed));
    replayed.resize(at);
    return replayed;
}

// A kept file is written over by the next body: that body alone comes back,
// however much more the file held before; a file grown past the size kept
// is let go, and so is every file once the service is idle.
TEST(BodySpoolTest, AKeptFileServesTheNextBodyAlone) {
    SpoolFiles files(1, 100 * 1024);
    const std::string longer(80 * 1024, 'a');
    const std::string shorter = "second body";
    {
        BodySpool first(1 << 20, &files);
        ASSERT_TRUE(first.Opened());
        ASSERT_TRUE(first.Append(longer));
    }
    ASSERT_EQ(files.Kept(), 1u);
    {
        BodySpool second(1 << 20, &files);
        EXPECT_EQ(files.Kept(), 0u) << "the kept file was not taken";
        ASSERT_TRUE(second.Append(shorter));
        EXPECT_EQ(Replayed(second), shorter);
        ASSERT_TRUE(second.Append(longer + longer));  // past the size kept
    }
    EXPECT_EQ(files.Kept(), 0u);
    { BodySpool third(1 << 20, &files); }
    EXPECT_EQ(files.Kept(), 1u);
    files.Clear();
    EXPECT_EQ(files.Kept(), 0u);
}

TEST(BodySpoolTest, TheFileHoldsNoneOfTheBodyAndReplaysItWhole) {
    TempDir dir;
    const char* before = std::getenv("TMPDIR");
    std::string saved = before ? before : "";
    setenv("TMPDIR", dir.Path().c_str(), 1);
    BodySpool spool(1 << 20);
    if (before)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    ASSERT_TRUE(spool.Opened());
    std::string body;
    for (int i = 0; i < 2000; ++i) body += "PLAINMARKER-" + std::to_string(i) + ";";
    // In pieces of every size, as a connection hands them over.
    for (std::size_t at = 0, piece = 1; at < body.size(); at += piece, piece = piece * 3 % 7919 + 1) {
        ASSERT_TRUE(spool.Append(std::string_view(body).substr(at, piece)));
    }
    std::string onDisk = OpenFilesIn(dir.Path());
    EXPECT_EQ(onDisk.size(), body.size());
    EXPECT_EQ(onDisk.find("PLAINMARKER"), std::string::npos);
    EXPECT_EQ(Replayed(spool), body);
}

}  // namespace
}  // namespace tarvex::server
