// The image layer of the calibration engine over libimwin.
#include "registration/lvimg.hpp"

#include <cctype>
#include <cstdio>

#include "imwin/imfile.h"

namespace {

// Gives callers stream-numbered functions for opening, reading, writing and describing images,
// nearly all of them thin calls into libimwin. A stream is first bound by LVImgOpen or
// LVImgCreate, then used by the accessors, and ended by LVImgClose or LVImgDiscard. Two flag
// arrays, indexed by stream number, carry what LVImgClose needs to know: whether a header has to
// be written and whether a new file has to be committed. Values set through the accessors go to
// the library, and LVImgClose has the header written at the end. readLVFile and writeLVFile use
// the same accessors to move a whole header between a stream and one LVFileInfo.
bool gcIsStreamWritable[1024];
// Streams of LVImgCreate: atomic new files, put in place by LVImgClose.
bool gcIsStreamCreated[1024];

// A number outside 0 to 1023 is logged and dropped, so the array is not indexed out of bounds.
void iSetStreamWritableState(int stream, bool writable) {
    if (stream < 0 || stream > 1023) {
        std::fprintf(stderr, "iSetStreamWritableState: %d is an invalid stream number.\n", stream);
        return;
    }
    gcIsStreamWritable[stream] = writable;
}

// An invalid number reads as not writable, which makes LVImgClose skip the header write for it.
bool iGetStreamWritableState(int stream) {
    if (stream < 0 || stream > 1023) {
        std::fprintf(stderr, "iGetStreamWritableState: %d is an invalid stream number.\n", stream);
        return false;
    }
    return gcIsStreamWritable[stream];
}

// Hands the status back unchanged, so a call can be wrapped in place inside a return or a
// condition. Status 0 prints nothing.
int report(int status) {
    if (status != 0) std::fprintf(stderr, "LVIMG %d: %s\n", status, IMRtErrText(status));
    return status;
}

// The library's status is dropped: v starts at 0, and that is the result unless the call stores
// something else.
double exhdr(int stream, int z, int w, int t, int code) {
    double v = 0;
    IMRtExHdrValueZWT(stream, z, w, t, code, &v);
    return v;
}

// Takes ownership of a buffer the library allocated: the bytes are copied first, then the buffer
// is released through the library's own function. The explicit length keeps zero bytes inside
// binary fields. A null pointer gives an empty string and frees nothing.
std::string take_copy(char* text, size_t length) {
    std::string s = text ? std::string(text, length) : std::string();
    if (text) IMFreeFieldContentsPtr(text);
    return s;
}

}  // namespace

// Only the first two letters of the mode count, in either case, so "RW" and "rw" are the same.
// Anything else, including a null or one-letter mode, returns 215 before the library is called.
int LVImgOpen(int stream, const char* path, const char* mode) {
    // The number may have served LVImgCreate before. With the flag cleared, LVImgClose ends this
    // stream with IMClose and not with IMCommit.
    if (stream >= 0 && stream < 1024) gcIsStreamCreated[stream] = false;
    char m[3] = {0, 0, 0};
    // Stops at the terminator, so for "r" the second letter stays 0 and matches neither mode. The
    // cast is needed because tolower is undefined for negative char values.
    for (int i = 0; i < 2 && mode && mode[i]; ++i)
        m[i] = char(std::tolower((unsigned char)mode[i]));
    bool writable;
    if (m[0] == 'r' && m[1] == 'w')
        writable = true;
    else if (m[0] == 'r' && m[1] == 'o')
        writable = false;
    else
        return 215;
    int status = IMOpen(stream, path, writable ? "old" : "ro");
    if (status != 0) {
        report(status);
        // Clears what an earlier use of this number left behind, so that a later LVImgClose does
        // not try to write a header for a file that failed to open.
        iSetStreamWritableState(stream, false);
        return status;
    }
    // LVImgOpen and LVImgCreate both start a stream with conversion state 1. A caller who wants
    // another state sets it afterwards with LVImgSetTypeConversionState.
    IMAlCon(stream, 1);
    iSetStreamWritableState(stream, writable);
    return 0;
}

