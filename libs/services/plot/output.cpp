// Plot output: JPEG files through ImageMagick's convert, PostScript to a
// file or through lp to a printer, and the print preferences kept in the
// user's settings.
#include <Xm/Form.h>
#include <Xm/Frame.h>
#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/Separator.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formkit/formkit.h"
#include "imwin/session.h"
#include "plot_internal.h"

namespace jwcplot {

namespace {

// Writes plots out as JPEG or PostScript and keeps the print preferences. A JPEG save dumps the
// graph to a private temporary file, runs convert on it and renames the result over the target.
// Printing goes through a dialog built on first use, whose Print button writes PostScript with the
// options in gPrefs and either renames it into place or passes it to lp. gPrefs is filled from the
// user's configuration, edited through a second dialog and stored back from there. Dialogs are
// hidden rather than destroyed, so their widgets in gPrint and gPrefsDialog stay valid.
struct Prefs {
    // Held as int because the configuration calls take an int pointer. The defaults here also
    // serve as fallbacks for keys missing from the configuration.
    int inches = 1, landscape = 1;
    float x_offset = 1, y_offset = 1, width = 0, height = 0;
    float page_width = 8.5f, page_height = 11, margin = 0.25f;
    std::string header_font = "Helvetica-Narrow-Bold", footer_font = "Helvetica-Narrow-Bold";
    std::string axis_font = "Helvetica-Narrow", legend_font = "Helvetica-Narrow";
    std::string color_model = "auto";
};

Prefs gPrefs;
// Guards the load in JWCPrintGraphOptions, so opening the dialog again does not read the
// configuration over values already in memory.
bool gPrefsLoaded = false;

struct PrintDialog {
    Widget shell = nullptr;
    Widget to_printer, to_file, printer_label, printer_field, file_label, file_field;
    Widget graph = nullptr;
    bool to_printer_chosen = true;
} gPrint;

struct PrefsDialog {
    Widget shell = nullptr;
    Widget left, bottom, width, height, header, footer, legend, axis;
    Widget portrait, landscape, inches, cm, color, mono, autodetect;
    Widget page_width, page_height, margin;
} gPrefsDialog;

struct JpegState {
    std::string name, directory, pattern, filter;
} gJpeg;

std::string home_dir() {
    const char* h = std::getenv("HOME");
    return h ? h : "";
}

std::string limit(const std::string& s, size_t n) {
    return s.size() > n ? s.substr(0, n) : s;
}

// Runs a program without a shell; 0, or posts a warning naming it and its
// status or signal.
int run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // The pointers refer into argv's strings, which outlive the exec, and the list is finished
    // before fork so the child allocates nothing.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        WMShowWarning("Could not start %s: %s", argv[0].c_str(), std::strerror(errno));
        return -1;
    }
    if (pid == 0) {
        execvp(args[0], args.data());
        // _exit skips the parent's exit handlers and the buffered stdio copied by fork. If the
        // program can't be found, the parent sees status 127 and warns with it.
        _exit(127);
    }
    int status = 0;
    // A signal caught during the wait gives EINTR, which is retried; giving up there would leave
    // the child unreaped.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) {
            WMShowWarning("Could not wait for %s: %s", argv[0].c_str(), std::strerror(errno));
            return -1;
        }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
    if (WIFSIGNALED(status))
        WMShowWarning("%s was ended by signal %d", argv[0].c_str(), WTERMSIG(status));
    else
        WMShowWarning("%s failed with exit status %d", argv[0].c_str(), WEXITSTATUS(status));
    return -1;
}

// A new private temporary file "<dir>/<stem>XXXXXX"; its descriptor or -1.
int make_temp(const std::string& dir, const std::string& stem, std::string* path) {
    std::string t = dir + "/" + stem + "XXXXXX";
    // mkstemp overwrites the X's in place, so it needs a writable, terminated copy; path is set
    // only when the file was created.
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    int fd = mkstemp(buf.data());
    if (fd >= 0) *path = buf.data();
    return fd;
}

bool private_dir(std::string* dir) {
    char buf[4096];
    if (!IWGetPrivateDirectory(buf, sizeof buf)) return false;
    *dir = buf;
    return true;
}

