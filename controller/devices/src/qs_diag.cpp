// Motor diagnostics (see qs_diag.h).

#include "mc770/qs_diag.h"

#include <cstdio>

#include "ct_platform/timing.hpp"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/flt.h"
#include "mc770/motor.h"
#include "mc770/qs.h"
#include "qs32/qs32.h"

namespace {

constexpr double kCurrentScale = 0.0096484375;  // mA per current code

// Whole milliseconds as seconds, so the resolution is one tick: a batch that finishes inside a
// single tick measures as 0.0.
double now_seconds() {
    return static_cast<double>(ct::timing::tick_ms()) / 1000.0;
}

// One rate line: `label` then the rate of `calls` in `seconds`.
void print_rate(const char* label, const char* suffix, int calls, double seconds,
                bool console_only = false) {
    char text[160];
    // A zero time would divide by zero in the rate, so it gets its own text. Otherwise, 50 calls
    // in 0.25 s print as 200.00 Hz, 0.20000 KHz and 5.000 msec per call.
    if (seconds > 0.0)
        std::snprintf(text, sizeof text, "%s\t%10.2f Hz\t%10.5f KHz\t%8.3f msec%s\n", label,
                      calls / seconds, calls / seconds / 1000.0, seconds * 1000.0 / calls, suffix);
    else
        std::snprintf(text, sizeof text, "%s\tno time elapsed.\n", label);
    if (console_only) {
        std::fputs(text, stdout);
        std::fflush(stdout);
    } else {
        // The finished text goes in as an argument rather than as the format, so a percent sign in
        // a label is not interpreted a second time.
        UTL_iPrintMessage("%s", text);
    }
}

// Returns the total time of n calls, not the time of one. A callable that issues two commands must
// therefore be run half as often as the call count given to print_rate.
template <typename F>
double timed(int n, F call) {
    double start = now_seconds();
    for (int i = 0; i < n; ++i) call();
    return now_seconds() - start;
}

void console_only(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

}  // namespace

extern "C" {

// Times each library call in a batch of 50 on the first motor of the chosen axis; any axis other
// than 1 or 2 means the z list. The results of the calls are not checked, so the rates also count
// calls that failed. The motor really moves during the test.
int QS_iCommTestCommand(int axis) {
    HardwareConfig& h = IN_Hardware;
    MotorList& list = axis == 1 ? h.xList : axis == 2 ? h.yList : h.zList;
    // An empty list, or a null first entry, falls back to channel 0.
    const int channel = list.count > 0 && list.motors[0] ? list.motors[0]->motorNumber : 0;
    UTL_iPrintMessage("Testing Quietstep communication performance...\n");
    int busy = 0, status = 0;
    double position = 0.0;
    print_rate("qs_get_motor_busy: ", "", 50,
               timed(50, [&] { qs_get_motor_busy(channel, &busy); }));
    print_rate("qs_read_position:  ", "", 50,
               timed(50, [&] { qs_read_position(channel, &position); }));
    print_rate("qs_read_status:    ", "", 50, timed(50, [&] { qs_read_status(channel, &status); }));
    // 25 rounds of two moves make the 50 calls reported. Each +0.01 is paired with a -0.01, so the
    // commanded moves add up to zero.
    print_rate("qs_move_relative:  ", "", 50, timed(25, [&] {
                   qs_move_relative(channel, 0.01);
                   qs_move_relative(channel, -0.01);
               }));
    print_rate("qs_move_relative:  ", "  (0 len)", 50, timed(25, [&] {
                   qs_move_relative(channel, 0.0);
                   qs_move_relative(channel, 0.0);
               }));
    print_rate("qs_stop:           ", "", 50, timed(50, [&] { qs_stop(channel); }));
    console_only("TEMPORARY CODE SECTION\n");
    MotorInfo* em[] = {IN_pFilterWheel(FLT_EM)};
    double t = timed(25, [&] {
        QS_iMoveRelative(em, 1, 1.0, 0, 0);
        QS_iMoveRelative(em, 1, -1.0, 0, 0);
    });
    print_rate("qs_move_relative 3: ", "", 50, t);
    console_only("END OF TEMPORARY CODE\n");
    COM_Reply.status = 0;
    COM_Reply.afterReply = 0;
    return 0;
}

// Refuses while the stage is moving, then checks both arguments before handing over to
// QS_iDumpMoveLog. A refusal returns 0 and is told apart by the message in COM_Reply.text.
int QS_iDumpMoveCommand() {
    if (QS_iStageInMotion()) {
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "Stage is in motion (AZ).");
        return 0;
    }
    int channel = 0;
    char name[128] = "";
    // An argument counts as given when it exists and does not start with a terminator, a semicolon
    // or a backslash. The index is tested first so that args is not read past argCount.
    auto given = [](int n) {
        if (n >= COM_Command.argCount) return false;
        char c = COM_Command.args[n][0];
        return c != '\0' && c != ';' && c != '\\';
    };
    // The order matters: short-circuiting means the arguments are parsed only once both are known
    // to be present.
    if (!given(0) || !given(1) ||
        COM_iGetArgument(&COM_Command, 0, 1, &channel, nullptr, nullptr, 0) != 0 ||
        COM_iGetArgument(&COM_Command, 1, 3, nullptr, nullptr, name, 0) != 0) {
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                      "SYNTAX ERROR: use \"DUMPMOVE,motor,filename\"\n");
        return 0;
    }
    return QS_iDumpMoveLog(channel, name);
}

// Null, emulated and unnumbered motors are skipped. The first failed read returns 1, leaving the
// lines already printed and the remaining motors unreported.
int QS_iPrintMotorInfo(MotorInfo* const* list, int count) {
    for (int i = 0; i < count; ++i) {
        const MotorInfo* m = list[i];
        if (!m || m->emulated || m->motorNumber <= 0) continue;
        const int c = m->motorNumber;
        UTL_iPrintMessage("%s Motor Information:\n", m->name);
        int v = 0;
        if (qs_read_motor_steps(c, &v) != 0) return 1;
        UTL_iPrintMessage("  %d steps per revolution\n", v);
        if (qs_read_encoder_counts(c, &v) != 0) return 1;
        UTL_iPrintMessage("  %d encoder counts per step\n", v);
        if (qs_read_microsteps(c, &v) != 0) return 1;
        UTL_iPrintMessage("  %d micro steps per motor step\n", v);
        if (qs_read_stepping_current(c, &v) != 0) return 1;
        // A current code of 1000 prints as about 9.648 mA.
        UTL_iPrintMessage("  %f mA stepping current\n", v * kCurrentScale);
        if (qs_read_holding_current(c, &v) != 0) return 1;
        UTL_iPrintMessage("  %f mA holding current\n", v * kCurrentScale);
        char units[64] = "";
        if (qs_read_units(c, units) != 0) return 1;
        UTL_iPrintMessage("  %s units\n", units);
    }
    return 0;
}

}  // extern "C"
