// The road of one experiment end to end: the road program runs the session,
// lvqd, mc770_lv and Scanora3D on its own display and keys; an independent
// reader checks the raw and the deconvolved file. A failure names the stage
// the road reached.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "ct_test/process.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "ct_test/xvfb.hpp"

namespace {

using namespace std::chrono_literals;

struct RoadRun {
    int status = -1;
    std::string output;
    // "work", "raw", "deconvolved", "png", "beads", "filaments"
    std::map<std::string, std::string> lines;
};

class Road : public ::testing::Test {
  protected:
    RoadRun run(const std::vector<std::string>& extra) {
        RoadRun r;
        const std::string log = out_.file("road.out");
        std::vector<std::string> argv = {ROAD_PROGRAM, "--build",       ROAD_BUILD,  "--shipped",
                                         ROAD_SHIPPED, "--own-display", "--timeout", "240"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        r.status = ct_test::run_program(argv, log, 540s);
        r.output = ct_test::read_file(log);
        std::istringstream in(r.output);
        for (std::string line; std::getline(in, line);)
            for (const std::string key :
                 {"work", "raw", "deconvolved", "png", "beads", "filaments"})
                for (const std::string& head : {key + ": ", key + " "})
                    if (line.rfind(head, 0) == 0 && !r.lines.count(key))
                        r.lines[key] = line.substr(head.size());
        work_ = r.lines["work"];
        return r;
    }

    void TearDown() override {
        // The run's folder goes when the test passed; kept for a failure.
        if (!work_.empty() && !HasFailure()) ct_test::remove_tree(work_);
    }

    ct_test::WorkDir home_{"road"};              // HOME, compared by the road
    ct_test::WorkDir out_{"rdo", false, false};  // the road's output and checks
    std::string work_;
};

TEST_F(Road, MacroRunsToADeconvolvedFileAndLeavesNothing) {
    const RoadRun r = run({});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("road: passed"), std::string::npos) << r.output;
    ASSERT_FALSE(r.lines.count("raw") == 0 || r.lines.count("deconvolved") == 0) << r.output;
    const std::string log = out_.file("check.out");
    const int checked =
        ct_test::run_program({"/usr/bin/python3", ROAD_CHECK, r.lines.at("raw"),
                              r.lines.at("deconvolved"), "512", "512", "16", "435", "525"},
                             log);
    EXPECT_EQ(checked, 0) << ct_test::read_file(log);
    // What deconvolution did, against the scene: points and two lines
    // 0.43 um apart through a Gaussian of sigma 0.21 * 0.525 um / 0.7.
    const double sigma = 0.21 * 0.525 / 0.7,
                 psf_fwhm = 2.0 * std::sqrt(2.0 * std::log(2.0)) * sigma;
    const double g2 = 0.43 * 0.43 / (sigma * sigma);
    const double peak = 1.0 + std::exp(-g2 / 2.0), dip = 2.0 * std::exp(-g2 / 8.0);
    const double pair_contrast = (peak - dip) / (peak + dip);
    double raw_fwhm = 0, decon_fwhm = 0, shown_fwhm = 0, raw_contrast = 0, decon_contrast = 0,
           shown_contrast = 0, gap = 0;
    ASSERT_EQ(std::sscanf(r.lines.at("beads").c_str(),
                          "mean FWHM raw %lf um, deconvolved %lf um (%*[^)]); point spread "
                          "function %lf um",
                          &raw_fwhm, &decon_fwhm, &shown_fwhm),
              3)
        << r.lines.at("beads");
    ASSERT_EQ(std::sscanf(r.lines.at("filaments").c_str(),
                          "%lf um apart: contrast raw %lf, deconvolved %lf; point spread function "
                          "%lf",
                          &gap, &raw_contrast, &decon_contrast, &shown_contrast),
              4)
        << r.lines.at("filaments");
    EXPECT_NEAR(shown_fwhm, psf_fwhm, 0.001);
    EXPECT_NEAR(raw_fwhm, psf_fwhm, 0.1 * psf_fwhm) << r.lines.at("beads");
    EXPECT_LE(decon_fwhm, 0.75 * raw_fwhm) << r.lines.at("beads");
    EXPECT_GT(decon_fwhm, 0.0) << r.lines.at("beads");
    EXPECT_NEAR(gap, 0.43, 0.001);
    EXPECT_NEAR(shown_contrast, pair_contrast, 0.01);
    EXPECT_NEAR(raw_contrast, pair_contrast, 0.05) << r.lines.at("filaments");
    EXPECT_GE(decon_contrast, raw_contrast + 0.2) << r.lines.at("filaments");
    const std::string png = ct_test::read_file(r.lines.at("png"));
    EXPECT_EQ(png.rfind("\x89PNG\r\n\x1a\n", 0), 0u) << r.lines.at("png");
    // A passing run keeps its images and logs and drops its copy of the base.
    EXPECT_EQ(access((r.lines.at("work") + "/logs").c_str(), F_OK), 0) << r.lines.at("work");
    EXPECT_NE(access((r.lines.at("work") + "/base").c_str(), F_OK), 0) << r.lines.at("work");
    EXPECT_EQ(access(r.lines.at("raw").c_str(), R_OK), 0) << r.lines.at("raw");
}

TEST_F(Road, OtfOfTheWrongPixelModeFailsTheQueuedDeconvolution) {
    const RoadRun r = run({"--variant", "wrong-otf-mode"});
    ASSERT_NE(r.status, 0) << r.output;
    EXPECT_NE(
        r.output.find("road: FAILED at stage \"deconvolution\": lvqd reported the job failed"),
        std::string::npos)
        << r.output;
    // The clean end still ran and found nothing left.
    EXPECT_EQ(r.output.find("left over"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("road: left-overs"), std::string::npos) << r.output;
}

// Starts argv with `env` added, output to `log`; as root with `as_run_user`
// it runs as ctuser, the user the road's run belongs to then.
pid_t start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const std::string& log, bool as_run_user) {
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    ct_test::end_with_parent(parent);
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) dup2(fd, 1), dup2(fd, 2);
    if (as_run_user && getuid() == 0) {
        const struct passwd* pw = getpwnam("ctuser");
        if (!pw || setgroups(0, nullptr) != 0 || setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0)
            _exit(126);
    }
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

// The interactive road on a display of the test's: once the session is
// up, a second program opens on the acquired window from the run's
// environment file, and SIGINT ends everything with nothing left.
TEST_F(Road, InteractiveSessionTakesAnotherProgramAndEndsOnSigint) {
    ct_test::Xvfb x;
    ASSERT_TRUE(x.running()) << x.error();
    const std::string log = out_.file("interactive.out");
    const pid_t road = start({ROAD_PROGRAM, "--build", ROAD_BUILD, "--shipped", ROAD_SHIPPED,
                              "--interactive", "--timeout", "240"},
                             {}, log, false);
    ASSERT_GT(road, 0);
    bool ended = false;
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            ended = waitpid(road, nullptr, WNOHANG) == road;
            return ended ||
                   ct_test::read_file(log).find("Ctrl-C ends everything") != std::string::npos;
        },
        std::chrono::seconds(420)))
        << ct_test::read_file(log);
    ASSERT_FALSE(ended) << ct_test::read_file(log);
    std::istringstream lines(ct_test::read_file(log));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("work: ", 0) == 0) work_ = line.substr(6);
    ASSERT_FALSE(work_.empty());

    // The environment file: export NAME='value' lines.
    std::map<std::string, std::string> env;
    std::ifstream file(work_ + "/session.env");
    for (std::string line; std::getline(file, line);) {
        const size_t eq = line.find("='");
        if (line.rfind("export ", 0) == 0 && eq != std::string::npos && line.back() == '\'')
            env[line.substr(7, eq - 7)] = line.substr(eq + 2, line.size() - eq - 3);
    }
    ASSERT_EQ(env.count("CT_BASE"), 1u) << ct_test::read_file(work_ + "/session.env");
    EXPECT_EQ(env["DISPLAY"], x.display());
    const std::string probe_log = out_.file("pixelprobe.out");
    const pid_t probe =
        start({env["CT_BASE"] + "/bin/x86_64/PixelProbe", "21"}, env, probe_log, true);
    ASSERT_GT(probe, 0);
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            return ct_test::run_program({"/usr/bin/xdotool", "search", "--name", "^21: Inspector$"},
                                        out_.file("xdotool.out")) == 0;
        },
        std::chrono::seconds(60)))
        << ct_test::read_file(probe_log);

    kill(road, SIGINT);
    int status = -1;
    ASSERT_TRUE(ct_test::wait_until([&] { return waitpid(road, &status, WNOHANG) == road; },
                                    std::chrono::seconds(180)))
        << ct_test::read_file(log);
    const std::string output = ct_test::read_file(log);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("road: passed"), std::string::npos) << output;
    EXPECT_EQ(output.find("left over"), std::string::npos) << output;
    // The session's end ended the second program too.
    EXPECT_GE(ct_test::wait_child(probe, std::chrono::seconds(10)), 0)
        << ct_test::read_file(probe_log);
}

}  // namespace
