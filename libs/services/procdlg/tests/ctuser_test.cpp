// Batch runs as the unprivileged user ctuser in a session of that user's
// own: the cases that root's access rights would hide.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "ct_test/ctuser_base.hpp"
#include "ct_test/unprivileged.hpp"
#include "procdlg_fixture.hpp"

namespace {

using procdlg_test::exists;
using procdlg_test::Shape;

// The test process prepares inputs and inspects results itself, while the launcher and the test
// program run as ctuser through base_.run. Everything ctuser needs is first staged under base_,
// and the session uses the names of env_. The order in SetUp matters: libraries, programs,
// configuration and environment must be in place before the launcher starts.
class ProcdlgAsCtuser : public testing::Test {
  protected:
    void SetUp() override {
        // The skip leaves SetUp at once, but TearDown still runs; started_ is false then, so no
        // session is stopped.
        if (!ct_test::can_run_unprivileged()) GTEST_SKIP() << "ctuser is missing";
        ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
        env_.dir().unsetenv("LV_DATA");
        ASSERT_TRUE(base_.ok());
        ASSERT_TRUE(base_.stage_libraries());
        for (const char* program :
             {"session_launcher", "Monitor", "VAULTEX_Connector", "procdlg_testprog"})
            ASSERT_TRUE(base_.stage_program(program)) << program << " is not staged";
        // With an error code given, a failed copy is reported by the assertion below with its
        // reason and does not throw.
        std::error_code ec;
        std::filesystem::copy(env_.base() + "/config", base_.base() + "/config",
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing,
                              ec);
        ASSERT_FALSE(ec) << ec.message();
        // The session's names are those of the arena environment, which
        // removes whatever is left of it.
        base_.setenv("USER", env_.user());
        base_.setenv("LOGNAME", env_.user());
        base_.setenv("CT_SIZE", "64");
        base_.setenv("PROCDLG_TEST_BATCH", "1");
        sink_ = base_.file("dialogs.txt");
        base_.setenv("WM_DIALOG_SINK", sink_);
        ASSERT_EQ(launcher("start"), 0) << ct_test::read_file(base_.file("launcher.log"));
        // Set only after a successful start, so that TearDown does not try to stop a session that
        // never came up.
        started_ = true;
    }
    void TearDown() override {
        if (started_) {
            EXPECT_EQ(launcher("stop"), 0) << ct_test::read_file(base_.file("launcher.log"));
        }
        // The registry's name ends in the USER value set above, which is env_'s user and not
        // ctuser.
        std::remove(("/tmp/.Celestor_PIDS_" + env_.user()).c_str());
    }
    int launcher(const char* command) {
        const std::string log = base_.file("launcher.log");
        return base_.run([&] {
            return ct_test::run_program({base_.program("session_launcher"), command}, log);
        });
    }
    // Runs the test program as ctuser; its exit status, its output in `output`.
    int run(const std::vector<std::string>& args, std::string* output) {
        std::vector<std::string> argv{base_.program("procdlg_testprog")};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string log = base_.file("run.log");
        // Removes the log of an earlier run, so that `output` holds the text of this run alone.
        std::remove(log.c_str());
        int status = base_.run([&] { return ct_test::run_program(argv, log); });
        *output = ct_test::read_file(log);
        return status;
    }
    // An input of the shape written through the image library, handed to
    // ctuser.
    void write_input(const std::string& path, const Shape& s) {
        ASSERT_EQ(IMOpen(40, path.c_str(), "new"), 0);
        ASSERT_EQ(IMCrHdr3(40, s.nx, s.ny, s.nz, int(s.waves.size()), s.nt, s.np, 0, s.mode), 0);
        ASSERT_EQ(IMAlWav(40, int(s.waves.size()), s.waves.data()), 0);
        ASSERT_EQ(IMWrHdr2(40, 1), 0);
        IMAlCon(40, 1);
        // All pixels are 7, which is why the closing header can give 7 as minimum, maximum and
        // mean without measuring anything.
        std::vector<float> plane(size_t(s.nx) * size_t(s.ny), 7);
        for (int z = 0; z < s.nz; ++z) {
            // Only the first wavelength, time point and panel are written, which covers the
            // default shape the test here uses.
            ASSERT_EQ(IMPosnZWTP(40, z, 0, 0, 0), 0);
            ASSERT_EQ(IMWrSec(40, plane.data()), 0);
        }
        ASSERT_EQ(IMWrHdr(40, "test input", 0, 7, 7, 7), 0);
        IMClose(40);
        // Given away after the close, when the file is complete; the test process created it, so
        // it would otherwise not belong to ctuser.
        base_.give(path);
    }

    // Members are destroyed in reverse order, so base_ goes before the display and the arena
    // environment whose names its session used.
    ct_test::ArenaEnv env_{"pdcu"};
    ct_test::Xvfb xvfb_;
    ct_test::CtuserBase base_{"pdcu"};
    std::string sink_;
    bool started_ = false;
};

TEST_F(ProcdlgAsCtuser, AnOutputInAClosedFolderGivesTheSystemsReason) {
    Shape s;
    const std::string in = base_.file("a.lv"), closed = base_.file("closed");
    write_input(in, s);
    // Mode 0555 has no write bit for anyone. Root would create the file regardless, which is why
    // this case needs ctuser, and owning the folder does not help ctuser either.
    ASSERT_EQ(mkdir(closed.c_str(), 0555), 0);
    base_.give(closed);
    std::string err;
    EXPECT_EQ(run({in, closed + "/o"}, &err), 1) << err;
    EXPECT_NE(err.find("procdlg_testprog: Can't create output file.\n\nReason is:  Permission "
                       "denied\n"),
              std::string::npos)
        << err;
    EXPECT_FALSE(exists(closed + "/o_PDT.lv"));
    // The same run into the user's own folder succeeds.
    EXPECT_EQ(run({in, base_.file("o")}, &err), 0) << err;
    EXPECT_TRUE(exists(base_.file("o_PDT.lv")));
}

}  // namespace
