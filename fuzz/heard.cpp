// The talk flow's handling of what the recognizer heard: spoken commands,
// " send" at the end, words added to the message, then the screen that shows
// them. Each line of the input is one final transcript of a listening turn.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/AppFixture.h"

namespace {

class Harness : public tarvex::AppTest {
public:
    void TestBody() override {}

    void Hear(std::string_view input) {
        StartConnected();
        app->DismissSafety();
        app->StartTalking();
        while (true) {
            const std::size_t end = input.find('\n');
            app->OnHeard(std::string(input.substr(0, end)));
            Frame();
            if (end == std::string_view::npos) break;
            input.remove_prefix(end + 1);
        }
        Frame(3.0);  // past the quiet stop
        gui.Frame([this] { app->OnGuiEvent(); });
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Harness harness;
    harness.Hear(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
