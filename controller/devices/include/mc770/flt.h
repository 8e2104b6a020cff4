#pragma once
// Filter wheels: the EX, EM, ND and EP wheels with their filter sets, moves
// to a stop by the shorter way with shutter handling, filter tracking by
// group, the eyepiece-wheel sensor check, the reference search and the
// console calibration, and the filter command words.
//
// The wheel records are IN_Hardware.ex/.em/.nd/.ep (motor.h); callers that
// name a wheel by kind pass FLT_EX, FLT_EM, FLT_ND or FLT_EP.

#include "mc770/motor.h"

enum { FLT_EX = 0, FLT_EM = 1, FLT_ND = 2, FLT_EP = 3 };

extern "C" {

// ---- services read by the poll, the display and the main loop ----
int FLT_iNumFilterWheels();
// currentStop of the kind's wheel (-1 without a wheel).
int FLT_iGetCurrentFilterNumber(int wheel);
// Active set id of FLT_EX, FLT_EM or FLT_EP (-1 before activation).
int FLT_iGetActiveFilterSetId(int wheel);
int FLT_iGetActiveExFilterSet();
int FLT_iGetActiveEmFilterSet();
int FLT_iGetActiveEpFilterSet();
int FLT_iCheckEyepieceFilterWheel();

// ---- wheels and sets ----
int FLT_iFilterPositionsDiffer(const MotorInfo* wheel, int a, int b);
int FLT_iSetWheelBoundaries(MotorInfo* wheel, double shift, int write);
int FLT_iMoveWheelToStop(MotorInfo* wheel, int stop);
// The kind's wheel to a stop without shutter handling (core callers).
int FLT_iMoveFilterWheel(int wheel, int filter, int wait);
int FLT_iStepFilterWheel(MotorInfo* wheel, int direction, int shutters_before, int shutters_after);
int FLT_iStepTrackedFilter(MotorInfo* wheel, int direction, int start_group, int show_status,
                           int shutters_before, int shutters_after);
int FLT_iToggleFilterTracking(MotorInfo* const* wheels, int count);
int FLT_iActivateFilterSets(int ex, int em, int ep);
int FLT_iGroupFiltersByName();
// Start-up positioning (reference search, then ND blank, EX/EM stop 1).
int FLT_iPositionOnOpticalAxis();
int FLT_iSetupEyepieceAndNdStops();
int FLT_iActivateSetsForEyepieceId(int id);
// Releases the stop tables at shutdown.
int FLT_iFreeFilterWheels();

// ---- reference search and calibration ----
int FLT_iFindReferencePoints(MotorInfo* const* wheels, int count, int move_to_first);
void FLT_iCalibrateWheel(MotorInfo* wheel, int count, int save, int first_hole);
int FLT_vNormalizeHomeOffset(MotorInfo* wheel);

// ---- command handlers and console actions ----
int FLT_iMoveFiltersCommand(const int* wheels, int count);
int FLT_iRelativeFilterMoveCommand(int wheel);
int FLT_iGetFilterPositionsCommand();
int FLT_iRotationSpeedCommand();
int FLT_iTravelCommand();
int FLT_iFilterSpeedTestCommand();
int FLT_iGetFilterSetInfoCommand();
int FLT_iGetActiveFilterSetCommand();
int FLT_iSetActiveFilterSetCommand();
int FLT_iFindHomeOffsets();
int FLT_iAdjustFilterOffset();

}  // extern "C"

// The standard move: shutters held around it, optional wait with the fault
// check; raises the filter-moved notice on success.
int FLT_iMoveFilterWheel(MotorInfo* wheel, int stop, int wait, int shutters_before,
                         int shutters_after);

// The wheels present, in the order EX, EM, ND, EP, and their count.
int FLT_iGetWheelList(MotorInfo** wheels);
// Forgets active sets, eyepiece state and ND stops (start-up and tests).
void FLT_vResetModule();
// Module state visible to tests.
int FLT_iGetEyepieceMode();
int FLT_iGetNdBlockStop();
int FLT_iGetNdBlankStop();
