/*
 * Answers questions about network, identity, screen and permissions by calling into the page. The
 * device id lasts in Prefs, while refusals are kept in Module.tarvexRefused, which permission
 * requests and the camera's own opening write and HasPermission reads. Requests are asynchronous:
 * RequestPermissions returns before the user has answered, and a refusal shows in HasPermission
 * only once it has come back.
 */
#include "platform/web/BrowserSystem.h"

#include <emscripten/emscripten.h>

#include <array>
#include <cstdint>

#include "platform/Prefs.h"

namespace tarvex {
namespace {

// Changing this key would give every returning browser a new identifier.
constexpr std::string_view DeviceIdKey = "device-id";

// clang-format off
EM_JS(int, BrowserOnline, (), { return navigator.onLine ? 1 : 0; });

// Browsers drop the lock when the page is hidden, hence the listener that asks again. The flag
// means the listener is installed, not that the lock is held; it keeps repeated calls from adding
// more listeners.
EM_JS(void, BrowserKeepAwake, (), {
    if (!("wakeLock" in navigator) || Module.tarvexWakeLock) return;
    Module.tarvexWakeLock = true;
    const take = () => {
        if (document.visibilityState !== "visible") return;
        navigator.wakeLock.request("screen").catch((e) => console.info("Screen wake lock refused: " + e));
    };
    document.addEventListener("visibilitychange", take);
    take();
});

EM_JS(void, BrowserQuit, (), {
    if (Module.onTarvexQuit) Module.onTarvexQuit();
});

// 0 allowed or not asked yet, 1 refused; the page keeps the answers it had.
EM_JS(int, BrowserRefused, (const char* name), {
    const refused = (Module.tarvexRefused || {});
    return refused[UTF8ToString(name)] ? 1 : 0;
});

// Only the answer matters, so an opened stream is stopped at once. Camera and microphone are asked
// for separately, so refusing one does not mark the other. Errors other than a refusal leave the
// earlier answer in place.
EM_JS(void, BrowserAsk, (int camera, int microphone), {
    if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) return;
    Module.tarvexRefused = Module.tarvexRefused || {};
    const ask = (kind, constraints) => navigator.mediaDevices.getUserMedia(constraints)
                                            .then((stream) =>
                                                             {
                                                                 stream.getTracks().forEach((t) => t.stop());
                                                                 delete Module.tarvexRefused[kind];
                                                             })
                                            .catch((e) => {
                                                if (e.name === "NotAllowedError" || e.name === "SecurityError")
                                                    Module.tarvexRefused[kind] = true;
                                            });
    if (camera) ask("camera", {video : {facingMode : "environment"}});
    if (microphone) ask("microphone", {audio : true});
});
// clang-format on

const char* KindOf(std::string_view name) {
    // These words are the keys of Module.tarvexRefused and must match what BrowserAsk and
    // CameraStart write there.
    if (name == CameraPermission) return "camera";
    if (name == RecordAudioPermission) return "microphone";
    return nullptr;
}

void FillRandom(std::uint8_t* bytes, std::size_t size) {
    // The subarray is a view of the program's own memory, so the bytes are filled in place without
    // a copy.
    EM_ASM({ crypto.getRandomValues(HEAPU8.subarray($0, $0 + $1)); }, bytes, size);
}

std::string RandomId() {
    std::array<std::uint8_t, 16> bytes{};
    FillRandom(bytes.data(), bytes.size());
    static constexpr char Digits[] = "0123456789abcdef";
    std::string hex;
    for (std::uint8_t b : bytes) {
        // High half first: byte 0xa7 becomes "a7", and 16 bytes give 32 digits.
        hex.push_back(Digits[b >> 4]);
        hex.push_back(Digits[b & 0x0f]);
    }
    return hex;
}

}  // namespace

Guid CryptoGuidSource::NewGuid() {
    Guid guid{};
    FillRandom(guid.data(), guid.size());
    return guid;
}

Reachability BrowserNetwork::Current() {
    // The browser tells only whether some network is there, not which kind.
    return BrowserOnline() ? Reachability::LocalNetwork : Reachability::NoNetwork;
}

BrowserDeviceInfo::BrowserDeviceInfo(Prefs& prefs, std::string version) : version(std::move(version)) {
    id = prefs.Get(DeviceIdKey);
    // Empty means nothing is stored yet; the new id is saved at once so that the next visit finds
    // it.
    if (id.empty()) {
        id = RandomId();
        prefs.Set(DeviceIdKey, id);
    }
}

void BrowserHost::KeepScreenAwake() { BrowserKeepAwake(); }

void BrowserHost::Quit() {
    quitRequested = true;
    BrowserQuit();
}

bool BrowserPermissions::HasPermission(std::string_view name) {
    const char* kind = KindOf(name);
    // A name the browser has no prompt for gives null and counts as held.
    return !kind || !BrowserRefused(kind);
}

void BrowserPermissions::RequestPermissions(const std::vector<std::string>& names) {
    bool camera = false;
    bool microphone = false;
    for (const std::string& name : names) {
        // Repeated names collapse into one request per device, and other names are ignored.
        camera = camera || name == CameraPermission;
        microphone = microphone || name == RecordAudioPermission;
    }
    BrowserAsk(camera ? 1 : 0, microphone ? 1 : 0);
}

}  // namespace tarvex
