// Message dialogs, the log and the bell.
#include <Xm/DialogS.h>
#include <Xm/MessageB.h>
#include <Xm/Protocols.h>
#include <Xm/SelectioB.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>
#include <X11/Shell.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "core/dialog_hook.hpp"
#include "core/state.hpp"
#include "imwin/session.h"

// Shows Motif message, question and prompt dialogs, writes a rotating log file and rings the bell.
// Blocking calls build a dialog, let its callbacks write an answer into an int, and serve events
// until that int leaves its pending value; warnings and notices return at once and live on. When
// dialogs are hooked, the text is recorded and scripted answers replace the user, so no widget is
// made. Errors and warnings are logged first in either case. This variable holds the prompt's
// result: 0 while waiting, 1 for accepted, -1 for cancelled.
int WMStrAnswer = 0;

namespace formkit {

void place_dialog(Widget dialog);

namespace {

// Sizes include the terminating null, so a message keeps at most 499 bytes.
constexpr size_t kMessageSize = 500;
constexpr size_t kLogMessageSize = 2000;
constexpr size_t kDetailsSize = 2049;
// In bytes; checked before each message is written, so a log can end slightly above it.
constexpr off_t kRotateSize = 1200000;

// Formats into a string of bounded length, cutting what doesn't fit. A null format gives an empty
// string.
std::string vformat(size_t size, const char* fmt, va_list ap) {
    std::string out(size, '\0');
    int n = std::vsnprintf(out.data(), size, fmt ? fmt : "", ap);
    // vsnprintf returns the length the full text would have had, so it is capped: a 620-byte text
    // with size 500 gives 499. An error, reported as a negative number, gives an empty string.
    out.resize(n < 0 ? 0 : std::min(size_t(n), size - 1));
    return out;
}

// "celestor", "gridmora" or "quillon", from CT_APPLICATION.
std::string family() {
    // Case is ignored. An unset or different value falls through to the default.
    if (const char* app = IWGetConfig("CT_APPLICATION")) {
        if (strcasecmp(app, "gridmora") == 0) return "gridmora";
        if (strcasecmp(app, "quillon") == 0) return "quillon";
    }
    return "celestor";
}

// Copy 0 is the live log and higher numbers are older: for the default family, copy 0 is
// "celestorlog.txt" and copy 2 is "celestorlog2.txt". The name is fixed at the first call.
std::string log_path(int copy) {
    static const std::string name = family();
    std::string p = std::string(WMGetLogDirName()) + "/" + name + "log";
    if (copy > 0) p += std::to_string(copy);
    return p + ".txt";
}

// Keeps the live log and up to five old copies, and starts afresh once the live one reaches the
// limit.
void rotate_if_needed() {
    std::string current = log_path(0);
    struct stat st;
    if (stat(current.c_str(), &st) != 0) {
        // A log that doesn't exist yet is the normal first case and is not reported.
        if (errno != ENOENT) std::printf("Error checking Log File: %s\n", std::strerror(errno));
        return;
    }
    if (st.st_size < kRotateSize) return;
    unlink(log_path(5).c_str());
    // Goes from the oldest down, so each name is vacant before a file moves into it: 4 becomes 5,
    // then 3 becomes 4. Counting upwards would overwrite copy 2 with copy 1 before it had been
    // moved.
    for (int i = 4; i >= 1; i--) rename(log_path(i).c_str(), log_path(i + 1).c_str());
    rename(current.c_str(), log_path(1).c_str());
}

// Prefers the recent shell, then the base shell; if there is neither, it makes one and keeps it as
// the base shell for later dialogs.
Widget dialog_parent() {
    State& s = state();
    if (s.recent_shell) return s.recent_shell;
    if (baseshell) return baseshell;
    Widget shell = WMGetShellWidget("Confirm");
    baseshell = shell;
    return shell;
}

// The caller owns the result and frees it once the widget has been given it.
XmString xms(const std::string& text) {
    return XmStringCreateLtoR(const_cast<char*>(text.c_str()),
                              const_cast<char*>(XmFONTLIST_DEFAULT_TAG));
}

// The client data pairs the address of the answer with the value for this button. Both usually sit
// on the stack of the waiting function, so the dialog must not outlive that call.
void set_answer(Widget, XtPointer client, XtPointer) {
    auto* p = static_cast<std::pair<int*, int>*>(client);
    *p->first = p->second;
}

// Makes closing the window from its frame count as one of the buttons; otherwise the wait would go
// on with no dialog to end it. The protocol belongs to the shell, hence the parent.
void close_to(Widget dialog, std::pair<int*, int>* close) {
    WMSetMwmCloseCb(
        XtParent(dialog),
        [](void* c) {
            auto* p = static_cast<std::pair<int*, int>*>(c);
            *p->first = p->second;
        },
        close);
}

// A nested event loop, so other callbacks of the program can run before it returns. The pending
// value must differ from every answer a button can give.
void wait_for(int* answer, int pending) {
    while (*answer == pending) serve_next_event();
}

// Destroying the shell takes the dialog, its buttons and their callbacks with it, so anything
// still needed from them must be read before.
void finish(Widget dialog) {
    Widget shell = XtParent(dialog);
    XtUnmanageChild(dialog);
    XtDestroyWidget(shell);
    XFlush(XtDisplay(shell));
}

// The widget is the dialog, and its parent is the shell made along with it.
void destroy_cb(Widget w, XtPointer, XtPointer) {
    XtDestroyWidget(XtParent(w));
}

// Any nonzero value becomes 0, and 0 becomes 1. The flag must stay valid for as long as the dialog
// is up.
void flip_flag(Widget, XtPointer client, XtPointer) {
    int* flag = static_cast<int*>(client);
    *flag = !*flag;
}

// The button starts in the flag's present state, so that flipping on each change keeps the two in
// step.
Widget add_toggle(Widget dialog, const char* label, int* flag) {
    XmString t = xms(label);
    Widget tb = XtVaCreateManagedWidget("toggle", xmToggleButtonWidgetClass, dialog, XmNlabelString,
                                        t, XmNset, *flag ? True : False, nullptr);
    XmStringFree(t);
    XtAddCallback(tb, XmNvalueChangedCallback, flip_flag, flag);
    return tb;
}

// Modeless, so it returns while the dialog is still up; OK destroys it. The Help button is hidden
// rather than destroyed, as WMAddWarningDetailsMessage brings it back.
Widget warning(const std::string& text, int* flag) {
    Widget dialog =
        XmCreateWarningDialog(dialog_parent(), const_cast<char*>("warning"), nullptr, 0);
    XmString t = xms(text);
    XtVaSetValues(dialog, XmNmessageString, t, XmNdialogStyle, XmDIALOG_MODELESS, nullptr);
    XmStringFree(t);
    XtUnmanageChild(XmMessageBoxGetChild(dialog, XmDIALOG_CANCEL_BUTTON));
    XtUnmanageChild(XmMessageBoxGetChild(dialog, XmDIALOG_HELP_BUTTON));
    XtAddCallback(dialog, XmNokCallback, destroy_cb, nullptr);
    XtAddCallback(dialog, XmNcancelCallback, destroy_cb, nullptr);
    if (flag) add_toggle(dialog, "Don't show me this warning again", flag);
    place_dialog(dialog);
    XFlush(XtDisplay(dialog));
    return dialog;
}

// A confirm's or a question's scripted answer (1 when none is left).
int scripted_number(const char* kind, const std::string& text) {
    dialog_record(kind, text);
    std::string a;
    if (!dialog_answer(&a)) return 1;
    // A text that isn't a number counts as 0.
    return std::atoi(a.c_str());
}

// Returns 1 for OK and 0 for Cancel or a closed window. Under the hook only a scripted 1 is a yes,
// and so is having no answer left.
int confirm(const std::string& text, int* flag) {
    if (dialog_hooked()) return scripted_number("CONFIRM", text) == 1 ? 1 : 0;
    int answer = -1;
    // These live on this stack frame, which is sound because the function doesn't return before
    // the wait is over.
    std::pair<int*, int> ok{&answer, 1}, cancel{&answer, 0};
    Widget dialog =
        XmCreateQuestionDialog(dialog_parent(), const_cast<char*>("question"), nullptr, 0);
    XmString t = xms(text);
    XtVaSetValues(dialog, XmNmessageString, t, XmNdialogStyle, XmDIALOG_PRIMARY_APPLICATION_MODAL,
                  nullptr);
    XmStringFree(t);
    XtUnmanageChild(XmMessageBoxGetChild(dialog, XmDIALOG_HELP_BUTTON));
    XtAddCallback(dialog, XmNokCallback, set_answer, &ok);
    XtAddCallback(dialog, XmNcancelCallback, set_answer, &cancel);
    if (flag) add_toggle(dialog, "Don't ask me this again", flag);
    close_to(dialog, &cancel);
    place_dialog(dialog);
    wait_for(&answer, -1);
    finish(dialog);
    return answer;
}

}  // namespace
}  // namespace formkit

