// The only file that sees Boost.Beast and Asio: their templates are slow to
// compile, so the rest of the service speaks HttpRequest and HttpResponse.

#include "Server.h"

#include <malloc.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <latch>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "BodiesInFlight.h"
#include "BodyBudget.h"
#include "BodyPace.h"
#include "BodySpool.h"
#include "KeyCache.h"
#include "Metrics.h"
#include "RequestLog.h"
#include "UploadBuffers.h"
#include "UtcClock.h"
#include "WrongKeys.h"
#include "db/Store.h"
#include "engines/AnswerEngine.h"
#include "handlers/Replies.h"
#include "handlers/Routes.h"
#include "http/HeadRules.h"
#include "http/TlsStream.h"
#include "http/WebApp.h"

namespace tarvex::server {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr auto Await = asio::as_tuple(asio::use_awaitable);

// An answer gets the head's time plus this much per byte: a client that
// reads slower is not a phone on a poor network but a stall.
constexpr double MinBytesPerSecond = 32 * 1024;
// Bodies larger than this, or of a size not declared, go to a temporary
// file as they arrive and take body memory only once they are whole, so a
// client that sends slowly holds disk, never the memory others wait for.
// Smaller ones (a question, the end of a session) are read as they come
// without waiting for the budget: each holds no more than a request head's
// worth of memory beside its connection.
constexpr std::size_t SpoolAbove = 64 * 1024;
// A photo-sized body that the budget grants at once, leaving half of it
// free, is read straight into memory: the file cost twice the sealing and
// the file system's work, a quarter of a photo ask. However slowly such
// bodies come, they hold at most that half.
constexpr std::size_t InMemoryUpTo = UploadAllowance;
// Spool files kept for later uploads: as many as photo uploads the
// default body memory lets in at once, each of two photos at most.
constexpr std::size_t KeptSpoolFiles = 64;
// How much of a body is read in place at once: the TLS records already
// read ahead are opened into it together.
constexpr std::size_t InPlaceRead = 64 * 1024;
// How often the pace of an arriving body is looked at.
constexpr auto PaceCheck = std::chrono::seconds(1);
// After a refusal whose body was not read, what the client still sends is
// read and dropped for this long, so it sees the answer rather than a reset.
constexpr auto Linger = std::chrono::seconds(2);
constexpr std::size_t ReadChunk = 16 * 1024;
// How much a TLS connection reads from its socket at once while a body
// arrives; given back when read.
constexpr std::size_t TlsReadAhead = 128 * 1024;
// Once no body is held, memory the uploads used goes back to the system
// after this long without another upload.
constexpr auto TrimAfter = std::chrono::seconds(1);
// Once this share of --max-connections is taken, a new connection gets
// this much for its handshake and first head, and a kept-alive one this
// much for its next request, so slots held by clients that send nothing
// come back sooner, as a loaded nginx does.
constexpr double ShortOfSlots = 0.75;
constexpr double ShortDeadlineSeconds = 2;
// A scrape of the metrics page: its request and answer together.
constexpr auto MetricsTimeout = std::chrono::seconds(5);

Clock::duration Seconds(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Hands the body to a FormReader while Beast parses it: the bytes go from
// the read buffer straight into the form, or into a spool file.
struct FormBody {
    struct value_type {
        FormReader* form = nullptr;
        const char* placed = nullptr;  // where the form lent room the bytes were read into
        BodySpool* spool = nullptr;
        BodiesInFlight::Share* share = nullptr;  // counts each piece as it arrives
        std::size_t received = 0;
        bool overCap = false;  // its sender has as much in flight as it may
    };

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(http::header<isRequest, Fields>&, value_type& body) : body(body) {}

        void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }

        template <class Buffers>
        std::size_t put(const Buffers& buffers, beast::error_code& ec) {
            std::size_t used = 0;
            for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
                asio::const_buffer piece = *it;
                std::string_view bytes(static_cast<const char*>(piece.data()), piece.size());
                if (body.share && !body.share->Add(bytes.size())) {
                    body.overCap = true;
                    ec = beast::errc::make_error_code(beast::errc::no_buffer_space);
                    return used;
                }
                bool taken = body.spool                                   ? body.spool->Append(bytes)
                             : body.placed && bytes.data() == body.placed ? body.form->Placed(bytes.size())
                                                                          : body.form && body.form->Feed(bytes);
                body.placed = nullptr;
                if (!taken) {
                    ec = beast::errc::make_error_code(beast::errc::invalid_argument);
                    return used;
                }
                used += piece.size();
                body.received += piece.size();
            }
            ec = {};
            return used;
        }

        void finish(beast::error_code& ec) { ec = {}; }

    private:
        value_type& body;
    };
};

using RequestParser = http::request_parser<FormBody>;

std::string Serialize(const HttpResponse& response, bool close) {
    std::string out = "HTTP/1.1 ";
    out += std::to_string(response.status);
    out += ' ';
    out += std::string_view(http::obsolete_reason(http::int_to_status(static_cast<unsigned>(response.status))));
    out += "\r\n";
    if (!response.contentType.empty()) out += "Content-Type: " + response.contentType + "\r\n";
    out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    for (const auto& [name, value] : response.headers.All()) out += name + ": " + value + "\r\n";
    if (close) out += "Connection: close\r\n";
    out += "\r\n";
    out += response.body;
    return out;
}

HttpRequest ToRequest(const RequestParser& parser) {
    const auto& head = parser.get();
    HttpRequest request;
    request.method = std::string(head.method_string());
    std::string_view target = head.target();
    request.path = std::string(target.substr(0, target.find('?')));
    for (const auto& field : head) request.headers.Add(std::string(field.name_string()), std::string(field.value()));
    return request;
}

}  // namespace

