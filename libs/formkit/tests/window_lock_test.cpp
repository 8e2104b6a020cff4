// The image-window input lock shared by the programs of a session.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "ct_test/arena_env.hpp"
#include "ct_test/child.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/xvfb.hpp"
#include "formkit/formkit.h"
#include "formkit/twins.h"
#include "formkit/window_lock.h"
#include "imwin/session.h"
#include "imwin/session_core.h"
#include "imwin/window.h"

namespace formkit {
void window_lock_init_events();
bool window_lock_dispatch(XEvent* event);
}  // namespace formkit

namespace {

using namespace std::chrono_literals;

// The session is this process's; the form library's calls run in a child
// of each case, as the library keeps its registrations for the process.
class WindowLock : public testing::Test {
  protected:
    void SetUp() override {
        env_.dir().unsetenv("DISPLAY");
        ASSERT_EQ(
            imwin::create_session_core(ct_test::ArenaEnv::kSessionHeap, nullptr, 0, 0, 1280, 1024),
            1);
    }
    void TearDown() override {
        IWConfigRemoveSemaphore();
        SMExit(&IW_arena_ptr, 1);
        IWDetach();
    }
    // Runs the case in a child, which ends the programs it left running.
    void in_child(const std::function<void()>& body) {
        ct_test::run_in_child([&] {
            body();
            for (int pid : children_) {
                kill(pid, SIGKILL);
                ct_test::wait_child(pid, std::chrono::seconds(30));
            }
        });
    }

    // Another program of the session: runs `fn` and reports its result
    // through a pipe, then stays alive (keep set) or ends.
    int program(const std::function<int()>& fn, bool keep, int* pid_out = nullptr) {
        int fds[2];
        if (pipe(fds) != 0) return -100;
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            IWDetach();
            int rc = IWAttach() == 1 ? fn() : -99;
            if (write(fds[1], &rc, sizeof rc) != sizeof rc) _exit(2);
            if (keep)
                for (;;) pause();
            _exit(0);
        }
        close(fds[1]);
        int rc = -100;
        if (read(fds[0], &rc, sizeof rc) != sizeof rc) rc = -101;
        close(fds[0]);
        if (keep) {
            children_.push_back(pid);
        } else {
            ct_test::wait_child(pid, std::chrono::seconds(30));
        }
        if (pid_out) *pid_out = pid;
        return rc;
    }

    ct_test::ArenaEnv env_{"wl"};
    std::vector<int> children_;
};

TEST_F(WindowLock, AHeldLockRefusesSharedKindsOnTheSameWindow) {
    in_child([&] {
        int holder_pid = 0;
        ASSERT_EQ(program([] { return WMRequestMonitorLock("Tool A", 3, 12, nullptr); }, true,
                          &holder_pid),
                  1);
        char holder[32] = "x";
        EXPECT_EQ(WMRequestMonitorLock("Tool B", 3, 12, holder), 0);
        EXPECT_STREQ(holder, "Tool A");
        EXPECT_EQ(WMRequestMonitorLock("Tool B", 3, 4, holder), 0);
        int other_window = WMRequestMonitorLock("Tool B", 4, 12, holder);
        EXPECT_GT(other_window, 1);
        EXPECT_STREQ(holder, "");
        int other_kind = WMRequestMonitorLock("Tool B", 3, 1, holder);
        EXPECT_GT(other_kind, 1);
        EXPECT_NE(other_kind, other_window);
        // The caller's own lock is handed back.
        EXPECT_EQ(WMRequestMonitorLock("Tool B", 4, 12, holder), other_window);

        struct Case {
            int window, code, found;
        };
        for (const Case& c : {Case{3, 4, 1}, Case{3, 5, 1}, Case{3, 2, 0}, Case{3, 1, 0},
                              Case{4, 4, 0} /* own lock */, Case{5, 4, 0}}) {
            char name[32] = "x";
            EXPECT_EQ(WMDoesMonitorLockExist(c.window, c.code, name), c.found)
                << "window " << c.window << " code " << c.code;
            EXPECT_STREQ(name, c.found ? "Tool A" : "");
        }

        // Once the holder is gone its lock goes to the next requester.
        kill(holder_pid, SIGKILL);
        ct_test::wait_child(holder_pid, std::chrono::seconds(30));
        children_.clear();
        EXPECT_EQ(WMRequestMonitorLock("Tool B", 3, 12, holder), 1);
        EXPECT_STREQ(holder, "");
    });
}

