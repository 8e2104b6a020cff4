// Scan state read by the autofocus and display code: the localization
// scan's excitation wavelength and the maximum display rate (the optical-axis
// scan's evaluating flag lives with the data windows that read it).

#include <cstdlib>

#include "core/keywords.h"
#include "focus/focus.h"
#include "focus_internal.hpp"
#include "imwin/session.h"

namespace {

int g_ex_wavelength = 0;
double g_max_display_rate = -1;

constexpr double kMegabyte = 1048576.0;

}  // namespace

extern "C" {

int iGetScanExWavelength(void) {
    return g_ex_wavelength;
}

void vSetScanExWavelength(int wavelength) {
    g_ex_wavelength = wavelength;
}

double dSetMaxDisplayRate(double megabytes_per_second) {
    g_max_display_rate = megabytes_per_second * kMegabyte;
    return g_max_display_rate;
}

double dGetMaxDisplayRate(void) {
    if (g_max_display_rate < 0) {
        double rate = 2.0;
        IWGetConfigDouble2("K3D_MAX_DISPLAY_RATE_MPS", &rate, 2.0);
        g_max_display_rate = rate * kMegabyte;
    }
    return g_max_display_rate;
}

// ^DISPLAY_RATE_MPS [megabytes per second]
void vDisplayRateMps_com(void* args) {
    if (args && *static_cast<const char*>(args))
        dSetMaxDisplayRate(std::atof(static_cast<const char*>(args)));
    focus::set_status(1);
}

}  // extern "C"

namespace focus {

void reset_scan_state() {
    vSetScanEvaluatingFlag(0);
    g_ex_wavelength = 0;
    g_max_display_rate = -1;
}

}  // namespace focus