// A connection as the server's stop sees it.
class OpenConnection {
public:
    virtual ~OpenConnection() = default;
    // Ends the connection unless it is answering a request.
    virtual void CloseUnlessAnswering() = 0;
};

// One network thread with its own event loop and its connections.
struct IoThread {
    asio::io_context context{1};
    std::list<OpenConnection*> connections;  // touched only on this thread
};

struct ServerFront {
    explicit ServerFront(Services services)
        : services(std::move(services)),
          bodies(BodyMemoryBytes(this->services.options)),
          inFlight({this->services.options.addressInFlightBytes, this->services.options.companyInFlightBytes,
                    this->services.options.spoolBytes}),
          uploads(BodyMemoryBytes(this->services.options)),
          spoolFiles(KeptSpoolFiles, 2 * UploadAllowance) {}

    Services services;
    BodyBudget bodies;
    BodiesInFlight inFlight;
    UploadBuffers uploads;
    SpoolFiles spoolFiles;
    KeyCache keys;
    WrongKeys wrongKeys;
    std::optional<WebApp> app;  // with --web-root
    // The TLS context new connections take; a reload replaces it. One that
    // was replaced stays in retiredTls: connections started under it may
    // still use what it owns. Reloads are rare, so they are kept for good.
    std::shared_ptr<TlsContext> tls;
    std::vector<std::shared_ptr<TlsContext>> retiredTls;
    std::mutex tlsMutex;
    std::shared_ptr<TlsContext> CurrentTls() {
        std::lock_guard lock(tlsMutex);
        return tls;
    }
    std::vector<std::unique_ptr<IoThread>> io;
    // Accepting has a thread of its own, so a new client is taken in at
    // once however busy the connections' threads are.
    IoThread accepting;
    std::optional<tcp::acceptor> acceptor;
    std::optional<tcp::acceptor> metricsAcceptor;  // on the accepting thread too
    std::optional<asio::thread_pool> workers;
    std::atomic<int> open{0};
    std::atomic<int> queuedWork{0};  // handed to the request threads, not begun
    std::atomic<bool> running{false};
    std::atomic<bool> stopping{false};
    std::size_t nextThread = 0;

    std::mutex stopMutex;
    std::condition_variable stopChanged;
    bool stopAsked = false;

    std::optional<asio::steady_timer> trimTimer;  // on the accepting thread
    std::atomic<bool> trimDue{false};
    std::atomic<Clock::rep> lastRequestDone{0};

    std::mutex headsMutex;
    std::map<std::string, int> inHead;  // by address, connections not past their first head

    // Uploads leave their blocks in the allocator's heaps for the next ones
    // to reuse (the allocator itself never gives them back: see main.cpp);
    // once no request has come for a while, the heaps give them back.
    // Trimming between the requests of a steady load would fault the same
    // pages in again for the next upload.
    void TrimWhenIdle() {
        lastRequestDone = Clock::now().time_since_epoch().count();
        if (stopping || trimDue.exchange(true)) return;
        asio::post(accepting.context, [this] { TrimAfterQuiet(TrimAfter); });
    }
    void TrimAfterQuiet(Clock::duration wait) {
        // A stop cancels the timer first; it must not be set again after.
        if (stopping) return;
        trimTimer->expires_after(wait);
        trimTimer->async_wait([this](beast::error_code ec) {
            if (ec) {
                trimDue = false;
                return;
            }
            auto quiet = Clock::now() - Clock::time_point(Clock::duration(lastRequestDone.load()));
            if (quiet < TrimAfter || bodies.Held() != 0)
                return TrimAfterQuiet(std::max<Clock::duration>(TrimAfter - quiet, TrimAfter / 4));
            trimDue = false;
            asio::post(*workers, [this] {
                uploads.Clear();
                spoolFiles.Clear();
                malloc_trim(0);
            });
        });
    }

    // Both to the log and to the metrics; seconds below 0: not measured.
    void Answered(std::string_view client, std::string_view method, std::string_view path, int status, double seconds) {
        services.log.Request(client, method, path, status, seconds < 0 ? -1 : seconds * 1000);
        HttpRequest head;
        head.method = std::string(method);
        head.path = std::string(path.substr(0, path.find('?')));
        services.metrics.Request(RouteLabel(head), status, seconds);
    }

    // Runs on a request thread: the history figures are a store read.
    HttpResponse MetricsPage() {
        Metrics::Gauges gauges;
        gauges.connectionsOpen = open;
        gauges.bodyBytesHeld = bodies.Held();
        gauges.bodyBytesWaiting = bodies.Waiting();
        gauges.wrongKeyLimit = WrongKeys::Limit;
        gauges.wrongKeysRefused = wrongKeys.Refused();
        gauges.requestQueue = queuedWork;
        gauges.commitQueue = services.db.CommitQueueDepth();
        gauges.photos = services.engine.PhotoLoad();
        try {
            gauges.history = services.db.Read([](Connection& c) { return HistoryByCompany(c); });
            gauges.historyRead = true;
        } catch (const DatabaseError& e) {
            services.metrics.StoreError(StoreErrorKind(e));
        }
        HttpResponse response;
        response.status = 200;
        response.contentType = "text/plain; version=0.0.4; charset=utf-8";
        response.body = services.metrics.Page(gauges);
        return response;
    }

    // Looks the keys held again in the store every few seconds until the
    // stop, so a changed or removed key takes effect within that.
    void RefreshKeys() {
        std::unique_lock lock(stopMutex);
        while (!stopAsked) {
            lock.unlock();
            try {
                keys.Refresh(services.db);
            } catch (const std::exception& e) {
                services.log.NoteRarely(std::string("app keys not refreshed: ") + e.what(), services.clock.NowSeconds(),
                                        Priority::Warning);
            }
            lock.lock();
            stopChanged.wait_for(lock, KeyCache::RefreshEvery, [this] { return stopAsked; });
        }
    }

