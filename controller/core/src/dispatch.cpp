// The command dispatcher: one table of every command word of two or more
// characters, with the handler each reaches and the fixed arguments the
// dispatcher binds.

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "mc770/cam.h"
#include "mc770/cam_scan.h"
#include "mc770/cam_scan_zxi.h"
#include "mc770/cam_autofocus.h"
#include "mc770/cam_scanrot.h"
#include "mc770/cam_scangauge.h"
#include "mc770/cam_scan_pk.h"
#include "mc770/cam_bleach.h"
#include "mc770/cam_scan_dorvin.h"
#include "mc770/cam_bias.h"
#include "mc770/cam_dark.h"
#include "mc770/cam_htm.h"
#include "mc770/cam_upkeep.h"
#include "mc770/cam_settings.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/lvio.h"
#include "mc770/mic.h"
#include "mc770/net.h"
#include "mc770/lamp.h"
#include "mc770/lcle.h"
#include "mc770/coord.h"
#include "mc770/fi.h"
#include "mc770/flt.h"
#include "mc770/jys.h"
#include "mc770/key.h"
#include "mc770/laser.h"
#include "mc770/lens.h"
#include "mc770/mt.h"
#include "mc770/oly.h"
#include "mc770/pcidio.h"
#include "mc770/pk.h"
#include "mc770/ps.h"
#include "mc770/pt.h"
#include "mc770/qs.h"
#include "mc770/qs_diag.h"
#include "mc770/slio.h"
#include "mc770/stage.h"
#include "mc770/tuning.h"
#include "mc770/zstep.h"
#include "mc770/shutter.h"

namespace {

using Call = int (*)(COM_CommandBuffer*, int);

// One row ties a command word to the code it runs. The rows are constant and hold pointers to
// string literals, so index() can keep plain pointers to them and nothing here has to be freed.
struct Entry {
    // Must be in upper case, because find() folds the client's word to upper case before the
    // lookup and would never match a lower-case entry. It must also have 2 to 23 characters, the
    // range find() accepts, and be unique, since index() keeps one row for each word.
    const char* word;
    // This is plain text for COM_sHandlerOf and plays no part in the call. The compiler does not
    // compare it with the expression in the row, so both have to be changed together. Rows that do
    // their work inline carry a label here, such as "runState" or "none".
    const char* handler;  // the function the word reaches
    // Receives the command buffer and the port the command came with. COM_iDispatchCommand looks
    // at the result only to tell 9999 from everything else.
    Call call;
};

// Builds one Entry. The lambda captures nothing, so it converts to the plain function pointer
// Call, and expr runs when the command arrives, not when the table is built. Inside expr the names
// c and port are the lambda's parameters, which is how rows can pass c->word, raw_text(c) or port.
// An expression with a comma at its top level needs its own parentheses, or the preprocessor would
// take it for extra macro arguments. The form (f(), 0) gives a void function the int result that
// Call requires.
#define W(word, handler, expr)                                      \
    {                                                               \
        word, #handler, [](COM_CommandBuffer* c, int port) -> int { \
            (void)c;                                                \
            (void)port;                                             \
            return expr;                                            \
        }                                                           \
    }

// The wheel lists that the filter rows hand to FLT_iMoveFiltersCommand. The function receives only
// a pointer, so the count written in the row must match the length of the array. Order is part of
// the binding: EXEMND and NDEXEM name the same three wheels but pass them in a different sequence,
// so they need separate arrays, whereas FILT and EXEMND share one.
const int kEx[] = {FLT_EX};
const int kEm[] = {FLT_EM};
const int kNd[] = {FLT_ND};
const int kEp[] = {FLT_EP};
const int kExEm[] = {FLT_EX, FLT_EM};
const int kNdEx[] = {FLT_ND, FLT_EX};
const int kExEmNd[] = {FLT_EX, FLT_EM, FLT_ND};
const int kNdExEm[] = {FLT_ND, FLT_EX, FLT_EM};

// The raw text without the ";\" the framer appended.
const char* raw_text(COM_CommandBuffer* c) {
    // The buffer is static, so the returned pointer stays valid after the return. It holds one
    // text at a time: the next call overwrites it.
    static char text[1024];
    // Works on a copy, so c->raw keeps its ending. Text beyond 1023 characters is cut off.
    std::snprintf(text, sizeof text, "%s", c->raw);
    size_t n = std::strlen(text);
    // Ending the string at the semicolon drops both characters: "QUIETSTEP,abc;\" becomes
    // "QUIETSTEP,abc". Text without this ending passes unchanged, and the length test keeps the
    // indexes valid for text shorter than two characters.
    if (n >= 2 && text[n - 2] == ';' && text[n - 1] == '\\') text[n - 2] = '\0';
    return text;
}

// Answers plain success for words that need no other work. It returns 0 so that it can also close
// a comma expression, as in the WFS row, where the reply is set only after the jog has been
// stopped and the wait call has returned. It clears afterReply as well, so no earlier value
// remains there.
int status_zero() {
    COM_Reply.status = 0;
    COM_Reply.afterReply = 0;
    return 0;
}