TEST_F(WindowLock, ReleaseFreesTheSlotForOthers) {
    in_child([&] {
        EXPECT_EQ(WMReleaseMonitorLock(1), 0);  // no list yet
        int slot = WMRequestMonitorLock("Tool B", 2, 12, nullptr);
        ASSERT_EQ(slot, 1);
        EXPECT_EQ(WMReleaseMonitorLock(6), 0);
        EXPECT_EQ(WMReleaseMonitorLock(slot), 1);
        EXPECT_EQ(program([] { return WMRequestMonitorLock("Tool A", 2, 12, nullptr); }, true), 1);
        EXPECT_EQ(WMDoesMonitorLockExist(2, 4, nullptr), 1);
    });
}

TEST_F(WindowLock, SixProgramsGrowTheListToTenSlots) {
    in_child([&] {
        for (int i = 1; i <= 6; ++i) {
            int slot =
                program([i] { return WMRequestMonitorLock("Tool", 10 + i, 12, nullptr); }, true);
            EXPECT_EQ(slot, i);
        }
        auto* count = static_cast<int32_t*>(IWRtNamedSHMAdd("WMMonitorLockCount"));
        ASSERT_NE(count, nullptr);
        EXPECT_EQ(*count, 10);
        auto* list = static_cast<WMMonitorLock**>(IWRtNamedSHMAdd("WMMonitorLockList"));
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list[0]->window, 11);
        EXPECT_EQ(list[5]->window, 16);
        EXPECT_EQ(list[6]->pid, -1);
        EXPECT_EQ(list[9]->window, -1);
    });
}

TEST_F(WindowLock, NamesAreCutTo25Characters) {
    in_child([&] {
        ASSERT_EQ(
            program(
                [] { return WMRequestMonitorLock(std::string(40, 'n').c_str(), 7, 12, nullptr); },
                true),
            1);
        char holder[32];
        EXPECT_EQ(WMRequestMonitorLock("B", 7, 8, holder), 0);
        EXPECT_EQ(std::string(holder), std::string(25, 'n'));
    });
}

TEST_F(WindowLock, EventRegistrationNeedsAWindow) {
    in_child([&] {
        auto fn = [](void*, XEvent*) {};
        EXPECT_EQ(WMCancelEventHandler(-1, 4), -1);  // nothing registered yet
        EXPECT_EQ(WMAddEventHandler(5, 4, fn, nullptr), -1);
    });
}

// Events of an image window reach the handler registered for their kind.
// Each case runs in a child with a display connection of its own, as the
// form library keeps its registrations, owner window and display for the
// process.
class WindowEvents : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
        ASSERT_EQ(
            imwin::create_session_core(ct_test::ArenaEnv::kSessionHeap, nullptr, 0, 0, 1280, 1024),
            1);
        // Window 3 shown on the screen.
        ASSERT_EQ(imwin::make_window_blocks(3), 1);
        IW_imwin_ptr->displayListTop = 3;
    }
    void TearDown() override {
        IWConfigRemoveSemaphore();
        SMExit(&IW_arena_ptr, 1);
        IWDetach();
    }
    void in_child(const std::function<void()>& body) {
        ct_test::run_in_child([&] {
            display_ = XOpenDisplay(nullptr);
            ASSERT_NE(display_, nullptr);
            image_ =
                XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 64, 64, 0, 0, 0);
            IW_imwin_ptr->windows[3].imageWindow = image_;
            formkit::window_lock_init_events();
            body();
            XCloseDisplay(display_);
        });
    }
    // The display-change notice of image window `window`, addressed to `owner`.
    static XEvent display_notice(Window owner, short window) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = owner;
        ev.xclient.format = 16;
        ev.xclient.data.s[0] = 4;
        ev.xclient.data.s[2] = window;
        return ev;
    }
    void send_motion(int x) {
        XEvent ev{};
        ev.xmotion.type = MotionNotify;
        ev.xmotion.window = image_;
        ev.xmotion.x = x;
        XSendEvent(display_, image_, False, 0, &ev);
    }

    ct_test::ArenaEnv env_{"we"};
    ct_test::Xvfb xvfb_;
    Display* display_ = nullptr;
    Window image_ = 0;
};

