// An ask request after its head was admitted: the device header, then the
// form's fields checked one by one. The input is the X-Device-Id value, a
// line end, the Content-Type, a line end, and the body.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Form.h"
#include "Options.h"
#include "handlers/AskInput.h"
#include "http/Message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t deviceEnd = input.find('\n');
    if (deviceEnd == std::string_view::npos) return 0;
    const std::size_t typeEnd = input.find('\n', deviceEnd + 1);
    if (typeEnd == std::string_view::npos) return 0;
    const std::string_view type = input.substr(deviceEnd + 1, typeEnd - deviceEnd - 1);
    const std::string_view body = input.substr(typeEnd + 1);

    static const tarvex::server::ServerOptions options;
    tarvex::server::FormReader reader(type, options.maxBodyBytes, body.size());
    if (!reader.TypeAccepted() || !reader.Feed(body)) return 0;
    auto form = reader.Finish();
    if (!form) return 0;
    tarvex::server::HttpRequest request{"POST", "/api/ask", {}};
    request.headers.Add("Content-Type", std::string(type));
    request.headers.Add("X-Device-Id", std::string(input.substr(0, deviceEnd)));
    (void)tarvex::server::ReadAskInput(request, *form, options);
    return 0;
}
