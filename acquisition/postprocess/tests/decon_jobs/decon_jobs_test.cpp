// Deconvolution during an experiment: the part scripts, and whole runs of
// time points written as the image-file module writes them, deconvolved by
// the staged velquor and joined by seriesjoin, against the same programs run
// by hand.

#include <gtest/gtest.h>
// clang-format off
#include <Xm/RowColumn.h>
#include <Xm/ToggleB.h>
// clang-format on
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/ccd_record.h"
#include "core/image_files.h"
#include "ct_test/process.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "decon_jobs.hpp"
#include "fixtures.hpp"
#include "form_fixture.hpp"
#include "formkit/dialog_hook.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "core/macro_run_state.h"
#include "postprocess/decon_experiment.h"
#include "postprocess/postprocess.h"
#include "../process_state.hpp"

namespace fs = std::filesystem;

namespace {

const std::string kStage = CT_STAGE;
// The lens number goes into the file header and into the name of the setting that gives the OTF
// file, LENS_10140_OTF, so both sides must use this one constant.
constexpr int kLens = 10140;

// Status lines in the order they came. The list is global because the sink is a plain function
// with no fixture to reach. SetUp empties it so that no line of an earlier test can satisfy a
// later one.
std::vector<std::string> g_status;
void record_status(const char* text) {
    g_status.push_back(text);
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
size_t occurrences(const std::string& text, const std::string& word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) n++;
    return n;
}

// Gives bare file names, not paths, and does not descend into subfolders. A missing folder counts
// as empty, where the directory iterator would throw.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    if (!fs::exists(dir)) return names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(DeconPartScript, LinesFollowTheExperimentsGeometryAndOptions) {
    decon_jobs::ScriptSpec s;
    s.base = "/opt/ct";
    // The apostrophe in the folder name checks the shell quoting: inside single quotes it has to
    // come out as '\'' in each path of the script.
    s.chunk = "/data/it's/exp.lv_t2";
    s.output = s.chunk + "_D3D";
    s.log = s.chunk + "_LOG";
    s.otf = "/otf/lens.otf";
    s.status = "/run/u/exp.lv_t2_stat";
    // With one CPU the script has no OMP_NUM_THREADS line, as the exact text below shows; the
    // later case with three CPUs has one.
    s.cpus = 1;
    s.options = *psGetTimeDeconParams();
    s.options.method = 4;
    s.options.cycles = 10;
    s.options.apply_correction = 0;
    s.options.projected = 0;

    // The apodize width follows nx + ny: 512 + 512 = 1024 gives 1024 / 64 = 16, while 128 + 128 =
    // 256 stays at 6. The pair 192 + 192 = 384 sits at the edge, where 384 / 64 is 6 as well. For
    // nzpad, 20 sections give 64 and 33 already give 128.
    struct Case {
        int nx, ny, nz;
        const char* rolloff;
        const char* nzpad;
    } cases[] = {{512, 512, 40, "-apodize=16 ", "-nzpad=128 "},
                 {128, 128, 20, "-apodize=6 ", "-nzpad=64 "},
                 {192, 192, 33, "-apodize=6 ", "-nzpad=128 "},
                 {192, 200, 64, "-apodize=6 ", "-nzpad=128 "}};
    for (const Case& c : cases) {
        s.nx = c.nx;
        s.ny = c.ny;
        s.nz = c.nz;
        const std::string text = decon_jobs::part_script(s);
        // The trailing space in the expected text closes the number, so "-apodize=6 " cannot match
        // an apodize value of 60.
        EXPECT_NE(text.find(c.rolloff), std::string::npos) << c.nx << "\n" << text;
        EXPECT_NE(text.find(c.nzpad), std::string::npos) << c.nz << "\n" << text;
    }

