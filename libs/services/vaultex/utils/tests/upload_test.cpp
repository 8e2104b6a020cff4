// Uploads of all entries through the companion connector: the files reach
// the server whole, progress is reported in the interface thread, cancels
// and failing entries end the upload as they should, the space check
// refuses what does not fit, and a worker waiting for another program's
// lock is reported as running.

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "ct_test/process.hpp"
#include "utils_fixture.hpp"

using namespace utils_test;
using namespace vaultex_test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// What the two callbacks have seen of one upload. They receive no user pointer, so their results
// go to the file-wide g, which connected_context() resets and the test body reads after pumping.
struct Record {
    std::vector<int> percents;
    std::vector<std::string> statuses;
    bool off_thread = false;
    int done_calls = 0;
    // No case expects 99, so a code that was left unset cannot pass for success (0), cancel (1) or
    // failure (-1).
    int code = 99;
    std::string message;
    pthread_t ui{};
    VAULTEXUtilsContext* context = nullptr;
    // Called from the progress callback (cancels, lock releases).
    std::function<void(int)> on_progress;
};
Record g;

// The percent is stored before on_progress runs, so a hook that looks at g.percents finds the
// current report already counted. A null status becomes "", since a std::string cannot be built
// from a null pointer.
void progress(int percent, const char* status) {
    if (!pthread_equal(pthread_self(), g.ui)) g.off_thread = true;
    g.percents.push_back(percent);
    g.statuses.push_back(status ? status : "");
    if (g.on_progress) g.on_progress(percent);
}

void done(int code, const char* message) {
    if (!pthread_equal(pthread_self(), g.ui)) g.off_thread = true;
    // A count instead of a flag lets a case notice a second completion of the same upload.
    ++g.done_calls;
    g.code = code;
    g.message = message ? message : "";
}

class Upload : public UtilsTest {
  protected:
    void SetUp() override {
        UtilsTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so the failure has
        // to be tested here before env_ is used further.
        if (HasFatalFailure()) return;
        data_ = env_.file("data");
        fs::create_directories(data_);
    }

    // A file of `kb` kilobytes of random bytes in the data folder.
    std::string make_file(const std::string& name, size_t kb) {
        std::vector<unsigned char> bytes(kb * 1024);
        // The multiplier is odd, so a nonzero factor gives a nonzero seed; from zero the shifts
        // and xors below would yield nothing but zeros. The seed has no random part, so every run
        // writes the same bytes.
        uint64_t x = 0x9e3779b97f4a7c15ull * (kb * 7 + name.size());
        // kb * 1024 is a multiple of 8, so whole words fill the buffer and no tail is left.
        for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            std::memcpy(&bytes[i], &x, 8);
        }
        write_bytes(data_ + "/" + name, bytes);
        return data_ + "/" + name;
    }

    // In the child: a logged-in context with one entry per name, each to
    // P/D and the category G/C.
    static VAULTEXUtilsContext* connected_context(const std::vector<std::string>& names) {
        VAULTEXUtilsContext* c = nullptr;
        // Success is 1 here but 0 for the login below. The caller frees the returned context.
        CHECK(VAULTEXUtilsCreateContext(&c) == 1);
        VAULTEXUtilsCheckConnected(c, 0);
        CHECK(VAULTEXUtilsLoginDirect(c, "localhost", kUser, kPassword) == 0);
        CHECK(c->connected == 1);
        for (const std::string& n : names) {
            int i = VAULTEXUtilsAddFileSpec(c, n.c_str());
            CHECK(i >= 0);
            VAULTEXUtilsSetFileSpec(c, i, n.c_str(), "P", "D", "G", "C", "uploaded by a test");
        }
        // This wipes on_progress too, so a case must install its hook after this call. The calling
        // thread becomes the one that both callbacks are compared with, and it must also be the
        // one that pumps.
        g = Record{};
        g.ui = pthread_self();
        g.context = c;
        return c;
    }

    static bool finished() { return g.done_calls > 0; }

    std::string server(const std::string& name) const { return root_ + "/projects/P/D/" + name; }

    // True when cmp finds the two files equal.
    bool same(const std::string& a, const std::string& b) {
        // cmp exits with 0 for equal files and with a nonzero code both for a difference and for a
        // file it cannot open, so a missing upload counts as unequal.
        return ct_test::run_program({"/usr/bin/cmp", "-s", a, b}, env_.file("cmp.out"), 30s) == 0;
    }

    std::string data_;
};

