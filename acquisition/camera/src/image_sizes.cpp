// The standard image sizes of a camera chip.

#include "camera/image_sizes.h"

#include <algorithm>

#include "core/ccd_record.h"

// Lists the largest square, then the fitting standard sizes, then one size multiple. Both arrays
// need room for 17 entries: 15 standard sizes and the two squares.
extern "C" void vBuildImageSizeList(int chip_width, int chip_height, int* count, int* widths,
                                    int* heights) {
    static const int standard[][2] = {{2048, 2048}, {1536, 1024}, {1024, 1024}, {896, 896},
                                      {768, 768},   {768, 512},   {640, 640},   {640, 480},
                                      {512, 512},   {480, 480},   {384, 384},   {256, 256},
                                      {128, 128},   {64, 64},     {32, 32}};
    int n = 0;
    const int square = std::min(chip_width, chip_height);
    widths[n] = heights[n] = square;
    n++;
    for (const auto& size : standard) {
        // Strictly smaller on both sides, so a 1024 x 1024 chip gets 1024 x 1024 once, from the
        // square above.
        if (size[0] < chip_width && size[1] < chip_height) {
            widths[n] = size[0];
            heights[n] = size[1];
            n++;
        }
    }
    const int multiple = giImageMultiple && *giImageMultiple > 0 ? *giImageMultiple : 4;
    widths[n] = heights[n] = multiple;
    n++;
    *count = n;
}
