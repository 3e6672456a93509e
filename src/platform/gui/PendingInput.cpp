/*
 * Holds a driver's armed press and typed texts until a matching control is drawn. BeginEvent
 * zeroes the two counters that TakePress and TakeTyping advance in draw order, so positions are
 * counted afresh in each event, while armed input carries over until it is taken, dropped,
 * replaced or cleared.
 */
#include "platform/gui/PendingInput.h"

#include <algorithm>

#include "platform/Utf8.h"

namespace tarvex {

std::string LimitLength(std::string_view text, int maxLength) {
    if (maxLength <= 0) return std::string(text);
    std::size_t at = 0;
    // Advances by whole code points while at counts bytes, so the cut does not fall inside a
    // multi-byte character.
    for (int count = 0; at < text.size() && count < maxLength; ++count) at += NextCodePoint(text, at).length;
    return std::string(text.substr(0, at));
}

void PendingInput::BeginEvent() {
    matchingButtons = 0;
    textBoxes = 0;
}

void PendingInput::Press(std::string label, int nth) {
    pressLabel = std::move(label);
    pressNth = nth;
    press = GuiPress::Pending;
}

void PendingInput::Type(std::string id, std::string text) { typing.push_back({std::move(id), -1, std::move(text)}); }

void PendingInput::Type(int index, std::string text) { typing.push_back({{}, index, std::move(text)}); }

void PendingInput::Clear() {
    press = GuiPress::None;
    typing.clear();
}

bool PendingInput::TakePress(std::string_view label, bool enabled) {
    if (press != GuiPress::Pending || label != pressLabel) return false;
    if (!enabled && disabled == WhenDisabled::Wait) return false;
    // Counts only buttons that got past the checks above: with pressNth 1 the first match compares
    // 0 and is passed over, the second compares 1 and takes the press.
    if (matchingButtons++ != pressNth) return false;
    press = enabled ? GuiPress::Delivered : GuiPress::Refused;
    return enabled;
}

std::optional<std::string> PendingInput::TakeTyping(std::string_view id, int maxLength, bool enabled) {
    // Counted before any return, so a box with nothing typed or a disabled one still shifts the
    // index of those after it.
    const int index = textBoxes++;
    auto typed = std::find_if(typing.begin(), typing.end(),
                              [&](const Typing& t) { return t.index < 0 ? t.id == id : t.index == index; });
    if (typed == typing.end()) return std::nullopt;
    if (!enabled && disabled == WhenDisabled::Wait) return std::nullopt;
    std::optional<std::string> text;
    if (enabled) text = LimitLength(typed->text, maxLength);
    typing.erase(typed);
    return text;
}

}  // namespace tarvex
