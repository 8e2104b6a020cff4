// ChainForge's window in a launched session: the list filled from the
// command line, drops (files by XDND, image windows by a Motif drag) and
// requests of other programs; removing files; a refused submission; Help.
#include "chainforge_fixture.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <X11/keysym.h>
#include <Xm/CascadeB.h>
#include <Xm/PushB.h>

#include <algorithm>
#include <cstring>

#include "ct_test/child.hpp"
#include "ct_test/layout_check.hpp"
#include "desktop_common/window_drop.hpp"
#include "motif_drag.hpp"
#include "xdnd_source.hpp"
#include "imwin/session.h"
#include "postprocess/task_chain.h"

// Drives ChainForge's window in this process through its widgets, drop callback and request queue,
// and compares three results: the model in Files(), the items on the screen in shown(), and the
// dialogs noted in the sink. A test prepares files and settings, calls start() inside in_child(),
// acts, and pumps events until the effect shows, because requests, drags and focus changes are
// served only while events are handled. Drag sources and request senders run as processes of their
// own for the same reason. XDND_cb is declared here so that a test can hand over a drop without a
// real drag.
extern "C" void XDND_cb(const char* text, void* client);

namespace {

using namespace chainforge_test;

// The window runs in this process's form library, which keeps its X state
// for the process: each case runs in a child of its own.
class ChainForgeWindow : public ChainForgeSession {
  protected:
    void in_child(const std::function<void()>& body) { ct_test::run_in_child(body); }
};

TEST_F(ChainForgeWindow, HelpOpensTheViewerOnItsPage) {
    // With these settings the windows' names tell their contents, so the open page is found as a
    // window name that begins with "text:".
    env_.dir().setenv("WM_NAME_WINDOWS", "1");
    env_.dir().setenv("WM_NAME_CONTENTS", "1");
    in_child([&] {
        start({});
        // Hides the fixture's shown(): this one asks whether a window name on the display begins
        // with the prefix. rfind from position 0 can match only at the start.
        auto shown = [&](const std::string& prefix) {
            for (const std::string& n : ct_test::window_names(xvfb_.display()))
                if (n.rfind(prefix, 0) == 0) return true;
            return false;
        };
        vHelpMenuCB(nullptr);
        const std::string text =
            "text:Processing Task Builder\n=======================\n\nThe task builder runs one "
            "chain of processing tasks on each file of its list.";
        EXPECT_TRUE(pump_until([&] { return shown(text); }));
        // The viewer's window carries the page's title, as the program's own does.
        const std::vector<std::string> names = ct_test::window_names(xvfb_.display());
        // Whole names are compared, so the longer name that begins with "text:" is not counted
        // among the two.
        EXPECT_EQ(std::count(names.begin(), names.end(), "Processing Task Builder"), 2);
        EXPECT_TRUE(texts("WARNING").empty()) << ct_test::read_file(sink_);
        WMStopHelpProc();
        // The viewer's window may go a little after the stop call, so its absence is waited for
        // and not checked at once.
        EXPECT_TRUE(pump_until([&] { return !shown("text:Processing Task Builder"); }));
    });
}

TEST_F(ChainForgeWindow, ArgumentsFillTheListWithTheFolderRules) {
    in_child([&] {
        const std::string raw = env_.file("raw"), done = env_.file("done"),
                          empty = env_.file("empty");
        for (const auto& d : {raw, done, empty}) ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
        // In `raw`, a_K3D.lv has its a_K3D_D3D.lv beside it, which leaves only b_K3D.lv to add. In
        // `done` no raw file is left over, so the folder gives a_K3D_D3D.lv itself.
        for (const char* f : {"a_K3D.lv", "a_K3D_D3D.lv", "b_K3D.lv"}) write_image(raw + "/" + f);
        for (const char* f : {"a_K3D.lv", "a_K3D_D3D.lv"}) write_image(done + "/" + f);
        const std::string single = env_.file("a.lv"), text = env_.file("notes.txt");
        write_image(single);
        ct_test::write_file(text, "not an image\n");
        ct_test::write_file(env_.file("t.tchn"), "");

        // "-Template" takes the next word with it, so t.tchn does not reach the list. The
        // remaining arguments are handled from left to right, which fixes the order of the files
        // and of the dialogs.
        start({"-Template", env_.file("t.tchn"), single, raw, done, empty, text});

        const std::vector<std::string> expected{single, raw + "/b_K3D.lv", done + "/a_K3D_D3D.lv"};
        EXPECT_EQ(chainforge::Files(), expected);
        EXPECT_EQ(shown(), expected);
        // The order counts too: `raw` comes before `done`, and the empty folder before the text
        // file.
        EXPECT_EQ(
            texts("POSTINFO"),
            (std::vector<std::string>{
                "Raw (K3D) files added to the list for\nDeconvolution and/or further processing",
                "Deconvolved files added to \nthe list for further processing"}));
        EXPECT_EQ(texts("WARNING"),
                  (std::vector<std::string>{
                      "This folder has no obvious files for processing.\nYou can drag individual "
                      "file icons in to the tool\nto add them to the list",
                      "File " + text + " is not a Celestor file"}));
        EXPECT_GE(chainforge::RequestQueue(), 0);
        struct msqid_ds ds {};
        ASSERT_EQ(msgctl(chainforge::RequestQueue(), IPC_STAT, &ds), 0);
        // The mask keeps the permission bits; 0600 lets only the queue's owner send and receive.
        EXPECT_EQ(ds.msg_perm.mode & 0777, 0600u);
    });
}

TEST_F(ChainForgeWindow, RemovingSelectedFilesKeepsTheOthersInOrder) {
    in_child([&] {
        std::vector<std::string> files;
        for (const char* f : {"a.lv", "b.lv", "c.lv", "d.lv"}) {
            files.push_back(env_.file(f));
            write_image(files.back());
        }
        start(files);
        Widget list = chainforge::FileListWidget();
        // Each selection adds to the ones before, as control-clicks do.
        XtVaSetValues(list, XmNselectionPolicy, XmMULTIPLE_SELECT, nullptr);

        chainforge::RemoveSelectedFiles();  // nothing selected
        EXPECT_EQ(chainforge::Files(), files);

        // Motif counts list positions from 1, the model from 0: positions 1 and 3 are files[0] and
        // files[2], so b.lv and d.lv stay. False selects without calling the list's selection
        // callbacks.
        XmListSelectPos(list, 1, False);
        XmListSelectPos(list, 3, False);
        chainforge::RemoveSelectedFiles();
        const std::vector<std::string> kept{files[1], files[3]};
        EXPECT_EQ(chainforge::Files(), kept);
        EXPECT_EQ(shown(), kept);

        // Two items are left, now at positions 1 and 2. Removing both covers the step to an empty
        // list.
        XmListSelectPos(list, 1, False);
        XmListSelectPos(list, 2, False);
        chainforge::RemoveSelectedFiles();
        EXPECT_TRUE(chainforge::Files().empty());
        EXPECT_TRUE(shown().empty());
    });
}

TEST_F(ChainForgeWindow, DropsAddDecodedPathsAndSavedWindowFiles) {
    in_child([&] {
        const std::string folder = env_.file("x");
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        const std::string blank = folder + "/a b_K3D.lv";
        write_image(blank);
        start({});

        // The drop layer hands over the URI list already percent-decoded.
        XDND_cb(("file://" + blank + "\r\n").c_str(), nullptr);
        // After "file:" the text begins with three slashes, two of the URI and one of the path,
        // and the run becomes one. CR and LF only end the line, while the blank stays part of the
        // name.
        EXPECT_EQ(chainforge::Files(), std::vector<std::string>{blank});
        EXPECT_EQ(shown(), chainforge::Files());

        // A never-saved window, then the same window once saved.
        ASSERT_NE(open_window(1, 8, 8), nullptr);
        // This closes the stream, not the window: window 1 stays in the session and can still be
        // named as "1".
        IMClose(1);
        std::string file;
        EXPECT_FALSE(desktop_common::FileOfDroppedWindow("1", &file));
        EXPECT_EQ(
            texts("WARNING"),
            std::vector<std::string>{
                "Input window is invalid. \n\nYou must be viewing a locally-saved\nimage file."});
        const std::string saved = env_.file("saved.lv");
        write_image(saved);
        // Attaches to the existing window 1 and records the path of a file on disk for it, which
        // makes it count as a saved window without a save command.
        ASSERT_EQ(IMOpen(1, "1", "old"), 0);
        ASSERT_EQ(IWAlFilename(1, 0, saved.c_str()), 1);
        IMClose(1);
        EXPECT_TRUE(desktop_common::FileOfDroppedWindow("1", &file));
        EXPECT_EQ(file, saved);
        // Window 0 gives false without a dialog, so the one warning counted next is still that of
        // the never-saved window.
        EXPECT_FALSE(desktop_common::FileOfDroppedWindow("0", &file));
        EXPECT_EQ(texts("WARNING").size(), 1u);
    });
}

// The text of a label or button.
std::string label_of(Widget w) {
    XmString text = nullptr;
    XtVaGetValues(w, XmNlabelString, &text, nullptr);
    char* plain = nullptr;
    if (text) XmStringGetLtoR(text, const_cast<char*>(XmFONTLIST_DEFAULT_TAG), &plain);
    std::string out = plain ? plain : "";
    // Motif returns the label as a copy, and XmStringGetLtoR allocates the plain text, so both
    // belong to this function and are freed once `out` holds the characters.
    XtFree(plain);
    XmStringFree(text);
    return out;
}

// A descendant of `w` of the class with that widget name (`by_label`: that
// label text).
Widget find_child(Widget w, WidgetClass type, const char* name, bool by_label = false) {
    // The widget itself is tested before its children, so the first match in depth-first order
    // wins. The class is checked first because label_of reads a label: with `by_label`, `type`
    // must be a class that has one.
    if (XtIsSubclass(w, type) && (by_label ? label_of(w) == name : !std::strcmp(XtName(w), name)))
        return w;
    // Only composite widgets have a child list. Null means that neither the widget nor a
    // descendant matched, which a test may also use to show that a button is absent.
    if (!XtIsComposite(w)) return nullptr;
    WidgetList children = nullptr;
    Cardinal count = 0;
    XtVaGetValues(w, XmNchildren, &children, XmNnumChildren, &count, nullptr);
    for (Cardinal i = 0; i < count; ++i)
        if (Widget found = find_child(children[i], type, name, by_label)) return found;
    return nullptr;
}

TEST_F(ChainForgeWindow, TheChooserAddsTheSelectedRawFiles) {
    in_child([&] {
        // Nothing remembered: the data folder with the raw files' pattern.
        const std::string data = env_.file("data");
        ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
        for (const char* f : {"a_K3D.lv", "b_K3D.lv", "c_D3D.lv"}) write_image(data + "/" + f);
        // Replaces the home folder that the fixture's SetUp put in LV_DATA, and must come before
        // the chooser looks for its starting folder.
        env_.dir().setenv("LV_DATA", data);
        start({});
        chainforge::AddFiles();
        Widget chooser = chainforge::AddFilesChooser();
        ASSERT_NE(chooser, nullptr);
        ASSERT_TRUE(pump_until([&] { return XtIsManaged(chooser); }));
        Widget files = find_child(chainforge::AddFilesBox(), xmListWidgetClass, "file_list");
        ASSERT_NE(files, nullptr);
        int count = 0;
        // a_K3D.lv and b_K3D.lv match the raw pattern; c_D3D.lv does not and must be left out.
        XtVaGetValues(files, XmNitemCount, &count, nullptr);
        EXPECT_EQ(count, 2) << "the raw files only";
        XmListSelectPos(files, 1, False);
        XmListSelectPos(files, 2, False);
        Widget ok = find_child(chooser, xmPushButtonWidgetClass, "OK", true);
        ASSERT_NE(ok, nullptr);
        // Runs the button's callbacks directly, without a pointer event. The files are added
        // before the call returns, so the list is checked without pumping.
        XtCallCallbacks(ok, XmNactivateCallback, nullptr);
        EXPECT_EQ(chainforge::Files(),
                  (std::vector<std::string>{data + "/a_K3D.lv", data + "/b_K3D.lv"}));
        EXPECT_EQ(shown(), chainforge::Files());
        EXPECT_TRUE(pump_until([&] { return !XtIsManaged(chooser); })) << "OK closes the chooser";
        // Opened again, the same chooser with nothing selected.
        chainforge::AddFiles();
        // The chooser is kept and shown again, so `files` still names a live widget whose
        // selection can be read. Two files were selected at the first OK, and 0 shows that this
        // was cleared.
        EXPECT_EQ(chainforge::AddFilesChooser(), chooser);
        int selected = 0;
        XtVaGetValues(files, XmNselectedItemCount, &selected, nullptr);
        EXPECT_EQ(selected, 0);
    });
}

TEST_F(ChainForgeWindow, TheFileMenuAndTheDeleteKeyReachTheirActions) {
    in_child([&] {
        std::vector<std::string> files;
        for (const char* f : {"a.lv", "b.lv", "c.lv"}) {
            files.push_back(env_.file(f));
            write_image(files.back());
        }
        start(files);
        Widget shell = chainforge::Shell();
        // A widget has no X window before it is realized, and both the keyboard focus and the key
        // event below need the list's window.
        ASSERT_TRUE(pump_until([&] { return XtIsRealized(shell); }));

        // The Delete key in the list removes the selected file.
        Widget list = chainforge::FileListWidget();
        XmListSelectPos(list, 2, False);
        // The list has the keyboard focus, as after the user's click.
        XmProcessTraversal(list, XmTRAVERSE_CURRENT);
        ASSERT_TRUE(pump_until([&] { return XmGetFocusWidget(list) == list; }));
        // The event is filled in by hand and given to Xt without passing through the server. Xt
        // finds the widget from display and window, and turns the keycode back into a keysym, so
        // the code must come from this display's own keyboard map.
        XEvent key{};
        key.xkey.type = KeyPress;
        key.xkey.display = XtDisplay(list);
        key.xkey.window = XtWindow(list);
        key.xkey.root = DefaultRootWindow(XtDisplay(list));
        key.xkey.keycode = XKeysymToKeycode(XtDisplay(list), XK_Delete);
        key.xkey.same_screen = True;
        XtDispatchEvent(&key);
        // Position 2 was files[1]. Dispatching runs the key's action at once, so nothing has to be
        // pumped before this check.
        EXPECT_EQ(chainforge::Files(), (std::vector<std::string>{files[0], files[2]}));

        // The File menu's "Add Files..." opens the chooser.
        Widget file = find_child(shell, xmCascadeButtonWidgetClass, "File", true);
        ASSERT_NE(file, nullptr);
        // A pulldown pane hangs below a popup shell, which XmNchildren does not list. A search
        // from the main shell would miss it, so the pane is taken from the menu button.
        Widget pane = nullptr;
        XtVaGetValues(file, XmNsubMenuId, &pane, nullptr);
        ASSERT_NE(pane, nullptr);
        Widget item = find_child(pane, xmPushButtonWidgetClass, "Add Files...", true);
        ASSERT_NE(item, nullptr);
        // No chooser exists yet, so the one found after the press must come from the menu item.
        ASSERT_EQ(chainforge::AddFilesChooser(), nullptr);
        XtCallCallbacks(item, XmNactivateCallback, nullptr);
        EXPECT_NE(chainforge::AddFilesChooser(), nullptr);
    });
}

TEST_F(ChainForgeWindow, RemoteButtonsNeedRemoteComputationOnWhenPressed) {
    in_child([&] {
        // Set before start(), since the remote buttons are built only if the setting is on at that
        // moment.
        env_.dir().setenv("LV_ENABLE_RCS", "true");
        start({});
        Widget shell = chainforge::Shell();
        Widget remote = find_child(shell, xmPushButtonWidgetClass, "Submit To Remote Server", true);
        ASSERT_NE(remote, nullptr);
        EXPECT_NE(find_child(shell, xmPushButtonWidgetClass, "Remote Options...", true), nullptr);
        // Switched off in the session's settings after the window was built.
        IWSetConfig("LV_ENABLE_RCS", "false");
        // The button outlives the change of the setting, so the press has to look at the setting
        // again and warn in place of submitting.
        XtCallCallbacks(remote, XmNactivateCallback, nullptr);
        EXPECT_EQ(
            texts("WARNING"),
            std::vector<std::string>{"Remote job submission is not enabled\non this workstation."});
    });
}

TEST_F(ChainForgeWindow, WithoutRemoteComputationOnlyTheLocalQueueIsOffered) {
    in_child([&] {
        start({});
        Widget shell = chainforge::Shell();
        EXPECT_NE(find_child(shell, xmPushButtonWidgetClass, "Submit To Queue", true), nullptr);
        // Unmanaged children are still listed by their parent, so null means that the button was
        // not built, not merely that it is hidden.
        EXPECT_EQ(find_child(shell, xmPushButtonWidgetClass, "Submit To Remote Server", true),
                  nullptr);
    });
}

// A real drag from a client of its own: the URI list arrives
// percent-decoded and its path is added.
TEST_F(ChainForgeWindow, AnXdndDropOfAFileUriAddsTheDecodedPath) {
    in_child([&] {
        const std::string folder = env_.file("x");
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        const std::string blank = folder + "/a b_K3D.lv";
        write_image(blank);
        start({});
        Widget shell = chainforge::Shell();
        ASSERT_TRUE(pump_until([&] { return XtIsRealized(shell) && XtWindow(shell) != 0; }));
        // The drag takes root window coordinates, so the point 20, 20 inside the shell is
        // translated first.
        Window target = XtWindow(shell), child = 0;
        int x = 0, y = 0;
        XTranslateCoordinates(XtDisplay(shell), target, DefaultRootWindow(XtDisplay(shell)), 20, 20,
                              &x, &y, &child);
        std::string uri = "file://" + folder + "/a%20b_K3D.lv\r\n";
        std::fflush(nullptr);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The source is a separate process that is given the display's name, because this one has
        // to answer the drag as the target. _exit keeps the child from running exit handlers
        // copied from the parent.
        if (pid == 0) {
            auto r =
                formkit_test::drag_and_drop(xvfb_.display(), target, x, y, uri, {"text/uri-list"});
            _exit(r.finished ? 0 : 1);
        }
        int status = -1;
        // WNOHANG looks for the child's end between events. A blocking wait would stop this window
        // from answering the drag messages, and the source could not finish.
        EXPECT_TRUE(pump_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the drop did not finish";
        EXPECT_EQ(chainforge::Files(), std::vector<std::string>{blank});
    });
}

// An image window dragged from a Motif drag source onto the list: a
// never-saved window warns and adds nothing, a saved one adds its file.
TEST_F(ChainForgeWindow, AnImageWindowDraggedOntoTheListAddsItsSavedFile) {
    in_child([&] {
        const std::string saved = env_.file("saved.lv");
        write_image(saved);
        ASSERT_NE(open_window(1, 8, 8), nullptr);
        IMClose(1);
        start({});
        Widget list = chainforge::FileListWidget();
        ASSERT_TRUE(pump_until([&] { return XtIsRealized(list) && XtWindow(list) != 0; }));
        Dimension width = 0, height = 0;
        XtVaGetValues(list, XmNwidth, &width, XmNheight, &height, nullptr);
        // The middle of the list, in root window coordinates, is where both drags are dropped.
        Window child = 0;
        int x = 0, y = 0;
        XTranslateCoordinates(XtDisplay(list), XtWindow(list), DefaultRootWindow(XtDisplay(list)),
                              width / 2, height / 2, &x, &y, &child);
        const std::string ready = env_.file("source.txt"), done = env_.file("drag.txt");
        pid_t source = formkit_test::start_motif_drag_source(xvfb_.display(), MOTIF_DRAG_SOURCE,
                                                             "1", 700, 600, ready);
        ASSERT_GT(source, 0);
        unsigned long source_window = 0;
        // The source reports its window number through the file `ready`; 0 means that it is not
        // there yet.
        EXPECT_TRUE(pump_until(
            [&] { return (source_window = formkit_test::motif_drag_source_window(ready)) != 0; }));
        // The drop site took the drop (XmDROP_SUCCESS) and the drag has ended.
        auto dropped = [&] {
            return ct_test::read_file(ready).find("dropped 1\n") != std::string::npos &&
                   exists(done);
        };

        pid_t drag = formkit_test::motif_drag(xvfb_.display(), source_window, ready, x, y, done);
        EXPECT_TRUE(pump_until(dropped)) << ct_test::read_file(ready) << ct_test::read_file(done);
        // Blocking is possible now: the drop has been answered, and the drag needs no more events
        // from this process.
        ct_test::wait_child(drag);
        EXPECT_EQ(
            texts("WARNING"),
            std::vector<std::string>{
                "Input window is invalid. \n\nYou must be viewing a locally-saved\nimage file."});
        EXPECT_TRUE(chainforge::Files().empty());

        // Gives window 1 a saved file. The drag source keeps running and offers the same window
        // again, so only this record differs between the two drags.
        ASSERT_EQ(IMOpen(1, "1", "old"), 0);
        ASSERT_EQ(IWAlFilename(1, 0, saved.c_str()), 1);
        IMClose(1);
        // Clears the traces of the first drag. With `done` or the line "dropped 1" still there,
        // the second wait would end before the second drop; the window number is put back into
        // `ready`.
        std::remove(done.c_str());
        ct_test::write_file(ready, std::to_string(source_window) + "\n");
        drag = formkit_test::motif_drag(xvfb_.display(), source_window, ready, x, y, done);
        EXPECT_TRUE(pump_until(dropped)) << ct_test::read_file(ready) << ct_test::read_file(done);
        ct_test::wait_child(drag);
        EXPECT_EQ(chainforge::Files(), std::vector<std::string>{saved});
        EXPECT_EQ(shown(), chainforge::Files());
        // Still one: the warning of the first drag stays in the sink, and the second drag added
        // none.
        EXPECT_EQ(texts("WARNING").size(), 1u);
        kill(source, SIGTERM);
        ct_test::wait_child(source);
    });
}

// Sends one request from another process.
void send_request(key_t key, long type, const std::string& text) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        struct {
            long type;
            char text[4096];
        } message{};
        message.type = type;
        std::snprintf(message.text, sizeof message.text, "%s", text.c_str());
        int id = msgget(key, 0);
        // The null is counted and the type is not: an empty text sends 1 byte, one of 3000
        // characters 3001. The limit keeps msgsnd from reading past the buffer when snprintf has
        // cut a longer text.
        size_t size = std::min(text.size() + 1, sizeof message.text);
        _exit(id >= 0 && msgsnd(id, &message, size, 0) == 0 ? 0 : 1);
    }
    // The message is in the queue when this returns, but not yet handled, so callers pump
    // afterwards. A failed ASSERT leaves only this function and does not stop the calling test.
    ASSERT_EQ(ct_test::wait_child(pid), 0);
}

