#pragma once
// The joystick: a USB joystick (joystick 0) or the keypad's joystick,
// quantised into bins that select velocities of the stage axes.

// The joystick record.
struct JoystickInfo {
    int channel = 0;
    int boardNumber = 0;
    int type = 0;  // 0 none, 1 analogue board, 3 USB joystick, 4 keypad joystick
    int monitor = 0;
    int speedIndex = 1;  // 0 slow, 1 medium, 2 fast
    int bins = 11;
    int deadBins = 3;
    int binSize[3] = {};
    int rawMax[3] = {}, rawMin[3] = {}, rawCentre[3] = {};
    double polarity[3] = {1.0, 1.0, 1.0};
    double multiplier[3] = {};
    double speedTable[3][3][19] = {};  // speed, axis, bin + 9
};
extern JoystickInfo JYS_Info;

extern "C" {

int JYS_iReadConfig();
int JYS_iLoadCalibration();
int JYS_iBuildSpeedTables(const double* multipliers);
int JYS_iIsCalibrated();
void JYS_vPoll();
int JYS_iReadMmJoystick(int* bins);
int JYS_iReadKeypadJoystick(int* bins);
int JYS_iDriveStage(const int* bins);
// 0..2 sets the speed; -1 steps down (0 wraps to 2).
int JYS_iSetSpeedIndex(int n);
int JYS_iGetSpeedIndex();
const char* JYS_sGetSpeedName(int index);
// 1 while an axis motor runs under joystick control.
int JYS_iIsBusy();
// JOYCAL: the interactive calibration of joystick `type` (0: the configured one).
int JYS_iCalibrate(int type, int from_command);

}  // extern "C"

// Forgets configuration, calibration and drive state (tests).
void JYS_vReset();
