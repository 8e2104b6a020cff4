// What the files of DorvinAnalysis share: the program's state, its image
// streams, and the calls from one page or dialog to another.
#pragma once

#include <X11/Intrinsic.h>

#include <string>
#include <vector>

#include "loccommon/engine_run.hpp"
#include "loccommon/loc_names.hpp"
#include "loccommon/region.hpp"
#include "options.hpp"

namespace dorvin {

constexpr int kStream = 1;       // the input image
constexpr int kEditStream = 2;   // an image changed in place
constexpr int kCheckStream = 3;  // the input looked at again before a run
constexpr int kName = 256;

// The program's settings, input, region, file names and running step, and
// the widgets that follow them.
struct State {
    dorvin::Settings settings;
    bool verbose = false;
    char input[kName + 1] = "";
    bool inputOpen = false;
    int inputWindow = -1;
    int nt = 0;
    float numericalAperture = 1.0f;
    double photonFactor = 1.0;
    loccommon::Region region;
    char locOutput[kName + 1] = "", corrInput[kName + 1] = "", driftOutput[kName + 1] = "";
    char trackInput[kName + 1] = "", trackedOutput[kName + 1] = "";
    char fiducialOutput[kName + 1] = "", reconInput[kName + 1] = "", reconImage[kName + 1] = "";
    char fiducialInput[kName + 1] = "";
    loccommon::ChainNames names;
    int reconMethod = 0;
    float precisionMin = 5, precisionMax = 100;
    int longestTrack = 50;
    bool fiducialChosen = false;
    std::vector<Widget> driftFields, trackFields;
    Widget trackTool = nullptr, fiducialTool = nullptr, fiducialField = nullptr;
    Widget plotTracks = nullptr, plotFiducials = nullptr, precisionCaption = nullptr;
    Widget precisionMinField = nullptr;
    std::vector<Widget> persistence;
    int startAtCurrent = 0;
    bool busy = false;
    char statusText[101] = " ";
    int progress = 0;
    loccommon::EngineRun run;
    std::string base;
    Widget statusLabel = nullptr, statusBar = nullptr, runTool = nullptr, queueTool = nullptr;
    Widget driftTool = nullptr, windowLabel = nullptr, locField = nullptr;
    Widget selectButton = nullptr, currentToggle = nullptr;
};

extern State g;

// The status line, the progress bar and the status file of the engines.
void showStatus(const std::string& text);
void setProgress(int p);
std::string statusFileName();
bool exists(const char* path);

// A file name field's new text.
void copyName(char* field, const std::string& name);
// The names that follow a changed one, into their fields.
void propagate(loccommon::ChangedName which, const char* changed);

// True when a step runs: a busy step is asked to stop, a step without the
// busy flag (fiducial correction, reconstruction) is waited for.
bool askInterrupt();
// The engine run's hooks: events served, progress and status shown.
loccommon::EngineHooks hooks(const char* cancelText);
void endStep(const loccommon::StepEnding& e);

// The input image; with `windowGone` its window is closing and keeps what
// was drawn on it.
void closeInput(bool windowGone = false);
void enableInputControls(bool on);
void inputChanged(void*);
// The input checked again as it was when opened, with the same messages;
// false when it is no longer a usable time series.
bool inputStillUsable();

// The processing region and its dialog.
void showRegionBox();
void selectRegion(void*);
void resetRegionButton(void*);
void regionDetails(void*);

// The localization's settings, region and threads as the window has them.
void setLocalizationParameters(loccommon::LocalizationArguments& a);
// The region's frames, from the shown one with "Start at current frame".
loccommon::FrameRange requestedFrames();
// Removes the parameter test's files.
void deleteTestFiles();
void addToQueue(void*);
// The time window label of the correction input's time stamps.
void refreshWindowLabel();
// The Reconstruction page follows the tracks of its input table.
void refreshReconstructionPage();
// The fiducial controls follow the picks on the fiducial graph.
void watchFiducialSelection();
// Forgets the fiducial labels of the input window, removing them from it
// with `fromWindow`.
void removeFiducialLabels(bool fromWindow);
// Closes the results viewer, taking its marks off the window.
void closeResultsViewer();

// A settings key changed by its control, and saved.
void boolKey(const char* key, int* v);
void floatKey(const char* key, int decimals, float v);
void intKey(const char* key, int v);
// The groups that follow their toggles, and the fiducial step that waits
// for a chosen fiducial.
void setGroupSensitivity();

// The main window and its pages, in the order they stand.
void buildWindow();
void buildLocalizationPage();
void buildCorrectionPage();
void buildTrackingPage();
void buildReconstructionPage();

// Closes the input and the test files and ends the program.
void quit(int);
void done(void*);

}  // namespace dorvin
