// Focus-hold board: configuration, transport, opening, idling, closing,
// traces and their window values, the focus (Z) access and the information
// and pass-through commands.

#include "mc770/slio.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "mc770/cfg.h"
#include "mc770/coord.h"
#include "mc770/qs.h"
#include "mc770/simusb.h"
#include "mc770/usbctl.h"
#include "slio_internal.hpp"

// Drives the focus-hold board from configuration through opening, idling and closing, and turns
// its traces into per-window values. The board handle, the chosen transport and the start and stop
// command lists live together in g. Board commands pass through SLIO_iExchange, which calls the
// USB or the simulated transport by way of g.ops. SLIO_Open reads the settings first, because they
// choose the transport and fill the start list, then opens the device, sends that list and waits
// for the motor. Traces run from SLIO_SendTrace through SLIO_TraceToWindows to SLIO_SampleWindows,
// which averages the last two. The focus functions convert between virtual and stage Z, using the
// current X position.
SLIO_Settings SLIO_Config;

namespace {

using namespace slio;

void* usb_open(const char* identity, int index) {
    return USBCTL_iOpenDevice(identity, index);
}
void usb_close(void* device) {
    USBCTL_vCloseDevice(static_cast<UsbCtlDevice*>(device));
}
int usb_exchange(void* device, const char* command, char* reply, int size, int echo) {
    return USBCTL_iExchange(static_cast<UsbCtlDevice*>(device), command, reply, size, echo);
}
int usb_exchange_binary(void* device, const std::string& command, std::string* reply,
                        std::vector<std::uint16_t>* data) {
    return USBCTL_iExchangeBinary(static_cast<UsbCtlDevice*>(device), command, reply, data);
}

// Both tables have the same shape, so the rest of the module can stay unaware of which transport
// is in use. A handle must be closed through the table that opened it.
constexpr UsbDeviceOps kUsbOps = {usb_open, usb_close, usb_exchange, usb_exchange_binary};
constexpr UsbDeviceOps kSimOps = {SimUsb_iOpenDevice, SimUsb_vCloseDevice, SimUsb_iExchange,
                                  SimUsb_iExchangeBinary};

// A null device means the board is not open, and the functions below test for that. The two lists
// stay empty until build_lists fills them.
struct ModuleState {
    void* device = nullptr;
    int idle = 0;
    const UsbDeviceOps* ops = &kUsbOps;
    std::vector<std::string> startList, stopList;
};
ModuleState g;

// The casts to unsigned char are needed because isspace is undefined for negative char values. A
// string of blanks gives an empty result.
std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

// Sends each command of a list; failures are reported with `tag` and the
// rest are still sent.
void send_list(const std::vector<std::string>& list, const char* tag) {
    std::string reply;
    std::vector<std::uint16_t> data;
    for (const std::string& command : list) {
        // A positive result is a count of data words, which no command in these lists should
        // return, so anything but 0 is reported as a failure.
        int n = SLIO_iExchange(command, &reply, &data);
        if (n != 0)
            UTL_iPrintError("%s\n  Command: %s\n", tag, command.c_str());
        else if (reply.empty() || reply[0] != '~')
            UTL_iPrintError("%s\n  Command: %s\n Response: %s\n", tag, command.c_str(),
                            reply.c_str());
    }
}

// Unlike send_list, this stops at the first command that fails. The device is left open on
// failure, and SLIO_Open then closes it.
int start_board() {
    UTL_vLogMessage(" - Starting SLIO laser and wheel...\n", 1);
    std::string reply;
    std::vector<std::uint16_t> data;
    for (const std::string& command : g.startList) {
        int n = SLIO_iExchange(command, &reply, &data);
        if (n != 0) {
            UTL_iPrintError(" - Failed to intialize SLIO.\n  Command: %s\n", command.c_str());
            return -1;
        }
        // An accepted command is answered with a reply that starts with '~'. An empty reply is
        // tested first so that reply[0] is not taken for an answer.
        if (reply.empty() || reply[0] != '~') {
            UTL_iPrintError(" - Failed to intialize SLIO.\n  Command: %s\n Response: %s\n",
                            command.c_str(), reply.c_str());
            return -1;
        }
    }
    UTL_vLogPrintf(1, " - SLIO HW Version %s.\n", SLIO_GetSysInfo().c_str());
    return 0;
}

// Fills each list only while it is empty, so the commands from the first open are kept until
// SLIO_vResetModule replaces g.
void build_lists() {
    if (g.startList.empty()) {
        g.startList = {"AF,1\r", "AFC\r", "AFI," + std::to_string(SLIO_Config.laserPower) + "\r"};
        // A velocity from 1 up to but not including 40 is scaled by 2048 and truncated, so 10.5 is
        // sent as 21504. Outside that range, as with the default 0, no SBV command is sent.
        if (SLIO_Config.velocity >= 1.0 && SLIO_Config.velocity < 40.0)
            g.startList.push_back(
                "SBV,1," + std::to_string(static_cast<int>(SLIO_Config.velocity * 2048)) + "\r");
        g.startList.push_back("BME,1\r");
    }
    // Switches things off in the reverse order of the start list.
    if (g.stopList.empty()) g.stopList = {"BME,0\r", "AFI,0\r", "AF,0\r"};
}

// The primary X motor's and the first Z motor's positions.
double x_position() {
    const MotorList& x = IN_Hardware.xList;
    return x.count > 0 && x.motors[0] ? x.motors[0]->position : 0.0;
}
// Gives null when there is no Z motor, so callers must test the result before using it.
MotorInfo* z_motor() {
    const MotorList& z = IN_Hardware.zList;
    return z.count > 0 ? z.motors[0] : nullptr;
}

// The % operator keeps the sign of the dividend: -3 % 1000 is -3, which becomes 997 here.
// SLIO_TraceToWindows needs this for windows that begin before the first sample.
int positive_mod(long a, long n) {
    long r = a % n;
    return static_cast<int>(r < 0 ? r + n : r);
}

}  // namespace

