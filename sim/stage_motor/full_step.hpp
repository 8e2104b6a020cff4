#pragma once
// The full-step mechanism of a simulated channel: hard stops at lo and hi
// and optional limit switches inside them, on the min (0x002) and max
// (0x004) inputs. An input shows while the motor is on its switch, enabled
// or not; a move that reaches a switch WLIME enables (bit 0x002 min, 0x004
// max) stops there with 0x200; a move into a hard stop stalls there with
// 0x200 and, with the encoder on, 0x400 until RSTENC.

#include <string>

namespace sim_stage {

struct FullStep {
    bool hasLow = true, hasHigh = true;  // hard stops
    double low = 0.0, high = 0.0;
    bool hasSwitchLow = false, hasSwitchHigh = false;  // limit switches
    double switchLow = 0.0, switchHigh = 0.0;
    bool stopped = false;       // the last move ended at a stop or a switch
    bool encoderFault = false;  // latched by a stall with the encoder on
    bool faultPending = false;  // the stall of the running move
};

// "LO:HI[:SWLO:SWHI]"; "x" for a stop or a switch that is not there. False
// on a malformed text.
bool parse_full_step(const std::string& text, FullStep* mechanism);
// The point where a move from `from` to `to` ends; sets the move's flags.
double full_step_stop(FullStep& mechanism, int mask, bool encoder, double from, double to);
// Input and move bits at position p (`busy` while the move runs).
int full_step_status(FullStep& mechanism, double p, bool busy);
// RSTENC: clears the encoder fault.
void full_step_reset_encoder(FullStep& mechanism);

}  // namespace sim_stage