// Gives /a for /a/b.jpg, / for /b.jpg, and the home directory for a bare b.jpg. The result seeds
// the file dialog; the writing code uses the current directory for bare names.
std::string dir_of(const std::string& name) {
    size_t slash = name.rfind('/');
    if (slash == std::string::npos) return home_dir();
    return slash == 0 ? "/" : name.substr(0, slash);
}

// The font pointers refer to the strings in gPrefs, so the result is good only until a preference
// is changed.
XrtPrintOptions print_options() {
    const Prefs& p = gPrefs;
    // Takes its argument by reference because a copy would be gone before the pointer is used. An
    // empty name becomes null.
    auto font = [](const std::string& f) { return f.empty() ? nullptr : f.c_str(); };
    // Gives 1 for auto, 0 for color and 2 for any other text, as with mono.
    int model = p.color_model == "auto" ? 1 : p.color_model == "color" ? 0 : 2;
    return XrtPrintOptions{p.inches,     p.landscape,
                           p.page_width, p.page_height,
                           p.margin,     p.x_offset,
                           p.y_offset,   p.width,
                           p.height,     font(p.header_font),
                           15,           font(p.footer_font),
                           15,           font(p.axis_font),
                           12,           font(p.legend_font),
                           12,           model};
}

// ---- print dialog ----

Widget label(Widget parent, const char* text) {
    XmString s = XmStringCreateLocalized(const_cast<char*>(text));
    Widget l =
        XtVaCreateManagedWidget(text, xmLabelWidgetClass, parent, XmNlabelString, s, nullptr);
    // The label keeps its own copy of the string, so this one is freed right after the widget is
    // made.
    XmStringFree(s);
    return l;
}

Widget row(Widget parent) {
    return XtVaCreateManagedWidget("row", xmRowColumnWidgetClass, parent, XmNorientation,
                                   XmHORIZONTAL, nullptr);
}

Widget text_field(Widget parent, const char* name, int columns) {
    return XtVaCreateManagedWidget(name, xmTextFieldWidgetClass, parent, XmNcolumns, columns,
                                   nullptr);
}

Widget button(Widget parent, const char* text, XtCallbackProc fn) {
    XmString s = XmStringCreateLocalized(const_cast<char*>(text));
    Widget b =
        XtVaCreateManagedWidget(text, xmPushButtonWidgetClass, parent, XmNlabelString, s, nullptr);
    XmStringFree(s);
    XtAddCallback(b, XmNactivateCallback, fn, nullptr);
    return b;
}

// The indicator type changes only the look; exclusive choice comes from a radio box parent or, in
// the print dialog, from show_destination.
Widget toggle(Widget parent, const char* text, bool radio) {
    XmString s = XmStringCreateLocalized(const_cast<char*>(text));
    Widget t =
        XtVaCreateManagedWidget(text, xmToggleButtonWidgetClass, parent, XmNlabelString, s,
                                XmNindicatorType, radio ? XmONE_OF_MANY : XmN_OF_MANY, nullptr);
    XmStringFree(s);
    return t;
}

void show_destination() {
    const bool p = gPrint.to_printer_chosen;
    // The False arguments keep the toggles from calling cb_destination, which would call this
    // again.
    XmToggleButtonSetState(gPrint.to_printer, p, False);
    XmToggleButtonSetState(gPrint.to_file, !p, False);
    XtSetSensitive(gPrint.printer_label, p);
    XtSetSensitive(gPrint.printer_field, p);
    XtSetSensitive(gPrint.file_label, !p);
    XtSetSensitive(gPrint.file_field, !p);
}

void cb_destination(Widget w, XtPointer, XtPointer) {
    // True when the printer toggle went on or the file toggle went off, so a click on the toggle
    // already on switches to the other: printer off is (true == false), giving file.
    gPrint.to_printer_chosen = (w == gPrint.to_printer) == bool(XmToggleButtonGetState(w));
    show_destination();
}

std::string field_text(Widget w, size_t max) {
    char* s = XmTextFieldGetString(w);
    std::string t = s ? s : "";
    XtFree(s);
    return limit(t, max);
}

