#pragma once
// The second-generation laser module ("Q6"): up to four laser channels with
// a shutter and an emission switch each, power supplies, an interlock and
// camera-trigger inputs, driven by short text commands over USB. Each
// operation is one command exchange; failures are written to the error
// output and returned.

extern "C" {

int KBW2_Open();
int KBW2_Close();
int KBW2_ConfigInputTriggers(int on);
int KBW2_CameraTrigger(int enable);
int KBW2_SetTriggerMask(int mask);
int KBW2_iSetLaserPower(int channel, double milliwatts);
int KBW2_SetLaserPowerSupply(int channel, int on);
int KBW2_EnableEmission(int channel, int on);
int KBW2_ReadLaserStatus(int channel);
int KBW2_IsEmissionOn(int channel);
int KBW2_SetActiveChannel(int channel);
int KBW2_EnableShutter(int channel, int enable, int read_first);
int KBW2_OpenShutter();
int KBW2_CloseShutter();
int KBW2_Open2ndShutter(int channel, int both);
int KBW2_Close2ndShutter();
int KBW2_CheckInterlockStatus(int retry);
int KBW2_ClearInterlockStatus();
int KBW2_SendControlCommand(const char* text);
int KBW2_IsAvailable();
int KBW2_IsOpen();
void KBW2_SetAvailable(int available);
int KBW2_TakeTriggerFlag();
void KBW2_ToggleDebug();

}  // extern "C"

// The selected channel (1-4, -1 none) and the trigger mask (tests).
int KBW2_iSelectedChannel();
int KBW2_iTriggerMask();
// Drops the link without its closing commands and forgets what the module
// kept (the supplies it switched, the channel, the masks), as in a new
// process (tests).
void KBW2_vResetState();
