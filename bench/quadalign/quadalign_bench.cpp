// The calibration run and its two heavy numerics, each against its
// reference in the same run: the whole map creation at one thread and at
// all cores, and against elastix (affine then B-spline) registering the
// same channels, both judged by the registration error at held-out
// points; normxcorr2 (17 x 17 on 2048 x 2048) against
// skimage.feature.match_template and knnsearch of 2000 points against
// scipy.spatial.cKDTree. A reference that is not installed leaves its
// column empty.
#include <omp.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "bead_image.hpp"
#include "ct_bench/scratch.hpp"
#include "ct_bench/timing.hpp"
#include "math/knnsearch.hpp"
#include "math/xcorr2.hpp"
#include "registration/calibration.hpp"
#include "registration/warp_map.hpp"

namespace {

// The reference side of the measurements, saved as ref.py: argv[1] picks the branch and argv[2]
// names the data file. Array shapes are fixed here, so 2048, 17 and 2064 must change together with
// the sizes in main. The timing branches print their best run in seconds, maxima prints three
// counts, and interp prints one pair per point. For maxima the full correlation is 2048 + 17 - 1 =
// 2064 wide; the slice 16:2048 keeps the 2032 placements where the template lies wholly inside the
// image, the same ones match_template returns without padding.
const char* kPython = R"(
import sys, time
import numpy as np
what, path = sys.argv[1], sys.argv[2]
if what == "ncc":
    try:
        from skimage.feature import match_template
    except ImportError:
        print(-1); sys.exit(0)
    a = np.fromfile(path, dtype="<f8").reshape(2048, 2048)
    t = np.fromfile(path + ".t", dtype="<f8").reshape(17, 17)
    best = 1e30
    for _ in range(3):
        s = time.perf_counter(); match_template(a, t, pad_input=False); best = min(best, time.perf_counter() - s)
    print(best)
elif what == "maxima":
    try:
        from scipy.ndimage import maximum_filter
        from skimage.feature import match_template
    except ImportError:
        sys.exit(0)
    a = np.fromfile(path, dtype="<f8").reshape(2048, 2048)
    t = np.fromfile(path + ".t", dtype="<f8").reshape(17, 17)
    z = np.fromfile(sys.argv[3], dtype="<f8").reshape(2064, 2064)[16:2048, 16:2048]
    ref = match_template(a, t, pad_input=False)
    peaks = lambda m: set(zip(*np.nonzero((m == maximum_filter(m, size=3)) & (m > 0.5))))
    p, q = peaks(ref), peaks(z)
    print(len(p), len(p & q), len(q))
elif what == "interp":
    try:
        from scipy.interpolate import LinearNDInterpolator
    except ImportError:
        sys.exit(0)
    pairs = np.loadtxt(path, ndmin=2)
    points = np.loadtxt(sys.argv[3], ndmin=2)
    got = LinearNDInterpolator(pairs[:, :2], pairs[:, 2:])(points)
    for r, c in got:
        print(repr(float(r)), repr(float(c)))
else:
    from scipy.spatial import cKDTree
    p = np.fromfile(path, dtype="<f8").reshape(-1, 2)
    best = 1e30
    for _ in range(5):
        s = time.perf_counter(); cKDTree(p).query(p, k=10); best = min(best, time.perf_counter() - s)
    print(best)
)";

// Has to run before anything that calls ref.py. Without the script the interpreter prints nothing
// on its standard output, and the callers then see -1 or an empty list.
void writeScript(const std::string& folder) {
    if (FILE* f = std::fopen((folder + "/ref.py").c_str(), "w")) {
        std::fputs(kPython, f);
        std::fclose(f);
    }
}

// Runs one timing branch of ref.py and reads the first number it prints. A missing package becomes
// -1 in one of two ways: the ncc branch prints -1 itself, while the knn branch stops at its
// import, prints nothing and leaves fscanf without a match.
double python(const std::string& folder, const char* what, const std::string& data) {
    std::string cmd =
        "/usr/bin/python3 " + folder + "/ref.py " + what + " " + data + " 2>/dev/null";
    double t = -1;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        if (std::fscanf(p, "%lf", &t) != 1) t = -1;
        pclose(p);
    }
    return t;
}

