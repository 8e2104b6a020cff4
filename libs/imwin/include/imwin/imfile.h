#pragma once
// Image files and image streams (IM family): the 1024-byte image file header,
// numbered streams on files, section addressing and pixel I/O, extended and
// field headers. Every function returns 0 or a numbered error (IMRtErrText)
// unless its comment says otherwise; an invalid stream number gives 1 or 3.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- on-disk header ---------------------------------------------------- */

#define IM_HEADER_BYTES 1024
#define IM_FILE_ID ((int16_t)-16224)         /* 0xC0A0 in the writer's order */
#define IM_FILE_ID_SWAPPED ((int16_t)-24384) /* 0xA0C0: the other byte order */
#define IM_MAX_STREAMS 10000
#define IM_MAX_WAVES 12
#define IM_MAX_TITLES 10
#define IM_TITLE_BYTES 80

#pragma pack(push, 1)
/* Fields that exist from image type 100 on; below 100 this area holds
   titles 4 to 9. */
typedef struct ImageHeaderExtended {
    char titles[4][IM_TITLE_BYTES]; /* 224 */
    float waveMin5[7];              /* 544: minima of wavelengths 6-12 */
    uint8_t reserved572[16];
    float waveMax5[7]; /* 588 */
    uint8_t reserved616[16];
    float waveMean5[7]; /* 632 */
    uint8_t reserved660[16];
    int16_t wavelength5[7]; /* 676: wavelengths 6-12 in nm */
    uint8_t reserved690[10];
    float displayScale[12][3]; /* 700: display min, max, exponent per wave */
    double timeStamp;          /* 844: seconds */
    int32_t timeCount;         /* 852: time points, full count */
    uint8_t dataBits;          /* 856: significant bits, 0 = undefined */
    uint8_t reserved857[7];
    float waveMean1[4]; /* 864: means of wavelengths 2-5 */
    int32_t panelCount; /* 880 */
    uint8_t reserved884[140];
} ImageHeaderExtended;

typedef struct ImageFileHeader {
    int32_t nx, ny;       /* 0, 4 */
    int32_t sectionCount; /* 8: Z x W x T x P */
    int32_t pixelMode;    /* 12 */
    int32_t xStart, yStart, zStart;
    int32_t xSampling, ySampling, zSampling; /* 28 */
    float xCell, yCell, zCell;               /* 40 */
    float alpha, beta, gamma;                /* 52 */
    int32_t axisOrder[3];                    /* 64 */
    float waveMin0, waveMax0, waveMean0;     /* 76 */
    int32_t spaceGroup;                      /* 88 */
    int32_t extHeaderBytes;                  /* 92 */
    int16_t fileId;                          /* 96 */
    int16_t reserved98;
    uint16_t extHeaderType; /* 100 */
    uint8_t reserved102[26];
    int16_t extIntCount;   /* 128 */
    int16_t extFloatCount; /* 130 */
    int16_t subResolutionCount;
    int16_t zReduction;
    float waveMin1, waveMax1; /* 136 */
    float waveMin2, waveMax2;
    float waveMin3, waveMax3;
    int16_t imageType; /* 160 */
    uint16_t lensId;
    int16_t typeData1, typeData2;
    int16_t typeValue1, typeValue2; /* x 100 */
    float waveMin4, waveMax4;       /* 172 */
    uint16_t timeCount16;           /* 180: 0xFFFF above 65534 */
    int16_t imageSequence;          /* 182 */
    float tiltX, tiltY, tiltZ;      /* 184 */
    uint16_t waveCount;             /* 196 */
    int16_t wavelength[5];          /* 198 */
    float z0, x0, y0;               /* 208 */
    int16_t reserved220;            /* 220: a window's title count as a 32-bit word */
    int16_t titleCount;             /* 222 */
    union {
        char titles[IM_MAX_TITLES][IM_TITLE_BYTES]; /* image type below 100 */
        ImageHeaderExtended ext;                    /* image type 100 and above */
    } u;
} ImageFileHeader;
#pragma pack(pop)

