#pragma once
// The stitch engine: joins the panels (stage positions) of one multi-panel
// image file into one large image. `panelweave` and the desktop stitching
// program call it in their own process.
//
// The engine keeps one process-wide copy of the options and process-wide
// panel border arrays: one run per process at a time.

#ifdef __cplusplus
extern "C" {
#endif

#define STC_MAX_WAVES 12

typedef void (*STC_StatusCallback)(const char* message, float fraction);

// Options and run state of one stitching run, in the order the engine's
// callers know them. "run" fields are computed by STC_iStitchImages.
typedef struct STC_StitchOptions {
    char* inputName;  // owned copies
    char* outputName;
    char* statusFileName;
    char stitchAxis;  // 'Z', 'T', 'P' or 'A'
    int logging;
    char* logName;
    int firstZ, lastZ;  // -1: first / last section
    int firstT, lastT;
    int waveSelected[STC_MAX_WAVES];            // all 0: every wavelength
    int inSize[6];                              // run: X, Y, Z, waves, times, panels
    int outSize[6];                             // run
    float inPixelSize[3];                       // run, X and Y with the adjustment
    float outPixelSize[3];                      // run
    float inWaves[STC_MAX_WAVES];               // run
    float outWaves[STC_MAX_WAVES];              // run
    double outMinX, outMaxX, outMinY, outMaxY;  // run, transformed limits
    double* rawX;                               // run, wave * panels + panel
    double* rawY;
    double* transX;
    double* transY;
    double rawMinX, rawMinY, rawMaxX, rawMaxY;  // run
    int inStream, outStream;                    // run
    int outPixelMode;                           // -1: the input's
    float reduction[3];
    double rotation;  // radians
    float pixelSizeAdjustment[2];
    float polarity[2];
    int presetMode;
    int positive;
    int noNegative;
    int saturate;
    int fixedScale;
    double fixedScaleFactor;
    int fixedOffset;
    double fixedOffsets[STC_MAX_WAVES];
    int autoScale;
    float autoScaleMax;
    float autoScaleGain, autoScaleOffset;  // run
    int displayThresh;
    float displayThreshLow, displayThreshHigh;
    int pixNoiseFilter;
    float pixNoiseSigma;
    int speckNoiseFilter;
    float speckNoiseSigma1, speckNoiseSigma2;
    double minValue, maxValue;
    int tdi;
    int autoTdi;
    int overlapMethod;  // 0 overwrite, 1 average, 2 sum, 3 maximum
    int spare;
    int verbose;
    int flatteningActive;  // run
    int flatten;
    int darkBorder;  // 0 no, 1 yes, 2 automatic
    int minPanelsForFlattening;
    int smoothenFlattener;
    int connect;
    int removeSpecks;
    int removeHotPix;
    int hotPixelCount;  // run
    int* hotPixels;     // run, owned: triples (hot, before, after)
    int crop;
    int alignPanels;
    int alignWaves;
    int allWavesAligned;
    int waveShiftX[STC_MAX_WAVES], waveShiftY[STC_MAX_WAVES];
    int photosensorNormalize;
    int bkgOffsetWarning;
    float bkgWindow, bkgWindowWork;
    float bkgFraction, bkgFractionWork;
    int exposureNormalize;
    float exposureReference, exposureScale;
    float hotPixThreshold, hotPixSlope;
    float speckSlope, speckWidth;
    int interpolation;  // 0 nearest, 1 bilinear
    float offset;
    float displayScaling[STC_MAX_WAVES][4];
    float displayExponent;
    unsigned int* histograms[STC_MAX_WAVES];  // run, owned
    float histLow[STC_MAX_WAVES], histHigh[STC_MAX_WAVES];
    int histBins;
    int montage;
    int montageCols, montageRows;
    int montageColSpacing, montageRowSpacing;  // below -100000: automatic
    int compactGaps;
    volatile int cancelRequest;
    STC_StatusCallback statusCallback;
} STC_StitchOptions;

typedef STC_StitchOptions StitchOptions;

// Results of STC_iStitchImages.
enum {
    STC_DONE = 0,
    STC_NO_MEMORY = 2,
    STC_INPUT_ERROR = 3,
    STC_OUTPUT_ERROR = 4,
    STC_GEOMETRY_ERROR = 5,
    STC_CANCELED = 6
};

void STC_vInitStitchOptions(STC_StitchOptions* options);
// 0 when all is well, 1 when an option lacked its values or one could not
// be read, -1 after -Help.
int STC_iParseStitchArgs(STC_StitchOptions* options, int argc, char** argv, int* menu);
// type 1 sets the engine's copy from *options, type 2 hands out its address.
int STC_iGetSetStitchOptions(STC_StitchOptions** options, int type);
int STC_iReportStatus(STC_StitchOptions* options, const char* message, float fraction);
void STC_vFreeStitchBuffers(STC_StitchOptions* options, int freeRecord);
int STC_iStitchImages(STC_StitchOptions* options);
// One channel's output size in bytes, from the output sizes and pixel mode.
float STC_fCalcOutputBytes(STC_StitchOptions* options);
// Prints the usage text with the record's current values.
void STC_vPrintStitchUsage(STC_StitchOptions* options);

#ifdef __cplusplus
}
#endif
