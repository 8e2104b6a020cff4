#pragma once
// Diagnostics of the stage-motor system: the communication rate test, the
// move-log dump and the printout of each motor's controller settings.

struct MotorInfo;

extern "C" {

// QSTEP_COMM_TEST on the primary motor of axis 1 (X), 2 (Y) or 3 (Z).
int QS_iCommTestCommand(int axis);
// DUMPMOVE,motor,filename.
int QS_iDumpMoveCommand();
int QS_iPrintMotorInfo(MotorInfo* const* list, int count);

}  // extern "C"
