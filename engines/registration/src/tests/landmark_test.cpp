// Focus selection, landmark helpers, the bead fit, the landmark search and
// the pairing, on generated images with known bead centres.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "bead_image.hpp"
#include "ct_test/work_dir.hpp"
#include "math/matrix_utils.hpp"
#include "registration/calibration.hpp"

using math::Matrix;
using math::Vector;
using math::VectorI;

namespace {

// Checks the calibration steps against generated images whose bead centres are known. Small
// helpers and the bead fit are tested directly with worked numbers, while the landmark search is
// run through locate, which captures its console lines because they reveal inner decisions such as
// the grid distance. The search depends on two global flags, which Flags sets for one run and
// clears again. The last part builds grids with jitter, gaps, uneven light and stray beads, and
// compares the search's results with the layout that produced them.
const double kNan = std::numeric_limits<double>::quiet_NaN();

Vector vec(std::initializer_list<double> v) {
    Vector out(long(v.size()));
    long i = 0;
    for (double x : v) out(i++) = x;
    return out;
}

// Clears both flags on leaving the scope instead of restoring them, so each test starts from false
// even if an earlier one returned early.
struct Flags {
    Flags(bool verbose, bool diag) {
        g_verboseFlg = verbose;
        g_diagnosticFlg = diag;
    }
    ~Flags() { g_verboseFlg = g_diagnosticFlg = false; }
};

// Runs the search with its console lines captured.
int locate(const Matrix& image, PeakList& peaks, std::string& out, bool verbose = true,
           bool diag = false) {
    Flags flags(verbose, diag);
    // Started right before the search and ended right after it, so out holds nothing but the
    // search's own lines.
    testing::internal::CaptureStdout();
    int r = locate4c(image, 1, peaks);
    out = testing::internal::GetCapturedStdout();
    return r;
}

// Distance from p to the nearest true bead.
double nearest(const std::vector<beads::Bead>& truth, double r, double c, size_t* which = nullptr) {
    // With no beads at all this value is returned and which is left unset, so a limit check on the
    // distance fails.
    double best = 1e300;
    for (size_t i = 0; i < truth.size(); ++i) {
        double d = std::hypot(truth[i].row - r, truth[i].col - c);
        if (d < best) {
            best = d;
            if (which) *which = i;
        }
    }
    return best;
}

}  // namespace

// Three waves cover three outcomes: a clear best plane, no structure at all, and a tie.
TEST(FocusSelection, PicksTheSharpPlaneAndRefusesFlatStacks) {
    ct_test::WorkDir dir("focus");
    std::mt19937 gen(3);
    auto truth = beads::grid(64, 12, 10, 6);
    beads::Spots sharp, blurred;
    blurred.sigma = 3.0;
    // Keeps the total light of a spot equal while it is spread out: 1000 * 1.3 * 1.3 and 187.8 * 3
    // * 3 are both about 1690. The planes then differ in sharpness and not in brightness.
    blurred.amplitude = 1000 * 1.69 / 9;
    beads::Channel stack{600, {}}, flat{700, {}}, equal{800, {}};
    stack.planes = {beads::render(64, truth, blurred, gen), beads::render(64, truth, sharp, gen),
                    beads::render(64, truth, blurred, gen)};
    flat.planes.assign(3, Matrix::Constant(64, 64, 250));
    // One rendering is copied three times, noise included, so the planes tie exactly and the first
    // must win.
    equal.planes.assign(3, beads::render(64, truth, sharp, gen));
    // The writer uses stream 7 and closes it, so the file is complete before it is opened again on
    // stream 1.
    ASSERT_EQ(beads::write(dir.file("s.img"), 64, 64, {stack, flat, equal}), 0);
    ASSERT_EQ(LVImgOpen(1, dir.file("s.img").c_str(), "ro"), 0);
    LVFileInfo info;
    readLVFile(1, info);
    Matrix out;
    // Starts at a plane that does not exist, so the check below shows that the call stores its
    // result.
    int plane = 9;
    EXPECT_EQ(getfocusimage(0, info, out, plane), 0);
    EXPECT_EQ(plane, 1);
    // The pixels went through the file as float, so the expected plane is rounded the same way
    // before the exact comparison.
    EXPECT_EQ(out, stack.planes[1].cast<float>().cast<double>());
    // A refused stack must leave the output matrix as it was, which the odd size and value make
    // visible.
    Matrix kept = Matrix::Constant(2, 2, 7);
    EXPECT_EQ(getfocusimage(1, info, kept, plane), 1);
    EXPECT_EQ(plane, -1);
    EXPECT_EQ(kept, Matrix::Constant(2, 2, 7));
    EXPECT_EQ(getfocusimage(2, info, out, plane), 0);
    EXPECT_EQ(plane, 0);
    LVImgClose(1);
}

