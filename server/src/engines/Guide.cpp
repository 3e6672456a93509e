#include "engines/Guide.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "Text.h"

namespace tarvex::server {

namespace {

// Words apart in a two-list trigger: "bypass the door interlock" has two
// between, "the overload keeps tripping, can I turn it up" four.
constexpr std::size_t MaxGap = 4;

struct Line {
    std::string key;
    std::string value;
};

class Parser {
public:
    explicit Parser(Guide& guide) : guide(guide) {}

    void Read(const GuideFile& file) {
        if (!IsValidUtf8(file.text)) throw GuideError(std::string(file.name) + ": not valid UTF-8 text");
        name = std::string(file.name);
        number = 0;
        std::size_t at = 0;
        while (at <= file.text.size()) {
            std::size_t end = std::min(file.text.find('\n', at), file.text.size());
            ++number;
            ReadLine(TrimText(file.text.substr(at, end - at)));
            at = end + 1;
        }
        Finish();
    }

private:
    [[noreturn]] void Fail(const std::string& what) const {
        throw GuideError(name + ":" + std::to_string(number) + ": " + what);
    }

    void ReadLine(const std::string& text) {
        if (text.empty() || text[0] == '#') return;
        auto colon = text.find(':');
        if (colon == std::string::npos) Fail("expected \"key: value\", got \"" + text + "\"");
        Line line{KeyOf(text.substr(0, colon)), TrimText(text.substr(colon + 1))};
        if (line.value.empty()) Fail("\"" + line.key + ":\" has no value");
        if (line.key == "emergency" || line.key == "refusal" || line.key == "topic") return Start(line);
        if (!topic && !safety) Fail("\"" + line.key + ":\" before the first entry");
        if (topic) return TopicLine(line);
        SafetyLine(line);
    }

    void Start(const Line& line) {
        Finish();
        startLine = number;
        if (line.key == "topic") {
            topic = GuideTopic{line.value, "", {}, {}, {}};
            return;
        }
        safety = SafetyEntry{};
        safety->kind = line.key == "emergency" ? SafetyEntry::Kind::Emergency : SafetyEntry::Kind::Refusal;
        safety->title = line.value;
    }

    void TopicLine(const Line& line) {
        if (line.key == "area") {
            topic->area = line.value;
        } else if (line.key == "words") {
            for (const std::string& item : SplitList(line.value)) topic->words.push_back(item);
        } else if (line.key == "first" || line.key == "first (live)") {
            AddStep(topic->first, line, "first");
        } else if (line.key == "next" || line.key == "next (live)") {
            AddStep(topic->next, line, "next");
        } else {
            Fail("a topic has no \"" + line.key + ":\"");
        }
    }

    void AddStep(std::vector<GuideStep>& steps, const Line& line, const char* group) {
        if (steps.size() == MaxStepsPerAnswer) {
            Fail("a topic has at most " + std::to_string(MaxStepsPerAnswer) + " \"" + group + "\" steps");
        }
        steps.push_back({line.value, line.key.find("(live)") != std::string::npos});
    }

    void SafetyLine(const Line& line) {
        if (line.key == "when") {
            safety->triggers.push_back(ReadTrigger(line.value));
        } else if (line.key == "unless") {
            for (const std::string& item : SplitList(line.value)) safety->unless.push_back(ReadPhrase(item));
        } else if (line.key == "say") {
            safety->say.append(safety->say.empty() ? "" : " ").append(line.value);
        } else if (line.key == "warning" && safety->kind == SafetyEntry::Kind::Emergency) {
            safety->warning = line.value;
        } else {
            Fail(std::string(safety->kind == SafetyEntry::Kind::Emergency ? "an emergency" : "a refusal") +
                 " has no \"" + line.key + ":\"");
        }
    }

    Trigger ReadTrigger(const std::string& value) {
        auto amp = value.find('&');
        if (amp != std::string::npos && value.find('&', amp + 1) != std::string::npos) {
            Fail("\"when:\" joins at most two lists with &");
        }
        Trigger trigger;
        for (const std::string& item : SplitList(value.substr(0, amp))) trigger.first.push_back(ReadPhrase(item));
        if (amp != std::string::npos) {
            for (const std::string& item : SplitList(value.substr(amp + 1))) {
                trigger.second.push_back(ReadPhrase(item));
            }
            if (trigger.second.empty()) Fail("nothing after & in \"when:\"");
        }
        if (trigger.first.empty()) Fail("\"when:\" has no phrase");
        return trigger;
    }

    Phrase ReadPhrase(const std::string& text) {
        Phrase phrase;
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t end = std::min(text.find(' ', at), text.size());
            std::string raw = text.substr(at, end - at);
            at = end + 1;
            if (raw.empty()) continue;
            bool star = raw.back() == '*';
            if (star) raw.pop_back();
            std::vector<std::string> parts = WordsOf(raw);
            if (parts.empty()) Fail("\"" + text + "\" has a word without letters or digits");
            for (std::string& part : parts) {
                phrase.words.push_back(std::move(part));
                phrase.prefix.push_back(false);
            }
            phrase.prefix.back() = star;
        }
        return phrase;
    }

