#include "platform/desktop/gui/GlTextures.h"

// The browser's WebGL2 is OpenGL ES 3; both have every call used here.
#if defined(__EMSCRIPTEN__)
#include <GLES3/gl3.h>
#else
#include <GL/gl.h>
#endif

#include <cstdint>

#include "platform/Image.h"

namespace tarvex {
namespace {

GLuint Name(ImTextureID texture) { return static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(texture)); }

}  // namespace

ImTextureID UploadGlTexture(const Image& image, ImTextureID existing) {
    GLuint name = Name(existing);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (name) {
        // An image never changes size, so a changed one (a camera preview,
        // every frame) is written into the storage it already has.
        glBindTexture(GL_TEXTURE_2D, name);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, image.Width(), image.Height(), GL_RGBA, GL_UNSIGNED_BYTE,
                        image.Bytes());
        return existing;
    }
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Row 0 of the image goes in first, at v = 0; the adapter's coordinates turn it the right way up.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.Width(), image.Height(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 image.Bytes());
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(name));
}

void ReleaseGlTexture(ImTextureID texture) {
    GLuint name = Name(texture);
    if (name) glDeleteTextures(1, &name);
}

}  // namespace tarvex
