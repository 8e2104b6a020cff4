/*
 * Holds the Align Image dialog's state in file-level variables, which the form widgets edit
 * through pointers, and turns that state into one secalign run. A new input name fills in the
 * sizes, ranges, centre, axis and derived output names; the field callbacks then correct later
 * edits against those sizes. Do It copies the controls kept apart into the option record, builds
 * the argument list, waits for the child and reports its end. The setters at the bottom write the
 * same variables and, where a field has a rule, call the same callback as the window. As the state
 * belongs to the process, reset() is what separates one use from the next.
 */
#include "align_app.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "imwin/window.h"
#include "imwin/window_interface.h"
#include "runutils/ct_run_utils.h"
#include "toolutils/talvanutils.h"

namespace {

// Fields created with this number are repainted together by one WMUpdateGroup call.
constexpr int kGroup = 2;
// Stream used to read the input's header; it is opened and closed within vNewInFile_cb.
constexpr int kIn = 1;

// The file fields are given the addresses of these buffers, so they must outlive the window.
// copy() relies on each name and directory buffer being 256 bytes.
char g_input[256] = "", g_output[256] = "", g_table[256] = "";
char g_inDir[256] = "", g_outDir[256] = "", g_tabDir[256] = "";
char g_inPattern[64] = "*.lv", g_outPattern[64] = "*.lv", g_tabPattern[64] = "*.tab";
// Ranges, centre, reference wavelength, effort, power, subtraction and precision are edited here
// directly. Names, axis, toggles and separator have their own variables and are copied in before a
// run.
axismatch::Options g_opt;
axismatch::Sizes g_size;
// Kept apart from g_opt because the menu and toggles edit int values, while the option record has
// bool for invert and rotation.
int g_axis = axismatch::kZ;
int g_invert = 0, g_rotation = 0, g_view = 1;
// One character and its terminator.
char g_separator[2] = "t";
int g_verbose = 0;
bool g_running = false;
bool g_haveWindow = false;
// Remembered apart from the button, so an input set before the window exists still leaves Do It
// enabled once start() creates it.
bool g_doItEnabled = false;

// Null until the widgets are built, which is why the callbacks test them before use. g_moreForm
// stays null until the additional parameters are first opened.
Widget g_shell, g_doIt, g_axisMenu, g_centreLabel, g_centreField, g_moreForm;

// Does nothing before WMInit has run, so the setters and callbacks also work without a window.
void refresh_group() {
    if (g_haveWindow) WMUpdateGroup(kGroup);
}
void enable_do_it() {
    g_doItEnabled = true;
    if (g_doIt) WMEnableField(g_doIt);
}
// False for an empty name, a missing file or a directory; a symbolic link counts as what it points
// to, since stat follows it.
bool regular_file(const char* path) {
    struct stat st;
    return path[0] && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}
// The target must have 256 bytes. Longer names are cut to 255 characters, and null gives an empty
// string.
void copy(char* to, const char* from) {
    std::snprintf(to, 256, "%s", from ? from : "");
}

// The centre can be edited only while rotation is on.
void centre_sensitive() {
    if (g_centreLabel) WMSetSensitiveField(g_centreLabel, g_rotation);
    if (g_centreField) WMSetSensitiveField(g_centreField, g_rotation);
}

}  // namespace

