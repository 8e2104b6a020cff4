#pragma once
// The processing-function framework: the library holds main, the standard
// dialog and the section loop; a program supplies IPAppSpecifics, in which it
// names its dialog, declares its file slots and registers its routines.
// The application record IPAppRecord is shared with the programs field by
// field, so its layout is part of the interface. Every function is extern "C".

#include <X11/Intrinsic.h>

#ifdef __cplusplus
extern "C" {
#endif

#define IP_SLOTS 11
#define IP_CALLBACKS 32
#define IP_MAX_WAVES 5

// A program routine as kept in the callback table; each code calls it with
// its own arguments (see the codes below), so callers cast to this type.
typedef void (*IPFunction)(void);
// Display-change handler of a slot: its int argument and the X client message.
typedef void (*IPDisplayChangeFn)(int argument, XEvent* notice);

// Slot kinds.
enum IPSlotKind {
    IP_SLOT_UNUSED = -1,
    IP_SLOT_INPUT_OPEN = 0,
    IP_SLOT_OUTPUT_NAMED = 1,
    IP_SLOT_INPUT_DECLARED = 2,
    IP_SLOT_OUTPUT_DECLARED = 3
};

// Section modes.
enum IPSectionMode { IP_ALL_SECTIONS = 0, IP_CURRENT_SECTION = 3, IP_CURRENT_SECTION_OPEN = 4 };

// Processing types.
enum IPProcType { IP_PER_SECTION = 0, IP_PER_WAVE_TIME_PANEL = 1, IP_PER_WAVE_PANEL = 2 };

// Callback codes: 0-10 the slots' own callbacks (called with the slot).
enum IPCallbackCode {
    IP_CB_INPUT_READ = 12,      // any input opened (argument)
    IP_CB_INPUT_CLOSING = 14,   // first input about to be replaced (slot)
    IP_CB_OPTIONS = 15,         // add option widgets (argument)
    IP_CB_BUFFERS_READY = 16,   // buffers allocated (argument)
    IP_CB_PROCESS = 17,         // type 0: (int[3], float[3], argument); else (argument)
    IP_CB_INPUT_CLOSED = 18,    // (argument)
    IP_CB_DONE = 19,            // Done pressed (no arguments)
    IP_CB_INTERRUPT = 20,       // interrupt confirmed (argument)
    IP_CB_REGION_CHANGED = 21,  // (argument)
    IP_CB_BUTTONS = 22,         // (argument, IPAppRecord*)
    IP_CB_WHOLE_RUN = 23,       // replaces output handling and loops (argument)
    IP_CB_WAVE_TOGGLE = 24,     // (argument)
    IP_CB_REGION_DRAWN = 25,    // (argument)
    IP_CB_LOOPS_DONE = 26,      // (argument)
    IP_CB_COMMAND_LINE = 27,    // (int* argc, char** argv)
    IP_CB_OUTPUT_NAMED = 29,    // (argument)
    IP_CB_RUN_CHECK = 30,       // (int* ok, argument)
    IP_CB_RUN_END = 31          // (argument)
};

typedef struct IPAppRecord {
    char title[64];
    int menuX, menuY;
    char dataFolder[256];
    char slotNames[IP_SLOTS][256];
    int slotKinds[IP_SLOTS];
    int outputList[IP_SLOTS];
    char slotLabels[IP_SLOTS][20];
    int slotFlags[IP_SLOTS];
    int slotAutoFill[IP_SLOTS];
    int outputDataType;  // pixel mode of a new output; 3 keeps the input's
    int slotModes[IP_SLOTS];
    float* slotBuffers[IP_SLOTS];
    int inputExtent[12];  // first, last, step of X, Y, Z, T of the first input
    int x0, y0, nx, ny;
    int totalSections;
    int x1, y1;
    int z0, z1, dz;
    int zCount;
    int t0, t1, dt;
    int tCount;
    int waveCount;
    Widget regionFields[10];  // x0, y0, width, height, t0, t1, dt, z0, z1, dz
    Widget selectRegionButton, programWidget, doItButton;
    int applyToEnabled, optionsEnabled;
    Widget scratchSizeLabel, applyToMenu, displayInColorToggle;
    Widget waveToggles[IP_MAX_WAVES];
    int waveSelected[IP_MAX_WAVES];
    int waveValues[IP_MAX_WAVES];
    int panelCount;
    int sectionMode;
    char dimensionsText[40];
    char columnsText[40], rowsText[40];
    char waveListText[40];
    float waveScaling[IP_MAX_WAVES][4];
    IPDisplayChangeFn displayChangeFns[IP_SLOTS];
    int displayChangeArgs[IP_SLOTS];
    IPFunction callbacks[IP_CALLBACKS];
    int callbackArgs[IP_CALLBACKS];
    int appendMode;
    int curIn[4];   // z, w, t, p of the section being read
    int curOut[4];  // z, w, t, p of the section being written
    int noAutoscale;
    int procType;
    int inCore;
    int noAutoIO;
    int noAppend;
    int batch;
    int exitOnInputClose;
    char helpTag[64];
    char filenameModifier[64];
} IPAppRecord;

extern IPAppRecord* region;
extern int __argc_save;
extern char** __argv_save;
extern const char* XY_str;  // "X/Y/Width/Height"
extern const char* Z_str;   // "Z (Start/End/Inc)"
extern const char* W_str;   // "Wavelengths"
extern const char* T_str;   // "Time (Start/End/Inc)"

// Supplied by the program; called once by main before the dialog is built.
void IPAppSpecifics(void);

// ---- runs and options ----
void IPStartCMD(void);
// Reads the standard options from argv[2] on (argv[1] is the input).
void IPGetCMD(int* argc, char** argv);
// Done: the program's code 19 may cancel; then IPShutdown.
void IPQuit(void);
// Closes the inputs, deletes an open current-section output and exits 0.
void IPShutdown(void);

// ---- configuration ----
void IPSetMenuTitle(const char* text);
void IPSetHelpTag(const char* text);
void IPSetFilenameModifier(const char* text);
void IPSetMenuLoc(int x, int y);
void IPAddInput(int slot, const char* label, int flag, int autoFill, IPFunction fn, int argument);
void IPAddOutput(int slot, const char* label, int flag, int autoFill, IPFunction fn, int argument);
void IPSetCustRoutine(int code, IPFunction fn, int argument);
void IPSetCusProc(int code, IPFunction fn, int argument);
void IPSetDisChgHandler(int slot, IPDisplayChangeFn fn, int argument);
void IPSetDataPtr(int slot, float* buffer);
float* IPGetDataPtr(int slot);
void IPSetSclParam(int wave, const float scaling[4]);
void IPSetProcType(int type);
void IPSetIncoreProc(void);
void IPSetNoAutoIO(void);
void IPSetNoAppend(void);
void IPSetAutoDoIt(int flag);
void IPSetQuitCancel(int flag);
void IPSetNoresize(int flag);
void IPEnableRGB(int flag);
void IPEnableStatusBar(int flag);
void IPEnableDefaultOutput(int flag);
void IPEnableDataType(int flag);
void IPEnableDoSec(void);
void IPSetFirstWaveMMM(float min, float max, float mean);
void IPSetUseScratchInput(int flag);
void IPCanAddHeaderLabels(int flag);
void IPSetMustMatchZToAppend(int flag);
void IPCanSupportPanelFiles(int flag);
void IPCheckOverwrite(int flag);
void IPSetDefOutPutMode(int mode);
void check_autoscale(void);
void IPGetFilename(int slot, char* buffer);
void IPGetRegionInfo(int info[12], int waves[5]);
void IPGetRegionInfo2(int info[15], int waves[5]);
void IPGetRegionWidgets(Widget widgets[12]);
void IPGetCurZWT(int zwt[6]);
void IPGetCurZWTP(int zwtp[8]);

// ---- dialog and slots ----
void IPGetIFile(int slot);
void IPGetOFile(int slot);
// 1 when the output may be written (new, replaced or appended to), else 0.
int IPCheckOFile(int slot);
void IPBuildOutputFilename(void);
void IPSetWindowColors(int stream);
void IPReinitEverything(void);
void ResetRegion(void);
void SelectRegionCB(void);
void update_region(int* rect);
void RegionDetailsCB(void);
void SetupRegionDetailsMenu(void);
void ViewLabels(void);
void UpdateLabelsMenu(void);

// ---- Do It ----
void IPDoIt(void);
// Processes pending events; the interrupt flag.
int IPCheckInterrupt(void);
// Ends the run as failed from a program's routine (one that reads or
// writes itself): the message is shown (batch: standard error, exit 1) and
// the run's output is handled as after a failed transfer.
void IPFailRun(const char* text);
void IPUpdateStatusBar(int percentage);
void update_status_comp_cb(int value);
void IPPostInfo(const char* text);
// 1 when the values fit the pixel mode; else they are clamped and 0. The
// mean may be NULL.
int IPCheckModeMMM(int mode, float* min, float* max, float* mean);
int IPCalcTotalNoSecs(void);

// ---- by-reference twins ----
void ipsetmenutitle_(const char* text);
void ipsethelptag_(const char* text);
void ipsetfilenamemodifier_(const char* text);
void ipsetmenuloc_(int* x, int* y);
void ipaddinput_(int* slot, const char* label, int* flag, int* autoFill, IPFunction fn,
                 int* argument);
void ipaddoutput_(int* slot, const char* label, int* flag, int* autoFill, IPFunction fn,
                  int* argument);
void ipsetcustroutine_(int* code, IPFunction fn, int* argument);
void ipsetdischghandler_(int* slot, IPDisplayChangeFn fn, int* argument);
void ipsetdataptr_(int* slot, float* buffer);
float* ipgetdataptr_(int* slot);
void ipsetsclparam_(int* wave, const float scaling[4]);
void ipsetproctype_(int* type);
void ipsetincoreproc_(void);
void ipsetnoautoio_(void);
void ipsetnoappend_(void);
void ipsetautodoit_(int* flag);
void ipsetquitcancel_(int* flag);
void ipsetnoresize_(int* flag);
void ipenablergb_(int* flag);
void ipenablestatusbar_(int* flag);
void ipenabledefaultoutput_(int* flag);
void ipenabledatatype_(int* flag);
void ipenabledosec_(void);
void ipsetfirstwavemmm_(float* min, float* max, float* mean);
void ipsetusescratchinput_(int* flag);
void ipcanaddheaderlabels_(int* flag);
void ipsetmustmatchztoappend_(int* flag);
void ipcansupportpanelfiles_(int* flag);
void ipsetdefoutputmode_(int* mode);
void ipgetfilename_(int* slot, char* buffer);
void ipgetregioninfo_(int info[12], int waves[5]);
void ipgetregioninfo2_(int info[15], int waves[5]);
void ipgetregionwidgets_(Widget widgets[12]);
void ipgetcurzwt_(int zwt[6]);
void ipgetcurzwtp_(int zwtp[8]);
void ipsetwindowcolors_(int* stream);
void ippostinfo_(const char* text);
void ipupdatestatusbar_(int* percentage);
int ipcheckinterrupt_(void);

#ifdef __cplusplus
}
#endif
