#pragma once

#include <string>
#include <string_view>

#include "platform/Edition.h"
#include "platform/Geometry.h"
#include "platform/Gui.h"
#include "platform/Image.h"

namespace tarvex {

// Colours of the flat textures and the ring.
struct LookColors {
    static constexpr Color Background{0.07f, 0.07f, 0.07f, 1.0f};
    static constexpr Color LabelBackground{0.0f, 0.0f, 0.0f, 0.75f};
    static constexpr Color Ring{1.0f, 0.15f, 0.1f, 1.0f};
    // Around the bright ring: a ring alone vanishes on a red part or a pale background.
    static constexpr Color RingOutline{0.05f, 0.05f, 0.05f, 1.0f};
    static constexpr Color MarkText{1.0f, 235.0f / 255.0f, 4.0f / 255.0f, 1.0f};
};

constexpr int RingSize = 128;
// Pixels of the ring texture's band, at each edge, drawn in the outline colour.
constexpr int RingOutlineWidth = 3;

// The base size every length and font follows: the screen height divided by
// 30 on a landscape screen and by 45 otherwise, never below 18.
int BaseSize(int width, int height);

// The four textures, made once and kept for the life of the app.
struct LookTextures {
    ImagePtr bg;
    ImagePtr labelBg;
    ImagePtr statusBg;
    ImagePtr ring;
    ImagePtr leader;  // the line from a ring moved aside to its point, in the ring's colour
};

// Makes each texture that does not exist yet, in the order bg, labelBg,
// statusBg, ring, leader; existing ones stay the same objects.
void MakeTextures(LookTextures& textures);

// Styles and lengths for one screen size; rebuilt whenever the size changes.
struct Look {
    int width = 0;  // the screen size this look was built for
    int height = 0;
    int base = 0;
    float rowH = 0;
    float pad = 0;
    float scrollBarW = 0;
    GuiStyle label;
    GuiStyle small;
    GuiStyle connOkStyle;
    GuiStyle connBadStyle;
    GuiStyle header;
    GuiStyle field;
    GuiStyle button;
    GuiStyle statusStyle;
    GuiStyle markStyle;
};

// The styles refer to labelBg and statusBg, which must outlive the look.
Look MakeLook(int width, int height, const LookTextures& textures);

// True when there is no look yet or it was built for another screen size.
bool LookIsStale(const Look& look, int width, int height);

// A 1 x 1 texture of the colour.
ImagePtr MakeColor(Color c);
// A size x size texture: a hard-edged ring between the radii 0.78 x size/2
// and size/2 - 1 (both included), transparent elsewhere. Its outermost and
// innermost RingOutlineWidth pixels are the outline colour, the rest the colour.
ImagePtr MakeRing(int size, Color color, Color outline);

// The hook every on-screen label may pass through; it changes nothing.
std::string L(std::string_view name);

}  // namespace tarvex
