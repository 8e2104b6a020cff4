// The panels as the user meets them: the harness program shows them in a
// session under the test's X server, xdotool clicks and types through the
// form library's window names, commands read the panels' state, and the
// dialog hook records every message dialog. The companion connector serves
// the server tree.

#include <gtest/gtest.h>

#include "vaultex_fixture.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "ct_test/process.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/xvfb.hpp"
#include "formkit/dialog_hook.h"
#include "imwin/session.h"

using namespace vaultex_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Text of the warning a program shows when an action needs the database while another program is
// uploading. It is compared exactly, line break included.
constexpr const char* kBusy =
    "The Database is busy. Please wait\nfor the current activity to finish.";

// One running panels program: its process, the directory for requests and replies, the file of
// recorded dialogs, its output, and the number of the last request sent to it.
struct Harness {
    pid_t pid = -1;
    std::string control, sink, log;
    int serial = 0;
};

// Starts harness programs on a private X server and drives each in two ways: through real clicks
// and keys, and through commands in its control directory. Several can run at once in the same
// session, next to the test program, which is itself a client of that session.
class Panels : public Vaultex {
  protected:
    // Without a display no harness could open a window, so the X server is checked before the
    // session is set up.
    void SetUp() override {
        ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
        Vaultex::SetUp();
    }
    void TearDown() override {
        // The harness programs are stopped and waited for before the base class takes down the
        // session they are attached to.
        for (Harness& h : harnesses_) {
            if (h.pid > 0) {
                kill(h.pid, SIGTERM);
                ct_test::wait_child(h.pid, 10s);
            }
        }
        Vaultex::TearDown();
    }

