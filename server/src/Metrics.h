#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "photo/PhotoReader.h"
#include "store/History.h"

namespace tarvex::server {

// What the service counts for its metrics page, in Prometheus' text format.
// Every call is cheap and may come from any thread.
class Metrics {
public:
    // The build the page names in tarvex_build_info.
    explicit Metrics(std::string version = "", std::string commit = "")
        : version(std::move(version)), commit(std::move(commit)) {}

    // route: the endpoint's path, or "other" for a request that matched none;
    // seconds below 0: not measured (refused before it was routed).
    void Request(std::string_view route, int status, double seconds);
    // A store operation failed (any failure, the request's fault or not);
    // kind: StoreErrorKind's.
    void StoreError(std::string_view kind = "other");
    // How long one use of the store took (Store::ObserveUses).
    void StoreUse(double seconds);
    // The answer engine gave no answer; timeout: it ran out of time.
    void EngineFailure(bool timeout);
    // A connection closed at once: the open connections were at the limit.
    void ConnectionRefused();
    // An upload was kept in a temporary file while it arrived.
    void UploadSpooled(std::size_t bytes);
    void EngineAnswer(double seconds);
    // A connection ended at its deadline: "silent" when it never sent a byte
    // of a request, "idle" when it had or was in the middle of one.
    void ConnectionTimedOut(std::string_view stage);
    // A photo's wait for a reader; read: one came free within the wait.
    void PhotoWait(double seconds, bool read);

    // Figures taken at the moment the page is asked for.
    struct Gauges {
        int connectionsOpen = 0;
        std::size_t bodyBytesHeld = 0;
        std::size_t bodyBytesWaiting = 0;
        int wrongKeyLimit = 0;  // per address and minute
        std::uint64_t wrongKeysRefused = 0;
        std::vector<CompanyHistory> history;
        bool historyRead = false;  // false: the store could not be read
        int requestQueue = 0;      // work waiting for a request thread
        std::size_t commitQueue = 0;
        std::optional<PhotoReader::Load> photos;  // none: the engine reads no photos
    };
    std::string Page(const Gauges& gauges) const;

private:
    void WriteOperationalCounters(std::string& out) const;
    static void WritePhotoGauges(std::string& out, const PhotoReader::Load& photos);

public:
    // Upper bounds of the duration buckets, in seconds.
    static constexpr std::array<double, 13> Buckets = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60};
    struct Histogram {
        std::array<std::uint64_t, Buckets.size()> counts{};  // each bucket alone, not cumulative
        std::uint64_t count = 0;
        double sum = 0;
        void Add(double seconds);
    };

private:
    mutable std::mutex mutex;
    std::map<std::pair<std::string, int>, std::uint64_t> requests;  // by route and status
    std::map<std::string, Histogram> durations;                     // by route
    Histogram engine;
    std::map<std::string, std::uint64_t, std::less<>> storeErrors;         // by kind
    std::map<std::string, std::uint64_t, std::less<>> connectionTimeouts;  // by stage
    Histogram storeUses;
    Histogram photoWaits;
    std::uint64_t photoTimeouts = 0;
    std::uint64_t engineErrors = 0;
    std::uint64_t engineTimeouts = 0;
    std::uint64_t connectionsRefused = 0;
    std::uint64_t uploadsSpooled = 0;
    std::uint64_t spooledBytes = 0;
    const std::string version;
    const std::string commit;
};

}  // namespace tarvex::server
