// The SI reconstruction dialogs on a real form with a one-drawer microscope:
// the k0 defaults gating the angles, the negative-intensity toggles, the k0
// table across categories and an OTF group that cannot be saved.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <Xm/ToggleB.h>
#include <Xm/Xm.h>

#include <string>
#include <vector>

#include "form_fixture.hpp"
#include "formkit/dialog_hook.h"
#include "imwin/session.h"
#include "messages.hpp"
#include "postprocess/task_chain.h"
#include "postprocess/vorta_utils.h"
#include "process_state.hpp"
#include "task_internal.hpp"

using formkit_test::drain;
using formkit_test::enter;
using formkit_test::FormTest;
using formkit_test::text_of;

// Called straight from a test to open the further options window, with no button press. The
// declaration has to keep the C linkage of the definition, or the test will not link.
extern "C" void vSIShowMoreOptions_cb(void);

namespace {

// These window titles are also the keys by which si_dialog_shown and si_dialog_control find a
// dialog, so they must match the titles in the program to the letter.
const char* const kSI = "SI Reconstruction Task Options";
const char* const kMore = "SI Reconstruction Options";
const char* const kK0 = "Vorta Channel k0 Options";
const char* const kOTF = "Vorta Channel OTF Groups";

// Finds a control by window title and label. "field:" before a label asks for its entry field, and
// "row1", with or without a column name, for a table row. The check stops a mistyped label here,
// before a null widget reaches Xt.
Widget control(const char* dialog, const std::string& label) {
    Widget w = postprocess::si_dialog_control(dialog, label.c_str());
    CHECK(w != nullptr);
    return w;
}

// Runs the button's activate callbacks directly, without a mouse event. Xt does this for an
// insensitive button too, so a test that cares whether a button can be pressed has to check
// XtIsSensitive itself.
void press(Widget button) {
    XtCallCallbacks(button, XmNactivateCallback, nullptr);
    drain();
}

// The last True asks Motif to run the value-changed callbacks. Without it only the button's look
// would change, and the settings and dependent controls would not follow.
void toggle(Widget w, bool on) {
    XmToggleButtonSetState(w, on ? True : False, True);
    drain();
}

bool on(Widget w) {
    return XmToggleButtonGetState(w);
}

std::vector<std::string> warnings;
void keep_warning(const std::string& text) {
    warnings.push_back(text);
}

// SetUp prepares the directory and CT_BASE in the parent; each test body then runs in a child,
// which makes its own main window and leaves no settings or widgets to the next test. Most bodies
// set configuration keys, call open_si, work the controls, close the dialog and compare the link's
// options or the stored settings.
class SIDialogs : public FormTest {
  protected:
    pp_test::FreshState fresh_;
    void SetUp() override {
        // Has to come first: the lines below use the environment that the base fixture provides.
        FormTest::SetUp();
        base_ = env_.file("base");
        mkdir(base_.c_str(), 0755);
        mkdir((base_ + "/config").c_str(), 0755);
        ct_test::write_file(
            base_ + "/config/VortaDrawerSetup.ini",
            ct_test::read_file(std::string(POSTPROCESS_FIXTURES) + "/SIMicroscope.ini"));
        env_.dir().setenv("CT_BASE", base_);
    }

    // In the child: the main window and an SI task's dialog.
    static void open_si() {
        // The sink is in place before the window system starts, so messages from any later step
        // are kept. Settings that a dialog should start from must be made before this function is
        // called.
        warnings.clear();
        postprocess::set_warning_sink(keep_warning);
        CHECK(WMInit("sidialogs") != nullptr);
        WMDisplay();
        drain();
        vClearTaskChain();
        // The link needs its task before the dialog is shown, as the dialog is opened for the link
        // and works on its options.
        vSetChainLinkTask(&gsChainLinks[0], TASK_SI_RECONSTRUCTION);
        CHECK(postprocess::show_task_dialog(&gsChainLinks[0]));
        drain();
        CHECK(postprocess::si_dialog_shown(kSI));
    }

