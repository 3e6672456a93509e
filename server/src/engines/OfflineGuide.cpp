/*
 * Finds the fault codes and electrical readings in a question's free text and turns the readings
 * into ready-made advice. Both searches first pass the text through WithDigits, so dictated
 * numbers are found like typed ones, and then match it with regular expressions. Readings go from
 * ReadingsOf to NoteFor, which scales them by their prefix and picks a note by unit and size;
 * AmpsReading takes the plain number from the same readings for the nameplate comparison. Nothing
 * is kept between calls but the compiled patterns.
 */
#include "engines/OfflineGuide.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <regex>

#include "engines/SpokenNumbers.h"

namespace tarvex::server {

namespace {

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// Size alone picks the band, so 24 VAC and 24 VDC get the same note, and a value between bands,
// such as 48 V, falls to the last return. The second text is a test with the power on:
// OfflineEngine puts the live-test precautions in front of it, so such a step must not go into the
// first text. Empty means there is no test.
ReadingNote VoltageNote(double volts) {
    if (volts < 1) {
        return {"A reading of 0 V where you expect voltage means the supply is not getting through.",
                "Measure back toward the source, past the fuse, breaker or power supply, until the voltage comes "
                "back."};
    }
    if (volts >= 10 && volts < 20) {
        return {"That is low for a 24 V control circuit; most 24 V devices need about 20 V or more.",
                "Measure the power supply output under load, and look for a drop over long, loose or corroded "
                "wiring."};
    }
    if (volts >= 20 && volts <= 30) {
        return {"24 V is the usual control voltage, and 21.6 to 26.4 V is normal.",
                "If it is at the supply but not at the device, measure along the circuit: fuse, contact, terminals, "
                "wiring."};
    }
    if ((volts >= 100 && volts <= 130) || (volts >= 200 && volts <= 250)) {
        return {
            "That is line voltage and can kill. More than about 10 % below the nameplate points to a supply "
            "problem or a bad connection.",
            ""};
    }
    if (volts >= 380 && volts <= 600) {
        return {
            "480 VAC is three-phase power with shock and arc-flash hazard. One low or missing phase points to a "
            "blown fuse, a burnt contactor contact or a loose terminal.",
            "Measure phase to phase, L1-L2, L2-L3 and L1-L3: the three should agree within about 2 %."};
    }
    return {"Compare the reading with the voltage on the drawing or the nameplate.",
            "Measure at the supply and at the device to find where it is lost."};
}

ReadingNote ResistanceNote() {
    return {
        "Measure resistance only on a locked-out circuit with capacitors discharged. About 0 ohms across a "
        "closed contact or a fuse is good and open (OL) means broken; motor windings should read about the "
        "same as each other and open to ground.",
        ""};
}

// Milliamps up to a little over 20 are a signal loop, including the low
// readings of a broken one ("2 mA"); amps are a motor's or a heater's.
ReadingNote CurrentNote(double amps, bool milliamps) {
    // The limit is in amps: 20 mA arrives as 0.02 and passes, while 500 mA arrives as 0.5 and gets
    // the motor note.
    if (milliamps && amps <= 0.025) {
        return {
            "That is a 4-20 mA signal: 4 mA is the bottom of the range and 20 mA the top. Below about 3.6 mA "
            "usually means a broken wire or a failed transmitter; above 21 mA a short or a fault state.",
            ""};
    }
    return {
        "Compare the current with the full-load amps on the motor nameplate. More than the nameplate means "
        "overload (mechanical binding, low voltage); unequal phases by more than about 10 % point to a supply "
        "or winding problem.",
        ""};
}

double Multiplier(const std::string& prefix) {
    if (prefix == "k") return 1000;
    if (prefix == "m") return 0.001;
    return 1;
}

// Needs the lower-case, non-empty unit that the pattern in ReadingsOf yields. The ohm sign is two
// bytes in UTF-8, so it is compared whole; what is neither volts nor ohms is taken as a current.
ReadingNote NoteFor(double value, const std::string& prefix, const std::string& unit) {
    double scaled = value * Multiplier(prefix);
    if (unit == "ma") scaled = value * 0.001;
    if (unit[0] == 'v') return VoltageNote(scaled);
    if (unit[0] == 'o' || unit == "\xce\xa9") return ResistanceNote();
    // The pattern tries the prefix before the unit, so "20 mA" comes as prefix "m" and unit "a";
    // without the prefix test it would get the motor note.
    return CurrentNote(scaled, unit == "ma" || prefix == "m");
}

}  // namespace

// Gives at most two different codes, in the order they stand in the text, or none.
std::vector<std::string> FaultCodes(std::string_view text) {
    // After a word that introduces one: "fault code F0004", "error 42", "alarm A-301", "alarm 16#8012".
    static const std::regex Named(R"(\b(?:fault|error|alarm|code|err|alm)\s*(?:code|number|no\.?)?\s*[:#]?\s*)"
                                  R"(((?:16#|0x)[0-9a-f]{1,8}|[a-z]{0,4}-?\d{1,6}[a-z]?)\b)",
                                  std::regex::ECMAScript | std::regex::icase | std::regex::optimize);
    // On its own, in the shapes drives and controllers show: "E07", "F30001",
    // "OC1", "AL12", and a PLC's hexadecimal status words, "16#8012" and
    // "0x8012". Device tags on drawings (K1, Q2, F1, L1, A1) are not codes.
    static const std::regex Bare(R"(\b((?:[EeFf]-?\d{2,5})|(?:(?:ERR|ER|AL|ALM|OC|OV|UV|OH|GF|FLT)-?\d{1,5})|(?:E\d)|)"
                                 R"((?:16#[0-9A-Fa-f]{1,8})|(?:0[xX][0-9A-Fa-f]{1,8}))\b)",
                                 std::regex::ECMAScript | std::regex::optimize);
    const std::string source = WithDigits(text);  // dictated codes come as words
    // Each code is kept with its own position, not that of the word introducing it, because the
    // patterns run one after the other. In "OC1 then error 42" the first finds 42 at 15 and the
    // second OC1 at 0; sorting puts OC1 first again.
    std::vector<std::pair<std::ptrdiff_t, std::string>> found;
    for (const std::regex* pattern : {&Named, &Bare}) {
        for (auto it = std::sregex_iterator(source.begin(), source.end(), *pattern); it != std::sregex_iterator();
             ++it) {
            found.emplace_back((*it).position(1), (*it)[1].str());
        }
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> codes;
    for (auto& [at, code] : found) {
        // One case for all, so that "e07" and "E07", or one code found by both patterns, count
        // once towards the limit of two.
        for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (code.rfind("0X", 0) == 0) code[1] = 'x';  // as PLC manuals write it
        if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
        if (codes.size() == 2) break;
    }
    return codes;
}

namespace {

struct Reading {
    double value = 0;
    std::string prefix;  // "k", "m" or empty
    std::string unit;    // lower case: "v", "vac", "ma", "amps", "ohm", ...
};

std::vector<Reading> ReadingsOf(std::string_view text) {
    // A number, an optional k or m, and a unit that does not run on into a word.
    static const std::regex Pattern(
        R"((\d+(?:[.,]\d+)?)\s*(k|m)?\s*(vac|vdc|volts?|v|ma|amps?|a|ohms?|\xce\xa9)(?![a-z]))",
        std::regex::ECMAScript | std::regex::optimize);
    std::vector<Reading> readings;
    // The iterators point into this string, so it must outlive the loop. The pattern knows only
    // lower-case units.
    std::string lower = Lower(WithDigits(text));  // dictated readings come as words
    for (auto it = std::sregex_iterator(lower.begin(), lower.end(), Pattern); it != std::sregex_iterator(); ++it) {
        std::string number = (*it)[1].str();
        // A decimal comma counts as a point: "23,5 V" is read as 23.5.
        std::replace(number.begin(), number.end(), ',', '.');
        readings.push_back({std::stod(number), (*it)[2].str(), (*it)[3].str()});
    }
    return readings;
}

}  // namespace

std::vector<ReadingNote> ReadingNotes(std::string_view text) {
    std::vector<ReadingNote> notes;
    for (const Reading& reading : ReadingsOf(text)) {
        ReadingNote note = NoteFor(reading.value, reading.prefix, reading.unit);
        // Readings in the same band share a note, so "24 V, 23 V and 12 A" gives two notes:
        // control voltage and motor current.
        bool known = std::any_of(notes.begin(), notes.end(),
                                 [&note](const ReadingNote& other) { return other.meaning == note.meaning; });
        if (!known) notes.push_back(std::move(note));
        if (notes.size() == 2) break;
    }
    return notes;
}

std::optional<double> AmpsReading(std::string_view text) {
    for (const Reading& reading : ReadingsOf(text)) {
        // Readings with a prefix are passed over, so a 4 mA signal is not compared with a motor's
        // rated current; "480 V, 12.5 A" gives 12.5.
        if (reading.unit[0] == 'a' && reading.prefix.empty()) return reading.value;
    }
    return std::nullopt;
}

}  // namespace tarvex::server
