/*
 * Builds the server's options from one table that ties each flag to its environment variable and
 * to a function that checks and stores the value. The environment is applied first and the
 * arguments after it, so a flag overrides its variable. Rules that involve several options are
 * checked last, on the final values. Problems travel as text, where an empty string means success,
 * and the first one ends the parse. The same table tells which TARVEX_SERVER_ variables are known,
 * so a misspelt one can be reported.
 */
#include "Options.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace tarvex::server {

namespace {

// 500 x 500: a photo of a display decoded smaller reads nothing.
constexpr std::size_t MinPhotoPixels = 250'000;

// One option: its flag, its variable and how it sets the options. A flag
// without a value ("--plain-http") takes "1" from its variable.
struct OptionRule {
    // FindRule compares this with an argument as a whole, and ApplyEnvironment asks for env by its
    // exact name.
    const char* flag;
    const char* env;
    // Tells ApplyArguments whether to take the next argument as the value; a wrong setting here
    // would make it misread everything that follows on the command line.
    bool takesValue;
    std::function<std::string(ServerOptions&, const std::string&)> apply;  // returns a problem or ""
};

// The whole text has to be the number: "", "12x", " 5" and "+5" are refused, and so is a value too
// large for T, which is not wrapped. A minus sign is refused when T is unsigned. On "12x" the
// value is already set to 12 when false is returned, so callers must not use it after a failure.
template <typename T>
bool ParseNumber(const std::string& text, T& value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// Port 0 passes, and lets the system pick a port. On a problem, the host and port keep what they
// had.
std::string SetListen(ServerOptions& o, const std::string& v) {
    return SplitHostPort(v, o.listenHost, o.listenPort) ? "" : "--listen needs HOST:PORT, got \"" + v + "\"";
}

std::string SetMetricsListen(ServerOptions& o, const std::string& v) {
    // An empty value switches the metrics listener off again, so an argument can undo what the
    // environment set. The -1 cannot come from a typed port, since SplitHostPort refuses negative
    // numbers.
    if (v.empty()) {
        o.metricsPort = -1;
        return "";
    }
    return SplitHostPort(v, o.metricsHost, o.metricsPort) ? "" : "--metrics-listen needs HOST:PORT, got \"" + v + "\"";
}

std::string SetMinVersion(ServerOptions& o, const std::string& v) {
    // The old minimum is overwritten even when the text does not parse; the returned problem then
    // ends the parse, so the emptied option must not be taken to mean that no minimum was wanted.
    o.minAppVersion = ParseAppVersion(v);
    return o.minAppVersion ? "" : "--min-app-version needs X.Y.Z, got \"" + v + "\"";
}

std::string SetEngine(ServerOptions& o, const std::string& v) {
    if (v == "offline")
        o.engine = EngineKind::Offline;
    else if (v == "openai")
        o.engine = EngineKind::OpenAi;
    else
        return "--engine must be offline or openai, got \"" + v + "\"";
    return "";
}

// Spelling is exact, so "True" or "yes" is a problem and leaves the flag as it was. An empty value
// means off, so a variable set to nothing does not turn a switch on.
std::string SetFlag(bool& flag, const std::string& v) {
    if (v == "1" || v == "true" || v == "on")
        flag = true;
    else if (v == "0" || v == "false" || v == "off" || v.empty())
        flag = false;
    else
        return "a switch takes 1 or 0, got \"" + v + "\"";
    return "";
}

// Makes the setter for a whole-number option. T comes from the member it points to, so the range
// check fits that field's own type. The setter keeps the flag pointer, not a copy of the text, so
// flag must be a string literal or live as long as the table.
template <typename T>
std::function<std::string(ServerOptions&, const std::string&)> Positive(T ServerOptions::*field, const char* flag) {
    return [field, flag](ServerOptions& o, const std::string& v) -> std::string {
        T value{};
        // For unsigned types the second test refuses just 0, as ParseNumber has already turned
        // down a minus sign. The option is written after both tests, so a refused value leaves it
        // unchanged.
        if (!ParseNumber(v, value) || value <= 0)
            return std::string(flag) + " needs a positive number, got \"" + v + "\"";
        o.*field = value;
        return "";
    };
}

// A "--no-..." switch: set, it turns off what is on by default.
std::function<std::string(ServerOptions&, const std::string&)> Off(bool ServerOptions::*field) {
    // The switch's value is stored inverted: "1" makes the field false, while "0" or an empty
    // variable makes it true. A refused value also leaves the field true, but the error that comes
    // with it ends the parse.
    return [field](ServerOptions& o, const std::string& v) {
        bool off = false;
        std::string error = SetFlag(off, v);
        o.*field = !off;
        return error;
    };
}

// Takes any text, the empty one included, so an empty variable replaces a default with nothing.
// Whether a text is needed at all depends on other options and is left to CheckCombination.
std::function<std::string(ServerOptions&, const std::string&)> Text(std::string ServerOptions::*field) {
    return [field](ServerOptions& o, const std::string& v) -> std::string {
        o.*field = v;
        return "";
    };
}

// Makes the setter for a time limit: fractions such as 0.5 are fine, and an hour is the most. As
// in Positive, the flag pointer is kept and must outlive the table.
std::function<std::string(ServerOptions&, const std::string&)> Seconds(double ServerOptions::*field, const char* flag) {
    return [field, flag](ServerOptions& o, const std::string& v) -> std::string {
        char* end = nullptr;
        double seconds = std::strtod(v.c_str(), &end);
        // An empty text needs its own test, because strtod then stops at the terminator as if all
        // had been read. "10s" fails on the character left over. strtod also reads "nan" and
        // "inf": the negated comparison catches the first, since no comparison with it is true,
        // and the upper limit catches the second.
        if (v.empty() || *end != '\0' || !(seconds > 0) || seconds > 3600) {
            return std::string(flag) + " needs seconds above 0, got \"" + v + "\"";
        }
        o.*field = seconds;
        return "";
    };
}

// Built on first use and shared from then on. The setters hold member pointers and not an options
// object, so one table serves any number of parses. A new option needs an entry here and its own
// text in ServerUsage, as neither is made from the other. The order matters in one way: it decides
// which of several bad variables is reported.
const std::vector<OptionRule>& Rules() {
    static const std::vector<OptionRule> rules = {
        {"--listen", "TARVEX_SERVER_LISTEN", true, SetListen},
        {"--tls-cert", "TARVEX_SERVER_TLS_CERT", true, Text(&ServerOptions::tlsCert)},
        {"--tls-key", "TARVEX_SERVER_TLS_KEY", true, Text(&ServerOptions::tlsKey)},
        {"--plain-http", "TARVEX_SERVER_PLAIN_HTTP", false,
         [](ServerOptions& o, const std::string& v) { return SetFlag(o.plainHttp, v); }},
        {"--no-kernel-tls", "TARVEX_SERVER_NO_KERNEL_TLS", false, Off(&ServerOptions::kernelTls)},
        {"--no-request-log", "TARVEX_SERVER_NO_REQUEST_LOG", false, Off(&ServerOptions::logEveryRequest)},
        {"--db", "TARVEX_SERVER_DB", true, Text(&ServerOptions::dbPath)},
        {"--web-root", "TARVEX_SERVER_WEB_ROOT", true, Text(&ServerOptions::webRoot)},
        {"--min-app-version", "TARVEX_SERVER_MIN_APP_VERSION", true, SetMinVersion},
        {"--engine", "TARVEX_SERVER_ENGINE", true, SetEngine},
        {"--engine-url", "TARVEX_SERVER_ENGINE_URL", true, Text(&ServerOptions::engineUrl)},
        {"--engine-key-file", "TARVEX_SERVER_ENGINE_KEY_FILE", true, Text(&ServerOptions::engineKeyFile)},
        {"--engine-ca-file", "TARVEX_SERVER_ENGINE_CA_FILE", true, Text(&ServerOptions::engineCaFile)},
        {"--engine-model", "TARVEX_SERVER_ENGINE_MODEL", true, Text(&ServerOptions::engineModel)},
        {"--engine-timeout", "TARVEX_SERVER_ENGINE_TIMEOUT", true,
         Seconds(&ServerOptions::engineTimeoutSeconds, "--engine-timeout")},
        {"--photo-readers", "TARVEX_SERVER_PHOTO_READERS", true,
         Positive(&ServerOptions::photoReaders, "--photo-readers")},
        {"--photo-wait", "TARVEX_SERVER_PHOTO_WAIT", true, Seconds(&ServerOptions::photoWaitSeconds, "--photo-wait")},
        {"--photo-pixels", "TARVEX_SERVER_PHOTO_PIXELS", true, Positive(&ServerOptions::photoPixels, "--photo-pixels")},
        {"--max-body", "TARVEX_SERVER_MAX_BODY", true, Positive(&ServerOptions::maxBodyBytes, "--max-body")},
        {"--body-memory", "TARVEX_SERVER_BODY_MEMORY", true,
         Positive(&ServerOptions::bodyMemoryBytes, "--body-memory")},
        {"--min-upload-rate", "TARVEX_SERVER_MIN_UPLOAD_RATE", true,
         Positive(&ServerOptions::minUploadBytesPerSecond, "--min-upload-rate")},
        {"--upload-window", "TARVEX_SERVER_UPLOAD_WINDOW", true,
         Seconds(&ServerOptions::uploadWindowSeconds, "--upload-window")},
        {"--max-text", "TARVEX_SERVER_MAX_TEXT", true, Positive(&ServerOptions::maxTextChars, "--max-text")},
        {"--threads", "TARVEX_SERVER_THREADS", true, Positive(&ServerOptions::threads, "--threads")},
        {"--io-threads", "TARVEX_SERVER_IO_THREADS", true, Positive(&ServerOptions::ioThreads, "--io-threads")},
        {"--max-connections", "TARVEX_SERVER_MAX_CONNECTIONS", true,
         Positive(&ServerOptions::maxConnections, "--max-connections")},
        {"--head-timeout", "TARVEX_SERVER_HEAD_TIMEOUT", true,
         Seconds(&ServerOptions::headTimeoutSeconds, "--head-timeout")},
        {"--idle-timeout", "TARVEX_SERVER_IDLE_TIMEOUT", true,
         Seconds(&ServerOptions::idleTimeoutSeconds, "--idle-timeout")},
        {"--store-timeout", "TARVEX_SERVER_STORE_TIMEOUT", true,
         Seconds(&ServerOptions::storeTimeoutSeconds, "--store-timeout")},
        {"--history-quota", "TARVEX_SERVER_HISTORY_QUOTA", true,
         Positive(&ServerOptions::historyQuotaBytes, "--history-quota")},
        {"--metrics-listen", "TARVEX_SERVER_METRICS_LISTEN", true, SetMetricsListen},
        {"--body-wait", "TARVEX_SERVER_BODY_WAIT", true, Seconds(&ServerOptions::bodyWaitSeconds, "--body-wait")},
        {"--spool-max", "TARVEX_SERVER_SPOOL_MAX", true, Positive(&ServerOptions::spoolBytes, "--spool-max")},
        {"--address-in-flight", "TARVEX_SERVER_ADDRESS_IN_FLIGHT", true,
         Positive(&ServerOptions::addressInFlightBytes, "--address-in-flight")},
        {"--company-in-flight", "TARVEX_SERVER_COMPANY_IN_FLIGHT", true,
         Positive(&ServerOptions::companyInFlightBytes, "--company-in-flight")},
        {"--address-heads", "TARVEX_SERVER_ADDRESS_HEADS", true,
         Positive(&ServerOptions::addressHeadConnections, "--address-heads")},
        {"--tls-legacy-ciphers", "TARVEX_SERVER_TLS_LEGACY_CIPHERS", false,
         [](ServerOptions& o, const std::string& v) { return SetFlag(o.tlsLegacyCiphers, v); }},
        {"--unsaved-images", "TARVEX_SERVER_UNSAVED_IMAGES", true,
         Positive(&ServerOptions::unsavedImageBytes, "--unsaved-images")},
        {"--min-free-disk", "TARVEX_SERVER_MIN_FREE_DISK", true,
         Positive(&ServerOptions::minFreeDiskBytes, "--min-free-disk")},
    };
    return rules;
}

// The whole argument must match, so "--threads=8" is unknown; a value has to be the next argument.
// The pointer stays valid because the table is static and is not changed once built. Null means
// there is no such flag.
const OptionRule* FindRule(std::string_view flag) {
    for (const OptionRule& rule : Rules()) {
        if (flag == rule.flag) return &rule;
    }
    return nullptr;
}

std::string ApplyEnvironment(ServerOptions& options, const EnvLookup& env) {
    for (const OptionRule& rule : Rules()) {
        // A variable that is set but empty is still applied. What that does depends on its setter:
        // it turns metrics off, but it is a problem for a number.
        if (auto value = env(rule.env)) {
            std::string problem = rule.apply(options, *value);
            // The setters' messages name the flag, so the variable is put in front to show where
            // the value came from, as in: TARVEX_SERVER_THREADS: --threads needs a positive
            // number, got "x".
            if (!problem.empty()) return std::string(rule.env) + ": " + problem;
        }
    }
    return "";
}

// Goes from left to right, so when a flag is repeated its last value wins.
std::string ApplyArguments(ParsedOptions& parsed, const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            // Noted without ending the loop, so an unknown option after --help is still reported.
            parsed.help = true;
            continue;
        }
        if (args[i] == "--version") {
            parsed.version = true;
            continue;
        }
        const OptionRule* rule = FindRule(args[i]);
        if (!rule) return "unknown option \"" + args[i] + "\"";
        // Has to come before the value is taken, or a flag at the very end would read past the
        // arguments.
        if (rule->takesValue && i + 1 >= args.size()) return args[i] + " needs a value";
        // The increment steps over the value so that the loop does not take it for a flag. The
        // value is not inspected: "--db --help" sets the database path to "--help". A switch gets
        // the same "1" its variable would hold.
        std::string problem = rule->apply(parsed.options, rule->takesValue ? args[++i] : "1");
        if (!problem.empty()) return problem;
    }
    return "";
}

