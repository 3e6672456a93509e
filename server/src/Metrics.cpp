/*
 * Counts what the service does and turns the counts into a page of Prometheus text. The recording
 * methods take one shared mutex, add to a counter or a histogram, and return. Page takes the same
 * mutex while it writes those counts, then lets go of it before it reads the process's figures
 * from /proc and adds the gauges its caller collected. Histograms keep separate buckets in memory
 * and are made cumulative as they are written. Each metric's Head goes out before its samples, and
 * labels of free text pass through Label first.
 */
#include "Metrics.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tarvex::server {

namespace {

// A label value as the text format wants it: backslash, quote and line
// break escaped. Company names come from the admin; they must not be able
// to end the label early.
std::string Label(std::string_view value) {
    // Working character by character keeps added backslashes apart from those in the value: a
    // backslash followed by a quote comes out as two backslashes, then a backslash and the quote.
    std::string out;
    for (char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// Nine significant digits keep bucket bounds as they are written in the table (0.005, 2.5, 60),
// while longer figures are rounded: 1234567891 becomes 1.23456789e+09. The longest result, with
// sign, point and a three-digit exponent, is 16 characters, so the buffer has room to spare.
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// Goes out once for a metric, ahead of all its samples. Name and help are written unescaped, so a
// help text must hold no line break or backslash.
void Head(std::string& out, const char* name, const char* type, const char* help) {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

// Takes labels without braces and already escaped, such as route="/x", because the bucket lines
// have to add le to the same set. The separator is empty when there are no labels, or the line
// would begin with a stray comma.
void Write(std::string& out, const char* name, const std::string& labels, const Metrics::Histogram& h) {
    std::string sep = labels.empty() ? "" : ",";
    std::uint64_t below = 0;
    for (std::size_t i = 0; i < Metrics::Buckets.size(); ++i) {
        // The text format wants cumulative buckets, while Add counts each alone. With 2 in the
        // first bucket and 3 in the second, the lines read 2 for le="0.005" and 5 for le="0.01".
        below += h.counts[i];
        out += std::string(name) + "_bucket{" + labels + sep + "le=\"" + Number(Metrics::Buckets[i]) + "\"} " +
               std::to_string(below) + "\n";
    }
    // The last bucket comes from count and not from the running total, since values above the
    // highest bound are in none of the buckets.
    out += std::string(name) + "_bucket{" + labels + sep + "le=\"+Inf\"} " + std::to_string(h.count) + "\n";
    std::string braces = labels.empty() ? "" : "{" + labels + "}";
    out += std::string(name) + "_sum" + braces + " " + Number(h.sum) + "\n";
    out += std::string(name) + "_count" + braces + " " + std::to_string(h.count) + "\n";
}

}  // namespace

// The process's own figures, under the names Prometheus' clients use.
static void WriteProcessFigures(std::string& out) {
    // The command name in this line may itself hold spaces and parentheses, so the split starts
    // after the last closing parenthesis; splitting the whole line at spaces could shift all later
    // fields.
    std::ifstream stat("/proc/self/stat");
    std::string line;
    std::getline(stat, line);
    // The fields after the command's closing parenthesis, from field 3 on.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    // The list starts at field 3, so an index is the field's number in the proc manual less 3:
    // utime, field 14, is field[11].
    std::vector<std::string> field((std::istream_iterator<std::string>(fields)), std::istream_iterator<std::string>());
    // The highest index used below is 21, so 22 entries are needed. With fewer, the process
    // figures are left out and the rest of the page is still written.
    if (field.size() < 22) return;
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    const double cpu = (std::stod(field[11]) + std::stod(field[12])) / ticks;  // utime + stime
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double sinceBoot = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    // Field 22 gives the start in clock ticks after boot, so the boot's wall-clock time is worked
    // out first. If it is now 1000000, the machine booted 5000 seconds ago and the field is 200000
    // at 100 ticks a second, the process started at 995000 + 2000 = 997000.
    const double started = static_cast<double>(std::time(nullptr)) - sinceBoot + std::stod(field[19]) / ticks;
    const double pageSize = static_cast<double>(sysconf(_SC_PAGESIZE));
    int fds = 0;
    std::error_code ec;
    // Errors go to ec instead of being thrown, so a folder that cannot be opened gives 0. The
    // descriptor that the listing itself holds open is counted too.
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        ++fds;
    }
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    Head(out, "process_cpu_seconds_total", "counter", "Processor time used, user and system.");
    out += "process_cpu_seconds_total " + Number(cpu) + "\n";
    Head(out, "process_resident_memory_bytes", "gauge", "Resident memory.");
    // The kernel gives resident memory in pages, hence the multiplication; virtual memory below is
    // in bytes already and is passed on as text, without rounding.
    out += "process_resident_memory_bytes " + Number(std::stod(field[21]) * pageSize) + "\n";
    Head(out, "process_virtual_memory_bytes", "gauge", "Virtual memory.");
    out += "process_virtual_memory_bytes " + field[20] + "\n";
    Head(out, "process_open_fds", "gauge", "Open file descriptors.");
    out += "process_open_fds " + std::to_string(fds) + "\n";
    Head(out, "process_max_fds", "gauge", "The open file descriptors allowed.");
    out += "process_max_fds " + Number(static_cast<double>(limit.rlim_cur)) + "\n";
    Head(out, "process_start_time_seconds", "gauge", "Start of the process, in seconds since the epoch.");
    out += "process_start_time_seconds " + Number(started) + "\n";
    Head(out, "process_threads", "gauge", "Threads of the process.");
    out += "process_threads " + field[17] + "\n";
}

// Bounds are inclusive: 0.005 falls in the first bucket, 0.03 in the one for 0.05. A value above
// 60 gets no bucket and shows in count and sum alone. There is no lock here; the callers hold the
// mutex.
void Metrics::Histogram::Add(double seconds) {
    std::size_t i = 0;
    while (i < Buckets.size() && seconds > Buckets[i]) ++i;
    if (i < Buckets.size()) ++counts[i];
    ++count;
    sum += seconds;
}

// A request with negative seconds is counted by status but not timed, so a route's request total
// can be higher than its histogram's count. Each new route or status adds a map entry that stays,
// so route must come from a small fixed set, not from raw request paths.
void Metrics::Request(std::string_view route, int status, double seconds) {
    std::lock_guard lock(mutex);
    ++requests[{std::string(route), status}];
    if (seconds >= 0) durations[std::string(route)].Add(seconds);
}

// Counts one more under key, made on first use.
static void CountIn(std::map<std::string, std::uint64_t, std::less<>>& counts, std::string_view key) {
    // The maps compare with std::less<>, so the lookup works on the view, and a string is built
    // just for a key's first use. The caller must hold the mutex.
    auto it = counts.find(key);
    if (it == counts.end()) it = counts.emplace(std::string(key), 0).first;
    ++it->second;
}

// A new kind is counted at once, but it appears on the page only when it is also in the list in
// WriteOperationalCounters. The same goes for the stages of ConnectionTimedOut.
void Metrics::StoreError(std::string_view kind) {
    std::lock_guard lock(mutex);
    CountIn(storeErrors, kind);
}

void Metrics::StoreUse(double seconds) {
    std::lock_guard lock(mutex);
    storeUses.Add(seconds);
}

void Metrics::EngineFailure(bool timeout) {
    std::lock_guard lock(mutex);
    ++(timeout ? engineTimeouts : engineErrors);
}

void Metrics::ConnectionRefused() {
    std::lock_guard lock(mutex);
    ++connectionsRefused;
}

void Metrics::UploadSpooled(std::size_t bytes) {
    std::lock_guard lock(mutex);
    ++uploadsSpooled;
    spooledBytes += bytes;
}

void Metrics::EngineAnswer(double seconds) {
    std::lock_guard lock(mutex);
    engine.Add(seconds);
}

void Metrics::ConnectionTimedOut(std::string_view stage) {
    std::lock_guard lock(mutex);
    CountIn(connectionTimeouts, stage);
}

// A photo that ran out of time is in both figures: its wait goes into the histogram and it adds
// one to the timeouts.
void Metrics::PhotoWait(double seconds, bool read) {
    std::lock_guard lock(mutex);
    photoWaits.Add(seconds);
    if (!read) ++photoTimeouts;
}

// Faults an operator graphs: store errors by kind, store latency, engine
// failures, connections refused or timed out. Called with the mutex held.
void Metrics::WriteOperationalCounters(std::string& out) const {
    // The value is a constant 1; the information is in the labels, which can be joined onto other
    // metrics.
    Head(out, "tarvex_build_info", "gauge", "The running build: its version and commit.");
    out += "tarvex_build_info{version=\"" + Label(version) + "\",commit=\"" + Label(commit) + "\"} 1\n";
    Head(out, "tarvex_store_errors_total", "counter", "Store operations that failed, by kind.");
    // Going through a fixed list, not the map, writes a 0 for kinds that have not occurred yet.
    // The series then exist before the first failure, and a rate over them sees the step from 0 to
    // 1.
    for (const char* kind : {"timeout", "busy", "permission", "full", "unreachable", "other"}) {
        auto it = storeErrors.find(kind);
        out += std::string("tarvex_store_errors_total{kind=\"") + kind + "\"} " +
               std::to_string(it == storeErrors.end() ? 0 : it->second) + "\n";
    }
    Head(out, "tarvex_store_seconds", "histogram", "Time of each use of the store (a read or a transaction).");
    Write(out, "tarvex_store_seconds", "", storeUses);
    Head(out, "tarvex_engine_failures_total", "counter", "Questions the answer engine gave no answer to, by kind.");
    out += "tarvex_engine_failures_total{kind=\"error\"} " + std::to_string(engineErrors) + "\n";
    out += "tarvex_engine_failures_total{kind=\"timeout\"} " + std::to_string(engineTimeouts) + "\n";
    Head(out, "tarvex_uploads_spooled_total", "counter", "Uploads kept in a temporary file while they arrived.");
    out += "tarvex_uploads_spooled_total " + std::to_string(uploadsSpooled) + "\n";
    Head(out, "tarvex_upload_spooled_bytes_total", "counter", "Bytes of the uploads kept in temporary files.");
    out += "tarvex_upload_spooled_bytes_total " + std::to_string(spooledBytes) + "\n";
    Head(out, "tarvex_connections_refused_total", "counter", "Connections closed at once: the limit was reached.");
    out += "tarvex_connections_refused_total " + std::to_string(connectionsRefused) + "\n";
    Head(out, "tarvex_connection_timeouts_total", "counter",
         "Connections closed at their deadline: tls (no handshake), silent (nothing after it), head (part of a "
         "head), idle (kept alive, no next request).");
    for (const char* stage : {"tls", "silent", "head", "idle"}) {
        auto it = connectionTimeouts.find(stage);
        out += std::string("tarvex_connection_timeouts_total{stage=\"") + stage + "\"} " +
               std::to_string(it == connectionTimeouts.end() ? 0 : it->second) + "\n";
    }
    Head(out, "tarvex_photo_queue_wait_seconds", "histogram",
         "Each photo's wait for a reader of the offline engine, those that waited past --photo-wait included.");
    Write(out, "tarvex_photo_queue_wait_seconds", "", photoWaits);
    Head(out, "tarvex_photo_queue_timeouts_total", "counter",
         "Photos answered unread: no reader came free within --photo-wait.");
    out += "tarvex_photo_queue_timeouts_total " + std::to_string(photoTimeouts) + "\n";
}

// How the offline engine's readers are used, and their memory: a reading's
// grows with the pixels it reads, which --photo-pixels bounds.
void Metrics::WritePhotoGauges(std::string& out, const PhotoReader::Load& photos) {
    Head(out, "tarvex_photo_readers", "gauge", "Photo readers of the offline engine (--photo-readers), by state.");
    out += "tarvex_photo_readers{state=\"reading\"} " + std::to_string(photos.queue.reading) + "\n";
    // Derived from the other figure, so the two states add up to the number of places: 4 places
    // with 3 reading give 1 free.
    out += "tarvex_photo_readers{state=\"free\"} " + std::to_string(photos.queue.places - photos.queue.reading) + "\n";
    Head(out, "tarvex_photo_queue", "gauge", "Photos waiting for a reader.");
    out += "tarvex_photo_queue " + std::to_string(photos.queue.waiting) + "\n";
    Head(out, "tarvex_photo_pixels", "gauge", "Pixels of the photos being read now, as decoded.");
    out += "tarvex_photo_pixels " + std::to_string(photos.pixelsReading) + "\n";
    Head(out, "tarvex_photo_reader_pixels_limit", "gauge",
         "The most pixels one reader reads a photo at (--photo-pixels).");
    out += "tarvex_photo_reader_pixels_limit " + std::to_string(photos.pixelLimit) + "\n";
}

std::string Metrics::Page(const Gauges& gauges) const {
    std::string out;
    {
        // One lock over all the counters makes them belong to the same moment. Recording calls
        // wait meanwhile, so slow work such as reading /proc belongs after this block.
        std::lock_guard lock(mutex);
        Head(out, "tarvex_requests_total", "counter", "Requests answered, by route and status.");
        for (const auto& [key, count] : requests) {
            out += "tarvex_requests_total{route=\"" + Label(key.first) + "\",status=\"" + std::to_string(key.second) +
                   "\"} " + std::to_string(count) + "\n";
        }
        Head(out, "tarvex_request_duration_seconds", "histogram",
             "Time from a request's head to its answer, by route.");
        for (const auto& [route, histogram] : durations) {
            Write(out, "tarvex_request_duration_seconds", "route=\"" + Label(route) + "\"", histogram);
        }
        Head(out, "tarvex_engine_answer_seconds", "histogram", "Time the answer engine took for a question.");
        Write(out, "tarvex_engine_answer_seconds", "", engine);
        WriteOperationalCounters(out);
    }
    WriteProcessFigures(out);
    Head(out, "tarvex_request_queue", "gauge", "Requests' store and engine work waiting for a request thread.");
    out += "tarvex_request_queue " + std::to_string(gauges.requestQueue) + "\n";
    Head(out, "tarvex_commit_queue", "gauge", "Transactions waiting for the SQLite writer's next commit.");
    out += "tarvex_commit_queue " + std::to_string(gauges.commitQueue) + "\n";
    // An engine that reads no photos leaves these metrics out, rather than showing zeros that look
    // like an idle reader.
    if (gauges.photos) WritePhotoGauges(out, *gauges.photos);
    Head(out, "tarvex_connections_open", "gauge", "Client connections open.");
    out += "tarvex_connections_open " + std::to_string(gauges.connectionsOpen) + "\n";
    Head(out, "tarvex_body_memory_bytes", "gauge",
         "Request body memory: held by uploads, and asked for by waiting ones.");
    out += "tarvex_body_memory_bytes{state=\"in_use\"} " + std::to_string(gauges.bodyBytesHeld) + "\n";
    out += "tarvex_body_memory_bytes{state=\"waiting\"} " + std::to_string(gauges.bodyBytesWaiting) + "\n";
    Head(out, "tarvex_wrong_key_limit", "gauge", "Unknown app keys one address may present per minute.");
    out += "tarvex_wrong_key_limit " + std::to_string(gauges.wrongKeyLimit) + "\n";
    Head(out, "tarvex_wrong_keys_refused_total", "counter",
         "Requests refused unlooked-up because their address presented too many unknown keys.");
    out += "tarvex_wrong_keys_refused_total " + std::to_string(gauges.wrongKeysRefused) + "\n";
    // Companies by id, which a rename keeps; their names only in the info
    // metric, to join on.
    if (gauges.historyRead) {
        // When the store could not be read, all three company metrics are missing, which shows as
        // a gap in a graph instead of a fall to zero.
        Head(out, "tarvex_company_info", "gauge", "Each company's name, by id.");
        for (const CompanyHistory& c : gauges.history) {
            out += "tarvex_company_info{company_id=\"" + std::to_string(c.id) + "\",name=\"" + Label(c.company) +
                   "\"} 1\n";
        }
        // The history is walked once per metric because the format wants all samples of a metric
        // together under its own head.
        Head(out, "tarvex_history_items", "gauge", "Exchanges saved to machine history, by company id.");
        for (const CompanyHistory& c : gauges.history) {
            out +=
                "tarvex_history_items{company_id=\"" + std::to_string(c.id) + "\"} " + std::to_string(c.items) + "\n";
        }
        Head(out, "tarvex_history_image_bytes", "gauge", "Bytes of the images kept in machine history, by company id.");
        for (const CompanyHistory& c : gauges.history) {
            out += "tarvex_history_image_bytes{company_id=\"" + std::to_string(c.id) + "\"} " +
                   std::to_string(c.imageBytes) + "\n";
        }
    }
    return out;
}

}  // namespace tarvex::server
