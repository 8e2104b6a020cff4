// The stage-motor controller's command protocol: each qs_ call becomes one
// command line, exchanged over the build's link, and its reply is parsed.
// Built twice: QS_SERIAL selects the serial build's behaviour.

#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qs32/qs32.h"
#include "transport.h"

namespace {

constexpr int kChannels = 15;
constexpr double kCurrentFull = 2.46;
constexpr int kLineMax = 127;  // characters of a command line before its carriage return

// The range checks compare with this count. It is 0 until the start has got past INIT and 0 again
// after qs_exit, so a checked call made too early is refused before g_eprom is read. These
// variables are shared by all calls without a lock, so calls must not overlap.
int g_channels = 0;
int g_initialised = 0;
// Indexed by channel number, with entry 0 unused. The start leaves -1 for a channel that gave no
// usable answer; a version above 0 marks a channel that can be used.
double g_eprom[kChannels + 1];
double g_firmware = 0.0;
int g_echo = 0;
// Kept because read_line folds a failed exchange and a refusal into the same -1; qs_read_cnfgdata
// looks here to tell them apart.
int g_last = 0;       // result of the last exchange
char g_command[129];  // 127 characters, the carriage return and the NUL
// Each exchange overwrites this buffer and read_line cuts it in place, so a pointer into it is
// good only until the next exchange.
char g_reply[512];
char g_units[10];

#ifdef QS_SERIAL
constexpr bool kSerial = true;
#else
constexpr bool kSerial = false;
#endif

// The pause after INIT while the controller starts its channels. A test
// whose simulated controller needs none names a shorter one (milliseconds,
// at most the full pause) in MC770_STAGE_INIT_MS.
void pause_after_init() {
    long ms = 4000;
    if (const char* v = std::getenv("MC770_STAGE_INIT_MS"); v && *v) {
        char* end = nullptr;
        const long asked = std::strtol(v, &end, 10);
        // The whole text must be a number, and it can only shorten the pause: "250" gives 250 ms,
        // while "9000", "-1" and "2s" leave 4000.
        if (*end == '\0' && asked >= 0 && asked < ms) ms = asked;
    }
    if (ms > 0) usleep(static_cast<useconds_t>(ms) * 1000);
}

void error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

// The reply text after its "~" or "!".
char* body() {
    // The serial build's reply starts with the text itself. In the USB build an empty reply must
    // not be stepped over, because its first byte is already the NUL.
    if (kSerial) return g_reply;
    return g_reply[0] ? g_reply + 1 : g_reply;
}

// Formats the command line (adds the carriage return) and exchanges it:
// 0 "~", 1 another reply, -1 the exchange failed (reported here in the USB
// build, by the serial layer in the other).
int exchange(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // One byte is held back for the carriage return: 127 characters fill indexes 0 to 126, the
    // carriage return goes to 127 and the NUL to 128, the last of the 129. vsnprintf returns the
    // length the full line would have had, so a cut line shows up as n above 127.
    int n = std::vsnprintf(g_command, sizeof g_command - 1, format, args);
    va_end(args);
    if (n < 0) return -1;
    // A cut line would be another command (a move to another position).
    if (n > kLineMax) {
        error("qs32: a command line of %d characters is longer than %d; not sent.\n", n, kLineMax);
        g_last = -1;
        return -1;
    }
    g_command[n] = '\r';
    g_command[n + 1] = '\0';
    int rc = QST_iExchange(g_command, g_reply, sizeof g_reply, g_echo);
    if (rc < 0 && !kSerial) error("Q3USB: error during device communication.\n");
    g_last = rc;
    return rc;
}

// Tests the range first, so that g_eprom is not indexed outside its table, and then wants a
// version above 0: both the -1 left by the start and a version read as 0 fail. It prints the
// reason itself, so its callers just return.
bool valid(int channel) {
    if (channel < 1 || channel > g_channels || g_eprom[channel] < 1e-20) {
        double eprom = channel >= 1 && channel <= kChannels ? g_eprom[channel] : -1.0;
        error("Invalid stepper motor number: %d (Max Channels=%d, EPROM %.4f)\n", channel,
              g_channels, eprom);
        return false;
    }
    return true;
}

// Formats a motion or setting command, sends it, and folds a refusal and a failed exchange into
// -1. The %f of a huge value can outgrow even this buffer: 1e300 needs more than 300 digits, and
// the returned length gets it refused here.
int write_line(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char line[256];
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0 || n >= static_cast<int>(sizeof line)) {
        error("qs32: a command line of %d characters is longer than %d; not sent.\n", n, kLineMax);
        return -1;
    }
    // The line is passed as an argument and not as the format, so a percent sign in a unit text is
    // sent as it stands.
    return exchange("%s", line) == 0 ? 0 : -1;
}

// A position or distance the controller cannot take: nothing is sent.
bool refused_target(const char* word, double value) {
    // False for NaN and both infinities, which the number formats would put into the command as
    // words such as "nan" or "inf".
    if (std::isfinite(value)) return false;
    error("qs32: %s with a value that is not finite; not sent.\n", word);
    return true;
}