// Holds the rules no single setter can check, because the options may come in any order and from
// two sources. It must run after both have been applied; the first broken rule is the one
// reported.
std::string CheckCombination(const ServerOptions& o) {
    if (o.threads > 1024) return "--threads may not exceed 1024";
    if (o.ioThreads > 256) return "--io-threads may not exceed 256";
    if (o.photoReaders > 256) return "--photo-readers may not exceed 256";
    if (o.photoPixels < MinPhotoPixels)
        return "--photo-pixels must be at least " + std::to_string(MinPhotoPixels) +
               ": smaller, a display's digits are too few pixels tall to read";
    // Compares the amount really in force. The derived default is at least --max-body by
    // construction, so this can fail just for an amount set explicitly.
    if (BodyMemoryBytes(o) < o.maxBodyBytes) return "--body-memory must be at least --max-body";
    // Testing the smallest of the three covers them all. With --max-body at 12582912, a
    // --spool-max of 1048576 fails: a body of the permitted size would not fit in it.
    if (std::min({o.spoolBytes, o.addressInFlightBytes, o.companyInFlightBytes}) < o.maxBodyBytes)
        return "--spool-max, --address-in-flight and --company-in-flight must each be at least --max-body";
    // Plain HTTP leaves requests unencrypted, so they must stay on the machine. The test looks at
    // the host as it was given and does not resolve names, apart from knowing localhost.
    if (o.plainHttp && !IsLoopbackHost(o.listenHost)) {
        return "--plain-http is allowed only on a loopback address (127.0.0.1, ::1)";
    }
    // Checks that both paths were given, not that the files exist or match each other.
    if (!o.plainHttp && (o.tlsCert.empty() || o.tlsKey.empty())) {
        return "HTTPS needs --tls-cert and --tls-key (or --plain-http on a loopback address)";
    }
    // The URL and the model name are required, but a key file is not, so an endpoint that asks for
    // no key can be used.
    if (o.engine == EngineKind::OpenAi && (o.engineUrl.empty() || o.engineModel.empty())) {
        return "--engine openai needs --engine-url and --engine-model";
    }
    return "";
}

}  // namespace

