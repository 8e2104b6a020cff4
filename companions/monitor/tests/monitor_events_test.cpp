// The window's events beyond the pointer and keys that the display program
// forwards to registered clients: structure changes of the image window, in
// a launched session under Xvfb.

#include "monitor_session.hpp"

#include "formkit/window_lock.h"
#include "imwin/window.h"

// The form library's hand-over of an image window's event to its handlers,
// which its event loop makes.
namespace formkit {
void window_lock_init_events();
bool window_lock_dispatch(XEvent* event);
}  // namespace formkit

namespace {

using monitor_test::MonitorSession;

constexpr int kWindow = 6;

class MonitorEvents : public MonitorSession {
  protected:
    void SetUp() override {
        MonitorSession::SetUp();
        if (HasFatalFailure()) return;
        client_ = XOpenDisplay(xvfb_.display().c_str());
        ASSERT_NE(client_, nullptr);
        rec_ = open_window(kWindow, 64, 48);
        ASSERT_NE(rec_, nullptr);
        place(kWindow, 64 + 14, 48 + 14);
    }
    void TearDown() override {
        if (client_) XCloseDisplay(client_);
        MonitorSession::TearDown();
    }
    Window client_window() {
        Window w = XCreateSimpleWindow(client_, DefaultRootWindow(client_), 0, 0, 10, 10, 0, 0, 0);
        XSync(client_, False);
        return w;
    }
    // The next event sent to the client connection that `wanted` accepts.
    bool next_event(XEvent& event, const std::function<bool(const XEvent&)>& wanted) {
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

    Display* client_ = nullptr;
    ImageWindowRecord* rec_ = nullptr;
};

// A client registered for structure notices hears the image window's resize
// and its unmapping, as events of the image window that the image library
// finds the window of; one registered for presses alone hears neither.
TEST_F(MonitorEvents, StructureNoticesReachTheClientsRegisteredForThem) {
    const Window image = Window(rec_->imageWindow);
    Display* other = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(other, nullptr);
    Window presses = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 10, 10, 0, 0, 0);
    XSync(other, False);
    ASSERT_EQ(IWRegEvt(kWindow, client_window(), StructureNotifyMask), 1);
    ASSERT_EQ(IWRegEvt(kWindow, presses, ButtonPressMask), 1);

    place(kWindow, 100 + 14, 70 + 14);
    ASSERT_EQ(rec_->areaWidth, 100);
    XEvent event;
    ASSERT_TRUE(next_event(event, [&](const XEvent& e) {
        return e.type == ConfigureNotify && e.xconfigure.width == 100;
    }));
    EXPECT_TRUE(event.xany.send_event);
    EXPECT_EQ(event.xany.window, image);
    EXPECT_EQ(event.xconfigure.window, image);
    EXPECT_EQ(event.xconfigure.height, 70);
    EXPECT_EQ(IWXEvtToWid(&event), kWindow);

    ASSERT_EQ(IKUnmapWin(kWindow), 1);
    ASSERT_TRUE(next_event(event, [](const XEvent& e) { return e.type == UnmapNotify; }));
    EXPECT_EQ(event.xany.window, image);
    EXPECT_EQ(event.xunmap.window, image);

    // Whatever was sent to the presses' client is in by the end of a round
    // trip on its connection.
    XSync(other, False);
    while (XPending(other)) {
        XNextEvent(other, &event);
        EXPECT_NE(event.type, ConfigureNotify);
        EXPECT_NE(event.type, UnmapNotify);
    }
    XCloseDisplay(other);
}

// What a program of the form library sees: a handler it registered for
// the window's structure notices runs on the window's resize. (The form
// library keeps its registrations and owner window for the process: this
// is the binary's only case that registers through it.)
TEST_F(MonitorEvents, AFormHandlerForStructureNoticesRunsOnAResize) {
    struct Seen {
        int configures = 0;
        int width = 0;
    } seen;
    auto handler = [](void* client, XEvent* event) {
        auto* s = static_cast<Seen*>(client);
        if (event->type != ConfigureNotify) return;
        ++s->configures;
        s->width = event->xconfigure.width;
    };
    formkit::window_lock_init_events();
    ASSERT_EQ(WMAddEventHandler(kWindow, StructureNotifyMask, handler, &seen), 1);
    WMEnableIMWINEvent();
    place(kWindow, 90 + 14, 60 + 14);
    // With no form, the registration's window lies on the image library's
    // connection.
    Display* library = IWGetAppXDisplay();
    ASSERT_NE(library, nullptr);
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            while (XPending(library)) {
                XEvent event;
                XNextEvent(library, &event);
                formkit::window_lock_dispatch(&event);
            }
            return seen.width == 90;
        },
        std::chrono::seconds(10)))
        << seen.configures << " notices, width " << seen.width;
    EXPECT_EQ(WMCancelEventHandler(kWindow, StructureNotifyMask), 1);
    WMDisableIMWINEvent();
}

}  // namespace
