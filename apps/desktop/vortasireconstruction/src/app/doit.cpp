// "Do It" of the SI reconstruction dialog: the checks, the channels of the
// input, the command of the reconstruction program and the three run
// methods.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <Xm/Text.h>
#include <Xm/Xm.h>

#include "dialog.hpp"
#include "formkit/formkit.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "imwin/window.h"
#include "lvlens/lvlens.h"
#include "postprocess/queue_client.h"
#include "postprocess/vorta_utils.h"
#include "procdlg/procdlg.h"
#include "run_now.hpp"
#include "si_checks.hpp"
#include "si_names.hpp"
#include "toolutils/talvanutils.h"

namespace vortasi_app {

namespace {

// A failed stat for whatever reason counts as absent, also when a folder on the way can't be
// searched. A directory counts as existing.
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Shows the message and ends "Do It"; without the menu, `fatal` also ends
// the program.
bool fail(const std::string& text, bool fatal = false) {
    WMConfirmError("%s", text.c_str());
    // With the menu up the user can correct the entry and press "Do It" again, so even a fatal
    // message only returns. The exit status -1 reaches the parent process as 255.
    if (fatal && !state().menu) {
        std::fflush(nullptr);
        std::exit(-1);
    }
    // The constant false lets a check end with `return fail(...)`; ProcData, which returns
    // nothing, casts it to void.
    return false;
}

// Stops at the first check that fails, after its message. ProcData relies on a true result: an
// open input, a named output and, for the two deferred run methods, a command file name that was
// accepted.
bool first_checks() {
    State& s = state();
    const char* field = region->slotNames[kIn];
    // input_channels and the lens lookup in ProcData read the header through the kIn stream, so a
    // name alone is not enough.
    if (region->slotKinds[kIn] != IP_SLOT_INPUT_OPEN)
        return fail("Input image needs to be open\nwhen choosing \"Do It\"");
    if (!field[0] || !s.input[0]) return fail("Please specify an Input file or window");
    // The slot's text is passed on only when the input is a window; for a file the last argument
    // is empty.
    std::string m =
        vortasi::InputMessage(s.input, s.never_saved_window, s.input_window ? field : "");
    if (!m.empty()) return fail(m);
    const std::string output = region->slotNames[kOut];
    if (output.empty()) return fail("Please specify an Output image");
    if (s.base_otf[0]) {
        m = vortasi::BaseOtfMessage(s.base_otf);
        if (!m.empty()) return fail(m);
        // For a never-saved window s.input holds a number, not a path, so there is no file to
        // compare with the OTF.
        if (!s.never_saved_window) {
            char detail[501] = "";
            // Only the result 1 stops the run; with other results the match is not judged here and
            // the run goes on.
            if (iCheckImageOTFMatch(s.input, s.base_otf, detail, sizeof detail) == 1) {
                Widget w = WMShowWarning(
                    "Base OTF file:\n\n    %s\n\nand input image are incompatible.", s.base_otf);
                WMAddWarningDetailsMessage(w, "%s", detail);
                return false;
            }
        }
    }
    const bool window_output = TalvanIsAWindow(output.c_str());
    // Without the menu nobody is asked and an existing output is accepted as it is.
    if (s.menu && IWFileExist(output.c_str()) >= 0 &&
        !WMConfirm("Output %s %s exists.\nDo you want to overwrite it?",
                   window_output ? "window" : "file", output.c_str()))
        return false;
    if (!window_output) {
        m = vortasi::OutputNameMessage(output);
        if (!m.empty()) return fail(m);
        if (exists(output) && access(output.c_str(), W_OK) != 0)
            return fail("You don't have proper permissions to\noverwrite output file\n" + output);
        // The folder part of the output: "out.lv" gives ".", "/data/out.lv" gives "/data". For
        // "/out.lv" the slash is at position 0, and the minimum length of 1 keeps "/" instead of
        // an empty string.
        std::string folder = output.find('/') == std::string::npos
                                 ? "."
                                 : output.substr(0, std::max<size_t>(output.rfind('/'), 1));
        // Creating an entry in a directory needs search permission as well as write permission.
        if (access(folder.c_str(), W_OK | X_OK) != 0)
            return fail("You don't have proper permissions to\ncreate output file\n" + output);
    }
    m = vortasi::LogFileMessage(s.log);
    if (!m.empty()) return fail(m);
    // Without this check group_otfs would return early for the empty group and the run would
    // silently use the base OTF alone.
    if (s.channel_otf && !s.otf_group[0])
        return fail(
            "Channel-Specific OTFs have been requested\nbut no group for the current Processing "
            "Mode\nhas been selected. Choose Set Up OTF Groups to fix this.");
    if (s.run_method != kRunNow) {
        if (window_output)
            return fail(
                "You can not use a window number as\nan output when sending jobs to the "
                "queue\nor saving as a Run Later shell script.");
        // An empty or new name goes through the name check, and a failure there is fatal without
        // the menu. An existing file leads to the overwrite question instead, which is skipped
        // without the menu.
        if (!s.command[0] || !exists(s.command)) {
            m = vortasi::CommandFileMessage(s.command);
            if (!m.empty()) return fail(m, true);
        } else if (s.menu &&
                   !WMConfirm("Command file %s exists.\nDo you want to overwrite it?", s.command)) {
            return false;
        }
    }
    return true;
}

// The wavelengths of the input with their excitation and emission values.
std::vector<vortasi::Channel> input_channels() {
    std::vector<vortasi::Channel> channels;
    int count = 0;
    float values[IP_MAX_WAVES] = {};
    // A failed read gives an empty list, not an error.
    if (IMRtWav(kIn, &count, values) != 0) count = 0;
    // The second bound keeps w inside `values`, whatever count the header reports.
    for (int w = 0; w < count && w < IP_MAX_WAVES; ++w) {
        vortasi::Channel c;
        c.nominal = int(values[w]);
        double v = 0;
        // A missing excitation becomes 0, while a missing emission falls back to the nominal
        // wavelength, so the lookups by emission still have a number to compare. Fractions are cut
        // off: 525.8 becomes 525.
        c.excitation = IMRtExHdrValueZWT(kIn, 0, w, 0, 10, &v) == 0 ? int(v) : 0;
        c.emission = IMRtExHdrValueZWT(kIn, 0, w, 0, 11, &v) == 0 ? int(v) : c.nominal;
        // Unselected wavelengths stay in the list, only flagged, so an entry's position equals its
        // wavelength index in the input.
        c.selected = region->waveSelected[w] != 0;
        channels.push_back(c);
    }
    return channels;
}

// Fills in the line spacing and the configured K0, Wiener and bias values of the selected
// channels. The line spacing is looked up by excitation, the configured channel by emission.
void channel_values(std::vector<vortasi::Channel>& channels) {
    State& s = state();
    for (vortasi::Channel& c : channels) {
        if (!c.selected) continue;
        c.linespacing = s.mode.mode == 4 ? fGetTIRFLineSpacing(c.excitation)
                                         : fGetChannelLineSpacing(c.excitation);
        for (const ConfiguredChannel& cc : s.channels) {
            // The loop doesn't stop at a match: if two configured channels share a value, the
            // later one replaces whatever it supplies.
            if (cc.value != c.emission) continue;
            if (s.channel_k0) {
                float a[3] = {0, 0, 0};
                // The keys are numbered 1 to 3, the array 0 to 2.
                for (int i = 0; i < 3; ++i)
                    IWGetConfigFloat2(
                        vortasi::K0Key(s.mode.mode, cc.name, cc.wavelength, i + 1).c_str(), &a[i],
                        0);
                // With no usable result from the three numbers, c.k0 keeps what it had.
                if (auto k0 = vortasi::ChannelK0(a[0], a[1], a[2])) c.k0 = k0;
            }
            float v = 0;
            // The value is taken only when the key was read, so a channel without a stored entry
            // keeps its own setting. The same holds for the bias below.
            if (s.channel_wiener &&
                IWGetConfigFloat(vortasi::WienerKey(cc.name, cc.wavelength).c_str(), &v))
                c.wiener = v;
            if (s.channel_bias &&
                IWGetConfigFloat(vortasi::BiasKey(cc.name, cc.wavelength).c_str(), &v))
                c.bias = v;
        }
    }
}

// The group's OTF files for the selected channels; the files to back up
// are added to `used`.
bool group_otfs(std::vector<vortasi::Channel>& channels, std::string& base,
                std::vector<std::string>& used, vortasi::Program program) {
    State& s = state();
    // Without channel OTFs this is a success that leaves `base` and `used` as they were.
    if (!s.channel_otf || !s.otf_group[0]) return true;
    char** paths = nullptr;
    int* waves = nullptr;
    int n = iReadOTFGroup(s.otf_group, &paths, &waves);
    std::vector<vortasi::GroupEntry> group;
    // Entries without a path are dropped, and a count of zero or less leaves the group empty.
    for (int i = 0; i < n; ++i)
        if (paths && waves && paths[i]) group.push_back({waves[i], paths[i]});
    const bool two_beam_style = program != vortasi::Program::kMoirex3D;
    // These checks cover the whole group, also wavelengths that are not selected, so one
    // unsuitable file stops the run.
    for (const vortasi::GroupEntry& e : group) {
        if (e.path.empty()) continue;
        // The rule applies before the path reaches the command or a shell.
        if (!vortasi::FileNameIsLegal(e.path)) return fail(vortasi::GroupOtfMessage(e.path));
        char detail[501] = "";
        if (!s.never_saved_window &&
            iCheckImageOTFMatch(s.input, e.path.c_str(), detail, sizeof detail) == 1) {
            Widget w = WMShowWarning(two_beam_style ? "Per-channel OTF file:\n\n    %s "
                                                      "\n\nis incompatible with this image file."
                                                    : "Per-channel OTF file:\n\n    %s\n\nis "
                                                      "incompatible with this image file.",
                                     e.path.c_str());
            WMAddWarningDetailsMessage(w, "%s", detail);
            return false;
        }
    }
    // Files must exist only for selected channels. An entry with an empty path, passed over above,
    // fails here if its wavelength is selected.
    for (const vortasi::Channel& c : channels) {
        if (!c.selected) continue;
        for (const vortasi::GroupEntry& e : group)
            if (e.wavelength == c.emission && !exists(e.path))
                return fail(vortasi::GroupOtfMessage(e.path));
    }
    // `base` is the caller's string, which is why ProcData tests the base OTF only after this
    // function has returned.
    vortasi::AddGroupOtfs(channels, group, base);
    for (const vortasi::GroupEntry& e : group) {
        bool matching = false;
        for (const vortasi::Channel& c : channels)
            matching = matching || (c.selected && c.emission == e.wavelength);
        // For kMoirex3D every existing file of the group is backed up, for the other programs only
        // those of selected channels. With files for 525 and 605 and only 525 selected, that is
        // two files against one.
        if ((two_beam_style ? matching : true) && exists(e.path)) used.push_back(e.path);
    }
    return true;
}

// A failed copy doesn't stop the run: the remaining files are still tried, and the warning appears
// once however many fail.
void back_up(std::vector<std::string> files, const std::string& log) {
    State& s = state();
    const std::string folder = vortasi::ParameterFolder(log);
    bool warned = false;
    for (const std::string& f : files) {
        int status = VortaUtilCheckCopyParamFile(f.c_str(), folder.c_str());
        if (status < 0) {
            if (!warned)
                WMShowWarning("Backup of configuration files to\n%s\nfailed.", folder.c_str());
            warned = true;
        } else if (s.verbose) {
            std::printf("Backed up config file\n%s\nto\n%s\nStatus = %d\n", f.c_str(),
                        folder.c_str(), status);
        }
    }
}

// A run that ended in an image window: the window takes the name derived
// from an input file, each wavelength's data range as its display scaling
// and, with two or three wavelengths, the overlay of all.
void finished_window(const std::string& output) {
    State& s = state();
    const int window = std::atoi(output.c_str());
    // A never-saved window has no file name to derive one from, so the output window keeps its
    // name.
    if (!s.never_saved_window && s.input[0]) {
        char name[TALVAN_NAME_SIZE] = "";
        if (TalvanGenerateFileName(s.input, "SIR", "lv", name) && name[0])
            IKAlFilename(window, 0, name);
    }
    if (IWIsWinExist(window) != 1) return;
    // If the open fails, count stays 0 and the colour mode at the end is left alone.
    int stream = 0, count = 0;
    if (IMOpen2(&stream, output.c_str(), "ro") == 0) {
        float waves[IP_MAX_WAVES] = {};
        if (IMRtWav(stream, &count, waves) != 0) count = 0;
        for (int w = 0; w < count && w < IP_MAX_WAVES; ++w) {
            float low = 0, high = 0;
            // Skips a wavelength whose range can't be read or is empty, such as low and high both
            // 5; its scaling stays unchanged.
            if (IMRtWavMM(stream, w, &low, &high) != 0 || !(high > low)) continue;
            float scale[4] = {0, 0, 1, 0};
            // The present scaling is read first because only the first two elements are replaced;
            // the other two are written back as read.
            IKRtScl(window, w, scale);
            scale[0] = low;
            scale[1] = high;
            IKAlScl(window, w, scale);
        }
        IMClose(stream);
    }
    IKDisplay(window);
    // Mode 0 is the overlay. It is set only if the window is in another mode; one wavelength, or
    // four and more, keep the mode they have.
    if ((count == 2 || count == 3) && IKRtColorMode(window) != 0) IKAlColorMode(window, 0);
}

void finished_output(const std::string& output) {
    State& s = state();
    // show_image governs files only; an output window gets its name and scaling either way.
    if (TalvanIsAWindow(output.c_str())) return finished_window(output);
    if (!s.show_image) return;
    // The viewer gets the output name as one argument; no shell.
    QENExeAppl("LVview", output.c_str(), nullptr);
}

// The window "SI Reconstruction Output" following the log of a run.
struct OutputWindow {
    // Stays -1 until show_output builds the window.
    int menu = -1;
    Widget text = nullptr;
};

// One instance, made at the first call, serves the whole program, so the window is built once and
// reused by later runs.
OutputWindow& output_window() {
    static OutputWindow w;
    return w;
}

// Only hides the window. The text widget lives on, so a run in progress keeps appending and the
// text is there up to the next run.
void hide_output(void*) {
    if (output_window().menu >= 0) WMUndisplaySubMenu(output_window().menu);
}

void show_output() {
    OutputWindow& w = output_window();
    if (w.menu < 0) {
        w.menu = WMInitSubMenu("SI Reconstruction Output");
        WMStartScrolledWindow(560, 320);
        // Exactly as many places as resources set below; another XtSetArg needs a larger array.
        Arg args[5];
        int n = 0;
        // XtSetArg is a macro that may evaluate its first argument twice, so n is incremented in a
        // separate expression.
        XtSetArg(args[n], XmNeditMode, XmMULTI_LINE_EDIT), n++;
        XtSetArg(args[n], XmNeditable, False), n++;
        XtSetArg(args[n], XmNrows, 20), n++;
        XtSetArg(args[n], XmNcolumns, 80), n++;
        XtSetArg(args[n], XmNcursorPositionVisible, False), n++;
        w.text = WMAddCustom("TextOutput", xmTextWidgetClass, args, Cardinal(n));
        WMEndScrolledWindow();
        WMNewRow();
        WMAddDoneButton("Close", hide_output, nullptr, 0, 0);
        // Closing from the window's frame takes the same path as the Close button, so the widgets
        // are kept for the next run.
        WMSetMwmCloseCb(WMRtSubMenuShell(w.menu), hide_output, nullptr);
    }
    // Clears the text of the previous run. The cast is there because the Motif call takes a
    // non-const string.
    if (w.text) XmTextSetString(w.text, const_cast<char*>(""));
    WMDisplaySubMenu(w.menu);
}

void append_output(const std::string& text) {
    OutputWindow& w = output_window();
    // There is no widget before the window was first shown.
    if (!w.text) return;
    XmTextInsert(w.text, XmTextGetLastPosition(w.text), const_cast<char*>(text.c_str()));
}

// Starts the program, follows it to its end and reports the result; it returns only when the run
// is over. The controls are disabled on entry and enabled again on both paths, after a failed
// start too.
void run_now(const std::string& base, vortasi::Program program,
             const std::vector<std::string>& files, const std::string& options,
             const std::string& status_file) {
    State& s = state();
    const std::string path = base + "/bin/x86_64/" + vortasi::ProgramFile(program);
    std::vector<std::string> argv = vortasi::RunNowArguments(path, files, options);
    if (s.show_log) show_output();
    WMInsensitiveGroup(kMainGroup | kMoreGroup | kRunGroup | kNo2D3Group);
    // Removed before the start so that text of an earlier run can't be shown as output of this
    // one.
    std::remove(s.log);
    pid_t pid = vortasi::StartRun(argv, s.log, s.low_priority);
    if (pid < 0) {
        SetStatusLabel("SI Reconstruction Failed");
        WMShowWarning("SI Reconstruction process failed.\nCheck log file for details");
    } else {
        // Set only while the child is being followed and cleared before the result is handled, so
        // `running` doesn't name a process that has ended.
        s.running = pid;
        vortasi::RunHooks hooks;
        hooks.interrupt = [] { return IPCheckInterrupt() != 0; };
        hooks.progress = [](int percent, const std::string& message) {
            IPUpdateStatusBar(percent);
            SetStatusLabel(message);
        };
        // Without the log window this hook stays unset.
        if (s.show_log) hooks.log_grew = append_output;
        hooks.cancel_requested = [] { SetStatusLabel("SI Reconstruction Cancel Requested"); };
        vortasi::RunEnd end = vortasi::FollowRun(pid, status_file, s.log, hooks);
        s.running = 0;
        switch (end.kind) {
            case vortasi::RunEnd::kLost:
                SetStatusLabel("SI Reconstruction Failed");
                WMShowWarning("Lost track of SI Reconstruction child process.\nError: %s",
                              end.error.c_str());
                break;
            case vortasi::RunEnd::kSignal:
                SetStatusLabel("SI Reconstruction Failed");
                WMShowWarning("SI Reconstruction process failed\ndue to signal %d", end.signal);
                break;
            case vortasi::RunEnd::kCanceled:
                SetStatusLabel("SI Reconstruction Canceled");
                break;
            // Only this case touches the output image; after a cancel or failure it is neither
            // shown nor rescaled.
            case vortasi::RunEnd::kFinished:
                SetStatusLabel("SI Reconstruction Finished");
                finished_output(region->slotNames[kOut]);
                break;
            case vortasi::RunEnd::kFailed:
                SetStatusLabel("SI Reconstruction Failed");
                WMShowWarning("SI Reconstruction process failed.\nCheck log file for details");
                break;
        }
    }
    WMSensitiveGroup(kMainGroup | kMoreGroup | kRunGroup);
    // kNo2D3Group was disabled with the others but stays so in the three_beam_2d mode.
    // UpdateSensitivity comes last because enabling whole groups would undo its settings for
    // single widgets.
    if (!s.mode.three_beam_2d) WMSensitiveGroup(kNo2D3Group);
    UpdateSensitivity();
    IPUpdateStatusBar(0);
    std::remove(status_file.c_str());
}

}  // namespace

// Runs the job in a fixed order: checks, channels with their values, OTF files, lens aperture,
// backup, then the option string and file arguments. Only then do the methods part: Run Now starts
// the program directly, the other two write a command file. A failure before that point returns
// with nothing started.
void ProcData(int) {
    State& s = state();
    WMUpdateGroup(~0);
    if (!first_checks()) return;
    const vortasi::Program program = vortasi::ProgramFor(s.mode);
    std::vector<vortasi::Channel> channels = input_channels();
    channel_values(channels);
    std::string base_otf = s.base_otf;
    std::vector<std::string> used;
    if (!group_otfs(channels, base_otf, used, program)) return;

    // Stays 0 for kMoirex3D, which skips the lens lookup; for the other programs a missing
    // aperture ends "Do It".
    float na = 0;
    if (program != vortasi::Program::kMoirex3D) {
        int lens = 0;
        LVL_LensStruct info{};
        if (IMRtLensID(kIn, &lens) != 0 || LVL_iGetLensStruct(lens, &info) != 0)
            return (void)fail(
                "Required lens Numerical Aperture\ncan't be determined for input "
                "file.",
                true);
        na = info.numerical_aperture;
    }
    // Tested this late because the base may be left empty in the dialog while a group is in use.
    if (base_otf.empty() || !exists(base_otf))
        return (void)fail("A valid OTF file has not been specified.");
    used.push_back(base_otf);
    // Done for all three run methods, so a deferred job has its files copied now, not when it
    // runs.
    back_up(used, s.log);

    // A copy, so the values merged in for this run don't change the stored options.
    vortasi::Options o = s.options;
    o.use_default_k0 = s.use_default_k0;
    o.discard_negative = s.discard_negative;
    o.shift_negative = s.shift_negative;
    o.drift_fix = s.drift_fix;
    o.skip_k0_search = s.skip_k0;
    o.refine_k0_each_time = s.refine_k0;
    o.force_mod_amp = s.force_mod_amp;
    int session_verbose = 0;
    IWGetConfigBoolean2("^LV_MAIN_VERBOSE", &session_verbose, 0);
    // Either the dialog's setting or the session's is enough to turn it on.
    o.verbose = s.verbose || session_verbose;
    o.max_cpus = s.max_cpus;
    const std::string status_file = vortasi::StatusFileFor(s.input);
    const std::string options = vortasi::OptionString(program, o, channels, status_file, na);
    const std::vector<std::string> files =
        vortasi::FileArguments(program, s.input, base_otf, region->slotNames[kOut]);
    char base[256] = "";
    IWRetBaseDirectory(base);

    if (s.run_method == kRunNow) {
        run_now(base, program, files, options, status_file);
        return;
    }
    // Run Later and the queue write the same file and differ only in what follows; the queue is
    // handed its path.
    const std::string text =
        vortasi::CommandFileText(base, program, files, options, s.log, s.low_priority);
    if (!vortasi::WriteCommandFile(s.command, text)) {
        fail(std::string("Couldn't create file ") + s.command + "\n", true);
        return;
    }
    if (s.run_method == kRunLater) {
        char info[400];
        std::snprintf(info, sizeof info, "Command file %s saved", s.command);
        WMPostInfo(info, 3);
    } else if (getuid() <= 99) {
        WMShowWarning("You can not add jobs to the queue\nif you are logged in as the root user.");
    } else if (!iSendJobToLVQman(s.command)) {
        WMShowWarning("Unable to add %s to the queue", s.command);
    }
}

}  // namespace vortasi_app
