// tramblex: turns a measured bead Z-stack (PSF) into a measured OTF file.
// Exit status 0 on success, 1 after a stop, 255 when the transform refuses
// the data. The OTF is written under an exclusive temporary name beside the
// output and renamed once complete, so a failed run leaves an earlier OTF
// untouched, also when SIGINT, SIGQUIT or SIGTERM ends the run; an output
// path held by something else than a regular file is refused before any work.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <cstddef>
#include <exception>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "frame/output_file.hpp"
#include "frame/test_point.hpp"
#include "imwin/imfile.h"
#include "otf/otf_compute.hpp"
#include "otf/otf_file.hpp"
#include "otf/psf.hpp"
#include "yqp/yqp.hpp"

namespace {

// The PSF and OTF streams stay open together for most of the run, and fft3d is handed the third
// while they are, so the three numbers must differ.
constexpr int kPsfStream = 1;
constexpr int kOtfStream = 2;
constexpr int kDiagnosticStream = 3;
// Longest file name accepted: 128 characters pass, 129 are refused.
constexpr int kNameField = 128;
// A run numbers its steps from 1 and uses at most four: the PSF as read, background removed,
// flipped or half copied, and windowed.
constexpr int kMaxSteps = 8;

const char kCopyrightTitle[] = "OTF computed by TRAMBLEX - (c) the microscope workstation authors";

// Only the presence of the switch counts. The value buffer is there because the call wants one,
// and its content is dropped.
bool has_switch(const char* sw) {
    char value[256];
    return yqp::get_charswitch(sw, int(std::strlen(sw)), value, int(sizeof value)) >= 0;
}

// The value of an integer or real switch when it parses (count > 0).
bool int_switch(const char* sw, int& value) {
    // Up to 25 numbers are taken but only the first is used. When there is none, `value` keeps
    // what the caller put in it, so callers set their default beforehand.
    int v[25] = {};
    if (yqp::get_intswitch(sw, int(std::strlen(sw)), v, 25) <= 0) return false;
    value = v[0];
    return true;
}

// -1 absent, 0 present without a number, 1 with value.
int real_switch(const char* sw, float& value) {
    float v[25] = {};
    int n = yqp::get_realswitch(sw, int(std::strlen(sw)), v, 25);
    if (n < 0) return -1;
    value = n > 0 ? v[0] : 0.0f;
    return n > 0 ? 1 : 0;
}

// A line on the error output, after what standard output holds so far.
void error_line(const std::string& text) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", text.c_str());
}

// The product of `counts` into `product`; false when it, or its size in
// bytes of `element`, does not fit a size_t.
bool counts_fit(size_t& product, std::initializer_list<size_t> counts, size_t element) {
    product = 1;
    for (size_t n : counts)
        if (__builtin_mul_overflow(product, n, &product)) return false;
    // The size in bytes can be out of range when the count is not. With 64-bit sizes, 2^60 doubles
    // are 2^63 bytes, which fit a size_t but exceed the largest ptrdiff_t by one, so they are
    // refused.
    size_t bytes = 0;
    return !__builtin_mul_overflow(product, element, &bytes) &&
           bytes <= size_t(std::numeric_limits<std::ptrdiff_t>::max());
}

std::string trimmed(const char* text, int capacity) {
    return std::string(text, size_t(yqp::lenstring(text, capacity)));
}

// One conversion, used once. The members are what has to be undone when the run ends early; the
// large buffers are locals of main(), which free themselves.
class Run {
  public:
    // Also reached when an exception leaves main(), so the temporary goes then too. After stop()
    // or a normal end this is a second cleanup, which psf_open_ keeps from closing the PSF stream
    // twice.
    ~Run() { cleanup(); }
    int main();

  private:
    // Closes the streams and removes an unfinished OTF.
    void cleanup() {
        // The writer goes before the temporary is discarded, since it works on that file.
        writer_.reset();
        if (psf_open_) IMClose(kPsfStream);
        psf_open_ = false;
        temporary_.discard();
    }
    // Made to be used as `return stop(...)`. Pass nullptr for `closing` when the error line is
    // already out. The status is usually 1, but main() also hands on the code that fft3d returned.
    int stop(int status, const char* closing) {
        if (closing) error_line(closing);
        std::fflush(stdout);
        cleanup();
        return status;
    }
    bool file_name(int index, const char* prompt, std::string& name);
    void measure_step(int number, const char* title, const char* symmetry_line);

