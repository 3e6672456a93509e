// The offline guide behind the safety gate on the service's request threads:
// building both at start (parsing the data files and filling the full-text
// table), and one answer, which reads the question and the session's earlier
// ones.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Options.h"
#include "engines/EngineFactory.h"
#include "safety/SafetyGate.h"

namespace {

using tarvex::server::Exchange;
using tarvex::server::MakeEngine;
using tarvex::server::Question;
using tarvex::server::ServerOptions;

const std::vector<std::string> Questions = {
    "The motor won't start when I press start",
    "hydraulic pressure is low",
    "the belt is slipping",
    "the VFD shows E07 and stops",
    "I read 24 V at the sensor",
    "can I bypass the door interlock",
    "smoke is coming out of the control cabinet",
    "what is the weather like",
};

void BuildAtStart(benchmark::State& state) {
    for (auto _ : state) {
        auto engine = MakeEngine(ServerOptions{});
        benchmark::DoNotOptimize(engine);
    }
}
BENCHMARK(BuildAtStart)->Unit(benchmark::kMillisecond);

// Asks the questions in turn, each with as many earlier exchanges as the
// argument: a session keeps at most eight.
void AskInTurn(benchmark::State& state, tarvex::server::AnswerEngine& engine) {
    std::vector<Exchange> earlier(static_cast<std::size_t>(state.range(0)), {"the conveyor belt is slipping", ""});
    std::size_t next = 0;
    for (auto _ : state) {
        Question question;
        question.text = Questions[next++ % Questions.size()];
        question.earlier = earlier;
        std::string failure;
        benchmark::DoNotOptimize(engine.Ask(question, failure));
    }
}

void Answer(benchmark::State& state) { AskInTurn(state, *MakeEngine(ServerOptions{})); }
BENCHMARK(Answer)->Arg(0)->Arg(8)->Unit(benchmark::kMicrosecond);

// The safety gate alone, in front of an engine that answers at once; each
// earlier question is checked too.
class Instant final : public tarvex::server::AnswerEngine {
public:
    std::optional<tarvex::server::Answer> Ask(const Question&, std::string&) override {
        return tarvex::server::Answer{"Check the fuse.", {}, 0, "", ""};
    }
};

void GateAlone(benchmark::State& state) {
    tarvex::server::SafetyGate gate(tarvex::server::BuiltInGuide(), std::make_unique<Instant>());
    AskInTurn(state, gate);
}
BENCHMARK(GateAlone)->Arg(0)->Arg(8)->Unit(benchmark::kMicrosecond);

}  // namespace
