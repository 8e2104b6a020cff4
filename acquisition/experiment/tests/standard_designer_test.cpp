// The Standard designer form, built in-process on an Xvfb of its own: the
// first build and later refreshes, the channel rows, the field callbacks and
// the modified mark, the settings the form writes at once, and leaving the
// tab with unsaved changes.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <Xm/ComboBox.h>
#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>

#include "camera/cell_tracking.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "core/keywords_testing.h"
#include "ct_test/arena_env.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/xvfb.hpp"
#include "experiment/design_reader.h"
#include "experiment/experiment_dialog.h"
#include "experiment/standard_design.h"
#include "experiment/standard_designer.h"
#include "form_fixture.hpp"
#include "formkit/dialog_hook.h"
#include "formkit/formkit.h"
#include "experiment_dialog_internal.hpp"
#include "imwin/session.h"
#include "toolutils/talvanutils.h"

using standard_designer::form_field;
using standard_designer::FormField;

namespace {

using formkit_test::ChildFailure;

// A small microscope: three excitation filters (the last one "DIC"), two
// emission filters named like two of them, clear, 10 % and blocking ND.
char* ex_names[] = {const_cast<char*>("DAPI"), const_cast<char*>("FITC"), const_cast<char*>("DIC")};
// Parallel to ex_names. The index is the acquisition mode the cases check: 0 is DAPI, 1 is FITC, 2
// is DIC, which has no wavelength of its own and carries 0.
int32_t ex_waves[] = {360, 490, 0};
char* em_names[] = {const_cast<char*>("FITC"), const_cast<char*>("DAPI")};
// The emission filters stand in the opposite order to the excitation filters, so a match by name
// gives a different index than a match by position: mode 0 (DAPI) must find emission filter 1, and
// mode 1 (FITC) must find filter 0.
int32_t em_waves[] = {520, 460};
char* nd_names[] = {const_cast<char*>("100"), const_cast<char*>("10"), const_cast<char*>("0")};
// Optical densities, parallel to nd_names: density 0 passes 100 %, density 1 passes 10 %, and 7
// passes practically nothing. Clear is therefore index 0 and blocking index 2 in the checks below.
float nd_density[] = {0.0f, 1.0f, 7.0f};
char* ex_shutter_names[] = {const_cast<char*>("Epi"), const_cast<char*>("Trans")};
// Parallel to ex_shutter_names: "Trans" is the active shutter at first, which the default channel
// has to copy. One case swaps the two values before it picks another filter.
int32_t ex_shutters_active[] = {0, 1};
char* em_shutter_names[] = {const_cast<char*>("Left"), const_cast<char*>("Right")};
int32_t em_shutters_active[] = {0, 1};
char* camera_names[CCD_MAX_CAMERAS] = {const_cast<char*>("emulator")};
char link_type[] = "emulator";
// The record stays reachable after it is published, so a case can change a field here later
// (exposure, image size, filter wheel) and the form code sees the new value at its next read. The
// arrays it points to must live as long as it does.
CCDStruct record;

// Fills the record from scratch and publishes it. `em_shutters` may be at most 2, the length of
// the two emission shutter arrays; the number decides whether the channel tables get an emission
// shutter column.
void publish_system(int em_shutters) {
    record = CCDStruct{};
    record.giCamNum = 1;
    record.gcCamNames = camera_names;
    record.gcPCType = link_type;
    record.gfExposure = 0.25f;
    // The estimate rests on this size: one section is 512 x 512 x 2 bytes, half a megabyte, so the
    // 64 default sections make 32 Mb before the headers.
    record.nx = record.ny = 512;
    record.haveexfilter = record.haveemfilter = record.havendfilter = 1;
    record.nexfilter = 3;
    record.exfiltername = ex_names;
    record.exwavelength = ex_waves;
    record.nemfilter = 2;
    record.emfiltername = em_names;
    record.emwavelength = em_waves;
    record.nndfilter = 3;
    record.ndfiltername = nd_names;
    record.ndindex = nd_density;
    record.iNumExShutters = 2;
    record.cExSysNames = ex_shutter_names;
    record.iExShutterActive = ex_shutters_active;
    record.iNumEmShutters = em_shutters;
    record.cEmSysNames = em_shutter_names;
    record.iEmShutterActive = em_shutters_active;
    // A failure is thrown rather than reported by a return value, since nothing built afterwards
    // would mean anything without the record.
    if (iPublishProgramRecord(&record) != 0) throw ChildFailure{"record not published"};
    // Empties the keyword registry, so a case that registers keywords of its own has to do it
    // after build(), not before.
    vResetKeywordRegistry();
}

// Handles what is waiting without blocking for more. The second loop is needed because the
// handlers of the first can send requests whose answering events have not arrived yet.
void drain() {
    while (WMProcEvent(0) > 0) {
    }
    // Sends the buffered requests and waits until the server has processed them, which puts the
    // resulting events in the queue. False keeps the queued events; True would discard them.
    XSync(XtDisplay(topshell), False);
    while (WMProcEvent(0) > 0) {
    }
}

// Builds the form in a window of its own, as the experiment dialog does on
// its "Design" page.
void build(int em_shutters = 1) {
    // The record comes first: the form takes its filter names, shutters and default exposure from
    // it while it is being built.
    publish_system(em_shutters);
    CHECK(WMInit("K3DDesigner") != nullptr);
    vCreateStandardDesignerTab(current_form);
    WMDisplay();
    drain();
}

// The text a text field or a combo box shows.
std::string text_of(Widget w) {
    // A missing widget gives a text that no case expects, so the comparison fails with a readable
    // message instead of a crash in Motif.
    if (!w) return "(none)";
    // A combo box keeps its text in an inner child of this name. A plain text field has no such
    // child, so `w` stays as it is and one function serves both.
    if (Widget text = XtNameToWidget(w, "xrtGearTextField")) w = text;
    char* s = XmTextFieldGetString(w);
    std::string t = s ? s : "";
    XtFree(s);
    return t;
}

// Types a whole text into a field (or a combo box's text) and presses Return.
void enter(Widget w, const char* text) {
    if (Widget inner = XtNameToWidget(w, "xrtGearTextField")) w = inner;
    // Setting the string alone does not run the activate callback. The Return key is therefore
    // played through the widget's "activate" action, with a key event that holds just the type,
    // display and window; the widget must be realized to have a window.
    XmTextFieldSetString(w, const_cast<char*>(text));
    XEvent ev{};
    ev.xkey.type = KeyPress;
    ev.xkey.display = XtDisplay(w);
    ev.xkey.window = XtWindow(w);
    XtCallActionProc(w, const_cast<char*>("activate"), &ev, nullptr, 0);
    drain();
}

// Handles events until `cond` holds, at most 10 seconds; its last value.
bool pump_until(const std::function<bool()>& cond) {
    XtAppContext app = WMRetAppContext();
    // A steady clock, so a change of the system time can neither shorten nor stretch the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The condition is tested before blocking, so one that already holds returns at once without
    // handling an event.
    while (!cond() && std::chrono::steady_clock::now() < end) {
        bool tick = false;
        // XtAppProcessEvent blocks until something happens. The 20 ms timer guarantees that
        // something does, so the condition and the time limit are looked at again even when no X
        // event comes.
        XtIntervalId id = XtAppAddTimeOut(
            app, 20, [](XtPointer t, XtIntervalId*) { *static_cast<bool*>(t) = true; }, &tick);
        XtAppProcessEvent(app, XtIMAll);
        // The timer writes to `tick`, which lives on this turn's stack. A timer that has not fired
        // must be removed before the variable goes out of scope; one that has fired is already
        // gone and its id must not be used again.
        if (!tick) XtRemoveTimeOut(id);
    }
    // Asked once more, so a condition met by the last event before the time limit still counts.
    return cond();
}

// Picks item `index` (0-based) of a combo box as a click in its list does;
// the program's callback runs once the list has closed, and `done` tells
// when it has.
void choose(Widget combo, int index, const std::function<bool()>& done) {
    // The callback gets the event of a real pick, a button release in the combo box's window; the
    // fields not set here are zero.
    XEvent ev{};
    ev.xbutton.type = ButtonRelease;
    ev.xbutton.display = XtDisplay(combo);
    ev.xbutton.window = XtWindow(combo);
    XmComboBoxCallbackStruct cb{};
    cb.reason = XmCR_SELECT;
    cb.event = &ev;
    cb.item_position = index;  // 0-based in this combo box
    XtCallCallbacks(combo, XmNselectionCallback, &cb);
    // The effect comes later than the callback call, so the caller says what to wait for. Without
    // a visible effect within the 10 seconds the case ends here, before its checks could read the
    // old values.
    if (!pump_until(done)) throw ChildFailure{"the pick had no effect"};
    drain();
}

void toggle(Widget w, bool on) {
    // The last argument asks Motif to run the value-changed callback, as a click would. With False
    // the button would change its look and the design would not hear of it.
    XmToggleButtonSetState(w, on ? True : False, True);
    drain();
}

void press(Widget button) {
    // Calls the button's callbacks directly, which works on an insensitive or unmanaged button
    // too. A press that succeeds therefore says nothing about whether a user could click; the
    // cases check button_on() and XtIsManaged() for that.
    XmPushButtonCallbackStruct cb{};
    cb.reason = XmCR_ACTIVATE;
    XtCallCallbacks(button, XmNactivateCallback, &cb);
    drain();
}

// Returns the live design, not a copy: a reference or pointer taken from it before an action shows
// the values after that action. Cases that need to write use gsStandardDesign directly.
const StandardDesign& design() {
    return gsStandardDesign;
}

// Reads the file again at each call, so what it returns is what has reached the disk by then.
std::string user_settings() {
    return ct_test::read_file(std::string(IWGetUserConfigDirectory()) + "/user.ctrc");
}

bool row_shown(int table, int slot) {
    return iChannelRowShown(table, slot) == 1;
}
std::string label(int table, int slot) {
    return cChannelRowButtonLabel(table, slot);
}
bool button_on(int table, int slot) {
    return iChannelRowButtonSensitive(table, slot) == 1;
}

// Each case runs in a child process of the form tests' fixture, with the
// dialog hook writing to the test's sink.
class StandardDesigner : public formkit_test::FormTest {
  protected:
    void SetUp() override {
        FormTest::SetUp();
        // An empty system settings file, so no value from it can shift the defaults that the cases
        // expect.
        ct_test::write_file(env_.base() + "/config/system.ctrc", "");
    }

