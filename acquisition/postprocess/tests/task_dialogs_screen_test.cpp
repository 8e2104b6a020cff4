// The task option dialogs through the screen: with the windows named after
// their labels, xdotool finds the controls, clicks and types into them, and
// the test checks the option records and the command file they give; the
// export folder chooser is answered from a timer inside its modal loop, the
// file choosers through their own OK buttons, questions by the dialog hook.
// Controls without a name of their own (table cells, option menus) are
// reached through their widgets' windows, option menu items by name.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <X11/IntrinsicP.h>
#include <X11/Xatom.h>
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/TextF.h>
#include <Xm/Xm.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "form_fixture.hpp"
#include "formkit/dialog_hook.h"
#include "imwin/session.h"
#include "messages.hpp"
#include "postprocess/task_builder.h"
#include "postprocess/task_chain.h"
#include "postprocess/task_remote.h"
#include "postprocess/vorta_utils.h"
#include "process_state.hpp"
#include "toolutils/talvanutils.h"
#include "task_internal.hpp"
#include "test_images.hpp"

using formkit_test::drain;
using formkit_test::FormTest;
using formkit_test::text_of;

namespace {

// Runs xdotool with the arguments (a shell word list) and gives its output.
std::string xdo(const std::string& args) {
    // The arguments pass through the shell, so callers must quote names themselves. Error output
    // is thrown away: a failed search and a search without a match both come back as "".
    FILE* pipe = popen(("xdotool " + args + " 2>/dev/null").c_str(), "r");
    if (!pipe) return "";
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, pipe)) out += buf;
    // Waits until xdotool has ended, so its events have been sent when this returns. The program
    // has not handled them yet; that takes a drain().
    pclose(pipe);
    return out;
}

// The name as an anchored xdotool search pattern, in single quotes.
std::string pattern(const std::string& name) {
    // The anchors keep a short name such as "Done" from matching a longer one. "OTF File..."
    // becomes '^OTF File\.\.\.$', and a single quote in the name closes the shell word, adds an
    // escaped quote and opens the word again.
    std::string p = "'^";
    for (char c : name) {
        if (std::string("()[]{}.*+?|^$\\").find(c) != std::string::npos) p += '\\';
        if (c == '\'')
            p += "'\\''";
        else
            p += c;
    }
    return p + "$'";
}

// The first visible window of that name, once the program has mapped and
// named it ("" when none appears).
std::string window_named(const std::string& name) {
    std::string id;
    // The window belongs to this same process, so it appears only while events are handled; hence
    // the drain() in each round.
    ct_test::wait_until([&] {
        drain();
        id = xdo("search --onlyvisible --name " + pattern(name));
        // The search gives one window number per line and the first is taken. A name that several
        // windows share is therefore not suited to click_on().
        id = id.substr(0, id.find('\n'));
        return !id.empty();
    });
    return id;
}

// Clicks the middle of the window.
void click_on(const std::string& name) {
    const std::string id = window_named(name);
    CHECK(!id.empty());
    XWindowAttributes a{};
    // The window number is decimal text, as xdotool prints it. The size is asked afresh for each
    // click, since a layout can change it: a button of 80 by 24 is clicked at 40, 12.
    CHECK(XGetWindowAttributes(XtDisplay(topshell), std::stoul(id), &a));
    xdo("mousemove --window " + id + " " + std::to_string(a.width / 2) + " " +
        std::to_string(a.height / 2) + " click 1");
    drain();
}

// Gives the dialog's window the keyboard focus, clicks into the field,
// types over its text and presses Return.
void type_into_window(const std::string& shell, const std::string& id, const std::string& text) {
    // An empty number would leave xdotool without its window argument and the keys could go
    // elsewhere, so a window that was not found stops the test here.
    CHECK(!shell.empty() && !id.empty());
    // Key events go to the window with the input focus, so the dialog must have it before the
    // click selects the field inside it.
    xdo("windowfocus " + shell);
    drain();
    xdo("mousemove --window " + id + " 5 10 click 1");
    drain();
    // Selects the text and types over it ("--": a text may start with "-").
    xdo("key --clearmodifiers End shift+Home");
    // The text is put between single quotes unchanged, so it must not hold a single quote itself.
    xdo("type --delay 10 -- '" + text + "'");
    // Return makes the program take the value and rewrite it in its own format, for example 7.5 as
    // 7.50.
    xdo("key Return");
    drain();
}

void type_into(const std::string& dialog, const std::string& name, const std::string& text) {
    // Both names are looked up among all visible windows, so the field's label must be unique on
    // the screen and not just in its dialog.
    type_into_window(window_named(dialog), window_named(name), text);
}

// Types into a field that bears no unique name.
void type_into(Widget field, const std::string& text) {
    // Climbs from the field to the shell around it to find the window that needs the focus, so no
    // title is needed.
    CHECK(field != nullptr);
    Widget shell = field;
    while (shell && !XtIsShell(shell)) shell = XtParent(shell);
    type_into_window(std::to_string(XtWindow(shell)), std::to_string(XtWindow(field)), text);
}

void open_main(const char* name) {
    ::setenv("WM_NAME_WINDOWS", "1", 1);
    // The variable that turns on the window names is set before the session starts, so that it is
    // in place for every window the program makes.
    CHECK(WMInit(name) != nullptr);
    WMDisplay();
    drain();
}

// Opens the option dialog of a link of the chain. The link must have its task set already, since
// the task decides which dialog appears.
void show(int link) {
    CHECK(postprocess::show_task_dialog(&gsChainLinks[link]));
    drain();
}

// Each case starts from the process state of a new program.
class TaskDialogsOnScreen : public FormTest {
  protected:
    pp_test::FreshState fresh_;
};

