// The upload after a run against the companion connector: WDS Setup builds
// one entry per file of the experiment, the upload waits while another
// program holds the database lock and sends nothing, then sends every file
// whole once the lock is free. Each case runs in a child of its own session.

// The fixture (with gtest) before the X headers.
#include "utils_fixture.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "core/image_files.h"
#include "experiment/wds_upload.h"
#include "experiment_dialog_internal.hpp"
#include "core/macro_run_state.h"
#include "toolutils/talvanutils.h"

using namespace utils_test;
using namespace vaultex_test;
namespace fs = std::filesystem;

namespace {

class WdsUpload : public UtilsTest {
  protected:
    void SetUp() override {
        UtilsTest::SetUp();
        if (HasFatalFailure()) return;
        data_ = env_.file("data");
        fs::create_directories(data_);
    }
    std::string make_file(const std::string& name, size_t kb) {
        std::vector<unsigned char> bytes(kb * 1024);
        uint64_t x = 0x9e3779b97f4a7c15ull * (kb + name.size());
        for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            std::memcpy(&bytes[i], &x, 8);
        }
        write_bytes(data_ + "/" + name, bytes);
        return data_ + "/" + name;
    }
    std::string data_;
};

TEST_F(WdsUpload, RunFilesWaitForTheLockAndArriveWhole) {
    start();
    const std::vector<std::string> names = {"cells_1_K3D.lv", "cells_2_K3D.lv"};
    for (const std::string& n : names) make_file(n, 256);
    in_child([&] {
        IWSetConfig(TalvanDataFolderKey(), data_.c_str());
        MacroRunState& s = *psMacroRunState();
        s.point_table = static_cast<int32_t*>(std::calloc(2, sizeof(int32_t)));
        s.point_table[0] = 1;
        s.point_table[1] = 2;
        s.num_points = 2;
        snprintf(experiment_dialog::image_file_buffer(), FILE_NAME_SIZE, "cells");

        vShowWDSDestinationSetup();
        VAULTEXUtilsContext* c = psGetWDSUploadContext();
        CHECK(c != nullptr);
        CHECK_EQ(c->count, 2);
        CHECK(pGetWDSSetupWidget("dialog") != nullptr);
        // Done before the connection and destinations are given: it stays.
        vWDSSetupDone_cb();
        CHECK(pGetWDSSetupWidget("dialog") != nullptr);
        // What the connection panel's log-in leaves in the context.
        CHECK(VAULTEXUtilsLoginDirect(c, "localhost", kUser, kPassword) == 0);
        snprintf(c->host, sizeof c->host, "localhost");
        snprintf(c->user, sizeof c->user, "%s", kUser);
        for (int i = 0; i < 2; ++i)
            VAULTEXUtilsSetFileSpec(c, i, names[static_cast<size_t>(i)].c_str(), "P", "D", nullptr,
                                    nullptr, "run upload");
        vWDSSetupDone_cb();
        CHECK(pGetWDSSetupWidget("dialog") == nullptr);
        CHECK_EQ(iValidateWDSUploadSettings(), 0);

        // Another program of the session holds the lock until told.
        int release[2];
        CHECK(pipe(release) == 0);
        std::fflush(nullptr);
        const pid_t holder = fork();
        if (holder == 0) {
            close(release[1]);
            IWDetach();
            if (IWAttach() != 1) _exit(2);
            VAULTEX_AccessAcquireLock();
            char byte;
            while (read(release[0], &byte, 1) < 0 && errno == EINTR) {
            }
            VAULTEX_AccessReleaseLock();
            _exit(0);
        }
        close(release[0]);
        CHECK(ct_test::wait_until([&] { return VAULTEX_AccessTestLock() == holder; },
                                  std::chrono::seconds(20)));
        // Setup is refused while the database is busy.
        vShowWDSDestinationSetup();
        CHECK_EQ(dialogs("WARNING").size(), size_t(2));

        vScheduleWDSUpload();
        CHECK(pump_until([] { return iIsWDSUploadActive() == 1; }));
        vShowWDSDestinationSetup();  // refused while the upload waits
        // Three re-checks of the lock: still waiting, nothing sent.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
        pump_until([&] { return std::chrono::steady_clock::now() > until; });
        CHECK_EQ(iIsWDSUploadActive(), 1);
        CHECK(!fs::exists(root_ + "/projects/P/D/" + names[0]));
        close(release[1]);
        CHECK(ct_test::wait_child(holder, std::chrono::seconds(20)) >= 0);
        CHECK(pump_until([] { return iIsWDSUploadActive() == 0; }));
        CHECK_EQ(dialogs("WARNING").size(), size_t(3));  // no failure
    });
    for (const std::string& n : names)
        EXPECT_EQ(read_bytes(root_ + "/projects/P/D/" + n), read_bytes(data_ + "/" + n)) << n;
    EXPECT_EQ(dialogs("WARNING"),
              (std::vector<std::string>{
                  "To Save To WDS, you must provide:\n    Database Host Name,\n    User, "
                  "Password,\n    Project, and Dataset\nfor each file that will be uploaded.\n\nIf "
                  "a Category Group is specified,\na valid Category must also be chosen.",
                  "The Database is busy. Please wait\nfor the current activity to finish\nbefore "
                  "starting the new experiment.",
                  "You need to wait until the current\nupload is finished before changing WDS\n"
                  "parameters."}));
}

}  // namespace

namespace {

TEST_F(WdsUpload, FailedUploadWarnsAndKeepsTheEntries) {
    start();
    make_file("cells_K3D.lv", 64);
    in_child([&] {
        IWSetConfig(TalvanDataFolderKey(), data_.c_str());
        snprintf(experiment_dialog::image_file_buffer(), FILE_NAME_SIZE, "cells");
        vShowWDSDestinationSetup();
        VAULTEXUtilsContext* c = psGetWDSUploadContext();
        CHECK(c != nullptr);
        CHECK_EQ(c->count, 1);
        CHECK(VAULTEXUtilsLoginDirect(c, "localhost", kUser, kPassword) == 0);
        snprintf(c->host, sizeof c->host, "localhost");
        snprintf(c->user, sizeof c->user, "%s", kUser);
        // A dataset the server does not have.
        VAULTEXUtilsSetFileSpec(c, 0, "cells_K3D.lv", "P", "Gone", nullptr, nullptr, nullptr);
        vWDSSetupDone_cb();
        CHECK_EQ(iValidateWDSUploadSettings(), 0);
        vScheduleWDSUpload();
        CHECK(pump_until([&] { return !dialogs("WARNING").empty(); }));
        CHECK_EQ(iIsWDSUploadActive(), 0);
        CHECK_EQ(c->count, 1);
        CHECK_EQ(iValidateWDSUploadSettings(), 0);
    });
    EXPECT_EQ(dialogs("WARNING"), std::vector<std::string>{"WDS File Upload failed."});
    EXPECT_FALSE(fs::exists(root_ + "/projects/P/Gone/cells_K3D.lv"));
}

}  // namespace
