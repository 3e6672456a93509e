// Reads the photos make-photos rendered (N.jpg with its truth in N.json) by
// the service's path, and compares with the tesseract command's words
// (--psm 11, its TSV cached beside each photo as N.command.tsv, which
// compare.sh writes). Prints per scene kind: the printed words each read
// right; the codes and ratings found, and of those each with a mark whose
// centre lies inside the printed text's box; the part numbers found; the
// codes invented on scenes without text; and the time per photo (median,
// 95th percentile), by the clock and in the processor time the reading took
// (the reader's own thread's, which a busy machine does not inflate); beside it the command's, as
// compare.sh timed it (N.command.time) on the same core, with and without the
// start-up it pays for every photo (command-startup.time, a blank page).
// Only totals are printed unless --each is given: a held-out set is never
// looked at photo by photo.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "photo/PhotoFindings.h"
#include "photo/PhotoReader.h"

namespace fs = std::filesystem;
using namespace tarvex::server;
using Clock = std::chrono::steady_clock;

namespace {

// Binary mode keeps the photo bytes unchanged. A file that can't be opened gives an empty string,
// so a photo without its .txt file scores against no printed words.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// How many of the printed words were read, each read word counted once;
// punctuation read after a word is no fault.
int WordsRight(const std::vector<std::string>& printed, const std::vector<PhotoWord>& read) {
    std::multiset<std::string> have;
    for (const PhotoWord& word : read) have.insert(word.text);
    int right = 0;
    for (const std::string& word : printed) {
        for (const std::string& form : {word, word + ".", word + ":", word + ","}) {
            auto it = have.find(form);
            if (it == have.end()) continue;
            have.erase(it);
            ++right;
            break;
        }
    }
    return right;
}

// The command's words, from its TSV output.
std::vector<PhotoWord> FromTsv(const std::string& tsv) {
    std::vector<PhotoWord> words;
    std::istringstream rows(tsv);
    for (std::string row; std::getline(rows, row);) {
        std::vector<std::string> cells;
        std::istringstream in(row);
        for (std::string cell; std::getline(in, cell, '\t');) cells.push_back(cell);
        if (cells.size() < 12 || cells[0] != "5" || cells[11].find_first_not_of(' ') == std::string::npos) continue;
        words.push_back({cells[11], 0, 0, 0, 0, 0});
    }
    return words;
}

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The photo is read on the reader's thread while this one waits, so the
// reading's share is the whole process's: nothing else runs meanwhile.
double ProcessSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double Percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

struct Tally {
    int photos = 0;
    int printed = 0, ours = 0, command = 0;  // words
    int printedFindings = 0, found = 0, marked = 0;
    int printedParts = 0, parts = 0;
    int invented = 0;  // photos without text given a code
    std::vector<double> seconds;
    std::vector<double> processor;  // the reading's processor seconds: what an idle core would take
    std::vector<double> commandSeconds, commandProcessor;

