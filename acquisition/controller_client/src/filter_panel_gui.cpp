// The filter panel of the main window, the filter monitor window and the
// Polychroic Info dialog, and their refresh from the filter, shutter, lamp
// and turret state.
#include <X11/Xlib.h>
#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/Xm.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "controller_client/filter_panel.h"
#include "controller_client/filter_tables.h"
#include "controller_client/filters.h"
#include "controller_client/laser_path.h"
#include "controller_client/pctalk.h"
#include "controller_client/shutters.h"
#include "controller_client/tirf.h"
#include "controller_client/acq_modes.h"
#include "core/acquisition_helpers.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "core/focus_hooks.h"
#include "core/window_hooks.h"
#include "formkit/formkit.h"
#include "imwin/window_pixels.h"
#include "controller_client/laser_module.h"
#include "link_internal.hpp"
#include "core/macro_run_state.h"
#include "record_access.hpp"

using pclink::format;

namespace {

// Group number shared by the panel's input widgets; refresh_panel updates them and
// iSetFilterGUIState enables or disables them through it.
constexpr int kPanelGroup = 2;
// Size of the name buffers below, including the terminating zero, and the text length given to the
// combo boxes.
constexpr int kNameLength = 64;

// A list of texts kept alive for the widgets that show them.
struct TextList {
    // The pointers refer to these strings, so both are replaced together in set. A combo box that
    // was given the old items must be reset afterwards, as refresh_panel does.
    std::vector<std::string> texts;
    std::vector<char*> pointers;
    void set(std::vector<std::string> list) {
        texts = std::move(list);
        pointers.clear();
        for (std::string& t : texts) pointers.push_back(t.data());
        // The list ends with NULL, which count() leaves out.
        pointers.push_back(nullptr);
    }
    char** items() { return pointers.data(); }
    int count() const { return int(texts.size()); }
};

// The character buffers are handed to the input widgets when the panel is built. Later code writes
// a buffer and then asks for a group or field update, so the buffers must keep their addresses for
// as long as the widgets exist.
struct Panel {
    bool built = false;
    // Set while vRefreshFilterPanel runs, to drop calls that arrive from inside it.
    bool refreshing = false;
    bool centred = false;
    Widget ex_combo = nullptr, ex_label = nullptr;
    Widget em_combo = nullptr, em_label = nullptr;
    Widget mt_combo = nullptr;
    Widget nd_title = nullptr, nd_combo = nullptr;
    Widget illumination = nullptr;
    Widget camera_shutter = nullptr;
    Widget exposure = nullptr;
    char ex_name[kNameLength] = "";
    char em_name[kNameLength] = "";
    char mt_name[kNameLength] = "";
    char nd_name[kNameLength] = "";
    char illumination_name[kNameLength] = "";
    char camera_shutter_name[kNameLength] = "";
    char exposure_text[32] = "";
    TextList ex_items, em_items, mt_items, nd_items, cam_items;
};
Panel panel;

// The monitor is created once, on its first showing, and id stays negative until then. The stored
// indices let an update skip labels whose filter has not changed.
struct Monitor {
    int id = -1;
    Widget shell = nullptr;
    Widget ex = nullptr, nd = nullptr, em = nullptr, ep = nullptr;
    Widget polychroic = nullptr;
    std::vector<Widget> lasers;  // one button per laser of the module
    // The last shown values (-1 nothing shown yet).
    int ex_index = -1, em_index = -1, ep_index = -1, nd_index = -1;
    // The sets are compared along with the indices, because the same position in another set is
    // another filter.
    int ex_set = -1, em_set = -1, ep_set = -1, mt_index = -1;
    // Needed as a flag of its own: for the eyepiece label an index of -1 means between filters, so
    // it cannot also mean nothing shown yet.
    bool ep_shown = false;
    Pixel grey = 0;
    bool grey_allocated = false;
};
Monitor monitor;

// The form stays null until the dialog is first opened; afterwards the same form is reused and
// three of its labels get new texts.
struct PolychroicInfo {
    Widget form = nullptr;
    Widget name = nullptr, reflection = nullptr, transmission = nullptr;
};
PolychroicInfo info;

// Colours this module allocated per widget (released when replaced).
std::map<Widget, Pixel> allocated_backgrounds;

CCDStruct* rec() {
    return ccdstruct;
}

// Gives an empty string for a missing list, an index out of range or a null entry, so callers can
// format the result without a test.
const char* name_at(char** names, int count, int index) {
    return names && index >= 0 && index < count && names[index] ? names[index] : "";
}

// Writes at most columns characters, so nine columns turn "LongFilterName" into "LongFilte". The
// destination must hold kNameLength bytes, which the shorter exposure_text does not.
void copy_name(char* out, const char* text, size_t columns = kNameLength - 1) {
    std::snprintf(out, kNameLength, "%.*s", int(columns), text ? text : "");
}

// Turns fractions from 0 to 1 into 16-bit X colour values, 0.5 becoming 32768, and asks the
// widget's colormap for the nearest match. A successful call takes one reference to the colour
// cell, which has to be given back with XFreeColors; on failure *pixel is left untouched.
bool alloc_colour(Widget w, double red, double green, double blue, Pixel* pixel) {
    Colormap map = 0;
    XtVaGetValues(w, XmNcolormap, &map, nullptr);
    XColor colour{};
    colour.red = static_cast<unsigned short>(std::lround(red * 65535));
    colour.green = static_cast<unsigned short>(std::lround(green * 65535));
    colour.blue = static_cast<unsigned short>(std::lround(blue * 65535));
    colour.flags = DoRed | DoGreen | DoBlue;
    if (!XAllocColor(XtDisplay(w), map, &colour)) return false;
    *pixel = colour.pixel;
    return true;
}

// Gives back the background recorded for this widget. Colours taken from the parent or the
// screen's black and white are not in the map and must not be freed, so for those it does nothing.
void release_background(Widget w) {
    auto it = allocated_backgrounds.find(w);
    if (it == allocated_backgrounds.end()) return;
    Colormap map = 0;
    XtVaGetValues(w, XmNcolormap, &map, nullptr);
    XFreeColors(XtDisplay(w), map, &it->second, 1, 0);
    allocated_backgrounds.erase(it);
}

// Paints `w` with a background of the given fractions and a readable
// foreground.
void paint(Widget w, double red, double green, double blue) {
    if (!w) return;
    Pixel pixel = 0;
    // Without a free colour cell the widget keeps its present look.
    if (!alloc_colour(w, red, green, blue, &pixel)) return;
    Pixel present = 0;
    XtVaGetValues(w, XmNbackground, &present, nullptr);
    // The colour is already there. The reference recorded for the widget is kept and the second
    // one, just obtained, is handed back; the foreground is not touched on this path.
    if (pixel == present) {
        Colormap map = 0;
        XtVaGetValues(w, XmNcolormap, &map, nullptr);
        if (allocated_backgrounds.count(w)) XFreeColors(XtDisplay(w), map, &pixel, 1, 0);
        return;
    }
    // Green looks bright by itself, so it has its own limit: pure green gets black text, pure red
    // with a sum of 1 gets white, and a grey of 0.7 with a sum of 2.1 gets black.
    const bool dark_text = green > 0.75 || red + green + blue > 2;
    Display* d = XtDisplay(w);
    const int screen = DefaultScreen(d);
    // The old colour is released after the new one was obtained, so a failed allocation cannot
    // leave the widget showing a freed cell.
    release_background(w);
    XtVaSetValues(w, XmNbackground, pixel, XmNforeground,
                  dark_text ? BlackPixel(d, screen) : WhitePixel(d, screen), nullptr);
    allocated_backgrounds[w] = pixel;
}

// The form's default colours again.
void default_colours(Widget w) {
    if (!w) return;
    release_background(w);
    Widget parent = XtParent(w);
    Pixel background = 0, foreground = 0;
    XtVaGetValues(parent, XmNbackground, &background, XmNforeground, &foreground, nullptr);
    Display* d = XtDisplay(w);
    // Black stands in when the parent reports no foreground or one that would vanish against its
    // background.
    if (!foreground || foreground == background) foreground = BlackPixel(d, DefaultScreen(d));
    XtVaSetValues(w, XmNbackground, background, XmNforeground, foreground, nullptr);
}

// The label's text, also the window's name for test drivers.
void set_text(Widget w, const std::string& text) {
    if (w) WMChangeText(w, "%s", text.c_str());
}

// Keeps a place for missing names, as an empty text, so that a position in the combo box equals
// the filter index.
std::vector<std::string> names_of(char** names, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; i++) out.emplace_back(name_at(names, count, i));
    return out;
}