    s.nx = s.ny = 128;
    s.nz = 20;
    const std::string plain = decon_jobs::part_script(s);
    // The whole script is compared, blanks and line ends included, so a change to the wording or
    // spacing of the template has to be made here too.
    EXPECT_EQ(plain,
              "#!/bin/bash \n#\n# Scanora3D Deconvolve Time Point Task\n#\n"
              "echo ---- Starting Deconvolve Task at `date`\n\n"
              "'/opt/ct/bin/x86_64/velquor' '/data/it'\\''s/exp.lv_t2' "
              "'/data/it'\\''s/exp.lv_t2_D3D' \\\n"
              "  '/otf/lens.otf' \\\n"
              "  -status_file='/run/u/exp.lv_t2_stat' \\\n"
              "  -method=4 -ncycl=10 \\\n"
              "  -smooth=0.150000:0.800000 -apodize=6 -nsmod=5 -wiener=0.900000 \\\n"
              "  -nzpad=64 -prefilter=0.200000:0.050000 -scale=1.000000 -mem -i2iter "
              "-noautoscale \\\n"
              " &> '/data/it'\\''s/exp.lv_t2_LOG'\n"
              "DECON_STATUS=$?\necho Decon Status is $DECON_STATUS\nexit $DECON_STATUS \n");

    // Projected sections, passed wavelengths, several CPUs, correction.
    s.cpus = 3;
    s.options.projected = 1;
    // Entry 1 is left unset on purpose: the expected option is -pass=1000:150, so unset
    // wavelengths are skipped and leave no gap in the list.
    s.pass[0] = 1000;
    s.pass[2] = 150;
    s.options.apply_correction = 1;
    s.options.use_photosensor = 0;
    s.options.zline_smoothing = 1;
    // The references are written as whole numbers, 812.4 as 812, and the three entries not set
    // here appear as -1, so a reference keeps its channel's place.
    s.photo[0] = 812.4;
    s.photo[1] = 790;
    const std::string full = decon_jobs::part_script(s);
    EXPECT_NE(full.find("export OMP_NUM_THREADS=3\n\n"), std::string::npos);
    EXPECT_NE(full.find("  -method=4 -ncycl=10 \\\n  -2D   -pass=1000:150 \\\n"), std::string::npos)
        << full;
    // A switch that adds no option still leaves its blank, which explains the runs of two and
    // three spaces in the expected line.
    EXPECT_NE(full.find("  -cor  -nophoton   -smzline -camIntensityOffset=50 \\\n"
                        "  -refPhotoSen=812:790:-1:-1:-1 \\\n"),
              std::string::npos)
        << full;
    // Smoothing of the z lines is still switched on here, yet -smzline must vanish once the z line
    // correction is off, and -nozline takes its place.
    s.options.normalize_intensity = 0;
    s.options.bleach_correction = 0;
    s.options.zline_correction = 0;
    EXPECT_NE(decon_jobs::part_script(s).find(
                  "  -cor -nonorm -nophoton -nobleach -nozline  -camIntensityOffset=50 \\\n"),
              std::string::npos);
}

