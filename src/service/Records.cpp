#include "service/Records.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

namespace tarvex {
namespace {

using Json = nlohmann::json;

// The value under `key`, or null when the key is missing. `find` matches the
// key exactly, so a key that differs only in letter case is not seen.
const Json* Member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

void Read(const Json& object, const char* key, std::string& out) {
    if (const Json* v = Member(object, key); v && v->is_string()) out = v->get_ref<const std::string&>();
}

void Read(const Json& object, const char* key, std::optional<std::string>& out) {
    if (const Json* v = Member(object, key); v && v->is_string()) out = v->get_ref<const std::string&>();
}

void Read(const Json& object, const char* key, bool& out) {
    if (const Json* v = Member(object, key); v && v->is_boolean()) out = v->get<bool>();
}

void Read(const Json& object, const char* key, float& out) {
    const Json* v = Member(object, key);
    if (!v || !v->is_number()) return;
    const double d = v->get<double>();
    // Narrowing a double beyond the float range is undefined; such a value is
    // no position anyway.
    if (std::fabs(d) <= std::numeric_limits<float>::max()) out = static_cast<float>(d);
}

void Read(const Json& object, const char* key, std::int32_t& out) {
    const Json* v = Member(object, key);
    if (!v) return;
    constexpr auto Min = std::numeric_limits<std::int32_t>::min();
    constexpr auto Max = std::numeric_limits<std::int32_t>::max();
    if (v->is_number_unsigned()) {
        if (auto u = v->get<std::uint64_t>(); u <= static_cast<std::uint64_t>(Max)) out = static_cast<std::int32_t>(u);
    } else if (v->is_number_integer()) {
        if (auto i = v->get<std::int64_t>(); i >= Min && i <= Max) out = static_cast<std::int32_t>(i);
    } else if (v->is_number_float()) {
        // 17.0 is the number 17; 17.5 or 3e9 is no identifier at all.
        if (auto d = v->get<double>(); d == std::trunc(d) && d >= Min && d <= Max) out = static_cast<std::int32_t>(d);
    }
}

template <class Record>
void Read(const Json& object, const char* key, std::vector<Record>& out, Record (*decode)(const Json&)) {
    const Json* v = Member(object, key);
    if (!v || !v->is_array()) return;
    for (const Json& element : *v)
        if (element.is_object()) out.push_back(decode(element));
}

MarkDto DecodeMark(const Json& o) {
    MarkDto r;
    Read(o, "x", r.x);
    Read(o, "y", r.y);
    Read(o, "label", r.label);
    return r;
}

ReplyDto DecodeReply(const Json& o) {
    ReplyDto r;
    Read(o, "reply", r.reply);
    Read(o, "marks", r.marks, &DecodeMark);
    Read(o, "reason", r.reason);
    Read(o, "warning", r.warning);
    Read(o, "historySaved", r.historySaved);
    return r;
}

CheckDto DecodeCheck(const Json& o) {
    CheckDto r;
    Read(o, "company", r.company);
    Read(o, "warning", r.warning);
    Read(o, "termsVersion", r.termsVersion);
    Read(o, "history", r.history);
    return r;
}

MachineDto DecodeMachine(const Json& o) {
    MachineDto r;
    Read(o, "id", r.id);
    Read(o, "name", r.name);
    Read(o, "lastUsedUtc", r.lastUsedUtc);
    Read(o, "items", r.items);
    return r;
}

MachineListDto DecodeMachineList(const Json& o) {
    MachineListDto r;
    Read(o, "machines", r.machines, &DecodeMachine);
    Read(o, "message", r.message);
    Read(o, "reason", r.reason);
    return r;
}

MachineCreateDto DecodeMachineCreate(const Json& o) {
    MachineCreateDto r;
    Read(o, "id", r.id);
    Read(o, "name", r.name);
    Read(o, "created", r.created);
    Read(o, "message", r.message);
    Read(o, "reason", r.reason);
    return r;
}

template <class Record>
std::optional<Record> Decode(std::string_view body, Record (*decode)(const Json&)) {
    // The parse itself reports bad input without throwing; the guard is for
    // what is left (running out of memory on a huge body), which must not
    // reach the request routines either.
    try {
        const Json parsed = Json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
        if (!parsed.is_object()) return std::nullopt;
        return decode(parsed);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<ReplyDto> ReadReply(std::string_view body) { return Decode(body, &DecodeReply); }
std::optional<CheckDto> ReadCheckRecord(std::string_view body) { return Decode(body, &DecodeCheck); }
std::optional<MachineListDto> ReadMachineList(std::string_view body) { return Decode(body, &DecodeMachineList); }
std::optional<MachineCreateDto> ReadMachineCreate(std::string_view body) { return Decode(body, &DecodeMachineCreate); }

}  // namespace tarvex
