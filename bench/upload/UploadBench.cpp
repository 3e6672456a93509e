// One photo ask (a 1 MB JPEG in a multipart form) to a local HTTPS server:
// - through CurlWeb with the main loop's frame pacing (60 Hz, woken by the
//   transfer thread), on a new connection and on a kept one;
// - through CurlWeb polled without pause, the fastest the adapter can go;
// - through the curl CLI, a new process and connection each time, and one
//   process asking many times on a kept connection (--next);
// - the curl CLI's own start, with no ask.
// Compare FramePacedNewConnection with CurlCli, FramePacedKeptConnection
// with CurlCliKeptConnection's per_ask; CurlCli less CurlCliStart is the
// ask itself on a new connection.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "FramePacer.h"
#include "platform/desktop/web/CurlWeb.h"

extern char** environ;

namespace tarvex {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t PhotoSize = 1'000'000;

bool Run(const std::string& command) { return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0; }

// A CA and a certificate for 127.0.0.1, a photo file, and the server.
class Fixture {
public:
    Fixture() {
        char pattern[] = "/tmp/tarvex-upload-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        dir = pattern;
        const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        const bool made =
            Run("openssl req -x509 -days 2" + key + " -keyout " + File("ca.key") + " -out " + File("ca.crt") +
                " -subj '/CN=Upload Bench CA' -addext basicConstraints=critical,CA:TRUE") &&
            Run("openssl req" + key + " -keyout " + File("server.key") + " -out " + File("server.csr") +
                " -subj /CN=127.0.0.1") &&
            Run("printf 'subjectAltName=IP:127.0.0.1\\n' > " + File("server.ext")) &&
            Run("openssl x509 -req -days 2 -in " + File("server.csr") + " -CA " + File("ca.crt") + " -CAkey " +
                File("ca.key") + " -CAcreateserial -extfile " + File("server.ext") + " -out " + File("server.crt"));
        if (!made) {
            std::fprintf(stderr, "openssl could not make the certificates\n");
            std::abort();
        }
        photo = Photo();
        std::ofstream(File("photo.jpg"), std::ios::binary) << photo;

        server = std::make_unique<httplib::SSLServer>(File("server.crt").c_str(), File("server.key").c_str());
        server->set_tcp_nodelay(true);
        server->Post("/api/ask", [](const httplib::Request& req, httplib::Response& res) {
            const bool whole = req.has_file("photo") && req.get_file_value("photo").content.size() == PhotoSize;
            res.status = whole ? 200 : 400;
            res.set_content(R"({"reply":"Check the fuse F3."})", "application/json");
        });
        port = server->bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server->listen_after_bind(); });
        while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Fixture() {
        server->stop();
        thread.join();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    std::string File(const std::string& name) const { return (dir / name).string(); }
    std::string Url() const { return "https://127.0.0.1:" + std::to_string(port) + "/api/ask"; }

    WebRequest Ask() const {
        WebRequest request;
        request.method = HttpMethod::Post;
        request.url = Url();
        request.timeoutSeconds = 180;
        request.SetHeader("X-App-Key", std::string(64, 'a'));
        request.AddField("sessionId", "0123456789abcdef0123456789abcdef");
        request.AddField("text", "The conveyor stops after a few seconds");
        request.AddFile("photo", photo, "photo.jpg", "image/jpeg");
        return request;
    }

    std::string photo;

private:
    // JPEG markers around noise: the server never decodes it, and noise is
    // what a compressed photo looks like to the wire.
    static std::string Photo() {
        std::string bytes(PhotoSize, '\0');
        std::mt19937 random(7);
        for (char& b : bytes) b = static_cast<char>(random());
        bytes.replace(0, 4, "\xff\xd8\xff\xe0");
        bytes.replace(PhotoSize - 2, 2, "\xff\xd9");
        return bytes;
    }

    fs::path dir;
    std::unique_ptr<httplib::SSLServer> server;
    int port = 0;
    std::thread thread;
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

std::unique_ptr<CurlWeb> MakeWeb(FramePacer* pacer) {
    CurlWebOptions options;
    options.extraCaFile = Shared().File("ca.crt");
    if (pacer) options.onSettled = [pacer] { pacer->Wake(); };
    return std::make_unique<CurlWeb>(options);
}

void Check(benchmark::State& state, const WebTransfer& transfer) {
    if (transfer.Status() != 200) state.SkipWithError(("ask failed: " + transfer.Error()).c_str());
}

// As the desktop main loop: poll once per frame, sleep until the next frame
// or until the transfer thread says something ended.
void Paced(benchmark::State& state, CurlWeb& web, FramePacer& pacer) {
    auto transfer = web.Send(Shared().Ask());
    while (true) {
        web.Poll();
        if (transfer->Done()) break;
        pacer.Wait();
    }
    Check(state, *transfer);
}

void FramePacedNewConnection(benchmark::State& state) {
    for (auto _ : state) {
        FramePacer pacer;
        auto web = MakeWeb(&pacer);
        Paced(state, *web, pacer);
    }
}

void FramePacedKeptConnection(benchmark::State& state) {
    FramePacer pacer;
    auto web = MakeWeb(&pacer);
    for (auto _ : state) Paced(state, *web, pacer);
}

void ContinuousPollNewConnection(benchmark::State& state) {
    for (auto _ : state) {
        auto web = MakeWeb(nullptr);
        auto transfer = web->Send(Shared().Ask());
        while (!transfer->Done()) web->Poll();
        Check(state, *transfer);
    }
}

// The curl CLI's arguments for one ask.
std::vector<std::string> CurlAsk() {
    const Fixture& f = Shared();
    return {"-s",        "-o",
            "/dev/null", "--fail",
            "--cacert",  f.File("ca.crt"),
            "-H",        "X-App-Key: " + std::string(64, 'a'),
            "-F",        "sessionId=0123456789abcdef0123456789abcdef",
            "-F",        "text=The conveyor stops after a few seconds",
            "-F",        "photo=@" + f.File("photo.jpg") + ";type=image/jpeg",
            f.Url()};
}

// Runs curl with the arguments and waits for it; false when it failed.
bool RunCurl(std::vector<std::string> args) {
    args.insert(args.begin(), "curl");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawnp(&child, "curl", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A new process and connection for each ask.
void CurlCli(benchmark::State& state) {
    for (auto _ : state) {
        if (!RunCurl(CurlAsk())) state.SkipWithError("curl failed");
    }
}

// One process asking several times on one kept connection (--next), as
// FramePacedKeptConnection does: per_ask is the time of one of them, the
// process's start shared out among them.
void CurlCliKeptConnection(benchmark::State& state) {
    constexpr int Asks = 20;
    std::vector<std::string> args;
    for (int i = 0; i < Asks; ++i) {
        if (i > 0) args.push_back("--next");
        for (std::string& arg : CurlAsk()) args.push_back(std::move(arg));
    }
    for (auto _ : state) {
        if (!RunCurl(args)) state.SkipWithError("curl failed");
    }
    state.counters["per_ask"] =
        benchmark::Counter(state.iterations() * Asks, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// What the process's start (and libcurl's) costs before any ask: the part
// of CurlCli that a program holding its connection never pays.
void CurlCliStart(benchmark::State& state) {
    for (auto _ : state) {
        if (!RunCurl({"-s", "-o", "/dev/null", "file:///dev/null"})) state.SkipWithError("curl failed");
    }
}

BENCHMARK(FramePacedNewConnection)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(FramePacedKeptConnection)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(ContinuousPollNewConnection)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(CurlCli)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(CurlCliKeptConnection)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(CurlCliStart)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace
}  // namespace tarvex
