#pragma once
// The X-keys keypad (Pro SE or XK-12 with its joystick) through the keypad
// wrapper: key presses as console key codes, the joystick, the two LEDs
// and the backlight.

extern "C" {

int XKD_iOpen();
int XKD_iClose(int error_look);
int XKD_iIsConnected();
int XKD_iKeyWaiting();
int XKD_iJoystickActive();
int XKD_iGetKeyPress();
int XKD_iTakeKey();
// 1 or 0 for the key's state in the latest report; -1 unknown code, -2 no
// report.
int XKD_iGetCurrentKeyState(int code);
// X, Y, Z; 1 while deflected, 0 centred, -2 no report.
int XKD_iJoyGetPos(unsigned char* xyz);
int XKD_iDrainBuffer(int forget_last_key);
int XKD_iFlashLeds(int count);
int XKD_iSetLedsRed();
int XKD_iSetLedsBusy();
int XKD_iSetLedsGreen();
int XKD_iEnableBacklight(int on);
int XKD_iToggleBacklight();
int XKD_iSetDebugLevel(int level);
unsigned long XKD_dwReadData();
unsigned long XKD_dwReadLastData();
unsigned long XKD_dwWriteBufferToDevice(unsigned char* buffer);

}  // extern "C"
