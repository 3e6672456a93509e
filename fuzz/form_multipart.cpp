// A request body as the form reader meets it on the network: a Content-Type
// line, then the body. The body is fed once whole, once in pieces whose
// sizes the input picks, and once put in place in those pieces, as a body
// read back from disk is; a streaming reader must not care where the
// network cut the body nor how it was handed over, so all readings agree.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Form.h"

namespace {

constexpr std::size_t MaxBytes = 64 * 1024;

struct Reading {
    std::optional<tarvex::server::Form> form;
    int status = 0;
};

bool Give(tarvex::server::FormReader& reader, std::string_view bytes, bool inPlace) {
    if (!inPlace) return reader.Feed(bytes);
    std::span<char> room = reader.Room(bytes.size());
    if (room.size() != bytes.size()) std::abort();
    std::copy(bytes.begin(), bytes.end(), room.begin());
    return reader.Placed(bytes.size());
}

Reading Read(std::string_view type, std::string_view body, std::size_t piece, bool inPlace = false) {
    tarvex::server::FormReader reader(type, MaxBytes, body.size());
    if (!reader.TypeAccepted()) return {std::nullopt, reader.Problem().status};
    for (std::size_t at = 0; at < body.size(); at += piece) {
        if (!Give(reader, body.substr(at, piece), inPlace)) return {std::nullopt, reader.Problem().status};
    }
    Reading reading{reader.Finish(), 0};
    if (!reading.form) reading.status = reader.Problem().status;
    return reading;
}

bool Same(const Reading& a, const Reading& b) {
    if (a.form.has_value() != b.form.has_value()) return false;
    if (!a.form) return a.status == b.status;
    if (a.form->fields != b.form->fields || a.form->files.size() != b.form->files.size()) return false;
    for (const auto& [name, file] : a.form->files) {
        const tarvex::server::FormFile* other = b.form->File(name);
        if (!other || other->content != file.content || other->filename != file.filename ||
            other->contentType != file.contentType)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t piece = data[0] % 17 + 1;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t cut = input.find('\n');
    if (cut == std::string_view::npos) return 0;
    const std::string_view type = input.substr(0, cut);
    const std::string_view body = input.substr(cut + 1);
    const Reading whole = Read(type, body, body.size() + 1);
    if (!Same(whole, Read(type, body, piece)) || !Same(whole, Read(type, body, piece, true))) std::abort();
    return 0;
}