namespace slio {

// The path is stored in *ini before the section is tested, so it can be set even when the result
// is false.
bool ini_has_section(std::string* ini) {
    char path[256];
    if (CFG_iCheckConfigFile(path) != 0) return false;
    *ini = path;
    char text[256];
    int r = CFG_iReadField(path, kSection, "Type", text, CFG_TEXT, nullptr, nullptr, nullptr,
                           nullptr, 0);
    // A missing, empty or malformed Type key still shows that the section exists; other results
    // count as no section.
    return r == CFG_OK || r == CFG_NO_KEY || r == CFG_EMPTY_VALUE || r == CFG_BAD_VALUE;
}

}  // namespace slio

// ---- window vectors ----

WindowVector& WindowVector::operator+=(const WindowVector& o) {
    for (int i = 0; i < kWindows; ++i) w[i] += o.w[i];
    return *this;
}
WindowVector& WindowVector::operator-=(const WindowVector& o) {
    for (int i = 0; i < kWindows; ++i) w[i] -= o.w[i];
    return *this;
}
// There is no test for a zero divisor, so callers must pass a nonzero one.
WindowVector& WindowVector::operator/=(double d) {
    for (double& v : w) v /= d;
    return *this;
}
double WindowVector::dot(const WindowVector& o) const {
    double s = 0.0;
    for (int i = 0; i < kWindows; ++i) s += w[i] * o.w[i];
    return s;
}
// Starts from 0, so the result is the largest change in either direction when applied to a
// difference of two vectors.
double WindowVector::maxAbs() const {
    double m = 0.0;
    for (double v : w) m = std::max(m, std::fabs(v));
    return m;
}
double WindowVector::largest() const {
    return *std::max_element(w, w + kWindows);
}
// Largest value over smallest: windows between 100 and 300 give 3. It is a ratio, so scaling all
// windows by the same factor does not change it.
double WindowVector::contrast() const {
    return largest() / *std::min_element(w, w + kWindows);
}
// The left operand is taken by value, so the compound operator works on a copy and the caller's
// vector is unchanged.
WindowVector operator+(WindowVector a, const WindowVector& b) {
    return a += b;
}
WindowVector operator-(WindowVector a, const WindowVector& b) {
    return a -= b;
}
WindowVector operator/(WindowVector a, double d) {
    return a /= d;
}

