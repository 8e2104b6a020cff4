// The turret mechanism (see turret.hpp).

#include "turret.hpp"

#include <cmath>

namespace sim_stage {

namespace {

constexpr double kRate = 10.0;  // positions per second
constexpr double kWindow = 0.2;

bool inside(double rotor, double* nearest) {
    double k = std::round(rotor);
    if (nearest) *nearest = k;
    return std::fabs(rotor - k) <= kWindow;
}
// Taking fmod of the magnitude accepts whole turns in both directions: rotor -5.9 rounds to -6 and
// counts as zero.
bool at_zero(double rotor) {
    double k = 0.0;
    return inside(rotor, &k) && std::fmod(std::fabs(k), 6.0) == 0.0;
}
// The next position (multiple of `every`) entered moving in `dir` from r.
double next_entry(double r, int dir, int every) {
    if (dir > 0) {
        // Adding the window first skips a position already entered: from 0.81, floor(1.01) + 1
        // gives 2 and an entry at 1.8.
        double k = std::floor(r + kWindow) + 1.0;
        while (std::fmod(std::fabs(k), every) != 0.0) k += 1.0;
        return k - kWindow;
    }
    double k = std::ceil(r - kWindow) - 1.0;
    while (std::fmod(std::fabs(k), every) != 0.0) k -= 1.0;
    return k + kWindow;
}

}  // namespace

void Turret::update(double t, int mask) {
    double span = (t - last) / 1000.0 * kRate;
    // The clock advances even while the rotor rests, so a later start does not count the idle time
    // as motion.
    last = t;
    int dir = homing ? 1 : drive;
    if (dir == 0 || blocked || span <= 0.0) return;
    double to = rotor + dir * span;
    // Enabled inputs (homing ends at position 0 whatever the mask).
    int every = homing || (mask & 8) ? 6 : (mask & 3) && !stuck ? 1 : 0;
    if (every) {
        double entry = next_entry(rotor, dir, every);
        if ((dir > 0 && entry <= to) || (dir < 0 && entry >= to)) {
            // The small step lands inside the window, so the next search finds the following
            // position and not this edge again. The rest of the span is dropped.
            rotor = entry + dir * 0.01;
            if (homing)
                homing = false;
            else
                blocked = true;
            return;
        }
    }
    rotor = to;
}

void Turret::power(double value, double t, int mask) {
    update(t, mask);
    drive = value == 1.0 ? 1 : value == -1.0 ? -1 : 0;
    blocked = false;
}

void Turret::mask_written(double t, int old_mask) {
    // The time up to the write still ran under the old mask, so that motion is settled before the
    // block is lifted.
    update(t, old_mask);
    blocked = false;
}

void Turret::home(double t, int mask) {
    update(t, mask);
    homing = !at_zero(rotor);
    blocked = false;
}

int Turret::status(double t, int mask) {
    update(t, mask);
    int s = homing ? 0x001 : 0;
    if (inside(rotor, nullptr) && !stuck) s |= 0x002 | 0x004;
    if (at_zero(rotor)) s |= 0x020;
    return s;
}

int Turret::position() const {
    double k = std::round(rotor);
    int p = static_cast<int>(std::fmod(k, 6.0));
    // fmod keeps the sign, so rotor -1 gives -1 and becomes 5.
    return p < 0 ? p + 6 : p;
}

}  // namespace sim_stage
