// DorvinLocalization reading its frames from an image window shown in a
// launched session: the table equals the one made from the same frames in a
// file.
#include "monitor_session.hpp"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "localization/table.hpp"
#include "movie.hpp"

namespace {

using namespace std::chrono_literals;

constexpr int kWindow = 4, kSize = 80, kFrames = 4;

// Adds to the shared session a way to run the program under test and collect its output.
class LocalizationSession : public monitor_test::MonitorSession {
  protected:
    int run(std::vector<std::string> args, std::string& log) {
        // The counter outlives the call, so successive runs write to separate log files.
        static int count = 0;
        const std::string path = env_.file("log" + std::to_string(++count));
        // The arguments are taken by value, so putting the program path in front leaves the
        // caller's list unchanged.
        args.insert(args.begin(), env_.base() + "/bin/x86_64/DorvinLocalization");
        const int code = ct_test::run_program(args, path, 120s);
        log = ct_test::read_file(path);
        return code;
    }
};

// The table from its wavelength line on: the image name differs.
std::string body(const std::string& text) {
    // The cut also drops the processing date, which stands before the wavelength and differs
    // between runs.
    const size_t at = text.find("#WAVELENGTH");
    return at == std::string::npos ? std::string() : text.substr(at);
}

TEST_F(LocalizationSession, AWindowNumberReadsTheShownWindow) {
    movie::Spec spec;
    spec.columns = spec.rows = kSize;
    // A fixed seed makes the frames the same on repeated runs with the same library.
    std::mt19937_64 rng(47);
    std::vector<std::vector<float>> frames;
    ASSERT_NE(open_window(kWindow, kSize, kSize, 1, 1, kFrames), nullptr);
    const float spacing[3] = {spec.pixelSize, spec.pixelSize, spec.pixelSize};
    ASSERT_EQ(IMAlDel(kWindow, spacing), 0);
    ASSERT_EQ(IMAlWav2(kWindow, 0, spec.wavelength), 0);
    for (int t = 0; t < kFrames; ++t) {
        // One generator serves all frames, so positions and noise differ from frame to frame. The
        // rendered frame is kept because the file written later must hold the same counts.
        frames.push_back(movie::renderFrame(spec, movie::gridSpots(spec, 13, 10, 1500, rng), rng));
        // The conversion to 16 bits is exact, since the rendered values are whole numbers within 0
        // to 65535.
        std::vector<uint16_t> plane(frames.back().begin(), frames.back().end());
        ASSERT_TRUE(write_plane(kWindow, kSize, kSize, 0, 0, t, plane));
    }
    ASSERT_EQ(IWAlDisSec_ZWT(kWindow, 0, 0, 0), 1);
    ASSERT_EQ(IWDisplay(kWindow), 1);
    const std::string file = env_.file("frames.dv");
    ASSERT_TRUE(movie::write(file, spec, frames));

    // Both runs share these options, so that a difference between the tables can come only from
    // the way the frames were read.
    const std::vector<std::string> options{"-numericalAperture", "1.4", "-psfSigma", "1.3",
                                           "-doGaussianSingleKernelModelFitting"};
    std::string log;
    std::vector<std::string> fromFile{file, env_.file("file.txt")};
    fromFile.insert(fromFile.end(), options.begin(), options.end());
    ASSERT_EQ(run(fromFile, log), 0) << log;
    std::vector<std::string> fromWindow{std::to_string(kWindow), env_.file("window.txt")};
    fromWindow.insert(fromWindow.end(), options.begin(), options.end());
    ASSERT_EQ(run(fromWindow, log), 0) << log;

    const std::string expected = body(ct_test::read_file(env_.file("file.txt")));
    // Without this check two tables lacking the wavelength line would both reduce to an empty text
    // and compare equal.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(body(ct_test::read_file(env_.file("window.txt"))), expected);
    localization::TableContents table;
    ASSERT_TRUE(localization::readLocalizationTable(env_.file("window.txt"), table));
    // The grid puts 25 spots in a frame, 100 over the four, so 50 leaves room for missed spots but
    // not for a mostly empty table.
    EXPECT_GT(table.rows.size(), 50u);
    int last = -1;
    for (const auto& row : table.rows) last = std::max(last, row.startFrame);
    // An event in frame 3 shows that reading went on to the last time point.
    EXPECT_EQ(last, kFrames - 1);
}

}  // namespace
