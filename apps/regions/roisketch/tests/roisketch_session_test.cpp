// RoiSketch as a child of a launched session: binding, refusals, the shared
// set read back by an independent walk of its blocks, and gestures typed
// with XTest at the window's own pixels.

#include "monitor_session.hpp"
// clang-format off
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// clang-format on
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "formkit/dialog_hook.h"
#include "formkit/window_lock.h"
#include "imwin/window.h"
#include "regions/polygon.h"
#include "runutils/ct_run_utils.h"

namespace {

using monitor_test::MonitorSession;
using namespace std::chrono_literals;

constexpr int kWindow = 5, kNx = 64, kNy = 48;

// The pair of blocks as another program of the session sees them.
struct SetView {
    Polygon** heads = nullptr;
    int32_t* users = nullptr;
};
SetView view(int window) {
    char list[64], users[64];
    std::snprintf(list, sizeof list, "POLYGON_LIST_%d", window);
    std::snprintf(users, sizeof users, "NP_LIST_%d", window);
    return {static_cast<Polygon**>(IWRtNamedSHMAdd(list)),
            static_cast<int32_t*>(IWRtNamedSHMAdd(users))};
}
int users_of(int window) {
    SetView v = view(window);
    return v.users ? *v.users : 0;
}

class RoiSketchSession : public MonitorSession {
  protected:
    void SetUp() override {
        MonitorSession::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NE(open_window(kWindow, kNx, kNy), nullptr);
        ASSERT_TRUE(write_plane(kWindow, kNx, kNy, 0, 0, 0, std::vector<uint16_t>(kNx * kNy, 300)));
        place(kWindow, kNx * 2 + 14, kNy * 2 + 14, 2);
        display_ = XOpenDisplay(xvfb_.display().c_str());
        ASSERT_NE(display_, nullptr);
        sink_ = env_.file("dialogs.txt");
    }
    void TearDown() override {
        for (pid_t pid : editors_)
            if (pid > 0 && kill(pid, 0) == 0) {
                kill(pid, SIGKILL);
                ct_test::wait_child(pid, 5s);
            }
        if (display_) XCloseDisplay(display_);
        // The library's connection to this case's server, opened by the
        // requests to the display program, ends with the server.
        if (IW_appl_display) XCloseDisplay(IW_appl_display);
        IW_appl_display = nullptr;
        MonitorSession::TearDown();
    }

