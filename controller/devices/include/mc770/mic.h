#pragma once
// The microscope I/O controller facade: every use of the I/O controller goes
// through here, which drives the USB I/O board for chassis model 4. Models
// 1-3 (parallel-port devices) are configured but not driven; model 0 is no
// controller. Results as the board module's unless said otherwise.

extern "C" {

int MIC_iGetChassisModel();
int MIC_iChassisConfigured();
int MIC_iIsUsbIoDisconnected();
// Reads [MIC]; 0, or 1 on any error.
int MIC_iReadConfig();
int MIC_iOpen();
int MIC_iClose();

int MIC_iOpenShutter(int shutter);
int MIC_iCloseShutter(int shutter);
int MIC_iCheckShutterStatus(int channel);
int MIC_iSetShutterActive(int shutter, int trans_light, int active);
int MIC_iSetShutterDrive(int shutter, double hold_voltage, int full_voltage_ms);
int MIC_iActivateTransLight(int state);
int MIC_iSetTransLEDIntensity(int shutter, double fraction);
int MIC_iSetShutterHoldCurrent(int shutter, double current);
int MIC_iSetShutterOpenCurrent(int shutter, double current);
int MIC_iSetShutterOpenPulseWidth(int shutter, int width);

int MIC_iEnableCameraTriggers();
int MIC_iDisableCameraTriggers();
int MIC_iLinkPciDioTriggers();
int MIC_iUnlinkPciDioTriggers();
int MIC_iSetupEventSequence(int count, const double* exposures, const int* ssi_channels,
                            int repetitions, int shutter_control, int pattern, const int* counts,
                            const int* light_sources, double sweep_ms);
int MIC_iStartEventSequence();
int MIC_iStopEventSequence();

int MIC_iEnableTtlChannel(int channel);
int MIC_iDisableTtlChannel(int channel);
int MIC_iEnableTtlTriggers(int channel);
int MIC_iEnableSsiChannel(int channel);
int MIC_iDisableSsiChannel(int channel);
int MIC_iEnableSsiTriggers(int channel);
int MIC_iDisableSsiTriggers(int channel);

double MIC_dReadPhotosensorValue(int reset);
double MIC_dReadPhotosensorAverage(int reset);
int MIC_iEnablePhotosensorTriggers(int on);
int MIC_iStartPhotosensorSampling(int reset);
int MIC_iStopPhotosensorSampling();
int MIC_iResetPhotosensor();

int MIC_iReadEyepieceFwId();
int MIC_iReadEyepieceFwPos();

int MIC_iInitializeKBW();
int MIC_iSetLaserActive(int laser);
int MIC_iSetLaserPower(int laser, int power, int strobe);
int MIC_iSetLaserStrobe(int laser);
int MIC_iKbwIsOn();
int MIC_iGetBeamExpanderPos();
int MIC_iSelectArcLampSource(int flag);

// TTL and TTLOUT, TESTTL.
int MIC_iTtlCommand();
int MIC_iTtlTestCommand();

}  // extern "C"

// The [MIC] settings as read (for tests and the other device modules).
struct MIC_Config {
    int chassisModel = 0;
    int cameraTriggerControl[4] = {-1, -1, -1, -1};
    int activeLowChannels[14] = {};
    int autoTriggerChannels[14] = {};
    int transMinimum = 0;
    int transMaximum = 0;
};
extern MIC_Config MIC_Settings;
