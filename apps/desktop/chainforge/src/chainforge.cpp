// ChainForge: the window, its callbacks, the file chooser, submission and
// the request queue of other programs.
#include "chainforge.hpp"

#include <Xm/List.h>
#include <Xm/Xm.h>
#include <errno.h>
#include <sys/msg.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "desktop_common/window_drop.hpp"
#include "file_list.hpp"
#include "formkit/dnd.h"
#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "formkit/notes.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "postprocess/queue_client.h"
#include "postprocess/queue_protocol.h"
#include "postprocess/task_builder.h"
#include "postprocess/task_chain.h"
#include "postprocess/task_remote.h"
#include "runutils/ct_run_utils.h"

namespace chainforge {

namespace {

constexpr int kRequestTextMax = 2048;
constexpr unsigned long kPollMs = 500;

// Layout that msgrcv fills: the long type must come first, with the text right after it. The extra
// byte holds either the terminator or the first byte of an over-long text.
struct Request {
    long type;
    char text[kRequestTextMax + 1];
};

// The text goes through "%s" because it can contain file names, and a percent sign in one must not
// be read as a format.
void warn(const std::string& text) {
    WMShowWarning("%s", text.c_str());
}

void inform(const std::string& text) {
    WMPostInfo(text.c_str(), 3);
}

// Everything the callbacks share. The toolkit's callbacks are plain functions or lambdas without
// captures, so they reach the window, list and queue through st().
struct State {
    FileList list{[](const std::string& p) { return IMCheckFile(p.c_str()) == 0; }, warn};
    Widget shell = nullptr;
    Widget files = nullptr;  // the scrolled list
    Widget chooser = nullptr;
    Widget chooser_box = nullptr;
    // Identifier of the request queue. Any negative value means there is none, which ends polling
    // and leaves quit() nothing to remove.
    int queue = -1;
    int quit_signal = -1;
    // The File menu is given this address, and vFileMenuCB reads the chosen entry's index from it.
    int file_choice = 0;
    int help_choice = 0;
    std::string template_name;
};

// The state is built on first use, so the accessors work even before Start has run, returning an
// empty list and null widgets.
State& st() {
    static State s;
    return s;
}

char* S(const char* text) {
    return const_cast<char*>(text);
}

// The key must come out the same in each program that uses the queue, so a bad setting is reported
// on stderr and the default is used.
key_t queue_key() {
    const char* value = IWGetConfig(kQueueKeySetting);
    if (!value || !*value) return kQueueKeyDefault;
    char* end = nullptr;
    errno = 0;
    // Base 0 accepts decimal, 0x hexadecimal and leading-zero octal, so "24154" and "0x5e5a" name
    // the same queue.
    long key = std::strtol(value, &end, 0);
    // Text after the number, as in "24154x", is refused, as are values over 31 bits. Zero is
    // refused too: as IPC_PRIVATE it would create a queue that no other program could find by key.
    if (errno || end == value || *end || key <= 0 || key > 0x7fffffffL) {
        std::fprintf(stderr, "%s: \"%s\" is not a queue key; using %d.\n", kQueueKeySetting, value,
                     kQueueKeyDefault);
        return kQueueKeyDefault;
    }
    return key_t(key);
}

// Redraws the whole list from the stored paths, for changes the append hook does not cover. Before
// the widget exists it does nothing, and build_window calls it once the widget is there.
void show_list() {
    if (!st().files) return;
    std::vector<char*> items;
    // The pointers borrow from the strings in the list, so the list must not change until the
    // widget call has returned.
    for (const std::string& f : st().list.files()) items.push_back(const_cast<char*>(f.c_str()));
    WMReplaceScrolledListItems(st().files, items.data(), int(items.size()));
}

void clear_list() {
    st().list.Clear();
    if (st().files) WMDeleteAllScrolledListItems(st().files);
}

// Takes a file or a folder. A folder is expanded by the list's own rules, and inform tells the
// user which kind of file was picked from it.
void add_path(const std::string& path) {
    st().list.AddPath(path, inform);
}

// The paths as the task builder's C interface takes them.
std::vector<char*> path_array() {
    std::vector<char*> paths;
    for (const std::string& f : st().list.files()) paths.push_back(const_cast<char*>(f.c_str()));
    // The array ends with a null pointer that is not counted: callers pass the number of files
    // separately, so three files give four entries and a count of 3.
    paths.push_back(nullptr);
    return paths;
}

// Checks the task chain first, so an invalid one is reported before anything is submitted. The
// list is cleared only when the submission returns 0; after any other result the files stay listed
// for another try.
void submit_local(bool ask) {
    char message[500] = "";
    if (!iValidateTaskChain(message, sizeof message)) {
        WMConfirmError("%s", message);
        return;
    }
    std::vector<char*> paths = path_array();
    if (iSubmitTaskChain(int(st().list.files().size()), paths.data(), ask ? 1 : 0) == 0)
        clear_list();
}

// The setting is read again at each call and does not rely on the button, which is built only if
// the setting was on at start-up.
void submit_remote() {
    int enabled = 0;
    IWGetConfigBoolean2("LV_ENABLE_RCS", &enabled, 0);
    if (!enabled) {
        WMShowWarning("Remote job submission is not enabled\non this workstation.");
        return;
    }
    std::vector<char*> paths = path_array();
    if (iSubmitTaskChainRemote(int(st().list.files().size()), paths.data(), 1) == 0) clear_list();
}

void remove_selected() {
    int* positions = nullptr;
    int count = 0;
    // The position array belongs to this function after the call. It is freed on both paths, and
    // freeing a null pointer does nothing.
    if (!WMGetScrolledListSelItems(st().files, &positions, &count) || count == 0) {
        std::free(positions);
        return;
    }
    std::vector<int> chosen(positions, positions + count);
    std::free(positions);
    // When everything is selected the list is simply cleared, with no need to rebuild the widget
    // from an empty array.
    if (size_t(count) >= st().list.files().size()) {
        clear_list();
        return;
    }
    st().list.RemovePositions(chosen);
    show_list();
    // Scrolls back to the top after the items are replaced. Motif counts list positions from 1,
    // while RemovePositions compares with indexes that start at 0.
    XmListSetPos(st().files, 1);
}

void remove_all() {
    if (st().list.empty()) return;
    clear_list();
}

// ---- the "Add Files to Process" chooser ----

void chooser_ok(void*) {
    char** paths = nullptr;
    int count = 0;
    // The selection box hands over both the array and each string in it. Every path is freed once
    // it has been offered to the list, whether it was accepted or refused.
    if (WMMultiFileSelectionBoxGetSelections(st().chooser_box, &paths, &count)) {
        for (int i = 0; i < count; ++i) {
            st().list.AddImageFile(paths[i]);
            std::free(paths[i]);
        }
        std::free(paths);
    }
    // Clears the picks because the chooser is kept and shown again; otherwise the next OK could
    // add the same files a second time.
    WMMultiFileSelectionBoxClearSelections(st().chooser_box);
    WMUndisplayDialogBox(st().chooser);
}

void chooser_cancel(void*) {
    WMUndisplayDialogBox(st().chooser);
}

void open_chooser() {
    // The chooser is built once and then reused. Later openings run the filter again, so files
    // created in the meantime can appear.
    if (st().chooser) {
        WMMultiFileSelectionBoxDoFilter(st().chooser_box, 1);
        WMDisplayDialogBox(st().chooser, 0);
        return;
    }
    char directory[4096] = "", pattern[4096] = "";
    // Names the settings that hold the remembered folder and pattern, so it must come before
    // WMGetDefDirPat reads them.
    WMSetGetFileSrc("QEN_DEF_DIR:", "QEN_DEF_FILE_EXT:");
    // Nothing remembered: the data folder (else HOME) and the raw files.
    if (!WMGetDefDirPat(directory, pattern) || std::strcmp(pattern, "*") == 0) {
        const char* data = IWGetConfig("LV_DATA");
        const char* home = std::getenv("HOME");
        std::snprintf(directory, sizeof directory, "%s",
                      data && *data ? data : (home ? home : "/"));
        std::snprintf(pattern, sizeof pattern, "*_K3D.lv");
    }
    // Listing a folder needs read permission and entering it needs search permission. If either is
    // missing, or the folder is gone, the chooser starts at the root.
    if (access(directory, R_OK | X_OK) != 0) std::snprintf(directory, sizeof directory, "/");
    st().chooser = WMInitDialogBox("Add Files to Process", 0);
    st().chooser_box = WMAddMultiFileSelectionBox(directory, pattern, 10, 450, nullptr, nullptr, 0);
    WMNewRow();
    WMAddFuncButton("OK", chooser_ok, nullptr, 0, 0);
    WMAddFuncButton("Cancel", chooser_cancel, nullptr, 0, 0);
    WMAddHelpButton("ChainForge AddFiles");
    WMDisplayDialogBox(st().chooser, 0);
}

// ---- quitting ----

void quit() {
    // The question is asked only while files are still listed, and any answer but 1 keeps the
    // program running.
    if (!st().list.empty() &&
        WMConfirm("There are processing tasks that\nhave not been submitted to the "
                  "queue.\n\nAre you sure you want to quit?") != 1)
        return;
    // A System V queue outlives its process, so it has to be removed explicitly before exit.
    if (st().queue >= 0) msgctl(st().queue, IPC_RMID, nullptr);
    st().queue = -1;
    std::fflush(stdout);
    std::exit(0);
}

// Runs as a signal handler, so it only notes the signal. The toolkit later calls quit() from the
// event loop, where opening a dialog and writing output are allowed.
void quit_signal(int) {
    WMNoticeSignal(st().quit_signal);
}

// ---- requests of other programs ----

void raise_window() {
    XtMapWidget(st().shell);
    XRaiseWindow(XtDisplay(st().shell), XtWindow(st().shell));
}

// Carries out one request: 1 loads the task chain named by the text, 2 and 3 add an image file and
// submit, and 99 brings the window forward. Other types are ignored.
void handle_request(long type, const char* text) {
    switch (type) {
        case 1:
            iLoadTaskChain(text);
            break;
        case 2:
        case 3:
            // Types 2 and 3 differ only in this flag, 1 for type 2 and 0 for type 3. It is set
            // before the submission that follows.
            vSetAutoRunQueue(type == 2 ? 1 : 0);
            // A refused file stops the request. An accepted one joins the list, and submit_local
            // sends the whole list, including files that were already there, without asking.
            if (st().list.AddImageFile(text)) submit_local(false);
            break;
        case 99:
            raise_window();
            break;
        default:
            break;
    }
}

// Takes at most one message per call and then sets the timer again, because an Xt timeout fires
// only once. Five waiting requests therefore need five rounds, about two and a half seconds.
void poll_requests(XtPointer, XtIntervalId*) {
    if (st().queue < 0) return;
    auto request = std::make_unique<Request>();
    // One byte more than a request may hold tells an over-long text apart.
    ssize_t n = msgrcv(st().queue, request.get(), kRequestTextMax + 1, 0, IPC_NOWAIT | MSG_NOERROR);
    // MSG_NOERROR cuts a long message short instead of failing. A text of 3000 bytes thus arrives
    // as 2049, one over the limit, and is dropped rather than handled with its end missing.
    if (n > kRequestTextMax) {
        std::printf("Task Builder dropped a message of type %ld longer than %d bytes\n",
                    request->type, kRequestTextMax);
    } else if (n >= 0) {
        // Senders need not include a terminator. With the longest text allowed, 2048 bytes, this
        // writes to the last byte of the buffer.
        request->text[n] = '\0';
        std::printf("Task Builder recieved a message of type %ld, value %s\n", request->type,
                    request->text);
        std::fflush(stdout);
        handle_request(request->type, request->text);
    } else if (errno != ENOMSG && errno != EINTR) {
        // The queue is gone or no longer ours: stop polling.
        std::fprintf(stderr, "ChainForge: request queue: %s\n", std::strerror(errno));
        st().queue = -1;
        return;
    }
    std::fflush(stdout);
    XtAppAddTimeOut(WMRetAppContext(), kPollMs, poll_requests, nullptr);
}

void create_request_queue() {
    uid_t owner = 0;
    st().queue = iLVQCreateOwnQueue(queue_key(), &owner);
    // Without the queue the window still works; only requests from other programs are lost, and
    // polling never starts.
    if (st().queue < 0) {
        WMShowWarning("Unable to create external message queue.");
        return;
    }
    XtAppAddTimeOut(WMRetAppContext(), kPollMs, poll_requests, nullptr);
}

// ---- the window ----

void list_event(Widget, XtPointer, XEvent* event, Boolean*) {
    if (event->type == KeyPress) {
        // Index 0 gives the key's unshifted symbol, so Delete is recognised whichever modifiers
        // are held.
        KeySym key = XLookupKeysym(&event->xkey, 0);
        if (key == XK_Delete) remove_selected();
        return;
    }
    if (event->type != ButtonRelease) return;
    unsigned button = event->xbutton.button;
    // The right button opens the chooser at any time. The left one does so only while the list is
    // empty, since otherwise it is needed to select files.
    if (button == 3 || (button == 1 && st().list.empty())) open_chooser();
}

// Separators take up an index of their own, so Submit is 2 and Quit is 7. The label, mnemonic and
// accelerator arrays must stay in step with each other, with the count of 8 and with the cases in
// vFileMenuCB.
void build_menus() {
    static char* file_labels[] = {S("Add Files..."),
                                  S("separator"),
                                  S("Submit To Queue"),
                                  S("Open Saved Task Chain..."),
                                  S("Open Last Saved Task Chain"),
                                  S("Save Task Chain..."),
                                  S("separator"),
                                  S("Quit")};
    static char* file_mn[] = {S("F"), nullptr, S("u"), S("O"), S("L"), S("S"), nullptr, S("Q")};
    static char* file_acc[] = {S("Ctrl<Key>f"), nullptr, S("Ctrl<Key>u"), nullptr,
                               nullptr,         nullptr, nullptr,         S("Ctrl<Key>q")};
    static char* file_acct[] = {S("Ctrl+F"), nullptr, S("Ctrl+U"), nullptr,
                                nullptr,     nullptr, nullptr,     S("Ctrl+Q")};
    Widget file = WMAddPulldownMenu(nullptr, "File", "F", file_labels, file_mn, file_acc, file_acct,
                                    8, &st().file_choice, vFileMenuCB, nullptr, 0, 0);
    static char* help_labels[] = {S("On Window")};
    static char* help_mn[] = {S("W")};
    // The parent of the File entry is the menu bar, so passing it here puts Help on the same bar.
    Widget help = WMAddPulldownMenu(XtParent(file), "Help", "H", help_labels, help_mn, nullptr,
                                    nullptr, 1, &st().help_choice, vHelpMenuCB, nullptr, 0, 0);
    WMSetMenuHelpWidget(help);
}

void build_window() {
    WMAttachRightSide();
    WMStartForm(1, "Image Files to Process");
    WMAddBoldLabel("Image Files to Process");
    WMNewRow();
    WMAttachRightSide();
    st().files = WMAddScrolledList(nullptr, 0, 8, 400, 0, nullptr, nullptr, nullptr, 0);
    WMAddToolTip("Drag folder or file icons here\nto set up processing task chains");
    XtAddEventHandler(st().files, KeyPressMask | ButtonReleaseMask, False, list_event, nullptr);
    // Files added from now on go to the end of the list on the screen too.
    st().list.set_appended(
        [](const std::string& path) { WMAddScrolledListItem(st().files, path.c_str(), -1, 0); });
    // Files dropped here go straight to AddImageFile, so they appear through the append hook set
    // just above.
    desktop_common::RegisterWindowDrops(
        st().files, [](const std::string& file) { st().list.AddImageFile(file); });
    WMEndForm();
    WMNewRow();
    WMAddFuncButton(
        "Add Files...", [](void*) { open_chooser(); }, nullptr, 0, 0);
    WMAddToolTip("Add files to the list");
    WMAddFuncButton(
        "Remove Selected Files", [](void*) { remove_selected(); }, nullptr, 0, 0);
    WMAddToolTip("Removes highlighted files from\nthe list of Files to Process");
    WMAddFuncButton(
        "Remove All Files", [](void*) { remove_all(); }, nullptr, 0, 0);
    WMAddToolTip("Removes all of the files from\nthe list of Files to Process");
    WMNewRow();
    WMAttachRightSide();
    Widget panel = vBuildTaskBuilderPanel();
    WMNewRow();
    Widget bottom = WMStartForm(0, "submitForm");
    WMAddFuncButton(
        "Submit To Queue", [](void*) { submit_local(true); }, nullptr, 0, 0);
    WMAddToolTip(
        "For each file, submit a job with\nthe specified chain of processing tasks\nto the "
        "processing queue on this machine.");
    int remote = 0;
    IWGetConfigBoolean2("LV_ENABLE_RCS", &remote, 0);
    if (remote) {
        WMAddFuncButton(
            "Submit To Remote Server", [](void*) { submit_remote(); }, nullptr, 0, 0);
        WMAddToolTip(
            "For each file, submit a job with\nthe specified chain of processing tasks\nto the "
            "Remote Computation Server.");
        WMAddFuncButton(
            "Remote Options...", [](void*) { vShowRemoteComputationOptions(); }, nullptr, 0, 0);
        WMAddToolTip("Remote Computation Service Options");
    }
    WMEndForm();
    WMAttachBottom(bottom);
    (void)panel;
    // Paths from the command line were added before the list widget and its append hook existed.
    // This call puts them on the screen.
    show_list();
}

}  // namespace

const std::vector<std::string>& Files() {
    return st().list.files();
}
Widget Shell() {
    return st().shell;
}
Widget FileListWidget() {
    return st().files;
}
int RequestQueue() {
    return st().queue;
}
void SubmitToQueue(bool ask) {
    submit_local(ask);
}
void RemoveSelectedFiles() {
    remove_selected();
}
void AddFiles() {
    open_chooser();
}
Widget AddFilesChooser() {
    return st().chooser;
}
Widget AddFilesBox() {
    return st().chooser_box;
}
void RemoveAllFiles() {
    remove_all();
}
void Quit() {
    quit();
}

// Order matters here: the session must be attached before the toolkit starts, and the check for a
// running instance comes before the menus, queue and registration, so a second instance leaves
// without creating any of them.
int Start(int argc, char** argv) {
    Arguments args;
    if (!ParseArguments(argc, argv, &args)) return -1;
    st().template_name = args.template_name;
    if (IWAttach() != 1) {
        std::fprintf(stderr, "Error: Celestor must be active to run the Task Builder.\n");
        return -1;
    }
    WMSetShellResize(1);
    Widget form = WMInit("ChainForge");
    if (!form) {
        std::fprintf(stderr, "ChainForge: cannot open the display\n");
        return -1;
    }
    // WMInit returns the form inside the window. The title, mapping and close callback belong to
    // the shell, so the code climbs the parents until it finds one.
    Widget shell = form;
    while (shell && !XtIsShell(shell)) shell = XtParent(shell);
    st().shell = shell;
    XtVaSetValues(shell, XmNtitle, "Processing Task Builder", nullptr);

    long window = 0;
    pid_t other = CTIsChildProgramRunning("ChainForge", &window);
    // The lookup may return this process itself, which must not count as another instance.
    if (other > 0 && other != getpid()) {
        // The shell is realized without being mapped, so the message can be shown while this
        // second main window stays off the screen.
        XtVaSetValues(shell, XmNmappedWhenManaged, False, nullptr);
        XtRealizeWidget(shell);
        WMConfirmError(
            "No more than one Task Builder tool can\nbe on the screen at any given time.\n\nIs "
            "the existing tool is minimized or obscured?");
        if (window > 0) {
            Display* d = XtDisplay(shell);
            XMapRaised(d, Window(window));
            // The map request is only buffered by Xlib, and this process is about to leave without
            // an event loop that would send it.
            XFlush(d);
        }
        // The first one also maps itself through its own toolkit: one that
        // is still serving older notices of its window can undo a map made
        // from outside.
        const int queue = msgget(queue_key(), 0);
        if (queue >= 0) {
            struct {
                long type;
                char text[1];
            } raise{99, ""};
            // The size counts only the text, one byte, and not the type. IPC_NOWAIT keeps a full
            // queue from holding up the exit.
            msgsnd(queue, &raise, sizeof raise.text, IPC_NOWAIT);
        }
        return 1;
    }
    WMSetMwmCloseCb(
        shell, [](void*) { quit(); }, nullptr);
    WMMakeWidgetXDNDAware(form, XDND_cb, nullptr);
    // The signal identifier must exist before CTRunRegisterPgm is given quit_signal, because the
    // handler passes it to WMNoticeSignal.
    st().quit_signal = WMAddSignal([](void*) { quit(); }, nullptr);

    // The arguments' warnings come before the window is shown.
    for (const std::string& path : args.paths) add_path(path);

    build_menus();
    WMNewRow();
    build_window();
    WMDisplay();
    create_request_queue();
    CTRunRegisterPgm("ChainForge", shell, quit_signal);
    return kRunLoop;
}

}  // namespace chainforge

using namespace chainforge;

extern "C" {

void XDND_cb(const char* text, void*) {
    // A null text is treated as empty and yields no paths. Each path goes through add_path, so a
    // folder dropped here is expanded.
    for (const std::string& path : DropPaths(text ? text : "")) add_path(path);
}

void vFileMenuCB(void*) {
    // The cases are indexes into file_labels. 1 and 6 are the separators and fall through to the
    // default.
    switch (st().file_choice) {
        case 0:
            open_chooser();
            break;
        case 2:
            submit_local(true);
            break;
        case 3:
            vOpenTaskChain();
            break;
        case 4:
            vOpenLastTaskChain();
            break;
        case 5:
            vSaveTaskChain();
            break;
        case 7:
            quit();
            break;
        default:
            break;
    }
}

void vHelpMenuCB(void*) {
    WMPresentHelp("ChainForge");
}

}  // extern "C"
