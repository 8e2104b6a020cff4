// The thumb wheel on a private Xvfb: drags turn it, the range holds, its
// pictures follow the value.
#include <gtest/gtest.h>

#include <X11/Intrinsic.h>
#include <X11/Shell.h>
#include <X11/Xutil.h>
#include <Xm/DrawingA.h>
#include <Xm/Form.h>
#include <Xm/Xm.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ct_platform/thumb_wheel.h"
#include "ct_test/work_dir.hpp"
#include "ct_test/xvfb.hpp"

namespace {

// The server, context and shell serve every test, while each test builds a form of its own in the
// shell and destroys it afterwards.
struct Screen {
    ct_test::Xvfb xvfb;
    XtAppContext app = nullptr;
    Widget shell = nullptr;
};

// If the server fails to start, shell stays null and SetUp stops at its first assertion.
Screen& screen() {
    static std::unique_ptr<Screen> s;
    if (!s) {
        s = std::make_unique<Screen>();
        if (s->xvfb.running()) {
            int argc = 1;
            char name[] = "wheel_tests";
            char* argv[] = {name, nullptr};
            s->shell = XtAppInitialize(&s->app, "WheelTests", nullptr, 0, &argc, argv, nullptr,
                                       nullptr, 0);
        }
    }
    return *s;
}

// Syncs again after dispatching, so that drawing done by the handlers has reached the window
// before a pixel is read.
void drain() {
    Screen& s = screen();
    XSync(XtDisplay(s.shell), False);
    while (XtAppPending(s.app)) XtAppProcessEvent(s.app, XtIMAll);
    XSync(XtDisplay(s.shell), False);
}

// The test pictures are written in this same size, so one picture covers the whole wheel.
constexpr int kWidth = 60, kHeight = 20;

// Holds a plain drawing area turned into a wheel. Tests feed it events through event(), collect
// the reported values in seen_ and read single pixels back with pixel_at().
class ThumbWheel : public testing::Test {
  protected:
    void SetUp() override {
        Screen& s = screen();
        ASSERT_TRUE(s.xvfb.running()) << s.xvfb.error();
        form_ = XmCreateForm(s.shell, const_cast<char*>("form"), nullptr, 0);
        XtManageChild(form_);
        Arg args[2];
        XtSetArg(args[0], XmNwidth, kWidth);
        XtSetArg(args[1], XmNheight, kHeight);
        wheel_ = XmCreateDrawingArea(form_, const_cast<char*>("zoom_wheel"), args, 2);
        XtManageChild(wheel_);
        // Range -100 to 100, one unit per step and four pixels of drag per step.
        ASSERT_EQ(XrtAdoptThumbWheel(wheel_, -100, 100, 1, 4), 1);
        // The address of seen_ comes back as record()'s client pointer, which is how a static
        // function reaches the fixture.
        XrtThumbWheelSetValueCallback(wheel_, record, &seen_);
        if (!XtIsRealized(s.shell)) XtRealizeWidget(s.shell);
        XtMapWidget(s.shell);
        drain();
    }
    void TearDown() override {
        // Destroying the form takes the wheel with it; the shell stays for the next test.
        if (form_) XtDestroyWidget(form_);
        drain();
    }
    static void record(Widget, void* client, int value) {
        static_cast<std::vector<int>*>(client)->push_back(value);
    }
    // Builds the event by hand and gives it straight to Xt, without the server, so no real pointer
    // moves and the handlers have run when this returns.
    void event(int type, int x, unsigned button = 1) {
        XEvent e{};
        e.xany.type = type;
        e.xany.display = XtDisplay(wheel_);
        e.xany.window = XtWindow(wheel_);
        if (type == MotionNotify) {
            e.xmotion.x = x;
            e.xmotion.y = kHeight / 2;
            // Set on moves after the release too, so the wheel has to remember the press instead
            // of trusting this mask.
            e.xmotion.state = Button1Mask;
        } else {
            e.xbutton.x = x;
            e.xbutton.y = kHeight / 2;
            e.xbutton.button = button;
        }
        XtDispatchEvent(&e);
    }
    unsigned long pixel_at(int x, int y) {
        drain();
        XImage* image =
            XGetImage(XtDisplay(wheel_), XtWindow(wheel_), x, y, 1, 1, AllPlanes, ZPixmap);
        // Falls back to 0 without an image, which matches none of the picture colours.
        const unsigned long p = image ? XGetPixel(image, 0, 0) & 0xffffff : 0;
        if (image) XDestroyImage(image);
        return p;
    }
    Widget form_ = nullptr, wheel_ = nullptr;
    std::vector<int> seen_;
};

TEST_F(ThumbWheel, DragTurnsOneIncrementPerSensitivityPixels) {
    EXPECT_EQ(XrtIsThumbWheel(wheel_), 1);
    EXPECT_EQ(XrtThumbWheelGetValue(wheel_), 0);
    event(ButtonPress, 10);
    event(MotionNotify, 13);  // under four pixels: no change
    event(MotionNotify, 14);
    event(MotionNotify, 30);  // the remainder of the first step counts on
    event(MotionNotify, 22);  // back by two steps
    event(ButtonRelease, 22);
    event(MotionNotify, 60);  // no button: nothing
    // Measured from the press at 10: 3 pixels make no step, 4 make one, 20 make five and 12 make
    // three. A move across several steps is reported once, with the final value.
    EXPECT_EQ(seen_, (std::vector<int>{1, 5, 3}));
    EXPECT_EQ(XrtThumbWheelGetValue(wheel_), 3);
    // Another button does not drag.
    event(ButtonPress, 0, 2);
    event(MotionNotify, 40);
    EXPECT_EQ(XrtThumbWheelGetValue(wheel_), 3);
}

TEST_F(ThumbWheel, ValueStaysInItsRangeAndSettingItCallsNothing) {
    // The setter returns the value actually kept, so clipping can be seen at once.
    EXPECT_EQ(XrtThumbWheelSetValue(wheel_, 98), 98);
    EXPECT_EQ(XrtThumbWheelSetValue(wheel_, 500), 100);
    EXPECT_EQ(XrtThumbWheelSetValue(wheel_, -500), -100);
    EXPECT_TRUE(seen_.empty());
    XrtThumbWheelSetValue(wheel_, 98);
    event(ButtonPress, 0);
    // 40 / 4 = 10 steps from 98 would give 108; the wheel stops at 100 and reports that once.
    event(MotionNotify, 40);  // ten steps, two of them possible
    event(MotionNotify, 44);  // at the end already: no call
    event(ButtonRelease, 44);
    EXPECT_EQ(seen_, (std::vector<int>{100}));
    // Not a wheel, or an empty range.
    EXPECT_EQ(XrtAdoptThumbWheel(form_, -1, 1, 1, 1), 0);
    EXPECT_EQ(XrtIsThumbWheel(form_), 0);
}

TEST_F(ThumbWheel, ShowsTheFourPicturesByValueOnlyWhenAllLoad) {
    ct_test::WorkDir dir;
    const char* colours[4] = {"#FF0000", "#00FF00", "#0000FF", "#FFFF00"};
    std::vector<std::string> names;
    for (int i = 0; i < 4; ++i) {
        names.push_back(dir.path() + "/wheel" + std::to_string(i) + ".xpm");
        std::ofstream out(names.back());
        // The XPM header gives width, height, number of colours and characters per pixel. With the
        // single colour "a", every row is a run of that letter.
        out << "/* XPM */\nstatic char *w[] = {\n\"" << kWidth << " " << kHeight
            << " 1 1\",\n\"a c " << colours[i] << "\",\n";
        for (int y = 0; y < kHeight; ++y) out << "\"" << std::string(kWidth, 'a') << "\",\n";
        out << "};\n";
    }
    // Taken only once names is complete, as a growing vector may move its strings and leave
    // earlier pointers dangling.
    const char* files[4] = {names[0].c_str(), names[1].c_str(), names[2].c_str(), names[3].c_str()};
    ASSERT_EQ(XrtThumbWheelLoadPictures(wheel_, files), 1);
    const unsigned long expected[4] = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00};
    // The picture is (value - minimum) mod 4.
    for (int value : {-100, -99, 1, 2, 3, 100}) {
        XrtThumbWheelSetValue(wheel_, value);
        // Adding 100 keeps the remainder from going negative: -99 gives 1, 3 gives 103 % 4 = 3,
        // and 100 gives 200 % 4 = 0.
        EXPECT_EQ(pixel_at(kWidth / 2, kHeight / 2), expected[(value + 100) % 4]) << value;
    }

    const std::string missing = dir.path() + "/none.xpm";
    // The other three files are still good, so this shows that one failure turns down the whole
    // set.
    files[2] = missing.c_str();
    testing::internal::CaptureStdout();
    EXPECT_EQ(XrtThumbWheelLoadPictures(wheel_, files), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Xpm Failed for file " + missing + "\n");
    // Drawn by the widget itself again: none of the pictures' colours.
    const unsigned long p = pixel_at(kWidth / 2 + 1, kHeight / 2);
    for (unsigned long c : expected) EXPECT_NE(p, c);
}

}  // namespace
