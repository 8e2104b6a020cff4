// The plate-scan export dialog in-process against a launched session: the
// count of acquisition files, the start values, the output folder checks,
// and conversions with the real converter (log window, zip, interrupt) and
// with recording stubs.

#include "monitor_session.hpp"
// clang-format off
#include "plate_scan_app.hpp"
#include "plate_scan.hpp"
#include "stub_bin.hpp"
#include "scan_files.hpp"
// clang-format on

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "ct_test/unprivileged.hpp"
#include "formkit/dialog_hook.h"
#include "formkit/formkit.h"
#include "imwin/imfile.h"
#include "imwin/session.h"

namespace {

namespace fs = std::filesystem;
using platescan_test::write_scan_file;

// A final newline adds no empty last element, so a file of n complete lines gives n strings.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A command that cannot be started gives empty text, which then fails the caller's search.
std::string command_output(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
        pclose(p);
    }
    return out;
}

std::string g_interruptWhen;  // log text that makes the round hook interrupt
std::string g_logPath;
// Runs in each wait round and presses Interrupt once the log shows the awaited text. Clearing that
// text first makes it a single press, and also tells the test afterwards that the press took
// place.
void interrupt_hook() {
    if (!g_interruptWhen.empty() &&
        ct_test::read_file(g_logPath).find(g_interruptWhen) != std::string::npos) {
        g_interruptWhen.clear();
        platescanapp::press_interrupt();
    }
}

// Gives each test a scan folder "plate 7" with three K3D files that carry the protocol and one D3D
// file that does not, an empty export folder, and a file that collects the dialogs' texts. The
// space in the scan's name checks that paths reach the converter as whole words.
class PlateScanDialog : public monitor_test::MonitorSession {
  protected:
    // The dialog's form library keeps its display for the process.
    PlateScanDialog() : MonitorSession(monitor_test::ProcessXServer{}) {}
    void SetUp() override {
        MonitorSession::SetUp();
        // A fatal failure in the base SetUp only leaves that function, so it has to be asked for
        // here before env_ is used.
        if (HasFatalFailure()) return;
        data_ = env_.file("data");
        scan_ = data_ + "/plate 7";
        out_ = data_ + "/export";
        fs::create_directories(scan_);
        fs::create_directories(out_);
        for (const char* name : {"A01_K3D.lv", "A02_K3D.lv", "B01_K3D.lv"})
            ASSERT_TRUE(write_scan_file(scan_ + "/" + name, true));
        // Lacks the protocol field: it must not disturb the K3D count, and it makes the count fail
        // when the extension is D3D.lv.
        ASSERT_TRUE(write_scan_file(scan_ + "/A01_D3D.lv", false));
        // Tests with a stub put their own lv2Olvenra into this folder.
        bin_ = desktop_test::private_bin(env_.base(), {});
        sink_ = env_.file("dialogs");
        // Warnings and messages are recorded in sink_, where texts() reads them back by kind.
        ASSERT_EQ(WMSetDialogHook(sink_.c_str()), 1);
    }
    void TearDown() override {
        // The dialog runs in the test's process, so its globals, widget pointers and round hook
        // would otherwise carry over into the next test.
        platescanapp::reset();
        WMForgetWindows();
        WMSetDialogHook(nullptr);
        // Only the interrupt test sets this, but a delay left behind would slow the later
        // conversions too.
        unsetenv("LV2OLVENRA_FILE_DELAY_MS");
        MonitorSession::TearDown();
    }
    // The argument pointers refer to `name` and `words`, which live until this returns; prepare()
    // keeps the folder as a string of its own.
    void start_dialog(std::vector<std::string> words = {}) {
        std::vector<char*> argv;
        std::string name = "ATPlateScan2Olvenra";
        argv.push_back(name.data());
        for (auto& w : words) argv.push_back(w.data());
        platescanapp::prepare(int(argv.size()), argv.data());
        ASSERT_TRUE(platescanapp::start());
    }
    std::vector<std::string> texts(const char* kind) {
        return formkit::read_dialog_texts(sink_, kind);
    }
    // Uses the input folder as the dialog shows it now, so it has to be called after
    // start_dialog().
    std::string log_file(const std::string& scan) {
        return platescan::LogPath(platescanapp::input(), scan);
    }