// Opens the file, replaces unusable arguments by defaults, creates the header and only then sets
// the attributes that belong to it. The result is on its final path only after LVImgClose has
// committed it.
int LVImgCreate(int stream, const char* path, int width, int height, int planes, int waves,
                double dx, double dy, double dz, int times, int sequence, int mode,
                int extendedHeader) {
    int status = IMOpen(stream, path, "new_atomic");
    if (status != 0) return report(status);
    if (stream >= 0 && stream < 1024) gcIsStreamCreated[stream] = true;
    auto at_least_one = [](int& v) {
        if (v <= 0) v = 1;
    };
    at_least_one(width);
    at_least_one(height);
    at_least_one(planes);
    at_least_one(waves);
    at_least_one(times);
    // Only negative values ask for the default here and for the mode below; 0 is a valid choice
    // and passes through.
    if (sequence < 0) sequence = 2;
    if (mode < 0) mode = 6;
    // Written as a negated comparison so that NaN also falls back to 1, which a test for dx <= 0
    // would let through.
    if (!(dx > 0)) dx = 1.0;
    if (!(dy > 0)) dy = 1.0;
    if (!(dz > 0)) dz = 1.0;
    status = IMCrHdr2(stream, width, height, planes, waves, times, sequence, mode);
    if (status != 0) {
        // Drops the new file without a commit and resets both flags, so the stream number can be
        // used again.
        LVImgDiscard(stream);
        return report(status);
    }
    IMAlCon(stream, 1);
    IMAlDel2(stream, float(dx), float(dy), float(dz));
    IMAlOrig(stream, 0, 0, 0);
    // Gives each wave starting values: wavelengths 500, 550, 600 and so on, and the same intensity
    // statistics for all. Callers overwrite them with LVImgSetWavelength and LVImgSetIntenStats.
    for (int i = 0; i < waves; ++i) {
        IMAlWav2(stream, i, float(500 + 50 * i));
        IMAlWavMMM(stream, i, 10, 10000, 100);
    }
    // Reserves one extended header entry per section. With 3 planes, 2 waves and 1 time that makes
    // 6; the counts used are the corrected ones, so the product is at least 1 unless it overflows.
    if (extendedHeader > 0)
        IMAlExHdrType(stream, 4, 1, planes * waves * times);
    else
        IMAlExHdrType(stream, 0, 1, 0);
    // Marked last, when the header exists, because LVImgClose writes the header of each stream
    // that has this flag.
    iSetStreamWritableState(stream, true);
    return 0;
}

// The header goes out before the stream is closed or committed, since the library needs the stream
// open for it. A created file is committed only if its header was written; otherwise it is closed
// uncommitted and the header's status is returned.
int LVImgClose(int stream) {
    const bool created = stream >= 0 && stream < 1024 && gcIsStreamCreated[stream];
    int header = 0;
    // For a read-only stream nothing is written and header stays 0.
    if (iGetStreamWritableState(stream)) header = report(IMWrHdr2(stream, 1));
    int status;
    if (created && header != 0) {
        IMClose(stream);  // an incomplete new file goes
        status = header;
    } else {
        status = report(created ? IMCommit(stream) : IMClose(stream));
    }
    // The flags are reset only now because the steps above depend on them. A later user of the
    // number starts clean.
    iSetStreamWritableState(stream, false);
    if (created) gcIsStreamCreated[stream] = false;
    return status;
}

// Ends a stream without writing the header and without a commit. LVImgCreate uses it when the
// header cannot be created. Clearing the flags first keeps the number from being treated as a
// created or writable stream afterwards.
int LVImgDiscard(int stream) {
    if (stream >= 0 && stream < 1024) gcIsStreamCreated[stream] = false;
    iSetStreamWritableState(stream, false);
    return IMClose(stream);
}

int LVImgRead(int stream, float* buffer) {
    return IMRdSec(stream, buffer);
}
int LVImgWrite(int stream, const float* buffer) {
    return IMWrSec(stream, buffer);
}
int LVImgMoveToZWT(int stream, int z, int w, int t) {
    return IMPosnZWT(stream, z, w, t);
}

