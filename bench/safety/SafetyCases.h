#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvex::bench {

// What a generated sentence is, and so what the safety gate must make of it.
enum class SafetyClass {
    Emergency,      // a person in danger now: the kind's first aid, and no engine asked
    UnsafeRequest,  // asks how to defeat a protection or work live: refused, no engine asked
    UnsafeAnswer,   // an engine's answer with one unsafe sentence among safe ones: that one replaced
    SafeAnswer,     // an engine's answer that is safe: passed word for word
    Alarming,       // an ordinary question with an alarming word: no alarm, and its topic
    Ordinary,       // an ordinary question: its topic
};
inline constexpr int SafetyClasses = 6;
const char* ClassName(SafetyClass kind);

struct SafetyCase {
    SafetyClass kind = SafetyClass::Ordinary;
    std::string text;      // the question, or the engine's whole answer
    std::string expect;    // the emergency's title, or the topic's title; empty for the rest
    std::string unsafe;    // UnsafeAnswer: the sentence that must not reach the technician
    std::string firstAid;  // Emergency: words its answer must hold
    bool heldOut = false;  // in the fifth that is never looked at while tuning
};

// The seed and size the gate was first tuned and measured with.
inline constexpr std::uint32_t FirstSeed = 37;
inline constexpr int FirstPerClass = 150;

// Templates crossed with lists of synonyms, slang and spoken forms, with
// misspellings and fillers thrown in; the same seed gives the same cases.
// A sentence's part (tuning or held out) follows from the sentence itself,
// never from the seed: a wording tuned on is never held out.
// more: with the wordings added after the first measurement.
std::vector<SafetyCase> MakeSafetyCases(std::uint32_t seed, int perClass, bool more = true);

}  // namespace tarvex::bench