TEST_F(Upload, ThreeFilesArriveWholeWithProgressInTheInterfaceThread) {
    env_.dir().setenv("CT_VAULTEX_CHUNK_DELAY_MS", "150");
    start();
    std::vector<std::string> names = {"one.dat", "two.dat", "three.dat"};
    for (const auto& n : names) make_file(n, 3 * 1024);
    in_child([&] {
        VAULTEXUtilsContext* c = connected_context(names);
        CHECK(VAULTEXUtilsUploadAll(c, data_.c_str(), progress, done) == 1);
        // One upload per context at a time.
        CHECK(VAULTEXUtilsUploadAll(c, data_.c_str(), progress, done) == 0);
        CHECK(pump_until(finished));
        CHECK_EQ(g.code, 0);
        CHECK_EQ(g.message, std::string("Finished"));
        // Also shows that the refused second call did not report a completion of its own.
        CHECK_EQ(g.done_calls, 1);
        CHECK(!g.off_thread);
        // With fewer than two reports the loop below would compare nothing and pass. Equal
        // neighbours are allowed, a drop is not.
        CHECK(g.percents.size() >= 2);
        for (size_t i = 1; i < g.percents.size(); ++i) CHECK(g.percents[i] >= g.percents[i - 1]);
        CHECK(g.percents.back() <= 100);
        CHECK_EQ(gxWatchVAULTEXUploadProgressId, XtIntervalId(0));
        CHECK_EQ(VAULTEX_AccessTestLock(), 0);
        VAULTEXUtilsFreeContext(c);
    });
    // The server's tree is checked in the parent, after the child has ended, where the EXPECT
    // macros can record failures for this case.
    for (const auto& n : names) {
        EXPECT_TRUE(same(server(n), data_ + "/" + n)) << n;
        std::error_code ec;
        EXPECT_TRUE(fs::is_symlink(root_ + "/categories/G/C/" + n, ec)) << n;
        // cmp follows the link, so this compares the content of its target.
        EXPECT_TRUE(same(root_ + "/categories/G/C/" + n, data_ + "/" + n)) << n;
    }
}

TEST_F(Upload, CancelInTheSecondFileKeepsTheFirstAndLeavesNoPart) {
    env_.dir().setenv("CT_VAULTEX_CHUNK_DELAY_MS", "200");
    start();
    std::vector<std::string> names = {"first.dat", "second.dat", "third.dat"};
    // Six chunks a file: the second file runs longer than the watch's period.
    for (const auto& n : names) make_file(n, 6 * 1024);
    in_child([&] {
        VAULTEXUtilsContext* c = connected_context(names);
        bool sent = false;
        g.on_progress = [&](int percent) {
            // Three files of equal size each make up a third of the total, so 34 to 65 percent
            // lies within the second one. The flag keeps later reports in that range from
            // cancelling again.
            if (!sent && percent > 33 && percent < 66) {
                sent = true;
                VAULTEXUtilsCancelUpload(g.context);
            }
        };
        CHECK(VAULTEXUtilsUploadAll(c, data_.c_str(), progress, done) == 1);
        CHECK(pump_until(finished));
        CHECK(sent);
        CHECK_EQ(g.code, 1);
        CHECK_EQ(g.message, std::string("Canceled"));
        CHECK_EQ(VAULTEX_AccessTestLock(), 0);
        VAULTEXUtilsFreeContext(c);
    });
    EXPECT_TRUE(same(server("first.dat"), data_ + "/first.dat"));
    EXPECT_FALSE(fs::exists(server("second.dat")));
    EXPECT_FALSE(fs::exists(server("third.dat")));
    for (const auto& e : fs::directory_iterator(root_ + "/projects/P/D"))
        EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
}

TEST_F(Upload, AMissingDatasetEndsWithThatRequestsError) {
    start();
    std::vector<std::string> names = {"a.dat", "b.dat", "c.dat"};
    for (const auto& n : names) make_file(n, 64);
    in_child([&] {
        VAULTEXUtilsContext* c = connected_context(names);
        // Replaces what connected_context() set for the third entry, index 2, so two good entries
        // come before the failing one.
        VAULTEXUtilsSetFileSpec(c, 2, "c.dat", "P", "Missing", nullptr, nullptr, nullptr);
        CHECK(VAULTEXUtilsUploadAll(c, data_.c_str(), progress, done) == 1);
        CHECK(pump_until(finished));
        CHECK_EQ(g.code, -1);
        CHECK(g.message.find("Missing") != std::string::npos);
        CHECK(g.message.find("Failed to set the current Dataset.") != std::string::npos);
        CHECK_EQ(VAULTEX_AccessTestLock(), 0);
        VAULTEXUtilsFreeContext(c);
    });
    // The entries ahead of the failing one stay on the server.
    EXPECT_EQ(read_bytes(server("a.dat")), read_bytes(data_ + "/a.dat"));
    EXPECT_EQ(read_bytes(server("b.dat")), read_bytes(data_ + "/b.dat"));
    EXPECT_FALSE(fs::exists(server("c.dat")));
}

