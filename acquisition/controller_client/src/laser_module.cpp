// The laser module's record: loading it from the controller or the built-in
// emulation tables, the laser status, the usability checks, and the power,
// duration, active laser, beam expander and blender settings.

#include "controller_client/laser_module.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "controller_client/filters.h"
#include "controller_client/laser_path.h"
#include "controller_client/light_path.h"
#include "controller_client/pctalk.h"
#include "controller_client/tirf.h"
#include "controller_client/acq_modes.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "formkit/formkit.h"
#include "imwin/session.h"
#include "laser_module_internal.hpp"
#include "tirf_internal.hpp"

namespace {

// The text goes in as an argument to "%s", so a percent sign in a message is printed and not read
// as a format.
void show_warning(const char* text) {
    WMShowWarning("%s", text);
}
void show_error(const char* text) {
    WMShowWarning("%s", text);
}
void show_post(const char* text, int seconds) {
    WMPostInfo(text, seconds);
}
// Folds the dialog's answer to 1 for "Yes" and 0 for everything else, the form pk::question()
// tests for.
int show_question(const char* text) {
    return WMQuestion(text, "Yes", "No") == 1 ? 1 : 0;
}
// The wait cursor over the program's windows while the blender moves, as
// the TIRF window shows it while its motors move.
void show_busy(int on) {
    tirf::busy(on != 0);
}

// The defaults; vSetPKControlUi() falls back to them for the whole set or for single null entries.
const PKControlUi kFormUi = {show_warning, show_error, show_post, show_question, show_busy};
// The callbacks in force. The pk:: message functions call through them without a null check, so
// every entry must stay non-null; the two setters below keep that rule.
PKControlUi ui = kFormUi;

// The one record, null until a load keeps it. Pointers handed out by pk::loaded() and
// pk::laser_at() point into it and die with it in iPKControlResetForTesting's counterpart
// vPKControlResetForTesting().
LaserModuleInfo* module = nullptr;
// Decided in load(), so it means nothing before the first load; iPKControlIsEmulated() loads first
// for that reason.
int emulated = 0;
// Which built-in tables stand for the controller's replies. It stays none with a real controller,
// and also in emulation when no known model is configured.
enum class Model { none, q6, kbw } model = Model::none;
int pk_shutter_index = -1;
constexpr int kMaxExpanderPositions = 64;
bool spot_tables_made = false;
PKPreviewHooks preview_hooks{};

// Same layout as the controller's reply: a valid flag, the module type and the laser count, then
// ten fields per laser in the order pk::parse_module_info() reads them. Here "1,3,4" means valid,
// type 3, four lasers. A change to the count needs matching laser rows here and in the status
// text.
const char* kQ6Info =
    "1,3,4,"
    "405,1,405.0,10.0,100.0,1.0,100.0,0.0,0.0,\"Vortran Stradus 0.7mm\","
    "488,1,488.0,4.0,50.0,10.0,100.0,0.0,0.0,\"Coherent Sapphire 488 LP\","
    "568,1,568.0,4.0,50.0,10.0,100.0,0.0,0.0,\"Coherent Sapphire 568 LP\","
    "640,1,640.0,9.0,50.0,10.0,100.0,0.0,0.0,\"Coherent Cube 640-100C\"";
const char* kKBWInfo =
    "1,2,2,"
    "405,1,405.0,10.0,100.0,10.0,100.0,0.0,0.0,\"Coherent Cube 405-50E\","
    "488,1,488.0,4.0,50.0,10.0,100.0,0.0,0.0,\"Coherent Sapphire 488 LP\"";
// Valid flag, active number and laser count, then four fields per laser: state, on, active,
// seconds until ready. In this text the second laser carries the active flag, so activeLaser
// becomes 1, and the third has state 0, so it is off. The count must equal the one in the info
// table or the status is refused.
const char* kQ6Status = "1,2,4,2,1,0,0.0,2,1,1,0.0,0,1,0,0.0,2,1,0,0.0";
const char* kKBWStatus = "1,1,2,2,1,0,0.0,2,1,1,0.0";

// False for a missing or empty field, with *out left as it was. Text that is no number still
// succeeds and gives 0, as atoi does.
bool parse_int(const std::vector<std::string>& f, size_t i, int* out) {
    if (i >= f.size() || f[i].empty()) return false;
    *out = std::atoi(f[i].c_str());
    return true;
}
bool parse_float(const std::vector<std::string>& f, size_t i, float* out) {
    if (i >= f.size() || f[i].empty()) return false;
    *out = float(std::atof(f[i].c_str()));
    return true;
}

// The copy comes from malloc, so it must be released with std::free, as pk::free_lasers() does,
// and not with delete.
char* copy_text(const std::string& text) {
    return strdup(text.c_str());
}

// The controller command behind "IC"; the reply, or false when the status
// was not left at 1.
bool ask(const char* command, std::string* reply) {
    const bool ok = pk::dispatch(std::string("IC ") + command);
    // On failure the caller's string is emptied, so an earlier reply or a preset default cannot be
    // taken for this one.
    if (reply) *reply = ok ? pk::response() : std::string();
    return ok;
}

}  // namespace

