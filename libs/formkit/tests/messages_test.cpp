/*
 * Checks the form library's warnings, questions, log, typed number fields and help viewer, each
 * test running its body through in_child. A test calls a WM function or types into a field, then
 * reads the result back from the widgets and from the log file, which logged() splits into bare
 * messages. Modal calls return only once answered, so close_when_shown is armed as a timer
 * beforehand and acts while the call is waiting. The log grows through a test, so the expected
 * line counts are running totals and a new logged message shifts the checks after it.
 */
#include "form_fixture.hpp"

#include <X11/IntrinsicP.h>
#include <Xm/MessageB.h>
#include <Xm/Xm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "imwin/session.h"
#include "imwin/session_core.h"

using namespace formkit_test;

namespace {

// Copy 0 is the live log, whose name has no number; log_file(2) gives celestorlog2.txt in the same
// directory. HOME must be set, because a std::string is built straight from getenv.
std::string log_file(int copy = 0) {
    std::string p = std::string(std::getenv("HOME")) + "/celestor-logs/celestorlog";
    if (copy) p += std::to_string(copy);
    return p + ".txt";
}

// The message of every log line, without its time stamp.
std::vector<std::string> logged() {
    std::vector<std::string> out;
    std::string all = ct_test::read_file(log_file());
    size_t pos = 0;
    // Only a newline followed by "[" ends an entry, so messages may span lines. For "[t]:
    // a\nb\n[t]: c\n" the first round finds "]: " at 2 and the next entry at 8 and cuts out
    // "a\nb"; the second runs to the last character and gives "c".
    while (pos < all.size()) {
        size_t start = all.find("]: ", pos);
        size_t next = all.find("\n[", pos + 1);
        if (start == std::string::npos) break;
        // The last entry has no successor, so it ends one character before the end of the text,
        // which drops the closing newline.
        size_t end = next == std::string::npos ? all.size() - 1 : next;
        out.push_back(all.substr(start + 3, end - start - 3));
        pos = end + 1;
    }
    return out;
}

// Closes the named dialog through the window manager's protocol as soon as
// it is shown, from a second connection as a window manager would.
struct Closer {
    // The timer gets this object's address as its data, so it has to live until the dialog has
    // been closed. The name is looked up below baseshell.
    std::string shell_name;
    Display* peer = nullptr;
};

// An Xt timeout fires once, so the callback adds itself again every 10 ms until the dialog is
// viewable. After sending the close request it returns without doing so, which makes it one
// request per Closer.
void close_when_shown(XtPointer data, XtIntervalId*) {
    auto* c = static_cast<Closer*>(data);
    // The lookup gives null until the dialog has been created, and a widget has an X window only
    // once realized. Both must hold before the window's attributes can be asked for.
    Widget shell = XtNameToWidget(baseshell, c->shell_name.c_str());
    if (shell && XtIsRealized(shell)) {
        XWindowAttributes a;
        XGetWindowAttributes(XtDisplay(shell), XtWindow(shell), &a);
        // A realized shell may still be unmapped; IsViewable means that the window and all its
        // ancestors are mapped.
        if (a.map_state == IsViewable) {
            if (!c->peer) c->peer = XOpenDisplay(nullptr);
            XEvent ev{};
            ev.xclient.type = ClientMessage;
            ev.xclient.window = XtWindow(shell);
            // Atoms belong to the server, not to a connection, so one interned through the peer
            // means the same to the program that owns the dialog.
            ev.xclient.message_type = XInternAtom(c->peer, "WM_PROTOCOLS", False);
            ev.xclient.format = 32;
            ev.xclient.data.l[0] = long(XInternAtom(c->peer, "WM_DELETE_WINDOW", False));
            ev.xclient.data.l[1] = CurrentTime;
            // With an empty event mask the server delivers the event to the client that created
            // the window, so the dialog's own connection receives it.
            XSendEvent(c->peer, XtWindow(shell), False, NoEventMask, &ev);
            // XSendEvent only queues the request. Nothing else drives this connection, so without
            // the flush the event could stay in its buffer and the modal call would go on waiting.
            XFlush(c->peer);
            return;
        }
    }
    XtAppAddTimeOut(WMRetAppContext(), 10, close_when_shown, data);
}

}  // namespace

