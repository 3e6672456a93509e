/*
 * Reads and writes string preferences in localStorage through two JavaScript functions. Both
 * methods put the prefix before the key, so they agree on the stored name. A write that storage
 * refuses goes into an object on Module, which lives as long as the page and which a read consults
 * when storage yields null.
 */
#include "platform/web/StoragePrefs.h"

#include <emscripten/emscripten.h>

#include <cstdlib>

namespace tarvex {
namespace {

// Storage can throw (a refused origin, a full quota): a failed read is a value never written.
// clang-format off
EM_JS(char*, StorageGet, (const char* key), {
    let value = null;
    try {
        value = window.localStorage.getItem(UTF8ToString(key));
    } catch (e) {
    }
    if (value === null) value = (Module.tarvexPrefs || {})[UTF8ToString(key)] || "";
    const bytes = lengthBytesUTF8(value) + 1;
    const out = _malloc(bytes);
    stringToUTF8(value, out, bytes);
    return out;
});

EM_JS(void, StorageSet, (const char* key, const char* value), {
    const k = UTF8ToString(key);
    const v = UTF8ToString(value);
    try {
        window.localStorage.setItem(k, v);
        return;
    } catch (e) {
        if (!Module.tarvexPrefsWarned) console.warn("Tarvex cannot keep its settings in this browser: " + e);
        Module.tarvexPrefsWarned = true;
    }
    Module.tarvexPrefs = Module.tarvexPrefs || {};
    Module.tarvexPrefs[k] = v;
});
// clang-format on

}  // namespace

std::string StoragePrefs::Get(std::string_view key) const {
    const std::string name = prefix + std::string(key);
    // StorageGet hands over a buffer from _malloc, so it is copied and then freed here; a key
    // found nowhere gives an empty string.
    char* raw = StorageGet(name.c_str());
    std::string value(raw);
    std::free(raw);
    return value;
}

void StoragePrefs::Set(std::string_view key, std::string_view value) {
    const std::string name = prefix + std::string(key);
    const std::string text(value);
    StorageSet(name.c_str(), text.c_str());
}

}  // namespace tarvex
