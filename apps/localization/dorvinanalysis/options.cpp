// Command line and settings of DorvinAnalysis.
#include "options.hpp"

#include <strings.h>

#include "imwin/session.h"

namespace dorvin {

// Finds the verbose flag among the program's words and moves settings between the user's stored
// keys and a Settings struct. The read helpers overwrite their target when the lookup returns 1
// and leave it alone otherwise, so the struct must hold its defaults before readSettings runs.
// Once the keys are in, readSettings puts the persistence pair in order. Writing back is a set of
// one key followed by a save.
bool verboseRequested(int argc, char** argv) {
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (a[0] != '-') continue;
        if (strcasecmp(a + 1, "verbose") == 0 || strcasecmp(a + 1, "v") == 0) verbose = true;
        // With "-Input a.lv -v" the file name is skipped and "-v" is seen. A dash word at the very
        // end moves i past argc, which simply ends the loop.
        ++i;  // the word after a dash argument is its value
    }
    return verbose;
}

namespace {
void readBool(const char* key, int& v) {
    int x = 0;
    // Folds a nonzero value to 1: a stored 5 reads as 1.
    if (IWGetConfigBoolean(key, &x) == 1) v = x ? 1 : 0;
}
void readInt(const char* key, int& v) {
    int x = 0;
    if (IWGetConfigInt(key, &x) == 1) v = x;
}
void readFloat(const char* key, float& v) {
    float x = 0;
    if (IWGetConfigFloat(key, &x) == 1) v = x;
}
}  // namespace

void readSettings(Settings& s) {
    readBool("DORVIN_AUTOVERSION_FILES", s.autoVersion);
    readBool("DORVIN_MAX_PRIORITY", s.maxPriority);
    readFloat("DORVIN_LAST_SIGMA", s.sigma);
    readFloat("DORVIN_ALPHA_LOCAL_MAX", s.alphaLocalMax);
    readFloat("DORVIN_TRACK_FIDUCIAL_PERCENT", s.fiducialPercent);
    readFloat("DORVIN_TRACK_MAX_STD", s.trackMaxStd);
    readBool("DORVIN_DO_DRIFT_CORRECTION", s.doDrift);
    readBool("DORVIN_DO_DRIFT_CENTROID", s.driftCentroid);
    readFloat("DORVIN_DRIFT_TIME_INTERVAL", s.driftInterval);
    readFloat("DORVIN_DRIFT_PIX_SIZE", s.driftPixelSize);
    readInt("DORVIN_DRIFT_NUM_WINDOWS", s.driftWindows);
    readBool("DORVIN_TEST_START_CURRENT", s.testStartCurrent);
    readInt("DORVIN_TEST_NUM_FRAMES", s.testFrames);
    readBool("DORVIN_SHOW_LOCALIZATION_VIEWER", s.showViewer);
    readBool("DORVIN_SHOW_DRIFT_RESULTS", s.showDrift);
    readBool("DORVIN_SHOW_RECONSTRUCTION_TOOL", s.showRecon);
    readBool("DORVIN_DO_TRACKING", s.doTracking);
    readBool("DORVIN_FIND_FIDUCIALS", s.findFiducials);
    readInt("DORVIN_GAP_CLOSING_WINDOW", s.gapWindow);
    readFloat("DORVIN_TRACKING_SEARCH_RADIUS", s.searchRadius);
    readFloat("DORVIN_OVERVIEW_RECON_PIX_SIZE", s.reconPixelSize);
    readBool("DORVIN_RECON_PLOT_TRACKS", s.plotTracks);
    readBool("DORVIN_RECON_PLOT_FIDUCIALS", s.plotFiducials);
    readInt("DORVIN_RECON_MIN_TRACKS_ON", s.minTracksOn);
    readInt("DORVIN_RECON_MAX_TRACKS_ON", s.maxTracksOn);
    // Must follow both reads. The defaults 1 and 0 give a maximum of 2, a pair of 5 and 5 gives 6,
    // and 5 and 20 stay as they are.
    if (s.maxTracksOn < s.minTracksOn + 1) s.maxTracksOn = s.minTracksOn + 1;
}

void writeTrackMaxStd(float value) {
    // The cast drops the fraction, so 99.7 is stored as 99.
    IWSetConfigInt("DORVIN_TRACK_MAX_STD", static_cast<int>(value));
    IWSaveUserConfig();
}

}  // namespace dorvin
