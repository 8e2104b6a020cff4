// Command framing of the received byte stream, and the reply frames.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mc770/net.h"

namespace {

// The commands framed from `writes`; a line refused as too long shows as
// "<too long>".
std::vector<std::string> feed(const std::vector<std::string>& writes) {
    // One framer lives through all writes, so a command split over several of them is joined as it
    // would be on a connection.
    NET_CommandFramer framer;
    std::vector<std::string> out;
    // The longest accepted command is 1022 bytes plus the two end characters and the closing null,
    // 1025 in all, so no case here is limited by the buffer.
    char buf[1100];
    for (const auto& w : writes) {
        framer.append(w.data(), w.size());
        for (;;) {
            // A false from next can mean either that no command is complete or that a long line
            // was refused. take_too_long tells the two apart, and the loop ends when both say no.
            // Draining after each write also keeps the results in stream order.
            if (framer.next(buf, sizeof buf))
                out.push_back(buf);
            else if (framer.take_too_long())
                out.push_back("<too long>");
            else
                break;
        }
    }
    return out;
}

struct FrameCase {
    const char* name;
    std::vector<std::string> writes;
    std::vector<std::string> commands;
};

class FramerTable : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FramerTable, DeliversOneCommandPerTerminator) {
    EXPECT_EQ(feed(GetParam().writes), GetParam().commands);
}