// Returns 0 when the contrast is below the configured threshold, otherwise the place of the
// strongest window in kFocusOrder, counted from 1. If window kFocusOrder[2] is strongest, the
// result is 3. On a tie the lowest window number wins.
int SLIO_PeakRank(const WindowVector& v) {
    if (SLIO_Config.checkThreshold > v.contrast()) return 0;
    int window = static_cast<int>(std::max_element(v.w, v.w + kWindows) - v.w);
    return 1 +
           static_cast<int>(std::find(kFocusOrder, kFocusOrder + kWindows, window) - kFocusOrder);
}

// ---- transport and traces ----

const UsbDeviceOps& SLIO_Transport() {
    return *g.ops;
}

void SLIO_vUseSimulatedTransport() {
    // A board opened on the USB transport is closed through it, not left
    // open behind the simulated one.
    if (g.device && g.ops != &kSimOps) {
        // This has to happen before g.ops changes, since the new table cannot close a handle made
        // by the old one. A device already opened on the simulated transport stays open.
        g.ops->close(g.device);
        UTL_iPrintMessage("Closed already open SLIO device\n");
        g.device = nullptr;
    }
    g.ops = &kSimOps;
}

// Both outputs are cleared first, so a failed call leaves nothing from an earlier exchange in
// them. The result is negative on failure, 0 for a reply without data, and otherwise the number of
// data words. Without an open device it is -1.
int SLIO_iExchange(const std::string& command, std::string* reply,
                   std::vector<std::uint16_t>* data) {
    reply->clear();
    data->clear();
    if (!g.device) return -1;
    return g.ops->exchangeBinary(g.device, command, reply, data);
}

// Failure is told in the text itself: an empty string when no device is open, a fixed message when
// the exchange does not return 0.
std::string SLIO_GetSysInfo() {
    if (!g.device) return "";
    std::string reply;
    std::vector<std::uint16_t> data;
    if (SLIO_iExchange("SYSINF,1\r", &reply, &data) != 0) return "Failed to get SLIO SYSINFO.";
    return trim(reply);
}

// Divides one wheel turn into ten equal segments and averages the samples around a centre in each.
// The two offsets shift the centres: windowOffset by whole segments, wheel_offset by samples.
WindowVector SLIO_TraceToWindows(const std::uint16_t* samples, int count, int wheel_offset,
                                 double fraction) {
    WindowVector out;
    if (count <= 0) return out;
    // The division is done on integers, so 1009 samples still give a spacing of 100.
    const double spacing = static_cast<double>(count / 10);
    const double half = spacing * fraction * 0.5;
    // With 1000 samples and a fraction of 0.5, the spacing is 100, half is 25 and width is 50
    // samples.
    const int width = static_cast<int>(2 * half);
    // Fewer than ten samples, or a very small fraction, leave nothing to average. Returning here
    // also avoids dividing by 0 below.
    if (width <= 0) return out;
    for (int i = 0; i < kWindows; ++i) {
        // With spacing 100, windowOffset 3 and wheel_offset -4, window 0 is centred at 346 and
        // window 9 at 1246, which wraps to 246 in a trace of 1000 samples.
        double centre = (i + 0.5 + SLIO_Config.windowOffset) * spacing + wheel_offset;
        while (centre >= count) centre -= count;
        // floor rounds a negative start downwards, where a plain cast would round towards 0. A
        // centre of 346 with half 25 starts at sample 321.
        long first = static_cast<long>(std::floor(centre - half));
        double sum = 0.0;
        // Indexes wrap at both ends because the trace is treated as one closed turn, so a window
        // may run over the end into the beginning.
        for (int k = 0; k < width; ++k) sum += samples[positive_mod(first + k, count)];
        out[i] = sum / width;
    }
    return out;
}

