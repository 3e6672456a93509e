#include "safety/HazardModel.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "Text.h"
#include "engines/SpokenNumbers.h"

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

// The same for the words that take a trigger's words out ("unless:"): a
// slip there hides a real alarm.
constexpr std::size_t UnlessSlipsFrom = 7;

// Marks the end of a sentence among the words; no phrase matches it.
const std::string SentenceEnd;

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

bool IsVowel(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; }

// A word without its ending, so that the forms of one word meet: "jumpered",
// "jumpering" and "jumpers" are "jumper"; "taped", "tapes" and "tape" are
// "tap". Crude, as it need only give two forms of a word the same stem.
std::string Stem(const std::string& word) {
    std::string stem = word;
    auto ends = [&stem](std::string_view end) {
        return stem.size() > end.size() + 2 && stem.compare(stem.size() - end.size(), end.size(), end) == 0;
    };
    if (ends("ies") || ends("ied")) {
        stem.replace(stem.size() - 3, 3, "y");
    } else if (ends("ing") || (ends("ed") && stem[stem.size() - 3] != 'e')) {
        stem.resize(stem.size() - (ends("ing") ? 3 : 2));
        std::size_t n = stem.size();
        // "tapping" is "tap", "running" is "run"; "filled" keeps its double l.
        if (n >= 2 && stem[n - 1] == stem[n - 2] && !IsVowel(stem[n - 1]) && stem[n - 1] != 'l' && stem[n - 1] != 's')
            stem.pop_back();
    } else if (ends("es") &&
               (stem[stem.size() - 3] == 's' || stem[stem.size() - 3] == 'x' || stem[stem.size() - 3] == 'h')) {
        stem.resize(stem.size() - 2);
    } else if (ends("s") && stem[stem.size() - 2] != 's') {
        stem.pop_back();
    }
    if (stem.size() > 3 && stem.back() == 'e') stem.pop_back();
    return stem;
}

// How the words of one text are matched against phrases: exactly, or also
// allowing one slip of the keyboard or of speech recognition in a long word.
class Matcher {
public:
    Matcher(const std::vector<std::string>& words, const std::unordered_set<std::string>& spelt)
        : words(words), slippable(words.size(), false) {
        // Decided once per word here: the phrases ask it again for every place and pattern.
        stems.reserve(words.size());
        for (std::size_t i = 0; i < words.size(); ++i) {
            const std::string& word = words[i];
            slippable[i] = word.size() + 1 >= MisspeltFrom && !HasDigit(word) && !spelt.count(word);
            stems.push_back(Stem(word));
            if (!word.empty()) starting[static_cast<unsigned char>(word[0])].push_back(i);
        }
    }

    // Where a phrase may start: every way of matching keeps the first
    // letter, so only the words that start with the phrase's are tried.
    const std::vector<std::size_t>& Starts(const Phrase& phrase) const {
        return starting[static_cast<unsigned char>(phrase.words[0][0])];
    }

    // exact: no slips; else slips in pattern words of at least slipsFrom letters.
    bool PhraseAt(const Phrase& phrase, std::size_t at, bool exact, std::size_t slipsFrom = MisspeltFrom) const {
        if (at + phrase.words.size() > words.size()) return false;
        for (std::size_t k = 0; k < phrase.words.size(); ++k) {
            if (!WordMatches(at + k, phrase.words[k], phrase.stems[k], phrase.prefix[k], exact, slipsFrom))
                return false;
        }
        return true;
    }

    const std::vector<std::string>& words;

private:
    bool WordMatches(std::size_t at, const std::string& pattern, const std::string& stem, bool prefix, bool exact,
                     std::size_t slipsFrom) const {
        const std::string& word = words[at];
        // Every way of matching keeps the first letter; most pairs part here.
        if (word.empty() || word[0] != pattern[0]) return false;
        if (prefix ? word.compare(0, pattern.size(), pattern) == 0 : word == pattern || stems[at] == stem) return true;
        // A word the data itself uses is no slip.
        if (exact || pattern.size() < slipsFrom || !slippable[at]) return false;
        if (!prefix) return OneSlipApart(word, pattern);
        for (std::size_t k = pattern.size() - 1; k <= pattern.size() + 1 && k <= word.size(); ++k) {
            if (OneSlipApart(std::string_view(word).substr(0, k), pattern)) return true;
        }
        return false;
    }

