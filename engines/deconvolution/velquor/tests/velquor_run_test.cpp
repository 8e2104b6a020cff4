// velquor run end to end on small generated stacks.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ct_test/file_size_limit.hpp"
#include "ct_test/process.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "fixtures.hpp"
#include "imwin/imfile.h"

namespace {

using velquor_test::ImageSpec;
using velquor_test::RunResult;

// Each search resumes one character after the last match, so overlapping matches count: "aa"
// occurs twice in "aaa".
size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Gives each test its own work folder and file names. Only the OTF is written in advance; a test
// writes the input itself, and the output exists only if a run made it. The OTF holds 525 while
// the default image is at 528, so a run does not need the wavelengths to be equal.
class Velquor : public ::testing::Test {
  protected:
    void SetUp() override {
        input_ = dir_.file("in.img");
        output_ = dir_.file("out.img");
        otf_ = dir_.file("lens.otf");
        status_ = dir_.file("status.txt");
        velquor_test::write_otf(otf_, {525, 610});
    }
    // Runs velquor on the fixture's files with `options`.
    RunResult run(std::vector<std::string> options, const std::string& program = VELQUOR,
                  const std::vector<std::string>& env = {}) {
        // The three names must come first, since they are read by position. The status file is
        // named on every run made through here, so a test can read it and no default one is made
        // elsewhere.
        std::vector<std::string> args = {input_, output_, otf_, "-status_file=" + status_};
        args.insert(args.end(), options.begin(), options.end());
        return velquor_test::run(program, args, env);
    }

