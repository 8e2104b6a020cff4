// The focus module's functions as the lower modules' hooks, registered
// whenever the module is linked (its link options keep this file).

#include "core/focus_hooks.h"
#include "focus/focus.h"

namespace {

int register_hooks() {
    K3DFocusHooks hooks{};
    hooks.slio_present = iIsSLIOPresent;
    hooks.slio_find_lut = iSLIOFindLUT;
    hooks.slio_maintain_default = fGetSLIOMaintainDefault;
    hooks.slio_maintain_count = iGetSLIOMaintainCount;
    hooks.slio_focus_request = iSLIOFocusRequest;
    hooks.slio_focus_at_point = iSLIOFocusAtPoint;
    hooks.hardware_autofocus = iDoHardwareAutofocus;
    hooks.matrix_software_af = K3DAutofocusDoMatrixSoftwareAF;
    hooks.show_focus_assist = vShowFocusAssistDialog;
    hooks.autofocus_com = vAutofocus_com;
    hooks.autofocus_exp_com = vAutofocusExp_com;
    hooks.slfocus_com = vSLFocus_com;
    vSetFocusHooks(&hooks);
    return 1;
}

}  // namespace

// Set before main; named so that the library's link options keep it.
extern "C" const int giFocusHooksRegistered = register_hooks();