// Writes the PostScript of the graph into a new file; 0, or -1 with the
// file removed and the error shown.
int write_postscript(Widget graph, int fd, const std::string& path) {
    // On success the stream owns the descriptor and fclose closes it; on failure it is still ours
    // to close.
    FILE* f = fdopen(fd, "w");
    if (!f) {
        close(fd);
        unlink(path.c_str());
        WMConfirmError("Couldn't Open Output File For Printing");
        return -1;
    }
    XrtPrintOptions o = print_options();
    int rc = XrtOutputPostScript(graph, f, &o);
    // Buffered data may first reach the disk here, so a full disk can show up only as a failed
    // close.
    if (std::fclose(f) != 0) rc = -1;
    if (rc != 0) {
        unlink(path.c_str());
        WMShowWarning("Could not write the PostScript file %s", path.c_str());
    }
    return rc;
}

// Prints the graph set by JWCPrintGraph to the chosen destination. Errors and a declined overwrite
// return early and leave the dialog up, so the user can correct the entry and try again.
void cb_print(Widget, XtPointer, XtPointer) {
    const std::string file = field_text(gPrint.file_field, 255);
    const std::string printer = field_text(gPrint.printer_field, 255);
    if (!gPrint.graph) return;
    std::string message;
    if (!gPrint.to_printer_chosen) {
        struct stat st;
        if (stat(file.c_str(), &st) == 0 &&
            !WMConfirm("Output File Exists.\nDo You Want To Overwrite It?"))
            return;
        std::string tmp;
        // The temporary goes beside the target so that rename stays on one file system and swaps
        // the file in whole; until then an existing file is untouched. out.ps gives ".", /out.ps
        // gives "/".
        const size_t slash = file.rfind('/');
        const std::string dir = slash == std::string::npos ? "."
                                : slash == 0               ? "/"
                                                           : file.substr(0, slash);
        int fd = file.empty() ? -1 : make_temp(dir, ".print.", &tmp);
        if (fd < 0) {
            WMConfirmError("Couldn't Open Output File For Printing");
            return;
        }
        if (write_postscript(gPrint.graph, fd, tmp) != 0) return;
        if (rename(tmp.c_str(), file.c_str()) != 0) {
            unlink(tmp.c_str());
            WMConfirmError("Couldn't Open Output File For Printing");
            return;
        }
        char buf[512];
        std::snprintf(buf, sizeof buf, "File Saved As %s\n", file.c_str());
        message = buf;
    } else {
        std::string dir, tmp;
        int fd = private_dir(&dir) ? make_temp(dir, "graph.ps.", &tmp) : -1;
        if (fd < 0) {
            WMConfirmError("Couldn't Open Output File For Printing");
            return;
        }
        if (write_postscript(gPrint.graph, fd, tmp) != 0) return;
        // With -c lp takes its own copy of the file, so it can be deleted as soon as lp returns.
        std::vector<std::string> argv = {"lp", "-c"};
        if (!printer.empty()) argv.insert(argv.end(), {"-d", printer});
        argv.push_back(tmp);
        int rc = run(argv);
        unlink(tmp.c_str());
        if (rc != 0) return;
        char buf[512];
        std::snprintf(buf, sizeof buf, "File Spooled To Printer %s\n", printer.c_str());
        message = buf;
    }
    WMPostInfo(message.c_str(), 4);
    XtUnmapWidget(gPrint.shell);
}

void cb_print_options(Widget, XtPointer, XtPointer) {
    JWCPrintGraphOptions();
}

void cb_print_cancel(Widget, XtPointer, XtPointer) {
    XtUnmapWidget(gPrint.shell);
}

void unmap_print(void*) {
    XtUnmapWidget(gPrint.shell);
}

