// The status-area keywords MESSAGE and BEEP, the first table of the
// registry.

#include "core/ccd_record.h"
#include "core/keywords.h"
#include "core/status_area.h"
#include "formkit/formkit.h"

extern "C" {

void vMessage_com(void* args) {
    vSetMainStatusText(args ? static_cast<const char*>(args) : "");
}

void vBeep_com(void*) {
    // The form library's bell takes whole seconds.
    WMRingBell(50, 1);
}

int K3DRegisterStatusKeywords(void) {
    static const char* const names[] = {"MESSAGE", "BEEP", nullptr};
    static const KeywordHandler handlers[] = {vMessage_com, vBeep_com};
    K3DRegisterKeywords(ccdstruct, names, handlers);
    return 0;
}

}  // extern "C"
