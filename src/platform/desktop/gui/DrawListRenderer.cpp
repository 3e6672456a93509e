/*
 * Gives ImGui a set display size and time step, and answers texture requests with made-up ids
 * instead of GPU work.
 */
#include "platform/desktop/gui/DrawListRenderer.h"

#include <cstdint>

namespace tarvex {

void DrawListRenderer::NewFrame() {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = {static_cast<float>(width), static_cast<float>(height)};
    io.DeltaTime = frameSeconds;
}

void DrawListRenderer::FontsChanged() {
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    // Asking for the pixels builds the atlas, which ImGui needs before a frame starts.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(std::uintptr_t{1}));
}

ImTextureID DrawListRenderer::Upload(const Image&, ImTextureID existing) {
    ++uploads;
    if (existing) return existing;
    // The atlas has id 1, where nextTexture starts, so the first image gets 2.
    return reinterpret_cast<ImTextureID>(++nextTexture);
}

}  // namespace tarvex
