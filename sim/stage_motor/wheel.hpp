#pragma once
// The wheel mechanism of a simulated channel: a rotary axis of period P with
// a reference switch (phase and width within the turn) on the min (0x002) or
// max (0x004) input and, for index wheels, an index mark (0x080) every P/k.
// An input shows while its switch or mark is under the motor; a move that
// reaches an input the limit mask enables (WLIME bit 1 min, 2 max, 4 index)
// stops there.

#include <string>

namespace sim_stage {

struct Wheel {
    double period = 1.0;
    double phase = 0.0, width = 0.05;
    int input = 0x002;
    int ratio = 0;          // k: index marks per turn, 0 none
    bool noSwitch = false;  // the switch is never reached
};

// "P:PHASE:WIDTH:INPUT[:K]" (INPUT 2 or 4); false on a malformed text.
bool parse_wheel(const std::string& text, Wheel* wheel);
// Input bits under the motor at physical position p.
int wheel_inputs(const Wheel& wheel, double p);
// The point where a move from `from` to `to` stops: the first enabled input
// entered on the way (*stopped true), else `to`.
double wheel_stop(const Wheel& wheel, int mask, double from, double to, bool* stopped);

}  // namespace sim_stage
