// The standard dialog: file slot rows, acceptance of inputs and output
// names, the output check, the region panel and the Region Details, Options
// and Header Labels windows, the watch on the input window, and the naming
// and colours of output windows.

#include <X11/Intrinsic.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formkit/formkit.h"
#include "imwin/imwin.h"
#include "internal.hpp"
#include "toolutils/talvanutils.h"

namespace procdlg {
namespace {

// The position in this list is the value of g.dataTypeChoice and the index into the table of
// data_type_changed, so the two must be reordered together.
char* g_data_type_labels[5] = {
    const_cast<char*>("1 byte integer"), const_cast<char*>("2 byte signed integer"),
    const_cast<char*>("2 byte unsigned integer"), const_cast<char*>("4 byte floating-point"),
    const_cast<char*>("No Change")};
// Index 1, the current section, is the value that apply_to_changed and reset_do_it_label test for.
char* g_apply_labels[2] = {const_cast<char*>("All Sections"), const_cast<char*>("Current Section")};

Widget g_select_button = nullptr, g_details_button = nullptr;
// Bounds of the region fields (upper bounds follow the input).
int g_one = 1, g_zero = 0, g_last_plane = 0, g_last_time = 0;

// Carries a slot number inside a callback's pointer argument, going through intptr_t because int
// and pointers may differ in size. Passing the address of a loop variable instead would leave the
// callbacks pointing at a dead variable.
void* client_of(int value) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(value));
}
// Reverses client_of.
int value_of(void* client) {
    return static_cast<int>(reinterpret_cast<intptr_t>(client));
}

// Cuts text that is too long at size - 1 characters and still ends it; a null source gives an
// empty string. The two buffers must not overlap.
void set_text(char* to, size_t size, const char* from) {
    std::snprintf(to, size, "%s", from ? from : "");
}

// Null is accepted because the layouts differ: the scanner layout sets region fields 0 to 3 only,
// yet IPGetIFile goes through 0 to 9.
void enable(Widget w, bool on) {
    if (!w) return;
    on ? WMEnableField(w) : WMDisableField(w);
}

// The eight characters compared include the colon, so the bare word does not match; case is
// ignored.
bool starts_with_vaultex(const char* name) {
    return strncasecmp(name, "vaultex:", 8) == 0;
}

// ---- region rules ----

void xy_changed(void*) {
    // The extent holds first, last and step for each axis: x in 0 to 2, y in 3 to 5, z in 6 to 8
    // and t in 9 to 11. The last values are inclusive.
    int* e = region->inputExtent;
    // A start past the last column or row puts both axes back to the full image, not just the one
    // at fault.
    if (region->x0 > e[1] || region->y0 > e[4]) {
        region->x0 = e[0];
        region->nx = e[1] - e[0] + 1;
        region->y0 = e[3];
        region->ny = e[4] - e[3] + 1;
    }
    // The user edits start and size, and the inclusive end follows: a start of 10 with a width of
    // 5 ends at 14.
    region->x1 = region->x0 + region->nx - 1;
    region->y1 = region->y0 + region->ny - 1;
    // Shows the typed rectangle in the window of the first input and records the stream, so that
    // cancel_selection can take it down later.
    int first = first_input_slot();
    if (first > 0) {
        const int rect[4] = {region->x0, region->y0, region->x1, region->y1};
        UpdateSelectRegion(first, rect);
        g.selectionStream = first;
    }
    // The callback runs once the ends are consistent and before the fields are redrawn, so values
    // it changes are shown too.
    call_plain(IP_CB_REGION_CHANGED);
    WMUpdateGroup(kGroupRegion);
}

void z_changed(void*) {
    // With a single section the end always follows the start. Over all sections a reversed range,
    // such as 7 to 3, falls back to the full extent.
    if (region->sectionMode != IP_ALL_SECTIONS) {
        region->z1 = region->z0;
    } else if (region->z0 > region->z1) {
        region->z0 = region->inputExtent[6];
        region->z1 = region->inputExtent[7];
    }
    call_plain(IP_CB_REGION_CHANGED);
    WMUpdateGroup(kGroupRegion);
}

void t_changed(void*) {
    // A reversed range, or either end past the last time point, restores both ends.
    int last = region->inputExtent[10];
    if (region->t0 > region->t1 || region->t0 > last || region->t1 > last) {
        region->t0 = region->inputExtent[9];
        region->t1 = last;
    }
    call_plain(IP_CB_REGION_CHANGED);
    WMUpdateGroup(kGroupRegion);
}

void data_type_changed(void*) {
    // Indexed by the menu position: choices 0 to 3 give modes 0, 1, 6 and 2. Any other value,
    // including the last entry "No Change", gives 3.
    static const int modes[4] = {0, 1, 6, 2};
    int c = g.dataTypeChoice;
    region->outputDataType = c >= 0 && c < 4 ? modes[c] : 3;
}

void wave_toggled(void*) {
    call_plain(IP_CB_WAVE_TOGGLE);
}

void follow_displayed_section() {
    // Copies the position shown in the first input's window and narrows the z range to that one
    // section. Without an open input, or when the window cannot tell its position, the region
    // keeps its values.
    int first = first_input_slot();
    int z = 0, w = 0, t = 0, p = 0;
    if (first > 0 && IWRtDisSec_ZWTP(first, &z, &w, &t, &p) >= 0) {
        region->curIn[0] = z;
        region->curIn[1] = w;
        region->curIn[2] = t;
        region->curIn[3] = p;
        region->z0 = region->z1 = z;
    }
}

void apply_to_changed(void*) {
    if (g.applyTo == 1) {
        set_text(g.doItLabel, sizeof g.doItLabel, "Do Section");
        // Only the all-sections mode is replaced, so another single-section mode set earlier
        // survives.
        if (region->sectionMode == IP_ALL_SECTIONS) region->sectionMode = IP_CURRENT_SECTION;
        follow_displayed_section();
        WMUpdateGroup(kGroupRegion);
    } else {
        set_text(g.doItLabel, sizeof g.doItLabel, "  Do It  ");
        region->sectionMode = IP_ALL_SECTIONS;
        // Going back to all sections drops whatever part the user had chosen: every range and step
        // is taken from the input again, and the drawn rectangle is removed because it no longer
        // matches.
        int* e = region->inputExtent;
        region->x0 = e[0];
        region->x1 = e[1];
        region->nx = e[1] - e[0] + 1;
        region->y0 = e[3];
        region->y1 = e[4];
        region->ny = e[4] - e[3] + 1;
        region->z0 = e[6];
        region->z1 = e[7];
        region->dz = e[8];
        region->t0 = e[9];
        region->t1 = e[10];
        region->dt = e[11];
        WMUpdateGroup(kGroupRegion);
        cancel_selection();
    }
    // The button may still be null, as build_dialog creates it after the Apply To menu.
    if (region->doItButton) WMChangeText(region->doItButton, "%s", g.doItLabel);
    // Either choice starts the output position again from zero.
    for (int k = 0; k < 4; ++k) region->curOut[k] = 0;
}