struct Calls {
    int count = 0;
    int last_x = -1;
    int last_type = 0;
};

void record(void* client, XEvent* ev) {
    auto* calls = static_cast<Calls*>(client);
    calls->count++;
    calls->last_type = ev->type;
    calls->last_x = ev->type == MotionNotify ? ev->xmotion.x : ev->xbutton.x;
}

TEST_F(WindowEvents, AMotionBurstArrivesAsOneCallWithTheNewestPosition) {
    in_child([&] {
        Calls motion, press;
        ASSERT_EQ(WMAddEventHandler(-1, 64, record, &motion), 1);
        ASSERT_EQ(WMAddEventHandler(-1, 4, record, &press), 1);
        for (int x : {5, 9, 17}) send_motion(x);
        XSync(display_, False);
        XEvent ev;
        XNextEvent(display_, &ev);
        // Switched off, nothing is delivered.
        EXPECT_FALSE(formkit::window_lock_dispatch(&ev));
        WMEnableIMWINEvent();
        EXPECT_TRUE(formkit::window_lock_dispatch(&ev));
        EXPECT_EQ(motion.count, 1);
        EXPECT_EQ(motion.last_x, 17);
        EXPECT_EQ(XPending(display_), 0);
        EXPECT_EQ(press.count, 0);

        XEvent b{};
        b.xbutton.type = ButtonPress;
        b.xbutton.window = image_;
        b.xbutton.x = 33;
        EXPECT_TRUE(formkit::window_lock_dispatch(&b));
        EXPECT_EQ(press.count, 1);
        EXPECT_EQ(press.last_x, 33);
        // Another X window's events are dropped.
        b.xbutton.window = image_ + 1;
        EXPECT_FALSE(formkit::window_lock_dispatch(&b));
        // After cancelling, the window's press handlers are gone.
        EXPECT_EQ(WMCancelEventHandler(-1, 4), 1);
        b.xbutton.window = image_;
        formkit::window_lock_dispatch(&b);
        EXPECT_EQ(press.count, 1);
        WMDisableIMWINEvent();
    });
}

TEST_F(WindowEvents, DisplayChangeNoticesGoToTheirWindowsEntries) {
    in_child([&] {
        Calls changes;
        ASSERT_EQ(WMProcDisplayChange(-1, record, &changes), 1);
        WMEnableIMWINEvent();
        // The owner window the registration named, as a lock records it.
        const int slot = WMRequestMonitorLock("we", 3, 1, nullptr);
        ASSERT_GT(slot, 0);
        auto** locks = static_cast<WMMonitorLock**>(IWRtNamedSHMAdd("WMMonitorLockList"));
        ASSERT_NE(locks, nullptr);
        const Window owner = Window(locks[slot - 1]->owner_window);
        ASSERT_NE(owner, 0u);
        XEvent ev = display_notice(owner, 3);
        EXPECT_TRUE(formkit::window_lock_dispatch(&ev));
        ev.xclient.data.s[2] = 5;
        formkit::window_lock_dispatch(&ev);
        EXPECT_EQ(changes.count, 1);
        // One sent to another window (an owner of forgotten windows) is taken
        // and given to no entry.
        ev.xclient.data.s[2] = 3;
        ev.xclient.window = owner + 1;
        EXPECT_TRUE(formkit::window_lock_dispatch(&ev));
        EXPECT_EQ(changes.count, 1);
        ev.xclient.window = owner;
        EXPECT_EQ(WMCancelDisplayChange(-1), 1);
        ev.xclient.data.s[2] = 3;
        formkit::window_lock_dispatch(&ev);
        EXPECT_EQ(changes.count, 1);
        WMDisableIMWINEvent();
    });
}

