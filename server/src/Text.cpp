/*
 * Checks, trims, folds, escapes and splits UTF-8 text. Next is the shared step: it decodes one
 * code point and moves a byte index past it, so slices cut between two such indexes never split a
 * character. IsValidUtf8 decodes by itself and reports bad input, which lets callers establish the
 * validity that several of the others rely on. Nothing here keeps state between calls.
 */
#include "Text.h"

#include <utf8proc.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace tarvex::server {

namespace {

// Decodes the code point at text[i] and advances i; the text is valid UTF-8.
utf8proc_int32_t Next(std::string_view text, std::size_t& i) {
    utf8proc_int32_t cp = 0;
    auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i);
    utf8proc_ssize_t n = utf8proc_iterate(p, static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    // On a malformed sequence utf8proc returns a negative length and sets cp to -1; stepping one
    // byte keeps the callers' loops moving to the end.
    i += n > 0 ? static_cast<std::size_t>(n) : 1;
    return cp;
}

bool IsSpace(utf8proc_int32_t cp) {
    if (cp < 0x20 || cp == 0x7f || cp == 0x85) return true;
    auto category = utf8proc_category(cp);
    // The separator categories take in more than the ASCII space, for example the no-break space
    // U+00A0.
    return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
}

// Length of the sequence a lead byte starts, or 0 for a byte that cannot lead.
int SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    // 0xc0 and 0xc1 could only start overlong forms of ASCII, so the range begins at 0xc2; leads
    // above 0xf4 would exceed U+10FFFF.
    if (lead >= 0xc2 && lead <= 0xdf) return 2;
    if (lead >= 0xe0 && lead <= 0xef) return 3;
    if (lead >= 0xf0 && lead <= 0xf4) return 4;
    return 0;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        int length = SequenceLength(lead);
        if (length == 0 || i + length > text.size()) return false;
        // The mask strips the length bits from the lead byte: 0x1f, 0x0f or 0x07 for two, three or
        // four bytes. For e2 82 ac the value goes from 0x2 to 0x82 to 0x20ac.
        std::uint32_t cp = length == 1 ? lead : lead & (0xff >> (length + 1));
        for (int k = 1; k < length; ++k) {
            auto byte = static_cast<unsigned char>(text[i + k]);
            if ((byte & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (byte & 0x3f);
        }
        // Two-byte overlongs were already refused by their lead byte, so only the longer forms
        // need a check on the value.
        bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
        if (overlong || (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff) return false;
        i += length;
    }
    return true;
}

std::size_t CountCodePoints(std::string_view text) {
    std::size_t count = 0;
    // Counts the bytes that are not continuation bytes (10xxxxxx), one per code point, without
    // decoding.
    for (char c : text) count += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    return count;
}

std::string TrimText(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t i = 0;
    bool seenContent = false;
    while (i < text.size()) {
        std::size_t start = i;
        bool space = IsSpace(Next(text, i));
        if (!space) {
            if (!seenContent) begin = start;
            seenContent = true;
            // Moves past each non-space character, so inner spaces stay: for " a b " begin is 1
            // and end is 4, which gives "a b".
            end = i;
        }
    }
    return seenContent ? std::string(text.substr(begin, end - begin)) : std::string();
}

std::string FoldCase(std::string_view text) {
    utf8proc_uint8_t* folded = nullptr;
    auto options = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD);
    utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                      static_cast<utf8proc_ssize_t>(text.size()), &folded, options);
    // Text that utf8proc cannot map, such as malformed UTF-8, comes back unfolded instead of
    // failing.
    if (n < 0) return std::string(text);
    // utf8proc_map allocates its result with malloc, so it has to be released with free, also when
    // building the string throws.
    std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(folded, &std::free);
    return std::string(reinterpret_cast<const char*>(folded), static_cast<std::size_t>(n));
}

bool HasControlCharacters(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (utf8proc_category(Next(text, i)) == UTF8PROC_CATEGORY_CC) return true;
    }
    return false;
}

namespace {

bool IsBidiControl(utf8proc_int32_t cp) {
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

bool HasBidiControls(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (IsBidiControl(Next(text, i))) return true;
    }
    return false;
}

std::string TruncateCodePoints(std::string_view text, std::size_t max) {
    std::size_t i = 0;
    // Stops on a code point boundary, so the result may hold more than max bytes: one code point
    // of "éa" is two bytes.
    for (std::size_t count = 0; i < text.size() && count < max; ++count) Next(text, i);
    return std::string(text.substr(0, i));
}

std::string EscapeControls(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    char hex[16];
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        const utf8proc_int32_t cp = Next(text, i);
        // Only one byte is escaped and skipped; decoding starts afresh at the next one.
        if (cp < 0) {
            std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(text[start]));
            line += hex;
        } else if (cp == '\\') {
            // Doubling keeps a typed backslash followed by n distinct from an escaped newline.
            line += "\\\\";
        } else if (cp == '\t') {
            line += "\\t";
        } else if (cp == '\n') {
            line += "\\n";
        } else if (cp == '\r') {
            line += "\\r";
        } else if (utf8proc_category(cp) == UTF8PROC_CATEGORY_CC || IsBidiControl(cp)) {
            // Four digits are enough: the control characters end at U+009F and the direction marks
            // at U+2069.
            std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned>(cp));
            line += hex;
        } else {
            line.append(text.substr(start, i - start));
        }
    }
    return line;
}

std::vector<std::string> WordsOf(std::string_view text) {
    std::string folded = FoldCase(text);
    std::vector<std::string> words;
    std::string word;
    std::size_t i = 0;
    while (i < folded.size()) {
        std::size_t start = i;
        utf8proc_int32_t cp = Next(folded, i);
        auto category = utf8proc_category(cp);
        // Relies on utf8proc numbering the letter, mark and number categories in consecutive runs.
        // A combining mark continues a word but cannot start one.
        bool letterOrDigit = (category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_LO) ||
                             (category >= UTF8PROC_CATEGORY_ND && category <= UTF8PROC_CATEGORY_NO) ||
                             (category >= UTF8PROC_CATEGORY_MN && category <= UTF8PROC_CATEGORY_ME && !word.empty());
        bool apostrophe = cp == '\'' || cp == 0x2019;
        if (letterOrDigit) {
            // Copies the bytes of the folded text, so a word keeps its UTF-8 form.
            word.append(folded, start, i - start);
        } else if (!(apostrophe && !word.empty())) {
            // An apostrophe after a letter reaches neither branch, so "rock'n'roll" gives
            // "rocknroll"; a leading one lands here with no word to end.
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        }
    }
    // The last word has no separator after it to push it.
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

}  // namespace tarvex::server
