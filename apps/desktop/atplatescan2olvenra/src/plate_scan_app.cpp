/*
 * Runs the export dialog and the converter behind it. The form fields are bound to the global
 * buffers, so callbacks read the user's text from there, correct it in place and call refresh() to
 * show it. A change of input folder or extension leads to recount(), whose result decides whether
 * Do It may run. Do It forks the converter and stays in its own wait loop, which keeps serving
 * window events, so Interrupt works by setting a flag that the loop reads. The platescanapp
 * functions drive the same paths without a mouse; prepare() has to come before start(), which uses
 * the folder it stored.
 */
#include "plate_scan_app.hpp"

#include <Xm/Text.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "imwin/session.h"
#include "plate_scan.hpp"
#include "runutils/ct_run_utils.h"
#include "toolutils/talvanutils.h"

namespace {

constexpr int kGroup = 2;
const char kLogTitle[] = "Tessaly to Olvenra Conversion Log";

// The form fields are given these arrays directly, so they are changed in place and hold at most
// 255 characters and the terminator.
char g_input[256] = "", g_output[256] = "", g_scan[256] = "";
char g_ext[128] = "K3D.lv";
int g_zip = 0;
int g_count = 0;
// Set by the Interrupt callback and read by the wait loop in vDoIt_cb, which runs that callback
// itself while serving events.
volatile int g_interrupt = 0;
// Above 0 just while a converter is being waited for.
pid_t g_child = 0;
std::string g_log;
std::string g_commandFolder;
bool g_haveWindow = false;
// The buttons' state is kept apart from the widgets, so it can be asked for even when no window
// exists.
bool g_doItOn = true, g_interruptOn = false;
void (*g_roundHook)() = nullptr;

Widget g_shell, g_inField, g_outField, g_scanField, g_countLabel, g_doIt, g_interruptButton;
Widget g_logShell;

// Cuts text that is too long and always terminates it. As the source is a std::string, a buffer's
// own text can be passed back to it: the conversion has copied it before snprintf writes.
void copy(char* to, const std::string& from, size_t size = 256) {
    std::snprintf(to, size, "%s", from.c_str());
}
bool is_folder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}
std::string parent_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}
// "/data/plate 7" gives "plate 7", but "/data/plate 7/" would give an empty name, so callers strip
// the slash first.
std::string last_component(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Updating the group redraws the bound fields from their buffers; the count label is bound to
// nothing and needs its text set. Before the window exists this does nothing, which lets start()
// recount early.
void refresh() {
    if (!g_haveWindow) return;
    WMUpdateGroup(kGroup);
    if (g_countLabel) WMChangeText(g_countLabel, "%d", g_count);
}
// Do It and Interrupt are opposites: exactly one of them is enabled at a time.
void set_buttons(bool running) {
    g_doItOn = !running;
    g_interruptOn = running;
    if (g_doIt) WMSetSensitiveField(g_doIt, g_doItOn);
    if (g_interruptButton) WMSetSensitiveField(g_interruptButton, g_interruptOn);
}

// CountFiles may replace a file's name by its folder, so it works on a string and g_input is
// rewritten only when that differs.
void recount(bool warnings) {
    std::string folder = g_input;
    const platescan::Count c = platescan::CountFiles(folder, g_ext);
    if (folder != g_input) copy(g_input, folder);
    g_count = c.files;
    if (warnings && !c.warning.empty()) WMShowWarning("%s", c.warning.c_str());
    refresh();
}

void push_recent_input(int length) {
    if (g_input[0]) IWSetRecentDirectory(g_input, length, "std");
}

// Accepts a folder or a file inside one. "/data/p/A02_K3D.lv" gives the input "/data/p" and the
// scan name "A02_K3D.lv", while "/data/p" gives the scan name "p". A name that does not exist is
// refused before the scan name and count are touched.
void check_input(const std::string& typed) {
    std::string name = platescan::StripSlash(typed);
    if (!name.empty()) {
        bool ok = exists(name);
        if (ok && !is_folder(name)) ok = is_folder(parent_of(name));
        if (!ok) {
            WMShowWarning("Input folder \n    %s\ndoes not name an existing directory.",
                          name.c_str());
            return;
        }
    }
    copy(g_input, is_folder(name) || name.empty() ? name : parent_of(name));
    copy(g_scan, last_component(name));
    recount(true);
    push_recent_input(4);
    IWSaveUserConfig();
}

// After the output folder was typed (`chosen` false) or picked with the button.
void check_output(bool chosen) {
    // Stripped before the check, so the folder that is tested, shown and saved is the same text.
    // Only a folder picked with the button is saved for later sessions; a typed one holds for this
    // run.
    copy(g_output, platescan::StripSlash(g_output));
    const std::string problem = platescan::OutputProblem(g_output);
    if (!problem.empty()) {
        WMShowWarning("%s", problem.c_str());
    } else if (chosen) {
        IWSetConfig("AT2OLVENRA_OUTDIR", g_output);
        IWSaveUserConfig();
    }
    push_recent_input(1);
    if (chosen) push_recent_input(4);
    refresh();
}

// Called from the wait loop; without it the window would freeze and a click on Interrupt would not
// arrive until the converter had ended.
void serve_events() {
    if (g_haveWindow) WMProcEvent(0);
}

void pause_20ms() {
    const timespec pause{0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
}

void show_log() {
    if (g_logShell) TalvanCheckCaptureLogFile(g_log.c_str());
}

}  // namespace

extern "C" {

void vInputFolderTyped_cb(void*) {
    check_input(g_input);
}

void vChooseInputFolder_cb(void*) {
    char chosen[256] = "";
    WMSetGetFileTitle("Input Folder");
    // Any result other than 1 leaves the current folder as it is.
    if (WMGetFolder(chosen, g_input) == 1) check_input(chosen);
}

void vExtensionChanged_cb(int, const char*, void*) {
    recount(true);
}

void vOutputFolderTyped_cb(void*) {
    check_output(false);
}

void vChooseOutputFolder_cb(void*) {
    char chosen[256] = "";
    WMSetGetFileTitle("Output Destination");
    if (WMGetFolder(chosen, g_output) != 1) return;
    copy(g_output, chosen);
    check_output(true);
}

// Sends no signal itself; the wait loop does that in its next round.
void vInterrupt_cb(void*) {
    g_interrupt = 1;
}

void vDoIt_cb(void*) {
    // The wait loop below serves events, so this callback can be entered again during a run; a
    // second converter must not start then.
    if (g_child > 0) return;
    if (g_count <= 0) {
        WMShowWarning("An input folder with Acquire Tessaly\nimage files has not been selected.");
        return;
    }
    // If SIGCHLD were ignored, the system would discard the child's status and waitpid would fail
    // with ECHILD, so a good conversion would be reported as lost.
    std::signal(SIGCHLD, SIG_DFL);
    // Drops an Interrupt pressed before this run, which would otherwise cancel it at once.
    g_interrupt = 0;
    char base[256] = "";
    IWRetBaseDirectory(base);
    const std::vector<std::string> words =
        platescan::ConverterArgs(base, g_input, g_output, g_scan, g_ext, g_zip != 0);
    std::vector<char*> argv;
    // The pointers borrow from `words`, which must stay unchanged until the child has called
    // execv.
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    g_log = platescan::LogPath(g_input, g_scan);
    // The child opens the log for appending, so text of an earlier run under the same scan name
    // would stay in front.
    unlink(g_log.c_str());
    if (g_haveWindow) {
        g_logShell = TalvanOpenLogCaptureWindow(kLogTitle);
        if (g_logShell) TalvanPositionNextToMenu(g_shell, g_logShell, 0);
    }
    set_buttons(true);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Standard output and standard error both go to the log. O_CLOEXEC closes the first
        // descriptor at exec, while the copies made by dup2 stay open for the converter.
        const int log = open(g_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
        }
        execv(argv[0], argv.data());
        _exit(127);  // reported as a failure, not as success
    }
    g_child = pid;
    int status = 0;
    // A failed fork counts as lost from the start: the loop is skipped and the saved errno goes
    // into the warning.
    bool lost = pid < 0, sent = false;
    int lostErrno = pid < 0 ? errno : 0;
    while (!lost) {
        // WNOHANG returns 0 while the converter still runs, and the round goes on to the log, the
        // interrupt and the events.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        // EINTR says nothing about the child, so the next round simply asks again.
        if (done < 0 && errno != EINTR) {
            lost = true;
            lostErrno = errno;
            break;
        }
        show_log();
        // g_interrupt stays set until the next run, so `sent` is what limits the converter to a
        // single SIGINT. The loop then keeps waiting, because the converter decides how it ends.
        if (g_interrupt && !sent) {
            kill(pid, SIGINT);
            sent = true;
        }
        pause_20ms();
        serve_events();
        if (g_roundHook) g_roundHook();
    }
    // Cleared once the wait is over, so that Do It is accepted again.
    g_child = 0;
    if (lost) {
        WMShowWarning("Lost track of Tessaly to Olvenra child process.\nError: %s",
                      std::strerror(lostErrno));
    } else {
        const platescan::Outcome out = platescan::Interpret(status);
        if (out.kind == platescan::Outcome::kInfo)
            WMPostInfo(out.message.c_str(), 2);
        else if (out.kind == platescan::Outcome::kWarning)
            WMShowWarning("%s", out.message.c_str());
    }
    // Picks up what the converter wrote between the last round and its end.
    show_log();
    set_buttons(false);
}

void vPlateScanDone_cb(void*) {
    std::exit(0);
}

void platescan_quit(int) {
    std::exit(0);
}

}  // extern "C"