TEST(LandmarkHelpers, Contracts) {
    Matrix m(2, 2);
    m << 1, 1, 3, 3;
    // The mean is 2 and each value lies 1 away from it, so a plain population variance would be 1.
    // The expected 0.5 shows that the result is not that variance.
    EXPECT_EQ(getVar(m), 0.5);

    Matrix twice(2, 3);
    // The maximum 5 stands at (0, 1) and (1, 0). Row by row the first is met earlier, while
    // Eigen's column order would give the second. The NaN must not win or stop the scan.
    twice << 1, 5, kNan, 5, 2, 0;
    double v;
    int r, c;
    findMaxValue(twice, v, r, c);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(c, 1);
    // An empty matrix is reported through NaN and an index of -1.
    findMaxValue(Matrix(0, 0), v, r, c);
    EXPECT_TRUE(std::isnan(v));
    EXPECT_EQ(r, -1);

    VectorI iv(4);
    // The maximum is there twice and the lower index is expected.
    iv << 3, 7, 7, 1;
    EXPECT_EQ(maxIndex(iv), 1);
    EXPECT_EQ(maxIndex(VectorI(0)), -1);
    EXPECT_EQ(norm(3, 4), 5);

    Matrix g;
    // The peak has height 1, so the template is not normalised to a sum of 1. One row away at
    // sigma 1 the value is exp(-0.5).
    createGaussian(g, 5, 3, 1);
    EXPECT_EQ(g(2, 2), 1);
    EXPECT_DOUBLE_EQ(g(1, 2), std::exp(-0.5));

    Vector range;
    // The arguments are start, step and end, and the end itself is left out.
    genRange(range, 0, 0.5, 2);
    EXPECT_EQ(range, vec({0, 0.5, 1, 1.5}));
    genRange(range, 0, 1, 10);
    EXPECT_EQ(range.size(), 10);
    EXPECT_EQ(range(9), 9);
    // Less than one whole step fits between 3 and 3.5, so the range is empty even though 3 lies
    // below the end.
    EXPECT_EQ(genRange(range, 3, 1, 3.5).size(), 0);

    VectorI counts;
    // All four values lie above the last bin value, and the zero sum shows that they are not
    // pushed into the last bin.
    hist(false, Matrix::Constant(2, 2, 4), vec({-1, 1}), counts);
    EXPECT_EQ(counts.sum(), 0);
    Matrix signs(1, 4);
    // Four inputs yield just two counts, one per bin, so NaN must not end up in a bin.
    signs << -2, 0, kNan, 3;
    hist(true, signs, vec({0, 3}), counts);
    EXPECT_EQ(counts, (VectorI(2) << 1, 1).finished());

    // Bins 3 and 4 both hold 5 counts, and the later one is reported as the fullest. The first and
    // last filled bins are 2 and 4.
    VectorI k(5);
    k << 0, 2, 5, 5, 0;
    double first, last, fullest = -1;
    EXPECT_EQ(findMinMaxBin(k, vec({1, 2, 3, 4, 5}), first, last, fullest), 1);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(last, 4);
    EXPECT_EQ(fullest, 4);
    // With no filled bin the first and last results keep their start values;
    // numeric_limits<double>::min() is the smallest normal positive number, not a negative one.
    // The fullest result is not written and still holds 4 from the call above.
    findMinMaxBin(VectorI::Zero(3), vec({1, 2, 3}), first, last, fullest);
    EXPECT_EQ(first, std::numeric_limits<double>::max());
    EXPECT_EQ(last, std::numeric_limits<double>::min());
    EXPECT_EQ(fullest, 4);

    // The tolerance is inclusive: 95 and -5 lie exactly 5 away from 90 and 0 and stay, while 95.5
    // is masked. The last angle fits, but an entry that is already NaN must stay so.
    Matrix mask = Matrix::Ones(1, 4), angles(1, 4);
    mask(0, 3) = kNan;
    angles << 95, -5, 95.5, 0;
    addAngleMask(mask, angles, 0, 90, 5);
    EXPECT_EQ(mask(0, 0), 1);
    EXPECT_EQ(mask(0, 1), 1);
    EXPECT_TRUE(std::isnan(mask(0, 2)));
    EXPECT_TRUE(std::isnan(mask(0, 3)));

    PeakList list;
    double s[6];
    // Without peaks each of the six statistics is NaN.
    centroidStats(list, s[0], s[1], s[2], s[3], s[4], s[5]);
    for (double x : s) EXPECT_TRUE(std::isnan(x));
    list.emplace_back(1, 2, 0, 0);
    list.emplace_back(3, 4, 0, 0);
    list[0].amplitude = 10;
    list[1].amplitude = 20;
    list[0].rowCentre = 1.5;
    list[1].colCentre = 4.25;
    centroidStats(list, s[0], s[1], s[2], s[3], s[4], s[5]);
    EXPECT_EQ(s[0], 15);
    // Amplitudes 10 and 20 deviate by 5 from their mean, so the deviation divides by n; dividing
    // by n - 1 would give about 7.07.
    EXPECT_EQ(s[1], 5);
    // One row per peak, with the row centre in column 0 and the column centre in column 1.
    Matrix xy = centroidxy(list);
    EXPECT_EQ(xy.rows(), 2);
    EXPECT_EQ(xy(0, 0), 1.5);
    EXPECT_EQ(xy(1, 1), 4.25);
}