using FormMessages = FormTest;

TEST_F(FormMessages, WarningsAreLoggedAndCutTo499Characters) {
    in_child([] {
        CHECK(WMInit("main") != nullptr);
        WMDisplay();
        std::string long_text(600, 'w');
        CHECK(WMShowWarning("%s", long_text.c_str()) != nullptr);
        int flag = 1;
        // A set flag suppresses the dialog, hence the null result, but the message is still
        // logged, with a note that the user disabled it.
        CHECK(WMShowWarningNA(&flag, "quiet %d", 7) == nullptr);
        flag = 0;
        Widget shown = WMShowWarningNA(&flag, "loud %d", 8);
        CHECK(shown != nullptr);
        // The assignment yields flag itself, so its address can be taken in place. With the flag
        // set the question is answered 1 at once, and the total of three lines below shows that it
        // logs nothing.
        CHECK(WMConfirmNA(&(flag = 1), "asked?") == 1);
        auto lines = logged();
        CHECK_EQ(lines.size(), size_t(3));
        // The cut counts the message alone: 499 of the 600 characters remain, after the prefix.
        CHECK_EQ(lines[0], "WMShowWarning: " + std::string(499, 'w'));
        CHECK_EQ(lines[1], std::string("WMShowWarning (dialog disabled by user): quiet 7"));
        CHECK_EQ(lines[2], std::string("WMShowWarning: loud 8"));
    });
}

TEST_F(FormMessages, FullLogRotatesAtTheNextLine) {
    in_child([] {
        std::string dir = WMGetLogDirName();
        CHECK_EQ(dir, std::string(std::getenv("HOME")) + "/celestor-logs");
        // Exactly the size at which the next logged line starts a new file; the end of the test
        // tries one byte less.
        std::string full(1200000, 'x');
        ct_test::write_file(log_file(), full);
        // Each old copy gets its own text, so a shift in the wrong order would show. Moving 1 to 2
        // before 2 to 3, for instance, would spread "copy 1" over the later files.
        for (int i = 1; i <= 5; i++) ct_test::write_file(log_file(i), "copy " + std::to_string(i));
        CHECK_EQ(WMLogMessage("after %s", "rotation"), 0);
        CHECK_EQ(ct_test::read_file(log_file(1)).size(), full.size());
        // Each copy has moved up by one: file 2 holds "copy 1" and file 5 holds "copy 4", so the
        // former text of file 5 is gone from it.
        for (int i = 2; i <= 5; i++)
            CHECK_EQ(ct_test::read_file(log_file(i)), "copy " + std::to_string(i - 1));
        auto lines = logged();
        CHECK_EQ(lines.size(), size_t(1));
        CHECK_EQ(lines[0], std::string("after rotation"));
        // One byte short of the limit: no rotation.
        ct_test::write_file(log_file(), std::string(1199999, 'y'));
        CHECK_EQ(WMLogMessage("kept"), 0);
        // A second rotation would have left 1199999 bytes in copy 1, so the unchanged 1200000
        // shows that none took place.
        CHECK_EQ(ct_test::read_file(log_file(1)).size(), full.size());
    });
}

TEST_F(FormMessages, ClosingModalDialogsAnswersCancel) {
    in_child([] {
        CHECK(WMInit("main") != nullptr);
        WMDisplay();
        Closer question{"question_popup"};
        // Armed before WMConfirm, which does not return until it is answered; the timer runs from
        // the event handling inside that call.
        XtAppAddTimeOut(WMRetAppContext(), 10, close_when_shown, &question);
        CHECK_EQ(WMConfirm("Really %s?", "quit"), 0);

        Closer prompt{"prompt_popup"};
        XtAppAddTimeOut(WMRetAppContext(), 10, close_when_shown, &prompt);
        // Starts with a text that is neither empty nor the proposed "initial", so the check below
        // can tell a cleared buffer from an untouched one and from one that took the proposal.
        char buffer[256] = "old";
        CHECK_EQ(WMPromptString("Name", buffer, "initial"), -1);
        CHECK_EQ(std::string(buffer), std::string(""));
        CHECK_EQ(WMStrAnswer, -1);

        Closer error{"error_popup"};
        XtAppAddTimeOut(WMRetAppContext(), 10, close_when_shown, &error);
        CHECK_EQ(WMConfirmError("Disk %d failed", 2), 0);
        auto lines = logged();
        CHECK_EQ(lines.back(), std::string("WMConfirmError: Disk 2 failed"));
    });
}

