#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engines/AnswerEngine.h"
#include "engines/ChatFormat.h"

namespace httplib {
class Client;
}

namespace tarvex::server {

struct OpenAiSettings {
    std::string url;  // the chat-completions endpoint, e.g. https://host/v1/chat/completions
    std::string key;  // bearer token; empty sends none
    std::string model;
    double timeoutSeconds = 60;
    std::string caFile;  // the authorities that vouch for the engine; empty: the system's
};

// Any chat-completions endpoint that takes images as data: URLs. Each
// question has a client of its own, which keeps concurrent questions apart;
// the clients and their connections are kept for later questions, as a
// connection costs a handshake (TLS, on a real endpoint) and its
// certificates read again.
class OpenAiEngine final : public AnswerEngine {
public:
    // Throws std::invalid_argument for a URL it cannot use.
    explicit OpenAiEngine(OpenAiSettings settings);
    ~OpenAiEngine() override;
    std::optional<Answer> Ask(const Question& question, std::string& failure) override;
    // A second request: the model checks the sentences of its answer against
    // a fixed safety rubric, within the same time-out as an answer.
    bool Reviews() const override { return true; }
    std::optional<std::vector<bool>> Review(const std::vector<std::string>& sentences, std::int64_t& engineUnits,
                                            std::string& failure) override;

private:
    // The model's message for the request, or nothing with failure saying why.
    std::optional<ChatReply> Send(const ChatRequest& body, std::string& failure);
    std::unique_ptr<httplib::Client> TakeClient();
    void GiveBack(std::unique_ptr<httplib::Client> client);

    OpenAiSettings settings;
    std::string origin;  // scheme://host:port
    std::string path;
    std::mutex idleMutex;
    std::vector<std::unique_ptr<httplib::Client>> idle;  // their last question answered
};

}  // namespace tarvex::server
