// secalign: aligns the sections of an image one after another along Z, W or
// T, each to its aligned neighbour, by maximising their cross-correlation
// under a shift (optionally rotation and scales). Writes the aligned image
// and a results table. Exit status 0 after a complete run, 1 after a stop
// or when an output could not be written.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "frame/test_point.hpp"
#include "imwin/imfile.h"
#include "imwin/output_file.hpp"
#include "search.hpp"
#include "yqp/yqp.hpp"

namespace {

// Aligns each section of an image to its already aligned neighbour and writes the moved sections
// with a table of their transforms. Run::main reads names and switches, opens the files, then
// walks the chosen axis and calls align for each section. align searches for the transform with
// the lowest r8eprod cost, applies it to the unprocessed pixels and keeps the result as the next
// reference. Sections must be visited in order, since g_reference, ref_proc_ and p_ carry over
// between calls. Outputs are committed only after the walk ends.
constexpr int kIn = 1, kOut = 2;
constexpr long kMaxPixels = 1397250;
constexpr size_t kBuffer = 1397280;
constexpr double kPi = 3.14159265358979323846;
const char kTitle[] = "SECALIGN: adjacent sections aligned to max cross-correlation";

// Static buffers of about 5.6 MB each, reused by every call of align. g_reference holds the
// processed reference during the search and afterwards serves as the output of imagetrans.
float g_reference[kBuffer], g_raw[kBuffer], g_current[kBuffer], g_scratch[kBuffer];

struct Settings {
    // 0 leaves shifts continuous, 1 rounds them to whole pixels, and n of 2 or more rounds them to
    // 1/n pixel.
    int subsamp = 0;
    float sub = 0;
    float power = 1;
    int searches = 4;
    bool invert = false;
    int wref = 0;
    // Number of parameters searched: 2 is shift only, 3 adds rotation, 5 adds both scales as well.
    int nparam = 2;
    bool centre_given = false;
    float cx = 0, cy = 0;
    double ftol = 1e-8;
    char separator = '\t';
    char axis = 'Z';
    bool verbose = false;
};

bool present(const char* sw) {
    char text[300];
    return yqp::get_charswitch(sw, int(std::strlen(sw)), text, int(sizeof text)) >= 0;
}

// Flushes stdout first so that messages already printed come out ahead of the closing line. The
// returned 1 is the exit status; callers close what they opened beforehand.
int stop(const char* closing) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", closing);
    return 1;
}

class Run {
  public:
    int main();

  private:
    // With a power of 1 and no subtraction, procimage skips its offset step, and negative pixels
    // keep their sign.
    bool transform_applies() const { return s_.power != 1.0f || s_.sub > 0; }
    secalign::ProcResult preprocess(float* image) {
        return secalign::procimage(image, pixels(), s_.invert, transform_applies(), s_.power,
                                   s_.sub, s_.verbose);
    }
    size_t pixels() const { return size_t(w_) * h_; }
    bool read(int z, int wv, int t, float* buffer) {
        return IMPosnZWT(kIn, z, wv, t) == 0 &&
               IMRdPas(kIn, buffer, w_, h_, xs_, xe_, ys_, ye_) == 0;
    }
    void write(int oz, int wv, int ot, const float* buffer) {
        if (!output_) return;
        IMPosnZWT(kOut, oz, out_wave(wv), ot);
        IMWrSec(kOut, buffer);
    }
    // Output wavelength index of an input wavelength number: its place among
    // the selected wavelengths in file order.
    int out_wave(int wv) const {
        // Counting smaller numbers works whatever the order of waves_, which main may change. With
        // waves_ holding 3, 0, 1, wavelength 3 maps to 2, 0 to 0 and 1 to 1.
        int index = 0;
        for (int i = 0; i < nw_; ++i)
            if (waves_[i] < wv) ++index;
        return index;
    }
    void table_line(int z, int wv, int t, const double p[5], double gain, bool limit);
    void align(int z, int wv, int t, int oz, int ot, bool first);

    Settings s_;
    bool output_ = false;
    std::FILE* table_ = nullptr;
    imwin::TemporaryFile table_file_;  // the table until it is complete
    int xs_ = 0, xe_ = 0, ys_ = 0, ye_ = 0, zs_ = 0, ze_ = 0, w_ = 0, h_ = 0;
    int nw_ = 1, waves_[5] = {0, 0, 0, 0, 0};
    // Shift in x and y, rotation in radians, then x and y scale. One section's result is the
    // starting point for the next, since the reference has already been moved into the frame of
    // the first section.
    double p_[5] = {0, 0, 0, 1, 1};
    secalign::ProcResult ref_proc_;
};

