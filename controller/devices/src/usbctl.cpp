// USB device transport over the platform USB layer.

#include "mc770/usbctl.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ct_platform/usb.hpp"
#include "mc770/controller.h"

// The handle callers hold. USBCTL_iOpenDevice allocates it and USBCTL_vCloseDevice frees it
// together with its link.
struct UsbCtlDevice {
    ct::usb::Device* link = nullptr;
};

namespace {

// The largest data block a board may announce (1 MB of words); a count
// beyond it is refused before it sizes anything.
constexpr int kMaxBlockWords = 1 << 19;

// One write of the whole text; the count written, or the complement of it.
long write_data(UsbCtlDevice* device, const std::string& bytes) {
    int err = 0;
    long n = ct::usb::write(device->link, bytes.data(), bytes.size(), &err);
    if (n < 0) {
        UTL_iPrintError("writeData: USB write error = %d.\n", err);
        // This is -1 in two's complement, which no command length equals, so callers that compare
        // the count with the length see the failure. A short write is returned as it is and caught
        // by the same comparison.
        return ~0L;
    }
    return n;
}

// One read of at most `size` bytes; the count, or -1 (error number in *err).
long read_data(UsbCtlDevice* device, char* buffer, size_t size, int* err) {
    ct::usb::Status status;
    long n = ct::usb::read(device->link, buffer, size, ct::usb::kReadTimeoutMs, &status, err);
    // A closed connection may come without an error number; this gives the caller's message a real
    // one instead of 0.
    if (n < 0 && status == ct::usb::Status::end_of_file && *err == 0) *err = ECONNRESET;
    return n;
}

}  // namespace

// A null identity is searched for as an empty string. The path is cut to fit size and stays
// terminated; with a null path the call just tells whether the device is found.
int USBCTL_iGetDevicePath(const char* identity, int index, char* path, int size) {
    std::string found, error;
    if (!ct::usb::find(identity ? identity : "", index, &found, &error)) {
        UTL_iPrintError("USBCTL_iGetDevicePath: %s.\n", error.c_str());
        return 1;
    }
    if (path && size > 0) std::snprintf(path, static_cast<size_t>(size), "%s", found.c_str());
    return 0;
}

// Looks up the path first, then opens it. The caller owns the result and must hand it to
// USBCTL_vCloseDevice; null means that one of the two steps failed and was reported.
UsbCtlDevice* USBCTL_iOpenDevice(const char* identity, int index) {
    char path[256];
    if (USBCTL_iGetDevicePath(identity, index, path, sizeof path) != 0) {
        UTL_iPrintError("USBCTL_iOpenDevice: unable to get requested device path.\n");
        return nullptr;
    }
    std::string error;
    ct::usb::Device* link = ct::usb::open_path(path, &error);
    if (!link) {
        UTL_iPrintError(
            "USBCTL_iOpenDevice: unable to create a connection to the requested device (err = "
            "%d).\n",
            errno);
        return nullptr;
    }
    auto* device = new UsbCtlDevice;
    device->link = link;
    return device;
}

void USBCTL_vCloseDevice(UsbCtlDevice* device) {
    if (!device) return;
    ct::usb::close(device->link);
    delete device;
}

// The length is explicit, so the bytes may include zeros. The result can be less than length,
// which the caller has to check.
long writeData(UsbCtlDevice* device, const char* bytes, long length) {
    if (!device || length < 0) return -1;
    return write_data(device, std::string(bytes, static_cast<size_t>(length)));
}

// The buffer needs size + 1 bytes, because a full read puts the terminator at buffer[size].
// USBCTL_iExchange therefore passes one less than its reply size.
long readData(UsbCtlDevice* device, char* buffer, long size) {
    int err = 0;
    long n = device ? read_data(device, buffer, static_cast<size_t>(size), &err) : -1;
    if (n < 0) {
        UTL_iPrintError("readData: USB read error = %d).\n", err);
        return -1;
    }
    buffer[n] = 0;
    return n;
}

int USBCTL_iExchange(UsbCtlDevice* device, const char* command, char* reply, int reply_size,
                     int echo) {
    // Emptied first, so a failed exchange does not leave an older reply to be mistaken for a new
    // one.
    if (reply && reply_size > 0) reply[0] = 0;
    if (echo) UTL_iPrintMessage("USB XMIT: %s\n", command);
    long length = static_cast<long>(std::strlen(command));
    if (writeData(device, command, length) != length) return -1;
    // Two bytes are the least that hold one character and its terminator. The command has already
    // been sent when this check fails.
    if (!reply || reply_size < 2) return -1;
    if (readData(device, reply, reply_size - 1) < 0) return -1;
    if (echo) UTL_iPrintMessage("USB RECV: %s\n", reply);
    return 0;
}

// Returns the number of data words, 0 for a plain text reply, or -1 on failure. A reply that
// starts with a count such as ~{100} announces a binary block, which is fetched by a second read.
// On failure data is left empty, but reply keeps any text that arrived.
int USBCTL_iExchangeBinary(UsbCtlDevice* device, const std::string& command, std::string* reply,
                           std::vector<std::uint16_t>* data) {
    reply->clear();
    data->clear();
    if (!device || write_data(device, command) != static_cast<long>(command.size())) {
        UTL_iPrintError("Failed to send USB command: %s\n", command.c_str());
        return -1;
    }
    char buffer[kUsbReplySize + 1];
    int err = 0;
    long n = read_data(device, buffer, kUsbReplySize, &err);
    if (n < 0) {
        UTL_iPrintError("Failed to send command %s.\nUSB read error = %d\n", command.c_str(), err);
        return -1;
    }
    reply->assign(buffer, static_cast<size_t>(n));
    int words = 0;
    if (reply->rfind("~{", 0) == 0 && std::sscanf(reply->c_str(), "~{%d}", &words) == 1 &&
        words > 0) {
        if (words > kMaxBlockWords) {
            UTL_iPrintError(
                "Data block of %d words announced in response to %s is too large (max %d).\n",
                words, command.c_str(), kMaxBlockWords);
            data->clear();
            return -1;
        }
        data->resize(static_cast<size_t>(words));
        // Room for one byte more, so a longer block is caught too.
        std::vector<char> block(2 * static_cast<size_t>(words) + 1);
        long got = read_data(device, block.data(), block.size(), &err);
        if (got < 0) {
            UTL_iPrintError("Failed to read binary response to command %s.\nUSB read error = %d\n",
                            command.c_str(), err);
            data->clear();
            return -1;
        }
        // For 100 words the buffer holds 201 bytes and exactly 200 must arrive: 150 means a short
        // block, 201 one that is too long.
        if (got != 2L * words) {
            UTL_iPrintError(
                "Missing data in response to %s command.\nExpected %d bytes. Received %d bytes.\n",
                command.c_str(), 2 * words, static_cast<int>(got));
            data->clear();
            return -1;
        }
        // Words arrive low byte first: 0x34 then 0x12 gives 0x1234. The casts to unsigned char
        // stop a byte of 0x80 or more from being sign-extended into the other half.
        for (int i = 0; i < words; ++i)
            (*data)[i] =
                static_cast<std::uint16_t>(static_cast<unsigned char>(block[2 * i]) |
                                           static_cast<unsigned char>(block[2 * i + 1]) << 8);
        return words;
    }
    return 0;
}
