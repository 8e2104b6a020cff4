// BLANKSCREEN and the ratio imaging monitor. This build has neither the
// blanking shell nor the monitor: BLANKSCREEN says so and there is no
// monitor to close.

#include "macro/screen_blank.h"

#include "core/ccd_record.h"
#include "core/keywords.h"
#include "formkit/formkit.h"

namespace {

void blank_screen_command(void*) {
    WMShowWarning("Blank Screen is not available in this build.");
    if (cmd_status) *cmd_status = -1;
}

}  // namespace

extern "C" {

int iInitScreenBlank(void) {
    if (iLookupKeyword("BLANKSCREEN") >= 0) return 0;
    static const char* const names[] = {"BLANKSCREEN", nullptr};
    static const KeywordHandler handlers[] = {blank_screen_command, nullptr};
    K3DRegisterKeywords(ccdstruct, names, handlers);
    return 0;
}

void vCloseRatioDisplay(void) {}

}  // extern "C"