// A work folder with the stage as install base, an OTF for the test lens,
// and a status sink; experiment files written as the image-file module
// writes them.
class DeconDuringExperiment : public ::testing::Test {
  protected:
    pp_test::FreshState fresh_;
    void SetUp() override {
        decon_jobs::forget_settings();
        work_.unsetenv("XDG_RUNTIME_DIR");
        work_.setenv("CT_BASE", kStage);
        // The parts are configured for one CPU, for which the script sets no thread count of its
        // own, so the count is given by the environment.
        work_.setenv("OMP_NUM_THREADS", "2");
        // The OTF is found through two settings: LV_OTF names the folder and the lens setting
        // names the file in it. The file covers both wavelengths that open_experiment writes.
        IWSetConfig("LV_OTF", work_.path().c_str());
        IWSetConfig(("LENS_" + std::to_string(kLens) + "_OTF").c_str(), "lens.otf");
        IWSetConfig("LV_DECON_NUM_CPUS", "1");
        velquor_test::write_otf(work_.file("lens.otf"), {528, 620});
        // These values must agree with the command line in by_hand, which passes -ncycl=2 and no
        // -cor. Otherwise the two results could not be compared.
        DeconTimeParams* p = psGetTimeDeconParams();
        p->apply_correction = 0;
        p->cycles = 2;
        g_status.clear();
        decon_jobs::set_status_sink(record_status);
        sink_ = work_.file("dialogs.txt");
        WMSetDialogHook(sink_.c_str());
        char dir[4096];
        ASSERT_EQ(IWGetPrivateDirectory(dir, sizeof dir), 1);
        private_dir_ = dir;
        // The viewer: a stub that notes its argument.
        const std::string stub = work_.file("viewer.sh");
        // The stub appends instead of overwriting, so a second launch would show as a second line.
        // If the viewer never runs, the file does not exist, which is what the tests without a
        // viewer check.
        ct_test::write_file(stub, "#!/bin/sh\necho \"$1\" >> '" + work_.file("viewed.txt") + "'\n");
        chmod(stub.c_str(), 0755);
        vSetImageViewerProgram(stub.c_str());
        launch_viewer_ = 1;
        // The flag is reached through a pointer into this fixture, so a test can switch the viewer
        // off by setting launch_viewer_ even after SetUp. TearDown has to clear the pointer before
        // the fixture goes away.
        giLaunchViewerFlag = &launch_viewer_;
    }
    void TearDown() override {
        giLaunchViewerFlag = nullptr;
        vSetImageViewerProgram(nullptr);
        decon_jobs::set_status_sink(nullptr);
        WMSetDialogHook(nullptr);
        // A stream of 0 means that no experiment was opened, and free accepts the null path of
        // that case.
        if (file_.stream) IMClose(file_.stream);
        std::free(file_.path);
        decon_jobs::forget_settings();  // the OTF folder of this test's settings
    }

    // Opens the experiment file: nx x ny, nz sections, two channels, nt
    // time points, with the lens and a photosensor value per section.
    void open_experiment(int n, int nz, int nt) {
        path_ = work_.file("exp.lv");
        n_ = n;
        spec_.nx = spec_.ny = n;
        spec_.nz = nz;
        spec_.nw = 2;
        spec_.nt = nt;
        spec_.waves = {528, 620};
        int stream = 0;
        ASSERT_EQ(IMOpen2(&stream, path_.c_str(), "new"), 0);
        ASSERT_EQ(IMCrHdr2(stream, n, n, nz, 2, nt, FILE_SEQUENCE_ZWT, 6), 0);
        const float waves[2] = {528, 620};
        IMAlWav(stream, 2, waves);
        const float spacing[3] = {0.1f, 0.1f, 0.2f};
        IMAlDel(stream, spacing);
        IMAlDat(stream, 100, kLens, 0, 0, 0, 0);
        // One extended header entry per section of the whole file: 8 sections, 2 channels and 3
        // time points make 48. write_time_point stores the photosensor value there.
        IMAlExHdrSize(stream, 8, 32, nz * 2 * nt);
        file_ = FileInfo{};
        file_.stream = stream;
        file_.isOpen = file_.streamOpen = 1;
        file_.nz = nz;
        file_.nw = 2;
        file_.nt = nt;
        file_.sequence = FILE_SEQUENCE_ZWT;
        file_.waves[0] = 528;
        file_.waves[1] = 620;
        // The path is a heap copy owned by the fixture and freed in TearDown.
        file_.path = strdup(path_.c_str());
    }