    std::string base_;
};

TEST_F(SIDialogs, ProgramDefaultsForK0MakeTheAnglesInactive) {
    in_child([] {
        // Switches the program defaults off beforehand; with them on, the angle controls checked
        // first would already be inactive.
        IWSetConfig("VORTA_USE_k0_DEFAULTS", "0");
        open_si();
        toggle(control(kSI, "Use Channel-Specific k0 Angles"), true);
        CHECK(XtIsSensitive(control(kSI, "Set Up k0 Angles...")));
        CHECK(XtIsSensitive(control(kSI, "field:k0 Dir 2")));
        // The program defaults outrank the channel-specific toggle: that one stays on, yet the
        // angle fields and the set-up button all become inactive.
        toggle(control(kSI, "Use program defaults for k0"), true);
        for (const char* l : {"k0 Angles", "field:k0 Dir 1", "field:k0 Dir 2", "field:k0 Dir 3",
                              "Set Up k0 Angles..."})
            CHECK(!XtIsSensitive(control(kSI, l)));
        // Checked before Done is pressed: the toggle stores its setting at once.
        CHECK_EQ(std::string(IWGetConfig("VORTA_USE_k0_DEFAULTS")), std::string("1"));
        // The other set-up buttons follow their own toggles only.
        toggle(control(kSI, "Use Channel-Specific OTFs"), false);
        CHECK(!XtIsSensitive(control(kSI, "Set Up OTFs...")));
        toggle(control(kSI, "Use Channel-Specific OTFs"), true);
        CHECK(XtIsSensitive(control(kSI, "Set Up OTFs...")));
        press(control(kSI, "Done"));
        CHECK(!postprocess::si_dialog_shown(kSI));
        auto* o = static_cast<SIReconTaskOptions*>(gsChainLinks[0].options);
        CHECK_EQ(o->use_k0_defaults, 1);
        CHECK_EQ(o->per_channel_otfs, 1);
    });
}

TEST_F(SIDialogs, NegativeIntensityTogglesAreNeverBothActive) {
    in_child([] {
        open_si();
        vSIShowMoreOptions_cb();
        drain();
        Widget discard = control(kMore, "Discard negative intensities");
        Widget shift = control(kMore, "Shift to eliminate negative intensities");
        // Brings both toggles to a known state, whatever the dialog started with. Shift goes off
        // first, so that discard is the only one on when the check is made.
        toggle(shift, false);
        toggle(discard, true);
        CHECK(!XtIsSensitive(shift));
        toggle(discard, false);
        CHECK(XtIsSensitive(shift));
        // The same rule the other way round. These last toggles also decide the options checked at
        // the end: shift 1, discard 0, skip 1.
        toggle(shift, true);
        CHECK(!XtIsSensitive(discard));
        CHECK(!(on(discard) && on(shift)));
        // Skipping the k0 search makes its refinement inactive.
        toggle(control(kMore, "Skip k0 angle refinement search"), true);
        CHECK(!XtIsSensitive(control(kMore, "Refine k0 for each time point")));
        press(control(kMore, "Close"));
        press(control(kSI, "Done"));
        auto* o = static_cast<SIReconTaskOptions*>(gsChainLinks[0].options);
        CHECK_EQ(o->negative_shift, 1);
        CHECK_EQ(o->discard_negatives, 0);
        CHECK_EQ(o->skip_k0_search, 1);
    });
}

TEST_F(SIDialogs, K0TableKeepsTypedValuesAcrossACategorySwitch) {
    in_child([] {
        // Only the first TIRF angle of GFP is set. After the switch the table must show 0.250000
        // for it and 0.000000 for the unset second one.
        IWSetConfig("VORTA_TIRFSI_GFP_525_DIR1_k0", "0.250000");
        open_si();
        toggle(control(kSI, "Use program defaults for k0"), false);
        toggle(control(kSI, "Use Channel-Specific k0 Angles"), true);
        press(control(kSI, "Set Up k0 Angles..."));
        CHECK(postprocess::si_dialog_shown(kK0));
        // Three different values, one of them negative, so that a mixed-up column or a lost sign
        // would show.
        enter(control(kK0, "row1 k0 Dir 1"), "1.5");
        enter(control(kK0, "row1 k0 Dir 2"), "-0.5");
        enter(control(kK0, "row1 k0 Dir 3"), "2.75");
        drain();
        toggle(control(kK0, "TIRF SI"), true);
        CHECK(!on(control(kK0, "3D/2D SI")));
        CHECK_EQ(text_of(control(kK0, "row1 k0 Dir 1")), std::string("0.250000"));
        CHECK_EQ(text_of(control(kK0, "row1 k0 Dir 2")), std::string("0.000000"));
        toggle(control(kK0, "3D/2D SI"), true);
        CHECK(!on(control(kK0, "TIRF SI")));
        // The typed "1.5" comes back as "1.500000": the row is filled again from the kept number,
        // not from the text that was typed.
        CHECK_EQ(text_of(control(kK0, "row1 k0 Dir 1")), std::string("1.500000"));
        CHECK_EQ(text_of(control(kK0, "row1 k0 Dir 2")), std::string("-0.500000"));
        CHECK_EQ(text_of(control(kK0, "row1 k0 Dir 3")), std::string("2.750000"));
        press(control(kK0, "OK"));
        CHECK(!postprocess::si_dialog_shown(kK0));
        // OK writes the angles under the 2D3DSI keys, apart from the TIRFSI ones, so the two
        // categories do not overwrite each other.
        CHECK_EQ(std::string(IWGetConfig("VORTA_2D3DSI_GFP_525_DIR3_k0")), std::string("2.750000"));
    });
}

TEST_F(SIDialogs, GroupWithAMissingFileIsNotSavedAndTheCategoryKeepsItsGroup) {
    const std::string otf = env_.file("gfp.otf");
    // The contents do not matter here: the group functions are only expected to find that the file
    // exists.
    ct_test::write_file(otf, "otf");
    const std::string missing = env_.file("gone.otf");
    in_child([otf, missing] {
        char* paths[] = {const_cast<char*>(otf.c_str())};
        const int waves[] = {525};
        CHECK_EQ(iWriteOTFGroup("Beads", 1, paths, waves), 0);
        const char* key = cGetSIOTFGroupKey(SI_MODE_3D_3BEAM);
        IWSetConfig(key, "Beads");
        open_si();
        toggle(control(kSI, "Use Channel-Specific OTFs"), true);
        press(control(kSI, "Set Up OTFs..."));
        CHECK(postprocess::si_dialog_shown(kOTF));
        CHECK_EQ(text_of(control(kOTF, "row1")), otf);
        CHECK_EQ(text_of(control(kOTF, "row2")), std::string(""));
        // The first row stays valid, so the refusal is due to this row alone. One missing file
        // must keep the whole group from being saved.
        enter(control(kOTF, "row2"), missing.c_str());
        drain();
        press(control(kOTF, "OK"));
        CHECK_EQ(warnings.size(), size_t(1));
        CHECK_EQ(warnings[0],
                 "File:\n\t" + missing + "\ndoes not exist. Unable to save the OTF Group.");
        CHECK_EQ(std::string(IWGetConfig(key)), std::string("Beads"));
        char** read = nullptr;
        int* read_waves = nullptr;
        // Reading the group again shows that the file on disk was not touched: still one entry,
        // with the old path.
        CHECK_EQ(iReadOTFGroup("Beads", &read, &read_waves), 1);
        CHECK_EQ(std::string(read[0]), otf);
    });
}

}  // namespace

