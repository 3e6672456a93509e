/*
 * Form bodies are parsed while they arrive, in pieces cut at any place. The constructor picks the
 * kind from the content type; bytes then come in through Feed, or through Room and Placed, which
 * let a file part be read straight into its own buffer. For multipart, Process runs a state
 * machine over stage: carry holds a tail that may begin a delimiter, line gathers a delimiter line
 * or headers across pieces, and target is where the current part's bytes go. URL-encoded bodies
 * are only collected, and decoded in Finish, which must come last.
 */
#include "Form.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "http/Message.h"

namespace tarvex::server {

namespace {

#if defined(__x86_64__)
// Tests the delimiter's first and last bytes at 32 places at once: in a
// photo's bytes both match by chance about once in 65536 places, where a
// search for the first byte alone stops every 256.
__attribute__((target("avx2"))) std::size_t FindAvx2(std::string_view bytes, std::string_view delimiter) {
    // FindDelimiter calls this only with a delimiter of two bytes or more and at least 32 bytes
    // beyond its length, so neither starts nor size - 2 can wrap.
    const std::size_t size = delimiter.size();
    const std::size_t starts = bytes.size() - size + 1;  // the places a delimiter may begin
    const __m256i first = _mm256_set1_epi8(delimiter.front());
    const __m256i last = _mm256_set1_epi8(delimiter.back());
    std::size_t at = 0;
    // The bound also keeps the load of tails inside bytes. With 100 bytes and a delimiter of 10
    // there are 91 starts: rounds run at 0 and 32, and the plain search takes over at 64.
    for (; at + 32 <= starts; at += 32) {
        __m256i heads = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes.data() + at));
        __m256i tails = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes.data() + at + size - 1));
        auto both = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(heads, first), _mm256_cmpeq_epi8(tails, last))));
        // Goes through the set bits from the lowest, clearing one each time, so the earliest match
        // is the one returned.
        for (; both != 0; both &= both - 1) {
            std::size_t place = at + static_cast<std::size_t>(__builtin_ctz(both));
            if (std::memcmp(bytes.data() + place + 1, delimiter.data() + 1, size - 2) == 0) return place;
        }
    }
    std::size_t rest = bytes.substr(at).find(delimiter);
    return rest == std::string_view::npos ? rest : at + rest;
}
#endif

std::size_t FindDelimiter(std::string_view bytes, std::string_view delimiter) {
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && delimiter.size() >= 2 && bytes.size() >= delimiter.size() + 32) return FindAvx2(bytes, delimiter);
#endif
    return bytes.find(delimiter);
}

constexpr std::size_t MaxBoundary = 70;
constexpr std::size_t MaxDelimiterLine = 256;
constexpr std::size_t MaxPartHeaders = 8 * 1024;
constexpr const char* NotAForm = "Send the fields as a form (URL-encoded or multipart).";
constexpr const char* BadMultipart = "The multipart form is malformed.";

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
            // Both digits must be there: %4 at the end of the text is refused, while %41 gives A.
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