    std::string data_, scan_, out_, bin_, sink_;
};

// Covers the long option with surplus slashes: "plate 7//" must come out as "plate 7" in both the
// input and the scan name.
TEST_F(PlateScanDialog, StartValuesFromTheCommandLine) {
    // This folder is never created, so the saved value fails the output check at start.
    ASSERT_EQ(IWSetConfig("AT2OLVENRA_OUTDIR", (data_ + "/gone").c_str()), 1);
    start_dialog({"--folder=" + scan_ + "//"});
    EXPECT_EQ(platescanapp::input(), scan_);
    EXPECT_EQ(platescanapp::count(), 3);
    EXPECT_EQ(platescanapp::scan_name(), "plate 7");
    // The kept output folder is gone: the scan's parent instead.
    EXPECT_EQ(platescanapp::output(), data_);
    // The start-up recount keeps its warnings to itself.
    EXPECT_TRUE(formkit::read_dialog_records(sink_).empty());
    EXPECT_TRUE(platescanapp::do_it_enabled());
    EXPECT_FALSE(platescanapp::interrupt_enabled());
}

// Walks through the ways a count can change, and compares the warnings in one go at the end, so
// their order is tested as well.
TEST_F(PlateScanDialog, CountsOnlyFoldersWhoseFilesAllCarryTheProtocol) {
    // The export folder is empty: the count is 0, yet no warning appears because this is the
    // start-up count.
    start_dialog({"-f", out_});
    EXPECT_EQ(platescanapp::count(), 0);
    platescanapp::type_input(scan_.c_str());
    EXPECT_EQ(platescanapp::count(), 3);
    EXPECT_EQ(platescanapp::scan_name(), "plate 7");
    EXPECT_TRUE(formkit::read_dialog_records(sink_).empty());

    // A typed file name: its folder, and the file's name as scan name.
    platescanapp::type_input((scan_ + "/A02_K3D.lv").c_str());
    EXPECT_EQ(platescanapp::input(), scan_);
    EXPECT_EQ(platescanapp::scan_name(), "A02_K3D.lv");
    EXPECT_EQ(platescanapp::count(), 3);

    // Finds only A01_D3D.lv, which has no protocol field: the first of the four warnings.
    platescanapp::set_extension("D3D.lv");
    EXPECT_EQ(platescanapp::count(), 0);
    // No file has this ending, which gives the second warning; going back to K3D.lv counts 3 again
    // without one.
    platescanapp::set_extension("PRJ.lv");
    platescanapp::set_extension("K3D.lv");
    EXPECT_EQ(platescanapp::count(), 3);
    // A fourth K3D file without the field brings the count from 3 to 0, not to a partial 3, and
    // gives the third warning.
    ASSERT_TRUE(write_scan_file(scan_ + "/C01_K3D.lv", false));
    platescanapp::type_input(scan_.c_str());
    EXPECT_EQ(platescanapp::count(), 0);
    // Refused before any counting, which gives the fourth warning.
    platescanapp::type_input((data_ + "/nowhere").c_str());
    EXPECT_EQ(
        texts("WARNING"),
        (std::vector<std::string>{
            "Image files found in \"" + scan_ +
                "\"\nwere not created by Acquire Tessaly.\n\nTry choosing a different "
                "folder or file extension.",
            "No recognized image files exist in \"" + scan_ +
                "\"\nTry changing the folder or file extension.",
            "Image files found in \"" + scan_ +
                "\"\nwere not created by Acquire Tessaly.\n\nTry choosing a different "
                "folder or file extension.",
            "Input folder \n    " + data_ + "/nowhere\ndoes not name an existing directory."}));
    // The input folder went to the front of the recent folders.
    EXPECT_STREQ(IWGetRecentDirectory("std", 1), (scan_ + "/").c_str());

    // The count is still 0, so Do It stops at its first check and starts no converter.
    platescanapp::press_do_it();
    EXPECT_EQ(texts("WARNING").back(),
              "An input folder with Acquire Tessaly\nimage files has not been selected.");
}

