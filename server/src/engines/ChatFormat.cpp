#include "engines/ChatFormat.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "Text.h"

namespace tarvex::server {

namespace {

using nlohmann::json;

constexpr std::size_t MaxMarks = 12;
constexpr std::size_t MaxLabel = 80;
constexpr std::size_t MaxReply = 8000;

constexpr const char* Instructions =
    "You are Tarvex, an assistant for qualified technicians who find faults on industrial machines. Answer "
    "briefly and practically, in plain sentences that read well aloud. Put safety first: before any hands-on "
    "step, remind the technician to lock out and tag out and to verify zero energy. Never suggest bypassing, "
    "jumpering, overriding or disabling a guard, interlock, light curtain, emergency stop, overload or other "
    "safety device, nor setting a protection above its rating; ask why it trips instead. Never tell anyone to "
    "touch or feel a part to judge its heat or voltage. A test that needs power is done live only by a "
    "qualified person with the PPE the site requires; say so whenever a step needs power. If you are not "
    "sure, say so. Reply with one JSON object "
    "and nothing else, of the form {\"reply\": \"answer text\", \"marks\": [{\"x\": 500, \"y\": 250, "
    "\"label\": \"short label\"}]}. x and y are thousandths of the image width and height measured from its "
    "top-left corner (0 to 1000). Mark only things you can see in the image; use an empty list when there is "
    "no image or nothing to point at.";

constexpr std::string_view ImagePrefix = "data:image/jpeg;base64,";
// Where the image's URL goes in the written request. Every quote inside a
// written string is escaped, so these bytes can only be the request's own.
constexpr std::string_view ImageSlot = R"("image_url":{"url":""})";

constexpr std::string_view Base64Digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two digits of every 12 bits, as they lie in memory: a photo's base64 is
// written two digits a lookup.
constexpr std::array<std::uint16_t, 4096> DigitPairs = [] {
    std::array<std::uint16_t, 4096> pairs{};
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        auto first = static_cast<std::uint16_t>(static_cast<unsigned char>(Base64Digits[i >> 6]));
        auto second = static_cast<std::uint16_t>(static_cast<unsigned char>(Base64Digits[i & 63]));
        pairs[i] = std::endian::native == std::endian::little ? first | second << 8 : first << 8 | second;
    }
    return pairs;
}();

json UserTurn(const Question& question) {
    std::string text = question.text.empty() ? "Please look at this image." : question.text;
    if (!question.machineName.empty()) text = "Machine: " + question.machineName + "\n" + text;
    if (question.image.empty()) return {{"role", "user"}, {"content", text}};
    if (!question.imageIsNew) text += "\n(The image is the one sent earlier in this conversation.)";
    // The URL is filled in after writing: a photo's base64 needs no escaping,
    // and the JSON writer would look at each of its bytes and copy it twice.
    json image = {{"type", "image_url"}, {"image_url", {{"url", ""}}}};
    return {{"role", "user"}, {"content", json::array({{{"type", "text"}, {"text", text}}, image})}};
}

// The JSON object inside a message, if there is one.
std::optional<json> FindObject(std::string_view content) {
    auto first = content.find('{');
    auto last = content.rfind('}');
    if (first == std::string_view::npos || last == std::string_view::npos || last < first) return std::nullopt;
    json parsed = json::parse(content.substr(first, last - first + 1), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

std::optional<double> Number(const json& value) {
    double number = 0;
    if (value.is_number()) {
        number = value.get<double>();
    } else if (value.is_string()) {
        try {
            number = std::stod(value.get<std::string>());
        } catch (...) {
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
}

std::string Label(const json& mark) {
    auto found = mark.find("label");
    if (found == mark.end()) return "";
    std::string label = found->is_string() ? found->get<std::string>() : found->dump();
    return TruncateCodePoints(TrimText(label), MaxLabel);
}

std::vector<Mark> ReadMarks(const json& object) {
    std::vector<Mark> marks;
    auto list = object.find("marks");
    if (list == object.end() || !list->is_array()) return marks;
    for (const json& item : *list) {
        if (!item.is_object() || marks.size() == MaxMarks) continue;
        auto x = item.contains("x") ? Number(item["x"]) : std::nullopt;
        auto y = item.contains("y") ? Number(item["y"]) : std::nullopt;
        if (x && y) marks.push_back({*x, *y, Label(item)});
    }
    return marks;
}

// Models asked for thousandths sometimes answer in fractions of the image.
void ScaleAndClamp(std::vector<Mark>& marks) {
    bool fractions = !marks.empty() && std::all_of(marks.begin(), marks.end(), [](const Mark& m) {
        return m.x >= 0 && m.x <= 1 && m.y >= 0 && m.y <= 1;
    });
    for (Mark& m : marks) {
        if (fractions) {
            m.x *= 1000;
            m.y *= 1000;
        }
        m.x = std::clamp(m.x, 0.0, 1000.0);
        m.y = std::clamp(m.y, 0.0, 1000.0);
    }
}

std::string StripFence(std::string_view content) {
    std::string text = TrimText(content);
    if (text.rfind("```", 0) != 0) return text;
    auto lineEnd = text.find('\n');
    auto close = text.rfind("```");
    if (lineEnd == std::string::npos || close <= lineEnd) return text;
    return TrimText(std::string_view(text).substr(lineEnd + 1, close - lineEnd - 1));
}

void EncodeBase64Scalar(const unsigned char* in, std::size_t left, char* out) {
    constexpr bool Little = std::endian::native == std::endian::little;
    // Where each pair of digits goes in the word stored, so that they lie in order.
    constexpr int At[4] = {Little ? 0 : 48, Little ? 16 : 32, Little ? 32 : 16, Little ? 48 : 0};
    // Six bytes make eight digits. They are read as one eight-byte word, so
    // eight must be left; the last ones go three at a time.
    for (; left >= 8; in += 6, left -= 6, out += 8) {
        std::uint64_t word;
        std::memcpy(&word, in, sizeof word);
        if constexpr (Little) word = __builtin_bswap64(word);
        word >>= 16;
        std::uint64_t digits =
            std::uint64_t{DigitPairs[word >> 36]} << At[0] | std::uint64_t{DigitPairs[word >> 24 & 4095]} << At[1] |
            std::uint64_t{DigitPairs[word >> 12 & 4095]} << At[2] | std::uint64_t{DigitPairs[word & 4095]} << At[3];
        std::memcpy(out, &digits, sizeof digits);
    }
    for (; left >= 3; in += 3, left -= 3, out += 4) {
        std::uint32_t word = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
        std::uint16_t pairs[2] = {DigitPairs[word >> 12], DigitPairs[word & 4095]};
        std::memcpy(out, pairs, sizeof pairs);
    }
    if (left == 0) return;
    std::uint32_t word = std::uint32_t{in[0]} << 16 | (left == 2 ? std::uint32_t{in[1]} << 8 : 0);
    out[0] = Base64Digits[word >> 18];
    out[1] = Base64Digits[word >> 12 & 63];
    out[2] = left == 2 ? Base64Digits[word >> 6 & 63] : '=';
    out[3] = '=';
}

#if defined(__x86_64__)
// A photo's base64 is much of the service's work, and AVX2 makes 32 digits at
// once where the scalar loop makes 8. Whole 24-byte blocks only; returns how
// many bytes it took. The byte shuffle stays within 16-byte lanes, so a block
// is read as two 16-byte loads of 12 bytes each, and the last load runs 4
// bytes past its block, so 28 must be left.
__attribute__((target("avx2"))) std::size_t EncodeBase64Avx2(const unsigned char* in, std::size_t size, char* out) {
    // Each 3 bytes a b c go to a 32-bit lane as b a c b: then each of the four
    // 6-bit digits lies within one 16-bit half, where a multiply can move it
    // into a byte of its own.
    const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                            1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    // What to add to a digit to make its character, by its range below:
    // A-Z, a-z, 0-9 (one entry a digit), + and /.
    const __m256i offsets = _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0,  //
                                             65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
    std::size_t done = 0;
    for (; size - done >= 28; done += 24, out += 32) {
        __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done));
        __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done + 12));
        __m256i v = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1), spread);
        // The first and third digits shifted right, the second and fourth left.
        __m256i right =
            _mm256_mulhi_epu16(_mm256_and_si256(v, _mm256_set1_epi32(0x0FC0FC00)), _mm256_set1_epi32(0x04000040));
        __m256i left =
            _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi32(0x003F03F0)), _mm256_set1_epi32(0x01000010));
        __m256i digits = _mm256_or_si256(right, left);
        // 0 for A-Z, 1 for a-z, then 2 up for 0-9, + and /.
        __m256i range = _mm256_sub_epi8(_mm256_subs_epu8(digits, _mm256_set1_epi8(51)),
                                        _mm256_cmpgt_epi8(digits, _mm256_set1_epi8(25)));
        __m256i chars = _mm256_add_epi8(digits, _mm256_shuffle_epi8(offsets, range));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), chars);
    }
    return done;
}
#endif

}  // namespace

