// Start-up of the filter controls, the filter wheel sets and their macros,
// the preset exposures and the automatic display modes.
#include "controller_client/filter_panel.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "controller_client/filter_tables.h"
#include "controller_client/filters.h"
#include "controller_client/light_path.h"
#include "controller_client/pctalk.h"
#include "controller_client/shutters.h"
#include "controller_client/acq_modes.h"
#include "core/data_windows.h"
#include "core/image_files.h"
#include "core/window_hooks.h"
#include "core/startup_macro.h"
#include "core/experiment_hooks.h"
#include "imwin/session.h"
#include "imwin/window.h"
#include "link_internal.hpp"
#include "record_access.hpp"

using pclink::format;

namespace {

// ---- filter wheel sets ----

struct WheelSets {
    // Owns the characters that pointers refers to, so a change here leaves pointers stale until
    // publish_sets has run again.
    std::vector<std::string> names;
    std::vector<char*> pointers;  // one spare NULL entry
};
// Indexed 0 excitation, 1 emission, 2 eyepiece, the order of the tables in publish_sets and of the
// blocks in the controller's reply.
WheelSets sets[3];

// Rebuilds the pointer list of one wheel and writes count, active index and list into the record.
// The record borrows this storage, so a change of names must be followed by a call here. The
// active index is stored as given, without a range check.
void publish_sets(CCDStruct* r, int wheel, int active) {
    WheelSets& s = sets[wheel];
    s.pointers.clear();
    for (std::string& n : s.names) s.pointers.push_back(n.data());
    s.pointers.push_back(nullptr);
    int32_t* counts[] = {&r->giNumExFilterWheelSets, &r->giNumEmFilterWheelSets,
                         &r->giNumEpFilterWheelSets};
    int32_t* actives[] = {&r->giActiveExFilterWheelSet, &r->giActiveEmFilterWheelSet,
                          &r->giActiveEpFilterWheelSet};
    char*** lists[] = {&r->gcExFilterWheelSetNames, &r->gcEmFilterWheelSetNames,
                       &r->gcEpFilterWheelSetNames};
    *counts[wheel] = int32_t(s.names.size());
    *actives[wheel] = active;
    *lists[wheel] = s.names.empty() ? nullptr : s.pointers.data();
}

// Splits a reply at its commas after dropping line ends, semicolons and blanks from its tail:
// "1,2,0,A,B;" gives 1, 2, 0, A and B. Empty fields are kept, as callers find values by position;
// an empty reply gives an empty vector.
std::vector<std::string> fields_of(const std::string& reply) {
    std::string text = reply;
    while (!text.empty() && std::strchr(";\r\n ", text.back())) text.pop_back();
    std::vector<std::string> out;
    size_t start = 0;
    while (!text.empty()) {
        size_t comma = text.find(',', start);
        // With no comma left the length is npos and substr takes the rest. After a trailing comma
        // start equals the text's size, which substr accepts, and the last field is empty.
        out.push_back(text.substr(start, comma == std::string::npos ? comma : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

// ---- exposures ----

const char* const kDefaultExposures[] = {"0.0050", "0.0100", "0.0150", "0.0250", "0.0500", "0.0800",
                                         "0.1000", "0.1500", "0.2000", "0.2500", "0.3000", "0.4000",
                                         "0.5000", "0.6000", "0.8000", "1.0000", "2.0000"};
// False makes the next vGetExposureList read the setting again.
bool exposures_read = false;
std::vector<std::string> exposure_texts;
std::vector<const char*> exposure_pointers;

const char* const kDispModeSyntax =
    "Syntax error, use: DISPMODE N, where\nN=%d -no auto display\nN=%d -scratch\nN=%d -auto "
    "grayscale\nN=%d -auto color\nN=%d -pointtrack\n";

}  // namespace

extern "C" {

// Publishes zero sets, active -1 and a NULL list for the three wheels, so the record holds no
// pointers to the cleared names. Without a record just the names go.
void vFreeFilterWheelSets(void) {
    CCDStruct* r = ccdstruct;
    for (int w = 0; w < 3; w++) {
        sets[w].names.clear();
        if (r) publish_sets(r, w, -1);
    }
}

// Clears the old sets first, so an early return leaves the record without sets. After a leading 1
// the reply holds, per wheel, a count and, if that is above zero, the active index and the names.
// "1,2,0,A,B,0,1,0,C" gives excitation A and B with A active, no emission sets, and eyepiece C
// active.
void vReadFilterWheelSets(void) {
    CCDStruct* r = ccdstruct;
    if (!r) return;
    vFreeFilterWheelSets();
    if (iPCIsEmulator()) {
        for (int w = 0; w < 3; w++) {
            sets[w].names = {"Standard", "LiveCell"};
            publish_sets(r, w, 0);
        }
        return;
    }
    char reply[PC_REPLY_SIZE] = "";
    if (iPCCommand("GET_FILT_SET_INFO", reply, 0) < 0 || std::strlen(reply) <= 1) return;
    std::vector<std::string> f = fields_of(reply);
    if (f.empty() || f[0].empty()) {
        pclink::ui_error(
            "Unexpected response from Instrument Controller\nwhen getting Filter Wheel "
            "information");
        return;
    }
    if (std::atoi(f[0].c_str()) != 1) return;
    size_t k = 1;
    // A reply that ends early leaves the remaining wheels as vFreeFilterWheelSets published them.
    for (int w = 0; w < 3 && k < f.size(); w++) {
        const int count = std::atoi(f[k++].c_str());
        int active = -1;
        // A count of zero has no active index behind it; reading one would shift the fields of the
        // following wheels.
        if (count > 0 && k < f.size()) {
            active = std::atoi(f[k++].c_str());
            // Stops at the end of the reply too. The published count is the number of names
            // stored, not the number announced.
            for (int i = 0; i < count && k < f.size(); i++) sets[w].names.push_back(f[k++]);
        }
        publish_sets(r, w, active);
    }
}

// Runs the macro file that belongs to the active emission set. Gives -1 without a record or with
// fewer than two emission sets, otherwise 0, also when no usable name exists; the result of
// ReadK3DDef is not passed on.
int iRunFilterSetMacro(void) {
    CCDStruct* r = ccdstruct;
    if (!r || r->giNumEmFilterWheelSets < 2) return -1;
    const int active = r->giActiveEmFilterWheelSet;
    if (active < 0 || active >= r->giNumEmFilterWheelSets || !r->gcEmFilterWheelSetNames ||
        !r->gcEmFilterWheelSetNames[active])
        return 0;
    const char* set = r->gcEmFilterWheelSetNames[active];
    // The set name comes from the controller: it names a file in the home
    // folder, never another folder.
    if (!set[0] || std::strchr(set, '/')) return 0;
    const char* home = std::getenv("HOME");
    const std::string path = format("%s/Scanora3D_FW_%s.exp", home ? home : "", set);
    ReadK3DDef(0, path.c_str());
    return 0;
}

// With a real controller this just sends the request and leaves the record as it is. With the
// emulator the change is carried out here: save, new indices, panel refresh, set macro, display
// modes, channel, then the dialogs.
int iSetActiveFilterSets(int ex, int em, int ep) {
    CCDStruct* r = ccdstruct;
    if (!r) return -1;
    if (!iPCIsEmulator())
        return iPCCommand(format("SET_ACTV_FILT_SET,%d,%d,%d", ex, em, ep).c_str(), nullptr, 1) < 0
                   ? -1
                   : 0;
    // Must come before the indices change, while the record still names the set being left. A
    // negative index means there is no such set.
    if (r->giActiveEmFilterWheelSet >= 0) pcrec::dispatch("SAVEDEF");
    r->giActiveExFilterWheelSet = ex;
    r->giActiveEmFilterWheelSet = em;
    r->giActiveEpFilterWheelSet = ep;
    pcrec::dispatch("UPDATEFILTERGUI refresh");
    iRunFilterSetMacro();
    // Taken after the refresh and the macro, so the table is built from the filter count and
    // wavelengths they leave in the record.
    vInitDisplayModes(&sAutoDisplayMode, r->nemfilter, r->emwavelength);
    iSwitchAcqMode(r->actexfilter, 0);
    // The channel lists of the designer and of the snapshot and settings
    // dialogs.
    vExpRefreshChannelRows();
    vUiRefreshSnapshotChannels();
    vUiRefreshAutofocusChannelCombo();
    vUiRefreshSpotEmissionCombo();
    return 0;
}

// Start-up in a fixed order: keywords first, because the end of this function dispatches some of
// them; then the filter tables, which the acquisition modes and the panel are built from. Gives -1
// without a record or when the keywords cannot be registered.
int K3DCreateFiltersGUI(int extra_rows) {
    (void)extra_rows;
    CCDStruct* r = ccdstruct;
    if (!r) return -1;
    if (iRegisterFilterKeywords() != 1) {
        std::printf("K3DCreateFiltersGUI: Unable to register functions...\n");
        return -1;
    }
    const int emulator = iPCIsEmulator();
    vReadFilterWheelSets();
    if (emulator)
        iLoadEmulatedFilters();
    else
        iLoadFilterTables();
    init_shutter_lists(emulator);
    iInitLamps(emulator);
    vLoadLightPathInfo(emulator);
    vBuildAcqModes();
    if (cGetMXWSetupPath()) vReadMXWSetup();
    vBuildFilterPanel();
    // The current choice goes through the keywords once. It moves no wheel:
    // they stay where they stand until a command chooses a filter, and the
    // first position report is taken as the choice.
    const bool ex_known = pcrec::wheel_known(0), em_known = pcrec::wheel_known(1);
    pcrec::wheel_known(0) = pcrec::wheel_known(1) = true;
    if (r->haveexfilter == 2 && r->exfiltername && r->actexfilter >= 0 &&
        r->actexfilter < r->nexfilter)
        pcrec::dispatch(format("EXFILTER %s", r->exfiltername[r->actexfilter]).c_str());
    if (r->haveemfilter == 2 && r->emfiltername && r->actemfilter >= 0 &&
        r->actemfilter < r->nemfilter)
        pcrec::dispatch(format("EMFILTER %s", r->emfiltername[r->actemfilter]).c_str());
    // The saved flags come back before anything else runs; left true, they would claim wheel
    // positions that have not been reported.
    pcrec::wheel_known(0) = ex_known;
    pcrec::wheel_known(1) = em_known;
    if (r->ndfiltername && r->actndfilter >= 0 && r->actndfilter < r->nndfilter)
        pcrec::dispatch(format("NDFILTER %s", r->ndfiltername[r->actndfilter]).c_str());
    return 0;
}

// Just drops the flag. Pointers handed out earlier stay valid until the next vGetExposureList,
// which rebuilds the strings.
void vResetExposureList(void) {
    exposures_read = false;
}

// Reads the setting on the first call after start or reset and then answers from memory. The
// caller borrows the list and must not free it; either output may be null. A setting of "0.1,
// 0.2,,0.5" gives three entries, as leading blanks and empty pieces are dropped, and reading stops
// at 50 entries.
void vGetExposureList(int* count, const char* const** list) {
    if (!exposures_read) {
        exposures_read = true;
        exposure_texts.clear();
        const char* setting = IWGetConfig("K3D_EXPOSURE_LIST");
        if (setting) {
            std::string copy(setting);
            size_t start = 0;
            while (exposure_texts.size() < 50) {
                size_t comma = copy.find(',', start);
                std::string piece =
                    copy.substr(start, comma == std::string::npos ? comma : comma - start);
                piece.erase(0, piece.find_first_not_of(' '));
                if (!piece.empty()) exposure_texts.push_back(piece);
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
        } else {
            exposure_texts.assign(std::begin(kDefaultExposures), std::end(kDefaultExposures));
        }
        // The pointers are taken when the texts are complete, since a growing vector moves its
        // strings and would leave earlier pointers dangling.
        exposure_pointers.clear();
        for (const std::string& t : exposure_texts) exposure_pointers.push_back(t.c_str());
    }
    if (count) *count = int(exposure_pointers.size());
    if (list) *list = exposure_pointers.data();
}

// Fills window and wave per emission filter for modes 1 to 4 and takes the starting mode from the
// setting. Case is ignored and just the mode's own length is compared, so "Scratch2" selects 1; an
// unknown word leaves 0.
void vInitDisplayModes(AutoDisplayMode* table, int count, const int* wavelengths) {
    if (!table) return;
    const bool debug = pclink::debug_on();
    if (debug) std::printf(" - initializing display modes (max wins=%d)...\n", 50);
    table->mode = 0;
    if (const char* v = IWGetConfig("K3D_DISPLAY_MODE")) {
        static const char* const kModes[] = {"none", "scratch", "autograyscale", "autocolor",
                                             "pointtrack"};
        for (int m = 0; m < 5; m++)
            if (!strncasecmp(v, kModes[m], std::strlen(kModes[m]))) table->mode = m;
    }
    // The table has room for CCD_DISPLAY_FILTERS filters; further ones get no entry.
    const int n = std::min(count, CCD_DISPLAY_FILTERS);
    for (int i = 0; i < n; i++) {
        table->windows[1][i] = 21;
        table->waves[1][i] = 0;
        // Successive filters lie n windows apart, capped at 70: with four filters 21, 25, 29 and
        // 33; with eight the last would be 77 and becomes 70.
        table->windows[2][i] = std::min(21 + i * n, 70);
        table->waves[2][i] = 0;
        const int w = wavelengths ? wavelengths[i] : 0;
        table->windows[3][i] = 21;
        // For example 457 gives wave 2, 528 gives 1 and 617 gives 0. Without a wavelength list w
        // is 0 and so is the wave.
        table->waves[3][i] = w >= 400 && w <= 499 ? 2 : w >= 500 && w <= 591 ? 1 : 0;
        table->windows[4][i] = 21;
        table->waves[4][i] = 0;
    }
    if (debug) std::printf(" - done initializing display modes...\n");
}

// Brings the display to the window and wave the current mode holds for emission filter em. Gives 1
// when it redisplayed, 0 when nothing had to change, the mode is off, an index is out of range or
// the window change was refused.
int iUpdateDisplayMode(AutoDisplayMode* table, int em) {
    CCDStruct* r = ccdstruct;
    if (!table || !r || table->mode <= 0 || table->mode >= CCD_DISPLAY_MODES) return 0;
    if (em < 0 || em >= CCD_DISPLAY_FILTERS) return 0;
    int offset = 0;
    if ((table->mode == 3 || table->mode == 4) && giNumOpenPoints >= 1 && giCurrentPoint >= 0 &&
        giCurrentPoint < giNumOpenPoints && giCurrentPoint < FILE_TABLE_SIZE) {
        // The visit table counts from 1, so an entry of 3 gives offset 2 and window 21 becomes 23.
        // Entries outside 1 to 50 leave the offset at 0.
        const int o = giPointVisitTable[giCurrentPoint] - 1;
        if (o >= 0 && o <= 49) offset = o;
    }
    const int window = table->windows[table->mode][em] + offset;
    const int wave = table->waves[table->mode][em];
    const bool window_changed = window != r->diswid;
    if (window_changed) {
        if (iChangeWindow(window, 0) < 0) return 0;
        // The display program makes the window; wait (bounded) for it.
        const bool opened = window >= DIS_WINDOW_FIRST && window <= DIS_WINDOW_LAST &&
                            giIsWinOpen[window - DIS_WINDOW_FIRST];
        // At most 100 waits of 0.1 s, so about ten seconds. The range test above keeps the index
        // inside giIsWinOpen.
        for (int i = 0; opened && i < 100 && !IWIsWinExist(window); i++) usleep(100000);
    }
    // Compared after the window change, so that it sees the wave which that step left in the
    // record.
    const bool wave_changed = wave != r->diswave;
    if (wave_changed && IWIsWinExist(r->diswid)) iChangeWave(wave, 0);
    if (!window_changed && !wave_changed) return 0;
    vDisplayWindow(r->disstream, "iUpdateDisplayMode");
    return 1;
}

// Keyword handler. Missing or non-numeric text counts as 0 and turns the automatic display off; a
// number outside 0 to 4 shows the syntax and keeps the old mode. A valid mode is applied at once
// to the current emission filter.
void set_dispmode(void* args) {
    const char* text = static_cast<const char*>(args);
    int n = 0;
    if (text && *text) n = std::atoi(text);
    if (n < 0 || n > 4) {
        pclink::ui_error(format(kDispModeSyntax, 0, 1, 2, 3, 4));
        return;
    }
    sAutoDisplayMode.mode = n;
    CCDStruct* r = ccdstruct;
    if (r) iUpdateDisplayMode(&sAutoDisplayMode, r->actemfilter);
}

}  // extern "C"
