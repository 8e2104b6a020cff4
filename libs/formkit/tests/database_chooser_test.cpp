// The database chooser against the session's connector serving a test tree:
// the busy lock, searching, the database path, thumbnails, downloads and the
// connection poll.
#include "widget_fixture.hpp"  // first: gtest before the X headers

#include <Xm/ComboBox.h>
#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/List.h>
#include <Xm/TextF.h>
#include <Xm/Xm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/database_names.hpp"
#include "ct_test/xwd.hpp"
#include "formkit/dialog_hook.h"
#include "imwin/session_core.h"
#include "vaultex_fixture.hpp"

using namespace formkit_test;

namespace {

TEST(DatabaseNames, DownloadNamesAndPaths) {
    using formkit::chooser::download_name;
    struct Case {
        const char* server;
        const char* file;
    } cases[] = {
        {"img.dv", "img.dv"},
        {"../x", "x"},
        {"a/b/c.dv", "c.dv"},
        {"/etc/passwd", "passwd"},
        {"..", ""},
        {".", ""},
        {"", ""},
        {"dir/", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(download_name(c.server), c.file) << c.server;
    EXPECT_EQ(formkit::chooser::database_path(0, "P", "D", "img.dv"), "vaultex:pdi:/P/D/img.dv");
    EXPECT_EQ(formkit::chooser::database_path(1, "G", "C", "img.dv"), "vaultex:cgci:/G/C/img.dv");
    EXPECT_EQ(formkit::chooser::database_path(0, std::string(300, 'p'), "D", "i").size(), 255u);
}

// Whether a label or button of the tree carries the text.
bool has_label(Widget root, const std::string& text) {
    bool found = false;
    std::function<void(Widget)> walk = [&](Widget w) {
        if (XmIsLabel(w)) {
            XmString s = nullptr;
            XtVaGetValues(w, XmNlabelString, &s, nullptr);
            char* t = static_cast<char*>(XmStringUnparse(s, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT,
                                                         nullptr, 0, XmOUTPUT_ALL));
            found = found || (t && text == t);
            XtFree(t);
            XmStringFree(s);
        }
        if (!XtIsComposite(w)) return;
        WidgetList children = nullptr;
        Cardinal n = 0;
        XtVaGetValues(w, XmNchildren, &children, XmNnumChildren, &n, nullptr);
        for (Cardinal i = 0; i < n; i++) walk(children[i]);
    };
    walk(root);
    return found;
}

// Whether a push button of the tree carries the label.
bool label_of_button(Widget root, const std::string& label) {
    bool found = false;
    std::function<void(Widget)> walk = [&](Widget w) {
        if (XmIsPushButton(w)) {
            XmString s = nullptr;
            XtVaGetValues(w, XmNlabelString, &s, nullptr);
            char* t = static_cast<char*>(XmStringUnparse(s, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT,
                                                         nullptr, 0, XmOUTPUT_ALL));
            found = found || (t && label == t);
            XtFree(t);
            XmStringFree(s);
        }
        if (!XtIsComposite(w)) return;
        WidgetList children = nullptr;
        Cardinal n = 0;
        XtVaGetValues(w, XmNchildren, &children, XmNnumChildren, &n, nullptr);
        for (Cardinal i = 0; i < n; i++) walk(children[i]);
    };
    walk(root);
    return found;
}

// A server tree (one user, projects P and Q, dataset D of P with two images,
// category G/C) and, in the child, a session with its connector.
class DatabaseChooser : public FormTest {
  protected:
    void SetUp() override {
        FormTest::SetUp();
        namespace fs = std::filesystem;
        root_ = env_.file("vault");
        fs::create_directories(root_ + "/projects/P/D");
        fs::create_directories(root_ + "/projects/Q/E");
        fs::create_directories(root_ + "/categories/G/C");
        struct crypt_data data {};
        const char* hash = crypt_r(vaultex_test::kPassword, "$6$fixturesalt$", &data);
        ASSERT_NE(hash, nullptr);
        ct_test::write_file(root_ + "/users", std::string(vaultex_test::kUser) + " " + hash + "\n");
        image_ = root_ + "/projects/P/D/img.dv";
        // Two planes: the thumbnail shows the first.
        vaultex_test::make_image(image_, 24, 16, 2, 1, 1);
        vaultex_test::make_image(root_ + "/projects/P/D/other.dv", 8, 8, 1, 1, 1);
        ct_test::write_file(root_ + "/projects/P/D/.img.dv.annotation", "mitotic cells\n");
        fs::create_symlink("../../../projects/P/D/img.dv", root_ + "/categories/G/C/img.dv");
        env_.dir().setenv("CT_VAULTEX_ROOT", root_);
        sink_ = env_.file("dialogs");
    }
    // In the child: the session, its connector and the application.
    static void start(const char* name, bool log_in) {
        CHECK_EQ(
            imwin::create_session_core(ct_test::ArenaEnv::kSessionHeap, nullptr, 0, 0, 1280, 1024),
            1);
        CHECK_EQ(VAULTEX_AccessStartConnector(0), 0);
        if (log_in)
            CHECK_EQ(VAULTEX_AccessConnect(nullptr, "localhost", vaultex_test::kUser,
                                           vaultex_test::kPassword),
                     0);
        CHECK(WMInit(name) != nullptr);
        WMDisplay();
        pump();
    }
    // Ends the connector and the session also when a check fails.
    struct Session {
        ~Session() {
            VAULTEX_AccessStopConnector();
            IWConfigRemoveSemaphore();
            SMExit(&IW_arena_ptr, 1);
            IWDetach();
        }
    };
    static Widget chooser() {
        Widget dialog = nullptr;
        pump_until([&] {
            dialog = XtNameToWidget(topshell, "file_chooser_popup.file_chooser");
            return dialog && XtIsManaged(dialog);
        });
        return dialog;
    }
    static std::vector<std::string> items_of(Widget list) {
        XmStringTable table = nullptr;
        int count = 0;
        XtVaGetValues(list, XmNitems, &table, XmNitemCount, &count, nullptr);
        std::vector<std::string> out;
        for (int i = 0; i < count; i++) {
            char* t = static_cast<char*>(XmStringUnparse(table[i], nullptr, XmCHARSET_TEXT,
                                                         XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
            out.push_back(t ? t : "");
            XtFree(t);
        }
        return out;
    }
    static std::string combo_text(Widget box) { return text_of(XtNameToWidget(box, "*Text")); }
    static void choose_view(Widget dialog, int position) {
        Widget box = XtNameToWidget(dialog, "*view_box");
        XmComboBoxCallbackStruct cb{};
        cb.reason = XmCR_SELECT;
        cb.item_position = position;
        XtCallCallbacks(box, XmNselectionCallback, &cb);
    }
    static void press(Widget dialog, const std::string& label) {
        std::vector<Widget> all;
        std::function<void(Widget)> walk = [&](Widget w) {
            all.push_back(w);
            if (!XtIsComposite(w)) return;
            WidgetList children = nullptr;
            Cardinal n = 0;
            XtVaGetValues(w, XmNchildren, &children, XmNnumChildren, &n, nullptr);
            for (Cardinal i = 0; i < n; i++) walk(children[i]);
        };
        walk(dialog);
        for (Widget w : all) {
            if (!XmIsPushButton(w)) continue;
            XmString s = nullptr;
            XtVaGetValues(w, XmNlabelString, &s, nullptr);
            char* t = static_cast<char*>(XmStringUnparse(s, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT,
                                                         nullptr, 0, XmOUTPUT_ALL));
            bool match = t && label == t;
            XtFree(t);
            XmStringFree(s);
            if (match) {
                XtCallCallbacks(w, XmNactivateCallback, nullptr);
                return;
            }
        }
        throw ChildFailure{"no button " + label};
    }

    std::string root_, image_, sink_;
};

void chosen(const char* path, const char*, const char*, void* out) {
    *static_cast<std::string*>(out) = path ? path : "(cancelled)";
}

TEST_F(DatabaseChooser, BusyLockRefusesTheModalChooser) {
    in_child([&] {
        Session session;
        start("busy", false);
        WMSetDialogHook(sink_.c_str());
        IWSetConfig("LV_ENABLE_VAULTEX", "True");
        // Another program of the session takes the lock and keeps it.
        int ready[2];
        CHECK(pipe(ready) == 0);
        std::fflush(nullptr);
        pid_t holder = fork();
        if (holder == 0) {
            IWDetach();
            if (IWAttach() == 1) VAULTEX_AccessAcquireLock();
            if (write(ready[1], "x", 1) < 0) _exit(1);
            pause();
            _exit(0);
        }
        char c;
        CHECK(read(ready[0], &c, 1) == 1);
        char out[256] = "old";
        CHECK_EQ(WMInlineFileChooser("Pick", root_.c_str(), "*", 256, 10, "", out, 0, 0, 1), 0);
        CHECK_EQ(std::string(out), std::string(""));
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
        auto warnings = formkit::read_dialog_texts(sink_, "WARNING");
        CHECK_EQ(warnings.size(), size_t(1));
        CHECK_EQ(warnings[0],
                 std::string("The Database is busy. Please wait\nfor the current activity to "
                             "finish."));
    });
}

TEST_F(DatabaseChooser, BrowsesSearchesAndReturnsTheDatabasePath) {
    in_child([&] {
        Session session;
        start("browse", true);
        WMSetDialogHook(sink_.c_str());
        std::string result;
        WMShowVAULTEXFileChooser("Pick", root_.c_str(), "*", 256, 10, "", chosen, &result, nullptr);
        Widget dialog = chooser();
        CHECK(dialog != nullptr);
        // The preview names the server's creation or acquisition date.
        CHECK(has_label(dialog, "Created/Acquired:"));
        CHECK(!has_label(dialog, "Created (acquired):"));
        // Connected already: the page is filled from the first project on.
        CHECK_EQ(label_of_button(dialog, "<<< Disconnect from the Database"), true);
        CHECK_EQ(combo_text(XtNameToWidget(dialog, "*first_level")), std::string("P"));
        CHECK_EQ(combo_text(XtNameToWidget(dialog, "*second_level")), std::string("D"));
        Widget images = XtNameToWidget(dialog, "*image_list");
        CHECK(items_of(images) == (std::vector<std::string>{"img.dv", "other.dv"}));

        // The wildcard alone asks first; Cancel lists nothing.
        choose_view(dialog, 3);
        Widget search = XtNameToWidget(dialog, "*search_text");
        XmTextFieldSetString(search, const_cast<char*>("*"));
        WMPushDialogAnswer(0);
        press(dialog, "     Search       ");
        CHECK(items_of(images).empty());
        auto asked = formkit::read_dialog_texts(sink_, "CONFIRM");
        CHECK_EQ(asked.size(), size_t(1));
        CHECK_EQ(asked[0], std::string("This wildcard search may return a\nvery large number of "
                                       "matches. Are you\nsure you want to perform this search?"));
        XmTextFieldSetString(search, const_cast<char*>("mitotic"));
        press(dialog, "     Search       ");
        CHECK(items_of(images) == std::vector<std::string>{"img.dv"});

        // Choosing it draws its thumbnail and gives the path of its project.
        XmListSelectPos(images, 1, True);
        pump();
        Widget area = XtNameToWidget(dialog, "*preview_area");
        ct_test::XwdImage shot;
        std::string error;
        CHECK(ct_test::grab_window(DisplayString(XtDisplay(area)), XtWindow(area),
                                   std::string(std::getenv("HOME")) + "/p.xwd",
                                   std::string(std::getenv("HOME")) + "/xwd.log", &shot, &error));
        for (auto& w : formkit::read_dialog_texts(sink_, "WARNING")) CHECK_EQ(w, std::string());
        int drawn = 0;
        for (uint32_t p : shot.rgb) drawn += p != 0x333333;
        CHECK(drawn > 1000);
        press(dialog, "View");
        CHECK(pump_until([&] { return !result.empty(); }));
        CHECK_EQ(result, std::string("vaultex:pdi:/P/D/img.dv"));
        CHECK_EQ(std::string(IWGetConfig("^VAULTEX_CURRENT_VIEW")), std::string("SEARCH"));
        CHECK(formkit::read_dialog_texts(sink_, "WARNING").empty());
    });
}

TEST_F(DatabaseChooser, DownloadsUnderTheBaseNameAndKeepsTheOldFileOnCancel) {
    std::string folder = env_.file("downloads");
    mkdir(folder.c_str(), 0755);
    in_child([&] {
        Session session;
        start("download", true);
        WMSetDialogHook(sink_.c_str());
        IWSetConfig("^VAULTEX_LAST_DOWNLOAD_DIR", folder.c_str());
        std::string result;
        WMShowVAULTEXFileChooser("Pick", root_.c_str(), "*", 256, 10, "", chosen, &result, nullptr);
        Widget dialog = chooser();
        CHECK(dialog != nullptr);
        XmListSelectPos(XtNameToWidget(dialog, "*image_list"), 1, True);
        pump();
        // The folder chooser comes up over the database chooser: OK takes
        // the remembered folder.
        // The progress dialog is up while the download starts.
        static bool progress_seen;
        struct Progress {
            static void look(XtPointer, XtIntervalId*) {
                Widget db = XtNameToWidget(topshell, "file_chooser_popup");
                Widget shell = db ? XtNameToWidget(db, "*form_popup") : nullptr;
                char* title = nullptr;
                if (shell && XtIsRealized(shell)) XtVaGetValues(shell, XmNtitle, &title, nullptr);
                if (title && std::string(title) == "Download from WDS") {
                    progress_seen = true;
                    return;
                }
                XtAppAddTimeOut(WMRetAppContext(), 10, Progress::look, nullptr);
            }
        };
        auto download = [&] {
            struct Ok {
                static void press(XtPointer, XtIntervalId*) {
                    Widget folders = nullptr;
                    Widget db = XtNameToWidget(topshell, "file_chooser_popup");
                    if (db) folders = XtNameToWidget(db, "*file_chooser_popup.file_chooser");
                    if (!folders || !XtIsManaged(folders)) {
                        XtAppAddTimeOut(WMRetAppContext(), 20, Ok::press, nullptr);
                        return;
                    }
                    XtCallCallbacks(XtNameToWidget(folders, "*ok"), XmNactivateCallback, nullptr);
                }
            };
            XtAppAddTimeOut(WMRetAppContext(), 0, Ok::press, nullptr);
            press(dialog, " Download... ");
        };
        progress_seen = false;
        XtAppAddTimeOut(WMRetAppContext(), 0, Progress::look, nullptr);
        download();
        CHECK(progress_seen);
        std::string file = folder + "/img.dv";
        CHECK(vaultex_test::read_bytes(file) == vaultex_test::read_bytes(image_));
        // Over an existing file: asked; Cancel keeps it.
        ct_test::write_file(file, "mine");
        WMPushDialogAnswer(0);
        download();
        CHECK_EQ(ct_test::read_file(file), std::string("mine"));
        auto asked = formkit::read_dialog_texts(sink_, "QUESTION");
        CHECK_EQ(asked.size(), size_t(1));
        CHECK_EQ(asked[0], "Output File\n   " + file + "\nExists. Do you want to Overwrite it?");
        // Overwrite replaces it whole; nothing else is left in the folder.
        WMPushDialogAnswer(1);
        download();
        CHECK(vaultex_test::read_bytes(file) == vaultex_test::read_bytes(image_));
        int entries = 0;
        for (auto& e : std::filesystem::directory_iterator(folder)) entries += e.exists();
        CHECK_EQ(entries, 1);
        CHECK(formkit::read_dialog_texts(sink_, "WARNING").empty());
    });
}

TEST_F(DatabaseChooser, AnotherProgramConnectingActivatesThePage) {
    in_child([&] {
        Session session;
        start("poll", false);
        std::string result;
        WMShowVAULTEXFileChooser("Pick", root_.c_str(), "*", 256, 10, "", chosen, &result, nullptr);
        Widget dialog = chooser();
        CHECK(dialog != nullptr);
        CHECK(label_of_button(dialog, ">>> Connect to the Database"));
        CHECK(!XtIsSensitive(XtNameToWidget(dialog, "*image_list")));
        CHECK_EQ(vaultex_test::as_other_program([] {
                     return VAULTEX_AccessConnect(nullptr, "localhost", vaultex_test::kUser,
                                                  vaultex_test::kPassword) == 0
                                ? 0
                                : 1;
                 }),
                 0);
        CHECK(pump_until(
            [&] { return label_of_button(dialog, "<<< Disconnect from the Database"); }));
        CHECK(XtIsSensitive(XtNameToWidget(dialog, "*image_list")));
        CHECK(items_of(XtNameToWidget(dialog, "*image_list")).size() == 2);
    });
}

}  // namespace