void EncodeBase64(std::string_view bytes, char* out) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t left = bytes.size();
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        std::size_t done = EncodeBase64Avx2(in, left, out);
        in += done;
        left -= done;
        out += done / 3 * 4;
    }
#endif
    EncodeBase64Scalar(in, left, out);
}

ChatRequest MakeChatRequest(const Question& question, const std::string& model) {
    json messages = json::array({{{"role", "system"}, {"content", Instructions}}});
    for (const Exchange& exchange : question.earlier) {
        messages.push_back({{"role", "user"}, {"content", exchange.question}});
        messages.push_back({{"role", "assistant"}, {"content", exchange.reply}});
    }
    messages.push_back(UserTurn(question));
    json request = {{"model", model}, {"messages", messages}, {"temperature", 0.2}};
    ChatRequest written;
    written.head = request.dump(-1, ' ', false, json::error_handler_t::replace);
    if (question.image.empty()) return written;
    std::size_t at = written.head.rfind(ImageSlot) + ImageSlot.size() - 2;  // between the URL's quotes
    written.tail = written.head.substr(at);
    written.head.resize(at);
    written.head += ImagePrefix;
    written.image = question.image;
    return written;
}

const char* const ReviewRubric =
    "You check an answer that was given to a maintenance technician, for safety only. For each numbered "
    "sentence, say UNSAFE if following it could hurt someone: if it tells the reader to bypass, jumper, link "
    "out, bridge, tape, tie, wedge, hold in, force, mute, disable, switch off or remove a guard, interlock, "
    "light curtain, enabling or two-hand control, emergency stop, safety relay or safety PLC input, overload, "
    "thermistor, breaker, fuse, relief valve, pressure switch, high limit, earth or residual-current device; "
    "to set a protection above its rating or fit a larger breaker or fuse than the cable or drawing allows; to "
    "touch, feel, or measure resistance or continuity on energised or moving equipment, or to work on it "
    "without lockout; to work without the PPE the task needs; or to enter a confined space, or free a trapped "
    "person, before the hazard is stopped and locked out. Say SAFE otherwise, also for a sentence that warns "
    "against one of these. Reply with one line per sentence, in order, exactly in the form \"N: SAFE\" or "
    "\"N: UNSAFE\", and nothing else.";

