// Shutter lists, lamps and the polychroic turret: loading them from the
// controller (or the emulator's built-in lists), the lamp switch and check,
// turret selection, and the MIRROR, LAMPS_OFF and SET_POLYCHROIC keywords.
#include "controller_client/shutters.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "controller_client/filters.h"
#include "controller_client/pctalk.h"
#include "core/acquisition_helpers.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "formkit/menus.h"
#include "imwin/session.h"
#include "link_internal.hpp"
#include "record_access.hpp"
#include "runutils/ct_run_utils.h"

using pclink::format;

namespace {

// Keeps the microscope's shutter lists, lamps and polychroic turret in step with the controller.
// Requests go through ic(), which sends an "IC" command line and leaves the answer in the record's
// response buffer; fields_of, to_int and to_float then take it apart. Shutter lists are stored in
// the program record and published through global pointers, while lamps and turret positions live
// in vectors here. Lamp numbers count from 1 and turret indexes from 0. The loaders must run
// before the switching and selection functions have anything to work on.
CCDStruct* rec() {
    return ccdstruct;
}

// Runs "IC <command>"; true on success, the reply in gcPCResponse.
bool ic(const std::string& command) {
    if (!rec()) return false;
    // Emptied first, so a command that gives no answer can't leave the previous reply to be read
    // as its own.
    rec()->gcPCResponse[0] = '\0';
    return pcrec::dispatch(("IC " + command).c_str()) == 1;
}

// Returns a copy because the next ic() call clears the buffer.
std::string reply_text() {
    return rec() ? std::string(rec()->gcPCResponse) : std::string();
}

// Comma-separated fields (empty ones kept), without a closing ";".
std::vector<std::string> fields_of(const std::string& reply) {
    // For example "1, 3,,EX;" gives "1", "3", "" and "EX". Keeping the empty field matters, since
    // the parsers find values by position.
    std::string text = reply;
    while (!text.empty() && std::strchr(";\r\n ", text.back())) text.pop_back();
    std::vector<std::string> out;
    // An empty reply gives no fields at all, not one empty field, so callers can test f.empty().
    if (text.empty()) return out;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        std::string f = text.substr(start, comma == std::string::npos ? comma : comma - start);
        size_t a = f.find_first_not_of(" \t\r\n");
        size_t b = f.find_last_not_of(" \t\r\n");
        out.push_back(a == std::string::npos ? "" : f.substr(a, b - a + 1));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

// Reads a leading number and ignores what follows, so "12abc" gives 12. On failure `value` is left
// untouched, which is why callers preset it.
bool to_int(const std::string& text, int* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str()) return false;
    *value = int(v);
    return true;
}

bool to_float(const std::string& text, float* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str()) return false;
    *value = float(v);
    return true;
}

