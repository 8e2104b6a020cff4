// FretMeter's "Calculate FRET" page: the input image, channels, backgrounds
// taken by dragging, crosstalk factors and the result image.

#include <X11/Intrinsic.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app.hpp"
#include "ct_platform/timing.hpp"
#include "formkit/formkit.h"
#include "fret_core.hpp"
#include "imwin/imfile.h"
#include "imwin/imwin.h"
#include "imwin/window.h"
#include "imwin/window_coords.h"
#include "imwin/window_graphics.h"
#include "toolutils/talvanutils.h"

namespace fretmeter {

namespace {

// Indexed like the rows: 0 is donor and 1 acceptor. The FRET row has no factor and no key.
constexpr const char* kXtalkKeys[2] = {"LAST_FRET_DONOR_XTALK", "LAST_FRET_ACCEPTOR_XTALK"};
constexpr const char* kZeroWarnings[3] = {
    "Donor channel background intensity is\nzero. This calculation may be very sensitive\nto "
    "background measurement.",
    "Acceptor channel background intensity is\nzero. This calculation may be very "
    "sensitive\nto background measurement.",
    "FRET channel background intensity is\nzero. This calculation may be very sensitive\nto "
    "background measurement."};

int picking_row = -1;  // the row whose " Get " is on, or -1
int box_id = -1;       // the box outline on the input window
char input_dir[kNameLength] = "", input_pattern[kNameLength] = "*";
char result_dir[kNameLength] = "", result_pattern[kNameLength] = "*.lv";

// Callers take a result below 1 to mean that the input is a file, without window, events or lock.
int input_window() {
    return IMRtWID(kInput);
}

// Measures the box under the pointer: converts the event to image coordinates, reads that whole
// section of the row's channel, stores the box mean as the row's background and moves the outline
// there. An event that does not map to the image changes nothing. Called for each motion and for
// the release, so the field follows the drag.
void take_value(XEvent* event) {
    App& a = app();
    if (picking_row < 0) return;
    int window = input_window();
    ChannelRow& row = a.rows[picking_row];
    float data[3] = {0, 0, 0};
    int time = 0;
    if (IKXEvtToData(window, row.channel, event, data, &time, nullptr) != 1) return;
    int nx = 0, ny = 0;
    IMRtXY(kInput, &nx, &ny);
    if (nx < 1 || ny < 1) return;
    std::vector<float> section(size_t(nx) * size_t(ny));
    int convert = 0;
    // The conversion setting is changed for this one read only and put back at once, since the
    // input stream stays open for later use.
    IMRtCon(kInput, &convert);
    IMAlCon(kInput, 1);
    IMPosnZWT(kInput, int(data[2]), row.channel, time);
    IMRdSec(kInput, section.data());
    IMAlCon(kInput, convert);
    int x0 = 0, y0 = 0, d = row.box;
    row.background = float(
        fret::box_background(section.data(), nx, ny, int(data[0]), int(data[1]), d, &x0, &y0));
    // The former outline goes before the new one is drawn, so a drag shows a single box. x0 and y0
    // are the corner box_background really used, so near an edge the outline shows the shifted
    // box.
    if (box_id > 0) IKGrRmGrID(window, box_id);
    box_id = IKGrAddBox(window, -1, -1, 1, 0, 6, float(x0), float(y0), data[2], float(d + 1),
                        float(d + 1), 1);
    IKDisplay(window);
    // Group 128 holds the background, Get and box fields of the table.
    WMUpdateGroup(128);
}

void on_motion(void*, XEvent* event) {
    take_value(event);
}

void on_release(void*, XEvent* event) {
    // The release position is measured as well, so the final value belongs to where the button
    // came up.
    take_value(event);
    // Ends this drag only: the press handler, registered under 4, stays, so another drag can start
    // while Get is on.
    WMCancelEventHandler(kInput, 64 | 8);
    int window = input_window();
    if (box_id > 0) IKGrRmGrID(window, box_id);
    box_id = -1;
    IKDisplay(window);
}

void on_press(void*, XEvent* event) {
    // Motion and release are listened for only between a press of button 1 and its release, so
    // moving the pointer alone does not change a background.
    if (event->type != ButtonPress || event->xbutton.button != 1 || picking_row < 0) return;
    WMAddEventHandler(kInput, 64, on_motion, nullptr);
    WMAddEventHandler(kInput, 8, on_release, nullptr);
}

void get_cb(void* client) {
    App& a = app();
    int index = int(intptr_t(client));
    ChannelRow& row = a.rows[index];
    // The toggle has already flipped when this runs. Switching off ends picking only if this row
    // was the one picking.
    if (!row.get) {
        if (picking_row == index) fret_stop_picking();
        return;
    }
    // A file input has no window to drag on, so the toggle is put back to off and the user told
    // why.
    if (!a.inputOpen || input_window() < 1) {
        row.get = 0;
        WMUpdateField(row.getToggle);
        WMShowWarning("%s", "Input must be a window to get background interactively");
        return;
    }
    // Handlers left from another row are removed first, so that the one added below is not
    // registered twice.
    if (picking_row >= 0) WMCancelEventHandler(kInput, 4 | 8 | 64);
    // Only one row can pick at a time; the others' toggles are cleared to match picking_row.
    for (int i = 0; i < 3; ++i)
        if (i != index && a.rows[i].get) {
            a.rows[i].get = 0;
            WMUpdateField(a.rows[i].getToggle);
        }
    int window = input_window();
    int z = 0, w = 0, t = 0;
    IKRtDisSec_ZWT(window, &z, &w, &t);
    // Shows the row's own channel at the current Z and time, so that the user drags over the
    // pixels that will be measured.
    if (w != row.channel) IKAlDisSec_ZWT(window, z, row.channel, t);
    picking_row = index;
    WMAddEventHandler(kInput, 4, on_press, nullptr);
    set_message("Drag mouse over image. Click Get to finish.");
}

void box_cb(void* client) {
    ChannelRow& row = app().rows[int(intptr_t(client))];
    // The field then shows the size really used: 8 becomes 9, and 50 becomes 51.
    row.box = fret::odd_box(row.box, 50);
    WMUpdateGroup(128);
}

void channel_cb(int index, const char*, void* client) {
    App& a = app();
    if (index >= 0) a.rows[int(intptr_t(client))].channel = index;
    // A drag going on would belong to the channel shown before, so picking ends and Get has to be
    // clicked again.
    fret_stop_picking();
    WMUpdateGroup(128);
}

// Typed factors are saved at once, which is what lets last_xtalk_cb recall them later.
void xtalk_cb(void* client, float* value) {
    int i = int(intptr_t(client));
    IWSetConfigFloat(kXtalkKeys[i], 6, *value);
    IWSaveUserConfig();
}

void last_xtalk_cb(void*) {
    App& a = app();
    for (int i = 0; i < 2; ++i) {
        float v = 0;
        // A key that was never stored leaves the row's present factor alone.
        if (IWGetConfigFloat(kXtalkKeys[i], &v) == 1) a.rows[i].crosstalk = v;
    }
    WMUpdateGroup(64);
}

void release_input_lock() {
    App& a = app();
    if (a.inputLock > 0) WMReleaseMonitorLock(a.inputLock);
    // Zeroing the handle makes a second call do nothing, so callers need not know whether a lock
    // is held.
    a.inputLock = 0;
}

void enter_cb(void*, XEvent*) {
    App& a = app();
    if (!a.inputOpen) return;
    int window = input_window();
    if (window > 0) request_lock(window, a.inputLock, a.warned);
}

void input_changed(void*, XEvent* event) {
    int code = event && event->type == ClientMessage ? event->xclient.data.s[5] : 0;
    // Only a client message carrying 681 counts. The input is then closed and both names cleared,
    // since the result name was derived from that input.
    if (code != 681) return;
    App& a = app();
    close_input();
    a.input[0] = a.result[0] = 0;
    WMUpdateGroup(16);
}

// For input_check only, before inputOpen is set: close_input would return early at that point, so
// the stream is closed here. A lock must be released by the caller first.
void refuse(const char* message, bool error) {
    App& a = app();
    IMClose(kInput);
    a.input[0] = 0;
    WMUpdateGroup(16);
    if (error)
        WMConfirmError("%s", message);
    else
        WMShowWarning("%s", message);
}

// Waits for the viewer while the window keeps serving X events.
int wait_for_viewer(const char* name) {
    char base[kNameLength] = "";
    IWRetBaseDirectory(base);
    std::string program = std::string(base) + "/bin/x86_64/LVview";
    // Flushing before fork keeps buffered output from being written twice, once by each process.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        char* argv[] = {const_cast<char*>("LVview"), const_cast<char*>(name), nullptr};
        execvp(program.c_str(), argv);
        // Reached only if the program could not be started. _exit skips the parent's exit handlers
        // in the child, and the parent sees status 127.
        _exit(127);
    }
    // A minute of the platform clock (a test's clock under MC770_TEST_CLOCK).
    const std::uint64_t until = ct::timing::tick_ms() + 60000;
    int status = 0;
    while (ct::timing::tick_ms() < until) {
        // WNOHANG returns at once, so each round can serve the pending X events and then sleep 20
        // ms.
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0) return -1;
        while (WMProcEvent(0)) {
        }
        usleep(20000);
    }
    // -2 stands for the time limit alone, apart from -1 for a failed fork or wait or an abnormal
    // end. The child is not stopped.
    return -2;
}

