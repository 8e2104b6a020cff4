#pragma once
// The Camera Link serial interface in place of the grabber maker's serial
// library: serial ports of the grabber boards, read and write with time-outs
// and the baud rate. Every call returns 0 for success or a negative status
// (error_text() names it).
//
// A port is a peer on a SOCK_SEQPACKET Unix socket
// "$MC770_CAMERA_DIR/camlink.<port>" (ports 0, 1, ... as long as their sockets
// exist; no variable or no socket: no port). Every packet begins with a tag
// byte: 'W' bytes written to the camera, 'D' bytes the camera sent, 'B' and
// the decimal baud rate the port now runs at, 'M' asks for (and answers with)
// the decimal mask of supported baud-rate bits.

#include <cstddef>
#include <cstdint>
#include <string>

namespace ct::camlink {

enum : int {
    kOk = 0,
    kInvalidIndex = -10001,  // no such port
    kInvalidHandle = -10002,
    kTimeout = -10003,
    kBaudNotSupported = -10004,
    kPortGone = -10005,  // the peer went away
};

// Camera Link baud-rate bits.
enum : std::uint32_t {
    kBaud9600 = 1,
    kBaud19200 = 2,
    kBaud38400 = 4,
    kBaud57600 = 8,
    kBaud115200 = 16,
    kBaud230400 = 32,
    kBaud460800 = 64,
    kBaud921600 = 128,
};

using Handle = void*;

int get_num_serial_ports(std::uint32_t* count);
// Text of at most *size bytes (zero-terminated); *size becomes its length.
int get_manufacturer_info(char* text, std::uint32_t* size, std::uint32_t* version);
int get_serial_port_identifier(std::uint32_t port, char* text, std::uint32_t* size);
int serial_init(std::uint32_t port, Handle* handle);
void serial_close(Handle handle);
// Sends *size bytes; *size becomes the number sent.
int serial_write(Handle handle, const char* bytes, std::uint32_t* size, std::uint32_t timeout_ms);
// Reads exactly *size bytes within the time-out; on kTimeout *size holds
// the number read.
int serial_read(Handle handle, char* bytes, std::uint32_t* size, std::uint32_t timeout_ms);
// Discards what the camera sent and nobody read yet.
int flush_port(Handle handle);
int get_supported_baud_rates(Handle handle, std::uint32_t* mask);
// `baud_bit` is one of the baud-rate bits; kBaudNotSupported when the port
// does not offer it.
int set_baud_rate(Handle handle, std::uint32_t baud_bit);
// Text of a status; *size in and out as get_manufacturer_info.
int get_error_text(int status, char* text, std::uint32_t* size);

// The socket path of port `index` ("" without MC770_CAMERA_DIR).
std::string socket_path(int index);
// The baud rate of a baud-rate bit (0 for none).
std::uint32_t baud_of_bit(std::uint32_t bit);

}  // namespace ct::camlink
