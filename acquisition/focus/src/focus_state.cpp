// Program-start state of the focus module (tests).

#include "focus/focus_testing.h"
#include "focus_internal.hpp"

extern "C" void vResetFocusState(void) {
    focus::reset_focus_hold();
    focus::reset_autofocus();
    focus::reset_focus_dialogs();
    focus::reset_scan_state();
}
