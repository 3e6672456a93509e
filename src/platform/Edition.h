#pragma once

#include <string_view>

#include "platform/Geometry.h"

namespace tarvex {

// The edition's constants: read by the service requests (the edition id in
// the identity headers) and by the look (name and colours), so they sit below both.
struct Edition {
    static constexpr std::string_view Id = "commercial";
    static constexpr std::string_view AppName = "Tarvex";
    static constexpr Color Accent{1.0f, 0.78f, 0.0f, 1.0f};
    static constexpr Color StatusColor{0.05f, 0.32f, 0.58f, 1.0f};
    static constexpr Color ButtonTint{0.55f, 0.75f, 1.0f, 1.0f};
};

}  // namespace tarvex
