// The fluorescence illuminator: its configuration, the FI motor set, homing,
// value/position conversion, TIRF depth and stops, the beam concentrator,
// capabilities and the console calibrations.

#include "mc770/fi.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "ct_platform/timing.hpp"
#include "mc770/cfg.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "qs32/qs32.h"

// Chooses which motors are used: below 1 there is no illuminator, 2 has motors 1 to 3, 3 adds the
// TIRF motors 4 and 5, and 1 and 4 have all seven. FI_readConfig must fill the records before
// FI_initialize builds the FI object on them.
int FI_Type = 0;
// Indexed by motor id. Entry 0 is unused, and motor 4 has its record in FI_TirfConfig, so look
// records up with FI_getConfigRecord.
FullStepMotorConfig FI_MotorConfig[8];
FiTirfMotorConfig FI_TirfConfig;
FiConcentrator FI_Concentrator;

namespace {

// The module functions copy this pointer before use, so an FI released by FI_close lives on until
// the last copy is gone.
std::shared_ptr<FI> g_fi;
// Whether a motor's section was found at the last read (a motor without
// one is not homed).
bool g_sectionRead[8] = {};

// Indexed by motor id, and used both in messages and as the configuration section names, so
// changing a name changes which section is read.
const char* const kNames[8] = {
    "",           "Field Stop Motor", "Kohler Critical Motor",  "Broadband CVF Motor",
    "Tirf Motor", "Tirf Z Motor",     "Tirf Half Wave 1 Motor", "Tirf Half Wave 2 Motor"};

bool valid_id(int id) {
    return id >= 1 && id <= 7;
}

bool section_exists(const char* section) {
    return CFG_Section(CFG_GetConfigFileName(), section).exists();
}

// Formats into the reply text and prints it as an error.
void reply_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Leaves the message in COM_Reply.text for the reply and prints that text through "%s", so a
// percent sign in it is not taken as a format. The reply status is not set here.
void reply_error(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(COM_Reply.text, sizeof COM_Reply.text, format, ap);
    va_end(ap);
    UTL_iPrintError("%s", COM_Reply.text);
}

void fatal(int code, const char* text) {
    COM_Reply.status = code;
    COM_Reply.msgClass = 1;
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s", text);
    UTL_iPrintError("%s", text);
    COM_iQueueEvent(code, 1, text, 1);
    IN_iShutdownController(128, 1, nullptr);
}

int truncate(double v) {
    return static_cast<int>(v);
}

bool is_yes(int key) {
    return key == 'Y' || key == 'y' || key == '-';
}

bool is_enter(int key) {
    return key == 13 || key == 10;
}

}  // namespace

std::shared_ptr<FI> FI_getCurrent() {
    return g_fi;
}

FullStepMotorConfig* FI_getConfigRecord(int id) {
    if (!valid_id(id)) return nullptr;
    return id == FI_TIRF ? &FI_TirfConfig : &FI_MotorConfig[id];
}

// ---- FI ----

FI::FI(FullStepMotorConfig* field_stop, FullStepMotorConfig* kohler_critical,
       FullStepMotorConfig* broadband_cvf, FiTirfMotorConfig* tirf,
       FullStepMotorConfig* half_wave_1, FullStepMotorConfig* half_wave_2,
       FullStepMotorConfig* tirf_z)
    : tirf_(tirf) {
    // The ids follow kNames, not the parameter order: tirf_z is the last parameter but motor 5.
    // The pointers are kept, not owned, so the records must outlive this object, and each is
    // dereferenced below, so none may be null.
    configs_[1] = field_stop;
    configs_[2] = kohler_critical;
    configs_[3] = broadband_cvf;
    configs_[4] = tirf;
    configs_[5] = tirf_z;
    configs_[6] = half_wave_1;
    configs_[7] = half_wave_2;
    for (int id = 1; id <= 7; ++id)
        motors_.emplace(std::piecewise_construct, std::forward_as_tuple(id),
                        std::forward_as_tuple(kNames[id], *configs_[id]));
}

