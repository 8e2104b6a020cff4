// A program that shows the data-management panels for the panel tests: the
// connection panel and, by mode, the destination panel of the first entry
// ("panel"), the entry list ("list") or nothing more ("none"). The test
// drives it with xdotool and with commands: it writes "<id>\n<command>\n"
// to <control>/request; the answer goes to <control>/reply as
// "<id>\n<answer>".
//
//   vaultex_panels_harness <control> <mode> [file...]

#include <X11/Intrinsic.h>
#include <Xm/Label.h>
#include <Xm/Text.h>
#include <Xm/Xm.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "formkit/dialog_hook.h"
#include "formkit/formkit.h"
#include "imwin/imwin.h"
#include "imwin/session.h"
#include "vaultex/vaultex_utils.h"
#include "xt_pump.hpp"

namespace vaultex_utils {
// These functions are called directly by the pick, new and refresh commands, without going through
// the widgets. The namespace and parameter types must match the definitions in the library, or the
// program does not link.
void pick_level(VAULTEXUtilsFileSpec* e, int level, int index, const char* text);
void create_level(VAULTEXUtilsFileSpec* e, int level);
void refresh_all_entries(VAULTEXUtilsContext* c);
}  // namespace vaultex_utils

namespace {

std::string g_control;
VAULTEXUtilsContext* g_c = nullptr;
// Id of the request handled last. The request file stays in place after it is read, so this is
// what keeps a command from running twice.
std::string g_last_id;
// 99 means that no log-in command has run, 98 that one is still open, and other values are what
// the log-in returned.
int g_login_rc = 99;
// Stays 99 until the upload's final callback stores its code.
int g_done_code = 99;
std::string g_done_message;
int g_progress_calls = 0;

// A file that does not exist reads as an empty string, which the poll takes as no request.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The answer is written to a temporary file and renamed into place, so the test reads either the
// old reply or the whole new one. The unnamed stream closes at the end of its statement, before
// the rename.
void write_reply(const std::string& id, const std::string& answer) {
    std::string tmp = g_control + "/reply.tmp";
    std::ofstream(tmp) << id << "\n" << answer;
    rename(tmp.c_str(), (g_control + "/reply").c_str());
}

std::string label_of(Widget w) {
    if (!w) return "";
    XmString s = nullptr;
    // Motif hands back a copy of the label string, so it is freed at the end.
    XtVaGetValues(w, XmNlabelString, &s, nullptr);
    std::string out;
    if (!s) return out;
    // Every line of the label, separators as line feeds.
    XmStringContext context;
    if (XmStringInitContext(&context, s)) {
        char* text = nullptr;
        XmStringCharSet charset = nullptr;
        XmStringDirection direction;
        Boolean separator = False;
        // Each step allocates the segment's text and charset, and both are freed after use.
        while (XmStringGetNextSegment(context, &text, &charset, &direction, &separator)) {
            out += text ? text : "";
            if (separator) out += "\n";
            XtFree(text);
            XtFree(charset);
        }
        XmStringFreeContext(context);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    XmStringFree(s);
    return out;
}

// Writes one "key=value" per line, which the test splits at the first equals sign. A level reads
// name|position|list, as in "e0.0=P|1|P,Q", with an empty list when nothing is loaded.
std::string state() {
    std::ostringstream o;
    VAULTEXUtilsContext* c = g_c;
    o << "button=" << label_of(c->connectionButton) << "\n";
    o << "connected=" << c->connected << "\n";
    o << "host=" << c->host << "\nuser=" << c->user << "\n";
    // "none" means that no destination panel was made, as opposed to one that is disabled.
    o << "sensitive="
      << (c->destinationPanel ? (XtIsSensitive(c->destinationPanel) ? "1" : "0") : "none") << "\n";
    o << "count=" << c->count << "\n";
    o << "login_rc=" << g_login_rc << "\n";
    o << "done=" << g_done_code << "\ndone_message=" << g_done_message << "\n";
    o << "progress_calls=" << g_progress_calls << "\n";
    for (int i = 0; i < c->count; ++i) {
        VAULTEXUtilsFileSpec* e = c->entries[i];
        for (int k = 0; k < 4; ++k) {
            const VAULTEXUtilsLevel& l = e->level[k];
            o << "e" << i << "." << k << "=" << l.name << "|" << l.position << "|";
            for (int j = 0; j < l.count && l.list; ++j) o << (j ? "," : "") << l.list[j].name;
            o << "\n";
            o << "owner" << i << "." << k << "=" << label_of(l.owner) << "\n";
        }
        std::string note = e->annotation;
        o << "annotation" << i << "=" << note << "\n";
        o << "edited" << i << "=" << e->annotationEdited << "\n";
        o << "dialog" << i << "=" << (e->dialog ? 1 : 0) << "\n";
    }
    return o.str();
}

// The tooltip of an entry's owner label, shown as the pointer would.
std::string tooltip(int entry, int level) {
    Widget w = g_c->entries[entry]->level[level].owner;
    if (!w) return "";
    WM_tooltipsetdelay(0);
    WM_tooltipsetduration(0);
    // A made-up pointer-enter event on the label's window is dispatched by hand, so the tip
    // appears without moving the real pointer.
    XEvent ev{};
    ev.xcrossing.type = EnterNotify;
    ev.xcrossing.display = XtDisplay(w);
    ev.xcrossing.window = XtWindow(w);
    ev.xcrossing.mode = NotifyNormal;
    XtDispatchEvent(&ev);
    Widget shell = w;
    while (shell && !XtIsShell(shell)) shell = XtParent(shell);
    Widget tip = shell ? XtNameToWidget(shell, "tooltip_shell") : nullptr;
    Widget label = nullptr;
    // The tip comes up through the event loop, so events are pumped until its shell is realized
    // and the label can be read.
    if (!tip || !formkit_test::pump_until(WMRetAppContext(), [&] {
            label = XtNameToWidget(tip, "tooltip_label");
            return label && XtIsRealized(tip);
        }))
        return "";
    std::string text = label_of(label);
    WM_popdowntooltip();
    return text;
}

void progress(int, const char*) {
    ++g_progress_calls;
}
void done(int code, const char* message) {
    g_done_code = code;
    g_done_message = message ? message : "";
}

// Runs from a timer, after the "login" command has been answered. The log-in returns only when its
// dialog closes; called inside the command it would hold back the reply and the next poll. While
// the dialog is open its own event loop keeps serving requests, which is how the test can read 98.
void run_login(XtPointer, XtIntervalId*) {
    g_login_rc = 98;  // running
    g_login_rc = VAULTEXUtilsLogin(g_c);
}

// Runs one command line and returns the text of its reply. The first word picks the branch, and
// the rest is read according to that branch.
std::string command(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "state") return state();
    if (verb == "login") {
        XtAppAddTimeOut(WMRetAppContext(), 0, run_login, nullptr);
        return "ok";
    }
    if (verb == "check") {
        int refresh = 0;
        in >> refresh;
        return std::to_string(VAULTEXUtilsCheckConnected(g_c, refresh));
    }
    if (verb == "direct") {
        std::string host, user, credential;
        in >> host >> user >> credential;
        return std::to_string(
            VAULTEXUtilsLoginDirect(g_c, host.c_str(), user.c_str(), credential.c_str()));
    }
    if (verb == "pick") {
        int entry = 0, level = 0, index = 0;
        std::string text;
        in >> entry >> level >> index;
        // The text is optional: "pick 0 0 1" leaves it empty, while "pick 0 3 -1 c2" passes a
        // typed name with index -1.
        std::getline(in >> std::ws, text);
        vaultex_utils::pick_level(g_c->entries[entry], level, index, text.c_str());
        return "ok";
    }
    if (verb == "answer") {
        std::string text;
        std::getline(in >> std::ws, text);
        // Queues the answer for a later name prompt, so "answer" has to come before the "new" that
        // asks for it.
        WMPushDialogString(text.c_str());
        return "ok";
    }
    if (verb == "new") {
        int entry = 0, level = 0;
        in >> entry >> level;
        vaultex_utils::create_level(g_c->entries[entry], level);
        return "ok";
    }
    if (verb == "refresh") {
        vaultex_utils::refresh_all_entries(g_c);
        return "ok";
    }
    if (verb == "setup") {
        int entry = 0;
        in >> entry;
        return std::to_string(VAULTEXUtilsShowFileSpecDialog(g_c, entry));
    }
    if (verb == "tip") {
        int entry = 0, level = 0;
        in >> entry >> level;
        return tooltip(entry, level);
    }
    if (verb == "annotate") {
        std::string text;
        std::getline(in >> std::ws, text);
        // A command is read as a single line, so '|' stands for a line feed in the annotation.
        for (char& ch : text)
            if (ch == '|') ch = '\n';
        XmTextSetString(g_c->entries[0]->annotationText, const_cast<char*>(text.c_str()));
        return "ok";
    }
    if (verb == "upload") {
        std::string dir;
        in >> dir;
        // Reset first, so the code of an earlier upload cannot pass for this one's.
        g_done_code = 99;
        return std::to_string(VAULTEXUtilsUploadAll(g_c, dir.c_str(), progress, done));
    }
    if (verb == "press") {
        XmAnyCallbackStruct cb{};
        cb.reason = XmCR_ACTIVATE;
        // Calls the button's activate callbacks directly, without a pointer or a visible window.
        XtCallCallbacks(g_c->connectionButton, XmNactivateCallback, &cb);
        return "ok";
    }
    if (verb == "logout-check") {
        // The session goes and the check runs before the watch can see it.
        VAULTEX_AccessDisconnect(g_c->accessContext);
        return std::to_string(VAULTEXUtilsCheckConnected(g_c, 1));
    }
    if (verb == "lasterror") return VAULTEX_AccessGetLastErrorMessage();
    if (verb == "quit") {
        // This branch never returns to the poll that writes replies, so it answers by itself
        // before the process ends.
        write_reply(g_last_id, "ok");
        VAULTEXUtilsFreeContext(g_c);
        std::exit(0);
    }
    return "unknown command";
}

void poll_requests(XtPointer, XtIntervalId*) {
    std::string text = read_file(g_control + "/request");
    size_t nl = text.find('\n');
    if (nl != std::string::npos) {
        std::string id = text.substr(0, nl);
        std::string rest = text.substr(nl + 1);
        while (!rest.empty() && rest.back() == '\n') rest.pop_back();
        // The id is stored before the command runs, because "quit" needs it for its own reply.
        if (id != g_last_id) {
            g_last_id = id;
            write_reply(id, command(rest));
        }
    }
    // An Xt timer fires once, so each poll sets up the next one, 20 ms after its command has
    // finished.
    XtAppAddTimeOut(WMRetAppContext(), 20, poll_requests, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: vaultex_panels_harness <control> <mode> [file...]\n");
        return 2;
    }
    g_control = argv[1];
    std::string mode = argv[2];
    if (IWAttach() != 1 || VAULTEX_AccessAttachToSession() != 0) {
        std::fprintf(stderr, "vaultex_panels_harness: no session\n");
        return 1;
    }
    if (VAULTEXUtilsCreateContext(&g_c) != 1) return 1;
    // The entries are added before any panel is built, since the panel and list modes show those
    // already in the context.
    for (int i = 3; i < argc; ++i) VAULTEXUtilsAddFileSpec(g_c, argv[i]);
    if (!WMInit("WDS Panels")) return 1;
    VAULTEXUtilsAddConnectionPanel(g_c, -1, -1, -1, -1);
    WMNewRow();
    if (mode == "panel" && g_c->count > 0)
        VAULTEXUtilsAddFileSpecPanel(g_c, 0, -1, -1, -1, -1);
    else if (mode == "list")
        VAULTEXUtilsAddFileSpecList(g_c, -1, -1, -1, -1);
    WMDisplay();
    VAULTEXUtilsCheckConnected(g_c, 0);
    XtAppAddTimeOut(WMRetAppContext(), 20, poll_requests, nullptr);
    // The test waits for this line, which is written once the panels are displayed and the first
    // poll is scheduled.
    std::ofstream(g_control + "/harness.log") << "shown\n";
    WMAppMainLoop();
    return 0;
}
