#pragma once
// The stage's travel as the controller reports it. X thread only.

#ifdef __cplusplus
extern "C" {
#endif

// 1 when the stage's X travel is at least 102208 um and its Y travel at
// least 68384 um (a microtiter plate fits), else 0 (also when the limits
// cannot be read, or the controller is emulated). Read once with
// "IC GET_LIM"; later calls return the first answer.
int iStageCanHoldPlate(void);
// Parses a GET_LIM reply "xmin,xmax,ymin,ymax,zmin,zmax" (um) into the
// answer of iStageCanHoldPlate; 0 for a reply that does not hold six numbers.
int iStageLimitsHoldPlate(const char* reply);
// Forgets the travel and the first answer (tests).
void vResetStageLimits(void);

// Reads the travel with "IC GET_LIM" (the emulator's travel in emulator
// mode); values the reply does not give are 0. 1 when the reply was read.
int iReadStageLimits(void);
// The travel (um; NULL pointers skipped). Before it is read: X and Y 0,
// Z -500 to 500.
void vGetStageXYLimits(float* xMin, float* xMax, float* yMin, float* yMax);
// 1 when xMin <= x <= xMax and yMin <= y <= yMax.
int iXYInsideStageLimits(float x, float y);
float fGetStageZLowerLimit(void);
float fGetStageZUpperLimit(void);

#ifdef __cplusplus
}
#endif
