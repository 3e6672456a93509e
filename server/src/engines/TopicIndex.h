#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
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
    // Throws DatabaseError when SQLite cannot build the table.
    explicit TopicIndex(const std::vector<GuideTopic>& topics);
    ~TopicIndex();
    TopicIndex(const TopicIndex&) = delete;
    TopicIndex& operator=(const TopicIndex&) = delete;

    // The position in topics of the best match for the question's words
    // (WordsOf), or nothing when no topic shares a meaningful word with it.
    std::optional<std::size_t> Best(const std::vector<std::string>& words) const;

private:
    mutable std::mutex mutex;
    sqlite3* db = nullptr;
    sqlite3_stmt* search = nullptr;
};

}  // namespace tarvex::server
