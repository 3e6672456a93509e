#include "engines/TopicIndex.h"

#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <string_view>

#include "Text.h"
#include "db/Database.h"

namespace tarvex::server {

namespace {

// Words that say nothing about a fault; left out of the search so that
// "what is the weather like" matches no topic and "I read 0 V" no topic
// about readings. Words like "not", "off" and
// "up" stay: "will not start", "runs off", "pile up".
constexpr std::string_view StopWords[] = {
    "a",        "about", "after", "again", "all",  "also",  "am",    "an",    "and",   "any",  "are",    "as",
    "at",       "be",    "been",  "but",   "by",   "can",   "could", "did",   "do",    "does", "for",    "from",
    "get",      "gets",  "got",   "had",   "has",  "have",  "he",    "hello", "her",   "here", "hi",     "his",
    "how",      "i",     "if",    "in",    "is",   "it",    "its",   "just",  "know",  "like", "me",     "measure",
    "measured", "my",    "need",  "now",   "of",   "ok",    "okay",  "on",    "or",    "our",  "please", "read",
    "reading",  "reads", "said",  "say",   "says", "see",   "she",   "show",  "shows", "so",   "some",   "tell",
    "that",     "the",   "then",  "there", "they", "think", "this",  "to",    "tried", "try",  "want",   "we",
    "what",     "when",  "where", "which", "who",  "why",   "will",  "with",  "would", "you",
};

// What people say before the question itself: "oh no the cylinder is slow"
// is not about "no pressure". Only a question's first words are dropped.
constexpr std::string_view Fillers[] = {"um",   "uh",    "er",     "hey",  "oh",     "no",    "ok",   "okay", "so",
                                        "help", "quick", "urgent", "come", "please", "right", "well", "hi",   "hello"};

// Shorter words are not taken for misspellings: "lug" and "plug", "heat"
// and "hear" are one letter apart.
constexpr std::size_t MisspeltFrom = 6;

// A letter missing, doubled or two neighbours swapped ("hyraulic",
// "breaaker", "conncetion"). Never a wrong letter, nor one letter more or
// less at the end: those mostly spell another word ("filler" and "filter",
// "trapped" and "tripped", "isolated" and "isolate").
bool Slipped(std::string_view a, std::string_view b) {
    if (a.size() < b.size()) std::swap(a, b);
    std::size_t i = 0;
    while (i < b.size() && a[i] == b[i]) ++i;
    if (i >= b.size()) return false;
    if (a.size() == b.size() + 1) return a.substr(i + 1) == b.substr(i);
    return a.size() == b.size() && i + 1 < a.size() && a[i] == b[i + 1] && a[i + 1] == b[i] &&
           a.substr(i + 2) == b.substr(i + 2);
}

// Words an "asks:" phrase lets between two of its own: "test stop" is in
// "test the e stop" and "test the emergency stop".
constexpr std::size_t AsksGap = 2;

// The phrase's words in this order, each at most AsksGap words after the one before.
bool Holds(const std::vector<std::string>& words, const std::vector<std::string>& phrase) {
    if (phrase.empty()) return false;
    for (auto start = std::find(words.begin(), words.end(), phrase[0]); start != words.end();
         start = std::find(start + 1, words.end(), phrase[0])) {
        auto at = start;
        std::size_t k = 1;
        for (; k < phrase.size(); ++k) {
            auto limit = at + std::min<std::ptrdiff_t>(words.end() - at, AsksGap + 2);
            auto next = std::find(at + 1, limit, phrase[k]);
            if (next == limit) break;
            at = next;
        }
        if (k == phrase.size()) return true;
    }
    return false;
}

bool IsStopWord(const std::string& word) {
    return std::find(std::begin(StopWords), std::end(StopWords), word) != std::end(StopWords);
}

std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text.append(text.empty() ? "" : " ").append(word);
    return text;
}

// Every word of the topic's phrases once, split the way questions are
// split: a word that comes in many synonyms ("leak", "leaking", "oil leak")
// should not outweigh the one rare word that names the part.
std::string IndexedWords(const std::vector<std::string>& phrases) {
    std::vector<std::string> words;
    for (const std::string& phrase : phrases) {
        for (std::string& word : WordsOf(phrase)) {
            if (std::find(words.begin(), words.end(), word) == words.end()) words.push_back(std::move(word));
        }
    }
    return Joined(words);
}

// The question as an FTS5 query: each word quoted as a string and joined
// with OR, so nothing a technician types is read as query syntax.
std::string MatchExpression(const std::vector<std::string>& words) {
    std::string expression;
    for (const std::string& word : SearchWords(words)) {
        expression.append(expression.empty() ? "" : " OR ").append(FtsQuoted(word));
    }
    return expression;
}

void Exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        throw DatabaseError(std::string("offline guide index: ") + sqlite3_errmsg(db));
    }
}

sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
        throw DatabaseError(std::string("offline guide index: ") + sqlite3_errmsg(db));
    }
    return stmt;
}

}  // namespace

std::vector<std::string> SearchWords(const std::vector<std::string>& words) {
    std::vector<std::string> kept;
    for (const std::string& word : words) {
        // Bare numbers ("24", "480") are readings, not topics; the notes on readings deal with them.
        bool number = std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (number || IsStopWord(word)) continue;
        if (std::find(kept.begin(), kept.end(), word) == kept.end()) kept.push_back(word);
    }
    return kept;
}

TopicIndex::TopicIndex(const std::vector<GuideTopic>& topics, const std::vector<std::string>& realWords)
    : known(realWords.begin(), realWords.end()) {
    for (const GuideTopic& topic : topics) {
        asks.push_back(topic.asks);
        auto add = [this](const std::vector<std::string>& words) {
            for (const std::string& word : words) {
                if (word.size() >= MisspeltFrom) correct.push_back(word);
                known.insert(word);
            }
        };
        for (const std::string& phrase : topic.words) add(WordsOf(phrase));
        for (const std::vector<std::string>& phrase : topic.asks) add(phrase);
        for (const auto& steps : {topic.first, topic.next}) {
            for (const GuideStep& step : steps) {
                for (std::string& word : WordsOf(step.text)) known.insert(std::move(word));
            }
        }
        for (std::string& word : WordsOf(topic.title)) known.insert(std::move(word));
    }
    std::sort(correct.begin(), correct.end());
    correct.erase(std::unique(correct.begin(), correct.end()), correct.end());
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        std::string why = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw DatabaseError("offline guide index: " + why);
    }
    try {
        Exec(db, "CREATE VIRTUAL TABLE topics USING fts5(title, words, tokenize = 'porter unicode61')");
        sqlite3_stmt* insert = Prepare(db, "INSERT INTO topics (rowid, title, words) VALUES (?1, ?2, ?3)");
        try {
            for (std::size_t i = 0; i < topics.size(); ++i) {
                SqliteStatement inserting(insert);
                Statement row(inserting);
                row.Bind(1, static_cast<std::int64_t>(i)).Bind(2, Joined(WordsOf(topics[i].title)));
                row.Bind(3, IndexedWords(topics[i].words)).Run();
            }
        } catch (...) {
            sqlite3_finalize(insert);
            throw;
        }
        sqlite3_finalize(insert);
        // The words weigh more than the title: they are what technicians say.
        search = Prepare(db, "SELECT rowid FROM topics WHERE topics MATCH ?1 ORDER BY bm25(topics, 1.0, 2.0), rowid");
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
}

TopicIndex::~TopicIndex() {
    sqlite3_finalize(search);
    sqlite3_close(db);
}

// The question's words without the fillers in front, and each word the
// guide does not know that is one slip from a word of a topic read as that
// word: "hyraulic" is "hydraulic", "teminal" is "terminal".
std::vector<std::string> TopicIndex::Respelt(const std::vector<std::string>& words) const {
    auto start = std::find_if(words.begin(), words.end(), [](const std::string& word) {
        return std::find(std::begin(Fillers), std::end(Fillers), word) == std::end(Fillers);
    });
    std::vector<std::string> respelt(start, words.end());
    for (std::string& word : respelt) {
        bool digits = std::any_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (word.size() < MisspeltFrom || digits || known.contains(word)) continue;
        auto meant = std::find_if(correct.begin(), correct.end(),
                                  [&](const std::string& right) { return Slipped(word, right); });
        if (meant != correct.end()) word = *meant;
    }
    return respelt;
}

std::optional<std::size_t> TopicIndex::Best(const std::vector<std::string>& said) const {
    std::vector<std::string> words = Respelt(said);
    std::string expression = MatchExpression(words);
    if (expression.empty()) return std::nullopt;
    auto holds = [&words](const std::vector<std::string>& phrase) { return Holds(words, phrase); };
    std::vector<bool> asked(asks.size(), false);
    for (std::size_t i = 0; i < asks.size(); ++i) asked[i] = std::any_of(asks[i].begin(), asks[i].end(), holds);
    bool anyAsked = std::find(asked.begin(), asked.end(), true) != asked.end();
    std::lock_guard lock(mutex);
    SqliteStatement searching(search);
    Statement query(searching);
    query.Bind(1, std::string_view(expression));
    std::optional<std::size_t> best;
    while (query.Step()) {
        auto at = static_cast<std::size_t>(query.Int(0));
        if (!anyAsked || asked[at]) return at;
        if (!best) best = at;
    }
    // Asked for by name, though none of its words were said.
    if (anyAsked) return static_cast<std::size_t>(std::find(asked.begin(), asked.end(), true) - asked.begin());
    return best;
}

}  // namespace tarvex::server
