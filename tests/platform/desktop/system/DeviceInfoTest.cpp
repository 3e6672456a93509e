/*
 * Checks that DesktopDeviceInfo derives a device identifier from the first machine-id file it can
 * read and gives out only a hash of it. The fixture writes a known id into a temporary directory,
 * and Make lists a path that does not exist ahead of it, so its tests also cover falling through
 * to the next file. A TARVEX_DEVICE_ID in the environment takes precedence, which is why it is
 * cleared before and after each test.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <regex>

#include "TempDir.h"
#include "fakes/FakeDiagnosticLog.h"
#include "platform/desktop/system/DesktopDeviceInfo.h"

namespace tarvex {
namespace {

constexpr const char* RawId = "4c4c4544004d3510804cb2c04f4d3332";

class DeviceInfoTest : public ::testing::Test {
protected:
    DeviceInfoTest() {
        ::unsetenv("TARVEX_DEVICE_ID");
        // The file ends in a newline but HashId(RawId) has none, so the newline must be stripped
        // before hashing. The temporary stream closes at the end of the statement, which puts the
        // text on disk before it is read.
        std::ofstream(idFile) << RawId << "\n";
    }
    ~DeviceInfoTest() override { ::unsetenv("TARVEX_DEVICE_ID"); }

    DesktopDeviceInfo Make() { return DesktopDeviceInfo(diag, {dir.path / "missing", idFile}); }

    TempDir dir;
    std::filesystem::path idFile = dir.path / "machine-id";
    FakeDiagnosticLog diag;
};

TEST_F(DeviceInfoTest, IdentifierIsAStableHashThatHidesTheMachineId) {
    const std::string id = Make().UniqueId();
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{64}"))) << id;
    EXPECT_EQ(id.find(RawId), std::string::npos);
    EXPECT_EQ(Make().UniqueId(), id);
    EXPECT_EQ(id, DesktopDeviceInfo::HashId(RawId));
    // This id differs from RawId only in its last digit.
    EXPECT_NE(DesktopDeviceInfo::HashId("4c4c4544004d3510804cb2c04f4d3333"), id);
}

TEST_F(DeviceInfoTest, EnvironmentOverridesTheMachineId) {
    ::setenv("TARVEX_DEVICE_ID", "bench-7", 1);
    EXPECT_EQ(Make().UniqueId(), "bench-7");
}

TEST_F(DeviceInfoTest, OverrideThatCouldBreakAHeaderIsIgnored) {
    ::setenv("TARVEX_DEVICE_ID", "x\r\nX-App-Key: forged", 1);
    // An override with line breaks is dropped whole, not cleaned up, and the machine id is used as
    // if it were unset.
    EXPECT_EQ(Make().UniqueId(), DesktopDeviceInfo::HashId(RawId));
    EXPECT_TRUE(diag.Contains("TARVEX_DEVICE_ID"));
}

TEST_F(DeviceInfoTest, NoMachineIdIsReported) {
    DesktopDeviceInfo info(diag, {dir.path / "missing"});
    EXPECT_EQ(info.UniqueId(), "unknown");
    EXPECT_TRUE(diag.Contains("No machine id"));
}

TEST_F(DeviceInfoTest, VersionIsTheBuildVersion) { EXPECT_EQ(Make().AppVersion(), TARVEX_APP_VERSION); }

}  // namespace
}  // namespace tarvex
