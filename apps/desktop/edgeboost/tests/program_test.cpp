// The program in a launched session, driven through its named windows: a
// stack of several wavelengths and time points against the numpy
// reference, the input it refuses, and a section that cannot be read.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "program_session.hpp"

namespace {

using namespace std::chrono_literals;

// Runs the built program on files and windows made here, and judges it by its output file and its
// message boxes. value() defines each pixel by formula, write_input stores it as a small file of
// two waves and two time points, and the first test rebuilds the same pixels for the Python
// reference. The session helpers type into fields and press buttons by their labels, so those
// strings must match the dialog's exactly. As the program is a separate process, results are
// waited for with a time limit instead of being read at once.
constexpr int kNx = 24, kNy = 20, kNz = 4, kNw = 2, kNt = 2;

// Depends on the coordinates alone, so a test can rebuild any pixel without reading the input
// file. For x 10, y 8, z 1, w 1, t 0 the pixel is inside: 800 + (70 + 104 + 5 + 31) % 40 + 100 =
// 910. Values stay between 150 and 839 for wave 0 and 250 and 939 for wave 1, inside the ranges
// write_input stores.
float value(int x, int y, int z, int w, int t) {
    bool inside = x > 6 + z && x < 18 && y > 5 + t && y < 15;
    return (inside ? 800.0f : 150.0f) + float((x * 7 + y * 13 + z * 5 + w * 31) % 40) + 100.0f * w;
}

class EdgeBoostProgram : public regions_test::ProgramSession {
  protected:
    EdgeBoostProgram() : ProgramSession("EdgeBoost") {}
    explicit EdgeBoostProgram(const std::vector<std::string>& xvfb_args)
        : ProgramSession("EdgeBoost", xvfb_args) {}

    // A stack with per-wavelength ranges 100 to 1000 and 200 to 1100, of
    // pixel mode `mode` and Z spacing `dz`.
    void write_input(const std::string& path, int mode = 2, float dz = 0.25f) {
        ASSERT_EQ(IMOpen(40, path.c_str(), "new"), 0);
        ASSERT_EQ(IMCrHdr3(40, kNx, kNy, kNz, kNw, kNt, 1, 0, mode), 0);
        const float waves[kNw] = {528, 617};
        ASSERT_EQ(IMAlWav(40, kNw, waves), 0);
        // With the default Z spacing the ratio to X is 0.25 / 0.1 = 2.5, the number handed to the
        // reference script.
        const float spacing[3] = {0.1f, 0.1f, dz};
        IMAlDel(40, spacing);
        for (int w = 0; w < kNw; ++w) IMAlWavMM(40, w, 100.0f + 100 * w, 1000.0f + 100 * w);
        ASSERT_EQ(IMWrHdr2(40, 1), 0);
        IMAlCon(40, 1);
        std::vector<float> plane(size_t(kNx) * kNy);
        for (int w = 0; w < kNw; ++w)
            for (int t = 0; t < kNt; ++t)
                for (int z = 0; z < kNz; ++z) {
                    for (int y = 0; y < kNy; ++y)
                        for (int x = 0; x < kNx; ++x)
                            plane[size_t(y) * kNx + size_t(x)] = value(x, y, z, w, t);
                    ASSERT_EQ(IMPosnZWTP(40, z, w, t, 0), 0);
                    ASSERT_EQ(IMWrSec(40, plane.data()), 0);
                }
        // Set again after the sections, so that the header written next carries these ranges
        // whatever writing the pixels did to them.
        for (int w = 0; w < kNw; ++w) IMAlWavMM(40, w, 100.0f + 100 * w, 1000.0f + 100 * w);
        ASSERT_EQ(IMWrHdr2(40, 1), 0);
        IMClose(40);
    }