// A read: -1 failed or not "~", -2 no comma, -3 another channel; else the
// value text in *value and 0.
int read_line(int channel, char** value, const char* format, ...) {
    va_list args;
    va_start(args, format);
    char line[128];
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (exchange("%s", line) != 0) return -1;
    char* text = body();
    // For the USB reply "~3,12.5" body() gives "3,12.5"; the cut at the first comma leaves "3" to
    // compare with the channel and "12.5" as the value, which still lies inside g_reply.
    char* comma = std::strchr(text, ',');
    if (!comma) return -2;
    *comma = '\0';
    if (std::atoi(text) != channel) return -3;
    *value = comma + 1;
    return 0;
}

// On failure *out keeps its old value, which is why the qs_get_ callers preset theirs. A value
// text that is not a number gives 0 with a result of 0. The channel argument is what the reply
// must name; arg only fills the format.
int read_int(int channel, int* out, const char* format, int arg) {
    char* value = nullptr;
    int rc = read_line(channel, &value, format, arg);
    if (rc == 0 && out) *out = static_cast<int>(std::strtol(value, nullptr, 10));
    return rc;
}

int read_real(int channel, double* out, const char* format, int arg) {
    char* value = nullptr;
    int rc = read_line(channel, &value, format, arg);
    if (rc == 0 && out) *out = std::strtod(value, nullptr);
    return rc;
}

int read_real2(int channel, double* out, const char* format, int a, int b) {
    char* value = nullptr;
    int rc = read_line(channel, &value, format, a, b);
    if (rc == 0 && out) *out = std::strtod(value, nullptr);
    return rc;
}

// Adding 0.49 before the cast rounds to the nearest code: a current of 1.0 gives 103.66 + 0.49 and
// so 104, where the cast alone would give 103.
int code_of(double value) {
    return static_cast<int>(value * 255.0 / kCurrentFull + 0.49);
}

const char* on_off(int on) {
    return on ? "ON" : "OFF";
}

// Sends the line to one channel or (-1) to each in turn: home and reset.
int each_channel(const char* word, int channel) {
    if (channel == -1) {
        // Addresses the channels without looking at g_eprom, unlike qs_park. A refusal ends the
        // loop, so later channels get no line; a failed exchange ends it only in the serial build.
        for (int c = 1; c <= g_channels; ++c) {
            int rc = exchange("%s,%d", word, c);
            if (rc == 1 || (kSerial && rc != 0)) return -1;
        }
        return 0;
    }
    if (channel <= 0) return 0;
    int rc = exchange("%s,%d", word, channel);
    if (rc == 1) return -1;
    if (rc < 0) return kSerial ? -1 : 0;
    return 0;
}

void read_firmware() {
    char* comma = std::strchr(g_reply, ',');
    if (comma) g_firmware = std::strtod(comma + 1, nullptr);
}

// A refusal stops the USB start with 666, whereas a failed exchange is reported by exchange and
// passed over; the CKS line is stricter and must succeed. The versions are asked for last, after
// INIT, its pause and SYSINF.
int init_usb() {
    int rc = exchange("ver");
    if (rc == 1 && std::strncmp(g_reply, "!S", 2) == 0) {
        // The 8 counts the seven characters of CKS,OFF and the carriage return. The line goes
        // straight to the link, so g_last is not set.
        std::snprintf(g_command, sizeof g_command, "8,CKS,OFF\r");
        rc = QST_iExchange(g_command, g_reply, sizeof g_reply, g_echo);
        if (rc < 0) error("Q3USB: error during device communication.\n");
        if (rc != 0) {
            error("Q3USB: unable to disable command checksum.\n");
            return 666;
        }
    }
    rc = exchange("WNV,TBK");
    if (rc > 0) {
        error("Q3USB: failed to enable TBK commands.\n");
        return 666;
    }
    rc = exchange("INIT");
    if (rc > 0) {
        error("Q3USB: error requesting quietstep init.\n");
        return 666;
    }
    pause_after_init();
    g_channels = kChannels;
    rc = exchange("SYSINF,1");
    if (rc > 0) {
        error("Q3USB: unable to enable quietstep command set.\n");
        return 666;
    }
    if (rc == 0) {
        if (!g_reply[0]) {
            error("Q3USB: invalid system information received.\n");
            return 666;
        }
        read_firmware();
    }
    for (int c = 1; c <= kChannels; ++c) {
        // Preset before the question, so that a failed exchange, a refusal or a reply naming
        // another channel leaves the channel marked absent. An absent channel does not fail the
        // start.
        g_eprom[c] = -1.0;
        rc = exchange("RVER,%d", c);
        if (rc < 0) continue;
        if (!g_reply[0]) {
            error("Q3USB: unable to retrieve channel %d EPROM version.\n", c);
        } else if (rc != 0) {
            error("Q3USB: error requesting channel %d EPROM version.\n", c);
        } else {
            char* comma = std::strchr(g_reply, ',');
            // The + 1 skips the mark: "~4,5.12" names channel 4 and gives version 5.12.
            if (comma && std::atoi(g_reply + 1) == c) g_eprom[c] = std::strtod(comma + 1, nullptr);
        }
    }
    return 0;
}

