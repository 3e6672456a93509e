#pragma once

#include <string>
#include <string_view>

namespace tarvex {

// The terms of use the technician accepts once per version and device.
struct Agreement {
    static constexpr std::string_view Version = "2026-11-25";
    // The buttons of the terms screen and of the safety notice.
    static constexpr std::string_view AgreeButton = "I agree";
    static constexpr std::string_view UnderstandButton = "I understand";
    // The full text, with the operator's two web addresses filled in from the
    // build settings; its last sentence names the button that confirms it.
    static std::string Text(std::string_view button);
};

}  // namespace tarvex
