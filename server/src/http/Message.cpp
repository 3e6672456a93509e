/*
 * Holds header fields and picks apart Content-Type values. Names are compared through Lower, which
 * touches ASCII letters only, so the process locale has no effect on matching.
 */
#include "http/Message.h"

#include <algorithm>

namespace tarvex::server {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Strips spaces and tabs only. The result is a view into the caller's text and must not outlive
// it.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

void HeaderFields::Add(std::string name, std::string value) { fields.emplace_back(std::move(name), std::move(value)); }

// A missing field and one with an empty value both give ""; Count tells them apart.
std::string HeaderFields::Get(std::string_view name) const {
    for (const auto& [key, value] : fields) {
        if (EqualsNoCase(key, name)) return value;
    }
    return "";
}

std::size_t HeaderFields::Count(std::string_view name) const {
    return static_cast<std::size_t>(std::count_if(fields.begin(), fields.end(),
                                                  [&](const auto& field) { return EqualsNoCase(field.first, name); }));
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    // The size test must come first: std::equal would otherwise read past the end of a shorter b.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string MediaType(std::string_view contentType) {
    std::string type(Trim(contentType.substr(0, contentType.find(';'))));
    std::transform(type.begin(), type.end(), type.begin(), Lower);
    return type;
}

// Walks from one semicolon to the next. In "a/b; x=1" the first is at 3 and no other follows, so
// the piece is " x=1", which splits into the name "x" and the value "1".
std::string MediaTypeParameter(std::string_view contentType, std::string_view name) {
    std::size_t start = contentType.find(';');
    while (start != std::string_view::npos) {
        std::size_t end = contentType.find(';', start + 1);
        std::string_view parameter =
            contentType.substr(start + 1, end == std::string_view::npos ? end : end - start - 1);
        std::size_t equals = parameter.find('=');
        if (equals != std::string_view::npos && EqualsNoCase(Trim(parameter.substr(0, equals)), name)) {
            std::string_view value = Trim(parameter.substr(equals + 1));
            // A lone quote is both first and last character; the size test keeps it as it is.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return std::string(value);
        }
        start = end;
    }
    return "";
}

}  // namespace tarvex::server
