// The Localization page on a real form: the rows that are added in order
// and removed from the end with the total following, typed and picked
// durations, a refused exposure, and leaving the page without saving.
#include <gtest/gtest.h>

#include <X11/Intrinsic.h>
#include <Xm/ComboBox.h>
#include <Xm/PushB.h>
#include <Xm/TextF.h>
#include <Xm/Xm.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "camera/camera_module.h"
#include "core/ccd_record.h"
#include "ct_test/child.hpp"
#include "ct_test/xvfb.hpp"
#include "experiment/experiment_dialog.h"
#include "experiment/loc_design.h"
#include "experiment/loc_designer.h"
#include "formkit/dialog_hook.h"
#include "formkit/formkit.h"
#include "imwin/session.h"
#include "controller_client/laser_module.h"
#include "link_fixture.hpp"

// Used in the bodies run by ct_test::expect_child_passes, where the helpers below also report
// trouble by throwing ct_test::ChildFailure; the gtest assertions are kept for the fixture's own
// set-up.
#define CHECK(cond) CT_CHECK(cond)
#define CHECK_EQ(a, b) CT_CHECK_EQ(a, b)

namespace {

// Handles events until WMProcEvent(0) returns zero or less, so that what the last action queued
// has taken effect before the test reads the design or a widget.
void drain() {
    while (WMProcEvent(0) > 0) {
    }
}

// Throws when the page has no widget of that name, so the callers can pass the result straight to
// Xt and Motif without a null check.
Widget widget(const char* name) {
    Widget w = static_cast<Widget>(pGetLocDesignWidget(name));
    if (!w) throw ct_test::ChildFailure{std::string("no widget ") + name};
    return w;
}

// Returns what the user sees in a widget: the contents of a text field, or the label of anything
// else. A missing string comes back as "".
std::string text_of(Widget w) {
    // A compound widget holds its real text field in a child of this name; a widget without that
    // child is read itself.
    if (Widget inner = XtNameToWidget(w, "xrtGearTextField")) w = inner;
    if (!XmIsTextField(w)) {
        XmString s = nullptr;
        XtVaGetValues(w, XmNlabelString, &s, nullptr);
        // Motif hands out a copy of the label and XmStringUnparse allocates the plain text, so
        // both are freed here once the std::string holds the characters.
        char* c = s ? static_cast<char*>(XmStringUnparse(s, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT,
                                                         nullptr, 0, XmOUTPUT_ALL))
                    : nullptr;
        std::string t = c ? c : "";
        XtFree(c);
        XmStringFree(s);
        return t;
    }
    char* s = XmTextFieldGetString(w);
    std::string t = s ? s : "";
    XtFree(s);
    return t;
}

// Types a text and ends it as the Enter key does. Setting the string alone would not run the
// field's activate callbacks, and the design would keep its old value.
void enter(Widget w, const char* text) {
    if (Widget inner = XtNameToWidget(w, "xrtGearTextField")) w = inner;
    XmTextFieldSetString(w, const_cast<char*>(text));
    // The action is called by hand, so it gets a made-up key event with the fields that tie it to
    // this widget's display and window.
    XEvent ev{};
    ev.xkey.type = KeyPress;
    ev.xkey.display = XtDisplay(w);
    ev.xkey.window = XtWindow(w);
    XtCallActionProc(w, const_cast<char*>("activate"), &ev, nullptr, 0);
    drain();
}

// Runs the button's activate callbacks directly. Xt does not look at the sensitivity of the widget
// here, so a test that cares whether a button can be pressed must check that separately.
void press(Widget button) {
    XmPushButtonCallbackStruct cb{};
    cb.reason = XmCR_ACTIVATE;
    XtCallCallbacks(button, XmNactivateCallback, &cb);
    drain();
}

// Picks item `index` of a combo box as a click in its list does, then waits
// for the program's callback.
void choose(Widget combo, int index, const std::function<bool()>& done) {
    XEvent ev{};
    ev.xbutton.type = ButtonRelease;
    ev.xbutton.display = XtDisplay(combo);
    ev.xbutton.window = XtWindow(combo);
    XmComboBoxCallbackStruct cb{};
    cb.reason = XmCR_SELECT;
    cb.event = &ev;
    cb.item_position = index;
    // This runs the callbacks but does not select the item in the widget itself, so tests should
    // judge a pick by the design's values.
    XtCallCallbacks(combo, XmNselectionCallback, &cb);
    XtAppContext app = WMRetAppContext();
    // Waiting is bounded to 10 seconds on a clock that cannot jump, so a callback that never acts
    // ends as a failure and not as a hang.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < end) {
        bool tick = false;
        // XtAppProcessEvent blocks while nothing is pending. The 20 ms timer gives it something to
        // return for, so done() and the time limit are looked at again.
        XtIntervalId id = XtAppAddTimeOut(
            app, 20, [](XtPointer t, XtIntervalId*) { *static_cast<bool*>(t) = true; }, &tick);
        XtAppProcessEvent(app, XtIMAll);
        // A timer that has not fired still holds the address of tick, which ends with this pass of
        // the loop; left in place it would later write to a dead variable.
        if (!tick) XtRemoveTimeOut(id);
    }
    if (!done()) throw ct_test::ChildFailure{"the pick had no effect"};
    drain();
}

