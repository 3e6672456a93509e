// The ask request: its form, its progress texts frame by frame, and how an
// answer or a failure reaches the caller.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ClientFixture.h"

namespace tarvex {
namespace {

// Requests and expected form rows both use this one value, so the sessionId field is checked
// against exactly what was passed in.
const std::string Session = "0123456789abcdef0123456789abcdef";

// Everything the routine reports, in order: progress texts and the callbacks.
class AskTest : public ClientTest {
protected:
    // Progress texts and outcomes share one list, so a comparison also checks their order relative
    // to each other, and a second callback would show up as an extra entry.
    std::vector<std::string> events;

    // Builds the routine without starting it; Start hands it to the scheduler. No photo becomes a
    // null pointer, while an empty Bytes becomes a pointer to an empty buffer, and the form rows
    // depend on that difference. The callbacks hold this, so the routine must not run on after the
    // fixture is gone.
    Task Ask(int historyMachineId, std::string text, std::optional<Bytes> photo, std::string machineName = "") {
        return client.Ask(
            Session, machineName, historyMachineId, text,
            photo ? std::make_shared<const Bytes>(std::move(*photo)) : nullptr,
            [this](std::string s) { events.push_back(s); },
            [this](ReplyDto r) {
                // Each reply field goes into the text, so a value left at its default is checked
                // as well: marks=0, empty quotes or saved=false. Marks are reduced to their count,
                // so their coordinates and labels are not compared here.
                events.push_back("success reply='" + r.reply + "' marks=" + std::to_string(r.marks.size()) +
                                 " warning='" + r.warning + "' reason='" + r.reason +
                                 "' saved=" + (r.historySaved ? "true" : "false"));
            },
            [this](RequestFailure f) {
                // The status is printed as a plain number, and 0 stands for no response. The
                // failure's cause is not part of this text; FailureCauseTest.cpp checks it.
                events.push_back("error '" + f.message + "' " + std::to_string(f.status) + " reason='" + f.reason +
                                 "'");
            });
    }
};

// ---- the form

struct FormCase {
    // Also becomes the suffix of the generated test name, so it must be unique within the table
    // and hold only letters, digits and underscores.
    const char* name;
    std::string machineName;
    // Only a positive id reaches the form: 42 gives historyMachineId=42, while 0 and -4 give no
    // such field.
    int historyMachineId;
    std::string text;
    // nullopt means no photo field at all; an empty Bytes still sends one, with an empty value.
    std::optional<Bytes> photo;
    // The whole form in sending order, written as FieldLines renders it. A missing, extra or moved
    // field fails the row.
    std::vector<std::string> fields;
    bool multipart;
};

// GoogleTest finds this overload through the namespace and prints the row's name in its messages;
// without it the struct would be dumped as raw bytes.
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class AskFormTest : public AskTest, public testing::WithParamInterface<FormCase> {};

// Flattens the form so that it can be compared as a list of strings. A plain field reads "text=a";
// a file adds its name and type before the value, so a photo sent as a plain field would not
// match.
std::vector<std::string> FieldLines(const WebRequest& request) {
    std::vector<std::string> lines;
    for (const auto& f : request.form)
        lines.push_back(f.IsFile() ? f.name + " file=" + f.fileName + " type=" + f.contentType + " value=" + f.value
                                   : f.name + "=" + f.value);
    return lines;
}

// The scripted answer only lets the routine finish; its outcome is left to the later tests. What
// counts here is the one recorded request, whose fields are compared as a list and so in order.
TEST_P(AskFormTest, FieldsInOrder) {
    const auto& c = GetParam();
    Script({Answer(200, R"({"reply":"ok"})")});
    Start(Ask(c.historyMachineId, c.text, c.photo, c.machineName));
    RunToEnd();
    // An assertion rather than an expectation, because the lines below read request 0 and need it
    // to exist.
    ASSERT_EQ(web.Count(), 1u);
    EXPECT_EQ(FieldLines(web.Request(0)), c.fields);
    EXPECT_EQ(web.Request(0).IsMultipart(), c.multipart);
}

// The zero byte in the middle catches a photo handled as a C string, which would stop after the
// first five of these eight bytes.
const Bytes Jpeg{0xFF, 0xD8, 'j', 'p', 'g', 0x00, 0xFF, 0xD9};
// Built from the iterator range so that the zero byte is kept. It must stay below Jpeg, since
// constants in one source file are initialized in the order they are defined.
const std::string JpegText(Jpeg.begin(), Jpeg.end());

// The rows fix the order session, machine, history id, text, photo. An empty machine name is sent
// as "unknown", and an empty text still sends "text=". It is the presence of a photo, not its
// size, that makes the form multipart: the row with zero bytes expects true.
INSTANTIATE_TEST_SUITE_P(Forms, AskFormTest,
                         testing::Values(FormCase{"TextOnlyNoHistory",
                                                  "",
                                                  0,
                                                  "Motor hums",
                                                  std::nullopt,
                                                  {"sessionId=" + Session, "machineId=unknown", "text=Motor hums"},
                                                  false},
                                         FormCase{"NegativeHistoryIdIsLeftOut",
                                                  "",
                                                  -4,
                                                  "a",
                                                  std::nullopt,
                                                  {"sessionId=" + Session, "machineId=unknown", "text=a"},
                                                  false},
                                         FormCase{"HistoryIdBeforeText",
                                                  "",
                                                  42,
                                                  "a",
                                                  std::nullopt,
                                                  {"sessionId=" + Session, "machineId=unknown", "historyMachineId=42",
                                                   "text=a"},
                                                  false},
                                         FormCase{"MachineNamePassedOn",
                                                  "Press 4",
                                                  0,
                                                  "a",
                                                  std::nullopt,
                                                  {"sessionId=" + Session, "machineId=Press 4", "text=a"},
                                                  false},
                                         FormCase{"ImageWithEmptyTextStillSendsText",
                                                  "",
                                                  7,
                                                  "",
                                                  Jpeg,
                                                  {"sessionId=" + Session, "machineId=unknown", "historyMachineId=7",
                                                   "text=", "photo file=photo.jpg type=image/jpeg value=" + JpegText},
                                                  true},
                                         FormCase{"EmptyImageIsStillAnImage",
                                                  "",
                                                  0,
                                                  "a",
                                                  Bytes{},
                                                  {"sessionId=" + Session, "machineId=unknown", "text=a",
                                                   "photo file=photo.jpg type=image/jpeg value="},
                                                  true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- progress texts

struct ProgressCase {
    const char* name;
    bool image;
    // Each value is set just before one frame, so the number of entries is also the number of
    // frames run before the answer arrives.
    std::vector<double> progressPerFrame;  // upload progress seen by each later frame
    // Holds one entry more than progressPerFrame, because the first text is reported as soon as
    // the routine starts. The receiving text and the outcome are added by the test.
    std::vector<std::string> texts;        // reported before the callback
};

void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.name; }

class AskProgressTest : public AskTest, public testing::WithParamInterface<ProgressCase> {};

// No answer is scripted, so the request stays open while the test moves its progress by hand.
// Start must already have sent it, since transfer 0 is used before any frame has run when a row
// has no progress values.
TEST_P(AskProgressTest, OneTextPerFrameThenReceivingOnceBeforeTheCallback) {
    const auto& c = GetParam();
    Start(Ask(0, "q", c.image ? std::optional<Bytes>(Jpeg) : std::nullopt));
    for (double p : c.progressPerFrame) {
        // Set before the frame because the routine reads the progress during the tick; the other
        // way round, each text would lag one value behind.
        web.Transfer(0).progress = p;
        Frame();
    }
    // Completion comes after the last progress frame, and the comparison waits for two more
    // frames. Repeated receiving texts, or progress texts reported after completion, would
    // therefore show up as extra entries.
    web.Transfer(0).Complete(Answer(200, R"({"reply":"ok"})"));
    Frame();
    Frame();

    // A copy, since the row is const; the ending common to all rows is appended to it.
    auto expected = c.texts;
    expected.push_back("Receiving answer...");
    expected.push_back("success reply='ok' marks=0 warning='' reason='' saved=false");
    EXPECT_EQ(events, expected);
}

// Percentages are cut, not rounded: 0.0999 gives 9%, 0.336 gives 33% and 0.999999 gives 99%. From
// 1.0 on the text changes to the waiting or analyzing one, so 100% is not shown. Values out of
// range follow the same split: -0.5 reads as 0% and 1.5 as fully sent. The leading 0% or sending
// text comes from the start, before the first listed value.
INSTANTIATE_TEST_SUITE_P(
    Texts, AskProgressTest,
    testing::Values(ProgressCase{"TextOnlyNeverShowsPercent",
                                 false,
                                 {0.0, 0.5, 0.99, 1.0, 1.0},
                                 {"Sending request...", "Sending request...", "Sending request...",
                                  "Sending request...", "Waiting for answer...", "Waiting for answer..."}},
                    ProgressCase{"ImagePercentCutTowardZeroNeverHundred",
                                 true,
                                 {0.0999, 0.336, 0.5, 0.999999, 1.0},
                                 {"Sending image... 0%", "Sending image... 9%", "Sending image... 33%",
                                  "Sending image... 50%", "Sending image... 99%", "Analyzing image..."}},
                    ProgressCase{"ProgressOutsideRangeFromTransport",
                                 true,
                                 {-0.5, 1.5},
                                 {"Sending image... 0%", "Sending image... 0%", "Analyzing image..."}},
                    ProgressCase{"CompletesBeforeAnyFrame", false, {}, {"Sending request..."}}),
    [](const auto& info) { return std::string(info.param.name); });

// With the answer scripted beforehand the request is complete as soon as it is sent, so no sending
// text appears. The CompletesBeforeAnyFrame row differs: there the answer arrives only after the
// start, and one sending text comes first.
TEST_F(AskTest, AnswerAlreadyInWhenSentReportsOnlyReceiving) {
    Script({Answer(200, R"({"reply":"ok"})")});
    Start(Ask(0, "q", std::nullopt));
    RunToEnd();
    EXPECT_EQ(events, (std::vector<std::string>{"Receiving answer...",
                                                "success reply='ok' marks=0 warning='' reason='' saved=false"}));
}

// ---- outcomes

struct OutcomeCase {
    const char* name;
    // Answers the first request; the test puts a good answer behind it.
    FakeResponse response;
    // The exact string that the success or error callback in AskTest::Ask records.
    std::string outcome;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class AskOutcomeTest : public AskTest, public testing::WithParamInterface<OutcomeCase> {};

// Comparing the whole event list shows that exactly one of the two callbacks ran, and that the
// receiving text comes first even for failures and missing answers.
TEST_P(AskOutcomeTest, DeliversOneCallbackAndReleasesTheRequest) {
    // The second answer is bait: a repeated ask would pick it up, raise the request count to 2 and
    // could report 'second' as its reply.
    Script({GetParam().response, Answer(200, R"({"reply":"second"})")});
    Start(Ask(0, "q", std::nullopt));
    RunToEnd();
    EXPECT_EQ(events, (std::vector<std::string>{"Receiving answer...", GetParam().outcome}));
    EXPECT_EQ(web.Count(), 1u) << "an ask is never repeated";
    EXPECT_TRUE(AllReleased());
}

// Spelled out rather than taken from ServerClient::Apology, so a change of wording fails here. The
// other fields are at their defaults, because nothing from an answer without a reply is passed on.
const std::string Apology =
    "success reply='Sorry, I didn't get an answer. Please say that again.' marks=0 "
    "warning='' reason='' saved=false";
// Fills every field that the success callback prints, so each one is seen to arrive.
const std::string FullAnswer =
    R"({"reply":"Check R4","marks":[{"x":1,"y":2,"label":"R4"}],"warning":"w","reason":"r","historySaved":true})";

// A 200 without a usable reply is still a success and carries the apology; marks, warning and flag
// beside an empty reply are dropped. For a 500, a non-empty reply replaces the transport's text,
// while an empty one leaves that text and still passes the reason on. Status 200 alone is not
// enough: the broken-off answer has a transport error and ends as a failure that keeps status 200.
INSTANTIATE_TEST_SUITE_P(
    Answers, AskOutcomeTest,
    testing::Values(
        OutcomeCase{"FullAnswer", Answer(200, FullAnswer),
                    "success reply='Check R4' marks=1 warning='w' reason='r' saved=true"},
        OutcomeCase{"EmptyObjectGivesApology", Answer(200, "{}"), Apology},
        OutcomeCase{"EmptyReplyDropsMarksWarningAndFlag",
                    Answer(200, R"({"reply":"","marks":[{"x":1,"y":2}],"warning":"w","historySaved":true})"), Apology},
        OutcomeCase{"EmptyBodyGivesApology", Answer(200), Apology},
        OutcomeCase{"NotJsonGivesApology", Answer(200, "<html>busy</html>"), Apology},
        OutcomeCase{"ServerErrorWithReply",
                    Answer(500, R"({"reply":"The service is busy.","reason":"overload"})", "HTTP 500"),
                    "error 'The service is busy.' 500 reason='overload'"},
        OutcomeCase{"ServerErrorWithEmptyReplyKeepsTransportText",
                    Answer(500, R"({"reply":"","reason":"overload"})", "HTTP 500"),
                    "error 'HTTP 500' 500 reason='overload'"},
        OutcomeCase{"WrongKeyWithEmptyBody", Answer(401, "", "The requested URL returned error: 401"),
                    "error 'The requested URL returned error: 401' 401 reason=''"},
        OutcomeCase{"UpdateRequiredNotJson", Answer(426, "upgrade", "HTTP 426"), "error 'HTTP 426' 426 reason=''"},
        OutcomeCase{"NoResponse", NoAnswer(), "error 'Couldn't connect to server' 0 reason=''"},
        OutcomeCase{"BrokenOffAnswerIsAFailure",
                    Answer(200, R"({"reply":"Check)", "transfer closed with outstanding read data remaining"),
                    "error 'transfer closed with outstanding read data remaining' 200 reason=''"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvex
