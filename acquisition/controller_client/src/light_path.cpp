// The illuminator's light path: presence and states read once, the setters
// with their settings, and the critical/Kohler choice before exposures.
#include "controller_client/light_path.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "controller_client/pctalk.h"
#include "controller_client/tirf.h"
#include "core/ccd_record.h"
#include "imwin/session.h"
#include "link_internal.hpp"
#include "record_access.hpp"

using pclink::format;

namespace {

// Caches which illuminator devices exist and where they stand, so that the getters need no
// controller traffic after the first load. The first getter or setter to run triggers
// vInitLightPath through ensure(), which asks the controller, or fills in fixed emulator values,
// and then applies the user's saved settings through the ordinary setters. Setters send an IC
// command, update the cache and, for some devices, write the user configuration. The busy flag
// stops those setters from starting the load again while it runs. Before an exposure, the
// switching mode and the image size decide between critical and Kohler illumination.
struct LightPathInfo {
    int initialized = 0;
    int busy = 0;
    int hasFieldStop = 0, hasKCSwitch = 0, hasCVFilter = 0, hasTIRF = 0, hasPK = 0,
        hasBackApertureFocus = 0, hasLBC = 0;
    int fieldStopAperture = 0;
    // 1 stands for Kohler and 0 for critical.
    int kcState = 1;
    // 0 keeps critical, 1 allows Kohler on request, and 2 also chooses by image size before
    // exposures.
    int kcSwitchingMode = 2;
    int cvFilterPosition = 0;
    int lbcPosition = 0;
};
LightPathInfo info;

bool ic(const std::string& command) {
    if (!ccdstruct) return false;
    // Emptying the buffer first ensures that reply() cannot return the answer to an earlier
    // command.
    ccdstruct->gcPCResponse[0] = '\0';
    return pcrec::dispatch(("IC " + command).c_str()) == 1;
}

std::string reply() {
    // Returns a copy, because the next ic() call clears the buffer.
    return ccdstruct ? std::string(ccdstruct->gcPCResponse) : std::string();
}

bool env_true(const char* name) {
    const char* v = std::getenv(name);
    // Case does not matter, but the word must be "true"; a value of "1" counts as false.
    return v && !strcasecmp(v, "true");
}

void ensure() {
    if (!info.initialized && !info.busy) vInitLightPath(iPCIsEmulator());
}

void save_setting(const char* key, int value) {
    IWSetConfigInt(key, value);
    IWSaveUserConfig();
}

void save_cv_filter(int position) {
    // Only in or out is kept: position 3 is saved as true and comes back from the configuration as
    // a boolean.
    IWSetConfigBoolean("K3D_CVFILTER", position != 0);
    IWSaveUserConfig();
}

const char* state_name(int state) {
    return state ? "KOHLER" : "CRITICAL";
}

}  // namespace