// The by-reference forms, as a program that passes every argument by
// address calls them: each reaches its function.
TEST_F(WindowEvents, ByReferenceFormsRegisterDispatchAndCancel) {
    in_child([&] {
        int all = -1, missing = 5;
        long press_mask = ButtonPressMask;
        Calls press, changes, messages;
        EXPECT_EQ(wmaddeventhandler_(&missing, &press_mask, record, &press), -1);
        ASSERT_EQ(wmaddeventhandler_(&all, &press_mask, record, &press), 1);
        ASSERT_EQ(wmprocdisplaychange_(&all, record, &changes), 1);
        ASSERT_EQ(wmprocclientmessage_([](Widget, void* client, XEvent* ev) { record(client, ev); },
                                       &messages),
                  1);
        const int slot = WMRequestMonitorLock("we", 3, 1, nullptr);
        auto** locks = static_cast<WMMonitorLock**>(IWRtNamedSHMAdd("WMMonitorLockList"));
        ASSERT_TRUE(slot > 0 && locks);
        const Window owner = Window(locks[slot - 1]->owner_window);
        WMReleaseMonitorLock(slot);

        XEvent b{};
        b.xbutton.type = ButtonPress;
        b.xbutton.window = image_;
        b.xbutton.x = 12;
        XEvent notice = display_notice(owner, 3);
        XEvent other = display_notice(owner, 3);
        other.xclient.data.s[0] = 7;
        auto dispatch_all = [&] {
            formkit::window_lock_dispatch(&b);
            formkit::window_lock_dispatch(&notice);
            formkit::window_lock_dispatch(&other);
        };
        dispatch_all();  // switched off: nothing delivered
        EXPECT_EQ(press.count + changes.count + messages.count, 0);
        wmenableimwinevent_();
        dispatch_all();
        EXPECT_EQ(press.count, 1);
        EXPECT_EQ(press.last_x, 12);
        EXPECT_EQ(changes.count, 1);
        EXPECT_EQ(messages.count, 1);
        EXPECT_EQ(messages.last_type, ClientMessage);

        EXPECT_EQ(wmcanceleventhandler_(&all, &press_mask), 1);
        EXPECT_EQ(wmcanceldisplaychange_(&all), 1);
        EXPECT_EQ(wmcancelclientmessage_(), 1);
        dispatch_all();
        EXPECT_EQ(press.count, 1);
        EXPECT_EQ(changes.count, 1);
        EXPECT_EQ(messages.count, 1);
        wmdisableimwinevent_();
    });
}

TEST_F(WindowEvents, NoticesReachTheLibrarysConnectionOnceItHasOne) {
    in_child([&] {
        Calls changes;
        // The owner a lock of window 3 records now.
        auto owner_now = [] {
            const int slot = WMRequestMonitorLock("we", 3, 1, nullptr);
            auto** locks = static_cast<WMMonitorLock**>(IWRtNamedSHMAdd("WMMonitorLockList"));
            const Window owner = slot > 0 && locks ? Window(locks[slot - 1]->owner_window) : 0;
            WMReleaseMonitorLock(slot);
            return owner;
        };
        // Registered before the form library has a display: the owner lies
        // on the image library's own connection.
        ASSERT_EQ(WMProcDisplayChange(-1, record, &changes), 1);
        const Window early = owner_now();
        ASSERT_NE(early, 0u);
        Widget form = WMInit("we");
        ASSERT_NE(form, nullptr);
        ASSERT_EQ(WMProcDisplayChange(-1, record, &changes), 1);
        const Window owner = owner_now();
        ASSERT_NE(owner, 0u);
        EXPECT_NE(owner, early);

        // A notice sent to it arrives on the library's connection, the one
        // its event loop reads.
        XEvent ev = display_notice(owner, 3);
        XSendEvent(display_, owner, False, 0, &ev);
        XSync(display_, False);
        Display* library = XtDisplay(form);
        XEvent got{};
        ASSERT_TRUE(ct_test::wait_until(
            [&] { return XCheckTypedEvent(library, ClientMessage, &got) == True; }, 10s));
        WMEnableIMWINEvent();
        EXPECT_TRUE(formkit::window_lock_dispatch(&got));
        EXPECT_EQ(changes.count, 2);  // both registrations of window 3
        WMCancelDisplayChange(-1);
        WMDisableIMWINEvent();
    });
}