// Filters come first and laser channels after them. With six filters, position 7 is therefore
// laser channel 1; vExChannelCombo_cb depends on this order when it compares a position with
// nexfilter.
std::vector<std::string> excitation_items() {
    CCDStruct* r = rec();
    std::vector<std::string> items = names_of(r->exfiltername, r->nexfilter);
    if (iLaserChannelsEnabled()) {
        int count = 0;
        char** names = nullptr;
        vGetLaserChannelNames(&count, &names);
        for (int j = 0; names && j < count && names[j]; j++) items.emplace_back(names[j]);
    }
    return items;
}

std::vector<std::string> turret_items() {
    std::vector<std::string> items;
    for (int i = 0; i < iGetNumMTFilters(); i++) {
        const char* name = nullptr;
        iGetMTFilterInfo(i, &name, nullptr, nullptr, nullptr);
        // A turret place without a name still gets an entry, which keeps positions and turret
        // indices equal.
        items.emplace_back(name ? name : "");
    }
    return items;
}

// ---- callbacks ----

void ex_channel_picked(int index, const char*, void*) {
    vExChannelCombo_cb(index);
}

// The choice goes through the EMFILTER keyword by name, the same way as a typed command, and not
// straight into the record.
void em_filter_picked(int index, const char*, void*) {
    CCDStruct* r = rec();
    if (!r || index < 0 || index >= r->nemfilter) return;
    pcrec::dispatch(format("EMFILTER %s", name_at(r->emfiltername, r->nemfilter, index)).c_str());
}

void nd_filter_picked(int index, const char*, void*) {
    if (index >= 0) SelectNDFilter(index);
}

void turret_picked(int index, const char*, void*) {
    vMTFilterChoice_cb(index);
}

void camera_shutter_picked(int index, const char*, void*) {
    vEmShutterCombo_cb(index);
}

void exposure_typed(int, const char* text, void*) {
    UpdateExpCombo_cb(text);
}

// The client pointer carries the lamp number itself, counted from 1 as build_panel stored it; it
// points to nothing.
void lamp_pressed(void* client) {
    vLampButton_cb(int(reinterpret_cast<intptr_t>(client)));
}

void polychroic_info_pressed(void*) {
    vShowPolychroicInfo();
}

// "Focus...": the focus assist dialog.
void vFocusButton_cb(void*) {
    vFocusShowAssistDialog();
}

void find_exposure_pressed(void*) {
    pcrec::dispatch("FINDEXP");
}

void close_polychroic_info(void*) {
    if (info.form) WMUndisplayDialogBox(info.form);
}

// Given to the monitor window as its close callback. It does nothing, so the widgets held in
// monitor are left in place.
void ignore_close(void*) {}

// ---- building ----

