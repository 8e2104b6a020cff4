#pragma once
// The calibration engine's image layer over the image-file library: header
// values returned directly as doubles, library failures printed as
// "LVIMG %d: %s\n" on standard error, and per stream whether it was opened
// for writing, so that closing it writes the header.

#include <string>
#include <vector>

struct LVImageInfo {
    double min = 0, max = 0, mean = 0;
    double posX = 0, posY = 0, posZ = 0;
    double time = 0, expTime = 0;
    double excitationWavelength = 0, emissionWavelength = 0;
};

struct LVWaveInfo {
    double wavelength = 0, intenMin = 0, intenMax = 0, intenMean = 0;
    double displayMin = 0, displayMax = 0, displayExp = 0;
};

struct LVFileInfo {
    int stream = 0;
    int numCols = 0, numRows = 0, numZ = 0, numW = 0, numT = 0;
    double pixelSizeX = 0, pixelSizeY = 0, pixelSizeZ = 0;
    int dataType = 0;
    double originX = 0, originY = 0, originZ = 0;
    int lensID = 0;
    double timeStamp = 0;
    int imageSequence = 0;
    LVWaveInfo waves[12];
    // Section (z, w, t) at t + numT * (w + numW * z).
    std::vector<LVImageInfo> sections;
};

// Modes "ro" / "rw" (first two characters, any case); others give 215.
// Type conversion is switched on, so sections read as 32-bit floats.
int LVImgOpen(int stream, const char* path, const char* mode);
// The file is written beside `path` and put in its place by LVImgClose; until
// then an earlier file at `path` stays as it was.
int LVImgCreate(int stream, const char* path, int width, int height, int planes, int waves,
                double dx, double dy, double dz, int times, int sequence, int mode,
                int extendedHeader);
// Writes the header of a writable stream and closes it; a created file then
// replaces the file at its name (not when the header or a write failed).
int LVImgClose(int stream);
// Closes without writing: a created file goes, an earlier one at its name
// stays.
int LVImgDiscard(int stream);

int LVImgRead(int stream, float* buffer);
int LVImgWrite(int stream, const float* buffer);
int LVImgMoveToZWT(int stream, int z, int w, int t);

int LVImgGetNumCols(int stream);
int LVImgGetNumRows(int stream);
int LVImgGetNumZ(int stream);
int LVImgGetNumW(int stream);
int LVImgGetNumT(int stream);
int LVImgGetImageSequence(int stream);
int LVImgGetDataType(int stream);
double LVImgGetPixelSizeX(int stream);
double LVImgGetPixelSizeY(int stream);
double LVImgGetPixelSizeZ(int stream);
int LVImgSetPixelSize(int stream, double x, double y, double z);
double LVImgGetOriginX(int stream);
double LVImgGetOriginY(int stream);
double LVImgGetOriginZ(int stream);
int LVImgSetOrigin(int stream, double x, double y, double z);
int LVImgGetLensID(int stream);
int LVImgSetLensID(int stream, int id);
double LVImgGetTimeStamp(int stream);
int LVImgSetTimeStamp(int stream, double value);
int LVImgGetTypeConversionState(int stream);
int LVImgSetTypeConversionState(int stream, int state);
double LVImgGetWavelength(int stream, int w);
int LVImgSetWavelength(int stream, int w, double value);
double LVImgGetIntenMin(int stream, int w);
double LVImgGetIntenMax(int stream, int w);
double LVImgGetIntenMean(int stream, int w);
int LVImgSetIntenStats(int stream, int w, double min, double max, double mean);
double LVImgGetDisplayMin(int stream, int w);
double LVImgGetDisplayMax(int stream, int w);
double LVImgGetDisplayExp(int stream, int w);
int LVImgSetDisplay(int stream, int w, double min, double max, double exponent);

double LVImgGetPhotoVal(int stream, int z, int w, int t);
double LVImgGetTime(int stream, int z, int w, int t);
double LVImgGetPosX(int stream, int z, int w, int t);
double LVImgGetPosY(int stream, int z, int w, int t);
double LVImgGetPosZ(int stream, int z, int w, int t);
double LVImgGetMin(int stream, int z, int w, int t);
double LVImgGetMax(int stream, int z, int w, int t);
double LVImgGetMean(int stream, int z, int w, int t);
double LVImgGetExpTime(int stream, int z, int w, int t);
double LVImgGetExcitationWavelength(int stream, int z, int w, int t);
double LVImgGetEmissionWavelength(int stream, int z, int w, int t);
int LVImgSetPhotoSen(int stream, int z, int w, int t, double value);
int LVImgSetTime(int stream, int z, int w, int t, double value);
int LVImgSetPosX(int stream, int z, int w, int t, double value);
int LVImgSetPosY(int stream, int z, int w, int t, double value);
int LVImgSetPosZ(int stream, int z, int w, int t, double value);
int LVImgSetMin(int stream, int z, int w, int t, double value);
int LVImgSetMax(int stream, int z, int w, int t, double value);
int LVImgSetMean(int stream, int z, int w, int t, double value);
int LVImgSetExpTime(int stream, int z, int w, int t, double value);
int LVImgSetExcitationWavelength(int stream, int z, int w, int t, double value);
int LVImgSetEmissionWavelength(int stream, int z, int w, int t, double value);

double LVImgGetDataTypeMin(int stream);
double LVImgGetDataTypeMax(int stream);
int LVImgGetBytesPerPixel(int stream);  // 0 on a failure

int LVImgGetNumFields(int stream);
int LVImgGetFieldHdrSpace(int stream);
std::string LVImgGetFieldBinary(int stream, const char* name, int& length);
std::string LVImgGetFieldChar(int stream, const char* name);
int LVImgGetFieldInt(int stream, const char* name);
double LVImgGetFieldDouble(int stream, const char* name);
float LVImgGetFieldFloat(int stream, const char* name);
int LVImgSetFieldBinary(int stream, const char* name, const void* data, int length);
int LVImgSetFieldChar(int stream, const char* name, const char* text);
int LVImgSetFieldInt(int stream, const char* name, int value);
int LVImgSetFieldDouble(int stream, const char* name, double value);
int LVImgSetFieldFloat(int stream, const char* name, float value);
char LVImgGetFieldType(int stream, int index);
std::string LVImgGetFieldName(int stream, int index);

double LVImgGetLibVersion();
double LVImgGetBaseLibVersion();
int LVImgGetBaseLibBuild();
std::string LVImgGetErrText(int status);
void LVImgGetFileInfo(int stream);
int LVImgCheckFile(const char* path);
void LVImgSetVerboseMode(int flag);

void readLVFile(int stream, LVFileInfo& info);
void writeLVFile(int stream, const LVFileInfo& info);
