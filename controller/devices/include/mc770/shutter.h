#pragma once
// The shutter list: one entry per configured shutter, illumination shutters
// first, then emission shutters, each switched through the device that
// drives it (the I/O controller, the light engine or the laser module).
// Commands and masks address shutters by group (0 illumination, 1 emission)
// and 1-based ID; bits 0-3 of a mask are illumination IDs 1-4, bits 4-7
// emission IDs 1-4.

struct MotorInfo;

struct ShutterInfo {
    int channel;          // channel on its controller
    int controllerType;   // 1 currents, 2 light engine, 3 laser module, 4 hold voltage
    int lightSourceType;  // 100 arc lamp, 101 light engine, 102/103 transmitted, 104 laser, 110
                          // emission
    int controlType;      // 0 unknown, 2 TTL active high, 4 TTL active low
    int openTime;         // ms
    int closeTime;        // ms
    int active;           // belongs to the active selection (the mask bit as set)
    int openState;        // 1 open, 0 shut, as last switched (-999 before)
    int transLight;       // light source type 102 or 103
    int cycleCount;
    double diameter;        // mm
    double openingCurrent;  // mA
    double holdingCurrent;  // mA
    double holdVoltage;     // V
    int fullVoltageTime;    // ms, at most 50
    char name[20];
};

enum {
    SH_ARC_LAMP = 100,
    SH_LIGHT_ENGINE = 101,
    SH_TRANS_LED = 102,
    SH_TRANS_BULB = 103,
    SH_LASER = 104,
    SH_EMISSION = 110
};

extern "C" {

// Allocates the list of `count` entries once; -1 when a list exists or
// memory runs out.
int SH_iAllocateShutterList(int count, ShutterInfo** list);
void SH_vFreeShutterList();
// The list and its count (nullptr and 0 before allocation; the count is 0
// during continuous illumination).
ShutterInfo* SH_pGetShutterList();
int SH_iGetShutterCount();

int SH_iInitialize();
int SH_iFindShutterIndex(int group, int id);

int SH_Open(int index);
int SH_Close(int index);
int SH_OpenActive(int notify);
int SH_CloseActive(int notify);
int SH_iCloseAll();
int SH_CheckStatus(int index);

int SH_iSetShutterActive(int index, int flag);
int SH_iSetActiveShutterMask(int mask);
int SH_iGetActiveShutterMask(int* mask);
// The light source type of the lowest illumination ID in the mask, or -1.
int SH_iGetFirstShutterIdInMask(int mask);
int SH_iMaskIncludesLaserShutter(int mask);
int SH_iIsShutterActive(int index);
int SH_iIsTransLightActive();
int SH_iAnyShutterOpen();
int SH_iGetLaserShutterIndex();
int SH_iGetLaserShutter();
int SH_iGetNumIllumShutters();
int SH_iGetNumEmissionShutters();

int SH_iSetActiveLightSource(int source);
int SH_iGetActiveLightSource();
int SH_iDisableCameraTriggers();
int SH_iEnableCameraTriggers();

int SH_iHoldShutters(int mode);
void SH_vApplyNdTransmission(const MotorInfo* wheel, int position);
int SH_iCloseForEPStatus(int unplugged);
int SH_iToggleShutter(int group, int id);

// Command handlers: SH, OI/OC, CI/CC, GET_ILL_SHUTTERS/GET_CAM_SHUTTERS,
// SH_SET_INTENSITY, SET_CONT_ILL, SHTEST, SHUTTER_SWITCH_TEST (OSH and CSH
// are SH_OpenActive/SH_CloseActive with notify 1).
int SH_iShutterCommand(int a, int b, int c);
int SH_OpenCommand(int group, const char* word);
int SH_CloseCommand(int group, const char* word);
int SH_iGetShuttersCommand(int group);
int SH_iSetIntensityCommand();
int SH_iSetContinuousIllumCommand();
int SH_iTestCommand();
int SH_iSwitchTestCommand(int notify);

}  // extern "C"

// Forgets the initialisation and the light source (tests).
void SH_vResetModule();