#ifdef __cplusplus
#define IM_STATIC_ASSERT static_assert
#else
#define IM_STATIC_ASSERT _Static_assert
#endif
IM_STATIC_ASSERT(sizeof(ImageFileHeader) == 1024, "image header is 1024 bytes");
IM_STATIC_ASSERT(offsetof(ImageFileHeader, xSampling) == 28, "sampling at 28");
IM_STATIC_ASSERT(offsetof(ImageFileHeader, waveMin0) == 76, "wave 1 at 76");
IM_STATIC_ASSERT(offsetof(ImageFileHeader, extHeaderBytes) == 92, "ext bytes at 92");
IM_STATIC_ASSERT(offsetof(ImageFileHeader, fileId) == 96, "file id at 96");
IM_STATIC_ASSERT(offsetof(ImageFileHeader, extHeaderType) == 100, "ext type at 100");
IM_STATIC_ASSERT(offsetof(ImageFileHeader, extIntCount) == 128, "ext counts at 128");
IM_STATIC_ASSERT(offsetof(ImageFileHeader, waveMin1) == 136, "wave 2 at 136");
IM_STATIC_ASSERT(offsetof(ImageFileHeader, imageType) == 160, "image type at 160");
IM_STATIC_ASSERT(offsetof(ImageFileHeader, waveMin4) == 172, "wave 5 at 172");
IM_STATIC_ASSERT(offsetof(ImageFileHeader, timeCount16) == 180, "time points at 180");
IM_STATIC_ASSERT(offsetof(ImageFileHeader, tiltX) == 184, "tilt at 184");
IM_STATIC_ASSERT(offsetof(ImageFileHeader, waveCount) == 196, "wave count at 196");
IM_STATIC_ASSERT(offsetof(ImageFileHeader, z0) == 208, "origin at 208");
IM_STATIC_ASSERT(offsetof(ImageFileHeader, reserved220) == 220, "window title word at 220");
IM_STATIC_ASSERT(offsetof(ImageFileHeader, titleCount) == 222, "title count at 222");
IM_STATIC_ASSERT(offsetof(ImageFileHeader, u) == 224, "titles at 224");
IM_STATIC_ASSERT(224 + offsetof(ImageHeaderExtended, waveMin5) == 544, "wave 6 min at 544");
IM_STATIC_ASSERT(224 + offsetof(ImageHeaderExtended, waveMax5) == 588, "wave 6 max at 588");
IM_STATIC_ASSERT(224 + offsetof(ImageHeaderExtended, waveMean5) == 632, "wave 6 mean at 632");
IM_STATIC_ASSERT(224 + offsetof(ImageHeaderExtended, wavelength5) == 676, "wave 6 at 676");
IM_STATIC_ASSERT(224 + offsetof(ImageHeaderExtended, displayScale) == 700, "scaling at 700");
IM_STATIC_ASSERT(224 + offsetof(ImageHeaderExtended, timeStamp) == 844, "time stamp at 844");
IM_STATIC_ASSERT(224 + offsetof(ImageHeaderExtended, timeCount) == 852, "time count at 852");
IM_STATIC_ASSERT(224 + offsetof(ImageHeaderExtended, dataBits) == 856, "data bits at 856");
IM_STATIC_ASSERT(224 + offsetof(ImageHeaderExtended, waveMean1) == 864, "means at 864");
IM_STATIC_ASSERT(224 + offsetof(ImageHeaderExtended, panelCount) == 880, "panels at 880");

/* ---- byte order -------------------------------------------------------- */

void BSUtilsSwap2Byte(void* buffer, int count);
void BSUtilsSwap4Byte(void* buffer, int count);
void BSUtilsSwap8Byte(void* buffer, int count);
/* Swaps a 1024-byte header from the other byte order in place. */
void BSUtilsSwapHeader(void* header);

/* ---- streams ----------------------------------------------------------- */

/* 10000: streams are numbered 1 to 10000. */
int IMRtMaxNumStreams(void);
/* 1 for a number outside 1-10000, 3 for a slot without its stream (both with
   a message naming the caller), else 0. */