extern "C" {

void vResetLightPath(void) {
    // Clears the initialized flag as well, so the next getter or setter reads everything again.
    info = LightPathInfo{};
}

void vInitLightPath(int emulator) {
    if (info.initialized || info.busy) return;
    // Set before any setter can run, since each one calls ensure() and would otherwise enter this
    // function again.
    info.busy = 1;
    if (emulator) {
        const bool pk_only = env_true("K3D_TEST_PK_ONLY");
        info.hasCVFilter = 1;
        info.cvFilterPosition = 1;
        info.hasKCSwitch = 1;
        info.kcState = 1;
        info.kcSwitchingMode = 2;
        info.hasFieldStop = 1;
        info.fieldStopAperture = 50;
        info.hasTIRF = pk_only ? 0 : 1;
        info.hasPK = pk_only || env_true("K3D_TEST_TIRF_ONLY") ? 0 : 1;
        info.hasBackApertureFocus = pk_only ? 0 : 1;
        info.hasLBC = pk_only ? 0 : 1;
        info.lbcPosition = pk_only ? 0 : 1;
    } else {
        info.hasFieldStop = info.hasKCSwitch = info.hasCVFilter = info.hasTIRF = info.hasPK =
            info.hasBackApertureFocus = info.hasLBC = 0;
        if (ic("GET_TBKFI_INFO") && !reply().empty()) {
            // The order must match the fields of the reply. "1,1,0" sets the field stop and the
            // switch, clears the filter, and leaves the remaining devices at the 0 given above.
            int* flags[] = {&info.hasFieldStop, &info.hasKCSwitch, &info.hasCVFilter,
                            &info.hasTIRF,      &info.hasPK,       &info.hasBackApertureFocus,
                            &info.hasLBC};
            std::string text = reply();
            const char* p = text.c_str();
            for (int* flag : flags) {
                char* end = nullptr;
                long v = std::strtol(p, &end, 10);
                // Text that is no number ends the parsing; flags read so far are kept.
                if (end == p) break;
                *flag = int(v);
                p = end;
                while (*p == ' ') ++p;
                if (*p != ',') break;
                ++p;
            }
        }
        info.fieldStopAperture = 0;
        // Positions are asked only of devices reported present. The fraction is dropped, so "50.7"
        // becomes 50.
        if (info.hasFieldStop && ic("GET_FSTOP_INFO"))
            info.fieldStopAperture = int(std::strtod(reply().c_str(), nullptr));
        info.kcSwitchingMode = 2;
        info.kcState = 1;
        if (info.hasKCSwitch && ic("GET_KC_INFO")) {
            info.kcState = std::atoi(reply().c_str()) != 0 ? 1 : 0;
            if (pclink::debug_on())
                std::printf("Startup KC switch position is %s\n", state_name(info.kcState));
        }
        info.cvFilterPosition = 0;
        if (info.hasCVFilter && ic("GET_CVF_INFO"))
            info.cvFilterPosition = std::atoi(reply().c_str());
        info.lbcPosition = 0;
        if (info.hasLBC && ic("FI_GET_LBC_POS")) info.lbcPosition = std::atoi(reply().c_str());
    }
    int value = 0;
    // Saved settings come last, when presence and current positions are known, so the field stop
    // and the filter are driven only if they differ from what was read.
    if (IWGetConfigInt("K3D_FSTOP", &value) && info.hasFieldStop && value != info.fieldStopAperture)
        vSetFieldStop(value);
    // Passing 0 for save avoids writing back the value that was just read.
    if (IWGetConfigInt("K3D_CRITICAL_KOHLER_SWITCHING", &value) && info.hasKCSwitch)
        vSetKCSwitchingMode(value, 0);
    if (IWGetConfigBoolean("K3D_CVFILTER", &value) && info.hasCVFilter &&
        value != info.cvFilterPosition)
        iSetCVFilter(value);
    // Cleared only after the saved settings are applied, which keeps ensure() idle throughout the
    // load.
    info.busy = 0;
    info.initialized = 1;
}

void vLoadLightPathInfo(int emulator) {
    vInitLightPath(emulator);
}

int iGetIlluminationMode(void) {
    // Does not call ensure(), so before the first load it returns the default 1, Kohler.
    return info.kcState;
}

// Every getter made here may cause the first load, and with it controller commands and saved
// settings being applied. When called during the load, it returns what has been read so far.
#define LIGHT_PATH_GETTER(name, field) \
    int name(void) {                   \
        ensure();                      \
        return info.field;             \
    }
LIGHT_PATH_GETTER(iHaveFieldStop, hasFieldStop)
LIGHT_PATH_GETTER(iGetFieldStop, fieldStopAperture)
LIGHT_PATH_GETTER(iHaveKCSwitch, hasKCSwitch)
LIGHT_PATH_GETTER(iGetKCSwitchingMode, kcSwitchingMode)
LIGHT_PATH_GETTER(iHaveCVFilter, hasCVFilter)
LIGHT_PATH_GETTER(iGetCVFilterInUse, cvFilterPosition)
LIGHT_PATH_GETTER(iLightPathHasTIRF, hasTIRF)
LIGHT_PATH_GETTER(iLightPathHasPK, hasPK)
LIGHT_PATH_GETTER(iLightPathHasBackApertureFocus, hasBackApertureFocus)
LIGHT_PATH_GETTER(iHaveLBC, hasLBC)
LIGHT_PATH_GETTER(iGetLBCPosition, lbcPosition)
#undef LIGHT_PATH_GETTER

int iSetCVFilter(int position) {
    ensure();
    if (info.hasCVFilter && ic(format("SET_CVF_POS,%d", position))) {
        info.cvFilterPosition = position;
        save_cv_filter(position);
        return 0;
    }
    // On failure the position still in use is saved, so the configuration does not keep one the
    // device never took.
    save_cv_filter(info.cvFilterPosition);
    return -1;
}

int iSetLBCPosition(int position) {
    ensure();
    if (!info.hasLBC) return -1;
    if (!ic(format("FI_SET_LBC_POS,%d", position))) return -1;
    info.lbcPosition = position;
    // The cache is updated before the refresh, so that anything asking iGetLBCPosition from there
    // gets the new position.
    vRefreshTIRFSettings();
    return 0;
}

void vSetFieldStop(int aperture) {
    ensure();
    info.fieldStopAperture = aperture;
    if (!iPCIsEmulator() && !ic(format("SET_FSTOP_APERTURE,%d", aperture)))
        pclink::ui_warning("Failed to set Field Stop Aperture");
    save_setting("K3D_FSTOP", aperture);
}

int iSetKCState(int state) {
    ensure();
    if (!info.hasKCSwitch) return -1;
    // Any nonzero state means Kohler, so the cache and the command carry only 0 or 1.
    const int s = state ? 1 : 0;
    if (!ic(format("SET_KC_POS,%d", s))) {
        pclink::ui_warning("Unable to set Critical/Kohler state");
        return -1;
    }
    info.kcState = s;
    return 0;
}

void vSetKCSwitchingMode(int mode, int save) {
    ensure();
    info.kcSwitchingMode = mode;
    // Modes 0 and 1 move the switch at once; mode 2 leaves it until the next request or exposure.
    if (mode == 0 || mode == 1) iSetKCState(mode);
    if (save) save_setting("K3D_CRITICAL_KOHLER_SWITCHING", mode);
}

void vRequestKohler(void) {
    ensure();
    if (pclink::debug_on())
        std::printf("Got request to set Kohler Illumination. \nCurrent state is %s\n",
                    state_name(info.kcState));
    if (!info.hasKCSwitch || info.kcState == 1) return;
    // In mode 0 the request is ignored and the illumination stays critical.
    if (info.kcSwitchingMode == 1 || info.kcSwitchingMode == 2) iSetKCState(1);
}

void vAutoSelectKohlerCritical(void) {
    ensure();
    if (pclink::debug_on())
        std::printf("Got request to set Critical Illumination. \nCurrent state is %s\n",
                    state_name(info.kcState));
    if (!info.hasKCSwitch || !ccdstruct) return;
    const CCDStruct* r = ccdstruct;
    switch (info.kcSwitchingMode) {
        case 2: {
            // An unset binning counts as 1, so that the size test does not collapse to zero.
            const long bin = r->giActiveBinning > 0 ? r->giActiveBinning : 1;
            // Sizes are compared in unbinned pixels, and one long side is enough: 512 pixels at
            // binning 4 make 2048 and need Kohler, while exactly 1024 still counts as small.
            const bool large = bin * r->nx > 1024 || bin * r->ny > 1024;
            if (large && info.kcState == 0) {
                if (pclink::debug_on())
                    std::printf("Switching to Kohler for large field-of-view\n");
                iSetKCState(1);
            } else if (!large && info.kcState == 1) {
                iSetKCState(0);
            }
            break;
        }
        case 0:
            if (info.kcState == 1) iSetKCState(0);
            break;
        // Mode 1 never returns to critical here.
        default:
            break;
    }
}

void iUseBeamConditioner(void* args) {
    const char* text = static_cast<const char*>(args);
    // An empty argument fails before the filter is touched; otherwise the result of moving it to 0
    // decides the status.
    if (!text || !*text || iSetCVFilter(0) != 0) pcrec::status() = -1;
}

}  // extern "C"
