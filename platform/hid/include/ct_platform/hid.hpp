#pragma once
// HID device access for the keypad wrapper: list devices, open one by path,
// read one input report with a time-out, write one output report, close.
//
// Back ends: Debian's hidapi on hidraw; or, when MC770_HID_DIR names a
// folder, simulated devices: each a peer listening on a SOCK_SEQPACKET Unix
// socket "hid-<vendor>-<product>-<usage>-<usage page>-<n>" in that folder
// (numbers in decimal), one packet per report.

#include <cstddef>
#include <string>
#include <vector>

namespace ct::hid {

struct DeviceInfo {
    std::string path;
    unsigned short vendor = 0, product = 0, usage = 0, usagePage = 0;
};

// Every HID device, in the order of the back end's listing.
std::vector<DeviceInfo> enumerate();

struct Device;

// nullptr when the device cannot be opened.
Device* open(const std::string& path);
// Reads one report into `buffer` (at most `size` bytes): the byte count, 0
// when none came within `timeout_ms`, -1 when the device is gone or failed.
int read(Device* device, unsigned char* buffer, std::size_t size, int timeout_ms);
// Writes one report: the bytes written, or -1.
int write(Device* device, const unsigned char* data, std::size_t length);
void close(Device* device);

// The socket name of a simulated device (peers and tests).
std::string simulated_name(unsigned short vendor, unsigned short product, unsigned short usage,
                           unsigned short usage_page, int n);

}  // namespace ct::hid
