#pragma once
// The laser side of the light path as the rest of Scanora3D asks about it:
// whether laser channels are offered, the laser channels and their shutters,
// the wavelength colours, and the turret and multiplexed-set helpers of the
// panels. X thread only.

#include "controller_client/filters.h"

#ifdef __cplusplus
extern "C" {
#endif

// The light source type in use (a SOURCE_* code; 0 while unknown) and the
// laser of the current laser channel (0-based, -1 none).
extern int giActiveSourceType;
extern int giActiveLaserIndex;

// 1 when the light path has a TIRF illuminator and the lasers to use it.
int iHaveTIRF(void);
// Rebuilds the laser channel names "%3dLaser", one per laser of the laser
// module, while laser channels are offered (none otherwise).
void vBuildLaserChannelNames(void);
// The laser channel count (0 without usable lasers or TIRF) and the names
// (owned here, valid until the next rebuild; NULL-terminated).
void vGetLaserChannelNames(int* count, char*** names);
// Marks active the illumination shutters of the channel's source type; a
// laser channel (at or above the excitation filter count) first makes the
// laser its source.
void vSelectShuttersForChannel(int channel);
// Leaves the laser channel: the epi source returns and its shutters are
// marked active.
void vRestoreShuttersAfterLaser(void);

// The colour fractions (0..1) of a wavelength in nm; `bright` gives full
// blue and red at the ends of the range.
void vWavelengthToRGB(int bright, float* red, float* green, float* blue, float wavelength);
// A callback that does nothing.
void vIgnore_cb(void* client);

// The panel's turret choice: selects position `index` and moves a motorized
// turret there.
void vMTFilterChoice_cb(int index);

// The multiplexed wavelength sets read from the set-up file.
void vGetMultiplexedWavelengthSets(MXWSet*** sets, int* count);
// Sets whether the multiplexed set-up file exists (giMultiplexedSetupPresent).
void vSetMultiplexedSetupPresent(int flag);
extern int giMultiplexedSetupPresent;

#ifdef __cplusplus
}
#endif
