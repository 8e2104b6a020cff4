#pragma once
// Frame writers: float image planes to 8-bit JPEG files and to 8-, 16-,
// 24-bit or float TIFF files, scaled through vScaleImg and vScaleImgRGB,
// written from the last row to the first and marked with the source text.

#include "toolutils/talvanutils.h"

#ifdef __cplusplus
extern "C" {
#endif

// Output types.
#define TBK_GREY8 0
#define TBK_GREY16 1
#define TBK_RGB24 2
#define TBK_FLOAT32 3

// TIFF compressions: 0 none, 1 LZW, 2 PackBits, 3 JPEG.

// Progress: 0 first, then every 10th row, then 100.
typedef void (*TBKProgressFunc)(int percent);

// Planes: width x height floats each, three consecutive ones for colour.
// `channel_map[k]` is the index of the record that serves colour k (red,
// green, blue); 5 or more, or -1, leaves that colour black. 1 when the file
// was written, 0 otherwise (an incomplete file is removed).
int TBKJPEGSaveFile(const char* name, const float* planes, int record, const int* channel_map,
                    int width, int height, int scale_all, int scale, int type, int quality,
                    const ScaleSpec* records, TBKProgressFunc progress, int progress_start,
                    int progress_end);

// `data_min`, `data_max`: the plane's value range (for the sample-value
// tags and the shift of negative values with `shift`). 1 when written, 0
// when the file could not be written (none is left).
int TBKTiffSaveFile(const char* name, const float* planes, int record, const int* channel_map,
                    int width, int height, float data_min, float data_max, int scale, int shift,
                    int little_endian, int type, int compression, int jpeg_quality, int planar,
                    int scale_all, const ScaleSpec* records, TBKProgressFunc progress,
                    int progress_start, int progress_end);

#ifdef __cplusplus
}
#endif
