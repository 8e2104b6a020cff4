// The "Save As Movie" dialog: steps image window 1 through Z and/or time,
// grabs each frame through the display program and has the movie maker
// encode the frames.

#include "framereel.hpp"

#include <Xm/Xm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "desktop_common/celestor_app.hpp"
#include "desktop_common/command.hpp"
#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "formkit/notes.h"
#include "formkit/window_lock.h"
#include "framesave/framesave.h"
#include "imwin/imfile.h"
#include "imwin/imwin.h"
#include "imwin/session.h"
#include "imwin/window.h"
#include "imwin/window_coords.h"
#include "imwin/window_interface.h"
#include "imwin/window_tables.h"
#include "reel_plan.hpp"
#include "runutils/ct_run_utils.h"
#include "toolutils/talvanutils.h"

namespace {

// Runs the movie dialog, whose fields are bound by address to the globals below; the callbacks
// check the window and the path, keep the Z and time ranges in order and grey out what cannot be
// used. start() attaches the window before the widgets exist, so the helpers that touch widgets
// accept null ones. run() serves both Do It and Preview, told apart by g_WriteFrames, and handles
// pending dialog events after each frame so that Interrupt can raise g_RequestStopWorking.
// g_Working keeps a second run from starting inside the first. The framereel functions at the end
// expose this state, watch a run frame by frame and restore the starting values.
constexpr const char* APP_NAME_STR = "Save As Movie";
constexpr const char* HELP_NAME_STR = "FrameReel";
constexpr const char* WINDOW_STR = "Window";
constexpr const char* SAVE_IMAGE_STR = "Save Image";
constexpr const char* SAVE_OVERLAY_STR = "Save Overlay";
constexpr const char* OUTPUT_DIR_STR = "Movie File";
constexpr const char* FORMAT_STR = "Movie Format";
constexpr const char* LOOP_MODE_STR = "Animation Style";
constexpr const char* QUALITY_STR = "Compression Quality";
constexpr const char* FRAME_RATE_STR = "Frame Rate (FPS)";
constexpr const char* MOVIE_DURATION_STR = "Movie Duration:";
constexpr const char* LOOP_THRU_Z_STR = "Animate Through Z Sections";
constexpr const char* Z_LOOPING_LABEL_STR = "Z: Start/End/Increment";
constexpr const char* LOOP_THRU_TIME_STR = "Animate Through Time";
constexpr const char* TIME_LOOPING_LABEL_STR = "Time: Start/End/Increment";
constexpr const char* DO_IT_STR = "Do It";
constexpr const char* INTERRUPT_STR = "Interrupt";
constexpr const char* PREVIEW_STR = "Preview";
constexpr const char* EMPTY_STR = "";
// File name for a scratch window, placed in the default directory before the output name is
// derived from it.
constexpr const char* TMP_FILE_PREFIX = "image";

// Plain ints, because the toggle buttons write through int pointers.
int g_SaveImage = 1, g_SaveOverlay = 1, g_LoopThruZ = 1, g_LoopThruTime = 0;
int g_Z[3] = {1, 1, 1};  // start, end, increment
int g_ZMin[3] = {1, 1, 1};
// One upper limit per field, in the order of g_Z. The 999 and 99 hold until set_ranges_from_window
// puts the section count in all three.
int g_ZMax[3] = {999, 999, 99};
int g_Time[3] = {1, 1, 1};
int g_TimeMin[3] = {1, 1, 1};
int g_TimeMax[3] = {999, 999, 99};
// Hundredths of a frame per second, as the slider works in whole numbers: 500 means 5.00.
// g_TrueFrameRate holds the same rate as a fraction, and SetFrameRate carries a slider change over
// to it.
int g_FrameRate = 500;
float g_TrueFrameRate = 5.0f;
int g_Quality = 95;
int g_MaxZSections = 1, g_NumWaves = 1, g_MaxTimeSlices = 1;
int g_OutputFormat = 0;
char* g_OutputFormats[] = {const_cast<char*>("Quicktime"), const_cast<char*>("AVI"),
                           const_cast<char*>("MPEG")};
constexpr int g_NumOutputFormats = 3;
int g_SelectedLoopMode = 0;
char* g_LoopModes[] = {const_cast<char*>("Forward"), const_cast<char*>("Backward"),
                       const_cast<char*>("Forward & Back")};
constexpr int g_NumLoopModes = 3;
// Do It and Preview need both valid flags. SetFilenameFromWindowID decides the input flag and
// derive_from_name the output one.
bool g_ValidInput = false, g_ValidOutput = false, g_WriteFrames = false, g_Working = false;
bool g_RequestStopWorking = false, g_IsUIFInitialized = false;
int g_PercentDone = 0;

char g_WindowText[4] = "";
// Room for the 256 characters the movie field accepts and the closing zero.
char g_MoviePath[257] = "";
std::string g_OutputFolder, g_OutputFile;
char g_Status[256] = "";
char g_Duration[64] = "0.0 sec";
char g_FormatText[32] = "Quicktime";
char g_LoopModeText[32] = "Forward";
char g_ZCountText[16] = "(1)", g_TimeCountText[16] = "(1)";

// All null until build_dialog fills them; a check of the pointer is what lets callbacks run before
// that.
struct Widgets {
    Widget window, save_image, save_overlay, movie_button, movie_field, format, loop_mode;
    Widget quality, frame_rate, duration, z_toggle, z_count, z_label, z_fields[3];
    Widget time_toggle, time_count, time_label, time_fields[3], status, progress;
    Widget done, do_it, interrupt, preview;
} w;

// Steps shown in the last run as "z:t " pairs counted from 1, so that the order of frames can be
// checked from outside.
std::string g_ShownLog;
int g_FramesWritten = 0;
// When set, called after each frame with the number of frames so far, before pending events are
// handled.
void (*g_FrameHook)(int) = nullptr;

void update(Widget widget) {
    if (widget) WMUpdateField(widget);
}
void sensitive(Widget widget, bool on) {
    if (widget) WMSetSensitiveField(widget, on ? 1 : 0);
}

// Called between frames; without it a click on Interrupt would not be delivered until the run was
// over.
void process_pending() {
    WMProcEvent(0);
}

void set_status(const char* text) {
    std::snprintf(g_Status, sizeof g_Status, "%s", text);
    update(w.status);
    // Drawn at once, because long work that handles no events may follow, such as the encoding.
    WMForceUpdate();
}

// Takes a snapshot of the fields. run() adds the tile reductions to its own copy, so the dialog's
// values stay untouched.
framereel::Stepping stepping() {
    framereel::Stepping s;
    s.loop_z = g_LoopThruZ;
    s.loop_time = g_LoopThruTime;
    s.z = {g_Z[0], g_Z[1], g_Z[2]};
    s.time = {g_Time[0], g_Time[1], g_Time[2]};
    s.mode = g_SelectedLoopMode;
    return s;
}

// Must be called after any change to the ranges, the toggles, the animation style or the rate. As
// an example, 50 frames at 5 per second play for 10 seconds.
void update_duration() {
    std::snprintf(
        g_Duration, sizeof g_Duration, "%s",
        framereel::duration_text(framereel::frame_count(stepping()), g_TrueFrameRate).c_str());
    update(w.duration);
}

void button_rule() {
    // During a run enter_working has greyed both buttons, and this must not bring them back.
    // Before the dialog is complete there is nothing to set.
    if (!g_IsUIFInitialized || g_Working) return;
    const bool on = g_ValidInput && g_ValidOutput && (g_SaveImage || g_SaveOverlay);
    sensitive(w.do_it, on);
    sensitive(w.preview, on);
}

void z_controls(bool on) {
    for (Widget x : {w.z_toggle, w.z_count, w.z_label, w.z_fields[0], w.z_fields[1], w.z_fields[2]})
        sensitive(x, on);
}
void time_controls(bool on) {
    for (Widget x : {w.time_toggle, w.time_count, w.time_label, w.time_fields[0], w.time_fields[1],
                     w.time_fields[2]})
        sensitive(x, on);
}

// Settles which dimensions can be animated. One with a single position is switched off and greyed;
// if the other has more, that one is forced on. With 1 section and 20 time points, Z goes off and
// time on. When both have several positions the user's choice stands.
void loop_rules() {
    std::snprintf(g_ZCountText, sizeof g_ZCountText, "(%d)", g_MaxZSections);
    std::snprintf(g_TimeCountText, sizeof g_TimeCountText, "(%d)", g_MaxTimeSlices);
    update(w.z_count);
    update(w.time_count);
    if (g_MaxTimeSlices <= 1) {
        g_LoopThruTime = 0;
        time_controls(false);
    } else {
        if (g_MaxZSections <= 1) g_LoopThruTime = 1;
        time_controls(true);
    }
    if (g_MaxZSections <= 1) {
        g_LoopThruZ = 0;
        z_controls(false);
    } else {
        if (g_MaxTimeSlices <= 1) g_LoopThruZ = 1;
        z_controls(true);
    }
    update(w.z_toggle);
    update(w.time_toggle);
    update_duration();
}

// Turns a window's file name, a chosen file or typed text into the movie path for the current
// format. It sets g_ValidOutput, so the buttons follow from its result.
void derive_from_name(const std::string& name) {
    std::string folder, base;
    // A database name is no path: its folder is the local data directory and just its base name is
    // kept. Null answers become empty strings, since building a std::string from null is
    // undefined.
    if (TalvanIsADatabaseURI(name.c_str())) {
        const char* data = TalvanGetVerifyDataDirectory();
        const char* b = TalvanRtDatabaseURIBasename(name.c_str());
        folder = data ? data : "";
        base = b ? b : "";
    } else {
        framereel::split_path(name, folder, base);
    }
    const framereel::OutputPath out = framereel::derive_output(folder, base, g_OutputFormat);
    g_ValidOutput = out.valid;
    if (!out.valid) {
        // Without a base name nothing can be kept, so the field is emptied. In the other cases the
        // typed path stays for the user to correct.
        if (base.empty()) {
            g_OutputFolder.clear();
            g_OutputFile.clear();
            g_MoviePath[0] = '\0';
            update(w.movie_field);
        }
        WMShowWarning("%s", out.warning.c_str());
        button_rule();
        return;
    }
    g_OutputFolder = out.folder;
    g_OutputFile = out.file;
    std::snprintf(g_MoviePath, sizeof g_MoviePath, "%s", out.path.c_str());
    update(w.movie_field);
    button_rule();
}

// Fits the fields to the window's section and time counts, discarding a start, end or increment
// entered earlier. Before the dialog exists it stops after the upper limits and ends.
void set_ranges_from_window() {
    g_Z[1] = g_ZMax[0] = g_ZMax[1] = g_ZMax[2] = g_MaxZSections;
    g_Time[1] = g_TimeMax[0] = g_TimeMax[1] = g_TimeMax[2] = g_MaxTimeSlices;
    if (!g_IsUIFInitialized) return;
    g_Z[0] = g_Z[2] = 1;
    g_Time[0] = g_Time[2] = 1;
    g_FrameRate = int(g_TrueFrameRate * 100);
    for (Widget x : {w.z_fields[0], w.z_fields[1], w.z_fields[2], w.time_fields[0],
                     w.time_fields[1], w.time_fields[2], w.frame_rate})
        update(x);
    loop_rules();
    button_rule();
}

// Switches the whole dialog between idle and running. Each way out of run() has to pass here with
// false, or the controls stay grey.
void enter_working(bool on) {
    g_Working = on;
    for (Widget x : {w.preview, w.do_it, w.done, w.window, w.save_image, w.save_overlay,
                     w.movie_button, w.movie_field, w.format, w.loop_mode, w.quality, w.frame_rate})
        sensitive(x, !on);
    if (on) {
        z_controls(false);
        time_controls(false);
    }
    sensitive(w.interrupt, on);
    // Needs g_Working already cleared, because button_rule does nothing while it is set. The two
    // rules grey again what the loop above enabled too freely, such as Do It without a valid
    // output.
    if (!on) {
        loop_rules();
        button_rule();
    }
    WMForceUpdate();
}

// Grabs window 1 and writes frame k; false when nothing was written.
bool grab_frame(const std::string& folder, int k) {
    int x = 0, y = 0, width = 0, height = 0;
    // A window without a size has nothing to grab; the size read here is also the one the frame is
    // written with.
    if (IWRtWinPos(1, &x, &y, &width, &height) < 0 || width <= 0 || height <= 0) return false;
    IWDisplay(1);
    // Waits 0.2 s after asking for the redraw, so that the display program can paint the new
    // section before its pixels are read.
    IWUSleep(200000);
    unsigned char *r = nullptr, *g = nullptr, *b = nullptr;
    int rc;
    // The first three pointers receive the image, with the overlay drawn in if wanted; the second
    // three receive the overlay alone. Both ways end in r, g and b, so the rest need not know
    // which was taken.
    if (g_SaveImage)
        rc = IWCaptureLayerPixels(1, &r, &g, &b, nullptr, nullptr, nullptr, g_SaveOverlay, 0);
    else
        rc = IWCaptureLayerPixels(1, nullptr, nullptr, nullptr, &r, &g, &b, 0, 0);
    bool written = false;
    if (rc == 1 && r && g && b) {
        written = framereel::write_frame(framereel::frame_path(folder, k), r, g, b, width, height,
                                         g_Quality);
        if (!written) std::fprintf(stderr, "FrameReel: Failed to write JPEG frame image\n");
    }
    // The capture's buffers belong to this function. They start as null, and free accepts null, so
    // a failed capture passes through here too.
    std::free(r);
    std::free(g);
    std::free(b);
    return written;
}

void make_movie(const std::string& folder, int n) {
    // The playlist has to be in the folder before the command is run on it.
    framereel::write_playlist(folder, n);
    char base[256] = "";
    IWRetBaseDirectory(base);
    Command command;
    command.run(framereel::movie_command(base, folder, g_MoviePath, g_OutputFormat, g_TrueFrameRate,
                                         g_Quality),
                false);
    g_PercentDone = 0;
    update(w.progress);
    struct stat st;
    // Success is judged by the file, not by the command's exit status. This works because run()
    // removed an older movie of that name, so a file found here is a new one.
    if (stat(g_MoviePath, &st) != 0 || st.st_size <= 0)
        WMShowWarning("Error: Failed to create the movie");
}

// Plays the steps once, for a preview or for a movie. The output is checked first, then the window
// is stepped with one grab per step, and then the frames are encoded or dropped; display and
// controls are restored at the end.
void run() {
    enter_working(true);
    std::string folder;
    // A preview writes nothing, so it skips the folder, the overwrite question and the temporary
    // directory.
    if (g_WriteFrames) {
        const std::string dir = g_OutputFolder;
        if (IWFileExist(dir.c_str()) < 0) {
            enter_working(false);
            WMShowWarning("Error: Invalid save path specified");
            return;
        }
        if (access(dir.c_str(), W_OK) != 0) {
            enter_working(false);
            WMShowWarning("Error: Access denied in creating file");
            return;
        }
        struct stat st;
        if (stat(g_MoviePath, &st) == 0) {
            // Any answer but 1 leaves the old file alone and ends the run.
            if (WMConfirm("Movie Output File Exists.\nDo you want to overwrite it?") != 1) {
                enter_working(false);
                return;
            }
            unlink(g_MoviePath);
        }
        // Made after the checks, so the early returns above have no directory to clean up.
        folder = framereel::make_frame_folder();
        if (folder.empty()) {
            enter_working(false);
            WMShowWarning("Error: Failed to create a temporary directory for the files");
            return;
        }
    }
    set_status("Capturing Frames...");
    WMInstallWaitCursor(nullptr);
    IKRaiseWin(IWRtWID(1));

    int waves[5] = {};
    IWRtDisWave(1, waves);
    int shown_z = 0, shown_w = 0, shown_t = 0;
    // The time on view before the run; step() gets it as its time argument further down.
    IWRtDisSec_ZWT(1, &shown_z, &shown_w, &shown_t);
    int columns = 1, rows = 1;
    IWRtMulDis(1, &columns, &rows);
    framereel::Stepping s = stepping();
    const int tiles = columns * rows;
    if (tiles > 1) {
        // A tiled window shows several positions at once, so fewer steps are needed. With 3 x 2
        // tiles in style 1 the Z reduction is 5, as six sections are on view at each step; style 2
        // does the same for time.
        const int style = IWRtMulDisStyle(1);
        if (style == 1) s.z_reduction = tiles - 1;
        if (style == 2) s.time_reduction = tiles - 1;
        if (style == 3)
            for (int i = 0; i < std::min(g_NumWaves, 3); ++i) waves[i] = 1;
    }
    const int count = framereel::frame_count(s);
    int k = 0;
    g_ShownLog.clear();
    g_FramesWritten = 0;
    g_RequestStopWorking = false;
    // Shows one step; z and t count from 0. Returning false tells step() to stop.
    auto show = [&](int z, int t) {
        for (int wave = 0; wave < 5; ++wave)
            if (waves[wave]) IWAlDisSec_ZWT(1, z, wave, t);
        g_ShownLog += std::to_string(z + 1) + ":" + std::to_string(t + 1) + " ";
        IWDisplay(1);
        if (!g_WriteFrames) {
            // Microseconds per frame: at 5 frames a second, 200000. Time spent drawing comes on
            // top, so the preview's rate is approximate.
            IWUSleep((unsigned long)(1e6 / g_TrueFrameRate));
        } else {
            if (grab_frame(folder, k)) ++g_FramesWritten;
            // Grabbing takes the bar to 70, the rest being left for the encoding: frame 10 of 20
            // gives 35.
            g_PercentDone = count > 0 ? int(float(k + 1) / float(count) * 70) : 0;
            update(w.progress);
        }
        // Counted before the events are handled, so k includes the frame during which Interrupt
        // was pressed. The clean-up below relies on k covering each frame file that may exist.
        ++k;
        if (g_FrameHook) g_FrameHook(k);
        process_pending();
        return !g_RequestStopWorking;
    };
    // Asks the window itself for its section at the moment of the call, while the time passed to
    // step() is the one read before the run.
    auto read_z = [] {
        int z = 0, wave = 0, t = 0;
        IWRtDisSec_ZWT(1, &z, &wave, &t);
        return z;
    };
    framereel::step(s, shown_t, read_z, show);

    if (g_RequestStopWorking) {
        set_status("Canceled");
        g_RequestStopWorking = false;
        g_PercentDone = 0;
        update(w.progress);
        // Removed before the folder name goes out of scope, since nothing else remembers where the
        // frames are.
        if (g_WriteFrames) framereel::remove_frame_folder(folder, k);
    } else if (g_WriteFrames) {
        char text[128];
        std::snprintf(text, sizeof text, "Building %s Movie. Please Wait...",
                      g_OutputFormats[g_OutputFormat]);
        set_status(text);
        make_movie(folder, k);
        // The frames go whether or not a movie came out; make_movie has already shown its warning
        // by then.
        framereel::remove_frame_folder(folder, k);
        set_status("Finished");
    } else {
        set_status(" ");
    }
    IWClearWin(1);
    IWDisplay(1);
    WMMapMenu();
    WMResetCursor(nullptr);
    // Comes last, so that no second run can be started while the window and the cursor are being
    // restored.
    enter_working(false);
}

void quit() {
    WMCancelDisplayChange(1);
    IWDisplay(1);
    std::exit(0);
}

// Empty text is no number. The cast matters because isdigit is undefined for negative values,
// which a plain char may hold.
bool all_digits(const char* text) {
    if (!*text) return false;
    for (const char* p = text; *p; ++p)
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    return true;
}

// Widgets are placed in the order of these calls, so moving a line moves a control; a tooltip goes
// with the widget added just before it.
void build_dialog() {
    WMStartTable(2, 2, 0);
    WMStartForm(0, "windowForm");
    WMAddInfoButton(WINDOW_STR, nullptr);
    WMAddToolTip("Input Window");
    w.window = WMAddCharField(g_WindowText, 3, 3, SetFilenameFromWindowID, nullptr, 1, 0);
    WMDropSiteRegister(w.window);
    WMEndForm();
    WMStartForm(0, "saveForm");
    w.save_image = WMAddToggleButton(SAVE_IMAGE_STR, &g_SaveImage, SetSaveImage, nullptr, 1, 0);
    w.save_overlay =
        WMAddToggleButton(SAVE_OVERLAY_STR, &g_SaveOverlay, SetSaveOverlay, nullptr, 1, 0);
    WMEndForm();
    w.movie_button = WMAddFuncButton(OUTPUT_DIR_STR, SelectOutputFile, nullptr, 0, 0);
    w.movie_field = WMAddCharField(g_MoviePath, 256, 40, SetFullPath, nullptr, 1, 0);
    WMAddToolTip("Movie Output File name");
    WMDropSiteRegister(w.movie_field);
    WMEndTable();
    WMNewRow();

    WMStartTable(5, 2, 0);
    WMAddInfoButton(FORMAT_STR, nullptr);
    WMAddToolTip("Output Movie format");
    w.format = WMAddComboBox(g_FormatText, g_OutputFormats, g_NumOutputFormats, sizeof g_FormatText,
                             12, 0, SelectOutputFormat, nullptr, 1, 0);
    WMAddInfoButton(LOOP_MODE_STR, nullptr);
    WMAddToolTip("Animation style for movie sequence");
    w.loop_mode = WMAddComboBox(g_LoopModeText, g_LoopModes, g_NumLoopModes, sizeof g_LoopModeText,
                                16, 0, SelectLoopMode, nullptr, 1, 0);
    WMAddInfoButton(QUALITY_STR, nullptr);
    WMAddToolTip("(Lower Quality = smaller file size)");
    WMSliderShowValue(1);
    w.quality = WMAddHorSlider(EMPTY_STR, 320, 50, 100, &g_Quality, nullptr, nullptr, nullptr,
                               nullptr, 1, 0);
    WMAddInfoButton(FRAME_RATE_STR, nullptr);
    WMAddToolTip("Movie frame rate in frames per second");
    // 1 to 2000 stands for 0.01 to 20.00 frames a second. The lambda fits SetFrameRate to the
    // two-argument callback, so both callbacks update the rate and the duration.
    w.frame_rate = WMAddHorSlider(
        EMPTY_STR, 320, 1, 2000, &g_FrameRate, SetFrameRate, nullptr,
        [](void*, void*) { SetFrameRate(nullptr); }, nullptr, 1, 0);
    // Makes Motif draw the whole number with two decimals, so 500 reads 5.00.
    if (w.frame_rate) XtVaSetValues(w.frame_rate, XmNdecimalPoints, 2, nullptr);
    WMAddInfoButton(MOVIE_DURATION_STR, nullptr);
    WMAddToolTip("Entire movie play length\nwith specified frame rate");
    w.duration = WMAddText(g_Duration, sizeof g_Duration, 0);
    WMEndTable();
    WMNewRow();

    // Static, as the integer fields are handed its address and outlive this function.
    static int step = 1;
    WMStartTable(4, 4, 0);
    w.z_toggle = WMAddToggleButton(LOOP_THRU_Z_STR, &g_LoopThruZ, SetLoopThruZ, nullptr, 1, 0);
    WMAddInfoButton(" ", nullptr);
    w.z_count = WMAddText(g_ZCountText, sizeof g_ZCountText, 0);
    WMAddInfoButton(" ", nullptr);
    w.z_label = WMAddInfoButton(Z_LOOPING_LABEL_STR, nullptr);
    WMCallback zcb[3] = {SetZStart, SetZEnd, SetZIncrement};
    for (int i = 0; i < 3; ++i)
        w.z_fields[i] =
            WMAddIntField(&g_Z[i], 1, 7, 7, &g_ZMin[i], &g_ZMax[i], &step, zcb[i], nullptr, 1, 0);
    w.time_toggle =
        WMAddToggleButton(LOOP_THRU_TIME_STR, &g_LoopThruTime, SetLoopThruTime, nullptr, 1, 0);
    WMAddInfoButton(" ", nullptr);
    w.time_count = WMAddText(g_TimeCountText, sizeof g_TimeCountText, 0);
    WMAddInfoButton(" ", nullptr);
    w.time_label = WMAddInfoButton(TIME_LOOPING_LABEL_STR, nullptr);
    WMCallback tcb[3] = {SetTimeStart, SetTimeEnd, SetTimeIncrement};
    for (int i = 0; i < 3; ++i)
        w.time_fields[i] = WMAddIntField(&g_Time[i], 1, 7, 7, &g_TimeMin[i], &g_TimeMax[i], &step,
                                         tcb[i], nullptr, 1, 0);
    WMEndTable();
    WMNewRow();

    w.status = WMAddText(g_Status, 45, 0);
    w.progress = WMAddStatusBar(EMPTY_STR, 200, 100, &g_PercentDone, 1, 0);
    WMNewRow();
    w.done = WMAddDoneButton(nullptr, QuitFunc, nullptr, 0, 0);
    w.do_it = WMAddFuncButton(DO_IT_STR, MakeMovie, nullptr, 0, 0);
    WMAddToolTip("Create a movie with the current settings");
    w.interrupt = WMAddFuncButton(INTERRUPT_STR, InterruptIt, nullptr, 0, 0);
    WMAddToolTip("Interrupt a Movie creation or Preview");
    sensitive(w.interrupt, false);
    w.preview = WMAddFuncButton(PREVIEW_STR, SelectPreview, nullptr, 0, 0);
    WMAddToolTip("Play the movie in the image window\nat the approximate frame rate");
    WMAddHelpButton(HELP_NAME_STR);

    loop_rules();
    // Set after loop_rules and before button_rule, which returns early as long as the flag is
    // false.
    g_IsUIFInitialized = true;
    button_rule();
}

}  // namespace