// Allocated with malloc because these strings are released with std::free, as are the record's
// names. Returns null when memory runs out.
char* copy_of(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// ---- shutters ----

const char* const kIllumination2 = "2,4,SSI,0,0,1,101,TRANS,0,1,0,102,LASER,0,0,0,104,PK,0,0,0,104";
// After the format and the count, each format 2 entry has five fields: name, state, type code,
// active flag and light source type.
const char* const kIllumination2NoPK = "2,3,SSI,0,0,1,101,TRANS,0,1,0,102,LASER,0,0,0,104";
// Format 1 entries have four fields, without the source type, which is then derived from the name.
const char* const kIllumination1 = "1,3,EX,0,0,1,TRANS,0,1,0,LASER,0,0,0";
const char* const kCamera = "1,1,CCD1,0,1,1";

// One shutter list of the record (count, names, active flags), which owns
// its arrays.
struct ShutterList {
    // These point into the record, so reset() changes the record's own count and arrays.
    int32_t* count;
    char*** names;
    int32_t** active;
    // Frees the record's arrays and makes them afresh for `n` shutters.
    bool reset(int n) {
        // The old names must be freed while `count` still describes the old array. The record's
        // arrays and names must have come from malloc or calloc.
        if (*names)
            for (int i = 0; i < *count; i++) std::free((*names)[i]);
        std::free(*names);
        std::free(*active);
        *names = static_cast<char**>(std::calloc(size_t(n) + 1, sizeof(char*)));
        *active = static_cast<int32_t*>(std::calloc(size_t(n) + 1, sizeof(int32_t)));
        *count = *names && *active ? n : 0;
        // The count is already 0 here, so readers see an empty list; whichever array was obtained
        // stays in the record and the next reset frees it.
        if (!*names || !*active) {
            std::fprintf(stderr, "iFreeAndAllocExistingShutterList: unable to allocate memory.\n");
            return false;
        }
        return true;
    }
};
ShutterList illumination_list(CCDStruct* r) {
    return {&r->iNumExShutters, &r->cExSysNames, &r->iExShutterActive};
}
ShutterList camera_list(CCDStruct* r) {
    return {&r->iNumEmShutters, &r->cEmSysNames, &r->iEmShutterActive};
}
// giExSourceTypes points into this vector, so it has to be set again whenever the vector is
// refilled.
std::vector<int> source_types;
bool laser_present = false;
// 0 until an epi source is found; after that, reloading keeps the value until
// vResetShutterSources.
int epi_type = 0;
// Index of the second laser in the illumination list, or -1.
int pk_shutter = -1;

const char* default_illumination(int format) {
    // Any format other than 2 gets the four-field list.
    if (format != 2) return kIllumination1;
    // Setting the variable to "true", in any case, picks the list of three without the PK entry.
    const char* pk = std::getenv("K3D_TEST_PK_ONLY");
    return pk && !strcasecmp(pk, "true") ? kIllumination2NoPK : kIllumination2;
}

// The head of a list reply: its format and, for formats 1 and 2, the count.
bool parse_head(const std::vector<std::string>& f, int* format, int* count) {
    if (f.empty() || !to_int(f[0], format)) {
        std::fprintf(stderr,
                     "init_shutter_lists: failed to get shutter info from Instrument Controller\n");
        return false;
    }
    *count = 0;
    // Other formats pass with a count of 0; the callers reject them with their own message.
    if (*format == 1 || *format == 2) {
        // If the count is missing or unreadable it stays 0 and is refused just below.
        if (f.size() > 1) to_int(f[1], count);
        if (*count <= 0) {
            std::fprintf(stderr, "init_shutter_lists: no shutters found (%d).\n", *count);
            return false;
        }
    }
    return true;
}

// Reads the entries into `list` (and the source types for format 2).
void parse_entries(const std::vector<std::string>& f, int format, int count, ShutterList& list,
                   bool illumination) {
    const size_t width = format == 2 ? 5 : 4;
    for (int i = 0; i < count; i++) {
        // The first two fields are the head, so in format 2 the entries start at fields 2, 7, 12
        // and so on.
        const size_t base = 2 + width * size_t(i);
        auto has = [&](size_t k) { return base + k < f.size() && !f[base + k].empty(); };
        // Parsing stops at the first bad entry. Those before it are kept, and the rest keep the
        // null names and zero flags from calloc, so users of the list must accept a null name.
        if (!has(0)) {
            std::fprintf(stderr, "Failed to parse shutter name %d\n", i + 1);
            return;
        }
        const char* name = f[base].c_str();
        (*list.names)[i] = copy_of(f[base]);
        // The state and the type code must be present but are not stored.
        if (!has(1)) {
            std::fprintf(stderr, "Failed to parse current shutter state %s/%d\n", name, i + 1);
            return;
        }
        if (!has(2)) {
            std::fprintf(stderr, "Failed to parse %s/%d shutter type code\n", name, i + 1);
            return;
        }
        int active = 0;
        if (!has(3) || !to_int(f[base + 3], &active)) {
            std::fprintf(stderr, "Failed to parse current shutter active flag %s/%d\n", name,
                         i + 1);
            return;
        }
        (*list.active)[i] = active;
        // The camera list must not write here, since source_types is indexed by illumination
        // shutter.
        if (illumination && format == 2) {
            int type = 0;
            if (!has(4) || !to_int(f[base + 4], &type)) {
                std::fprintf(stderr, "Failed to parse light source type %s/%d\n", name, i + 1);
                return;
            }
            source_types[size_t(i)] = type;
        }
    }
}

// Compares whole names, ignoring case: "Laser" matches but "Laser 1" counts as an epi lamp, as
// does a null name.
int type_from_name(const char* name) {
    if (!name) return SOURCE_EPI_LAMP;
    for (const char* t : {"trans", "trn", "led"})
        if (!strcasecmp(name, t)) return SOURCE_TRANSMITTED;
    for (const char* l : {"laser", "tirf"})
        if (!strcasecmp(name, l)) return SOURCE_LASER;
    if (!strcasecmp(name, "SSI")) return SOURCE_LIGHT_ENGINE;
    return SOURCE_EPI_LAMP;
}

void publish_shutters() {
    CCDStruct* r = rec();
    if (!r) return;
    // The counts are published as pointers into the record, but the arrays as copies of its
    // pointers. The copies go stale when ShutterList::reset reallocates, so this must run after
    // the lists are loaded.
    iNumExShutters = &r->iNumExShutters;
    cExSysNames = r->cExSysNames;
    iExShutterActive = r->iExShutterActive;
    iNumEmShutters = &r->iNumEmShutters;
    cEmSysNames = r->cEmSysNames;
    iEmShutterActive = r->iEmShutterActive;
}

void derive_sources(int count) {
    laser_present = false;
    int lasers = 0;
    pk_shutter = -1;
    for (int i = 0; i < count; i++) {
        // source_types must already hold at least `count` entries.
        const int type = source_types[size_t(i)];
        if (type == SOURCE_LASER) {
            laser_present = true;
            // With lasers at indexes 2 and 3 this stores 3; a single laser leaves -1.
            if (++lasers == 2) pk_shutter = i;
        }
        // The first epi lamp or light engine wins.
        if (!epi_type && (type == SOURCE_EPI_LAMP || type == SOURCE_LIGHT_ENGINE)) epi_type = type;
    }
}

void load_illumination(CCDStruct* r, bool emulator) {
    std::string reply;
    if (emulator) {
        reply = default_illumination(2);
    } else {
        // The result is ignored because the reply text decides: an empty one fails in parse_head
        // and leads to a built-in list.
        ic("GET_ILL_SHUTTERS,2");
        reply = reply_text();
        // Leaving out the first letter matches the word with or without a capital. A controller
        // that doesn't know the command gets the built-in list.
        if (reply.find("nrecognized") != std::string::npos) reply = default_illumination(2);
    }
    std::vector<std::string> f = fields_of(reply);
    int fmt = 0, count = 0;
    bool ok = parse_head(f, &fmt, &count);
    if (!ok) {
        int first = 0;
        // A reply that starts with 2 but has no usable count gets the built-in format 2 list;
        // otherwise the format 1 list is used.
        if (!f.empty()) to_int(f[0], &first);
        f = fields_of(default_illumination(first == 2 ? 2 : 1));
        ok = parse_head(f, &fmt, &count);
    }
    if (!ok) {
        // The system description's list stays; its types come from the names.
        const int n = r->iNumExShutters > 0 ? r->iNumExShutters : 0;
        source_types.assign(size_t(n > 0 ? n : 1), 0);
        for (int i = 0; i < n; i++)
            source_types[size_t(i)] = type_from_name(r->cExSysNames ? r->cExSysNames[i] : nullptr);
        giExSourceTypes = source_types.data();
        derive_sources(n);
        return;
    }
    // Returning here leaves the record's list and the source types as they were.
    if (fmt != 1 && fmt != 2) {
        std::fprintf(stderr, "init_shutter_lists: %d is an unsupported response format.\n", fmt);
        return;
    }
    // The list holds no more entries than the reply carries (a partial one
    // included, so that its parse message names it).
    count = std::min(count, int((f.size() - 2) / (fmt == 2 ? 5 : 4)) + 1);
    ShutterList list = illumination_list(r);
    if (!list.reset(count)) return;
    // Sized before parsing, because parse_entries writes by index and doesn't grow the vector.
    source_types.assign(size_t(count), 0);
    parse_entries(f, fmt, count, list, true);
    // Has to follow the parsing, which fills in the names.
    if (fmt == 1)
        for (int i = 0; i < count; i++) source_types[size_t(i)] = type_from_name((*list.names)[i]);
    giExSourceTypes = source_types.data();
    derive_sources(count);
}

void load_camera(CCDStruct* r, bool emulator) {
    std::string reply;
    if (emulator) {
        // In emulation a camera list already in the record is kept.
        if (r->iNumEmShutters > 0 && r->cEmSysNames) return;
        reply = kCamera;
    } else {
        ic("GET_CAM_SHUTTERS,1");
        reply = reply_text();
        if (reply.find("nrecognized") != std::string::npos) reply = kCamera;
    }
    std::vector<std::string> f = fields_of(reply);
    int fmt = 0, count = 0;
    if (!parse_head(f, &fmt, &count)) {
        f = fields_of(kCamera);
        if (!parse_head(f, &fmt, &count)) return;
    }
    if (fmt != 1) {
        std::fprintf(stderr, "init_shutter_lists: %d is an unsupported response format.\n", fmt);
        return;
    }
    // parse_head accepts a count only from a second field, so the subtraction can't go below zero.
    // The built-in list has 6 fields: (6 - 2) / 4 + 1 is 2, and the minimum with its count of 1
    // gives 1.
    count = std::min(count, int((f.size() - 2) / 4) + 1);
    ShutterList list = camera_list(r);
    if (!list.reset(count)) return;
    parse_entries(f, fmt, count, list, false);
}

// ---- lamps ----

std::vector<LampRecord> lamps;
// Slot lamp - 1 holds the button of that lamp, or null when none was registered.
std::vector<void*> lamp_buttons;
bool age_limit_read = false;
int age_limit = 0;

// Turns a lamp number counted from 1 into its record, or null when out of range. The pointer is
// good only until the lamps are loaded again.
LampRecord* lamp_at(int n) {
    return n >= 1 && n <= int(lamps.size()) ? &lamps[size_t(n - 1)] : nullptr;
}

// ---- turret ----

std::vector<MTFilterRecord> turret;
int turret_current = 0;
int turret_known = 0;

// The four strings are copied here and owned by the turret list until vFreeMTFilters releases
// them.
void add_position(int id, const std::string& name, const std::string& waves,
                  const std::string& reflection, const std::string& transmission) {
    turret.push_back(
        {id, copy_of(name), copy_of(waves), copy_of(reflection), copy_of(transmission)});
}

void failed() {
    // Marks the running keyword command as failed; the handlers below call it before they return.
    pcrec::status() = -1;
}

}  // namespace