int IMCheckStream(int stream, const char* callerName);
/* 0 for a window name (number stored), 1 for a file, 504 for no name. */
int IMRtStreamTypeFromName(const char* name, int* windowNumber);
/* Opens `name` (a file, or a window number) under `stream`. attribute: new
   or scratch (created, truncated), ro, old, append (must exist), optionally
   with _buffered (default) or _unbuffered. A new file is made only as a
   regular file: a symbolic link at the path gives 216 ("... is a symbolic
   link"), and a device, FIFO or directory 217 ("... is not a regular
   file"). With _follow in the attribute ("new_follow") a symbolic link at
   the path is followed and its target, when a regular file, emptied.
   With _atomic ("new_atomic") the stream writes a private temporary beside
   `name` (see imwin/output_file.hpp) that IMCommit puts in place of `name`;
   closed any other way (IMClose, a failed open, the end of the process) the
   temporary is removed and an existing file at `name` stays as it was.
   Fails with 1 (number), 504 (no name), 201 (attribute), 202-206 (file
   missing, refused or not opened), 216/217, 207/208 (header), 803 (no
   window); the slot is then empty. After 106, 210, 301 or 902 the stream
   stays open and the caller closes it. An open slot is closed first and
   reused. */
int IMOpen(int stream, const char* name, const char* attribute);
/* IMOpen under the highest free number, stored in *stream; 110 (and 0)
   when none is free. */
int IMOpen2(int* stream, const char* name, const char* attribute);
/* Closes the file (the header is not written) and frees the stream. */
int IMClose(int stream);
/* Closes a file stream like IMClose (the header is not written) and, for an
   atomic new file, renames the complete file over its name. 213 when a write
   of the stream came short or the close failed, 218 when the file could not
   replace the name (the name is then as it was and the temporary removed);
   the stream is freed either way. */
int IMCommit(int stream);
/* Buffered streams: data to disk, cached pages released; 1 without a file. */
int IMFileSync(int stream);
/* Window number of a window stream, 0 otherwise, -1 for a negative number. */
int IMRtWID(int stream);
int IMAlCon(int stream, int flag);
int IMRtCon(int stream, int* flag);
int IMAlDis2(int stream, int flag);
void IMAlDis(int flag);
void IMAlPrt(int flag);
void IMAlVerboseMode(int flag);
/* Static text of an error number; "Unspecified error" for an unknown code.
   215 gives the sizes of the last refusal of IMCheckDataSize. */
const char* IMRtErrText(int code);
/* Kept for their names: IMWrPal, IMInterp and IMClLim return 904,
   IMRtExt and IMAlTltRot 0, each with a message. */
int IMWrPal(int stream, ...);
int IMInterp(int stream, ...);
int IMClLim(int stream, ...);
int IMRtExt(int stream, ...);
int IMAlTltRot(int stream, ...);

/* ---- header ------------------------------------------------------------ */

/* The 16-bit value at byte 96 as read (not swapped); -1 when the file does
   not open, -2 when positioning fails, 0 when the file is too short. */
int IMRtHeaderID(const char* path);
int IMCheckFile(const char* name);
int IMRtDataTypeDesc(int mode, char* buffer, int length);
int IMRtBytesPerPixel(int stream, int* bytes);
int IMRtDataTypeMinMax(int stream, double* smallest, double* largest);
int IMCrHdr3(int stream, int nx, int ny, int nz, int nw, int nt, int np, int sequence, int mode);
int IMCrHdr2(int stream, int nx, int ny, int nz, int nw, int nt, int sequence, int mode);
/* titles: titleCount strings of 80 bytes each. */
int IMCrHdr(int stream, const int size[3], const int sampling[3], int mode, const char* titles,
            int titleCount);
/* Reads and decodes the header (a file of the other byte order is marked
   swapped); 103 not open, 207 short, 208 positioning. Ends at section 0. */
int IMRdHdr2(int stream);
int IMRdHdr(int stream, int size[3], int sampling[3], int* mode, float* min, float* max,
            float* mean);
