#include "platform/desktop/gui/GuiFonts.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace tarvex {

namespace {

// Latin with Latin-1 (°, µ, ±), Latin Extended-A, Greek (Ω for ohms), general
// punctuation, the ohm sign and the arrows and relations answers use.
constexpr ImWchar GlyphRanges[] = {
    0x0020, 0x017F, 0x0370, 0x03FF, 0x2010, 0x205E, 0x20AC, 0x20AC, 0x2126,
    0x2126, 0x2190, 0x2193, 0x2248, 0x2248, 0x2260, 0x2265, 0,
};

// Past this many baked fonts a rebuild keeps only what is asked for now, so
// a window resized through many sizes does not grow the atlas without end.
constexpr std::size_t MaxFonts = 12;

std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

GuiFonts::GuiFonts(std::string regularPath, std::string boldPath)
    : regular(ReadFile(regularPath)), bold(ReadFile(boldPath)) {
    wished.insert({DefaultSize, false});
}

ImFont* GuiFonts::Find(int size, bool isBold) {
    if (size <= 0) size = DefaultSize;
    Key key{size, isBold};
    wished.insert(key);
    if (auto it = baked.find(key); it != baked.end()) return it->second;
    ImFont* best = nullptr;
    int bestDistance = 0;
    for (const auto& [k, font] : baked) {
        int distance = std::abs(k.first - size) * 2 + (k.second != isBold);
        if (!best || distance < bestDistance) {
            best = font;
            bestDistance = distance;
        }
    }
    return best;
}

ImFont* GuiFonts::Add(ImFontAtlas& atlas, Key key) {
    const std::vector<std::uint8_t>& data = key.second ? bold : regular;
    ImFontConfig config;
    config.SizePixels = static_cast<float>(key.first);
    config.OversampleH = 2;
    config.OversampleV = 1;
    if (data.empty()) return atlas.AddFontDefault(&config);
    // The atlas only reads the bytes; this object keeps them alive.
    config.FontDataOwnedByAtlas = false;
    void* bytes = const_cast<std::uint8_t*>(data.data());
    return atlas.AddFontFromMemoryTTF(bytes, static_cast<int>(data.size()), config.SizePixels, &config, GlyphRanges);
}

bool GuiFonts::Refresh(ImFontAtlas& atlas) {
    bool missing = std::any_of(wished.begin(), wished.end(), [&](const Key& k) { return !baked.count(k); });
    if (!missing && atlas.IsBuilt()) {
        wished.clear();
        return false;
    }
    std::set<Key> keep = wished;
    if (keep.size() + baked.size() <= MaxFonts)
        for (const auto& entry : baked) keep.insert(entry.first);
    atlas.Clear();
    baked.clear();
    for (const Key& key : keep) baked[key] = Add(atlas, key);
    atlas.Build();
    wished.clear();
    return true;
}

}  // namespace tarvex
