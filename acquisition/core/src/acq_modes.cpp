// The acquisition-channel table and the channel switch.

#include "core/acq_modes.h"

#include <cstdlib>

#include "core/ccd_record.h"

// Holds the table of channel records and switches the current channel, whose index lives in the
// program record behind actexfilter. A switch checks the index against the table's count, so
// without a table each switch is refused with 1.
AcqMode** sAcqMode = nullptr;

namespace {
int mode_count = 0;
}

extern "C" {

int iGetAcqModeCount(void) {
    return sAcqMode ? mode_count : 0;
}

void vFreeAcqModeTable(void) {
    if (sAcqMode) {
        for (int i = 0; i < mode_count; ++i) std::free(sAcqMode[i]);
        std::free(sAcqMode);
    }
    sAcqMode = nullptr;
    mode_count = 0;
}

int iMakeAcqModeTable(int count) {
    // The old table goes first, so a count of 0 or a failed allocation leaves no table at all
    // rather than the old one.
    vFreeAcqModeTable();
    if (count <= 0) return 0;
    auto** table = static_cast<AcqMode**>(std::calloc(size_t(count), sizeof(AcqMode*)));
    if (!table) return -1;
    for (int i = 0; i < count; ++i) {
        table[i] = static_cast<AcqMode*>(std::calloc(1, sizeof(AcqMode)));
        if (!table[i]) {
            for (int j = 0; j < i; ++j) std::free(table[j]);
            std::free(table);
            return -1;
        }
        table[i]->count = count;
        table[i]->framesToAverage = 1;
    }
    sAcqMode = table;
    mode_count = count;
    return 0;
}

int iLaserChannelsEnabled(void) {
    return 0;
}

int iGetCurrentAcqMode(void) {
    return actexfilter ? *actexfilter : 0;
}

int iSwitchAcqMode(int index, int update) {
    (void)update;
    if (index < 0 || index >= iGetAcqModeCount()) return 1;
    if (actexfilter) *actexfilter = index;
    return 0;
}

int iSelectExFilterForEPFilter(void) {
    return 0;
}

}  // extern "C"