TEST_F(TaskDialogsOnScreen, CropAndVolumeRenderingSetThroughTheirDialogsReachTheCommandFile) {
    const std::string input = env_.file("cells.lv");
    const std::string base = env_.file("base");
    in_child([input, base] {
        open_main("screencrop");
        vClearTaskChain();
        vSetChainLinkTask(&gsChainLinks[0], TASK_CROP);
        vSetChainLinkTask(&gsChainLinks[1], TASK_VOLUME_RENDERING);

        show(0);
        CHECK(postprocess::task_dialog_shown(TASK_CROP));
        Widget border =
            postprocess::task_dialog_control(TASK_CROP, "field:Specified border (pixels)");
        CHECK(border != nullptr);
        // The border width counts only when it is not taken from the deconvolution. The field is
        // greyed at first, and clicking the toggle off makes it active.
        CHECK(!XtIsSensitive(border));
        click_on("Crop Border Rolloff from Deconvolution");
        CHECK(XtIsSensitive(border));
        type_into("Crop Image Task Options", "field:Specified border (pixels)", "12");
        CHECK_EQ(text_of(border), std::string("12"));
        click_on("Keep uncropped image");
        click_on("Done");
        CHECK(!postprocess::task_dialog_shown(TASK_CROP));
        auto* crop = static_cast<CropTaskOptions*>(gsChainLinks[0].options);
        // The record is read after "Done", which is when the dialog writes its working copy back.
        CHECK_EQ(crop->rolloff_from_decon, 0);
        CHECK_EQ(crop->num_pixels, 12);
        CHECK_EQ(crop->keep_input, 1);

        // A typed Y step makes the style "Custom".
        show(1);
        CHECK(postprocess::task_dialog_shown(TASK_VOLUME_RENDERING));
        Widget y_step =
            postprocess::task_dialog_control(TASK_VOLUME_RENDERING, "field:Y Rotation Angle Step");
        CHECK(y_step != nullptr);
        // The default style turns 180 degrees over 15 frames, which have 14 steps between them:
        // 180 / 14 = 12.86, with a negative sign.
        CHECK_EQ(text_of(y_step), std::string("-12.86"));
        type_into("Volume Rendering Task Options", "field:Y Rotation Angle Step", "7.5");
        type_into("Volume Rendering Task Options", "field:Number of Frames", "24");
        // The number of frames was typed after the step. The step still reads 7.50, so under the
        // custom style a new frame count does not work out the angles again.
        CHECK_EQ(text_of(y_step), std::string("7.50"));
        click_on("Done");
        CHECK(!postprocess::task_dialog_shown(TASK_VOLUME_RENDERING));
        auto* volume = static_cast<VolumeTaskOptions*>(gsChainLinks[1].options);
        // Style 6 is "Custom", which the typed step has selected without the style menu being
        // used.
        CHECK_EQ(volume->rotation_style, 6);
        CHECK_EQ(volume->num_frames, 24);

        mkdir(base.c_str(), 0755);
        IWSetConfig("CT_BASE", base.c_str());
        // Processor count, priority and copying are fixed, so that the script does not depend on
        // options kept from elsewhere.
        psGetTaskRunOptions()->max_cpus = 1;
        psGetTaskRunOptions()->run_nice = 0;
        psGetTaskRunOptions()->copy_inputs = 0;
        pp_test::ImageSpec spec;
        spec.nz = 12;
        CHECK(pp_test::write_image(input, spec));
        char script[1024];
        int ask = 0;
        CHECK_EQ(iWriteTaskCommandFile(input.c_str(), &ask, script, sizeof script), 0);
        const std::string text = ct_test::read_file(script);
        CHECK(text.find(" -Border 12 \n") != std::string::npos);
        // The uncropped image is kept: the rendering reads the cropped one.
        CHECK(text.find("rm -f") == std::string::npos);
        // Drops the three characters of ".lv" and adds the crop suffix: "cells.lv" becomes
        // "cells_CRP.lv", the file that the second task must read.
        const std::string cropped = input.substr(0, input.size() - 3) + "_CRP.lv";
        CHECK(text.find("volspinner' '" + cropped + "'") != std::string::npos);
        // The steps stand in the order X, Y, Z, so the typed 7.5 appears in the middle with six
        // decimals.
        CHECK(text.find("  -Rotation 0.000000:7.500000:0.000000 \\\n") != std::string::npos);
        CHECK(text.find(" -Frames 24 ") != std::string::npos);
    });
}

// Answers the folder chooser from inside its modal loop: notes the folder
// it offers and presses its OK button with the pointer.
std::string offered;
// Counts the timer's tries, so that a chooser that never appears does not keep the timer going for
// ever.
int chooser_calls = 0;
void press_chooser_ok(XtPointer, XtIntervalId*) {
    ++chooser_calls;
    // Asks once and does not wait with window_named(): this runs inside the chooser's modal loop,
    // which handles the events itself once the timer returns.
    std::string id = xdo("search --onlyvisible --name '^Choose Folder$'");
    id = id.substr(0, id.find('\n'));
    Widget shell = id.empty() ? nullptr : XtWindowToWidget(XtDisplay(topshell), std::stoul(id));
    Widget dialog = shell ? XtNameToWidget(shell, "file_chooser") : nullptr;
    if (!dialog || !XtIsRealized(dialog)) {
        // An Xt timer fires once, so each try that finds no chooser sets the next. With 50 ms
        // between them, 200 tries make about ten seconds.
        if (chooser_calls < 200)
            XtAppAddTimeOut(XtWidgetToApplicationContext(topshell), 50, press_chooser_ok, nullptr);
        return;
    }
    // The chooser splits the offered folder into its parent and its last name. For "/w/data" the
    // directory box holds "/w" and the name field "data", and the two are joined again here.
    offered = text_of(XtNameToWidget(dialog, "*dirname*Text")) + "/" +
              text_of(XtNameToWidget(dialog, "*name_field"));
    Widget ok = XtNameToWidget(dialog, "*ok");
    // This only sends the click. The modal loop handles it after the callback has returned, and
    // the chooser closes then.
    xdo("mousemove --window " + std::to_string(XtWindow(ok)) + " 5 5 click 1");
}

// Must be called before the click that opens the chooser: that click does not return until the
// chooser's modal loop has ended, and the timer is what ends it.
void answer_chooser() {
    offered.clear();
    chooser_calls = 0;
    XtAppAddTimeOut(XtWidgetToApplicationContext(topshell), 50, press_chooser_ok, nullptr);
}

TEST_F(TaskDialogsOnScreen, ExportFolderChooserStartsInTheDataFolderThenAtTheCurrentFolder) {
    const std::string data = env_.file("data");
    const std::string other = env_.file("other");
    ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
    in_child([data, other] {
        open_main("screenexport");
        // The setting's key is asked from the program and not spelled out, so the test follows
        // whatever key the program uses for the data folder.
        IWSetConfig(TalvanDataFolderKey(), data.c_str());
        vClearTaskChain();
        vSetChainLinkTask(&gsChainLinks[0], TASK_EXPORT);
        show(0);
        CHECK(postprocess::task_dialog_shown(TASK_EXPORT));
        click_on("Custom Output Folder");
        auto* o = static_cast<ExportTaskOptions*>(gsChainLinks[0].options);
        Widget field = postprocess::task_dialog_control(TASK_EXPORT, "field:Custom Output Folder");
        CHECK_EQ(text_of(field), std::string("[Auto]"));
        CHECK_EQ(o->custom_dir_on, 0);  // the working copy is written back at "Done"
        CHECK(XtIsSensitive(field));
        CHECK(XtIsSensitive(postprocess::task_dialog_control(TASK_EXPORT, "  ...  ")));

        // First use with "[Auto]": the user's data folder.
        answer_chooser();
        click_on("  ...  ");
        CHECK_EQ(offered, data);
        // The accepted folder is stored with a final slash, while the chooser offered it without
        // one.
        CHECK_EQ(text_of(field), data + "/");

        // Later uses start at the current folder, not at the data folder.
        IWSetConfig(TalvanDataFolderKey(), other.c_str());
        answer_chooser();
        click_on("  ...  ");
        CHECK_EQ(offered, data);
        CHECK_EQ(text_of(field), data + "/");
        click_on("Done");
        CHECK(!postprocess::task_dialog_shown(TASK_EXPORT));
        CHECK_EQ(o->custom_dir_on, 1);
        CHECK_EQ(std::string(o->custom_dir), data + "/");
    });
}

// The file chooser shown with that title, once it is up.
Widget chooser_titled(const std::string& title) {
    Widget dialog = nullptr;
    // The file choosers do not hold up their caller as the folder chooser does, so the test can go
    // on handling events until the window is there. The result is null when it never appears.
    ct_test::wait_until([&] {
        drain();
        std::string id = xdo("search --onlyvisible --name " + pattern(title));
        id = id.substr(0, id.find('\n'));
        Widget shell = id.empty() ? nullptr : XtWindowToWidget(XtDisplay(topshell), std::stoul(id));
        dialog = shell ? XtNameToWidget(shell, "file_chooser") : nullptr;
        return dialog != nullptr;
    });
    return dialog;
}

std::string chooser_folder(Widget dialog) {
    // The slash is added here, so folders compared with this value must be written with a final
    // slash.
    return text_of(XtNameToWidget(dialog, "*dirname*Text")) + "/";
}

// Enters a full path as the chooser's name and clicks its OK button.
void choose_path(Widget dialog, const std::string& path) {
    // Sets the name field directly, without the keyboard. A full path there overrides the
    // directory the chooser is showing, so no browsing is needed.
    XmTextFieldSetString(XtNameToWidget(dialog, "*name_field"), const_cast<char*>(path.c_str()));
    xdo("mousemove --window " + std::to_string(XtWindow(XtNameToWidget(dialog, "*ok"))) +
        " 5 5 click 1");
    drain();
}

std::vector<std::string> warnings;
void keep_warning(const std::string& text) {
    warnings.push_back(text);
}

