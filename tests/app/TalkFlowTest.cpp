/*
 * Drives the app through dictation and checks what it leaves behind: status, message, log,
 * requests sent and calls made to the recognizer. A typical test puts the app in a state, starts
 * talking, plays the recognition service with Hear, ShowPartial and Fail, and moves time with
 * FrameAt. The time limits count from lastHeardTime or from the moment a send was asked for, so
 * the order of clock steps and deliveries decides the outcome. Turns counts startListening calls
 * and so shows whether the app went on listening. The parameterized tests run one body over a
 * table of cases.
 */
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "TalkFixture.h"

namespace tarvex {
namespace {

// Expected when dictation ends with something ready to send, be it text or an attached image.
// NothingHeardStatus is its counterpart for a blank message without an image.
constexpr std::string_view NextStepStatus = "Tap Send, Talk to add more, or Clear to start over";
constexpr std::string_view NothingHeardStatus = "Didn't hear anything - tap Talk";
constexpr std::string_view NothingToSendLine = "AI: I didn't hear anything. Tap Talk and try again.";

// Starting and ending dictation.

TEST_F(TalkTest, TalkSilencesSpeechAndStartsATurn) {
    app->TalkButton();
    EXPECT_TRUE(app->dictating);
    EXPECT_EQ(app->status, "Listening...");
    // The tap itself counts as the last moment something was heard, so the time limits run from
    // 10.0.
    EXPECT_EQ(app->lastHeardTime, 10.0);
    EXPECT_EQ(tts.Names(), (std::vector<std::string>{"Init", "Stop"}));
    EXPECT_EQ(Turns(), 1);
}

TEST_F(TalkTest, TalkWhileDictatingChangesNothing) {
    app->TalkButton();
    FrameAt(11.0);
    Hear("the motor hums");
    FrameAt(12.0);
    app->TalkButton();
    // One turn from the first tap and one started after the transcript at 11.0. A second tap that
    // began dictation anew would make a third and move lastHeardTime to 12.0.
    EXPECT_EQ(Turns(), 2);
    EXPECT_EQ(app->lastHeardTime, 11.0);
    EXPECT_TRUE(app->heardThisRound);
    EXPECT_EQ(app->message, "the motor hums");
}

TEST_F(TalkTest, MissingMicrophoneRaisesTheRequestAndEndsAtOnce) {
    permissions.granted.clear();
    app->StartTalking();
    EXPECT_FALSE(app->dictating);
    EXPECT_EQ(app->status, "Allow the microphone, then tap Talk again");
    EXPECT_EQ(permissions.requests, (std::vector<std::vector<std::string>>{{"android.permission.RECORD_AUDIO"}}));
    // The permission check comes before the recognizer is asked for anything, so no turn is left
    // open behind the permission request.
    EXPECT_EQ(Turns(), 0);
}

TEST_F(TalkTest, QuietStopComesOnlyAfterMoreThanTwoSeconds) {
    app->StartTalking();
    FrameAt(11.0);
    Hear("the motor hums");
    // Exactly 2 s after the words at 11.0 the app still listens: the limit has to be passed, not
    // just reached.
    FrameAt(13.0);
    EXPECT_TRUE(app->dictating);
    FrameAt(13.0 + JustAfter);
    EXPECT_FALSE(app->dictating);
    EXPECT_EQ(app->status, NextStepStatus);
    EXPECT_EQ(Count("stopListening"), 1);
}

TEST_F(TalkTest, PartialOnShowHoldsDictationOpenUntilTheTimeOut) {
    app->StartTalking();
    FrameAt(11.0);
    ShowPartial("the motor");
    FrameAt(12.0);
    ShowPartial("the motor hums");
    // A quiet stop would have come just after 14.0. While a partial is on show the 30 s limit
    // applies instead, counted from the newest partial: 12.0 + 30 = 42.0, not 41.0 from the first
    // one.
    FrameAt(42.0);
    EXPECT_TRUE(app->dictating);
    FrameAt(42.0 + JustAfter);
    EXPECT_FALSE(app->dictating);
}

TEST_F(TalkTest, NothingHeardEndsAfterThirtySecondsSilenceOrNot) {
    app->StartTalking();
    // 2.5 s after the tap is past the quiet limit, yet dictation goes on because no words have
    // been heard in it.
    FrameAt(12.5);
    EXPECT_TRUE(app->dictating);
    FrameAt(20.0);
    // This error leads to a second turn but does not count as hearing something. The 30 s still
    // run from the tap at 10.0, so they end just after 40.0 and not after 50.0.
    Fail(SpeechRecognizerErrors::SpeechTimeout);
    FrameAt(21.0);
    EXPECT_EQ(Turns(), 2);
    FrameAt(40.0);
    EXPECT_TRUE(app->dictating);
    FrameAt(40.0 + JustAfter);
    EXPECT_FALSE(app->dictating);
    EXPECT_EQ(app->status, NothingHeardStatus);
}

// message and image are what is there before dictation starts; no words are heard in these cases.
struct StopCase {
    const char* name;
    const char* message;
    bool image;
    std::string_view status;
};

// GoogleTest finds this overload through the namespace of its argument and prints the case name
// instead of the bytes of the struct. The other PrintTo overloads below serve the same end.
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopStatusTest : public TalkTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopStatusTest, TellsWhatToDoNext) {
    // Set before StartTalking, so the status must follow from what could be sent now, not from
    // what this dictation heard: "fuse blown" gives NextStepStatus even after 30 s of silence.
    app->message = GetParam().message;
    if (GetParam().image) Attach("jpeg");
    app->StartTalking();
    FrameAt(40.0 + JustAfter);
    EXPECT_FALSE(app->dictating);
    EXPECT_EQ(app->status, GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(TalkFlow, StopStatusTest,
                         ::testing::Values(StopCase{"empty", "", false, NothingHeardStatus},
                                           StopCase{"white space only", " \t\u00a0", false, NothingHeardStatus},
                                           StopCase{"image only", "", true, NextStepStatus},
                                           StopCase{"text", "fuse blown", false, NextStepStatus}));

TEST_F(TalkTest, ClearEndsDictationAndLaterWordsFillTheEmptiedMessage) {
    app->message = "old words";
    Attach("jpeg");
    app->StartTalking();
    // Clearing ends the dictation while its turn is still open at the recognizer. Results can
    // therefore still arrive, and the rest of the test plays them.
    app->ClearMessage();
    EXPECT_FALSE(app->dictating);
    EXPECT_EQ(app->message, "");
    EXPECT_TRUE(app->photoBytes);
    EXPECT_EQ(app->status, "Cleared - tap Talk to say it again");
    // The first late transcript goes into the empty message. The next finds it filled and leaves
    // it alone, and the word send does not send, because no dictation is running. Neither changes
    // the status or starts a turn.
    Hear("new words");
    Hear("send");
    EXPECT_EQ(app->message, "new words");
    EXPECT_EQ(app->status, "Cleared - tap Talk to say it again");
    EXPECT_EQ(Turns(), 1);
    EXPECT_EQ(Sent("/api/ask"), 0u);
    Hear("take a photo");
    EXPECT_TRUE(app->CameraOpen());
}

// Dictated text and spoken sends.

TEST_F(TalkTest, EachFinalTranscriptIsAddedAndTheNextTurnStartsAtOnce) {
    app->StartTalking();
    FrameAt(11.0);
    Hear("The motor hums");
    FrameAt(12.0);
    Hear("and then trips");
    EXPECT_EQ(app->message, "The motor hums and then trips");
    EXPECT_EQ(app->lastHeardTime, 12.0);
    EXPECT_EQ(app->status, "Listening...");
    // One turn for the start and one after each of the two transcripts. A turn is over with its
    // final result, so without the restart the status would say Listening... while the recognizer
    // was idle.
    EXPECT_EQ(Turns(), 3);
}

// before is the message when dictation starts, heard the one final transcript and message what
// must be left afterwards. A send empties the message, so the text that went out is checked
// through sent.
struct DictationCase {
    const char* name;
    const char* before;
    const char* heard;
    std::optional<std::string> sent;  // none: kept in the message and dictation goes on
    const char* message;
};

void PrintTo(const DictationCase& c, std::ostream* os) { *os << c.name; }

class DictationTest : public TalkTest, public ::testing::WithParamInterface<DictationCase> {};

TEST_P(DictationTest, AddsOrSendsTheHeardText) {
    const DictationCase& c = GetParam();
    app->message = c.before;
    app->StartTalking();
    Hear(c.heard);
    EXPECT_EQ(app->message, c.message);
    if (c.sent) {
        EXPECT_EQ(AskedText(), *c.sent);
        EXPECT_FALSE(app->dictating);
        // No turn follows a send. A kept transcript is followed by one, hence the 2 in the other
        // branch.
        EXPECT_EQ(Turns(), 1);
    } else {
        EXPECT_EQ(Sent("/api/ask"), 0u);
        EXPECT_TRUE(app->dictating);
        EXPECT_EQ(Turns(), 2);
    }
}

// The word send counts only at the end of a transcript, whatever its case and closing punctuation,
// and is cut with the spaces before it. "send it send" loses just the last one and sends "send
// it"; "please resend" has no separate word to cut. Heard text is added untrimmed after one space,
// so "motor" and " hums" end up two spaces apart, while a blank message is replaced.
INSTANTIATE_TEST_SUITE_P(
    TalkFlow, DictationTest,
    ::testing::Values(DictationCase{"kept as heard", "", "  Loose wire ", std::nullopt, "  Loose wire "},
                      DictationCase{"joined by one space", "motor", " hums", std::nullopt, "motor  hums"},
                      DictationCase{"blank message replaced", " \u00a0", "Hums", std::nullopt, "Hums"},
                      DictationCase{"word ending in send", "", "please resend", std::nullopt, "please resend"},
                      DictationCase{"send inside a word", "", "the sender trips", std::nullopt, "the sender trips"},
                      DictationCase{"send alone", "the pump trips", "Send.", "the pump trips", ""},
                      DictationCase{"ending in send", "", "the breaker trips send", "the breaker trips", ""},
                      DictationCase{"ending in send, any case", "", "Check the fuse. SEND!", "Check the fuse.", ""},
                      DictationCase{"only the last send cut", "", "send it send", "send it", ""},
                      DictationCase{"added before sending", "motor hums", "and smokes send ", "motor hums and smokes",
                                    ""},
                      DictationCase{"spaces before send", "", "it sparks \t send", "it sparks", ""}));

TEST_F(TalkTest, SpokenSendWithNothingToSendSaysSo) {
    app->StartTalking();
    // Cutting the word send leaves no text, and no image is attached. The app must say so in the
    // log, where the newest line is at the front, and make no request.
    Hear("send");
    EXPECT_FALSE(app->dictating);
    EXPECT_EQ(app->status, "Didn't hear anything");
    EXPECT_EQ(app->log.front(), NothingToSendLine);
    EXPECT_EQ(Sent("/api/ask"), 0u);
}

TEST_F(TalkTest, SpokenSendWithOnlyAnImageSendsTheImage) {
    Attach("jpeg");
    app->StartTalking();
    Hear("send");
    EXPECT_EQ(Sent("/api/ask"), 1u);
    EXPECT_EQ(app->log.front(), "YOU: [image]");
}

// The Send button while dictating: the recognizer gets 1.5 seconds for its last words.

TEST_F(TalkTest, SendButtonSendsWhenTheWaitRunsOut) {
    app->StartTalking();
    FrameAt(11.0);
    Hear("the fan rattles");
    FrameAt(12.0);
    app->SendButton();
    // The recognizer is told to stop listening, but the dictation stays open so that a last
    // transcript can still join the message. The wait runs from 12.0 to 13.5.
    EXPECT_EQ(Count("stopListening"), 1);
    // Past the quiet stop, which does not apply while a send is waiting.
    FrameAt(13.5);
    EXPECT_TRUE(app->dictating);
    EXPECT_EQ(Sent("/api/ask"), 0u);
    FrameAt(13.5 + JustAfter);
    EXPECT_FALSE(app->dictating);
    EXPECT_EQ(AskedText(), "the fan rattles");
}

TEST_F(TalkTest, LastWordsWithinTheWaitAreSentWithTheMessage) {
    app->StartTalking();
    Hear("the fan rattles");
    FrameAt(11.0);
    app->SendButton();
    FrameAt(11.5);
    // These words come 0.5 s into the wait. They are joined to the message and sent at once,
    // without sitting out the rest.
    Hear("and smells hot");
    EXPECT_EQ(AskedText(), "the fan rattles and smells hot");
    // Past the end of the wait at 12.5. A wait that outlived the first send would show up here as
    // a second request.
    FrameAt(13.0);
    EXPECT_EQ(Sent("/api/ask"), 1u);
}

TEST_F(TalkTest, WaitRunningOutWithNothingToSendKeepsTheStatus) {
    app->StartTalking();
    FrameAt(20.0);
    app->SendButton();
    // The wait began at 20.0 and is now just over. With no text and no image the dictation ends
    // silently, whereas an error within the wait or a spoken send reports the lack in the status
    // and the log.
    FrameAt(21.5 + JustAfter);
    EXPECT_FALSE(app->dictating);
    EXPECT_EQ(app->status, "Listening...");
    EXPECT_EQ(app->log.size(), 1u);
    EXPECT_EQ(Sent("/api/ask"), 0u);
}

TEST_F(TalkTest, ErrorWithinTheWaitWithNothingToSendSaysSo) {
    app->StartTalking();
    app->SendButton();
    // Outside a wait this error restarts the turn after 0.1 s. Here it ends the wait at once, with
    // the same outcome as saying send with nothing to send.
    Fail(SpeechRecognizerErrors::NoMatch);
    EXPECT_FALSE(app->dictating);
    EXPECT_EQ(app->status, "Didn't hear anything");
    EXPECT_EQ(app->log.front(), NothingToSendLine);
}

// Turns that end without text.

struct RetryCase {
    std::int32_t code;
    // Seconds from the error to the next startListening.
    double delay;
};

void PrintTo(const RetryCase& c, std::ostream* os) { *os << "error " << c.code; }

class RetryTest : public TalkTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(RetryTest, PassingErrorRestartsTheTurnAfterItsDelay) {
    app->message = "fuse blown";
    app->StartTalking();
    FrameAt(12.0);
    Fail(GetParam().code);
    EXPECT_TRUE(app->dictating);
    EXPECT_EQ(app->status, "Listening...");
    // For a busy recognizer the restart is due at 12.4: nothing just before it, a new turn on the
    // exact moment. This is more than 2 s after the tap, but the quiet stop stays away because the
    // message was not heard in this dictation.
    FrameAt(12.0 + GetParam().delay - JustAfter);
    EXPECT_EQ(Turns(), 1);
    FrameAt(12.0 + GetParam().delay);
    EXPECT_EQ(Turns(), 2);
    EXPECT_EQ(app->log.size(), 1u);
    EXPECT_EQ(app->message, "fuse blown");
}

INSTANTIATE_TEST_SUITE_P(TalkFlow, RetryTest,
                         ::testing::Values(RetryCase{SpeechRecognizerErrors::Client, 0.1},
                                           RetryCase{SpeechRecognizerErrors::SpeechTimeout, 0.1},
                                           RetryCase{SpeechRecognizerErrors::NoMatch, 0.1},
                                           RetryCase{SpeechRecognizerErrors::RecognizerBusy, 0.4}));

TEST_F(TalkTest, RestartWakingAfterDictationEndedDoesNothing) {
    app->StartTalking();
    Fail(SpeechRecognizerErrors::RecognizerBusy);
    app->ClearMessage();
    // The restart was due at 10.4 and has woken by now. Had it not checked that dictation was
    // over, it would have opened the microphone with nobody dictating.
    FrameAt(11.0);
    EXPECT_EQ(Turns(), 1);
}

// A restart belongs to the dictation that asked for it. Woken in a later
// dictation it would start a second turn over the running one.
TEST_F(TalkTest, RestartWakingInALaterDictationDoesNothing) {
    app->StartTalking();
    Fail(SpeechRecognizerErrors::RecognizerBusy);  // restart due at 10.4
    app->ClearMessage();
    FrameAt(10.2);
    app->StartTalking();
    // Past 10.4, so the restart of the first dictation has woken. The two turns counted are those
    // started at 10.0 and 10.2.
    FrameAt(10.5);
    EXPECT_EQ(Turns(), 2) << "one turn per dictation";
    EXPECT_TRUE(app->dictating);
}

// Once a send is asked for, the next words are the last ones: a turn started
// now would listen past them.
TEST_F(TalkTest, RestartWakingAfterASendWasAskedForDoesNothing) {
    app->message = "fuse blown";
    app->StartTalking();
    Fail(SpeechRecognizerErrors::NoMatch);  // restart due at 10.1
    app->RequestSend();
    FrameAt(10.2);
    EXPECT_EQ(Turns(), 1);
    EXPECT_TRUE(app->dictating) << "still waiting for the last transcript";
}

// error and result are alternatives: result is used when error holds no code. line is the newest
// log line.
struct VoiceErrorCase {
    const char* name;
    std::optional<std::int32_t> error;  // none: a final result with this text
    const char* result;
    const char* line;
    const char* status = "Voice error";
};

void PrintTo(const VoiceErrorCase& c, std::ostream* os) { *os << c.name; }

class VoiceErrorTest : public TalkTest, public ::testing::WithParamInterface<VoiceErrorCase> {};

TEST_P(VoiceErrorTest, EndsDictationAndKeepsTheMessage) {
    const VoiceErrorCase& c = GetParam();
    app->message = "fuse blown";
    app->StartTalking();
    if (c.error) {
        Fail(*c.error);
    } else {
        Hear(c.result);
    }
    EXPECT_FALSE(app->dictating);
    EXPECT_EQ(app->status, c.status);
    EXPECT_EQ(app->log.front(), c.line);
    EXPECT_EQ(app->message, "fuse blown");
    // One second is longer than both retry delays, 0.1 and 0.4 s, so a count of 1 shows that these
    // failures schedule no restart.
    FrameAt(11.0);
    EXPECT_EQ(Turns(), 1);
}

// An error without wording of its own is shown by its number, as the network one is. A final
// result without text is a failure too; it adds no wording, which leaves two spaces between "AI:"
// and the advice.
INSTANTIATE_TEST_SUITE_P(
    TalkFlow, VoiceErrorTest,
    ::testing::Values(
        // The desktop recognizer's only audio failure is a microphone that is not there.
        VoiceErrorCase{"audio", SpeechRecognizerErrors::Audio, "",
                       "AI: No microphone found - type your question, or connect one.", "No microphone"},
        VoiceErrorCase{"network", SpeechRecognizerErrors::Network, "", "AI: Speech error 2. Tap Talk and try again."},
        // A browser refused the microphone at its own prompt.
        VoiceErrorCase{"refused microphone", SpeechRecognizerErrors::InsufficientPermissions, "",
                       "AI: The microphone is not allowed. Tap Talk and try again."},
        VoiceErrorCase{"empty result", std::nullopt, "", "AI:  Tap Talk and try again."},
        VoiceErrorCase{"blank result", std::nullopt, " \u00a0", "AI:  Tap Talk and try again."}));

TEST_F(TalkTest, RecognitionNotAvailableIsAVoiceError) {
    recognizer.available = false;
    app->StartTalking();
    HandOver();
    EXPECT_FALSE(app->dictating);
    EXPECT_EQ(app->log.front(), "AI: Speech recognition is not available on this device. Tap Talk and try again.");
}

// Spoken commands.

enum class Effect { Camera, NewSession, Markup, Dictation };

struct CommandCase {
    const char* heard;
    Effect effect;
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << '"' << c.heard << '"'; }

class SpokenCommandTest : public TalkTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(SpokenCommandTest, ActsOnTheWholePhraseOnly) {
    const CommandCase& c = GetParam();
    app->message = "draft";
    // Showing markup needs a last image. Setting one in every case lets all the commands share
    // this body.
    app->lastPhoto = std::make_unique<Image>(1, 1);
    const std::string session = app->sessionId;
    app->StartTalking();
    Hear(c.heard);
    // A command ends dictation and leaves the draft alone. Anything else is dictated text, joined
    // to the draft and followed by a second turn. The last three checks also make sure that no
    // command has the effect of another.
    const bool command = c.effect != Effect::Dictation;
    EXPECT_EQ(app->dictating, !command);
    EXPECT_EQ(Turns(), command ? 1 : 2);
    EXPECT_EQ(app->message, command ? "draft" : "draft " + std::string(c.heard));
    EXPECT_EQ(app->CameraOpen(), c.effect == Effect::Camera);
    EXPECT_EQ(app->sessionId != session, c.effect == Effect::NewSession);
    EXPECT_EQ(app->showMarkup, c.effect == Effect::Markup);
}

// Case, surrounding white space and closing punctuation are ignored, as in " take picture?! ", but
// what remains must be the whole phrase. A looser match would turn "take a photo of the pump" into
// a command and lose it from the message.
INSTANTIATE_TEST_SUITE_P(
    TalkFlow, SpokenCommandTest,
    ::testing::Values(CommandCase{"take image", Effect::Camera}, CommandCase{"Take an image.", Effect::Camera},
                      CommandCase{"TAKE PHOTO", Effect::Camera}, CommandCase{"Take a photo!", Effect::Camera},
                      CommandCase{" take picture?! ", Effect::Camera},
                      CommandCase{"take a picture\u00a0", Effect::Camera},
                      CommandCase{"New session.", Effect::NewSession}, CommandCase{"show markup", Effect::Markup},
                      CommandCase{"Show me!", Effect::Markup}, CommandCase{"last image?", Effect::Markup},
                      CommandCase{"take a photo of the pump", Effect::Dictation},
                      CommandCase{"new session please", Effect::Dictation}, CommandCase{"showme", Effect::Dictation}));

TEST_F(TalkTest, ShowMarkupWithoutALastImageOnlyEndsDictation) {
    app->StartTalking();
    // No lastPhoto is set here. The phrase is still taken as a command and not as text, so it ends
    // dictation, and the status stays as dictation set it.
    Hear("show markup");
    EXPECT_FALSE(app->dictating);
    EXPECT_FALSE(app->showMarkup);
    EXPECT_EQ(app->status, "Listening...");
}

// Permissions asked for once the terms are out of the way.

struct PermissionCase {
    const char* name;
    std::vector<std::string> granted;
    // One inner list for each request made, holding the permissions asked for in it.
    std::vector<std::vector<std::string>> requests;
};

void PrintTo(const PermissionCase& c, std::ostream* os) { *os << c.name; }

class AskPermissionsTest : public TalkTest, public ::testing::WithParamInterface<PermissionCase> {};

TEST_P(AskPermissionsTest, AsksOnceForWhatIsMissing) {
    permissions.granted.clear();
    for (const auto& name : GetParam().granted) permissions.Grant(name);
    app->DismissSafety();
    EXPECT_EQ(permissions.requests, GetParam().requests);
}

// Missing permissions go out together in one request, camera first; two separate requests would
// fail the first case. With both granted the outer list is empty, which means no request at all.
INSTANTIATE_TEST_SUITE_P(
    TalkFlow, AskPermissionsTest,
    ::testing::Values(
        PermissionCase{"none granted", {}, {{"android.permission.CAMERA", "android.permission.RECORD_AUDIO"}}},
        PermissionCase{"camera granted", {"android.permission.CAMERA"}, {{"android.permission.RECORD_AUDIO"}}},
        PermissionCase{"microphone granted", {"android.permission.RECORD_AUDIO"}, {{"android.permission.CAMERA"}}},
        PermissionCase{"both granted", {"android.permission.CAMERA", "android.permission.RECORD_AUDIO"}, {}}));

}  // namespace
}  // namespace tarvex
