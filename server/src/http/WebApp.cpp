/*
 * Builds a table of ready answers from a folder, then serves requests by exact lookup in it. The
 * constructor works out each file's type, ETag and, where worthwhile, gzip form, and throws rather
 * than leave a partial table. Answer only reads that table: it settles the redirect, the method
 * and the missing file first, then the headers a 200 and a 304 share, and last the body in the
 * form the client takes.
 */
#include "http/WebApp.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tarvex::server {
namespace {

constexpr std::string_view Prefix = "/app/";
// The whole app with its fonts is a few megabytes; a folder far larger is the wrong one.
constexpr std::uintmax_t MaxTotalBytes = 256u * 1024 * 1024;

// The match is case-sensitive, so ".PNG" falls through to octet-stream. The type matters because
// answers carry nosniff: a browser then refuses a script or style sheet sent under the wrong one.
std::string TypeOf(const std::filesystem::path& file) {
    const std::string ext = file.extension().string();
    if (ext == ".html") return "text/html; charset=utf-8";
    if (ext == ".js") return "text/javascript; charset=utf-8";
    if (ext == ".css") return "text/css; charset=utf-8";
    if (ext == ".wasm") return "application/wasm";
    if (ext == ".webmanifest") return "application/manifest+json";
    if (ext == ".json") return "application/json";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".png") return "image/png";
    if (ext == ".txt") return "text/plain; charset=utf-8";
    if (ext == ".crt") return "application/x-x509-ca-cert";  // a phone offers to install it
    return "application/octet-stream";
}

// PNG and the like are compressed already: gzip would only cost time.
bool Compressible(const std::string& type) { return type != "image/png"; }

std::string Gzip(const std::string& data) {
    z_stream z{};
    // 15 is the largest window, and adding 16 asks zlib for a gzip wrapper instead of its own.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    // deflateBound gives the worst-case size for these settings, so one deflate call with Z_FINISH
    // is enough. The total size limit keeps the lengths within zlib's 32-bit counts.
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    // An empty string means failure; the caller then keeps only the plain form.
    return result == Z_STREAM_END ? out : std::string();
}

// The first 16 bytes of the SHA-256 become 32 hex digits; with the quotes, which HTTP makes part
// of the tag, that is 34 characters.
std::string Etag(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char Digits[] = "0123456789abcdef";
    std::string tag = "\"";
    for (unsigned int i = 0; i < 16 && i < length; ++i) {
        tag.push_back(Digits[digest[i] >> 4]);
        tag.push_back(Digits[digest[i] & 0x0f]);
    }
    return tag + "\"";
}

// A client that lists gzip without refusing it by q=0.
bool TakesGzip(const std::string& acceptEncoding) {
    // Each pass takes one comma-separated item, and the first one named gzip decides; "*" is not
    // counted as gzip. An empty header gives one empty item and then false.
    std::size_t at = 0;
    while (at <= acceptEncoding.size()) {
        std::size_t end = acceptEncoding.find(',', at);
        if (end == std::string::npos) end = acceptEncoding.size();
        std::string item = acceptEncoding.substr(at, end - at);
        at = end + 1;
        std::string token;
        std::string rest;
        const std::size_t semi = item.find(';');
        token = item.substr(0, semi);
        if (semi != std::string::npos) rest = item.substr(semi + 1);
        const auto trim = [](std::string& s) {
            while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.erase(s.begin());
            while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
        };
        trim(token);
        trim(rest);
        if (!EqualsNoCase(token, "gzip")) continue;
        // A weight starting "q=0" refuses gzip unless a non-zero digit follows: "q=0" and
        // "q=0.000" give false, while "q=0.5" gives true by its 5. No weight, or "q=1", also gives
        // true.
        return rest.rfind("q=0", 0) != 0 || rest.find_first_of("123456789", 3) != std::string::npos;
    }
    return false;
}

void SecureHeaders(HttpResponse& response) {
    response.headers.Add("Content-Security-Policy", std::string(WebApp::Policy));
    response.headers.Add("X-Content-Type-Options", "nosniff");
    response.headers.Add("Referrer-Policy", "no-referrer");
    response.headers.Add("Permissions-Policy", "camera=(self), microphone=(self)");
}

