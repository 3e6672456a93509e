#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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
// at most maxBytes as it arrives. Each byte is copied once, from the network
// buffer into the string the handler gets, so a request costs its body and
// a small constant. An empty body without a type is an empty form.
class FormReader {
public:
    // length: the declared body length, when the request has one.
    FormReader(std::string_view contentType, std::size_t maxBytes, std::optional<std::size_t> length);

    // False when the content type alone rules the body out; Problem says why.
    bool TypeAccepted() const { return kind != Kind::Other && (kind != Kind::Multipart || !delimiter.empty()); }
    // The buffer the first file part is read into, when one is lent before
    // the body is fed; the form's file then holds it.
    void Lend(std::string buffer) { lent = std::move(buffer); }
    // False once the body is malformed or over the limit; Problem says why.
    bool Feed(std::string_view bytes);
    // Feeding in place, for bytes not read yet (from the network or the
    // spool): room for up to most of the next bytes, where they are to end
    // up, then how many were put there. Inside a file part, the room is in
    // the part's own buffer, so its bytes are written once and never copied
    // after. Nothing else may be fed between the two calls.
    std::span<char> Room(std::size_t most);
    bool Placed(std::size_t bytes);
    // The form once the whole body was fed; nothing when it is malformed.
    std::optional<Form> Finish();
    const FormProblem& Problem() const { return problem; }

private:
    enum class Kind { Empty, UrlEncoded, Multipart, Other };
    enum class Stage { Preamble, DelimiterLine, PartHeaders, PartBody, Epilogue };

    bool Fail(std::string text);
    bool Process(std::string_view bytes);
    std::size_t ScanForDelimiter(std::string_view bytes, bool keep);
    bool ScanInPlace(std::size_t from);
    std::size_t HeldBack(std::string_view bytes) const;
    bool Count(std::size_t bytes);
    std::size_t ReadDelimiterLine(std::string_view bytes);
    std::size_t ReadPartHeaders(std::string_view bytes);
    bool StartPart(std::string_view headers);

    Kind kind;
    std::size_t maxBytes;
    std::optional<std::size_t> length;
    std::size_t received = 0;
    bool failed = false;
    FormProblem problem;
    Form form;
    std::string urlEncoded;
    // Multipart: "\r\n--" and the boundary; the body is read as if it began
    // with a line end, so the first delimiter looks like every other one.
    std::string delimiter;
    Stage stage = Stage::Preamble;
    std::string carry;              // bytes that may begin a delimiter, held until the next ones arrive
    std::string line;               // the delimiter line or part headers read so far
    std::string* target = nullptr;  // where the current part's bytes go; none to drop them
    bool targetIsFile = false;
    std::string lent;
    std::string room;        // what Room lends outside a file part
    std::size_t roomAt = 0;  // where the lent room begins in the target
    bool roomInTarget = false;
};

// Strict percent-decoding of a URL-encoded body; nothing when it is malformed.
std::optional<std::map<std::string, std::string>> DecodeUrlEncoded(const std::string& body);

}  // namespace tarvex::server
