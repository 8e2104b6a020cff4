/*
 * Runs the stitch dialog around one options record, g_rec, and a set of plain globals that the
 * form's fields are bound to. A field's callback copies its global into the record, recomputes
 * panel coordinates and output size where they depend on it, and redraws the texts. prepare() must
 * come before start(), because some fields point straight into the record, and finish() ends its
 * life. A stitch runs inside vDoStitch_cb and reports through status_cb, which handles window
 * events, so other callbacks can run while the stitch is still on the stack. The stitchapp setters
 * write a global or record field and call the same callbacks, and these also work with no window.
 */
#include "stitch_app.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "desktop_common/celestor_app.hpp"
#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "imwin/window_interface.h"
#include "runutils/ct_run_utils.h"
#include "stitch_estimate.hpp"
#include "toolutils/talvanutils.h"

namespace {

// Fields created with the same group number are redrawn together by WMUpdateGroup.
constexpr int kMainGroup = 2, kRegionGroup = 5;
// Wavelength buttons on the form. Waves past the fifth have no button and keep the selection made
// when the file was loaded.
constexpr int kToggles = 5;
// The form shows degrees and the record holds radians: 90 becomes about 1.5708.
constexpr double kDegToRad = 3.141592654 / 180;

// Created by prepare() and null again after finish(). The callbacks use it without a check, so
// they may run only between the two.
STC_StitchOptions* g_rec = nullptr;
stitchdlg::PanelCoords g_coords;

char g_inName[256] = "", g_outName[256] = "";
char g_inDir[256] = "", g_outDir[256] = "", g_pattern[64] = "*.lv", g_outPattern[64] = "*.lv";
float g_rotation = 0;
// Menu index 0 is plus and 1 is minus; the factor beside it is the matching +1 or -1.
int g_polIndex[2] = {0, 0};
float g_polFactor[2] = {1, 1};
int g_interp = 0, g_style = 0;
int g_montage = 0, g_cols = 0, g_rows = 0;
int g_connect = 1, g_flatten = 0, g_hotPix = 0;
float g_hotIntensity = 500.0f, g_hotSlope = 2.0f;
float g_pixAdjust = 1.0f;
int g_waves[kToggles] = {};
char g_waveLabels[kToggles][16];
bool g_running = false;
int g_percent = 0;
char g_lastMessage[100] = "";
char g_status[100] = " ";
char g_dims[40] = "", g_pixSize[40] = "", g_area[40] = "";
// True until the first status message arrives; reset() sets it again.
bool g_firstStatus = true;
void (*g_progressHook)(int) = nullptr;

// Null until start() or the dialog that holds them has built them. The callbacks go through
// helpers or checks that skip a null widget, which is what lets them run without a window.
Widget g_shell, g_details, g_doIt, g_statusLabel, g_statusBar, g_dimsText, g_pixText, g_areaText;
Widget g_waveToggle[kToggles];
Widget g_moreForm, g_montageToggle, g_colsLabel, g_colsField, g_rowsField, g_interpMenu;
Widget g_connectToggle, g_hotRows[4];
Widget g_rotLabel, g_rotField, g_adjLabel, g_adjField;
Widget g_regionForm;
bool g_haveWindow = false;

// Without a window the text is dropped. It is passed as an argument to "%s", so a percent sign in
// it is printed as it stands.
void show_error(const std::string& text) {
    if (g_haveWindow) WMConfirmError("%s", text.c_str());
}

void refresh(Widget w) {
    if (w) WMUpdateField(w);
}
void sensitive(Widget w, bool on) {
    if (w) WMSetSensitiveField(w, on ? 1 : 0);
}
void refresh_group() {
    if (g_haveWindow) WMUpdateGroup(kMainGroup);
}

// The record owns its names as heap strings. The old one is freed first, so value must not point
// into field; null is stored as an empty string.
void copy_name(char*& field, const char* value) {
    std::free(field);
    field = strdup(value ? value : "");
}

// The text widgets are bound to these three buffers, so new contents appear only once the group is
// redrawn.
void update_displays() {
    const stitchdlg::DisplayTexts t = stitchdlg::FormatDisplays(g_rec);
    std::snprintf(g_dims, sizeof g_dims, "%s", t.dimensions.c_str());
    std::snprintf(g_pixSize, sizeof g_pixSize, "%s", t.pixelSize.c_str());
    std::snprintf(g_area, sizeof g_area, "%s", t.area.c_str());
    refresh_group();
}

// Works from g_rotation in degrees, not from the radians in the record. Callbacks that need both
// steps call this before estimate(), which is handed the same g_coords.
void coords() {
    stitchdlg::GetCoords(g_rec, g_rotation, g_coords, show_error);
}
void estimate() {
    stitchdlg::CalcStitchedImageSize(g_rec, g_rotation, g_coords, show_error);
}

// Takes the progress as a fraction and cuts it to a whole percent: 0.426 gives 42, and anything
// from 1.0 up gives 100.
void status_cb(const char* message, float fraction) {
    const float pct = fraction * 100.0f;
    const int percent = pct >= 100.0f ? 100 : int(pct);
    if (g_firstStatus) {
        g_lastMessage[0] = '\0';
        g_firstStatus = false;
    }
    const char* text = message ? message : "";
    // An unchanged percent and message cause no redraw. Only the first 99 characters are compared,
    // since g_lastMessage keeps no more than that of a longer message.
    if (percent == g_percent && std::strncmp(text, g_lastMessage, sizeof g_lastMessage - 1) == 0)
        return;
    g_percent = percent;
    refresh(g_statusBar);
    std::snprintf(g_status, sizeof g_status, "%d%%: %s", percent, text);
    if (g_statusLabel) WMChangeText(g_statusLabel, "%s", g_status);
    std::snprintf(g_lastMessage, sizeof g_lastMessage, "%s", text);
    // The stitch holds the thread, so this is where a click on Cancel gets through. Any callback
    // started here runs nested inside STC_iStitchImages.
    if (g_haveWindow) {
        WMProcEvent(0);
        WMSync();
    }
    if (g_progressHook) g_progressHook(percent);
}

// Fills the record with the defaults that the globals above also start from, such as connect on
// and montage off, so form and record agree. copy_name() frees the old names, so these must be
// null or heap strings on entry.
int setup_options(STC_StitchOptions* o) {
    copy_name(o->inputName, "");
    copy_name(o->outputName, "");
    o->inStream = 1;
    o->outStream = 2;
    // 'A' is the axis of "Automatic", the style menu's first entry.
    o->stitchAxis = 'A';
    o->logging = 0;
    // The first factor is read here, not set: it must already hold its starting value.
    o->reduction[1] = o->reduction[0];
    o->rotation = 0;
    o->pixelSizeAdjustment[0] = o->pixelSizeAdjustment[1] = 1.0f;
    o->positive = 0;
    o->noNegative = 1;
    o->saturate = 0;
    o->overlapMethod = 0;
    o->verbose = 1;
    o->flatten = 0;
    o->flatteningActive = 0;
    o->spare = 0;
    o->removeSpecks = 0;
    o->speckSlope = 260.0f;
    o->speckWidth = 30.0f;
    o->removeHotPix = 0;
    o->connect = 1;
    o->photosensorNormalize = 0;
    o->exposureNormalize = 0;
    o->exposureScale = 1.0f;
    o->interpolation = 0;
    o->offset = 0.0f;
    o->montage = 0;
    o->montageCols = o->montageRows = 0;
    STC_StitchOptions* p = o;
    return STC_iGetSetStitchOptions(&p, 1);
}

// Loads the configured values into both the globals and the record. It draws nothing itself; the
// caller has to redraw the main group afterwards.
void read_settings() {
    float rot = 0;
    IWGetConfigFloat2("STITCH_ROTATION_DEGREES", &rot, 0.0f);
    g_rotation = rot;
    g_rec->rotation = double(rot) * kDegToRad;
    // With no such key, or text that is not a number, the reference keeps the value it had.
    if (const char* text = IWGetConfig("NORMAL_EXPOSURE"))
        std::sscanf(text, "%f", &g_rec->exposureReference);
    const char* keys[2] = {"X_STAGE_POLARITY", "Y_STAGE_POLARITY"};
    for (int a = 0; a < 2; ++a) {
        const char* text = IWGetConfig(keys[a]);
        // A missing key counts as "+". The menu index is then taken from the sign of the parsed
        // factor, so menu, factor and record cannot disagree.
        g_polFactor[a] = stitchdlg::ParsePolarity(text ? text : "+", a == 0 ? 'X' : 'Y');
        g_polIndex[a] = g_polFactor[a] < 0 ? 1 : 0;
        g_rec->polarity[a] = g_polFactor[a];
    }
    float window = 0;
    IWGetConfigFloat2("BKG_WINDOW_COUNT_RANGE", &window, 0.0f);
    g_rec->bkgWindow = g_rec->bkgWindowWork = window;
}

// True for regular files only: a null or empty path, a directory or a device gives false.
bool file_exists(const char* path) {
    struct stat st;
    return path && path[0] && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

extern "C" {

// Also called after a new input file is loaded, since all that it recomputes depends on the image
// as well.
void vNewBinSize_cb(void*, float*) {
    // The switch goes one way: a smaller factor entered later does not bring back nearest
    // neighbor. Index 1 is "Bilinear" in the menu.
    if (stitchdlg::NeedsBilinear(g_rec->reduction[0], g_interp)) {
        g_interp = 1;
        g_rec->interpolation = 1;
        refresh(g_interpMenu);
        if (g_haveWindow)
            WMShowInfo("Switching to bilinear interpolation due to the large reduction factor.");
    }
    coords();
    // The field is bound to the first factor only, so the second is made equal before the size is
    // estimated.
    g_rec->reduction[1] = g_rec->reduction[0];
    estimate();
    update_displays();
}

// The angle is saved to the user's configuration on each change, in degrees, and read_settings()
// picks it up at the next start.
void vNewRotation_cb(void*, float*) {
    g_rec->rotation = double(g_rotation) * kDegToRad;
    IWSetConfigFloat("STITCH_ROTATION_DEGREES", 5, g_rotation);
    IWSaveUserConfig();
    coords();
    estimate();
    update_displays();
}

// One field drives both axes, so the adjustment is the same in X and Y.
void vNewPixAdjustment_cb(void*, float*) {
    g_rec->pixelSizeAdjustment[0] = g_rec->pixelSizeAdjustment[1] = g_pixAdjust;
    coords();
    estimate();
    update_displays();
}

void vNewStagePolarity_cb(void*) {
    for (int a = 0; a < 2; ++a) {
        g_polFactor[a] = g_polIndex[a] == 1 ? -1.0f : 1.0f;
        g_rec->polarity[a] = g_polFactor[a];
    }
    coords();
    update_displays();
}

// A choice made by hand lasts until the next change of reduction or input, when vNewBinSize_cb may
// move it to bilinear again.
void vNewInterpolation_cb(void*) {
    g_rec->interpolation = g_interp;
    update_displays();
}

void vNewStitchStyle_cb(void*) {
    // In the order of the style menu: Automatic, By Time, By Z. An index outside 0 to 2 falls back
    // to 'A'.
    static const char axes[3] = {'A', 'T', 'Z'};
    g_rec->stitchAxis = axes[g_style >= 0 && g_style < 3 ? g_style : 0];
    update_displays();
}

// Copies only the buttons that stand for a wave of the image. With three waves, entries 0 to 2 are
// written; with more than five, those past the fifth stay as loaded.
void vNewWaveSelection_cb(void*) {
    const int nw = g_rec->inSize[3] < kToggles ? g_rec->inSize[3] : kToggles;
    for (int k = 0; k < nw; ++k) g_rec->waveSelected[k] = g_waves[k];
}

// Montage and panel connection exclude each other. Rotation and pixel size adjustment are also
// greyed while a montage is on.
void vCreateMontage_cb(void*) {
    g_rec->montage = g_montage;
    sensitive(g_colsLabel, g_montage);
    sensitive(g_colsField, g_montage);
    sensitive(g_rowsField, g_montage);
    for (Widget w : {g_rotLabel, g_rotField, g_adjLabel, g_adjField}) sensitive(w, !g_montage);
    // The other option is switched off in its global and in the record, because setting the global
    // does not run vConnectPanels_cb.
    if (g_montage && g_connect) {
        g_connect = 0;
        g_rec->connect = 0;
        if (g_haveWindow) WMPostInfo("Panel connection is disabled with montage creation.", 5);
        refresh(g_connectToggle);
    }
}

// The counterpart of vCreateMontage_cb: connecting panels ends montage. Switching connection off
// does not switch montage on.
void vConnectPanels_cb(void*) {
    g_rec->connect = g_connect;
    if (g_connect && g_montage) {
        g_montage = 0;
        g_rec->montage = 0;
        if (g_haveWindow) WMPostInfo("Montage creation is disabled with panel connection.", 5);
        refresh(g_montageToggle);
        // vCreateMontage_cb is not run by this change, so the fields it would grey or free are set
        // here.
        sensitive(g_colsLabel, false);
        sensitive(g_colsField, false);
        sensitive(g_rowsField, false);
        for (Widget w : {g_rotLabel, g_rotField, g_adjLabel, g_adjField}) sensitive(w, true);
    }
}

void vApplyFlattening_cb(void*) {
    g_rec->flatten = g_flatten;
}

// The threshold rows can be edited only while removal is on.
void vRemoveHotPixels_cb(void*) {
    g_rec->removeHotPix = g_hotPix;
    for (Widget w : g_hotRows) sensitive(w, g_hotPix);
}

// The saved value is read back when the options dialog is first built, not at program start.
void vHotPixIntensityThreshold_cb(void*, float*) {
    g_rec->hotPixThreshold = g_hotIntensity;
    IWSetConfigFloat("STITCH_HOT_INTENSITY", 4, g_hotIntensity);
    IWSaveUserConfig();
}

void vHotPixSlopeThreshold_cb(void*, float*) {
    g_rec->hotPixSlope = g_hotSlope;
    IWSetConfigFloat("STITCH_HOT_SLOPE", 4, g_hotSlope);
    IWSaveUserConfig();
}

// The count just edited goes first and the other second. Both are copied to the record and redrawn
// afterwards, so the form shows what is left once the limit has been applied.
void vNewMontageNumCols_cb(void*) {
    const int limit = stitchdlg::MontageLimit(g_rec);
    if (stitchdlg::ApplyMontageCount(g_cols, g_rows, limit) && g_haveWindow)
        WMShowInfo("The maximum number of columns is %d.", limit);
    g_rec->montageCols = g_cols;
    g_rec->montageRows = g_rows;
    if (g_haveWindow) WMUpdateGroup(kMainGroup);
}

// Same as for the columns, with the two counts swapped.
void vNewMontageNumRows_cb(void*) {
    const int limit = stitchdlg::MontageLimit(g_rec);
    if (stitchdlg::ApplyMontageCount(g_rows, g_cols, limit) && g_haveWindow)
        WMShowInfo("The maximum number of rows is %d.", limit);
    g_rec->montageCols = g_cols;
    g_rec->montageRows = g_rows;
    if (g_haveWindow) WMUpdateGroup(kMainGroup);
}

// The name is not put into the record here; vDoStitch_cb copies it when a run begins.
void vNewOutFile_cb(void*) {
    refresh_group();
}

// Takes the name in the input field, turns a window number into its file, reads the image's sizes
// and waves into the record, and rebuilds the wavelength buttons. It ends by recomputing
// everything shown.
void vNewInFile_cb(void*) {
    STC_StitchOptions* o = g_rec;
    // A run in progress reads the input through the record and its stream:
    // a new input waits until it ends.
    if (g_running) {
        // The field goes back to the name in the record, so the form keeps showing the file that
        // is being read.
        std::snprintf(g_inName, sizeof g_inName, "%s", o->inputName ? o->inputName : "");
        refresh_group();
        return;
    }
    copy_name(o->inputName, g_inName);
    // The field may hold an image window's number instead of a path. A window with no regular file
    // behind it cannot be stitched, so both copies of the name are cleared.
    if (g_inName[0] && TalvanIsAWindow(g_inName)) {
        char file[256] = "";
        IWRtFilenameFromWin(std::atoi(g_inName), 0, file);
        if (!file_exists(file)) {
            if (g_haveWindow)
                WMShowWarning(
                    "Unsaved images can not be stitched.\n\nPlease Save the image as a file "
                    "and\ntry again.");
            g_inName[0] = '\0';
            copy_name(o->inputName, "");
            refresh_group();
            return;
        }
        // From here on the form and the record hold the file's path, no longer the window number.
        std::snprintf(g_inName, sizeof g_inName, "%s", file);
        copy_name(o->inputName, g_inName);
    }
    // Opened read-only and just long enough to query the header. If it cannot be opened, the sizes
    // and waves already in the record stay.
    if (g_inName[0] && IMOpen(o->inStream, g_inName, "ro") == 0) {
        char out[256] = "";
        // A usable suggestion replaces whatever stood in the output field, including a name the
        // user typed.
        if (TalvanGenerateFileName(g_inName, "STC", "lv", out) >= 0 && out[0])
            std::snprintf(g_outName, sizeof g_outName, "%s", out);
        int nx = 0, ny = 0, nz = 1, nw = 1, nt = 1, np = 1;
        IMRtXY(o->inStream, &nx, &ny);
        IMRtZWTP2(o->inStream, &nz, &nw, &nt, &np);
        int count = 0;
        float waves[32] = {};
        IMRtWav(o->inStream, &count, waves);
        // Capped before it is stored or used as a bound, so the loops over the record's wave
        // arrays stay inside them.
        if (nw > STC_MAX_WAVES) nw = STC_MAX_WAVES;
        // The order matters: element 3, the wave count, is what vNewWaveSelection_cb reads.
        const int sizes[6] = {nx, ny, nz, nw, nt, np};
        std::memcpy(o->inSize, sizes, sizeof sizes);
        for (int w = 0; w < STC_MAX_WAVES; ++w) o->inWaves[w] = w < nw ? waves[w] : 0;
        // Ranges are zero-based and include their end: ten sections give 0 to 9, which the region
        // dialog shows as 1 to 10.
        o->firstZ = 0;
        o->lastZ = nz - 1;
        o->firstT = 0;
        o->lastT = nt - 1;
        // Every button is cleared and taken off the form first. Going from four waves to two then
        // leaves no button or label of the old image.
        for (int k = 0; k < kToggles; ++k) {
            g_waves[k] = 0;
            std::snprintf(g_waveLabels[k], sizeof g_waveLabels[k], "------");
            if (g_waveToggle[k]) {
                WMDisableField(g_waveToggle[k]);
                WMUnpasteWidget(g_waveToggle[k]);
            }
        }
        // A new image starts with all its waves selected, including those that have no button.
        for (int w = 0; w < STC_MAX_WAVES; ++w) o->waveSelected[w] = w < nw ? 1 : 0;
        for (int k = 0; k < nw && k < kToggles; ++k) {
            g_waves[k] = 1;
            // The label is the wavelength rounded to a whole number, so 527.6 reads "528".
            std::snprintf(g_waveLabels[k], sizeof g_waveLabels[k], "%.0f", double(waves[k]));
            if (g_waveToggle[k]) {
                WMEnableField(g_waveToggle[k]);
                WMChangeText(g_waveToggle[k], "%s", g_waveLabels[k]);
                refresh(g_waveToggle[k]);
                WMPasteWidget(g_waveToggle[k]);
            }
        }
        // The region ranges mean something only once an image has been read, so the button stays
        // disabled until then.
        if (g_details) WMEnableField(g_details);
        IMClose(o->inStream);
    }
    coords();
    // Handled like a change of reduction: the interpolation check, the size and the texts all
    // depend on the new image.
    vNewBinSize_cb(nullptr, nullptr);
    if (g_doIt) WMEnableField(g_doIt);
    refresh_group();
}

// One button both starts and cancels. The first click stays in here until the stitch returns; a
// click meanwhile arrives through status_cb as a nested call.
void vDoStitch_cb(void*) {
    STC_StitchOptions* o = g_rec;
    if (g_running) {
        // Only a request: the stitch is still on the stack below this call, so nothing may be torn
        // down here.
        o->cancelRequest = 1;
        return;
    }
    // Both names are taken from the form at this point, as editing the output field alone does not
    // update the record.
    copy_name(o->inputName, g_inName);
    copy_name(o->outputName, g_outName);
    // The question needs a window; without one an existing file is not asked about. A refusal
    // leaves before anything has changed state.
    if (file_exists(g_outName) && g_haveWindow &&
        !WMConfirm("Output file %s\nexists. Do you want to overwrite it?", g_outName))
        return;
    // Must be set before the stitch starts, because nested callbacks test it to tell a cancel from
    // a start and to hold back a new input.
    g_running = true;
    if (g_doIt) WMChangeText(g_doIt, "Cancel");
    const int result = STC_iStitchImages(o);
    if (g_doIt) WMChangeText(g_doIt, "Do It");
    g_running = false;
    // Empties the bar for the next run.
    g_percent = 0;
    refresh(g_statusBar);
    std::snprintf(g_status, sizeof g_status, "Done.");
    if (g_statusLabel) WMChangeText(g_statusLabel, "%s", g_status);
    if (result == STC_DONE) {
        // Started without a shell: the name is one argument whatever it holds.
        QENExeAppl("LVview", g_outName, nullptr);
    } else if (result == STC_CANCELED) {
        if (g_haveWindow) WMPostInfo("Stitch operation canceled. File removed.", 5);
        unlink(g_outName);
    } else if (g_haveWindow) {
        WMConfirmError("Stitch operation failed.");
    }
}

// The form is built on first use and then only hidden and shown. Its fields write straight into
// the record, so they need no callback.
void RegionDetailsCB(void*) {
    if (!g_regionForm) {
        // One-based on screen, zero-based in the record.
        g_regionForm = WMInitDialogBox("Region Details", 0);
        // Applies to the integer fields created after it, so a stored 0 is shown as 1. It has to
        // be set back to 0 below, or the montage counts built later would be shifted too.
        WMSetIntFieldOffset(1);
        WMAddInfoButton("Z (Start/End)", (void*)"Region Dimensions");
        WMAddIntField(&g_rec->firstZ, 1, 5, 8, nullptr, nullptr, nullptr, nullptr, nullptr, 1,
                      kRegionGroup);
        WMAddIntField(&g_rec->lastZ, 1, 5, 8, nullptr, nullptr, nullptr, nullptr, nullptr, 1,
                      kRegionGroup);
        WMNewRow();
        WMAddInfoButton("Time (Start/End)", (void*)"Region Dimensions");
        WMAddIntField(&g_rec->firstT, 1, 5, 8, nullptr, nullptr, nullptr, nullptr, nullptr, 1,
                      kRegionGroup);
        WMAddIntField(&g_rec->lastT, 1, 5, 8, nullptr, nullptr, nullptr, nullptr, nullptr, 1,
                      kRegionGroup);
        WMSetIntFieldOffset(0);
        WMNewRow();
        WMAddDoneButton(
            "Close", [](void*) { WMUndisplayDialogBox(g_regionForm); }, nullptr, 0, 0);
    }
    // Loading a file changes the ranges without redrawing this group, so the fields are brought up
    // to date at each opening.
    WMUpdateGroup(kRegionGroup);
    WMDisplayDialogBox(g_regionForm, 0);
}

// Builds the form on first use and shows the same one afterwards.
void vMoreStitchOptions_cb(void*) {
    if (!g_moreForm) {
        // The bright pixel thresholds come from the configuration, and a missing key keeps the
        // built-in value. Both go into the record at once, since the callbacks run only on an
        // edit.
        float v = 0;
        if (IWGetConfigFloat("STITCH_HOT_INTENSITY", &v)) g_hotIntensity = v;
        if (IWGetConfigFloat("STITCH_HOT_SLOPE", &v)) g_hotSlope = v;
        g_rec->hotPixThreshold = g_hotIntensity;
        g_rec->hotPixSlope = g_hotSlope;
        // Static because the widgets are given these addresses and the form outlives this call.
        static int dec2 = 2, dec5 = 5, step = 1;
        // The position in each list is the value stored: interpolation 1 is bilinear, polarity 1
        // is minus, and the styles follow the axis table in vNewStitchStyle_cb.
        static char* interp[] = {(char*)"Nearest Neighbor", (char*)"Bilinear"};
        static char* styles[] = {(char*)"Automatic", (char*)"By Time", (char*)"By Z"};
        static char* pols[] = {(char*)"+", (char*)"-"};
        g_moreForm = WMInitDialogBox("More Stitch Options...", 0);
        WMStartForm(1, "Geometry Options");
        WMAddInfoButton("Create Montage", (void*)"Stitch CreateMontage");
        // This toggle is outside the main group, so code that flips it has to redraw it by itself.
        g_montageToggle = WMAddToggleButton("", &g_montage, vCreateMontage_cb, nullptr, 1, 0);
        WMNewRow();
        g_colsLabel = WMAddInfoButton("Montage Cols / Rows", (void*)"Stitch CreateMontage");
        g_colsField = WMAddIntField(&g_cols, 1, 4, 6, nullptr, nullptr, &step,
                                    vNewMontageNumCols_cb, nullptr, 1, kMainGroup);
        g_rowsField = WMAddIntField(&g_rows, 1, 4, 6, nullptr, nullptr, &step,
                                    vNewMontageNumRows_cb, nullptr, 1, kMainGroup);
        WMNewRow();
        g_adjLabel = WMAddInfoButton("Pixel Size Adjustment", (void*)"Stitch PixelSizeAdjustment");
        g_adjField = WMAddFloatField(&g_pixAdjust, 1, 8, 12, nullptr, nullptr, &dec5,
                                     vNewPixAdjustment_cb, nullptr, 1, kMainGroup);
        WMNewRow();
        WMAddInfoButton("Interpolation Method", (void*)"Stitch InterpolationMethod");
        g_interpMenu =
            WMAddOptionMenu(interp, 2, &g_interp, vNewInterpolation_cb, nullptr, 1, kMainGroup);
        WMNewRow();
        WMAddInfoButton("Stitch Style", (void*)"Stitch Style");
        WMAddOptionMenu(styles, 3, &g_style, vNewStitchStyle_cb, nullptr, 1, kMainGroup);
        WMNewRow();
        WMAddInfoButton("X Stage Polarity  ", (void*)"Stitch Polarity");
        WMAddOptionMenu(pols, 2, &g_polIndex[0], vNewStagePolarity_cb, nullptr, 1, kMainGroup);
        WMNewRow();
        WMAddInfoButton("Y Stage Polarity  ", (void*)"Stitch Polarity");
        WMAddOptionMenu(pols, 2, &g_polIndex[1], vNewStagePolarity_cb, nullptr, 1, kMainGroup);
        WMEndForm();
        WMNewRow();
        WMStartForm(1, "Intensity Scaling");
        g_connectToggle =
            WMAddToggleButton("Connect Panels", &g_connect, vConnectPanels_cb, nullptr, 1, 0);
        WMNewRow();
        WMAddToggleButton("Apply Panel Flattening", &g_flatten, vApplyFlattening_cb, nullptr, 1, 0);
        WMNewRow();
        WMAddToggleButton("Remove Bright Pixels", &g_hotPix, vRemoveHotPixels_cb, nullptr, 1, 0);
        WMNewRow();
        g_hotRows[0] = WMAddBoldLabel("Bright Pixel Intensity Threshold");
        g_hotRows[1] = WMAddFloatField(&g_hotIntensity, 1, 8, 12, nullptr, nullptr, &dec2,
                                       vHotPixIntensityThreshold_cb, nullptr, 1, 0);
        WMNewRow();
        g_hotRows[2] = WMAddBoldLabel("Bright Pixel Detection Slope");
        g_hotRows[3] = WMAddFloatField(&g_hotSlope, 1, 8, 12, nullptr, nullptr, &dec2,
                                       vHotPixSlopeThreshold_cb, nullptr, 1, 0);
        WMEndForm();
        WMNewRow();
        WMAddDoneButton(
            "Close", [](void*) { WMUndisplayDialogBox(g_moreForm); }, nullptr, 0, 0);
        WMAddHelpButton("StitchMoreOptions");
        // Montage may have been switched on before these widgets existed, so their state is taken
        // from the global now.
        sensitive(g_colsLabel, g_montage);
        sensitive(g_colsField, g_montage);
        sensitive(g_rowsField, g_montage);
    }
    // Repeated at each opening, so the rows follow the toggle even if it changed while the form
    // did not exist.
    for (Widget w : g_hotRows) sensitive(w, g_hotPix);
    WMDisplayDialogBox(g_moreForm, 0);
}

// Frees the record before leaving the process; it does not return.
void vStitchDone_cb(void*) {
    stitchapp::finish();
    std::exit(0);
}

// Handed to CTRunRegisterPgm so that a quit from outside ends the program just as the Done button
// does.
void stitch_quit(int) {
    vStitchDone_cb(nullptr);
}

}  // extern "C"

namespace stitchapp {

// Returns 0 when the dialog may start and 255 otherwise, with the record already freed. The
// defaults go in before the arguments are parsed, so that the command line can override them.
int prepare(int argc, char** argv) {
    // Zeroed memory matters: copy_name() frees the old names, and null is fine to free.
    g_rec = static_cast<STC_StitchOptions*>(std::calloc(1, sizeof(STC_StitchOptions)));
    if (!g_rec) return 255;
    STC_vInitStitchOptions(g_rec);
    setup_options(g_rec);
    int menu = 1;
    const int parsed = STC_iParseStitchArgs(g_rec, argc, argv, &menu);
    if (parsed != 0) {
        // A negative result also ends the program, but without this message.
        if (parsed > 0) std::fputs("Stitch: invalid command line arguments.\n", stderr);
        finish();
        return 255;
    }
    g_rec->statusCallback = status_cb;
    return 0;
}

// Returns false, with nothing built, when the application cannot attach; the caller then still has
// to call finish(). The order of the calls below is the layout of the form.
bool start() {
    CelestorApp app;
    if (!app.attach()) return false;
    app.init("Stitch");
    // From here on the callbacks may redraw and open message boxes.
    g_haveWindow = true;
    // Static for the same reason as in the options dialog. The limits belong to the field;
    // set_reduction() does not pass through them.
    static float redMin = 0.1f, redMax = 64.0f;
    static int dec3 = 3;
    g_shell = topshell;
    // Input and output start in the same recent directory; with none known, both stay empty.
    if (const char* dir = IWGetRecentDirectory("std", 1)) {
        std::snprintf(g_inDir, sizeof g_inDir, "%s", dir);
        std::snprintf(g_outDir, sizeof g_outDir, "%s", dir);
    }
    WMAddGetFile("Input ", g_inDir, g_pattern, sizeof g_inName, 45, g_inName, vNewInFile_cb,
                 nullptr, 1, kMainGroup);
    WMNewRow();
    WMAddGetFile("Output", g_outDir, g_outPattern, sizeof g_outName, 45, g_outName, vNewOutFile_cb,
                 nullptr, 1, kMainGroup);
    WMNewRow();
    g_details = WMAddFuncButton("Details...", RegionDetailsCB, nullptr, 0, 0);
    WMDisableField(g_details);
    for (int k = 0; k < kToggles; ++k) {
        std::snprintf(g_waveLabels[k], sizeof g_waveLabels[k], "------");
        // All five are created now to fix their place in the row, then taken off until a file
        // gives them a wavelength.
        g_waveToggle[k] =
            WMAddToggleButton(g_waveLabels[k], &g_waves[k], vNewWaveSelection_cb, nullptr, 1, 0);
        WMDisableField(g_waveToggle[k]);
        WMUnpasteWidget(g_waveToggle[k]);
    }
    WMNewRow();
    WMStartForm(1, "Output Image");
    WMAddInfoButton("Reduction Factor", (void*)"Stitch Reduction");
    // Bound to memory inside the record, which therefore has to stay at the same address while the
    // window is up.
    WMAddFloatField(&g_rec->reduction[0], 1, 6, 10, &redMin, &redMax, &dec3, vNewBinSize_cb,
                    nullptr, 1, kMainGroup);
    WMNewRow();
    g_rotLabel = WMAddInfoButton("Rotation (degrees)", (void*)"Stitch Rotation");
    g_rotField = WMAddFloatField(&g_rotation, 1, 10, 12, nullptr, nullptr, &dec3, vNewRotation_cb,
                                 nullptr, 1, kMainGroup);
    WMNewRow();
    WMAddInfoButton("Dimensions", (void*)"Stitch ImageSize");
    // Bound to g_dims, whose size is the 40 given here; the two texts below follow the same
    // pattern.
    g_dimsText = WMAddText(g_dims, 40, kMainGroup);
    WMNewRow();
    WMAddInfoButton("Pixel Size", (void*)"Stitch PixelSize");
    g_pixText = WMAddText(g_pixSize, 40, kMainGroup);
    WMNewRow();
    WMAddInfoButton("Area", (void*)"Stitch ImageArea");
    g_areaText = WMAddText(g_area, 40, kMainGroup);
    WMEndForm();
    WMNewRow();
    g_statusLabel = WMAddBoldLabel(g_status);
    WMNewRow();
    g_statusBar = WMAddStatusBar("", 300, 100, &g_percent, 1, 0);
    WMNewRow();
    WMAddDoneButton(nullptr, vStitchDone_cb, nullptr, 0, 0);
    g_doIt = WMAddFuncButton("Do It", vDoStitch_cb, nullptr, 0, 0);
    WMAddFuncButton("More Options...", vMoreStitchOptions_cb, nullptr, 0, 0);
    WMAddHelpButton("Stitch");
    // Runs once the fields exist and before the redraw in update_displays(), which makes the
    // configured values visible.
    read_settings();
    update_displays();
    WMDisplay();
    CTRunRegisterPgm("Stitch", g_shell, stitch_quit);
    return true;
}

// A second call does nothing. After it the setters and callbacks must not be used until prepare()
// has made a new record.
void finish() {
    if (g_rec) STC_vFreeStitchBuffers(g_rec, 1);
    g_rec = nullptr;
}

// Puts every global back to its initial value so that prepare() can run again in the same process;
// a global added above needs a line here too. Widget pointers are forgotten, not destroyed.
void reset() {
    finish();
    g_coords = stitchdlg::PanelCoords();
    for (char* name : {g_inName, g_outName, g_inDir, g_outDir}) name[0] = '\0';
    std::snprintf(g_pattern, sizeof g_pattern, "*.lv");
    std::snprintf(g_outPattern, sizeof g_outPattern, "*.lv");
    g_rotation = 0;
    g_polIndex[0] = g_polIndex[1] = 0;
    g_polFactor[0] = g_polFactor[1] = 1;
    g_interp = g_style = 0;
    g_montage = g_cols = g_rows = 0;
    g_connect = 1;
    g_flatten = g_hotPix = 0;
    g_hotIntensity = 500.0f;
    g_hotSlope = 2.0f;
    g_pixAdjust = 1.0f;
    for (int k = 0; k < kToggles; ++k) {
        g_waves[k] = 0;
        g_waveLabels[k][0] = '\0';
        g_waveToggle[k] = nullptr;
    }
    g_running = false;
    g_percent = 0;
    g_lastMessage[0] = '\0';
    std::snprintf(g_status, sizeof g_status, " ");
    g_dims[0] = g_pixSize[0] = g_area[0] = '\0';
    g_firstStatus = true;
    g_progressHook = nullptr;
    g_shell = g_details = g_doIt = g_statusLabel = g_statusBar = nullptr;
    g_dimsText = g_pixText = g_areaText = nullptr;
    g_moreForm = g_montageToggle = g_colsLabel = g_colsField = g_rowsField = g_interpMenu = nullptr;
    g_connectToggle = g_rotLabel = g_rotField = g_adjLabel = g_adjField = g_regionForm = nullptr;
    for (Widget& w : g_hotRows) w = nullptr;
    g_haveWindow = false;
}

// Lent, not given: null before prepare() and after finish().
STC_StitchOptions* record() {
    return g_rec;
}

// Stores the name where the file field would and runs its callback, so the result is that of
// typing it.
void set_input(const char* name) {
    std::snprintf(g_inName, sizeof g_inName, "%s", name);
    vNewInFile_cb(nullptr);
}
void set_output(const char* name) {
    std::snprintf(g_outName, sizeof g_outName, "%s", name);
    vNewOutFile_cb(nullptr);
}
void set_reduction(float value) {
    g_rec->reduction[0] = value;
    vNewBinSize_cb(nullptr, nullptr);
}
void set_rotation(float degrees) {
    g_rotation = degrees;
    vNewRotation_cb(nullptr, nullptr);
}
void set_pixel_adjustment(float value) {
    g_pixAdjust = value;
    vNewPixAdjustment_cb(nullptr, nullptr);
}
void set_create_montage(int on) {
    g_montage = on;
    vCreateMontage_cb(nullptr);
}
void set_connect_panels(int on) {
    g_connect = on;
    vConnectPanels_cb(nullptr);
}
void set_montage_cols(int cols) {
    g_cols = cols;
    vNewMontageNumCols_cb(nullptr);
}
void set_montage_rows(int rows) {
    g_rows = rows;
    vNewMontageNumRows_cb(nullptr);
}
// Index 1 means minus; any other value means plus.
void set_polarity(int xIndex, int yIndex) {
    g_polIndex[0] = xIndex;
    g_polIndex[1] = yIndex;
    vNewStagePolarity_cb(nullptr);
}
// Returns only when the stitch has ended. Called from the progress hook during a run, it asks for
// a cancel instead.
void press_do_it() {
    vDoStitch_cb(nullptr);
}
void open_more_options() {
    vMoreStitchOptions_cb(nullptr);
}

std::string dimensions_text() {
    return g_dims;
}
std::string pixel_size_text() {
    return g_pixSize;
}
std::string area_text() {
    return g_area;
}
std::string status_text() {
    return g_status;
}
std::string do_it_label() {
    // Worked out from the running flag, not read from the button, so it also holds without a
    // window.
    return g_running ? "Cancel" : "Do It";
}
int interpolation() {
    return g_rec->interpolation;
}
int montage_cols() {
    return g_cols;
}
int montage_rows() {
    return g_rows;
}
// Reads the record, not the form's global, and so shows what a run would use.
int create_montage() {
    return g_rec->montage;
}
int connect_panels() {
    return g_rec->connect;
}
// Counts buttons that carry a wavelength and are switched on: an image of three waves with one
// turned off gives 2.
int wave_toggles_shown() {
    int n = 0;
    for (int k = 0; k < kToggles; ++k)
        if (g_waves[k] && std::strcmp(g_waveLabels[k], "------") != 0) ++n;
    return n;
}
std::string wave_toggle_label(int k) {
    return k >= 0 && k < kToggles ? g_waveLabels[k] : "";
}
float polarity_factor(int axis) {
    // The mask keeps the index within the two axes: 0 is X, 1 is Y, and 2 is X again.
    return g_polFactor[axis & 1];
}
// Holds one hook, called with the percent after the form is redrawn, and only when percent or
// message changed. Null turns it off.
void set_progress_hook(void (*hook)(int)) {
    g_progressHook = hook;
}

}  // namespace stitchapp
