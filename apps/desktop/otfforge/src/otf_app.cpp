/*
 * Keeps the dialog's state in file-level variables that the form fields are bound to by address,
 * so callbacks work on what the user last entered. Choosing a PSF fills in the output name, image
 * size, lens and sub-image; later edits of the sub-image and roll-off pass through the checks in
 * otf_run. Do It and command() both copy the state into one Command just before it is used. The
 * setters at the end assign the same variables and call the field's callback where it has one, so
 * they follow the path of a user's edit.
 */
#include "otf_app.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "formkit/formkit.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "imwin/window_interface.h"
#include "runutils/ct_run_utils.h"
#include "toolutils/talvanutils.h"

namespace {

constexpr int kGroup = 2;
constexpr int kIn = 1;

char g_psf[256] = "", g_otf[256] = "";
char g_psfDir[256] = "", g_otfDir[256] = "";
char g_psfPattern[64] = "*.lv", g_otfPattern[64] = "*.lv";
int g_nx = 0, g_ny = 0;
// These are what the fields edit, while g_sub holds the checked values. vCheckSubImage carries
// edits into g_sub and brings the corrected numbers back.
int g_centre[2] = {0, 0}, g_size[2] = {0, 0};
otfforge::SubImage g_sub;
int g_lens = 0;
int g_rolloff = 8;
int g_confocal = 0, g_pixelFilter = 1, g_view = 0;
bool g_running = false;
// Lets the setters run before start(): refresh_group() does nothing until this is set.
bool g_haveWindow = false;
// Remembered apart from the button, so that start() can leave Do It enabled when a PSF was set
// before the window existed.
bool g_doItEnabled = false;
otfforge::Command g_command;

Widget g_shell, g_doIt, g_moreForm;

void refresh_group() {
    if (g_haveWindow) WMUpdateGroup(kGroup);
}
// False for an empty name, a missing path or a folder. stat follows links, so a link to a regular
// file counts as one.
bool regular_file(const char* path) {
    struct stat st;
    return path[0] && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}
// The limit is fixed at 256, so every destination must be at least that large. Longer text is cut
// but still terminated, and null gives an empty string.
void copy(char* to, const char* from) {
    std::snprintf(to, 256, "%s", from ? from : "");
}
void show_sub_image() {
    g_centre[0] = g_sub.cx;
    g_centre[1] = g_sub.cy;
    g_size[0] = g_sub.sx;
    g_size[1] = g_sub.sy;
}

// Copies everything afresh on each use, so no callback has to keep g_command up to date.
void build_command() {
    char base[256] = "";
    IWRetBaseDirectory(base);
    g_command.base = base;
    g_command.psf = g_psf;
    g_command.otf = g_otf;
    g_command.rolloff = g_rolloff;
    g_command.confocal = g_confocal != 0;
    g_command.pixelFilter = g_pixelFilter != 0;
    g_command.sub = g_sub;
    g_command.lens = g_lens;
}

}  // namespace

