// The start-up of Scanora3D, from the process start to the main loop.

#include <Xm/Xm.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "camera/camera_module.h"
#include "controller_client/chamber.h"
#include "controller_client/filter_panel.h"
#include "controller_client/pc_keywords.h"
#include "controller_client/pctalk.h"
#include "camera/acq_commands.h"
#include "core/ccd_record.h"
#include "core/data_windows.h"
#include "core/child_processes.h"
#include "camera/cell_tracking.h"
#include "core/image_files.h"
#include "core/keywords.h"
#include "app/main_keywords.h"
#include "app/main_window.h"
#include "macro/point_visits.h"
#include "app/program.h"
#include "camera/reference_images.h"
#include "camera/run_support.h"
#include "app/settings_dialog.h"
#include "core/startup_macro.h"
#include "core/status_area.h"
#include "core/window_hooks.h"
#include "core/window_places.h"
#include "formkit/formkit.h"
#include "imagemath/image_math.h"
#include "imwin/session.h"
#include "controller_client/laser_module.h"
#include "macro/macro_run.h"
#include "macro/screen_blank.h"
#include "main_window_internal.hpp"
#include "program_internal.hpp"
#include "runutils/ct_run_utils.h"
#include "stage/stage_keywords.h"
#include "stage/stage_limits.h"
#include "stage/stage_window.h"

namespace {

// Takes the process through its set-up in one fixed order: attach to Celestor, read the options
// and the configuration record, then bring up the main window, controller, stage, camera, menus
// and start-up macro, and enter the event loop. The configuration record is the state the later
// steps share: they take the controller type, lens count and filter data from it and write the
// debug, verbose and ready flags into it. A failure the program cannot run without goes through
// fail(), while lesser ones print or show a message and the start goes on. The helpers ahead of
// iScanoraMain parse the arguments, launch the auxiliary programs and arrange the first windows.
struct Options {
    // 0 is quiet, 1 comes from -v and 2 from -d. Most messages test for above 0, but continuing
    // beside a running acquisition takes 2.
    int level = 0;
    bool startup_macro = true;
    bool help = false;
};

// Arguments match by prefix, so -verbose counts as -v. Each match overwrites the level, so the
// last one wins: "-d -v" ends at 1. Unknown arguments are ignored without a message.
Options read_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strncmp(a, "-v", 2) == 0)
            o.level = 1;
        else if (std::strncmp(a, "-d", 2) == 0)
            o.level = 2;
        else if (std::strncmp(a, "-nodef", 6) == 0)
            o.startup_macro = false;
        else if (std::strncmp(a, "-h", 2) == 0)
            o.help = true;
    }
    return o;
}

// Runs the shutdown before leaving with the status. Since it never returns, the code after a
// failed check can rely on that check, for example on a record that is not null.
[[noreturn]] void fail(int status = 255) {
    iK3DShutdown();
    std::exit(status);
}

// True for -v as well as -d, since both leave the level above 0.
bool debug_on(int level) {
    return level > 0;
}

