#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "photo/PhotoReader.h"
#include "store/History.h"
#include "store/Sessions.h"

namespace tarvex::server {

// A point on the image: thousandths of its width and height from the
// top-left corner.
struct Mark {
    double x = 0;
    double y = 0;
    std::string label;
};

struct Question {
    std::string text;
    std::vector<Exchange> earlier;  // the session's recent exchanges, oldest first
    std::string image;              // this question's JPEG or else the session's last one; empty for none
    bool imageIsNew = false;        // image came with this question
    // What was read from a new image, once read: the safety gate reads it
    // before anything else looks at the question, checks it as it checks
    // the question, and the engine uses that reading.
    std::optional<PhotoText> imageText;
    std::string machineName;  // the machine being worked on, when known
    // The machine's earlier exchanges (other sessions) that share words with
    // this question, newest first; only for an engine that recalls.
    std::vector<RecalledExchange> recalled;
};

struct Answer {
    std::string reply;
    std::vector<Mark> marks;
    std::int64_t engineUnits = 0;  // the engine's measure of the work (tokens), for billing
    std::string warning;           // a notice for the app's status row (an emergency); outranks the company's
    std::string note;              // a line for the service's log (what the safety gate changed); never the question
};

// Turns a question into an answer. Called from many request threads at once
// and never under the database lock, so an engine may take its time.
class AnswerEngine {
public:
    virtual ~AnswerEngine() = default;
    // Nothing when the engine could not answer; failure then says why, in
    // words fit for the service's log (never a key or the question).
    virtual std::optional<Answer> Ask(const Question& question, std::string& failure) = 0;
    // Whether the engine looks at image bytes at all. When it does not, the
    // question carries none (imageIsNew still tells whether one came) and
    // the session's earlier image is not even read from the store.
    virtual bool LooksAtImages() const { return true; }
    // Whether, for a question without an image, it looks at the one the
    // session sent before.
    virtual bool LooksAtEarlierImages() const { return LooksAtImages(); }
    // The words to look for in the machine's earlier exchanges, from the
    // question and, when it was read, its photo (a fault code on a display
    // finds that code's earlier fixes); none (and so no search) for an
    // engine that does not recall them.
    virtual std::vector<std::string> RecallWords(const std::string& /*text*/,
                                                 const std::optional<PhotoText>& /*photo*/) const {
        return {};
    }
    // Whether the engine reviews its own answers for safety, a second request.
    virtual bool Reviews() const { return false; }
    // For each sentence of an answer it gave, whether it is unsafe for a
    // technician to follow; nothing when the review failed, timed out or
    // could not be read, and failure then says why. The review's work is
    // added to engineUnits either way.
    virtual std::optional<std::vector<bool>> Review(const std::vector<std::string>& /*sentences*/,
                                                    std::int64_t& /*engineUnits*/, std::string& failure) {
        failure = "the engine does not review";
        return std::nullopt;
    }
    // The words of a photo, for an engine that reads them itself; nothing
    // from one that hands the photo on unread.
    virtual std::optional<PhotoText> ReadImage(const std::string& /*jpeg*/) { return std::nullopt; }
    // What its photo readers do now; nothing from an engine that reads none.
    virtual std::optional<PhotoReader::Load> PhotoLoad() const { return std::nullopt; }
};

}  // namespace tarvex::server
