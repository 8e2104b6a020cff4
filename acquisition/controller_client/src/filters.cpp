// Filters by name and the acquisition channels: the filter keyword table,
// the channel table built on the filter tables, lookups, the saved filter
// choice and the multiplexed wavelength sets.
#include "controller_client/filters.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/camera_hooks.h"
#include "controller_client/filter_panel.h"
#include "controller_client/filter_tables.h"
#include "controller_client/laser_path.h"
#include "controller_client/pc_keywords.h"
#include "controller_client/light_path.h"
#include "controller_client/pctalk.h"
#include "controller_client/shutters.h"
#include "controller_client/tirf.h"
#include "controller_client/acq_modes.h"
#include "core/acquisition_helpers.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "imwin/session.h"
#include "controller_client/laser_module.h"
#include "link_internal.hpp"
#include "record_access.hpp"

using pclink::format;

// Turns filter names from keyword commands into controller commands and keeps the record and the
// acquisition channels in step with them. A handler splits its argument into words, finds them in
// the record's name lists, sends the command and then stores the new positions; failures are
// passed on through the shared status. Channel indices run over the excitation filters first and
// the laser channels after them, so index minus nexfilter is the laser number. The filter tables
// must be loaded before vBuildAcqModes can derive channels from them. A single saved filter choice
// and the wavelength sets read from an ini file are kept here too.
int* giExSourceTypes = nullptr;  // set by the shutter lists
// An owned array of giNumMXWSets pointers; free_mxw_sets and vReadMXWSetupFile change both
// together.
MXWSet** gsMXWSets = nullptr;
int giNumMXWSets = 0;