    // Wraps the fixture's in_child: the state that outlives a form is put back first, then the
    // dialog hook and the data folder are set, and the body runs last. build() is left to the
    // body, since some cases choose the number of emission shutters.
    void in_child(const std::function<void()>& body) {
        FormTest::in_child([&body] {
            // The design and the dialog's marks start from program start.
            vSetStandardDesignDefaults(&gsStandardDesign);
            vResetExperimentDialogForTests();
            WMSetDialogHook(sink().c_str());
            // The data folder is the child's own home, so the free space behind the estimate is
            // that of a folder which exists.
            IWSetConfig(TalvanDataFolderKey(), getenv("HOME"));
            body();
        });
    }

    // The dialogs the child showed, as (kind, text).
    static std::string sink() { return std::string(getenv("HOME")) + "/dialogs.txt"; }
    // Reads the hook's file in the order the dialogs were shown, so index 0 is the first and
    // back() the latest. It is meant to be called inside the child, whose HOME names the file.
    static std::vector<std::pair<std::string, std::string>> dialogs() {
        return formkit::read_dialog_records(sink());
    }
};

// Builds the form twice in one process. The first half pins the defaults on the form and in the
// design; the second changes a design field, the modified mark and the preset list behind the
// form's back and calls the build function again.
TEST_F(StandardDesigner, FirstBuildShowsTheDefaultsAndLaterCallsOnlyRefresh) {
    in_child([] {
        build();
        const StandardDesign& d = design();
        CHECK_EQ(std::string(d.cExperimentName), std::string("Scanora3D"));
        CHECK_EQ(text_of(form_field(FormField::kExperimentName)), std::string("Scanora3D"));
        CHECK_EQ(text_of(form_field(FormField::kSpacing)), std::string("0.20"));
        CHECK_EQ(text_of(form_field(FormField::kSections)), std::string("64"));
        CHECK_EQ(text_of(form_field(FormField::kThickness)), std::string("12.80"));
        // The scan's end is the spacing less the thickness: 0.20 - 12.80 = -12.60, which for 64
        // sections is the same as 63 steps of 0.20 downwards.
        CHECK(std::fabs(d.fZScanEndOffset + 12.6f) < 1e-4f);
        CHECK_EQ(text_of(form_field(FormField::kSequenceSectioning)),
                 std::string("Wavelength then Z"));
        CHECK_EQ(text_of(form_field(FormField::kStartPosition)), std::string("Middle of Sample"));
        CHECK_EQ(text_of(form_field(FormField::kTimePoints)), std::string("1"));
        CHECK_EQ(text_of(form_field(FormField::kOverlap)), std::string("1"));
        // 64 sections of 512 x 512 16-bit pixels with their headers.
        CHECK_EQ(text_of(form_field(FormField::kFileSize)), std::string("32.01 Mb"));
        // Filling the fields while building must not count as a change by the user, or leaving an
        // untouched form would ask to save.
        CHECK_EQ(iIsDesignModified(), 0);
        // No lamp reported: no lamp toggle. No plate stage: no Plate page.
        CHECK(form_field(FormField::kLamps) == nullptr);
        // The six pages are Sectioning, Channels, Time-lapse, Points, Panels and Actions, counted
        // from 0 where a page index is used below.
        CHECK_EQ(d.iNumTabPages, 6);
        // Building the form also registers this keyword, marked hidden, and sending it as a
        // command must reach a handler that succeeds.
        const KeywordNode* node = psFindKeywordNode("UPDATEEXPDESIGNFSIZE");
        CHECK(node != nullptr);
        CHECK_EQ(node->hidden, 1);
        CHECK_EQ(CCDSendCommand("UPDATEEXPDESIGNFSIZE", 1), 1);

        // Imaging slots take mode 0 with its same-named emission filter and
        // the clear ND; reference slot 0 takes "DIC" with the blocking ND.
        const DesignChannel& c = d.sChannel[0];
        CHECK_EQ(c.iAcqMode, 0);
        CHECK_EQ(std::string(c.cExName), std::string("DAPI"));
        // Emission filter 1 is DAPI in em_names, so the match went by name; a match by position
        // would give 0.
        CHECK_EQ(c.iEmFilter, 1);
        CHECK_EQ(c.iNdFilter, 0);
        // The exposure text is the record's 0.25 s with four decimals.
        CHECK_EQ(std::string(c.cExposureText), std::string("0.2500"));
        CHECK_EQ(c.iExShutter[1], 1);
        CHECK_EQ(std::string(c.cExShutterName), std::string("Trans"));
        CHECK_EQ(d.sRefChannel[0].iAcqMode, 2);
        CHECK_EQ(d.sRefChannel[0].iNdFilter, 2);
        CHECK_EQ(d.sRefChannel[0].iFrequency, 1);
        // The cell-tracking method in use is named before any dialog opens.
        int methods = 0, current = -1;
        const char* const* method_names = nullptr;
        vGetCellTrackingMethods(&methods, &method_names, &current);
        // A method must be in use, since `current` indexes the name list two lines further down.
        CHECK(current >= 0 && current < methods);
        CHECK_EQ(d.iCellTrackMethod, current);
        CHECK_EQ(std::string(d.cCellTrackMethodName), std::string(method_names[current]));
        CHECK_EQ(text_of(standard_designer::rows(DESIGN_IMAGING_ROWS)[0].excitation),
                 std::string("DAPI"));

        // Row 0 shows "+" with its fields insensitive; rows 1 to 4 are hidden.
        for (int table : {DESIGN_IMAGING_ROWS, DESIGN_REFERENCE_ROWS}) {
            CHECK_EQ(label(table, 0), std::string("+"));
            CHECK(row_shown(table, 0));
            CHECK(!XtIsSensitive(standard_designer::rows(table)[0].exposure));
            for (int slot = 1; slot < DESIGN_NUM_CHANNELS; slot++) CHECK(!row_shown(table, slot));
        }
        CHECK(button_on(DESIGN_IMAGING_ROWS, 0));

        int presets = 0;
        char** list = standard_designer::exposure_list(&presets);
        // Without a configured list the form offers 17 built-in presets, and they are texts, not
        // numbers.
        CHECK_EQ(presets, 17);
        CHECK_EQ(std::string(list[0]), std::string("0.0050"));

        // A later call rebuilds nothing, refreshes the fields from the design,
        // reads the preset exposures again and clears the modified mark.
        gsStandardDesign.iNumSections = 10;
        // Set by hand, because writing to gsStandardDesign runs no callback and so leaves no mark
        // that the refresh could clear.
        vSetDesignModified(1);
        // The uneven spaces are deliberate: the list is split at the commas and the blanks around
        // an entry are dropped, while the entry keeps its own spelling, "1" and not "1.0000".
        IWSetConfig("K3D_EXPOSURE_LIST", " 0.1, 0.5,1");
        vCreateStandardDesignerTab(current_form);
        drain();
        CHECK_EQ(text_of(form_field(FormField::kSections)), std::string("10"));
        // Still six pages: the second call added none to the form that was there.
        CHECK_EQ(design().iNumTabPages, 6);
        CHECK_EQ(iIsDesignModified(), 0);
        list = standard_designer::exposure_list(&presets);
        CHECK_EQ(presets, 3);
        CHECK_EQ(std::string(list[0]) + "|" + list[1] + "|" + list[2], std::string("0.1|0.5|1"));
    });
}

// The table is laid out by the order of its children, so the case counts them and reads a header
// cell by index. One emission shutter gives 6 columns, two give 7.
TEST_F(StandardDesigner, EmissionShutterColumnStandsBeforeFrequency) {
    struct Case {
        int shutters;
        int columns;
    };
    // Each count needs a child of its own, because a later build call in the same process keeps
    // the existing form and its columns.
    for (const Case c : {Case{1, 6}, Case{2, 7}}) {
        SCOPED_TRACE(c.shutters);
        in_child([c] {
            build(c.shutters);
            const standard_designer::ChannelRow& row =
                standard_designer::rows(DESIGN_IMAGING_ROWS)[0];
            Widget table = XtParent(row.exposure);
            Cardinal children = 0;
            WidgetList kids = nullptr;
            XtVaGetValues(table, XmNchildren, &kids, XmNnumChildren, &children, nullptr);
            // One header row stands above the channel rows, hence the + 1. A row that created one
            // cell too few would shift the cells after it into the wrong column.
            CHECK_EQ(int(children), c.columns * (DESIGN_NUM_CHANNELS + 1));
            // With a single emission shutter there is nothing to choose, and the row's pointer is
            // null; code that uses em_shutter has to allow for that.
            CHECK_EQ(row.em_shutter != nullptr, c.shutters >= 2);
            // The header's last two cells.
            XmString s = nullptr;
            char* text = nullptr;
            // The header cells are the first children. With 7 columns index 5 must be "EM
            // Shutter", next to last; with 6 columns index 4 must be the transmission column, "
            // %T". Motif hands out a copy of the label string, which is freed below.
            XtVaGetValues(kids[c.columns - 2], XmNlabelString, &s, nullptr);
            XmStringGetLtoR(s, XmFONTLIST_DEFAULT_TAG, &text);
            CHECK_EQ(std::string(text), std::string(c.shutters >= 2 ? "EM Shutter" : "   %T"));
            XtFree(text);
            XmStringFree(s);
        });
    }
}

// Walks rows 1 to 3 on and off again. The enabled rows stay one unbroken run from slot 0: the last
// enabled row carries the active " - ", the row after it the "+", and rows beyond that a blank,
// insensitive button.
TEST_F(StandardDesigner, RowButtonsAddRowsAndOnlyTheLastRowCanBeRemoved) {
    in_child([] {
        build();
        const int I = DESIGN_IMAGING_ROWS;
        // Looks the button up at each press instead of keeping the widget, so the case goes
        // through the same row table as the program.
        auto button = [](int slot) {
            return standard_designer::rows(DESIGN_IMAGING_ROWS)[slot].button;
        };

        press(button(0));  // "+" on row 1
        CHECK_EQ(design().sChannel[0].iEnabled, 1);
        CHECK_EQ(iIsDesignModified(), 1);
        CHECK_EQ(label(I, 0), std::string(" - "));
        CHECK(button_on(I, 0));
        CHECK(XtIsSensitive(standard_designer::rows(I)[0].exposure));
        CHECK_EQ(label(I, 1), std::string("+"));
        CHECK(button_on(I, 1));
        // The "+" of the next row is offered while the row's fields remain hidden; showing the
        // button and showing the row are separate things.
        CHECK(!row_shown(I, 1));

        press(button(1));  // "+" on row 2 shows it and disables row 1's button
        CHECK(row_shown(I, 1));
        // Row 1 may not be removed while row 2 is on, as that would leave a gap in the run.
        CHECK(!button_on(I, 0));
        CHECK_EQ(label(I, 1), std::string(" - "));
        CHECK_EQ(label(I, 2), std::string("+"));

        press(button(2));  // with row 3 enabled only row 3 removes
        CHECK(!button_on(I, 0));
        CHECK(!button_on(I, 1));
        CHECK(button_on(I, 2));
        CHECK_EQ(label(I, 3), std::string("+"));

        press(button(2));  // removing row 3 gives row 2 its button back
        CHECK_EQ(design().sChannel[2].iEnabled, 0);
        CHECK(!row_shown(I, 2));
        CHECK(button_on(I, 1));
        CHECK_EQ(label(I, 2), std::string("+"));
        // With row 3 off again the "+" has moved back to it, so row 4 must lose the "+" it had and
        // become insensitive.
        CHECK_EQ(label(I, 3), std::string(" "));
        CHECK(!button_on(I, 3));

        // Taken off from the end, row 2 before row 1, as a user has to do it.
        press(button(1));
        press(button(0));  // row 1 off: fields insensitive, "+" again
        CHECK_EQ(design().sChannel[0].iEnabled, 0);
        CHECK_EQ(label(I, 0), std::string("+"));
        CHECK(!XtIsSensitive(standard_designer::rows(I)[0].exposure));
        CHECK(!button_on(I, 1));
    });
}

// After a filter-wheel change both tables look like a fresh form and take
// the new wheel's filters.
TEST_F(StandardDesigner, FilterWheelChangeRebuildsBothTablesAsFresh) {
    // The rows hold filter names and indices of the old wheel, which may mean something else or
    // nothing on the new one. Three rows are enabled in each table first, so that leftovers would
    // show.
    in_child([] {
        build();
        toggle(form_field(FormField::kReferenceImage), true);
        // Pressing "+" on slots 0, 1 and 2 in turn enables three rows; each press makes the next
        // slot's button the "+".
        for (int table : {DESIGN_IMAGING_ROWS, DESIGN_REFERENCE_ROWS})
            for (int slot = 0; slot < 3; slot++) press(standard_designer::rows(table)[slot].button);
        CHECK(row_shown(DESIGN_IMAGING_ROWS, 2));
        CHECK(row_shown(DESIGN_REFERENCE_ROWS, 2));

        // Static, because the record and the program's globals still point to these arrays after
        // the body has returned.
        static char* wheel[] = {const_cast<char*>("GFP"), const_cast<char*>("DIC")};
        static int32_t waves[] = {488, 0};
        record.nexfilter = 2;
        record.exfiltername = wheel;
        record.exwavelength = waves;
        // The wheel is also held in the globals exfiltername and exwavelength. They are changed
        // together with the record, so the refresh meets one consistent wheel and not half of
        // each.
        exfiltername = wheel;
        exwavelength = waves;
        vRefreshChannelRows();
        drain();
        for (int table : {DESIGN_IMAGING_ROWS, DESIGN_REFERENCE_ROWS}) {
            const DesignChannel* slots =
                table == DESIGN_REFERENCE_ROWS ? design().sRefChannel : design().sChannel;
            CHECK_EQ(label(table, 0), std::string("+"));
            CHECK(button_on(table, 0));
            CHECK(!XtIsSensitive(standard_designer::rows(table)[0].exposure));
            for (int slot = 0; slot < DESIGN_NUM_CHANNELS; slot++) {
                CHECK_EQ(slots[slot].iEnabled, 0);
                if (slot > 0) CHECK(!row_shown(table, slot));
                // Beyond slot 0 even the buttons are unmanaged. Without this the old " - " and "+"
                // would stand below a table that has no row in use.
                if (slot > 0) CHECK(!XtIsManaged(standard_designer::rows(table)[slot].button));
            }
        }
        CHECK_EQ(std::string(design().sChannel[0].cExName), std::string("GFP"));
        CHECK_EQ(text_of(standard_designer::rows(DESIGN_IMAGING_ROWS)[0].excitation),
                 std::string("GFP"));
        // The first reference row takes the "dic" filter.
        CHECK_EQ(design().sRefChannel[0].iAcqMode, 1);
        CHECK_EQ(std::string(design().sRefChannel[0].cExName), std::string("DIC"));
    });
}

// The stage view gets the designed grid only while the Panels tab is shown.
TEST_F(StandardDesigner, PanelLayoutOnlyWhileThePanelsTabIsShown) {
    // The layout call returns 1 and fills its arguments when the grid should be drawn, and 0 when
    // it should not. The shown page and the show-grid flag are written straight to the design, to
    // test them without turning pages.
    in_child([] {
        build();
        static float pixel_sizes[] = {0.5f};  // 256 µm panels of 512 pixels
        record.gfPixSizes = pixel_sizes;
        // The lens and the binning must be set along with the pixel sizes, since the panel size in
        // micrometres depends on which pixel size applies.
        record.giNumLenses = 1;
        record.giActiveBinning = 1;
        StandardDesign& d = gsStandardDesign;
        d.fPanelStartX = 0;
        d.fPanelStartY = 0;
        d.fPanelEndX = 1000;
        d.fPanelEndY = -500;
        d.iPanelOverlap = 12;
        // Turning panels on works out the grid from the corners and the overlap set above; the
        // columns and rows read later come from here.
        toggle(form_field(FormField::kPanels), true);
        CHECK_EQ(d.iGridImageWidth, 512);

        float x = 0, y = 0, sx = 0, sy = 0;
        int columns = 0, rows = 0;
        d.iTabPageShown = 0;
        CHECK_EQ(iGetPanelCollectionLayout(&x, &y, &columns, &rows, &sx, &sy), 0);
        // The grid depends on the page index being that of Panels, so inserting a page before it
        // would move the index this case uses.
        d.iTabPageShown = 4;  // Sectioning, Channels, Time-lapse, Points, Panels
        CHECK_EQ(iGetPanelCollectionLayout(&x, &y, &columns, &rows, &sx, &sy), 1);
        CHECK_EQ(columns, d.iGridCols);
        CHECK_EQ(rows, d.iGridRows);
        CHECK(columns > 1 && rows > 1);
        // The position is the middle of the area, not a corner: (0 + 1000) / 2 = 500 and (0 - 500)
        // / 2 = -250.
        CHECK(std::fabs(x - 500.0f) < 1e-3f && std::fabs(y + 250.0f) < 1e-3f);
        // The overlap comes back in micrometres and positive: 12 pixels x 0.5 = 6.
        CHECK(std::fabs(sx + 6.0f) < 1e-4f && std::fabs(sy + 6.0f) < 1e-4f);
        d.iShowGrid = 0;
        CHECK_EQ(iGetPanelCollectionLayout(&x, &y, &columns, &rows, &sx, &sy), 0);
        // The separation sets the overlap in pixels; one whose overlap is
        // past an int leaves it.
        enter(form_field(FormField::kSeparation), "-3");
        CHECK_EQ(d.iPanelOverlap, 6);
        // 1e30 µm over 0.5 µm per pixel is far beyond the range of an int, and converting such a
        // value is undefined in C++. The field has to refuse it and keep the 6 pixels.
        enter(form_field(FormField::kSeparation), "1000000000000000000000000000000");
        CHECK_EQ(d.iPanelOverlap, 6);
        record.gfPixSizes = nullptr;
    });
}

// Collecting panels while cell tracking is on: the refresh turns tracking
// off and says so.
TEST_F(StandardDesigner, PanelsSwitchCellTrackingOff) {
    // Both flags are written directly, so no callback can react to them early; the conflict arises
    // at the moment the panels toggle is switched on.
    in_child([] {
        build();
        gsStandardDesign.iTimeLapse = 1;
        gsStandardDesign.iCellTracking = 1;
        toggle(form_field(FormField::kPanels), true);
        CHECK_EQ(design().iPanels, 1);
        CHECK_EQ(design().iCellTracking, 0);
        const auto shown = dialogs();
        // Exactly one dialog: the switch-off must not set off another refresh that reports it
        // again.
        CHECK_EQ(shown.size(), size_t(1));
        CHECK_EQ(shown[0].second,
                 std::string("Cell Tracking cannot be performed when collecting panels.\nCell "
                             "Tracking has been disabled."));
    });
}

// The estimate turns red when the files would not fit in the data folder.
TEST_F(StandardDesigner, EstimateIsRedWhenTheFilesDoNotFit) {
    // The colour is compared by pixel value. Red is allocated from the screen's default colormap,
    // where the same colour gives the same pixel that the form got.
    in_child([] {
        build();
        Widget size = form_field(FormField::kFileSize);
        auto foreground = [size] {
            Pixel pixel = 0;
            XtVaGetValues(size, XmNforeground, &pixel, nullptr);
            return pixel;
        };
        XColor red, exact;
        CHECK(XAllocNamedColor(XtDisplay(size), DefaultColormapOfScreen(XtScreen(size)), "red",
                               &red, &exact));
        // Finding "(" at position 0 means the text starts with it; searching backwards from 0
        // looks at no other position.
        CHECK(std::string(cGetDesignFreeSpaceText()).rfind("(", 0) == 0);
        CHECK(foreground() == BlackPixelOfScreen(XtScreen(size)));
        // 65535 time points of 64 sections of 4096 x 4096: about 130 Tb.
        record.nx = record.ny = 4096;
        // The time points count in the estimate with time-lapse on, so both fields are set. One
        // time point is 64 x 4096 x 4096 x 2 bytes = 2 Gb, which makes 131070 Gb in all; the text
        // stays in Gb at that size.
        gsStandardDesign.iTimeLapse = 1;
        gsStandardDesign.iTimePoints = 65535;
        // The fields were assigned directly and no callback ran, so the estimate has to be asked
        // for. It sets the text and the colour together.
        vUpdateDesignFileSize();
        CHECK(std::string(cGetDesignFileSizeText()).find(" Gb") != std::string::npos);
        CHECK(foreground() == red.pixel);
        // One small section fits any data folder.
        gsStandardDesign.iTimePoints = 1;
        gsStandardDesign.iZSectioning = 0;
        record.nx = record.ny = 64;
        // The colour must also go back to black. 64 x 64 x 2 bytes is 8 kb plus headers, which
        // leaves no doubt about the free space.
        vUpdateDesignFileSize();
        CHECK(foreground() == BlackPixelOfScreen(XtScreen(size)));
    });
}

// A design read from a file refills the rows of the built form.
TEST_F(StandardDesigner, ReadingADesignShowsItsRows) {
    // The reader fills the design and must then bring the built form up to date by itself; the
    // case calls no refresh between reading and checking.
    in_child([] {
        build();
        const std::string path = std::string(getenv("HOME")) + "/two.exp";
        ct_test::write_file(path,
                            "#KEY EXPERIMENT_TYPE STANDARD\n"
                            "#KEY CHANNEL 0.300000,DAPI,DAPI,100,1\n"
                            "#KEY CHANNEL 0.400000,FITC,FITC,10,1\n"
                            "#KEY DO_Z_SECTIONING T\n#KEY SECT_SPACING 0.5000\n"
                            "#KEY NUM_Z_SECTIONS 9\n");
        CHECK_EQ(iReadExperimentMacro(path.c_str()), 1);
        drain();
        const int I = DESIGN_IMAGING_ROWS;
        CHECK(row_shown(I, 1));
        CHECK(!row_shown(I, 2));
        CHECK_EQ(label(I, 1), std::string(" - "));
        // Two channels were read, so the last enabled row is row 2 and row 1 must not be
        // removable, the same rule as after pressing the buttons.
        CHECK(!button_on(I, 0));
        CHECK_EQ(label(I, 2), std::string("+"));
        CHECK_EQ(text_of(standard_designer::rows(I)[1].exposure), std::string("0.4000"));
        CHECK_EQ(text_of(form_field(FormField::kSections)), std::string("9"));
        // The experiment name is the file's name without folder and extension, two.exp giving
        // "two"; the file itself holds no name.
        CHECK_EQ(text_of(form_field(FormField::kExperimentName)), std::string("two"));
        // A design just read equals its file, so the fields filled from it must not raise the
        // modified mark.
        CHECK_EQ(iIsDesignModified(), 0);
    });
}

// A typed exposure sets iExposureEdited, and that flag decides whether a new mode may replace the
// value. The case types 0.5, changes the mode's exposure to 0.75, picks another filter and then
// refreshes, to see the value kept first and replaced afterwards.
TEST_F(StandardDesigner, ExcitationChoiceTakesItsModeButKeepsATypedExposure) {
    in_child([] {
        build();
        Widget exposure = standard_designer::rows(DESIGN_IMAGING_ROWS)[0].exposure;
        Widget excitation = standard_designer::rows(DESIGN_IMAGING_ROWS)[0].excitation;
        press(standard_designer::rows(DESIGN_IMAGING_ROWS)[0].button);

        enter(exposure, "0.5");
        CHECK_EQ(design().sChannel[0].iExposureEdited, 1);
        CHECK(std::fabs(design().sChannel[0].fExposure - 0.5f) < 1e-6f);
        CHECK_EQ(text_of(exposure), std::string("0.5000"));
        // Text that is no exposure leaves the value and shows it again.
        enter(exposure, "soon");
        CHECK(std::fabs(design().sChannel[0].fExposure - 0.5f) < 1e-6f);
        CHECK_EQ(text_of(exposure), std::string("0.5000"));

        record.gfExposure = 0.75f;  // the main panel's exposure changed
        // Shutter states follow the mode only for a kind with two or more
        // shutters: here the illumination shutters, not the one camera shutter.
        ex_shutters_active[0] = 1;
        ex_shutters_active[1] = 0;
        // Changed too, though it must have no effect: the record has one emission shutter, so
        // iEmShutter[0] is expected to stay 0 further down.
        em_shutters_active[0] = 1;
        // Typing the exposure has already raised the mark; it is cleared so that the last check of
        // this part belongs to the pick alone.
        vSetDesignModified(0);
        choose(excitation, 1, [] { return design().sChannel[0].iAcqMode == 1; });  // FITC
        const DesignChannel& c = design().sChannel[0];
        CHECK_EQ(c.iAcqMode, 1);
        CHECK_EQ(std::string(c.cExName), std::string("FITC"));
        // FITC is emission filter 0, although it is excitation mode 1.
        CHECK_EQ(c.iEmFilter, 0);
        CHECK_EQ(std::string(c.cEmName), std::string("FITC"));
        CHECK_EQ(text_of(standard_designer::rows(DESIGN_IMAGING_ROWS)[0].emission),
                 std::string("FITC"));
        // Still the typed 0.5, not the 0.75 that the mode would now give.
        CHECK(std::fabs(c.fExposure - 0.5f) < 1e-6f);
        CHECK_EQ(c.iExShutter[0], 1);
        CHECK_EQ(c.iExShutter[1], 0);
        CHECK_EQ(std::string(c.cExShutterName), std::string("Epi"));
        CHECK_EQ(c.iEmShutter[0], 0);
        CHECK_EQ(iIsDesignModified(), 1);

        // "Refresh exposure conditions" takes the mode's exposure again.
        refresh_exposure_conditions_cb(-1);
        // `c` refers to the live design, so it already shows what the refresh has written.
        CHECK(std::fabs(c.fExposure - 0.75f) < 1e-6f);
        // The value is the mode's own again, so the flag is cleared and later mode changes may
        // replace it.
        CHECK_EQ(c.iExposureEdited, 0);
        CHECK_EQ(text_of(exposure), std::string("0.7500"));

        // A reference row always takes the mode's exposure.
        vRefChannelExFilterChanged_cb(0, 0);
        CHECK_EQ(design().sRefChannel[0].iAcqMode, 0);
        CHECK_EQ(design().sRefChannel[0].iNdFilter, 0);
        CHECK(std::fabs(design().sRefChannel[0].fExposure - 0.75f) < 1e-6f);
    });
}

// The background of a combo box's text field.
Pixel text_background(Widget combo) {
    // Asks the inner text child, because that is where the colour is shown, and falls back to the
    // combo box itself when there is none.
    Widget text = XtNameToWidget(combo, "xrtGearTextField");
    Pixel pixel = 0;
    XtVaGetValues(text ? text : combo, XmNbackground, &pixel, nullptr);
    return pixel;
}

// Compares pixels with one another and never with fixed colours, so the palette may change as long
// as different wavelengths look different and equal ones look alike.
TEST_F(StandardDesigner, RowsShowTheirWavelengthsInColour) {
    in_child([] {
        build();
        const standard_designer::ChannelRow& row = standard_designer::rows(DESIGN_IMAGING_ROWS)[0];
        press(row.button);  // row 1 on: DAPI excitation, DAPI emission
        const Pixel dapi = text_background(row.excitation);
        const Pixel dapi_emission = text_background(row.emission);

        // Waits for the mode, then checks both fields: the excitation pick also selects the
        // emission filter of the same name, and its colour must follow.
        choose(row.excitation, 1, [] { return design().sChannel[0].iAcqMode == 1; });  // FITC
        const Pixel fitc = text_background(row.excitation);
        CHECK(fitc != dapi);
        CHECK(text_background(row.emission) != dapi_emission);
        // The arguments are the emission filter and the row. The excitation stays FITC, so the
        // colour returning to the earlier pixel shows that it goes by the emission filter itself.
        vChannelEmFilterChanged_cb(1, 0);  // the DAPI emission filter
        CHECK_EQ(text_background(row.emission), dapi_emission);

        // "Refresh exposure conditions" colours by the mode again.
        vChannelEmFilterChanged_cb(0, 0);
        refresh_exposure_conditions_cb(0);
        CHECK_EQ(text_background(row.excitation), fitc);
        CHECK(text_background(row.emission) != dapi_emission);

        const standard_designer::ChannelRow& ref =
            standard_designer::rows(DESIGN_REFERENCE_ROWS)[0];
        // The pixels recorded from the imaging row are used for the reference row as well, so both
        // tables have to colour a wavelength in the same way.
        vRefChannelExFilterChanged_cb(1, 0);
        CHECK_EQ(text_background(ref.excitation), fitc);
        vRefChannelExFilterChanged_cb(0, 0);
        CHECK_EQ(text_background(ref.excitation), dapi);
    });
}

// Spacing, number of sections and thickness depend on one another, and each entry decides which of
// the others gives way. The steps run on one form, each starting from the values the step before
// left.
TEST_F(StandardDesigner, SectioningFieldsKeepSpacingSectionsAndThicknessConsistent) {
    in_child([] {
        build();
        struct Step {
            FormField field;
            const char* typed;
            int sections;
            float thickness, end_offset;
            int sectioning;
        };
        // Spacing 0.3: 12.8 / 0.3 = 42.67 gives 42 sections, the thickness stays, and the end is
        // 0.3 - 12.8 = -12.5. Thickness 1.0: 1.0 / 0.3 gives 3 sections, the thickness is cut to 3
        // x 0.3 = 0.9, and the end is 0.3 - 0.9 = -0.6. One section: the thickness stays, the end
        // is 0 and sectioning goes off.
        const Step steps[] = {
            {FormField::kSpacing, "0.3", 42, 12.8f, -12.5f, 1},
            {FormField::kThickness, "1.0", 3, 0.9f, -0.6f, 1},
            {FormField::kSections, "1", 1, 0.9f, 0.0f, 0},
        };
        for (const Step& s : steps) {
            // Cleared before each step, so the mark checked at its end was set by that step.
            vSetDesignModified(0);
            enter(form_field(s.field), s.typed);
            CHECK_EQ(design().iNumSections, s.sections);
            CHECK(std::fabs(design().fSampleThickness - s.thickness) < 1e-4f);
            CHECK(std::fabs(design().fZScanEndOffset - s.end_offset) < 1e-4f);
            CHECK_EQ(design().iZSectioning, s.sectioning);
            CHECK_EQ(iIsDesignModified(), 1);
        }
        CHECK_EQ(text_of(form_field(FormField::kSections)), std::string("1"));
        CHECK(!XmToggleButtonGetState(form_field(FormField::kZSectioning)));

        // Zero sections would leave nothing to collect: the value before it stays, and the user is
        // told why.
        enter(form_field(FormField::kSections), "0");
        CHECK_EQ(design().iNumSections, 1);
        const auto shown = dialogs();
        CHECK(!shown.empty());
        CHECK_EQ(shown.back().second,
                 std::string("Number of Optical Sections must be greater than zero"));
        // The form library refuses a spacing outside its range.
        enter(form_field(FormField::kSpacing), "0.001");
        // The spacing is the 0.3 from the first step; the later steps did not touch it either.
        CHECK(std::fabs(design().fSectionSpacing - 0.3f) < 1e-6f);
    });
}

// Covers one field of each kind: text, toggles, a number and a combo box. The mark is cleared
// before each change, since a mark left from the field before would hide a callback that forgets
// to set it.
TEST_F(StandardDesigner, FieldChangesStoreTheValueAndMarkTheDesignModified) {
    in_child([] {
        build();
        vSetDesignModified(0);
        enter(form_field(FormField::kExperimentName), "cells");
        CHECK_EQ(std::string(design().cExperimentName), std::string("cells"));
        CHECK_EQ(iIsDesignModified(), 1);

        struct Toggle {
            FormField field;
            // Points into the live design, so the value is read after the toggle's callback has
            // run.
            const int* value;
        };
        for (const Toggle t : {Toggle{FormField::kTimeLapse, &design().iTimeLapse},
                               Toggle{FormField::kPanels, &design().iPanels},
                               Toggle{FormField::kReferenceImage, &design().iReferenceImage}}) {
            vSetDesignModified(0);
            toggle(form_field(t.field), true);
            CHECK_EQ(*t.value, 1);
            CHECK_EQ(iIsDesignModified(), 1);
        }
        vSetDesignModified(0);
        enter(form_field(FormField::kTimePoints), "11");
        CHECK_EQ(design().iTimePoints, 11);
        CHECK_EQ(iIsDesignModified(), 1);
        vSetDesignModified(0);
        vSetExperimentDialogShownForTests(1);
        enter(form_field(FormField::kVisitList), "1,2,5-8");
        CHECK_EQ(std::string(design().cVisitList), std::string("1,2,5-8"));
        CHECK_EQ(iIsDesignModified(), 1);
        vSetDesignModified(0);
        // The item's position is stored as it is: item 2 gives start position 2, unlike the scan
        // sequence, where the stored value is one higher than the position.
        choose(form_field(FormField::kStartPosition), 2,
               [] { return design().iZStartPosition == 2; });
        CHECK_EQ(design().iZStartPosition, 2);
        CHECK_EQ(iIsDesignModified(), 1);
    });
}

TEST_F(StandardDesigner, FastAcquisitionAndScanSequenceAreSavedAtOnce) {
    in_child([] {
        build();
        toggle(form_field(FormField::kFastAcquisition), true);
        CHECK_EQ(design().iFastAcquisition, 1);
        // The design has not been saved here. Finding the line in the user settings shows that the
        // toggle's own callback wrote it, and the same holds for the scan sequence below.
        CHECK(user_settings().find("USE_FAST_ACQUIRE True\n") != std::string::npos);

        vSetDesignModified(0);
        choose(form_field(FormField::kSequenceChannels), 1,
               [] { return design().iScanSequence == 2; });
        CHECK_EQ(design().iScanSequence, 2);
        CHECK_EQ(iIsDesignModified(), 1);
        CHECK(user_settings().find("SCAN_SEQUENCE 2\n") != std::string::npos);
        // The other sequence menu shows the choice too.
        CHECK_EQ(text_of(form_field(FormField::kSequenceSectioning)),
                 std::string("Z then Wavelength"));
    });
}

// The time for one point is the total time over the gaps between points, and it is refused below 5
// s. With 40 s in all, 11 points leave 40 / 10 = 4 s and are refused; 9 points leave 40 / 8 = 5 s,
// exactly the limit, and pass. Dividing by the points themselves would refuse 9 as well.
TEST_F(StandardDesigner, FastAcquisitionIsRefusedWhenATimePointIsTooShort) {
    in_child([] {
        build();
        gsStandardDesign.iTimeLapse = 1;
        gsStandardDesign.iAutofocus = 1;
        gsStandardDesign.iTotalTime[2] = 40;
        struct Case {
            int points;
            int refused;
        };
        for (const Case c : {Case{11, 1}, Case{9, 0}}) {
            gsStandardDesign.iTimePoints = c.points;
            gsStandardDesign.iFastAcquisition = 0;
            // The design was assigned directly, so the widgets are brought up to date first; the
            // toggle then starts from off in both turns.
            WMUpdateGroup(DESIGN_GROUPS_ALL);
            toggle(form_field(FormField::kFastAcquisition), true);
            CHECK_EQ(design().iFastAcquisition, c.refused ? 0 : 1);
            // A refusal must take back the button too, or the form would show a switch that the
            // design does not have.
            CHECK_EQ(bool(XmToggleButtonGetState(form_field(FormField::kFastAcquisition))),
                     !c.refused);
        }
        // The refusal, then the timing notice of the accepted switch.
        const auto shown = dialogs();
        CHECK_EQ(shown.size(), size_t(2));
        CHECK(shown[0].second.rfind("Autofocus cannot be used with Fast\nAcquisition Time-lapse "
                                    "< 5.0 seconds.",
                                    0) == 0);
        CHECK(shown[1].second.rfind("Warning: In Fast Acquisition Mode", 0) == 0);
    });
}

// The function returns 1 when the tab may be left and 0 when the user has to stay. The unchanged
// form comes first, since a question there would also be counted at the end.
TEST_F(StandardDesigner, LeavingTheTabWithChangesAsksToSave) {
    in_child([] {
        build();
        // Unchanged: no question.
        CHECK_EQ(iStandardDesignerTabShown(0), 1);
        CHECK(dialogs().empty());

        gsStandardDesign.iTimeLapse = 1;
        // The direct assignment above sets no mark, and the mark is what decides whether the
        // question is asked.
        vSetDesignModified(1);
        // The answer is queued before the call, because the call shows the dialog and needs its
        // answer before it can return.
        WMPushDialogAnswer(0);  // Cancel stays on the tab
        CHECK_EQ(iStandardDesignerTabShown(0), 0);
        CHECK_EQ(iIsDesignModified(), 1);
        WMPushDialogAnswer(2);  // No discards the changes
        CHECK_EQ(iStandardDesignerTabShown(0), 1);
        CHECK_EQ(iIsDesignModified(), 0);
        // "No" has to put the old design back, not just clear the mark; otherwise the unsaved
        // time-lapse setting would be used after all.
        CHECK_EQ(design().iTimeLapse, 0);
        const auto shown = dialogs();
        CHECK_EQ(shown.size(), size_t(2));
        CHECK_EQ(shown[0].first, std::string("QUESTION"));
        CHECK_EQ(shown[0].second,
                 std::string("Do you want to save your\nexperiment design changes?"));
    });
}

// The first argument of time_field picks the interval (0) or the total time (1), the second hours,
// minutes, seconds or milliseconds. The total is the interval times the points less one, and the
// steps below build on one another.
TEST_F(StandardDesigner, TimeLapseFieldsKeepIntervalTotalAndPointsConsistent) {
    in_child([] {
        build();
        using standard_designer::time_field;
        // Points to the live array, so total_is() compares the values at the time of the call and
        // not those of the start.
        const int* total = design().iTotalTime;
        auto total_is = [total](int h, int m, int s, int ms) {
            return total[0] == h && total[1] == m && total[2] == s && total[3] == ms;
        };
        // One time point: an interval leaves the total time at 0.
        enter(time_field(0, 2), "30");
        CHECK(total_is(0, 0, 0, 0));
        CHECK_EQ(design().iTimePoints, 1);

        // Takes the interval out again, so that 11 points alone have nothing to multiply and the
        // total remains 0.
        enter(time_field(0, 2), "0");
        enter(form_field(FormField::kTimePoints), "11");
        CHECK(total_is(0, 0, 0, 0));
        vSetDesignModified(0);
        enter(time_field(0, 2), "30");  // 11 points of 30 s
        // 11 points have 10 gaps: 10 x 30 s = 300 s, carried into the minutes as 5 and not left as
        // 300 seconds.
        CHECK(total_is(0, 5, 0, 0));
        CHECK_EQ(text_of(time_field(1, 1)), std::string("5"));
        CHECK_EQ(iIsDesignModified(), 1);

        enter(time_field(1, 1), "10");  // 10 minutes of 30 s points
        // With an interval present, a new total changes the points: 600 s / 30 s = 20 gaps, and
        // one more point than gaps.
        CHECK_EQ(design().iTimePoints, 21);
        CHECK_EQ(text_of(form_field(FormField::kTimePoints)), std::string("21"));

        // More than 65535 points resets every time field.
        enter(time_field(1, 0), "999");
        CHECK_EQ(design().iTimePoints, 1);
        CHECK(total_is(0, 0, 0, 0));
        CHECK_EQ(design().iInterval[2], 0);
        const auto shown = dialogs();
        CHECK(!shown.empty());
        CHECK_EQ(shown.back().second,
                 std::string("The number of Time Points must be greater than zero and\nless than "
                             "65535. Resetting all values."));

        // Milliseconds survive binary fractions: 4 points 19 ms apart take
        // 57 ms (not 56), and 300 ms in steps of 100 ms are 4 points (not 3).
        // Without fast acquisition the precision warning comes first.
        enter(form_field(FormField::kTimePoints), "4");
        enter(time_field(0, 3), "19");
        // 4 points have 3 gaps of 19 ms. A fraction such as 0.019 has no exact binary form, so
        // cutting off instead of rounding could lose the last millisecond.
        CHECK(total_is(0, 0, 0, 57));
        CHECK(dialogs().back().second.rfind("You have specified a time-lapse value\nwith a "
                                            "precision of less than a second",
                                            0) == 0);
        enter(time_field(0, 3), "100");
        // The total of 57 ms now stands, so the new interval changes the points: no whole gap of
        // 100 ms fits, and the first point is left alone.
        CHECK_EQ(design().iTimePoints, 1);
        enter(time_field(1, 3), "300");
        CHECK_EQ(design().iTimePoints, 4);
    });
}

// At file scope because the handler below is a lambda without captures and can reach no local
// variable.
int stage_updates = 0;

TEST_F(StandardDesigner, TurningToAnotherPageRecordsItAndRefreshesTheStagePanel) {
    in_child([] {
        build();
        static const char* const names[] = {"^UPDATESTAGEGUI", nullptr};
        static const KeywordHandler handlers[] = {[](void*) { stage_updates++; }, nullptr};
        // Registered after build(), which empties the registry; done earlier, the handler would be
        // gone and the count would stay 0.
        CHECK_EQ(K3DRegisterKeywords(&record, names, handlers), 1);
        Widget tabs = form_field(FormField::kTabs);
        CHECK(WMTabManagerSetPage(tabs, 4) == 1);  // Panels
        drain();
        CHECK_EQ(design().iTabPageShown, 4);
        CHECK_EQ(stage_updates, 1);
        CHECK(design().pTabPages[4] != nullptr);
        // Setting the page that is already shown succeeds but is no change, so the stage panel
        // must not be refreshed a second time.
        CHECK(WMTabManagerSetPage(tabs, 4) == 1);  // the same page again
        drain();
        CHECK_EQ(stage_updates, 1);
    });
}

// Action rows open one at a time: using one row brings out the add button of the next, while the
// button after that stays unmanaged.
TEST_F(StandardDesigner, ActionRowsShowOnlyTheNextAddButton) {
    in_child([] {
        build();
        using standard_designer::action_button;
        CHECK(XtIsManaged(action_button(0)));
        CHECK(!XtIsManaged(action_button(1)));
        gsStandardDesign.iTimePoints = 5;
        press(action_button(0));
        CHECK_EQ(design().sActions[0].active, 1);
        CHECK(XtIsManaged(action_button(1)));
        CHECK(XtIsSensitive(action_button(1)));
        CHECK(!XtIsManaged(action_button(2)));
        CHECK_EQ(iIsDesignModified(), 1);
    });
}

// The first widget under `root` whose label reads `text`, or NULL.
Widget labelled(Widget root, const std::string& text) {
    // Gadgets are passed over here as well, since XtIsWidget is false for them; a text shown by a
    // label gadget is not found.
    if (!root || !XtIsWidget(root)) return nullptr;
    // Push buttons and toggle buttons are subclasses of the label, so a toggle such as "Enable
    // Cell Tracking" can be found by its text too.
    if (XtIsSubclass(root, xmLabelWidgetClass)) {
        XmString value = nullptr;
        XtVaGetValues(root, XmNlabelString, &value, nullptr);
        // Joins the segments of the compound string whatever their font tag, so a label drawn in a
        // font of its own still compares as plain text. The result is allocated and freed below,
        // before either way out.
        char* shown =
            value ? static_cast<char*>(XmStringUnparse(value, nullptr, XmCHARSET_TEXT,
                                                       XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL))
                  : nullptr;
        const bool same = shown && text == shown;
        XtFree(shown);
        if (value) XmStringFree(value);
        if (same) return root;
    }
    if (XtIsComposite(root)) {
        WidgetList children = nullptr;
        Cardinal count = 0;
        // The child list belongs to the composite widget and must not be freed. The search goes
        // into each child completely before the next, so the first match is the first in that
        // order.
        XtVaGetValues(root, XmNchildren, &children, XmNnumChildren, &count, nullptr);
        for (Cardinal i = 0; i < count; ++i)
            if (Widget w = labelled(children[i], text)) return w;
    }
    return nullptr;
}
Widget labelled(const std::string& text) {
    return labelled(topshell, text);
}

// The name of the first font of the widget's font list, lower case ("" when
// none).
std::string font_of(Widget w) {
    XmFontList fonts = nullptr;
    XtVaGetValues(w, XmNfontList, &fonts, nullptr);
    XmFontContext context = nullptr;
    // A widget without a font list ends here, before there is a context to free.
    if (!fonts || !XmFontListInitFontContext(&context, fonts)) return "";
    std::string name;
    if (XmFontListEntry entry = XmFontListNextEntry(context)) {
        XmFontType type;
        auto* font = static_cast<XFontStruct*>(XmFontListEntryGetFont(entry, &type));
        unsigned long atom = 0;
        // The entry may hold a font set instead of a font, and then the cast pointer must not be
        // used; the type is checked before it. The FONT property is an atom that names the font's
        // full X name.
        if (type == XmFONT_IS_FONT && font && XGetFontProperty(font, XA_FONT, &atom)) {
            char* text = XGetAtomName(XtDisplay(w), Atom(atom));
            // Lower case, because X font names ignore case and a server may report "Bold" where
            // the cases look for "-bold-".
            for (const char* c = text; c && *c; ++c) name += char(std::tolower(*c));
            XFree(text);
        }
    }
    XmFontListFreeFontContext(context);
    return name;
}

// The tab of a page whose feature is on reads "<name> * " in the bold tab
// font; with the feature off it reads "<name>" in the normal one.
TEST_F(StandardDesigner, TabsOfFeaturesInUseReadBoldWithAStar) {
    in_child([] {
        build();
        // Z sectioning is on at first, time-lapse and the rest off.
        Widget on = labelled("Sectioning * ");
        Widget off = labelled("Time-lapse");
        CHECK(on != nullptr);
        CHECK(off != nullptr);
        // labelled() compares the whole text, trailing blank included, so a tab reading
        // "Sectioning * " does not count as "Sectioning".
        CHECK(labelled("Sectioning") == nullptr);
        CHECK(labelled("Points") != nullptr);
        CHECK(labelled("Actions") != nullptr);
        CHECK(font_of(on).find("-bold-") != std::string::npos);
        CHECK(font_of(off).find("-medium-") != std::string::npos);

        toggle(form_field(FormField::kTimeLapse), true);
        CHECK(labelled("Time-lapse * ") != nullptr);
        CHECK(font_of(labelled("Time-lapse * ")).find("-bold-") != std::string::npos);
        toggle(form_field(FormField::kZSectioning), false);
        CHECK(labelled("Sectioning") != nullptr);
        CHECK(labelled("Sectioning * ") == nullptr);
        // An imaging row in use marks the Channels tab from the next refresh.
        CHECK(labelled("Channels") != nullptr);
        press(standard_designer::rows(DESIGN_IMAGING_ROWS)[0].button);
        // The press enables the row but does not relabel the tab; the refresh does that.
        vRefreshDesignerForm();
        CHECK(labelled("Channels * ") != nullptr);
    });
}

// Which fields take input follows the features: each page's fields follow
// its toggle, the ZXI scan fixes the Z sampling, plate scanning locks the
// features it replaces.
TEST_F(StandardDesigner, FieldsFollowTheFeaturesThatUseThem) {
    // Runs a table of feature settings through one form. A field that was switched off in one case
    // must come back in a later one, which a separate form for each case would not show.
    in_child([] {
        build();
        StandardDesign& d = gsStandardDesign;
        struct Case {
            const char* what;
            int z, zxi, time_lapse, points, panels, plate, reference;
        };
        const Case cases[] = {
            {"nothing on", 0, 0, 0, 0, 0, 0, 0},        {"Z sectioning", 1, 0, 0, 0, 0, 0, 0},
            {"Z with ZXI", 1, 1, 0, 0, 0, 0, 0},        {"time-lapse", 1, 0, 1, 0, 0, 0, 0},
            {"points and panels", 0, 0, 0, 1, 1, 0, 0}, {"plate scanning", 1, 0, 1, 0, 0, 1, 0},
            {"reference image", 1, 0, 0, 0, 0, 0, 1},
        };
        // These two have no FormField of their own here and are found by their text, once, before
        // the loop; they are the same widgets through all refreshes.
        Widget cell_tracking = labelled("Enable Cell Tracking");
        CHECK(cell_tracking != nullptr);
        Widget ref_caption = labelled("Z Position");
        CHECK(ref_caption != nullptr);
        for (const Case& c : cases) {
            // Each case sets all seven features, so nothing carries over from the case before it.
            d.iReferenceImage = c.reference;
            d.iZSectioning = c.z;
            d.iZXIScan = c.zxi;
            d.iTimeLapse = c.time_lapse;
            d.iPointVisiting = c.points;
            d.iPanels = c.panels;
            d.iPlateScan = c.plate;
            vRefreshDesignerForm();
            drain();
            // XtIsSensitive also looks at the parents, so a field counts as off when the frame
            // around it is insensitive.
            const auto sensitive = [](FormField f) { return XtIsSensitive(form_field(f)) == True; };
            const std::string what = c.what;
            // The case's name is put on both sides, so a failed comparison prints which case it
            // was; the two sides can differ in the digit alone.
            CHECK_EQ(what + " " + std::to_string(sensitive(FormField::kThickness)),
                     what + " " + std::to_string(bool(c.z)));
            // The "Z with ZXI" case parts these fields from the thickness: the thickness still
            // takes input while sections and spacing are fixed.
            CHECK_EQ(what + " " + std::to_string(sensitive(FormField::kSections)),
                     what + " " + std::to_string(c.z && !c.zxi));
            CHECK_EQ(what + " " + std::to_string(sensitive(FormField::kSpacing)),
                     what + " " + std::to_string(c.z && !c.zxi));
            CHECK_EQ(what + " " + std::to_string(sensitive(FormField::kFastAcquisition)),
                     what + " " + std::to_string(!c.zxi && !c.plate));
            CHECK_EQ(what + " " + std::to_string(sensitive(FormField::kReferenceImage)),
                     what + " " + std::to_string(!c.plate));
            CHECK_EQ(what + " " + std::to_string(sensitive(FormField::kPanels)),
                     what + " " + std::to_string(!c.plate));
            CHECK_EQ(what + " " + std::to_string(sensitive(FormField::kTimePoints)),
                     what + " " + std::to_string(bool(c.time_lapse)));
            // The plate case has time-lapse on, so it tells the two apart: the time points stay
            // open while cell tracking is locked.
            CHECK_EQ(what + " " + std::to_string(XtIsSensitive(cell_tracking) == True),
                     what + " " + std::to_string(c.time_lapse && !c.plate));
            CHECK_EQ(what + " " + std::to_string(sensitive(FormField::kVisitList)),
                     what + " " + std::to_string(bool(c.points)));
            CHECK_EQ(what + " " + std::to_string(sensitive(FormField::kOverlap)),
                     what + " " + std::to_string(bool(c.panels)));
            // The reference image's Z position follows the reference image.
            CHECK_EQ(what + " " + std::to_string(sensitive(FormField::kRefZPosition)),
                     what + " " + std::to_string(bool(c.reference)));
            CHECK_EQ(what + " " + std::to_string(XtIsSensitive(ref_caption) == True),
                     what + " " + std::to_string(bool(c.reference)));
        }
    });
}

TEST_F(StandardDesigner, LockDuringARunMakesTheDesignInsensitive) {
    in_child([] {
        build();
        Widget name = form_field(FormField::kExperimentName);
        Widget spacing = form_field(FormField::kSpacing);
        // The argument is the lock, against what the name suggests: 1 makes the fields insensitive
        // and 0 releases them. The spacing comes back because Z sectioning is on by default; with
        // it off the field would rightly stay insensitive.
        vSetDesignGroupsEnabled(1);
        CHECK(!XtIsSensitive(name));
        CHECK(!XtIsSensitive(spacing));
        vSetDesignGroupsEnabled(0);
        CHECK(XtIsSensitive(name));
        CHECK(XtIsSensitive(spacing));
    });
}

}  // namespace