FullStepMotor* FI::getMotor(int id) {
    auto it = motors_.find(id);
    return it == motors_.end() ? nullptr : &it->second;
}

FullStepMotorConfig* FI::getMotorConfig(int id) {
    auto it = configs_.find(id);
    return it == configs_.end() ? nullptr : it->second;
}

// FI_calibrateMotor opens the limits to ±32768 so that a motor can be driven past its configured
// range, and restores them afterwards.
void FI::setMotorLimits(int id, bool use_configured) {
    FullStepMotor* m = getMotor(id);
    FullStepMotorConfig* c = getMotorConfig(id);
    if (!m || !c) return;
    m->set_min_position(use_configured ? c->minimumPosition : -32768.0);
    m->set_max_position(use_configured ? c->maximumPosition : 32768.0);
}

void FI::limits(int id, double* lo, double* hi) {
    FullStepMotor* m = getMotor(id);
    *lo = m ? m->min_position() : 0.0;
    *hi = m ? m->max_position() : 0.0;
}

// Turns the motor position back into the units moveMotor takes: percent for 1, 6 and 7, a 0 or 1
// state for 2 and 3, and the plain position for the rest. A missing motor gives 0, as does a zero
// range where a percentage is wanted.
double FI::getPosition(int id) {
    FullStepMotor* m = getMotor(id);
    if (!m) return 0.0;
    double p = m->position(), lo, hi;
    limits(id, &lo, &hi);
    switch (id) {
        case 1:
            return hi == lo ? 0.0 : (p - lo) / (hi - lo) * 100.0;
        case 6:
        case 7: {
            // The difference of magnitudes carries a sign: limits of -90 and 0 give -90, so
            // position -45 reads as 50 percent.
            double span = std::fabs(hi) - std::fabs(lo);
            return span == 0.0 ? 0.0 : p * 100.0 / span;
        }
        case 2:
            return p > -25.0 ? 0.0 : 1.0;
        case 3:
            return p < 12.0 ? 0.0 : 1.0;
        default:
            return p;
    }
}

int FI::getIntPosition(int id) {
    FullStepMotor* m = getMotor(id);
    return m ? static_cast<int>(m->position()) : 0;
}

double FI::getMinValue(int id) {
    if (id == 4) return tirf_->minimumPosition;
    if (id == 5) {
        double lo, hi;
        limits(id, &lo, &hi);
        return lo;
    }
    return 0.0;
}

double FI::getMaxValue(int id) {
    if (id == 4) return tirf_->maximumPosition;
    if (id == 5) {
        double lo, hi;
        limits(id, &lo, &hi);
        return hi;
    }
    return id == 1 ? 100.0 : 1.0;
}

double FI::getMinTirfPosition() const {
    return tirf_->minimumTirfPosition;
}
double FI::getMaxTirfPosition() const {
    return tirf_->maximumTirfPosition;
}
double FI::getMinPosition() const {
    return tirf_->minimumPosition;
}
double FI::getMaxPosition() const {
    return tirf_->maximumPosition;
}

void FI::getTirfDepth(double* depth) {
    FullStepMotor* m = getMotor(FI_TIRF);
    *depth = m ? m->position() : 0.0;
}

// Homes one motor and moves it to its starting value: the upper end of the scale for 1, 4 and 6,
// state 1 for 2, and 0 for the others. Returns 0 when the motor got there and 1 on a failure that
// is handled here.
int FI::initMotor(int id) {
    FullStepMotor* m = getMotor(id);
    FullStepMotorConfig* c = getMotorConfig(id);
    if (!m || !c) {
        UTL_iPrintMessage("Invalid Motor \"%s\"...\n", FI_getMotorName(id));
        return 1;
    }
    if (c->motorNumber != 0)
        UTL_iPrintMessage(" - motor \"%s\" is initializing...\n", FI_getMotorName(id));
    try {
        // The offset is held at zero through homing and the first move; the configured value goes
        // in after both succeed, so a failure in between leaves it at zero.
        m->set_lmc_offset(0.0);
        int rc;
        if (c->encoderCountsPerRevolution != 0)
            rc = id == FI_TIRF ? m->home_to_hard_stop(*c) : m->home_by_single_steps(*c);
        else
            rc = m->home_to_limit(*c, 6);
        if (rc != 0) return 1;
        double target = 0.0;
        if (id == 2) target = 1.0;
        if (id == 1 || id == 6) target = 100.0;
        if (id == 4) target = c->maximumPosition;
        if (moveMotor(id, target, true) != 0) return 1;
        m->set_lmc_offset(c->lmcValue);
    } catch (const std::runtime_error& e) {
        m->DumpStatus();
        UTL_iPrintMessage("Exception thrown when homing \"%s\": %s\n", FI_getMotorName(id),
                          e.what());
        return 1;
    }
    return 0;
}