    // Counts a new connection from address against the ones still in their
    // handshake or first head; false when that address has its share.
    bool EnterHead(const std::string& address) {
        std::lock_guard lock(headsMutex);
        int& count = inHead[address];
        if (count >= services.runtime->Now()->addressHeadConnections) return false;
        ++count;
        return true;
    }
    void LeaveHead(const std::string& address) {
        std::lock_guard lock(headsMutex);
        auto it = inHead.find(address);
        if (it != inHead.end() && --it->second <= 0) inHead.erase(it);
    }
    bool ShortOfConnections() const {
        return open.load() >= static_cast<int>(ShortOfSlots * services.options.maxConnections);
    }

    void ConnectionEnded() {
        // The memory of many connections gone (their TLS states and buffers)
        // goes back once it is quiet, as after uploads.
        TrimWhenIdle();
        if (open.fetch_sub(1) == 1) {
            std::lock_guard lock(stopMutex);
            stopChanged.notify_all();
        }
    }
};

namespace {

using Front = ServerFront;

// Runs work on the request threads and resumes the caller on its own
// network thread once it is done.
template <class Work>
asio::awaitable<void> OnWorkers(Front& front, Work& work) {
    auto initiate = [&front, &work](auto handler) {
        ++front.queuedWork;
        asio::post(*front.workers, [&front, &work, handler = std::move(handler)]() mutable {
            --front.queuedWork;
            work();
            auto home = asio::get_associated_executor(handler);
            asio::post(home, std::move(handler));
        });
    };
    auto done = asio::async_initiate<decltype(asio::use_awaitable), void()>(initiate, asio::use_awaitable);
    co_await std::move(done);
}

template <class Stream>
class Session final : public OpenConnection {
public:
    template <class... Args>
    Session(Front& front, IoThread& thread, Args&&... args)
        : front(front), thread(thread), stream(std::forward<Args>(args)...), timer(thread.context) {
        thread.connections.push_back(this);
        place = std::prev(thread.connections.end());
    }

    // Where it comes from; Accept counted it among that address's
    // connections in their first head.
    void From(std::string peer) {
        address = std::move(peer);
        inHead = true;
    }

    // For the log: the peer's address, or "-" when it was gone at once.
    std::string_view Client() const { return address.empty() ? std::string_view("-") : address; }

    void HeadDone() {
        if (inHead) front.LeaveHead(address);
        inHead = false;
    }

    ~Session() override {
        HeadDone();
        thread.connections.erase(place);
        front.ConnectionEnded();
    }

    void CloseUnlessAnswering() override {
        beast::error_code ignored;
        if (!answering) Socket().close(ignored);
    }

    static asio::awaitable<void> Watch(std::shared_ptr<Session> self) {
        while (!self->finished) {
            self->timer.expires_at(self->due);
            auto wait = self->timer.async_wait(Await);
            co_await std::move(wait);
            if (self->finished) break;
            if (self->pace && Clock::now() >= self->due) {
                self->KeepPace();
                continue;
            }
            if (Clock::now() >= self->due) {
                self->TimedOut();
                break;
            }
        }
    }

    static asio::awaitable<void> Start(std::shared_ptr<Session> self) {
        self->Due(self->HeadSeconds());
        asio::co_spawn(self->thread.context, Watch(self), asio::detached);
        auto run = self->Run();
        co_await std::move(run);
        self->finished = true;
        self->timer.cancel();
    }

private:
    tcp::socket& Socket() { return beast::get_lowest_layer(stream); }
    double HeadSeconds() const {
        double head = Options()->headTimeoutSeconds;
        return front.ShortOfConnections() ? std::min(head, ShortDeadlineSeconds) : head;
    }
    // The settings now: a reload may have changed the limits and timeouts.
    std::shared_ptr<const ServerOptions> Options() const { return front.services.runtime->Now(); }

    // While a body arrives: once it falls below the minimum pace, its read
    // is cancelled, and ReadBody answers 408.
    void KeepPace() {
        if (pace->Holds(Clock::now(), *bodyReceived)) {
            due = Clock::now() + PaceCheck;
            return;
        }
        pace.reset();
        tooSlow = true;
        due = Clock::time_point::max();
        beast::error_code ignored;
        Socket().cancel(ignored);
    }

    // The deadline passed: the connection ends. One that never sent a byte
    // of a request (a scanner, a client that connected and went quiet, a
    // TLS handshake that never finished) is said and counted, as the
    // requests are.
    void TimedOut() {
        beast::error_code ignored;
        Socket().close(ignored);
        const bool silent = requests == 0 && buffer.size() == 0;
        // tls: the handshake did not finish; silent: nothing came after it;
        // head: part of a head came; idle: a kept-alive connection's wait.
        const char* stage = !handshaken ? "tls" : silent ? "silent" : buffer.size() != 0 ? "head" : "idle";
        front.services.metrics.ConnectionTimedOut(stage);
        if (!handshaken || silent) {
            front.services.log.NoteRarely("connection from " + std::string(Client()) +
                                              " closed: it sent no request within the head " +
                                              (handshaken ? "timeout" : "timeout (no TLS handshake)"),
                                          front.services.clock.NowSeconds(), Priority::Info);
        }
    }

    // Moves the one deadline of the connection; it never restarts by itself.
    void Due(double seconds) {
        due = Clock::now() + Seconds(seconds);
        if (due < timer.expiry()) timer.cancel();
    }

