#pragma once

#include <string>

namespace tarvex::server {

// A fresh directory under the system's temporary folder, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path; }
    std::string File(const std::string& name) const { return path + "/" + name; }

private:
    std::string path;
};

// The whole content of a file; empty when it does not exist.
std::string ReadWholeFile(const std::string& path);

// Every file under the folder, one after another: to look for what must not
// be anywhere on disk.
std::string ReadEveryFile(const std::string& folder);

}  // namespace tarvex::server