extern "C" {

// Checks the new input, then derives from it whatever depends on the image. The field rules use
// g_size, so it has to be filled here before later edits are checked.
void vNewInFile_cb(void*) {
    const int check = IMCheckFile(g_input);
    if (check != 0) {
        WMShowWarning("Input image specified must be a Lumenvale image.\n\nError: %s",
                      IMRtErrText(check));
        // Only the refused name is cleared; output names, sizes and options from an earlier input
        // stay.
        g_input[0] = '\0';
        refresh_group();
        return;
    }
    if (IMOpen(kIn, g_input, "ro") == 0) {
        bool named = true;
        // The input may be a window number instead of a file name. If the window has a regular
        // file behind it, that file becomes the input; otherwise the number stays, and no output
        // names are derived from it.
        if (TalvanIsAWindow(g_input)) {
            char file[256] = "";
            IWRtFilenameFromWin(std::atoi(g_input), 0, file);
            if (regular_file(file))
                copy(g_input, file);
            else
                named = false;
        }
        if (named) {
            // Both names come from the input, as "moved cells.lv" gives "moved_cells_ALN.lv" and
            // "moved_cells_ALN.tab". If no name can be made, the previous one is kept.
            char out[TALVAN_NAME_SIZE] = "";
            if (TalvanGenerateFileName(g_input, "ALN", "lv", out) && out[0]) copy(g_output, out);
            if (TalvanGenerateFileName(g_input, "ALN", "tab", out) && out[0]) copy(g_table, out);
        }
        int nx = 0, ny = 0, nz = 1, nw = 1, nt = 1, np = 1;
        IMRtXY(kIn, &nx, &ny);
        IMRtZWTP2(kIn, &nz, &nw, &nt, &np);
        g_size.nx = nx;
        g_size.ny = ny;
        g_size.nz = nz;
        g_size.nw = nw;
        g_size.nt = nt;
        // The current axis survives only when sections, wavelengths and time points all number one
        // or less.
        g_axis = axismatch::DefaultAxis(g_size, g_axis);
        // The region starts as the full image, zero-based with both ends included: a width of 96
        // gives 0 to 95.
        g_opt.xr[0] = 0;
        g_opt.xr[1] = nx - 1;
        g_opt.yr[0] = 0;
        g_opt.yr[1] = ny - 1;
        // The halves are integer divisions, so a width of 33 gives 16, not 16.5.
        g_opt.centre[0] = float(nx / 2);
        g_opt.centre[1] = float(ny / 2);
        IMClose(kIn);
    }
    enable_do_it();
    refresh_group();
}

// Shared by the output and shift-table fields. The names are not checked here; iRunAxisMatch asks
// about an existing output image.
void vNewOutFile_cb(void*) {
    refresh_group();
}

// The field has already stored the typed numbers in g_opt, so they are corrected in place and must
// be repainted to show the result.
void vCheckAlignRange(void*) {
    axismatch::CheckAlignRange(g_opt, g_size);
    refresh_group();
}

// The menu edits g_axis but the check works on g_opt.axis, so the value is copied in and back out.
// Only a refused choice changes it, hence the menu is repainted only together with a warning.
void vCheckAlignAxis(void*) {
    g_opt.axis = g_axis;
    const std::string warning = axismatch::CheckAlignAxis(g_opt, g_size);
    g_axis = g_opt.axis;
    if (!warning.empty()) {
        WMShowWarning("%s", warning.c_str());
        if (g_axisMenu) WMUpdateField(g_axisMenu);
    }
}

// An impossible wavelength falls back to 1, and the repaint shows that in the field.
void vCheckReferenceWave(void*) {
    axismatch::CheckReferenceWave(g_opt, g_size);
    refresh_group();
}

void vCheckEffort(void*) {
    axismatch::CheckEffort(g_opt);
    refresh_group();
}

// The float field's callback type has a second parameter; it is not needed, as the values are read
// from g_opt.centre.
void vCheckRotationCentre(void*, float*) {
    axismatch::CheckRotationCentre(g_opt, g_size);
    refresh_group();
}

void vUseRotation_cb(void*) {
    centre_sensitive();
}

// Builds the form on the first call and shows the same one afterwards. The group update before
// display brings in values changed while it was hidden.
void vAdditionalParametersMenu_cb(void*) {
    if (!g_moreForm) {
        // Static because the fields are given their addresses and outlive this call.
        static float subMin = 0.1f, subMax = 10.0f;
        static int dec1 = 1;
        g_moreForm = WMInitDialogBox("Additional Parameters", 0);
        WMAddInfoButton("Subtract Background (0-1)", (void*)"AxisMatch Subtract");
        WMAddFloatField(&g_opt.subtract, 1, 6, 10, &subMin, &subMax, &dec1, nullptr, nullptr, 1,
                        kGroup);
        WMNewRow();
        WMAddInfoButton("Intensity Scaling Power", (void*)"AxisMatch IntensityScalingPower");
        WMAddFloatField(&g_opt.power, 1, 6, 10, nullptr, nullptr, &dec1, nullptr, nullptr, 1,
                        kGroup);
        WMAddBoldLabel("(not applied to result)");
        WMNewRow();
        WMAddInfoButton("Shift Precision (1,2,...)", (void*)"AxisMatch ShiftPrecision");
        WMAddIntField(&g_opt.precision, 1, 6, 10, nullptr, nullptr, nullptr, nullptr, nullptr, 1,
                      kGroup);
        WMAddBoldLabel("(0=as fine as possible)");
        WMNewRow();
        WMAddInfoButton("Column Separator", (void*)"AxisMatch ColumnSeparator");
        WMAddCharField(g_separator, sizeof g_separator, 2, nullptr, nullptr, 1, kGroup);
        WMAddBoldLabel("(t=tab, s=space)");
        WMNewRow();
        // Close only hides the form, so g_moreForm stays valid for the next opening.
        WMAddDoneButton(
            "Close", [](void*) { WMUndisplayDialogBox(g_moreForm); }, nullptr, 0, 0);
    }
    WMUpdateGroup(kGroup);
    WMDisplayDialogBox(g_moreForm, 0);
}

// Returns -1 when a run is already going or the user keeps the existing output, otherwise the
// result that Interpret assigns, or 1 when the child was lost.
int iRunAxisMatch() {
    if (g_running) return -1;
    if (regular_file(g_output) &&
        !WMConfirm("Output file %s\nexists. Overwrite the file?", g_output))
        return -1;
    // Set only after the question, so declining leaves neither the flag nor the "Running" label
    // behind.
    g_running = true;
    if (g_doIt) WMChangeText(g_doIt, "Running");
    // Brings the controls kept outside g_opt into it; without this the arguments would carry old
    // values.
    g_opt.input = g_input;
    g_opt.output = g_output;
    g_opt.table = g_table;
    g_opt.axis = g_axis;
    g_opt.invert = g_invert != 0;
    g_opt.rotation = g_rotation != 0;
    // An emptied field falls back to tab, because a zero character would end the argument right
    // after "-space=".
    g_opt.separator = g_separator[0] ? g_separator[0] : 't';
    char base[256] = "";
    // secalign is taken from the session's own base directory, not from the search path.
    IWRetBaseDirectory(base);
    const std::vector<std::string> words =
        axismatch::Arguments(std::string(base) + "/bin/x86_64/secalign", g_opt);
    if (g_verbose) {
        std::printf("Command and arguments:\n");
        for (size_t k = 0; k < words.size(); ++k)
            std::printf("Arg %d: %s\n", int(k), words[k].c_str());
        std::fflush(stdout);
    }
    // No events are served while secalign runs: the dialog waits for it.
    const int status = axismatch::Run(words);
    // Stays at failure when Run could not make or follow the child.
    int result = 1;
    if (status < 0) {
        // errno is read before any other call can replace the value Run left.
        WMShowWarning("Lost track of Align Image child process.\nError: %s", std::strerror(errno));
    } else {
        // A plain success has kind kNone, so no dialog appears for it.
        const axismatch::Outcome out = axismatch::Interpret(status);
        result = out.result;
        if (out.kind == axismatch::Outcome::kInfo)
            WMShowInfo("%s", out.message.c_str());
        else if (out.kind == axismatch::Outcome::kWarning)
            WMShowWarning("%s", out.message.c_str());
    }
    if (g_verbose) {
        std::printf("secalign return value %d\n", result);
        std::fflush(stdout);
    }
    // Reached after success, failure and a lost child alike, so the button can be used again.
    if (g_doIt) WMChangeText(g_doIt, "Do It");
    g_running = false;
    // Started without a shell: the name is one argument whatever it holds.
    if (g_view && result == 0) QENExeAppl("LVview", g_output, nullptr);
    return result;
}

// The result is dropped because the dialogs have already told the user about it.
void vRunAxisMatch_cb(void*) {
    iRunAxisMatch();
}

void vAxisMatchDone_cb(void*) {
    std::exit(0);
}

// Given to CTRunRegisterPgm in start(); it ends the process with status 0, like the Done button.
void axismatch_quit(int) {
    std::exit(0);
}

}  // extern "C"