TEST_F(ChainForgeWindow, RequestsLoadChainsAndAddFiles) {
    in_child([&] {
        // A chain of one deconvolution written to a file, then cleared.
        vClearTaskChain();
        vSetChainLinkTask(&gsChainLinks[0], TASK_DECONVOLUTION);
        const std::string chain = env_.file("one.tchn");
        ASSERT_EQ(iWriteTaskChainFile(chain.c_str()), 0);
        // Cleared again, so that a chain length of 1 can only come from the type 1 request that
        // loads the file.
        vClearTaskChain();
        const std::string image = env_.file("a.lv"), text = env_.file("notes.txt");
        write_image(image);
        ct_test::write_file(text, "not an image\n");
        start({});
        int queue = chainforge::RequestQueue();
        ASSERT_GE(queue, 0);
        // An empty queue tells that the request was received. An effect that takes longer, such as
        // a window becoming viewable, needs a wait of its own.
        auto taken = [&] {
            struct msqid_ds ds {};
            return msgctl(queue, IPC_STAT, &ds) == 0 && ds.msg_qnum == 0;
        };

        send_request(key_, 1, chain);
        EXPECT_TRUE(pump_until([] { return iGetTaskChainLength() == 1; }));

        // An over-long text is taken and dropped; the next request is served.
        send_request(key_, 3, std::string(3000, 'x'));
        ASSERT_TRUE(pump_until(taken));
        // No warning appears, so the over-long text was not tried as a file name.
        EXPECT_TRUE(texts("WARNING").empty());

        // Set to 0 so that the 1 expected below must come from the type 2 request.
        psGetTaskRunOptions()->auto_run_queue = 0;
        send_request(key_, 2, text);
        ASSERT_TRUE(pump_until([&] { return !texts("WARNING").empty(); }));
        EXPECT_EQ(texts("WARNING"),
                  std::vector<std::string>{"File " + text + " is not a Celestor file"});
        EXPECT_EQ(psGetTaskRunOptions()->auto_run_queue, 1);
        EXPECT_TRUE(chainforge::Files().empty());
        EXPECT_TRUE(texts("ERROR").empty()) << "nothing was submitted";

        // As root the submission is refused: the list is kept.
        if (getuid() < 100) {
            // Type 3 differs from type 2 in the auto-run setting, which goes back to 0. The image
            // is added before the submission is refused, so it stays in both the model and the
            // shown list.
            send_request(key_, 3, image);
            ASSERT_TRUE(pump_until([&] { return !texts("ERROR").empty(); }));
            EXPECT_EQ(texts("ERROR"), std::vector<std::string>{
                                          "You can not add jobs to the queue\nif you are logged in "
                                          "as the root user."});
            EXPECT_EQ(psGetTaskRunOptions()->auto_run_queue, 0);
            EXPECT_EQ(chainforge::Files(), std::vector<std::string>{image});
            EXPECT_EQ(shown(), chainforge::Files());
        }

        // Type 99 maps an unmapped window again.
        Widget shell = chainforge::Shell();
        XtUnmapWidget(shell);
        // Asks the server for the window's state. IsViewable also requires that the window's
        // ancestors are mapped.
        auto viewable = [&] {
            XWindowAttributes a{};
            return XGetWindowAttributes(XtDisplay(shell), XtWindow(shell), &a) &&
                   a.map_state == IsViewable;
        };
        ASSERT_TRUE(pump_until([&] { return !viewable(); }));
        send_request(key_, 99, "");
        EXPECT_TRUE(pump_until(taken));
        EXPECT_TRUE(pump_until(viewable));
        // The id from the start is unchanged, so one queue served all the requests.
        EXPECT_EQ(chainforge::RequestQueue(), queue);
    });
}

}  // namespace
