/*
 * Turns the drawn controls into one JSON text and puts that text on disk, replacing what the file
 * held before.
 */
#include "LayoutFile.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

namespace tarvex {
namespace {

const char* KindName(GuiControlKind kind) {
    switch (kind) {
        case GuiControlKind::Label:
            return "label";
        case GuiControlKind::Button:
            return "button";
        case GuiControlKind::TextField:
            return "textField";
        case GuiControlKind::TextArea:
            return "textArea";
        case GuiControlKind::ImageBox:
            return "image";
        case GuiControlKind::Texture:
            return "texture";
    }
    // Reached only by a kind without a case above. With no default case, compilers can warn when a
    // new kind is added.
    return "";
}

// The inner braces become an object, not an array, because each is a pair led by a string.
nlohmann::json RectJson(Rect r) { return {{"x", r.x}, {"y", r.y}, {"w", r.width}, {"h", r.height}}; }

}  // namespace

std::string LayoutJson(int width, int height, const std::vector<DrawnControl>& controls) {
    nlohmann::json list = nlohmann::json::array();
    for (const DrawnControl& c : controls) {
        nlohmann::json item = RectJson(c.control.rect);
        item["kind"] = KindName(c.control.kind);
        item["text"] = c.control.text;
        item["enabled"] = c.control.enabled;
        item["absolute"] = c.control.absolute;
        item["rotated"] = c.rotated;
        // The key is left out, not set to null, for a control without a view.
        if (c.view) item["view"] = RectJson(*c.view);
        list.push_back(std::move(item));
    }
    nlohmann::json doc{{"width", width}, {"height", height}, {"controls", std::move(list)}};
    // Texts come from the service; invalid UTF-8 must not stop the file from being written.
    return doc.dump(1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool WriteLayoutFile(const std::filesystem::path& file, const std::string& json) {
    std::filesystem::path temporary = file;
    temporary += ".tmp";
    {
        // The inner block closes the stream, and so flushes it, before the rename.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        // A failed open shows up here as well, and the old file is then left as it was.
        if (!(out << json << '\n')) return false;
    }
    std::error_code ec;
    std::filesystem::rename(temporary, file, ec);
    return !ec;
}

}  // namespace tarvex
