// The I/O board's event sequencer: an exposure plan becomes a program of
// timed register writes on the board's 0.1 ms tick clock.

#include <cstdlib>
#include <string>

#include "mc770/controller.h"
#include "mc770/lvio.h"

namespace {

// Turns an exposure plan into timed commands for the board and starts or stops their execution.
// LVIO_SetupEventSequence first checks all times, then reads the current registers, then sends the
// events along one running tick counter, putting the registers back after each exposure. Program
// collects whether the board accepted the commands. Setup does not start anything, so a caller
// loads the program before calling LVIO_StartEventSequence.
constexpr int kMaxEntries = 5;
// The longest time one event of a program may lie ahead (about 40 minutes
// in 0.1 ms ticks), so that no sum of them leaves the board's 32-bit range.
constexpr double kMaxProgramMs = 2.4e6;

enum { kLightEngine = 101, kTransLed = 102, kLaser = 104 };

// all_ok can go from true to false but not back. One refused or empty reply makes the setup return
// -1, though the remaining commands are still sent.
struct Program {
    bool all_ok = true;
    void send(const std::string& reply) {
        if (reply.empty() || reply[0] != '~') all_ok = false;
    }
};

// A refused reply yields 0, the same as a register that holds 0.
int register_value(const std::string& reply) {
    return reply.size() > 1 && reply[0] == '~' ? std::atoi(reply.c_str() + 1) : 0;
}

}  // namespace

