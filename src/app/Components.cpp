#include "app/TarvexApp.h"
#include "platform/Keyboard.h"

namespace tarvex {

// Nothing can make the components while their types are only declared, so
// there is nothing to release yet. Each body becomes `delete object;` in the
// change that brings the type's header in here.
void Release::operator()(VoiceInput*) const noexcept {}
void Release::operator()(VoiceOutput*) const noexcept {}
void Release::operator()(CameraCapture*) const noexcept {}
void Release::operator()(KeyboardHandle* object) const noexcept { delete object; }

}  // namespace tarvex