// Asks for a trace until data words arrive or maxSampleWait seconds have passed. *out is written
// only on success, while samples is cleared by every attempt.
int SLIO_SendTrace(WindowVector* out, std::vector<std::uint16_t>* samples) {
    using Clock = std::chrono::steady_clock;
    // A steady clock keeps the wait correct when the system time is changed.
    const auto start = Clock::now();
    std::string reply;
    int n = 0;
    // The time is tested after the request, so at least one attempt is made even with a wait of 0.
    // A reply without data and a failed exchange are both retried.
    do {
        n = SLIO_iExchange("SEND_TRACE\r", &reply, samples);
        if (n > 0) break;
    } while (std::chrono::duration<double>(Clock::now() - start).count() <
             SLIO_Config.maxSampleWait);
    if (n > 0 && !samples->empty()) {
        *out = SLIO_TraceToWindows(samples->data(), static_cast<int>(samples->size()),
                                   SLIO_Config.wheelOffset, SLIO_Config.windowFraction);
        return 0;
    }
    // The idle flag only selects the message; an idle board is still asked for a trace.
    if (g.idle)
        UTL_iPrintError("SLIO SEND_TRACE Failed: Steadyline is idle.\n");
    else
        UTL_iPrintError("SLIO SEND_TRACE Failed: %s\n", reply.c_str());
    return -1;
}

// Takes traces until two in a row differ by less than threshold in every window, then returns the
// mean of those two. The result is the index of the trace that settled, greatest if none did, or
// -1 if a trace failed, in which case *out is untouched. With threshold 150 and successive changes
// of 200 and 90, the result is 2 after three traces. greatest must be at least 2, since the mean
// needs two traces.
int SLIO_SampleWindows(WindowVector* out, double threshold, int greatest,
                       std::vector<std::uint16_t>* samples) {
    WindowVector previous, current;
    int result = greatest;
    for (int i = 0;; ++i) {
        previous = current;
        if (SLIO_SendTrace(&current, samples) != 0) return -1;
        // The first trace has no predecessor to be compared with.
        if (i > 0) {
            double change = (current - previous).maxAbs();
            if (change < threshold) {
                result = i;
                break;
            }
            if (verbosity() > 2)
                UTL_iPrintMessage("Sample2: %f exceeds threshold of %f. Resampling.\n", change,
                                  threshold);
        }
        // Tested after the comparison, so the last allowed trace can still count as settled.
        if (i + 1 >= greatest) break;
    }
    *out = (current + previous) / 2.0;
    return result;
}

// ---- configuration, opening and closing ----

