#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex {

// Answer records of the service. Field names are the JSON keys, matched
// exactly; a key that is missing, null or of the wrong type leaves its field
// at the initial value given here.

struct MarkDto {
    float x = 0;  // thousandths of the image width from the left edge
    float y = 0;  // thousandths of the image height from the top edge
    std::string label;
};

struct ReplyDto {
    std::string reply;
    std::vector<MarkDto> marks;
    std::string reason;
    std::string warning;
    bool historySaved = false;
};

struct CheckDto {
    std::string company;
    std::string warning;
    std::optional<std::string> termsVersion;  // absent differs from empty
    bool history = false;
};

struct MachineDto {
    std::int32_t id = 0;
    std::string name;
    std::string lastUsedUtc;
    std::int32_t items = 0;
};

struct MachineListDto {
    std::vector<MachineDto> machines;
    std::string message;
    std::string reason;
};

struct MachineCreateDto {
    std::int32_t id = 0;
    std::string name;
    bool created = false;
    std::string message;
    std::string reason;
};

// Each returns no record for a body that is empty, not JSON or not a JSON
// object. None of them throws.
std::optional<ReplyDto> ReadReply(std::string_view body);
std::optional<CheckDto> ReadCheckRecord(std::string_view body);
std::optional<MachineListDto> ReadMachineList(std::string_view body);
std::optional<MachineCreateDto> ReadMachineCreate(std::string_view body);

}  // namespace tarvex
