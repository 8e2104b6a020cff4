// The joystick: configuration, calibration file and calibration, the speed
// tables, and the stage drive of the main loop's joystick service.

#include "mc770/jys.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ct_platform/console.hpp"
#include "ct_platform/joystick.hpp"
#include "mc770/cam_upkeep.h"
#include "mc770/cfg.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/motor.h"
#include "mc770/pt.h"
#include "mc770/qs.h"
#include "mc770/shutter.h"
#include "mc770/stage.h"
#include "mc770/xkd.h"

// Turns joystick deflection into stage motion. JYS_iReadConfig fills JYS_Info from the
// configuration file, loads the calibration and builds the speed tables; that order matters
// because the tables depend on the number of bins. On each poll a reader converts the raw position
// into signed bins around the centre, and JYS_iDriveStage acts only on axes whose bin has changed
// since the last drive. JYS_iCalibrate leads an operator through measuring the ranges and writes
// the file that JYS_iLoadCalibration reads back. The file-scope variables carry state between
// polls, and JYS_vReset clears them together with JYS_Info.
JoystickInfo JYS_Info;

namespace {

constexpr const char* kSection = "Joystick Configuration";
// Wider than the whole 0..65535 range, so an axis without motors stays in bin 0: 65535 / 128000 is
// about 0.51, which truncates to 0. It also keeps the divisor in quantise nonzero for such an
// axis.
constexpr int kNoMotorBinSize = 128000;

// JYS_vPoll does nothing while this is 0.
int g_calibrated = 0;
// Bins last acted on by JYS_iDriveStage. The starting value -100 can never equal a real bin, so
// the first drive handles all three axes even when the stick is centred.
int g_lastBin[3] = {-100, -100, -100};
int g_prevBin[2][3] = {};  // per reader: multimedia, keypad
// Nonzero while at least one motor is marked as moving for the joystick; recomputed only in
// JYS_iDriveStage.
int g_busy = 0;
bool g_unpluggedShown = false;

bool verbose() {
    return g_controller.verbosity != 0;
}
// Returns a reference into IN_Hardware, so changes made through it reach the real motor list. Any
// index other than 0 or 1 selects Z.
MotorList& axis_list(int a) {
    HardwareConfig& h = IN_Hardware;
    return a == 0 ? h.xList : a == 1 ? h.yList : h.zList;
}
int axis_motors(int a) {
    return axis_list(a).count;
}

std::string calibration_file(int type) {
    const char* name = type == 1   ? "joycal_adac.dat"
                       : type == 3 ? "joycal_usb_rm.dat"
                       : type == 4 ? "joycal_usb_tarn.dat"
                                   : "joycal_none.dat";
    return std::string(CFG_GetSwRoot()) + "/config/" + name;
}

// Divides the full range, not one half, by the number of bins. With 0..65535 and 11 bins a bin is
// 5957 wide, so a full deflection of about 32767 from a middle centre gives 5.5, truncated to bin
// 5, which is 11 / 2. Must run again whenever rawMin, rawMax or bins change.
void set_bin_sizes() {
    JoystickInfo& j = JYS_Info;
    for (int a = 0; a < 3; ++a)
        // In 64 bits: a hand-edited file may hold readings far outside 0..65535.
        j.binSize[a] =
            axis_motors(a) > 0
                ? static_cast<int>(std::llabs(static_cast<long long>(j.rawMax[a]) - j.rawMin[a]) /
                                   j.bins)
                : kNoMotorBinSize;
}

// The calibration file's values: the text after "=" on each line; lines
// that start with "#" or "[" are comments.
struct CalibrationReader {
    // Borrowed, not owned: the caller opens the file and closes it.
    FILE* f;
    // Set when an "=" is found too far along its line, which lets the caller tell this case from
    // the end of the file.
    bool misplaced = false;
    // The text before "=" is not checked, so values are identified only by their order in the
    // file. Lines without "=" are skipped.
    bool next(std::string* value) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            if (line[0] == '#' || line[0] == '[') continue;
            const char* eq = std::strchr(line, '=');
            if (!eq) continue;
            // Up to 75 characters may come before the "=". Beyond that the read stops instead of
            // skipping the line, since a skipped value would shift all the later ones.
            if (eq - line > 75) {
                misplaced = true;
                return false;
            }
            std::string v(eq + 1);
            while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
            *value = v.substr(0, 127);
            return true;
        }
        return false;
    }
};

