// The "JPEG Snapshot" dialog: captures a program window, a window the user
// picks or the screen after a delay with xwd, writes the JPEG with convert,
// numbers the files of a series and shows the last capture with display.
#include "core/snapshot.hpp"

#include <X11/Xlib.h>
#include <Xm/Xm.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/state.hpp"
#include "imwin/output_file.hpp"
#include "formkit/formkit.h"

namespace formkit::snapshot {

// The dialog's callbacks share the one Snapshot that snap() returns, and its input widgets write
// straight into that object. WMSaveSnapshot builds the dialog once and shows it. A save button
// leads to capture, which checks the input, settles the path and the xwd command, hides the dialog
// and sets a timer. From that timer capture_now runs xwd and convert, waiting for each, then
// brings the dialog back, reports the outcome and moves the sequence number on.
std::string renumbered(const std::string& typed, bool auto_sequence, int* sequence) {
    std::string name = typed;
    size_t n = name.size();
    // Cutting the old number first lets a name be numbered again and again: "shot_07" with
    // sequence 8 becomes "shot_08". "shot_00" is not cut, nor is "_07", so the cut never leaves an
    // empty name.
    if (n > 3 && name[n - 3] == '_' && std::atoi(name.c_str() + n - 2) > 0) name.resize(n - 3);
    if (auto_sequence && !name.empty()) {
        // The wrapped value goes back to the caller's counter. Staying at two digits keeps the
        // suffix in the form that the cut above recognises.
        if (*sequence > 98) *sequence = 1;
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "_%.2d", *sequence);
        name += suffix;
    }
    return name;
}

bool valid_path(const std::string& path) {
    for (char c : path) {
        // isalnum is undefined for negative values, which bytes above 127 give where char is
        // signed.
        unsigned char u = (unsigned char)c;
        if (!(std::isalnum(u) || c == '-' || c == '_' || c == '.' || c == '/')) return false;
    }
    return true;
}

int run_and_wait(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // The pointers borrow the strings of argv, which outlive the exec; execvp needs the null entry
    // at the end.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        execvp(args[0], args.data());
        // Reached only when the exec failed. _exit keeps the child from running the parent's exit
        // handlers or flushing its copied stdio buffers.
        _exit(127);
    }
    int status = 0;
    // A signal handler can interrupt the wait, which is then taken up again so that the child's
    // status is still collected.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    // A program killed by a signal counts as -1, so a caller's test against 0 covers that too.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts the program without waiting; a middle child that exits at once
// leaves the viewer to init, so nothing is left to reap.
void run_in_background(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) return;
    if (pid == 0) {
        if (fork() == 0) {
            // A session of its own keeps terminal signals such as Ctrl-C from reaching the viewer.
            setsid();
            execvp(args[0], args.data());
            _exit(127);
        }
        _exit(0);
    }
    waitpid(pid, nullptr, 0);
}

