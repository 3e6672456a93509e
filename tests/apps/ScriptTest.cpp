/*
 * Checks how script text becomes commands or a single error. ParseScript is given whole texts from
 * two tables, one of scripts that parse and one of scripts that must be refused. ScriptStream
 * reads the same language from a pipe in pieces, where lines are released as they are completed
 * and numbering runs on from one Read to the next. LoadScript is checked for a file that cannot be
 * read.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "Script.h"

namespace tarvex {
namespace {

using Kind = ScriptCommand::Kind;

// What a row expects of one command. Fields left out keep these defaults, which suits commands
// that carry no number or network.
struct Expected {
    Kind kind;
    std::string text;
    double seconds = 0;
    Reachability reach = Reachability::LocalNetwork;
};

struct GoodCase {
    std::string name;
    std::string script;
    std::vector<Expected> commands;
};

// GoogleTest finds this through the namespace of its argument, so it has to stay beside the type.
// Failures then show the case's name and not its raw bytes.
void PrintTo(const GoodCase& c, std::ostream* os) { *os << c.name; }

class GoodScripts : public testing::TestWithParam<GoodCase> {};

TEST_P(GoodScripts, Parse) {
    const GoodCase& c = GetParam();
    const ParsedScript parsed = ParseScript(c.script);
    ASSERT_EQ(parsed.error, std::nullopt) << *parsed.error;
    // Fatal, because the loop below indexes both lists by the expected count.
    ASSERT_EQ(parsed.commands.size(), c.commands.size());
    for (std::size_t i = 0; i < c.commands.size(); ++i) {
        SCOPED_TRACE(parsed.commands[i].source);
        EXPECT_EQ(parsed.commands[i].kind, c.commands[i].kind);
        EXPECT_EQ(parsed.commands[i].text, c.commands[i].text);
        EXPECT_DOUBLE_EQ(parsed.commands[i].seconds, c.commands[i].seconds);
        // The other rows leave the network at its default, so it is compared only where the
        // command sets it.
        if (c.commands[i].kind == Kind::Network) {
            EXPECT_EQ(parsed.commands[i].reach, c.commands[i].reach);
        }
    }
}

// One space ends the command word and the rest is text: "type  two" keeps a leading space. A "#"
// starts a comment only as the first character after any indent. A carriage return before the line
// break is dropped, and so is the blank at the end of the dictate line. Names become part of the
// test names, so each must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, GoodScripts,
    testing::Values(GoodCase{"EveryCommand",
                             "press I agree\ntype Motor hums\nwait-for AI: Check\ntimeout 2.5\nsleep 0\nnetwork none\n"
                             "network local\nnetwork mobile\nquit\n",
                             {{Kind::Press, "I agree"},
                              {Kind::Type, "Motor hums"},
                              {Kind::WaitFor, "AI: Check"},
                              {Kind::Timeout, "", 2.5},
                              {Kind::Sleep, "", 0},
                              {Kind::Network, "", 0, Reachability::NoNetwork},
                              {Kind::Network, "", 0, Reachability::LocalNetwork},
                              {Kind::Network, "", 0, Reachability::MobileData},
                              {Kind::Quit, ""}}},
                    GoodCase{"AcceptTakesNoLabel", "accept\n", {{Kind::Accept, ""}}},
                    GoodCase{"BlankLinesCommentsAndIndentSkipped",
                             "\n# accept the terms\n   \n\t# indented comment\n  press I agree\n",
                             {{Kind::Press, "I agree"}}},
                    GoodCase{"TextKeepsInnerSpacesAndHashes",
                             "type  two  spaces # not a comment\n",
                             {{Kind::Type, " two  spaces # not a comment"}}},
                    GoodCase{"WindowsLineEndsAndNoFinalLineBreak",
                             "press Send\r\nwait-for AI:\r\nquit",
                             {{Kind::Press, "Send"}, {Kind::WaitFor, "AI:"}, {Kind::Quit, ""}}},
                    GoodCase{"TypeWithNothingClearsTheBox", "type\n", {{Kind::Type, ""}}},
                    GoodCase{"GlassesCommands",
                             "say Select two\ndictate  the pump trips \ndictate\ndictation-fails\n"
                             "wait-for-command Take image\n",
                             {{Kind::Say, "Select two"},
                              {Kind::Dictate, " the pump trips"},
                              {Kind::Dictate, ""},
                              {Kind::DictationFails, ""},
                              {Kind::WaitForCommand, "Take image"}}},
                    GoodCase{"EmptyScript", "", {}}),
    [](const auto& info) { return info.param.name; });

TEST(ScriptLines, CommandsKeepTheirLineNumbers) {
    const ParsedScript parsed = ParseScript("# head\n\npress A\n\nquit\n");
    ASSERT_EQ(parsed.commands.size(), 2u);
    EXPECT_EQ(parsed.commands[0].line, 3);
    EXPECT_EQ(parsed.commands[0].source, "press A");
    EXPECT_EQ(parsed.commands[1].line, 5);
}

// The message is a part that the error must contain, so a row can leave out the line number or the
// ending.
struct BadCase {
    std::string name;
    std::string script;
    std::string message;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadScripts : public testing::TestWithParam<BadCase> {};

TEST_P(BadScripts, NameTheLine) {
    const BadCase& c = GetParam();
    const ParsedScript parsed = ParseScript(c.script);
    // Holds even when earlier lines are good, as with "press A" before "click B" in the first row.
    EXPECT_TRUE(parsed.commands.empty()) << "nothing of a bad script runs";
    ASSERT_TRUE(parsed.error);
    EXPECT_NE(parsed.error->find(c.message), std::string::npos) << *parsed.error;
}

// A number must fill its whole argument, so "2s" is refused, and so are negative, infinite and
// very large values. Command words are case-sensitive, and a space with nothing after it counts as
// no text.
INSTANTIATE_TEST_SUITE_P(
    Table, BadScripts,
    testing::Values(
        BadCase{"UnknownCommand", "press A\nclick B\n", "script line 2: unknown command \"click\": click B"},
        BadCase{"CommandWordIsExact", "Press A\n", "unknown command \"Press\""},
        BadCase{"PressWithoutLabel", "press\n", "script line 1: press needs a text"},
        BadCase{"WaitForWithoutText", "wait-for \n", "wait-for needs a text"},
        BadCase{"TimeoutNotANumber", "timeout soon\n", "timeout needs a number of seconds"},
        BadCase{"TimeoutNegative", "timeout -1\n", "timeout needs"},
        BadCase{"SleepTrailingText", "sleep 2s\n", "sleep needs"},
        BadCase{"SleepNotFinite", "sleep inf\n", "sleep needs"}, BadCase{"SleepTooLong", "sleep 1e9\n", "sleep needs"},
        BadCase{"UnknownNetwork", "network wifi\n", "network needs none, local or mobile"},
        BadCase{"QuitWithArgument", "quit now\n", "quit takes no argument"},
        BadCase{"AcceptWithArgument", "accept I agree\n", "accept takes no argument"},
        BadCase{"SayWithoutPhrase", "say\n", "say needs a phrase"},
        BadCase{"WaitForCommandWithoutPhrase", "wait-for-command\n", "wait-for-command needs a phrase"},
        BadCase{"DictationFailsWithArgument", "dictation-fails loudly\n", "dictation-fails takes no argument"}),
    [](const auto& info) { return info.param.name; });

// Standard input as a pipe the test writes to, a piece at a time.
class ScriptPipe : public testing::Test {
protected:
    ~ScriptPipe() override {
        close(ends[0]);
        // The writer may already be closed, and closing the same number twice could hit a
        // descriptor opened since.
        if (ends[1] >= 0) close(ends[1]);
    }
    // Nothing reads while this writes, so a piece must fit into the pipe's buffer or the call
    // would block. The pieces used here are a few dozen bytes at most.
    void Write(std::string_view text) { ASSERT_EQ(write(ends[1], text.data(), text.size()), ssize_t(text.size())); }
    // The reader sees the end of its input only once the write end is closed; -1 tells the
    // destructor that this has been done.
    void CloseWriter() {
        close(ends[1]);
        ends[1] = -1;
    }
    // Joins number and text, as in "3 type pump trips", so one comparison checks both.
    std::vector<std::string> Sources(const ParsedScript& parsed) {
        std::vector<std::string> sources;
        for (const ScriptCommand& c : parsed.commands) sources.push_back(std::to_string(c.line) + " " + c.source);
        return sources;
    }

    // Creates the pipe while the members are being initialised, filling both descriptors and
    // handing back the one to read from, or -1 if the pipe could not be made.
    static int ReadEnd(int (&fds)[2]) { return pipe(fds) == 0 ? fds[0] : -1; }

    // Must stay above the stream: its initialiser fills this array, and in the opposite order the
    // -1 values would overwrite the open descriptors.
    int ends[2] = {-1, -1};
    ScriptStream stream{ReadEnd(ends)};
};

TEST_F(ScriptPipe, EachCompleteLineIsTakenAsItArrivesWithoutWaitingForTheEnd) {
    EXPECT_TRUE(Sources(stream.Read()).empty()) << "nothing written: nothing waits either";
    Write("press I agree\n# note\ntype pump");
    EXPECT_EQ(Sources(stream.Read()), (std::vector<std::string>{"1 press I agree"}));
    Write(" trips\n");
    EXPECT_EQ(Sources(stream.Read()), (std::vector<std::string>{"3 type pump trips"}));
    EXPECT_FALSE(stream.Ended());
    // With no line break, this is known to be complete only when the writer closes.
    Write("quit");
    CloseWriter();
    EXPECT_EQ(Sources(stream.Read()), (std::vector<std::string>{"4 quit"})) << "a last line without its line end";
    EXPECT_TRUE(stream.Ended());
}

TEST_F(ScriptPipe, AWrongLineEndsTheInputWithItsNumber) {
    Write("accept\nclick Send\nquit\n");
    const ParsedScript parsed = stream.Read();
    EXPECT_EQ(parsed.error, "script line 2: unknown command \"click\": click Send");
    // The writer is still open here, so it is the wrong line that ended the input; the "quit"
    // after it is never handed out.
    EXPECT_TRUE(stream.Ended());
    EXPECT_TRUE(Sources(stream.Read()).empty());
}

TEST(ScriptFile, MissingFileIsABadSetting) {
    const ParsedScript parsed = LoadScript("/nonexistent/script.txt");
    EXPECT_EQ(parsed.error, "Cannot read the script /nonexistent/script.txt.");
}

}  // namespace
}  // namespace tarvex
