// The shared utilities: names, files, memory, matrices, directories, filters.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "ct_test/arena_env.hpp"
#include "imwin/imwin.h"
#include "session_fixture.hpp"

using ct_test::ArenaEnv;

namespace {

// Checks the library's general helpers, from file names and copying to matrices, directories and
// signals. Tests that need files or settings work in their own ArenaEnv, and the fixture drops the
// settings table afterwards. For rotations and disk space the expected numbers come from a small
// Python program whose printed output is parsed in the order it was written. The umask can only be
// read by setting it, so it is 0 for a moment and then put back; files that another thread creates
// in between would get the wrong mode.
mode_t umask_now() {
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// Output of a small Python program run with the system's numpy.
std::string python(const std::string& program) {
    // The shell gets the program between single quotes, so the program itself must contain none;
    // the callers use double quotes inside.
    std::string cmd = "/usr/bin/python3 -c '" + program + "'";
    FILE* p = popen(cmd.c_str(), "r");
    // If Python cannot be started the result is empty, and the caller's first attempt to parse a
    // number fails its ASSERT.
    if (!p) return {};
    std::string out;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
    return out;
}

class Utilities : public session_test::SettingsTest {};

TEST_F(Utilities, CompressedNames) {
    struct Case {
        const char* name;
        int gz;
        const char* stripped;
    };
    // The ending counts in upper or lower case, but only with something before it: ".gz" alone is
    // an ordinary name. "image.tgz" and "x.gzz" do not end in the suffix either.
    const Case cases[] = {
        {".gz", 0, ".gz"},
        {"a.gz", 1, "a"},
        {"image.GZ", 1, "image"},
        {"image.Gz", 1, "image"},
        {"image.tgz", 0, "image.tgz"},
        {"image", 0, "image"},
        {"x.gzz", 0, "x.gzz"},
        {"", 0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CheckGZName(c.name), c.gz) << c.name;
        char out[64];
        // A name without the suffix is still copied to out unchanged, so out can be used whatever
        // the result.
        EXPECT_EQ(StripGZName(c.name, out), c.gz) << c.name;
        EXPECT_STREQ(out, c.stripped) << c.name;
    }
}

TEST_F(Utilities, FileTypesFromTheFirstTwoBytes) {
    ArenaEnv env("ftype");
    struct Case {
        std::string bytes;
        int type;
    };
    // The order of the bytes matters, as BZ is known and ZB is not. Files with fewer than two
    // bytes give 0, the same as unknown contents; -1 is kept for a file that is missing.
    const Case cases[] = {{"\x1f\x8b\x08", 1}, {"\x1f\x9d", 2}, {"BZh9", 3},
                          {"ZB", 0},           {"x", 0},        {"", 0}};
    for (const auto& c : cases) {
        ct_test::write_file(env.file("f"), c.bytes);
        EXPECT_EQ(CheckFileType(env.file("f").c_str()), c.type) << c.bytes;
    }
    EXPECT_EQ(CheckFileType(env.file("missing").c_str()), -1);
}

TEST_F(Utilities, CopyFileCopiesWholeFilesAndRemovesAFailedTarget) {
    ArenaEnv env("copy");
    ct_test::write_file(env.file("empty"), "");
    // The result is the number of bytes copied, so 0 is success for an empty file and failure is
    // -1.
    EXPECT_EQ(CopyFile(env.file("empty").c_str(), env.file("empty.copy").c_str(), 0640), 0);
    struct stat st;
    ASSERT_EQ(stat(env.file("empty.copy").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // The size, 3158073 bytes, is no multiple of a megabyte, so a copy made in blocks has to
    // handle a shorter last one. The fixed seed gives the same contents in every run.
    std::string big(3 * (1 << 20) + 12345, '\0');
    std::mt19937 rng(7);
    for (auto& c : big) c = static_cast<char>(rng());
    ct_test::write_file(env.file("big"), big);
    EXPECT_EQ(CopyFile(env.file("big").c_str(), env.file("big.copy").c_str(), 0644),
              static_cast<long long>(big.size()));
    EXPECT_EQ(std::system(("cmp -s " + env.file("big") + " " + env.file("big.copy")).c_str()), 0);

    EXPECT_EQ(CopyFile(env.file("missing").c_str(), env.file("never").c_str(), 0644), -1);
    // A missing source must be noticed before a target is created.
    EXPECT_NE(access(env.file("never").c_str(), F_OK), 0);
    EXPECT_EQ(CopyFile(env.file("big").c_str(), env.file("no/such/dir").c_str(), 0644), -1);
    // Copying a file onto itself must not empty it.
    EXPECT_EQ(CopyFile(env.file("big").c_str(), env.file("big").c_str(), 0644), -1);
    EXPECT_EQ(ct_test::read_file(env.file("big")).size(), big.size());
    // A source that cannot be read to its end leaves no target behind.
    EXPECT_EQ(CopyFile(env.home().c_str(), env.file("dir.copy").c_str(), 0644), -1);
    EXPECT_NE(access(env.file("dir.copy").c_str(), F_OK), 0);
}

TEST_F(Utilities, CopyFileRefusesALinkAndKeepsTheOldTargetWhenItFails) {
    ArenaEnv env("copylink");
    ct_test::write_file(env.file("source"), "new contents");
    ct_test::write_file(env.file("elsewhere"), "not to be touched");
    ASSERT_EQ(symlink(env.file("elsewhere").c_str(), env.file("link").c_str()), 0);
    EXPECT_EQ(CopyFile(env.file("source").c_str(), env.file("link").c_str(), 0644), -1);
    struct stat st;
    // lstat looks at the link itself, where stat would follow it and describe the file behind it.
    ASSERT_EQ(lstat(env.file("link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ct_test::read_file(env.file("elsewhere")), "not to be touched");
    // The mode asked for, less the umask.
    EXPECT_EQ(CopyFile(env.file("source").c_str(), env.file("copy").c_str(), 0640), 12);
    ASSERT_EQ(stat(env.file("copy").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u & ~static_cast<unsigned>(umask_now()));
    EXPECT_EQ(ct_test::read_file(env.file("copy")), "new contents");

    // A source that cannot be read to its end leaves the old target whole
    // and no temporary file beside it.
    ct_test::write_file(env.file("kept"), "old contents");
    // The home directory serves as a source that can be opened but not read, which makes the copy
    // fail after it has begun.
    EXPECT_EQ(CopyFile(env.home().c_str(), env.file("kept").c_str(), 0644), -1);
    EXPECT_EQ(ct_test::read_file(env.file("kept")), "old contents");
    // Every name containing "kept" is counted, so a leftover temporary file named after the target
    // would make this 2.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(env.home()))
        entries += e.path().filename().string().find("kept") != std::string::npos;
    EXPECT_EQ(entries, 1);
}

TEST_F(Utilities, MallocIfNeededAndStructCompare) {
    int flags = 0;
    // The arguments are the present block, its size, the size wanted, whether to clear, and a flag
    // that is set to 1 when a block is allocated.
    auto* a = static_cast<char*>(MallocIfNeeded(nullptr, 0, 16, 0, &flags));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(flags, 1);
    std::memset(a, 'x', 16);
    // The call leaves the flag alone when the block is kept, so it is reset here to make that
    // visible.
    flags = 0;
    EXPECT_EQ(MallocIfNeeded(a, 16, 16, 0, &flags), a);  // kept, contents too
    EXPECT_EQ(a[15], 'x');
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(MallocIfNeeded(a, 16, 16, 1, &flags), a);  // cleared
    EXPECT_EQ(a[15], 0);
    // Growing from 16 to 32 bytes gives up a; from here on only b may be used, and it is b that
    // has to be freed.
    auto* b = static_cast<char*>(MallocIfNeeded(a, 16, 32, 0, &flags));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(flags, 1);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(b[i], 0);
    std::free(b);

    const char x[] = "abcd", y[] = "abce";
    // The strings differ in their fourth byte, so three bytes compare equal and four do not. A
    // length of 0 counts as equal.
    EXPECT_EQ(IWIsStructSame(x, y, 3), 1);
    EXPECT_EQ(IWIsStructSame(x, y, 4), 0);
    EXPECT_EQ(IWIsStructSame(x, y, 0), 1);
    EXPECT_EQ(iwisstructsame_(x, y, 4), 0);
}

TEST_F(Utilities, RotationMatricesAgreeWithNumpy) {
    const float angles[][3] = {{0, 0, 0},      {10, 20, 30}, {-45, 60, 5},
                               {170, -30, 80}, {0, 90, 0},   {33, 0, -120}};
    std::ostringstream prog;
    // The reference is the product Rx·Ry·Rz with angles in degrees. flatten prints it row by row,
    // which is the order of the nine floats in m.
    prog << "import numpy as np\n"
            "def rx(a): c,s=np.cos(a),np.sin(a); return np.array([[1,0,0],[0,c,-s],[0,s,c]])\n"
            "def ry(a): c,s=np.cos(a),np.sin(a); return np.array([[c,0,s],[0,1,0],[-s,0,c]])\n"
            "def rz(a): c,s=np.cos(a),np.sin(a); return np.array([[c,-s,0],[s,c,0],[0,0,1]])\n";
    for (auto& a : angles)
        prog << "m=rx(np.radians(" << a[0] << "))@ry(np.radians(" << a[1] << "))@rz(np.radians("
             << a[2] << "))\nprint(\" \".join(\"%.9f\"%v for v in m.flatten()))\n";
    // One Python run answers for all angles, so this loop must take them in the same order as the
    // loop that wrote the program.
    std::istringstream out(python(prog.str()));
    for (auto& a : angles) {
        float m[9];
        ASSERT_EQ(IWMatrixFromAngles(a, m), 0);
        for (int i = 0; i < 9; ++i) {
            double expected;
            ASSERT_TRUE(out >> expected) << "numpy gave no result";
            EXPECT_NEAR(m[i], expected, 2e-6)
                << a[0] << "," << a[1] << "," << a[2] << " element " << i;
        }
        // The round trip compares matrices and not angles, because several triples can describe
        // one rotation. With a middle angle of 90, for example, the first and third turns share an
        // axis.
        float back[3], again[9];
        ASSERT_EQ(IWAnglesFromMatrix(back, m), 0);
        IWMatrixFromAngles(back, again);
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(again[i], m[i], 1e-4) << "round trip " << a[0] << "," << a[1];
        float inv[9], id[9], col[3], r[3];
        IWInvertMatrix(m, inv);
        // Builds the product of m and inv one column at a time: column c of inv is gathered into
        // col, multiplied by m, and stored as column c of id.
        for (int c = 0; c < 3; ++c) {
            for (int k = 0; k < 3; ++k) col[k] = inv[3 * k + c];
            IWVectorMatrixMult(m, col, r);
            for (int k = 0; k < 3; ++k) id[3 * k + c] = r[k];
        }
        // In a 3 by 3 matrix stored as nine values, indices 0, 4 and 8 are the diagonal.
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(id[i], i % 4 == 0 ? 1.0 : 0.0, 1e-5);
    }
    // back starts at 1 so that the zeros expected below must have been written by the call.
    float zero[3] = {0, 0, 0}, identity[9], back[3] = {1, 1, 1};
    IWMatrixFromAngles(zero, identity);
    IWAnglesFromMatrix(back, identity);
    EXPECT_EQ(back[0], 0);
    EXPECT_EQ(back[1], 0);
    EXPECT_EQ(back[2], 0);

    // Stretching x by 2 makes this no rotation. The call must answer -1 and also overwrite the 5s
    // with zeros, so no stale angles remain.
    float doubled[9] = {2, 0, 0, 0, 1, 0, 0, 0, 1};
    float got[3] = {5, 5, 5};
    testing::internal::CaptureStderr();
    EXPECT_EQ(IWAnglesFromMatrix(got, doubled), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("IWAnglesFromMatrix"), std::string::npos);
    EXPECT_EQ(got[0], 0);
    EXPECT_EQ(got[2], 0);

    float a[3] = {1, 2, 3}, b[3] = {0.5f, -2, 4}, s[3];
    IWVectorVectorAdd(a, b, s);
    EXPECT_EQ(s[2], 7);
    iwvectorvectorsub_(a, b, s);
    EXPECT_EQ(s[0], 0.5f);
}

TEST_F(Utilities, RecentDirectoriesMoveToTheTop) {
    ArenaEnv env("recent");
    // Each call puts its directory on top and adds a missing final slash, so B, D/, A gives A/ D/
    // B/. The 3 is the length of the list and T names it.
    for (const char* d : {"B", "D/", "A"}) ASSERT_EQ(IWSetRecentDirectory(d, 3, "T"), 1);
    auto list = [] {
        std::string s;
        for (int i = 1; i <= 3; ++i) {
            const char* v = IWGetRecentDirectory("T", i);
            s += v ? v : "-";
            s += " ";
        }
        return s;
    };
    EXPECT_EQ(list(), "A/ D/ B/ ");
    // D is compared after the slash is added, so it matches the stored D/ and that entry moves up
    // instead of appearing twice.
    EXPECT_EQ(IWSetRecentDirectory("D", 3, "T"), 1);
    EXPECT_EQ(list(), "D/ A/ B/ ");
    // From A/, D/, B/ a new directory pushes B/ out.
    IWSetRecentDirectory("A/", 3, "T");
    EXPECT_EQ(list(), "A/ D/ B/ ");
    IWSetRecentDirectory("E", 3, "T");
    EXPECT_EQ(list(), "E/ A/ D/ ");
    IWSetRecentDirectory("E/", 3, "T");  // already on top
    EXPECT_EQ(list(), "E/ A/ D/ ");
    // A null directory is refused with -1.
    EXPECT_EQ(IWSetRecentDirectory(nullptr, 3, "T"), -1);
    EXPECT_EQ(IWGetRecentDirectory(std::string(60, 't').c_str(), 1), nullptr);  // key too long
}

TEST_F(Utilities, InstallAndTemporaryDirectories) {
    ArenaEnv env("dirs");
    char buf[300];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(IWRetBaseDirectory(buf), 1);
    EXPECT_EQ(std::string(buf), env.base());

    // The base has 300 characters. The call keeps 255 and a terminator, so a caller's buffer needs
    // 256 bytes; the '#' at index 256 shows where writing must stop.
    std::string long_base = "/" + std::string(299, 'b');
    IWSetConfig("CT_BASE", long_base.c_str());
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(iwretbasedirectory_(buf), 1);
    EXPECT_EQ(std::strlen(buf), 255u);
    EXPECT_EQ(buf[256], '#');  // nothing written past the 256 bytes

    EXPECT_EQ(IWRetSHMDirectory(buf), 1);
    EXPECT_STREQ(buf, "/tmp");
    IWSetConfig("LV_TMP", "/var/lv");
    IWRetSHMDirectory(buf);
    EXPECT_STREQ(buf, "/var/lv");
    // GM_TMP now wins although LV_TMP is still set; /tmp above was the fallback with neither.
    IWSetConfig("GM_TMP", "/var/gm");
    iwretshmdirectory_(buf);
    EXPECT_STREQ(buf, "/var/gm");
}

TEST_F(Utilities, BaseDirectoryDefaultIsStoredUnderAllThreeKeys) {
    ArenaEnv env("base0");
    env.dir().unsetenv("CT_BASE");
    // With CT_BASE unset the lookup may complain about a missing file under the default base; the
    // capture keeps that out of the test's output.
    testing::internal::CaptureStderr();
    char buf[256];
    EXPECT_EQ(IWRetBaseDirectory(buf), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(buf, "/usr/local/Celestor");
    for (const char* key : {"CT_BASE", "GMBASE", "LV_BASE"}) {
        const char* v = IWGetConfig(key);
        ASSERT_NE(v, nullptr) << key;
        EXPECT_STREQ(v, "/usr/local/Celestor") << key;
    }
}

TEST_F(Utilities, FilterNamesFromTheConfigTable) {
    ArenaEnv env("probe");
    // The table is written before the first question, so the names asked for below can come from
    // it.
    ct_test::write_file(env.base() + "/config/EXEMFilterNames.txt",
                        "// excitation and emission filters\n"
                        "EX 0 DAPI\n"
                        "EX 1 FITC  extra words\n"
                        "EM 0 Blue\n"
                        "EM 1 Green\n"
                        "EMX 2 Odd\n"
                        "XX 3 Skipped\n"
                        "E\n");
    struct Case {
        int kind, position;
        const char* name;
    };
    // Kind 0 takes the EX lines and kind 1 the EM lines, and a name is a single word, so "extra
    // words" is dropped. EMX counts as kind 0, which puts Odd at 0,2 and leaves 1,2 empty. The XX
    // line and the short E line are passed over, and a position without an entry gives an empty
    // string.
    const Case cases[] = {{0, 0, "DAPI"}, {0, 1, "FITC"}, {1, 0, "Blue"}, {1, 1, "Green"},
                          {0, 2, "Odd"},  {1, 2, ""},     {0, 3, ""},     {1, 7, ""}};
    for (const auto& c : cases)
        EXPECT_STREQ(IWRtProbeName(c.kind, c.position), c.name) << c.kind << "," << c.position;
}

TEST_F(Utilities, DiskSpaceAgreesWithStatvfs) {
    ArenaEnv env("disk");
    // The folder's file system is shared with the other tests, whose files
    // come and go (by a gigabyte and more while a large volume is written):
    // the answer must lie within what Python reads just before and just
    // after it, give or take half a percent of the file system.
    const std::string program = "import os\ns=os.statvfs(\"" + env.home() +
                                "\")\nprint(s.f_bavail*s.f_frsize/1048576.0, "
                                "100-100.0*s.f_bavail/s.f_blocks, s.f_blocks*s.f_frsize/1048576.0)";
    double before_available = -1, before_used = -1, after_available = -1, after_used = -1;
    double size = -1;
    std::istringstream before(python(program));
    ASSERT_TRUE(before >> before_available >> before_used >> size);
    float available = -1, used = -1;
    ASSERT_EQ(IWAvailDiskSpace(env.home().c_str(), &available, &used), 1);
    std::istringstream after(python(program));
    ASSERT_TRUE(after >> after_available >> after_used);
    // One megabyte plus half a percent of the size: a file system of 100000 MB allows 501 MB
    // either way.
    const double slack = 1 + size * 0.005;
    EXPECT_GE(available, std::min(before_available, after_available) - slack);
    EXPECT_LE(available, std::max(before_available, after_available) + slack);
    EXPECT_GE(used, std::min(before_used, after_used) - 0.5);
    EXPECT_LE(used, std::max(before_used, after_used) + 0.5);
    testing::internal::CaptureStderr();
    // A failed call answers 0 and also clears both outputs, which still held the figures from the
    // successful call.
    EXPECT_EQ(IWAvailDiskSpace("/no/such/path", &available, &used), 0);
    EXPECT_NE(
        testing::internal::GetCapturedStderr().find("getting file system status for /no/such/path"),
        std::string::npos);
    EXPECT_EQ(available, 0);
    EXPECT_EQ(used, 0);

    char type[64];
    if (access("/etc/mtab", R_OK) == 0) {
        EXPECT_EQ(GetFSType("/", type, sizeof type), 1);
        EXPECT_GT(std::strlen(type), 0u);
    }
    // An unknown path gives -1 here, whereas IWAvailDiskSpace answers 0 for the same path.
    EXPECT_EQ(GetFSType("/no/such/path", type, sizeof type), -1);
}

TEST_F(Utilities, SignalsAndSleeping) {
    // The handler is a lambda without captures and can reach only a static variable; volatile
    // sig_atomic_t is the type a handler may write.
    static volatile sig_atomic_t caught = 0;
    caught = 0;  // from an earlier run in this process
    ASSERT_EQ(SigCatch(SIGUSR1, [](int) { caught = 1; }), 0);
    ASSERT_EQ(SigHold(SIGUSR1), 0);
    // The signal is blocked at this point, so it stays pending, and the handler runs only when
    // SigRelease unblocks it.
    raise(SIGUSR1);
    EXPECT_EQ(caught, 0);  // held
    ASSERT_EQ(SigRelease(SIGUSR1), 0);
    EXPECT_EQ(caught, 1);
    // The default action is restored so that the handler does not stay installed for later tests
    // in the process.
    signal(SIGUSR1, SIG_DFL);
    EXPECT_EQ(IWUSleep(10), 0);
    EXPECT_EQ(MicroSleep(0), 0);
    EXPECT_EQ(GetWindowManager(), 1);
    testing::internal::CaptureStdout();
    PrintBackTrace();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("    "), std::string::npos);
}

}  // namespace
