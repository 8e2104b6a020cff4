// The Standard designer's option and action dialogs, built in-process on an
// Xvfb of their own: the settings each option change writes (read back from
// the user settings file by a Python reader), the action dialogs' records,
// the custom action's command list and usage help from the shipped
// command-help file, and the Action Periodicity dialog.

#include <gtest/gtest.h>
#include <unistd.h>

#include <Xm/List.h>
#include <Xm/PushB.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "controller_client/shutters.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "core/keywords_testing.h"
#include "ct_test/arena_env.hpp"
#include "ct_test/process.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "experiment/design_fragments.h"
#include "experiment/designer_dialogs.h"
#include "experiment/experiment_actions.h"
#include "experiment/experiment_dialog.h"
#include "experiment/standard_design.h"
#include "experiment/standard_designer.h"
#include "designer_form_support.hpp"
#include "formkit/dialog_hook.h"
#include "formkit/formkit.h"
#include "imwin/session.h"
#include "controller_client/laser_module.h"
#include "kinetics/pk_design.h"
#include "kinetics/pk_designer.h"
#include "macro/macro_editor.h"

using designer_dialogs::Control;
using designer_dialogs::control;

namespace {

using namespace designer_test;

// Selects list entry `position` (0-based) as a click does.
void select_entry(Widget list, int position) {
    // Motif counts list positions from 1 and takes 0 for the last entry, hence the + 1. True makes
    // the list call its selection callback, as a click would.
    XmListSelectPos(list, position + 1, True);
    drain();
}

// Action row 0 active with action type `type`, its options record
// replaced by the type's row-added defaults or cleared.
ExperimentAction& action_row(int type, bool with_record) {
    // Every call works on row 0 and returns a reference to it, so references kept from earlier
    // calls in a test refer to the same row and see its new type and record.
    ExperimentAction* action = psGetExperimentAction(0);
    gsStandardDesign.iTimeLapse = 1;
    gsStandardDesign.iTimePoints = 10;
    // The call is a toggle: made on an active row it would switch the row off.
    if (!action->active) vToggleActionRow(0);
    action->type_choice = iActionChoiceForType(type);
    // A negative choice means that the action menu does not list the type. LaserEvent, for
    // example, needs the menu built while lasers are present.
    if (action->type_choice < 0) throw ChildFailure{"type not offered"};
    // The old record belongs to the old type, so it is freed before a new one is made. Without
    // with_record the row stays empty, and the dialog has to create the record itself.
    vFreeActionOptions(action);
    if (with_record) vCreateActionOptions(action, ACTION_DEFAULTS_ROW_ADDED);
    drain();
    return *action;
}

// A system whose laser module can come and go.
int lasers = 0;
// The design system is handed over by pointer, so it is a global that outlives the tests' calls.
// Its lambda captures nothing, which lets it become a plain function pointer; it reads the global
// instead, so a test can change the answer later.
const DesignSystem kLaserSystem = [] {
    DesignSystem s{};
    s.has_lasers = [] { return lasers; };
    return s;
}();

class DesignerDialogs : public DesignerFormTest {
  protected:
    // The base's help folder as a folder of the test's own (not the build's).
    std::string private_help_folder() {
        // When the help folder is a symbolic link, writing into it would change the folder it
        // leads to. Removing the link leaves that folder alone, and a real directory then takes
        // its place.
        const std::string help = env_.base() + "/help";
        std::error_code ec;
        if (std::filesystem::is_symlink(help, ec)) std::filesystem::remove(help, ec);
        std::filesystem::create_directories(help, ec);
        return help;
    }
};

TEST_F(DesignerDialogs, FastAcquisitionChoicesWriteTheirSettings) {
    in_child([] {
        build();
        vShowFastAcquisitionOptions_cb(nullptr);
        CHECK(shown(control(Control::kFastDialog)));
        // Menu positions and the modes they store; "Slow/Careful" is last.
        struct Case {
            // Position and mode run in opposite directions: position 4 stores 1, 3 stores 2, 2
            // stores 3 and 1 stores 4, while position 0 stores 0.
            int position;
            int mode;
            const char* stored;
        };
        for (const Case c : {Case{4, 1, "1"}, Case{3, 2, "2"}, Case{2, 3, "3"}, Case{0, 0, "0"}}) {
            // Cleared in each round so that the check below proves that this very choice marked
            // the design.
            vSetDesignModified(0);
            choose(control(Control::kReadoutMode), c.position);
            CHECK_EQ(gsStandardDesign.iFastReadoutMode, c.mode);
            // Read back from the saved settings, so the choice has to reach the file and not just
            // the design.
            CHECK_EQ(setting("FAST_ACQUIRE_READOUT_MODE"), std::string(c.stored));
            CHECK_EQ(iIsDesignModified(), 1);
        }
        CHECK(texts("WARNING").empty());
        // "Very Fast/Aggressive" first cautions.
        choose(control(Control::kReadoutMode), 1);
        // The mode is stored in spite of the caution, which informs and does not refuse.
        CHECK_EQ(gsStandardDesign.iFastReadoutMode, 4);
        CHECK_EQ(texts("WARNING").size(), size_t(1));
        CHECK_EQ(texts("WARNING")[0].rfind("Caution: Very Fast acquisition may lead to a\n", 0),
                 size_t(0));

        choose(control(Control::kShutterMethod), 2);
        // The shutter methods count from 1 and the menu from 0: entry 2 stores 3, and method 2 is
        // shown as entry 1 below.
        CHECK_EQ(gsStandardDesign.iFastShutterMethod, 3);
        CHECK_EQ(setting("FAST_ACQUIRE_SHUTTER_METHOD"), std::string("3"));

        toggle(control(Control::kConventionalToggle), true);
        CHECK_EQ(setting("K3D_ALWAYS_CONVENTIONAL_TLAPSE"), std::string("True"));

        // Reopened, the menus show the stored values.
        vCloseOptionsDialog_cb(control(Control::kFastDialog));
        CHECK(!shown(control(Control::kFastDialog)));
        // Changed while the dialog is closed, so the menus can show these values just by reading
        // the design again on opening.
        gsStandardDesign.iFastReadoutMode = 1;
        gsStandardDesign.iFastShutterMethod = 2;
        vShowFastAcquisitionOptions_cb(nullptr);
        // The way back through the same table: mode 1 is the entry at position 4.
        CHECK_EQ(shown_entry(control(Control::kReadoutMode)), 4);
        CHECK_EQ(shown_entry(control(Control::kShutterMethod)), 1);
    });
}

TEST_F(DesignerDialogs, FastAcquisitionOptionsNeedANetworkOrEmulatorSystem) {
    in_child([] {
        // On this system the dialog still opens, but its controls are not made, and control()
        // gives a null pointer for each of them.
        build("serial");
        vShowFastAcquisitionOptions_cb(nullptr);
        CHECK(shown(control(Control::kFastDialog)));
        CHECK(control(Control::kReadoutMode) == nullptr);
        CHECK(control(Control::kShutterMethod) == nullptr);
        CHECK(control(Control::kConventionalToggle) == nullptr);
    });
}

TEST_F(DesignerDialogs, ZScanAndPlateAutofocusSettings) {
    in_child([] {
        build();
        vShowZScanOptions_cb(nullptr);
        // The distance field follows this switch, so the starting state is checked before the
        // toggle is used.
        CHECK(gsStandardDesign.iApplyBacklash == 1);
        CHECK(XtIsSensitive(control(Control::kBacklashDistance)));
        vSetDesignModified(0);
        toggle(control(Control::kBacklashToggle), false);
        CHECK_EQ(setting("EXP_DESIGN_USE_BACKLASH"), std::string("False"));
        CHECK(!XtIsSensitive(control(Control::kBacklashDistance)));
        CHECK_EQ(iIsDesignModified(), 1);
        toggle(control(Control::kBacklashToggle), true);
        CHECK_EQ(setting("EXP_DESIGN_USE_BACKLASH"), std::string("True"));
        // The distance only marks the design modified; BACKLASH is not written.
        vSetDesignModified(0);
        enter(control(Control::kBacklashDistance), "0.50");
        CHECK(std::fabs(gsStandardDesign.fBacklash - 0.5f) < 1e-6f);
        CHECK_EQ(iIsDesignModified(), 1);
        // The reader gives "(missing)" for a key that is not in the file, which tells an unwritten
        // setting from an empty one.
        CHECK_EQ(setting("BACKLASH"), std::string("(missing)"));
        // A flag changed behind the open dialog (a design read back) reaches
        // the distance at the form's next refresh.
        gsStandardDesign.iApplyBacklash = 0;
        vRefreshDesignerForm();
        CHECK(!XtIsSensitive(control(Control::kBacklashDistance)));
        CHECK(!XmToggleButtonGetState(control(Control::kBacklashToggle)));
        gsStandardDesign.iApplyBacklash = 1;
        vRefreshDesignerForm();
        CHECK(XtIsSensitive(control(Control::kBacklashDistance)));

        // Not yet set, the plate channel is the active excitation filter
        // (no channel row enabled).
        vShowPlateAutofocusSettings_cb(nullptr);
        CHECK(shown(control(Control::kPlateAutofocusDialog)));
        // The dialog fills the channel in on opening, from the design system's active filter, and
        // writes it to the design.
        CHECK_EQ(gsStandardDesign.iPlateAFChannel, psGetDesignSystem()->active_ex_filter());
        vSetDesignModified(0);
        enter(control(Control::kPlateAutofocusExposure), "0.25");
        CHECK_EQ(setting("MATRIX_AF_EXP"), std::string("0.2500"));
        // The exposure was the field edited, yet the long range is in the file too: one edit saves
        // this setting along with its own.
        CHECK_EQ(setting("MATRIX_LONG_AF_RANGE"), std::string("40.00"));
        enter(control(Control::kPlateAutofocusShortRange), "12.5");
        enter(control(Control::kPlateAutofocusBinning), "3");
        // A single snapshot after both edits, so the second edit is also shown not to undo the
        // first.
        const auto values = saved_settings();
        CHECK_EQ(values.at("MATRIX_SHORT_AF_RANGE"), std::string("12.50"));
        CHECK_EQ(values.at("MATRIX_AF_BIN"), std::string("3"));
        CHECK_EQ(iIsDesignModified(), 1);
        choose(control(Control::kPlateAutofocusChannel), 1);
        CHECK_EQ(gsStandardDesign.iPlateAFChannel, 1);
    });
}

// The entries of an option menu's pulldown.
int menu_entries(Widget option_menu) {
    // An option menu holds its entries in a separate pulldown, reached through XmNsubMenuId. If
    // there is none, the count stays 0.
    Widget pulldown = nullptr;
    XtVaGetValues(option_menu, XmNsubMenuId, &pulldown, nullptr);
    // XtVaGetValues writes through the pointer with the resource's own size, so the variable has
    // to be a Cardinal and not an int.
    Cardinal count = 0;
    if (pulldown) XtVaGetValues(pulldown, XmNnumChildren, &count, nullptr);
    return int(count);
}

TEST_F(DesignerDialogs, FilterWheelChangeResetsThePlateAutofocusChannel) {
    in_child([] {
        build();
        vShowPlateAutofocusSettings_cb(nullptr);
        CHECK_EQ(menu_entries(control(Control::kPlateAutofocusChannel)), 3);
        choose(control(Control::kPlateAutofocusChannel), 2);
        // Index 2 is the last of three filters and stops existing when the wheel has two, which is
        // what forces the reset below.
        CHECK_EQ(gsStandardDesign.iPlateAFChannel, 2);

        // The new wheel has two excitation filters.
        system_of_test().record.nexfilter = 2;
        // Refreshing the channel rows is what carries the new filter count to the open dialog. The
        // stored channel, the entries and the shown entry have to change together.
        vRefreshChannelRows();
        CHECK_EQ(gsStandardDesign.iPlateAFChannel, 0);
        CHECK(shown(control(Control::kPlateAutofocusDialog)));
        Widget channel = control(Control::kPlateAutofocusChannel);
        CHECK_EQ(menu_entries(channel), 2);
        CHECK_EQ(shown_entry(channel), 0);
        vClosePlateAutofocusSettings_cb(nullptr);

        // A closed dialog stays closed and shows the new list when opened.
        system_of_test().record.nexfilter = 3;
        vRefreshChannelRows();
        // The refresh must not bring the closed dialog back. The longer list is seen when the
        // dialog is opened next.
        CHECK(!shown(control(Control::kPlateAutofocusDialog)));
        vShowPlateAutofocusSettings_cb(nullptr);
        CHECK_EQ(menu_entries(control(Control::kPlateAutofocusChannel)), 3);
    });
}

TEST_F(DesignerDialogs, SteadylineAndCellTrackingOptionsEditTheDesign) {
    in_child([] {
        build();
        vShowSteadylineOptions_cb(nullptr);
        // The field may pad its number with blanks, so the text is trimmed before the comparison.
        CHECK_EQ(trimmed(text_of(control(Control::kSteadylineThreshold))), std::string("0.100"));
        vSetDesignModified(0);
        enter(control(Control::kSteadylineThreshold), "0.75");
        CHECK(std::fabs(gsStandardDesign.fSteadylineThreshold - 0.75f) < 1e-6f);
        CHECK_EQ(iIsDesignModified(), 1);
        vSetDesignModified(0);
        enter(control(Control::kSteadylineIterations), "4");
        CHECK_EQ(gsStandardDesign.iSteadylineIterations, 4);
        CHECK_EQ(iIsDesignModified(), 1);

        // Unset values come from the cell-tracking settings.
        gsStandardDesign.iCellTrackChannel = -1;
        gsStandardDesign.fCellTrackThreshold = -1.0f;
        vShowCellTrackingOptions();
        CHECK(shown(control(Control::kCellTrackingDialog)));
        CHECK(gsStandardDesign.iCellTrackChannel >= 0);
        CHECK(gsStandardDesign.fCellTrackThreshold >= 0.0f);
        vSetDesignModified(0);
        choose(control(Control::kCellTrackingChannel), 3);
        CHECK_EQ(gsStandardDesign.iCellTrackChannel, 3);
        CHECK_EQ(iIsDesignModified(), 1);
        choose(control(Control::kCellTrackingMethod), 1);
        CHECK_EQ(gsStandardDesign.iCellTrackMethod, 1);
    });
}

// The laser action dialog holds the laser event form for the action's own
// event: the designer's current event comes back and the form instance is
// given back on Done, so that the dialog opens any number of times.
// The designer on the emulated laser module.
void build_with_lasers() {
    publish_system("emulator");
    // The emulation settings must be in place before iPKControlHasLasers is asked, or the check
    // below finds no laser module.
    IWSetConfig("K3D_EMULATE_KBW", "yes");
    IWSetConfig("K3D_LASER_EMULATION", "q6");
    CCDStruct* r = ccdstruct;
    // The record's shutter counts and pointers are emptied first, so that init_shutter_lists
    // starts from nothing and does not meet lists from the published system.
    r->iNumExShutters = r->iNumEmShutters = 0;
    r->iExShutterActive = r->iEmShutterActive = nullptr;
    r->cExSysNames = r->cEmSysNames = nullptr;
    init_shutter_lists(1);
    CHECK_EQ(iPKControlHasLasers(), 1);
    // The window manager has to be set up before the designer tab is created in current_form, and
    // WMDisplay follows once the form is filled.
    CHECK(WMInit("K3DDesigner") != nullptr);
    vCreateStandardDesignerTab(current_form);
    WMDisplay();
    drain();
}

TEST_F(DesignerDialogs, LaserActionDialogEmbedsTheEventForm) {
    in_child([] {
        build_with_lasers();
        PKEvent* current = psNewPKEvent(0);
        const int forms = iPKFormInstances();
        // The menu is built again now that lasers are present; otherwise action_row would not find
        // LaserEvent and would throw.
        iBuildActionMenu();
        ExperimentAction& a = action_row(LaserEvent, true);
        auto* record = static_cast<LaserEventAction*>(a.options);
        record->duration = 0.25f;
        record->number_of_events = 3;
        record->event_set = 2;
        // More rounds than there are form instances. If closing failed to give an instance back,
        // the dialog would run out of them before the loop ends.
        for (int round = 0; round < PK_MAX_FORMS + 2; round++) {
            vSetDesignModified(0);
            vShowActionOptions(0);
            CHECK(shown(control(Control::kActionDialog)));
            CHECK_EQ(iPKFormInstances(), forms + 1);
            // While the dialog is open the PK design's current event is the dialog's own, filled
            // from the action's record, so drawing and editing act on the action and not on the
            // designer's event.
            PKEvent* edited = psPKDesign()->event;
            CHECK(edited != current);
            CHECK_EQ(edited->hosted, 1);
            CHECK_EQ(edited->numEvents, 3);
            CHECK_EQ(edited->activeSet, 2);
            CHECK_EQ(edited->duration, 0.25f);
            vCloseLaserActionDialog_cb(nullptr);
            CHECK(control(Control::kActionDialog) == nullptr);
            CHECK_EQ(iPKFormInstances(), forms);
            CHECK(psPKDesign()->event == current);
            // Opening and closing without an edit must leave the design unmodified, although the
            // values were copied to the event and back.
            CHECK_EQ(iIsDesignModified(), 0);
        }

        // A changed field reaches the action and modifies the design.
        vShowActionOptions(0);
        // Written straight to the hosted event, as a form field would. The record takes the 7 when
        // Done copies the event back, and the difference marks the design modified.
        psPKDesign()->event->numEvents = 7;
        vCloseLaserActionDialog_cb(nullptr);
        CHECK_EQ(record->number_of_events, 7);
        CHECK_EQ(iIsDesignModified(), 1);
        CHECK(psPKDesign()->event == current);
        CHECK(texts("WARNING").empty());
    });
}

// Bleach shapes are drawn into the active set of the current event: one
// half drawn on the designer's event is dropped before the dialog's event
// takes over, and one half drawn in the dialog before Done gives the
// designer's event back, each from its own set.
TEST_F(DesignerDialogs, LaserActionDialogFinishesHalfDrawnShapes) {
    in_child([] {
        build_with_lasers();
        // An image of 200 x 100, so that all the picks below lie inside it.
        ccdstruct->nx = 200;
        ccdstruct->ny = 100;
        PKEvent* current = psNewPKEvent(0);
        // The designer draws in set 0 and the action in set 2, so a shape removed from the wrong
        // set shows up in the counts.
        current->activeSet = 0;
        PKDesignSettings* d = psPKDesign();
        iBuildActionMenu();
        ExperimentAction& a = action_row(LaserEvent, true);
        static_cast<LaserEventAction*>(a.options)->event_set = 2;
        // Counts the used slots of one set that hold a point of kind 1. A set without an array
        // gives 0, since the pointer is tested before each slot is read.
        auto spots = [](int set) {
            int slots = 0;
            const PKEventPoint* p = psPKGetSet(set, &slots);
            int n = 0;
            for (int i = 0; i < slots; i++) n += p && p[i].kind == 1;
            return n;
        };

        // The designer's set A: a kept spot (selected) and a line's first point.
        vPKSetDrawMode(kPKModePoint);
        vPKHandleImagePick(120, 50, 0, 1);
        CHECK_EQ(d->selectedPoint, 0);
        vPKSetDrawMode(kPKModeLine);
        vPKHandleImagePick(40, 30, 0, 1);
        CHECK_EQ(d->linePending, 1);
        // The pending first point of a line already takes a slot, so the set holds the kept spot
        // and the half line.
        CHECK_EQ(spots(0), 2);
        vShowActionOptions(0);
        CHECK(shown(control(Control::kActionDialog)));
        CHECK(d->event != current);
        // Opening the dialog ends the drawing on the designer's event first. The half line goes,
        // the kept spot stays and the mode returns to selecting.
        CHECK_EQ(d->linePending, 0);
        CHECK_EQ(d->mode, int(kPKModeSelect));
        CHECK_EQ(spots(0), 1);
        CHECK_EQ(d->selectedPoint, -1);  // a slot of set A, not of C

        // In the dialog (set C): a kept spot, a line's first point.
        vPKSetDrawMode(kPKModePoint);
        vPKHandleImagePick(150, 50, 0, 1);
        vPKSetDrawMode(kPKModeLine);
        vPKHandleImagePick(60, 60, 0, 1);
        CHECK_EQ(spots(2), 2);
        vCloseLaserActionDialog_cb(nullptr);
        CHECK(d->event == current);
        CHECK_EQ(d->linePending, 0);
        // Done drops the half line from set C while its event is still current, and set A keeps
        // its own spot.
        CHECK_EQ(spots(2), 1);
        CHECK_EQ(spots(0), 1);

        // An open polygon in the dialog goes on Done; a closed one stays.
        vShowActionOptions(0);
        vPKSetDrawMode(kPKModePolygon);
        // The fourth pick repeats the first corner, which closes the polygon.
        for (auto [x, y] :
             {std::pair{20.0f, 20.0f}, {60.0f, 20.0f}, {60.0f, 60.0f}, {20.0f, 20.0f}})
            vPKHandleImagePick(x, y, 0, 1);
        CHECK_EQ(iPKNumPolygons(), 1);
        CHECK_EQ(gsPKPolygonList[0]->closed, 1);
        // Three corners with no return to the first leave this polygon open, so Done must remove
        // it and keep the closed one.
        for (auto [x, y] : {std::pair{100.0f, 20.0f}, {140.0f, 20.0f}, {140.0f, 60.0f}})
            vPKHandleImagePick(x, y, 0, 1);
        CHECK_EQ(iPKNumPolygons(), 2);
        vCloseLaserActionDialog_cb(nullptr);
        CHECK_EQ(iPKNumPolygons(), 1);
        CHECK_EQ(gsPKPolygonList[0]->closed, 1);
        // The surviving polygon belongs to set 2, the action's set, and not to the designer's.
        CHECK_EQ(gsPKPolygonList[0]->set, 2);
        CHECK_EQ(d->mode, int(kPKModeSelect));
        CHECK_EQ(d->selectedRegion, 0);

        // The designer's own open polygon goes when the dialog opens.
        vPKSetDrawMode(kPKModePolygon);
        // Two picks begin a polygon on the designer's event. The total of 2 includes the closed
        // one that the dialog left behind.
        vPKHandleImagePick(100, 80, 0, 1);
        vPKHandleImagePick(140, 80, 0, 1);
        CHECK_EQ(iPKNumPolygons(), 2);
        vShowActionOptions(0);
        CHECK_EQ(iPKNumPolygons(), 1);
        vCloseLaserActionDialog_cb(nullptr);
        CHECK(texts("WARNING").empty());
    });
}

TEST_F(DesignerDialogs, ActionDialogsByType) {
    in_child([] {
        build();
        // Pause: a notice and no record.
        ExperimentAction& pause = action_row(Pause, false);
        // Pause takes no options, so the row must come out without a record and no dialog may be
        // left registered.
        vShowActionOptions(0);
        CHECK_EQ(joined(texts("POSTINFO")), std::string("No options for Pause"));
        CHECK(pause.options == nullptr);
        CHECK(control(Control::kActionDialog) == nullptr);

        // Lasers gone since the menu was built: a warning instead of the dialog.
        lasers = 1;
        // The lasers must be present while the menu is built, or the type could not be chosen.
        // They vanish after the row is set, so the check has to be made again when the dialog
        // opens.
        vSetDesignSystem(&kLaserSystem);
        iBuildActionMenu();
        action_row(LaserEvent, false);
        lasers = 0;
        vShowActionOptions(0);
        CHECK_EQ(joined(texts("WARNING")),
                 std::string("This system is not equipped with a Laser module"));
        CHECK(control(Control::kActionDialog) == nullptr);

        // Records made by the dialog take the dialog's starting values.
        struct Case {
            int type;
            const char* title;
        };
        for (const Case c :
             {Case{Wait, "Wait Action Options"}, Case{ChangeTimeLapse, "Time-lapse Action Options"},
              Case{RatioImage, "Ratio Image Action Options"},
              Case{TriggerTTL, "TTL Action Options"}}) {
            // The row has no record here, so the one checked below was made by the dialog and
            // holds the dialog's starting values rather than those of a newly added row.
            ExperimentAction& a = action_row(c.type, false);
            vShowActionOptions(0);
            CHECK(shown(control(Control::kActionDialog)));
            CHECK(a.options != nullptr);
            char* title = nullptr;
            // The title belongs to the shell around the dialog, so it is read from the parent.
            XtVaGetValues(XtParent(control(Control::kActionDialog)), XmNtitle, &title, nullptr);
            CHECK_EQ(std::string(title ? title : ""), std::string(c.title));
            // Cleared after the opening, so that just the field edit can set the mark checked
            // after the switch.
            vSetDesignModified(0);
            switch (c.type) {
                case Wait:
                    CHECK_EQ(static_cast<WaitAction*>(a.options)->seconds, 0);
                    enter(control(Control::kActionField), "45");
                    CHECK_EQ(static_cast<WaitAction*>(a.options)->seconds, 45);
                    break;
                case ChangeTimeLapse:
                    enter(control(Control::kActionField), "12.5");
                    CHECK(std::fabs(static_cast<ChangeTimeLapseAction*>(a.options)->interval -
                                    12.5f) < 1e-6f);
                    break;
                case RatioImage: {
                    const auto* ratio = static_cast<RatioImageAction*>(a.options);
                    CHECK_EQ(ratio->channel1_numerator, 1);
                    CHECK_EQ(ratio->background1, 0.0f);
                    // The second field is the second channel's background; a change there has to
                    // arrive in the record at once, without closing the dialog.
                    enter(control(Control::kActionField2), "100");
                    CHECK_EQ(ratio->background2, 100.0f);
                    break;
                }
                case TriggerTTL: {
                    const auto* ttl = static_cast<TriggerTTLAction*>(a.options);
                    CHECK_EQ(ttl->channel, 1);
                    CHECK_EQ(ttl->on, 0);
                    // The second field of this dialog is the pulse's duration in milliseconds,
                    // while channel and on keep their starting values of 1 and 0.
                    enter(control(Control::kActionField2), "250");
                    CHECK_EQ(ttl->duration_ms, 250);
                    break;
                }
            }
            CHECK_EQ(iIsDesignModified(), 1);
            vCloseActionDialog_cb(nullptr);
            // Closing destroys the dialog and forgets its widget, so the next type in the list
            // starts from a clean registry.
            CHECK(control(Control::kActionDialog) == nullptr);
        }
    });
}

TEST_F(DesignerDialogs, EditsInActionDialogsAreKept) {
    in_child([] {
        build();
        // Both Steadyline fields mark the design modified.
        ExperimentAction& hold = action_row(Steadyline, true);
        vShowActionOptions(0);
        vSetDesignModified(0);
        enter(control(Control::kActionField), "0.5");
        CHECK(std::fabs(static_cast<SteadylineAction*>(hold.options)->threshold - 0.5f) < 1e-6f);
        CHECK_EQ(iIsDesignModified(), 1);
        // Cleared again, or the mark from the first field would hide a second field that fails to
        // set it.
        vSetDesignModified(0);
        enter(control(Control::kActionField2), "7");
        CHECK_EQ(static_cast<SteadylineAction*>(hold.options)->iterations, 7);
        CHECK_EQ(iIsDesignModified(), 1);
        vCloseActionDialog_cb(nullptr);

        // A stored contrast method is shown again; a new record starts "Auto".
        ExperimentAction& af = action_row(Autofocus, true);
        static_cast<AutofocusAction*>(af.options)->method = 2;
        // Automatic determination is off so that the dialog's fields are open for editing, as the
        // sensitivity check expects.
        static_cast<AutofocusAction*>(af.options)->auto_determine = 0;
        // Two openings: the second shows that neither opening nor closing put a default over the
        // stored method.
        for (int opening = 0; opening < 2; opening++) {
            vShowActionOptions(0);
            CHECK_EQ(static_cast<AutofocusAction*>(af.options)->method, 2);
            CHECK_EQ(shown_entry(control(Control::kActionMenu)), 2);
            CHECK(XtIsSensitive(control(Control::kActionField)));
            vCloseActionDialog_cb(nullptr);
        }
        // Drops the record of row 0. The reference af still names that row, so its options pointer
        // must be read afresh after the dialog has made a new record.
        action_row(Autofocus, false);
        vShowActionOptions(0);
        CHECK_EQ(static_cast<AutofocusAction*>(af.options)->method, 0);
        CHECK_EQ(shown_entry(control(Control::kActionMenu)), 0);
        vCloseActionDialog_cb(nullptr);

        // A log note that uses the run text opens with its field disabled.
        ExperimentAction& note = action_row(LogNote, false);
        vShowActionOptions(0);
        CHECK_EQ(static_cast<LogNoteAction*>(note.options)->use_run_note, 1);
        CHECK(!XtIsSensitive(control(Control::kActionTextField)));
        // Turning the run text off opens the field for a note of the action's own.
        toggle(control(Control::kActionToggle), false);
        CHECK(XtIsSensitive(control(Control::kActionTextField)));
        enter(control(Control::kActionTextField), "medium changed");
        CHECK_EQ(std::string(static_cast<LogNoteAction*>(note.options)->note),
                 std::string("medium changed"));
        vCloseActionDialog_cb(nullptr);
    });
}

// A design system whose lens autofocus settings name channel 7.
const DesignSystem kFarChannelSystem = [] {
    // The hooks that are not set stay null. The settings hook reports channel 7, past the end of
    // each filter list used in the test below.
    DesignSystem s{};
    s.autofocus_settings = [](int* filter, float* step, float* range, int* method, float* offset) {
        *filter = 7;
        *step = 0.5f;
        *range = 10.0f;
        *method = 0;
        *offset = 0.0f;
    };
    return s;
}();

TEST_F(DesignerDialogs, AutofocusChannelStaysInsideTheFilterList) {
    in_child([] {
        build();
        CCDStruct& record = system_of_test().record;
        vSetDesignSystem(&kFarChannelSystem);
        // Without excitation filters the channel is 0 and its menu is off.
        struct Case {
            int filters, active, stored, shown;
        };
        // With three filters, a stored 5 comes down to the last index 2, and an unset -1 takes the
        // active filter 1. With no filters the result is 0, even when the active filter says 4.
        for (const Case c :
             {Case{3, 0, 5, 2}, Case{3, 1, -1, 1}, Case{0, 0, 2, 0}, Case{0, 4, -1, 0}}) {
            record.nexfilter = c.filters;
            record.actexfilter = c.active;
            ExperimentAction& a = action_row(Autofocus, true);
            auto* af = static_cast<AutofocusAction*>(a.options);
            af->auto_determine = 0;
            af->filter = c.stored;
            vShowActionOptions(0);
            // The record itself is corrected on opening and not just the menu, so an index past
            // the list does not stay in the design.
            CHECK_EQ(af->filter, c.shown);
            Widget channel = control(Control::kActionChannelMenu);
            CHECK(channel != nullptr);
            CHECK_EQ(XtIsSensitive(channel) ? 1 : 0, c.filters > 0 ? 1 : 0);
            CHECK_EQ(shown_entry(channel), c.shown);
            // Settings reloaded when Auto-Determine is cleared are kept inside too.
            toggle(control(Control::kActionToggle), true);
            toggle(control(Control::kActionToggle), false);
            CHECK_EQ(af->filter, c.filters > 0 ? c.filters - 1 : 0);
            CHECK_EQ(XtIsSensitive(channel) ? 1 : 0, c.filters > 0 ? 1 : 0);
            vCloseActionDialog_cb(nullptr);
        }
        // Gives the record its three filters back after the cases with none.
        record.nexfilter = 3;
    });
}

TEST_F(DesignerDialogs, ChangingTheActionTypeClosesItsOptionsDialog) {
    in_child([] {
        build();
        ExperimentAction& a = action_row(Wait, true);
        vShowActionOptions(0);
        CHECK(shown(control(Control::kActionDialog)));
        // The record the dialog edits is replaced: the dialog goes with it.
        a.type_choice = iActionChoiceForType(TriggerTTL);
        // The type change replaces the Wait record that the open dialog was editing. Had the
        // dialog stayed, its fields would write to a record that is gone.
        vActionTypeChanged(0);
        drain();
        CHECK(control(Control::kActionDialog) == nullptr);
        // The field has to be unregistered together with the dialog, or later code would be handed
        // a destroyed widget.
        CHECK(control(Control::kActionField) == nullptr);
        // Another row's record leaves an open dialog alone.
        vShowActionOptions(0);
        // Row 1 gets its own record while the dialog for row 0 is open, which shows that the
        // closing depends on the record and not on just any change.
        vToggleActionRow(1);
        ExperimentAction* other = psGetExperimentAction(1);
        CHECK(other->active == 1);
        vCreateActionOptions(other, ACTION_DEFAULTS_ROW_ADDED);
        CHECK(shown(control(Control::kActionDialog)));
        // Clearing all actions frees the record being edited too, so the dialog closes here as
        // well.
        vClearExperimentActions();
        CHECK(control(Control::kActionDialog) == nullptr);
    });
}

TEST_F(DesignerDialogs, CustomActionCommandListAndUsageHelp) {
    const std::string help = ct_test::read_file(MACRO_HELP_FILE);
    ASSERT_FALSE(help.empty()) << MACRO_HELP_FILE;
    // Written before the child starts, so the designer built there finds the shipped help in its
    // base folder.
    ct_test::write_file(private_help_folder() + "/K3DMacroDescriptions", help);
    in_child([] {
        build();
        const std::vector<std::string>& commands = designer_dialogs::custom_commands();
        for (const char* word : {"DO", "ENDDO", "IF", "ENDIF", "PAUSE", "TLAPSE", "UWAIT", "WAIT"})
            CHECK(std::find(commands.begin(), commands.end(), word) != commands.end());
        // STOP is left out of the list offered for custom actions, although the flow commands
        // checked above are in it.
        CHECK(std::find(commands.begin(), commands.end(), "STOP") == commands.end());
        // Hidden keywords ("^UPDATEEXPDESIGNFSIZE") are not offered.
        CHECK(std::find(commands.begin(), commands.end(), "UPDATEEXPDESIGNFSIZE") ==
              commands.end());
        // The list widget shows the commands in this order, so an index into the vector is also
        // the position to select.
        CHECK(std::is_sorted(commands.begin(), commands.end()));

        ExperimentAction& a = action_row(Custom, false);
        vShowActionOptions(0);
        CHECK(a.options != nullptr);
        Widget list = control(Control::kCustomCommandList);
        // Gives the index of a command. A missing word would give the size of the list, but the
        // words used below were checked to be present.
        auto at = [&commands](const char* word) {
            return int(std::find(commands.begin(), commands.end(), word) - commands.begin());
        };
        select_entry(list, at("DO"));
        // The help file holds just the arguments, here "N"; the dialog puts "Usage:" and the
        // command's name in front.
        CHECK_EQ(text_of(control(Control::kCustomHelpText)), std::string("Usage: DO N"));
        select_entry(list, at("ENDDO"));
        // A command without a usage entry gets a notice in the help field and not an error dialog.
        CHECK_EQ(text_of(control(Control::kCustomHelpText)),
                 std::string("No Usage Info For: ENDDO"));
        CHECK(texts("ERROR").empty());

        // "Use" inserts the selected command; text edits reach the record.
        vSetDesignModified(0);
        Widget text = control(Control::kCustomCommandText);
        // "Use" inserts at the cursor, so the cursor is set to a known place first.
        XmTextSetInsertionPosition(text, 0);
        select_entry(list, at("WAIT"));
        press(control(Control::kCustomUseButton));
        CHECK_EQ(std::string(static_cast<CustomAction*>(a.options)->text), std::string("WAIT"));
        CHECK_EQ(iIsDesignModified(), 1);
        // XmTextInsert takes a char* although it does not change the text, hence the cast. It
        // calls the field's change callback, as typing does, and that is how the record gets the
        // new text.
        XmTextInsert(text, XmTextGetLastPosition(text), const_cast<char*>(" 5\n"));
        drain();
        CHECK_EQ(std::string(static_cast<CustomAction*>(a.options)->text), std::string("WAIT 5\n"));
        vCloseActionDialog_cb(nullptr);
    });
}

TEST_F(DesignerDialogs, MissingCommandHelpIsReportedOnce) {
    // Leaves the base with a help folder of its own that lacks the file.
    private_help_folder();
    in_child([] {
        // Neither the install base nor the working folder holds the file.
        CHECK_EQ(chdir(getenv("HOME")), 0);
        build();
        const std::vector<std::string>& commands = designer_dialogs::custom_commands();
        action_row(Custom, false);
        vShowActionOptions(0);
        Widget list = control(Control::kCustomCommandList);
        // Two selections both need the missing file. The joined text below holds the message once,
        // so the second selection did not report it again.
        select_entry(list, 0);
        select_entry(list, 1);
        CHECK_EQ(joined(texts("ERROR")), std::string("Can't read file:\n./K3DMacroDescriptions"));
        // The help field still follows the selection, and the command list is there without the
        // help file.
        CHECK_EQ(text_of(control(Control::kCustomHelpText)), "No Usage Info For: " + commands[1]);
    });
}

TEST_F(DesignerDialogs, ShippedHelpFileHoldsOnePairPerCommand) {
    const std::string help = ct_test::read_file(MACRO_HELP_FILE);
    // Alternating names and usages, each token ended by a backslash.
    ASSERT_FALSE(help.empty());
    // Every token ends in a backslash, the last one included, and the even count that follows
    // means that no name lacks its usage.
    EXPECT_EQ(help.back(), '\\');
    EXPECT_EQ(std::count(help.begin(), help.end(), '\\') % 2, 0);
    std::string usage;
    struct Case {
        const char* name;
        const char* usage;
    };
    for (const Case c : {Case{"DO", "N"}, Case{"XSTEP", "STEPSIZE"},
                         Case{"IF", "T=value1[,value2][,value3]..."}, Case{"VISIT", "N"},
                         // No syntax message of its own: the scan's fields.
                         Case{"SCANZWT",
                              "SAVE,SHTYPE,ORDER,NUMZ,ZSTEP,ZTYPE,ZBACKLASH,NUMW,EX1,EM1,ND1,"
                              "EXP1,CAM1,READOUT1,SHUT1,...EXN,EMN,NDN,EXPN,CAMN,READOUTN,SHUTN,"
                              "NUMT,TLAPSE"}}) {
        SCOPED_TRACE(c.name);
        // Must stop on failure, since usage would otherwise still hold the text of the case
        // before.
        ASSERT_TRUE(macro_editor::find_usage(help, c.name, &usage));
        EXPECT_EQ(usage, c.usage);
    }
    // The hidden keyword is not offered in the command list and has no usage entry either.
    EXPECT_FALSE(macro_editor::find_usage(help, "UPDATEEXPDESIGNFSIZE", &usage));
}

TEST_F(DesignerDialogs, PeriodMustBeShorterThanTheTimeLapseInterval) {
    in_child([] {
        build();
        ExperimentAction& a = action_row(Wait, true);
        // The period belongs to actions that run during the time-lapse, so the row is given that
        // timing first.
        a.when = DuringTimeLapse;
        struct Case {
            int interval_seconds;
            const char* minutes;
            const char* seconds;
            bool stays_open;
        };
        const Case cases[] = {
            {30, "0", "30", true},  // equal to the interval
            {30, "1", "0", true},   // longer
            {30, "0", "29.5", false},
            {0, "90", "0", false},  // no interval: any period
        };
        for (const Case& c : cases) {
            // Index 2 of the interval is the seconds: 30 here is the 30.000 seconds of the error
            // message.
            gsStandardDesign.iInterval[2] = c.interval_seconds;
            a.period = 10.0f;
            // The sink keeps the messages of earlier rounds, so each round compares with the count
            // at its start.
            const size_t errors = texts("ERROR").size();
            vShowActionPeriodicity(0);
            CHECK(shown(control(Control::kPeriodDialog)));
            CHECK_EQ(trimmed(text_of(control(Control::kPeriodSeconds))), std::string("10.000"));
            enter(control(Control::kPeriodMinutes), c.minutes);
            enter(control(Control::kPeriodSeconds), c.seconds);
            vSetDesignModified(0);
            press(control(Control::kPeriodDone));
            // Minutes and seconds add up: "0" and "29.5" give 29.5 s, just under the interval, and
            // "90" and "0" give 5400 s, accepted because no interval is set.
            const double p = atof(c.minutes) * 60 + atof(c.seconds);
            // The period is stored even when it is too long. The error keeps the dialog open for a
            // correction but does not bring the old value of 10 s back.
            CHECK(std::fabs(a.period - p) < 1e-3);
            CHECK_EQ(iIsDesignModified(), 1);
            CHECK_EQ(control(Control::kPeriodDialog) != nullptr, c.stays_open);
            CHECK_EQ(texts("ERROR").size(), errors + (c.stays_open ? 1 : 0));
            if (c.stays_open) {
                CHECK_EQ(texts("ERROR").back(),
                         std::string("The Action Periodicity must be less than\nthe "
                                     "experiment's Time-lapse (30.000 seconds)."));
                // Without an interval the same period is acceptable, so a second Done closes the
                // dialog and the next round starts without it.
                gsStandardDesign.iInterval[2] = 0;
                press(control(Control::kPeriodDone));
                CHECK(control(Control::kPeriodDialog) == nullptr);
            }
        }
    });
}

TEST_F(DesignerDialogs, ActionsHelpAndCautionStayUntilClosed) {
    in_child([] {
        build();
        vActionsInfo_cb(nullptr);
        vCustomActionCaution_cb(nullptr);
        const auto info = texts("INFO");
        // Both notices are recorded in the order they were called, which is what the indices below
        // rely on.
        CHECK_EQ(info.size(), size_t(2));
        CHECK_EQ(info[0].rfind("Add Actions by choosing the \"+\" button below.\n", 0), size_t(0));
        // The help explains the condition syntax by example; this checks that the sample line for
        // a start and a step is part of it.
        CHECK(info[0].find("5 then every 2    (indicates 5,7,9,11...)") != std::string::npos);
        CHECK_EQ(info[1].rfind("CAUTION: The use of Custom Actions should be\n", 0), size_t(0));
    });
}

}  // namespace
