// The time points at which a Z-T scan shows the ratio image.

#include "camera/ratio_time_points.h"

#include <algorithm>
#include <vector>

#include "core/ccd_record.h"
#include "stage/number_lists.h"

namespace {

std::vector<int> g_time_points;

}  // namespace

extern "C" {

int iSetRatioTimePoints(const char* spec) {
    // An empty spec keeps the earlier selection; vClearRatioTimePoints empties it.
    if (!spec || !*spec) return 0;
    const int times = giNumTimes && *giNumTimes > 0 ? *giNumTimes : 1;
    std::vector<int> table(size_t(times), 0);
    int count = 0;
    iExpandListSpec(spec, times, table.data(), &count, 0);
    // Clamping the count keeps resize from receiving a negative size, or from growing the table
    // with zeros that would then match time point 0.
    table.resize(size_t(std::clamp(count, 0, times)));
    g_time_points = std::move(table);
    return 0;
}

int iIsRatioTimePoint(int t) {
    return std::find(g_time_points.begin(), g_time_points.end(), t) != g_time_points.end() ? 1 : 0;
}

void vClearRatioTimePoints(void) {
    g_time_points.clear();
}

int iGetRatioTimePointCount(void) {
    return int(g_time_points.size());
}

}  // extern "C"