// Starts the programs of config/K3D_AUX_PROGRAMS; false when the list
// cannot be read or a fork fails.
bool start_aux_programs(const char* base, int level) {
    char list[600];
    std::snprintf(list, sizeof list, "%s/config/K3D_AUX_PROGRAMS", base);
    struct stat st {};
    // A missing list is a normal set-up and counts as success. A list that exists but cannot be
    // opened returns false, which ends the start-up.
    if (stat(list, &st) != 0) return true;
    FILE* file = std::fopen(list, "r");
    if (!file) {
        std::fprintf(stderr, "Scanora3D: Can't open auxiliary programs file:\n%s.\n", list);
        return false;
    }
    char line[80];
    while (std::fgets(line, sizeof line, file)) {
        // A comment needs its # in the first column; blank lines drop out below, when strtok finds
        // no token.
        if (line[0] == '#') continue;
        // The first word alone is used, so anything after it on the line is ignored and no
        // arguments reach the program. The token points into the line buffer and is valid until
        // the next fgets.
        char* token = std::strtok(line, " \t\r\n");
        if (!token) continue;
        std::string path = token;
        // A name that does not exist as written is looked up under the base directory. The two are
        // joined without a separator, so the entry must bring its own slash: base /opt/base and
        // entry /bin/tool give /opt/base/bin/tool.
        if (stat(token, &st) != 0) path = std::string(base) + token;
        // An entry that cannot be executed is reported and skipped, and the rest of the list still
        // runs. A failed fork, in contrast, stops the whole start.
        if (access(path.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "Scanora3D: Can't execute %s\n", path.c_str());
            continue;
        }
        const char* slash = std::strrchr(token, '/');
        const std::string name = slash ? slash + 1 : token;
        std::printf("Scanora3D: running auxiliary program...\n  %s\n", path.c_str());
        std::fflush(stdout);
        if (debug_on(level))
            std::printf("Path is %s, Program name is %s\n", path.c_str(), name.c_str());
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid < 0) {
            std::fprintf(stderr, "Scanora3D: Couldn't start auxiliary program %s\n", path.c_str());
            std::fclose(file);
            return false;
        }
        if (pid == 0) {
            // Ignored signals stay ignored across exec, and iScanoraMain ignores SIGPIPE. Without
            // the reset the new program would inherit that.
            signal(SIGCHLD, SIG_DFL);
            signal(SIGPIPE, SIG_DFL);
            char* args[] = {const_cast<char*>(name.c_str()), nullptr};
            execv(path.c_str(), args);
            // Reached when execv fails. _exit leaves without running the parent's exit handlers or
            // flushing its copied stdio buffers; the parent has already noted the pid and does not
            // see this failure here.
            _exit(127);
        }
        vNoteChildProcess(pid);
    }
    std::fclose(file);
    return true;
}

// The session's first windows side by side: the main window beside the
// data-collection window (where the display put it), the stage view and the
// filter monitor in the room left beside both.
void place_start_windows() {
    if (!gwMainShell || !XtIsRealized(gwMainShell)) return;
    int image[4] = {0, 0, 0, 0};
    // Occupied rectangles, four numbers each: x, y, width, height.
    std::vector<int> taken;
    if (ccdstruct && iDataWindowRect(ccdstruct->diswid, image)) {
        vPlaceShellBeside(gwMainShell, image, nullptr, 0);
        taken.insert(taken.end(), image, image + 4);
    }
    int main[4];
    if (!iShellRect(gwMainShell, main)) return;
    // The main window goes to the front, after its move, so its final rectangle is always the
    // first four numbers. The loop below starts at 4 to leave it out, because place_beside
    // receives it separately.
    taken.insert(taken.begin(), main, main + 4);
    Widget view = static_cast<Widget>(pStageViewShell());
    // The filter monitor is placed beside this rectangle. It starts as the main window's and
    // becomes the stage view's when that window exists.
    int anchor[4] = {main[0], main[1], main[2], main[3]}, place[4];
    if (iShellRect(view, place)) {
        Screen* screen = XtScreen(view);
        std::vector<k3d::Rect> others;
        for (size_t i = 4; i + 3 < taken.size(); i += 4)
            others.push_back({taken[i], taken[i + 1], taken[i + 2], taken[i + 3]});
        const k3d::Rect r =
            k3d::place_beside({main[0], main[1], main[2], main[3]}, place[2], place[3], others,
                              WidthOfScreen(screen), HeightOfScreen(screen));
        vMoveStageView(r.x, r.y);
        // Reads the position back after the move, so the filter monitor is placed by where the
        // stage view really is. With the data window present, the list then holds 12 numbers,
        // passed on as 3 rectangles.
        if (iShellRect(view, anchor)) {
            const int stage[4] = {anchor[0], anchor[1], anchor[2], anchor[3]};
            taken.insert(taken.end(), stage, stage + 4);
        }
    }
    vPlaceShellBeside(wFilterMonitorShell(), anchor, taken.data(), int(taken.size() / 4));
}

}  // namespace

