// The program record: the system description reader, the record's defaults,
// the exported field pointers and the running-instance block.

#include "core/ccd_record.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/correction_table.h"
#include "core/data_windows.h"
#include "core/image_files.h"
#include "core/keywords.h"

#include "imwin/session.h"

extern "C" {

// Builds the program record from a text system description and exposes its fields to the program
// as global pointers. psLoadSystemDescription allocates the record, has iReadSystemDescription
// fill it from the file and then adds defaults; iPublishProgramRecord, called next, points the
// globals into it. A write through such a pointer changes the record itself, and the pointers hold
// only until the record is unpublished or freed. Loading also puts this process's id into a named
// shared memory block, which vFreeSystemDescription gives back.
CCDStruct* ccdstruct = nullptr;
AutoDisplayMode sAutoDisplayMode;
int32_t iUnsavedImages = 0;
// The value here holds only until iPublishProgramRecord replaces it with the
// K3D_AUTO_VERSION_NAMES setting, which also defaults to 1.
int32_t giAutoVersionNames = 1;
int32_t giDeconvolve2D = 0;
int32_t giWriteDeconvolvedFrame = 0;

// From here on the globals are null until iPublishProgramRecord runs. Those for single values hold
// the address of the record's field; those for lists hold a copy of the record's list pointer, so
// they do not follow when the record gets a new list, and it must then be published again.
char* gcDefaultMacroFile;
// The address of the record's string pointer, not a list of names: *gcPCType is the one type word,
// and there is no second entry.
char** gcPCType;
int32_t* giPCPort;
int32_t* giPCPortSpeed;
char* gcPCResponse;
char** gcCamNames;
char** gcCCDNames;
int32_t* giNumCams;
int32_t* giImageMultiple;
int32_t* giIntensityOffset;
int32_t* giSkipX;
int32_t* giSkipY;
int32_t* giActiveBinning;
int32_t* giCCD_ROI_Type;
int32_t* giCamShtrOpenDelay;
int32_t* giCamShtrCloseDelay;
float* gfCCD_Degrees;
int32_t* giCamNum;
float* gfExposure;
float* gfTargetMaxIntensity;
float* gfScopeMag;
float* gfScopeMagConfig;
int32_t* iNumExShutters;
int32_t* iExShutterActive;
char** cExSysNames;
int32_t* iNumEmShutters;
int32_t* iEmShutterActive;
char** cEmSysNames;
int32_t* nx;
int32_t* ny;
int32_t* wavelength;
int32_t* method;
int32_t* iFlipRotate;
int32_t* iCalcStats;
int32_t* usecorf;
int32_t* iPhotoSensorType;
int32_t* iUsePhotoSensor;
int32_t* iFramesToAvg;
int32_t* iContinuousAcq;
int32_t* iRmBadPix;
int32_t* iNumBadCCDCoords;
int32_t* iBadCCDCoords;
int32_t* iNumBadImgElems;
int32_t* iBadImgElems;
int32_t* autoscale;
int32_t* diswid;
int32_t* disstream;
int32_t* diswave;
int32_t* giScrWinDepth;
int32_t* giDisplayImagesFlag;
int32_t* giLaunchViewerFlag;
int32_t* giHistogram;
int32_t* giTakeImageAfterVisitFlag;
float* gfDispSclMin;
float* gfDispSclExp;
float* gfDispSclMax;
uint16_t* gwLastPic;
uint16_t* gwLastPic2;
uint16_t* gwRawPic;
float* gfPhotoSensorValue;
float* gfMin;
float* gfMax;
float* gfMean;
float* gfMinRaw;
float* gfMaxRaw;
float* gfMeanRaw;
int32_t* giNumZSecs;
int32_t* giTotalPics;
int32_t* giNumWaves;
int32_t* giNumTimes;
int32_t* cMacroLoopType;
int32_t* wave;
int32_t* iWaveNum;
int32_t* iFiltNum;
int32_t* iSaveLogFile;
int32_t* havezmotor;
int32_t* havexymotor;
float* gfGUI_XStep;
float* gfGUI_YStep;
float* gfGUI_ZStep;
float* gfMacro_ZStep;
int32_t* macro_is_running;
int32_t* giNumExFilterWheelSets;
int32_t* giActiveExFilterWheelSet;
char** gcExFilterWheelSetNames;
int32_t* giNumEmFilterWheelSets;
int32_t* giActiveEmFilterWheelSet;
char** gcEmFilterWheelSetNames;
int32_t* giNumEpFilterWheelSets;
int32_t* giActiveEpFilterWheelSet;
char** gcEpFilterWheelSetNames;
int32_t* havendfilter;
int32_t* haveexfilter;
int32_t* haveemfilter;
int32_t* haveepfilter;
int32_t* nndfilter;
int32_t* nexfilter;
int32_t* nemfilter;
int32_t* nepfilter;
int32_t* embandwidth;
int32_t* exbandwidth;
int32_t* epbandwidth;
int32_t* emwavelength;
int32_t* exwavelength;
int32_t* epwavelength;
float* ndindex;
void** epfilterstatus;
int32_t* ndfilterloc;
int32_t* exfilterloc;
int32_t* emfilterloc;
int32_t* epfilterloc;
char** ndfiltername;
char** exfiltername;
char** emfiltername;
char** epfiltername;
int32_t* exoffset;
int32_t* emoffset;
int32_t* ndoffset;
int32_t* actndfilter;
int32_t* actexfilter;
int32_t* actemfilter;
int32_t* actepfilter;
int32_t* epfilterselect;
int32_t* autofilter;
int32_t* uvsafe;
int32_t* iRotSpeed;
int32_t* giNumLenses;
int32_t* giActiveLens;
char** gcLensNames;
int32_t* giLensIDs;
// One row of giNumLenses sizes for each camera, row after row; camera numbers start at 1 and lens
// indices at 0.
float* gfPixSizes;
float* gfFocusWindows;
float* zcoord;
float* xcoord;
float* ycoord;
int32_t* ncorf;
int32_t* actcorf;
int32_t* maxncorf;
struct CorrectionTable* corf;
int32_t* ready;
int32_t* iCamStatus;
int32_t* iFileStatus;
int32_t* verbose;
int32_t* cmd_status;
int32_t* iDebugFlag;

}  // extern "C"