namespace {

// The PAIR warning of excitation above emission is shown once.
bool pair_warned = false;

// Can be null, so callers test the result before using it.
CCDStruct* rec() {
    return ccdstruct;
}

// Handlers return nothing, so this status is how they tell that a command failed.
void failed() {
    pcrec::status() = -1;
}

// Tokens of a handler's argument: blank, comma, CR, LF and '"' separate.
std::vector<std::string> tokens_of(const char* text) {
    // Runs of separators yield no empty words: "A,,B" gives two. A name that contains a blank is
    // split even inside quotes.
    std::vector<std::string> out;
    if (!text) return out;
    std::string token;
    for (const char* p = text;; ++p) {
        // The terminator is treated as a separator first, so the last word is stored before the
        // loop ends.
        if (!*p || std::strchr(" ,\r\n\"", *p)) {
            if (!token.empty()) out.push_back(token);
            token.clear();
            if (!*p) break;
        } else {
            token += *p;
        }
    }
    return out;
}

// Index of `name` in `names` without case, or -1.
int find_nocase(char** names, int count, const std::string& name) {
    // The first match wins; a null list or null entry simply does not match.
    for (int i = 0; names && i < count; i++)
        if (names[i] && !strcasecmp(names[i], name.c_str())) return i;
    return -1;
}

// Unlike find_nocase this one respects case; iFindChannelByName relies on it.
int find_exact(char** names, int count, const char* name) {
    for (int i = 0; names && name && i < count; i++)
        if (names[i] && !std::strcmp(names[i], name)) return i;
    return -1;
}

// Laser channel names, "%3dLaser" (none while laser channels are not
// offered).
std::vector<std::string> laser_channel_names() {
    // The names are copied into strings, so the result does not depend on the library's list
    // afterwards. Reading stops at the first null entry.
    std::vector<std::string> out;
    if (!iLaserChannelsEnabled()) return out;
    int count = 0;
    char** names = nullptr;
    vGetLaserChannelNames(&count, &names);
    for (int j = 0; names && j < count && names[j]; j++) out.emplace_back(names[j]);
    return out;
}

int laser_count() {
    return int(laser_channel_names().size());
}

// Makes laser `laser` (0-based) the source of the current channel.
void use_laser(int laser) {
    CCDStruct* r = ccdstruct;
    // Laser channels follow the excitation filters: with 5 filters, laser 1 is channel 6.
    vSelectShuttersForChannel((r ? r->nexfilter : 0) + laser);
    PKControlActivateLaser(laser, 1, 1);
}

int find_laser_channel(const std::string& name) {
    std::vector<std::string> lasers = laser_channel_names();
    for (size_t j = 0; j < lasers.size(); j++)
        if (!strcasecmp(lasers[j].c_str(), name.c_str())) return int(j);
    return -1;
}

void refresh_panel() {
    pcrec::dispatch("UPDATEFILTERGUI");
}

// Call it after actemfilter has been stored, because the display mode is updated from that value.
void after_filter_change() {
    refresh_panel();
    if (rec()) iUpdateDisplayMode(&sAutoDisplayMode, rec()->actemfilter);
    if (rec() && rec()->usecorf) pcrec::dispatch("UPDATECAL");
}

// Null for a missing table or an index outside it, which lets callers skip the channel update with
// one test.
AcqMode* channel(int index) {
    if (!sAcqMode || index < 0 || index >= iGetAcqModeCount()) return nullptr;
    return sAcqMode[index];
}

bool send(const std::string& command) {
    return iPCCommand(command.c_str(), nullptr, 1) >= 0;
}

// A filter is current only once its wheel is known to stand there: until
// then a choice is sent even when it matches the program's record.
bool current(int wheel, int index, int active) {
    return index == active && pcrec::wheel_known(wheel);
}

// Call it only after a successful send. It sets flags but never clears one, so passing false means
// "unchanged".
void wheels_moved(bool ex, bool em) {
    if (ex) pcrec::wheel_known(0) = true;
    if (em) pcrec::wheel_known(1) = true;
}

// Looks the name up among the filters first and among the laser channels only when that fails. A
// channel's emission filter is set along with the excitation choice.
void exfilter(void* args) {
    const char* text = static_cast<const char*>(args);
    CCDStruct* r = rec();
    std::vector<std::string> words = tokens_of(text);
    if (words.empty()) {
        pclink::ui_error("Syntax error, use: EXFILTER FILTERNAME");
        failed();
        return;
    }
    // The loaders in filter_tables.cpp store 2 once a wheel's table is in place; with another
    // value there are no names to trust.
    if (!r || r->haveexfilter != 2) {
        failed();
        return;
    }
    int ex = find_nocase(r->exfiltername, r->nexfilter, words[0]);
    if (ex < 0) {
        if (!iLaserChannelsEnabled()) {
            vShowInvalidFilterName(words[0].c_str(), 0);
            failed();
            return;
        }
        const int laser = find_laser_channel(words[0]);
        if (laser < 0) {
            pclink::ui_error(
                format("EXFILTER: Unable to set current filter.\n\n\"%s\" is not a "
                       "valid EX filter name\nin the current filter wheel set.",
                       words[0].c_str()));
            failed();
            return;
        }
        AcqMode* mode = channel(r->nexfilter + laser);
        // An emIndex of 0 counts as "none chosen", so the current emission filter is kept: emIndex
        // 3 moves to 3, emIndex 0 stays at actemfilter.
        const int em = mode && mode->emIndex > 0 ? mode->emIndex : r->actemfilter;
        use_laser(laser);
        if (!send(format("EM,%d", em))) {
            failed();
            return;
        }
        // Only the emission wheel was commanded on this path, so actexfilter and the excitation
        // wheel's flag stay as they are.
        wheels_moved(false, true);
        r->actemfilter = em;
        after_filter_change();
        return;
    }
    AcqMode* mode = channel(ex);
    int em = mode && mode->emIndex > 0 ? mode->emIndex : r->actemfilter;
    // One command moves both wheels, so it is needed as soon as either one is elsewhere or not yet
    // known to be in place.
    if (!current(0, ex, r->actexfilter) || !current(1, em, r->actemfilter)) {
        if (!send(format("EXEM,%d,%d", ex, em))) {
            failed();
            return;
        }
        wheels_moved(true, true);
        r->actexfilter = ex;
        r->actemfilter = em;
        vRestoreShuttersAfterLaser();
    }
    // Reached without a send as well, so the panel is refreshed even when the filters already
    // stood there.
    after_filter_change();
}

void emfilter(void* args) {
    const char* text = static_cast<const char*>(args);
    CCDStruct* r = rec();
    std::vector<std::string> words = tokens_of(text);
    if (words.empty()) {
        pclink::ui_error("Syntax error, use: EMFILTER FILTERNAME");
        failed();
        return;
    }
    if (!r || r->haveemfilter != 2) {
        failed();
        return;
    }
    int em = find_nocase(r->emfiltername, r->nemfilter, words[0]);
    if (em < 0) {
        vShowInvalidFilterName(words[0].c_str(), 1);
        failed();
        return;
    }
    // Nothing changes here, so the command, the channel update and the refresh are all skipped.
    if (current(1, em, r->actemfilter)) return;
    if (!send(format("EM,%d", em))) {
        failed();
        return;
    }
    wheels_moved(false, true);
    r->actemfilter = em;
    // Remembers the choice in the current channel, from which exfilter later takes its emission
    // filter.
    if (AcqMode* mode = channel(iGetCurrentAcqMode())) mode->emIndex = em;
    after_filter_change();
}

void ndfilter(void* args) {
    const char* text = static_cast<const char*>(args);
    CCDStruct* r = rec();
    std::vector<std::string> words = tokens_of(text);
    if (words.empty()) {
        pclink::ui_error("Syntax error, use: NDFILTER NDFILTERNAME");
        failed();
        return;
    }
    int nd = r ? find_nocase(r->ndfiltername, r->nndfilter, words[0]) : -1;
    if (nd < 0) {
        pclink::ui_error(format("Neutral Density filter %s is invalid.", words[0].c_str()));
        failed();
        return;
    }
    // Must come before actndfilter is assigned: iSetNDPosition returns at once when the index
    // already matches the record, and the wheel would get no command.
    if (r->havendfilter == 2) iSetNDPosition(nd);
    r->actndfilter = nd;
    // Done here as well because, without a loaded ND wheel, iSetNDPosition is not called and the
    // choice is only recorded.
    if (AcqMode* mode = channel(iGetCurrentAcqMode())) mode->ndIndex = nd;
}

// FILTERS EX,EM,ND; 1 when applied.
int apply_all_filters(const char* text) {
    // Returns 0 without touching the status, which leaves that to the caller: allfilters turns it
    // into a failure, while the restore of a saved choice ignores it.
    CCDStruct* r = rec();
    if (!r || r->haveexfilter != 2) return 0;
    std::vector<std::string> words = tokens_of(text);
    const char* syntax = "Syntax error, use: FILTERS EXNAME,EMNAME,NDNAME";
    if (words.empty()) {
        pclink::ui_error(syntax);
        return 0;
    }
    int ex = find_nocase(r->exfiltername, r->nexfilter, words[0]);
    if (ex < 0) {
        if (!iLaserChannelsEnabled()) {
            pclink::ui_error("QSTEP_disallfilters: No Laser illumination is available");
            return 0;
        }
    }
    // Searched only when no filter has the name, so a filter takes precedence over a laser of the
    // same name.
    const int laser = ex < 0 ? find_laser_channel(words[0]) : -1;
    int em = words.size() > 1 ? find_nocase(r->emfiltername, r->nemfilter, words[1]) : -1;
    int nd = words.size() > 2 ? find_nocase(r->ndfiltername, r->nndfilter, words[2]) : -1;
    // All three names must be resolved before anything is sent, so a line such as "FITC,DAPI",
    // with no ND name, moves no wheel.
    if ((ex < 0 && laser < 0) || em < 0 || nd < 0) {
        pclink::ui_error(syntax);
        return 0;
    }
    if (laser >= 0) {
        use_laser(laser);
        // Emission and ND go as separate commands because the excitation wheel has no part in a
        // laser choice. The record is updated only when both were accepted.
        if (!send(format("EM,%d", em)) || !send(format("ND,%d", nd))) return 0;
        wheels_moved(false, true);
        r->actemfilter = em;
        r->actndfilter = nd;
        refresh_panel();
        return 1;
    }
    vRestoreShuttersAfterLaser();
    if (!send(format("FILT,%d,%d,%d,%d", ex, em, nd, -1))) return 0;
    // Flags exist here for the excitation and emission wheels; the ND position is tracked by
    // actndfilter alone.
    wheels_moved(true, true);
    r->actexfilter = ex;
    r->actemfilter = em;
    r->actndfilter = nd;
    refresh_panel();
    return 1;
}

void allfilters(void* args) {
    if (!apply_all_filters(static_cast<const char*>(args))) failed();
}

// Ties an emission filter to an excitation channel in the channel table. No wheel moves; the
// pairing takes effect when exfilter next selects that channel.
void pair(void* args) {
    CCDStruct* r = rec();
    std::vector<std::string> words = tokens_of(static_cast<const char*>(args));
    if (words.size() < 2) {
        pclink::ui_error("Syntax error, use: PAIR EXFILTERNAME EMFILTERNAME");
        failed();
        return;
    }
    if (!r) return;
    int ex = -1;
    for (int i = 0; r->exfiltername && i < r->nexfilter; i++) {
        // The comparison covers only the length of the given word, so "CY" finds "CY-5" and the
        // first such filter wins. The emission name below must match in full.
        if (r->exfiltername[i] &&
            !strncasecmp(r->exfiltername[i], words[0].c_str(), words[0].size())) {
            ex = i;
            break;
        }
    }
    if (ex < 0) {
        vShowInvalidFilterName(words[0].c_str(), 0);
        return;
    }
    int em = find_nocase(r->emfiltername, r->nemfilter, words[1]);
    if (em < 0) {
        vShowInvalidFilterName(words[1].c_str(), 1);
        return;
    }
    int exw = r->exwavelength ? r->exwavelength[ex] : 0;
    int emw = r->emwavelength ? r->emwavelength[em] : 0;
    // A wavelength of 0 counts as unknown and gives no warning. The flag holds back repeats until
    // vResetPairWarning clears it.
    if (exw && emw && exw > emw && !pair_warned) {
        pair_warned = true;
        pclink::ui_warning("Excitation wavelength is greater than emission wavelength");
    }
    if (AcqMode* mode = channel(ex)) mode->emIndex = em;
}

// Reads the quoted channel name of a ^GROUP line; advances `p`.
bool read_quoted(const char*& p, std::string* out) {
    while (*p == ' ' || *p == ',') ++p;
    // A quoted name may contain blanks and commas, which would end an unquoted one. A missing
    // closing quote makes the line unreadable.
    if (*p == '"') {
        const char* end = std::strchr(p + 1, '"');
        if (!end) return false;
        out->assign(p + 1, end);
        p = end + 1;
        return true;
    }
    const char* start = p;
    while (*p && !std::strchr(" ,\r\n", *p)) ++p;
    out->assign(start, p);
    return !out->empty();
}

// The next number of a ^GROUP line; one that is not finite or does not fit
// an int counts as unreadable, so the fields from it on stay as they were.
bool read_number(const char*& p, double* value) {
    while (*p && std::strchr(" ,\r\n\"", *p)) ++p;
    // strtod stops at the next separator by itself, so the position then stands right behind the
    // number.
    char* end = nullptr;
    *value = std::strtod(p, &end);
    if (end == p || !std::isfinite(*value) || std::fabs(*value) > 2147483647.0) return false;
    p = end;
    return true;
}

// Reads one channel line in a fixed order: channel number, name, excitation, emission, ND,
// exposure, target intensity, shutter mask, gain, camera, frames, window and display option. Each
// value is stored as soon as it is read, so a short line changes the leading fields and leaves the
// rest.
void set_acq_group(void* args) {
    const char* p = static_cast<const char*>(args);
    CCDStruct* r = rec();
    if (!p || !r) {
        failed();
        return;
    }
    double v = 0;
    if (!read_number(p, &v)) {
        failed();
        return;
    }
    int n = int(v);
    // Channel numbers in the line start at 1; one beyond the table is ignored, and the status is
    // left as it was.
    if (n < 1 || n > iGetAcqModeCount()) return;
    pcrec::status() = -1;  // the line always ends as failed
    AcqMode* mode = sAcqMode[n - 1];
    std::string name;
    if (!read_quoted(p, &name) || !read_number(p, &v)) return;
    // The line counts from 1 across filters and lasers: with 5 filters, 7 becomes index 6, which
    // is laser 1.
    const int ex = int(v) - 1;
    const char* expected = nullptr;
    std::vector<std::string> lasers = laser_channel_names();
    if (ex >= 0 && ex < r->nexfilter && r->exfiltername)
        expected = r->exfiltername[ex];
    else if (ex >= r->nexfilter && ex - r->nexfilter < int(lasers.size()))
        expected = lasers[size_t(ex - r->nexfilter)].c_str();
    // The name must equal that of the indexed channel, case included, so a line written for a
    // different filter set changes nothing in the channel.
    if (!expected || name != expected) return;
    mode->exIndex = ex;
    if (!read_number(p, &v)) return;
    // The position is also 1-based; one outside the wheel becomes index 0, which exfilter takes as
    // "no emission filter chosen".
    mode->emIndex = int(v) - 1 >= 0 && int(v) - 1 < r->nemfilter ? int(v) - 1 : 0;
    if (!read_number(p, &v)) return;
    mode->ndIndex = int(v) - 1 >= 0 && int(v) - 1 < r->nndfilter ? int(v) - 1 : 0;
    if (!read_number(p, &v)) return;
    float exposure = float(v);
    int cam = r->giCamNum;
    float min_exposure = 0, max_exposure = 0;
    // std::clamp needs a lower bound no greater than the upper one; the inner max ensures that
    // even if the camera reports a maximum below its minimum. Without camera values the exposure
    // is taken as read.
    if (iCamGetCameraValues(cam, &min_exposure, &max_exposure, nullptr))
        exposure = std::clamp(exposure, min_exposure, std::max(min_exposure, max_exposure));
    mode->exposure = exposure;
    if (!read_number(p, &v)) return;
    mode->targetMaxIntensity = float(v);
    if (!read_number(p, &v)) return;
    int mask = int(v);
    iShutterMaskConvert(&mask, mode->illuminationShutters, ACQ_MODE_MAX_SHUTTERS >= 4 ? 4 : 0,
                        mode->cameraShutters, ACQ_MODE_MAX_SHUTTERS, SHUTTER_MASK_TO_FLAGS);
    if (!read_number(p, &v)) return;
    mode->gainIndex[0] = int(v);
    if (!read_number(p, &v)) return;
    // Camera and frame count fall back to 1 when out of range, while window and display option
    // move to the nearest limit: 20 frames become 1, but a window of 80 becomes 70.
    mode->camera = v >= 1 && v <= 6 ? int(v) : 1;
    if (!read_number(p, &v)) return;
    mode->framesToAverage = v >= 1 && v <= 16 ? int(v) : 1;
    if (!read_number(p, &v)) return;
    mode->window = std::clamp(int(v), 21, 70);
    if (!read_number(p, &v)) return;
    mode->displayOption = std::clamp(int(v), 0, 2);
}

void rotspeed(void* args) {
    const char* text = static_cast<const char*>(args);
    int speed = 0;
    char tail = 0;
    // The extra %c detects trailing text: "50" converts one item and passes, "50 x" converts two
    // and is refused. %i also accepts hexadecimal, so "0x10" means 16.
    if (!text || std::sscanf(text, "%i %c", &speed, &tail) != 1 || speed < 1 || speed > 100) {
        pclink::ui_error("Syntax error, use: ROTSPEED N\nwhere N > 0 and N < 101");
        return;
    }
    if (!pcrec::dispatch(format("ROT %d", speed).c_str())) failed();
}

// ^UPDATEFILTERGUI [refresh]
void update_filter_gui(void* args) {
    vRefreshFilterPanel(static_cast<const char*>(args));
}

// SET_TIRF_DEPTH laser,depth: the laser's TIRF depth, when it lies within
// the controller's TIRF range.
void set_tirf_depth(void* args) {
    const char* text = static_cast<const char*>(args);
    int laser = 0;
    float depth = 0;
    // Both numbers are required, in a form such as "1,90.5"; a nonzero result of the range check
    // also counts as failure.
    if (!text || std::sscanf(text, "%d,%f", &laser, &depth) != 2 ||
        iSetTIRFDepthInRange(laser, depth) != 0)
        failed();
}

// Runs parallel to kHandlers: entry i here is served by entry i there, and both end with a null. A
// new keyword must be added at the same position in each.
const char* const kNames[] = {"EXFILTER",
                              "EMFILTER",
                              "NDFILTER",
                              "FILTERS",
                              "PAIR",
                              "^GROUP",
                              "ROTSPEED",
                              "^UPDATEFILTERGUI",
                              "^SETFILTERGUISTATE",
                              "^DISPMODE",
                              "^FILTERMONITOR",
                              "MIRROR",
                              "LAMPS_OFF",
                              "SET_TIRF_DEPTH",
                              "USE_BEAM_CONDITIONER",
                              "SET_POLYCHROIC",
                              nullptr};
void (*const kHandlers[])(void*) = {
    exfilter,           emfilter,       ndfilter,          allfilters,         pair,
    set_acq_group,      rotspeed,       update_filter_gui, iSetFilterGUIState, set_dispmode,
    iShowFilterMonitor, movemirror_com, iLampsOff,         set_tirf_depth,     iUseBeamConditioner,
    iSetPolychroic,     nullptr};

// The saved filter choice.
struct SavedChoice {
    // Set by a save and cleared by the restore that uses it. Filters are kept by name, so they are
    // looked up afresh in whatever tables are loaded at restore time.
    bool present = false;
    std::string ex, em, nd;
    // Counted from 0; -1 means that a filter channel was current, and ex then holds its name.
    int laser = -1;
    float exposure = 0;
    int binning = 1;
    int frames = 1;
    int mask = 0;
};
// There is one slot, so a second save replaces the first.
SavedChoice saved;

// Uses malloc because vFreeStringList and free_mxw_sets release the copies with free.
char* copy_of(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

int name_list(const std::vector<std::string>& list, int* count, char*** names, int* longest) {
    // The extra element leaves a null after the last name and keeps the request above zero bytes
    // for an empty list, so null here means only that memory ran out.
    auto** out = static_cast<char**>(std::calloc(list.size() + 1, sizeof(char*)));
    int width = 0;
    for (size_t i = 0; out && i < list.size(); i++) {
        out[i] = copy_of(list[i]);
        width = std::max(width, int(list[i].size()));
    }
    const int n = out ? int(list.size()) : 0;
    if (count) *count = n;
    if (longest) *longest = width;
    // A caller that passes no names pointer gets just the count and width, and the list is
    // released here. Otherwise the caller owns it and returns it through vFreeStringList.
    if (names)
        *names = out;
    else
        vFreeStringList(n, out);
    return n;
}

void free_mxw_sets() {
    for (int i = 0; i < giNumMXWSets; i++) {
        MXWSet* s = gsMXWSets[i];
        // Each text is a separate allocation. A text field added to MXWSet must be listed here as
        // well as in the key table of vReadMXWSetupFile, or it leaks.
        for (char* field : {s->setName, s->ex1, s->ex2, s->em1, s->em2, s->beamCombiner,
                            s->polychroicName, s->ex1Shutter, s->ex2Shutter})
            std::free(field);
        std::free(s);
    }
    std::free(gsMXWSets);
    gsMXWSets = nullptr;
    giNumMXWSets = 0;
}

// Text made only of blanks gives an empty string, which the ini reader treats as no value.
std::string trimmed(const std::string& text) {
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

extern "C" {

int iRegisterFilterKeywords(void) {
    // The first keyword stands for the whole table: if it is known, the handlers are not
    // registered a second time.
    if (iLookupKeyword("EXFILTER") >= 0) return 1;
    return pcrec::register_table(kNames, kHandlers) ? 1 : 0;
}

void vResetPairWarning(void) {
    pair_warned = false;
}

// A nonzero emission argument lists the emission filters, zero the excitation filters. Without a
// record the box appears with no choices.
void vShowInvalidFilterName(const char* text, int emission) {
    CCDStruct* r = rec();
    std::string box = format("%s is an invalid %s filter name.\n\nValid choices are:\n",
                             text ? text : "", emission ? "EM" : "EX");
    char** names = r ? (emission ? r->emfiltername : r->exfiltername) : nullptr;
    int count = r ? (emission ? r->nemfilter : r->nexfilter) : 0;
    for (int i = 0; names && i < count; i++) box += format("   %s\n", names[i] ? names[i] : "");
    pclink::ui_error(box);
}

void vBuildAcqModes(void) {
    CCDStruct* r = rec();
    const int filters = r ? r->nexfilter : 0;
    // Must precede laser_count, which reads the names built here and so determines the size of the
    // table.
    vBuildLaserChannelNames();
    const int lasers = laser_count();
    // The record is tested only after the table has been made, so without one the table is still
    // sized for the laser channels.
    if (iMakeAcqModeTable(filters + lasers) != 0 || !r) return;

    // Positions of the ND filters that pass everything or nearly nothing. The last match wins, and
    // 0 stands when none matches: in the emulated list only "100%", at position 0, lies below
    // 0.001.
    int clear = 0, blocking = 0;
    for (int i = 0; r->ndindex && i < r->nndfilter; i++) {
        if (r->ndindex[i] < 0.001f) clear = i;
        if (r->ndindex[i] > 6.0f) blocking = i;
    }
    if (r->haveexfilter == 0) return;

    const int cam = r->giCamNum;
    int gain_index = 0;
    const bool known = iCamGetCameraValues(cam, nullptr, nullptr, &gain_index) != 0;
    // Settings shared by filter and laser channels, taken from the record as it is now; later
    // changes to the record do not reach the channels through this.
    auto common = [&](AcqMode* m) {
        m->exposure = r->gfExposure;
        m->targetMaxIntensity = r->gfTargetMaxIntensity;
        for (int j = 0; r->iEmShutterActive && j < r->iNumEmShutters && j < ACQ_MODE_MAX_SHUTTERS;
             j++)
            m->cameraShutters[j] = r->iEmShutterActive[j] ? 1 : 0;
        m->framesToAverage = 1;
        m->window = 21;
        m->displayOption = 0;
        m->camera = cam;
        // The gain was read for the current camera only, so only its slot is filled; cameras count
        // from 1, slots from 0.
        if (known && cam >= 1 && cam <= ACQ_MODE_CAMERAS) m->gainIndex[cam - 1] = gain_index;
        for (int c = 0; c < ACQ_MODE_CAMERAS; c++) m->cameraValue2[c] = 1;
    };
    for (int i = 0; i < filters; i++) {
        AcqMode* m = sAcqMode[i];
        const char* name = r->exfiltername && r->exfiltername[i] ? r->exfiltername[i] : "";
        std::snprintf(m->name, sizeof m->name, "%s", name);
        m->exIndex = i;
        // Pairs filters of the same name without case. In the first emulated set excitation FITC,
        // index 1, gets emission index 2. There is no early exit, so the last of several equal
        // names wins.
        for (int e = 0; r->emfiltername && e < r->nemfilter; e++)
            if (r->emfiltername[e] && !strcasecmp(r->emfiltername[e], name)) m->emIndex = e;
        // Real excitation wavelengths take the clear position: DAPI at 390 does, while POL at -50
        // takes the blocking one, as does any channel when no wavelengths are loaded.
        m->ndIndex = r->exwavelength && r->exwavelength[i] > 339 ? clear : blocking;
        const bool transmitted =
            !strcasecmp(name, "DIC") || !strcasecmp(name, "POL") || !strcasecmp(name, "PHASE");
        for (int s = 0; giExSourceTypes && s < r->iNumExShutters && s < ACQ_MODE_MAX_SHUTTERS;
             s++) {
            // Transmitted-light names enable only transmitted sources; other filters enable the
            // epi lamp and the light engine. Laser sources stay off for filter channels.
            const int type = giExSourceTypes[s];
            m->illuminationShutters[s] =
                transmitted ? type == SOURCE_TRANSMITTED
                            : (type == SOURCE_EPI_LAMP || type == SOURCE_LIGHT_ENGINE);
        }
        common(m);
    }
    std::vector<std::string> names = laser_channel_names();
    for (int j = 0; j < lasers && j < int(names.size()); j++) {
        AcqMode* m = sAcqMode[filters + j];
        std::snprintf(m->name, sizeof m->name, "%s", names[size_t(j)].c_str());
        // An excitation index at or above nexfilter is what marks a laser channel.
        m->exIndex = filters + j;
        m->ndIndex = blocking;
        // This shutter is left out of the laser sources. Index 0 counts as "none", so a laser
        // source at position 0 is not excluded by it.
        const int pk_shutter = iGetPKShutterIndex();
        for (int s = 0; giExSourceTypes && s < r->iNumExShutters && s < ACQ_MODE_MAX_SHUTTERS; s++)
            m->illuminationShutters[s] =
                giExSourceTypes[s] == SOURCE_LASER && !(pk_shutter > 0 && s == pk_shutter);
        common(m);
    }
}

// Type selects the list: 0 excitation with lasers, 1 emission, 2 ND, 3 EP. Any other type, a null
// name or no match gives -1.
int iFindChannelByName(const char* name, int type) {
    CCDStruct* r = rec();
    if (!r || !name) return -1;
    switch (type) {
        case 0: {
            int i = find_exact(r->exfiltername, r->nexfilter, name);
            if (i >= 0) return i;
            // Laser channels by the names the choices show and macros carry.
            const std::vector<std::string> lasers = laser_channel_names();
            // The result is a channel index: with 4 filters the second laser returns 4 + 1 = 5.
            for (size_t j = 0; j < lasers.size(); j++)
                if (lasers[j] == name) return r->nexfilter + int(j);
            return -1;
        }
        case 1:
            return find_exact(r->emfiltername, r->nemfilter, name);
        case 2:
            return find_exact(r->ndfiltername, r->nndfilter, name);
        case 3:
            return find_exact(r->epfiltername, r->nepfilter, name);
    }
    return -1;
}

int iGetExChannelNameList(int* count, char*** names, int* longest) {
    CCDStruct* r = rec();
    std::vector<std::string> list;
    // Unnamed filters enter as empty strings rather than being dropped, so a position in the list
    // equals the channel index, lasers included.
    for (int i = 0; r && r->exfiltername && i < r->nexfilter; i++)
        list.emplace_back(r->exfiltername[i] ? r->exfiltername[i] : "");
    if (r)
        for (const std::string& laser : laser_channel_names()) list.push_back(laser);
    return name_list(list, count, names, longest);
}

int iGetEmFilterNameList(int* count, char*** names, int* longest) {
    CCDStruct* r = rec();
    std::vector<std::string> list;
    for (int i = 0; r && r->emfiltername && i < r->nemfilter; i++)
        list.emplace_back(r->emfiltername[i] ? r->emfiltername[i] : "");
    return name_list(list, count, names, longest);
}

// The count must be the one delivered with the list, since the closing null is not looked for.
void vFreeStringList(int count, char** names) {
    if (!names) return;
    for (int i = 0; i < count; i++) std::free(names[i]);
    std::free(names);
}

// Returns -1 only for a position outside the wheel; 0 also covers a missing record and a position
// that is already current. A failed send is reported on stderr only.
int iSetNDPosition(int index) {
    CCDStruct* r = rec();
    if (!r || index == r->actndfilter) return 0;
    if (index < 0 || index >= r->nndfilter) {
        pclink::ui_error(format("Neutral Density filter position %d doesn't exist.", index));
        return -1;
    }
    r->actndfilter = index;
    if (AcqMode* mode = channel(iGetCurrentAcqMode())) mode->ndIndex = index;
    if (!send(format("ND,%d", index))) std::fprintf(stderr, "Error changing ND position.\n");
    refresh_panel();
    return 0;
}

void SelectNDFilter(int index) {
    CCDStruct* r = rec();
    if (!r) return;
    // Runs before the assignment below, because iSetNDPosition skips the command once the record
    // already holds the index.
    if (r->havendfilter == 2) iSetNDPosition(index);
    r->actndfilter = index;
}

int iSelectAcqMode(int index) {
    CCDStruct* r = rec();
    // An index without a channel changes nothing but still refreshes the panel and returns 1; 0 is
    // reserved for a laser that cannot be used.
    if (index < 0 || !r || !channel(index)) {
        refresh_panel();
        return 1;
    }
    if (index < r->nexfilter) {
        vRestoreShuttersAfterLaser();
    } else {
        const int laser = index - r->nexfilter;
        // Checked before use_laser, so a refused laser leaves the shutters and the current channel
        // as they were.
        if (!iPKControlCheckLaserUsable(laser, 0)) {
            refresh_panel();
            return 0;
        }
        use_laser(laser);
    }
    vPCApplyShutterMask(nullptr);
    iSwitchAcqMode(index, 1);
    refresh_panel();
    return 1;
}

// A nonzero argument saves and zero restores. The result is 0 without a record or when there is
// nothing to restore, otherwise 1.
int vSaveRestoreExEmNd(int save) {
    CCDStruct* r = rec();
    if (!r) return 0;
    // Gives an empty string for a missing list, a null entry or an index out of range.
    auto name_at = [](char** names, int count, int i) {
        return names && i >= 0 && i < count && names[i] ? std::string(names[i]) : std::string();
    };
    if (save) {
        saved.present = true;
        const int mode = iGetCurrentAcqMode();
        saved.laser =
            mode >= r->nexfilter && mode - r->nexfilter < laser_count() ? mode - r->nexfilter : -1;
        // The excitation name stays empty for a laser channel, whose name is looked up again at
        // restore time.
        saved.ex = saved.laser >= 0 ? std::string()
                                    : name_at(r->exfiltername, r->nexfilter, r->actexfilter);
        saved.em = name_at(r->emfiltername, r->nemfilter, r->actemfilter);
        saved.nd = name_at(r->ndfiltername, r->nndfilter, r->actndfilter);
        if (pclink::debug_on() && saved.laser >= 0)
            std::printf("-------------------- Saving ExLaser, Em, ND: %d, %s, %s\n",
                        saved.laser + 1, saved.em.c_str(), saved.nd.c_str());
        else if (pclink::debug_on())
            std::printf("-------------------- Saving Ex, Em, ND: %s, %s, %s\n", saved.ex.c_str(),
                        saved.em.c_str(), saved.nd.c_str());
        saved.exposure = r->gfExposure;
        saved.binning = r->giActiveBinning;
        saved.frames = r->iFramesToAvg;
        iShutterMaskConvert(&saved.mask, r->iExShutterActive, r->iNumExShutters,
                            r->iEmShutterActive, r->iNumEmShutters, SHUTTER_FLAGS_TO_MASK);
        return 1;
    }
    if (!saved.present) return 0;
    // One restore for each save: a later one finds nothing to bring back.
    saved.present = false;
    // A laser channel comes back by its channel name.
    std::string ex = saved.ex;
    if (saved.laser >= 0) {
        const std::vector<std::string> lasers = laser_channel_names();
        ex = saved.laser < int(lasers.size()) ? lasers[size_t(saved.laser)] : std::string();
    }
    // Built in the form that FILTERS takes, so the restore runs through the same lookup and
    // commands.
    std::string line = ex + "," + saved.em + "," + saved.nd;
    if (pclink::debug_on())
        std::printf(saved.laser >= 0
                        ? "-------------------- Restoring ExLaser, Em, ND: %s, %s, %s\n"
                        : "-------------------- Restoring Ex, Em, ND: %s, %s, %s\n",
                    ex.c_str(), saved.em.c_str(), saved.nd.c_str());
    // Comes before the shutters are restored, because both of its paths change the light source
    // and would otherwise override the saved flags.
    apply_all_filters(line.c_str());
    // Compared before the record is overwritten; a changed frame count alone does not cause the
    // camera to be configured again.
    const bool reconfigure = r->gfExposure != saved.exposure || r->giActiveBinning != saved.binning;
    r->gfExposure = saved.exposure;
    r->giActiveBinning = saved.binning;
    r->iFramesToAvg = saved.frames;
    if (reconfigure) iCamConfigure(r->giCamNum);
    // Works on a copy, since the conversion takes a pointer and saved.mask is still needed for the
    // ACTSHUT command.
    int mask = saved.mask;
    iShutterMaskConvert(&mask, r->iExShutterActive, r->iNumExShutters, r->iEmShutterActive,
                        r->iNumEmShutters, SHUTTER_MASK_TO_FLAGS);
    pcrec::dispatch(format("ACTSHUT %d", saved.mask).c_str());
    return 1;
}

// Returns the presence flag rather than a path. Once the flag is set, by an earlier call or by the
// emulated filters, the disk is not consulted again.
int cGetMXWSetupPath(void) {
    if (giMultiplexedSetupPresent) return 1;
    char base[1024] = "";
    IWRetBaseDirectory(base);
    struct stat st;
    if (::stat(format("%s/config/MXWSetup.ini", base).c_str(), &st) == 0)
        vSetMultiplexedSetupPresent(1);
    return giMultiplexedSetupPresent;
}

void vReadMXWSetup(void) {
    char base[1024] = "";
    IWRetBaseDirectory(base);
    vReadMXWSetupFile(format("%s/config/MXWSetup.ini", base).c_str());
}

void vReadMXWSetupFile(const char* path) {
    // The old sets go first, so a null path or a file that cannot be opened leaves no sets at all.
    free_mxw_sets();
    const bool debug = pclink::debug_on();
    if (debug) std::printf("Setting Up Multiplexed Wavelength Sets\n");
    FILE* f = path ? std::fopen(path, "r") : nullptr;
    if (!f) return;
    std::vector<MXWSet*> sets;
    MXWSet* current = nullptr;
    // Hands the set being read over to the list. It does nothing when no set is open, so it can be
    // called before the first header.
    auto close_set = [&]() {
        if (current) sets.push_back(current);
        current = nullptr;
    };
    char buffer[502];
    while (std::fgets(buffer, sizeof buffer, f)) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (debug) std::printf("cLineBuf: %s\n", line.c_str());
        if (line.size() < 2) continue;
        // Only the first four characters count, without case, so "[Set 1]" and "[set2]" both open
        // a set. The text in the brackets is not kept; the name comes from the "Set Name" key.
        if (!strncasecmp(line.c_str(), "[Set", 4)) {
            close_set();
            current = static_cast<MXWSet*>(std::calloc(1, sizeof(MXWSet)));
            continue;
        }
        // Keys ahead of the first header belong to no set and are ignored.
        if (!current || line.size() < 3) continue;
        // Splits at the first equals sign, so a value may contain others: "EX1 = CFP" gives key
        // "EX1" and value "CFP".
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = trimmed(line.substr(0, eq));
        std::string value = trimmed(line.substr(eq + 1));
        if (debug) std::printf("keyword: %s\nvalue: %s\n", key.c_str(), value.c_str());
        // A key without a value leaves its field as it was, null if it was never set.
        if (value.empty()) continue;
        // Maps a key to a member of MXWSet, so a further text key needs only another row here and
        // an entry in free_mxw_sets.
        struct Field {
            const char* key;
            char* MXWSet::*text;
        };
        static const Field kText[] = {{"Set Name", &MXWSet::setName},
                                      {"EX1", &MXWSet::ex1},
                                      {"EX2", &MXWSet::ex2},
                                      {"EM1", &MXWSet::em1},
                                      {"EM2", &MXWSet::em2},
                                      {"Beam Combiner", &MXWSet::beamCombiner},
                                      {"Polychroic Name", &MXWSet::polychroicName},
                                      {"EX1 Shutter", &MXWSet::ex1Shutter},
                                      {"EX2 Shutter", &MXWSet::ex2Shutter}};
        bool taken = false;
        for (const Field& field : kText) {
            if (!strcasecmp(key.c_str(), field.key)) {
                // When a key is repeated the later value wins, and the earlier copy is released
                // here.
                std::free(current->*field.text);
                current->*field.text = copy_of(value);
                taken = true;
            }
        }
        if (taken) continue;
        // Does not clash with "Beam Combiner" in the table, because keys are compared over their
        // full length. atoi yields 0 for a value that is not a number.
        if (!strcasecmp(key.c_str(), "Beam Combiner Position"))
            current->beamCombinerPosition = std::atoi(value.c_str());
        else if (!strcasecmp(key.c_str(), "Polychroic Position"))
            current->polychroicPosition = std::atoi(value.c_str());
    }
    std::fclose(f);
    // No further header follows the last set, so it has to be closed here or it would be lost.
    close_set();
    if (sets.empty()) return;
    gsMXWSets = static_cast<MXWSet**>(std::calloc(sets.size(), sizeof(MXWSet*)));
    giNumMXWSets = gsMXWSets ? int(sets.size()) : 0;
    if (gsMXWSets) std::copy(sets.begin(), sets.end(), gsMXWSets);
}

}  // extern "C"
