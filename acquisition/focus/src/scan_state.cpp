// Scan state read by the autofocus and display code: the localization
// scan's excitation wavelength and the maximum display rate (the optical-axis
// scan's evaluating flag lives with the data windows that read it).

#include <cmath>
#include <cstdio>
#include <string>

#include "core/keywords.h"
#include "focus/focus.h"
#include "focus_internal.hpp"
#include "imwin/session.h"

namespace {

int g_ex_wavelength = 0;
double g_max_display_rate = -1;

constexpr double kMegabyte = 1048576.0;

// A rate in megabytes per second whose bytes per second are a finite
// positive number.
bool usable_rate(double megabytes_per_second) {
    const double rate = megabytes_per_second * kMegabyte;
    return std::isfinite(rate) && rate > 0;
}

}  // namespace

extern "C" {

int iGetScanExWavelength(void) {
    return g_ex_wavelength;
}

void vSetScanExWavelength(int wavelength) {
    g_ex_wavelength = wavelength;
}

double dSetMaxDisplayRate(double megabytes_per_second) {
    // A rate that is not a finite positive number leaves the one in use.
    if (usable_rate(megabytes_per_second)) g_max_display_rate = megabytes_per_second * kMegabyte;
    return g_max_display_rate;
}

double dGetMaxDisplayRate(void) {
    if (g_max_display_rate < 0) {
        double rate = 2.0;
        IWGetConfigDouble2("K3D_MAX_DISPLAY_RATE_MPS", &rate, 2.0);
        if (!usable_rate(rate)) {
            std::fprintf(stderr,
                         "K3D_MAX_DISPLAY_RATE_MPS %g is not a rate in megabytes per second: "
                         "2 is used.\n",
                         rate);
            rate = 2.0;
        }
        g_max_display_rate = rate * kMegabyte;
    }
    return g_max_display_rate;
}

// ^DISPLAY_RATE_MPS [megabytes per second]
void vDisplayRateMps_com(void* args) {
    const char* text = static_cast<const char*>(args);
    std::string word = text ? text : "";
    word.erase(0, word.find_first_not_of(" \t\r\n"));
    word.erase(word.find_last_not_of(" \t\r\n") + 1);
    if (word.empty()) {
        focus::set_status(1);
        return;
    }
    float rate = 0;
    if (!focus::parse_float(word, &rate) || !usable_rate(rate)) {
        std::fprintf(stderr, "^DISPLAY_RATE_MPS: %s is not a rate in megabytes per second.\n",
                     word.c_str());
        focus::set_status(-1);
        return;
    }
    dSetMaxDisplayRate(rate);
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
