// The Z-shift procedure. Output plane z of channel w is input plane
// z + n(w) - n_min, blended with its upper (r > 0) or lower (r < 0) input
// neighbour by the fraction |r|; the edge plane on the blend's far side is
// kept as it is. Each channel is streamed plane by plane through two buffers
// and every target plane is written once; 8- and 16-bit planes go as stored.
#include "zshift.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "imwin/imfile.h"
#include "toolframe/stored_pixels.hpp"

namespace {

// A fraction of at most this many planes counts as none: a shift of 2.00005 planes moves the
// channel by two whole planes without blending. Blend and the check for missing corrections share
// the limit, so they agree on what is a shift.
constexpr float kFractionEpsilon = 0.0001f;
// Equal to the length of ZShiftJob::shifts. The channel count is cut to it before that array is
// indexed.
constexpr int kChannels = 12;

// Running statistics of one output channel. The extremes start inverted so that the first section
// replaces both, and the section means are summed in double and divided once at the end.
struct ChannelStats {
    float min = 9999999.0f;
    float max = -9999999.0f;
    double mean_sum = 0;
};

// The input's extended-header layout, for copying one section's record.
struct Records {
    int ints = 0, floats = 0;
    std::vector<int> int_values;
    std::vector<float> float_values;
    // Either kind of value alone is enough for the records to be copied.
    bool present() const { return ints + floats > 0; }
};

// Reads one section into `plane`, in whatever form the stream's current conversion gives. A failed
// positioning skips the read, so the plane then keeps its old content.
bool read_plane(int stream, int z, int w, int t, int p, void* plane) {
    return IMPosnZWTP(stream, z, w, t, p) == 0 && IMRdSec(stream, plane) == 0;
}

using NoteFn =
    std::function<void(int z, int source_z, int w, int t, int p, float mn, float mx, float mean)>;
using WriteFn = std::function<bool(int z, int w, int t, int p, const void* plane)>;

// Whether channel w's planes blend with their upper or lower neighbour.
struct Blend {
    // At most one of the two is true. Both stay false when the fraction is within
    // kFractionEpsilon, and the channel's planes then move whole, with the weights unused.
    bool up = false, down = false;
    float keep = 1, take = 0;
    // The weights add up to 1. For r = -0.25 the blend goes down, with keep 0.75 and take 0.25, so
    // a pixel of 100 over a lower neighbour of 60 becomes 90.
    explicit Blend(float r)
        : up(std::fabs(r) > kFractionEpsilon && r > 0),
          down(std::fabs(r) > kFractionEpsilon && r < 0),
          keep(1.0f - std::fabs(r)),
          take(std::fabs(r)) {}
};

// `out` may be the same array as `current`, as in shift_floats, because each element is read
// before its own place is written. The neighbour comes through unchanged.
void blend_floats(const float* current, const float* neighbour, size_t n, float keep, float take,
                  float* out) {
    for (size_t i = 0; i < n; ++i) out[i] = keep * current[i] + take * neighbour[i];
}

// The blend of stored pixels as floats, and the same stored the way the
// section writer stores floats in range (truncated towards zero). Returns
// whether all lie within [lo, hi], where the writer clamps nothing.
template <typename T>
__attribute__((target_clones("avx2", "default"))) bool blend_of(const T* current,
                                                                const T* neighbour, size_t n,
                                                                float keep, float take, float lo,
                                                                float hi, float* out, T* stored) {
    unsigned outside = 0;
    for (size_t i = 0; i < n; ++i) {
        const float v = keep * float(current[i]) + take * float(neighbour[i]);
        out[i] = v;
        // The range test is gathered with bit operations instead of an early exit, which keeps the
        // loop free of branches and fills both outputs to the end.
        outside |= unsigned((v < lo) | (v > hi));
        // Going through int32_t keeps the conversion defined for a value outside T. Such a value
        // wraps, but then the function returns false and the caller writes `out` instead of
        // `stored`.
        stored[i] = T(int32_t(v));
    }
    return outside == 0;
}

// keep x current + take x neighbour of stored pixels, as the float blend of
// their widened values; true when `stored` holds what the writer makes of
// `out`.
bool blend_stored(const void* current, const void* neighbour, int mode, size_t n, float keep,
                  float take, float* out, void* stored) {
    // Modes other than 0 and 1 are taken as unsigned 16-bit, so a new stored mode with another
    // pixel layout needs its own case here.
    switch (mode) {
        case 0:
            return blend_of(static_cast<const uint8_t*>(current),
                            static_cast<const uint8_t*>(neighbour), n, keep, take, 0.0f, 255.0f,
                            out, static_cast<uint8_t*>(stored));
        // The lower bound is -32767, not the type's own -32768. Two neighbours of -32768 blend to
        // -32768, which counts as outside and makes the caller write the floats.
        case 1:
            return blend_of(static_cast<const int16_t*>(current),
                            static_cast<const int16_t*>(neighbour), n, keep, take, -32767.0f,
                            32767.0f, out, static_cast<int16_t*>(stored));
        default:
            return blend_of(static_cast<const uint16_t*>(current),
                            static_cast<const uint16_t*>(neighbour), n, keep, take, 0.0f, 65535.0f,
                            out, static_cast<uint16_t*>(stored));
    }
}

// Sets a stream's conversion for a scope and restores it.
class Conversion {
  public:
    // The old flag has to be fetched before the new one is set, or the destructor would put back
    // the wrong one. Flag 0 passes pixels as stored, 1 converts them to and from float.
    Conversion(int stream, int flag) : stream_(stream) {
        IMRtCon(stream_, &saved_);
        IMAlCon(stream_, flag);
    }
    // Runs on early returns too, so a failed read or write leaves the stream with the conversion
    // its owner chose.
    ~Conversion() { IMAlCon(stream_, saved_); }
    // A copy would restore the flag a second time, possibly after another scope has changed it.
    Conversion(const Conversion&) = delete;
    Conversion& operator=(const Conversion&) = delete;