// Runs once, from the first JWCPrintGraph. Both destination toggles and their fields have to exist
// before show_destination sets them.
void build_print_dialog() {
    WMSetShellResize(1);
    gPrint.shell = WMGetShellWidget("Print Graph");
    WMSetMwmCloseCb(gPrint.shell, unmap_print, nullptr);
    Widget form = XtVaCreateManagedWidget("form", xmRowColumnWidgetClass, gPrint.shell, nullptr);
    Widget frame = XtVaCreateManagedWidget("frame", xmFrameWidgetClass, form, nullptr);
    XmString cap = XmStringCreateLocalized(const_cast<char*>("Print To:"));
    XtVaCreateManagedWidget("caption", xmLabelWidgetClass, frame, XmNlabelString, cap, XmNchildType,
                            XmFRAME_TITLE_CHILD, nullptr);
    XmStringFree(cap);
    Widget box = XtVaCreateManagedWidget("box", xmRowColumnWidgetClass, frame, nullptr);
    gPrint.to_printer = toggle(box, "Print To Printer", true);
    Widget r1 = row(box);
    gPrint.printer_label = label(r1, "Printer:");
    gPrint.printer_field = text_field(r1, "printer", 20);
    gPrint.to_file = toggle(box, "Print To File", true);
    Widget r2 = row(box);
    gPrint.file_label = label(r2, "File Name:");
    gPrint.file_field = text_field(r2, "file", 20);
    XtAddCallback(gPrint.to_printer, XmNvalueChangedCallback, cb_destination, nullptr);
    XtAddCallback(gPrint.to_file, XmNvalueChangedCallback, cb_destination, nullptr);
    XtVaCreateManagedWidget("sep", xmSeparatorWidgetClass, form, nullptr);
    Widget buttons = row(form);
    button(buttons, "Print", cb_print);
    button(buttons, "Options...", cb_print_options);
    button(buttons, "Cancel", cb_print_cancel);
    show_destination();
    XtRealizeWidget(gPrint.shell);
}

// ---- preferences dialog ----

void set_number(Widget w, float v) {
    char buf[64];
    // 8.5 shows as 8.5000. Reading the field back gives the rounded value, so digits past the
    // fourth decimal are lost once preferences are applied.
    std::snprintf(buf, sizeof buf, "%.4f", v);
    XmTextFieldSetString(w, buf);
}

// Parses a leading number: "7.5in" gives 7.5, while an empty field or plain text gives the
// fallback, which callers set to the current value.
float get_number(Widget w, float fallback) {
    std::string t = field_text(w, 255);
    char* end = nullptr;
    float v = std::strtof(t.c_str(), &end);
    return end == t.c_str() ? fallback : v;
}

// Puts the preferences under the keys that JWCPrintInitGraphOptions reads, so a key changed in one
// has to change in the other, then saves the user's configuration once.
void store_prefs() {
    Prefs& p = gPrefs;
    IWSetConfigBoolean("PRINT_IN_INCHES", p.inches);
    IWSetConfigBoolean("PRINT_LANDSCAPE", p.landscape);
    IWSetConfigFloat("PRINT_XOFFSET", 4, p.x_offset);
    IWSetConfigFloat("PRINT_YOFFSET", 4, p.y_offset);
    IWSetConfigFloat("PRINT_IMAGE_WIDTH", 4, p.width);
    IWSetConfigFloat("PRINT_IMAGE_HEIGHT", 4, p.height);
    IWSetConfigFloat("PRINT_PAGE_WIDTH", 4, p.page_width);
    IWSetConfigFloat("PRINT_PAGE_HEIGHT", 4, p.page_height);
    IWSetConfigFloat("PRINT_PAGE_MARGIN", 4, p.margin);
    IWSetConfig("PRINT_HEADER_FONT", p.header_font.c_str());
    IWSetConfig("PRINT_FOOTER_FONT", p.footer_font.c_str());
    IWSetConfig("PRINT_AXIS_FONT", p.axis_font.c_str());
    IWSetConfig("PRINT_LEGEND_FONT", p.legend_font.c_str());
    IWSetConfig("PRINT_COLOR_MODEL", p.color_model.c_str());
    IWSaveUserConfig();
}

void read_prefs_dialog() {
    PrefsDialog& d = gPrefsDialog;
    Prefs& p = gPrefs;
    p.x_offset = get_number(d.left, p.x_offset);
    p.y_offset = get_number(d.bottom, p.y_offset);
    p.width = get_number(d.width, p.width);
    p.height = get_number(d.height, p.height);
    // Cut at 199 bytes, the same limit as on loading, so a name survives the round trip. An empty
    // name is kept and later passed as null.
    p.header_font = field_text(d.header, 199);
    p.footer_font = field_text(d.footer, 199);
    p.legend_font = field_text(d.legend, 199);
    p.axis_font = field_text(d.axis, 199);
    // Portrait and CM aren't read, as each is the other half of a radio pair.
    p.landscape = XmToggleButtonGetState(d.landscape) ? 1 : 0;
    p.inches = XmToggleButtonGetState(d.inches) ? 1 : 0;
    p.color_model = XmToggleButtonGetState(d.color)  ? "color"
                    : XmToggleButtonGetState(d.mono) ? "mono"
                                                     : "auto";
    p.page_width = get_number(d.page_width, p.page_width);
    p.page_height = get_number(d.page_height, p.page_height);
    p.margin = get_number(d.margin, p.margin);
}

