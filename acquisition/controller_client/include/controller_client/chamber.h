#pragma once
// The environmental chamber's temperature control unit on a serial line of
// its own: a Modbus RTU master that reads its temperature register, polls it
// from the X event loop and keeps the last value for the image headers.
// X thread only.

#include <stdint.h>

#include <X11/Intrinsic.h>

#ifdef __cplusplus
extern "C" {
#endif

// The device address when K3D_WS_ADDRESS is unset.
#define K3D_WS_DEFAULT_ADDRESS 247
// The last temperature before a value was read.
#define K3D_WS_NO_VALUE (-999.0f)

// Opens the line named by K3D_WS_SERIAL_DEVICE: 0 open (also when it
// already was), 1 no chamber configured (unset or "none"), -1 failure.
int K3DWeatherStationOpen(int debug);
// Closes the line when it is open.
void K3DWeatherStationClose(void);
// 1 when the line is open.
int iWeatherStationIsOpen(void);
// 1 and the temperature in degrees (also kept as the last one); 0 when the
// line is closed or the exchange failed.
int K3DWeatherStationGetTemperature(float* degrees);
// Reads exactly n reply bytes: n, -1 on a read error, -2 after 2 seconds.
int GetMessageFromCALController(unsigned char* buffer, int n);

// CRC-16 of Modbus RTU (reflected 0xA001, start 0xFFFF); the low byte goes
// first on the wire.
uint16_t usModbusCRC(const unsigned char* bytes, int count);
// The temperature of a reply's first 7 bytes (function 3, the CRC over the
// first five): 1 and the degrees, else 0 (count below 7 included).
int iParseTemperatureReply(const unsigned char* reply, int count, float* degrees);
// The 8-byte read-temperature request for `address`.
void vBuildTemperatureRequest(int address, unsigned char request[8]);

// The poll's timer procedure: reads the temperature, shows it and arms the
// next turn; a failed read closes the line and ends the polling.
void vPollWeatherStation(XtPointer data, XtIntervalId* id);
// Start-up's chamber step: opens the line; below 0 warns, 0 arms the first
// poll after 1000 ms. The open's result.
int iStartChamberMonitor(int debug);
// 1 while the poll is armed.
int iChamberIsPolling(void);
// The seconds between polls: K3D_WS_POLL_INTERVAL, read at the first call;
// 5 without it or when it is not above 0 and up to a day (with a message).
float fGetChamberPollInterval(void);
// The temperature label's last text ("" before the first poll).
const char* pcGetChamberLabelText(void);

// The last temperature read (-999 before the first).
float fGetChamberTemperature(void);
// Sensors not read: always -999.
float fGetEnvValue2(void);
float fGetEnvValue3(void);
float fGetEnvValue4(void);

// The main window's temperature label ("Temp: %.1f"); does nothing until
// the main window provides its own.
void vSetChamberTempLabel(const char* text);

// Closes the line and forgets every value and setting read (tests).
void vResetWeatherStation(void);

#ifdef __cplusplus
}
#endif
