// The install base has one layout for the build's stage and for
// `cmake --install`; programs find libimwin through their relative run path
// in both.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <set>
#include <string>

#include "ct_test/work_dir.hpp"

namespace fs = std::filesystem;

namespace {

std::set<std::string> files_under(const fs::path& root) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (!e.is_directory()) out.insert(fs::relative(e.path(), root).string());
    return out;
}

int shell(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Copies the probe into <base>/bin/x86_64 and runs it with nothing but its
// run path to find the library.
int run_probe_in(const fs::path& base, const fs::path& work) {
    fs::path bin = base / "bin/x86_64";
    fs::copy_file(CT_PROBE, bin / "install_probe", fs::copy_options::overwrite_existing);
    return shell("env -u LD_LIBRARY_PATH '" + (bin / "install_probe").string() + "' '" +
                 work.string() + "' >/dev/null");
}

}  // namespace

TEST(Install, PrefixHasStageLayoutAndProgramsRunFromBoth) {
    ct_test::WorkDir dir("inst", false);
    fs::path prefix = fs::path(dir.path()) / "prefix";
    ASSERT_EQ(shell(std::string("'") + CT_CMAKE + "' --install '" + CT_BUILD_DIR + "' --prefix '" +
                    prefix.string() + "' >'" + dir.file("install.log") + "' 2>&1"),
              0)
        << ct_test::read_file(dir.file("install.log"));

    fs::path stage = CT_STAGE_DIR_PATH;
    EXPECT_TRUE(fs::is_directory(prefix / "bin/x86_64"));
    EXPECT_TRUE(fs::is_regular_file(prefix / "lib/x86_64/libimwin.so"));
    std::set<std::string> staged = files_under(stage), installed = files_under(prefix);
    for (const std::string& f : staged) EXPECT_TRUE(installed.count(f)) << "not installed: " << f;
    for (const std::string& f : installed) EXPECT_TRUE(staged.count(f)) << "not staged: " << f;

    // The stage is shared with other tests, so the probe runs in a copy of it.
    fs::path stage_copy = fs::path(dir.path()) / "stage";
    fs::copy(stage, stage_copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::path work = fs::path(dir.path()) / "work";
    fs::create_directory(work);
    EXPECT_EQ(run_probe_in(stage_copy, work), 0);
    EXPECT_EQ(run_probe_in(prefix, work), 0);
}