// The lines of a command's standard output.
std::vector<std::string> lines(const std::string& cmd) {
    // Entries keep their newline, and a line of more than 511 characters would come back as
    // several entries because fgets stops when b is full; the rows ref.py prints are far shorter.
    // The exit status is not looked at, so a command that fails at once gives an empty list.
    std::vector<std::string> out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char b[512];
        while (std::fgets(b, sizeof b, p)) out.push_back(b);
        pclose(p);
    }
    return out;
}

// Rows of a whitespace-separated text file.
void saveRows(const std::string& path, const std::vector<std::vector<double>>& rows) {
    if (FILE* f = std::fopen(path.c_str(), "w")) {
        for (const auto& r : rows) {
            // 17 significant digits bring a double back unchanged, so the detour through text
            // costs no precision.
            for (double v : r) std::fprintf(f, " %.17g", v);
            std::fputc('\n', f);
        }
        std::fclose(f);
    }
}

// The prediction at `points` (row, col in the reference channel) of the
// map's pairs, interpolated linearly over their triangulation; empty when
// scipy is missing, NaN outside the pairs' hull.
std::vector<beads::Bead> interpolate(const std::string& folder, const WarpCorrection& wc,
                                     const std::vector<beads::Bead>& points) {
    // A row of pairs is reference row, reference column, warped row, warped column. ref.py takes
    // the first two columns as positions and the last two as the values to interpolate, so this
    // order must stay.
    std::vector<std::vector<double>> pairs, at;
    for (Eigen::Index k = 0; k < wc.refCentres.cols(); ++k)
        pairs.push_back({wc.refCentres(0, k), wc.refCentres(1, k), wc.warpedCentres(0, k),
                         wc.warpedCentres(1, k)});
    for (const beads::Bead& b : points) at.push_back({b.row, b.col});
    saveRows(folder + "/pairs.txt", pairs);
    saveRows(folder + "/points.txt", at);
    std::vector<beads::Bead> out;
    for (const std::string& l : lines("/usr/bin/python3 " + folder + "/ref.py interp " + folder +
                                      "/pairs.txt " + folder + "/points.txt 2>/dev/null")) {
        beads::Bead b{std::nan(""), std::nan("")};
        std::istringstream(l) >> b.row >> b.col;
        out.push_back(b);
    }
    // Results belong to points by index, so a list of another length cannot be matched and is
    // dropped. The caller reads an empty result as no prediction for this channel.
    if (out.size() != points.size()) out.clear();
    return out;
}

// elastix on a pair of planes: a MetaImage of 32-bit floats, x along rows.
void saveMeta(const std::string& stem, const math::Matrix& m) {
    // DimSize lists x first, hence columns before rows. ElementDataFile holds the bare file name,
    // which is looked up beside the header: a stem ending in /elastix1/fixed gives fixed.raw. A
    // stem without a slash works too, because npos + 1 wraps to 0.
    std::ofstream h(stem + ".mhd");
    h << "ObjectType = Image\nNDims = 2\nDimSize = " << m.cols() << " " << m.rows()
      << "\nElementType = MET_FLOAT\nElementSpacing = 1 1\nOffset = 0 0\n"
         "BinaryData = True\nBinaryDataByteOrderMSB = False\nElementDataFile = "
      << stem.substr(stem.rfind('/') + 1) << ".raw\n";
    // Copying through m(i, j) puts the file in row order whatever way the matrix is stored, and
    // narrows the values to the 4-byte floats that MET_FLOAT announces.
    std::vector<float> row(size_t(m.cols()));
    std::ofstream raw(stem + ".raw", std::ios::binary);
    for (Eigen::Index i = 0; i < m.rows(); ++i) {
        for (Eigen::Index j = 0; j < m.cols(); ++j) row[size_t(j)] = float(m(i, j));
        raw.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size() * 4));
    }
}