extern "C" {

// Settings keep their present values when the section is missing, and the result is 0 either way.
// Type decides what follows: 0 is disabled, 1 or more uses the board, and a negative value selects
// the simulation.
int SLIO_ReadConfig() {
    UTL_iPrintMessage("Reading Steadyline Auto Focus configuration...\n");
    SLIO_Settings& c = SLIO_Config;
    std::string ini;
    if (ini_has_section(&ini)) {
        const char* f = ini.c_str();
        // The result of the read is ignored, so a key that cannot be read raises no error here.
        auto read_i = [&](const char* key, int* v) {
            CFG_iReadField(f, kSection, key, nullptr, CFG_INT, v, nullptr, nullptr, nullptr, 0);
        };
        auto read_d = [&](const char* key, double* v) {
            CFG_iReadField(f, kSection, key, nullptr, CFG_DOUBLE, nullptr, nullptr, nullptr, v, 0);
        };
        read_i("Type", &c.type);
        // Cleared first so that a missing key gives 0 and not the velocity of an earlier read. 0
        // lies below the range for which build_lists adds a speed command.
        c.velocity = 0.0;
        read_d("Velocity", &c.velocity);
        read_d("Window Fraction", &c.windowFraction);
        // Milliseconds in the file; a missing key keeps the present wait.
        double wait_ms = c.maxSampleWait * 1000.0;
        // A value of 500 in the file becomes a wait of 0.5 seconds.
        read_d("Max Sample Wait", &wait_ms);
        c.maxSampleWait = wait_ms / 1000.0;
        read_i("Wheel Offset", &c.wheelOffset);
        read_i("Window Offset", &c.windowOffset);
        read_i("Normalize Measure", &c.normalizeMeasure);
        read_d("Damper", &c.damper);
        read_d("Z LMC", &c.zLmc);
        read_i("Filter Width", &c.filterWidth);
        read_i("Laser Power", &c.laserPower);
        read_d("Curve Factor", &c.curveFactor);
        read_d("Check Threshold", &c.checkThreshold);
        read_d("Move Limit", &c.moveLimit);
        read_i("LUT Method", &c.lutMethod);
    }
    if (c.type >= 1) UTL_iPrintMessage(" - Steadyline Auto Focus Enabled...\n");
    if (c.type < 0) {
        UTL_iPrintMessage(" - Steadyline Auto Focus Simulation Enabled...\n");
        // The switch must come before SLIO_Open opens the device. A later positive Type does not
        // switch back; SLIO_vResetModule restores the USB table.
        SLIO_vUseSimulatedTransport();
    }
    return 0;
}

// Every failure after the settings are read ends in SLIO_Close, so a -1 result leaves no device
// open.
int SLIO_Open() {
    if (g.device) {
        g.ops->close(g.device);
        UTL_iPrintMessage("Closed already open SLIO device\n");
        g.device = nullptr;
    }
    SLIO_ReadConfig();
    // A disabled board counts as success, so a result of 0 does not prove that a device is open.
    if (SLIO_Config.type == 0) return 0;
    build_lists();
    g.device = g.ops->open(kFocusHoldIdentity, 0);
    // The start commands are sent only if the open gave a handle.
    if (g.device && start_board() == 0) {
        UTL_iPrintMessage("Opened SLIO device.\n");
        if (SLIO_CheckSpeed() == 0) return 0;
        UTL_iPrintError("Failed to open SLIO device, Brushless motor did not start\n");
        // The laser and wheel have already been started here, and SLIO_Close sends the commands
        // that stop them before it releases the handle.
        SLIO_Close();
        return -1;
    }
    UTL_iPrintError("Failed to open SLIO device.\n");
    SLIO_Close();
    return -1;
}

// Polls the measured motor speed every 50 ms and wants six readings in a row within 20% of the set
// speed. It returns -1 only when that has not happened after 200 polls. A board that does not
// answer the speed queries is passed with 0.
int SLIO_CheckSpeed() {
    UTL_iPrintMessage(" - Checking SLIO Velocity\n");
    std::string reply;
    std::vector<std::uint16_t> data;
    if (SLIO_iExchange("GBV,1\r", &reply, &data) != 0) {
        UTL_iPrintError(" - Invalid return from GBV, old firmware.\n");
        return 0;
    }
    // The first character of the reply is skipped, so "~20480" reads as 20480.
    const int set = reply.empty() ? 0 : std::atoi(reply.c_str() + 1);
    int stable = 0;
    bool wasStable = false;
    for (int i = 1;; ++i) {
        UTL_iSleepSeconds(0.05);
        if (SLIO_iExchange("GBRV,1\r", &reply, &data) != 0 || (!reply.empty() && reply[0] == '!')) {
            UTL_iPrintError(" - Invalid return from GBRV, old firmware.\n");
            return 0;
        }
        const int measured = reply.empty() ? 0 : std::atoi(reply.c_str() + 1);
        // For a set speed of 20480 the tolerance is 4096: a reading of 17000 passes and 16000 does
        // not. The comparison is strict, so a set speed of 0 can never count as stable.
        if (0.2 * set > std::abs(set - measured))
            ++stable;
        else
            stable = 0;
        // A reading outside the tolerance restarts the count, so the earliest success is at the
        // sixth poll, after about 0.30 seconds.
        if (stable > 5) {
            if (!wasStable)
                UTL_iPrintMessage(" - Brushless motor stable in %5.2f seconds.\n", i * 50 / 1000.0);
            wasStable = true;
            // At verbosity 3 and above the polling goes on to the limit so that the speed can be
            // followed in the output. wasStable remembers the success for the return below.
            if (verbosity() < 3) return 0;
        }
        // 200 polls of 50 ms make about 10 seconds, plus the time of the exchanges.
        if (i >= 200) {
            if (wasStable) return 0;
            UTL_iPrintError(" - SLIO stability not reached after %5.1f seconds.\n",
                            (i + 1) * 50 / 1000.0);
            return -1;
        }
        if (verbosity() > 1) UTL_iPrintMessage("SLIO_CheckSpeed,%d,%d,%d\n", i, set, measured);
    }
}

void SLIO_Close() {
    if (!g.device) return;
    UTL_iPrintMessage("Turning off SLIO laser, wheel, and closing device.");
    // The stop commands need the open handle, so they come before the close. Failures among them
    // are printed and do not keep the device from being closed.
    send_list(g.stopList, "Failure during SLIO_close.");
    g.ops->close(g.device);
    g.device = nullptr;
}

// A nonzero flag sends the stop list and 0 sends the start list, with the device kept open in both
// cases. Restarting also waits for the motor through SLIO_CheckSpeed.
void SLIO_idle(int flag) {
    if (!g.device) return;
    UTL_iPrintMessage("%s SLIO Module.\n", flag ? "Idling" : "Restarting");
    send_list(flag ? g.stopList : g.startList, "Failure during SLIO_idle.");
    if (!flag && SLIO_CheckSpeed() != 0)
        UTL_iPrintError("Failure during SLIO_idle, Bushless motor did not start\n");
    // Records the state that was asked for; failed commands or a motor that did not start are
    // printed but do not change it.
    g.idle = flag;
}

int SLIO_IsConfigured() {
    return g.device ? 1 : 0;
}

int SLIO_IsIdle() {
    return g.idle;
}

// Fills in the error reply itself, so a command handler can return at once when this gives 1.
int SLIO_NotOpen() {
    if (g.device) return 0;
    COM_Reply.status = -1;
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "SLIO device is not open.\n");
    return 1;
}

