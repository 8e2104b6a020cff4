#pragma once
// Pixel modes, conversion of pixel rectangles between modes, the look-up
// tables that turn pixel values into colour indices, whole-image scaling,
// default wavelength colours and the special wavelength codes. Every
// function is extern "C".
//
// Pixel modes: 0 unsigned 8-bit, 1 signed 16-bit, 2 float32, 3 complex
// signed 16-bit (refused by the conversions), 4 complex float32 (real then
// imaginary), 5 signed 16-bit, 6 unsigned 16-bit, 7 signed 32-bit, 8 float64.
//
// A scaling is four floats: min, max, exponent, saturate. Saturate 1 shows
// values above max in the colour of values below min. Colour indices run
// from the session's lutMinIndex to lutMaxIndex (low bytes).

#ifdef __cplusplus
extern "C" {
#endif

// 1 for the modes 0 to 8, else 0.
int IWIsValidMode(int mode);
// Bytes per pixel of the mode; -1 (with a line on standard output) above 8.
int IWRtPixSize(int mode);
// Amplitude of a complex float32 pair.
float IWRtComplexNormalValue(const float* pair);
// Stores the value (read in `mode`) as float32 into out[0]; mode 4 copies
// both parts, mode 3 stores nothing. 1, or -1 for an invalid mode.
int IWSetComplexNormalValue(float* out, const void* value, int mode);
// Converts the rectangle of `columns` x `rows` pixels at (firstColumn,
// firstRow) of a source of sourceRowLength pixels a row into `destination`,
// whose rows are columns + rowPadding pixels apart. 1, or -1 for a mode it
// does not know (3 or above 8).
int IWTransformPartialDataType(const void* source, int sourceRowLength, int sourceRows,
                               int sourceMode, int firstColumn, int columns, int firstRow, int rows,
                               int destinationMode, void* destination, int rowPadding);

// lutMaxIndex - lutMinIndex + 1.
int IWRtLutSize(void);
// lutMinIndex and lutMaxIndex; 1.
int IWRtSclMinMax(int* min, int* max);

// Entries of a look-up table: 65536 for modes 1, 5 and 6, 256 for the others.
#define IW_LUT_MAX_ENTRIES 65536

// Fills the table for the scaling and the pixel mode; 1.
int IWCalculateLUT(unsigned char* table, const float* scaling, int mode);
// Maps `count` pixels through the table. The mode word holds the pixel mode
// in its low 16 bits and, for mode 4, the complex display (1 amplitude,
// 2 real, 3 imaginary, 4 phase) above. 1, or -1 when min >= max.
int IWApplyLUT(const void* data, unsigned char* out, const unsigned char* table, int count,
               const float* scaling, int modeWord);
// Maps an image of size[0] x size[1] pixels to colour indices through a
// table kept per process (made anew only when the scaling or the mode word
// changes). 1, or -1 for an empty size, min > max or an invalid mode. Not
// for two threads at once.
int IWScaleImage(const void* data, const int* size, int modeWord, const float* scaling,
                 unsigned char* out);
// The by-reference form: the mode word by address; always 1.
int iwscaleimage_(const void* data, const int* size, const int* modeWord, const float* scaling,
                  unsigned char* out);

// Default colours (1 red, 2 green, 4 blue) of the first three wavelengths of
// the stream's image into colours[0..4]; when no wavelength is known (none
// above 1 nm) red, green, blue, which are then applied to the window behind
// the stream. 1, or -1 when the stream's wavelengths cannot be read.
int IWGetWaveColors(int stream, int* colours);
// Applies the default colours to the window behind the stream; the result of
// that.
int IWSetSortedWindowColors(int stream);

// Codes of computed channels, their tags and descriptions.
#define IW_NUM_SPECIAL_WAVELENGTHS 17
extern const int IW_Num_Special_Wavelengths;
extern const int IW_Special_Wavelength_Values[IW_NUM_SPECIAL_WAVELENGTHS];
extern const char* const IW_Special_Wavelength_Tags[IW_NUM_SPECIAL_WAVELENGTHS];
extern const char* const IW_Special_Wavelength_Descriptions[IW_NUM_SPECIAL_WAVELENGTHS];
// The addresses of the three tables into the non-NULL arguments; the count.
int IWRtSpecialWavelengths(const int** values, const char* const** tags,
                           const char* const** descriptions);
// The tag of a code, or NULL.
const char* IWRtSpecialWavelengthTag(int code);
// The code whose description matches (any case), or 0.
int IWRtSpecialWavelengthValue(const char* description);

#ifdef __cplusplus
}
#endif
