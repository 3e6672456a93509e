#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "engines/Guide.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tarvex::server {

// The words of a question (WordsOf) that say what it is about, each once:
// no bare numbers (readings) and none of the words every question has.
std::vector<std::string> SearchWords(const std::vector<std::string>& words);

// The guide's topics in an in-memory full-text table (SQLite FTS5 with the
// porter stemmer, so "slipping" finds "slips"), ranked by bm25. Safe to use
// from many request threads: one search runs at a time, in microseconds.
class TopicIndex {
public:
    // Throws DatabaseError when SQLite cannot build the table. realWords: words
    // one slip from a word of the guide that are not misspellings of it.
    TopicIndex(const std::vector<GuideTopic>& topics, const std::vector<std::string>& realWords);
    ~TopicIndex();
    TopicIndex(const TopicIndex&) = delete;
    TopicIndex& operator=(const TopicIndex&) = delete;

    // The position in topics of the best match for the question's words
    // (WordsOf), or nothing when no topic shares a meaningful word with it.
    // A topic whose "asks:" the question holds wins over those it does not.
    std::optional<std::size_t> Best(const std::vector<std::string>& words) const;

private:
    std::vector<std::string> Respelt(const std::vector<std::string>& words) const;

    std::vector<std::vector<std::vector<std::string>>> asks;  // by topic
    std::unordered_set<std::string> known;                    // every word of the guide, and the real words
    std::vector<std::string> correct;                         // the topics' words a misspelling may stand for
    mutable std::mutex mutex;
    sqlite3* db = nullptr;
    sqlite3_stmt* search = nullptr;
};

}  // namespace tarvex::server