extern "C" {

// Takes the text of the window field through a chain of checks and attaches that window as stream
// 1. g_ValidInput is true at the end just if all of them passed, and the ranges are refreshed in
// either case.
void SetFilenameFromWindowID(void*) {
    g_ValidInput = false;
    if (IWFileExist(g_WindowText) < 0) {
        // Copied before the field is cleared, because the message still needs the text.
        std::string text = g_WindowText;
        g_WindowText[0] = '\0';
        WMConfirmError("Can Not Open Input %s", text.c_str());
    } else if (!TalvanIsAWindow(g_WindowText) || !all_digits(g_WindowText)) {
        WMShowWarning("Error: You can only save an image window as a movie file.");
    } else if (IWAttachWin(1, std::atoi(g_WindowText), "old") != 1) {
        std::printf("Couldn't attach to window %s\n", g_WindowText);
        std::fflush(stdout);
        g_WindowText[0] = '\0';
    } else {
        char name[512] = "";
        if (IWRtFilename(1, 0, name) < 0) {
            WMShowWarning("Error: Failed to get filename from window.");
        } else {
            g_ValidInput = true;
            int sequence = 0;
            // Fills the counts from which the ranges and the loop rules are worked out; a failed
            // check above leaves the counts of the window before.
            IMRtZWT(1, &g_MaxZSections, &g_NumWaves, &g_MaxTimeSlices, &sequence);
            std::string file = name;
            // A scratch window has no file to name the movie after, so a name in the default
            // directory is made up for it.
            if (IWRtScratchSize(1) > 0) {
                char dir[512] = "", pattern[512] = "";
                WMGetDefDirPat(dir, pattern);
                file = std::string(dir) + TMP_FILE_PREFIX;
            }
            derive_from_name(file);
            // With several time points the animation starts out through time alone, even if there
            // are several sections.
            if (g_MaxTimeSlices > 1) {
                g_LoopThruTime = 1;
                g_LoopThruZ = 0;
            }
        }
    }
    set_ranges_from_window();
    update(w.window);
    button_rule();
}

// The toggle has already changed the flag. With image and overlay both off there is nothing to
// save, and the buttons go grey.
void SetSaveImage(void*) {
    button_rule();
}
void SetSaveOverlay(void*) {
    button_rule();
}

void SelectOutputFile(void*) {
    WMSetGetFileSrc("QEN_DEF_DIR:", "QEN_DEF_FILE_EXT:");
    char chosen[257] = "";
    // Cancelling the file chooser keeps the present path and its valid flag.
    if (WMGetFile(chosen, "", "*") != 1) return;
    std::snprintf(g_MoviePath, sizeof g_MoviePath, "%s", chosen);
    derive_from_name(chosen);
}

void SetFullPath(void*) {
    // derive_from_name takes a std::string, so it works on a copy and may overwrite g_MoviePath
    // while it runs.
    derive_from_name(g_MoviePath);
}

void SelectOutputFormat(int index, const char*, void*) {
    if (index < 0 || index >= g_NumOutputFormats) return;
    if (index == framereel::kQuicktime && !framereel::on_path("ffmpeg")) {
        WMShowWarning("Quicktime movie creation is not available.");
        // The combo box already shows the refused choice, so the text is put back to the format
        // still in force.
        std::snprintf(g_FormatText, sizeof g_FormatText, "%s", g_OutputFormats[g_OutputFormat]);
        WMResetComboBox(w.format, g_OutputFormats, g_NumOutputFormats, g_FormatText,
                        sizeof g_FormatText);
        return;
    }
    g_OutputFormat = index;
    std::snprintf(g_FormatText, sizeof g_FormatText, "%s", g_OutputFormats[index]);
    // Works the path out again for the new format; an empty field is left alone so that no warning
    // appears.
    if (g_MoviePath[0]) derive_from_name(g_MoviePath);
}

void SelectLoopMode(int index, const char*, void*) {
    if (index < 0 || index >= g_NumLoopModes) return;
    g_SelectedLoopMode = index;
    std::snprintf(g_LoopModeText, sizeof g_LoopModeText, "%s", g_LoopModes[index]);
    update_duration();
}

void SetFrameRate(void*) {
    g_TrueFrameRate = float(g_FrameRate) / 100.0f;
    update_duration();
}

// For a change of the start: if it passes the end, the start gives way, not the end. Start 12 with
// end 8 becomes 8.
static void keep_start(int* range, Widget field) {
    if (range[1] < range[0]) {
        range[0] = range[1];
        update(field);
    }
    update_duration();
}
// The counterpart for a change of the end: end 3 with start 5 becomes 5. Between them the start
// never stays above the end after an edit.
static void keep_end(int* range, Widget field) {
    if (range[1] < range[0]) {
        range[1] = range[0];
        update(field);
    }
    update_duration();
}
void SetZStart(void*) {
    keep_start(g_Z, w.z_fields[0]);
}
void SetZEnd(void*) {
    keep_end(g_Z, w.z_fields[1]);
}
void SetZIncrement(void*) {
    update_duration();
}
void SetTimeStart(void*) {
    keep_start(g_Time, w.time_fields[0]);
}
void SetTimeEnd(void*) {
    keep_end(g_Time, w.time_fields[1]);
}
void SetTimeIncrement(void*) {
    update_duration();
}

void SetLoopThruZ(void*) {
    // One dimension has to stay on, so switching off the last one is undone. loop_rules then has
    // its say, as the window may allow just one of them.
    if (!g_LoopThruZ && !g_LoopThruTime) {
        g_LoopThruZ = 1;
        update(w.z_toggle);
    }
    loop_rules();
}
void SetLoopThruTime(void*) {
    // Same rule as for Z: the toggle just switched off is the one that comes back on.
    if (!g_LoopThruZ && !g_LoopThruTime) {
        g_LoopThruTime = 1;
        update(w.time_toggle);
    }
    loop_rules();
}

void MakeMovie(void*) {
    // run() handles events between frames, so this callback can arrive in the middle of a run; it
    // must not start another or change g_WriteFrames under it.
    if (g_Working) return;
    g_WriteFrames = true;
    run();
}
void SelectPreview(void*) {
    if (g_Working) return;
    g_WriteFrames = false;
    run();
}
void InterruptIt(void*) {
    // Just leaves a request, which run() sees after the current frame and its events. It is
    // ignored when idle.
    if (g_Working) g_RequestStopWorking = true;
}
void QuitFunc(void*) {
    quit();
}
void shut_down(int) {
    quit();
}

}  // extern "C"

