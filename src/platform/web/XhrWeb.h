#pragma once

#include <cstddef>
#include <memory>

#include "platform/Web.h"

namespace tarvex {

// The Web port on the browser's XMLHttpRequest, which (unlike fetch) reports
// upload progress. The browser runs every transfer on its own; the main loop
// only asks how each stands. It verifies TLS itself and follows redirects by
// itself: an answer that came from another origin is refused as the desktop
// refuses the redirect (the app key, a custom header, cannot cross origins
// without the other origin's consent, which the service never gives). The
// browser does not say why a connection failed, so certificate refusals are
// reported as the connection failing.
class XhrWeb final : public Web {
public:
    explicit XhrWeb(std::size_t maxBodyBytes) : maxBodyBytes(maxBodyBytes) {}

    std::unique_ptr<WebTransfer> Send(WebRequest request) override;
    void SendDetached(WebRequest request) override;

private:
    int Start(const WebRequest& request, bool detached);

    std::size_t maxBodyBytes;
};

}  // namespace tarvex
