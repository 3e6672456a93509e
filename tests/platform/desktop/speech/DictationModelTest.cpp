/*
 * Checks the model-building tool by running it as a child process and reading back what it writes:
 * a trigram language model and a pronunciation dictionary. Small parsers turn the corpus,
 * dictionaries and model into sets and maps that can be compared. One test holds the model that
 * default speech options lead to against the corpus, the next rebuilds it and compares bytes, and
 * the others feed the tool small inputs that it must accept or refuse. The tests are skipped when
 * the en-us dictionary is absent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/desktop/speech/PocketsphinxDecoder.h"
#include "platform/desktop/speech/SpeechOptions.h"
#include "platform/desktop/system/TempDir.h"

namespace tarvex {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends as they are, which the byte comparison of built models needs. A file
// that cannot be opened reads as empty.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Pronunciations by word, alternatives ("word(2)") under the word itself.
std::map<std::string, std::vector<std::vector<std::string>>> ReadDictionary(const fs::path& path) {
    std::map<std::string, std::vector<std::vector<std::string>>> words;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string word;
        if (!(fields >> word)) continue;
        // Cuts "word(2)" to "word"; without a parenthesis find gives npos and substr keeps the
        // whole word.
        word = word.substr(0, word.find('('));
        std::vector<std::string> phones;
        for (std::string p; fields >> p;) phones.push_back(p);
        words[word].push_back(phones);
    }
    return words;
}

// The words of the corpus as the model should know them: comments and blank lines skipped.
std::set<std::string> CorpusWords() {
    std::set<std::string> words;
    std::ifstream in(TARVEX_DICTATION_CORPUS);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line.substr(0, line.find('#')));
        for (std::string w; fields >> w;) words.insert(w);
    }
    return words;
}

struct Arpa {
    std::map<int, std::size_t> declared;  // n-gram counts from the \data\ section
    std::map<int, std::vector<std::string>> entries;
    bool ended = false;
};

Arpa ReadArpa(const fs::path& path) {
    Arpa arpa;
    std::ifstream in(path);
    int section = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        // Has to come before the entry branch, where this line would be stored as one more n-gram
        // of the last section.
        if (line == "\\end\\") {
            arpa.ended = true;
        } else if (line.starts_with("ngram ")) {
            const auto eq = line.find('=');
            // For "ngram 2=310", eq is 7, the text from 6 up to it is the order 2, and the rest is
            // the count 310.
            arpa.declared[std::stoi(line.substr(6, eq - 6))] = std::stoul(line.substr(eq + 1));
        } else if (line.size() > 8 && line[0] == '\\' && line.ends_with("-grams:")) {
            section = line[1] - '0';
        } else if (section > 0) {
            std::istringstream fields(line);
            std::string logProb, word, ngram;
            // The log probability comes first, then as many words as the section's order. A
            // backoff weight after them stays unread: "-0.5 the motor -0.2" in section 2 gives
            // "the motor".
            fields >> logProb;
            for (int i = 0; i < section && fields >> word; ++i) ngram += (i ? " " : "") + word;
            arpa.entries[section].push_back(ngram);
        }
    }
    return arpa;
}

struct BuildRun {
    int status = -1;
    std::string errors;
};

// Runs the tool through the shell with its complaints sent to a log, and returns both outcome and
// log. The folder must exist first, as the shell opens the log before the tool starts. status is
// what system returns: 0 means success, other values are not plain exit codes.
BuildRun BuildModel(const std::string& corpus, const std::string& pronunciations, const fs::path& out) {
    const fs::path log = out / "errors.txt";
    fs::create_directories(out);
    const std::string command = std::string("'") + TARVEX_BUILD_MODEL + "' '" + corpus + "' '" + pronunciations +
                                "' '" + TARVEX_EN_US_DICTIONARY + "' '" + (out / "model").string() + "' 2>'" +
                                log.string() + "'";
    BuildRun run;
    run.status = std::system(command.c_str());
    run.errors = ReadAll(log);
    return run;
}

class DictationModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(TARVEX_EN_US_DICTIONARY)) GTEST_SKIP() << "the en-us model is needed (scripts/setup)";
    }
    std::string Write(const std::string& name, const std::string& content) {
        const fs::path path = dir / name;
        // The temporary stream closes at the end of this statement, so the file is complete before
        // a build reads it.
        std::ofstream(path) << content;
        return path.string();
    }

    // Declared before dir, which refers to its path.
    TempDir temp;
    const fs::path& dir = temp.path;
};

// The model the build made is the one free dictation loads by default.
TEST_F(DictationModelTest, BuiltModelKnowsEveryCorpusWordAndCanSayEachOne) {
    const DictationModel model = DictationModelFor(SpeechOptions{});
    const Arpa arpa = ReadArpa(model.languageModel);
    ASSERT_TRUE(arpa.ended);
    ASSERT_EQ(arpa.declared.size(), 3u) << "a trigram model";
    for (const auto& [order, count] : arpa.declared) EXPECT_EQ(arpa.entries.at(order).size(), count) << order;

    std::set<std::string> vocabulary(arpa.entries.at(1).begin(), arpa.entries.at(1).end());
    // The model lists sentence start and end as unigrams, but the corpus has no such words.
    vocabulary.erase("<s>");
    vocabulary.erase("</s>");
    EXPECT_EQ(vocabulary, CorpusWords());

    // The en-us dictionary uses exactly the acoustic model's phones.
    std::set<std::string> phoneSet;
    for (const auto& [word, prons] : ReadDictionary(TARVEX_EN_US_DICTIONARY))
        for (const auto& phones : prons) phoneSet.insert(phones.begin(), phones.end());
    const auto dictionary = ReadDictionary(model.dictionary);
    for (const std::string& word : vocabulary) {
        const auto found = dictionary.find(word);
        ASSERT_NE(found, dictionary.end()) << "no pronunciation for " << word;
        for (const auto& phones : found->second) {
            EXPECT_FALSE(phones.empty()) << word;
            for (const auto& p : phones) EXPECT_TRUE(phoneSet.count(p)) << word << " has the unknown phone " << p;
        }
    }
    EXPECT_NO_THROW(PocketsphinxDecoder{SpeechOptions{}});
}

// What a clean build does: the same inputs give the same model, byte for byte.
TEST_F(DictationModelTest, CorpusBuildsTheSameModelInAnEmptyFolder) {
    const BuildRun run = BuildModel(TARVEX_DICTATION_CORPUS, TARVEX_DICTATION_PRONUNCIATIONS, dir / "clean");
    ASSERT_EQ(run.status, 0) << run.errors;
    const DictationModel built = DictationModelFor(SpeechOptions{});
    EXPECT_EQ(ReadAll(dir / "clean/model/technician.lm"), ReadAll(built.languageModel));
    EXPECT_EQ(ReadAll(dir / "clean/model/technician.dict"), ReadAll(built.dictionary));
}

TEST_F(DictationModelTest, OwnPronunciationsFillWhatTheDictionaryLacks) {
    // The comment, the blank line and the second "send" add nothing to the vocabulary: four words
    // remain, and the longer sentence yields the trigram counted at the end.
    const std::string corpus = Write("corpus.txt", "# a comment\nthe frobnicator hums send\n\nsend\n");
    const std::string extra = Write("extra.dict", "# ours\nfrobnicator F R AA B N IH K EY T ER\n");
    const BuildRun run = BuildModel(corpus, extra, dir / "out");
    ASSERT_EQ(run.status, 0) << run.errors;
    const auto dictionary = ReadDictionary(dir / "out/model/technician.dict");
    EXPECT_EQ(dictionary.at("frobnicator"),
              (std::vector<std::vector<std::string>>{{"F", "R", "AA", "B", "N", "IH", "K", "EY", "T", "ER"}}));
    EXPECT_EQ(dictionary.size(), 4u) << "the, frobnicator, hums, send: nothing else";
    const Arpa arpa = ReadArpa(dir / "out/model/technician.lm");
    EXPECT_EQ(arpa.declared.at(1), arpa.entries.at(1).size());
    EXPECT_EQ(std::count(arpa.entries.at(3).begin(), arpa.entries.at(3).end(), "frobnicator hums send"), 1);
}

TEST_F(DictationModelTest, CorpusThatCannotBeSpokenFailsTheBuild) {
    // An empty extra dictionary leaves only the en-us one, so the invented words have no
    // pronunciation.
    const std::string noExtra = Write("none.dict", "");
    const struct {
        const char* corpus;
        const char* complaint;
    } cases[] = {
        {"the frobnicator hums send\nthe zqxv is loose\n", "no pronunciation for: frobnicator zqxv"},
        {"i measure 24 volts send\n", "only words"},
        {"the motor is hot, send\n", "only words"},
        {"# nothing but a comment\n\n", "no sentences"},
    };
    // The cases share one output folder, so a model file left by a refused build would also show
    // up in those after it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.corpus);
        const fs::path out = dir / "refused";
        const BuildRun run = BuildModel(Write("corpus.txt", c.corpus), noExtra, out);
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.errors.find(c.complaint), std::string::npos) << run.errors;
        EXPECT_FALSE(fs::exists(out / "model/technician.lm"));
        EXPECT_FALSE(fs::exists(out / "model/technician.dict"));
    }
}

}  // namespace
}  // namespace tarvex
