// The main window: its pages in the tab manager, the status line and bar,
// the settings keys its controls save, and the fields that follow the step
// toggles.
#include "analysis.hpp"
#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "imwin/session.h"

namespace dorvin {

void boolKey(const char* key, int* v) {
    IWSetConfigBoolean(key, *v);
    IWSaveUserConfig();
}
void floatKey(const char* key, int decimals, float v) {
    IWSetConfigFloat(key, decimals, v);
    IWSaveUserConfig();
}

void intKey(const char* key, int v) {
    IWSetConfigInt(key, v);
    IWSaveUserConfig();
}

void setGroupSensitivity() {
    for (Widget w : g.driftFields) WMSetSensitiveField(w, g.settings.doDrift);
    for (Widget w : g.trackFields) WMSetSensitiveField(w, g.settings.doTracking);
    WMSetSensitiveField(g.fiducialField, g.fiducialChosen);
    WMSetSensitiveField(g.fiducialTool, g.fiducialChosen);
}

void buildWindow() {
    WMInit("Localization Image Analysis");
    WMAddTabManager(0, nullptr, nullptr);

    buildLocalizationPage();
    buildCorrectionPage();
    buildTrackingPage();
    buildReconstructionPage();
    WMEndTabManager();

    WMNewRow();
    g.statusLabel = WMAddBoldLabel(" ");
    WMNewRow();
    g.statusBar = WMAddStatusBar("", 0, 100, &g.progress, 1, 4);
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    WMAddDoneButton(nullptr, done, nullptr, 0, 0);
    WMAddHelpButton("DorvinAnalysis");
    enableInputControls(false);
    WMSetSensitiveField(g.driftTool, 0);
    setGroupSensitivity();
    refreshReconstructionPage();
    watchFiducialSelection();
}

}  // namespace dorvin
