#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "app/TarvexApp.h"
#include "platform/Gui.h"
#include "platform/Keyboard.h"
#include "ui/Utf16Units.h"

namespace tarvex {
namespace {

// What a one-line box accepts when its caller sets no limit.
constexpr int FieldLimit = 10000;

}  // namespace

std::string TarvexApp::TextBox(std::string_view id, std::string text, int maxLength, bool multiline, float height) {
    if (platform.keyboard.Available()) return KeyboardBox(id, std::move(text), maxLength, multiline, height);
    Gui& gui = platform.gui;
    const GuiOptions options{.height = height};
    if (multiline) return gui.TextArea(id, text, maxLength, look.field, options);
    return gui.TextField(id, text, maxLength > 0 ? maxLength : FieldLimit, look.field, options);
}

// The box is a button showing the text; the keyboard it opens does the
// editing, and the box follows the keyboard's text on every event, so
// whatever was typed stays however the keyboard goes away.
std::string TarvexApp::KeyboardBox(std::string_view id, std::string text, int maxLength, bool multiline, float height) {
    std::string_view caret;
    if (kb && kbFor == id) {
        text = kb->Text();
        if (maxLength > 0) text = FirstUtf16Units(text, maxLength);
        if (!kb->Visible()) {
            kb.reset();
            kbFor.reset();
        } else {
            // Blinks once a second, on for the first half.
            caret = static_cast<long long>(std::floor(2 * Now())) % 2 == 0 ? "|" : " ";
        }
    }
    std::string shown = text;
    shown.append(caret);
    if (platform.gui.Button(shown, look.field, {.height = height})) OpenKeyboard(id, text, maxLength, multiline);
    return text;
}

void TarvexApp::OpenKeyboard(std::string_view id, const std::string& text, int maxLength, bool multiline) {
    CloseKeyboard();
    const KeyboardOptions options{
        .autocorrection = id == "message", .multiline = multiline, .characterLimit = maxLength > 0 ? maxLength : 0};
    std::unique_ptr<KeyboardHandle> opened = platform.keyboard.Open(text, options);
    // Both are set together or not at all.
    if (!opened) return;
    kb = std::move(opened);
    kbFor = std::string(id);
}

void TarvexApp::CloseKeyboard() {
    HideKeyboard();
    platform.gui.ClearKeyboardFocus();
}

void TarvexApp::HideKeyboard() {
    // A device that fails to hide its keyboard still has it let go.
    if (kb) static_cast<void>(kb->Hide());
    kb.reset();
    kbFor.reset();
}

}  // namespace tarvex
