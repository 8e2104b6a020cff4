/*
 * Models a rotary axis as sets of repeating windows, one for the reference switch and one for the
 * index marks. wheel_inputs and wheel_stop both build these sets from the same Wheel, so the
 * inputs shown and the stopping points follow one geometry. Positions may run past a full turn or
 * below zero, since each set is reduced by its own spacing.
 */
#include "wheel.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

namespace sim_stage {

namespace {

struct Window {
    double start;    // first window begins here (mod spacing)
    double spacing;  // windows repeat every spacing
    double width;
    int bit;
};

std::vector<Window> windows(const Wheel& w) {
    std::vector<Window> out;
    if (!w.noSwitch) out.push_back({w.phase, w.period, w.width, w.input});
    if (w.ratio > 0) {
        double step = w.period / w.ratio;
        // Marks start half a step after the phase: period 360, ratio 4 and phase 0 put them at 45,
        // 135, 225 and 315.
        out.push_back({w.phase + 0.5 * step, step, w.width, 0x080});
    }
    return out;
}

int enabled_bits(int mask) {
    return ((mask & 1) ? 0x002 : 0) | ((mask & 2) ? 0x004 : 0) | ((mask & 4) ? 0x080 : 0);
}

}  // namespace

bool parse_wheel(const std::string& text, Wheel* w) {
    double p = 0, phase = 0, width = 0;
    int input = 0, k = 0;
    int n = std::sscanf(text.c_str(), "%lf:%lf:%lf:%d:%d", &p, &phase, &width, &input, &k);
    if (n < 4 || p <= 0 || width <= 0 || (input != 2 && input != 4)) return false;
    w->period = p;
    w->phase = phase;
    w->width = width;
    w->input = input;
    w->ratio = n == 5 ? k : 0;
    return true;
}

int wheel_inputs(const Wheel& w, double p) {
    int bits = 0;
    for (const Window& win : windows(w)) {
        double x = std::fmod(p - win.start, win.spacing);
        if (x < 0) x += win.spacing;
        // The tolerance keeps a stop computed on a window's edge inside that window despite
        // rounding.
        if (x <= win.width + 1e-9 || x >= win.spacing - 1e-9) bits |= win.bit;
    }
    return bits;
}

double wheel_stop(const Wheel& w, int mask, double from, double to, bool* stopped) {
    *stopped = false;
    int enabled = enabled_bits(mask);
    double best = to;
    for (const Window& win : windows(w)) {
        if (!(win.bit & enabled)) continue;
        if (to > from) {
            // Entering a window from below: its lower edge.
            double n = std::floor((from - win.start) / win.spacing) + 1.0;
            // The edge lies strictly ahead, so a move starting on one goes on to the next: start
            // 0, spacing 10 and from 10 give 20.
            double edge = win.start + n * win.spacing;
            if (edge <= best && edge > from) {
                best = edge;
                *stopped = true;
            }
        } else if (to < from) {
            // Entering a window from above: its upper edge.
            double n = std::ceil((from - win.start - win.width) / win.spacing) - 1.0;
            double edge = win.start + n * win.spacing + win.width;
            if (edge >= best && edge < from) {
                best = edge;
                *stopped = true;
            }
        }
    }
    return best;
}

}  // namespace sim_stage