void build_panel() {
    CCDStruct* r = rec();
    const int group = kPanelGroup;
    // A table of three columns whose rows all have the tallest cell's
    // height: the combos, taller than the labels, never cover the next row.
    const int rows = (r->haveexfilter ? 1 : 0) + (r->haveemfilter ? 1 : 0) +
                     (iGetNumMTFilters() > 1 ? 1 : 0) + (r->havendfilter ? 1 : 0) +
                     (r->iNumExShutters >= 2 ? 1 : 0) + (r->iNumEmShutters >= 2 ? 1 : 0) + 2;
    WMNewRow();  // below what the main window holds so far
    WMStartForm(1, "filters");
    // The row count must match the rows added below, and each row must fill three cells, which is
    // why blank labels appear. The fixed 2 stands for the exposure row and the row after it:
    // excitation, emission and ND alone make 3 + 2 = 5.
    WMStartTable(rows, 3, 0);
    if (r->haveexfilter) {
        WMAddBoldLabel("Excitation");
        WMAddToolTip(
            "Excitation filter or laser setting.\nEmission, ND, and Exposure will\ntrack with this "
            "choice.");
        panel.ex_items.set(excitation_items());
        copy_name(panel.ex_name, name_at(r->exfiltername, r->nexfilter, r->actexfilter), 9);
        panel.ex_combo =
            WMAddComboBox(panel.ex_name, panel.ex_items.items(), panel.ex_items.count(),
                          kNameLength, 9, 0, ex_channel_picked, nullptr, 0, group);
        XtVaSetValues(panel.ex_combo, XmNvisibleItemCount, 10, nullptr);
        // Holds the place until refresh_panel writes wavelength and bandwidth.
        panel.ex_label = WMAddBoldLabel("------");
        WMAddToolTip("Wavelength/Bandwidth");
    }
    if (r->haveemfilter) {
        WMAddBoldLabel("Emission");
        WMAddToolTip("Emission filter setting");
        panel.em_items.set(names_of(r->emfiltername, r->nemfilter));
        copy_name(panel.em_name, name_at(r->emfiltername, r->nemfilter, r->actemfilter), 9);
        panel.em_combo =
            WMAddComboBox(panel.em_name, panel.em_items.items(), panel.em_items.count(),
                          kNameLength, 9, 0, em_filter_picked, nullptr, 0, group);
        panel.em_label = WMAddBoldLabel("------");
        WMAddToolTip("Wavelength/Bandwidth");
    }
    // With a single beamsplitter there is nothing to choose, so the row is left out.
    if (iGetNumMTFilters() > 1) {
        WMAddBoldLabel("Polychroic");
        // Where the turret position is not known, picking an entry tells the program what is in
        // place and does not ask for a move; the tip says which applies.
        WMAddToolTip(iMTPositionKnown() ? "Choose Beamsplitter to move in to place"
                                        : "Identify Beamsplitter that is currently in place");
        panel.mt_items.set(turret_items());
        const char* current = nullptr;
        iGetMTFilterInfo(iGetCurrentMTFilter(), &current, nullptr, nullptr, nullptr);
        copy_name(panel.mt_name, current, 20);
        panel.mt_combo =
            WMAddComboBox(panel.mt_name, panel.mt_items.items(), panel.mt_items.count(),
                          kNameLength, 20, 0, turret_picked, nullptr, 0, group);
        WMAddFuncButton("Info...", polychroic_info_pressed, nullptr, 0, group);
        WMAddToolTip("Get information about the currently\nselected polychroic beamsplitter");
    }
    if (r->havendfilter) {
        panel.nd_title = WMAddBoldLabel("%T");
        WMAddToolTip("Neutral Density filter setting\n(Percent Transmission)");
        panel.nd_items.set(names_of(r->ndfiltername, r->nndfilter));
        copy_name(panel.nd_name, name_at(r->ndfiltername, r->nndfilter, r->actndfilter), 9);
        panel.nd_combo =
            WMAddComboBox(panel.nd_name, panel.nd_items.items(), panel.nd_items.count(),
                          kNameLength, 9, 0, nd_filter_picked, nullptr, 0, group);
        WMAddBoldLabel(" ");
    }
    if (r->iNumExShutters >= 2) {
        WMAddBoldLabel("Illumination");
        WMAddToolTip("Illumination (Excitation) Source");
        // Starts with the first source; refresh_panel replaces it by the first one whose shutter
        // flag is set.
        copy_name(panel.illumination_name, name_at(r->cExSysNames, r->iNumExShutters, 0));
        panel.illumination =
            WMAddCharField(panel.illumination_name, kNameLength, 10, nullptr, nullptr, 0, group);
        // One cell for the lamp buttons: a form of their own when there
        // are several.
        if (iGetNumLamps() < 1) WMAddBoldLabel(" ");
        // A single lamp button fills the third cell directly. Several need a form around them, or
        // they would spill into the next cells.
        if (iGetNumLamps() > 1) WMStartForm(0, "lamps");
        // Lamps are numbered from 1. The number travels to lamp_pressed in the client pointer, and
        // the button is registered with the lamp code under the same number.
        for (int lamp = 1; lamp <= iGetNumLamps(); lamp++) {
            char* name = nullptr;
            int status = 0;
            iGetLampInfo(lamp, &name, &status, nullptr, nullptr);
            Widget button = WMAddFuncButton("lamp", lamp_pressed,
                                            reinterpret_cast<void*>(intptr_t(lamp)), 0, group);
            WMSetButtonPixmap(button, status == 1 ? "lamp_on.xpm" : "lamp_off.xpm", 1);
            WMAddToolTip("Arc Lamp\n%s", name ? name : "");
            // iGetLampInfo leaves the name to its caller, so it is freed once the tip has been
            // set.
            std::free(name);
            vSetLampButtonWidget(lamp, button);
        }
        if (iGetNumLamps() > 1) WMEndForm();
    }
    if (r->iNumEmShutters >= 2) {
        WMAddBoldLabel("EM Shutter");
        WMAddToolTip("Emission Shutter");
        panel.cam_items.set(names_of(r->cEmSysNames, r->iNumEmShutters));
        // The box is made as wide as the longest shutter name plus two columns.
        int longest = 0;
        for (const std::string& t : panel.cam_items.texts)
            longest = std::max(longest, int(t.size()));
        copy_name(panel.camera_shutter_name, name_at(r->cEmSysNames, r->iNumEmShutters, 0));
        panel.camera_shutter = WMAddComboBox(panel.camera_shutter_name, panel.cam_items.items(),
                                             panel.cam_items.count(), kNameLength, longest + 2, 0,
                                             camera_shutter_picked, nullptr, 0, group);
        WMAddBoldLabel(" ");
    }
    WMAddBoldLabel("Exposure");
    WMAddToolTip("Exposure time in seconds");
    // Four decimals, the form of the default exposure list: 0.05 is shown as 0.0500.
    std::snprintf(panel.exposure_text, sizeof panel.exposure_text, "%6.4f", double(r->gfExposure));
    int count = 0;
    const char* const* list = nullptr;
    // The list belongs to vGetExposureList; the panel holds no copy, and the cast just fits the
    // combo box's parameter type.
    vGetExposureList(&count, &list);
    panel.exposure =
        WMAddComboBox(panel.exposure_text, const_cast<char**>(list), count,
                      sizeof panel.exposure_text, 10, 1, exposure_typed, nullptr, 0, group);
    XtVaSetValues(panel.exposure, XmNvisibleItemCount, 5, nullptr);
    WMAddFuncButton("Find...", find_exposure_pressed, nullptr, 0, group);
    WMAddToolTip("Find optimum exposure time");
    // Either the focus button or a blank label takes the first cell of the last row, so the table
    // stays complete without the focus hardware.
    if (iFocusSLIOPresent()) {
        WMAddFuncButton("Focus...", vFocusButton_cb, nullptr, 0, group);
        WMAddToolTip("Use Steadyline to assist in\nfinding the bottom of the sample");
    } else {
        WMAddBoldLabel(" ");
    }
    WMAddBoldLabel(" ");
    WMAddBoldLabel(" ");
    WMEndTable();
    WMEndForm();
    WMNewRow();
    // Set last. It stops a second build and lets refresh_panel touch the widgets.
    panel.built = true;
}