TEST_F(TaskDialogsOnScreen, FileChoosersStartInTheirFoldersAndAnEmptyOTFIsNotFound) {
    const std::string empty = env_.file("empty.otf");
    const std::string otf = env_.file("lens.otf");
    // The file exists but has no content. It must be treated as one that cannot be found, so
    // testing for existence alone would not be enough.
    ct_test::write_file(empty, "");
    ct_test::write_file(otf, "otf");
    in_child([empty, otf] {
        postprocess::set_warning_sink(keep_warning);
        open_main("screenchoosers");
        vClearTaskChain();
        vSetChainLinkTask(&gsChainLinks[0], TASK_DECONVOLUTION);
        vSetChainLinkTask(&gsChainLinks[1], TASK_CUSTOM_EXECUTABLE);

        show(0);
        click_on("Auto-Select OTF");
        click_on("OTF File...");
        Widget chooser = chooser_titled("Select File");
        CHECK(chooser != nullptr);
        choose_path(chooser, empty);
        CHECK_EQ(warnings.size(), size_t(1));
        CHECK_EQ(warnings[0], "OTF file:\n   " + empty + "\n\nnot found.");
        // After the refusal the chooser has to open again, and the second choice must add no
        // warning to the first.
        click_on("OTF File...");
        choose_path(chooser_titled("Select File"), otf);
        CHECK_EQ(warnings.size(), size_t(1));
        click_on("Done");
        auto* decon = static_cast<DeconTaskOptions*>(gsChainLinks[0].options);
        CHECK_EQ(decon->auto_otf, 0);
        CHECK_EQ(std::string(decon->otf_file), otf);

        // The executable's chooser starts in /usr/local/bin the first time,
        // whatever the OTF chooser did.
        show(1);
        click_on("Choose Executable");
        chooser = chooser_titled("Select File");
        CHECK(chooser != nullptr);
        // The last file was picked in the test's work folder, so this start folder shows that the
        // two choosers do not share a remembered place.
        CHECK_EQ(chooser_folder(chooser), std::string("/usr/local/bin/"));
        choose_path(chooser, "/bin/true");
        click_on("Done");
        CHECK_EQ(std::string(gsChainLinks[1].program1), std::string("/bin/true"));
    });
}

TEST_F(TaskDialogsOnScreen, SIOptionsSetOnTheScreenReachTheReconstructionLine) {
    const std::string base = env_.file("base");
    // The order matters, because mkdir makes one level at a time: "" is the base folder itself and
    // "/bin" must come before "/bin/x86_64".
    for (const char* sub : {"", "/bin", "/bin/x86_64", "/config"})
        mkdir((base + sub).c_str(), 0755);
    ct_test::write_file(
        base + "/config/VortaDrawerSetup.ini",
        ct_test::read_file(std::string(POSTPROCESS_FIXTURES) + "/SIMicroscope.ini"));
    ct_test::write_file(base + "/config/system.ctrc", "");
    ct_test::write_file(base + "/config/lvlenses.tab", "id=10612\nname=PlanApo 60X\nna=1.42\n");
    env_.dir().setenv("CT_BASE", base);
    const std::string otf = env_.file("beam3.otf");
    const std::string input = env_.file("si.lv");
    in_child([base, otf, input] {
        pp_test::ImageSpec spec;
        // The OTF is written as an image file too, using the same description before it is changed
        // for the input image.
        CHECK(pp_test::write_image(otf, spec));
        // The input gets its own size, two channels and a title that names the imaging mode,
        // unlike the plain OTF image.
        spec.nx = spec.ny = 128;
        spec.nz = 15;
        spec.wavelengths = {525, 605};
        spec.titles = {"3D 3Beam SI"};
        CHECK(pp_test::write_image(input, spec));
        IWSetConfig("CT_BASE", base.c_str());
        IWSetConfig("VORTA_BASE_OTF", otf.c_str());
        IWSetConfig("VORTA_CHANNEL_SPECIFIC_k0", "0");
        // Typed angles that the program defaults replace.
        IWSetConfig("VORTA_BASE_k0_DIR_1", "0.500000");
        IWSetConfig("VORTA_BASE_k0_DIR_2", "0.600000");
        IWSetConfig("VORTA_BASE_k0_DIR_3", "0.700000");
        open_main("screensi");
        vClearTaskChain();
        vSetChainLinkTask(&gsChainLinks[0], TASK_SI_RECONSTRUCTION);
        show(0);
        CHECK(postprocess::si_dialog_shown("SI Reconstruction Task Options"));
        const char* const kSI = "SI Reconstruction Task Options";
        click_on("Use Channel-Specific OTFs");
        click_on("Use program defaults for k0");
        // The angles are greyed while the program defaults are in use, so the values from the
        // settings cannot be edited or take effect.
        CHECK(!XtIsSensitive(postprocess::si_dialog_control(kSI, "field:k0 Dir 1")));
        type_into(kSI, "field:Wiener Filter Constant", "0.05");
        type_into(kSI, "field:Bias Offset", "80");
        click_on("Done");
        CHECK(!postprocess::si_dialog_shown(kSI));
        auto* o = static_cast<SIReconTaskOptions*>(gsChainLinks[0].options);
        CHECK_EQ(o->per_channel_otfs, 0);
        CHECK_EQ(o->use_k0_defaults, 1);
        // The dialog also keeps its values as settings, each with its own number of decimals: 0.05
        // is stored as 0.0500 and 80 as 80.00. The command line below writes the filter constant
        // with five decimals.
        CHECK_EQ(std::string(IWGetConfig("VORTA_WIENER_FILTER")), std::string("0.0500"));
        CHECK_EQ(std::string(IWGetConfig("VORTA_BACKGROUND_INTENSITY")), std::string("80.00"));

        psGetTaskRunOptions()->max_cpus = 1;
        psGetTaskRunOptions()->run_nice = 0;
        psGetTaskRunOptions()->copy_inputs = 0;
        char script[1024];
        int ask = 0;
        CHECK_EQ(iWriteTaskCommandFile(input.c_str(), &ask, script, sizeof script), 0);
        const std::string text = ct_test::read_file(script);
        CHECK(text.find("Moirex3D.fftw' \\\n  '" + input + "'") != std::string::npos);
        CHECK(text.find(" -background 80.00 -wiener 0.05000 ") != std::string::npos);
        // The angles 0.5, 0.6 and 0.7 of the settings must not appear here; the three program
        // defaults stand in their place.
        CHECK(text.find(" -basek0guesses 0.100000 1.200000 2.300000 ") != std::string::npos);
    });
}

// ---- option menus ----

// Posts the option menu as a user does: presses the button over it, lets
// the program post the menu, then releases. (A press and release sent
// together, as xdotool's click sends them, are both queued before the menu
// is up; the menu then comes up without its keyboard traversal.) `entry`, an
// item of the menu, shows once it is posted.
void post_menu(Widget option_menu, const std::string& entry) {
    // A greyed menu would not post and the test would wait for nothing, so its state is checked
    // first.
    CHECK(option_menu != nullptr && XtIsSensitive(option_menu));
    const std::string id = std::to_string(XtWindow(option_menu));
    XWindowAttributes a{};
    CHECK(XGetWindowAttributes(XtDisplay(topshell), XtWindow(option_menu), &a));
    xdo("mousemove --window " + id + " " + std::to_string(a.width / 2) + " " +
        std::to_string(a.height / 2) + " mousedown 1");
    // The entry's window is visible only while the menu is posted, so finding it shows that the
    // button can now be released.
    CHECK(!window_named(entry).empty());
    xdo("mouseup 1");
    drain();
}

// Whether the posted menu showing `entry` has gone.
bool menu_gone(const std::string& entry) {
    // Waits for the entry's window to go and gives false if it stays, so the caller decides
    // whether that is a failure.
    return ct_test::wait_until([&] {
        drain();
        return xdo("search --onlyvisible --name " + pattern(entry)).empty();
    });
}

