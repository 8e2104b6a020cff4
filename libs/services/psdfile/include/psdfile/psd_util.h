#pragma once
// Byte order and fixed-point conversions of the layered raster document
// format. Every number in a document is big-endian; the Native forms serve
// the colour profile's little-endian fields.

// A four-character code held as the big-endian number of its bytes.
constexpr unsigned long PSDFourCC(const char (&code)[5]) {
    return (static_cast<unsigned long>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<unsigned long>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<unsigned long>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<unsigned long>(static_cast<unsigned char>(code[3]));
}

class PSDUtil {
  public:
    static void BufferToShort(char* buffer, unsigned short* value);
    static void ShortToBuffer(unsigned short value, char* buffer);
    static void BufferToLong(char* buffer, unsigned long* value);
    static void LongToBuffer(unsigned long value, char* buffer);
    static void BufferToNativeShort(char* buffer, unsigned short* value);
    static void NativeShortToBuffer(unsigned short value, char* buffer);
    static void BufferToNativeLong(char* buffer, unsigned long* value);
    static void NativeLongToBuffer(unsigned long value, char* buffer);
    static void BufferToFloatFrom16Dot16(char* buffer, float* value);
    static void FloatTo16Dot16Buffer(float value, char* buffer);
    static void BufferToDoubleFrom16Dot16(char* buffer, double* value);
    static void DoubleTo16Dot16Buffer(double value, char* buffer);
    static void ReverseString(char* text);
};

// Bytes of a row of `width` 24-bit pixels padded to a multiple of 4.
unsigned long CalculatePaddedWidth(unsigned long width);