int SLIO_StaleTrace() {
    std::string reply;
    std::vector<std::uint16_t> data;
    // Only the exchange result counts here; the reply text is not examined, and a reply that
    // carries data words is taken as a failure.
    return SLIO_iExchange("STALE_TRACE\r", &reply, &data) == 0 ? 0 : -1;
}

// ---- focus (Z) access ----

double SLIO_GetZ() {
    MotorInfo* z = z_motor();
    double vx = 0, vy = 0, vz = 0;
    QS_iConvertStageToVirtual(-4, x_position(), 0.0, z ? z->position : 0.0, &vx, &vy, &vz, 0);
    return vz;
}

// Takes a virtual Z, while the limits, the overshoot and the motor move are in stage units.
// Returns 1 without moving when the target is refused, otherwise the result of the final move.
int SLIO_MoveZ(double z) {
    double sx = 0, sy = 0, sz = 0;
    QS_iConvertVirtualToStage(-4, x_position(), 0.0, z, &sx, &sy, &sz, 0);
    MotorList& list = IN_Hardware.zList;
    MotorInfo* first = z_motor();
    // The focus keeps to the Z axis' boundaries like the stage commands: a
    // target outside them (or not a number) moves nothing, and the overshoot
    // stops at the boundary.
    if (first && !(sz >= first->softMin && sz <= first->softMax)) {
        UTL_iPrintError("SLIO_MoveZ: focus target %.3f is outside the Z boundaries (%.3f, %.3f).\n",
                        sz, first->softMin, first->softMax);
        return 1;
    }
    // An upward move first goes past the target by zLmc and then comes back, so with a positive
    // zLmc the target is reached from above in both directions. From 10 to 20 with zLmc 5, the
    // stage goes to 25 and then 20; from 10 to 5 it goes directly.
    if (first && sz > first->position) {
        const double over = sz + SLIO_Config.zLmc;
        if (std::isfinite(over))
            QS_iMoveAbsolute(list.motors, list.count,
                             std::clamp(over, first->softMin, first->softMax), 1, 0);
    }
    return QS_iMoveAbsolute(list.motors, list.count, sz, 1, 0);
}