TEST_F(WindowEvents, ServingPendingEventsHandsNoticesToTheirEntriesAndTakesTimeOuts) {
    // The loop that long waits run between their steps: a display-change
    // notice goes to its registration (Xt alone drops it, as no widget has
    // the owner window) and a due time-out runs.
    in_child([&] {
        Widget form = WMInit("we");
        ASSERT_NE(form, nullptr);
        Calls changes;
        ASSERT_EQ(WMProcDisplayChange(-1, record, &changes), 1);
        const int slot = WMRequestMonitorLock("we", 3, 1, nullptr);
        auto** locks = static_cast<WMMonitorLock**>(IWRtNamedSHMAdd("WMMonitorLockList"));
        ASSERT_TRUE(slot > 0 && locks);
        const Window owner = Window(locks[slot - 1]->owner_window);
        WMReleaseMonitorLock(slot);
        WMEnableIMWINEvent();
        bool timed_out = false;
        XtAppAddTimeOut(
            XtWidgetToApplicationContext(form), 0,
            [](XtPointer done, XtIntervalId*) { *static_cast<bool*>(done) = true; }, &timed_out);
        XEvent ev = display_notice(owner, 3);
        XSendEvent(display_, owner, False, 0, &ev);
        XSync(display_, False);
        EXPECT_TRUE(ct_test::wait_until(
            [&] {
                WMServePendingEvents();
                return changes.count == 1 && timed_out;
            },
            10s))
            << "notices " << changes.count << ", time-out " << timed_out;
        WMCancelDisplayChange(-1);
        WMDisableIMWINEvent();
    });
}

// From inside a question's wait: once the question shows, another client
// sends the display notice; once it was handled (or past a bound), the
// window manager's close answers the question.
struct QuestionStep {
    Display* peer;
    Window owner;
    const Calls* changes;
    bool sent;
    std::chrono::steady_clock::time_point deadline;
};

void question_step(XtPointer data, XtIntervalId*) {
    auto* st = static_cast<QuestionStep*>(data);
    Widget shell = XtNameToWidget(baseshell, "question_popup");
    XWindowAttributes a{};
    if (shell && XtIsRealized(shell)) XGetWindowAttributes(XtDisplay(shell), XtWindow(shell), &a);
    if (a.map_state == IsViewable) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        if (!st->sent) {
            ev.xclient.window = st->owner;
            ev.xclient.format = 16;
            ev.xclient.data.s[0] = 4;
            ev.xclient.data.s[2] = 3;
            XSendEvent(st->peer, st->owner, False, 0, &ev);
            XFlush(st->peer);
            st->sent = true;
        } else if (st->changes->count > 0 || std::chrono::steady_clock::now() > st->deadline) {
            ev.xclient.window = XtWindow(shell);
            ev.xclient.message_type = XInternAtom(st->peer, "WM_PROTOCOLS", False);
            ev.xclient.format = 32;
            ev.xclient.data.l[0] = long(XInternAtom(st->peer, "WM_DELETE_WINDOW", False));
            XSendEvent(st->peer, XtWindow(shell), False, NoEventMask, &ev);
            XFlush(st->peer);
            return;
        }
    }
    XtAppAddTimeOut(WMRetAppContext(), 10, question_step, data);
}

// While a question waits for its answer, a display notice that arrives
// still reaches its registration: the window it names is redrawn then, not
// left with a stale picture.
TEST_F(WindowEvents, ANoticeSentWhileAQuestionWaitsReachesItsRegistration) {
    in_child([&] {
        ASSERT_NE(WMInit("we"), nullptr);
        WMDisplay();
        Calls changes;
        ASSERT_EQ(WMProcDisplayChange(-1, record, &changes), 1);
        WMEnableIMWINEvent();
        const int slot = WMRequestMonitorLock("we", 3, 1, nullptr);
        auto** locks = static_cast<WMMonitorLock**>(IWRtNamedSHMAdd("WMMonitorLockList"));
        ASSERT_TRUE(slot > 0 && locks);
        const Window owner = Window(locks[slot - 1]->owner_window);
        WMReleaseMonitorLock(slot);

        QuestionStep step{display_, owner, &changes, false, std::chrono::steady_clock::now() + 10s};
        XtAppAddTimeOut(WMRetAppContext(), 10, question_step, &step);
        EXPECT_EQ(WMConfirm("Go on?"), 0);
        EXPECT_TRUE(step.sent);
        EXPECT_EQ(changes.count, 1);
        WMCancelDisplayChange(-1);
        WMDisableIMWINEvent();
    });
}

}  // namespace
