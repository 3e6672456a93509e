#pragma once

#include <optional>
#include <string>

namespace tarvex {

// Why the file cannot serve as a certificate authority to trust (unreadable,
// or no PEM certificate in it), naming the file; empty when it can. Checked at
// start: otherwise every request fails later and seems to blame the service.
std::optional<std::string> CaFileProblem(const std::string& path);

}  // namespace tarvex
