#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvex::server {

// Header fields in the order they came; names compare without letter case.
class HeaderFields {
public:
    void Add(std::string name, std::string value);
    // The first value of a field; empty when it is missing.
    std::string Get(std::string_view name) const;
    std::size_t Count(std::string_view name) const;
    std::size_t Size() const { return fields.size(); }
    const std::vector<std::pair<std::string, std::string>>& All() const { return fields; }

private:
    std::vector<std::pair<std::string, std::string>> fields;
};

// A request as the handlers see it: its head. The body reaches them already
// read into a Form.
struct HttpRequest {
    std::string method;
    std::string path;  // the target without its query
    HeaderFields headers;
};

struct HttpResponse {
    int status = 200;
    std::string contentType;
    HeaderFields headers;  // beyond Content-Type and Content-Length
    std::string body;
};

// ASCII letter case aside.
bool EqualsNoCase(std::string_view a, std::string_view b);

// The type and subtype of a Content-Type value in lower case, without
// parameters: "multipart/form-data" for "Multipart/Form-Data; boundary=x".
std::string MediaType(std::string_view contentType);

// One parameter of a Content-Type value (name without letter case), quotes
// removed; empty when it is missing.
std::string MediaTypeParameter(std::string_view contentType, std::string_view name);

}  // namespace tarvex::server