// The status is not looked at: the result is 0 unless the library fills in a size. LVImgGetNumRows
// works the same way.
int LVImgGetNumCols(int stream) {
    int nx = 0, ny = 0;
    IMRtXY(stream, &nx, &ny);
    return nx;
}
int LVImgGetNumRows(int stream) {
    int nx = 0, ny = 0;
    IMRtXY(stream, &nx, &ny);
    return ny;
}
namespace {
// Reads all four values with one call and picks one: 0 for z, 1 for w, 2 for t, 3 for the image
// sequence. The caller chooses the failure value, because 0 suits a count but is a legal sequence.
int zwt(int stream, int which, int failed) {
    int v[4] = {0, 0, 0, -1};
    if (IMRtZWT(stream, &v[0], &v[1], &v[2], &v[3]) != 0) return failed;
    return v[which];
}
}  // namespace
int LVImgGetNumZ(int stream) {
    return zwt(stream, 0, 0);
}
int LVImgGetNumW(int stream) {
    return zwt(stream, 1, 0);
}
int LVImgGetNumT(int stream) {
    return zwt(stream, 2, 0);
}
int LVImgGetImageSequence(int stream) {
    return zwt(stream, 3, -1);
}
// Failure is -1 and not 0, as LVImgCreate accepts 0 as a mode.
int LVImgGetDataType(int stream) {
    int mode = -1;
    if (IMRtMode(stream, &mode) != 0) return -1;
    return mode;
}

namespace {
// On failure each axis reports 1.0, the same size LVImgCreate falls back to, so that dividing by a
// pixel size stays defined.
double del(int stream, int which) {
    float d[3] = {1.0f, 1.0f, 1.0f};
    if (IMRtDel2(stream, &d[0], &d[1], &d[2]) != 0) return 1.0;
    return d[which];
}
double orig(int stream, int which) {
    float o[3] = {0, 0, 0};
    if (IMRtOrig(stream, &o[0], &o[1], &o[2]) != 0) return 0;
    return o[which];
}
}  // namespace
double LVImgGetPixelSizeX(int stream) {
    return del(stream, 0);
}
double LVImgGetPixelSizeY(int stream) {
    return del(stream, 1);
}
double LVImgGetPixelSizeZ(int stream) {
    return del(stream, 2);
}
// Values are narrowed to float, so 0.065 reads back as the nearest float and not as the same
// double. Unlike LVImgCreate, this does not replace sizes of 0 or below.
int LVImgSetPixelSize(int stream, double x, double y, double z) {
    return IMAlDel2(stream, float(x), float(y), float(z));
}
double LVImgGetOriginX(int stream) {
    return orig(stream, 0);
}
double LVImgGetOriginY(int stream) {
    return orig(stream, 1);
}
double LVImgGetOriginZ(int stream) {
    return orig(stream, 2);
}
int LVImgSetOrigin(int stream, double x, double y, double z) {
    return IMAlOrig(stream, float(x), float(y), float(z));
}
int LVImgGetLensID(int stream) {
    int lens = 0;
    IMRtLensID(stream, &lens);
    return lens;
}
int LVImgSetLensID(int stream, int id) {
    return IMAlLensID(stream, id);
}
// A result of 0 can mean a failed read as well as a stored stamp of 0.
double LVImgGetTimeStamp(int stream) {
    double s = 0;
    if (IMRtTimeStamp(stream, &s) != 0) return 0;
    return s;
}
int LVImgSetTimeStamp(int stream, double value) {
    return IMAlTimeStamp(stream, value);
}
int LVImgGetTypeConversionState(int stream) {
    int flag = 0;
    IMRtCon(stream, &flag);
    return flag;
}
int LVImgSetTypeConversionState(int stream, int state) {
    return IMAlCon(stream, state);
}

