// The safety gate with a question and an engine's answer it has not seen:
// the text before the first NUL is the question, the rest what the engine
// answers. Both come from outside (the technician, the model).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Text.h"
#include "safety/SafetyGate.h"

namespace {

using namespace tarvex::server;

class Echo final : public AnswerEngine {
public:
    std::optional<Answer> Ask(const Question&, std::string&) override {
        Answer answer;
        answer.reply = reply;
        return answer;
    }
    std::string reply;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Echo* echo = new Echo;
    static SafetyGate* gate = new SafetyGate(BuiltInGuide(), std::unique_ptr<AnswerEngine>(echo));
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    Question question;
    question.text = std::string(input.substr(0, nul));
    echo->reply = nul == std::string_view::npos ? question.text : std::string(input.substr(nul + 1));
    // Questions and model answers reach the gate as valid UTF-8 (the form and the JSON reader check).
    if (!IsValidUtf8(question.text) || !IsValidUtf8(echo->reply)) return 0;
    question.earlier.push_back({echo->reply, question.text});
    std::string failure;
    (void)gate->Ask(question, failure);
    return 0;
}