    asio::awaitable<void> Run() {
        if constexpr (!std::is_same_v<Stream, tcp::socket>) {
            auto handshake = stream.async_handshake(Await);
            auto [ec, none] = co_await std::move(handshake);
            if (ec) co_return;
        }
        handshaken = true;
        bool first = true;
        while (!front.stopping) {
            if (!first) {
                auto wait = AwaitNextRequest();
                if (!co_await std::move(wait)) co_return;
            }
            first = false;
            auto exchange = Exchange();
            if (!co_await std::move(exchange)) co_return;
        }
    }

    // Idle until the next request's first byte, then the head's deadline.
    asio::awaitable<bool> AwaitNextRequest() {
        if (buffer.size() == 0) {
            double idle = Options()->idleTimeoutSeconds;
            Due(front.ShortOfConnections() ? std::min(idle, ShortDeadlineSeconds) : idle);
            auto read = stream.async_read_some(buffer.prepare(ReadChunk), Await);
            auto [ec, bytes] = co_await std::move(read);
            if (ec) co_return false;
            buffer.commit(bytes);
        }
        Due(Options()->headTimeoutSeconds);
        co_return true;
    }

    // One request and its answer; false when the connection is to end.
    asio::awaitable<bool> Exchange() {
        RequestParser parser;
        parser.header_limit(MaxHeadBytes);
        parser.body_limit(boost::none);  // the form reader holds bodies to the limit
        auto readHead = http::async_read_header(stream, buffer, parser, Await);
        auto [ec, bytes] = co_await std::move(readHead);
        if (ec == http::error::header_limit) {
            auto refuse = Refuse(431);
            co_await std::move(refuse);
            co_return false;
        }
        if (ec) {
            bool quiet = ec == http::error::end_of_stream || ec == asio::error::eof ||
                         ec == asio::error::operation_aborted || ec == asio::ssl::error::stream_truncated ||
                         !Socket().is_open();
            if (!quiet) {
                auto refuse = Refuse(400);
                co_await std::move(refuse);
            }
            co_return false;
        }
        HeadDone();
        if (int problem = HeadProblem(parser.get())) {
            auto refuse = Refuse(problem);
            co_await std::move(refuse);
            co_return false;
        }
        auto answer = Answer(parser);
        co_return co_await std::move(answer);
    }

    asio::awaitable<bool> Answer(RequestParser& parser) {
        // From its head on, a request is answered even when a stop comes
        // meanwhile: the stop waits for its body, within its deadlines.
        answering = true;
        auto started = Clock::now();
        HttpRequest head = ToRequest(parser);
        auto length = parser.content_length();
        bool hasBody = parser.chunked() || (length && *length > 0);
        Services& services = front.services;

        // The app's files need no key: a phone opens them before it has one.
        std::optional<HttpResponse> page;
        if (front.app && WebApp::Serves(head.path)) page = front.app->Answer(head);
        Admission admission = page ? Admission{} : Admit(services, front.keys, head);
        if (admission.NeedsStore() && !front.wrongKeys.MayLookUp(address, Clock::now())) {
            admission.route = nullptr;
            admission.refusal = FrontRefusal(services, 429);
        } else if (admission.NeedsStore()) {
            // The store's timeout bounds this wait, and it is the service's.
            due = Clock::time_point::max();
            auto lookUp = [&] { AdmitFromStore(services, front.keys, admission, head); };
            auto off = OnWorkers(front, lookUp);
            co_await std::move(off);
            if (admission.refusal.status == 401) front.wrongKeys.Missed(address, Clock::now());
        }
        HttpResponse response;
        bool bodyRead = !hasBody;
        if (page) {
            response = std::move(*page);
        } else if (!admission.Admitted()) {
            response = admission.refusal;
        } else if (!admission.TakesForm()) {
            auto work = [&] {
                Form none;
                response = ServeRequest(admission, head, none);
            };
            auto serve = RunEndpoint(admission, work);
            co_await std::move(serve);
        } else if (length && *length > Options()->maxBodyBytes) {
            response = FrontRefusal(services, 413);
        } else {
            std::optional<std::size_t> expected;
            if (length) expected = static_cast<std::size_t>(*length);
            bool broken = false;  // the connection ends without the usual answer
            std::int64_t company = admission.company->id;
            {
                std::unique_ptr<BodyBudget::Claim> claim;  // goes last, after every byte of the body
                FormReader reader(head.headers.Get("Content-Type"), Options()->maxBodyBytes, expected);
                bool small = expected && *expected <= SpoolAbove;
                if (!small && expected && *expected <= InMemoryUpTo && reader.TypeAccepted())
                    claim = front.bodies.AskNow(*expected, company);
                std::optional<BodySpool> spool;
                if (!small && !claim) spool.emplace(Options()->maxBodyBytes, &front.spoolFiles);
                // Without a temporary folder that takes files, a large body
                // waits for memory instead.
                if (spool && !spool->Opened()) spool.reset();
                auto share = front.inFlight.Open(address, company, spool.has_value());
                bool granted = true;
                if (!reader.TypeAccepted()) {
                    SendRefusal(response, 400, reader.Problem().text, Reason::BadForm);
                } else {
                    // Room for the upload is lent only once the budget
                    // granted it.
                    if (!spool && !small && !claim) {
                        auto turn = TakeTurn(expected.value_or(Options()->maxBodyBytes), company, claim);
                        granted = co_await std::move(turn);
                    }
                    if (granted) {
                        if (expected && !spool) reader.Lend(front.uploads.Take(*expected));
                        auto read = ReadBody(parser, reader, spool ? &*spool : nullptr, share.get());
                        broken = !co_await std::move(read);
                        if (!broken && spool) front.services.metrics.UploadSpooled(spool->Size());
                    }
                    if (granted && !broken && spool) {
                        auto turn = TakeTurn(spool->Size(), company, claim);
                        granted = co_await std::move(turn);
                        if (granted) reader.Lend(front.uploads.Take(spool->Size()));
                    }
                    if (!granted) {
                        response = FrontRefusal(services, 503);
                    } else if (!broken) {
                        bodyRead = true;
                        auto work = [&] {
                            auto room = [&reader](std::size_t most) { return reader.Room(most); };
                            auto placed = [&reader](std::size_t bytes) { return reader.Placed(bytes); };
                            response = spool && !spool->Replay(room, placed) ? FrontRefusal(front.services, 500)
                                                                             : AnswerForm(admission, head, reader);
                        };
                        auto serve = RunEndpoint(admission, work);
                        co_await std::move(serve);
                    }
                }
            }
            front.TrimWhenIdle();
            if (broken) co_return false;
        }
        ++requests;
        front.Answered(Client(), head.method, head.path, response.status,
                       std::chrono::duration<double>(Clock::now() - started).count());
        bool close = !bodyRead || !parser.is_done() || !parser.get().keep_alive() || front.stopping;
        auto send = Send(response, close, !bodyRead);
        bool sent = co_await std::move(send);
        co_return sent && !close;
    }

