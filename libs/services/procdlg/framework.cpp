// The application record, start-up, the configuration calls, the standard
// options and the quit sequence of the processing-function programs.

#include <X11/Intrinsic.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formkit/formkit.h"
#include "imwin/imwin.h"
#include "internal.hpp"
#include "runutils/ct_run_utils.h"
#include "toolutils/talvanutils.h"

// Programs address the record's fields by name, so its layout is fixed.
static_assert(sizeof(void*) == 8);
// The title takes bytes 0 to 63, so menuX starts at 64. A field that is inserted, resized or moved
// shifts everything behind it, and the assertion after that place stops the build.
static_assert(offsetof(IPAppRecord, menuX) == 64);
static_assert(offsetof(IPAppRecord, dataFolder) == 72);
static_assert(offsetof(IPAppRecord, slotNames) == 328);
static_assert(offsetof(IPAppRecord, slotKinds) == 3144);
static_assert(offsetof(IPAppRecord, slotLabels) == 3232);
static_assert(offsetof(IPAppRecord, outputDataType) == 3540);
// slotModes ends at byte 3588. The pointers in slotBuffers need 8-byte alignment, so four padding
// bytes bring the array to 3592.
static_assert(offsetof(IPAppRecord, slotBuffers) == 3592);
static_assert(offsetof(IPAppRecord, x0) == 3728);
static_assert(offsetof(IPAppRecord, regionFields) == 3792);
static_assert(offsetof(IPAppRecord, waveSelected) == 3968);
static_assert(offsetof(IPAppRecord, waveScaling) == 4176);
static_assert(offsetof(IPAppRecord, callbacks) == 4392);
static_assert(offsetof(IPAppRecord, appendMode) == 4776);
static_assert(offsetof(IPAppRecord, batch) == 4832);
static_assert(offsetof(IPAppRecord, filenameModifier) == 4904);
static_assert(sizeof(IPAppRecord) == 4968);

extern "C" {
IPAppRecord* region = nullptr;
int __argc_save = 0;
char** __argv_save = nullptr;
const char* XY_str = "X/Y/Width/Height";
const char* Z_str = "Z (Start/End/Inc)";
const char* W_str = "Wavelengths";
const char* T_str = "Time (Start/End/Inc)";
}