// The excitation wavelength label of the current channel.
void show_excitation(CCDStruct* r) {
    const bool laser = giActiveSourceType == SOURCE_LASER && giActiveLaserIndex >= 0;
    if (!laser) {
        if (panel.nd_title) WMSetSensitiveField(panel.nd_title, iExperimentAllowsRequest(2, 0));
        if (panel.nd_combo) WMSetSensitiveField(panel.nd_combo, iExperimentAllowsRequest(2, 0));
        // Just the upper bound is tested here, because refresh_panel has already replaced a
        // negative index by 0. With no filters at all the test fails and the label is left alone.
        if (panel.ex_label && r->exwavelength && r->exbandwidth && r->actexfilter < r->nexfilter) {
            set_text(panel.ex_label, format("%d / %d", r->exwavelength[r->actexfilter],
                                            r->exbandwidth[r->actexfilter]));
            WMSetSensitiveField(panel.ex_label, 1);
            vColorWidgetByWavelength(panel.ex_label, float(r->exwavelength[r->actexfilter]));
        }
        copy_name(panel.ex_name, name_at(r->exfiltername, r->nexfilter, r->actexfilter), 9);
        return;
    }
    if (panel.nd_title) WMSetSensitiveField(panel.nd_title, 0);
    if (panel.nd_combo) WMSetSensitiveField(panel.nd_combo, 0);
    // The laser's figures come with the laser module.
    set_text(panel.ex_label, " ");
    int count = 0;
    char** names = nullptr;
    vGetLaserChannelNames(&count, &names);
    // An index past the end of the laser list, for example after the list became shorter, shows an
    // empty name.
    copy_name(panel.ex_name, giActiveLaserIndex < count ? names[giActiveLaserIndex] : "", 9);
}