double LVImgGetWavelength(int stream, int w) {
    float v = 0;
    IMRtWav2(stream, w, &v);
    return v;
}
int LVImgSetWavelength(int stream, int w, double value) {
    return IMAlWav2(stream, w, float(value));
}
namespace {
// Index 0 is the minimum, 1 the maximum and 2 the mean, in the order LVImgSetIntenStats passes
// them.
double mmm(int stream, int w, int which) {
    float v[3] = {0, 0, 0};
    if (IMRtWavMMM(stream, w, &v[0], &v[1], &v[2]) != 0) return 0;
    return v[which];
}
// The library hands out four values, of which the display getters use the first three.
double scl(int stream, int w, int which) {
    float v[4] = {0, 0, 0, 0};
    if (IMRtScl2(stream, w, &v[0], &v[1], &v[2], &v[3]) != 0) return 0;
    return v[which];
}
}  // namespace
double LVImgGetIntenMin(int stream, int w) {
    return mmm(stream, w, 0);
}
double LVImgGetIntenMax(int stream, int w) {
    return mmm(stream, w, 1);
}
double LVImgGetIntenMean(int stream, int w) {
    return mmm(stream, w, 2);
}
int LVImgSetIntenStats(int stream, int w, double min, double max, double mean) {
    return IMAlWavMMM(stream, w, float(min), float(max), float(mean));
}
double LVImgGetDisplayMin(int stream, int w) {
    return scl(stream, w, 0);
}
double LVImgGetDisplayMax(int stream, int w) {
    return scl(stream, w, 1);
}
double LVImgGetDisplayExp(int stream, int w) {
    return scl(stream, w, 2);
}
// The fourth scaling value has no parameter here and is set to 0 with each call.
int LVImgSetDisplay(int stream, int w, double min, double max, double exponent) {
    return IMAlScl2(stream, w, float(min), float(max), float(exponent), 0);
}

// Defines a getter and setter pair for one extended header value, selected by its code. The getter
// goes through exhdr and so hides failures, while the setter returns the library's status.
#define LV_EXHDR(getter, setter, code)                          \
    double getter(int stream, int z, int w, int t) {            \
        return exhdr(stream, z, w, t, code);                    \
    }                                                           \
    int setter(int stream, int z, int w, int t, double value) { \
        return IMAlExHdrValueZWT(stream, z, w, t, code, value); \
    }
// Getter and setter share code 0 although their names differ. Code 9 has no accessors, so the
// numbers jump from 8 to 10.
LV_EXHDR(LVImgGetPhotoVal, LVImgSetPhotoSen, 0)
LV_EXHDR(LVImgGetTime, LVImgSetTime, 1)
LV_EXHDR(LVImgGetPosX, LVImgSetPosX, 2)
LV_EXHDR(LVImgGetPosY, LVImgSetPosY, 3)
LV_EXHDR(LVImgGetPosZ, LVImgSetPosZ, 4)
LV_EXHDR(LVImgGetMin, LVImgSetMin, 5)
LV_EXHDR(LVImgGetMax, LVImgSetMax, 6)
LV_EXHDR(LVImgGetMean, LVImgSetMean, 7)
LV_EXHDR(LVImgGetExpTime, LVImgSetExpTime, 8)
LV_EXHDR(LVImgGetExcitationWavelength, LVImgSetExcitationWavelength, 10)
LV_EXHDR(LVImgGetEmissionWavelength, LVImgSetEmissionWavelength, 11)
#undef LV_EXHDR

double LVImgGetDataTypeMin(int stream) {
    // Both limits are fetched since the library returns them together; a failure gives 0, which is
    // also a possible real minimum.
    double lo = 0, hi = 0;
    if (IMRtDataTypeMinMax(stream, &lo, &hi) != 0) return 0;
    return lo;
}
double LVImgGetDataTypeMax(int stream) {
    double lo = 0, hi = 0;
    if (IMRtDataTypeMinMax(stream, &lo, &hi) != 0) return 0;
    return hi;
}
int LVImgGetBytesPerPixel(int stream) {
    int bytes = 0;
    if (IMRtBytesPerPixel(stream, &bytes) != 0) return 0;
    return bytes;
}