    pid_t start_editor(const std::string& argument) {
        std::string program = std::string(std::getenv("CT_STAGE")) + "/bin/x86_64/RoiSketch";
        std::string log = env_.file("roisketch.log");
        std::string display = xvfb_.display();
        std::fflush(nullptr);
        pid_t parent = getpid();
        pid_t pid = fork();
        if (pid == 0) {
            ct_test::end_with_parent(parent);
            setenv("DISPLAY", display.c_str(), 1);
            setenv("WM_DIALOG_SINK", sink_.c_str(), 1);
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            if (argument.empty())
                execl(program.c_str(), "RoiSketch", nullptr);
            else
                execl(program.c_str(), "RoiSketch", argument.c_str(), nullptr);
            _exit(127);
        }
        editors_.push_back(pid);
        return pid;
    }
    // Asks an editor to quit as the session's shutdown does; its exit status.
    int quit(pid_t pid) {
        kill(pid, SIGQUIT);
        int status = ct_test::wait_child(pid, 30s);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::vector<std::string> texts(const char* kind) {
        return formkit::read_dialog_texts(sink_, kind);
    }
    bool wait_text(const char* kind, const std::string& text) {
        return ct_test::wait_until([&] {
            for (const std::string& t : texts(kind))
                if (t == text) return true;
            return false;
        });
    }

    // The root position where the pointer gives data pixel (x, y).
    void root_of(int x, int y, int& rx, int& ry) {
        int column = -1, row = -1;
        data_to_area(kWindow, 0, x, y, column, row);
        Window child;
        XTranslateCoordinates(display_, Window(scb_->windows[kWindow].overlayWindow),
                              DefaultRootWindow(display_), column, row, &rx, &ry, &child);
    }
    void click(int x, int y, unsigned modifier = 0) {
        int rx = 0, ry = 0;
        root_of(x, y, rx, ry);
        KeyCode mod = modifier ? XKeysymToKeycode(display_, modifier) : 0;
        if (mod) XTestFakeKeyEvent(display_, mod, True, 0);
        XTestFakeMotionEvent(display_, -1, rx, ry, 0);
        XTestFakeButtonEvent(display_, 1, True, 0);
        XTestFakeButtonEvent(display_, 1, False, 0);
        if (mod) XTestFakeKeyEvent(display_, mod, False, 0);
        XSync(display_, False);
    }
    // A key typed with the pointer over data pixel (x, y).
    void key(KeySym symbol, int x = 32, int y = 24) {
        int rx = 0, ry = 0;
        root_of(x, y, rx, ry);
        XTestFakeMotionEvent(display_, -1, rx, ry, 0);
        KeyCode code = XKeysymToKeycode(display_, symbol);
        XTestFakeKeyEvent(display_, code, True, 0);
        XTestFakeKeyEvent(display_, code, False, 0);
        XSync(display_, False);
    }
    // A polygon of section 0 with this number, once one is there.
    const Polygon* numbered(int number) {
        const Polygon* found = nullptr;
        ct_test::wait_until([&] {
            SetView v = view(kWindow);
            if (!v.heads) return false;
            for (const Polygon* p = v.heads[0]; p; p = p->next)
                if (p->number == number && p->closed) found = p;
            return found != nullptr;
        });
        return found;
    }

    // Asks a shell to close, as the window manager does.
    void send_close(Window shell) {
        XEvent close{};
        close.xclient.type = ClientMessage;
        close.xclient.window = shell;
        close.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        close.xclient.format = 32;
        close.xclient.data.l[0] = long(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        close.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, shell, False, 0, &close);
        XFlush(display_);
    }
    void close_window() { send_close(Window(scb_->windows[kWindow].shellWindow)); }
    // The mapped top-level window with that title, or 0.
    Window top_level(const char* title) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count))
            return 0;
        for (unsigned i = 0; i < count && !found; ++i) {
            char* name = nullptr;
            XWindowAttributes at{};
            if (XFetchName(display_, children[i], &name) && name) {
                if (std::strcmp(name, title) == 0 &&
                    XGetWindowAttributes(display_, children[i], &at) && at.map_state == IsViewable)
                    found = children[i];
                XFree(name);
            }
        }
        if (children) XFree(children);
        return found;
    }
    // Counts the test in as a second user of the set, as the polygon finder
    // does, and adds a polygon of its own to section 0.
    Polygon* join_as_peer() {
        if (polygon_lock_acquire(kWindow) != 1) return nullptr;
        SetView v = view(kWindow);
        Polygon* p = v.heads && v.users ? polygon_alloc() : nullptr;
        if (p) {
            ++*v.users;
            p->number = 7;
            p->closed = 1;
            p->pointCount = 3;
            p->points[0] = {40, 40, 0};
            p->points[1] = {44, 40, 0};
            p->points[2] = {44, 44, 0};
            p->next = v.heads[0];
            v.heads[0] = p;
        }
        polygon_lock_release(kWindow);
        return p;
    }
    // Counts the test off; the last user frees the set.
    void leave_as_peer() {
        ASSERT_EQ(polygon_lock_acquire(kWindow), 1);
        SetView v = view(kWindow);
        if (v.users && --*v.users == 0) {
            polygon_free_all(v.heads, 1);
            IWFreeNamedSHM(v.heads);
            IWFreeNamedSHM(v.users);
        }
        polygon_lock_release(kWindow);
    }

    Display* display_ = nullptr;
    std::string sink_;
    std::vector<pid_t> editors_;
};

