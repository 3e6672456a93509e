#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/DeviceInfo.h"
#include "platform/GuidSource.h"
#include "platform/Host.h"
#include "platform/Network.h"
#include "platform/Permissions.h"

namespace tarvex {

class Prefs;

// Random GUIDs from the browser's cryptographic source.
class CryptoGuidSource final : public GuidSource {
public:
    Guid NewGuid() override;
};

// online/offline as the browser reports them, kept by the page's event
// listeners: read once per frame, it costs one call into the page.
class BrowserNetwork final : public Network {
public:
    Reachability Current() override;
};

// A random identifier made on the first visit and kept in the page's
// storage: a browser offers no hardware id, and none should leave it.
class BrowserDeviceInfo final : public DeviceInfo {
public:
    BrowserDeviceInfo(Prefs& prefs, std::string version);
    std::string UniqueId() const override { return id; }
    std::string AppVersion() const override { return version; }

private:
    std::string id;
    std::string version;
};

// The screen stays on through the Wake Lock API where the browser has it
// (taken again when the page comes back into view). A page cannot close its
// own tab, so quitting leaves a closing screen, drawn by the page.
class BrowserHost final : public Host {
public:
    void KeepScreenAwake() override;
    void Quit() override;
    bool QuitRequested() const { return quitRequested; }

private:
    bool quitRequested = false;
};

// The browser asks for the camera and the microphone itself, in its own
// prompt, when a page first opens them; what it answered is known only then.
// A permission counts as held until the browser refused it; a request opens
// the devices once, so the prompt comes while the technician is looking.
class BrowserPermissions final : public Permissions {
public:
    bool HasPermission(std::string_view name) override;
    void RequestPermissions(const std::vector<std::string>& names) override;
};

}  // namespace tarvex