bool result_exists(const char* name) {
    if (is_window_name(name)) return IWIsWinExist(std::atoi(name)) == 1;
    struct stat st;
    return ::stat(name, &st) == 0;
}

// The displayed window whose first file name is the result, or 0.
int window_showing(const char* name) {
    std::vector<int> list(size_t(IWRtMaxWin()) + 1);
    int count = 0;
    if (IWRtDisWinList(&count, list.data()) != 1) return 0;
    for (int i = 0; i < count; ++i) {
        int w = list[size_t(i)];
        if (IWIsWinExist(w) != 1) continue;
        // Windows are opened on a stream of their own, so the input and result streams are not
        // disturbed; one that cannot be opened is passed over.
        if (IMOpen(kProbe, std::to_string(w).c_str(), "ro") != 0) continue;
        char first[kNameLength] = "";
        window_name_of(kProbe, first);
        IMClose(kProbe);
        if (std::strcmp(first, name) == 0) return w;
    }
    return 0;
}

}  // namespace

// Brings handlers, picking_row and toggles back to the idle state together. It may be called when
// nothing is being picked.
void fret_stop_picking() {
    App& a = app();
    // The handlers are tied to the input's window, so they are cancelled only while there is one.
    if (a.inputOpen && input_window() > 0) WMCancelEventHandler(kInput, 4 | 8 | 64);
    picking_row = -1;
    for (ChannelRow& row : a.rows) row.get = 0;
    for (ChannelRow& row : a.rows)
        if (row.getToggle) WMUpdateField(row.getToggle);
    WMUpdateGroup(128);
    if (a.page == 1) set_message("");
}

