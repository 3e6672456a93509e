#pragma once

#include <curl/curl.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Web.h"

namespace tarvex {


struct CurlWebOptions {
    // A PEM file with one more certificate authority to trust (a private
    // service's own CA); empty for none. The system's authorities stay trusted.
    std::string extraCaFile;
    // The system's hashed certificate folder, used beside extraCaFile.
    std::string systemCaPath = "/etc/ssl/certs";
    // Called on the transfer thread each time transfers end, so that a host
    // sleeping until its next frame can start that frame at once. Must be
    // safe to call from any thread; empty for none.
    std::function<void()> onSettled;
    // The largest answer body kept. No answer of the service comes near it;
    // a longer one ends the transfer as failed rather than filling memory.
    std::size_t maxBodyBytes = std::size_t{1} << 20;
};

// The web port over libcurl's multi interface. Transfers move on a thread of
// their own, at the speed of the network rather than of the frames; what they
// report (progress, completion, body) reaches the app only through Poll(),
// which the host calls once per frame on the main thread before
// Scheduler::Tick, so a routine waiting for a transfer resumes in that frame.
//
// Certificates are always verified. Plain http is refused except to this
// machine, as is every other scheme; a refused request is done at once with
// status 0. Redirects are followed here rather than by curl, and only within
// the origin the request was addressed to: the service never redirects, so a
// redirect elsewhere is refused before anything is sent there.
class CurlWeb final : public Web {
public:
    struct Exchange;  // one request through all its redirects

    explicit CurlWeb(CurlWebOptions options = {});
    ~CurlWeb() override;
    CurlWeb(const CurlWeb&) = delete;
    CurlWeb& operator=(const CurlWeb&) = delete;

    std::unique_ptr<WebTransfer> Send(WebRequest request) override;
    void SendDetached(WebRequest request) override;

    // Hands what the transfer thread finished over to the calling (main)
    // thread: ended transfers become Done and their upload progress current.
    void Poll();
    // For process exit: waits, polling, until no detached transfer is in
    // flight or maxSeconds have passed. Transfers that someone still holds
    // are theirs to wait for or to abandon.
    void Drain(double maxSeconds);
    // Transfers started and neither handed over as ended nor abandoned.
    std::size_t InFlight() const;
    // Those of them sent with SendDetached.
    std::size_t DetachedInFlight() const;

    // Asks the transfer thread to look at its queues; any thread.
    void Wake();

private:
    std::shared_ptr<Exchange> Start(WebRequest request, bool detached);
    void Run();
    bool Adopt(std::vector<std::shared_ptr<Exchange>>& running);
    void Settle(CURL* easy, CURLcode result, const std::vector<std::shared_ptr<Exchange>>& running,
                std::vector<std::shared_ptr<Exchange>>& ended);
    void HandOver(Exchange& exchange);

    CurlWebOptions options;
    CURLM* multi = nullptr;

    // Main thread only: what was sent and is not yet handed back.
    std::vector<std::shared_ptr<Exchange>> active;

    // Shared with the transfer thread, under `mutex`.
    mutable std::mutex mutex;
    std::condition_variable settledSignal;
    std::vector<std::shared_ptr<Exchange>> incoming;
    std::vector<std::shared_ptr<Exchange>> settled;
    bool stopping = false;

    std::thread worker;
};

}  // namespace tarvex
