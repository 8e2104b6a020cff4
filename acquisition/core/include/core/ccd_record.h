#pragma once
// The program record of Scanora3D (one instance, `ccdstruct`) and the
// exported pointers to its fields. Every pointer is NULL until
// iPublishProgramRecord points it at its field; list pointers receive the
// list present at that moment, and a module that replaces a list later
// stores the new list in the field and in the pointer. X thread only.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct KeywordNode;
struct CorrectionTable;

// Cameras described by the system description (names lists hold 6 entries).
#define CCD_MAX_CAMERAS 6
// Sizes of the text fields.
#define CCD_MACRO_FILE_SIZE 256
#define CCD_RESPONSE_SIZE 2048
// Entries of the per-wavelength experiment lists.
#define CCD_MAX_WAVES 20
// Calibration table capacity; index CCD_MAX_CORF is the "no table" entry.
#define CCD_MAX_CORF 32
// Display-mode names.
#define CCD_DISPLAY_MODES 5
#define CCD_DISPLAY_MODE_NAME 16
// Emission filters the display-mode tables cover.
#define CCD_DISPLAY_FILTERS 20

typedef struct CCDStruct {
    // 1. controller and defaults
    char gcDefaultMacroFile[CCD_MACRO_FILE_SIZE];
    char* gcPCType;  // transport word: "network", "serial" or "emulator"
    int32_t giPCPort;
    int32_t giPCPortSpeed;
    char gcPCResponse[CCD_RESPONSE_SIZE];
    // 5.-6. cameras
    char** gcCamNames;  // CCD_MAX_CAMERAS names
    char** gcCCDNames;  // CCD_MAX_CAMERAS names
    int32_t giNumCams;
    int32_t giImageMultiple;
    int32_t giIntensityOffset;
    int32_t giSkipX;
    int32_t giSkipY;
    int32_t giActiveBinning;
    int32_t giCCD_ROI_Type;
    int32_t giCamShtrOpenDelay;
    int32_t giCamShtrCloseDelay;
    float gfCCD_Degrees;
    int32_t giCamNum;         // current camera, 1-based
    int32_t camera_words[4];  // the camera module's own
    float gfExposure;
    float gfTargetMaxIntensity;
    float gfScopeMag;        // magnification in use
    float gfScopeMagConfig;  // auxiliary magnification of the description
    // 7. shutters
    int32_t iNumExShutters;
    int32_t* iExShutterActive;
    char** cExSysNames;
    int32_t iNumEmShutters;
    int32_t* iEmShutterActive;
    char** cEmSysNames;
    // 8. acquisition
    int32_t nx;
    int32_t ny;
    int32_t wavelength;
    int32_t method;
    int32_t iFlipRotate;
    int32_t iCalcStats;
    int32_t usecorf;
    int32_t iPhotoSensorType;
    int32_t iUsePhotoSensor;
    int32_t iFramesToAvg;
    int32_t iContinuousAcq;
    int32_t iRmBadPix;
    int32_t iNumBadCCDCoords;
    int32_t* iBadCCDCoords;
    int32_t iNumBadImgElems;
    int32_t* iBadImgElems;
    // 9. display
    int32_t autoscale;
    int32_t diswid;     // current data-collection window
    int32_t disstream;  // its stream (window + 64)
    int32_t diswave;
    int32_t giScrWinDepth;
    int32_t giDisplayImagesFlag;
    int32_t giLaunchViewerFlag;
    int32_t giHistogram;
    int32_t giTakeImageAfterVisitFlag;
    float gfDispSclMin;
    float gfDispSclExp;
    float gfDispSclMax;
    // 10. last images (owned by the camera module)
    uint16_t* gwLastPic;
    uint16_t* gwLastPic2;
    uint16_t* gwRawPic;
    // 11. statistics
    float gfPhotoSensorValue;
    float gfMin;
    float gfMax;
    float gfMean;
    float gfMinRaw;
    float gfMaxRaw;
    float gfMeanRaw;
    // 12. experiment counters
    int32_t giNumZSecs;
    int32_t giTotalPics;
    int32_t giNumWaves;
    int32_t giNumTimes;
    int32_t cMacroLoopType;
    int32_t wave[CCD_MAX_WAVES];
    int32_t iWaveNum[CCD_MAX_WAVES];
    int32_t iFiltNum[CCD_MAX_WAVES];
    // 13. logging, stage
    int32_t iSaveLogFile;
    int32_t havezmotor;   // 2 with a focus drive, else 0
    int32_t havexymotor;  // 1 with an XY stage, else 0
    float gfGUI_XStep;
    float gfGUI_YStep;
    float gfGUI_ZStep;
    float gfMacro_ZStep;
    int32_t macro_is_running;
    // 14. filter wheels (filled by the filter module)
    int32_t giNumExFilterWheelSets;
    int32_t giActiveExFilterWheelSet;
    char** gcExFilterWheelSetNames;
    int32_t giNumEmFilterWheelSets;
    int32_t giActiveEmFilterWheelSet;
    char** gcEmFilterWheelSetNames;
    int32_t giNumEpFilterWheelSets;
    int32_t giActiveEpFilterWheelSet;
    char** gcEpFilterWheelSetNames;
    int32_t havendfilter;
    int32_t haveexfilter;
    int32_t haveemfilter;
    int32_t haveepfilter;
    int32_t nndfilter;
    int32_t nexfilter;
    int32_t nemfilter;
    int32_t nepfilter;
    int32_t* embandwidth;
    int32_t* exbandwidth;
    int32_t* epbandwidth;
    int32_t* emwavelength;
    int32_t* exwavelength;
    int32_t* epwavelength;
    float* ndindex;         // optical density per ND filter
    void** epfilterstatus;  // one pointer-sized entry per EP filter
    int32_t* ndfilterloc;
    int32_t* exfilterloc;
    int32_t* emfilterloc;
    int32_t* epfilterloc;
    char** ndfiltername;
    char** exfiltername;
    char** emfiltername;
    char** epfiltername;
    int32_t exoffset;
    int32_t emoffset;
    int32_t ndoffset;
    int32_t actndfilter;
    int32_t actexfilter;
    int32_t actemfilter;
    int32_t actepfilter;
    int32_t* epfilterselect;
    int32_t autofilter;
    int32_t uvsafe;
    int32_t iRotSpeed;
    // 15. lenses
    int32_t giNumLenses;
    int32_t giActiveLens;
    char** gcLensNames;
    int32_t* giLensIDs;
    float* gfPixSizes;  // CCD_MAX_CAMERAS rows of giNumLenses values
    float* gfFocusWindows;
    // 16. stage position, micrometres
    float zcoord;
    float xcoord;
    float ycoord;
    // 17. calibration tables
    int32_t ncorf;
    int32_t actcorf;
    int32_t maxncorf;
    struct CorrectionTable* corf;  // CCD_MAX_CORF + 1 records (camera module)
    // 18. registry
    int32_t registry_pid;
    struct KeywordNode* keyword_head;
    // 19. status area and state
    void* message;    // status text widget
    void* msgwindow;  // status window widget
    int32_t ready;
    int32_t iCamStatus;
    int32_t iFileStatus;
    int32_t verbose;
    int32_t cmd_status;
    int32_t iDebugFlag;  // start-up level: 0, 1 (-v), 2 (-d)
} CCDStruct;

