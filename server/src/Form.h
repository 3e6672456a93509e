#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace httplib {
class ContentReader;
struct Request;
struct Response;
}  // namespace httplib

namespace tarvex::server {

struct FormFile {
    std::string content;
    std::string filename;
    std::string contentType;
};

// The fields of a request body. Only the body counts: fields in the query
// string are ignored. A repeated field keeps its first value.
struct Form {
    std::map<std::string, std::string> fields;
    std::map<std::string, FormFile> files;  // multipart parts that carry a file name

    const std::string* Field(const std::string& name) const;
    const FormFile* File(const std::string& name) const;
};

struct FormProblem {
    int status = 400;  // 413 when the body is over the limit
    std::string text;
};

// Reads an application/x-www-form-urlencoded or multipart/form-data body of
// at most maxBytes. An empty body without a type is an empty form. Nothing,
// with problem set, for any other type, a malformed body or one too large.
// The body is read here rather than by the HTTP layer, which would refuse
// URL-encoded forms over 8 KB: a long question in a non-Latin script is more.
std::optional<Form> ReadForm(const httplib::Request& request, const httplib::ContentReader& reader,
                             const httplib::Response& response, std::size_t maxBytes, FormProblem& problem);

// Strict percent-decoding of a URL-encoded body; nothing when it is malformed.
std::optional<std::map<std::string, std::string>> DecodeUrlEncoded(const std::string& body);

}  // namespace tarvex::server
