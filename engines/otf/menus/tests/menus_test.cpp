// The menu programs under Xvfb, driven by xdotool through the window names:
// the job scripts they write for generated images, and the jobs they start
// at once or through a recording queue command beside a recording xterm.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ct_test/process.hpp"
#include "ct_test/unprivileged.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "ct_test/xvfb.hpp"
#include "formkit/dialog_hook.h"
#include "imwin/imfile.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the menu programs on a virtual display and checks the scripts they save, the dialogs they
// raise and the jobs they start. The fixture builds a base folder with linked programs and
// recording stubs, start() forks a menu, and xdotool clicks and types into windows found by name.
// saved() bundles the usual course of editing, saving and leaving; other tests click "Do It" and
// watch the logs. Menus and jobs run as separate processes, so their results are polled for with a
// time limit. Environment changes must come before start(), since the menu inherits them at the
// fork.
std::string stage() {
    const char* s = std::getenv("CT_STAGE");
    return s ? s : "";
}

// A constant image of the given sizes with one lens identifier.
void write_image(const std::string& path, int nx, int ny, int nz, int lens,
                 std::vector<float> waves = {525.0f}) {
    const int st = 8501;
    // A failed ASSERT leaves just this helper; the calling test goes on.
    ASSERT_EQ(IMOpen(st, path.c_str(), "new"), 0);
    IMAlCon(st, 1);
    ASSERT_EQ(IMCrHdr2(st, nx, ny, nz, int(waves.size()), 1, 0, 2), 0);
    IMAlWav(st, int(waves.size()), waves.data());
    IMAlDel2(st, 0.1f, 0.1f, 0.2f);
    IMAlDat(st, 0, lens, 0, 0, 0, 0);
    std::vector<float> plane(size_t(nx) * ny, 0.0f);
    // s % nz starts the bead afresh after nz sections: with four sections and two wavelengths,
    // sections 1 and 5 are alike.
    for (int s = 0; s < nz * int(waves.size()); ++s) {
        // A centred bead so that the real program has a PSF to work on.
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                const int z = s % nz;
                // The factor 4 fits the spacings set above: a z step of 0.2 is twice the 0.1 in x
                // and y, and distances are squared.
                const double r2 = (x - nx / 2) * (x - nx / 2) + (y - ny / 2) * (y - ny / 2) +
                                  4.0 * (z - nz / 2) * (z - nz / 2);
                // The centre has 1100, a pixel beside it about 879, and the value falls to 100 far
                // out. The header written below names the same limits.
                plane[size_t(y) * nx + x] = float(100 + 1000 * std::exp(-r2 / 4.0));
            }
        ASSERT_EQ(IMWrSec(st, plane.data()), 0);
    }
    ASSERT_EQ(IMWrHdr(st, "generated", 0, 100, 1100, 110), 0);
    ASSERT_EQ(IMClose(st), 0);
}

