#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

// A folder of this process's own for targets whose code reads or writes files.
inline const std::filesystem::path& FuzzFolder() {
    static const std::filesystem::path dir = [] {
        std::filesystem::path made =
            std::filesystem::temp_directory_path() / ("tarvex-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(made);
        return made;
    }();
    return dir;
}

// Readers that take a path get the input as a file, rewritten for every run.
inline const std::filesystem::path& FuzzFile(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path path = FuzzFolder() / "input";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}
