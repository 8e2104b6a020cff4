#pragma once
// The processing tools' helpers: output names after inputs, the verified
// data folder, window numbers, starting other programs and the scaling of
// float pixels for display. Every function is extern "C".

#include <X11/Intrinsic.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- names and the data folder ----
// Output buffers of the name builders hold this many bytes.
#define TALVAN_NAME_SIZE 256

// The output name for an input, a processing tag (NULL or "": none) and an
// extension (NULL: none) in `out` (TALVAN_NAME_SIZE bytes). 1; 0 with an
// empty buffer when the name does not fit.
int TalvanGenerateFileName(const char* input, const char* tag, const char* extension, char* out);
// The input without a known extension and without trailing processing tags.
void TalvanReduceFileNameToStem(const char* input, char* out);
// 1 for a name beginning with "vaultex:" in any letter case, else 0.
int TalvanIsADatabaseURI(const char* name);
// The text after the last "/" (after "vaultex:" when there is none), valid
// until the next call; NULL for an empty URI.
const char* TalvanRtDatabaseURIBasename(const char* uri);
// The settings key of the data folder: "GM_DATA" or "LV_DATA".
const char* TalvanDataFolderKey(void);
// The data folder after verification (the settings store's text).
const char* TalvanGetVerifyDataDirectory(void);
// 0 usable; 1 missing; 2 a component is not a directory; 3 not readable,
// writable and searchable.
int TalvanCheckDirectoryPermissions(const char* path);
// The session's lists, each ending with NULL.
const char* const* TalvanRtProcessTags(void);
const char* const* TalvanRtFileExtensions(void);
int SplitName(const char* text, char* file, char* directory);
int MergeName(char* out, const char* file, const char* directory);

// ---- windows and tools ----
// Called with {x0, y0, x1, y1}: inclusive corners in data pixels.
typedef void (*TalvanRegionFn)(int* rect);
// Lets the user drag a rectangle in the window open as `stream`; the
// callback follows every change.
void SelectRegion(int stream, TalvanRegionFn callback);
void UpdateSelectRegion(int stream, const int* rect);
void CancelSelectRegion(int stream);
void selectregion_(int* stream, TalvanRegionFn callback);
void updateselectregion_(int* stream, const int* rect);
void cancelselectregion_(int* stream);
// 1 when the name is a window number (one or more digits), else 0.
int TalvanIsAWindow(const char* name);
int TalvanNextFreeWindow(void);
void TalvanCheckSingleWindow(char* buffer, int size);
// a and b become -1, then argv[1], argv[2] and (c not NULL) argv[3] are read.
int ParseComLine(int argc, char** argv, int* a, int* b, int* c);
// Start the program (base directory's bin/x86_64/<name>, or <name> itself
// when it holds a '/') with up to two arguments without waiting: the child's
// id, or -1 when the program cannot be run (said on standard error and in
// the log) or the fork fails.
int QENExeAppl(const char* name, const char* arg1, const char* arg2);
int QENExecFunc(const char* path, const char* arg1, const char* arg2);
// Runs the program with the blank-separated words of `arguments` and waits:
// the wait status, or -1.
int QENSysAppl(const char* name, const char* arguments);
// Places the form's shell right of the menu's frame (below it with `below`).
void TalvanPositionNextToMenu(Widget menu, Widget form, int below);
void TalvanPositionNextToImage(int window, Widget form);
// One window per process showing a log file as it grows.
Widget TalvanOpenLogCaptureWindow(const char* title);
void TalvanOpenLogCaptureWindowPositioned(const char* title, Widget menu, int below);
// Appends what the file holds beyond the text shown.
void TalvanCheckCaptureLogFile(const char* path);
// 0 colour, 1 black and white.
int TalvanDetermineColorMode(int waves);

// ---- scaling ----
typedef struct ScaleSpec {
    float min;
    float max;
    float gamma;
} ScaleSpec;

// Modes: 0 unsigned 8-bit, 1 signed 16-bit, 6 unsigned 16-bit, -1 16-bit
// with values 0..32767.
void vScaleImg(const float* values, void* out, int mode, int nx, int ny, const ScaleSpec* spec,
               int scale);
// Three planes of width x planeHeight floats into width x rows RGB pixels;
// waves[k] selects the ScaleSpec of colour k (above 4: that colour is 0).
void vScaleImgRGB(const float* values, unsigned char* rgb, const unsigned int* waves, int width,
                  int planeHeight, int rows, const ScaleSpec* specs, int scale);

#ifdef __cplusplus
}
#endif
