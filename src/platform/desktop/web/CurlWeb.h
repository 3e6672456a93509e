#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Web.h"

namespace tarvex {

struct CurlWebOptions {
    // A PEM file with one more certificate authority to trust (a private
    // service's own CA); empty for none. The system's authorities stay trusted.
    std::string extraCaFile;
    // The system's hashed certificate folder, used beside extraCaFile.
    std::string systemCaPath = "/etc/ssl/certs";
};

// The web port over libcurl's multi interface. Nothing runs in the
// background: the host calls Poll() once per frame on the main thread, before
// Scheduler::Tick, so transfers move and complete on that thread and a routine
// waiting for one resumes in the same frame.
//
// Certificates are always verified. Plain http is refused except to this
// machine, as is every other scheme; a refused request is done at once with
// status 0. Redirects are followed here rather than by curl, so the request's
// own headers (the app key) only ever go to the origin it was addressed to.
class CurlWeb final : public Web {
public:
    struct Exchange;  // one request through all its redirects

    explicit CurlWeb(CurlWebOptions options = {});
    ~CurlWeb() override;
    CurlWeb(const CurlWeb&) = delete;
    CurlWeb& operator=(const CurlWeb&) = delete;

    std::unique_ptr<WebTransfer> Send(WebRequest request) override;
    void SendDetached(WebRequest request) override;

    // Moves every transfer on without blocking and settles those that ended.
    void Poll();
    // For process exit: keeps polling, blocking in between, until nothing is
    // in flight or maxSeconds have passed.
    void Drain(double maxSeconds);
    // Transfers started and neither ended nor abandoned.
    std::size_t InFlight() const;

private:
    std::shared_ptr<Exchange> Start(WebRequest request);
    std::optional<std::string> Launch(Exchange& exchange);
    void Settle(CURL* easy, CURLcode result);

    CurlWebOptions options;
    CURLM* multi = nullptr;
    std::vector<std::shared_ptr<Exchange>> active;
};

}  // namespace tarvex