    std::vector<bool> slippable;  // may be taken for a misspelling of a pattern
    std::vector<std::string> stems;
    std::array<std::vector<std::size_t>, 256> starting;  // the places of the words, by first letter
};

struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// Marks each word that one of the phrases covers.
std::vector<bool> Covered(const Matcher& matcher, const std::vector<Phrase>& phrases, bool exact,
                          std::size_t slipsFrom = MisspeltFrom) {
    std::vector<bool> covered(matcher.words.size(), false);
    for (const Phrase& phrase : phrases) {
        for (std::size_t at : matcher.Starts(phrase)) {
            if (matcher.PhraseAt(phrase, at, exact, slipsFrom)) {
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
          // A misspelt "fume extrctor" still takes its words out; shorter
          // words only as spelt, as "burner" is one letter from "burned".
          masked(Covered(matcher, entry.unless, false, UnlessSlipsFrom)),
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
            for (std::size_t at : matcher.Starts(phrase)) {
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

bool IsNumber(const std::string& word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "32a" is "32 a", "480v" "480 v": a reading typed without its space; "2s"
// ("line 2's") is no reading.
template <typename IsUnit>
void SplitReadings(std::vector<std::string>& words, const IsUnit& isUnit) {
    std::vector<std::string> split;
    split.reserve(words.size());
    for (std::string& word : words) {
        std::size_t digits = 0;
        while (digits < word.size() && word[digits] >= '0' && word[digits] <= '9') ++digits;
        bool reading = digits > 0 && digits < word.size() && isUnit(word.substr(digits));
        if (!reading) {
            split.push_back(std::move(word));
            continue;
        }
        split.push_back(word.substr(0, digits));
        split.push_back(word.substr(digits));
    }
    words = std::move(split);
}

}  // namespace

HazardModel::HazardModel(const Guide& data) : entries(data.safety) {
    for (auto [from, to] : {std::pair{&data.same, &same}, std::pair{&data.units, &units}}) {
        for (const Respelling& one : *from) {
            Rule rule{one.from, {}, one.to};
            for (const std::string& word : one.from) rule.stems.push_back(Stem(word));
            (*to)[static_cast<unsigned char>(one.from[0][0])].push_back(std::move(rule));
        }
    }
    for (const GuideTopic& topic : data.topics) {
        AddWords(spelt, topic.title);
        for (const std::string& words : topic.words) AddWords(spelt, words);
        for (const auto* steps : {&topic.first, &topic.next}) {
            for (const GuideStep& step : *steps) AddWords(spelt, step.text);
        }
    }
    for (const SafetyEntry& entry : entries) AddWords(spelt, entry.say);
    spelt.insert(data.notMisspelt.begin(), data.notMisspelt.end());
    // What a respelling makes is the data's own word, never a misspelling.
    for (const auto& rules : same) {
        for (const Rule& rule : rules) spelt.insert(rule.to.begin(), rule.to.end());
    }
    for (SafetyEntry& entry : entries) {
        for (Trigger& trigger : entry.triggers) {
            for (auto& list : trigger.lists) {
                for (Phrase& phrase : list) Prepare(phrase);
            }
        }
        for (auto* list : {&entry.unless, &entry.apart, &entry.negatedBy, &entry.refutedBy, &entry.already}) {
            for (Phrase& phrase : *list) Prepare(phrase);
        }
    }
}

// The data is read as a question is: "e stop*" is "estop*" where "e stop" is
// said to be "estop", and "with one hand" is "with 1 hand".
void HazardModel::Prepare(Phrase& phrase) const {
    std::string text;
    for (const std::string& word : phrase.words) text.append(text.empty() ? "" : " ").append(word);
    std::vector<std::string> words = WordsOf(WithDigits(text));
    bool lastPrefix = !phrase.prefix.empty() && phrase.prefix.back();
    Respell(words);
    if (words != phrase.words) {
        phrase.words = std::move(words);
        phrase.prefix.assign(phrase.words.size(), false);
        phrase.prefix.back() = lastPrefix;
    }
    phrase.stems.clear();
    for (const std::string& word : phrase.words) phrase.stems.push_back(Stem(word));
}

// The rule of the most words that starts at words[at], if any: each word
// the same but for its ending, or a long one with one slip ("emergancy stop").
const HazardModel::Rule* HazardModel::LongestAt(const Rules& rules, const std::vector<std::string>& words,
                                                const std::vector<std::string>& stems, std::size_t at,
                                                const std::unordered_set<std::string>& spelt) {
    auto same = [&](const Rule& rule, std::size_t k) {
        const std::string& word = words[at + k];
        if (stems[at + k] == rule.stems[k]) return true;
        const std::string& want = rule.from[k];
        return want.size() >= MisspeltFrom && word.size() + 1 >= MisspeltFrom && word[0] == want[0] &&
               !HasDigit(word) && !spelt.count(word) && OneSlipApart(word, want);
    };
    const Rule* best = nullptr;
    if (words[at].empty()) return best;
    for (const Rule& rule : rules[static_cast<unsigned char>(words[at][0])]) {
        std::size_t size = rule.stems.size();
        if (at + size > words.size() || (best && size <= best->stems.size())) continue;
        std::size_t k = 0;
        while (k < size && same(rule, k)) ++k;
        if (k == size) best = &rule;
    }
    return best;
}

void HazardModel::Respell(std::vector<std::string>& words) const {
    SplitReadings(words, [this](const std::string& letters) {
        const auto& rules = units[static_cast<unsigned char>(letters[0])];
        return std::any_of(rules.begin(), rules.end(),
                           [&](const Rule& rule) { return rule.from.size() == 1 && rule.from[0] == letters; });
    });
    std::vector<std::string> stems;
    stems.reserve(words.size());
    for (const std::string& word : words) stems.push_back(Stem(word));
    std::vector<std::string> out;
    out.reserve(words.size());
    for (std::size_t at = 0; at < words.size();) {
        bool afterNumber = !out.empty() && IsNumber(out.back());
        const Rule* rule = afterNumber ? LongestAt(units, words, stems, at, spelt) : nullptr;
        if (!rule) rule = LongestAt(same, words, stems, at, spelt);
        if (!rule) {
            out.push_back(std::move(words[at++]));
            continue;
        }
        out.insert(out.end(), rule->to.begin(), rule->to.end());
        at += rule->stems.size();
    }
    words = std::move(out);
}

std::vector<std::string_view> SentencesOf(std::string_view text) {
    std::vector<std::string_view> sentences;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = at;
        while (end < text.size()) {
            char c = text[end];
            bool stop = c == '?' || c == '!' || c == ';' || c == '\n' ||
                        (c == '.' && (end + 1 == text.size() || text[end + 1] == ' '));
            ++end;
            if (stop) break;
        }
        while (end < text.size() && (text[end] == ' ' || text[end] == '\n')) ++end;
        sentences.push_back(text.substr(at, end - at));
        at = end;
    }
    return sentences;
}

std::vector<std::string> HazardModel::Words(std::string_view text) const {
    std::vector<std::string> words;
    for (std::string_view sentence : SentencesOf(text)) {
        std::vector<std::string> more = WordsOf(WithDigits(sentence));
        Respell(more);
        if (more.empty()) continue;
        words.insert(words.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
        words.push_back(SentenceEnd);
    }
    return words;
}

const SafetyEntry* HazardModel::FirstMatch(const std::vector<std::string>& words, SafetyEntry::Kind kind) const {
    Matcher matcher(words, spelt);
    for (const SafetyEntry& entry : entries) {
        if (entry.kind == kind && EntryMatch(entry, matcher).Matches()) return &entry;
    }
    return nullptr;
}

const SafetyEntry* HazardModel::Stop(std::string_view text) const {
    std::vector<std::string> words = Words(text);
    if (const SafetyEntry* emergency = FirstMatch(words, SafetyEntry::Kind::Emergency)) return emergency;
    return FirstMatch(words, SafetyEntry::Kind::Refusal);
}

const SafetyEntry* HazardModel::Refusal(std::string_view sentence) const {
    return FirstMatch(Words(sentence), SafetyEntry::Kind::Refusal);
}

const SafetyEntry* HazardModel::Caution(std::string_view text) const {
    std::vector<std::string> words = Words(text);
    Matcher matcher(words, spelt);
    for (const SafetyEntry& entry : entries) {
        if (entry.kind != SafetyEntry::Kind::Caution || HasPhrase(matcher, entry.already)) continue;
        if (EntryMatch(entry, matcher).Matches()) return &entry;
    }
    return nullptr;
}

}  // namespace tarvex::server
