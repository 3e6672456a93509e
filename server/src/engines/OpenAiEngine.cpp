#include "engines/OpenAiEngine.h"

#include <httplib.h>

#include <chrono>
#include <regex>
#include <stdexcept>

#include "Options.h"
#include "engines/ChatFormat.h"

namespace tarvex::server {

namespace {

constexpr const char* SystemCas = "/etc/ssl/certs/ca-certificates.crt";
// Clients kept between questions, at most: about as many as questions in
// flight at once.
constexpr std::size_t KeptClients = 64;
// An answer is a few paragraphs; one larger than this is a fault of the
// engine or of what stands in for it, and reading it whole would take the
// memory of many requests. Its text is within a MiB, its JSON may escape
// each byte.
constexpr std::size_t MostAnswerText = 1 << 20;
constexpr std::size_t MostAnswerBytes = 2 * MostAnswerText;

std::unique_ptr<httplib::Client> MakeClient(const std::string& origin, const OpenAiSettings& settings) {
    auto client = std::make_unique<httplib::Client>(origin);
    auto timeout =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::duration<double>(settings.timeoutSeconds));
    client->set_connection_timeout(timeout);
    client->set_read_timeout(timeout);
    client->set_write_timeout(timeout);
    client->enable_server_certificate_verification(true);
    client->set_ca_cert_path(settings.caFile.empty() ? SystemCas : settings.caFile.c_str());
    client->set_follow_location(false);
    client->set_keep_alive(true);
    // The request goes out in several writes (headers, then the body in
    // pieces): held back until the engine acknowledges the one before, as
    // the kernel does by default, a short question waited for the engine's
    // delayed acknowledgement, about 20 ms each.
    client->set_tcp_nodelay(true);
    return client;
}

// The body is written while it is sent, from the question's photo.
httplib::Request BuildRequest(const std::string& path, const std::string& key, const ChatRequest& body,
                              std::chrono::steady_clock::time_point deadline) {
    httplib::Request request;
    request.method = "POST";
    request.path = path;
    request.headers.emplace("Content-Type", "application/json");
    request.headers.emplace("Accept", "application/json");
    if (!key.empty()) request.headers.emplace("Authorization", "Bearer " + key);
    // The fields the library's own streaming uploads set: they are the only
    // way to stream a request that also keeps the progress check below.
    request.content_length_ = body.Size();
    request.content_provider_ = [&body](std::size_t, std::size_t, httplib::DataSink& sink) {
        return body.WriteTo([&sink](const char* bytes, std::size_t size) { return sink.write(bytes, size); });
    };
    // The read time-out applies to each read; this bounds the whole answer.
    request.progress = [deadline](std::uint64_t, std::uint64_t) { return std::chrono::steady_clock::now() < deadline; };
    return request;
}

}  // namespace

OpenAiEngine::OpenAiEngine(OpenAiSettings settings) : settings(std::move(settings)) {
    static const std::regex Url(R"(^(https?)://([^/:?#]+|\[[0-9a-fA-F:]+\])(:\d{1,5})?(/[^?#]*)?$)");
    std::smatch parts;
    if (!std::regex_match(this->settings.url, parts, Url)) {
        throw std::invalid_argument("the engine URL must look like https://host[:port]/path");
    }
    std::string host = parts[2].str();
    if (parts[1] == "http" && !IsLoopbackHost(host)) {
        throw std::invalid_argument("the engine URL may use plain http only for a loopback host");
    }
    origin = parts[1].str() + "://" + host + parts[3].str();
    path = parts[4].matched && !parts[4].str().empty() ? parts[4].str() : "/v1/chat/completions";
}

OpenAiEngine::~OpenAiEngine() = default;

std::unique_ptr<httplib::Client> OpenAiEngine::TakeClient() {
    {
        std::lock_guard lock(idleMutex);
        if (!idle.empty()) {
            auto client = std::move(idle.back());
            idle.pop_back();
            return client;
        }
    }
    return MakeClient(origin, settings);
}

void OpenAiEngine::GiveBack(std::unique_ptr<httplib::Client> client) {
    std::lock_guard lock(idleMutex);
    if (idle.size() < KeptClients) idle.push_back(std::move(client));
}

std::optional<ChatReply> OpenAiEngine::Send(const ChatRequest& body, std::string& failure) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                           std::chrono::duration<double>(settings.timeoutSeconds));
    auto client = TakeClient();
    httplib::Request request = BuildRequest(path, settings.key, body, deadline);
    httplib::Response response;
    std::string received;
    bool tooLarge = false;
    request.content_receiver = [&](const char* bytes, std::size_t size, std::uint64_t, std::uint64_t) {
        tooLarge = received.size() + size > MostAnswerBytes;
        if (!tooLarge) received.append(bytes, size);
        return !tooLarge;
    };
    httplib::Error error = httplib::Error::Success;
    // Sent as it is: the other ways of sending copy the request. A client
    // whose request failed goes with its connection, whatever state it is in.
    if (!client->send(request, response, error)) {
        failure = tooLarge ? "engine answer is larger than 1 MiB" : "engine request failed: " + httplib::to_string(error);
        return std::nullopt;
    }
    GiveBack(std::move(client));
    if (response.status != 200) {
        failure = "engine answered HTTP " + std::to_string(response.status);
        return std::nullopt;
    }
    auto chat = ReadChatResponse(received);
    if (!chat) {
        failure = "engine answer is not a chat completion";
        return std::nullopt;
    }
    if (chat->content.size() > MostAnswerText) {
        failure = "engine answer is larger than 1 MiB";
        return std::nullopt;
    }
    return chat;
}

std::optional<Answer> OpenAiEngine::Ask(const Question& question, std::string& failure) {
    auto chat = Send(MakeChatRequest(question, settings.model), failure);
    if (!chat) return std::nullopt;
    Answer answer = ReadModelOutput(chat->content, !question.image.empty());
    if (answer.reply.empty()) {
        failure = "engine answer is empty";
        return std::nullopt;
    }
    answer.engineUnits = chat->tokens;
    return answer;
}

std::optional<std::vector<bool>> OpenAiEngine::Review(const std::vector<std::string>& sentences,
                                                      std::int64_t& engineUnits, std::string& failure) {
    auto chat = Send(MakeReviewRequest(sentences, settings.model), failure);
    if (!chat) return std::nullopt;
    engineUnits += chat->tokens;
    auto verdicts = ReadReviewVerdicts(chat->content, sentences.size());
    if (!verdicts) failure = "the review's verdict is not in the asked format";
    return verdicts;
}

}  // namespace tarvex::server
