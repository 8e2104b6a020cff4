#pragma once
// The turret mechanism of a simulated channel (11-15): a six-position rotor
// turned while the channel's power output is +1 or -1 (any other value
// stops it), at 10 positions per second. Its sensors show in the channel's
// status while the rotor is within 0.2 of a position: 0x002 and 0x004, and
// 0x020 as well at position 0. A limit mask with bit 1 or 2 stops the rotor
// where it enters a position, bit 8 where it enters position 0; it moves
// again once the power or the mask is written. HOME turns it forward to
// position 0 with 0x001 set on the way. A stuck turret's 0x002/0x004
// sensors never show.

namespace sim_stage {

struct Turret {
    double rotor = 0.0;  // positions, unwrapped
    int drive = 0;       // -1, 0, +1
    bool homing = false;
    bool blocked = false;
    bool stuck = false;
    double last = 0.0;  // ms of the last update

    // Moves the rotor on to time t (ms) under limit mask `mask`.
    void update(double t, int mask);
    void power(double value, double t, int mask);
    void mask_written(double t, int old_mask);
    void home(double t, int mask);
    int status(double t, int mask);
    // The nearest position 0-5.
    int position() const;
};

}  // namespace sim_stage
