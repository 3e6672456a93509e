#pragma once

#include <deque>
#include <string>
#include <vector>

namespace tarvex {

// One keyboard input as the window reported it, with the modifiers held at
// that moment (not at the frame that takes it).
struct KeyInput {
    enum class Kind { Down, Up, Text };
    Kind kind = Kind::Down;
    int key = 0;  // the key's index in the GUI's key table; unused for text
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    bool super = false;
    std::string text;  // UTF-8, for Kind::Text
};

// Keyboard input waits here until frames can take it. The GUI sees keys as
// held or not once per frame, and in each frame takes typed text before the
// keys, so a key pressed and released within one frame would never be seen
// and text typed after Enter would land before it. Each frame therefore gets
// a run of the inputs in their order that holds at most one press, no second
// change of a key, and no text after its press; the rest waits for the next.
class KeyQueue {
public:
    void Push(KeyInput input) { waiting.push_back(std::move(input)); }
    std::vector<KeyInput> TakeFrame();
    bool Empty() const { return waiting.empty(); }

private:
    std::deque<KeyInput> waiting;
};

}  // namespace tarvex
