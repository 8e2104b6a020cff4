// VoxelGlance: renders projections of a volume under any rotation, as an
// image series or turned with the mouse.
#include <cstdio>
#include <exception>
#include <string>

#include "imwin/imfile.h"
#include "imwin/session.h"
#include "main_window.hpp"
#include "viewer.hpp"

// Runs either one series without the menu or the main window's event loop. The state is reset
// before the command line is parsed, because both modes then read their options from render() and
// viewer(). Failures found here, exceptions included, end with code 255.
int main(int argc, char** argv) {
    using namespace voxelglance;
    using volspinner::Settings;
    try {
        resetState();
        std::string out, err;
        const int rc = argc > 1 ? parseCommandLine(argc, argv, out, err) : 0;
        std::fputs(err.c_str(), stderr);
        std::fputs(out.c_str(), stdout);
        std::fflush(stdout);
        // A result of -1 ends the program with success once the texts are printed; other nonzero
        // results become the exit code.
        if (rc == -1) return 0;
        if (rc != 0) return rc;
        // A batch run on files needs no session.
        auto window_number = [](const std::string& name) {
            // Digits alone mean a window: "3" needs the session, "3.dat" does not.
            return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
        };
        const Settings& s = render();
        const bool attached =
            (!viewer().no_menu || window_number(s.input) || window_number(s.output)) &&
            IWAttach() == 1;
        if (!attached && !viewer().no_menu) {
            std::fprintf(stderr, "Celestor must be running\n");
            return 255;
        }
        IMAlPrt(0);
        if (viewer().no_menu) {
            Ui ui;
            if (!openInput(ui)) return 255;
            const int result = runSeries(ui);
            closeInput();
            return result == 0 ? 0 : 255;
        }
        return runMainWindow(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "VoxelGlance: %s\n", e.what());
        return 255;
    }
}
