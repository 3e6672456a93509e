// One host frame of the main screen: the frame tick, then a layout and a
// repaint event, with 4 long lines in the conversation and with it full (40).
// The host runs several GUI events in every frame, so this must stay a small
// part of a 16 ms frame, and a full conversation, mostly scrolled out of
// view, must cost little more than a short one.
#include <benchmark/benchmark.h>

#include "MainScreenApp.h"

namespace tarvex {
namespace {

template <class Harness>
void MainScreenFrame(benchmark::State& state) {
    MainScreenApp<Harness> screen(static_cast<int>(state.range(0)));
    for (auto _ : state) screen.Frame();
}
BENCHMARK_TEMPLATE(MainScreenFrame, RecorderHarness)->Arg(4)->Arg(40)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(MainScreenFrame, ImGuiHarness)->Arg(4)->Arg(40)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarvex
