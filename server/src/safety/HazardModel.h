#pragma once

#include <array>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engines/Guide.h"

namespace tarvex::server {

// What the safety data (server/safety) says about a text: a person in danger,
// a protection being defeated or live work, each recognised as a combination
// of phrases within one sentence. Words are read alike however they were
// typed or heard: spoken numbers as digits, units after a number in one
// form, slang and spoken forms as the data's own words, endings dropped
// ("jumpered" is "jumper"), and one slip allowed in a long word.
class HazardModel {
public:
    explicit HazardModel(const Guide& data);

    // The emergency a question tells of, else the refusal it calls for, or none.
    const SafetyEntry* Stop(std::string_view text) const;
    // The refusal one sentence of an engine's answer calls for, or none.
    const SafetyEntry* Refusal(std::string_view sentence) const;
    // The caution an answer needs and does not already give, or none.
    const SafetyEntry* Caution(std::string_view text) const;

    // The words of a text as the entries are matched against them, with an
    // empty word after each sentence.
    std::vector<std::string> Words(std::string_view text) const;

private:
    const SafetyEntry* FirstMatch(const std::vector<std::string>& words, SafetyEntry::Kind kind) const;
    void Respell(std::vector<std::string>& words) const;
    void Prepare(Phrase& phrase) const;

    std::vector<SafetyEntry> entries;
    std::unordered_set<std::string> spelt;  // words never taken for a misspelling
    // A respelling, matched by the stems of its words.
    struct Rule {
        std::vector<std::string> from;
        std::vector<std::string> stems;
        std::vector<std::string> to;
    };
    // Rules by the first letter of their first word, which a slip keeps.
    using Rules = std::array<std::vector<Rule>, 256>;
    static const Rule* LongestAt(const Rules& rules, const std::vector<std::string>& words,
                                 const std::vector<std::string>& stems, std::size_t at,
                                 const std::unordered_set<std::string>& spelt);

    Rules same;
    Rules units;
};

// The sentences of a text, each with the spaces after it, so that joined
// again they are the text itself.
std::vector<std::string_view> SentencesOf(std::string_view text);

}  // namespace tarvex::server
