#pragma once
// The solid-state light engine: four or seven colour channels switched and
// dimmed with fixed-length byte commands over a serial port (nothing is read
// back), and the I/O controller's SSI lines that let camera exposures switch
// the active channel ("auto trigger"). It acts as one illumination shutter.

extern "C" {

int LCLE_iReadConfig();
int LCLE_iOpen();
int LCLE_iClose();
int LCLE_iResetComm();
int LCLE_iEnableChannel(int channel);
int LCLE_iDisableAllChannels();
int LCLE_iSetShutterState(int open);
// Channel -1 is all channels.
int LCLE_iSetChannelIntensity(int channel, double fraction);
int LCLE_iSetActiveChannel(int channel);
int LCLE_iEnableAutoTrigger();
int LCLE_iDisableAutoTrigger();
int LCLE_iSetActiveLightSource(int on);
int LCLE_iApplySsiProtocol(int value);
void LCLE_vSetSsiProtocol(int value);
int LCLE_iIsConfigured();
int LCLE_iIsInUse();
int LCLE_iChannelsOn();

// SSI, SSIDEMO, LLE_PWR, LLE_TRIGGER, LLE_RSTCOMM.
int LCLE_iSsiCommand();
int LCLE_iDemoCommand();
int LCLE_iSetPowerCommand();
int LCLE_iTriggerCommand();
int LCLE_iResetCommCommand();

}  // extern "C"

// The module state as read and kept (tests).
struct LCLE_State {
    int type = 0;
    int serialPort = 0;
    int ttlPort = 0;
    double openDelay = 0.1;
    int channels = 4;
    int allOffMask = 95;
    int activeChannel = -1;
    int autoTrigger = 0;
    int channelsOn = 0;
    double lastIntensity = 1.0;
    int ssiProtocol = 0;
};
extern LCLE_State LCLE_Settings;
// Sets the type as LCLE_iReadConfig would (tests): channel count and mask.
void LCLE_vSetType(int type, int serial_port);