// The current display mode and the mode names ("None", "Scratch",
// "Auto Grayscale", "Auto Color", "Point Track").
typedef struct AutoDisplayMode {
    int32_t mode;
    char names[CCD_DISPLAY_MODES][CCD_DISPLAY_MODE_NAME];
    // Per mode, the window (21..70) and wave of each of the first
    // CCD_DISPLAY_FILTERS emission filters.
    int32_t windows[CCD_DISPLAY_MODES][CCD_DISPLAY_FILTERS];
    int32_t waves[CCD_DISPLAY_MODES][CCD_DISPLAY_FILTERS];
} AutoDisplayMode;
extern AutoDisplayMode sAutoDisplayMode;

// The record (NULL before the load and after the shutdown).
extern CCDStruct* ccdstruct;

// Count of acquired images not yet saved.
extern int32_t iUnsavedImages;

// ---- exported field pointers ----
extern char* gcDefaultMacroFile;
extern char** gcPCType;
extern int32_t* giPCPort;
extern int32_t* giPCPortSpeed;
extern char* gcPCResponse;
extern char** gcCamNames;
extern char** gcCCDNames;
extern int32_t* giNumCams;
extern int32_t* giImageMultiple;
extern int32_t* giIntensityOffset;
extern int32_t* giSkipX;
extern int32_t* giSkipY;
extern int32_t* giActiveBinning;
extern int32_t* giCCD_ROI_Type;
extern int32_t* giCamShtrOpenDelay;
extern int32_t* giCamShtrCloseDelay;
extern float* gfCCD_Degrees;
extern int32_t* giCamNum;
extern float* gfExposure;
extern float* gfTargetMaxIntensity;
extern float* gfScopeMag;
extern float* gfScopeMagConfig;
extern int32_t* iNumExShutters;
extern int32_t* iExShutterActive;
extern char** cExSysNames;
extern int32_t* iNumEmShutters;
extern int32_t* iEmShutterActive;
extern char** cEmSysNames;
extern int32_t* nx;
extern int32_t* ny;
extern int32_t* wavelength;
extern int32_t* method;
extern int32_t* iFlipRotate;
extern int32_t* iCalcStats;
extern int32_t* usecorf;
extern int32_t* iPhotoSensorType;
extern int32_t* iUsePhotoSensor;
extern int32_t* iFramesToAvg;
extern int32_t* iContinuousAcq;
extern int32_t* iRmBadPix;
extern int32_t* iNumBadCCDCoords;
extern int32_t* iBadCCDCoords;
extern int32_t* iNumBadImgElems;
extern int32_t* iBadImgElems;
extern int32_t* autoscale;
extern int32_t* diswid;
extern int32_t* disstream;
extern int32_t* diswave;
extern int32_t* giScrWinDepth;
extern int32_t* giDisplayImagesFlag;
extern int32_t* giLaunchViewerFlag;
extern int32_t* giHistogram;
extern int32_t* giTakeImageAfterVisitFlag;
extern float* gfDispSclMin;
extern float* gfDispSclExp;
extern float* gfDispSclMax;
extern uint16_t* gwLastPic;
extern uint16_t* gwLastPic2;
extern uint16_t* gwRawPic;
extern float* gfPhotoSensorValue;
extern float* gfMin;
extern float* gfMax;
extern float* gfMean;
extern float* gfMinRaw;
extern float* gfMaxRaw;
extern float* gfMeanRaw;
extern int32_t* giNumZSecs;
extern int32_t* giTotalPics;
extern int32_t* giNumWaves;
extern int32_t* giNumTimes;
extern int32_t* cMacroLoopType;
extern int32_t* wave;
extern int32_t* iWaveNum;
extern int32_t* iFiltNum;
extern int32_t* iSaveLogFile;
extern int32_t* havezmotor;
extern int32_t* havexymotor;
extern float* gfGUI_XStep;
extern float* gfGUI_YStep;
extern float* gfGUI_ZStep;
extern float* gfMacro_ZStep;
extern int32_t* macro_is_running;
extern int32_t* giNumExFilterWheelSets;
extern int32_t* giActiveExFilterWheelSet;
extern char** gcExFilterWheelSetNames;
extern int32_t* giNumEmFilterWheelSets;
extern int32_t* giActiveEmFilterWheelSet;
extern char** gcEmFilterWheelSetNames;
extern int32_t* giNumEpFilterWheelSets;
extern int32_t* giActiveEpFilterWheelSet;
extern char** gcEpFilterWheelSetNames;
extern int32_t* havendfilter;
extern int32_t* haveexfilter;
extern int32_t* haveemfilter;
extern int32_t* haveepfilter;
extern int32_t* nndfilter;
extern int32_t* nexfilter;
extern int32_t* nemfilter;
extern int32_t* nepfilter;
extern int32_t* embandwidth;
extern int32_t* exbandwidth;
extern int32_t* epbandwidth;
extern int32_t* emwavelength;
extern int32_t* exwavelength;
extern int32_t* epwavelength;
extern float* ndindex;
extern void** epfilterstatus;
extern int32_t* ndfilterloc;
extern int32_t* exfilterloc;
extern int32_t* emfilterloc;
extern int32_t* epfilterloc;
extern char** ndfiltername;
extern char** exfiltername;
extern char** emfiltername;
extern char** epfiltername;
extern int32_t* exoffset;
extern int32_t* emoffset;
extern int32_t* ndoffset;
extern int32_t* actndfilter;
extern int32_t* actexfilter;
extern int32_t* actemfilter;
extern int32_t* actepfilter;
extern int32_t* epfilterselect;
extern int32_t* autofilter;
extern int32_t* uvsafe;
extern int32_t* iRotSpeed;
extern int32_t* giNumLenses;
extern int32_t* giActiveLens;
extern char** gcLensNames;
extern int32_t* giLensIDs;
extern float* gfPixSizes;
extern float* gfFocusWindows;
extern float* zcoord;
extern float* xcoord;
extern float* ycoord;
extern int32_t* ncorf;
extern int32_t* actcorf;
extern int32_t* maxncorf;
extern struct CorrectionTable* corf;
extern int32_t* ready;
extern int32_t* iCamStatus;
extern int32_t* iFileStatus;
extern int32_t* verbose;
extern int32_t* cmd_status;
extern int32_t* iDebugFlag;