std::string_view TrimSpace(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The parameters of a Content-Disposition value ("form-data; name=\"a\""),
// quoted strings with their escapes undone.
struct Disposition {
    std::string name;
    std::string filename;
};

Disposition ReadDisposition(std::string_view value) {
    Disposition disposition;
    std::size_t i = value.find(';');
    while (i != std::string_view::npos && i < value.size()) {
        // i stands on a semicolon here, the first one to begin with, so the leading form-data is
        // never read as a parameter.
        ++i;
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
        std::size_t keyEnd = value.find_first_of("=;", i);
        std::string_view key = TrimSpace(value.substr(i, keyEnd == std::string_view::npos ? keyEnd : keyEnd - i));
        if (keyEnd == std::string_view::npos || value[keyEnd] == ';') {
            // A parameter without an equals sign is skipped; npos ends the loop.
            i = keyEnd;
            continue;
        }
        i = keyEnd + 1;
        std::string text;
        if (i < value.size() && value[i] == '"') {
            // A semicolon inside the quotes does not end the value, and a backslash keeps the
            // character after it: "a\"b;c" gives a"b;c.
            for (++i; i < value.size() && value[i] != '"'; ++i) {
                if (value[i] == '\\' && i + 1 < value.size()) ++i;
                text.push_back(value[i]);
            }
            i = value.find(';', i);
        } else {
            std::size_t end = value.find(';', i);
            text = std::string(TrimSpace(value.substr(i, end == std::string_view::npos ? end : end - i)));
            i = end;
        }
        if (EqualsNoCase(key, "name")) disposition.name = std::move(text);
        if (EqualsNoCase(key, "filename")) disposition.filename = std::move(text);
    }
    return disposition;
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

FormReader::FormReader(std::string_view contentType, std::size_t maxBytes, std::optional<std::size_t> length)
    : maxBytes(maxBytes), length(length) {
    std::string type = MediaType(contentType);
    if (type.empty()) {
        kind = Kind::Empty;
    } else if (type == "application/x-www-form-urlencoded") {
        kind = Kind::UrlEncoded;
    } else if (type == "multipart/form-data") {
        kind = Kind::Multipart;
        std::string boundary = MediaTypeParameter(contentType, "boundary");
        // The line break before the dashes belongs to the delimiter, so it never ends up in a
        // part's content. A missing or overlong boundary leaves delimiter empty, which is refused
        // below.
        if (!boundary.empty() && boundary.size() <= MaxBoundary) delimiter = "\r\n--" + boundary;
        // The first delimiter may open the body with no line break before it. With boundary x, a
        // body starting --x is joined to this carry and matches the delimiter like the later ones.
        carry = "\r\n";
    } else {
        kind = Kind::Other;
    }
    // Only the text is set, not failed: the first Count or Finish turns it into a failure with
    // status 400.
    if (kind == Kind::Other) problem.text = NotAForm;
    if (kind == Kind::Multipart && delimiter.empty()) problem.text = BadMultipart;
}

bool FormReader::Fail(std::string text) {
    // The first failure stands; later ones do not replace its status or text.
    if (!failed) problem = {400, std::move(text)};
    failed = true;
    return false;
}

bool FormReader::Count(std::size_t bytes) {
    if (failed) return false;
    if (!TypeAccepted()) return Fail(problem.text);
    received += bytes;
    // Exactly maxBytes is still accepted. The problem is set here and not through Fail, because
    // Fail gives status 400.
    if (received > maxBytes) {
        problem = {413, "The request is too large."};
        failed = true;
        return false;
    }
    return true;
}

bool FormReader::Feed(std::string_view bytes) {
    if (!Count(bytes.size())) return false;
    switch (kind) {
        case Kind::Empty:
            return bytes.empty() || Fail(NotAForm);
        case Kind::UrlEncoded:
            // The announced length is only a hint, so maxBytes caps what it can reserve.
            if (urlEncoded.empty() && length) urlEncoded.reserve(std::min(*length, maxBytes));
            urlEncoded.append(bytes);
            return true;
        case Kind::Multipart:
            // Bytes held back at the end of the last piece are joined with the
            // first few of this one; only that short stretch is copied twice.
            while (!carry.empty() && !bytes.empty()) {
                // carry is shorter than a delimiter, so this many new bytes are enough to complete
                // or rule out the one it may begin. The joined stretch can end in a new tail,
                // hence the loop.
                std::size_t take = std::min(bytes.size(), delimiter.size());
                std::string joined = std::move(carry);
                carry.clear();
                joined.append(bytes.substr(0, take));
                bytes.remove_prefix(take);
                if (!Process(joined)) return false;
            }
            return Process(bytes);
        case Kind::Other:
            break;
    }
    return Fail(NotAForm);
}

bool FormReader::Process(std::string_view bytes) {
    while (!bytes.empty() && !failed) {
        // The default covers the epilogue, whose bytes are dropped. A step that fails may use 0
        // bytes, and failed then ends the loop.
        std::size_t used = bytes.size();
        switch (stage) {
            case Stage::Preamble:
                used = ScanForDelimiter(bytes, false);
                break;
            case Stage::PartBody:
                used = ScanForDelimiter(bytes, true);
                break;
            case Stage::DelimiterLine:
                used = ReadDelimiterLine(bytes);
                break;
            case Stage::PartHeaders:
                used = ReadPartHeaders(bytes);
                break;
            case Stage::Epilogue:
                break;
        }
        bytes.remove_prefix(used);
    }
    return !failed;
}

// Where the tail that may be the start of a delimiter, which the next
// bytes complete, begins; the end when there is none.
std::size_t FormReader::HeldBack(std::string_view bytes) const {
    // A whole delimiter has already been searched for, so only the last delimiter.size() - 1 bytes
    // can begin an unfinished one. With the delimiter \r\n--x and the bytes ab\r\n-, the check
    // starts at 1 and returns 2.
    std::size_t from = bytes.size() >= delimiter.size() ? bytes.size() - delimiter.size() + 1 : 0;
    for (std::size_t i = from; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && delimiter.compare(0, bytes.size() - i, bytes.substr(i)) == 0) return i;
    }
    return bytes.size();
}

std::size_t FormReader::ScanForDelimiter(std::string_view bytes, bool keep) {
    std::size_t at = FindDelimiter(bytes, delimiter);
    if (at != std::string_view::npos) {
        // target is null for a part that is not kept: its bytes are still scanned, so the next
        // part is found.
        if (keep && target) target->append(bytes.substr(0, at));
        stage = Stage::DelimiterLine;
        line.clear();
        return at + delimiter.size();
    }
    std::size_t hold = HeldBack(bytes);
    if (keep && target) target->append(bytes.substr(0, hold));
    // The doubtful tail goes to neither side yet; Feed or Room puts it ahead of the next bytes.
    carry.assign(bytes.substr(hold));
    return bytes.size();
}

std::span<char> FormReader::Room(std::size_t most) {
    // Only the body of a kept file part is filled in place. Anything else goes through the room
    // buffer and Feed. Each Room needs its Placed before other input, since target holds unfilled
    // bytes in between.
    roomInTarget = !failed && kind == Kind::Multipart && stage == Stage::PartBody && target && targetIsFile;
    if (!roomInTarget) {
        room.resize(most);
        return {room.data(), most};
    }
    // Bytes held back as a possible delimiter go ahead of the new ones: the
    // search below starts at them.
    roomAt = target->size();
    // With 100 bytes in target and 2 in carry, roomAt is 100 and the new bytes start at 102. carry
    // itself stays set, as Placed needs its length.
    target->append(carry);
    std::size_t start = target->size();
    target->resize(start + most);
    return {target->data() + start, most};
}

bool FormReader::Placed(std::size_t bytes) {
    if (!roomInTarget) return Feed(std::string_view(room).substr(0, bytes));
    roomInTarget = false;
    std::size_t from = roomAt;
    std::size_t held = carry.size();
    carry.clear();
    // Cuts off the room that was not filled, before Count can fail and leave it in the content.
    target->resize(from + held + bytes);
    if (!Count(bytes)) return false;
    return ScanInPlace(from);
}

// The part's bytes from `from` on, already in its buffer: they end at a
// delimiter, where the rest goes on as fed, or run on past the end, less a
// tail that may begin one.
bool FormReader::ScanInPlace(std::size_t from) {
    std::string_view bytes = std::string_view(*target).substr(from);
    std::size_t at = FindDelimiter(bytes, delimiter);
    if (at != std::string_view::npos) {
        // Copied out, because bytes is a view into target and the resize below ends the part
        // before this stretch. What follows may hold further parts, so it runs through Process.
        std::string rest(bytes.substr(at + delimiter.size()));
        target->resize(from + at);
        stage = Stage::DelimiterLine;
        line.clear();
        return Process(rest);
    }
    std::size_t hold = HeldBack(bytes);
    // Saved before the resize drops the tail from the content; the next Room or Feed brings it
    // back.
    carry.assign(bytes.substr(hold));
    target->resize(from + hold);
    return true;
}

std::size_t FormReader::ReadDelimiterLine(std::string_view bytes) {
    std::size_t end = bytes.find('\n');
    std::size_t take = end == std::string_view::npos ? bytes.size() : end + 1;
    line.append(bytes.substr(0, take));
    // Two dashes straight after a delimiter close the form. This is tested before a line end is
    // needed, because the body may stop right there.
    if (line.size() >= 2 && line.compare(0, 2, "--") == 0) {
        stage = Stage::Epilogue;
        return bytes.size();
    }
    if (line.size() > MaxDelimiterLine) return Fail(BadMultipart), 0;
    if (end == std::string_view::npos) return take;
    // Only white space may stand between a delimiter and its line end.
    std::string_view rest(line);
    rest.remove_suffix(1);
    // Any other character means the boundary only began alike: with boundary ab, a line --abc is
    // malformed, while trailing blanks pass.
    if (rest.empty() || rest.back() != '\r' || !TrimSpace(rest.substr(0, rest.size() - 1)).empty()) {
        return Fail(BadMultipart), 0;
    }
    stage = Stage::PartHeaders;
    line.clear();
    return take;
}

std::size_t FormReader::ReadPartHeaders(std::string_view bytes) {
    std::size_t before = line.size();
    // May take in bytes of the part's body too; only those up to the end of the headers are
    // reported as used, so Process hands the rest to the next stage. before is below
    // MaxPartHeaders here, so the cap cannot wrap.
    line.append(bytes.substr(0, std::min(bytes.size(), MaxPartHeaders + 4 - before)));
    std::size_t headersEnd = 0;
    std::size_t total = 0;
    if (line.size() >= 2 && line.compare(0, 2, "\r\n") == 0) {
        total = 2;  // a part without headers
    } else {
        // Up to three bytes of the blank line may have come with the last piece. If 20 bytes were
        // held and they end in \r\n\r, the search starts at 17, total is 21 and 1 new byte is
        // used.
        std::size_t at = line.find("\r\n\r\n", before >= 3 ? before - 3 : 0);
        if (at == std::string::npos) {
            if (line.size() >= MaxPartHeaders) Fail(BadMultipart);
            return line.size() - before;
        }
        headersEnd = at;
        total = at + 4;
    }
    if (!StartPart(std::string_view(line).substr(0, headersEnd))) return 0;
    line.clear();
    stage = Stage::PartBody;
    return total - before;
}

bool FormReader::StartPart(std::string_view headers) {
    Disposition disposition;
    std::string contentType;
    while (!headers.empty()) {
        std::size_t end = headers.find("\r\n");
        std::string_view header = headers.substr(0, end);
        headers.remove_prefix(end == std::string_view::npos ? headers.size() : end + 2);
        std::size_t colon = header.find(':');
        if (colon == std::string_view::npos) return Fail(BadMultipart);
        std::string_view name = TrimSpace(header.substr(0, colon));
        std::string_view value = TrimSpace(header.substr(colon + 1));
        if (EqualsNoCase(name, "Content-Disposition")) disposition = ReadDisposition(value);
        if (EqualsNoCase(name, "Content-Type")) contentType = std::string(value);
    }
    // Parts without a name, and repeats of a name, are read past unkept.
    target = nullptr;
    targetIsFile = false;
    const std::string& name = disposition.name;
    // The first part with a name wins, whether it was a field or a file.
    if (name.empty() || form.fields.count(name) || form.files.count(name)) return true;
    // A part with an empty filename counts as a field, so File does not find it.
    if (disposition.filename.empty()) {
        target = &form.fields[name];
        return true;
    }
    FormFile& file = form.files[name];
    file.filename = std::move(disposition.filename);
    file.contentType = std::move(contentType);
    // One file part may take most of the body: room for it up front, so it
    // is never copied while it grows.
    if (form.files.size() == 1) {
        // Taken over before the reserve, so that storage lent already has can serve. Later file
        // parts grow as their bytes come.
        file.content = std::move(lent);
        if (length) file.content.reserve(std::min(*length, maxBytes));
    }
    target = &file.content;
    targetIsFile = true;
    return true;
}

std::optional<Form> FormReader::Finish() {
    if (failed) return std::nullopt;
    if (!TypeAccepted()) return Fail(problem.text), std::nullopt;
    if (kind == Kind::UrlEncoded) {
        // Decoded only now, since an escape such as %41 may be split between two pieces.
        auto fields = DecodeUrlEncoded(urlEncoded);
        if (!fields) return Fail("The form is not correctly encoded."), std::nullopt;
        form.fields = std::move(*fields);
    }
    // Without the closing delimiter the body was cut short, so the parts read so far are not
    // handed out.
    if (kind == Kind::Multipart && stage != Stage::Epilogue) return Fail(BadMultipart), std::nullopt;
    // Moves the form out, so a reader is finished once.
    return std::move(form);
}

std::optional<std::map<std::string, std::string>> DecodeUrlEncoded(const std::string& body) {
    std::map<std::string, std::string> fields;
    std::size_t start = 0;
    // The last pair leaves start at size + 1, which ends the loop; an empty body makes one round
    // with an empty pair and gives no fields.
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string::npos) end = body.size();
        std::string_view pair(body.data() + start, end - start);
        if (!pair.empty()) {
            std::size_t equals = pair.find('=');
            auto name = Unescape(pair.substr(0, equals));
            auto value = Unescape(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
            if (!name || !value) return std::nullopt;
            // emplace keeps the first value of a repeated name: a=1&&b&a=2 gives a as 1 and b as
            // empty text.
            fields.emplace(std::move(*name), std::move(*value));
        }
        start = end + 1;
    }
    return fields;
}

}  // namespace tarvex::server
