/*
 * Checks that words heard so far appear under the status line while dictating and vanish
 * afterwards. Each test begins on a drawn main screen, sends partial results through the fake
 * recognizer and reads the line from the next `Show`.
 */
#include <string>

#include "ScreenFixture.h"
#include "device/VoiceInput.h"

namespace tarvex {
namespace {

// The status line while the recognizer hears a turn; the test plays the
// recognition service.
class StatusLine : public ScreenTest {
protected:
    void SetUp() override {
        StartMain();
        Show();
    }
    // The result is delivered, flushed to the app and then taken up by an app frame. The screen
    // shows it only after a further `Show`.
    void HearPartly(const std::string& words) {
        recognizer.DeliverPartial(TranscriptBundle({words}));
        recognizer.Flush();
        Frame(0.0);
    }
    // Falls back to a readable text, so a missing line fails the comparison with a clear message.
    std::string Line() const {
        for (const GuiControl& c : gui.Controls())
            if (c.text.rfind("Status: ", 0) == 0) return c.text;
        return "no status line";
    }
};

TEST_F(StatusLine, PartialWordsShowOnASecondLineWhileDictating) {
    ASSERT_TRUE(Click("Talk"));
    ASSERT_TRUE(app->dictating);
    Show();
    EXPECT_EQ(Line(), "Status: Listening...") << "nothing heard yet";
    EXPECT_FALSE(Control("Listening...").enabled);

    HearPartly("the pump trips");
    Show();
    EXPECT_EQ(Line(), "Status: Listening...\nthe pump trips");
}

TEST_F(StatusLine, PartialGoesWithTheDictation) {
    ASSERT_TRUE(Click("Talk"));
    HearPartly("the pump");
    app->EndDictation();
    Show();
    EXPECT_EQ(Line().find('\n'), std::string::npos) << Line();
}

TEST_F(StatusLine, NoRecognizerMeansNoPartial) {
    // Dictation is forced on without a recognizer, so `PartialText` must cope with a null `voice`.
    app->voice.reset();
    app->dictating = true;
    Show();
    EXPECT_EQ(app->PartialText(), "");
    EXPECT_EQ(Line(), "Status: Ready");
}

}  // namespace
}  // namespace tarvex