TEST(BeadFit, DiscSamplesAndModel) {
    Matrix image = Matrix::Random(40, 40);
    Matrix pos;
    Vector val;
    discSamples(image, 4, 10, 10, pos, val);
    // A disc of radius 4 covers 49 whole-number offsets whose squared length is at most 16. The
    // first and last samples are the single pixels at its top and bottom.
    ASSERT_EQ(pos.rows(), 49);
    EXPECT_EQ(pos.row(0), (Eigen::RowVector2d(6, 10)));
    EXPECT_EQ(pos.row(48), (Eigen::RowVector2d(14, 10)));
    EXPECT_EQ(val(0), image(6, 10));
    discSamples(image, 8, 20, 20, pos, val);
    EXPECT_EQ(pos.rows(), 197);
    // Centred on row 2, the disc loses its rows -2 and -1. They hold 1 and 5 samples, as offset -3
    // leaves columns -2 to 2, so 43 remain.
    discSamples(image, 4, 2, 10, pos, val);  // cut by the first row
    EXPECT_EQ(pos.col(0).minCoeff(), 0);
    EXPECT_EQ(pos.rows(), 49 - 1 - 5);  // rows -2 and -1 fall outside

    Matrix at(3, 2);
    at << 10, 10, 11, 11, 12, 10;
    // The parameters are background, amplitude, row, column and sigma. The points lie at squared
    // distances 0, 2 and 4 from the centre, which gives exponents 0, -1 and -2.
    Vector y = fitfcn(vec({100, 50, 10, 10, 1}), at);
    EXPECT_EQ(y(0), 150);
    EXPECT_DOUBLE_EQ(y(1), 100 + 50 * std::exp(-1.0));
    EXPECT_DOUBLE_EQ(y(2), 100 + 50 * std::exp(-2.0));
}

