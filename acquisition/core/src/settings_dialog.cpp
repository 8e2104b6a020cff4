// The settings and snapshot dialogs as far as this build has them: the
// auto intensity scale switch that the main window shares with the
// settings dialog, and a note that the dialogs themselves are missing.

#include "core/settings_dialog.h"

#include "core/ccd_record.h"
#include "core/keywords.h"
#include "formkit/formkit.h"

namespace {

void dispatch_keeping_status(const char* line) {
    const int32_t kept = cmd_status ? *cmd_status : 1;
    CCDSendCommand(line, 1);
    if (cmd_status) *cmd_status = kept;
}

}  // namespace

extern "C" {

void K3DShowSettingsDialog(int page) {
    if (page < -1) return;
    WMShowWarning("Settings is not available in this build.");
}

void vSetAutoIntensityScale(int flag) {
    dispatch_keeping_status(flag ? "AUTOSCALE ON" : "AUTOSCALE OFF");
    if (flag && ccdstruct && !ccdstruct->iCalcStats) {
        static bool noted = false;
        if (!noted) {
            noted = true;
            WMPostInfo(
                "Statistics are necessary for Auto intensity scale.\nSwitching Calculate "
                "statistics On.",
                5);
        }
        ccdstruct->iCalcStats = 1;
        dispatch_keeping_status("STATS ON");
        WMUpdateGroup(128);
    }
    dispatch_keeping_status("UPDATESCR");
}

int K3DShowSnapshotDialog(void) {
    WMShowWarning("Snapshot is not available in this build.");
    return 1;
}

}  // extern "C"