// Returns 0 when the reply was read, 1 when its valid flag is not 1 and -1 when a field is
// missing. After a -1 in the middle of the lasers, numLasers counts just those read completely, so
// the record can still be walked and freed.
int pk::parse_module_info(LaserModuleInfo* m, const std::string& reply) {
    const std::vector<std::string> f = pk::split(reply);
    int valid = 0;
    if (!parse_int(f, 0, &valid)) {
        pk::warning("Failed to get information about\nthe Flashtrace Module");
        return -1;
    }
    if (valid != 1) return 1;
    int type = 0, count = 0;
    if (!parse_int(f, 1, &type)) {
        pk::warning("Failed to get Module Type information about\nthe Flashtrace Module");
        return -1;
    }
    m->moduleType = uint32_t(type);
    if (!parse_int(f, 2, &count)) {
        pk::warning("Failed to get Number Of Lasers information about\nthe Flashtrace Module");
        return -1;
    }
    if (count < 1) {
        m->numLasers = 0;
        return 0;
    }
    // Room for the lasers the reply can describe: a missing field ends the
    // read at the first laser past them.
    const int described = int((f.size() - 3) / 10) + 1;
    // The loop writes number, power, duration and state before it checks the fields, so the first
    // laser without data needs a slot too. With 43 fields, (43 - 3) / 10 + 1 gives 5: a reply that
    // claims 100 lasers gets five slots, fills four and stops at the fifth.
    m->lasers = static_cast<PKLaserInfo*>(
        std::calloc(size_t(std::min(count, described)), sizeof(PKLaserInfo)));
    static const char* const kMissing[] = {
        "Failed to get Laser Name information about\nLaser %d",
        "Failed to get Type information about\nLaser %d",
        "Failed to get Wavelength information about\nLaser %d",
        "Failed to get Bandpass information about\nLaser %d",
        "Failed to get Maximum Laser Power (mW) information about\nLaser %d",
        "Failed to get Minimum Power information about\nLaser %d",
        "Failed to get Maximum Power information about\nLaser %d",
        "Failed to get Minimum Pulse Rate information about\nLaser %d",
        "Failed to get Maximum Pulse Rate information about\nLaser %d",
        "Failed to get laser description information about\nLaser %d"};
    for (int j = 0; j < count; j++) {
        PKLaserInfo& l = m->lasers[j];
        l.number = j + 1;
        l.power = 50.0f;
        l.duration = 0.05f;
        // Starting values only; a status reply that is read overwrites them.
        l.state = emulated ? (type == 3 ? 0 : 2) : 0;
        // Three header fields come first, then ten per laser, so the second laser (j = 1) starts
        // at field 13.
        const size_t base = 3 + size_t(j) * 10;
        for (size_t k = 0; k < 10; k++) {
            // A number field that reads as no number is as good as missing:
            // the wavelength names the laser and the power limits bound
            // what is sent.
            const bool number = k >= 2 && k <= 8;
            if (base + k >= f.size() || f[base + k].empty() ||
                (number && !std::isfinite(std::atof(f[base + k].c_str())))) {
                pk::warning(pk::format(kMissing[k], j + 1));
                m->numLasers = j;
                return -1;
            }
        }
        // The texts are copied only after all ten fields passed the check, so a laser refused
        // halfway owns no memory and need not be counted in numLasers to be freed.
        l.name = copy_text(f[base]);
        l.type = std::atoi(f[base + 1].c_str());
        l.wavelength = float(std::atof(f[base + 2].c_str()));
        l.bandpass = float(std::atof(f[base + 3].c_str()));
        l.maxPowerMW = float(std::atof(f[base + 4].c_str()));
        l.minPowerPercent = float(std::atof(f[base + 5].c_str()));
        l.maxPowerPercent = float(std::atof(f[base + 6].c_str()));
        l.minPulseRate = float(std::atof(f[base + 7].c_str()));
        l.maxPulseRate = float(std::atof(f[base + 8].c_str()));
        l.description = copy_text(f[base + 9]);
        m->numLasers = j + 1;
    }
    return 0;
}

namespace {

// Replaces the default power and duration with the configured ones. The keys carry the wavelength
// rounded to a whole number, so a 405.0 laser reads K3D_LASER_405_POWER. Values that are not
// finite, and negative durations, fall back to the defaults; the laser's power limits are applied
// later, in PKControlSetLaserPower().
void read_laser_settings(LaserModuleInfo* m) {
    for (int j = 0; j < m->numLasers; j++) {
        PKLaserInfo& l = m->lasers[j];
        char key[64];
        std::snprintf(key, sizeof key, "K3D_LASER_%.0f_POWER", double(l.wavelength));
        IWGetConfigFloat2(key, &l.power, 50.0f);
        if (!std::isfinite(l.power)) l.power = 50.0f;
        std::snprintf(key, sizeof key, "K3D_LASER_%.0f_DURATION", double(l.wavelength));
        IWGetConfigFloat2(key, &l.duration, 0.05f);
        if (!std::isfinite(l.duration) || l.duration < 0.0f) l.duration = 0.05f;
    }
}

int read_optics(LaserModuleInfo* m) {
    // In emulation this stands as the reply: no expander positions and an unknown active one,
    // which pk::parse_optics() turns into position 0 without a motor.
    std::string reply = "0,0";
    if (!emulated && !ask("GET_LASER_OPTICS_INFO", &reply)) {
        pk::warning("Unable to get information about\nthe Flashtrace Module Optics ");
        return -1;
    }
    return pk::parse_optics(m, reply);
}

}  // namespace