TEST_F(RoiSketchSession, PeersShareTheSetAndTheLastUserFreesIt) {
    pid_t first = start_editor(std::to_string(kWindow));
    ASSERT_TRUE(ct_test::wait_until([] { return users_of(kWindow) == 1; }, 30s));
    // A peer joins as the polygon finder would and adds polygon 7.
    ASSERT_EQ(polygon_lock_acquire(kWindow), 1);
    SetView v = view(kWindow);
    ++*v.users;
    Polygon* seven = polygon_alloc();
    ASSERT_NE(seven, nullptr);
    seven->number = 7;
    seven->pointCount = 3;
    seven->points[0] = {40, 40, 0};
    seven->points[1] = {44, 40, 0};
    seven->points[2] = {44, 44, 0};
    v.heads[0] = seven;
    polygon_lock_release(kWindow);

    EXPECT_EQ(quit(first), 0);
    EXPECT_EQ(users_of(kWindow), 1);
    ASSERT_NE(view(kWindow).heads, nullptr);
    EXPECT_EQ(view(kWindow).heads[0], seven);  // the polygons survive

    // A second editor joins the set that is there and numbers on from 7.
    pid_t second = start_editor(std::to_string(kWindow));
    ASSERT_TRUE(ct_test::wait_until([] { return users_of(kWindow) == 2; }, 30s));
    key(XK_2);  // the "Add polygon" tool
    for (auto [x, y] : {std::pair{10, 10}, {30, 10}, {30, 30}, {10, 30}, {11, 11}}) click(x, y);
    const Polygon* drawn = numbered(8);
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(drawn->pointCount, 4);
    EXPECT_NEAR(drawn->points[0].x, 10, 0.5);
    EXPECT_NEAR(drawn->points[2].y, 30, 0.5);

    EXPECT_EQ(quit(second), 0);
    EXPECT_EQ(users_of(kWindow), 1);
    ASSERT_EQ(polygon_lock_acquire(kWindow), 1);
    v = view(kWindow);
    if (--*v.users == 0) {
        polygon_free_all(v.heads, 1);
        IWFreeNamedSHM(v.heads);
        IWFreeNamedSHM(v.users);
    }
    polygon_lock_release(kWindow);
    EXPECT_TRUE(texts("ERROR").empty());
}

// The input lock admits one editor per window: a second one is refused by
// the first's lock and leaves the set and its count alone.
TEST_F(RoiSketchSession, ASecondEditorOfTheWindowIsRefused) {
    pid_t first = start_editor(std::to_string(kWindow));
    ASSERT_TRUE(ct_test::wait_until([] { return users_of(kWindow) == 1; }, 30s));
    pid_t second = start_editor(std::to_string(kWindow));
    EXPECT_TRUE(wait_text("WARNING",
                          "Warning from the \"Edit Polygon\" tool:\n\nThe \"Edit Polygon\" tool "
                          "has control of input from this window.\nTo define polygons in this "
                          "window, you will need to close\nthe \"Edit Polygon\" tool."));
    EXPECT_EQ(quit(second), 0);
    EXPECT_EQ(users_of(kWindow), 1);
    EXPECT_EQ(quit(first), 0);
    EXPECT_EQ(view(kWindow).heads, nullptr);
}

TEST_F(RoiSketchSession, TheLastEditorRemovesBothBlocks) {
    pid_t editor = start_editor(std::to_string(kWindow));
    ASSERT_TRUE(ct_test::wait_until([] { return users_of(kWindow) == 1; }, 30s));
    // Two clicked points cannot close; a space asks to close all the same.
    key(XK_2);
    click(10, 10);
    click(20, 10);
    ASSERT_TRUE(ct_test::wait_until([] {
        SetView v = view(kWindow);
        return v.heads && v.heads[0] && v.heads[0]->pointCount == 2;
    }));
    key(XK_space);
    EXPECT_TRUE(wait_text("ERROR", "Polygons Must Contain At Least Three Points"));
    EXPECT_EQ(quit(editor), 0);
    EXPECT_EQ(view(kWindow).heads, nullptr);
    EXPECT_EQ(view(kWindow).users, nullptr);
}