  private:
    int stream_, saved_ = 1;
};

// Page-aligned planes, so that the library moves them straight between the
// file and memory.
class AlignedPlanes {
  public:
    // Each plane is rounded up to whole 4096-byte pages, so 5000 bytes take 8192, while 524288
    // stay as they are. The extra 4096 bytes leave room to move the start up to a page boundary.
    // `stride_` must be declared before `block_`, whose size is computed from it.
    AlignedPlanes(int count, size_t bytes)
        : stride_((bytes + 4095) & ~size_t(4095)), block_(stride_ * size_t(count) + 4096) {}
    unsigned char* operator[](int i) {
        // The masked negative address is the distance to the next page boundary: 4080 for an
        // address ending in 0x010, and 0 for an aligned one. The block is never resized, so the
        // pointers handed out stay valid as long as the object.
        unsigned char* base = block_.data() + (-reinterpret_cast<uintptr_t>(block_.data()) & 4095);
        return base + stride_ * size_t(i);
    }

  private:
    size_t stride_;
    std::vector<unsigned char> block_;
};

// The procedure on float planes, as the library converts them.
bool shift_floats(const ZShiftJob& job, const std::vector<int>& integral,
                  const std::vector<float>& fraction, int n_min, int nz_out, const NoteFn& note,
                  const WriteFn& write) {
    const int in = job.source;
    int nx = 0, ny = 0, nz = 0, nw = 0, nt = 0, np = 0;
    IMRtXY(in, &nx, &ny);
    IMRtZWTP2(in, &nz, &nw, &nt, &np);
    nw = std::min(nw, kChannels);
    const size_t plane_size = size_t(nx) * size_t(ny);
    std::vector<float> first(plane_size), second(plane_size);
    for (int t = 0; t < nt; ++t)
        for (int p = 0; p < np; ++p)
            for (int w = 0; w < nw; ++w) {
                // Never negative, and at most the span of the shifts, so source_z stays inside the
                // input. With 10 planes and whole shifts of 2 and -1, the output has 7 planes: the
                // first channel reads planes 3 to 9, the second 0 to 6.
                const int offset = integral[size_t(w)] - n_min;
                const Blend b(fraction[size_t(w)]);
                float* held = first.data();    // the previous input plane (down)
                float* plane = second.data();  // the plane being written
                for (int z = 0; z < nz_out; ++z) {
                    const int source_z = z + offset;
                    if (b.up) {
                        // The current plane comes in with the one above it.
                        if (z == 0 && !read_plane(in, source_z, w, t, p, held)) return false;
                        // The old output plane becomes the buffer for the next read. Each input
                        // plane is thus read once, although it serves both as a neighbour and as a
                        // plane of its own.
                        std::swap(held, plane);  // plane = input (source_z)
                        // The last output plane has no upper partner within the shared range and
                        // stays unblended. The test also keeps source_z + 1 from running past the
                        // input.
                        if (z + 1 < nz_out) {
                            if (!read_plane(in, source_z + 1, w, t, p, held)) return false;
                            // Blending in place changes only `plane`; `held` keeps the untouched
                            // input that the next step starts from.
                            blend_floats(plane, held, plane_size, b.keep, b.take, plane);
                        }
                    } else {
                        if (!read_plane(in, source_z, w, t, p, plane)) return false;
                        if (b.down && z > 0) {
                            // held is input (source_z - 1); keep this plane for the next.
                            for (size_t i = 0; i < plane_size; ++i) {
                                // The input value is saved before it is overwritten, because the
                                // next plane must blend with the original and not with this
                                // result.
                                const float current = plane[i];
                                plane[i] = b.keep * current + b.take * held[i];
                                held[i] = current;
                            }
                        } else if (b.down) {
                            // The first plane is written unblended, but it is still the lower
                            // neighbour of plane 1.
                            std::copy(plane, plane + plane_size, held);
                        }
                    }
                    float mn = 0, mx = 0, mean = 0;
                    IMCalcDen(plane, nx, ny, 0, nx - 1, 0, ny - 1, &mn, &mx, &mean);
                    if (!write(z, w, t, p, plane)) return false;
                    // Noted only after a successful write, so a failed section does not enter the
                    // statistics.
                    note(z, source_z, w, t, p, mn, mx, mean);
                }
            }
    return true;
}

// The procedure on 8- and 16-bit planes read as stored. A plane that moves
// whole is written back as it is and measured in integers; a blended one is
// made from the stored values and measured on another thread while it is
// written. The target receives what the float procedure would write.
bool shift_stored(const ZShiftJob& job, int mode, const std::vector<int>& integral,
                  const std::vector<float>& fraction, int n_min, int nz_out, const NoteFn& note,
                  const WriteFn& write) {
    const int in = job.source, out = job.target;
    int nx = 0, ny = 0, nz = 0, nw = 0, nt = 0, np = 0;
    IMRtXY(in, &nx, &ny);
    IMRtZWTP2(in, &nz, &nw, &nt, &np);
    nw = std::min(nw, kChannels);
    const size_t plane_size = size_t(nx) * size_t(ny);
    // Holds for the whole function, so every read_plane below delivers stored pixels. The caller's
    // conversion returns on exit.
    Conversion as_stored(in, 0);
    // Two planes hold input neighbours and the third receives the stored blend, so neither input
    // is overwritten.
    AlignedPlanes raw(3, plane_size * toolframe::storedWidth(mode));
    // Two float planes take turns: one may still be measured while the next blend is made in the
    // other.
    AlignedPlanes floats(2, plane_size * sizeof(float));
    int next_float = 0;
    std::vector<float> widened;

    // The statistics of the last blended plane, taken on their own thread
    // while the next is read, blended and written; noted in plane order.
    struct Measure {
        std::thread thread;
        int z = 0, source_z = 0, w = 0, t = 0, p = 0;
        float mn = 0, mx = 0, mean = 0;
        // Joins on early returns, since destroying a running std::thread ends the program.
        // `measure` is declared after the planes and so destroyed before them, which means the
        // thread is done before its buffer is freed.
        ~Measure() {
            if (thread.joinable()) thread.join();
        }
    } measure;
    // Waits for the pending measurement and notes it. A joined thread is no longer joinable, so
    // repeated calls do nothing and a plane is noted once. The note runs on the calling thread, so
    // the shared statistics need no lock.
    auto settle = [&] {
        if (!measure.thread.joinable()) return;
        measure.thread.join();
        note(measure.z, measure.source_z, measure.w, measure.t, measure.p, measure.mn, measure.mx,
             measure.mean);
    };

    auto put_whole = [&](int z, int source_z, int w, int t, int p, const void* data) {
        // The previous blended plane has to be noted before this one to keep plane order.
        settle();
        const toolframe::PixelStats st =
            toolframe::cropStored(data, mode, nx, 0, nx - 1, 0, ny - 1, nullptr);
        bool written;
        // The statistics noted below still include the -32768, just as shift_floats measures a
        // plane before the writer clamps it. The target keeps its float conversion for this write.
        if (toolframe::storedClamps(mode) && st.min < -32767.0f) {
            // The writer clamps -32768 (and reports it) only from floats.
            widened.resize(plane_size);
            toolframe::widenStored(data, mode, plane_size, widened.data());
            written = write(z, w, t, p, widened.data());
        } else {
            Conversion stored_out(out, 0);
            written = write(z, w, t, p, data);
        }
        if (written) note(z, source_z, w, t, p, st.min, st.max, st.mean);
        return written;
    };
    auto put_blend = [&](int z, int source_z, int w, int t, int p, const void* current,
                         const void* neighbour, const Blend& b) {
        // The other float plane may still be measured.
        auto* blended = reinterpret_cast<float*>(floats[next_float]);
        next_float ^= 1;
        const bool in_range =
            blend_stored(current, neighbour, mode, plane_size, b.keep, b.take, blended, raw[2]);
        // Placed after the blend so that blending overlaps with the previous measurement, but
        // before the fields and the thread are reused. Assigning to a std::thread that is still
        // joinable would end the program.
        settle();
        measure.z = z, measure.source_z = source_z, measure.w = w, measure.t = t, measure.p = p;
        // `blended` is captured by value because the local pointer is gone once put_blend returns,
        // while `measure` outlives the thread. The write below only reads the plane, so both can
        // use it at once.
        measure.thread = std::thread([&measure, blended, nx, ny] {
            IMCalcDen(blended, nx, ny, 0, nx - 1, 0, ny - 1, &measure.mn, &measure.mx,
                      &measure.mean);
        });
        bool written;
        if (in_range) {
            Conversion stored_out(out, 0);
            written = write(z, w, t, p, raw[2]);
        } else {
            written = write(z, w, t, p, blended);
        }
        // Joined without a note, so the plane that failed to be written stays out of the
        // statistics.
        if (!written) measure.thread.join();
        return written;
    };

    for (int t = 0; t < nt; ++t)
        for (int p = 0; p < np; ++p)
            for (int w = 0; w < nw; ++w) {
                const int offset = integral[size_t(w)] - n_min;
                const Blend b(fraction[size_t(w)]);
                unsigned char* current = raw[0];
                unsigned char* other = raw[1];  // the next (up) or previous (down) input
                for (int z = 0; z < nz_out; ++z) {
                    const int source_z = z + offset;
                    bool ok;
                    if (b.up) {
                        if (z == 0 && !read_plane(in, source_z, w, t, p, current)) return false;
                        if (z + 1 < nz_out) {
                            if (!read_plane(in, source_z + 1, w, t, p, other)) return false;
                            ok = put_blend(z, source_z, w, t, p, current, other, b);
                            // The upper neighbour becomes the next current plane without another
                            // read. It is still the original input, since the blend went to the
                            // third plane.
                            std::swap(current, other);
                        } else {
                            ok = put_whole(z, source_z, w, t, p, current);
                        }
                    } else {
                        if (!read_plane(in, source_z, w, t, p, current)) return false;
                        // The first plane of a downward blend has no lower partner in the shared
                        // range and goes whole.
                        ok = b.down && z > 0 ? put_blend(z, source_z, w, t, p, current, other, b)
                                             : put_whole(z, source_z, w, t, p, current);
                        // Keeps this input as the lower neighbour of the next plane; the buffer it
                        // replaces is overwritten by the next read.
                        if (b.down) std::swap(current, other);
                    }
                    if (!ok) return false;
                }
            }
    // When the last plane written was blended, as in a channel that blends down, its statistics
    // are still pending here. The caller uses them right after the return.
    settle();
    return true;
}

// The title of the shifted image, at most 79 characters.
std::string shift_title(const ZShiftJob& job, int nw, const std::vector<float>& waves,
                        const std::vector<int>& integral) {
    // These 29 characters leave 50 for the pieces.
    std::string title = "Chromatic Aberration Shifts: ";
    char piece[64];
    for (int w = 0; w < nw; ++w) {
        if (job.integral_title) {
            std::snprintf(piece, sizeof piece, "%.0f:%d ", double(waves[size_t(w)]),
                          integral[size_t(w)]);
            // The loop goes on after a piece that is too long, so a shorter one further on can
            // still be added.
            if (title.size() + std::strlen(piece) <= 79) title += piece;
        } else {
            // Shows the shift as the caller gave it, not in planes. A piece such as "525:0.2500 "
            // has 11 characters, so four fit whole and the fifth is cut after six.
            std::snprintf(piece, sizeof piece, "%.0f:%.4f ", double(waves[size_t(w)]),
                          double(job.shifts[w]));
            title += piece;
        }
    }
    return title.substr(0, 79);
}

}  // namespace

