#pragma once

#include <imgui.h>

namespace tarvex {

class Image;

// Images as OpenGL textures for the windows ImGui's OpenGL 3 backend draws
// into: the desktop's SDL window and the browser's WebGL2 canvas.
// Sends the image's pixels, into the existing texture when there is one.
ImTextureID UploadGlTexture(const Image& image, ImTextureID existing);
void ReleaseGlTexture(ImTextureID texture);

}  // namespace tarvex
