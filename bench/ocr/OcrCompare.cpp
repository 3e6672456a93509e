// Reads each photo of a folder by the service's path and by the tesseract
// command, in one run, and prints for each: the words read right, the time
// per photo and the codes and nameplate ratings found. compare.sh makes the
// photos and pins the run to one core. With --words it also prints the
// words each read and writes the prepared photos beside the photos
// (NAME.prepared.pgm).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "photo/PhotoFindings.h"
#include "photo/PhotoReader.h"

namespace fs = std::filesystem;
using namespace tarvex::server;
using Clock = std::chrono::steady_clock;

namespace {

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

std::string Trimmed(std::string word) {
    auto stray = [](char c) { return c == '.' || c == ',' || c == ':' || c == ';'; };
    while (!word.empty() && stray(word.back()) && word != "No.") word.pop_back();
    return word;
}

// How many of the printed words were read, each printed word counted once.
int WordsRight(const std::vector<std::string>& printed, const std::vector<PhotoWord>& read) {
    std::map<std::string, int> have;
    for (const PhotoWord& word : read) ++have[Trimmed(word.text)];
    int right = 0;
    for (const std::string& word : printed) {
        auto it = have.find(word);
        if (it != have.end() && it->second > 0) {
            --it->second;
            ++right;
        }
    }
    return right;
}

// The command's words with their boxes, from its TSV output.
PhotoText FromTsv(const std::string& tsv) {
    PhotoText text;
    std::map<std::string, int> lineIds;
    for (const std::string& row : Lines(tsv)) {
        std::vector<std::string> cells;
        std::istringstream in(row);
        for (std::string cell; std::getline(in, cell, '\t');) cells.push_back(cell);
        if (cells.size() < 12 || cells[0] == "level") continue;
        if (cells[0] == "1") {
            text.width = std::stoi(cells[8]);
            text.height = std::stoi(cells[9]);
        }
        if (cells[0] != "5" || cells[11].find_first_not_of(' ') == std::string::npos) continue;
        std::string key = cells[2] + "/" + cells[3] + "/" + cells[4];
        int line = lineIds.emplace(key, static_cast<int>(lineIds.size()) + 1).first->second;
        int left = std::stoi(cells[6]), top = std::stoi(cells[7]);
        text.words.push_back({cells[11], left, top, left + std::stoi(cells[8]), top + std::stoi(cells[9]), line});
    }
    return text;
}

std::string RunCommand(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
    return out;
}

std::string Found(const PhotoFindings& findings) {
    std::string text;
    for (const PhotoFinding& code : findings.codes) text += (text.empty() ? "" : " ") + code.text;
    if (!findings.make.empty()) text += (text.empty() ? "" : " ") + std::string("[") + findings.make + "]";
    if (!findings.model.text.empty()) text += (text.empty() ? "" : " ") + findings.model.text;
    for (const PhotoFinding& rating : findings.ratings) text += (text.empty() ? "" : ", ") + rating.text;
    return text.empty() ? "-" : text;
}

std::string Words(const std::vector<PhotoWord>& words) {
    std::string text;
    for (const PhotoWord& word : words) text += (text.empty() ? "" : " ") + word.text;
    return text;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The command starts afresh and loads its model for every photo, where the
// service loads it once. A blank page of one pixel costs that start-up and
// next to nothing else: the median of `runs` such runs, in seconds.
double CommandStartUp(const fs::path& folder, int runs) {
    const fs::path blank = folder / "blank.pgm";
    std::ofstream(blank, std::ios::binary) << "P5\n1 1\n255\n" << '\xff';
    std::vector<double> seconds;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        RunCommand("tesseract '" + blank.string() + "' stdout tsv 2>/dev/null");
        seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    fs::remove(blank);
    return Median(seconds);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: ocr_compare PHOTO_DIR [RUNS] [--words]\n";
        return 2;
    }
    const fs::path folder = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const bool showWords = argc > 3 && std::string(argv[3]) == "--words";
    std::vector<fs::path> photos;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".jpg") photos.push_back(entry.path());
    std::sort(photos.begin(), photos.end());

    PhotoReader reader(PhotoReader::Settings{std::chrono::milliseconds(2000), 1});
    auto loadStart = Clock::now();
    reader.Read(ReadFile(photos.front()));  // creates the one recognizer
    double firstRead = std::chrono::duration<double>(Clock::now() - loadStart).count();

    const double startUp = CommandStartUp(folder, std::max(runs, 3));
    std::printf("%-22s %-8s %6s %6s %8s %8s  %s\n", "photo", "path", "words", "of", "s/photo", "-startup",
                "codes and ratings found");
    for (const fs::path& photo : photos) {
        const std::string bytes = ReadFile(photo);
        const auto printed = Lines(ReadFile(fs::path(photo).replace_extension(".txt")));
        std::vector<double> ours, theirs;
        PhotoText ourText, theirText;
        for (int i = 0; i < runs; ++i) {
            auto start = Clock::now();
            ourText = reader.Read(bytes);
            ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            start = Clock::now();
            theirText = FromTsv(RunCommand("tesseract '" + photo.string() + "' stdout tsv 2>/dev/null"));
            theirs.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        }
        const std::string name = photo.stem().string();
        std::printf("%-22s %-8s %6d %6zu %8.3f %8.3f  %s\n", name.c_str(), "ours", WordsRight(printed, ourText.words),
                    printed.size(), Median(ours), Median(ours), Found(FindInPhoto(ourText)).c_str());
        std::printf("%-22s %-8s %6d %6zu %8.3f %8.3f  %s\n", "", "command", WordsRight(printed, theirText.words),
                    printed.size(), Median(theirs), Median(theirs) - startUp, Found(FindInPhoto(theirText)).c_str());
        if (showWords) {
            // The photo as the recognizer sees it, beside the bench's output.
            if (auto prepared = PrepareForReading(bytes)) {
                std::ofstream pgm(folder / (name + ".prepared.pgm"), std::ios::binary);
                pgm << "P5\n" << prepared->width << " " << prepared->height << "\n255\n";
                pgm.write(reinterpret_cast<const char*>(prepared->pixels.data()),
                          static_cast<std::streamsize>(prepared->pixels.size()));
            }
            std::printf("    ours:    %s\n    command: %s\n", Words(ourText.words).c_str(),
                        Words(theirText.words).c_str());
        }
    }
    std::printf("first read, with the recognizer's creation: %.3f s; the command's start-up: %.3f s a photo\n",
                firstRead, startUp);
    return 0;
}
