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
// The largest text reply one exchange reads.
constexpr int kUsbReplySize = 512;

struct UsbCtlDevice;

// The open device, or nullptr (with its messages) when there is none.
UsbCtlDevice* USBCTL_iOpenDevice(const char* identity, int index);
// Closes and frees the device; nullptr is ignored.
void USBCTL_vCloseDevice(UsbCtlDevice* device);
// Writes `command` (its length, no terminator added), reads one reply of up
// to 512 bytes into *reply and, when the reply starts "~{n}" with n > 0, n
// words into *data. Returns the number of words (0 for a plain reply), or
// -1 on a short write, a failed or timed-out read, or a short data block.
int USBCTL_iExchangeBinary(UsbCtlDevice* device, const std::string& command, std::string* reply,
                           std::vector<std::uint16_t>* data);
