#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "platform/DiagnosticLog.h"

namespace tarvex {

// Where synthesised speech goes: mono 16-bit samples, utterance by
// utterance. Utterance numbers rise from 1. Open comes first, on the main
// thread; Prepare and Silence come from the main thread while Play and Finish
// come from the synthesis thread, so an implementation must take both sides
// at once.
class SpeechSink {
public:
    virtual ~SpeechSink() = default;

    // Prepares for samples at `sampleRate`. Throws when the output that was
    // asked for cannot be made.
    virtual void Open(int sampleRate) = 0;

    // Speech is about to play: a sink that plays on a device looks for it
    // now, and only now, so that an app saying nothing probes for nothing.
    virtual void Prepare() {}

    // More samples of an utterance. Samples of an utterance up to the last
    // Silence must be dropped: they may still be on their way when the
    // technician interrupts, and must never sound.
    virtual void Play(std::uint64_t utterance, std::span<const std::int16_t> samples) = 0;

    // The utterance was synthesised to its end.
    virtual void Finish(std::uint64_t /*utterance*/) {}

    // Drops whatever is queued or sounding of utterances up to `upTo`.
    virtual void Silence(std::uint64_t upTo) = 0;

    // Whether what it is given is heard (or kept) at all; for a device, as
    // found by the last Prepare.
    virtual bool Audible() const { return true; }
};

// Writes the speech to `wavPath` when one is given (for runs without sound,
// and for checking what was said), else plays it on the default audio
// device. Where no device opens, speech is still synthesised and `log` is
// told once that it cannot be heard.
std::unique_ptr<SpeechSink> OpenSpeechSink(DiagnosticLog& log, const std::filesystem::path& wavPath = {});

}  // namespace tarvex
