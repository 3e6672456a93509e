/*
 * Turns the app's command phrases into text a speech decoder can listen for. SpokenCommands folds
 * a phrase to lower-case words with its digits spelled out, drops it when it cannot be spoken or
 * sounds like an earlier one, and keeps the original phrase beside the words. CommandGrammar then
 * joins those words, with short everyday remarks if wanted, into a single JSGF rule.
 * BritishVariants stands apart and derives further pronunciations from a dictionary one. No state
 * is kept between calls; the dictionary is reached only through the caller's known function.
 */
#include "platform/desktop/glasses/CommandGrammar.h"

#include <algorithm>
#include <array>
#include <set>

namespace tarvex {
namespace {

constexpr std::array<std::string_view, 20> Ones = {
    "zero", "one",    "two",    "three",    "four",     "five",    "six",     "seven",     "eight",    "nine",
    "ten",  "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
// Indexed by the tens digit; the first two are blank because numbers below 20 come whole from
// Ones.
constexpr std::array<std::string_view, 10> Tens = {"",      "",      "twenty",  "thirty", "forty",
                                                   "fifty", "sixty", "seventy", "eighty", "ninety"};

// Takes 0 to 999. 342 gives "three hundred forty two", without an "and".
std::string BelowThousand(int n) {
    std::string words;
    auto add = [&words](std::string_view w) { words += (words.empty() ? "" : " ") + std::string(w); };
    if (n >= 100) {
        add(Ones[n / 100]);
        add("hundred");
        n %= 100;
        // A round hundred ends here, so "zero" is only ever said for 0 itself.
        if (n == 0) return words;
    }
    if (n < 20) {
        add(Ones[n]);
    } else {
        add(Tens[n / 10]);
        if (n % 10) add(Ones[n % 10]);
    }
    return words;
}

// Expects a letter already folded to lower case. The apostrophe counts, so "what's" stays one
// word.
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || c == '\''; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The phrase's words, or empty when one of them cannot be spoken.
std::string Words(std::string_view phrase, const std::function<bool(std::string_view)>& known) {
    std::string words;
    auto add = [&words](const std::string& w) { words += (words.empty() ? "" : " ") + w; };
    for (std::size_t at = 0; at < phrase.size();) {
        const char c = phrase[at];
        // Only A to Z is folded, so a byte beyond ASCII reaches the check for it below unchanged.
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        std::size_t end = at;
        if (IsLetter(lower)) {
            std::string word;
            while (end < phrase.size()) {
                char d = phrase[end];
                if (d >= 'A' && d <= 'Z') d = static_cast<char>(d - 'A' + 'a');
                if (!IsLetter(d)) break;
                word.push_back(d);
                ++end;
            }
            // One unknown word discards the whole phrase, since a command with a word missing
            // would be a different command.
            if (!known(word)) return {};
            add(word);
        } else if (IsDigit(c)) {
            while (end < phrase.size() && IsDigit(phrase[end])) ++end;
            const std::string number = NumberInWords(phrase.substr(at, end - at));
            if (number.empty()) return {};
            add(number);
        } else if (static_cast<unsigned char>(c) >= 0x80) {
            // Letters beyond ASCII have no pronunciation in the dictionary.
            return {};
        } else {
            end = at + 1;  // spaces and punctuation only separate words
        }
        at = end;
    }
    return words;
}

}  // namespace

std::vector<std::string> BritishVariants(std::string_view phones) {
    static const std::set<std::string, std::less<>> Vowels = {"AA", "AE", "AH", "AO", "AW", "AY", "EH", "ER",
                                                              "EY", "IH", "IY", "OW", "OY", "UH", "UW"};
    std::vector<std::string> in;
    for (std::size_t at = 0; at < phones.size();) {
        // After the last phone find returns npos, which min cuts to the text's length, so that
        // phone is taken too and the loop ends.
        const std::size_t end = std::min(phones.find(' ', at), phones.size());
        if (end > at) in.emplace_back(phones.substr(at, end - at));
        at = end + 1;
    }
    const auto vowelAt = [&](const std::vector<std::string>& p, std::size_t i) {
        // The bounds check also covers i - 1 at the first phone: the unsigned index wraps to a
        // huge value and counts as no vowel.
        return i < p.size() && Vowels.contains(p[i]);
    };
    std::vector<std::string> nonRhotic, british;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const bool beforeVowel = vowelAt(in, i + 1);
        const bool beforeR = i + 1 < in.size() && in[i + 1] == "R";
        // An ER with a vowel after it keeps its r and falls through to the last branch.
        if (in[i] == "ER" && !beforeVowel) {
            nonRhotic.push_back("AH");
            british.push_back("AH");
        } else if (in[i] == "R" && vowelAt(in, i - 1) && !beforeVowel) {
            // The vowel before it glides to a schwa, except the long open ones ("start", "four").
            if (in[i - 1] != "AA" && in[i - 1] != "AO") {
                nonRhotic.push_back("AH");
                british.push_back("AH");
            }
        } else {
            nonRhotic.push_back(in[i]);
            // The bath and trap a is open, and so is the e of "seven" (else
            // heard as "one"); the lot o rounded, but not the a of "start"; a
            // last n or l after a consonant is a syllable of its own ("seven"),
            // but never a word's only one ("one").
            const bool earlierVowel = std::any_of(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(i),
                                                  [](const std::string& p) { return Vowels.contains(p); });
            // "seven" is S EH V AH N: the AH at index 3 has EH earlier, V just before it and N as
            // the last phone, so it is dropped, leaving S AE V N. In "one", W AH N, no vowel comes
            // earlier and the AH stays.
            const bool syllabic = in[i] == "AH" && earlierVowel && !vowelAt(in, i - 1) && i + 2 == in.size() &&
                                  (in[i + 1] == "N" || in[i + 1] == "L");
            if (syllabic)
                continue;
            else if (in[i] == "AE")
                british.push_back("AA");
            else if (in[i] == "EH")
                british.push_back("AE");
            else if (in[i] == "AA" && !beforeR)
                british.push_back("AO");
            else
                british.push_back(in[i]);
        }
    }
    const auto joined = [](const std::vector<std::string>& p) {
        std::string text;
        for (const std::string& phone : p) text += (text.empty() ? "" : " ") + phone;
        return text;
    };
    std::vector<std::string> variants;
    for (const auto& v : {nonRhotic, british}) {
        std::string text = joined(v);
        // A word neither rule touches yields nothing. When both rules agree, as for "start" (S T
        // AA T twice), the text is added once.
        if (text != joined(in) && (variants.empty() || variants.back() != text)) variants.push_back(std::move(text));
    }
    return variants;
}

std::string NumberInWords(std::string_view digits) {
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    // Leading zeros are gone by now, so "0000007" still reads as seven. Six digits at most keep n
    // within an int and the thousands within BelowThousand's range.
    if (digits.empty() || digits.size() > 6) return {};
    int n = 0;
    for (char c : digits) n = n * 10 + (c - '0');
    if (n < 1000) return BelowThousand(n);
    std::string words = BelowThousand(n / 1000) + " thousand";
    // Skipped for round thousands, which would otherwise end in "zero": 12000 is "twelve
    // thousand", 12045 "twelve thousand forty five".
    if (n % 1000) words += " " + BelowThousand(n % 1000);
    return words;
}

std::vector<SpokenCommand> SpokenCommands(const std::vector<std::string>& phrases,
                                          const std::function<bool(std::string_view word)>& known) {
    std::vector<SpokenCommand> commands;
    std::set<std::string> seen;
    for (const std::string& phrase : phrases) {
        std::string words = Words(phrase, known);
        if (words.empty() || !seen.insert(words).second) continue;
        commands.push_back({std::move(words), phrase});
    }
    return commands;
}

std::string CommandGrammar(const std::vector<SpokenCommand>& commands,
                           const std::function<bool(std::string_view word)>& known, Remarks remarks) {
    static constexpr std::string_view RemarkPhrases[] = {
        "yes",        "no",      "yeah",        "okay",      "alright",    "right",        "sure",       "thanks",
        "thank you",  "hello",   "hi",          "bye",       "good",       "good morning", "what",       "why",
        "where",      "how",     "wait",        "hmm",       "oh",         "uh huh",       "i see",      "let me see",
        "one moment", "hang on", "not yet",     "me too",    "of course",  "maybe",        "never mind", "come on",
        "look",       "listen",  "stop",        "go",        "here",       "there",        "done",       "fine",
        "great",      "nice",    "please",      "sorry",     "hey",        "well",         "so",         "now",
        "later",      "again",   "what's that", "that's it", "no problem", "all good"};
    std::string command;
    std::set<std::string> taken;
    for (const SpokenCommand& c : commands) {
        command += (command.empty() ? "" : " | ") + c.words;
        taken.insert(c.words);
    }
    std::string remark;
    for (std::string_view r : RemarkPhrases) {
        // With Remarks::Left the loop stops at once and the rule holds the commands alone.
        if (remarks == Remarks::Left) break;
        std::string words = Words(r, known);
        // A remark that is also a command, such as "stop", is listed only as the command, so the
        // rule does not hold it twice.
        if (words.empty() || taken.contains(words)) continue;
        remark += (remark.empty() ? "" : " | ") + words;
    }
    // One flat rule: the parser leaks what rule references build, and the
    // caller tells commands from remarks by the words it hears anyway.
    const std::string rule = remark.empty() ? command : command + " | " + remark;
    return "#JSGF V1.0;\ngrammar commands;\npublic <utterance> = " + rule + ";\n";
}

}  // namespace tarvex
