#pragma once
// The camera settings words of mc770_lv: gain, speed, read-out mode,
// binning method, contrast factors, fan, noise filter, power-down, the
// bad-pixel list and correction, and CAM_GETOFFSET. Each handler answers in COM_Reply:
// status 0 with the value (or empty text), else the message of the first
// argument or camera error.

extern "C" {

// "CAM_SETGAIN,m,gain_num": selects the camera's gain (1-based).
int CAM_iSetGainCommand();
// "CAM_SETSPEED,m,speed_num": selects the camera's read-out speed.
int CAM_iSetSpeedCommand();
// "CAM_SETBINMETHOD,m,method,sw_method,tx_method": hardware (0) or software
// (1) binning, the software binning method and the transfer method;
// reconfigures the camera when the binning method changes.
int CAM_iSetBinMethodCommand();
// "CAM_GETOFFSET,m": the camera's pixel offset as "%.1f".
int CAM_iGetOffsetCommand();

// "CAM_SETREADMODE,m[,mode]": stored whatever the camera layer answers.
int CAM_iSetReadModeCommand();
// "CAM_SETCONTRASTFACTORS,m,fl,tx": the autofocus contrast factors.
int CAM_iSetContrastFactorsCommand();
// "CAM_SET_FAN,m,mode,value": the mode is read for pco.edge cameras only.
int CAM_iSetFanCommand();
int CAM_iGetFanStatusCommand();
// "CAM_SET_NOISEFILTERMODE,m,mode": reaches pco.edge cameras only.
int CAM_iSetNoiseFilterModeCommand();
int CAM_iGetNoiseFilterModeCommand();
int CAM_iSetPowerDownModeCommand();
int CAM_iGetPowerDownModeCommand();
int CAM_iSetBadPixCorModeCommand();
int CAM_iSaveBadPixListCommand();
int CAM_iUpdateBadPixListCommand();
int CAM_iGetBadPixListInfoCommand();

}  // extern "C"
