// Concentration-profile fits of the photo-kinetic engine, one thread, one
// run: a 256 x 256 x 40 series (5 pre-event, 35 post-event frames) with a
// recovering Gaussian spot at the image centre, symmetric (radius 1.5 um) and
// elliptic (radii 2 and 1 um at 30 degrees), fitted at ROISampling 1 and 4.
// Seconds per post-event frame against scipy.optimize.least_squares (method
// "lm", analytic Jacobian for the symmetric model) on the same points from
// the same start; target: the symmetric fit at ROISampling 1 no slower per
// frame than scipy's, radii agreeing within 1 % in every frame. The table
// shows the median radii and the frames that agree within 1 %.
// scipy runs in /usr/bin/python3; without it its columns stay empty.
// Each case is followed by the FRAP-only engine's profile fit of the same
// frames, its ratio taken to the photo-kinetic engine's time (pkfit's
// fit); target: within 1.2x of it for the symmetric fit at ROISampling 1.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ct_bench/scratch.hpp"
#include "ct_bench/timing.hpp"
#include "frapengine/frap_engine.h"
#include "imwin/imfile.h"
#include "pkengine/pk_image.h"
#include "pkengine/pk_options.h"
#include "pkengine/pk_results.h"

namespace {

using ct_bench::median;

// The 40 frames split into 5 before the event and 35 after it. kPost also fixes how many radius
// pairs are read back from scipy and how many frames the agreement counts compare.
constexpr int kN = 256, kPre = 5, kTimes = 40, kPost = kTimes - kPre;
constexpr double kSpacing = 0.1;  // um per pixel

// The radii are in um and the angle is in radians. They are 1/e^2 radii: at u = rx and v = 0 the
// exponent is -2, so the dip there is about 0.135 of its depth at the centre. The script turns its
// fitted coefficients into radii by the same convention.
struct Spot {
    double rx, ry, angle;
    // The dip starts at -0.6 when t = 0 and recovers towards -0.2, so it never vanishes and even
    // the last frame has a spot to fit.
    double depth(double t) const { return -0.2 - 0.4 * std::exp(-t / 2.0); }
    double ratio(double x, double y, double t) const {
        // The centre lies at 128 * 0.1 = 12.8 um on both axes, which is also where scipy starts
        // its search.
        const double X = x - kN / 2 * kSpacing, Y = y - kN / 2 * kSpacing;
        const double u = std::cos(angle) * X - std::sin(angle) * Y;
        const double v = std::sin(angle) * X + std::cos(angle) * Y;
        return 1.0 + depth(t) * std::exp(-(2 * u * u / (rx * rx) + 2 * v * v / (ry * ry)));
    }
};

// Writes the series without noise, so the radii put in are the ones a good fit should return.
// Stream 9 is opened and closed inside this call, and the engines open the result by its path
// afterwards.
void write_series(const std::string& path, const Spot& spot) {
    IMOpen(9, path.c_str(), "new");
    IMAlCon(9, 1);
    IMCrHdr3(9, kN, kN, 1, 1, kTimes, 1, 2, 2);
    const float spacing[3] = {float(kSpacing), float(kSpacing), 0.5f}, wave = 525;
    IMAlDel(9, spacing);
    IMAlWav(9, 1, &wave);
    IMAlExHdrType(9, 4, 1, kTimes);
    std::vector<float> plane(size_t(kN) * kN);
    for (int t = 0; t < kTimes; ++t) {
        // Frames are half a second apart and the event is at t = 5: frame 0 gives -2.5, frame 5
        // gives 0 and frame 39 gives 17.
        const double after = 0.5 * (t - kPre);
        for (int y = 0; y < kN; ++y)
            for (int x = 0; x < kN; ++x)
                plane[size_t(y) * kN + x] = float(
                    50 + 1000 * (t < kPre ? 1.0 : spot.ratio(x * kSpacing, y * kSpacing, after)));
        // Frame 5 is stamped 100.0, the same number both engines receive as their time offset.
        // Changing one without the others would shift the event against the frames.
        IMAlExHdrValueZWT(9, 0, 0, t, 0, 5000);
        IMAlExHdrValueZWT(9, 0, 0, t, 1, 100.0 + after);
        IMPosnZWT(9, 0, 0, t);
        IMWrSec(9, plane.data());
    }
    // The three intensity figures are constants; the loop above does not gather them from the
    // planes.
    IMAlWavMMM(9, 0, 50, 1050, 1000);
    IMWrHdr2(9, 1);
    IMClose(9);
}

// Dumps the elements as raw bytes without a header, so T must be trivially copyable and the reader
// must know the type. If the file can't be opened nothing is written and the caller isn't told.
template <typename T>
void save(const std::string& path, const std::vector<T>& v) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(v.data(), sizeof(T), v.size(), f);
        std::fclose(f);
    }
}

