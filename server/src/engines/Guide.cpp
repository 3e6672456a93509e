/*
 * Turns the "key: value" lines of the guide files into one Guide. Some lines act on the whole
 * guide at once; others open an entry or add to the open one, which is held back until the next
 * entry or the end of the file, then checked and placed. Sets and placed entries carry over from
 * file to file, so file order matters: a later file can use earlier sets and replace earlier
 * entries. The first fault throws GuideError and ends the parse.
 */
#include "engines/Guide.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <map>
#include <optional>

#include "Text.h"

namespace tarvex::server {

namespace {

// At most three lists in one "when:" line: a person, what happens to them and where.
constexpr std::size_t MaxLists = 3;

// The key is lower case with single spaces, as KeyOf leaves it, so ReadLine and its helpers can
// compare it with plain strings.
struct Line {
    std::string key;
    std::string value;
};

// Writes straight into the caller's Guide, which must outlive the parser and is left half filled
// when Read throws. At most one of topic and safety is set at a time, and that one is the open
// entry.
class Parser {
public:
    explicit Parser(Guide& guide) : guide(guide) {}

    void Read(const GuideFile& file) {
        if (!IsValidUtf8(file.text)) throw GuideError(std::string(file.name) + ": not valid UTF-8 text");
        name = std::string(file.name);
        number = 0;
        std::size_t at = 0;
        // With <=, the empty piece after a final newline is read as a blank line. For "a\nb" the
        // ends are 1 and 3; at then becomes 4, past the size of 3, and the loop stops.
        while (at <= file.text.size()) {
            std::size_t end = std::min(file.text.find('\n', at), file.text.size());
            ++number;
            ReadLine(TrimText(file.text.substr(at, end - at)));
            at = end + 1;
        }
        // An entry cannot run on into the next file.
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
        // The first colon splits the line, so a value may hold further colons.
        Line line{KeyOf(text.substr(0, colon)), TrimText(text.substr(colon + 1))};
        if (line.value.empty()) Fail("\"" + line.key + ":\" has no value");
        if (line.key == "set") return SetLine(line.value);
        if (line.key == "same" || line.key == "unit") return SameLine(line);
        // A later line overwrites an earlier one, so the last file to set it wins. Like the other
        // guide-wide keys, these leave an open entry open.
        if (line.key == "emergency opening" || line.key == "unsafe step") {
            (line.key == "unsafe step" ? guide.unsafeStep : guide.emergencyOpening) = line.value;
            return;
        }
        if (line.key == "not misspelt") {
            for (const std::string& item : SplitList(line.value)) {
                for (std::string& word : WordsOf(item)) guide.notMisspelt.push_back(std::move(word));
            }
            return;
        }
        if (line.key == "emergency" || line.key == "refusal" || line.key == "caution" || line.key == "topic") {
            return Start(line);
        }
        if (!topic && !safety) Fail("\"" + line.key + ":\" before the first entry");
        if (topic) return TopicLine(line);
        SafetyLine(line);
    }

    void Start(const Line& line) {
        // Must come before startLine changes, so that a fault in the previous entry is reported at
        // that entry's own first line.
        Finish();
        startLine = number;
        if (line.key == "topic") {
            topic = GuideTopic{line.value, "", {}, {}, {}, {}};
            return;
        }
        safety = SafetyEntry{};
        safety->kind = line.key == "emergency" ? SafetyEntry::Kind::Emergency
                       : line.key == "refusal" ? SafetyEntry::Kind::Refusal
                                               : SafetyEntry::Kind::Caution;
        safety->title = line.value;
    }

    void TopicLine(const Line& line) {
        if (line.key == "area") {
            topic->area = line.value;
        } else if (line.key == "words") {
            // Items stay whole here, whereas "asks:" splits each one into its words.
            for (const std::string& item : SplitList(line.value)) topic->words.push_back(item);
        } else if (line.key == "asks") {
            for (const std::string& item : SplitList(line.value)) topic->asks.push_back(WordsOf(item));
        } else if (line.key == "first" || line.key == "first (live)") {
            AddStep(topic->first, line, "first");
        } else if (line.key == "next" || line.key == "next (live)") {
            AddStep(topic->next, line, "next");
        } else {
            Fail("a topic has no \"" + line.key + ":\"");
        }
    }