// Gives each test an X server, an emulated laser link, a program record with three excitation and
// three emission filters, and one camera taking exposures from 0.001 to 10 seconds.
class LocDesigner : public link_test::LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
        set_transport("emulator", 0);
        IWSetConfig("K3D_LASER_EMULATION", "q6");
        IWSetConfig("K3D_HAS_EXTERNAL_TIRF", "true");
        IWSetConfig("LV_MACRO", work().path().c_str());
        sink_ = work().file("dialogs");
        CCDStruct* r = ccdstruct;
        r->nexfilter = 3;
        r->exfiltername = ex_names_;
        r->nemfilter = 3;
        r->emfiltername = em_names_;
        r->giCamNum = 1;
        // Published after the counts and name tables are filled in, since later changes to the
        // record need another publish, as the emission test does.
        ASSERT_EQ(iPublishProgramRecord(r), 0);
        camera_.min_exposure = 0.001f;
        camera_.max_exposure = 10.0f;
        // The global camera table points into this fixture, so TearDown must clear the entry
        // before the fixture goes away.
        gsCam[0] = &camera_;
        vResetLocDesignForTesting();
    }
    void TearDown() override {
        gsCam[0] = nullptr;
        vResetLocDesignForTesting();
        for (const char* k : {"K3D_LASER_EMULATION", "K3D_HAS_EXTERNAL_TIRF", "LV_MACRO"})
            IWSetConfig(k, "");
        LinkFixture::TearDown();
    }

    ct_test::Xvfb xvfb_;
    std::string sink_;
    CamInfo camera_{};
    // The record takes tables of char*, so the names live in writable arrays that last as long as
    // the fixture.
    char dapi_[8] = "DAPI", fitc_[8] = "FITC", tritc_[8] = "TRITC";
    char blue_[8] = "Blue", green_[8] = "Green", red_[8] = "Red";
    char* ex_names_[3] = {dapi_, fitc_, tritc_};
    char* em_names_[3] = {blue_, green_, red_};
};

TEST_F(LocDesigner, RowsDurationsExposureAndLeavingThePage) {
    const std::string sink = sink_;
    const std::string macro = work().file("kept.exp");
    ct_test::expect_child_passes([&] {
        CHECK(WMInit("K3DDesigner") != nullptr);
        CHECK(WMSetDialogHook(sink.c_str()) == 1);
        CHECK_EQ(iBuildLocDesignTab(0), 0);
        WMDisplay();
        drain();
        LocalizationDesign& d = *psLocDesign();
        CHECK_EQ(d.count, 0);
        CHECK_EQ(d.repeats, 100);
        CHECK_EQ(text_of(widget("total")), std::string("0"));
        CHECK(!XtIsSensitive(widget("images1")));

        // Rows come on in order and go off from the end.
        vToggleLocSegmentRow(2);
        CHECK_EQ(d.count, 0);
        press(widget("button1"));
        CHECK_EQ(d.count, 1);
        CHECK(XtIsSensitive(widget("images1")));
        CHECK_EQ(text_of(widget("button1")), std::string("-"));
        press(widget("button2"));
        CHECK_EQ(d.count, 2);
        enter(widget("images2"), "10");
        // Row 2 of the page is segments[1], since the design's array starts at 0.
        CHECK_EQ(d.segments[1].images, 10);
        // The total is repeats times the images of the rows that are on: 100 * (5 + 10) = 1500.
        // Once row 2 is gone it is 100 * 5 = 500.
        CHECK_EQ(text_of(widget("total")), std::string("1500"));
        // Row 1 is on but is not the last row, so it cannot be taken off while row 2 follows it.
        vToggleLocSegmentRow(1);
        CHECK_EQ(d.count, 2);
        press(widget("button2"));
        CHECK_EQ(d.count, 1);
        CHECK_EQ(text_of(widget("total")), std::string("500"));
        CHECK_EQ(iIsLocDesignModified(), 1);

        // Typed durations are held to 0.005 .. 1 s; "Continuous" is 0.
        enter(widget("duration1"), "0");
        CHECK_EQ(std::string(d.segments[0].duration_text), std::string("0.0050"));
        CHECK_EQ(text_of(widget("duration1")), std::string("0.0050"));
        enter(widget("duration1"), "2");
        CHECK_EQ(std::string(d.segments[0].duration_text), std::string("1.0000"));
        // The duration is 1 second before the pick, so the wait cannot end until the callback has
        // stored 0.
        choose(widget("duration1"), 0, [&] { return d.segments[0].duration == 0.0f; });
        CHECK_EQ(std::string(d.segments[0].duration_text), std::string("Continuous"));

        // An exposure above the camera's maximum is refused.
        const std::string before = d.exposure_text;
        enter(widget("exposure"), "20");
        CHECK_EQ(std::string(d.exposure_text), before);
        CHECK_EQ(text_of(widget("exposure")), before);
        bool refused = false;
        for (const auto& [kind, text] : formkit::read_dialog_records(sink))
            refused |= kind == "ERROR" &&
                       text == "The exposure must be less than\nor equal to 10 seconds.";
        CHECK(refused);

        // Leaving the page with changes: No restores the current macro's
        // design.
        ct_test::write_file(macro,
                            "#KEY EXPERIMENT_TYPE DORVIN\n#KEY PULSE_SEQ_REPEATS 42\n"
                            "#KEY PULSE_SEQ_SEGMENT 488,20.0000,0.0500,7\n");
        std::snprintf(ccdstruct->gcDefaultMacroFile, sizeof ccdstruct->gcDefaultMacroFile, "%s",
                      macro.c_str());
        enter(widget("repeats"), "300");
        CHECK_EQ(d.repeats, 300);
        // The answer is queued before the call because the question is asked, and answered, inside
        // it. Answer 2 is No and lets the page go (1); answer 0 is Cancel and keeps it (0).
        WMPushDialogAnswer(2);
        CHECK_EQ(iLocDesignTabShown(0), 1);
        CHECK_EQ(d.repeats, 42);
        CHECK_EQ(d.count, 1);
        CHECK_EQ(d.segments[0].images, 7);
        CHECK_EQ(iIsLocDesignModified(), 0);
        // The macro's one segment has 7 images and 42 repeats, so the redrawn total is 42 * 7 =
        // 294.
        CHECK_EQ(text_of(widget("total")), std::string("294"));

        // Cancel keeps the page.
        enter(widget("repeats"), "5");
        WMPushDialogAnswer(0);
        CHECK_EQ(iLocDesignTabShown(0), 0);
        CHECK_EQ(d.repeats, 5);
    });
}