struct Result {
    // Stays -1 until a run has been timed in full. Callers test it for > 0 before they use the
    // time, and before they index the radii of scipy's result.
    double seconds_per_frame = -1;
    std::vector<double> rx, ry;  // per post-event frame
};

// The engine's fits of every post-event frame; the sampled points of each
// frame (x, y, value) go to `points` for the reference.
Result engine(const std::string& input, const std::string& output, bool elliptic, int sampling,
              std::vector<double>& points) {
    // Runs the extraction and site search untimed, then times the fits alone, copies out the radii
    // and reads back the profile planes for scipy.
    PKAnalysisOptions o{};
    PK_InitOptions(&o);
    o.Input = strdup(input.c_str());
    o.Output = strdup(output.c_str());
    o.Type = 1;
    o.Elliptic = elliptic;
    o.ROISampling = sampling;
    o.SiteType = 0;
    o.NormToMean = 0;
    // Matches the stamp write_series gives to the first post-event frame.
    o.T0_Offset = 100;
    o.AutoRun = 1;
    Result r;
    // After a failed extraction the time is still -1, and the radii and `points` are left as they
    // came in.
    if (PK_ExtractProfiles(&o) != 0) return r;
    PK_FindSites(&o);
    PK_UpdateSiteRegion(&o, 0, 0);
    // The clock covers the region update and the fit of each post-event frame. Extraction before
    // it and reading the planes after it don't count, just as the script leaves its imports and
    // file reading out of its own time.
    const ct_bench::Clock::time_point start = ct_bench::Clock::now();
    for (int t = o.preCount; t < o.nt; ++t) {
        PK_UpdateSiteRegion(&o, 0, t);
        PK_FitProfile(&o, 0, t);
    }
    r.seconds_per_frame = ct_bench::seconds_since(start) / (o.nt - o.preCount);
    // The radii belong to the option struct, so they are copied before PK_FreeOptions.
    for (int t = o.preCount; t < o.nt; ++t) {
        r.rx.push_back(o.profileRadiusX[t]);
        r.ry.push_back(o.profileRadiusY[t]);
    }
    // The same sub-region and sampling as the fit: nearly the whole image.
    const double w = kN * o.profileFraction;
    // The square is centred and clamped to the image. With a fraction of 0.9, w is 230.4, lo is
    // int(12.8) = 12 and hi is 230 + 12 = 242.
    const int lo = std::max(int((kN - w) * 0.5), 0), hi = std::min(int(w) + lo, kN);
    // Anything below 2 means each pixel is used. A step of 4 on a 230 pixel square leaves 58 x 58
    // = 3364 points.
    const int s = sampling < 2 ? 1 : sampling;
    std::vector<float> plane(size_t(kN) * kN);
    points.clear();
    // Each frame adds the same number of points in the same order. The script depends on this,
    // since it splits the flat array evenly by the number of frames.
    for (int t = o.preCount; t < o.nt; ++t) {
        // The values come from the engine's own output stream, so scipy fits what the engine
        // produced and not the raw series. This has to happen before PK_CloseAnalysis.
        IMPosnZWT(o.outputStream, 0, 1, t);
        IMRdSec(o.outputStream, plane.data());
        for (int y = lo; y < hi; y += s)
            for (int x = lo; x < hi; x += s)
                points.insert(points.end(), {x * double(o.dx), y * double(o.dy),
                                             double(plane[size_t(y) * kN + x])});
    }
    PK_CloseAnalysis(&o);
    PK_FreeOptions(&o);
    return r;
}