namespace {

struct Snapshot {
    // -1 until build has run; the standalone case sets 0, so that a later call does not build
    // again.
    int window = -1;
    bool standalone = false;
    Widget shell = nullptr;  // the standalone window's shell
    Widget window_widget = nullptr, work_widget = nullptr;
    char directory[256] = "";
    char name[256] = "";
    int auto_sequence = 1;
    int sequence = 1;
    int frame = 0;
    int delay = 2;
    int quality = 75;
    std::string last;
    Widget name_field = nullptr, display_last = nullptr;
    // The capture waiting for its delay.
    std::string path;
    // The xwd command without its "-out" part, which capture_now adds once the dump file exists.
    std::vector<std::string> grab;
};

Snapshot& snap() {
    // The widgets keep the addresses of these fields, so the object must stay in one place as long
    // as they exist.
    static Snapshot s;
    return s;
}

// Serves as callback of the name field and the auto-sequence toggle, and also runs before and
// after a capture. With the toggle off it still cuts a typed number: "shot_07" becomes "shot".
void renumber(void* = nullptr) {
    Snapshot& s = snap();
    std::string n = renumbered(s.name, s.auto_sequence != 0, &s.sequence);
    std::snprintf(s.name, sizeof s.name, "%s", n.c_str());
    if (s.name_field) WMUpdateField(s.name_field);
}

void show_dialog() {
    Snapshot& s = snap();
    if (s.standalone) {
        if (s.shell) XtMapWidget(s.shell);
    } else {
        WMDisplaySubMenu(s.window);
    }
}

void hide_dialog() {
    Snapshot& s = snap();
    if (s.standalone) {
        if (s.shell) XtUnmapWidget(s.shell);
    } else {
        WMUndisplaySubMenu(s.window);
    }
}

Window x_window(Widget w) {
    // A widget has no X window before it is realized; 0 tells the callers to try something else.
    return w && XtIsRealized(w) ? XtWindow(w) : 0;
}

// Runs the capture: xwd into a dump of its own, convert to the JPEG.
void capture_now(XtPointer, XtIntervalId*) {
    Snapshot& s = snap();
    const char* tmp = std::getenv("TMPDIR");
    std::string dump_name = std::string(tmp && *tmp ? tmp : "/tmp") + "/ct_snapshot_XXXXXX.xwd";
    char* dump = dump_name.data();
    // 4 is the length of ".xwd", which follows the X's. mkstemps writes the chosen name into
    // dump_name's own buffer, so dump stays valid only while that string is unchanged.
    int fd = mkstemps(dump, 4);
    std::string failed, refusal = imwin::outputPathRefusal(s.path);
    if (!refusal.empty()) {
        // The dump was created before the refusal was looked at, so it has to be removed on this
        // path too.
        if (fd >= 0) {
            close(fd);
            unlink(dump);
        }
        failed = "target";
    } else if (fd < 0) {
        failed = "xwd";
    } else {
        // Only the reserved name is needed, as xwd opens the file itself.
        close(fd);
        std::vector<std::string> grab = s.grab;
        grab.push_back("-out");
        grab.push_back(dump);
        if (run_and_wait(grab) != 0) {
            failed = "xwd";
        } else {
            // The JPEG is made beside the target and then takes its name: a
            // failed convert leaves the old file, and a link is refused.
            imwin::TemporaryFile temp;
            struct stat st;
            if (!temp.create(s.path)) {
                failed = "convert";
            } else {
                std::vector<std::string> convert = {
                    "convert", "-quality", std::to_string(s.quality), dump, "jpg:" + temp.path()};
                // The order matters: commit, which returns an empty text on success, runs only
                // after convert reported success and left a file that is not empty.
                if (run_and_wait(convert) != 0 || stat(temp.path().c_str(), &st) != 0 ||
                    st.st_size == 0 || !temp.commit().empty())
                    failed = "convert";
            }
        }
        unlink(dump);
    }
    WMResetCursor(nullptr);
    show_dialog();
    if (!s.standalone) {
        if (Widget shell = WMRtSubMenuShell(s.window)) {
            if (XtIsRealized(shell)) XRaiseWindow(XtDisplay(shell), XtWindow(shell));
            if (s.window_widget) WMSetMostRecentShell(shell);
        }
    }
    if (failed.empty()) {
        WMPostInfo(("File saved as:\n" + s.path).c_str(), 5);
    } else if (failed == "xwd") {
        WMShowWarning("The window could not be captured (xwd failed);\n%s was not saved.",
                      s.path.c_str());
    } else if (failed == "target") {
        WMShowWarning("The JPEG file could not be written:\n%s", refusal.c_str());
    } else {
        WMShowWarning("The JPEG file could not be written (convert failed):\n%s", s.path.c_str());
    }
    // Also reached after a failed capture, so the next name gets a new number either way:
    // "shot_01" is followed by "shot_02".
    s.sequence++;
    renumber();
    if (!s.last.empty() && s.display_last) XtSetSensitive(s.display_last, True);
    if (s.window_widget) WMSetMostRecentShell(s.window_widget);
}

// Every check that can return comes before the dialog is hidden and the timer set, so a refusal
// leaves the dialog as it was.
void capture(bool screen) {
    Snapshot& s = snap();
    if (access(s.directory, W_OK) != 0) {
        WMShowWarning("You don't have permission to save to\ndirectory %s", s.directory);
        return;
    }
    if (!s.name[0]) {
        WMShowWarning("You need to provide a file name");
        return;
    }
    // Numbering comes before the path is built, so the overwrite question and the capture use the
    // final name.
    renumber();
    std::string path = std::string(s.directory) + "/" + s.name + ".jpg";
    if (!valid_path(path)) {
        WMShowWarning(
            "The file name\n\n%s\n\nis invalid. It must not have\nspaces or odd characters in it",
            path.c_str());
        return;
    }
    struct stat st;
    // Only an answer of 1 allows the overwrite; the question comes up only when the file exists.
    if (stat(path.c_str(), &st) == 0 &&
        WMConfirm("The file \n\n%s\n\nexists. Is it OK to overwrite it?", path.c_str()) != 1)
        return;
    s.grab = {"xwd"};
    Display* d = state().display;
    if (screen) {
        s.grab.push_back("-root");
    } else {
        Window target = 0;
        if (!s.frame) {
            target = x_window(s.work_widget);
            // Falls back to the whole window when the work area has no X window.
            if (!target) target = x_window(s.window_widget);
        } else if (Window own = x_window(s.window_widget)) {
            Window root, parent, *children = nullptr;
            unsigned count = 0;
            target = own;
            // A window manager usually puts a program's window inside a frame window of its own. A
            // parent other than the root is taken as that frame; otherwise the window itself is
            // captured.
            if (d && XQueryTree(d, own, &root, &parent, &children, &count) && parent != root)
                target = parent;
            // XQueryTree allocates the list of children, which is not used here but has to be
            // freed.
            if (children) XFree(children);
        }
        // Without "-id" or "-root", xwd lets the user click on the window to capture.
        if (target) {
            char id[32];
            std::snprintf(id, sizeof id, "0x%lx", (unsigned long)target);
            s.grab.push_back("-id");
            s.grab.push_back(id);
        }
        if (s.frame) s.grab.push_back("-frame");
    }
    s.path = path;
    s.last = path;
    WMInstallWaitCursor(nullptr);
    Widget raise = s.window_widget ? s.window_widget : s.work_widget;
    // xwd reads what is on the screen, so a window lying on top would show up in the picture.
    if (Window w = x_window(raise)) XRaiseWindow(XtDisplay(raise), w);
    if (s.display_last) XtSetSensitive(s.display_last, False);
    hide_dialog();
    if (d) {
        XFlush(d);
        // Waits until the server has handled the unmapping, so that the delay starts with the
        // dialog already taken down.
        XSync(d, False);
    }
    // A delay of 2 gives 2000 ms. A delay of 0 gives 10 ms, and the capture still runs from the
    // event loop rather than inside this callback.
    unsigned long ms = (unsigned long)std::max(s.delay * 1000, 10);
    XtAppAddTimeOut(WMRetAppContext(), ms, capture_now, nullptr);
}

void do_it(void*) {
    capture(false);
}

void save_screen(void*) {
    capture(true);
}

void display_last(void*) {
    Snapshot& s = snap();
    if (!s.last.empty()) run_in_background({"display", s.last});
}

void done(void*) {
    Snapshot& s = snap();
    // As the program's main window the dialog ends the process; otherwise it is only taken down
    // and keeps its settings for the next time.
    if (s.standalone) std::exit(0);
    WMUndisplaySubMenu(s.window);
}

void build(Widget window_widget, Widget work_widget, const char* directory, const char* name) {
    Snapshot& s = snap();
    WMAdjustToFixedFont(0);
    // An application context means that a program is already running its own forms, so the dialog
    // joins it as a submenu. Without one, the dialog starts the application and becomes its main
    // window.
    if (WMRetAppContext()) {
        s.window = WMInitSubMenu("JPEG Snapshot");
    } else {
        s.standalone = true;
        Widget form = WMInit("JPEG Snapshot");
        s.window = 0;
        s.shell = form ? WMshellparent(form) : nullptr;
    }
    std::snprintf(s.directory, sizeof s.directory, "%s", directory ? directory : "");
    std::snprintf(s.name, sizeof s.name, "%s", name ? name : "");
    s.last.clear();
    s.window_widget = window_widget;
    s.work_widget = work_widget;
    bool widget_given = window_widget || work_widget;
    int columns = widget_given ? 30 : 37;
    WMSetTableDefaultAlignment(0);
    WMStartTable(6, 2, 1);
    WMAddInfoButton("Directory", nullptr);
    WMAddToolTip("Directory (folder) where the\nsnapshot will be saved");
    // 256 is the size of the directory buffer; the name field below follows the same rule, and the
    // two must change together.
    WMAddCharField(s.directory, 256, columns, nullptr, nullptr, 0, 0);
    WMAddInfoButton("File Name", nullptr);
    WMAddToolTip(
        "Main part of the file name.\nA sequence number (optional)\nand the extension \".jpg\" "
        "will be added");
    s.name_field = WMAddCharField(s.name, 256, columns, renumber, nullptr, 0, 0);
    WMAddInfoButton("", nullptr);
    WMAddToggleButton("Auto-sequence names", &s.auto_sequence, renumber, nullptr, 0, 0);
    WMAddToolTip("Append a sequence number to the\nmain part of the file name");
    WMAddInfoButton("", nullptr);
    WMAddToggleButton("Include Window Frame", &s.frame, nullptr, nullptr, 0, 0);
    WMAddToolTip("Include borders and controls\nin addition to the \"work area\"");
    WMSliderShowValue(1);
    WMAddInfoButton("Capture Delay", nullptr);
    WMAddToolTip("Number of seconds to pause\nbefore image capture");
    WMAddHorSlider("", 150, 0, 30, &s.delay, nullptr, nullptr, nullptr, nullptr, 0, 0);
    WMAddInfoButton("JPEG Quality", nullptr);
    WMAddToolTip(
        "Quality vs. Size factor for JPEG images.\nValue of 100 is largest, but best quality");
    WMAddHorSlider("", 150, 0, 100, &s.quality, nullptr, nullptr, nullptr, nullptr, 0, 0);
    WMSliderShowValue(0);
    WMEndTable();
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    WMAddDoneButton("Done", done, nullptr, 0, 0);
    if (widget_given) {
        WMAddFuncButton("Do It", do_it, nullptr, 0, 0);
        WMAddToolTip("Window will be saved after Delay");
    } else {
        WMAddFuncButton("Save a Window", do_it, nullptr, 0, 0);
        WMAddToolTip("Choose a Window (after Delay) to save");
    }
    WMAddFuncButton("Save Screen", save_screen, nullptr, 0, 0);
    WMAddToolTip("Entire screen will be saved after Delay");
    s.display_last = WMAddFuncButton("Display Last", display_last, nullptr, 0, 0);
    WMAddToolTip("Display the most recently captured image");
    // There is nothing to display before the first capture; capture_now turns the button on.
    XtSetSensitive(s.display_last, False);
    WMAddHelpButton("SaveJPEGSnapshot");
}

}  // namespace
}  // namespace formkit::snapshot

using namespace formkit::snapshot;

extern "C" int WMSaveSnapshot(Widget window_widget, Widget work_widget, const char* directory,
                              const char* name) {
    Snapshot& s = snap();
    // The arguments count only in the call that builds the dialog; later calls show it with the
    // settings it already has.
    if (s.window < 0) build(window_widget, work_widget, directory, name);
    renumber();
    if (s.standalone) {
        WMDisplay();
        // The standalone program stays in this loop, and its "Done" button leaves through exit.
        WMAppMainLoop();
        return 0;
    }
    return WMDisplaySubMenu(s.window);
}