int pk::parse_optics(LaserModuleInfo* m, const std::string& reply) {
    const std::vector<std::string> f = pk::split(reply);
    int count = 0, active = 0;
    if (!parse_int(f, 0, &count)) {
        pk::warning("Failed to get Flashtrace Module Optics information");
        return -1;
    }
    // A count no expander has (the spot tables hold one value per position).
    if (count > kMaxExpanderPositions) {
        pk::warning("Failed to get Flashtrace Module Optics information");
        return -1;
    }
    m->numBeamExpanders = count;
    if (!parse_int(f, 1, &active)) {
        pk::warning("Failed to get Flashtrace Active Beam Expander information");
        return -1;
    }
    // The controller counts positions from 1 and the record from 0: a reply of "4,3" gives four
    // positions with index 2 active.
    m->activeBeamExpander = active < 1 ? -1 : active - 1;  // below 1: unknown
    // Only a type 2 module with more than one position counts as motorized. For the others the
    // reported position is dropped and 0 is used, so activeBeamExpander is a usable index after a
    // successful read.
    if (m->moduleType == 2 && count > 1) {
        m->hasMotorizedExpander = 1;
        if (m->activeBeamExpander < 0) {
            pk::warning("Flashtrace module Beam Expander is in an unknown state");
            m->activeBeamExpander = 0;
        }
    } else {
        m->hasMotorizedExpander = 0;
        m->activeBeamExpander = 0;
    }
    return 0;
}

namespace {

// The light path flag is set before the emulation check, so it holds in both cases; only the
// blender position is made up when emulating.
int read_blender(LaserModuleInfo* m) {
    m->hasLightPath = iLightPathHasPK() ? 1 : 0;
    if (emulated) {
        m->blenderPosition = 50;
        return 0;
    }
    std::string reply;
    int position = 0;
    if (!ask("FI_GET_WAVE_INFO", &reply) || !parse_int(pk::split(reply), 0, &position)) {
        pk::warning("Failed to get TIRF/PK blender information");
        return -1;
    }
    m->blenderPosition = position;
    return 0;
}

// 0, -1 failed, 1 not asked yet (no controller link so far).
int load(LaserModuleInfo* m) {
    int no_laser = 0;
    IWGetConfigBoolean2("K3D_TEST_NO_LASER", &no_laser, 0);
    // An early success: the record is kept with no lasers and with the expander fields still at
    // -1, and neither the controller nor the emulation setting is looked at.
    if (no_laser) return 0;
    int emulate = 0;
    IWGetConfigBoolean2("K3D_EMULATE_KBW", &emulate, 0);
    emulated = emulate || iPCIsEmulator() ? 1 : 0;
    // Tells iPKControlLoadModuleInfo() to drop the record, so that a later call tries again. It
    // must come before the first ask(), which needs the link.
    if (!emulated && iPCGetTransportMode() == PC_MODE_NONE) return 1;
    std::string reply;
    model = Model::none;
    if (!emulated) {
        if (!ask("GET_LASER_INFO,1", &reply)) {
            pk::warning("Unable to get information about\nthe Flashtrace Module");
            return -1;
        }
    } else {
        const char* choice = IWGetConfig("K3D_LASER_EMULATION");
        if (choice && strcasecmp(choice, "q6") == 0) {
            model = Model::q6;
            pk::post_info("Q6 is being emulated", 2);
            reply = kQ6Info;
        } else if (choice && strcasecmp(choice, "kbw") == 0) {
            model = Model::kbw;
            pk::warning("KBW is being emulated");
            reply = kKBWInfo;
        } else {
            // A valid flag of 0 makes the parser return 1, which leads to the quiet return for
            // emulation without a model below.
            reply = "0";
        }
    }
    const int parsed = pk::parse_module_info(m, reply);
    if (parsed < 0) return -1;
    if (parsed == 0 && m->numLasers == 0) return 0;
    // Emulation without a model is a microscope without a laser module (its
    // empty status reply is no failure).
    if (emulated && model == Model::none) return 0;
    // The settings are keyed by wavelength, so they can be read only once the lasers are known.
    // The status comes after the info too, because its laser count is compared with numLasers.
    read_laser_settings(m);
    if (iPKControlGetLaserStatus() < 0) return -1;
    if (read_optics(m) < 0) return -1;
    // The flag is set before the call and cleared only by the reset, so the tables are made at
    // most once between resets.
    if (!spot_tables_made) {
        spot_tables_made = true;
        pk::init_spot_tables(m);
    }
    return read_blender(m);
}

}  // namespace

