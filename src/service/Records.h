#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex {

// Answer records of the service. Field names are the JSON keys, matched
// exactly; a key that is missing, null or of the wrong type leaves its field
// at the initial value given here. A list must be a JSON array; elements that
// are not objects are skipped, so one bad entry does not cost the others.

struct MarkDto {
    float x = 0;  // thousandths of the image width from the left edge
    float y = 0;  // thousandths of the image height from the top edge
    std::string label;

    bool operator==(const MarkDto&) const = default;
};

struct ReplyDto {
    std::string reply;
    std::vector<MarkDto> marks;
    std::string reason;
    std::string warning;
    bool historySaved = false;

    bool operator==(const ReplyDto&) const = default;
};

struct CheckDto {
    std::string company;
    std::string warning;
    std::optional<std::string> termsVersion;  // absent differs from empty
    bool history = false;

    bool operator==(const CheckDto&) const = default;
};

struct MachineDto {
    std::int32_t id = 0;
    std::string name;
    std::string lastUsedUtc;
    std::int32_t items = 0;

    bool operator==(const MachineDto&) const = default;
};

struct MachineListDto {
    std::vector<MachineDto> machines;
    std::string message;
    std::string reason;

    bool operator==(const MachineListDto&) const = default;
};

struct MachineCreateDto {
    std::int32_t id = 0;
    std::string name;
    bool created = false;
    std::string message;
    std::string reason;

    bool operator==(const MachineCreateDto&) const = default;
};

// Each returns no record for a body that is empty, not JSON or not a JSON
// object. None of them throws.
std::optional<ReplyDto> ReadReply(std::string_view body);
std::optional<CheckDto> ReadCheckRecord(std::string_view body);
std::optional<MachineListDto> ReadMachineList(std::string_view body);
std::optional<MachineCreateDto> ReadMachineCreate(std::string_view body);

}  // namespace tarvex