    // Writes time point t (a blob that moves with t) and hands it on.
    int write_time_point(int t) {
        std::vector<uint16_t> section(size_t(n_) * n_);
        for (int w = 0; w < 2; w++)
            for (int z = 0; z < spec_.nz; z++) {
                for (int y = 0; y < n_; y++)
                    for (int x = 0; x < n_; x++) {
                        // The blob's centre moves 3 pixels in x per time point, so with n_ = 64 it
                        // lies at x = 32, 35 and 38 and parts joined in the wrong order would
                        // differ. The factor 4 in z is the square of 0.2 / 0.1, the ratio of the
                        // spacings, which makes the blob round in real distances.
                        const double r2 = (x - n_ / 2 - 3 * t) * (x - n_ / 2 - 3 * t) +
                                          (y - n_ / 2) * (y - n_ / 2) +
                                          4.0 * (z - spec_.nz / 2) * (z - spec_.nz / 2);
                        // The largest value is 100 + 20 + 3000 + 4 = 3124, well within 16 bits.
                        // The small ripple depends on x and y alone, not on a random source, so
                        // each run writes the same pixels.
                        section[size_t(y) * n_ + x] =
                            uint16_t(100 + 20 * w + 3000 * std::exp(-r2 / 18.0) + (x * 7 + y) % 5);
                    }
                IMPosnZWT(file_.stream, z, w, t);
                EXPECT_EQ(IMWrSec(file_.stream, section.data()), 0);
                // Channel 0 gets 800 and channel 1 gets 801, which the correction test looks for
                // in the log as 8.0000e+02 and 8.0100e+02.
                IMAlExHdrValueZWT(file_.stream, z, w, t, 0, 800.0 + w);
            }
        return K3DDeconvolveTimePoint(&file_, t, 99);
    }

    // Watches the jobs until the worker has ended and the watcher has said so.
    bool wait_for_jobs(std::chrono::seconds limit = std::chrono::seconds(180)) {
        return ct_test::wait_until(
            [] {
                decon_jobs::watch_once();
                return !decon_jobs::worker_alive() && iGetNumDeconJobs() == 0 &&
                       !g_status.empty() && g_status.back() == "Deconvolution jobs finished.";
            },
            limit);
    }

    std::string output() const { return work_.file("exp_D3D.lv"); }

    // velquor and seriesjoin run by hand on the time points of a copy of the
    // experiment file; the joined file.
    std::string by_hand(const std::vector<int>& times) {
        const std::string dir = work_.file("hand");
        fs::create_directories(dir);
        const std::string copy = dir + "/exp.lv";
        fs::copy_file(path_, copy);
        const std::string log = dir + "/log.txt";
        EXPECT_EQ(
            ct_test::run_program({kStage + "/bin/x86_64/seriessplit", copy, dir + "/split"}, log),
            0)
            << ct_test::read_file(log);
        std::string list;
        for (int t : times) {
            const std::string in = copy + "_t" + std::to_string(t);
            const std::string out = in + "_D3D";
            // The same rule as in the part script, with nx = ny: n_ = 64 gives 128 and so 6, while
            // n_ = 256 gives 512 / 64 = 8.
            const int apodize = 2 * n_ > 383 ? 2 * n_ / 64 : 6;
            EXPECT_EQ(
                ct_test::run_program(
                    {kStage + "/bin/x86_64/velquor", in, out, work_.file("lens.otf"),
                     "-status_file=" + dir + "/stat", "-method=4", "-ncycl=2",
                     "-smooth=0.150000:0.800000", "-apodize=" + std::to_string(apodize), "-nsmod=5",
                     "-wiener=0.900000", "-nzpad=64", "-prefilter=0.200000:0.050000",
                     "-scale=1.000000", "-mem", "-i2iter", "-noautoscale"},
                    log),
                0)
                << ct_test::read_file(log);
            // The order of the list is the order of the time points in the joined file.
            list += out + "\n";
        }
        ct_test::write_file(dir + "/list", list);
        const std::string joined = dir + "/joined.lv";
        EXPECT_EQ(
            ct_test::run_program({kStage + "/bin/x86_64/seriesjoin", joined, dir + "/list"}, log),
            0)
            << ct_test::read_file(log);
        return joined;
    }

    // Compares the pixels of both channels for nt time points, then reads the count from the
    // header of a. Without that second step, surplus time points in a would go unnoticed.
    void expect_same_sections(const std::string& a, const std::string& b, int nt) {
        for (int t = 0; t < nt; t++)
            for (int w = 0; w < 2; w++)
                EXPECT_EQ(velquor_test::read_channel(a, w, t), velquor_test::read_channel(b, w, t))
                    << "t " << t << " w " << w;
        int stream = 0, nz = 0, nw = 0, ntime = 0;
        ASSERT_EQ(IMOpen2(&stream, a.c_str(), "ro"), 0);
        IMRtZWT2(stream, &nz, &nw, &ntime);
        IMClose(stream);
        EXPECT_EQ(ntime, nt);
        EXPECT_EQ(nw, 2);
    }