    // Waits until the body's bytes are granted, false when they were not
    // within --body-wait. The wait is the service's own doing, so no
    // deadline of the client runs meanwhile.
    asio::awaitable<bool> TakeTurn(std::size_t bytes, std::int64_t client, std::unique_ptr<BodyBudget::Claim>& claim) {
        struct Turn {
            explicit Turn(asio::io_context& context) : timer(context, Clock::time_point::max()) {}
            asio::steady_timer timer;
        };
        auto turn = std::make_shared<Turn>(thread.context);
        // The grant may come on any thread, even before Ask returns here;
        // the cancel it posts runs on this thread, so only once the wait
        // below has begun.
        claim = front.bodies.Ask(bytes, client, [turn, &context = thread.context] {
            asio::post(context, [turn] { turn->timer.cancel(); });
        });
        if (claim->Granted()) co_return true;
        due = Clock::time_point::max();
        turn->timer.expires_after(Seconds(Options()->bodyWaitSeconds));
        auto wait = turn->timer.async_wait(Await);
        co_await std::move(wait);
        if (claim->Granted()) co_return true;
        claim.reset();
        co_return false;
    }

    // Runs the endpoint here or, when it may block, on the request threads.
    template <class Job>
    asio::awaitable<void> RunEndpoint(const Admission& admission, Job& work) {
        answering = true;
        // The client has sent all it had to; an engine may take its time.
        due = Clock::time_point::max();
        if (admission.MayBlock()) {
            auto off = OnWorkers(front, work);
            co_await std::move(off);
        } else {
            work();
        }
    }

    // A form endpoint after its body was read.
    HttpResponse AnswerForm(const Admission& admission, const HttpRequest& head, FormReader& reader) {
        std::optional<Form> form = reader.Finish();
        HttpResponse response;
        if (!form) {
            const FormProblem& problem = reader.Problem();
            SendRefusal(response, problem.status, problem.text,
                        problem.status == 413 ? Reason::TooLarge : Reason::BadForm);
            return response;
        }
        response = ServeRequest(admission, head, *form);
        // What an endpoint handed back to the form serves a later upload.
        for (auto& [name, file] : form->files) front.uploads.Give(std::move(file.content));
        return response;
    }

    HttpResponse ServeRequest(const Admission& admission, const HttpRequest& head, Form& form) {
        return server::Serve(front.services, admission, head, form);
    }

    // Reads the body into the reader, or the spool when there is one; false
    // when the connection must end without the usual answer (after a
    // refusal it sent itself).
    asio::awaitable<bool> ReadBody(RequestParser& parser, FormReader& reader, BodySpool* spool,
                                   BodiesInFlight::Share* share) {
        if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
            static constexpr std::string_view Continue = "HTTP/1.1 100 Continue\r\n\r\n";
            auto write = asio::async_write(stream, asio::buffer(Continue), Await);
            auto [ec, bytes] = co_await std::move(write);
            if (ec) co_return false;
        }
        FormBody::value_type& body = parser.get().body();
        body.form = &reader;
        body.spool = spool;
        body.share = share;
        bodyReceived = &body.received;
        pace.emplace(Clock::now(), static_cast<double>(Options()->minUploadBytesPerSecond),
                     Seconds(Options()->uploadWindowSeconds));
        due = Clock::now() + PaceCheck;
        timer.cancel();
        beast::error_code ec;
        if (!spool && parser.content_length() && *parser.content_length() > SpoolAbove) {
            auto read = ReadInPlace(parser, reader);
            ec = co_await std::move(read);
        } else {
            auto read = http::async_read(stream, buffer, parser, Await);
            auto [failed, bytes] = co_await std::move(read);
            ec = failed;
        }
        pace.reset();
        bodyReceived = nullptr;
        if (!ec) co_return true;
        HttpResponse response;
        int status = 400;
        if (tooSlow) {
            status = 408;
            SendRefusal(response, status, "The upload was too slow. Please try again on a better connection.",
                        Reason::TooSlow);
        } else if (!Socket().is_open() || ec == http::error::end_of_stream || ec == asio::error::eof ||
                   ec == asio::error::operation_aborted) {
            co_return false;
        } else if (body.overCap) {
            status = 503;
            response = FrontRefusal(front.services, 503);
        } else if (spool && spool->TooLarge()) {
            status = 413;
            response = FrontRefusal(front.services, 413);
        } else if (spool) {
            // The temporary folder is full or failing: the client may try
            // again once it has room, and the operator must hear of it.
            front.services.log.NoteRarely(
                "an upload could not be kept in the temporary folder: " + std::string(std::strerror(spool->Error())),
                front.services.clock.NowSeconds());
            status = 503;
            response = FrontRefusal(front.services, 503);
        } else if (!reader.Problem().text.empty()) {
            // The reader stopped the parse (a malformed form, too large).
            status = reader.Problem().status;
            SendRefusal(response, status, reader.Problem().text, status == 413 ? Reason::TooLarge : Reason::BadForm);
        } else {
            // The framing itself was broken.
            response = FrontRefusal(front.services, 400);
        }
        ++requests;
        front.Answered(Client(), parser.get().method_string(), parser.get().target(), status, -1);
        auto send = Send(response, true, true);
        co_await std::move(send);
        co_return false;
    }