namespace pk {

std::string format(const char* fmt, ...) {
    // Longer text is cut at 1023 characters, which vsnprintf still terminates.
    char buffer[1024];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

void warning(const std::string& text) {
    ui.warning(text.c_str());
}
void error(const std::string& text) {
    ui.error(text.c_str());
}
void post_info(const std::string& text, int seconds) {
    ui.post_info(text.c_str(), seconds);
}
bool question(const std::string& text) {
    return ui.question(text.c_str()) == 1;
}
void busy(bool on) {
    ui.busy(on ? 1 : 0);
}

// Sends the line and takes success from the global status, which must read exactly 1 afterwards.
// Without a status variable the result is false, though the command has been sent.
bool dispatch(const std::string& line) {
    CCDSendCommand(line.c_str(), 1);
    return cmd_status && *cmd_status == 1;
}

// Runs a side command without disturbing the status: the value from before is put back, so a
// caller that checks the global status still sees the result of its own command.
void refresh(const char* line) {
    const int32_t saved = cmd_status ? *cmd_status : 1;
    CCDSendCommand(line, 1);
    if (cmd_status) *cmd_status = saved;
}

std::string response() {
    return gcPCResponse ? std::string(gcPCResponse) : std::string();
}

bool debug_on() {
    return iDebugFlag && *iDebugFlag > 0;
}

// Loads on first use. A load that failed with -1 still leaves a record, and that partly filled
// record is returned; null comes back only when none could be kept, as when there is no link.
LaserModuleInfo* loaded() {
    if (iPKControlLoadModuleInfo() != 0 && !module) return nullptr;
    return module;
}

// The quiet lookup: an index out of range gives null and no message. laser_or_message() is the one
// that tells the user.
PKLaserInfo* laser_at(int laser) {
    LaserModuleInfo* m = loaded();
    if (!m || laser < 0 || laser >= m->numLasers) return nullptr;
    return &m->lasers[laser];
}

// Releases what the record owns but not the record itself. Clearing the pointer and the count
// leaves it reading as a module without lasers.
void free_lasers(LaserModuleInfo* m) {
    free_spot_tables(m);
    for (int j = 0; j < m->numLasers; j++) {
        std::free(m->lasers[j].name);
        std::free(m->lasers[j].description);
    }
    std::free(m->lasers);
    m->lasers = nullptr;
    m->numLasers = 0;
}

// Keeps empty fields, so positions stay fixed: "a,,b" gives three fields and "1," gives two, the
// last one empty. Empty text gives none, which makes the first parse_int() fail. Quotes have no
// special meaning; they stay in the field, and a comma between them still separates.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> fields;
    if (text.empty()) return fields;
    size_t begin = 0;
    for (;;) {
        const size_t comma = text.find(',', begin);
        fields.push_back(text.substr(begin, comma == std::string::npos ? comma : comma - begin));
        if (comma == std::string::npos) break;
        begin = comma + 1;
    }
    return fields;
}

}  // namespace pk

namespace {

// The laser's record or, for an invalid index, NULL after `what`'s message.
PKLaserInfo* laser_or_message(int laser, const char* what) {
    LaserModuleInfo* m = pk::loaded();
    if (!m) return nullptr;
    if (laser < 0 || laser >= m->numLasers) {
        // Indexes count from 0 but messages count from 1, so index 4 is reported as laser 5.
        pk::warning(pk::format("%s: Invalid laser number %d", what, laser + 1));
        return nullptr;
    }
    return &m->lasers[laser];
}

}  // namespace

extern "C" {

// Asks once: as soon as a record exists this returns 0, even if the load that made it returned -1.
// A caller that needs the first outcome must keep it.
int iPKControlLoadModuleInfo(void) {
    if (module) return 0;
    // The global is set before load() runs because iPKControlGetLaserStatus(), called from there,
    // works on it directly. The -1 values below mean not known yet.
    module = static_cast<LaserModuleInfo*>(std::calloc(1, sizeof(LaserModuleInfo)));
    module->numBeamExpanders = -1;
    module->activeBeamExpander = -1;
    module->activeLaser = -1;
    const int loaded = load(module);
    if (loaded == 1) {
        // Without a link the module is asked once there is one.
        std::free(module);
        module = nullptr;
        return -1;
    }
    return loaded;
}

int iPKControlIsEmulated(void) {
    return pk::loaded() ? emulated : 0;
}

int iPKControlGetLaserStatus(void) {
    // Uses the record as it is and does not start a load, since it is itself a step of loading.
    // Called before that, it returns -1.
    LaserModuleInfo* m = module;
    if (!m) return -1;
    std::string reply;
    if (!emulated) {
        if (!ask("GET_LASER_STATUS,1", &reply)) {
            pk::warning("Unable to get Laser Status information");
            return -1;
        }
    } else {
        reply = model == Model::q6 ? kQ6Status : model == Model::kbw ? kKBWStatus : "";
    }
    return pk::parse_laser_status(m, reply);
}

}  // extern "C"

