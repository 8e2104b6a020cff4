// One stitching job: open the input, fix the geometry, open the output,
// then for every selected wavelength, time point and Z section read,
// correct and place the panels and write the section.

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "frame/test_point.hpp"
#include "imwin/imwin.h"
#include "internal.hpp"

namespace stitch {
namespace {

// Panels laid side by side, with gaps up to three panels wide between them.
constexpr double kPanelReach = 4;

// A total of zero or less reports 0 instead of dividing by it.
float fraction(float progress, float total) {
    return total > 0 ? progress / total : 0;
}

// Feeds the size estimate in the log header and nothing that is allocated or written. A mode
// without a case of its own counts as two bytes.
int bytes_per_pixel(int mode) {
    switch (mode) {
        case 0:
            return 1;
        case 1:
        case 6:
            return 2;
        case 2:
        case 7:
            return 4;
        case 4:
        case 8:
            return 8;
        default:
            return 2;
    }
}

// Chooses the log's place in this order: the name given in the options, the input name with
// "_stc.log" appended, then a side file. Returns null when logging is off or the open fails, so
// callers test the handle before each write. The header prints results of the geometry, TDI and
// flattening steps, so those must have run first. The caller closes the file.
FILE* open_log(STC_StitchOptions* o) {
    if (!o->logging) return nullptr;
    FILE* f = nullptr;
    std::string name;
    if (o->logName && *o->logName) {
        name = o->logName;
        f = openPlainFile(name);
    } else if (o->inputName && *o->inputName) {
        name = std::string(o->inputName) + "_stc.log";
        f = openPlainFile(name);
    } else {
        name = sideFilePath("stitch.log");
        f = openSideFile("stitch.log");
    }
    // A log that cannot be opened does not stop the job. logName is released with free, so it must
    // come from malloc or a relative of it.
    if (!f) {
        std::fprintf(stderr, "Unable to open log file %s; logging disabled.\n", name.c_str());
        o->logging = 0;
        std::free(o->logName);
        o->logName = nullptr;
        return nullptr;
    }
    std::time_t now = std::time(nullptr);
    char when[32] = "";
    // ctime_r ends its text with a newline, which is why the format below has none.
    ctime_r(&now, when);
    std::fprintf(f, "%s     %s", name.c_str(), when);
    // A negative output mode means "same as the input", which is resolved later in stitch; the
    // estimate counts two bytes for it.
    double bpp = o->outPixelMode < 0 ? 2 : bytes_per_pixel(o->outPixelMode);
    char text[256];
    std::fprintf(f, "  Stitch File: %s\n", o->outputName ? o->outputName : "");
    // outSize holds X, Y, Z, wavelengths and time points in that order; index 3 is left out
    // because the figure is per wavelength. The first factor is cast to double so the product
    // cannot overflow an int. For example 1024 x 1024 x 1 x 1 at two bytes gives 2.00 Mb.
    std::snprintf(
        text, sizeof text, "%d x %d x %d x %d (%.2f Mb / wavelength)", o->outSize[0], o->outSize[1],
        o->outSize[2], o->outSize[4],
        double(o->outSize[0]) * o->outSize[1] * o->outSize[2] * o->outSize[4] * bpp / 1048576.0);
    std::fprintf(f, "  Dimensions:  %s\n", text);
    std::snprintf(text, sizeof text, "%.5f um x %.5f um", double(o->outPixelSize[0]),
                  double(o->outPixelSize[1]));
    std::fprintf(f, "  Pixel Size:  %s\n", text);
    std::fprintf(f, "  Reduction :  %.4f\n", double(o->reduction[0]));
    double area = double(o->outSize[0]) * o->outPixelSize[0] * o->outSize[1] * o->outPixelSize[1];
    std::snprintf(text, sizeof text, "%.0f um2, %.3f mm2", area, area * 0.000001);
    std::fprintf(f, "  Area      :  %s\n", text);
    std::fprintf(f, "  Rotation  :  %.3f degrees\n", o->rotation * 180.0 / M_PI);
    std::fprintf(f, "  Pixel Size Adjustment:  %.5f,%.5fX\n", double(o->pixelSizeAdjustment[0]),
                 double(o->pixelSizeAdjustment[1]));
    std::fprintf(f, "  Panel Type:  %s\n", o->tdi ? "Strip" : "Normal");
    // flatten is what was asked for and flatteningActive is what stitch decided, so a request
    // turned down for too few panels shows up as automatically disabled.
    if (o->flatten && !o->flatteningActive)
        std::fprintf(f, "  Flattening:  Off (automatically disabled)\n");
    else
        std::fprintf(f, "  Flattening:  %s\n", o->flatteningActive ? "On" : "Off");
    auto on = [](int v) { return v ? "On" : "Off"; };
    std::fprintf(f, "  Connection:  %s\n", on(o->connect));
    if (o->alignPanels) std::fprintf(f, "  Alignment:   %s\n", on(o->alignPanels));
    if (o->alignWaves) std::fprintf(f, "  Wave Alignment: %s\n", on(o->alignWaves));
    std::fprintf(f, "  Auto Gain:   %s", on(o->autoScale));
    if (o->autoScale)
        std::fprintf(f, "  (gain=%.3f, offset=%.3f)", double(o->autoScaleGain),
                     double(o->autoScaleOffset));
    // Ends the Auto Gain line, which was left open above so that gain and offset could follow on
    // it.
    std::fprintf(f, "\n");
    std::fprintf(f, "  Pixel Noise Filter: %s (%.2f)\n", on(o->pixNoiseFilter),
                 double(o->pixNoiseSigma));
    std::fprintf(f, "  Speck Noise Filter: %s (%.2f/%.2f)\n", on(o->speckNoiseFilter),
                 double(o->speckNoiseSigma1), double(o->speckNoiseSigma2));
    std::fprintf(f, "\n");
    return f;
}

// Averages all input images pixel by pixel and picks the pixels that stand out from both
// neighbours. The result is a flat list of index triples (hot pixel, the one before, the one
// after) that prepare_panel uses to replace the hot value. Problems with memory or the threshold
// switch the correction off and let the job go on.
void find_hot_pixels(STC_StitchOptions* o, float& progress, float total) {
    const int nx = o->inSize[0], ny = o->inSize[1];
    const size_t pixels = size_t(nx) * ny;
    // Every image of the file counts, including wavelengths and sections not selected for
    // stitching: wavelengths x Z x time points x panels.
    const int n = o->inSize[3] * o->inSize[2] * o->inSize[4] * o->inSize[5];
    // Drops the list of an earlier run first, so that the early returns below leave an empty list
    // and not a stale one.
    std::free(o->hotPixels);
    o->hotPixels = nullptr;
    o->hotPixelCount = 0;
    std::vector<double> sum;
    std::vector<float> buffer;
    try {
        sum.assign(pixels, 0.0);
        buffer.resize(pixels);
    } catch (...) {
        std::fprintf(stderr,
                     "iFindHotPixels: unable to allocate memory for the hot pixel accumulator (%d "
                     "pixels). Disabling hot pixel correction.\n",
                     int(pixels));
        o->removeHotPix = 0;
        return;
    }
    if (o->hotPixThreshold < 1e-30f) {
        std::fprintf(stderr, "iFindHotPixels: invalid intensity threshold (%f).\n",
                     double(o->hotPixThreshold));
        o->removeHotPix = 0;
        return;
    }
    verbose(o, "Generating sum image for hot pixel detection (%d images)...\n", n);
    // Positions once; the reads below rely on each one moving the stream to the next image.
    IMPosnZWTP(o->inStream, 0, 0, 0, 0);
    for (int i = 0; i < n; ++i) {
        if (IMRdSec(o->inStream, buffer.data()) != 0) break;
        for (size_t k = 0; k < pixels; ++k) sum[k] += buffer[k];
        // The whole scan adds about one unit of progress, however many images there are.
        progress += 1.0f / float(n);
        STC_iReportStatus(o, "Finding hot pixels...", fraction(progress, total));
    }
    // Turns the sum into a mean less a bias of 100, with a floor of 1. A mean of 350 becomes 250
    // and a mean of 90 becomes 1. The floor keeps the ratios in the search below positive and free
    // of division by zero.
    for (double& v : sum) v = std::max(v / std::max(n, 1) - 100, 1.0);
    verbose(o, "Searching for hot pixels (threshold=%.1f, max slope=%.1f, bias=%.1f)...\n",
            double(o->hotPixThreshold), double(o->hotPixSlope), 100.0);
    std::vector<int> found;
    // The first and last pixels are left out because they lack a neighbour on one side. With
    // threshold 200 and slope 3, the values 50, 400, 60 mark the middle one: 400 is above 200, and
    // the ratios 8 and 6.7 are both above 3.
    for (size_t i = 1; i + 1 < pixels; ++i)
        if (sum[i] > o->hotPixThreshold && sum[i] / sum[i - 1] > o->hotPixSlope &&
            sum[i] / sum[i + 1] > o->hotPixSlope) {
            found.push_back(int(i));
            found.push_back(int(i - 1));
            found.push_back(int(i + 1));
        }
    // Each hot pixel takes three entries in the list, so the count is a third of its length.
    o->hotPixelCount = int(found.size() / 3);
    if (!found.empty()) {
        // The options own this array and it is released with free, so it has to come from malloc.
        // If that fails the count goes back to 0, keeping count and pointer in agreement.
        o->hotPixels = static_cast<int*>(std::malloc(found.size() * sizeof(int)));
        if (o->hotPixels)
            std::memcpy(o->hotPixels, found.data(), found.size() * sizeof(int));
        else
            o->hotPixelCount = 0;
    }
    verbose(o, "Found %d hot pixels:\n", o->hotPixelCount);
    for (int h = 0; h < o->hotPixelCount && o->verbose; ++h) {
        // Reads the local list, which has the same content as the copy in the options; the count
        // is 0 when no copy could be made. The remainder and quotient by nx give the column and
        // row.
        int i = found[size_t(3 * h)];
        std::printf("%3d %6d %6d %6d %6.1f %6.1f %6.1f\n", h, i, i % nx, i / nx, sum[size_t(i - 1)],
                    sum[size_t(i)], sum[size_t(i + 1)]);
    }
}

// The output plane: anonymous memory in huge pages where the system offers
// them, zero when mapped, so the first section needs no clearing.
class Plane {
  public:
    Plane() = default;
    // The destructor unmaps the memory, so a copy would unmap the same range twice.
    Plane(const Plane&) = delete;
    Plane& operator=(const Plane&) = delete;
    ~Plane() { release(); }
    // False when the memory cannot be had.
    bool allocate(size_t count) {
        // Lets the same object be allocated again with another size, as the retry loop in stitch
        // does.
        release();
        // mmap refuses a length of zero, so at least one float is mapped.
        size_t bytes = std::max<size_t>(count, 1) * sizeof(float);
        void* p =
            ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // mmap reports failure with MAP_FAILED, which is not a null pointer.
        if (p == MAP_FAILED) return false;
        ::madvise(p, bytes, MADV_HUGEPAGE);
        data_ = static_cast<float*>(p);
        size_ = count;
        bytes_ = bytes;
        // Notes that the pages are still the zeros the system supplied, which lets the next clear
        // skip its work.
        fresh_ = true;
        return true;
    }
    // May be called repeatedly: after the first call data_ is null and nothing is unmapped again.
    void release() {
        if (data_) ::munmap(data_, bytes_);
        data_ = nullptr;
        size_ = bytes_ = 0;
    }
    // Zero for the next section.
    void clear() {
        // The first call after allocate only drops the flag, so the plane must not be written
        // between allocate and that call. Later calls really overwrite the memory. Skipping the
        // first memset also avoids touching every page of a large plane before it is needed.
        if (!fresh_ && data_) std::memset(data_, 0, size_ * sizeof(float));
        fresh_ = false;
    }
    float* data() { return data_; }
    size_t size() const { return size_; }
    float& operator[](size_t i) { return data_[i]; }
    float* begin() { return data_; }
    float* end() { return data_ + size_; }

