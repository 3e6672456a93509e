#include "engines/OfflineEngine.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>

#include "Text.h"
#include "UtcClock.h"
#include "engines/OfflineGuide.h"
#include "engines/SpokenNumbers.h"
#include "engines/TopicIndex.h"
#include "photo/PhotoReader.h"

namespace tarvex::server {

namespace {

constexpr std::string_view Opening = "Offline guide (no AI connected). ";
constexpr std::string_view SafetyLine = "Lock out and verify zero energy before hands-on work. ";
// What a step that needs the power on says first: who may do it and how.
constexpr std::string_view LiveFirst =
    "Live test, qualified person only: re-energise under the site's procedure, with the PPE the arc-flash label "
    "or the site requires and a meter rated for the circuit. ";
constexpr std::string_view LiveAgain = "Live test, same precautions: ";
constexpr std::string_view NoMoreSteps =
    "There are no more steps in the offline guide for this. Tell me what you found, with readings and units.";
constexpr std::string_view NothingRead =
    " The offline guide read no code or nameplate in the image: describe what you see, or read out the nameplate or "
    "the display.";
// Nothing read is no finding when the reading did not end: the technician must not take the photo for empty.
constexpr std::string_view NotReadInTime = " The image was not read in time; ask again or describe what it shows.";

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
    if (steps.empty()) return std::string(NoMoreSteps);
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

std::string Listed(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        text.append(i == 0 ? "" : i + 1 == items.size() ? " and " : ", ").append(items[i]);
    }
    return text;
}

// Which code the answer is about, read or typed, and the question that
// narrows it down unless a nameplate in the photo answered it already.
std::string CodeLine(const std::vector<std::string>& codes, const PhotoFindings& seen) {
    if (codes.empty() && seen.codes.empty()) return "";
    std::string line;
    if (!seen.codes.empty()) {
        std::vector<std::string> read;
        for (const PhotoFinding& code : seen.codes) read.push_back(code.text);
        line = "The display shows " + Listed(read);
    } else {
        line = "You mentioned " + std::string(codes.size() == 1 ? "code " : "codes ") + Listed(codes);
    }
    bool unitKnown = !seen.make.empty() && !seen.model.text.empty();
    return line + (unitKnown ? ". " : ": tell me the make and model of the unit that raised it. ");
}

std::string NameplateLine(const PhotoFindings& seen) {
    if (seen.ratings.empty()) return "";
    std::vector<std::string> parts;
    std::string unit = seen.make;
    if (!seen.model.text.empty()) unit.append(unit.empty() ? "" : " ").append(seen.model.text);
    if (!unit.empty()) parts.push_back(unit);
    for (const PhotoFinding& rating : seen.ratings) parts.push_back(rating.text);
    std::string line;
    for (const std::string& part : parts) line.append(line.empty() ? "" : ", ").append(part);
    return "Nameplate: " + line + ". ";
}

// A current the technician measured, against the one on the plate: above it
// the motor is overloaded.
std::string AgainstNameplate(const std::string& text, const PhotoFindings& seen) {
    auto amps = AmpsReading(text);
    if (!amps || seen.ratedCurrent.empty()) return "";
    double rated = std::stod(seen.ratedCurrent);
    if (rated <= 0) return "";
    std::ostringstream line;
    line << *amps << " A is " << std::lround(*amps / rated * 100) << " % of the " << seen.ratedCurrent
         << " A on the nameplate" << (*amps > rated * 1.05 ? ": the motor is overloaded." : ".");
    return line.str();
}

// Everything the answer names from the photo, where it was read.
std::vector<Mark> MarksOf(const PhotoFindings& seen) {
    std::vector<Mark> marks;
    for (const PhotoFinding& code : seen.codes) marks.push_back(code.mark);
    if (!seen.ratings.empty() && !seen.model.text.empty()) marks.push_back(seen.model.mark);
    for (const PhotoFinding& rating : seen.ratings) marks.push_back(rating.mark);
    return marks;
}

// The question with the codes read from the photo, as if typed.
std::string WithCodesRead(const std::string& text, const PhotoFindings& seen) {
    std::string with = text;
    for (const PhotoFinding& code : seen.codes) with.append(with.empty() ? "" : " ").append(code.text);
    return with;
}

// Two words for the same thing, give or take an ending: "start" and
// "starting", "tripping" and "trips".
bool SameWord(const std::string& a, const std::string& b) {
    if (a == b) return true;
    std::size_t shorter = std::min(a.size(), b.size());
    std::size_t common = 0;
    while (common < shorter && a[common] == b[common]) ++common;
    return common >= 5 || (common == shorter && shorter >= 4);
}

// How many of the question's words an earlier question has too; 0 when that
// is not close enough to recall: at least half of the question's words, and
// two of them when it has more than one, so "motor hot" does not recall
// "motor will not start".
std::size_t Closeness(const std::vector<std::string>& asked, const std::vector<std::string>& before) {
    std::size_t shared = 0;
    for (const std::string& word : asked) {
        if (std::any_of(before.begin(), before.end(), [&](const std::string& other) { return SameWord(word, other); }))
            ++shared;
    }
    // One word alone ("display", "motor") names no fault; one code does.
    const bool alone =
        asked.size() == 1 && std::any_of(asked[0].begin(), asked[0].end(), [](char c) { return c >= '0' && c <= '9'; });
    return shared > 0 && shared * 2 >= asked.size() && (shared >= 2 || alone) ? shared : 0;
}

// The first step an earlier answer gave, without the precautions around it.
std::string FirstStep(const std::string& reply) {
    std::string text = reply.rfind(Opening, 0) == 0 ? reply.substr(Opening.size()) : reply;
    auto first = text.find("1. ");
    if (first != std::string::npos) {
        auto second = text.find(" 2. ", first);
        text = text.substr(first + 3, second == std::string::npos ? std::string::npos : second - first - 3);
        if (text.rfind(LiveFirst, 0) == 0) text = text.substr(LiveFirst.size());
    } else {
        auto end = text.find(". ");
        if (end != std::string::npos) text = text.substr(0, end + 1);
    }
    text = TrimText(text);
    if (!text.empty() && text.back() != '.') text += '.';
    return text;
}

}  // namespace