    void run_on(const std::string& in, const std::string& out) {
        start({});
        // The blank after "Input" belongs to the label the program registers; without it the field
        // would not be found by name.
        type_into("field:Input ", in);
        type_into("field:Output", out);
        click("  Do It  ");
    }
};

TEST_F(EdgeBoostProgram, StackOfWavelengthsAndTimePointsMatchesNumpy) {
    const std::string in = env_.file("cells.lv"), out = env_.file("cells_EDG.lv");
    write_input(in);
    run_on(in, out);
    // The header is written last: wait until the output reads whole.
    std::vector<float> got(size_t(kNx) * kNy * kNz * kNw * kNt);
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            // The program may still be creating or writing the file, so a failed open means trying
            // again, not a failed test.
            if (IMOpen(41, out.c_str(), "ro") != 0) return false;
            int nz = 0, nw = 0, nt = 0, np = 0;
            bool ok = IMRtZWTP2(41, &nz, &nw, &nt, &np) == 0 && nz == kNz && nw == kNw && nt == kNt;
            float mn = 0, mx = 0;
            // The program's extremes start inside out at FLT_MAX; asking for an ascending range
            // below 1e30 turns away a last wave that has no real range yet.
            ok = ok && IMRtWavMM(41, kNw - 1, &mn, &mx) == 0 && mx > mn && mx < 1e30f;
            for (int w = 0; ok && w < kNw; ++w)
                for (int t = 0; ok && t < kNt; ++t)
                    for (int z = 0; ok && z < kNz; ++z) {
                        // Planes are gathered with Z fastest, then time, then wave: w 1, t 0, z 2
                        // goes to plane (1 * 2 + 0) * 4 + 2 = 10. The comparison below uses the
                        // same order.
                        float* p = got.data() + size_t(kNx) * kNy * size_t((w * kNt + t) * kNz + z);
                        ok = IMPosnZWTP(41, z, w, t, 0) == 0 &&
                             IMRdPas(41, p, kNx, kNy, 0, kNx - 1, 0, kNy - 1) == 0;
                    }
            // Closed after each try, so that the next one opens the file afresh and sees a newer
            // header.
            IMClose(41);
            return ok;
        },
        20s))
        << output() << ct_test::read_file(sink_);
    const std::string raw = env_.file("stack.raw"), ref = env_.file("ref.raw");
    std::vector<float> stack(size_t(kNx) * kNy * kNz), expected(stack.size());
    for (int w = 0; w < kNw; ++w)
        for (int t = 0; t < kNt; ++t) {
            SCOPED_TRACE("wave " + std::to_string(w) + " time " + std::to_string(t));
            for (int z = 0; z < kNz; ++z)
                for (int y = 0; y < kNy; ++y)
                    for (int x = 0; x < kNx; ++x)
                        stack[(size_t(z) * kNy + size_t(y)) * kNx + size_t(x)] =
                            value(x, y, z, w, t);
            FILE* f = std::fopen(raw.c_str(), "wb");
            std::fwrite(stack.data(), sizeof(float), stack.size(), f);
            std::fclose(f);
            // The limits repeat the header range of the wave, which the program loads into its
            // fields on opening. The trailing 1, 0.3 and 2.5 are its default arctangent switch and
            // fraction, which this test leaves alone, and the spacing ratio.
            const std::string cmd =
                std::string("/usr/bin/python3 ") + EDGE_REFERENCE_PY + " " + raw + " " + ref + " " +
                std::to_string(kNx) + " " + std::to_string(kNy) + " " + std::to_string(kNz) + " " +
                std::to_string(100 + 100 * w) + " " + std::to_string(1000 + 100 * w) + " 1 0.3 2.5";
            ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
            f = std::fopen(ref.c_str(), "rb");
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(std::fread(expected.data(), sizeof(float), expected.size(), f),
                      expected.size());
            std::fclose(f);
            // The start of this wave and time point in got; stack.size() covers the four planes of
            // one stack.
            const float* o = got.data() + stack.size() * size_t(w * kNt + t);
            int bad = 0;
            for (size_t i = 0; i < stack.size(); ++i)
                if (std::fabs(o[i] - expected[i]) > 1e-5f * std::fabs(expected[i]) && ++bad < 4)
                    ADD_FAILURE() << "pixel " << i << ": " << o[i] << " vs " << expected[i];
            EXPECT_EQ(bad, 0);
        }
}

TEST_F(EdgeBoostProgram, AnUnreadableSectionFailsTheRun) {
    const std::string in = env_.file("cut.lv"), out = env_.file("cut_EDG.lv");
    write_input(in);
    // Cut the file inside plane 3 of the first stack.
    const auto size = std::filesystem::file_size(in);
    const auto plane = uintmax_t(kNx) * kNy * 4;
    // The file holds 4 * 2 * 2 = 16 planes. Taking off 13 and a half leaves two whole planes and
    // half of the third, so header and size fields still promise a section that is not there.
    std::filesystem::resize_file(in, size - plane * (kNz * kNw * kNt - 3) - plane / 2);
    run_on(in, out);
    // Planes are numbered from 0 in the program and from 1 in the message, so the broken third
    // plane is Z 3.
    EXPECT_TRUE(
        wait_text("ERROR", "Could not read the input section at Z 3 Wave 1 Time 1 Panel 1."))
        << output() << ct_test::read_file(sink_);
    // The output was begun before the failure, so its removal is part of what is tested; it may
    // come after the message, hence the wait.
    EXPECT_TRUE(ct_test::wait_until([&] { return !std::filesystem::exists(out); }, 20s));
}