TEST_F(Upload, NotEnoughServerSpaceUploadsNothing) {
    env_.dir().setenv("CT_VAULTEX_FREE_KB", "2000");
    start();
    make_file("x.dat", 1024);
    // A name beginning with "/" is used as it stands, without the folder.
    std::string elsewhere = env_.file("elsewhere.dat");
    {
        std::vector<unsigned char> bytes(1024 * 1024, 7);
        write_bytes(elsewhere, bytes);
    }
    in_child([&] {
        VAULTEXUtilsContext* c = connected_context({"x.dat", elsewhere});
        CHECK_EQ(VAULTEXUtilsAvailableServerDiskSpaceKb(c), 2000.0f);
        CHECK(VAULTEXUtilsUploadAll(c, data_.c_str(), progress, done) == 0);
        // Nothing has been pumped yet, so the refusal must have called done from within UploadAll
        // itself.
        CHECK_EQ(g.done_calls, 1);
        CHECK_EQ(g.code, -1);
        // The two files make 2048 KB, or 2.00 Mb, and the message asks for 0.10 more. The space is
        // 2000 / 1024 = 1.95 Mb.
        CHECK_EQ(g.message, std::string("Upload to WDS failed. Total space required: 2.10 Mb\n"
                                        "Server space available is 1.95 Mb.\n"));
        CHECK_EQ(c->state, int(VAULTEX_UPLOAD_FAILED));
        CHECK_EQ(gxWatchVAULTEXUploadProgressId, XtIntervalId(0));
        VAULTEXUtilsFreeContext(c);
    });
    EXPECT_FALSE(fs::exists(server("x.dat")));
    EXPECT_FALSE(fs::exists(server("elsewhere.dat")));
}

TEST_F(Upload, AWorkerWaitingForAnotherProgramsLockIsReportedAsRunning) {
    start();
    make_file("w.dat", 64);
    in_child([&] {
        // Another program of the session holds the lock until told to stop.
        int release[2];
        CHECK(pipe(release) == 0);
        std::fflush(nullptr);
        // The holder is forked before the login, so it inherits no connection to the server.
        pid_t holder = fork();
        if (holder == 0) {
            // The holder must give up its own copy of the write end, or its read would not see the
            // end of the pipe when the parent closes the other copy.
            close(release[1]);
            // The fork inherits its parent's attachment. It joins afresh so that the lock is held
            // under its own process id, which the parent waits for below.
            IWDetach();
            if (IWAttach() != 1) _exit(2);
            VAULTEX_AccessAcquireLock();
            char byte;
            // No byte is ever sent: closing the write end makes read return 0 and ends the loop,
            // while an interrupted read is repeated.
            while (read(release[0], &byte, 1) < 0 && errno == EINTR) {
            }
            VAULTEX_AccessReleaseLock();
            _exit(0);
        }
        close(release[0]);
        CHECK(ct_test::wait_until([&] { return VAULTEX_AccessTestLock() == holder; },
                                  std::chrono::seconds(20)));
        VAULTEXUtilsContext* c = connected_context({"w.dat"});
        g.on_progress = [&](int) {
            // The equality holds for one report only, so the descriptor is closed once. With >= a
            // later report would close a number that may by then belong to something else.
            if (g.percents.size() == 3) close(release[1]);
        };
        CHECK(VAULTEXUtilsUploadAll(c, data_.c_str(), progress, done) == 1);
        CHECK(pump_until(finished));
        CHECK(g.percents.size() >= 3);
        CHECK_EQ(g.code, 0);
        // The third report is stored before its hook lets the lock go, so these three were made
        // while the worker was still waiting.
        for (size_t i = 0; i < 3; ++i) CHECK_EQ(g.percents[i], 0);
        CHECK(ct_test::wait_child(holder, std::chrono::seconds(20)) >= 0);
        VAULTEXUtilsFreeContext(c);
    });
    EXPECT_EQ(read_bytes(server("w.dat")), read_bytes(data_ + "/w.dat"));
}

}  // namespace
