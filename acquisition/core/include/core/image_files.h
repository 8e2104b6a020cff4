#pragma once
// The image files of Scanora3D: the table of open files (`gsFileInfo`), file
// IDs, naming and the data folder, opening (OPF), writing sections with their
// extended-header values (WRT, WRTF, WRT2, WRT2F), closing with the final
// header (CLF, CLF_SETHEADER, CLF2, CLF2_SETHEADER, CLF_DORVIN), the
// close-all and the parking of streams of a large second file set. X thread
// only, no locks.

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- the file table ----

// Slots of the table; files take slots FILE_FIRST_SLOT..FILE_TABLE_SIZE-1
// and use the stream slot + 1.
#define FILE_TABLE_SIZE 10000
#define FILE_FIRST_SLOT 135
// Files that may be open at once (the free slots).
#define FILE_MAX_OPEN (FILE_TABLE_SIZE - FILE_FIRST_SLOT)

// Fixed file IDs. IDs from FILE_ID_SPECIAL_FIRST up name special files.
#define FILE_ID_CURRENT 9999900  // the current file of OPF
#define FILE_ID_SPECIAL_FIRST 9999990
#define FILE_ID_ORDINARY_LAST 9999989
#define FILE_ID_REFERENCE 9999991    // reference file without a point list
#define FILE_ID_CALIBRATION 9999997  // calibration file being read or written
#define FILE_ID_SCRATCH 9999998      // the main window's scratch file

// Channels with statistics, and wavelength slots of a record.
#define FILE_STAT_WAVES 5
#define FILE_MAX_WAVES 10
// Title length (characters, without the NUL).
#define FILE_TITLE_MAX 79
// Size of the name buffers (cNextImageFileName, gcFileNameGlobal).
#define FILE_NAME_SIZE 256

// Section orders of a record.
#define FILE_SEQUENCE_WZT 1  // channels fastest, then Z, then T
#define FILE_SEQUENCE_ZWT 2  // Z fastest, then channels, then T

// One image file of the table.
typedef struct FileInfo {
    int32_t fileId;       // ID by which commands name the file
    int32_t stream;       // image stream (slot + 1)
    int32_t isOpen;       // 1 while the record is in use
    int32_t streamOpen;   // 1 while the stream is open (0: parked)
    int32_t framesSaved;  // sections written; imageNumber + 1 after close
    int32_t nz;
    int32_t nw;
    int32_t nt;           // time points times panels
    int32_t imageNumber;  // last written section, -1 before the first
    int32_t z;            // position of the last written section, -1 before
    int32_t w;
    int32_t t;
    int32_t sequence;                    // FILE_SEQUENCE_WZT or FILE_SEQUENCE_ZWT
    float waveMin[FILE_STAT_WAVES];      // smallest section minimum per channel
    float waveMax[FILE_STAT_WAVES];      // largest section maximum per channel
    float waveMeanSum[FILE_STAT_WAVES];  // sum of section means per channel
    float waves[FILE_MAX_WAVES];         // channel wavelengths, nm
    double sectionTime;                  // last section, seconds since the experiment start
    double startTime;                    // wall clock at creation; then the first section's time
    char* path;                          // full path (owned)
    char* name;                          // last component of the path (owned)
    char title[FILE_TITLE_MAX + 1];
    FILE* log;  // the image log, NULL when closed
} FileInfo;

// One pointer per slot, each to its record of gsFileInfoList.
extern FileInfo* gsFileInfo[FILE_TABLE_SIZE];
extern FileInfo gsFileInfoList[FILE_TABLE_SIZE];

// The second file set: file IDs in visit order, their count and the current
// index; the stage points to visit, their count and the current index.
extern int32_t giOpenFileTable[FILE_TABLE_SIZE];
extern int32_t giNumOpenFiles;
extern int32_t giCurrentFile;
extern int32_t giPointVisitTable[FILE_TABLE_SIZE];
extern int32_t giNumOpenPoints;
extern int32_t giCurrentPoint;

// The name the next open uses, the next title and the path of the file OPF
// opened last.
extern char cNextImageFileName[FILE_NAME_SIZE];
extern char cNextImageTitle[FILE_TITLE_MAX + 2];
extern char gcFileNameGlobal[FILE_NAME_SIZE];

// The open record with that ID (slots in order), or NULL.
FileInfo* psFindFileInfo(int fileId);
// The open record whose name equals `name` exactly, or NULL.
FileInfo* psFindFileInfoByName(const char* name);
// Takes the first free slot and opens the stream with `mode` ("new" creates
// the header and extended header, "ro" reads). NULL for a negative ID (with
// its dialog), a full table, or a library error (record released, dialog).
FileInfo* psCreateFileInfo(int fileId, const char* path, const char* mode, int nz, int nw, int nt,
                           int sequence);
// Closes the stream when asked, frees path and name and marks the record
// free. A record that is not open is reported on standard error.
void vReleaseFileInfo(FileInfo* record, int closeStream);

// The common open of OPF and the scratch file: names the file, asks before
// overwriting and writes the header of the new file. 0 success, 1 cancelled
// or refused (cmd_status -1), -1 failure.
int iOpenImageFile(int fileId, const char* name, const char* title, int alwaysAsk);
// Opens the main window's scratch file (ID 9999998, room for 250 sections)
// after asking for its name, or closes it when it is open (always with
// `forceClose`, which does nothing when none is open). 1 opened, 0 closed
// (or nothing to do), -1 failure.
int iToggleScratchFile(int forceClose);
// The scratch file's record while it is open, else NULL.
extern FileInfo* sGUI_FileInfo;
// Sections a scratch file holds at most.
#define FILE_SCRATCH_SECTIONS 250

