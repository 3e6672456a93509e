#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "ScriptedGui.h"

namespace tarvex {

// The screen's controls with their rectangles as JSON:
// {"width":W,"height":H,"controls":[{"kind","text","x","y","w","h","enabled",
//  "absolute","rotated", and "view":{"x","y","w","h"} inside a scroll view}]}.
std::string LayoutJson(int width, int height, const std::vector<DrawnControl>& controls);

// Replaces the file in one step, so a reader never sees half a layout.
bool WriteLayoutFile(const std::filesystem::path& file, const std::string& json);

}  // namespace tarvex
