#pragma once
// Local control from the console keyboard and the keypad: the keyboard
// poll, stage steps, jogs and jump sizes, the control mode and the console
// motor tool.

struct MotorInfo;

extern "C" {

// Handles at most one key; `key` gets the code read (0 when a global key
// consumed it). Always 0.
int COM_iPollKeyboard(int ask_quit, int* key);
int KEY_iReadKeypadConfig();
int KEY_iStepStage(double dx, double dy, double dz);
int KEY_iHoldStepStage(int key);
void KEY_vChangeStepSize(int direction, int wrap);
int KEY_iJogStage(int dx, int dy, int dz, int speed, int key, int stop_key1, int stop_key2);
void KEY_vContinueJog();
int KEY_iStopJog();
void KEY_vToggleMotionKeys();
// LOCAL (1) or REMOTE (2); other values change nothing.
void IN_vSetControlMode(int mode);
int QS_iJogMotorTool(MotorInfo* const* list, int count);

}  // extern "C"

// The jump sizes (micrometres) and the current index (tests).
int KEY_iJumpCount();
double KEY_dJumpSize(int index);
int KEY_iJumpIndex();
