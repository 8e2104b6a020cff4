// The Flashtrace designer tab: the experiment name, the "Laser Event
// Settings" form (shared with the laser action dialogs, one form instance
// each), the imaging channel and time course, and the repetition.

#include "kinetics/pk_designer.h"

#include <Xm/ComboBox.h>
#include <Xm/Xm.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "controller_client/filter_panel.h"
#include "controller_client/acq_modes.h"
#include "core/ccd_record.h"
#include "core/window_hooks.h"
#include "core/experiment_hooks.h"
#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "controller_client/laser_module.h"
#include "kinetics/pk_macro.h"
#include "core/keywords.h"
#include "imwin/session.h"
#include "core/macro_run_state.h"
#include "controller_client/laser_module_messages.hpp"
#include "pk_macro_internal.hpp"
#include "stage/stage_keywords.h"

namespace {

// Fields made with this group are repainted together by refresh(). They are bound to the addresses
// of design and event members, so code stores a value in the struct first and then calls refresh()
// to show it. The tool toggles and the active set choice are made with group 0, so refresh_tools()
// updates them one by one.
constexpr int kGroup = 512;

// The tool row of one form instance.
struct FormInstance {
    // The event this form edits. The form's callbacks make it the current event before they act,
    // since the drawing functions work on the design's current event.
    PKEvent* event = nullptr;
    Widget frame = nullptr;
    // The index doubles as the drawing mode: refresh_tools() compares it directly with the
    // design's mode, so the order of the buttons must stay that of the mode values.
    Widget tools[4] = {};  // S, Point, Line, Poly
    Widget active_set = nullptr;
    Widget show_graphics = nullptr;
    Widget pattern = nullptr;  // the form's "Event pattern" choice
    // Storage behind the four toggles. The buttons are given the addresses of these ints, so an
    // entry must stay where it is while its widgets exist.
    int flags[4] = {1, 0, 0, 0};
    char set_text[20] = "A - Red";
};

// A fixed array rather than a growing vector, because widgets point at the flags and set text
// inside the entries and callbacks carry the entry's index.
FormInstance forms[PK_MAX_FORMS];
// Entries below this count are in use. It is also the index the next form gets, and it goes down
// only when the last entry is released.
int num_forms = 0;

struct Tab {
    bool built = false;
    bool shown = false;
    Widget exposure = nullptr, ex = nullptr, em = nullptr, nd = nullptr;
    Widget em_shutter = nullptr;
    Widget style = nullptr, post_images = nullptr, post_interval = nullptr;
    // The pattern and pulse widgets belong to the first laser event form that finds the slot
    // empty, and they are cleared when that form is released.
    Widget duration = nullptr, half_time = nullptr, pattern = nullptr, pulse = nullptr;
    Widget labels_interval = nullptr, labels_duration = nullptr, labels_half = nullptr;
    char style_text[25] = "";
    char mark_text[30] = "";
    // These strings own the text that the item arrays below point into. Any change to a name
    // vector can move or free that text, so the matching items must be rebuilt afterwards.
    std::vector<std::string> ex_names, em_names, nd_names, em_shutter_names;
    std::vector<char*> ex_items, em_items, nd_items, em_shutter_items;
} tab;

// The index is the stored timeCourseStyle: 0 adaptive, 1 uniform, 2 as fast as possible.
// vPKUpdateTimeCourseFields() relies on the same numbering, so entries must not be reordered.
const char* const kStyles[] = {"Adaptive Time Intervals", "Uniform Time Intervals",
                               "As Fast As Possible"};
const char* const kMarks[] = {"Never", "At the Start of the Event", "In the Middle of the Event",
                              "At the End of the Event"};
const char* const kMotions[] = {"Optimize for Position", "Optimize for Speed"};
// The index is the event's pattern. Only with 1 is the frame with the drawing tools sensitive.
const char* const kPatterns[] = {"Use Current Center Point", "Use Bleach Event Specification"};
const char* const kSets[] = {"A - Red", "B - Green", "C - Purple", "D - Blue"};

// Cuts text that does not fit and always ends it with a zero; a null source gives an empty string.
// The size must be that of the destination array, which is why callers pass sizeof of the member
// itself.
void copy_text(char* to, size_t size, const char* from) {
    std::snprintf(to, size, "%s", from ? from : "");
}

void refresh() {
    WMUpdateGroup(kGroup);
}

void mark_modified() {
    vPKMarkModified(psPKDesign()->event, 1);
}

Widget label(const char* text, const char* tip) {
    Widget w = WMAddBoldLabel(text);
    // The tip function takes a format, so the text goes in as an argument; a per cent sign inside
    // it is then shown rather than read as a conversion.
    if (tip) WMAddToolTip("%s", tip);
    return w;
}

void set_sensitive(Widget w, bool on) {
    if (w) WMSetSensitiveField(w, on ? 1 : 0);
}

// The pointers refer to the strings' own buffers, so the result holds only until the vector or one
// of its strings changes. Call it after the last name has been added.
std::vector<char*> items_of(std::vector<std::string>& names) {
    std::vector<char*> out;
    for (auto& n : names) out.push_back(n.data());
    return out;
}

int excitation_filters() {
    return ccdstruct ? ccdstruct->nexfilter : 0;
}

// ---- 32 x 32 two-colour icons ----

struct Icon {
    // One bit per pixel, four bytes to a row, with the lowest bit leftmost as X bitmap data wants
    // it. Pixel x=10, y=3 is byte 3*4+1=13, bit 2.
    unsigned char bits[32 * 4] = {};
    void set(int x, int y) {
        // Points outside the square are dropped, so the drawing helpers may run over the edge
        // without writing past the array.
        if (x >= 0 && x < 32 && y >= 0 && y < 32) bits[y * 4 + x / 8] |= 1u << (x % 8);
    }
    void line(int x0, int y0, int x1, int y1) {
        // The longer side gives the number of steps, so the line has no gaps. From (4,26) to
        // (27,5) n is 23, and step 11 lands on x=4+253/23=15, y=26-231/23=16. When both ends
        // coincide n is 0, and the tests below avoid dividing by it.
        const int n = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
        for (int i = 0; i <= n; i++) {
            const int x = x0 + (n ? (x1 - x0) * i / n : 0), y = y0 + (n ? (y1 - y0) * i / n : 0);
            set(x, y), set(x + 1, y), set(x, y + 1);
        }
    }
    // Draws a ring about two pixels wide by comparing squared distances, so no square root is
    // needed. For r=9 a pixel is set when x*x+y*y lies between 64 and 100.
    void circle(int cx, int cy, int r) {
        for (int y = -r - 1; y <= r + 1; y++)
            for (int x = -r - 1; x <= r + 1; x++) {
                const int d = x * x + y * y;
                if (d >= (r - 1) * (r - 1) && d <= (r + 1) * (r + 1)) set(cx + x, cy + y);
            }
    }
};

// Numbers 0 to 3 are the tools in button order, and 4 to 6 are the three delete buttons, which ask
// for 4 plus their own index.
Icon make_icon(int which) {
    Icon i;
    switch (which) {
        case 0:  // select: an arrow
            i.line(8, 4, 8, 26), i.line(8, 4, 24, 20), i.line(8, 26, 14, 20),
                i.line(14, 20, 24, 20), i.line(14, 20, 20, 28);
            break;
        case 1:  // point: a spot in a circle
            i.circle(16, 16, 9);
            for (int y = 14; y <= 18; y++) i.line(14, y, 18, y);
            break;
        case 2:  // line of spots
            i.line(4, 26, 27, 5), i.circle(6, 24, 3), i.circle(16, 15, 3), i.circle(25, 7, 3);
            break;
        case 3:  // polygon
            i.line(4, 8, 20, 4), i.line(20, 4, 28, 20), i.line(28, 20, 14, 28),
                i.line(14, 28, 12, 16), i.line(12, 16, 4, 8);
            break;
        case 4:  // delete point: a spot crossed out
            i.circle(16, 16, 7), i.line(4, 4, 27, 27), i.line(27, 4, 4, 27);
            break;
        case 5:  // delete region: a polygon crossed out
            i.line(6, 10, 22, 6), i.line(22, 6, 26, 24), i.line(26, 24, 6, 10),
                i.line(4, 4, 27, 27), i.line(27, 4, 4, 27);
            break;
        default:  // delete all: a cross in a box
            i.line(3, 3, 28, 3), i.line(28, 3, 28, 28), i.line(28, 28, 3, 28), i.line(3, 28, 3, 3),
                i.line(7, 7, 24, 24), i.line(24, 7, 7, 24);
            break;
    }
    return i;
}

void give_icon(Widget w, int which) {
    if (!w) return;
    Display* display = XtDisplay(w);
    Pixel fg = 0, bg = 0;
    // The pixmap has its colours fixed when it is made, so the button's own foreground and
    // background are read first to make the icon match it.
    XtVaGetValues(w, XmNforeground, &fg, XmNbackground, &bg, nullptr);
    int depth = DefaultDepthOfScreen(XtScreen(w));
    Icon icon = make_icon(which);
    Pixmap p = XCreatePixmapFromBitmapData(display, RootWindowOfScreen(XtScreen(w)),
                                           reinterpret_cast<char*>(icon.bits), 32, 32, fg, bg,
                                           unsigned(depth));
    if (p) XtVaSetValues(w, XmNlabelType, XmPIXMAP, XmNlabelPixmap, p, nullptr);
}

// ---- tool row ----

void refresh_tools() {
    // There is one mode for the whole design, so each form's toggles are set from it, not just
    // those of the form that was clicked. This also puts back a toggle whose click did not lead to
    // the mode it shows.
    const int mode = psPKDesign()->mode;
    for (int i = 0; i < num_forms; i++) {
        for (int k = 0; k < 4; k++) {
            forms[i].flags[k] = mode == k ? 1 : 0;
            if (forms[i].tools[k]) WMUpdateField(forms[i].tools[k]);
        }
        // The stored set is clamped only for looking up its label; the event itself keeps its
        // value. A form without an event shows set 0.
        const int set = forms[i].event ? std::clamp(forms[i].event->activeSet, 0, 3) : 0;
        copy_text(forms[i].set_text, sizeof forms[i].set_text, kSets[set]);
        if (forms[i].active_set) WMUpdateField(forms[i].active_set);
        if (forms[i].show_graphics) WMUpdateField(forms[i].show_graphics);
    }
}

struct ToolClient {
    int instance;
    int tool;
};
// The toggle callbacks receive pointers to these entries long after the form was built, so they
// live in static storage.
ToolClient tool_clients[PK_MAX_FORMS][4];

void tool_cb(void* client) {
    const auto* c = static_cast<ToolClient*>(client);
    FormInstance& f = forms[c->instance];
    // The form's own event has to be current before the tool changes, or the click would act on
    // the event of another form.
    vPKSetCurrentEvent(f.event);
    // Select cannot be switched off; switching another tool off selects.
    vPKToolToggled(c->tool, f.flags[c->tool] != 0);
    // By now the toggle has written its flag, which need not agree with the resulting mode, so the
    // buttons are set again from the mode.
    refresh_tools();
}

void delete_cb(void* client) {
    // The button's number travels in the client pointer itself, so nothing has to be allocated for
    // it: 0 is the point, 1 the polygon and anything else the whole set.
    const int which = int(reinterpret_cast<intptr_t>(client));
    if (which == 0)
        vPKDeleteSelectedPoint();
    else if (which == 1)
        vPKDeleteSelectedPolygon();
    else
        vPKDeleteAllPoints();
}

void active_set_cb(int index, const char*, void* client) {
    const int instance = int(reinterpret_cast<intptr_t>(client));
    if (index < 0 || instance < 0 || instance >= num_forms) return;
    // vPKActiveSetChanged() writes to the design's current event, so this form's event must become
    // current first.
    vPKSetCurrentEvent(forms[instance].event);
    vPKActiveSetChanged(index);
}

void spacing_cb(void*, float*) {
    vPKRegeneratePatterns();
    mark_modified();
}

void show_graphics_cb(void*) {
    // The toggle is bound to showGraphics itself, so the new value is already stored and only the
    // drawing has to follow. The flag is shared by the forms, hence the refresh of all tool rows
    // below.
    if (psPKDesign()->showGraphics)
        iPKRebuildEventGraphics(nullptr);
    else
        iPKRemoveEventGraphics(nullptr);
    refresh_tools();
}

// ---- laser event form ----

float min_pulse = -1;
// Filled when the first form is built and kept afterwards, since the laser choices of the forms
// point into these strings.
std::vector<std::string> laser_names;
std::vector<char*> laser_items;

void repeats_check() {
    PKEvent* e = psPKDesign()->event;
    // Only repeated events of the designer's own kind are checked; a hosted event or a single one
    // passes without a warning.
    if (!e || e->numEvents <= 1 || e->hosted) return;
    // Repeats make sense with at least two points to visit. Five events at the current centre give
    // a warning, as do five events with one defined point, while two points in the active set give
    // none.
    if (e->pattern == 0 || iPKDefinedPoints(e->activeSet) < 2) pk::warn_event_repeats();
}

void field_cb(void*) {
    repeats_check();
    mark_modified();
}
void float_field_cb(void*, float*) {
    // Float fields call back with an extra argument; this adapter gives them the same check and
    // modified mark as the integer fields.
    field_cb(nullptr);
}

// The module's name of the laser becomes the event's.
void copy_laser_name(PKEvent* e, int laser) {
    char* name = nullptr;
    if (iPKControlGetLaserName(laser, &name) == 0 && name)
        copy_text(e->laserName, sizeof e->laserName, name);
    // The name is handed over as allocated memory that this function must free. Freeing a null
    // pointer does nothing, so the failed case needs no branch.
    std::free(name);
}

void laser_cb(int index, const char*, void* client) {
    auto* e = static_cast<PKEvent*>(client);
    if (index < 0 || !e) return;
    e->laser = index;
    vPKMarkModified(e, 1);
    float seconds = 0;
    // The event takes the duration the module holds for this laser. When the module cannot supply
    // one, the event keeps its previous duration.
    if (PKControlGetLaserDuration(index, &seconds) == 0) e->duration = seconds;
    if (PKControlGetModuleType() != 3) {
        copy_laser_name(e, index);
    }
    iPKControlCheckLaserUsable(index, 0);
    refresh();
}

void duration_refresh_cb(void* client) {
    auto* e = static_cast<PKEvent*>(client);
    if (!e) return;
    // For module types other than 3 the event first moves to the module's active laser, with a
    // negative answer taken as laser 0. For type 3 it stays on its own laser. Either way the
    // duration read below is that of e->laser, so the laser must be settled first.
    if (PKControlGetModuleType() != 3) {
        int laser = iPKControlGetActiveLaser();
        e->laser = laser < 0 ? 0 : laser;
        copy_laser_name(e, e->laser);
    }
    float seconds = 0;
    if (PKControlGetLaserDuration(e->laser, &seconds) == 0) e->duration = seconds;
    vPKMarkModified(e, 1);
    refresh();
}

void motion_cb(int index, const char*, void* client) {
    auto* e = static_cast<PKEvent*>(client);
    if (index < 0 || !e) return;
    e->motion = index;
    if (iPKDesignerBuilt()) vPKMarkModified(e, 1);
    refresh();
}

void pattern_cb(int index, const char*, void* client) {
    auto* e = static_cast<PKEvent*>(client);
    if (index < 0 || !e) return;
    // The pattern is stored before the calls below because vPKEnableBleachEventForm() reads it
    // from the event to decide whether the tools can be used.
    e->pattern = index;
    vPKSetImageWindowHandlers(e, 1);
    vPKEnableBleachEventForm(e);
    vPKMarkModified(e, 1);
    refresh();
}

// ---- imaging ----

void fill_channel_names() {
    // The excitation list holds the filters first and the laser channels after them, so an index
    // at or above nexfilter means laser index-nexfilter. With six filters, entry 7 is laser 1. The
    // rest of the tab depends on this layout.
    tab.ex_names.clear(), tab.em_names.clear(), tab.nd_names.clear();
    const CCDStruct* r = ccdstruct;
    for (int i = 0; r && i < r->nexfilter; i++)
        tab.ex_names.emplace_back(r->exfiltername && r->exfiltername[i] ? r->exfiltername[i] : "");
    const int lasers = iLaserChannelsEnabled() ? iPKControlGetNumLasers() : 0;
    for (int i = 0; i < lasers; i++) {
        char text[16];
        // The wavelength is cut to a whole number and padded to three digits, so 514.5 gives
        // "514Laser".
        std::snprintf(text, sizeof text, "%.3dLaser", int(fPKControlGetLaserWavelength(i)));
        tab.ex_names.emplace_back(text);
    }
    for (int i = 0; r && i < r->nemfilter; i++)
        tab.em_names.emplace_back(r->emfiltername && r->emfiltername[i] ? r->emfiltername[i] : "");
    for (int i = 0; r && i < r->nndfilter; i++)
        tab.nd_names.emplace_back(r->ndfiltername && r->ndfiltername[i] ? r->ndfiltername[i] : "");
    // The pointer arrays come last, once the name vectors have stopped growing; adding a name
    // later would leave them pointing at moved strings.
    tab.ex_items = items_of(tab.ex_names);
    tab.em_items = items_of(tab.em_names);
    tab.nd_items = items_of(tab.nd_names);
}

const char* name_at(const std::vector<std::string>& names, int index) {
    return index >= 0 && index < int(names.size()) ? names[index].c_str() : "";
}

const AcqMode* channel_mode(int channel) {
    // Gives null when there is no mode table or the channel is out of range, so callers can pass a
    // channel index unchecked and test only the result.
    return sAcqMode && channel >= 0 && channel < iGetAcqModeCount() ? sAcqMode[channel] : nullptr;
}

// The illumination and camera shutter flags of `channel`, each flagged
// shutter's name taken in turn; with `several_only` a kind with a single
// shutter keeps its flags.
void take_channel_shutters(PKDesignSettings& d, int channel, bool several_only) {
    const AcqMode* m = channel_mode(channel);
    const CCDStruct* r = ccdstruct;
    if (!m || !r) return;
    auto copy = [several_only](int count, const int* from, int32_t* to, char** names, char* name,
                               size_t size) {
        if (several_only && count < 2) return;
        // The count is held to both the mode's array and the design's array, since either may be
        // the shorter one.
        const int n = std::clamp(std::min(count, int(ACQ_MODE_MAX_SHUTTERS)), 0, PK_MAX_SHUTTERS);
        for (int i = 0; i < n; i++) {
            to[i] = from[i] ? 1 : 0;
            // With several flagged shutters the last one leaves its name: flags 1, 0, 1 end with
            // the third shutter's name. With none flagged the old name stays.
            if (to[i] && names && names[i]) copy_text(name, size, names[i]);
        }
    };
    copy(r->iNumExShutters, m->illuminationShutters, d.exShutters, r->cExSysNames, d.exShutterName,
         sizeof d.exShutterName);
    copy(r->iNumEmShutters, m->cameraShutters, d.emShutters, r->cEmSysNames, d.emShutterName,
         sizeof d.emShutterName);
    if (tab.em_shutter) WMUpdateField(tab.em_shutter);
}

// The design's channel becomes the current acquisition channel with the
// active emission and ND filters.
void take_current_channel(PKDesignSettings& d) {
    const CCDStruct* r = ccdstruct;
    // The acquisition mode number serves directly as an index into the excitation list, so the
    // names must have been filled before this runs. An index outside the list gives an empty name.
    d.exIndex = iGetCurrentAcqMode();
    copy_text(d.exName, sizeof d.exName, name_at(tab.ex_names, d.exIndex));
    if (!r) return;
    d.emIndex = r->actemfilter;
    copy_text(d.emName, sizeof d.emName, name_at(tab.em_names, d.emIndex));
    d.ndIndex = r->actndfilter;
    copy_text(d.ndName, sizeof d.ndName, name_at(tab.nd_names, d.ndIndex));
}

void nd_sensitivity() {
    // The ND choice is usable only for filter channels. With six filters, excitation index 5
    // leaves it active and index 6, the first laser, greys it out.
    set_sensitive(tab.nd, psPKDesign()->exIndex < excitation_filters());
}

// A choice's text field, which shows the colour: the text-field resource,
// else the child of that name; the choice itself when it has neither.
Widget text_field_of(Widget combo) {
    if (!combo) return nullptr;
    Widget text = nullptr;
    XtVaGetValues(combo, XmNtextField, &text, nullptr);
    if (!text) text = XtNameToWidget(combo, "xrtGearTextField");
    return text ? text : combo;
}

void colour_choices() {
    PKDesignSettings& d = *psPKDesign();
    const CCDStruct* r = ccdstruct;
    if (!r) return;
    const int filters = r->nexfilter;
    float ex = 0;
    // Filter channels take their wavelength from the instrument record and laser channels from the
    // module, after the filter count is taken off. A negative index or a missing table gives
    // wavelength 0.
    if (d.exIndex < filters)
        ex = r->exwavelength && d.exIndex >= 0 ? float(r->exwavelength[d.exIndex]) : 0;
    else
        ex = fPKControlGetLaserWavelength(d.exIndex - filters);
    if (tab.ex) vColorWidgetByWavelength(text_field_of(tab.ex), ex);
    if (tab.em && r->emwavelength && d.emIndex >= 0 && d.emIndex < r->nemfilter)
        vColorWidgetByWavelength(text_field_of(tab.em), float(r->emwavelength[d.emIndex]));
}

void exposure_cb(int, const char* text, void*) {
    float seconds = 0;
    // A leading number is enough, so "0.5 s" gives 0.5. Text without a number falls back to the
    // exposure the design already has.
    if (text && std::sscanf(text, "%f", &seconds) == 1)
        iPKExposureChanged(seconds);
    else
        iPKExposureChanged(psPKDesign()->exposure);
}

void take_channel_mode(PKDesignSettings& d) {
    const AcqMode* m = channel_mode(d.exIndex);
    const CCDStruct* r = ccdstruct;
    if (!m || !r) return;
    // Copies the settings stored for the channel but leaves exIndex alone, since that is the key
    // they were found by. Without a stored mode the design is left as it was.
    d.emIndex = m->emIndex;
    d.ndIndex = m->ndIndex;
    d.exposure = m->exposure;
    // The exposure choice shows this text and not the number, so both must change together; 0.25
    // becomes "0.2500".
    std::snprintf(d.exposureText, sizeof d.exposureText, "%6.4f", double(d.exposure));
    if (d.emIndex >= 0 && d.emIndex < int(tab.em_names.size()))
        copy_text(d.emName, sizeof d.emName, tab.em_names[d.emIndex].c_str());
    if (d.ndIndex >= 0 && d.ndIndex < int(tab.nd_names.size()))
        copy_text(d.ndName, sizeof d.ndName, tab.nd_names[d.ndIndex].c_str());
    take_channel_shutters(d, d.exIndex, false);
}

void ex_cb(int index, const char*, void*) {
    if (index < 0) return;
    PKDesignSettings& d = *psPKDesign();
    const int filters = excitation_filters();
    if (index >= filters) iPKControlCheckLaserUsable(index - filters, 0);
    // The index must be stored before the calls below: the mode lookup, the colours and the ND
    // sensitivity are all worked out from d.exIndex.
    d.exIndex = index;
    take_channel_mode(d);
    refresh();
    colour_choices();
    nd_sensitivity();
    mark_modified();
}

void em_cb(int index, const char*, void*) {
    if (index < 0) return;
    psPKDesign()->emIndex = index;
    if (iPKDesignerBuilt()) mark_modified();
    colour_choices();
    refresh();
}

void nd_cb(int index, const char*, void*) {
    if (index < 0) return;
    psPKDesign()->ndIndex = index;
    if (iPKDesignerBuilt()) mark_modified();
    refresh();
}

void mark_cb(int index, const char*, void*) {
    if (index < 0) return;
    psPKDesign()->timeMark = index;
    if (iPKDesignerBuilt()) mark_modified();
    refresh();
}

void em_shutter_cb(int index, const char*, void*) {
    PKDesignSettings& d = *psPKDesign();
    if (index < 0 || index >= int(tab.em_shutter_names.size()) || index >= PK_MAX_SHUTTERS) return;
    // Choosing a shutter leaves exactly that flag set and clears the others, including any that
    // were copied from a channel with several open.
    for (int i = 0; i < PK_MAX_SHUTTERS; i++) d.emShutters[i] = i == index ? 1 : 0;
    copy_text(d.emShutterName, sizeof d.emShutterName, tab.em_shutter_names[index].c_str());
    mark_modified();
}

// The design's channel takes the values last used for it in the control
// panel; the excitation stays.
void channel_refresh_cb(void*) {
    PKDesignSettings& d = *psPKDesign();
    take_channel_mode(d);
    refresh();
    colour_choices();
    nd_sensitivity();
    // The exposure goes through the same function as a typed one, and only after
    // take_channel_mode() has put the channel's value into the design.
    iPKExposureChanged(d.exposure);
}

void style_cb(int index, const char*, void*) {
    if (index < 0) return;
    // The style has to be stored first, because the field update that follows reads it to choose
    // which time fields can be edited.
    vPKTimeCourseStyleChanged(index);
    vPKUpdateTimeCourseFields();
    if (PKEvent* e = psPKDesign()->event) vPKEnableBleachEventForm(e);
}

void post_images_cb(void*) {
    // The field has written its new value into the design before the callback runs, so it is
    // simply read back and passed on. The interval and duration callbacks below work the same way.
    vPKPostImagesChanged(psPKDesign()->postImages);
}
void pre_interval_cb(void*, float*) {
    vPKPreIntervalChanged(psPKDesign()->preInterval);
}
void post_interval_cb(void*, float*) {
    vPKPostIntervalChanged(psPKDesign()->postInterval);
}
void duration_cb(void*, float*) {
    vPKImagingDurationChanged(psPKDesign()->imagingDuration);
}

void settings_cb(void*) {
    vUiShowSettingsDialog(iSettingsLasersPageIndex());
}

void build_imaging_page() {
    PKDesignSettings& d = *psPKDesign();
    const CCDStruct* r = ccdstruct;
    tab.em_shutter_names.clear();
    // The shutter choice is offered only when there are at least two to choose from; otherwise the
    // name list stays empty and the column is left out.
    if (r && r->iNumEmShutters > 1)
        for (int i = 0; i < r->iNumEmShutters && i < PK_MAX_SHUTTERS; i++)
            tab.em_shutter_names.emplace_back(
                r->cEmSysNames && r->cEmSysNames[i] ? r->cEmSysNames[i] : "");
    tab.em_shutter_items = items_of(tab.em_shutter_names);
    const bool shutter_column = !tab.em_shutter_names.empty();
    WMStartForm(1, "Channel Setup");
    // The cells fill row by row, so the column count, the row of labels and the row of fields must
    // agree. The blank label stands above the Refresh button, and the optional shutter column
    // comes just before it.
    WMStartTable(2, shutter_column ? 6 : 5, 0);
    label("Exp", nullptr);
    label("EX Filter", nullptr);
    label("EM Filter", nullptr);
    label("    %T", nullptr);
    if (shutter_column) label("EM Shutter", nullptr);
    label(" ", nullptr);
    int count = 0;
    const char* const* list = nullptr;
    vGetExposureList(&count, &list);
    tab.exposure = WMAddComboBox(d.exposureText, const_cast<char**>(list), count, 10, 5, 1,
                                 exposure_cb, nullptr, 1, kGroup);
    WMAddToolTip("Exposure time for pre-event\nand post-event imaging\n(seconds)");
    tab.ex = WMAddComboBox(d.exName, tab.ex_items.data(), int(tab.ex_items.size()), 9, 8, 0, ex_cb,
                           nullptr, 1, kGroup);
    WMAddToolTip("Excitation filter for pre-event\nand post-event imaging");
    tab.em = WMAddComboBox(d.emName, tab.em_items.data(), int(tab.em_items.size()), 9, 8, 0, em_cb,
                           nullptr, 1, kGroup);
    WMAddToolTip("Emission filter for pre-event\nand post-event imaging");
    tab.nd = WMAddComboBox(d.ndName, tab.nd_items.data(), int(tab.nd_items.size()), 9, 8, 0, nd_cb,
                           nullptr, 1, kGroup);
    WMAddToolTip(
        "Neutral Density filter for pre-event\nand post-event imaging\n(Percent Transmission)");
    if (shutter_column) {
        size_t longest = 0;
        for (auto& n : tab.em_shutter_names) longest = std::max(longest, n.size());
        tab.em_shutter = WMAddComboBox(d.emShutterName, tab.em_shutter_items.data(),
                                       int(tab.em_shutter_items.size()), 8, int(longest) + 2, 0,
                                       em_shutter_cb, nullptr, 1, kGroup);
        WMAddToolTip("Emission Shutter");
    }
    WMAddFuncButton("Refresh", channel_refresh_cb, nullptr, 0, 0);
    WMAddToolTip(
        "Update exposure, EM, and %%T to the most\nrecently used in the main Scanora3D\ncontrol "
        "panel (for current EX filter).");
    WMEndTable();
    WMEndForm();
    WMNewRow();

    // The limits and steps are passed to the fields by address, so they are static and stay valid
    // after this function has returned.
    static int pre_min = 0, pre_max = 30, post_min = 0, post_max = 1000, step = 1;
    static float half_min = 0, half_max = 90, dur_min = 0, dur_max = 1000000, any = 0;
    static int three = 3;
    WMStartForm(1, "Time Course Specification");
    WMStartTable(8, 2, 0);
    label("Time course style", nullptr);
    // The choice shows this buffer. The clamp guards only the label lookup, so a style outside 0
    // to 2 shows the nearest label while the stored number is unchanged.
    copy_text(tab.style_text, sizeof tab.style_text, kStyles[std::clamp(d.timeCourseStyle, 0, 2)]);
    tab.style = WMAddComboBox(tab.style_text, const_cast<char**>(kStyles), 3, 25, 20, 0, style_cb,
                              nullptr, 1, kGroup);
    WMAddToolTip("Method to be used to image over time");
    label("Mark event time", nullptr);
    copy_text(tab.mark_text, sizeof tab.mark_text, kMarks[std::clamp(d.timeMark, 0, 3)]);
    WMAddComboBox(tab.mark_text, const_cast<char**>(kMarks), 4, 30, 22, 0, mark_cb, nullptr, 1,
                  kGroup);
    WMAddToolTip("Place in the laser event sequence\nthat counts as time zero");
    label("Pre-event images", nullptr);
    WMAddIntField(&d.preImages, 1, 4, 10, &pre_min, &pre_max, &step, field_cb, nullptr, 1, kGroup);
    WMAddToolTip("Number of reference images to take\nbefore the event");
    label("Post-event images", nullptr);
    tab.post_images = WMAddIntField(&d.postImages, 1, 6, 10, &post_min, &post_max, &step,
                                    post_images_cb, nullptr, 1, kGroup);
    WMAddToolTip("Number of images to take\nafter the event to observe recovery");
    label("Pre-event image time interval", nullptr);
    WMAddFloatField(&d.preInterval, 1, 6, 10, &any, &any, &three, pre_interval_cb, nullptr, 1,
                    kGroup);
    WMAddToolTip("Time between pre-event image exposures");
    // The labels of the fields that depend on the style are kept as well, so that a label is
    // greyed out together with its field.
    tab.labels_interval = label("Post-event image time interval", nullptr);
    tab.post_interval = WMAddFloatField(&d.postInterval, 1, 6, 10, &any, &any, &three,
                                        post_interval_cb, nullptr, 1, kGroup);
    WMAddToolTip("Time between post-event image exposures");
    tab.labels_half = label("Expected Half-time", nullptr);
    tab.half_time = WMAddFloatField(&d.halfTime, 1, 6, 10, &half_min, &half_max, &three,
                                    float_field_cb, nullptr, 1, kGroup);
    WMAddToolTip("Expected recovery Half-time in seconds.\nused for Adaptive time interval");
    tab.labels_duration = label("Experiment duration", nullptr);
    tab.duration = WMAddFloatField(&d.imagingDuration, 1, 6, 10, &dur_min, &dur_max, &three,
                                   duration_cb, nullptr, 1, kGroup);
    WMAddToolTip(
        "Time duration (seconds) for Post-event imaging\nwhen using Uniform Time Intervals.");
    WMEndTable();
    WMEndForm();
}

void build_repetition_page() {
    PKDesignSettings& d = *psPKDesign();
    // One to 100 runs of the whole experiment, with 0 to 120 seconds between them. As on the
    // imaging page, the limits are static because the fields hold their addresses.
    static int rep_min = 1, rep_max = 100, step = 1, two = 2;
    static float lapse_min = 0, lapse_max = 120;
    WMStartTable(2, 2, 0);
    label("Entire experiment repeats", nullptr);
    WMAddIntField(&d.repeats, 1, 6, 10, &rep_min, &rep_max, &step, field_cb, nullptr, 1, kGroup);
    WMAddToolTip("Number of times to repeat the\nentire event + imaging sequence");
    label("Time lapse between repeats", nullptr);
    WMAddFloatField(&d.timeLapse, 1, 6, 10, &lapse_min, &lapse_max, &two, float_field_cb, nullptr,
                    1, kGroup);
    WMAddToolTip("Time (in seconds) to wait between repeats");
    WMEndTable();
}

}  // namespace