    // Reads a body of declared length into the room the form lends, so the
    // network's bytes are opened straight into the photo's buffer; the
    // parser still sees every byte, and keeps the framing.
    asio::awaitable<beast::error_code> ReadInPlace(RequestParser& parser, FormReader& reader) {
        FormBody::value_type& body = parser.get().body();
        beast::error_code ec;
        // What came with the head.
        if (buffer.size() > 0) buffer.consume(parser.put(buffer.data(), ec));
        // The room is cleared before it is read into: as much as the last
        // read brought and as much again, not always the most.
        std::size_t ask = InPlaceRead;
        while (!ec && !parser.is_done()) {
            std::size_t left = parser.content_length_remaining().value_or(0);
            std::span<char> room = reader.Room(std::min<std::uint64_t>(left, ask));
            auto read = stream.async_read_some(asio::buffer(room.data(), room.size()), Await);
            auto [failed, bytes] = co_await std::move(read);
            if (failed) {
                reader.Placed(0);
                co_return failed;
            }
            body.placed = room.data();
            parser.put(asio::const_buffer(room.data(), bytes), ec);
            body.placed = nullptr;
            ask = std::clamp<std::size_t>(2 * bytes, InPlaceRead / 4, InPlaceRead);
        }
        co_return ec;
    }

    // A refusal made from the head alone; the connection ends after it.
    asio::awaitable<void> Refuse(int status) {
        HttpResponse response = FrontRefusal(front.services, status);
        ++requests;
        front.Answered(Client(), "-", "-", status, -1);
        auto send = Send(response, true, true);
        co_await std::move(send);
    }

    asio::awaitable<bool> Send(const HttpResponse& response, bool close, bool unreadBody) {
        answering = true;
        std::string bytes = Serialize(response, close);
        Due(Options()->headTimeoutSeconds + static_cast<double>(bytes.size()) / MinBytesPerSecond);
        auto write = asio::async_write(stream, asio::buffer(bytes), Await);
        auto [ec, written] = co_await std::move(write);
        answering = false;
        if (ec) co_return false;
        if (close) {
            auto end = CloseGently(unreadBody);
            co_await std::move(end);
        }
        co_return true;
    }

    // Ends the connection so the answer arrives: closing with unread bytes
    // would reset it, and the client could lose the answer. What still
    // comes is read and dropped for a short while.
    asio::awaitable<void> CloseGently(bool unreadBody) {
        beast::error_code ignored;
        Socket().shutdown(tcp::socket::shutdown_send, ignored);
        if (unreadBody) {
            due = std::min(due, Clock::now() + Linger);
            timer.cancel();
            std::array<char, ReadChunk> sink;
            while (Socket().is_open()) {
                auto read = Socket().async_read_some(asio::buffer(sink), Await);
                auto [ec, bytes] = co_await std::move(read);
                if (ec) break;
            }
        }
        Socket().close(ignored);
    }

    Front& front;
    IoThread& thread;
    Stream stream;
    beast::flat_buffer buffer{MaxHeadBytes + 4 * ReadChunk};
    asio::steady_timer timer;
    Clock::time_point due = Clock::time_point::max();
    std::optional<BodyPace> pace;               // while a body arrives
    const std::size_t* bodyReceived = nullptr;  // its bytes so far
    bool tooSlow = false;
    bool finished = false;
    bool answering = false;
    bool inHead = false;  // counted among its address's connections in their first head
    std::string address;  // the peer's, empty when it was gone at once
    typename std::list<OpenConnection*>::iterator place;
    int requests = 0;         // answered on this connection
    bool handshaken = false;  // TLS set up (plain HTTP: at once)
};

namespace {

// What OpenSSL said of the step that failed, for the operator: the reason
// of its first error, the root of those after it (the file's own problem:
// not found, no PEM, a key of another certificate, ...).
std::string OpenSslReason() {
    unsigned long code = ERR_peek_error();
    const char* reason = code ? ERR_reason_error_string(code) : nullptr;
    std::string text = reason ? reason : (errno ? std::strerror(errno) : "unknown reason");
    ERR_clear_error();
    return text;
}

}  // namespace

std::string CheckedTls(TlsContext& tls, const ServerOptions& options) {
    SSL_CTX* ctx = tls.Native();
    ERR_clear_error();
    errno = 0;
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) return "cannot set up TLS: " + OpenSslReason();
    // TLS 1.3 has only forward-secret AEAD suites; TLS 1.2 is held to the
    // same unless older clients must be served.
    const char* tls12 = options.tlsLegacyCiphers ? "DEFAULT:!aNULL:!eNULL" : "ECDHE+AESGCM:ECDHE+CHACHA20";
    SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE);
    if (SSL_CTX_set_cipher_list(ctx, tls12) != 1) return "cannot set up TLS: " + OpenSslReason();
    if (SSL_CTX_use_certificate_chain_file(ctx, options.tlsCert.c_str()) != 1) {
        return "cannot use the TLS certificate chain " + options.tlsCert + ": " + OpenSslReason();
    }
    if (SSL_CTX_use_PrivateKey_file(ctx, options.tlsKey.c_str(), SSL_FILETYPE_PEM) != 1) {
        return "cannot use the TLS key " + options.tlsKey + ": " + OpenSslReason();
    }
    if (SSL_CTX_check_private_key(ctx) != 1) {
        return "the TLS key " + options.tlsKey + " does not belong to the certificate " + options.tlsCert + ": " +
               OpenSslReason();
    }
    return "";
}

