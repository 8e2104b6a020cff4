// DorvinView: the localization results viewer as a program of its own,
// over an image window named on its command line or found on the screen.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "formkit/formkit.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "imwin/window.h"
#include "imwin/window_interface.h"
#include "options.hpp"
#include "runutils/ct_run_utils.h"
#include "views/results_viewer.hpp"

namespace {

// Binds the localization results viewer to one image window and one data table. main attaches to
// the image session, reads the options, copies them into two shared buffers and builds the form
// around those buffers. The form's callbacks and the startup code then hand the same buffers to
// the single viewer object, so typed and command-line windows take one path. Control stays in the
// toolkit's main loop until a callback exits the process.
constexpr int kProbeStream = 9, kName = 256;

char g_window[kName + 1] = "";
char g_table[kName + 1] = "";
Widget g_windowField = nullptr;
locviews::ResultsViewer g_viewer;

// Serves both the Done button and the program registration, ignoring its argument. The viewer is
// closed first because std::exit does not return to main.
void quit(int) {
    g_viewer.close();
    std::exit(0);
}

// A refused window empties the shared buffer. The field needs WMUpdateField whenever the code, not
// the user, changes that buffer.
void openViewer() {
    if (g_viewer.set(g_window, g_table) != 0) {
        g_window[0] = '\0';
        WMUpdateField(g_windowField);
    }
}

// The one displayed window without a scratch image, or -1.
int singleSuitableWindow() {
    // At least one element, even if the reported maximum is 0.
    std::vector<int> list(std::max(IWRtMaxWin(), 1));
    int count = 0;
    if (IWRtDisWinList(&count, list.data()) != 1) return -1;
    int found = -1, suitable = 0;
    for (int i = 0; i < count; ++i) {
        if (IMOpen(kProbeStream, std::to_string(list[i]).c_str(), "ro") != 0) continue;
        if (IWRtScratchSize(kProbeStream) == 0) {
            // found holds the latest match and matters only when suitable ends at 1: if windows 3
            // and 4 both qualify, the count is 2 and the result is -1.
            found = list[i];
            ++suitable;
        }
        IMClose(kProbeStream);
    }
    return suitable == 1 ? found : -1;
}

}  // namespace

int main(int argc, char** argv) {
    // Attaching comes before option parsing, so even -help needs a running session.
    if (IWAttach() < 0) {
        std::printf("IMWIN not running or unable to attach to shared memory; quitting\n");
        return -1;
    }
    const dorvinview::Options o = dorvinview::parseOptions(argc, argv);
    if (o.result != dorvinview::Options::Run) {
        if (o.result == dorvinview::Options::Unrecognized)
            std::printf("Unrecognized command line arguments\n");
        std::printf("%s", dorvinview::usage(argv[0]).c_str());
        return 1;
    }
    std::snprintf(g_window, sizeof g_window, "%s", o.window.c_str());
    std::snprintf(g_table, sizeof g_table, "%s", o.table.c_str());

    WMAdjustToFixedFont(0);
    WMInit("Localization Results Viewer");
    WMAddBoldLabel("Window");
    g_windowField = WMAddCharField(
        g_window, kName, 3, [](void*) { openViewer(); }, nullptr, 1, 1);
    WMDropSiteRegister(g_windowField);
    WMNewRow();
    static char directory[kName + 1] = "",
                                  pattern[kName + 1] = "*_LOC.txt;*_LDC.txt;*_LDF.txt;*Tracked.txt";
    // The buffer's contents are unspecified after a failed getcwd, so it is reset to an empty
    // string.
    if (!getcwd(directory, sizeof directory)) directory[0] = '\0';
    WMAddGetFile(
        "Localization Data", directory, pattern, kName, 25, g_table,
        [](void*) {
            if (g_viewer.set(nullptr, g_table) != 0) return;
        },
        nullptr, 1, 1);
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    g_viewer.build(g_window, g_table, o.style, [] { std::exit(0); });
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    WMAddDoneButton(
        nullptr, [](void*) { quit(0); }, nullptr, 0, 0);
    WMAddHelpButton("The_Localization_Results_Viewer");
    WMDisplay();

    // A window named on the command line wins; the screen is searched only when none was given.
    if (g_window[0]) {
        openViewer();
    } else if (const int w = singleSuitableWindow(); w > 0) {
        std::snprintf(g_window, sizeof g_window, "%d", w);
        WMUpdateField(g_windowField);
        openViewer();
    }
    CTRunRegisterPgm("DorvinView", WMGetShellWidget(nullptr), quit);
    WMAppMainLoop();
    return 0;
}
