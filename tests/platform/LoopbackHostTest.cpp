/*
 * Checks in one table which host texts count as this machine, from plain names to shortened,
 * octal, hexadecimal and IPv6 spellings, and which close lookalikes do not.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "platform/LoopbackHost.h"

namespace tarvex {
namespace {

struct HostCase {
    const char* host;
    bool loopback;
};

// The quotes keep the empty host visible in a failure.
void PrintTo(const HostCase& c, std::ostream* os) { *os << '"' << c.host << '"'; }

class LoopbackHost : public ::testing::TestWithParam<HostCase> {};

TEST_P(LoopbackHost, NamesThisMachineInEveryFormAUrlParserReads) {
    EXPECT_EQ(IsLoopbackHost(GetParam().host), GetParam().loopback);
}

// The last number of a short IPv4 form fills the bytes that are left, so 127.1 is 127.0.0.1. A
// leading 0 means octal: 0177 is 127, and 08 is no number at all. 2130706433 is 127 * 16777216 +
// 1, the same as 0x7F000001, while 4294967296 is 2 to the power 32 and no longer fits. An IPv6
// group has at most four digits, which rules out 00000.
INSTANTIATE_TEST_SUITE_P(
    Table, LoopbackHost,
    ::testing::Values(HostCase{"localhost", true}, HostCase{"LocalHost", true}, HostCase{"127.0.0.1", true},
                      HostCase{"127.200.3.4", true}, HostCase{"127.255.255.255", true},
                      // curl reads these as 127.0.0.1 (or 127.0.0.0) and fetches them
                      HostCase{"127.1", true}, HostCase{"127.0.0", true}, HostCase{"0x7f.1", true},
                      HostCase{"0177.0.0.1", true}, HostCase{"2130706433", true}, HostCase{"0x7F000001", true},
                      HostCase{"[::1]", true}, HostCase{"::1", true}, HostCase{"[0:0:0:0:0:0:0:1]", true},
                      HostCase{"[0::1]", true}, HostCase{"[::0.0.0.1]", true},
                      // everything else needs https
                      HostCase{"", false}, HostCase{"localhost.", false}, HostCase{"localhost.service.example", false},
                      HostCase{"service.example", false}, HostCase{"128.0.0.1", false}, HostCase{"10.0.0.1", false},
                      HostCase{"126.255.255.255", false}, HostCase{"127.0.0.256", false}, HostCase{"127.0.0.1.", false},
                      HostCase{"127.0.0.1.2", false}, HostCase{"127.0.0.1.service.example", false},
                      HostCase{"08.0.0.1", false}, HostCase{"0x", false}, HostCase{"4294967296", false},
                      HostCase{"[127.0.0.1]", false}, HostCase{"[::2]", false}, HostCase{"[::]", false},
                      HostCase{"[::ffff:127.0.0.1]", false}, HostCase{"[::ffff:10.0.0.1]", false},
                      HostCase{"[::1%25lo]", false}, HostCase{"[1::1]", false}, HostCase{"[0:0:0:0:0:0:0:0:1]", false},
                      HostCase{"[::1::]", false}, HostCase{"[:::1]", false}, HostCase{"[0:0:0:0:0:0:1:]", false},
                      HostCase{"[00000::1]", false}));

}  // namespace
}  // namespace tarvex
