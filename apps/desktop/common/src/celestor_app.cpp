/*
 * Hands the steps of a dialog program on to the window and form libraries; the one decision made
 * here is reporting a failed attach.
 */
#include "desktop_common/celestor_app.hpp"

#include "formkit/formkit.h"
#include "imwin/session.h"
#include "imwin/window.h"

bool CelestorApp::attach() {
    if (IWAttach() == 1) return true;
    WMConfirmError("Celestor must be running to complete this operation");
    return false;
}

void CelestorApp::init(const char* title) {
    WMInit(title);
}

void CelestorApp::mainLoop() {
    WMAppMainLoop();
}

int CelestorApp::topDisplayedWindow() {
    return IWRtTopDLWin();
}