// Only WNV,TBK can end the serial start. The results of ECHO,OFF and INIT are not looked at, and a
// failed SYSINF leaves the firmware version as it was. QST_vPurge runs between these steps and
// again after the pause.
int init_serial() {
    QST_vPurge();
    exchange("ECHO,OFF");
    QST_vPurge();
    if (exchange("WNV,TBK") != 0) {
        error("qs_init: unable to enable quietstep command set.\n");
        return 666;
    }
    QST_vPurge();
    exchange("INIT");
    pause_after_init();
    QST_vPurge();
    g_channels = kChannels;
    if (exchange("SYSINF,1") == 0 && g_reply[0]) read_firmware();
    QST_vPurge();
    for (int c = 1; c <= kChannels; ++c) {
        g_eprom[c] = -1.0;
        if (exchange("RVER,%d", c) != 0) {
            error("qs_init: unable to retrieve channel %d EPROM version.\n", c);
            continue;
        }
        char* comma = std::strchr(g_reply, ',');
        if (comma && std::atoi(g_reply) == c) g_eprom[c] = std::strtod(comma + 1, nullptr);
    }
    return 0;
}

}  // namespace

extern "C" {

// ---- start and end ----

int qs_init(void) {
    // A repeated call returns at once, without another INIT and its pause. The flag is set only
    // after a complete start, so a start that failed can be tried again.
    if (g_initialised) return 0;
    if (QST_iOpen() != 0) return 666;
    int rc = kSerial ? init_serial() : init_usb();
    if (rc != 0) return rc;
    g_initialised = 1;
    return 0;
}

int qs_exit(void) {
    QST_vClose();
    g_channels = 0;
    g_initialised = 0;
    return 0;
}

int qs_setcomm(int port, int baud) {
    QST_vSetComm(port, baud);
    return 0;
}

// The flag goes along with each exchange. The serial build returns the flag itself, so a result
// other than 0 does not mean failure.
int qs_setdebugcomm(int on) {
    g_echo = on;
    return kSerial ? on : 0;
}

int qs_read_initialized(int* flag) {
    if (flag) *flag = g_initialised;
    return 0;
}

// Changes the flag without touching the link: 0 makes the next qs_init run the whole start again,
// any other value makes it return at once.
int qs_write_initialized(int flag) {
    g_initialised = flag;
    return 0;
}

int qs_get_version(void) {
    return kSerial ? 34 : 35;
}

int qs_get_dll_version(void) {
    return kSerial ? 0x610 : 0x710;
}

double qs_get_firmware_ver(void) {
    return g_firmware;
}

int qs_read_dll_version(int* version) {
    if (version) *version = qs_get_dll_version();
    return 0;
}

int qs_get_initialized(void) {
    int flag = 0;
    return qs_read_initialized(&flag) == 0 ? flag : -1;
}

// The channel's EPROM version as a code: the whole part times 256 plus the
// first two decimals (4.12 gives 1036); 0 for a version that is not positive.
int qs_read_eprom_version(int channel, int* code) {
    if (channel < 1 || channel > g_channels) return -1;
    const double v = g_eprom[channel];
    int c = 0;
    if (v > 0.0) {
        const int w = static_cast<int>(v);
        // The factor 101 makes up for the cast: 4.12 - 4 can lie slightly under 0.12, and times
        // 100 it could be cut to 11, while 12.12 is cut to 12. At .99 the product is 99.99, still
        // 99.
        c = w * 256 + static_cast<int>((v - w) * 101.0);
    }
    if (code) *code = c;
    return 0;
}

int qs_get_eprom_version(int channel) {
    int code = 0;
    return qs_read_eprom_version(channel, &code) == 0 ? code : -1;
}

// Fails only for a channel number out of range. An absent channel succeeds and yields -1.0, so
// qs_get_eprom_version2 returns -1.0 in both cases.
int qs_read_eprom_version2(int channel, double* version) {
    if (channel < 1 || channel > g_channels) return -1;
    if (version) {
        *version = 0.0;
        *version = g_eprom[channel];
    }
    return 0;
}

double qs_get_eprom_version2(int channel) {
    double v = 0.0;
    return qs_read_eprom_version2(channel, &v) == 0 ? v : -1.0;
}

int qs_get_capability(int channel, int kind, double* value) {
    if (!valid(channel)) return 0;
    double v = g_eprom[channel];
    switch (kind) {
        case 1:
            if (value) *value = v >= 5.0 ? 1e-38 : 4.0;
            return 1;
        case 2:
            return v >= 3.04;
        case 3:
        case 4:
        case 6:
            return v >= 5.0;
        case 5:
            return v >= 3.0;
        case 7:
            return v >= 3.07;
        default:
            error("qs_get_capability %d: %d is an unrecognized capability.\n", channel, kind);
            return 0;
    }
}

// ---- motion ----

int qs_move_absolute(int channel, double position) {
    if (refused_target("MA", position)) return -1;
    return write_line("MA,%d,%12.3f", channel, position);
}

int qs_move_relative(int channel, double distance) {
    if (refused_target("MR", distance)) return -1;
    return write_line("MR,%d,%12.3f", channel, distance);
}

int qs_home(int channel) {
    return each_channel("HOME", channel);
}

int qs_reset(int channel) {
    return each_channel("RES", channel);
}

// With -1, channels without a version above 0 are skipped. The USB build goes on past failures and
// returns 0 if at least one channel accepted; the serial build stops at the first failure. With no
// usable channel the result is -1.
int qs_park(int channel) {
    if (channel == -1) {
        bool answered = false;
        for (int c = 1; c <= g_channels; ++c) {
            if (g_eprom[c] <= 0.0) continue;
            int rc = exchange("P,%d", c);
            if (kSerial && rc != 0) return -1;
            if (rc == 0) answered = true;
        }
        return answered ? 0 : -1;
    }
    if (!valid(channel)) return -1;
    return exchange("P,%d", channel) == 0 ? 0 : -1;
}

// More lenient than qs_park: in the USB build a failed exchange still counts as success, and -1
// with no usable channel gives 0. A refusal ends the loop in both builds.
int qs_unpark(int channel) {
    if (channel == -1) {
        for (int c = 1; c <= g_channels; ++c) {
            if (g_eprom[c] <= 0.0) continue;
            int rc = exchange("U,%d", c);
            if (rc == 1 || (kSerial && rc != 0)) return -1;
        }
        return 0;
    }
    if (!valid(channel)) return -1;
    int rc = exchange("U,%d", channel);
    if (rc == 1) return -1;
    if (rc < 0) return kSerial ? -1 : 0;
    return 0;
}

// With -1 a bare "S" is sent without a look at the channel table. A single channel's number
// follows the letter directly, as in "S3". A refused channel gives no message, and its code
// differs between the builds.
int qs_stop(int channel) {
    if (channel == -1) return exchange("S") == 0 ? 0 : -1;
    if (channel < 1 || channel > g_channels || g_eprom[channel] < 0.0) return kSerial ? -1 : -2;
    return exchange("S%d", channel) == 0 ? 0 : -1;
}

int qs_get_motor_busy(int channel, int* busy) {
    return read_int(channel, busy, "RBUSY,%d", channel);
}

int qs_read_position(int channel, double* position) {
    return read_real(channel, position, "RP,%d", channel);
}

// A failure gives -1.0, which can also be a real position; use qs_read_position where the
// difference matters.
double qs_get_position(int channel) {
    double p = 0.0;
    return qs_read_position(channel, &p) == 0 ? p : -1.0;
}

int qs_write_position(int channel, double position) {
    if (refused_target("WP", position)) return -1;
    return write_line("WP,%d,%f", channel, position);
}

// The status word is read as hexadecimal, so "1F" gives 31. Text that does not start with a
// hexadecimal number, such as "PK", gives status 0 and a message, but the call still returns 0.
int qs_read_status(int channel, int* status) {
    char* value = nullptr;
    int rc = read_line(channel, &value, "RS,%d", channel);
    if (rc == -3) {
        // The read cut the reply at its comma: the line shows it whole.
        char* channel_field = body();
        channel_field[std::strlen(channel_field)] = ',';
        error("qs_read_status: motor number mismatch (%d / %s).\n", channel, g_reply);
        return -3;
    }
    if (rc != 0) return rc;
    char* end = nullptr;
    long word = std::strtol(value, &end, 16);
    if (end == value) {
        if (status) *status = 0;
        error("qs_read_status: invalid status word (%s).\n", value);
        return 0;
    }
    if (status) *status = static_cast<int>(word);
    return 0;
}

// ---- settings and encoders ----

int qs_write_absleft(int channel, double limit) {
    if (!valid(channel)) return -1;
    return write_line("WAL,%d,%f", channel, limit);
}

int qs_write_absright(int channel, double limit) {
    if (!valid(channel)) return -1;
    return write_line("WAR,%d,%f", channel, limit);
}

int qs_read_absleft(int channel, double* limit) {
    if (!valid(channel)) return -1;
    return read_real(channel, limit, "RAL,%d", channel);
}

int qs_read_absright(int channel, double* limit) {
    if (!valid(channel)) return -1;
    return read_real(channel, limit, "RAR,%d", channel);
}

double qs_get_absleft(int channel) {
    double v = 0.0;
    return qs_read_absleft(channel, &v) == 0 ? v : -1.0;
}

double qs_get_absright(int channel) {
    double v = 0.0;
    return qs_read_absright(channel, &v) == 0 ? v : -1.0;
}

// The index is part of the command word and the channel follows it: index 2 on channel 4 at 0.5 is
// sent as "WV2,4,0.500000". The acceleration and read commands are built the same way.
int qs_write_vel(int channel, int index, double velocity) {
    if (!valid(channel)) return -1;
    return write_line("WV%d,%d,%f", index, channel, velocity);
}

int qs_read_vel(int channel, int index, double* velocity) {
    if (!valid(channel)) return -1;
    return read_real2(channel, velocity, "RV%d,%d", index, channel);
}

int qs_write_accel(int channel, int index, double acceleration) {
    if (!valid(channel)) return -1;
    return write_line("WA%d,%d,%f", index, channel, acceleration);
}

int qs_read_accel(int channel, int index, double* acceleration) {
    if (!valid(channel)) return -1;
    return read_real2(channel, acceleration, "RA%d,%d", index, channel);
}

int qs_write_bvel(int channel, double velocity) {
    if (!valid(channel)) return -1;
    return write_line("WB,%d,%f", channel, velocity);
}

int qs_read_bvel(int channel, double* velocity) {
    if (!valid(channel)) return -1;
    return read_real(channel, velocity, "RB,%d", channel);
}

int qs_write_motor_steps(int channel, int steps) {
    if (!valid(channel)) return -1;
    return write_line("WSTP,%d,%d", channel, steps);
}

int qs_read_motor_steps(int channel, int* steps) {
    if (!valid(channel)) return -1;
    return read_int(channel, steps, "RSTP,%d", channel);
}

int qs_determine_motor_steps(int channel, int* steps) {
    if (!valid(channel)) return -1;
    return read_int(channel, steps, "DSTP,%d", channel);
}

// Only these four counts are sent. Any other is refused with -2, which a caller can tell from the
// -1 of a bad channel or a failed command.
int qs_write_microsteps(int channel, int n) {
    if (!valid(channel)) return -1;
    if (n != 25 && n != 50 && n != 125 && n != 250) {
        error("qs_write_microsteps: invalid number of microsteps (%d/%d)\n", channel, n);
        return -2;
    }
    return write_line("WUSTP,%d,%d", channel, n);
}

int qs_read_microsteps(int channel, int* n) {
    if (!valid(channel)) return -1;
    return read_int(channel, n, "RUSTP,%d", channel);
}

int qs_get_microsteps(int channel) {
    int n = 0;
    return qs_read_microsteps(channel, &n) == 0 ? n : -1;
}

int qs_get_motor_steps(int channel) {
    int n = 0;
    return qs_read_motor_steps(channel, &n) == 0 ? n : -1;
}

// Scales the code so that 255 stands for kCurrentFull: 128 is sent as 1.234824, which code_of
// turns back into 128. The code's range is not checked.
int qs_write_holding_current(int channel, int code) {
    return write_line("WHCUR,%d,%f", channel, code * kCurrentFull / 255.0);
}

int qs_write_holding_current2(int channel, double value) {
    return write_line("WHCUR,%d,%f", channel, value);
}

int qs_read_holding_current(int channel, int* code) {
    if (!valid(channel)) return -1;
    double v = 0.0;
    int rc = read_real(channel, &v, "RHCUR,%d", channel);
    if (rc == 0 && code) *code = code_of(v);
    return rc;
}

int qs_write_stepping_current(int channel, int code) {
    if (!valid(channel)) return -1;
    return write_line("WSCUR,%d,%f", channel, code * kCurrentFull / 255.0);
}

int qs_write_stepping_current2(int channel, double value) {
    if (!valid(channel)) return -1;
    return write_line("WSCUR,%d,%f", channel, value);
}

int qs_read_stepping_current(int channel, int* code) {
    if (!valid(channel)) return -1;
    double v = 0.0;
    int rc = read_real(channel, &v, "RSCUR,%d", channel);
    if (rc == 0 && code) *code = code_of(v);
    return rc;
}

int qs_write_system_gain(int channel, double gain) {
    if (!valid(channel)) return -1;
    return write_line("WGAIN,%d,%f", channel, gain);
}

int qs_write_lmc(int channel, int value) {
    if (!valid(channel)) return -1;
    return write_line("WLM,%d,%d", channel, value);
}

int qs_read_lmc(int channel, int* value) {
    if (!valid(channel)) return -1;
    return read_int(channel, value, "RLM,%d", channel);
}

int qs_write_lock(int channel, int value) {
    if (!valid(channel)) return -1;
    return write_line("WLT,%d,%d", channel, value);
}

int qs_write_units(int channel, const char* text) {
    if (!valid(channel)) return -1;
    return write_line("WU,%d,%s", channel, text ? text : "");
}

int qs_read_units(int channel, char* text) {
    if (!valid(channel)) return -1;
    char* value = nullptr;
    int rc = read_line(channel, &value, "RU,%d", channel);
    if (rc == 0 && text) {
        // The caller's buffer holds 10 bytes: at most 9 characters.
        std::strncpy(text, value, 9);
        // strncpy adds no NUL when the value has 9 or more characters, so the end is set here.
        text[9] = '\0';
    }
    return rc;
}

intptr_t qs_get_units(int channel) {
    return qs_read_units(channel, g_units) == 0 ? reinterpret_cast<intptr_t>(g_units) : 0;
}

int qs_enable_limit_switches(int channel, int mask) {
    if (!valid(channel)) return -1;
    return write_line("WLIME,%d,%d", channel, mask);
}

int qs_enable_backporch(int channel, int on) {
    if (!valid(channel)) return -1;
    return write_line("WBPE,%d,%s", channel, on_off(on));
}

int qs_enable_ext_backporch(int channel, int on) {
    if (!valid(channel)) return -1;
    return write_line("WEBPE,%d,%s", channel, on_off(on));
}

int qs_write_ext_backporch(int channel, int value) {
    if (!valid(channel)) return -1;
    return write_line("WEBP,%d,%d", channel, value);
}

int qs_enable_encoder(int channel, int on) {
    if (!valid(channel)) return -1;
    return write_line("WENCE,%d,%s", channel, on_off(on));
}

int qs_write_encoder_counts(int channel, int counts) {
    if (!valid(channel)) return -1;
    return write_line("WENCC,%d,%d", channel, counts);
}

int qs_read_encoder_counts(int channel, int* counts) {
    if (!valid(channel)) return -1;
    return read_int(channel, counts, "RENCC,%d", channel);
}

int qs_get_encoder_counts(int channel) {
    int n = 0;
    return qs_read_encoder_counts(channel, &n) == 0 ? n : 65535;
}

int qs_reset_encoder(int channel) {
    if (!valid(channel)) return -1;
    return write_line("RSTENC,%d", channel);
}

// The USB build takes the count from the reply. The serial build only sends the command and leaves
// the preset 0 in *counts, so a 0 there is not a measured count.
int qs_determine_encoder_counts(int channel, int* counts) {
    if (!valid(channel)) return -1;
    if (counts) *counts = 0;
    if (kSerial) return write_line("DENCC,%d", channel);
    return read_int(channel, counts, "DENCC,%d", channel);
}

int qs__determine_encoder_counts_nowait(int channel) {
    if (!valid(channel)) return -1;
    return write_line("DENCCN,%d", channel);
}

int qs__read_encoder_counts_nowait(int channel, int* counts) {
    if (!valid(channel)) return -1;
    int n = 0;
    int rc = read_int(channel, &n, "RENCCN,%d", channel);
    // A reply of -1 reaches the caller as 65535, the number qs_get_encoder_counts returns on
    // failure.
    if (rc == 0 && counts) *counts = n == -1 ? 65535 : n;
    return rc;
}

// ---- outputs, inputs and raw access ----

int qs_write_power(int output, double value) {
    if (output < 11 || output > 15) return -1;
    return write_line("PWR,%d,%.4f", output, value);
}

int qs_read_qstep_ii_dio(int channel, int* word) {
    if (!valid(channel)) return -1;
    return read_int(channel, word, "RDIO,%d", channel);
}

int qs_get_qstep_ii_dio(int channel) {
    int w = 0;
    return qs_read_qstep_ii_dio(channel, &w) == 0 ? w : 65535;
}

int qs_enable_shutter_mode(int channel, int n, double x) {
    return write_line("SHUTE,%d,%.2f", channel, n * x);
}

int qs_disable_shutter_mode(int channel, int value) {
    return write_line("SHUTD,%d,%d", channel, value);
}

// Does not go through read_line: a refusal is parsed like any other reply, a missing comma and a
// wrong channel both give -2, and g_last keeps its old value.
int qs_read_z8_reg(int channel, int reg, int* value) {
    if (!valid(channel)) return -1;
    std::snprintf(g_command, sizeof g_command, "RREG,%d,%d\r", channel, reg);
    if (QST_iExchange(g_command, g_reply, sizeof g_reply, g_echo) < 0) return -1;
    char* text = body();
    char* comma = std::strchr(text, ',');
    if (!comma) return -2;
    *comma = '\0';
    if (std::atoi(text) != channel) return -2;
    if (value) *value = std::atoi(comma + 1);
    return 0;
}

// Stores at most *capacity entries but goes on reading the announced lines, so that they are not
// left for the next command. With 40 entries and room for 10, ten are stored and *capacity stays
// 10; with room for 100 it comes back as 40. If values is null the lines are still read and
// counted.
int qs_read_rtlog(int channel, int count, double* values, unsigned* capacity) {
    if (!valid(channel)) return -1;
    if (!capacity || *capacity == 0) return -1;
    if (exchange("rtlog,%d,%d", channel, count) < 0) return -1;
    // The entry count comes from the controller: a negative one announces
    // nothing, and only the entries received are counted.
    const int m = std::atoi(body());
    unsigned stored = 0, received = 0;
    for (int i = 0; i < m; ++i) {
        // Each line overwrites g_reply, so the count had to be taken first. The first failed read
        // ends the loop, however many entries were announced.
        if (QST_iReadLogLine(g_reply, sizeof g_reply, g_echo) != 0) break;
        ++received;
        if (stored < *capacity && values) values[stored++] = std::strtod(g_reply, nullptr);
    }
    if (received < *capacity) *capacity = received;
    // One more line is read after the entries and dropped; its result does not matter.
    QST_iReadLogLine(g_reply, sizeof g_reply, g_echo);
    return 0;
}

// A null text is sent as an empty line. In the USB build the reply handed out still has its "~" in
// front. On failure *reply is not written.
int qs_send_command(const char* text, char** reply) {
    int rc = exchange("%s", text ? text : "");
    if (rc != 0) return -1;
    if (reply) *reply = g_reply;
    return 0;
}

// Asks the questions in the order of kWords; a failure at step n has the code -2 - n, so RP gives
// -3 and RU -8. The serial build returns at the first failure, while the USB build goes on unless
// RP or RU failed. The result is 1 at the end of the loop, but also for a null config or an absent
// channel, when nothing is sent.
int qs_read_cnfgdata(QsChannelConfig* config) {
    if (!config) return 1;
    int channel = config->channel;
    std::memset(config, 0, sizeof *config);
    config->channel = channel;
    if (channel < 1 || channel > g_channels || g_eprom[channel] < 0.0) return 1;
    static const char* const kWords[] = {"RS", "RP", "RSTP", "RUSTP", "RGAIN", "RRES", "RU"};
    static const char* const kUnits[] = {"LML", "CM", "MM", "MI", "NM", "I", "ML", "UI"};
    int last_failed = -1;
    for (int step = 0; step < 7; ++step) {
        char* value = nullptr;
        int rc = read_line(channel, &value, "%s,%d", kWords[step], channel);
        int code = -2 - step;
        if (rc != 0) {
            if (kSerial) return code;
            // Separates a link that failed from a reply that was refused or did not parse. When
            // the exchange itself fails at RP or RU, the code of the latest earlier failure is
            // returned: -2 if RS had failed before RP, or -1 if nothing had.
            bool failed_exchange = g_last < 0;
            if (step == 1 || step == 6) {
                if (!failed_exchange) return code;
                return last_failed;
            }
            last_failed = code;
            continue;
        }
        switch (step) {
            case 0:
                config->parked = std::strcmp(value, "PK") == 0;
                break;
            case 1:
                config->position = static_cast<int32_t>(std::strtod(value, nullptr));
                break;
            case 2:
                config->motorSteps = std::atoi(value);
                break;
            case 3:
                config->microsteps = std::atoi(value);
                break;
            case 4:
                config->gain = std::strtod(value, nullptr);
                break;
            case 5:
                config->resolution = std::strtod(value, nullptr);
                break;
            case 6:
                // The index is the place in kUnits, so "MM" gives 2. An unknown text leaves 0,
                // which is also the index of "LML".
                for (int u = 0; u < 8; ++u)
                    if (std::strcmp(value, kUnits[u]) == 0) config->unitIndex = u;
                break;
        }
    }
    return 1;
}

int qs_read_system_gain(int channel, double* gain) {
    error("qs_read_system_gain: function not implemented (%d, %.5f).\n", channel,
          gain ? *gain : 0.0);
    return 0;
}

int qs_read_system_resolution(int channel, double* resolution) {
    error("qs_read_system_resolution: function not implemented (%d, %.4f).\n", channel,
          resolution ? *resolution : 0.0);
    return 0;
}

// The read call leaves g at its preset 0 and reports success, so the result is 0 and not -1;
// qs_get_system_resolution works the same way.
int qs_get_system_gain(int channel) {
    double g = 0.0;
    return qs_read_system_gain(channel, &g) == 0 ? static_cast<int>(g) : -1;
}

int qs_get_system_resolution(int channel) {
    double r = 0.0;
    return qs_read_system_resolution(channel, &r) == 0 ? static_cast<int>(r) : -1;
}

// ---- kept from the older interface ----

double qs_get_accel(int, int) {
    // A fixed number that is not read from the controller; qs_get_bvel and qs_get_vel return the
    // same one.
    return 999999999.0;
}
double qs_get_bvel(int) {
    return 999999999.0;
}
double qs_get_vel(int channel, int index) {
    error("qs_get_vel: function not implemented (%d, %d).\n", channel, index);
    return 999999999.0;
}
int qs_get_base_address(void) {
    error("qs_get_base_address: function not implemented.\n");
    return -1;
}
int qs_read_base_address(int* address) {
    if (address) *address = 0;
    error("qs_read_base_address: function not implemented.\n");
    return 0;
}
int qs_setbase(int address) {
    error("qs_setbase: function not implemented (%d).\n", address);
    return 0;
}
int qs_write_base_address(int address) {
    return qs_setbase(address);
}
int qs_get_holding_current(int channel) {
    error("qs_get_holding_current: function not implemented (%d).\n", channel);
    return 0;
}
int qs_get_limit_switches_enabled(int channel) {
    error("qs_get_limit_switches: function not implemented (%d).\n", channel);
    return 0;
}
int qs_get_lmc(int channel) {
    error("qs_get_lmc: function not implemented (%d).\n", channel);
    return 99;
}
int qs_get_lock(int channel) {
    error("qs_get_lock: function not implemented (%d).\n", channel);
    return 9999;
}
int qs_get_motor_address(int channel) {
    error("qs_get_motor_address: function not implemented (%d).\n", channel);
    return -1;
}
int qs_get_status(int channel) {
    error("qs_get_status: function not implemented (%d).\n", channel);
    return 0;
}
int qs_get_stepping_current(int channel) {
    error("qs_get_stepping_current: function not implemented (%d).\n", channel);
    return -1;
}
int qs_initialized(int channel) {
    error("qs_initialized: function not implemented (%d).\n", channel);
    return 0;
}
int qs_stage_initialized(int channel) {
    error("qs_stage_initialized: function not implemented (%d).\n", channel);
    return 0;
}
int qs_release_reset_interlock(int channel) {
    error("qs_release_reset_interlock: function not implemented (%d).\n", channel);
    return -1;
}
int qs_read_encoder_enabled(int channel, int* on) {
    if (on) error("qs_read_encoder_enabled: function not implemented (%d).\n", channel);
    return -1;
}
// Writes 1 and still returns -1, so a caller must look at the status before the value. The
// backporch and motor current readers below do the same, but without a message.
int qs_read_ext_backporch_enabled(int, int* on) {
    if (on) {
        error("qs_read_ext_backporch_enabled is not implemented.\n");
        *on = 1;
    }
    return -1;
}
int qs_read_ext_backporch(int, int* value) {
    if (value) *value = 0;
    return -1;
}
int qs_read_backporch_enabled(int, int* on) {
    if (on) *on = 1;
    return -1;
}
int qs_read_motor_current_enabled(int, int* on) {
    if (on) *on = 1;
    return -1;
}
int qs_read_joysticks(int, int* value) {
    if (value) *value = 0;
    return -1;
}
// Calls its reader only for the message and drops v; the result is -1 in any case. The getters
// that follow have the same form, with 65535 as the fixed result of qs_get_joysticks.
int qs_get_encoder_enabled(int channel) {
    int v = 0;
    qs_read_encoder_enabled(channel, &v);
    return -1;
}
int qs_get_ext_backporch_enabled(int channel) {
    int v = 0;
    qs_read_ext_backporch_enabled(channel, &v);
    return -1;
}
int qs_get_ext_backporch(int channel) {
    int v = 0;
    qs_read_ext_backporch(channel, &v);
    return -1;
}
int qs_get_backporch_enabled(int channel) {
    int v = 0;
    qs_read_backporch_enabled(channel, &v);
    return -1;
}
int qs_get_motor_current_enabled(int channel) {
    int v = 0;
    qs_read_motor_current_enabled(channel, &v);
    return -1;
}
int qs_get_joysticks(int channel) {
    int v = 0;
    qs_read_joysticks(channel, &v);
    return 65535;
}
// Prints *on, so it must be initialised unless the pointer is null, and leaves it unchanged
// although the result is 0. The same holds for qs_read_lock.
int qs_read_limit_switches_enabled(int channel, int* on) {
    error("qs_read_limit_switched_enabled: function not implemented (%d, %d).\n", channel,
          on ? *on : 0);
    return 0;
}
int qs_read_lock(int channel, int* value) {
    error("qs_read_lock: function not implemented (%d, %d).\n", channel, value ? *value : 0);
    return 0;
}
int qs_write_cnfgdata(const QsChannelConfig* config) {
    if (config) error("qs_write_cnfgdata: is not implemented.\n");
    return 0;
}
void qs_clear_emergency(int) {}
int qs_enable_motor_current(int, int) {
    return 0;
}
int readZ8(int a, int, int* value) {
    if (value) *value = 0;
    error("readZ8() is an unsupported function in RS232 based Quietstep (%d).\n", a);
    return 1;
}
// Returns what fprintf returns, the number of characters written, and not the fixed 1 of its
// neighbours.
int setstrobes(int value) {
    return std::fprintf(
        stderr, "setstrobes() is an unsupported function in RS232 based Quietstep (%d).\n", value);
}
int writZp(int value) {
    error("writZp() is an unsupported function in RS232 based Quietstep (%d).\n", value);
    return 1;
}
int writaxis(int value) {
    error("writaxis() is an unsupported function in RS232 based Quietstep (%d).\n", value);
    return 1;
}

}  // extern "C"
