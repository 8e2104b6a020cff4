#pragma once
// Functions of the device layer, camera handlers and local control that the
// controller core calls, declared under their owners' names. Until their
// modules exist they answer as for absent hardware (no
// lamps, lasers, filter wheels or keypad; turret -1; readers return 0), and
// every command handler among them answers status -1 with
// "<WORD> is not available in this build.\n". The motor layer and the stage
// commands are declared by their own headers, included here for the core.

#include "mc770/qs.h"
#include "mc770/stage.h"

struct MotorInfo;

// Filter wheel and stop-list identifiers used by the dispatcher.
enum { FLT_EX = 0, FLT_EM = 1, FLT_ND = 2, FLT_EP = 3, STOPLIST_LENS = 4 };

extern "C" {

// Answers the current command with "<WORD> is not available in this build.\n".
int PEND_iUnavailable();

// ---- services read by the poll, the display and the periodic service ----
int FLT_iNumFilterWheels();
int FLT_iGetCurrentFilterNumber(int wheel);
int FLT_iGetActiveFilterSetId(int wheel);
int FLT_iCheckEyepieceFilterWheel();
int MT_iGetPosition();
int LAMP_iIsLampOn(int lamp);
double LAMP_dGetBulbAgeSeconds(int lamp);
int LASER_iGetNumLasers();
int LASER_iGetLaserStatus(int laser);
int LASER_iIsLaserPowered(int laser);
int LASER_iIsLaserActive(int laser);
double LASER_dGetRemainingTime(int laser);
int LASER_iGetActiveLaserNumber();
int LASER_iGetBeamExpanderPosition();
int LASER_iCheckChassisPower();
int CAM_iCheckTemperature();
int CAM_iShutdownCooling();
int CAM_iRestartCooling();
int SLIO_idle(int idle);
int SLIO_PollWatch();
int XKD_iIsConnected();
int XKD_iOpen();
int XKD_iClose(int flag);
int XKD_iGetKeyPress();
int XKD_iTakeKey();
int XKD_iDrainBuffer(int flag);
void JYS_vPoll();
int JYS_iGetSpeedIndex();
const char* JYS_sGetSpeedName(int index);
int PT_iGetTrailState();
int PT_iRecordTrail();
int COM_iPollKeyboard(int ask_quit, int* key);
void IN_vSetControlMode(int mode);
int IN_iInitCommand(int source);
int KEY_iStopJog();

// ---- moves, conversions and readers of later modules ----
int FLT_iMoveFilterWheel(int wheel, int filter, int wait);
int FLT_iActivateFilterSets(int ex, int em, int ep);
int FLT_iSetWheelBoundaries(MotorInfo* wheel, double home_offset, int write);
// The lens changer's motor with its stop table (none here).
const MotorInfo* LENS_pGetLensMotor();
int LASER_iReadConfig();
int FI_readConfig();
int JYS_iReadConfig();
int LENS_iReadConfig();
int MT_iReadConfig();

// ---- command handlers of later modules ----
int FLT_iMoveFiltersCommand(const int* wheels, int count);
int FLT_iRelativeFilterMoveCommand(int wheel);
int FLT_iGetFilterPositionsCommand();
int FLT_iRotationSpeedCommand();
int FLT_iTravelCommand();
int FLT_iFilterSpeedTestCommand();
int FLT_iGetFilterSetInfoCommand();
int FLT_iGetActiveFilterSetCommand();
int FLT_iSetActiveFilterSetCommand();
int QS_iSetAccelerationCommand();
int QS_iSetVelocityCommand();
int QS_iSetBaseVelCommand();
int QS_iAdjustMotorSpeedCommand();
int IN_iRehomeCommand();
int IN_iResetCommand(int source);
int IN_iVerboseCommand();
int IN_iSetModuleDebugCommand();
int IN_iSystemTestCommand();
int IN_iBacklightCommand();
int IN_iSetFilterCommand();
int JYS_iCalibrate(int type, int flag);
int FI_moveMotorCommand(int motor);
int FI_getMotorInfoCommand(int motor);
int FI_setMotorInfoCommand();
int FI_homeMotorCommand();
int FI_testLbcCommand();
int FI_setLbcPosCommand();
int FI_getLbcPosCommand();
int FI_setWavePosCommand();
int FI_getWaveInfoCommand();
int FI_calibrateTirfZCommand();
int FI_setTirfZPosCommand();
int FI_getTirfZInfoCommand();
int FI_getTirfInfoCommand();
int FI_setTirfStopCommand();
int FI_setTirfDepthCommand();
int FI_moveTirfDepthRelCommand();
int FI_getTbkFiInfoCommand();
int LAMP_iSwitchCommand();
int LAMP_iCheckCommand();
int LAMP_iGetAgeCommand();
int LAMP_iSetAgeCommand();
int LAMP_iStatusCommand();
int LAMP_iReinitCommand();
int LAMP_iNewBulbCommand();
int LAMP_iWarmupTimeCommand();
int LAMP_iGetLampsCommand();
int LASER_iToggleDebugCommand();
int CAM_iExposeCommand(int mode);
int CAM_iReadCommand(int mode);
int CAM_iSetupCommand();
int CAM_iStatusCommand();
int CAM_iGetNumCommand();
int CAM_iGetInfoCommand();
int CAM_iGetOffsetCommand();
int CAM_iSetTempCommand();
int CAM_iGetTempCommand(int reads, double pause);
int CAM_iSetGainCommand();
int CAM_iSetSpeedCommand();
int CAM_iSetReadModeCommand();
int CAM_iSetBinMethodCommand();
int CAM_iSetBiasCommand();
int CAM_iGetBiasCommand();
int CAM_iFindBiasCommand();
int CAM_iSetHyperTriggerMode();
int CAM_iSetFanCommand();
int CAM_iGetFanStatusCommand();
int CAM_iSetChunkSizeCommand();
int CAM_iSetZxiModeCommand();
int CAM_iSetBadPixCorModeCommand();
int CAM_iSaveBadPixListCommand();
int CAM_iUpdateBadPixListCommand();
int CAM_iGetBadPixListInfoCommand();
int CAM_iSetNoiseFilterModeCommand();
int CAM_iGetNoiseFilterModeCommand();
int CAM_iSetPowerDownModeCommand();
int CAM_iGetPowerDownModeCommand();
int CAM_iSetContrastFactorsCommand();
int CAM_iTestLoopCommand();
int CAM_iTestResponseCommand();
int CAM_iStabilityCommand();
int CAM_iMeasureDCCommand();
int CAM_vMeasureBleachCommand();
int CAM_iScanZWTCommand();
int CAM_iScanZxiCommand(int mode);
int CAM_vScanPKCommand();
int CAM_vFastPKCommand();
int CAM_iScanDorvinCommand();
int CAM_iScanSAMRCommand();
int CAM_iScanGaugeCommand();
int CAM_iScanRotCommand();
int CAM_iZxiTestScan(int flag);
int CAM_iAutofocusCommand();
int CAM_iGetZStepTimeCommand();
int PCIDIO_vTestCommand();
int PCIDIO_vTriggerCommand();
int CAM_vShutterLifeTestCommand();
int QS_iDumpMoveCommand();
int QS_iCommTestCommand(int axis);
int PT_iGetPointCommand(int from_command, int format);
int PT_iDeletePoints(int from_command, int confirm);
int PT_iGetNumPoints(int from_command);
int PT_iSavePoints(int from_command, const char* name);
int PT_iLoadPoints(int from_command, const char* name);
int PT_iMarkPointCommand(int from_command);
int PT_iChangePointCommand(int from_command);
int PT_iVisitPointCommand(int from_command);
int PT_iDeleteSinglePoint(int from_command);
int PT_iRetrackTrailCommand(int direction, int from_command);
int PT_iClearTrailCommand(int from_command);
int LASER_iModulePassThroughCommand();
int LASER_iOpenLaserShutterCommand();
int LASER_iLaserShutterCommand();
int LASER_iConnectCommand();
int LASER_iGetLaserInfoCommand(int format);
int LASER_iGetLaserNameCommand();
int LASER_iGetLaserStatusCommand();
int LASER_iGetLaserOpticsInfoCommand();
int LASER_iGetActiveLaserCommand();
int LASER_iSetActiveLaserCommand();
int LASER_iSetLaserPowerCommand();
int MT_iGetMirrorInfoCommand();
int MT_iSetPosCommand();
int MT_iGetPosCommand();
int OLY_iMirrorCommand();
int PS_iPhotosensorCommand(int port);
int PS_iTestCommand();
int PK_iGetEventCommand();
int PK_iSetEventCommand();
int PK_iSetPointCommand();
int LENS_iLensCommand();
int SLIO_OpenCommand();
int SLIO_CloseCommand();
int SLIO_InfoCommand();
int SLIO_PassThroughCommand();
int SLIO_SetCommand();
int SLIO_SampleCommand();
int SLIO_MeasureCommand();
int SLIO_MaintainCommand();
int SLIO_watch();
int SLIO_WatchADC();
int SLIO_ZSweepCommand();
int SLIO_ReadSweepCommand();
int SLIO_FindFocusValueCommand();
int SLIO_FindFocus();
int SLIO_CalibrateWheelCommand();
int SLIO_LutMoveCommand();
int SLIO_LutFindCommand();
int SLIO_SetNormalizeCommand();
int SLIO_SetMoveLimitCommand();
int SLIO_SetWindowOffset();

}  // extern "C"
