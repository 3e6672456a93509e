// What a deleted photo and question leave on the raw device: the service on
// an ext4 file system of its own, whose every byte is read after the
// session ended and an image was replaced.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "Admin.h"
#include "LoopDisk.h"
#include "TestService.h"

namespace tarvex::server {
namespace {

// Puts the database folder and the upload spool on one small loop device, has the service store
// and remove three photos with their questions, then searches the device's bytes for what was
// removed. An image's key can be read only while its file exists, so the test collects the keys
// step by step, ahead of each removal. The device is read once the service has stopped. Each
// question and photo carries a marker word of its own to search for.
constexpr const char* Session = "c0ffeec0ffeec0ffeec0ffeec0ffee40";

// The keys of the image files in the folder now, read where they lie.
std::vector<std::string> ImageKeys(const std::string& folder) {
    std::vector<std::string> keys;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string file = ReadWholeFile(entry.path());
        // A key takes bytes 20 to 51, so 52 is the least size that holds a whole one; a shorter
        // file would give a cut key, or make substr throw below 20 bytes. Files without the
        // leading tag are passed over.
        if (file.size() >= 52 && file.compare(0, 4, "TVK1") == 0) keys.push_back(file.substr(20, 32));
    }
    return keys;
}

httplib::Result Ask(const TestService& service, const std::string& key, const std::string& text,
                    const std::string& marker, std::int64_t machine = 0) {
    httplib::MultipartFormDataItems items = {{"sessionId", Session, "", ""},
                                             {"text", text, "", ""},
                                             {"photo", FakeJpeg(marker, 60000), "p.jpg", "image/jpeg"}};
    if (machine > 0) items.push_back({"historyMachineId", std::to_string(machine), "", ""});
    return service.Client()->Post("/api/ask", AppHeaders(key), items);
}

struct TemporaryFolder {
    explicit TemporaryFolder(const std::string& folder) {
        // Copied before setenv, which may invalidate the pointer; null means the variable was not
        // set, and before stays empty.
        if (const char* was = std::getenv("TMPDIR")) before = was;
        setenv("TMPDIR", folder.c_str(), 1);
    }
    ~TemporaryFolder() {
        if (before.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", before.c_str(), 1);
    }
    std::string before;
};

TEST(RawDiskTest, AnEndedSessionAReplacedImageAndDeletedHistoryLeaveNoKeyNorQuestionOnTheDevice) {
    if (TestsUsePostgres()) GTEST_SKIP() << "PostgreSQL's files are its server's own";
    LoopDisk disk(64 * 1024 * 1024);
    if (!disk.Mounted()) GTEST_SKIP() << "needs root and a loop device";
    std::filesystem::create_directory(disk.Path() + "/tmp");
    std::vector<std::string> deletedKeys;
    {
        // Uploads are spooled on the same device.
        TemporaryFolder spool(disk.Path() + "/tmp");
        // Made after spool and so destroyed before it: TMPDIR points at the device for the
        // service's whole life.
        TestService service(ServiceSetup{.dbFolder = disk.Path()});
        std::string key = service.AddCompany("Zqxlivecompany", false);
        std::string keeper = service.AddCompany("Keeper", true);
        std::int64_t machine = service.AddMachine("Keeper", "Press");
        std::string images = service.DbPath() + "-images";
        // Saved to history, then deleted by the operator while the service runs.
        ASSERT_EQ(Ask(service, keeper, "zqxhistoryquestion sparks", "PLAINPHOTOHISTORY", machine)->status, 200);
        std::vector<std::string> historyKeys = ImageKeys(images);
        ASSERT_EQ(historyKeys.size(), 1u);
        std::ostringstream out, err;
        ASSERT_EQ(RunAdmin(
                      {"delete-history", "Keeper", "--db", service.DbPath()}, [](const char*) { return std::nullopt; },
                      service.Clock(), out, err),
                  0)
            << err.str();
        // With the folder empty here, the next listing holds nothing but the first image of the
        // other company.
        ASSERT_TRUE(ImageKeys(images).empty());
        deletedKeys = historyKeys;
        ASSERT_EQ(Ask(service, key, "zqxfirstquestion hums", "PLAINPHOTOFIRST")->status, 200);
        for (const std::string& live : ImageKeys(images)) deletedKeys.push_back(live);
        ASSERT_EQ(deletedKeys.size(), 2u);
        // Replaces the first image.
        ASSERT_EQ(Ask(service, key, "zqxsecondquestion trips", "PLAINPHOTOSECOND")->status, 200);
        for (const std::string& live : ImageKeys(images)) deletedKeys.push_back(live);
        // One from history, one first image, one second: had the first file still been there, the
        // loop would have added two and made four.
        ASSERT_EQ(deletedKeys.size(), 3u);
        auto ended = service.Client()->Post("/api/end", AppHeaders(key), "sessionId=" + std::string(Session),
                                            "application/x-www-form-urlencoded");
        ASSERT_TRUE(ended);
        ASSERT_EQ(ended->status, 200);
        service.Stop();
    }
    std::string raw = disk.RawBytes();
    // Shows that the search can find stored text at all; an empty or wrong read would otherwise
    // pass each check below.
    ASSERT_NE(raw.find("Zqxlivecompany"), std::string::npos) << "the device must show what is kept";
    // Index 0 is the history image, 1 the replaced one, 2 the one left when the session ended.
    for (std::size_t i = 0; i < deletedKeys.size(); ++i) {
        EXPECT_EQ(raw.find(deletedKeys[i]), std::string::npos) << "the key of deleted image " << i;
    }
    for (const char* marker : {"zqxhistoryquestion", "zqxfirstquestion", "zqxsecondquestion", "PLAINPHOTOHISTORY",
                               "PLAINPHOTOFIRST", "PLAINPHOTOSECOND"}) {
        EXPECT_EQ(raw.find(marker), std::string::npos) << marker;
    }
}

}  // namespace
}  // namespace tarvex::server
