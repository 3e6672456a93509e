// The offline guide with a question it has not seen: spoken numbers, fault
// codes, readings, topics and the words it recalls by. The text before the
// first NUL is the question; each further NUL-separated pair is an earlier
// question and reply of the session.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Text.h"
#include "engines/OfflineEngine.h"
#include "engines/OfflineGuide.h"
#include "engines/SpokenNumbers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarvex::server;
    static OfflineEngine* engine = new OfflineEngine;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    for (std::size_t at = 0; at <= input.size() && parts.size() < 9;) {
        std::size_t end = input.find('\0', at);
        if (end == std::string_view::npos) end = input.size();
        parts.emplace_back(input.substr(at, end - at));
        at = end + 1;
    }
    // The service hands on only valid text, trimmed.
    for (const std::string& part : parts) {
        if (!IsValidUtf8(part)) return 0;
    }
    Question question;
    question.text = TrimText(parts[0]);
    for (std::size_t i = 1; i + 1 < parts.size(); i += 2) question.earlier.push_back({parts[i], parts[i + 1]});
    (void)WithDigits(question.text);
    (void)FaultCodes(question.text);
    (void)ReadingNotes(question.text);
    (void)AmpsReading(question.text);
    (void)engine->RecallWords(question.text, std::nullopt);
    std::string failure;
    (void)engine->Ask(question, failure);
    return 0;
}