extern "C" {

void vNewInFile_cb(void*) {
    if (IMOpen(kIn, g_psf, "ro") == 0) {
        // The field may hold a window number instead of a path. tramblex is a separate program
        // that is given a file name, so the number is replaced by the file behind the window, and
        // a window without a regular file is refused.
        if (TalvanIsAWindow(g_psf)) {
            char file[256] = "";
            IWRtFilenameFromWin(std::atoi(g_psf), 0, file);
            if (!regular_file(file)) {
                WMShowWarning(
                    "Unsaved images can not be stitched.\n\nPlease Save the image as a file "
                    "and\ntry again.");
                // Returning here leaves the output name, the sizes and the state of Do It as they
                // were; only the PSF name is cleared. The stream is open by now and has to be
                // closed on this path too.
                g_psf[0] = '\0';
                refresh_group();
                IMClose(kIn);
                return;
            }
            copy(g_psf, file);
        }
        char out[TALVAN_NAME_SIZE] = "";
        // When no name can be generated, the output name already in the field stays.
        if (TalvanGenerateFileName(g_psf, "", "otf", out) && out[0]) copy(g_otf, out);
        int nz = 1, nw = 1, nt = 1, np = 1;
        IMRtXY(kIn, &g_nx, &g_ny);
        IMRtZWTP2(kIn, &nz, &nw, &nt, &np);
        // Cleared first so that the previous PSF's lens cannot remain if the call sets nothing.
        g_lens = 0;
        IMRtLensID(kIn, &g_lens);
        // A new PSF discards the old sub-image, whose bounds belonged to another picture size.
        g_sub = otfforge::FullImage(g_nx, g_ny);
        show_sub_image();
        IMClose(kIn);
    }
    g_doItEnabled = true;
    if (g_doIt) WMEnableField(g_doIt);
    refresh_group();
}

void vNewOutFile_cb(void*) {
    refresh_group();
}

// Only centre and size have fields. The bounds that reach the command line are derived by the
// check, so an edit takes effect in the command only through this function.
void vCheckSubImage(void*) {
    g_sub.cx = g_centre[0];
    g_sub.cy = g_centre[1];
    g_sub.sx = g_size[0];
    g_sub.sy = g_size[1];
    otfforge::CheckSubImage(g_sub, g_rolloff, g_nx, g_ny);
    show_sub_image();
    refresh_group();
}

void vCheckRolloff(void*) {
    // The limit depends on the PSF's width. Before a PSF is chosen g_nx is 0, so any positive
    // roll-off turns into 8.
    g_rolloff = otfforge::CheckRolloff(g_rolloff, g_nx);
    refresh_group();
}

void vAdditionalOptionsMenu_cb(void*) {
    // Built on first use and then kept: Close only hides the dialog, and later openings show the
    // same widgets again.
    if (!g_moreForm) {
        g_moreForm = WMInitDialogBox("Additional Options", 0);
        WMAddInfoButton("Border Rolloff (voxels)", (void*)"OtfForge BorderRolloff");
        WMAddIntField(&g_rolloff, 1, 4, 6, nullptr, nullptr, nullptr, vCheckRolloff, nullptr, 1,
                      kGroup);
        WMNewRow();
        WMAddInfoButton("Approximate Confocal PSF", (void*)"OtfForge ApproximateConfocal");
        WMAddToggleButton("", &g_confocal, nullptr, nullptr, 1, kGroup);
        WMNewRow();
        WMAddInfoButton("Pixel Filter", (void*)"OtfForge PixelFilter");
        WMAddToggleButton("", &g_pixelFilter, nullptr, nullptr, 1, kGroup);
        WMNewRow();
        WMAddDoneButton(
            "Close", [](void*) { WMUndisplayDialogBox(g_moreForm); }, nullptr, 0, 0);
    }
    WMUpdateGroup(kGroup);
    WMDisplayDialogBox(g_moreForm, 0);
}

// Blocks until tramblex ends and returns its wait status. A run already in progress or a refused
// overwrite gives -1 before anything is printed or started.
int iRunOtfForge() {
    if (g_running) return -1;
    if (regular_file(g_otf) &&
        !WMConfirm("Output file %s\nexists. Do you want to overwrite it?", g_otf))
        return -1;
    g_running = true;
    if (g_doIt) WMChangeText(g_doIt, "Running");
    build_command();
    std::printf("tramblex command:\n%s\n", otfforge::CommandLine(g_command).c_str());
    // Flushed so that the command appears ahead of whatever the child prints to the same output.
    std::fflush(stdout);
    // The same words without a shell: a name is one argument whatever it holds.
    const int status = otfforge::Run(otfforge::CommandWords(g_command));
    if (g_doIt) WMChangeText(g_doIt, "Do It");
    g_running = false;
    // A wait status of 0 means a normal exit with code 0, so the viewer is not started on the
    // result of a failed or killed run.
    if (g_view && status == 0) QENExeAppl("LVview", g_otf, nullptr);
    return status;
}

void vRunOtfForge_cb(void*) {
    iRunOtfForge();
}

void vOtfForgeDone_cb(void*) {
    std::exit(0);
}

void otfforge_quit(int) {
    std::exit(0);
}

}  // extern "C"

