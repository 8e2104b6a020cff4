// The main window's dialogs: custom image size, continuous acquisition,
// scratch file, the command-line window and the software versions; and
// the lens information program.

#include <X11/Intrinsic.h>
#include <Xm/Command.h>
#include <Xm/Xm.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "camera/camera_module.h"
#include "camera/acq_commands.h"
#include "camera/lvcam.h"
#include "camera/run_support.h"
#include "controller_client/acq_modes.h"
#include "controller_client/shutters.h"
#include "core/ccd_record.h"
#include "core/data_windows.h"
#include "core/image_files.h"
#include "core/keywords.h"
#include "app/main_window.h"
#include "app/program.h"
#include "core/child_processes.h"
#include "controller_client/tirf.h"
#include "core/status_area.h"
#include "core/test_points.h"
#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "formkit/window_lock.h"
#include "imwin/session.h"
#include "imwin/window.h"
#include "controller_client/laser_module.h"
#include "kinetics/pk_spot_preview.h"
#include "core/macro_run_state.h"
#include "main_window_internal.hpp"
#include "runutils/ct_run_utils.h"
#include "focus/focus_hold.h"

namespace {

using k3d::dispatch_quietly;
using k3d::main_window;

// Keeps the form library's layout position while a dialog is built.
struct LayoutScope {
    Widget form = current_form, row = xstart, last = left, above = top;
    ~LayoutScope() { current_form = form, xstart = row, left = last, top = above; }
};

// ---- custom image size ----

struct CustomSize {
    Widget form = nullptr;
    int width = 512, height = 512;
    int min_width = 4, min_height = 4, max_width = 512, max_height = 512, step = 1;
};
CustomSize custom;

void chip_size(int* width, int* height) {
    const int camera = giCamNum && *giCamNum > 0 ? *giCamNum : 1;
    const CamInfo* c = camera <= K3DCAM_MAX_CAMERAS ? gsCam[camera - 1] : nullptr;
    *width = c && c->max_columns > 0 ? c->max_columns : 512;
    *height = c && c->max_rows > 0 ? c->max_rows : 512;
}

void custom_size_ok(void*) {
    char line[64];
    std::snprintf(line, sizeof line, "SIZE %d %d", custom.width, custom.height);
    if (CCDSendCommand(line, 1) != 1) return;  // SIZE said why; the dialog stays
    k3d::MainWindow& mw = main_window();
    mw.size_index = mw.size_count - 1;
    dispatch_quietly("UPDATESTAGEGUI");
    dispatch_quietly("UPDATEEXPDESIGNFSIZE");
    dispatch_quietly("REBUILDPKEVENTGRAPHICS");
    vUpdateExperimentFileSize();
    CCDSendCommand("CCD", 1);
    WMUndisplayDialogBox(custom.form);
}

void custom_size_cancel(void*) {
    dispatch_quietly("UPDATELENSCAMGUI");
    WMUndisplayDialogBox(custom.form);
}

// ---- continuous acquisition ----

struct Continuous {
    Widget form = nullptr;
    Widget start_button = nullptr;
    Widget steadyline_table = nullptr;
    bool running = false;
    bool in_frame = false;    // a frame under way (its wait runs the events)
    bool stop_asked = false;  // Stop pressed during it: the frame ends first
    long frames = 0;
    XtIntervalId tick = 0;
    int saved_photosensor = 0;
    int use_steadyline = 0;
    int maintain_every = 1, maintain_min = 1, maintain_max = 50;
    int iterations = 1, iterations_min = 1, iterations_max = 50;
    float threshold = 0.1f, threshold_min = 0.0f, threshold_max = 1.0f;
    int threshold_decimals = 3;
    int delay = 0;           // tenths of a second
    int32_t display = 1;     // the user's display-images flag, kept during ticks
    bool deferring = false;  // frames' follow-ups wait for the next exposure
};
Continuous cont;

// The display-images flag while a tick forces it on: shown as on, but told
// apart from the 0 or 1 of a choice made meanwhile (the settings' toggle, the
// experiment dialog's, a DISPLAY command), which the tick then keeps.
constexpr int32_t kDisplayForcedOn = 2;

// Takes a choice made since the flag was forced as the user's.
void adopt_display_choice(const CCDStruct* r) {
    if (r->giDisplayImagesFlag != kDisplayForcedOn) cont.display = r->giDisplayImagesFlag;
}

// The laser of the current channel, or -1 for a filter channel.
int current_laser() {
    CCDStruct* r = ccdstruct;
    if (!r || !iLaserChannelsEnabled()) return -1;
    const int mode = iGetCurrentAcqMode();
    return mode >= r->nexfilter ? mode - r->nexfilter : -1;
}

bool laser_unusable() {
    const int laser = current_laser();
    return laser >= 0 && !iPKControlCheckLaserUsable(laser, 1);
}

void set_running(bool on) {
    cont.running = on;
    if (iContinuousAcq) *iContinuousAcq = on ? 1 : 0;
}

void stop_continuous() {
    CCDStruct* r = ccdstruct;
    if (r && !IWIsWinExist(r->diswid)) iOpenDisWindow(r->diswid, r->disstream, r->nx, r->ny);
    set_running(false);
    cont.stop_asked = false;
    // The last frame's follow-up has no exposure left to wait for.
    vLVCamRunExposureWork();
    vSetMainStatusf("Finished Continuous Acquire (%ld frames)", cont.frames);
    cont.frames = 0;
    if (r) r->iUsePhotoSensor = cont.saved_photosensor;
    dispatch_quietly("UPDATESETTINGSGUI");
    if (cont.start_button) WMChangeText(cont.start_button, "Start Acquiring Images");
    if (cont.tick) {
        XtRemoveTimeOut(cont.tick);
        cont.tick = 0;
    }
    vSetWindowAllowClose(0, 1);
}

void tick(XtPointer, XtIntervalId*);

// Stops now, or once the frame under way is taken and counted.
void request_stop() {
    if (cont.in_frame)
        cont.stop_asked = true;
    else
        stop_continuous();
}

void schedule(unsigned long milliseconds) {
    XtAppContext app = WMRetAppContext();
    cont.tick = app ? XtAppAddTimeOut(app, milliseconds, tick, nullptr) : 0;
}

// What follows a frame while the next exposure runs (camera/lvcam.h): the
// display program's answer, the stage thumbnail and the main window, the
// stage controls, and the settings shown with the user's display-images flag.
void follow_frame() {
    IKDeferDisplayAnswers(cont.deferring ? 1 : 0);
    vRunOwedImageFollowUp();
    vRunOwedStageRefresh();
    CCDStruct* r = ccdstruct;
    if (!r) return;
    const int32_t present = r->giDisplayImagesFlag;
    adopt_display_choice(r);
    r->giDisplayImagesFlag = cont.display;
    dispatch_quietly("UPDATESETTINGSGUI");
    r->giDisplayImagesFlag = present;
}

// While on, what follows a frame waits for the next exposure; off awaits
// the last display answer.
void defer_follow_up(bool on) {
    cont.deferring = on;
    IKDeferDisplayAnswers(on ? 1 : 0);
    vDeferImageFollowUp(on ? 1 : 0);
    vDeferStageRefresh(on ? 1 : 0);
}

// One frame; false when the acquisition ended or the guard refused it.
bool take_frame(CCDStruct* r) {
    if (laser_unusable()) {
        stop_continuous();
        return false;
    }
    if (!cont.running || !iExperimentAllowsRequest(2, 0)) return false;
    if (iIsSLIOPresent() && cont.use_steadyline) {
        if (cont.frames == 0) {
            CCDSendCommand("SLFOCUS Calibrate", 1);
        } else if (cont.maintain_every > 0 && cont.frames % cont.maintain_every == 0) {
            char line[96];
            std::snprintf(line, sizeof line, "SLFOCUS Maintain,%.4f,%.d,%.4f",
                          double(cont.threshold), cont.iterations, double(cont.threshold));
            CCDSendCommand(line, 1);
        }
    }
    adopt_display_choice(r);
    r->giDisplayImagesFlag = kDisplayForcedOn;
    cont.in_frame = true;
    const auto frame_began = std::chrono::steady_clock::now();
    const bool taken = IWIsWinExist(r->diswid) && CCDSendCommand("CCD2", 1) == 1;
    cont.in_frame = false;
    if (!taken) {
        if (cont.running) stop_continuous();
        return false;
    }
    // When each frame began and ended, on the steady clock in ms.
    const auto ms = [](std::chrono::steady_clock::time_point t) {
        return static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
    };
    char point[96];
    std::snprintf(point, sizeof point, "continuous frame %lld %lld", ms(frame_began),
                  ms(std::chrono::steady_clock::now()));
    vReachTestPoint(point);
    cont.frames++;
    vLVCamRunDuringNextExposure(follow_frame);
    if (cont.stop_asked) {
        stop_continuous();
        return false;
    }
    return true;
}

// Milliseconds from now to the next tick: the set delay after each frame;
// without one, ticks start at least 9 ms apart, so a frame longer than that
// is followed at once.
long next_wait(std::chrono::steady_clock::time_point began) {
    const double seconds = cont.delay / 10.0;
    if (seconds > 0.01) return static_cast<long>(seconds * 1000.0);
    const long spent = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - began)
                                             .count());
    return std::max(9 - spent, 0L);
}

