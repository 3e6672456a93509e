#include "app/TarvexApp.h"
#include "platform/Gui.h"
#include "ui/Look.h"

namespace tarvex {
namespace {

const GuiStyle& RowStyle(const Look& look, ConnectionRow::Style style) {
    switch (style) {
        case ConnectionRow::Style::Ok:
            return look.connOkStyle;
        case ConnectionRow::Style::Bad:
            return look.connBadStyle;
        case ConnectionRow::Style::Small:
            // Small shares the return after the switch, which also covers a value outside the
            // three listed.
            break;
    }
    return look.small;
}

}  // namespace

void TarvexApp::DrawConnectionRow() {
    const ConnectionRow row = ConnectionRowText();
    Gui& gui = platform.gui;
    gui.BeginHorizontal();
    gui.Label(row.text, RowStyle(look, row.style));
    if (row.tryAgain && gui.Button(L("Try again"), look.button, {.width = 3.5f * look.rowH})) TryAgain();
    gui.EndHorizontal();
    if (!row.warning.empty()) gui.Label(row.warning, look.connBadStyle);
    // Every screen has this row, so the technician learns before the first
    // spoken word that speaking does nothing.
    if (!voiceCommandsDown.empty())
        gui.Label(L("Voice commands cannot listen: ") + voiceCommandsDown + L(" - use the buttons"), look.connBadStyle);
}

}  // namespace tarvex