// ---- the system description ----

// Writes the active system description file name into `buffer` (at least
// 256 characters); 0, or 1 for a NULL buffer. May update and save the
// setting "MICROSCOPE_CFG_ACTIVE" from config/LastHardwareConfig.
int iGetActiveSystemFileName(char* buffer);

// Reads the system description into `record`; 1, or 0 when the file cannot
// be opened. With a built-in description set (below) a file that does not
// exist is read as that text, with a line saying so.
int iReadSystemDescription(CCDStruct* record, const char* file_name);
// The description read in place of a missing file (NULL: none, the
// default). The program built with the emulated cameras sets one, so that it
// runs on an installation that describes no microscope.
void vSetBuiltInSystemDescription(const char* text);

// Creates the session block "K3D_RUNNING_PID" with this process id, a new
// record with its defaults and the file's values. NULL when the file
// cannot be read.
CCDStruct* psLoadSystemDescription(const char* file_name);

// Points every exported pointer at its field and resets the tables that go
// with a new record; 0, or -1 for NULL.
int iPublishProgramRecord(CCDStruct* record);

// Clears `ccdstruct` and every exported pointer, freeing nothing (for a
// record the caller owns).
void vUnpublishProgramRecord(void);

// Frees the record and its lists, clears `ccdstruct` and every exported
// pointer, and frees "K3D_RUNNING_PID" when it exists (the block this
// process made only while it still holds this process id).
void vFreeSystemDescription(void);

// The start-up summary (printed at start-up level above 0).
void vPrintSystemDescription(const CCDStruct* record);

// Boolean settings read at publication.
extern int32_t giAutoVersionNames;  // "K3D_AUTO_VERSION_NAMES", default 1
extern int32_t giDeconvolve2D;      // "K3D_DECONVOLVE_2D", default 0
// 1 while sections are saved from the deconvolved last image rather than its
// unprocessed copy (a deconvolved snapshot); 0 otherwise.
extern int32_t giWriteDeconvolvedFrame;

// Pixel size in micrometres of the current camera, lens, binning and
// magnification; 0 before publication.
float fGetPixelSizeUm(void);

#ifdef __cplusplus
}
#endif