// Sends the same line to stdout and to the table. Rotation becomes degrees only here; elsewhere it
// stays in radians.
void Run::table_line(int z, int wv, int t, const double p[5], double gain, bool limit) {
    const char c = s_.separator;
    char line[512];
    std::snprintf(line, sizeof line,
                  " %4d%c%4d%c%4d%c%10.6f%c%10.6f%c%10.6f%c%10.6f%c%10.6f%c%12.6f%c%s", z, c, wv, c,
                  t, c, p[0], c, p[1], c, p[2] * 180.0 / kPi, c, p[3], c, p[4], c, gain, c,
                  limit ? "? " : "OK");
    std::printf("%s\n", line);
    std::fprintf(table_, "%s\n", line);
}

// The first section of a run becomes the reference unmoved; later ones are searched, moved and
// written. In Z and T runs the other selected wavelengths get the transform found on wv. If a
// later section cannot be read, it gets no table line, and p_ and the reference stay as they were
// for the next one.
void Run::align(int z, int wv, int t, int oz, int ot, bool first) {
    if (first) {
        for (int k = 0; k < 5; ++k) p_[k] = k < 3 ? 0 : 1;
        if (!read(z, wv, t, g_reference)) {
            std::printf(" - Error reading section (%d,%d,%d)...\n", z, wv, t);
            return;
        }
        // Must come before preprocess, which alters g_reference in place, so that the output keeps
        // the original intensities.
        write(oz, wv, ot, g_reference);
        if (s_.axis != 'W')
            for (int i = 0; i < nw_; ++i) {
                if (waves_[i] == wv) continue;
                if (read(z, waves_[i], t, g_raw)) write(oz, waves_[i], ot, g_raw);
            }
        ref_proc_ = preprocess(g_reference);
        table_line(z, wv, t, p_, 0.0, false);
        return;
    }
    if (s_.verbose) std::printf(" - reading section (%d,%d,%d)...\n", z, wv, t);
    if (!read(z, wv, t, g_raw)) {
        std::printf(" - Error reading section (%d,%d,%d)...\n", z, wv, t);
        return;
    }
    // The search uses a processed copy; g_raw stays untouched for the final transform.
    std::copy(g_raw, g_raw + pixels(), g_current);
    const secalign::ProcResult cur = preprocess(g_current);
    const double power = s_.power;
    // Product of the two processed maxima. procimage reports max before offset and power, so both
    // are applied here: max 110, offset -20 and power 2 contribute 90 squared, or 8100.
    const double emax = std::pow(double(cur.max) + cur.offset, power) *
                        std::pow(double(ref_proc_.max) + ref_proc_.offset, power);
    if (s_.verbose) std::printf(" - E* max = %g\n", emax);

    secalign::Objective o;
    o.reference = g_reference;
    o.current = g_current;
    o.scratch = g_scratch;
    o.w = w_;
    o.h = h_;
    o.cx = s_.cx;
    o.cy = s_.cy;
    o.nparam = s_.nparam;
    o.subsamp = s_.subsamp;
    o.emax = emax;
    for (size_t i = 0; i < pixels(); ++i) o.energy += double(g_current[i]) * g_current[i];
    o.verbose = s_.verbose;
    // Parameters beyond nparam are read from here and still hold their identity values, because
    // the search never changes them.
    std::copy(p_, p_ + 5, o.params);

    // Initial simplex steps: a hundredth of the width and height but at least one pixel, about 2
    // degrees of rotation, and 0.1 in scale. A width of 512 gives 512 / 100 = 5.
    const double steps[5] = {double(std::max(1, w_ / 100)), double(std::max(1, h_ / 100)),
                             0.0349066, 0.1, 0.1};
    double f_start = 0, f_best = 0;
    int status = 1;
    for (int search = 0; search < s_.searches; ++search) {
        // Each search builds a fresh simplex around the best point so far, so one that shrank too
        // early gets another chance. Vertex 0 is that point; vertex v differs from it only in
        // parameter v - 1.
        secalign::Simplex simplex;
        for (int v = 0; v <= s_.nparam; ++v) {
            for (int k = 0; k < s_.nparam; ++k) simplex.p[v][k] = p_[k];
            if (v > 0) simplex.p[v][v - 1] += steps[v - 1];
            simplex.y[v] = secalign::r8eprod(o, simplex.p[v]);
        }
        if (search == 0) f_start = simplex.y[0];
        secalign::amoeba(simplex, s_.nparam, s_.ftol, o, status);
        for (int k = 0; k < s_.nparam; ++k) p_[k] = simplex.p[0][k];
        f_best = simplex.y[0];
    }
    // Shift precision.
    for (int k = 0; k < 2; ++k) {
        if (s_.subsamp == 1) {
            p_[k] = double(std::lround(p_[k]));
        } else if (s_.subsamp >= 2) {
            // With subsamp 4, a shift of 3.3 has whole part 3, and 4 * 0.3 = 1.2 rounds to 1,
            // giving 3.25.
            const double whole = double(std::lround(p_[k]));
            p_[k] = whole + double(std::lround(s_.subsamp * (p_[k] - whole))) / s_.subsamp;
        }
    }
    // Percentage drop in cost from the starting parameters, before the shifts were rounded: 2.0
    // falling to 1.5 gives 25. It stays 0 without a search.
    double gain = 0;
    if (s_.searches >= 1 && f_start != 0 && !(p_[0] == 0 && p_[1] == 0 && p_[2] == 0))
        gain = 100.0 * (f_start - f_best) / f_start;

    // Overwrites g_reference, so it may run only after the search has finished with the old
    // reference.
    auto transform = [&](const float* in) {
        secalign::imagetrans(in, g_reference, w_, h_, float(p_[0]), float(p_[1]), float(p_[2]),
                             float(p_[3]), float(p_[4]), s_.cx, s_.cy, s_.nparam, s_.subsamp);
    };
    if (s_.axis != 'W')
        for (int i = 0; i < nw_; ++i) {
            if (waves_[i] == wv || !read(z, waves_[i], t, g_current)) continue;
            transform(g_current);
            write(oz, waves_[i], ot, g_reference);
        }
    // The searched wavelength goes last so that g_reference ends up holding it, ready to be
    // processed as the next reference.
    transform(g_raw);
    write(oz, wv, ot, g_reference);
    table_line(z, wv, t, p_, gain, s_.searches >= 1 && status == 2);
    ref_proc_ = preprocess(g_reference);
}