TEST(BeadFit, ReachesTheCramerRaoBoundOnPoissonBeads) {
    // Beads sampled like the model, fitted from the search's start values.
    std::mt19937 gen(17);
    std::uniform_real_distribution<double> offset(-0.5, 0.5);
    const double sigma = 1.3, amp = 1000, bg = 100;
    const int size = 25, radius = 4;
    double sum2[2] = {0, 0}, bias[2] = {0, 0}, crlb[2] = {0, 0};
    const int count = 2000;
    const auto options =
        math::optimoptions("lsqcurvefit", "TolFun", "1e-6", "Display", "off", nullptr);
    for (int b = 0; b < count; ++b) {
        // Centres vary within half a pixel around 12, so all positions within a pixel are covered
        // and the disc of radius 4 stays well inside the 25 pixel image.
        const double r0 = 12 + offset(gen), c0 = 12 + offset(gen);
        beads::Spots spots;
        Matrix image = beads::render(size, {{r0, c0}}, spots, gen);
        const int ri = int(std::lround(r0)), ci = int(std::lround(c0));
        // Starts from the rounded centre and the pixel value there, with sigma 0.5 although the
        // true one is 1.3, so the fit has to find the width itself.
        Vector x0 = vec({100, image(ri, ci), double(ri), double(ci), 0.5});
        Vector p = peakfitfcn_4C(image, radius, x0, vec({0, 0, 1, 1, 0.1}),
                                 vec({2000, 2000, 25, 25, 5}), options);
        const double e[2] = {p(2) - r0, p(3) - c0};
        for (int a = 0; a < 2; ++a) {
            sum2[a] += e[a] * e[a];
            bias[a] += e[a];
        }
        // Fisher information of the Poisson samples over the same disc.
        Matrix pos;
        Vector val;
        discSamples(image, radius, ri, ci, pos, val);
        Eigen::Matrix<double, 5, 5> fisher = Eigen::Matrix<double, 5, 5>::Zero();
        for (Eigen::Index i = 0; i < pos.rows(); ++i) {
            const double du = pos(i, 0) - r0, dv = pos(i, 1) - c0;
            const double g = std::exp(-0.5 * (du * du + dv * dv) / (sigma * sigma));
            const double f = bg + amp * g;
            Eigen::Matrix<double, 5, 1> d;
            // Derivatives of the model by background, amplitude, row, column and sigma. This order
            // decides which diagonal entries are read below.
            d << 1, g, amp * g * du / (sigma * sigma), amp * g * dv / (sigma * sigma),
                amp * g * (du * du + dv * dv) / (sigma * sigma * sigma);
            // The variance of a Poisson sample equals its mean f, hence the division by f for each
            // pixel's share.
            fisher += d * d.transpose() / f;
        }
        // The full matrix is inverted before the entries are taken, so the bound for the centre
        // allows for the other parameters being unknown too.
        const Eigen::Matrix<double, 5, 5> inv = fisher.inverse();
        crlb[0] += inv(2, 2);
        crlb[1] += inv(3, 3);
    }
    for (int a = 0; a < 2; ++a) {
        // The bound differs from bead to bead with its offset, so the variances are averaged first
        // and the root is taken last, as for the squared errors.
        const double rms = std::sqrt(sum2[a] / count), bound = std::sqrt(crlb[a] / count);
        EXPECT_LE(rms, 1.3 * bound) << "axis " << a;
        // Checked apart from the scatter, since a small constant shift could hide within the 30
        // percent allowance above.
        EXPECT_LT(std::abs(bias[a] / count), 0.02) << "axis " << a;
    }
}

TEST(LandmarkSearch, TemplateChosenBySize) {
    // The two sizes sit on either side of the switch: up to 512 the template has sigma 0.5, and
    // 513 already gets 1.0.
    for (auto [size, line] : {std::pair{512, "locate4c: template peak sigma: 0.500000\n"},
                              std::pair{513, "locate4c: template peak sigma: 1.000000\n"}}) {
        // A flat image is enough, as only the diagnostic lines are checked and not the peaks or
        // the return value.
        Matrix image = Matrix::Constant(size, size, 100);
        PeakList peaks;
        std::string out;
        locate(image, peaks, out, false, true);
        EXPECT_NE(out.find(line), std::string::npos) << size;
        EXPECT_NE(out.find("locate4c: expected maximum peak number: 2000\n"), std::string::npos);
    }
}

