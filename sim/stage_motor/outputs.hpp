#pragma once
// The power outputs 11-15 of the simulated controller as devices: a lamp
// (on at 0.5 or more) or a beam concentrator (a pulse of +1 moves it in, of
// -1 out; each pulse's width is logged and the position kept). An output
// can be made to refuse its writes ("!").

#include <cstdio>

namespace sim_stage {

struct Outputs {
    enum Kind { kPlain, kLamp, kConcentrator };
    Kind kind[16] = {};
    bool refuse[16] = {};
    bool lampOn[16] = {};
    int concentratorIn[16] = {};  // 1 in, 0 out, -1 unknown
    double pulseStart[16] = {};
    double pulseLevel[16] = {};
    std::FILE* log = nullptr;

    // A PWR write at time t (ms); false when the output refuses it.
    bool write(int output, double value, double t);
};

}  // namespace sim_stage