// Updates lock, module power, laser states and the active laser from one reply. A valid flag other
// than 1 returns 0 and changes nothing. On a missing laser field it returns -1, with the lasers
// before it already updated.
int pk::parse_laser_status(LaserModuleInfo* m, const std::string& reply) {
    const std::vector<std::string> f = pk::split(reply);
    int valid = 0, active = 0, count = 0;
    if (!parse_int(f, 0, &valid)) {
        pk::warning("Failed to get Laser Status information");
        return -1;
    }
    if (valid != 1) return 0;
    if (!parse_int(f, 1, &active)) {
        pk::warning("Failed to get Active Laser number");
        return -1;
    }
    // The value -2 reports a locked module and leaves moduleOn as it was. Otherwise the module is
    // unlocked, and on for 0 or above. The number is not used as the laser index; that comes from
    // the flags per laser below.
    if (active == -2) {
        m->locked = 1;
    } else {
        m->locked = 0;
        m->moduleOn = active >= 0 ? 1 : 0;
    }
    if (!parse_int(f, 2, &count)) {
        pk::warning("Failed to get Number Of Lasers information about\nthe Flashtrace Module");
        return -1;
    }
    // Also the bounds check for the loop below: the lasers array was sized from the info reply, so
    // a differing count must not reach it.
    if (count != m->numLasers) {
        pk::warning("Inconsistency found regarding number of\nlasers in the Flashtrace Module");
        return -1;
    }
    static const char* const kMissing[] = {"Failed to determine status for Laser %d",
                                           "Failed to determine whether Laser %d is on",
                                           "Failed to determine whether Laser %d is active",
                                           "Failed to determine Time Until Ready for laser %d"};
    for (int j = 0; j < count; j++) {
        const size_t base = 3 + size_t(j) * 4;
        int values[3];
        float seconds = 0;
        for (size_t k = 0; k < 4; k++) {
            const bool ok =
                k < 3 ? parse_int(f, base + k, &values[k]) : parse_float(f, base + k, &seconds);
            if (!ok) {
                pk::warning(pk::format(kMissing[k], j + 1));
                return -1;
            }
        }
        m->lasers[j].state = values[0];
        // If several lasers carry the flag the last one wins; if none does, activeLaser keeps its
        // earlier value.
        if (values[2]) m->activeLaser = j;
        if (pk::debug_on())
            std::printf("Laser %d: on %d, ready in %.2f s\n", j + 1, values[1], double(seconds));
    }
    return 0;
}

