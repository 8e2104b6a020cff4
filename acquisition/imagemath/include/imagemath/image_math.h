#pragma once
// Image math on the last two camera images (gwLastPic2 = E, the image
// before the last; gwLastPic = L, the last): centre of mass into a daily
// log (CMASS), ratio (RATIO), background-subtracted product (MULTIPLY) and
// read noise from three dark images (NOISECALC). RATIO and MULTIPLY show
// their result in the current data-collection window and make it the last
// image, L the one before it. X thread only.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Registers CMASS, RATIO, MULTIPLY and NOISECALC. 0, or 1 when the
// registry refuses the table.
int K3DMath(void);

// Keyword handlers (argument text or NULL); failures set *cmd_status -1
// after an error dialog.
void calcCOM(void* args);
void calcratio(void* args);
void calcproduct(void* args);
void iNoiseCalc(void* args);

// r = E / L (or (E + 1) / (L + 1) when the last image's minimum is 0)
// without offsets; with offsets (E - o1) / (L - o2) where L - o2 > 0, else
// 0. The result pixel is r x 100 + 0.5, held in 0..65535. 0 or 1.
int iCalcRatioImage(int offset_earlier, int offset_last);
// p = L x E without backgrounds, else (L - b_last)(E - b_earlier) where both
// are at least 1, else 0; the result pixel is scale x p held in 0..65535.
// With `mark` the stage position is marked when scale x mean exceeds
// `threshold`. 0 or 1.
int iCalcProductImage(int background_last, int background_earlier, int mark, float scale,
                      float threshold);

// ---- seams for tests ----
// Shows a result image (NULL: K3D_DisImage).
typedef int (*K3DMathDisplay)(int window, int stream, uint16_t* pixels, int nx, int ny,
                              float minimum, float maximum, float mean);
void vK3DMathSetDisplay(K3DMathDisplay display);
// Receives the status lines (NULL: the main window's status area).
void vK3DMathSetStatusSink(void (*sink)(const char* text));

#ifdef __cplusplus
}
#endif
