#pragma once
// Serial ports for the controller's serial devices (the role of the Windows
// communications functions), over termios.
//
// Port "COMn" is the path in the environment variable MC770_COMn when it is
// set, else /dev/ttyS<n-1>; tests point it at a simulated device's pty. A
// port is opened exclusively and raw: bytes pass unchanged both ways.

#include <cstddef>
#include <string>

namespace ct::serial {

enum class Parity { none, odd, even, mark, space };

struct LineSettings {
    long baud = 0;  // 0 keeps the port's present rate
    int byteSize = 8;
    Parity parity = Parity::none;
    int stopBits = 1;  // 1 or 2
    bool xonXoff = false;
};

// The device path of "COMn" (n from 1).
std::string device_path(int n);

// Opens the path for reading and writing, exclusively. The descriptor, or
// -1 with the system error in *sys_error.
int open(const std::string& path, int* sys_error);
// Reads the line settings to check the port is a terminal; false with the
// system error otherwise.
bool check_settings(int fd, int* sys_error);
// Applies the settings (any positive rate: standard rates directly, others
// through the custom-rate call). False with the system error.
bool apply(int fd, const LineSettings& settings, int* sys_error);
// The port's present output rate (bits per second), or -1.
long current_baud(int fd);
// Writes once; the count written or -1 with the system error.
long write(int fd, const void* data, std::size_t length, int* sys_error);
// Reads one byte within `timeout_ms`: 1 and the byte, 0 when none arrived,
// -1 on failure.
int read_byte(int fd, unsigned char* byte, int timeout_ms);
// Discards pending bytes: 1 the receive side, 2 the transmit side, other
// values both.
void purge(int fd, int what);
// Closes the port; false with the system error.
bool close(int fd, int* sys_error);

}  // namespace ct::serial