// Returns 255 when Celestor is not running or an acquisition already is, and 0 once the main loop
// ends. Other fatal errors leave through fail() and do not return.
extern "C" int iScanoraMain(int argc, char** argv) {
    // The controller link sends with MSG_NOSIGNAL and handles EPIPE itself.
    signal(SIGPIPE, SIG_IGN);
    // What the lower modules ask of the windows and of the shutdown.
    k3d::register_window_hooks();
    vPCSetShutdown(iK3DShutdown);

    WMLogMessage("Scanora3D starting...");
    if (IWAttach() != 1) {
        std::fprintf(stderr, "Celestor must be running to start Scanora3D\n");
        return 255;
    }
    char base[256] = "";
    if (IWRetBaseDirectory(base) != 1 || !base[0]) {
        std::fprintf(stderr, "Celestor base directory undefined.\n");
        std::fprintf(stderr, "Quitting...\n");
        fail();
    }

    // The process gets its own group before any auxiliary program is forked, so those children
    // inherit it.
    setpgrp();
    k3d::set_process_group(getpgrp());
    const Options options = read_options(argc, argv);
    if (options.level == 1) std::fprintf(stderr, "Scanora3D: starting in verbose mode...\n");
    if (options.level == 2) std::fprintf(stderr, "Scanora3D: starting in debug mode...\n");
    // Help comes after the attach and the base directory check, so -h also needs Celestor running.
    if (options.help) {
        std::fprintf(stderr, "Scanora3D command line options:\n");
        std::fprintf(stderr, " -v      Verbose mode\n");
        std::fprintf(stderr, " -nodef  Start without the user setup file\n");
        fail(0);
    }

    // Checked before this process publishes its own record. It returns directly instead of calling
    // fail(), so iK3DShutdown does not run here; at level 2 the start continues after the message.
    if (iIsAcquisitionRunning()) {
        WMConfirmError("Scanora3D is already running.\nIf necessary, restart Celestor to reset.");
        if (options.level < 2) return 255;
    }

    vFreeSystemDescription();
    char file_name[256];
    iGetActiveSystemFileName(file_name);
    if (options.level > 0) std::printf("Scanora3D: active config file %s...\n", file_name);

    WMLogMessage("Scanora3D: Reading configuration file");
    CCDStruct* record = psLoadSystemDescription(file_name);
    if (!record) {
        std::fprintf(stderr, "Scanora3D: unable to read the configuration file: %s.\n", file_name);
        fail();
    }
    record->iDebugFlag = options.level;
    if (options.level > 0) std::printf("Scanora3D: creating shared-memory file...\n");
    iPublishProgramRecord(record);

    IWSetConfig("K3D_DATA", IWGetConfig("LV_DATA"));

    if (debug_on(options.level)) std::printf("Making connection to X...\n");
    if (options.level > 0) record->verbose = 1;
    if (!k3d::build_main_window()) {
        std::fprintf(stderr, "Scanora3D: cannot open the X-windows display.\n");
        fail();
    }
    k3d::install_deferred_signals(WMRetAppContext());

    if (debug_on(options.level)) std::printf("Scanora3D: opening the status window...\n");
    K3DRegisterStatusKeywords();

    const char* program_dir = IWGetConfig("LV_K3D");
    if (!program_dir || !*program_dir) program_dir = base;
    if (!*program_dir) {
        std::fprintf(stderr, "Scanora3D: unable to find the Scanora3D directory.\n");
        std::fprintf(stderr, "Quitting...\n");
        fail();
    }

    vSetMainStatusf("LV Controller Init... ");
    if (iPCInit(record->gcPCType) != 0) {
        std::fprintf(stderr, "Unable to initialize the Lumenvale Controller...\n");
        WMLogMessage("Scanora3D: Unable to initialize the IC");
        fail();
    }
    // The stage keywords, then the camera.
    K3DStageInit();
    vSetMainStatusf("Initializing Camera...\n");
    if (K3DCamInit() != 0) {
        WMConfirmError("Unable to initialize the camera. Is it turned on?");
        WMLogMessage("Scanora3D: Unable to initialize the Camera");
        fail();
    }
    // Missing processing routines cost a warning only, unlike the controller and camera, whose
    // failure ends the start.
    if (K3DMath() != 0) WMConfirmError("Unable to add processing routines.\n");
    if (iInitScreenBlank() != 0) {
        std::fprintf(stderr, "Unable to initialize screen blank procedures...\n");
        fail();
    }
    // Set once controller, camera and screen blank have initialized, and before the auxiliary
    // programs are started.
    record->ready = 1;

    if (debug_on(options.level)) std::printf("Scanora3D: Checking for auxiliary programs...\n");
    if (!start_aux_programs(base, options.level)) fail();

    vPrintSystemDescription(record);
    if (debug_on(options.level)) std::printf("Building User Interface components...\n");
    if (record->giNumLenses < 1) {
        WMConfirmError(
            "No lenses have been defined. Check Scanora3D.SYS\nin the "
            "/usr/local/Celestor/config directory.");
        fail();
    }
    k3d::build_menus_and_toolbar();
    // The filter controls: keywords, filter tables, shutters, lamps, light
    // path and channels; then the display modes of the emission filters.
    if (K3DCreateFiltersGUI(4) == 0)
        vInitDisplayModes(&sAutoDisplayMode, record->nemfilter, record->emwavelength);
    k3d::build_main_rows();
    if (!iMainStatusWindowExists()) fail();
    if (K3DStageCreateToolbar() != 0) fail();
    // A laser module that has lasers (or cannot be read) gets its ready
    // lasers back.
    if (iPKControlHasLasers() != 0 && iPKControlActivateReadyLasers() != 0) fail();

    // Status and stage keywords were registered earlier; the main ones follow here, ahead of the
    // first CCDSendCommand.
    K3DRegisterMainKeywords();
    CCDSendCommand("FILTERMONITOR", 1);
    if (record->verbose) vSetMainStatusf("The microscope is ready.\n");
    CCDSendCommand("ROTSPEED 1", 1);
    K3DSetCurrentLMCState(1, 1);
    vPCApplyShutterMask(nullptr);

    // A value already configured is kept. Otherwise HOME is used, or an empty string when HOME is
    // unset, because getenv then returns null.
    if (!IWGetConfig("LV_MACRO")) {
        const char* home = std::getenv("HOME");
        IWSetConfig("LV_MACRO", home ? home : "");
    }

    // -nodef skips the filter set macro along with the start-up macro.
    if (options.startup_macro) {
        if (debug_on(options.level)) std::printf("Setting up the default configuration...\n");
        char macro[512];
        vGetStartupMacroName(macro, sizeof macro);
        ReadK3DDef(0, macro);
        iRunFilterSetMacro();
    }

    iChangeWindow(21, 0);
    WMSetToolTipDuration(8000);
    WMDisplay();
    // Comes after WMDisplay because the placement does nothing while the main shell is unrealized.
    place_start_windows();
    K3DShowSettingsDialog(-2);
    // A camera number of 0 or below falls back to camera 1. Failure here is printed and the
    // program still starts.
    if (K3DCamConfigure(record->giCamNum > 0 ? record->giCamNum : 1) != 0)
        std::fprintf(stderr, "First time Camera ROI initialization failure.\n");

    CCDSendCommand("PCPOLL", 1);

    if (debug_on(options.level)) std::printf("Starting main loop...\n");
    WMEnableIMWINEvent();
    CTRunRegisterPgm("Scanora3D", gwMainShell, vShutDownOnQuitSignal);
    k3d::install_signal_handlers();

    vCreateMainWindowPopup();
    iStartChamberMonitor(options.level);

    K3DCommandUpdateScreen(0, 0);
    WMAppMainLoop();
    return 0;
}