HttpResponse Plain(int status, std::string text) {
    HttpResponse response;
    response.status = status;
    response.contentType = "text/plain; charset=utf-8";
    response.body = std::move(text);
    SecureHeaders(response);
    return response;
}

}  // namespace

WebApp::WebApp(const std::filesystem::path& root) {
    std::error_code ec;
    std::uintmax_t total = 0;
    // ec covers only the opening of the folder; an error while walking it throws from the loop.
    auto it = std::filesystem::recursive_directory_iterator(root, ec);
    if (ec) throw std::runtime_error("cannot read the web root " + root.string() + ": " + ec.message());
    for (const auto& entry : it) {
        // relative() resolves symbolic links, so a link leading out of the folder yields a path
        // starting with ".." and is dropped by the dot test below.
        const std::string relative = std::filesystem::relative(entry.path(), root).generic_string();
        // Hidden files (an editor's, a build's stamp) are never served.
        if (relative.empty() || relative.front() == '.' || relative.find("/.") != std::string::npos) continue;
        if (!entry.is_regular_file()) continue;
        // Counted before the file is read, so one that breaks the limit is not loaded.
        total += entry.file_size();
        if (total > MaxTotalBytes) throw std::runtime_error("the web root " + root.string() + " holds over 256 MB");
        std::ifstream in(entry.path(), std::ios::binary);
        if (!in) throw std::runtime_error("cannot read " + entry.path().string());
        File file;
        file.plain.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        file.type = TypeOf(entry.path());
        file.etag = Etag(file.plain);
        if (Compressible(file.type)) {
            std::string packed = Gzip(file.plain);
            // The gzip form must save more than a tenth: for 1000 plain bytes, 899 packed are kept
            // and 900 are not. An empty file never gets one.
            if (!packed.empty() && packed.size() < file.plain.size() * 9 / 10) file.gzip = std::move(packed);
        }
        // If a link resolves to a path already stored, emplace keeps the first entry.
        files.emplace(std::string(Prefix) + relative, std::move(file));
    }
    if (!files.count(std::string(Prefix) + "index.html"))
        throw std::runtime_error("the web root " + root.string() + " has no index.html");
}

// The slash in the prefix keeps out neighbours such as "/apple".
bool WebApp::Serves(std::string_view path) { return path == "/app" || path.rfind(Prefix, 0) == 0; }

HttpResponse WebApp::Answer(const HttpRequest& head) const {
    // The redirect comes before the method check, so it answers any method. Relative links in the
    // page resolve under /app/ only once the address ends in the slash.
    if (head.path == "/app") {
        HttpResponse response = Plain(301, "The app is at /app/.\n");
        response.headers.Add("Location", std::string(Prefix));
        return response;
    }
    if (head.method != "GET") {
        HttpResponse response = Plain(405, "Only GET is served here.\n");
        response.headers.Add("Allow", "GET");
        return response;
    }
    std::string path = head.path;
    // The path must not be empty, which holds for any that Serves accepts. "/app/" becomes
    // "/app/index.html", the key the constructor insists on.
    if (path.back() == '/') path += "index.html";
    auto found = files.find(path);
    if (found == files.end()) return Plain(404, "No such file in the app.\n");
    const File& file = found->second;
    HttpResponse response;
    SecureHeaders(response);
    response.headers.Add("Cache-Control", "no-cache");
    response.headers.Add("ETag", file.etag);
    // Sent with the plain form and the 304 too, so a shared cache does not hand gzip to a client
    // that cannot take it.
    if (!file.gzip.empty()) response.headers.Add("Vary", "Accept-Encoding");
    // Only a single identical tag matches; a list, a weak tag or "*" gets the full answer.
    if (head.headers.Get("If-None-Match") == file.etag) {
        response.status = 304;
        return response;
    }
    response.contentType = file.type;
    if (!file.gzip.empty() && TakesGzip(head.headers.Get("Accept-Encoding"))) {
        response.headers.Add("Content-Encoding", "gzip");
        response.body = file.gzip;
    } else {
        response.body = file.plain;
    }
    return response;
}

}  // namespace tarvex::server