// Every test gets a display, a work folder and a base of its own. pid_ is the menu now running, or
// -1. start() overwrites it, so a menu has to be ended through done() before the next one starts.
class MenuTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
        base_ = dir_.file("base");
        fs::create_directories(base_ + "/bin/x86_64");
        fs::create_directories(base_ + "/config");
        // Links in a private base let a test replace a program without touching the staged one.
        for (const char* p : {"tramblex", "powspect", "otfmodel"})
            fs::create_symlink(stage() + "/bin/x86_64/" + p, base_ + "/bin/x86_64/" + p);
        // Stand-ins for the outside converters: they record their arguments.
        for (const char* p : {"pic2lv", "isee2lv"})
            stub(base_ + "/bin/x86_64/" + p, "printf '%s\\n' \"$@\" > \"$0.args\"\n");
        // This is the lens that the images name as 10612. Its magnification and aperture turn up
        // in the library file name as 60X and 142.
        ct_test::write_file(base_ + "/config/lvlenses.tab",
                            "id=10612\nname=PlanApo N 60X Oil\ntype=oil\nmagn=60\nna=1.42\n");
        stubs_ = dir_.file("stubs");
        fs::create_directories(stubs_);
        stub(stubs_ + "/xterm", "printf '%s\\n' \"$@\" > \"$MENU_RECORDS/xterm.args\"\n");
        // Called with the queue name and the script, it records both and then becomes csh running
        // the script, so a queued job really runs.
        stub(stubs_ + "/stubq",
             "printf '%s\\n' \"$@\" > \"$MENU_RECORDS/queue.args\"\nexec /bin/csh -f \"$2\"\n");
        dir_.setenv("MENU_RECORDS", dir_.path());
        dir_.setenv("CT_BASE", base_);
        // The stubs come first in the path so that their xterm is found before an installed one;
        // the rest is kept for the shells and tools the jobs need.
        dir_.setenv("PATH", stubs_ + ":" + std::string(std::getenv("PATH")));
        dir_.setenv("WM_NAME_WINDOWS", "1");
        dir_.setenv("WM_DIALOG_SINK", sink());
        // Settings from the caller's own shell would change the proposed names or send jobs to a
        // real queue.
        for (const char* v : {"LV_DATA", "LV_OTF", "QCOMMAND", "QUE1", "QUE2"}) dir_.unsetenv(v);
    }
    void TearDown() override {
        // The test for a positive pid matters: kill with -1 would signal every process this user
        // may signal.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            ct_test::wait_child(pid_, 10s);
        }
    }

    void stub(const std::string& path, const std::string& body) {
        ct_test::write_file(path, "#!/bin/sh\n" + body);
        chmod(path.c_str(), 0755);
    }
    std::string sink() const { return dir_.file("dialogs.txt"); }
    std::string path(const std::string& name) const { return dir_.file(name); }

    void start(const std::string& program, const std::vector<std::string>& args) {
        // Kept so that saved() can show the right log when no menu appears.
        last_ = program;
        const std::string exe = stage() + "/bin/x86_64/" + program;
        const std::string log = dir_.file(program + ".log");
        // Taken before the fork, because getpid in the child would give the child's own number.
        const pid_t parent = getpid();
        std::fflush(nullptr);
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        // The child must not return into the test runner, so its failures leave by _exit: 126
        // without the work folder, 127 when the program cannot be started.
        if (pid_ == 0) {
            ct_test::end_with_parent(parent);
            // The tests pass bare names such as bead.lv, which resolve against the work folder,
            // and scripts and logs are written there too.
            if (chdir(dir_.path().c_str()) != 0) _exit(126);
            // Appending keeps the output of earlier starts when a test runs the same menu several
            // times.
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            std::vector<char*> argv{const_cast<char*>(exe.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            // execv needs the null pointer to find the end of the list.
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(127);
        }
    }
    std::string program_log(const std::string& program) {
        return ct_test::read_file(dir_.file(program + ".log"));
    }

    std::string xdotool(const std::vector<std::string>& args) {
        const std::string out = dir_.file("xdotool.out");
        // Without this, a run that writes nothing could leave the previous answer to be read as
        // its own.
        unlink(out.c_str());
        std::vector<std::string> argv{"/usr/bin/xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        ct_test::run_program(argv, out, 20s);
        return ct_test::read_file(out);
    }
    // The first visible window of that exact name; "" when none shows.
    std::string window(const std::string& name, std::chrono::milliseconds timeout = 30s) {
        std::string id;
        ct_test::wait_until(
            [&] {
                // xdotool takes the name as a pattern. The anchors keep it from matching longer
                // names, and a caller has to escape characters such as parentheses.
                id = xdotool({"search", "--onlyvisible", "--name", "^" + name + "$"});
                return !id.empty() && std::isdigit(static_cast<unsigned char>(id[0]));
            },
            timeout);
        // After a timeout id holds whatever the last search gave, so it is tested once more before
        // use.
        if (id.empty() || !std::isdigit(static_cast<unsigned char>(id[0]))) return "";
        // Several matches come one per line; the first is taken.
        return id.substr(0, id.find('\n'));
    }
    bool click(const std::string& name) {
        const std::string id = window(name);
        if (id.empty()) return false;
        // Four pixels in from the corner is inside even a small control. The return value tells
        // that the window was found, not that the click had an effect.
        xdotool({"mousemove", "--window", id, "4", "4"});
        xdotool({"click", "1"});
        return true;
    }
    // Replaces a text field's text and presses Return.
    bool type_into(const std::string& label, const std::string& text) {
        const std::string id = window("field:" + label);
        if (id.empty()) return false;
        xdotool({"mousemove", "--window", id, "4", "4"});
        xdotool({"click", "1"});
        // Waits until the field has the focus; keys sent earlier could go to another window.
        xdotool({"windowfocus", "--sync", id});
        // Selects from the end back to the start and deletes, so the new text does not join the
        // old.
        xdotool({"key", "--clearmodifiers", "End", "shift+Home", "BackSpace"});
        xdotool({"type", "--delay", "20", text});
        xdotool({"key", "Return"});
        return true;
    }
    // Saves the script through the options window.
    bool save_script() { return click("Options") && click("Save Command File"); }
    bool done() {
        if (!click("Done")) return false;
        const int status = ct_test::wait_child(pid_, 30s);
        // The child has been reaped and its number may be given out again, so TearDown must no
        // longer signal it.
        pid_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    std::vector<std::string> dialogs(const std::string& kind) {
        return formkit::read_dialog_texts(sink(), kind);
    }
    bool wait_file(const std::string& file, const std::string& text = "",
                   std::chrono::milliseconds timeout = 60s) {
        return ct_test::wait_until(
            [&] {
                std::string t = ct_test::read_file(file);
                // The default empty text is found in any string, so without a text this waits for
                // the file to have some content. An empty file runs into the timeout.
                return !t.empty() && t.find(text) != std::string::npos;
            },
            timeout);
    }
    std::string script(const std::string& file) { return ct_test::read_file(file); }
    std::map<std::string, int> geometry(const std::string& id) {
        const std::string text = xdotool({"getwindowgeometry", "--shell", id});
        std::map<std::string, int> g;
        size_t at = 0;
        // Each line has the form X=120 and becomes one entry of the map; a line without "=" or
        // line end stops the reading.
        while (at < text.size()) {
            size_t eq = text.find('=', at), nl = text.find('\n', at);
            if (eq == std::string::npos || nl == std::string::npos) break;
            g[text.substr(at, eq - at)] = std::atoi(text.c_str() + eq + 1);
            at = nl + 1;
        }
        return g;
    }
    // Clicks the toggle placed after a caption: the nearest window to its
    // right on the same row.
    bool click_right_of(const std::string& name) {
        const std::string id = window(name);
        if (id.empty()) return false;
        std::map<std::string, int> c = geometry(id);
        // The middle of the caption's height; a toggle counts as being on the same row when this
        // line crosses it.
        const int row = c["Y"] + c["HEIGHT"] / 2;
        std::string best;
        int best_x = 1 << 30;
        std::string list = xdotool({"search", "--onlyvisible", "--name", "^toggle$"});
        for (size_t at = 0; at < list.size();) {
            size_t nl = list.find('\n', at);
            const std::string w = list.substr(at, nl - at);
            at = nl == std::string::npos ? list.size() : nl + 1;
            if (w.empty()) continue;
            std::map<std::string, int> g = geometry(w);
            // Two pixels of overlap are allowed: a caption at X 10 with width 100 accepts toggles
            // from 109 on. Of those on the row the leftmost wins.
            if (g["X"] > c["X"] + c["WIDTH"] - 2 && g["X"] < best_x && g["Y"] <= row &&
                g["Y"] + g["HEIGHT"] >= row) {
                best = w;
                best_x = g["X"];
            }
        }
        if (best.empty()) return false;
        xdotool({"mousemove", "--window", best, "6", "6"});
        xdotool({"click", "1"});
        return true;
    }
    // The script the menu saves after `edits`, then Done.
    std::string saved(const std::string& file, const std::function<void()>& edits = {}) {
        // A script left by an earlier run in the same test would otherwise satisfy the wait below
        // at once.
        unlink(file.c_str());
        if (window("Do It").empty()) {
            int status = 0;
            // Asks without blocking whether the menu has ended, so the failure text can tell a
            // crash from a window that did not show.
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            ADD_FAILURE() << "no menu ("
                          << (done == pid_ ? "ended " + std::to_string(status) : "running")
                          << "): " << program_log(last_) << ct_test::read_file(sink());
        }
        if (edits) edits();
        EXPECT_TRUE(save_script());
        // The redirection ">>&" stands in the script's last line, so finding it means the text
        // before it is there as well.
        EXPECT_TRUE(wait_file(file, ">>&")) << file;
        std::string text = script(file);
        EXPECT_TRUE(done());
        return text;
    }
    std::string program(const std::string& name) const { return base_ + "/bin/x86_64/" + name; }

    ct_test::WorkDir dir_{"menu"};
    ct_test::Xvfb xvfb_;
    std::string base_, stubs_;
    pid_t pid_ = -1;
    std::string last_;
};

// The command line of a script (its third line on), without the base.
std::string command(std::string text, const std::string& base) {
    // Ends because each pass removes one occurrence and "BASE" does not bring the path back.
    for (size_t at; (at = text.find(base)) != std::string::npos;)
        text.replace(at, base.size(), "BASE");
    // Skips the interpreter line and the comment line, which end at the first two line breaks.
    size_t second = text.find('\n', text.find('\n') + 1);
    return text.substr(second + 1);
}

TEST_F(MenuTest, PsfToOtfScripts) {
    write_image(path("bead.lv"), 256, 256, 64, 10612);
    // The part that stays the same for this image, whatever sub-image is chosen.
    const std::string tail =
        " -sym -rolloff=8 -mask=0 -ratio=0 -v -lens=10612 ) \\\n > 'bead.lv_otf.log') \\\n >>& "
        "'bead.lv_otf.log'\n";
    start("PsfToOtfMenu", {"bead.lv"});
    const std::string text = saved(path("bead.lv_otf.sh"));
    EXPECT_EQ(text.substr(0, text.find('\n', text.find('\n') + 1) + 1),
              "#! /bin/csh -f\n# Command file for tramblex\n");
    EXPECT_EQ(command(text, base_),
              "((nice time BASE/bin/x86_64/tramblex 'bead.lv' \\\n 'bead.lv_otf'" + tail);
    EXPECT_TRUE((fs::status(path("bead.lv_otf.sh")).permissions() & fs::perms::owner_exec) !=
                fs::perms::none);

    // Sub-images: a size of 64 at the default centre 128, and a centre too
    // near the edge, which moves to the middle of the range.
    struct Case {
        const char* field;
        const char* value;
        const char* words;
    };
    // Size 64 about centre 128 starts at 128 - 32 = 96 and ends at 96 + 63 = 159. The y and z
    // values cover the whole image and add no words.
    for (const Case& c : std::vector<Case>{{"Size:  ", "64 256 64", " -x=96:159"},
                                           {"Center:", "10 128 32", " -x=-1:254"}}) {
        SCOPED_TRACE(c.value);
        // A new menu for each case, as saved() closes the one it used.
        start("PsfToOtfMenu", {"bead.lv"});
        const std::string t =
            saved(path("bead.lv_otf.sh"), [&] { ASSERT_TRUE(type_into(c.field, c.value)); });
        EXPECT_EQ(command(t, base_),
                  "((nice time BASE/bin/x86_64/tramblex 'bead.lv' \\\n 'bead.lv_otf'" +
                      std::string(c.words) + tail);
    }

    // An odd size is lowered by one.
    write_image(path("odd.lv"), 255, 256, 64, 10612);
    // 255 becomes 254, so x runs from 0 to 253 and the word appears although nobody set a size.
    start("PsfToOtfMenu", {"odd.lv"});
    const std::string odd = saved(path("odd.lv_otf.sh"));
    EXPECT_NE(odd.find("'odd.lv_otf' -x=0:253 -sym"), std::string::npos) << odd;
}

TEST_F(MenuTest, PsfToOtfLibraryModeNamesTheOtfAfterTheLens) {
    fs::create_directories(path("psfs"));
    write_image(path("psfs/bead.lv"), 64, 64, 64, 10612);
    for (bool confocal : {false, true}) {
        SCOPED_TRACE(confocal ? "-cf" : "widefield");
        start("PsfToOtfMenu", {"psfs/bead.lv", "-a"});
        const std::string t = saved(path("psfs/bead.lv_otf.sh"), [&] {
            if (confocal) {
                ASSERT_TRUE(click_right_of("Approximate Confocal PSF"));
            }
        });
        // The OTF lands in the folder of the input, and the aperture 1.42 is written without its
        // point.
        const std::string otf =
            confocal ? "psfs/Olympus_60X_142_10612_Confocal.otf" : "psfs/Olympus_60X_142_10612.otf";
        EXPECT_NE(t.find(" '" + otf + "'"), std::string::npos)
            << t << program_log("PsfToOtfMenu") << ct_test::read_file(sink());
        EXPECT_NE(t.find(" -copyright"), std::string::npos) << t;
        // The confocal command carries lens 20612, which is 10000 more than in the widefield one,
        // while the file name keeps 10612.
        EXPECT_NE(t.find(confocal ? " -cf -copyright -lens=20612 )" : " -copyright -lens=10612 )"),
                  std::string::npos)
            << t;
    }
}

TEST_F(MenuTest, OtherMenusCarryTheirNumbers) {
    write_image(path("img.lv"), 32, 32, 4, 0, {525.0f, 617.0f});
    ct_test::write_file(path("a.pic"), "pic");
    ct_test::write_file(path("scan.ise"), "ise");
    fs::create_directories(path("otfs"));
    struct Case {
        std::string program;
        std::vector<std::string> args;
        std::string script, line;
    };
    // In the import commands the word already ends in 0 and the value follows it, so 510 reads
    // 0510 and a value of 0 reads 00. The spectrum command lists both wavelengths of the image as
    // 525:617.
    for (const Case& c : std::vector<Case>{
             {"PicImportMenu",
              {"a.pic"},
              "pic2lv.sh",
              "((nice time BASE/bin/x86_64/pic2lv 'a.pic' \\\n 'a.pic_pic.lv' -w1 00 -w2 00 -dx 00 "
              "-dy 00 -dz 00 -id 00 ) \\\n > 'pic2lv.log') \\\n >>& 'pic2lv.log'\n"},
             {"IseeImportMenu",
              {"scan.ise"},
              "isee2lv.sh",
              "((nice time BASE/bin/x86_64/isee2lv 'scan.ise' \\\n 'scan_ise.lv' -w1 0510 -dx 00 "
              "-dy 00 -dz 00 -id 00 ) \\\n > 'isee2lv.log') \\\n >>& 'isee2lv.log'\n"},
             {"SpectrumMenu",
              {"-in=img.lv"},
              "img.lv_spt.sh",
              "((nice time BASE/bin/x86_64/powspect 'img.lv' \\\n 'img.lv_spt.tab' -w=525:617 -sub "
              "-space=t -power=.5 -norm -window \\\n -bin=1 ) \\\n > 'img.lv_spt.log') \\\n"
              " >>& 'img.lv_spt.log'\n"}}) {
        SCOPED_TRACE(c.program);
        start(c.program, c.args);
        EXPECT_EQ(command(saved(path(c.script)), base_), c.line);
    }

    // An NA above the index is refused, lowered to 0.924 of it and named
    // for 1.40; the command carries the value itself.
    dir_.setenv("LV_OTF", path("otfs"));
    start("OtfModelMenu", {});
    const std::string t = saved(path("otfmodel.sh"), [&] {
        ASSERT_TRUE(type_into("Numerical Aperture", "1.6"));
        // The warning has to be seen before saving, or the script could be written with the value
        // not yet corrected.
        ASSERT_TRUE(ct_test::wait_until([&] { return !dialogs("WARNING").empty(); }, 20s));
    });
    EXPECT_EQ(dialogs("WARNING"),
              std::vector<std::string>{"The NA must be less than the index of refraction."});
    // 0.924 times 1.515 is 1.39986. The file name has 140 for the aperture, 1515 for the index and
    // 528 for the wavelength, the numbers the command passes along.
    EXPECT_EQ(command(t, base_),
              "((nice time BASE/bin/x86_64/otfmodel \\\n '" + path("otfs") +
                  "/Theoretical_140_1515_528.otf' -ir=1.515 \\\n -lambda=528 -NA=1.39986 ) \\\n"
                  " > 'otfmodel.log') \\\n >>& 'otfmodel.log'\n");
}

TEST_F(MenuTest, ImportMenusProposeOutputNamesAndPassSmallSpacings) {
    for (const char* name : {"a.pic", "b.pic", "scan.ise", "x"})
        ct_test::write_file(path(name), "");
    // Without an input the proposal is the bare suffix.
    start("PicImportMenu", {});
    // This is the start-up form of the name, in upper case; the names derived from an input below
    // are in lower case.
    EXPECT_NE(saved(path("pic2lv.sh")).find(" '_PIC.lv' "), std::string::npos);

    // A newly chosen input renames the output; a spacing below 0.1 keeps its
    // digits behind the word's 0.
    start("PicImportMenu", {"a.pic"});
    std::string t = saved(path("pic2lv.sh"), [&] {
        ASSERT_TRUE(type_into("Pic File", "b.pic"));
        // The name is a pattern: its parentheses are escaped.
        ASSERT_TRUE(type_into("X Spacing \\(um\\)", "0.0645"));
    });
    EXPECT_NE(t.find(" 'b.pic' "), std::string::npos) << t;
    EXPECT_NE(t.find(" 'b.pic_pic.lv' "), std::string::npos) << t;
    // The second word shows that the edit changed x alone.
    EXPECT_NE(t.find(" -dx 0.0645 -dy 00 "), std::string::npos) << t;

    // A name without a three-character extension keeps all of it.
    start("IseeImportMenu", {"scan.ise"});
    t = saved(path("isee2lv.sh"), [&] { ASSERT_TRUE(type_into("ISee File", "x")); });
    EXPECT_NE(t.find(" 'x' "), std::string::npos) << t;
    // scan.ise would give scan_ise.lv; x has no extension to remove.
    EXPECT_NE(t.find(" 'x_ise.lv' "), std::string::npos) << t;
}

TEST_F(MenuTest, DoItSubmitsToTheFirstQueueAndTheJobRuns) {
    // A queue name and a queue command together make the job go to the queue; the next test leaves
    // out the command.
    dir_.setenv("QUE1", "que1");
    dir_.setenv("QCOMMAND", "stubq");
    // The proposed OTF goes to this folder, so the finished job's output can be looked for there.
    dir_.setenv("LV_OTF", dir_.path());
    start("OtfModelMenu", {});
    ASSERT_TRUE(click("Do It")) << program_log("OtfModelMenu");
    ASSERT_TRUE(wait_file(path("otfmodel.log"), "OTFMODEL: finished."))
        << program_log("OtfModelMenu");
    // csh's time report follows the program's output.
    ASSERT_TRUE(wait_file(path("otfmodel.log"), "%")) << script(path("otfmodel.log"));
    EXPECT_TRUE(fs::exists(path("Theoretical_140_1515_528.otf")));
    // The stub writes one argument per line: the queue first, then the script with "./" before it.
    EXPECT_EQ(script(path("queue.args")), "que1\n./otfmodel.sh\n");
    // The terminal is a process of its own and may record its arguments after the job has
    // finished.
    ASSERT_TRUE(wait_file(path("xterm.args")));
    EXPECT_EQ(script(path("xterm.args")),
              "-name\nodel.sh\n-title\nStatus of otfmodel.sh\n-bg\ndarkslategray\n-fg\nskyblue1\n"
              "-geometry\n90x25\n-e\ntail\n-f\notfmodel.log\n");
    EXPECT_TRUE(dialogs("ERROR").empty());
    EXPECT_TRUE(done());
}

// With QUE1 set but no QCOMMAND the menu reports the missing variable and still runs the job
// itself. The missing queue.args shows that the queue stub was not called.
TEST_F(MenuTest, QueueWithoutCommandRunsAtOnce) {
    dir_.setenv("QUE1", "que1");
    dir_.setenv("LV_OTF", dir_.path());
    start("OtfModelMenu", {});
    ASSERT_TRUE(click("Do It")) << program_log("OtfModelMenu");
    ASSERT_TRUE(wait_file(path("otfmodel.log"), "OTFMODEL: finished."));
    EXPECT_FALSE(fs::exists(path("queue.args")));
    EXPECT_EQ(dialogs("ERROR"),
              std::vector<std::string>{"Environment variable \"QCOMMAND\" NOT defined"});
    EXPECT_TRUE(done());
}

TEST_F(MenuTest, InputChecks) {
    // A window number is refused at once; a missing file when the job starts.
    start("SpectrumMenu", {"-in=3"});
    ASSERT_TRUE(window("Do It") != "");
    EXPECT_TRUE(ct_test::wait_until([&] { return !dialogs("ERROR").empty(); }, 20s));
    EXPECT_EQ(dialogs("ERROR"),
              std::vector<std::string>{"A Window is not allowed as input for this tool."});
    EXPECT_TRUE(done());
    // The first menu's error would otherwise end the next wait at once and be compared again.
    unlink(sink().c_str());
    start("SpectrumMenu", {"-in=missing.lv"});
    ASSERT_TRUE(click("Do It"));
    EXPECT_TRUE(ct_test::wait_until([&] { return !dialogs("ERROR").empty(); }, 20s));
    // The job start goes on past this question, and a second check then stops it before a script
    // is written.
    EXPECT_EQ(dialogs("CONFIRM"),
              std::vector<std::string>{"missing.lv does not exist.\nContinue anyway?"});
    EXPECT_EQ(dialogs("ERROR"), std::vector<std::string>{"missing.lv not found!"});
    EXPECT_FALSE(fs::exists(path("missing.lv_spt.sh")));
    EXPECT_TRUE(done());
}

TEST_F(MenuTest, NotEnoughDiskSpaceForASparseInputsRegion) {
    // A 1 TiB PSF held sparse: its header is all the menu reads.
    const std::string big = path("big.lv");
    {
        const int st = 8502;
        ASSERT_EQ(IMOpen(st, big.c_str(), "new"), 0);
        // 8192 x 8192 x 4096 is 2 to the 38th pixels, at four bytes each 2 to the 40th bytes.
        ASSERT_EQ(IMCrHdr2(st, 8192, 8192, 4096, 1, 1, 0, 2), 0);
        ASSERT_EQ(IMWrHdr(st, "sparse", 0, 0, 1, 0), 0);
        ASSERT_EQ(IMClose(st), 0);
        // Lengthens the file to 2 to the 41st bytes without writing data, enough for the header
        // and all pixels. The cast comes before the shift because an int cannot hold the result.
        ASSERT_EQ(truncate(big.c_str(), off_t(1) << 41), 0);
    }
    start("PsfToOtfMenu", {"big.lv"});
    ASSERT_TRUE(click("Do It"));
    ASSERT_TRUE(ct_test::wait_until([&] { return !dialogs("ERROR").empty(); }, 20s));
    const std::string e = dialogs("ERROR")[0];
    // rfind from position 0 tests for the beginning of the text. The number of megabytes after it
    // depends on the disk and is left out.
    EXPECT_EQ(e.rfind("Not enough disk space for big.lv_otf\nAn additional ", 0), 0u) << e;
    EXPECT_NE(e.find(" Mbytes is required."), std::string::npos) << e;
    EXPECT_FALSE(fs::exists(path("big.lv_otf.sh")));
    EXPECT_TRUE(done());
}

TEST_F(MenuTest, ProgramThatIsNotExecutableEndsTheMenu) {
    // Removes the link first; writing to the path would otherwise go through it and overwrite the
    // staged program.
    fs::remove(program("otfmodel"));
    ct_test::write_file(program("otfmodel"), "not a program");
    start("OtfModelMenu", {});
    // The menu ends by itself, so there is no "Done" to click. The child is waited for here and
    // pid_ reset as done() would do.
    const int status = ct_test::wait_child(pid_, 60s);
    pid_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
    EXPECT_EQ(dialogs("ERROR"), std::vector<std::string>{"The program \"" + program("otfmodel") +
                                                         "\" is not executable."});
}

TEST_F(MenuTest, NamesWithShellCharactersRunAsNames) {
    // The blank, the quote and the command substitution each break a command that does not quote
    // the name properly.
    const std::string name = "my bead's $(touch pwned).lv";
    write_image(path(name), 32, 32, 16, 10612);
    start("PsfToOtfMenu", {name});
    ASSERT_TRUE(click("Do It")) << program_log("PsfToOtfMenu");
    ASSERT_TRUE(wait_file(path(name + "_otf.log"), "TRAMBLEX: finished.", 120s))
        << script(path(name + "_otf.log")) << program_log("PsfToOtfMenu");
    EXPECT_TRUE(fs::exists(path(name + "_otf")));
    // Had a shell carried out the substitution, touch would have left this file in the work
    // folder, where the menu runs.
    EXPECT_FALSE(fs::exists(path("pwned")));
    EXPECT_TRUE(done());
}

}  // namespace
