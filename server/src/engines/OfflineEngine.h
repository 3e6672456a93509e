#pragma once

#include <memory>

#include "engines/AnswerEngine.h"
#include "engines/Guide.h"

namespace tarvex::server {

class TopicIndex;

// Answers from the offline troubleshooting guide, with no network: the best
// topic gives a short safety line and at most four steps, and a second
// question on the same topic gets the next steps. It says that it is the
// offline guide and never marks an image it cannot see. Emergencies and
// unsafe requests are the safety gate's, in front of it.
class OfflineEngine final : public AnswerEngine {
public:
    // The guide built into the service. Throws GuideError when its data is
    // bad or has no topics.
    OfflineEngine();
    explicit OfflineEngine(const Guide& guide);
    ~OfflineEngine() override;

    std::optional<Answer> Ask(const Question& question, std::string& failure) override;
    bool LooksAtImages() const override { return false; }

    const Guide& Data() const { return guide; }

private:
    const GuideTopic* TopicOf(const std::string& text) const;
    const GuideTopic* EarlierTopic(const std::vector<Exchange>& earlier) const;
    std::string TopicReply(const Question& question, const GuideTopic* now, const GuideTopic* before) const;
    std::string NoTopic() const;

    Guide guide;
    std::unique_ptr<TopicIndex> index;
};

}  // namespace tarvex::server
