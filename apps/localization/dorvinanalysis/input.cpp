// The input image: the file or window given, checked and opened, the names
// it proposes, and its window closing.
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "analysis.hpp"
#include "formkit/formkit.h"
#include "formkit/window_lock.h"
#include "imwin/imfile.h"
#include "imwin/window.h"
#include "imwin/window_interface.h"
#include "loccommon/loc_names.hpp"
#include "loccommon/psf_sigma.hpp"
#include "loccommon/region.hpp"
#include "lvlens/lvlens.h"
#include "toolutils/talvanutils.h"

using namespace loccommon;

namespace dorvin {

void closeInput(bool windowGone) {
    removeFiducialLabels(!windowGone);
    if (g.inputOpen) {
        if (g.inputWindow > 0) {
            CancelSelectRegion(kStream);
            WMCancelDisplayChange(kStream);
        }
        IMClose(kStream);
    }
    g.inputOpen = false;
    g.inputWindow = -1;
}

void enableInputControls(bool on) {
    WMSetSensitiveField(g.locField, on);
    WMSetSensitiveField(g.runTool, on);
    WMSetSensitiveField(g.queueTool, on);
    const bool window = on && g.inputWindow > 0;
    WMSetSensitiveField(g.selectButton, window);
    WMSetSensitiveField(g.currentToggle, window);
}

namespace {

void refuseInput() {
    WMConfirmError("Could not use this image as an input.");
    g.input[0] = '\0';
    WMUpdateGroup(1);
    enableInputControls(false);
}

// The input window is closing (display change 681): the input goes.
void inputWindowEvent(void*, XEvent* event) {
    const int code = event && event->type == ClientMessage ? event->xclient.data.s[5] : 0;
    if (code != 681) return;
    closeInput(true);
    deleteTestFiles();
    g.input[0] = '\0';
    enableInputControls(false);
    WMUpdateGroup(1);
}

}  // namespace

namespace {

void inappropriate(const char* name) {
    WMConfirmError(
        "Inappropriate Input File:\n\n%s\n\nLocalization Analysis requires a single-Z, "
        "single-Panel,\nsingle-Channel, multi-Time image.",
        name);
}

bool timeSeries(int stream) {
    int nz = 0, nw = 0, nt = 0, order = 0;
    IMRtZWT(stream, &nz, &nw, &nt, &order);
    return !(nz > 1 || nw > 1 || nt < 2);
}

}  // namespace

bool inputStillUsable() {
    const int check = IMCheckFile(g.input);
    if (check != 0) {
        WMConfirmError("Invalid Input File:\n\n%s\n\n%s", g.input, IMRtErrText(check));
        return false;
    }
    if (IMOpen(kCheckStream, g.input, "ro") != 0) {
        WMConfirmError("Could not open input file:\n%s\n", g.input);
        return false;
    }
    const bool usable = timeSeries(kCheckStream);
    IMClose(kCheckStream);
    if (!usable) inappropriate(g.input);
    return usable;
}

void inputChanged(void*) {
    closeInput();
    if (!g.input[0]) {
        enableInputControls(false);
        return;
    }
    const int kind = IWFileExist(g.input);
    if (kind < 0 || (kind == 0 && IMCheckFile(g.input) != 0)) {
        WMConfirmError("\"%s\" is not a valid input.", g.input);
        if (kind == 0) g.input[0] = '\0';
        WMUpdateGroup(1);
        enableInputControls(false);
        return;
    }
    const int check = IMCheckFile(g.input);
    if (check != 0) {
        WMConfirmError("Invalid Input File:\n\n%s\n\n%s", g.input, IMRtErrText(check));
        return refuseInput();
    }
    if (IMOpen(kStream, g.input, "ro") != 0) {
        WMConfirmError("Could not open input file:\n%s\n", g.input);
        return refuseInput();
    }
    int nx = 0, ny = 0, nz = 0, nw = 0, nt = 0, order = 0;
    IMRtXY(kStream, &nx, &ny);
    IMRtZWT(kStream, &nz, &nw, &nt, &order);
    if (!timeSeries(kStream)) {
        IMClose(kStream);
        inappropriate(g.input);
        return refuseInput();
    }
    g.inputOpen = true;
    g.nt = nt;
    g.inputWindow = kind > 0 ? kind : -1;
    g.region.nx = nx;
    g.region.ny = ny;
    g.region.nz = nz;
    resetRegion(g.region, true, nx, ny, nz, nt);

    int lens = 0;
    LVL_LensStruct record{};
    if (IMRtLensID(kStream, &lens) == 0 && LVL_iGetLensStruct(lens, &record) == 0)
        g.numericalAperture = record.numerical_aperture;
    double factor = 0;
    const bool read = IMRtExHdrValueZWT(kStream, 0, 0, 0, 13, &factor) == 0;
    g.photonFactor = usablePhotonFactor(read, factor);

    std::string source = g.input;
    if (g.inputWindow > 0) {
        char shown[kName + 1] = "";
        const std::string own = "WIN" + std::to_string(g.inputWindow);
        if (IWRtFilenameFromWin(g.inputWindow, 0, shown) == 1 && shown[0] &&
            !std::strstr(shown, own.c_str())) {
            if (TalvanIsADatabaseURI(shown)) {
                WMShowWarning(
                    "An image being viewed from the database\ncannot be reconstructed "
                    "directly. You must\ndownload the image from the database to\nthe local "
                    "computer for SI Reconstruction to work.");
                closeInput();
                return refuseInput();
            }
            std::snprintf(g.input, sizeof g.input, "%s", shown);
            source = shown;
        } else {
            source.clear();
        }
    }
    if (!source.empty()) {
        std::string out = buildName(nameStem(source), "LOC", "txt");
        if (g.settings.autoVersion) out = nextVersion(out, ".txt");
        std::snprintf(g.locOutput, sizeof g.locOutput, "%s", out.c_str());
    } else {
        const int w = g.inputWindow;
        std::snprintf(g.locOutput, sizeof g.locOutput, "win%d_LOC.txt", w);
    }
    std::snprintf(g.corrInput, sizeof g.corrInput, "%s", g.locOutput);
    propagate(ChangedName::LocalizationOutput, g.locOutput);
    if (source.empty()) {
        // The reconstruction opens in a new window rather than a file.
        const std::string w = std::to_string(g.inputWindow);
        copyName(g.input, w);
        copyName(g.reconImage, std::to_string(TalvanNextFreeWindow()));
        copyName(g.trackedOutput, "win" + w + "_LRF.txt");
        g.names.reconstructedImage = g.reconImage;
        g.names.trackedOutput = g.trackedOutput;
        g.names.logFile = "win" + w + "_SRR_log.txt";
        g.names.commandScript = "win" + w + "_SRR_cmd.sh";
        WMUpdateGroup(2);
    }
    if (g.inputWindow > 0) {
        WMEnableIMWINEvent();
        WMProcDisplayChange(kStream, inputWindowEvent, nullptr);
    }
    enableInputControls(true);
    WMUpdateGroup(1);
}

}  // namespace dorvin