// Affine then B-spline, both on normalised correlation over a smoothing
// pyramid; the B-spline grid is fine enough for a smooth distortion.
const char* kElastixCommon = R"((FixedInternalImagePixelType "float")
(MovingInternalImagePixelType "float")
(FixedImageDimension 2)
(MovingImageDimension 2)
(Registration "MultiResolutionRegistration")
(Interpolator "BSplineInterpolator")
(BSplineInterpolationOrder 1)
(ResampleInterpolator "FinalBSplineInterpolator")
(FinalBSplineInterpolationOrder 3)
(Resampler "DefaultResampler")
(FixedImagePyramid "FixedSmoothingImagePyramid")
(MovingImagePyramid "MovingSmoothingImagePyramid")
(Optimizer "AdaptiveStochasticGradientDescent")
(Metric "AdvancedNormalizedCorrelation")
(ImageSampler "RandomCoordinate")
(NewSamplesEveryIteration "true")
(NumberOfSpatialSamples 16384)
(HowToCombineTransforms "Compose")
(DefaultPixelValue 0)
(WriteResultImage "false")
)";
// Written after the common part to form the first stage's parameter file. It takes out the overall
// shift, turn and scale, so the B-spline stage starts from nearly aligned images.
const char* kElastixAffine = R"((Transform "AffineTransform")
(AutomaticScalesEstimation "true")
(AutomaticTransformInitialization "true")
(NumberOfResolutions 4)
(MaximumNumberOfIterations 500)
)";
// With the unit spacing saveMeta writes, 128 physical units are 128 pixels, so the final grid has
// about 2048 / 128 = 16 cells per side. "Compose" in the common part makes this stage act on top
// of the affine result instead of replacing it.
const char* kElastixBSpline = R"((Transform "BSplineTransform")
(FinalGridSpacingInPhysicalUnits 128)
(NumberOfResolutions 3)
(MaximumNumberOfIterations 500)
)";

// Both programs are needed: elastix finds the transform and transformix applies it to the points.
// The shell returns 0 only when both lookups succeed.
bool haveElastix() {
    return std::system(
               "command -v elastix >/dev/null 2>&1 && command -v transformix "
               ">/dev/null 2>&1") == 0;
}

// Registers `moving` onto `fixed` and maps `points` of the fixed image
// through the result; the seconds elastix took (negative on a failure).
double elastix(const std::string& folder, const std::string& name, const math::Matrix& fixed,
               const math::Matrix& moving, const std::vector<beads::Bead>& points,
               std::vector<beads::Bead>& mapped) {
    // Each name has its own folder, so the images, parameters and results of one channel do not
    // overwrite those of another.
    const std::string out = folder + "/" + name;
    std::system(("mkdir -p " + out).c_str());
    saveMeta(out + "/fixed", fixed);
    saveMeta(out + "/moving", moving);
    // Each stream is a temporary that is destroyed at the end of its statement, which closes the
    // file before elastix starts.
    std::ofstream(out + "/affine.txt") << kElastixCommon << kElastixAffine;
    std::ofstream(out + "/bspline.txt") << kElastixCommon << kElastixBSpline;
    {
        // The enclosing block closes this file before transformix opens it. The word "point"
        // declares physical coordinates, which equal pixel indices here because saveMeta writes
        // spacing 1 and offset 0. The column is x and therefore goes first.
        std::ofstream p(out + "/points.txt");
        p << "point\n" << points.size() << "\n";
        p.precision(17);
        for (const beads::Bead& b : points) p << b.col << " " << b.row << "\n";
    }
    // The clock covers the elastix process alone, including its start and its reading of the
    // images. Writing the inputs and mapping the points stay outside.
    ct_bench::Clock::time_point start = ct_bench::Clock::now();
    int status =
        std::system(("elastix -f " + out + "/fixed.mhd -m " + out + "/moving.mhd -p " + out +
                     "/affine.txt -p " + out + "/bspline.txt -out " + out + " >/dev/null 2>&1")
                        .c_str());
    const double s = ct_bench::seconds_since(start);
    if (status != 0) return -1;
    // Stages are numbered from 0, so TransformParameters.1.txt is the B-spline result. It refers
    // back to the affine file, and the points therefore pass through both transforms.
    if (std::system(("transformix -def " + out + "/points.txt -tp " + out +
                     "/TransformParameters.1.txt -out " + out + " >/dev/null 2>&1")
                        .c_str()) != 0)
        return -1;
    mapped.clear();
    std::ifstream in(out + "/outputpoints.txt");
    for (std::string l; std::getline(in, l);) {
        // The marker is 15 characters long, so parsing starts just behind the bracket:
        // "OutputPoint = [ 100.5 200.25 ]" gives column 100.5 and row 200.25.
        const size_t at = l.find("OutputPoint = [");
        beads::Bead b{std::nan(""), std::nan("")};
        if (at != std::string::npos) std::istringstream(l.substr(at + 15)) >> b.col >> b.row;
        mapped.push_back(b);
    }
    // The caller indexes mapped in step with points, so a different number of output lines counts
    // as a failure even though elastix itself succeeded.
    return mapped.size() == points.size() ? s : -1;
}