// A missing motor counts as busy. FI_calibrateMotor takes a busy motor after a finished move as a
// limit switch hit.
bool FI::isMotorBusy(int id) {
    FullStepMotor* m = getMotor(id);
    return !m || m->status() != 0;
}

void FI::waitForMotors() {
    for (auto& [id, m] : motors_) m.wait_for_move();
}

// Returns 1 for a missing motor or a refused move and 2 for a target outside the limits, in which
// case the motor is not moved. An exception thrown while waiting is not caught here; initMotor
// handles it for its own calls.
int FI::moveMotor(int id, double value, bool wait) {
    FullStepMotor* m = getMotor(id);
    if (!m) {
        reply_error("Unable to move invalid motor\n");
        return 1;
    }
    double lo, hi;
    limits(id, &lo, &hi);
    double target = value;
    // With limits 10 and 210, a value of 25 goes to 10 + 200 * 25 / 100 = 60.
    if (id == 1) target = lo + (hi - lo) * value / 100.0;
    // The signed span lets one formula serve a motor that travels below zero: limits -50 and 0
    // give -50, so value 1 goes to -50 and value 0 to 0.
    if (id == 2 || id == 3) target = (std::fabs(hi) - std::fabs(lo)) * value;
    if (id == 6 || id == 7) target = (std::fabs(hi) - std::fabs(lo)) * value / 100.0;
    // Written so that a value that is not a number is outside too.
    if (!(target >= lo && target <= hi)) {
        reply_error("Unable to move outside of motor boundaries.\n");
        return 2;
    }
    try {
        m->move_to(target);
    } catch (const MoveError& e) {
        reply_error("%s Exception: %s\n", FI_getMotorName(id), e.what());
        return 1;
    }
    if (wait) m->wait_for_move();
    // Motor 2 holds the caller for a second after a move, even when wait is false.
    if (id == 2) ct::timing::sleep_ms(1000);
    return 0;
}

// Takes a raw motor position, makes no limit check of its own and waits for the end of the move.
// FI_calibrateMotor uses it for its key steps.
int FI::moveMotorTo(int id, int position) {
    FullStepMotor* m = getMotor(id);
    if (!m) {
        reply_error("Unable to move invalid motor\n");
        return 1;
    }
    try {
        m->move_to(position);
    } catch (const MoveError& e) {
        reply_error("%s Exception: %s\n", FI_getMotorName(id), e.what());
        return 1;
    }
    m->wait_for_move();
    return 0;
}

// The depth is a motor position, checked against the motor's current limits and not against the
// minimum and maximum TIRF positions.
int FI::moveTirf(double depth, bool wait) {
    FullStepMotor* m = getMotor(FI_TIRF);
    if (!m) {
        reply_error("Unable to move invalid motor\n");
        return 1;
    }
    double lo, hi;
    limits(FI_TIRF, &lo, &hi);
    if (!(depth >= lo && depth <= hi)) {
        reply_error("Unable to move outside of tirf boundaries (%.1f,%.1f).\n", lo, hi);
        return 1;
    }
    try {
        m->move_to(depth);
    } catch (const MoveError& e) {
        reply_error("Tirf motor exception: %s.\n", e.what());
        return 1;
    }
    if (wait) m->wait_for_move();
    return 0;
}