// Tells the two ways of setting the output folder apart: typing it never writes the configuration,
// and choosing it writes only when the folder passes the check.
TEST_F(PlateScanDialog, OnlyAUsableChosenOutputFolderIsKept) {
    // "-r" and "-c" are passed along to show that they do not upset the reading of "-f".
    start_dialog({"-f", scan_, "-r", "-c"});
    platescanapp::choose_output((data_ + "/missing").c_str());
    EXPECT_EQ(texts("WARNING"), std::vector<std::string>{"Output destination does not exist\n"});
    EXPECT_EQ(IWGetConfig("AT2OLVENRA_OUTDIR"), nullptr);
    platescanapp::type_output(out_.c_str());
    EXPECT_EQ(IWGetConfig("AT2OLVENRA_OUTDIR"), nullptr);
    // Chosen with a trailing slash but expected without one, as the name is stripped before it is
    // saved.
    platescanapp::choose_output((out_ + "/").c_str());
    ASSERT_NE(IWGetConfig("AT2OLVENRA_OUTDIR"), nullptr);
    EXPECT_STREQ(IWGetConfig("AT2OLVENRA_OUTDIR"), out_.c_str());
    // Still just the warning about the missing folder; neither usable choice added another.
    EXPECT_EQ(texts("WARNING").size(), 1u);

    // A folder the user may not write to, judged as ctuser.
    if (!ct_test::can_run_unprivileged()) GTEST_SKIP() << "needs ctuser";
    const std::string shared = ct_test::make_shared_folder("plate");
    const std::string locked = shared + "/locked";
    fs::create_directories(locked);
    // Mode 0555 lets the folder be listed but not written to. Root is not bound by these bits, so
    // the check has to run as another user.
    chmod(locked.c_str(), 0555);
    const int rc = ct_test::run_unprivileged([&] {
        return platescan::OutputProblem(locked) ==
                       "You do not have sufficient permission\nto write data to this destination"
                   ? 0
                   : 1;
    });
    // Removed before the result is judged, so the folder goes away even when the check failed.
    fs::remove_all(shared);
    EXPECT_EQ(rc, 0);
}

// Runs the real converter twice in one dialog, first into a folder and then into a zip file, which
// also shows that a finished run leaves Do It ready for the next.
TEST_F(PlateScanDialog, ConversionFillsTheLogWindowAndTheLogFile) {
    start_dialog({"-f", scan_});
    platescanapp::type_output(out_.c_str());
    platescanapp::press_do_it();
    // A conversion that ends with 0 opens no dialog; the recorded texts are printed if one did.
    EXPECT_TRUE(formkit::read_dialog_records(sink_).empty()) << ct_test::read_file(sink_);
    const std::string log = ct_test::read_file(log_file("plate 7"));
    EXPECT_NE(log.find("lv2Olvenra: A01_K3D.lv"), std::string::npos) << log;
    EXPECT_NE(log.find("lv2Olvenra: B01_K3D.lv"), std::string::npos) << log;
    // Window and file must agree to the last character, which depends on the final show_log()
    // after the converter has ended.
    EXPECT_EQ(platescanapp::log_window_text(), log);
    EXPECT_TRUE(fs::exists(out_ + "/plate 7/A02_K3D.lv"));
    EXPECT_TRUE(fs::exists(out_ + "/plate 7/plate 7_manifest.txt"));
    EXPECT_TRUE(platescanapp::do_it_enabled());
    EXPECT_FALSE(platescanapp::interrupt_enabled());

    // Zip output, under another scan name; the old log of that name goes.
    ct_test::write_file(log_file("zipped"), "old text\n");
    platescanapp::set_scan_name("zipped");
    platescanapp::set_zip(1);
    platescanapp::press_do_it();
    EXPECT_TRUE(formkit::read_dialog_records(sink_).empty()) << ct_test::read_file(sink_);
    // The log is opened for appending, so the old text is gone only because Do It removes the file
    // first.
    EXPECT_EQ(ct_test::read_file(log_file("zipped")).find("old text"), std::string::npos);
    // Lists one name per line, so a search that includes the newline matches a whole ending and
    // not just part of a longer name.
    const std::string list = command_output("unzip -Z1 '" + out_ + "/zipped.zip'");
    for (const char* name : {"A01_K3D.lv", "A02_K3D.lv", "B01_K3D.lv"})
        EXPECT_NE(list.find(std::string("zipped/") + name + "\n"), std::string::npos) << list;
    // A01_D3D.lv lies in the same folder but has another extension and must stay out of the
    // archive.
    EXPECT_EQ(list.find("D3D"), std::string::npos) << list;
}