void StartConnection(Front& front, IoThread& thread, tcp::socket socket, std::string address) {
    if (std::shared_ptr<TlsContext> tls = front.CurrentTls()) {
        std::shared_ptr<Session<TlsStream>> session;
        try {
            session = std::make_shared<Session<TlsStream>>(front, thread, std::move(socket), *tls);
        } catch (const std::exception&) {
            // No TLS state for it (out of memory): it closes.
            front.LeaveHead(address);
            front.ConnectionEnded();
            return;
        }
        session->From(std::move(address));
        asio::co_spawn(thread.context, Session<TlsStream>::Start(session), asio::detached);
    } else {
        auto session = std::make_shared<Session<tcp::socket>>(front, thread, std::move(socket));
        session->From(std::move(address));
        asio::co_spawn(thread.context, Session<tcp::socket>::Start(session), asio::detached);
    }
}

// Takes connections until the stop, each on the thread pick names, and
// hands them to take there.
template <class Pick, class Take>
asio::awaitable<void> AcceptEach(Front& front, tcp::acceptor& acceptor, Pick pick, Take take) {
    asio::steady_timer pause(front.accepting.context);
    while (!front.stopping) {
        IoThread& thread = pick();
        auto accept = acceptor.async_accept(thread.context, Await);
        auto [ec, socket] = co_await std::move(accept);
        if (front.stopping || ec == asio::error::operation_aborted) break;
        if (ec) {
            // Out of file descriptors: let connections end before trying again.
            pause.expires_after(std::chrono::milliseconds(50));
            auto wait = pause.async_wait(Await);
            co_await std::move(wait);
            continue;
        }
        take(thread, std::move(socket));
    }
}

asio::awaitable<void> Accept(Front& front) {
    auto pick = [&front]() -> IoThread& { return *front.io[front.nextThread++ % front.io.size()]; };
    auto take = [&front](IoThread& thread, tcp::socket socket) {
        // Over the limit a connection is refused at once, never queued.
        beast::error_code ignored;
        if (front.open.load() >= front.services.options.maxConnections) {
            front.services.metrics.ConnectionRefused();
            socket.close(ignored);
            return;
        }
        auto peer = socket.remote_endpoint(ignored);
        std::string address = ignored ? std::string() : peer.address().to_string();
        if (!front.EnterHead(address)) {
            front.services.metrics.ConnectionRefused();
            socket.close(ignored);
            return;
        }
        socket.set_option(tcp::no_delay(true), ignored);
        ++front.open;
        asio::post(thread.context, [&front, &thread, s = std::move(socket), a = std::move(address)]() mutable {
            StartConnection(front, thread, std::move(s), std::move(a));
        });
    };
    auto accepting = AcceptEach(front, *front.acceptor, pick, take);
    co_await std::move(accepting);
}

// The metrics page, for a scraper on the operator's network: plain HTTP, one
// request per connection, on the accepting thread.
asio::awaitable<void> ServeMetrics(Front& front, tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    stream.expires_after(MetricsTimeout);
    beast::flat_buffer buffer;
    http::request_parser<http::empty_body> parser;
    parser.header_limit(MaxHeadBytes);
    auto read = http::async_read(stream, buffer, parser, Await);
    auto [ec, bytes] = co_await std::move(read);
    if (ec) co_return;
    const auto& request = parser.get();
    std::string_view target = request.target();
    HttpResponse response;
    if (request.method() == http::verb::get && target.substr(0, target.find('?')) == "/metrics") {
        auto work = [&] { response = front.MetricsPage(); };
        auto page = OnWorkers(front, work);
        co_await std::move(page);
    } else {
        response.status = 404;
        response.contentType = "text/plain; charset=utf-8";
        response.body = "Only GET /metrics is served here.\n";
    }
    std::string out = Serialize(response, true);
    auto write = asio::async_write(stream, asio::buffer(out), Await);
    co_await std::move(write);
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> AcceptMetrics(Front& front) {
    auto pick = [&front]() -> IoThread& { return front.accepting; };
    auto take = [&front](IoThread& thread, tcp::socket socket) {
        asio::co_spawn(thread.context, ServeMetrics(front, std::move(socket)), asio::detached);
    };
    auto accepting = AcceptEach(front, *front.metricsAcceptor, pick, take);
    co_await std::move(accepting);
}

// Binds and listens; throws StartupError naming where and why it failed.
int Listen(asio::io_context& context, std::optional<tcp::acceptor>& acceptor, const std::string& host, int port) {
    std::string where = host + ":" + std::to_string(port);
    beast::error_code ec;
    auto endpoints = tcp::resolver(context).resolve(host, std::to_string(port), tcp::resolver::numeric_service, ec);
    if (ec || endpoints.empty()) throw StartupError("cannot listen on " + where + ": unknown address");
    tcp::endpoint endpoint = endpoints.begin()->endpoint();
    acceptor.emplace(context);
    // SO_REUSEADDR only: a second server on the same port must fail, never
    // share the traffic.
    if (!acceptor->open(endpoint.protocol(), ec) && !acceptor->set_option(tcp::acceptor::reuse_address(true), ec) &&
        !acceptor->bind(endpoint, ec) && !acceptor->listen(asio::socket_base::max_listen_connections, ec)) {
        return acceptor->local_endpoint().port();
    }
    if (ec == asio::error::address_in_use) throw StartupError("cannot listen on " + where + ": address already in use");
    throw StartupError("cannot listen on " + where + ": " + ec.message());
}

}  // namespace

