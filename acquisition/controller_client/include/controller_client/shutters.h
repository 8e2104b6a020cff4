#pragma once
// Shutters, lamps and the polychroic turret as the controller reports them,
// the lamp and turret keywords' bodies and the turret getters. X thread
// only.

#ifdef __cplusplus
extern "C" {
#endif

// ---- shutters ----

// Loads the illumination and camera shutter lists (emulator: the built-in
// replies) and publishes them.
void init_shutter_lists(int emulator);
// 1 when an illumination shutter has a laser behind it.
int iHaveLaserSource(void);
// The epi source type to return to after a laser channel (100, 101 or 0).
int iGetEpiSourceType(void);
// Index of the photo-kinetic shutter (the second laser shutter), or -1.
int iGetPKShutterIndex(void);
// Forgets the source types read with the illumination list (tests).
void vResetShutterSources(void);

// ---- lamps ----

typedef struct LampRecord {
    int number;  // 1 .. count
    char* name;
    int status;  // 1 on
    float ageHours;
    float warmupTime;  // seconds still needed
} LampRecord;

// Loads the lamp list (none in emulator mode). 1.
int iInitLamps(int emulator);
void vFreeLamps(void);
int iGetNumLamps(void);
// The lamp's status (1 on): 1 when the system has no lamps, 0 for a number
// beyond them.
int iGetLampStatus(int lamp);
void vCheckLamp(int lamp);
// 0 when there is no such lamp; otherwise refreshes it and returns its
// fields (the name a copy the caller frees); any output may be NULL. 1.
int iGetLampInfo(int lamp, char** name, int* status, float* warmup, float* age);
// Stores the status and shows the lamp's picture on its button.
void vSetLampButton(int lamp, int on);
// The button that shows lamp `lamp` (the filter panel's; NULL none).
void vSetLampButtonWidget(int lamp, void* button);
void vSwitchLamp(int lamp, int on);
// The lamp button: off switches on; on asks first, then switches off.
void vLampButton_cb(int lamp);
// After a bulb change: with administrator rights and a confirmed question,
// the controller's bulb age of the lamp starts again at 0.
void vResetBulbAge(int lamp);
// Starts the bulb-age limit again from the settings (tests).
void vResetLampSettings(void);

// ---- polychroic turret ----

typedef struct MTFilterRecord {
    int id;
    char* name;
    char* wavelengths;
    char* reflectionBands;
    char* transmissionBands;
} MTFilterRecord;

// Reads the turret list and its position ("IC GET_MT", "IC MT_GET_POS");
// emulator: three built-in positions. 1, or 0 after a failure (its
// message on standard error).
int iLoadMTFilters(int emulator);
void vFreeMTFilters(void);
int iGetNumMTFilters(void);
// The record of position `index`, or NULL.
const MTFilterRecord* pGetMTFilterRecord(int index);
// The texts of position `index` (owned by the list; any output may be NULL):
// 1, or 0 with the outputs untouched for an index outside the list.
int iGetMTFilterInfo(int index, const char** name, const char** wavelengths,
                     const char** reflection, const char** transmission);
int iGetCurrentMTFilter(void);
// 1 when the controller reports the position (motorized turret).
int iMTPositionKnown(void);
// Index of the position with controller ID `id`, or -1.
int iFindMTFilterById(int id);
// Makes position `index` current; `move` also moves a motorized turret.
void vSelectMTFilter(int index, int move);
// "a:b" -> "a, b"; " " for empty. A new string the caller frees.
char* cBandListToText(const char* text);

// "ACTSHUT <mask>" from the active flags of the illumination and camera
// shutters.
void vApplyActiveShutters(void);

// Keyword bodies of the filter table.
void movemirror_com(void* args);
void iLampsOff(void* args);
void iSetPolychroic(void* args);

#ifdef __cplusplus
}
#endif
