// The main window (the form with its status area), the quit path and the X
// error handlers.

#include "core/image_files.h"
#include "app/main_window.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include <strings.h>

#include "core/ccd_record.h"
#include "core/data_windows.h"
#include "core/keywords.h"
#include "app/program.h"
#include "core/status_area.h"
#include "experiment/experiment_dialog.h"
#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "macro/macro_program.h"
#include "core/macro_run_state.h"
#include "postprocess/decon_experiment.h"
#include "main_window_internal.hpp"
#include "program_internal.hpp"

namespace {

// Creates the main form, installs the X error handlers and leads the ways of quitting into one
// path. The window manager's close button and a fatal X error both go through vRequestQuit, which
// may refuse or ask first, and then through shut_down, which closes image files and ends the
// process. The flag x_connection_lost links the fatal handler to shut_down, so that no message
// window is tried on a dead connection. The keyword handlers here report their result through
// cmd_status.
bool debug_on() {
    return iDebugFlag && *iDebugFlag > 0;
}

// Set once the X connection is gone: no more window work on the way out.
bool x_connection_lost = false;

void quit_from_window_manager(void*) {
    vRequestQuit(1);
}

}  // namespace

// ACTIVE ON|OFF: every control group follows.
void active_command(void* args) {
    const char* word = static_cast<const char*>(args);
    if (!word || (strcasecmp(word, "ON") != 0 && strcasecmp(word, "OFF") != 0)) {
        WMShowWarning("ACTIVE requires ON or OFF as an argument");
        *cmd_status = -1;
        return;
    }
    // Each command receives the word as it was typed, so "on" is passed on as "on". The status is
    // set to 1 after the loop and replaces what these commands left in it.
    for (const char* command :
         {"SETMAINGUISTATE", "SETSTATSGUISTATE", "SETRUNMACROGUISTATE", "SETCAMLENSGUISTATE",
          "SETSTAGEGUISTATE", "SETFILTERGUISTATE", "UPDATESETTINGSGUI"}) {
        char line[64];
        std::snprintf(line, sizeof line, "%s %s", command, word);
        CCDSendCommand(line, 1);
    }
    // The data-collection windows may be closed only while the controls are.
    const bool on = strcasecmp(word, "ON") == 0;
    // Closing is allowed for ON unless the macro pause state is 1: ON in that state passes 0, as
    // OFF does.
    vSetWindowAllowClose(0, on && iGetMacroPauseState() != 1 ? 1 : 0);
    *cmd_status = 1;
}

// ^SETSTATSGUISTATE: the statistics have no controls to lock.
void set_stats_gui_state_command(void*) {
    *cmd_status = 1;
}

void update_macro_command(void*) {
    iUpdateMacroGui();
}

namespace k3d {

Widget build_main_window() {
    register_window_hooks();
    // When no form comes back, the function returns before the shell, the error handlers and the
    // close callback are set.
    Widget form = WMInit("K3DMain");
    if (!form) return nullptr;
    gwMainShell = topshell;
    WMAdjustToFixedFont(1);
    XSetErrorHandler(reinterpret_cast<XErrorHandler>(iXErrorHandler));
    XSetIOErrorHandler(iXIOErrorHandler);
    WMSetMwmCloseCb(gwMainShell, quit_from_window_manager, nullptr);
    k3d::main_window().form = form;
    return form;
}

}  // namespace k3d

extern "C" {

int iUpdateMacroGui(void) {
    WMUpdateGroup(256);  // the experiment dialog's run page
    if (gcDefaultMacroFile && gcDefaultMacroFile[0]) iRunExperimentMacro(gcDefaultMacroFile);
    *cmd_status = 1;
    return 0;
}

// A return from this function means that the program goes on: an experiment is running or the user
// declined. Passing confirm as 0 drops just the plain question; the ones about deconvolution jobs
// and uploads are still asked.
void vRequestQuit(int confirm) {
    if (debug_on()) std::printf("Scanora3D: Got Quit request\n");
    if (iGetMacroRunning()) {
        WMShowWarning(
            "An experiment is currently running.\nYou must cancel it or allow it to "
            "finish.");
        return;
    }
    if (iGetNumDeconJobs() > 0) {
        if (!WMConfirm("Deconvolution jobs (from \"Deconvolve during experiment\")\nare still "
                       "running in the background. If you quit now, the\njobs will terminate. "
                       "\n\nAre You Sure You Want To Quit?"))
            return;
    } else if (iIsWDSUploadActive()) {
        if (!WMConfirm("An experiment result is being uploaded to the WDS.\nQuitting now may "
                       "corrupt this upload.\n\nAre You Sure You Want To Quit?"))
            return;
    } else if (confirm) {
        if (!WMConfirm("Are You Sure You Want To Quit?")) return;
    }
    shut_down();
}

void shut_down(void) {
    WMLogMessage("Scanora3D got shutdown request\n");
    // Open image files are closed before iK3DShutdown runs and the process exits.
    if (iCloseAllImageFiles(1, 1, 0)) {
        if (verbose && *verbose) vSetMainStatusf("Closing opened file.\n");
        std::fprintf(stderr, "Closing image files that were left open.\n");
    }
    if (gwMainShell && !x_connection_lost) WMShowInfo("Cleaning up... Please Wait.");
    iK3DShutdown();
    std::exit(0);
}

int iXErrorHandler(struct _XDisplay* display, void* error_event) {
    auto* error = static_cast<XErrorEvent*>(error_event);
    if (!error) return 1;
    if (debug_on()) {
        std::printf("Scanora3D X Error code %d, request code %d, minor code %d\n",
                    error->error_code, error->request_code, error->minor_code);
        std::fflush(stdout);
    }
    // This one combination is kept out of the log; with debugging on it has already been printed
    // above.
    if (error->error_code == BadAccess && error->request_code == 88) return 1;
    char text[513] = "";
    XGetErrorText(display, error->error_code, text, 512);
    WMLogMessage("Scanora3D ignored X Error\n%s", text);
    return 1;
}

int iXIOErrorHandler(struct _XDisplay*) {
    // A window call on the way out meets the broken connection again.
    if (x_connection_lost) return 0;
    // Set before vRequestQuit, because shut_down reads it, and because a further X failure on the
    // way out must return at once instead of starting the quit again.
    x_connection_lost = true;
    WMLogMessage("***** Scanora3D: Got FATAL X Error ***** \n");
    std::fprintf(stderr, "Got Fatal X Error\n");
    std::fflush(stderr);
    vRequestQuit(0);
    return 0;
}

}  // extern "C"