// Whatever ended a command in the stream, it is delivered with the same ending, a semicolon and a
// backslash. A command runs as soon as its semicolon arrives; a backslash or line end that
// follows, even in a later write, is swallowed and does not become an empty command.
INSTANTIATE_TEST_SUITE_P(
    Streams, FramerTable,
    ::testing::Values(
        FrameCase{"WholeCommand", {"VERSION;\\"}, {"VERSION;\\"}},
        FrameCase{"SplitWrites", {"VER", "SION,", "x;\\"}, {"VERSION,x;\\"}},
        FrameCase{"TwoInOneWrite", {"VERSION;\\?;\\"}, {"VERSION;\\", "?;\\"}},
        FrameCase{
            "LateBackslashBelongsToCommand", {"EX,1;", "\\", "EM,2;\\"}, {"EX,1;\\", "EM,2;\\"}},
        FrameCase{"LineEndsAfterSemicolon", {"EX,1;\r\n", "\\\n?;"}, {"EX,1;\\", "?;\\"}},
        FrameCase{"LineEndTerminates", {"VERSION\r\n?\n"}, {"VERSION;\\", "?;\\"}},
        FrameCase{"BackslashTerminates", {"LF\\RPC\\"}, {"LF;\\", "RPC;\\"}},
        FrameCase{"IncompleteWaits", {"EX,1"}, {}},
        FrameCase{"LoneBackslashIsEmpty", {"\\"}, {";\\"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A line of 1023 bytes or more before its end is refused whole, however it
// arrives; what follows its end is framed at once.
TEST(Framer, LineTooLongIsRefusedWholeAndTheNextCommandFollows) {
    const std::string longest(1022, 'A'), too_long(1023, 'A');
    struct Case {
        const char* name;
        std::vector<std::string> writes;
        std::vector<std::string> commands;
    };
    // However many bytes a refused line has, it yields one mark: in EndInALaterWrite 1023 + 5000 +
    // 4 bytes arrive in three writes and give a single refusal.
    const Case cases[] = {
        {"LongestLineRuns", {longest + ";\\"}, {longest + ";\\"}},
        {"OneByteMoreIsRefused", {too_long + ";\\LF;\\"}, {"<too long>", "LF;\\"}},
        {"EndInALaterWrite",
         {too_long, std::string(5000, 'B'), "tail;\\LF;\\"},
         {"<too long>", "LF;\\"}},
        {"LineEndEndsIt", {std::string(70000, 'C') + "\r\nLF\n"}, {"<too long>", "LF;\\"}},
        {"TwoInARow",
         {too_long + ";" + too_long + ";\\LF;"},
         {"<too long>", "<too long>", "LF;\\"}},
    };
    for (const Case& c : cases) EXPECT_EQ(feed(c.writes), c.commands) << c.name;
}

TEST(Framer, AbortChecksTakeNoByteOfALineTooLong) {
    NET_CommandFramer framer;
    const std::string bytes = std::string(2000, 'X') + ";\\X";
    framer.append(bytes.data(), bytes.size());
    char b = 0;
    // Both the long line and the byte behind it are 'X', so the value alone proves little. The
    // second take_byte failing does: had the first come from the line, 1999 more would be waiting.
    ASSERT_TRUE(framer.take_byte(&b));
    EXPECT_EQ(b, 'X');  // the byte behind the long line
    EXPECT_FALSE(framer.take_byte(&b));
    // The long line is still answered.
    char buf[64];
    EXPECT_FALSE(framer.next(buf, sizeof buf));
    EXPECT_TRUE(framer.take_too_long());
    // Asking clears the mark, so a refused line is answered once.
    EXPECT_FALSE(framer.take_too_long());
}

TEST(Framer, AbortBytesAreReadFromTheBufferFirst) {
    NET_CommandFramer framer;
    framer.append("XC", 2);
    char b = 0;
    ASSERT_TRUE(framer.take_byte(&b));
    EXPECT_EQ(b, 'X');
    framer.clear();
    EXPECT_FALSE(framer.take_byte(&b));
}

TEST(Framer, AbortBytesSkipOnlyTheEndOfTheCommandBefore) {
    NET_CommandFramer framer;
    // One backslash and the line end belong to EX,1 and are skipped. The second backslash is a
    // byte of its own and must be handed out before the X.
    const std::string bytes = "EX,1;\\\r\n\\X";
    framer.append(bytes.data(), bytes.size());
    char buf[64];
    ASSERT_TRUE(framer.next(buf, sizeof buf));
    char b = 0;
    ASSERT_TRUE(framer.take_byte(&b));
    EXPECT_EQ(b, '\\');
    ASSERT_TRUE(framer.take_byte(&b));
    EXPECT_EQ(b, 'X');
    EXPECT_FALSE(framer.take_byte(&b));
}

// A status poll drops what waits behind it; the end of the poll's command,
// or of a dropped one, may still arrive after the drop.
TEST(Framer, DroppedBytesLeaveTheCommandEndBehindThemSwallowed) {
    struct Case {
        const char* name;
        std::string dropped;  // waiting when the bytes are dropped
        std::string later;
    };
    const Case cases[] = {
        {"EndArrivesAfterTheDrop", "", "\\\r\nVERSION;\\"},
        {"EndDroppedWithTheRest", "\\", "VERSION;\\"},
        {"EndOfADroppedCommand", "LF;", "\\VERSION;\\"},
        {"LineEndOfADroppedCommand", "LF\r", "\nVERSION;\\"},
    };
    for (const Case& c : cases) {
        NET_CommandFramer framer;
        char buf[64];
        // The poll is framed at its semicolon, so its backslash is still outstanding when the drop
        // happens.
        framer.append("?;", 2);
        ASSERT_TRUE(framer.next(buf, sizeof buf)) << c.name;
        framer.append(c.dropped.data(), c.dropped.size());
        framer.discard();
        // The framer must remember across the drop whether an end is still due. Forgetting it
        // would turn a late backslash into an empty command; expecting one already dropped must
        // not cost the V of VERSION.
        framer.append(c.later.data(), c.later.size());
        std::vector<std::string> out;
        while (framer.next(buf, sizeof buf)) out.push_back(buf);
        EXPECT_EQ(out, std::vector<std::string>{"VERSION;\\"}) << c.name;
    }
}

struct ReplyCase {
    int status, msg_class;
    std::string text, frame;
};

// Status 0 sends the text alone, -1 puts one exclamation mark before it, and the other codes add
// status and class. An empty text becomes a space in the coded form, and a backslash inside the
// text becomes a slash because the backslash ends the frame.
TEST(ReplyFrame, FormsByStatus) {
    const ReplyCase cases[] = {
        {0, 4, "1,2,3", "1,2,3\\"},
        {0, 4, "", "\\"},
        {-1, 4, "", "!\\"},
        {-1, 4, "oops\n", "!oops\n\\"},
        {502, 1, "motor", "!!502,1,motor\\"},
        {401, 0, "", "!!401,0, \\"},
        {0, 4, "a\\b", "a/b\\"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NET_sBuildFrame(c.status, c.msg_class, c.text.c_str()), c.frame) << c.text;
}

TEST(ReplyFrame, CutToTheFrameLimit) {
    std::string text(1100, 'x');
    EXPECT_EQ(NET_sBuildFrame(0, 4, text.c_str()).size(), 1023u);
    // The text is cut, not the prefix or the end: 10 prefix characters, 1012 of text and the
    // backslash make 1023.
    std::string error = NET_sBuildFrame(12345, 2, text.c_str());
    EXPECT_EQ(error.size(), 1023u);
    EXPECT_EQ(error.substr(0, 10), "!!12345,2,");
    EXPECT_EQ(error.back(), '\\');
}

TEST(SpeedTestHeader, FollowsTheWordRule) {
    unsigned char h[128];
    NET_vBuildTestHeader(h);
    // Words are stored low byte first; the 128 bytes hold words 0 to 63.
    auto word = [&](int i) { return h[2 * i] | (h[2 * i + 1] << 8); };
    EXPECT_EQ(word(0), 0x7B00);
    EXPECT_EQ(word(1), 0);
    EXPECT_EQ(word(16), 1);
    EXPECT_EQ(word(31), 1);
    EXPECT_EQ(word(32), 0xD204);
    EXPECT_EQ(word(47), 2);
    EXPECT_EQ(word(62), 3);
    EXPECT_EQ(word(63), 0x3930);
}

}  // namespace
