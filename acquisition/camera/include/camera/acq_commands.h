#pragma once
// The acquisition set-up commands of Scanora3D (image size, binning, gain,
// speed, exposure, camera, flip, the display switches, the data-collection
// window and wave) and the live histogram polygon. X thread only.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The set-up keywords' handlers (the main keyword table registers them).
void size_com(void* args);
void autoscale_com(void* args);
void autorange_com(void* args);
void display_com(void* args);
void autoview_com(void* args);
void updatescr_com(void* args);
void exp_com(void* args);
void lens_com(void* args);
// USEWIN and DISWIN.
void usewin_com(void* args);
// USEWAVE, DISBANK and USEBANK.
void usewave_com(void* args);
void verbose_com(void* args);
void mag_com(void* args);
void bin_com(void* args);
void gain_com(void* args);
void setroi_com(void* args);
void stats_com(void* args);
void hist_com(void* args);
void speed_com(void* args);
void usecam_com(void* args);
void flip_com(void* args);
void kbw_event_com(void* args);

// Applies the display scale to the shown section of the current window;
// 1, or 0 when the window or its section is not there.
int iChangeDisplayScale(int redisplay);
// The Aux. Mag. toggle: the scope magnification switches between 1 and the
// configured auxiliary magnification.
void toggle_scopemag(void* widget);
// The lens choice: runs LENS with `name`.
void selectlens(void* widget, const char* name);
// Draws a box of `width` x `height` centred in the current window when its
// image is larger in both directions (the previous box goes first); 1 when
// one is drawn.
int iShowSizeBox(int width, int height);
// Removes the size box; 1 when there was one and its window still exists.
int iRemoveSizeBox(void);
// The good image sizes and the current size's entry (-1: not among them).
#define K3D_GOOD_CCD_SIZES_MAX 32
extern int iGoodCCDXSizes[K3D_GOOD_CCD_SIZES_MAX];
extern int iGoodCCDYSizes[K3D_GOOD_CCD_SIZES_MAX];
extern int iNumberOfCCDSizes;
extern int iCCDSizeNumber;
// The automatic histogram range (AUTORANGE) and the histogram's range.
extern int giAutoHistRange;
extern float gfMinHistBin;
extern float gfMaxHistBin;
// The bad-element list of the current image: `flag` 0 clears it, 1 maps
// camera 1's chip-wide list to the current geometry. 0.
int iSetBadImageElements(int flag);
// A warning dialog with `text`; after a camera set-up that left status
// -400 it adds that image size and bin size do not fit together.
void vShowCameraWarning(const char* text);

// Histogram polygon points (x, y) and their count (bins + 3 when built).
#define HIST_POLYGON_POINTS 548
typedef struct HistPoint {
    int16_t x, y;
} HistPoint;
extern HistPoint gxpHistGraph[HIST_POLYGON_POINTS];
extern int giHistGraphPoints;
// Builds the polygon of `bins` bins over [lo, hi] of the image.
void vBuildHistogramPolygon(const uint16_t* image, int width, int height, int bins, int graph_width,
                            int graph_height, int lo, int hi);

#ifdef __cplusplus
}
#endif
