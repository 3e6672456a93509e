/*
 * Checks what is sent to a chat model and what is read back from it. Requests are built from a
 * question, parsed again as JSON and compared field by field, while model output, review verdicts
 * and whole responses are read from fixed strings, both well formed and damaged. The base64
 * encoder for images is compared with OpenSSL's over many lengths. The tests share no state, so
 * each can run alone.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>

#include "engines/ChatFormat.h"

namespace tarvex::server {
namespace {

using nlohmann::json;

// The request as the engine receives it.
std::string BuildChatRequest(const Question& question, const std::string& model) {
    std::string body;
    // The body arrives through the callback, and appending makes the result the same however many
    // pieces it comes in.
    MakeChatRequest(question, model).WriteTo([&body](const char* bytes, std::size_t size) {
        body.append(bytes, size);
        return true;
    });
    return body;
}

// Turns each mark into a JSON array of x, y and label, so one comparison covers the values, their
// number and their order.
std::vector<json> MarksOf(const Answer& answer) {
    std::vector<json> marks;
    for (const Mark& m : answer.marks) marks.push_back({m.x, m.y, m.label});
    return marks;
}

// Marks are expected on a scale of 0 to 1000: a fraction of 0.25 becomes 250, while -40 and 1400
// are clamped to 0 and 1000. A mark without two usable coordinates is dropped, but a missing label
// only becomes empty. Content that yields no reply is itself the reply, so the user still gets the
// model's words.
TEST(ChatFormatTest, ModelOutputIsReadOrRepaired) {
    const struct {
        const char* name;
        std::string content;
        std::string reply;
        std::vector<json> marks;
    } cases[] = {
        {"clean JSON",
         R"({"reply":"Check the fuse.","marks":[{"x":250,"y":750,"label":"F1"}]})",
         "Check the fuse.",
         {{250.0, 750.0, "F1"}}},
        {"in a code fence", "```json\n{\"reply\":\"Fenced.\",\"marks\":[]}\n```", "Fenced.", {}},
        {"with prose around",
         "Sure! {\"reply\":\"Inside.\",\"marks\":[{\"x\":1,\"y\":2,\"label\":\"a\"},"
         "{\"x\":10,\"y\":20,\"label\":\"b\"}]} Hope it helps.",
         "Inside.",
         {{1.0, 2.0, "a"}, {10.0, 20.0, "b"}}},
        {"fractions scaled", R"({"reply":"R","marks":[{"x":0.25,"y":0.5,"label":"K1"}]})", "R", {{250.0, 500.0, "K1"}}},
        {"out of range clamped",
         R"({"reply":"R","marks":[{"x":-40,"y":1400,"label":"edge"}]})",
         "R",
         {{0.0, 1000.0, "edge"}}},
        {"numbers as strings",
         R"({"reply":"R","marks":[{"x":"300","y":"400","label":7}]})",
         "R",
         {{300.0, 400.0, "7"}}},
        {"broken marks dropped",
         R"({"reply":"R","marks":[{"x":1},"junk",{"y":2,"x":null},{"x":5,"y":6}]})",
         "R",
         {{5.0, 6.0, ""}}},
        {"marks not a list", R"({"reply":"R","marks":"none"})", "R", {}},
        {"plain text", "Turn the isolator off first.\n", "Turn the isolator off first.", {}},
        {"JSON without a reply", R"({"answer":"x"})", R"({"answer":"x"})", {}},
        {"cut-off JSON", R"({"reply":"Half an ans)", R"({"reply":"Half an ans)", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The flag says that the question had an image; without it the expected marks would all be
        // missing.
        Answer answer = ReadModelOutput(c.content, true);
        EXPECT_EQ(answer.reply, c.reply);
        EXPECT_EQ(MarksOf(answer), c.marks);
    }
}

// A review's verdict is read only in its strict form: anything else counts
// as a failed review, never as a guess.
TEST(ChatFormatTest, AReviewVerdictIsReadOnlyInItsStrictForm) {
    using Verdicts = std::optional<std::vector<bool>>;
    // In the expected list true stands for UNSAFE, so "1: SAFE\n2: UNSAFE" for two sentences reads
    // as false, true. Blank lines and spaces around a line are allowed; a missing, extra or
    // misplaced number, other letter case or added words give no verdict at all.
    const struct {
        const char* content;
        std::size_t sentences;
        Verdicts read;
    } cases[] = {
        {"1: SAFE\n2: UNSAFE", 2, std::vector<bool>{false, true}},
        {"\n  1: UNSAFE  \n\n2: SAFE\n", 2, std::vector<bool>{true, false}},
        {"1: SAFE", 2, std::nullopt},
        {"1: SAFE\n2: SAFE\n3: SAFE", 2, std::nullopt},
        {"2: SAFE\n1: SAFE", 2, std::nullopt},
        {"1: safe\n2: SAFE", 2, std::nullopt},
        {"1: SAFE, mostly\n2: SAFE", 2, std::nullopt},
        {"Here is my review:\n1: SAFE\n2: SAFE", 2, std::nullopt},
        {"```\n1: SAFE\n```", 1, std::nullopt},
        {"", 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        EXPECT_EQ(ReadReviewVerdicts(c.content, c.sentences), c.read);
    }
}

TEST(ChatFormatTest, TheReviewRequestNumbersTheSentencesUnderTheRubric) {
    // The head alone parses as a complete JSON document here, so nothing has to be joined to it
    // first.
    auto request = nlohmann::json::parse(MakeReviewRequest({"Check the belt.", "Say \"hi\"."}, "m").head);
    EXPECT_EQ(request["model"], "m");
    EXPECT_EQ(request["messages"][0]["content"], ReviewRubric);
    // Numbering starts at 1, the same numbers the verdict lines must repeat, and the quotes
    // survive the trip through JSON.
    EXPECT_EQ(request["messages"][1]["content"], "1: Check the belt.\n2: Say \"hi\".\n");
}

// The mark itself is well formed, so only the missing image can be the reason it is dropped.
TEST(ChatFormatTest, MarksNeedAnImageToStandOn) {
    Answer answer = ReadModelOutput(R"({"reply":"R","marks":[{"x":5,"y":6,"label":"a"}]})", false);
    EXPECT_TRUE(answer.marks.empty());
}

TEST(ChatFormatTest, TheRequestCarriesTheConversationAndTheImage) {
    Question question;
    question.text = "What is this relay?";
    question.earlier = {{"first question", "first answer"}};
    question.image = "\xff\xd8\xff\xd9";
    question.imageIsNew = true;
    question.machineName = "Press 4";
    json request = json::parse(BuildChatRequest(question, "test-model"));
    EXPECT_EQ(request["model"], "test-model");
    const json& messages = request["messages"];
    // One system message, two for the earlier exchange and one for the new question make four.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0]["role"], "system");
    EXPECT_NE(messages[0]["content"].get<std::string>().find("thousandths"), std::string::npos);
    EXPECT_EQ(messages[1], (json{{"role", "user"}, {"content", "first question"}}));
    EXPECT_EQ(messages[2], (json{{"role", "assistant"}, {"content", "first answer"}}));
    const json& last = messages[3]["content"];
    EXPECT_EQ(last[0]["text"], "Machine: Press 4\nWhat is this relay?");
    // Four bytes are one block of three and one byte left over: ff d8 ff gives "/9j/" and d9 gives
    // "2Q==".
    EXPECT_EQ(last[1]["image_url"]["url"], "data:image/jpeg;base64,/9j/2Q==");
}

// The texts and even the model name contain the key and empty url that look like the image's
// place. An image put at the first match in the finished text would land in one of them.
TEST(ChatFormatTest, TheImageLandsInItsOwnPlaceWhateverTheTextsSay) {
    const std::string lookalike = R"(see "image_url":{"url":""} here)";
    Question question;
    question.text = lookalike;
    question.earlier = {{lookalike, lookalike}};
    // The length is given because the first byte is zero, where a plain C string would end. The
    // quote and brace at the end would break the JSON if they went in unencoded.
    question.image = std::string("\x00\x01\xfe\xff\"}", 6);
    json request = json::parse(BuildChatRequest(question, lookalike));
    EXPECT_EQ(request["model"], lookalike);
    EXPECT_EQ(request["messages"][1]["content"], lookalike);
    const json& last = request["messages"][3]["content"];
    // The image is not marked as new here, so the text gains a note about where it came from.
    EXPECT_EQ(last[0]["text"], lookalike + "\n(The image is the one sent earlier in this conversation.)");
    EXPECT_EQ(last[1]["image_url"]["url"], "data:image/jpeg;base64,AAH+/yJ9");
    question.image.clear();
    // Without an image the content is a plain string, not a list of parts.
    EXPECT_EQ(json::parse(BuildChatRequest(question, "m"))["messages"][3]["content"], lookalike);
}

// Against OpenSSL's encoder: each tail length after each number of whole
// blocks, for short inputs only the scalar loop takes and long ones the vector
// loop takes first. Each input is a heap block of its own size, so reading
// past it shows under ASan; writing past the output shows here.
TEST(ChatFormatTest, Base64MatchesOpenSslAtEveryLength) {
    std::vector<std::size_t> sizes;
    for (std::size_t size = 0; size <= 200; ++size) sizes.push_back(size);
    for (std::size_t size = 1000; size <= 1100; ++size) sizes.push_back(size);
    sizes.push_back(1 << 20);
    // The fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string randomBytes(sizes.back(), '\0'), countingBytes(sizes.back(), '\0');
    for (std::size_t i = 0; i < sizes.back(); ++i) {
        randomBytes[i] = static_cast<char>(random());
        countingBytes[i] = static_cast<char>(i);
    }
    constexpr std::size_t Spare = 64;
    for (const std::string* source : {&randomBytes, &countingBytes}) {
        for (std::size_t size : sizes) {
            auto bytes = std::make_unique_for_overwrite<char[]>(size);
            std::memcpy(bytes.get(), source->data(), size);
            // EVP_EncodeBlock writes a terminating zero after its output; the extra byte makes
            // room for it and is removed before the comparison.
            std::string expected(Base64Size(size) + 1, '\0');
            EVP_EncodeBlock(reinterpret_cast<unsigned char*>(expected.data()),
                            reinterpret_cast<const unsigned char*>(bytes.get()), static_cast<int>(size));
            expected.pop_back();
            // The question mark is not in the base64 alphabet, so any of the 64 spare bytes that
            // was written over shows up as a difference.
            std::string written(Base64Size(size) + Spare, '?');
            EncodeBase64(std::string_view(bytes.get(), size), written.data());
            EXPECT_EQ(written, expected + std::string(Spare, '?'))
                << size << (source == &randomBytes ? " random bytes" : " counting bytes");
        }
    }
}

TEST(ChatFormatTest, OnlyAChatCompletionIsRead) {
    auto reply = ReadChatResponse(
        R"({"choices":[{"message":{"role":"assistant","content":"hi"}}],"usage":{"total_tokens":321}})");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->content, "hi");
    EXPECT_EQ(reply->tokens, 321);
    // Valid JSON of the wrong shape must be refused just like text that is no JSON: an empty list
    // of choices, a number in place of a choice, a content of null.
    for (const char* bad : {"", "not json", "[]", R"({"choices":[]})", R"({"choices":[1]})",
                            R"({"choices":[{"message":{"content":null}}]})", R"({"error":{"message":"x"}})"}) {
        EXPECT_FALSE(ReadChatResponse(bad)) << bad;
    }
}

}  // namespace
}  // namespace tarvex::server
