// The keypad (see xkd.h).

#include "mc770/xkd.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "keyhid/keyhid.h"
#include "mc770/controller.h"

namespace {

constexpr int kVendor = 1523;
constexpr int kProSe = 593;
constexpr int kXk12 = 1065;
constexpr int kBacklightKey = 61;
constexpr int kControlBytes = 80;

// Where a model keeps its data in a report: firstKey is the index of the first key byte and
// joystick that of the first of three axis bytes. The map must hold keyBytes * keysPerByte codes,
// since key_in() indexes it without a check.
struct Layout {
    int firstKey, keyBytes, keysPerByte, joystick;
    const int* map;
};

// Key codes by (key byte) * (keys per byte) + bit; 0 no key.
const int kProSeMap[9 * 7] = {
    315, 95,  38, 105, 42,  46,  111,  //
    317, 112, 9,  47,  45,  59,  91,   //
    316, 0,   0,  0,   0,   393, 331,  //
    0,   35,  0,  0,   0,   328, 336,  //
    320, 36,  0,  0,   0,   394, 333,  //
    0,   37,  0,  0,   0,   13,  43,   //
    61,  33,  60, 371, 123, 40,  41,   //
    0,   122, 62, 372, 125, 0,   390,  //
    0,   120, 0,  0,   0,   0,   0,
};
const int kXk12Map[4 * 3] = {42, 46, 111, 45, 95, 91, 105, 13, 43, 47, 409, 390};

// Pro SE: axes in bytes 1 to 3, keys in 4 to 12. XK-12: keys in bytes 3 to 6, axes in 7 to 9.
const Layout kProSeLayout{4, 9, 7, 1, kProSeMap};
const Layout kXk12Layout{3, 4, 3, 7, kXk12Map};

// -1 means no device. The product and layout below keep their values after a close, so a set
// layout does not prove that a device is open.
int g_handle = -1;
int g_product = 0;
const Layout* g_layout = nullptr;
unsigned char g_report[80] = {};
// Room for one key: a new press replaces one that has not been taken yet.
int g_keyWaiting = 0;
int g_key = 0;
// The key the latest processed report showed, kept so that a held key is not counted again.
int g_lastKey = 0;
int g_joystickActive = 0;
// Pro SE output bits: 0x20 backlight, 0x40 green, 0x80 red. They travel in one byte, so each
// change has to start from the remembered state or it would alter the others.
unsigned char g_ledState = 0x60;
int g_backlightOn = 1;
int g_debug = 0;

void pause_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int32_t data_event(unsigned char*, int32_t, int32_t) {
    UTL_iPrintMessage("XKD_HandleDataEvent: Event callback has been breached!\n");
    return 0;
}

// One control buffer; 1 when the write failed.
int write_control(const unsigned char* bytes, int count) {
    // The rest of the buffer goes out as zeros. count must not exceed kControlBytes; the callers
    // here pass 2, 4 or 9.
    unsigned char buffer[kControlBytes] = {};
    for (int i = 0; i < count; ++i) buffer[i] = bytes[i];
    return XKD_dwWriteBufferToDevice(buffer) != 0 ? 1 : 0;
}
int write_state_byte() {
    unsigned char b[9] = {};
    b[8] = g_ledState;
    return write_control(b, 9);
}
// Callers pass LED 6 for green and 7 for red, with state 0 for off, 1 for on and 2 for blinking.
int xk12_led(int led, int state) {
    unsigned char b[4] = {0, 179, static_cast<unsigned char>(led),
                          static_cast<unsigned char>(state)};
    return write_control(b, 4);
}
// One LED change, then 50 ms.
int set_led(bool green, int state) {
    int r = 0;
    if (g_product == kProSe) {
        unsigned char bit = green ? 0x40 : 0x80;
        if (state)
            g_ledState |= bit;
        else
            g_ledState &= static_cast<unsigned char>(~bit);
        r = write_state_byte();
    } else if (g_product == kXk12) {
        r = xk12_led(green ? 6 : 7, state);
    } else {
        // Without a known product nothing was sent, so the pause is skipped too.
        return 0;
    }
    pause_ms(50);
    return r;
}
int blink_led(bool green, int on) {
    if (g_product != kXk12) return 0;
    int r = xk12_led(green ? 6 : 7, on ? 2 : 0);
    pause_ms(50);
    return r;
}

// The Pro SE rests at 128 on both axes, the XK-12 at 0. Needs g_layout, so a device must have been
// opened before.
bool centred(const unsigned char* r) {
    int j = g_layout->joystick;
    if (g_product == kProSe) return r[j] == 128 && r[j + 1] == 128;
    return r[j] == 0 && r[j + 1] == 0;
}

// The key code a report shows: the first key byte that is not zero, its
// lowest key bit; 0 for none (set bits above the model's keys per byte are
// no key).
int key_in(const unsigned char* r) {
    // On a Pro SE, 0x20 in report byte 6 is key byte 2, bit 5, so map index 2 * 7 + 5 = 19 and
    // code 393. With several keys down just one is reported.
    const Layout& l = *g_layout;
    for (int b = 0; b < l.keyBytes; ++b) {
        int value = r[l.firstKey + b];
        if (value == 0) continue;
        for (int i = 0; i < l.keysPerByte; ++i)
            if (value & (1 << i)) return l.map[b * l.keysPerByte + i];
        return 0;
    }
    return 0;
}

}  // namespace

