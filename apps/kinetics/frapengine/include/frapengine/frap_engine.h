#pragma once
// The FRAP-only engine: its record of options and working state, the
// command line, usage and messages, the image preparation, bleach sites,
// profile and recovery fits and the results log. Models, K helpers and the
// Levenberg-Marquardt steps are the photo-kinetic engine's.

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FRAP_K_TABLE_PATH "/tmp/frap_k_table.dat"

// Message levels of FRAP_vMessage.
enum { FRAP_MSG_ERROR = 0, FRAP_MSG_WARNING = 1, FRAP_MSG_INFO = 2 };

// Output wavelengths.
enum { FRAP_WAVE_INTENSITY = 0, FRAP_WAVE_RATIO = 1, FRAP_WAVE_REGION = 2 };

// Every text and array is malloc'ed and owned by the record; per-time
// arrays hold nt entries.
typedef struct FrapEngineOptions {
    int messagesOn;
    int verbose;
    // 1: a level-0 message ends the process with 255 (when messages are
    // on); 0: it is kept in lastError and the step returns 1.
    int exitOnError;
    char lastError[1024];
    char* input;  // file name or window number
    char* output;
    char* log;
    const char* outputExtension;
    char* inputFileName;
    int inputStream, outputStream;
    int inputOpen, outputOpen;  // set while the run holds the streams
    // The output image is whole: the run's release puts it in place of any
    // earlier file of its name (until then it is a private temporary).
    int outputComplete;
    FILE* logFile;  // written under a temporary, published at its close
    char separator;
    int nx, ny, nz, nw, nt;
    int sequence;
    float dx, dy, dz;  // micrometres
    int Z, W;          // analysed section and wavelength (0 based)
    int model;         // 0 none, 1 smooth, 2 2D diffusion, 3 components
    int dataSource;    // 0 bleach region, 1 bleach profile
    int numSites;
    int currentSite;
    int elliptic;
    int regionType;  // 0 box, 1 circle, 2 percent bleach
    double regionFactor;
    double bleachThreshold;
    double bleachHalfWidth;  // micrometres
    int components;
    double beamRadiusX, beamRadiusY;  // micrometres at 1/e^2
    double spotROI;                   // micrometres
    double radialLimit;               // accepted, unused
    int roiSampling;
    double bias, background;
    int photosensor;
    int normToMean;
    double t0Offset;  // seconds
    int dataType;     // output pixel mode, -1 the input's
    int curvePoints;
    int generateK;
    int preCount, postCount;
    int lastIndex;
    // Per time point.
    double* times;
    double* recovery;
    double* peak;
    double* base;
    double* centreX;  // micrometres
    double* centreY;
    double* radiusX;  // micrometres
    double* radiusY;
    double* orientation;  // radians
    double* profileChi2;
    double* shiftX;
    double* shiftY;
    double* photosensorFactor;
    double* meanFactor;
    double* combinedFactor;
    // nx x ny planes.
    float* averagePre;
    float* planeA;
    float* planeB;
    float* planeC;
    int* bleachX;  // percent-bleach pixel list
    int* bleachY;
    int bleachCount;
    // Fit results.
    double postBleachFraction;  // F(0)
    double bleachedFraction;
    double mobileFraction[2];
    double timeConstant[2];  // seconds
    double halfTimeRatio[2];
    double halfTime[2];        // seconds
    double diffusionCoeff[2];  // um^2/s
    double diffusion3D[2];
    double K;
    double chiSquared;
    double avgError, avgErrorSD;
    double avgAbsError, avgAbsErrorSD;
    double preIntensity;  // I(-) of the site
    int fitValid;
    // X radius at T0, Y radius at T0, average radius, SD, mean X radius,
    // SD, mean Y radius, SD, mean orientation, SD (radians).
    double profileStats[10];
} FrapEngineOptions;

int FRAP_iInitOptions(FrapEngineOptions* options);
// 0, or -1 when -RefList or -Help was given. -NoMenu clears *menuFlag (may
// be NULL).
int FRAP_iParseArgs(FrapEngineOptions* options, int argc, char** argv, int* menuFlag);
void FRAP_vUsage(const FrapEngineOptions* options, const char* programName);
// With messages on, writes `text` to stderr; level 0 then ends the process
// with 255 unless exitOnError is cleared. Level 0 texts are kept in
// lastError either way.
void FRAP_vMessage(FrapEngineOptions* options, const char* text, int level);

// One site (0 based); `first` opens the log and prepares the images. 0, or
// 1 when the run failed.
int FRAP_iRunSite(FrapEngineOptions* options, int site, int first);
int FRAP_iPrepareImages(FrapEngineOptions* options);
int FRAP_iApplyTimeOffset(FrapEngineOptions* options);
// Closes the log and the streams, frees the run's arrays. A complete output
// image and the log are put in place of their names. 0, or 1 (after a
// level-0 message) when either could not be written whole: neither replaces
// its name then.
int FRAP_iReleaseRun(FrapEngineOptions* options);
// Ends a failed run as FRAP_iReleaseRun does, but removes its output image
// and log instead of publishing them, so that earlier files of their names
// stay as they were. 0.
int FRAP_iAbandonRun(FrapEngineOptions* options);
// Frees the names and the time series. 0.
int FRAP_iFreeOptions(FrapEngineOptions* options);

int FRAP_iFindBleachSite(FrapEngineOptions* options, int t, int site, int search);
int FRAP_iFitProfile(FrapEngineOptions* options, int t);
int FRAP_iGatherRecovery(FrapEngineOptions* options);
int FRAP_iProfileStatistics(FrapEngineOptions* options);
int FRAP_iFitRecovery(FrapEngineOptions* options);
int FRAP_iFitRecoveryN(FrapEngineOptions* options);
int FRAP_iFitStatistics(FrapEngineOptions* options);
int FRAP_iFitStatisticsN(FrapEngineOptions* options);
int FRAP_iSortComponents(FrapEngineOptions* options);
// The fitted recovery (fraction) at time t from the record's results.
double FRAP_dModelValue(const FrapEngineOptions* options, double t);

// The log is written under a temporary beside its name (a symbolic link at
// the name is refused with a warning) and replaces an earlier file of that
// name only when FRAP_iCloseLog completes it; 1 when it is not open.
int FRAP_iOpenLog(FrapEngineOptions* options);
int FRAP_iCloseLog(FrapEngineOptions* options);
int FRAP_iReportSingle(FrapEngineOptions* options);
int FRAP_iReportMulti(FrapEngineOptions* options);
int FRAP_iReportProfile(FrapEngineOptions* options);

#ifdef __cplusplus
}
#endif