int SLIO_StageMoving() {
    const MotorList& stage = IN_Hardware.stageList;
    for (int i = 0; i < stage.count; ++i)
        if (stage.motors[i] && QS_iIsBusy(stage.motors[i])) return 1;
    return 0;
}

// ---- commands ----

int SLIO_OpenCommand() {
    if (COM_Command.argCount == 1 && std::strcmp(COM_Command.args[0], "sim") == 0)
        SLIO_vUseSimulatedTransport();
    if (SLIO_Open() != 0) {
        COM_Reply.status = -1;
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                      "SLIO_OPEN: Failed to open SLIO device.\n");
        return 0;
    }
    ack();
    return 0;
}

int SLIO_CloseCommand() {
    SLIO_Close();
    ack();
    return 0;
}

// Does not require an open board: without one the reply is "0," with an empty version.
int SLIO_InfoCommand() {
    reply_ok("%d,%s", g.device ? 1 : 0, SLIO_GetSysInfo().c_str());
    return 0;
}

int SLIO_PassThroughCommand() {
    if (SLIO_NotOpen()) return 0;
    // Works on the raw line, so the board's command keeps its commas and its case.
    // "SLIO_CMD,GBV,1;\" is sent as "GBV,1" and a carriage return.
    std::string line = COM_Command.raw;
    std::string lower = line;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The lower-case copy has the same length, so a position found in it is valid in the original
    // line. The 9 below is the length of "slio_cmd,".
    size_t at = lower.find("slio_cmd,");
    if (at != std::string::npos) line.erase(at, 9);
    // Trimming has to come before the carriage return is put in, as it would be stripped as a
    // blank otherwise.
    line = trim(line);
    size_t end = line.rfind(";\\");
    if (end != std::string::npos) line.replace(end, 2, "\r");
    UTL_iPrintMessage("SLIO request: %s\n", line.c_str());
    std::string reply;
    std::vector<std::uint16_t> data;
    int n = SLIO_iExchange(line, &reply, &data);
    // Only a negative result is a failure here, because a positive one is the number of data words
    // to be saved.
    if (n < 0) {
        COM_Reply.status = -1;
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "Failed to send SLIO command.\n");
        return 0;
    }
    UTL_iPrintMessage("SLIO response: %s", reply.c_str());
    if (n > 0) {
        UTL_iPrintMessage("Saving %d word block of data to slio.txt.\n", n);
        // Beside the sweeps under the root, written whole and never through a link.
        const std::string path = UTL_sMapPath(SLIO_SweepFolder() + "/slio.txt");
        UTL_WholeFile file;
        bool saved = file.open(path);
        if (saved)
            for (std::uint16_t w : data)
                std::fprintf(file.stream(), "%u\n", static_cast<unsigned>(w));
        // commit is tried only on a file that was opened, and a failure of either step gives the
        // same error reply.
        if (!saved || !file.commit())
            return fail_printed("SLIO_CMD: unable to write %s: %s.\n", path.c_str(),
                                std::strerror(errno));
    }
    ack();
    return 0;
}

}  // extern "C"

// The handle is closed before g is replaced, since the assignment would lose it. Afterwards the
// lists are empty, the USB transport is in force and the settings are back at their defaults.
void SLIO_vResetModule() {
    if (g.device) g.ops->close(g.device);
    g = ModuleState();
    SLIO_Config = SLIO_Settings();
    SLIO_Watch = SLIO_WatchState();
    slio::reset_set_points();
    slio::reset_lookup();
    SimUsb_vReset();
}
