// The service's answers: every record decoder gets the same body, as any of
// them may be handed whatever a server (or something posing as one) sends.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "service/Records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    (void)tarvex::ReadReply(body);
    (void)tarvex::ReadCheckRecord(body);
    (void)tarvex::ReadMachineList(body);
    (void)tarvex::ReadMachineCreate(body);
    return 0;
}
