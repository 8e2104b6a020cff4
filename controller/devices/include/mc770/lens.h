#pragma once
// The lens changer: one motor of the stage-motor system whose stops are
// the lens positions, and the LENS command.

struct MotorInfo;

// Stop-list identifier of the lens table, after the filter wheel kinds
// FLT_EX .. FLT_EP.
enum { STOPLIST_LENS = 4 };

extern "C" {

int LENS_iReadConfig();
int LENS_iLensCommand();
void LENS_vFreeConfig();
// The lens changer's motor with its stop table (null without one).
const MotorInfo* LENS_pGetLensMotor();

}  // extern "C"

// The record itself (configuration and tests).
MotorInfo* LENS_pLensMotor();
