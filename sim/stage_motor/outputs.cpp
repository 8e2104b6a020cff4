// The power-output devices of the simulated controller (see outputs.hpp).

#include "outputs.hpp"

namespace sim_stage {

namespace {

void note(std::FILE* log, double t, const char* format, int output, const char* what,
          double ms = 0.0) {
    if (!log) return;
    std::fprintf(log, "%.3f # ", t);
    // A format without a third conversion, such as the lamp's, can still be passed ms, because
    // fprintf ignores surplus arguments.
    std::fprintf(log, format, output, what, ms);
    std::fputc('\n', log);
    std::fflush(log);
}

}  // namespace

bool Outputs::write(int n, double value, double t) {
    if (n < 0 || n > 15) return false;
    if (refuse[n]) return false;
    if (kind[n] == kLamp) {
        bool on = value >= 0.5;
        if (on != lampOn[n]) note(log, t, "lamp %d %s", n, on ? "on" : "off");
        lampOn[n] = on;
    } else if (kind[n] == kConcentrator) {
        if (value != 0.0) {
            // Another nonzero write before the zero restarts the timing and replaces the level.
            pulseStart[n] = t;
            pulseLevel[n] = value;
        } else if (pulseLevel[n] != 0.0) {
            bool in = pulseLevel[n] > 0;
            concentratorIn[n] = in ? 1 : 0;
            note(log, t, "concentrator %d %s pulse %.0f ms", n, in ? "in" : "out",
                 t - pulseStart[n]);
            // Clearing the level ends the pulse, so a repeated zero logs nothing more: +1 at 100
            // ms and 0 at 350 ms log one 250 ms pulse.
            pulseLevel[n] = 0.0;
        }
    }
    return true;
}

}  // namespace sim_stage
