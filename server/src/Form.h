#pragma once

#include <map>
#include <optional>
#include <string>

namespace httplib {
struct Request;
}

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

// Reads an application/x-www-form-urlencoded or multipart/form-data body.
// An empty body without a type is an empty form. Nothing, with problem set,
// for any other type or a malformed body.
std::optional<Form> ReadForm(const httplib::Request& request, std::string& problem);

// Strict percent-decoding of a URL-encoded body; nothing when it is malformed.
std::optional<std::map<std::string, std::string>> DecodeUrlEncoded(const std::string& body);

}  // namespace tarvex::server
