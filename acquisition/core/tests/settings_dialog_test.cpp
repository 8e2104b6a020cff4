// The settings dialog built in-process on an Xvfb of its own: its pages and
// their recorded numbers, the refresh keyword, the Display fields and the
// statistics/auto-scale interlock, the folder checks of the Files tab, the
// Imaging lists, the Misc stage options and the filter-wheel sets with
// their activation wizard, and the Lasers table.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "ct_test/unprivileged.hpp"
#include "dialog_rig.hpp"
#include <Xm/Scale.h>
#include <Xm/Text.h>

#include "controller_client/filters.h"
#include "focus/focus.h"
#include "controller_client/laser_path.h"
#include "controller_client/light_path.h"
#include "controller_client/laser_module.h"
#include "kinetics/pk_spot_preview.h"
#include "core/macro_run_state.h"
#include "stage/stage_keywords.h"
#include "stage/stage_view.h"
#include "stage/thumbnails.h"

namespace {

using namespace dialog_rig;

// The tests share one course: publish() sets up the program state, K3DShowSettingsDialog builds or
// shows the dialog, drain() lets pending events run, and the fields are then driven by name.
// Results are read from the recorded commands, the configuration keys, the program's globals and
// the recorded dialog texts.
class SettingsDialog : public formkit_test::FormTest {
  protected:
    void SetUp() override {
        FormTest::SetUp();
        ct_test::write_file(env_.base() + "/config/system.ctrc", "");
    }
    // Hides the base's in_child, so each body here starts with a fresh light path and its dialogs
    // recorded.
    void in_child(const std::function<void()>& body) {
        FormTest::in_child([&body] {
            // The light path is read again, not taken from an earlier test.
            vResetLightPath();
            // Message boxes go to the sink file, where texts() finds them by kind; questions take
            // their answers from WMPushDialogAnswer, so no box waits for a user.
            WMSetDialogHook(sink().c_str());
            body();
        });
    }
};

// Throws when the name is unknown, so the result can go straight into Xt calls. Tests that expect
// a widget to be absent ask wSettingsDialogWidget themselves. A suffix names a part of a field, as
// in "Field Stop Aperture:slider" or "Laser 2:power".
Widget field(const char* name) {
    Widget w = wSettingsDialogWidget(name);
    if (!w) throw ChildFailure{std::string("no widget ") + name};
    return w;
}

// A missing key gives "(unset)", since a std::string must not be built from a null pointer.
std::string setting(const char* key) {
    const char* v = IWGetConfig(key);
    return v ? v : "(unset)";
}

// A boolean key: 0, 1, or -1 when unset.
int flag(const char* key) {
    // -1 is both the starting value and the default handed over, so a stored 0 can be told from a
    // missing key.
    int v = -1;
    IWGetConfigBoolean2(key, &v, -1);
    return v;
}

TEST_F(SettingsDialog, BuildsWithoutShowingAndOpensOnRecordedPages) {
    in_child([] {
        publish();
        // Before the dialog is built there are no pages, and the page index functions answer -1.
        CHECK_EQ(iSettingsPageCount(), 0);
        CHECK_EQ(iSettingsMiscPageIndex(), -1);
        // -2 builds the pages without showing the window; the refresh keyword can be found from
        // then on, hidden from users.
        K3DShowSettingsDialog(-2);
        CHECK_EQ(iSettingsDialogShown(), 0);
        const KeywordNode* node = psFindKeywordNode("UPDATESETTINGSGUI");
        CHECK(node != nullptr);
        CHECK_EQ(node->hidden, 1);
        // The emulated light path has a beam conditioner, a field stop and
        // Koehler switching; there is no laser.
        CHECK_EQ(iSettingsPageCount(), 6);
        // Pages are numbered in order over those that exist. Without a laser the Lasers page has
        // index -1 and Misc follows Autofocus directly, at 5; callers must therefore ask for an
        // index and not store one.
        CHECK_EQ(iSettingsDisplayPageIndex(), 0);
        CHECK_EQ(iSettingsFilesPageIndex(), 1);
        CHECK_EQ(iSettingsImagingPageIndex(), 2);
        CHECK_EQ(iSettingsPageNumber(SETTINGS_TAB_ILLUMINATION), 3);
        CHECK_EQ(iSettingsAutofocusPageIndex(), 4);
        CHECK_EQ(iSettingsLasersPageIndex(), -1);
        CHECK_EQ(iSettingsMiscPageIndex(), 5);
        CHECK(wSettingsDialogWidget("Lasers") == nullptr);

        K3DShowSettingsDialog(iSettingsImagingPageIndex());
        drain();
        CHECK_EQ(iSettingsDialogShown(), 1);
        CHECK_EQ(iSettingsCurrentPage(), 2);
        // A page beyond the count shows the current tab.
        K3DShowSettingsDialog(7);
        CHECK_EQ(iSettingsCurrentPage(), 2);
        K3DShowSettingsDialog(-1);
        CHECK_EQ(iSettingsCurrentPage(), 2);
        press(field("Done"));
        CHECK_EQ(iSettingsDialogShown(), 0);
    });
}

TEST_F(SettingsDialog, RefreshCopiesProgramStateIntoTheFields) {
    in_child([] {
        publish();
        K3DShowSettingsDialog(-2);
        // Window and wave numbers are padded to three characters, so the blank in front belongs to
        // the expected text.
        CHECK_EQ(text_of(field("Window")), std::string(" 21"));
        CHECK(XmToggleButtonGetState(field("Calculate statistics")));
        CHECK(!XmToggleButtonGetState(field("Calculate histogram")));
        // These values are set behind the dialog's back, without any widget callback; the refresh
        // has to carry them over. Waves count from 0 in the record and from 1 in the field:
        // diswave 1 is shown as "  2".
        ccdstruct->diswid = 25;
        ccdstruct->diswave = 1;
        ccdstruct->giHistogram = 1;
        ccdstruct->iCalcStats = 0;
        sAutoDisplayMode.mode = 3;
        CHECK_EQ(CCDSendCommand("UPDATESETTINGSGUI", 1), 1);
        drain();
        CHECK_EQ(text_of(field("Window")), std::string(" 25"));
        CHECK_EQ(text_of(field("Wave")), std::string("  2"));
        CHECK_EQ(text_of(field("Image display mode")), std::string("Auto Color"));
        CHECK(XmToggleButtonGetState(field("Calculate histogram")));
        CHECK(!XmToggleButtonGetState(field("Calculate statistics")));
    });
}

// A refresh whose lists are unchanged still puts back a choice the program
// did not take, and a list that changed is given anew.
TEST_F(SettingsDialog, RefreshShowsTheProgramsChoiceOverARefusedPick) {
    in_child([] {
        publish();
        K3DShowSettingsDialog(-1);
        drain();
        // This refresh leaves the lists up to date, so the one after the pick finds them unchanged
        // and has to restore the choice itself.
        CHECK_EQ(CCDSendCommand("UPDATESETTINGSGUI", 1), 1);
        // The command is only recorded: window 21 stays the current one.
        choose(field("Window"), 4, "USEWIN  25");
        CHECK_EQ(CCDSendCommand("UPDATESETTINGSGUI", 1), 1);
        drain();
        CHECK_EQ(text_of(field("Window")), std::string(" 21"));
        // Now the record really changes, and the same refresh must follow it.
        ccdstruct->diswid = 25;
        CHECK_EQ(CCDSendCommand("UPDATESETTINGSGUI", 1), 1);
        drain();
        CHECK_EQ(text_of(field("Window")), std::string(" 25"));
    });
}

TEST_F(SettingsDialog, DisplayFieldsDispatchTheirCommands) {
    in_child([] {
        publish();
        K3DShowSettingsDialog(-1);
        drain();
        // The command carries the list index itself as the mode number.
        choose(field("Image display mode"), 2, "DISPMODE 2");
        CHECK(XtIsSensitive(field("Window")));
        // "Scratch" greys Window and Wave; another mode gives them back.
        choose(field("Image display mode"), 1, "DISPMODE 1");
        CHECK(!XtIsSensitive(field("Window")));
        CHECK(!XtIsSensitive(field("Wave")));
        choose(field("Image display mode"), 4, "DISPMODE 4");
        CHECK(XtIsSensitive(field("Window")));
        CHECK(XtIsSensitive(field("Wave")));
        // The numbers are padded to three characters here too, hence two blanks before 25 and
        // three before 3. The lists count from their first entry: with 21 first, index 4 is window
        // 25, and index 2 is wave 3.
        choose(field("Window"), 4, "USEWIN  25");
        choose(field("Wave"), 2, "USEWAVE   3");
        toggle(field("Calculate histogram"), true);
        CHECK(sent("HIST ON"));
        toggle(field("Auto histogram range"), true);
        CHECK(sent("AUTORANGE ON"));
        toggle(field("Display images"), false);
        CHECK(sent("DISPLAY OFF"));
        // This toggle and the point-visit one below are checked through the program's variable and
        // the stored key, not through a command.
        toggle(field("Deconvolve preview images"), true);
        CHECK_EQ(giDeconvolve2D, 1);
        CHECK_EQ(flag("K3D_DECONVOLVE_2D"), 1);
        toggle(field("Acquire after point visit"), false);
        CHECK_EQ(ccdstruct->giTakeImageAfterVisitFlag, 0);
        CHECK_EQ(flag("K3D_ACQUIRE_AFTER_VISIT"), 0);
        // The record of commands is emptied first, so SAVEDEF must come from the button.
        commands().clear();
        press(field("Save Settings"));
        CHECK(sent("SAVEDEF"));
    });
}

TEST_F(SettingsDialog, StatisticsAndAutoScaleInterlock) {
    in_child([] {
        publish();
        // STATS and AUTOSCALE change the flags as the real commands do.
        on_command() = [](const std::string& k, const std::string& a) {
            // Commands are otherwise only recorded. The interlock needs flags that really change,
            // or the second half would start from statistics still on.
            if (k == "STATS") ccdstruct->iCalcStats = a == "ON";
            if (k == "AUTOSCALE") ccdstruct->autoscale = a == "ON";
        };
        // Auto scale starts on, so that switching statistics off has something to take with it.
        ccdstruct->autoscale = 1;
        K3DShowSettingsDialog(-1);
        drain();
        toggle(field("Calculate statistics"), false);
        CHECK(sent("STATS OFF"));
        CHECK(sent("AUTOSCALE OFF"));
        // The screen update comes after both flags have changed.
        CHECK_EQ(commands().back(), std::string("UPDATESCR"));
        CHECK(!XmToggleButtonGetState(field("Auto intensity scale")));
        CHECK_EQ(ccdstruct->autoscale, 0);
        // Auto on with statistics off switches statistics on.
        commands().clear();
        toggle(field("Auto intensity scale"), true);
        CHECK(sent("AUTOSCALE ON"));
        CHECK(sent("STATS ON"));
        CHECK(XmToggleButtonGetState(field("Calculate statistics")));
        // The second time round each note stays away.
        toggle(field("Calculate statistics"), false);
        toggle(field("Auto intensity scale"), true);
        const std::vector<std::string> notes = texts("POSTINFO");
        // Four toggles were made, off and on twice over, but each direction explains itself just
        // once: two notes, not four.
        CHECK_EQ(notes.size(), size_t(2));
        CHECK_EQ(notes[0], std::string("Statistics are necessary for Auto intensity scale.\n"
                                       "Switching Auto intensity scale Off."));
        CHECK_EQ(notes[1], std::string("Statistics are necessary for Auto intensity scale.\n"
                                       "Switching Calculate statistics On."));
    });
}

TEST_F(SettingsDialog, DataFolderChecks) {
    in_child([] {
        publish();
        const std::string home = getenv("HOME");
        const std::string stored = home + "/stored";
        mkdir(stored.c_str(), 0755);
        // The stored folder exists, so the field has a valid path to go back to after each
        // refusal.
        IWSetConfig("LV_DATA", stored.c_str());
        const std::string plain = home + "/plain_file";
        std::ofstream(plain) << "x";
        K3DShowSettingsDialog(-1);
        drain();
        CHECK_EQ(text_of(field("Data folder")), stored);

        struct Case {
            std::string typed;
            int answer;  // to "Folder doesn't exist. Create it?", -1 none asked
            std::string error;
        };
        // One case for each way out: a name that is not allowed, a path that is a file, and a
        // missing folder the user declines to create. The last brings no error text, only the
        // question.
        const Case refused[] = {
            {home + "/with blank", -1, "Folder Name cannot contain spaces or strange characters"},
            {plain, -1, plain + " is not a directory"},
            {home + "/declined", 0, ""},
        };
        for (const Case& c : refused) {
            // The answer is queued before the text is entered, because the question comes up while
            // the entry is being handled.
            if (c.answer >= 0) WMPushDialogAnswer(c.answer);
            enter(field("Data folder"), c.typed.c_str());
            CHECK_EQ(text_of(field("Data folder")), stored);
            CHECK_EQ(setting("LV_DATA"), stored);
            if (!c.error.empty()) CHECK_EQ(texts("ERROR").back(), c.error);
        }
        struct stat st;
        // Declining leaves nothing behind on the disk.
        CHECK(stat((home + "/declined").c_str(), &st) != 0);

        // A new folder answered Yes is made 0755 and stored in the user file.
        const std::string made = home + "/made";
        WMPushDialogAnswer(1);
        enter(field("Data folder"), made.c_str());
        CHECK(stat(made.c_str(), &st) == 0);
        // The mask keeps the permission bits and drops the file type that st_mode also holds.
        CHECK_EQ(int(st.st_mode & 0777), 0755);
        CHECK_EQ(setting("LV_DATA"), made);
        // The user's file is read from disk: the setting must be saved there, not just held in
        // memory.
        const std::string user =
            ct_test::read_file(std::string(IWGetUserConfigDirectory()) + "/user.ctrc");
        CHECK(user.find(made) != std::string::npos);

        // With "Data folder is temporary" the folder goes to K3D_DATA.
        toggle(field("Data folder is temporary"), true);
        CHECK_EQ(flag("K3D_CAN_OVERRIDE_DATA_DIR"), 1);
        CHECK_EQ(setting("K3D_DATA"), made);
        // Switching the toggle on copied the current folder to K3D_DATA at once. From then on a
        // new folder changes that key alone, and LV_DATA keeps the lasting choice.
        enter(field("Data folder"), stored.c_str());
        CHECK_EQ(setting("K3D_DATA"), stored);
        CHECK_EQ(setting("LV_DATA"), made);
    });
}

// A folder of the user's own without write permission (0500), typed as an
// unprivileged user: refused with its message, the stored folder stays.
TEST_F(SettingsDialog, DataFolderWithoutWritePermissionIsRefused) {
    // Root passes permission checks whatever the mode says, so the refusal can be seen only by a
    // user without root's rights.
    if (!ct_test::can_run_unprivileged()) GTEST_SKIP() << "no unprivileged user";
    const std::string shared = ct_test::make_shared_folder("sd");
    ASSERT_FALSE(shared.empty());
    in_child([&shared] {
        publish();
        const std::string stored = shared + "/stored", locked = shared + "/locked";
        mkdir(stored.c_str(), 0755);
        mkdir(locked.c_str(), 0500);
        IWSetConfig("LV_DATA", stored.c_str());
        K3DShowSettingsDialog(-1);
        drain();
        // The unprivileged user owns the folder: its mode alone refuses.
        const std::string sink_path = shared + "/dialogs.txt";
        std::ofstream(sink_path) << "";
        // When the test does not run as root, the folder and the sink already belong to the
        // current user, and there is nothing to hand over. As root, both change owner: the folder
        // so that it is the user's own, the sink so that the error text can be written.
        if (geteuid() == 0) {
            const passwd* user = getpwnam("ctuser");
            CHECK(user && chown(locked.c_str(), user->pw_uid, user->pw_gid) == 0 &&
                  chown(sink_path.c_str(), user->pw_uid, user->pw_gid) == 0);
        }
        // The X connection is shared with the switched child: nothing here
        // talks to the server after it.
        const int status = ct_test::run_unprivileged([&] {
            // The status is what comes back to the test, so each failing step has its own number:
            // 10 the dialog hook, 11 the field's text, 12 the stored key, 13 the message.
            if (!WMSetDialogHook(sink_path.c_str())) return 10;
            enter(field("Data folder"), locked.c_str());
            if (text_of(field("Data folder")) != stored) return 11;
            if (setting("LV_DATA") != stored) return 12;
            const auto errors = formkit::read_dialog_texts(sink_path, "ERROR");
            if (errors.empty() ||
                errors.back() != "You do not have appropriate permissions\nto use folder\n" +
                                     locked + "\n\nYou need Read, Write, and Execute permissions")
                return 13;
            return 0;
        });
        CHECK_EQ(status, 0);
    });
    std::error_code ignored;
    // The error code form does not throw, so a folder that cannot be removed does not fail the
    // test.
    std::filesystem::remove_all(shared, ignored);
}

TEST_F(SettingsDialog, MacroFolderAnsweredNoKeepsTheTypedText) {
    in_child([] {
        publish();
        const std::string home = getenv("HOME");
        IWSetConfig("LV_MACRO", home.c_str());
        K3DShowSettingsDialog(-1);
        drain();
        const std::string missing = home + "/macros";
        WMPushDialogAnswer(0);
        enter(field("Experiment macros folder"), missing.c_str());
        // The data folder's field goes back to the stored path after a No; this one keeps what was
        // typed while the key stays as it was.
        CHECK_EQ(text_of(field("Experiment macros folder")), missing);
        CHECK_EQ(setting("LV_MACRO"), home);
        // Another path is entered, so that the second question belongs to a new entry, this time
        // answered Yes.
        WMPushDialogAnswer(1);
        enter(field("Experiment macros folder"), (missing + "2").c_str());
        CHECK_EQ(setting("LV_MACRO"), missing + "2");
    });
}

TEST_F(SettingsDialog, ImagingListsFollowTheCamera) {
    in_child([] {
        publish();
        K3DShowSettingsDialog(-1);
        drain();
        CHECK_EQ(text_of(field("Camera")), std::string("Emulator / Chip14"));
        const std::vector<std::string> speeds = items_of(field("Transfer speed"));
        // The lists come from the emulated camera, slowest speed first, and the field shows its
        // current entry, here the second.
        CHECK_EQ(speeds.size(), size_t(2));
        CHECK_EQ(speeds[0], std::string("500.00 kHz"));
        CHECK_EQ(speeds[1], std::string("10.00 MHz"));
        CHECK_EQ(text_of(field("Transfer speed")), std::string("10.00 MHz"));
        CHECK_EQ(items_of(field("Gain"))[1], std::string("    2.50"));
        // The first number is the camera and the second the list index counted from 1: gain index
        // 1 is sent as 2, speed index 0 as 1.
        choose(field("Gain"), 1, "GAIN2 1 2");
        choose(field("Transfer speed"), 0, "SPEED2 1 1");
        // Picking a camera sends its binning as well as USECAM; both are checked.
        choose(field("Camera"), 0, "BIN 1");
        CHECK(sent("USECAM 1"));
        enter(field("Frames to average*"), "3");
        // The number goes both to the record and to the current acquisition mode. Were one left
        // out, the two would disagree about how many frames to average.
        CHECK_EQ(ccdstruct->iFramesToAvg, 3);
        CHECK_EQ(sAcqMode[iGetCurrentAcqMode()]->framesToAverage, 3);
        press(field("Measure Camera e-/ADU..."));
        CHECK(sent("CAMMEASUREPERF"));
        // Without a photosensor the toggle is greyed and refuses.
        CHECK(!XtIsSensitive(field("Use photosensor")));
    });
}

TEST_F(SettingsDialog, SignedFilesNeedAtMostFifteenBits) {
    in_child([] {
        publish();
        K3DShowSettingsDialog(-1);
        drain();
        // A signed 2-byte integer ends at 32767, which is 15 bits; a 16-bit camera reaches 65535
        // and would not fit. The emulated camera's own depth passes first, then the depth is
        // raised to 16 and the same toggle is refused.
        toggle(field("Convert to 2 byte signed integer"), true);
        CHECK_EQ(flag("K3D_SAVE_SIGNED_16BIT"), 1);
        toggle(field("Convert to 2 byte signed integer"), false);
        scope().camera.bits_per_pixel = 16;
        toggle(field("Convert to 2 byte signed integer"), true);
        // A refusal shows in three places: the key stays 0, the toggle springs back and a warning
        // appears.
        CHECK_EQ(flag("K3D_SAVE_SIGNED_16BIT"), 0);
        CHECK(!XmToggleButtonGetState(field("Convert to 2 byte signed integer")));
        CHECK_EQ(texts("WARNING").back(),
                 std::string("You cannot use 2-byte Signed Integers\nwith a true 16-bit CCD "
                             "camera"));
    });
}

TEST_F(SettingsDialog, IlluminationFieldsGoThroughTheLightPath) {
    in_child([] {
        publish();
        K3DShowSettingsDialog(iSettingsPageNumber(SETTINGS_TAB_ILLUMINATION));
        drain();
        enter(field("Field Stop Aperture"), "40");
        CHECK_EQ(setting("K3D_FSTOP"), std::string("40"));
        // One entry takes one image; the counts that follow build on this one.
        CHECK_EQ(count_sent("CCD2"), 1);
        // Dragging the slider sets only the aperture; its release takes one
        // image.
        Widget slider = field("Field Stop Aperture:slider");
        // The callbacks are called directly with a hand-made structure, so no pointer movement is
        // needed. Only the reason and the value are filled in; the rest is zero.
        XmScaleCallbackStruct cb{};
        cb.reason = XmCR_DRAG;
        cb.value = 30;
        XtCallCallbacks(slider, XmNdragCallback, &cb);
        drain();
        CHECK_EQ(setting("K3D_FSTOP"), std::string("30"));
        // Still one image after the drag: one for each step of the slider would flood the camera
        // with requests.
        CHECK_EQ(count_sent("CCD2"), 1);
        cb.reason = XmCR_VALUE_CHANGED;
        cb.value = 45;
        XtCallCallbacks(slider, XmNvalueChangedCallback, &cb);
        drain();
        CHECK_EQ(setting("K3D_FSTOP"), std::string("45"));
        CHECK_EQ(count_sent("CCD2"), 2);
        CHECK_EQ(text_of(field("Field Stop Aperture")), std::string("45"));
        // \xf6 is the o-umlaut in Latin-1. The name must match the widget's byte for byte, so a
        // UTF-8 spelling would not be found.
        choose(field("Critical/K\xf6hler illumination switching"), 1, "IC SET_KC_POS,1");
        CHECK_EQ(setting("K3D_CRITICAL_KOHLER_SWITCHING"), std::string("1"));
        // The third choice stores 2 and sends no further position command, which is why this waits
        // for the key and the count below stays at 1.
        choose(field("Critical/K\xf6hler illumination switching"), 2,
               [] { return setting("K3D_CRITICAL_KOHLER_SWITCHING") == "2"; });
        CHECK_EQ(count_sent("IC SET_KC_POS,1"), 1);
        // The state is read first, so the test holds whichever way the conditioner starts: in
        // sends 0, out sends 1.
        const bool in = XmToggleButtonGetState(field("Use Beam Conditioner"));
        toggle(field("Use Beam Conditioner"), !in);
        CHECK(sent(in ? "IC SET_CVF_POS,0" : "IC SET_CVF_POS,1"));
        // While an experiment runs the fields do nothing.
        psMacroRunState()->running = 1;
        // Earlier entries sent CCD2 as well; without emptying the list the check below would find
        // those.
        commands().clear();
        enter(field("Field Stop Aperture"), "60");
        CHECK(!sent("CCD2"));
        psMacroRunState()->running = 0;
    });
}

// The shown widgets below `w` that lie over a sibling, as "name / name".
void covering(Widget w, std::vector<std::string>& out) {
    // Only composites have children, so the descent ends at labels, buttons and the like.
    if (!XtIsComposite(w)) return;
    WidgetList children = nullptr;
    Cardinal count = 0;
    XtVaGetValues(w, XmNchildren, &children, XmNnumChildren, &count, nullptr);
    std::vector<Widget> shown;
    for (Cardinal i = 0; i < count; i++) {
        XWindowAttributes a;
        // The order matters: a widget has no window to ask about before it is realized. IsViewable
        // also needs all ancestors to be mapped, so the contents of hidden pages are left out.
        if (XtIsManaged(children[i]) && XtIsRealized(children[i]) &&
            XGetWindowAttributes(XtDisplay(w), XtWindow(children[i]), &a) &&
            a.map_state == IsViewable)
            shown.push_back(children[i]);
    }
    struct Place {
        int x, y, width, height;
    };
    const auto place = [](Widget c) {
        // Xt writes through these pointers in the resource's own size, so the variables must be
        // Position and Dimension; Place then widens them to int for the sums below.
        Position x = 0, y = 0;
        Dimension width = 0, height = 0;
        XtVaGetValues(c, XmNx, &x, XmNy, &y, XmNwidth, &width, XmNheight, &height, nullptr);
        return Place{x, y, width, height};
    };
    for (size_t i = 0; i < shown.size(); i++)
        for (size_t j = i + 1; j < shown.size(); j++) {
            const Place a = place(shown[i]), b = place(shown[j]);
            // Siblings share their parent's coordinates and can be compared directly. Edges that
            // merely touch do not count: a control at x 0 with width 10 ends where one at x 10
            // begins, and 10 < 10 is false.
            if (a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
                b.y < a.y + a.height)
                out.push_back(std::string(XtName(shown[i])) + " / " + XtName(shown[j]));
        }
    // Only shown children are searched further, each against its own siblings.
    for (Widget c : shown) covering(c, out);
}

// The labelled fields of the Illumination and Misc pages (the spiral mosaic
// and the filter-wheel sets among them) keep clear of the rows under them.
TEST_F(SettingsDialog, NoControlLiesOverAnother) {
    in_child([] {
        publish();
        for (const char* page : {"Illumination", "Misc"}) {
            // The page has to be on show before it is measured, since covering() passes over
            // windows that are not viewable.
            K3DShowSettingsDialog(std::string(page) == "Misc"
                                      ? iSettingsMiscPageIndex()
                                      : iSettingsPageNumber(SETTINGS_TAB_ILLUMINATION));
            drain();
            std::vector<std::string> over;
            covering(field(page), over);
            // The pairs are printed before the check, so a failure names the controls involved.
            for (const std::string& o : over) std::fprintf(stderr, "%s: %s\n", page, o.c_str());
            CHECK(over.empty());
        }
    });
}

TEST_F(SettingsDialog, SpiralMosaicStoresFramesAndOpensAtTheStoredChoice) {
    in_child([] {
        publish();
        // 36 is not one of the frame counts the list stores; the field opens at 5x5, which is 25
        // frames.
        IWSetConfigInt("K3D_SPIRALMOSAIC_FRAMES", 36);
        K3DShowSettingsDialog(-1);
        drain();
        CHECK_EQ(text_of(field("Spiral Mosaic")), std::string("5x5"));
        const struct {
            int index;
            const char* frames;
        } cases[] = {{2, "49"}, {1, "25"}, {4, "121"}, {0, "9"}};
        // The key holds the number of frames, not the index: index 2 stores 49, a 7x7 mosaic. The
        // order starts away from the opening choice, index 1, and no pick repeats the one before
        // it, so each is a real change.
        for (const auto& c : cases)
            choose(field("Spiral Mosaic"), c.index,
                   [&] { return setting("K3D_SPIRALMOSAIC_FRAMES") == c.frames; });
    });
}

TEST_F(SettingsDialog, FilterSetChangeMarksPendingOncePerActivation) {
    in_child([] {
        publish();
        K3DShowSettingsDialog(iSettingsMiscPageIndex());
        drain();
        Widget sets = field("Emission filter wheel");
        // The record has no choice of excitation sets, so that field is not built at all.
        CHECK(wSettingsDialogWidget("Excitation filter wheel") == nullptr);
        CHECK_EQ(text_of(sets), std::string("Standard"));
        CHECK(!XtIsSensitive(field("Activate Filter Sets...")));
        // A pick is only marked at first: the note appears and the button becomes usable. The
        // record is checked for the new set after the wizard has finished, which also clears both
        // marks.
        choose(sets, 1, [] { return std::string(cSettingsFilterSetInfo()) != ""; });
        CHECK_EQ(std::string(cSettingsFilterSetInfo()), std::string("<<< Pending Activation"));
        CHECK(XtIsSensitive(field("Activate Filter Sets...")));
        // The wizard without a multiplexed-wavelength file offers OK.
        press(field("Activate Filter Sets..."));
        CHECK(wSettingsDialogWidget("Wizard:Next >>>") == nullptr);
        press(field("Wizard:finish"));
        CHECK_EQ(ccdstruct->giActiveEmFilterWheelSet, 1);
        CHECK_EQ(std::string(cSettingsFilterSetInfo()), std::string(""));
        CHECK(!XtIsSensitive(field("Activate Filter Sets...")));
        // The next change is pending again.
        choose(sets, 0, [] { return std::string(cSettingsFilterSetInfo()) != ""; });
        CHECK_EQ(std::string(cSettingsFilterSetInfo()), std::string("<<< Pending Activation"));
    });
}

TEST_F(SettingsDialog, WizardStepsThroughTheMultiplexedSetTexts) {
    in_child([] {
        // getenv may return null, which must not reach the std::string constructor.
        const std::string base = getenv("CT_BASE") ? getenv("CT_BASE") : "";
        ct_test::write_file(base + "/config/MXWSetup.ini",
                            "[Set 1]\nSet Name=Quad\nEX1=DAPI\nEX2=CY5\nEM1=FITC\nEM2=TRITC\n");
        publish();
        // The file has to be written and read in before the wizard opens: with a set known, the
        // wizard offers steps and a Next button, unlike in the test before.
        vReadMXWSetup();
        K3DShowSettingsDialog(iSettingsMiscPageIndex());
        drain();
        choose(field("Emission filter wheel"), 1,
               [] { return std::string(cSettingsFilterSetInfo()) != ""; });
        press(field("Activate Filter Sets..."));
        Widget next = field("Wizard:Next >>>");
        // The excitation set is none of the file's: the standard set.
        press(next);
        Widget display = field("Wizard:display");
        // The text widget hands out a copy that the caller must release with XtFree, so it is
        // taken into a string first.
        char* text = XmTextGetString(display);
        const std::string step2 = text ? text : "";
        XtFree(text);
        // rfind with position 0 looks at the start alone, so this asks whether the text begins
        // with the sentence; whatever follows it is left open.
        CHECK(step2.rfind("Move the MPX beam combiner to position 1 (Normal)", 0) == 0);
        press(next);
        text = XmTextGetString(display);
        const std::string step3 = text ? text : "";
        XtFree(text);
        CHECK(step3.rfind("Move the polychroic turret to position 1 (Standard).", 0) == 0);
        // This is the last step: Next is greyed and only finishing is left, which makes the new
        // set active.
        CHECK(!XtIsSensitive(next));
        press(field("Wizard:finish"));
        CHECK_EQ(ccdstruct->giActiveEmFilterWheelSet, 1);
    });
}

TEST_F(SettingsDialog, OneLaserBuildsAThreeColumnTable) {
    in_child([] {
        // The emulation key is set before anything is published or built, because the Lasers page
        // exists only when a laser is found.
        IWSetConfig("K3D_LASER_EMULATION", "kbw");
        publish();
        const int lasers = iPKControlGetNumLasers();
        CHECK(lasers >= 1);
        K3DShowSettingsDialog(-2);
        CHECK(iSettingsLasersPageIndex() >= 0);
        // The Lasers page goes in before Misc and moves it up by one.
        CHECK_EQ(iSettingsMiscPageIndex(), iSettingsLasersPageIndex() + 1);
        for (int i = 1; i <= lasers; i++) {
            const std::string name = "Laser " + std::to_string(i);
            CHECK(wSettingsDialogWidget(name.c_str()) != nullptr);
        }
        // A row of the table holds max(lasers + 1, 3) cells.
        Widget table = field("Laser Status:table");
        WidgetList children = nullptr;
        Cardinal count = 0;
        XtVaGetValues(table, XmNchildren, &children, XmNnumChildren, &count, nullptr);
        // The table has four rows. With two lasers a row holds max(3, 3) = 3 cells, 12 in all;
        // with one laser the lower bound of 3 applies and the total is the same.
        CHECK_EQ(int(count), 4 * std::max(lasers + 1, 3));
        // Spot imaging longer than 2 s is refused.
        enter(field("Pulse Duration:spot"), "2.5");
        press(field("Image The Spot"));
        const std::vector<std::string> w = texts("WARNING");
        CHECK(!w.empty());
        // Which refusal comes depends on the laser: without an active one, shown by a negative
        // index, the missing laser is reported instead of the duration.
        CHECK_EQ(w.back(), std::string(iPKControlGetActiveLaser() >= 0
                                           ? "Duration must be less than 2.00 for spot imaging"
                                           : "Choose a valid laser to test"));
    });
}

// Builds the Lasers tab on an emulated module and checks that laser 2's
// toggle wears its wavelength's colour; the toggle.
Widget open_lasers(const char* emulation) {
    IWSetConfig("K3D_LASER_EMULATION", emulation);
    publish();
    // The page's number is known only once the pages are built, so the dialog is built hidden
    // first and then shown at that page.
    K3DShowSettingsDialog(-2);
    K3DShowSettingsDialog(iSettingsLasersPageIndex());
    drain();
    CHECK_EQ(iSettingsCurrentPage(), iSettingsLasersPageIndex());
    Widget second = field("Laser 2");
    float red = 0, green = 0, blue = 0;
    // The module counts lasers from 0 and the labels from 1, so index 1 is "Laser 2".
    vWavelengthToRGB(0, &red, &green, &blue, fPKControlGetLaserWavelength(1));
    Pixel background = 0;
    XtVaGetValues(second, XmNbackground, &background, nullptr);
    XColor shown{};
    // XQueryColor looks up the pixel put in here and fills in the colour.
    shown.pixel = background;
    XQueryColor(XtDisplay(second), DefaultColormapOfScreen(XtScreen(second)), &shown);
    // X gives 16 bits per component, and the shift brings 65535 down to 255, the scale of the
    // computed value. A difference of 2 allows for rounding and for the colours the display can
    // supply.
    CHECK(std::abs(int(shown.red >> 8) - int(red * 255.0f)) <= 2);
    CHECK(std::abs(int(shown.green >> 8) - int(green * 255.0f)) <= 2);
    CHECK(std::abs(int(shown.blue >> 8) - int(blue * 255.0f)) <= 2);
    return second;
}

// The two-laser module makes the laser active; the four-laser chassis
// switches each laser on or off.
TEST_F(SettingsDialog, LaserToggleActivatesOnTheTwoLaserModule) {
    in_child([] {
        Widget second = open_lasers("kbw");
        // With laser 1 picked first, the second pick has to release it: on this module one toggle
        // at a time is on.
        toggle(field("Laser 1"), true);
        CHECK(!XmToggleButtonGetState(second));
        toggle(second, true);
        // The command counts from 0, so "Laser 2" is sent as 1.
        CHECK(sent("ACTIVATELASER 1"));
        CHECK_EQ(iPKControlGetActiveLaser(), 1);
        CHECK(!XmToggleButtonGetState(field("Laser 1")));
    });
}

TEST_F(SettingsDialog, LaserToggleSwitchesOnTheFourLaserChassis) {
    in_child([] {
        Widget second = open_lasers("q6");
        // The starting state is read and then reversed, so the expected word is the new state, not
        // the old one.
        const bool on = XmToggleButtonGetState(second);
        toggle(second, !on);
        CHECK(sent(on ? "LASER_ON_OFF 1,off" : "LASER_ON_OFF 1,on"));
    });
}

TEST_F(SettingsDialog, LaserPowerIsStoredUnderItsWavelength) {
    in_child([] {
        IWSetConfig("K3D_LASER_EMULATION", "kbw");
        publish();
        K3DShowSettingsDialog(-2);
        K3DShowSettingsDialog(iSettingsLasersPageIndex());
        drain();
        toggle(field("Laser 2"), true);
        CHECK_EQ(iPKControlGetActiveLaser(), 1);
        CHECK(!XmToggleButtonGetState(field("Laser 1")));
        enter(field("Laser 2:power"), "30");
        // The key is made from the laser's wavelength, 488, and the power is stored with two
        // decimals.
        CHECK_EQ(setting("K3D_LASER_488_POWER"), std::string("30.00"));
        float percent = 0, mw = 0;
        // The module is asked too, since a stored power alone would not show that the laser
        // received it.
        PKControlGetLaserPower(1, &percent, &mw);
        CHECK(std::fabs(percent - 30.0f) < 1e-3f);
    });
}

// A status refresh leaves a power the user is still typing, even when the
// laser reports another one; once entered, the typed power is applied.
TEST_F(SettingsDialog, RefreshKeepsAPowerBeingTyped) {
    in_child([] {
        IWSetConfig("K3D_LASER_EMULATION", "kbw");
        publish();
        K3DShowSettingsDialog(-2);
        K3DShowSettingsDialog(iSettingsLasersPageIndex());
        drain();
        toggle(field("Laser 2"), true);
        enter(field("Laser 2:power"), "30");
        Widget power = field("Laser 2:power");
        // Setting the text without entering it leaves the field as it is in the middle of typing.
        XmTextFieldSetString(power, const_cast<char*>("4"));
        // The laser is changed directly to 55, so a refresh that ignored the typing would visibly
        // replace the "4".
        CHECK_EQ(PKControlSetLaserPower(1, 55.0f), 0);
        vRefreshLaserSettings();
        drain();
        CHECK_EQ(text_of(power), std::string("4"));
        // Entering the value ends the typing: 45 goes to the laser and replaces the 55 set behind
        // the field.
        enter(power, "45");
        float percent = 0, mw = 0;
        PKControlGetLaserPower(1, &percent, &mw);
        CHECK(std::fabs(percent - 45.0f) < 1e-3f);
        // Not being typed, the field follows the laser again.
        CHECK_EQ(PKControlSetLaserPower(1, 20.0f), 0);
        vRefreshLaserSettings();
        drain();
        // Only the digits are looked for, so the test does not depend on how the field formats
        // them.
        CHECK(text_of(power).find("20") != std::string::npos);
    });
}

TEST_F(SettingsDialog, SpotImagingRefusesLongPulsesAndTheBleachTestShowsTwoDecimals) {
    in_child([] {
        open_lasers("kbw");
        toggle(field("Laser 2"), true);
        enter(field("Pulse Duration:spot"), "2.5");
        press(field("Image The Spot"));
        CHECK_EQ(texts("WARNING").back(),
                 std::string("Duration must be less than 2.00 for spot imaging"));
        press(field("Continuous"));
        CHECK_EQ(texts("WARNING").back(),
                 std::string("Duration must be less than 2.00 for spot imaging"));
        // The refusal must come before the live preview starts, not stop it afterwards.
        CHECK_EQ(iPKLiveSpotPreviewActive(), 0);
        enter(field("Pulse Duration:flashtrace"), "0.5");
        press(field("Do Test"));
        const std::string change = text_of(field("% Change:value"));
        const std::string background = text_of(field("Background:value"));
        // regex_match needs the whole text to fit: "-3.25" passes, while "3.2" and "3.255" do not.
        const std::regex two_decimals("-?[0-9]+\\.[0-9]{2}");
        // The bleach test may fail to measure anything; it then says "Fail" and leaves the
        // background empty, which counts as a correct result here.
        if (change == "Fail") {
            CHECK_EQ(background, std::string(""));
        } else {
            CHECK(std::regex_match(change, two_decimals));
            CHECK(std::regex_match(background, two_decimals));
        }
    });
}

// Imaging the spot takes the beam concentrator out of the laser path, not
// the cell-viability filter; "Continuous" moves it before its checks, so a
// refused pulse shows the move without imaging.
TEST_F(SettingsDialog, SpotImagingTakesOutTheBeamConcentrator) {
    in_child([] {
        open_lasers("kbw");
        toggle(field("Laser 2"), true);
        CHECK_EQ(iHaveLBC(), 1);
        // The concentrator must start in the path, or its removal could not be seen.
        CHECK_EQ(iGetLBCPosition(), 1);
        // The viability filter's position is taken beforehand and compared at the end, so the test
        // does not assume where it starts.
        const int viability = iGetCVFilterInUse();
        enter(field("Pulse Duration:spot"), "2.5");
        commands().clear();
        press(field("Continuous"));
        CHECK_EQ(texts("WARNING").back(),
                 std::string("Duration must be less than 2.00 for spot imaging"));
        CHECK(sent("IC FI_SET_LBC_POS,0"));
        // The command and the position are both checked: the move was asked for and the light path
        // carried it out.
        CHECK_EQ(iGetLBCPosition(), 0);
        CHECK(!sent("IC SET_CVF_POS,0"));
        CHECK_EQ(iGetCVFilterInUse(), viability);
    });
}

TEST_F(SettingsDialog, AutofocusFieldsFollowTheAutomaticToggle) {
    in_child([] {
        publish();
        K3DShowSettingsDialog(-2);
        K3DShowSettingsDialog(iSettingsAutofocusPageIndex());
        drain();
        Widget automatic = field("Automatically determine parameters");
        // The stored settings of the lens come back when the toggle goes off.
        vSetAutofocusSettings(1, 0, 2.5f, 20.0f, 1.0f);
        // The toggle may start either way. Its effect while on is checked only if it is on; after
        // the next step both cases are in the same state.
        if (XmToggleButtonGetState(automatic)) {
            CHECK(!XtIsSensitive(field("Autofocus Z test step")));
            CHECK_EQ(iSettingsAutofocusIsSoftware(), 1);
        }
        toggle(automatic, false);
        CHECK_EQ(iSettingsAutofocusIsSoftware(), 0);
        CHECK(XtIsSensitive(field("Autofocus Z test step")));
        CHECK(XtIsSensitive(field("Channel for Autofocus")));
        CHECK_EQ(text_of(field("Autofocus Z test step")), std::string("2.50"));
        CHECK_EQ(text_of(field("Maximum Z test range")), std::string("20.00"));
        // The stored channel 1 counts from 0 and is therefore the second, FITC.
        CHECK_EQ(text_of(field("Channel for Autofocus")), std::string("FITC"));
        // A typed value is stored with the other four.
        enter(field("Post-autofocus Z offset"), "-3");
        int channel = -1, method = -1;
        float step = 0, range = 0, offset = 0;
        // The getter's order is not the setter's: the step, 2.5, is second here but third in
        // vSetAutofocusSettings.
        vGetAutofocusSettings(&channel, &step, &range, &method, &offset);
        CHECK_EQ(channel, 1);
        CHECK(std::fabs(step - 2.5f) < 1e-4f);
        // The typed -3 replaced the stored offset of 1, while channel and step kept their values;
        // an entry that stored only itself would lose them.
        CHECK(std::fabs(offset + 3.0f) < 1e-4f);
    });
}

TEST_F(SettingsDialog, MiscStageOptionsReachTheStage) {
    in_child([] {
        publish();
        K3DShowSettingsDialog(iSettingsMiscPageIndex());
        drain();
        Widget lmc = field("Allow Lost Motion Compensation (LMC)");
        CHECK(XmToggleButtonGetState(lmc));
        toggle(lmc, false);
        CHECK(sent("IC LMC,0"));
        // Starting at 1 makes sure that the 0 checked below was written by the stage's answer.
        int state = 1;
        K3DGetCurrentLMCState(&state);
        CHECK_EQ(state, 0);
        // The trails may start on or off, so the test reverses whatever it finds.
        const int trails = iShowStageTrails();
        toggle(field("Show stage trails"), !trails);
        CHECK_EQ(iShowStageTrails(), trails ? 0 : 1);
        // The pick is checked through the stage view's own resolution, and raising it brings the
        // warning.
        choose(field("Resolution"), 1, [] { return iGetThumbnailResolution() == 1; });
        CHECK_EQ(texts("WARNING").back(),
                 std::string("Increasing the thumbnail rendering resolution\nmay impact the "
                             "drawing performance of the Stage View."));
    });
}

}  // namespace