// Follows a cancel from the button to the message: the hook presses Interrupt, the wait loop sends
// SIGINT, the real converter ends with code 2, and Interpret turns that into an information text
// instead of a warning.
TEST_F(PlateScanDialog, InterruptCancelsTheConversion) {
    start_dialog({"-f", scan_});
    platescanapp::type_output(out_.c_str());
    // The long delay keeps the converter busy, so the hook has time to see the log text and
    // interrupt.
    setenv("LV2OLVENRA_FILE_DELAY_MS", "60000", 1);
    // Set after the dialog has started, because the path depends on its input folder.
    g_logPath = log_file("plate 7");
    g_interruptWhen = "A01_K3D.lv (";
    platescanapp::set_round_hook(interrupt_hook);
    platescanapp::press_do_it();
    // The hook empties the text when it presses, so text left over means that no interrupt was
    // sent and the checks below would prove nothing.
    EXPECT_TRUE(g_interruptWhen.empty()) << "the converter ended before the interrupt";
    EXPECT_EQ(texts("POSTINFO"), std::vector<std::string>{"Conversion Canceled"});
    // A cancelled conversion must leave no partial output behind.
    EXPECT_TRUE(fs::is_empty(out_));
    EXPECT_NE(platescanapp::log_window_text().find("interrupted"), std::string::npos)
        << platescanapp::log_window_text();
    EXPECT_TRUE(platescanapp::do_it_enabled());
}

// Replaces the converter by small scripts to reach each kind of end, including some that the real
// program would hardly produce on request, and checks the words it was given.
TEST_F(PlateScanDialog, ArgumentsAndEachEndWithAStub) {
    start_dialog({"-f", scan_});
    platescanapp::type_output(out_.c_str());
    platescanapp::set_zip(1);
    const std::string record = data_ + "/args";
    // A null `kind` means that the run must end without a dialog.
    struct Case {
        const char* what;
        const char* script;  // nullptr: no converter
        const char* kind;
        const char* text;
    };
    // The quit case restores SIGQUIT's default action before raising it, so the process really
    // dies by that signal, and the dialog must stay silent. In the last case execv fails and the
    // child leaves with 127, which has to read as a failed conversion.
    const Case cases[] = {
        {"done", "exit 0\n", nullptr, nullptr},
        {"cancelled", "exit 2\n", "POSTINFO", "Conversion Canceled"},
        {"failed", "exit 1\n", "WARNING", "Tessaly to Olvenra converted process failed."},
        {"killed", "kill -KILL $$\n", "WARNING",
         "Tessaly to Olvenra process failed\ndue to signal 9"},
        {"quit",
         "exec /usr/bin/python3 -c 'import os, signal; signal.signal(signal.SIGQUIT, "
         "signal.SIG_DFL); os.kill(os.getpid(), signal.SIGQUIT)'\n",
         nullptr, nullptr},
        {"not startable", nullptr, "WARNING", "Tessaly to Olvenra converted process failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with no recorded dialogs, so the single record found belongs to its own
        // run.
        fs::remove(sink_);
        // Removed in every round, so the last case finds no program left over from the one before.
        fs::remove(bin_ + "/lv2Olvenra");
        if (c.script) desktop_test::write_recorder(bin_ + "/lv2Olvenra", record, c.script);
        // Returns only after the child has ended, so the dialogs can be read straight away.
        platescanapp::press_do_it();
        const auto records = formkit::read_dialog_records(sink_);
        if (!c.kind) {
            EXPECT_TRUE(records.empty()) << ct_test::read_file(sink_);
        } else {
            ASSERT_EQ(records.size(), 1u) << ct_test::read_file(sink_);
            EXPECT_EQ(records[0].first, c.kind);
            EXPECT_EQ(records[0].second, c.text);
        }
    }
    // The first line is the number of words, 10: four options with a value make 8, and "-v" and
    // "-zip" make 10. "plate 7" stays one word.
    EXPECT_EQ(lines(ct_test::read_file(record)),
              (std::vector<std::string>{"10", "-indir", scan_, "-outdir", out_, "-resname",
                                        "plate 7", "-ext", "K3D.lv", "-v", "-zip"}));
}

}  // namespace