    // "First (Live)" and "first  (live)" are the key "first (live)".
    static std::string KeyOf(const std::string& text) {
        std::string key;
        for (char c : TrimText(text)) {
            if (c == ' ' && (key.empty() || key.back() == ' ')) continue;
            key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return key;
    }

    static std::vector<std::string> SplitList(const std::string& value) {
        std::vector<std::string> items;
        std::size_t at = 0;
        while (at <= value.size()) {
            std::size_t end = std::min(value.find(',', at), value.size());
            std::string item = TrimText(value.substr(at, end - at));
            if (!item.empty()) items.push_back(std::move(item));
            at = end + 1;
        }
        return items;
    }

    // Checks the entry that just ended and puts it in place of one with the same title.
    void Finish() {
        std::size_t saved = number;
        number = startLine;
        if (topic) FinishTopic();
        if (safety) FinishSafety();
        number = saved;
        topic.reset();
        safety.reset();
    }

    void FinishTopic() {
        if (topic->words.empty()) Fail("topic \"" + topic->title + "\" has no \"words:\"");
        if (topic->first.empty()) Fail("topic \"" + topic->title + "\" has no \"first:\" step");
        if (topic->area.empty()) Fail("topic \"" + topic->title + "\" has no \"area:\"");
        Place(guide.topics, std::move(*topic));
    }

    void FinishSafety() {
        if (safety->triggers.empty()) Fail("\"" + safety->title + "\" has no \"when:\"");
        if (safety->say.empty()) Fail("\"" + safety->title + "\" has no \"say:\"");
        if (safety->kind == SafetyEntry::Kind::Emergency && safety->warning.empty()) {
            Fail("emergency \"" + safety->title + "\" has no \"warning:\"");
        }
        Place(guide.safety, std::move(*safety));
    }

    template <typename Entry>
    static void Place(std::vector<Entry>& entries, Entry entry) {
        std::string key = FoldCase(entry.title);
        auto same = std::find_if(entries.begin(), entries.end(),
                                 [&](const Entry& other) { return FoldCase(other.title) == key; });
        if (same != entries.end()) {
            *same = std::move(entry);
        } else {
            entries.push_back(std::move(entry));
        }
    }

    Guide& guide;
    std::string name;
    std::size_t number = 0;
    std::size_t startLine = 0;
    std::optional<GuideTopic> topic;
    std::optional<SafetyEntry> safety;
};

bool WordMatches(const std::string& word, const std::string& pattern, bool prefix) {
    return prefix ? word.compare(0, pattern.size(), pattern) == 0 : word == pattern;
}

bool PhraseAt(const Phrase& phrase, const std::vector<std::string>& words, std::size_t at) {
    if (at + phrase.words.size() > words.size()) return false;
    for (std::size_t k = 0; k < phrase.words.size(); ++k) {
        if (!WordMatches(words[at + k], phrase.words[k], phrase.prefix[k])) return false;
    }
    return true;
}

// Where each phrase of the list occurs, as [begin, end) word spans that
// avoid the masked words.
std::vector<std::pair<std::size_t, std::size_t>> Spans(const std::vector<Phrase>& list,
                                                       const std::vector<std::string>& words,
                                                       const std::vector<bool>& masked) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (const Phrase& phrase : list) {
        for (std::size_t at = 0; at < words.size(); ++at) {
            if (!PhraseAt(phrase, words, at)) continue;
            std::size_t end = at + phrase.words.size();
            if (std::none_of(masked.begin() + at, masked.begin() + end, [](bool m) { return m; })) {
                spans.emplace_back(at, end);
            }
        }
    }
    return spans;
}

bool Close(std::pair<std::size_t, std::size_t> a, std::pair<std::size_t, std::size_t> b) {
    if (a.second <= b.first) return b.first - a.second <= MaxGap;
    if (b.second <= a.first) return a.first - b.second <= MaxGap;
    return false;  // one phrase inside the other says only one thing
}

bool Fires(const Trigger& trigger, const std::vector<std::string>& words, const std::vector<bool>& masked) {
    auto first = Spans(trigger.first, words, masked);
    if (trigger.second.empty() || first.empty()) return !first.empty();
    auto second = Spans(trigger.second, words, masked);
    for (auto a : first) {
        for (auto b : second) {
            if (Close(a, b)) return true;
        }
    }
    return false;
}

}  // namespace

Guide ParseGuide(const std::vector<GuideFile>& files) {
    Guide guide;
    Parser parser(guide);
    for (const GuideFile& file : files) parser.Read(file);
    if (guide.topics.empty()) throw GuideError("the offline guide has no topics");
    return guide;
}

bool Matches(const SafetyEntry& entry, const std::vector<std::string>& words) {
    std::vector<bool> masked(words.size(), false);
    for (const Phrase& phrase : entry.unless) {
        for (std::size_t at = 0; at < words.size(); ++at) {
            if (PhraseAt(phrase, words, at))
                std::fill(masked.begin() + at, masked.begin() + at + phrase.words.size(), true);
        }
    }
    return std::any_of(entry.triggers.begin(), entry.triggers.end(),
                       [&](const Trigger& trigger) { return Fires(trigger, words, masked); });
}

}  // namespace tarvex::server
