// Photo-kinetic event lists in process: the commands as the client sends
// them, validation and settle ordering, the time groups, and the stage
// coordinates of points under a rotated stage conversion (checked against
// an independent evaluation in Python).

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "board_env.hpp"
#include "ct_test/process.hpp"
#include "mc770/com.h"
#include "mc770/coord.h"
#include "mc770/pk.h"

namespace {

// Holds its own copy of the text, because the next send() resets COM_Reply.
struct Reply {
    int status;
    std::string text;
};

// Adds the ending ";\" to the line, parses it and calls the handler for the command word directly,
// without the dispatcher. A word other than these three runs nothing and returns the freshly reset
// reply.
Reply send(const std::string& line) {
    COM_vResetReply();
    COM_iParseCommand((line + ";\\").c_str());
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    std::string word = COM_Command.word;
    if (word == "SET_PK_EVENT") PK_iSetEventCommand();
    if (word == "SET_PK_POINT") PK_iSetPointCommand();
    if (word == "GET_PK_EVENT") PK_iGetEventCommand();
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    return {COM_Reply.status, COM_Reply.text};
}

class EventLists : public ::testing::Test {
  protected:
    void SetUp() override {
        device_test::root();
        // Without conversion tables the stage coordinates equal the client's. The test that needs
        // a conversion loads its own afterwards.
        QS_vClearCoordTransforms();
        PK_vInitEventLists();
    }
    void TearDown() override { PK_vFreeEventLists(); }
};

TEST_F(EventLists, CommandsStoreValidateAndAnswer) {
    struct Step {
        const char* line;
        int status;
        const char* text;
        // 0 means that the list can be used and 1 that it cannot.
        int valid;  // PK_iValidateEventList(1) afterwards
    };
    // The rows build on each other. The third omits the very last number: the command is accepted,
    // but list 1 becomes invalid. Setting point 1 does not help, setting point 2 completes the
    // list and it is valid again. Points count from 1, so 3 is refused with two points. A list
    // with no points is accepted by SET_PK_EVENT but is not valid.
    const Step steps[] = {
        {"SET_PK_EVENT,1,1,0,3,2,10,20,0,1,0,30,40,0,2,1", 0, "", 0},
        {"GET_PK_EVENT,1,7", 0, "7,1,-1.000", 0},
        {"SET_PK_EVENT,1,1,0,3,2,10,20,0,1,0,30,40,0,2", 0, "", 1},
        {"SET_PK_POINT,1,0,1,5,6,7,1,0", 0, "", 1},
        {"SET_PK_POINT,1,0,2,8,9,10,2,1", 0, "", 0},
        {"SET_PK_POINT,1,0,3,8,9,10,2,1", -1,
         "SET_PK_POINT: 3 is an invalid point number (max=2).\n", 0},
        {"SET_PK_POINT,1,0,1,5,6,7", -1,
         "SYNTAX ERROR: not enough arguments for SET_PK_POINT command.\n", 0},
        {"SET_PK_EVENT,0,1,0,0,0", -1,
         "SET_PK_EVENT: 0 is an invalid event list number (valid: 1-4).\n", 0},
        {"SET_PK_EVENT,5,1,0,0,0", -1,
         "SET_PK_EVENT: 5 is an invalid event list number (valid: 1-4).\n", 0},
        {"SET_PK_EVENT,2,1,0,0,-1", -1, "SET_PK_EVENT: -1 is an invalid number of points.\n", 0},
        {"SET_PK_EVENT,2,2,0,0,1", -1, "SET_PK_EVENT: 2 is an invalid format.\n", 0},
        {"SET_PK_EVENT,2,1,0", -1, "SYNTAX ERROR: not enough arguments for SET_PK_EVENT command.\n",
         0},
        {"SET_PK_POINT,3,0,1,5,6,7,1,0", -1,
         "SET_PK_POINT: 1 is an invalid point number (max=0).\n", 0},
        {"GET_PK_EVENT,0,3", 0, "3,0,-1.000", 0},
        {"GET_PK_EVENT,5,3", -1, "GET_PK_EVENT: 5 is an invalid event list number (valid: 0-4).\n",
         0},
        {"GET_PK_EVENT,1", -1, "SYNTAX ERROR: not enough arguments for GET_PK_EVENT command.\n", 0},
        {"SET_PK_EVENT,1,1,0,0,0", 0, "", 1},
        // A count past any list is refused before memory is taken for it.
        {"SET_PK_EVENT,1,1,0,0,2000000000", -1,
         "SET_PK_EVENT: unable to allocate memory for event list (num points=2000000000).", 1},
    };
    for (const Step& s : steps) {
        Reply r = send(s.line);
        EXPECT_EQ(r.status, s.status) << s.line;
        EXPECT_EQ(r.text, s.text) << s.line;
        // List 1 is checked after every row, also when the command was for another list, so a
        // refused or unrelated command that damaged it would be noticed.
        EXPECT_EQ(PK_iValidateEventList(1), s.valid) << s.line;
    }
    // List 0 is accepted here, as it is by GET_PK_EVENT, while SET_PK_EVENT starts at 1. List 5 is
    // beyond the range and counts as invalid.
    EXPECT_EQ(PK_iValidateEventList(0), 0);
    EXPECT_EQ(PK_iValidateEventList(5), 1);
}

TEST_F(EventLists, PointValuesAndSettleFlagsAsGiven) {
    // After the list number come format, settle mode, settle order and the number of points, here
    // 1, 0, 3 and 2. Five values follow for each point: x, y, z, action code and the relative
    // flag. So the second point is 30, 40, 5 with action 2 and relative 1.
    ASSERT_EQ(send("SET_PK_EVENT,1,1,0,3,2,10,20,0,1,0,30,40,5,2,1").status, 0);
    const PkEventList* list = PK_pGetEventList(1);
    ASSERT_EQ(list->count, 2);
    const PkEvent& first = list->events[0];
    const PkEvent& second = list->events[1];
    EXPECT_EQ(first.virtualX, 10);
    EXPECT_EQ(first.actionCode, 1);
    EXPECT_EQ(first.relative, 0);
    // The client does not send this flag. It follows from mode 0 with order 3, which marks just
    // the first point of a list.
    EXPECT_EQ(first.settle, 1);
    EXPECT_EQ(second.virtualZ, 5);
    EXPECT_EQ(second.actionCode, 2);
    EXPECT_EQ(second.relative, 1);
    EXPECT_EQ(second.settle, 0);
    // Without a conversion table the stage point is the client's.
    EXPECT_EQ(second.stageX, 30);
    EXPECT_EQ(second.stageY, 40);
}

TEST_F(EventLists, CoordinateErrorKeepsTheEarlierPoints) {
    // The "x" stands where the second point's first coordinate belongs. The first point has been
    // read by then and is kept.
    Reply r = send("SET_PK_EVENT,2,1,0,0,2,1,2,3,1,0,x,5,6,1,0");
    EXPECT_EQ(r.text, "SYNTAX ERROR: provide XYZ coordinates for the SET_PK_EVENT command.\n");
    const PkEventList* list = PK_pGetEventList(2);
    ASSERT_EQ(list->count, 2);
    EXPECT_EQ(list->events[0].actionCode, 1);
    // The count stays at 2, and the action code -1 shows that the second point was never filled
    // in, which makes the list invalid.
    EXPECT_EQ(list->events[1].actionCode, -1);
    EXPECT_EQ(PK_iValidateEventList(2), 1);
}

TEST(SettleOrdering, FlagsByModeAndOrder) {
    struct Case {
        int mode, order;
        std::vector<int> flags;
    };
    // In mode 0 the order decides: 0 marks no point, 1 marks all, 2 marks the first and third,
    // which here have action code 1, and 3 marks the first alone. Mode 2 clears the flags even
    // with order 1. An unknown order, mode 1 and an unknown mode leave them as they were.
    const Case cases[] = {
        {0, 0, {0, 0, 0}}, {0, 1, {1, 1, 1}}, {0, 2, {1, 0, 1}}, {0, 3, {1, 0, 0}},
        {0, 7, {9, 9, 9}}, {2, 1, {0, 0, 0}}, {1, 1, {9, 9, 9}}, {5, 1, {9, 9, 9}},
    };
    for (const Case& c : cases) {
        PkEvent events[3] = {};
        const int actions[3] = {1, 2, 1};
        for (int i = 0; i < 3; ++i) {
            events[i].actionCode = actions[i];
            // 9 is neither of the values the function writes, so a flag that was left alone can be
            // told from one that was cleared.
            events[i].settle = 9;
            events[i].stageX = i * 10.0;
            events[i].stageY = 100 - i;
        }
        testing::internal::CaptureStdout();
        EXPECT_EQ(PK_iSortEventList(events, 3, c.mode, c.order), 0);
        testing::internal::GetCapturedStdout();
        std::vector<int> flags = {events[0].settle, events[1].settle, events[2].settle};
        EXPECT_EQ(flags, c.flags) << c.mode << "/" << c.order;
        if (c.mode == 1) {
            // The points are (0, 100), (10, 99) and (20, 98), so 98 is the smallest y and 20 the
            // width of a row. The first point gets (100 - 98) * 20 + 0 = 40; by the same rule the
            // others come to 30 and 20.
            EXPECT_EQ(events[0].sortKey, 2 * 20 + 0);  // (y - 98) * 20 + x
        }
    }
    PkEvent none[1] = {};
    // An empty list is an error. The array is there just to pass a real pointer.
    EXPECT_EQ(PK_iSortEventList(none, 0, 0, 1), 1);
}

TEST(TimeGroups, GroupsGrowTheirIntervalsUntilTheLimit) {
    struct Case {
        int points, limit, grouping;
        double base, total_in;
        std::vector<int> sizes;
        std::vector<double> intervals;
        double total;
    };
    // In the first row 20 points make groups of 6, 6, 6 and 2 with intervals 1, 2, 5 and 10, and
    // the total is 6 + 12 + 30 + 20 = 68. With a limit of 2 the second group takes the remaining
    // 14 points: 6 + 28 = 34. Without grouping the given total is spread evenly: 11 points have 10
    // gaps, so 5 / 10 = 0.5. With no point or a single one there is no gap, and interval and total
    // become 0.
    const Case cases[] = {
        {20, 10, 1, 6, 0, {6, 6, 6, 2}, {1, 2, 5, 10}, 68},
        {20, 2, 1, 6, 0, {6, 14}, {1, 2}, 34},
        {0, 10, 1, 6, 5, {0}, {0}, 0},
        {1, 10, 1, 6, 5, {1}, {0}, 0},
        {11, 10, 0, 6, 5, {11}, {0.5}, 5},
    };
    for (const Case& c : cases) {
        // Goes in as the largest number of groups allowed and comes back as the number used. The
        // total works in both directions too: it is read when grouping is off and computed when it
        // is on.
        int groups = c.limit;
        double total = c.total_in;
        int sizes[16] = {};
        double intervals[16] = {};
        ASSERT_EQ(
            PK_iComputeTimeGroups(c.points, &groups, c.grouping, c.base, &total, sizes, intervals),
            0);
        // Must hold before the loop, which uses groups to index the expected vectors.
        ASSERT_EQ(groups, static_cast<int>(c.sizes.size())) << c.points << "/" << c.limit;
        for (int k = 0; k < groups; ++k) {
            EXPECT_EQ(sizes[k], c.sizes[k]) << k;
            EXPECT_DOUBLE_EQ(intervals[k], c.intervals[k]) << k;
        }
        EXPECT_DOUBLE_EQ(total, c.total);
    }
    int groups = 1;
    double total = 0;
    int sizes[1];
    double intervals[1];
    EXPECT_EQ(PK_iComputeTimeGroups(-1, &groups, 1, 6, &total, sizes, intervals), 1);
}

TEST_F(EventLists, PointsGoThroughTheStageCommandsConversion) {
    device_test::write_ini(
        "[Coordinate Conversion 1]\nTransform Type = 2\nCamera Stage Angle = 30\n"
        "XY Stage Angle = 92\nSize Scale X = 1.5\nSize Scale Y = 0.8\nSize Scale Z = 2\n"
        "Offset X = 100\nOffset Y = -50\nOffset Z = 3\n");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_EQ(QS_iLoadCoordTransforms(), 0);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    // The offsets are taken off first, so 250, -75, 10 becomes 150, -25, 7, and with a Z scale of
    // 2 the stage Z of the first point is 3.5. The second point becomes -140, 62.5, -3 and its Z
    // is -1.5.
    ASSERT_EQ(send("SET_PK_EVENT,1,1,0,0,2,250,-75,10,1,0,-40,12.5,0,1,1").status, 0);
    // Sends the second point again with the same values, so the first result comes from
    // SET_PK_EVENT and the second from SET_PK_POINT, and both commands have to convert alike.
    ASSERT_EQ(send("SET_PK_POINT,1,0,2,-40,12.5,0,1,1").status, 0);
    const PkEventList* list = PK_pGetEventList(1);
    char got[256];
    // Nine decimals, as in the script's output, so the two results can be compared as text.
    std::snprintf(got, sizeof got, "%.9f %.9f %.9f %.9f %.9f %.9f", list->events[0].stageX,
                  list->events[0].stageY, list->events[0].stageZ, list->events[1].stageX,
                  list->events[1].stageY, list->events[1].stageZ);
    // Type-2 conversion from virtual to stage coordinates, offsets first (the
    // angles with the INI's fixed value of pi).
    const char* script =
        "import numpy as np\n"
        "deg = 3.141592654 / 180.0\n"
        "cam, xy = 30.0 * deg, (92.0 - 90.0) * deg\n"
        "s = np.array([1.5, 0.8, 2.0]); off = np.array([100.0, -50.0, 3.0])\n"
        "out = []\n"
        "for p in ([250.0, -75.0, 10.0], [-40.0, 12.5, 0.0]):\n"
        "    x, y, z = np.array(p) - off\n"
        "    sec = 1.0 / np.cos(xy)\n"
        "    out += [(x * np.cos(cam + xy) / s[0] + y * np.sin(cam + xy) / s[1]) * sec,\n"
        "            (y * np.cos(cam) / s[1] - x * np.sin(cam) / s[0]) * sec, z / s[2]]\n"
        "print(' '.join('%.9f' % v for v in out))\n";
    std::string script_path = device_test::root().file("pk_reference.py");
    std::string log = device_test::root().file("pk_reference.log");
    ct_test::write_file(script_path, script);
    ct_test::write_file(log, "");
    // If the script fails, its output in the log is shown as the reason.
    ASSERT_EQ(ct_test::run_program({"/usr/bin/python3", script_path}, log), 0)
        << ct_test::read_file(log);
    // The script's print ends with a newline that the text in got does not have, so it is cut off
    // before the comparison.
    std::string expected = ct_test::read_file(log);
    while (!expected.empty() && expected.back() == '\n') expected.pop_back();
    EXPECT_EQ(std::string(got), expected);
}

}  // namespace
