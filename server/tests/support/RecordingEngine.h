#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "engines/AnswerEngine.h"

namespace tarvex::server {

// Records every question and answers with a set answer; can be held so a
// test sees what the service does while an answer is slow in coming.
class RecordingEngine final : public AnswerEngine {
public:
    std::optional<Answer> Ask(const Question& question, std::string& failure) override {
        std::unique_lock lock(mutex);
        questions.push_back(question);
        ++entered;
        changed.notify_all();
        changed.wait(lock, [this] { return !holding; });
        if (fail) {
            failure = "scripted failure";
            return std::nullopt;
        }
        return answer;
    }

    std::vector<Question> Questions() {
        std::lock_guard lock(mutex);
        return questions;
    }
    void SetAnswer(Answer next) {
        std::lock_guard lock(mutex);
        answer = std::move(next);
    }
    void SetFailing(bool on) {
        std::lock_guard lock(mutex);
        fail = on;
    }
    void Hold() {
        std::lock_guard lock(mutex);
        holding = true;
    }
    void Release() {
        std::lock_guard lock(mutex);
        holding = false;
        changed.notify_all();
    }
    // Waits (bounded) until count questions have reached the engine.
    bool WaitForQuestions(int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return entered >= count; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Question> questions;
    Answer answer{"Scripted answer.", {}, 0, "", ""};
    bool fail = false;
    bool holding = false;
    int entered = 0;
};

}  // namespace tarvex::server