OfflineEngine::OfflineEngine() : OfflineEngine(BuiltInGuide()) {}

OfflineEngine::OfflineEngine(const Guide& data) : OfflineEngine(data, std::make_unique<PhotoReader>()) {}

OfflineEngine::OfflineEngine(const Guide& data, std::unique_ptr<PhotoReader> photoReader)
    : guide(data), reader(std::move(photoReader)) {
    if (guide.topics.empty()) throw GuideError("the offline guide has no topics");
    index = std::make_unique<TopicIndex>(guide.topics, guide.notMisspelt);
}

OfflineEngine::~OfflineEngine() = default;

namespace {

bool InSteps(const std::vector<GuideStep>& steps, const std::string& word) {
    return std::any_of(steps.begin(), steps.end(), [&](const GuideStep& step) {
        std::vector<std::string> said = WordsOf(step.text);
        return std::find(said.begin(), said.end(), word) != said.end();
    });
}

}  // namespace

// A question that matches another topic than the session's may still only
// answer the steps just given: "it came back after a reset" after "reset once;
// if it comes back at once, stop" names no fault of its own, though "back" and
// "reset" are words of the conveyor and breaker topics. Without the steps'
// own words, such a question matches nothing and stays on the session's topic.
const GuideTopic* OfflineEngine::TopicOf(const std::string& text, const GuideTopic* current, bool codeRead) const {
    std::vector<std::string> words = WordsOf(text);
    // A code on its own ("E07 on the display") still points to the fault-code
    // topics, and so does one the photo's finders took for a code in a form
    // the typed-code matcher does not know ("ALM 31").
    if (codeRead || !FaultCodes(text).empty()) words.push_back("code");
    auto best = index->Best(words);
    if (current && best && &guide.topics[*best] != current) {
        std::erase_if(words, [&](const std::string& word) {
            return InSteps(current->first, word) || InSteps(current->next, word);
        });
        best = index->Best(words);
    }
    return best ? &guide.topics[*best] : nullptr;
}

