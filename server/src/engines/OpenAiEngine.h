#pragma once

#include <string>

#include "engines/AnswerEngine.h"

namespace tarvex::server {

struct OpenAiSettings {
    std::string url;  // the chat-completions endpoint, e.g. https://host/v1/chat/completions
    std::string key;  // bearer token; empty sends none
    std::string model;
    double timeoutSeconds = 60;
};

// Any chat-completions endpoint that takes images as data: URLs. A fresh
// client per question keeps concurrent questions apart.
class OpenAiEngine final : public AnswerEngine {
public:
    // Throws std::invalid_argument for a URL it cannot use.
    explicit OpenAiEngine(OpenAiSettings settings);
    std::optional<Answer> Ask(const Question& question, std::string& failure) override;

private:
    OpenAiSettings settings;
    std::string origin;  // scheme://host:port
    std::string path;
};

}  // namespace tarvex::server
