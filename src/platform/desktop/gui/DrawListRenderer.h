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
    void Render(ImDrawData* data, Rgba8 backdrop) override {
        last = data;
        lastBackdrop = backdrop;
    }
    void FontsChanged() override;
    ImTextureID Upload(const Image& image, ImTextureID existing) override;
    void Release(ImTextureID texture) override { released.push_back(texture); }

    ImDrawData* LastDrawData() const { return last; }
    Rgba8 LastBackdrop() const { return lastBackdrop; }

    // The time ImGui sees pass from one frame to the next.
    float frameSeconds = 1.0f / 60.0f;
    int Uploads() const { return uploads; }
    const std::vector<ImTextureID>& Released() const { return released; }

private:
    int width;
    int height;
    ImDrawData* last = nullptr;
    Rgba8 lastBackdrop;
    int uploads = 0;
    std::uintptr_t nextTexture = 1;
    std::vector<ImTextureID> released;
};

}  // namespace tarvex
