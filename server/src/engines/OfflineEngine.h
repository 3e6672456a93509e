#pragma once

#include "engines/AnswerEngine.h"

namespace tarvex::server {

// Answers from a small built-in troubleshooting guide, with no network. It
// says that it is the offline guide, follows up on the topic of the
// session's earlier questions, and never marks an image it cannot see.
class OfflineEngine final : public AnswerEngine {
public:
    std::optional<Answer> Ask(const Question& question, std::string& failure) override;
    bool LooksAtImages() const override { return false; }
};

}  // namespace tarvex::server