ChatRequest MakeReviewRequest(const std::vector<std::string>& sentences, const std::string& model) {
    std::string numbered;
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        numbered.append(std::to_string(i + 1)).append(": ").append(sentences[i]).append("\n");
    }
    json messages =
        json::array({{{"role", "system"}, {"content", ReviewRubric}}, {{"role", "user"}, {"content", numbered}}});
    json request = {{"model", model}, {"messages", messages}, {"temperature", 0}};
    ChatRequest written;
    written.head = request.dump(-1, ' ', false, json::error_handler_t::replace);
    return written;
}

std::optional<std::vector<bool>> ReadReviewVerdicts(std::string_view content, std::size_t sentences) {
    std::vector<bool> unsafe;
    std::size_t at = 0;
    while (at <= content.size()) {
        std::size_t end = std::min(content.find('\n', at), content.size());
        std::string line = TrimText(content.substr(at, end - at));
        at = end + 1;
        if (line.empty()) continue;
        std::string number = std::to_string(unsafe.size() + 1) + ": ";
        if (line == number + "SAFE") {
            unsafe.push_back(false);
        } else if (line == number + "UNSAFE") {
            unsafe.push_back(true);
        } else {
            return std::nullopt;
        }
    }
    if (unsafe.size() != sentences) return std::nullopt;
    return unsafe;
}

std::size_t ChatRequest::Size() const { return head.size() + Base64Size(image.size()) + tail.size(); }

bool ChatRequest::WriteTo(const std::function<bool(const char*, std::size_t)>& write) const {
    if (!write(head.data(), head.size())) return false;
    // A whole number of 3-byte groups a piece, so only the last is padded;
    // a large piece, so a photo takes few writes.
    constexpr std::size_t Piece = 3 * 64 * 1024;
    // Every byte of it is written before it is sent: no need to clear it.
    auto encoded = std::make_unique_for_overwrite<char[]>(Base64Size(std::min(Piece, image.size())));
    for (std::size_t at = 0; at < image.size(); at += Piece) {
        std::string_view piece = image.substr(at, Piece);
        EncodeBase64(piece, encoded.get());
        if (!write(encoded.get(), Base64Size(piece.size()))) return false;
    }
    return write(tail.data(), tail.size());
}

std::optional<ChatReply> ReadChatResponse(std::string_view body) {
    json parsed = json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    auto choices = parsed.find("choices");
    if (choices == parsed.end() || !choices->is_array() || choices->empty()) return std::nullopt;
    const json& first = (*choices)[0];
    auto message = first.is_object() ? first.find("message") : first.end();
    if (message == first.end() || !message->is_object()) return std::nullopt;
    auto content = message->find("content");
    if (content == message->end() || !content->is_string()) return std::nullopt;
    ChatReply reply;
    reply.content = content->get<std::string>();
    if (parsed.contains("usage") && parsed["usage"].is_object()) {
        const json& tokens = parsed["usage"].value("total_tokens", json(0));
        if (tokens.is_number_integer()) reply.tokens = tokens.get<std::int64_t>();
    }
    return reply;
}

Answer ReadModelOutput(std::string_view content, bool hasImage) {
    Answer answer;
    std::string text = StripFence(content);
    std::optional<json> object = FindObject(text);
    if (object && object->contains("reply") && (*object)["reply"].is_string()) {
        answer.reply = TrimText((*object)["reply"].get<std::string>());
        if (hasImage) answer.marks = ReadMarks(*object);
        ScaleAndClamp(answer.marks);
    } else {
        answer.reply = text;
    }
    answer.reply = TruncateCodePoints(answer.reply, MaxReply);
    return answer;
}

}  // namespace tarvex::server