// A plain refresh copies the record's state into the widgets. With reload it first reads the
// tables again, rebuilds the acquisition modes, resets the combo boxes and applies a channel, and
// then goes on with the plain refresh.
void refresh_panel(bool reload) {
    CCDStruct* r = rec();
    if (reload) {
        WMLogMessage("Scanora3D: Refreshing Filter Tables");
        if (pclink::debug_on()) std::printf("update_filter_gui: Refreshing filter tables\n");
        if (iPCIsEmulator())
            iLoadEmulatedFilters();
        else
            iLoadFilterTables();
        // The modes are built from the tables, so this follows the loading and comes before the
        // mode count is used.
        vBuildAcqModes();
        const int current = iGetCurrentAcqMode();
        // Falls back to channel 0 when the reloaded tables no longer have the current one.
        const int shown =
            r->haveexfilter && current >= 0 && current < iGetAcqModeCount() ? current : 0;
        if (panel.built) {
            if (panel.ex_combo) {
                // Replacing the items frees the strings the box was given, so the reset has to
                // follow with the new pointers.
                panel.ex_items.set(excitation_items());
                copy_name(panel.ex_name,
                          shown < panel.ex_items.count()
                              ? panel.ex_items.texts[size_t(shown)].c_str()
                              : "",
                          9);
                WMResetComboBox(panel.ex_combo, panel.ex_items.items(), panel.ex_items.count(),
                                panel.ex_name, kNameLength);
            }
            if (panel.em_combo) {
                // The emission name comes from the mode about to be applied, not from actemfilter,
                // which still describes the time before the switch further down.
                const AcqMode* mode = shown < iGetAcqModeCount() ? sAcqMode[shown] : nullptr;
                panel.em_items.set(names_of(r->emfiltername, r->nemfilter));
                copy_name(panel.em_name,
                          name_at(r->emfiltername, r->nemfilter, mode ? mode->emIndex : 0), 9);
                WMResetComboBox(panel.em_combo, panel.em_items.items(), panel.em_items.count(),
                                panel.em_name, kNameLength);
            }
            // The buffer keeps the old ND name for the reset; the right one is written below from
            // actndfilter.
            if (panel.nd_combo) {
                panel.nd_items.set(names_of(r->ndfiltername, r->nndfilter));
                WMResetComboBox(panel.nd_combo, panel.nd_items.items(), panel.nd_items.count(),
                                panel.nd_name, kNameLength);
            }
            if (panel.mt_combo) {
                panel.mt_items.set(turret_items());
                WMResetComboBox(panel.mt_combo, panel.mt_items.items(), panel.mt_items.count(),
                                panel.mt_name, kNameLength);
            }
        }
        // The shown channel is applied, so that the wheels match the panel.
        iSwitchAcqMode(shown, 0);
    }
    // Without a panel a reload still does its work on tables, modes and channel; what follows
    // concerns widgets.
    if (!panel.built) return;
    if (!panel.centred) {
        panel.centred = true;
        if (panel.ex_label) WMSetAlignment(panel.ex_label, XmALIGNMENT_CENTER);
        if (panel.em_label) WMSetAlignment(panel.em_label, XmALIGNMENT_CENTER);
    }
    // The code below uses these indices on the arrays, so they are brought into range. An empty
    // wheel also ends at 0, which is why the count is still tested before an array is read. The
    // eyepiece index becomes -1 instead, since standing between two filters is a valid state
    // there.
    if (r->actexfilter < 0 || r->actexfilter >= r->nexfilter) r->actexfilter = 0;
    if (r->actemfilter < 0 || r->actemfilter >= r->nemfilter) r->actemfilter = 0;
    if (r->actndfilter < 0 || r->actndfilter >= r->nndfilter) r->actndfilter = 0;
    if (r->actepfilter < 0 || r->actepfilter >= r->nepfilter) r->actepfilter = -1;

    show_excitation(r);
    if (panel.em_label && r->emwavelength && r->embandwidth && r->nemfilter > 0) {
        set_text(panel.em_label, format("%d / %d", r->emwavelength[r->actemfilter],
                                        r->embandwidth[r->actemfilter]));
        vColorWidgetByWavelength(panel.em_label, float(r->emwavelength[r->actemfilter]));
    }
    copy_name(panel.em_name, name_at(r->emfiltername, r->nemfilter, r->actemfilter), 9);
    const bool laser = giActiveSourceType == SOURCE_LASER && giActiveLaserIndex >= 0;
    // ND filters do not apply to a laser channel, so the field is blanked.
    copy_name(panel.nd_name, laser ? "  " : name_at(r->ndfiltername, r->nndfilter, r->actndfilter),
              9);
    if (iGetNumMTFilters() > 1) {
        const char* current = nullptr;
        iGetMTFilterInfo(iGetCurrentMTFilter(), &current, nullptr, nullptr, nullptr);
        copy_name(panel.mt_name, current, 20);
    }
    std::snprintf(panel.exposure_text, sizeof panel.exposure_text, "%6.4f", double(r->gfExposure));
    if (r->iNumExShutters >= 2 && r->iExShutterActive) {
        // The first open excitation shutter names the source. It also sets giActiveSourceType,
        // which vUpdateFilterMonitor reads right after this refresh.
        for (int i = 0; i < r->iNumExShutters; i++) {
            if (!r->iExShutterActive[i]) continue;
            copy_name(panel.illumination_name, name_at(r->cExSysNames, r->iNumExShutters, i));
            if (giExSourceTypes) giActiveSourceType = giExSourceTypes[i];
            break;
        }
    }
    if (r->iNumEmShutters >= 2 && r->iEmShutterActive) {
        // The first active flag decides; if none is set the previous name stays.
        for (int j = 0; j < r->iNumEmShutters; j++) {
            if (!r->iEmShutterActive[j]) continue;
            copy_name(panel.camera_shutter_name, name_at(r->cEmSysNames, r->iNumEmShutters, j));
            break;
        }
    }
    // Makes the widgets of the group show the buffers written above.
    WMUpdateGroup(kPanelGroup);
}

// One monitor label for a filter of the wheel.
void show_filter_label(Widget w, const char* prefix, const char* name, int wavelength) {
    set_text(w, format("%s = %s", prefix, name));
    vColorWidgetByWavelength(w, float(wavelength));
    const char* tag = IWRtSpecialWavelengthTag(wavelength);
    if (tag)
        WMAddToolTipToWidget(w, "%s", tag);
    else if (wavelength < 1)
        WMAddToolTipToWidget(w, "  ");
    else
        WMAddToolTipToWidget(w, "%s: %d nm", name, wavelength);
}

// The whole name has to match, in upper or lower case; "DIC2" does not count.
bool transmitted_filter(const char* name) {
    return !strcasecmp(name, "DIC") || !strcasecmp(name, "POL") || !strcasecmp(name, "PHASE");
}

// A laser button in red on white with `text`.
void warn_button(Widget w, const std::string& text) {
    Display* d = XtDisplay(w);
    release_background(w);
    Pixel red = 0;
    if (!alloc_colour(w, 1, 0, 0, &red)) red = BlackPixel(d, DefaultScreen(d));
    XtVaSetValues(w, XmNbackground, WhitePixel(d, DefaultScreen(d)), XmNforeground, red, nullptr);
    set_text(w, text);
}

// The monitor's laser buttons by the module's lock, power and laser states.
void update_laser_buttons() {
    if (monitor.lasers.empty()) return;
    const bool locked = iPKControlIsLocked(), on = iPKControlIsModuleOn();
    if (locked || !on) {
        // The lock is reported first, so a module that is both locked and off reads as locked.
        warn_button(monitor.lasers[0], locked ? "Laser Emission Locked" : "Laser Module Inactive");
        for (size_t j = 1; j < monitor.lasers.size(); j++) XtUnmanageChild(monitor.lasers[j]);
        return;
    }
    const int active = iPKControlGetActiveLaser();
    for (size_t j = 0; j < monitor.lasers.size(); j++) {
        Widget w = monitor.lasers[j];
        // Brings back buttons that an earlier locked or inactive state had hidden.
        XtManageChild(w);
        int state = 0;
        PKControlGetLaserState(int(j), &state);
        float red = 0, green = 0, blue = 0;
        vWavelengthToRGB(0, &red, &green, &blue, fPKControlGetLaserWavelength(int(j)));
        Display* d = XtDisplay(w);
        const int screen = DefaultScreen(d);
        // Black remains as the text colour if the laser's colour cannot be allocated.
        Pixel colour = BlackPixel(d, screen);
        alloc_colour(w, red, green, blue, &colour);
        // States 0, 1 and 2 are off, warming up and ready; other values read as stabilizing. With
        // laser 0 active and lasers 0 and 1 both in state 2, the first shows "Laser Ready and
        // Active" and the second "Laser Ready".
        const char* text = state == 0   ? "Laser Off"
                           : state == 1 ? "Laser Warming Up"
                           : state == 2
                               ? (int(j) == active ? "Laser Ready and Active" : "Laser Ready")
                               : "Laser Stabilizing";
        // Off and warming up use the laser's colour for the text, on black or on the parent's
        // background. The other states fill the whole button with it, so a laser that is up stands
        // out.
        if (state == 0 || state == 1) {
            release_background(w);
            Pixel background = 0;
            XtVaGetValues(XtParent(w), XmNbackground, &background, nullptr);
            XtVaSetValues(w, XmNbackground, state == 0 ? BlackPixel(d, screen) : background,
                          XmNforeground, colour, nullptr);
        } else {
            paint(w, red, green, blue);
        }
        set_text(w, text);
    }
}

