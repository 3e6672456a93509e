// Room for uploads is lent and handed back, so photos reuse the same buffers
// instead of each network thread's heap keeping its own.

#include <gtest/gtest.h>

#include <sstream>

#include "FakeUtcClock.h"
#include "Form.h"
#include "Keys.h"
#include "Metrics.h"
#include "RecordingEngine.h"
#include "RequestLog.h"
#include "TempDir.h"
#include "UploadBuffers.h"
#include "db/Database.h"
#include "handlers/Handlers.h"
#include "store/Companies.h"

namespace tarvex::server {
namespace {

constexpr std::size_t MB = 1024 * 1024;

// Both buffers go back before the next upload asks, the larger one first, so neither the order of
// return nor mere room explains the choice: half a MB fits in either, and the 1 MB one must come.
TEST(UploadBuffersTest, TheSmallestKeptBufferWithRoomServesTheNextUpload) {
    UploadBuffers buffers(8 * MB);
    std::string small = buffers.Take(1 * MB), large = buffers.Take(4 * MB);
    const char* smallRoom = small.data();
    const char* largeRoom = large.data();
    // Leaves old content behind, so the empty check on the next buffer means something. 1000 bytes
    // fit in the room already there, so the address noted above stays valid.
    small.assign(1000, 'x');
    buffers.Give(std::move(large));
    buffers.Give(std::move(small));

    std::string next = buffers.Take(MB / 2);
    EXPECT_EQ(next.data(), smallRoom) << "the 1 MB buffer fits best";
    EXPECT_TRUE(next.empty());
    // The 4 MB buffer is the only one still kept. The temporary string is freed with the statement
    // and not given back, which is why nothing counts as kept at the end.
    EXPECT_EQ(buffers.Take(3 * MB).data(), largeRoom);
    EXPECT_GE(buffers.Take(5 * MB).capacity(), 5 * MB) << "none kept has room: a new one";
    EXPECT_EQ(buffers.KeptBytes(), 0u);
}

// The second ask is 7 bytes larger than the first, so it is met by the same buffer only if that
// one came with more room than was asked for.
TEST(UploadBuffersTest, UploadsAFewBytesApartShareTheKeptBuffers) {
    UploadBuffers buffers(8 * MB);
    std::string first = buffers.Take(MB + 7);
    const char* room = first.data();
    buffers.Give(std::move(first));
    EXPECT_EQ(buffers.Take(MB + 14).data(), room) << "a slightly larger photo needed a buffer of its own";
}

TEST(UploadBuffersTest, WhatIsKeptStaysWithinTheLimitAndGoesWhenCleared) {
    UploadBuffers buffers(3 * MB);
    // Gives back each buffer before taking the next, so one buffer can serve all four rounds. The
    // loops below hold four at once, which needs four separate buffers and offers at least 4 MB to
    // a limit of 3 MB.
    for (int i = 0; i < 4; ++i) buffers.Give(buffers.Take(MB));
    std::vector<std::string> held;
    for (int i = 0; i < 4; ++i) held.push_back(buffers.Take(MB));
    for (auto& buffer : held) buffers.Give(std::move(buffer));
    EXPECT_LE(buffers.KeptBytes(), 3 * MB);
    // Two MB is the lower bound because a buffer may have slightly more capacity than asked for:
    // three of them could then pass 3 MB, and two would stay.
    EXPECT_GE(buffers.KeptBytes(), 2 * MB);

    buffers.Clear();
    EXPECT_EQ(buffers.KeptBytes(), 0u);
    buffers.Give(std::string(UploadBuffers::SmallestKept / 2, 'x'));
    EXPECT_EQ(buffers.KeptBytes(), 0u) << "a small buffer is not kept";
}

TEST(UploadBuffersTest, AFormReadsItsFileIntoTheLentBuffer) {
    std::string body =
        "--b\r\nContent-Disposition: form-data; name=\"sessionId\"\r\n\r\nabc\r\n"
        "--b\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"p.jpg\"\r\n\r\nJPEG BYTES\r\n--b--\r\n";
    FormReader reader("multipart/form-data; boundary=b", MB, body.size());
    std::string lent;
    // Far more room than the ten bytes of the file need, so filling it never has to move the
    // content to another address.
    lent.reserve(MB);
    const char* room = lent.data();
    // Lent before any of the body is fed, so the buffer is there when the file part begins. The
    // text field comes first in the body and must not use it up.
    reader.Lend(std::move(lent));
    ASSERT_TRUE(reader.Feed(body));
    auto form = reader.Finish();
    ASSERT_TRUE(form);
    EXPECT_EQ(form->files.at("photo").content, "JPEG BYTES");
    EXPECT_EQ(form->files.at("photo").content.data(), room);
    EXPECT_EQ(*form->Field("sessionId"), "abc");
}

// However an ask ends, its photo is back in the form, in the buffer it came in.
TEST(UploadBuffersTest, AnAskHandsItsPhotoBackToTheForm) {
    const struct {
        const char* name;
        bool engineFails;
    } cases[] = {{"answered", false}, {"engine failed", true}};
    for (const auto& c : cases) {
        TempDir dir;
        Database db(dir.File("tarvex.db"));
        RecordingEngine engine;
        engine.SetFailing(c.engineFails);
        FakeUtcClock clock;
        std::ostringstream logged;
        RequestLog log(logged);
        Metrics metrics;
        Services services{db, engine, clock, log, metrics, ServerOptions{}};
        NewCompany acme;
        acme.name = "Acme";
        // The company is read back by name within the transaction that added it, so the ask gets
        // it as the database holds it.
        Company company = db.InTransaction([&](Connection& c) {
            AddCompany(c, acme, HashAppKey("key"), clock.NowSeconds());
            return *FindCompanyByName(c, "Acme");
        });

        Form form;
        form.fields["sessionId"] = "00112233445566778899aabbccddeeff";
        std::string& photo = form.files["photo"].content;
        // With its markers the photo is 3 + 1000 + 2 = 1005 bytes, too long to be stored inside
        // the string object, so moving it keeps its address and copying it would not.
        photo = "\xff\xd8\xff" + std::string(1000, 'p') + "\xff\xd9";
        std::string sent = photo;
        const char* room = photo.data();
        HttpResponse response;
        HandleAsk(services, HttpRequest{"POST", "/api/ask", {}}, form, response, company);

        EXPECT_EQ(response.status, c.engineFails ? 502 : 200) << c.name;
        // One question in both cases: the failing engine was really asked, and asked once.
        EXPECT_EQ(engine.Questions().size(), 1u) << c.name;
        EXPECT_EQ(form.files.at("photo").content, sent) << c.name;
        EXPECT_EQ(form.files.at("photo").content.data(), room) << c.name;
    }
}

}  // namespace
}  // namespace tarvex::server
