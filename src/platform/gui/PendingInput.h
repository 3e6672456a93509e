#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex {

enum class GuiPress { None, Pending, Delivered, Refused };

// What armed input does when the control it is aimed at is drawn disabled:
// a test's tap is dropped, as a tap on a greyed-out button would be; a
// script's input waits until the control can take it.
enum class WhenDisabled { Drop, Wait };

// Presses and typing armed by a driver (a test, a script) and handed to the
// controls as they are drawn, as a tap or a keyboard would reach them. The
// Gui that draws calls BeginEvent at each event and TakePress / TakeTyping
// for each button and text box in draw order.
class PendingInput {
public:
    explicit PendingInput(WhenDisabled disabled = WhenDisabled::Drop) : disabled(disabled) {}

    // Restarts the count of buttons and text boxes drawn.
    void BeginEvent();
    // Arms a press of the nth button (from 0, in draw order) with exactly this
    // label. Waiting input passes over disabled buttons, so they do not count.
    void Press(std::string label, int nth = 0);
    // The text box with this id, or this index among the text boxes of an
    // event, takes the text the next time it is drawn, cut to its maximum length.
    void Type(std::string id, std::string text);
    void Type(int index, std::string text);
    // Forgets every armed press and typing.
    void Clear();

    GuiPress PressState() const { return press; }
    // Whether a press or typing is still waiting for its control.
    bool Armed() const { return press == GuiPress::Pending || !typing.empty(); }

    // A button with this label is drawn: true when it takes the armed press.
    bool TakePress(std::string_view label, bool enabled);
    // A text box is drawn: the text typed into it, if any.
    std::optional<std::string> TakeTyping(std::string_view id, int maxLength, bool enabled);

private:
    struct Typing {
        std::string id;
        int index = -1;
        std::string text;
    };

    WhenDisabled disabled;
    std::string pressLabel;
    int pressNth = 0;
    GuiPress press = GuiPress::None;
    int matchingButtons = 0;  // buttons with the armed label counted in this event
    std::vector<Typing> typing;
    int textBoxes = 0;  // text boxes drawn in this event
};

// Cuts text to at most maxLength characters (UTF-8 code points); 0 or less keeps it whole.
std::string LimitLength(std::string_view text, int maxLength);

}  // namespace tarvex