namespace procdlg {

State g;

namespace {

// Stays -1 until run_main gets an id from WMAddSignal, which is why the quit handler is registered
// only after that call.
int g_quit_signal_id = -1;

// Copies at most size - 1 characters and the terminator.
void copy_text(char* to, size_t size, const char* from) {
    // A null source becomes an empty string and longer text is cut: a 20-byte slot label keeps 19
    // characters. The "%s" format keeps percent signs in the text from being read as conversions.
    std::snprintf(to, size, "%s", from ? from : "");
}

// The registry's quit handler runs in signal context: it only notes the
// request; the event loop (or the run, after its current section) acts on it.
void quit_signal_handler(int) {
    // The flag is set before the notice, because handle_quit_request returns at once when it finds
    // the flag at 0.
    g.quitSignal = 1;
    WMNoticeSignal(g_quit_signal_id);
}

void quit_signal_callback(void*) {
    handle_quit_request();
}

bool valid_slot(int slot) {
    return slot >= 0 && slot < IP_SLOTS;
}

// Reads `count` integers after argv[*index]; false when one is missing or is
// not an integer.
bool read_ints(int argc, char** argv, int index, int count, int* out) {
    for (int k = 0; k < count; ++k) {
        // The values follow the option word: with index 2 and count 4 they are argv[3] to argv[6],
        // so argc must be at least 7.
        if (index + 1 + k >= argc) return false;
        const char* text = argv[index + 1 + k];
        char* end = nullptr;
        long v = std::strtol(text, &end, 10);
        // Rejects empty text, trailing characters such as "12x", and values outside plus or minus
        // 2147483647, so the cast to int below loses nothing. INT_MIN itself is refused too.
        if (end == text || *end != '\0' || v < -2147483647L || v > 2147483647L) return false;
        out[k] = int(v);
    }
    return true;
}

void missing_values(const char* word, int count) {
    std::fprintf(stderr, "%s: option -%s needs %d integer values\n", g.program, word, count);
    // Ends the program in a batch run only. With a dialog the function returns, and IPGetCMD skips
    // the option and leaves its fields as they were.
    if (region->batch) batch_exit(1);
}

// The wavelength numbers given with "W=" options so far (at most five).
float g_wave_list[IP_MAX_WAVES];
// Not reset between options, so several "W=" words add to one list; init_record sets it to 0.
int g_wave_list_count = 0;

}  // namespace

// The table stores every routine as void(void), so it must be cast back to its real signature
// before the call. callback() has already checked the range of the code, which makes
// callbackArgs[code] a valid index too.
void call_plain(int code) {
    if (IPFunction fn = callback(code))
        reinterpret_cast<void (*)(int)>(fn)(region->callbackArgs[code]);
}

int first_input_slot() {
    for (int s = 0; s < IP_SLOTS; ++s)
        if (region->slotKinds[s] == IP_SLOT_INPUT_OPEN ||
            region->slotKinds[s] == IP_SLOT_INPUT_DECLARED)
            return s;
    return -1;
}

int first_output_slot() {
    return region->outputList[0];
}

bool scanner_product() {
    const char* app = IWGetConfig("CT_APPLICATION");
    // A missing configuration value counts as not being the scanner product; upper and lower case
    // are treated alike.
    return app && strcasecmp(app, "gridmora") == 0;
}

// Clears only the notes about the run and touches no file or window. A later discard_run_output
// then finds nothing to undo.
void keep_run_output() {
    g.createdFile.clear();
    g.appendedWindow = 0;
}

void discard_run_output(int out) {
    // Puts the old section counts and wavelengths back before IMWrHdr2 writes the header. The
    // stream is closed last because all of these calls work through it.
    if (g.appendedWindow > 0) {
        int s = g.appendedWindow;
        IMAlZWTP(s, g.appendOldCounts[0], g.appendOldWaveCount, g.appendOldCounts[2],
                 g.appendOldCounts[3], 0);
        IMAlWav(s, g.appendOldWaveCount, g.appendOldWaves);
        IMWrHdr2(s, 1);
        IMClose(s);
    }
    if (!g.createdFile.empty()) {
        // The stream is closed before its file is removed. An output of 0 or -1 means there is no
        // stream to close here.
        if (out > 0) IMClose(out);
        std::remove(g.createdFile.c_str());
    }
    keep_run_output();
}

void batch_exit(int status) {
    discard_run_output(first_output_slot());
    std::fflush(nullptr);
    std::exit(status);
}

// In a batch run this does not return, because batch_exit ends the process. With a dialog it does
// return, so a caller that cannot go on needs its own return, as in IPGetCMD.
void report_error(const char* dialog_text, const char* batch_text, int status) {
    if (region->batch) {
        std::fprintf(stderr, "%s: %s\n", g.program, batch_text);
        batch_exit(status);
    }
    WMConfirmError("%s", dialog_text);
}

void report_warning(const char* dialog_text, const char* batch_text, int status) {
    if (region->batch) {
        std::fprintf(stderr, "%s: %s\n", g.program, batch_text);
        batch_exit(status);
    }
    WMShowWarning("%s", dialog_text);
}

void handle_quit_request() {
    if (!g.quitSignal) return;
    // Tested before the flag is cleared, so a request that arrives during a run stays pending
    // instead of being lost.
    if (g.running) return;  // the run acts on it after its current section
    g.quitSignal = 0;
    IPShutdown();
}

// Sets up the record with its defaults; the program name from argv[0].
void init_record(int argc, char** argv) {
    const char* name = argc > 0 && argv && argv[0] ? argv[0] : "";
    const char* slash = std::strrchr(name, '/');
    // Keeps the part after the last slash: "/opt/bin/prog" gives "prog". The name is set first
    // because the out of memory message below prints it.
    copy_text(g.program, sizeof g.program, slash ? slash + 1 : name);
    IMAlPrt(0);
    // calloc leaves every text empty and every count, flag and callback zero; only defaults other
    // than zero need setting below, though some zero ones are spelled out.
    region = static_cast<IPAppRecord*>(std::calloc(1, sizeof(IPAppRecord)));
    if (!region) {
        std::fprintf(stderr, "%s: out of memory\n", g.program);
        std::exit(1);
    }
    // The configured folder wins, then the working directory; if neither can be had the folder is
    // empty.
    const char* folder = IWGetConfig(TalvanDataFolderKey());
    if (folder)
        copy_text(region->dataFolder, sizeof region->dataFolder, folder);
    else if (!getcwd(region->dataFolder, sizeof region->dataFolder))
        region->dataFolder[0] = '\0';
    for (int s = 0; s < IP_SLOTS; ++s) {
        // The zeroed record would be wrong here: kind 0 means an open input, and 0 in outputList
        // would be a slot number.
        region->slotKinds[s] = IP_SLOT_UNUSED;
        region->outputList[s] = -1;
        region->slotBuffers[s] = nullptr;
    }
    region->outputDataType = 3;
    region->sectionMode = IP_ALL_SECTIONS;
    region->exitOnInputClose = 1;
    // Negative means no position was asked for; run_main places the window only when both values
    // are 0 or more.
    region->menuX = region->menuY = -1;
    g_wave_list_count = 0;
}

// The start-up sequence of every program (main).
int run_main(int argc, char** argv) {
    __argc_save = argc;
    __argv_save = argv;
    if (IWAttach() == -1) return 2;
    init_record(argc, argv);
    // Needs the record from init_record, since the configuration calls write through region. It
    // must also come before the window set-up, which reads the title, position and resize flag.
    IPAppSpecifics();

    WMSetShellResize(g.resizable);
    // Comes before the batch decision, so a batch run also needs a reachable X display and ends
    // with status 1 without one.
    Widget form = WMInit(region->title);
    if (!form) {
        std::fprintf(stderr, "%s: cannot open the X display\n", g.program);
        return 1;
    }
    g.shell = WMshellparent(form);
    if (region->menuX >= 0 && region->menuY >= 0) WMSetLoc(region->menuX, region->menuY);
    g_quit_signal_id = WMAddSignal(quit_signal_callback, nullptr);
    build_dialog();

    // With no arguments, a window name found by TalvanCheckSingleWindow goes to each declared
    // input from slot 1 on that has auto-fill set. The name is stored and the field group updated
    // before IPGetIFile handles the slot.
    if (argc < 2) {
        char window[32] = "";
        TalvanCheckSingleWindow(window, sizeof window);
        if (window[0]) {
            for (int s = 1; s < IP_SLOTS; ++s) {
                if (region->slotKinds[s] != IP_SLOT_INPUT_DECLARED || !region->slotAutoFill[s])
                    continue;
                copy_text(region->slotNames[s], sizeof region->slotNames[s], window);
                WMUpdateGroup(kGroupSlots);
                IPGetIFile(s);
            }
        }
    } else {
        // The program's routine runs first and gets the address of argc, so a count it changes is
        // the one IPGetCMD then works with.
        if (IPFunction fn = callback(IP_CB_COMMAND_LINE))
            reinterpret_cast<void (*)(int*, char**)>(fn)(&argc, argv);
        IPGetCMD(&argc, argv);
        // Tested after both option passes, so the code 27 routine can still turn on batch mode. A
        // batch run returns here and never maps the dialog or enters the event loop.
        if (region->batch) {
            IPStartCMD();
            std::fflush(nullptr);
            return 0;
        }
    }
    // Must be set before refresh_progress, which only keeps its values while the main window is
    // unmapped.
    g.dialogMapped = 1;
    refresh_progress();
    WMMapMenu();
    CTRunRegisterPgm(g.program, nullptr, quit_signal_handler);
    WMAppMainLoop();
    return 0;
}

}  // namespace procdlg