TEST_F(FormMessages, TypedIntsAreCheckedAgainstKindStepAndRange) {
    in_child([] {
        CHECK(WMInit("ints") != nullptr);
        static int pair[2] = {0, 4};
        static int one = 3, lo = 0, hi = 10, step2 = 2, even = 4;
        // The offset applies to the fields added after it and is the difference between the shown
        // and the stored number: pair holds 0 and 4 but shows "1 5". Limits are shifted as well,
        // so the range 0 to 10 is reported as 1 to 11.
        WMSetIntFieldOffset(1);
        Widget two =
            WMAddIntField(pair, 2, 8, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0);
        Widget ranged = WMAddIntField(&one, 1, 4, 0, &lo, &hi, nullptr, nullptr, nullptr, 0, 0);
        // Fields already added keep their offset of 1, as the rows for two and ranged show, though
        // they are typed into after this reset.
        WMSetIntFieldOffset(0);
        Widget stepped =
            WMAddIntField(&even, 1, 4, 0, nullptr, nullptr, &step2, nullptr, nullptr, 0, 0);
        // Fields long enough for numbers past an int.
        static int wide_value = 7, wide_ranged_value = 5;
        Widget wide =
            WMAddIntField(&wide_value, 1, 8, 64, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0);
        Widget wide_ranged =
            WMAddIntField(&wide_ranged_value, 1, 8, 64, &lo, &hi, nullptr, nullptr, nullptr, 0, 0);
        WMDisplay();
        drain();
        // The rows run in order on the same widgets, so a refused entry shows what the last
        // accepted one left: "-" in stepped falls back to the 6 of the row before. The 3 typed
        // there is refused without a warning, as it doesn't fit the step of 2.
        struct Case {
            Widget field;
            const char* typed;
            const char* shown;
            const char* warning;  // nullptr: refused or accepted silently
        } cases[] = {
            {two, "1 x", "1 5", "\"1 x\" is unrecognized as input.\nInteger values expected"},
            {two, "3", "1 5", nullptr},  // too few values
            {two, "2 3", "2 3", nullptr},
            {ranged, "12", "4", "Value Out Of Range.\nValid Range is 1 to 11"},
            {ranged, "11", "11", nullptr},
            {stepped, "3", "4", nullptr},
            {stepped, "6", "6", nullptr},
            {stepped, "-", "6", "Unrecognized input.\nInteger value expected"},
            // Past an int: refused, never wrapped (4294967300 would be 4).
            {wide, "4294967300", "7", "Unrecognized input.\nInteger value expected"},
            {wide, "-4294967290", "7", "Unrecognized input.\nInteger value expected"},
            {wide_ranged, "99999999999999999999", "5",
             "Value Out Of Range.\nValid Range is 0 to 10"},
            {wide, "2147483647", "2147483647", nullptr},
        };
        size_t warnings = 0;
        for (const Case& c : cases) {
            type_in(c.field, c.typed);
            CHECK_EQ(text_of(c.field), std::string(c.shown));
            auto lines = logged();
            if (c.warning) {
                warnings++;
                CHECK_EQ(lines.back(), "WMShowWarning: " + std::string(c.warning));
            }
            // Compares the running total, so a row expected to be silent fails if it logs
            // anything.
            CHECK_EQ(lines.size(), warnings);
        }
        // Typed "2 3" less the offset of 1; in the same way the 11 typed into ranged is stored as
        // 10.
        CHECK_EQ(pair[0], 1);
        CHECK_EQ(pair[1], 2);
        CHECK_EQ(one, 10);
        CHECK_EQ(even, 6);
        CHECK_EQ(wide_value, 2147483647);
        CHECK_EQ(wide_ranged_value, 5);
    });
}