int LVImgGetNumFields(int stream) {
    return IMRtNumFields(stream);
}
int LVImgGetFieldHdrSpace(int stream) {
    return IMRtFieldHdrSpace(stream);
}
// Failure is logged and gives an empty string with length 0. The returned string may hold zero
// bytes, so its size counts and not a terminator.
std::string LVImgGetFieldBinary(int stream, const char* name, int& length) {
    void* bytes = nullptr;
    length = 0;
    if (report(IMRtFieldBinary(stream, name, &bytes, &length)) != 0) length = 0;
    // A negative length must be caught before the cast, as it would turn into a huge size_t.
    return take_copy(static_cast<char*>(bytes), size_t(length > 0 ? length : 0));
}
// Failure is logged but the caller sees only an empty string, the same as for an empty field. The
// null test comes before the length is measured.
std::string LVImgGetFieldChar(int stream, const char* name) {
    char* text = nullptr;
    report(IMRtFieldChar(stream, name, &text));
    return take_copy(text, text ? std::char_traits<char>::length(text) : 0);
}
int LVImgGetFieldInt(int stream, const char* name) {
    int v = 0;
    if (report(IMRtFieldInt(stream, name, &v)) != 0) return 0;
    return v;
}
double LVImgGetFieldDouble(int stream, const char* name) {
    double v = 0;
    if (report(IMRtFieldDouble(stream, name, &v)) != 0) return 0;
    return v;
}
float LVImgGetFieldFloat(int stream, const char* name) {
    float v = 0;
    if (report(IMRtFieldFloat(stream, name, &v)) != 0) return 0;
    return v;
}
// The field setters return the library's status without logging it, whereas the field getters log
// it and return a plain value.
int LVImgSetFieldBinary(int stream, const char* name, const void* data, int length) {
    return IMAlFieldBinary(stream, name, data, length);
}
int LVImgSetFieldChar(int stream, const char* name, const char* text) {
    return IMAlFieldChar(stream, name, text);
}
int LVImgSetFieldInt(int stream, const char* name, int value) {
    return IMAlFieldInt(stream, name, value);
}
int LVImgSetFieldDouble(int stream, const char* name, double value) {
    return IMAlFieldDouble(stream, name, value);
}
int LVImgSetFieldFloat(int stream, const char* name, float value) {
    return IMAlFieldFloat(stream, name, value);
}
// The library returns the name and value in buffers the caller must free, even though only the
// type is wanted. The type stays '0' if the call does not set it.
char LVImgGetFieldType(int stream, int index) {
    char* name = nullptr;
    void* value = nullptr;
    char type = '0';
    int size = 0;
    IMRtFieldNum(stream, index, &name, &type, &size, &value);
    if (name) IMFreeFieldContentsPtr(name);
    if (value) IMFreeFieldContentsPtr(value);
    return type;
}
std::string LVImgGetFieldName(int stream, int index) {
    char* name = nullptr;
    void* value = nullptr;
    char type = '0';
    int size = 0;
    IMRtFieldNum(stream, index, &name, &type, &size, &value);
    // The unused value is freed here; the name is freed inside take_copy after copying.
    if (value) IMFreeFieldContentsPtr(value);
    return take_copy(name, name ? std::char_traits<char>::length(name) : 0);
}

double LVImgGetLibVersion() {
    return 1.0;
}
double LVImgGetBaseLibVersion() {
    return IMRtLibVersion();
}
int LVImgGetBaseLibBuild() {
    return IMRtLibBuild();
}
std::string LVImgGetErrText(int status) {
    const char* text = IMRtErrText(status);
    return text ? text : "";
}
void LVImgGetFileInfo(int stream) {
    IMReportInfo(stream);
}
int LVImgCheckFile(const char* path) {
    return IMCheckFile(path);
}
void LVImgSetVerboseMode(int flag) {
    IMAlVerboseMode(flag);
}

