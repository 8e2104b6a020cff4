// The laser side of the light path: laser channels and their shutters, the
// wavelength colours, and the turret and multiplexed-set helpers.
#include "controller_client/laser_path.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "controller_client/shutters.h"
#include "controller_client/acq_modes.h"
#include "core/ccd_record.h"
#include "imwin/session.h"
#include "controller_client/laser_module.h"

// Keeps the light path consistent when a laser, rather than a filter, supplies the illumination.
// Laser channels are numbered directly after the r->nexfilter filter channels, so selecting one
// splits its number into a source type and a laser index, and iGetCurrentAcqMode adds them
// together again. Both globals persist between calls and decide which shutter flags in the program
// record are set. The laser names must be built before they are handed out, and a rebuild
// invalidates the pointers given out earlier.
int giActiveSourceType = 0;
int giActiveLaserIndex = -1;
int giMultiplexedSetupPresent = 0;

namespace {

std::vector<std::string> laser_names;
// Holding one null from the start keeps the list null-terminated even before the first build.
std::vector<char*> laser_name_pointers{nullptr};

// The pointers refer to the characters inside laser_names, so this must run after every change to
// that vector.
void publish_laser_names() {
    laser_name_pointers.clear();
    for (std::string& name : laser_names) laser_name_pointers.push_back(name.data());
    laser_name_pointers.push_back(nullptr);
}

// Marks active every illumination shutter of the active source type.
void mark_source_shutters() {
    CCDStruct* r = ccdstruct;
    if (!r || !r->iExShutterActive || !giExSourceTypes) return;
    for (int i = 0; i < r->iNumExShutters; i++)
        r->iExShutterActive[i] = giExSourceTypes[i] == giActiveSourceType ? 1 : 0;
}

// The source type of the first active illumination shutter, or 0.
int first_active_source() {
    CCDStruct* r = ccdstruct;
    if (!r || !r->iExShutterActive || !giExSourceTypes) return 0;
    for (int i = 0; i < r->iNumExShutters; i++)
        if (r->iExShutterActive[i]) return giExSourceTypes[i];
    return 0;
}

}  // namespace

extern "C" {

int iLaserChannelsEnabled(void) {
    if (!iHaveLaserSource()) return 0;
    int external = 0;
    IWGetConfigBoolean2("K3D_HAS_EXTERNAL_TIRF", &external, 0);
    return external || iHaveTIRF() == 1 ? 1 : 0;
}

void vBuildLaserChannelNames(void) {
    laser_names.clear();
    const int lasers = iLaserChannelsEnabled() ? iPKControlGetNumLasers() : 0;
    for (int j = 0; j < lasers; j++) {
        char name[32];
        // The wavelength is cut to whole units, not rounded: 488.9 gives "488Laser".
        std::snprintf(name, sizeof name, "%3dLaser", int(fPKControlGetLaserWavelength(j)));
        laser_names.emplace_back(name);
    }
    publish_laser_names();
}

void vGetLaserChannelNames(int* count, char*** names) {
    const bool offered = iPKControlHasLasers() > 0 || iHaveTIRF() == 1;
    if (count) *count = offered ? int(laser_names.size()) : 0;
    if (names) *names = laser_name_pointers.data();
}

int iGetCurrentAcqMode(void) {
    CCDStruct* r = ccdstruct;
    if (!r) return 0;
    // With 6 filter channels and laser index 2 the mode is 8; without an active laser it is the
    // record's own filter channel.
    if (iLaserChannelsEnabled() && !laser_names.empty() && giActiveLaserIndex >= 0)
        return giActiveLaserIndex + r->nexfilter;
    return r->actexfilter;
}

void vSelectShuttersForChannel(int channel) {
    CCDStruct* r = ccdstruct;
    if (!r) return;
    // Channel 8 with 6 filters selects laser 2. A lower channel leaves both globals alone and just
    // reapplies the shutters of the current source.
    if (channel >= r->nexfilter) {
        giActiveSourceType = SOURCE_LASER;
        giActiveLaserIndex = channel - r->nexfilter;
    }
    mark_source_shutters();
}

void vRestoreShuttersAfterLaser(void) {
    giActiveLaserIndex = -1;
    if (giActiveSourceType == SOURCE_LASER) giActiveSourceType = iGetEpiSourceType();
    // Before the panel has named a source, the channel's own shutters stand.
    if (giActiveSourceType == 0) giActiveSourceType = first_active_source();
    // With no source known the flags stay as they are; marking for type 0 would clear every
    // shutter of a real source.
    if (giActiveSourceType == 0) return;
    mark_source_shutters();
}

// Blends linearly between neighbouring colours: 475 falls in the 440 to 490 band and gives green
// 35/50 = 0.7 with full blue. The bright flag matters only below 380 and above 645, and values up
// to 0.001 give black.
void vWavelengthToRGB(int bright, float* red, float* green, float* blue, float wavelength) {
    const double w = wavelength;
    double r = 0, g = 0, b = 0;
    if (w <= 0.001) {
    } else if (w < 380) {
        b = bright ? 1.0 : 0.5;
    } else if (w <= 440) {
        r = (440 - w) / 60, b = 1;
    } else if (w <= 490) {
        g = (w - 440) / 50, b = 1;
    } else if (w <= 510) {
        g = 1, b = (510 - w) / 20;
    } else if (w <= 580) {
        r = (w - 510) / 70, g = 1;
    } else if (w <= 645) {
        r = 1, g = (645 - w) / 65;
    } else {
        r = bright ? 1.0 : 0.5;
    }
    if (red) *red = float(r);
    if (green) *green = float(g);
    if (blue) *blue = float(b);
}

void vIgnore_cb(void* client) {
    (void)client;
}

void vMTFilterChoice_cb(int index) {
    vSelectMTFilter(index, 1);
}

void vGetMultiplexedWavelengthSets(MXWSet*** sets, int* count) {
    if (sets) *sets = gsMXWSets;
    if (count) *count = giNumMXWSets;
}

void vSetMultiplexedSetupPresent(int flag) {
    giMultiplexedSetupPresent = flag ? 1 : 0;
}

}  // extern "C"