// Handles the display program's notices of frames shown while they are all
// that waits; false once anything else waits.
bool only_notices_waited(XtAppContext app) {
    for (;;) {
        const XtInputMask mask = XtAppPending(app);
        if (mask == 0) return true;
        XEvent event;
        if (mask != XtIMXEvent || !XtAppPeekEvent(app, &event) || !WMIsDisplayChangeNotice(&event))
            return false;
        WMProcessEvent();
    }
}

// While no event, time-out or input waits, the next frame follows at once,
// so the display program draws a frame while the next exposure runs; pending
// work ends the run of frames and is handled before the next exposure.
void tick(XtPointer, XtIntervalId*) {
    auto began = std::chrono::steady_clock::now();
    cont.tick = 0;
    CCDStruct* r = ccdstruct;
    if (!r) return;
    adopt_display_choice(r);
    XtAppContext app = WMRetAppContext();
    defer_follow_up(true);
    bool going = take_frame(r);
    while (going && next_wait(began) == 0 && app && only_notices_waited(app)) {
        began = std::chrono::steady_clock::now();
        going = take_frame(r);
    }
    // The thumbnail and the main window's refresh read the last image, which
    // events may replace: they are made now, while the display draws.
    vRunOwedImageFollowUp();
    defer_follow_up(false);
    if (!going) {
        // No exposure follows: the last frame's follow-up runs now.
        vLVCamRunExposureWork();
    } else {
        WMServePendingEvents();
        // Stop may have been pressed while the events ran.
        if (cont.running && !cont.tick) schedule(static_cast<unsigned long>(next_wait(began)));
    }
    adopt_display_choice(r);
    r->giDisplayImagesFlag = cont.display;
    if (!cont.running) dispatch_quietly("UPDATESETTINGSGUI");
}

