#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex {

// A command phrase as the recogniser hears it: its words, lower case, with
// numbers written out ("Line 2" is "line two").
struct SpokenCommand {
    std::string words;
    std::string phrase;  // as the app offered it

    bool operator==(const SpokenCommand&) const = default;
};

// The phrases the recogniser can listen for. A phrase with a word the
// pronouncing dictionary lacks (`known` says) cannot be listened for and is
// left out; the app still offers it by position ("Select two"). Of phrases
// that sound the same, the first is kept.
std::vector<SpokenCommand> SpokenCommands(const std::vector<std::string>& phrases,
                                          const std::function<bool(std::string_view word)>& known);

// Whether a grammar also holds the short things people say that are not
// commands. Without them a lone "Stop" is heard far better over the app's
// own voice and the room, and what else is said must be told apart by its
// length alone.
enum class Remarks { Heard, Left };

// A JSGF grammar of one utterance: one of the commands, or one of the short
// things people say that are not commands ("yes", "okay", "good morning").
// Those give a short remark somewhere to go other than the nearest command;
// longer talk is told apart by its length. The text holds nothing but words
// of letters and apostrophes that `known` knows.
std::string CommandGrammar(const std::vector<SpokenCommand>& commands,
                           const std::function<bool(std::string_view word)>& known, Remarks remarks = Remarks::Heard);

// Other ways a British speaker says a word of this pronunciation (CMU
// phones, space-separated): without an r that no vowel follows ("clear" as
// K L IH AH, "conveyor" ending in AH), and that with the open a and e and
// the rounded o of British English ("back" as B AA K, "red" as R AE D, "stop"
// as S T AO P) and a last n or l that is a syllable of its own ("seven" as
// S AE V N). Each
// differs from the pronunciation given and from the one before it.
std::vector<std::string> BritishVariants(std::string_view phones);

// A whole number from 0 to 999999 in words ("twenty one"); empty beyond.
std::string NumberInWords(std::string_view digits);

}  // namespace tarvex
