// The Z and T counter keywords, the time conditions of IF T=, the point
// visit index and the time-lapse change during a run.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <cmath>
#include <vector>

#include "controller_client/pc_keywords.h"
#include "core/ccd_record.h"
#include "core/image_files.h"
#include "core/keywords.h"
#include "formkit/formkit.h"
#include "macro/macro_program.h"
#include "macro/macro_run.h"
#include "core/macro_run_state.h"
#include "stage/stage_view.h"

extern "C" {

void firstz_com(void*) {
    MacroRunState* s = psMacroRunState();
    s->z_counter = 1;
    iWaitAndReadStageXYZ(1);
    if (s->section_z_start > 999998.0f && zcoord) {
        // A start at or beyond the unset mark could not be told from none,
        // and the sections would move from it.
        const float z = *zcoord;
        if (!std::isfinite(z) || std::fabs(z) >= 999998.0f) {
            WMConfirmError("FIRST_Z: the stage's Z position (%g) cannot start the sections.",
                           static_cast<double>(z));
            if (cmd_status) *cmd_status = -1;
            return;
        }
        const long hundredths = static_cast<long>(z * 100.0f + 0.5f);
        s->section_z_start = static_cast<float>(hundredths / 100.0);
    }
}

void nextz_com(void*) {
    psMacroRunState()->z_counter += 1;
}

void firstt_com(void*) {
    psMacroRunState()->t_counter = 1;
}

void nextt_com(void*) {
    psMacroRunState()->t_counter += 1;
}

int iGetCurrentPointVisitIndex(void) {
    const int current = iGetCurrentPointNumber();
    const int n = giNumOpenPoints < FILE_TABLE_SIZE ? giNumOpenPoints : FILE_TABLE_SIZE;
    for (int i = 0; i < n; ++i)
        if (giPointVisitTable[i] == current) return i;
    return 0;
}

void vChangeTimeLapseOnTheFly(float seconds) {
    if (seconds < 0) seconds = 0;
    WMLogMessage("Scanora3D: Changing timelapse on the fly to %f", seconds);
    int replaced = 0;
    for (MacroCommandNode* node = gCommListStart; node && node->text; node = node->next) {
        if (strncasecmp(node->text, "TLAPSE", 6) != 0) continue;
        char line[64];
        snprintf(line, sizeof line, "TLAPSE %.3f", seconds);
        char* copy = strdup(line);
        if (!copy) continue;
        free(node->text);
        node->text = copy;
        ++replaced;
    }
    if (!replaced) WMShowInfo("The macro doesn't have any \"TLAPSE\" commands.");
}

}  // extern "C"