  private:
    float* data_ = nullptr;
    size_t size_ = 0, bytes_ = 0;
    bool fresh_ = false;
};

// Working state of one job, created by the entry function and handed by reference to each step.
// The entry function still needs it after stitch returns, to close the log and to see which
// sections were written.
struct Run {
    STC_StitchOptions* o;
    Plane plane;
    // weights is filled only for interpolation 1 with overlap method 1, and its being empty is how
    // later steps know that no weight scaling is due. panel is the one input buffer, overwritten
    // by each read. flattener is produced by makePanelFlattener and used by prepare_panel.
    std::vector<float> weights, panel, flattener;
    // Number of panels' pixels added to each output pixel, for interpolation 0 with overlap method
    // 1; empty otherwise.
    std::vector<signed char> counts;
    // Background offset of each panel, zero until makePanelFlattener supplies others.
    std::vector<double> offsets;
    std::vector<float> photosensor;
    // Photosensor reading the other panels are scaled to. It stays 1, like the readings
    // themselves, when normalization is off.
    float reference = 1.0f;
    // sums holds the border intensities measured on each panel, factors the gains derived from
    // them. Both are indexed by panel and start afresh for every output section.
    Borders sums, factors;
    // Border depth handed to collectBorderSums, set from the measured overlap before
    // build_connection runs.
    int depth = 1;
    // Null when there is no log. The entry function closes it after stitch returns, whichever way
    // the job ended.
    FILE* log = nullptr;
    // Per output section (z + Z * (wavelength + W * t)): written.
    std::vector<char> written;
};

// Gives every output section the run has not written a plane of zeros, so
// that a cancelled output is a whole file; false when a write fails.
bool fill_unwritten(STC_StitchOptions* o, const Run& r) {
    const int out = o->outStream, zs = o->outSize[2], ws = o->outSize[3];
    int nx = 0, ny = 0;
    // Takes the section size from the output stream itself, since that is what each write has to
    // match.
    IMRtXY(out, &nx, &ny);
    std::vector<float> zeros;
    for (size_t i = 0; i < r.written.size(); ++i) {
        if (r.written[i]) continue;
        // Allocated at the first gap only, so a run with no gaps costs no memory here. Two floats
        // are eight bytes, the largest pixel size that bytes_per_pixel knows.
        if (zeros.empty()) zeros.assign(size_t(nx) * ny * 2, 0.0f);  // room for any mode
        // Undoes the index formula of Run::written. With 5 Z sections and 2 wavelengths, entry 17
        // is z = 2, k = 1, t = 1, since 2 + 5 * (1 + 2 * 1) = 17.
        const int z = int(i % size_t(zs)), k = int(i / size_t(zs) % size_t(ws)),
                  t = int(i / size_t(zs) / size_t(ws));
        if (IMPosnZWTP(out, z, k, t, 0) != 0 || IMWrSec(out, zeros.data()) != 0) return false;
    }
    return true;
}

// Corrects a freshly read panel in place: saturated pixels, hot pixels, photosensor scaling, then
// flattening. Both build_connection and the placing loop call it, so the border gains are measured
// on the same data they are later applied to. A new intensity correction that differs between
// panels belongs here for that reason.
void prepare_panel(Run& r, float* panel, int p) {
    STC_StitchOptions* o = r.o;
    const size_t n = size_t(o->inSize[0]) * o->inSize[1];
    // With this option a negative pixel is taken as one that ran past the signed 16-bit range, and
    // gets that range's largest value. It comes first so that the later steps do not average or
    // scale the negative number.
    if (o->saturate)
        for (size_t i = 0; i < n; ++i)
            if (panel[i] < 0) panel[i] = 32767;
    for (int h = 0; h < o->hotPixelCount && o->hotPixels; ++h) {
        // The order within a triple is the one find_hot_pixels stores: the hot pixel, then its two
        // neighbours.
        const int* t = o->hotPixels + 3 * h;
        // The cast turns a negative index into a huge one, so a single comparison rejects both
        // ends of the range.
        if (size_t(t[0]) < n && size_t(t[1]) < n && size_t(t[2]) < n)
            panel[t[0]] = (panel[t[1]] + panel[t[2]]) / 2;
    }
    if (o->photosensorNormalize) {
        float value = r.photosensor[size_t(p)];
        // A reading of zero leaves the panel as it is instead of dividing by zero.
        float ratio = value != 0 ? r.reference / value : 1.0f;
        // Scales only the signal above the offset, so the background level stays put. With offset
        // 100 and ratio 1.5 a pixel of 300 becomes 100 + 200 * 1.5 = 400.
        if (ratio != 1.0f)
            for (size_t i = 0; i < n; ++i) panel[i] = o->offset + (panel[i] - o->offset) * ratio;
    }
    // The background passed on is the common offset less this panel's own one; a panel without an
    // entry counts as having none.
    if (o->flatteningActive)
        applyFlattener(
            o, panel, r.flattener, o->inSize[0], o->inSize[1],
            float(o->offset - (size_t(p) < r.offsets.size() ? r.offsets[size_t(p)] : 0)));
}

// Reports only; it changes nothing and stops nothing. stage tells which step of build_connection
// the values come from, so the first stage number to appear for a panel shows where its border
// went wrong.
void border_errors(STC_StitchOptions* o, const Borders& b, int stage) {
    (void)o;
    for (size_t p = 0; p < b.size(); ++p) {
        // The return leaves just this lambda, so one side of a panel gives at most one message
        // however many of its values are low.
        auto check = [&](const std::vector<float>& v, const char* name) {
            for (float x : v)
                if (x < 0.1f) {
                    std::fprintf(stderr, "%s Border Error: %d/%d\n", name, stage, int(p));
                    return;
                }
        };
        check(b[p].bottom, "Bottom Row");
        check(b[p].top, "Top Row");
        check(b[p].left, "Left Column");
        check(b[p].right, "Right Column");
    }
}

// An empty vector has mean 0.
double mean_of(const std::vector<float>& v) {
    double s = 0;
    for (float x : v) s += x;
    return v.empty() ? 0 : s / double(v.size());
}

// Smooths a border profile over a window of up to seven values. Results go to a separate vector so
// that each window sees the original neighbours and not ones already smoothed.
void smooth_median(std::vector<float>& v) {
    std::vector<float> out(v.size());
    const int n = int(v.size());
    for (int i = 0; i < n; ++i) {
        // The window is cut short at the ends: for the first of ten values it covers indices 0 to
        // 3.
        int a = std::max(0, i - 3), z = std::min(n - 1, i + 3);
        std::vector<float> w(v.begin() + a, v.begin() + z + 1);
        double mean = 0;
        for (float x : w) mean += x;
        mean /= double(w.size());
        // Happens only for a profile of one or two values, where a median means little and the
        // mean is used.
        if (w.size() < 3) {
            out[size_t(i)] = float(mean);
            continue;
        }
        // nth_element puts just the middle value in its sorted place, which is enough for a
        // median. For an even window this is the upper of the two middle values.
        std::nth_element(w.begin(), w.begin() + long(w.size() / 2), w.end());
        double median = w[w.size() / 2];
        // Takes the lower of mean and median, or the mean when the median is close to zero. Six
        // values of 10 and one of 80 have mean 20 and median 10, so the bright outlier is ignored
        // and 10 results. If the odd one is 3, the mean of 9 is used.
        out[size_t(i)] = float((mean < median || median < 0.001) ? mean : median);
    }
    v = out;
}

// Derives gains that make neighbouring panels meet at their shared borders. It measures each
// panel's four borders, smooths them, sets each gain so both sides reach their common mean, fills
// the sides without a neighbour, limits the spread and smooths again. initBorders and
// determinePanelArrangement must have run for this section, and r.depth must be set. It overwrites
// r.panel.
void build_connection(Run& r, int z, int w, int t) {
    STC_StitchOptions* o = r.o;
    const int nx = o->inSize[0], ny = o->inSize[1], panels = o->inSize[5];
    verbose(o, "Collecting panel border information...");
    for (int p = 0; p < panels; ++p) {
        // A panel that cannot be read is passed over here; the placing loop reads it again and
        // ends the job if that fails too.
        if (!readPanel(o, z, w, t, p, r.panel.data())) continue;
        prepare_panel(r, r.panel.data(), p);
        collectBorderSums(r.sums[size_t(p)], r.panel.data(), nx, ny, r.depth);
        r.sums[size_t(p)].valid = 1;
    }
    border_errors(o, r.sums, 1);
    for (PanelBorder& b : r.sums) {
        smooth_median(b.bottom);
        smooth_median(b.top);
        smooth_median(b.left);
        smooth_median(b.right);
    }
    border_errors(o, r.sums, 2);
    for (int p = 0; p < panels; ++p) {
        PanelBorder& A = r.sums[size_t(p)];
        PanelBorder& B = r.factors[size_t(p)];
        // Each side moves halfway to the other. With 100 here and 120 across the border the gain
        // is 110 / 100 = 1.1, the neighbour gets 110 / 120 = 0.917, and both arrive at 110. Where
        // this side is zero the gain keeps the value it already had.
        auto against = [&](std::vector<float>& out, const std::vector<float>& mine, int neighbour,
                           const std::vector<float> PanelBorder::*opposite) {
            // A neighbour is stored as a distance in panel index, not as an index, hence p +
            // neighbour.
            const std::vector<float>& theirs = r.sums[size_t(p + neighbour)].*opposite;
            for (size_t i = 0; i < out.size(); ++i)
                if (mine[i] != 0) out[i] = float((mine[i] + theirs[i]) * 0.5 / mine[i]);
        };
        // A distance of zero would be the panel itself, so zero stands for "no neighbour".
        bool has_bottom = A.lowerNeighbour != 0, has_top = A.upperNeighbour != 0;
        bool has_left = A.leftNeighbour != 0, has_right = A.rightNeighbour != 0;
        if (has_bottom) against(B.bottom, A.bottom, A.lowerNeighbour, &PanelBorder::top);
        if (has_top) against(B.top, A.top, A.upperNeighbour, &PanelBorder::bottom);
        if (has_left) against(B.left, A.left, A.leftNeighbour, &PanelBorder::right);
        if (has_right) against(B.right, A.right, A.rightNeighbour, &PanelBorder::left);
        // Draws a straight line between two corner values. With 11 entries from 1.0 to 1.1, entry
        // 5 is 1.05. A single entry takes the first value, which avoids dividing by n - 1 = 0.
        auto line = [](std::vector<float>& v, float a, float b) {
            const size_t n = v.size();
            for (size_t i = 0; i < n; ++i) v[i] = n > 1 ? a + (b - a) * float(i) / float(n - 1) : a;
        };
        // An outer side has nothing to match, so it runs between the end values of the two sides
        // it touches, which keeps the gain continuous around the corner. Front is the bottom or
        // left end and back the top or right end. The order matters when two touching sides are
        // both free: bottom and top are filled first, and left and right then take their ends from
        // them.
        if (!has_bottom) line(B.bottom, B.left.front(), B.right.front());
        if (!has_top) line(B.top, B.left.back(), B.right.back());
        if (!has_left) line(B.left, B.bottom.front(), B.top.front());
        if (!has_right) line(B.right, B.bottom.back(), B.top.back());
        // The means are taken after the free sides are filled, because the limits below are set
        // around them.
        B.bottomMean = mean_of(B.bottom);
        B.topMean = mean_of(B.top);
        B.leftMean = mean_of(B.left);
        B.rightMean = mean_of(B.right);
        B.valid = 1;
    }
    border_errors(o, r.factors, 3);
    for (PanelBorder& B : r.factors) {
        // Keeps each gain within 5 % of its side's mean, so a local speck on a border cannot pull
        // a visible streak into the panel. With mean 1.02 the limits are 0.969 and 1.071.
        auto clamp = [](std::vector<float>& v, double mean) {
            for (float& x : v) x = float(std::clamp(double(x), 0.95 * mean, 1.05 * mean));
        };
        clamp(B.bottom, B.bottomMean);
        clamp(B.top, B.topMean);
        clamp(B.left, B.leftMean);
        clamp(B.right, B.rightMean);
    }
    border_errors(o, r.factors, 4);
    for (PanelBorder& B : r.factors) {
        // Weighted mean over up to 20 values on either side. It runs after the clamp so that the
        // edges left by the limits are smoothed as well.
        auto smooth = [&](std::vector<float>& v) {
            std::vector<float> out(v.size());
            const int n = int(v.size());
            for (int i = 0; i < n; ++i) {
                double sw = 0, sv = 0;
                for (int d = -20; d <= 20; ++d) {
                    int j = i + d;
                    if (j < 0 || j >= n) continue;
                    // Strip panels use a flat mean. Otherwise the weight falls with distance: 1 at
                    // the value itself, 0.5 one step away, 0.25 three steps away. Dividing by the
                    // summed weights makes up for positions missing at the ends.
                    double weight = o->tdi ? 1.0 : 1.0 / (std::abs(d) + 1);
                    sw += weight;
                    sv += weight * v[size_t(j)];
                }
                if (sw == 0) {
                    std::fputs("STITCH: panel connection problem.\n", stderr);
                    out[size_t(i)] = 1.0f;
                } else {
                    out[size_t(i)] = float(sv / sw);
                }
            }
            v = out;
        };
        smooth(B.bottom);
        smooth(B.top);
        smooth(B.left);
        smooth(B.right);
    }
    border_errors(o, r.factors, 5);
}

// Spreads the four border gains over the panel. Each pixel's gain is the mean of the gains at its
// row's ends and its column's ends, weighted by the inverse square of the distance to each side,
// so a border keeps nearly its own gain and the middle blends all four.
void apply_connection(Run& r, float* panel, int p) {
    const PanelBorder& B = r.factors[size_t(p)];
    const int nx = r.o->inSize[0], ny = r.o->inSize[1];
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
            // Distances count from 1, so none is zero. At x = 0 of a 512 wide panel the left side
            // weighs 1 and the right side 1 / 262144.
            double wl = 1.0 / ((x + 1.0) * (x + 1.0)), wr = 1.0 / (double(nx - x) * (nx - x));
            double wb = 1.0 / ((y + 1.0) * (y + 1.0)), wt = 1.0 / (double(ny - y) * (ny - y));
            double f = (wl * B.left[size_t(y)] + wr * B.right[size_t(y)] +
                        wb * B.bottom[size_t(x)] + wt * B.top[size_t(x)]) /
                       (wl + wr + wb + wt);
            panel[size_t(y) * nx + x] *= float(f);
        }
}

// Adds one corrected panel to the output plane. px and py are the output position of its first
// pixel, rx and ry the output pixels per input pixel. Interpolation 0 puts each pixel on the
// nearest output pixel; otherwise it is shared among four. Sums are left unfinished here: stitch
// divides by the weights or counts, or adds the offset back, once all panels are in.
void place_panel(Run& r, const float* panel, double px, double py, double rx, double ry,
                 float offset) {
    STC_StitchOptions* o = r.o;
    const int nx = o->inSize[0], ny = o->inSize[1];
    const int W = o->outSize[0], H = o->outSize[1];
    float* out = r.plane.data();
    if (o->interpolation == 0) {
        // Adding 0.5 and truncating rounds to nearest only for values that are not negative, which
        // stitch checks before the call. 10.6 becomes 11.
        const long ix = long(px + 0.5), iy = long(py + 0.5);
        // Output column of every input column, -1 outside the plane.
        std::vector<long> column(static_cast<size_t>(nx));
        bool contiguous = true;
        for (int x = 0; x < nx; ++x) {
            // With rx = 0.5 the input columns 0, 1, 2, 3 go to 0, 1, 1, 2, so several input pixels
            // may share one output pixel.
            long c = long(x * rx + 0.5) + ix;
            column[size_t(x)] = c >= 0 && c < W ? c : -1;
            // Stays true only if the panel maps one to one and lies wholly inside the row: a
            // column outside is -1, which never equals ix + x because ix is not negative. The
            // memcpy below depends on that.
            contiguous &= column[size_t(x)] == ix + x;
        }
        for (int y = 0; y < ny; ++y) {
            long row = long(y * ry + 0.5) + iy;
            if (row < 0 || row >= H) continue;
            const float* in = panel + size_t(y) * nx;
            float* line = out + size_t(row) * W;
            // Overlap method 0 lets the later panel win, so an unbroken row can be copied whole.
            if (o->overlapMethod == 0 && contiguous) {
                std::memcpy(line + ix, in, size_t(nx) * sizeof(float));
                continue;
            }
            // counts exists only for overlap method 1, the one case below that uses the pointer.
            signed char* counts = r.counts.empty() ? nullptr : r.counts.data() + size_t(row) * W;
            for (int x = 0; x < nx; ++x) {
                long c = column[size_t(x)];
                if (c < 0) continue;
                float v = in[x];
                switch (o->overlapMethod) {
                    case 1:
                        line[c] += v;
                        // Stops at the largest signed char instead of wrapping to a negative
                        // count, which the scaling pass would skip.
                        if (counts[c] < 127) counts[c]++;
                        break;
                    case 2:
                        // Sums the signal without its offset; stitch adds the offset back once per
                        // pixel. With offset 100, pixels of 150 and 130 give 50 + 30 + 100 = 180,
                        // so the background is not counted twice.
                        line[c] += v - offset;
                        break;
                    case 3:
                        // The plane starts at zero, so a negative value never shows.
                        line[c] = std::max(line[c], v);
                        break;
                    default:
                        line[c] = v;
                        break;
                }
            }
        }
        return;
    }
    const long ix = long(px), iy = long(py);
    const double fx = px - ix, fy = py - iy;
    // Shares of the four output pixels around the position; they add up to 1, so intensity is
    // kept. For fx = 0.25 and fy = 0.5 they are 0.375, 0.125, 0.375 and 0.125.
    const double w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
    for (int y = 0; y < ny; ++y) {
        long row = long(y * ry) + iy;
        // The last row, and likewise the last column below, is left out because each pixel also
        // writes one row down and one column on.
        if (row < 0 || row >= H - 1) continue;
        for (int x = 0; x < nx; ++x) {
            long column = long(x * rx) + ix;
            if (column < 0 || column >= W - 1) continue;
            size_t i = size_t(row) * W + size_t(column);
            double v = panel[size_t(y) * nx + x];
            // Method 1 keeps the offset, since dividing by the summed weights returns it
            // unchanged.
            if (o->overlapMethod != 1) v -= offset;
            out[i] += float(v * w00);
            out[i + 1] += float(v * w10);
            out[i + W] += float(v * w01);
            out[i + W + 1] += float(v * w11);
            if (o->overlapMethod == 1) {
                r.weights[i] += float(w00);
                r.weights[i + 1] += float(w10);
                r.weights[i + W] += float(w01);
                r.weights[i + W + 1] += float(w11);
            }
        }
    }
}

// Declared ahead because the entry function calls it before its definition.
int stitch(STC_StitchOptions* o, Run& r);

}  // namespace
}  // namespace stitch

