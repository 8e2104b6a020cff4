#pragma once
// The laser module as Scanora3D sees it, a device the controller serves: the
// module's record, loaded once from the controller (or from the built-in
// emulation tables), the laser usability checks, power, duration, active
// laser, beam expander and blender, single bleach events, event-list upload,
// the bleach measurement, the event time and the time-origin shift, and the
// laser spot sizes with their dialog. Lasers are 0-based here and 1-based
// on the controller link and in messages. X thread only.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One lens's spot table of a laser.
typedef struct LaserSpotEntry {
    uint32_t lensId;
    float* spotRadius;  // per expander position, um
    float* spotFactor;  // per expander position
} LaserSpotEntry;

typedef struct PKLaserInfo {
    int32_t number;  // 1-based
    char* name;
    char* description;
    float wavelength;
    float bandpass;
    float maxPowerMW;
    float minPowerPercent;
    float maxPowerPercent;
    int32_t type;
    float minPulseRate;
    float maxPulseRate;
    float* beamRadius;      // per expander position, mm
    LaserSpotEntry* spots;  // one per lens of the system description
    int32_t numSpots;
    int32_t state;  // 0 off, 1 warming up, 2 ready, 3 stabilizing
    float power;    // percent
    int32_t powerApplied;
    float duration;  // seconds
} PKLaserInfo;

typedef struct LaserModuleInfo {
    uint32_t moduleType;  // 2 two-laser module, 3 four-laser chassis
    int32_t numLasers;
    PKLaserInfo* lasers;
    int32_t hasMotorizedExpander;
    int32_t numBeamExpanders;    // -1 before the optics are read
    int32_t activeBeamExpander;  // 0-based, -1 none
    int32_t hasLightPath;
    int32_t blenderPosition;  // percent to the TIRF path
    int32_t moduleOn;
    int32_t locked;
    int32_t activeLaser;  // 0-based, -1 none
} LaserModuleInfo;

// A bleach point of the designer's event lists: image pixels and microns
// from the image centre, the kind (1 spot, -1 deleted), its set and region,
// and the image-window graphics that show it.
typedef struct PKEventPoint {
    float x, y, z;
    float xum, yum, zum;
    int32_t kind;
    int32_t set;
    int32_t region;
    uint32_t numGraphics;
    uint32_t* graphics;
} PKEventPoint;

// ---- module information and state ----
int iPKControlLoadModuleInfo(void);
int iPKControlIsEmulated(void);
int iPKControlGetLaserStatus(void);
int iPKControlGetNumLasers(void);
int iPKControlGetNumBeamExpanders(void);
int iPKControlGetBeamExpander(void);
int iPKControlGetActiveLaser(void);
int iPKControlIsModuleOn(void);
int iPKControlIsLocked(void);
int iPKControlHasLightPath(void);
int iPKControlIsModuleType3(void);
// 1 when the module has lasers usable on this light path, 0 when it has
// none, -1 when it could not be read.
int iPKControlHasLasers(void);
int PKControlGetModuleType(void);
int PKControlGetBlenderPosition(void);
int PKControlHasBeamExpander(void);
void vPKControlSetLocked(int flag);
void PKControlSetPKShutterIndex(int index);
int PKControlGetPKShutterIndex(void);
// Each output may be NULL; the texts are new copies the caller frees.
int PKControlGetLaserInfo(int laser, char** name, char** description, float* wavelength,
                          float* bandpass, float* max_mw, float* min_percent, float* max_percent,
                          int* type, float* min_pulse_rate, float* max_pulse_rate);