    // Held by pointer so that it can be destroyed on its own, ahead of the rename.
    std::unique_ptr<otf::OTFWriter> writer_;
    bool psf_open_ = false;
    otf::PendingOTF temporary_;

    otf::PsfSizes sizes_;
    // Borrowed from the local `volume` in main(), which owns the memory. cleanup() must not use
    // it, because that local is already gone when the destructor runs.
    double* volume_ = nullptr;
    // Indexed by the step number that report() prints, so entry 0 stays unused.
    otf::PsfStep steps_[kMaxSteps + 1];
    int step_ = 0;
};

// Reads positional argument `index`, or asks for it with `prompt`. Either of the two lengths can
// refuse the name. `name` is set even then, because the error line quotes it.
bool Run::file_name(int index, const char* prompt, std::string& name) {
    char answer[257];
    int length = yqp::getline(answer, 256, prompt, index);
    name = trimmed(answer, length);
    if (std::max(yqp::positional_length(index), length) > kNameField) {
        error_line("TRAMBLEX: file name longer than 128 characters: " + name);
        return false;
    }
    return true;
}

// Measures the volume as it is now into steps_[number]. The report comes last because it prints
// what the two calls before it have stored. A null symmetry_line leaves out the announcement, not
// the measurement.
void Run::measure_step(int number, const char* title, const char* symmetry_line) {
    otf::PsfStep& st = steps_[number];
    otf::measure(volume_, sizes_, st, stdout);
    if (symmetry_line) std::printf("%s\n", symmetry_line);
    otf::measure_symmetry(volume_, sizes_, st, stdout);
    otf::report(number, title, st, stdout);
}

