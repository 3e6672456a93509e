#include "GraphicsLeaks.h"

#include <dlfcn.h>

#include <initializer_list>

// libdbus, which SDL's video start-up opens, keeps one allocation for the life
// of the process; only dbus_shutdown() frees it, which SDL leaves to the app.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace tarvex {

void KeepGraphicsDriversLoaded() {
    for (const char* library : {"libGLX_mesa.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
        dlopen(library, RTLD_LAZY | RTLD_NODELETE);
}

}  // namespace tarvex