extern "C" {

// Exposures are in seconds, sweep_ms in milliseconds. The pattern sets the order: for entries A
// and B with two repetitions, 1 gives A B A B and 2 gives A A B B, while 3 ignores repetitions and
// takes the number of pulses from counts. The channel, count and light arrays may be null.
int LVIO_SetupEventSequence(int count, const double* exposures, const int* ssi_channels,
                            int repetitions, int shutter_control, int pattern, const int* counts,
                            const int* light_sources, double sweep_ms) {
    // Tested before anything is stored, because the arrays below have room for five entries.
    if (count > kMaxEntries) {
        UTL_iPrintError("LVIO_SetupEventSequence: %d entries requested (max 5).\n", count);
        return -1;
    }
    if (count < 0) count = 0;
    // Every tick of the program must stay a whole 32-bit count: a time that
    // is not a number, negative or longer than that schedules nothing.
    auto fits = [](double ms) { return ms >= 0.0 && ms <= kMaxProgramMs; };
    for (int i = 0; i < count; ++i) {
        // The range is checked on the double, since converting one that does not fit into a long
        // is undefined.
        if (!fits(exposures[i] * 1000.0)) {
            UTL_iPrintError(
                "LVIO_SetupEventSequence: exposure time %g of entry %d is out of range.\n",
                exposures[i], i + 1);
            return -1;
        }
    }
    if (!fits(sweep_ms)) {
        UTL_iPrintError("LVIO_SetupEventSequence: sweep time %g is out of range.\n", sweep_ms);
        return -1;
    }
    long ticks[kMaxEntries] = {};
    int source[kMaxEntries] = {};
    int channel[kMaxEntries];
    int images[kMaxEntries] = {};
    for (int i = 0; i < kMaxEntries; ++i) channel[i] = -1;
    for (int i = 0; i < count; ++i) {
        // Rounds to whole milliseconds before scaling to ticks: 0.0126 s becomes 13 ms, or 130
        // ticks.
        ticks[i] = 10L * static_cast<long>(exposures[i] * 1000.0 + 0.5);
        if (shutter_control == 1 && light_sources) {
            source[i] = light_sources[i];
            if (source[i] == kLightEngine && ssi_channels) channel[i] = ssi_channels[i];
        }
        if (pattern == 3 && counts) images[i] = counts[i];
    }
    // The sweep keeps tenths of a millisecond and is cut, not rounded: 2.57 ms gives 25 ticks.
    long sweep = static_cast<long>(sweep_ms * 1000.0 / 100.0);

    // These readings are what the program writes back after each exposure, so they must be taken
    // before any event changes the registers.
    int r2 = register_value(LVIO_SendCommand("rreg(%d)", 2));
    int r1 = register_value(LVIO_SendCommand("rreg(%d)", 1));
    int r10 = register_value(LVIO_SendCommand("rreg(%d)", 10));
    int on = r1 | 0x1CC0;
    int mask[kMaxEntries];
    for (int i = 0; i < kMaxEntries; ++i) {
        mask[i] = r2;
        // Channels 0 to 6 add their bit to what is already set: with r2 = 1, channel 3 gives 1 | 8
        // = 9. Other values, such as the default -1, leave r2 as it is.
        if (channel[i] >= 0 && channel[i] <= 6) mask[i] = r2 | (1 << channel[i]);
    }

    Program p;
    p.send(LVIO_SendCommand("res(-1)"));
    p.send(LVIO_SendCommand("stb(%d)", 100));
    p.send(LVIO_SendCommand("wecc(%d)", 32767));
    // The next free tick, shared by both lambdas, which each advance it.
    long t = 0;

    // With t = 0 and a length of 130, register 1 is switched at tick 0 and restored at 130, and
    // the next event begins at 131.
    auto pulse = [&](long length) {
        p.send(LVIO_SendCommand("wewr(%ld,%d,%d)", t, 1, on));
        p.send(LVIO_SendCommand("wewr(%ld,%d,%d)", t + length, 1, r1));
        p.send(LVIO_SendCommand("weht(%ld)", t + length));
        t = t + length + 1;
    };
    // One exposure. With t = 0, a sweep of 25 and 130 ticks, register 1 switches at 0, the light
    // at 25, both go back at 155, and t becomes 156.
    auto block = [&](int i) {
        p.send(LVIO_SendCommand("wewr(%ld,%d,%d)", t, 1, on));
        long t1 = t + sweep;
        if (shutter_control == 1) {
            if (source[i] == kLightEngine) {
                p.send(LVIO_SendCommand("wewr(%ld,%d,%d)", t1, 2, mask[i]));
                p.send(LVIO_SendCommand("wewr(%ld,%d,%d)", t1, 10, 9));
            } else if (source[i] == kTransLed) {
                p.send(LVIO_SendCommand("wetl(%ld,%d)", t1, 1));
            } else if (source[i] == kLaser) {
                p.send(LVIO_SendCommand("wewr(%ld,%d,%d)", t1, 8, 3));
            }
        }
        long t2 = t1 + ticks[i];
        p.send(LVIO_SendCommand("wewr(%ld,%d,%d)", t2, 1, r1));
        if (shutter_control == 1) {
            if (source[i] == kLightEngine) {
                // The restore runs in reverse: register 10 first, then the channel mask in
                // register 2.
                p.send(LVIO_SendCommand("wewr(%ld,%d,%d)", t2, 10, r10));
                p.send(LVIO_SendCommand("wewr(%ld,%d,%d)", t2, 2, r2));
            } else if (source[i] == kTransLed) {
                p.send(LVIO_SendCommand("wetl(%ld,%d)", t2, 0));
            } else if (source[i] == kLaser) {
                p.send(LVIO_SendCommand("wewr(%ld,%d,%d)", t2, 8, 0));
            }
        }
        p.send(LVIO_SendCommand("weht(%ld)", t2));
        t = t2 + 1;
    };

    // One opening pulse as long as the first exposure, whichever pattern follows.
    if (shutter_control == 3 && count > 0) pulse(ticks[0]);
    if (pattern == 1) {
        if (shutter_control == 2 && count > 0) pulse(ticks[0]);
        for (int r = 0; r < repetitions; ++r)
            for (int i = 0; i < count; ++i) block(i);
    } else if (pattern == 2) {
        for (int i = 0; i < count; ++i) {
            // Here a pulse precedes each entry's group of repetitions; under pattern 1 a single
            // pulse precedes the whole run.
            if (shutter_control == 2) pulse(ticks[i]);
            for (int r = 0; r < repetitions; ++r) block(i);
        }
    } else if (pattern == 3) {
        // The pulse covers sweep and exposure together, and no light source is switched.
        for (int i = 0; i < count; ++i)
            for (int n = 0; n < images[i]; ++n) pulse(ticks[i] + sweep);
    }
    return p.all_ok ? 0 : -1;
}

// The result depends on eei(1) alone; the reply to res(0) is not looked at.
int LVIO_StartEventSequence() {
    LVIO_SendCommand("res(%d)", 0);
    std::string reply = LVIO_SendCommand("eei(%d)", 1);
    return !reply.empty() && reply[0] == '~' ? 0 : -1;
}

int LVIO_StopEventSequence() {
    LVIO_SendCommand("stop()");
    std::string reply = LVIO_SendCommand("eei(%d)", 0);
    return !reply.empty() && reply[0] == '~' ? 0 : -1;
}

}  // extern "C"
