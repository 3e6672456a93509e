#pragma once

#include "platform/desktop/audio/Wav.h"

namespace tarvex {

// Converts audio to another sample rate with a windowed-sinc filter that
// also removes what the new rate cannot carry (so 22.05 kHz speech becomes
// clean 16 kHz audio for a recogniser). The length scales with the rates.
PcmAudio Resample(const PcmAudio& audio, int targetRate);

}  // namespace tarvex