TEST_F(EdgeBoostProgram, InputsWiderThan1024AreRefused) {
    // The single window in the session becomes the input at start.
    ASSERT_NE(open_window(5, 1025, 10), nullptr);
    place(5, 200, 40);
    start({}, false);
    EXPECT_TRUE(wait_text(
        "ERROR", "The Edge Enhancement tool cannot handle\nimages larger than 1024 x 1024."))
        << output() << ct_test::read_file(sink_);
}

TEST_F(EdgeBoostProgram, ValuesBeyondAByteOutputWarnOfSaturation) {
    // Byte pixels (the output keeps the input's mode) and a Z spacing a hundredth
    // of X: the steep Z gradient lifts the weights well above 1.
    const std::string in = env_.file("bytes.lv"), out = env_.file("bytes_EDG.lv");
    // Mode 0 with spacing 0.001 / 0.1 gives the ratio 0.01. The program takes its extremes from
    // the float planes it hands over for writing, so values too large for a byte still show up in
    // its check.
    write_input(in, 0, 0.001f);
    run_on(in, out);
    EXPECT_TRUE(wait_text("WARNING",
                          "Output data contains values larger or smaller\nthan the output data "
                          "type can handle.\n\nThe output image may appear saturated.\nYou can "
                          "change the output data type using\nthe Region Details menu box."))
        << output() << ct_test::read_file(sink_);
}

// A screen 1920 pixels wide with the program at its right edge.
class EdgeBoostWideScreen : public EdgeBoostProgram {
  protected:
    EdgeBoostWideScreen() : EdgeBoostProgram({"-screen", "0", "1920x1200x24"}) {}
    // x, y, width and height of a window on the screen.
    std::vector<int> geometry(const std::string& id) {
        std::istringstream g(xdotool("getwindowgeometry --shell " + id));
        // An entry stays -1 when its line is missing, for instance because the window is gone, so
        // waiting loops simply try again.
        std::vector<int> v(4, -1);
        for (std::string line; std::getline(g, line);)
            for (int k = 0; k < 4; ++k) {
                // Builds the four names X=, Y=, WIDTH= and HEIGHT= from one letter and the rest of
                // the word.
                const std::string key =
                    std::string("XYWH").substr(size_t(k), 1) + (k < 2    ? "="
                                                                : k == 2 ? "IDTH="
                                                                         : "EIGHT=");
                // rfind from position 0 matches at the start of the line and nowhere else, so a
                // key inside another word does not count.
                if (line.rfind(key, 0) == 0) v[size_t(k)] = std::stoi(line.substr(key.size()));
            }
        return v;
    }
};

// Region Details opened from a dialog at the right edge of the screen lies
// wholly on the screen.
TEST_F(EdgeBoostWideScreen, RegionDetailsBesideTheRightEdgeStaysOnTheScreen) {
    const std::string in = env_.file("cells.lv");
    write_input(in);
    start({in});
    const std::string top = find("Edge Enhancement");
    ASSERT_FALSE(top.empty()) << names() << output();
    const std::vector<int> own = geometry(top);
    // Puts the right edge of the dialog on the right edge of the screen: a window 400 wide goes to
    // x = 1520.
    xdotool("windowmove " + top + " " + std::to_string(1920 - own[2]) + " 100");
    // The move takes effect some time after the command returns; clicking earlier could open the
    // details window from the old position.
    ASSERT_TRUE(ct_test::wait_until([&] { return geometry(top)[0] == 1920 - own[2]; }, 30s));
    click("Details...");
    const std::string details = find("Region Details");
    ASSERT_FALSE(details.empty()) << names();
    std::vector<int> g;
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            g = geometry(details);
            // Waits for a width above 100, so that a window not yet laid out is not measured.
            return g[2] > 100;
        },
        30s));
    // Checks the left side too, since a window pushed too far back from the right edge would leave
    // the screen there.
    EXPECT_GE(g[0], 0);
    EXPECT_LE(g[0] + g[2], 1920) << g[0] << " + " << g[2];
    EXPECT_LE(g[1] + g[3], 1200) << g[1] << " + " << g[3];
    EXPECT_EQ(quit(), 0) << output();
}

}  // namespace