TEST_F(FormMessages, HelpRunsTheViewerOnTheTopicsPage) {
    // A base of its own with a stub viewer that notes its argument and waits
    // to be stopped.
    std::string base = env_.file("helpbase");
    std::string note = env_.file("viewer.txt");
    ASSERT_EQ(
        system(("mkdir -p " + base + "/bin/x86_64 " + base + "/help " + base + "/config").c_str()),
        0);
    // The note is written under another name and then moved, so the waiting test never reads half
    // of it. The sleep runs in the background because a shell puts off a trap until its foreground
    // command ends, while wait is interrupted at once.
    ct_test::write_file(base + "/bin/x86_64/WMShowHelp",
                        "#!/bin/sh\necho \"$1\" > " + note + ".tmp\nmv " + note + ".tmp " + note +
                            "\ntrap 'exit 0' QUIT\nwhile :; do sleep 1 & wait $!; done\n");
    chmod((base + "/bin/x86_64/WMShowHelp").c_str(), 0755);
    ct_test::write_file(base + "/help/Colocalization.htm", "<html></html>");
    env_.dir().setenv("CT_BASE", base);
    in_child([&] {
        CHECK_EQ(
            imwin::create_session_core(ct_test::ArenaEnv::kSessionHeap, nullptr, 0, 0, 1280, 1024),
            1);
        int* on = static_cast<int*>(IWAlcNamedSHM(1, sizeof(int), "QEN_HELP_ON"));
        CHECK(on != nullptr);
        *on = 1;
        CHECK(WMInit("main") != nullptr);
        WMPresentHelp("Colocalization Settings");
        // The viewer is a process of its own, so its note may appear only after WMPresentHelp has
        // returned.
        CHECK(ct_test::wait_until([&] { return !ct_test::read_file(note).empty(); }));
        CHECK_EQ(ct_test::read_file(note), base + "/help/Colocalization.htm\n");
        int* pid = static_cast<int*>(IWRtNamedSHMAdd("WM_HELP_PID"));
        CHECK(pid != nullptr && *pid > 0);
        WMStopHelpProc();
        // The stub loops until it gets a QUIT signal, so its end within ten seconds comes from the
        // stop.
        CHECK_EQ(ct_test::wait_child(*pid, std::chrono::seconds(10)) != -1, true);
        CHECK_EQ(*on, 0);
        // A topic without a page warns.
        WMPresentHelp("Nothing here");
        CHECK_EQ(
            logged().back(),
            std::string("WMShowWarning: Sorry, no help available for topic \"Nothing here\" "));
        // A viewer that cannot be run says so and where the page is.
        CHECK_EQ(unlink((base + "/bin/x86_64/WMShowHelp").c_str()), 0);
        WMPresentHelp("Colocalization");
        CHECK_EQ(logged().back(), "WMShowWarning: The help viewer could not be started:\n" + base +
                                      "/bin/x86_64/WMShowHelp: No such file or directory\n\n"
                                      "The help page is " +
                                      base + "/help/Colocalization.htm");
        // The session is taken down only now, after the last use of on and pid, which point into
        // its shared memory.
        IWConfigRemoveSemaphore();
        SMExit(&IW_arena_ptr, 1);
        IWDetach();
    });
}