Widget monitor_label(const char* tip) {
    Widget w = WMAddCustom("filter_monitor", xmLabelWidgetClass, nullptr, 0);
    if (w) WMAddToolTipToWidget(w, "%s", tip);
    return w;
}

}  // namespace

extern "C" {

// Does nothing without a record or an open form to build into, or when the panel exists, so it may
// be called again.
void vBuildFilterPanel(void) {
    if (!rec() || !current_form || panel.built) return;
    build_panel();
}

// A call made while a refresh is running is dropped; otherwise a channel switch inside the refresh
// could start it again without end. Arguments beginning with "refresh", in upper or lower case,
// ask for a reload; null or other text gives a plain refresh. The monitor is updated afterwards,
// even when no panel was built.
void vRefreshFilterPanel(const char* args) {
    if (panel.refreshing || !rec()) return;
    panel.refreshing = true;
    refresh_panel(args && !strncasecmp(args, "refresh", 7));
    vUpdateFilterMonitor();
    panel.refreshing = false;
}

// Just "off" disables the panel; other text, or none, enables it. The status is set to 1 in both
// cases.
void iSetFilterGUIState(void* args) {
    const char* text = static_cast<const char*>(args);
    if (text && !strcasecmp(text, "off"))
        WMInsensitiveGroup(kPanelGroup);
    else
        WMSensitiveGroup(kPanelGroup);
    pcrec::status() = 1;
}

void vColorWidgetByWavelength(Widget w, float wavelength) {
    float red = 0, green = 0, blue = 0;
    vWavelengthToRGB(0, &red, &green, &blue, wavelength);
    paint(w, red, green, blue);
}

// Sends the text through the EXP keyword. The keyword status is put back afterwards, so that a
// change made in the panel does not alter the result a running macro looks at.
void UpdateExpCombo_cb(const char* text) {
    CCDStruct* r = rec();
    if (!r) return;
    const int32_t saved = pcrec::status();
    const bool done = pcrec::dispatch(format("EXP %s", text ? text : "").c_str());
    pcrec::status() = saved;
    if (done) return;
    // The keyword was not carried out: the field goes back to the exposure still held in the
    // record, so the rejected text does not stay on show.
    std::snprintf(panel.exposure_text, sizeof panel.exposure_text, "%6.4f", double(r->gfExposure));
    if (panel.exposure) WMUpdateField(panel.exposure);
}

void vExChannelCombo_cb(int index) {
    CCDStruct* r = rec();
    if (!r || index < 0) return;
    // Positions from nexfilter on are laser channels, as excitation_items lists them after the
    // filters; those also need the TIRF settings brought up to date.
    if (iSelectAcqMode(index) && index >= r->nexfilter) vRefreshTIRFSettings();
}

// Makes one emission shutter the active one and clears the others: with three shutters, index 1
// gives the flags 0, 1, 0. The flags are then turned into a mask for ACTSHUT and stored in the
// current acquisition mode.
void vEmShutterCombo_cb(int index) {
    CCDStruct* r = rec();
    if (!r || !r->iEmShutterActive || index < 0 || index >= r->iNumEmShutters) return;
    for (int j = 0; j < r->iNumEmShutters; j++) r->iEmShutterActive[j] = j == index ? 1 : 0;
    int mask = 0;
    // The mask is built from both groups, so the excitation shutters keep their present choice
    // when the emission shutter changes.
    iShutterMaskConvert(&mask, r->iExShutterActive, r->iNumExShutters, r->iEmShutterActive,
                        r->iNumEmShutters, SHUTTER_FLAGS_TO_MASK);
    pcrec::dispatch(format("ACTSHUT %d", mask).c_str());
    // Stored with the current channel, as far as the mode's array reaches, so that the channel's
    // own shutter choice agrees with the one just made.
    const int current = iGetCurrentAcqMode();
    if (sAcqMode && current >= 0 && current < iGetAcqModeCount())
        for (int j = 0; j < r->iNumEmShutters && j < ACQ_MODE_MAX_SHUTTERS; j++)
            sAcqMode[current]->cameraShutters[j] = r->iEmShutterActive[j];
}

// Builds the dialog on the first call and later just changes its texts. The name and bands are
// read anew each time, so the dialog shows the beamsplitter that is current at the moment of the
// call.
void vShowPolychroicInfo(void) {
    const char* name = nullptr;
    const char* reflection = nullptr;
    const char* transmission = nullptr;
    iGetMTFilterInfo(iGetCurrentMTFilter(), &name, nullptr, &reflection, &transmission);
    // The two band texts belong to this function and are freed at its end. A null result is shown
    // as a blank.
    char* reflection_text = cBandListToText(reflection);
    char* transmission_text = cBandListToText(transmission);
    // Cut to 34 characters to limit the width of the label.
    const std::string shown_name = format("%.34s", name ? name : "");
    if (!info.form) {
        // The form functions keep their place in these global variables. Building a dialog moves
        // them, so they are saved and put back; otherwise a form still under construction would
        // continue inside this dialog.
        Widget saved_form = current_form, saved_start = xstart, saved_left = left, saved_top = top;
        info.form = WMInitDialogBox("Polychroic Info", 0);
        WMStartTable(4, 2, 0);
        WMAddBoldLabel("Polychroic Name");
        info.name = WMAddBoldLabel(shown_name.c_str());
        WMAddBoldLabel("Turret");
        WMAddBoldLabel(iMTPositionKnown() ? "Motorized" : "Non-motorized");
        WMAddBoldLabel("Reflection Bands");
        WMAddToolTip("Light reflection bands in nm");
        info.reflection = WMAddBoldLabel(reflection_text ? reflection_text : " ");
        WMAddBoldLabel("Transmission Bands");
        WMAddToolTip("Light transmission bands in nm");
        info.transmission = WMAddBoldLabel(transmission_text ? transmission_text : " ");
        WMEndTable();
        WMNewRow();
        WMAddSeparator();
        WMNewRow();
        WMAddFuncButton("Close", close_polychroic_info, nullptr, 0, 0);
        WMEndForm();
        current_form = saved_form, xstart = saved_start, left = saved_left, top = saved_top;
    } else {
        set_text(info.name, shown_name);
        set_text(info.reflection, reflection_text ? reflection_text : " ");
        set_text(info.transmission, transmission_text ? transmission_text : " ");
    }
    // Freed after both branches have handed the texts to the labels.
    std::free(reflection_text);
    std::free(transmission_text);
    WMDisplayDialogBox(info.form, 0);
}

void vClosePolychroicInfo_cb(void* client) {
    close_polychroic_info(client);
}

void vPolychroicInfo_cb(void*) {
    vShowPolychroicInfo();
}

Widget wFilterMonitorShell(void) {
    return monitor.shell;
}

// Creates the monitor window on the first call and then shows it. The status is set before the
// tests, so the keyword counts as done even when there is no record or no display to show it on.
void iShowFilterMonitor(void* args) {
    (void)args;
    pcrec::status() = 1;
    if (!rec() || !WMRetAppContext()) return;
    if (monitor.id < 0) {
        // Saved for the same reason as in vShowPolychroicInfo: creating the window moves the place
        // where widgets are added.
        Widget saved_form = current_form, saved_start = xstart, saved_left = left, saved_top = top;
        monitor.id = WMInitSubMenu("K3DFilterMonitor");
        if (monitor.id < 0) return;
        monitor.shell = WMRtSubMenuShell(monitor.id);
        WMSetMwmCloseCb(monitor.shell, ignore_close, nullptr);
        WMStartTable(2, 2, 0);
        monitor.ex = monitor_label("Excitation Filter");
        monitor.nd = monitor_label("Neutral Density Filter\n(Percent Transmission)");
        monitor.em = monitor_label("Emission Filter");
        monitor.ep = monitor_label("Eyepiece Filter");
        WMEndTable();
        // The button exists just for a turret whose position is known; vUpdateFilterMonitor tests
        // the pointer before using it.
        if (iMTPositionKnown()) {
            WMNewRow();
            monitor.polychroic = WMAddCustom("filter_monitor", xmPushButtonWidgetClass, nullptr, 0);
            if (monitor.polychroic) {
                XtAddCallback(
                    monitor.polychroic, XmNactivateCallback,
                    [](Widget, XtPointer, XtPointer) { vShowPolychroicInfo(); }, nullptr);
                WMAddToolTipToWidget(monitor.polychroic, "Click for detailed information");
            }
        }
        const int lasers = iPKControlGetNumLasers();
        if (lasers > 0) {
            WMNewRow();
            WMAddSeparator();
            WMNewRow();
            Widget symbol = WMAddFuncButton("laser_symbol", vLaserButton_cb, nullptr, 0, 0);
            WMSetButtonPixmap(symbol, "laser.xpm", 1);
            WMAddToolTip("KBW Laser Status");
            // Pushed in laser order, because update_laser_buttons takes the vector index as the
            // laser number.
            for (int j = 0; j < lasers; j++) {
                char* name = nullptr;
                iPKControlGetLaserName(j, &name);
                monitor.lasers.push_back(
                    WMAddFuncButton(name && *name ? name : "laser", vLaserButton_cb,
                                    reinterpret_cast<void*>(intptr_t(j)), 0, 0));
                // The name was handed over by iPKControlGetLaserName and is released once the
                // button has been made.
                std::free(name);
            }
        }
        current_form = saved_form, xstart = saved_start, left = saved_left, top = saved_top;
    }
    // Filled before it is displayed, so the window does not open with the widgets' starting texts.
    vUpdateFilterMonitor();
    WMDisplaySubMenu(monitor.id);
}

// The laser symbol and the laser buttons share this callback. The laser number in the client data
// is not used, as they open the same settings page.
void vLaserButton_cb(void*) {
    vUiShowSettingsDialog(iUiSettingsPageNumber(SETTINGS_TAB_LASERS));
}

// Does nothing until the monitor has been created. Filter labels are rewritten when index or set
// differs from what was last shown, while the laser texts are written on each call, as power and
// state can change with the index unchanged.
void vUpdateFilterMonitor(void) {
    CCDStruct* r = rec();
    if (!r || monitor.id < 0) return;
    const bool laser = giActiveSourceType == SOURCE_LASER;
    const char* ex_name = name_at(r->exfiltername, r->nexfilter, r->actexfilter);
    if (laser) {
        int count = 0;
        char** names = nullptr;
        vGetLaserChannelNames(&count, &names);
        const bool chosen = giActiveLaserIndex >= 0 && giActiveLaserIndex < count;
        set_text(monitor.ex, chosen ? format("EX = %s", names[giActiveLaserIndex]) : " ");
        if (chosen) {
            const float nm = fPKControlGetLaserWavelength(giActiveLaserIndex);
            vColorWidgetByWavelength(monitor.ex, nm);
            WMAddToolTipToWidget(monitor.ex, "Laser: %.0f nm", double(nm));
        }
        // No filter has index -1, so the filter label is drawn again when the source changes back,
        // even if the wheel has not moved meanwhile.
        monitor.ex_index = -1;
    } else if ((giActiveSourceType == SOURCE_TRANSMITTED || giActiveSourceType == 103) &&
               transmitted_filter(ex_name)) {
        // These filters stand for a method and not for a wavelength, so the label reads, for
        // example, "DIC (TRANS)" in the form's own colours.
        set_text(monitor.ex, format("%s (TRANS)", ex_name));
        default_colours(monitor.ex);
        WMAddToolTipToWidget(monitor.ex, "Transmitted Light");
        monitor.ex_index = -1;
    } else if (r->actexfilter != monitor.ex_index ||
               r->giActiveExFilterWheelSet != monitor.ex_set) {
        monitor.ex_index = r->actexfilter;
        monitor.ex_set = r->giActiveExFilterWheelSet;
        const int wavelength =
            r->exwavelength && r->actexfilter >= 0 && r->actexfilter < r->nexfilter
                ? r->exwavelength[r->actexfilter]
                : 0;
        show_filter_label(monitor.ex, "EX", ex_name, wavelength);
    }

    if (r->actemfilter != monitor.em_index || r->giActiveEmFilterWheelSet != monitor.em_set) {
        monitor.em_index = r->actemfilter;
        monitor.em_set = r->giActiveEmFilterWheelSet;
        const int wavelength =
            r->emwavelength && r->actemfilter >= 0 && r->actemfilter < r->nemfilter
                ? r->emwavelength[r->actemfilter]
                : 0;
        show_filter_label(monitor.em, "EM", name_at(r->emfiltername, r->nemfilter, r->actemfilter),
                          wavelength);
    }

    if (!r->haveepfilter || r->nepfilter < 1) {
        // The index -2 marks the unknown text as shown, apart from -1 for between filters, so the
        // label is written once and not on each update.
        if (!monitor.ep_shown || monitor.ep_index != -2) {
            set_text(monitor.ep, "EP = (Unknown)");
            default_colours(monitor.ep);
            WMAddToolTipToWidget(monitor.ep, "(Unknown)");
            monitor.ep_index = -2;
        }
    } else if (r->actepfilter >= 0 && r->actepfilter < r->nepfilter) {
        if (!monitor.ep_shown || r->actepfilter != monitor.ep_index ||
            r->giActiveEpFilterWheelSet != monitor.ep_set) {
            monitor.ep_index = r->actepfilter;
            monitor.ep_set = r->giActiveEpFilterWheelSet;
            const int wavelength = r->epwavelength ? r->epwavelength[r->actepfilter] : 0;
            show_filter_label(monitor.ep, "EP",
                              name_at(r->epfiltername, r->nepfilter, r->actepfilter), wavelength);
        }
    } else if (!monitor.ep_shown || monitor.ep_index != -1) {
        // The wheel is present but reports no valid position. Storing -1 makes the next valid
        // filter count as a change.
        monitor.ep_index = -1;
        set_text(monitor.ep, "EP = ------------");
        default_colours(monitor.ep);
        WMAddToolTipToWidget(monitor.ep, "(Between Filters)");
    }
    monitor.ep_shown = true;

    // With a laser the ND label serves for the power setting, cut to a whole number: 12.7 is shown
    // as 12.
    if (laser && giActiveLaserIndex >= 0) {
        float power = 0;
        PKControlGetLaserPower(giActiveLaserIndex, &power, nullptr);
        Display* d = XtDisplay(monitor.nd);
        // The label turns to the screen's white, which was not allocated, so the recorded grey is
        // given back first.
        release_background(monitor.nd);
        XtVaSetValues(monitor.nd, XmNbackground, WhitePixel(d, DefaultScreen(d)), XmNforeground,
                      BlackPixel(d, DefaultScreen(d)), nullptr);
        set_text(monitor.nd, format("Power = %d", int(power)));
        WMAddToolTipToWidget(monitor.nd, "Laser Power Setting");
        // Forces the ND text, colours and tip back when a filter channel returns with the same ND
        // index.
        monitor.nd_index = -1;
    } else if (r->actndfilter != monitor.nd_index) {
        monitor.nd_index = r->actndfilter;
        if (r->havendfilter && r->ndindex && r->actndfilter >= 0 && r->actndfilter < r->nndfilter) {
            const float density = r->ndindex[r->actndfilter];
            // Optical density to transmitted fraction, used as a grey level: density 0.3 gives
            // about 0.5 and density 1 gives 0.1. Zero or less counts as full transmission and
            // gives white.
            const double level = density <= 0 ? 1.0 : std::pow(10.0, -double(density));
            paint(monitor.nd, level, level, level);
            Display* d = XtDisplay(monitor.nd);
            // paint leaves the foreground alone when the background already matches, so the text
            // colour is set here as well: black on levels above two thirds, white on darker ones.
            XtVaSetValues(monitor.nd, XmNforeground,
                          level > 2.0 / 3.0 ? BlackPixel(d, DefaultScreen(d))
                                            : WhitePixel(d, DefaultScreen(d)),
                          nullptr);
            set_text(monitor.nd,
                     format("T = %s", name_at(r->ndfiltername, r->nndfilter, r->actndfilter)));
        } else {
            default_colours(monitor.nd);
            set_text(monitor.nd, "------------");
        }
        // Also replaces the tip about laser power that the branch above may have left.
        WMAddToolTipToWidget(monitor.nd, "Neutral Density Filter\n(Percent Transmission)");
    }

    update_laser_buttons();

    // The button exists just with a known turret position, and its text is changed when another
    // beamsplitter has become current.
    if (monitor.polychroic && iGetCurrentMTFilter() != monitor.mt_index) {
        monitor.mt_index = iGetCurrentMTFilter();
        const char* name = nullptr;
        iGetMTFilterInfo(monitor.mt_index, &name, nullptr, nullptr, nullptr);
        set_text(monitor.polychroic, format("Polychroic = %s", name ? name : ""));
    }
}

}  // extern "C"