int FI::moveTirfToStop(int stop, bool wait) {
    if (stop < 0 || stop >= FI_NUM_TIRF_STOPS) {
        UTL_iPrintError("moveTirfToStop: requested stop ID %d is invalid (%d).\n", stop,
                        FI_NUM_TIRF_STOPS);
        return -1;
    }
    return moveTirf(tirf_->tirfStops[stop], wait);
}

int FI::setTirfStop(int stop, double position) {
    if (stop < 0 || stop >= FI_NUM_TIRF_STOPS) {
        UTL_iPrintError("setTirfStop: requested stop ID %d is invalid (%d).\n", stop,
                        FI_NUM_TIRF_STOPS);
        return -1;
    }
    // The upper bound is the motor's maximum, not the maximum TIRF position. FI_initialize stores
    // the depth read after homing, and initMotor sends the motor to maximumPosition, so a tighter
    // bound could refuse that depth.
    if (!(position >= tirf_->minimumTirfPosition && position <= tirf_->maximumPosition)) {
        UTL_iPrintError("setTirfStop: requested position %.2f is invalid (%.2f,%.2f).\n", position,
                        tirf_->minimumTirfPosition, tirf_->maximumPosition);
        return -1;
    }
    tirf_->tirfStops[stop] = position;
    return 0;
}

// The old motor is destroyed before the new one is built, so pointers from getMotor for this id
// become invalid. Pointers to the other motors stay good, and getMotorConfig still returns the
// record given to the constructor.
int FI::rebuildMotor(int id, const FullStepMotorConfig& config) {
    auto it = motors_.find(id);
    if (it == motors_.end()) return 1;
    motors_.erase(it);
    motors_.emplace(std::piecewise_construct, std::forward_as_tuple(id),
                    std::forward_as_tuple(FI_getMotorName(id), config));
    return 0;
}

// ---- module ----