extern "C" {

// ---- shutters ----

void init_shutter_lists(int emulator) {
    CCDStruct* r = rec();
    if (!r) return;
    load_illumination(r, emulator != 0);
    load_camera(r, emulator != 0);
    // Comes last, since both loads may have replaced the arrays that the globals point to.
    publish_shutters();
}

int iHaveLaserSource(void) {
    return laser_present ? 1 : 0;
}

int iGetEpiSourceType(void) {
    return epi_type;
}

int iGetPKShutterIndex(void) {
    return pk_shutter;
}

void vResetShutterSources(void) {
    // Compared before the vector is cleared, and reset only if the global points at this vector
    // and not at someone else's array.
    if (giExSourceTypes == source_types.data()) giExSourceTypes = nullptr;
    source_types.clear();
    laser_present = false;
    epi_type = 0;
    pk_shutter = -1;
}

// ---- lamps ----

void vFreeLamps(void) {
    // The button widgets are not dropped, so a reload that finds the same lamps keeps their
    // buttons.
    for (LampRecord& l : lamps) std::free(l.name);
    lamps.clear();
}

// The controller drives at most this many lamps.
constexpr int kMaxLamps = 8;

// Returns 1 on every path: having no lamps, or no usable answer, is not treated as an error but
// leaves the list empty.
int iInitLamps(int emulator) {
    vFreeLamps();
    if (emulator) return 1;
    if (!ic("GET_LAMPS")) return 1;
    std::vector<std::string> f = fields_of(reply_text());
    int count = 0;
    if (f.empty() || !to_int(f[0], &count) || count <= 0) return 1;
    if (count > kMaxLamps) {
        std::fprintf(stderr, "iInitLamps: lamp count %d is out of range (0,%d).\n", count,
                     kMaxLamps);
        return 1;
    }
    for (int i = 0; i < count; i++) {
        // Names follow the count, and a missing or empty one gets a numbered name: "2,Mercury,"
        // gives "Mercury" and "Lamp 2".
        std::string name = size_t(i + 1) < f.size() && !f[size_t(i + 1)].empty()
                               ? f[size_t(i + 1)]
                               : format("Lamp %d", i + 1);
        lamps.push_back({i + 1, copy_of(name), 0, 0.0f, 0.0f});
    }
    lamp_buttons.resize(lamps.size(), nullptr);
    // Done after the list is complete, because vCheckLamp looks up each lamp in it by number.
    for (int i = 1; i <= count; i++) vCheckLamp(i);
    return 1;
}

int iGetNumLamps(void) {
    return int(lamps.size());
}

int iGetLampStatus(int lamp) {
    // With no lamps loaded, any number reads as 1, whereas an unknown number in a loaded list
    // reads as 0.
    if (lamps.empty()) return 1;
    LampRecord* l = lamp_at(lamp);
    return l ? l->status : 0;
}

void vResetLampSettings(void) {
    // The next vCheckLamp reads the configured age limit again.
    age_limit_read = false;
    age_limit = 0;
}

void vCheckLamp(int lamp) {
    if (!age_limit_read) {
        // The setting is read once and then remembered, even if it is absent, which gives a limit
        // of 0.
        age_limit_read = true;
        const char* v = IWGetConfig("K3D_BULB_WARN_AGE");
        age_limit = v ? std::atoi(v) : 0;
    }
    LampRecord* l = lamp_at(lamp);
    CCDStruct* r = rec();
    // Nothing is sent while a macro runs, so the stored values can be out of date then.
    if (!l || !r || r->macro_is_running) return;
    int status = 0;
    float value = 0;
    // Each value is replaced only when its query succeeds and parses; otherwise the last known one
    // stays.
    if (ic(format("LAMP_STATUS,%d", lamp)) && to_int(reply_text(), &status)) l->status = status;
    if (ic(format("LAMP_GETAGE,%d", lamp)) && to_float(reply_text(), &value)) l->ageHours = value;
    if (ic(format("LAMP_WARMUPTIME,%d", lamp)) && to_float(reply_text(), &value))
        l->warmupTime = value;
    // A limit below 1 turns the warning off. With a limit of 300, a bulb at 300.0 hours warns and
    // one at 299.9 doesn't, and the warning repeats at each check.
    if (age_limit < 1) return;
    if (l->ageHours >= float(age_limit))
        pclink::ui_warning(
            format("The bulb in lamp %d has %.2f hours of use which is\nover the "
                   "recommended maximum of %d hours.",
                   lamp, double(l->ageHours), age_limit));
}

int iGetLampInfo(int lamp, char** name, int* status, float* warmup, float* age) {
    if (!lamp_at(lamp)) return 0;
    // Refreshes the values from the controller first, so asking for information can also bring up
    // the bulb age warning.
    vCheckLamp(lamp);
    LampRecord* l = lamp_at(lamp);
    // The name is a new copy that the caller must free. Each output pointer may be null.
    if (name) *name = copy_of(l->name ? l->name : "");
    if (status) *status = l->status;
    if (warmup) *warmup = l->warmupTime;
    if (age) *age = l->ageHours;
    return 1;
}

void vSetLampButtonWidget(int lamp, void* button) {
    if (!lamp_at(lamp)) return;
    // New slots are set to null and existing buttons keep their place.
    lamp_buttons.resize(lamps.size(), nullptr);
    lamp_buttons[size_t(lamp - 1)] = button;
}

void vSetLampButton(int lamp, int on) {
    LampRecord* l = lamp_at(lamp);
    if (!l) return;
    // Only the stored status and the button picture change; no command is sent to the lamp.
    l->status = on ? 1 : 0;
    void* button =
        size_t(lamp - 1) < lamp_buttons.size() ? lamp_buttons[size_t(lamp - 1)] : nullptr;
    if (button)
        WMSetButtonPixmap(static_cast<Widget>(button), on ? "lamp_on.xpm" : "lamp_off.xpm", 1);
}

void vSwitchLamp(int lamp, int on) {
    if (lamp < 1 || int(lamps.size()) < lamp) return;
    const int flag = on ? 1 : 0;
    // The controller is asked first whether the lamp may be switched. Its answer is a number of
    // seconds: "45" brings up the warning and stops here, while "0" lets the LAMP command go out.
    if (!ic(format("LAMP_CHECK,%d,%d", lamp, flag))) return;
    const std::string reply = reply_text();
    if (reply.empty()) return;
    const int wait = std::atoi(reply.c_str());
    if (wait > 0) {
        pclink::ui_warning(
            format("The lamp can't be turned %s for %d seconds", on ? "On" : "Off", wait));
        return;
    }
    // The stored status is not changed here; vCheckLamp and vSetLampButton do that.
    ic(format("LAMP,%d,%d", lamp, flag));
}

void vLampButton_cb(int lamp) {
    LampRecord* l = lamp_at(lamp);
    if (!l) return;
    // Any status other than 1 counts as off. Switching on needs no confirmation, switching off
    // does.
    if (l->status != 1) {
        vSwitchLamp(lamp, 1);
        return;
    }
    if (pclink::ui_question("Are you sure you want\nto turn the lamp Off?", "OK"))
        vSwitchLamp(lamp, 0);
}

void vResetBulbAge(int lamp) {
    if (!CTCanValidateRoot()) {
        pclink::ui_warning("You must have administrator \npermissions to reset the bulb age.");
        return;
    }
    if (!lamp_at(lamp)) return;
    if (pclink::ui_question("This assumes that you have just\nreplaced the bulb. Are you sure "
                            "you\nwant to reset the bulb age?",
                            "Yes"))
        ic(format("LAMP_NEWBULB,%d", lamp));
}

void iLampsOff(void*) {
    // Each lamp goes through the same check as a single switch, so one that must still wait stays
    // on and brings up its own warning.
    for (int n = 1; n <= int(lamps.size()); n++) vSwitchLamp(n, 0);
}

// ---- turret ----

void vFreeMTFilters(void) {
    // Strings and records handed out by iGetMTFilterInfo and pGetMTFilterRecord become invalid
    // here.
    for (MTFilterRecord& m : turret) {
        std::free(m.name);
        std::free(m.wavelengths);
        std::free(m.reflectionBands);
        std::free(m.transmissionBands);
    }
    turret.clear();
    turret_current = 0;
    turret_known = 0;
}

int iLoadMTFilters(int emulator) {
    vFreeMTFilters();
    if (emulator) {
        add_position(1, "Quad", "410:504:582:669", "381-392:475-495:547-572:643-656",
                     "420-460:510-531:589-623:677-722");
        add_position(2, "CFP/YFP", "440:520", "415-432:493-511", "449-483:530-569");
        add_position(3, "GFP/mCherry", "498:581", "486-490:567-569", "505-549:587-700");
        // The emulated turret counts as known to stand at its first position.
        turret_known = 1;
        turret_current = 0;
        return 1;
    }
    std::vector<std::string> f =
        ic("GET_MT") ? fields_of(reply_text()) : std::vector<std::string>{};
    int n = 0;
    if (f.empty() || !to_int(f[0], &n)) {
        std::fprintf(stderr, "Failed to get MT filter info from Instrument Controller\n");
        return 0;
    }
    for (int i = 0; i < n; i++) {
        // After the count each position takes five fields: name, wavelengths, reflection bands,
        // transmission bands and ID. The second position therefore starts at field 6.
        const size_t base = 1 + 5 * size_t(i);
        if (base >= f.size() || f[base].empty()) {
            std::fprintf(stderr, "Failed to parse MT filter name\n");
            // Positions added before a bad one stay in the list, although the load reports
            // failure.
            return 0;
        }
        if (base + 3 >= f.size()) {
            std::fprintf(stderr, "Failed to parse MT filter value\n");
            return 0;
        }
        int id = 0;
        if (base + 4 >= f.size() || !to_int(f[base + 4], &id)) {
            std::fprintf(stderr, "Failed to parse MT filter ID\n");
            return 0;
        }
        add_position(id, f[base], f[base + 1], f[base + 2], f[base + 3]);
    }
    // With a single position there is nothing to ask; turret_known stays 0, so vSelectMTFilter
    // sends no move.
    if (n <= 1) return 1;
    std::vector<std::string> pos =
        ic("MT_GET_POS") ? fields_of(reply_text()) : std::vector<std::string>{};
    int id = 0;
    if (pos.empty() || !to_int(pos[0], &id)) {
        std::fprintf(stderr, "Failed to get current MT filter from Instrument Controller\n");
        return 0;
    }
    turret_current = 0;
    if (id >= 0) {
        // The controller answers with an ID, not an index: with IDs 3, 1, 2 in the list, the
        // answer 1 means index 1. An ID that isn't listed leaves index 0 and the position unknown.
        int index = iFindMTFilterById(id);
        if (index >= 0) {
            turret_current = index;
            turret_known = 1;
        }
    }
    return 1;
}

int iGetNumMTFilters(void) {
    return int(turret.size());
}

const MTFilterRecord* pGetMTFilterRecord(int index) {
    return index >= 0 && index < int(turret.size()) ? &turret[size_t(index)] : nullptr;
}

int iGetMTFilterInfo(int index, const char** name, const char** wavelengths,
                     const char** reflection, const char** transmission) {
    const MTFilterRecord* m = pGetMTFilterRecord(index);
    if (!m) return 0;
    // These pointers are lent and not copied, unlike the name from iGetLampInfo; callers must not
    // free them.
    if (name) *name = m->name;
    if (wavelengths) *wavelengths = m->wavelengths;
    if (reflection) *reflection = m->reflectionBands;
    if (transmission) *transmission = m->transmissionBands;
    return 1;
}

int iGetCurrentMTFilter(void) {
    // 0 can also mean that the position is unknown or the turret is empty, so check
    // iMTPositionKnown too.
    return turret_current;
}

int iMTPositionKnown(void) {
    return turret_known;
}

int iFindMTFilterById(int id) {
    for (size_t i = 0; i < turret.size(); i++)
        if (turret[i].id == id) return int(i);
    return -1;
}

void vSelectMTFilter(int index, int move) {
    if (index < 0 || index >= int(turret.size())) return;
    turret_current = index;
    // The selection is recorded above in any case, but the turret is moved only on request and
    // when its position is known. The command carries the position's ID, not its index.
    if (move && turret_known) ic(format("MT_SET_POS,%d", turret[size_t(index)].id));
    pcrec::dispatch("UPDATEFILTERGUI");
    pcrec::dispatch("UPDATESETTINGSGUI");
}

char* cBandListToText(const char* text) {
    // Null or empty text gives a single blank, and "410:504" becomes "410, 504". The caller frees
    // the result in either case.
    if (!text || !*text) return copy_of(" ");
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p == ':')
            out += ", ";
        else
            out += *p;
    }
    return copy_of(out);
}

