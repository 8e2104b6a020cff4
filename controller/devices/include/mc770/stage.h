#pragma once
// The stage: the X, Y and Z axes in the client's (virtual) coordinates,
// their software boundaries, the stage commands, the stage's start-up
// (finding the limits and centring) and its retract at shutdown.

struct MotorInfo;

// One stage axis (X, Y, Z) as the poll and the display read it: the primary
// motor's position (stage coordinate), the virtual coordinate and the
// working boundaries.
struct StageAxisRecord {
    double realPosition;
    double virtualPosition;
    double minLimit;
    double maxLimit;
    double travel;
};
extern StageAxisRecord STG_Axes[3];

extern "C" {

// ---- services of the core ----
int STG_iUpdatePosition();
int STG_iCheckStageInitialized();
int STG_iEnableStageLimitSwitches();
int STG_iRetractStage();
int STG_iGetLmcMode();
int STG_vSetLmcMode(int mask);
int STG_iSetMarkA();
int STG_iSetMarkB();
// Maps "X", "Y", "Z" to the axis' motor list; 1 for any other letter.
int STG_iGetAxisMotors(char letter, MotorInfo* const** list, int* count);

// ---- start-up steps ----
int STG_iInitializeStage(int xy, int z);
int STG_iInitXYStage();
int STG_iInitZStage();
int STG_iInitStageCoordinates(MotorInfo* const* list, int count, const char* stage_name);

// ---- command handlers ----
int STG_iAbsXCommand();
int STG_iAbsYCommand();
int STG_iAbsZCommand();
int STG_iAbsXYCommand();
int STG_iAbsXYZCommand();
int STG_iRelXCommand();
int STG_iRelYCommand();
int STG_iRelZCommand();
int STG_iRelXYCommand();
int STG_iRelXYZCommand();
int STG_iRelXYZTCommand();
int STG_iGetPositionCommand();
int STG_iReadPositionCommand();
int STG_iGetLimitsCommand();
// axes: 0 the stage list, 1 X, 2 Y, 3 Z.
int STG_iReadLimitCommand(int axes);
// axis: 1 X, 2 Y, 3 Z.
int STG_iMaxCommand(int axis);
int STG_iMinCommand(int axis);
int STG_iSetMinLimitCommand();
int STG_iSetMaxLimitCommand();
int STG_iWriteAbsLeftCommand();
int STG_iWriteAbsRightCommand();
int STG_iLmcCommand();
int STG_iGetLmcModeCommand();
int STG_iGetLmcCommand();
int STG_iStopStageCommand();
int STG_iLifeTestCommand();

}  // extern "C"