// The checks run from cheapest to most specific, and up to the header transfer below nothing is
// written to the target. After that a failure can leave it partly written, and closing it is the
// caller's task.
ZShiftResult iSaveZShiftedImage(const ZShiftJob& job) {
    const int in = job.source, out = job.target;
    int nx = 0, ny = 0, nz = 0, nw = 0, nt = 0, np = 0, sequence = 0;
    IMRtXY(in, &nx, &ny);
    IMRtZWTP(in, &nz, &nw, &nt, &np, &sequence);
    nw = std::min(nw, kChannels);

    // Only differences between channels matter, so a common shift is no work at all. A single
    // channel never enters the loop and counts as equal.
    bool all_equal = true;
    for (int w = 1; w < nw; ++w) all_equal = all_equal && job.shifts[w] == job.shifts[0];
    if (nz <= 1 || all_equal) return kZUnchanged;
    if (job.create_target && !job.create_target()) return kZFailed;

    if (job.status) job.status(99.0, "Saving Z-Shifted Image");
    float spacing[3] = {0, 0, 0};
    IMRtDel(in, spacing);
    const float dz = spacing[2];
    // The negated comparison also refuses NaN. Every shift is divided by this value, so zero must
    // not get through.
    if (!std::isfinite(dz) || !(dz > 0)) {
        std::fprintf(stderr, "iSaveZShiftedImage: Invalid Z spacing (%g) in the image.\n",
                     double(dz));
        return kZFailed;
    }

    std::vector<int> integral(size_t(nw), 0);
    std::vector<float> fraction(size_t(nw), 0.0f);
    bool any_correction = false;
    for (int w = 0; w < nw; ++w) {
        const float f = job.shifts[w] / dz;
        // A shift must be countable in planes.
        if (!(std::fabs(f) < 2147483520.0f)) {
            std::fprintf(stderr, "iSaveZShiftedImage: Invalid Z shift (%g planes) requested.\n",
                         double(f));
            return kZFailed;
        }
        // Truncation towards zero gives the fraction the sign of the shift: 2.25 splits into 2 and
        // 0.25, and -1.3 into -1 and about -0.3. That sign selects the upper or lower neighbour.
        integral[size_t(w)] = int(std::trunc(f));
        fraction[size_t(w)] = f - float(integral[size_t(w)]);
        const int magnitude = std::abs(integral[size_t(w)]);
        // The half is an integer division, so 9 planes allow a shift of 4. From 32 planes on, the
        // fixed limit of 15 is the tighter one.
        if (job.limit_shifts && (magnitude > nz / 2 || magnitude > 15)) {
            std::fprintf(stderr, "iSaveZShiftedImage: Invalid Z shift (%d pixels) requested.\n",
                         magnitude);
            return kZFailed;
        }
        any_correction = any_correction || integral[size_t(w)] != 0 ||
                         std::fabs(fraction[size_t(w)]) > kFractionEpsilon;
    }
    if (!any_correction) {
        std::fprintf(stderr, "iSaveZShiftedImage: No correction values have been specified\n");
        return kZFailed;
    }
    if (job.verbose) {
        std::printf("Shifts (integral plus fraction):");
        for (int w = 0; w < nw; ++w)
            std::printf(" %d %f |", integral[size_t(w)], double(fraction[size_t(w)]));
        std::printf("\n");
    }

    int n_min = 1000, n_max = -1000;
    float f_min = 1.0f, f_max = 0.0f;
    for (int w = 0; w < nw; ++w) {
        n_min = std::min(n_min, integral[size_t(w)]);
        n_max = std::max(n_max, integral[size_t(w)]);
        f_min = std::min(f_min, fraction[size_t(w)]);
        f_max = std::max(f_max, fraction[size_t(w)]);
    }
    if (n_min == n_max && f_max == f_min) {
        std::printf(
            "iSaveZShiftedImage: Z Shifts are identical for all channels. \n No save is "
            "necessary.\n");
        return kZUnchanged;
    }
    const int span = n_max - n_min;
    // Still needed when each shift passed the limit: with 4 planes, shifts of 2 and -2 are allowed
    // one by one but span all 4.
    if (span >= nz) {
        std::fprintf(stderr,
                     "iSaveZShiftedImage: the Z shifts span %d planes, the image has %d; no "
                     "plane is left\n",
                     span, nz);
        return kZFailed;
    }
    const int nz_out = nz - span;

    Records records;
    // A failed query is treated as an input without records, and the shift goes on.
    if (IMRtExHdrSize(in, &records.ints, &records.floats) != 0) records.ints = records.floats = 0;
    // At least one element each, so that data() is a usable address even when the input has values
    // of only one kind.
    records.int_values.assign(size_t(std::max(records.ints, 1)), 0);
    records.float_values.assign(size_t(std::max(records.floats, 1)), 0.0f);

    IMTrHdr(out, in);
    // The dimensions are set after the header transfer, which would otherwise bring back the
    // input's plane count.
    IMAlZWTP(out, nz_out, nw, nt, np, sequence);
    if (records.present() &&
        IMAlExHdrSize(out, records.ints, records.floats, nz_out * nw * nt * np) != 0) {
        std::fprintf(stderr, "iSaveZShiftedImage: extended header allocation failed\n");
        return kZFailed;
    }
    // Written before the sections with the final dimensions, and again at the end with the title
    // and statistics.
    if (IMWrHdr2(out, 1) != 0) {
        std::fprintf(stderr, "iSaveZShiftedImage: the header could not be written\n");
        return kZFailed;
    }

    std::vector<ChannelStats> stats(static_cast<size_t>(nw));

    // Section z's records (from input plane source_z) and statistics.
    auto note = [&](int z, int source_z, int w, int t, int p, float mn, float mx, float mean) {
        if (records.present() && IMRtExHdrZWTP(in, source_z, w, t, p, records.int_values.data(),
                                               records.float_values.data()) == 0)
            IMAlExHdrZWTP(out, z, w, t, p, records.int_values.data(), records.float_values.data());
        // Set after the record is copied, which would otherwise put the input section's minimum,
        // maximum and mean back.
        IMAlExHdrValueZWTP(out, z, w, t, p, 5, mn);
        IMAlExHdrValueZWTP(out, z, w, t, p, 6, mx);
        IMAlExHdrValueZWTP(out, z, w, t, p, 7, mean);
        ChannelStats& s = stats[size_t(w)];
        s.min = std::min(s.min, mn);
        s.max = std::max(s.max, mx);
        s.mean_sum += mean;
    };
    // The plane must match the conversion in force on the target: floats normally, stored pixels
    // while a Conversion with flag 0 is alive.
    auto write = [&](int z, int w, int t, int p, const void* plane) {
        if (IMPosnZWTP(out, z, w, t, p) != 0 || IMWrSec(out, plane) != 0) {
            std::fprintf(stderr, "iSaveZShiftedImage: writing section failed\n");
            return false;
        }
        return true;
    };

    int mode = 2;
    IMRtMode(in, &mode);
    const bool ok = toolframe::storedExact(mode) || toolframe::storedClamps(mode)
                        ? shift_stored(job, mode, integral, fraction, n_min, nz_out, note, write)
                        : shift_floats(job, integral, fraction, n_min, nz_out, note, write);
    if (!ok) return kZFailed;

    for (int w = 0; w < nw; ++w) {
        ChannelStats& s = stats[size_t(w)];
        // Sections are of equal size, so the mean of their means is the channel's mean. Starting
        // the product in double keeps the section count from overflowing an int.
        const float mean = float(s.mean_sum / (double(np) * nt * nz_out));
        IMAlWavMMM(out, w, s.min, s.max, mean);
        if (job.verbose)
            std::printf("Min: %f, Max: %f, Mean: %f\n", double(s.min), double(s.max), double(mean));
    }
    std::vector<float> waves(size_t(std::max(nw, 1)) + kChannels, 0.0f);
    int wave_count = 0;
    IMRtWav(in, &wave_count, waves.data());
    const std::string title = shift_title(job, nw, waves, integral);
    if (job.verbose && job.report_title) std::printf("Writing header, label = %s\n", title.c_str());
    float mn = 0, mx = 0, mean = 0;
    // The image-wide values are those of channel 0, so this has to follow the loop that sets them.
    IMRtWavMMM(out, 0, &mn, &mx, &mean);
    if (IMWrHdr(out, title.c_str(), 1, mn, mx, mean) != 0) {
        std::fprintf(stderr, "iSaveZShiftedImage: the header could not be written\n");
        return kZFailed;
    }
    return kZShifted;
}
