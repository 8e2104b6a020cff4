// The acquisition-channel table and the channel switch.

#include "controller_client/acq_modes.h"

#include <strings.h>

#include <cstdio>
#include <initializer_list>
#include <cstdlib>

#include "controller_client/filters.h"
#include "controller_client/laser_path.h"
#include "controller_client/pc_keywords.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "controller_client/laser_module.h"

// Holds one record per acquisition channel and turns a record into controller commands. The table
// must be built before a switch, because an index outside it is refused. A switch selects the
// filters or the laser, then sets the exposure, the shutters and the averaging and intensity
// targets, recording the choices in the shared ccdstruct as it goes. Commands run through
// CCDSendCommand and report failure through the shared cmd_status.
AcqMode** sAcqMode = nullptr;

namespace {
int mode_count = 0;
}

extern "C" {

int iGetAcqModeCount(void) {
    return sAcqMode ? mode_count : 0;
}

// Rows are freed by mode_count, so the pointer and the count must change together. Calling it with
// no table is harmless.
void vFreeAcqModeTable(void) {
    if (sAcqMode) {
        for (int i = 0; i < mode_count; ++i) std::free(sAcqMode[i]);
        std::free(sAcqMode);
    }
    sAcqMode = nullptr;
    mode_count = 0;
}

// The old table is gone before the new one is allocated, so after -1 the table is empty. A count
// of 0 or less just empties it and returns 0. The new table is published only when every row
// exists.
int iMakeAcqModeTable(int count) {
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

// Returns 0 when done, 1 for a missing record or an index outside the table, and -1 when a laser
// is unusable or a command fails. After a failed command cmd_status stays -1 for the caller, and
// steps already taken are not undone.
int iSwitchAcqMode(int index, int update) {
    (void)update;
    CCDStruct* r = ccdstruct;
    if (!r || index < 0 || index >= iGetAcqModeCount()) return 1;
    if (r->iDebugFlag) std::printf("Switching to acquisition mode index %d...\n", index);
    const AcqMode& m = *sAcqMode[index];
    const int32_t caller_status = cmd_status ? *cmd_status : 1;
    auto name = [](char** names, int count, int i) -> const char* {
        return names && i >= 0 && i < count && names[i] ? names[i] : "";
    };
    char line[KEYWORD_LINE_MAX + 2];
    if (index < r->nexfilter) {
        std::snprintf(line, sizeof line, "FILTERS %s,%s,%s",
                      name(r->exfiltername, r->nexfilter, m.exIndex),
                      name(r->emfiltername, r->nemfilter, m.emIndex),
                      name(r->ndfiltername, r->nndfilter, m.ndIndex));
        CCDSendCommand(line, 1);
        if (r->iDebugFlag) std::printf("cmd_status after CCDSendCommand is %d\n", *cmd_status);
        if (*cmd_status == -1) return -1;
        r->actexfilter = m.exIndex;
        r->actemfilter = m.emIndex;
    } else {
        // Channels after the excitation filters are lasers: with 4 filters, index 5 is laser 1.
        const int laser = index - r->nexfilter;
        if (!iPKControlCheckLaserUsable(laser, 0)) return -1;
        vSelectShuttersForChannel(index);
        PKControlActivateLaser(laser, 1, 1);
        r->gfExposure = -1.0f;  // the channel's exposure is always applied
        std::snprintf(line, sizeof line, "EMFILTER %s",
                      name(r->emfiltername, r->nemfilter, m.emIndex));
        CCDSendCommand(line, 1);
        if (*cmd_status == -1) return -1;
        std::snprintf(line, sizeof line, "NDFILTER %s",
                      name(r->ndfiltername, r->nndfilter, m.ndIndex));
        CCDSendCommand(line, 1);
        if (*cmd_status == -1) return -1;
        r->actemfilter = m.emIndex;
    }
    r->actndfilter = m.ndIndex;
    if (m.exposure != r->gfExposure) {
        std::snprintf(line, sizeof line, "EXP %f", double(m.exposure));
        CCDSendCommand(line, 1);
        if (*cmd_status == -1) return -1;
    }
    // The flags of both shutter lists are copied first, so that one mask call covers them
    // together, and none is made when nothing differs.
    bool changed = false;
    for (int i = 0; r->iExShutterActive && i < r->iNumExShutters && i < ACQ_MODE_MAX_SHUTTERS;
         i++) {
        changed = changed || r->iExShutterActive[i] != m.illuminationShutters[i];
        r->iExShutterActive[i] = m.illuminationShutters[i];
    }
    for (int j = 0; r->iEmShutterActive && j < r->iNumEmShutters && j < ACQ_MODE_MAX_SHUTTERS;
         j++) {
        changed = changed || r->iEmShutterActive[j] != m.cameraShutters[j];
        r->iEmShutterActive[j] = m.cameraShutters[j];
    }
    if (changed) {
        vPCApplyShutterMask(nullptr);
        if (*cmd_status == -1) return -1;
    }
    r->iFramesToAvg = m.framesToAverage;
    r->gfTargetMaxIntensity = m.targetMaxIntensity;
    *cmd_status = caller_status;
    // The status is put back after each refresh, so a display update cannot change the result the
    // caller sees.
    for (const char* refresh :
         {"UPDATESETTINGSGUI", "UPDATELENSCAMGUI", "UPDATEIMGSTATSGUI", "UPDATEFILTERGUI"}) {
        CCDSendCommand(refresh, 1);
        *cmd_status = caller_status;
    }
    return 0;
}

// Takes the first excitation filter whose name equals the current epfilter's name, ignoring case,
// and returns what iSelectAcqMode gives for its index. Returns 0 when there is no valid epfilter
// or no match.
int iSelectExFilterForEPFilter(void) {
    CCDStruct* r = ccdstruct;
    if (!r || r->haveepfilter == 0 || !r->epfiltername || r->actepfilter < 0 ||
        r->actepfilter >= r->nepfilter || !r->epfiltername[r->actepfilter])
        return 0;
    for (int i = 0; r->exfiltername && i < r->nexfilter; i++) {
        if (r->exfiltername[i] && !strcasecmp(r->exfiltername[i], r->epfiltername[r->actepfilter]))
            return iSelectAcqMode(i);
    }
    return 0;
}

}  // extern "C"