// Undoes what input_check set up, and does nothing when no input is open. Picking, handlers and
// lock go first because looking up the window needs the stream still open.
void close_input() {
    App& a = app();
    if (!a.inputOpen) return;
    fret_stop_picking();
    if (input_window() > 0) {
        WMCancelDisplayChange(kInput);
        WMCancelEventHandler(kInput, 16);
    }
    release_input_lock();
    IMClose(kInput);
    a.inputOpen = false;
}

// Replaces the input: closes the old one, opens the new one, checks it, and only then fills in
// channels and the result name. Each refusal leaves with the stream closed and inputOpen false, so
// generate stays without effect.
void input_check(void*) {
    App& a = app();
    close_input();
    if (!a.input[0]) {
        WMShowWarning("%s", "You must enter a file name or window number");
        return;
    }
    if (IMOpen(kInput, a.input, "ro") != 0) {
        WMShowWarning("Could not open input %s", a.input);
        return;
    }
    PolyStatsForgetSection();
    int nz = 1, nw = 1, nt = 1, np = 1, seq = 0;
    IMRtZWTP(kInput, &nz, &nw, &nt, &np, &seq);
    if (np > 1) {
        refuse("This tool is not compatible with\nimages containing panels.", false);
        return;
    }
    int window = input_window();
    if (window > 0 && !request_lock(window, a.inputLock, a.warned)) {
        IMClose(kInput);
        a.input[0] = 0;
        WMUpdateGroup(16);
        return;
    }
    if (nw < 3) {
        // refuse closes the stream but knows nothing of the lock just taken, so it is released
        // first.
        release_input_lock();
        refuse(
            "FRET Calculation requires an image with\nat least Donor, Acceptor, and FRET "
            "channels.",
            true);
        return;
    }
    // A negative channel means not chosen yet; choices made for an earlier image are kept. The
    // configuration switch swaps the first two defaults: donor 1 and acceptor 0 in place of 0 and
    // 1.
    if (a.rows[0].channel < 0 || a.rows[1].channel < 0 || a.rows[2].channel < 0) {
        int first = 0;
        IWGetConfigBoolean2("CT_FRET_ACCEPTOR_FIRST", &first, 0);
        if (a.rows[0].channel < 0) a.rows[0].channel = first ? 1 : 0;
        if (a.rows[1].channel < 0) a.rows[1].channel = first ? 0 : 1;
        if (a.rows[2].channel < 0) a.rows[2].channel = 2;
    }
    // Static, so that the texts handed to the combo boxes outlive this call. At most five channels
    // are offered.
    static char labels[5][64];
    static char* items[5];
    int count = nw > 5 ? 5 : nw;
    channel_labels(kInput, labels, count);
    for (int i = 0; i < count; ++i) items[i] = labels[i];
    for (ChannelRow& row : a.rows) {
        // A channel kept from a larger image is brought into range: 4 becomes 2 when the new input
        // has three.
        if (row.channel >= count) row.channel = count - 1;
        std::snprintf(row.label, sizeof row.label, "%s", labels[row.channel]);
        if (row.combo) WMResetComboBox(row.combo, items, count, row.label, sizeof row.label);
    }
    WMSetSensitiveField(a.generate, 1);
    a.inputOpen = true;
    char first[kNameLength] = "";
    if (window > 0)
        window_name_of(kInput, first);
    else
        std::snprintf(first, sizeof first, "%s", a.input);
    // Without a derived name the result field is left empty, and generate refuses to run until one
    // is entered.
    if (!first[0] || TalvanGenerateFileName(first, "FRET", "lv", a.result) != 1) a.result[0] = 0;
    // Only a window can change or be entered by the pointer; close_input cancels both
    // registrations.
    if (window > 0) {
        WMProcDisplayChange(kInput, input_changed, nullptr);
        WMAddEventHandler(kInput, 16, enter_cb, nullptr);
    }
    WMUpdateGroup(16);
    WMEnableGroup(64);
    WMEnableGroup(128);
}

