#pragma once
// The Standard experiment design: the one program-wide record that the
// Standard designer form edits, the macro writer turns into an experiment
// macro and the design reader fills back. Plain data; X thread only.

#include <stdint.h>

#include "experiment/experiment_actions.h"

#ifdef __cplusplus
extern "C" {
#endif

// Channel slots of the imaging and of the reference table.
#define DESIGN_NUM_CHANNELS 5
// Action slots of the Actions page.
#define DESIGN_NUM_ACTIONS 50
// Shutters of one kind (illumination or emission) a channel keeps states for.
#define DESIGN_MAX_SHUTTERS 16
// Buffer sizes (terminating zero included).
#define DESIGN_NAME_SIZE 50        // experiment name
#define DESIGN_FILTER_NAME_SIZE 9  // filter names, "%.3dLaser"
#define DESIGN_SHUTTER_NAME_SIZE 32
#define DESIGN_VISIT_LIST_SIZE 128
#define DESIGN_METHOD_NAME_SIZE 64
#define DESIGN_MAX_TAB_PAGES 10

// Focus point when the scan starts (also the reference image's Z position).
enum DesignZStart { DESIGN_Z_MIDDLE = 0, DESIGN_Z_BOTTOM = 1, DESIGN_Z_TOP = 2 };
// Image scan sequence.
enum DesignScanSequence { DESIGN_SEQ_WAVELENGTH_THEN_Z = 1, DESIGN_SEQ_Z_THEN_WAVELENGTH = 2 };

// Menu texts of the three start positions, in index order: "Middle of
// Sample", "Bottom of Sample (most + Z)", "Top of Sample (most - Z)".
extern const char* const gcDesignZStartNames[3];

// One row of the imaging or reference channel table.
typedef struct DesignChannel {
    int iEnabled;  // row in use
    // Index into the excitation filters, then one entry per laser channel
    // (the acquisition-mode table).
    int iAcqMode;
    int iEmFilter;                          // emission filter index
    int iNdFilter;                          // ND filter index
    char cExName[DESIGN_FILTER_NAME_SIZE];  // excitation name or "%.3dLaser"
    char cEmName[DESIGN_FILTER_NAME_SIZE];
    char cNdName[DESIGN_FILTER_NAME_SIZE];
    float fExposure;         // seconds
    char cExposureText[15];  // "%6.4f" of the exposure
    int iExposureEdited;     // the user typed the exposure; cleared on every build
    int iFrequency;          // imaged every Nth time point, >= 1
    // Shutter states, one per shutter of the system in the system's order,
    // each with its "changed" flag.
    int iExShutter[DESIGN_MAX_SHUTTERS];
    int iExShutterChanged[DESIGN_MAX_SHUTTERS];
    int iEmShutter[DESIGN_MAX_SHUTTERS];
    int iEmShutterChanged[DESIGN_MAX_SHUTTERS];
    // Display names of the illumination and the emission shutter choice
    // (the last open shutter of the mode, else the first).
    char cExShutterName[DESIGN_SHUTTER_NAME_SIZE];
    char cEmShutterName[DESIGN_SHUTTER_NAME_SIZE];
    // Data-collection window number and wave index (imaging slots; set by
    // the macro writer's fragments).
    int iWindow;
    int iWave;
} DesignChannel;

// One row of the multiplexed channel table.
typedef struct DesignMultiplexRow {
    float fExposure;  // seconds, starts at 1.0
    int iNdFilter;
    char cExName[12];  // texts start as "---"
    char cEmName[12];
    char cNdName[12];
    char cSource[13];        // excitation source (illumination shutter)
    char cExposureText[15];  // "%6.4f" of the exposure
} DesignMultiplexRow;

typedef struct StandardDesign {
    // ---- general
    char cExperimentName[DESIGN_NAME_SIZE];  // "Scanora3D"; file name + ".exp"
    int iLampsOff;                           // lamps off when finished
    int iFastAcquisition;                    // "USE_FAST_ACQUIRE"
    int iFastShutterMethod;                  // 1 "Exposure", 2 "Z Scan", 3 "Entire Scan"
    int iFastScanType;                       // "FAST_ACQUIRE_SCAN_TYPE", 1
    int iFastReadoutMode;                    // 0 Normal, 1 Slow, 2 Medium, 3 Fast, 4 Very Fast
    int iAlwaysConventionalTLapse;           // "Use Conventional Time-lapse"
    int iFastTimeLapse;  // derived by the writer while it writes (actions read it)
    // Tab pages in page order (Sectioning, Channels, Time-lapse, Points,
    // Panels, Plate when present, Actions) and the index of the page shown.
    void* pTabPages[DESIGN_MAX_TAB_PAGES];  // Widget
    int iNumTabPages;
    int iTabPageShown;

    // ---- Z sectioning
    int iZSectioning;         // 1
    int iNumSections;         // 64
    float fSectionSpacing;    // microns, 0.2
    float fSampleThickness;   // microns, 12.8
    float fZScanStartOffset;  // microns, "Z_SCAN_START" (sign flipped when backward)
    float fZScanEndOffset;    // -(thickness - spacing) with >= 2 sections, else 0
    int iZStartPosition;      // DesignZStart, 0
    int iScanSequence;        // DesignScanSequence, "SCAN_SEQUENCE", 1
    int iZXIScan;             // 0
    int iApplyBacklash;       // "EXP_DESIGN_USE_BACKLASH", 1
    float fBacklash;          // microns, "BACKLASH", 25.0
    float fZScanAdjustment;   // microns, "Z_SCAN_ADJUSTMENT", 0.0
    float fZScanDirection;    // +1 or -1 ("Z_SCAN_DIRECTION" "backward" gives +1)

    // ---- channels and reference image
    DesignChannel sChannel[DESIGN_NUM_CHANNELS];
    int iReferenceImage;  // 0
    int iRefZPosition;    // DesignZStart, 0
    DesignChannel sRefChannel[DESIGN_NUM_CHANNELS];
    int iPolychroic;           // turret position to move in, -1 when unset
    char cPolychroicName[21];  // first name of that turret position
    int iMultiplexed;
    int iMultiplexSet;
    DesignMultiplexRow sMultiplex[2];
    char cMultiplexHint[256];  // set-up instructions of the current set

    // ---- time-lapse
    int iTimeLapse;    // 0
    int iTimePoints;   // 1, 1 to 65535
    int iInterval[4];  // hours, minutes, seconds, milliseconds
    int iTotalTime[4];
    int iCellTracking;                                   // 0
    int iSteadyline;                                     // 0, focus maintenance
    int iAutofocus;                                      // 0, image-based autofocus
    float fSteadylineThreshold;                          // microns, 0.01 to 2, 0.1
    int iSteadylineIterations;                           // 1 to 10, 1
    int iCellTrackMethod;                                // method index
    int iCellTrackChannel;                               // 0-based, -1 = not yet set
    float fCellTrackThreshold;                           // microns, 0 to 1000, -1 = not yet set
    int iCellTrackRoiPercent;                            // 0 to 100, 50
    char cCellTrackMethodName[DESIGN_METHOD_NAME_SIZE];  // current method's name

    // ---- point visiting
    int iPointVisiting;                       // 0
    char cVisitList[DESIGN_VISIT_LIST_SIZE];  // "1,2,5-8", "all"
    int iNumVisitPoints;                      // points the visit list names

    // ---- panels
    int iPanels;                       // 0
    int iPanelOverlap;                 // pixels, 1
    float fPanelSeparation;            // microns, -(overlap x pixel size)
    float fPanelStartX, fPanelStartY;  // stage microns, 0
    float fPanelEndX, fPanelEndY;
    int iShowGrid;             // 1
    int iPanelAutofocus;       // 0
    int iGridRows, iGridCols;  // computed; 1 after a build or builder refresh
    // Conditions the grid was computed for (reported by the writer).
    int iGridImageWidth, iGridImageHeight, iGridBinning, iGridLens;
    float fGridMagnification;

    // ---- plate scan (stage that can hold a microtiter plate)
    int iPlateScan;              // 0
    int iPlateRows, iPlateCols;  // panels per well, 1 to 999, 1
    float fPlateSeparation;      // microns, 10.0
    int iPlatePattern;           // 0 Raster, 1 Serpentine
    int iPlateDoAutofocus;       // "EXP_DESIGN_DO_PLATE_SCAN_AF", 1
    int iPlateAFMethod;          // 1 Steadyline, 2 Image Contrast, 3 Both; 2
    int iPlateAFModel;           // 1 Once Per Well, 2 Each Panel; 1
    int iPlateAFChannel;         // excitation filter index, -1 = not yet set
    float fPlateAFExposure;      // seconds, "MATRIX_AF_EXP", 0.5
    int iPlateAFBinning;         // "MATRIX_AF_BIN", 2
    float fPlateAFLongRange;     // microns, "MATRIX_LONG_AF_RANGE", 40.0
    float fPlateAFShortRange;    // microns, "MATRIX_SHORT_AF_RANGE", 40.0

    // ---- actions (experiment_actions.h)
    ExperimentAction sActions[DESIGN_NUM_ACTIONS];
} StandardDesign;

// The program's design record.
extern StandardDesign gsStandardDesign;

// Sets every field to its program-start value: the values above, all
// channel slots off with frequency 1 and polychroic -1, the actions cleared.
// Hardware-dependent values (acquisition modes, exposures, filters,
// shutters) are taken by the form when it is built.
void vSetStandardDesignDefaults(StandardDesign* design);

#ifdef __cplusplus
}
#endif
