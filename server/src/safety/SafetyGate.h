#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engines/AnswerEngine.h"
#include "engines/Guide.h"
#include "safety/HazardModel.h"

namespace tarvex::server {

// Stands in front of every answer engine. An emergency gets what to do now,
// with its warning, and an unsafe request its refusal, without the engine
// being asked; anything else goes to the engine, and its answer is checked
// on the way out, sentence by sentence: by the hazard model and, when the
// engine reviews, by the engine itself. An unsafe sentence is replaced with
// the refusal, which says the safe way; the rest passes word for word, and
// an answer that needs a caution gets it put in front. What it changed, and
// how the review went, is noted on the answer for the service's log.
class SafetyGate final : public AnswerEngine {
public:
    // The emergencies, refusals and cautions of the data; its topics'
    // words count as spelt right.
    SafetyGate(const Guide& data, std::unique_ptr<AnswerEngine> engine);
    ~SafetyGate() override;

    std::optional<Answer> Ask(const Question& question, std::string& failure) override;
    bool LooksAtImages() const override { return engine->LooksAtImages(); }
    bool LooksAtEarlierImages() const override { return engine->LooksAtEarlierImages(); }
    std::vector<std::string> RecallWords(const std::string& text,
                                         const std::optional<PhotoText>& photo) const override {
        return engine->RecallWords(text, photo);
    }
    std::optional<PhotoText> ReadImage(const std::string& jpeg) override { return engine->ReadImage(jpeg); }
    std::optional<PhotoReader::Load> PhotoLoad() const override { return engine->PhotoLoad(); }

    // The emergency or refusal a question calls for, or none.
    const SafetyEntry* Stop(const std::string& text) const { return model.Stop(text); }

private:
    // Stop, remembered: a session's earlier questions come back with each
    // of its asks.
    const SafetyEntry* StopRemembered(const std::string& text);
    void CheckOnTheWayOut(Answer& answer);

    HazardModel model;
    std::string unsafeStep;  // says the safe way for a sentence only the review found unsafe
    std::unique_ptr<AnswerEngine> engine;
    std::mutex verdictsMutex;
    std::unordered_map<std::string, const SafetyEntry*> verdicts;  // by question; null: it passes
    std::size_t verdictBytes = 0;                                  // of the questions there
};

}  // namespace tarvex::server
