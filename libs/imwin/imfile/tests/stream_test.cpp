// Streams: numbers, names, open attributes, reuse of a slot, access checks,
// error texts.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include "ct_test/unprivileged.hpp"
#include "ct_test/wait.hpp"
#include "imfile_fixture.hpp"

using ImageStreams = ImageFileTest;

// Streams are numbered from 1 to 10000, so 0 and 10001 are the nearest numbers on either side. A
// bad number makes the open return 1, while a number in range with no open stream, such as 77,
// gives 3 on reading.
TEST_F(ImageStreams, StreamNumbersOutsideTableAreRefused) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(IMOpen(0, path("a").c_str(), "new"), 1);
    EXPECT_EQ(IMOpen(10001, path("a").c_str(), "new"), 1);
    EXPECT_EQ(IMRdSec(77, nullptr), 3);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("IMOpen 0: invalid stream number.\n"), std::string::npos);
    EXPECT_NE(err.find("IMOpen 10001: invalid stream number.\n"), std::string::npos);
    EXPECT_NE(err.find("IMRdSec 77: internal stream numbering error.\n"), std::string::npos);
    EXPECT_EQ(IMRtMaxNumStreams(), 10000);
    EXPECT_EQ(IMRtWID(-4), -1);
    EXPECT_EQ(IMRtWID(0), 0);
}

TEST_F(ImageStreams, NameSelectsWindowOrFile) {
    struct Case {
        const char* name;
        int kind, window;
    };
    // A leading number up to 1023 selects a window, and letters after it are ignored: "12ab" gives
    // window 12. Everything else here is a file: 1024 is just past the range, and "012" is not
    // read as 12.
    const Case cases[] = {{"12", 0, 12}, {"12ab", 0, 12}, {"1023", 0, 1023}, {"1024", 1, 0},
                          {"012", 1, 0}, {"12345", 1, 0}, {"a.img", 1, 0},   {"0", 1, 0}};
    for (const Case& c : cases) {
        // No row expects -1, so an output left unset would be noticed for file names too, where
        // the window has to come back as 0.
        int window = -1;
        EXPECT_EQ(IMRtStreamTypeFromName(c.name, &window), c.kind) << c.name;
        EXPECT_EQ(window, c.window) << c.name;
    }
    testing::internal::CaptureStderr();
    // An empty name is neither a window nor a file: it gives 504 instead of 0 or 1, here with a
    // null output pointer as well.
    EXPECT_EQ(IMRtStreamTypeFromName("", nullptr), 504);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "IMRtStreamTypeFromName: invalid stream name.\n");
}

TEST_F(ImageStreams, WindowNamesWithoutSessionFailToOpen) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The digits send this open the window way, which needs a session. The failure shows on both
    // standard output and standard error, hence the two captures.
    EXPECT_EQ(IMOpen(5, "12", "old"), 803);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("IMOpen: unable to open window connected to stream 5.\n"), std::string::npos)
        << err;
    EXPECT_NE(testing::internal::GetCapturedStdout().find("-- Could not attach!"),
              std::string::npos);
    EXPECT_FALSE(IMCheckStreamQuiet(5));
}

TEST_F(ImageStreams, DatabaseNamesWithoutSessionFailToOpen) {
    // Read-only database names skip the file checks; without a session the
    // database client refuses them and the stream adds no message of its
    // own. Other modes are refused by the file checks.
    testing::internal::CaptureStderr();
    EXPECT_EQ(IMOpen(5, "VAULTEX:pdi:project/dataset/image", "ro"), 206);
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("IMOpen 5"), std::string::npos);
    testing::internal::CaptureStderr();
    // 202 is also the code for a missing file, so in this mode the database name was looked up
    // like an ordinary path.
    EXPECT_EQ(IMOpen(5, "vaultex:pdi:project/dataset/image", "old"), 202);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(IMCheckStreamQuiet(5));
}