using namespace procdlg;

extern "C" {

void IPGetCMD(int* argc_ptr, char** argv) {
    int argc = argc_ptr ? *argc_ptr : 0;
    // Starts at 2 because argv[1] is the input. Words without a leading dash and unknown options
    // are passed over silently.
    for (int i = 2; i < argc; ++i) {
        const char* arg = argv[i];
        if (!arg || arg[0] != '-') continue;
        const char* word = arg + 1;
        int v[4];
        if (std::strcmp(word, XY_str) == 0) {
            if (!read_ints(argc, argv, i, 4, v)) {
                missing_values(word, 4);
                continue;
            }
            region->x0 = v[0];
            region->y0 = v[1];
            region->nx = v[2];
            region->ny = v[3];
            // The last column and row as far as an int reaches; Do It refuses
            // a region beyond the input.
            region->x1 = int(std::clamp<int64_t>(int64_t(v[0]) + v[2] - 1, INT_MIN, INT_MAX));
            region->y1 = int(std::clamp<int64_t>(int64_t(v[1]) + v[3] - 1, INT_MIN, INT_MAX));
            // Skips the values just read, so the loop goes on with the next option word.
            i += 4;
        } else if (std::strcmp(word, Z_str) == 0 || std::strcmp(word, T_str) == 0) {
            // The two labels differ in their first letter, which selects the z or the t fields for
            // the three values.
            bool z = word[0] == 'Z';
            if (!read_ints(argc, argv, i, 3, v)) {
                missing_values(word, 3);
                continue;
            }
            (z ? region->z0 : region->t0) = v[0];
            (z ? region->z1 : region->t1) = v[1];
            (z ? region->dz : region->dt) = v[2];
            i += 3;
        } else if (std::strncmp(word, "W=", 2) == 0) {
            int size[3], sampling[3], mode;
            float mn, mx, mean;
            // The input is opened on stream 9 just to read its wavelength table, and closed before
            // the option text is parsed.
            if (argc < 2 || IMOpen(9, argv[1], "ro") != 0) {
                report_error("Unable to open input file.", "Unable to open input file.");
                return;
            }
            IMRdHdr(9, size, sampling, &mode, &mn, &mx, &mean);
            int count = 0;
            float waves[IM_MAX_WAVES] = {};
            IMRtWav(9, &count, waves);
            IMClose(9);
            // waveSelected and waveValues hold five entries, while the file's table may be longer.
            if (count > IP_MAX_WAVES) count = IP_MAX_WAVES;
            // "W=525,605" yields 525 and 605. Text that is not a number leaves end at p and stops
            // the loop, which would otherwise never advance. Values beyond the fifth are dropped.
            for (const char* p = word + 2; *p;) {
                char* end = nullptr;
                float value = std::strtof(p, &end);
                if (end == p) break;
                if (g_wave_list_count < IP_MAX_WAVES) g_wave_list[g_wave_list_count++] = value;
                p = *end == ',' ? end + 1 : end;
            }
            // Clears the selection and rebuilds it from the whole list, so "-W=457" followed by
            // "-W=528" selects both. The match is exact: 457 does not select a wavelength stored
            // as 457.5.
            for (int w = 0; w < count; ++w) region->waveSelected[w] = 0;
            for (int k = 0; k < g_wave_list_count; ++k)
                for (int w = 0; w < count; ++w)
                    if (g_wave_list[k] == waves[w]) {
                        region->waveSelected[w] = 1;
                        // The stored value is cut to a whole number, so 457.5 is kept as 457.
                        region->waveValues[w] = int(g_wave_list[k]);
                    }
            WMUpdateGroup(kGroupRegion);
        }
    }
}

void IPStartCMD(void) {
    IPDoIt();
}

void IPQuit(void) {
    if (!region->batch) {
        // Cleared before the code 19 routine runs, so only a cancel requested during this call
        // through IPSetQuitCancel keeps the program open. A batch run does not ask.
        g.quitCancel = 0;
        if (IPFunction fn = callback(IP_CB_DONE)) fn();
        if (g.quitCancel) return;
    }
    IPShutdown();
}

// Does not return. With an input open, the order is code 14, end of the display watch, code 18,
// then IMClose; both routines therefore run while the input streams are still open.
void IPShutdown(void) {
    int first = first_input_slot();
    bool open = false;
    for (int s = 1; s < IP_SLOTS; ++s)
        if (region->slotKinds[s] == IP_SLOT_INPUT_OPEN) open = true;
    cancel_selection();
    if (open) {
        if (IPFunction fn = callback(IP_CB_INPUT_CLOSING))
            reinterpret_cast<void (*)(int)>(fn)(first);
        if (g.watchActive) {
            WMCancelDisplayChange(1);
            g.watchActive = 0;
        }
        call_plain(IP_CB_INPUT_CLOSED);
    }
    for (int s = 1; s < IP_SLOTS; ++s)
        if (region->slotKinds[s] == IP_SLOT_INPUT_OPEN) IMClose(s);
    int out = first_output_slot();
    // When the output list is empty, the first named output slot is used instead.
    if (out < 0)
        for (int s = 1; s < IP_SLOTS && out < 0; ++s)
            if (region->slotKinds[s] == IP_SLOT_OUTPUT_NAMED) out = s;
    if (region->sectionMode == IP_CURRENT_SECTION_OPEN && out > 0) {
        // The window id is asked for and the window deleted through the stream, so both must
        // happen before IMClose.
        int window = IWRtWID(out);
        if (window > 0 && IWIsWinExist(window)) IWDeleteWin(out, 1);
        IMClose(out);
    }
    WMLogMessage("%s: Exiting...", g.program);
    std::fflush(nullptr);
    std::exit(0);
}

// ---- configuration ----

void IPSetMenuTitle(const char* text) {
    copy_text(region->title, sizeof region->title, text);
}
void IPSetHelpTag(const char* text) {
    copy_text(region->helpTag, sizeof region->helpTag, text);
}
void IPSetFilenameModifier(const char* text) {
    copy_text(region->filenameModifier, sizeof region->filenameModifier, text);
}
// Takes effect only when called before run_main places the window, as from IPAppSpecifics. A
// negative x or y leaves the placement alone.
void IPSetMenuLoc(int x, int y) {
    region->menuX = x;
    region->menuY = y;
}

// Slots and callback codes 0 to 10 share one table, so a later IPSetCustRoutine with code 3
// replaces the routine of slot 3. Declaring a slot again overwrites its earlier settings; a slot
// outside 0 to 10 is ignored.
static void add_slot(int slot, const char* label, int flag, int auto_fill, IPFunction fn,
                     int argument, int kind) {
    if (!valid_slot(slot)) return;
    copy_text(region->slotLabels[slot], sizeof region->slotLabels[slot], label);
    region->slotFlags[slot] = flag;
    region->slotAutoFill[slot] = auto_fill;
    region->callbacks[slot] = fn;
    region->callbackArgs[slot] = argument;
    region->slotKinds[slot] = kind;
}

void IPAddInput(int slot, const char* label, int flag, int auto_fill, IPFunction fn, int argument) {
    add_slot(slot, label, flag, auto_fill, fn, argument, IP_SLOT_INPUT_DECLARED);
}
void IPAddOutput(int slot, const char* label, int flag, int auto_fill, IPFunction fn,
                 int argument) {
    add_slot(slot, label, flag, auto_fill, fn, argument, IP_SLOT_OUTPUT_DECLARED);
    // add_slot ignores an invalid slot without reporting it, so the check is repeated to keep such
    // a call out of the count.
    if (valid_slot(slot)) g.outputCount++;
}
// A null routine removes the callback, since callers skip a code whose entry is null.
void IPSetCustRoutine(int code, IPFunction fn, int argument) {
    if (code < 0 || code >= IP_CALLBACKS) return;
    region->callbacks[code] = fn;
    region->callbackArgs[code] = argument;
}
void IPSetCusProc(int code, IPFunction fn, int argument) {
    IPSetCustRoutine(code, fn, argument);
}
void IPSetDisChgHandler(int slot, IPDisplayChangeFn fn, int argument) {
    if (!valid_slot(slot)) return;
    region->displayChangeFns[slot] = fn;
    region->displayChangeArgs[slot] = argument;
}
// Stores only the pointer and copies no samples, so the buffer must stay valid while the slot uses
// it.
void IPSetDataPtr(int slot, float* buffer) {
    if (valid_slot(slot)) region->slotBuffers[slot] = buffer;
}
float* IPGetDataPtr(int slot) {
    return valid_slot(slot) ? region->slotBuffers[slot] : nullptr;
}
void IPSetSclParam(int wave, const float scaling[4]) {
    if (wave < 0 || wave >= IP_MAX_WAVES || !scaling) return;
    // Copies all four floats, so the caller may reuse its array afterwards.
    std::memcpy(region->waveScaling[wave], scaling, sizeof region->waveScaling[wave]);
}
void IPSetProcType(int type) {
    // An unknown type is ignored and the previous one stays in force.
    if (type >= 0 && type <= 2) region->procType = type;
}
void IPSetIncoreProc(void) {
    region->inCore = 1;
}
void IPSetNoAutoIO(void) {
    region->noAutoIO = 1;
}
void IPSetNoAppend(void) {
    region->noAppend = 1;
}
void IPSetAutoDoIt(int flag) {
    // run_main reads this flag after the command line, so it must be set by then to choose the
    // batch path.
    region->batch = flag;
}
void IPSetQuitCancel(int flag) {
    g.quitCancel = flag;
}
void IPSetNoresize(int flag) {
    // The sense is inverted: flag 0 makes the window resizable. The value is read once, before
    // WMInit.
    g.resizable = flag == 0;
}
void IPEnableRGB(int flag) {
    g.rgb = flag;
}
void IPEnableStatusBar(int flag) {
    g.statusBar = flag;
}
void IPEnableDefaultOutput(int flag) {
    g.defaultOutput = flag;
}
void IPEnableDataType(int flag) {
    g.dataTypeEnabled = flag;
    // The widgets are null until they are built, so the call also works from IPAppSpecifics, where
    // it just records the flag.
    for (Widget w : {g.dataTypeCaption, g.dataTypeMenu})
        if (w) flag ? WMEnableField(w) : WMDisableField(w);
}
void IPEnableDoSec(void) {
    region->applyToEnabled = 1;
    region->optionsEnabled = 1;
}
void IPSetFirstWaveMMM(float min, float max, float mean) {
    g.firstMin = min;
    g.firstMax = max;
    g.firstMean = mean;
}
void IPSetUseScratchInput(int flag) {
    g.useScratchInput = flag;
}
void IPCanAddHeaderLabels(int flag) {
    g.headerLabelsAllowed = flag;
}
void IPSetMustMatchZToAppend(int flag) {
    g.mustMatchZ = flag;
}
void IPCanSupportPanelFiles(int flag) {
    g.panelFiles = flag;
}
void IPCheckOverwrite(int flag) {
    g.overwriteCheck = flag;
}
void IPSetDefOutPutMode(int mode) {
    region->outputDataType = mode;
    WMUpdateGroup(kGroupRegion);
}
// Despite its name this checks nothing; it sets the flag that turns autoscaling off.
void check_autoscale(void) {
    region->noAutoscale = 1;
}
void IPGetFilename(int slot, char* buffer) {
    if (!buffer) return;
    if (!valid_slot(slot)) {
        buffer[0] = '\0';
        return;
    }
    // Copies the whole 256-byte field, so the buffer must hold 256 bytes however short the name
    // is.
    std::memcpy(buffer, region->slotNames[slot], 256);
}
void IPGetRegionInfo(int info[12], int waves[5]) {
    // First, last and step for X, Y, Z and T. X and Y have step 1, and their last value comes from
    // the size: x0 10 with nx 100 gives 10, 109, 1.
    const int values[12] = {region->x0,
                            region->x0 + region->nx - 1,
                            1,
                            region->y0,
                            region->y0 + region->ny - 1,
                            1,
                            region->z0,
                            region->z1,
                            region->dz,
                            region->t0,
                            region->t1,
                            region->dt};
    if (info) std::memcpy(info, values, sizeof values);
    if (waves) std::memcpy(waves, region->waveSelected, sizeof region->waveSelected);
}
void IPGetRegionInfo2(int info[15], int waves[5]) {
    // Fills the first twelve entries, and the waves even when info is null, because the null test
    // comes after it. Three panels then add 0, 2, 1.
    IPGetRegionInfo(info, waves);
    if (!info) return;
    info[12] = 0;
    info[13] = region->panelCount - 1;
    info[14] = 1;
}
void IPGetRegionWidgets(Widget widgets[12]) {
    if (!widgets) return;
    // Seven region fields, from x0 to dt, and five wave toggles fill the twelve entries; z0, z1
    // and dz are not handed out.
    for (int k = 0; k < 7; ++k) widgets[k] = region->regionFields[k];
    for (int k = 0; k < 5; ++k) widgets[7 + k] = region->waveToggles[k];
}
void IPGetCurZWT(int zwt[6]) {
    if (!zwt) return;
    // Entries 0 to 2 are z, w and t of the section being read, 3 to 5 those of the one being
    // written. The panel index is left out; IPGetCurZWTP includes it.
    for (int k = 0; k < 3; ++k) {
        zwt[k] = region->curIn[k];
        zwt[3 + k] = region->curOut[k];
    }
}
void IPGetCurZWTP(int zwtp[8]) {
    if (!zwtp) return;
    for (int k = 0; k < 4; ++k) {
        zwtp[k] = region->curIn[k];
        zwtp[4 + k] = region->curOut[k];
    }
}

}  // extern "C"
