#pragma once
// Calibration tables: the exposure series and the per-pixel fit that
// measure one, the histograms whose bars mark bad elements, replacement
// pairs, the ".cal" file with its ".pix" map, loading, the automatic choice
// before an exposure, USECAL / UPDATECAL and the table list's management.
// X thread only.

#include <stdint.h>

#include "core/correction_table.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- the series ----

// The N + 1 exposures t0 .. tN of a series of `n` exposures from `shortest`
// to `longest` (n is brought into 5 .. 19 first; returns that n).
int iCalibrationExposureList(float shortest, float longest, int n, float* list);
// Frames averaged for exposure `t` of a series ending at `last`: 1 means
// one CCD image, otherwise AVG with that many frames (at most 16).
int iCalibrationFrames(float last, float t);
// Bins of the Dark histogram from the current count and the dark plane's
// range.
int iCalibrationDarkBins(int current, float minimum, float maximum);

// The straight-line fit of every pixel over `count` images (image 0 the
// rounded dark plane) against the images' mean signals above `dark_mean`.
// Fills the inverse-slope, offset and correlation planes (any may be NULL)
// and, when `unfit` is given, marks with 1 the pixels that could not be
// fitted (inverse slope 1, offset their mean, correlation 0). Returns the
// number of such pixels, or -1 when the series shows no change of signal
// (nothing written).
int iFitCalibrationSeries(int nx, int ny, int count, const uint16_t* const* images, float dark_mean,
                          float* inv_slope, float* offset, float* correlation, uint8_t* unfit);

// Replacement pairs for `count` bad elements (indices x + nx * y) in list
// order: the first pair of the fixed search order whose two pixels lie in
// the image and are not bad. Writes the triples to `triples` (room for
// 3 x count) and returns their number; elements without a pair are
// reported on the error output and left out.
int iFindReplacementPairs(int nx, int ny, const int* bad, int count, int* triples);

// ---- the files ----

// Writes "<path>" (".cal") and, with bad elements, its ".pix" map (a stale
// map of a table without bad elements is removed). Both are written under
// temporary names beside them and renamed. 0, or -1 when nothing could be
// written.
int iWriteCalibrationTableFiles(const char* path, const CorrectionTable* table);
// Reads a ".cal" file and its ".pix" map into `table` (planes, triples and
// name owned by it). 1 read; 0 not readable or not a table of two planes;
// -1 the image file did not open; -2 no ".cal" in the path; -3 a ".pix"
// whose first line holds no count of at least 1. Only 1 leaves anything in
// `table`.
int iReadCalibrationTableFiles(const char* path, CorrectionTable* table);
// Frees what a table owns and clears it.
void vClearCorrectionTable(CorrectionTable* table);

// ---- the table list ----

// Writes table `index` to `path` (the program's messages and notes).
int iWriteCalibrationFile(const char* path, int index);
// Loads a table file: 1 added, 0 not.
int iLoadCalibrationFile(const char* path);
// Makes the first active table of the current set-up the active one (else
// none) and reloads the bad elements.
void vSelectCalibrationTable(void);
// Makes the microscope match table `index` and activates it.
void vApplyCalibrationTableSettings(int index);
// Turns correction on (from the active table) or off.
int iToggleCorrectionTable(void);
// Unloads table `index`.
void vUnloadCalibrationTable(int index);
// Shows the pixel size in the main window and, with correction on, chooses
// the table of the current set-up (UPDATECAL).
void vUpdatePixelSizeAndCalibration(void);
// Adds a measured table at the end of the list, taking over the planes and
// triples. Its index, or -1 when the list is full (nothing taken).
int iAddCalibrationTable(const CorrectionTable* table);
// The description of table `index` shown by the table manager ("" for -1).
void vFormatCalibrationDescription(int index, char* text, int size);

// Handlers of USECAL and UPDATECAL (the main keyword table registers them).
void USECAL_com(void* args);
void UPDATECAL_com(void* args);

// Unloads every table and clears the list (tests).
void vResetCalibrationTables(void);

// ---- camera e-/ADU ----

// The settings key of a camera's conversion factor, made canonical.
void vCameraElectronsPerADUKey(const char* camera, const char* chip, int gain, int speed, char* key,
                               int size);
// The stored factor, or -1 when none is stored.
float fGetCameraElectronsPerADU(const char* camera, const char* chip, int gain, int speed);
// Stores a measured factor for the current camera; 0, or -1 (with the
// failure warning) when it is not in 0 .. 50.
int iStoreCameraElectronsPerADU(float factor);
// Brightness levels of a measurement: the dark series and one per ND
// filter from the next-to-last down to `selected`.
int iGainMeasureLevels(int nd_filters, int selected);
// Analyses a measurement file; 0 with the factor, or -1 after its message.
int iAnalyzeGainMeasureImage(const char* path, float* factor);
// Electrons per count over the quantum efficiency at `wavelength` for the
// current camera.
float fGetCameraQuantumConversion(float wavelength);
// "Measure e-/ADU": the series from the dark images down to the selected ND
// filter, its analysis and the stored factor.
void vRunGainMeasure(void);
// The camera keywords CAMMEASUREPERF and ^MEASURE_E_ADU.
void CAMMEASUREPERF_com(void* args);

#ifdef __cplusplus
}
#endif