TEST_F(ImageStreams, AttributesSelectModeAndBuffering) {
    std::string f = path("attr.dv");
    make_file(1, f, 4, 4, 2, 1, 1, 6);
    struct Case {
        const char* attribute;
        int rc;
    };
    // Upper and lower case are equal, and text after the mode word, set off by an underscore or a
    // blank, does not spoil it: "old xyz" opens. "read" is not taken for "ro".
    const Case cases[] = {{"RO", 0},     {"ro_unbuffered", 0}, {"OLD_buffered", 0},
                          {"append", 0}, {"old xyz", 0},       {"read", 201},
                          {"", 201},     {"Scratch", 0}};
    for (const Case& c : cases) {
        // Searching backwards from position 0 tests for a prefix. The scratch row gets a path of
        // its own so that the two sections in f are still there for the append check below.
        std::string name = std::string(c.attribute).rfind("Scratch", 0) == 0 ? path("s.dv") : f;
        testing::internal::CaptureStderr();
        EXPECT_EQ(open(2, name, c.attribute), c.rc) << c.attribute;
        std::string err = testing::internal::GetCapturedStderr();
        // A refused attribute must leave the slot empty, so there is nothing to close and the loop
        // moves on.
        if (c.rc == 201) {
            EXPECT_NE(err.find("is an invalid stream attribute."), std::string::npos);
            EXPECT_EQ(IMCheckStreamQuiet(2), false);
            continue;
        }
        if (c.rc == 0) {
            EXPECT_EQ(IMClose(2), 0);
        }
    }
    // "New file" reads as "new".
    ASSERT_EQ(open(3, path("nf.dv"), "New file"), 0);
    EXPECT_EQ(IMClose(3), 0);
    // Append stands after the last section: the next write adds a section
    // and the ones before stay.
    ASSERT_EQ(open(4, f, "append"), 0);
    std::vector<uint16_t> sec(16, 9);
    ASSERT_EQ(IMWrSec(4, sec.data()), 0);
    ASSERT_EQ(IMClose(4), 0);
    auto b = read_bytes(f);
    // A 4 x 4 section of 16-bit pixels takes 32 bytes, so two old sections and one new one follow
    // the 1024-byte header. Section 1 still starts with 10, and the appended one starts at 1024 +
    // 64.
    EXPECT_EQ(b.size(), 1024u + 3 * 32u);
    EXPECT_EQ(at<uint16_t>(b, 1024 + 32), 10);
    EXPECT_EQ(at<uint16_t>(b, 1024 + 64), 9);
}

TEST_F(ImageStreams, ReusedSlotClosesPreviousFileAndStartsFresh) {
    std::string f = path("one.dv"), g = path("two.dv");
    make_file(1, f, 4, 4, 1, 1, 1, 6);
    make_file(2, g, 2, 2, 3, 1, 1, 0);
    ASSERT_EQ(open(5, f, "ro"), 0);
    // This leaves a trace in slot 5: if the second open kept the old stream's state, the flag read
    // back below would be 1.
    ASSERT_EQ(IMAlCon(5, 1), 0);
    testing::internal::CaptureStderr();
    ASSERT_EQ(open(5, g, "ro"), 0);
    std::string err = testing::internal::GetCapturedStderr();
    // The notice carries the name given to the new open, not the name of the file being closed.
    EXPECT_NE(err.find("IMOpen 5: stream (name " + g + ") is already open. Continuing...\n"),
              std::string::npos);
    int flag = -1, nx = 0, ny = 0;
    IMRtCon(5, &flag);
    IMRtXY(5, &nx, &ny);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(nx, 2);
    // Four bytes hold a 2 x 2 section as stored, which relies on conversion being off again after
    // the reopen.
    std::vector<uint8_t> sec(4);
    ASSERT_EQ(IMRdSec(5, sec.data()), 0);
    EXPECT_EQ(sec[1], 1);
}

TEST_F(ImageStreams, MissingFileLeavesSlotEmpty) {
    testing::internal::CaptureStderr();
    // Modes that use an existing file fail on the file itself with 202; "new" needs only the
    // directory and fails with 203 when that is missing.
    EXPECT_EQ(IMOpen(6, path("none.dv").c_str(), "ro"), 202);
    EXPECT_EQ(IMOpen(6, path("none.dv").c_str(), "old"), 202);
    EXPECT_EQ(IMOpen(6, path("no/dir/x.dv").c_str(), "new"), 203);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("IMOpen 6: unable to find file\n" + path("none.dv") + "\n"),
              std::string::npos);
    EXPECT_NE(err.find("IMOpen 6: unable to find directory:\n        " + path("no/dir") + "\n"),
              std::string::npos);
    EXPECT_FALSE(IMCheckStreamQuiet(6));
}

