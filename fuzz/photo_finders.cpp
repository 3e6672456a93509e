// The finders of codes, makers, models and ratings over what a recognizer
// read from a photo, which may be any text in any boxes. Each line of the
// input is one word; its first four bytes, when it has them, place its box.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "photo/PhotoFindings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarvex::server;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    PhotoText text{1000, 1000, {}};
    int line = 1;
    for (std::size_t at = 0; at <= input.size() && text.words.size() < 200;) {
        std::size_t end = input.find('\n', at);
        if (end == std::string_view::npos) end = input.size();
        std::string_view word = input.substr(at, end - at);
        PhotoWord placed;
        if (word.size() >= 4) {
            auto byte = [&](std::size_t i) { return static_cast<int>(static_cast<unsigned char>(word[i])); };
            placed.left = byte(0) * 4;
            placed.top = byte(1) * 4;
            placed.right = placed.left + byte(2) * 2;
            placed.bottom = placed.top + byte(3);
            if (byte(3) & 1) ++line;
            word.remove_prefix(4);
        }
        placed.text = std::string(word);
        placed.line = line;
        text.words.push_back(std::move(placed));
        at = end + 1;
    }
    (void)FindInPhoto(text);
    return 0;
}