int Run::main() {
    std::printf("%s\n", std::string(72, '-').c_str());
    yqp::timed("TRAMBLEX: generate an OTF from a PSF.");

    std::string psf_name, otf_name;
    if (!file_name(1, "PSF filename: ", psf_name)) return stop(1, nullptr);
    if (!file_name(2, "OTF filename 1 (symmetric): ", otf_name)) return stop(1, nullptr);
    if (std::string refusal = frame::outputPathRefusal(otf_name); !refusal.empty()) {
        error_line(refusal);
        return stop(1, nullptr);
    }

    if (IMOpen(kPsfStream, psf_name.c_str(), "ro")) {
        error_line("Error opening PSF file: " + psf_name);
        return stop(1, nullptr);
    }
    // Set only after a successful open, so that cleanup() never closes a stream that was not
    // opened.
    psf_open_ = true;
    IMAlCon(kPsfStream, 1);
    // Every buffer below is sized from the header: it must describe the file.
    if (int rc = IMCheckDataSize(kPsfStream)) {
        error_line("ERROR: unable to read PSF file: " + psf_name + " (" + IMRtErrText(rc) + ")");
        return stop(1, nullptr);
    }

    // The OTF is built beside its final name and renamed when complete.
    writer_ = std::make_unique<otf::OTFWriter>();
    // create() answers with a reason, empty on success, while open() returns non-zero on failure.
    // The writer is not opened when there is no temporary to write to.
    if (!temporary_.create(otf_name).empty() || writer_->open(kOtfStream, temporary_.path(), 0)) {
        error_line("Error opening OTF file: " + otf_name);
        writer_.reset();
        temporary_.discard();
        return stop(1, nullptr);
    }
    // A named point at which the tests can interrupt the run: the temporary exists here and an
    // earlier OTF is still in place.
    frame::reachPoint("output open");

    int size[3], sampling[3], start[3], mode = 0;
    float hmin, hmax, hmean;
    // The OTF starts from a copy of the PSF's header, which is how the bead's title and wavelength
    // reach it.
    if (IMRdHdr(kPsfStream, size, sampling, &mode, &hmin, &hmax, &hmean) ||
        IMTrHdr(kOtfStream, kPsfStream)) {
        error_line("ERROR: unable to read PSF file.");
        return stop(1, nullptr);
    }
    IMRtSiz(kPsfStream, size, sampling, start);
    float spacing[3] = {0, 0, 0};
    IMRtDel2(kPsfStream, &spacing[0], &spacing[1], &spacing[2]);
    const double dx = spacing[0], dy = spacing[1], dz = spacing[2];

    int x0, x1, y0, y1, z0, z1;
    // Both ends of each range are 0-based and belong to the region, hence the + 1 below: -z=10:40
    // selects 31 sections, which are then padded to 32 planes.
    yqp::get_xyzswitch(x0, x1, y0, y1, z0, z1, size);
    int wave_count = 0, waves[5], t0, t1, tstep;
    yqp::get_wtswitch(kPsfStream, wave_count, waves, t0, t1, tstep);

    sizes_ = otf::PsfSizes::from_region(x1 - x0 + 1, y1 - y0 + 1, z1 - z0 + 1);
    const int nxp = sizes_.nxp, ny = sizes_.ny, nz = sizes_.nz, nr = sizes_.nr();

    // Options.
    int roll = 0;
    // Kept between 0, meaning no roll-off, and a quarter of the padded width: for 64 columns
    // padded to 66, -rolloff=100 becomes 16.
    if (int v; int_switch("-rolloff=", v)) roll = std::min(std::max(v, 0), nxp / 4);
    const bool flip = has_switch("-flip");
    bool top = has_switch("-top");
    bool bottom = has_switch("-bot");
    const bool confocal = has_switch("-cf");
    const bool copyright = has_switch("-copyright");
    int lens = 0;
    // Zero and negative numbers are ignored; lens stays 0, which leaves the copied header's lens
    // alone.
    if (int v; int_switch("-lens=", v) && v > 0) lens = v;
    const bool nosub = has_switch("-nosub");
    float sub_value = 0;
    const bool sub = real_switch("-sub=", sub_value) >= 0;
    const bool smooth = has_switch("-smooth") && !has_switch("-nosmooth");
    double ratio = 0.0;
    if (float v; real_switch("-ratio=", v) > 0) ratio = v;
    if (flip && (top || bottom)) {
        std::printf("WARNING: the -top and -bot options cannot be used with -flip\n");
        std::printf("         Copying half the PSF is not valid when flipping\n");
        std::printf("         the PSF about the central Z section.\n");
        std::printf("         The PSF will be flipped but not copied...\n");
        top = bottom = false;
    }

    std::printf(" - allocating memory...\n");
    // Sizes whose padding or products leave the integers cannot be had
    // either: they take the path of a failed allocation.
    size_t voxels = 0, table = 0, section_floats = 0;
    // A padded size that wrapped round would come out smaller than the region it must hold, which
    // the first three comparisons catch. 2LL makes the addition 64 bits wide, so the check itself
    // cannot wrap. The order matters: the products are formed only from sizes that passed.
    const bool representable =
        sizes_.nxp >= sizes_.nxs + 2LL && ny >= sizes_.ny0 && nz >= sizes_.nz0 &&
        counts_fit(voxels, {size_t(nxp), size_t(ny), size_t(nz)}, sizeof(double)) &&
        counts_fit(table, {size_t(nz), size_t(nr)}, sizeof(std::complex<double>)) &&
        counts_fit(section_floats, {size_t(std::max(nxp, nz)), size_t(std::max(ny, nr)), size_t(2)},
                   sizeof(float));
    // nothrow turns a failed allocation into a null pointer, the same result as sizes that are not
    // representable, so one test below covers both. `section` serves twice, for one PSF section
    // while reading and for the whole nz by nr table when writing, hence the larger of each pair
    // of sizes.
    std::unique_ptr<double[]> volume(representable ? new (std::nothrow) double[voxels] : nullptr);
    std::unique_ptr<float[]> section(representable ? new (std::nothrow) float[section_floats]
                                                   : nullptr);
    std::vector<std::complex<double>> H;
    std::vector<double> A;
    try {
        // Reserved now so that a shortage shows before the long work starts. A throw here drops
        // the volume, which leads into the same error path.
        H.reserve(table);
        A.reserve(table);
    } catch (const std::exception&) {
        volume.reset();
    }
    if (!volume || !section) {
        error_line(" Insufficient memory.  Use a smaller image, or obtain more memory.");
        return stop(1, "Quitting TRAMBLEX...");
    }
    volume_ = volume.get();

    std::printf(" - reading the PSF...\n");
    // The region fills only nxs by ny0 by its section count. The padding around it would otherwise
    // hold indeterminate values, as new does not clear the array.
    std::fill(volume_, volume_ + voxels, 0.0);
    const int nxs = sizes_.nxs, ny0 = sizes_.ny0;
    for (int z = z0; z <= z1; ++z) {
        if (IMPosn(kPsfStream, z, 0) ||
            IMRdPas(kPsfStream, section.get(), nxs, ny0, x0, x1, y0, y1)) {
            // The run ends as a normal one would, without an OTF.
            error_line("ERROR: unable to read PSF file.");
            std::printf("\n");
            yqp::timed("TRAMBLEX: finished.");
            return stop(1, nullptr);
        }
        for (int y = 1; y <= ny0; ++y)
            for (int x = 1; x <= nxs; ++x) {
                // The section is packed in rows of nxs values counted from 0, while x, y and the
                // volume's index count from 1.
                const float value = section[size_t(y - 1) * nxs + (x - 1)];
                // Every measurement and the transform would carry it along.
                if (!std::isfinite(value)) {
                    error_line("ERROR: the PSF holds values that are not finite numbers.");
                    return stop(1, "Quitting TRAMBLEX...");
                }
                // File sections are numbered from the start of the region: with z0 = 10, section
                // 10 fills plane 1 and section 40 plane 31.
                volume_[sizes_.index(x, y, z - z0 + 1)] = value;
            }
    }

    if (smooth) {
        std::printf(" - smoothing...\n");
        std::fflush(stdout);  // its failure line goes to the error output
        if (!otf::smoothzsections(volume_, sizes_, 3, 3, stderr))
            return stop(1, "Quitting TRAMBLEX...");
    }
    // Squared before the first statistics, so every step, the background included, describes the
    // squared bead.
    if (confocal) otf::squarepsf(volume_, sizes_);

    // Step 1 keeps the values before any background is removed. Its mean feeds the background
    // search and its range sets the threshold for the resolution limits.
    otf::PsfStep& first = steps_[step_ = 1];
    otf::calcstats(volume_, sizes_, first.min, first.max, first.mean);
    first.total = double(voxels) * first.mean;

    otf::PsfStep& second = steps_[step_ = 2];
    // -sub is tested first and so wins over -nosub. The background is estimated only when neither
    // is given.
    if (sub) {
        otf::subtract_constant(volume_, sizes_, sub_value);
        second.background = sub_value;
        std::printf(" - background subtracted =%s\n", otf::fixed(sub_value, 10, 4).c_str());
    } else if (!nosub) {
        std::printf(" - subtracting background...\n");
        second.background = otf::findandsubbkg(volume_, sizes_, first.mean);
        std::printf(" - background subtracted =%s\n", otf::fixed(second.background, 10, 4).c_str());
    }
    if (roll > 0) {
        std::printf(" - applying border roll-off (%s voxels)...\n",
                    otf::fixed_int(roll, 2).c_str());
        otf::rolloff(volume_, sizes_, roll);
    } else {
        std::printf(" - no border rolloff...\n");
    }
    measure_step(2, "Measured PSF Statistics", " - calculating axial and radial symmetry...");
    // Taken before any flip, copy or window, so the widths describe the bead as measured. The peak
    // found by the step just above is the starting point.
    otf::halfmax_measurements(volume_, sizes_, second.px, second.py, second.pz, dx, dy, dz,
                              psf_name, stdout);

    if (flip || top || bottom) {
        const otf::PsfStep& before = steps_[step_];
        if (flip) {
            otf::flippsf(volume_, sizes_);
        } else {
            // The peak's plane is rounded to the nearest whole one: 12.4 gives 12 and 12.6 gives
            // 13. With both switches given, -bot wins.
            otf::copyhalfpsf(volume_, sizes_, int(before.pz + 0.5),
                             bottom ? otf::HalfCopy::bottom : otf::HalfCopy::top, before.px,
                             before.py);
            // The copy rewrites part of a volume whose borders were already rolled off, so the
            // roll-off is applied again.
            if (roll > 0) otf::rolloff(volume_, sizes_, roll);
        }
        ++step_;
        measure_step(step_, "Modified PSF Statistics",
                     " - recalculating axial and radial symmetry...");
    }

    {
        const otf::PsfStep& latest = steps_[step_];
        otf::applywindow(volume_, sizes_, latest.px, latest.py, latest.pz, stdout);
        // The window gets a step of its own: number 3 in a plain run, 4 after a flip or half copy.
        // `latest` still refers to the step before it.
        ++step_;
        measure_step(step_, "Modified PSF Statistics", nullptr);
    }
    otf::PsfStep& last = steps_[step_];

    std::printf(" - Fourier transforming the PSF to create the OTF...\n");
    std::fflush(stdout);
    otf::FrequencySteps freq;
    // The transform works in place: afterwards each row holds nxp / 2 complex values, 33 for a
    // padded width of 66. Its error code becomes the exit status, where -1 shows as 255.
    if (int rc = otf::fft3d(-1, volume_, nxp, ny, nz, spacing, freq, kDiagnosticStream))
        return stop(rc, "Quitting...");
    std::printf(" - 3D OTF: \n");
    otf::comparerealimag(volume_, long(nxp / 2) * ny * nz);
    std::printf(" - centering OTF...\n");
    // A peak away from the origin puts a phase ramp on the transform, and values around a ring
    // would partly cancel in the radial average. The shift therefore uses the windowed step's peak
    // and comes before the averaging.
    otf::fspaceshift(volume_, nxp, ny, nz, last.px, last.py, last.pz);
    std::printf(" - radial averaging the OTF...\n");
    std::fflush(stdout);
    float out_steps[3] = {0, 0, 1};
    otf::TableStats stats;
    if (otf::radialaverage(volume_, nxp, ny, nz, freq, H, A, nr, out_steps, stats, ratio))
        return stop(1, "Quitting...");
    std::printf(" - 2D OTF: \n");
    otf::comparerealimag(reinterpret_cast<const double*>(H.data()), long(H.size()));
    last.min = stats.min;
    last.max = stats.max;
    last.mean = stats.mean;
    last.total = double(table) * stats.mean;

    std::printf(" - calculating resolution...\n");
    const double range = first.max - first.min;
    // A PSF of one constant value has no range; the huge threshold stands in for a division by
    // zero.
    const double tau = range > 0 ? 1.0 / range : 1e300;
    int ikr = 1, ikz = 1;
    otf::calculateresolution(A, nz, nr, tau, ikr, ikz);
    // The limit is an index times the frequency step, inverted: index 20 at 0.15625 cycles per um
    // is 3.125 cycles per um, printed as 0.320.
    std::printf(" - radial resolution limit: %s um / cycle\n",
                otf::fixed(1.0 / (ikr * freq.dkr()), 6, 3).c_str());
    std::printf(" - axial  resolution limit: %s um / cycle\n",
                otf::fixed(1.0 / (ikz * freq.dkz), 6, 3).c_str());

    std::printf(" - saving the modified OTF...\n");
    std::string title(79, ' ');
    if (copyright) {
        title = kCopyrightTitle;
        std::printf(" - adding the title: %s\n", title.c_str());
    }
    if (lens > 0) {
        std::printf("Setting lens ID to %d\n", lens);
        int type = 0, old_lens = 0, d1 = 0, d2 = 0;
        float v1 = 0, v2 = 0;
        // The whole record is read from the PSF and written back with only the lens replaced, so
        // its other values survive.
        IMRtDat(kPsfStream, &type, &old_lens, &d1, &d2, &v1, &v2);
        IMAlDat(kOtfStream, type, lens, d1, d2, v1, v2);
    }
    for (size_t e = 0; e < table; ++e) section[e] = float(A[e]);
    // The kz positions run fastest, nz to a row, with one row for each of the nr radii. The first
    // error is kept in rc and skips the calls after it.
    int rc = writer_->set_layout(nz, nr, 1, out_steps[0], out_steps[1], {});
    if (!rc) rc = writer_->write_section(section.get());
    if (!rc) rc = writer_->finish(title);
    // Destroyed whether or not the writing worked, and before commit(), so the writer is done with
    // the temporary when it takes the final name.
    writer_.reset();
    if (rc) {
        error_line("ERROR: unable to write OTF file: " + otf_name + " (" + IMRtErrText(rc) + ")");
        return stop(1, nullptr);
    }
    // An empty reason means the rename was done. On failure stop() discards the temporary.
    if (std::string reason = temporary_.commit(); !reason.empty()) {
        error_line("ERROR: unable to write OTF file: " + otf_name + " (" + reason + ")");
        return stop(1, nullptr);
    }

    volume.reset();
    volume_ = nullptr;
    std::printf("\n");
    yqp::timed("TRAMBLEX: finished.");
    cleanup();
    return 0;
}

}  // namespace

// The arguments must be stored before Run starts, since it reads names and switches through yqp.
// Run lives inside the try block, so an exception destroys it, and with it the temporary, before
// the message is printed.
int main(int argc, char** argv) {
    yqp::set_args(argc, argv);
    try {
        Run run;
        return run.main();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "TRAMBLEX: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "TRAMBLEX: unexpected failure\n");
    }
    return 1;
}
