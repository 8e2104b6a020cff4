#pragma once
// Thumbnails: small 8-bit copies of the images shown, placed in the stage
// view where each was taken. X thread only.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One thumbnail, in creation order.
typedef struct StageThumbnail {
    unsigned char* pixels;   // owned, width x height display values
    int32_t wavelength;      // nm; below 1 drawn white
    float cornerX, cornerY;  // stage position of the image's high-X, high-Y corner
    int16_t width, height;
    float extentX, extentY;  // the image's size on the stage, um
    uint32_t version;        // counts the changes of the pixels
} StageThumbnail;

// Copies a 16-bit image of nx x ny taken at stage x, y into a thumbnail
// (scale: display minimum and maximum first), reusing one of the same
// wavelength and size whose corner lies within two pixels. 1.
int iMakeStageThumbnail(const uint16_t* pixels, int nx, int ny, float wavelength,
                        const float* scale, float x, float y);
// Nearest neighbour, or a box average when both sizes shrink.
void vResampleImage(const uint16_t* source, float* destination, int sourceWidth, int sourceHeight,
                    int destinationWidth, int destinationHeight);
// Frees every thumbnail and redraws the stage view.
void vDeleteStageThumbnails(void);
// The same without the redraw.
void vFreeStageThumbnails(void);

// Resolution choice 0, 1 or 2 (scale factors 0.5, 2, 3); set clamps.
int iGetThumbnailResolution(void);
void vSetThumbnailResolution(int choice);

// Counts the deletions of all thumbnails.
uint32_t uGetStageThumbnailGeneration(void);

// The thumbnails held.
int iGetStageThumbnailCount(void);
const StageThumbnail* psGetStageThumbnail(int i);

#ifdef __cplusplus
}
#endif
