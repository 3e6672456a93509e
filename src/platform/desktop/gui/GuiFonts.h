#pragma once

#include <imgui.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tarvex {

// The typefaces at the sizes the styles ask for. Fonts are baked into one
// atlas; a size asked for that is not baked yet is drawn meanwhile with the
// nearest baked font, scaled, and the atlas is rebuilt before the next frame.
class GuiFonts {
public:
    static constexpr int DefaultSize = 16;

    // Paths of the regular and bold TrueType files; when one cannot be read
    // the toolkit's built-in font stands in for it.
    GuiFonts(std::string regularPath, std::string boldPath);

    // The font to draw this size and weight with (0 is the default size);
    // notes the wish for the next rebuild.
    ImFont* Find(int size, bool bold);
    // Rebuilds the atlas when a wish is not baked yet; true when it did.
    bool Refresh(ImFontAtlas& atlas);
    bool Has(int size, bool bold) const { return baked.count({size, bold}) > 0; }

private:
    using Key = std::pair<int, bool>;

    ImFont* Add(ImFontAtlas& atlas, Key key);

    std::vector<std::uint8_t> regular;
    std::vector<std::uint8_t> bold;
    std::map<Key, ImFont*> baked;
    std::set<Key> wished;
};

}  // namespace tarvex
