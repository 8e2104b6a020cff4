// The channel rows of the Standard designer: the imaging and reference
// tables, what an excitation or emission choice pulls in from its
// acquisition mode, adding and removing rows, and "Refresh exposure
// conditions".

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "controller_client/filter_panel.h"
#include "controller_client/filters.h"
#include "controller_client/laser_path.h"
#include "controller_client/shutters.h"
#include "controller_client/acq_modes.h"
#include "core/ccd_record.h"
#include "experiment/design_rules.h"
#include "experiment/designer_dialogs.h"
#include "experiment/experiment_dialog.h"
#include "experiment/hardware_pages.h"
#include "experiment/standard_designer.h"
#include "formkit/formkit.h"
#include "controller_client/laser_module.h"

namespace standard_designer {
namespace {

// Keeps the channel slots of the design, in an imaging table and a reference table, in step with
// the widgets that show them. A pick in a row's menu arrives as a client value holding table and
// slot, is resolved by get_mode into a ModeInfo, and is copied into the slot as indices, names,
// exposure and shutter states. The widgets are then redrawn from the slot, so slot data must be
// written before any show or update call. A mode number counts the excitation filters first and
// the lasers after them. The hardware lists come from ccdstruct, and without it the counts are
// zero and no mode resolves.
ChannelRow g_rows[2][DESIGN_NUM_CHANNELS];

// Null for a slot outside the table, which the callbacks use as their range check. Any table value
// other than DESIGN_REFERENCE_ROWS means the imaging channels, the same rule as in rows(), so data
// and widgets agree.
DesignChannel* slot_of(int table, int slot) {
    if (slot < 0 || slot >= DESIGN_NUM_CHANNELS) return nullptr;
    return table == DESIGN_REFERENCE_ROWS ? &gsStandardDesign.sRefChannel[slot]
                                          : &gsStandardDesign.sChannel[slot];
}

// A null pointer or a negative count becomes 0, so loops over hardware lists simply do not run.
int count_of(const int32_t* n) {
    return ccdstruct && n ? (*n > 0 ? *n : 0) : 0;
}

const char* name_at(char** names, int count, int i) {
    if (!names || i < 0 || i >= count || !names[i]) return "";
    return names[i];
}

// Copies at most 8 characters of a filter name.
void copy_name(char* out, const char* name) {
    snprintf(out, DESIGN_FILTER_NAME_SIZE, "%s", name ? name : "");
}

// Owns shortened copies of a name list together with the char* array that combo boxes want. Texts
// are cut to the length copy_name allows, so a menu entry and the name stored in a slot compare
// equal. The array returned by set stays valid only until the list is filled again, and is null
// for an empty list.
struct NameList {
    std::vector<std::string> texts;
    std::vector<char*> pointers;
    char** set(char** names, int count) {
        texts.clear();
        for (int i = 0; i < count; i++) {
            std::string t = name_at(names, count, i);
            if (t.size() > DESIGN_FILTER_NAME_SIZE - 1) t.resize(DESIGN_FILTER_NAME_SIZE - 1);
            texts.push_back(t);
        }
        // Pointers are collected only once every text is in place. A growing vector moves its
        // strings, and a short string keeps its characters inside itself, so a pointer taken
        // earlier could dangle.
        pointers.clear();
        for (std::string& t : texts) pointers.push_back(t.data());
        return pointers.empty() ? nullptr : pointers.data();
    }
};

// One list per menu, so that asking for the emission names leaves the excitation names usable;
// rebuild_channel_rows holds both at once.
NameList g_ex_names, g_em_names, g_nd_names, g_shutter_names;

int ex_count() {
    return ccdstruct ? count_of(&ccdstruct->nexfilter) : 0;
}
int em_count() {
    return ccdstruct ? count_of(&ccdstruct->nemfilter) : 0;
}
int nd_count() {
    return ccdstruct ? count_of(&ccdstruct->nndfilter) : 0;
}

// With 8 excitation filters, modes 0 to 7 are filters and mode 8 is laser 0. There is no upper
// limit here; get_mode is what rejects a mode past the last laser.
bool is_laser_mode(int mode) {
    return mode >= ex_count();
}

// The shutter states of a mode into a slot, and the display names of the
// choices: the last open shutter of the system's order, else the first.
void shutters_from_mode(DesignChannel* c, const ModeInfo& m) {
    // Both counts are already limited to DESIGN_MAX_SHUTTERS. A system with one shutter, or none,
    // leaves the slot's states and name as they were.
    const int nex = ex_shutter_count(), nem = em_shutter_count();
    if (nex > 1) {
        int last = 0;
        for (int i = 0; i < nex; i++) {
            c->iExShutter[i] = m.ex_shutters[i];
            // States 1, 0, 1 give last = 2 and so the third name; with all closed, last stays 0.
            if (m.ex_shutters[i]) last = i;
        }
        snprintf(c->cExShutterName, sizeof c->cExShutterName, "%.9s",
                 name_at(ccdstruct->cExSysNames, nex, last));
    }
    if (nem > 1) {
        int last = 0;
        for (int i = 0; i < nem; i++) {
            c->iEmShutter[i] = m.em_shutters[i];
            if (m.em_shutters[i]) last = i;
        }
        snprintf(c->cEmShutterName, sizeof c->cEmShutterName, "%.9s",
                 name_at(ccdstruct->cEmSysNames, nem, last));
    }
}

// The number and its text are written together so the field cannot show a value other than the
// stored one: 0.05 becomes "0.0500".
void set_exposure(DesignChannel* c, float exposure) {
    c->fExposure = exposure;
    snprintf(c->cExposureText, sizeof c->cExposureText, "%6.4f", double(exposure));
}

// Emission and ND filters (indices and names) of a mode into a slot.
void filters_from_mode(DesignChannel* c, const ModeInfo& m) {
    c->iEmFilter = m.em;
    copy_name(c->cEmName, name_at(ccdstruct->emfiltername, em_count(), m.em));
    c->iNdFilter = m.nd;
    copy_name(c->cNdName, name_at(ccdstruct->ndfiltername, nd_count(), m.nd));
}

void colour_combo(Widget combo, float wavelength);

// The emission combo of a row by its filter's wavelength.
void colour_emission(int table, int slot) {
    const DesignChannel* c = slot_of(table, slot);
    // Without a wavelength table, or with a filter index outside it, the combo keeps its present
    // colour.
    if (!c || !ccdstruct->emwavelength || c->iEmFilter < 0 || c->iEmFilter >= em_count()) return;
    colour_combo(g_rows[table][slot].emission, float(ccdstruct->emwavelength[c->iEmFilter]));
}

// A combo box coloured by a wavelength: its text field (the text-field
// resource, else the child "xrtGearTextField"); nothing without either.
void colour_combo(Widget combo, float wavelength) {
    if (!combo) return;
    // Must start as null: Xt leaves the variable untouched when the widget has no such resource,
    // and the test for the child widget depends on that.
    Widget text = nullptr;
    XtVaGetValues(combo, "textField", &text, nullptr);
    if (!text) text = XtNameToWidget(combo, "xrtGearTextField");
    if (text) vColorWidgetByWavelength(text, wavelength);
}

// The wavelength a mode's excitation shows: the filter's, or the laser's.
float mode_wavelength(int mode) {
    if (mode < 0) return 0.0f;
    if (mode < ex_count())
        return ccdstruct->exwavelength ? float(ccdstruct->exwavelength[mode]) : 0.0f;
    return fPKControlGetLaserWavelength(mode - ex_count());
}

// The excitation combo of a row by its mode, the emission combo by its filter.
void colour_row(int table, int slot) {
    const DesignChannel* c = slot_of(table, slot);
    if (!c) return;
    const ChannelRow& r = g_rows[table][slot];
    colour_combo(r.excitation, mode_wavelength(c->iAcqMode));
    colour_emission(table, slot);
}

// The labels must match those passed by show_row exactly, including the spaces around the minus.
// The blank label of an unused row adds no tooltip.
void set_button_tooltip(Widget button, const char* label) {
    if (!button) return;
    if (strcmp(label, " - ") == 0)
        WMAddToolTipToWidget(button, "Remove this channel");
    else if (strcmp(label, "+") == 0)
        WMAddToolTipToWidget(button, "Add a channel");
}

// The button is left out because it follows its own rules in show_row. Fields that were not
// created are skipped, so callers can loop without null checks.
std::vector<Widget> row_fields(const ChannelRow& r) {
    std::vector<Widget> w;
    for (Widget x : {r.exposure, r.excitation, r.emission, r.nd, r.em_shutter, r.frequency})
        if (x) w.push_back(x);
    return w;
}

void set_sensitive(Widget w, bool on) {
    if (w) WMSetSensitiveField(w, on ? 1 : 0);
}

// The frequency field matters only in a time lapse, and fast acquisition closes it for imaging
// rows but not for reference rows.
bool frequency_allowed(int table) {
    if (!gsStandardDesign.iTimeLapse) return false;
    return table == DESIGN_REFERENCE_ROWS || !gsStandardDesign.iFastAcquisition;
}

// Shows a row by its enabled flag (imaging and reference rows alike).
void show_row(int table, int n) {
    // Rows are added and removed at the end of the list. Say rows 0 and 1 are on: enabling row 2
    // gives it " - ", offers "+" on row 3 and locks the button of row 1. Disabling row 2 unlocks
    // row 1, hides the fields of row 2, blanks the button of row 3 and puts "+" back on row 2.
    DesignChannel* c = slot_of(table, n);
    ChannelRow* r = g_rows[table];
    if (!c || !r[n].button) return;
    if (c->iEnabled) {
        set_row_button(table, n, " - ", 1, 1);
        colour_row(table, n);
        if (n == 0) {
            for (Widget w : row_fields(r[0])) set_sensitive(w, true);
        } else {
            show_row_fields(table, n, true);
            for (Widget w : row_fields(r[n])) set_sensitive(w, true);
        }
        // These two must follow the loops above, which make every field of the row sensitive. A
        // laser channel has its ND menu closed again here.
        set_sensitive(r[n].nd, !is_laser_mode(c->iAcqMode));
        set_sensitive(r[n].frequency, frequency_allowed(table));
        if (n < DESIGN_NUM_CHANNELS - 1) set_row_button(table, n + 1, "+", 1, 1);
        // A null label keeps the text, so the previous row still reads " - " but cannot be pressed
        // while a later row is on.
        if (n > 0) set_row_button(table, n - 1, nullptr, 1, 0);
    } else if (n > 0) {
        set_row_button(table, n - 1, nullptr, 1, 1);
        show_row_fields(table, n, false);
        if (n < DESIGN_NUM_CHANNELS - 1) set_row_button(table, n + 1, " ", 1, 0);
        if (slot_of(table, n - 1)->iEnabled)
            set_row_button(table, n, "+", 1, 1);
        else
            set_row_button(table, n, " ", 1, 0);
    } else {
        // The first row is greyed rather than hidden, so the table still shows one row when no
        // channel is on.
        for (Widget w : row_fields(r[0])) set_sensitive(w, false);
        set_row_button(table, 1, " ", 1, 0);
        set_row_button(table, 0, "+", 1, 1);
    }
    update_row_fields(table, n);
}

// Laser channels follow the excitation filters while laser channels are on.
int laser_count() {
    return iLaserChannelsEnabled() ? std::max(0, iPKControlGetNumLasers()) : 0;
}

// A laser's wavelength in whole nanometres as its channel name shows it
// (three digits; 0 for a value that does not fit).
unsigned laser_nm(int laser) {
    const float nm = fPKControlGetLaserWavelength(laser);
    // The fraction is dropped, so 487.9 gives 487. The limit below 1000 keeps the name at three
    // digits plus "Laser", for example "488Laser", and NaN fails both tests and gives 0.
    return nm >= 0.0f && nm < 1000.0f ? unsigned(nm) : 0u;
}

// A laser channel: its name and what the acquisition-mode table holds for it.
bool get_laser_mode(int mode, ModeInfo* info) {
    const int laser = mode - ex_count();
    if (laser < 0 || laser >= laser_count()) return false;
    snprintf(info->name, sizeof info->name, "%.3uLaser", laser_nm(laser));
    // The table is indexed by the overall mode number, not by the laser number. A laser without an
    // entry still counts as a mode: it has its name, and the rest keeps the defaults get_mode put
    // in info.
    const AcqMode* m = sAcqMode && mode < iGetAcqModeCount() ? sAcqMode[mode] : nullptr;
    if (!m) return true;
    info->em = m->emIndex;
    info->nd = m->ndIndex;
    info->exposure = m->exposure;
    for (int i = 0; i < ex_shutter_count() && i < ACQ_MODE_MAX_SHUTTERS; i++)
        info->ex_shutters[i] = m->illuminationShutters[i];
    for (int i = 0; i < em_shutter_count() && i < ACQ_MODE_MAX_SHUTTERS; i++)
        info->em_shutters[i] = m->cameraShutters[i];
    return true;
}

}  // namespace

// ---- the system's channels ----

int mode_count() {
    return ex_count() + laser_count();
}

// On false, info is left untouched; on true it has been reset first, so a value that is not found
// below reads as its default. The laser branch relies on that reset too.
bool get_mode(int mode, ModeInfo* info) {
    if (!ccdstruct || mode < 0 || mode >= mode_count() || !info) return false;
    *info = ModeInfo{};
    const int nex = ex_count(), nem = em_count(), nnd = nd_count();
    if (mode >= nex) return get_laser_mode(mode, info);
    const char* name = name_at(ccdstruct->exfiltername, nex, mode);
    copy_name(info->name, name);
    // The emission filter of the same name (the last one), else the first.
    for (int i = 0; i < nem; i++)
        if (strcasecmp(name_at(ccdstruct->emfiltername, nem, i), name) == 0) info->em = i;
    // The clear ND (last below 0.001 OD) for visible excitation, else the
    // blocking ND (last above 6 OD).
    int clear = 0, blocking = 0;
    // With ND values 0.0, 0.3 and 7.0, clear ends as 0 and blocking as 2. Without an ND table both
    // stay 0, the first filter.
    for (int i = 0; ccdstruct->ndindex && i < nnd; i++) {
        if (ccdstruct->ndindex[i] < 0.001f) clear = i;
        if (ccdstruct->ndindex[i] > 6.0f) blocking = i;
    }
    // An excitation with no recorded wavelength counts as 0 and therefore gets the blocking ND;
    // the clear one starts at 340.
    const int wavelength = ccdstruct->exwavelength ? ccdstruct->exwavelength[mode] : 0;
    info->nd = wavelength > 339 ? clear : blocking;
    // Filter modes take the exposure and shutter states ccdstruct holds at this moment, unlike
    // lasers, which read the acquisition-mode table. The same mode can thus give other values on a
    // later call.
    info->exposure = ccdstruct->gfExposure;
    for (int i = 0; i < ex_shutter_count(); i++)
        info->ex_shutters[i] = ccdstruct->iExShutterActive ? ccdstruct->iExShutterActive[i] : 0;
    for (int i = 0; i < em_shutter_count(); i++)
        info->em_shutters[i] = ccdstruct->iEmShutterActive ? ccdstruct->iEmShutterActive[i] : 0;
    return true;
}

// The position in the returned list is the mode number, so the laser names must follow the filters
// in laser order. The array belongs to g_ex_names and lasts until the next call.
char** excitation_names(int* count) {
    const int filters = ex_count();
    char** names = g_ex_names.set(ccdstruct ? ccdstruct->exfiltername : nullptr, filters);
    *count = filters;
    const int lasers = laser_count();
    if (lasers == 0) return names;
    for (int j = 0; j < lasers; j++) {
        char text[16];
        snprintf(text, sizeof text, "%.3uLaser", laser_nm(j));
        g_ex_names.texts.emplace_back(text);
    }
    // Appending the laser names may have moved the strings, so the pointers made by set are thrown
    // away and all are taken afresh.
    g_ex_names.pointers.clear();
    for (std::string& t : g_ex_names.texts) g_ex_names.pointers.push_back(t.data());
    *count = int(g_ex_names.pointers.size());
    return g_ex_names.pointers.data();
}
char** emission_names(int* count) {
    *count = em_count();
    return g_em_names.set(ccdstruct ? ccdstruct->emfiltername : nullptr, *count);
}
char** nd_names(int* count) {
    *count = nd_count();
    return g_nd_names.set(ccdstruct ? ccdstruct->ndfiltername : nullptr, *count);
}

// Limited to DESIGN_MAX_SHUTTERS because the loops that copy shutter states into slots and
// ModeInfo use this count as their bound.
int ex_shutter_count() {
    int n = ccdstruct ? ccdstruct->iNumExShutters : 0;
    return n < 0 ? 0 : n > DESIGN_MAX_SHUTTERS ? DESIGN_MAX_SHUTTERS : n;
}
int em_shutter_count() {
    int n = ccdstruct ? ccdstruct->iNumEmShutters : 0;
    return n < 0 ? 0 : n > DESIGN_MAX_SHUTTERS ? DESIGN_MAX_SHUTTERS : n;
}
char** em_shutter_names(int* count) {
    *count = em_shutter_count();
    return g_shutter_names.set(ccdstruct ? ccdstruct->cEmSysNames : nullptr, *count);
}

// ---- row widgets ----

ChannelRow* rows(int table) {
    return g_rows[table == DESIGN_REFERENCE_ROWS ? DESIGN_REFERENCE_ROWS : DESIGN_IMAGING_ROWS];
}

// A null label changes only visibility and sensitivity. Slots outside the table are ignored, as
// are rows whose button was not created.
void set_row_button(int table, int slot, const char* label, int shown, int sensitive) {
    if (slot < 0 || slot >= DESIGN_NUM_CHANNELS) return;
    ChannelRow& r = rows(table)[slot];
    if (!r.button) return;
    if (label) {
        // This copy is what cChannelRowButtonLabel reports, so label changes have to go through
        // here.
        snprintf(r.label, sizeof r.label, "%s", label);
        WMChangeText(r.button, "%s", label);
        set_button_tooltip(r.button, label);
    }
    if (shown)
        XtManageChild(r.button);
    else
        XtUnmanageChild(r.button);
    XtSetSensitive(r.button, sensitive ? True : False);
}

// The slot is not checked here or in update_row_fields; the caller must pass one inside the table.
void show_row_fields(int table, int slot, bool shown) {
    for (Widget w : row_fields(rows(table)[slot])) shown ? WMPasteWidget(w) : WMUnpasteWidget(w);
}

void update_row_fields(int table, int slot) {
    for (Widget w : row_fields(rows(table)[slot])) WMUpdateField(w);
}

// Changes sensitivity only, leaving labels, buttons and visibility to show_row. Reference rows
// also need the reference image switched on, even when their own flag is set.
void apply_row_sensitivity(int table, int slot) {
    DesignChannel* c = slot_of(table, slot);
    ChannelRow& r = rows(table)[slot];
    if (!c || !r.button) return;
    const bool on =
        c->iEnabled && (table == DESIGN_IMAGING_ROWS || gsStandardDesign.iReferenceImage);
    for (Widget w : row_fields(r)) set_sensitive(w, on);
    if (on) {
        set_sensitive(r.nd, !is_laser_mode(c->iAcqMode));
        set_sensitive(r.frequency, frequency_allowed(table));
    }
}

// ---- field callbacks ----

void exposure_changed(int, const char* text, void* client) {
    DesignChannel* c = slot_of(DESIGN_IMAGING_ROWS, client_slot(client));
    if (!c) return;
    char* end = nullptr;
    const float value = text ? strtof(text, &end) : 0;
    // Text that does not start with a number skips the check, and the lines below then rewrite the
    // field from the stored exposure. "0.2s" is read as 0.2.
    if (text && end != text) iCheckChannelExposure(c, value);
    set_exposure(c, c->fExposure);
    WMUpdateField(rows(DESIGN_IMAGING_ROWS)[client_slot(client)].exposure);
    vRefreshDesignerForm();
}

void ref_exposure_changed(int, const char* text, void* client) {
    DesignChannel* c = slot_of(DESIGN_REFERENCE_ROWS, client_slot(client));
    if (!c) return;
    char* end = nullptr;
    float value = text ? strtof(text, &end) : 0;
    // Unreadable text puts the old exposure back without marking the design modified. A readable
    // one is held between 0.001 and 100, so "250" becomes "100.0000".
    if (!text || end == text) {
        value = c->fExposure;
    } else {
        value = value < 0.001f ? 0.001f : value > 100.0f ? 100.0f : value;
        vSetDesignModified(1);
    }
    set_exposure(c, value);
    WMUpdateField(rows(DESIGN_REFERENCE_ROWS)[client_slot(client)].exposure);
}

void excitation_picked(int index, const char*, void* client) {
    if (client_table(client) == DESIGN_REFERENCE_ROWS)
        vRefChannelExFilterChanged_cb(index, client_slot(client));
    else
        vChannelExFilterChanged_cb(index, client_slot(client));
}

void emission_picked(int index, const char*, void* client) {
    if (client_table(client) == DESIGN_REFERENCE_ROWS)
        vRefChannelEmFilterChanged_cb(index, client_slot(client));
    else
        vChannelEmFilterChanged_cb(index, client_slot(client));
}

void nd_picked(int index, const char*, void* client) {
    DesignChannel* c = slot_of(client_table(client), client_slot(client));
    if (!c || index < 0) return;
    c->iNdFilter = index;
    vSetDesignModified(1);
}

// The chosen emission shutter's name is in the slot; what it does to the
// slot's shutter states comes with the multiplexed channels.
void em_shutter_picked(int index, const char*, void* client) {
    if (client_table(client) == DESIGN_REFERENCE_ROWS)
        vRefChannelCameraShutterChanged_cb(index, client_slot(client));
    else
        vChannelCameraShutterChanged_cb(index, client_slot(client));
}

void frequency_changed(void* client) {
    DesignChannel* c = slot_of(client_table(client), client_slot(client));
    if (!c) return;
    // A frequency below 1 is raised to 1, and the field is redrawn only in that case.
    if (c->iFrequency < 1) {
        c->iFrequency = 1;
        WMUpdateField(rows(client_table(client))[client_slot(client)].frequency);
    }
    vSetDesignModified(1);
}

void row_button(void* client) {
    const int slot = client_slot(client);
    if (client_table(client) == DESIGN_REFERENCE_ROWS) {
        DesignChannel* c = slot_of(DESIGN_REFERENCE_ROWS, slot);
        if (!c) return;
        // The flag has to change before the redraw, since show_row decides everything from it.
        c->iEnabled = !c->iEnabled;
        vRefreshRefChannelRow(slot);
        vSetDesignModified(1);
    } else {
        vToggleChannelRow_cb(slot);
    }
}

// Mode and frequency are stored even when the mode does not resolve; names, exposure, filters and
// shutters then keep their old values. The menu callbacks differ: they test the mode first and
// change nothing on failure.
void take_mode(int table, int slot, int mode) {
    DesignChannel* c = slot_of(table, slot);
    ModeInfo m;
    if (!c) return;
    c->iAcqMode = mode;
    c->iFrequency = 1;
    if (!get_mode(mode, &m)) return;
    copy_name(c->cExName, m.name);
    set_exposure(c, m.exposure);
    filters_from_mode(c, m);
    shutters_from_mode(c, m);
}

// A negative slot means all slots, otherwise just that one, in both tables either way. A slot past
// the end returns before anything is touched. The excitation choice itself stays; only what
// follows from it is read again.
void refresh_conditions(int slot, bool mark_modified) {
    const int first = slot < 0 ? 0 : slot;
    const int last = slot < 0 ? DESIGN_NUM_CHANNELS - 1 : slot;
    if (first >= DESIGN_NUM_CHANNELS) return;
    for (int table : {DESIGN_IMAGING_ROWS, DESIGN_REFERENCE_ROWS})
        for (int n = first; n <= last; n++) {
            DesignChannel* c = slot_of(table, n);
            ModeInfo m;
            if (!get_mode(c->iAcqMode, &m)) continue;
            set_exposure(c, m.exposure);
            // The typed exposure has just been replaced, so clearing the flag lets the next
            // excitation choice set the exposure again.
            c->iExposureEdited = 0;
            filters_from_mode(c, m);
            shutters_from_mode(c, m);
            colour_row(table, n);
        }
    // The polychroic in place now.
    if (iMTPositionKnown() && iGetNumMTFilters() > 1) {
        StandardDesign& d = gsStandardDesign;
        const char* name = nullptr;
        const int current = iGetCurrentMTFilter();
        if (current >= 0 && iGetMTFilterInfo(current, &name, nullptr, nullptr, nullptr)) {
            d.iPolychroic = current;
            snprintf(d.cPolychroicName, sizeof d.cPolychroicName, "%.20s", name ? name : "");
        }
    }
    refresh_multiplexed_exposures();
    vRefreshDesignerForm();
    WMUpdateGroup(DESIGN_GROUP_CHANNELS);
    if (mark_modified) vSetDesignModified(1);
}

// A row's emission filter chosen from its menu.
void em_filter_changed(int table, int index, int slot) {
    DesignChannel* c = slot_of(table, slot);
    if (!c || index < 0 || index >= em_count()) return;
    c->iEmFilter = index;
    copy_name(c->cEmName, name_at(ccdstruct->emfiltername, em_count(), index));
    colour_emission(table, slot);
    vSetDesignModified(1);
}

// Starts both tables over for the current hardware: every channel goes off and takes mode 0,
// except the first reference row, which takes the first excitation named "dic" or "pol" in any
// case, if there is one. The ex and em arrays are used throughout the loop, so nothing inside it
// may call excitation_names or emission_names.
void rebuild_channel_rows() {
    if (!ccdstruct) return;
    int nex = 0, nem = 0;
    char** ex = excitation_names(&nex);
    char** em = emission_names(&nem);
    int dic = 0;
    for (int i = 0; i < nex; i++)
        if (strcasecmp(ex[i], "dic") == 0 || strcasecmp(ex[i], "pol") == 0) {
            dic = i;
            break;
        }
    for (int table : {DESIGN_IMAGING_ROWS, DESIGN_REFERENCE_ROWS})
        for (int slot = 0; slot < DESIGN_NUM_CHANNELS; slot++) {
            DesignChannel* c = slot_of(table, slot);
            ChannelRow& r = g_rows[table][slot];
            c->iEnabled = 0;
            // Comes before the combo boxes are reset, because they are given the slot's name
            // buffers and should find the new names there.
            take_mode(table, slot, table == DESIGN_REFERENCE_ROWS && slot == 0 ? dic : 0);
            if (ccdstruct->haveexfilter && r.excitation && nex > 0) {
                WMResetComboBox(r.excitation, ex, nex, c->cExName, DESIGN_FILTER_NAME_SIZE);
                colour_combo(r.excitation, mode_wavelength(c->iAcqMode));
            }
            if (ccdstruct->haveemfilter && r.emission && nem > 0) {
                WMResetComboBox(r.emission, em, nem, c->cEmName, DESIGN_FILTER_NAME_SIZE);
                colour_emission(table, slot);
            }
            // Slots are reset whether or not their widgets exist; only the widget work below needs
            // a created row.
            if (!r.button) continue;
            // As a fresh form: the first row insensitive with "+", the others hidden.
            if (slot == 0) {
                for (Widget w : row_fields(r)) set_sensitive(w, false);
                set_row_button(table, 0, "+", 1, 1);
            } else {
                show_row_fields(table, slot, false);
                set_row_button(table, slot, " ", 0, 0);
            }
            update_row_fields(table, slot);
        }
    vResetPlateAutofocusChannel();
    // The multiplexed set named like the active excitation wheel set, if any.
    if (cGetMXWSetupPath()) {
        MXWSet** sets = nullptr;
        int count = 0;
        vGetMultiplexedWavelengthSets(&sets, &count);
        const int active = ccdstruct->giActiveExFilterWheelSet;
        const char* wheel = ccdstruct->gcExFilterWheelSetNames && active >= 0 &&
                                    active < ccdstruct->giNumExFilterWheelSets
                                ? ccdstruct->gcExFilterWheelSetNames[active]
                                : nullptr;
        // Stays -1 when no set matches, and that is passed on. The comparison is case-sensitive
        // and the first match wins.
        int chosen = -1;
        for (int i = 0; wheel && sets && i < count && chosen < 0; i++)
            if (sets[i] && sets[i]->setName && strcmp(sets[i]->setName, wheel) == 0) chosen = i;
        vMultiplexedSetChanged(chosen);
    }
    const char* path = cGetStandardDesignPath();
    // The design counts as modified only when it has a path and the Standard experiment is the
    // current type.
    if (path && *path && iGetExperimentType() == kExperimentStandard) vSetDesignModified(1);
    WMUpdateGroup(DESIGN_GROUP_CHANNELS);
}

}  // namespace standard_designer

