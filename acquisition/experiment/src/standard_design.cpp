// The program's Standard design record and its program-start values.

#include "experiment/standard_design.h"

#include <string.h>

// Holds the one global design record and gives it its start values. A static object's constructor
// runs the defaults function while the program's static objects are set up, so code in main finds
// a filled record. The function zeroes the record before it sets anything, so a field it does not
// set starts as zero or empty text.
static_assert(DESIGN_NUM_ACTIONS == MAX_EXPERIMENT_ACTIONS, "one design row per action");

StandardDesign gsStandardDesign;

const char* const gcDesignZStartNames[3] = {"Middle of Sample", "Bottom of Sample (most + Z)",
                                            "Top of Sample (most - Z)"};

namespace {

void vClearChannel(DesignChannel* channel) {
    memset(channel, 0, sizeof *channel);
    // 1 images the channel at every time point; the zero left by memset would be no valid step.
    channel->iFrequency = 1;
    channel->iWindow = -1;  // the form selects no window: the writer sends no USEWIN
    channel->iWave = -1;
}

}  // namespace

extern "C" void vSetStandardDesignDefaults(StandardDesign* d) {
    memset(d, 0, sizeof *d);
    strcpy(d->cExperimentName, "Scanora3D");
    d->iFastShutterMethod = 1;
    d->iFastScanType = 1;

    d->iZSectioning = 1;
    d->iNumSections = 64;
    d->fSectionSpacing = 0.2f;
    d->fSampleThickness = 12.8f;
    d->fZScanStartOffset = 0.0f;
    // Agrees with the values above: 64 sections of 0.2 make 12.8, and the 63 steps between them
    // span 12.6.
    d->fZScanEndOffset = -12.6f;
    d->iZStartPosition = DESIGN_Z_MIDDLE;
    d->iScanSequence = DESIGN_SEQ_WAVELENGTH_THEN_Z;
    d->iApplyBacklash = 1;
    d->fBacklash = 25.0f;
    d->fZScanDirection = -1.0f;

    for (int i = 0; i < DESIGN_NUM_CHANNELS; i++) {
        vClearChannel(&d->sChannel[i]);
        vClearChannel(&d->sRefChannel[i]);
    }
    d->iPolychroic = -1;
    d->iMultiplexSet = -1;
    for (auto& row : d->sMultiplex) {
        row.fExposure = 1.0f;
        // Text and number hold the same exposure, so change both together.
        strcpy(row.cExposureText, "1.0000");
        strcpy(row.cExName, "---");
        strcpy(row.cEmName, "---");
        strcpy(row.cNdName, "---");
        strcpy(row.cSource, "---");
    }

    d->iTimePoints = 1;
    d->fSteadylineThreshold = 0.1f;
    d->iSteadylineIterations = 1;
    d->iCellTrackChannel = -1;
    d->fCellTrackThreshold = -1.0f;
    d->iCellTrackRoiPercent = 50;

    d->iPanelOverlap = 1;
    d->iShowGrid = 1;
    d->iGridRows = 1;
    d->iGridCols = 1;

    d->iPlateRows = 1;
    d->iPlateCols = 1;
    d->fPlateSeparation = 10.0f;
    d->iPlateDoAutofocus = 1;
    d->iPlateAFMethod = 2;
    d->iPlateAFModel = 1;
    d->iPlateAFChannel = -1;
    d->fPlateAFExposure = 0.5f;
    d->iPlateAFBinning = 2;
    d->fPlateAFLongRange = 40.0f;
    d->fPlateAFShortRange = 40.0f;
}

namespace {

// The record holds its program-start values before main runs.
struct DesignStartValues {
    // gsStandardDesign is defined earlier in this file and so is ready here. Static objects of
    // other source files have no fixed order against this one and must not read the record in
    // their constructors.
    DesignStartValues() { vSetStandardDesignDefaults(&gsStandardDesign); }
} design_start_values;

}  // namespace