int iPKControlGetLaserName(int laser, char** name);
float fPKControlGetLaserWavelength(int laser);
// The wavelength "%.0f" in a static 5-byte buffer, overwritten by the next
// call (a longer number is cut).
const char* PKLaserShortName(int laser);
int PKControlGetLaserState(int laser, int* state);
int PKControlSetLaserState(int laser, int state);
int PKControlGetLaserDuration(int laser, float* seconds);
int PKControlSetLaserDuration(int laser, float seconds);
int PKControlGetLaserPower(int laser, float* percent, float* mw);
int iPKControlStoreLaserPower(int laser, float percent);
void vPKControlSetModuleOn(int flag);
int iPKControlIsLaserReady(int laser);
// 1 when `laser` can be used now; else 0 after the message that says why.
int iPKControlCheckLaserUsable(int laser, int accept_not_ready);

// ---- commands to the module ----
int iPKControlConnectLaser(void);
int iPKControlLaserOnOff(int laser, int on);
int PKControlSetLaserPower(int laser, float percent);
// `laser` -2..count-1; `send` also tells the module; `set_depth` applies the
// laser's TIRF depth on the four-laser module.
int PKControlActivateLaser(int laser, int send, int set_depth);
int iPKControlActivateReadyLasers(void);
int iPKControlSetBeamExpander(int position);
void vPKControlSetBlenderPosition(int percent);
int iOpenLaserShutter(void);
int iPKShutterMaskFromArrays(int ex_count, const int* ex_flags, int em_count, const int* em_flags);

// ---- photo-kinetic events ----
int PKControlDoPKEvent(int laser, int event_list, int repeats, float duration);
int iPKSendEventList(int event_list);
int iPKControlMeasureBleach(float* bleach, float* value2, float* value3, float* value4,
                            float* value5);
int iPKControlGetEventTime(int event_list, double* seconds);
int PKControlAdjustImageForPKEventT0(int event_list);
void vPKLogLaserSettings(int laser);

// The designer's event lists. The designer installs its source; without one
// no list has entries.
typedef struct PKEventListSource {
    // Entries of list `list` (1-based): pointer, slot count; NULL when none.
    const PKEventPoint* (*entries)(int list, int* slots);
    // The current event's motion choice (0 position, 1 speed, other none).
    int (*motion)(void);
    int (*changed)(void);
    int (*active_list)(void);
} PKEventListSource;
void vSetPKEventListSource(const PKEventListSource* source);
int iPKGetEventList(int list, const PKEventPoint** entries, int* slots, int* defined,
                    int* motion_mode);
int iPKDesignChanged(void);
int iPKGetActiveEventListNumber(void);

// ---- spot sizes ----
float fPKControlCalcSpotRadius(int laser, int position, int lens_id);
void vShowLaserSpotSizesDialog(void);
int iSaveLaserSpotSizes(void);
// The spot sizes file's full path (buffer of 256 bytes).
void vPKSpotSizesPath(char* buffer);
// Stores a measured beam radius (mm) of `laser` at `position` (1-based) and
// recomputes its spot radii.
int iPKSetBeamRadius(int laser, int position, float mm);

// ---- the live spot preview ----
// The preview runs above the link and registers how to stop it and how to
// drop its state with the record; unset, neither does anything.
typedef struct PKPreviewHooks {
    void (*stop)(void);
    void (*reset)(void);
} PKPreviewHooks;
void vSetPKPreviewHooks(const PKPreviewHooks* hooks);
// Stops the live spot preview when one runs.
void vPKControlStopPreview(void);

// ---- messages ----
typedef struct PKControlUi {
    void (*warning)(const char* text);
    void (*error)(const char* text);
    void (*post_info)(const char* text, int seconds);
    int (*question)(const char* text);  // 1 yes
    void (*busy)(int on);               // wait cursor
} PKControlUi;
// NULL restores the form library's dialogs.
void vSetPKControlUi(const PKControlUi* ui);
// Where the warnings go (NULL: the form library's warning dialog).
void vSetPKControlMessageSink(void (*sink)(const char* text));
// Forgets the module record (tests).
void vPKControlResetForTesting(void);
// The module record (NULL before the first load).
LaserModuleInfo* psPKControlModule(void);

#ifdef __cplusplus
}
#endif
