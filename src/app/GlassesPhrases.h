#pragma once

#include <array>
#include <string_view>

namespace tarvex {

// Every phrase a screen of the app offers the glasses as a command, whatever
// the screen: a name on the picker must not be taken when one of these was
// said there.
inline constexpr std::array<std::string_view, 37> EveryGlassesPhrase = {
    "I agree",     "I understand", "Talk",           "Send",        "Clear",      "Take image",    "Retake image",
    "Capture",     "Zoom in",      "Zoom out",       "Cancel",      "Last image", "Back",          "Scroll down",
    "Scroll up",   "New session",  "Change machine", "Try again",   "Close app",  "Confirm close", "Stop",
    "Repeat",      "New machine",  "Skip",           "Save",        "Next page",  "Previous page", "Select one",
    "Select two",  "Select three", "Select four",    "Select five", "Select six", "Select seven",  "Select eight",
    "Select nine", "Select ten"};

}  // namespace tarvex
