// The task option dialogs on a real form: the volume rendering's rotation
// steps and the script they reach, the chromatic table's unsaved-changes
// question, montage against panel connection, and the export folder check.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <X11/IntrinsicP.h>
#include <X11/CoreP.h>
#include <Xm/CascadeB.h>
#include <Xm/Label.h>
#include <Xm/RowColumn.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>

#include <cstdio>
#include <string>
#include <vector>

#include "form_fixture.hpp"
#include "formkit/dialog_hook.h"
#include "imwin/session.h"
#include "messages.hpp"
#include "postprocess/task_chain.h"
#include "postprocess/task_remote.h"
#include "process_state.hpp"
#include "task_internal.hpp"
#include "test_images.hpp"

using formkit_test::drain;
using formkit_test::enter;
using formkit_test::FormTest;
using formkit_test::text_of;

namespace {

// Finds a control of the open dialog of task `kind`. Text fields take a "field:" prefix before
// their label, so "Custom Output Folder" is the toggle and "field:Custom Output Folder" the text
// beside it. A missing control fails here, at the lookup, instead of later inside an Xt call.
Widget control(int kind, const char* label) {
    Widget w = postprocess::task_dialog_control(kind, label);
    CHECK(w != nullptr);
    return w;
}

// Runs the activate callbacks directly, with null call data and no X event. Xt doesn't look at
// sensitivity on this path, so a press on a greyed button would still take effect; the cases check
// XtIsSensitive on their own.
void press(Widget button) {
    XtCallCallbacks(button, XmNactivateCallback, nullptr);
    drain();
}

void toggle(Widget w, bool on) {
    // The last argument asks Motif to call the value-changed callbacks. With False the button
    // would change its look while the dialog's own handling never ran.
    XmToggleButtonSetState(w, on ? True : False, True);
    drain();
}

// Picks an entry of an option menu without posting it: the entries are the children of the
// pulldown behind XmNsubMenuId, and the chosen one is pressed as a button. `index` counts from
// zero, so 4 is the fifth child, and a separator in the pulldown would count as well.
void choose(Widget option_menu, int index) {
    Widget pulldown = nullptr;
    XtVaGetValues(option_menu, XmNsubMenuId, &pulldown, nullptr);
    CHECK(pulldown != nullptr);
    WidgetList items = nullptr;
    Cardinal count = 0;
    XtVaGetValues(pulldown, XmNchildren, &items, XmNnumChildren, &count, nullptr);
    CHECK(index < int(count));
    press(items[index]);
}

std::string label_text(Widget w) {
    XmString s = nullptr;
    // Motif returns a copy of the label string, which this function has to free. The text taken
    // from it is a second allocation, so both are released once `out` holds its own copy. `text`
    // stays null when no segment can be read, which gives an empty string.
    XtVaGetValues(w, XmNlabelString, &s, nullptr);
    char* text = nullptr;
    XmStringGetLtoR(s, const_cast<char*>(XmFONTLIST_DEFAULT_TAG), &text);
    std::string out = text ? text : "";
    XtFree(text);
    XmStringFree(s);
    return out;
}

// A control by its label: a label or button by its text, a text field as
// "field:" and the label placed before it, an option menu as "menu:" and
// that label. Searches every shell of the program.
Widget find_by_label(Widget root, const std::string& want) {
    // The search works in two passes: first the tree is flattened into `order`, parents before
    // their children, then that list is scanned. The order matters because a field is recognised
    // by the last label met before it.
    std::vector<Widget> stack{root};
    std::string last_label;
    std::vector<Widget> order;
    while (!stack.empty()) {
        Widget w = stack.back();
        stack.pop_back();
        order.push_back(w);
        if (XtIsComposite(w)) {
            WidgetList kids = nullptr;
            Cardinal n = 0;
            XtVaGetValues(w, XmNchildren, &kids, XmNnumChildren, &n, nullptr);
            // Pushed last to first, so that the first child is popped first and siblings keep
            // their order. The child list belongs to the widget and is not freed.
            for (Cardinal i = n; i > 0; --i) stack.push_back(kids[i - 1]);
        }
        // Gadgets have no core part, hence the test before reading the popup list. Popups go on
        // the stack after the children and are therefore visited before them.
        if (XtIsWidget(w))
            for (Cardinal i = w->core.num_popups; i > 0; --i)
                stack.push_back(w->core.popup_list[i - 1]);
    }
    for (Widget w : order) {
        if (XmIsTextField(w)) {
            // A field doesn't clear `last_label`, so when two fields follow one label the first is
            // returned. A field that doesn't match must not fall through to the label test.
            if (want == "field:" + last_label) return w;
            continue;
        }
        if (XmIsRowColumn(w)) {
            unsigned char type = 0;
            XtVaGetValues(w, XmNrowColumnType, &type, nullptr);
            // Menu panes and plain layout boxes are row columns too; the type test leaves the
            // option menus. The menu is compared before its own children are reached, so the label
            // that counts is the one placed in front of it.
            if (type == XmMENU_OPTION && want == "menu:" + last_label) return w;
            continue;
        }
        // XmIsLabel also holds for subclasses such as push and toggle buttons, which is how
        // buttons are found by their text. Cascade buttons are passed over.
        if (XmIsLabel(w) && !XmIsCascadeButton(w)) {
            const std::string text = label_text(w);
            if (text == want) return w;
            // An exact class test: a push or toggle button standing between a label and its field
            // must not take over as that field's name.
            if (XtClass(w) == xmLabelWidgetClass) last_label = text;
        }
    }
    return nullptr;
}

// keep_warning has no state of its own, so the texts gather in this list. The export case clears
// it before installing the sink, and then counts its entries.
std::vector<std::string> warnings;
void keep_warning(const std::string& text) {
    warnings.push_back(text);
}

// The main window, a chain of one task of `kind` and its dialog open.
void open(int kind) {
    CHECK(WMInit("taskdialogs") != nullptr);
    WMDisplay();
    drain();
    // Clearing first leaves link 0 as the one task of the chain. The link needs its kind before
    // the dialog is shown, and the dialog must be up before control() can find anything in it.
    vClearTaskChain();
    vSetChainLinkTask(&gsChainLinks[0], kind);
    CHECK(postprocess::show_task_dialog(&gsChainLinks[0]));
    drain();
    CHECK(postprocess::task_dialog_shown(kind));
}

// Each case starts from the process state of a new program.
class TaskDialogs : public FormTest {
  protected:
    // Built after the FormTest base and destroyed before it, so it covers the whole body of a
    // case.
    pp_test::FreshState fresh_;
};

TEST_F(TaskDialogs, VolumeStepsFollowTheStyleAndTypedStepsMakeItCustom) {
    // The paths are made outside the child and captured by value, as the lambda needs its own
    // copies.
    const std::string input = env_.file("stack.lv");
    const std::string base = env_.file("base");
    in_child([input, base] {
        open(TASK_VOLUME_RENDERING);
        const int V = TASK_VOLUME_RENDERING;
        // 15 frames, "180 Around Y" by default.
        CHECK_EQ(text_of(control(V, "field:Y Rotation Angle Step")), std::string("-12.86"));
        CHECK_EQ(text_of(control(V, "field:X Rotation Angle Step")), std::string("0.00"));
        CHECK_EQ(text_of(control(V, "field:Z Rotation Angle Step")), std::string("0.00"));
        choose(control(V, "Rotation Style"), 4);  // "Around /"
        // A full turn over 15 frames is 360 / 15 = 24 degrees a step. The diagonal axis shares it
        // between X and Y, 24 / sqrt(2) = 16.97 each, so the combined step is still 24.
        CHECK_EQ(text_of(control(V, "field:X Rotation Angle Step")), std::string("16.97"));
        CHECK_EQ(text_of(control(V, "field:Y Rotation Angle Step")), std::string("16.97"));
        // A typed step switches to "Custom", which a change of frames keeps.
        enter(control(V, "field:Y Rotation Angle Step"), "5");
        drain();
        enter(control(V, "field:Number of Frames"), "30");
        drain();
        // Had the style still been 4, 30 frames would give 360 / 30 = 12 degrees and 12 / sqrt(2)
        // = 8.49 by the same rule, replacing the typed 5.
        CHECK_EQ(text_of(control(V, "field:Y Rotation Angle Step")), std::string("5.00"));
        press(control(V, "Done"));
        CHECK(!postprocess::task_dialog_shown(V));
        // The options belong to the chain link and are still there after the dialog closes. The
        // cast is valid because open() gave link 0 this same kind.
        auto* o = static_cast<VolumeTaskOptions*>(gsChainLinks[0].options);
        // 6 is "Custom", reached by typing a step and not through the style menu.
        CHECK_EQ(o->rotation_style, 6);
        CHECK_EQ(o->num_frames, 30);

        // The script carries the three steps.
        mkdir(base.c_str(), 0755);
        IWSetConfig("CT_BASE", base.c_str());
        // The run options are set explicitly so that the script doesn't depend on what the
        // settings hold.
        psGetTaskRunOptions()->max_cpus = 1;
        psGetTaskRunOptions()->run_nice = 0;
        psGetTaskRunOptions()->copy_inputs = 0;
        pp_test::ImageSpec spec;
        spec.nz = 12;
        CHECK(pp_test::write_image(input, spec));
        char script[1024];
        int ask = 0;
        CHECK_EQ(iWriteTaskCommandFile(input.c_str(), &ask, script, sizeof script), 0);
        std::string text = ct_test::read_file(script);
        char expected[96];
        // X keeps the step left by style 4, since switching to "Custom" changed Y alone. It is
        // printed from `o->dx` because its float value has more digits than the 16.97 shown in the
        // field.
        std::snprintf(expected, sizeof expected, "  -Rotation %f:%f:%f \\\n", double(o->dx), 5.0,
                      0.0);
        CHECK(text.find(expected) != std::string::npos);
        // The search above would pass for whatever `dx` holds, as the expected text is built from
        // it. This pins the value itself.
        CHECK(std::string(expected).rfind("  -Rotation 16.97", 0) == 0);
    });
}

// Checks the step calculation by itself, without a form, for each numbered style and for the two
// cases in which it must not touch the steps.
TEST(VolumeSteps, EachStyleForFifteenFrames) {
    pp_test::FreshState fresh;
    struct Case {
        int style;
        float dx, dy;
    };
    const float root = 16.970562f;
    // Styles 0 and 2 make a full turn, 360 / 15 = 24, where the frame after the last would repeat
    // the first. Styles 1 and 3 cover 180 degrees with both ends shown, so 15 frames have 14 gaps:
    // 180 / 14 = 12.86. `root` is 24 / sqrt(2).
    const Case cases[] = {{0, 24, 0},           {1, 180.0f / 14, 0}, {2, 0, -24},
                          {3, 0, -180.0f / 14}, {4, root, root},     {5, root, -root}};
    for (const Case& c : cases) {
        VolumeTaskOptions v{};
        v.num_frames = 15;
        v.rotation_style = c.style;
        // Starts off zero so that the check below proves the calculation writes Z; the
        // value-initialised struct would pass without it.
        v.dz = 3;
        postprocess::compute_rotation_steps(v);
        EXPECT_NEAR(v.dx, c.dx, 1e-4) << c.style;
        EXPECT_NEAR(v.dy, c.dy, 1e-4) << c.style;
        EXPECT_EQ(v.dz, 0.0f) << c.style;
    }
    // "Custom" and a single frame leave the steps alone.
    for (auto [style, frames] : {std::pair{6, 15}, std::pair{3, 1}}) {
        VolumeTaskOptions v{};
        v.num_frames = frames;
        v.rotation_style = style;
        // Three different values, so a step that was cleared, recomputed or swapped shows up. With
        // one frame, the 180 degree styles would have no gap to divide by.
        v.dx = 1, v.dy = 2, v.dz = 3;
        postprocess::compute_rotation_steps(v);
        EXPECT_EQ(v.dx, 1.0f);
        EXPECT_EQ(v.dy, 2.0f);
        EXPECT_EQ(v.dz, 3.0f);
    }
}

TEST_F(TaskDialogs, ChromaticDoneAfterAnEditAsksAndCancelKeepsTheDialog) {
    const std::string sink = env_.file("dialogs.txt");
    in_child([sink] {
        // The hook comes before the dialog opens: questions are then recorded in `sink` and take
        // their answers from WMPushDialogAnswer, with nobody there to click.
        CHECK_EQ(WMSetDialogHook(sink.c_str()), 1);
        IWSetConfig("CHROM_CORRECT_525", "");
        open(TASK_CHROMATIC_CORRECTION);
        const int C = TASK_CHROMATIC_CORRECTION;
        // Done without an edit closes at once.
        press(control(C, "Done"));
        CHECK(!postprocess::task_dialog_shown(C));
        CHECK(formkit::read_dialog_records(sink).empty());

        CHECK(postprocess::show_task_dialog(&gsChainLinks[0]));
        drain();
        enter(control(C, "wavelength1"), "525");
        enter(control(C, "offset1"), "0.25");
        drain();
        // An answer has to be queued before the press, because the question is asked while Done is
        // being handled. The answers used here are 0 for Cancel, 1 for Yes and 2 for No.
        WMPushDialogAnswer(0);  // Cancel
        press(control(C, "Done"));
        CHECK(postprocess::task_dialog_shown(C));
        WMPushDialogAnswer(2);  // No: closes without saving
        press(control(C, "Done"));
        CHECK(!postprocess::task_dialog_shown(C));
        const char* stored = IWGetConfig("CHROM_CORRECT_525");
        CHECK(!stored || !*stored);
        // One question for each Done after the edit: Cancel left the edit unsaved, so the second
        // press asked again. The Done without an edit added none.
        CHECK(formkit::read_dialog_texts(sink, "QUESTION") ==
              (std::vector<std::string>{"There are unsaved changes.\nDo you want to save them?",
                                        "There are unsaved changes.\nDo you want to save them?"}));
        // The edit reached the task; Yes stores it with four decimals.
        auto* o = static_cast<ChromaticTaskOptions*>(gsChainLinks[0].options);
        // No declines the stored setting but doesn't undo the edit in the task's options. That is
        // why, after reopening, typing the offset alone is enough to store it under the 525 key.
        CHECK_EQ(o->wavelength[0], 525);
        CHECK(postprocess::show_task_dialog(&gsChainLinks[0]));
        drain();
        enter(control(C, "offset1"), "0.3");
        drain();
        WMPushDialogAnswer(1);
        press(control(C, "Done"));
        CHECK_EQ(std::string(IWGetConfig("CHROM_CORRECT_525")), std::string("0.3000"));
        WMSetDialogHook(nullptr);
    });
}

TEST_F(TaskDialogs, MontageAndPanelConnectionExcludeEachOther) {
    const std::string sink = env_.file("dialogs.txt");
    in_child([sink] {
        CHECK_EQ(WMSetDialogHook(sink.c_str()), 1);
        open(TASK_STITCH);
        const int S = TASK_STITCH;
        // Panels are connected by default; montage turns that off.
        CHECK(!XtIsSensitive(control(S, "field:Montage Cols")));
        CHECK(XmToggleButtonGetState(control(S, "Connect Panels")));
        toggle(control(S, "Create Montage"), true);
        // Connect Panels was switched off by the dialog, not by the test. That follow-up change
        // posts no message, or the list below would have more than three entries.
        CHECK(!XmToggleButtonGetState(control(S, "Connect Panels")));
        CHECK(XtIsSensitive(control(S, "field:Montage Cols")));
        CHECK(XtIsSensitive(control(S, "field:Montage Rows")));
        toggle(control(S, "Connect Panels"), true);
        CHECK(!XmToggleButtonGetState(control(S, "Create Montage")));
        CHECK(!XtIsSensitive(control(S, "field:Montage Cols")));
        CHECK(!XtIsSensitive(control(S, "field:Montage Rows")));
        // The third switch leaves montage on, which decides the option values checked after Done.
        toggle(control(S, "Create Montage"), true);
        CHECK(!XmToggleButtonGetState(control(S, "Connect Panels")));
        CHECK(formkit::read_dialog_texts(sink, "POSTINFO") ==
              (std::vector<std::string>{"Panel connection is disabled with montage creation.",
                                        "Montage creation is disabled with panel connection.",
                                        "Panel connection is disabled with montage creation."}));
        press(control(S, "Done"));
        auto* o = static_cast<StitchTaskOptions*>(gsChainLinks[0].options);
        CHECK_EQ(o->do_montage, 1);
        CHECK_EQ(o->do_connect, 0);
        WMSetDialogHook(nullptr);
    });
}

TEST_F(TaskDialogs, ExportFolderIsCheckedAndARefusedOneEmptied) {
    const std::string sink = env_.file("dialogs.txt");
    const std::string made = env_.file("exports");
    const std::string blocked = env_.file("plain.txt");
    // A plain file in the middle of a path makes creating a folder below it fail for any user,
    // root included. A folder without write permission would not stop root.
    ct_test::write_file(blocked, "not a folder");
    in_child([sink, made, blocked] {
        CHECK_EQ(WMSetDialogHook(sink.c_str()), 1);
        warnings.clear();
        postprocess::set_warning_sink(keep_warning);
        open(TASK_EXPORT);
        const int E = TASK_EXPORT;
        // TIFF: the movie controls are inactive; the folder follows its toggle.
        CHECK(XtIsSensitive(control(E, "TIFF output type")));
        CHECK(!XtIsSensitive(control(E, "field:Movie Quality")));
        CHECK(!XtIsSensitive(control(E, "field:Custom Output Folder")));
        // Entry 2 is a movie format: it swaps which of the two groups of controls is active. Going
        // back to entry 0 restores TIFF before the folder is tested.
        choose(control(E, "Export Format"), 2);
        CHECK(!XtIsSensitive(control(E, "TIFF output type")));
        CHECK(XtIsSensitive(control(E, "field:Movie Quality")));
        choose(control(E, "Export Format"), 0);
        toggle(control(E, "Custom Output Folder"), true);
        CHECK(XtIsSensitive(control(E, "field:Custom Output Folder")));
        CHECK_EQ(text_of(control(E, "field:Custom Output Folder")), std::string("[Auto]"));

        // A missing folder is created after the question and gets its "/".
        WMPushDialogAnswer(1);
        enter(control(E, "field:Custom Output Folder"), made.c_str());
        drain();
        struct stat st;
        CHECK(stat(made.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
        // The mask drops the file type bits, leaving the permissions to compare.
        CHECK_EQ(st.st_mode & 0777, 0755u);
        CHECK_EQ(text_of(control(E, "field:Custom Output Folder")), made + "/");

        // One that cannot be created is emptied.
        const std::string bad = blocked + "/sub";
        // The question comes before the attempt to create the folder, so the refused case needs
        // its Yes as well.
        WMPushDialogAnswer(1);
        enter(control(E, "field:Custom Output Folder"), bad.c_str());
        drain();
        CHECK_EQ(text_of(control(E, "field:Custom Output Folder")), std::string(""));
        // Exactly one warning, so the folder that was created successfully gave none.
        CHECK_EQ(warnings.size(), size_t(1));
        CHECK_EQ(warnings[0], "Could not create folder " + bad +
                                  "\n\nIt is likely that you don't have permission\nin this "
                                  "folder's parent folder.");
        press(control(E, "Done"));
        auto* o = static_cast<ExportTaskOptions*>(gsChainLinks[0].options);
        CHECK_EQ(std::string(o->custom_dir), std::string(""));
        postprocess::set_warning_sink(nullptr);
        WMSetDialogHook(nullptr);
    });
}

TEST_F(TaskDialogs, DeconvolutionCorrectionTogglesGateEachOtherAndTheOffsetIsStored) {
    in_child([] {
        // Set before open() so that the offset field starts with it.
        IWSetConfig("CAMERA_INTENSITY_OFFSET", "800");
        open(TASK_DECONVOLUTION);
        const int D = TASK_DECONVOLUTION;
        CHECK_EQ(text_of(control(D, "field:Camera Intensity Offset")), std::string("800"));
        toggle(control(D, "Auto-Select OTF"), true);
        CHECK(!XtIsSensitive(control(D, "OTF File...")));
        toggle(control(D, "Auto-Select OTF"), false);
        CHECK(XtIsSensitive(control(D, "OTF File...")));
        // Apply Correction gates both controls under it. Use Photosensor also needs Normalize
        // Intensity, so the steps below turn the two on in turn and then switch normalisation off
        // alone.
        toggle(control(D, "Apply Correction"), false);
        CHECK(!XtIsSensitive(control(D, "Normalize Intensity")));
        CHECK(!XtIsSensitive(control(D, "Use Photosensor")));
        toggle(control(D, "Apply Correction"), true);
        toggle(control(D, "Normalize Intensity"), true);
        CHECK(XtIsSensitive(control(D, "Use Photosensor")));
        toggle(control(D, "Normalize Intensity"), false);
        CHECK(!XtIsSensitive(control(D, "Use Photosensor")));
        enter(control(D, "field:Camera Intensity Offset"), "60");
        drain();
        // Read before Done is pressed: the offset is stored as soon as it is entered.
        CHECK_EQ(std::string(IWGetConfig("CAMERA_INTENSITY_OFFSET")), std::string("60"));
        press(control(D, "Done"));
        auto* o = static_cast<DeconTaskOptions*>(gsChainLinks[0].options);
        CHECK_EQ(o->cam_offset, 60);
        CHECK_EQ(o->do_corr, 1);
        CHECK_EQ(o->do_norm, 0);

        // The correction task opens with the stored offset.
        vSetChainLinkTask(&gsChainLinks[0], TASK_CORRECTION);
        CHECK(postprocess::show_task_dialog(&gsChainLinks[0]));
        drain();
        CHECK_EQ(text_of(control(TASK_CORRECTION, "field:Camera Intensity Offset")),
                 std::string("60"));
        toggle(control(TASK_CORRECTION, "Normalize Intensity"), false);
        CHECK(!XtIsSensitive(control(TASK_CORRECTION, "Use Photosensor")));
        press(control(TASK_CORRECTION, "Done"));
    });
}

TEST_F(TaskDialogs, RemoteOptionsStoreEachChangeAndGateTheProcessorCount) {
    in_child([] {
        CHECK(WMInit("remoteoptions") != nullptr);
        WMDisplay();
        drain();
        IWSetConfig("RCS_MP_QUEUE_STYLE", "0");
        vShowRemoteComputationOptions();
        drain();
        // This dialog doesn't belong to a chain task, so control() can't serve it; its widgets are
        // searched from the top shell instead.
        auto find = [&](const std::string& label) {
            Widget w = find_by_label(topshell, label);
            CHECK(w != nullptr);
            return w;
        };
        Widget procs = find("field:# Processors for Multi Processor queueing");
        CHECK(!XtIsSensitive(procs));
        // Without the prefix the same text finds the label, which must be greyed along with its
        // field.
        CHECK(!XtIsSensitive(find("# Processors for Multi Processor queueing")));
        choose(find("menu:Queue processing style"), 1);
        CHECK(XtIsSensitive(procs));
        enter(procs, "8");
        drain();
        // The first field after this label is the one found, and it holds the local folder, as the
        // setting checked below shows.
        enter(find("field:Data folder root map (local, remote)"), "/data/");
        drain();
        RemoteComputationOptions* o = psGetRemoteComputationOptions();
        CHECK_EQ(o->queue_style, 1);
        CHECK_EQ(o->num_procs, 8);
        CHECK_EQ(std::string(IWGetConfig("RCS_MP_QUEUE_NUM_PROCS")), std::string("8"));
        CHECK_EQ(std::string(IWGetConfig("RCS_DATA_ROOT_DIR_LOCAL")), std::string("/data/"));
        choose(find("menu:Queue processing style"), 0);
        CHECK(!XtIsSensitive(procs));
        // No button has been pressed in this dialog; each change reaches the settings by itself.
        CHECK_EQ(std::string(IWGetConfig("RCS_MP_QUEUE_STYLE")), std::string("0"));
    });
    // The user settings file holds them.
    const std::string saved =
        ct_test::read_file(std::string(IWGetUserConfigDirectory()) + "/user.ctrc");
    // Only the names are looked for here. The values are checked by the second child, which has
    // just the file to get them from.
    EXPECT_NE(saved.find("RCS_MP_QUEUE_NUM_PROCS"), std::string::npos) << saved;
    EXPECT_NE(saved.find("RCS_DATA_ROOT_DIR_LOCAL"), std::string::npos) << saved;
    // A new session takes them from there.
    in_child([] {
        RemoteComputationOptions* o = psGetRemoteComputationOptions();
        // The last style chosen was 0, and the count of 8 survives although its field was greyed
        // at the end.
        CHECK_EQ(o->queue_style, 0);
        CHECK_EQ(o->num_procs, 8);
        CHECK_EQ(std::string(o->data_root_local), std::string("/data/"));
    });
}

}  // namespace
