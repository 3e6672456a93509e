#pragma once

namespace tarvex {

// Mesa's GLX and software driver are unloaded when the window closes, and the
// memory their globals held then looks leaked to LeakSanitizer. Keeping them
// loaded for the test's life lets it see that memory as reachable.
void KeepGraphicsDriversLoaded();

}  // namespace tarvex