// The modal name dialog: 1 OK (name and title copied out), 0 Cancel.
// `titleOut` may be NULL.
int get_image_filename_and_title(char* nameOut, char* titleOut);

// 0 only letters, digits, '-', '.', '/', '_'; 1 contains white space; 2 another
// character; 3 empty (or NULL).
int iCheckFileNameChars(const char* name);
// The folder for new files (the verified data folder, or K3D_DATA when it may
// override it and is usable). The text belongs to the settings store.
const char* cGetValidDataDirectory(void);
// Restores the data folder after a run that wrote into a plate sub-folder.
void vRestoreDataDirAfterRun(void);
// "User: %s Host: %s Time: %s" (at most 80 characters), valid until the next
// call.
const char* cGetHeaderUserLine(void);
// The largest number of points offered deconvolution during an experiment.
int iGetMaxDeconPoints(void);
// The name of the last successful open as it was before numbering changed it.
const char* cGetOpenedImageFileName(void);

// Automatic numbering of `name` in place (FILE_NAME_SIZE bytes): the trailing
// number increased by one with a carry through at most three digits; a name
// not ending in a digit is left alone.
void vIncrementFileNameNumber(char* name);

// The experiment start time (seconds; -1 unset) that section times count
// from.
void vResetExperimentStartTime(void);
double dGetExperimentStartTime(void);

// ---- writing and closing ----

// Saves the last image as the next section of the file with its
// extended-header values: its unprocessed copy when one was kept, unless
// giWriteDeconvolvedFrame is set; rewrites the header when
// `rewriteHeader` is set. 0 saved (also after a No to "no unsaved images"
// and for a NULL record, after its dialog), -1 failure.
int iSaveImageToFile(FileInfo* record, int rewriteHeader);
// Closes the file with its final header; `dims` (z, w, t, panels) or NULL to
// fit the counts to the sections written. Starts the viewer on the path when
// `launchViewer` is set and a section was written. 0 closed, -1 removed (no
// section, or a panel file without a whole time point) or not open.
int iCloseImageFile(FileInfo* record, int launchViewer, const int* dims, int isReference);
// Closes the ordinary files (IDs up to 9999989 and 9999991) and/or the
// special ones (above 9999989); with `advanceName` the next name is numbered.
// 1 when any file was closed, else 0.
int iCloseAllImageFiles(int ordinary, int special, int advanceName);
// Parks a record: writes the header (file sync with `sync`), closes stream
// and log.
void vCloseFileStream(FileInfo* record, int sync);
// Unparks a parked record. 0 (also when nothing was to do), 1 on failure
// (record released, dialog).
int iReopenFileStream(FileInfo* record);

// The program that shows a closed file ("LVview"), started with the path as
// its one argument and not waited for. Tests may point it elsewhere; NULL
// restores the default.
void vSetImageViewerProgram(const char* program);
// Starts that program on `path` (one argument, no shell) without waiting.
void vLaunchImageViewer(const char* path);

// ---- macro commands ----

void openfile_OPF(void* args);
void vWRT_com(void* args);
void vWRTF_com(void* args);
void vWRT2_com(void* args);
void vWRT2F_com(void* args);
void vCLF_com(void* args);
void vCLF_SETHEADER_com(void* args);
void vCLF2_com(void* args);
void vCLF2_SETHEADER_com(void* args);
void vWRT_HDRS_com(void* args);
void vNEXTFILE_com(void* args);
void vCLF_DORVIN_com(void* args);

// ---- what the files take from the camera module ----

// The current camera as the section writer and the file header see it.
typedef struct ImageFileCamera {
    float max_value;                  // largest pixel value (2^bits - 1)
    int32_t bits;                     // bits per pixel
    float gain;                       // current gain factor
    int32_t binning;                  // current binning
    char name[64];                    // camera name
    char type[64];                    // camera type (sensor)
    double time_stamp;                // acquisition time of the last image, seconds; < 0 none
    int32_t chip_width, chip_height;  // sensor columns and rows
    int32_t binning_options;          // binnings 1 to this many
} ImageFileCamera;

// The camera module's source of these facts (called for every header and
// section; fills *out and returns 0). NULL: the program record's camera
// names, binning and image size as the chip, one binning option, 16 bits,
// gain 1 and no time stamp.
void vSetImageFileCameraSource(int (*source)(ImageFileCamera* out));
// The facts of the current camera from the source.
void vGetImageFileCamera(ImageFileCamera* out);

// ---- seams for tests ----

// The dialogs and the session log of this module. NULL members keep the
// form library's default (WMConfirm, WMConfirmError, WMShowWarning,
// WMPostInfo, WMLogMessage, the name dialog).
typedef struct ImageFilesUi {
    int (*confirm)(const char* text);  // 1 yes, 0 no
    void (*error)(const char* text);
    void (*warning)(const char* text);
    void (*info)(const char* text, int seconds);
    void (*log)(const char* text);
    int (*ask_name)(char* name, char* title);  // 1 OK, 0 Cancel
    // The two-button question (WMQuestion): 1 first, 2 second, 0 Cancel.
    int (*question)(const char* text, const char* first, const char* second);
} ImageFilesUi;
void vSetImageFilesUi(const ImageFilesUi* ui);

// Frees every record and resets the table, the names and the start time.
void vResetImageFilesForTests(void);

#ifdef __cplusplus
}
#endif