    void AddStep(std::vector<GuideStep>& steps, const Line& line, const char* group) {
        // The limit holds for each group by itself, so a topic may have four first steps and four
        // next steps.
        if (steps.size() == MaxStepsPerAnswer) {
            Fail("a topic has at most " + std::to_string(MaxStepsPerAnswer) + " \"" + group + "\" steps");
        }
        steps.push_back({line.value, line.key.find("(live)") != std::string::npos});
    }

    // "set: person = he, she, someone" names a list that "$person" stands for
    // in any later list; several lines of one name add to it.
    void SetLine(const std::string& value) {
        auto equals = value.find('=');
        std::string setName = TrimText(value.substr(0, equals));
        bool word = !setName.empty() && std::all_of(setName.begin(), setName.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
        });
        // Without an equals sign, setName is the whole value; this check has to come before equals
        // + 1 is used.
        if (equals == std::string::npos || !word) Fail("expected \"set: name = phrases\"");
        // Expanded before the set is stored, so a set may build on earlier ones but cannot name
        // itself in its first line. The phrases are copied: lines added to a set later do not
        // reach lists that already used it.
        std::vector<Phrase> phrases = ReadList(value.substr(equals + 1));
        if (phrases.empty()) Fail("set \"" + setName + "\" has no phrase");
        auto& list = sets[setName];
        list.insert(list.end(), phrases.begin(), phrases.end());
    }

    void SameLine(const Line& line) {
        auto equals = line.value.find('=');
        std::vector<std::string> to = WordsOf(line.value.substr(0, equals));
        if (equals == std::string::npos || to.empty()) Fail("expected \"" + line.key + ": word = other words\"");
        // The sides swap: "same: estop = e stop, emergency stop" gives two entries, from {e, stop}
        // and from {emergency, stop}, both to {estop}.
        auto& list = line.key == "same" ? guide.same : guide.units;
        for (const std::string& item : SplitList(line.value.substr(equals + 1))) {
            std::vector<std::string> from = WordsOf(item);
            if (from.empty()) Fail("\"" + item + "\" has no letters or digits");
            list.push_back({std::move(from), to});
        }
    }

    void SafetyLine(const Line& line) {
        bool caution = safety->kind == SafetyEntry::Kind::Caution;
        if (line.key == "when") {
            safety->triggers.push_back(ReadTrigger(line.value));
        } else if (line.key == "unless") {
            Append(safety->unless, ReadList(line.value));
        } else if (line.key == "apart") {
            Append(safety->apart, ReadList(line.value));
        } else if (line.key == "negated by") {
            Append(safety->negatedBy, ReadList(line.value));
        } else if (line.key == "refuted by") {
            Append(safety->refutedBy, ReadList(line.value));
        } else if (line.key == "already" && caution) {
            Append(safety->already, ReadList(line.value));
        } else if (line.key == "say") {
            // Several "say:" lines join into one text with a space between them, while a second
            // "warning:" replaces the first.
            safety->say.append(safety->say.empty() ? "" : " ").append(line.value);
        } else if (line.key == "warning" && safety->kind == SafetyEntry::Kind::Emergency) {
            safety->warning = line.value;
        } else {
            const char* kind = safety->kind == SafetyEntry::Kind::Emergency ? "an emergency"
                               : caution                                    ? "a caution"
                                                                            : "a refusal";
            Fail(std::string(kind) + " has no \"" + line.key + ":\"");
        }
    }

    static void Append(std::vector<Phrase>& to, std::vector<Phrase> more) {
        to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }

    // Phrases separated by commas; "$name" is the named set's phrases.
    std::vector<Phrase> ReadList(const std::string& value) {
        std::vector<Phrase> phrases;
        for (const std::string& item : SplitList(value)) {
            // SplitList drops empty items, so item[0] exists.
            if (item[0] != '$') {
                phrases.push_back(ReadPhrase(item));
                continue;
            }
            // Set names are matched exactly, upper and lower case included, unlike keys and
            // titles.
            auto found = sets.find(item.substr(1));
            if (found == sets.end()) Fail("no set named \"" + item.substr(1) + "\" before this line");
            Append(phrases, found->second);
        }
        return phrases;
    }

    Trigger ReadTrigger(const std::string& value) {
        Trigger trigger;
        std::size_t at = 0;
        // "a, b & c" gives the lists {a, b} and {c}. A trailing & leaves an empty last piece,
        // which the check below rejects.
        while (at <= value.size()) {
            std::size_t end = std::min(value.find('&', at), value.size());
            std::vector<Phrase> list = ReadList(value.substr(at, end - at));
            if (list.empty()) Fail(at == 0 ? "\"when:\" has no phrase" : "nothing after & in \"when:\"");
            trigger.lists.push_back(std::move(list));
            at = end + 1;
        }
        if (trigger.lists.size() > MaxLists) {
            Fail("\"when:\" joins at most " + std::to_string(MaxLists) + " lists with &");
        }
        return trigger;
    }

    // Keeps words and prefix the same length, one flag for each word. "lock out*" gives the words
    // lock and out with the flags false and true.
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
            // When one written word splits into several parts, the star belongs to the last of
            // them.
            phrase.prefix.back() = star;
        }
        return phrase;
    }

    // "First (Live)" and "first  (live)" are the key "first (live)".
    static std::string KeyOf(const std::string& text) {
        std::string key;
        for (char c : TrimText(text)) {
            if (c == ' ' && (key.empty() || key.back() == ' ')) continue;
            // The cast is needed because tolower is undefined for a negative char, which a byte of
            // non-ASCII text can be.
            key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return key;
    }

    // Empty items are dropped, so "a,,b," gives a and b. A comma always separates; there is no way
    // to escape one.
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
        // Fail reports number, so it points at the entry's first line during the checks rather
        // than at the line that ended the entry.
        number = startLine;
        if (topic) FinishTopic();
        if (safety) FinishSafety();
        number = saved;
        // Both were moved from if they were set; clearing them makes a second Finish do nothing
        // and lets Start open either kind.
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
        // Refusals and cautions have no warning, and SafetyLine rejects the key for them.
        if (safety->kind == SafetyEntry::Kind::Emergency && safety->warning.empty()) {
            Fail("emergency \"" + safety->title + "\" has no \"warning:\"");
        }
        Place(guide.safety, std::move(*safety));
    }

    // Titles are compared without regard to case. A replacement takes over the old entry's
    // position, so the order of the rest is kept, and it replaces the whole entry, with nothing
    // merged. Safety entries share one list, so a refusal can replace an emergency of the same
    // title.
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
    // The line that opened the current entry.
    std::size_t startLine = 0;
    std::optional<GuideTopic> topic;
    std::optional<SafetyEntry> safety;
    // Not cleared between files, so a set from the safety files can be used in the guide files.
    std::map<std::string, std::vector<Phrase>> sets;
};

}  // namespace

Guide ParseGuide(const std::vector<GuideFile>& files) {
    Guide guide;
    Parser parser(guide);
    for (const GuideFile& file : files) parser.Read(file);
    // Last, so a plant's file may word the opening its own way.
    if (!guide.emergencyOpening.empty()) {
        for (SafetyEntry& entry : guide.safety) {
            // The entry's own text is not empty, as FinishSafety has checked, so the joining space
            // always has words after it.
            if (entry.kind == SafetyEntry::Kind::Emergency) entry.say = guide.emergencyOpening + " " + entry.say;
        }
    }
    return guide;
}

// The Guide holds its own copies of the strings, so it does not depend on the files' text once
// parsed.
Guide BuiltInGuide() {
    std::vector<GuideFile> files = BuiltInSafetyFiles();
    for (const GuideFile& file : BuiltInGuideFiles()) files.push_back(file);
    return ParseGuide(files);
}

}  // namespace tarvex::server