// Takes a computed factor into the page and, as xtalk_cb does for a typed one, saves it as the
// last used.
void crosstalk_store(bool donor, float factor) {
    App& a = app();
    int i = donor ? 0 : 1;
    a.rows[i].crosstalk = factor;
    IWSetConfigFloat(kXtalkKeys[i], 6, factor);
    IWSaveUserConfig();
    WMUpdateGroup(64);
}

// Checks the settings, asks before overwriting, runs the pass, waits for the viewer and then opens
// the result on the second page. Each return after the wait cursor is installed has to reset it.
void generate(void*) {
    App& a = app();
    fret_stop_picking();
    if (!a.inputOpen) return;
    const float bg[3] = {a.rows[0].background, a.rows[1].background, a.rows[2].background};
    for (int i = 0; i < 3; ++i)
        if (std::fabs(bg[i]) < 0.0001f) WMShowWarningNA(&a.bgZeroWarn, "%s", kZeroWarnings[i]);
    if (!a.result[0]) {
        WMShowWarning("Could not open results file %s", a.result);
        return;
    }
    if (result_exists(a.result) &&
        !WMConfirm("Result Image %s Exists.\nDo you want to Overwrite it?", a.result))
        return;
    fret::Params p;
    p.donor = a.rows[0].channel;
    p.acceptor = a.rows[1].channel;
    p.fret = a.rows[2].channel;
    p.bD = bg[0];
    p.bA = bg[1];
    p.bF = bg[2];
    p.xD = a.rows[0].crosstalk;
    p.xA = a.rows[1].crosstalk;
    char first[kNameLength] = "";
    // For a window the title should name the image file behind it, not the window number.
    if (input_window() > 0)
        window_name_of(kInput, first);
    else
        std::snprintf(first, sizeof first, "%s", a.input);
    WMInstallWaitCursor(a.mainShell);
    // The flag is up exactly as long as make_result runs, and is lowered before its code is
    // examined.
    a.writing = true;
    bool openFailed = false;
    int rc = fret::make_result(kInput, kResult, a.result, p, first, &openFailed);
    a.writing = false;
    if (rc != 0) {
        WMResetCursor(a.mainShell);
        WMShowWarning(
            openFailed ? "Could not open results file %s" : "Could not write results file %s",
            a.result);
        return;
    }
    // A function set in viewerWait takes the place of starting the viewer.
    int viewer = a.viewerWait ? a.viewerWait(a.result) : wait_for_viewer(a.result);
    // Only the time limit ends the run here. With other codes the search for a window still
    // decides, and finding none just resets the cursor.
    if (viewer == -2) {
        WMResetCursor(a.mainShell);
        WMShowWarning("The viewer did not load %s", a.result);
        return;
    }
    int window = 0;
    // A result named by a number is itself the window; a file has to be looked for among the
    // displayed ones.
    if (is_window_name(a.result) && std::atoi(a.result) >= 1)
        window = std::atoi(a.result);
    else
        window = window_showing(a.result);
    if (window > 0) {
        results_open_window(window);
        WMTabManagerSetPage(a.tabs, 2);
        set_message("Choose Analyze Results tab to measure FRET");
    }
    WMResetCursor(a.mainShell);
}