extern "C" {

const char* FI_getMotorName(int id) {
    return valid_id(id) ? kNames[id] : "";
}

int FI_readType() {
    int found = 0;
    // The rename must come before the section is opened, so that a file with the other spelling is
    // found under the name used below.
    CFG_iRenameSection(CFG_GetConfigFileName(), "Fluorescense Illuminator", &found,
                       "Fluorescence Illuminator");
    CFG_Section s(CFG_GetConfigFileName(), "Fluorescence Illuminator");
    if (s.exists()) {
        FI_Type = s.read_int("Type", 0);
    } else {
        UTL_iPrintMessage("Could not find config section [%s].\n", "Fluorescence Illuminator");
        FI_Type = 0;
    }
    return FI_Type;
}

int FI_readMotorConfig(int id) {
    FullStepMotorConfig* record = FI_getConfigRecord(id);
    if (!record) return 1;
    // Reading into a fresh record means that a missing section resets the motor to defaults
    // instead of keeping earlier settings.
    FullStepMotorConfig c;
    g_sectionRead[id] = section_exists(kNames[id]);
    if (g_sectionRead[id])
        c.read(kNames[id]);
    else
        UTL_iPrintMessage("Could not find config section [%s].\n", kNames[id]);
    *record = c;  // the TIRF record keeps its TIRF fields
    return 0;
}

int FI_readTirfConfig() {
    FI_readMotorConfig(FI_TIRF);
    if (g_sectionRead[FI_TIRF]) {
        CFG_Section s(CFG_GetConfigFileName(), kNames[FI_TIRF]);
        FI_TirfConfig.minimumTirfPosition = s.read_double("Minimum TIRF Position", 0.0);
        FI_TirfConfig.maximumTirfPosition = s.read_double("Maximum TIRF Position", 0.0);
    } else {
        FI_TirfConfig.minimumTirfPosition = FI_TirfConfig.maximumTirfPosition = 0.0;
        UTL_vLogMessage(" - TIRF motors are not configured assuming PK path only.\n", 0);
    }
    return 0;
}

int FI_readConcentratorConfig() {
    FI_Concentrator = FiConcentrator{};
    CFG_Section s(CFG_GetConfigFileName(), "Beam Concentrator");
    if (!s.exists()) {
        UTL_iPrintMessage("Could not find config section [%s]. Setting not present.\n",
                          "Beam Concentrator");
        return 0;
    }
    // FI_setConcentrator treats channel 0 as an emulated concentrator and drives power on 13 and
    // 14. A missing key reads as -1 and is refused, which leaves the default from the reset above.
    int channel = s.read_int("Motor Number", -1);
    if (channel == 0 || channel == 13 || channel == 14)
        FI_Concentrator.channel = channel;
    else
        UTL_iPrintError(" - invalid concentrator channel (%d), setting not present.\n", channel);
    int delay = s.read_int("Delay", -1);
    if (delay >= 0 && delay <= 9999)
        FI_Concentrator.delay = delay;
    else
        UTL_iPrintError(" - invalid concentrator delay time (%d), setting minimum (0).\n", delay);
    return 0;
}

int FI_readConfig() {
    FI_readType();
    if (FI_Type < 1) return 0;
    for (int id = 1; id <= 3; ++id) FI_readMotorConfig(id);
    if (FI_Type == 1 || FI_Type >= 3) {
        FI_readTirfConfig();
        FI_readMotorConfig(FI_TIRF_Z);
        if (FI_Type == 1 || FI_Type == 4) {
            FI_readMotorConfig(FI_TIRF_HALF_WAVE_1);
            FI_readMotorConfig(FI_TIRF_HALF_WAVE_2);
        }
        FI_readConcentratorConfig();
    }
    // The stops are not read from the file; for types 3 and up FI_initialize sets them to the
    // depth found after homing.
    for (double& stop : FI_TirfConfig.tirfStops) stop = 0.0;
    return 0;
}

// Homes the motors in id order, skipping those without a section, and stops at the first failure.
// A failed homing shuts the controller down with code 1403, an exception that gets this far with
// code 502.
int FI_initialize() {
    if (FI_Type < 1) return 0;
    g_fi = std::make_shared<FI>(&FI_MotorConfig[1], &FI_MotorConfig[2], &FI_MotorConfig[3],
                                &FI_TirfConfig, &FI_MotorConfig[6], &FI_MotorConfig[7],
                                &FI_MotorConfig[5]);
    std::shared_ptr<FI> fi = g_fi;
    UTL_iPrintMessage("Initializing Fluorescence Illumination motors...\n");
    int id = 1;
    try {
        for (; id <= 7; ++id) {
            if (FI_Type == 2 && id > 3) break;
            if (FI_Type == 3 && id > 5) break;
            if (!g_sectionRead[id]) continue;
            if (fi->initMotor(id) != 0) {
                char text[256];
                std::snprintf(text, sizeof text,
                              "Unable to initialize FI Motor(%s)...Unable to home motor.\n",
                              FI_getMotorName(id));
                fatal(1403, text);
                return 1;
            }
        }
        // After a full loop id is 8, which has no name; 7 keeps a later error message filled in.
        if (id > 7) id = 7;
        if (FI_Type >= 3) {
            double depth = 0.0;
            fi->getTirfDepth(&depth);
            for (int stop = 0; stop < FI_NUM_TIRF_STOPS; ++stop) fi->setTirfStop(stop, depth);
        }
        if (FI_Concentrator.channel >= 0) FI_setConcentrator(&FI_Concentrator, 0);
    } catch (const std::exception&) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "Unable to initialize FI motor \"%s\" due to encoder error.\n",
                      FI_getMotorName(id));
        fatal(502, text);
        return 1;
    }
    return 0;
}

void FI_close() {
    g_fi.reset();
}

// Capability numbers are not motor ids: capability 2 looks at motor 3, 4 at motor 5 and 8 at motor
// 2. A motor counts when its motor number is above 0, but the concentrator counts from channel 0,
// so an emulated one is reported as present.
int FI_getCapability(int id) {
    if (FI_Type < 1) return 0;
    switch (id) {
        case 0:
        case 6:
        case 7:
            return 1;
        case 1:
            return FI_MotorConfig[1].motorNumber > 0;
        case 2:
            return FI_MotorConfig[3].motorNumber > 0;
        case 3:
            return FI_TirfConfig.motorNumber > 0;
        case 4:
            return FI_MotorConfig[5].motorNumber > 0;
        case 5:
            return FI_MotorConfig[6].motorNumber > 0;
        case 8:
            return FI_MotorConfig[2].motorNumber > 0;
        case 9:
            return FI_Concentrator.channel >= 0;
        default:
            UTL_iPrintMessage("FI_getCapability: received unknown capability ID (%d).\n", id);
            return 0;
    }
}

