// The full-step mechanism of a simulated channel (see full_step.hpp).

#include "full_step.hpp"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace sim_stage {

namespace {

// Text other than "x" must be consumed by strtod to its last character, so "5mm" and an empty
// field both fail.
bool parse_value(const std::string& text, bool* present, double* value) {
    if (text == "x") {
        *present = false;
        return true;
    }
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    *present = true;
    return !text.empty() && end && *end == '\0';
}

}  // namespace

// Empty fields are kept in the split, so the count follows the colons: "0:100:x:90" gives two
// stops and only a high switch. Fields are stored as they parse, so a false return can leave *m
// partly changed.
bool parse_full_step(const std::string& text, FullStep* m) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t c = text.find(':', start);
        parts.push_back(text.substr(start, c == std::string::npos ? c : c - start));
        if (c == std::string::npos) break;
        start = c + 1;
    }
    if (parts.size() != 2 && parts.size() != 4) return false;
    if (!parse_value(parts[0], &m->hasLow, &m->low)) return false;
    if (!parse_value(parts[1], &m->hasHigh, &m->high)) return false;
    if (parts.size() == 4) {
        if (!parse_value(parts[2], &m->hasSwitchLow, &m->switchLow)) return false;
        if (!parse_value(parts[3], &m->hasSwitchHigh, &m->switchHigh)) return false;
    }
    return true;
}

// The hard stops clamp first and the switches are tested against the clamped end. With low 0,
// switchLow 5 and a move from 50 to -20, end becomes 0, then 5 if mask has 0x002; otherwise the
// move stalls at 0.
double full_step_stop(FullStep& m, int mask, bool encoder, double from, double to) {
    m.stopped = false;
    m.faultPending = false;
    double end = to;
    bool stall = false;
    if (m.hasLow && end < m.low) {
        end = m.low;
        stall = true;
    }
    if (m.hasHigh && end > m.high) {
        end = m.high;
        stall = true;
    }
    // An enabled switch on the way (or under the motor) stops the move first.
    if ((mask & 0x002) && m.hasSwitchLow && end < from && end <= m.switchLow) {
        // fmin keeps a motor already past the switch in place: from 3 with the switch at 5 ends at
        // 3, not 5.
        end = std::fmin(from, m.switchLow);
        m.stopped = true;
        return end;
    }
    if ((mask & 0x004) && m.hasSwitchHigh && end > from && end >= m.switchHigh) {
        end = std::fmax(from, m.switchHigh);
        m.stopped = true;
        return end;
    }
    if (stall) {
        m.stopped = true;
        // The end is computed when the move starts, so the fault waits here until full_step_status
        // sees the move finished.
        m.faultPending = encoder;
    }
    return end;
}

int full_step_status(FullStep& m, double p, bool busy) {
    int s = 0;
    if (m.hasSwitchLow && p <= m.switchLow) s |= 0x002;
    if (m.hasSwitchHigh && p >= m.switchHigh) s |= 0x004;
    if (!busy) {
        if (m.faultPending) {
            m.encoderFault = true;
            m.faultPending = false;
        }
        if (m.stopped) s |= 0x200;
    }
    // Later moves leave encoderFault set, since full_step_stop clears only the per-move flags.
    if (m.encoderFault) s |= 0x400;
    return s;
}

// A stall still pending is untouched and gets latched by the first status call after its move
// ends.
void full_step_reset_encoder(FullStep& m) {
    m.encoderFault = false;
}

}  // namespace sim_stage
