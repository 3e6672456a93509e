#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "platform/desktop/tts/SpeechSink.h"

namespace tarvex {

// Records what the engine hands over. With `holdFirstChunk` set, the first
// Play blocks until Release, so a test can act while an utterance is
// certainly mid-synthesis.
class RecordingSpeechSink final : public SpeechSink {
public:
    void Open(int rate) override {
        std::lock_guard lock(mutex);
        sampleRate = rate;
    }

    void Prepare() override {
        std::lock_guard lock(mutex);
        ++prepares;
    }

    bool Audible() const override { return audible; }

    void Play(std::uint64_t utterance, std::span<const std::int16_t> samples) override {
        std::unique_lock lock(mutex);
        ++offered[utterance];
        if (holdFirstChunk && !held) {
            held = true;
            changed.notify_all();
            changed.wait(lock, [this] { return released; });
        }
        if (utterance <= silencedUpTo) return;
        played[utterance] += samples.size();
    }

    void Finish(std::uint64_t utterance) override {
        std::lock_guard lock(mutex);
        finished.push_back(utterance);
        changed.notify_all();
    }

    void Silence(std::uint64_t upTo) override {
        std::lock_guard lock(mutex);
        silences.push_back(upTo);
        if (upTo > silencedUpTo) silencedUpTo = upTo;
    }

    void Release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }

    // Waits, bounded, until `condition` holds; it runs under the lock.
    template <typename Condition>
    bool WaitFor(Condition condition) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), condition);
    }

    bool WaitHeld() {
        return WaitFor([this] { return held; });
    }
    bool WaitFinished(std::size_t count) {
        return WaitFor([this, count] { return finished.size() >= count; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool holdFirstChunk = false;
    bool audible = true;
    bool held = false;
    bool released = false;
    int sampleRate = 0;
    int prepares = 0;  // times a device would have been looked for
    std::uint64_t silencedUpTo = 0;
    std::map<std::uint64_t, int> offered;         // chunks offered per utterance
    std::map<std::uint64_t, std::size_t> played;  // samples kept per utterance
    std::vector<std::uint64_t> finished;
    std::vector<std::uint64_t> silences;
};

}  // namespace tarvex
