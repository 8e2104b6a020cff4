#pragma once
// Joystick 0 as the multimedia joystick functions give it: X, Y and Z in
// 0..65535 (centre about 32768) and the button word (bit 0 button 1).
//
// Back ends: Linux's joystick device /dev/input/js0; or, when MC770_JOYSTICK
// names a socket, a simulated joystick there (SOCK_STREAM; the line "get"
// is answered "<x> <y> <z> <buttons>").

namespace ct::joystick {

// The error codes of the multimedia joystick functions.
enum : int { kOk = 0, kNoDriver = 6, kInvalidParameter = 11, kUnplugged = 167 };

// Reads joystick `id` (only 0 exists): kOk, or one of the codes above.
int read(int id, unsigned* x, unsigned* y, unsigned* z, unsigned* buttons);

}  // namespace ct::joystick