    void Add(const Tally& o) {
        photos += o.photos;
        printed += o.printed;
        ours += o.ours;
        command += o.command;
        printedFindings += o.printedFindings;
        found += o.found;
        marked += o.marked;
        printedParts += o.printedParts;
        parts += o.parts;
        invented += o.invented;
        seconds.insert(seconds.end(), o.seconds.begin(), o.seconds.end());
        processor.insert(processor.end(), o.processor.begin(), o.processor.end());
        commandSeconds.insert(commandSeconds.end(), o.commandSeconds.begin(), o.commandSeconds.end());
        commandProcessor.insert(commandProcessor.end(), o.commandProcessor.begin(), o.commandProcessor.end());
    }
};

// A run of the command as compare.sh's `time` wrote it: the clock's seconds,
// then the user and system processor seconds.
struct CommandTime {
    double seconds = 0;
    double processor = 0;
};

std::optional<CommandTime> ReadTime(const fs::path& path) {
    std::ifstream in(path);
    double real = 0, user = 0, system = 0;
    if (!(in >> real >> user >> system)) return std::nullopt;
    return CommandTime{real, user + system};
}

// The command's figures less its start-up, by the clock and in processor time.
std::vector<double> Less(std::vector<double> values, double startUp) {
    for (double& v : values) v -= startUp;
    return values;
}

void Print(const std::string& name, const Tally& t, CommandTime startUp) {
    std::printf("%-16s %4d %6d %6d %6d %5.2f  %4d %4d %4d  %4d %4d  %3d  %6.3f %6.3f  %6.3f %6.3f", name.c_str(),
                t.photos, t.printed, t.ours, t.command, t.command ? static_cast<double>(t.ours) / t.command : 0.0,
                t.printedFindings, t.found, t.marked, t.printedParts, t.parts, t.invented, Percentile(t.seconds, 0.5),
                Percentile(t.seconds, 0.95), Percentile(t.processor, 0.5), Percentile(t.processor, 0.95));
    if (!t.commandSeconds.empty())
        std::printf("  %6.3f %6.3f  %6.3f %6.3f", Percentile(t.commandSeconds, 0.5),
                    Percentile(Less(t.commandSeconds, startUp.seconds), 0.5), Percentile(t.commandProcessor, 0.5),
                    Percentile(Less(t.commandProcessor, startUp.processor), 0.5));
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: ocr_compare PHOTO_DIR [--each]\n";
        return 2;
    }
    const fs::path folder = argv[1];
    const bool each = argc > 2 && std::string(argv[2]) == "--each";
    std::vector<fs::path> photos;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".jpg") photos.push_back(entry.path());
    std::sort(photos.begin(), photos.end());
    if (photos.empty()) {
        std::cerr << "no photos in " << folder << "\n";
        return 2;
    }

    const std::optional<CommandTime> commandStartUp = ReadTime(folder / "command-startup.time");
    const CommandTime startUp = commandStartUp.value_or(CommandTime{});
    PhotoReader reader(PhotoReader::Settings{std::chrono::milliseconds(2000), 1});
    reader.Read(ReadFile(photos.front()));  // creates the one recognizer

    std::map<std::string, Tally> kinds;
    for (const fs::path& photo : photos) {
        const auto truth = nlohmann::json::parse(ReadFile(fs::path(photo).replace_extension(".json")));
        const std::string kind = truth["kind"];
        const double width = truth["width"], height = truth["height"];
        const std::string bytes = ReadFile(photo);
        auto start = Clock::now();
        const double cpuStart = ProcessSeconds();
        PhotoText text = reader.Read(bytes);
        PhotoFindings found = FindInPhoto(text);
        Tally t;
        t.photos = 1;
        t.seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        t.processor.push_back(ProcessSeconds() - cpuStart);
        const auto printed = truth["words"].get<std::vector<std::string>>();
        t.printed = static_cast<int>(printed.size());
        t.ours = WordsRight(printed, text.words);
        t.command = WordsRight(printed, FromTsv(ReadFile(fs::path(photo).replace_extension(".command.tsv"))));
        if (auto took = ReadTime(fs::path(photo).replace_extension(".command.time")); took && commandStartUp) {
            t.commandSeconds.push_back(took->seconds);
            t.commandProcessor.push_back(took->processor);
        }
        std::vector<PhotoFinding> given = found.codes;
        given.insert(given.end(), found.ratings.begin(), found.ratings.end());
        std::string missed;
        for (const auto& f : truth["findings"]) {
            const std::string wanted = f["text"];
            if (f["kind"] == "part") {
                ++t.printedParts;
                bool have = std::any_of(found.parts.begin(), found.parts.end(),
                                        [&](const PhotoFinding& p) { return p.text == wanted; });
                t.parts += have;
                if (!have) missed += " part:" + wanted;
                continue;
            }
            ++t.printedFindings;
            const auto box = f["box"].get<std::vector<double>>();
            bool any = false, inside = false;
            for (const PhotoFinding& g : given) {
                if (Upper(g.text) != Upper(wanted)) continue;
                any = true;
                double x = g.mark.x / 1000 * width, y = g.mark.y / 1000 * height;
                inside = inside || (x >= box[0] && x <= box[2] && y >= box[1] && y <= box[3]);
            }
            t.found += any;
            t.marked += inside;
            if (!inside) missed += " " + wanted + (any ? "(mark)" : "");
        }
        if (truth["words"].empty() && !found.codes.empty()) t.invented = 1;
        if (each) {
            std::string read, gave;
            for (const PhotoWord& w : text.words) read += " " + w.text;
            for (const PhotoFinding& g : given) gave += " [" + g.text + "]";
            for (const PhotoFinding& g : found.parts) gave += " {" + g.text + "}";
            std::printf("%s %s words %d/%d (command %d) %.2fs\n  read:%s\n  found:%s\n  missed:%s\n",
                        photo.stem().c_str(), kind.c_str(), t.ours, t.printed, t.command, t.seconds[0], read.c_str(),
                        gave.c_str(), missed.c_str());
        }
        kinds[kind].Add(t);
    }
    std::printf("%-16s %4s %6s %6s %6s %5s  %4s %4s %4s  %4s %4s  %3s  %6s %6s  %6s %6s  %6s %6s  %6s %6s\n", "kind",
                "n", "words", "ours", "cmd", "ratio", "find", "got", "mark", "part", "got", "inv", "med s", "p95 s",
                "cpu s", "p95", "cmd s", "-start", "cmdcpu", "-start");
    Tally total;
    for (const auto& [kind, t] : kinds) {
        Print(kind, t, startUp);
        total.Add(t);
    }
    Print("total", total, startUp);
    if (commandStartUp)
        std::printf("the command's start-up, paid for every photo (ours once): %.3f s, %.3f s of processor\n",
                    startUp.seconds, startUp.processor);
    else
        std::printf("the command was not timed (compare.sh times it)\n");
    return 0;
}