    // Nothing of the parts is left: chunks, outputs, logs, scripts, status
    // files, the list file.
    void expect_clean() {
        for (const std::string& name : names_in(work_.path()))
            EXPECT_TRUE(name.find("exp.lv_") == std::string::npos) << name;
        for (const std::string& name : names_in(private_dir_))
            EXPECT_TRUE(name.find("_stat") == std::string::npos) << name;
    }

    ct_test::WorkDir work_{"dj"};
    std::string sink_, private_dir_, path_;
    velquor_test::ImageSpec spec_;
    FileInfo file_{};
    int n_ = 0;
    int32_t launch_viewer_ = 1;
};

TEST_F(DeconDuringExperiment, TimePointsAreDeconvolvedAndJoined) {
    open_experiment(64, 8, 3);
    char* status = cDeconStatusFileName((path_ + "_t2").c_str());
    ASSERT_NE(status, nullptr);
    // The status file lies in the private folder, not beside the data, and its name is the last
    // part of the path plus "_stat". The caller frees the returned string.
    EXPECT_EQ(std::string(status), private_dir_ + "/exp.lv_t2_stat");
    std::free(status);
    EXPECT_EQ(cDeconStatusFileName(""), nullptr);

    for (int t = 0; t < 3; t++) {
        ASSERT_EQ(write_time_point(t), 0) << t;
        // There is one job for each experiment file, not for each time point, so the count stays
        // at 1 while time points are added.
        EXPECT_EQ(iGetNumDeconJobs(), 1);
    }
    EXPECT_EQ(iIsDeconJobFile(path_.c_str()), 1);
    // The path must match as a whole: one character more or one less is another file.
    EXPECT_EQ(iIsDeconJobFile((path_ + "x").c_str()), 0);
    EXPECT_EQ(iIsDeconJobFile(path_.substr(0, path_.size() - 1).c_str()), 0);
    ASSERT_TRUE(wait_for_jobs());
    EXPECT_EQ(iIsDeconJobFile(path_.c_str()), 0);

    ASSERT_TRUE(fs::exists(output()));
    const std::string hand = by_hand({0, 1, 2});
    expect_same_sections(output(), hand, 3);
    // Goes further than the section check, since headers and extended headers must agree as well.
    EXPECT_TRUE(velquor_test::file_bytes(output()) == velquor_test::file_bytes(hand));
    // The job log gathers the three part logs.
    const std::string log = ct_test::read_file(work_.file("exp_D3D_log.txt"));
    EXPECT_EQ(occurrences(log, "Decon Status is 0"), 3u) << log;
    fs::remove_all(work_.file("hand"));
    expect_clean();
    // The viewer is a process of its own and may write its note after the job has ended, hence the
    // wait.
    EXPECT_TRUE(ct_test::wait_until(
        [&] { return ct_test::read_file(work_.file("viewed.txt")) == output() + "\n"; }));
}

TEST_F(DeconDuringExperiment, CancelJoinsTheTimePointsThatArrived) {
    open_experiment(64, 8, 5);
    launch_viewer_ = 0;
    ASSERT_EQ(write_time_point(0), 0);
    ASSERT_EQ(write_time_point(1), 0);
    // The file was created for five time points but only two were handed on. Cancelling ends the
    // wait for the rest, and the job still finishes with a join of the two.
    K3DDeconvolveCancelWatcherThread();
    ASSERT_TRUE(wait_for_jobs());
    // The file completed by hand, for the hand-made runs.
    for (int t = 2; t < 5; t++) EXPECT_EQ(write_time_point(t), -1);
    expect_same_sections(output(), by_hand({0, 1}), 2);
    fs::remove_all(work_.file("hand"));
    expect_clean();
    EXPECT_FALSE(fs::exists(work_.file("viewed.txt")));
}

