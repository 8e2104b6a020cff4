// The motorized turret (see turret.h).

#include <cstdint>
#include <cstdlib>

#include "ct_platform/timing.hpp"
#include "mc770/controller.h"
#include "mc770/turret.h"
#include "qs32/qs32.h"

namespace {

constexpr unsigned long kFindTimeoutMs = 15000;
constexpr unsigned long kStepTimeoutMs = 10000;

unsigned long now_ms() {
    return static_cast<unsigned long>(ct::timing::tick_ms());
}

}  // namespace

TurretMotor::TurretMotor() = default;

int TurretMotor::setLimitMask(int mask) {
    return qs_enable_limit_switches(channel, mask);
}

int TurretMotor::readStatus() {
    // A failed read counts as status 0, so callers then see every bit clear.
    int word = 0;
    if (qs_read_status(channel, &word) != 0) word = 0;
    if (word != lastStatus_ && IN_iGetVerbosity() >= 2)
        UTL_iPrintMessage("Motor %s status changed to 0x%X\n", name.c_str(), word);
    lastStatus_ = word;
    return word;
}

// Directions 1 and -1 run the motor, any other value stops it. With indexStepping off, a stop
// writes 2.0 first and 0.0 last.
void TurretMotor::drive(int direction) {
    if (direction == 1 || direction == -1) {
        qs_write_power(channel, direction);
        return;
    }
    if (!indexStepping) qs_write_power(channel, 2.0);
    qs_write_power(channel, 0.0);
}

// Polls until the bits in mask equal want. The status is read before the clock, so a condition
// that already holds succeeds even past the limit. On a timeout the motor is stopped here, so
// callers just return their error.
bool TurretMotor::waitFor(int mask, int want, unsigned long start, unsigned long limit_ms) {
    while ((readStatus() & mask) != want) {
        if (now_ms() - start > limit_ms) {
            UTL_iPrintError("Timeout while moving %s\n", name.c_str());
            drive(0);
            return false;
        }
        ct::timing::sleep_ms(1);
    }
    return true;
}

int TurretMotor::initialize() {
    if (qs_get_firmware_ver() < 6.0) {
        indexStepping = true;
        return home();
    }
    if (readStatus() & 0x20) {
        position_ = 0;
        return 0;
    }
    // One start time serves all the waits below, so the 15 seconds cover the whole search and not
    // each phase.
    unsigned long start = now_ms();
    setLimitMask(0);
    drive(1);
    if (!waitFor(0x20, 0, start, kFindTimeoutMs)) return 1;
    setLimitMask(8);
    if (!waitFor(0x20, 0x20, start, kFindTimeoutMs)) return 1;
    if (!(readStatus() & 0x02)) {
        setLimitMask(3);
        if (!waitFor(0x02, 0x02, start, kFindTimeoutMs)) return 1;
    }
    drive(0);
    position_ = 0;
    return (readStatus() & 0x20) ? 0 : 1;
}

int TurretMotor::home() {
    qs_home(channel);
    while (readStatus() & 0x01) ct::timing::sleep_ms(1);
    // Two readings in a row must show bit 0x04, so a single flicker does not count as home.
    auto at_home = [this] { return (readStatus() & 0x04) && (readStatus() & 0x04); };
    if (!at_home()) {
        unsigned long start = now_ms();
        drive(1);
        if (!waitFor(0x02, 0, start, kFindTimeoutMs)) return 1;
        if (!(readStatus() & 0x04) && !waitFor(0x06, 0x06, start, kFindTimeoutMs)) return 1;
    }
    drive(0);
    position_ = 0;
    return at_home() ? 0 : 1;
}

int TurretMotor::moveTo(int position) {
    if (position < 0 || position >= positions) {
        UTL_iPrintError("%d is not a position of the %s turret (0-%d).\n", position, name.c_str(),
                        positions - 1);
        return 1;
    }
    // Takes the shorter way round the six positions: from 5 to 1, d is -4 and becomes 2; from 0 to
    // 4, d is 4 and becomes -2. A half turn keeps its sign.
    int d = position - position_;
    if (d > 3) d -= 6;
    if (d < -3) d += 6;
    return step(d);
}

int TurretMotor::step(int n) {
    if (indexStepping) return stepOnIndex(n);
    int k = std::abs(n);
    setLimitMask(0);
    unsigned long start = now_ms();
    while (k > 0) {
        drive(n > 0 ? 1 : -1);
        --k;
        // The bit must clear before it is awaited again, or the position being left would end the
        // step at once.
        if (!waitFor(0x02, 0, start, kStepTimeoutMs)) return 1;
        // The mask goes on after the last departure, so positions passed on the way are crossed
        // with mask 0.
        if (k == 0) setLimitMask(3);
        if (!waitFor(0x02, 0x02, start, kStepTimeoutMs)) return 1;
    }
    drive(0);
    // Adding 6 keeps the sum from going negative: n = -2 from position 0 gives 4.
    position_ = (n + 6 + position_) % 6;
    return 0;
}

// The same leave-then-arrive scheme as step(), but on bit 0x04 and without limit masks.
int TurretMotor::stepOnIndex(int n) {
    int k = std::abs(n);
    unsigned long start = now_ms();
    while (k > 0) {
        drive(n > 0 ? 1 : -1);
        --k;
        if (!waitFor(0x04, 0, start, kStepTimeoutMs)) return 1;
        if (!waitFor(0x04, 0x04, start, kStepTimeoutMs)) return 1;
    }
    drive(0);
    position_ = (n + 6 + position_) % 6;
    return 0;
}

extern "C" int QS_iWritePower(TurretMotor* motor, int direction) {
    if (motor) motor->drive(direction);
    return 0;
}