extern "C" {

int iPKControlGetNumLasers(void) {
    LaserModuleInfo* m = pk::loaded();
    return m ? m->numLasers : -1;
}
int iPKControlGetNumBeamExpanders(void) {
    LaserModuleInfo* m = pk::loaded();
    return m ? m->numBeamExpanders : -1;
}
int iPKControlGetBeamExpander(void) {
    LaserModuleInfo* m = pk::loaded();
    return m ? m->activeBeamExpander : -1;
}
int iPKControlGetActiveLaser(void) {
    LaserModuleInfo* m = pk::loaded();
    return m ? m->activeLaser : -1;
}
int iPKControlIsModuleOn(void) {
    LaserModuleInfo* m = pk::loaded();
    return m ? m->moduleOn : 0;
}
int iPKControlIsLocked(void) {
    LaserModuleInfo* m = pk::loaded();
    return m ? m->locked : 0;
}
int iPKControlHasLightPath(void) {
    LaserModuleInfo* m = pk::loaded();
    return m ? m->hasLightPath : 0;
}
int iPKControlIsModuleType3(void) {
    LaserModuleInfo* m = pk::loaded();
    return m && m->moduleType == 3 ? 1 : 0;
}

// Returns -1 without a record. Where iHaveTIRF() gives 1, lasers count as present only together
// with the PK light path.
int iPKControlHasLasers(void) {
    LaserModuleInfo* m = pk::loaded();
    if (!m) return -1;
    if (m->numLasers <= 0) return 0;
    return iHaveTIRF() != 1 || m->hasLightPath ? 1 : 0;
}

// This getter and the next two read the record only if it is there; unlike those above they start
// no load, and 0 can also mean that nothing is loaded.
int PKControlGetModuleType(void) {
    return module ? int(module->moduleType) : 0;
}
int PKControlGetBlenderPosition(void) {
    return module ? module->blenderPosition : 0;
}
int PKControlHasBeamExpander(void) {
    return module ? module->hasMotorizedExpander : 0;
}
void vPKControlSetLocked(int flag) {
    if (module) module->locked = flag ? 1 : 0;
}
void PKControlSetPKShutterIndex(int index) {
    pk_shutter_index = index;
}
int PKControlGetPKShutterIndex(void) {
    return pk_shutter_index;
}

// Null output pointers are skipped, so callers ask just for what they want. The name and
// description are fresh strdup copies that the caller must free; they do not point into the
// record.
int PKControlGetLaserInfo(int laser, char** name, char** description, float* wavelength,
                          float* bandpass, float* max_mw, float* min_percent, float* max_percent,
                          int* type, float* min_pulse_rate, float* max_pulse_rate) {
    PKLaserInfo* l = laser_or_message(laser, "PKControlGetLaserInfo");
    if (!l) return -1;
    if (name) *name = strdup(l->name ? l->name : "");
    if (description) *description = strdup(l->description ? l->description : "");
    if (wavelength) *wavelength = l->wavelength;
    if (bandpass) *bandpass = l->bandpass;
    if (max_mw) *max_mw = l->maxPowerMW;
    if (min_percent) *min_percent = l->minPowerPercent;
    if (max_percent) *max_percent = l->maxPowerPercent;
    if (type) *type = l->type;
    if (min_pulse_rate) *min_pulse_rate = l->minPulseRate;
    if (max_pulse_rate) *max_pulse_rate = l->maxPulseRate;
    return 0;
}

int iPKControlGetLaserName(int laser, char** name) {
    return PKControlGetLaserInfo(laser, name, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr);
}

float fPKControlGetLaserWavelength(int laser) {
    // Separates the two failures: -1 when there is no record, 0 after a message for an invalid
    // index.
    if (!pk::loaded()) return -1.0f;
    PKLaserInfo* l = laser_or_message(laser, "PKControlGetLaserInfo");
    return l ? l->wavelength : 0.0f;
}

const char* PKLaserShortName(int laser) {
    // One buffer shared by all calls, so the next call overwrites the text; copy it if it has to
    // last. A wavelength of 488.0 gives "488".
    static char name[5];
    if (!pk::loaded()) return "";
    PKLaserInfo* l = laser_or_message(laser, "PKLaserShortName");
    if (!l) return "";
    std::snprintf(name, sizeof name, "%.0f", double(l->wavelength));
    return name;
}

int PKControlGetLaserState(int laser, int* state) {
    PKLaserInfo* l = laser_or_message(laser, "PKControlGetLaserState");
    if (!l) return -1;
    if (state) *state = l->state;
    return 0;
}

// Changes the record and sends no laser command. Laser channels follow the *nexfilter filter
// channels in the acquisition modes: with 6 filters, laser index 1 is mode 7, and switching it to
// 0 while mode 7 is current selects the epi filter instead.
int PKControlSetLaserState(int laser, int state) {
    PKLaserInfo* l = laser_or_message(laser, "PKControlSetLaserState");
    if (!l) return -1;
    l->state = state;
    // A laser channel in use whose laser went off gives way to the epi one.
    if (state == 0 && nexfilter && laser + *nexfilter == iGetCurrentAcqMode())
        iSelectExFilterForEPFilter();
    return 0;
}

int PKControlGetLaserDuration(int laser, float* seconds) {
    PKLaserInfo* l = laser_or_message(laser, "PKControlGetLaserDuration");
    if (!l || !seconds) return -1;
    *seconds = l->duration;
    return 0;
}

int PKControlSetLaserDuration(int laser, float seconds) {
    PKLaserInfo* l = laser_or_message(laser, "PKControlSetLaserDuration");
    // The finite check is needed besides the sign check, because a comparison with NaN is false
    // and would let it through.
    if (!l || !std::isfinite(seconds) || seconds < 0.0f) return -1;
    l->duration = seconds;
    return 0;
}

int PKControlGetLaserPower(int laser, float* percent, float* mw) {
    PKLaserInfo* l = laser_or_message(laser, "PKControlGetLaserPower");
    if (!l) return -1;
    if (percent) *percent = l->power;
    // The stored power is a percentage of the laser's maximum: 50 percent of a 50 mW laser gives
    // 25 mW.
    if (mw) *mw = l->power * 0.01f * l->maxPowerMW;
    return 0;
}

int iPKControlStoreLaserPower(int laser, float percent) {
    PKLaserInfo* l = laser_or_message(laser, "PKControlSetLaserPower");
    if (!l) return -1;
    // Changes the record only; nothing is sent.
    l->power = percent;
    return 0;
}

void vPKControlSetModuleOn(int flag) {
    LaserModuleInfo* m = pk::loaded();
    if (!m) return;
    m->moduleOn = flag ? 1 : 0;
    // Goes through PKControlSetLaserState() so that a laser channel in use is given up as well.
    // Switching on does not touch the states, which a status read has to supply.
    if (!flag)
        for (int j = 0; j < m->numLasers; j++) PKControlSetLaserState(j, 0);
}

int iPKControlIsLaserReady(int laser) {
    PKLaserInfo* l = pk::laser_at(laser);
    return l && l->state == 2 ? 1 : 0;
}

// Returns 1 if the laser can be used, otherwise 0 after a message for the first check that fails.
// The accept_not_ready flag excuses only states other than 0 and 3: state 1 passes with it, while
// an off or stabilizing laser is refused either way.
int iPKControlCheckLaserUsable(int laser, int accept_not_ready) {
    if (laser < 0) {
        pk::warning("A valid laser has not been specified");
        return 0;
    }
    LaserModuleInfo* m = pk::loaded();
    if (!m || laser >= m->numLasers) {
        pk::warning("A valid laser has not been specified");
        return 0;
    }
    if (!m->moduleOn) {
        pk::warning("Laser Module is not On");
        return 0;
    }
    if (m->locked) {
        pk::warning("Laser Module is currently locked");
        return 0;
    }
    const int state = m->lasers[laser].state;
    // Copied into a string because the short name lives in a shared static buffer.
    std::string name = PKLaserShortName(laser);
    if (state == 0) {
        pk::warning(pk::format("Laser %s is Off", name.c_str()));
        return 0;
    }
    if (state == 3) {
        pk::warning(pk::format("Laser %s is Stabilizing", name.c_str()));
        return 0;
    }
    if (state != 2 && !accept_not_ready) {
        pk::warning(pk::format("Laser %s is not ready", name.c_str()));
        return 0;
    }
    // On a type 3 module a laser need not be the active one; on the other types only the active
    // laser can be used.
    if (m->moduleType != 3 && laser != m->activeLaser) {
        pk::warning(pk::format("Laser %s is not the current active laser", name.c_str()));
        return 0;
    }
    return 1;
}

int iPKControlConnectLaser(void) {
    if (!pk::dispatch("IC LASER_CONNECT")) return -1;
    if (module) module->locked = 1;
    return 0;
}

int iPKControlLaserOnOff(int laser, int on) {
    char line[25];
    std::snprintf(line, sizeof line, "LASER_ON_OFF %d,%s", laser, on ? "on" : "off");
    return pk::dispatch(line) ? 0 : -1;
}

// Checks the power, sends it if needed, and records it only once the controller has accepted it.
// The limits are per laser: in the Q6 table 5 percent is allowed for the 405 laser (minimum 1) and
// refused for the 488 one (minimum 10).
int PKControlSetLaserPower(int laser, float percent) {
    LaserModuleInfo* m = pk::loaded();
    if (!m) return -1;
    PKLaserInfo* l = laser_or_message(laser, "PKControlSetLaserPower");
    if (!l) return -1;
    if (m->moduleType == 3 && l->state != 2) {
        pk::warning(pk::format("The %s Laser is not ready", PKLaserShortName(laser)));
        return -1;
    }
    if (!std::isfinite(percent) || percent > l->maxPowerPercent || percent < l->minPowerPercent) {
        pk::warning(
            pk::format("Laser power %.2f is out-of-range for the current laser", double(percent)));
        return -1;
    }
    // Skips a repeat only if the controller took that value before. A power that came from the
    // configuration has powerApplied 0 and is therefore sent the first time.
    if (percent == l->power && l->powerApplied) return 0;
    // On modules other than type 3 a laser that is not active gets nothing: the call returns 0
    // with neither the record nor the controller changed.
    if (laser != m->activeLaser && m->moduleType != 3) return 0;
    if (emulated) {
        l->power = percent;
        l->powerApplied = 1;
        l->state = 2;
        return 0;
    }
    if (!pk::dispatch(pk::format("SETLASERPOWER %d,%.2f", laser, double(percent)))) {
        // Makes the next call send again, even for the power already in the record.
        l->powerApplied = 0;
        return -1;
    }
    l->power = percent;
    l->powerApplied = 1;
    return 0;
}

// Indexes -1 and -2 are accepted and both leave no active laser in the record, but the command
// carries the number as given. With send 0 only the record and the settings window are brought up
// to date.
int PKControlActivateLaser(int laser, int send, int set_depth) {
    LaserModuleInfo* m = pk::loaded();
    if (!m) return -1;
    if (laser < -2 || laser >= m->numLasers) {
        pk::warning(pk::format("PKControlActivateLaser: Invalid laser number %d", laser + 1));
        return -1;
    }
    if (!send) {
        m->activeLaser = laser < 0 ? -1 : laser;
        pk::refresh("UPDATESETTINGSGUI");
        return 0;
    }
    if (!pk::dispatch(pk::format("ACTIVATELASER %d", laser))) return -1;
    // Must come before the power is set: except on type 3, PKControlSetLaserPower() sends only for
    // the active laser. For a negative index there is no laser to set, so the work ends there.
    m->activeLaser = laser < 0 ? -1 : laser;
    if (laser < 0) return 0;
    if (set_depth && m->moduleType == 3) iSetTIRFDepthInRange(laser, fGetTIRFDepth(laser));
    return PKControlSetLaserPower(laser, m->lasers[laser].power);
}

int iPKControlActivateReadyLasers(void) {
    LaserModuleInfo* m = pk::loaded();
    if (!m || !m->moduleOn) return 0;
    // Kept from before the loop, because each activation changes m->activeLaser. On an unlocked
    // type 3 module every ready laser is activated: states 2, 2, 0, 2 activate indexes 0, 1 and 3,
    // and the record ends with 3 active. Otherwise only the laser that was active is, if it is
    // ready.
    const int active = m->activeLaser;
    for (int j = 0; j < m->numLasers; j++) {
        if (m->lasers[j].state != 2) continue;
        if (j == active)
            PKControlActivateLaser(j, 1, 0);
        else if (m->moduleType == 3 && !m->locked)
            PKControlActivateLaser(j, 1, 0);
    }
    return 0;
}

int iPKControlSetBeamExpander(int position) {
    LaserModuleInfo* m = pk::loaded();
    if (!m) return -1;
    // Tested before the range, so 6 means an unknown position whatever the number of expander
    // positions. This call changes the record only.
    if (position == 6 || position < 0) {
        m->activeBeamExpander = -1;
        return 0;
    }
    if (position < m->numBeamExpanders) {
        m->activeBeamExpander = position;
        return 0;
    }
    pk::warning(pk::format("Beam expander position %d is invalid", position));
    return -1;
}

// Works without a record too, in which case the command is still sent. The busy cursor brackets
// the send, so both busy calls must stay paired around it.
void vPKControlSetBlenderPosition(int percent) {
    if (module) module->blenderPosition = percent;
    char line[30];
    std::snprintf(line, sizeof line, "IC FI_SET_WAVE_POS,%d", percent);
    pk::busy(true);
    pk::dispatch(line);
    pk::busy(false);
}

int iOpenLaserShutter(void) {
    CCDStruct* r = ccdstruct;
    if (!r || !r->iExShutterActive) return -1;
    int chosen = -1;
    // The loop runs to the end even after a match, because every flag has to be cleared so that
    // just the first laser shutter is left on. Without a laser shutter they all stay cleared and
    // the call fails.
    for (int i = 0; i < r->iNumExShutters; i++) {
        if (chosen < 0 && giExSourceTypes && giExSourceTypes[i] == SOURCE_LASER) chosen = i;
        r->iExShutterActive[i] = 0;
    }
    if (chosen < 0) {
        std::string found = "Found the following shutters:\n";
        for (int i = 0; r->cExSysNames && i < r->iNumExShutters; i++)
            found += std::string(r->cExSysNames[i] ? r->cExSysNames[i] : "") + "  ";
        pk::warning(pk::format(
            "No Laser Shutter detected.\n\n%s\n\nExpected a shutter named \"LASER\"\n\nCheck "
            "configuration of Microscope using\nUtilities->Revise Microscope Configuration\nfrom "
            "the Celestor main menu.",
            found.c_str()));
        return -1;
    }
    r->iExShutterActive[chosen] = 1;
    // Sent last, once the flags hold the new choice.
    return pk::dispatch("SHT") ? 0 : -1;
}

// Excitation shutters take the bits from 0 up and emission shutters those from 4 up: excitation
// flags {1,0,1} and emission flags {0,1} give 1 + 4 + 32 = 37. A null array adds nothing. Leaving
// out bit 31 keeps the mask from going negative.
int iPKShutterMaskFromArrays(int ex_count, const int* ex_flags, int em_count, const int* em_flags) {
    // Shutters past the mask's 31 bits have no bit and are left out.
    constexpr int kBits = 31;
    int mask = 0;
    for (int i = 0; ex_flags && i < ex_count && i < kBits; i++)
        if (ex_flags[i]) mask |= 1 << i;
    for (int j = 0; em_flags && j < em_count && 4 + j < kBits; j++)
        if (em_flags[j]) mask |= 1 << (4 + j);
    return mask;
}

void vSetPKControlUi(const PKControlUi* given) {
    // The struct is copied, so the caller's need not outlive the call; the functions and whatever
    // they use must. Null restores the defaults.
    ui = given ? *given : kFormUi;
    if (!ui.warning) ui.warning = show_warning;
    if (!ui.error) ui.error = show_error;
    if (!ui.post_info) ui.post_info = show_post;
    if (!ui.question) ui.question = show_question;
    if (!ui.busy) ui.busy = show_busy;
}

// Replaces only the warning callback; errors, posts and questions keep theirs. A later
// vSetPKControlUi() replaces the sink again.
void vSetPKControlMessageSink(void (*sink)(const char* text)) {
    ui.warning = sink ? sink : show_warning;
}

void vSetPKPreviewHooks(const PKPreviewHooks* hooks) {
    preview_hooks = hooks ? *hooks : PKPreviewHooks{};
}

void vPKControlStopPreview(void) {
    if (preview_hooks.stop) preview_hooks.stop();
}

void vPKControlResetForTesting(void) {
    // Runs while the record still exists, before anything is freed.
    if (preview_hooks.reset) preview_hooks.reset();
    if (module) {
        // Has to precede the free of the record, which holds the only pointers to the lasers and
        // their texts. The callbacks and preview hooks are left in place, and the next query loads
        // afresh.
        pk::free_lasers(module);
        std::free(module);
    }
    module = nullptr;
    emulated = 0;
    model = Model::none;
    pk_shutter_index = -1;
    spot_tables_made = false;
}

// The bare pointer, null when nothing is loaded; asking for it starts no load, and the record
// stays owned here.
LaserModuleInfo* psPKControlModule(void) {
    return module;
}

}  // extern "C"
