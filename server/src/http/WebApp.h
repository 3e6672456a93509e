#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "http/Message.h"

namespace tarvex::server {

// The browser edition's files (--web-root), served at /app/ from memory: the
// folder is read once at start, each compressible file is gzipped once then,
// and a request never touches the file system, so no path it names can reach
// outside the folder. Every answer is revalidated by its ETag (the files
// keep their names from build to build; the app's service worker holds them
// for offline starts) and carries a strict Content-Security-Policy: the
// page's scripts, styles, workers and requests come from this origin only,
// and WebAssembly may be compiled.
class WebApp {
public:
    // Throws std::runtime_error naming the folder when it cannot be read, or
    // holds no index.html.
    explicit WebApp(const std::filesystem::path& root);

    // Whether the path is the app's: /app and everything under /app/.
    static bool Serves(std::string_view path);
    HttpResponse Answer(const HttpRequest& head) const;

    static constexpr std::string_view Policy =
        "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'; img-src 'self' blob: data:; "
        "media-src 'self' blob: mediastream:; connect-src 'self'; worker-src 'self'; manifest-src 'self'; "
        "font-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

private:
    struct File {
        std::string type;
        std::string plain;
        std::string gzip;  // empty when compressing saved too little
        std::string etag;
    };

    std::map<std::string, File, std::less<>> files;  // by path, from "/app/"
};

}  // namespace tarvex::server