TEST_F(ImageStreams, NewUnbufferedTruncatesExistingFile) {
    std::string f = path("trunc.dv");
    // The filler is far longer than the finished file, so a tail left over from it would show in
    // the size check: 1024 header bytes plus 4 pixels make 1028.
    write_bytes(f, std::vector<unsigned char>(100000, 0xAB));
    ASSERT_EQ(open(1, f, "new_unbuffered"), 0);
    ASSERT_EQ(IMCrHdr3(1, 2, 2, 1, 1, 1, 1, 2, 0), 0);
    ASSERT_EQ(IMAlExHdrInfo(1, 0, 0, 0, 0), 0);
    ASSERT_EQ(IMWrHdr2(1, 0), 0);
    std::vector<uint8_t> sec = {1, 2, 3, 4};
    ASSERT_EQ(IMWrSec(1, sec.data()), 0);
    ASSERT_EQ(IMClose(1), 0);
    auto b = read_bytes(f);
    EXPECT_EQ(b.size(), 1028u);
}

TEST_F(ImageStreams, UnbufferedStreamsReadAndWrite) {
    std::string f = path("u.dv");
    make_file(1, f, 5, 3, 2, 1, 1, 7);
    ASSERT_EQ(open(2, f, "old_unbuffered"), 0);
    std::vector<int32_t> sec(15);
    ASSERT_EQ(IMPosn(2, 1, 0), 0);
    ASSERT_EQ(IMRdSec(2, sec.data()), 0);
    // The test pixels count up through a section from ten times its number, so the last of the 15
    // in section 1 is 10 + 14 = 24.
    EXPECT_EQ(sec[14], 24);
    for (auto& v : sec) v = -v;
    // Section 1, negated, is written over section 0, whose last pixel was 14. Finding -24 there
    // shows that the position was followed when the stream turned from reading to writing.
    ASSERT_EQ(IMPosn(2, 0, 0), 0);
    ASSERT_EQ(IMWrSec(2, sec.data()), 0);
    ASSERT_EQ(IMClose(2), 0);
    auto b = read_bytes(f);
    // The extended header lies between the main header and the sections, and its size is read from
    // byte 92. The last pixel of section 0 then starts 4 * 14 = 56 bytes into the data.
    int ext = at<int32_t>(b, 92);
    EXPECT_EQ(at<int32_t>(b, size_t(1024 + ext + 4 * 14)), -24);
}

TEST_F(ImageStreams, FileSyncNeedsBufferedFile) {
    std::string f = path("sync.dv");
    make_file(1, f, 2, 2, 1, 1, 1, 0);
    ASSERT_EQ(open(2, f, "old"), 0);
    EXPECT_EQ(IMFileSync(2), 0);
    ASSERT_EQ(open(3, f, "ro_unbuffered"), 0);
    EXPECT_EQ(IMFileSync(3), 1);
}

TEST_F(ImageStreams, ErrorTexts) {
    EXPECT_STREQ(IMRtErrText(0), "No error");
    EXPECT_STREQ(IMRtErrText(999), "Unspecified error");
    EXPECT_STREQ(IMRtErrText(601), IMRtErrText(602));
    EXPECT_STREQ(IMRtErrText(601), "Invalid section number");
    EXPECT_STREQ(IMRtErrText(201), "Invalid stream attribute (use: new, old, append, ro, etc)");
    EXPECT_STREQ(IMRtErrText(812), "Invalid dislay scale values");
    EXPECT_STREQ(IMRtErrText(510), "Unspecified error");
    EXPECT_STREQ(IMRtErrText(905), "16-bit complex numbers not supported");
}

TEST_F(ImageStreams, RetiredFunctionsSayUnsupported) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(IMWrPal(3), 904);
    EXPECT_EQ(IMInterp(0), 904);
    EXPECT_EQ(IMClLim(3), 904);
    // These two print their message but return 0, so a caller cannot tell from the result that
    // nothing was done.
    EXPECT_EQ(IMRtExt(3), 0);
    EXPECT_EQ(IMAlTltRot(3), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "IMWrPal 3: unsupported function.\nIMInterp: unsupported function.\n"
              "IMClLim: unsupported function.\nIMRtExt: function not supported.\n"
              "IMAlTltRot: function not supported.\n");
}