// Applied values hold for the next print and are saved at once; unlike OK, the dialog stays open.
void cb_prefs_apply(Widget, XtPointer, XtPointer) {
    read_prefs_dialog();
    store_prefs();
}

void cb_prefs_ok(Widget, XtPointer, XtPointer) {
    read_prefs_dialog();
    store_prefs();
    XtUnmapWidget(gPrefsDialog.shell);
}

// Edits stay in the hidden fields but never reach gPrefs, and show_prefs refills the fields at the
// next opening.
void cb_prefs_cancel(Widget, XtPointer, XtPointer) {
    XtUnmapWidget(gPrefsDialog.shell);
}

void unmap_prefs(void*) {
    XtUnmapWidget(gPrefsDialog.shell);
}

// Returns the row-column box inside the frame, to which callers add their fields; the caption is a
// separate child drawn as the frame's title.
Widget framed(Widget parent, const char* caption) {
    Widget frame = XtVaCreateManagedWidget("frame", xmFrameWidgetClass, parent, nullptr);
    XmString cap = XmStringCreateLocalized(const_cast<char*>(caption));
    XtVaCreateManagedWidget("caption", xmLabelWidgetClass, frame, XmNlabelString, cap, XmNchildType,
                            XmFRAME_TITLE_CHILD, nullptr);
    XmStringFree(cap);
    return XtVaCreateManagedWidget("box", xmRowColumnWidgetClass, frame, nullptr);
}

Widget labelled(Widget parent, const char* text, const char* name, int columns) {
    Widget r = row(parent);
    label(r, text);
    return text_field(r, name, columns);
}

// Radio behaviour makes Motif turn off the other toggles in the box when one is picked, so these
// need no callback.
Widget radio_row(Widget parent, const char* caption) {
    Widget r = row(parent);
    label(r, caption);
    return XtVaCreateManagedWidget("radio", xmRowColumnWidgetClass, r, XmNorientation, XmHORIZONTAL,
                                   XmNradioBehavior, True, nullptr);
}

void build_prefs_dialog() {
    PrefsDialog& d = gPrefsDialog;
    WMSetShellResize(1);
    d.shell = WMGetShellWidget("Graph Print Preferences");
    WMSetMwmCloseCb(d.shell, unmap_prefs, nullptr);
    Widget form = XtVaCreateManagedWidget("form", xmRowColumnWidgetClass, d.shell, nullptr);
    Widget pos = framed(form, "Printed Position:");
    d.left = labelled(pos, "From Left:", "from_left", 5);
    d.bottom = labelled(pos, "From Bottom:", "from_bottom", 5);
    d.width = labelled(pos, "Width:", "plot_width", 5);
    d.height = labelled(pos, "Height:", "plot_height", 5);
    Widget fonts = framed(form, "Printed Position:");
    d.header = labelled(fonts, "Header:", "header_font", 25);
    d.footer = labelled(fonts, "Footer:", "footer_font", 25);
    d.legend = labelled(fonts, "Legend:", "legend_font", 25);
    d.axis = labelled(fonts, "Axis:", "axis_font", 25);
    Widget orient = radio_row(form, "Orientation:");
    d.portrait = toggle(orient, "Portrait", true);
    d.landscape = toggle(orient, "Landscape", true);
    Widget units = radio_row(form, "Measure In:");
    d.inches = toggle(units, "Inches", true);
    d.cm = toggle(units, "CM", true);
    Widget colour = radio_row(form, "Color:");
    d.color = toggle(colour, "Color", true);
    d.mono = toggle(colour, "Monochrome", true);
    d.autodetect = toggle(colour, "Auto detect", true);
    Widget paper = framed(form, "Paper Parameters:");
    d.page_width = labelled(paper, "Width:", "page_width", 15);
    d.page_height = labelled(paper, "Height:", "page_height", 15);
    d.margin = labelled(paper, "Margin:", "page_margin", 15);
    Widget buttons = row(form);
    button(buttons, "OK", cb_prefs_ok);
    button(buttons, "Apply", cb_prefs_apply);
    button(buttons, "Cancel", cb_prefs_cancel);
    XtRealizeWidget(d.shell);
}