TEST_F(RoiSketchSession, WindowsThatCannotBeBoundAreRefused) {
    // A second window of two panels.
    constexpr int kPanels = 6;
    ImageWindowRecord* rec = open_window(kPanels, 16, 16);
    ASSERT_NE(rec, nullptr);
    rec->info->panels = 2;
    // A window of two sections whose set block was made for one.
    constexpr int kStale = 7;
    ASSERT_NE(open_window(kStale, 16, 16, 2), nullptr);
    void* stale = IWAlcNamedSHM(1, sizeof(Polygon*), "POLYGON_LIST_7");
    ASSERT_NE(stale, nullptr);
    struct Case {
        std::string argument;
        const char* kind;
        const char* text;
    } cases[] = {
        {"image.dv", "ERROR", "Use An Existing Window"},
        {"9", "ERROR", "Use An Existing Window"},
        {std::to_string(kPanels), "WARNING",
         "This tool is not compatible with\nimages containing panels."},
        {std::to_string(kStale), "ERROR",
         "The polygon set of window 7 belongs to another image and cannot be used"},
    };
    for (const Case& c : cases) {
        std::remove(sink_.c_str());
        pid_t editor = start_editor(c.argument);
        EXPECT_TRUE(wait_text(c.kind, c.text)) << c.argument;
        EXPECT_EQ(quit(editor), 0) << c.argument;
        EXPECT_EQ(view(0).heads, nullptr) << c.argument;
        EXPECT_EQ(view(kPanels).heads, nullptr) << c.argument;
    }
    EXPECT_EQ(view(kStale).heads, stale);  // left as it was, and not counted
    EXPECT_EQ(view(kStale).users, nullptr);
    IWFreeNamedSHM(stale);
}

// Started without a window number, the editor binds the displayed window
// that holds data only when it is the only one.
TEST_F(RoiSketchSession, WithoutAWindowNumberTheOnlyDataWindowIsBound) {
    pid_t editor = start_editor("");
    EXPECT_TRUE(ct_test::wait_until([] { return users_of(kWindow) == 1; }, 30s));
    EXPECT_EQ(quit(editor), 0);
    EXPECT_EQ(view(kWindow).heads, nullptr);

    constexpr int kOther = 6;
    ASSERT_NE(open_window(kOther, 16, 16), nullptr);
    ASSERT_TRUE(ct_test::wait_until([] {
        std::vector<int> list(static_cast<size_t>(IWRtMaxWin()));
        int count = 0;
        IWRtDisWinList(&count, list.data());
        return count == 2;
    }));
    // With both set locks held here, a binding would end in the lock error.
    ASSERT_EQ(polygon_lock_acquire(kWindow), 1);
    ASSERT_EQ(polygon_lock_acquire(kOther), 1);
    editor = start_editor("");
    // Once registered, the quit is served by the event loop, which runs after
    // the choice is made.
    EXPECT_TRUE(ct_test::wait_until(
        [&] { return CTIsChildProgramRunning("RoiSketch", nullptr) == editor; }, 30s));
    EXPECT_EQ(quit(editor), 0);
    polygon_lock_release(kWindow);
    polygon_lock_release(kOther);
    EXPECT_EQ(view(kWindow).users, nullptr);
    EXPECT_EQ(view(kOther).users, nullptr);
    EXPECT_TRUE(texts("ERROR").empty());
}

TEST_F(RoiSketchSession, AnotherToolsInputLockWarnsOnce) {
    char holder[64] = "";
    int slot = WMRequestMonitorLock("Line Profile", kWindow, 12, holder);
    ASSERT_GT(slot, 0);
    pid_t editor = start_editor(std::to_string(kWindow));
    const std::string warning =
        "Warning from the \"Edit Polygon\" tool:\n\nThe \"Line Profile\" tool has control of "
        "input from this window.\nTo define polygons in this window, you will need to "
        "close\nthe \"Line Profile\" tool.";
    EXPECT_TRUE(wait_text("WARNING", warning));
    EXPECT_EQ(users_of(kWindow), 0);
    WMReleaseMonitorLock(slot);
    EXPECT_EQ(quit(editor), 0);
    EXPECT_EQ(texts("WARNING").size(), 1u);
}