TEST(LandmarkSearch, BorderMaximaAreErasedNotRecorded) {
    // Rows and columns 3 and N - 2 are border; 4 and N - 3 are not.
    const int n = 96;
    struct Case {
        beads::Bead bead;
        bool recorded;
    } cases[] = {{{3, 40}, false},    {{4, 40}, true},  {{n - 2, 40}, false},
                 {{n - 3, 40}, true}, {{40, 3}, false}, {{40, n - 3}, true}};
    for (const Case& c : cases) {
        beads::Spots spots;
        spots.noise = false;
        spots.sigma = 0.8;
        std::mt19937 gen(1);
        // The bead at (48, 48) lies far from any border and is there in each case. Two located
        // peaks therefore mean that the tested bead was recorded as well.
        Matrix image = beads::render(n, {c.bead, {48, 48}}, spots, gen);
        PeakList peaks;
        std::string out;
        locate(image, peaks, out, true, true);
        // Pass 2 may drop both; the statistics tell what pass 1 recorded.
        const bool found = out.find("number of located peaks:  2\n") != std::string::npos;
        EXPECT_EQ(found, c.recorded) << c.bead.row << "," << c.bead.col << "\n" << out;
    }
}

TEST(LandmarkSearch, GridWithOffGridBeadsGoesThroughPass2) {
    std::mt19937 gen(5);
    const int n = 256;
    auto truth = beads::grid(n, 20, 10, 12);
    std::vector<beads::Bead> all = truth;
    // Bright beads between grid positions prevent a perfect grid.
    std::vector<beads::Bead> extra = {{truth[40].row + 9, truth[40].col + 2},
                                      {truth[90].row + 2, truth[90].col + 9}};
    beads::Spots spots;
    Matrix image = beads::render(n, all, spots, gen);
    // These spots are added to an image that already has its background and noise, so they bring
    // neither of their own.
    beads::Spots bright = spots;
    bright.background = 0;
    bright.amplitude = 3000;
    bright.noise = false;
    image += beads::render(n, extra, bright, gen);

    PeakList peaks;
    std::string out;
    EXPECT_EQ(locate(image, peaks, out), 1) << out;
    EXPECT_EQ(out.find("perfect grid detected"), std::string::npos);
    // The distance is printed as a whole number, and either neighbour of the true pitch is
    // accepted.
    EXPECT_TRUE(out.find("locate4c: grid distance: 20\n") != std::string::npos ||
                out.find("locate4c: grid distance: 19\n") != std::string::npos)
        << out;
    size_t paired = 0;
    for (const PeakInfo& p : peaks) {
        // The extra beads lie more than 9 pixels from any grid bead, so one that survived pass 2
        // would fail here.
        EXPECT_LT(nearest(truth, p.rowCentre, p.colCentre), 0.5)
            << p.rowCentre << "," << p.colCentre;
        ++paired;
    }
    EXPECT_GE(paired, truth.size() * 95 / 100);
}

TEST(LandmarkSearch, CleanGridIsRecognisedAndAccepted) {
    std::mt19937 gen(6);
    const int n = 256;
    auto truth = beads::grid(n, 20, 10, 12);
    beads::Spots spots;
    Matrix image = beads::render(n, truth, spots, gen);
    PeakList peaks;
    std::string out;
    EXPECT_EQ(locate(image, peaks, out), 1) << out;
    // With this shortcut the peaks checked below come straight from pass 1.
    EXPECT_NE(out.find("locate4c: perfect grid detected - skipping pass 2"), std::string::npos)
        << out;
    EXPECT_GE(peaks.size(), truth.size() * 95 / 100);
    for (const PeakInfo& p : peaks) EXPECT_LT(nearest(truth, p.rowCentre, p.colCentre), 0.5);
}

