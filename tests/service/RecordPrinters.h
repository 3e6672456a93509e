/*
 * Writes the service records as readable text, so that a failed comparison shows field values.
 * GoogleTest finds these overloads by argument-dependent lookup, which is why they share the
 * records' namespace. A list prints its elements through the overload for the element type, with
 * braces as the only separation. Flags come out as 1 or 0.
 */
#pragma once

#include <ostream>

#include "service/Records.h"

// Readable records in failed expectations.
namespace tarvex {

inline void PrintTo(const MarkDto& m, std::ostream* os) {
    *os << "{x=" << m.x << " y=" << m.y << " label='" << m.label << "'}";
}

inline void PrintTo(const ReplyDto& r, std::ostream* os) {
    *os << "{reply='" << r.reply << "' marks=[";
    for (const auto& m : r.marks) PrintTo(m, os);
    *os << "] reason='" << r.reason << "' warning='" << r.warning << "' historySaved=" << r.historySaved << "}";
}

// termsVersion is optional: an empty version prints as '' and a missing one as absent, so the two
// stay distinguishable.
inline void PrintTo(const CheckDto& r, std::ostream* os) {
    *os << "{company='" << r.company << "' warning='" << r.warning
        << "' termsVersion=" << (r.termsVersion ? "'" + *r.termsVersion + "'" : "absent") << " history=" << r.history
        << "}";
}

inline void PrintTo(const MachineDto& m, std::ostream* os) {
    *os << "{id=" << m.id << " name='" << m.name << "' lastUsedUtc='" << m.lastUsedUtc << "' items=" << m.items << "}";
}

inline void PrintTo(const MachineListDto& r, std::ostream* os) {
    *os << "{machines=[";
    for (const auto& m : r.machines) PrintTo(m, os);
    *os << "] message='" << r.message << "' reason='" << r.reason << "'}";
}

inline void PrintTo(const MachineCreateDto& r, std::ostream* os) {
    *os << "{id=" << r.id << " name='" << r.name << "' created=" << r.created << " message='" << r.message
        << "' reason='" << r.reason << "'}";
}

}  // namespace tarvex