TEST_F(RoiSketchSession, ClosingTheWindowEndsTheEditor) {
    pid_t editor = start_editor(std::to_string(kWindow));
    ASSERT_TRUE(ct_test::wait_until([] { return users_of(kWindow) == 1; }, 30s));
    close_window();
    int status = ct_test::wait_child(editor, 30s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(view(kWindow).heads, nullptr);
    IMClose(kWindow);
}

// The editor leaves a closing window's set as any user does: a peer still
// attached keeps it and its polygons.
TEST_F(RoiSketchSession, ClosingTheWindowLeavesAPeersSet) {
    pid_t editor = start_editor(std::to_string(kWindow));
    ASSERT_TRUE(ct_test::wait_until([] { return users_of(kWindow) == 1; }, 30s));
    Polygon* theirs = join_as_peer();
    ASSERT_NE(theirs, nullptr);
    close_window();
    int status = ct_test::wait_child(editor, 30s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(users_of(kWindow), 1);
    ASSERT_NE(view(kWindow).heads, nullptr);
    EXPECT_EQ(view(kWindow).heads[0], theirs);
    EXPECT_EQ(theirs->points[0].x, 40);
    leave_as_peer();
    EXPECT_EQ(view(kWindow).heads, nullptr);
    IMClose(kWindow);
}

// An edit waits for the set lock a peer holds and goes on once it is free.
TEST_F(RoiSketchSession, APeerHoldingTheLockDelaysAnEdit) {
    pid_t editor = start_editor(std::to_string(kWindow));
    ASSERT_TRUE(ct_test::wait_until([] { return users_of(kWindow) == 1; }, 30s));
    // A first point shows the editor bound and at its gestures.
    key(XK_2);
    click(10, 10);
    ASSERT_TRUE(ct_test::wait_until([] {
        SetView v = view(kWindow);
        return v.heads && v.heads[0] && v.heads[0]->pointCount == 1;
    }));
    ASSERT_EQ(polygon_lock_acquire(kWindow), 1);
    // Held under a value of the test's own: the editor's attempt on the held
    // lock writes 1 over it, its sign that it waits.
    const std::string lock_name = "POLYGON_LOCK_" + std::to_string(kWindow);
    auto* flag = static_cast<uint8_t*>(IWRtNamedSHMAdd(lock_name.c_str()));
    ASSERT_NE(flag, nullptr);
    std::atomic_ref<uint8_t>(*flag).store(2);
    for (auto [x, y] : {std::pair{30, 10}, {30, 30}, {10, 30}, {11, 11}}) click(x, y);
    EXPECT_TRUE(
        ct_test::wait_until([&] { return std::atomic_ref<uint8_t>(*flag).load() == 1; }, 10s));
    EXPECT_EQ(view(kWindow).heads[0]->pointCount, 1);
    polygon_lock_release(kWindow);
    const Polygon* drawn = numbered(1);
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(drawn->pointCount, 4);
    EXPECT_EQ(quit(editor), 0);
    EXPECT_TRUE(texts("ERROR").empty());
}

// A peer frees and replaces the set's polygons, under the lock, while the
// editor selects, moves, smooths, deletes and redraws them: the editor only
// ever touches records that are linked in the set.
TEST_F(RoiSketchSession, APeerFreeingPolygonsUnderTheEditor) {
    pid_t editor = start_editor(std::to_string(kWindow));
    ASSERT_TRUE(ct_test::wait_until([] { return users_of(kWindow) == 1; }, 30s));
    key(XK_2);
    for (auto [x, y] : {std::pair{10, 10}, {30, 10}, {30, 30}, {10, 30}, {11, 11}}) click(x, y);
    ASSERT_NE(numbered(1), nullptr);  // closed, and the editor's current polygon
    key(XK_1);
    const KeySym edits[] = {XK_Right, XK_s, XK_f, XK_Up, XK_e, XK_c, XK_v, XK_d, XK_u};
    for (int round = 0; round < 12; ++round) {
        // Taken once the editor lets go, rather than on the lock's slow poll.
        const std::string lock_name = "POLYGON_LOCK_" + std::to_string(kWindow);
        auto* flag = static_cast<volatile uint8_t*>(IWRtNamedSHMAdd(lock_name.c_str()));
        ASSERT_NE(flag, nullptr);
        ct_test::wait_until([&] { return *flag == 0; });
        ASSERT_EQ(polygon_lock_acquire(kWindow), 1);
        SetView v = view(kWindow);
        polygon_free_all(v.heads, 1);
        Polygon* triangle = polygon_alloc();  // room for three points
        ASSERT_NE(triangle, nullptr);
        triangle->number = 20 + round;
        triangle->pointCount = 3;
        const float x0 = float(8 + round);
        triangle->points[0] = {x0, 8, 0};
        triangle->points[1] = {x0 + 20, 8, 0};
        triangle->points[2] = {x0 + 20, 28, 0};
        v.heads[0] = triangle;
        polygon_lock_release(kWindow);
        click(int(x0) + 15, 12);  // selects the peer's triangle
        key(edits[size_t(round) % std::size(edits)], int(x0) + 15, 12);
        // A colour mode change makes the editor draw the whole set again.
        if (round % 4 == 3) IKAlColorMode(kWindow, round / 4 % 2 == 0);
    }
    // The editor is still serving events: a new polygon of its own appears.
    key(XK_2);
    for (auto [x, y] : {std::pair{40, 30}, {60, 30}, {60, 44}, {40, 44}, {41, 31}}) click(x, y);
    EXPECT_TRUE(ct_test::wait_until([] {
        if (polygon_lock_acquire(kWindow) != 1) return false;
        bool found = false;
        SetView v = view(kWindow);
        for (const Polygon* p = v.heads ? v.heads[0] : nullptr; p; p = p->next)
            found = found || (p->closed && p->pointCount == 4 && p->points[0].x > 39);
        polygon_lock_release(kWindow);
        return found;
    }));
    EXPECT_EQ(quit(editor), 0);
}

// Ctrl+Q and the window manager's close of the main window both quit at
// once: the editor leaves the set (the last user frees it) and ends with 0.
TEST_F(RoiSketchSession, QuittingFromTheMainWindow) {
    for (const char* how : {"close", "ctrl+q"}) {
        pid_t editor = start_editor(std::to_string(kWindow));
        ASSERT_TRUE(ct_test::wait_until([] { return users_of(kWindow) == 1; }, 30s)) << how;
        Window main = 0;
        ASSERT_TRUE(ct_test::wait_until([&] { return (main = top_level("Edit Polygon")) != 0; }))
            << how;
        if (std::strcmp(how, "close") == 0) {
            send_close(main);
        } else {
            // Keys typed before the menus take keyboard focus are lost: type
            // again until the editor ends.
            XWindowAttributes at{};
            XGetWindowAttributes(display_, main, &at);
            KeyCode control = XKeysymToKeycode(display_, XK_Control_L);
            KeyCode q = XKeysymToKeycode(display_, XK_q);
            bool ended = false;
            for (int attempt = 0; attempt < 6 && !ended; ++attempt) {
                XTestFakeMotionEvent(display_, -1, at.x + at.width / 2, at.y + 10, 0);
                XSetInputFocus(display_, main, RevertToPointerRoot, CurrentTime);
                XTestFakeKeyEvent(display_, control, True, 0);
                XTestFakeKeyEvent(display_, q, True, 0);
                XTestFakeKeyEvent(display_, q, False, 0);
                XTestFakeKeyEvent(display_, control, False, 0);
                XSync(display_, False);
                ended = ct_test::wait_until(
                    [&] {
                        siginfo_t info{};
                        return waitid(P_PID, id_t(editor), &info, WEXITED | WNOHANG | WNOWAIT) ==
                                   0 &&
                               info.si_pid == editor;
                    },
                    5s);
            }
            EXPECT_TRUE(ended);
        }
        int status = ct_test::wait_child(editor, 30s);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << how << " " << status;
        EXPECT_EQ(view(kWindow).heads, nullptr) << how;
        EXPECT_EQ(view(kWindow).users, nullptr) << how;
    }
}

// Without a session the editor says so and ends with the attach result.
TEST(RoiSketchAlone, NoSessionEndsWith255) {
    ct_test::ArenaEnv env("rsk");
    ct_test::Xvfb xvfb;
    ASSERT_TRUE(xvfb.running()) << xvfb.error();
    std::string sink = env.file("dialogs.txt");
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    setenv("WM_DIALOG_SINK", sink.c_str(), 1);
    std::string program = std::string(std::getenv("CT_STAGE")) + "/bin/x86_64/RoiSketch";
    int rc = ct_test::run_program({program}, env.file("log.txt"));
    unsetenv("WM_DIALOG_SINK");
    EXPECT_EQ(rc, 255);
    auto errors = formkit::read_dialog_texts(sink, "ERROR");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Celestor must be running");
}

}  // namespace