using namespace standard_designer;

extern "C" {

void vToggleChannelRow_cb(int slot) {
    DesignChannel* c = slot_of(DESIGN_IMAGING_ROWS, slot);
    if (!c) return;
    c->iEnabled = !c->iEnabled;
    vShowChannelRow(slot);
    vSetDesignModified(1);
}

void vShowChannelRow(int slot) {
    show_row(DESIGN_IMAGING_ROWS, slot);
}

void vRefreshRefChannelRow(int slot) {
    show_row(DESIGN_REFERENCE_ROWS, slot);
}

void vChannelEmFilterChanged_cb(int index, int slot) {
    em_filter_changed(DESIGN_IMAGING_ROWS, index, slot);
}

void vRefChannelEmFilterChanged_cb(int index, int slot) {
    em_filter_changed(DESIGN_REFERENCE_ROWS, index, slot);
}

void vChannelExFilterChanged_cb(int index, int slot) {
    DesignChannel* c = slot_of(DESIGN_IMAGING_ROWS, slot);
    ModeInfo m;
    // An index that is not a mode leaves the slot exactly as it was.
    if (!c || !get_mode(index, &m)) return;
    if (is_laser_mode(index)) iPKControlCheckLaserUsable(index - ex_count(), 0);
    c->iAcqMode = index;
    copy_name(c->cExName, m.name);
    filters_from_mode(c, m);
    // An exposure marked as edited survives a change of excitation. The reference rows have no
    // such exception and take the mode's exposure each time.
    if (!c->iExposureEdited) set_exposure(c, m.exposure);
    shutters_from_mode(c, m);
    colour_row(DESIGN_IMAGING_ROWS, slot);
    vRefreshDesignerForm();
    WMUpdateGroup(DESIGN_GROUP_CHANNELS);
    vSetDesignModified(1);
}

void vRefChannelExFilterChanged_cb(int index, int slot) {
    DesignChannel* c = slot_of(DESIGN_REFERENCE_ROWS, slot);
    ModeInfo m;
    if (!c || !get_mode(index, &m)) return;
    if (is_laser_mode(index)) iPKControlCheckLaserUsable(index - ex_count(), 0);
    c->iAcqMode = index;
    copy_name(c->cExName, m.name);
    filters_from_mode(c, m);
    set_exposure(c, m.exposure);
    shutters_from_mode(c, m);
    // Switching between a filter and a laser opens or closes the ND menu at once, without
    // redrawing the whole row.
    set_sensitive(rows(DESIGN_REFERENCE_ROWS)[slot].nd, !is_laser_mode(index));
    colour_row(DESIGN_REFERENCE_ROWS, slot);
    WMUpdateGroup(DESIGN_GROUP_CHANNELS);
    vSetDesignModified(1);
}

void refresh_exposure_conditions_cb(int slot) {
    refresh_conditions(slot, true);
}

// The exposure field stands for the whole row. Since show_row only greys the first row, a 1 for
// slot 0 does not mean that its channel is enabled.
int iChannelRowShown(int table, int slot) {
    if (slot < 0 || slot >= DESIGN_NUM_CHANNELS) return 0;
    Widget w = rows(table)[slot].exposure;
    return w && XtIsManaged(w) ? 1 : 0;
}

// The pointer leads into the row itself, so its text changes with the next label set on that
// button.
const char* cChannelRowButtonLabel(int table, int slot) {
    if (slot < 0 || slot >= DESIGN_NUM_CHANNELS) return "";
    return rows(table)[slot].label;
}

int iChannelRowButtonSensitive(int table, int slot) {
    if (slot < 0 || slot >= DESIGN_NUM_CHANNELS) return 0;
    Widget w = rows(table)[slot].button;
    // XtIsSensitive also looks at the parents, so a button inside an insensitive form reports 0
    // even if it was itself made sensitive.
    return w && XtIsManaged(w) && XtIsSensitive(w) ? 1 : 0;
}

}  // extern "C"