namespace {

TEST_F(SIDialogs, ChannelWienerConstantsAreStoredOnlyWhenSet) {
    in_child([] {
        IWSetConfig("VORTA_mCherry_605_WFilter", "0.0200");
        open_si();
        toggle(control(kSI, "Use Channel-Specific Wiener Filters"), true);
        press(control(kSI, "Set Up Wiener Filters..."));
        const char* const kWiener = "Vorta Channel Wiener Filter Options";
        CHECK(postprocess::si_dialog_shown(kWiener));
        // A channel without a stored constant is shown as 0.0000. OK must not turn that shown zero
        // into a setting, which the last check of this test confirms for GFP.
        CHECK_EQ(text_of(control(kWiener, "row1")), std::string("0.0000"));
        CHECK_EQ(text_of(control(kWiener, "row2")), std::string("0.0200"));
        enter(control(kWiener, "row2"), "0.5");
        drain();
        press(control(kWiener, "OK"));
        CHECK(!postprocess::si_dialog_shown(kWiener));
        CHECK_EQ(std::string(IWGetConfig("VORTA_mCherry_605_WFilter")), std::string("0.5000"));
        // A key that was never set may come back as null or as an empty string; both count as
        // unset.
        const char* unset = IWGetConfig("VORTA_GFP_525_WFilter");
        CHECK(!unset || !*unset);
    });
}

TEST_F(SIDialogs, AlignmentParametersFileIsChosenOnlyWithoutTheAutomaticChoice) {
    in_child([] {
        // open_si would open an SI task's dialog, so the same steps are repeated here for an
        // alignment task.
        CHECK(WMInit("aligndialog") != nullptr);
        WMDisplay();
        drain();
        vClearTaskChain();
        vSetChainLinkTask(&gsChainLinks[0], TASK_ALIGN_IMAGE);
        CHECK(postprocess::show_task_dialog(&gsChainLinks[0]));
        drain();
        const char* const kAlign = "Vorta Align Image Task Options";
        CHECK(postprocess::si_dialog_shown(kAlign));
        CHECK(!XtIsSensitive(control(kAlign, "Parameters File")));
        toggle(control(kAlign, "Automatically determine parameters"), false);
        CHECK(XtIsSensitive(control(kAlign, "Parameters File")));
        toggle(control(kAlign, "Apply Z Alignment"), false);
        // As with the k0 defaults, the toggle is stored at once, while the task's options are
        // compared after Done.
        CHECK_EQ(std::string(IWGetConfig("VORTA_ALIGN_DO_Z")), std::string("0"));
        press(control(kAlign, "Done"));
        auto* o = static_cast<AlignTaskOptions*>(gsChainLinks[0].options);
        CHECK_EQ(o->auto_param_file, 0);
        CHECK_EQ(o->z_alignment, 0);
    });
}

}  // namespace

