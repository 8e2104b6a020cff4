#pragma once
// USB device access for the controller's USB devices (the role of WinUSB
// with SetupAPI): open a device by interface identity and member index,
// write one transfer, read one transfer with a time-out, close.
//
// Back end: the device is a peer process listening on a SOCK_SEQPACKET Unix
// socket "<MC770_USB_DIR>/<identity>.<index>" (the identity without braces).
// No socket means no device. Every packet carries one leading tag byte, so
// an empty transfer is a one-byte packet and a receive of 0 bytes is only
// ever the peer's end of file.

#include <cstddef>
#include <string>

namespace ct::usb {

// Reads of a device give up after this long (a silent device is a failure).
constexpr int kReadTimeoutMs = 5000;
// The largest transfer either side sends (payload bytes).
constexpr std::size_t kMaxTransfer = 65536;

enum class Status { ok, end_of_file, timed_out, failed };

// The socket path of a device; "" when MC770_USB_DIR is not set.
std::string socket_path(const std::string& identity, int index);

struct Device;

// Opens the device. nullptr when there is none, with the reason in *error:
// MC770_USB_DIR unset, a path too long for a socket address (the message
// names the path and its length), or no peer listening.
Device* open(const std::string& identity, int index, std::string* error);
// The path of an existing device socket in *path; false (reason in *error)
// when MC770_USB_DIR is unset or no device of the identity and index exists.
bool find(const std::string& identity, int index, std::string* path, std::string* error);
// Opens the device at a path that find() gave.
Device* open_path(const std::string& path, std::string* error);
// Closes and frees the device; nullptr is ignored.
void close(Device* device);

// Writes one transfer of `length` bytes (0 allowed). Returns `length`, or -1
// with the system error in *sys_error.
long write(Device* device, const void* data, std::size_t length, int* sys_error);
// Reads one transfer into `buffer` (at most `size` bytes; a longer transfer
// is cut). Returns the byte count (0 for an empty transfer), or -1 with
// *status end_of_file, timed_out or failed (and the system error).
long read(Device* device, void* buffer, std::size_t size, int timeout_ms, Status* status,
          int* sys_error);

// ---- the peer side (simulated devices and tests) ----

// Creates and listens on the socket of a device (an old socket file is
// replaced). The descriptor, or -1 with the reason in *error.
int listen_device(const std::string& identity, int index, std::string* error);
// Packet I/O on a connected descriptor, with the tag byte; same results as
// write() and read().
long send_packet(int fd, const void* data, std::size_t length, int* sys_error);
long receive_packet(int fd, void* buffer, std::size_t size, int timeout_ms, Status* status,
                    int* sys_error);

}  // namespace ct::usb