// The session's topic after its earlier questions, each read as its answer
// read it: in the light of the topic before it.
const GuideTopic* OfflineEngine::EarlierTopic(const std::vector<Exchange>& earlier, std::size_t& asked) const {
    const GuideTopic* topic = nullptr;
    asked = 0;
    for (const Exchange& exchange : earlier) {
        const GuideTopic* now = TopicOf(exchange.question, topic);
        if (!now) continue;
        asked = now == topic ? asked + 1 : 1;
        topic = now;
    }
    return topic;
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

std::vector<std::string> OfflineEngine::RecallWords(const std::string& text,
                                                    const std::optional<PhotoText>& photo) const {
    return WordsToRecall(photo ? WithCodesRead(text, FindInPhoto(*photo)) : text);
}

std::vector<std::string> OfflineEngine::WordsToRecall(const std::string& text) const {
    std::vector<std::string> words = SearchWords(WordsOf(WithDigits(text)));
    // A code is what identifies a fault, whatever else was said: "16#8012" is the words 16 and 8012.
    for (const std::string& code : FaultCodes(text)) {
        for (std::string& word : WordsOf(code)) {
            if (std::find(words.begin(), words.end(), word) == words.end()) words.push_back(std::move(word));
        }
    }
    return words;
}

namespace {

bool SharesCode(const std::vector<std::string>& codes, const std::string& text) {
    std::vector<std::string> theirs = FaultCodes(text);
    return std::any_of(codes.begin(), codes.end(), [&](const std::string& code) {
        return std::find(theirs.begin(), theirs.end(), code) != theirs.end();
    });
}

}  // namespace

// "On 2026-12-01 this machine had: ..." for the closest earlier exchange, if
// one is close enough; of equally close ones, the first (the newest). The
// same fault code, typed, read from the photo or spoken, is close enough by
// itself, newest first; what the technician said next in that session (the
// fix that worked) counts as said with its question, and is repeated.
std::string OfflineEngine::RecallLine(const Question& question, const std::string& text) const {
    std::vector<std::string> codes = FaultCodes(text);
    std::vector<std::string> asked = WordsToRecall(text);
    const RecalledExchange* closest = nullptr;
    std::size_t best = 0;
    for (const RecalledExchange& earlier : question.recalled) {
        std::string said = earlier.question;
        for (const std::string& next : earlier.later) said.append(". ").append(next);
        if (!codes.empty() && SharesCode(codes, said)) {
            closest = &earlier;
            break;
        }
        std::size_t shared = Closeness(asked, WordsToRecall(said));
        if (shared > best) {
            best = shared;
            closest = &earlier;
        }
    }
    if (!closest) return "";
    auto bare = [](std::string line) {
        line = TrimText(line);
        while (!line.empty() && (line.back() == '.' || line.back() == '?')) line.pop_back();
        return line;
    };
    std::string line = "On " + FormatUtcDay(closest->createdUtc) + " this machine had: " + bare(closest->question) +
                       " - the answer then: " + FirstStep(closest->reply);
    if (!closest->later.empty()) line.append(" Then: ").append(bare(closest->later.back())).append(".");
    return line;
}

std::string OfflineEngine::TopicReply(const Question& question, const std::string& text, const PhotoFindings& seen,
                                      const GuideTopic* now, const GuideTopic* before, std::size_t askedBefore) const {
    std::vector<ReadingNote> readings = ReadingNotes(question.text);
    std::string codes = CodeLine(FaultCodes(text), seen);
    LiveMarker live;
    std::string reply(Opening);
    reply.append(NameplateLine(seen));
    if (now && now != before) {
        reply.append(now->title).append(". ").append(SafetyLine).append(codes).append(Steps(now->first, live));
    } else if (before) {
        reply.append("Following up on ").append(before->title).append(". ").append(SafetyLine).append(codes);
        // Its first steps and then its next ones were given: the same again would sound like news.
        reply.append(askedBefore >= 2 ? std::string(NoMoreSteps) : Steps(before->next, live));
    } else if (!readings.empty()) {
        reply.append(SafetyLine).append(codes);
    } else {
        reply.append(NoTopic());
    }
    std::string notes = Notes(readings, live);
    if (!notes.empty()) reply.append(reply.back() == ' ' ? "" : " ").append(notes);
    std::string measured = AgainstNameplate(question.text, seen);
    if (!measured.empty()) reply.append(reply.back() == ' ' ? "" : " ").append(measured);
    while (!reply.empty() && reply.back() == ' ') reply.pop_back();
    std::string recalled = RecallLine(question, text);
    if (!recalled.empty()) reply.append(" ").append(recalled);
    return reply;
}

std::optional<Answer> OfflineEngine::Ask(const Question& question, std::string& /*failure*/) {
    Answer answer;
    PhotoText read;
    if (question.imageIsNew && !question.image.empty())
        read = question.imageText ? *question.imageText : reader->Read(question.image);
    const PhotoFindings seen = FindInPhoto(read);
    std::string text = WithCodesRead(question.text, seen);
    std::size_t asked = 0;
    const GuideTopic* before = EarlierTopic(question.earlier, asked);
    answer.reply = TopicReply(question, text, seen, TopicOf(text, before, !seen.codes.empty()), before, asked);
    if (question.imageIsNew && seen.Empty()) answer.reply.append(read.timedOut ? NotReadInTime : NothingRead);
    answer.marks = MarksOf(seen);
    return answer;
}

}  // namespace tarvex::server