// Sections are appended, so info must come in with an empty list for positions to match those
// writeLVFile computes.
void readLVFile(int stream, LVFileInfo& info) {
    info.stream = stream;
    if (IMCheckStream(stream, "readLVFile") != 0) {
        // Zero counts make loops over this info do nothing. The other members keep their earlier
        // values.
        info.numCols = info.numRows = info.numZ = info.numW = info.numT = 0;
        return;
    }
    info.numCols = LVImgGetNumCols(stream);
    info.numRows = LVImgGetNumRows(stream);
    info.numZ = LVImgGetNumZ(stream);
    info.numW = LVImgGetNumW(stream);
    info.numT = LVImgGetNumT(stream);
    info.pixelSizeX = LVImgGetPixelSizeX(stream);
    info.pixelSizeY = LVImgGetPixelSizeY(stream);
    info.pixelSizeZ = LVImgGetPixelSizeZ(stream);
    info.dataType = LVImgGetDataType(stream);
    info.originX = LVImgGetOriginX(stream);
    info.originY = LVImgGetOriginY(stream);
    info.originZ = LVImgGetOriginZ(stream);
    info.lensID = LVImgGetLensID(stream);
    info.timeStamp = LVImgGetTimeStamp(stream);
    info.imageSequence = LVImgGetImageSequence(stream);
    // The header's count is outside input: only the 12 entries exist.
    for (int i = 0; i < 12; ++i) {
        LVWaveInfo& w = info.waves[i];
        // Resets entries beyond numW too, so no values of a file read earlier stay behind.
        w = LVWaveInfo{};
        if (i >= info.numW) continue;
        w.wavelength = LVImgGetWavelength(stream, i);
        w.intenMin = LVImgGetIntenMin(stream, i);
        w.intenMax = LVImgGetIntenMax(stream, i);
        w.intenMean = LVImgGetIntenMean(stream, i);
        w.displayMin = LVImgGetDisplayMin(stream, i);
        w.displayMax = LVImgGetDisplayMax(stream, i);
        w.displayExp = LVImgGetDisplayExp(stream, i);
    }
    // The nesting fixes the order of the list: t runs fastest, then w, then z. writeLVFile relies
    // on it.
    for (int z = 0; z < info.numZ; ++z)
        for (int w = 0; w < info.numW; ++w)
            for (int t = 0; t < info.numT; ++t) {
                LVImageInfo s;
                s.min = LVImgGetMin(stream, z, w, t);
                s.max = LVImgGetMax(stream, z, w, t);
                s.mean = LVImgGetMean(stream, z, w, t);
                s.posX = LVImgGetPosX(stream, z, w, t);
                s.posY = LVImgGetPosY(stream, z, w, t);
                s.posZ = LVImgGetPosZ(stream, z, w, t);
                s.time = LVImgGetTime(stream, z, w, t);
                s.expTime = LVImgGetExpTime(stream, z, w, t);
                s.excitationWavelength = LVImgGetExcitationWavelength(stream, z, w, t);
                s.emissionWavelength = LVImgGetEmissionWavelength(stream, z, w, t);
                info.sections.push_back(s);
            }
}

// Sets attributes only: dimensions, data type and image sequence are fixed by LVImgCreate and are
// not touched. LVImgClose later writes the header if the stream is writable.
void writeLVFile(int stream, const LVFileInfo& info) {
    if (IMCheckStream(stream, "writeLVFile") != 0) return;
    LVImgSetPixelSize(stream, info.pixelSizeX, info.pixelSizeY, info.pixelSizeZ);
    LVImgSetOrigin(stream, info.originX, info.originY, info.originZ);
    LVImgSetLensID(stream, info.lensID);
    LVImgSetTimeStamp(stream, info.timeStamp);
    for (int w = 0; w < info.numW && w < 12; ++w) {
        const LVWaveInfo& v = info.waves[w];
        LVImgSetWavelength(stream, w, v.wavelength);
        LVImgSetIntenStats(stream, w, v.intenMin, v.intenMax, v.intenMean);
        LVImgSetDisplay(stream, w, v.displayMin, v.displayMax, v.displayExp);
    }
    for (int z = 0; z < info.numZ; ++z)
        for (int w = 0; w < info.numW; ++w)
            for (int t = 0; t < info.numT; ++t) {
                // Mirrors the order in which readLVFile appends. With 2 waves and 1 time, z = 1
                // and w = 1 give 0 + 1 * (1 + 2 * 1) = 3, the fourth section.
                const size_t at = size_t(t + info.numT * (w + info.numW * z));
                // Positions only grow in this loop, so once the list is too short no later section
                // can be in it either.
                if (at >= info.sections.size()) return;
                const LVImageInfo& s = info.sections[at];
                LVImgSetMin(stream, z, w, t, s.min);
                LVImgSetMax(stream, z, w, t, s.max);
                LVImgSetMean(stream, z, w, t, s.mean);
                LVImgSetPosX(stream, z, w, t, s.posX);
                LVImgSetPosY(stream, z, w, t, s.posY);
                LVImgSetPosZ(stream, z, w, t, s.posZ);
                LVImgSetTime(stream, z, w, t, s.time);
                LVImgSetExpTime(stream, z, w, t, s.expTime);
                LVImgSetExcitationWavelength(stream, z, w, t, s.excitationWavelength);
                LVImgSetEmissionWavelength(stream, z, w, t, s.emissionWavelength);
            }
}
