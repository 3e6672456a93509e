/*
 * Turns a screen size into the fonts, lengths and images that the screens draw with. MakeLook
 * derives one base size from width and height, scales the lengths from it, then has BuildStyles
 * fill in the styles. MakeTextures has to run first, because two styles keep raw pointers to
 * images that the LookTextures argument owns. LookIsStale compares the stored size with the
 * current one, so a caller knows when to build again.
 */
#include "ui/Look.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace tarvex {

namespace {

// Font sizes that are fractions of the base size are truncated, computed in
// single precision.
int Fraction(float factor, int base) { return static_cast<int>(std::floor(factor * static_cast<float>(base))); }

GuiStyle LabelStyle(int b) {
    GuiStyle s = GuiStyle::Label();
    s.fontSize = b;
    s.bold = false;
    s.wordWrap = true;
    s.textColor = {1, 1, 1, 1};
    return s;
}

// Works on its own copy: the source style stays as it is, and wrapping and whatever else is not
// set here carries over.
GuiStyle Recoloured(GuiStyle s, int fontSize, bool bold, Color text) {
    s.fontSize = fontSize;
    s.bold = bold;
    s.textColor = text;
    return s;
}

GuiStyle FieldStyle(int b) {
    GuiStyle s = GuiStyle::TextField();
    s.fontSize = b;
    s.wordWrap = true;
    return s;
}

GuiStyle ButtonStyle(int b, float rowH) {
    GuiStyle s = GuiStyle::Button();
    s.fontSize = b;
    s.fixedHeight = rowH;
    return s;
}

GuiStyle StatusStyle(GuiStyle label, int b, const Image* statusBg) {
    label.fontSize = b;
    label.bold = false;
    label.wordWrap = true;
    label.textColor = {1, 1, 1, 1};
    label.background = statusBg;
    label.padding = {12, 12, 8, 8};
    return label;
}

// Copied from the toolkit's label, not from the app's: text laid over an
// image must not wrap.
GuiStyle MarkStyle(int b, const Image* labelBg) {
    GuiStyle s = GuiStyle::Label();
    s.fontSize = b;
    s.bold = true;
    s.wordWrap = false;
    s.textColor = LookColors::MarkText;
    s.background = labelBg;
    s.padding = {6, 6, 2, 2};
    return s;
}

// In this order: the copies of label and small take them with their changes.
void BuildStyles(Look& look, const LookTextures& textures) {
    const int b = look.base;
    // A base of 18 gives 14 (from 14.4), and the header below gets 25 (from 25.2).
    const int smallSize = Fraction(0.8f, b);
    look.label = LabelStyle(b);
    look.small = Recoloured(look.label, smallSize, false, {0.7f, 0.7f, 0.7f, 1});
    look.connOkStyle = Recoloured(look.small, smallSize, true, {0.3f, 0.9f, 0.4f, 1});
    look.connBadStyle = Recoloured(look.small, smallSize, true, {1.0f, 0.55f, 0.2f, 1});
    look.header = Recoloured(look.label, Fraction(1.4f, b), true, Edition::Accent);
    look.field = FieldStyle(b);
    look.button = ButtonStyle(b, look.rowH);
    look.statusStyle = StatusStyle(look.label, b, textures.statusBg.get());
    look.markStyle = MarkStyle(b, textures.labelBg.get());
}

}  // namespace

int BaseSize(int width, int height) {
    // A square screen counts as portrait. 1920x1080 gives 1080 / 30 = 36, 1080x1920 gives 1920 /
    // 45 = 42, and 640x360 gives 12, which is raised to 18.
    int divisor = height < width ? 30 : 45;
    return std::max(18, height / divisor);
}

void MakeTextures(LookTextures& textures) {
    // Replacing an existing image would leave the background pointers of a look already built
    // dangling.
    if (!textures.bg) textures.bg = MakeColor(LookColors::Background);
    if (!textures.labelBg) textures.labelBg = MakeColor(LookColors::LabelBackground);
    if (!textures.statusBg) textures.statusBg = MakeColor(Edition::StatusColor);
    if (!textures.ring) textures.ring = MakeRing(RingSize, LookColors::Ring, LookColors::RingOutline);
    if (!textures.leader) textures.leader = MakeColor(LookColors::Ring);
}

Look MakeLook(int width, int height, const LookTextures& textures) {
    Look look;
    look.width = width;
    look.height = height;
    look.base = BaseSize(width, height);
    const float b = static_cast<float>(look.base);
    look.rowH = 2.6f * b;
    look.pad = 0.6f * b;
    // Needs base and rowH set, since the button style copies rowH as its fixed height.
    BuildStyles(look, textures);
    look.scrollBarW = 1.6f * b;
    return look;
}

bool LookIsStale(const Look& look, int width, int height) {
    // Base 0 marks a look never built, as BaseSize returns at least 18.
    return look.base == 0 || look.width != width || look.height != height;
}

ImagePtr MakeColor(Color c) {
    auto image = std::make_unique<Image>(1, 1);
    image->SetPixel(0, 0, ToRgba8(c));
    return image;
}

ImagePtr MakeRing(int size, Color color, Color outline) {
    auto image = std::make_unique<Image>(size, size);
    const float c = static_cast<float>(size) / 2.0f;
    const float outer = c - 1.0f;
    // For size 128 the centre is 64, the outer radius 63 and the inner 49.92.
    const float inner = 0.78f * c;
    const auto edge = static_cast<float>(RingOutlineWidth);
    const Rgba8 ring = ToRgba8(color);
    const Rgba8 dark = ToRgba8(outline);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // Distances run from the pixel's centre, hence the half, which keeps the ring
            // symmetric.
            float dx = static_cast<float>(x) + 0.5f - c;
            float dy = static_cast<float>(y) + 0.5f - c;
            float d = std::sqrt(dx * dx + dy * dy);
            if (d < inner || d > outer) continue;
            // At size 128 and edge 3, pixels nearer than 52.92 or farther than 60 are dark. Below
            // size 64 the two dark bands meet and no bright pixel remains.
            image->SetPixel(x, y, d < inner + edge || d > outer - edge ? dark : ring);
        }
    }
    return image;
}

std::string L(std::string_view name) { return std::string(name); }

}  // namespace tarvex
