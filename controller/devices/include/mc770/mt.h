#pragma once
// The mirror turret: the control unit's mirror unit or the motorized
// turret, its table of installed mirrors, and its commands.

class TurretMotor;

extern "C" {

int MT_iReadConfig();
int MT_iInitialize();
int MT_iClose();
// The position 0-5; -1 unknown or without a turret (-2 when the control
// unit answers no position).
int MT_iGetPosition();
int MT_iMoveToPosition(int position);
// Keypad: the next mirror forward (direction >= 0) or backward.
int MT_iStepTurret(int direction);
// SET_FILTER's turret branch.
int MT_iSetTurretFilter();

int MT_iSetPosCommand();
int MT_iGetPosCommand();
int MT_iGetMirrorInfoCommand();

}  // extern "C"

// The turret type (0 none, 1 control unit, 2 motorized) and its motor.
int MT_iTurretType();
TurretMotor* MT_pTurretMotor();
// Forgets the configuration (tests).
void MT_vReset();
