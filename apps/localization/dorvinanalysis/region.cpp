// The processing region: dragged on the input window, reset, entered in the
// Region Details dialog, and the photon conversion factor dialog opened
// from there.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "analysis.hpp"
#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "formkit/window_lock.h"
#include "imwin/imfile.h"
#include "imwin/window.h"
#include "loccommon/region.hpp"
#include "toolutils/talvanutils.h"
#include "views/region_details.hpp"

using namespace loccommon;

namespace dorvin {

// Keeps one processing region, g.region, in step with the box on the input window and the fields
// of the Region Details dialog. A drag, a reset or an edited field changes the region, and the
// field group is then updated; drags and edits also redraw the box. The dialog leads to a second
// one that writes a new photon conversion factor into the image file. That change closes the
// input, edits the file through a separate stream and ends the program.
void showRegionBox() {
    if (!g.inputOpen) return;
    int rect[4];
    regionRectangle(g.region, rect);
    UpdateSelectRegion(kStream, rect);
}

namespace {

constexpr int kRegionGroup = 8;
int g_detailsMenu = -1;

void regionDragged(int* rect) {
    // The rectangle is widened in place before the region is derived from it, so the region, the
    // fields and the redrawn box agree.
    widenDraggedRectangle(rect, g.region.nx, g.region.ny);
    regionFromRectangle(g.region, rect);
    WMUpdateGroup(kRegionGroup);
    // The box shows the region as widened.
    UpdateSelectRegion(kStream, rect);
}

}  // namespace

void selectRegion(void*) {
    if (!g.inputOpen) return;
    WMEnableIMWINEvent();
    SelectRegion(kStream, regionDragged);
}

void resetRegionButton(void*) {
    if (g.inputOpen) {
        // Ends a selection in progress first, so that a later drag does not overwrite the region
        // being reset.
        CancelSelectRegion(kStream);
        int nx = 0, ny = 0, nz = 0, nw = 0, nt = 0, order = 0;
        IMRtXY(kStream, &nx, &ny);
        IMRtZWT(kStream, &nz, &nw, &nt, &order);
        resetRegion(g.region, true, nx, ny, nz, nt);
    } else {
        // Without an input there are no image sizes to reset to, so the call says so with false
        // and passes zeros.
        resetRegion(g.region, false, 0, 0, 0, 0);
    }
    WMUpdateGroup(kRegionGroup);
}

// Clamps the region after a field of the Region Details dialog changed and
// redraws its box.
extern "C" __attribute__((visibility("default"))) void vUpdateSelectRegionParams_cb(void*) {
    // Clamping comes before the update, so the fields show the limits actually applied and not the
    // value typed.
    clampRegion(g.region);
    WMUpdateGroup(kRegionGroup);
    showRegionBox();
}

namespace {

constexpr int kPhotonGroup = 32;
// Stays -1 until the dialog is first opened; photonFactorDialog builds it once and reuses it
// afterwards.
int g_photonMenu = -1;
char g_currentFactor[16] = "0";
float g_newFactor = 1.0f;

// Stores the new factor as value 13 of every section and ends the program:
// the windows showing the file must open it anew.
void changePhotonFactor(void*) {
    const std::string file = g.input;
    // Both read and write access are tested before the input is closed, so a refusal here leaves
    // the session as it was.
    if (file.empty() || ::access(file.c_str(), R_OK | W_OK) != 0) {
        Widget w = WMShowWarning("Could not open image file\n%s\nto change it.", file.c_str());
        WMAddWarningDetailsMessage(
            w,
            "You do not have \"write\" permissions on\nthis file. The access permissions will "
            "need\nto be modified to change the e-/ADU value in the file.");
        return;
    }
    if (g.inputOpen) {
        // The number is saved before closeInput and used after it, when the window can no longer
        // be reached through the stream.
        const int window = g.inputWindow;
        closeInput();
        if (window > 0) IKDeleteWin(window, 1);  // the stream is closed: by its number
    }
    if (IMOpen(kEditStream, file.c_str(), "old") != 0) {
        WMShowWarning("Could not open image file\n%s\nto change it.", file.c_str());
        return;
    }
    int nz = 0, nw = 0, nt = 0, np = 0;
    IMRtZWTP2(kEditStream, &nz, &nw, &nt, &np);
    // An image with panels is turned away before any header value is changed. Its window is closed
    // by then, so the input name is cleared too.
    if (np > 1) {
        WMShowWarning("This tool is not compatible with\nimages containing panels.");
        g.input[0] = '\0';
        WMUpdateGroup(1);
        IMClose(kEditStream);
        return;
    }
    for (int z = 0; z < nz; ++z)
        for (int t = 0; t < nt; ++t) IMAlExHdrValueZWT(kEditStream, z, 0, t, 13, g_newFactor);
    // The header is written once, after the loop has set the value in all sections it visits, and
    // before the stream is closed.
    IMWrHdr2(kEditStream, 1);
    IMClose(kEditStream);
    WMConfirm("You will need to re-open the image file to see the changes");
    quit(0);
}

void photonFactorDialog(void*) {
    if (g_photonMenu < 0) {
        static float least = 0.0001f, most = 100000.0f;
        static int four = 4;
        g_photonMenu = WMInitSubMenu("Change Photon Conversion Factor");
        WMAddBoldLabel("Photon Conversion Factor is:");
        WMNewRow();
        WMAddBoldLabel("(e-/ADU) / Camera QE (at EM wavelength)");
        WMNewRow();
        WMAddSeparator();
        WMNewRow();
        WMStartTable(2, 2, 0);
        WMAddInfoButton("Current Value", nullptr);
        WMAddText(g_currentFactor, 15, kPhotonGroup);
        WMAddInfoButton("New Value", nullptr);
        WMAddFloatField(&g_newFactor, 1, 10, 12, &least, &most, &four, nullptr, nullptr, 1,
                        kPhotonGroup);
        WMEndTable();
        WMNewRow();
        WMAddSeparator();
        WMNewRow();
        WMAddDoneButton(
            nullptr, [](void*) { WMUndisplaySubMenu(g_photonMenu); }, nullptr, 0, 0);
        WMAddFuncButton("Do It", changePhotonFactor, nullptr, 0, 0);
    }
    double factor = 0;
    if (!g.inputOpen) {
        WMShowWarning("An Input Image must be selected");
    } else if (IMRtExHdrValueZWT(kStream, 0, 0, 0, 13, &factor) != 0) {
        factor = 0;
    }
    // Fills the text before its group is updated, so the dialog opens with the present value: 0.45
    // appears as 0.4500.
    std::snprintf(g_currentFactor, sizeof g_currentFactor, "%.4f", factor);
    WMUpdateGroup(kPhotonGroup);
    WMDisplaySubMenu(g_photonMenu);
}

}  // namespace

void regionDetails(void*) {
    if (g_detailsMenu < 0) {
        g_detailsMenu = WMInitSubMenu("Region Details");
        loccommon::addRegionDetailsTable(g.region, vUpdateSelectRegionParams_cb, kRegionGroup);
        WMNewRow();
        WMAddSeparator();
        WMNewRow();
        WMAddFuncButton(
            "Close", [](void*) { WMUndisplaySubMenu(g_detailsMenu); }, nullptr, 0, 0);
        WMAddFuncButton("Change e-/ADU...", photonFactorDialog, nullptr, 0, 0);
        WMAddToolTip("Change the image's photon conversion factor");
    }
    // Runs at each opening, since the region may have been dragged or reset while the dialog was
    // hidden.
    WMUpdateGroup(kRegionGroup);
    WMDisplaySubMenu(g_detailsMenu);
}

}  // namespace dorvin