TEST_F(FormMessages, TypedFloatsAcceptCommasAndCheckTheRange) {
    in_child([] {
        CHECK(WMInit("floats") != nullptr);
        static float x = 0.25f, lo = 0, hi = 2;
        static int two = 2;
        // Static, so that the callback can count without a capture and still convert to a plain
        // function pointer. It is called for accepted input only: "1,5" and "0.5" make the 2
        // checked below.
        static int called = 0;
        Widget w = WMAddFloatField(
            &x, 1, 8, 0, &lo, &hi, &two, [](void*, float* v) { called += *v > 0; }, nullptr, 0, 0);
        static float free_value = 1.0f;
        Widget unranged =
            WMAddFloatField(&free_value, 1, 8, 64, nullptr, nullptr, &two, nullptr, nullptr, 0, 0);
        WMDisplay();
        drain();
        CHECK_EQ(text_of(w), std::string("0.25 "));
        struct Case {
            const char* typed;
            float stored;
            const char* shown;
            const char* warning;
        } cases[] = {
            {"1,5", 1.5f, "1.50", nullptr},
            {"3", 1.5f, "1.50", "Value Out Of Range.\nValid Range is 0.00 to 2.00"},
            {"1.2.3", 1.5f, "1.50", "Value Out Of Range.\nValid Range is 0.00 to 2.00"},
            {"1e3", 1.5f, "1.50",
             "\"1e3\" is unrecognized as input.\nFloating point value expected"},
            {"0.5", 0.5f, "0.50", nullptr},
        };
        size_t warnings = 0;
        for (const Case& c : cases) {
            type_in(w, c.typed);
            CHECK_EQ(x, c.stored);
            CHECK_EQ(text_of(w), std::string(c.shown));
            auto lines = logged();
            if (c.warning) {
                warnings++;
                CHECK_EQ(lines.back(), "WMShowWarning: " + std::string(c.warning));
            }
            CHECK_EQ(lines.size(), warnings);
        }
        CHECK_EQ(called, 2);
        // Digits past a float's range are refused, not stored as infinity.
        std::string huge;
        // Gives 50 digits, about 1.2e49, where the largest float is about 3.4e38.
        for (int i = 0; i < 5; i++) huge += "1234567890";
        type_in(unranged, huge);
        CHECK_EQ(text_of(unranged), std::string("1.00"));
        CHECK_EQ(free_value, 1.0f);
        CHECK_EQ(logged().back(),
                 std::string("WMShowWarning: Unrecognized input.\nFloating-point value expected"));
        type_in(unranged, "12.5");
        CHECK_EQ(free_value, 12.5f);
    });
}

// "Details..." opens a further warning with the whole details text, which
// may be longer than a message.
TEST_F(FormMessages, WarningDetailsOpenAFurtherWarning) {
    in_child([] {
        CHECK(WMInit("main") != nullptr);
        WMDisplay();
        drain();
        Widget shown = WMShowWarning("Saving failed");
        CHECK(shown != nullptr);
        // Three times the 499 characters at which a warning's own text is cut.
        std::string details(1500, 'd');
        WMAddWarningDetailsMessage(shown, "%s!", details.c_str());
        drain();
        Widget help = XmMessageBoxGetChild(shown, XmDIALOG_HELP_BUTTON);
        CHECK(XtIsManaged(help));
        XmString s = nullptr;
        // Motif hands out a copy of the string, which the caller frees with XmStringFree; the
        // unparsed text is a separate allocation for XtFree.
        XtVaGetValues(help, XmNlabelString, &s, nullptr);
        char* label = static_cast<char*>(
            XmStringUnparse(s, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
        CHECK_EQ(std::string(label), std::string("Details..."));
        XtFree(label);
        XmStringFree(s);
        click(help);
        Widget further = nullptr;
        // The first parent of shown is its dialog shell, the second the widget that shell pops up
        // from. Popup shells are not among a widget's normal children, so the list is read from
        // the core part, which needs IntrinsicP.h. Draining inside the condition matters, as this
        // process itself must handle the click that opens the new dialog.
        CHECK(ct_test::wait_until([&] {
            drain();
            Widget parent = XtParent(XtParent(shown));
            WidgetList kids = parent->core.popup_list;
            Cardinal n = parent->core.num_popups;
            for (Cardinal i = 0; i < n; i++) {
                // The first warning can turn up under the same name, so it is ruled out by its
                // pointer.
                Widget box = XtNameToWidget(kids[i], "warning");
                if (box && box != shown && XtIsManaged(box)) further = box;
            }
            return further != nullptr;
        }));
        XmString m = nullptr;
        XtVaGetValues(further, XmNmessageString, &m, nullptr);
        char* text = static_cast<char*>(
            XmStringUnparse(m, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
        CHECK_EQ(std::string(text), details + "!");
        XtFree(text);
        XmStringFree(m);
        // Only the warning itself was logged.
        CHECK_EQ(logged().size(), size_t(1));
        // Closing the warning destroys it with its details.
        click(XmMessageBoxGetChild(shown, XmDIALOG_OK_BUTTON));
    });
}