using namespace formkit;

extern "C" {

// Tries a family directory under HOME, creating it if needed, then HOME itself, then /tmp. The
// pointer belongs to a static string, so a caller should copy it if HOME may change.
const char* WMGetLogDirName(void) {
    // Worked out once per process (again only when HOME changes).
    static std::string dir, for_home;
    const char* home = std::getenv("HOME");
    std::string h = home ? home : "";
    if (!dir.empty() && for_home == h) return dir.c_str();
    for_home = h;
    std::string d = h + "/" + family() + "-logs";
    struct stat st;
    // Only the last directory level is created, so this fails if HOME itself doesn't exist.
    if (stat(d.c_str(), &st) == 0 || mkdir(d.c_str(), 0755) == 0) {
        dir = d;
    } else if (!h.empty() && stat(h.c_str(), &st) == 0) {
        dir = h;
    } else {
        dir = "/tmp";
    }
    return dir.c_str();
}

// Opens, appends and closes for each message, so a renamed log is never written to by mistake.
// Returns 0, or -1 when the file can't be opened and the message goes to stderr instead.
int WMLogMessage(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string msg = vformat(kLogMessageSize, fmt, ap);
    va_end(ap);
    // Done before opening, so this message lands in the fresh file.
    rotate_if_needed();
    time_t now = time(nullptr);
    char when[64];
    ctime_r(&now, when);
    // ctime_r ends its text with a newline, which would split the log line.
    when[strcspn(when, "\n")] = '\0';
    FILE* f = std::fopen(log_path(0).c_str(), "a");
    if (!f) {
        std::fprintf(stderr, "[%s]: %s\n", when, msg.c_str());
        return -1;
    }
    std::fprintf(f, "[%s]: %s\n", when, msg.c_str());
    std::fflush(f);
    std::fclose(f);
    return 0;
}

// Calls fn when the window manager asks to close the shell; a null shell means the base shell.
// Returns 0 if there is no suitable shell. Calls add up: a second one doesn't replace the first.
int WMSetMwmCloseCb(Widget shell, void (*fn)(void*), void* data) {
    if (!shell) shell = baseshell;
    if (!shell || !XtIsVendorShell(shell)) return 0;
    Display* d = XtDisplay(shell);
    Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
    // Without this, Motif would carry out its own response to the close, whereas here fn alone
    // decides what happens.
    XtVaSetValues(shell, XmNdeleteResponse, XmDO_NOTHING, nullptr);
    // The callback and its data travel in one small record owned by the shell.
    struct Close {
        void (*fn)(void*);
        void* data;
    };
    auto* c = new Close{fn, data};
    XmAddWMProtocolCallback(
        shell, del,
        [](Widget, XtPointer client, XtPointer) {
            auto* c = static_cast<Close*>(client);
            // With a null fn the close request is simply ignored.
            if (c->fn) c->fn(c->data);
        },
        c);
    // Frees the record with the shell, the last moment the protocol callback could use it.
    XtAddCallback(
        shell, XmNdestroyCallback,
        [](Widget, XtPointer client, XtPointer) { delete static_cast<Close*>(client); }, c);
    return 1;
}

// Blocks until the message is acknowledged and returns 0 in each case.
int WMConfirmError(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(kMessageSize, fmt, ap);
    va_end(ap);
    // The finished text goes through "%s", so a percent sign in it isn't taken as a format again.
    WMLogMessage("WMConfirmError: %s", text.c_str());
    if (dialog_hooked()) {
        dialog_record("ERROR", text);
        return 0;
    }
    int answer = -1;
    // OK and closing the window both store 0; there is nothing to choose, the value only has to
    // differ from -1.
    std::pair<int*, int> done{&answer, 0};
    Widget dialog = XmCreateErrorDialog(dialog_parent(), const_cast<char*>("error"), nullptr, 0);
    XmString t = xms(text);
    XtVaSetValues(dialog, XmNmessageString, t, XmNdialogStyle, XmDIALOG_SYSTEM_MODAL, nullptr);
    XmStringFree(t);
    XtUnmanageChild(XmMessageBoxGetChild(dialog, XmDIALOG_CANCEL_BUTTON));
    XtUnmanageChild(XmMessageBoxGetChild(dialog, XmDIALOG_HELP_BUTTON));
    XtAddCallback(dialog, XmNokCallback, set_answer, &done);
    XtAddCallback(dialog, XmNcancelCallback, set_answer, &done);
    close_to(dialog, &done);
    XBell(XtDisplay(dialog), 50);
    place_dialog(dialog);
    wait_for(&answer, -1);
    finish(dialog);
    return 0;
}

// The returned dialog can be handed to WMAddWarningDetailsMessage. Under the hook it is null,
// which that function accepts.
Widget WMShowWarning(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(kMessageSize, fmt, ap);
    va_end(ap);
    WMLogMessage("WMShowWarning: %s", text.c_str());
    if (dialog_hooked()) {
        dialog_record("WARNING", text);
        return nullptr;
    }
    return warning(text, nullptr);
}

// Turns the hidden Help button of a warning into "Details...", which opens the longer text in a
// second warning. Other kinds of widget are ignored.
void WMAddWarningDetailsMessage(Widget dialog, const char* fmt, ...) {
    if (!dialog) {
        // Under the hook a warning gives no dialog: its details follow its record.
        if (!dialog_hooked()) return;
        va_list ap;
        va_start(ap, fmt);
        std::string details = vformat(kDetailsSize, fmt, ap);
        va_end(ap);
        dialog_record_details(details);
        return;
    }
    if (!XmIsMessageBox(dialog)) return;
    va_list ap;
    va_start(ap, fmt);
    // The dialog keeps its own copy until it goes.
    auto* details = new std::string(vformat(kDetailsSize, fmt, ap));
    va_end(ap);
    Widget help = XmMessageBoxGetChild(dialog, XmDIALOG_HELP_BUTTON);
    XmString label = xms("Details...");
    XtVaSetValues(help, XmNlabelString, label, nullptr);
    XmStringFree(label);
    XtAddCallback(
        dialog, XmNhelpCallback,
        [](Widget, XtPointer text, XtPointer) {
            warning(*static_cast<std::string*>(text), nullptr);
        },
        details);
    XtAddCallback(
        dialog, XmNdestroyCallback,
        [](Widget, XtPointer text, XtPointer) { delete static_cast<std::string*>(text); }, details);
    // The button is shown last, once its label and callback are in place.
    XtManageChild(help);
}

// A warning the user can switch off. The toggle writes to the flag after this call has returned,
// so the flag must outlive the dialog.
Widget WMShowWarningNA(int* flag, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(kMessageSize, fmt, ap);
    va_end(ap);
    // When switched off, the text is still logged and the result is null.
    if (flag && *flag) {
        WMLogMessage("WMShowWarning (dialog disabled by user): %s", text.c_str());
        dialog_no_warning();
        return nullptr;
    }
    WMLogMessage("WMShowWarning: %s", text.c_str());
    if (dialog_hooked()) {
        dialog_record("WARNING", text);
        return nullptr;
    }
    return warning(text, flag);
}

int WMConfirm(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(kMessageSize, fmt, ap);
    va_end(ap);
    return confirm(text, nullptr);
}

// A flag already set counts as a yes: it returns 1 without formatting, recording or showing
// anything.
int WMConfirmNA(int* flag, const char* fmt, ...) {
    if (flag && *flag) return 1;
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(kMessageSize, fmt, ap);
    va_end(ap);
    return confirm(text, flag);
}

// Offers up to three buttons on a prompt dialog: OK carries the first text and gives 1, Help
// carries the second and gives 2, Cancel or closing gives 0.
int WMQuestion(const char* message, const char* first, const char* second) {
    if (dialog_hooked()) {
        int a = scripted_number("QUESTION", message ? message : "");
        // A scripted answer other than 1 or 2 counts as Cancel.
        return a == 1 || a == 2 ? a : 0;
    }
    int answer = -1;
    std::pair<int*, int> one{&answer, 1}, two{&answer, 2}, cancel{&answer, 0};
    Widget dialog =
        XmCreatePromptDialog(dialog_parent(), const_cast<char*>("question"), nullptr, 0);
    XmString t = xms(message ? message : "");
    XmString c = xms("Cancel");
    XtVaSetValues(dialog, XmNselectionLabelString, t, XmNcancelLabelString, c, XmNdialogStyle,
                  XmDIALOG_PRIMARY_APPLICATION_MODAL, nullptr);
    XmStringFree(t);
    XmStringFree(c);
    // Only the buttons are wanted, so the prompt's input field is hidden.
    XtUnmanageChild(XmSelectionBoxGetChild(dialog, XmDIALOG_TEXT));
    // Without a first text the button keeps its default label.
    if (first && *first) {
        XmString l = xms(first);
        XtVaSetValues(dialog, XmNokLabelString, l, nullptr);
        XmStringFree(l);
    }
    Widget help = XmSelectionBoxGetChild(dialog, XmDIALOG_HELP_BUTTON);
    if (second && *second) {
        XmString l = xms(second);
        XtVaSetValues(dialog, XmNhelpLabelString, l, nullptr);
        XmStringFree(l);
        XtAddCallback(dialog, XmNhelpCallback, set_answer, &two);
    } else {
        // Without a second text the Help button would do nothing, so it is taken away.
        XtUnmanageChild(help);
    }
    XtAddCallback(dialog, XmNokCallback, set_answer, &one);
    XtAddCallback(dialog, XmNcancelCallback, set_answer, &cancel);
    close_to(dialog, &cancel);
    place_dialog(dialog);
    wait_for(&answer, -1);
    finish(dialog);
    return answer;
}

// Asks for one line of text and returns 1 or -1. A buffer must hold at least 256 bytes; it is left
// empty on cancel and may be null if only the result matters.
int WMPromptString(const char* message, char* buffer, const char* initial) {
    // Has to be reset, because 0 is the pending value: a 1 left from an earlier prompt would end
    // the wait at once.
    WMStrAnswer = 0;
    if (dialog_hooked()) {
        dialog_record("PROMPT", message ? message : "");
        // With no answer left the initial text is taken; the same prompt
        // asked again with still no answer is cancelled, so that a caller
        // asking until it gets a usable text ends.
        std::string typed = initial ? initial : "";
        // A scripted "-1" stands for Cancel; any other text, even an empty one, is accepted as
        // typed.
        if (dialog_answer(&typed))
            WMStrAnswer = typed == "-1" ? -1 : 1;
        else
            WMStrAnswer = dialog_prompt_repeats(std::string(message ? message : "") + '\n' +
                                                (initial ? initial : ""))
                              ? -1
                              : 1;
        if (buffer) std::snprintf(buffer, 256, "%s", WMStrAnswer == 1 ? typed.c_str() : "");
        return WMStrAnswer;
    }
    std::pair<int*, int> ok{&WMStrAnswer, 1}, cancel{&WMStrAnswer, -1};
    Widget dialog = XmCreatePromptDialog(dialog_parent(), const_cast<char*>("prompt"), nullptr, 0);
    XmString t = xms(message ? message : "");
    XtVaSetValues(dialog, XmNselectionLabelString, t, XmNdialogStyle,
                  XmDIALOG_PRIMARY_APPLICATION_MODAL, nullptr);
    XmStringFree(t);
    Widget text = XmSelectionBoxGetChild(dialog, XmDIALOG_TEXT);
    // 255 bytes and the terminating null fill the 256 copied below.
    XtVaSetValues(text, XmNmaxLength, 255, nullptr);
    XmTextFieldSetString(text, const_cast<char*>(initial ? initial : ""));
    XtUnmanageChild(XmSelectionBoxGetChild(dialog, XmDIALOG_HELP_BUTTON));
    XtAddCallback(dialog, XmNokCallback, set_answer, &ok);
    XtAddCallback(dialog, XmNcancelCallback, set_answer, &cancel);
    close_to(dialog, &cancel);
    place_dialog(dialog);
    wait_for(&WMStrAnswer, 0);
    if (buffer) {
        // The text is fetched while the dialog still exists; finish would take the field away.
        if (WMStrAnswer == 1) {
            char* typed = XmTextFieldGetString(text);
            std::snprintf(buffer, 256, "%s", typed ? typed : "");
            XtFree(typed);
        } else {
            buffer[0] = '\0';
        }
    }
    int answer = WMStrAnswer;
    finish(dialog);
    return answer;
}

// Puts up a notice without buttons and returns at once. The caller keeps the widget and takes it
// down with WMRemoveInfo.
Widget WMShowInfo(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(kMessageSize, fmt, ap);
    va_end(ap);
    if (dialog_hooked()) {
        dialog_record("INFO", text);
        return nullptr;
    }
    Widget dialog =
        XmCreateInformationDialog(dialog_parent(), const_cast<char*>("info_dialog"), nullptr, 0);
    XmString t = xms(text);
    XtVaSetValues(dialog, XmNmessageString, t, nullptr);
    XmStringFree(t);
    for (unsigned char child : {XmDIALOG_OK_BUTTON, XmDIALOG_CANCEL_BUTTON, XmDIALOG_HELP_BUTTON})
        XtUnmanageChild(XmMessageBoxGetChild(dialog, child));
    place_dialog(dialog);
    XFlush(XtDisplay(dialog));
    return dialog;
}

// Accepts null, which WMShowInfo returns under the hook, so callers need no check of their own.
int WMRemoveInfo(Widget info) {
    if (!info) return 1;
    Widget shell = XtParent(info);
    XtPopdown(shell);
    XtUnmanageChild(info);
    // Comes before the destroy, since the widget may not be used after it.
    XFlush(XtDisplay(info));
    XtDestroyWidget(shell);
    return 1;
}

// A notice with an OK button that doesn't block the caller.
int WMPostInfo(const char* text, int seconds) {
    if (dialog_hooked()) {
        dialog_record("POSTINFO", text ? text : "");
        return 0;
    }
    Widget dialog =
        XmCreateInformationDialog(dialog_parent(), const_cast<char*>("info_dialog"), nullptr, 0);
    XmString t = xms(text ? text : "");
    XtVaSetValues(dialog, XmNmessageString, t, nullptr);
    XmStringFree(t);
    XtUnmanageChild(XmMessageBoxGetChild(dialog, XmDIALOG_CANCEL_BUTTON));
    XtUnmanageChild(XmMessageBoxGetChild(dialog, XmDIALOG_HELP_BUTTON));
    XtAddCallback(dialog, XmNokCallback, destroy_cb, nullptr);
    place_dialog(dialog);
    // With 5 seconds the timer runs for 5000 ms; 0 or less sets no timer and leaves the notice up
    // until OK.
    if (seconds > 0)
        XtAppAddTimeOut(
            state().app, (unsigned long)seconds * 1000,
            [](XtPointer d, XtIntervalId*) { XtDestroyWidget(XtParent(static_cast<Widget>(d))); },
            dialog);
    XFlush(XtDisplay(dialog));
    return 0;
}

// Plays the sound file if both it and the player are there, otherwise rings the X bell. Volume and
// seconds matter only for the X bell.
int WMRingBell(int volume, int seconds) {
    static int has_sound = -1;
    char base[256] = "";
    IWRetBaseDirectory(base);
    std::string sound = std::string(base) + "/config/BellSound.wav";
    // The file is looked for once per process, so one added later isn't noticed; the player is
    // checked at each call.
    if (has_sound < 0) has_sound = access(sound.c_str(), R_OK) == 0;
    if (has_sound && access("/usr/bin/play", X_OK) == 0) {
        // Started in the background by a child that leaves at once, so
        // that no zombie stays behind.
        pid_t pid = fork();
        if (pid == 0) {
            // The first child leaves here and the second goes on to play. _exit is used so that
            // the parent's exit handlers and unwritten output aren't run or flushed a second time.
            if (fork() != 0) _exit(0);
            int null = open("/dev/null", O_WRONLY);
            // Keeps the player's messages out of the program's own output.
            if (null >= 0) {
                dup2(null, 1);
                dup2(null, 2);
            }
            execl("/usr/bin/play", "play", sound.c_str(), static_cast<char*>(nullptr));
            // Reached only if the player couldn't be started.
            _exit(127);
        }
        // Short, as the first child ends at once; the sound itself is not waited for.
        if (pid > 0) waitpid(pid, nullptr, 0);
        return 0;
    }
    Display* d = state().display;
    if (!d) return 0;
    XKeyboardState ks;
    // The duration is a server-wide setting, so the old value is kept to be put back.
    XGetKeyboardControl(d, &ks);
    XKeyboardControl kc;
    kc.bell_duration = seconds * 1000;
    XChangeKeyboardControl(d, KBBellDuration, &kc);
    // XBell accepts only -100 to 100, so a volume of 150 rings at 100.
    XBell(d, std::max(-100, std::min(100, volume)));
    XFlush(d);
    // The server handles requests in order, so the bell rings with the new duration before the old
    // one returns.
    kc.bell_duration = int(ks.bell_duration);
    XChangeKeyboardControl(d, KBBellDuration, &kc);
    return 0;
}

}  // extern "C"