namespace {

constexpr const char* kRunningPidBlock = "K3D_RUNNING_PID";
constexpr const char* kSystemFile = "Scanora3D.SYS";

// Read in place of a missing system description (NULL: none).
const char* built_in_description = nullptr;

// The running-instance block this process created (NULL when none).
int32_t* own_running_pid = nullptr;

// The result belongs to the caller and comes from malloc, so free_names can release it. NULL is
// copied as an empty string, and running out of memory ends the program, so callers do not check
// the result.
char* copy_text(const char* text) {
    char* copy = strdup(text ? text : "");
    if (!copy) {
        std::fprintf(stderr, "Scanora3D: out of memory\n");
        std::abort();
    }
    return copy;
}

template <typename T>
T* zeroed(size_t count) {
    // A count of 0 still allocates one element, so a list for no lenses is a real pointer that can
    // be passed on and freed.
    void* block = std::calloc(count ? count : 1, sizeof(T));
    if (!block) {
        std::fprintf(stderr, "Scanora3D: out of memory\n");
        std::abort();
    }
    return static_cast<T*>(block);
}

char** name_list(int count) {
    // The extra slot stays NULL, so the list also ends with a null pointer for code that walks it
    // without the count.
    return zeroed<char*>(static_cast<size_t>(count) + 1);
}

void free_names(char** names, int count) {
    if (!names) return;
    // The count must be the one the list was made with: a smaller one leaks names, a larger one
    // reads past the block.
    for (int i = 0; i < count; ++i) std::free(names[i]);
    std::free(names);
}

bool begins_with_nocase(const char* text, const char* prefix) {
    // A prefix test only, so "YES", "yes" and "yes," all pass for the prefix "yes".
    return text && strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// The joined text of a system description and its key look-ups.
class Description {
  public:
    explicit Description(std::string text) : text_(std::move(text)) {}

    // The value of `key` (rest of its first line after the key, leading
    // blanks and tabs removed), or false when missing or empty.
    bool value(const char* key, std::string* out) const {
        // The key is looked for anywhere in the text and its first occurrence wins, so a second
        // line with the same key has no effect. The colon belongs to the key: it keeps
        // "MS_Pixel_Sizes:" from matching a line that starts with "MS_Pixel_Sizes_2:".
        const size_t at = text_.find(key);
        if (at == std::string::npos) return false;
        // Line ends are not skipped here; otherwise a key with nothing after it would take the
        // next line as its value.
        size_t start = at + std::strlen(key);
        while (start < text_.size() && (text_[start] == ' ' || text_[start] == '\t')) ++start;
        size_t end = text_.find('\n', start);
        if (end == std::string::npos) end = text_.size();
        if (end == start) return false;
        *out = text_.substr(start, end - start);
        return true;
    }

    // Splits at runs of white space and gives no empty tokens: "10x  40x\r" becomes "10x" and
    // "40x". Because the carriage return counts as white space, the last name of a line is clean
    // in files with CRLF line ends too.
    static std::vector<std::string> tokens(const std::string& value) {
        std::vector<std::string> out;
        size_t i = 0;
        while (i < value.size()) {
            while (i < value.size() && std::strchr(" \t\r\n", value[i])) ++i;
            const size_t start = i;
            while (i < value.size() && !std::strchr(" \t\r\n", value[i])) ++i;
            if (i > start) out.push_back(value.substr(start, i - start));
        }
        return out;
    }

    // On failure *out keeps its value, so callers store the default first and may ignore the
    // result. Only the leading number is read: "4 rows" gives 4.
    bool integer(const char* key, int32_t* out) const {
        std::string v;
        int n = 0;
        if (!value(key, &v) || std::sscanf(v.c_str(), "%d", &n) != 1) return false;
        *out = n;
        return true;
    }

    // A "%f" value that is a finite number; one that is not ("nan", "inf",
    // beyond the float range) is named on standard error and leaves *out.
    bool real(const char* key, float* out) const {
        std::string v;
        float f = 0;
        if (!value(key, &v) || std::sscanf(v.c_str(), "%f", &f) != 1) return false;
        if (!std::isfinite(f)) {
            std::fprintf(stderr, "Scanora3D configuration: %s %s is not a finite number.\n", key,
                         v.c_str());
            return false;
        }
        *out = f;
        return true;
    }

  private:
    std::string text_;
};

// A list entry of `key` that is a finite number; "nan", "inf" and numbers
// beyond the float range are unreadable, and named on standard error.
bool parse_float(const std::string& token, float* out, const char* key) {
    // Read into a local first, so *out changes only when the number is accepted; callers rely on
    // this to keep their default.
    float f = 0;
    if (std::sscanf(token.c_str(), "%f", &f) != 1) return false;
    if (!std::isfinite(f)) {
        std::fprintf(stderr, "Scanora3D configuration: %s %s is not a finite number.\n", key,
                     token.c_str());
        return false;
    }
    *out = f;
    return true;
}

bool parse_int(const std::string& token, int32_t* out) {
    int n = 0;
    // A leading number is enough, so "12b" gives 12; a token without one leaves *out alone and
    // returns false.
    if (std::sscanf(token.c_str(), "%d", &n) != 1) return false;
    *out = n;
    return true;
}

// A list count of the file sizes its lists: one above `kMaxListCount` is
// named on standard error and gives `fallback`.
constexpr int32_t kMaxListCount = 256;
int32_t list_count(const char* key, int32_t count, int32_t fallback) {
    // 256 itself is accepted, and 257 gives the fallback. Negative counts pass through unchanged,
    // so each caller raises them to 0 before it allocates.
    if (count <= kMaxListCount) return count;
    std::fprintf(stderr, "Scanora3D configuration: %s %d is more than %d; %d is used.\n", key,
                 count, kMaxListCount, fallback);
    return fallback;
}

// Reads the named list of shutter names into a count, names and flags.
void read_shutters(const Description& d, const char* count_key, const char* names_key,
                   const char* fallback, int32_t* count, char*** names, int32_t** active) {
    std::string v;
    // Without the count key there are no shutters, even when the file has a line of names.
    if (!d.value(count_key, &v)) {
        *count = 0;
        return;
    }
    *count = 1;
    // When the key is there but its value is no number, the count stays at the 1 set above.
    d.integer(count_key, count);
    *count = list_count(count_key, *count, 1);
    if (*count < 0) *count = 0;
    if (*count <= 0) return;
    std::string list;
    const bool have_names = d.value(names_key, &list);
    const std::vector<std::string> tokens = Description::tokens(list);
    *names = name_list(*count);
    *active = zeroed<int32_t>(static_cast<size_t>(*count));
    // The count decides the length, not the names: surplus names are dropped and lacking ones are
    // made from the fallback format. With count 3, the single name "Lamp" and the format "EX%d",
    // the list is Lamp, EX2, EX3.
    for (int i = 0; i < *count; ++i) {
        if (i < static_cast<int>(tokens.size())) {
            (*names)[i] = copy_text(tokens[i].c_str());
        } else {
            char name[32];
            std::snprintf(name, sizeof name, fallback, i + 1);
            (*names)[i] = copy_text(name);
        }
    }
    // The first shutter starts active only when the file has a line of names; with made-up names
    // alone all flags stay 0.
    if (have_names) (*active)[0] = 1;
}

// Walks the name lists by the counts still in the record, so it has to run before those counts
// change. The two bad-pixel lists are released here too, so whatever fills them must take them
// from malloc or calloc. The correction tables are left alone because psCorrectionTableList keeps
// them in static storage.
void free_lists(CCDStruct* r) {
    std::free(r->gcPCType);
    free_names(r->gcCamNames, CCD_MAX_CAMERAS);
    free_names(r->gcCCDNames, CCD_MAX_CAMERAS);
    free_names(r->cExSysNames, r->iNumExShutters);
    free_names(r->cEmSysNames, r->iNumEmShutters);
    std::free(r->iExShutterActive);
    std::free(r->iEmShutterActive);
    free_names(r->gcLensNames, r->giNumLenses);
    std::free(r->giLensIDs);
    std::free(r->gfPixSizes);
    std::free(r->gfFocusWindows);
    std::free(r->iBadCCDCoords);
    std::free(r->iBadImgElems);
}

// Puts the exported pointers back to null, so that code testing one before use, as
// iGetCurrentAcqMode does, sees that there is no record instead of reading freed memory. A pointer
// added to iPublishProgramRecord needs its line here as well.
void clear_pointers() {
    gcDefaultMacroFile = nullptr;
    gcPCType = nullptr;
    giPCPort = giPCPortSpeed = nullptr;
    gcPCResponse = nullptr;
    gcCamNames = gcCCDNames = nullptr;
    giNumCams = giImageMultiple = giIntensityOffset = giSkipX = giSkipY = nullptr;
    giActiveBinning = giCCD_ROI_Type = giCamShtrOpenDelay = giCamShtrCloseDelay = nullptr;
    gfCCD_Degrees = nullptr;
    giCamNum = nullptr;
    gfExposure = gfTargetMaxIntensity = gfScopeMag = gfScopeMagConfig = nullptr;
    iNumExShutters = iExShutterActive = iNumEmShutters = iEmShutterActive = nullptr;
    cExSysNames = cEmSysNames = nullptr;
    nx = ny = wavelength = method = iFlipRotate = iCalcStats = usecorf = nullptr;
    iPhotoSensorType = iUsePhotoSensor = iFramesToAvg = iContinuousAcq = iRmBadPix = nullptr;
    iNumBadCCDCoords = iBadCCDCoords = iNumBadImgElems = iBadImgElems = nullptr;
    autoscale = diswid = disstream = diswave = giScrWinDepth = nullptr;
    giDisplayImagesFlag = giLaunchViewerFlag = giHistogram = giTakeImageAfterVisitFlag = nullptr;
    gfDispSclMin = gfDispSclExp = gfDispSclMax = nullptr;
    gwLastPic = gwLastPic2 = gwRawPic = nullptr;
    gfPhotoSensorValue = gfMin = gfMax = gfMean = gfMinRaw = gfMaxRaw = gfMeanRaw = nullptr;
    giNumZSecs = giTotalPics = giNumWaves = giNumTimes = cMacroLoopType = nullptr;
    wave = iWaveNum = iFiltNum = nullptr;
    iSaveLogFile = havezmotor = havexymotor = nullptr;
    gfGUI_XStep = gfGUI_YStep = gfGUI_ZStep = gfMacro_ZStep = nullptr;
    macro_is_running = nullptr;
    giNumExFilterWheelSets = giActiveExFilterWheelSet = nullptr;
    giNumEmFilterWheelSets = giActiveEmFilterWheelSet = nullptr;
    giNumEpFilterWheelSets = giActiveEpFilterWheelSet = nullptr;
    gcExFilterWheelSetNames = gcEmFilterWheelSetNames = gcEpFilterWheelSetNames = nullptr;
    havendfilter = haveexfilter = haveemfilter = haveepfilter = nullptr;
    nndfilter = nexfilter = nemfilter = nepfilter = nullptr;
    embandwidth = exbandwidth = epbandwidth = nullptr;
    emwavelength = exwavelength = epwavelength = nullptr;
    ndindex = nullptr;
    epfilterstatus = nullptr;
    ndfilterloc = exfilterloc = emfilterloc = epfilterloc = nullptr;
    ndfiltername = exfiltername = emfiltername = epfiltername = nullptr;
    exoffset = emoffset = ndoffset = nullptr;
    actndfilter = actexfilter = actemfilter = actepfilter = nullptr;
    epfilterselect = nullptr;
    autofilter = uvsafe = iRotSpeed = nullptr;
    giNumLenses = giActiveLens = nullptr;
    gcLensNames = nullptr;
    giLensIDs = nullptr;
    gfPixSizes = gfFocusWindows = nullptr;
    zcoord = xcoord = ycoord = nullptr;
    ncorf = actcorf = maxncorf = nullptr;
    corf = nullptr;
    ready = iCamStatus = iFileStatus = verbose = cmd_status = iDebugFlag = nullptr;
}

// Runs after iReadSystemDescription and therefore must not set a field which that function fills,
// or the value from the file would be lost. It also has to run before the settings that
// psLoadSystemDescription reads, since those replace some of the values set here.
void set_defaults(CCDStruct* r) {
    r->giNumCams = 1;
    r->giCamNum = 1;
    r->giActiveBinning = 1;
    r->giCCD_ROI_Type = 0;
    r->giCamShtrOpenDelay = -1;
    r->giCamShtrCloseDelay = -1;
    r->gfExposure = 1.0f;
    r->gfTargetMaxIntensity = 3600.0f;
    r->gfScopeMag = 1.0f;
    r->nx = 512;
    r->ny = 512;
    r->iCalcStats = 1;
    r->iFramesToAvg = 1;
    r->iContinuousAcq = 0;
    r->iRmBadPix = 1;
    r->iNumBadCCDCoords = 0;
    r->iNumBadImgElems = 0;
    r->autoscale = 1;
    r->diswid = DIS_WINDOW_FIRST;
    // Kept in step with diswid above: the stream is the window number plus DIS_STREAM_OFFSET.
    r->disstream = DIS_WINDOW_FIRST + DIS_STREAM_OFFSET;
    r->diswave = 0;
    r->giScrWinDepth = 10;
    r->giDisplayImagesFlag = 1;
    r->giLaunchViewerFlag = 1;
    r->giHistogram = 1;
    r->giTakeImageAfterVisitFlag = 1;
    r->gfDispSclMin = 0.0f;
    r->gfDispSclExp = 1.0f;
    r->gfDispSclMax = 65535.0f;
    r->giNumWaves = 1;
    r->giNumTimes = 1;
    r->iSaveLogFile = 1;
    r->gfGUI_XStep = 10.0f;
    r->gfGUI_YStep = 10.0f;
    r->gfGUI_ZStep = 0.5f;
    r->gfMacro_ZStep = 0.2f;
    r->macro_is_running = 0;
    r->ncorf = 0;
    // The index just past the usable tables, where psCorrectionTableList keeps its preset entry;
    // so the record starts on that entry while ncorf is 0.
    r->actcorf = CCD_MAX_CORF;
    r->maxncorf = CCD_MAX_CORF;
    r->verbose = 0;
}

}  // namespace

extern "C" {

// The buffer must hold at least 256 bytes, the size all the writes below assume. The name comes
// from the MICROSCOPE_CFG_ACTIVE setting first; a number in the LastHardwareConfig file then
// overrides it. Returns 1 only for a NULL buffer and does not check that the named file exists.
int iGetActiveSystemFileName(char* buffer) {
    if (!buffer) return 1;
    char base[256] = "";
    IWRetBaseDirectory(base);
    int active = 0;
    const bool have_active = IWGetConfigInt("MICROSCOPE_CFG_ACTIVE", &active) == 1;
    // Only a number above 0 selects a numbered description: 2 gives Scanora3D.SYS_2, while 0 or no
    // setting gives plain Scanora3D.SYS.
    if (have_active && active > 0)
        std::snprintf(buffer, 256, "%s/config/%s_%d", base, kSystemFile, active);
    else
        std::snprintf(buffer, 256, "%s/config/%s", base, kSystemFile);

    char last_path[512];
    std::snprintf(last_path, sizeof last_path, "%s/config/LastHardwareConfig", base);
    if (FILE* last = std::fopen(last_path, "r")) {
        int number = 0;
        const bool have_number = std::fscanf(last, "%d", &number) == 1;
        std::fclose(last);
        // With the setting at 2 and 3 in the file, the name becomes Scanora3D.SYS_3 and the
        // setting is changed to 3 and saved. When both agree nothing is written, and without a
        // readable number the name from the setting stands.
        if (have_number && (!have_active || number != active)) {
            std::snprintf(buffer, 256, "%s/config/%s_%d", base, kSystemFile, number);
            IWSetConfigInt("MICROSCOPE_CFG_ACTIVE", number);
            IWSaveUserConfig();
        }
    }
    return 0;
}

void vSetBuiltInSystemDescription(const char* text) {
    // Only the pointer is kept, so the text must stay alive for as long as descriptions may be
    // read, and it has to be set before the load that is to use it.
    built_in_description = text;
}

// Returns 0, with the record unchanged, for a NULL argument or a file that cannot be opened. Past
// that point it does not fail: a value that is missing or unreadable gets its own default and the
// rest is still read.
int iReadSystemDescription(CCDStruct* r, const char* file_name) {
    if (!r || !file_name) return 0;
    std::string text;
    FILE* file = std::fopen(file_name, "r");
    // Only a file that does not exist is replaced by the built-in text. One that exists but cannot
    // be opened, for lack of permission for instance, is an error, so an existing configuration is
    // not silently swapped for the emulated microscope.
    if (!file && errno == ENOENT && built_in_description) {
        std::printf("Scanora3D: no system description %s; the emulated microscope is used.\n",
                    file_name);
        text = built_in_description;
    } else if (!file) {
        std::fprintf(stderr, "Unable to open Scanora3D configuration file:\n   %s\n", file_name);
        return 0;
    } else {
        struct stat st {};
        const size_t limit = fstat(fileno(file), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
        char piece[1024];
        while (std::fgets(piece, sizeof piece, file)) {
            // A comment mark counts only in the first column. An indented one leaves the line in
            // the text, where its keys are still found.
            if (piece[0] == '\n' || piece[0] == '!' || piece[0] == '#') continue;
            text += piece;
        }
        std::fclose(file);
        // The text is held to the size the file had when it was opened, so lines appended during
        // the read do not get in beyond that size.
        if (text.size() > limit) text.resize(limit);
    }
    const Description d(std::move(text));
    std::string v;

    // Must come before any count below is replaced, because the old lens and shutter names are
    // freed by the old counts. It also means that a new record has to be all zero before its first
    // read.
    free_lists(r);
    r->gcCamNames = name_list(CCD_MAX_CAMERAS);
    r->gcCCDNames = name_list(CCD_MAX_CAMERAS);
    // `missing` is the name when the file lacks the key, `no_token` when the key has a value
    // without a word in it, such as the lone carriage return of a CRLF line, which value() does
    // not treat as empty.
    const struct {
        const char* key;
        char** names;
        const char* missing;
        const char* no_token;
    } first_names[] = {
        {"CCD_Cam_Name:", r->gcCamNames, "network", "emulator"},
        {"CCD_Type:", r->gcCCDNames, "CCD", "Unknown"},
    };
    for (const auto& entry : first_names) {
        if (!d.value(entry.key, &v)) {
            entry.names[0] = copy_text(entry.missing);
        } else {
            const auto t = Description::tokens(v);
            entry.names[0] = copy_text(t.empty() ? entry.no_token : t[0].c_str());
        }
        // The file names camera 1 only. The other slots get "-", so each of the CCD_MAX_CAMERAS
        // entries is a string that can be printed and freed.
        for (int i = 1; i < CCD_MAX_CAMERAS; ++i) entry.names[i] = copy_text("-");
    }

    // The pattern of the following values: the default is stored first, and integer() or real()
    // replaces it only when the file has a readable number.
    r->giImageMultiple = 4;
    d.integer("CCD_Image_Multiple:", &r->giImageMultiple);
    if (r->giImageMultiple < 1) r->giImageMultiple = 1;
    r->giSkipX = 0;
    d.integer("CCD_X_Overscan:", &r->giSkipX);
    r->giSkipY = 0;
    d.integer("CCD_Y_Overscan:", &r->giSkipY);
    r->iFlipRotate = 0;
    d.integer("CCD_Chip_Orientation:", &r->iFlipRotate);
    r->gfScopeMagConfig = 1.0f;
    d.real("MS_Mag_Factor:", &r->gfScopeMagConfig);
    // The pixel size is divided by it.
    if (!(r->gfScopeMagConfig > 0.0f)) {
        std::fprintf(stderr,
                     "Scanora3D configuration: MS_Mag_Factor: %g is not above 0; 1.0 is used.\n",
                     double(r->gfScopeMagConfig));
        r->gfScopeMagConfig = 1.0f;
    }
    r->giNumLenses = 1;
    d.integer("MS_Number_Lenses:", &r->giNumLenses);
    r->giNumLenses = list_count("MS_Number_Lenses:", r->giNumLenses, 1);
    if (r->giNumLenses < 0) r->giNumLenses = 0;
    // The final count, from 0 to 256. It sizes the lens lists below and is the row length of the
    // pixel-size table, so giNumLenses must not change later without rebuilding them all.
    const int lenses = r->giNumLenses;

    r->gcLensNames = name_list(lenses);
    {
        std::vector<std::string> t;
        if (d.value("MS_Lens_Names:", &v)) t = Description::tokens(v);
        // A lens without a name in the file is numbered from 1: three lenses with the names "10x
        // 40x" give 10x, 40x and Lens3.
        for (int i = 0; i < lenses; ++i) {
            if (i < static_cast<int>(t.size())) {
                r->gcLensNames[i] = copy_text(t[i].c_str());
            } else {
                char name[32];
                std::snprintf(name, sizeof name, "Lens%d", i + 1);
                r->gcLensNames[i] = copy_text(name);
            }
        }
    }

    // The size for a camera and lens is at (camera - 1) * lenses + lens: with 4 lenses, camera 2
    // and lens 1 use entry 5. Entries the file does not give stay 0, which fGetPixelSizeUm then
    // returns as 0.
    r->gfPixSizes = zeroed<float>(static_cast<size_t>(CCD_MAX_CAMERAS) * lenses);
    for (int camera = 1; camera <= CCD_MAX_CAMERAS; ++camera) {
        char key[32];
        std::snprintf(key, sizeof key, "MS_Pixel_Sizes_%d:", camera);
        bool found = d.value(key, &v);
        // The key without a number serves camera 1 only, and only when "MS_Pixel_Sizes_1:" has no
        // value.
        if (!found && camera == 1) found = d.value("MS_Pixel_Sizes:", &v);
        if (!found) continue;
        const auto t = Description::tokens(v);
        for (int i = 0; i < lenses && i < static_cast<int>(t.size()); ++i) {
            float size = 0;
            // An unreadable entry keeps its 0 and its place, so the sizes after it still belong to
            // the right lenses.
            if (parse_float(t[i], &size, key)) r->gfPixSizes[(camera - 1) * lenses + i] = size;
        }
    }

    r->giLensIDs = zeroed<int32_t>(static_cast<size_t>(lenses));
    if (d.value("MS_Lens_ID_Numbers:", &v)) {
        const auto t = Description::tokens(v);
        // Numbers beyond the lens count are ignored, and lenses beyond the end of the line keep
        // the ID 0.
        for (int i = 0; i < lenses && i < static_cast<int>(t.size()); ++i)
            if (!parse_int(t[i], &r->giLensIDs[i])) r->giLensIDs[i] = 0;
    }

    r->gfFocusWindows = zeroed<float>(static_cast<size_t>(lenses));
    // -1 stands for a lens whose window the file does not give or gives unreadably. The list is
    // filled with it first because a zeroed entry would look like a real window of 0.
    for (int i = 0; i < lenses; ++i) r->gfFocusWindows[i] = -1.0f;
    if (d.value("MS_Lens_FocusAssistWindows:", &v)) {
        const auto t = Description::tokens(v);
        for (int i = 0; i < lenses && i < static_cast<int>(t.size()); ++i)
            if (!parse_float(t[i], &r->gfFocusWindows[i], "MS_Lens_FocusAssistWindows:"))
                r->gfFocusWindows[i] = -1.0f;
    }

    r->iPhotoSensorType = 0;
    r->iUsePhotoSensor = 0;
    if (d.value("PhotoSensor_Installed:", &v)) {
        const auto t = Description::tokens(v);
        r->gfPhotoSensorValue = 1.0f;
        const char* kind = t.size() > 1 ? t[1].c_str() : "";
        // These two words switch the sensor off even after "yes"; any other second word, or none,
        // gives type 3. So "yes" sets both fields to 3, while "yes photodiode" and "no" leave both
        // at 0.
        if (strncasecmp(kind, "photodiode", 10) == 0 ||
            strncasecmp(kind, "photoncounter", 13) == 0) {
            std::fprintf(stderr, "Invalid photosensor type. Disabling the photosensor...\n");
            r->iPhotoSensorType = 0;
        } else {
            r->iPhotoSensorType = 3;
        }
        if (!t.empty() && begins_with_nocase(t[0].c_str(), "yes")) {
            // Holds the sensor type rather than 1, so test it against 0 to learn whether the
            // sensor is used.
            r->iUsePhotoSensor = r->iPhotoSensorType;
        } else {
            r->iUsePhotoSensor = 0;
            r->iPhotoSensorType = 0;
        }
    }

    r->havezmotor = 0;
    if (d.value("ZFocus_Installed:", &v)) {
        const auto t = Description::tokens(v);
        // The value is 2, where the XY flag below gets 1, so a test for exactly 1 would miss an
        // installed drive.
        if (!t.empty() && begins_with_nocase(t[0].c_str(), "yes")) r->havezmotor = 2;
    }
    r->havexymotor = 0;
    if (d.value("XY_Stage_Installed:", &v)) {
        const auto t = Description::tokens(v);
        if (!t.empty() && begins_with_nocase(t[0].c_str(), "yes")) r->havexymotor = 1;
    }

    {
        std::vector<std::string> t;
        if (d.value("PC_Type:", &v)) t = Description::tokens(v);
        const char* word = t.empty() ? "emulator" : t[0].c_str();
        // A word starting with "real", in any case, is stored as "serial"; any other word is kept
        // as the file spells it. Without a value the type is "emulator".
        r->gcPCType = copy_text(begins_with_nocase(word, "real") ? "serial" : word);
    }

    r->giPCPort = 0;
    r->giPCPortSpeed = 9600;
    if (d.value("PC_Port:", &v)) {
        int port = 0, speed = 0;
        // The speed is optional: "3 19200" sets port 3 and speed 19200, while "3" alone keeps
        // 9600.
        const int n = std::sscanf(v.c_str(), "%d %d", &port, &speed);
        if (n >= 1) r->giPCPort = port;
        if (n >= 2) r->giPCPortSpeed = speed;
    }

    read_shutters(d, "Number_Illumination_Shutters:", "Illumination_Shutter_Names:", "EX%d",
                  &r->iNumExShutters, &r->cExSysNames, &r->iExShutterActive);
    read_shutters(d, "Number_Camera_Shutters:", "Camera_Shutter_Names:", "CCD%d",
                  &r->iNumEmShutters, &r->cEmSysNames, &r->iEmShutterActive);
    return 1;
}

// Returns the new record, or NULL when the description cannot be read. Of the globals that lead to
// the record only ccdstruct is set here, so iPublishProgramRecord has to follow before the field
// pointers are used. The record is released by vFreeSystemDescription through ccdstruct.
CCDStruct* psLoadSystemDescription(const char* file_name) {
    // The block is made once and kept, so a further load in this process reuses it. When it cannot
    // be made, loading goes on without it.
    if (!own_running_pid) {
        own_running_pid =
            static_cast<int32_t*>(IWAlcNamedSHM(1, sizeof(int32_t), kRunningPidBlock));
    }
    if (own_running_pid) *own_running_pid = static_cast<int32_t>(getpid());

    // Zeroed because iReadSystemDescription frees the lists it finds in the record, and null
    // pointers make that harmless.
    CCDStruct* r = zeroed<CCDStruct>(1);
    iUnsavedImages = 0;
    if (!iReadSystemDescription(r, file_name)) {
        free_lists(r);
        std::free(r);
        // Start-up ends here; no running instance is left behind.
        if (own_running_pid) {
            IWFreeNamedSHM(own_running_pid);
            own_running_pid = nullptr;
        }
        return nullptr;
    }
    set_defaults(r);
    int depth = 0;
    if (const char* text = IWGetConfig("K3D_WIN_DEPTH")) {
        // A setting that is no number, or is 0 or less, leaves the depth of 10 from set_defaults.
        if (std::sscanf(text, "%d", &depth) == 1 && depth > 0) r->giScrWinDepth = depth;
    }
    int after_visit = 1;
    IWGetConfigBoolean2("K3D_ACQUIRE_AFTER_VISIT", &after_visit, 1);
    r->giTakeImageAfterVisitFlag = after_visit;
    r->gcDefaultMacroFile[0] = '\0';
    ccdstruct = r;
    return r;
}

// The tables are static: they are shared by whichever records point at them, outlive those records
// and must not be freed. The array has one entry more than CCD_MAX_CORF, and that last one is
// preset on the first call only, so later calls do not disturb any entry.
CorrectionTable* psCorrectionTableList(void) {
    static CorrectionTable tables[CCD_MAX_CORF + 1];
    static bool preset = false;
    if (!preset) {
        CorrectionTable& none = tables[CCD_MAX_CORF];
        none = CorrectionTable{};
        none.nx = none.ny = 1;
        none.exwave = none.emwave = 100000;
        none.scopemag = none.pixel_size = 100000.0f;
        none.camera = 100000;
        none.binning = 1;
        none.gain = 100000;
        none.speed = 1;
        preset = true;
    }
    return tables;
}

// Returns -1 for NULL and otherwise 0. The lists must already be in place, since their pointers
// are copied as they stand at this moment; a list assigned to the record afterwards is not seen
// through the globals. A new exported field needs its line both here and in clear_pointers.
int iPublishProgramRecord(CCDStruct* r) {
    if (!r) return -1;
    // A record that already brings its own tables keeps them.
    if (!r->corf) r->corf = psCorrectionTableList();
    ccdstruct = r;
    gcDefaultMacroFile = r->gcDefaultMacroFile;
    gcPCType = &r->gcPCType;
    giPCPort = &r->giPCPort;
    giPCPortSpeed = &r->giPCPortSpeed;
    gcPCResponse = r->gcPCResponse;
    gcCamNames = r->gcCamNames;
    gcCCDNames = r->gcCCDNames;
    giNumCams = &r->giNumCams;
    giImageMultiple = &r->giImageMultiple;
    giIntensityOffset = &r->giIntensityOffset;
    giSkipX = &r->giSkipX;
    giSkipY = &r->giSkipY;
    giActiveBinning = &r->giActiveBinning;
    giCCD_ROI_Type = &r->giCCD_ROI_Type;
    giCamShtrOpenDelay = &r->giCamShtrOpenDelay;
    giCamShtrCloseDelay = &r->giCamShtrCloseDelay;
    gfCCD_Degrees = &r->gfCCD_Degrees;
    giCamNum = &r->giCamNum;
    gfExposure = &r->gfExposure;
    gfTargetMaxIntensity = &r->gfTargetMaxIntensity;
    gfScopeMag = &r->gfScopeMag;
    gfScopeMagConfig = &r->gfScopeMagConfig;
    iNumExShutters = &r->iNumExShutters;
    // A zeroed record whose file gives no illumination shutters has null here and in cExSysNames,
    // so check *iNumExShutters before indexing. The camera shutters below work the same way.
    iExShutterActive = r->iExShutterActive;
    cExSysNames = r->cExSysNames;
    iNumEmShutters = &r->iNumEmShutters;
    iEmShutterActive = r->iEmShutterActive;
    cEmSysNames = r->cEmSysNames;
    nx = &r->nx;
    ny = &r->ny;
    wavelength = &r->wavelength;
    method = &r->method;
    iFlipRotate = &r->iFlipRotate;
    iCalcStats = &r->iCalcStats;
    usecorf = &r->usecorf;
    iPhotoSensorType = &r->iPhotoSensorType;
    iUsePhotoSensor = &r->iUsePhotoSensor;
    iFramesToAvg = &r->iFramesToAvg;
    iContinuousAcq = &r->iContinuousAcq;
    iRmBadPix = &r->iRmBadPix;
    iNumBadCCDCoords = &r->iNumBadCCDCoords;
    iBadCCDCoords = r->iBadCCDCoords;
    iNumBadImgElems = &r->iNumBadImgElems;
    iBadImgElems = r->iBadImgElems;
    autoscale = &r->autoscale;
    diswid = &r->diswid;
    disstream = &r->disstream;
    diswave = &r->diswave;
    giScrWinDepth = &r->giScrWinDepth;
    giDisplayImagesFlag = &r->giDisplayImagesFlag;
    giLaunchViewerFlag = &r->giLaunchViewerFlag;
    giHistogram = &r->giHistogram;
    giTakeImageAfterVisitFlag = &r->giTakeImageAfterVisitFlag;
    gfDispSclMin = &r->gfDispSclMin;
    gfDispSclExp = &r->gfDispSclExp;
    gfDispSclMax = &r->gfDispSclMax;
    gwLastPic = r->gwLastPic;
    gwLastPic2 = r->gwLastPic2;
    gwRawPic = r->gwRawPic;
    gfPhotoSensorValue = &r->gfPhotoSensorValue;
    gfMin = &r->gfMin;
    gfMax = &r->gfMax;
    gfMean = &r->gfMean;
    gfMinRaw = &r->gfMinRaw;
    gfMaxRaw = &r->gfMaxRaw;
    gfMeanRaw = &r->gfMeanRaw;
    giNumZSecs = &r->giNumZSecs;
    giTotalPics = &r->giTotalPics;
    giNumWaves = &r->giNumWaves;
    giNumTimes = &r->giNumTimes;
    cMacroLoopType = &r->cMacroLoopType;
    wave = r->wave;
    iWaveNum = r->iWaveNum;
    iFiltNum = r->iFiltNum;
    iSaveLogFile = &r->iSaveLogFile;
    havezmotor = &r->havezmotor;
    havexymotor = &r->havexymotor;
    gfGUI_XStep = &r->gfGUI_XStep;
    gfGUI_YStep = &r->gfGUI_YStep;
    gfGUI_ZStep = &r->gfGUI_ZStep;
    gfMacro_ZStep = &r->gfMacro_ZStep;
    macro_is_running = &r->macro_is_running;
    giNumExFilterWheelSets = &r->giNumExFilterWheelSets;
    giActiveExFilterWheelSet = &r->giActiveExFilterWheelSet;
    gcExFilterWheelSetNames = r->gcExFilterWheelSetNames;
    giNumEmFilterWheelSets = &r->giNumEmFilterWheelSets;
    giActiveEmFilterWheelSet = &r->giActiveEmFilterWheelSet;
    gcEmFilterWheelSetNames = r->gcEmFilterWheelSetNames;
    giNumEpFilterWheelSets = &r->giNumEpFilterWheelSets;
    giActiveEpFilterWheelSet = &r->giActiveEpFilterWheelSet;
    gcEpFilterWheelSetNames = r->gcEpFilterWheelSetNames;
    havendfilter = &r->havendfilter;
    haveexfilter = &r->haveexfilter;
    haveemfilter = &r->haveemfilter;
    haveepfilter = &r->haveepfilter;
    nndfilter = &r->nndfilter;
    nexfilter = &r->nexfilter;
    nemfilter = &r->nemfilter;
    nepfilter = &r->nepfilter;
    embandwidth = r->embandwidth;
    exbandwidth = r->exbandwidth;
    epbandwidth = r->epbandwidth;
    emwavelength = r->emwavelength;
    exwavelength = r->exwavelength;
    epwavelength = r->epwavelength;
    ndindex = r->ndindex;
    epfilterstatus = r->epfilterstatus;
    ndfilterloc = r->ndfilterloc;
    exfilterloc = r->exfilterloc;
    emfilterloc = r->emfilterloc;
    epfilterloc = r->epfilterloc;
    ndfiltername = r->ndfiltername;
    exfiltername = r->exfiltername;
    emfiltername = r->emfiltername;
    epfiltername = r->epfiltername;
    exoffset = &r->exoffset;
    emoffset = &r->emoffset;
    ndoffset = &r->ndoffset;
    actndfilter = &r->actndfilter;
    actexfilter = &r->actexfilter;
    actemfilter = &r->actemfilter;
    actepfilter = &r->actepfilter;
    epfilterselect = r->epfilterselect;
    autofilter = &r->autofilter;
    uvsafe = &r->uvsafe;
    iRotSpeed = &r->iRotSpeed;
    giNumLenses = &r->giNumLenses;
    giActiveLens = &r->giActiveLens;
    gcLensNames = r->gcLensNames;
    giLensIDs = r->giLensIDs;
    gfPixSizes = r->gfPixSizes;
    gfFocusWindows = r->gfFocusWindows;
    zcoord = &r->zcoord;
    xcoord = &r->xcoord;
    ycoord = &r->ycoord;
    ncorf = &r->ncorf;
    actcorf = &r->actcorf;
    maxncorf = &r->maxncorf;
    corf = r->corf;
    ready = &r->ready;
    iCamStatus = &r->iCamStatus;
    iFileStatus = &r->iFileStatus;
    verbose = &r->verbose;
    cmd_status = &r->cmd_status;
    iDebugFlag = &r->iDebugFlag;

    vSetKeywordRegistryPid(static_cast<int32_t>(getpid()));
    // Marks the data windows as not open, so publishing again while some are shown would lose
    // track of them.
    std::memset(giIsWinOpen, 0, sizeof giIsWinOpen);

    // The position in this list is the index into sAutoDisplayMode.names. It must have
    // CCD_DISPLAY_MODES entries, as a shorter list would pass null to the "%s" below.
    static const char* const kModeNames[CCD_DISPLAY_MODES] = {"None", "Scratch", "Auto Grayscale",
                                                              "Auto Color", "Point Track"};
    for (int i = 0; i < CCD_DISPLAY_MODES; ++i)
        std::snprintf(sAutoDisplayMode.names[i], CCD_DISPLAY_MODE_NAME, "%s", kModeNames[i]);

    int flag = 1;
    IWGetConfigBoolean2("K3D_AUTO_VERSION_NAMES", &flag, 1);
    giAutoVersionNames = flag;
    // Set again because the variable still holds the answer to the setting before; each setting
    // starts from its own default.
    flag = 0;
    IWGetConfigBoolean2("K3D_DECONVOLVE_2D", &flag, 0);
    giDeconvolve2D = flag;
    return 0;
}

void vUnpublishProgramRecord(void) {
    // The record itself is not freed. With ccdstruct null, vFreeSystemDescription can no longer
    // find it either, so the caller must hold its own pointer and release the record.
    ccdstruct = nullptr;
    clear_pointers();
}

// Can be called with nothing loaded. The lists go before the record that holds their pointers and
// counts, and the globals are cleared straight after, since they would otherwise point into freed
// memory. The running-instance block is handled last and does not depend on a record being there.
void vFreeSystemDescription(void) {
    if (ccdstruct) {
        free_lists(ccdstruct);
        std::free(ccdstruct);
        ccdstruct = nullptr;
    }
    clear_pointers();
    // Looked up by name rather than taken from own_running_pid, which shows whether the name still
    // leads to the block this process made.
    auto* block = static_cast<int32_t*>(IWRtNamedSHMAdd(kRunningPidBlock));
    if (own_running_pid) {
        // A debug start of another instance may have replaced this process's
        // block meanwhile; only a block that still names this process goes.
        if (block == own_running_pid && *block == static_cast<int32_t>(getpid()))
            IWFreeNamedSHM(block);
        // Forgotten even when the block was not freed, so a later load makes a new one.
        own_running_pid = nullptr;
    } else if (block) {
        // This process made no block, so one found under the name is left from elsewhere and is
        // removed as well.
        IWFreeNamedSHM(block);
    }
}

void vPrintSystemDescription(const CCDStruct* r) {
    // Prints only with iDebugFlag above 0; a NULL record is accepted and prints nothing.
    if (!r || r->iDebugFlag <= 0) return;
    // Camera numbers start at 1, so the name lists are read at camera - 1; a number of 0 or less
    // counts as camera 1 to keep that index from going negative.
    const int camera = r->giCamNum > 0 ? r->giCamNum : 1;
    std::printf("\nCCD Characteristics:\n");
    std::printf(" - Camera name: %s\n", r->gcCamNames ? r->gcCamNames[camera - 1] : "");
    std::printf(" - CCD chip type: %s\n", r->gcCCDNames ? r->gcCCDNames[camera - 1] : "");
    ImageFileCamera chip{};
    // The chip's size and binning options come from the image file module, not from the record.
    vGetImageFileCamera(&chip);
    std::printf(" - dimensions: (%d, %d)\n", chip.chip_width, chip.chip_height);
    std::printf(" - offset: (%d, %d)\n", r->giSkipX, r->giSkipY);
    std::printf(" - size multiple: %d\n", r->giImageMultiple);
    std::printf(" - %d binning options: ", chip.binning_options);
    for (int b = 1; b <= chip.binning_options; ++b) std::printf("%d ", b);
    std::printf("\n");
    std::printf(" - exposure time: %f (seconds)\n", r->gfExposure);
    std::printf("\nScanora3D Settings:\n");
    std::printf(" - image size: (%d, %d)\n", r->nx, r->ny);
    std::printf(" - wavelength: %d (nm)\n", r->wavelength);
    std::printf(" - method: %d\n", r->method);
    std::printf(" - window depth: %d (images)\n", r->giScrWinDepth);
    std::printf("\nMicroscope Settings:\n");
    std::printf(" - magnification: %f\n", r->gfScopeMag);
    std::printf(" - lens table:\n");
    std::printf("    Mag   NA   ID\n");
    std::printf("   ===== ==== ====\n");
    for (int i = 0; i < r->giNumLenses; ++i)
        std::printf("   %s   %5d \n", r->gcLensNames[i], r->giLensIDs[i]);
    std::printf("\nLumenvale Controller Settings:\n");
    std::printf(" - type: %s\n", r->gcPCType ? r->gcPCType : "");
    std::printf(" - serial port number: %d\n", r->giPCPort);
    std::printf(" - serial communication rate: %d\n", r->giPCPortSpeed);
}

// The table's size for the current camera and lens, times the binning, divided by the
// magnification: 0.16 with binning 2 and magnification 1 gives 0.32. A result of 0 means the size
// is not known, so callers should test for it before dividing.
float fGetPixelSizeUm(void) {
    const CCDStruct* r = ccdstruct;
    if (!r || !r->gfPixSizes || r->giNumLenses <= 0) return 0.0f;
    const int camera = r->giCamNum;
    const int lens = r->giActiveLens;
    // The camera counts from 1 and the lens from 0. Both can be changed through the exported
    // pointers, so they are checked at each call before they index the table.
    if (camera < 1 || camera > CCD_MAX_CAMERAS || lens < 0 || lens >= r->giNumLenses) return 0.0f;
    // A magnification of 0 counts as 1, which avoids a division by zero.
    const float mag = r->gfScopeMag != 0.0f ? r->gfScopeMag : 1.0f;
    return static_cast<float>(r->giActiveBinning) *
           r->gfPixSizes[(camera - 1) * r->giNumLenses + lens] / mag;
}

}  // extern "C"
