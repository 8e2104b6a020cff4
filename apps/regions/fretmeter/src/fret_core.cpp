/*
 * Measures background boxes and crosstalk sums, turns the donor, acceptor and FRET channels of an
 * image into a two-wavelength result, and turns regions on that result into table rows, tracks and
 * plot sets. Params carries channels, backgrounds and factors into the pixel pass, and Running
 * gathers the statistics written to the result's header. During the pass the calling thread reads
 * and writes the image while a worker does the arithmetic, the two alternating over a pair of
 * strip buffers. Measuring needs the finished result, with net FRET at wave 0 and efficiency at
 * wave 1. Table cells, plotted values and labels share one column order.
 */
#include "fret_core.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <numeric>
#include <system_error>
#include <thread>

#include "imwin/imfile.h"
#include "imwin/imwin.h"

namespace fret {

int odd_box(int v, int max) {
    if (v < 1 || v > max) return 0;
    // Integer division makes the size odd, so that a box has a middle pixel: 4 and 5 both give 5.
    // The result may exceed max by one, as 50 with a max of 50 gives 51.
    return (v / 2) * 2 + 1;
}

int box_background(const float* section, int nx, int ny, int px, int py, int d, int* x0, int* y0) {
    // Shrinking d to the section first keeps nx - d and ny - d from going negative, which
    // std::clamp needs for its upper bound. A d below 1 returns 0 and leaves x0 and y0 untouched.
    if (d > nx) d = nx;
    if (d > ny) d = ny;
    if (d < 1) return 0;
    int m = d / 2;
    // The box slides inward at an edge instead of being cut, so the mean is taken over d x d
    // pixels. With nx = 100 and d = 5, px = 99 asks for 97 and gets 95, covering columns 95 to 99.
    int bx = std::clamp(px - m, 0, nx - d), by = std::clamp(py - m, 0, ny - d);
    double sum = 0;
    for (int y = by; y < by + d; ++y)
        for (int x = bx; x < bx + d; ++x) sum += section[size_t(y) * nx + x];
    if (x0) *x0 = bx;
    if (y0) *y0 = by;
    // The cast drops the fraction toward zero: a mean of 12.9 is returned as 12.
    return int(sum / (double(d) * d));
}

// Reads the probe and FRET sections of each Z and time point once per region and adds up the
// pixels the region fills. The region list is changed on the way: bounding boxes are recomputed,
// and earlier fill lists are freed and replaced.
Crosstalk crosstalk(int stream, Polygon* regions, int probe, int fretChannel, float probeBg,
                    float fretBg) {
    Crosstalk r;
    int nx = 0, ny = 0, nz = 1, nw = 1, nt = 1;
    IMRtXY(stream, &nx, &ny);
    IMRtZWT2(stream, &nz, &nw, &nt);
    const long n = long(nx) * ny;
    std::vector<float> ps(size_t(n > 0 ? n : 0)), fs(ps.size());
    int convert = 0;
    // The stream's conversion setting is saved here and restored after the loops. A bad index
    // leaves the loops by their conditions and not by a return, so the restore also runs then.
    IMRtCon(stream, &convert);
    IMAlCon(stream, 1);
    for (Polygon* g = regions; g && r.badIndex < 0; g = g->next) {
        polygon_bounding_box(g);
        // The old fill list is dropped before a new one is made, because its indices may belong to
        // an image of another width. Pointer and count are cleared together so that they keep
        // agreeing.
        IWFreeSHM(g->fillPixels);
        g->fillPixels = nullptr;
        g->fillCount = 0;
        polygon_fill_pixels(g, nx);
        if (g->fillCount <= 0) continue;
        for (int t = 0; t < nt && r.badIndex < 0; ++t) {
            for (int z = 0; z < nz && r.badIndex < 0; ++z) {
                IMPosnZWT(stream, z, probe, t);
                IMRdSec(stream, ps.data());
                IMPosnZWT(stream, z, fretChannel, t);
                IMRdSec(stream, fs.data());
                for (int i = 0; i < g->fillCount; ++i) {
                    int k = g->fillPixels[i];
                    // Fill indices are y * nx + x and must lie in 0 to nx * ny - 1. The first one
                    // outside is recorded in badIndex, which ends all the enclosing loops; the
                    // sums then hold only what was added before it.
                    if (k < 0 || k >= n) {
                        r.badIndex = k;
                        break;
                    }
                    // Each pixel is clipped at zero after its background is taken off, so dark
                    // pixels do not cancel bright ones. With a background of 10, pixels 8 and 15
                    // add 0 and 5, not -2 and 5.
                    float dp = ps[size_t(k)] - probeBg, df = fs[size_t(k)] - fretBg;
                    r.probe += dp > 0 ? dp : 0.0f;
                    r.fret += df > 0 ? df : 0.0f;
                }
            }
        }
        IWFreeSHM(g->fillPixels);
        g->fillPixels = nullptr;
        g->fillCount = 0;
    }
    IMAlCon(stream, convert);
    // A probe sum of 200 and a FRET sum of 50 give 0.25. The test keeps an empty selection, or one
    // wholly below background, from dividing by zero.
    r.factor = r.probe > 0 ? float(r.fret / r.probe) : 0.0f;
    return r;
}

// The extremes start inverted, so the first pixel compared replaces both the minimum and the
// maximum.
Running::Running() : netMin(FLT_MAX), netMax(-FLT_MAX), effMin(FLT_MAX), effMax(-FLT_MAX) {}

namespace {

// GCC vector types of 16 bytes: four floats, or two doubles. A Lanes sum therefore needs two
// Double2 to cover four float lanes.
typedef float Float4 __attribute__((vector_size(16)));
typedef double Double2 __attribute__((vector_size(16)));

// The statistics of one run of pixels in four lanes: pixel i in lane i % 4
// and the last n % 4 pixels in lane 0. Each sum keeps lanes 0 and 1 in its
// first pair, 2 and 3 in its second. A run may be fed in pieces whose
// lengths are multiples of 4 (the last one excepted): the lanes then see
// what one call over the whole run would.
struct Lanes {
    Float4 nmin, nmax, emin, emax;
    Double2 nsum[2] = {}, esum[2] = {};
    // Adding a scalar to a zero vector copies it into all four lanes. The extremes continue from
    // the running ones, but the sums start at zero, because fold adds them to what Running already
    // holds.
    explicit Lanes(const Running& s)
        : nmin(Float4{} + s.netMin),
          nmax(Float4{} + s.netMax),
          emin(Float4{} + s.effMin),
          emax(Float4{} + s.effMax) {}
    // Call once per Lanes: repeating it would leave the extremes alone but add the sums a second
    // time. Lane 3, for example, is nsum[1][1].
    void fold(Running& s) const {
        for (int k = 0; k < 4; ++k) {
            s.netMin = std::min(s.netMin, float(nmin[k]));
            s.netMax = std::max(s.netMax, float(nmax[k]));
            s.effMin = std::min(s.effMin, float(emin[k]));
            s.effMax = std::max(s.effMax, float(emax[k]));
            s.netSum += nsum[k / 2][k % 2];
            s.effSum += esum[k / 2][k % 2];
        }
    }
};

// Computes net = (F - D * xD) - A * xA on background-corrected pixels, and efficiency = 100 * net
// / D. With corrected D = 100, A = 50, F = 70 and factors 0.2 and 0.1, net is 70 - 20 - 5 = 45 and
// efficiency 45. Net FRET is not clipped and may be negative. The lanes are updated, not reset, so
// one Lanes can take several calls.
void fret_run(const float* d, const float* a, const float* f, long n, const Params& p, float* net,
              float* eff, Lanes& l) {
    const float bD = p.bD, bA = p.bA, bF = p.bF, xD = p.xD, xA = p.xA;
    Float4 nmin = l.nmin, nmax = l.nmax, emin = l.emin, emax = l.emax;
    Double2 nsum[2] = {l.nsum[0], l.nsum[1]}, esum[2] = {l.esum[0], l.esum[1]};
    long i = 0;
    for (; i + 4 <= n; i += 4) {
        Float4 vd, va, vf;
        // Copying through memcpy asks no 16-byte alignment of the pointers. All three inputs of a
        // group are loaded before anything is stored, which is what lets net overwrite f and eff
        // overwrite a.
        std::memcpy(&vd, d + i, sizeof vd);
        std::memcpy(&va, a + i, sizeof va);
        std::memcpy(&vf, f + i, sizeof vf);
        const Float4 zero = {}, one = zero + 1.0f;
        // As std::max(x, 0.0f): x unless x < 0.
        Float4 dn = vd - bD, an = va - bA, fn = vf - bF;
        dn = dn < zero ? zero : dn;
        an = an < zero ? zero : an;
        fn = fn < zero ? zero : fn;
        const Float4 v = (fn - dn * xD) - an * xA;
        // The division is done in all four lanes, so a donor of zero is replaced by one first and
        // the quotient discarded on the next line. Such a pixel has efficiency 0 but keeps its net
        // value.
        const Float4 q = 100.0f * v / (dn != zero ? dn : one);
        const Float4 e = dn != zero ? q : zero;
        std::memcpy(net + i, &v, sizeof v);
        std::memcpy(eff + i, &e, sizeof e);
        nmin = v < nmin ? v : nmin;
        nmax = v > nmax ? v : nmax;
        emin = e < emin ? e : emin;
        emax = e > emax ? e : emax;
        // Sums are kept in double, since a float total would lose small pixels once it grew large
        // over a whole image.
        nsum[0] += Double2{double(v[0]), double(v[1])};
        nsum[1] += Double2{double(v[2]), double(v[3])};
        esum[0] += Double2{double(e[0]), double(e[1])};
        esum[1] += Double2{double(e[2]), double(e[3])};
    }
    // The remaining 0 to 3 pixels go through the same arithmetic in the same order as the vector
    // loop; a change to one formula has to be made in both.
    for (; i < n; ++i) {
        float dn = std::max(d[i] - bD, 0.0f);
        float an = std::max(a[i] - bA, 0.0f);
        float fn = std::max(f[i] - bF, 0.0f);
        float v = (fn - dn * xD) - an * xA;
        float q = 100.0f * v / (dn != 0.0f ? dn : 1.0f);
        float e = dn != 0.0f ? q : 0.0f;
        net[i] = v;
        eff[i] = e;
        nmin[0] = v < nmin[0] ? v : nmin[0];
        nmax[0] = v > nmax[0] ? v : nmax[0];
        emin[0] = e < emin[0] ? e : emin[0];
        emax[0] = e > emax[0] ? e : emax[0];
        nsum[0][0] += double(v);
        esum[0][0] += double(e);
    }
    l.nmin = nmin, l.nmax = nmax, l.emin = emin, l.emax = emax;
    l.nsum[0] = nsum[0], l.nsum[1] = nsum[1], l.esum[0] = esum[0], l.esum[1] = esum[1];
}

// Strip buffers on huge pages where the system gives them: the copies in
// and out of the page cache and the arithmetic then walk few page entries.
constexpr size_t kHugePage = size_t(2) << 20;
// Memory from std::aligned_alloc is released with std::free, which the default deleter of
// unique_ptr would not do.
struct PlaneFree {
    void operator()(float* p) const { std::free(p); }
};
using PlaneBuffer = std::unique_ptr<float, PlaneFree>;
// Returns uninitialised memory, or a null buffer that the caller has to test for. The size is
// rounded up to whole 2 MB units: six strips of 262144 floats take 6291456 bytes, exactly three
// units, and n = 0 still takes one.
PlaneBuffer plane_alloc(size_t n) {
    const size_t bytes =
        (std::max<size_t>(n, 1) * sizeof(float) + kHugePage - 1) / kHugePage * kHugePage;
    void* p = std::aligned_alloc(kHugePage, bytes);
    // The advice is only a hint, so its result is ignored; without huge pages the buffer works on
    // ordinary ones.
    if (p) ::madvise(p, bytes, MADV_HUGEPAGE);
    return PlaneBuffer(static_cast<float*>(p));
}

// Waits until `a` holds `want`: polling first, for up to kPoll, and then
// asleep. The hand-overs of a pass come about every millisecond, and waking
// a sleeping thread (a cross-processor interrupt, on a virtual machine an
// exit) cost a pass about a fifth of its time. The poll gives way now
// and then, so that the other side runs even where both share a processor.
constexpr std::chrono::microseconds kPoll{1000};
// Tests for equality and not for "at least", so the counters may wrap around. This relies on the
// value not moving past `want` while someone waits, which Worker ensures by handing over one task
// at a time. The acquire load makes visible what the other thread wrote before its release store.
void await_value(const std::atomic<unsigned>& a, unsigned want) {
    const auto until = std::chrono::steady_clock::now() + kPoll;
    for (unsigned k = 1; a.load(std::memory_order_acquire) != want; ++k) {
        // The clock is read on every 64th poll only, to keep the other polls cheap.
        if (k % 64 == 0) {
            if (std::chrono::steady_clock::now() > until) {
                // atomic::wait sleeps only while the value still equals v, so a change between the
                // load and the wait is not missed. The loop checks again after each wake-up.
                for (unsigned v; (v = a.load(std::memory_order_acquire)) != want;)
                    a.wait(v, std::memory_order_acquire);
                return;
            }
            std::this_thread::yield();
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

// One task at a time handed to a thread of its own and waited for; without
// the thread the task runs in the caller's.
class Worker {
  public:
    // If no thread can be created the exception is swallowed and thread_ stays unjoinable; start
    // then runs the task itself and wait returns at once, so callers need no second path.
    Worker() {
        try {
            thread_ = std::thread([this] { loop(); });
        } catch (const std::system_error&) {
        }
    }
    ~Worker() {
        if (!thread_.joinable()) return;
        // An empty task tells loop to return. It is written without a lock, so the last real task
        // must have been waited for before the Worker is destroyed.
        task_ = nullptr;
        post();
        thread_.join();
    }
    // Each start has to be paired with a wait before the next one: task_ is a single slot, and the
    // thread may still be running what is in it.
    void start(std::function<void()> task) {
        task_ = std::move(task);
        if (thread_.joinable())
            post();
        else
            task_();
    }
    void wait() {
        if (thread_.joinable()) await_value(done_, posted_);
    }

  private:
    void post() {
        // The release store publishes task_, which was written just before; the thread reads task_
        // only after its acquire load has seen the new number.
        go_.store(++posted_, std::memory_order_release);
        go_.notify_one();
    }
    void loop() {
        // seen counts 1, 2, 3 in step with posted_, so the n-th round waits for the n-th hand-over
        // and reports the same number in done_. That store also publishes the task's results to
        // the thread in wait.
        for (unsigned seen = 1;; ++seen) {
            await_value(go_, seen);
            if (!task_) return;
            task_();
            done_.store(seen, std::memory_order_release);
            done_.notify_one();
        }
    }
    std::function<void()> task_;
    unsigned posted_ = 0;  // tasks handed over, on the caller's side
    std::atomic<unsigned> go_{0}, done_{0};
    std::thread thread_;
};

}  // namespace

// Each call folds its own lanes into s, so statistics accumulate over successive calls with the
// same Running.
void fret_pixels(const float* d, const float* a, const float* f, long n, const Params& p,
                 float* net, float* eff, Running& s) {
    Lanes l(s);
    fret_run(d, a, f, n, p, net, eff, l);
    l.fold(s);
}

namespace {

std::string base_name(const std::string& path) {
    // "/data/cell.lv" gives "cell.lv"; a path without a slash is returned whole.
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

namespace {

// The result on the open stream `out`, left open.
int fill_result(int in, int out, const Params& p, const std::string& inputName) {
    int nx = 0, ny = 0, nz = 1, nw = 1, nt = 1, seq = 0;
    IMRtXY(in, &nx, &ny);
    IMRtZWT(in, &nz, &nw, &nt, &seq);
    float dx = 1, dy = 1, dz = 1;
    IMRtDel2(in, &dx, &dy, &dz);
    if (int rc = IMCrHdr3(out, nx, ny, nz, 2, nt, 1, seq, 2)) return rc;
    const float waves[2] = {float(IWRtSpecialWavelengthValue("net_FRET")),
                            float(IWRtSpecialWavelengthValue("FRET_efficiency"))};
    IMAlWav(out, 2, waves);
    IMAlDel2(out, dx, dy, 1.0f);
    IMAlCon(out, 1);
    int ints = 0, floats = 0, type = 0;
    IMRtExHdrSize(in, &ints, &floats);
    IMRtExHdrType(in, &type);
    // The extended header is sized before IMWrHdr2 writes the header, with room for one entry per
    // output section: nz * nt sections at two wavelengths.
    if (ints > 0 || floats > 0) {
        if (type > 0) IMAlExHdrType(out, type, 0, 0);
        IMAlExHdrSize(out, ints, floats, nz * nt * 2);
    }
    if (int rc = IMWrHdr2(out, 1)) return rc;

    // Each section passes in strips of whole lines, at least 1 MB a plane
    // (the image library's large transfers) and a multiple of 4 lines. The
    // arithmetic of one strip runs on a worker while this thread writes the
    // strip before it and reads the next, into two sets of strip buffers
    // (a few MB, where whole planes held 24 MB at 1024 x 1024, so that less
    // of the pass leaves the processor's cache). Only this thread calls the image
    // library, and the strips pass the arithmetic in order, so the
    // statistics are those of a single loop over each section. Net FRET
    // takes the place of the FRET strip, efficiency that of the acceptor.
    const size_t line = size_t(nx > 0 ? nx : 0);
    int lines = ny;
    if (line > 0) {
        // Lines needed for 262144 floats, rounded up to a multiple of 4. A line of 1000 pixels
        // needs 263 lines, raised to 264; with ny = 1000 that makes 4 strips, the last of 208
        // lines. Multiples of 4 keep each strip but the last of a section a whole number of vector
        // groups, as Lanes requires.
        const size_t want = ((size_t(1) << 20) / sizeof(float) + line - 1) / line;
        lines = int(std::min<size_t>(size_t(ny), (want + 3) / 4 * 4));
    }
    if (lines < 1) lines = 1;
    const int strips = ny > 0 ? (ny + lines - 1) / lines : 0;
    struct Strip {
        float *D, *A, *F;
    } sets[2];
    // One block for both sets (the huge pages zeroed at their first touch
    // are then no more than the strips fill), each strip starting a page.
    const size_t strip = (line * size_t(lines) + 1023) / 1024 * 1024;
    PlaneBuffer block = plane_alloc(6 * strip);
    // Running out of memory returns 501 here, before the input's conversion setting has been
    // touched.
    if (!block) return 501;
    for (int k = 0; k < 2; ++k)
        sets[k] = {block.get() + (3 * k) * strip, block.get() + (3 * k + 1) * strip,
                   block.get() + (3 * k + 2) * strip};
    int convert = 0;
    IMRtCon(in, &convert);
    IMAlCon(in, 1);
    Running s;
    // Extended header values copied from the input's FRET channel to both result wavelengths. Code
    // 1 is the one section_time later reads back from wave 0.
    static const int kCodes[] = {1, 8, 2, 3, 4, 10, 11};
    const int sections = nz * nt;
    const int units = sections * strips;
    // Unit u is strip u % strips of section u / strips.
    auto rows = [&](int u) { return std::min(lines, ny - (u % strips) * lines); };
    auto read = [&](int u, Strip& b) {
        const int k = u / strips, z = k % nz, t = k / nz, y0 = (u % strips) * lines;
        int rc = 0;
        for (auto [w, buf] :
             {std::pair{p.donor, b.D}, std::pair{p.acceptor, b.A}, std::pair{p.fret, b.F}}) {
            int section = 0;
            if ((rc = IMRtSecNum(in, z, w, t, &section)) || (rc = IMPosn(in, section, y0)) ||
                (rc = IMRdSecl(in, buf, rows(u))))
                return rc;
        }
        return 0;
    };
    // By now b.F holds net FRET and b.A efficiency, since compute overwrote them. Header values
    // follow the last strip of a section, and a value the input cannot supply is skipped without
    // failing the pass.
    auto write = [&](int u, Strip& b) {
        const int k = u / strips, z = k % nz, t = k / nz, y0 = (u % strips) * lines;
        int rc = 0;
        for (auto [w, buf] : {std::pair{0, b.F}, std::pair{1, b.A}}) {
            int section = 0;
            if ((rc = IMRtSecNum(out, z, w, t, &section)) || (rc = IMPosn(out, section, y0)) ||
                (rc = IMWrSecl(out, buf, rows(u))))
                return rc;
        }
        if (u % strips != strips - 1) return 0;
        for (int code : kCodes) {
            double v = 0;
            if (IMRtExHdrValueZWT(in, z, p.fret, t, code, &v) != 0) continue;
            IMAlExHdrValueZWT(out, z, 0, t, code, v);
            IMAlExHdrValueZWT(out, z, 1, t, code, v);
        }
        return 0;
    };
    std::unique_ptr<Lanes> lanes;
    // One Lanes spans all strips of a section: made at the first strip from the running extremes,
    // folded at the last. During the loop s and lanes are touched only by this task, so they need
    // no lock.
    auto compute = [&](int u, Strip& b) {
        if (u % strips == 0) lanes = std::make_unique<Lanes>(s);
        fret_run(b.D, b.A, b.F, long(line) * rows(u), p, b.F, b.A, *lanes);
        if (u % strips == strips - 1) lanes->fold(s);
    };
    int rc = 0;
    {
        Worker worker;
        // An input strip that cannot be read ends the run: no result is
        // made of what the buffers held before.
        if (units > 0) rc = read(0, sets[0]);
        // While unit u is computed in its set, the other set is first written out as unit u - 1
        // and then refilled as unit u + 1. Swapping those two steps would overwrite results not
        // yet stored. At u = 1, set 1 computes while set 0 gives up unit 0 and takes in unit 2.
        for (int u = 0; u < units && !rc; ++u) {
            Strip& cur = sets[u % 2];
            Strip& other = sets[(u + 1) % 2];
            worker.start([&, u] { compute(u, cur); });
            if (u > 0) rc = write(u - 1, other);
            if (!rc && u + 1 < units) rc = read(u + 1, other);
            // Waits after a failed read or write too, because the task is still using the buffers.
            worker.wait();
        }
        // The loop writes a unit one round late, so the last one is still outstanding here.
        if (!rc && units > 0) rc = write(units - 1, sets[(units - 1) % 2]);
    }
    // Read and write failures arrive here as well, so the input gets its conversion setting back
    // before the code is returned.
    IMAlCon(in, convert);
    if (rc) return rc;
    // The means cover all pixels of all sections and time points; without pixels they are set to
    // 0.
    const double count = double(line) * double(ny > 0 ? ny : 0) * nz * nt;
    const float netMean = count > 0 ? float(s.netSum / count) : 0.0f;
    const float effMean = count > 0 ? float(s.effSum / count) : 0.0f;
    IMAlWavMMM(out, 0, s.netMin, s.netMax, netMean);
    IMAlWavMMM(out, 1, s.effMin, s.effMax, effMean);
    char title[256];
    std::snprintf(title, sizeof title, "FretMeter: Input %s", base_name(inputName).c_str());
    // Cuts the title to at most 79 characters, which a long input name could exceed.
    title[79] = 0;
    if ((rc = IMWrHdr(out, title, 1, s.netMin, s.netMax, netMean))) return rc;
    std::snprintf(title, sizeof title, "Donor Crosstalk: %.4f  Acceptor Crosstalk %.4f", p.xD,
                  p.xA);
    title[79] = 0;
    if ((rc = IMWrHdr(out, title, 1, s.netMin, s.netMax, netMean))) return rc;
    std::snprintf(title, sizeof title, "Donor Bkg: %.0f  Acceptor Bkg: %.0f  FRET Bkg: %.0f", p.bD,
                  p.bA, p.bF);
    title[79] = 0;
    return IMWrHdr(out, title, 1, s.netMin, s.netMax, netMean);
}

}  // namespace

int write_result(int in, int out, const Params& p, const std::string& inputName) {
    // The commit is reached only when the result is complete; after a failure the stream is left
    // open for the caller.
    if (int rc = fill_result(in, out, p, inputName)) return rc;
    return IMCommit(out);
}

int make_result(int in, int out, const char* name, const Params& p, const std::string& inputName,
                bool* openFailed) {
    int number = 0;
    // A name that the library takes for a window number is opened as a window, all others as an
    // atomically replaced file. The distinction is needed again when a failed pass is cleaned up.
    const bool window = IMRtStreamTypeFromName(name, &number) == 0;
    if (openFailed) *openFailed = false;
    if (int rc = IMOpen(out, name, window ? "new" : "new_atomic")) {
        if (openFailed) *openFailed = true;
        return rc;
    }
    int rc = fill_result(in, out, p, inputName);
    if (rc == 0) return IMCommit(out);
    // Nothing of a failed pass stays: the temporary of a file goes with its
    // stream (an earlier file keeps its name), a window made for it is deleted.
    if (window) IWDeleteWin(out, 1);
    IMClose(out);
    return rc;
}

// Only the time point comes from the position in `heads`; the Z comes from the region's first
// point. Open regions and those without points are skipped, so the rows may be fewer than the
// regions.
std::vector<RowPair> measure_regions(int stream, Polygon** heads, int count) {
    std::vector<RowPair> rows;
    if (!heads) return rows;
    int nz = 1, nw = 1, nt = 1, order = 0;
    IMRtZWT(stream, &nz, &nw, &nt, &order);
    for (int j = 0; j < count; ++j) {
        int z = 0, w = 0, t = 0;
        polygon_set_stream(stream);
        polygon_section_zwt(j, &z, &w, &t);
        for (Polygon* g = heads[j]; g; g = g->next) {
            if (!g->closed || g->pointCount <= 0) continue;
            // A region at a Z the image lacks has no section to be measured on.
            const float fz = g->points[0].z;
            // Written as a negated test so that a NaN is refused too. With nz = 5, a Z of 4.7 is
            // measured on section 4 and 5.0 is skipped; -0.5 truncates to section 0.
            if (!(fz > -1.0f && fz < float(nz))) continue;
            int gz = int(fz);
            int nx = 0, ny = 0;
            IMRtXY(stream, &nx, &ny);
            polygon_bounding_box(g);
            IWFreeSHM(g->fillPixels);
            g->fillPixels = nullptr;
            g->fillCount = 0;
            // The fill is made only to learn whether the region covers any pixel, and is freed
            // before the statistics are taken.
            polygon_fill_pixels_section(g, nx, ny);
            int covered = g->fillCount;
            IWFreeSHM(g->fillPixels);
            g->fillPixels = nullptr;
            g->fillCount = 0;
            if (covered <= 0) continue;
            RowPair r;
            int s0 = 0, s1 = 0;
            IMRtSecNum(stream, gz, 0, t, &s0);
            IMRtSecNum(stream, gz, 1, t, &s1);
            PolyStatsGenerateStatistics(stream, g, s0, &r.net);
            PolyStatsGenerateStatistics(stream, g, s1, &r.eff);
            rows.push_back(r);
        }
    }
    return rows;
}

// The order is a contract: row_cells pushes its cells in it and column_value switches on it.
// track_mode recognises the two time columns by their text, so renaming them there or here must go
// together.
const char* const kColumnLabels[19] = {"Id",
                                       "Z",
                                       "Time Pt",
                                       "Time",
                                       "FRET Min",
                                       "FRET Max",
                                       "FRET Mean",
                                       "FRET SD",
                                       "FRET Total",
                                       "%E Min",
                                       "%E Max",
                                       "%E Mean",
                                       "%E SD",
                                       "%E Total",
                                       "Area",
                                       "Centroid X",
                                       "Centroid Y",
                                       "Center Of Mass X",
                                       "Center Of Mass Y"};

namespace {

// False when the section has no stored time; both callers then use the zero-based time point
// instead.
bool section_time(int stream, const PolyStatsRecord& r, double* out) {
    return IMRtExHdrValueZWT(stream, r.z, 0, r.t, 1, out) == 0;
}

std::string fmt(const char* f, double v) {
    char b[64];
    std::snprintf(b, sizeof b, f, v);
    return b;
}

}  // namespace

// Z and time point are shown counting from 1, so section 0 reads "1", and a negative identifier
// gives a blank cell. Area and centres come from the net record alone.
std::vector<std::string> row_cells(int stream, const RowPair& row) {
    const PolyStatsRecord& n = row.net;
    const PolyStatsRecord& e = row.eff;
    std::vector<std::string> c;
    char b[64];
    if (n.id < 0) {
        c.push_back(" ");
    } else {
        std::snprintf(b, sizeof b, "%d", n.id);
        c.push_back(b);
    }
    std::snprintf(b, sizeof b, "%d", n.z + 1);
    c.push_back(b);
    std::snprintf(b, sizeof b, "%d", n.t + 1);
    c.push_back(b);
    double time = 0;
    if (section_time(stream, n, &time)) {
        c.push_back(fmt("%.3lf", time));
    } else {
        std::snprintf(b, sizeof b, "%d", n.t);
        c.push_back(b);
    }
    for (const PolyStatsRecord* r : {&n, &e}) {
        c.push_back(fmt("%.4f", r->minimum));
        c.push_back(fmt("%.4f", r->maximum));
        c.push_back(fmt("%.4f", r->mean));
        c.push_back(fmt("%.2f", r->sd));
        c.push_back(fmt("%.2lf", r->total));
    }
    c.push_back(fmt("%.2f", n.area));
    c.push_back(fmt("%.2f", n.centroidX));
    c.push_back(fmt("%.2f", n.centroidY));
    c.push_back(fmt("%.2f", n.massX));
    c.push_back(fmt("%.2f", n.massY));
    return c;
}

// Must stay in step with row_cells, though Z and time point are returned here counting from 0. An
// unknown column gives 0.
double column_value(int stream, const RowPair& row, int column) {
    const PolyStatsRecord& n = row.net;
    const PolyStatsRecord& e = row.eff;
    switch (column) {
        case 0:
            return n.id;
        case 1:
            return n.z;
        case 2:
            return n.t;
        case 3: {
            double time = 0;
            return section_time(stream, n, &time) ? time : double(n.t);
        }
        case 4:
            return n.minimum;
        case 5:
            return n.maximum;
        case 6:
            return n.mean;
        case 7:
            return n.sd;
        case 8:
            return n.total;
        case 9:
            return e.minimum;
        case 10:
            return e.maximum;
        case 11:
            return e.mean;
        case 12:
            return e.sd;
        case 13:
            return e.total;
        case 14:
            return n.area;
        case 15:
            return n.centroidX;
        case 16:
            return n.centroidY;
        case 17:
            return n.massX;
        case 18:
            return n.massY;
        default:
            return 0;
    }
}

bool track_mode(int timePoints, const char* xLabel) {
    if (timePoints <= 1 || !xLabel) return false;
    return strcasecmp(xLabel, "Time Pt") == 0 || strcasecmp(xLabel, "Time") == 0;
}

std::vector<std::vector<int>> tracks(const std::vector<RowPair>& rows) {
    std::vector<int> order(rows.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        // Net and efficiency records of a pair come from the same region, so z, t and centroid are
        // read from net alone.
        const PolyStatsRecord &ra = rows[size_t(a)].net, &rb = rows[size_t(b)].net;
        return ra.z != rb.z ? ra.z < rb.z : ra.t < rb.t;
    });
    std::vector<char> taken(rows.size(), 0);
    std::vector<std::vector<int>> out;
    int maxZ = -1;
    for (const RowPair& r : rows) maxZ = std::max(maxZ, r.net.z);
    for (int z = 0; z <= maxZ; ++z) {
        for (int idx : order) {
            const PolyStatsRecord& start = rows[size_t(idx)].net;
            if (start.z != z || taken[size_t(idx)]) continue;
            std::vector<int> track{idx};
            taken[size_t(idx)] = 1;
            // Each step looks one time point ahead, so a track ends at the first gap and the loop
            // must finish. An area of 100 gives a limit of 10 / 3.14, about 3.18; an area of 0
            // gives 0 and links nothing.
            for (;;) {
                const PolyStatsRecord& end = rows[size_t(track.back())].net;
                const double limit = std::sqrt(double(end.area)) / 3.141592654;
                int best = -1;
                double bestDist = 0;
                for (int k : order) {
                    const PolyStatsRecord& c = rows[size_t(k)].net;
                    if (c.z != z || c.t != end.t + 1) continue;
                    double d = std::hypot(double(c.centroidX) - end.centroidX,
                                          double(c.centroidY) - end.centroidY);
                    // The strict comparison keeps the earlier row in sorted order when two
                    // centroids are equally near.
                    if (d < limit && (best < 0 || d < bestDist)) {
                        best = k;
                        bestDist = d;
                    }
                }
                if (best < 0) break;
                track.push_back(best);
                // A row linked into a track no longer starts one of its own.
                taken[size_t(best)] = 1;
            }
            out.push_back(std::move(track));
        }
    }
    return out;
}

bool export_table(const std::string& path, const table::Cells& cells, bool sylk) {
    table::Cells all;
    all.emplace_back(kColumnLabels, kColumnLabels + 19);
    all.insert(all.end(), cells.begin(), cells.end());
    return table::WriteFile(path, all, sylk);
}

}  // namespace fret

namespace fret {

std::vector<PlotSet> plot_sets(int stream, const std::vector<RowPair>& rows, int xColumn,
                               int yColumn, int timePoints) {
    std::vector<PlotSet> out;
    // Without rows no set is returned, not even an empty one.
    if (rows.empty()) return out;
    static const char* const kColours[7] = {"red",  "green",   "blue",  "brown",
                                            "plum", "magenta", "yellow"};
    bool first = true;
    float xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    // The range runs on across sets, and each point copies it into its own set. A set therefore
    // carries the range of itself and those before it, and the last one covers all points. If one
    // track spans x 0 to 3 and the next 2 to 8, they get 0 to 3 and 0 to 8.
    auto add = [&](PlotSet& s, const RowPair& r) {
        float x = float(column_value(stream, r, xColumn)),
              y = float(column_value(stream, r, yColumn));
        s.xy.push_back(x);
        s.xy.push_back(y);
        s.ids.push_back(r.net.id);
        // Seeding from the first point keeps the zeros of the declaration out of the range.
        if (first) {
            xmin = xmax = x;
            ymin = ymax = y;
            first = false;
        }
        xmin = std::min(xmin, x);
        xmax = std::max(xmax, x);
        ymin = std::min(ymin, y);
        ymax = std::max(ymax, y);
        s.xmin = xmin, s.xmax = xmax, s.ymin = ymin, s.ymax = ymax;
    };
    // The column is checked before it indexes the labels; one outside them falls through to the
    // single set.
    if (xColumn >= 0 && xColumn < 19 && track_mode(timePoints, kColumnLabels[xColumn])) {
        std::vector<std::vector<int>> t = tracks(rows);
        for (size_t k = 0; k < t.size(); ++k) {
            PlotSet s;
            s.set = int(k);
            s.linePattern = 1;
            s.lineWidth = 2;
            s.pointStyle = 1;
            s.pointSize = 4;
            // The colours repeat after seven tracks, so track 7 is red like track 0.
            s.colour = kColours[k % 7];
            for (int i : t[k]) add(s, rows[size_t(i)]);
            out.push_back(std::move(s));
        }
    } else {
        PlotSet s;
        for (const RowPair& r : rows) add(s, r);
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace fret