    ct_test::WorkDir dir_{"velquor", false, false};
    std::string input_, output_, otf_, status_;
};

TEST_F(Velquor, RunWritesHeaderTitleAndFinalStatus) {
    ImageSpec spec;
    spec.nw = 2;
    spec.waves = {528, 610};
    spec.nt = 2;
    velquor_test::write_image(input_, spec);
    RunResult r = run({"-ncycl=3"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The comparison is with the whole file: the last status replaces the earlier ones instead of
    // following them, and no newline ends it.
    EXPECT_EQ(velquor_test::file_bytes(status_), "0.000000\nDeconvolution finished.");
    EXPECT_NE(r.out.find("velquor: 3d deconvolution..."), std::string::npos);

    ASSERT_EQ(IMOpen(9301, output_.c_str(), "ro"), 0);
    int nx = 0, ny = 0, nz = 0, nw = 0, nt = 0, np = 0, mode = 0, sequence = -1;
    IMRtXY(9301, &nx, &ny);
    IMRtZWTP(9301, &nz, &nw, &nt, &np, &sequence);
    IMRtMode(9301, &mode);
    EXPECT_EQ(nx, 32);
    EXPECT_EQ(ny, 32);
    EXPECT_EQ(nz, 8);
    EXPECT_EQ(nw, 2);
    EXPECT_EQ(nt, 2);
    EXPECT_EQ(np, 1);
    EXPECT_STREQ(IMRtImgSequenceText(sequence), "ZWTP");
    EXPECT_EQ(mode, 6);
    float waves[12] = {};
    int count = 0;
    IMRtWav(9301, &count, waves);
    EXPECT_EQ(count, 2);
    EXPECT_FLOAT_EQ(waves[0], 528);
    EXPECT_FLOAT_EQ(waves[1], 610);
    float dx = 0, dy = 0, dz = 0;
    IMRtDel2(9301, &dx, &dy, &dz);
    EXPECT_FLOAT_EQ(dx, 0.1f);
    EXPECT_FLOAT_EQ(dz, 0.2f);
    // The header holds up to ten titles of 80 characters, and the buffer is zeroed so that each
    // can be read as a C string.
    char titles[10 * 80] = {};
    int title_count = 0;
    IMRtLab(9301, titles, &title_count);
    // The input's own title is kept as the first and the run adds one after it, at offset 80.
    ASSERT_EQ(title_count, 2);
    EXPECT_EQ(std::string(titles), "generated stack");
    // rfind with position 0 tests for a prefix: it can match only at the start, so the rest of the
    // title is left unchecked.
    EXPECT_EQ(std::string(titles + 80).rfind("velquor: 2,0.9000,5,0.3050,1.0000,3,", 0), 0u)
        << titles + 80;
    IMClose(9301);
}

TEST_F(Velquor, CommandLinesWithoutThreeNames) {
    struct Case {
        std::vector<std::string> args;
        int status;
        bool invalid;
    };
    // No arguments or a request for help prints the syntax and succeeds. Too few names prints the
    // same syntax after an error line and ends with 1. "-himem" alone belongs to the second group,
    // because it is not taken for help.
    const std::vector<Case> cases = {
        {{}, 0, false},        {{"-h"}, 0, false},
        {{"-help"}, 0, false}, {{input_, output_}, 1, true},
        {{"-himem"}, 1, true},
    };
    for (const Case& c : cases) {
        RunResult r = velquor_test::run(VELQUOR, c.args);
        std::string shown = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.status, c.status) << shown;
        EXPECT_EQ(r.out.rfind("Invalid file names.\n", 0) == 0, c.invalid) << shown;
        EXPECT_NE(r.out.find(std::string(VELQUOR) + " Syntax: \n"), std::string::npos) << shown;
        EXPECT_NE(r.out.find("-status_file=NAME Status file name"), std::string::npos) << shown;
        EXPECT_NE(r.out.find("-cor             Apply image correction"), std::string::npos)
            << shown;
        EXPECT_NE(r.out.find("\nImage Correction Options (with default values)\n"),
                  std::string::npos)
            << shown;
    }
}

TEST_F(Velquor, HelpIsAWholeWord) {
    velquor_test::write_image(input_, ImageSpec{});
    RunResult r = run({"-ncycl=1", "-himem"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("Syntax"), std::string::npos);
    EXPECT_EQ(access(output_.c_str(), F_OK), 0);
    // The output of the first run has to go, or the check after the help run would find it and
    // prove nothing.
    unlink(output_.c_str());

    // Help wins even after three valid names and a valid option: the run prints the syntax, ends
    // with 0 and makes no output.
    r = run({"-ncycl=1", "-help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Syntax"), std::string::npos);
    EXPECT_EQ(access(output_.c_str(), F_OK), -1);
}

TEST_F(Velquor, OutOfRangeMethodFallsBackToEnhancedRatio) {
    velquor_test::write_image(input_, ImageSpec{});
    // One value above the range 1 to 4 and one below it. Neither stops the run: the warning goes
    // to standard error, and the summary on standard output shows method 4 in use.
    for (const char* method : {"-method=7", "-method=0"}) {
        RunResult r = run({"-ncycl=1", method});
        ASSERT_EQ(r.status, 0) << method << r.err;
        std::string value = std::strchr(method, '=') + 1;
        EXPECT_EQ(r.err, "Unrecognized method (" + value +
                             "). Use 1,2,3, or 4.\nSwitching to method 4 -- Enhanced Ratio. \n");
        EXPECT_NE(r.out.find("  Method (1=add,2=ratio,3=enh add,4=enh ratio). 4\n"),
                  std::string::npos);
    }
}

TEST_F(Velquor, UnknownOptionsAreNamedAndTheRunGoesOn) {
    velquor_test::write_image(input_, ImageSpec{});
    // "-himem" is a correction option, read only with "-cor"; "-nowrap" is
    // in the syntax text but read by nothing.
    RunResult r = run({"-ncycl=1", "-frobnicate", "-himem", "-t=0", "-nowrap", "extra"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The comparison is exact, so it also proves that "-himem" draws no message although it has no
    // effect without "-cor". A fourth bare word such as "extra" is reported but not used as a
    // name.
    EXPECT_EQ(r.err,
              "velquor: unknown option \"-frobnicate\"\n"
              "velquor: unknown option \"-nowrap\"\n"
              "velquor: unknown option \"extra\"\n");
    EXPECT_EQ(velquor_test::file_bytes(status_), "0.000000\nDeconvolution finished.");
}

TEST_F(Velquor, SummaryValuesFollowTheOptions) {
    ImageSpec spec;
    spec.nx = spec.ny = 16;
    spec.nz = 60;
    velquor_test::write_image(input_, spec);
    struct Case {
        std::vector<std::string> options;
        std::string line;
    };
    // Each case looks for one line of the output. Pre-filter values print with the larger first
    // and a negative one as 0. With 60 sections the default padding is 128; a given 100 is kept,
    // but 10 is fewer than the sections and gives the default again. The roll-off falls to 8, half
    // of the 16-pixel side, unless a value is given.
    const std::vector<Case> cases = {
        {{"-prefilter=0.1:0.3"},
         "  Pre-filter cut-off values (microns)..........     0.3000,    0.1000\n"},
        {{"-prefilter=-0.2:0.3"},
         "  Pre-filter cut-off values (microns)..........     0.3000,    0.0000\n"},
        {{}, "  Z padding.................................... 128\n"},
        {{"-nzpad=100"}, "  Z padding.................................... 100\n"},
        {{"-nzpad=10"}, "  Z padding.................................... 128\n"},
        {{}, "velquor: border roll-off reduced to 8 pixels for a 16 x 16 image.\n"},
        {{}, "  Border roll-off size (pixels)................ 8\n"},
        {{"-rolloff=4"}, "  Border roll-off size (pixels)................ 4\n"},
        {{"-noautoscale"}, "  Autoscaling.................................. disabled\n"},
        {{"-float"}, "  Autoscaling.................................. disabled\n"},
        {{"-int16"}, "  Autoscaling.................................. enabled\n"},
        {{"-smooth=0.5:0"}, "  Sigma for smoothing..........................     0.2000\n"},
        {{"-nsmod=0", "-ncycl=3"}, "  Number of iterations before smoothing........ 0\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> options = c.options;
        options.push_back("-ncycl=1");
        RunResult r = run(options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << c.line << r.out;
    }
}

TEST_F(Velquor, InvalidInputsEndWithStatusOne) {
    // Three columns is one short of the smallest size, while 16 rows is enough, so the X size
    // alone causes the refusal.
    ImageSpec narrow;
    narrow.nx = 3;
    narrow.ny = 16;
    std::string narrow_path = dir_.file("narrow.img");
    velquor_test::write_image(narrow_path, narrow);
    ImageSpec image;
    velquor_test::write_image(input_, image);
    std::string float_otf = dir_.file("float.otf");
    ImageSpec wrong_otf;
    wrong_otf.mode = 6;
    velquor_test::write_image(float_otf, wrong_otf);

    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    };
    // The size limit holds for the selected part too: "-y=0:2" includes both ends and leaves 3
    // rows of a 32 x 32 image. "-MaxIter=" sets the same count as "-ncycl=" and meets the same
    // check. Messages that end in an open quote are matched only up to the file's path.
    const std::vector<Case> cases = {
        {"no iterations",
         {input_, output_, otf_, "-ncycl=0"},
         "velquor: the maximum number of iterations must be at least 1 (0).\n"},
        {"negative iterations",
         {input_, output_, otf_, "-MaxIter=-2"},
         "velquor: the maximum number of iterations must be at least 1 (-2).\n"},
        {"narrow image",
         {narrow_path, output_, otf_},
         "velquor: the X and Y sizes must be at least 4 pixels (3 x 16).\n"},
        {"narrow range",
         {input_, output_, otf_, "-y=0:2"},
         "velquor: the X and Y sizes must be at least 4 pixels (32 x 3).\n"},
        {"no wavelength",
         {input_, output_, otf_, "-w=700"},
         "velquor: no wavelength selected with \"-w=\".\n"},
        {"missing input",
         {dir_.file("absent.img"), output_, otf_},
         "velquor: unable to open input file (B) \""},
        {"missing otf",
         {input_, output_, dir_.file("absent.otf")},
         "velquor: unable to open OTF \""},
        {"integer otf",
         {input_, output_, float_otf},
         "velquor: OTF must have floating-point pixel data (type 2).\n"},
        {"output folder",
         {input_, dir_.file("none/out.img"), otf_},
         "velquor: unable to output file \""},
    };
    for (const Case& c : cases) {
        RunResult r = velquor_test::run(VELQUOR, c.args);
        EXPECT_EQ(r.status, 1) << c.name;
        // Both streams are joined for the search, so a case does not say which of them carries its
        // message.
        EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << c.name << r.out << r.err;
    }
    // A missing input is reported twice. The table checks the (B) line, and this run of the same
    // command checks the (A) line on standard output.
    RunResult r = velquor_test::run(VELQUOR, {dir_.file("absent.img"), output_, otf_});
    EXPECT_NE(r.out.find("velquor: unable to open input file (A) \""), std::string::npos);
}

// Sizes come from headers: a file that does not hold what its header claims
// is refused at once with the library's account of it, before any volume or
// table is sized from it (and before the output, for the input).
TEST_F(Velquor, FilesShorterThanTheirHeadersAreRefusedAtOnce) {
    velquor_test::write_image(input_, ImageSpec{});
    const std::string cut = dir_.file("cut.img"), claims = dir_.file("claims.img");
    const std::string cut_otf = dir_.file("cut.otf"), claims_otf = dir_.file("claims.otf");
    // Cut inside the fifth of eight 32 x 32 16-bit sections.
    velquor_test::write_image(cut, ImageSpec{});
    struct stat info {};
    ASSERT_EQ(stat(cut.c_str(), &info), 0);
    // A section takes 32 x 32 x 2 = 2048 bytes, so the header claims 8 x 2048 = 16384. Taking off
    // four sections less 100 bytes leaves 4 x 2048 + 100 = 8292, the two numbers the expected
    // message gives.
    ASSERT_EQ(truncate(cut.c_str(), info.st_size - 4 * 2048 + 100), 0);
    // A header that claims 0x7fffffff sections.
    velquor_test::write_image(claims, ImageSpec{});
    // Byte 8 is where the header keeps the number of sections. The largest int is used because its
    // product with the section size does not fit 32 bits: a byte count that wrapped could look
    // small enough to match the file.
    velquor_test::patch_header(claims, 8, 0x7fffffff);
    velquor_test::write_otf(cut_otf, {525});
    ASSERT_EQ(stat(cut_otf.c_str(), &info), 0);
    ASSERT_EQ(truncate(cut_otf.c_str(), info.st_size - 1000), 0);
    velquor_test::write_otf(claims_otf, {525});
    velquor_test::patch_header(claims_otf, 8, 0x7fffffff);

    struct Case {
        std::string input, otf, message;
        bool output_made;
    };
    // Just the first case fixes the byte counts in the message. The others stop after the error
    // number, which is the same for an image and an OTF.
    const Case cases[] = {
        {cut, otf_,
         "velquor: unable to read input file \"" + cut +
             "\" (err=215, \"The header claims 16384 bytes of image data but the file holds "
             "8292.\")\n",
         false},
        {claims, otf_, "velquor: unable to read input file \"" + claims + "\" (err=215, ", false},
        {input_, cut_otf, "velquor: unable to read OTF \"" + cut_otf + "\" (err=215, ", false},
        {input_, claims_otf, "velquor: unable to read OTF \"" + claims_otf + "\" (err=215, ",
         false},
    };
    for (const Case& c : cases) {
        // Removes what an earlier case may have made, so the check for the output speaks of this
        // run alone.
        unlink(output_.c_str());
        RunResult r = velquor_test::run(VELQUOR, {c.input, output_, c.otf, "-ncycl=1"});
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.out.find(c.message + ""), std::string::npos) << r.out << r.err;
        EXPECT_NE(r.out.find("The header claims"), std::string::npos) << r.out;
        // This line is printed when the volumes are about to be allocated. Its absence shows that
        // the refusal came first, so a false header cannot cause a huge allocation.
        EXPECT_EQ(r.out.find("Allocating image memory"), std::string::npos) << r.out;
        EXPECT_EQ(access(output_.c_str(), F_OK) == 0, c.output_made) << c.message;
    }
}

// The Z transform's length is an int and the radial tables are twice as
// long: a padding past half the largest int is refused before the output.
TEST_F(Velquor, ZPaddingBeyondTheTransformIsRefused) {
    velquor_test::write_image(input_, ImageSpec{});
    // 1073741824 is the first value refused: doubled it is 2147483648, one more than the largest
    // int. 1073741823 doubles to 2147483646, which still fits.
    for (const char* padding : {"2147483647", "1073741824"}) {
        RunResult r = run({"-ncycl=1", std::string("-nzpad=") + padding});
        EXPECT_EQ(r.status, 1) << padding;
        EXPECT_EQ(r.err, std::string("velquor: the Z padding must be at most 1073741823 (") +
                             padding + ").\n");
        EXPECT_EQ(access(output_.c_str(), F_OK), -1) << padding;
    }
    // The largest padding is taken, and its tables (2^61 floats) are found
    // not to fit the machine without being asked for.
    RunResult r = run({"-ncycl=1", "-nzpad=1073741823"});
    // Running out of memory ends with 255, while a refused option ends with 1, so the status shows
    // that this padding passed the range check.
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("  Z padding.................................... 1073741823\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err, "velquor: unable to allocate memory. Quitting...\n");
}

// "-saveotf" writes its four planes into LV_TMP, or into the user's private
// folder when that is unset; each is published whole, and a name held by a
// link is skipped rather than written through.
TEST_F(Velquor, SavedOtfPlanesGoToLvTmpOrThePrivateFolder) {
    velquor_test::write_image(input_, ImageSpec{});
    // Returns the X and Y sizes of an image, or -1 and -1 if it does not open, so a missing plane
    // fails the comparison with its name shown instead of ending the test.
    auto xy = [](const std::string& path) {
        std::vector<int> size{-1, -1};
        if (IMOpen(9305, path.c_str(), "ro")) return size;
        IMRtXY(9305, &size[0], &size[1]);
        IMClose(9305);
        return size;
    };
    // Kz x Ro of the OTF, P x Ro and P x Rt of the tables (P = 16 for 8 sections).
    const std::vector<std::pair<std::string, std::vector<int>>> planes = {
        {"otf_original.otf", {32, 64}},
        {"otf_modified.otf", {16, 64}},
        {"otf_wiener.otf", {16, 64}},
        {"otf_smoothing.otf", {16, 1024}},
    };
    // Lists a folder without "." and "..". Longer names that begin with a dot are kept on purpose,
    // so a hidden temporary left by the run would show up. The names are sorted because readdir
    // promises no order.
    auto names_in = [](const std::string& folder) {
        std::vector<std::string> names;
        if (DIR* d = opendir(folder.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.' || std::strlen(e->d_name) > 2) names.push_back(e->d_name);
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    };

    // LV_TMP, with a link planted at one of the names.
    const std::string shared = dir_.file("shared"), target = dir_.file("target");
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    ct_test::write_file(target, "kept");
    ASSERT_EQ(symlink(target.c_str(), (shared + "/otf_wiener.otf").c_str()), 0);
    RunResult r = run({"-ncycl=1", "-saveotf"}, VELQUOR, {"LV_TMP=" + shared});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& [name, size] : planes) {
        // The link still holds this name, so there is no plane to open there.
        if (name != "otf_wiener.otf") {
            EXPECT_EQ(xy(shared + "/" + name), size) << name;
        }
    }
    EXPECT_EQ(ct_test::read_file(target), "kept");
    // Four names and no more: three planes and the planted link. A temporary file left from
    // publishing a plane would make the lists differ.
    EXPECT_EQ(names_in(shared), (std::vector<std::string>{"otf_modified.otf", "otf_original.otf",
                                                          "otf_smoothing.otf", "otf_wiener.otf"}));

    // Unset: the private folder under HOME, whatever lies at the old shared names.
    const std::string home = dir_.file("home"), second = dir_.file("second");
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    ct_test::write_file(second, "kept");
    const std::string old_name = "/tmp/otf_original.otf";
    struct stat st {};
    bool planted = false;
    // The name in /tmp is shared by the whole machine, so the link is planted only if the name is
    // free or belongs to this user. Otherwise the test goes on without it. lstat looks at a link
    // itself, not at what it points to.
    if (lstat(old_name.c_str(), &st) != 0 || st.st_uid == geteuid()) {
        unlink(old_name.c_str());
        planted = symlink(second.c_str(), old_name.c_str()) == 0;
    }
    // An empty LV_TMP counts as unset. XDG_RUNTIME_DIR is emptied and HOME is moved into the work
    // folder, so the private folder is made there and not in the real home.
    r = run({"-ncycl=1", "-saveotf"}, VELQUOR, {"LV_TMP=", "HOME=" + home, "XDG_RUNTIME_DIR="});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const auto& [name, size] : planes)
        EXPECT_EQ(xy(home + "/.celestor_private/" + name), size) << name;
    EXPECT_EQ(ct_test::read_file(second), "kept");
    if (planted) {
        char pointed[4096] = {};
        // readlink writes no closing null, so the target is built from the length it returns. The
        // name is removed only if it still points at this test's file, since another process may
        // have taken it in the meantime.
        ssize_t n = readlink(old_name.c_str(), pointed, sizeof pointed - 1);
        if (n > 0 && second == std::string(pointed, size_t(n))) unlink(old_name.c_str());
    }
}

// The output is made only as a regular file: a FIFO, a device or a link in
// its place is refused before any memory is sized, and stays as it was.
TEST_F(Velquor, OutputThatIsNotARegularFileIsRefused) {
    velquor_test::write_image(input_, ImageSpec{});
    const std::string fifo = dir_.file("out.fifo"), link = dir_.file("out.link"),
                      target = dir_.file("target");
    // Nothing opens this FIFO for reading. A run that opened it for writing in the usual blocking
    // way would wait forever instead of refusing it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ct_test::write_file(target, "kept");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    for (const std::string& out : {fifo, std::string("/dev/null"), link}) {
        RunResult r = velquor_test::run(VELQUOR, {input_, out, otf_, "-ncycl=1"});
        EXPECT_EQ(r.status, 1) << out;
        EXPECT_NE(r.out.find("velquor: unable to output file \"" + out + "\" (err="),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("Allocating image memory"), std::string::npos) << r.out;
    }
    // Each of the three has to survive the refusal: the FIFO and the device keep their type, and
    // the link's target keeps its bytes. A run that replaced its output by renaming over it would
    // fail here.
    struct stat st {};
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(ct_test::read_file(target), "kept");
}

TEST_F(Velquor, SizesAreCutToMultiplesOfFour) {
    ImageSpec spec;
    spec.nx = 514;
    spec.ny = 510;
    spec.nz = 2;
    spec.mode = 2;
    // Each column and row pair has its own value, as y stays below 1000. The largest, 513 x 1000 +
    // 509 = 513509, is held exactly by a float, so the test can compare for equality.
    spec.value = [](int x, int y, int, int, int) { return float(x * 1000 + y); };
    velquor_test::write_image(input_, spec);
    // Passing the only wavelength copies its pixels without deconvolution, so any difference in
    // the output comes from the cut. 514 becomes 512 and 510 becomes 508, the next multiples of 4
    // below.
    RunResult r = run({"-ncycl=1", "-pass=528", "-float"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Changing the X-axis dimension to 512 pixels (a multiple of 4)...\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("Changing the Y-axis dimension to 508 pixels (a multiple of 4)...\n"),
              std::string::npos);
    std::vector<float> values = velquor_test::read_channel(output_, 0, 0);
    ASSERT_EQ(values.size(), size_t(512) * 508 * 2);
    // The first columns and rows are kept.
    for (int y : {0, 1, 507})
        for (int x : {0, 1, 511}) EXPECT_EQ(values[size_t(y) * 512 + x], float(x * 1000 + y));
}

TEST_F(Velquor, TimeSelectionPicksThePoints) {
    ImageSpec spec;
    spec.nx = spec.ny = 16;
    spec.nz = 4;
    spec.nt = 10;
    velquor_test::write_image(input_, spec);
    struct Case {
        const char* option;
        std::vector<int> points;  // 1-based, as printed
    };
    // Options count time points from 0 and the output prints them from 1: "-t=1:9:4" takes 1, 5
    // and 9, printed as 2, 6 and 10. With the largest int as the step, adding it to the first
    // point would overflow.
    const Case cases[] = {
        {"-t=5:2", {6}},
        {"-t=3:99", {4, 5, 6, 7, 8, 9, 10}},
        {"-t=1:9:4", {2, 6, 10}},
        // A step past the range selects the first point only.
        {"-t=1:9:2147483647", {2}},
    };
    for (const Case& c : cases) {
        RunResult r = run({"-ncycl=1", "-rolloff=4", c.option});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string expected;
        for (int p : c.points)
            expected += "Deconvolving wavelength 528.0, time point " + std::to_string(p) + " (3D)";
        std::string seen;
        // Joins every matching line up to its "...", so one comparison checks the points, their
        // order and that none is run twice.
        for (size_t at = r.out.find("Deconvolving wavelength 528.0, time point");
             at != std::string::npos;
             at = r.out.find("Deconvolving wavelength 528.0, time point", at + 1))
            seen += r.out.substr(at, r.out.find("...", at) - at);
        EXPECT_EQ(seen, expected) << c.option;
        ASSERT_EQ(IMOpen(9302, output_.c_str(), "ro"), 0);
        int nz = 0, nw = 0, nt = 0;
        IMRtZWT2(9302, &nz, &nw, &nt);
        IMClose(9302);
        // The output is sized for the selected points, not for the ten of the input.
        EXPECT_EQ(nt, int(c.points.size())) << c.option;
        EXPECT_EQ(r.err.find("mismatch"), std::string::npos);
    }
}

TEST_F(Velquor, PassedWavelengthIsCopiedBitForBit) {
    ImageSpec spec;
    spec.nw = 2;
    spec.waves = {528, 610};
    spec.nt = 2;
    velquor_test::write_image(input_, spec);
    // The input has two wavelengths and two time points, and one wavelength is passed. The test
    // can thus show the copied channel unchanged and the other one changed within the same file.
    RunResult r = run({"-ncycl=2", "-pass=528"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Passing wavelength 528.0...\n"), std::string::npos);
    EXPECT_EQ(r.out.find("Deconvolving wavelength 528.0"), std::string::npos);
    EXPECT_NE(r.out.find("Deconvolving wavelength 610.0"), std::string::npos);
    for (int t = 0; t < 2; ++t) {
        EXPECT_EQ(velquor_test::read_channel(output_, 0, t),
                  velquor_test::read_channel(input_, 0, t));
        // Guards against a run that copies everything: the wavelength that was not passed must
        // differ from the input at each time point.
        EXPECT_NE(velquor_test::read_channel(output_, 1, t),
                  velquor_test::read_channel(input_, 1, t));
    }
    ASSERT_EQ(IMOpen(9303, output_.c_str(), "ro"), 0);
    float mn = 0, mx = 0, mean = 0;
    IMRtWavMMM(9303, 0, &mn, &mx, &mean);
    IMClose(9303);
    std::vector<float> copied = velquor_test::read_channel(input_, 0, 0);
    std::vector<float> second = velquor_test::read_channel(input_, 0, 1);
    // The header's minimum and maximum for a wavelength cover all its time points, so both are
    // joined before they are compared. Taking the first alone would miss an extreme value in the
    // second.
    copied.insert(copied.end(), second.begin(), second.end());
    EXPECT_EQ(mn, *std::min_element(copied.begin(), copied.end()));
    EXPECT_EQ(mx, *std::max_element(copied.begin(), copied.end()));
}

TEST_F(Velquor, SelectedWavelengthsOnlyAreWritten) {
    ImageSpec spec;
    spec.nx = spec.ny = 16;
    spec.nz = 4;
    spec.nw = 3;
    spec.waves = {450, 528, 610};
    velquor_test::write_image(input_, spec);
    // Both selected wavelengths are passed, so their pixels can be compared exactly.
    RunResult r = run({"-ncycl=1", "-w=450:610", "-pass=450:610"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(IMOpen(9304, output_.c_str(), "ro"), 0);
    float waves[12] = {};
    int count = 0;
    IMRtWav(9304, &count, waves);
    IMClose(9304);
    ASSERT_EQ(count, 2);
    EXPECT_FLOAT_EQ(waves[0], 450);
    EXPECT_FLOAT_EQ(waves[1], 610);
    // Leaving out 528 closes the gap: 610 is at position 2 in the input and at position 1 in the
    // output.
    EXPECT_EQ(velquor_test::read_channel(output_, 1, 0), velquor_test::read_channel(input_, 2, 0));
}

TEST_F(Velquor, UnwritableStatusFileIsReportedAtEveryStep) {
    velquor_test::write_image(input_, ImageSpec{});
    // The folder "gone" is not made, so each attempt to open the status file fails. The failure is
    // only reported, and the run still ends with 0.
    std::string missing = dir_.file("gone/status.txt");
    RunResult r = velquor_test::run(
        VELQUOR, {input_, output_, otf_, "-status_file=" + missing, "-ncycl=2", "-noterm"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Reading, pre-filtering, two iterations, finishing, finished.
    EXPECT_EQ(count_of(r.err, "Unable to open deconvolution status file " + missing + ".\n"), 6u)
        << r.err;

    // A symbolic link in place of the status file is not followed.
    std::string target = dir_.file("target.txt"), link = dir_.file("link.txt");
    ct_test::write_file(target, "keep");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    r = velquor_test::run(VELQUOR, {input_, output_, otf_, "-status_file=" + link, "-ncycl=1"});
    ASSERT_EQ(r.status, 0) << r.err;
    // One iteration instead of two makes one status write fewer: 5 in place of 6.
    EXPECT_EQ(count_of(r.err, "Unable to open deconvolution status file " + link + ".\n"), 5u);
    EXPECT_EQ(ct_test::read_file(target), "keep");
}

// Without a status file named, the run writes one of its own in the
// temporary folder, named with its process id, and removes it when it ends:
// a FIFO made at that name before the exec shows what the run writes there.
TEST_F(Velquor, OwnStatusFileInTheTemporaryFolderIsRemovedAtTheEnd) {
    velquor_test::write_image(input_, ImageSpec{});
    const std::string log = dir_.file("own.log");
    // Taken before the fork, since getpid in the child gives the child's own id.
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        ct_test::end_with_parent(parent);
        // exec keeps the process id, so the name made here is the one velquor builds from its own
        // id. LV_TMP is set to the work folder for the same reason: both must lead to the same
        // path.
        const std::string own = dir_.file("decon_stat_" + std::to_string(getpid()) + ".txt");
        if (mkfifo(own.c_str(), 0600) != 0) _exit(126);
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        setenv("LV_TMP", dir_.path().c_str(), 1);
        // A "-status_file=" with no name after it counts as not given, so velquor makes its own
        // status file.
        execl(VELQUOR, VELQUOR, input_.c_str(), output_.c_str(), otf_.c_str(), "-ncycl=1",
              "-status_file=", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    const std::string own = dir_.file("decon_stat_" + std::to_string(pid) + ".txt");
    int reader = -1;
    // The child makes the FIFO at a time the test cannot know, so the open is tried again until it
    // succeeds. Opening without blocking works before velquor has opened its end.
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            reader = open(own.c_str(), O_RDONLY | O_NONBLOCK);
            return reader >= 0;
        },
        std::chrono::seconds(60)));
    std::string seen;
    // Reads what is waiting and returns. The loop ends on 0 when no writer has the FIFO open and
    // on -1 when a writer has it open but nothing is there.
    auto drain = [&] {
        char buffer[512];
        ssize_t n;
        while ((n = read(reader, buffer, sizeof buffer)) > 0) seen.append(buffer, size_t(n));
    };
    int status = 0;
    // The FIFO has to be emptied while waiting: if it filled up, velquor would block in a write
    // and not end. WNOHANG keeps waitpid from blocking, so the reads go on.
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            drain();
            return waitpid(pid, &status, WNOHANG) == pid;
        },
        std::chrono::seconds(120)));
    // Picks up what was written between the last read and the exit. The data stays readable after
    // velquor has closed its end, as long as this descriptor is open.
    drain();
    close(reader);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ct_test::read_file(log);
    EXPECT_NE(seen.find("Reading data from disk..."), std::string::npos) << seen;
    const std::string last = "0.000000\nDeconvolution finished.";
    // A FIFO keeps each status in turn, where a regular file would hold the last one alone. The
    // final status is therefore looked for at the end, after the "Reading data" one.
    EXPECT_TRUE(seen.size() >= last.size() &&
                seen.compare(seen.size() - last.size(), last.size(), last) == 0)
        << seen;
    EXPECT_NE(access(own.c_str(), F_OK), 0) << "left in the temporary folder";
}

// SIGQUIT while iterating: the status file is a FIFO with a small buffer
// that the test stops reading, so the run cannot finish before the signal.
TEST_F(Velquor, QuitDuringIterationsEndsWithTwo) {
    ImageSpec spec;
    spec.nx = spec.ny = 16;
    spec.nz = 4;
    velquor_test::write_image(input_, spec);
    std::string fifo = dir_.file("status.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The reading end is opened before the child starts, so velquor's open for writing finds a
    // reader. Without O_NONBLOCK this call itself would wait for a writer.
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // A smaller buffer fills after fewer status writes. Once the test stops reading, velquor
    // blocks in a write long before its 100000 iterations are done.
    fcntl(reader, F_SETPIPE_SZ, 4096);

    std::string out = dir_.file("quit.out"), err = dir_.file("quit.err");
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        ct_test::end_with_parent(parent);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, 1);
        dup2(e, 2);
        std::string status = "-status_file=" + fifo;
        execl(VELQUOR, VELQUOR, input_.c_str(), output_.c_str(), otf_.c_str(), status.c_str(),
              "-ncycl=100000", "-noterm", "-rolloff=4", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string seen;
    // Waits for the second iteration, which proves that the run is past its set-up, and reads
    // nothing after that.
    bool iterating = ct_test::wait_until(
        [&] {
            char buffer[512];
            ssize_t n;
            while ((n = read(reader, buffer, sizeof buffer)) > 0) seen.append(buffer, size_t(n));
            return seen.find("(iteration 2)...") != std::string::npos;
        },
        std::chrono::seconds(30));
    ASSERT_TRUE(iterating) << seen;
    kill(pid, SIGQUIT);
    // The reader is closed only after the child has ended. Closing it earlier would make velquor's
    // next status write fail or raise SIGPIPE, and the run could end for that reason instead of
    // SIGQUIT.
    int status = ct_test::wait_child(pid, std::chrono::seconds(30));
    close(reader);
    // A process that SIGQUIT kills has not exited in this sense, so this check proves that velquor
    // handled the signal and chose its status of 2.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(ct_test::read_file(err), "velquor: process canceled.\nExiting...\n");
}

// Whatever ends a run before its output is complete, the file that was at
// the output's name keeps its bytes, and nothing but a killed run's private
// temporary stays beside it (which the next run of the output removes).
TEST_F(Velquor, UnfinishedRunsLeaveTheEarlierOutputAsItWas) {
    ImageSpec spec;
    spec.nx = spec.ny = 16;
    spec.nz = 4;
    velquor_test::write_image(input_, spec);
    const std::string cut_otf = dir_.file("cut.otf");
    velquor_test::write_otf(cut_otf, {525});
    struct stat info {};
    ASSERT_EQ(stat(cut_otf.c_str(), &info), 0);
    ASSERT_EQ(truncate(cut_otf.c_str(), info.st_size - 1000), 0);
    const std::string missing = dir_.file("missing.img");
    // Every run names its status file: the default one would go to /tmp.
    const std::string status_option = "-status_file=" + status_;
    // A file-size limit that a complete output passes, in its last section.
    const std::string reference = dir_.file("reference.img");
    // A complete run to another name gives the size of a finished output, from which the limit for
    // the full file system is worked out.
    ASSERT_EQ(
        velquor_test::run(VELQUOR, {input_, reference, otf_, status_option, "-ncycl=1"}).status, 0);
    ASSERT_EQ(stat(reference.c_str(), &info), 0);
    // A 16 x 16 section of 16-bit pixels takes 512 bytes, so a limit 256 bytes short falls in the
    // middle of the last section: nearly all the output is written before the failure.
    const size_t limit_bytes = size_t(info.st_size) - 256;
    // Lists the hidden files in the output's folder whose names are built from the output's name,
    // the form a run's temporary takes until it is complete.
    auto temporaries = [&] {
        std::vector<std::string> names;
        if (DIR* d = opendir(dir_.path().c_str())) {
            while (dirent* e = readdir(d))
                if (std::strncmp(e->d_name, ".out.img.", 9) == 0) names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    };
    // Runs velquor until its status shows the iterations (the status file is
    // a FIFO the test stops reading), then sends `signal_number`.
    auto signalled = [&](int signal_number) {
        const std::string fifo = dir_.file("status.fifo");
        // The FIFO is made anew for each signal, so status text left by the run before cannot be
        // mistaken for the iterations of this one.
        unlink(fifo.c_str());
        // EXPECT is used in this lambda because ASSERT returns without a value, which a function
        // that returns the status cannot do.
        EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        fcntl(reader, F_SETPIPE_SZ, 4096);
        const std::string log = dir_.file("signalled.log");
        pid_t parent = getpid();
        pid_t pid = fork();
        if (pid == 0) {
            ct_test::end_with_parent(parent);
            int o = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(o, 1);
            dup2(o, 2);
            std::string status = "-status_file=" + fifo;
            execl(VELQUOR, VELQUOR, input_.c_str(), output_.c_str(), otf_.c_str(), status.c_str(),
                  "-ncycl=100000", "-noterm", "-rolloff=4", static_cast<char*>(nullptr));
            _exit(127);
        }
        std::string seen;
        EXPECT_TRUE(ct_test::wait_until(
            [&] {
                char buffer[512];
                ssize_t n;
                while ((n = read(reader, buffer, sizeof buffer)) > 0)
                    seen.append(buffer, size_t(n));
                return seen.find("(iteration 2)...") != std::string::npos;
            },
            std::chrono::seconds(30)))
            << seen;
        // Sent even if the iterations were not seen, so the child ends and is waited for after a
        // failed check too.
        kill(pid, signal_number);
        int status = ct_test::wait_child(pid, std::chrono::seconds(30));
        close(reader);
        return status;
    };
    // A wait status keeps the exit code in its second byte, so exited(2) is 512, while a process
    // killed by a signal has the signal's number in the low bits. One int can thus stand for both
    // kinds of ending in the table.
    auto exited = [](int code) { return (code & 0xff) << 8; };  // a wait status
    struct Case {
        const char* what;
        std::function<int()> run;  // the wait status
        int status;
        bool leaves_temporary;
    };
    // SIGQUIT and SIGTERM are handled, so the run cleans up and exits with 2 or 1. SIGKILL cannot
    // be caught: the status is the bare signal number and the temporary stays. That case comes
    // last so that its temporary is still there for the run after the loop.
    const Case cases[] = {
        {"input refused",
         [&] {
             return exited(
                 velquor_test::run(VELQUOR, {missing, output_, otf_, status_option}).status);
         },
         exited(1), false},
        {"OTF refused",
         [&] {
             return exited(
                 velquor_test::run(VELQUOR, {input_, output_, cut_otf, status_option}).status);
         },
         exited(1), false},
        {"file system full",
         [&] {
             ct_test::FileSizeLimit limit(limit_bytes);
             return exited(
                 velquor_test::run(VELQUOR, {input_, output_, otf_, status_option, "-ncycl=2"})
                     .status);
         },
         exited(255), false},
        {"SIGQUIT", [&] { return signalled(SIGQUIT); }, exited(2), false},
        {"SIGTERM", [&] { return signalled(SIGTERM); }, exited(1), false},
        {"SIGKILL", [&] { return signalled(SIGKILL); }, SIGKILL, true},
    };
    for (const Case& c : cases) {
        // Written again for each case, so damage done by one case cannot hide in the next.
        ct_test::write_file(output_, "the earlier result");
        EXPECT_EQ(c.run(), c.status) << c.what;
        // Compared inside EXPECT_TRUE so that a failure does not print a whole binary image.
        EXPECT_TRUE(ct_test::read_file(output_) == "the earlier result") << c.what;
        EXPECT_EQ(temporaries().size(), c.leaves_temporary ? 1u : 0u) << c.what;
    }
    // The next run replaces the output whole and removes the killed run's
    // temporary.
    RunResult r = run({"-ncycl=1"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
    // The complete image is 16 x 16 x 4 = 1024 values, so the short earlier text has been replaced
    // by a readable image.
    EXPECT_EQ(velquor_test::read_channel(output_, 0, 0).size(), size_t(16 * 16 * 4));
}

TEST_F(Velquor, AnyBuildAndThreadCountGivesTheSameBytes) {
    ImageSpec spec;
    spec.nx = spec.ny = 48;
    spec.nz = 12;
    spec.nw = 2;
    spec.waves = {528, 610};
    velquor_test::write_image(input_, spec);
    struct Variant {
        const char* program;
        const char* threads;
    };
    // The first variant, one thread, sets the reference for the others. 15 threads divide the 48
    // rows and 12 sections unevenly, unlike 1 and 4. VELQUOR_SP is the build that does not print
    // the line about processors.
    const Variant variants[] = {
        {VELQUOR, "1"},
        {VELQUOR, "4"},
        {VELQUOR, "15"},
        {VELQUOR_SP, "4"},
    };
    for (const char* method : {"-method=4", "-method=1"}) {
        std::string reference;
        for (const Variant& v : variants) {
            // Float output keeps small differences that rounding to integers could hide. Float
            // sums depend on the order of the additions, so a sum split by thread count would show
            // up here as different bytes.
            RunResult r = run({"-ncycl=4", "-float", method}, v.program,
                              {std::string("OMP_NUM_THREADS=") + v.threads});
            ASSERT_EQ(r.status, 0) << r.err;
            bool serial = std::string(v.program) == VELQUOR_SP;
            // The line counts the threads the loops run on.
            const std::string line =
                std::string("Multiprocessor-enabled deconvolution (using ") + v.threads +
                (std::strcmp(v.threads, "1") == 0 ? " processor)\n" : " processors)\n");
            EXPECT_EQ(r.out.rfind(line, 0) == 0, !serial)
                << v.program << ": " << r.out.substr(0, 60);
            std::string bytes = velquor_test::file_bytes(output_);
            // The pixels take 48 x 48 x 12 sections x 2 wavelengths x 4 bytes = 221184, and the
            // header comes on top. Without this check, files that were all empty would compare as
            // equal.
            ASSERT_GT(bytes.size(), size_t(48 * 48 * 12 * 2 * 4));
            // The reference is cleared for each method, so the variants are compared within a
            // method and not across the two.
            if (reference.empty())
                reference = bytes;
            else
                EXPECT_TRUE(bytes == reference) << v.program << " " << v.threads << " " << method;
        }
    }
}

}  // namespace

namespace {

// Reuses the files, the OTF and the run helper of the base fixture, and adds what the projected
// mode and the image correction need.
class VelquorModes : public Velquor {
  protected:
    // A 3-section stack whose sections differ in brightness.
    void write_stack(int nz = 3, int nt = 1) {
        ImageSpec spec;
        spec.nz = nz;
        spec.nt = nt;
        // A bright spot at the centre over a background of 200, with odd sections 5% brighter: the
        // centre is 2200 in sections 0 and 2 and 2310 in section 1. The correction thus has a
        // difference between sections to work on.
        spec.value = [](int x, int y, int z, int, int) {
            double r2 = (x - 16) * (x - 16) + (y - 16) * (y - 16);
            return float((200 + 2000 * std::exp(-r2 / 10.0)) * (1.0 + 0.05 * (z % 2)));
        };
        velquor_test::write_image(input_, spec);
    }
    // Finds the corrected image by the start of its name, since the three characters after it
    // change from run to run. Returns an empty string if there is none or the folder does not
    // open.
    std::string corrected(const std::string& tmp) {
        DIR* folder = opendir(tmp.c_str());
        std::string found;
        while (dirent* entry = folder ? readdir(folder) : nullptr)
            if (std::strncmp(entry->d_name, "out.img_cor_", 12) == 0) found = entry->d_name;
        if (folder) closedir(folder);
        return found;
    }
};

TEST_F(VelquorModes, ProjectedModeDeconvolvesEverySection) {
    write_stack(4);
    RunResult r = run({"-2D", "-ncycl=3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  2D deconvolution of projected image.........."), std::string::npos);
    // Each of the 4 sections is deconvolved as an image of its own, so the iterations start four
    // times.
    EXPECT_EQ(count_of(r.out, "DECON2D Proj: starting iterations..."), 4u);
    EXPECT_NE(r.out.find("Deconvolving wavelength 528.0, time point 1 (2D)..."), std::string::npos);
    // Autoscaling is off in this mode although no option asked for that.
    EXPECT_NE(r.out.find("Autoscaling.................................. disabled"),
              std::string::npos);
    std::vector<float> in = velquor_test::read_channel(input_, 0, 0);
    std::vector<float> out = velquor_test::read_channel(output_, 0, 0);
    ASSERT_EQ(out.size(), in.size());
    // Sharper than the input: the peak rises.
    EXPECT_GT(*std::max_element(out.begin(), out.end()), *std::max_element(in.begin(), in.end()));
    EXPECT_EQ(ct_test::read_file(status_), "0.000000\nDeconvolution finished.");
}

TEST_F(VelquorModes, CorrectionRunsFirstAndItsImageIsRemovedUnlessKept) {
    write_stack();
    const std::string tmp = dir_.file("tmp");
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    // LV_TMP decides where the corrected image goes, so a folder of its own lets the test see
    // whether the image was removed.
    RunResult r = run({"-cor", "-ncycl=2"}, VELQUOR, {"LV_TMP=" + tmp});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Image Correction Options"), std::string::npos);
    EXPECT_NE(r.out.find(std::string(52, '-') + "\nDeconvolution Results:\n"), std::string::npos);
    EXPECT_EQ(corrected(tmp), "");
    EXPECT_EQ(access(output_.c_str(), F_OK), 0);

    // The folder was just seen to hold no corrected image, so one found after this run can only
    // come from "-keepcor".
    r = run({"-cor", "-keepcor", "-ncycl=2"}, VELQUOR, {"LV_TMP=" + tmp});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string kept = corrected(tmp);
    ASSERT_NE(kept, "");
    // Three characters follow the fixed part of the name, and the example tag here serves only for
    // its length.
    EXPECT_EQ(kept.size(), std::string("out.img_cor_ABC").size());
    // The input of the deconvolution was the corrected image.
    EXPECT_NE(r.out.find("  Input image file............................. " + tmp + "/" + kept),
              std::string::npos);
}

TEST_F(VelquorModes, CorrectionWritesItsStatusAndRefusesAPlantedName) {
    write_stack();
    const std::string tmp = dir_.file("tmp");
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    // The status file names the correction while it runs: a status file
    // that is a FIFO would block, so read it after a correction that fails
    // on a planted link (every tag the clock can give).
    const std::string target = dir_.file("victim");
    ct_test::write_file(target, "keep me");
    // Covers 25 x 24 x 23 = 13800 names, from AAA to YXW. With a link at each of them, the run
    // meets one whatever tag it picks.
    for (char a = 'A'; a < 'A' + 25; ++a)
        for (char b = 'A'; b < 'A' + 24; ++b)
            for (char c = 'A'; c < 'A' + 23; ++c) {
                std::string name = tmp + "/out.img_cor_" + a + b + c;
                ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0);
            }
    RunResult r = run({"-cor", "-ncycl=2"}, VELQUOR, {"LV_TMP=" + tmp});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Unable to open output image: " + tmp + "/out.img_cor_"),
              std::string::npos);
    EXPECT_EQ(ct_test::read_file(target), "keep me");
    // The run stops during the correction, so the status file still shows that step and not the
    // final one. It is also the proof that the step writes its status before it opens the image.
    EXPECT_EQ(ct_test::read_file(status_), "0.000000\nCalculating image correction...");
    // With no corrected image there is no input to deconvolve, so the run ends before it makes an
    // output.
    EXPECT_EQ(access(output_.c_str(), F_OK), -1);
    struct stat info {};
    // The link itself must remain: a run that failed to open the name does not own it and may not
    // remove it while cleaning up. lstat is needed because stat would follow the link to its
    // target.
    EXPECT_EQ(lstat((tmp + "/out.img_cor_AAA").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
}

TEST_F(VelquorModes, CorrectionIsSkippedForOneSectionAndOneTimePoint) {
    // One section and, by default, one time point: the single combination that gives the
    // correction nothing to compare. The run drops the correction with a message and goes on to a
    // normal end.
    write_stack(1);
    RunResult r = run({"-cor", "-ncycl=1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Disabling image correction procedure.\nImage correction is only "
                         "necessary for images with more than one z section or time-point.\n"),
              std::string::npos);
    EXPECT_EQ(r.out.find("Image Correction Options"), std::string::npos);
}

}  // namespace
