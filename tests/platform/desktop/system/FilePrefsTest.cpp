/*
 * Checks the JSON preferences file: what Set stores must be there for the next FilePrefs on the
 * same path, and a missing, oversized or corrupt file must read as empty. Tests build a second
 * FilePrefs to prove that a value came from disk and not from memory. Saving goes through a file
 * named prefs.json.tmp beside the store. The fake log shows which cases are reported: a missing
 * file is silent, while a damaged one is mentioned once.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "TempDir.h"
#include "fakes/FakeDiagnosticLog.h"
#include "platform/desktop/system/FilePrefs.h"

namespace tarvex {
namespace {

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class FilePrefsTest : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path file = dir.path / "prefs.json";
    FakeDiagnosticLog diag;
};

TEST_F(FilePrefsTest, MissingStoreReadsEmptyWithoutComplaint) {
    FilePrefs prefs(file, diag);
    EXPECT_EQ(prefs.Get("agreementVersion"), "");
    EXPECT_TRUE(diag.lines.empty());
}

TEST_F(FilePrefsTest, EveryWriteIsOnDiskForTheNextProcess) {
    {
        // The inner block ends this object before the next one reads the file, as the end of a
        // process would.
        FilePrefs prefs(file, diag);
        prefs.Set("agreementVersion", "2026-11-25");
        prefs.Set("agreementSentFor", "id-commercial|2026-11-25");
        prefs.Set("agreementVersion", "2027-01-01");
    }
    FilePrefs again(file, diag);
    EXPECT_EQ(again.Get("agreementVersion"), "2027-01-01");
    EXPECT_EQ(again.Get("agreementSentFor"), "id-commercial|2026-11-25");
    // A leftover temporary file would mean that the save never completed its replacement.
    EXPECT_FALSE(std::filesystem::exists(dir.path / "prefs.json.tmp"));
    EXPECT_TRUE(diag.lines.empty());
}

TEST_F(FilePrefsTest, TextThatLooksLikeSyntaxSurvivesTheRoundTrip) {
    const std::string tricky = "a\"b\\c\n{\"x\":1}";
    // Two separate temporaries, so the text has to be escaped into the file and parsed back out.
    FilePrefs(file, diag).Set("k", tricky);
    EXPECT_EQ(FilePrefs(file, diag).Get("k"), tricky);
}

// The store is replaced, never rewritten in place: when the new version
// cannot be written, the old one is still whole.
TEST_F(FilePrefsTest, AFailedSaveLeavesTheOldStoreWhole) {
    FilePrefs prefs(file, diag);
    prefs.Set("agreementVersion", "2026-11-25");
    const std::string before = ReadFile(file);
    // A directory under the temporary name makes opening it for writing fail, even for a user whom
    // file permissions would not stop.
    std::filesystem::create_directory(dir.path / "prefs.json.tmp");
    prefs.Set("agreementVersion", "2027-01-01");
    EXPECT_EQ(ReadFile(file), before);
    EXPECT_TRUE(diag.Contains("Cannot write preferences"));
    EXPECT_EQ(prefs.Get("agreementVersion"), "2027-01-01") << "the running app keeps what it was told";
}

TEST_F(FilePrefsTest, AStoreLargerThanOneMegabyteIsRefusedByName) {
    // One long string: read whole it would be parsed into several copies of itself.
    WriteFile(file, "{\"agreementVersion\":\"" + std::string(FilePrefs::Limit, 'x') + "\"}");
    FilePrefs prefs(file, diag);
    EXPECT_EQ(prefs.Get("agreementVersion"), "");
    // The refusal is logged once, and the value reads as empty instead of cut short.
    ASSERT_EQ(diag.lines.size(), 1u);
    EXPECT_TRUE(diag.Contains("Preferences file " + file.string() + " is larger than 1 MB"));

    // The JSON around the value takes 23 bytes, so this file is Limit - 17 bytes long; the one
    // above was Limit + 23.
    WriteFile(file, "{\"agreementVersion\":\"" + std::string(FilePrefs::Limit - 40, 'x') + "\"}");
    EXPECT_EQ(FilePrefs(file, diag).Get("agreementVersion").size(), FilePrefs::Limit - 40) << "just within is kept";
}

// FilePrefsTest already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class CorruptStoreTest : public FilePrefsTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(CorruptStoreTest, ReadsAsEmptyAndIsReportedOnce) {
    WriteFile(file, GetParam());
    FilePrefs prefs(file, diag);
    EXPECT_EQ(prefs.Get("agreementVersion"), "");
    EXPECT_EQ(prefs.Get("agreementSentFor"), "");
    // Two reads but one line: the damage is reported for the store, not for each Get.
    ASSERT_EQ(diag.lines.size(), 1u);
    EXPECT_TRUE(diag.Contains("starting with empty preferences"));

    prefs.Set("agreementVersion", "2026-11-25");
    // A corrupt store does not block saving: the first Set replaces it with a valid file, which
    // then loads without a further report.
    EXPECT_EQ(FilePrefs(file, diag).Get("agreementVersion"), "2026-11-25");
    EXPECT_EQ(diag.lines.size(), 1u);
}

// An empty file counts as corrupt, unlike a missing one. The others are plain text, a cut-off
// object, an array, a number where text belongs, and raw bytes. The last needs its length of 3,
// because a string built up to the leading NUL would be empty and repeat the first case.
INSTANTIATE_TEST_SUITE_P(Contents, CorruptStoreTest,
                         ::testing::Values("", "not json at all", "{\"agreementVersion\":", "[\"2026-11-25\"]",
                                           "{\"agreementVersion\":20261125}", std::string("\0\xff\x01", 3)));

}  // namespace
}  // namespace tarvex
