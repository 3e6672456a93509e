// The cost of keeping a session's new photo as a file: each ask writes one
// image (sealed, synced) and drops the one it replaces, as under ask-new.
// Run on the disk the store lives on:
//   TARVEX_BENCH_DIR=/var/lib/tarvex build/release/bench/store/image_files_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "db/ImageFiles.h"

namespace {

std::filesystem::path Folder() {
    const char* dir = std::getenv("TARVEX_BENCH_DIR");
    return std::filesystem::path(dir ? dir : std::filesystem::temp_directory_path().string()) /
           "tarvex-image-files-bench";
}

std::unique_ptr<tarvex::server::ImageFiles> files;

void ReplaceSessionPhoto(benchmark::State& state) {
    if (state.thread_index() == 0) {
        std::filesystem::remove_all(Folder());
        files = std::make_unique<tarvex::server::ImageFiles>(Folder());
    }
    std::string photo(static_cast<std::size_t>(state.range(0)), '\0');
    std::mt19937 random(static_cast<unsigned>(state.thread_index()));
    for (char& byte : photo) byte = static_cast<char>(random());
    std::string last;
    for (auto _ : state) {
        auto written = files->Write(photo);
        if (!last.empty()) files->Remove({last});
        last = written.name;
    }
    files->Remove({last});
    state.SetBytesProcessed(state.iterations() * state.range(0));
    if (state.thread_index() == 0) {
        files.reset();
        std::filesystem::remove_all(Folder());
    }
}

BENCHMARK(ReplaceSessionPhoto)->Arg(1057542)->Threads(1)->Threads(8)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace
