// Window streams in a launched session under Xvfb: one program makes and
// fills a window through an image stream, another reads it back by number;
// a window far larger than the working set is read right while its sections
// swap, and saved whole; a window whose display program cannot start is
// given up at once.

#include <fcntl.h>
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
// clang-format on
#include <signal.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../../session/tests/session_fixture.hpp"
#include "ct_test/arena_env.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "ct_test/xvfb.hpp"
#include "imwin/imwin.h"
#include "imwin/session_core.h"
#include "imwin/window.h"
#include "ct_test/source_path.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A pid of zero or less counts as gone. An exited child that nobody has waited for still answers
// kill(pid, 0), so the non-blocking waitpid reaps it and reports it; for a process that is not our
// child waitpid returns -1 and kill decides.
bool gone(pid_t pid) {
    return pid <= 0 || kill(pid, 0) != 0 || waitpid(pid, nullptr, WNOHANG) == pid;
}

class WindowStreamSession : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
        env_.dir().setenv("CT_SIZE", "64");
        // The programs' folder as a folder of links, so that a test can take
        // the display program away.
        std::string bin = env_.base() + "/bin";
        // The link's target has to be read before the link is removed. The remove takes away only
        // the link, so the staged programs stay untouched and tests can alter this private folder
        // freely.
        fs::path stage_bin = fs::read_symlink(bin);
        fs::remove(bin);
        fs::create_directories(bin + "/x86_64");
        for (auto& entry : fs::directory_iterator(stage_bin / "x86_64"))
            fs::create_symlink(entry.path(), bin + "/x86_64/" + entry.path().filename().string());
        monitor_ = bin + "/x86_64/Monitor";
        monitor_target_ = stage_bin / "x86_64" / "Monitor";
        // Runs before "start", so that the settings a derived fixture makes are in place when the
        // session is launched.
        configure();
        ASSERT_EQ(run("start"), 0) << ct_test::read_file(env_.file("launcher.log"));
        ASSERT_EQ(IWAttach(), 1);
    }
    void TearDown() override {
        // A test that stopped at a failed assertion may leave streams open. IMRtXY returns 0 just
        // for an open stream, which makes it the probe; what it prints for the others is captured
        // and dropped. This comes before IWDetach because streams on a window use the shared
        // session.
        for (int s = 1; s <= 3; ++s) {
            int nx = 0, ny = 0;
            testing::internal::CaptureStderr();
            bool open = IMRtXY(s, &nx, &ny) == 0;
            testing::internal::GetCapturedStderr();
            if (open) IMClose(s);
        }
        // The library opened the application display on this test's X
        // server, which ends with the test.
        if (IW_appl_display) XCloseDisplay(IW_appl_display);
        IW_appl_display = nullptr;
        IWDetach();
        EXPECT_EQ(run("stop"), 0) << ct_test::read_file(env_.file("launcher.log"));
        imwin::forget_settings();
    }
    virtual void configure() {}

    int run(const char* command) {
        return env_.session_launcher(command, env_.file("launcher.log"));
    }

    ct_test::ArenaEnv env_{"wss"};
    ct_test::Xvfb xvfb_;
    // The link a test may remove, and below it the program it points at, kept so that the link can
    // be made again.
    std::string monitor_;
    fs::path monitor_target_;
};

constexpr int kNx = 64, kNy = 48, kNz = 3, kNw = 2, kSections = kNz * kNw;

// The largest value, section 5 at pixel 3071, is 15355 + 35005 + 3 = 50363. That fits 16 bits
// unsigned but not signed, so reading the pixels as signed would show up in the comparison.
uint16_t value(int s, int i) {
    return uint16_t(i * 5 + s * 7001 + 3);
}

TEST_F(WindowStreamSession, ProcessAMakesAWindowProcessBReadsItBack) {
    ASSERT_EQ(IMOpen(1, "5", "new"), 0);
    ASSERT_EQ(IMCrHdr3(1, kNx, kNy, kNz, kNw, 1, 1, 2, 6), 0);
    ImageWindowRecord& rec = IW_imwin_ptr->windows[5];
    // Copied while the window exists: the test still has to watch this process after the delete.
    pid_t monitor = rec.monitorPid;
    EXPECT_GT(monitor, 0);
    ASSERT_EQ(rec.sectionBytes, kNx * kNy * 2);
    const float waves[kNw] = {488, 594};
    ASSERT_EQ(IMAlWav(1, kNw, waves), 0);
    ASSERT_EQ(IMWrHdr(1, "cells, day 3", 0, 3, 60000, 2000), 0);
    ASSERT_EQ(IMWrHdr(1, "second title", 1, 3, 60000, 2000), 0);
    std::vector<uint16_t> data(kNx * kNy);
    for (int s = 0; s < kSections; ++s) {
        // Planes run fastest: section 4 is plane 1 of wavelength 1. The reader uses the same
        // split, so both sides must change together.
        int z = s % kNz, w = s / kNz;
        // Elements not listed are zero. Element 1 is the one the reader checks: for section 4 it
        // expects 40 here and 104 in the floats.
        int ints[8] = {s, 10 * s};
        float floats[32] = {0.5f * s, 100.0f + s};
        ASSERT_EQ(IMAlExHdrZWT(1, z, w, 0, ints, floats), 0);
        for (int i = 0; i < kNx * kNy; ++i) data[i] = value(s, i);
        ASSERT_EQ(IMPosnZWT(1, z, w, 0), 0);
        ASSERT_EQ(IMWrSec(1, data.data()), 0) << s;  // each write is shown
    }
    ASSERT_EQ(IMWrHdr2(1, 1), 0);

    // The lambda captures nothing, so the window's number is its only way to the data. Each
    // nonzero result tells which group of checks failed, and it comes back as rc.
    int rc = session_test::as_other_program([] {
        if (IMOpen(2, "5", "old") != 0 || IMOpen(3, "5", "ro") != 0) return 1;
        int nx = 0, ny = 0, nz = 0, nw = 0, nt = 0, np = 0, sequence = 0, mode = 0;
        IMRtXY(2, &nx, &ny);
        IMRtZWTP(2, &nz, &nw, &nt, &np, &sequence);
        IMRtMode(2, &mode);
        if (nx != kNx || ny != kNy || nz != kNz || nw != kNw || nt != 1 || np != 1 ||
            sequence != 2 || mode != 6)
            return 2;
        float nm = 0, mn = 0, mx = 0, me = 0;
        if (IMRtWav2(2, 1, &nm) != 0 || nm != 594) return 3;
        if (IMRtWavMMM(2, 0, &mn, &mx, &me) != 0 || mx != 60000 || me != 2000) return 3;
        char titles[5 * IM_TITLE_BYTES] = {};
        int count = 0;
        // Titles lie in slots of IM_TITLE_BYTES, so the second starts one slot in. Two titles are
        // expected because the second IMWrHdr, called with 1, added to the first.
        if (IMRtLab(2, titles, &count) != 0 || count != 2 ||
            std::string(titles + IM_TITLE_BYTES) != "second title")
            return 4;
        // With conversion on, stream 3 delivers floats while stream 2 delivers the raw 16-bit
        // pixels of the same window.
        if (IMAlCon(3, 1) != 0) return 5;
        std::vector<uint16_t> raw(kNx * kNy);
        std::vector<float> floats(kNx * kNy);
        for (int s = 0; s < kSections; ++s) {
            int ints[8] = {}, z = s % kNz, w = s / kNz;
            float fl[32] = {};
            if (IMRtExHdrZWT(2, z, w, 0, ints, fl) != 0 || ints[1] != 10 * s || fl[1] != 100 + s)
                return 6;
            if (IMPosnZWT(2, z, w, 0) || IMPosnZWT(3, z, w, 0) || IMRdSec(2, raw.data()) ||
                IMRdSec(3, floats.data()))
                return 7;
            // A float holds any 16-bit integer exactly, so comparing for equality is right here.
            for (int i = 0; i < kNx * kNy; ++i)
                if (raw[i] != value(s, i) || floats[i] != float(value(s, i))) return 8;
        }
        return 0;
    });
    EXPECT_EQ(rc, 0);

    std::vector<int> list(IWRtMaxWin());
    int count = 0;
    ASSERT_EQ(IWRtAllWin(&count, list.data()), 1);
    EXPECT_NE(std::find(list.begin(), list.begin() + count, 5), list.begin() + count);
    ASSERT_EQ(IWRtDisWinList(&count, list.data()), 1);
    EXPECT_NE(std::find(list.begin(), list.begin() + count, 5), list.begin() + count);

    ASSERT_EQ(IMClose(1), 0);
    EXPECT_EQ(IKDeleteWin(5, 1), 1);
    EXPECT_EQ(IWIsWinExist(5), 0);
    // The process may end a little after the delete returns, so its exit is waited for.
    EXPECT_TRUE(ct_test::wait_until([&] { return gone(monitor); }, 10s));
}

// A window of 200 sections of 128 kB in a working set of 5 MB.
class SwappingWindow : public WindowStreamSession {
  protected:
    void configure() override {
        env_.dir().setenv("CT_WORKING_SET", "5");
        env_.dir().setenv("CT_WORKING_UNIT", "1");
        env_.dir().setenv("CT_TMP", env_.dir().path());
    }
};

// A section is 65536 pixels or 131072 bytes, and the window 26214400 bytes. The test's first check
// therefore allows a budget of at most 5242880 bytes, room for 40 sections.
constexpr int kBig = 256, kPlanes = 200, kPixels = kBig * kBig;

// 13 is odd, so over 65536 pixels i * 13 takes each 16-bit value once, and s * 257 only shifts
// them. Sections differ in the order of their values, not in the set.
uint16_t big_value(int s, int i) {
    return uint16_t((i * 13 + s * 257) & 0xffff);
}

// The plain total is 2147450880 for every section, so it cannot tell one from another; the sum
// weighted by pixel index depends on where the values lie.
struct Sums {
    long long total = 0, weighted = 0;
};
Sums sums_of(int s) {
    Sums r;
    for (int i = 0; i < kPixels; ++i) {
        r.total += big_value(s, i);
        // Widened before multiplying: 65535 * 65535 does not fit an int.
        r.weighted += (long long)big_value(s, i) * i;
    }
    return r;
}

// A program reading every section twice, forwards and backwards; 0 when all
// were right.
int read_every_section() {
    if (IMOpen(2, "5", "ro") != 0) return 1;
    std::vector<uint16_t> got(kPixels);
    for (int pass = 0; pass < 2; ++pass)
        for (int k = 0; k < kPlanes; ++k) {
            // The second pass runs from 199 down to 0, so it begins with the sections read last
            // and ends with those read longest ago.
            int s = pass == 0 ? k : kPlanes - 1 - k;
            if (IMPosn(2, s, 0) != 0 || IMRdSec(2, got.data()) != 0) return 2;
            for (int i = 0; i < kPixels; ++i)
                if (got[i] != big_value(s, i)) return 3;
        }
    return 0;
}

