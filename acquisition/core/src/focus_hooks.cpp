// The focus module behind function pointers it registers.

#include "core/focus_hooks.h"

namespace {

// Passes focus requests to whatever functions are held in one shared table, filled as a whole by
// vSetFocusHooks. The presence, lookup and count queries answer 0 without a hook, while the calls
// that would focus have their own fallbacks, so each result has to be tested by its own rule.
K3DFocusHooks g_hooks{};

}  // namespace

extern "C" {

void vSetFocusHooks(const K3DFocusHooks* hooks) {
    // The entries are copied; null resets them all, after which the fallbacks apply again.
    g_hooks = hooks ? *hooks : K3DFocusHooks{};
}

int iFocusSLIOPresent(void) {
    return g_hooks.slio_present ? g_hooks.slio_present() : 0;
}

int iFocusSLIOFindLUT(void) {
    return g_hooks.slio_find_lut ? g_hooks.slio_find_lut() : 0;
}

float fFocusSLIOMaintainDefault(void) {
    return g_hooks.slio_maintain_default ? g_hooks.slio_maintain_default() : 0.0f;
}

int iFocusSLIOMaintainCount(void) {
    return g_hooks.slio_maintain_count ? g_hooks.slio_maintain_count() : 0;
}

int iFocusSLIORequest(const char* mode, int point_number, int max_iterations, float move_threshold,
                      float iteration_threshold) {
    // A missing hook gives -1 here but 1 in iFocusSLIOAtPoint, so a test written for one doesn't
    // fit the other.
    return g_hooks.slio_focus_request
               ? g_hooks.slio_focus_request(mode, point_number, max_iterations, move_threshold,
                                            iteration_threshold)
               : -1;
}

int iFocusSLIOAtPoint(int maintain, int max_iterations, int move_z_first, float* z_out,
                      float move_threshold, float iteration_threshold, float target_z) {
    // With no hook *z_out keeps its old value, so don't read it as a focus position before looking
    // at the result.
    return g_hooks.slio_focus_at_point
               ? g_hooks.slio_focus_at_point(maintain, max_iterations, move_z_first, z_out,
                                             move_threshold, iteration_threshold, target_z)
               : 1;
}

int iFocusDoHardwareAutofocus(void) {
    return g_hooks.hardware_autofocus ? g_hooks.hardware_autofocus() : 0;
}

int iFocusMatrixSoftwareAF(int channel, int move_first, int binning, float* z_out, float exposure,
                           float target_z, float z_range) {
    // Here too the fallback is 1 and *z_out stays unwritten.
    return g_hooks.matrix_software_af
               ? g_hooks.matrix_software_af(channel, move_first, binning, z_out, exposure, target_z,
                                            z_range)
               : 1;
}

void vFocusShowAssistDialog(void) {
    if (g_hooks.show_focus_assist) g_hooks.show_focus_assist();
}

void vFocusAutofocus_com(void* args) {
    // args is forwarded unread, so its layout is a matter between the caller and the hook.
    if (g_hooks.autofocus_com) g_hooks.autofocus_com(args);
}

void vFocusAutofocusExp_com(void* args) {
    if (g_hooks.autofocus_exp_com) g_hooks.autofocus_exp_com(args);
}

void vFocusSLFocus_com(void* args) {
    if (g_hooks.slfocus_com) g_hooks.slfocus_com(args);
}

}  // extern "C"