void start_continuous() {
    CCDStruct* r = ccdstruct;
    if (!r) return;
    iChangeWindow(r->diswid, 0);
    vStopContinuousIllumination();
    vPKStopLiveSpotPreview();
    if (laser_unusable()) return;
    set_running(true);
    vSetMainStatusf("Starting Continuous Acquire...");
    cont.saved_photosensor = r->iUsePhotoSensor;
    r->iUsePhotoSensor = 0;
    dispatch_quietly("UPDATESETTINGSGUI");
    vSetWindowAllowClose(0, 0);
    if (cont.start_button) WMChangeText(cont.start_button, "  ---- Stop ----  ");
    vApplyActiveShutters();
    cont.frames = 0;
    schedule(0);
}

void start_pressed(void*) {
    if (!iExperimentAllowsRequest(2, 1)) return;
    if (cont.running)
        request_stop();
    else
        start_continuous();
}

void continuous_done(void*) {
    if (cont.running) request_stop();
    WMUndisplayDialogBox(cont.form);
}

void steadyline_toggled(void*) {
    if (cont.steadyline_table) WMSetSensitiveField(cont.steadyline_table, cont.use_steadyline);
    if (cont.running && cont.use_steadyline) CCDSendCommand("SLFOCUS Calibrate", 1);
}

