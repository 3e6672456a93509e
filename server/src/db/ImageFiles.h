#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::server {

// Images kept as files in a folder of their own beside an SQLite database,
// one file per image under a random name. Each file is sealed (AES-256-GCM)
// with a key of its own that leads the file and never enters the database:
// when the image goes, the key is overwritten where it lies and synced
// before the file is kept as a spare or removed, so on a file system that
// writes in place no copy of the key is left, neither in freed blocks nor
// in the database's log, to open what the old blocks still hold. Files of
// older stores are sealed with a key their row holds.
//
// A file is written and synced before the transaction that refers to it,
// outside the one writer's turn, and removed after the transaction that
// dropped the last reference commits. A crash between the two leaves a file
// no row names; SweepOrphans removes those.
//
// A removed file is kept a while as a spare, under a name no image has, and
// the next image is written over it under the file's first name: its blocks
// need no allocating and that name is durable already, so no file is
// created or deleted, nor the folder synced, per image. What a spare still
// holds was sealed with a key that went with its row; a reader that still
// has that row finds the file does not open with its key, as it would find
// it gone.
class ImageFiles {
public:
    explicit ImageFiles(std::filesystem::path folder);
    ~ImageFiles();
    ImageFiles(const ImageFiles&) = delete;
    ImageFiles& operator=(const ImageFiles&) = delete;

    // What a row holds for a file whose key leads it: this, then the
    // identity that file carries (no secret).
    static constexpr std::string_view KeyInFile = "in-file";
    struct Written {
        std::string name;
        std::string key;
    };
    // Seals the bytes into a file no row names (a new one or a spare) and
    // makes it durable, the file and its name in the folder. Throws
    // DatabaseError when the disk refuses.
    Written Write(std::string_view bytes);
    // The bytes back; throws DatabaseError when the file is missing or was
    // not sealed with that key.
    std::string Read(const std::string& name, const std::string& key) const;
    // Removes the files (some kept as spares); one already gone is no fault.
    void Remove(const std::vector<std::string>& names) noexcept;

    // Removes the files of the folder that known() does not claim, when no
    // other process is writing images into it: a file that another live
    // process is about to refer to must stay. Files this process wrote are
    // never touched; a spare known() claims gets its name back. Returns the
    // number removed.
    int SweepOrphans(const std::function<bool(const std::string& name)>& known);

    // Throws DatabaseError when no new file can be written into the folder
    // (it went, or became read-only or another's, or the disk is full).
    // Leaves nothing behind.
    void CheckWritable();

    const std::filesystem::path& Folder() const { return folder; }

private:
    // Makes the folder and holds the shared lock of the processes that
    // write into it.
    void Join();
    // A spare's name, taken from the list; empty when there is none.
    std::string TakeSpare();
    bool Holds(const std::string& spare);
    std::filesystem::path folder;
    std::filesystem::file_time_type opened;
    std::mutex mutex;
    int lockFd = -1;
    std::mutex spareMutex;
    struct Spare {
        std::string name;
        std::int64_t bytes;
    };
    std::vector<Spare> spares;
    std::int64_t spareBytes = 0;
};

}  // namespace tarvex::server