// The FRAP-only engine's profile fits of every post-bleach frame.
Result frap_engine(const std::string& input, const std::string& output, bool elliptic,
                   int sampling) {
    // The settings mirror those in engine(): same sampling, same shape, no normalisation to the
    // mean and the same time offset. A change on one side needs the same change on the other for
    // the ratio to mean anything.
    FrapEngineOptions o{};
    FRAP_iInitOptions(&o);
    o.exitOnError = 0;
    o.input = strdup(input.c_str());
    o.output = strdup(output.c_str());
    o.dataSource = 1;
    o.model = 0;
    o.elliptic = elliptic;
    o.roiSampling = sampling;
    o.normToMean = 0;
    o.t0Offset = 100;
    Result r;
    // Preparation is left out of the time, as extraction is in engine(). If it fails, the result
    // keeps -1 and empty radii, which main checks by size before comparing.
    if (FRAP_iPrepareImages(&o) == 0) {
        const ct_bench::Clock::time_point start = ct_bench::Clock::now();
        for (int t = o.preCount; t < o.nt; ++t) FRAP_iFitProfile(&o, t);
        r.seconds_per_frame = ct_bench::seconds_since(start) / (o.nt - o.preCount);
        for (int t = o.preCount; t < o.nt; ++t) {
            r.rx.push_back(o.radiusX[t]);
            r.ry.push_back(o.radiusY[t]);
        }
    }
    // Both calls also run after a failed preparation, and the radii have been copied out by then.
    FRAP_iReleaseRun(&o);
    FRAP_iFreeOptions(&o);
    return r;
}

// scipy's seconds per frame and mean radii on the same points, or -1.
Result scipy(const std::string& folder, const std::vector<double>& points, bool elliptic) {
    // Raw doubles, three per point; the script reads them with numpy's default type, which is
    // float64 too.
    save(folder + "/points.f8", points);
    // Residuals are divided by s = 0.1 / (1 - v)^2 below 1 and by 1 elsewhere, so deep points
    // count most: v = 0.4 gives s = 0.28, v = 0.9 gives 10. The model is q0 + q1 * exp(-q4 * r^2),
    // hence radius = sqrt(2 / |q4|); the start value 8 means 0.5 um and a true 1.5 um is 0.889.
    // Jacobian columns follow the order of q and carry the same division. The elliptic fit returns
    // the larger radius first, so rx is compared with the major radius.
    const char* script =
        "import math,sys,time\n"
        "import numpy as np\n"
        "from scipy.optimize import least_squares\n"
        "d,frames,ell,c=sys.argv[1],int(sys.argv[2]),int(sys.argv[3]),float(sys.argv[4])\n"
        "p=np.fromfile(d+'/points.f8').reshape(frames,-1,3)\n"
        "def fit(x,y,v):\n"
        "    s=np.where(v<1.0,0.1/(1.0-v)**2,1.0); s=np.where(s>0,s,0.001)\n"
        "    if ell:\n"
        "        def res(q):\n"
        "            X,Y=x-q[2],y-q[3]; u=np.cos(q[6])*X-np.sin(q[6])*Y; "
        "w=np.sin(q[6])*X+np.cos(q[6])*Y\n"
        "            return (q[0]+q[1]*np.exp(-(q[4]*u*u+q[5]*w*w))-v)/s\n"
        "        q=least_squares(res,[1.0,-0.4,c,c,8.0,8.0,0.0],method='lm').x\n"
        "        a,b=math.sqrt(2/abs(q[4])),math.sqrt(2/abs(q[5]))\n"
        "        return max(a,b),min(a,b)\n"
        "    def parts(q):\n"
        "        X,Y=x-q[2],y-q[3]; e=np.exp(-q[4]*(X*X+Y*Y)); return e,X,Y\n"
        "    def res(q):\n"
        "        e,X,Y=parts(q); return (q[0]+q[1]*e-v)/s\n"
        "    def jac(q):\n"
        "        e,X,Y=parts(q)\n"
        "        return np.stack([np.ones_like(e),e,q[1]*e*2*q[4]*X,q[1]*e*2*q[4]*Y,\n"
        "                         -q[1]*e*(X*X+Y*Y)],axis=1)/s[:,None]\n"
        "    q=least_squares(res,[1.0,-0.4,c,c,8.0],jac=jac,method='lm').x\n"
        "    r=math.sqrt(2/abs(q[4])); return r,r\n"
        "t0=time.perf_counter(); radii=[fit(f[:,0],f[:,1],f[:,2]) for f in p]\n"
        "print((time.perf_counter()-t0)/frames,*[r for pair in radii for r in pair])\n";
    const std::string script_path = folder + "/fit.py";
    if (FILE* f = std::fopen(script_path.c_str(), "w")) {
        std::fputs(script, f);
        std::fclose(f);
    }
    char arguments[128];
    // Frames, shape flag and start centre, in the order the script reads them. The spacing goes
    // through float because the series header stores it that way.
    std::snprintf(arguments, sizeof arguments, " %d %d %.6f", kPost, elliptic ? 1 : 0,
                  (kN / 2) * double(float(kSpacing)));
    const std::string command =
        "/usr/bin/python3 " + script_path + " " + folder + arguments + " 2>/dev/null";
    Result r;
    // popen succeeds even when python3 or scipy is absent, because it only starts a shell. The
    // failure shows up as missing output at the first fscanf.
    if (FILE* p = popen(command.c_str(), "r")) {
        // Expects the seconds first and then one pair of radii per frame. A short or garbled
        // output ends the loop early.
        bool read = std::fscanf(p, "%lf", &r.seconds_per_frame) == 1;
        for (int f = 0; read && f < kPost; ++f) {
            double a = 0, b = 0;
            read = std::fscanf(p, "%lf %lf", &a, &b) == 2;
            r.rx.push_back(a);
            r.ry.push_back(b);
        }
        // A partial answer is discarded as a whole by its time. The radii read so far stay in the
        // vectors, so they must not be used without checking the time.
        if (!read) r.seconds_per_frame = -1;
        pclose(p);
    }
    return r;
}

}  // namespace