namespace platescanapp {

int prepare(int argc, char** argv) {
    g_commandFolder = platescan::CommandLineFolder(argc, argv);
    return 0;
}

bool start() {
    if (IWAttach() != 1) {
        std::fputs("Celestor must be running to use this tool\n", stdout);
        std::fflush(stdout);
        return false;
    }
    // The first source that gives a name wins: command line, recent folder, LV_DATA, then the
    // working directory.
    std::string input = g_commandFolder;
    if (input.empty())
        if (const char* recent = IWGetRecentDirectory("std", 1)) input = recent;
    if (input.empty())
        if (const char* data = IWGetConfig("LV_DATA")) input = data;
    if (input.empty()) {
        char here[256] = "";
        if (getcwd(here, sizeof here)) input = here;
    }
    copy(g_input, platescan::StripSlash(input));
    if (g_input[0]) {
        // Comes before the scan name is taken: a file given on the command line is replaced by its
        // folder here, so the scan is named after the folder. Warnings are off because the user
        // has not chosen anything yet.
        recount(false);
        copy(g_scan, last_component(g_input));
        const char* kept = IWGetConfig("AT2OLVENRA_OUTDIR");
        // The kept folder may have been removed or locked since it was saved; then the scan's
        // parent is used.
        if (kept && kept[0] && platescan::OutputProblem(kept).empty())
            copy(g_output, platescan::StripSlash(kept));
        else
            copy(g_output, parent_of(g_input));
    }

    static char* extensions[] = {(char*)"K3D.lv", (char*)"D3D.lv", (char*)"PRJ.lv"};
    WMSetResourceClassName("Celestor");
    g_shell = WMInit("Export Tessaly Plate Scan To Olvenra");
    // From here on refresh() and serve_events() reach the form library.
    g_haveWindow = true;
    WMAddFuncButton("Input Folder", vChooseInputFolder_cb, nullptr, 0, 0);
    WMAddToolTip(
        "Folder where the plate scan image files\nare located. Set the extension if "
        "necessary.");
    g_inField =
        WMAddCharField(g_input, sizeof g_input, 34, vInputFolderTyped_cb, nullptr, 1, kGroup);
    WMDropSiteRegister(g_inField);
    WMNewRow();
    WMAddBoldLabel("Extension");
    WMAddComboBox(g_ext, extensions, 3, sizeof g_ext, 10, 0, vExtensionChanged_cb, nullptr, 1,
                  kGroup);
    WMAddToolTip("Consider image files with this extension");
    WMNewRow();
    WMAddFuncButton("Output Folder", vChooseOutputFolder_cb, nullptr, 0, 0);
    WMAddToolTip("Folder where the converted files are to be located");
    g_outField =
        WMAddCharField(g_output, sizeof g_output, 34, vOutputFolderTyped_cb, nullptr, 1, kGroup);
    WMDropSiteRegister(g_outField);
    WMNewRow();
    WMAddBoldLabel("Scan Name");
    g_scanField = WMAddCharField(g_scan, sizeof g_scan, 34, nullptr, nullptr, 1, kGroup);
    WMAddToolTip("Output name for scan");
    WMNewRow();
    WMAddToggleButton("Zip output", &g_zip, nullptr, nullptr, 1, kGroup);
    WMAddToolTip("Package the output as a .zip file");
    WMNewRow();
    WMAddBoldLabel("Appropriate Image Files Found: ");
    g_countLabel = WMAddBoldLabel("0");
    WMNewRow();
    WMAddDoneButton(nullptr, vPlateScanDone_cb, nullptr, 0, 0);
    g_doIt = WMAddFuncButton("Do It", vDoIt_cb, nullptr, 0, 0);
    g_interruptButton = WMAddFuncButton("Interrupt", vInterrupt_cb, nullptr, 0, 0);
    WMAddHelpButton("ATPlateScan2Olvenra");
    set_buttons(false);
    // The label was built with "0"; this puts in the count found before the window existed.
    refresh();
    WMDisplay();
    CTRunRegisterPgm("ATPlateScan2Olvenra", g_shell, platescan_quit);
    return true;
}

// Only forgets the widgets and does not destroy them; closing the windows is up to the caller.
void reset() {
    for (char* name : {g_input, g_output, g_scan}) name[0] = '\0';
    copy(g_ext, "K3D.lv", sizeof g_ext);
    g_zip = g_count = 0;
    g_interrupt = 0;
    g_child = 0;
    g_log.clear();
    g_commandFolder.clear();
    g_haveWindow = false;
    g_doItOn = true;
    g_interruptOn = false;
    g_roundHook = nullptr;
    g_shell = g_inField = g_outField = g_scanField = g_countLabel = g_doIt = g_interruptButton =
        nullptr;
    g_logShell = nullptr;
}

// Fills the buffer first, as the bound field would, and then runs the field's callback.
void type_input(const char* text) {
    copy(g_input, text ? text : "");
    vInputFolderTyped_cb(nullptr);
}
void choose_input(const char* folder) {
    check_input(folder ? folder : "");
}
void set_extension(const char* ext) {
    copy(g_ext, ext ? ext : "", sizeof g_ext);
    // The callback ignores its arguments and reads g_ext, so -1 stands for no list entry.
    vExtensionChanged_cb(-1, g_ext, nullptr);
}
void type_output(const char* text) {
    copy(g_output, text ? text : "");
    vOutputFolderTyped_cb(nullptr);
}
// Takes the path after the folder picker, so a usable folder is also saved.
void choose_output(const char* folder) {
    copy(g_output, folder ? folder : "");
    check_output(true);
}
void set_scan_name(const char* name) {
    copy(g_scan, name ? name : "");
}
void set_zip(int on) {
    g_zip = on;
}
void press_do_it() {
    vDoIt_cb(nullptr);
}
void press_interrupt() {
    vInterrupt_cb(nullptr);
}
void set_round_hook(void (*hook)()) {
    g_roundHook = hook;
}

std::string input() {
    return g_input;
}
std::string output() {
    return g_output;
}
std::string scan_name() {
    return g_scan;
}
int count() {
    return g_count;
}
// Empty until a run has opened the log window. The text from XmTextGetString belongs to the
// caller, so it is copied and then released with XtFree.
std::string log_window_text() {
    if (!g_logShell) return {};
    Widget text = XtNameToWidget(g_logShell, "*TextOutput");
    if (!text) return {};
    char* value = XmTextGetString(text);
    std::string out = value ? value : "";
    XtFree(value);
    return out;
}
bool do_it_enabled() {
    return g_doItOn;
}
bool interrupt_enabled() {
    return g_interruptOn;
}

}  // namespace platescanapp