// ---- windows ----

void scratch_size_changed(void*) {
    // The size reaches an output only if a slot is in use; otherwise it just stays in
    // g.scratchSize.
    int out = first_output_slot();
    if (out > 0) IWAlScratchSize(out, g.scratchSize);
}

void close_options(void*) {
    // The Options window is built anew at each opening, so its number is forgotten here. The
    // details and labels windows keep theirs and are only hidden.
    if (g.optionsMenu >= 0) {
        WMUndisplaySubMenu(g.optionsMenu);
        g.optionsMenu = -1;
    }
}

void options_cb(void*) {
    g.optionsMenu = WMInitSubMenu("Options");
    region->scratchSizeLabel =
        WMAddInfoButton("Scratch Size:", const_cast<char*>("Region ScratchSize"));
    WMAddIntField(&g.scratchSize, 1, 10, 12, nullptr, nullptr, nullptr, scratch_size_changed,
                  nullptr, 0, kGroupRegion);
    WMAddSeparator();
    WMAddFuncButton("Close", close_options, nullptr, 0, 0);
    WMDisplaySubMenu(g.optionsMenu);
}

void close_details(void*) {
    if (g.detailsMenu >= 0) WMUndisplaySubMenu(g.detailsMenu);
}

void close_labels(void*) {
    if (g.labelsMenu >= 0) WMUndisplaySubMenu(g.labelsMenu);
}

void done_cb(void*) {
    IPQuit();
}
void do_it_cb(void*) {
    IPDoIt();
}
void select_cb(void*) {
    SelectRegionCB();
}
void reset_cb(void*) {
    ResetRegion();
}
void details_cb(void*) {
    RegionDetailsCB();
}
void labels_cb(void*) {
    ViewLabels();
}
void input_cb(void* client) {
    IPGetIFile(value_of(client));
}
void output_cb(void* client) {
    IPGetOFile(value_of(client));
}

// Display-change notices of the window behind stream 1.
void input_watcher(void*, XEvent* event) {
    if (!event) return;
    // Only a client message carries a code, in its sixth 16-bit item. Other events count as code 0
    // and take the display-change path below.
    int code = event->type == ClientMessage ? event->xclient.data.s[5] : 0;
    if (code == 681) {
        // Once the watch has ended, a repeated notice is ignored, so the callback and the close
        // below run once for each watch.
        if (!g.watchActive) return;
        // The application is told while the stream is still open; the watch is cancelled next and
        // the stream closed last.
        call_plain(IP_CB_INPUT_CLOSED);
        WMCancelDisplayChange(1);
        int first = first_input_slot();
        if (first > 0) IMClose(first);
        g.watchActive = 0;
        if (region->exitOnInputClose) {
            WMLogMessage("%s: Exiting because Input source was closed...", g.program);
            std::fflush(nullptr);
            std::exit(0);
        }
        return;
    }
    // These events stay off while the region follows the window and the application's handler
    // runs. A return added before the matching enable call would leave them off.
    WMDisableIMWINEvent();
    if (region->sectionMode != IP_ALL_SECTIONS) {
        follow_displayed_section();
        WMUpdateGroup(kGroupRegion);
    }
    // The application's own handler comes last, so it sees the section already updated in the
    // region.
    if (region->displayChangeFns[1])
        region->displayChangeFns[1](region->displayChangeArgs[1], event);
    WMEnableIMWINEvent();
}

// A refused input: the slot is emptied and the panel reset.
void refuse_input(int slot, bool close_stream) {
    // The stream is closed only when the caller had opened it. The slot goes back to declared with
    // an empty name, so the user can type another one.
    if (close_stream) IMClose(slot);
    region->slotNames[slot][0] = '\0';
    region->slotKinds[slot] = IP_SLOT_INPUT_DECLARED;
    IPReinitEverything();
    WMUpdateGroup(kGroupSlots);
}

// "%s" formatting of a message with one argument into a string.
std::string format1(const char* format, const char* argument) {
    // The format must take exactly one string. Results longer than 599 characters are cut, which
    // keeps a long file name from overrunning the buffer.
    char text[600];
    std::snprintf(text, sizeof text, format, argument);
    return text;
}

// A file row is one nested form: the next row hangs under its text field,
// which is taller than the button that starts the row.
void start_file_row() {
    WMStartForm(0, "slot");
}
void end_file_row() {
    WMAttachRightSide();
    WMEndForm();
    WMAttachRightSide();
    WMNewRow();
}

}  // namespace

// Puts back the label that fits the Apply To choice, as IPCheckOFile does after each failure. The
// wording has to match that of apply_to_changed.
void reset_do_it_label() {
    set_text(g.doItLabel, sizeof g.doItLabel,
             region->applyToEnabled && g.applyTo == 1 ? "Do Section" : "  Do It  ");
    if (region->doItButton) WMChangeText(region->doItButton, "%s", g.doItLabel);
}

void cancel_selection() {
    // Stream 0 means that no selection is shown, so repeated calls do nothing. The number is
    // recorded by xy_changed and SelectRegionCB.
    if (g.selectionStream != 0) {
        CancelSelectRegion(g.selectionStream);
        g.selectionStream = 0;
    }
}