void show_prefs() {
    PrefsDialog& d = gPrefsDialog;
    const Prefs& p = gPrefs;
    set_number(d.left, p.x_offset);
    set_number(d.bottom, p.y_offset);
    set_number(d.width, p.width);
    set_number(d.height, p.height);
    XmTextFieldSetString(d.header, const_cast<char*>(p.header_font.c_str()));
    XmTextFieldSetString(d.footer, const_cast<char*>(p.footer_font.c_str()));
    XmTextFieldSetString(d.legend, const_cast<char*>(p.legend_font.c_str()));
    XmTextFieldSetString(d.axis, const_cast<char*>(p.axis_font.c_str()));
    // Each toggle of a group is set explicitly and without notification, so the group matches
    // gPrefs whatever it showed before.
    XmToggleButtonSetState(d.portrait, !p.landscape, False);
    XmToggleButtonSetState(d.landscape, p.landscape, False);
    XmToggleButtonSetState(d.inches, p.inches, False);
    XmToggleButtonSetState(d.cm, !p.inches, False);
    XmToggleButtonSetState(d.color, p.color_model == "color", False);
    // A stored model other than auto or color shows as Monochrome, in line with print_options.
    XmToggleButtonSetState(d.mono, p.color_model != "color" && p.color_model != "auto", False);
    XmToggleButtonSetState(d.autodetect, p.color_model == "auto", False);
    set_number(d.page_width, p.page_width);
    set_number(d.page_height, p.page_height);
    set_number(d.margin, p.margin);
}

}  // namespace

}  // namespace jwcplot

using namespace jwcplot;

