#pragma once
// The USB I/O board module: connection, exchange, one operation per board
// feature, the event sequencer, and the LVIO_CMD and LVIO_DBG commands.
// Channel arguments are internal numbers (from 0). Operations return 0 for
// success and -1 for failure unless said otherwise; a failed transfer closes
// the board (every later operation then gets "!").

#include <string>

// Formats (at most 1023 characters), trims and sends one command with a
// carriage return; the board's reply without trailing CR, LF, tab and NUL.
// "!" when the board is not open, "!DSC" when the transfer failed.
std::string LVIO_SendCommand(const char* format, ...) __attribute__((format(printf, 1, 2)));

extern "C" {

int LVIO_IsOpen();
int LVIO_Open();
int LVIO_Close(int reset);
int LVIO_ResetRegisters();
int LVIO_SetDebugLevel(int level);

int LVIO_ActivateTtlChannel(int channel);
int LVIO_DeactivateTtlChannel(int channel);
int LVIO_LinkTtlTrigger(int channel);
int LVIO_SetUserTtlChannelInverted(int channel, int inverted);
int LVIO_GetUserTtlChannelCount();

int LVIO_ActivateSsiChannel(int channel);
int LVIO_DeactivateSsiChannel(int channel);
int LVIO_LinkSsiChannel(int channel);
// A negative channel unlinks all seven and returns minus the failed writes.
int LVIO_UnlinkSsiTrigger(int channel);
int LVIO_GetSsiChannelCount();

int LVIO_SetShutterPosition(int channel, int state);
// The shutter's state, or -1.
int LVIO_ReadShutterState(int channel);
int LVIO_LinkShutterCamTriggers(int channel);
int LVIO_UnlinkShutterCamTriggers(int channel);
int LVIO_SetShutterDrive(int channel, double hold_voltage, int full_voltage_ms);

int LVIO_SetTransLightState(int state);
int LVIO_SetTransLightIntensity(int intensity);
int LVIO_LinkTransLight();
int LVIO_UnlinkTransLight();

int LVIO_SetTriggerEnable(int on);
int LVIO_EnableTriggerOuput(int line, int on);
int LVIO_SetInputInvertBit(int input, int on);
int LVIO_SetCameraTriggers(int on);
int LVIO_LinkLaserToCamTriggers(int channel);
int LVIO_LinkPciDioTriggers();
int LVIO_UnlinkPciDioTriggers();
int LVIO_GetTriggerCount();

int LVIO_EnablePhotosensorTriggers(int on);
int LVIO_StartPhotosensorSampling();
int LVIO_StopPhotosensorSampling();
int LVIO_ResetPhotosensor();
int LVIO_ReadPhotosensorSampleCount();
double LVIO_ReadPhotosensorValue();
double LVIO_ReadPhotosensorAverage();

int LVIO_ReadEyepieceId();
int LVIO_ReadEyepiecePosition();

int LVIO_SetKbwLaserActive(int laser);
int LVIO_SetKbwLaserPower(int laser, int power, int strobe);
int LVIO_SetKbwDacValue(int value);
int LVIO_KbwIsOn();

// The event program of one exposure plan (at most 5 entries; the SSI
// channels, per-entry counts and light source types may be null). 0 when
// every reply was ok, else -1; the whole program is sent regardless.
int LVIO_SetupEventSequence(int count, const double* exposures, const int* ssi_channels,
                            int repetitions, int shutter_control, int pattern, const int* counts,
                            const int* light_sources, double sweep_ms);
int LVIO_StartEventSequence();
int LVIO_StopEventSequence();

// Command handlers: LVIO_CMD (raw text without its ";\") and LVIO_DBG.
int LVIO_PassThroughCommand(const char* raw);
int LVIO_DebugTestCommand();

}  // extern "C"