// The order of the calls is the layout: input rows, output rows, region buttons, wavelengths, the
// application's own rows, status, Apply To and the bottom buttons. Fields that need an input start
// disabled, and IPGetIFile enables them.
void build_dialog() {
    for (int s = 1; s < IP_SLOTS; ++s) {
        if (region->slotKinds[s] != IP_SLOT_INPUT_DECLARED) continue;
        start_file_row();
        WMAddGetFile(region->slotLabels[s], region->dataFolder, nullptr, 256, 32,
                     region->slotNames[s], input_cb, client_of(s), 0, kGroupSlots);
        end_file_row();
    }
    for (int s = 1; s <= 7; ++s) {
        if (region->slotKinds[s] != IP_SLOT_OUTPUT_DECLARED) continue;
        // Proposes the number of the next free window as the name. A name of digits alone also
        // keeps IPCheckOFile from creating a disk file for it.
        if (g.defaultOutput) std::snprintf(region->slotNames[s], 256, "%d", TalvanNextFreeWindow());
        start_file_row();
        WMAddGetFile(region->slotLabels[s], region->dataFolder, nullptr, 256, 32,
                     region->slotNames[s], output_cb, client_of(s), 0, kGroupSlots);
        end_file_row();
        // The slot counts as named even while its field is empty; IPCheckOFile is what refuses an
        // empty name.
        region->slotKinds[s] = IP_SLOT_OUTPUT_NAMED;
    }
    WMAdjustToFixedFont(0);
    g_select_button = region->selectRegionButton =
        WMAddFuncButton("Select Region", select_cb, nullptr, 0, 0);
    WMDisableField(g_select_button);
    g.resetButton = WMAddFuncButton("Reset", reset_cb, nullptr, 0, 0);
    WMDisableField(g.resetButton);
    g_details_button = WMAddFuncButton("Details...", details_cb, nullptr, 0, 0);
    WMNewRow();
    // One nested form, as the Apply To row below: the separator hangs under
    // the toggles, not under the shorter caption.
    WMStartForm(0, "wavelengths");
    WMAddInfoButton("Wavelengths", const_cast<char*>("Region Wavelengths"));
    // All toggles are made now, since opening an input only relabels and enables them. Each is
    // tied to its own entry in waveSelected.
    for (int w = 0; w < IP_MAX_WAVES; ++w) {
        region->waveToggles[w] = WMAddToggleButton("---", &region->waveSelected[w], wave_toggled,
                                                   nullptr, 0, kGroupRegion);
        WMDisableField(region->waveToggles[w]);
    }
    WMEndForm();
    WMAddSeparator();
    // Tested before the call so that the extra row and separator appear only when the application
    // adds options here.
    if (callback(IP_CB_OPTIONS)) {
        call_plain(IP_CB_OPTIONS);
        WMNewRow();
        WMAddSeparator();
    }
    if (g.statusBar) {
        // The extra offset is meant for the status bar alone and is set back to zero before the
        // text row.
        WMSetOffset(0, 0, 10, 0);
        WMNewRow();
        WMAddStatusBar(nullptr, 0, 100, &g.progress, 0, kGroupProgress);
        WMAttachRightSide();
        WMSetOffset(0, 0, 0, 0);
        WMNewRow();
        g.progressLabel = WMAddText(g.progressText, 50, kGroupProgress);
        WMAttachRightSide();
        WMAddSeparator();
    }
    WMNewRow();
    // One nested form, so that the rows below hang under its tallest widget
    // (the option menu) rather than under the short caption.
    const bool apply_row = region->applyToEnabled || region->optionsEnabled;
    if (apply_row) WMStartForm(0, "applyTo");
    if (region->applyToEnabled) {
        WMAddInfoButton("Apply To: ", const_cast<char*>("Region ApplyTo"));
        region->applyToMenu = WMAddOptionMenu(g_apply_labels, 2, &g.applyTo, apply_to_changed,
                                              nullptr, 1, kGroupRegion);
        WMDisableField(region->applyToMenu);
    }
    if (region->optionsEnabled) WMAddFuncButton("Options...", options_cb, nullptr, 0, 0);
    if (apply_row) {
        WMEndForm();
        WMAddSeparator();
    }
    g.doneButton = WMAddDoneButton(nullptr, done_cb, nullptr, 0, 0);
    WMAttachBottom(g.doneButton);
    region->doItButton = WMAddFuncButton(g.doItLabel, do_it_cb, nullptr, 0, 0);
    WMAttachBottom(region->doItButton);
    WMDisableField(region->doItButton);
    // This callback is called with its registered argument and the record, unlike those run
    // through call_plain, so the registered function must have that signature. It comes after the
    // Do It button, which places the application's buttons behind it.
    if (IPFunction fn = callback(IP_CB_BUTTONS))
        reinterpret_cast<void (*)(int, IPAppRecord*)>(fn)(region->callbackArgs[IP_CB_BUTTONS],
                                                          region);
    // Without a help tag of its own, the program's title serves as one.
    if (!region->helpTag[0]) set_text(region->helpTag, sizeof region->helpTag, region->title);
    if (Widget help = WMAddHelpButton(region->helpTag)) WMAttachBottom(help);
    WMSetAutoMap(0);
    // The details window is built along with the dialog, so its fields exist when the first input
    // is opened; it is shown only on request.
    SetupRegionDetailsMenu();
    WMDisplay();
}

}  // namespace procdlg

using namespace procdlg;