int Run::main() {
    std::printf("%s\n", std::string(72, '-').c_str());
    std::printf("SECALIGN: cross-correlation image alignment.\n");

    char answer[257];
    int n = yqp::getline(answer, 256, "Input filename: ", 1);
    const std::string input(answer, size_t(std::max(n, 0)));
    n = yqp::getline(answer, 256, "Output filename: ", 2);
    std::string output(answer, size_t(std::max(n, 0)));
    n = yqp::getline(answer, 256, "Results table filename: ", 3);
    const std::string table(answer, size_t(std::max(n, 0)));
    // Any name that starts with NULL turns the image output off; the table is still written.
    output_ = output.rfind("NULL", 0) != 0;
    if (output_ && (output.empty() || output == input)) {
        output = "aligned.lv";
        std::printf(" - aligned image file name:     %s\n", output.c_str());
    }

    int iv[25];
    float rv[25];
    char text[300];
    if (yqp::get_intswitch("-subsamp=", 9, iv, 25) > 0) s_.subsamp = iv[0];
    if (s_.subsamp < 0) {
        std::printf("Sorry, sub-sampling cannot be less than zero.\n");
        return stop("Quitting. (Use only positive values or zero.)");
    }
    if (yqp::get_realswitch("-sub=", 5, rv, 25) > 0) s_.sub = std::clamp(rv[0], 0.0f, 1.0f);
    s_.verbose = present("-v");
    if (yqp::get_intswitch("-searches=", 10, iv, 25) > 0) s_.searches = iv[0];
    present("-nopad");
    s_.invert = present("-invert");
    if (yqp::get_intswitch("-wref=", 6, iv, 25) > 0) s_.wref = iv[0];
    if (present("-rot")) s_.nparam = 3;
    // Tested after -rot, so -scl wins when both are given; its five parameters include rotation.
    if (present("-scl")) s_.nparam = 5;
    if (yqp::get_realswitch("-cent=", 6, rv, 25) >= 2) {
        s_.centre_given = true;
        s_.cx = rv[0];
        s_.cy = rv[1];
    }
    if (yqp::get_charswitch("-space=", 7, text, int(sizeof text)) > 0) {
        s_.separator = text[0] == 't' ? '\t' : text[0] == 's' ? ' ' : text[0];
    }
    if (yqp::get_realswitch("-power=", 7, rv, 25) > 0) s_.power = rv[0];
    if (s_.power == 0) s_.power = 1;
    if (yqp::get_realswitch("-ftol=", 6, rv, 25) > 0) s_.ftol = rv[0];
    if (present("-T")) s_.axis = 'T';
    if (present("-W")) s_.axis = 'W';
    // If several axes are given, the last test wins: Z over W, and W over T.
    if (present("-Z")) s_.axis = 'Z';

    std::printf("subsamp = %d\n", s_.subsamp);
    std::printf("subtraction offset = %g\n", s_.sub);
    std::printf("searches = %d\n", s_.searches);
    std::printf("pad edges = %d\n", 0);
    std::printf("invert = %d\n", int(s_.invert));
    std::printf("wref = %d\n", s_.wref);
    std::printf("search param =%d\n", s_.nparam);
    std::printf("power = %g\n", s_.power);
    std::printf("ftol = %g\n", s_.ftol);

    if (IMOpen(kIn, input.c_str(), "ro")) {
        std::printf("Unable to open input file: %s\n", input.c_str());
        return stop("Quitting...");
    }
    if (int rc = IMCheckDataSize(kIn)) {
        std::printf("Unable to open input file: %s\n%s\n", input.c_str(), IMRtErrText(rc));
        IMClose(kIn);
        return stop("Quitting...");
    }
    IMAlCon(kIn, 1);
    int size[3], sampling[3], mode = 0;
    float mn = 0, mx = 0, mean = 0;
    int nz = 1, nwf = 1, nt = 1, sequence = 0;
    if (IMRdHdr(kIn, size, sampling, &mode, &mn, &mx, &mean) ||
        IMRtZWT(kIn, &nz, &nwf, &nt, &sequence)) {
        std::printf("Unable to open input file: %s\n", input.c_str());
        IMClose(kIn);
        return stop("Quitting...");
    }
    int t0 = 0, t1 = 0, tinc = 1;
    yqp::get_wtswitch(kIn, nw_, waves_, t0, t1, tinc);
    const int zsize[3] = {size[0], size[1], nz};
    yqp::get_xyzswitch(xs_, xe_, ys_, ye_, zs_, ze_, zsize);
    if (s_.verbose) {
        std::printf(" - i4NW= %d\n", nw_);
        std::printf(" - i4TStart,End,Inc= %d %d %d\n", t0, t1, tinc);
        std::printf(" - i4XStart,End    = %d %d\n", xs_, xe_);
        std::printf(" - i4YStart,End    = %d %d\n", ys_, ye_);
        std::printf(" - i4ZStart,End    = %d %d\n", zs_, ze_);
    }
    tinc = std::max(tinc, 1);
    // Matches the number of steps the time loops take: 0 to 10 by 3 gives 10 / 3 + 1 = 4, for
    // times 0, 3, 6 and 9. The increment was raised to at least 1 to avoid a division by zero.
    const int ntimes = (t1 - t0) / tinc + 1;
    w_ = xe_ - xs_ + 1;
    h_ = ye_ - ys_ + 1;
    if (s_.centre_given) {
        // Sections are read as the selected region only, so a centre given in whole-image pixels
        // must lose the region's start: 300 with xs_ at 100 becomes 200.
        s_.cx -= float(xs_);
        s_.cy -= float(ys_);
    } else {
        s_.cx = float(w_ / 2);
        s_.cy = float(h_ / 2);
    }
    s_.wref = std::clamp(s_.wref, 0, std::max(nw_ - 1, 0));
    if (s_.wref != 0) {
        int* at = std::find(waves_, waves_ + nw_, s_.wref);
        // Moves the reference wavelength to the front and keeps the others in order: 0, 1, 2 with
        // wref 2 becomes 2, 0, 1. The walk takes waves_[0] as its reference.
        if (at != waves_ + nw_) std::rotate(waves_, at, at + 1);
    }
    int flags[5] = {0, 0, 0, 0, 0};
    for (int i = 0; i < nw_; ++i)
        if (waves_[i] >= 0 && waves_[i] < 5) flags[waves_[i]] = 1;

    // Tested on the selected region before any section is read, because the static buffers have a
    // fixed size. The product is formed in long so that it cannot wrap as an int.
    if (long(w_) * h_ > kMaxPixels) {
        std::printf("Sorry, maximum number of pixels is %ld !\n", kMaxPixels);
        IMClose(kIn);
        return stop("Quitting. (Expanded version of the program required.)");
    }

    if (output_) {
        // Atomic new files: each replaces the file at its name when complete.
        int rc = IMOpen(kOut, output.c_str(), "new_atomic");
        // Each checked step runs only while rc is zero, so the first failure drops through to the
        // shared cleanup.
        if (!rc) {
            IMAlCon(kOut, 1);
            rc = IMTrHdr(kOut, kIn);
        }
        if (!rc) rc = IMAlXY(kOut, w_, h_);
        if (!rc) rc = IMAlZWT(kOut, ze_ - zs_ + 1, nw_, ntimes, 0);
        if (!rc) IMTrExHdr3(kOut, kIn, zs_, ze_, 1, flags, 5, t0, t1, tinc);
        if (!rc) rc = IMWrHdr(kOut, kTitle, 1, mn, mx, mean);
        if (rc) {
            IMClose(kOut);
            IMClose(kIn);
            std::printf("Unable to open output file: %s\n", output.c_str());
            return stop("Quitting...");
        }
    }
    int table_fd = -1;
    // The order of tests matters: the temporary is created only for a non-empty name that was not
    // refused. Once fdopen succeeds, the stream owns table_fd and fclose closes it.
    table_ = table.empty() || !imwin::outputPathRefusal(table).empty() ||
                     !table_file_.create(table, &table_fd)
                 ? nullptr
                 : ::fdopen(table_fd, "w");
    if (!table_) {
        // A descriptor is left over only when fdopen failed, so it has to be closed by hand.
        if (table_fd >= 0) ::close(table_fd);
        std::printf("Unable to create results table: %s\n", table.c_str());
        if (output_) IMClose(kOut);
        IMClose(kIn);
        return stop("Quitting...");
    }
    frame::reachPoint("output open");
    {
        const char c = s_.separator;
        char header[200];
        std::snprintf(header, sizeof header, " Z%cW%cT%cdx%cdy%crot%cX_scl%cY_scl%cgain%cstatus", c,
                      c, c, c, c, c, c, c, c);
        std::printf("%s\n", header);
        std::fprintf(table_, "%s\n", header);
    }

    auto verbose_at = [&](int t, int wv, int z) {
        if (s_.verbose) std::printf("T,W,Z= %d %d %d\n", t, wv, z);
    };
    const int wref = waves_[0];
    if (s_.axis == 'Z') {
        // Each time point starts a new run at zs_. Output indices count from zero: times 2, 4, 6
        // become ot 0, 1, 2.
        for (int ot = 0, t = t0; t <= t1; t += tinc, ++ot)
            for (int z = zs_; z <= ze_; ++z) {
                verbose_at(t, wref, z);
                align(z, wref, t, z - zs_, ot, z == zs_);
            }
    } else if (s_.axis == 'W') {
        for (int ot = 0, t = t0; t <= t1; t += tinc, ++ot)
            for (int z = zs_; z <= ze_; ++z)
                for (int i = 0; i < nw_; ++i) {
                    verbose_at(t, waves_[i], z);
                    align(z, waves_[i], t, z - zs_, ot, i == 0);
                }
    } else {
        // Z is the outer loop here, so that consecutive calls follow one z through time.
        for (int z = zs_; z <= ze_; ++z)
            for (int ot = 0, t = t0; t <= t1; t += tinc, ++ot) {
                verbose_at(t, wref, z);
                align(z, wref, t, z - zs_, ot, t == t0);
            }
    }

    IMClose(kIn);
    bool failed = false;
    // A failure is noted rather than returned at once, so the table is still completed.
    if (output_ && IMCommit(kOut) != 0) {
        std::printf("Unable to write output file: %s\n", output.c_str());
        failed = true;
    }
    // The error flag must be read before fclose ends the stream; it also catches writes that
    // failed earlier. The commit is tried only if flushing and closing succeeded.
    const bool written = std::fflush(table_) == 0 && !std::ferror(table_);
    if (std::fclose(table_) != 0 || !written || !table_file_.commit().empty()) {
        std::printf("Unable to write results table: %s\n", table.c_str());
        failed = true;
    }
    if (failed) return stop("Quitting...");
    std::printf("SECALIGN: finished.\n");
    return 0;
}

// Unfinished outputs go with the process; the signal then ends it as it
// would have.
void on_signal(int signal_number) {
    // Comes before the raise because the default action ends the process without running
    // destructors.
    imwin::removePendingTemporaries();
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

}  // namespace

int main(int argc, char** argv) {
    for (int s : {SIGINT, SIGQUIT, SIGTERM}) {
        struct sigaction action {};
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        sigaction(s, &action, nullptr);
    }
    yqp::set_args(argc, argv);
    try {
        // Declared inside the try block, so its destructors have run before the message is
        // printed.
        Run run;
        return run.main();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "secalign: %s\n", e.what());
        return 1;
    }
}
