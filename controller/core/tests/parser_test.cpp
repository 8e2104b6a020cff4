// Command parser and argument reader.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mc770/com.h"

namespace {

// Tests how a raw command line is split into a word and arguments, and how those are then read as
// typed values. The table cases compare the parser's result code and the contents of the shared
// COM_Command with what each row expects. The reader tests parse a line first and then fetch
// arguments by zero-based index from that same COM_Command, so every new parse replaces what
// earlier reads saw. Result 0 means a complete command, -4 one without its semicolon and -5 one
// that exceeds a size limit.
struct ParseCase {
    const char* name;
    std::string raw;
    int result;
    std::string word;
    std::vector<std::string> args;
};

std::string repeat(char c, int n) {
    return std::string(static_cast<size_t>(n), c);
}

// For n = 2 this gives "W,0,1;", which matches the list that numbers(2) returns.
std::string many_args(int n) {
    std::string s = "W";
    for (int i = 0; i < n; ++i) s += "," + std::to_string(i);
    return s + ";";
}

class ParserTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParserTable, SplitsWordAndArguments) {
    const ParseCase& c = GetParam();
    EXPECT_EQ(COM_iParseCommand(c.raw.c_str()), c.result);
    EXPECT_EQ(std::string(COM_Command.word), c.word);
    // Stops the test on a wrong count, so the loop below compares only arguments that the parser
    // has filled in.
    ASSERT_EQ(COM_Command.argCount, static_cast<int>(c.args.size()));
    for (size_t i = 0; i < c.args.size(); ++i)
        EXPECT_EQ(std::string(COM_Command.args[i]), c.args[i]);
}

std::vector<std::string> numbers(int n) {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) v.push_back(std::to_string(i));
    return v;
}

