#include "platform/desktop/glasses/CommandGrammar.h"

#include <array>
#include <set>

namespace tarvex {
namespace {

constexpr std::array<std::string_view, 20> Ones = {
    "zero", "one",    "two",    "three",    "four",     "five",    "six",     "seven",     "eight",    "nine",
    "ten",  "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
constexpr std::array<std::string_view, 10> Tens = {"",      "",      "twenty",  "thirty", "forty",
                                                   "fifty", "sixty", "seventy", "eighty", "ninety"};

std::string BelowThousand(int n) {
    std::string words;
    auto add = [&words](std::string_view w) { words += (words.empty() ? "" : " ") + std::string(w); };
    if (n >= 100) {
        add(Ones[n / 100]);
        add("hundred");
        n %= 100;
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

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || c == '\''; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The phrase's words, or empty when one of them cannot be spoken.
std::string Words(std::string_view phrase, const std::function<bool(std::string_view)>& known) {
    std::string words;
    auto add = [&words](const std::string& w) { words += (words.empty() ? "" : " ") + w; };
    for (std::size_t at = 0; at < phrase.size();) {
        const char c = phrase[at];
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

std::string NumberInWords(std::string_view digits) {
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    if (digits.empty() || digits.size() > 6) return {};
    int n = 0;
    for (char c : digits) n = n * 10 + (c - '0');
    if (n < 1000) return BelowThousand(n);
    std::string words = BelowThousand(n / 1000) + " thousand";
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
        if (remarks == Remarks::Left) break;
        std::string words = Words(r, known);
        if (words.empty() || taken.contains(words)) continue;
        remark += (remark.empty() ? "" : " | ") + words;
    }
    // One flat rule: the parser leaks what rule references build, and the
    // caller tells commands from remarks by the words it hears anyway.
    const std::string rule = remark.empty() ? command : command + " | " + remark;
    return "#JSGF V1.0;\ngrammar commands;\npublic <utterance> = " + rule + ";\n";
}

}  // namespace tarvex