// Lookup goes through index(), so row order does not affect which handler runs, but it does set
// the order in which COM_iListVocabulary returns the words. The digit tokens have to stay at the
// end, because COM_iVocabularySize subtracts them from the total and a list cut at that size must
// drop exactly them. Put a new word above them. Words that share a handler differ in the fixed
// arguments: MAXX, MAXY and MAXZ all reach STG_iMaxCommand, with 1, 2 and 3. Rows that only toggle
// a flag return 0 and leave COM_Reply untouched.
const Entry kTable[] = {
    // Filters
    W("EX", FLT_iMoveFiltersCommand, FLT_iMoveFiltersCommand(kEx, 1)),
    W("EM", FLT_iMoveFiltersCommand, FLT_iMoveFiltersCommand(kEm, 1)),
    W("ND", FLT_iMoveFiltersCommand, FLT_iMoveFiltersCommand(kNd, 1)),
    W("EP", FLT_iMoveFiltersCommand, FLT_iMoveFiltersCommand(kEp, 1)),
    W("EXEM", FLT_iMoveFiltersCommand, FLT_iMoveFiltersCommand(kExEm, 2)),
    W("NDEX", FLT_iMoveFiltersCommand, FLT_iMoveFiltersCommand(kNdEx, 2)),
    W("FILT", FLT_iMoveFiltersCommand, FLT_iMoveFiltersCommand(kExEmNd, 3)),
    W("EXEMND", FLT_iMoveFiltersCommand, FLT_iMoveFiltersCommand(kExEmNd, 3)),
    W("NDEXEM", FLT_iMoveFiltersCommand, FLT_iMoveFiltersCommand(kNdExEm, 3)),
    W("REX", FLT_iRelativeFilterMoveCommand, FLT_iRelativeFilterMoveCommand(FLT_EX)),
    W("REM", FLT_iRelativeFilterMoveCommand, FLT_iRelativeFilterMoveCommand(FLT_EM)),
    W("RND", FLT_iRelativeFilterMoveCommand, FLT_iRelativeFilterMoveCommand(FLT_ND)),
    W("ROT", FLT_iRotationSpeedCommand, FLT_iRotationSpeedCommand()),
    W("TRAVEL", FLT_iTravelCommand, FLT_iTravelCommand()),
    W("FILTSPDTST", FLT_iFilterSpeedTestCommand, FLT_iFilterSpeedTestCommand()),
    W("GET_FILT_SET_INFO", FLT_iGetFilterSetInfoCommand, FLT_iGetFilterSetInfoCommand()),
    W("GET_ACTV_FILT_SET", FLT_iGetActiveFilterSetCommand, FLT_iGetActiveFilterSetCommand()),
    W("SET_ACTV_FILT_SET", FLT_iSetActiveFilterSetCommand, FLT_iSetActiveFilterSetCommand()),
    // Filter stop lists and core commands
    W("GET_EX", COM_iReplyStopList, COM_iReplyStopList(FLT_EX, 2)),
    W("GET_EM", COM_iReplyStopList, COM_iReplyStopList(FLT_EM, 2)),
    W("GET_EP", COM_iReplyStopList, COM_iReplyStopList(FLT_EP, 2)),
    W("GET_ND", COM_iReplyStopList, COM_iReplyStopList(FLT_ND, 1)),
    W("GET_LENS", COM_iReplyStopList, COM_iReplyStopList(STOPLIST_LENS, 1)),
    W("RS1", UTL_iSetSystemState, UTL_iSetSystemState(2)),
    W("AS1", UTL_iSetSystemState, UTL_iSetSystemState(1)),
    W("SYNC", COM_iSyncCommand, COM_iSyncCommand()),
    W("RESYNC", COM_vResyncCommand, COM_vResyncCommand()),
    W("QUIETSTEP", COM_iQuietstepCommand, COM_iQuietstepCommand(raw_text(c))),
    // Network and files
    W("DISC", NET_iClose, NET_iClose(1)),
    W("GETINI", COM_iGetIniCommand, COM_iGetIniCommand(port)),
    W("GETBACKUP", COM_iGetBackupCommand, COM_iGetBackupCommand(port)),
    W("TESTSPEED", NET_iTestSpeedCommand, NET_iTestSpeedCommand()),
    // Console
    W("IDLE", UTL_vIdleCommand, (UTL_vIdleCommand(), 0)),
    W("BLANK", UTL_vClearScreen, (UTL_vClearScreen(), 0)),
    // Start-up, control mode, joystick and system commands
    W("INIT", IN_iInitCommand, IN_iInitCommand(port)),
    W("LOCAL", IN_vSetControlMode, (IN_vSetControlMode(1), 0)),
    W("REMOTE", IN_vSetControlMode, (IN_vSetControlMode(2), 0)),
    W("JOYCAL", JYS_iCalibrate, JYS_iCalibrate(0, 1)),
    W("JOYMON", joystickMonitor, (g_controller.joystickMonitor = !g_controller.joystickMonitor, 0)),
    W("RST", IN_iResetCommand, IN_iResetCommand(port)),
    W("WFS", KEY_iStopJog,
      (KEY_iStopJog(), QS_iWaitForMotors(nullptr, 0, g_controller.useEncoders, 0, 0),
       status_zero())),
    W("BLITE", IN_iBacklightCommand, IN_iBacklightCommand()),
    W("REHOME", IN_iRehomeCommand, IN_iRehomeCommand()),
    W("SYSTEST", IN_iSystemTestCommand, IN_iSystemTestCommand()),
    W("VERSION", IN_iVersionCommand, IN_iVersionCommand(1, 0)),
    W("VERBOSE", IN_iVerboseCommand, IN_iVerboseCommand()),
    W("SETMODDBG", IN_iSetModuleDebugCommand, IN_iSetModuleDebugCommand()),
    W("SET_FILTER", IN_iSetFilterCommand, IN_iSetFilterCommand()),
    W("SET_BASEVEL", QS_iSetBaseVelCommand, QS_iSetBaseVelCommand()),
    W("SET_VELOCITY", QS_iSetVelocityCommand, QS_iSetVelocityCommand()),
    W("SET_ACCELERATION", QS_iSetAccelerationCommand, QS_iSetAccelerationCommand()),
    W("ADJUST_MOTOR_SPEED", QS_iAdjustMotorSpeedCommand, QS_iAdjustMotorSpeedCommand()),
    // I/O board and TTL lines
    W("LVIO_CMD", LVIO_PassThroughCommand, LVIO_PassThroughCommand(raw_text(c))),
    W("LVIO_DBG", LVIO_DebugTestCommand, LVIO_DebugTestCommand()),
    W("TTL", MIC_iTtlCommand, MIC_iTtlCommand()),
    W("TTLOUT", MIC_iTtlCommand, MIC_iTtlCommand()),
    W("TESTTL", MIC_iTtlTestCommand, MIC_iTtlTestCommand()),
    // Fluorescence illuminator
    W("SET_KC_POS", FI_moveMotorCommand, FI_moveMotorCommand(2)),
    W("SET_CVF_POS", FI_moveMotorCommand, FI_moveMotorCommand(3)),
    W("SET_FSTOP_APERTURE", FI_moveMotorCommand, FI_moveMotorCommand(1)),
    W("FI_SET_MOTOR_POS", FI_moveMotorCommand, FI_moveMotorCommand(0)),
    W("GET_KC_INFO", FI_getMotorInfoCommand, FI_getMotorInfoCommand(2)),
    W("GET_CVF_INFO", FI_getMotorInfoCommand, FI_getMotorInfoCommand(3)),
    W("GET_FSTOP_INFO", FI_getMotorInfoCommand, FI_getMotorInfoCommand(1)),
    W("FI_MOTOR_INFO", FI_getMotorInfoCommand, FI_getMotorInfoCommand(0)),
    W("FI_SET_MOTOR_INFO", FI_setMotorInfoCommand, FI_setMotorInfoCommand()),
    W("FI_HOME_MOTOR", FI_homeMotorCommand, FI_homeMotorCommand()),
    W("FI_TEST_LBC", FI_testLbcCommand, FI_testLbcCommand()),
    W("FI_SET_LBC_POS", FI_setLbcPosCommand, FI_setLbcPosCommand()),
    W("FI_GET_LBC_POS", FI_getLbcPosCommand, FI_getLbcPosCommand()),
    W("FI_SET_WAVE_POS", FI_setWavePosCommand, FI_setWavePosCommand()),
    W("FI_GET_WAVE_INFO", FI_getWaveInfoCommand, FI_getWaveInfoCommand()),
    W("FI_CAL_TIRF_Z", FI_calibrateTirfZCommand, FI_calibrateTirfZCommand()),
    W("FI_SET_TIRF_Z_POS", FI_setTirfZPosCommand, FI_setTirfZPosCommand()),
    W("FI_GET_TIRF_Z_INFO", FI_getTirfZInfoCommand, FI_getTirfZInfoCommand()),
    W("GET_TIRF_INFO", FI_getTirfInfoCommand, FI_getTirfInfoCommand()),
    W("SET_TIRF_STOP", FI_setTirfStopCommand, FI_setTirfStopCommand()),
    W("SET_TIRF_DEPTH", FI_setTirfDepthCommand, FI_setTirfDepthCommand()),
    W("MOVE_TIRF_DEPTH_REL", FI_moveTirfDepthRelCommand, FI_moveTirfDepthRelCommand()),
    W("GET_TBKFI_INFO", FI_getTbkFiInfoCommand, FI_getTbkFiInfoCommand()),
    // Lamps
    W("LAMP", LAMP_iSwitchCommand, LAMP_iSwitchCommand()),
    W("LAMP_CHECK", LAMP_iCheckCommand, LAMP_iCheckCommand()),
    W("LAMP_GETAGE", LAMP_iGetAgeCommand, LAMP_iGetAgeCommand()),
    W("LAMP_SETAGE", LAMP_iSetAgeCommand, LAMP_iSetAgeCommand()),
    W("LAMP_STATUS", LAMP_iStatusCommand, LAMP_iStatusCommand()),
    W("LAMP_REINIT", LAMP_iReinitCommand, LAMP_iReinitCommand()),
    W("LAMP_NEWBULB", LAMP_iNewBulbCommand, LAMP_iNewBulbCommand()),
    W("LAMP_WARMUPTIME", LAMP_iWarmupTimeCommand, LAMP_iWarmupTimeCommand()),
    W("GET_LAMPS", LAMP_iGetLampsCommand, LAMP_iGetLampsCommand()),
    W("LDBG", LASER_iToggleDebugCommand, LASER_iToggleDebugCommand()),
    // Camera, scans and calibration measurements
    W("CAM_EXP", CAM_iExposeCommand, CAM_iExposeCommand(1)),
    W("CAM_EXP2", CAM_iExposeCommand, CAM_iExposeCommand(2)),
    W("CAM_READ", CAM_iReadCommand, CAM_iReadCommand(1)),
    W("CAM_READ2", CAM_iReadCommand, CAM_iReadCommand(2)),
    W("CAM_SETUP", CAM_iSetup, CAM_iSetup()),
    W("CAM_STATUS", CAM_iStatusCommand, CAM_iStatusCommand()),
    W("CAM_GETNUM", CAM_iGetNumCommand, CAM_iGetNumCommand()),
    W("CAM_GETINFO", CAM_iGetInfoCommand, CAM_iGetInfoCommand()),
    W("CAM_GETOFFSET", CAM_iGetOffsetCommand, CAM_iGetOffsetCommand()),
    W("CAM_SETTEMP", CAM_iSetTempCommand, CAM_iSetTempCommand()),
    W("CAM_GETTEMP", CAM_iGetTempCommand, CAM_iGetTempCommand(4, 0.02)),
    W("CAM_SETGAIN", CAM_iSetGainCommand, CAM_iSetGainCommand()),
    W("CAM_SETSPEED", CAM_iSetSpeedCommand, CAM_iSetSpeedCommand()),
    W("CAM_SETREADMODE", CAM_iSetReadModeCommand, CAM_iSetReadModeCommand()),
    W("CAM_SETBINMETHOD", CAM_iSetBinMethodCommand, CAM_iSetBinMethodCommand()),
    W("CAM_SETBIAS", CAM_iSetBiasCommand, CAM_iSetBiasCommand()),
    W("CAM_GETBIAS", CAM_iGetBiasCommand, CAM_iGetBiasCommand()),
    W("CAM_FINDBIAS", CAM_iFindBiasCommand, CAM_iFindBiasCommand()),
    W("CAM_SET_HTM", CAM_iSetHyperTriggerMode, CAM_iSetHyperTriggerMode()),
    W("CAM_SET_FAN", CAM_iSetFanCommand, CAM_iSetFanCommand()),
    W("CAM_GET_FANSTATUS", CAM_iGetFanStatusCommand, CAM_iGetFanStatusCommand()),
    W("CAM_SET_BTCS", CAM_iSetChunkSizeCommand, CAM_iSetChunkSizeCommand()),
    W("CAM_SET_ZXIMODE", CAM_iSetZxiModeCommand, CAM_iSetZxiModeCommand()),
    W("CAM_SET_BADPIXCORMODE", CAM_iSetBadPixCorModeCommand, CAM_iSetBadPixCorModeCommand()),
    W("CAM_SAVE_BADPIXLIST", CAM_iSaveBadPixListCommand, CAM_iSaveBadPixListCommand()),
    W("CAM_UPDATE_BADPIXLIST", CAM_iUpdateBadPixListCommand, CAM_iUpdateBadPixListCommand()),
    W("CAM_GET_BADPIXLISTINFO", CAM_iGetBadPixListInfoCommand, CAM_iGetBadPixListInfoCommand()),
    W("CAM_SET_NOISEFILTERMODE", CAM_iSetNoiseFilterModeCommand, CAM_iSetNoiseFilterModeCommand()),
    W("CAM_GET_NOISEFILTERMODE", CAM_iGetNoiseFilterModeCommand, CAM_iGetNoiseFilterModeCommand()),
    W("CAM_SET_POWERDOWNMODE", CAM_iSetPowerDownModeCommand, CAM_iSetPowerDownModeCommand()),
    W("CAM_GET_POWERDOWNMODE", CAM_iGetPowerDownModeCommand, CAM_iGetPowerDownModeCommand()),
    W("CAM_SETCONTRASTFACTORS", CAM_iSetContrastFactorsCommand, CAM_iSetContrastFactorsCommand()),
    W("CAM_TESTLOOP", CAM_iTestLoopCommand, CAM_iTestLoopCommand()),
    W("CAM_TEST_RESPONSE", CAM_iTestResponseCommand, CAM_iTestResponseCommand()),
    W("CAM_STABILITY", CAM_iStabilityCommand, CAM_iStabilityCommand()),
    W("CAM_MEASUREDC", CAM_iMeasureDCCommand, CAM_iMeasureDCCommand()),
    W("CAM_MEASURE_BLEACH", CAM_vMeasureBleachCommand, CAM_vMeasureBleachCommand()),
    W("CAM_SCANZWT", CAM_iScanZWTCommand, CAM_iScanZWTCommand()),
    W("CAM_SCANZXI", CAM_iScanZxiCommand, CAM_iScanZxiCommand(1)),
    W("CAM_SCANZXI2", CAM_iScanZxiCommand, CAM_iScanZxiCommand(2)),
    W("CAM_SCANPK", CAM_vScanPKCommand, CAM_vScanPKCommand()),
    W("CAM_FASTPK", CAM_vFastPKCommand, CAM_vFastPKCommand()),
    W("CAM_SCANDORVIN", CAM_iScanDorvinCommand, CAM_iScanDorvinCommand()),
    W("CAM_SCANSAMR", CAM_iScanSAMRCommand, CAM_iScanSAMRCommand()),
    W("CAM_SCANGAUGE", CAM_iScanGaugeCommand, CAM_iScanGaugeCommand()),
    W("CAM_SCANROT", CAM_iScanRotCommand, CAM_iScanRotCommand()),
    W("ZXI_TEST_SCAN", CAM_iZxiTestScan, CAM_iZxiTestScan(1)),
    W("AUTOFOCUS", CAM_iAutofocusCommand, CAM_iAutofocusCommand()),
    W("GET_Z_STEP_TIME", CAM_iGetZStepTimeCommand, CAM_iGetZStepTimeCommand()),
    W("PCIDIO_TEST", PCIDIO_vTestCommand, PCIDIO_vTestCommand()),
    W("PCIDIO_TRIGGER", PCIDIO_vTriggerCommand, PCIDIO_vTriggerCommand()),
    W("SLT", CAM_vShutterLifeTestCommand, CAM_vShutterLifeTestCommand()),
    // Stage
    W("RX", STG_iRelXCommand, STG_iRelXCommand()),
    W("RY", STG_iRelYCommand, STG_iRelYCommand()),
    W("RZ", STG_iRelZCommand, STG_iRelZCommand()),
    W("RXY", STG_iRelXYCommand, STG_iRelXYCommand()),
    W("RXYZ", STG_iRelXYZCommand, STG_iRelXYZCommand()),
    W("RXYZT", STG_iRelXYZTCommand, STG_iRelXYZTCommand()),
    W("AX", STG_iAbsXCommand, STG_iAbsXCommand()),
    W("AY", STG_iAbsYCommand, STG_iAbsYCommand()),
    W("AZ", STG_iAbsZCommand, STG_iAbsZCommand()),
    W("AXY", STG_iAbsXYCommand, STG_iAbsXYCommand()),
    W("AXYZ", STG_iAbsXYZCommand, STG_iAbsXYZCommand()),
    W("RP", STG_iReadPositionCommand, STG_iReadPositionCommand()),
    W("RL", STG_iReadLimitCommand, STG_iReadLimitCommand(0)),
    W("RLX", STG_iReadLimitCommand, STG_iReadLimitCommand(1)),
    W("RLY", STG_iReadLimitCommand, STG_iReadLimitCommand(2)),
    W("RLZ", STG_iReadLimitCommand, STG_iReadLimitCommand(3)),
    W("MAXX", STG_iMaxCommand, STG_iMaxCommand(1)),
    W("MAXY", STG_iMaxCommand, STG_iMaxCommand(2)),
    W("MAXZ", STG_iMaxCommand, STG_iMaxCommand(3)),
    W("MINX", STG_iMinCommand, STG_iMinCommand(1)),
    W("MINY", STG_iMinCommand, STG_iMinCommand(2)),
    W("MINZ", STG_iMinCommand, STG_iMinCommand(3)),
    W("GET_LIM", STG_iGetLimitsCommand, STG_iGetLimitsCommand()),
    W("WLL", STG_iSetMinLimitCommand, STG_iSetMinLimitCommand()),
    W("WLR", STG_iSetMaxLimitCommand, STG_iSetMaxLimitCommand()),
    W("WAL", STG_iWriteAbsLeftCommand, STG_iWriteAbsLeftCommand()),
    W("WAR", STG_iWriteAbsRightCommand, STG_iWriteAbsRightCommand()),
    W("LMC", STG_iLmcCommand, STG_iLmcCommand()),
    W("GETXYZLMC", STG_iGetLmcCommand, STG_iGetLmcCommand()),
    W("STOP_STAGE", STG_iStopStageCommand, STG_iStopStageCommand()),
    W("STG_LIFETEST", STG_iLifeTestCommand, STG_iLifeTestCommand()),
    W("DUMPMOVE", QS_iDumpMoveCommand, QS_iDumpMoveCommand()),
    W("QSTEP_COMM_TEST", QS_iCommTestCommand, QS_iCommTestCommand(3)),
    // The loader answers nothing itself: a reload that found the INI file is a success.
    W("RELOAD_COORD_CAL", QS_iLoadCoordTransforms,
      QS_iLoadCoordTransforms() == 0 ? status_zero() : 1),
    // Points and trails
    W("GP", PT_iGetPointCommand, PT_iGetPointCommand(1, 0)),
    W("GP2", PT_iGetPointCommand, PT_iGetPointCommand(1, 1)),
    W("DP", PT_iDeletePoints, PT_iDeletePoints(1, 0)),
    W("NP", PT_iGetNumPoints, PT_iGetNumPoints(1)),
    W("SP", PT_iSavePoints, PT_iSavePoints(1, c->args[0])),
    W("LP", PT_iLoadPoints, PT_iLoadPoints(1, c->args[0])),
    W("MP", PT_iMarkPointCommand, PT_iMarkPointCommand(1)),
    W("CP", PT_iChangePointCommand, PT_iChangePointCommand(1)),
    W("VP", PT_iVisitPointCommand, PT_iVisitPointCommand(1)),
    W("VISIT", PT_iVisitPointCommand, PT_iVisitPointCommand(1)),
    W("XP", PT_iDeleteSinglePoint, PT_iDeleteSinglePoint(1)),
    W("FOR", PT_iRetrackTrailCommand, PT_iRetrackTrailCommand(1, 1)),
    W("BAK", PT_iRetrackTrailCommand, PT_iRetrackTrailCommand(-1, 1)),
    W("CLRTRAIL", PT_iClearTrailCommand, PT_iClearTrailCommand(1)),
    // Shutters
    W("SH", SH_iShutterCommand, SH_iShutterCommand(1, 0, 0)),
    W("OI", SH_OpenCommand, SH_OpenCommand(0, c->word)),
    W("OC", SH_OpenCommand, SH_OpenCommand(1, c->word)),
    W("CI", SH_CloseCommand, SH_CloseCommand(0, c->word)),
    W("CC", SH_CloseCommand, SH_CloseCommand(1, c->word)),
    W("OSH", SH_OpenActive, SH_OpenActive(1)),
    W("CSH", SH_CloseActive, SH_CloseActive(1)),
    W("SHTEST", SH_iTestCommand, SH_iTestCommand()),
    W("SHUTTER_SWITCH_TEST", SH_iSwitchTestCommand, SH_iSwitchTestCommand(1)),
    W("SH_SET_INTENSITY", SH_iSetIntensityCommand, SH_iSetIntensityCommand()),
    W("SET_CONT_ILL", SH_iSetContinuousIllumCommand, SH_iSetContinuousIllumCommand()),
    W("GET_ILL_SHUTTERS", SH_iGetShuttersCommand, SH_iGetShuttersCommand(0)),
    W("GET_CAM_SHUTTERS", SH_iGetShuttersCommand, SH_iGetShuttersCommand(1)),
    // Lasers
    W("QT", LASER_iModulePassThroughCommand, LASER_iModulePassThroughCommand()),
    W("OLS", LASER_iOpenLaserShutterCommand, LASER_iOpenLaserShutterCommand()),
    W("LASERSHUT", LASER_iLaserShutterCommand, LASER_iLaserShutterCommand()),
    W("LASER_CONNECT", LASER_iConnectCommand, LASER_iConnectCommand()),
    W("GET_LASER", LASER_iGetLaserInfoCommand, LASER_iGetLaserInfoCommand(0)),
    W("GET_LASER_INFO", LASER_iGetLaserInfoCommand, LASER_iGetLaserInfoCommand(1)),
    W("GET_LASER_NAME", LASER_iGetLaserNameCommand, LASER_iGetLaserNameCommand()),
    W("GET_LASER_STATUS", LASER_iGetLaserStatusCommand, LASER_iGetLaserStatusCommand()),
    W("GET_LASER_OPTICS_INFO", LASER_iGetLaserOpticsInfoCommand,
      LASER_iGetLaserOpticsInfoCommand()),
    W("GET_ACTIVE_LASER", LASER_iGetActiveLaserCommand, LASER_iGetActiveLaserCommand()),
    W("SET_ACTIVE_LASER", LASER_iSetActiveLaserCommand, LASER_iSetActiveLaserCommand()),
    W("SET_LASER_POWER", LASER_iSetLaserPowerCommand, LASER_iSetLaserPowerCommand()),
    // Light engine
    W("SSI", LCLE_iSsiCommand, LCLE_iSsiCommand()),
    W("SSIDEMO", LCLE_iDemoCommand, LCLE_iDemoCommand()),
    W("LLE_PWR", LCLE_iSetPowerCommand, LCLE_iSetPowerCommand()),
    W("LLE_TRIGGER", LCLE_iTriggerCommand, LCLE_iTriggerCommand()),
    W("LLE_RSTCOMM", LCLE_iResetCommCommand, LCLE_iResetCommCommand()),
    // Mirror turret and microscope unit
    W("GET_MT", MT_iGetMirrorInfoCommand, MT_iGetMirrorInfoCommand()),
    W("MT_SET_POS", MT_iSetPosCommand, MT_iSetPosCommand()),
    W("MT_GET_POS", MT_iGetPosCommand, MT_iGetPosCommand()),
    W("MIRROR", OLY_iMirrorCommand, OLY_iMirrorCommand()),
    // Photosensor and photo-kinetic events
    W("PD", PS_iPhotosensorCommand, PS_iPhotosensorCommand(port)),
    W("PSTEST", PS_iTestCommand, PS_iTestCommand()),
    W("GET_PK_EVENT", PK_iGetEventCommand, PK_iGetEventCommand()),
    W("SET_PK_EVENT", PK_iSetEventCommand, PK_iSetEventCommand()),
    W("SET_PK_POINT", PK_iSetPointCommand, PK_iSetPointCommand()),
    // Lens
    W("LENS", LENS_iLensCommand, LENS_iLensCommand()),
    // Focus hold
    W("SLIO_OPEN", SLIO_OpenCommand, SLIO_OpenCommand()),
    W("SLIO_CLOSE", SLIO_CloseCommand, SLIO_CloseCommand()),
    W("SLIO_INFO", SLIO_InfoCommand, SLIO_InfoCommand()),
    W("SLIO_CMD", SLIO_PassThroughCommand, SLIO_PassThroughCommand()),
    W("SLIO_SET", SLIO_SetCommand, SLIO_SetCommand()),
    W("SLIO_SAMPLE", SLIO_SampleCommand, SLIO_SampleCommand()),
    W("SLIO_MEASURE", SLIO_MeasureCommand, SLIO_MeasureCommand()),
    W("SLIO_MAINTAIN", SLIO_MaintainCommand, SLIO_MaintainCommand()),
    W("SLIO_WATCH", SLIO_watch, SLIO_watch()),
    W("SLIO_WATCHADC", SLIO_WatchADC, SLIO_WatchADC()),
    W("SLIO_ZSWEEP", SLIO_ZSweepCommand, SLIO_ZSweepCommand()),
    W("SLIO_READSWEEP", SLIO_ReadSweepCommand, SLIO_ReadSweepCommand()),
    W("SLIO_FF_VAL", SLIO_FindFocusValueCommand, SLIO_FindFocusValueCommand()),
    W("SLIO_FINDFOCUS", SLIO_FindFocus, SLIO_FindFocus()),
    W("SLIO_CAL_WHEEL", SLIO_CalibrateWheelCommand, SLIO_CalibrateWheelCommand()),
    W("SLIO_LUT_MOVE", SLIO_LutMoveCommand, SLIO_LutMoveCommand()),
    W("SLIO_LUT_FIND", SLIO_LutFindCommand, SLIO_LutFindCommand()),
    W("SLIO_SET_NORMALIZE", SLIO_SetNormalizeCommand, SLIO_SetNormalizeCommand()),
    W("SLIO_SET_MOVE_LIMIT", SLIO_SetMoveLimitCommand, SLIO_SetMoveLimitCommand()),
    W("SLIO_SET_WINDOW_OFFSET", SLIO_SetWindowOffset, SLIO_SetWindowOffset()),
    // Handled inside the dispatcher
    W("LF", status, status_zero()),
    W("RPC", status, status_zero()),
    W("EPC", eyepieceTrace, (g_controller.eyepieceTrace = !g_controller.eyepieceTrace, 0)),
    W("PSMON", photosensorMonitor,
      (g_controller.photosensorMonitor = ~g_controller.photosensorMonitor, 0)),
    W("QUIT", runState, (g_controller.runState = 0, status_zero())),
    W("ADJ", none, 9999),
    // Digit tokens
    W("12", status, status_zero()),
    W("123", status, status_zero()),
    W("1234", status, status_zero()),
    W("12345", status, status_zero()),
    W("123456", status, status_zero()),
    W("1234567", status, status_zero()),
    W("12345678", status, status_zero()),
    W("123456789", status, status_zero()),
    W("1234567890", status, status_zero()),
    W("12345678901", status, status_zero()),
};
#undef W

