#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::server {

// One data file of the offline guide, by name.
struct GuideFile {
    std::string_view name;
    std::string_view text;
};

// A data file that cannot be read; says where ("offline-guide.txt:12: ...").
class GuideError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A run of words; a word marked prefix matches every word that starts with it.
struct Phrase {
    std::vector<std::string> words;
    std::vector<bool> prefix;
    std::vector<std::string> stems;  // of words, filled in by the hazard model
};

// "same: estop = e stop, emergency stop": each of the words on the right is
// read as the words on the left, in questions, answers and the data alike.
// A unit's ("unit: amp = a, amps") only right after a number.
struct Respelling {
    std::vector<std::string> from;
    std::vector<std::string> to;
};

// One "when:" line: a phrase of each list, close together in one sentence.
struct Trigger {
    std::vector<std::vector<Phrase>> lists;
};

// An emergency, an unsafe request or a caution, recognised by its triggers.
// Emergencies and refusals answer a question alone, ahead of any engine; a
// caution is put in front of an engine's answer that needs it.
struct SafetyEntry {
    enum class Kind { Emergency, Refusal, Caution };
    Kind kind = Kind::Emergency;
    std::string title;
    std::vector<Trigger> triggers;
    std::vector<Phrase> unless;     // words that do not count for this entry
    std::vector<Phrase> apart;      // words that part the phrases of a trigger ("says")
    std::vector<Phrase> negatedBy;  // a phrase just after one of these does not count ("do not")
    std::vector<Phrase> refutedBy;  // a match just before one of these does not count ("is never safe")
    std::vector<Phrase> already;    // cautions only: the answer already says it
    std::string say;
    std::string warning;  // emergencies only
};

struct GuideStep {
    std::string text;
    bool live = false;  // needs the power on
};

struct GuideTopic {
    std::string title;
    std::string area;
    std::vector<std::string> words;
    // What a question asks for that makes it this topic's whatever part it
    // names ("a replacement light curtain" is about spare parts, not about the
    // light curtain), each the words of one phrase.
    std::vector<std::vector<std::string>> asks;
    std::vector<GuideStep> first;
    std::vector<GuideStep> next;
};

struct Guide {
    std::vector<SafetyEntry> safety;  // in the order of the files
    std::vector<GuideTopic> topics;
    std::vector<std::string> notMisspelt;  // real words that look like a misspelt trigger word
    std::vector<Respelling> same;          // spoken forms, slang and common misspellings
    std::vector<Respelling> units;         // after a number
    std::string emergencyOpening;          // put in front of every emergency's own first steps
    std::string unsafeStep;                // in place of a step only an engine's review found unsafe
};

// At most this many steps in one answer, so an answer stays short to hear.
constexpr std::size_t MaxStepsPerAnswer = 4;

// The data files in order; an entry whose title comes again is replaced.
// Throws GuideError.
Guide ParseGuide(const std::vector<GuideFile>& files);

// The safety gate's data files built into the service (server/safety).
std::vector<GuideFile> BuiltInSafetyFiles();
// The offline guide's data files built into the service (server/guide).
std::vector<GuideFile> BuiltInGuideFiles();
// Both, the safety gate's first, so that a plant's guide file can still
// replace or add an emergency or a refusal.
Guide BuiltInGuide();

}  // namespace tarvex::server