// Writes raw doubles in the matrix's storage order, with no header. Image, template and
// correlation all go out this way, so ref.py sees them with matching axes whatever that order is.
void save(const std::string& path, const math::Matrix& m) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(m.data(), sizeof(double), size_t(m.size()), f);
        std::fclose(f);
    }
}

}  // namespace

int main() {
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer; folder then
    // keeps its own copy.
    std::string pattern_path = ct_bench::temp_path("quadalign_bench_XXXXXX");
    char* pattern = pattern_path.data();
    const std::string folder = mkdtemp(pattern);
    const int size = 2048, cores = omp_get_num_procs();
    writeScript(folder);

    // Four channels, three planes, the middle one sharp; grid turned 10
    // degrees, each other channel under a known affine plus quadratic
    // distortion.
    std::mt19937 gen(1);
    // gen has a fixed seed and is shared: the renders receive it first and the knnsearch points
    // are drawn from it last. Adding or moving a render call can therefore change the later data
    // too.
    const double spacing = 46, angle = 10;
    auto ref = beads::grid(size, spacing, angle, 12);
    beads::Spots sharp, blurred;
    blurred.sigma = 3.5;
    // Keeps amplitude times sigma squared at 1690, so a blurred spot carries the same total light
    // as one of amplitude 1000 and sigma 1.3. At sigma 3.5 the peak drops to about 138. A new
    // sigma has to be entered in both places.
    blurred.amplitude = 1000 * 1.69 / (3.5 * 3.5);
    std::vector<beads::Channel> channels;
    // Channel 0 keeps the undistorted grid and is the reference. For the others w selects the
    // distortion, and the same distort call later supplies the true positions of the held-out
    // points. The sharp plane must stay second, because planes[1] is what elastix and the
    // correlation timing use.
    for (int w = 0; w < 4; ++w) {
        auto truth = ref;
        if (w > 0)
            for (auto& b : truth) b = beads::distort(b, size, w);
        channels.push_back(
            {double(528 + 60 * w),
             {beads::render(size, truth, blurred, gen), beads::render(size, truth, sharp, gen),
              beads::render(size, truth, blurred, gen)}});
    }
    const std::string image = folder + "/beads.img";
    beads::write(image, size, size, channels);

    auto run = [&](int threads) {
        omp_set_num_threads(threads);
        const std::string map = folder + "/map.txt";
        FILE* saved = stdout;
        (void)saved;
        // Buffered text has to leave before stdout is pointed at /dev/null, or it would be lost.
        // The second flush, ahead of dup2, does the reverse: it sends what create4c left in the
        // buffer to /dev/null and not into the result table. keep holds the real output in
        // between.
        fflush(stdout);
        int keep = dup(1);
        FILE* null = std::freopen("/dev/null", "w", stdout);
        (void)null;
        ct_bench::Clock::time_point start = ct_bench::Clock::now();
        int result = create4c(image.c_str(), map.c_str(), 0, nullptr);
        double s = ct_bench::seconds_since(start);
        fflush(stdout);
        dup2(keep, 1);
        close(keep);
        if (result != 0) std::fprintf(stderr, "create4c ended with %d\n", result);
        return s;
    };
    // Both runs write the same map.txt, so the map judged below is the one from the all-cores run.
    const double runOne = run(1), runAll = run(cores);

    // Held-out points: the centres of the lattice's cells, where no bead
    // is, away from the edges. Their true place in each other channel is
    // the distortion's; ours is the map's pairs interpolated, elastix's
    // its transform through transformix.
    std::vector<beads::Bead> held;
    {
        // Half a step along both lattice axes leads from a bead to the centre of its cell. With 10
        // degrees and h = 23 the offset is about 18.7 rows and 26.6 columns, 32.5 pixels from the
        // bead.
        const double a = angle * M_PI / 180, b = a + M_PI / 2, h = spacing / 2;
        for (const beads::Bead& p : ref) {
            const beads::Bead q{p.row + h * (std::cos(a) + std::cos(b)),
                                p.col + h * (std::sin(a) + std::sin(b))};
            // The margin is the same on both sides: 60 pixels from index 0 and, at 2048 - 61 =
            // 1987, 60 pixels from index 2047.
            if (q.row > 60 && q.col > 60 && q.row < size - 61 && q.col < size - 61)
                held.push_back(q);
        }
    }
    DataMap map;
    // The count matters because the loop below reads corrections[w - 1] for w from 1 to 3, one for
    // each channel besides the reference.
    const bool mapRead = loadmap(folder + "/map.txt", map) && map.corrections.size() == 3;
    const bool withElastix = haveElastix();
    double elastixTime = 0;
    double ours2 = 0, theirs2 = 0;
    // Counts point and channel pairs, so one held-out point can count up to three times.
    size_t compared = 0;
    // These flags can only turn from true to false. One failed channel takes that side out of the
    // remaining channels and out of the report, so a printed error never rests on part of the
    // channels.
    bool oursDone = mapRead, theirsDone = withElastix;
    for (int w = 1; w < 4; ++w) {
        std::vector<beads::Bead> mine, theirs;
        if (oursDone) mine = interpolate(folder, map.corrections[size_t(w - 1)], held);
        oursDone = oursDone && !mine.empty();
        if (theirsDone) {
            // The transform elastix finds leads from the fixed image to the moving one. The
            // reference channel is therefore the fixed image: the held-out points are given in it
            // and come out in channel w.
            const double t = elastix(folder, "elastix" + std::to_string(w), channels[0].planes[1],
                                     channels[size_t(w)].planes[1], held, theirs);
            theirsDone = t >= 0;
            elastixTime += t;
        }
        for (size_t i = 0; i < held.size(); ++i) {
            // Only points inside the pairs' hull count, for both.
            if (oursDone && std::isnan(mine[i].row)) continue;
            if (theirsDone && std::isnan(theirs[i].row)) continue;
            const beads::Bead d = beads::distort(held[i], size, w);
            if (oursDone)
                ours2 += std::pow(mine[i].row - d.row, 2) + std::pow(mine[i].col - d.col, 2);
            if (theirsDone)
                theirs2 += std::pow(theirs[i].row - d.row, 2) + std::pow(theirs[i].col - d.col, 2);
            ++compared;
        }
    }
    // Root mean square of the point distances: if each point were off by 0.3 rows and 0.4 columns,
    // the result would be 0.5. With no points compared it is -1, which also avoids dividing by
    // zero.
    const double treOurs = oursDone && compared ? std::sqrt(ours2 / double(compared)) : -1;
    const double treElastix = theirsDone && compared ? std::sqrt(theirs2 / double(compared)) : -1;
    // After a failure the sum holds an added -1 or lacks some channels, so it is replaced by -1
    // and prints as a dash.
    if (!theirsDone) elastixTime = -1;

    // The stages of one channel pair, at one thread and at all cores: focus
    // selection of both channels, the correlation, the fits (the located
    // landmarks fitted again), the two passes (the rest of the search) and
    // the pairing.
    struct Stages {
        double focus = 0, ncc = 0, fit = 0, passes = 0, pairing = 0;
    };
    // Calls the stage functions one by one on channels 0 and 1, with stdout silenced as in run.
    // Opening the file and reading its header come before the first clock reading, so they count
    // towards no stage.
    auto stages = [&](int threads) {
        omp_set_num_threads(threads);
        Stages st;
        fflush(stdout);
        int keep = dup(1);
        FILE* null = std::freopen("/dev/null", "w", stdout);
        (void)null;
        LVImgOpen(1, image.c_str(), "ro");
        LVFileInfo info;
        readLVFile(1, info);
        math::Matrix refImage, warpedImage;
        int plane = 0;
        ct_bench::Clock::time_point t0 = ct_bench::Clock::now();
        getfocusimage(0, info, refImage, plane);
        getfocusimage(1, info, warpedImage, plane);
        st.focus = ct_bench::seconds_since(t0);
        LVImgClose(1);
        math::Matrix tmpl, x;
        createGaussian(tmpl, 17, 9, 1.0);
        t0 = ct_bench::Clock::now();
        // The second call overwrites x and nothing reads it afterwards; these calls are here for
        // their time.
        math::normxcorr2(tmpl, refImage, x);
        math::normxcorr2(tmpl, warpedImage, x);
        st.ncc = ct_bench::seconds_since(t0);
        // These names hide the bead grid called ref in the enclosing function. From here to the
        // end of the lambda, ref means the peaks located in channel 0.
        PeakList ref, warped;
        t0 = ct_bench::Clock::now();
        locate4c(refImage, 1, ref);
        locate4c(warpedImage, 2, warped);
        const double search = ct_bench::seconds_since(t0);
        const auto options =
            math::optimoptions("lsqcurvefit", "TolFun", "1e-6", "Display", "off", nullptr);
        math::Vector lo(5), hi(5);
        // The slots line up with x0 below: a start of 100, the peak value, row, column, and a last
        // parameter kept between 0.1 and 10. Row and column are bounded by 1 and size, so they
        // count from 1.
        lo << 0, 0, 1, 1, 0.1;
        hi << 1e5, 1e5, size, size, 10;
        t0 = ct_bench::Clock::now();
        // The list's address tells which image its peaks came from, so each peak is fitted in its
        // own image. The fitted values are dropped.
        for (const PeakList* list : {&ref, &warped})
            for (const PeakInfo& p : *list) {
                math::Vector x0(5);
                x0 << 100, p.value, p.row, p.col, 1.0;
                peakfitfcn_4C(list == &ref ? refImage : warpedImage, 8, x0, lo, hi, options);
            }
        st.fit = ct_bench::seconds_since(t0);
        // The parts were timed in separate runs, so noise can push the difference below zero: a
        // search of 1.00 s less 0.70 and 0.35 would give -0.05, which is shown as 0.
        st.passes = std::max(0.0, search - st.ncc - st.fit);
        WarpCorrection wc;
        t0 = ct_bench::Clock::now();
        matchGlobal4c(warped, ref, size, wc);
        st.pairing = ct_bench::seconds_since(t0);
        fflush(stdout);
        dup2(keep, 1);
        close(keep);
        return st;
    };
    const Stages s1 = stages(1), sN = stages(cores);

    math::Matrix t, a = channels[0].planes[1], z;
    createGaussian(t, 17, 9, 1.0);
    // Each call leaves its correlation in z. The last one is saved as z.f64 for the maxima
    // comparison, so these timings must come before that save.
    auto ncc = [&](int threads) {
        omp_set_num_threads(threads);
        return ct_bench::best_of(2, [&] { math::normxcorr2(t, a, z); });
    };
    const double nccOne = ncc(1), nccAll = ncc(cores);
    save(folder + "/a.f64", a);
    // ref.py finds the template by adding ".t" to the image's path, so the two names must stay
    // paired.
    save(folder + "/a.f64.t", t);
    const double nccSk = python(folder, "ncc", folder + "/a.f64");
    // Local maxima above 0.5 at full-overlap placements: skimage's, those
    // also ours, ours.
    save(folder + "/z.f64", z);
    // The counts stay at -1 when the script prints nothing, and the maxima line is then left out
    // of the report.
    int maxSk = -1, maxBoth = -1, maxOurs = -1;
    for (const std::string& l : lines("/usr/bin/python3 " + folder + "/ref.py maxima " + folder +
                                      "/a.f64 " + folder + "/z.f64 2>/dev/null"))
        std::sscanf(l.c_str(), "%d %d %d", &maxSk, &maxBoth, &maxOurs);

    math::Matrix pts(2000, 2);
    std::uniform_real_distribution<double> u(0, 2048);
    for (Eigen::Index i = 0; i < pts.size(); ++i) pts.data()[i] = u(gen);
    math::MatrixI idx;
    math::Matrix dist;
    // The thread count is still the one set by ncc(cores). The points are searched among
    // themselves, so a point's nearest neighbour is itself at distance 0; ref.py queries cKDTree
    // in the same way.
    const double knn = ct_bench::best_of(3, [&] { math::knnsearch(pts, pts, "k,10", idx, dist); });
    save(folder + "/p.f64", pts);
    const double knnScipy = python(folder, "knn", folder + "/p.f64");
    // The last ref.py call is done, and what is printed below is already in memory.
    std::system(("rm -rf " + folder).c_str());

    // Reference time over our time, so above 1 means ours is faster: 6 s against 1.5 s gives 4.00.
    // A missing reference, marked -1, gives 0.
    auto ratio = [](double ref, double ours) { return ref > 0 ? ref / ours : 0.0; };
    // Both forms are 12 characters wide, which keeps the columns aligned when a reference is
    // missing.
    auto ref_text = [](double v) {
        char b[32];
        if (v > 0)
            std::snprintf(b, sizeof b, "%12.3f", v);
        else
            std::snprintf(b, sizeof b, "%12s", "-");
        return std::string(b);
    };
    std::printf("%-52s %12s %12s %8s\n", "", "ours (s)", "ref (s)", "ratio");
    std::printf("(stage rows: ours at all cores, ref the same stage at 1 thread)\n");
    std::printf("%-52s %12.3f %12s %8s\n", "create4c 2048^2 x 4 channels, 1 thread", runOne, "",
                "");
    std::printf("%-52s %12.3f %12.3f %8.2f\n",
                ("create4c, " + std::to_string(cores) + " threads (ref: 1 thread)").c_str(), runAll,
                runOne, ratio(runOne, runAll));
    std::printf("%-52s %12.3f %12s %8.2f\n",
                "create4c, all cores (elastix affine + B-spline, 3 ch)", runAll,
                ref_text(elastixTime).c_str(), ratio(elastixTime, runAll));
    std::printf(
        "%-52s %12s %12s\n",
        ("  registration error RMS (px), " + std::to_string(compared) + " held-out points").c_str(),
        ref_text(treOurs).c_str(), ref_text(treElastix).c_str());
    // The tuples must all have the same element types, or the braced list has no common type to
    // loop over. The all-cores time goes in the first column and the one-thread time in the
    // reference column, so the ratio is the stage's speed-up from threads.
    for (auto [name, one, all] :
         {std::tuple{"  focus selection, 2 channels", s1.focus, sN.focus},
          std::tuple{"  normalised cross-correlation, 2 images", s1.ncc, sN.ncc},
          std::tuple{"  bead fits, 2 images", s1.fit, sN.fit},
          std::tuple{"  passes 1 and 2 (search less correlation, fits)", s1.passes, sN.passes},
          std::tuple{"  pairing", s1.pairing, sN.pairing}})
        std::printf("%-52s %12.3f %12.3f %8.2f\n", name, all, one, ratio(one, all));
    std::printf("%-52s %12.3f %12s %8.2f\n", "normxcorr2 17^2 on 2048^2, 1 thread (skimage)",
                nccOne, ref_text(nccSk).c_str(), ratio(nccSk, nccOne));
    std::printf("%-52s %12.3f %12s %8.2f\n", "normxcorr2 17^2 on 2048^2, all cores (skimage)",
                nccAll, ref_text(nccSk).c_str(), ratio(nccSk, nccAll));
    if (maxSk >= 0)
        std::printf("  maxima above 0.5: skimage %d, ours %d, in both %d\n", maxSk, maxOurs,
                    maxBoth);
    std::printf("%-52s %12.4f %12s %8.2f\n", "knnsearch 2000 points k=10 (scipy cKDTree)", knn,
                ref_text(knnScipy).c_str(), ratio(knnScipy, knn));
    ct_bench::verdict("create4c on all cores, speed-up", ratio(runOne, runAll), ">=", 1,
                      "create4c on 1 thread");
    return 0;
}