extern "C" {

int vCreatePKDesignerTab(Widget) {
    // A negative answer means the check itself failed and zero means no module; both refuse the
    // tab with -1, before anything is built or changed.
    const int lasers = iPKControlHasLasers();
    if (lasers < 0) {
        WMShowWarning("Error determing if Laser Module exists.");
        return -1;
    }
    if (lasers == 0) {
        WMShowWarning("Laser Module is not available.");
        return -1;
    }
    PKDesignSettings& d = *psPKDesign();
    // The widgets and starting values are made on the first call only. Later calls skip to the
    // end, where the image window handlers are attached again.
    if (!tab.built) {
        PKEvent* e = psPKDesignerEvent();
        if (!e) e = psNewPKEvent(0);
        // The event becomes current before any field is built, because the modified mark and the
        // laser form's checks use the design's current event.
        vPKSetCurrentEvent(e);
        iPKRegisterDesignerKeywords();
        copy_text(d.experimentName, sizeof d.experimentName, "Scanora3DPK");
        d.exposure = gfExposure ? *gfExposure : d.exposure;
        std::snprintf(d.exposureText, sizeof d.exposureText, "%6.4f", double(d.exposure));
        // The names come first: take_current_channel() looks them up, the shutters depend on the
        // channel it picks, and the choices built below point into the item arrays.
        fill_channel_names();
        take_current_channel(d);
        // A kind with only one shutter keeps the flags the design already has.
        take_channel_shutters(d, d.exIndex, true);

        WMStartTable(1, 3, 0);
        label("Experiment name", nullptr);
        WMAddCharField(d.experimentName, 256, 20, field_cb, nullptr, 1, kGroup);
        WMAddFuncButton("Laser Module Settings...", settings_cb, nullptr, 0, 0);
        WMAddToolTip("Access the Settings dialog Laser Module page");
        WMEndTable();
        WMNewRow();
        WMAddSeparator();
        WMNewRow();
        WMAddTabManager(0, nullptr, nullptr);
        WMStartTabPage("Laser Events");
        vCreateLaserEventSettingsForm(e);
        WMEndTabPage();
        WMStartTabPage("Imaging");
        build_imaging_page();
        WMEndTabPage();
        WMStartTabPage("Repetition");
        build_repetition_page();
        WMEndTabPage();
        WMEndTabManager();
        // This must be set before vPKUpdateTimeCourseFields() is called, since that function
        // returns at once while the tab is not built.
        tab.built = true;
        nd_sensitivity();
        colour_choices();
        vPKUpdateTimeCourseFields();
        // With uniform intervals the duration spans the gaps between images, one fewer than the
        // images: 21 images 2 seconds apart take 40 seconds. The maximum keeps a count of zero
        // from giving a negative time.
        if (d.timeCourseStyle == 1)
            d.imagingDuration = float(std::max(0, d.postImages - 1)) * d.postInterval;
    }
    vPKSetImageWindowHandlers(psPKDesign()->event, 1);
    vPKSetDesignerBuilt(1);
    return 0;
}

Widget vCreateLaserEventSettingsForm(PKEvent* e) {
    if (!e) return nullptr;
    // The shortest pulse is worked out once, on the first form, and then shared; the starting
    // value of -1 marks it as not yet read. Without a stored setting it is 0.001 seconds for
    // module type 3 and 0.01 for the others.
    if (min_pulse < 0) {
        const char* v = IWGetConfig("MIN_LASER_PULSE_TIME");
        const float stored = v && *v ? float(std::atof(v)) : -1.0f;
        // A stored time that is no number or negative would let the field
        // take any duration.
        min_pulse = std::isfinite(stored) && stored >= 0.0f ? stored
                    : PKControlGetModuleType() == 3         ? 0.001f
                                                            : 0.01f;
    }
    const int lasers = iPKControlGetNumLasers();
    if (lasers <= 0) {
        WMShowWarning("No lasers are detected in Laser Module");
        return nullptr;
    }
    if (num_forms >= PK_MAX_FORMS) {
        WMShowWarning("No more than %d laser event forms can be used.", PK_MAX_FORMS);
        return nullptr;
    }
    if (laser_names.empty()) {
        for (int i = 0; i < lasers; i++) laser_names.emplace_back(PKLaserShortName(i));
        laser_items = items_of(laser_names);
    }
    size_t longest = 0;
    for (auto& n : laser_names) longest = std::max(longest, n.size());
    // A laser index the module does not have falls back to 0 before it is used to look up the
    // name.
    if (e->laser < 0 || e->laser >= lasers) e->laser = 0;
    copy_text(e->laserName, sizeof e->laserName, laser_names[e->laser].c_str());
    copy_text(e->motionText, sizeof e->motionText, kMotions[std::clamp(e->motion, 0, 1)]);
    copy_text(e->patternText, sizeof e->patternText, kPatterns[std::clamp(e->pattern, 0, 1)]);

    // These limits are shared by the forms and passed by address, so they have to outlive this
    // call.
    static float max_pulse = 20;
    static int three = 3, one = 1, thousand = 1000, step = 1;
    Widget form = WMStartForm(1, "Laser Event Settings");
    WMStartTable(4, 3, 0);
    label("Laser channel", nullptr);
    WMAddComboBox(e->laserName, laser_items.data(), lasers, int(longest) + 3, int(longest), 0,
                  laser_cb, e, 1, kGroup);
    WMAddToolTip("Laser to use for Bleach Event");
    label("Duration (secs)", nullptr);
    Widget pulse = WMAddFloatField(&e->duration, 1, 6, 15, &min_pulse, &max_pulse, &three,
                                   float_field_cb, e, 1, kGroup);
    WMAddToolTip("Duration of laser pulse");
    WMAddFuncButton("Refresh", duration_refresh_cb, e, 0, 0);
    WMAddToolTip(
        "Update this laser's duration to that most\nrecently used in a Flashtrace Response test.");
    label("Number of events", nullptr);
    WMAddIntField(&e->numEvents, 1, 6, 10, &one, &thousand, &step, field_cb, e, 1, kGroup);
    WMAddToolTip("Specify 2 or more to repeat the\nthe bleach event");
    label(" ", nullptr);
    label("Bleach event motion", nullptr);
    WMAddComboBox(e->motionText, const_cast<char**>(kMotions), 2, 30, 22, 0, motion_cb, e, 1,
                  kGroup);
    WMAddToolTip("Optimization of stage motion\nfor multiple bleach point events");
    label("Event pattern", nullptr);
    Widget pattern = WMAddComboBox(e->patternText, const_cast<char**>(kPatterns), 2, 40, 25, 0,
                                   pattern_cb, e, 1, kGroup);
    WMAddToolTip("Location of the bleach event(s)");
    // The tab remembers only the first form's widgets; forms built later leave them alone.
    if (!tab.pattern) tab.pattern = pattern;
    if (!tab.pulse) tab.pulse = pulse;
    WMEndTable();
    WMNewRow();
    const int instance = num_forms;
    forms[instance].pattern = pattern;
    forms[instance].frame = WMStartForm(1, "Create Bleach Events");
    // The tool row is built while num_forms still excludes this entry, so
    // vCreateBleachEventTools() checks the index against PK_MAX_FORMS and not against the count.
    vCreateBleachEventTools(instance, e);
    WMEndForm();
    e->formInstance = instance;
    // The count goes up before vPKEnableBleachEventForm() is called, as that function ignores an
    // event whose form index is not below it.
    num_forms++;
    WMEndForm();
    vPKEnableBleachEventForm(e);
    vPKSetImageWindowHandlers(e, e->pattern == 1);
    return form;
}

void vReleaseLaserEventSettingsForm(PKEvent* e) {
    if (!e) return;
    const int instance = e->formInstance;
    // The index is trusted only if the entry still names this event, so a second release, or one
    // for an event without a form, does nothing.
    if (instance < 0 || instance >= num_forms || forms[instance].event != e) return;
    e->formInstance = -1;
    // Only the last entry can be given back, because the others are known by index to their
    // callbacks and events. With three forms, releasing index 2 brings the count to 2, while
    // releasing index 1 first leaves it at 3.
    if (instance != num_forms - 1) return;
    // Both widgets came from the same form, so the pattern widget alone tells whether they go with
    // it. The next form built then takes their place.
    if (tab.pattern == forms[instance].pattern) tab.pattern = nullptr, tab.pulse = nullptr;
    forms[instance] = FormInstance{};
    num_forms--;
}

void vCreateBleachEventTools(int instance, PKEvent* e) {
    if (instance < 0 || instance >= PK_MAX_FORMS) return;
    FormInstance& f = forms[instance];
    // The event is stored before the widgets are made, since the tool and set callbacks find it
    // through this entry.
    f.event = e;
    static const char* const names[4] = {"S", "Point", "Line", "Poly"};
    static const char* const tips[4] = {"Select Point or Line", "Add a Bleach Point",
                                        "Add a Bleach Line Segment", "Add a Polygon Bleach Region"};
    const int mode = psPKDesign()->mode;
    for (int k = 0; k < 4; k++) {
        f.flags[k] = mode == k;
        tool_clients[instance][k] = {instance, k};
        f.tools[k] =
            WMAddToggleButton(names[k], &f.flags[k], tool_cb, &tool_clients[instance][k], 1, 0);
        WMAddToolTip("%s", tips[k]);
        give_icon(f.tools[k], k);
    }
    static const char* const del_names[3] = {"delete_sel", "delete_poly", "delete_all"};
    static const char* const del_tips[3] = {"Delete the Selected Point",
                                            "Delete the selected polygon (or line)",
                                            "Delete All of the Points/Lines in the active set"};
    for (int k = 0; k < 3; k++) {
        Widget b =
            WMAddFuncButton(del_names[k], delete_cb, reinterpret_cast<void*>(intptr_t(k)), 0, 0);
        WMAddToolTip("%s", del_tips[k]);
        give_icon(b, 4 + k);
    }
    label("Active set", nullptr);
    const int set = e ? std::clamp(e->activeSet, 0, 3) : 0;
    copy_text(f.set_text, sizeof f.set_text, kSets[set]);
    f.active_set = WMAddComboBox(f.set_text, const_cast<char**>(kSets), 4, 20, 12, 0, active_set_cb,
                                 reinterpret_cast<void*>(intptr_t(instance)), 1, 0);
    WMAddToolTip("Set of bleach events to edit");
    WMNewRow();
    static float spacing_min = 5, spacing_max = 50;
    static int none = 0;
    label("Pattern Spacing", nullptr);
    // The spacing and the graphics switch are bound to the design and not to the event, so the
    // forms share one value of each. The spacing runs from 5 to 50 pixels.
    WMAddFloatField(&psPKDesign()->patternSpacing, 1, 3, 10, &spacing_min, &spacing_max, &none,
                    spacing_cb, nullptr, 1, kGroup);
    WMAddToolTip("Point spacing for Polygons (pixels)");
    f.show_graphics = WMAddToggleButton("Show Event Graphics", &psPKDesign()->showGraphics,
                                        show_graphics_cb, nullptr, 1, 0);
    WMAddToolTip("Show/Hide Bleach Event graphics\nin the image window.");
}

int iPKDesignerTabShown(int shown) {
    // The result tells the caller whether the change of tab may go ahead. Without a usable laser
    // module there is nothing to save or restore, so the answer is 1.
    if (iPKControlHasLasers() <= 0) return 1;
    PKDesignSettings& d = *psPKDesign();
    if (shown) {
        if (pk::debug_on()) std::printf("PK Designer Tab is now showing\n");
        // Returning to the tab makes the designer's own event current again, as a laser action
        // dialog may have left its event there, and clears its hosted mark so that the repeat
        // check applies to it.
        if (PKEvent* e = psPKDesignerEvent()) {
            e->hosted = 0;
            vPKSetCurrentEvent(e);
        }
        tab.shown = true;
        if (iPKDesignerBuilt() || iExpIsActionLaserDialogOpen())
            vPKSetImageWindowHandlers(nullptr, 0);
        // The design's macro becomes the default macro only when it differs from the present one
        // and no macro is running. The path and the experiment type are stored first, and the
        // update command is sent after both.
        if (d.macroPath && !iGetMacroRunning() && ccdstruct &&
            std::strcmp(ccdstruct->gcDefaultMacroFile, d.macroPath) != 0) {
            copy_text(ccdstruct->gcDefaultMacroFile, sizeof ccdstruct->gcDefaultMacroFile,
                      d.macroPath);
            vExpSetExperimentType(kExperimentFlashtrace);
            CCDSendCommand("UPDATEMAC", 0);
        }
        vPKUpdateTimeCourseFields();
        return 1;
    }
    if (pk::debug_on()) std::printf("PK Designer Tab is now hidden\n");
    tab.shown = false;
    // Editing stops before the question appears, whatever the answer turns out to be.
    iPKSuspendEditing(nullptr);
    if (d.modified) {
        // Yes gives 1 and saves, No gives 2 and resets the designer. Any other answer, such as
        // closing the question, returns 0 and keeps the changes unsaved.
        const int answer =
            WMQuestion("Do you want to save your\nPK experiment design changes?", "Yes", "No");
        if (answer == 1) {
            iPKSaveExperimentMacro(1);
        } else if (answer == 2) {
            vPKResetDesigner();
        } else {
            return 0;
        }
    }
    return 1;
}

int iPKDesignerTabIsShown(void) {
    return tab.shown ? 1 : 0;
}

void vPKSetCurrentEvent(PKEvent* e) {
    // Null is ignored, so the current event can be replaced here but not cleared. Nothing is
    // redrawn and no selection is dropped; vPKFinishPendingDrawing() does that.
    if (e) psPKDesign()->event = e;
}

void vPKFinishPendingDrawing(PKEvent* e) {
    PKDesignSettings& d = *psPKDesign();
    // A pending line point and an open polygon belong to the active set of
    // the event they were started on, so they go before the event changes.
    vPKSetDrawMode(kPKModeSelect);
    // With null or the event already current, only the unfinished drawing is dropped and the
    // selections stay. For another event the old graphics are removed while it is still the old
    // event that is current.
    if (e && e != d.event) {
        // The selections are slots and regions of the old event's set; the
        // graphics follow the new event's pattern.
        iPKRemoveEventGraphics(nullptr);
        d.selectedPoint = -1;
        d.selectedRegion = 0;
        d.event = e;
        iPKRebuildEventGraphics(nullptr);
    }
    refresh_tools();
}

void vPKActiveSetChanged(int set) {
    PKDesignSettings& d = *psPKDesign();
    if (!d.event || set < 0 || set >= PK_NUM_SETS) return;
    // A pending first line point and an open polygon belong to the set left:
    // they go, and the tools return to select.
    vPKSetDrawMode(kPKModeSelect);
    d.event->activeSet = set;
    // The two selections have different empty values: -1 for the point, whose slots count from 0,
    // and 0 for the region. They are cleared before the graphics are rebuilt, so nothing in the
    // new set is drawn as selected.
    d.selectedPoint = -1;
    d.selectedRegion = 0;
    iPKRebuildEventGraphics(nullptr);
    refresh_tools();
    if (iPKDesignerBuilt()) vPKMarkModified(d.event, 1);
}

void vPKUpdateTimeCourseFields(void) {
    if (!tab.built) return;
    const int style = psPKDesign()->timeCourseStyle;
    // Style 1 opens the interval and duration fields, style 0 only the half-time, and style 2 none
    // of these. The number of post-event images can be edited in each style.
    const bool interval = style == 1, half = style == 0;
    set_sensitive(tab.labels_interval, interval), set_sensitive(tab.post_interval, interval);
    set_sensitive(tab.labels_duration, interval), set_sensitive(tab.duration, interval);
    set_sensitive(tab.labels_half, half), set_sensitive(tab.half_time, half);
    set_sensitive(tab.post_images, true);
}

void vPKUpdateLaserChannelList(void) {
    if (!tab.built || iPKControlHasLasers() <= 0) return;
    PKDesignSettings& d = *psPKDesign();
    // Refilling the names frees the strings the choices were using, so the resets below must
    // follow to hand them the new item arrays.
    fill_channel_names();
    take_current_channel(d);
    if (excitation_filters() > 0 && tab.ex)
        WMResetComboBox(tab.ex, tab.ex_items.data(), int(tab.ex_items.size()), d.exName,
                        sizeof d.exName);
    if (tab.em)
        WMResetComboBox(tab.em, tab.em_items.data(), int(tab.em_items.size()), d.emName,
                        sizeof d.emName);
    if (tab.nd)
        WMResetComboBox(tab.nd, tab.nd_items.data(), int(tab.nd_items.size()), d.ndName,
                        sizeof d.ndName);
    nd_sensitivity();
    take_channel_shutters(d, d.exIndex, false);
    // A new channel list changes the design's channel, which counts as a modification only when
    // the design has a macro and the current experiment is of this kind.
    if (d.macroPath && iExpGetExperimentType() == kExperimentFlashtrace) mark_modified();
    refresh();
    colour_choices();
}

void vPKColorChannelCombos(void) {
    if (tab.built) colour_choices();
}

void vPKEnableBleachEventForm(PKEvent* e) {
    if (!e || e->formInstance < 0 || e->formInstance >= num_forms) return;
    Widget frame = forms[e->formInstance].frame;
    // The whole frame is switched, which also makes the buttons and fields inside it insensitive.
    // An event without a live form never gets this far.
    if (frame) XtSetSensitive(frame, e->pattern == 1);
}

void vPKSetEditingEnabled(int locked) {
    PKEvent* e = psPKDesign()->event;
    if (!e || iPKControlHasLasers() <= 0) return;
    // A nonzero argument locks, despite the function's name. While locked, the graphics switch
    // stays usable for events with drawn points. Unlocking restores the ND choice, draws the
    // graphics again and returns the tools to select.
    if (locked) {
        for (int i = 0; i < num_forms; i++) set_sensitive(forms[i].show_graphics, e->pattern == 1);
    } else {
        nd_sensitivity();
        iPKRebuildEventGraphics(nullptr);
        vPKSetDrawMode(kPKModeSelect);
        refresh_tools();
    }
    vPKUpdateTimeCourseFields();
}

int iPKFormInstances(void) {
    return num_forms;
}

Widget wPKDesignerWidget(const char* key) {
    // A null key is read as an empty one, which matches nothing and gives null. A known key also
    // gives null while its widget has not been built.
    const std::string k = key ? key : "";
    const FormInstance& f = forms[0];
    if (k == "exposure") return tab.exposure;
    if (k == "ex") return tab.ex;
    if (k == "em") return tab.em;
    if (k == "nd") return tab.nd;
    if (k == "em_shutter") return tab.em_shutter;
    if (k == "style") return tab.style;
    if (k == "post_images") return tab.post_images;
    if (k == "post_interval") return tab.post_interval;
    if (k == "duration") return tab.duration;
    if (k == "half_time") return tab.half_time;
    if (k == "pattern") return tab.pattern;
    if (k == "pulse") return tab.pulse;
    // The keys below refer to the first form only, so they need at least one form to exist; the
    // tab's own widgets above do not.
    if (num_forms == 0) return nullptr;
    if (k == "tool_frame") return f.frame;
    if (k == "S") return f.tools[0];
    if (k == "Point") return f.tools[1];
    if (k == "Line") return f.tools[2];
    if (k == "Poly") return f.tools[3];
    if (k == "active_set") return f.active_set;
    if (k == "show_graphics") return f.show_graphics;
    return nullptr;
}

}  // extern "C"
