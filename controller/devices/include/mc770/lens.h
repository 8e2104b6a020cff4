#pragma once
// The lens changer: one motor of the stage-motor system whose stops are
// the lens positions, and the LENS command.

struct MotorInfo;

extern "C" {

int LENS_iReadConfig();
int LENS_iLensCommand();
void LENS_vFreeConfig();
// The lens changer's motor with its stop table (null without one).
const MotorInfo* LENS_pGetLensMotor();

}  // extern "C"

// The record itself (configuration and tests).
MotorInfo* LENS_pLensMotor();
