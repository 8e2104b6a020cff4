#include <cstdint>
#include <cstring>

#include "psdfile/psd_util.h"

namespace {
unsigned char byte(const char* buffer, int i) {
    return static_cast<unsigned char>(buffer[i]);
}

// Truncation toward zero to an integer whose low bits are kept; values
// beyond any integer (and NaN) give 0.
int64_t truncate(double value) {
    if (!(value > -9.0e18 && value < 9.0e18)) return 0;
    return static_cast<int64_t>(value);
}
}  // namespace

void PSDUtil::BufferToShort(char* buffer, unsigned short* value) {
    *value = static_cast<unsigned short>((byte(buffer, 0) << 8) | byte(buffer, 1));
}

void PSDUtil::ShortToBuffer(unsigned short value, char* buffer) {
    buffer[0] = static_cast<char>(value >> 8);
    buffer[1] = static_cast<char>(value);
}

void PSDUtil::BufferToLong(char* buffer, unsigned long* value) {
    if (!buffer) return;
    *value = (static_cast<unsigned long>(byte(buffer, 0)) << 24) |
             (static_cast<unsigned long>(byte(buffer, 1)) << 16) |
             (static_cast<unsigned long>(byte(buffer, 2)) << 8) | byte(buffer, 3);
}

void PSDUtil::LongToBuffer(unsigned long value, char* buffer) {
    buffer[0] = static_cast<char>(value >> 24);
    buffer[1] = static_cast<char>(value >> 16);
    buffer[2] = static_cast<char>(value >> 8);
    buffer[3] = static_cast<char>(value);
}

void PSDUtil::BufferToNativeShort(char* buffer, unsigned short* value) {
    BufferToShort(buffer, value);
}

void PSDUtil::NativeShortToBuffer(unsigned short value, char* buffer) {
    buffer[0] = static_cast<char>(value);
    buffer[1] = static_cast<char>(value >> 8);
}

void PSDUtil::BufferToNativeLong(char* buffer, unsigned long* value) {
    *value = (static_cast<unsigned long>(byte(buffer, 3)) << 24) |
             (static_cast<unsigned long>(byte(buffer, 2)) << 16) |
             (static_cast<unsigned long>(byte(buffer, 1)) << 8) | byte(buffer, 0);
}

void PSDUtil::NativeLongToBuffer(unsigned long value, char* buffer) {
    buffer[0] = static_cast<char>(value);
    buffer[1] = static_cast<char>(value >> 8);
    buffer[2] = static_cast<char>(value >> 16);
    buffer[3] = static_cast<char>(value >> 24);
}

void PSDUtil::BufferToFloatFrom16Dot16(char* buffer, float* value) {
    unsigned long v = 0;
    BufferToLong(buffer, &v);
    *value = static_cast<float>(static_cast<double>(v) / 65536.0);
}

// Integer part truncated toward zero; the fraction of what remains, in
// 1/65536, truncated too. The float form subtracts in single precision.
void PSDUtil::FloatTo16Dot16Buffer(float value, char* buffer) {
    int64_t whole = truncate(value);
    float rest = value - static_cast<float>(whole);
    int64_t fraction = truncate(static_cast<double>(rest) * 65536.0);
    ShortToBuffer(static_cast<unsigned short>(whole & 0xFFFF), buffer);
    ShortToBuffer(static_cast<unsigned short>(fraction & 0xFFFF), buffer + 2);
}

void PSDUtil::BufferToDoubleFrom16Dot16(char* buffer, double* value) {
    unsigned long v = 0;
    BufferToLong(buffer, &v);
    *value = static_cast<double>(v) / 65536.0;
}

void PSDUtil::DoubleTo16Dot16Buffer(double value, char* buffer) {
    int64_t whole = truncate(value);
    int64_t fraction = truncate((value - static_cast<double>(whole)) * 65536.0);
    ShortToBuffer(static_cast<unsigned short>(whole & 0xFFFF), buffer);
    ShortToBuffer(static_cast<unsigned short>(fraction & 0xFFFF), buffer + 2);
}

void PSDUtil::ReverseString(char* text) {
    if (!text) return;
    size_t n = std::strlen(text);
    for (size_t i = 0; i < n / 2; ++i) {
        char c = text[i];
        text[i] = text[n - 1 - i];
        text[n - 1 - i] = c;
    }
}

unsigned long CalculatePaddedWidth(unsigned long width) {
    return ((width * 24 + 31) / 32) * 4;
}
