// Wheel and window calibration of the focus-hold board: where the pulses of
// one wheel turn lie in a trace, and which pulse is window 0.

#include <algorithm>
#include <cstdio>
#include <string>

#include "mc770/cfg.h"
#include "mc770/slio.h"
#include "slio_internal.hpp"

namespace {

using namespace slio;

// Pulse centres (offsets within their segment) of a trace of n samples.
std::vector<int> pulse_centres(const std::vector<std::uint16_t>& w) {
    std::vector<int> centres;
    const int n = static_cast<int>(w.size());
    // Below ten samples a segment would be empty, and there would be no lowest or highest sample
    // to dereference.
    if (n < 10) return centres;
    const int s = n / 10;
    // A pulse may end in the segment after the one it began in, so the falling edge is searched
    // over two segments: 1000 samples give a limit of 200. The mask makes the limit even.
    const int limit = (n / 5) & ~1;
    for (int k = 0; k < 10; ++k) {
        const int a = k * s;
        auto [lo, hi] = std::minmax_element(w.begin() + a, w.begin() + a + s);
        // The threshold is taken from each segment's own extremes, so lows of 100 and peaks of 900
        // give 500.
        const double mid = (*lo + *hi) * 0.5;
        // First finds a sample below the threshold and then the first one above it, so a pulse
        // already high at the segment's start is not taken for a rising edge.
        int i = 0;
        while (i < s && !(w[a + i] < mid)) ++i;
        while (i < s && w[a + i] <= mid) ++i;
        const int rise = i;
        int fall = rise + 3;
        while (fall < limit && !(w[(a + fall) % n] < mid)) ++fall;
        // Edges at 30 and 70 give a centre of 50. Segments without both edges add nothing, so
        // fewer than ten centres may be returned.
        if (rise > 0 && fall < limit) centres.push_back((rise + fall) / 2);
    }
    return centres;
}

void store(const char* key, int value) {
    std::string ini;
    if (!ini_has_section(&ini)) return;
    if (std::string(key) == "Wheel Offset")
        UTL_iPrintMessage("Writing to Config File...\n");
    else
        UTL_iPrintMessage("Writing offset %d to Config File...\n", value);
    CFG_iWriteField(ini.c_str(), kSection, key, std::to_string(value).c_str(), 0, 1, 0, 0);
}

}  // namespace

// Sweeps the focus from -range to range, notes the Z at which each window peaks, and returns the
// shift that best puts those peaks in the order of kFocusOrder. The configured offset is set to 0
// during the sweep so that windows are numbered as they lie in the trace, and is put back at the
// end.
int SLIO_FindWindowOffset(int range) {
    const int kept = SLIO_Config.windowOffset;
    SLIO_Config.windowOffset = 0;
    double best[kWindows] = {};
    double bestZ[kWindows] = {};
    bestZ[0] = -range;
    // Ranges below 25 would give a step of 0; wide ones are counted in 64
    // bits so that neither the step nor the last position overflows.
    const long long step = std::max(1LL, 2LL * range / 50);
    std::vector<std::uint16_t> samples;
    for (long long z = -static_cast<long long>(range); z <= range; z += step) {
        // A position the focus cannot reach is not sampled.
        if (SLIO_MoveZ(static_cast<double>(z)) != 0) continue;
        WindowVector v;
        SLIO_SampleWindows(&v, 150.0, 30, &samples);
        for (int i = 0; i < kWindows; ++i) {
            if (v[i] > best[i]) {
                best[i] = v[i];
                bestZ[i] = static_cast<double>(z);
            }
        }
    }
    SLIO_MoveZ(0.0);
    int scores[kWindows] = {};
    int bestShift = 0;
    std::string text = "Scores: (";
    for (int t = 0; t < kWindows; ++t) {
        for (int p = 0; p + 1 < kWindows; ++p) {
            // Each shift earns a point for every neighbouring pair of kFocusOrder whose peaks do
            // not rise in Z, so the highest possible score is kWindows - 1.
            int a = (t + kFocusOrder[p]) % kWindows, b = (t + kFocusOrder[p + 1]) % kWindows;
            if (bestZ[a] >= bestZ[b]) ++scores[t];
        }
        text += std::to_string(scores[t]) + ",";
        // The strict comparison keeps the lowest shift when scores are equal.
        if (scores[t] > scores[bestShift]) bestShift = t;
    }
    UTL_iPrintMessage("%s) Best Offset: %d\n", text.c_str(), bestShift);
    SLIO_Config.windowOffset = kept;
    return bestShift;
}

extern "C" {

int SLIO_CalibrateWheelCommand() {
    if (SLIO_NotOpen()) return 0;
    WindowVector v;
    std::vector<std::uint16_t> samples;
    if (SLIO_SendTrace(&v, &samples) != 0) return 0;
    std::vector<int> centres = pulse_centres(samples);
    if (centres.empty()) return fail_printed("Unable to find center");
    std::sort(centres.begin(), centres.end());
    // The median keeps one stray pulse from moving the result. Half a segment is taken off because
    // SLIO_TraceToWindows already centres its windows there: a median of 54 in 1000 samples gives
    // 4.
    const int offset = centres[centres.size() / 2] - static_cast<int>(samples.size()) / 20;
    UTL_iPrintMessage("Window Offset %d\n", offset);
    // This writes the file but leaves SLIO_Config.wheelOffset as it is; SLIO_ReadConfig picks the
    // value up.
    store("Wheel Offset", offset);
    ack();
    return 0;
}

int SLIO_SetWindowOffset() {
    if (SLIO_NotOpen()) return 0;
    int offset = 0;
    if (COM_Command.argCount != 1 || read_int(0, &offset) != 0)
        return fail_printed("SYNTAX ERROR: use \"SLIO_SetWindowOffset,offset\"\n");
    // An argument above 10 is a sweep range from which the offset is found; 0 to 9 is stored as
    // given.
    if (offset > 10) offset = SLIO_FindWindowOffset(offset);
    if (offset < 0 || offset > 9)
        return fail_printed("ERROR: window offset should be 0 < offset < %d.\n", 10);
    SLIO_Config.windowOffset = offset;
    store("Window Offset", offset);
    ack();
    return 0;
}

}  // extern "C"