    // The connector with its requests logged to connector_log_.
    void start_logged() {
        // The connector inherits standard output, so descriptor 1 points at the log while it
        // starts and is put back afterwards. Flushing before each switch keeps the test's own
        // buffered text out of the log and the log's text out of the test's output.
        connector_log_ = env_.file("connector.log");
        std::fflush(stdout);
        int saved = dup(1);
        int fd = open(connector_log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(fd, 1);
        close(fd);
        start(1);
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
    // Counts the log lines with "request " followed by the word; an empty word counts every
    // request.
    int requests(const std::string& word) const {
        std::istringstream in(ct_test::read_file(connector_log_));
        int n = 0;
        for (std::string line; std::getline(in, line);)
            if (line.find("request " + word) != std::string::npos) ++n;
        return n;
    }

    // Starts a harness and returns once its panels are shown. The running number gives each one
    // its own control directory, dialog file and log.
    Harness& launch(const std::string& mode, const std::vector<std::string>& files) {
        Harness& h = harnesses_.emplace_back();
        int n = int(harnesses_.size());
        h.control = env_.file("control" + std::to_string(n));
        h.sink = env_.file("dialogs" + std::to_string(n) + ".txt");
        h.log = env_.file("harness" + std::to_string(n) + ".out");
        fs::create_directories(h.control);
        std::vector<std::string> args = {VAULTEX_PANELS_HARNESS, h.control, mode};
        args.insert(args.end(), files.begin(), files.end());
        // Buffered output is written out before the fork; otherwise the child would hold a second
        // copy of it.
        std::fflush(nullptr);
        // Taken before the fork, because getpid in the child gives the child's own number.
        pid_t parent = getpid();
        h.pid = fork();
        if (h.pid == 0) {
            ct_test::end_with_parent(parent);
            ::setenv("WM_DIALOG_SINK", h.sink.c_str(), 1);
            ::setenv("WM_NAME_WINDOWS", "1", 1);
            int fd = open(h.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            std::vector<char*> argv;
            // The pointers refer to the strings in args, which live until execv replaces the
            // process.
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only when execv fails. _exit leaves without running the exit handlers
            // inherited from the test program.
            _exit(127);
        }
        EXPECT_TRUE(ct_test::wait_until(
            [&] { return ct_test::read_file(h.control + "/harness.log").find("shown") == 0; }, 30s))
            << ct_test::read_file(h.log);
        return h;
    }

    // Sends a command and waits for the reply with its id. The harness handles one request at a
    // time and the file holds one, so the next command goes out only after this answer.
    std::string ask(Harness& h, const std::string& command) {
        std::string id = std::to_string(++h.serial);
        std::string tmp = h.control + "/request.tmp";
        std::ofstream(tmp) << id << "\n" << command << "\n";
        // The rename makes the request appear in one piece; the harness never reads half a
        // command.
        rename(tmp.c_str(), (h.control + "/request").c_str());
        std::string answer;
        bool got = ct_test::wait_until(
            [&] {
                std::string text = ct_test::read_file(h.control + "/reply");
                // The previous reply stays in the file until the new one replaces it. The line
                // feed is part of the comparison, so id 1 does not match a reply to 12.
                if (text.rfind(id + "\n", 0) != 0) return false;
                answer = text.substr(id.size() + 1);
                return true;
            },
            60s);
        EXPECT_TRUE(got) << command << "\n" << ct_test::read_file(h.log);
        return answer;
    }

    // Turns the harness's state text into a map. A line is split at its first equals sign and
    // lines without one are dropped, so "e0.0=P|1|P,Q" is found under "e0.0".
    std::map<std::string, std::string> state(Harness& h) {
        std::map<std::string, std::string> out;
        std::istringstream in(ask(h, "state"));
        for (std::string line; std::getline(in, line);) {
            size_t eq = line.find('=');
            if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return out;
    }

    // Asks for the whole state again on each try, since the panels change from timers and window
    // events at a time the test cannot know.
    bool wait_state(Harness& h, const std::string& key, const std::string& value,
                    std::chrono::milliseconds bound = 30s) {
        return ct_test::wait_until([&] { return state(h)[key] == value; }, bound);
    }

    std::vector<std::string> dialogs(const Harness& h, const std::string& kind) const {
        return formkit::read_dialog_texts(h.sink, kind);
    }

    // xdotool with the arguments; its standard output.
    std::string xdotool(const std::vector<std::string>& args) {
        std::string out = env_.file("xdotool.out");
        // The old output is removed first, so a run that fails reads as empty and not as the
        // previous result.
        fs::remove(out);
        std::vector<std::string> argv = {"/usr/bin/xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        ct_test::run_program(argv, out, 20s);
        return ct_test::read_file(out);
    }
    // The visible windows of that exact name, oldest first.
    std::vector<std::string> windows(const std::string& name) {
        // xdotool matches names as a pattern, so the anchors are needed: "Connect" alone would
        // also find the longer ">>> Connect to the Database".
        std::istringstream in(xdotool({"search", "--onlyvisible", "--name", "^" + name + "$"}));
        std::vector<unsigned long> ids;
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])))
                ids.push_back(std::stoul(line));
        // Sorted as numbers, because as text "100" would come before "99".
        std::sort(ids.begin(), ids.end());
        std::vector<std::string> out;
        for (unsigned long id : ids) out.push_back(std::to_string(id));
        return out;
    }
    std::string wait_window(const std::string& name, size_t count = 1) {
        std::vector<std::string> found;
        ct_test::wait_until(
            [&] {
                found = windows(name);
                return found.size() >= count;
            },
            30s);
        // Gives the count-th window of that name, or an empty string when too few appeared in
        // time.
        return found.size() >= count ? found[count - 1] : "";
    }
    // The windows of that name ordered by their place on the screen, left to
    // right (or top to bottom).
    std::vector<std::string> placed(const std::string& name, bool vertical = false) {
        std::vector<std::pair<int, std::string>> found;
        for (const std::string& w : windows(name)) {
            std::string g = xdotool({"getwindowgeometry", w});
            size_t at = g.find("Position: ");
            int x = 0, y = 0;
            // The 10 skips the text "Position: ", so sscanf starts at the x coordinate.
            if (at != std::string::npos) std::sscanf(g.c_str() + at + 10, "%d,%d", &x, &y);
            found.emplace_back(vertical ? y : x, w);
        }
        std::sort(found.begin(), found.end());
        std::vector<std::string> out;
        for (auto& p : found) out.push_back(p.second);
        return out;
    }
    // The user and credential fields of the log-in dialog (no caption of
    // their own).
    std::vector<std::string> login_fields() { return placed("field:"); }
    // Clicks 5 pixels inside the window's top left corner, so the window must be at least that
    // large and uncovered there.
    void click(const std::string& window) {
        xdotool({"mousemove", "--window", window, "5", "5"});
        xdotool({"click", "1"});
    }
    void type_into(const std::string& window, const std::string& text) {
        // The click moves the keyboard focus into the field; the keys that follow go to whatever
        // has the focus.
        click(window);
        xdotool({"type", "--delay", "5", text});
    }

    // The Python view of the tree: folder names of `dir`, and the owner and
    // group of a path.
    std::string python(const std::string& code) {
        std::string out = env_.file("python.out");
        fs::remove(out);
        ct_test::run_program({"/usr/bin/python3", "-c", code}, out, 20s);
        std::string text = ct_test::read_file(out);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    // The expected choice lists come from the directory itself and not from the client under test:
    // visible folders only, sorted and joined with commas.
    std::string folders(const std::string& dir) {
        return python("import os\np='" + dir +
                      "'\nprint(','.join(sorted(n for n in os.listdir(p) if "
                      "os.path.isdir(os.path.join(p,n)) and not n.startswith('.'))))");
    }
    std::string owner(const std::string& path) {
        return python("import os,pwd\nprint(pwd.getpwuid(os.stat('" + path + "').st_uid).pw_name)");
    }
    std::string group(const std::string& path) {
        return python("import os,grp\nprint(grp.getgrgid(os.stat('" + path + "').st_gid).gr_name)");
    }

    std::string connector_log_;
    std::deque<Harness> harnesses_;  // references stay valid
    ct_test::Xvfb xvfb_;
};

// These button labels serve twice: as the window name to click and as the "button" value in the
// harness state.
const std::string kConnect = ">>> Connect to the Database";
const std::string kDisconnect = "<<< Disconnect from the Database";

// True when no byte run of the session arena or of a file under `home`
// holds `secret`.
bool nowhere_in_arena(const std::string& secret) {
    // Searches the whole arena, header included, up to the size it records. std::search returns
    // the end of the range when the bytes do not occur.
    auto* base = static_cast<const char*>(IW_arena_ptr.address);
    uint64_t total = reinterpret_cast<const ArenaSegmentHeader*>(base)->totalBytes;
    return std::search(base, base + total, secret.begin(), secret.end()) == base + total;
}

// Returns the paths and not just a yes or no, so a failing comparison names the files.
std::vector<std::string> files_holding(const std::string& home, const std::string& secret) {
    std::vector<std::string> out;
    for (auto& e :
         fs::recursive_directory_iterator(home, fs::directory_options::skip_permission_denied)) {
        if (!e.is_regular_file()) continue;
        if (ct_test::read_file(e.path()).find(secret) != std::string::npos) out.push_back(e.path());
    }
    return out;
}

TEST_F(Panels, LogInThroughTheDialogKeepsTheCredentialInTheProgram) {
    start();
    Harness& h = launch("panel", {"img.dv"});
    click(wait_window(kConnect));
    type_into(wait_window("field:Database Host Name"), "localhost");
    std::vector<std::string> unnamed = login_fields();
    ASSERT_EQ(unnamed.size(), 2u);
    // The two fields without a caption are told apart by their place: the user on the left, the
    // credential on the right.
    type_into(unnamed[0], kUser);
    type_into(unnamed[1], kPassword);
    xdotool({"key", "Return"});
    ASSERT_TRUE(wait_state(h, "button", kDisconnect)) << ct_test::read_file(h.log);
    auto s = state(h);
    EXPECT_EQ(s["connected"], "1");
    EXPECT_EQ(s["sensitive"], "1");
    // Connecting fills the project list but chooses nothing, hence the placeholder at position -1.
    EXPECT_EQ(s["e0.0"], "[ NONE ]|-1|P,Q");
    // Still the starting value, because this log-in came from the button and not from the "login"
    // command.
    EXPECT_EQ(s["login_rc"], "99");
    EXPECT_TRUE(windows("field:Database Host Name").empty());

    // Host and user are kept in the settings file for next time, while the credential must be
    // found neither there nor in the arena, in another file of the home directory or under its
    // session key.
    std::string settings;
    for (auto& e : fs::recursive_directory_iterator(env_.home()))
        if (e.path().filename() == "user.ctrc") settings = ct_test::read_file(e.path());
    EXPECT_NE(settings.find("CT_VAULTEX_HOST"), std::string::npos) << settings;
    EXPECT_NE(settings.find("localhost"), std::string::npos) << settings;
    EXPECT_NE(settings.find("CT_VAULTEX_USER"), std::string::npos) << settings;
    EXPECT_TRUE(nowhere_in_arena(kPassword));
    EXPECT_EQ(files_holding(env_.home(), kPassword), std::vector<std::string>{});
    EXPECT_EQ(IWGetConfig("^VAULTEX_CURRENT_PASSWORD"), nullptr);
    EXPECT_TRUE(dialogs(h, "WARNING").empty());
}

TEST_F(Panels, RefusedLogInsKeepTheDialogOpenAndCancelGivesOne) {
    start();
    Harness& h = launch("none", {});
    EXPECT_EQ(ask(h, "login"), "ok");
    type_into(wait_window("field:Database Host Name"), "localhost");
    // The user field is still empty, so this attempt is refused with a hint.
    click(wait_window("Connect"));
    ASSERT_TRUE(ct_test::wait_until([&] { return !dialogs(h, "WARNING").empty(); }, 20s));
    EXPECT_EQ(dialogs(h, "WARNING")[0],
              "You must provide a Database Host Name\nand Username to access the database.");
    // 98 means that the log-in call has not returned: the dialog stays open after a refusal.
    EXPECT_EQ(state(h)["login_rc"], "98");

    std::vector<std::string> unnamed = login_fields();
    ASSERT_EQ(unnamed.size(), 2u);
    type_into(unnamed[0], kUser);
    type_into(unnamed[1], "wrong");
    xdotool({"key", "Return"});
    ASSERT_TRUE(ct_test::wait_until([&] { return dialogs(h, "WARNING").size() >= 2; }, 20s));
    EXPECT_EQ(dialogs(h, "WARNING")[1], "Failed to connect to the database");
    // Its "Details..." text, recorded right after it, is the client's last error.
    const auto records = formkit::read_dialog_records(h.sink);
    ASSERT_GE(records.size(), 3u);
    // Record 0 is the missing-user warning, which has no details; record 1 is the failed
    // connection and record 2 its details.
    EXPECT_EQ(records[1].first, "WARNING");
    ASSERT_EQ(records[2].first, "DETAILS");
    std::string details = records[2].second;
    EXPECT_EQ(details, ask(h, "lasterror"));
    EXPECT_EQ(details.rfind("Connection with the database failed.", 0), 0u) << details;
    EXPECT_NE(details.find("Unknown user or wrong password."), std::string::npos) << details;
    EXPECT_EQ(dialogs(h, "DETAILS").size(), 1u);
    EXPECT_EQ(state(h)["login_rc"], "98");
    EXPECT_FALSE(windows("field:Database Host Name").empty());

    click(wait_window("Cancel"));
    // Cancel ends the call with 1, unlike the 0 of a log-in that succeeded.
    EXPECT_TRUE(wait_state(h, "login_rc", "1"));
    EXPECT_EQ(state(h)["connected"], "0");
}

TEST_F(Panels, ConnectionStateFollowsTheSessionAcrossPrograms) {
    start_logged();
    Harness& a = launch("panel", {"img.dv"});
    Harness& b = launch("none", {});
    EXPECT_EQ(state(a)["sensitive"], "0");
    // The check without refresh asks the connector nothing.
    int before = requests("");
    EXPECT_EQ(ask(a, "check 0"), "0");
    EXPECT_EQ(requests(""), before);

    // B opens its dialog; meanwhile another program logs in.
    EXPECT_EQ(ask(b, "login"), "ok");
    // B's dialog must be open before the session connects, so that its "Connect" meets a
    // connection made by someone else.
    std::string host_field = wait_window("field:Database Host Name");
    ASSERT_FALSE(host_field.empty());
    login();
    EXPECT_TRUE(wait_state(a, "button", kDisconnect));
    EXPECT_EQ(state(a)["sensitive"], "1");
    EXPECT_EQ(state(a)["e0.0"], "[ NONE ]|-1|P,Q");

    // B's "Connect" takes host and user from the session, without a request.
    EXPECT_EQ(requests("DB_CONNECT"), 1);
    click(wait_window("Connect"));
    EXPECT_TRUE(wait_state(b, "login_rc", "0"));
    auto s = state(b);
    EXPECT_EQ(s["connected"], "1");
    EXPECT_EQ(s["host"], "localhost");
    EXPECT_EQ(s["user"], kUser);
    EXPECT_EQ(requests("DB_CONNECT"), 1);

    // A direct log-in with a wrong credential leaves B not connected; the
    // session went with it, and A's panel follows.
    EXPECT_EQ(ask(b, "direct localhost alice wrong"), "-1");
    EXPECT_EQ(state(b)["connected"], "0");
    EXPECT_EQ(dialogs(b, "WARNING"), std::vector<std::string>{"Failed to connect to the database"});
    EXPECT_TRUE(wait_state(a, "button", kConnect));
    EXPECT_EQ(state(a)["sensitive"], "0");

    // After a check with refresh in an unconnected session, the watch treats
    // the panel as newly disconnected: it refreshes and disables it again.
    login();
    ASSERT_TRUE(wait_state(a, "sensitive", "1"));
    // A chosen project gives the entry a dataset, so the refresh that follows the disconnect has
    // something visible to clear.
    ASSERT_EQ(ask(a, "pick 0 0 1"), "ok");
    ASSERT_EQ(state(a)["e0.1"], "D|0|D,Empty");
    EXPECT_EQ(ask(a, "logout-check"), "0");
    // The button changes within the check itself; the entries are cleared later by the watch, so
    // they have to be waited for.
    EXPECT_EQ(state(a)["button"], kConnect);
    EXPECT_TRUE(wait_state(a, "e0.1", "[ NONE ]|-1|"));
    EXPECT_EQ(state(a)["sensitive"], "0");
}

TEST_F(Panels, TheWatchAnswersWhileAnotherProgramHoldsTheLock) {
    start();
    Harness& a = launch("panel", {"img.dv"});
    // This program holds the session-wide lock while the session connects:
    // the panel shows the connection and stays answering, and its entries
    // follow once the lock is free.
    ASSERT_EQ(VAULTEX_AccessAcquireLock(), 1);
    login();
    // The button changes without the lock. Loading the lists needs it, so the panel stays disabled
    // and its list empty until the release.
    EXPECT_TRUE(wait_state(a, "button", kDisconnect));
    auto held = state(a);
    EXPECT_EQ(held["sensitive"], "0");
    EXPECT_EQ(held["e0.0"], "[ NONE ]|-1|");
    VAULTEX_AccessReleaseLock();
    EXPECT_TRUE(wait_state(a, "sensitive", "1"));
    EXPECT_EQ(state(a)["e0.0"], "[ NONE ]|-1|P,Q");

    // The same on the way out.
    ASSERT_EQ(VAULTEX_AccessAcquireLock(), 1);
    VAULTEX_AccessDisconnect(nullptr);
    EXPECT_TRUE(wait_state(a, "button", kConnect));
    // Still enabled although the session is gone, because the entries cannot be refreshed while
    // the lock is held.
    EXPECT_EQ(state(a)["sensitive"], "1");
    VAULTEX_AccessReleaseLock();
    EXPECT_TRUE(wait_state(a, "sensitive", "0"));
}

TEST_F(Panels, ChoiceListsFollowTheServerTreeAndTheSessionKeys) {
    // Together with the fixture's own folders this gives three projects, "Longer name", P and Q,
    // and two groups, G and H.
    fs::create_directories(root_ + "/projects/Longer name");
    fs::create_directories(root_ + "/categories/G/C2");
    fs::create_directories(root_ + "/categories/H");
    start();
    login();
    Harness& a = launch("panel", {"img.dv"});
    ASSERT_TRUE(wait_state(a, "sensitive", "1")) << ct_test::read_file(a.log);
    auto s = state(a);
    EXPECT_EQ(s["e0.0"], "[ NONE ]|-1|" + folders(root_ + "/projects"));
    EXPECT_EQ(s["e0.2"], "[ NONE ]|-1|" + folders(root_ + "/categories"));
    EXPECT_EQ(s["e0.1"], "[ NONE ]|-1|");

    // A project fills the datasets and chooses the first.
    ask(a, "pick 0 0 1");
    s = state(a);
    EXPECT_EQ(s["e0.0"].substr(0, 2), "Lo");
    ask(a, "pick 0 0 2");
    s = state(a);
    EXPECT_EQ(s["e0.0"], "P|1|" + folders(root_ + "/projects"));
    EXPECT_EQ(s["e0.1"], "D|0|" + folders(root_ + "/projects/P"));
    EXPECT_STREQ(IWGetConfig("^VAULTEX_CURRENT_PROJECT"), "P");
    std::string p = root_ + "/projects/P";
    EXPECT_EQ(s["owner0.0"], owner(p));
    EXPECT_EQ(ask(a, "tip 0 0"), "Owner: " + owner(p) + "\nGroup: " + group(p));
    // No category is chosen, so the owner label holds only blanks.
    EXPECT_EQ(s["owner0.2"], "  ");

    // A refresh follows the project key unless the entry's choice lies at
    // position 1 or further in its list.
    struct {
        // Pick 1 leaves the entry at position 0, so the refresh follows the key to Q at position
        // 2. Pick 2 puts it on P at position 1, which the refresh keeps.
        int pick;
        const char* expected;
    } follows[] = {{1, "Q|2|"}, {2, "P|1|"}};
    for (auto& k : follows) {
        ask(a, "pick 0 0 " + std::to_string(k.pick));
        // Set after the pick, because picking a project writes this same key.
        IWSetConfig("^VAULTEX_CURRENT_PROJECT", "Q");
        ask(a, "refresh");
        EXPECT_EQ(state(a)["e0.0"], k.expected + folders(root_ + "/projects")) << k.pick;
    }

    // "[ NONE ]" empties the key and the datasets.
    ask(a, "pick 0 0 0");
    s = state(a);
    EXPECT_EQ(s["e0.0"].substr(0, 12), "[ NONE ]|-1|");
    EXPECT_EQ(s["e0.1"], "[ NONE ]|-1|");
    EXPECT_EQ(IWGetConfig("^VAULTEX_CURRENT_PROJECT"), nullptr);

    // Categories: a group chooses its first category; a typed name is taken
    // from the list whatever its case, and refused when unknown.
    ask(a, "pick 0 2 1");
    EXPECT_EQ(state(a)["e0.3"], "C|0|C,C2");
    // Index -1 means typed text; "c2" is matched without regard to case and stored with the list's
    // spelling, C2 at position 1.
    ask(a, "pick 0 3 -1 c2");
    EXPECT_EQ(state(a)["e0.3"], "C2|1|C,C2");
    EXPECT_STREQ(IWGetConfig("^VAULTEX_CURRENT_CATEGORY"), "C2");
    ask(a, "pick 0 3 -1 Nope");
    EXPECT_EQ(state(a)["e0.3"], "[ NONE ]|-1|C,C2");
    EXPECT_EQ(dialogs(a, "WARNING"), std::vector<std::string>{"Nope is not a known Category"});

    // "New..." creates a folder the server tree shows; a name differing only
    // in case, or longer than a name field, is refused and nothing is made.
    ask(a, "pick 0 0 2");
    // The answer is queued first, because the prompt that "new" raises takes it from there.
    ask(a, "answer Fresh");
    ask(a, "new 0 1");
    EXPECT_TRUE(fs::is_directory(root_ + "/projects/P/Fresh"));
    // The new dataset is chosen at once, at position 2 of D, Empty, Fresh.
    EXPECT_EQ(state(a)["e0.1"], "Fresh|2|" + folders(root_ + "/projects/P"));
    EXPECT_STREQ(IWGetConfig("^VAULTEX_CURRENT_DATASET"), "Fresh");
    ask(a, "answer fresh");
    ask(a, "new 0 1");
    // One character more than the longest name allowed.
    ask(a, "answer " + std::string(100, 'x'));
    ask(a, "new 0 0");
    EXPECT_EQ(dialogs(a, "ERROR"),
              (std::vector<std::string>{
                  "A Dataset with this name already\nexists. Please choose another name.",
                  "A name can have at most 99 characters."}));
    // Read from the directories again, so a refused name that had still been created would show up
    // here.
    EXPECT_EQ(folders(root_ + "/projects/P"), "D,Empty,Fresh");
    EXPECT_EQ(folders(root_ + "/projects"), "Longer name,P,Q");

    // A panel made later in another program starts from the session keys,
    // and a second entry without a project takes the first one's destination.
    Harness& b = launch("panel", {"one.dv", "two.dv"});
    ASSERT_TRUE(wait_state(b, "sensitive", "1")) << ct_test::read_file(b.log);
    s = state(b);
    EXPECT_EQ(s["e0.0"], "P|1|" + folders(root_ + "/projects"));
    EXPECT_EQ(s["e0.1"], "Fresh|2|D,Empty,Fresh");
    EXPECT_EQ(s["e0.2"], "G|0|G,H");
    // The category key was emptied: the group's first category is chosen.
    EXPECT_EQ(s["e0.3"], "C|0|C,C2");
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(s["e1." + std::to_string(k)], s["e0." + std::to_string(k)]) << k;
}

TEST_F(Panels, EntryListRowsCopyBelowAndOpenTheirDialog) {
    start();
    login();
    Harness& h = launch("list", {"a.dv", "b.dv", "c.dv"});
    ASSERT_TRUE(wait_state(h, "sensitive", "1")) << ct_test::read_file(h.log);
    ask(h, "pick 0 0 1");
    ASSERT_EQ(state(h)["e0.1"], "D|0|D,Empty");
    // Ordered from top to bottom, so element 0 is the button in the first entry's row.
    std::vector<std::string> copy = placed("Copy Below", true);
    ASSERT_EQ(copy.size(), 3u);
    click(copy[0]);
    // Waits for the last entry, then compares all four levels of the one between.
    ASSERT_TRUE(wait_state(h, "e2.1", "D|0|D,Empty"));
    auto s = state(h);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(s["e1." + std::to_string(k)], s["e0." + std::to_string(k)]) << k;

    std::vector<std::string> setup = placed("Setup...", true);
    ASSERT_EQ(setup.size(), 3u);
    // The second row's button opens the dialog of entry 1, whose owner label then shows the
    // project copied from entry 0.
    click(setup[1]);
    ASSERT_TRUE(wait_state(h, "dialog1", "1"));
    EXPECT_EQ(state(h)["owner1.0"], owner(root_ + "/projects/P"));
    click(wait_window("Done"));
    EXPECT_TRUE(wait_state(h, "dialog1", "0"));
    // The log must not contain a failed pixmap load from the buttons' icons.
    EXPECT_EQ(ct_test::read_file(h.log).find("Xpm Failed"), std::string::npos);
}

TEST_F(Panels, AnUploadMakesTheDatabaseBusyForOtherPrograms) {
    // Set before the connector starts, since a process gets its environment at that moment. The
    // delay per chunk and the 6 MiB file make the upload last long enough for B's three attempts.
    env_.dir().setenv("CT_VAULTEX_CHUNK_DELAY_MS", "250");
    start_logged();
    login();
    std::string data = env_.file("data");
    fs::create_directories(data);
    write_bytes(data + "/big.dat", std::vector<unsigned char>(6u << 20, 0x5a));
    Harness& a = launch("panel", {"big.dat"});
    Harness& b = launch("panel", {"other.dv"});
    // Both panels have settled: their watches no longer wait for the lock.
    ASSERT_TRUE(wait_state(a, "sensitive", "1"));
    ASSERT_TRUE(wait_state(b, "sensitive", "1"));
    ask(a, "pick 0 0 1");
    ASSERT_EQ(state(a)["e0.1"], "D|0|D,Empty");
    // A reply of 1 means that the upload has started; its end is reported later through the "done"
    // value.
    ASSERT_EQ(ask(a, "upload " + data), "1")
        << state(a)["done_message"] << ask(a, "lasterror") << ct_test::read_file(connector_log_);
    // The lock test gives the process id of the holder, so B acts only once A's upload really has
    // the lock.
    ASSERT_TRUE(ct_test::wait_until([&] { return VAULTEX_AccessTestLock() == a.pid; }, 20s));
    ask(b, "press");
    ask(b, "new 0 0");
    EXPECT_EQ(ask(b, "setup 0"), "-1");
    // One warning for each refused action: the connection button, a new project and the setup
    // dialog.
    EXPECT_EQ(dialogs(b, "WARNING"), (std::vector<std::string>{kBusy, kBusy, kBusy}));
    EXPECT_TRUE(wait_state(a, "done", "0", 60s));
    EXPECT_EQ(state(a)["done_message"], "Finished");
    EXPECT_NE(state(a)["progress_calls"], "0");
    // cmp -s prints nothing and exits with 0 only when both files are equal, so the stored copy
    // matches byte for byte.
    EXPECT_EQ(ct_test::run_program(
                  {"/usr/bin/cmp", "-s", root_ + "/projects/P/D/big.dat", data + "/big.dat"},
                  env_.file("cmp.out"), 30s),
              0);
}

}  // namespace
