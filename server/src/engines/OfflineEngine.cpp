#include "engines/OfflineEngine.h"

#include <algorithm>
#include <cctype>

#include "Text.h"
#include "engines/OfflineGuide.h"
#include "engines/TopicIndex.h"

namespace tarvex::server {

namespace {

constexpr std::string_view Opening = "Offline guide (no AI connected). ";
constexpr std::string_view SafetyLine = "Lock out and verify zero energy before hands-on work. ";
// What a step that needs the power on says first: who may do it and how.
constexpr std::string_view LiveFirst =
    "Live test, qualified person only: re-energise under the site's procedure, with the PPE the arc-flash label "
    "or the site requires and a meter rated for the circuit. ";
constexpr std::string_view LiveAgain = "Live test, same precautions: ";
constexpr std::string_view NoImages =
    " The offline guide cannot look at images: describe what you see, or read out the nameplate or the display.";

// "Measure ..." reads on after a colon as "measure ..."; "PLC ..." stays.
std::string AfterColon(const std::string& step) {
    std::string text = step;
    bool word = text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
                std::islower(static_cast<unsigned char>(text[1]));
    if (word) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// Marks what needs the power on: in full the first time in an answer, then
// by reference, so every live test says who may do it and how.
class LiveMarker {
public:
    std::string Mark(const std::string& text) {
        if (said) return std::string(LiveAgain) + AfterColon(text);
        said = true;
        return std::string(LiveFirst) + text;
    }

private:
    bool said = false;
};

std::string Steps(const std::vector<GuideStep>& steps, LiveMarker& live) {
    if (steps.empty())
        return "That is all the offline guide has on this. Tell me what you found, with readings and units.";
    std::string text;
    for (std::size_t i = 0; i < steps.size() && i < MaxStepsPerAnswer; ++i) {
        text.append(text.empty() ? "" : " ").append(std::to_string(i + 1)).append(". ");
        text.append(steps[i].live ? live.Mark(steps[i].text) : steps[i].text);
    }
    return text;
}

std::string Notes(const std::vector<ReadingNote>& notes, LiveMarker& live) {
    std::string text;
    for (const ReadingNote& note : notes) {
        text.append(text.empty() ? "" : " ").append(note.meaning);
        if (!note.liveCheck.empty()) text.append(" ").append(live.Mark(note.liveCheck));
    }
    return text;
}

std::string CodeLine(const std::vector<std::string>& codes) {
    if (codes.empty()) return "";
    std::string named = codes.size() == 1 ? "code " + codes[0] : "codes " + codes[0] + " and " + codes[1];
    return "You mentioned " + named + ": tell me the make and model of the unit that raised it. ";
}

}  // namespace

OfflineEngine::OfflineEngine() : OfflineEngine(BuiltInGuide()) {}

OfflineEngine::OfflineEngine(const Guide& data) : guide(data) {
    if (guide.topics.empty()) throw GuideError("the offline guide has no topics");
    index = std::make_unique<TopicIndex>(guide.topics);
}

OfflineEngine::~OfflineEngine() = default;

const GuideTopic* OfflineEngine::TopicOf(const std::string& text) const {
    std::vector<std::string> words = WordsOf(text);
    // A code on its own ("E07 on the display") still points to the fault-code topics.
    if (!FaultCodes(text).empty()) words.push_back("code");
    auto best = index->Best(words);
    return best ? &guide.topics[*best] : nullptr;
}

// The topic of the most recent earlier question that had one.
const GuideTopic* OfflineEngine::EarlierTopic(const std::vector<Exchange>& earlier) const {
    for (auto it = earlier.rbegin(); it != earlier.rend(); ++it) {
        if (const GuideTopic* topic = TopicOf(it->question)) return topic;
    }
    return nullptr;
}

std::string OfflineEngine::NoTopic() const {
    std::vector<std::string> areas;
    for (const GuideTopic& topic : guide.topics) {
        if (std::find(areas.begin(), areas.end(), topic.area) == areas.end()) areas.push_back(topic.area);
    }
    std::string known;
    for (std::size_t i = 0; i < areas.size(); ++i) {
        known.append(i == 0 ? "" : i + 1 == areas.size() ? " and " : ", ").append(areas[i]);
    }
    return "I could not match that to a topic I know. Tell me the machine, what it does or does not do, any fault "
           "code, and readings with their units, such as 24 V at the sensor. I know about " +
           known + ".";
}

std::string OfflineEngine::TopicReply(const Question& question, const GuideTopic* now, const GuideTopic* before) const {
    std::vector<ReadingNote> readings = ReadingNotes(question.text);
    std::string codes = CodeLine(FaultCodes(question.text));
    LiveMarker live;
    std::string reply(Opening);
    if (now && now != before) {
        reply.append(now->title).append(". ").append(SafetyLine).append(codes).append(Steps(now->first, live));
    } else if (before) {
        reply.append("Following up on ").append(before->title).append(". ").append(SafetyLine).append(codes);
        reply.append(Steps(before->next, live));
    } else if (!readings.empty()) {
        reply.append(SafetyLine).append(codes);
    } else {
        reply.append(NoTopic());
    }
    std::string notes = Notes(readings, live);
    if (!notes.empty()) reply.append(reply.back() == ' ' ? "" : " ").append(notes);
    while (!reply.empty() && reply.back() == ' ') reply.pop_back();
    if (question.imageIsNew) reply.append(NoImages);
    return reply;
}

std::optional<Answer> OfflineEngine::Ask(const Question& question, std::string& /*failure*/) {
    Answer answer;
    answer.reply = TopicReply(question, TopicOf(question.text), EarlierTopic(question.earlier));
    return answer;
}

}  // namespace tarvex::server