extern "C" {

// An unknown handle is ignored; a null hook brings back the default name in the home directory.
void JWCSetSaveJPEGHook(int h, JWCSaveJPEGHook hook) {
    if (JWCGraph* g = graph_of(h)) g->jpeg_hook = hook;
}

int JWCSaveAsJPEG(int h, const char* name, int ask) {
    JWCGraph* g = graph_of(h);
    if (!g || !g->graph) return 1;
    // A missing name forces the dialog, so the copy in the other branch below never gets a null.
    const bool asking = ask || !name;
    // The hook is not told the size, so it has to stay within 256 bytes including the terminator;
    // the buffer starts empty in case it writes nothing.
    char buf[256] = "";
    if (asking) {
        if (g->jpeg_hook)
            g->jpeg_hook(buf, name, ask);
        else
            std::snprintf(buf, sizeof buf, "%s/graph_plot.jpg", home_dir().c_str());
    } else {
        std::snprintf(buf, sizeof buf, "%s", name);
    }
    gJpeg.name = buf;
    gJpeg.directory = dir_of(gJpeg.name);
    if (asking) {
        WMSetGetFileTitle("Graph JPEG File Name");
        WMSetMostRecentShell(g->shell);
        char out[256];
        // The dialog gets the proposed name in this buffer and leaves the chosen one there; any
        // result but 1 ends the save with nothing written.
        std::snprintf(out, sizeof out, "%s", gJpeg.name.c_str());
        if (WMGetFile(out, gJpeg.directory.c_str(), gJpeg.pattern.c_str()) != 1) return 1;
        gJpeg.name = out;
        gJpeg.directory = dir_of(gJpeg.name);
    }
    const std::string target = gJpeg.name;
    std::string dir, dump;
    int fd = private_dir(&dir) ? make_temp(dir, "jwc_plot.xwd.", &dump) : -1;
    if (fd < 0) {
        WMShowWarning("Could not create temporary file %s",
                      dump.empty() ? dir.c_str() : dump.c_str());
        return 1;
    }
    FILE* f = fdopen(fd, "w");
    char error[256] = "";
    int rc = f ? XrtOutputXwd(g->graph, f, error, sizeof error) : -1;
    // A failed close means the dump is incomplete, but an earlier error keeps its own message.
    if (f && std::fclose(f) != 0 && rc == 0) {
        rc = -1;
        std::snprintf(error, sizeof error, "%s", std::strerror(errno));
    }
    if (!f) close(fd);
    if (rc != 0) {
        WMShowWarning("Could not dump graphics to file. Error is:\n%s", error);
        unlink(dump.c_str());
        return 1;
    }
    // Converted into a temporary beside the target, then renamed over it.
    std::string tmp;
    const size_t slash = target.rfind('/');
    const std::string target_dir = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : target.substr(0, slash);
    int tfd = make_temp(target_dir, ".jwc_plot.", &tmp);
    if (tfd < 0) {
        WMShowWarning("Could not create temporary file %s", target.c_str());
        unlink(dump.c_str());
        return 1;
    }
    // Only the reserved name is needed, as convert opens the file itself.
    close(tfd);
    // The xwd: and jpeg: prefixes name the formats, since the temporary names end in random
    // characters and carry no usable extension.
    rc = run({"convert", "-quality", "95", "xwd:" + dump, "jpeg:" + tmp});
    unlink(dump.c_str());
    if (rc == 0 && rename(tmp.c_str(), target.c_str()) != 0) {
        WMShowWarning("Could not write %s: %s", target.c_str(), std::strerror(errno));
        rc = -1;
    }
    // Covers a failed convert and a failed rename alike; the old target is left as it was.
    if (rc != 0) unlink(tmp.c_str());
    return 1;
}

// Shows the dialog and returns before anything is printed. cb_print uses the widget later, so it
// has to live as long as the dialog can be used.
int JWCPrintGraph(Widget graph) {
    if (!gPrint.shell) build_print_dialog();
    gPrint.graph = graph;
    XtMapWidget(gPrint.shell);
    XRaiseWindow(XtDisplay(gPrint.shell), XtWindow(gPrint.shell));
    return 0;
}

void JWCPrintGraphOptions(void) {
    if (!gPrefsLoaded) JWCPrintInitGraphOptions();
    if (!gPrefsDialog.shell) build_prefs_dialog();
    show_prefs();
    XtMapWidget(gPrefsDialog.shell);
    XRaiseWindow(XtDisplay(gPrefsDialog.shell), XtWindow(gPrefsDialog.shell));
}

int JWCPrintInitGraphOptions(void) {
    Prefs& p = gPrefs;
    // A fresh set of defaults: falling back to gPrefs itself would keep old values for missing
    // keys on a second call.
    Prefs d;
    IWGetConfigBoolean2("PRINT_IN_INCHES", &p.inches, d.inches);
    IWGetConfigBoolean2("PRINT_LANDSCAPE", &p.landscape, d.landscape);
    IWGetConfigFloat2("PRINT_XOFFSET", &p.x_offset, d.x_offset);
    IWGetConfigFloat2("PRINT_YOFFSET", &p.y_offset, d.y_offset);
    IWGetConfigFloat2("PRINT_IMAGE_WIDTH", &p.width, d.width);
    IWGetConfigFloat2("PRINT_IMAGE_HEIGHT", &p.height, d.height);
    IWGetConfigFloat2("PRINT_PAGE_WIDTH", &p.page_width, d.page_width);
    IWGetConfigFloat2("PRINT_PAGE_HEIGHT", &p.page_height, d.page_height);
    IWGetConfigFloat2("PRINT_PAGE_MARGIN", &p.margin, d.margin);
    auto text = [](const char* key, std::string* out, const std::string& fallback) {
        const char* v = IWGetConfig(key);
        *out = v ? limit(v, 199) : fallback;
    };
    text("PRINT_HEADER_FONT", &p.header_font, d.header_font);
    text("PRINT_FOOTER_FONT", &p.footer_font, d.footer_font);
    text("PRINT_AXIS_FONT", &p.axis_font, d.axis_font);
    text("PRINT_LEGEND_FONT", &p.legend_font, d.legend_font);
    text("PRINT_COLOR_MODEL", &p.color_model, d.color_model);
    gPrefsLoaded = true;
    return 0;
}

}  // extern "C"