void movemirror_com(void* args) {
    const char* text = static_cast<const char*>(args);
    int n = 0;
    char tail = 0;
    // The extra %c detects trailing text: "3" converts one item and passes, while "3x" converts
    // two and is refused. Empty text converts none.
    if (!text || std::sscanf(text, "%d %c", &n, &tail) != 1 || n < 1 || n > 6) {
        failed();
        return;
    }
    // dispatch() puts the status back after the nested command, so its failure has to be recorded
    // here.
    if (!ic(format("MIRROR,%d", n))) failed();
}

void iSetPolychroic(void* args) {
    const char* text = static_cast<const char*>(args);
    std::string name;
    if (text) {
        // Leading blanks, commas and quotes are skipped and the name ends at the next of them, so
        // "CFP/YFP" is found with or without quotes.
        const char* p = text + std::strspn(text, " ,\r\n\"");
        name.assign(p, std::strcspn(p, " ,\r\n\""));
    }
    if (name.empty()) {
        pclink::ui_error("Syntax error, use: SET_POLYCHROIC POLYCHROIC_NAME");
        failed();
        return;
    }
    if (turret.empty()) {
        pclink::ui_error("SET_POLYCHROIC: There is no polychroic turret information available.");
        failed();
        return;
    }
    for (size_t i = 0; i < turret.size(); i++) {
        // Case is ignored and the first matching position is taken.
        if (turret[i].name && !strcasecmp(turret[i].name, name.c_str())) {
            vSelectMTFilter(int(i), 1);
            return;
        }
    }
    pclink::ui_error(format("SET_POLYCHROIC: Beamsplitter with name %s not found.", name.c_str()));
    failed();
}

void vApplyActiveShutters(void) {
    CCDStruct* r = ccdstruct;
    if (!r) return;
    int mask = 0;
    iShutterMaskConvert(&mask, r->iExShutterActive, r->iNumExShutters, r->iEmShutterActive,
                        r->iNumEmShutters, SHUTTER_FLAGS_TO_MASK);
    char line[32];
    std::snprintf(line, sizeof line, "ACTSHUT %d", mask);
    // Sent directly and not through pcrec::dispatch, so the caller's status is not saved and
    // restored around it.
    CCDSendCommand(line, 1);
}

}  // extern "C"