// Keeps an unset variable (nothing) apart from an empty one (an empty string), a difference
// ApplyEnvironment relies on. The value is copied, so the result does not depend on the
// environment staying unchanged.
EnvLookup ProcessEnvironment() {
    return [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
}

std::size_t BodyMemoryBytes(const ServerOptions& o) {
    // Zero stands for not set. The option cannot ask for it, since Positive refuses 0.
    if (o.bodyMemoryBytes > 0) return o.bodyMemoryBytes;
    // A body takes memory once it is whole, until it is answered on a
    // request thread: more at once than threads busy only wait there.
    auto busy = static_cast<std::size_t>(std::max(1, std::min(o.threads, o.maxConnections)));
    // With 64 threads and 10000 connections, 64 are busy, and at the usage text's 2 MB each that
    // makes 134217728. With 4 threads the product is 8388608, less than a --max-body of 12582912,
    // so the body limit is used and one full body still fits.
    return std::max(o.maxBodyBytes, busy * UploadAllowance);
}

// Each step runs only if the ones before it found no problem. Options may be half filled in when
// error is set, so callers must look at error before using them.
ParsedOptions ParseServerOptions(const std::vector<std::string>& args, const EnvLookup& env) {
    ParsedOptions parsed;
    parsed.error = ApplyEnvironment(parsed.options, env);
    if (parsed.error.empty()) parsed.error = ApplyArguments(parsed, args);
    // Skipped for --help and --version, so that both work without a certificate or other required
    // settings. A bad variable or argument is reported even then.
    if (parsed.error.empty() && !parsed.help && !parsed.version) parsed.error = CheckCombination(parsed.options);
    return parsed;
}

// The defaults in round brackets are plain text, not taken from ServerOptions, so a changed
// default has to be changed here as well.
std::string ServerUsage() {
    return "usage: tarvex-server [options]\n"
           "       tarvex-server admin COMMAND ... [--db FILE|URL]   (tarvex-server admin --help)\n"
           "options (environment variable in brackets):\n"
           "  --listen HOST:PORT        address to serve on, port 0 picks one [TARVEX_SERVER_LISTEN] (127.0.0.1:8443)\n"
           "  --tls-cert FILE           PEM certificate chain [TARVEX_SERVER_TLS_CERT]\n"
           "  --tls-key FILE            PEM private key [TARVEX_SERVER_TLS_KEY]\n"
           "  --plain-http              serve plain HTTP, loopback addresses only [TARVEX_SERVER_PLAIN_HTTP=1]\n"
           "  --no-kernel-tls           seal and open TLS records in the service even where the kernel\n"
           "                            could (its tls module loaded) [TARVEX_SERVER_NO_KERNEL_TLS=1]\n"
           "  --no-request-log          no line per request, but for those answered 5xx (notes stay)\n"
           "                            [TARVEX_SERVER_NO_REQUEST_LOG=1]\n"
           "  --db FILE|URL             SQLite database file, or a postgresql:// URL of the\n"
           "                            database several instances share [TARVEX_SERVER_DB] (tarvex.db)\n"
           "  --web-root DIR            serve the browser edition's files (build/web/app) at /app/\n"
           "                            [TARVEX_SERVER_WEB_ROOT]\n"
           "  --min-app-version X.Y.Z   oldest app version served, older get 426 [TARVEX_SERVER_MIN_APP_VERSION]\n"
           "  --engine offline|openai   answer engine [TARVEX_SERVER_ENGINE] (offline)\n"
           "  --engine-url URL          chat-completions endpoint [TARVEX_SERVER_ENGINE_URL]\n"
           "  --engine-key-file FILE    file holding the engine's API key [TARVEX_SERVER_ENGINE_KEY_FILE]\n"
           "  --engine-ca-file FILE     the certificate authorities (PEM) the engine's certificate is checked\n"
           "                            against, instead of the system's [TARVEX_SERVER_ENGINE_CA_FILE]\n"
           "  --engine-model NAME       model name [TARVEX_SERVER_ENGINE_MODEL]\n"
           "  --engine-timeout SECONDS  limit for one engine answer [TARVEX_SERVER_ENGINE_TIMEOUT] (60)\n"
           "  --photo-readers N         photos the offline engine reads at once, one core each\n"
           "                            [TARVEX_SERVER_PHOTO_READERS] (one per core it may use)\n"
           "  --photo-wait SECONDS      longest wait of a photo for a reader; past it the answer says the\n"
           "                            photo was not read in time [TARVEX_SERVER_PHOTO_WAIT] (10)\n"
           "  --photo-pixels N          most pixels a photo is read at (it is decoded smaller to fit), which\n"
           "                            bounds a reader's memory [TARVEX_SERVER_PHOTO_PIXELS] (4000000)\n"
           "  --max-body BYTES          largest request body [TARVEX_SERVER_MAX_BODY] (12582912)\n"
           "  --body-memory BYTES       request bodies held at once, more wait their turn\n"
           "                            [TARVEX_SERVER_BODY_MEMORY] (2 MB for each of --threads, at most\n"
           "                            --max-connections of them, and at least --max-body: 134217728)\n"
           "  --min-upload-rate BYTES   an upload slower than this per second over the last window, once\n"
           "                            its first window is over, is cut with 408\n"
           "                            [TARVEX_SERVER_MIN_UPLOAD_RATE] (16384)\n"
           "  --upload-window SECONDS   the window of --min-upload-rate [TARVEX_SERVER_UPLOAD_WINDOW] (10)\n"
           "  --max-text CHARS          longest question text [TARVEX_SERVER_MAX_TEXT] (4000)\n"
           "  --threads N               request threads for writes and the engine [TARVEX_SERVER_THREADS] (64)\n"
           "  --io-threads N            network threads [TARVEX_SERVER_IO_THREADS] (one per core)\n"
           "  --max-connections N       open connections at most; more are closed at once\n"
           "                            [TARVEX_SERVER_MAX_CONNECTIONS] (10000)\n"
           "  --head-timeout SECONDS    TLS handshake and request head together [TARVEX_SERVER_HEAD_TIMEOUT] (10)\n"
           "  --idle-timeout SECONDS    kept-alive connection without a request [TARVEX_SERVER_IDLE_TIMEOUT] (30)\n"
           "  --store-timeout SECONDS   one use of the store at most (a lock, a statement, a connect); past it\n"
           "                            the request is answered 503 [TARVEX_SERVER_STORE_TIMEOUT] (5)\n"
           "  --history-quota BYTES     images saved to machine history per company\n"
           "                            [TARVEX_SERVER_HISTORY_QUOTA] (2147483648)\n"
           "  --metrics-listen HOST:PORT  serve Prometheus metrics there over plain HTTP\n"
           "                            [TARVEX_SERVER_METRICS_LISTEN] (off)\n"
           "  --body-wait SECONDS       longest wait for body memory, then 503 [TARVEX_SERVER_BODY_WAIT] (5)\n"
           "  --spool-max BYTES         bodies kept on disk while they arrive, in all [TARVEX_SERVER_SPOOL_MAX]\n"
           "                            (1073741824)\n"
           "  --address-in-flight BYTES bodies arriving from one address at once\n"
           "                            [TARVEX_SERVER_ADDRESS_IN_FLIGHT] (134217728)\n"
           "  --company-in-flight BYTES bodies arriving under one company's key at once\n"
           "                            [TARVEX_SERVER_COMPANY_IN_FLIGHT] (268435456)\n"
           "  --address-heads N         connections of one address still in their handshake or first\n"
           "                            request head; more are closed at once [TARVEX_SERVER_ADDRESS_HEADS] (64)\n"
           "  --tls-legacy-ciphers      also offer TLS 1.2 suites without forward secrecy or AEAD, for old\n"
           "                            clients [TARVEX_SERVER_TLS_LEGACY_CIPHERS=1]\n"
           "  --unsaved-images BYTES    photos of sessions not saved to history, per company; more are\n"
           "                            refused [TARVEX_SERVER_UNSAVED_IMAGES] (1073741824)\n"
           "  --min-free-disk BYTES     below this much free on the store's or temporary folder's disk, new\n"
           "                            photos get 503 [TARVEX_SERVER_MIN_FREE_DISK] (268435456)\n"
           "  --version                 print the version and the commit it was built from\n";
}

// Expects bare names, without "=value". TARVEX_SERVER_THREAD is returned because no rule has that
// name, while PATH is passed over for lacking the prefix. Names come back in the order given.
std::vector<std::string> UnknownSettings(const std::vector<std::string>& names) {
    // Read by admin and by the tests' helpers, not by the service.
    static const std::vector<std::string> Others = {"TARVEX_SERVER_ENV_FILE"};
    std::vector<std::string> unknown;
    for (const std::string& name : names) {
        // Searching backwards from position 0 can match at the start alone, which makes this a
        // prefix test that does not scan the rest of the name.
        if (name.rfind("TARVEX_SERVER_", 0) != 0) continue;
        bool known = std::find(Others.begin(), Others.end(), name) != Others.end();
        for (const OptionRule& rule : Rules()) known = known || name == rule.env;
        if (!known) unknown.push_back(name);
    }
    return unknown;
}

// Goes by the text, without a name lookup: a host name that resolves to a loopback address is not
// recognised, nor are longer spellings of ::1. The bracketed form is accepted too, although
// SplitHostPort removes brackets.
bool IsLoopbackHost(std::string_view host) {
    if (host == "localhost" || host == "::1" || host == "[::1]") return true;
    in_addr v4{};
    // inet_pton needs a terminated string, which a view does not promise.
    std::string text(host);
    return inet_pton(AF_INET, text.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

bool SplitHostPort(std::string_view text, std::string& host, int& port) {
    // The last colon separates the port, since an IPv6 address has colons of its own. A colon at
    // position 0 means there is no host; refusing it also ensures that front() below has a
    // character to read.
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string_view hostPart = text.substr(0, colon);
    if (hostPart.front() == '[') {
        // The size test turns down "[]", which holds no address. "[::1]:8443" gives the host
        // "::1", without brackets, and port 8443.
        if (hostPart.size() < 3 || hostPart.back() != ']') return false;
        hostPart = hostPart.substr(1, hostPart.size() - 2);
    } else if (hostPart.find(':') != std::string_view::npos) {
        // An IPv6 address without brackets is refused because its end is unclear: "::1:8443" could
        // be an address and a port or one longer address.
        return false;
    }
    int value = -1;
    std::string portText(text.substr(colon + 1));
    // An empty port, as in "localhost:", fails to parse. Port 0 is allowed, 65536 is not.
    if (!ParseNumber(portText, value) || value < 0 || value > 65535) return false;
    // Both results are written after the last check, so a refused text leaves the caller's host
    // and port as they were.
    host = std::string(hostPart);
    port = value;
    return true;
}

}  // namespace tarvex::server
