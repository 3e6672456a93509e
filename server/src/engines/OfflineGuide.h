#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarvex::server {

// One symptom the offline guide knows: the words that point to it, what to
// check first, and what to check when the technician comes back to it.
struct GuideTopic {
    std::string_view title;
    std::vector<std::string_view> keywords;  // lower case; a longer phrase weighs more
    std::string_view firstSteps;
    std::string_view furtherSteps;
};

const std::vector<GuideTopic>& GuideTopics();

// The topic the text speaks of most, or nullptr.
const GuideTopic* MatchTopic(std::string_view text);

// Advice for each measured value with a unit in the text ("24 V", "480 VAC",
// "4.7 kΩ", "12 mA"), at most two.
std::vector<std::string> ReadingNotes(std::string_view text);

}  // namespace tarvex::server
