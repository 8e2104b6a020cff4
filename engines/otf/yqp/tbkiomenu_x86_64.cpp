// Menu framework of the numeric programs.
#include "yqp/tbkiomenu.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formkit/formkit.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "yqp/yqp.hpp"

namespace tbk {
namespace {

// Only read_header uses this stream; it opens and closes it within one call, so the number must
// not belong to a stream that a hook keeps open.
constexpr int kHeaderStream = 9301;
// Upper limit for the finished job text, counted with its continuation breaks; job_command refuses
// a longer one instead of cutting it.
constexpr size_t kMaxCommand = 1024;

// Dialog state; one menu per process.
struct Dialog {
    // Null until tbkiomenu runs. The callbacks, refresh_dialog and sync_run_line test it, so the
    // public call_ functions can also work on a descriptor without a dialog.
    MenuDescriptor* d = nullptr;
    Widget range_labels[5] = {};
    std::vector<Widget> t_row;
    Widget wave_labels[5] = {};
    Widget wave_toggles[5] = {};
    std::vector<Queue> queues;
    // Index 0 is the " none " entry, so this list is one longer than queues. The strings come from
    // strdup and are kept for the life of the process.
    std::vector<char*> queue_labels;
    int queue_choice = 0;
    // -1 means not built yet. Each window is built on its first opening and afterwards only shown
    // and hidden.
    int options_window = -1, extra_window = -1;
    // The line that the Do button runs. Its address goes to WMAddDoButton once, so run_line
    // rewrites this same buffer in place.
    char run[kText * 2 + 100] = {};
    char help[kText] = {};
    char chooser_dir[kMaxSlots][kText] = {};
    char chooser_pattern[kMaxSlots][kText] = {};
    char extra_title[kText] = {};
};
Dialog g;

constexpr int kRegionMask = 0x10;

// The cast matters: with a signed char, bytes above 127, as in UTF-8 names, would compare as
// negative and be stripped like blanks.
std::string trimmed(const char* text) {
    std::string s(text);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.pop_back();
    return s;
}

// Only the first character is tested, and 0 does not qualify. A name that passes is refused as an
// input image, and call_writecomfile skips the path check for it as an output image.
bool window_number(const std::string& name) {
    return !name.empty() && name[0] >= '1' && name[0] <= '9';
}

bool exists(const std::string& name) {
    struct stat st;
    return stat(name.c_str(), &st) == 0;
}

// Cuts at the last dot only: "cell.01.dv" gives "cell.01". call_fileio puts each output slot's
// pattern after this stem.
std::string base_name(const std::string& name) {
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// add_command: a piece appended after the last non-blank character, with a
// continuation break (mode 1: when the line would pass 70 characters;
// mode 2: always).
struct Command {
    // Holds the whole text, while line counts only what was added since the last break. With line
    // at 60, a 15-character piece in mode 1 would reach 75, so a backslash and newline go in first
    // and line restarts at 15. Mode 0 does not break, which keeps a value attached to its switch.
    // Since trailing blanks are dropped before each piece, a separating blank must lead the next
    // piece.
    std::string text;
    size_t line = 0;
    void add(const std::string& piece, int mode) {
        while (!text.empty() && text.back() == ' ') text.pop_back();
        if (text.empty()) line = 0;
        if (mode == 2 || (mode == 1 && line + piece.size() > 70)) {
            text += " \\\n";
            line = 0;
        }
        text += piece;
        line += piece.size();
    }
};

// dtc pads its text with blanks to the width; they are removed here because ":" or another piece
// may follow directly.
std::string number(double value, int width) {
    std::string s = yqp::dtc(value, width);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// A text option's value as a csh word: unchanged when it holds only plain
// characters, quoted otherwise.
std::string word_value(const char* text) {
    // An empty value counts as not plain and becomes a pair of quotes, so the option still gets an
    // explicit, empty value.
    std::string v = trimmed(text);
    bool plain = !v.empty();
    for (char c : v)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("._,:/=+-@%", c)))
            plain = false;
    return plain ? v : csh_quote(v);
}

void sync_run_line() {
    if (g.d) run_line(*g.d);
}

void newregion(MenuDescriptor& d) {
    if (d.hooks.personal_newregion) d.hooks.personal_newregion(&d);
}

void read_header(MenuDescriptor& d, const std::string& name) {
    IMAlPrt(0);
    ImageFacts& f = d.image;
    // Clearing first means that a failed open or header read leaves read false and no facts of the
    // previous image; job_command then writes no region switches.
    f = ImageFacts{};
    if (IMOpen(kHeaderStream, name.c_str(), "ro")) return;
    int size[3], sampling[3], sequence = 0;
    if (IMRdHdr(kHeaderStream, size, sampling, &f.mode, &f.min, &f.max, &f.mean) == 0) {
        f.read = true;
        f.nx = size[0];
        f.ny = size[1];
        IMRtZWT(kHeaderStream, &f.nz, &f.nw, &f.nt, &sequence);
        float waves[IM_MAX_WAVES] = {};
        int count = 0;
        IMRtWav(kHeaderStream, &count, waves);
        // The header may list more wavelengths than the five that the facts and the dialog can
        // hold; the rest are ignored.
        for (int i = 0; i < std::min(count, 5); ++i) {
            f.waves[i] = waves[i];
            IMRtWavMM(kHeaderStream, i, &f.wave_min[i], &f.wave_max[i]);
        }
        IMRtDel(kHeaderStream, f.spacing);
        IMRtDat(kHeaderStream, &f.type, &f.lens, &f.data1, &f.data2, &f.value1, &f.value2);
    }
    IMClose(kHeaderStream);
}

void label_range(char* label, int count, bool time) {
    if (count > 9999) return;
    if (time)
        std::snprintf(label, 21, "1:%d:1", count);
    else
        std::snprintf(label, 21, "1:%d", count);
}

void refresh_dialog(MenuDescriptor& d) {
    // Without a dialog there is nothing to redraw. The widget tests below are needed too, because
    // a menu without an input image slot never creates the range and wavelength rows.
    if (!g.d || !baseshell) return;
    for (int r = 0; r < 5; ++r)
        if (g.range_labels[r]) WMChangeText(g.range_labels[r], "%s", d.range_labels[r]);
    for (int w = 0; w < 5; ++w) {
        if (g.wave_labels[w]) WMChangeText(g.wave_labels[w], "%s", d.range_labels[kRowW1 + w]);
        if (g.wave_toggles[w]) {
            const bool present = d.region[kRowW1 + w][0] != 0;
            WMSetSensitiveField(g.wave_toggles[w], !(present && d.image.nw > 1));
        }
    }
    for (Widget w : g.t_row) WMSetSensitiveField(w, d.image.nt > 1);
    WMUpdateGroup(-1);
}

// ---- dialog callbacks ----

void fileio_cb(void* client) {
    if (g.d) call_fileio(*g.d, int(reinterpret_cast<long>(client)));
}
void regionedit_cb(void* client) {
    if (g.d) call_regionedit(*g.d, int(reinterpret_cast<long>(client)));
}
void done_cb(void*) {
    std::exit(0);
}
void qname_cb(void*) {
    if (!g.d) return;
    // Choice 0 is " none ", so choice 1 stands for queues[0]. The word "NULL" tells run_line to
    // start the script directly, without a queue command in front.
    const int c = g.queue_choice;
    set_text(g.d->qcommand, c <= 0 || c > int(g.queues.size()) ? "NULL" : g.queues[c - 1].command,
             sizeof g.d->qcommand);
    sync_run_line();
}
void names_cb(void*) {
    // The text fields write straight into the descriptor; only the run line, which is derived from
    // the script name, has to be rebuilt.
    sync_run_line();
}
void save_cb(void*) {
    if (g.d) call_writecomfile(*g.d, 0);
}
void close_options_cb(void*) {
    if (g.options_window >= 0) WMUndisplaySubMenu(g.options_window);
}
void close_extra_cb(void*) {
    if (g.extra_window >= 0) WMUndisplaySubMenu(g.extra_window);
}

void options_cb(void*) {
    // The window is built once and reused. Its widgets are bound to the descriptor and to g, both
    // of which last until the process exits.
    if (g.options_window >= 0) {
        WMDisplaySubMenu(g.options_window);
        return;
    }
    MenuDescriptor& d = *g.d;
    g.options_window = WMInitSubMenu("Options");
    // The row count must match what is added below: the queue row exists only when get_ques found
    // queues.
    WMStartTable(g.queues.empty() ? 3 : 4, 2, 0);
    WMAddInfoButton("Lower Priority:", const_cast<char*>("nice"));
    WMAddToggleButton("", &d.nice, nullptr, nullptr, 1, kFieldMask);
    if (!g.queues.empty()) {
        WMAddInfoButton("Submit to queue", const_cast<char*>("batch"));
        WMAddOptionMenu(g.queue_labels.data(), int(g.queue_labels.size()), &g.queue_choice,
                        qname_cb, nullptr, 1, kFieldMask);
    }
    WMAddInfoButton("Command File:", const_cast<char*>("Comfile"));
    WMAddCharField(d.comfile, kText - 1, 40, names_cb, nullptr, 1, kFieldMask);
    WMAddInfoButton("Log File:", const_cast<char*>("Logfile"));
    WMAddCharField(d.logfile, kText - 1, 40, names_cb, nullptr, 1, kFieldMask);
    WMEndTable();
    WMNewRow();
    WMAddSeparator();
    WMAddFuncButton("Close", close_options_cb, nullptr, 0, 0);
    WMAddFuncButton("Save Command File", save_cb, nullptr, 0, 0);
    WMDisplaySubMenu(g.options_window);
}

void extra_cb(void*) {
    if (g.extra_window >= 0) {
        WMDisplaySubMenu(g.extra_window);
        return;
    }
    g.extra_window = WMInitSubMenu(g.extra_title);
    WMStartTable(1, 2, 0);
    // The hook adds its widgets inside the open table, so it has to leave that table open for the
    // WMEndTable that follows.
    if (g.d->hooks.personal_extra) g.d->hooks.personal_extra(g.d);
    WMEndTable();
    WMNewRow();
    WMAddSeparator();
    WMAddFuncButton("Close", close_extra_cb, nullptr, 0, 0);
    WMDisplaySubMenu(g.extra_window);
}

// Starts the status window without waiting for it.
void status_window(const MenuDescriptor& d) {
    const std::string cmd = trimmed(d.comfile), log = trimmed(d.logfile);
    // The last seven characters serve as the X resource name: "/data/prog.sh" gives "prog.sh".
    const std::string name = cmd.size() > 7 ? cmd.substr(cmd.size() - 7) : cmd;
    const std::string title = "Status of " + cmd;
    std::fflush(nullptr);
    // Two forks: the first child exits at once and is reaped below, while its own child becomes
    // xterm and is adopted by the system. The menu therefore neither waits for the window nor
    // collects a zombie when it closes.
    pid_t pid = fork();
    if (pid == 0) {
        if (fork() == 0) {
            // A new session detaches the window from the terminal that started the menu, so a
            // hangup there does not end it.
            setsid();
            execlp("xterm", "xterm", "-name", name.c_str(), "-title", title.c_str(), "-bg",
                   "darkslategray", "-fg", "skyblue1", "-geometry", "90x25", "-e", "tail", "-f",
                   log.c_str(), static_cast<char*>(nullptr));
            // Reached only when xterm could not be started. _exit is used rather than exit so that
            // the copied process does not run the menu's exit handlers or flush its buffers a
            // second time.
            _exit(127);
        }
        _exit(0);
    }
    if (pid > 0)
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
}

int doit_check(void* client, const char*) {
    MenuDescriptor& d = *static_cast<MenuDescriptor*>(client);
    // The script must be written before the job starts, since the Do button's command line only
    // names it. Any failed check returns -1, and no status window is opened.
    if (call_writecomfile(d, 1) != 0) return -1;
    status_window(d);
    return 0;
}

// The range row: caption, label, start (and for T end and increment).
void range_row(MenuDescriptor& d, int r, const char* caption) {
    // The T row has three more widgets than the others: a "Start:" caption, the increment caption
    // and its field. That makes 8 cells against 5, and the WMStartTable calls in tbkiomenu must
    // agree with these numbers.
    const bool time = r == kRowT;
    std::vector<Widget> made;
    made.push_back(WMAddInfoButton(caption, const_cast<char*>("RegionDone")));
    // Wide enough for the longest label ("1:9999:1").
    g.range_labels[r] = WMAddBoldLabel(d.range_labels[r][0] ? d.range_labels[r] : "1:1      ");
    made.push_back(g.range_labels[r]);
    if (time) made.push_back(WMAddInfoButton("Start:", const_cast<char*>("RegionDone")));
    // Regions are stored from 0, while the labels count from 1. The offset is on for the start and
    // end fields and is set back to 0 before the increment, which is a step and not a position.
    WMSetIntFieldOffset(1);
    // The field edits the region in place; the callback receives the row number plus one, which
    // call_regionedit stores negated in last_changed.
    made.push_back(WMAddIntField(&d.region[r][0], 1, 5, 6, nullptr, nullptr, nullptr, regionedit_cb,
                                 reinterpret_cast<void*>(long(r + 1)), 1,
                                 kRegionMask | kFieldMask));
    made.push_back(WMAddInfoButton("End:", const_cast<char*>("RegionDone")));
    made.push_back(WMAddIntField(&d.region[r][1], 1, 5, 6, nullptr, nullptr, nullptr, regionedit_cb,
                                 reinterpret_cast<void*>(long(r + 1)), 1,
                                 kRegionMask | kFieldMask));
    WMSetIntFieldOffset(0);
    if (time) {
        made.push_back(WMAddInfoButton("Increment", const_cast<char*>("RegionDone")));
        made.push_back(WMAddIntField(&d.region[r][2], 1, 4, 5, nullptr, nullptr, nullptr,
                                     regionedit_cb, reinterpret_cast<void*>(long(r + 1)), 1,
                                     kRegionMask | kFieldMask));
        g.t_row = made;
    }
}

}  // namespace

std::string trimmed_text(const char* text) {
    return trimmed(text);
}

void set_text(char* field, const std::string& text, size_t capacity) {
    // One byte is kept for the NUL, so a capacity of 21 holds 20 characters and longer text is
    // cut. The capacity must be at least 1, or the unsigned subtraction would wrap around.
    const size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// Takes the first entry whose count is 0 and returns its index, or -1 when the table is full. A
// count of 0 marks a free entry and also ends every loop over the options, so count must be
// positive here.
int add_option(MenuDescriptor& d, int kind, const char* word, int count) {
    int i = 0;
    while (i < kMaxOptions && d.options[i].count) ++i;
    if (i >= kMaxOptions) return -1;
    d.options[i].count = count;
    d.options[i].kind = kind;
    set_text(d.options[i].word, word, sizeof d.options[i].word);
    return i;
}

namespace {
// Offsets of option i in the three stores.
void offsets(const MenuDescriptor& d, int option, int& ints, int& reals, int& texts) {
    // Values are packed by store in option order, so an offset is the sum of the counts of earlier
    // options in the same store. After a toggle (1), a real option (2) and an integer option (3),
    // the next integer option starts at ints[4]. Changing the kind or count of an option therefore
    // moves the values of those after it.
    ints = reals = texts = 0;
    for (int i = 0; i < option && d.options[i].count; ++i) {
        const int k = d.options[i].kind, c = d.options[i].count;
        if (k == kToggle || k == kInvertedToggle || k == kInteger) ints += c;
        if (k == kReal) reals += c;
        if (k == kTextOption) texts += c;
    }
}
}  // namespace

int* option_ints(MenuDescriptor& d, int option) {
    int i, r, t;
    offsets(d, option, i, r, t);
    return d.ints + i;
}
float* option_reals(MenuDescriptor& d, int option) {
    int i, r, t;
    offsets(d, option, i, r, t);
    return d.reals + r;
}
// Returns the first of the option's texts; further ones follow at steps of kText characters, which
// is how job_command reaches them.
char* option_text(MenuDescriptor& d, int option) {
    int i, r, t;
    offsets(d, option, i, r, t);
    return d.texts[t];
}

void set_slot(MenuDescriptor& d, int k, int kind, const char* label, const char* name,
              const char* pattern) {
    // Slots are numbered from 1 for callers and stored from 0. They must be filled without gaps,
    // because the loops stop at the first slot whose kind is 0.
    FileSlot& s = d.slots[k - 1];
    s.kind = kind;
    set_text(s.label, label ? label : "");
    set_text(s.name, name ? name : "");
    set_text(s.pattern, pattern ? pattern : "");
}

void menu_init(MenuDescriptor& d, const char* program) {
    // An increment of 1 takes every time point. tbkiomenu calls this function itself, so program,
    // paths and increments set by a caller beforehand are overwritten.
    for (int r = 0; r < 9; ++r) d.region[r][2] = 1;
    set_text(d.program, program, sizeof d.program);
    char base[256] = {};
    IWRetBaseDirectory(base);
    const std::string root = trimmed(base);
    set_text(d.program_path, root + "/bin/x86_64/" + program, sizeof d.program_path);
    // Script and log go to LV_DATA, or to the working directory.
    const char* data = std::getenv("LV_DATA");
    const std::string folder = data && *data ? std::string(data) + "/" : std::string();
    set_text(d.comfile, folder + program + ".sh");
    set_text(d.logfile, folder + program + ".log");
}

// Gaps among QUE1 to QUE10 are skipped, so a position in the result need not match the variable's
// number. With QCOMMAND "qsub" and QUE3 "fast" the entry's command is "qsub fast". Queues without
// QCOMMAND give an error text and an empty list; no queues at all is not an error.
std::vector<Queue> get_ques(std::string& error) {
    std::vector<Queue> queues;
    error.clear();
    const char* command = std::getenv("QCOMMAND");
    for (int i = 1; i <= 10; ++i) {
        const std::string key = "QUE" + std::to_string(i);
        const char* v = std::getenv(key.c_str());
        if (!v) continue;
        Queue q;
        q.name = std::string(v).substr(0, 20);
        q.command = command ? std::string(command) + " " + q.name : "";
        queues.push_back(q);
    }
    if (!queues.empty() && !command) {
        error = "Environment variable \"QCOMMAND\" NOT defined";
        queues.clear();
    }
    return queues;
}

std::string csh_quote(const std::string& text) {
    // A leading "~/" stays outside the quotes so that the shell expands it.
    if (text.rfind("~/", 0) == 0) return "~/" + csh_quote(text.substr(2));
    // Nothing can be escaped inside single quotes, so each quote closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Builds the line from the queue command and the quoted script path: "prog.sh" alone gives
// './prog.sh', and with a queue qsub fast './prog.sh'. The result points at g.run and is
// overwritten by the next call. Call it after each change of qcommand or comfile.
const char* run_line(MenuDescriptor& d) {
    const std::string q = trimmed(d.qcommand);
    // A name without a folder is run from the working directory.
    std::string path = trimmed(d.comfile);
    if (path.find('/') == std::string::npos) path = "./" + path;
    const std::string script = csh_quote(path);
    set_text(g.run, q == "NULL" || q.empty() ? script : q + " " + script, sizeof g.run);
    return g.run;
}

// Reacts to a changed name in slot k, counted from 1. An input image gets output names, header
// facts and full ranges first; then last_changed is set, the hooks run, and the dialog and run
// line are refreshed. The hooks come after the ranges so that they see the new values and may
// adjust them before they are shown.
void call_fileio(MenuDescriptor& d, int k) {
    FileSlot& slot = d.slots[k - 1];
    const std::string name = trimmed(slot.name);
    const std::string base = base_name(name);
    if (slot.kind == kInputImage) {
        if (window_number(name)) {
            WMConfirmError("A Window is not allowed as input for this tool.");
            slot.name[0] = '\0';
            if (baseshell) WMUpdateGroup(-1);
            return;
        }
        const bool present = exists(name);
        if (!present && !WMConfirm("%s does not exist.\nContinue anyway?", name.c_str())) return;
        // Output names are derived again at each new input, replacing what was typed: "cell.dv"
        // with the pattern "_out.dv" gives "cell_out.dv".
        for (int s = 0; s < kMaxSlots && d.slots[s].kind; ++s)
            if (d.slots[s].kind == kOutputImage)
                set_text(d.slots[s].name, base + trimmed(d.slots[s].pattern));
        if (!present) {
            d.last_changed = k;
            if (k == 1 && d.hooks.personal_newinput) d.hooks.personal_newinput(&d);
            refresh_dialog(d);
            sync_run_line();
            return;
        }
        read_header(d, name);
        const ImageFacts& f = d.image;
        const int sizes[4] = {f.nx, f.ny, f.nz, f.nt};
        for (int r = 0; r < 4; ++r) {
            d.region[r][0] = 0;
            // A full range ends at size minus one, so 512 columns give 0 to 511. An unread header
            // leaves the sizes at 0, and the maximum turns that into 0 to 0 instead of an end of
            // -1.
            d.region[r][1] = std::max(sizes[r], 1) - 1;
            label_range(d.range_labels[r], sizes[r], r == kRowT);
        }
        for (int w = 0; w < 5; ++w) {
            int* row = d.region[kRowW1 + w];
            // The open limits keep the rounded value within the three digits of the label: 525.4
            // is stored and shown as 525. In these rows element 0 is the wavelength, with 0 for
            // none, and element 1 is the state of the toggle.
            if (w < f.nw && f.waves[w] > 100 && f.waves[w] < 999) {
                row[0] = int(std::lround(f.waves[w]));
                row[1] = 1;
                std::snprintf(d.range_labels[kRowW1 + w], 21, "%03d", row[0]);
            } else {
                row[0] = 0;
                row[1] = 0;
                set_text(d.range_labels[kRowW1 + w], "___", 21);
            }
            row[2] = 1;
        }
    }
    // Positive for a file slot; call_regionedit stores a negative row number, so a hook can tell
    // the two kinds of change apart. It must be set before the hooks run.
    d.last_changed = k;
    newregion(d);
    if (k == 1 && d.hooks.personal_newinput) d.hooks.personal_newinput(&d);
    refresh_dialog(d);
    sync_run_line();
}

void call_regionedit(MenuDescriptor& d, int row) {
    // A zero or negative time increment becomes 1, since a step has to move forward.
    if (d.region[kRowT][2] < 2) d.region[kRowT][2] = 1;
    d.last_changed = -row;
    newregion(d);
    refresh_dialog(d);
    sync_run_line();
}

// Returns 3 when the path can be used, -1 for no name, -2 for no write access, -3 for no read
// access and -4 for too little disk space. Each failure has already been shown to the user, so
// callers only need to compare with 3.
int check_output_path(long sx, long sy, long sz, int mode, const char* path, int check_space) {
    const std::string p = path ? trimmed(path) : std::string();
    if (p.empty()) {
        WMConfirmError("No file name provided");
        return -1;
    }
    std::string folder;
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos) {
        char cwd[4096];
        folder = getcwd(cwd, sizeof cwd) ? cwd : ".";
    } else {
        folder = p.substr(0, slash + 1);
    }
    const bool present = exists(p);
    if (present && access(p.c_str(), R_OK) != 0) {
        WMConfirmError("Sorry, unable to read the file %s\nCheck your access priviledges.",
                       p.c_str());
        return -3;
    }
    if (!present && access(folder.c_str(), R_OK) != 0) {
        WMConfirmError("Unable to read files in %s\nCheck your access privileges.", folder.c_str());
        return -3;
    }
    // An existing file is tested itself; for a new one the folder decides, because creating a file
    // needs write access there.
    if (access(present ? p.c_str() : folder.c_str(), W_OK) != 0) {
        WMConfirmError("You do not have write access to %s\nCheck your access privileges.",
                       p.c_str());
        return -2;
    }
    if (check_space) {
        double bytes = 8;
        switch (mode) {
            case 0:
                bytes = 1;
                break;
            case 1:
            case 6:
                bytes = 2;
                break;
            case 2:
            case 3:
            case 7:
                bytes = 4;
                break;
            case 4:
            case 8:
                bytes = 8;
                break;
            default:
                std::fprintf(stderr, "Unrecognized pixel type (%d). Assuming %.0f bytes/pixel.\n",
                             mode, bytes);
        }
        // Computed in double, so large images do not overflow: 1024 x 1024 x 10 pixels of 2 bytes
        // need 20 MB, and with 10 MB free the message asks for 10.0 more. When statvfs fails, the
        // space check is skipped.
        const double needed = double(sx) * double(sy) * double(sz) * bytes;
        struct statvfs vfs;
        if (statvfs(folder.c_str(), &vfs) == 0) {
            const double free_bytes = double(vfs.f_bavail) * double(vfs.f_frsize);
            if (needed > free_bytes) {
                WMConfirmError(
                    "Not enough disk space for %s\nAn additional %.1f Mbytes is required.",
                    p.c_str(), (needed - free_bytes) / 1048576.0);
                return -4;
            }
        }
    }
    return 3;
}

// Builds the csh command: program, file names in slot order, region switches, then options.
// Failure is an empty result with the reason in error. The slot order thus fixes the program's
// positional arguments.
std::string job_command(const MenuDescriptor& dc, std::string& error) {
    // The option accessors take a non-const descriptor; this function only reads through them.
    MenuDescriptor& d = const_cast<MenuDescriptor&>(dc);
    error.clear();
    Command c;
    c.add(d.nice ? "((nice" : "((", 0);
    c.add(std::string(" time ") + d.program_path, 1);
    for (int s = 0; s < kMaxSlots && d.slots[s].kind; ++s) {
        const std::string name = trimmed(d.slots[s].name);
        // A line break would split the command in the script even inside quotes, so such a name is
        // rejected here.
        if (name.find('\n') != std::string::npos || name.find('\r') != std::string::npos) {
            error =
                std::string("The name for ") + trimmed(d.slots[s].label) + " holds a line break.";
            return {};
        }
        c.add(" " + csh_quote(name), 1);
    }
    const ImageFacts& f = d.image;
    if (f.read) {
        const int sizes[3] = {f.nx, f.ny, f.nz};
        const char* words[3] = {" -x=", " -y=", " -z="};
        for (int r = 0; r < 3; ++r) {
            // A full range is left out. With 512 columns, 0 to 511 adds nothing, while 100 to 199
            // adds -x=100:199, still counted from 0.
            if (d.region[r][0] == 0 && d.region[r][1] == sizes[r] - 1) continue;
            c.add(words[r], 1);
            c.add(number(d.region[r][0], 4), 0);
            c.add(":", 0);
            c.add(number(d.region[r][1], 4), 0);
        }
        const int* t = d.region[kRowT];
        // The increment counts as well: all time points with a step of 2 still need the switch,
        // for example -t=0:9:2 for ten points.
        if (t[0] != 0 || t[1] != f.nt - 1 || t[2] != 1) {
            c.add(" -t=", 1);
            c.add(number(t[0], 4), 0);
            c.add(":", 0);
            c.add(number(t[1], 4), 0);
            c.add(":", 0);
            c.add(number(t[2], 4), 0);
        }
        if (f.nw >= 2) {
            c.add(" -w=", 0);
            bool first = true;
            for (int w = 0; w < 5; ++w) {
                const int* row = d.region[kRowW1 + w];
                // Skips rows that are switched off or hold no wavelength; the others are joined
                // with colons, as in -w=525:615.
                if (!row[1] || row[0] == 0) continue;
                if (!first) c.add(":", 0);
                c.add(number(row[0], 4), 0);
                first = false;
            }
        }
    }
    for (int i = 0; i < kMaxOptions && d.options[i].count; ++i) {
        const MenuOption& o = d.options[i];
        const std::string word = trimmed(o.word);
        if (o.kind == kToggle || o.kind == kInvertedToggle) {
            const bool on = option_ints(d, i)[0] != 0;
            // A plain toggle writes its word when on, an inverted one when off; in the other state
            // nothing is written and the program's default applies.
            if (on == (o.kind == kToggle)) c.add(" " + word, 1);
            continue;
        }
        c.add(" " + word, 1);
        for (int v = 0; v < o.count; ++v) {
            if (v) c.add(":", 0);
            if (o.kind == kInteger)
                c.add(number(option_ints(d, i)[v], 10), 0);
            else if (o.kind == kReal)
                c.add(number(option_reals(d, i)[v], 10), 0);
            else
                c.add(word_value(option_text(d, i) + size_t(v) * kText), 0);
        }
    }
    c.add(" )", 0);
    const std::string log = csh_quote(trimmed(d.logfile));
    // The inner redirection starts the log afresh with the program's standard output. The outer
    // one appends everything else, including error output, to the same file; csh has no
    // redirection for error output alone, hence the two nested groups.
    c.add(" > " + log + ")", 2);
    c.add(" >>& " + log, 2);
    if (c.text.size() > kMaxCommand) {
        error = "The command is longer than 1024 characters; use shorter file names.";
        return {};
    }
    return c.text;
}

// The Do button passes validate 1; saving from the Options window passes 0, which skips the checks
// so that a script can be stored before its files exist. Returns 0 on success and -1 after showing
// a message.
int call_writecomfile(MenuDescriptor& d, int validate) {
    if (validate) {
        for (int s = 0; s < kMaxSlots && d.slots[s].kind; ++s) {
            const FileSlot& slot = d.slots[s];
            const std::string name = trimmed(slot.name);
            if (name.empty()) {
                WMConfirmError("Filename missing for %s", trimmed(slot.label).c_str());
                return -1;
            }
            if ((slot.kind == kInputImage || slot.kind == kInputFile) && !window_number(name) &&
                !exists(name)) {
                WMConfirmError("%s not found!", name.c_str());
                return -1;
            }
        }
        const ImageFacts& f = d.image;
        for (int s = 0; s < kMaxSlots && d.slots[s].kind; ++s) {
            const FileSlot& slot = d.slots[s];
            const std::string name = trimmed(slot.name);
            if (slot.kind == kOutputImage && !window_number(name)) {
                long size[3] = {f.nx, f.ny, f.nz};
                bool partial = false;
                for (int r = 0; r < 3; ++r)
                    partial |= d.region[r][0] != 0 || d.region[r][1] != size[r] - 1;
                // For a selected part the needed space follows from its own extent: 100 to 199
                // counts as 100 columns.
                if (partial)
                    for (int r = 0; r < 3; ++r) size[r] = d.region[r][1] - d.region[r][0] + 1;
                if (check_output_path(size[0], size[1], size[2], f.mode, name.c_str(), 1) != 3)
                    return -1;
            } else if (slot.kind == kOutputFile) {
                if (check_output_path(0, 0, 0, 0, name.c_str(), 0) != 3) return -1;
            }
        }
        if (check_output_path(0, 0, 0, 0, d.comfile, 0) != 3) return -1;
        if (check_output_path(0, 0, 0, 0, d.logfile, 0) != 3) return -1;
    }
    std::string error;
    const std::string command = job_command(d, error);
    if (command.empty()) {
        WMConfirmError("%s", error.c_str());
        return -1;
    }
    const std::string script = trimmed(d.comfile);
    // Removing the old script first makes fopen create a new file, instead of writing through a
    // link or into a file with other permissions.
    unlink(script.c_str());
    std::FILE* out = std::fopen(script.c_str(), "w");
    if (!out) {
        WMConfirmError("Unable to create the command file %s", script.c_str());
        return -1;
    }
    std::fprintf(out, "#! /bin/csh -f\n# Command file for %s\n%s\n", d.program, command.c_str());
    // Buffered text may fail to reach the disk only at this point, for example when it is full, so
    // the flush result decides whether the script counts as written.
    const bool written = std::fflush(out) == 0;
    std::fclose(out);
    struct stat st;
    // The mask can only be read by setting it, so it is put back at once. Execute permission is
    // then added where the mask allows: 022 turns 0644 into 0755, and 077 turns 0600 into 0700.
    const mode_t mask = umask(0);
    umask(mask);
    if (!written || stat(script.c_str(), &st) != 0 ||
        chmod(script.c_str(), (st.st_mode | (0111 & ~mask)) & 07777) != 0) {
        WMConfirmError("Unable to write the command file %s", script.c_str());
        return -1;
    }
    return 0;
}

// Does not return: it ends in exit after the main loop. The caller must have filled the slots and
// hooks before, because the rows are built from them. g.d has to be set first, since callbacks and
// hooks work through it.
void tbkiomenu(const char* title, const char* extra_title, const char* help_topic,
               const char* program, MenuDescriptor& d) {
    g.d = &d;
    menu_init(d, program);
    set_text(g.help, help_topic ? help_topic : "");
    set_text(g.extra_title, extra_title ? extra_title : "");

    WMSetShellResize(1);
    if (!WMInit(title)) {
        std::fprintf(stderr, "%s: no display\n", program);
        std::exit(1);
    }
    WMAdjustToFixedFont(1);
    bool image_slot = false;
    for (int s = 0; s < kMaxSlots && d.slots[s].kind; ++s) {
        FileSlot& slot = d.slots[s];
        void* client = reinterpret_cast<void*>(long(s + 1));
        if (slot.kind == kInputImage || slot.kind == kInputFile) {
            // The pattern is a folder and a filter.
            const std::string p = trimmed(slot.pattern);
            const size_t cut = p.rfind('/');
            set_text(g.chooser_dir[s], cut == std::string::npos ? "" : p.substr(0, cut + 1));
            set_text(g.chooser_pattern[s], cut == std::string::npos ? p : p.substr(cut + 1));
            WMAddGetFile(slot.label, g.chooser_dir[s], g.chooser_pattern[s], kText - 1, 40,
                         slot.name, fileio_cb, client, 1, kFieldMask);
        } else {
            // A table keeps the row as tall as its field.
            WMStartTable(1, 2, 0);
            WMAddInfoButton(slot.label, nullptr);
            WMAddCharField(slot.name, kText - 1, 40, nullptr, nullptr, 1, kFieldMask);
            WMEndTable();
        }
        image_slot |= slot.kind == kInputImage;
        WMAttachRightSide();
        WMNewRow();
    }
    if (image_slot) {
        WMStartTable(3, 5, 0);
        range_row(d, kRowX, "X Range:");
        range_row(d, kRowY, "Y Range:");
        range_row(d, kRowZ, "Z Range:");
        WMEndTable();
        WMNewRow();
        WMStartTable(1, 8, 0);
        range_row(d, kRowT, "T Range:");
        WMEndTable();
        WMNewRow();
        // Eleven cells: the caption, then a label and a toggle for each of the five wavelengths.
        WMStartTable(1, 11, 0);
        WMAddInfoButton("Wavelengths:", const_cast<char*>("RegionDone"));
        for (int w = 0; w < 5; ++w) {
            if (!d.range_labels[kRowW1 + w][0]) set_text(d.range_labels[kRowW1 + w], "___", 21);
            g.wave_labels[w] = WMAddBoldLabel(d.range_labels[kRowW1 + w]);
            g.wave_toggles[w] =
                WMAddToggleButton("", &d.region[kRowW1 + w][1], nullptr, nullptr, 1, kRegionMask);
        }
        WMEndTable();
        WMNewRow();
    }
    WMAddSeparator();
    // The program's own widgets go in here, before the queue list and the run line are set up.
    if (d.hooks.personal) d.hooks.personal(&d);
    WMNewRow();
    if (!trimmed(g.extra_title).empty()) {
        WMAddFuncButton(g.extra_title, extra_cb, nullptr, 0, 0);
        WMNewRow();
    }
    WMAddSeparator();

    std::string queue_error;
    g.queues = get_ques(queue_error);
    if (!queue_error.empty()) WMConfirmError("%s", queue_error.c_str());
    g.queue_labels.push_back(strdup(" none "));
    for (const Queue& q : g.queues) g.queue_labels.push_back(strdup(q.name.c_str()));
    if (!g.queues.empty()) {
        // The first queue is preselected. The choice and qcommand must be set together, because
        // qname_cb updates the command only when the user changes the menu.
        g.queue_choice = 1;
        set_text(d.qcommand, g.queues[0].command, sizeof d.qcommand);
    }
    // Fills g.run before its address is handed to the Do button below.
    run_line(d);

    WMAddDoneButton(nullptr, done_cb, nullptr, 0, 0);
    WMAddDoButton(doit_check, &d, "NULL", g.run);
    WMAddFuncButton("Options", options_cb, nullptr, 0, 0);
    if (!trimmed(g.help).empty()) WMAddHelpButton(g.help);
    WMDisplay();

    if (WMNotExecutable(d.program_path)) {
        WMConfirmError("The program \"%s\" is not executable.", d.program_path);
        std::exit(1);
    }
    // A name already present in slot 1 is treated as if it had just been entered, so ranges,
    // output names and hooks are up to date before the first event.
    if (trimmed(d.slots[0].name).size() && d.slots[0].kind) call_fileio(d, 1);
    WMAppMainLoop();
    std::exit(0);
}

}  // namespace tbk
