// What an upload kept on disk while it arrives leaves on that disk.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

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
    ASSERT_TRUE(spool.Replay(room, placed));
    replayed.resize(at);
    EXPECT_EQ(replayed, body);
}

}  // namespace
}  // namespace tarvex::server
