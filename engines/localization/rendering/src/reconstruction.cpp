// Reading the table into molecules, selecting and plotting them, and
// writing the super-resolution image.
#include "rendering/reconstruction.hpp"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <thread>

#include "frame/engine_frame.hpp"
#include "frame/test_point.hpp"
#include "imwin/imfile.h"
#include "localization/table.hpp"
#include "superres/render.hpp"

namespace rendering {

namespace {

constexpr char kPrefix[] = "DorvinReconstruction :: ";
constexpr int kStream = 1;
// Must stay at or below 65536: the counting path packs a row and a column into 16 bits each, and a
// larger side would let the column run into the row.
constexpr int64_t kMaxSide = 60000;

// A null problem skips the stderr line and prints just the closing message. stdout is flushed
// first so that earlier progress text comes before the error when both go to one terminal. The
// function is noreturn, so it depends on exitEngine not coming back.
[[noreturn]] void fail(const char* function, const char* problem, const char* line) {
    std::fflush(stdout);
    if (problem) std::fprintf(stderr, "%s%s :: %s\n", kPrefix, function, problem);
    std::printf("%s\n", line);
    std::fflush(stdout);
    frame::exitEngine(1);
}

[[noreturn]] void failRender(const char* problem, const char* line) {
    fail("reconstructSuperResolutionImage", problem, line);
}

// FIDUCIAL_TRACKS: pieces between commas, blanks and tabs.
void fiducialList(const std::string& value, std::vector<int32_t>& out) {
    // For "3, 7" the comma ends the piece "3", the blank after it gives an empty piece that is
    // skipped, and "7" runs to the end of the string.
    std::size_t at = 0;
    while (at < value.size()) {
        const std::size_t end = value.find_first_of(", \t", at);
        const std::string piece = value.substr(at, end == std::string::npos ? end : end - at);
        at = end == std::string::npos ? value.size() : end + 1;
        if (piece.empty()) continue;
        char* stop = nullptr;
        const long v = std::strtol(piece.c_str(), &stop, 10);
        // The whole piece has to be a number within 32 bits. "12a" leaves stop at the "a", is
        // reported and dropped, and the pieces after it are still read.
        if (*stop == 0 && v >= INT32_MIN && v <= INT32_MAX)
            out.push_back(static_cast<int32_t>(v));
        else
            std::fprintf(stderr, "%sreadTrackInfoEntity :: invalid FIDUCIAL_TRACK \"%s\"\n",
                         kPrefix, piece.c_str());
    }
}

// Bytes the process may still hold: physical memory, within an address
// space limit.
uint64_t memoryLimit() {
    // When sysconf cannot tell, it returns -1 and the physical limit becomes UINT64_MAX, so an
    // unknown size does not make the later memory check refuse an image.
    const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    uint64_t limit = pages > 0 && size > 0 ? uint64_t(pages) * uint64_t(size) : UINT64_MAX;
    struct rlimit rl {};
    if (getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
        limit = std::min<uint64_t>(limit, rl.rlim_cur);
    return limit;
}

// A molecule that passed the selection, as its output pixel and the index of its Gaussian in the
// library. Histogram rendering leaves the index at 0 and does not read it.
struct Selected {
    int64_t row, column;
    int kernel;
};

}  // namespace

template <typename T>
ImageBuffer<T>::ImageBuffer(std::size_t count) : count_(count) {
    // mmap refuses a length of zero, so an empty buffer still maps one byte. Anonymous pages read
    // as zero, and both the counts and the grid of doubles rely on that instead of clearing the
    // memory.
    bytes_ = std::max<std::size_t>(count * sizeof(T), 1);
    void* p = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<T*>(p);
}

template <typename T>
ImageBuffer<T>& ImageBuffer<T>::operator=(ImageBuffer&& other) noexcept {
    // The old mapping is released before the other's is taken over, so assigning a buffer to
    // itself has to be kept out or it would unmap its own data. The source is left empty, which
    // keeps the mapping with a single owner.
    if (this != &other) {
        release();
        data_ = other.data_;
        count_ = other.count_;
        bytes_ = other.bytes_;
        other.data_ = nullptr;
        other.count_ = other.bytes_ = 0;
    }
    return *this;
}

template <typename T>
void ImageBuffer<T>::release() {
    // Unmaps the length that was mapped, which for an empty buffer is not count times element
    // size. Clearing the pointer makes a second call do nothing.
    if (data_) ::munmap(data_, bytes_);
    data_ = nullptr;
    count_ = bytes_ = 0;
}

// The constructor, move assignment and release are defined in this source file, so they exist for
// the element types named here. Another type needs its own line to link.
template class ImageBuffer<float>;
template class ImageBuffer<double>;

Settings& settings() {
    // One object for the whole process, created at the first call. The argument parser writes it,
    // and renderImage works on a copy, so its own cap on MaxPositionError does not show up here.
    static Settings s;
    return s;
}

bool isFiducial(const std::vector<int32_t>& fiducials, int32_t track) {
    return std::find(fiducials.begin(), fiducials.end(), track) != fiducials.end();
}

// Appends to molecules either one entry per track, averaged over its rows, or one entry per row.
// Positions stay in camera pixels, while sigma is turned into micrometres, as the pixel sizes are
// in nanometres.
void combineTracks(const std::vector<FeatureEntity>& rows, const TrackIndex& index,
                   double pixelSizeX, double pixelSizeY, double psfSigma, bool combine,
                   std::vector<TrackInfoEntity>& molecules) {
    // An index with a single key means that all rows carry the same track number. They are then
    // kept as separate molecules even when combining is asked for.
    if (combine && index.size() > 1) {
        const double s = psfSigma;
        for (const auto& [number, members] : index) {
            std::vector<double> w(members.size());
            double total = 0;
            // Weights are the inverse square of the mean precision. Precisions of 0.1 and 0.2 give
            // 100 and 25, so the first row supplies 0.8 of the position and the second 0.2.
            for (std::size_t k = 0; k < members.size(); ++k) {
                const FeatureEntity& r = rows[members[k]];
                const double mean = (r.yPrecision + r.xPrecision) / 2.0;
                w[k] = 1.0 / (mean * mean);
                total += w[k];
            }
            TrackInfoEntity m;
            double P = 0, B = 0;
            for (std::size_t k = 0; k < members.size(); ++k) {
                const FeatureEntity& r = rows[members[k]];
                m.y += w[k] / total * r.y;
                m.x += w[k] / total * r.x;
                P += r.photons;
                B += r.backgroundPhotons;
            }
            // P and B are sums over the track, so more photons give a smaller sigma. With s = 1, P
            // = 100 and B = 0 the variance is about 0.01083 square pixels, its root 0.104 pixel,
            // and with 100 nm pixels sigma is about 0.0104 micrometres.
            const double variance =
                (s * s + 0.08333333333333333) / P + s * s * s * 7.0898154036220635 * B / (P * P);
            m.sigma = std::sqrt(variance) * pixelSizeY / 1000.0;
            // The members are in table order, so this is the frame of the track's first row in the
            // table. The duration below is the number of rows, not the span between first and last
            // frame.
            m.startFrame = rows[members.front()].startFrame;
            m.timeOn = static_cast<int32_t>(members.size());
            m.track = number;
            molecules.push_back(m);
        }
        return;
    }
    // Remembers where the appended entries begin, so that the loop at the end sets timeOn on these
    // and leaves earlier entries in the vector alone.
    const std::size_t first = molecules.size();
    for (const FeatureEntity& r : rows) {
        TrackInfoEntity m;
        m.y = r.y;
        m.x = r.x;
        // The larger precision is chosen in pixels and then scaled with the pixel size of its own
        // axis. 0.2 in x against 0.1 in y with 100 nm pixels gives 0.02 micrometres.
        m.sigma = r.xPrecision > r.yPrecision ? r.xPrecision * pixelSizeX / 1000.0
                                              : r.yPrecision * pixelSizeY / 1000.0;
        m.startFrame = r.startFrame;
        m.track = r.track;
        molecules.push_back(m);
    }
    // at() would throw for an unknown track, but the index was built from these same rows. With a
    // single track number timeOn keeps its default, so the duration limits are tested against
    // that.
    if (index.size() > 1)
        for (std::size_t k = first; k < molecules.size(); ++k)
            molecules[k].timeOn = static_cast<int32_t>(index.at(molecules[k].track).size());
}

void readTrackInfoEntity(const std::string& path, TableValues& v) {
    std::FILE* in = std::fopen(path.c_str(), "r");
    if (!in)
        fail("readTrackInfoEntity", "can not open input file.",
             "Error In Opening Input File. Reconstruction Terminated");
    localization::TableContents t;
    const bool ok = localization::readLocalizationTable(in, t);
    std::fclose(in);
    if (!ok)
        fail("readTrackInfoEntity", "failed in reading TrackInfoEntity.",
             "Error In Reading Input File. Reconstruction Terminated");
    v.wavelength = t.wavelength;
    v.nPixelsX = t.nPixelsX;
    v.nPixelsY = t.nPixelsY;
    // A size of -1 leaves the default of TableValues in place. Others are multiplied by 1000 into
    // nanometres, the unit that the scaling below and renderImage work in.
    if (t.pixelSizeX != -1) v.pixelSizeX = t.pixelSizeX * 1000.0;
    if (t.pixelSizeY != -1) v.pixelSizeY = t.pixelSizeY * 1000.0;
    double psfSigma = 1.0;
    for (const std::string& line : t.headerLines) {
        // A header line is split at its first blank and the value cut at the first colon:
        // "PSF_SIGMA 1.2: note" gives the key "PSF_SIGMA" and the value "1.2". Without a colon
        // find returns npos and the minimum keeps the whole value.
        const std::size_t blank = line.find(' ');
        if (blank == std::string::npos) continue;
        const std::string key = line.substr(0, blank);
        std::string value = line.substr(blank + 1);
        value.resize(std::min(value.size(), value.find(':')));
        if (key == "PSF_SIGMA")
            psfSigma = std::strtod(value.c_str(), nullptr);
        else if (key == "FIDUCIAL_TRACKS")
            fiducialList(value, v.fiducials);
    }
    // Brings nanometre tables to camera pixels, so 250 nm with 100 nm pixels becomes 2.5. This
    // needs the pixel sizes set above, and the precisions are scaled with the same factor as the
    // positions.
    const double sy = t.unitsNm ? 1.0 / v.pixelSizeY : 1.0;
    const double sx = t.unitsNm ? 1.0 / v.pixelSizeX : 1.0;
    std::vector<FeatureEntity> rows;
    rows.reserve(t.rows.size());
    TrackIndex index;
    for (const localization::TableRow& r : t.rows) {
        FeatureEntity f;
        f.startFrame = r.startFrame;
        f.timeStamp = r.timeStamp;
        f.y = r.y * sy;
        f.yPrecision = r.yPrecision * sy;
        f.x = r.x * sx;
        f.xPrecision = r.xPrecision * sx;
        f.photons = r.photons;
        f.backgroundPhotons = r.backgroundPhotons;
        f.track = r.track;
        // rows.size() is the position this row is about to get, so the index entry has to be added
        // before the push_back.
        index[f.track].push_back(rows.size());
        rows.push_back(f);
    }
    // The parsed rows are given back before the molecules are built, so that the table is not held
    // in memory three times over.
    t.rows.clear();
    t.rows.shrink_to_fit();
    combineTracks(rows, index, v.pixelSizeX, v.pixelSizeY, psfSigma, settings().CombineTracks,
                  v.molecules);
}

// Selects, plots and converts to the final values. The settings come by value because the Gaussian
// path changes them, and the molecules are emptied on the way, so a table can be rendered only
// once.
void renderImage(TableValues& table, Settings s, Rendered& image) {
    // Written as a negated conjunction so that a NaN wavelength or pixel size is refused as well.
    if (!(table.wavelength > 0 && table.nPixelsY > 0 && table.nPixelsX > 0 &&
          table.pixelSizeX > 0 && table.pixelSizeY > 0))
        failRender("invalid header", "Invalid Header Information. Reconstruction Terminated");
    if (table.molecules.empty())
        failRender("collectionTrackInfoEntity is empty",
                   "No Track Information Available. Reconstruction Terminated");

    int64_t tStart = s.tStart < 0 ? 0 : s.tStart;
    int64_t tEnd = s.tEnd < 0 ? 2147483647 : s.tEnd;
    int64_t yStart = s.yStart, yEnd = s.yEnd, xStart = s.xStart, xEnd = s.xEnd;
    // One negative bound among the four is enough to select the whole frame on both axes, even if
    // the other axis has a valid range.
    if (yStart < 0 || yEnd < 0 || xStart < 0 || xEnd < 0) {
        yStart = xStart = 0;
        yEnd = table.nPixelsY - 1;
        xEnd = table.nPixelsX - 1;
    }
    // The ends are inclusive, hence the + 1 in the counts: 10:19 covers ten pixels. An end beyond
    // the frame is pulled back to the last pixel.
    const int64_t y0 = yStart, y1 = std::min<int64_t>(yEnd, table.nPixelsY - 1);
    const int64_t x0 = xStart, x1 = std::min<int64_t>(xEnd, table.nPixelsX - 1);
    const int64_t ny = y1 - y0 + 1, nx = x1 - x0 + 1;
    // Sizes are rounded to the nearest pixel: 256 pixels of 100 nm at 20 nm output give 1280. They
    // stay doubles until the limits are checked, because a huge value could not be converted to an
    // integer.
    const double Hd = std::floor(double(ny) * table.pixelSizeY / s.TeskarPixelSize + 0.5);
    const double Wd = std::floor(double(nx) * table.pixelSizeX / s.TeskarPixelSize + 0.5);
    if (ny < 2 || nx < 2 || Hd < 1 || Wd < 1)
        failRender("invalid image cropping size",
                   "Invalid Image Cropping Size. Reconstruction Terminated");
    if (Hd > kMaxSide || Wd > kMaxSide) {
        std::printf("Super-Resolution Image Is Too Large. Increase Output Pixel Size.\n");
        fail("reconstructSuperResolutionImage", nullptr, "Reconstruction Terminated");
    }
    const int64_t H = static_cast<int64_t>(Hd), W = static_cast<int64_t>(Wd);
    // The scale comes from the rounded size, so the crop fills the image exactly. Ten pixels of
    // 107 nm at 20 nm give H = 54 and a scale of 5.4, not 5.35.
    const double sy = double(H) / double(ny), sx = double(W) / double(nx);
    // With both sides at most 60000 this is up to 3.6e9 pixels, and the 12 bytes per pixel checked
    // next come to 43.2e9, far from overflowing 64 bits. The check comes first because a mapping
    // can succeed without enough memory behind it.
    const uint64_t pixels = uint64_t(H) * uint64_t(W);
    // The grid of doubles and its float copy.
    if (pixels * (sizeof(double) + sizeof(float)) > memoryLimit()) throw std::bad_alloc();
    // Histogram counts that fit 32 bits are kept in the image's own memory
    // and turned into its values in place; other renderings add into a grid
    // of doubles.
    const bool counting = s.HistogramReconMode && table.molecules.size() < (uint64_t(1) << 32);
    ImageBuffer<double> grid;
    ImageBuffer<float> values;
    // The image's pages are faulted in beside the selection.
    std::thread faulting;
    if (counting) {
        values = ImageBuffer<float>(pixels);
        // The thread holds a bare pointer, so values must not be moved or released until it is
        // joined. It writes zeros over zeros, one byte in every 4096, and volatile keeps those
        // writes from being dropped.
        faulting = std::thread([bytes = reinterpret_cast<volatile unsigned char*>(values.data()),
                                size = pixels * sizeof(float)] {
            for (uint64_t at = 0; at < size; at += 4096) bytes[at] = 0;
        });
    } else {
        grid = ImageBuffer<double>(pixels);
    }

    std::vector<double> library;
    int N = 0;
    if (!s.HistogramReconMode) {
        // N comes back as the half width of the kernels. Position errors are capped at 100 nm in
        // this mode, which also turns an infinite limit into a finite one.
        superres::createGaussianLibrary(s.TeskarPixelSize, 1.0, 100.0, 1.0, library, N);
        if (s.MaxPositionError > 100) s.MaxPositionError = 100;
    }

    // Counting: bands of rows that stay in cache, each cell as row << 16 |
    // column (both below 2^16).
    int shift = 0;
    while ((int64_t(2) << shift) * W * int64_t(sizeof(uint32_t)) <= (int64_t(256) << 10)) ++shift;
    // The loop above doubles the rows per band while they fit 256 KiB. With W = 2000 a row takes
    // 8000 bytes, so shift ends at 5 and a band has 32 rows. The + 1 covers a last band that is
    // not full.
    const std::size_t bands = static_cast<std::size_t>(H >> shift) + 1;
    std::vector<uint32_t> cells;
    std::vector<int64_t> bandStart;
    if (counting) {
        cells.reserve(table.molecules.size());
        bandStart.assign(bands + 1, 0);
    }
    std::vector<Selected> selected;
    for (const TrackInfoEntity& m : table.molecules) {
        if (m.startFrame < tStart || m.startFrame > tEnd) continue;
        // A listed fiducial passes whatever its duration when PlotFiducials is on, but it still
        // has to meet the frame, precision and area tests.
        if (!((s.PlotFiducials && isFiducial(table.fiducials, m.track)) ||
              (s.MinNumTimeOn <= m.timeOn && m.timeOn <= s.MaxNumTimeOn)))
            continue;
        // sigma is in micrometres and the limit in nanometres. The negated form drops a NaN sigma,
        // and the area test below does the same for NaN positions.
        if (!(m.sigma <= s.MaxPositionError / 1000.0)) continue;
        if (!(y0 <= m.y && m.y <= y1 && x0 <= m.x && m.x <= x1)) continue;
        // With y0 = 10 and a scale of 5, y = 12.5 gives floor(12.5 + 0.5), row 13. When the scale
        // is 0.5 or less, a position at the far edge can round to H or W, which is why the range
        // is tested again.
        const double r = std::floor((m.y - y0) * sy + 0.5), c = std::floor((m.x - x0) * sx + 0.5);
        if (!(r >= 0 && r < H && c >= 0 && c < W)) continue;
        if (counting) {
            const uint32_t row = static_cast<uint32_t>(r);
            cells.push_back(row << 16 | static_cast<uint32_t>(c));
            // Counted one slot beyond its own band, so that a running sum later turns the counts
            // into the start of each band.
            ++bandStart[(row >> shift) + 1];
            continue;
        }
        int k = 0;
        if (!s.HistogramReconMode) {
            // Index k stands for a width of k + 1 nm: 25.5 nm gives 24.5 and so kernel 24.
            // MinPlotSigma widens narrow molecules first, and the clamp keeps the index from 0 to
            // 99.
            const double kd = std::max(m.sigma * 1000.0, s.MinPlotSigma) - 1.0;
            k = kd >= 99 ? 99 : kd <= 0 ? 0 : static_cast<int>(kd);
        }
        selected.push_back({static_cast<int64_t>(r), static_cast<int64_t>(c), k});
    }
    // Has to come before the first count is written, because a late zero from the thread would
    // wipe out part of a count. It also comes before failRender, which may end the process just
    // below.
    if (faulting.joinable()) faulting.join();
    const int64_t count = static_cast<int64_t>(counting ? cells.size() : selected.size());
    if (count == 0)
        failRender("no satisfactory molecule selected for image reconstruction",
                   "No Satisfactory Molecule Selected For Image Reconstruction. Reconstruction "
                   "Terminated");
    std::printf("Plotting %d of %ld localizations\n", static_cast<int>(count),
                static_cast<long>(table.molecules.size()));
    std::fflush(stdout);
    table.molecules.clear();
    table.molecules.shrink_to_fit();

    // Gaussian plotting keeps the table order, since sums of fractional doubles can round
    // differently when their order changes. Small histograms skip the sort.
    if (s.HistogramReconMode && count > 65536) {
        // Counts do not depend on the order: plotted band after band, the
        // grid's rows stay in cache.
        if (counting) {
            // Counts of 3, 0 and 2 are stored as 0, 3, 0, 2 and become the starts 0, 3, 3, 5. Each
            // placement then advances its band's start, so cells of one band keep their order.
            for (std::size_t b = 0; b < bands; ++b) bandStart[b + 1] += bandStart[b];
            std::vector<uint32_t> byBand(cells.size());
            for (const uint32_t cell : cells) byBand[bandStart[cell >> (16 + shift)]++] = cell;
            cells.swap(byBand);
        } else {
            // The same counting sort with single rows as the bands, for histograms with too many
            // molecules for 32-bit counts.
            std::vector<int64_t> start(static_cast<std::size_t>(H) + 1, 0);
            for (const Selected& m : selected) ++start[static_cast<std::size_t>(m.row) + 1];
            for (int64_t r = 0; r < H; ++r) start[r + 1] += start[r];
            std::vector<Selected> byRow(selected.size());
            for (const Selected& m : selected) byRow[start[m.row]++] = m;
            selected.swap(byRow);
        }
    }
    bandStart = {};

    const int64_t cadence = count > 1000000 ? 10000 : 1000;
    int threshold = 10, reported = 0;
    char message[96];
    // i counts from 0, hence the + 1: the last localization gives 100. Of 2000, the one at i = 199
    // gives 10.
    auto percentAt = [count](int64_t i) {
        return static_cast<int>(double(i + 1) / double(count) * 100.0);
    };
    // The progress after localization i.
    auto progress = [&](int64_t i) {
        // A call raises the threshold by one step of 10 at most, so short runs can lag behind
        // their percentage. Cadence reports repeat the percentage of the last threshold passed, or
        // 0 before the first.
        const int percent = percentAt(i);
        const bool atThreshold = percent >= threshold, atCadence = i % cadence == 0;
        if (atThreshold || atCadence)
            std::snprintf(message, sizeof message, "Processed localization %d of %d",
                          static_cast<int>(i), static_cast<int>(count));
        if (atThreshold) {
            frame::writeStatus(message, percent);
            reported = percent;
            threshold += 10;
        }
        if (atCadence) frame::writeStatus(message, reported);
    };
    if (counting) {
        // Counts and final floats share the same 4 bytes per pixel. Even if all localizations fell
        // on one pixel the count could not overflow, as counting requires fewer than 2^32
        // molecules.
        uint32_t* counts = reinterpret_cast<uint32_t*>(values.data());
        const uint32_t* cell = cells.data();
        // The first localization from `from` on that reaches the threshold
        // (the percentage never falls), `count` when none does.
        auto firstAtThreshold = [&](int64_t from) {
            // A binary search on percentAt with the threshold as it stands at the call. For 1000
            // localizations and a threshold of 10 it returns 99.
            int64_t low = from, high = count;
            while (low < high) {
                const int64_t middle = low + (high - low) / 2;
                if (percentAt(middle) >= threshold)
                    high = middle;
                else
                    low = middle + 1;
            }
            return low;
        };
        // Only the localizations at a threshold or at the cadence report.
        int64_t atThreshold = firstAtThreshold(0);
        for (int64_t i = 0; i < count;) {
            // The cadence term is the next multiple at or after i: with a cadence of 1000, i =
            // 1001 gives 2000 and i = 1000 gives 1000 itself. Up to that event the inner loop can
            // add without any reporting test.
            const int64_t event = std::min(atThreshold, (i + cadence - 1) / cadence * cadence);
            const int64_t stop = std::min(event, count);
            for (; i < stop; ++i) ++counts[(cell[i] >> 16) * uint64_t(W) + (cell[i] & 0xffff)];
            if (i == count) break;
            ++counts[(cell[i] >> 16) * uint64_t(W) + (cell[i] & 0xffff)];
            const int before = threshold;
            progress(i);
            ++i;
            // The search starts again only after the threshold has moved. If the percentage is
            // already beyond the new one it returns i, so the next localization reports, just as
            // when progress is called for each one.
            if (threshold != before) atThreshold = firstAtThreshold(i);
        }
        cells = {};
    } else {
        double* g = grid.data();
        const int side = 2 * N + 1;
        for (int64_t i = 0; i < count; ++i) {
            const Selected& m = selected[i];
            if (s.HistogramReconMode) {
                g[m.row * W + m.column] += 1.0;
            } else {
                // Kernels lie one after another, side * side doubles each. The offsets are clipped
                // to the image, so with N = 10 and row 2 dy starts at -2; the part beyond the edge
                // is lost and the rest is not scaled up.
                const double* kernel = library.data() + std::size_t(m.kernel) * side * side;
                const int64_t dyLow = std::max<int64_t>(-N, -m.row);
                const int64_t dyHigh = std::min<int64_t>(N, H - 1 - m.row);
                const int64_t dxLow = std::max<int64_t>(-N, -m.column);
                const int64_t dxHigh = std::min<int64_t>(N, W - 1 - m.column);
                for (int64_t dy = dyLow; dy <= dyHigh; ++dy) {
                    // Both pointers stand at the centre column, so dx may be negative and index
                    // backwards within the row.
                    double* out = g + (m.row + dy) * W + m.column;
                    const double* in = kernel + (N + dy) * side + N;
                    for (int64_t dx = dxLow; dx <= dxHigh; ++dx) out[dx] += in[dx];
                }
            }
            progress(i);
        }
        selected.clear();
        selected.shrink_to_fit();
    }
    std::printf("Finished Plotting localizations\n");
    std::fflush(stdout);

    // The values, grid times gain, and their statistics.
    float vmin = 0, vmax = 0;
    double sum = 0;
    if (counting) {
        unsigned char* bytes = reinterpret_cast<unsigned char*>(values.data());
        const double gain = s.ImageGain;
        // Each pixel's count becomes its value in place.
        auto value = [bytes, gain](uint64_t p) {
            // Reads a count and leaves a float in its place, so it may run only once per pixel; a
            // second call would take the float's bits for a count. That is why pixel 0 is
            // converted on its own and the loops start at 1.
            uint32_t c;
            std::memcpy(&c, bytes + 4 * p, 4);
            const float v = static_cast<float>(double(c) * gain);
            std::memcpy(bytes + 4 * p, &v, 4);
            return v;
        };
        // With a positive gain every value is a whole multiple of the float
        // step at the smallest positive one, and below 2^28 counts their
        // total stays under 2^53 such steps: every partial sum is exact, so
        // four running sums (and minima and maxima) give the results of one
        // pass in order. Otherwise all goes through the first.
        const bool lanes = gain > 0 && count < (int64_t(1) << 28);
        const float first = value(0);
        float low[4] = {first, first, first, first}, high[4] = {first, first, first, first};
        double total[4] = {first, 0, 0, 0};
        uint64_t p = 1;
        if (lanes)
            for (; p + 4 <= pixels; p += 4)
                for (int k = 0; k < 4; ++k) {
                    const float v = value(p + k);
                    low[k] = std::min(low[k], v);
                    high[k] = std::max(high[k], v);
                    total[k] += v;
                }
        // Takes the up to three pixels left over by the groups of four, or everything after pixel
        // 0 when the lanes are not used.
        for (; p < pixels; ++p) {
            const float v = value(p);
            low[0] = std::min(low[0], v);
            high[0] = std::max(high[0], v);
            total[0] += v;
        }
        // Lanes that were not used still hold the first value and a total of 0, so folding them in
        // changes nothing.
        vmin = std::min(std::min(low[0], low[1]), std::min(low[2], low[3]));
        vmax = std::max(std::max(high[0], high[1]), std::max(high[2], high[3]));
        sum = (total[0] + total[1]) + (total[2] + total[3]);
    } else {
        // Grid and float image are both mapped from here until the release below, which is the 12
        // bytes per pixel that the memory check allowed for.
        values = ImageBuffer<float>(pixels);
        const double* g = grid.data();
        vmin = vmax = static_cast<float>(g[0] * s.ImageGain);
        for (uint64_t p = 0; p < pixels; ++p) {
            const float v = static_cast<float>(g[p] * s.ImageGain);
            values[p] = v;
            vmin = std::min(vmin, v);
            vmax = std::max(vmax, v);
            sum += v;
        }
        grid.release();
    }
    // The mean is rounded to float before the deviations are taken, and each deviation is a float
    // too. Computing them in double would change the last digits of sd.
    const float mean = static_cast<float>(sum / double(pixels));
    double squares = 0;
    for (uint64_t p = 0; p < pixels; ++p) {
        const float d = values[p] - mean;
        squares += static_cast<double>(d * d);
    }
    // Divides by one less than the number of pixels; an image of a single pixel is kept from
    // dividing by zero.
    const double sd = std::sqrt(pixels > 1 ? squares / double(pixels - 1) : squares);

    image.H = H;
    image.W = W;
    image.nx = nx;
    image.ny = ny;
    image.values = std::move(values);
    image.min = vmin;
    image.max = vmax;
    image.mean = mean;
    image.sd = sd;
}

void reconstructSuperResolutionImage(const std::string& input, const std::string& output) {
    frame::writeStatus("Reconstruction starting", 0.0);
    std::printf("Reading input Localization Data file\n");
    std::fflush(stdout);
    TableValues table;
    readTrackInfoEntity(input, table);
    Rendered image;
    renderImage(table, settings(), image);
    const Settings& s = settings();
    const int64_t H = image.H, W = image.W, nx = image.nx, ny = image.ny;
    ImageBuffer<float>& values = image.values;
    const float vmin = image.min, vmax = image.max, mean = image.mean;
    const double sd = image.sd;

    std::printf("Creating Output file %s\n", output.c_str());
    std::fflush(stdout);
    // An atomic new file: it replaces the file at the name only when complete.
    std::unique_lock<std::mutex> lock(frame::inputStreamLock());
    // The calls on this stream run under the lock. It is released by hand before failRender,
    // because a function that does not return would not run the destructor of lock.
    if (IMOpen(kStream, output.c_str(), "new_atomic") != 0) {
        lock.unlock();
        failRender("IMOpen failed", "Error In Opening Output File. Reconstruction Terminated");
    }
    // Turns a nonzero status into the end of the run: the stream is closed without IMCommit, and
    // the message names the call, as in "IMWrSec failed".
    auto step = [&lock](int status, const char* name) {
        if (status == 0) return;
        IMClose(kStream);
        lock.unlock();
        char problem[64];
        std::snprintf(problem, sizeof problem, "%s failed", name);
        failRender(problem, "Error In Creating Output File. Reconstruction Terminated");
    };
    step(IMCrHdr2(kStream, static_cast<int>(W), static_cast<int>(H), 1, 1, 1, 0, 2), "IMCrHdr2");
    // The first two are the true pixel sizes after rounding, in micrometres: 1070 nm over 54
    // pixels is about 0.0198, not the 0.02 asked for. The third is the requested size.
    const float spacing[3] = {
        static_cast<float>(table.pixelSizeX * double(nx) / double(W) / 1000.0),
        static_cast<float>(table.pixelSizeY * double(ny) / double(H) / 1000.0),
        static_cast<float>(s.TeskarPixelSize / 1000.0)};
    step(IMAlDel(kStream, spacing), "IMAlDel");
    const float wavelength = static_cast<float>(table.wavelength);
    step(IMAlWav(kStream, 1, &wavelength), "IMAlWav");
    step(IMAlWavMMM(kStream, 0, vmin, vmax, mean), "IMAlWavMMM");
    // The second entry follows the image statistics: a mean of 0.5 and an sd of 2 give 22. A
    // failure to set the scaling prints a warning and the writing goes on, unlike the calls made
    // through step.
    const float scale[4] = {0.0f, static_cast<float>(4.0 * mean + 10.0 * sd), 1.0f, 0.0f};
    if (IMAlScl(kStream, 0, scale) != 0) {
        std::fprintf(stderr, "%sreconstructSuperResolutionImage :: IMAlScl failed\n", kPrefix);
        std::printf("Warning: Error setting default display scaling. Reconstruction Terminated\n");
    }
    step(IMWrHdr2(kStream, 1), "IMWrHdr2");
    frame::reachPoint("output open");
    step(IMPosnZWT(kStream, 0, 0, 0), "IMPosnZWT");
    // The values lie row after row without gaps, W floats to a row, matching the width and height
    // given to IMCrHdr2.
    step(IMWrSec(kStream, values.data()), "IMWrSec");
    // The status is kept so that the lock can be released before failRender may end the process.
    const int committed = IMCommit(kStream);
    lock.unlock();
    if (committed != 0)
        failRender("IMOpen failed", "Error In Opening Output File. Reconstruction Terminated");
}

}  // namespace rendering
