#pragma once
// USB device transport of the controller's USB devices: open a device by
// interface identity and member index, exchange a text command for a text
// reply that may announce a block of 16-bit words, close. Failures are
// written to the error output.

#include <cstdint>
#include <string>
#include <vector>

// Interface identity of the USB I/O board.
constexpr const char* kUsbIoBoardIdentity = "{10E0AD08-7F56-4ED1-B9E7-3749879FECE5}";
// Interface identity of the second-generation laser module.
constexpr const char* kLaserModuleIdentity = "{CEE4B1E6-D6B6-4BBC-ADE9-A18A04058178}";
// The largest text reply one exchange reads.
constexpr int kUsbReplySize = 512;

struct UsbCtlDevice;

// Copies the path of device `index` of the identity into `path` (at most
// size - 1 characters); 0, or 1 when there is no such device.
int USBCTL_iGetDevicePath(const char* identity, int index, char* path, int size);
// The open device, or nullptr (with its messages) when there is none.
UsbCtlDevice* USBCTL_iOpenDevice(const char* identity, int index);
// Closes and frees the device; nullptr is ignored.
void USBCTL_vCloseDevice(UsbCtlDevice* device);
// One transfer out: the count written, or its complement on failure.
long writeData(UsbCtlDevice* device, const char* bytes, long length);
// One transfer in of at most `size` bytes, zero-terminated (the buffer holds
// size + 1): the count, or -1 on failure or time-out.
long readData(UsbCtlDevice* device, char* buffer, long size);
// Writes the command (no terminator added) and reads one reply into `reply`
// (zero-terminated, at most reply_size - 1 bytes); with `echo` the exchange
// is written as "USB XMIT:" and "USB RECV:" lines. 0, or -1.
int USBCTL_iExchange(UsbCtlDevice* device, const char* command, char* reply, int reply_size,
                     int echo);
// Writes `command` (its length, no terminator added), reads one reply of up
// to 512 bytes into *reply and, when the reply starts "~{n}" with n > 0, n
// words into *data. Returns the number of words (0 for a plain reply), or
// -1 on a short write, a failed or timed-out read, or a short data block.
int USBCTL_iExchangeBinary(UsbCtlDevice* device, const std::string& command, std::string* reply,
                           std::vector<std::uint16_t>* data);
