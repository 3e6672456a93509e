#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

// Readers that take a path get the input as a file of their own, made once
// per process and rewritten for every run.
inline const std::filesystem::path& FuzzFile(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path path = [] {
        const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                          ("tarvex-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        return dir / "input";
    }();
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                  static_cast<std::streamsize>(size));
    return path;
}