// The item of the option menu's posted pane that has the keyboard focus;
// none until the pane's keyboard traversal is on.
Widget focused_item(Widget option_menu) {
    // The pane hangs on the option menu as its submenu; the focus is asked from the pane, since
    // the option menu itself holds just the button.
    Widget pane = nullptr;
    XtVaGetValues(option_menu, XmNsubMenuId, &pane, nullptr);
    return pane ? XmGetFocusWidget(pane) : nullptr;
}

// The X server's time now: the time stamp of a property change on a
// window of a connection of its own.
Time server_time() {
    // A second connection keeps this event out of the program's own queue, where the toolkit would
    // try to dispatch it.
    Display* d = XOpenDisplay(DisplayString(XtDisplay(topshell)));
    if (!d) return CurrentTime;
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    // The event must be selected before the property is changed, or the notice would not be sent
    // and the wait below would not end.
    XSelectInput(d, w, PropertyChangeMask);
    // Appending nothing leaves the property's content as it is, yet the server still sends a
    // change notice with its time stamp.
    XChangeProperty(d, w, XA_WM_NAME, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event{};
    XWindowEvent(d, w, PropertyChangeMask, &event);
    const Time now = event.xproperty.time;
    XDestroyWindow(d, w);
    XCloseDisplay(d);
    return now;
}

// Chooses `entry`: with the keys (Down or Up presses from the current entry)
// and Return, or with "" by a click on it. A posted menu takes a click only
// after the double-click time since its posting click. Each key waits for the
// focus to move, since keys sent before the pane traverses are lost.
void choose_on_screen(Widget option_menu, const std::string& entry, const std::string& keys) {
    post_menu(option_menu, entry);
    if (!keys.empty()) {
        // The pane takes keys only once one of its items has the focus; an arrow key sent earlier
        // would be lost and the choice would end on the wrong entry.
        CHECK(ct_test::wait_until([&] {
            drain();
            return focused_item(option_menu) != nullptr;
        }));
        std::size_t at = 0;
        // Takes the key names one by one. For "Down Down" the first round sends characters 0 to 3
        // and goes on at 5, the second ends at the string's end, and 10 is past the size of 9, so
        // the loop stops.
        while (at < keys.size()) {
            std::size_t end = keys.find(' ', at);
            if (end == std::string::npos) end = keys.size();
            const Widget before = focused_item(option_menu);
            xdo("key --clearmodifiers " + keys.substr(at, end - at));
            CHECK(ct_test::wait_until([&] {
                drain();
                // Each key has to move the focus before the next is sent. A key that moves nothing
                // fails the test, so the list must name exactly the steps needed.
                return focused_item(option_menu) != before;
            }));
            at = end + 1;
        }
        xdo("key --clearmodifiers Return");
    } else {
        // The posting release is the last event handled; the server's clock
        // passes the multi-click time after it.
        Display* d = XtDisplay(topshell);
        const Time posted = XtLastTimestampProcessed(d);
        const unsigned long interval = XtGetMultiClickTime(d);
        CHECK(ct_test::wait_until([&] {
            drain();
            // Server time has 32 bits and wraps, while Time may be wider. The mask makes the
            // difference right across the wrap: from 0xFFFFFF00 to 0x00000100 gives 0x200, 512 ms.
            return ((server_time() - posted) & 0xffffffffUL) > interval;
        }));
        // Press and release are sent apart, with the events handled in between, for the same
        // reason as when posting the menu.
        xdo("mousemove --window " + window_named(entry) + " 5 5 mousedown 1");
        drain();
        xdo("mouseup 1");
    }
    // The next click could land on a menu that is still up, so the choice counts as done only when
    // the entry has left the screen.
    CHECK(menu_gone(entry));
}

// The text of a label or button.
std::string label_of(Widget item) {
    // Reads the label through a compound string. Both the string and the text taken from it are
    // copies that must be freed; a label without text in the default character set gives "".
    XmString s = nullptr;
    XtVaGetValues(item, XmNlabelString, &s, nullptr);
    char* text = nullptr;
    XmStringGetLtoR(s, const_cast<char*>(XmFONTLIST_DEFAULT_TAG), &text);
    std::string out = text ? text : "";
    XtFree(text);
    XmStringFree(s);
    return out;
}

// The entry the option menu shows.
std::string menu_shows(Widget option_menu) {
    // The menu history is the item chosen last, or the one set by the program, and its label is
    // what the closed menu displays.
    Widget item = nullptr;
    XtVaGetValues(option_menu, XmNmenuHistory, &item, nullptr);
    CHECK(item != nullptr);
    return label_of(item);
}

TEST_F(TaskDialogsOnScreen, OptionMenusChosenOnTheScreenReachTheTaskOptions) {
    in_child([] {
        open_main("screenmenus");
        struct Case {
            int kind;
            const char* menu;
            const char* entry;
            const char* keys;  // "" for a click
            // The option records have different types, so each case brings a function that casts
            // the untyped record and picks the number to compare.
            std::function<int(void*)> read;
            int want;
        };
        // The keys count from the entry that the default options select, so a changed default
        // needs other keys here. The expected number is the stored value for the entry.
        const Case cases[] = {
            {TASK_QUICK_PROJECTION, "Projection Method", "Sum", "",
             [](void* o) { return static_cast<ProjectionTaskOptions*>(o)->method; }, 0},
            {TASK_DECONVOLUTION, "Deconvolution Method", "Enhanced Additive", "Down Down",
             [](void* o) { return static_cast<DeconTaskOptions*>(o)->method; }, 3},
            {TASK_VOLUME_RENDERING, "Volume Rendering Method", "Progressive", "Down",
             [](void* o) { return static_cast<VolumeTaskOptions*>(o)->method; }, 2},
            {TASK_STITCH, "Interpolation Method", "Bilinear", "",
             [](void* o) { return static_cast<StitchTaskOptions*>(o)->interp; }, 1},
            {TASK_STITCH, "Stitch Style", "By Z", "Down Down",
             [](void* o) { return static_cast<StitchTaskOptions*>(o)->style; }, 2},
            // Both polarity menus hold "+" and "-"; only the posted one shows.
            {TASK_STITCH, "X Stage Polarity", "-", "Down",
             [](void* o) {
                 // Packs both factors into one number. X turned to -1 with Y left at 1 gives -10 +
                 // 1 = -9; if Y had changed instead, the result would be 9, and with both changed
                 // -11.
                 auto* s = static_cast<StitchTaskOptions*>(o);
                 return int(s->x_factor) * 10 + int(s->y_factor);
             },
             -9},
            {TASK_EXPORT, "TIFF output type", "8-Bit Grey", "Up",
             [](void* o) { return static_cast<ExportTaskOptions*>(o)->tiff_type; }, 0},
        };
        // Every case sets its task anew, so the defaults apply and a choice made in an earlier
        // case cannot help a later one.
        for (const Case& c : cases) {
            vClearTaskChain();
            vSetChainLinkTask(&gsChainLinks[0], c.kind);
            show(0);
            choose_on_screen(postprocess::task_dialog_control(c.kind, c.menu), c.entry, c.keys);
            CHECK_EQ(menu_shows(postprocess::task_dialog_control(c.kind, c.menu)),
                     std::string(c.entry));
            click_on("Done");
            CHECK(!postprocess::task_dialog_shown(c.kind));
            // The menu's label was checked before "Done"; this checks that the choice also reached
            // the record.
            CHECK_EQ(c.read(gsChainLinks[0].options), c.want);
        }
    });
}

TEST_F(TaskDialogsOnScreen, RotationStyleAndExportFormatChosenOnTheScreenUpdateTheirDialogs) {
    in_child([] {
        open_main("screenstyles");
        vClearTaskChain();
        vSetChainLinkTask(&gsChainLinks[0], TASK_VOLUME_RENDERING);
        vSetChainLinkTask(&gsChainLinks[1], TASK_EXPORT);
        show(0);
        auto field = [](const char* label) {
            return text_of(postprocess::task_dialog_control(TASK_VOLUME_RENDERING, label));
        };
        Widget style = postprocess::task_dialog_control(TASK_VOLUME_RENDERING, "Rotation Style");
        // 15 frames, "180 Around Y".
        CHECK_EQ(field("field:Y Rotation Angle Step"), std::string("-12.86"));
        choose_on_screen(style, "Around /", "");
        // A full turn over 15 frames is 24 degrees a frame. About a diagonal axis it is shared by
        // X and Y: 24 / 1.4142 = 16.97 each.
        CHECK_EQ(field("field:X Rotation Angle Step"), std::string("16.97"));
        CHECK_EQ(field("field:Y Rotation Angle Step"), std::string("16.97"));
        CHECK_EQ(field("field:Z Rotation Angle Step"), std::string("0.00"));
        choose_on_screen(style, "Around \\", "Down");
        CHECK_EQ(field("field:X Rotation Angle Step"), std::string("16.97"));
        // The other diagonal has the same size of steps, with the sign of Y reversed.
        CHECK_EQ(field("field:Y Rotation Angle Step"), std::string("-16.97"));
        // Five steps up lead from "Around \" at 5 to the first entry, "360 Around X", at 0. A full
        // turn is divided by the 15 frames and gives 24, whereas the half turn is divided by 14.
        choose_on_screen(style, "360 Around X", "Up Up Up Up Up");
        CHECK_EQ(field("field:X Rotation Angle Step"), std::string("24.00"));
        CHECK_EQ(field("field:Y Rotation Angle Step"), std::string("0.00"));
        click_on("Done");
        auto* volume = static_cast<VolumeTaskOptions*>(gsChainLinks[0].options);
        CHECK_EQ(volume->rotation_style, 0);
        // Both values have an exact binary form, so comparing the floats directly is sound here.
        CHECK(volume->dx == 24.0f && volume->dy == 0.0f);

        // A movie format makes the movie controls active and the TIFF ones
        // inactive; TIFF again the reverse.
        show(1);
        auto active = [](const char* label) {
            return bool(XtIsSensitive(postprocess::task_dialog_control(TASK_EXPORT, label)));
        };
        Widget format = postprocess::task_dialog_control(TASK_EXPORT, "Export Format");
        // TIFF is the format at first, so its controls are active before anything is chosen.
        CHECK(active("TIFF output type") && !active("Animation Style"));
        choose_on_screen(format, "AVI Movie", "Down Down");
        CHECK(!active("TIFF output type") && !active("Use Dazu TIFF Naming"));
        CHECK(active("Animation Style") && active("field:Movie Frames Per Second") &&
              active("field:Movie Quality") && active("Include Scale Bar in Movie"));
        choose_on_screen(postprocess::task_dialog_control(TASK_EXPORT, "Animation Style"),
                         "Backward", "");
        // Goes through TIFF once more after the animation style was set. The last check expects
        // the style still to be "Backward", so greying its menu must not reset it.
        choose_on_screen(format, "TIFF Images", "");
        CHECK(active("TIFF output type") && !active("Animation Style"));
        choose_on_screen(format, "Quicktime Movie", "Down");
        click_on("Done");
        auto* exporting = static_cast<ExportTaskOptions*>(gsChainLinks[1].options);
        CHECK_EQ(exporting->export_type, 1);
        CHECK_EQ(exporting->anim_style, 1);
    });
}

TEST_F(TaskDialogsOnScreen, QueueStyleChosenOnTheScreenGatesTheProcessorCount) {
    in_child([] {
        open_main("screenremote");
        // Starts from the style in which the processor count does not apply, so that the field is
        // greyed when the dialog opens.
        IWSetConfig("RCS_MP_QUEUE_STYLE", "0");
        vShowRemoteComputationOptions();
        drain();
        // This dialog has no lookup function among those used here, so its controls are found by
        // window name. The number conversion throws when no window was found.
        Widget procs = XtWindowToWidget(
            XtDisplay(topshell),
            std::stoul(window_named("field:# Processors for Multi Processor queueing")));
        CHECK(procs != nullptr && !XtIsSensitive(procs));
        Widget menu = XtWindowToWidget(XtDisplay(topshell),
                                       std::stoul(window_named("option:Queue processing style")));
        choose_on_screen(menu, "Multi Processor", "Down");
        CHECK(XtIsSensitive(procs));
        // Unlike the task dialogs, this one changes its record and the setting as soon as the
        // entry is chosen, with no "Done" in between.
        CHECK_EQ(psGetRemoteComputationOptions()->queue_style, 1);
        CHECK_EQ(std::string(IWGetConfig("RCS_MP_QUEUE_STYLE")), std::string("1"));
        choose_on_screen(menu, "High Throughput", "");
        CHECK(!XtIsSensitive(procs));
        CHECK_EQ(std::string(IWGetConfig("RCS_MP_QUEUE_STYLE")), std::string("0"));
    });
}

// ---- layout ----

// A widget by its window's name, or its text, or its widget name.
std::string name_of(Widget w) {
    char* name = nullptr;
    // A gadget has no window of its own and an unrealized widget has none yet, so only realized
    // widgets are asked for a window name. The name comes from Xlib and is freed with XFree.
    if (XtIsWidget(w) && XtIsRealized(w) && XFetchName(XtDisplay(w), XtWindow(w), &name) && name) {
        std::string out = name;
        XFree(name);
        return out;
    }
    if (XmIsLabel(w)) return label_of(w);
    return XtName(w);
}

// The pairs of managed children of a form, in any form under `w`, whose
// boxes overlap.
void overlaps_under(Widget w, std::vector<std::string>& found) {
    // Looks at every level, but compares children only within a form, where each is placed by its
    // own attachments. Positions are relative to the parent, so only siblings can be compared.
    if (!XtIsComposite(w)) return;
    WidgetList kids = nullptr;
    Cardinal n = 0;
    XtVaGetValues(w, XmNchildren, &kids, XmNnumChildren, &n, nullptr);
    if (XmIsForm(w))
        for (Cardinal i = 0; i < n; ++i)
            for (Cardinal j = i + 1; j < n; ++j) {
                const Widget a = kids[i], b = kids[j];
                // Unmanaged children keep a position and a size but are not shown, so they would
                // count as overlaps that nobody sees.
                if (!XtIsManaged(a) || !XtIsManaged(b)) continue;
                // The position is that of the outer corner, while the width leaves the border out;
                // hence the border is added twice. A child at 10 that is 50 wide with a border of
                // 2 ends at 64.
                auto right = [](Widget v) {
                    return v->core.x + v->core.width + 2 * v->core.border_width;
                };
                auto bottom = [](Widget v) {
                    return v->core.y + v->core.height + 2 * v->core.border_width;
                };
                // Boxes that merely touch do not overlap: with one ending at 64 and the next
                // starting at 64, the test 64 < 64 fails. Both directions have to cross for a pair
                // to count.
                if (a->core.x < right(b) && b->core.x < right(a) && a->core.y < bottom(b) &&
                    b->core.y < bottom(a))
                    found.push_back(name_of(a) + " over " + name_of(b));
            }
    for (Cardinal i = 0; i < n; ++i) overlaps_under(kids[i], found);
}

// The overlapping pairs in the shown dialog holding the control; "" when
// none overlap.
std::string overlaps_in(Widget control) {
    CHECK(control != nullptr);
    // Starts from any control and climbs to its shell, so the whole dialog is checked and not just
    // the part around that control.
    Widget shell = control;
    while (shell && !XtIsShell(shell)) shell = XtParent(shell);
    CHECK(shell != nullptr && XtIsRealized(shell));
    std::vector<std::string> found;
    overlaps_under(shell, found);
    std::string out;
    // The result names the pairs, so comparing it with "" shows in the failure message which rows
    // collide.
    for (const std::string& f : found) out += f + "; ";
    return out;
}

TEST_F(TaskDialogsOnScreen, NoRowOfATaskDialogCoversAnother) {
    const std::string base = env_.file("base");
    for (const char* sub : {"", "/config"}) mkdir((base + sub).c_str(), 0755);
    ct_test::write_file(
        base + "/config/VortaDrawerSetup.ini",
        ct_test::read_file(std::string(POSTPROCESS_FIXTURES) + "/SIMicroscope.ini"));
    env_.dir().setenv("CT_BASE", base);
    in_child([] {
        open_main("screenrows");
        // These kinds share one set of lookup functions. SI reconstruction and alignment have
        // their own and follow after the loop.
        for (int kind : {TASK_DECONVOLUTION, TASK_CORRECTION, TASK_CHROMATIC_CORRECTION, TASK_CROP,
                         TASK_QUICK_PROJECTION, TASK_VOLUME_RENDERING, TASK_STITCH, TASK_EXPORT,
                         TASK_CUSTOM_EXECUTABLE}) {
            vClearTaskChain();
            vSetChainLinkTask(&gsChainLinks[0], kind);
            show(0);
            CHECK_EQ(overlaps_in(postprocess::task_dialog_control(kind, "Done")), std::string());
            click_on("Done");
        }

        const char* const kSI = "SI Reconstruction Task Options";
        vClearTaskChain();
        vSetChainLinkTask(&gsChainLinks[0], TASK_SI_RECONSTRUCTION);
        show(0);
        CHECK_EQ(overlaps_in(postprocess::si_dialog_control(kSI, "Done")), std::string());
        const std::pair<const char*, const char*> more[] = {
            {"More Options...", "SI Reconstruction Options"},
            {"Set Up OTFs...", "Vorta Channel OTF Groups"},
            {"Set Up k0 Angles...", "Vorta Channel k0 Options"},
            {"Set Up Wiener Filters...", "Vorta Channel Wiener Filter Options"},
            {"Set Up Bias Offsets...", "Vorta Channel Bias Options"}};
        for (const auto& [button, title] : more) {
            // The buttons are pressed through their callbacks, because the subject here is the
            // layout and not the pointer.
            XtCallCallbacks(postprocess::si_dialog_control(kSI, button), XmNactivateCallback,
                            nullptr);
            drain();
            CHECK(postprocess::si_dialog_shown(title));
            Widget any = postprocess::si_dialog_control(title, "Cancel");
            // Some of these dialogs end with "Cancel" and others with "Close"; whichever exists
            // serves both to find the shell and to shut it.
            if (!any) any = postprocess::si_dialog_control(title, "Close");
            CHECK_EQ(overlaps_in(any), std::string());
            XtCallCallbacks(any, XmNactivateCallback, nullptr);
            drain();
        }
        // The dialog is closed before link 0 gets another task, so that it is not left open on a
        // record that is no longer the link's.
        XtCallCallbacks(postprocess::si_dialog_control(kSI, "Done"), XmNactivateCallback, nullptr);
        drain();

        const char* const kAlign = "Vorta Align Image Task Options";
        vSetChainLinkTask(&gsChainLinks[0], TASK_ALIGN_IMAGE);
        show(0);
        CHECK_EQ(overlaps_in(postprocess::si_dialog_control(kAlign, "Done")), std::string());
    });
}

// A base folder whose drawer setup has the drawer "Standard" with two
// channels.
void si_base(ct_test::ArenaEnv& env, const std::string& base) {
    for (const char* sub : {"", "/config"}) mkdir((base + sub).c_str(), 0755);
    ct_test::write_file(
        base + "/config/VortaDrawerSetup.ini",
        ct_test::read_file(std::string(POSTPROCESS_FIXTURES) + "/SIMicroscope.ini"));
    // Put in the environment by the test before it starts the child, which then finds the setup
    // when its dialogs are built.
    env.dir().setenv("CT_BASE", base);
}

std::string chooser_pattern(Widget dialog) {
    return text_of(XtNameToWidget(dialog, "*pattern_field"));
}

// Types the folder into the chooser's directory box and waits for the
// chooser to show it.
void browse_to(Widget dialog, const std::string& folder) {
    Widget text = XtNameToWidget(dialog, "*dirname*Text");
    CHECK(text != nullptr);
    Widget shell = dialog;
    while (shell && !XtIsShell(shell)) shell = XtParent(shell);
    xdo("windowfocus " + std::to_string(XtWindow(shell)));
    drain();
    xdo("mousemove --window " + std::to_string(XtWindow(text)) + " 5 10 click 1");
    drain();
    xdo("key --clearmodifiers End shift+Home");
    // The folder goes in without "--", since a full path starts with a slash and cannot be taken
    // for an option.
    xdo("type --delay 10 '" + folder + "'");
    xdo("key Return");
    // The chooser reads the folder after Return, so the test waits until its box shows it. The
    // comparison adds the slash, so `folder` must be given without one.
    CHECK(ct_test::wait_until([&] {
        drain();
        return chooser_folder(dialog) == folder + "/";
    }));
}

TEST_F(TaskDialogsOnScreen, SIBaseOTFKindAndFileChosenOnTheScreen) {
    si_base(env_, env_.file("base"));
    const std::string three = env_.file("beam3.otf");
    const std::string two = env_.file("beam2.otf");
    const std::string folder = env_.file("otfs");
    const std::string other = folder + "/lens60.otf";
    ct_test::write_file(three, "otf");
    ct_test::write_file(two, "otf");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ct_test::write_file(other, "otf");
    in_child([three, two, folder, other] {
        // Each kind has a setting of its own for its OTF, and the two differ so that the field
        // shows which kind is in use.
        IWSetConfig("VORTA_BASE_OTF", three.c_str());
        IWSetConfig("VORTA_BASE_2BEAM_OTF", two.c_str());
        open_main("screensiotf");
        vClearTaskChain();
        vSetChainLinkTask(&gsChainLinks[0], TASK_SI_RECONSTRUCTION);
        show(0);
        const char* const kSI = "SI Reconstruction Task Options";
        Widget file = postprocess::si_dialog_control(kSI, "Base OTF File");
        // The dialog opens with the 3-beam kind, so the field shows that file first.
        CHECK_EQ(text_of(file), three);

        // The kind's OTF becomes the base OTF.
        choose_on_screen(postprocess::si_dialog_control(kSI, "Base OTF Kind"), "2 Beam", "Down");
        CHECK_EQ(text_of(file), two);

        // The chooser starts in /usr/local with the OTF filter the first
        // time; the chosen file becomes the 2-beam OTF, and the next use
        // starts in the folder it was chosen in.
        click_on("Base OTF File");
        Widget chooser = chooser_titled("Select File");
        CHECK(chooser != nullptr);
        CHECK_EQ(chooser_folder(chooser), std::string("/usr/local/"));
        CHECK_EQ(chooser_pattern(chooser), std::string("*.otf"));
        browse_to(chooser, folder);
        choose_path(chooser, other);
        CHECK_EQ(text_of(file), other);
        // The choice goes at once to the setting of the current kind, and the 3-beam setting must
        // not be touched.
        CHECK_EQ(std::string(IWGetConfig("VORTA_BASE_2BEAM_OTF")), other);
        CHECK_EQ(std::string(IWGetConfig("VORTA_BASE_OTF")), three);
        click_on("Base OTF File");
        chooser = chooser_titled("Select File");
        CHECK(chooser != nullptr);
        CHECK_EQ(chooser_folder(chooser), folder + "/");
        // The same file is chosen again just to close the chooser; the field and the settings do
        // not change by it.
        choose_path(chooser, other);

        // Back to 3 Beam and to 2 Beam: each kind keeps its own OTF.
        choose_on_screen(postprocess::si_dialog_control(kSI, "Base OTF Kind"), "3 Beam", "");
        CHECK_EQ(text_of(file), three);
        choose_on_screen(postprocess::si_dialog_control(kSI, "Base OTF Kind"), "2 Beam", "");
        CHECK_EQ(text_of(file), other);
        click_on("Done");
        CHECK(!postprocess::si_dialog_shown(kSI));
        auto* o = static_cast<SIReconTaskOptions*>(gsChainLinks[0].options);
        CHECK_EQ(o->base_otf_kind, 1);
        // The record holds both kinds' files and, besides, the one in use: with kind 1, 2 Beam,
        // the base OTF equals the 2-beam file.
        CHECK_EQ(std::string(o->base_otf), other);
        CHECK_EQ(std::string(o->otf_2beam), other);
        CHECK_EQ(std::string(o->otf_3beam), three);
    });
}

TEST_F(TaskDialogsOnScreen, AlignmentParametersFileAndMenusChosenOnTheScreen) {
    si_base(env_, env_.file("base"));
    in_child([] {
        // Asked inside the child, where the session will use it, so that the file lands in the
        // folder in which the chooser must start.
        const std::string config = cGetUserConfigFolder();
        const std::string params = config + "/ShiftRotate_Standard.ini";
        ct_test::write_file(params, ct_test::read_file(std::string(POSTPROCESS_FIXTURES) +
                                                       "/ShiftRotate_Standard.ini"));
        IWSetConfig("VORTA_ALIGN_METHOD", "0");
        open_main("screenalign");
        vClearTaskChain();
        vSetChainLinkTask(&gsChainLinks[0], TASK_ALIGN_IMAGE);
        show(0);
        const char* const kAlign = "Vorta Align Image Task Options";
        Widget file = postprocess::si_dialog_control(kAlign, "Parameters File");
        // The file matters only when the parameters are not found automatically, so its control
        // stays greyed until the toggle is clicked off.
        CHECK(!XtIsSensitive(file));
        click_on("Automatically determine parameters");
        CHECK(XtIsSensitive(file));

        // The chooser starts in the per-user configuration folder.
        click_on("Parameters File");
        Widget chooser = chooser_titled("Select File");
        CHECK(chooser != nullptr);
        CHECK_EQ(chooser_folder(chooser), config + "/");
        choose_path(chooser, params);
        CHECK_EQ(text_of(file), params);

        choose_on_screen(postprocess::si_dialog_control(kAlign, "Method"),
                         "Legacy Shift and Rotate", "Down");
        CHECK_EQ(std::string(IWGetConfig("VORTA_ALIGN_METHOD")), std::string("1"));
        // "*Automatic*", then the drawers of the setup.
        choose_on_screen(postprocess::si_dialog_control(kAlign, "Image Source Drawer"), "Standard",
                         "");
        click_on("Done");
        CHECK(!postprocess::si_dialog_shown(kAlign));
        auto* o = static_cast<AlignTaskOptions*>(gsChainLinks[0].options);
        CHECK_EQ(o->auto_param_file, 0);
        CHECK_EQ(std::string(o->param_file), params);
        CHECK_EQ(o->method, 1);
        // Entry 0 of the drawer menu is "*Automatic*", so the first drawer of the setup,
        // "Standard", is 1.
        CHECK_EQ(o->drawer, 1);
    });
}

// The one visible window whose name starts so, as a widget.
Widget widget_named_from(const std::string& start) {
    std::string id;
    ct_test::wait_until([&] {
        drain();
        id = xdo("search --onlyvisible --name '^" + start + "'");
        // Exactly one match is wanted: the output then has a single newline, at its very end. With
        // two windows the first newline comes earlier and the wait goes on.
        return !id.empty() && id.find('\n') == id.size() - 1;
    });
    // The wait also ends when its time is up, so the condition is checked again before the number
    // is used. The text goes into the pattern as it is, so it must hold no special characters.
    CHECK(!id.empty() && id.find('\n') == id.size() - 1);
    return XtWindowToWidget(XtDisplay(topshell), std::stoul(id));
}

TEST_F(TaskDialogsOnScreen, PanelRowSetToStitchEditedRemovedAndAddedAgainHasStitchsDefaults) {
    in_child([] {
        ::setenv("WM_NAME_WINDOWS", "1", 1);
        // Starts the session by hand and not with open_main(), because the panel has to be built
        // after WMInit and before WMDisplay.
        CHECK(WMInit("screenpanel") != nullptr);
        vClearTaskChain();
        CHECK(vBuildTaskBuilderPanel() != nullptr);
        WMDisplay();
        drain();
        // With an empty chain a single "+" is on the screen, so the name alone finds the first
        // row's button.
        click_on("+");
        CHECK_EQ(iGetTaskChainLength(), 1);
        // Only the row in use shows its task menu.
        Widget menu = widget_named_from("option:");
        CHECK(menu != nullptr);
        // No row of the panel covers another.
        CHECK_EQ(overlaps_in(menu), std::string());
        choose_on_screen(menu, "Stitch", "");
        CHECK_EQ(gsChainLinks[0].kind, int(TASK_STITCH));
        // Noted before the edit, as the value that the row must show again after it has been
        // removed and added.
        const float reduction = static_cast<StitchTaskOptions*>(gsChainLinks[0].options)->reduction;

        click_on("  ...  ");
        CHECK(postprocess::task_dialog_shown(TASK_STITCH));
        type_into("Stitch Task Options", "field:Reduction Factor", "9");
        // Panel connection is on by default; montage turns it off, and
        // connection again turns montage off with its fields.
        auto active = [](const char* label) {
            return bool(XtIsSensitive(postprocess::task_dialog_control(TASK_STITCH, label)));
        };
        CHECK(!active("field:Montage Cols"));
        click_on("Create Montage");
        CHECK(active("field:Montage Cols") && active("field:Montage Rows"));
        // Montage and panel connection exclude each other, so turning one on must also grey the
        // fields of the other. The record must agree at "Done": do_montage 0 and do_connect 1.
        click_on("Connect Panels");
        CHECK(!active("field:Montage Cols") && !active("field:Montage Rows"));
        click_on("Done");
        auto* o = static_cast<StitchTaskOptions*>(gsChainLinks[0].options);
        CHECK_EQ(o->reduction, 9.0f);
        CHECK_EQ(o->do_montage, 0);
        CHECK_EQ(o->do_connect, 1);

        // Now the second row shows the free "+", so "-" stands for the first row alone.
        click_on("-");
        CHECK_EQ(iGetTaskChainLength(), 0);
        click_on("+");
        CHECK_EQ(iGetTaskChainLength(), 1);
        CHECK_EQ(gsChainLinks[0].kind, int(TASK_STITCH));
        CHECK_EQ(menu_shows(menu), std::string("Stitch"));
        CHECK_EQ(static_cast<StitchTaskOptions*>(gsChainLinks[0].options)->reduction, reduction);
    });
}

TEST_F(TaskDialogsOnScreen, ChromaticDoneAsksAfterAnEditAndARefusedExportFolderIsEmptied) {
    const std::string sink = env_.file("dialogs.txt");
    const std::string blocked = env_.file("plain.txt");
    ct_test::write_file(blocked, "not a folder");
    in_child([sink, blocked] {
        open_main("screenquestions");
        // The questions are answered by the dialog hook.
        CHECK_EQ(WMSetDialogHook(sink.c_str()), 1);
        warnings.clear();
        postprocess::set_warning_sink(keep_warning);
        // Clears any stored offset for this wavelength, so that the value found at the end can
        // come only from this dialog.
        IWSetConfig("CHROM_CORRECT_525", "");
        vClearTaskChain();
        vSetChainLinkTask(&gsChainLinks[0], TASK_CHROMATIC_CORRECTION);
        vSetChainLinkTask(&gsChainLinks[1], TASK_EXPORT);
        show(0);
        const int C = TASK_CHROMATIC_CORRECTION;
        type_into(postprocess::task_dialog_control(C, "wavelength1"), "525");
        type_into(postprocess::task_dialog_control(C, "offset1"), "0.25");
        // The answer must be waiting before the click, since the question is asked and answered
        // while the click is being handled.
        WMPushDialogAnswer(0);  // Cancel keeps the dialog
        click_on("Done");
        CHECK(postprocess::task_dialog_shown(C));
        // The list must hold this one question, so typing into the table has raised none; the
        // question belongs to "Done".
        CHECK(formkit::read_dialog_texts(sink, "QUESTION") ==
              std::vector<std::string>{"There are unsaved changes.\nDo you want to save them?"});
        WMPushDialogAnswer(1);  // Yes saves and closes
        click_on("Done");
        CHECK(!postprocess::task_dialog_shown(C));
        // The typed 0.25 is stored under a key that ends in the wavelength, with four decimals.
        CHECK_EQ(std::string(IWGetConfig("CHROM_CORRECT_525")), std::string("0.2500"));

        // A typed folder that cannot be created is emptied.
        show(1);
        click_on("Custom Output Folder");
        // The parent of this path is a plain file, so creating the folder fails for every user,
        // root included, and the outcome does not depend on permissions.
        const std::string bad = blocked + "/sub";
        WMPushDialogAnswer(1);  // create it
        Widget field = postprocess::task_dialog_control(TASK_EXPORT, "field:Custom Output Folder");
        type_into(field, bad);
        // The refused text must not stay in the field, or "Done" would store a folder that does
        // not exist.
        CHECK_EQ(text_of(field), std::string(""));
        CHECK_EQ(warnings.size(), size_t(1));
        CHECK_EQ(warnings[0], "Could not create folder " + bad +
                                  "\n\nIt is likely that you don't have permission\nin this "
                                  "folder's parent folder.");
        click_on("Done");
        CHECK_EQ(std::string(static_cast<ExportTaskOptions*>(gsChainLinks[1].options)->custom_dir),
                 std::string(""));
        postprocess::set_warning_sink(nullptr);
    });
}

TEST_F(TaskDialogsOnScreen, SITablesAndNegativeTogglesThroughTheScreen) {
    si_base(env_, env_.file("base"));
    const std::string otf = env_.file("gfp.otf");
    ct_test::write_file(otf, "otf");
    const std::string missing = env_.file("gone.otf");
    in_child([otf, missing] {
        warnings.clear();
        postprocess::set_warning_sink(keep_warning);
        // Starts with all channel tables off and with negative values discarded, so that each
        // toggle clicked below changes to a known state.
        IWSetConfig("VORTA_USE_k0_DEFAULTS", "0");
        IWSetConfig("VORTA_CHANNEL_SPECIFIC_k0", "0");
        IWSetConfig("VORTA_CHANNEL_SPECIFIC_OTF", "0");
        IWSetConfig("VORTA_DO_NEGATIVE_DISCARD", "1");
        // Only direction 1 has a stored TIRF angle, so the table must show 0.250000 there and zero
        // for direction 2.
        IWSetConfig("VORTA_TIRFSI_GFP_525_DIR1_k0", "0.250000");
        char* paths[] = {const_cast<char*>(otf.c_str())};
        const int waves[] = {525};
        // The group is written with one file for 525 before the dialogs open, so it can be shown
        // in the table and compared again at the end.
        CHECK_EQ(iWriteOTFGroup("Beads", 1, paths, waves), 0);
        const char* key = cGetSIOTFGroupKey(SI_MODE_3D_3BEAM);
        IWSetConfig(key, "Beads");
        open_main("screensitables");
        vClearTaskChain();
        vSetChainLinkTask(&gsChainLinks[0], TASK_SI_RECONSTRUCTION);
        show(0);
        const char* const kSI = "SI Reconstruction Task Options";
        auto active = [](const char* dialog, const char* label) {
            return bool(XtIsSensitive(postprocess::si_dialog_control(dialog, label)));
        };

        // The two negative-intensity toggles are never both active.
        const char* const kMore = "SI Reconstruction Options";
        click_on("More Options...");
        CHECK(postprocess::si_dialog_shown(kMore));
        const char* const kDiscard = "Discard negative intensities";
        const char* const kShift = "Shift to eliminate negative intensities";
        // A toggle that is on greys the other. Discard is on at first; with both off, both are
        // active, so either can be chosen next.
        CHECK(active(kMore, kDiscard) && !active(kMore, kShift));
        click_on(kDiscard);
        CHECK(active(kMore, kDiscard) && active(kMore, kShift));
        click_on(kShift);
        CHECK(!active(kMore, kDiscard) && active(kMore, kShift));
        click_on("Close");
        CHECK(!postprocess::si_dialog_shown(kMore));

        // The k0 table keeps the typed "3D/2D SI" angles across a switch to
        // "TIRF SI" and back.
        const char* const kK0 = "Vorta Channel k0 Options";
        CHECK(!active(kSI, "Set Up k0 Angles..."));
        click_on("Use Channel-Specific k0 Angles");
        click_on("Set Up k0 Angles...");
        CHECK(postprocess::si_dialog_shown(kK0));
        // Finds the angle fields of the first channel's row; the controls are looked up again for
        // every use.
        auto k0 = [&](int d) {
            return postprocess::si_dialog_control(kK0,
                                                  ("row1 k0 Dir " + std::to_string(d)).c_str());
        };
        type_into(k0(1), "1.5");
        type_into(k0(2), "-0.5");
        type_into(k0(3), "2.75");
        click_on("TIRF SI");
        CHECK_EQ(text_of(k0(1)), std::string("0.250000"));
        CHECK_EQ(text_of(k0(2)), std::string("0.000000"));
        click_on("3D/2D SI");
        // The switch to TIRF and back must bring back the typed angles, though they have not been
        // saved yet. They return in the program's format with six decimals.
        CHECK_EQ(text_of(k0(1)), std::string("1.500000"));
        CHECK_EQ(text_of(k0(2)), std::string("-0.500000"));
        CHECK_EQ(text_of(k0(3)), std::string("2.750000"));
        click_on("OK");
        CHECK(!postprocess::si_dialog_shown(kK0));
        // "OK" stores the angles under keys for mode, channel and direction. The value typed for
        // direction 3 must be under the 3D/2D key and not the TIRF one.
        CHECK_EQ(std::string(IWGetConfig("VORTA_2D3DSI_GFP_525_DIR3_k0")), std::string("2.750000"));

        // An OTF group row naming a missing file cannot be saved; the
        // category keeps its group.
        const char* const kOTF = "Vorta Channel OTF Groups";
        click_on("Use Channel-Specific OTFs");
        click_on("Set Up OTFs...");
        CHECK(postprocess::si_dialog_shown(kOTF));
        CHECK_EQ(text_of(postprocess::si_dialog_control(kOTF, "row1")), otf);
        // Row 1 stays valid, so a single bad row is enough to stop the whole group from being
        // saved.
        type_into(postprocess::si_dialog_control(kOTF, "row2"), missing);
        click_on("OK");
        CHECK_EQ(warnings.size(), size_t(1));
        CHECK_EQ(warnings[0],
                 "File:\n\t" + missing + "\ndoes not exist. Unable to save the OTF Group.");
        // The mode still points to the old group, and reading that group back gives one file, so
        // neither the setting nor the stored group was changed by the failed save.
        CHECK_EQ(std::string(IWGetConfig(key)), std::string("Beads"));
        char** read = nullptr;
        int* read_waves = nullptr;
        CHECK_EQ(iReadOTFGroup("Beads", &read, &read_waves), 1);
        CHECK_EQ(std::string(read[0]), otf);
        postprocess::set_warning_sink(nullptr);
    });
}

}  // namespace