extern "C" {

// Builds one of two layouts. The scanner one offers the x and y fields and the data type only; the
// other adds z, time, the label viewer and, where allowed, an output header label.
void SetupRegionDetailsMenu(void) {
    g.detailsMenu = WMInitSubMenu("Region Details");
    // The z and time fields are given the addresses of these two variables, so IPGetIFile can move
    // the upper bounds later without rebuilding the window.
    g_last_plane = region->inputExtent[7];
    g_last_time = region->inputExtent[10];
    if (scanner_product()) {
        WMStartTable(3, 3, 0);
        WMAddInfoButton("Image Rows/Cols", const_cast<char*>("Region Dimensions"));
        WMAddText(region->columnsText, 8, kGroupRegion);
        WMAddText(region->rowsText, 8, kGroupRegion);
        WMAddInfoButton("Start Col/Row", const_cast<char*>("Region SubRegion"));
        // The offset stays in force for the fields that follow. Start positions, which the region
        // counts from zero, get 1; it must return to 0 before the sizes, which are plain counts.
        WMSetIntFieldOffset(1);
        region->regionFields[0] = WMAddIntField(&region->x0, 1, 6, 8, nullptr, nullptr, nullptr,
                                                xy_changed, nullptr, 0, kGroupRegion);
        region->regionFields[1] = WMAddIntField(&region->y0, 1, 6, 8, nullptr, nullptr, nullptr,
                                                xy_changed, nullptr, 0, kGroupRegion);
        WMSetIntFieldOffset(0);
        WMAddInfoButton("Width/Height", const_cast<char*>("Region SubRegion"));
        region->regionFields[2] = WMAddIntField(&region->nx, 1, 6, 8, nullptr, nullptr, nullptr,
                                                xy_changed, nullptr, 0, kGroupRegion);
        region->regionFields[3] = WMAddIntField(&region->ny, 1, 6, 8, nullptr, nullptr, nullptr,
                                                xy_changed, nullptr, 0, kGroupRegion);
        WMEndTable();
        WMAddSeparator();
        // Nested, as below: the Close row hangs under the menu, not under
        // the shorter caption.
        WMStartForm(0, "dataType");
        g.dataTypeCaption = WMAddInfoButton("Data Type:", const_cast<char*>("Region DataType"));
        g.dataTypeMenu = WMAddOptionMenu(g_data_type_labels, 5, &g.dataTypeChoice,
                                         data_type_changed, nullptr, 0, kGroupRegion);
        WMEndForm();
    } else {
        WMAdjustToFixedFont(1);
        WMStartForm(1, "Input Specifications");
        // Nested: the button below hangs under the text, not under the
        // shorter caption.
        WMStartForm(0, "dimensions");
        WMAddInfoButton("Dimensions (XYZT)", const_cast<char*>("Region Dimensions"));
        WMAddText(region->dimensionsText, 20, kGroupRegion);
        WMAttachRightSide();
        WMEndForm();
        WMNewRow();
        g.viewLabelsButton = WMAddFuncButton("View Header Labels...", labels_cb, nullptr, 0, 0);
        WMDisableField(g.viewLabelsButton);
        WMEndForm();
        WMNewRow();
        WMStartForm(1, "Output Options");
        // Three rows of five cells: the x/y row fills its cells with a caption and four fields,
        // while the z and time rows have three fields and need an empty caption at the end.
        // Without those the next row would begin in the wrong column.
        WMStartTable(3, 5, 0);
        WMAddInfoButton(XY_str, const_cast<char*>("Region X/Y/Width/Height"));
        WMSetIntFieldOffset(1);
        region->regionFields[0] = WMAddIntField(&region->x0, 1, 5, 6, nullptr, nullptr, nullptr,
                                                xy_changed, nullptr, 0, kGroupRegion);
        region->regionFields[1] = WMAddIntField(&region->y0, 1, 5, 6, nullptr, nullptr, nullptr,
                                                xy_changed, nullptr, 0, kGroupRegion);
        WMSetIntFieldOffset(0);
        region->regionFields[2] = WMAddIntField(&region->nx, 1, 5, 6, nullptr, nullptr, nullptr,
                                                xy_changed, nullptr, 0, kGroupRegion);
        region->regionFields[3] = WMAddIntField(&region->ny, 1, 5, 6, nullptr, nullptr, nullptr,
                                                xy_changed, nullptr, 0, kGroupRegion);
        WMAddInfoButton(Z_str, const_cast<char*>("Region Z"));
        WMSetIntFieldOffset(1);
        // The indexes do not follow the rows: z uses 7 to 9 although it comes before time, which
        // uses 4 to 6. IPGetIFile enables the fields by these numbers.
        region->regionFields[7] = WMAddIntField(&region->z0, 1, 5, 6, &g_zero, &g_last_plane,
                                                nullptr, z_changed, nullptr, 0, kGroupRegion);
        region->regionFields[8] = WMAddIntField(&region->z1, 1, 5, 6, &g_zero, &g_last_plane,
                                                nullptr, z_changed, nullptr, 0, kGroupRegion);
        WMSetIntFieldOffset(0);
        region->regionFields[9] = WMAddIntField(&region->dz, 1, 5, 6, &g_one, &g_last_plane,
                                                nullptr, z_changed, nullptr, 0, kGroupRegion);
        WMAddInfoButton("", nullptr);
        WMAddInfoButton(T_str, const_cast<char*>("Region Time"));
        WMSetIntFieldOffset(1);
        region->regionFields[4] = WMAddIntField(&region->t0, 1, 5, 6, &g_zero, &g_last_time,
                                                nullptr, t_changed, nullptr, 0, kGroupRegion);
        region->regionFields[5] = WMAddIntField(&region->t1, 1, 5, 6, &g_zero, &g_last_time,
                                                nullptr, t_changed, nullptr, 0, kGroupRegion);
        WMSetIntFieldOffset(0);
        region->regionFields[6] = WMAddIntField(&region->dt, 1, 5, 6, &g_one, &g_last_time, nullptr,
                                                t_changed, nullptr, 0, kGroupRegion);
        WMAddInfoButton("", nullptr);
        WMEndTable();
        // Time starts disabled and is opened up only for an input with more than one time point.
        for (int k = 4; k <= 6; ++k) WMDisableField(region->regionFields[k]);
        WMAddSeparator();
        // The header label row needs permission, at least one output and no callback that takes
        // over the whole run.
        bool labels = g.headerLabelsAllowed && g.outputCount > 0 && !callback(IP_CB_WHOLE_RUN);
        if (labels) WMStartTable(2, 2, 0);
        g.dataTypeCaption = WMAddInfoButton("Data Type", const_cast<char*>("Region DataType"));
        // The menu and the optional colour toggle share one cell of the two by two table, so they
        // are wrapped in a form; otherwise the toggle would take the cell of the next caption.
        if (labels) WMStartForm(0, "dataTypeForm");
        g.dataTypeMenu = WMAddOptionMenu(g_data_type_labels, 5, &g.dataTypeChoice,
                                         data_type_changed, nullptr, 0, kGroupRegion);
        if (g.rgb)
            region->displayInColorToggle = WMAddToggleButton("Display In Color", &g.displayInColor,
                                                             nullptr, nullptr, 0, kGroupRegion);
        if (labels) {
            WMEndForm();
            WMAddInfoButton("Header Label", const_cast<char*>(" Region AddHeaderLabel"));
            WMAddCharField(g.headerLabel, 80, 40, nullptr, nullptr, 0, kGroupRegion);
            WMEndTable();
        }
        WMEndForm();
    }
    // Both layouts set the caption and the menu, so this applies to either.
    if (!g.dataTypeEnabled) {
        WMDisableField(g.dataTypeCaption);
        WMDisableField(g.dataTypeMenu);
    }
    WMNewRow();
    WMAddFuncButton("Close", close_details, nullptr, 0, 0);
    WMAddHelpButton("Region RegionDetails");
}

void RegionDetailsCB(void) {
    // A negative number means that the window has not been built.
    if (g.detailsMenu < 0) return;
    WMDisplaySubMenu(g.detailsMenu);
    WMPositionMenu(WMRtSubMenuShell(g.detailsMenu));
}

void UpdateLabelsMenu(void) {
    if (g.labelsMenu < 0 || !g.labelsList) return;
    // All rows share the one buffer labelLine, so it must be filled before each update call. Ten
    // blank lines go first, as many as the list was made for, and then the ten current ones.
    for (int k = 0; k < 10; ++k) {
        g.labelLine[0] = '\0';
        WMUpdateField(g.labelsList);
    }
    char titles[10 * 80] = {};
    int count = 0;
    // Before any input is opened the stream is 0, the count stays 0 and every row is left blank.
    if (g.labelsStream > 0) IMRtLab(g.labelsStream, titles, &count);
    for (int k = 0; k < 10; ++k) {
        // Labels lie in blocks of 80 bytes, so label 2 starts at byte 160. The limit of 79
        // characters keeps an unterminated block from running into the next.
        if (k < count)
            std::snprintf(g.labelLine, 80, "%.79s", titles + k * 80);
        else
            g.labelLine[0] = '\0';
        WMUpdateField(g.labelsList);
    }
}

void ViewLabels(void) {
    // Built at the first request and reused afterwards; the labels are read again each time it is
    // opened.
    if (g.labelsMenu < 0) {
        g.labelsMenu = WMInitSubMenu("Header Labels");
        WMStartScrolledWindow(650, 200);
        g.labelsList = WMAddScrolledText(g.labelLine, &g.labelLineLimit, 10, 0);
        WMEndScrolledWindow();
        WMAddSeparator();
        WMAddFuncButton("Close", close_labels, nullptr, 0, 0);
    }
    WMDisplaySubMenu(g.labelsMenu);
    UpdateLabelsMenu();
}

void SelectRegionCB(void) {
    // Without an input there is no window to draw in. Otherwise events are enabled before the
    // selection starts, and update_region receives the rectangle.
    int first = first_input_slot();
    if (first <= 0) return;
    WMEnableIMWINEvent();
    SelectRegion(first, update_region);
    g.selectionStream = first;
}

// Takes a rectangle of inclusive corners, so columns 10 to 19 give a width of 10. It reports a
// drawn region, not a changed one, and does not send the rectangle back to the window as
// xy_changed does.
void update_region(int* rect) {
    region->x0 = rect[0];
    region->y0 = rect[1];
    region->x1 = rect[2];
    region->y1 = rect[3];
    region->nx = rect[2] - rect[0] + 1;
    region->ny = rect[3] - rect[1] + 1;
    call_plain(IP_CB_REGION_DRAWN);
    WMUpdateGroup(kGroupRegion);
}

// Restores ranges and steps from the input's extent but leaves the section mode alone. The
// callback comes last, when the old rectangle is gone.
void ResetRegion(void) {
    int* e = region->inputExtent;
    region->x0 = e[0];
    region->x1 = e[1];
    region->nx = e[1] - e[0] + 1;
    region->y0 = e[3];
    region->y1 = e[4];
    region->ny = e[4] - e[3] + 1;
    region->z0 = e[6];
    region->z1 = e[7];
    region->dz = e[8];
    region->t0 = e[9];
    region->t1 = e[10];
    region->dt = e[11];
    WMUpdateGroup(kGroupRegion);
    cancel_selection();
    call_plain(IP_CB_REGION_CHANGED);
}

// Returns the panel to its state without an input. Toggles are tested for null, and so are the
// buttons inside enable, so it does not matter which of them were built.
void IPReinitEverything(void) {
    std::memset(region->inputExtent, 0, sizeof region->inputExtent);
    set_text(region->dimensionsText, sizeof region->dimensionsText, " ");
    set_text(region->columnsText, sizeof region->columnsText, " ");
    set_text(region->rowsText, sizeof region->rowsText, " ");
    for (int w = 0; w < IP_MAX_WAVES; ++w) {
        if (region->waveToggles[w]) {
            WMChangeText(region->waveToggles[w], "---");
            WMDisableField(region->waveToggles[w]);
            WMUpdateField(region->waveToggles[w]);
        }
        region->waveValues[w] = 0;
    }
    Widget fields[12];
    IPGetRegionWidgets(fields);
    for (int k = 0; k < 7; ++k)
        if (fields[k]) {
            WMUpdateField(fields[k]);
            WMDisableField(fields[k]);
        }
    region->waveListText[0] = '\0';
    for (Widget w : {region->selectRegionButton, g.viewLabelsButton, g.resetButton,
                     region->doItButton, region->applyToMenu})
        enable(w, false);
}

// Works in stages: release the old stream, identify the name, open it, refuse unsuitable inputs,
// and only then fill in the region and tell the application. A failure after the open must go
// through refuse_input with true, or the stream stays open.
void IPGetIFile(int slot) {
    if (slot <= 0 || slot >= IP_SLOTS) return;
    const bool scanner = scanner_product();
    // Taken once, before the slot's state changes below; the later test for the main input relies
    // on this value.
    int first = first_input_slot();
    cancel_selection();
    // Loading the main input again first lets go of the old one. Both callbacks run before
    // IMClose, so the application can still use the stream in them.
    if (slot == first && region->slotKinds[slot] == IP_SLOT_INPUT_OPEN) {
        if (IPFunction fn = callback(IP_CB_INPUT_CLOSING))
            reinterpret_cast<void (*)(int)>(fn)(slot);
        if (g.watchActive) {
            WMCancelDisplayChange(slot);
            g.watchActive = 0;
        }
        call_plain(IP_CB_INPUT_CLOSED);
        IMClose(slot);
        region->slotKinds[slot] = IP_SLOT_INPUT_DECLARED;
    }
    char* name = region->slotNames[slot];
    int window = 0;
    if (!starts_with_vaultex(name)) {
        // The result is negative for a missing name, zero for a file on disk and positive for a
        // window. Windows skip the header checks, and so do names with the special prefix, for
        // which window stays 0.
        window = IWFileExist(name);
        if (window < 0) {
            report_error("File doesn't exist", "Input file doesn't exist");
            return;
        }
        if (window == 0) {
            struct stat st;
            // A directory exists too, so it is caught here, before its header would be read.
            if (stat(name, &st) == 0 && S_ISDIR(st.st_mode)) {
                report_error("Incomplete filename", "Input file name is incomplete");
                return;
            }
            // Four identifiers pass without a question; 0xC0A0 and 0xA0C0 are the same two bytes
            // in either order. A result of -1 means the file could not be opened and -2 that no
            // identifier was found; anything else is left to the user.
            int id = IMRtHeaderID(name);
            if (id == int(IM_FILE_ID) || id == int(IM_FILE_ID_SWAPPED) || id == 0xC0A0 ||
                id == 0xA0C0) {
                // an image file of the system's format
            } else if (id == -1) {
                if (region->batch) WMConfirmError("Could Not Open Input File for Identification");
                report_error("Could Not Open Input File for Identification",
                             "Could Not Open Input File for Identification");
                return;
            } else if (id == -2) {
                const char* text =
                    scanner ? "Could Not Find ID in Input File\nIs this an Gridmora file?"
                            : "Could Not Find ID in Input File\nIs this a Celestor file?";
                if (region->batch) WMConfirmError("Could Not Find ID in Input File.");
                report_error(text, "Could Not Find ID in Input File for Identification");
                return;
            } else {
                const char* question =
                    scanner ? "This file doesn't appear to be an Gridmora file.\nIt may cause the "
                              "program to crash if you try to load it\nAre you sure you want to "
                              "view this file?"
                            : "This file doesn't appear to be a Celestor file.\nIt may cause the "
                              "program to crash if you try to load it\nAre you sure you want to "
                              "view this file?";
                // Only the answer 1 goes on. In a batch run a refusal names the file on standard
                // error and leaves with status 3.
                if (WMQuestion(question, nullptr, nullptr) != 1) {
                    if (region->batch) {
                        std::fprintf(stderr,
                                     scanner ? "%s: File %s is not an Gridmora file\n"
                                             : "%s: File %s is not a Celestor file\n",
                                     g.program, name);
                        batch_exit(3);
                    }
                    // Nothing has been opened yet, so there is no stream to close.
                    refuse_input(slot, false);
                    return;
                }
                WMLogMessage(scanner ? "User attempting to open a file that doesn't\nappear to "
                                       "be an GM file: %s"
                                     : "User attempting to open a file that doesn't\nappear to "
                                       "be a LV file: %s",
                             name);
            }
        }
    }
    if (IMOpen(slot, name, "ro") != 0) {
        std::string line = format1("Could Not Open Input File %s", name);
        report_error("Could Not Open Input File", line.c_str());
        refuse_input(slot, false);
        return;
    }
    if (window > 0) {
        char file[256] = "";
        if (IWRtFilename(slot, 0, file) == 1)
            WMLogMessage("%s: Opened Input window %s (%s)", g.program, name, file);
        else
            WMLogMessage("%s: Opened Input window %s", g.program, name);
    } else {
        WMLogMessage("%s: Opened Input file %s", g.program, name);
    }
    int size[3] = {}, sampling[3] = {}, mode = 0;
    float mn = 0, mx = 0, mean = 0;
    IMRdHdr(slot, size, sampling, &mode, &mn, &mx, &mean);
    // Checked after opening because the scratch size is asked of the stream, not of the name.
    if (window > 0 && IWRtScratchSize(slot) > 0 && !g.useScratchInput) {
        std::string text =
            format1("You can't use a scratch (temporary) window\nas input to %s.", region->title);
        report_error(text.c_str(), text.c_str());
        refuse_input(slot, true);
        return;
    }
    region->slotModes[slot] = mode;
    IMAlCon(slot, 1);  // section buffers hold floats
    int nz = 1, nw = 1, nt = 1, np = 1;
    IMRtZWTP2(slot, &nz, &nw, &nt, &np);
    if (np > 1 && !g.panelFiles) {
        std::string text =
            format1("This tool (%s) is not compatible \nwith image files containing panels.",
                    region->title);
        report_warning(text.c_str(), text.c_str());
        refuse_input(slot, true);
        return;
    }
    int count = 0;
    float waves[IM_MAX_WAVES] = {};
    IMRtWav(slot, &count, waves);
    // An input that lists no wavelengths still counts as one, with value 0, so that one toggle can
    // be used.
    if (count < 1) count = 1;
    // Fractions are dropped, so 528.7 becomes 528, and the entries past the count are cleared.
    for (int w = 0; w < IP_MAX_WAVES; ++w) region->waveValues[w] = w < count ? int(waves[w]) : 0;
    // Set only now, after every refusal above, so an open slot is one that passed all checks.
    region->slotKinds[slot] = IP_SLOT_INPUT_OPEN;

    // Only the main input defines the region and the panel; other inputs go straight to the
    // callbacks below.
    if (slot == first) {
        for (int k = 0; k < 4; ++k) enable(region->regionFields[k], true);
        for (int k = 4; k <= 6; ++k) enable(region->regionFields[k], nt > 1);
        for (int k = 7; k <= 9; ++k) enable(region->regionFields[k], true);
        int* e = region->inputExtent;
        // An input of 512 by 256 with 10 planes and one time point gives 0, 511, 1, then 0, 255,
        // 1, then 0, 9, 1 and 0, 0, 1.
        const int extent[12] = {0, size[0] - 1, 1, 0, size[1] - 1, 1, 0, nz - 1, 1, 0, nt - 1, 1};
        std::memcpy(e, extent, sizeof extent);
        region->x0 = region->y0 = 0;
        region->nx = size[0];
        region->ny = size[1];
        region->x1 = size[0] - 1;
        region->y1 = size[1] - 1;
        region->z0 = 0;
        region->z1 = nz - 1;
        region->dz = 1;
        region->t0 = 0;
        region->t1 = nt - 1;
        region->dt = 1;
        g_last_plane = nz - 1;
        g_last_time = nt - 1;
        WMUpdateGroup(kGroupRegion);
        cancel_selection();
        std::snprintf(region->columnsText, sizeof region->columnsText, "%d", size[0]);
        std::snprintf(region->rowsText, sizeof region->rowsText, "%d", size[1]);
        std::snprintf(region->dimensionsText, sizeof region->dimensionsText, "%d %d %d %d", size[0],
                      size[1], nz, nt);
        region->waveListText[0] = '\0';
        for (int w = 0; w < IP_MAX_WAVES; ++w) {
            if (w < count) {
                char label[32];
                // A wavelength value with a tag of its own is shown by that tag instead of its
                // number.
                const char* tag = IWRtSpecialWavelengthTag(region->waveValues[w]);
                if (tag)
                    set_text(label, sizeof label, tag);
                else
                    std::snprintf(label, sizeof label, "%d", region->waveValues[w]);
                // Appends at the current end with only the remaining room as the limit, so a long
                // list is cut, not overrun. Values 457 and 528 give "457 528 ".
                size_t used = std::strlen(region->waveListText);
                std::snprintf(region->waveListText + used, sizeof region->waveListText - used,
                              "%s ", label);
                region->waveSelected[w] = 1;
                if (region->waveToggles[w]) {
                    WMChangeText(region->waveToggles[w], "%s", label);
                    WMEnableField(region->waveToggles[w]);
                }
            } else {
                // Entries past the count are deselected too; IPCheckOFile adds every selected one
                // when it appends.
                region->waveSelected[w] = 0;
                if (region->waveToggles[w]) {
                    WMChangeText(region->waveToggles[w], "---");
                    WMDisableField(region->waveToggles[w]);
                }
            }
        }
        region->panelCount = np;
        // A region can be drawn only in a window, so the button stays off for an input read from
        // disk.
        enable(region->selectRegionButton, window > 0);
        enable(region->programWidget, true);
        enable(g.viewLabelsButton, true);
        enable(g.resetButton, true);
        g.labelsStream = slot;
        WMEnableIMWINEvent();
        if (g.rgb) {
            // Mode 0 is the one shown in colour, so the flag is its opposite; IPSetWindowColors
            // turns it back.
            int color_mode = window > 0 ? IWRtColorMode(slot) : TalvanDetermineColorMode(count);
            g.displayInColor = color_mode == 0;
        }
        enable(region->doItButton, true);
        if (region->applyToEnabled) enable(region->applyToMenu, true);
        WMUpdateGroup(kGroupRegion);
    }
    call_plain(IP_CB_INPUT_READ);
    // The slot number itself is the index of the slot's own callback. It runs after the general
    // one, when the region is filled in.
    if (IPFunction fn = callback(slot)) reinterpret_cast<void (*)(int)>(fn)(slot);
    // Only stream 1 is watched, and input_watcher cancels the watch by that same number.
    if (slot == 1) {
        WMProcDisplayChange(1, input_watcher, nullptr);
        WMEnableIMWINEvent();
        g.watchActive = 1;
    }
    WMUpdateGroup(kGroupSlots);
}

void IPGetOFile(int slot) {
    if (slot <= 0 || slot >= IP_SLOTS) return;
    char* name = region->slotNames[slot];
    // A name of blanks only stays missing.
    if (!TalvanIsAWindow(name) && name[std::strspn(name, " \t\n")]) {
        char made[TALVAN_NAME_SIZE];
        // Completes the typed name with the program's modifier and an extension chosen by product.
        // Window names are left alone, and if no name can be made the typed one stays.
        if (TalvanGenerateFileName(name, region->filenameModifier, scanner_product() ? "gm" : "lv",
                                   made))
            set_text(name, 256, made);
    }
    // The callback sees the completed name, and the fields are redrawn after it, so a name it
    // changes is shown.
    call_plain(IP_CB_OUTPUT_NAMED);
    region->slotKinds[slot] = IP_SLOT_OUTPUT_NAMED;
    WMUpdateGroup(kGroupSlots);
}

// Returns 1 when the run may go on and 0 when it must stop. After 1 the stream is open only in
// append mode; for a new or overwritten output it is closed or was never opened, and the slot is
// marked unused.
int IPCheckOFile(int slot) {
    // Every refusal goes through here, so that the button gets its label back and the program no
    // longer counts as running.
    auto fail = [] {
        reset_do_it_label();
        g.running = 0;
        return 0;
    };
    if (slot <= 0 || slot >= IP_SLOTS) return fail();
    char* name = region->slotNames[slot];
    size_t lead = std::strspn(name, " \t\n");
    // Moves the name over its leading blanks together with the final null: "  a.dat" shifts six
    // bytes. The ranges overlap, hence memmove.
    if (lead) std::memmove(name, name + lead, std::strlen(name + lead) + 1);
    if (!name[0]) {
        report_error("You must specify an output file or window",
                     "You must specify an output file or window");
        return fail();
    }
    int first = first_input_slot();
    if (first > 0) {
        char file[256] = "";
        // The input may be a window that shows a file, so the output is compared with the typed
        // name and also with the file behind the window.
        bool same = std::strcmp(name, region->slotNames[first]) == 0;
        if (!same && IWRtFilename(first, 0, file) == 1 && std::strcmp(name, file) == 0 &&
            IWFileExist(name) >= 0)
            same = true;
        if (same) {
            report_error("You can't use the same file for Input and Output",
                         "You can't use the same file for Input and Output");
            return fail();
        }
    }
    auto new_output = [&] {
        region->slotKinds[slot] = IP_SLOT_UNUSED;
        region->appendMode = 0;
        return 1;
    };
    // A name without any letter, such as "3", is taken for a window number, and no disk file is
    // made for it.
    bool has_letter = false;
    for (const char* p = name; *p; ++p)
        if (std::isalpha(static_cast<unsigned char>(*p))) has_letter = true;
    if (has_letter && access(name, F_OK) != 0) {
        // Creating the file now brings out a bad folder or missing rights before the run starts.
        // O_EXCL makes the call fail if the file has appeared since the access check.
        int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::string text =
                format1("Can't create output file.\n\nReason is:  %s", std::strerror(errno));
            report_error(text.c_str(), text.c_str());
            return fail();
        }
        close(fd);
        // Remembers the name of the empty file just made.
        g.createdFile = name;
        return new_output();
    }
    // Three cases go on without a question: the name does not exist yet, the run covers single
    // sections, or the output is the program's own scratch window.
    if (IWFileExist(name) < 0) return new_output();
    if (region->sectionMode != IP_ALL_SECTIONS) return new_output();
    if (g.scratchOutput == slot && IWRtScratchSize(slot) > 0) return new_output();
    if (IMOpen(slot, name, "old") != 0) {
        std::string text = format1("Unable to open %s", name);
        report_error(text.c_str(), text.c_str());
        return fail();
    }
    WMLogMessage("%s: Opened Output %s", g.program, name);
    bool window = IWRtWID(slot) > 0;
    bool append = false;
    // The question is asked only while overwriteCheck is negative. Otherwise append stays false
    // and the existing output is overwritten.
    if (g.overwriteCheck < 0) {
        int answer;
        if ((window && IWIsViewWindow(slot)) || region->noAppend)
            answer = WMQuestion(window ? "Overwrite Existing Window?" : "Overwrite Existing File?",
                                nullptr, nullptr);
        else if (window)
            answer = WMQuestion(
                "Output Window Exists. Do you want to\nOverwrite or Append "
                "wavelengths to it?",
                "Overwrite", "Append");
        else
            answer = WMQuestion("Output File Exists. Do you want to Overwrite it?", "Overwrite",
                                nullptr);
        // The stream was opened only to look at the output, so a cancelled question has to close
        // it.
        if (answer == 0) {
            IMClose(slot);
            return fail();
        }
        // Answer 2 means append only where the question offered it, so the conditions of that
        // branch are repeated here.
        append = window && !region->noAppend && !IWIsViewWindow(slot) && answer == 2;
    }
    if (!append) {
        IMClose(slot);
        region->slotKinds[slot] = IP_SLOT_UNUSED;
        region->appendMode = 0;
        // Overwriting starts the output position from the first section again.
        for (int k = 0; k < 4; ++k) region->curOut[k] = 0;
        return 1;
    }
    int size[3], sampling[3], mode;
    float mn, mx, mean;
    IMRdHdr(slot, size, sampling, &mode, &mn, &mx, &mean);
    // Hands on the minimum, maximum and mean that the existing output already has, since its old
    // sections stay.
    IPSetFirstWaveMMM(mn, mx, mean);
    region->slotModes[slot] = mode;
    int nz = 1, nw = 1, nt = 1, np = 1, sequence = 0;
    IMRtZWTP(slot, &nz, &nw, &nt, &np, &sequence);
    int count = 0;
    float waves[IM_MAX_WAVES] = {};
    IMRtWav(slot, &count, waves);
    // Both lines count the steps including the start. Times 0 to 9 by 3 give 12 / 3 = 4, and
    // planes 2 to 9 by 3 give 7 / 3 + 1 = 3, namely 2, 5 and 8. A step of zero gives 0 instead of
    // a division by zero.
    int t_count = region->dt > 0 ? (region->t1 - region->t0 + region->dt) / region->dt : 0;
    int z_count = region->dz > 0 ? (region->z1 - region->z0) / region->dz + 1 : 0;
    // The appended sections must have the existing width, height and number of times. The number
    // of planes matters only when mustMatchZ is set.
    if (size[0] != region->nx || size[1] != region->ny || nt != t_count ||
        (g.mustMatchZ && nz != z_count)) {
        IMClose(slot);
        report_warning("Appending Failed Due To Incompatible Region",
                       "Appending Failed Due To Incompatible Region");
        return fail();
    }
    // The old count is also the index of the first new wavelength.
    g.firstOutWave = count;
    int total = count;
    float all[IM_MAX_WAVES + IP_MAX_WAVES] = {};
    std::memcpy(all, waves, sizeof(float) * size_t(count > IM_MAX_WAVES ? IM_MAX_WAVES : count));
    for (int w = 0; w < IP_MAX_WAVES; ++w)
        if (region->waveSelected[w]) {
            // Values past the limit are not stored but still counted, so the check below sees the
            // true total. With 3 old and 2 selected wavelengths, the new ones go to indexes 3 and
            // 4.
            if (total < IP_MAX_WAVES) all[total] = float(region->waveValues[w]);
            ++total;
        }
    if (total > IP_MAX_WAVES) {
        IMClose(slot);
        char text[128];
        std::snprintf(text, sizeof text,
                      "You can have no more than %d wavelengths\nin the output Window or File.",
                      IP_MAX_WAVES);
        report_error(text, text);
        return fail();
    }
    g.appendedWindow = slot;
    // Keeps the sizes from before the append. Index 1 is not written here; the old number of
    // wavelengths goes to appendOldWaveCount.
    g.appendOldCounts[0] = nz;
    g.appendOldCounts[2] = nt;
    g.appendOldCounts[3] = np;
    g.appendOldWaveCount = count;
    std::memcpy(g.appendOldWaves, waves, sizeof g.appendOldWaves);
    // The new dimensions are set first, then the extended header is resized for all sections. With
    // 10 planes, 3 wavelengths, one time and one panel that is 30 entries, each with as many
    // integers and floats as before.
    IMAlZWTP(slot, nz, total, nt, np, 0);
    int ints = 0, floats = 0;
    IMRtExHdrSize(slot, &ints, &floats);
    IMAlExHdrSize(slot, ints, floats, nz * total * nt * np);
    IMAlWav(slot, total, all);
    IWAlWinSavedFlag(slot, 0);
    region->appendMode = 1;
    return 1;
}

