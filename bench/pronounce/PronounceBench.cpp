// The pronunciation rewrite on a typical answer: every answer is rewritten
// once before it is spoken, on the main thread, so it must stay well under
// a frame.
#include <benchmark/benchmark.h>

#include <string>

#include "device/Pronounce.h"

namespace {

// About 1 KB, dense with what the table rewrites, as troubleshooting
// answers are.
const std::string Answer =
    "First apply LOTO at the main disconnect and verify zero energy with your meter. "
    "The drive is fed 480VAC on L1, L2 and L3; expect 480 V phase to phase, within 10%. "
    "Check the 24VDC control supply at TB2-14 and TB2-15: you should read 24 V, and at "
    "least 23.5 V under load. If the VFD shows fault F0004, measure the DC bus: about 650 V "
    "is normal. The 4-20mA speed reference lands on TB7-3; with the HMI set to 50% you "
    "should see 12mA, which is 30Hz on a 60Hz motor. Check the encoder supply, 5 V at "
    "TB3-1, and its signal at 10kHz on TB3-4. The brake resistor should read 4.7kΩ to 5kΩ "
    "cold; an insulation test on the motor must show more than 1MΩ at 1kV, never a few Ω. "
    "The PLC input card reports the pressure switch: it trips at 90PSI on TB12. The motor "
    "draws 12A at full load and 35 A at start. Thermistor leads go to TB9; a reading above "
    "3.6kΩ means the motor is hot. Control voltage on the safety relay is 24VDC at 120mA, "
    "and the sensor output swings 0 to 10 V, with ripple under 50mV. Restore power only "
    "after removing your LOTO devices and informing the operator at the HMI.";

void ForSpeech(benchmark::State& state) {
    const tarvex::Pronouncer pronouncer;
    for (auto _ : state) benchmark::DoNotOptimize(pronouncer.ForSpeech(Answer));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Answer.size()));
    state.counters["answer_bytes"] = static_cast<double>(Answer.size());
}
BENCHMARK(ForSpeech);

// What a rewriter built per answer would cost: the compile the design avoids.
void CompileTable(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(tarvex::Pronouncer());
}
BENCHMARK(CompileTable);

}  // namespace
