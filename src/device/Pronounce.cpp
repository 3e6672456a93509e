#define PCRE2_CODE_UNIT_WIDTH 8
#include "device/Pronounce.h"

#include <pcre2.h>

#include <cstdint>
#include <new>
#include <stdexcept>

#include "device/ValidUtf8.h"

namespace tarvex {
namespace {

// More than the most groups any row captures.
constexpr std::uint32_t OvectorPairs = 8;

std::string ErrorText(int code) {
    PCRE2_UCHAR buffer[256];
    if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) return "PCRE2 error " + std::to_string(code);
    return reinterpret_cast<const char*>(buffer);
}

pcre2_code* Compile(std::string_view pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    auto* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | PCRE2_UCP,
                               &error, &offset, nullptr);
    if (code == nullptr)
        throw std::runtime_error("pronunciation pattern " + std::string(pattern) + " at " + std::to_string(offset) +
                                 ": " + ErrorText(error));
    // Without JIT support the interpreter matches the same way, only slower.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    return code;
}

struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// Replaces every match of `code` in `subject` into `out`. The subject is
// known to be valid UTF-8 (repaired once, and the replacements keep it so),
// which spares PCRE2 a check per row.
void SubstituteAll(const pcre2_code* code, std::string_view replacement, const std::string& subject,
                   pcre2_match_data* data, std::string& out) {
    constexpr std::uint32_t Options = PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | PCRE2_NO_UTF_CHECK;
    out.resize(subject.size() + subject.size() / 2 + 64);
    for (;;) {
        PCRE2_SIZE length = out.size();
        const int rc = pcre2_substitute(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, Options,
                                        data, nullptr, reinterpret_cast<PCRE2_SPTR>(replacement.data()),
                                        replacement.size(), reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
        if (rc >= 0) {
            out.resize(length);
            return;
        }
        if (rc != PCRE2_ERROR_NOMEMORY) throw std::runtime_error("pronunciation rewrite: " + ErrorText(rc));
        out.resize(length);  // the length needed, terminating zero included
    }
}

}  // namespace

void Pronouncer::CodeDeleter::operator()(pcre2_real_code_8* code) const { pcre2_code_free(code); }

Pronouncer::Pronouncer() {
    rows.reserve(Pronounce.size());
    for (const auto& row : Pronounce) rows.push_back({decltype(Row::code)(Compile(row.pattern)), row.replacement});
}

Pronouncer::~Pronouncer() = default;

std::string Pronouncer::ForSpeech(std::string_view text) const {
    if (text.empty()) return {};
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(pcre2_match_data_create(OvectorPairs, nullptr));
    if (!data) throw std::bad_alloc();
    std::string current = ValidUtf8(text);
    std::string next;
    for (const auto& row : rows) {
        SubstituteAll(row.code.get(), row.replacement, current, data.get(), next);
        current.swap(next);
    }
    return current;
}

}  // namespace tarvex