TEST_F(ImageStreams, AccessRefusedForUnprivilegedUser) {
    ASSERT_TRUE(ct_test::can_run_unprivileged()) << "scripts/setup creates ctuser";
    std::string folder = ct_test::make_shared_folder("imacc");
    ASSERT_FALSE(folder.empty());
    std::string locked = folder + "/locked.dv";
    std::string readable = folder + "/readable.dv";
    make_file(1, locked, 2, 2, 1, 1, 1, 0);
    make_file(2, readable, 2, 2, 1, 1, 1, 0);
    // Setting the modes explicitly keeps the umask out of the test. The other user can read
    // neither byte of a 0600 file, and can read but not write a 0644 one.
    chmod(locked.c_str(), 0600);
    chmod(readable.c_str(), 0644);
    std::string closed_dir = folder + "/closed";
    mkdir(closed_dir.c_str(), 0755);
    // Each failed check sets a bit of its own, so the result names the culprits: 20 would be 4 +
    // 16, the new file in the closed folder and the file check.
    int rc = ct_test::run_unprivileged([&] {
        int bad = 0;
        if (IMOpen(1, locked.c_str(), "ro") != 205) bad |= 1;
        if (IMOpen(1, readable.c_str(), "old") != 204) bad |= 2;
        if (IMOpen(1, (closed_dir + "/new.dv").c_str(), "new") != 204) bad |= 4;
        if (IMOpen(1, readable.c_str(), "ro") != 0) bad |= 8;
        if (IMCheckFile(locked.c_str()) != 205) bad |= 16;
        return bad;
    });
    ct_test::remove_tree(folder);
    EXPECT_EQ(rc, 0);
}

TEST_F(ImageStreams, HighestFreeNumberUntilTableIsFull) {
    std::string f = path("many.dv");
    make_file(1, f, 1, 1, 1, 1, 1, 0);
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    // Each unbuffered stream holds a descriptor, so 10000 of them need more than the usual soft
    // limit. It can be raised only as far as the hard limit, and is read again to see what was
    // granted.
    if (lim.rlim_cur < 10100) {
        lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 10100);
        setrlimit(RLIMIT_NOFILE, &lim);
        getrlimit(RLIMIT_NOFILE, &lim);
    }
    if (lim.rlim_cur < 10100) GTEST_SKIP() << "needs 10100 descriptors";
    int stream = 0;
    ASSERT_EQ(IMOpen2(&stream, f.c_str(), "ro_unbuffered"), 0);
    EXPECT_EQ(stream, 10000);
    // IMOpen2 has just taken 10000, the highest free number, so filling 1 to 9999 leaves no slot.
    // The next IMOpen2 must then fail and set the number to 0.
    for (int n = 1; n < 10000; ++n) ASSERT_EQ(IMOpen(n, f.c_str(), "ro_unbuffered"), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(IMOpen2(&stream, f.c_str(), "ro"), 110);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "IMOpen2: no available streams. Max allowed is 10000.\n");
    EXPECT_EQ(stream, 0);
    for (int n = 1; n <= 10000; ++n) ASSERT_EQ(IMClose(n), 0);
}

TEST_F(ImageStreams, DescriptorZeroIsAValidFile) {
    // Without standard input the unbuffered open gets descriptor 0.
    std::string f = path("fd0.dv");
    // Flushing before the fork keeps the child from inheriting pending output that it could write
    // a second time.
    std::fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(0);
        // The first failure is kept in rc and the calls after it are skipped, since each step
        // needs the one before.
        int rc = IMOpen(1, f.c_str(), "new_unbuffered");
        rc = rc ? rc : IMCrHdr3(1, 2, 1, 1, 1, 1, 1, 2, 0);
        rc = rc ? rc : IMAlExHdrInfo(1, 0, 0, 0, 0);
        rc = rc ? rc : IMWrHdr2(1, 0);
        uint8_t px[2] = {5, 6};
        rc = rc ? rc : IMWrSec(1, px);
        rc = rc ? rc : IMClose(1);
        // The descriptor was closed: 0 is free again.
        int again = ::open("/dev/null", O_RDONLY);
        // open returns the lowest free descriptor, so getting 0 proves that IMClose released it.
        // _exit ends the child here without running the test framework's remaining work a second
        // time.
        _exit(rc == 0 && again == 0 ? 0 : 1);
    }
    int status = ct_test::wait_child(pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    auto b = read_bytes(f);
    // Two pixels after the 1024-byte header; the size is asserted first because the next line
    // indexes the last byte.
    ASSERT_EQ(b.size(), 1026u);
    EXPECT_EQ(b[1025], 6);
}
