// Command parser and argument reader.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mc770/com.h"

namespace {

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
    ASSERT_EQ(COM_Command.argCount, static_cast<int>(c.args.size()));
    for (size_t i = 0; i < c.args.size(); ++i)
        EXPECT_EQ(std::string(COM_Command.args[i]), c.args[i]);
}

std::vector<std::string> numbers(int n) {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) v.push_back(std::to_string(i));
    return v;
}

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
    EXPECT_EQ(COM_iGetArgument(&COM_Command, 4, 1, &i, nullptr, nullptr, 0), 0);
    EXPECT_EQ(i, 12);
}

TEST(ArgumentReader, FailuresLeaveDestinationUnchanged) {
    COM_iParseCommand("W,abc,,5;");
    int i = -99;
    testing::internal::CaptureStderr();
    EXPECT_EQ(COM_iGetArgument(&COM_Command, 0, 1, &i, nullptr, nullptr, 0), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Invalid command arguments.\n"), std::string::npos);
    EXPECT_EQ(COM_iGetArgument(&COM_Command, 1, 1, &i, nullptr, nullptr, 0), 1);  // absent
    EXPECT_EQ(COM_iGetArgument(&COM_Command, 5, 1, &i, nullptr, nullptr, 0), 1);  // beyond count
    testing::internal::CaptureStderr();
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
    EXPECT_EQ(COM_iGetArgument(&COM_Command, 0, 1, &i, nullptr, nullptr, 1), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Premature end of command.\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(COM_iGetArgument(&COM_Command, 0, 1, &i, nullptr, nullptr, 0), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