using namespace stitch;

// Checks and opens the input, runs the job and then decides what becomes of the output file. It
// owns both streams and the log, so stitch can return from anywhere without closing them. The
// result is one of the STC codes.
extern "C" int STC_iStitchImages(STC_StitchOptions* o) {
    if (!o) return STC_INPUT_ERROR;
    STC_StitchOptions* set = o;
    STC_iGetSetStitchOptions(&set, 1);
    verbose(o, "Opening the input stream (%s)...\n", o->inputName ? o->inputName : "");
    if (!o->inputName || !*o->inputName) {
        std::fputs("Invalid file name.\n", stderr);
        return STC_INPUT_ERROR;
    }
    int in = 0;
    // A stream number of zero or less counts as a failure too, because zero stands for "no stream"
    // in the closing steps below.
    if (IMOpen2(&in, o->inputName, "ro") != 0 || in <= 0) {
        std::fprintf(stderr, "Unable to open input (%s).\n", o->inputName);
        return STC_INPUT_ERROR;
    }
    // From here to the start of the job each early return has to close the input itself, as the
    // closing steps at the end are not reached.
    if (int rc = IMCheckDataSize(in); rc != 0) {
        std::fprintf(stderr, "Unable to open input (%s).\n%s\n", o->inputName, IMRtErrText(rc));
        IMClose(in);
        return STC_INPUT_ERROR;
    }
    // Panels are read and placed as float intensities: complex pixels have
    // none, and a complex output would be read from float planes twice
    // their size.
    int in_mode = 2;
    IMRtMode(in, &in_mode);
    if (in_mode == 3 || in_mode == 4) {
        std::fprintf(stderr, "Complex pixels (mode %d) cannot be stitched: %s\n", in_mode,
                     o->inputName);
        IMClose(in);
        return STC_INPUT_ERROR;
    }
    // A negative output mode passes: it takes over the input's mode, which was checked just above.
    if (o->outPixelMode == 3 || o->outPixelMode == 4) {
        std::fprintf(stderr, "Output pixel mode %d cannot hold stitched intensities.\n",
                     o->outPixelMode);
        IMClose(in);
        return STC_INPUT_ERROR;
    }
    o->inStream = in;
    // Turns on pixel conversion, so that sections arrive as floats whatever mode the file stores.
    IMAlCon(in, 1);
    Run r;
    r.o = o;
    // The name must be qualified: with the using directive above, plain stitch could be the
    // namespace or the function.
    int result = stitch::stitch(o, r);
    if (r.log) std::fclose(r.log);
    // The output is an atomic new file. A completed run puts it in place of
    // the file at its name; a cancelled one does so with the sections it
    // wrote and zeros in the others; a failed one removes it, and an earlier
    // file at the name stays as it was.
    if (o->outStream > 0 && result == STC_CANCELED &&
        (!fill_unwritten(o, r) || IMWrHdr2(o->outStream, 1) != 0))
        result = STC_OUTPUT_ERROR;
    // Runs after the gaps are filled. If filling or the header write failed, result is already an
    // output error, so the commit is skipped and the branch below closes the stream without it.
    if (o->outStream > 0 && (result == STC_DONE || result == STC_CANCELED) &&
        IMCommit(o->outStream) != 0) {
        std::fputs("Unable to save stitched file due to file write failure\n", stderr);
        result = STC_OUTPUT_ERROR;
    } else if (o->outStream > 0 && result != STC_DONE && result != STC_CANCELED) {
        IMClose(o->outStream);
    }
    if (o->inStream > 0) IMClose(o->inStream);
    // Cleared so that another run with the same options does not act on closed streams.
    o->inStream = o->outStream = 0;
    return result;
}