TEST_F(DeconDuringExperiment, CorrectedPartsRunWithThePhotosensorReferences) {
    open_experiment(64, 8, 2);
    // More than three stage points: no viewer.
    psMacroRunState()->num_points = 4;
    DeconTimeParams* p = psGetTimeDeconParams();
    p->apply_correction = 1;
    p->normalize_intensity = 1;
    p->use_photosensor = 1;
    ASSERT_EQ(write_time_point(0), 0);
    ASSERT_EQ(write_time_point(1), 0);
    ASSERT_TRUE(wait_for_jobs());
    // Status lines count time points from 1, so T=1 is time index 0 and T=2 is index 1.
    EXPECT_FALSE(contains(g_status, "Decon of exp T=1 failed."));
    EXPECT_FALSE(contains(g_status, "Decon of exp T=2 failed."));
    const std::string log = ct_test::read_file(work_.file("exp_D3D_log.txt"));
    EXPECT_EQ(occurrences(log, "Image Correction Options"), 2u) << log;
    // The middle section's photosensor value of each channel at time 0.
    EXPECT_EQ(
        occurrences(log, "Photosensor reference value(s)............... 8.0000e+02 8.0100e+02\n"),
        2u)
        << log;
    EXPECT_EQ(occurrences(log, "Decon Status is 0"), 2u) << log;
    int stream = 0, nz = 0, nw = 0, nt = 0;
    ASSERT_EQ(IMOpen2(&stream, output().c_str(), "ro"), 0);
    IMRtZWT2(stream, &nz, &nw, &nt);
    IMClose(stream);
    EXPECT_EQ(nt, 2);
    expect_clean();
    EXPECT_FALSE(fs::exists(work_.file("viewed.txt")));
    psMacroRunState()->num_points = 0;
}

// The velquor process of a part, found by its input argument.
pid_t find_velquor(const std::string& chunk) {
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string pid = e.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string cmd = ct_test::read_file(e.path().string() + "/cmdline");
        std::replace(cmd.begin(), cmd.end(), '\0', ' ');
        if (cmd.find("velquor " + chunk + " ") != std::string::npos) return pid_t(std::stoi(pid));
    }
    return 0;
}

TEST_F(DeconDuringExperiment, AnEndedPartIsLeftOutOfTheJoin) {
    // Larger sections and more of them than in the other tests, so that together with the 200
    // cycles the first part runs long enough to be stopped.
    open_experiment(256, 16, 3);
    launch_viewer_ = 0;
    psGetTimeDeconParams()->cycles = 200;  // long enough to be caught running
    ASSERT_EQ(write_time_point(0), 0);
    const std::string chunk = path_ + "_t0";
    char* status = cDeconStatusFileName(chunk.c_str());
    const std::string status_path = status;
    std::free(status);
    pid_t pid = 0;
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            decon_jobs::watch_once();
            if (!fs::exists(status_path)) return false;
            // The running part's progress in the status line.
            const bool progress = std::any_of(g_status.begin(), g_status.end(), [](const auto& t) {
                // "Decon of exp T=1 " has 17 characters and "% done" has 6, so a length above 22
                // ensures that the two do not overlap and something stands between or exactly
                // fills them. The final "is done." ends in a full stop and does not match.
                return t.rfind("Decon of exp T=1 ", 0) == 0 && t.size() > 22 &&
                       t.compare(t.size() - 6, 6, "% done") == 0;
            });
            if (!progress) return false;
            pid = find_velquor(chunk);
            return pid > 0;
        },
        std::chrono::seconds(60)));
    // Set back before the next time points are handed on, because by_hand runs its parts with two
    // cycles.
    psGetTimeDeconParams()->cycles = 2;
    // The signal goes to velquor alone, not to the script around it, which can then still pass on
    // the failed exit status.
    ASSERT_EQ(kill(pid, SIGQUIT), 0);
    ASSERT_EQ(write_time_point(1), 0);
    ASSERT_EQ(write_time_point(2), 0);
    ASSERT_TRUE(wait_for_jobs());
    EXPECT_TRUE(contains(g_status, "Decon of exp T=1 failed."));
    EXPECT_FALSE(contains(g_status, "Decon of exp T=1 is done."));
    // Time index 0 is left out, so the first time point of the output is index 1 of the
    // experiment.
    expect_same_sections(output(), by_hand({1, 2}), 2);
    fs::remove_all(work_.file("hand"));
    expect_clean();
}

