#pragma once

#include <string_view>

namespace tarvex {

// Whether a URL's host names this machine: "localhost" in any case, an IPv4
// address in 127.0.0.0/8 in any form URL parsers accept (127.1, 0x7f.1,
// 2130706433 are all 127.0.0.1), or the IPv6 address ::1 however it is
// written, with or without brackets. Plain http is allowed only to such a
// host, so the settings check and the web adapter must agree on it exactly.
bool IsLoopbackHost(std::string_view host);

}  // namespace tarvex
