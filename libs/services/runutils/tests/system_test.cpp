// The system queries: root validation through stand-ins for the su front end
// and the probe program, and the package query without a package.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "ct_test/work_dir.hpp"
#include "imwin/session_core.h"
#include "runutils/ct_run_utils.h"

namespace {

void write_script(const std::string& path, const std::string& body) {
    ct_test::write_file(path, "#!/bin/sh\n" + body);
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

class RootValidation : public testing::Test {
  protected:
    // The install base the library looked up is kept for the process; this
    // test's goes with the test.
    void TearDown() override { imwin::forget_settings(); }
};

// The su front end stand-in runs its -c text through the shell, as the real
// one does after the password.
TEST_F(RootValidation, ExitStatusOneOfTheProbeValidates) {
    ct_test::WorkDir dir("rv");
    std::string tools = dir.file("tools");
    ASSERT_EQ(mkdir(tools.c_str(), 0755), 0);
    write_script(tools + "/kdesu",
                 "[ \"$1 $2 $3\" = '-d -t -c' ] || exit 9\necho \"$4\" >> \"$HOME/kdesu.args\"\n"
                 "exec /bin/sh -c \"$4\"\n");
    dir.setenv("PATH", tools + ":/usr/bin:/bin");
    // A base directory a shell would split or expand.
    std::string base = dir.file("my base $(touch pwned)");
    std::string bin = base + "/bin/x86_64";
    for (std::string made : {base, base + "/bin", bin}) ASSERT_EQ(mkdir(made.c_str(), 0755), 0);
    dir.setenv("CT_BASE", base);

    struct Case {
        const char* probe;
        int expected;
    };
    for (Case c : {Case{"exit 1\n", 1}, Case{"exit 0\n", 0}, Case{"exit 2\n", 0}}) {
        write_script(bin + "/suprobe", c.probe);
        EXPECT_EQ(CTCanValidateRoot(), c.expected) << c.probe;
    }
    EXPECT_NE(access(dir.file("pwned").c_str(), F_OK), 0);
    EXPECT_NE(ct_test::read_file(dir.file("kdesu.args")).find("/bin/x86_64/suprobe"),
              std::string::npos);

    // Without the front end nothing is validated.
    dir.setenv("PATH", dir.file("none"));
    EXPECT_EQ(CTCanValidateRoot(), 0);
}

TEST(PackageQuery, UnknownPackageGivesZeroAndLeavesTheBuffers) {
    char version[200] = "v", release[200] = "r", date[200] = "d";
    EXPECT_EQ(CTRpmShowInstalledVersion("no-such-package-ct", version, release, date), 0);
    EXPECT_STREQ(version, "v");
    EXPECT_STREQ(release, "r");
    EXPECT_STREQ(date, "d");
    EXPECT_EQ(CTIsFilesystemLocal("/nfs/anything"), 1);
}

}  // namespace
