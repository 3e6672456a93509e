#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::server {

// The fault or alarm codes the text names ("E07", "fault code F0004",
// "alarm 305"), in order, at most two.
std::vector<std::string> FaultCodes(std::string_view text);

// What a measured value means, and the next measurement on the live circuit
// when one helps (empty when none).
struct ReadingNote {
    std::string meaning;
    std::string liveCheck;
};

// A note for each measured value with a unit in the text ("24 V", "480 VAC",
// "4.7 kΩ", "12 mA"), at most two.
std::vector<ReadingNote> ReadingNotes(std::string_view text);

// The first current in amps the text gives ("draws 18 A"), not milliamps.
std::optional<double> AmpsReading(std::string_view text);

}  // namespace tarvex::server
