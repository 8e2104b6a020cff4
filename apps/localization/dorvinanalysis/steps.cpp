// What every processing step shares: the status line and bar, the engine
// hooks and the interruption of a running step, and the chained file names.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "analysis.hpp"
#include "formkit/formkit.h"
#include "imwin/session.h"
#include "loccommon/engine_run.hpp"
#include "loccommon/loc_names.hpp"
#include "toolutils/talvanutils.h"

using namespace loccommon;

namespace dorvin {

// Gives the processing steps their common services: status text and progress, the hooks an engine
// run calls back, the interrupt question and the chain of file names. A step asks askInterrupt
// first, passes hooks to the run and reports its result through endStep. While the engine works,
// the hooks serve events and route progress to the status line and bar. When a file name changes,
// propagate recomputes the names that depend on it and refreshes the form.
void showStatus(const std::string& text) {
    std::snprintf(g.statusText, sizeof g.statusText, "%s", text.c_str());
    if (g.statusLabel) WMChangeText(g.statusLabel, "%s", g.statusText);
}
void setProgress(int p) {
    g.progress = p;
    if (g.statusBar) WMUpdateField(g.statusBar);
}

std::string statusFileName() {
    char dir[512] = "";
    // An empty result tells the caller that there is no private directory.
    if (IWGetPrivateDirectory(dir, sizeof dir) != 1) return {};
    return std::string(dir) + "/LocalizationAnalysis_stat_" + std::to_string(::getpid()) + ".txt";
}

bool exists(const char* path) {
    struct stat st;
    // An empty path is false without a stat call, and so is a link whose target is gone.
    return path[0] && ::stat(path, &st) == 0;
}

void copyName(char* field, const std::string& name) {
    // Writes up to kName characters and the final null, so the field must have room for kName + 1
    // bytes; a longer name is cut.
    std::snprintf(field, kName + 1, "%s", name.c_str());
}

void propagate(ChangedName which, const char* changed) {
    // Copied first because changed may point into one of the fields rewritten below, as
    // g.reconInput does when the Reconstruction page calls this.
    const std::string name = changed;
    g.names.drift = g.settings.doDrift;
    g.names.tracking = g.settings.doTracking;
    g.names.fiducials = g.settings.findFiducials;
    g.names.localizationOutput = g.locOutput;
    g.names.correctionInput = g.corrInput;
    g.names.driftOutput = g.driftOutput;
    g.names.trackingInput = g.trackInput;
    g.names.trackedOutput = g.trackedOutput;
    g.names.fiducialOutput = g.fiducialOutput;
    g.names.reconstructionInput = g.reconInput;
    g.names.reconstructedImage = g.reconImage;
    propagateNames(g.names, which, name, g.verbose);
    // Six names go back to the form; the localization output and the correction input are passed
    // in but not rewritten.
    copyName(g.driftOutput, g.names.driftOutput);
    copyName(g.trackInput, g.names.trackingInput);
    copyName(g.trackedOutput, g.names.trackedOutput);
    copyName(g.fiducialOutput, g.names.fiducialOutput);
    copyName(g.reconInput, g.names.reconstructionInput);
    copyName(g.reconImage, g.names.reconstructedImage);
    WMUpdateGroup(2);
    if (which == ChangedName::LocalizationOutput) refreshWindowLabel();
    // The widget is null until the Reconstruction page exists, and there is nothing to refresh
    // before that.
    if (g.plotTracks) refreshReconstructionPage();
}

bool askInterrupt() {
    if (!g.busy && g.run.running()) {
        WMShowWarning("Another processing step is running.\nWait for it to finish.");
        return true;
    }
    if (!g.busy) return false;
    // True is returned even if the user declines, because the caller must not start a new step
    // while one is busy.
    if (WMConfirm("Are you sure you want to Interrupt?")) g.run.requestCancel();
    return true;
}

EngineHooks hooks(const char* cancelText) {
    EngineHooks h;
    h.pump = [] { WMProcEvent(0); };
    h.progress = [](int p, const std::string& m) {
        setProgress(p);
        showStatus(m);
    };
    // Captures the pointer and not the text, so cancelText must outlive the hooks; a string
    // literal does.
    h.cancelSent = [cancelText] { showStatus(cancelText); };
    h.logTick = [] { TalvanCheckCaptureLogFile(g.names.logFile.c_str()); };
    return h;
}

void endStep(const StepEnding& e) {
    // Status and warning are independent, and an empty one leaves the form untouched.
    if (!e.status.empty()) showStatus(e.status);
    if (!e.warning.empty()) WMShowWarning("%s", e.warning.c_str());
}

}  // namespace dorvin
