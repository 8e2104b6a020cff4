// Window lists: existing and shown windows as the display processes keep
// the table and the display list, names that stand for windows or files,
// the operations applied to every shown window, and the session values.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "../../session/tests/session_fixture.hpp"
#include "ct_test/xvfb.hpp"
#include "request_recorder.hpp"

namespace {

// Tests the functions that walk the session's window table and its linked list of shown windows.
// No display process keeps that list here, so the tests write the shared records themselves
// through rec() and show(), then ask the library what it sees. Being in the table and being shown
// are separate states: show() never sets exists. Only the last test builds real windows, with
// recorders that take their requests.
class WindowLists : public session_test::Session {
  protected:
    ImageWindowRecord& rec(int w) { return IW_imwin_ptr->windows[w]; }
    // The display list in this order, as the display processes link it.
    void show(const std::vector<int>& order) {
        SessionControlBlock* scb = IW_imwin_ptr;
        // Every link is cleared first, so a window shown earlier does not keep an old neighbour.
        // show({5, 2}) then gives window 5 the links -1 and 2, window 2 the links 5 and -1, top 5,
        // last 2 and a count of 2.
        for (int w = 0; w < scb->maxWindows; ++w) rec(w).prevDisplayed = rec(w).nextDisplayed = -1;
        for (size_t i = 0; i < order.size(); ++i) {
            rec(order[i]).prevDisplayed = i == 0 ? -1 : order[i - 1];
            rec(order[i]).nextDisplayed = i + 1 == order.size() ? -1 : order[i + 1];
        }
        scb->displayListTop = order.empty() ? -1 : order.front();
        scb->displayListLast = order.empty() ? -1 : order.back();
        scb->displayedCount = int(order.size());
    }
    std::vector<int> all_windows() {
        // The count is known only after the call, so the list has room for the largest possible
        // number of windows and is cut afterwards. A count left at -1 gives an empty list.
        std::vector<int> list(IWRtMaxWin(), -1);
        int count = -1;
        EXPECT_EQ(IWRtAllWin(&count, list.data()), 1);
        list.resize(count < 0 ? 0 : count);
        return list;
    }
    std::vector<int> shown_windows() {
        std::vector<int> list(IWRtMaxWin(), -1);
        int count = -1;
        // Goes through the by-reference twin, so the twin is tested along with the list.
        EXPECT_EQ(iwrtdiswinlist_(&count, list.data()), 1);
        list.resize(count < 0 ? 0 : count);
        return list;
    }
};

TEST_F(WindowLists, ExistingAndShownWindows) {
    EXPECT_EQ(IWRtMaxWin(), 100);
    EXPECT_TRUE(all_windows().empty());
    EXPECT_TRUE(shown_windows().empty());
    EXPECT_EQ(IWRtTopDLWin(), -1);

    // Marked out of order on purpose: the table is reported by ascending number, the display list
    // in its own order.
    for (int w : {9, 2, 5}) rec(w).exists = 1;
    show({5, 2});
    EXPECT_EQ(all_windows(), (std::vector<int>{2, 5, 9}));
    EXPECT_EQ(shown_windows(), (std::vector<int>{5, 2}));
    EXPECT_EQ(IWRtTopDLWin(), 5);
    EXPECT_EQ(IWRtLastDLWin(), 2);
    EXPECT_EQ(IWRtNumDisWin(), 2);
    // A next window of -1 has several meanings: 2 is the last one shown, 9 exists but is not
    // shown, and the rest are no valid numbers. The mapped value tells them apart as 1, 0 and -1.
    // Window 100 is just past the end of the table.
    const struct {
        int window, next, mapped;
    } cases[] = {{5, 2, 1},    {2, -1, 1},    {9, -1, 0},   {0, -1, -1},
                 {-1, -1, -1}, {100, -1, -1}, {150, -1, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(IWRtNextDLWin(c.window), c.next) << "window " << c.window;
        EXPECT_EQ(IKIsWinMap(c.window), c.mapped) << "window " << c.window;
    }

    // A list of one window: both links -1, the window is the top.
    show({9});
    EXPECT_EQ(shown_windows(), std::vector<int>{9});
    EXPECT_EQ(IKIsWinMap(9), 1);
    EXPECT_EQ(IKIsWinMap(5), 0);
    int nine = 9;
    EXPECT_EQ(iwrtnextdlwin_(&nine), -1);
}

TEST_F(WindowLists, NamesOfWindowsAndFiles) {
    rec(7).exists = 1;
    std::string file = env_.file("cells.dv");
    std::ofstream(file) << "x";
    // The answer is the window's number for an existing window, 0 for a file and -1 for neither.
    EXPECT_EQ(IWFileExist("7"), 7);
    EXPECT_EQ(iwfileexist_("7"), 7);
    EXPECT_EQ(IWFileExist(file.c_str()), 0);
    EXPECT_EQ(IWFileExist(env_.file("missing.dv").c_str()), -1);

    // A name of digits always stands for a window, even beside a file of
    // that name.
    char saved[4096];
    // The digit names must be relative, so the test changes the folder of the whole process and
    // puts it back at the end. The checks in between are not fatal, so a failed one cannot skip
    // the return.
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(env_.home().c_str()), 0);
    std::ofstream("8") << "x";
    std::ofstream("12a") << "x";
    EXPECT_EQ(IWFileExist("8"), -1);
    EXPECT_EQ(IWFileExist("0"), -1);
    EXPECT_EQ(IWFileExist("100"), -1);
    EXPECT_EQ(IWFileExist("12a"), 0);
    EXPECT_EQ(IWFileExist(""), -1);
    ASSERT_EQ(chdir(saved), 0);
}

TEST_F(WindowLists, SessionValues) {
    SessionControlBlock* scb = IW_imwin_ptr;
    int x, y, w, h;
    ASSERT_EQ(iwrtscrngeom_(&x, &y, &w, &h), 1);
    EXPECT_EQ(x, scb->screenX);
    EXPECT_EQ(w, scb->screenWidth);
    EXPECT_EQ(h, scb->screenHeight);

    ASSERT_EQ(IWResizeWorkingUnit(50), 1);
    // The size is given in units of 1048576 bytes: 50 * 1048576 = 52428800. It can then be read
    // back under both configuration names.
    EXPECT_EQ(scb->workingUnitBytes, 52428800u);
    int unit = 0;
    EXPECT_EQ(IWGetConfigInt("CT_WORKING_UNIT", &unit), 1);
    EXPECT_EQ(unit, 50);
    EXPECT_EQ(IWGetConfigInt("LV_WORKING_UNIT", &unit), 1);
    EXPECT_EQ(unit, 50);

    int a = 2, b = 0, c = 1;
    ASSERT_EQ(iwalquepri_(&a, &b, &c), 1);
    EXPECT_EQ(scb->queuePriority[0], 2);
    EXPECT_EQ(scb->queuePriority[1], 0);
    EXPECT_EQ(scb->queuePriority[2], 1);

    unsigned long long id = 0x3c00001ull;
    iwsetmemusagewid_(&id);
    EXPECT_EQ(scb->memUsageWindow, id);
    // What comes back is the address of the library's pointer variable, not the pointer's value.
    EXPECT_EQ(IWRetArenaPtr(), &IW_arena_ptr);
    EXPECT_EQ(iertarenaptr_(), &IW_arena_ptr);
}

// With an empty display list each step succeeds without doing anything, even though a window
// exists.
TEST_F(WindowLists, NothingShownNothingSent) {
    rec(3).exists = 1;
    rec(3).monitorPid = getpid();  // a request would wait for a reply
    for (int (*step)(void) :
         {IWDLFirstSec, IWDLLastSec, IWDLPrevSec, IWDLNextSec, IWDLIncZoom, IWDLDecZoom})
        EXPECT_EQ(step(), 1);
    EXPECT_EQ(iwdlnextsec(), 1);
    rec(3).monitorPid = 0;
}

using window_test::RequestRecorder;

// The recorders stand in for the display processes of windows 2 and 6, so each request a step
// sends can be counted per window.
TEST_F(WindowLists, StepsReachEveryShownWindowAndStopAtAFailure) {
    // Declared before the recorders, so it is destroyed after them.
    ct_test::Xvfb server;
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_EQ(imwin::make_window_blocks(2), 1);
    ASSERT_EQ(imwin::make_window_blocks(6), 1);
    RequestRecorder two(2), six(6);
    ASSERT_TRUE(two.ready());
    ASSERT_TRUE(six.ready());
    show({6, 2});

    EXPECT_EQ(IWDLNextSec(), 1);
    // One step sends the same two requests, in this order, to each shown window.
    EXPECT_EQ(six.codes(), (std::vector<int>{19, 1}));
    EXPECT_EQ(two.codes(), (std::vector<int>{19, 1}));
    EXPECT_EQ(iwdlinczoom_(), 1);
    EXPECT_EQ(rec(6).zoom, 2);
    EXPECT_EQ(rec(2).zoom, 2);

    // The first window's step fails: the walk ends there.
    two.clear();
    six.clear();
    // Without a display process the step fails for window 6. As 6 is at the top of the list,
    // window 2 must receive nothing.
    rec(6).monitorPid = 0;
    EXPECT_EQ(IWDLFirstSec(), -1);
    EXPECT_EQ(two.count(), 0);
    // Puts the recorder's process back in the record before the recorders are destroyed.
    rec(6).monitorPid = six.pid();
}

}  // namespace
