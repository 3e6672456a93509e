#pragma once

#include <imgui.h>

#include "platform/Image.h"

namespace tarvex {

// What the Dear ImGui adapter draws through: a real window and GPU, or
// nothing at all when only the draw lists are wanted (benchmarks).
class GuiRenderer {
public:
    virtual ~GuiRenderer() = default;

    // Binds to the current ImGui context after it is made, and lets go of it
    // before it is destroyed.
    virtual void Attach() = 0;
    virtual void Detach() = 0;
    // Before each frame: display size, time step and input go into the context.
    virtual void NewFrame() = 0;
    // Clears to `backdrop`, then draws the lists over it.
    virtual void Render(ImDrawData* data, Rgba8 backdrop) = 0;
    // The font atlas was rebuilt and must be sent to the GPU again.
    virtual void FontsChanged() = 0;
    // Sends the image's pixels, into the existing texture when there is one.
    virtual ImTextureID Upload(const Image& image, ImTextureID existing) = 0;
    virtual void Release(ImTextureID texture) = 0;
};

}  // namespace tarvex