// Returns 0 on success, 1 without an illuminator or on a failed move, and -1 for an invalid stop.
int FI_moveTirfToStop(int stop, int wait) {
    std::shared_ptr<FI> fi = g_fi;
    if (!fi) return 1;
    return fi->moveTirfToStop(stop, wait != 0);
}

// Success is 1 here, not 0; -1 means no illuminator or a failed move, and the latter also shuts
// the controller down.
int FI_waitForMotors() {
    std::shared_ptr<FI> fi = g_fi;
    if (!fi) return -1;
    try {
        fi->waitForMotors();
    } catch (const std::runtime_error& e) {
        char text[256];
        std::snprintf(text, sizeof text, "Shutting down due to fatal move error: %s.\n", e.what());
        UTL_iPrintError("%s", text);
        COM_iQueueEvent(502, 1, text, 1);
        IN_iShutdownController(128, 1, nullptr);
        return -1;
    }
    return 1;
}

int FI_setConcentrator(FiConcentrator* c, int in) {
    if (c->channel == 0) {
        UTL_iPrintMessage(" - Concentrator is being emulated!\n");
    } else if (c->channel == -1) {
        UTL_iPrintMessage(" - Concentrator not present!\n");
    } else {
        // The sign of the power picks the direction. It is held for the configured delay in
        // milliseconds and then cut, so the caller blocks for that time.
        qs_write_power(c->channel, in ? 1.0 : -1.0);
        ct::timing::sleep_ms(static_cast<std::uint32_t>(c->delay));
        qs_write_power(c->channel, 0.0);
    }
    c->state = in ? 1 : 0;
    return 0;
}

// Lets the operator move a motor by key until ENTER, which gives 0, or key 27, which gives 1.
// Nothing is saved here: FI_findWavePlateHomes works out the change by comparing positions before
// and after.
int FI_calibrateMotor(int id) {
    std::shared_ptr<FI> fi = g_fi;
    if (!fi || !fi->getMotor(id)) return 1;
    const FullStepMotorConfig& plate = *FI_getConfigRecord(FI_TIRF_HALF_WAVE_1);
    // The large step is the range of half wave motor 1, whichever motor is calibrated: limits 0
    // and 400 give 400.
    int step = truncate(plate.maximumPosition - plate.minimumPosition);
    const char* name = FI_getMotorName(id);
    UTL_iPrintMessage("\nCalibrate the %s motor (y/n)? ", name);
    if (!is_yes(UTL_iGetKeyEcho())) return 1;
    fi->setMotorLimits(id, false);
    UTL_iPrintMessage("\nUse the right/left arrow keys to move \"%s\" motor.\n", name);
    UTL_iPrintMessage("Use the down/up arrow keys to move large steps.\n");
    UTL_iPrintMessage("Press ENTER when the motor is at optimal position.\n");
    bool at_home = true;
    int key = 0;
    while (true) {
        key = UTL_iGetKey();
        // Drops keys typed ahead during the last move, so that holding a key down does not queue
        // up more moves.
        UTL_vFlushKeyboard();
        if (key == 27) break;
        int p = fi->getIntPosition(id);
        switch (key) {
            case 328:
            case '8':
                fi->moveMotorTo(id, p + 100);
                break;
            case 336:
            case '2':
                fi->moveMotorTo(id, p - 100);
                break;
            case 329:
            case '9':
            case 333:
            case '6':
                fi->moveMotorTo(id, p + 5);
                break;
            case 337:
            case '3':
            case '4':
            case 331:
                fi->moveMotorTo(id, p - 5);
                break;
            case 327:
                // at_home keeps the two far positions apart: the step up is allowed only after a
                // step down, so repeated presses cannot add up.
                if (at_home)
                    UTL_iPrintMessage("\nAlready Home\n");
                else
                    fi->moveMotorTo(id, p + step);
                at_home = true;
                break;
            case 335:
                if (at_home) {
                    fi->moveMotorTo(id, p - step);
                    at_home = false;
                } else {
                    UTL_iPrintMessage("\nAlready at end\n");
                }
                break;
            case 'H':
            case 'h':
                UTL_iPrintMessage("\nUp Arrow: Move Positive\n");
                UTL_iPrintMessage("Down Arrow: Move Negative\n");
                UTL_iPrintMessage("Page Up: Move Positive 100\n");
                UTL_iPrintMessage("Page Down: Move Negative 100\n");
                UTL_iPrintMessage("Home: Move 45 degrees\n");
                UTL_iPrintMessage("End: Move back 45 degrees\n");
                break;
            default:
                break;
        }
        // The motor is homed again after a limit hit, and the wide limits are then set once more
        // so that the key loop goes on with them.
        if (fi->isMotorBusy(id)) {
            UTL_iPrintMessage("\n%s Limit Switch Hit, re-initializing\n", name);
            fi->initMotor(id);
            fi->setMotorLimits(id, false);
        }
        UTL_iPrintMessage("%s Motor position: %10d \r", name, fi->getIntPosition(id));
        if (is_enter(key)) break;
    }
    // Takes back an outstanding large step, which would otherwise count as part of the offset that
    // FI_findWavePlateHomes measures.
    if (!at_home) {
        UTL_iPrintMessage("\nMoving back home\n");
        fi->moveMotorTo(id, fi->getIntPosition(id) + step);
    }
    UTL_iPrintMessage("\nDone\n");
    fi->setMotorLimits(id, true);
    return is_enter(key) ? 0 : 1;
}

