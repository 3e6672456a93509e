#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Options.h"

namespace tarvex::server {

// The settings as they are now: those a reload may change (limits, timeouts
// and paces read per request or per connection) over the rest as the
// service started. Read from any thread.
class RuntimeSettings {
public:
    // A request or connection keeps the copy it took for as long as it
    // needs one consistent set.
    std::shared_ptr<const ServerOptions> Now() const;

    // The first call takes every setting; later ones only those a reload
    // may change. Returns the variables whose values changed.
    std::vector<std::string> Apply(const ServerOptions& options);

    // The variables a reload takes: a change to any other needs a restart.
    static const std::vector<std::string>& Variables();

private:
    mutable std::mutex mutex;
    std::shared_ptr<const ServerOptions> current = std::make_shared<const ServerOptions>();
    bool applied = false;
};

}  // namespace tarvex::server
