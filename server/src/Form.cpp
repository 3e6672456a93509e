#include "Form.h"

#include <httplib.h>

#include <vector>

namespace tarvex::server {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> Unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c != '%') {
            out.push_back(c);
        } else {
            if (i + 2 >= text.size()) return std::nullopt;
            int high = HexValue(text[i + 1]);
            int low = HexValue(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        }
    }
    return out;
}

std::string MediaType(const httplib::Request& request) {
    std::string type = request.get_header_value("Content-Type");
    type = type.substr(0, type.find(';'));
    while (!type.empty() && type.back() == ' ') type.pop_back();
    for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return type;
}

// Collects the parts the multipart parser hands over, keeping count of the
// bytes so a body without a length cannot grow past the limit.
struct PartCollector {
    explicit PartCollector(std::size_t maxBytes) : maxBytes(maxBytes) {}
    std::size_t maxBytes;
    std::size_t total = 0;
    bool tooLarge = false;
    std::vector<httplib::MultipartFormData> parts;

    bool Take(const char* data, std::size_t length, std::string& into) {
        total += length;
        if (total > maxBytes) {
            tooLarge = true;
            return false;
        }
        into.append(data, length);
        return true;
    }
};

Form ToForm(std::vector<httplib::MultipartFormData>& parts) {
    Form form;
    for (auto& part : parts) {
        if (part.filename.empty()) {
            form.fields.emplace(part.name, std::move(part.content));
        } else {
            form.files.emplace(part.name, FormFile{std::move(part.content), part.filename, part.content_type});
        }
    }
    return form;
}

bool Fail(FormProblem& problem, bool tooLarge, std::string text) {
    problem.status = tooLarge ? 413 : 400;
    problem.text = tooLarge ? "The request is too large." : std::move(text);
    return false;
}

std::optional<Form> ReadMultipart(const httplib::ContentReader& reader, const httplib::Response& response,
                                  PartCollector& collector, FormProblem& problem) {
    bool ok = reader(
        [&](const httplib::MultipartFormData& header) {
            collector.parts.push_back(header);
            return true;
        },
        [&](const char* data, std::size_t length) {
            return !collector.parts.empty() && collector.Take(data, length, collector.parts.back().content);
        });
    if (!ok) {
        Fail(problem, collector.tooLarge || response.status == 413, "The multipart form is malformed.");
        return std::nullopt;
    }
    return ToForm(collector.parts);
}

}  // namespace

const std::string* Form::Field(const std::string& name) const {
    auto found = fields.find(name);
    return found == fields.end() ? nullptr : &found->second;
}

const FormFile* Form::File(const std::string& name) const {
    auto found = files.find(name);
    return found == files.end() ? nullptr : &found->second;
}

std::optional<std::map<std::string, std::string>> DecodeUrlEncoded(const std::string& body) {
    std::map<std::string, std::string> fields;
    std::size_t start = 0;
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string::npos) end = body.size();
        std::string_view pair(body.data() + start, end - start);
        if (!pair.empty()) {
            std::size_t equals = pair.find('=');
            auto name = Unescape(pair.substr(0, equals));
            auto value = Unescape(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
            if (!name || !value) return std::nullopt;
            fields.emplace(std::move(*name), std::move(*value));
        }
        start = end + 1;
    }
    return fields;
}

std::optional<Form> ReadForm(const httplib::Request& request, const httplib::ContentReader& reader,
                             const httplib::Response& response, std::size_t maxBytes, FormProblem& problem) {
    std::string type = MediaType(request);
    PartCollector collector(maxBytes);
    if (type == "multipart/form-data") return ReadMultipart(reader, response, collector, problem);
    std::string body;
    if (!reader([&](const char* data, std::size_t length) { return collector.Take(data, length, body); })) {
        Fail(problem, collector.tooLarge || response.status == 413, "The request body could not be read.");
        return std::nullopt;
    }
    if (type != "application/x-www-form-urlencoded" && !(type.empty() && body.empty())) {
        Fail(problem, false, "Send the fields as a form (URL-encoded or multipart).");
        return std::nullopt;
    }
    auto fields = DecodeUrlEncoded(body);
    if (!fields) {
        Fail(problem, false, "The form is not correctly encoded.");
        return std::nullopt;
    }
    Form form;
    form.fields = std::move(*fields);
    return form;
}

}  // namespace tarvex::server