namespace {

// The flag behind Interrupt stays set for the whole run, so without its guard the wait loop would
// signal again in each round.
TEST_F(PlateScanDialog, InterruptIsSentOnce) {
    start_dialog({"-f", scan_});
    platescanapp::type_output(out_.c_str());
    // Gets one line for each SIGINT the stub catches. After the first, the stub goes on for 25
    // sleeps of 0.02 s, about half a second, while the dialog's loop pauses only 20 ms a round; a
    // repeated signal would have many chances to show up.
    const std::string seen = data_ + "/interrupts";
    // Goes on for a while after the first SIGINT, so that a second would be seen.
    desktop_test::write_script(bin_ + "/lv2Olvenra",
                               "trap 'echo INT >> \"" + seen +
                                   "\"' INT\necho converting\n"
                                   "while [ ! -s '" +
                                   seen +
                                   "' ]; do sleep 0.02; done\n"
                                   "i=0; while [ $i -lt 25 ]; do sleep 0.02; i=$((i+1)); done\n"
                                   "exit 2\n");
    g_logPath = log_file("plate 7");
    // The stub prints this after setting its trap, so the interrupt cannot arrive while SIGINT
    // would still kill it.
    g_interruptWhen = "converting";
    platescanapp::set_round_hook(interrupt_hook);
    platescanapp::press_do_it();
    // Exactly one line: an empty file would mean no signal, two lines a repeated one.
    EXPECT_EQ(ct_test::read_file(seen), "INT\n");
    EXPECT_EQ(texts("POSTINFO"), std::vector<std::string>{"Conversion Canceled"});
}

}  // namespace

namespace {

// The dialog reads a command line at each start in one process; the words of
// the earlier line may be gone or reused by then.
TEST(PlateScanCommandLine, EachLineIsReadFromItsStart) {
    // The last word's array holds "-c", a terminator and a further "r", so it reads as "-c" until
    // the terminator is overwritten.
    char prog[] = "ATPlateScan2Olvenra", f[] = "-f", dir[] = "/data/a", r[] = "-r", c[] = "-c\0r";
    char* first[] = {prog, f, dir, r, c, nullptr};
    EXPECT_EQ(platescan::CommandLineFolder(5, first), "/data/a");
    // The word now reads "-crr". A getopt still pointing behind the "c" would go on with those
    // letters instead of turning to the new command line.
    c[2] = 'r';  // the last word's storage reused
    char folder[] = "--folder=/data/b";
    char* second[] = {prog, folder, nullptr};
    // The second line is shorter than the first and must be read from its first word, which needs
    // the full restart that CommandLineFolder asks of getopt.
    EXPECT_EQ(platescan::CommandLineFolder(2, second), "/data/b");
}

}  // namespace