namespace alignapp {

// Starts at 1 to skip the program name and passes over words it does not know. It can only switch
// verbose on.
int prepare(int argc, char** argv) {
    for (int k = 1; k < argc; ++k)
        if (std::strcmp(argv[k], "-v") == 0) g_verbose = 1;
    return 0;
}

// The session must be joined before the window is built, and g_haveWindow must be set only after
// WMInit, since refresh_group acts on it.
bool start() {
    if (IWAttach() != 1) {
        std::fputs("Celestor must be running to use this tool\n", stderr);
        return false;
    }
    // The configuration is asked only when "-v" was not given, so it cannot switch the command
    // line's choice off.
    if (!g_verbose) {
        int verbose = 0;
        IWGetConfigBoolean2("^LV_MAIN_VERBOSE", &verbose, 0);
        g_verbose = verbose;
    }
    // Static so the addresses handed to the fields stay valid after this function returns.
    static int step = 1, dec1 = 1;
    // The order must match the values of axismatch::Axis, because the menu's index is stored in
    // g_axis as the axis.
    static char* axes[] = {(char*)"Z Sections", (char*)"Wavelengths", (char*)"Time Points"};
    g_shell = WMInit("Align Image");
    g_haveWindow = true;
    // One recent directory starts all three file fields; with none they keep what they had.
    if (const char* dir = IWGetRecentDirectory("std", 1)) {
        copy(g_inDir, dir);
        copy(g_outDir, dir);
        copy(g_tabDir, dir);
    }
    WMAddGetFile("Input ", g_inDir, g_inPattern, sizeof g_input, 45, g_input, vNewInFile_cb,
                 nullptr, 1, kGroup);
    WMNewRow();
    WMAddGetFile("Output", g_outDir, g_outPattern, sizeof g_output, 45, g_output, vNewOutFile_cb,
                 nullptr, 1, kGroup);
    WMNewRow();
    WMAddGetFile("Shift Table", g_tabDir, g_tabPattern, sizeof g_table, 45, g_table, vNewOutFile_cb,
                 nullptr, 1, kGroup);
    WMNewRow();
    WMAddInfoButton("Region of Interest:", (void*)"AxisMatch ROI");
    WMNewRow();
    WMAddInfoButton("X Range", (void*)"AxisMatch XRange");
    WMAddIntField(g_opt.xr, 2, 6, 8, nullptr, nullptr, &step, vCheckAlignRange, nullptr, 1, kGroup);
    WMNewRow();
    WMAddInfoButton("Y Range", (void*)"AxisMatch YRange");
    WMAddIntField(g_opt.yr, 2, 6, 8, nullptr, nullptr, &step, vCheckAlignRange, nullptr, 1, kGroup);
    WMNewRow();
    WMAddInfoButton("Align Adjacent", (void*)"AxisMatch AlignAdjacentLensID");
    g_axisMenu = WMAddOptionMenu(axes, 3, &g_axis, vCheckAlignAxis, nullptr, 1, kGroup);
    WMNewRow();
    // Counted from 1 here; Arguments subtracts one for secalign.
    WMAddInfoButton("Reference Wavelength", (void*)"AxisMatch Wref");
    WMAddIntField(&g_opt.refWave, 1, 4, 6, nullptr, nullptr, &step, vCheckReferenceWave, nullptr, 1,
                  kGroup);
    WMNewRow();
    WMAddInfoButton("Dark Image on Bright Background", (void*)"AxisMatch Invert");
    WMAddToggleButton("", &g_invert, nullptr, nullptr, 1, kGroup);
    WMNewRow();
    WMAddInfoButton("Use Rotation", (void*)"AxisMatch Rotation");
    WMAddToggleButton("", &g_rotation, vUseRotation_cb, nullptr, 1, kGroup);
    WMNewRow();
    g_centreLabel = WMAddInfoButton("Center of Rotation", (void*)"AxisMatch CenterOfRotation");
    g_centreField = WMAddFloatField(g_opt.centre, 2, 8, 10, nullptr, nullptr, &dec1,
                                    vCheckRotationCentre, nullptr, 1, kGroup);
    WMNewRow();
    WMAddInfoButton("Effort Level (1=minimal)", (void*)"AxisMatch Effort");
    WMAddIntField(&g_opt.effort, 1, 4, 6, nullptr, nullptr, &step, vCheckEffort, nullptr, 1,
                  kGroup);
    WMNewRow();
    WMAddFuncButton("Additional Parameters...", vAdditionalParametersMenu_cb, nullptr, 0, 0);
    WMNewRow();
    WMAddInfoButton("View Result", (void*)"AxisMatch ViewResult");
    WMAddToggleButton("", &g_view, nullptr, nullptr, 1, kGroup);
    WMNewRow();
    WMAddDoneButton(nullptr, vAxisMatchDone_cb, nullptr, 0, 0);
    g_doIt = WMAddFuncButton("Do It", vRunAxisMatch_cb, nullptr, 0, 0);
    // An input accepted before start() has already set the flag, and the button then stays
    // enabled.
    if (!g_doItEnabled) WMDisableField(g_doIt);
    WMAddHelpButton("Convert");
    // Has to follow the creation of the label and field, as it skips null widgets.
    centre_sensitive();
    WMDisplay();
    CTRunRegisterPgm("AxisMatch", g_shell, axismatch_quit);
    return true;
}

// Works like entering a name in the field; a refused name leaves the input empty.
void set_input(const char* name) {
    copy(g_input, name);
    vNewInFile_cb(nullptr);
}
void set_output(const char* name) {
    copy(g_output, name);
    vNewOutFile_cb(nullptr);
}
void set_table(const char* name) {
    copy(g_table, name);
    vNewOutFile_cb(nullptr);
}
// Ends may come in either order: 300 and 100 on an image 512 wide become 100 and 300.
void set_x_range(int start, int end) {
    g_opt.xr[0] = start;
    g_opt.xr[1] = end;
    vCheckAlignRange(nullptr);
}
void set_y_range(int start, int end) {
    g_opt.yr[0] = start;
    g_opt.yr[1] = end;
    vCheckAlignRange(nullptr);
}
// The choice may be undone at once: an axis with a single element is replaced while another has
// more.
void set_axis(int axis) {
    g_axis = axis;
    vCheckAlignAxis(nullptr);
}
void set_reference_wave(int wave) {
    g_opt.refWave = wave;
    vCheckReferenceWave(nullptr);
}
void set_effort(int effort) {
    g_opt.effort = effort;
    vCheckEffort(nullptr);
}
// The centre is stored and checked even with rotation off, because Arguments passes it either way.
void set_rotation(int on, float cx, float cy) {
    g_rotation = on;
    vUseRotation_cb(nullptr);
    g_opt.centre[0] = cx;
    g_opt.centre[1] = cy;
    vCheckRotationCentre(nullptr, nullptr);
}
// Neither this nor the next two setters has a rule to apply, so they call no callback and repaint
// nothing.
void set_invert(int on) {
    g_invert = on;
}
void set_precision(int precision) {
    g_opt.precision = precision;
}
void set_view_result(int on) {
    g_view = on;
}
int press_do_it() {
    return iRunAxisMatch();
}

// Forgets the widget pointers without destroying the widgets, and leaves the session attached. The
// buffers are refilled in place, so their addresses do not change.
void reset() {
    for (char* name : {g_input, g_output, g_table, g_inDir, g_outDir, g_tabDir}) name[0] = '\0';
    std::snprintf(g_inPattern, sizeof g_inPattern, "*.lv");
    std::snprintf(g_outPattern, sizeof g_outPattern, "*.lv");
    std::snprintf(g_tabPattern, sizeof g_tabPattern, "*.tab");
    g_opt = axismatch::Options();
    g_size = axismatch::Sizes();
    g_axis = axismatch::kZ;
    g_invert = g_rotation = 0;
    g_view = 1;
    std::snprintf(g_separator, sizeof g_separator, "t");
    g_verbose = 0;
    g_running = g_haveWindow = g_doItEnabled = false;
    g_shell = g_doIt = g_axisMenu = g_centreLabel = g_centreField = g_moreForm = nullptr;
}

// Copies the separate controls in first, so the caller sees what is set now. The reference is to
// g_opt itself, and later changes show through it.
const axismatch::Options& options() {
    g_opt.axis = g_axis;
    g_opt.invert = g_invert != 0;
    g_opt.rotation = g_rotation != 0;
    g_opt.input = g_input;
    g_opt.output = g_output;
    g_opt.table = g_table;
    return g_opt;
}
const axismatch::Sizes& sizes() {
    return g_size;
}
bool do_it_enabled() {
    return g_doItEnabled;
}

}  // namespace alignapp