namespace otfapp {

void start() {
    // Static because the fields are given its address, which has to stay valid after start()
    // returns.
    static int step = 1;
    g_shell = WMInit("Convert PSF to OTF");
    g_haveWindow = true;
    // Both file choosers begin in the same recent folder; without one their folders stay as they
    // are.
    if (const char* dir = IWGetRecentDirectory("std", 1)) {
        copy(g_psfDir, dir);
        copy(g_otfDir, dir);
    }
    WMAddGetFile("PSF File ", g_psfDir, g_psfPattern, sizeof g_psf, 45, g_psf, vNewInFile_cb,
                 nullptr, 1, kGroup);
    WMNewRow();
    WMAddGetFile("OTF File", g_otfDir, g_otfPattern, sizeof g_otf, 45, g_otf, vNewOutFile_cb,
                 nullptr, 1, kGroup);
    WMNewRow();
    WMAddInfoButton("Sub-Image:", (void*)"OtfForge SubImage");
    WMNewRow();
    WMAddInfoButton("Center", (void*)"OtfForge Center");
    WMAddIntField(g_centre, 2, 6, 8, nullptr, nullptr, &step, vCheckSubImage, nullptr, 1, kGroup);
    WMNewRow();
    WMAddInfoButton("Size", (void*)"OtfForge Size");
    WMAddIntField(g_size, 2, 6, 8, nullptr, nullptr, &step, vCheckSubImage, nullptr, 1, kGroup);
    WMNewRow();
    WMAddInfoButton("Lens ID", (void*)"OtfForge LensID");
    Widget lens =
        WMAddIntField(&g_lens, 1, 8, 10, nullptr, nullptr, nullptr, nullptr, nullptr, 1, kGroup);
    // The lens comes from the PSF's header in vNewInFile_cb, so the field shows it without letting
    // the user change it.
    WMDisableField(lens);
    WMNewRow();
    WMAddFuncButton("Additional Options...", vAdditionalOptionsMenu_cb, nullptr, 0, 0);
    WMNewRow();
    WMAddInfoButton("View Result", (void*)"OtfForge ViewResult");
    WMAddToggleButton("", &g_view, nullptr, nullptr, 1, kGroup);
    WMNewRow();
    WMAddDoneButton(nullptr, vOtfForgeDone_cb, nullptr, 0, 0);
    g_doIt = WMAddFuncButton("Do It", vRunOtfForge_cb, nullptr, 0, 0);
    if (!g_doItEnabled) WMDisableField(g_doIt);
    WMAddHelpButton("Convert");
    WMDisplay();
    CTRunRegisterPgm("OtfForge", g_shell, otfforge_quit);
}

// Repeats the initial values from the top of the file, so a new state variable needs a line here
// as well. Widget handles are only forgotten, not destroyed.
void reset() {
    for (char* name : {g_psf, g_otf, g_psfDir, g_otfDir}) name[0] = '\0';
    std::snprintf(g_psfPattern, sizeof g_psfPattern, "*.lv");
    std::snprintf(g_otfPattern, sizeof g_otfPattern, "*.lv");
    g_nx = g_ny = 0;
    g_centre[0] = g_centre[1] = g_size[0] = g_size[1] = 0;
    g_sub = otfforge::SubImage();
    g_lens = 0;
    g_rolloff = 8;
    g_confocal = g_view = 0;
    g_pixelFilter = 1;
    g_running = g_haveWindow = g_doItEnabled = false;
    g_command = otfforge::Command();
    g_shell = g_doIt = g_moreForm = nullptr;
}

void set_psf(const char* name) {
    copy(g_psf, name);
    vNewInFile_cb(nullptr);
}
void set_otf(const char* name) {
    copy(g_otf, name);
    vNewOutFile_cb(nullptr);
}
// Call this after set_psf(): the check works with g_nx and g_ny, and while both are 0 every centre
// and size becomes 0.
void set_sub_image(int cx, int cy, int sx, int sy) {
    g_centre[0] = cx;
    g_centre[1] = cy;
    g_size[0] = sx;
    g_size[1] = sy;
    vCheckSubImage(nullptr);
}
void set_rolloff(int rolloff) {
    g_rolloff = rolloff;
    vCheckRolloff(nullptr);
}
void set_confocal(int on) {
    g_confocal = on;
}
void set_pixel_filter(int on) {
    g_pixelFilter = on;
}
void set_view_result(int on) {
    g_view = on;
}
int press_do_it() {
    return iRunOtfForge();
}

// The reference is to the one shared Command, so a later call or run changes what an earlier
// caller still holds.
const otfforge::Command& command() {
    build_command();
    return g_command;
}
bool do_it_enabled() {
    return g_doItEnabled;
}

}  // namespace otfapp
