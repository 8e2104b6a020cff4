#pragma once
// The motor layer over the stage-motor library: opening and closing it,
// moves, waits with their status checks, read-back and the writers of every
// motor parameter, in stage units (positions × inverse gain on the way out,
// × gain on the way back; velocities with the absolute gain).
//
// Every list operation takes a list of motor records and a count; motors
// that are emulated or have no channel are skipped. Where a caller passes
// no list at all (nullptr) the operation works on its default list: the
// all-motor list for waits, status checks, stops and encoder resets, the
// stage list for position reads and velocity reloads. An empty list does
// nothing.

#include "mc770/motor.h"

extern "C" {

// ---- library ----
int QS_iOpen();
int QS_iClose();
// The whole motor start-up on the all-motor list; 0 or 1.
int QS_iStartMotorSystem();
// Writes each listed motor's settings (units, lock, LMC, velocities, travel).
int QS_iApplyMotorSettings(MotorInfo* const* list, int count);
// Reads the EPROM versions of the all-motor list and checks them.
int QS_iCheckEproms();

// ---- moves and waits ----
int QS_iMoveAbsolute(MotorInfo* const* list, int count, double target, int wait, int display);
int QS_iMoveRelative(MotorInfo* const* list, int count, double distance, int wait, int display);
// Waits until every listed motor stopped. A motor whose status cannot be
// read for 10 s is stopped and the wait returns non-zero.
int QS_iWaitForMotors(MotorInfo* const* list, int count, int check_encoder, int display, int lmc);
int QS_iWaitForStageAxes(int group, int lmc_reset, int force);
int QS_iWaitForMotorsWithLmc(MotorInfo* const* list, int count);
int QS_iUpdateBusyFlags(MotorInfo* const* list, int count);
int QS_iIsBusy(const MotorInfo* motor);
void QS_vClearBusyFlags(MotorInfo* const* list, int count);
int QS_iStopMotors(MotorInfo* const* list, int count);
int QS_iCheckMotorStatus(MotorInfo* const* list, int count, int reset);
int QS_iCheckEncoderErrors(MotorInfo* const* list, int count, int reset);
int QS_iEncoderErrorSeen(const MotorInfo* motor);

// ---- read-back ----
int QS_iReadPositions(MotorInfo* const* list, int count);
int QS_iReadStatus(MotorInfo* const* list, int count, int* status);
int QS_iReadVelocity(MotorInfo* const* list, int count, int entry, double* value);
int QS_iReadAcceleration(MotorInfo* const* list, int count, int entry, double* value);
int QS_iReadBaseVelocity(MotorInfo* const* list, int count, double* value);
int QS_iReadSoftLimitLeft(MotorInfo* const* list, int count, double* value);
int QS_iReadSoftLimitRight(MotorInfo* const* list, int count, double* value);
int QS_iReadLmc(MotorInfo* const* list, int count, double* value);

// ---- writers ----
int QS_iResetEncoders(MotorInfo* const* list, int count);
int QS_iEnableEncoders(MotorInfo* const* list, int count, int on);
int QS_iEnableBackporch(MotorInfo* const* list, int count);
int QS_iEnableExtBackporch(MotorInfo* const* list, int count);
int QS_iSetBackporchState(MotorInfo* const* list, int count, int on);
int QS_iSetExtBackporchState(MotorInfo* const* list, int count, int on);
int QS_iWriteExtBackporch(MotorInfo* const* list, int count);
int QS_iEnableLimitSwitches(MotorInfo* const* list, int count, int mask);
int QS_iWriteMotorSteps(MotorInfo* const* list, int count);
int QS_iWriteMicrosteps(MotorInfo* const* list, int count);
int QS_iWriteSteppingCurrent(MotorInfo* const* list, int count);
int QS_iWriteHoldingCurrent(MotorInfo* const* list, int count);
int QS_iWriteEncoderCounts(MotorInfo* const* list, int count);
int QS_iDetermineEncoderCounts(MotorInfo* const* list, int count);
int QS_iWriteVelocity(MotorInfo* const* list, int count, int entry, double value);
int QS_iWriteAcceleration(MotorInfo* const* list, int count, int entry, double value);
int QS_iWriteBaseVelocity(MotorInfo* const* list, int count, double value);
int QS_iLoadVelocityTables(MotorInfo* const* list, int count);
int QS_iWriteSoftLimits(MotorInfo* const* list, int count, double left, double right);
int QS_iWriteSoftLimitLeft(MotorInfo* const* list, int count, double value);
int QS_iWriteSoftLimitRight(MotorInfo* const* list, int count, double value);
int QS_iWritePosition(MotorInfo* const* list, int count, double value);
int QS_iWriteLmc(MotorInfo* const* list, int count, double value);
int QS_iApplyLmcValues(MotorInfo* const* list, int count);
int QS_iWriteLock(MotorInfo* const* list, int count, int value);
int QS_iWriteUnits(MotorInfo* const* list, int count);
int QS_iParkMotors(MotorInfo* const* list, int count);
int QS_iUnparkMotors(MotorInfo* const* list, int count);
int QS_iCheckEpromVersions(MotorInfo* const* list, int count);
int QS_iLmcTestMove(MotorInfo* const* list, int count, double distance);

// ---- outputs, inputs and helpers ----
int QS_iSetPowerOutput(int channel, double value);
int QS_iReadJoystickButtons();
int QS_iSendCommand(const char* command, char* answer);
void QS_vSetSynchronousMoves(int flag);
int QS_iGetSynchronousMoves();
int QS_iDumpMoveLog(int channel, const char* file_name);
void QS_vFormatEncoderError(MotorInfo* motor, char* text, const char* tag);
int QS_iCurrentToCode(double milliamperes);
int QS_iRampTimeAndDistance(const double* velocities, const double* accelerations, int n,
                            double* time, double* distance);
int QS_iGetRampTimeAndDistance(MotorInfo* motor, double* time, double* distance);

// ---- state the core and the stage commands share ----
int QS_iNumStageMotors();
// 1 when no stage motor is moving (the busy flags are refreshed). The
// controller is asked only while a velocity reload or an LMC move waits for
// the stage to stop; otherwise the answer is 1 without asking.
int QS_iStageStill();
// The pending LMC-reset code of the stage (0 none, 4 Z, 7 XY then Z).
int QS_iPendingAxisGroup();
void QS_vSetPendingAxisGroup(int code);
// The velocity tables of the stage were changed by a timed move.
int QS_iVelocityReloadPending();
void QS_vSetVelocityReloadPending(int flag);
// Set by the joystick service while it moves the stage.
int QS_iStageInMotion();
void QS_vSetStageInMotion(int flag);
// Start of the last awaited stage motion (seconds on the steady clock).
double QS_dLastStageMotionTime();
// Digital input and enable flag of the joystick buttons.
void QS_vSetJoystickInput(int input, int enabled);

}  // extern "C"
