// Group refresh of 2000 int fields bound to one group: a refresh with
// unchanged variables skips every widget (the text last shown is compared),
// one after every variable changed sets all 2000 texts. The program starts
// an Xvfb of its own and prints both times and their ratio; it exits 1 when
// the unchanged refresh is not at least 10 times faster.
#include <X11/Intrinsic.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "ct_test/xvfb.hpp"
#include "formkit/formkit.h"
#include "ct_bench/stage.hpp"
#include "ct_bench/timing.hpp"

namespace {

constexpr int kFields = 2000;
constexpr int kPerRow = 25;
constexpr int kRounds = 20;

using Clock = std::chrono::steady_clock;

void drain() {
    while (WMProcEvent(0) > 0) {
    }
}

}  // namespace

int main() {
    ct_bench::use_stage_settings();
    ct_test::Xvfb xvfb;
    if (!xvfb.running()) {
        std::fprintf(stderr, "formkit_refresh: no Xvfb: %s\n", xvfb.error().c_str());
        return 2;
    }
    if (!WMInit("refresh")) {
        std::fprintf(stderr, "formkit_refresh: no display\n");
        return 2;
    }
    static std::vector<int> values(kFields);
    for (int i = 0; i < kFields; i++) values[size_t(i)] = i;
    WMStartScrolledWindow(1000, 700);
    for (int i = 0; i < kFields; i++) {
        if (i > 0 && i % kPerRow == 0) WMNewRow();
        WMAddIntField(&values[size_t(i)], 1, 5, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                      1);
    }
    WMEndScrolledWindow();
    WMDisplay();
    drain();
    WMUpdateGroup(1);
    drain();

    double unchanged = 0, changed = 0;
    for (int r = 0; r < kRounds; r++) {
        auto t0 = Clock::now();
        WMUpdateGroup(1);
        auto t1 = Clock::now();
        unchanged += std::chrono::duration<double, std::milli>(t1 - t0).count();
        for (int& v : values) v++;
        auto t2 = Clock::now();
        WMUpdateGroup(1);
        auto t3 = Clock::now();
        changed += std::chrono::duration<double, std::milli>(t3 - t2).count();
        drain();
    }
    unchanged /= kRounds;
    changed /= kRounds;
    double ratio = unchanged > 0 ? changed / unchanged : 0;
    std::printf("WMUpdateGroup over %d int fields (%d rounds)\n", kFields, kRounds);
    std::printf("%-28s %12s\n", "variables", "ms per call");
    std::printf("%-28s %12.3f\n", "unchanged", unchanged);
    std::printf("%-28s %12.3f\n", "all changed", changed);
    std::printf("%-28s %12.1f  (needed: >= 10)\n", "ratio changed / unchanged", ratio);
    ct_bench::verdict("unchanged refresh, speed", ratio, ">=", 10,
                      "the refresh after every variable changed");
    return ratio >= 10 ? 0 : 1;
}