// ---- scratch file ----

struct Scratch {
    Widget form = nullptr;
    Widget toggle_button = nullptr;
    Widget save_button = nullptr;
};
Scratch scratch;

void scratch_toggle(void*) {
    iToggleScratchFile(0);
}

void scratch_save(void*) {
    FileInfo* record = sGUI_FileInfo;
    if (!record) {
        WMShowWarning("Scratch File is not open");
        return;
    }
    if (record->imageNumber + 1 >= FILE_SCRATCH_SECTIONS) {
        WMShowWarning("No more than %d frames can be\nsaved in a Scratch File",
                      FILE_SCRATCH_SECTIONS);
        return;
    }
    iSaveImageToFile(record, 1);
}

void scratch_done(void*) {
    if (sGUI_FileInfo) {
        if (!WMConfirm("Close Scratch File?")) return;
        iToggleScratchFile(1);
    }
    WMUndisplayDialogBox(scratch.form);
}

}  // namespace

void update_scratch_dialog_command(void* args) {
    const char* word = static_cast<const char*>(args);
    const bool open = word && strcasecmp(word, "open") == 0;
    if (scratch.toggle_button)
        WMChangeText(scratch.toggle_button, open ? "Close Scratch File" : "Open Scratch File");
    if (scratch.save_button) WMSetSensitiveField(scratch.save_button, open ? 1 : 0);
    *cmd_status = 1;
}

namespace {

// ---- command line ----

struct CommandLine {
    int id = -1;
    Widget entry = nullptr;
};
CommandLine command_line;

void command_entered(Widget, XtPointer, XtPointer call) {
    auto* data = static_cast<XmCommandCallbackStruct*>(call);
    if (!data || !data->value) return;
    char* line = nullptr;
    if (!XmStringGetLtoR(data->value, const_cast<char*>(XmFONTLIST_DEFAULT_TAG), &line) || !line)
        return;
    std::string text(line);
    XtFree(line);
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return;
    const size_t end = text.find_first_of(" ,\t", begin);
    const std::string token = text.substr(begin, end == std::string::npos ? end : end - begin);
    if (iFindKeywordIndex(token.c_str()) < 0) {
        WMConfirmError("%s is an unrecognized command.", token.c_str());
        return;
    }
    CCDSendCommand(text.c_str(), 1);
}

// ---- software versions ----

struct Versions {
    Widget form = nullptr;
    char texts[6][64] = {};
    Widget fields[6] = {};
};
Versions versions;

void versions_done(void*) {
    WMUndisplayDialogBox(versions.form);
}

void package_text(const char* package, char* out, size_t size) {
    char version[200] = "", release[200] = "", date[200] = "";
    out[0] = '\0';
    if (CTRpmShowInstalledVersion(package, version, release, date) &&
        std::strlen(version) + std::strlen(release) < 20)
        std::snprintf(out, size, "%s Release %s", version, release);
}

void refresh_versions() {
    static const char* const packages[5] = {"Celestor-Base", "Celestor-LV-Acquire",
                                            "Celestor-LV-Analyze", "Celestor-LV-WDSClient",
                                            "Celestor-LV-Help"};
    for (int i = 0; i < 5; i++) package_text(packages[i], versions.texts[i], 64);
    const char* controller = IWGetConfig("CT_RECENT_IC_VERSION");
    std::snprintf(versions.texts[5], 64, "%.30s",
                  controller && *controller ? controller : "Unknown");
    for (Widget w : versions.fields)
        if (w) WMUpdateField(w);
}

}  // namespace

