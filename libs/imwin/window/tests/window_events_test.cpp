// Events of an image window handed to the programs that registered for
// them: a pointer press made with the X test extension, and the notices of
// display changes and of the window's deletion.

#include <dlfcn.h>

#include "monitor_session.hpp"

namespace {

using monitor_test::MonitorSession;

// Plays the part of a program that registered for events, over an X connection of its own. The
// fixture opens and places the window, then each test registers client windows, triggers a press
// or a change, and waits in next_event() for what arrives. Registration has to come before the
// trigger. Xlib buffers requests, so the tests sync or flush wherever the other side depends on
// one having reached the server.
constexpr int kWindow = 5;
// Carried in the sixth short of the notice sent on deletion; display changes carry a different
// value.
constexpr int kDeleted = 681;

// The X test extension's fake input, loaded at run time and never unloaded:
// the extension leaves a hook in every display it was used on.
struct FakeInput {
    FakeInput() {
        library = dlopen("libXtst.so.6", RTLD_NOW);
        if (!library) return;
        motion = reinterpret_cast<decltype(motion)>(dlsym(library, "XTestFakeMotionEvent"));
        button = reinterpret_cast<decltype(button)>(dlsym(library, "XTestFakeButtonEvent"));
    }
    bool usable() const { return motion && button; }
    void* library = nullptr;
    // The types must match the library's own declarations, as the cast from dlsym is not checked.
    // Both pointers stay null if loading fails, which usable() reports.
    int (*motion)(Display*, int, int, int, unsigned long) = nullptr;
    int (*button)(Display*, unsigned, Bool, unsigned long) = nullptr;
};

class WindowEvents : public MonitorSession {
  protected:
    void SetUp() override {
        MonitorSession::SetUp();
        if (HasFatalFailure()) return;
        client_ = XOpenDisplay(xvfb_.display().c_str());
        ASSERT_NE(client_, nullptr);
        // Atoms belong to the server, so the same name gives the same number on every connection
        // to it.
        message_type_ = XInternAtom(client_, "IW_CLIENT_MSG", False);
        rec_ = open_window(kWindow, 64, 48);
        ASSERT_NE(rec_, nullptr);
        place(kWindow, 64 + 14, 48 + 14);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so the connection may be
        // null. It is closed before the base class ends the session.
        if (client_) XCloseDisplay(client_);
        MonitorSession::TearDown();
    }
    Window client_window() {
        Window w = XCreateSimpleWindow(client_, DefaultRootWindow(client_), 0, 0, 10, 10, 0, 0, 0);
        // The window's number is about to be used from another connection, so the server must have
        // created it first.
        XSync(client_, False);
        return w;
    }
    // The next event sent to the client connection that `wanted` accepts.
    bool next_event(XEvent& event, const std::function<bool(const XEvent&)>& wanted) {
        // Events that are not accepted are dropped, so waits must follow the order of arrival.
        // XPending keeps the loop from blocking in XNextEvent, which has no time limit.
        return ct_test::wait_until(
            [&] {
                while (XPending(client_)) {
                    XNextEvent(client_, &event);
                    if (wanted(event)) return true;
                }
                return false;
            },
            std::chrono::seconds(10));
    }
    std::function<bool(const XEvent&)> notice(Window to, int code) {
        // The captured values are copies because the returned function outlives this call. Format
        // 16 means the payload is read as shorts.
        return [this, to, code](const XEvent& e) {
            return e.type == ClientMessage && e.xclient.window == to &&
                   e.xclient.message_type == message_type_ && e.xclient.format == 16 &&
                   e.xclient.data.s[0] == 4 && e.xclient.data.s[2] == kWindow &&
                   e.xclient.data.s[5] == code;
        };
    }

    Display* client_ = nullptr;
    Atom message_type_ = None;
    ImageWindowRecord* rec_ = nullptr;
};

TEST_F(WindowEvents, RegisteredClientGetsThePressAsAnEventOfTheImageWindow) {
    FakeInput fake;
    ASSERT_TRUE(fake.usable()) << dlerror();
    Window client = client_window();
    ASSERT_EQ(IWRegEvt(kWindow, client, ButtonPressMask), 1);

    int column, row;
    data_to_area(kWindow, 0, 20, 10, column, row);
    int root_x = 0, root_y = 0;
    Window child;
    // Fake motion takes root coordinates, while data_to_area gives a position within the overlay
    // window.
    ASSERT_TRUE(XTranslateCoordinates(client_, Window(rec_->overlayWindow),
                                      DefaultRootWindow(client_), column, row, &root_x, &root_y,
                                      &child));
    // A fake button event carries no position and happens wherever the pointer is, so the motion
    // goes first.
    fake.motion(client_, -1, root_x, root_y, 0);
    fake.button(client_, 1, True, 0);
    fake.button(client_, 1, False, 0);
    XFlush(client_);

    XEvent event;
    ASSERT_TRUE(next_event(event, [](const XEvent& e) { return e.type == ButtonPress; }));
    // Set by the server on events passed on with XSendEvent, so this press was forwarded and did
    // not come straight from the pointer.
    EXPECT_TRUE(event.xany.send_event);
    EXPECT_EQ(event.xany.window, Window(rec_->imageWindow));
    EXPECT_EQ(IWXEvtToWid(&event), kWindow);
    int window = 0, wave = -1, time = -1;
    float data[3] = {-1, -1, -1};
    ASSERT_EQ(IWGetButPressInfo(&event, &window, data, &wave, &time), 1);
    EXPECT_EQ(window, kWindow);
    // One pixel of tolerance covers the rounding from data to screen and back.
    EXPECT_NEAR(data[0], 20, 1);
    EXPECT_NEAR(data[1], 10, 1);
    EXPECT_EQ(data[2], 0);
    // Only the press was asked for.
    XSync(client_, False);
    while (XPending(client_)) {
        XNextEvent(client_, &event);
        EXPECT_NE(event.type, ButtonRelease);
    }
}

TEST_F(WindowEvents, NoticesTellDisplayChangesAndTheDeletionAndSkipGoneClients) {
    Window client = client_window(), gone = client_window();
    ASSERT_EQ(IWRegDisChg(kWindow, gone), 1);
    ASSERT_EQ(IWRegDisChg(kWindow, client), 1);
    // This client vanishes without unregistering. Sending to its window is now an error, which
    // must not keep the notice from the other client.
    XDestroyWindow(client_, gone);
    XSync(client_, False);

    XEvent event;
    ASSERT_EQ(IKNextSec(kWindow), 1);
    ASSERT_TRUE(next_event(event, [&](const XEvent& e) {
        return e.type == ClientMessage && e.xclient.window == client;
    }));
    EXPECT_EQ(event.xclient.data.s[2], kWindow);
    EXPECT_NE(event.xclient.data.s[5], kDeleted);

    // A client that dropped out hears nothing more.
    ASSERT_EQ(IWUnregDisChg(kWindow, client), 1);
    // A fresh registered client gives the test something to wait for: once its notice is in, the
    // deletion has been announced.
    Window last = client_window();
    ASSERT_EQ(IWRegDisChg(kWindow, last), 1);
    ASSERT_EQ(IKDeleteWin(kWindow, 1), 1);
    ASSERT_TRUE(next_event(event, notice(last, kDeleted)));
    XSync(client_, False);
    while (XPending(client_)) {
        XNextEvent(client_, &event);
        EXPECT_FALSE(event.type == ClientMessage && event.xclient.window == client);
    }
}

}  // namespace