void FI_findWavePlateHomes() {
    std::shared_ptr<FI> fi = g_fi;
    if (!fi || FI_MotorConfig[6].motorNumber < 1 || FI_MotorConfig[7].motorNumber < 1) {
        UTL_iPrintMessage("FI Wave Plates not available.\n");
        return;
    }
    int before[2] = {fi->getIntPosition(6), fi->getIntPosition(7)};
    UTL_vDisplayStatus(1);
    UTL_iPrintMessage("Searching for TIRF Wave Plate home positions...\n");
    FI_calibrateMotor(6);
    FI_calibrateMotor(7);
    int after[2] = {fi->getIntPosition(6), fi->getIntPosition(7)};
    if (after[0] == before[0] && after[1] == before[1]) {
        UTL_iPrintMessage("\nNo position offset changes were made.\n");
        UTL_vDisplayStatus(1);
        return;
    }
    UTL_iPrintMessage("\nSave the new offsets (y/n)? ");
    int key = UTL_iGetKeyEcho();
    UTL_iPrintMessage("\n");
    if (is_yes(key)) {
        for (int i = 0; i < 2; ++i) {
            if (after[i] == before[i]) continue;
            int id = 6 + i;
            FullStepMotorConfig& c = FI_MotorConfig[id];
            int delta = after[i] - before[i];
            // The homing position wraps at twice the motor's range. With limits 0 and 400 the wrap
            // is 800: homing position 50 and a move of +80 give -30, which becomes 770; 780 and a
            // move of -50 give 830, which becomes 30.
            double span2 = 2.0 * (c.maximumPosition - c.minimumPosition);
            double h = c.homingPosition - delta;
            if (h < 0) h += span2;
            if (h > span2) h -= span2;
            // The FI object points to this same record, so the homing below already uses the new
            // value, whether or not the file has the section.
            c.homingPosition = h;
            CFG_Section s(CFG_GetConfigFileName(), kNames[id]);
            if (s.exists()) s.write_int("Homing Position", truncate(h));
        }
    }
    // Both motors are homed again even when the operator declines to save, so they do not stay at
    // the trial positions.
    fi->initMotor(6);
    fi->initMotor(7);
    UTL_vDisplayStatus(1);
}

}  // extern "C"
