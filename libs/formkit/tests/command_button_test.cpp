#include "form_fixture.hpp"

#include <Xm/MessageB.h>
#include <Xm/Xm.h>
#include <signal.h>

#include <cstring>
#include <fstream>

using namespace formkit_test;

namespace {

std::string label_of(Widget w) {
    XmString s = nullptr;
    XtVaGetValues(w, XmNlabelString, &s, nullptr);
    char* t = static_cast<char*>(
        XmStringUnparse(s, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
    std::string out = t ? t : "";
    XtFree(t);
    XmStringFree(s);
    return out;
}

int checks = 0;
int refuse_next = 0;
std::string checked_args;
int pre_check(void*, const char* args) {
    checks++;
    checked_args = args;
    return refuse_next ? -1 : 0;
}

// Handles X events, time-outs and noted signals until none is pending, as
// the library's main loop does while it waits.
void pump() {
    XtAppContext app = WMRetAppContext();
    while (XtAppPending(app)) XtAppProcessEvent(app, XtIMAll);
}

bool back_to_idle() {
    return ct_test::wait_until([] {
        pump();
        return label_of(execbut) == "Do It";
    });
}

bool gone(int pid) {
    std::string stat = ct_test::read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && stat.compare(close, 3, ") Z") == 0);
}

// Answers the cancel question with "Yes" once it is shown.
void press_yes(XtPointer, XtIntervalId*) {
    Widget dialog = XtNameToWidget(topshell, "question_popup.question");
    if (dialog && XtIsManaged(dialog) && XtIsRealized(dialog)) {
        XWindowAttributes a;
        XGetWindowAttributes(XtDisplay(dialog), XtWindow(dialog), &a);
        if (a.map_state == IsViewable) {
            Widget yes = XmMessageBoxGetChild(dialog, XmDIALOG_OK_BUTTON);
            if (label_of(yes) == "Yes" &&
                label_of(XmMessageBoxGetChild(dialog, XmDIALOG_CANCEL_BUTTON)) == "No") {
                click(yes);
                return;
            }
        }
    }
    XtAppAddTimeOut(WMRetAppContext(), 10, press_yes, nullptr);
}

}  // namespace

using FormCommand = FormTest;

// The command runs in the background; the button reads "Cancel" meanwhile
// and "Do It" again when the command has finished. A second button is
// refused and a negative pre-check stops a press.
TEST_F(FormCommand, ButtonRunsTheCommandLine) {
    std::string out = env_.file("out.txt");
    std::string script = env_.file("slow.sh");
    std::string gate = env_.file("gate");
    // Waits for the test's go-ahead so that the running state can be seen.
    ct_test::write_file(
        script, "while [ ! -e " + gate + " ]; do sleep 0.05; done\necho \"$@\" > " + out + "\n");
    in_child([&] {
        CHECK(WMInit("command") != nullptr);
        static char args[64] = "one two";
        std::string program = "sh " + script;
        Widget b = WMAddDoButton(pre_check, nullptr, program.c_str(), args);
        CHECK(b != nullptr);
        CHECK_EQ(execbut, b);
        CHECK(WMAddDoButton(nullptr, nullptr, "true", "") == nullptr);
        WMDisplay();
        drain();
        CHECK_EQ(label_of(b), std::string("Do It"));

        click(b);
        CHECK_EQ(checks, 1);
        CHECK_EQ(checked_args, std::string("one two"));
        CHECK_EQ(label_of(b), std::string("Cancel"));
        ct_test::write_file(gate, "");
        CHECK(back_to_idle());
        CHECK(ct_test::wait_until([&] { return !ct_test::read_file(out).empty(); }));
        CHECK_EQ(ct_test::read_file(out), std::string("one two\n"));

        // The argument text is read at each press.
        std::strcpy(args, "three");
        refuse_next = 1;
        click(b);
        CHECK_EQ(checks, 2);
        CHECK_EQ(checked_args, std::string("three"));
        CHECK_EQ(label_of(b), std::string("Do It"));
    });
}

// Pressing while the command runs asks first; "Yes" ends the command's
// process group.
TEST_F(FormCommand, CancelKillsTheRunningCommand) {
    std::string pid_file = env_.file("pid");
    in_child([&] {
        CHECK(WMInit("cancel") != nullptr);
        std::string args = "-c 'echo $$ > " + pid_file + ".tmp; mv " + pid_file + ".tmp " +
                           pid_file + "; exec sleep 60'";
        Widget b = WMAddDoButton(nullptr, nullptr, "/bin/sh", args.c_str());
        WMDisplay();
        drain();
        click(b);
        CHECK(ct_test::wait_until([&] { return !ct_test::read_file(pid_file).empty(); }));
        int pid = std::stoi(ct_test::read_file(pid_file));
        CHECK(!gone(pid));
        CHECK_EQ(label_of(b), std::string("Cancel"));
        XtAppAddTimeOut(WMRetAppContext(), 10, press_yes, nullptr);
        click(b);
        CHECK(back_to_idle());
        CHECK(ct_test::wait_until([&] { return gone(pid); }));
    });
}

// A cancelled engine is sent its cancel signal, SIGQUIT, first, so it can
// remove its partial output before it ends.
TEST_F(FormCommand, CancelLetsTheEngineRemoveItsTemporary) {
    std::string pid_file = env_.file("pid");
    std::string temporary = env_.file("out.tmp");
    std::string engine = env_.file("engine.sh");
    ct_test::write_file(engine, "trap 'rm -f " + temporary + "; exit 2' QUIT\n: > " + temporary +
                                    "\necho $$ > " + pid_file + ".tmp; mv " + pid_file + ".tmp " +
                                    pid_file + "\nwhile :; do sleep 1; done\n");
    in_child([&] {
        CHECK(WMInit("cancel") != nullptr);
        std::string program = "sh " + engine;
        Widget b = WMAddDoButton(nullptr, nullptr, program.c_str(), "");
        WMDisplay();
        drain();
        click(b);
        CHECK(ct_test::wait_until([&] { return !ct_test::read_file(pid_file).empty(); }));
        int pid = std::stoi(ct_test::read_file(pid_file));
        CHECK(access(temporary.c_str(), F_OK) == 0);
        XtAppAddTimeOut(WMRetAppContext(), 10, press_yes, nullptr);
        click(b);
        CHECK(back_to_idle());
        CHECK(ct_test::wait_until([&] { return gone(pid); }));
        CHECK(access(temporary.c_str(), F_OK) != 0);
    });
}

// A command that does not end on SIGQUIT is killed after a grace period,
// while the program goes on handling its events.
TEST_F(FormCommand, CancelKillsACommandThatIgnoresQuit) {
    std::string pid_file = env_.file("pid");
    in_child([&] {
        CHECK(WMInit("cancel") != nullptr);
        std::string args = "-c 'trap \"\" QUIT; echo $$ > " + pid_file + ".tmp; mv " + pid_file +
                           ".tmp " + pid_file + "; exec sleep 60'";
        Widget b = WMAddDoButton(nullptr, nullptr, "/bin/sh", args.c_str());
        WMDisplay();
        drain();
        click(b);
        CHECK(ct_test::wait_until([&] { return !ct_test::read_file(pid_file).empty(); }));
        int pid = std::stoi(ct_test::read_file(pid_file));
        XtAppAddTimeOut(WMRetAppContext(), 10, press_yes, nullptr);
        click(b);
        CHECK(back_to_idle());
        CHECK(ct_test::wait_until([&] {
            pump();
            return gone(pid);
        }));
    });
}

// In chain mode the first press only names the chain file; each later
// press appends its command line to it and runs the program on it.
TEST_F(FormCommand, ChainModeCollectsCommandLines) {
    std::string first = env_.file("chain1.txt");
    std::string second = env_.file("chain2.txt");
    std::string copy = env_.file("copy.txt");
    std::string script = env_.file("copy.sh");
    ct_test::write_file(script, "cp \"$1\" " + copy + "\n");
    in_child([&] {
        CHECK(WMInit("chain") != nullptr);
        static char args[256];
        std::snprintf(args, sizeof args, "%s", first.c_str());
        std::string program = "sh " + script;
        Widget b = WMAddDoButton(nullptr, nullptr, program.c_str(), args);
        WMDisplay();
        drain();
        WMInitChainCMD();
        click(b);
        CHECK_EQ(label_of(b), std::string("Do It"));  // nothing runs
        std::snprintf(args, sizeof args, "%s", second.c_str());
        click(b);
        CHECK(back_to_idle());
        CHECK(ct_test::wait_until([&] { return !ct_test::read_file(copy).empty(); }));
        CHECK_EQ(ct_test::read_file(first), program + " " + second + "\n");
        CHECK_EQ(ct_test::read_file(copy), program + " " + second + "\n");
        WMStopChainCMD();
    });
}

// The finished command is seen by a WMProcEvent that finds no X event.
TEST_F(FormCommand, ProcEventSeesTheFinishedCommandAtOnce) {
    in_child([&] {
        CHECK(WMInit("command") != nullptr);
        // A command that outlasts the handling of the relabelling's events.
        Widget b = WMAddDoButton(nullptr, nullptr, "sleep", "0.3");
        WMDisplay();
        drain();
        XtCallCallbacks(b, XmNactivateCallback, nullptr);
        CHECK_EQ(label_of(b), std::string("Cancel"));
        drain();
        CHECK(ct_test::wait_until([&] {
            WMProcEvent(0);
            return label_of(b) == "Do It";
        }));
    });
}
