#pragma once
// The keypad wrapper: enumerate the vendor's HID devices, open one by its
// handle index with a read thread that rings its input reports, take
// reports, write output reports, close.

#include <cstdint>

extern "C" {

// One enumerated device.
struct KeyhidDeviceInfo {
    int32_t productId;
    int32_t usage;
    int32_t usagePage;
    int32_t handle;
};

typedef int32_t (*KeyhidDataCallback)(unsigned char* data, int32_t handle, int32_t error);

// Result codes.
enum {
    KEYHID_OK = 0,
    KEYHID_EMPTY = 304,
    KEYHID_NO_DEVICE = 307,
    KEYHID_BAD_HANDLE = 401,
    KEYHID_WRITE_FAILED = 402,
    KEYHID_SHORT_WRITE = 404,
};

int32_t EnumeratePIE(int32_t vendor, KeyhidDeviceInfo* table, int32_t* count);
int32_t SetupInterfaceEx(int32_t handle);
int32_t SetDataCallback(int32_t handle, int32_t mode, KeyhidDataCallback callback);
int32_t ReadData(int32_t handle, unsigned char* buffer);
int32_t ReadLast(int32_t handle, unsigned char* buffer);
int32_t WriteData(int32_t handle, unsigned char* buffer);
int32_t ClearBuffer(int32_t handle);
int32_t GetReadLength();
void CloseInterface(int32_t handle);
void CleanupInterface(int32_t handle);

}  // extern "C"
