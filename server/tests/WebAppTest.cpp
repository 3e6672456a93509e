// The browser edition's files as the service hands them out: types,
// compression, revalidation and the security headers, and nothing beyond
// the folder it was given.

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "TempDir.h"
#include "http/WebApp.h"

namespace tarvex::server {
namespace {

// Creates the parent folders first, since opening a stream does not. The stream is a temporary,
// closed at the end of its statement, so the file is complete on return.
void Write(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

std::string Gunzip(const std::string& packed) {
    z_stream z{};
    // 15 is zlib's largest window, and adding 16 makes it accept only the gzip wrapper.
    inflateInit2(&z, 15 + 16);
    // One call has to unpack everything, so this 1 MB is the most a test file may unpack to. The
    // string is cut to the bytes really written afterwards.
    std::string out(1 << 20, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

HttpRequest Get(std::string path, std::string acceptEncoding = "gzip, deflate, br") {
    HttpRequest head;
    head.method = "GET";
    head.path = std::move(path);
    // An empty value leaves the header out altogether, which is how a test asks as a client that
    // says nothing about encodings.
    if (!acceptEncoding.empty()) head.headers.Add("Accept-Encoding", std::move(acceptEncoding));
    return head;
}

class WebAppTest : public ::testing::Test {
protected:
    // The hidden file and the one beside the root really exist, so a 404 for them shows a refusal
    // and not an absence. The large files are one repeated byte each and so compress very well.
    void SetUp() override {
        Write(root / "index.html", "<!doctype html><title>Tarvex</title>");
        Write(root / "tarvex.js", std::string(20000, 'a'));
        Write(root / "tarvex.wasm", std::string(30000, '\0'));
        Write(root / "icon-192.png", std::string(5000, 'p'));
        Write(root / "manifest.webmanifest", "{}");
        Write(root / ".secret", "not for anyone");
        Write(root / "sub" / "notes.txt", std::string(3000, 'n'));
        Write(std::filesystem::path(dir.Path()) / "outside.txt", "outside");
    }
    TempDir dir;
    // Built from dir, which therefore has to be declared before it.
    std::filesystem::path root = std::filesystem::path(dir.Path()) / "app";
};

TEST_F(WebAppTest, EachFileGoesOutWithItsTypeAndCompressedWhereThatPays) {
    const WebApp app(root);
    struct Case {
        const char* path;
        int status;
        const char* type;
        bool gzipped;
    };
    const Case cases[] = {
        {"/app/", 200, "text/html; charset=utf-8", false},  // too small to pay
        {"/app/index.html", 200, "text/html; charset=utf-8", false},
        {"/app/tarvex.js", 200, "text/javascript; charset=utf-8", true},
        {"/app/tarvex.wasm", 200, "application/wasm", true},
        {"/app/icon-192.png", 200, "image/png", false},  // compressed already
        {"/app/manifest.webmanifest", 200, "application/manifest+json", false},
        {"/app/sub/notes.txt", 200, "text/plain; charset=utf-8", true},
        {"/app/.secret", 404, "text/plain; charset=utf-8", false},
        {"/app/../outside.txt", 404, "text/plain; charset=utf-8", false},
        {"/app/sub/../../outside.txt", 404, "text/plain; charset=utf-8", false},
        {"/app/missing.js", 404, "text/plain; charset=utf-8", false},
    };
    // The policy and nosniff headers are checked for every case, so the 404 answers must carry
    // them too.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const HttpResponse r = app.Answer(Get(c.path));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.contentType, c.type);
        // A header that is absent reads as an empty string, so this also fails when a plain answer
        // names an encoding.
        EXPECT_EQ(r.headers.Get("Content-Encoding"), c.gzipped ? "gzip" : "");
        EXPECT_EQ(r.headers.Get("Content-Security-Policy"), WebApp::Policy);
        EXPECT_EQ(r.headers.Get("X-Content-Type-Options"), "nosniff");
        if (c.gzipped) {
            EXPECT_EQ(r.headers.Get("Vary"), "Accept-Encoding");
            // The smallest file expected compressed, notes.txt, has 3000 bytes, so the bound
            // proves a gain for each of them.
            EXPECT_LT(r.body.size(), 3000u);
        }
    }
    EXPECT_EQ(Gunzip(app.Answer(Get("/app/tarvex.js")).body), std::string(20000, 'a'));
}

TEST_F(WebAppTest, AClientThatRefusesGzipGetsThePlainBytes) {
    const WebApp app(root);
    // No header, a list without gzip, and gzip with weight zero in two spellings; in HTTP a weight
    // of zero means not acceptable. The last also offers br, which must not be used in its place.
    for (const char* accept : {"", "identity", "gzip;q=0", "br, gzip; q=0.0"}) {
        SCOPED_TRACE(accept);
        const HttpResponse r = app.Answer(Get("/app/tarvex.js", accept));
        EXPECT_EQ(r.headers.Get("Content-Encoding"), "");
        EXPECT_EQ(r.body, std::string(20000, 'a'));
    }
    // The counterpart: the coding's name counts in either case, and a weight above zero accepts
    // it.
    EXPECT_EQ(app.Answer(Get("/app/tarvex.js", "GZIP;q=0.5")).headers.Get("Content-Encoding"), "gzip");
}

TEST_F(WebAppTest, ARepeatedRequestIsRevalidatedByItsTag) {
    const WebApp app(root);
    const HttpResponse first = app.Answer(Get("/app/tarvex.wasm"));
    // This value lets a browser store the file but makes it ask again before each use, which is
    // what the tag is for.
    EXPECT_EQ(first.headers.Get("Cache-Control"), "no-cache");
    const std::string tag = first.headers.Get("ETag");
    // Stops here without a tag, since the request below would have nothing to be matched by.
    ASSERT_FALSE(tag.empty());
    HttpRequest again = Get("/app/tarvex.wasm");
    again.headers.Add("If-None-Match", tag);
    const HttpResponse second = app.Answer(again);
    EXPECT_EQ(second.status, 304);
    EXPECT_TRUE(second.body.empty());
    // Another file must have another tag, or a tag that never varies would pass the checks above.
    EXPECT_NE(app.Answer(Get("/app/tarvex.js")).headers.Get("ETag"), tag);
}

TEST_F(WebAppTest, TheBareAddressLeadsToTheAppAndOnlyGetIsServed) {
    const WebApp app(root);
    const HttpResponse moved = app.Answer(Get("/app"));
    EXPECT_EQ(moved.status, 301);
    // With the slash at the end, relative links in the page resolve below /app/ and not beside it.
    EXPECT_EQ(moved.headers.Get("Location"), "/app/");
    // The path is one that GET is served, so the 405 can only come from the method.
    HttpRequest post = Get("/app/index.html");
    post.method = "POST";
    EXPECT_EQ(app.Answer(post).status, 405);
    EXPECT_TRUE(WebApp::Serves("/app/x.js"));
    // Begins with the same four characters as /app but lies outside it, so comparing the bare
    // prefix is not enough.
    EXPECT_FALSE(WebApp::Serves("/apple"));
    EXPECT_FALSE(WebApp::Serves("/api/check"));
}

TEST_F(WebAppTest, AFolderWithoutThePageIsRefusedAtStart) {
    // This folder exists but holds only notes.txt, while the next one does not exist at all; both
    // have to fail in the constructor, before any request.
    EXPECT_THROW(WebApp(root / "sub"), std::runtime_error);
    EXPECT_THROW(WebApp(root / "nowhere"), std::runtime_error);
}

}  // namespace
}  // namespace tarvex::server