namespace k3d {

void show_custom_size_dialog() {
    CCDStruct* r = ccdstruct;
    if (!r) return;
    chip_size(&custom.max_width, &custom.max_height);
    custom.min_width = custom.min_height = r->giImageMultiple > 0 ? r->giImageMultiple : 1;
    custom.width = r->nx;
    custom.height = r->ny;
    if (!custom.form) {
        LayoutScope keep;
        custom.form = WMInitDialogBox("Custom Image Size", 1);
        // A table, so that the buttons' row starts below the fields, not
        // below the shorter labels.
        WMStartTable(1, 4, 0);
        WMAddBoldLabel("Width");
        WMAddIntField(&custom.width, 1, 5, 5, &custom.min_width, &custom.max_width, &custom.step,
                      nullptr, nullptr, 1, 0);
        WMAddBoldLabel("   Height");
        WMAddIntField(&custom.height, 1, 5, 5, &custom.min_height, &custom.max_height, &custom.step,
                      nullptr, nullptr, 1, 0);
        WMEndTable();
        WMNewRow();
        WMAddFuncButton("OK", custom_size_ok, nullptr, 1, 0);
        WMAddDoneButton("Cancel", custom_size_cancel, nullptr, 0, 0);
        WMEndForm();
    }
    WMUpdateGroup(0);
    WMDisplayDialogBox(custom.form, 1);
}

void show_continuous_acquire_dialog() {
    if (!cont.form) {
        LayoutScope keep;
        cont.form = WMInitDialogBox("Continuous Acquire", 0);
        if (iIsSLIOPresent()) {
            WMAddToggleButton("Use Steadyline", &cont.use_steadyline, steadyline_toggled, nullptr,
                              1, 0);
            WMNewRow();
            cont.steadyline_table = WMStartTable(3, 3, 0);
            WMAddBoldLabel("Maintain every");
            WMAddIntField(&cont.maintain_every, 1, 3, 3, &cont.maintain_min, &cont.maintain_max,
                          &cont.maintain_min, nullptr, nullptr, 1, 0);
            WMAddBoldLabel("frames");
            WMAddBoldLabel("Move Threshold");
            WMAddFloatField(&cont.threshold, 1, 6, 6, &cont.threshold_min, &cont.threshold_max,
                            &cont.threshold_decimals, nullptr, nullptr, 1, 0);
            WMAddBoldLabel(" ");
            WMAddBoldLabel("Max Iterations");
            WMAddIntField(&cont.iterations, 1, 3, 3, &cont.iterations_min, &cont.iterations_max,
                          &cont.iterations_min, nullptr, nullptr, 1, 0);
            WMAddBoldLabel(" ");
            WMEndTable();
            WMSetSensitiveField(cont.steadyline_table, 0);
            WMNewRow();
        }
        WMSliderShowValue(1);
        WMAddHorSlider("Delay Time (sec)", 200, 0, 100, &cont.delay, nullptr, nullptr, nullptr,
                       nullptr, 1, 0);
        WMAddToolTip("Delay time after each exposure");
        WMSliderShowValue(0);
        WMNewRow();
        WMAddDoneButton("Done", continuous_done, nullptr, 0, 0);
        cont.start_button = WMAddFuncButton("Start Acquiring Images", start_pressed, nullptr, 1, 0);
        WMEndForm();
    }
    WMDisplayDialogBox(cont.form, 0);
}

void show_scratch_file_dialog() {
    if (!scratch.form) {
        LayoutScope keep;
        scratch.form = WMInitDialogBox("Scratch File", 0);
        scratch.toggle_button =
            WMAddFuncButton(sGUI_FileInfo ? "Close Scratch File" : "Open Scratch File",
                            scratch_toggle, nullptr, 0, 0);
        scratch.save_button = WMAddFuncButton("Save Current Image", scratch_save, nullptr, 0, 0);
        WMSetSensitiveField(scratch.save_button, sGUI_FileInfo ? 1 : 0);
        WMNewRow();
        WMAddDoneButton("Done", scratch_done, nullptr, 0, 0);
        WMEndForm();
    }
    WMDisplayDialogBox(scratch.form, 0);
}

void show_command_line_window() {
    if (command_line.id < 0) {
        LayoutScope keep;
        command_line.id = WMInitSubMenu("K3DCommandLine");
        if (command_line.id < 0) return;
        XmString prompt = XmStringCreateLocalized(const_cast<char*>("Command Line Input"));
        Arg args[2];
        XtSetArg(args[0], XmNpromptString, prompt);
        XtSetArg(args[1], XmNhistoryMaxItems, 100);
        command_line.entry = WMAddCustom("command", xmCommandWidgetClass, args, 2);
        XmStringFree(prompt);
        if (command_line.entry)
            XtAddCallback(command_line.entry, XmNcommandEnteredCallback, command_entered, nullptr);
        WMNewRow();
        WMAddDoneButton(
            "Done", [](void*) { WMUndisplaySubMenu(command_line.id); }, nullptr, 0, 0);
        WMAddHelpButton("K3DCommandLine");
    }
    WMDisplaySubMenu(command_line.id);
    // Typing goes to the entry line.
    if (command_line.entry)
        XmProcessTraversal(XmCommandGetChild(command_line.entry, XmDIALOG_COMMAND_TEXT),
                           XmTRAVERSE_CURRENT);
}

void show_software_versions_dialog() {
    if (!versions.form) {
        LayoutScope keep;
        versions.form = WMInitDialogBox("Software Versions", 0);
        const char* suite = IWGetConfig("LV_ALT_VERSION");
        char heading[160];
        std::snprintf(heading, sizeof heading,
                      "This Lumenvale Celestor %s Software Suite consists of:",
                      suite && *suite ? suite : "3.00");
        WMAddBoldLabel(heading);
        WMNewRow();
        static const char* const labels[6] = {
            "Base:", "Acquisition:", "Analysis:", "WDS Client:", "Help:", "Instrument Controller:"};
        WMStartTable(6, 2, 0);
        for (int i = 0; i < 6; i++) {
            WMAddBoldLabel(labels[i]);
            versions.fields[i] = WMAddCharField(versions.texts[i], 64, 25, nullptr, nullptr, 1, 0);
        }
        WMEndTable();
        WMNewRow();
        WMAddDoneButton("Done", versions_done, nullptr, 0, 0);
        WMEndForm();
    }
    refresh_versions();
    WMDisplayDialogBox(versions.form, 0);
}

void start_lens_info() {
    CCDStruct* r = ccdstruct;
    if (!r) return;
    const int lens = r->giActiveLens;
    const int id = r->giLensIDs && lens >= 0 && lens < r->giNumLenses ? r->giLensIDs[lens] : 0;
    const char* base = IWGetConfig("CT_BASE");
    char home[256] = "";
    if (!base || !*base) {
        IWRetBaseDirectory(home);
        base = home;
    }
    const std::string program = std::string(base) + "/bin/x86_64/LensInfo";
    if (access(program.c_str(), X_OK) != 0) {
        WMLogMessage("Scanora3D: cannot run %s: %s", program.c_str(), std::strerror(errno));
        std::fprintf(stderr, "Scanora3D: Can't execute %s\n", program.c_str());
        return;
    }
    const std::string lens_id = std::to_string(id);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        WMLogMessage("Scanora3D: cannot start %s: %s", program.c_str(), std::strerror(errno));
        return;
    }
    if (pid == 0) {
        signal(SIGCHLD, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        char* args[] = {const_cast<char*>("LensInfo"), const_cast<char*>("-c"),
                        const_cast<char*>(lens_id.c_str()), const_cast<char*>("-r"), nullptr};
        execv(program.c_str(), args);
        _exit(127);
    }
    vNoteChildProcess(pid);
}

void stop_continuous_acquire() {
    if (cont.running) stop_continuous();
}

}  // namespace k3d

extern "C" {

int iContinuousAcquireRunning(void) {
    return cont.running ? 1 : 0;
}

}  // extern "C"
