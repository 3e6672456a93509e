#include "Metrics.h"

#include <cstdio>

namespace tarvex::server {

namespace {

// A label value as the text format wants it: backslash, quote and line
// break escaped. Company names come from the admin; they must not be able
// to end the label early.
std::string Label(std::string_view value) {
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

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

void Head(std::string& out, const char* name, const char* type, const char* help) {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

void Write(std::string& out, const char* name, const std::string& labels, const Metrics::Histogram& h) {
    std::string sep = labels.empty() ? "" : ",";
    std::uint64_t below = 0;
    for (std::size_t i = 0; i < Metrics::Buckets.size(); ++i) {
        below += h.counts[i];
        out += std::string(name) + "_bucket{" + labels + sep + "le=\"" + Number(Metrics::Buckets[i]) + "\"} " +
               std::to_string(below) + "\n";
    }
    out += std::string(name) + "_bucket{" + labels + sep + "le=\"+Inf\"} " + std::to_string(h.count) + "\n";
    std::string braces = labels.empty() ? "" : "{" + labels + "}";
    out += std::string(name) + "_sum" + braces + " " + Number(h.sum) + "\n";
    out += std::string(name) + "_count" + braces + " " + std::to_string(h.count) + "\n";
}

}  // namespace

void Metrics::Histogram::Add(double seconds) {
    std::size_t i = 0;
    while (i < Buckets.size() && seconds > Buckets[i]) ++i;
    if (i < Buckets.size()) ++counts[i];
    ++count;
    sum += seconds;
}

void Metrics::Request(std::string_view route, int status, double seconds) {
    std::lock_guard lock(mutex);
    ++requests[{std::string(route), status}];
    if (seconds >= 0) durations[std::string(route)].Add(seconds);
}

void Metrics::StoreError() {
    std::lock_guard lock(mutex);
    ++storeErrors;
}

void Metrics::EngineAnswer(double seconds) {
    std::lock_guard lock(mutex);
    engine.Add(seconds);
}

void Metrics::ConnectionTimedOut(std::string_view stage) {
    std::lock_guard lock(mutex);
    auto it = connectionTimeouts.find(stage);
    if (it == connectionTimeouts.end()) it = connectionTimeouts.emplace(std::string(stage), 0).first;
    ++it->second;
}

std::string Metrics::Page(const Gauges& gauges) const {
    std::string out;
    {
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
        Head(out, "tarvex_store_errors_total", "counter", "Store operations that failed.");
        out += "tarvex_store_errors_total " + std::to_string(storeErrors) + "\n";
        Head(out, "tarvex_connection_timeouts_total", "counter",
             "Connections closed at their deadline: silent (no byte of a request came) or idle.");
        for (const char* stage : {"silent", "idle"}) {
            auto it = connectionTimeouts.find(stage);
            out += std::string("tarvex_connection_timeouts_total{stage=\"") + stage + "\"} " +
                   std::to_string(it == connectionTimeouts.end() ? 0 : it->second) + "\n";
        }
    }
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
    if (gauges.historyRead) {
        Head(out, "tarvex_history_items", "gauge", "Exchanges saved to machine history, by company.");
        for (const CompanyHistory& c : gauges.history) {
            out += "tarvex_history_items{company=\"" + Label(c.company) + "\"} " + std::to_string(c.items) + "\n";
        }
        Head(out, "tarvex_history_image_bytes", "gauge", "Bytes of the images kept in machine history, by company.");
        for (const CompanyHistory& c : gauges.history) {
            out += "tarvex_history_image_bytes{company=\"" + Label(c.company) + "\"} " + std::to_string(c.imageBytes) +
                   "\n";
        }
    }
    return out;
}

}  // namespace tarvex::server