TEST_F(DeconDuringExperiment, WithoutAnOtfNothingIsQueued) {
    open_experiment(64, 8, 3);
    IWSetConfig(("LENS_" + std::to_string(kLens) + "_OTF").c_str(), "");
    // The lens is in no table, so no library OTF either.
    EXPECT_EQ(write_time_point(0), -1);
    EXPECT_EQ(iGetNumDeconJobs(), 0);
    // A refusal at time point 0 must leave nothing behind: no job, no worker and, as checked
    // below, no chunk file.
    EXPECT_EQ(decon_jobs::worker_alive(), 0);
    EXPECT_EQ(formkit::read_dialog_texts(sink_, "WARNING"),
              std::vector<std::string>{"Can not deconvolve file:\n   " + path_ +
                                       ".\n\nOTF file not found."});
    EXPECT_FALSE(fs::exists(path_ + "_t0"));
    // A later time point has no job.
    EXPECT_EQ(write_time_point(1), -1);
}

// A time lapse whose macro never sets the T counter hands on time index -1:
// refused with the missing-job message, also while the file has a job.
TEST_F(DeconDuringExperiment, ANegativeTimeIndexIsRefusedWithAMessage) {
    open_experiment(64, 8, 1);
    launch_viewer_ = 0;
    const std::string message =
        "K3DDeconvolveTimePoint: Could not identify a deconvolution Job for file " + path_ + "\n";
    testing::internal::CaptureStderr();
    EXPECT_EQ(K3DDeconvolveTimePoint(&file_, -1, 99), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(message), std::string::npos);
    EXPECT_EQ(iGetNumDeconJobs(), 0);

    ASSERT_EQ(write_time_point(0), 0);
    testing::internal::CaptureStderr();
    // With a job present, index -1 must neither join it nor disturb it: no chunk named _t-1
    // appears, and the job ends with its single good part.
    EXPECT_EQ(K3DDeconvolveTimePoint(&file_, -1, 99), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(message), std::string::npos);
    EXPECT_FALSE(fs::exists(path_ + "_t-1"));
    ASSERT_TRUE(wait_for_jobs());
    const std::string log = ct_test::read_file(work_.file("exp_D3D_log.txt"));
    EXPECT_EQ(occurrences(log, "Decon Status is 0"), 1u) << log;
    EXPECT_TRUE(fs::exists(output()));
    expect_clean();
}

}  // namespace

