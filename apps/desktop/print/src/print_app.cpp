// The Print dialog: title, margins, outline, command, orientation and labels;
// writes the page of window 1 into a private temporary file and previews,
// prints or saves it.

#include "print_app.hpp"

#include <X11/Intrinsic.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>
#include <vector>

#include "formkit/formkit.h"
#include "formkit/window_lock.h"
#include "imwin/imfile.h"
#include "imwin/output_file.hpp"
#include "imwin/imwin.h"
#include "imwin/session.h"
#include "imwin/window_interface.h"
#include "runutils/ct_run_utils.h"
#include "toolutils/talvanutils.h"
#include "window_source.hpp"

namespace {

// Globals of one file are built in the order they are declared, so g_source has to stay above
// g_page, whose constructor takes it.
psprint::WindowSource g_source;
psprint::Page g_page(g_source);
int wid = -1;
// 50 characters, the limit of the dialog's field, and the terminator.
char print_cmd_string[51] = "";
int g_PrintToFile = 0;
Widget margin_field_id = nullptr;
char g_Title[501] = "";
// Path of the page now on disk, empty when there is none. write_page sets it and remove_page
// deletes the file and clears it, so at most one page is tracked at a time.
std::string ps_tmp_file;
// Can be replaced through set_exit by a function that returns, so code after a call to it must
// still leave things in order.
void (*g_exit)(int) = std::exit;
char* g_Orientations[] = {const_cast<char*>("Portrait"), const_cast<char*>("Landscape")};

// A key that is set but empty counts as not set and gives the fallback.
std::string setting(const char* key, const char* fallback) {
    const char* value = IWGetConfig(key);
    return value && *value ? value : fallback;
}

void refresh_fields() {
    WMUpdateGroup(1);
    // The margins can be typed only while AutoCenter is off. The field is null until build_dialog
    // has made it.
    if (margin_field_id) WMSetSensitiveField(margin_field_id, g_page.center ? 0 : 1);
}

void remove_page() {
    if (!ps_tmp_file.empty()) unlink(ps_tmp_file.c_str());
    ps_tmp_file.clear();
}

// Runs the line through /bin/sh and waits for it.
void run_shell(const std::string& line) {
    // Sends out what is still buffered, so that it appears ahead of the command's own output.
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) return;
    if (child == 0) {
        execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
        // Reached only when the shell cannot be started. _exit leaves the child without running
        // the parent's exit handlers.
        _exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait, which is then taken up again; otherwise the child would be
    // left unreaped.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

void executing(const std::string& line) {
    std::printf("\nexecuting: %s\n", line.c_str());
    std::fflush(stdout);
}

// Writes the page into a fresh private temporary file; false (with the
// message) when it could not be written whole.
bool write_page() {
    remove_page();
    g_page.title = g_Title;
    g_page.column_order = strcasecmp(setting("LV_MONTAGE_ORDER", "").c_str(), "column") == 0;
    const std::string folder = setting("LV_TMP", "/var/tmp");
    std::string name = folder + "/image_temp_XXXXXX.ps";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    // The 3 is the length of ".ps", which follows the six X that mkstemps replaces in the buffer.
    // It creates the file itself, so the name cannot belong to an existing one.
    const int fd = mkstemps(buffer.data(), 3);
    bool ok = fd >= 0;
    if (ok) {
        // Recorded before the page is written, so that remove_page also deletes one that was only
        // partly written.
        ps_tmp_file = buffer.data();
        close(fd);
        ok = g_page.write(ps_tmp_file);
    }
    refresh_fields();
    if (!ok) {
        remove_page();
        WMShowWarning("Unable to write the PostScript page %s", name.c_str());
    }
    return ok;
}

// Copies the page to path through a temporary file beside it.
bool copy_page(const std::string& path) {
    std::FILE* in = std::fopen(ps_tmp_file.c_str(), "rb");
    if (!in) return false;
    imwin::TemporaryFile tmp;
    int fd = -1;
    if (!tmp.create(path, &fd)) {
        std::fclose(in);
        return false;
    }
    bool ok = true;
    char chunk[1 << 15];
    size_t n;
    while (ok && (n = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
        const char* p = chunk;
        // write may take fewer bytes than asked, so the rest of the chunk is offered again; an
        // interrupted call is simply repeated.
        while (n > 0) {
            const ssize_t w = write(fd, p, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            p += w;
            n -= size_t(w);
        }
    }
    // The read error has to be asked for before fclose ends the stream. close stands ahead of ok
    // below so that the descriptor is closed after a failure too.
    ok = !std::ferror(in) && ok;
    std::fclose(in);
    ok = close(fd) == 0 && ok;
    // Committed only after all bytes are written and the close has succeeded; an empty text from
    // commit means success.
    return ok && tmp.commit().empty();
}

// Width and height of the display area at the last fit, against which display_change compares.
int g_AreaSeen[2] = {0, 0};

void remember_area() {
    int x = 0, y = 0;
    IWRtDisArea(1, &x, &y, &g_AreaSeen[0], &g_AreaSeen[1]);
}

void display_change(void*, XEvent* event) {
    // Only messages of format 16 carry their data as shorts, which are read next.
    if (!event || event->type != ClientMessage || event->xclient.format != 16) return;
    if (event->xclient.data.s[5] == 681) {
        leave(nullptr);
        return;
    }
    // The display program announces geometry changes as display changes
    // (it forwards no structure events): refit when the area's size moved.
    int x = 0, y = 0, w = 0, h = 0;
    IWRtDisArea(1, &x, &y, &w, &h);
    // margin_update stores the new size through remember_area, so a further message with the same
    // size does not fit the page again.
    if (w != g_AreaSeen[0] || h != g_AreaSeen[1]) margin_update(nullptr);
}

void structure_change(void*, XEvent*) {
    margin_update(nullptr);
}

void quit_request(int) {
    leave(nullptr);
}

void build_dialog() {
    // Static, so the addresses handed to the fields stay valid after this function returns.
    static float margin_min = 0.25f, margin_max = 7.0f, bg_min = 0, bg_max = 255;
    static int two = 2, none = 0;
    WMAddInfoButton("Title:", const_cast<char*>("Print Title"));
    Widget title = WMAddCharField(g_Title, 500, 20, nullptr, nullptr, 1, 1);
    WMDropSiteRegister(title);
    WMNewRow();
    WMAddInfoButton("Margin (L/R/T/B):", const_cast<char*>("Print Margin"));
    // The field works directly on g_page.margin, and convert has the page take up what was typed.
    margin_field_id = WMAddFloatField(g_page.margin, 4, 25, 30, &margin_min, &margin_max, &two,
                                      convert, nullptr, 1, 1);
    WMNewRow();
    WMAddToggleButton("AutoCenter", &g_page.center, center_toggle, nullptr, 1, 1);
    WMAddToggleButton("Background As Outline", &g_page.WindowOutline_toggle, nullptr, nullptr, 1,
                      1);
    WMNewRow();
    WMAddInfoButton("Background Color (R/G/B):", const_cast<char*>("Print Background"));
    WMAddFloatField(g_page.bg_color, 3, 12, 20, &bg_min, &bg_max, &none, nullptr, nullptr, 1, 1);
    WMNewRow();
    WMAddInfoButton("Print Command:", const_cast<char*>("Print PrintCommand"));
    WMAddCharField(print_cmd_string, 50, 20, nullptr, nullptr, 1, 1);
    WMNewRow();
    WMAddInfoButton("Orientation:", const_cast<char*>("Print Orientation"));
    WMAddOptionMenu(g_Orientations, 2, &g_page.rotation, rotate_refresh, nullptr, 1, 1);
    WMNewRow();
    WMAddToggleButton("Print to File", &g_PrintToFile, nullptr, nullptr, 1, 1);
    WMAddToggleButton("Image Label", &g_page.label_toggle, nullptr, nullptr, 1, 1);
    WMAddToggleButton("Scale Label", &g_page.giLabelScaleBar, nullptr, nullptr, 1, 1);
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    WMAddDoneButton(nullptr, leave, nullptr, 0, 0);
    WMAddFuncButton("Do It", print, &g_PrintToFile, 0, 0);
    WMAddFuncButton("Preview", preview, nullptr, 0, 0);
    WMAddHelpButton("Print");
}

}  // namespace

extern "C" {

// Fits the margins to the window as it is now. remember_area belongs with it: without the stored
// size, display_change would refit on each message.
void margin_update(void*) {
    g_page.margin_update();
    remember_area();
    refresh_fields();
}

void convert(void*, float*) {
    g_page.convert();
    refresh_fields();
}

void center_toggle(void*) {
    g_page.center_toggle();
    refresh_fields();
}

// The menu keeps its choice in g_page.rotation, 0 for Portrait and 1 for Landscape, and rotate is
// called with that value.
void rotate_refresh(void*) {
    g_page.rotate(g_page.rotation);
    refresh_fields();
}

void preview(void*) {
    if (!write_page()) return;
    // The ampersand makes the shell return at once, so the dialog does not wait for the viewer.
    // The page stays on disk for the viewer to read until the next write_page, a finished print or
    // leave removes it.
    const std::string line = setting("LV_PRINT_PREVIEW", "ee") + " " + ps_tmp_file + " &";
    run_shell(line);
    executing(line);
}

// Writes a fresh page, then either gives it to the print command or copies it to a chosen file.
// With a command, run_shell returns only when the shell has ended, and the page is removed after
// that.
void print(void*) {
    if (!write_page()) return;
    if (!g_PrintToFile) {
        const std::string line = std::string(print_cmd_string) + " " + ps_tmp_file;
        run_shell(line);
        executing(line);
        remove_page();
        return;
    }
    WMSetGetFileSrc("PSFILE_DIR:", "PSFILE_EXT:");
    const std::string data = setting("LV_DATA", "");
    std::string start = data;
    // The file chooser opens in LV_DATA, or in the current folder when that is not set.
    if (start.empty()) {
        char cwd[4096] = "";
        if (getcwd(cwd, sizeof cwd)) start = cwd;
    }
    char chosen[257] = "";
    if (WMGetFile(chosen, start.c_str(), "*.ps") != 1) return;
    struct stat st;
    // A failing stat goes straight on to the copy, as for a new name. A folder is refused, and an
    // existing file needs the user's consent.
    if (stat(chosen, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            WMConfirmError("Incomplete filename");
            return;
        }
        if (WMConfirm("%s Exists!\nDo You Want To Overwrite It?", chosen) != 1) return;
    }
    if (!copy_page(chosen)) WMShowWarning("Unable to write the PostScript page %s", chosen);
    executing("cp " + ps_tmp_file + " " + chosen);
    remove_page();
}

// Shared end of the Done button, a quit request and the display's closing message. The page is
// removed before g_exit, since the default exit does not return.
void leave(void*) {
    WMCancelDisplayChange(1);
    remove_page();
    g_exit(0);
}

}  // extern "C"

namespace psprint {

bool start(int argc, char** argv) {
    IWAttach();
    int a = -1, b = -1, c = -1;
    ParseComLine(argc, argv, &a, &b, &c);
    wid = a;
    // The window named on the command line is attached as window 1, the number the later calls
    // use.
    if (IWAttachWin(1, wid, "old") != 1) {
        std::printf("Couldn't attach to window %d\n", wid);
        std::fflush(stdout);
        g_exit(-1);
        // Reached only when g_exit has been replaced by a function that returns; the dialog is
        // then not built.
        return false;
    }
    IMAlPrt(0);
    const char* command = IWGetConfig("LV_PRINT_COMMAND");
    // Filled before build_dialog, so the field shows it from the start. snprintf cuts a longer
    // command to 50 characters. With -c, lp does not need the file after it ends, which suits
    // print removing the page right away.
    if (command && *command)
        std::snprintf(print_cmd_string, sizeof print_cmd_string, "%s ", command);
    else
        std::snprintf(print_cmd_string, sizeof print_cmd_string, "lp -c ");
    WMInit("Print");
    build_dialog();
    WMDisplay();
    CTRunRegisterPgm("Print", topshell, quit_request);
    WMAddEventHandler(1, StructureNotifyMask, structure_change, nullptr);
    WMProcDisplayChange(1, display_change, nullptr);
    WMEnableIMWINEvent();
    // Begins in portrait, then makes the first fit, which also stores the area size that
    // display_change needs.
    g_page.rotate(0);
    margin_update(nullptr);
    return true;
}

void reset() {
    remove_page();
    // Rebuilt in place, so the reference that page() gives out keeps its address while all
    // settings return to their defaults. g_exit is not reset.
    std::destroy_at(&g_page);
    std::construct_at(&g_page, g_source);
    wid = -1;
    print_cmd_string[0] = '\0';
    g_PrintToFile = 0;
    margin_field_id = nullptr;
    g_Title[0] = '\0';
    g_AreaSeen[0] = g_AreaSeen[1] = 0;
}

Page& page() {
    return g_page;
}
// Gives out the buffer itself: a caller may write at most 50 characters and the terminator.
char* print_command() {
    return print_cmd_string;
}
int* print_to_file() {
    return &g_PrintToFile;
}
const std::string& temporary_page() {
    return ps_tmp_file;
}
// Must not be null, as leave and start call it without a check.
void set_exit(void (*fn)(int)) {
    g_exit = fn;
}

}  // namespace psprint