/* Whether the file holds every byte its header claims: the header, the
   extended header and nx x ny x bytes per pixel x sections (at least one)
   of image data, counted exactly whatever the sizes. 0 for a file that
   does and for a window or database stream; else 215, whose IMRtErrText
   (on the same thread, until the next refusal) names what the header
   claims and what the file holds. Readers call it before they allocate
   from the header's sizes. */
int IMCheckDataSize(int stream);
/* Encodes and writes the header (and, with withExtended, the extended and
   field headers) in the file's own byte order; 301, 209, 706, 211. Ends at
   section 0. */
int IMWrHdr2(int stream, int withExtended);
int IMWrHdr(int stream, const char* title, int titleMode, float min, float max, float mean);
int IMRtHdr(int stream, void* header);
int IMGetHdr(int stream, void* header);
int IMAlHdr(int stream, const void* header);
int IMPutHdr(int stream, const void* header);
int IMTrHdr(int toStream, int fromStream);
int IMRtFileID(int stream, int* fileId, int* swapped);
int IMReportInfo(int stream);
double IMRtLibVersion(void);
int IMRtLibBuild(void);

/* ---- attributes -------------------------------------------------------- */

int IMRtXY(int stream, int* nx, int* ny);
int IMAlXY(int stream, int nx, int ny);
int IMRtSiz(int stream, int size[3], int sampling[3], int start[3]);
int IMAlSiz(int stream, const int size[3], const int start[3]);
/* Outputs may be null. */
int IMRtZWTP(int stream, int* nz, int* nw, int* nt, int* np, int* sequence);
int IMRtZWT(int stream, int* nz, int* nw, int* nt, int* sequence);
int IMRtZWTP2(int stream, int* nz, int* nw, int* nt, int* np);
int IMRtZWT2(int stream, int* nz, int* nw, int* nt);
int IMAlZWTP(int stream, int nz, int nw, int nt, int np, int sequence);
int IMAlZWT(int stream, int nz, int nw, int nt, int sequence);
int IMAlZWT2(int stream, int nz, int nw, int nt);
int IMAlZWTP2(int stream, int nz, int nw, int nt, int np);
int IMRtImageSequence(int stream, int* sequence);
int IMAlImageSequence(int stream, int sequence);
int IMRtMode(int stream, int* mode);
int IMAlMode(int stream, int mode);
int IMRtDel(int stream, float spacing[3]);
int IMRtDel2(int stream, float* dx, float* dy, float* dz);
int IMAlDel(int stream, const float spacing[3]);
int IMAlDel2(int stream, float dx, float dy, float dz);
int IMRtCel(int stream, float cell[6]);
int IMAlCel(int stream, const float cell[6]);
int IMTrCel(int toStream, int fromStream);
int IMRtOrig(int stream, float* x0, float* y0, float* z0);
int IMAlOrig(int stream, float x0, float y0, float z0);
int IMRtMst(int stream, int start[3]);
int IMRtMap(int stream, int axis[3]);
int IMAlMap(int stream, const int axis[3]);
int IMRtTlt(int stream, float tilt[3]);
int IMAlTlt(int stream, const float tilt[3]);
int IMRtSpg(int stream, int* spaceGroup, int* extendedBytes);
int IMRtWav(int stream, int* count, float* values);
int IMAlWav(int stream, int count, const float* values);
int IMRtWav2(int stream, int index, float* value);
int IMAlWav2(int stream, int index, float value);
int IMRtWavMMM(int stream, int index, float* min, float* max, float* mean);
int IMAlWavMMM(int stream, int index, float min, float max, float mean);
int IMRtWavMM(int stream, int index, float* min, float* max);
int IMAlWavMM(int stream, int index, float min, float max);
int IMRtScl(int stream, int index, float scale[4]);
int IMRtScl2(int stream, int index, float* s1, float* s2, float* s3, float* s4);
int IMAlScl(int stream, int index, const float scale[4]);
int IMAlScl2(int stream, int index, float s1, float s2, float s3, float s4);
int IMRtLensID(int stream, int* lens);
int IMAlLensID(int stream, int lens);
int IMRtFileType(int stream, int* type);
int IMAlFileType(int stream, int type);
int IMRtDat(int stream, int* type, int* lens, int* data1, int* data2, float* value1, float* value2);
int IMAlDat(int stream, int type, int lens, int data1, int data2, float value1, float value2);
int IMRtTimeStamp(int stream, double* seconds);
int IMAlTimeStamp(int stream, double seconds);
int IMRtDataBitsPerPixel(int stream, int* bits);
int IMAlDataBitsPerPixel(int stream, int bits);
int IMRtNumLab(int stream, int* count);
int IMRtMaxNumLab(int stream, int* count);
int IMAlNumLab(int stream, int count);
/* titles: room for the count x 80 bytes (may be null). */
int IMRtLab(int stream, char* titles, int* count);
int IMRtLab2(int stream, char* titles, int first, int count);
int IMAlLab(int stream, const char* titles, int count);
int IMAlLab2(int stream, const char* titles, int first, int count);
int IMTrLab(int toStream, int fromStream);
int IMRtSym(int stream, int* length, void* buffer);
int IMAlSym(int stream, int length, const void* bytes);
/* Statistics of a rectangle (0-based, inclusive) of a float buffer. */
int IMCalcDen(const float* buffer, int rowLength, int ignored, int x0, int x1, int y0, int y1,
              float* min, float* max, float* mean);

