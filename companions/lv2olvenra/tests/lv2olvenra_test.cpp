// lv2Olvenra on a folder of small files: the copied folder with its
// manifest, the zip archive, an interrupt that leaves nothing behind, and
// the refused command lines and folders.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ct_test/process.hpp"
#include "ct_test/unprivileged.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Runs the lv2Olvenra program as a child process on a small scan folder and checks its exit code,
// its log and what is left in the output folder. The fixture builds fresh folders for each test
// and a valid argument list, which tests use as it is or change by position. Good runs must exit
// with 0, refused ones with 1 and an interrupted one with 2. The loops that run the program
// repeatedly remove the log first, so that each pass sees its own messages.
class Lv2Olvenra : public testing::Test {
  protected:
    void SetUp() override {
        in_ = dir_.file("scan");
        out_ = dir_.file("out");
        fs::create_directories(in_);
        fs::create_directories(out_);
        // Each file holds its 10-character name plus " pixels" (7), which gives the 17 bytes
        // expected in the log and the manifest.
        for (const char* name : {"A01_K3D.lv", "A02_K3D.lv", "B01_K3D.lv"})
            ct_test::write_file(in_ + "/" + name, std::string(name) + " pixels");
        // Two files that must not be copied: one has another ending, the other has the right
        // ending but a leading dot.
        ct_test::write_file(in_ + "/A01_D3D.lv", "other kind");
        ct_test::write_file(in_ + "/.hidden_K3D.lv", "hidden");
        log_ = dir_.file("log");
    }
    // Tests rely on the positions: index 2 is the input folder, 4 the output folder, and "-v" is
    // last unless "-zip" follows it.
    std::vector<std::string> args(const std::string& resname, bool zip = false) {
        std::vector<std::string> a{LV2OLVENRA, "-indir", in_,    "-outdir", out_,
                                   "-resname", resname,  "-ext", "K3D.lv",  "-v"};
        if (zip) a.push_back("-zip");
        return a;
    }
    std::vector<std::string> listing(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder))
            names.push_back(e.path().filename().string());
        // Directory order is unspecified, so the names are sorted before they are compared. Dot
        // files are listed too, so a leftover temporary file would also show.
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string command_output(const std::string& command) {
        std::string out;
        if (FILE* p = popen(command.c_str(), "r")) {
            char buffer[256];
            while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
            pclose(p);
        }
        return out;
    }

    ct_test::WorkDir dir_{"lv2o"};
    std::string in_, out_, log_;
};

TEST_F(Lv2Olvenra, CopiesTheFilesOfTheExtensionWithAManifest) {
    // The space in the result name shows that it survives as one argument and in both file names.
    ASSERT_EQ(ct_test::run_program(args("plate 1"), log_), 0) << ct_test::read_file(log_);
    const std::string result = out_ + "/plate 1";
    EXPECT_EQ(listing(out_), std::vector<std::string>{"plate 1"});
    EXPECT_EQ(listing(result), (std::vector<std::string>{"A01_K3D.lv", "A02_K3D.lv", "B01_K3D.lv",
                                                         "plate 1_manifest.txt"}));
    EXPECT_EQ(ct_test::read_file(result + "/A02_K3D.lv"), "A02_K3D.lv pixels");
    EXPECT_EQ(ct_test::read_file(result + "/plate 1_manifest.txt"),
              "A01_K3D.lv\t17\nA02_K3D.lv\t17\nB01_K3D.lv\t17\n");
    const std::string log = ct_test::read_file(log_);
    for (const char* name : {"A01_K3D.lv", "A02_K3D.lv", "B01_K3D.lv"})
        EXPECT_NE(log.find(std::string("lv2Olvenra: ") + name + " (17 bytes)\n"), std::string::npos)
            << log;
}

TEST_F(Lv2Olvenra, ZipPacksTheFolder) {
    ASSERT_EQ(ct_test::run_program(args("plate", true), log_), 0) << ct_test::read_file(log_);
    EXPECT_EQ(listing(out_), std::vector<std::string>{"plate.zip"});
    // "-Z1" prints bare entry names in archive order, so the comparison also fixes that the folder
    // comes first and the manifest last.
    const std::string list = command_output("unzip -Z1 '" + out_ + "/plate.zip'");
    EXPECT_EQ(list,
              "plate/\nplate/A01_K3D.lv\nplate/A02_K3D.lv\nplate/B01_K3D.lv\n"
              "plate/plate_manifest.txt\n");
}