TEST(LandmarkSearch, SkewedLatticeFailsTheAngleTest) {
    std::mt19937 gen(7);
    const int n = 256;
    auto truth = beads::grid(n, 20, 10, 12, -4);  // grid angles 10 and -84
    beads::Spots spots;
    Matrix image = beads::render(n, truth, spots, gen);
    // A bright bead off the lattice keeps the search from accepting a perfect grid at once, so the
    // angle test is reached.
    beads::Spots bright = spots;
    bright.background = 0;
    bright.amplitude = 3000;
    bright.noise = false;
    image += beads::render(n, {{truth[40].row + 9, truth[40].col + 2}}, bright, gen);
    PeakList peaks;
    std::string out;
    EXPECT_EQ(locate(image, peaks, out), 0) << out;
    EXPECT_NE(out.find("locate4c: grid angles are not 90 degrees apart"), std::string::npos);
    EXPECT_GE(peaks.size(), truth.size());  // the fitted pass-1 landmarks stay
}

TEST(LandmarkMatching, MutualNearestNeighbours) {
    // Sets the fractional centres explicitly, because those are what the matching reads; the
    // whole-number positions are only filled in.
    auto list = [](std::vector<std::pair<double, double>> centres) {
        PeakList l;
        for (auto [r, c] : centres) {
            l.emplace_back(int(r), int(c), 0, 0);
            l.back().rowCentre = r;
            l.back().colCentre = c;
        }
        return l;
    };
    // The first case leaves (10, 30) unpaired: its nearest warped peak is (11, 11), which prefers
    // (10, 10). The third lists the peaks in opposite order and shows that the pairs follow the
    // reference list. The last two have one empty list.
    struct Case {
        PeakList ref, warped;
        std::vector<std::pair<int, int>> pairs;  // (reference, warped)
    } cases[] = {
        {list({{10, 10}, {10, 30}}), list({{11, 11}, {40, 40}}), {{0, 0}}},
        {list({{10, 10}, {10, 13}}), list({{10, 12.4}}), {{1, 0}}},
        {list({{50, 50}, {10, 10}}), list({{11, 10}, {49, 50}}), {{0, 1}, {1, 0}}},
        {list({{10, 10}}), list({}), {}},
        {list({}), list({{1, 1}}), {}},
    };
    for (const Case& c : cases) {
        WarpCorrection wc;
        EXPECT_EQ(matchGlobal4c(c.warped, c.ref, 512, wc), 0);
        EXPECT_EQ(wc.imageSize, 512);
        EXPECT_EQ(wc.auxValue, 80);
        // Two rows are expected even when there are no pairs, so the matrices keep their shape
        // with zero columns.
        ASSERT_EQ(wc.refCentres.rows(), 2);
        ASSERT_EQ(wc.refCentres.cols(), long(c.pairs.size()));
        ASSERT_EQ(wc.warpedCentres.cols(), long(c.pairs.size()));
        for (size_t k = 0; k < c.pairs.size(); ++k) {
            EXPECT_EQ(wc.refCentres(0, long(k)), c.ref[size_t(c.pairs[k].first)].rowCentre);
            EXPECT_EQ(wc.warpedCentres(1, long(k)), c.warped[size_t(c.pairs[k].second)].colCentre);
        }
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(match4c({}, {}, 1, 2), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "match_4C: matching reference and warped image landmarks and performing global "
              "alignment\n");
}

namespace {

// How the beads are lit decides the order the search takes them in.
// Stretched: the hot spot lies on a patch whose pitch is 8 % larger.
enum class Light { Even, Random, Corner, HotSpot, Stretched, Stripe };
// Beads off the grid: faint ones anywhere, or bright ones taken first,
// scattered over the image or in one clump.
enum class Extra { Faint, BrightScattered, BrightClump };

// One grid layout with its lighting. Pitch and jitter are in pixels, with jitter as the standard
// deviation on each axis, and extra is the number of stray beads of the given kind.
struct GridCase {
    const char* name;
    double pitch, degrees, jitter;
    double missing;  // fraction of grid beads left out
    Light light;
    int extra;
    Extra kind;
    unsigned seed;
};

// The image is rendered from all, which includes the stray beads, while the results are judged
// against grid, which holds the final positions of the real ones.
struct Layout {
    std::vector<beads::Bead> grid, all;
};

// About 400 beads on a 512 image.
Layout bead_layout(const GridCase& c, int n) {
    std::mt19937 gen(c.seed);
    std::normal_distribution<double> jitter(0, c.jitter);
    std::uniform_real_distribution<double> u(0, 1);
    const double a = c.degrees * M_PI / 180, mid = (n - 1) / 2.0;
    Layout out;
    for (const beads::Bead& g : beads::grid(n, c.pitch, c.degrees, 12)) {
        if (u(gen) < c.missing) continue;
        beads::Bead b = g;
        // Without jitter the beads stay exactly on the grid.
        if (c.jitter > 0) {
            b.row += jitter(gen);
            b.col += jitter(gen);
        }
        const double hr = 0.3 * n, hc = 0.6 * n;
        // Moves beads within 75 pixels of the hot spot outwards, so a pitch of 25 becomes 27
        // there. These are also the brightest beads.
        if (c.light == Light::Stretched && std::hypot(b.row - hr, b.col - hc) < 75) {
            b.row = hr + 1.08 * (b.row - hr);
            b.col = hc + 1.08 * (b.col - hc);
        }
        // Grid row, for the bright row.
        const double dr = g.row - mid, dc = g.col - mid;
        // Projects the undisturbed position onto the grid's first direction and divides by the
        // pitch. Rounding absorbs the small offset of the grid from the image centre, so 0 is the
        // row through the middle.
        const long i = std::lround((std::cos(a) * dr + std::sin(a) * dc) / c.pitch);
        // Lies between 0 and 0.02. Even light thus ranges from 0.9 to 1.1 and random light from
        // 0.3 to 1.
        const double spread = 0.02 * u(gen);
        switch (c.light) {
            case Light::Even:
                b.brightness = 0.9 + 10 * spread;
                break;
            case Light::Random:
                b.brightness = 0.3 + 35 * spread;
                break;
            case Light::Corner:
                // Falls from about 1 at the first pixel to about 0.4 at the opposite corner.
                b.brightness = 1 - 0.6 * std::hypot(b.row, b.col) / (n * std::sqrt(2.0)) + spread;
                break;
            case Light::HotSpot:
            case Light::Stretched:
                b.brightness = 0.3 + spread +
                               0.7 * std::exp(-(std::pow(b.row - hr, 2) + std::pow(b.col - hc, 2)) /
                                              (2 * 60.0 * 60.0));
                break;
            case Light::Stripe:
                b.brightness = (std::abs(i) < 1 ? 1.0 : 0.5) + spread;
                break;
        }
        out.grid.push_back(b);
    }
    out.all = out.grid;
    for (int k = 0; k < c.extra; ++k) {
        const bool clump = c.kind == Extra::BrightClump;
        // A clump fills rows 300 to 360 and columns 100 to 160; scattered beads keep 20 pixels
        // from the edges.
        const double r = clump ? 300 + 60 * u(gen) : 20 + (n - 40) * u(gen);
        const double q = clump ? 100 + 60 * u(gen) : 20 + (n - 40) * u(gen);
        // Bright strays have 3.0 where grid beads reach at most about 1.1, so they stand out above
        // the whole grid.
        out.all.push_back({r, q, c.kind == Extra::Faint ? 0.5 + 0.5 * u(gen) : 3.0});
    }
    return out;
}

// Reads the number after the first occurrence of key. A missing line gives -1, which fails both
// the distance and the count check instead of passing unnoticed.
double number_after(const std::string& out, const std::string& key) {
    const size_t at = out.find(key);
    return at == std::string::npos ? -1 : std::atof(out.c_str() + at + key.size());
}

}  // namespace

// The grid distance and the expected count the search learns from the first
// landmarks must hold for the whole grid, whatever order the beads come in.
TEST(LandmarkSearch, GridDistanceFollowsTheWholeGrid) {
    const Extra faint = Extra::Faint;
    const GridCase cases[] = {
        {"even", 25, 0, 0, 0, Light::Even, 0, faint, 1},
        {"turned", 25, 10, 0, 0, Light::Even, 0, faint, 2},
        {"turned 3", 25, 3, 0, 0, Light::Even, 0, faint, 3},
        {"jitter", 25, 7, 0.7, 0, Light::Even, 0, faint, 4},
        {"missing", 25, 5, 0.3, 0.1, Light::Even, 0, faint, 5},
        {"spurious", 25, 5, 0.3, 0, Light::Even, 20, faint, 6},
        {"random light", 25, 5, 0.3, 0, Light::Random, 0, faint, 7},
        {"corner first", 25, 5, 0.3, 0, Light::Corner, 0, faint, 8},
        {"corner first, turned", 25, 12, 0.5, 0.05, Light::Corner, 5, faint, 9},
        {"hot spot", 25, 5, 0.3, 0, Light::HotSpot, 0, faint, 10},
        {"hot spot, jitter", 25, 20, 0.4, 0.05, Light::HotSpot, 10, faint, 11},
        {"stretched hot spot", 25, 5, 0.3, 0, Light::Stretched, 0, faint, 13},
        {"stretched hot spot, turned", 25, 15, 0.3, 0.03, Light::Stretched, 0, faint, 19},
        {"bright row first", 25, 5, 0.3, 0, Light::Stripe, 0, faint, 14},
        {"pitch 24.6", 24.6, 8, 0.3, 0, Light::Corner, 0, faint, 15},
        {"pitch 25.4", 25.4, 8, 0.3, 0, Light::HotSpot, 0, faint, 16},
        {"bright dust first", 25, 5, 0.3, 0, Light::Even, 10, Extra::BrightScattered, 17},
        {"bright clump first", 25, 5, 0.3, 0, Light::Corner, 12, Extra::BrightClump, 18},
    };
    const int n = 512;
    for (const GridCase& c : cases) {
        // The image noise has its own generator, so changing how a layout is drawn does not shift
        // the noise sequence's start.
        std::mt19937 gen(c.seed + 100);
        const Layout layout = bead_layout(c, n);
        beads::Spots spots;
        const Matrix image = beads::render(n, layout.all, spots, gen);
        PeakList peaks;
        std::string out;
        locate(image, peaks, out, true, true);
        const double distance = number_after(out, "peak separation distance:  ");
        // One pixel is tight enough to reject the pitch of 27 inside the stretched patch when the
        // true pitch is 25.
        EXPECT_LE(std::abs(distance - c.pitch), 1) << c.name;
        // Pass 1 neither stops short of the grid nor runs on into the noise.
        const double located = number_after(out, "number of located peaks:  ");
        EXPECT_GE(located, 0.95 * double(layout.grid.size())) << c.name;
        // An upper limit from the number of grid rows that fit: for pitch 25, int(512 / 25.5) = 20
        // and 20 * 20 + 20 = 420. The larger of this and 115 percent of the rendered beads
        // applies.
        const int k = int(n / (c.pitch + 0.5));
        EXPECT_LE(located, std::max(double(k * k + k), 1.15 * double(layout.all.size()))) << c.name;
        // Pass 2's angle test drops some jittered beads, not the grid.
        size_t kept = 0;
        for (const beads::Bead& b : layout.grid)
            for (const PeakInfo& p : peaks)
                if (std::hypot(p.rowCentre - b.row, p.colCentre - b.col) < 1) {
                    // Leaving the loop here counts a bead once even if several peaks lie within a
                    // pixel of it.
                    ++kept;
                    break;
                }
        EXPECT_GE(kept, layout.grid.size() * 85 / 100)
            << c.name << ": " << kept << " of " << layout.grid.size() << " beads";
    }
}
