#pragma once

#include <cstddef>
#include <memory>

#include "engines/AnswerEngine.h"
#include "engines/Guide.h"
#include "photo/PhotoFindings.h"
#include "photo/PhotoReader.h"

namespace tarvex::server {

class TopicIndex;

// Answers from the offline troubleshooting guide, with no network: the best
// topic gives a short safety line and at most four steps, and a second
// question on the same topic gets the next steps. It says that it is the
// offline guide. A photo sent with the question is read: its codes count as
// typed, a nameplate's ratings are repeated, and each is marked where it was
// read. The machine's closest earlier exchange is recalled in one line.
// Emergencies and unsafe requests are the safety gate's, in front of it.
class OfflineEngine final : public AnswerEngine {
public:
    // The guide built into the service. Throws GuideError when its data is
    // bad or has no topics.
    OfflineEngine();
    explicit OfflineEngine(const Guide& guide);
    // With a photo reader of its own settings (a budget, a wait).
    OfflineEngine(const Guide& guide, std::unique_ptr<PhotoReader> reader);
    ~OfflineEngine() override;

    std::optional<Answer> Ask(const Question& question, std::string& failure) override;
    // Only the photo that comes with a question: one sent before was read then.
    bool LooksAtImages() const override { return true; }
    bool LooksAtEarlierImages() const override { return false; }
    std::optional<PhotoText> ReadImage(const std::string& jpeg) override { return reader->Read(jpeg); }
    std::optional<PhotoReader::Load> PhotoLoad() const override { return reader->Now(); }
    std::vector<std::string> RecallWords(const std::string& text, const std::optional<PhotoText>& photo) const override;

    const Guide& Data() const { return guide; }

private:
    std::vector<std::string> WordsToRecall(const std::string& text) const;
    const GuideTopic* TopicOf(const std::string& text, const GuideTopic* current, bool codeRead = false) const;
    // The session's topic, and how many questions in a row were on it (its
    // first steps, then its next ones, then nothing new).
    const GuideTopic* EarlierTopic(const std::vector<Exchange>& earlier, std::size_t& asked) const;
    std::string TopicReply(const Question& question, const std::string& text, const PhotoFindings& seen,
                           const GuideTopic* now, const GuideTopic* before, std::size_t askedBefore) const;
    std::string NoTopic() const;
    // text: the question with the codes read from its photo.
    std::string RecallLine(const Question& question, const std::string& text) const;

    Guide guide;
    std::unique_ptr<TopicIndex> index;
    std::unique_ptr<PhotoReader> reader;
};

}  // namespace tarvex::server
