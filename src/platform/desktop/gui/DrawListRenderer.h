#pragma once

#include <cstdint>
#include <vector>

#include "platform/desktop/gui/GuiRenderer.h"

namespace tarvex {

// A renderer with no window and no GPU: ImGui builds its draw lists and they
// are kept for inspection. For benchmarks and for tests that need no display.
class DrawListRenderer final : public GuiRenderer {
public:
    DrawListRenderer(int width, int height) : width(width), height(height) {}

    void SetDisplaySize(int w, int h) {
        width = w;
        height = h;
    }

    void Attach() override { FontsChanged(); }
    void Detach() override {}
    void NewFrame() override;
    void Render(ImDrawData* data) override { last = data; }
    void FontsChanged() override;
    ImTextureID Upload(const Image& image, ImTextureID existing) override;
    void Release(ImTextureID texture) override { released.push_back(texture); }

    ImDrawData* LastDrawData() const { return last; }
    int Uploads() const { return uploads; }
    const std::vector<ImTextureID>& Released() const { return released; }

private:
    int width;
    int height;
    ImDrawData* last = nullptr;
    int uploads = 0;
    std::uintptr_t nextTexture = 1;
    std::vector<ImTextureID> released;
};

}  // namespace tarvex