// The number of rows under "Digit tokens", from "12" to "12345678901". It is kept by hand: adding
// or removing such a row without changing this number makes COM_iVocabularySize count wrongly.
constexpr int kDigitTokens = 10;

// Returns a folded copy and leaves the argument alone, so c->word keeps the client's spelling for
// the handlers that receive it and for the echo in unknown().
std::string upper(const char* s) {
    std::string u(s);
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, which a plain char above 127 can become.
    for (auto& ch : u) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return u;
}

// Maps each word to its row. The map is built on the first call, and the language guarantees that
// a local static is initialised once even if several threads arrive together. It is never deleted,
// so it remains usable until the process ends. Its pointers stay valid because kTable is a
// constant array that neither moves nor grows.
const std::unordered_map<std::string, const Entry*>& index() {
    static const auto* map = [] {
        auto* m = new std::unordered_map<std::string, const Entry*>;
        // Assignment through operator[] means that if a word appeared twice, the later row would
        // silently replace the earlier one.
        for (const auto& e : kTable) (*m)[e.word] = &e;
        return m;
    }();
    return *map;
}

// Finds the row for a word in any mix of cases, so "get_nd" and "GET_ND" reach the same one. The
// result is nullptr for an unknown word and otherwise points into kTable.
const Entry* find(const char* word) {
    size_t n = std::strlen(word);
    // One-character commands are not in the table; the dispatcher handles them in its switch. The
    // upper bound equals the length of the longest words present, such as CAM_GET_NOISEFILTERMODE
    // with 23 characters. A longer word added to the table would not be found until this bound is
    // raised.
    if (n < 2 || n > 23) return nullptr;
    auto it = index().find(upper(word));
    return it == index().end() ? nullptr : it->second;
}