TarvexServer::TarvexServer(Services services) : front(std::make_unique<ServerFront>(std::move(services))) {
    const ServerOptions& options = front->services.options;
    front->services.runtime->Apply(options);
    if (!options.plainHttp) {
        const bool kernelTls = options.kernelTls && KernelOffersTls();
        front->tls = std::make_shared<TlsContext>(TlsReadAhead, kernelTls);
        // Said, so that an operator comparing the two knows which one ran.
        if (kernelTls) front->services.log.Note("TLS records go to the kernel where the suite allows");
        std::string problem = CheckedTls(*front->tls, options);
        // Starting again will not mend a file: a setting's fault.
        if (!problem.empty()) throw StartupError(problem);
    }
    if (!options.webRoot.empty()) front->app.emplace(options.webRoot);
    int threads = options.ioThreads > 0 ? options.ioThreads : static_cast<int>(std::thread::hardware_concurrency());
    for (int i = 0; i < std::max(threads, 1); ++i) front->io.push_back(std::make_unique<IoThread>());
}

std::vector<std::string> TarvexServer::ApplyRuntimeSettings(const ServerOptions& options) {
    return front->services.runtime->Apply(options);
}

std::string TarvexServer::ReloadTls() {
    const ServerOptions& options = front->services.options;
    if (options.plainHttp) return "";
    // The same records path as at start: the kernel's tls module stays as it was.
    auto fresh = std::make_shared<TlsContext>(TlsReadAhead, options.kernelTls && KernelOffersTls());
    std::string problem = CheckedTls(*fresh, options);
    if (!problem.empty()) return problem;
    std::lock_guard lock(front->tlsMutex);
    front->retiredTls.push_back(std::move(front->tls));
    front->tls = std::move(fresh);
    return "";
}

TarvexServer::~TarvexServer() {
    Stop();
    while (front->running) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int TarvexServer::Bind() {
    const ServerOptions& options = front->services.options;
    int port = Listen(front->accepting.context, front->acceptor, options.listenHost, options.listenPort);
    if (options.metricsPort >= 0) {
        metricsPort =
            Listen(front->accepting.context, front->metricsAcceptor, options.metricsHost, options.metricsPort);
    }
    return port;
}

namespace {

// Store and engine work yields the processor to the network threads: on a
// busy machine a check or an unknown path must not wait behind the asks'
// work. Each request thread takes one of these tasks, since none ends
// before all have begun; the tasks share the latch, as the last of them
// may still be waking from it when this returns.
// Returns why a thread could not lower its priority ("" when all did): a
// sandbox that forbids the call takes the checks' speed under load.
std::string LowerPriority(asio::thread_pool& workers, int threads) {
    auto begun = std::make_shared<std::latch>(threads);
    auto failure = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < threads; ++i) {
        asio::post(workers, [begun, failure] {
            auto self = static_cast<id_t>(gettid());
            errno = 0;
            int nice = getpriority(PRIO_PROCESS, self);
            if (errno != 0 || setpriority(PRIO_PROCESS, self, std::min(nice + 5, 19)) != 0) *failure = errno;
            begun->arrive_and_wait();
        });
    }
    begun->wait();
    return *failure ? std::string(std::strerror(*failure)) : "";
}

}  // namespace

void TarvexServer::Run() {
    const ServerOptions& options = front->services.options;
    int workerThreads = std::max(options.threads, 1);
    front->workers.emplace(static_cast<std::size_t>(workerThreads));
    if (std::string problem = LowerPriority(*front->workers, workerThreads); !problem.empty()) {
        front->services.log.Note("the request threads keep the network threads' priority (setpriority: " + problem +
                                     "), so checks may wait behind asks",
                                 Priority::Warning);
    }
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep;
    for (auto& thread : front->io) keep.push_back(asio::make_work_guard(thread->context));
    keep.push_back(asio::make_work_guard(front->accepting.context));
    front->trimTimer.emplace(front->accepting.context);
    asio::co_spawn(front->accepting.context, Accept(*front), asio::detached);
    if (front->metricsAcceptor) asio::co_spawn(front->accepting.context, AcceptMetrics(*front), asio::detached);
    std::vector<std::thread> threads;
    for (auto& thread : front->io) threads.emplace_back([&context = thread->context] { context.run(); });
    threads.emplace_back([&context = front->accepting.context] { context.run(); });
    std::thread refresher([this] { front->RefreshKeys(); });
    front->running = true;

    std::unique_lock lock(front->stopMutex);
    front->stopChanged.wait(lock, [&] { return front->stopAsked; });
    front->stopping = true;
    lock.unlock();
    asio::post(front->accepting.context, [this] {
        beast::error_code ignored;
        front->acceptor->close(ignored);
        if (front->metricsAcceptor) front->metricsAcceptor->close(ignored);
        front->trimTimer->cancel();
    });
    for (auto& thread : front->io) {
        asio::post(thread->context, [&connections = thread->connections] {
            for (OpenConnection* connection : connections) connection->CloseUnlessAnswering();
        });
    }
    lock.lock();
    front->stopChanged.wait(lock, [&] { return front->open == 0; });
    lock.unlock();
    keep.clear();
    for (auto& thread : threads) thread.join();
    refresher.join();
    front->workers->join();
    front->running = false;
}

void TarvexServer::Stop() {
    std::lock_guard lock(front->stopMutex);
    front->stopAsked = true;
    front->stopChanged.notify_all();
}

bool TarvexServer::IsRunning() const { return front->running; }

}  // namespace tarvex::server