namespace stitch {
namespace {

// Sends the closing status and hands the result back, so that an exit can be written as one return
// statement.
int finish(STC_StitchOptions* o, int result) {
    // Only a completed run reads "Done." at 100 %.
    if (result == STC_DONE)
        STC_iReportStatus(o, "Done.", 1.0f);
    else if (result == STC_CANCELED)
        STC_iReportStatus(o, "Stitching canceled.", 0.0f);
    else
        STC_iReportStatus(o, "Stitching failed.", 0.0f);
    verbose(o, "Done stitching images (rtn code %d).\n", result);
    return result;
}

// The stage positions must lie within reach of the panels, at the header's
// pixel size or at the adjusted one: positions spread over far more than the
// panels can cover mean a pixel size or position the header got wrong, and
// an output mostly empty.
bool positions_fit_panels(STC_StitchOptions* o) {
    // The check needs stage positions and is passed over for montages and compacted gaps, or when
    // there are none.
    if (o->montage || o->compactGaps || !o->rawX || !o->rawY) return true;
    float d[3] = {0, 0, 0};
    IMRtDel2(o->inStream, &d[0], &d[1], &d[2]);
    // The full panel count is used for each axis, as the layout in rows and columns is not
    // considered here.
    const double panels = std::max(o->inSize[5], 1);
    // Unlike std::max with these arguments, this returns b when b is not a number. The limits then
    // become NaN and the comparisons below refuse the geometry instead of accepting it.
    auto larger = [](double a, double b) { return a > b ? a : b; };
    const double w = o->inSize[0] * double(d[0]) * larger(1.0, o->pixelSizeAdjustment[0]),
                 h = o->inSize[1] * double(d[1]) * larger(1.0, o->pixelSizeAdjustment[1]);
    const double span_x = o->rawMaxX - o->rawMinX, span_y = o->rawMaxY - o->rawMinY;
    // Three panels of 512 pixels at 0.2 um are 102.4 um each, so a span of up to 4 * 3 * 102.4 =
    // 1228.8 um is accepted. Written as "within limits" so that a NaN span or size fails.
    if (span_x <= kPanelReach * panels * w && span_y <= kPanelReach * panels * h) return true;
    std::fprintf(stderr,
                 "Panel positions span %g x %g um, more than %d panels of %g x %g um can "
                 "cover.\n",
                 span_x, span_y, o->inSize[5], w, h);
    return false;
}

// Runs the job in a fixed order: geometry, panel alignment, plane memory, flattening choice, log,
// output header, then the loop over wavelength, time and Z. It leaves log and streams open for the
// caller. Several steps switch options off in o when their data does not suit, and that lasts for
// the rest of the run.
int stitch(STC_StitchOptions* o, Run& r) {
    rearrangeForStitchAxis(o);
    describeInput(o);
    getRawCoords(o);
    if (!positions_fit_panels(o)) return finish(o, STC_GEOMETRY_ERROR);
    calcOutputGeometry(o, "Preliminary");
    // A cancel left over from an earlier run must not stop this one.
    o->cancelRequest = 0;
    if (o->firstZ < 0) o->firstZ = 0;
    // A missing or too large end means the last section: with 10 sections, -1 and 12 both become
    // 9. Time points follow the same rule.
    if (o->lastZ < 0 || o->lastZ >= o->inSize[2]) o->lastZ = o->inSize[2] - 1;
    if (o->firstT < 0) o->firstT = 0;
    if (o->lastT < 0 || o->lastT >= o->inSize[4]) o->lastT = o->inSize[4] - 1;
    alignPanels(o);

    bool extra = false;
    // Tries to get memory for the output, making it coarser after each failure. Starting at
    // reduction 1 the attempts use 1, 2, 3 and 4, and a fourth failure ends the job. The geometry
    // is worked out anew each time because the output size depends on the reduction.
    for (int attempt = 1;; ++attempt) {
        if (calcOutputGeometry(o, "Intermediate") != 0) {
            std::fputs("STC_iStitchImages: coordinate calculation error.\n", stderr);
            return STC_GEOMETRY_ERROR;
        }
        verbose(o, "Initializing variables (1)...");
        verbose(o, "Allocating memory...");
        // Widened before multiplying, so large outputs do not overflow an int.
        const size_t n = size_t(o->outSize[0]) * o->outSize[1];
        bool ok = r.plane.allocate(n);
        try {
            // At most one of the two arrays is allocated; the scaling step later tells the cases
            // apart by which one is not empty.
            if (ok && o->interpolation == 1 && o->overlapMethod == 1) r.weights.assign(n, 0.0f);
            if (ok && o->interpolation == 0 && o->overlapMethod == 1) r.counts.assign(n, 0);
        } catch (...) {
            ok = false;
        }
        // Gives back whatever part was obtained before the next, smaller attempt.
        if (!ok) {
            r.plane.release();
            r.weights = {};
            r.counts = {};
        }
        if (ok) break;
        std::fprintf(stderr, "Warning: adding extra reduction (%dX).\n", attempt);
        o->reduction[0] += 1.0f;
        o->reduction[1] += 1.0f;
        extra = true;
        if (attempt == 4) {
            std::fputs("STC_iStitchImages: memory allocation error. Output image too large.\n",
                       stderr);
            return finish(o, STC_NO_MEMORY);
        }
    }

    verbose(o, "Initializing variables (2)...");
    // Must follow the loop above, since only then is the reduction final.
    calcPanelCoords(o);
    const int nx = o->inSize[0], ny = o->inSize[1], panels = o->inSize[5];
    try {
        r.panel.resize(size_t(nx) * ny);
        // The starting values, offset 0 and reading 1, leave a panel unchanged if no later step
        // replaces them.
        r.offsets.assign(size_t(panels), 0.0);
        r.photosensor.assign(size_t(panels), 1.0f);
    } catch (...) {
        verbose(o, "STC_iStitchImages: memory allocation error (2).\n");
        return finish(o, STC_NO_MEMORY);
    }
    // Comes before the flattening choice and the log header, which both depend on o->tdi.
    detectTdiPanels(o);
    o->flatteningActive = 0;
    if (o->flatten) {
        // Strip panels are exempt from the minimum number of panels.
        if (!o->tdi && panels < o->minPanelsForFlattening)
            std::printf("Not enough panels for flattening (min=%d). Disabling...\n",
                        o->minPanelsForFlattening);
        else
            o->flatteningActive = 1;
    }
    r.log = open_log(o);
    if (r.log && extra) {
        const std::string stars(49, '*');
        std::fprintf(r.log, "\n%s\nWarning: Extra reduction used to allow stitching.\n%s\n\n",
                     stars.c_str(), stars.c_str());
    }
    // The header's last newline, after the box when there is one.
    if (r.log) std::fputc('\n', r.log);
    if (o->connect &&
        (!allocateBorders(r.sums, panels, nx, ny) || !allocateBorders(r.factors, panels, nx, ny)))
        return finish(o, STC_NO_MEMORY);

    // Written as "not greater than zero" so that NaN is refused as well, before these sizes are
    // used as divisors.
    if (!(o->outPixelSize[0] > 0) || !(o->outPixelSize[1] > 0)) {
        std::fprintf(stderr, "Invalid output pixel sizes (%f %f). Exiting...\n",
                     double(o->outPixelSize[0]), double(o->outPixelSize[1]));
        return finish(o, STC_GEOMETRY_ERROR);
    }
    // Output pixels per input pixel: input pixels of 0.1 um in an output of 0.2 um give 0.5.
    const double rx = o->inPixelSize[0] / o->outPixelSize[0],
                 ry = o->inPixelSize[1] / o->outPixelSize[1];

    verbose(o, "Opening the output stream (%s)...\n", o->outputName ? o->outputName : "");
    int out = 0;
    if (!o->outputName || !*o->outputName || IMOpen2(&out, o->outputName, "new_atomic") != 0 ||
        out <= 0) {
        std::fputs("Unable to open output stream (2).\n", stderr);
        return finish(o, STC_OUTPUT_ERROR);
    }
    // Set only once the open has succeeded, because the entry function commits or closes whatever
    // stream number it finds here.
    o->outStream = out;
    r.written.assign(size_t(o->outSize[2]) * o->outSize[3] * o->outSize[4], 0);
    verbose(o, "Transferring information from iInStream to iOutStream...");
    // Copies the input header first; the calls that follow replace the fields that differ, so they
    // must stay after it.
    IMTrHdr(out, o->inStream);
    int in_mode = 2;
    IMRtMode(o->inStream, &in_mode);
    int mode = o->outPixelMode < 0 ? in_mode : o->outPixelMode;
    IMAlMode(out, mode);
    int type = 0, lens = 0, d1 = 0, d2 = 0;
    float v1 = 0, v2 = 0;
    IMRtDat(o->inStream, &type, &lens, &d1, &d2, &v1, &v2);
    // Only the type is replaced; the remaining values are the ones just read from the input.
    IMAlDat(out, 100, lens, d1, d2, v1, v2);
    // Mode 2 already stores floats and needs no conversion from the float plane.
    IMAlCon(out, mode == 2 ? 0 : 1);
    IMAlWav(out, o->outSize[3], o->outWaves);
    IMAlImageSequence(out, 0);
    IMAlXY(out, o->outSize[0], o->outSize[1]);
    IMAlZWTP2(out, o->outSize[2], o->outSize[3], o->outSize[4], 1);
    IMAlDel2(out, o->outPixelSize[0], o->outPixelSize[1], o->outPixelSize[2]);
    verbose(o, "Modifying output stream (XYZWTP: %d,%d,%d,%d,%d,%d)...\n", o->outSize[0],
            o->outSize[1], o->outSize[2], o->outSize[3], o->outSize[4], 1);
    verbose(o, "Writing output stream header...");
    // Reserves the header before any section is written. It is written again at the end, when the
    // intensity ranges are known.
    if (IMWrHdr2(out, 0) != 0) {
        std::fputs("Unable to open output stream (2).\n", stderr);
        return finish(o, STC_OUTPUT_ERROR);
    }
    frame::reachPoint("output open");

    const int waves_selected = o->outSize[3];
    const int zs = o->lastZ - o->firstZ + 1, ts = o->lastT - o->firstT + 1;
    // Units of work: one for each panel, one for finishing the placing and one for scaling, per
    // section. Two wavelengths, three Z sections and four panels give 2 * 3 * 1 * (4 + 2) = 36, so
    // total starts at 37; flattening adds another 36.
    float F = float(waves_selected) * zs * ts * (panels + 2);
    float total = 1 + F;
    if (o->flatteningActive || o->flatten) total += F;
    if (o->removeSpecks) total += 5;
    if (o->removeHotPix) total += 5;
    if (o->overlapMethod != 0) total += 1;
    if (total < 0.0001f) total = 1;
    float progress = 0;
    STC_iReportStatus(o, "Beginning stitch...", 0);
    verbose(o, "Starting stitch job (WZT: %d %d %d)...\n", waves_selected, zs, ts);
    if (o->removeHotPix) find_hot_pixels(o, progress, total);

    // Taken once, so that what place_panel subtracts and what is added back afterwards are the
    // same number.
    const float run_offset = o->offset;
    // Counts selected wavelengths and is the index in the output, while w is the index in the
    // input. If 0 and 2 are selected, w = 2 goes with k = 1.
    int k = -1;
    for (int w = 0; w < o->inSize[3]; ++w) {
        if (!o->waveSelected[w]) {
            verbose(o, "Skipping wavelength %d\n", w);
            continue;
        }
        ++k;
        // The minimum starts high and the maximum at zero; writeSection gets pointers to all three
        // for this wavelength's statistics.
        double wave_min = 1000000, wave_max = 0, mean_sum = 0;
        for (int t = o->firstT; t <= o->lastT; ++t)
            for (int z = o->firstZ; z <= o->lastZ; ++z) {
                verbose(o, "Starting stitch loop (WZT: %d %d %d)...\n", w, z, t);
                // Photosensor and exposure.
                double exposure = 0;
                std::vector<double> ps(size_t(panels), 0.0);
                bool valid = true;
                for (int p = 0; p < panels; ++p) {
                    double e = 0, v = 0;
                    // A value that is missing or not finite becomes 0, which later turns exposure
                    // scaling off for this section.
                    if (IMRtExHdrValueZWTP(o->inStream, z, w, t, p, 8, &e) != 0 ||
                        !std::isfinite(e))
                        e = 0;
                    // Each panel overwrites it, so the last panel's exposure stands for the
                    // section.
                    exposure = e;
                    if (IMRtExHdrValueZWTP(o->inStream, z, w, t, p, 0, &v) != 0 ||
                        !std::isfinite(v) || v <= 1.1)
                        valid = false;
                    ps[size_t(p)] = v;
                    // Three equal readings in a row count as invalid data, as a working sensor is
                    // expected to vary.
                    if (p >= 2 && ps[size_t(p)] == ps[size_t(p - 1)] &&
                        ps[size_t(p - 1)] == ps[size_t(p - 2)])
                        valid = false;
                }
                if (o->photosensorNormalize && !valid) {
                    char text[128];
                    std::snprintf(text, sizeof text, "Invalid photosensor data. (%.0f nm)",
                                  double(o->inWaves[w]));
                    std::fprintf(stderr, "Stitch: %s\n", text);
                    // Turned off in the options, so later sections go without normalization as
                    // well.
                    o->photosensorNormalize = 0;
                }
                if (o->photosensorNormalize) {
                    for (int p = 0; p < panels; ++p)
                        r.photosensor[size_t(p)] = float(ps[size_t(p)]);
                    // The last panel is the reference and keeps its intensity. If it reads 1000, a
                    // panel that reads 800 is scaled by 1.25. The cap keeps the value within float
                    // range.
                    r.reference = float(std::min(ps[size_t(panels - 1)], 3.4028235e38));
                } else {
                    std::fill(r.photosensor.begin(), r.photosensor.end(), 1.0f);
                    r.reference = 1.0f;
                }
                double ps_mean = 0, ratio_mean = 0;
                for (int p = 0; p < panels; ++p) {
                    ps_mean += r.photosensor[size_t(p)];
                    // Divides without a check because each reading here is either above 1.1 or
                    // exactly 1.
                    ratio_mean += r.reference / r.photosensor[size_t(p)];
                }
                ps_mean /= std::max(panels, 1);
                ratio_mean /= std::max(panels, 1);

                FlattenerResult fr;
                if (o->flatten && (o->tdi || panels >= o->minPanelsForFlattening)) {
                    if (!o->flatteningActive) o->flatteningActive = 1;
                    // Supplies the flattener and the panel offsets that prepare_panel uses, so it
                    // must run before the borders are measured and the panels placed.
                    int rc = makePanelFlattener(o, r.flattener, r.offsets, nx, ny, w, r.photosensor,
                                                r.log, fr, progress, total, r.reference);
                    // Only this code ends the job; other results let the section continue.
                    if (rc == 2) return finish(o, STC_NO_MEMORY);
                }

                // place_panel adds to what is there, so plane, weights and counts must be zero for
                // each section.
                r.plane.clear();
                std::fill(r.weights.begin(), r.weights.end(), 0.0f);
                std::fill(r.counts.begin(), r.counts.end(), 0);

                if (o->connect) {
                    initBorders(r.sums);
                    initBorders(r.factors);
                    Arrangement a;
                    // Gets both border sets because the neighbour distances it works out are
                    // needed in them by build_connection.
                    if (determinePanelArrangement(o, k, &r.sums, &r.factors, a) != 0) {
                        std::fputs(
                            "Disabling panel connection due to panel arrangement problems.\n",
                            stderr);
                        o->connect = 0;
                    } else {
                        bool bad = false;
                        int d = 1;
                        if (!o->tdi) {
                            // Gaps of up to two pixels are tolerated. When both overlaps are
                            // positive neither may exceed four, and the depth is their mean
                            // rounded down: 2 and 3 give 2. In the remaining cases the depth stays
                            // 1.
                            if (a.overlapX < -2 || a.overlapY < -2) {
                                std::fputs("Border overlap too small for panel connection.\n",
                                           stderr);
                                bad = true;
                            } else if (a.overlapX > 0 && a.overlapY > 0 &&
                                       (a.overlapX > 4 || a.overlapY > 4)) {
                                std::fputs("Border overlap too large for panel connection.\n",
                                           stderr);
                                bad = true;
                            } else if (a.overlapX > 0 && a.overlapY > 0) {
                                d = (a.overlapX + a.overlapY) / 2;
                            }
                        } else {
                            // Strips use the Y overlap if there is one and the X overlap
                            // otherwise, at least 1 and at most 4. Overlaps of Y = 0 and X = 3
                            // give a depth of 3.
                            d = a.overlapY >= 1 ? a.overlapY : std::max(a.overlapX, 0);
                            if (d < 1) d = 1;
                            if (d > 4) {
                                std::fputs("Border overlap too large for panel connection.\n",
                                           stderr);
                                bad = true;
                            }
                        }
                        if (bad) {
                            std::fprintf(
                                stderr,
                                "Disabling panel connection due to overlap problems (%d, %d).\n",
                                a.overlapX, a.overlapY);
                            o->connect = 0;
                            d = 1;
                        }
                        r.depth = d;
                        verbose(o, "Optimum overlap=%d\n", d);
                        // Runs only after r.depth is set, and leaves its last panel in r.panel;
                        // the loop below reads every panel again.
                        if (o->connect) build_connection(r, z, w, t);
                    }
                }

                if (r.log) {
                    std::fprintf(r.log, "%s\n", std::string(64, '-').c_str());
                    std::fprintf(
                        r.log,
                        "\nPanel Intensity Information (wavelength=%.0f nm, exp time=%.2f sec)\n",
                        double(o->inWaves[w]), exposure);
                    std::fprintf(
                        r.log,
                        "\nPanel  Photosensor   Scale1  Background  Scale2  Scale1*Scale2   StageX "
                        "    StageY   PixelX  PixelY\n");
                }
                verbose(o, "Stitching %d panels...\n", panels);
                double value1 = 0;
                for (int p = 0; p < panels; ++p) {
                    if (!readPanel(o, z, w, t, p, r.panel.data())) {
                        std::fprintf(stderr, "Unable to read panel %d of the input.\n", p + 1);
                        return finish(o, STC_INPUT_ERROR);
                    }
                    prepare_panel(r, r.panel.data(), p);
                    if (p == 0 && IMRtExHdrValueZWTP(o->inStream, z, w, t, 0, 1, &value1) != 0)
                        value1 = 0;
                    // Follows prepare_panel, as the gains were measured on prepared panels.
                    // Exposure scaling can come after it because it uses one factor for the whole
                    // section and does not alter the match between panels.
                    if (o->connect) apply_connection(r, r.panel.data(), p);
                    if (o->exposureNormalize && exposure > 0) {
                        // A reference of 0.1 with an exposure of 0.2 halves the intensities.
                        o->exposureScale = float(o->exposureReference / exposure);
                        if (o->exposureScale != 1.0f)
                            for (float& v : r.panel) v *= o->exposureScale;
                    }
                    // Positions are stored per input wavelength, then per panel, hence w and not
                    // k: with four panels, wavelength 1 and panel 2 are entry 6.
                    size_t e = size_t(w) * panels + p;
                    // Distance from the output's lower corner in output pixels: (50 - 10) / 0.2 =
                    // 200.
                    double px = (o->transX[e] - o->outMinX) / o->outPixelSize[0];
                    double py = (o->transY[e] - o->outMinY) / o->outPixelSize[1];
                    if (r.log)
                        std::fprintf(
                            r.log,
                            "%5d  %11.2f  %f %8.1f   %f   %f    %9.2f  %9.2f %10.4f  %10.4f\n",
                            p + 1, double(r.photosensor[size_t(p)]), 1.0, r.offsets[size_t(p)], 1.0,
                            1.0, o->rawX[e], o->rawY[e], px, py);
                    // place_panel rounds by truncation and copies whole rows on the strength of
                    // this check.
                    if (px < 0 || py < 0) {
                        std::fprintf(stderr, "Unexpected pixel offsets (%d %f %f). Exiting...\n", p,
                                     px, py);
                        return finish(o, STC_GEOMETRY_ERROR);
                    }
                    place_panel(r, r.panel.data(), px, py, rx, ry, run_offset);
                    progress += 1;
                    STC_iReportStatus(o, "Stitching...", fraction(progress, total));
                    // Looked at after every panel, so a cancel does not have to wait for a whole
                    // section.
                    if (o->cancelRequest) {
                        std::fputs("User requested the process be canceled\n", stderr);
                        return finish(o, STC_CANCELED);
                    }
                }
                if (r.log) {
                    std::fprintf(r.log, "\nAvg Photosensor Values:   %11.2f  %f\n", ps_mean,
                                 ratio_mean);
                    if (o->bkgOffsetWarning)
                        std::fprintf(r.log, "\nMaximum background offset: %.2f\n",
                                     fr.largestOffset - fr.smallestOffset);
                    if (o->photosensorNormalize)
                        std::fprintf(r.log, "\nPhotosensor Reference: %11.2f\n",
                                     double(r.reference));
                    if (o->exposureNormalize)
                        std::fprintf(r.log, "\nExposure Scaling: %.6f (reference=%.2f)\n",
                                     double(o->exposureScale), double(o->exposureReference));
                }
                // Verbose runs list the output pixels whose summed weight differs from the product
                // of the two reductions, which points to gaps and overlaps.
                if (o->verbose && !r.weights.empty())
                    for (int y = 0; y < o->outSize[1]; ++y)
                        for (int x = 0; x < o->outSize[0]; ++x) {
                            float wgt = r.weights[size_t(y) * o->outSize[0] + x];
                            if (std::fabs(wgt - o->reduction[0] * o->reduction[1]) > 0.01f)
                                std::fprintf(stderr, "%5d %5d %f\n", x + 1, y + 1, double(wgt));
                        }
                progress += 1;
                STC_iReportStatus(o, "Stitching...", fraction(progress, total));
                if (o->cancelRequest) {
                    std::fputs("User requested the process be canceled\n", stderr);
                    return finish(o, STC_CANCELED);
                }
                // Turns sums into means. Pixels with next to no weight keep their value, as
                // dividing by it would blow up noise.
                if (!r.weights.empty()) {
                    STC_iReportStatus(o, "Scaling...", fraction(progress, total));
                    for (size_t i = 0; i < r.plane.size(); ++i)
                        if (r.weights[i] > 0.0001f) r.plane[i] /= r.weights[i];
                    progress += 1;
                } else if (!r.counts.empty()) {
                    STC_iReportStatus(o, "Scaling...", fraction(progress, total));
                    for (size_t i = 0; i < r.plane.size(); ++i)
                        if (r.counts[i] > 0) r.plane[i] /= float(r.counts[i]);
                    progress += 1;
                } else if (o->overlapMethod == 2) {
                    // Completes overlap method 2: the panels were added without their offset, and
                    // it returns once for each pixel, covered or not.
                    for (float& v : r.plane) v += run_offset;
                }
                // Output indices start at zero: with firstZ = 3, input section 5 is output section
                // 2. The pointers let writeSection add to the statistics and the progress kept
                // here.
                SectionContext s{r.plane.data(),
                                 r.weights.empty() ? nullptr : r.weights.data(),
                                 r.counts.empty() ? nullptr : r.counts.data(),
                                 o->outSize[0],
                                 o->outSize[1],
                                 z - o->firstZ,
                                 k,
                                 t - o->firstT,
                                 w,
                                 value1,
                                 &wave_min,
                                 &wave_max,
                                 &mean_sum,
                                 &progress,
                                 total};
                // The plane keeps its full size; the section may be cropped.
                const int plane_w = o->outSize[0], plane_h = o->outSize[1];
                int rc = writeSection(o, s);
                o->outSize[0] = plane_w;
                o->outSize[1] = plane_h;
                // The code from writeSection becomes the result of the job.
                if (rc != 0) return finish(o, rc);
                const size_t section =
                    size_t(s.outZ) +
                    size_t(o->outSize[2]) * (size_t(k) + size_t(o->outSize[3]) * size_t(s.outT));
                // Marked only after the write succeeded, so that after a cancel fill_unwritten
                // writes zeros to the other sections and leaves this one alone.
                if (section < r.written.size()) r.written[section] = 1;
                verbose(o, "End of stitch loop (WZT: %d %d %d)...\n", w, z, t);
            }
        int mode_now = mode;
        // For these modes the limits are widened to whole numbers, so they still enclose the data:
        // 12.3 to 250.7 becomes 12 to 251.
        if (mode_now == 0 || mode_now == 1 || mode_now == 6 || mode_now == 7) {
            wave_min = std::floor(wave_min);
            wave_max = std::ceil(wave_max);
        }
        // mean_sum gathers over the wavelength's sections, so dividing by their number gives the
        // mean of the section means.
        IMAlWavMMM(out, k, float(wave_min), float(wave_max), float(mean_sum / (double(zs) * ts)));
    }
    verbose(o, "Writing image header...");
    if (IMWrHdr2(out, 1) != 0) {
        std::fputs("Unable to save stitched file due to file write failure\n", stderr);
        return finish(o, STC_OUTPUT_ERROR);
    }
    // Stays just under 1, which finish reports for a completed job.
    STC_iReportStatus(o, "Finishing...", 0.99f);
    verbose(o, "Freeing memory...");
    // The caller still has to commit the output, so a job that ends well here can yet return an
    // output error.
    return finish(o, STC_DONE);
}

}  // namespace
}  // namespace stitch