namespace framereel {

// Hands out pointers to the live globals. The order must match the members of State, and several
// neighbours share a type, so a swap would still compile. Writing through them runs no callback.
State state() {
    return {&g_SaveImage,    &g_SaveOverlay,   &g_LoopThruZ,  &g_LoopThruTime, g_Z,
            g_Time,          &g_FrameRate,     &g_Quality,    &g_OutputFormat, &g_SelectedLoopMode,
            &g_MaxZSections, &g_MaxTimeSlices, &g_ValidInput, &g_ValidOutput,  g_WindowText,
            g_MoviePath,     g_Status,         g_Duration,    g_FormatText,    &g_PercentDone};
}

bool start(int argc, char** argv) {
    CelestorApp app;
    if (!app.attach()) return false;
    app.init(APP_NAME_STR);
    // The first argument is the window number, 1 if there is none. Text that is no number becomes
    // 0.
    std::snprintf(g_WindowText, sizeof g_WindowText, "%d", argc > 1 ? std::atoi(argv[1]) : 1);
    // Run before the dialog is built, so that the fields are created with the window's path and
    // section counts already in place.
    SetFilenameFromWindowID(nullptr);
    build_dialog();
    // Repeated now that the widgets exist: the call inside SetFilenameFromWindowID stopped early,
    // and this one also refreshes the fields and applies the rules.
    set_ranges_from_window();
    WMDisplay();
    CTRunRegisterPgm(HELP_NAME_STR, topshell, shut_down);
    return true;
}

// Puts back the same values as the initialisers at the top, so a new global needs a line in both
// places.
void reset() {
    g_SaveImage = g_SaveOverlay = g_LoopThruZ = 1;
    g_LoopThruTime = 0;
    for (int* range : {g_Z, g_ZMin, g_Time, g_TimeMin}) range[0] = range[1] = range[2] = 1;
    for (int* range : {g_ZMax, g_TimeMax}) {
        range[0] = range[1] = 999;
        range[2] = 99;
    }
    g_FrameRate = 500;
    g_TrueFrameRate = 5.0f;
    g_Quality = 95;
    g_MaxZSections = g_NumWaves = g_MaxTimeSlices = 1;
    g_OutputFormat = g_SelectedLoopMode = 0;
    g_ValidInput = g_ValidOutput = g_WriteFrames = g_Working = false;
    g_RequestStopWorking = g_IsUIFInitialized = false;
    g_PercentDone = 0;
    g_WindowText[0] = g_MoviePath[0] = g_Status[0] = '\0';
    g_OutputFolder.clear();
    g_OutputFile.clear();
    std::snprintf(g_Duration, sizeof g_Duration, "0.0 sec");
    std::snprintf(g_FormatText, sizeof g_FormatText, "Quicktime");
    std::snprintf(g_LoopModeText, sizeof g_LoopModeText, "Forward");
    std::snprintf(g_ZCountText, sizeof g_ZCountText, "(1)");
    std::snprintf(g_TimeCountText, sizeof g_TimeCountText, "(1)");
    // Forgets the widgets without destroying them; the helpers then treat them as not yet built.
    w = Widgets();
    g_ShownLog.clear();
    g_FramesWritten = 0;
    g_FrameHook = nullptr;
}

// A reference to the live log, which the next run or reset empties; copy it to keep it.
const std::string& shown_log() {
    return g_ShownLog;
}
int frames_written() {
    return g_FramesWritten;
}
void set_frame_hook(void (*hook)(int)) {
    g_FrameHook = hook;
}
bool z_toggle_sensitive() {
    // False while the dialog is not built. Xt also counts a widget as insensitive when one of its
    // parents is.
    return w.z_toggle && XtIsSensitive(w.z_toggle);
}
bool time_toggle_sensitive() {
    return w.time_toggle && XtIsSensitive(w.time_toggle);
}

}  // namespace framereel