// Comma and blank each separate, so "1, 2" holds an empty argument between them, while a separator
// right before the semicolon adds none: in "W,,;" the first comma ends the word and the second
// ends one empty argument. A missing semicolon still leaves the word and arguments usable. The
// rows in pairs sit on both sides of a limit: 126 characters for a word, 127 for an argument, 64
// arguments. Past a limit, the word becomes a lone backslash and no arguments remain.
INSTANTIATE_TEST_SUITE_P(
    Commands, ParserTable,
    ::testing::Values(
        ParseCase{"CommaAndBlankSeparateAlike", "EX 1,2;\\", 0, "EX", {"1", "2"}},
        ParseCase{"CommaBlankLeavesEmptyArgument", "AXY,1, 2;", 0, "AXY", {"1", "", "2"}},
        ParseCase{"TrailingCommaAddsNothing", "AXY,1,2,;", 0, "AXY", {"1", "2"}},
        ParseCase{"TwoCommasBehindWordGiveOneEmpty", "W,,;", 0, "W", {""}},
        ParseCase{"NoSemicolonStillParses", "VERSION,x", -4, "VERSION", {"x"}},
        ParseCase{"BackslashEndsCommand", "EX,3\\ignored", -4, "EX", {"3"}},
        ParseCase{"OnlyFirstCommandIsRead", "EX,1;EM,2;", 0, "EX", {"1"}},
        ParseCase{"WordAlone", "VERSION;\\", 0, "VERSION", {}},
        ParseCase{"WordOf126Accepted", repeat('A', 126) + ";", 0, repeat('A', 126), {}},
        ParseCase{"WordOf127Refused", repeat('A', 127) + ";", -5, "\\", {}},
        ParseCase{
            "ArgumentOf127Accepted", "W," + repeat('x', 127) + ";", 0, "W", {repeat('x', 127)}},
        ParseCase{"ArgumentOf128Refused", "W," + repeat('x', 128) + ";", -5, "\\", {}},
        ParseCase{"SixtyFourArgumentsAccepted", many_args(64), 0, "W", numbers(64)},
        ParseCase{"SixtyFiveArgumentsRefused", many_args(65), -5, "\\", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The third parameter picks the kind and with it the destination that is filled: 1 the int, 2 the
// double, 3 the text, 0 a single character in the text buffer.
TEST(ArgumentReader, ConvertsEachKind) {
    COM_iParseCommand("W,7,2.5,name,q,12abc;");
    int i = 0;
    double d = 0;
    char text[128] = "";
    EXPECT_EQ(COM_iGetArgument(&COM_Command, 0, 1, &i, nullptr, nullptr, 0), 0);
    EXPECT_EQ(i, 7);
    EXPECT_EQ(COM_iGetArgument(&COM_Command, 1, 2, nullptr, &d, nullptr, 0), 0);
    EXPECT_DOUBLE_EQ(d, 2.5);
    EXPECT_EQ(COM_iGetArgument(&COM_Command, 2, 3, nullptr, nullptr, text, 0), 0);
    EXPECT_STREQ(text, "name");
    EXPECT_EQ(COM_iGetArgument(&COM_Command, 3, 0, nullptr, nullptr, text, 0), 0);
    EXPECT_EQ(text[0], 'q');
    // Leading digits are enough for an integer: "12abc" reads as 12, whereas "abc" is refused in
    // the next test.
    EXPECT_EQ(COM_iGetArgument(&COM_Command, 4, 1, &i, nullptr, nullptr, 0), 0);
    EXPECT_EQ(i, 12);
}

TEST(ArgumentReader, FailuresLeaveDestinationUnchanged) {
    COM_iParseCommand("W,abc,,5;");
    // A value that no argument holds, so the check at the end shows that none of the failed reads
    // wrote to it.
    int i = -99;
    testing::internal::CaptureStderr();
    EXPECT_EQ(COM_iGetArgument(&COM_Command, 0, 1, &i, nullptr, nullptr, 0), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Invalid command arguments.\n"), std::string::npos);
    EXPECT_EQ(COM_iGetArgument(&COM_Command, 1, 1, &i, nullptr, nullptr, 0), 1);  // absent
    EXPECT_EQ(COM_iGetArgument(&COM_Command, 5, 1, &i, nullptr, nullptr, 0), 1);  // beyond count
    testing::internal::CaptureStderr();
    // Argument 2 is the readable "5"; the read fails because no int destination is passed, and
    // below because 7 is not a known kind.
    EXPECT_EQ(COM_iGetArgument(&COM_Command, 2, 1, nullptr, nullptr, nullptr, 0), 1);
    EXPECT_NE(
        testing::internal::GetCapturedStderr().find("Internal error getting command arguments."),
        std::string::npos);
    EXPECT_EQ(COM_iGetArgument(&COM_Command, 2, 7, &i, nullptr, nullptr, 0), 1);
    EXPECT_EQ(i, -99);
}

TEST(ArgumentReader, AbsentArgumentReportedOnlyWhenAsked) {
    COM_iParseCommand("W;");
    int i = 0;
    testing::internal::CaptureStdout();
    // The last parameter only turns the message on standard output on or off; an absent argument
    // returns 1 either way.
    EXPECT_EQ(COM_iGetArgument(&COM_Command, 0, 1, &i, nullptr, nullptr, 1), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Premature end of command.\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(COM_iGetArgument(&COM_Command, 0, 1, &i, nullptr, nullptr, 0), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// A number that is not finite (or past the double range) is no number: the
// reader refuses it and leaves the destination as it was; tiny and large
// finite values are read as given.
TEST(ArgumentReader, NumbersThatAreNotFiniteAreRefused) {
    COM_iParseCommand("W,nan,inf,-inf,1e308,1e-320,1e400,-NAN,Infinity,nan(0x1);");
    // One entry per argument, in order. 1e-320 is below the normal double range but still finite
    // and not zero, so it is accepted; 1e400 overflows to infinity and is refused.
    const bool refused[] = {true, true, true, false, false, true, true, true, true};
    for (int n = 0; n < 9; ++n) {
        // Set anew for each argument, so an accepted value cannot hide a later write by a refused
        // one.
        double d = 42.0;
        testing::internal::CaptureStderr();
        const int result = COM_iGetArgument(&COM_Command, n, 2, nullptr, &d, nullptr, 0);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, refused[n] ? 1 : 0) << COM_Command.args[n];
        if (refused[n]) {
            EXPECT_EQ(d, 42.0) << COM_Command.args[n];
            EXPECT_NE(err.find("is not a finite number"), std::string::npos) << err;
        } else {
            EXPECT_NE(d, 42.0) << COM_Command.args[n];
        }
    }
}

// Handlers that keep a default for an unreadable argument still refuse a
// number that is not finite.
TEST(ArgumentReader, NotFiniteIsToldFromUnreadableAndOmitted) {
    COM_iParseCommand("W,-inf,,x,2.5;");
    // Index 1 is empty and index 4 lies beyond the four arguments; both count as not given. The
    // unreadable "x" at index 2 does count as given.
    EXPECT_EQ(COM_iArgumentGiven(&COM_Command, 0), 1);
    EXPECT_EQ(COM_iArgumentGiven(&COM_Command, 1), 0);
    EXPECT_EQ(COM_iArgumentGiven(&COM_Command, 2), 1);
    EXPECT_EQ(COM_iArgumentGiven(&COM_Command, 4), 0);
    const int not_finite[] = {1, 0, 0, 0, 0};
    for (int n = 0; n < 5; ++n) EXPECT_EQ(COM_iArgumentNotFinite(&COM_Command, n), not_finite[n]);
    // For a handler's own range check the value is handed out all the same.
    double v = 0.0;
    EXPECT_EQ(COM_iGetRangeArgument(&COM_Command, 0, &v, 0), 0);
    EXPECT_TRUE(std::isinf(v) && v < 0);
    EXPECT_EQ(COM_iGetRangeArgument(&COM_Command, 3, &v, 0), 0);
    EXPECT_EQ(v, 2.5);
    testing::internal::CaptureStderr();
    // "x" is no number at all, so even this reader fails and v keeps the 2.5 from the read before.
    EXPECT_EQ(COM_iGetRangeArgument(&COM_Command, 2, &v, 0), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(v, 2.5);
    COM_vResetReply();
    // Omitted, unreadable, finite and out-of-range positions all pass, and the reply stays as the
    // reset left it: status -1 and no text.
    EXPECT_TRUE(COM_bNumbersFinite("W", {1, 2, 3, 7}));
    EXPECT_EQ(COM_Reply.status, -1);
    EXPECT_STREQ(COM_Reply.text, "");
    testing::internal::CaptureStderr();
    // Index 2 passes and index 0 fails. The message counts from one, so index 0 is reported as
    // argument 1, on standard error and in the reply alike.
    EXPECT_FALSE(COM_bNumbersFinite("W", {2, 0}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "W: argument 1 (-inf) is not a finite number.\n");
    EXPECT_STREQ(COM_Reply.text, "W: argument 1 (-inf) is not a finite number.\n");
    // The reply is shared state; clearing it keeps this error text from reaching a later test.
    COM_vResetReply();
}

}  // namespace