// Parses leading decimal digits and ignores what follows them. Fails only when there is no number
// at the start, and then leaves *out untouched.
bool parse_unsigned(const std::string& text, int* out) {
    char* end = nullptr;
    unsigned long v = std::strtoul(text.c_str(), &end, 10);
    if (end == text.c_str()) return false;
    *out = static_cast<int>(v);
    return true;
}

// One sample into bins; `reader` 0 multimedia, 1 keypad. False when a bin
// lies beyond 6 (bins then 0).
bool quantise(int reader, const double* value, int* bins) {
    // The bin is the offset divided by the bin size, truncated towards zero, so bin 0 covers
    // almost one bin size on each side of the centre. The previous bin damps flicker at the edges,
    // and the dead region is applied last.
    JoystickInfo& j = JYS_Info;
    int* prev = g_prevBin[reader];
    int raw[3];
    for (int a = 0; a < 3; ++a) {
        double q = value[a] / j.binSize[a];
        int bin = static_cast<int>(q);
        double f = q - bin;
        // Hysteresis on both sides: a return towards the centre lags.
        if (value[a] > 0 && bin < prev[a] && f > 0.8) ++bin;
        // Example for the positive side with bin size 5957: coming down from bin 3, a value of
        // 17000 gives 2.85, and since 0.85 is above 0.8 the bin stays 3. At 16500 it gives 2.77
        // and the bin drops to 2. Moving outwards switches at once.
        if (value[a] < 0 && bin > prev[a] && f < -0.8) --bin;
        // Stored before the dead region is applied, so the hysteresis follows the real deflection
        // and not the zeroed result.
        prev[a] = bin;
        raw[a] = bin;
    }
    for (int a = 0; a < 3; ++a)
        if (std::abs(raw[a]) > 6) {
            UTL_iPrintError("Joystick needs recalibration.\n");
            // Clears the remembered bins as well, so the next sample starts without hysteresis
            // from the rejected one.
            for (int k = 0; k < 3; ++k) bins[k] = prev[k] = 0;
            return false;
        }
    // With deadBins 2, bins -1, 0 and 1 give 0 and bin 2 is the first to move the stage. Bins
    // beyond the dead region keep their number, so motion starts at that bin's speed and not at
    // the lowest one.
    for (int a = 0; a < 3; ++a) bins[a] = std::abs(raw[a]) < j.deadBins ? 0 : raw[a];
    return true;
}

// Stops only motors that the joystick itself set moving; motion started elsewhere on the same axis
// is left alone.
void stop_axis(int a) {
    MotorList& l = axis_list(a);
    for (int i = 0; i < l.count; ++i) {
        MotorInfo* m = l.motors[i];
        if (!m || !m->joystickMoving) continue;
        MotorInfo* one[] = {m};
        QS_iStopMotors(one, 1);
        m->joystickMoving = 0;
    }
}

// Returns 0 on success and 1 on failure, when the outputs are left unchanged. The keypad supplies
// X and Y only, so Z is reported as a constant 0.
int read_keypad_position(unsigned* x, unsigned* y, unsigned* z) {
    unsigned char xyz[3] = {128, 128, 0};
    if (XKD_iJoyGetPos(xyz) < 0) return 1;
    *x = xyz[0];
    *y = xyz[1];
    *z = 0;
    return 0;
}

// One reading of the joystick being calibrated.
bool sample(int type, unsigned* v) {
    unsigned buttons = 0;
    if (type == 3) return ct::joystick::read(0, &v[0], &v[1], &v[2], &buttons) == 0;
    return read_keypad_position(&v[0], &v[1], &v[2]) == 0;
}

// Any key other than Y or y counts as no.
bool yes_key() {
    int k = UTL_iGetKeyEcho();
    UTL_iPrintMessage("\n");
    return k == 'Y' || k == 'y';
}

// The order minimum, maximum, centre for X, Y and Z, then divisions, then inactive bins must match
// JYS_iLoadCalibration, which takes the values by position and ignores the labels. Here deadBins
// is the full width of the dead region, whereas after loading it is a threshold on one side.
bool write_calibration(const std::string& path, const JoystickInfo& j) {
    UTL_WholeFile file;
    if (!file.open(path)) return false;
    FILE* f = file.stream();
    const char* names[] = {"X", "Y", "Z"};
    for (int a = 0; a < 3; ++a) {
        std::fprintf(f, "%s minimum= %u\n", names[a], static_cast<unsigned>(j.rawMin[a]));
        std::fprintf(f, "%s maximum= %u\n", names[a], static_cast<unsigned>(j.rawMax[a]));
        std::fprintf(f, "%s center = %u\n", names[a], static_cast<unsigned>(j.rawCentre[a]));
    }
    std::fprintf(f, "Number of divisions = %d\n", j.bins);
    std::fprintf(f, "Number of inactive bins = %d\n", j.deadBins);
    return file.commit();
}

}  // namespace

