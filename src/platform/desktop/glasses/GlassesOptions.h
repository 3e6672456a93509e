#pragma once

#include <string>

namespace tarvex {

// How the desktop's voice-command service hears.
struct GlassesOptions {
    // Off: no service, as on a phone.
    bool enabled = false;
    // A WAV file heard as the microphone, once; empty: the real microphone.
    std::string inputFile;
    // Pace of a WAV input: 1 is real time, 4 four times faster, 0 as fast as decoding goes.
    double speed = 1.0;
};

}  // namespace tarvex