Pixel background(Widget w) {
    Pixel pixel = 0;
    XtVaGetValues(w, XmNbackground, &pixel, nullptr);
    return pixel;
}

TEST_F(LocDesigner, EmissionChoicesAndTextsThatAreNoNumbers) {
    const std::string sink = sink_;
    ct_test::expect_child_passes([&] {
        // Three emission wavelengths and two emission shutters.
        int32_t waves[3] = {460, 520, 610};
        char left[] = "Left", right[] = "Right";
        char* shutter_names[2] = {left, right};
        int32_t shutters_on[2] = {0, 1};
        // These tables are locals of this body, so the page must not use the record after the body
        // ends.
        ccdstruct->emwavelength = waves;
        ccdstruct->iNumEmShutters = 2;
        ccdstruct->cEmSysNames = shutter_names;
        ccdstruct->iEmShutterActive = shutters_on;
        CHECK_EQ(iPublishProgramRecord(ccdstruct), 0);
        CHECK(WMInit("K3DDesigner") != nullptr);
        CHECK(WMSetDialogHook(sink.c_str()) == 1);
        CHECK_EQ(iBuildLocDesignTab(0), 0);
        WMDisplay();
        drain();
        LocalizationDesign& d = *psLocDesign();

        // The emission filter's box takes its filter's colour.
        Widget filter = widget("filter");
        CHECK_EQ(d.em_filter, 0);
        const Pixel blue = background(filter);
        // The wait is on the design's filter, which starts at 0; the colour is compared after
        // choose has drained the events, when the repaint request has been handled.
        choose(filter, 2, [&] { return d.em_filter == 2; });
        CHECK(background(filter) != blue);
        choose(filter, 0, [&] { return d.em_filter == 0; });
        CHECK_EQ(background(filter), blue);

        // An emission shutter choice leaves that shutter alone on.
        Widget shutter = widget("em_shutter");
        for (int pick : {0, 1, 0}) {
            // Clearing the flag before each pick makes it a sign that this pick's callback ran.
            // The picks 0, 1, 0 change the shutter in both directions.
            vSetLocDesignModified(0);
            choose(shutter, pick, [&] { return iIsLocDesignModified() == 1; });
            CHECK_EQ(d.em_shutters[pick], 1);
            CHECK_EQ(d.em_shutters[1 - pick], 0);
            CHECK_EQ(std::string(d.em_shutter_text), std::string(pick ? "Right" : "Left"));
        }

        // A text that is no number keeps the exposure and gives the shortest
        // duration.
        const std::string before = d.exposure_text;
        enter(widget("exposure"), "nan");
        CHECK_EQ(std::string(d.exposure_text), before);
        // NaN is the one value that differs from itself, so this shows that none was stored as the
        // exposure.
        CHECK(d.exposure == d.exposure);
        press(widget("button1"));
        // Ordered comparisons with NaN are false, so simple limit tests would let it through; the
        // result must still be the 0.0050 lower limit.
        enter(widget("duration1"), "nan");
        CHECK_EQ(std::string(d.segments[0].duration_text), std::string("0.0050"));
    });
}

}  // namespace