namespace {

using formkit_test::drain;
using formkit_test::enter;
using formkit_test::text_of;

Widget option(const char* name) {
    // A misspelt or missing control is caught here, before a null widget reaches an Xt or Motif
    // call.
    Widget w = decon_jobs::options_control(name);
    CHECK(w != nullptr);
    return w;
}

void set_toggle(const char* name, bool on) {
    // The last argument asks Motif to run the value-changed callbacks, as a click would. Without
    // it the button would change its look but the dialog would not react.
    XmToggleButtonSetState(option(name), on ? True : False, True);
    drain();
}

bool sensitive(const char* name) {
    // XtIsSensitive also takes the parents into account, so a control in a greyed-out group counts
    // as insensitive.
    return XtIsSensitive(option(name));
}

// Each case starts from the process state of a new program.
class DeconOptionsDialog : public formkit_test::FormTest {
  protected:
    pp_test::FreshState fresh_;
};

TEST_F(DeconOptionsDialog, SensitivitiesFollowTheSwitchesAndChangesAreStored) {
    in_child([] {
        // Set before the dialog is first shown, since its field must start with the configured
        // offset.
        IWSetConfig("CAMERA_INTENSITY_OFFSET", "120");
        IWSetConfig("LV_DECON_NUM_CPUS", "");
        CHECK(WMInit("deconoptions") != nullptr);
        WMDisplay();
        drain();
        vShowDeconOptionsDialog();
        drain();
        CHECK(decon_jobs::options_dialog() != nullptr);
        CHECK_EQ(std::stoi(text_of(option("field:Camera Intensity Offset"))), 120);
        const long processors = sysconf(_SC_NPROCESSORS_ONLN);
        // The CPU field exists only on a machine with more than one processor. The lookup bypasses
        // option(), which would treat the absent field as an error.
        CHECK_EQ(decon_jobs::options_control("field:Maximum Number of CPUs to use") != nullptr,
                 processors > 1);

        CHECK(sensitive("Normalize Intensity"));
        CHECK(sensitive("Use Photosensor"));
        // The switches form a chain: normalizing needs the correction, and the photosensor needs
        // both. Switching normalizing off therefore disables the photosensor but leaves the
        // normalizing switch itself usable.
        set_toggle("Apply Correction", false);
        CHECK(!sensitive("Normalize Intensity"));
        CHECK(!sensitive("Use Photosensor"));
        set_toggle("Apply Correction", true);
        set_toggle("Normalize Intensity", false);
        CHECK(sensitive("Normalize Intensity"));
        CHECK(!sensitive("Use Photosensor"));
        set_toggle("Normalize Intensity", true);
        CHECK(sensitive("Use Photosensor"));

        // Stored and saved: the photosensor switch, the offset, the CPUs.
        set_toggle("Use Photosensor", false);
        enter(option("field:Camera Intensity Offset"), "800");
        drain();
        CHECK_EQ(psGetTimeDeconParams()->camera_offset, 800);
        if (processors > 1) {
            enter(option("field:Maximum Number of CPUs to use"), "2");
            drain();
            CHECK_EQ(decon_jobs::cpu_limit(), 2);
        }
        const char* dir = IWGetUserConfigDirectory();
        CHECK(dir != nullptr);
        // The settings file is read before Done is pressed, so each change has to be saved as it
        // is made.
        const std::string saved = ct_test::read_file(std::string(dir) + "/user.ctrc");
        CHECK(saved.find("CAMERA_INTENSITY_OFFSET") != std::string::npos);
        CHECK(saved.find("800") != std::string::npos);
        CHECK(saved.find("CORRECT_USE_PHOTOSENSOR") != std::string::npos);
        if (processors > 1) CHECK(saved.find("LV_DECON_NUM_CPUS") != std::string::npos);
        // Starts at 1, the opposite of the expected value, so a call that left it untouched would
        // not pass.
        int stored = 1;
        CHECK_EQ(IWGetConfigBoolean("CORRECT_USE_PHOTOSENSOR", &stored), 1);
        CHECK_EQ(stored, 0);

        // The method menu sets the method through the menu position.
        Widget pulldown = nullptr;
        XtVaGetValues(option("Deconvolution Method"), XmNsubMenuId, &pulldown, nullptr);
        WidgetList items = nullptr;
        Cardinal count = 0;
        XtVaGetValues(pulldown, XmNchildren, &items, XmNnumChildren, &count, nullptr);
        CHECK_EQ(int(count), 4);
        // The callback is run on the item itself, in place of a mouse choice. Position 2, the
        // third of four, stands for DECON_ADDITIVE, so reordering the menu changes the method that
        // is stored.
        XtCallCallbacks(items[2], XmNactivateCallback, nullptr);
        drain();
        CHECK_EQ(psGetTimeDeconParams()->method, int(DECON_ADDITIVE));

        // Non-modal: Done hides it, and it shows again as it was.
        XtCallCallbacks(option("Done"), XmNactivateCallback, nullptr);
        drain();
        vShowDeconOptionsDialog();
        drain();
        CHECK_EQ(std::stoi(text_of(option("field:Camera Intensity Offset"))), 800);
    });
}

}  // namespace
