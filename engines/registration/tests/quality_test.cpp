// Dewarping quality against ground truth: beads of the warped channels,
// dewarped with the map the calibration program made from a noisy bead
// image, land on the true reference positions within the error that the
// map's landmark errors and the resampling itself allow.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

#include "bead_image.hpp"
#include "reference.hpp"
#include "registration/calibration.hpp"
#include "run_support.hpp"

namespace {

// Renders bead images with known positions, has the calibration program build a map from a noisy
// set, and dewarps a noise-free set twice, once with that map and once with one written from the
// true positions. The beads are then located again in both results. The error under the exact map
// stands for what resampling and locating cost by themselves, and a reference script turns the
// landmark variances into the part the map may add. Lists of beads stay in the order of the
// reference grid throughout, so an index names the same bead everywhere.
math::Matrix plane(const runs::ImageRead& image, int w) {
    const LVFileInfo& f = image.info;
    // Sections are stored at t + numT (w + numW z), so this is plane 0, time point 0 of wavelength
    // w.
    const std::vector<float>& s = image.sections[size_t(f.numT * w)];
    math::Matrix m(f.numRows, f.numCols);
    for (Eigen::Index i = 0; i < m.size(); ++i) m.data()[i] = s[size_t(i)];
    return m;
}

// The located landmark nearest to each bead (NaN when none within 1.5 px).
std::vector<beads::Bead> relocate(const math::Matrix& image,
                                  const std::vector<beads::Bead>& truth) {
    PeakList peaks;
    locate4c(image, 1, peaks);
    std::vector<beads::Bead> found;
    for (const beads::Bead& b : truth) {
        beads::Bead best{std::nan(""), std::nan("")};
        double d = 1.5;
        for (const PeakInfo& p : peaks) {
            const double e = std::hypot(p.rowCentre - b.row, p.colCentre - b.col);
            if (e < d) d = e, best = {p.rowCentre, p.colCentre};
        }
        // A bead without a peak still gets its NaN entry, which keeps found[i] matched to
        // truth[i].
        found.push_back(best);
    }
    return found;
}

}  // namespace

