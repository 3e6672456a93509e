#include <memory>
#include <string>

#include "ScreenFixture.h"
#include "device/VoiceInput.h"
#include "fakes/FakePermissions.h"
#include "fakes/FakeSpeechRecognizer.h"

namespace tarvex {
namespace {

// The status line with a recognizer that has heard part of a turn.
class StatusLine : public ScreenTest {
protected:
    void SetUp() override {
        mic.Grant(RecordAudioPermission);
        StartMain();
        heard = std::make_unique<VoiceInput>(speech, mic);
        app->voice = Owned<VoiceInput>(heard.get());
    }
    ~StatusLine() override {
        // The test owns the recognizer component; the app only borrows it.
        if (app) static_cast<void>(app->voice.release());
        heard.reset();
        speech.Flush();
    }
    void Hear(const std::string& partial) {
        ASSERT_TRUE(heard->StartListening([](const std::optional<std::string>&) {}));
        speech.DeliverPartial(TranscriptBundle({partial}));
        speech.Flush();
        heard->Tick();
        ASSERT_EQ(heard->Partial(), partial);
    }
    std::string Line() const {
        for (const GuiControl& c : gui.Controls())
            if (c.text.rfind("Status: ", 0) == 0) return c.text;
        return "no status line";
    }

    FakeSpeechRecognizer speech;
    FakePermissions mic;
    std::unique_ptr<VoiceInput> heard;
};

TEST_F(StatusLine, PartialWordsShowOnASecondLineWhileDictating) {
    Hear("the pump trips");
    app->dictating = true;
    app->status = "Listening...";
    Show();
    EXPECT_EQ(Line(), "Status: Listening...\nthe pump trips");

    app->dictating = false;
    app->status = "Ready";
    Show();
    EXPECT_EQ(Line(), "Status: Ready") << "the partial belongs to a running turn only";
}

TEST_F(StatusLine, NothingHeardYetLeavesOneLine) {
    app->dictating = true;
    app->status = "Listening...";
    Show();
    EXPECT_EQ(Line(), "Status: Listening...");
    EXPECT_EQ(app->PartialText(), "");
}

TEST_F(StatusLine, NoRecognizerMeansNoPartial) {
    static_cast<void>(app->voice.release());
    app->dictating = true;
    Show();
    EXPECT_EQ(app->PartialText(), "");
    EXPECT_EQ(Line(), "Status: Ready");
}

}  // namespace
}  // namespace tarvex
