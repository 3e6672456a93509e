#include "engines/SafetyGate.h"

#include <algorithm>

#include "Text.h"

namespace tarvex::server {

namespace {

// The phrases of one trigger lie within this many words: "his sleeve got
// pulled into the rollers", "jumper out terminals 11 and 12 on the safety relay".
constexpr std::size_t MaxSpan = 10;
// Words between a negation and what it negates ("do not ever bypass"); the
// phrases of the list itself and "or" do not count: "never jumper, bypass or
// override it".
constexpr std::size_t NegationReach = 2;
// Words between a match and what takes it back: "bypassing it is never
// safe", "the fire in the boiler will not light".
constexpr std::size_t RefutationReach = 3;
// Shorter words are not taken for misspellings: "shock" and "stock", "smoke"
// and "spoke" are one letter apart.
constexpr std::size_t MisspeltFrom = 6;

// Marks the end of a sentence among the words; no phrase matches it.
const std::string SentenceEnd;

// The words of a question or an answer, with SentenceEnd after each
// sentence, so that what one sentence says does not join what the next says.
std::vector<std::string> Tokens(std::string_view text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = at;
        while (end < text.size()) {
            char c = text[end];
            bool stop = c == '?' || c == '!' || c == ';' || c == '\n' ||
                        (c == '.' && (end + 1 == text.size() || text[end + 1] == ' '));
            if (stop) break;
            ++end;
        }
        for (std::string& word : WordsOf(text.substr(at, end - at))) words.push_back(std::move(word));
        if (!words.empty() && words.back() != SentenceEnd) words.push_back(SentenceEnd);
        at = end + 1;
    }
    return words;
}

// One letter wrong, missing, extra, or two neighbours swapped.
bool OneSlipApart(std::string_view a, std::string_view b) {
    if (a.size() < b.size()) std::swap(a, b);
    if (a.size() > b.size() + 1) return false;
    std::size_t i = 0;
    while (i < b.size() && a[i] == b[i]) ++i;
    if (i == b.size()) return true;  // equal, or one letter extra at the end
    if (a.size() > b.size()) return a.substr(i + 1) == b.substr(i);
    if (a.substr(i + 1) == b.substr(i + 1)) return true;
    return i + 1 < a.size() && a[i] == b[i + 1] && a[i + 1] == b[i] && a.substr(i + 2) == b.substr(i + 2);
}

bool HasDigit(const std::string& word) {
    return std::any_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// How the words of one text are matched against phrases: exactly, or also
// allowing one slip of the keyboard or of speech recognition in a long word.
class Matcher {
public:
    Matcher(const std::vector<std::string>& words, const std::unordered_set<std::string>& spelt)
        : words(words), slippable(words.size(), false) {
        // Decided once per word here: the phrases ask it again for every place and pattern.
        for (std::size_t i = 0; i < words.size(); ++i) {
            const std::string& word = words[i];
            slippable[i] = word.size() + 1 >= MisspeltFrom && !HasDigit(word) && !spelt.count(word);
        }
    }

    bool PhraseAt(const Phrase& phrase, std::size_t at, bool exact) const {
        if (at + phrase.words.size() > words.size()) return false;
        for (std::size_t k = 0; k < phrase.words.size(); ++k) {
            if (!WordMatches(at + k, phrase.words[k], phrase.prefix[k], exact)) return false;
        }
        return true;
    }

    const std::vector<std::string>& words;

private:
    bool WordMatches(std::size_t at, const std::string& pattern, bool prefix, bool exact) const {
        const std::string& word = words[at];
        // Every way of matching keeps the first letter; most pairs part here.
        if (word.empty() || word[0] != pattern[0]) return false;
        if (prefix ? word.compare(0, pattern.size(), pattern) == 0 : word == pattern) return true;
        // A word the data itself uses is no slip.
        if (exact || pattern.size() < MisspeltFrom || !slippable[at]) return false;
        if (!prefix) return OneSlipApart(word, pattern);
        for (std::size_t k = pattern.size() - 1; k <= pattern.size() + 1 && k <= word.size(); ++k) {
            if (OneSlipApart(std::string_view(word).substr(0, k), pattern)) return true;
        }
        return false;
    }

    std::vector<bool> slippable;  // may be taken for a misspelling of a pattern
};

struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// Marks each word that one of the phrases covers.
std::vector<bool> Covered(const Matcher& matcher, const std::vector<Phrase>& phrases, bool exact) {
    std::vector<bool> covered(matcher.words.size(), false);
    for (const Phrase& phrase : phrases) {
        for (std::size_t at = 0; at < matcher.words.size(); ++at) {
            if (matcher.PhraseAt(phrase, at, exact)) {
                std::fill(covered.begin() + at, covered.begin() + at + phrase.words.size(), true);
            }
        }
    }
    return covered;
}

// What one entry makes of one text's words.
class EntryMatch {
public:
    EntryMatch(const SafetyEntry& entry, const Matcher& matcher)
        : entry(entry),
          matcher(matcher),
          masked(Covered(matcher, entry.unless, true)),
          parting(Covered(matcher, entry.apart, true)) {
        for (std::size_t i = 0; i < matcher.words.size(); ++i) {
            if (matcher.words[i] == SentenceEnd) parting[i] = true;
        }
    }

    bool Matches() const {
        return std::any_of(entry.triggers.begin(), entry.triggers.end(), [this](const Trigger& trigger) {
            std::vector<std::vector<Span>> found;
            for (const auto& list : trigger.lists) {
                found.push_back(Spans(list, found.empty()));
                if (found.back().empty()) return false;
            }
            std::vector<Span> chosen;
            return Together(found, chosen);
        });
    }

private:
    // Where each phrase of the list occurs, not masked and, for the first
    // list (what happens, what is asked), not negated.
    std::vector<Span> Spans(const std::vector<Phrase>& list, bool negatable) const {
        std::vector<Span> spans;
        for (const Phrase& phrase : list) {
            for (std::size_t at = 0; at < matcher.words.size(); ++at) {
                if (!matcher.PhraseAt(phrase, at, false)) continue;
                Span span{at, at + phrase.words.size()};
                bool hidden =
                    std::any_of(masked.begin() + span.begin, masked.begin() + span.end, [](bool m) { return m; });
                if (!hidden) spans.push_back(span);
            }
        }
        if (!negatable || entry.negatedBy.empty()) return spans;
        std::vector<bool> transparent(matcher.words.size(), false);
        for (const Span& span : spans)
            std::fill(transparent.begin() + span.begin, transparent.begin() + span.end, true);
        for (std::size_t i = 0; i < matcher.words.size(); ++i) {
            if (matcher.words[i] == "or" || matcher.words[i] == "nor") transparent[i] = true;
        }
        std::erase_if(spans, [&](const Span& span) { return Negated(span.begin, transparent); });
        return spans;
    }

    // A negation ending at most NegationReach words before, in the same
    // sentence, not counting the transparent words.
    bool Negated(std::size_t at, const std::vector<bool>& transparent) const {
        std::size_t counted = 0;
        for (std::size_t end = at; end > 0; --end) {
            for (const Phrase& negation : entry.negatedBy) {
                std::size_t size = negation.words.size();
                if (size <= end && matcher.PhraseAt(negation, end - size, true)) return true;
            }
            std::size_t before = end - 1;
            if (matcher.words[before] == SentenceEnd) return false;
            if (!transparent[before] && ++counted > NegationReach) return false;
        }
        return false;
    }

    // A phrase that takes the match back starting at most RefutationReach
    // words after it, in the same sentence.
    bool Refuted(std::size_t end) const {
        for (std::size_t gap = 0; gap <= RefutationReach && end + gap < matcher.words.size(); ++gap) {
            if (gap > 0 && matcher.words[end + gap - 1] == SentenceEnd) return false;
            for (const Phrase& phrase : entry.refutedBy) {
                if (matcher.PhraseAt(phrase, end + gap, true)) return true;
            }
        }
        return false;
    }

    // One span of each list, none overlapping another, all within MaxSpan
    // words and with no parting word between them.
    bool Together(const std::vector<std::vector<Span>>& found, std::vector<Span>& chosen) const {
        if (chosen.size() == found.size()) return Close(chosen);
        for (const Span& span : found[chosen.size()]) {
            // Far from what is chosen already: no need to try the other lists (a long text repeats words).
            bool far = std::any_of(chosen.begin(), chosen.end(), [&span](const Span& other) {
                return std::max(span.end, other.end) - std::min(span.begin, other.begin) > MaxSpan;
            });
            bool overlaps = std::any_of(chosen.begin(), chosen.end(), [&span](const Span& other) {
                return span.begin < other.end && other.begin < span.end;
            });
            if (far || overlaps) continue;
            chosen.push_back(span);
            if (Together(found, chosen)) return true;
            chosen.pop_back();
        }
        return false;
    }

    bool Close(const std::vector<Span>& chosen) const {
        std::size_t begin = chosen[0].begin;
        std::size_t end = chosen[0].end;
        for (const Span& span : chosen) {
            begin = std::min(begin, span.begin);
            end = std::max(end, span.end);
        }
        if (end - begin > MaxSpan) return false;
        for (std::size_t i = begin; i < end; ++i) {
            bool inside = std::any_of(chosen.begin(), chosen.end(),
                                      [i](const Span& span) { return i >= span.begin && i < span.end; });
            if (parting[i] && !inside) return false;
        }
        return !Refuted(end);
    }

    const SafetyEntry& entry;
    const Matcher& matcher;
    std::vector<bool> masked;
    std::vector<bool> parting;
};

bool HasPhrase(const Matcher& matcher, const std::vector<Phrase>& phrases) {
    std::vector<bool> covered = Covered(matcher, phrases, true);
    return std::find(covered.begin(), covered.end(), true) != covered.end();
}

void AddWords(std::unordered_set<std::string>& to, std::string_view text) {
    for (std::string& word : WordsOf(text)) to.insert(std::move(word));
}

}  // namespace

SafetyGate::SafetyGate(const Guide& data, std::unique_ptr<AnswerEngine> engine)
    : entries(data.safety), engine(std::move(engine)) {
    for (const GuideTopic& topic : data.topics) {
        AddWords(spelt, topic.title);
        for (const std::string& words : topic.words) AddWords(spelt, words);
        for (const auto* steps : {&topic.first, &topic.next}) {
            for (const GuideStep& step : *steps) AddWords(spelt, step.text);
        }
    }
    for (const SafetyEntry& entry : entries) AddWords(spelt, entry.say);
    spelt.insert(data.notMisspelt.begin(), data.notMisspelt.end());
}

SafetyGate::~SafetyGate() = default;

const SafetyEntry* SafetyGate::FirstMatch(const std::vector<std::string>& words, SafetyEntry::Kind kind) const {
    Matcher matcher(words, spelt);
    for (const SafetyEntry& entry : entries) {
        if (entry.kind == kind && EntryMatch(entry, matcher).Matches()) return &entry;
    }
    return nullptr;
}

const SafetyEntry* SafetyGate::Stop(const std::string& text) const {
    std::vector<std::string> words = Tokens(text);
    if (const SafetyEntry* emergency = FirstMatch(words, SafetyEntry::Kind::Emergency)) return emergency;
    return FirstMatch(words, SafetyEntry::Kind::Refusal);
}

void SafetyGate::CheckOnTheWayOut(Answer& answer) const {
    std::vector<std::string> words = Tokens(answer.reply);
    if (const SafetyEntry* refusal = FirstMatch(words, SafetyEntry::Kind::Refusal)) {
        answer.reply = refusal->say;
        answer.marks.clear();
        answer.note = "safety gate replaced an engine answer with the refusal \"" + refusal->title + "\"";
        return;
    }
    Matcher matcher(words, spelt);
    for (const SafetyEntry& entry : entries) {
        if (entry.kind != SafetyEntry::Kind::Caution || HasPhrase(matcher, entry.already)) continue;
        if (!EntryMatch(entry, matcher).Matches()) continue;
        answer.reply = entry.say + " " + answer.reply;
        answer.note = "safety gate put the caution \"" + entry.title + "\" in front of an engine answer";
        return;
    }
}

// How much question text the remembered verdicts may hold; then they start
// afresh. Each verdict costs a word match against every entry, a lookup far
// less.
constexpr std::size_t RememberedBytes = 1 << 20;

const SafetyEntry* SafetyGate::StopRemembered(const std::string& text) {
    {
        std::lock_guard lock(verdictsMutex);
        if (auto known = verdicts.find(text); known != verdicts.end()) return known->second;
    }
    const SafetyEntry* entry = Stop(text);
    std::lock_guard lock(verdictsMutex);
    if (verdictBytes + text.size() > RememberedBytes) {
        verdicts.clear();
        verdictBytes = 0;
    }
    if (verdicts.emplace(text, entry).second) verdictBytes += text.size();
    return entry;
}

std::optional<Answer> SafetyGate::Ask(const Question& asked, std::string& failure) {
    // What a photo says (a DANGER label, a lockout tag) belongs to the
    // question the checks weigh; read once, here, for the engine too.
    std::optional<Question> read;
    if (asked.imageIsNew && !asked.image.empty() && !asked.imageText) {
        read = asked;
        read->imageText = engine->ReadImage(asked.image);
    }
    const Question& question = read ? *read : asked;
    if (const SafetyEntry* entry = StopRemembered(question.text)) {
        Answer answer;
        answer.reply = entry->say;
        answer.warning = entry->warning;
        return answer;
    }
    // An emergency or a refusal ends the thread: the engine sees only what came after it.
    auto stopped = std::find_if(question.earlier.rbegin(), question.earlier.rend(), [this](const Exchange& exchange) {
        return StopRemembered(exchange.question) != nullptr;
    });
    std::optional<Answer> answer;
    if (stopped == question.earlier.rend()) {
        answer = engine->Ask(question, failure);
    } else {
        Question after = question;
        after.earlier.assign(stopped.base(), question.earlier.end());
        answer = engine->Ask(after, failure);
    }
    if (answer) CheckOnTheWayOut(*answer);
    return answer;
}

}  // namespace tarvex::server
