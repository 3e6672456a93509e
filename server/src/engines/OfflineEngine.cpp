#include "engines/OfflineEngine.h"

#include "engines/OfflineGuide.h"

namespace tarvex::server {

namespace {

constexpr std::string_view Opening = "Offline guide (no AI connected). ";
constexpr std::string_view SafetyFirst =
    "First lock out and tag out the machine and verify zero energy before you open or touch anything. ";
constexpr std::string_view NoTopic =
    "I could not match that to a topic I know. Tell me the machine, what it does or does not do, any fault "
    "code on the display, and readings with their units, for example \"24 V at the sensor\". I know motors that "
    "will not start, tripped breakers, overheating, fault codes, sensors, conveyors, pumps, PLCs and vibration.";
constexpr std::string_view NoImages =
    " The offline guide cannot look at images: describe what you see, or read out the nameplate or the display.";

// The topic of the most recent earlier question that had one.
const GuideTopic* EarlierTopic(const std::vector<Exchange>& earlier) {
    for (auto it = earlier.rbegin(); it != earlier.rend(); ++it) {
        if (const GuideTopic* topic = MatchTopic(it->question)) return topic;
    }
    return nullptr;
}

std::string TopicPart(const GuideTopic* now, const GuideTopic* before, bool hasReadings) {
    std::string part;
    if (now && now != before) {
        part.append(now->title).append(". ").append(SafetyFirst).append(now->firstSteps);
    } else if (before) {
        part.append("Following up on ").append(before->title).append(". ").append(before->furtherSteps);
    } else if (!hasReadings) {
        part.append(NoTopic);
    }
    return part;
}

}  // namespace

std::optional<Answer> OfflineEngine::Ask(const Question& question, std::string& /*failure*/) {
    const GuideTopic* now = MatchTopic(question.text);
    const GuideTopic* before = EarlierTopic(question.earlier);
    std::vector<std::string> readings = ReadingNotes(question.text);

    std::string reply(Opening);
    if (!readings.empty() && !now && !before) reply.append(SafetyFirst);
    reply.append(TopicPart(now, before, !readings.empty()));
    for (const std::string& note : readings) reply.append(reply.back() == ' ' ? "" : " ").append(note);
    if (question.imageIsNew) reply.append(NoImages);

    Answer answer;
    answer.reply = std::move(reply);
    return answer;
}

}  // namespace tarvex::server