namespace {

// Needs no window: giving a link the SI task is enough to fill the global rows from the settings.
TEST_F(SIDialogs, NewSITaskFillsTheK0RowsFromTheChannelSettings) {
    in_child([] {
        IWSetConfig("VORTA_2D3DSI_GFP_525_DIR1_k0", "0.500000");
        IWSetConfig("VORTA_2D3DSI_GFP_525_DIR2_k0", "-0.600000");
        IWSetConfig("VORTA_2D3DSI_GFP_525_DIR3_k0", "0.700000");
        // Only the "3D/2D SI" angles are read.
        IWSetConfig("VORTA_TIRFSI_mCherry_605_DIR1_k0", "1.000000");
        vClearTaskChain();
        vSetChainLinkTask(&gsChainLinks[0], TASK_SI_RECONSTRUCTION);
        // References to the global rows, not copies, so the values read by the second
        // vSetChainLinkTask below show up in them without another lookup.
        const VortaChannelk0Row& gfp = gsVortaChannelk0Struct[0];
        const VortaChannelk0Row& cherry = gsVortaChannelk0Struct[1];
        CHECK_EQ(std::string(gfp.name), std::string("GFP"));
        CHECK_EQ(std::string(gfp.wavelength), std::string("525"));
        // Exact comparison holds because the text and the literal round to the same float. A
        // setting with more digits than the literal could differ in the last bit.
        CHECK_EQ(gfp.k0[0], 0.5f);
        CHECK_EQ(gfp.k0[1], -0.6f);
        CHECK_EQ(gfp.k0[2], 0.7f);
        CHECK_EQ(std::string(cherry.name), std::string("mCherry"));
        // The TIRF value of 1.0 set above must not leak in; with no 2D3DSI key the angle is 0.
        CHECK_EQ(cherry.k0[0], 0.0f);
        // The next SI task reads them again.
        IWSetConfig("VORTA_2D3DSI_mCherry_605_DIR2_k0", "0.250000");
        vSetChainLinkTask(&gsChainLinks[1], TASK_SI_RECONSTRUCTION);
        CHECK_EQ(cherry.k0[1], 0.25f);
        // Reading the rows again for link 1 leaves the unchanged GFP angle at its value.
        CHECK_EQ(gfp.k0[0], 0.5f);
    });
}

TEST_F(SIDialogs, ChannelBiasOffsetsAreStoredOnlyWhenSetAndCancelKeepsThem) {
    in_child([] {
        IWSetConfig("VORTA_mCherry_605_BKG", "110.50");
        open_si();
        // This button belongs to the main SI dialog, which stays open throughout, so the widget
        // can be used again after the bias window has closed.
        Widget setup = control(kSI, "Set Up Bias Offsets...");
        toggle(control(kSI, "Use Channel-Specific Bias Offset"), false);
        CHECK(!XtIsSensitive(setup));
        toggle(control(kSI, "Use Channel-Specific Bias Offset"), true);
        CHECK(XtIsSensitive(setup));
        press(setup);
        const char* const kBias = "Vorta Channel Bias Options";
        CHECK(postprocess::si_dialog_shown(kBias));
        CHECK_EQ(text_of(control(kBias, "row1")), std::string("0.00"));
        CHECK_EQ(text_of(control(kBias, "row2")), std::string("110.50"));
        // Negative offsets are allowed and stored with two decimals, as "-20.50".
        enter(control(kBias, "row1"), "-20.5");
        // A zero is skipped rather than written, so the 110.50 stored earlier survives. Typing 0
        // therefore cannot clear an offset, and the reopened dialog shows the old value again.
        enter(control(kBias, "row2"), "0");  // 0 stores nothing
        drain();
        press(control(kBias, "OK"));
        CHECK(!postprocess::si_dialog_shown(kBias));
        CHECK_EQ(std::string(IWGetConfig("VORTA_GFP_525_BKG")), std::string("-20.50"));
        CHECK_EQ(std::string(IWGetConfig("VORTA_mCherry_605_BKG")), std::string("110.50"));
        // Reopened, the rows come from the settings; Cancel stores nothing.
        press(setup);
        CHECK_EQ(text_of(control(kBias, "row1")), std::string("-20.50"));
        CHECK_EQ(text_of(control(kBias, "row2")), std::string("110.50"));
        // Typed but never confirmed: after Cancel the setting must still be -20.50, not 7.00.
        enter(control(kBias, "row1"), "7");
        drain();
        press(control(kBias, "Cancel"));
        CHECK(!postprocess::si_dialog_shown(kBias));
        CHECK_EQ(std::string(IWGetConfig("VORTA_GFP_525_BKG")), std::string("-20.50"));
    });
}

TEST_F(SIDialogs, NewOTFGroupWantsAUniqueNameAndBecomesTheCategorysGroup) {
    const std::string gfp = env_.file("gfp.otf");
    const std::string cherry = env_.file("cherry.otf");
    ct_test::write_file(gfp, "otf");
    ct_test::write_file(cherry, "otf");
    const std::string sink = env_.file("dialogs.txt");
    in_child([gfp, cherry, sink] {
        char* paths[] = {const_cast<char*>(gfp.c_str())};
        const int waves[] = {525};
        CHECK_EQ(iWriteOTFGroup("Beads", 1, paths, waves), 0);
        const char* key = cGetSIOTFGroupKey(SI_MODE_3D_3BEAM);
        IWSetConfig(key, "Beads");
        open_si();
        toggle(control(kSI, "Use Channel-Specific OTFs"), true);
        press(control(kSI, "Set Up OTFs..."));
        CHECK(postprocess::si_dialog_shown(kOTF));
        // Typed but not confirmed with OK. The new group is made from the rows as they stand on
        // the screen, so "Cells" gets this file while "Beads" keeps its single entry.
        enter(control(kOTF, "row2"), cherry.c_str());
        drain();

        // From here the prompts take their answers from the pushed strings and are logged to the
        // sink file. It must be set before New is pressed, as nobody is there to answer a real
        // prompt.
        CHECK_EQ(WMSetDialogHook(sink.c_str()), 1);
        // A name in use is refused and asked again; Cancel makes nothing.
        WMPushDialogString("Beads");
        WMPushDialogString("-1");
        press(control(kOTF, "New..."));
        CHECK_EQ(warnings.size(), size_t(1));
        CHECK_EQ(
            warnings[0],
            std::string("This group name already exists.\nPlease provide a unique group name."));
        CHECK_EQ(std::string(IWGetConfig(key)), std::string("Beads"));
        // No answers left means that both were used: the name in use led to a second prompt, which
        // "-1" cancelled.
        CHECK_EQ(WMDialogAnswersLeft(), 0);

        WMPushDialogString("Cells");
        press(control(kOTF, "New..."));
        // Still the one message from before: a unique name is accepted without a warning.
        CHECK_EQ(warnings.size(), size_t(1));
        CHECK_EQ(std::string(IWGetConfig(key)), std::string("Cells"));
        char** read = nullptr;
        int* read_waves = nullptr;
        // Both rows are saved, each with the wavelength of its own channel: 525 for the first and
        // 605 for the second.
        CHECK_EQ(iReadOTFGroup("Cells", &read, &read_waves), 2);
        CHECK_EQ(std::string(read[0]), gfp);
        CHECK_EQ(read_waves[0], 525);
        CHECK_EQ(std::string(read[1]), cherry);
        CHECK_EQ(read_waves[1], 605);
        // The first group is untouched, and the combo box now offers both.
        CHECK_EQ(iReadOTFGroup("Beads", &read, &read_waves), 1);
        char** names = nullptr;
        CHECK_EQ(iListOTFGroups(&names), 2);
        const auto prompts = formkit::read_dialog_texts(sink, "PROMPT");
        // Two prompts from the first press, for the refused name and the cancelled retry, and one
        // from the second.
        CHECK_EQ(prompts.size(), size_t(3));
        CHECK_EQ(prompts[0], std::string("Name for new OTF group:"));
        WMSetDialogHook(nullptr);
    });
}

}  // namespace