/* ---- section addressing and data --------------------------------------- */

int IMRtSecNum2(int stream, int z, int w, int t, int p, int* section);
int IMRtSecNum(int stream, int z, int w, int t, int* section);
int IMRtZWTPNum(int stream, int* z, int* w, int* t, int* p, int section);
int IMRtZWTNum(int stream, int* z, int* w, int* t, int section);
/* Static text of the sequence ("ZWTP", ...) or "Undefined". */
const char* IMRtImgSequenceText(int sequence);
/* Positions at a section and line; 301 when the file cannot seek there. */
int IMPosn(int stream, int section, int line);
int IMPosnZWTP(int stream, int z, int w, int t, int p);
int IMPosnZWT(int stream, int z, int w, int t);
/* With conversion on, buffers hold 32-bit floats (nx x ny of them for a
   section); otherwise pixels of the stored mode. */
int IMRdSec(int stream, void* buffer);
int IMRdLin(int stream, void* buffer);
int IMRdSecl(int stream, void* buffer, int lines);
int IMRdPal(int stream, void* buffer, int x0, int x1);
int IMRdPas(int stream, void* buffer, int bufferColumns, int bufferRows, int x0, int x1, int y0,
            int y1);
int IMWrSec(int stream, const void* buffer);
int IMWrLin(int stream, const void* buffer);
int IMWrSecl(int stream, const void* buffer, int lines);
int IMWrPas(int stream, const void* buffer, int bufferColumns, int bufferRows, int x0, int x1,
            int y0, int y1);
int iTransferStructureToWinHeader(int stream);
int iTransferWinPositionToStructure(int stream);

/* ---- extended header and fields ---------------------------------------- */

int IMRtExHdrType(int stream, int* type);
int IMRtExHdrInfo(int stream, int* type, int* bytes, int* ints, int* floats);
int IMRtExHdrSize(int stream, int* ints, int* floats);
int IMAlExHdrInfo(int stream, int type, int bytes, int ints, int floats);
int IMAlExHdrType(int stream, int type, int allocate, int sections);
int IMAlExHdrSize2(int stream, int ints, int floats, int sections, int extraKilobytes);
int IMAlExHdrSize(int stream, int ints, int floats, int sections);
int IMCrExHdr(int stream, int type, int fieldKilobytes);
int IMAlSpg(int stream, int spaceGroup, int bytes);
int IMAlExHdr(int stream, int section, const int* ints, const float* floats);
int IMRtExHdr(int stream, int section, int* ints, float* floats);
int IMAlExHdrZWTP(int stream, int z, int w, int t, int p, const int* ints, const float* floats);
int IMRtExHdrZWTP(int stream, int z, int w, int t, int p, int* ints, float* floats);
int IMAlExHdrZWT(int stream, int z, int w, int t, const int* ints, const float* floats);
int IMRtExHdrZWT(int stream, int z, int w, int t, int* ints, float* floats);
int IMAlExHdrValueZWTP(int stream, int z, int w, int t, int p, int code, double value);
int IMRtExHdrValueZWTP(int stream, int z, int w, int t, int p, int code, double* value);
int IMAlExHdrValueZWT(int stream, int z, int w, int t, int code, double value);
int IMRtExHdrValueZWT(int stream, int z, int w, int t, int code, double* value);
int IMTrExHdr(int toStream, int fromStream, int toSection, int fromSection);
int IMTrExHdr4(int toStream, int fromStream, int zFirst, int zLast, int zStep, const int* waveFlags,
               int waveFlagCount, int tFirst, int tLast, int tStep, int pFirst, int pLast);