// Echoes the whole command back as text: the word FOO with the arguments 1 and 2 gives
// "Unrecognized command: FOO,1,2" between two line breaks. It writes the text only and leaves
// COM_Reply.status as it is.
void unknown(COM_CommandBuffer* c) {
    int len =
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "\nUnrecognized command: %s", c->word);
    // len counts what snprintf wanted to write, so after a cut it can be larger than the buffer.
    // Testing it before each argument keeps the remaining size from wrapping to a huge unsigned
    // value.
    for (int i = 0; i < c->argCount && len < static_cast<int>(sizeof COM_Reply.text); ++i)
        len += std::snprintf(COM_Reply.text + len, sizeof COM_Reply.text - len, ",%s", c->args[i]);
    // Once the text has been cut, the final line break is left out.
    if (len < static_cast<int>(sizeof COM_Reply.text))
        std::snprintf(COM_Reply.text + len, sizeof COM_Reply.text - len, "\n");
}

}  // namespace

// Routes a command by the length of its word: an empty word does nothing, a single character goes
// to the switch and anything longer goes to the table. The result is 0 when a handler was reached,
// 1 for an unknown command and 9999 when a table row asks for it. Handlers report their own
// success or failure through COM_Reply, not through this result.
extern "C" int COM_iDispatchCommand(COM_CommandBuffer* c, int port) {
    size_t n = std::strlen(c->word);
    if (n == 0) return 0;
    if (n == 1) {
        // The character is compared as it came, without case folding: "C" is known here while "c"
        // is not, although longer words match in either case.
        switch (c->word[0]) {
            case '?':
                COM_iStatusPoll(0, port);
                return 0;
            case 'C':
                STG_iGetPositionCommand();
                return 0;
            case 'F':
                FLT_iGetFilterPositionsCommand();
                return 0;
            case 'L':
                STG_iGetLmcModeCommand();
                return 0;
            // The switch cannot fail: it answers success, which the client's
            // exchange needs (a "!" reply is an error there).
            case '<':
                // Changes the same setting as SYNC,0, and the ">" case does the same as SYNC,1.
                // Unlike SYNC, both also clear afterReply through status_zero().
                QS_vSetSynchronousMoves(0);
                status_zero();
                return 0;
            case '>':
                QS_vSetSynchronousMoves(1);
                status_zero();
                return 0;
            // Both characters are answered with success and do nothing more. The "1" belongs with
            // the digit tokens of the table, which start at two characters and so cannot include
            // it.
            case '1':
            case 'W':
                status_zero();
                return 0;
            default:
                unknown(c);
                return 1;
        }
    }
    const Entry* e = find(c->word);
    // This covers words that are too long as well as words not in the table, since find() returns
    // nullptr for both.
    if (!e) {
        unknown(c);
        return 1;
    }
    // The handler runs to its end here, so any waiting it does also delays the return of the
    // dispatcher.
    int result = e->call(c, port);
    // Other handler results are folded to 0. For example, UTL_iSetSystemState returns 1 for a move
    // outside the boundaries, yet the caller gets 0 and learns of the refusal from COM_Reply. Only
    // 9999 is passed on, which the ADJ row returns without doing anything else.
    return result == 9999 ? 9999 : 0;
}

// Counts the table rows without the digit tokens, so a table of 50 rows would give 40. The
// one-character commands of the switch are not included either.
int COM_iVocabularySize() {
    return static_cast<int>(sizeof kTable / sizeof kTable[0]) - kDigitTokens;
}

// Writes up to max words in table order and returns how many were written. The array must have
// room for max pointers; they refer to the literals in kTable, so the caller must not free them.
// With max equal to COM_iVocabularySize() the list ends just before the digit tokens, while a
// larger max includes them. A max of 0 writes nothing.
int COM_iListVocabulary(const char** words, int max) {
    int count = 0;
    for (const auto& e : kTable)
        if (count < max) words[count++] = e.word;
    return count;
}

// The handler a word reaches ("" for an unknown word), for tests.
const char* COM_sHandlerOf(const char* word) {
    // Only looks up the row and runs nothing. One-character commands also give "", because find()
    // does not know them, and inline rows give their label, such as "status" for LF.
    const Entry* e = find(word);
    return e ? e->handler : "";
}