TEST_F(SwappingWindow, ReaderSeesEverySectionWhileTheySwapAndTheSaveIsWhole) {
    // The whole budget is a fifth of the window.
    ASSERT_LE((IW_imwin_ptr->workingUnitBytes + IW_imwin_ptr->workingSetBytes) * 5,
              uint64_t(kPlanes) * kPixels * 2);
    ASSERT_EQ(IMOpen(1, "5", "new"), 0);
    ASSERT_EQ(IMCrHdr3(1, kBig, kBig, kPlanes, 1, 1, 1, 2, 6), 0);
    ASSERT_EQ(IMAlDis2(1, 0), 0);
    std::vector<uint16_t> data(kPixels);
    auto write_section = [&](int s) {
        for (int i = 0; i < kPixels; ++i) data[i] = big_value(s, i);
        return IMPosn(1, s, 0) == 0 && IMWrSec(1, data.data()) == 0;
    };
    for (int s = 0; s < kPlanes; ++s) ASSERT_TRUE(write_section(s)) << s;
    ImageWindowRecord& rec = IW_imwin_ptr->windows[5];
    int swapped = 0;
    // With room for 40 sections, about 160 of the 200 cannot be in memory together; asking for
    // more than 100 with source 1 leaves a margin.
    for (int s = 0; s < kPlanes; ++s) swapped += rec.sections[s]->source == 1;
    EXPECT_GT(swapped, kPlanes / 2);

    // B reads while A keeps rewriting sections (with the same values), so
    // both load and write out sections through one working set.
    std::fflush(nullptr);
    // Output is flushed before the fork, or the child's own flush would print the parent's pending
    // text a second time.
    pid_t reader = fork();
    if (reader == 0) {
        // The child gives up the attachment it inherited and makes its own, as a separate program
        // would. 99 marks a failed attach, apart from the reader's codes 1 to 3.
        IWDetach();
        int rc = IWAttach() == 1 ? read_every_section() : 99;
        std::fflush(nullptr);
        // Leaves without exit handlers and without returning into the test, whose TearDown would
        // stop the session the parent still uses.
        _exit(rc);
    }
    ASSERT_GT(reader, 0);
    // If waitpid fails, the loop ends with this -1 still in place, which WIFEXITED does not accept
    // as a normal exit.
    int status = -1;
    // Rewrites for as long as the reader runs. 37 shares no factor with 200, so the walk 0, 37,
    // 74, 111, 148, 185, 22 and so on reaches every section before repeating.
    for (int k = 0; waitpid(reader, &status, WNOHANG) == 0; k = (k + 37) % kPlanes)
        ASSERT_TRUE(write_section(k)) << k;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    std::string saved = env_.file("saved.dv");
    ASSERT_EQ(IKSaveImage(5, saved.c_str()), 1);
    ASSERT_EQ(IMOpen(3, saved.c_str(), "ro"), 0);
    int nx = 0, ny = 0;
    IMRtXY(3, &nx, &ny);
    ASSERT_EQ(nx * 1000 + ny, kBig * 1000 + kBig);
    std::vector<uint16_t> got(kPixels);
    for (int s = 0; s < kPlanes; ++s) {
        // No positioning here: each read moves the stream on to the next section, so the loop also
        // checks the order in the file.
        ASSERT_EQ(IMRdSec(3, got.data()), 0) << s;
        for (int i = 0; i < kPixels; ++i) ASSERT_EQ(got[i], big_value(s, i)) << s << " " << i;
    }

    // The reference reader of the image-file tests, beside this source tree.
    fs::path script =
        fs::path(ct_test::source_dir(__FILE__)) / "../../imfile/tests/reference_image.py";
    ASSERT_TRUE(fs::exists(script)) << script;
    std::string command = "/usr/bin/python3 " + script.string() + " sums " + saved;
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string text;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    // The output is read to its end before pclose, so the script cannot block on a full pipe. A
    // nonzero exit fails the test and shows what it printed.
    ASSERT_EQ(pclose(p), 0) << text;
    std::istringstream in(text);
    std::string line;
    std::map<std::string, std::string> keys;
    int checked = 0;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string key;
        ls >> key;
        // Lines with another key keep just the first word after it, for the checks below.
        if (key != "sums") {
            ls >> keys[key];
            continue;
        }
        int s = -1;
        Sums r;
        ls >> s >> r.total >> r.weighted;
        Sums want = sums_of(s);
        EXPECT_EQ(r.total, want.total) << s;
        EXPECT_EQ(r.weighted, want.weighted) << s;
        ++checked;
    }
    // Without this count, output lacking "sums" lines would pass, as the loop would have compared
    // nothing.
    EXPECT_EQ(checked, kPlanes);
    EXPECT_EQ(keys["sections"], std::to_string(kPlanes));
    EXPECT_EQ(keys["mode"], "6");
    IMClose(1);
    EXPECT_EQ(IKDeleteWin(5, 1), 1);
}

TEST_F(WindowStreamSession, WindowWhoseDisplayProgramCannotStartIsGivenUpAtOnce) {
    // Removes the link alone; monitor_target_ remains for putting it back.
    fs::remove(monitor_);
    auto start = std::chrono::steady_clock::now();
    testing::internal::CaptureStderr();
    int window = 4;
    EXPECT_EQ(isimopen_(&window, "new"), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_NE(err.find("isimopen_ window 4: Timed out opening window\n"), std::string::npos) << err;
    // The failed open leaves the semaphore's id in the record. It is noted now because the next
    // open replaces it.
    const int stale = IW_imwin_ptr->windows[4].graphicsSemId;
    ASSERT_GT(stale, 0) << "the graphics semaphore made for the display process";
    fs::create_symlink(monitor_target_, monitor_);
    // With the program back the window can be made, and the semaphore of the
    // process that never started is gone.
    EXPECT_NE(isimopen_(&window, "new"), nullptr);
    EXPECT_NE(IW_imwin_ptr->windows[4].graphicsSemId, stale);
    // Cleared so that EINVAL can only come from semctl, which reports it for an id that no longer
    // exists.
    errno = 0;
    EXPECT_EQ(semctl(stale, 0, GETVAL), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(IKDeleteWin(4, 1), 1);
}

}  // namespace