void build_fret_page() {
    App& a = app();
    WMAddGetFile("FRET Input Image  ", input_dir, input_pattern, kNameLength, 40, a.input,
                 input_check, nullptr, 1, 16);
    WMAddToolTip("FRET experiment image");
    WMNewRow();
    WMAddGetFile("FRET Results Image", result_dir, result_pattern, kNameLength, 40, a.result,
                 nullptr, nullptr, 1, 16);
    WMAddToolTip("Destination for the Net FRET / Efficiency image");
    WMNewRow();
    // The generate button shares the row above the table so that the page
    // fits the height the tab manager gives it.
    a.generate = WMAddFuncButton("Generate FRET Results Image", generate, nullptr, 0, 0);
    WMAddToolTip("Click to generate the Net FRET / FRET Efficiency image");
    // Disabled until input_check has accepted an image.
    WMSetSensitiveField(a.generate, 0);
    WMAddFuncButton("Get Last Used Crosstalk Values", last_xtalk_cb, nullptr, 1, 64);
    WMAddToolTip("Recall the most-recently used Crosstalk factors");
    WMNewRow();

    // The fields are given the addresses of these limits, so they are static and outlive this
    // function.
    static int box_min = 1, box_max = 50, step = 1;
    static float x_min = 0, x_max = 20;
    static int no_decimals = 0, four = 4;
    static const char* names[3] = {"Donor", "Acceptor", "FRET"};
    static const char* tips[3] = {
        "Channel representing normal Donor Ex/Em", "Channel representing normal Acceptor Ex/Em",
        "Channel representing FRET measurement\n(Donor Ex / Acceptor Em)"};
    static const char* get_tips[3] = {"Donor channel", "Acceptor channel",
                                      "FRET experiment channel"};
    static char* initial[] = {const_cast<char*>("---/---")};
    // Four rows of six cells, filled in order: the headings, then one row per channel. Each row
    // has to add exactly six, or the later cells would shift.
    WMStartTable(4, 6, 0);
    WMAddInfoButton(" ", nullptr);
    WMAddInfoButton("Channel", nullptr);
    WMAddInfoButton("Background", nullptr);
    WMAddToolTip("Background intensity value");
    WMAddInfoButton(" ", nullptr);
    WMAddInfoButton("Box", nullptr);
    WMAddToolTip("Size of square box to use for averaging");
    WMAddInfoButton("Crosstalk", nullptr);
    WMAddToolTip("Calculated Donor and Acceptor Crosstalk factors");
    for (int i = 0; i < 3; ++i) {
        ChannelRow& row = a.rows[i];
        WMAddInfoButton(names[i], nullptr);
        WMAddToolTip("%s", tips[i]);
        // The row index travels in the client pointer and is cast back in the callbacks. The
        // placeholder label stands until input_check resets the list with real channels.
        row.combo = WMAddComboBox(row.label, initial, 1, sizeof row.label, 10, 0, channel_cb,
                                  reinterpret_cast<void*>(intptr_t(i)), 1, 64);
        WMAddFloatField(&row.background, 1, 8, 12, nullptr, nullptr, &no_decimals, nullptr, nullptr,
                        1, 128);
        row.getToggle = WMAddToggleButton(" Get ", &row.get, get_cb,
                                          reinterpret_cast<void*>(intptr_t(i)), 1, 128);
        WMAddToolTip(
            "Click this On, then click the\nmouse in a non-signal part of\nof the image "
            "to estimate background\nintensity offset of %s.\nToggle Off to enable ROI "
            "selection.",
            get_tips[i]);
        WMAddIntField(&row.box, 1, 4, 4, &box_min, &box_max, &step, box_cb,
                      reinterpret_cast<void*>(intptr_t(i)), 1, 128);
        // The FRET row has no crosstalk factor, so a blank button fills its sixth cell.
        if (i < 2)
            WMAddFloatField(&row.crosstalk, 1, 8, 10, &x_min, &x_max, &four, xtalk_cb,
                            reinterpret_cast<void*>(intptr_t(i)), 1, 64);
        else
            WMAddInfoButton(" ", nullptr);
    }
    WMEndTable();
}

}  // namespace fretmeter