extern "C" {

int JYS_iReadConfig() {
    JoystickInfo& j = JYS_Info;
    if (verbose()) UTL_iPrintMessage("Determining joystick configuration...\n");
    j.bins = 11;
    j.deadBins = 3;
    j.monitor = 0;
    char ini[256];
    if (CFG_iCheckConfigFile(ini) != 0) return 1;
    char text[256];
    int v = 0;
    j.type = 0;
    if (CFG_iReadField(ini, kSection, "Type", text, CFG_INT, &v, nullptr, nullptr, nullptr, 0) == 0)
        j.type = v;
    if (verbose() && j.type) UTL_iPrintMessage("Joystick type=%d\n", j.type);
    j.channel = 0;
    if (CFG_iReadField(ini, kSection, "Quietstep Channel Number", text, CFG_INT, &v, nullptr,
                       nullptr, nullptr, 0) == 0)
        j.channel = v;
    // Channels pair up on boards: 1 and 2 give board 1, 3 and 4 give board 2. Channel 0, the
    // default, gives board 0.
    j.boardNumber = (j.channel + 1) / 2;
    static const char* const kKeys[3][2] = {{"Slow Speed Multiplier", "Slow"},
                                            {"Medium Speed Multiplier", nullptr},
                                            {"High Speed Multiplier", "High"}};
    // Slow and high speed may also be given under a second, shorter key, tried only if the first
    // cannot be read. A multiplier found under neither becomes 0, which makes every entry of that
    // speed's table zero.
    for (int s = 0; s < 3; ++s) {
        double m = 0.0;
        if (CFG_iReadField(ini, kSection, kKeys[s][0], text, CFG_DOUBLE, nullptr, nullptr, nullptr,
                           &m, 0) != 0 &&
            (!kKeys[s][1] || CFG_iReadField(ini, kSection, kKeys[s][1], text, CFG_DOUBLE, nullptr,
                                            nullptr, nullptr, &m, 0) != 0))
            m = 0.0;
        if (m > 1.0) {
            UTL_iPrintMessage("WARNING: joystick speed multiplier must be < 1.\n");
            m = 1.0;
        } else if (m < 0.0) {
            UTL_iPrintMessage("WARNING: joystick speed multiplier must be > 0.\n");
            m = 0.0;
        }
        j.multiplier[s] = m;
    }
    if (g_controller.verbosity == 3) UTL_iPressAnyKey(1);
    // Without a Polarity entry all axes keep +1. An entry with fewer than three numbers makes the
    // function return 1 before the calibration and the speed tables are loaded.
    for (double& p : j.polarity) p = 1.0;
    if (CFG_iReadField(ini, kSection, "Polarity", text, CFG_TEXT, nullptr, nullptr, nullptr,
                       nullptr, 0) == 0 &&
        std::sscanf(text, "%lf %lf %lf", &j.polarity[0], &j.polarity[1], &j.polarity[2]) != 3)
        return 1;
    if (verbose())
        UTL_iPrintMessage("Joystick polarity (XYZ)=%.0lf,%.0lf,%.0lf\n", j.polarity[0],
                          j.polarity[1], j.polarity[2]);
    if (g_controller.verbosity == 3) UTL_iPressAnyKey(1);
    j.speedIndex = 1;
    // Comes before the tables because it sets the number of bins they are scaled by. If the first
    // load fails, g_calibrated stays 0 and JYS_vPoll leaves the stage alone.
    JYS_iLoadCalibration();
    JYS_iBuildSpeedTables(j.multiplier);
    return 0;
}

int JYS_iLoadCalibration() {
    JoystickInfo& j = JYS_Info;
    const std::string path = calibration_file(j.type);
    j.bins = 11;
    // For a type without a calibration file the threshold 11 is above 6, the largest bin quantise
    // accepts, so every reading ends up as 0.
    j.deadBins = j.type == 1 ? 3 : (j.type == 3 || j.type == 4) ? 2 : 11;
    if (j.type != 1 && j.type != 3 && j.type != 4) {
        // Fixed ranges stand in for a file here and give a usable bin size: 6000 / 11 is 545.
        for (int a = 0; a < 3; ++a) {
            j.rawMax[a] = 18000;
            j.rawMin[a] = 12000;
            j.rawCentre[a] = 16000;
        }
    } else {
        FILE* f = std::fopen(path.c_str(), "r");
        if (!f) {
            UTL_iPrintError("ERROR: unable to locate the joystick calibration file:\n       %s.\n",
                            path.c_str());
            UTL_iPrintError(
                "      Please use the joystick calibration procedure before starting %s.\n",
                "mc770_lv");
            f = std::fopen(path.c_str(), "r");
            if (!f) {
                UTL_iPrintError("ERROR: unable to open the new joystick calibration file.\n");
                return 1;
            }
        }
        CalibrationReader reader{f};
        // Gathered locally first, so a file that breaks off or holds a bad value does not leave
        // the live ranges half replaced.
        int values[9];
        std::string text;
        for (int& v : values)
            if (!reader.next(&text) || !parse_unsigned(text, &v)) {
                if (reader.misplaced) UTL_iPrintMessage("Error reading configuration file.\n");
                UTL_iPrintError("Invalid joystick calibration file:\n    %s\n", path.c_str());
                std::fclose(f);
                return 1;
            }
        for (int a = 0; a < 3; ++a) {
            j.rawMin[a] = values[a * 3];
            j.rawMax[a] = values[a * 3 + 1];
            j.rawCentre[a] = values[a * 3 + 2];
        }
        // The two resolution lines are optional. Without them the 11 bins and the threshold set
        // above for the type remain.
        if (reader.next(&text)) {
            int bins = 11;
            if (!parse_unsigned(text, &bins)) bins = 11;
            // An odd number gives the centre its own bin with equal numbers on both sides: 12
            // becomes 13, that is -6..6. The limit of 19 matches the speed tables, which span
            // -9..9.
            if (bins % 2 == 0) ++bins;
            j.bins = bins < 3 ? 3 : bins > 19 ? 19 : bins;
            if (reader.next(&text)) {
                int d = 3;
                if (!parse_unsigned(text, &d)) d = 3;
                // Turns the full width in the file into the threshold that quantise compares with:
                // 3 inactive bins give 3 / 2 + 1 = 2, so -1, 0 and 1 are dead. The cap at bins / 2
                // keeps the outermost bin live, for example bin 5 of 11.
                int dead = d / 2 + 1;
                if (dead > j.bins / 2) dead = j.bins / 2;
                j.deadBins = dead < 1 ? 1 : dead;
            }
        }
        std::fclose(f);
    }
    if (verbose())
        UTL_iPrintMessage("Joystick board number=%d, motor number=%d, # bins=%d, # dead bins=%d\n",
                          j.boardNumber, j.channel, j.bins, j.deadBins);
    // Needs the final ranges and number of bins, so it follows the file reading.
    set_bin_sizes();
    // A range smaller than the number of bins truncates to a bin size of 0, by which quantise
    // would divide. Axes without motors cannot trigger this, as they get the fixed size.
    for (int a = 0; a < 3; ++a)
        if (j.binSize[a] < 1) {
            UTL_iPrintError("ERROR: invalid joystick calibration data.  Axis #%d.\n", a + 1);
            UTL_iPrintError("       Recalibrate the joystick, or check the joycal.cfg file.\n");
            UTL_iPressAnyKey(1);
            UTL_vExitController(1);
        }
    g_calibrated = 1;
    return 0;
}

// Fills the velocity for every speed, axis and bin, stored at index bin + 9. It must run again
// when the bins, polarity or multipliers change, since JYS_iDriveStage only looks values up.
int JYS_iBuildSpeedTables(const double* multipliers) {
    JoystickInfo& j = JYS_Info;
    const int h = j.bins / 2;
    for (int a = 0; a < 3; ++a) {
        // The top speed is the largest entry in the velocity table of the axis's first motor. An
        // axis without motors keeps 0, so its whole table is zero.
        double vmax = 0.0;
        if (axis_motors(a) > 0 && axis_list(a).motors[0])
            for (double v : axis_list(a).motors[0]->velocityTable) vmax = std::fmax(vmax, v);
        for (int s = 0; s < 3; ++s)
            for (int b = -9; b <= 9; ++b) {
                // With 11 bins h is 5, so bin 3 gives 0.6. Bins beyond h, which the table also
                // covers, are held at full speed. With a top speed of 2.0, multiplier 0.5 and
                // polarity 1, bin 3 yields 0.6.
                double base = h > 0 ? static_cast<double>(b) / h : 0.0;
                base = std::fmax(-1.0, std::fmin(1.0, base));
                double v = base * j.polarity[a] * multipliers[s] * vmax;
                // Z runs at a tenth of the speed X or Y would get: the 0.6 of the example becomes
                // 0.06.
                if (a == 2) v *= 0.1;
                j.speedTable[s][a][b + 9] = v;
            }
    }
    if (g_controller.verbosity == 3) {
        for (int a = 0; a < 3; ++a) {
            UTL_iPrintMessage("Joystick speed table, axis %d:\n", a);
            for (int b = 0; b < 19; ++b)
                UTL_iPrintMessage("     %8.3lf     %8.3lf     %8.3lf\n", j.speedTable[0][a][b],
                                  j.speedTable[1][a][b], j.speedTable[2][a][b]);
        }
        UTL_iPressAnyKey(1);
    }
    return 0;
}

int JYS_iIsCalibrated() {
    return g_calibrated;
}

int JYS_iGetSpeedIndex() {
    return JYS_Info.speedIndex;
}

const char* JYS_sGetSpeedName(int index) {
    static const char* const kNames[] = {"Slow  ", "Medium", "Fast  "};
    return index >= 0 && index < 3 ? kNames[index] : "None";
}

// Accepts 0..2 directly, or -1 to step down one speed, wrapping from slow to fast: 2, 1, 0, 2. Any
// other value selects slow and returns -1. A move in progress keeps its velocity, because
// JYS_iDriveStage reads the index only when a bin changes.
int JYS_iSetSpeedIndex(int n) {
    JoystickInfo& j = JYS_Info;
    if (n >= 0 && n <= 2) {
        j.speedIndex = n;
        return 0;
    }
    if (n == -1) {
        j.speedIndex = j.speedIndex == 0 ? 2 : j.speedIndex - 1;
        XKD_iFlashLeds(j.speedIndex);
        return 0;
    }
    j.speedIndex = 0;
    return -1;
}

// The readers' results need no check here: when a read fails they set the bins to 0, and passing
// those on to JYS_iDriveStage stops the stage.
void JYS_vPoll() {
    const JoystickInfo& j = JYS_Info;
    if (!j.type || !g_calibrated || g_controller.runState != 1) return;
    int bins[3] = {0, 0, 0};
    if (j.type == 3) {
        JYS_iReadMmJoystick(bins);
        JYS_iDriveStage(bins);
    } else if (j.type == 4) {
        if (!XKD_iJoystickActive()) return;
        JYS_iReadKeypadJoystick(bins);
        JYS_iDriveStage(bins);
    } else {
        UTL_iPrintError("Invalid joystick type.\n");
    }
}

int JYS_iReadMmJoystick(int* bins) {
    JoystickInfo& j = JYS_Info;
    unsigned x = 0, y = 0, z = 0, buttons = 0;
    int r = ct::joystick::read(0, &x, &y, &z, &buttons);
    if (r != 0) {
        if (r == ct::joystick::kNoDriver)
            UTL_iPrintError("MMIO: No driver available for the joystick.\n");
        else if (r == ct::joystick::kInvalidParameter)
            UTL_iPrintError("MMIO: Invalid joystick parameter.\n");
        else if (r == ct::joystick::kUnplugged) {
            // Reported once, not on every poll while the joystick is missing; only JYS_vReset
            // allows the message again.
            if (!g_unpluggedShown) UTL_iPrintError("MMIO: The joystick appears to be unplugged.\n");
            g_unpluggedShown = true;
        } else
            UTL_iPrintError("MMIO: Unrecognized response from the joystick.\n");
        // Zero bins make the next drive stop the axes, and the cleared history keeps an old
        // deflection from affecting the first reading after recovery.
        for (int a = 0; a < 3; ++a) bins[a] = g_prevBin[0][a] = 0;
        return 1;
    }
    // Offsets from the calibrated centre. Y is negated, so a raw value below the centre counts as
    // positive: 20000 with centre 32767 gives +12767.
    double value[3] = {static_cast<double>(x) - j.rawCentre[0],
                       -(static_cast<double>(y) - j.rawCentre[1]),
                       static_cast<double>(z) - j.rawCentre[2]};
    if (!quantise(0, value, bins)) return 1;
    // Reached only with a valid position. The mask is compared as a whole, so two buttons pressed
    // together do nothing.
    if (g_controller.joystickButtons && buttons) {
        bool acted = true;
        if (buttons == 1) {
            SH_iToggleShutter(0, 1);
            SH_iToggleShutter(0, 2);
        } else if (buttons == 2) {
            PT_iMarkPointCommand(0);
        } else if (buttons == 4) {
            JYS_iSetSpeedIndex(-1);
        } else if (buttons == 8) {
            CAM_iRequestImage();
        } else {
            acted = false;
        }
        // Spaces out repeats, since the button state is not remembered: a button still held at the
        // next poll acts again.
        if (acted) UTL_iSleepSeconds(0.2);
    }
    if (j.monitor || g_controller.joystickMonitor)
        UTL_iPrintMessage("X %5u %+.0f %+2d Y %5u %+.0f %+2d Z %5u %+.0f %+2d\n", x, value[0],
                          bins[0], y, value[1], bins[1], z, value[2], bins[2]);
    return 0;
}

// Returns 1 when a position was read and 0 when it was not, the opposite sense to
// JYS_iReadMmJoystick. Z is always 0.
int JYS_iReadKeypadJoystick(int* bins) {
    JoystickInfo& j = JYS_Info;
    unsigned char xyz[3] = {128, 128, 0};
    if (XKD_iJoyGetPos(xyz) < 0) {
        for (int a = 0; a < 3; ++a) bins[a] = g_prevBin[1][a] = 0;
        return 0;
    }
    double value[3] = {static_cast<double>(xyz[0]) - j.rawCentre[0],
                       -(static_cast<double>(xyz[1]) - j.rawCentre[1]), 0.0};
    quantise(1, value, bins);
    if (j.monitor || g_controller.joystickMonitor)
        UTL_iPrintMessage("X %5u %+.0f %+2d Y %5u %+.0f %+2d Z %5u %+.0f %+2d\n", xyz[0], value[0],
                          bins[0], xyz[1], value[1], bins[1], xyz[2], 0.0, bins[2]);
    return 1;
}

// Works in passes over the changed axes: stop them all, write the new velocities, then start the
// moves. Unchanged axes are not touched and go on moving. No velocity is kept up from poll to
// poll; a move heads for a travel limit until a new bin stops it.
int JYS_iDriveStage(const int* bins) {
    JoystickInfo& j = JYS_Info;
    if (bins[0] == g_lastBin[0] && bins[1] == g_lastBin[1] && bins[2] == g_lastBin[2]) return 0;
    const bool emulated = IN_Hardware.emulated != 0;
    bool changed[3];
    for (int a = 0; a < 3; ++a) {
        changed[a] = bins[a] != g_lastBin[a];
        if (changed[a]) stop_axis(a);
    }
    double velocity[3] = {0, 0, 0};
    for (int a = 0; a < 3; ++a) {
        if (!changed[a]) continue;
        MotorList& l = axis_list(a);
        int b = bins[a] < -9 ? -9 : bins[a] > 9 ? 9 : bins[a];
        double v = b == 0 ? 0.0 : j.speedTable[j.speedIndex][a][b + 9];
        velocity[a] = v;
        for (int i = 0; i < l.count; ++i) {
            MotorInfo* m = l.motors[i];
            if (!m) continue;
            MotorInfo* one[] = {m};
            // A velocity that is practically zero is replaced by the first entry of the motor's
            // own velocity table, so zero is not what gets written when the stick returns to the
            // centre.
            QS_iWriteVelocity(one, 1, 1, std::fabs(v) <= 0.001 ? m->velocityTable[0] : v);
        }
    }
    for (int a = 0; a < 3; ++a) {
        if (!changed[a]) continue;
        MotorList& l = axis_list(a);
        MotorInfo* primary = l.count > 0 ? l.motors[0] : nullptr;
        if (primary) {
            bool move = false;
            // Emulated hardware gets one relative step per bin change instead of a continuous
            // move: bin 3 moves by 1.5, bin -2 by -1.
            if (emulated) {
                if (bins[a] != 0) {
                    QS_iMoveRelative(l.motors, l.count, bins[a] * 0.5, 0, 0);
                    // The direction comes from the sign of the velocity, not of the bin, because a
                    // polarity of -1 reverses it. The target lies just inside the first motor's
                    // soft limit, and the whole axis list is sent there.
                    move = true;
                }
            } else if (velocity[a] > 0.001) {
                QS_iMoveAbsolute(l.motors, l.count, primary->softMax - 0.0001, 0, 0);
                move = true;
            } else if (velocity[a] < -0.001) {
                QS_iMoveAbsolute(l.motors, l.count, primary->softMin + 0.0001, 0, 0);
                move = true;
            }
            // These marks are what stop_axis looks for at the next bin change; without them the
            // move would not be stopped.
            if (move)
                for (int i = 0; i < l.count; ++i)
                    if (l.motors[i]) l.motors[i]->joystickMoving = 1;
        }
        // Updated last, since the passes above compare against the old bins.
        g_lastBin[a] = bins[a];
    }
    g_busy = 0;
    // Scans all axes, because one whose bin did not change may still be moving. Emulated moves
    // never count as busy.
    if (!emulated)
        for (int a = 0; a < 3; ++a)
            for (int i = 0; i < axis_list(a).count; ++i)
                if (axis_list(a).motors[i] && axis_list(a).motors[i]->joystickMoving) g_busy = 1;
    QS_vSetStageInMotion(g_busy);
    if (g_busy) {
        STG_vSetLmcMode(7);
    } else {
        // With no joystick motion left, the positions of the stage motors are read again.
        MotorList& s = IN_Hardware.stageList;
        QS_iReadPositions(s.motors, s.count);
    }
    return 0;
}

// Reflects the last bin change: a motor that has reached its limit while the stick is still held
// continues to count as busy.
int JYS_iIsBusy() {
    return g_busy;
}

// Type 0 means the configured type, and only 3 and 4 can be calibrated. Blocks for key presses
// throughout. The live ranges change only if the operator chooses to save and the file is written.
int JYS_iCalibrate(int type, int) {
    JoystickInfo& j = JYS_Info;
    if (type == 0) type = j.type;
    if (type != 3 && type != 4) {
        char text[64];
        std::snprintf(text, sizeof text, "Invalid joystick type (%d).\n", type);
        UTL_iPrintError("%s", text);
        return 1;
    }
    // Every step waits for a key: without an operator nothing can be done.
    if (!ct::console::has_operator()) {
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                      "JOYCAL: no operator at the controller console.\n");
        UTL_iPrintError("%s", COM_Reply.text);
        return 1;
    }
    if (type == 4 && !XKD_iIsConnected()) {
        UTL_iPrintError(
            "JYS_iCalibrate:  X-keys device is not currently connected, unable to continue!\n");
        return 1;
    }
    const std::string path = calibration_file(type);
    int divisions = 11, dead = 2;
    UTL_iPrintMessage("                            Joystick Calibration\n");
    UTL_iPrintMessage("                            ====================\n\n");
    static const char* const kNames[] = {"X-Axis", "Y-Axis", "Z-Axis"};
    static const char* const kFirst[] = {
        "\n Move the joystick as far left as possible (X).\n",
        "\n Move the joystick as far forward as possible (Y).\n",
        "\n Twist the joystick as far counter-clockwise as possible (Z).\n"};
    static const char* const kSecond[] = {
        "\n Move the joystick as far right as possible (X).\n",
        "\n Move the joystick as far back as possible (Y).\n",
        "\n Twist the joystick as far clockwise as possible (Z).\n"};
    int result[3][3];  // minimum, maximum, centre
    for (int a = 0; a < 3; ++a) {
        // Repeats the whole sequence for one axis until its values are usable; axes already
        // finished are kept.
        for (;;) {
            unsigned v[3];
            UTL_iPrintMessage(" \nCalibrating %s\n-----------------------\n", kNames[a]);
            UTL_iPrintMessage("%s", kFirst[a]);
            UTL_iPrintMessage(" Hold the joystick position and press any key to continue.\n");
            UTL_iGetKey();
            sample(type, v);
            unsigned first = v[a];
            UTL_iPrintMessage("\n Release the joystick and press any key to continue.\n");
            UTL_iGetKey();
            sample(type, v);
            unsigned c1 = v[a];
            UTL_iPrintMessage("%s", kSecond[a]);
            UTL_iPrintMessage(" Hold the joystick position and press any key to continue.\n");
            UTL_iGetKey();
            sample(type, v);
            unsigned second = v[a];
            // Sorting the two extremes makes the result independent of which end the device
            // reports as low. Direction is handled elsewhere, by the Y negation in the readers and
            // the configured polarity.
            int lo = static_cast<int>(first < second ? first : second);
            int hi = static_cast<int>(first < second ? second : first);
            if (lo == hi) {
                if (a < 2) {
                    UTL_iPrintMessage(
                        "\n The minimum and maximum positions are identical!  Please try again.\n");
                    continue;
                }
                // The normal outcome for the keypad, whose Z always reads 0: the range becomes
                // 0..65535, and the centre of 0 still passes the check below.
                UTL_iPrintMessage("\n The minimum and maximum positions are identical!\n");
                UTL_iPrintMessage("\n Assuming that the joystick has only XY.\n");
                lo = 0;
                hi = 65535;
            }
            UTL_iPrintMessage("\n Release the joystick and press any key to continue.\n");
            UTL_iGetKey();
            sample(type, v);
            // Averages two releases, one after each extreme, because a stick may settle
            // differently from each side: 32000 and 32600 give 32300.
            int centre = static_cast<int>((c1 + v[a]) / 2);
            if (centre < lo || centre > hi) {
                UTL_iPrintMessage("\nInvalid center position. Please try again.\n");
                continue;
            }
            UTL_iPrintMessage("\n %s calibration results: minimum=%d,  maximum=%d,  central=%d\n\n",
                              kNames[a], lo, hi, centre);
            result[a][0] = lo;
            result[a][1] = hi;
            result[a][2] = centre;
            break;
        }
    }
    UTL_iPrintMessage("Change the joystick resolution (yes is OK, no is recommended)? ");
    if (yes_key()) {
        for (;;) {
            UTL_iPrintMessage("How many divisions (default=%d, valid values=%d-%d)? ", divisions, 3,
                              19);
            char text[256];
            int n = 0, length = 0;
            if (UTL_iGetUserInput(1, text, &n, nullptr, &length) == 0 && n >= 3 && n <= 19) {
                divisions = n;
                break;
            }
            UTL_iPrintMessage("Invalid entry. Try again.\n");
            divisions = 11;
        }
        for (;;) {
            UTL_iPrintMessage(
                "How wide should the central, disabled region be (default=%d, valid "
                "values=%d-%d)? ",
                dead, 1, divisions / 2);
            char text[256];
            int n = 0, length = 0;
            if (UTL_iGetUserInput(1, text, &n, nullptr, &length) == 0 && n >= 1 &&
                n <= divisions / 2) {
                dead = n;
                break;
            }
            UTL_iPrintMessage("Invalid entry. Try again.\n");
            dead = 3;
        }
    }
    // Rounded up to odd for a true middle bin, as when loading. The defaults of 11 and 2 are saved
    // as 11 and 3, which JYS_iLoadCalibration turns into a threshold of 2.
    if (divisions % 2 == 0) ++divisions;
    divisions = divisions < 3 ? 3 : divisions > 19 ? 19 : divisions;
    if (dead % 2 == 0) ++dead;
    dead = std::min(divisions / 2, std::max(dead, 1));
    g_calibrated = 1;
    UTL_iPrintMessage("\nSave the calibration results (yes/no)? ");
    if (yes_key()) {
        // Writable for the rewrite; the old file kept under a dated name.
        ::chmod(path.c_str(), 0644);
        if (::access(path.c_str(), F_OK) == 0) {
            char backup[512];
            std::snprintf(backup, sizeof backup, "%s_%d", path.c_str(),
                          static_cast<int>(UTL_dElapsedSeconds(0)));
            UTL_iCopyFile(path, backup);
        }
        // A copy, so that a failed write leaves the configuration in use unchanged.
        JoystickInfo saved = j;
        for (int a = 0; a < 3; ++a) {
            saved.rawMin[a] = result[a][0];
            saved.rawMax[a] = result[a][1];
            saved.rawCentre[a] = result[a][2];
        }
        saved.bins = divisions;
        saved.deadBins = dead;
        if (write_calibration(path, saved)) {
            UTL_iPrintMessage("\nNew joystick calibration saved in %s\n\n", path.c_str());
            // Only the ranges and centres go live here. The number of bins and the dead threshold
            // stay as loaded, in step with the existing speed tables.
            for (int a = 0; a < 3; ++a) {
                j.rawMin[a] = result[a][0];
                j.rawMax[a] = result[a][1];
                j.rawCentre[a] = result[a][2];
            }
            set_bin_sizes();
        } else {
            UTL_iPrintError("ERROR:  unable to open joystick calibration data file.\n");
        }
    }
    ::chmod(path.c_str(), 0444);
    return 0;
}

}  // extern "C"

// Returns the module to its starting state, so JYS_iReadConfig must run before the joystick works
// again. It does not stop motors or clear their joystickMoving marks.
void JYS_vReset() {
    JYS_Info = JoystickInfo{};
    g_calibrated = 0;
    for (int a = 0; a < 3; ++a) {
        g_lastBin[a] = -100;
        g_prevBin[0][a] = g_prevBin[1][a] = 0;
    }
    g_busy = 0;
    g_unpluggedShown = false;
}
