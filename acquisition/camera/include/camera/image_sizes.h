#pragma once
// The standard image sizes a camera chip offers.

#ifdef __cplusplus
extern "C" {
#endif

// Most entries vBuildImageSizeList writes.
#define K3D_MAX_IMAGE_SIZES 17

// The sizes for a chip of `chip_width` x `chip_height`: the largest square,
// each standard size smaller than the chip in both directions (2048x2048
// down to 32x32), and last the square of the image multiple, which stands
// for a custom size. `widths` and `heights` hold K3D_MAX_IMAGE_SIZES.
void vBuildImageSizeList(int chip_width, int chip_height, int* count, int* widths, int* heights);

#ifdef __cplusplus
}
#endif
