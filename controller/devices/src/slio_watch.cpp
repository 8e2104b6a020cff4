// The console watch of the focus-hold board: one line of readings rewritten
// on every idle pass of the main loop, and the find-focus value.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "mc770/slio.h"
#include "slio_internal.hpp"

// Holds what the console watch shows and what find-focus last computed. The commands below only
// set modes here, and SLIO_PollWatch acts on them at its next pass, taking fresh data each time.
// When several modes are on, the order of its tests decides: ADC, watch, window, then find-focus.
// The find-focus line also writes its value and scale back, and SLIO_FindFocusValueCommand answers
// from that stored value without a new trace.
SLIO_WatchState SLIO_Watch;

namespace {

using namespace slio;

// Console only: the watch line never goes to the log.
template <typename... A>
void show(const char* format, A... values) {
    std::printf(format, values...);
}

// Strips white space from both ends first and tildes second, so blanks inside the tildes stay: "~
// 12 ~\r" becomes " 12 ". A reply of nothing but white space gives an empty string.
std::string trim_adc(const std::string& reply) {
    size_t a = 0, b = reply.size();
    while (a < b && std::isspace(static_cast<unsigned char>(reply[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(reply[b - 1]))) --b;
    while (a < b && reply[a] == '~') ++a;
    while (b > a && reply[b - 1] == '~') --b;
    return reply.substr(a, b - a);
}

// The signal at a fractional place of the focus order, kept within the ten
// windows.
double focus_order_value(const WindowVector& v, double position) {
    // NaN passes a clamp: it starts at the first window.
    double p = position >= 0.0 ? std::min(position, 9.0) : 0.0;
    // Splits the place into a whole index and a fraction: 2.25 gives 0.75 of the third window in
    // focus order plus 0.25 of the fourth. Place 9 returns early because it has no right-hand
    // neighbour.
    int i = static_cast<int>(p);
    double f = p - i;
    if (i >= 9) return v[kFocusOrder[9]];
    return (1 - f) * v[kFocusOrder[i]] + f * v[kFocusOrder[i + 1]];
}

void watch_line() {
    WindowVector v;
    std::vector<std::uint16_t> samples;
    if (SLIO_SendTrace(&v, &samples) != 0) {
        show("error reading slio board");
        return;
    }
    double z = 0.0;
    double r = SLIO_LutLookup(v, &z);
    show("%9.2f %6.3f          ", z, r);
    // This line measures against point 0, whichever point was set last; without a point 0 it uses
    // a default-constructed one.
    auto it = SLIO_SetPoints().find(0);
    FocusSetPoint empty;
    show(" ; %6.2f", SLIO_FocusError(v, it != SLIO_SetPoints().end() ? it->second : empty));
    show(" ; %6d", SLIO_PeakRank(v));
    show(" ; %6.2f", v.contrast());
}

void find_focus_line() {
    SLIO_WatchState& w = SLIO_Watch;
    WindowVector v;
    std::vector<std::uint16_t> samples;
    int r = SLIO_SendTrace(&v, &samples);
    if (r != 0) {
        show("read err %d", r);
        return;
    }
    double e = 1000.0;
    const int last = SLIO_LastSetPoint();
    auto it = SLIO_SetPoints().find(last);
    if (last >= 0 && it != SLIO_SetPoints().end()) e = SLIO_FocusError(v, it->second);
    double value = focus_order_value(v, w.position);
    // An infinite value would double the scale up to infinity, and NaN would reach the integer
    // conversion of the bar below.
    if (!std::isfinite(value)) value = 0.0;
    while (value > w.scale) w.scale *= 2;
    // The scale only grows here, so the bar stays comparable from pass to pass until
    // SLIO_FindFocus resets it. A value of 5000 on scale 4096 doubles the scale to 8192 and gives
    // 0.61, a bar of 36 out of 60.
    w.value = value / w.scale;
    int bar = std::clamp(static_cast<int>(w.value * 60), 0, 60);
    // At level 1 without verbosity nothing is drawn, but the value has already been stored for the
    // client to query.
    if (w.findFocus >= 2 || verbosity() >= 1) {
        if (last < 0)
            show("%6.0f: ", v[5]);
        else if (bar >= 1)
            show("%6.0f: ", e);
        else
            show("------: ");
        // Padding to 60 places lets a shorter bar wipe out a longer one from the previous pass.
        show("%s", (std::string(bar, '=') + std::string(60 - bar, ' ')).c_str());
    }
}

}  // namespace

extern "C" {

void SLIO_PollWatch() {
    if (!SLIO_IsConfigured()) return;
    SLIO_WatchState& w = SLIO_Watch;
    if (w.adc) {
        std::string reply;
        std::vector<std::uint16_t> data;
        if (SLIO_iExchange("GET_ADC1\r", &reply, &data) == 0)
            show("%10s  ", trim_adc(reply).c_str());
    } else if (w.watch) {
        watch_line();
    } else if (w.window) {
        WindowVector v;
        std::vector<std::uint16_t> samples;
        int r = SLIO_SendTrace(&v, &samples);
        if (r != 0) {
            show("read err %d", r);
        } else if (w.window >= 1 && w.window <= 10) {
            show("%d: %6.0f                          ", w.window, v[w.window - 1]);
        } else {
            for (int i : kFocusOrder) show("%6.0f,", v[i]);
        }
    } else if (w.findFocus) {
        find_focus_line();
    } else {
        return;
    }
    // A carriage return without a newline makes the next pass overwrite this line, and standard
    // output may hold such text back until it is flushed.
    show("\r");
    std::fflush(stdout);
}

int SLIO_watch() {
    if (SLIO_NotOpen()) return 0;
    int flag = 1;
    read_int(0, &flag);
    SLIO_Watch.watch = flag;
    UTL_iPrintMessage("SLIO_watch %s\n", flag ? "enabled" : "disabled");
    ack();
    return 0;
}

int SLIO_WatchADC() {
    if (SLIO_NotOpen()) return 0;
    int flag = 1, window = 0, set = 0;
    read_int(0, &flag);
    // Up to one argument switches the ADC display. With a second argument the window number alone
    // decides, and 0 turns that display off. Each form clears the other's mode.
    if (COM_Command.argCount <= 1) {
        SLIO_Watch.adc = set = flag;
        SLIO_Watch.window = 0;
    } else {
        read_int(1, &window);
        SLIO_Watch.window = set = window;
        SLIO_Watch.adc = 0;
    }
    UTL_iPrintMessage("SLIO_WatchADC %s\n", set ? "enabled" : "disabled");
    ack();
    return 0;
}

int SLIO_FindFocus() {
    if (SLIO_NotOpen()) return 0;
    SLIO_WatchState& w = SLIO_Watch;
    int level = 1;
    read_int(0, &level);
    double position = 5.0;
    if (read_optional_double(1, &position))
        return fail_printed("SLIO_FINDFOCUS: window position %s is not a finite number.\n",
                            COM_Command.args[1]);
    // State changes only after the position has been accepted, so a refused command leaves the
    // running watch alone.
    w.position = position;
    w.scale = 4096.0;
    w.findFocus = level;
    w.watch = w.window = w.adc = 0;
    UTL_iPrintMessage("SLIO_FindFocus %s\n", level ? "enabled" : "disabled");
    ack();
    return 0;
}

int SLIO_FindFocusValueCommand() {
    if (SLIO_NotOpen()) return 0;
    // The stored value is a fraction of the current scale, so 0.61 is sent as 61.0.
    reply_ok("%.1f", SLIO_Watch.value * 100);
    return 0;
}

}  // extern "C"
