#pragma once

#include <string>
#include <string_view>

namespace tarvex {

// The terms of use the technician accepts once per version and device.
struct Agreement {
    static constexpr std::string_view Version = "2026-11-25";
    // The full text, with the operator's two web addresses filled in from the
    // build settings.
    static const std::string& Text();
};

}  // namespace tarvex