TEST_F(Lv2Olvenra, InterruptRemovesThePartialOutputAndExitsTwo) {
    for (bool zip : {false, true}) {
        SCOPED_TRACE(zip ? "zip" : "folder");
        std::remove(log_.c_str());
        const std::vector<std::string> a = args("plate", zip);
        // Taken before the fork, because getpid in the child would give the child's own id.
        const pid_t parent = getpid();
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ct_test::end_with_parent(parent);
            // Set in the child alone, so the test process keeps its own environment.
            setenv("LV2OLVENRA_FILE_DELAY_MS", "60000", 1);
            freopen(log_.c_str(), "a", stdout);
            std::vector<char*> argv;
            for (const auto& s : a) argv.push_back(const_cast<char*>(s.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only when execv fails. _exit keeps the child from going on with the test as
            // a second copy.
            _exit(127);
        }
        // The first file's log line shows that work has begun, so the interrupt comes when there
        // can be partial output to remove.
        ASSERT_TRUE(ct_test::wait_until([&] {
            return ct_test::read_file(log_).find("A01_K3D.lv (17 bytes)") != std::string::npos;
        }));
        ASSERT_EQ(kill(pid, SIGINT), 0);
        const int status = ct_test::wait_child(pid);
        // A program killed by the default action of SIGINT would fail here: it has to catch the
        // signal and exit by itself.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2);
        // The streamed front() is evaluated only when the check fails, so it is never called on an
        // empty list.
        EXPECT_TRUE(listing(out_).empty()) << listing(out_).front();
    }
}

TEST_F(Lv2Olvenra, RefusedCommandLinesAndFolders) {
    ct_test::write_file(out_ + "/taken", "");
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        const char* text;
    };
    std::vector<std::string> no_v = args("p");
    no_v.pop_back();
    std::vector<std::string> zip_first = args("p");
    zip_first.insert(zip_first.begin() + 1, "-zip");
    std::vector<std::string> missing = args("p");
    missing[2] = dir_.file("nowhere");
    std::vector<std::string> no_out = args("p");
    no_out[4] = dir_.file("nowhere");
    // Result name "scan" inside the work folder is the input folder itself.
    std::vector<std::string> in_as_out = args("scan");
    in_as_out[4] = dir_.path();
    const Case cases[] = {
        {"without -v", no_v, "usage: lv2Olvenra"},
        {"-zip not last", zip_first, "usage: lv2Olvenra"},
        {"missing input folder", missing, "is missing or cannot be read"},
        {"missing output folder", no_out, "is missing or cannot be written"},
        {"name with a slash", args("../p"), "is not a plain file name"},
        {"result exists", args("taken"), "exists already"},
        {"result is the input", in_as_out, "would be the input folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(log_.c_str());
        EXPECT_EQ(ct_test::run_program(c.argv, log_), 1);
        EXPECT_NE(ct_test::read_file(log_).find(c.text), std::string::npos)
            << ct_test::read_file(log_);
    }
    // No refused run may add anything here or remove the file that was in the way.
    EXPECT_EQ(listing(out_), std::vector<std::string>{"taken"});
    // "../p" seen from the output folder would land beside it, outside the folder listed above.
    EXPECT_FALSE(fs::exists(dir_.file("p")));
}

TEST_F(Lv2Olvenra, UnreadableInputFolderExitsOne) {
    // Permission bits do not stop a superuser, so the check needs an ordinary user.
    if (!ct_test::can_run_unprivileged()) GTEST_SKIP() << "needs ctuser";
    const std::string shared = ct_test::make_shared_folder("lv2o");
    const std::string in = shared + "/locked", out = shared + "/out";
    fs::create_directories(in);
    fs::create_directories(out);
    // The mode given at creation is cut by the umask, so it is set again to let the other user
    // write here.
    chmod(out.c_str(), 0777);
    // Write and search without read: the folder can be entered but not listed.
    chmod(in.c_str(), 0300);
    const int rc = ct_test::run_unprivileged([&] {
        const std::string log = out + "/log";
        return ct_test::run_program(
            {LV2OLVENRA, "-indir", in, "-outdir", out, "-resname", "p", "-ext", "K3D.lv", "-v"},
            log);
    });
    EXPECT_EQ(rc, 1);
    fs::remove_all(shared);
}

}  // namespace