extern "C" {

// Finds a supported keypad, then sets it up in a fixed order: handle and layout first, because the
// LED and drain calls below depend on them, and the event callback last. Returns 0 on success and
// 1 on failure.
int XKD_iOpen() {
    g_keyWaiting = 0;
    g_key = g_lastKey = 0;
    g_joystickActive = 0;
    g_backlightOn = 1;
    g_debug = IN_iGetVerbosity();
    if (g_handle != -1) {
        UTL_iPrintError("XKD_iOpen: An Xkeys device is already activated.\n");
        return 1;
    }
    KeyhidDeviceInfo table[128];
    int32_t count = 0;
    if (EnumeratePIE(kVendor, table, &count) != 0) {
        UTL_iPrintError("Error while enumerating X-Keys USB devices.\n");
        return 1;
    }
    if (count < 1) {
        UTL_iPrintError(
            "X-Keys USB Keypad/Joystick is configured but not found, is it connected?\n");
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        const KeyhidDeviceInfo& d = table[i];
        if (d.usagePage != 12 || (d.productId != kProSe && d.productId != kXk12)) continue;
        if (SetupInterfaceEx(d.handle) != 0) {
            UTL_iPrintError("Error configuring X-keys USB Keypad/Joystick.\n");
            break;
        }
        g_handle = d.handle;
        g_product = d.productId;
        g_layout = g_product == kProSe ? &kProSeLayout : &kXk12Layout;
        g_ledState = 0x60;
        // Writing the backlight state sends the whole of g_ledState, so the Pro SE starts from the
        // 0x60 set above.
        if (g_product == kProSe) {
            XKD_iEnableBacklight(1);
            UTL_iPrintMessage("Opened Device: X-Keys Pro SE keypad...\n");
        } else {
            UTL_iPrintMessage("Opened Device: X-Keys XK-12 keypad...\n");
        }
    }
    if (g_handle == -1) {
        UTL_iPrintError(
            "X-keys USB Keypad/Joystick is configured but not found, is it connected?\n");
        return 1;
    }
    if (g_debug > 2) UTL_iPrintMessage("Configuring keypad LEDs\n");
    // On a Pro SE the state byte goes from 0x60 to 0x20 as green goes off, then to 0xA0 as red
    // comes on.
    if (XKD_iSetLedsRed() != 0) {
        UTL_iPrintError("XKD_iOpen: Unable to set LED states.\n");
        return 1;
    }
    GetReadLength();
    // Drops reports queued before the open, so old presses are not delivered as new ones.
    XKD_iDrainBuffer(1);
    if (SetDataCallback(g_handle, 0, data_event) != 0)
        UTL_iPrintError("XKD_iOpen: Error setting event callback.\n");
    return 0;
}

// Sets the farewell LEDs while the handle is still valid, then releases the device. With
// error_look an XK-12 is left with green blinking; otherwise green is steady and red off. Returns
// 0 in every case, also when nothing is open.
int XKD_iClose(int error_look) {
    if (g_handle == -1) return 0;
    int r;
    if (!error_look || g_product == kProSe) {
        r = XKD_iSetLedsGreen();
    } else {
        r = set_led(true, 0);
        if (r == 0) r = blink_led(false, 1);
    }
    if (r != 0) {
        UTL_iPrintError("XKD_iClose: Unable to write final device control buffer.\n");
        g_handle = -1;
        return 0;
    }
    CloseInterface(g_handle);
    pause_ms(110);
    g_handle = -1;
    return 0;
}

int XKD_iIsConnected() {
    return g_handle != -1 ? 1 : 0;
}
int XKD_iKeyWaiting() {
    return g_keyWaiting;
}
int XKD_iJoystickActive() {
    return g_joystickActive;
}

// Takes one report per call and turns it into at most one key press, so it has to be polled. The
// result is the waiting flag, which can be 1 from an earlier call even when this read brings
// nothing.
int XKD_iGetKeyPress() {
    if (g_handle == -1) {
        UTL_iPrintError("XKD_dwReadData: no device connected.\n");
        return g_keyWaiting;
    }
    if (XKD_dwReadData() != 0) return g_keyWaiting;
    if (g_debug > 4) {
        UTL_iPrintMessage("XKD: ");
        for (int i = 0; i < 20; ++i) UTL_iPrintMessage("%02x ", g_report[i]);
        UTL_iPrintMessage("\n");
    }
    if (!centred(g_report)) g_joystickActive = 1;
    int code = key_in(g_report);
    // A report without a key is the release; forgetting the last key lets the same key count
    // again.
    if (code == 0) {
        g_lastKey = 0;
    } else if (code != g_lastKey) {
        g_lastKey = code;
        // The backlight key is handled here and is not passed on to XKD_iTakeKey.
        if (code == kBacklightKey) {
            XKD_iToggleBacklight();
        } else {
            g_key = code;
            g_keyWaiting = 1;
            if (g_debug >= 3) UTL_iPrintMessage("Key press found (%d)\n", code);
        }
    }
    return g_keyWaiting;
}

int XKD_iTakeKey() {
    if (!g_keyWaiting) return 0;
    g_keyWaiting = 0;
    return g_key;
}

// Returns 1 for down, 0 for up, -1 when no layout is set or the map lacks the code, and -2 when
// the read fails. It leaves g_lastKey and the waiting key alone, so asking does not use up a
// press.
int XKD_iGetCurrentKeyState(int code) {
    if (!g_layout) return -1;
    const Layout& l = *g_layout;
    const int keys = l.keyBytes * l.keysPerByte;
    int index = -1;
    for (int i = 0; i < keys; ++i)
        if (l.map[i] == code) {
            index = i;
            break;
        }
    if (index < 0) return -1;
    if (XKD_dwReadLastData() != 0) return -2;
    // Reverses the index sum of key_in(): code 13 on a Pro SE is index 40, so report byte 4 + 5 =
    // 9 and bit 5.
    unsigned char state = g_report[l.firstKey + index / l.keysPerByte];
    if (g_debug > 2) {
        UTL_iPrintMessage("XKD_iGetCurrentKeyState: Requested key found at map index(%d).\n",
                          index);
        UTL_iPrintMessage(" - key state byte is %0x\n", state);
    }
    return (state >> (index % l.keysPerByte)) & 1;
}

// Returns 1 while deflected, 0 when centred and -2 when the read fails, in which case xyz is not
// written.
int XKD_iJoyGetPos(unsigned char* xyz) {
    if (XKD_dwReadLastData() != 0) return -2;
    if (g_product == kXk12) {
        int j = g_layout->joystick;
        // Moves the XK-12 axes to the Pro SE's scale with its centre at 128: 0 becomes 128, and
        // 255 wraps round to 127.
        xyz[0] = static_cast<unsigned char>(g_report[j] + 128);
        xyz[1] = static_cast<unsigned char>(g_report[j + 1] + 128);
        xyz[2] = g_report[j + 2];
    } else if (g_product == kProSe) {
        int j = g_layout->joystick;
        xyz[0] = g_report[j];
        xyz[1] = g_report[j + 1];
        xyz[2] = g_report[j + 2];
    } else {
        UTL_iPrintError(
            "XKD_iJoyGetPos: unknown device connected, unable to process joystick data.\n");
        // Reads as centred, so the call goes on to return 0.
        xyz[0] = xyz[1] = xyz[2] = 128;
    }
    if (g_debug > 2)
        UTL_iPrintMessage("XKD_iJoyGetPos: Data: %02x %02x %02x.\n", xyz[0], xyz[1], xyz[2]);
    if (xyz[0] == 128 && xyz[1] == 128) {
        // The drain must come before the flag is cleared, because a queued deflection sets the
        // flag again.
        XKD_iDrainBuffer(1);
        g_joystickActive = 0;
        return 0;
    }
    return 1;
}

int XKD_iDrainBuffer(int forget_last_key) {
    if (g_handle == -1) {
        UTL_iPrintError("XKD_iDrainBuffer: no device connected.\n");
        return 1;
    }
    // The buffered reports are taken one by one rather than cleared, so that
    // one arriving meanwhile is either taken here or left whole for the next
    // read. Their keys are dropped, but what they show still counts: a
    // release taken here makes the next press of that key a new one, and a
    // deflection makes the joystick active.
    unsigned char report[sizeof g_report];
    while (ReadData(g_handle, report) == KEYHID_OK) {
        if (!centred(report)) g_joystickActive = 1;
        g_lastKey = key_in(report);
    }
    // After this a key that is still held counts as a new press at the next report.
    if (forget_last_key) g_lastKey = 0;
    return 0;
}

// Blocks for 150 ms per flash, so a count of 3 takes 450 ms, and ends with the green LED off. Does
// nothing on a Pro SE.
int XKD_iFlashLeds(int count) {
    if (g_product != kXk12 || count < 1 || g_handle == -1) return 0;
    for (int i = 0; i < count; ++i) {
        xk12_led(6, 1);
        pause_ms(75);
        xk12_led(6, 0);
        pause_ms(75);
    }
    return 0;
}

// Turns green off before red on, so the two are not lit together in between. Without a device it
// reports success.
int XKD_iSetLedsRed() {
    if (g_handle == -1) return 0;
    if (set_led(true, 0) != 0) return 1;
    return set_led(false, 1);
}

int XKD_iSetLedsGreen() {
    if (g_handle == -1) return 0;
    if (set_led(true, 1) != 0) return 1;
    return set_led(false, 0);
}

// The XK-12 shows blinking green with steady red. blink_led() does nothing for a Pro SE, which
// gets plain red instead.
int XKD_iSetLedsBusy() {
    if (g_handle == -1) return 0;
    if (g_product == kProSe) return XKD_iSetLedsRed();
    if (blink_led(true, 1) != 0) return 1;
    return set_led(false, 1);
}

int XKD_iEnableBacklight(int on) {
    if (g_handle == -1) {
        UTL_iPrintError("XKD_iEnableBacklight: No device connected!\n");
        return -1;
    }
    if (g_product != kProSe) return 0;
    // Just the value 1 switches the light on; any other value clears bit 0x20 and leaves the LED
    // bits as they are, so 0xA0 becomes 0x80.
    if (on == 1)
        g_ledState |= 0x20;
    else
        g_ledState &= static_cast<unsigned char>(~0x20);
    g_backlightOn = on;
    return write_state_byte() != 0 ? -1 : 0;
}

int XKD_iToggleBacklight() {
    int r;
    if (g_handle == -1) {
        UTL_iPrintError("XKD_iToggleBacklight: No device connected!\n");
        r = -1;
    } else if (g_product == kProSe) {
        r = XKD_iEnableBacklight(g_backlightOn ? 0 : 1);
    } else {
        // The XK-12 flips its backlight on this command, so g_backlightOn is neither read nor
        // updated for it.
        unsigned char b[2] = {0, 184};
        r = write_control(b, 2) != 0 ? -1 : 0;
        if (r != 0) UTL_iPrintError("XKD_iToggleBacklight: error toggling backlight state.\n");
    }
    pause_ms(50);
    return r;
}

int XKD_iSetDebugLevel(int level) {
    g_debug = level;
    return 0;
}

unsigned long XKD_dwReadData() {
    if (g_handle == -1) {
        UTL_iPrintError("XKD_dwReadData: no device connected.\n");
        return 1;
    }
    int32_t r = ReadData(g_handle, g_report);
    if (r == KEYHID_NO_DEVICE) {
        UTL_vLogMessage("Unable to communicate with keypad, is it connected?\n", 0);
        // Dropping the handle makes later calls stop at their own check instead of trying the
        // device again.
        g_handle = -1;
    }
    return static_cast<unsigned long>(r);
}

// Refreshes g_report through ReadLast rather than ReadData, for callers that want the present
// state and not the next event. A missing device is closed here with the error look.
unsigned long XKD_dwReadLastData() {
    if (g_handle == -1) {
        UTL_iPrintError("XKD_dwReadData: no device connected.\n");
        return 1;
    }
    int32_t r = ReadLast(g_handle, g_report);
    if (r == KEYHID_NO_DEVICE) {
        UTL_iPrintError("Unable to communicate with keypad, is it connected?\n");
        XKD_iClose(1);
    }
    return static_cast<unsigned long>(r);
}

unsigned long XKD_dwWriteBufferToDevice(unsigned char* buffer) {
    if (g_handle == -1) {
        UTL_iPrintError("XKD_iWriteBufferToDevice: no device connected.\n");
        return 1;
    }
    int32_t r = WriteData(g_handle, buffer);
    // A bad handle is cleaned up and forgotten. The two other failures are reported but keep the
    // handle, so a later write can still be tried.
    if (r == KEYHID_BAD_HANDLE) {
        CleanupInterface(g_handle);
        g_handle = -1;
    } else if (r == KEYHID_WRITE_FAILED) {
        UTL_iPrintError(
            "XKD_dwWriteBufferToDevice: X-keys keypad/joystick device reports device control is "
            "not available.\n");
    } else if (r == KEYHID_SHORT_WRITE) {
        UTL_iPrintError(
            "XKD_dwWriteBufferToDevice:  Error encountered while writing control buffer to "
            "device.\n");
    }
    return static_cast<unsigned long>(r);
}

}  // extern "C"