// Names the file of an output window after the input. The source is the file behind the input
// window, or "WIN_" and its number if it has none, or the slot's name for an input from disk.
void IPBuildOutputFilename(void) {
    int out = first_output_slot();
    if (out <= 0 || IWRtWID(out) <= 0) return;
    int first = first_input_slot();
    if (first <= 0) return;
    char source[256] = "";
    if (IWRtWID(first) > 0) {
        if (IWRtFilename(first, 0, source) != 1 || !source[0])
            std::snprintf(source, sizeof source, "WIN_%d", IWRtWID(first));
    } else {
        set_text(source, sizeof source, region->slotNames[first]);
    }
    char made[TALVAN_NAME_SIZE] = "";
    if (!TalvanGenerateFileName(source, region->filenameModifier, scanner_product() ? "gm" : "lv",
                                made))
        made[0] = '\0';
    // An empty name is set when none could be made, so the window does not keep an older one.
    IWAlFilename(out, 0, made);
}

void IPSetWindowColors(int stream) {
    IWSetSortedWindowColors(stream);
    IWAlColorMode(stream, g.displayInColor ? 0 : 1);
    int first = first_input_slot();
    char in_name[256] = "", out_name[256] = "";
    // The notes below are looked up by file name, so without a name on both sides only the colour
    // mode is set.
    if (first <= 0 || IWRtFilename(first, 0, in_name) != 1 ||
        IWRtFilename(stream, 0, out_name) != 1 || !in_name[0] || !out_name[0])
        return;
    const char* home = std::getenv("HOME");
    char host[256] = "";
    // The host name becomes part of the folder, which keeps machines that share a home directory
    // apart. If it cannot be read, the plain folder name is used.
    std::string folder =
        std::string(home ? home : "") + (gethostname(host, sizeof host) == 0 && host[0]
                                             ? std::string("/.celestor_") + host
                                             : std::string("/.celestor"));
    // A missing folder is created here; if that fails, the notes are skipped and the colours set
    // above remain.
    if (access(folder.c_str(), F_OK) != 0 && mkdir(folder.c_str(), 0755) != 0) {
        std::printf("Could not create user config directory\n");
        return;
    }
    std::string path = folder + "/color_blend_db";
    WMOpenNoteFile(path.c_str());
    // Copies the input's stored values to the output's name. The buffer is sized from the record
    // before the values are read into it, so a missing or empty record must be ruled out first.
    const WMNoteRecord* note = get_rec(in_name, 0);
    if (note && note->count > 0) {
        std::vector<float> values(size_t(note->count));
        int count = 0;
        if (WMGetFloatNote(in_name, &count, values.data()))
            WMSetFloatNote(out_name, count, values.data());
    }
    // Every early return lies before the note file is opened, so each open is matched by this
    // close.
    WMCloseNoteFile(path.c_str());
}

}  // extern "C"
