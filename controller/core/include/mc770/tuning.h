#pragma once
// Motor tuning and system command handlers.

extern "C" {

int QS_iSetAccelerationCommand();
int QS_iSetVelocityCommand();
int QS_iSetBaseVelCommand();
int QS_iAdjustMotorSpeedCommand();
// Mechanism bits: 1 filters, 4 shutters, 8 stage, 16 lens, 32 illuminator.
int IN_iRehomeCommand();
int IN_iResetCommand(int source);
int IN_iVerboseCommand();
int IN_iSetModuleDebugCommand();
int IN_iSystemTestCommand();
int IN_iBacklightCommand();
int IN_iSetFilterCommand();

}  // extern "C"
