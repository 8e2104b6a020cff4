// Hardware configuration from the INI file: system settings, stage axis
// motors, filter wheels with their stop tables and filter sets, shutters,
// and the motor records and lists every motion routine takes.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mc770/cfg.h"
#include "mc770/controller.h"
#include "mc770/motor.h"
#include "mc770/lamp.h"
#include "mc770/lcle.h"
#include "mc770/flt.h"
#include "mc770/shutter.h"

// The one hardware record that the readers here fill and the motor lists point into. Call
// IN_vResetHardware first, then IN_iReadSystemConfig, since it decides on emulation, which is
// copied into each motor. IN_iReadStageConfig has to precede IN_iReadFilterConfig: the first
// empties the all-motors list and the second appends to it.
HardwareConfig IN_Hardware;

namespace {

const char* kSystemSection = "Microscope Configuration";
const char* kStageSection = "Stage Configuration";
const char* kFilterSection = "Filter Wheel Configuration";
const char* kShutterSection = "Shutter Configuration";

int verbosity() {
    return g_controller.verbosity;
}
bool verbose() {
    return g_controller.verbosity >= 2;
}
// Waits on an exact match, unlike verbose(), which holds from level 2 upwards. At level 4 the
// details are still printed but these waits are skipped.
void key_wait_at(int level) {
    if (g_controller.verbosity == level) UTL_iPressAnyKey(1);
}

// One key through the field reader: true when it was present and read.
// `warn` -1 means the controller's INI-warnings flag.
bool read_int(const char* ini, const char* section, const char* key, int* value, int warn = -1) {
    // Scratch space for the raw text of the field; only the converted number is of use to the
    // caller.
    char text[256];
    return CFG_iReadField(ini, section, key, text, CFG_INT, value, nullptr, nullptr, nullptr,
                          warn < 0 ? g_controller.iniWarnings : warn) == 0;
}
// The same for a count or value that must lie in [low, high]: one outside is
// reported as a CONFIG ERROR naming the key and leaves the destination as it
// was. True when a value in range was read; *refused tells the two failures apart.
bool read_int_in(const char* ini, const char* section, const char* key, int* value, int low,
                 int high, bool* refused = nullptr) {
    int rc = CFG_iReadIntInRange(ini, section, key, value, low, high, g_controller.iniWarnings);
    // Set on each call, so a caller sees false both for a value in range and for a key that is
    // absent.
    if (refused) *refused = rc == CFG_OUT_OF_RANGE;
    return rc == CFG_OK;
}
bool read_double_in(const char* ini, const char* section, const char* key, double* value,
                    double low, double high) {
    return CFG_iReadDoubleInRange(ini, section, key, value, low, high, g_controller.iniWarnings) ==
           CFG_OK;
}

// What the hardware can have: a stop table of a wheel or resting positions,
// the lamps, the shutters of each kind, the motor values the start-up moves by.
constexpr int kMaxStops = 64;
// Upper limits handed to read_int_in and read_double_in. The stop limit also bounds the memory
// that IN_iReadMotorStops asks for.
constexpr int kMaxLamps = 2;
constexpr int kMaxShuttersOfAKind = 16;
constexpr int kMaxStepsPerRevolution = 100000;
constexpr double kMaxTravel = 1e7;
// Positions, offsets, gains and rates: any finite value of a sane size.
constexpr double kMaxValue = 1e9;

bool read_long(const char* ini, const char* section, const char* key, long* value, int warn = -1) {
    char text[256];
    return CFG_iReadField(ini, section, key, text, CFG_LONG, nullptr, value, nullptr, nullptr,
                          warn < 0 ? g_controller.iniWarnings : warn) == 0;
}
bool read_double(const char* ini, const char* section, const char* key, double* value,
                 int warn = -1) {
    char text[256];
    return CFG_iReadField(ini, section, key, text, CFG_DOUBLE, nullptr, nullptr, nullptr, value,
                          warn < 0 ? g_controller.iniWarnings : warn) == 0;
}
// Assigns *value only on success. A caller that reuses one string for several keys has to clear it
// first or it will see the text of the previous key.
bool read_text(const char* ini, const char* section, const char* key, std::string* value,
               int warn = -1) {
    char text[1024];
    if (CFG_iReadField(ini, section, key, text, CFG_TEXT, nullptr, nullptr, nullptr, nullptr,
                       warn < 0 ? g_controller.iniWarnings : warn) != 0)
        return false;
    *value = text;
    return true;
}

// Four ramp values that are numbers from 0 up to a sane size.
bool ramp_values(const double* v) {
    // The test is written as "not inside the range" so that NaN, for which both comparisons are
    // false, is refused as well.
    for (int r = 0; r < 4; ++r)
        if (!(v[r] >= 0.0 && v[r] <= 1e9)) return false;
    return true;
}

// Splits at commas and blanks (tabs too).
std::vector<std::string> tokens(const std::string& text) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        if (c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            // Skipping empty pieces is what merges neighbouring separators.
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    // The last token has no separator after it and would be lost without this.
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// Looks for the words anywhere in the text, so a value with extra words around it still matches.
// Case matters: callers pass three spellings, and a mix such as "tRUE" is not found.
bool contains_any(const std::string& text, const char* a, const char* b, const char* c) {
    return text.find(a) != std::string::npos || text.find(b) != std::string::npos ||
           text.find(c) != std::string::npos;
}

// Cuts the text to size - 1 characters and ends it with a NUL. The text is passed as an argument,
// not as the format, so percent signs in a name are harmless.
void copy_name(char* dest, size_t size, const std::string& text) {
    std::snprintf(dest, size, "%s", text.c_str());
}

// Releases the five arrays of a stop table and clears the pointers, so that a second call does
// nothing. numStops is left alone; a caller that keeps the record must set it to match.
void free_stops(MotorInfo* m) {
    std::free(m->stopNames);
    std::free(m->stopPositions);
    std::free(m->stopValues1);
    std::free(m->stopValues2);
    std::free(m->stopValues3);
    m->stopNames = nullptr;
    m->stopPositions = m->stopValues1 = m->stopValues2 = m->stopValues3 = nullptr;
}

// Forgets the entries without touching the motors: a list holds pointers to records that live in
// IN_Hardware.
void reset_list(MotorList* list) {
    std::memset(list, 0, sizeof *list);
}

// Appends the motorized records of `source` to `list`.
int add_to_list(MotorList* list, std::initializer_list<MotorInfo*> source) {
    std::vector<MotorInfo*> v(source);
    return QS_iAddMotorsToList(list, v.data(), static_cast<int>(v.size()), &list->count);
}

// Appends every motor of `from` to the all-motors list.
int append_list(MotorList* to, const MotorList& from) {
    return QS_iAddMotorsToList(to, from.motors, from.count, &to->count);
}

// Why the INI cannot be read as lines of text, or empty when it can: the
// reader would find none of its sections and the controller would start
// without its network and devices.
std::string not_lines_of_text(const char* ini) {
    std::ifstream in(ini, std::ios::binary);
    // Looks at the first mebibyte only. A file that cannot be opened or is empty gives an empty
    // head and passes with an empty answer. Binary mode keeps the carriage returns in place for
    // the last test.
    std::string head(1 << 20, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    // rfind with position 0 tests for a prefix. The marks are tested before the NUL bytes, so
    // UTF-16 text with a mark gets the more precise message.
    if (head.rfind("\xEF\xBB\xBF", 0) == 0 || head.rfind("\xFF\xFE", 0) == 0 ||
        head.rfind("\xFE\xFF", 0) == 0)
        return "it begins with a byte order mark (save it as plain text)";
    if (head.find('\0') != std::string::npos) return "it holds NUL bytes (UTF-16 or not text)";
    // Windows line ends pass, as they contain a line feed too; only text with carriage returns and
    // no line feed at all is refused.
    if (head.find('\r') != std::string::npos && head.find('\n') == std::string::npos)
        return "its lines end in carriage returns alone";
    return "";
}

// The separator follows each name, the last one included.
void print_names(const char* title, const MotorList& list, const char* separator) {
    UTL_iPrintMessage("%s", title);
    for (int i = 0; i < list.count; ++i) UTL_iPrintMessage("%s%s", list.motors[i]->name, separator);
}

}  // namespace

// Gives the record inside IN_Hardware, not a copy, or null for an unknown wheel number. The record
// is returned even when no such wheel is configured.
MotorInfo* IN_pFilterWheel(int wheel) {
    switch (wheel) {
        case FLT_EX:
            return &IN_Hardware.ex;
        case FLT_EM:
            return &IN_Hardware.em;
        case FLT_ND:
            return &IN_Hardware.nd;
        case FLT_EP:
            return &IN_Hardware.ep;
        default:
            return nullptr;
    }
}

void IN_vResetHardware() {
    // The stop tables have to be freed before the memset below, which would wipe the pointers to
    // them and leak the memory. On the very first call the pointers are null, as static storage
    // starts zeroed.
    for (MotorInfo* m : {&IN_Hardware.x, &IN_Hardware.y, &IN_Hardware.z, &IN_Hardware.nd,
                         &IN_Hardware.ex, &IN_Hardware.em, &IN_Hardware.ep})
        free_stops(m);
    std::memset(&IN_Hardware, 0, sizeof IN_Hardware);
    QS_iSetMotorDefaults(&IN_Hardware.x, 1);
    QS_iSetMotorDefaults(&IN_Hardware.y, 1);
    QS_iSetMotorDefaults(&IN_Hardware.z, 1);
    QS_iSetMotorDefaults(&IN_Hardware.nd, 1);
    QS_iSetMotorDefaults(&IN_Hardware.ex, 1);
    QS_iSetMotorDefaults(&IN_Hardware.em, 1);
    QS_iSetMotorDefaults(&IN_Hardware.ep, 1);
    std::snprintf(IN_Hardware.modelText, sizeof IN_Hardware.modelText, "Unknown");
    // Not one of the types 0, 102 and 103 that IN_iReadSystemConfig accepts, so a configuration
    // that sets no type is reported as invalid there.
    IN_Hardware.quietstepSystem = 2;
    IN_Hardware.quietstepBaud = 9600;
    IN_Hardware.quietstepPredelay = 25000;
    IN_Hardware.serialBaud = 19200;
    IN_Hardware.lmcReset = 1;
    // One is the base filter set that is present without any extras; the shutter and wheel counts
    // stay zero from the memset.
    IN_Hardware.exSets = IN_Hardware.emSets = IN_Hardware.epSets = 1;
    SH_vFreeShutterList();
}

extern "C" {

// ---- motor records ----

int QS_iSetMotorDefaults(MotorInfo* list, int count) {
    for (int i = 0; i < count; ++i) {
        MotorInfo* m = &list[i];
        free_stops(m);
        std::memset(m, 0, sizeof *m);
        m->motorType = 10001;
        // 2 stands for manual. QS_iAddMotorsToList takes only 1, so a motor that was not read from
        // the INI does not get into a list.
        m->motionSource = 2;
        m->positionKnown = 1;
        // Holds only until QS_iCompleteMotorSetup replaces it with the setting of the whole
        // system.
        m->emulated = 1;
        m->stepsPerRevolution = 200;
        m->microsteps = 250;
        // -1 marks the distance as not configured; QS_iReadMotorConfig sets it again before it
        // reads the key.
        m->standardBackporch = -1;
        m->lockValue = 10;
        m->displayedStop = -1;
        m->limitStates[1] = 1;
        m->limitStates[3] = 1;
        m->trackingState = m->trackingFollow = -1000;
        m->baseVelocity = 1.0;
        // Both tables start non-zero in all four ramps, which agrees with the zero/non-zero rule
        // checked in QS_iReadMotorConfig.
        for (int r = 0; r < 4; ++r) m->accelTable[r] = m->velocityTable[r] = 1.0;
        m->maxPosition = m->softMax = 12500.0;
        m->minPosition = m->softMin = -12500.0;
        m->gain = m->inverseGain = 1.0;
        m->fullTravel = 25000.0;
        m->halfTravel = 12500.0;
        m->initDirection = 1.0;
        copy_name(m->name, sizeof m->name, "Unknown");
        copy_name(m->units, sizeof m->units, "MI");
    }
    return 0;
}

// Reads one motor section over the values already in the record, so defaults must be set
// beforehand. It returns 1 at the first serious error, with the keys before it applied and those
// after it not read. The derived fields such as inverseGain and halfTravel come later, from
// QS_iCompleteMotorSetup.
int QS_iReadMotorConfig(MotorInfo* m, const char* ini, const char* section) {
    int number = m->motorNumber;
    read_int(ini, section, "Motor Number", &number);
    // The cast turns a negative number into a huge one, so one comparison refuses both sides: -1
    // becomes 4294967295. Numbers 0 to 16 pass.
    if (static_cast<unsigned>(number) > 16u) {
        UTL_iPrintError("CONFIG ERROR: the %s motor # must be between 0 and %d.\n", m->name, 17);
        m->motorNumber = 0;
        m->memoryAddress = 0;
        return 1;
    }
    m->motorNumber = number;
    // Motors share an address in pairs, four apart from 768 on: 1 and 2 give 768, 3 and 4 give
    // 772, and 16 gives 15 / 2 = 7, so 796. Motor 0 has no address. The division has to stay an
    // integer one.
    m->memoryAddress = number == 0 ? 0 : ((number - 1) / 2) * 4 + 768;
    read_double_in(ini, section, "Base Velocity", &m->baseVelocity, 0.0, kMaxValue);

    std::string text;
    double v[4];
    if (read_text(ini, section, "Velocity Table", &text)) {
        // The four numbers must be separated by blanks; with commas the scan stops after the first
        // one. They go into `v` first, so a bad line leaves the old table whole. A missing key is
        // no error.
        if (std::sscanf(text.c_str(), "%lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3]) != 4 ||
            !ramp_values(v)) {
            UTL_iPrintError("CONFIG ERROR: motor %s, 4 velocity values required.\n", m->name);
            return 1;
        }
        for (int r = 0; r < 4; ++r) m->velocityTable[r] = v[r];
    }
    if (read_text(ini, section, "Acceleration Table", &text)) {
        if (std::sscanf(text.c_str(), "%lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3]) != 4 ||
            !ramp_values(v)) {
            UTL_iPrintError("CONFIG ERROR: motor %s, 4 accel. values required.\n", m->name);
            return 1;
        }
        for (int r = 0; r < 4; ++r) m->accelTable[r] = v[r];
    }
    // A ramp must be used in both tables or in neither, with anything below 0.00001 counted as
    // zero. An acceleration of 0 with a velocity of 5 is reported, once for each such ramp, but
    // reading goes on.
    for (int r = 0; r < 4; ++r)
        if ((m->accelTable[r] < 1e-5) != (m->velocityTable[r] < 1e-5))
            UTL_iPrintError(
                "CONFIG ERROR: motor %s, bad velocity and acceleration ramps.  Zero/Non-zero "
                "combination.\n",
                m->name);

    read_int_in(ini, section, "Steps per Revolution", &m->stepsPerRevolution, 1,
                kMaxStepsPerRevolution);
    m->gain = 1.0;
    double distance = 0.0;
    // The distance takes precedence: 1000 per revolution gives a gain of 1000 / 500 = 2. "Motor
    // Gain" is looked up only if the distance is absent or refused. A distance of 0 gives gain 0,
    // which QS_iCompleteMotorSetup turns into 1.
    if (read_double_in(ini, section, "Distance Per Revolution", &distance, -kMaxValue, kMaxValue))
        m->gain = distance / 500.0;
    else
        read_double_in(ini, section, "Motor Gain", &m->gain, -kMaxValue, kMaxValue);
    read_double_in(ini, section, "Full Travel", &m->fullTravel, 1e-3, kMaxTravel);
    read_int(ini, section, "Motor Type", &m->motorType);
    read_double_in(ini, section, "Initialization Direction", &m->initDirection, -1.0, 1.0);

    // Cleared because read_text keeps the old contents on failure; otherwise a missing key would
    // be judged by the acceleration table text.
    text.clear();
    read_text(ini, section, "Motion Source", &text);
    if (contains_any(text, "motorized", "Motorized", "MOTORIZED")) {
        m->motionSource = 1;
    } else if (contains_any(text, "manual", "Manual", "MANUAL")) {
        m->motionSource = 2;
    } else {
        // A missing key ends here as well, as the empty text matches neither word. Motion source 0
        // keeps the motor out of the lists.
        m->motionSource = 0;
        UTL_iPrintError("CONFIG ERROR: %s motion source value is not recognizable.\n", m->name);
        return 1;
    }
    text.clear();
    read_text(ini, section, "Position Known", &text);
    if (contains_any(text, "true", "True", "TRUE")) {
        m->positionKnown = 1;
    } else if (contains_any(text, "false", "False", "FALSE")) {
        m->positionKnown = 0;
    } else {
        UTL_iPrintError(
            "CONFIG ERROR: use either TRUE or FALSE to specify whether %s position is known.\n",
            m->name);
        return 1;
    }
    // A motorized axis counts as known even when the key says FALSE. The key must still hold a
    // valid word, since the check above has already returned otherwise.
    if (m->motionSource == 1) m->positionKnown = 1;

    read_long(ini, section, "Encoder Counts per Revolution", &m->encoderCountsPerRev);
    read_double_in(ini, section, "Minimum Position", &m->minPosition, -kMaxValue, kMaxValue);
    read_double_in(ini, section, "Maximum Position", &m->maxPosition, -kMaxValue, kMaxValue);
    read_int(ini, section, "Min Limit Switch", &m->minLimitSwitch);
    read_int(ini, section, "Max Limit Switch", &m->maxLimitSwitch);
    read_int(ini, section, "LMC Enable", &m->lmcEnable);
    // Reduces any non-zero setting to 1.
    if (m->lmcEnable) m->lmcEnable = 1;
    read_double_in(ini, section, "LMC Value", &m->lmcValue, -kMaxValue, kMaxValue);
    m->standardBackporch = -1;
    // The 0 turns off the warning for a missing key, so the distance silently stays -1.
    read_int(ini, section, "Standard Backporch Distance", &m->standardBackporch, 0);
    m->extendedBackporch = 0;
    // The second key name is tried only if the first is absent, also without a warning. If neither
    // is there, the distance is 0.
    if (!read_int(ini, section, "Extended Backporch Distance", &m->extendedBackporch, 0))
        read_int(ini, section, "Backporch Distance", &m->extendedBackporch, 0);
    if (read_text(ini, section, "Motor Sine Table", &text))
        copy_name(m->sineTableName, sizeof m->sineTableName, text);
    read_double_in(ini, section, "Stepping Current", &m->steppingCurrent, 0.0, kMaxValue);
    read_double_in(ini, section, "Holding Current", &m->holdingCurrent, 0.0, kMaxValue);
    read_double_in(ini, section, "Home Position Offset", &m->homeOffset, -kMaxValue, kMaxValue);

    if (verbose()) {
        UTL_iPrintMessage("Motor Name: %s\n", m->name);
        UTL_iPrintMessage("Qstep Channel: %d  (mem address: %x)\n", m->motorNumber,
                          m->memoryAddress);
        UTL_iPrintMessage("Base Vel:    %11.2lf\n", m->baseVelocity);
        UTL_iPrintMessage("Vel Table:   %11.2lf %11.2lf %11.2lf %11.2lf\n", m->velocityTable[0],
                          m->velocityTable[1], m->velocityTable[2], m->velocityTable[3]);
        UTL_iPrintMessage("Accel Table: %11.2lf %11.2lf %11.2lf %11.2lf\n", m->accelTable[0],
                          m->accelTable[1], m->accelTable[2], m->accelTable[3]);
        // The inverse gain shown here is not yet derived from the gain just read; that happens in
        // QS_iCompleteMotorSetup.
        UTL_iPrintMessage("Gain: %lf (%lf)\n", m->gain, m->inverseGain);
        UTL_iPrintMessage("Full Travel: %lf\n", m->fullTravel);
        UTL_iPrintMessage("Motor Type: %d\n", m->motorType);
        UTL_iPrintMessage("Std Backporch: %d\n", m->standardBackporch);
        UTL_iPrintMessage("Ext Backporch: %d\n", m->extendedBackporch);
        UTL_iPrintMessage("Motion Source (%d=motorized, %d=manual): %d\n", 1, 2, m->motionSource);
        UTL_iPrintMessage("Steps per Rev: %d\n", m->stepsPerRevolution);
        UTL_iPrintMessage("Encoder Counts per Rev: %d\n", static_cast<int>(m->encoderCountsPerRev));
        UTL_iPrintMessage("Min & Max Position: %lf %lf\n", m->minPosition, m->maxPosition);
        UTL_iPrintMessage("Min & Max Limit Switches: %d %d\n", m->minLimitSwitch,
                          m->maxLimitSwitch);
        UTL_iPrintMessage("LMC Value: %.1lf (enabled=%d)\n", m->lmcValue, m->lmcEnable);
        UTL_iPrintMessage("Sine Table Name: %s\n", m->sineTableName);
        UTL_iPrintMessage("Stepping & Holding Current: %lf %lf\n", m->steppingCurrent,
                          m->holdingCurrent);
        UTL_iPrintMessage("Number of Stops: %d\n", m->numStops);
        // The stop table appears here only because the callers read the stops before the motor
        // section.
        if (m->numStops > 0 && m->stopNames) {
            UTL_iPrintMessage("Stop Names:");
            for (int s = 0; s < m->numStops; ++s) UTL_iPrintMessage(" %s", m->stopNames[s]);
            UTL_iPrintMessage("\nStop Positions:");
            for (int s = 0; s < m->numStops; ++s) UTL_iPrintMessage(" %.2lf", m->stopPositions[s]);
            UTL_iPrintMessage("\n");
        }
        UTL_iPrintMessage("Motor Offset: %lf\n", m->homeOffset);
        key_wait_at(3);
    }
    return 0;
}

// Derives the working values of all `count` records from their settings, then marks those from
// index `used` on as unused. It must follow QS_iReadMotorConfig and precede any use of
// inverseGain, halfTravel or the soft limits.
int QS_iCompleteMotorSetup(MotorInfo* list, int count, int used) {
    for (int i = 0; i < count; ++i) {
        MotorInfo* m = &list[i];
        if (verbosity() == 3)
            UTL_iPrintMessage("\n - completing %s motor, element %d\n", m->name, i);
        m->emulated = IN_Hardware.emulated;
        // Under emulation no motor keeps a channel number, whatever the INI assigned.
        if (m->emulated) m->motorNumber = 0;
        // The start position is assumed in the middle of the range: limits of -12500 and 12500
        // give 0. The target is set 0.0001 away, so the two differ for a motor in use.
        m->position = (m->minPosition + m->maxPosition) / 2.0;
        m->target = m->position + 0.0001;
        m->halfTravel = m->fullTravel / 2.0;
        // Has to come before the next line, which would divide by zero.
        if (m->gain == 0.0) m->gain = 1.0;
        m->inverseGain = 1.0 / m->gain;
        m->softMax = m->maxPosition;
        m->softMin = m->minPosition;
    }
    // Runs after the first loop and overrides part of it: an unused record is not emulated and its
    // target equals its position. With `used` equal to `count` nothing happens here.
    for (int i = used; i < count; ++i) {
        MotorInfo* m = &list[i];
        copy_name(m->name, sizeof m->name, "Unused");
        m->motorNumber = 0;
        m->target = m->position;
        m->emulated = 0;
        m->currentStop = 0;
        m->displayedStop = 0;
    }
    key_wait_at(3);
    return 0;
}

// Appends the motorized motors of `source` to the list and links each to the one before it through
// the records themselves. `count` is both the starting index and the result, and it may be the
// count inside the list.
int QS_iAddMotorsToList(MotorList* list, MotorInfo* const* source, int n, int* count) {
    for (int i = 0; i < n; ++i) {
        MotorInfo* m = source[i];
        if (verbose()) UTL_iPrintMessage("Adding %s motor to list...\n", m->name);
        if (m->motionSource != 1) continue;
        // A motor beyond the capacity is counted but neither stored nor linked, so the check after
        // the loop can tell that some were left out.
        if (*count >= kMaxListMotors) {
            ++*count;
            continue;
        }
        list->motors[*count] = m;
        if (*count == 0) {
            m->previous = nullptr;
            m->next = nullptr;
        } else {
            m->previous = list->motors[*count - 1];
            list->motors[*count - 1]->next = m;
        }
        ++*count;
    }
    if (*count > kMaxListMotors) {
        UTL_iPrintError("ERROR: too many motors. The max is %d.\n", kMaxListMotors);
        *count = kMaxListMotors;
        return 1;
    }
    return 0;
}

// ---- stop tables ----

int IN_iReadMotorStops(MotorInfo* m, const char* ini, const char* section, int kind) {
    const bool filters = kind == 1;
    bool refused = false;
    read_int_in(ini, section, filters ? "Number of Filters" : "Number of Resting Positions",
                &m->numStops, 0, kMaxStops, &refused);
    // A count outside 0 to 64 removes any old table too, so that numStops and the arrays keep
    // agreeing.
    if (refused) {
        free_stops(m);
        m->numStops = 0;
        return 1;
    }
    if (m->numStops <= 0) return 0;
    int n = m->numStops;
    free_stops(m);
    // One element more than there are stops: index n is a spare entry that keeps the "NoDetent"
    // name. calloc leaves the three value arrays at zero for keys that are absent.
    m->stopNames = static_cast<char(*)[32]>(std::calloc(n + 1, sizeof *m->stopNames));
    m->stopPositions = static_cast<double*>(std::calloc(n + 1, sizeof(double)));
    m->stopValues1 = static_cast<double*>(std::calloc(n + 1, sizeof(double)));
    m->stopValues2 = static_cast<double*>(std::calloc(n + 1, sizeof(double)));
    m->stopValues3 = static_cast<double*>(std::calloc(n + 1, sizeof(double)));
    // If any of the five allocations fails, free_stops releases those that succeeded; freeing a
    // null pointer does nothing.
    if (!m->stopNames || !m->stopPositions || !m->stopValues1 || !m->stopValues2 ||
        !m->stopValues3) {
        free_stops(m);
        m->numStops = 0;
        UTL_iPrintError("Unable to allocate the %s motor stop table.\n", m->name);
        return 1;
    }
    // Fills the spare entry too, hence <=. Until the INI says otherwise, a stop lies at its own
    // index: 0, 1, 2 and so on.
    for (int s = 0; s <= n; ++s) {
        copy_name(m->stopNames[s], sizeof m->stopNames[s], "NoDetent");
        m->stopPositions[s] = s;
    }
    std::string text;
    if (read_text(ini, section, filters ? "Filter Names" : "Resting Position Names", &text)) {
        auto names = tokens(text);
        // Too few names leave "NoDetent" in the rest and surplus names are ignored: 3 stops with
        // "Red Green" become Red, Green, NoDetent. A name cannot contain a blank or comma, as
        // tokens() would split it.
        for (int s = 0; s < n && s < static_cast<int>(names.size()); ++s)
            copy_name(m->stopNames[s], sizeof m->stopNames[s], names[s]);
    }
    // Indexed by `filters`, so row 0 holds the resting position keys and row 1 the filter keys.
    const char* value_keys[2][3] = {
        {"Resting Position Value 1", "Resting Position Value 2", "Resting Position Value 3"},
        {"Filter Values 1", "Filter Values 2", "Filter Values 3"}};
    double* values[3] = {m->stopValues1, m->stopValues2, m->stopValues3};
    std::vector<double> parsed(n);
    for (int k = 0; k < 3; ++k) {
        if (!read_text(ini, section, value_keys[filters][k], &text)) continue;
        std::vector<char> buffer(text.begin(), text.end());
        buffer.push_back('\0');
        // Exactly n numbers must be parsed. They go into `parsed` first, so a short line leaves
        // that column at zero; the columns before it stay filled and the locations are no longer
        // read.
        if (CFG_iParseDoubles(buffer.data(), n, parsed.data()) != n) {
            UTL_iPrintError("Error reading %s motor stop value %d.\n", m->name, k + 1);
            return 1;
        }
        for (int s = 0; s < n; ++s) values[k][s] = parsed[s];
    }
    // Optional: without this key the stops keep their index as location.
    if (read_text(ini, section, filters ? "Filter Pos" : "Resting Position Locations", &text)) {
        std::vector<char> buffer(text.begin(), text.end());
        buffer.push_back('\0');
        if (CFG_iParseDoubles(buffer.data(), n, parsed.data()) != n) {
            UTL_iPrintError("Error reading %s motor stop locations.\n", m->name);
            return 1;
        }
        for (int s = 0; s < n; ++s) m->stopPositions[s] = parsed[s];
    }
    return 0;
}

// Writes the table back under the keys that IN_iReadMotorStops reads. The number of stops is not
// written, so the count in the INI has to match already. Without a table it does nothing and
// returns 0.
int IN_iWriteMotorStops(MotorInfo* m, const char* ini, const char* section, int kind) {
    const bool filters = kind == 1;
    if (m->numStops <= 0 || !m->stopNames) return 0;
    // Joins the stops with blanks, which the reader splits at. The spare entry at index numStops
    // is left out.
    auto join = [&](auto item) {
        std::string out;
        for (int s = 0; s < m->numStops; ++s) {
            if (s) out += ' ';
            out += item(s);
        }
        return out;
    };
    auto number = [](const char* format, double v) {
        char b[64];
        std::snprintf(b, sizeof b, format, v);
        return std::string(b);
    };
    // The order of these lines must match the columns of `keys` below. Values keep three decimals
    // and locations one: 12.345 is written as 12.345 among the values but as 12.3 among the
    // locations.
    std::string lines[5] = {
        join([&](int s) { return std::string(m->stopNames[s]); }),
        join([&](int s) { return number("%7.3f", m->stopValues1[s]); }),
        join([&](int s) { return number("%7.3f", m->stopValues2[s]); }),
        join([&](int s) { return number("%7.3f", m->stopValues3[s]); }),
        join([&](int s) { return number("%3.1f", m->stopPositions[s]); }),
    };
    const char* keys[2][5] = {
        {"Resting Position Names", "Resting Position Value 1", "Resting Position Value 2",
         "Resting Position Value 3", "Resting Position Locations"},
        {"Filter Names", "Filter Values 1", "Filter Values 2", "Filter Values 3", "Filter Pos"}};
    for (int k = 0; k < 5; ++k) {
        int rc = CFG_iWriteField(ini, section, keys[filters][k], lines[k].c_str(), 0, 1, 0, 0);
        // Stops at the first failure and passes its code on; lines written before it remain in the
        // INI.
        if (rc != 0) return rc;
    }
    return 0;
}

// ---- system ----

int IN_iReadSystemConfig() {
    UTL_iPrintMessage("Determining system configuration...\n");
    char ini[256];
    if (CFG_iCheckConfigFile(ini) != 0) return 1;
    // Tested before the first key is read, so that the cause is reported once instead of each key
    // appearing to be missing.
    const std::string unreadable = not_lines_of_text(ini);
    if (!unreadable.empty()) {
        UTL_iPrintError("CONFIG ERROR: %s cannot be read: %s.\n", ini, unreadable.c_str());
        return 1;
    }
    HardwareConfig& h = IN_Hardware;
    const char* s = kSystemSection;
    read_int(ini, s, "Lumenvale Model", &h.model);
    std::snprintf(h.modelText, sizeof h.modelText, "%3d", h.model);
    read_int(ini, s, "Quietstep System", &h.quietstepSystem);
    if (h.quietstepSystem != 0 && h.quietstepSystem != 102 && h.quietstepSystem != 103)
        UTL_iPrintError("Invalid Quietstep type!\n");
    UTL_iPrintMessage("Configuring a model %3d (Quietstep %d)...\n", h.model, h.quietstepSystem);
    // Emulation is only switched on here; IN_vResetHardware switches it off. The motors get it
    // through QS_iCompleteMotorSetup, so they have to be set up after this.
    if (h.quietstepSystem == 0 || g_controller.emulateMotors) h.emulated = 1;
    if (h.quietstepSystem == 102) {
        read_int(ini, s, "Quietstep Comm Port", &h.quietstepPort);
        read_long(ini, s, "Quietstep Comm Baud", &h.quietstepBaud);
        read_int(ini, s, "Quietstep Comm Predelay", &h.quietstepPredelay, 0);
        if (verbose())
            UTL_iPrintMessage("Quietstep comm port %d selected (%ld baud, %d usec predelay)\n",
                              h.quietstepPort, h.quietstepBaud, h.quietstepPredelay);
        // Changes the port from counting from 1 to counting from 0: 3 becomes 2, while 0 or 6
        // becomes -1 for no valid port. The message above still shows the number from the INI.
        h.quietstepPort = h.quietstepPort >= 1 && h.quietstepPort <= 5 ? h.quietstepPort - 1 : -1;
    }
    read_int(ini, s, "Photosensor Type", &h.photosensorType);
    read_int(ini, s, "Photosensor Read Method", &h.photosensorReadMethod);
    read_int(ini, s, "Serial Communication Port Number", &h.serialPort);
    read_long(ini, s, "Serial Baud Rate", &h.serialBaud);
    // Starts from the controller's present value, so a missing key keeps it. The range check below
    // covers that value as well as one from the INI.
    int keypad = g_controller.keypadType;
    read_int(ini, s, "Keypad Type", &keypad, 0);
    if (keypad > 4 || keypad < 0) {
        UTL_iPrintError("ERROR: attempted to configure invalid keypad type %d, default set.\n",
                        keypad);
        keypad = 0;
    } else if (keypad != 0) {
        UTL_iPrintMessage("Configuring Keypad type %d...\n", keypad);
    }
    g_controller.keypadType = keypad;
    int port = g_controller.networkPort;
    bool bad_port = false;
    read_int_in(ini, s, "Network Port", &port, 0, 65535, &bad_port);
    // Without its port the controller could not be reached.
    if (bad_port) return 1;
    g_controller.networkPort = port;
    double timeout = g_controller.inactivityTimeout;
    read_double(ini, s, "Inactivity Timeout", &timeout);
    // Anything below 10 becomes 14400, so 5 is replaced while 10 is kept. The negated comparison
    // is what catches NaN.
    g_controller.inactivityTimeout = !(timeout >= 10.0) ? 14400.0 : timeout;  // NaN too
    read_int_in(ini, s, "Number of Lamps", &h.numLamps, 0, kMaxLamps);
    read_int(ini, s, "Camera Control Model", &h.cameraControlModel, 0);
    if (h.cameraControlModel > 1 || h.cameraControlModel < 0) {
        UTL_iPrintError("ERROR: invalid camera control model %d, default set.\n",
                        h.cameraControlModel);
        h.cameraControlModel = 0;
    } else {
        UTL_iPrintMessage("Configuring camera control model %d...\n", h.cameraControlModel);
    }
    if (verbose()) {
        UTL_iPrintMessage("Photosensor type=%d\n", h.photosensorType);
        UTL_iPrintMessage("Photosensor read method=%d\n", h.photosensorReadMethod);
        UTL_iPrintMessage("Comm port %d selected (%ld baud)\n", h.serialPort, h.serialBaud);
        UTL_iPrintMessage("Net port %d\n", g_controller.networkPort);
    }
    key_wait_at(3);
    return 0;
}

// ---- stage ----

int IN_iReadAxisMotor(MotorInfo* m, const char* ini, const char* section) {
    std::string name;
    if (read_text(ini, section, "Axis Name", &name, 1)) copy_name(m->name, sizeof m->name, name);
    IN_iReadMotorStops(m, ini, section, 0);
    return QS_iReadMotorConfig(m, ini, section);
}

// Sets up the three axes and builds the stage lists. The defaults are set before the INI is looked
// for, so a failure there leaves the axes in their default state.
int IN_iReadStageConfig() {
    HardwareConfig& h = IN_Hardware;
    QS_iSetMotorDefaults(&h.x, 1);
    QS_iSetMotorDefaults(&h.y, 1);
    QS_iSetMotorDefaults(&h.z, 1);
    if (verbose()) UTL_iPrintMessage("Determining stage configuration...\n");
    char ini[256];
    if (CFG_iCheckConfigFile(ini) != 0) return 1;
    // Each axis has one record: a count past 0 or 1 is reported and then limited to it.
    for (auto [key, count] :
         {std::pair{"Number of X Motors", &h.xCount}, std::pair{"Number of Y Motors", &h.yCount},
          std::pair{"Number of Z Motors", &h.zCount}}) {
        bool refused = false;
        read_int_in(ini, kStageSection, key, count, 0, 1, &refused);
        // A refused count is read again without limits, so that the clamp further down can act on
        // it: 3 becomes 1 and -2 becomes 0. Without this second read a count of 3 would leave the
        // earlier value in place.
        if (refused) read_int(ini, kStageSection, key, count);
    }
    read_double_in(ini, kStageSection, "Tension Relief", &h.tensionRelief, -kMaxValue, kMaxValue);
    read_int(ini, kStageSection, "LMC Reset", &h.lmcReset);
    h.lmcReset = h.lmcReset ? 1 : 0;
    struct Axis {
        MotorInfo* motor;
        int* count;
        const char* section;
        const char* note;
    } axes[3] = {{&h.x, &h.xCount, "X Axis Motor", "Determining X axis stage config...\n"},
                 {&h.y, &h.yCount, "Y Axis Motor", "Determining Y axis stage config...\n"},
                 {&h.z, &h.zCount, "Z Axis Motor", "Determining Z axis stage config...\n"}};
    for (auto& a : axes) {
        // Each axis has one record: 0 or 1 motor.
        if (*a.count < 0) *a.count = 0;
        if (*a.count > 1) *a.count = 1;
        if (verbose()) UTL_iPrintMessage("%s", a.note);
        if (*a.count == 1) IN_iReadAxisMotor(a.motor, ini, a.section);
        // Runs for an absent axis too: with a count of 0 the record is named "Unused" and still
        // gets a position and an inverse gain.
        QS_iCompleteMotorSetup(a.motor, 1, *a.count);
    }
    // The lists are emptied before being filled, so that reading the stage again does not enter
    // motors twice. The all-motors list loses its filter wheels here and gets them back from
    // IN_iReadFilterConfig.
    reset_list(&h.xList);
    reset_list(&h.yList);
    reset_list(&h.zList);
    reset_list(&h.stageList);
    reset_list(&h.stageXYList);
    reset_list(&h.allList);
    add_to_list(&h.xList, {&h.x});
    add_to_list(&h.yList, {&h.y});
    add_to_list(&h.zList, {&h.z});
    add_to_list(&h.stageList, {&h.x, &h.y, &h.z});
    add_to_list(&h.stageXYList, {&h.x, &h.y});
    // Comes after the other stage lists, so the links between x, y and z end up following the
    // all-motors list.
    append_list(&h.allList, h.stageList);
    return 0;
}

// ---- filter wheels ----

int IN_iReadFilterMotor(MotorInfo* m, const char* ini, const char* section) {
    std::string text;
    if (read_text(ini, section, "Filter Name", &text, 1)) copy_name(m->name, sizeof m->name, text);
    if (read_text(ini, section, "Filter Set Name", &text))
        copy_name(m->filterSetName, sizeof m->filterSetName, text);
    else
        copy_name(m->filterSetName, sizeof m->filterSetName, m->name);
    IN_iReadMotorStops(m, ini, section, 1);
    return QS_iReadMotorConfig(m, ini, section);
}

int IN_iReadFilterWheels(const char* ini, const char* section, MotorInfo* wheels, int count,
                         int used) {
    for (int i = 0; i < count; ++i) IN_iReadFilterMotor(&wheels[i], ini, section);
    // The arguments are in the order that QS_iCompleteMotorSetup expects: here `used` is the
    // number of records and `count` the number of wheels present. With 1 record and no wheel, that
    // record becomes "Unused".
    QS_iCompleteMotorSetup(wheels, used, count);
    for (int i = 0; i < count; ++i) {
        MotorInfo* m = &wheels[i];
        // Placed after the setup, as it takes the home offset that IN_iReadFilterMotor has just
        // read.
        FLT_iSetWheelBoundaries(m, m->homeOffset, 0);
        if (verbosity() == 3) {
            UTL_iPrintMessage("\n - actual %s filter coordinates:", m->name);
            for (int s = 0; s < m->numStops; ++s) UTL_iPrintMessage(" %.3lf ", m->stopPositions[s]);
            UTL_iPrintMessage("\n");
        }
    }
    if (verbosity() == 3 && count > 0) {
        UTL_iPrintMessage("Number of %s filter motors=%d\n", section, count);
        UTL_iPressAnyKey(1);
    }
    return 0;
}

// Assigns the stops of each wheel to groups. It relies on numStops, so the wheels have to be read
// first. A wheel without a "Group" key is passed over.
int IN_iReadFilterGroups(const char* ini, const char* section, MotorInfo* wheels, int count) {
    for (int w = 0; w < count; ++w) {
        MotorInfo* m = &wheels[w];
        std::string text;
        if (!read_text(ini, section, "Group", &text)) continue;
        auto list = tokens(text);
        size_t next = 0;
        // Bounded by the stops and by the size of the group arrays. When the line holds fewer
        // numbers than there are stops, the remaining stops still get their index but keep the
        // group they had.
        for (int i = 0; i < m->numStops && i < kMaxFilterGroups; ++i) {
            m->filterGroupIndex[i] = i;
            if (next < list.size()) {
                char* end = nullptr;
                long v = std::strtol(list[next].c_str(), &end, 10);
                // The whole token must be a number, so "2x" is refused. Groups stored before the
                // bad token remain.
                if (end == list[next].c_str() || *end != '\0') return 1;
                // Groups count from 1 in the INI and from 0 in memory: "1 1 2" is stored as 0, 0,
                // 1.
                m->filterGroup[i] = static_cast<int>(v) - 1;
                ++next;
            }
        }
    }
    return 0;
}

// Reads the wheels, their filter sets and groups, and appends the wheels to the all-motors list.
// Each early return happens before that last step, so the list then holds no filter wheels from
// this call. Calling it twice without IN_iReadStageConfig in between would enter the wheels twice.
int IN_iReadFilterConfig() {
    HardwareConfig& h = IN_Hardware;
    QS_iSetMotorDefaults(&h.nd, 1);
    QS_iSetMotorDefaults(&h.ex, 1);
    QS_iSetMotorDefaults(&h.em, 1);
    QS_iSetMotorDefaults(&h.ep, 1);
    h.ndWheels = h.exWheels = h.emWheels = h.epWheels = 0;
    h.exSets = h.emSets = h.epSets = 1;
    char ini[256];
    if (CFG_iCheckConfigFile(ini) != 0) return 1;
    const char* s = kFilterSection;
    read_int(ini, s, "Number of ND Filter Wheels", &h.ndWheels);
    read_int(ini, s, "Number of EX Filter Wheels", &h.exWheels);
    read_int(ini, s, "Number of EM Filter Wheels", &h.emWheels);
    read_int(ini, s, "Number of EP Filter Wheels", &h.epWheels);
    struct Extra {
        const char* key;
        const char* kind;
        int* sets;
    } extras[3] = {{"Number of Extra EX Filter Sets", "EX", &h.exSets},
                   {"Number of Extra EM Filter Sets", "EM", &h.emSets},
                   {"Number of Extra EP Filter Sets", "EP", &h.epSets}};
    // At most 3 extra sets: with the base set that is the maximum of 4.
    const int max_extra = 3;
    // The extras are added to the base set of 1: two extra sets give 3, and a request for 5 is cut
    // to 3 and gives 4. Out-of-range requests are corrected, not refused.
    for (auto& e : extras) {
        int extra = 0;
        read_int(ini, s, e.key, &extra);
        if (extra > max_extra) {
            UTL_iPrintMessage(
                "Requested number of extra %s filter sets (%d) is out of range, setting maximum "
                "(%d).\n",
                e.kind, extra, max_extra);
            extra = max_extra;
        } else if (extra < 0) {
            UTL_iPrintMessage(
                "Requested number of extra %s filter sets (%d) is out of range, setting zero\n",
                e.kind, extra);
            extra = 0;
        }
        *e.sets += extra;
    }
    if (verbose()) {
        UTL_iPrintMessage("Number of ND filter wheels=%d\n", h.ndWheels);
        UTL_iPrintMessage("Number of EX filter wheels=%d\n", h.exWheels);
        UTL_iPrintMessage("Number of EM filter wheels=%d\n", h.emWheels);
        UTL_iPrintMessage("Number of EP filter wheels=%d\n", h.epWheels);
        UTL_iPrintMessage("Number of EX filter sets=%d\n", h.exSets);
        UTL_iPrintMessage("Number of EM filter sets=%d\n", h.emSets);
        UTL_iPrintMessage("Number of EP filter sets=%d\n", h.epSets);
        key_wait_at(3);
    }
    struct Count {
        int n;
        const char* kind;
    } counts[4] = {{h.ndWheels, "ND"}, {h.exWheels, "EX"}, {h.emWheels, "EM"}, {h.epWheels, "EP"}};
    // Must pass before the wheels are read: each kind has a single record, and a count of 2 would
    // make the reader run past it into its neighbour.
    for (auto& c : counts)
        if (c.n > 1 || c.n < 0) {
            UTL_iPrintError("The # of %s motors must be between 0 or 1\n", c.kind);
            return 1;
        }
    if (h.ndWheels + h.exWheels + h.emWheels + h.epWheels > 16) {
        UTL_iPrintError("ERROR: the total # of filter wheels must be less than %d.\n", 16);
        return 1;
    }
    struct Sets {
        int sets, wheels;
        const char* kind;
    } sets[3] = {
        {h.exSets, h.exWheels, "EX"}, {h.emSets, h.emWheels, "EM"}, {h.epSets, h.epWheels, "EP"}};
    for (auto& c : sets)
        if (c.sets < c.wheels || c.sets > 4) {
            UTL_iPrintError(
                "ERROR: the # of %s Filter Sets must be between %d (# of wheels) and %d "
                "(maximum).\n",
                c.kind, c.wheels, 4);
            return 1;
        }
    if (verbose()) UTL_iPrintMessage("Reading filter configuration...\n");
    // The last argument is the number of records behind the pointer, one for each kind.
    IN_iReadFilterWheels(ini, "Neutral Density Filter Wheel", &h.nd, h.ndWheels, 1);
    IN_iReadFilterWheels(ini, "Excitation Filter Wheel", &h.ex, h.exWheels, 1);
    IN_iReadFilterWheels(ini, "Emission Filter Wheel", &h.em, h.emWheels, 1);
    IN_iReadFilterWheels(ini, "Eyepiece Filter Wheel", &h.ep, h.epWheels, 1);

    struct Active {
        const char* key;
        const char* kind;
        int sets;
    } active[3] = {{"Active EX Filter Set ID", "Ex", h.exSets},
                   {"Active EM Filter Set ID", "Em", h.emSets},
                   {"Active EP Filter Set ID", "EP", h.epSets}};
    // Set numbers count from 0, so with 3 sets the valid ones are 0 to 2. A recorded 3 is reported
    // and replaced by 0, so the activation below gets only numbers within range.
    for (int i = 0; i < 3; ++i) {
        int id = 0;
        read_int(ini, s, active[i].key, &id);
        if (id < 0 || id >= active[i].sets) {
            UTL_iPrintError(
                "ERROR: the recorded Active %s Filter Set ID (%d) is invalid, using default.\n",
                active[i].kind, id);
            id = 0;
        }
        h.activeSet[i] = id;
    }
    // Needs the wheels already read and all three numbers checked.
    FLT_iActivateFilterSets(h.activeSet[0], h.activeSet[1], h.activeSet[2]);

    IN_iReadFilterGroups(ini, "Excitation Filter Wheel", &h.ex, h.exWheels);
    IN_iReadFilterGroups(ini, "Emission Filter Wheel", &h.em, h.emWheels);
    IN_iReadFilterGroups(ini, "Eyepiece Filter Wheel", &h.ep, h.epWheels);
    if (verbose()) {
        UTL_iPrintMessage("EX, EM, EP filter grouping (loc/num):\n");
        // Prints all group slots, including those beyond the stops of a wheel.
        for (int i = 0; i < kMaxFilterGroups; ++i)
            UTL_iPrintMessage("     %2d  %2d/%2d  %2d/%2d  %2d/%2d\n", i, h.ex.filterGroup[i],
                              h.ex.filterGroupIndex[i], h.em.filterGroup[i],
                              h.em.filterGroupIndex[i], h.ep.filterGroup[i],
                              h.ep.filterGroupIndex[i]);
        key_wait_at(3);
    }
    reset_list(&h.filterList);
    add_to_list(&h.filterList, {&h.ex, &h.em, &h.nd, &h.ep});
    // The wheels follow the stage motors in the all-motors list, and their links now run on from
    // the last stage motor. The filter list is complete by then, as it is the source.
    append_list(&h.allList, h.filterList);
    return 0;
}

// ---- shutters ----

void IN_vSetShutterDefaults(ShutterInfo* list, int count) {
    for (int i = 0; i < count; ++i) {
        ShutterInfo* e = &list[i];
        std::memset(e, 0, sizeof *e);
        e->lightSourceType = 100;
        e->openTime = e->closeTime = 25;
        e->openState = -999;
        // Only the first shutter starts out active: the first illumination shutter or, if there is
        // none, the first emission shutter.
        e->active = i == 0 ? 1 : 0;
        e->diameter = 25.0;
        copy_name(e->name, sizeof e->name, "Unknown");
    }
}

// Reads one shutter section over the defaults, which must be set first. Most numbers are taken as
// they stand, without the range checks used for motors.
int IN_iReadShutter(ShutterInfo* e, const char* ini, const char* section) {
    std::string text;
    if (read_text(ini, section, "Shutter Name", &text)) copy_name(e->name, sizeof e->name, text);
    read_int(ini, section, "Controller Type", &e->controllerType);
    read_int(ini, section, "Light Source Type", &e->lightSourceType);
    // Derived from the light source type just read or defaulted: 102 and 103 count as transmitted
    // light, while the default of 100 does not.
    e->transLight = e->lightSourceType == 102 || e->lightSourceType == 103 ? 1 : 0;
    read_int(ini, section, "Cycle Count", &e->cycleCount, 0);
    read_int(ini, section, "Channel", &e->channel);
    read_int(ini, section, "Shutter Control Type", &e->controlType);
    // The strictest check among these readers: any value other than 0, 2 or 4 leads to the call
    // that exits the controller, not to an error code.
    if (e->controlType != 0 && e->controlType != 2 && e->controlType != 4) {
        UTL_iPrintError("ERROR: %d is an invalid shutter control type.\n", e->controlType);
        UTL_iPrintError(
            "       Specify one of the following values in the shutter configuration file "
            "(SHUTTER.CFG).\n");
        UTL_iPrintError("         %d = unknown\n", 0);
        UTL_iPrintError("         %d = TTL Active Low\n", 4);
        UTL_iPrintError(
            "         %d = TTL Active High: CoolSnap, MicroMax, CH350, ST138, ST133, CE200\n", 2);
        UTL_vExitController(1);
    }
    read_double(ini, section, "Shutter Diameter", &e->diameter);
    read_int(ini, section, "Open Time", &e->openTime);
    read_int(ini, section, "Close Time", &e->closeTime);
    read_int(ini, section, "Full Voltage Time", &e->fullVoltageTime);
    // Limits the time to 50, so 80 becomes 50; smaller values are kept.
    if (e->fullVoltageTime > 50) e->fullVoltageTime = 50;
    // Controller type 4 is held by a voltage and the others by a current. Only the matching key is
    // read, so the other field keeps its default of zero. The controller type has to be known by
    // this point.
    if (e->controllerType == 4)
        read_double(ini, section, "Hold Voltage", &e->holdVoltage);
    else
        read_double(ini, section, "Holding Current", &e->holdingCurrent);
    // Optional, so its absence gives no warning.
    read_double(ini, section, "Opening Current", &e->openingCurrent, 0);
    if (verbose()) {
        UTL_iPrintMessage("Shutter Name: %s\n", e->name);
        UTL_iPrintMessage("Controller Channel: %d\n", e->channel);
        UTL_iPrintMessage("Control Mode: %d (%d=?,%d=active high, %d=active low,%d=output)\n",
                          e->controlType, 0, 2, 4, -2);
        UTL_iPrintMessage("Diameter:        %lf mm\n", e->diameter);
        UTL_iPrintMessage("Opening Time:    %d msec\n", e->openTime);
        UTL_iPrintMessage("Closing Time:    %d msec\n", e->closeTime);
        UTL_iPrintMessage("Full Voltage Time: %lf mA\n", static_cast<double>(e->fullVoltageTime));
        UTL_iPrintMessage("Hold Voltage:  %lf mA\n", e->holdVoltage);
        UTL_iPrintMessage("Holding Current: %lf mA\n", e->holdingCurrent);
        UTL_iPrintMessage("Opening Current: %lf mA\n", e->openingCurrent);
        key_wait_at(3);
    }
    return 0;
}

// Reads all shutters into one list, the illumination shutters first and the emission shutters
// after them. The list is not released here on any path; IN_vResetHardware does that through
// SH_vFreeShutterList.
int IN_iReadShutterConfig() {
    if (verbose()) UTL_iPrintMessage("Determining shutter configuration...\n");
    char ini[256];
    if (CFG_iCheckConfigFile(ini) != 0) return 1;
    int illumination = 0, emission = 0;
    // Each kind may have 0 to 16 shutters. A count that is refused or missing leaves the 0 set
    // above, so that kind is then skipped.
    read_int_in(ini, kShutterSection, "Number of Illumination Shutters", &illumination, 0,
                kMaxShuttersOfAKind);
    read_int_in(ini, kShutterSection, "Number of Emission Shutters", &emission, 0,
                kMaxShuttersOfAKind);
    if (illumination < 0) illumination = 0;
    if (emission < 0) emission = 0;
    int total = illumination + emission;
    // No shutters is a valid setup: it returns success without allocating a list.
    if (total == 0) return 0;
    ShutterInfo* list = nullptr;
    if (SH_iAllocateShutterList(total, &list) != 0) return 1;
    IN_vSetShutterDefaults(list, total);
    char section[64];
    for (int i = 0; i < total; ++i) {
        bool ill = i < illumination;
        // Sections are numbered from 1 within each kind. With 2 illumination shutters and 1
        // emission shutter, indexes 0 and 1 read "Illumination Shutter 1" and "2", and index 2
        // reads "Emission Shutter 1" (2 - 2 + 1).
        std::snprintf(section, sizeof section, "%s %d",
                      ill ? "Illumination Shutter" : "Emission Shutter",
                      ill ? i + 1 : i - illumination + 1);
        IN_iReadShutter(&list[i], ini, section);
    }
    return 0;
}

// Shows the lists as they stand, so it is of use only after the stage and filter readers have run.
// Motors that are not motorized do not appear, since they are not entered in the lists.
void IN_vPrintMotorLists() {
    const HardwareConfig& h = IN_Hardware;
    UTL_iPrintMessage("Structures:\n");
    print_names("\n  Stage Motors: ", h.stageList, "");
    print_names("\n  Stage XY Motors: ", h.stageXYList, "");
    print_names("\n  Stage Z Motors: ", h.zList, "");
    print_names("\n  Filter Motors: ", h.filterList, "");
    print_names("\n  All Motors: ", h.allList, ",");
    UTL_iPrintMessage("\n");
}

}  // extern "C"