int main() {
    std::string folder_template_path = ct_bench::temp_path("pk_profile_fit_XXXXXX");
    char* folder_template = folder_template_path.data();
    // mkdtemp fills in the X characters in place and returns the same buffer, so
    // folder_template_path has to live until the rmdir at the end.
    const char* folder = mkdtemp(folder_template);
    if (!folder) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = folder;
    std::printf("%-34s %11s %11s %8s %16s %16s %7s  %s\n", "case", "ours/frame", "scipy/frame",
                "ratio", "median radii", "scipy's", "1 %", "target");
    bool ok = true;
    for (const bool elliptic : {false, true}) {
        const Spot spot = elliptic ? Spot{2.0, 1.0, 30 * M_PI / 180} : Spot{1.5, 1.5, 0};
        // Written once per shape; both samplings and both engines then read the same file.
        write_series(dir + "/series.lv", spot);
        for (const int sampling : {1, 4}) {
            std::vector<double> points;
            const Result ours =
                engine(dir + "/series.lv", dir + "/out", elliptic, sampling, points);
            const Result theirs = scipy(dir, points, elliptic);
            // Below 1 means the engine is faster. Without a scipy time it is 0, which is why
            // case_ok tests the times as well as the ratio.
            const double ratio = theirs.seconds_per_frame > 0
                                     ? ours.seconds_per_frame / theirs.seconds_per_frame
                                     : 0;
            // One of the four cases decides the exit status; the other three are only reported.
            const bool gated = !elliptic && sampling == 1;
            // Frames whose radii agree with scipy's within 1 %.
            int agree = 0;
            // scipy's vectors are known to hold kPost entries only when its time is positive, so
            // that test must come before the indexing. Each true comparison adds 1.
            if (theirs.seconds_per_frame > 0)
                for (int f = 0; f < kPost; ++f)
                    agree += std::fabs(ours.rx[size_t(f)] - theirs.rx[size_t(f)]) <=
                                 0.01 * theirs.rx[size_t(f)] &&
                             std::fabs(ours.ry[size_t(f)] - theirs.ry[size_t(f)]) <=
                                 0.01 * theirs.ry[size_t(f)];
            // Without scipy this is false, so the gated case is reported as missed and the program
            // returns 1.
            const bool case_ok = ours.seconds_per_frame > 0 && theirs.seconds_per_frame > 0 &&
                                 ratio <= 1.0 && agree == kPost;
            if (gated) ok = ok && case_ok;
            char name[64], ref[32] = "-", radii[32], ref_radii[32] = "-";
            std::snprintf(name, sizeof name, "%s, ROISampling %d",
                          elliptic ? "elliptic" : "symmetric", sampling);
            if (theirs.seconds_per_frame > 0) {
                std::snprintf(ref, sizeof ref, "%.4f s", theirs.seconds_per_frame);
                std::snprintf(ref_radii, sizeof ref_radii, "%.4f %.4f", median(theirs.rx),
                              median(theirs.ry));
            }
            std::snprintf(radii, sizeof radii, "%.4f %.4f", median(ours.rx), median(ours.ry));
            std::printf(
                "%-34s %9.4f s %11s %7.2fx %16s %16s %4d/%d  %s\n", name, ours.seconds_per_frame,
                ref, ratio, radii, ref_radii, agree, kPost,
                gated ? (case_ok ? "<= 1x, all within 1 %: ok" : "<= 1x, all within 1 %: MISSED")
                      : "(reported)");
            // The FRAP-only engine on the same frames, against pkfit's time.
            const Result frap =
                frap_engine(dir + "/series.lv", dir + "/frapout", elliptic, sampling);
            // Here the photo-kinetic engine is the divisor, while in the ratio above it is the
            // dividend. With 0.012 s for the FRAP-only engine and 0.010 s for the other, the
            // result is 1.2 and just meets the target.
            const double frap_ratio = ours.seconds_per_frame > 0 && frap.seconds_per_frame > 0
                                          ? frap.seconds_per_frame / ours.seconds_per_frame
                                          : 0;
            int frap_agree = 0;
            // The size test covers a failed preparation, which leaves frap.rx empty.
            if (theirs.seconds_per_frame > 0 && int(frap.rx.size()) == kPost)
                for (int f = 0; f < kPost; ++f)
                    frap_agree += std::fabs(frap.rx[size_t(f)] - theirs.rx[size_t(f)]) <=
                                      0.01 * theirs.rx[size_t(f)] &&
                                  std::fabs(frap.ry[size_t(f)] - theirs.ry[size_t(f)]) <=
                                      0.01 * theirs.ry[size_t(f)];
            // The test for > 0 matters because an unmeasured ratio is 0 and would otherwise pass
            // as <= 1.2.
            const bool frap_ok = frap.seconds_per_frame > 0 && frap_ratio > 0 && frap_ratio <= 1.2;
            if (gated) ok = ok && frap_ok;
            char frap_radii[32] = "-";
            if (!frap.rx.empty())
                std::snprintf(frap_radii, sizeof frap_radii, "%.4f %.4f", median(frap.rx),
                              median(frap.ry));
            std::printf("%-34s %9.4f s %11s %7.2fx %16s %16s %4d/%d  %s\n", "  FRAP-only engine",
                        frap.seconds_per_frame, ref, frap_ratio, frap_radii, ref_radii, frap_agree,
                        kPost,
                        gated ? (frap_ok ? "<= 1.2x pkfit: ok" : "<= 1.2x pkfit: MISSED")
                              : "(x pkfit, reported)");
        }
    }
    // rmdir removes only an empty folder, so a new scratch file has to be added to this list.
    // Names that don't exist are skipped, as the result of remove is not looked at.
    for (const char* name :
         {"series.lv", "out", "out.lv", "frapout", "frapout.lv", "points.f8", "fit.py"})
        std::remove((dir + "/" + name).c_str());
    rmdir(folder);
    return ok ? 0 : 1;
}
