#pragma once
// The fluorescence illuminator's light path (field stop, critical/Kohler
// switch, cell-viability filter, TIRF and photo-kinetic paths, back-aperture
// focus, beam concentrator): read once from the controller, the user's
// choices kept as settings, and the critical/Kohler rule before exposures.
// X thread only.

#ifdef __cplusplus
extern "C" {
#endif

// Reads the light path once (the emulator's built-in one when `emulator`).
void vInitLightPath(int emulator);
void vLoadLightPathInfo(int emulator);
// Forgets what was read (tests).
void vResetLightPath(void);

int iGetIlluminationMode(void);  // 1 Kohler, 0 critical
int iHaveFieldStop(void);
int iGetFieldStop(void);
int iHaveKCSwitch(void);
int iGetKCSwitchingMode(void);  // 0 critical, 1 Kohler, 2 automatic
int iHaveCVFilter(void);
int iGetCVFilterInUse(void);
int iLightPathHasTIRF(void);
int iLightPathHasPK(void);
int iLightPathHasBackApertureFocus(void);
int iHaveLBC(void);
int iGetLBCPosition(void);

// 0 done, -1 absent or refused.
int iSetCVFilter(int position);
int iSetLBCPosition(int position);
void vSetFieldStop(int aperture);
// 0 done, -1 without a switch or refused.
int iSetKCState(int state);
void vSetKCSwitchingMode(int mode, int save);
// Kohler when an illumination shutter opened (modes 1 and 2).
void vRequestKohler(void);
// Critical or Kohler by the field of view, before an exposure.
void vAutoSelectKohlerCritical(void);

// USE_BEAM_CONDITIONER's body.
void iUseBeamConditioner(void* args);

#ifdef __cplusplus
}
#endif