int IMTrExHdr3(int toStream, int fromStream, int zFirst, int zLast, int zStep, const int* waveFlags,
               int waveFlagCount, int tFirst, int tLast, int tStep);
int IMTrExHdr2(int toStream, int fromStream, int zFirst, int zLast, int zStep, const int* waveFlags,
               int tFirst, int tLast, int tStep);

/* Named fields (file streams). value points to an int ('i'), float ('f'),
   double ('d'), text ('c') or size bytes ('b'). */
int IMAlField(int stream, const char* name, const void* value, char typeLetter, int size);
int IMAlFieldInt(int stream, const char* name, int value);
int IMAlFieldFloat(int stream, const char* name, float value);
int IMAlFieldDouble(int stream, const char* name, double value);
int IMAlFieldChar(int stream, const char* name, const char* text);
int IMAlFieldBinary(int stream, const char* name, const void* bytes, int size);
/* Copies returned through the pointer outputs belong to the caller
   (IMFreeFieldContentsPtr); they end with a NUL. */
int IMRtField(int stream, const char* name, void** valueCopy, char* typeLetter, int* size);
int IMRtFieldInt(int stream, const char* name, int* value);
int IMRtFieldFloat(int stream, const char* name, float* value);
int IMRtFieldDouble(int stream, const char* name, double* value);
int IMRtFieldChar(int stream, const char* name, char** textCopy);
int IMRtFieldBinary(int stream, const char* name, void** bytesCopy, int* size);
int IMRtFieldNum(int stream, int index, char** nameCopy, char* typeLetter, int* size,
                 void** valueCopy);
/* Number of named fields (0 on error). */
int IMRtNumFields(int stream);
int IMFindFieldNum(int stream, const char* name, int* index);
/* Capacity and free space of the field area in bytes (0 on error). */
int IMRtFieldHdrSizeMax(int stream);
int IMRtFieldHdrSpace(int stream);
int IMRtFieldHdr(int stream, char** textCopy, int* length);
int IMFreeFieldContentsPtr(void* pointer);

/* ---- database images ---------------------------------------------------- */

/* Attach to the data-management session and have the connector select the
   image named "vaultex:..."; 0 on success, -1 (with a message) when the
   session is not connected or the name is no database image name. The
   others read the selected image: its header, extended header (at most
   capacity bytes), position and positioned section; 0 on success. */
int IWVAULTEXOpenImage(const char* path, int mode);
int IWVAULTEXGetHeader(void* buffer);
int IWVAULTEXGetExtHeader(void* buffer, int capacity);
int IWVAULTEXSetPosnZWT(int z, int w, int t);
int IWVAULTEXGetSection(void* buffer);

/* ---- by-reference twins whose bodies do more than forward -------------- */

int imopen_(int* stream, const char* name, const char* attribute, int nameLength,
            int attributeLength);
int iwrhdr_(int* stream, const char* title, int* titleMode, float* min, float* max, float* mean);
int iwrhdrc_(int* stream, const char* title, int* titleMode, float* min, float* max, float* mean);
int iclden_(const float* buffer, int* rowLength, int* ignored, int* x0, int* x1, int* y0, int* y1,
            float* min, float* max, float* mean);
int itrexhdr2_(int* toStream, int* fromStream, int* zFirst, int* zLast, int* zStep,
               const int* waveFlags, int* tFirst, int* tLast, int* tStep);

#ifdef __cplusplus
}
#endif
