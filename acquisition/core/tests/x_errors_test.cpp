// The X protocol error handler: FreeColors' BadAccess is ignored silently,
// other errors are logged and ignored.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <string>

#include "app/program.h"
#include "ct_test/work_dir.hpp"
#include "ct_test/xvfb.hpp"
#include "formkit/formkit.h"

namespace {

// Calls iXErrorHandler directly with hand-made error events and searches the log file for what it
// wrote. The display is a real connection to a private Xvfb, because XGetErrorText needs one to
// supply the expected wording. Log entries add up during the test, so the silent case comes first,
// while no ignored error has been logged yet.
TEST(XErrors, FreeColorsAccessIsSilentOthersAreLogged) {
    ct_test::WorkDir home("xe");
    ct_test::Xvfb xvfb;
    ASSERT_TRUE(xvfb.running()) << xvfb.error();
    Display* display = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(display, nullptr);
    const std::string log = std::string(WMGetLogDirName()) + "/celestorlog.txt";

    XErrorEvent error{};
    error.type = 0;
    error.display = display;
    error.error_code = BadAccess;
    error.request_code = X_FreeColors;
    EXPECT_EQ(iXErrorHandler(display, &error), 1);
    EXPECT_EQ(ct_test::read_file(log).find("ignored X Error"), std::string::npos);

    error.error_code = BadWindow;
    error.request_code = X_GetWindowAttributes;
    EXPECT_EQ(iXErrorHandler(display, &error), 1);
    char text[128] = "";
    XGetErrorText(display, BadWindow, text, sizeof text);
    EXPECT_NE(ct_test::read_file(log).find(std::string("Scanora3D ignored X Error\n") + text),
              std::string::npos)
        << ct_test::read_file(log);

    // Access errors of other requests are no exception.
    error.error_code = BadAccess;
    error.request_code = X_GrabKey;
    EXPECT_EQ(iXErrorHandler(display, &error), 1);
    XGetErrorText(display, BadAccess, text, sizeof text);
    // The earlier BadWindow entry is still in the log, so the heading alone would prove nothing;
    // it must be followed by the BadAccess text.
    EXPECT_NE(ct_test::read_file(log).find(std::string("Scanora3D ignored X Error\n") + text),
              std::string::npos);
    XCloseDisplay(display);
}

}  // namespace
