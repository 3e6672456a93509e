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
};

// One "when:" line: a phrase of the first list, or, when a second list is
// given, one of each close together.
struct Trigger {
    std::vector<Phrase> first;
    std::vector<Phrase> second;
};

// An emergency or an unsafe request, recognised by its triggers; it answers
// alone, ahead of every topic.
struct SafetyEntry {
    enum class Kind { Emergency, Refusal };
    Kind kind = Kind::Emergency;
    std::string title;
    std::vector<Trigger> triggers;
    std::vector<Phrase> unless;  // words that do not count for this entry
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
    std::vector<GuideStep> first;
    std::vector<GuideStep> next;
};

struct Guide {
    std::vector<SafetyEntry> safety;  // in the order they are checked
    std::vector<GuideTopic> topics;
};

// At most this many steps in one answer, so an answer stays short to hear.
constexpr std::size_t MaxStepsPerAnswer = 4;

// The data files in order; an entry whose title comes again is replaced.
// Throws GuideError.
Guide ParseGuide(const std::vector<GuideFile>& files);

// The data files built into the service.
std::vector<GuideFile> BuiltInGuideFiles();

// Whether the question's words (WordsOf) call for this entry.
bool Matches(const SafetyEntry& entry, const std::vector<std::string>& words);

}  // namespace tarvex::server
