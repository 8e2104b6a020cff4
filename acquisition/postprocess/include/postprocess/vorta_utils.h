#pragma once
// SI utilities: the microscope description "VortaDrawerSetup.ini" (drawers,
// channels, k0 angles, line spacings, emission channels, lenses), the SI
// imaging mode of an image, OTF groups, alignment-parameter files and the
// copy of parameter files. The configuration is read once per process.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum SIMode {
    SI_MODE_UNKNOWN = 0,
    SI_MODE_CONVENTIONAL = 1,
    SI_MODE_2D_2BEAM = 2,
    SI_MODE_3D_2BEAM = 3,
    SI_MODE_2D_TIRF = 4,
    SI_MODE_2D_3BEAM = 5,
    SI_MODE_3D_3BEAM = 6
};

// Camera positions: 0 " --- ", 1 "East", 2 "West", 3 "Northeast", 4 "Northwest".
typedef struct DrawerChannel {
    char* position;  // the entry's key
    int32_t wavelength;
    char* name;  // NULL when missing
} DrawerChannel;

// 0 read, 1 the file cannot be opened.
int VortaUtilsReadConfig(void);
const char* cGetVortaImagingSystemId(void);
int iGetVortaConfigVersion(void);
// Counts; the outs get new arrays of n + 1 entries (the last 0 or NULL).
int iGetVortaChannelList(int** wavelengths, char*** names);
int iGetVortaLensList(int** ids, char*** names);
int iGetDrawerNames(char*** names);
// -1 when the index is not a drawer; else the entry count and, when
// `entries` is given, a new array of copies (one extra zeroed entry).
int iGetModalityChannels(int drawer, DrawerChannel** entries);
const char* cGetDrawerChannelName(int drawer, int wavelength);
int iGetCameraPosition(int drawer, int wavelength);
int iFindDrawerForWavelengths(int count, const int* wavelengths);
void vGetDefaultK0Angles(float* angles);
float fGetChannelLineSpacing(int channel);
float fGetTIRFLineSpacing(int channel);
float fGetBaseLineSpacing(void);
int iGetCameraPositionNames(char*** names);

// ---- modes and files ----
const char* cGetSIModeName(int mode);
int VortaGetImagingMode(int stream);
const char* cGetSIOTFGroupKey(int mode);
// 0 suitable, 1 not (message in the buffer), -1 a file cannot be opened.
int iCheckImageOTFMatch(const char* image, const char* otf, char* message, int size);
const char* cGetUserConfigFolder(void);
// The next cGetUserConfigFolder looks at HOME again (tests).
void vResetUserConfigFolder(void);
int iWriteOTFGroup(const char* group, int n, char** paths, const int* wavelengths);
int iListOTFGroups(char*** names);
int iReadOTFGroup(const char* group, char*** paths, int** wavelengths);
int iWriteAlignParams(const char* path, int n, int drawer, int lens, const int* positions,
                      const int* wavelengths, const float* v1, const float* v2, const float* v3,
                      const float* v4);
int iListAlignParamWavelengths(const char* path, int* wavelengths, int* count, int capacity);
int iReadAlignParamsForWavelength(const char* path, int wavelength, float* values);
char* cBuildParamFileName(const char* drawer, int lens, int kind);
char* cGetParamFileName(const char* drawer, int lens, int kind);
char* cGetUserAlignParamPath(const char* name, int warp);
int iReadWarpMapInfo(const char* path, int* map_size, float* map_pixel_size);
// 0 copied, 1 an identical copy is there, 2 copied under a dated name, -1 failure.
int VortaUtilCheckCopyParamFile(const char* source, const char* folder);

#ifdef __cplusplus
}
#endif