TEST(DewarpQuality, RelocatedBeadsMeetTheLandmarkErrorBound) {
#if defined(__SANITIZE_ADDRESS__)
    // A quality sweep: the same runs are covered under the sanitizer by the
    // other dewarping tests, and this one takes minutes there.
    GTEST_SKIP() << "quality sweep skipped under the address sanitizer";
#endif
    if (!regtest::haveScipy()) GTEST_SKIP() << "no scipy";
    ct_test::WorkDir dir("dwq");
    const int size = 512;
    const double spacing = 46;
    const std::vector<double> waves = {528, 605, 670, 700};
    const std::vector<beads::Bead> ref = beads::grid(size, spacing, 10, 12);
    std::vector<std::vector<beads::Bead>> truth = {ref};
    // Index 0 holds the undistorted reference; 1 to 3 hold the same beads moved by the distortion
    // of that channel.
    for (int c = 1; c < 4; ++c) {
        std::vector<beads::Bead> moved;
        for (const beads::Bead& b : ref) moved.push_back(beads::distort(b, size, c));
        truth.push_back(moved);
    }

    // The noisy calibration image (three planes, the middle one sharp) and
    // its map.
    std::mt19937 gen(77);
    beads::Spots sharp, blurred, clean;
    blurred.sigma = 3.5;
    // Keeps amplitude times sigma squared at 1690, so the wider spot is dimmer: 1690 / 12.25 is
    // about 138.
    blurred.amplitude = 1000 * 1.69 / (3.5 * 3.5);
    clean.noise = false;
    std::vector<beads::Channel> noisy, noiseFree;
    for (int c = 0; c < 4; ++c) {
        noisy.push_back({waves[size_t(c)],
                         {beads::render(size, truth[size_t(c)], blurred, gen),
                          beads::render(size, truth[size_t(c)], sharp, gen),
                          beads::render(size, truth[size_t(c)], blurred, gen)}});
        noiseFree.push_back(
            {waves[size_t(c)], {beads::render(size, truth[size_t(c)], clean, gen)}});
    }
    const std::string cal = dir.file("cal.lv"), map = dir.file("map.txt");
    ASSERT_EQ(beads::write(cal, size, size, noisy), 0);
    const std::string log = dir.file("quadalign.log");
    ASSERT_EQ(ct_test::run_program(
                  {std::string(std::getenv("CT_STAGE")) + "/bin/x86_64/Quadalign", cal, map}, log,
                  std::chrono::seconds(120)),
              0)
        << ct_test::read_file(log);
    DataMap m;
    ASSERT_TRUE(loadmap(map, m));
    // Corrections are looked up below as c - 1 for channel c, so the order matters. The reference,
    // 528, has no entry of its own.
    ASSERT_EQ(m.channels, (std::vector<int>{605, 670, 700}));

    // The noise-free image dewarped with that map and with the exact one.
    const std::string image = dir.file("clean.lv"), exact = dir.file("exact.txt");
    ASSERT_EQ(beads::write(image, size, size, noiseFree), 0);
    auto centres = [](const std::vector<beads::Bead>& b) {
        math::Matrix p(2, Eigen::Index(b.size()));
        for (size_t k = 0; k < b.size(); ++k)
            p(0, Eigen::Index(k)) = b[k].row, p(1, Eigen::Index(k)) = b[k].col;
        return p;
    };
    // Points are paired by index, reference bead k with moved bead k. The pixel size comes from
    // the loaded map, so that both maps agree on it.
    runs::writeMap(exact, 528, size, m.mapPixelSize, {605, 670, 700},
                   {centres(ref), centres(ref), centres(ref)},
                   {centres(truth[1]), centres(truth[2]), centres(truth[3])});
    // Both runs take the same image and the same zero offsets, so the map is the only input that
    // differs.
    for (const auto& [mapPath, out] : {std::pair{map, "d.lv"}, std::pair{exact, "e.lv"}}) {
        const runs::Run r =
            runs::driver(dir, {"align4c", image, dir.file(out), mapPath, "0", "0", "-"});
        ASSERT_EQ(r.status, 0) << r.out;
    }
    const runs::ImageRead dewarped = runs::readImage(dir.file("d.lv"));
    const runs::ImageRead exactly = runs::readImage(dir.file("e.lv"));

    std::string beadFile = dir.file("beads.txt");
    {
        std::vector<std::vector<double>> rows;
        for (const beads::Bead& b : ref) rows.push_back({b.row, b.col});
        regtest::writeRows(beadFile, rows);
    }
    for (int c = 1; c < 4; ++c) {
        SCOPED_TRACE("channel " + std::to_string(c));
        // The map pairs' error variances from the beads' bounds.
        const WarpCorrection& wc = m.corrections[size_t(c - 1)];
        std::vector<std::vector<double>> landmarks;
        // The map's landmarks need not follow the grid's order or number, so each one is traced
        // back to the closest reference bead to find its true position in both channels.
        for (Eigen::Index k = 0; k < wc.refCentres.cols(); ++k) {
            size_t nearest = 0;
            double d = 1e9;
            for (size_t i = 0; i < ref.size(); ++i) {
                const double e =
                    std::hypot(ref[i].row - wc.refCentres(0, k), ref[i].col - wc.refCentres(1, k));
                if (e < d) d = e, nearest = i;
            }
            const auto a = beads::crlb(ref[nearest].row, ref[nearest].col, sharp, 8);
            const auto b =
                beads::crlb(truth[size_t(c)][nearest].row, truth[size_t(c)][nearest].col, sharp, 8);
            // A pair is off by the errors of both its ends. Taken as independent, their variances
            // add, separately for rows and columns.
            landmarks.push_back(
                {wc.refCentres(0, k), wc.refCentres(1, k), a.first + b.first, a.second + b.second});
        }
        const std::string landmarkFile = dir.file("landmarks.txt");
        regtest::writeRows(landmarkFile, landmarks);
        std::string text;
        ASSERT_EQ(regtest::runReference(
                      "fle_bound.py", {landmarkFile, beadFile, std::to_string(spacing)}, dir, text),
                  0)
            << text;
        // One row per reference bead, in the order of beadFile: a flag that is 1 when the bound is
        // usable, then the row and the column variance.
        const auto bound = regtest::readRows(dir.file("fle_bound.py.log"));
        ASSERT_EQ(bound.size(), ref.size());

        // Dewarped beads should lie at the reference positions, so the search starts from ref and
        // not from the channel's moved beads.
        const auto got = relocate(plane(dewarped, c), ref);
        const auto base = relocate(plane(exactly, c), ref);
        double sum2[2] = {0, 0}, base2[2] = {0, 0}, fle2[2] = {0, 0};
        int used = 0;
        for (size_t i = 0; i < ref.size(); ++i) {
            // A bead counts only when all three figures exist for it, so the three sums cover the
            // same beads. Testing the row suffices, as relocate sets both coordinates to NaN
            // together.
            if (bound[i][0] != 1 || std::isnan(got[i].row) || std::isnan(base[i].row)) continue;
            ++used;
            sum2[0] += std::pow(got[i].row - ref[i].row, 2);
            sum2[1] += std::pow(got[i].col - ref[i].col, 2);
            base2[0] += std::pow(base[i].row - ref[i].row, 2);
            base2[1] += std::pow(base[i].col - ref[i].col, 2);
            fle2[0] += bound[i][1];
            fle2[1] += bound[i][2];
        }
        // Guards the divisions below against zero and keeps the averages from resting on a handful
        // of beads.
        ASSERT_GE(used, 20);
        for (int a = 0; a < 2; ++a) {
            const double rms = std::sqrt(sum2[a] / used), r0 = std::sqrt(base2[a] / used);
            const double B = std::sqrt(fle2[a] / used);
            RecordProperty(
                "channel" + std::to_string(c) + (a ? "_col" : "_row") + "_rms_over_bound",
                std::to_string(rms / std::sqrt(B * B + r0 * r0)));
            // The two error sources add in quadrature, with 20 percent of slack. With B = 0.03 and
            // r0 = 0.04 the root is 0.05, so an rms up to 0.06 pixels passes.
            EXPECT_LE(rms, 1.2 * std::sqrt(B * B + r0 * r0))
                << "axis " << a << " rms " << rms << " B " << B << " r0 " << r0;
        }
    }
}
