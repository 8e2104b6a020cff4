// OTF file writer and reader.
#include "otf/otf_file.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "frame/output_file.hpp"
#include "imwin/imfile.h"

namespace otf {

// Closes a file that never reached finish; finish sets stream_ to 0, so a stream is not closed
// twice.
OTFWriter::~OTFWriter() {
    if (stream_) IMClose(stream_);
}

int OTFWriter::open(int stream, const std::string& path, int source_stream) {
    if (int rc = IMOpen(stream, path.c_str(), "new")) return rc;
    // Stored once the open has succeeded, so the destructor does not close a stream this object
    // failed to open. If the header transfer below fails, the stream stays open until finish or
    // the destructor.
    stream_ = stream;
    IMAlCon(stream_, 1);
    // A source stream of 0 means there is no header to copy.
    if (source_stream)
        if (int rc = IMTrHdr(stream_, source_stream)) return rc;
    return 0;
}

int OTFWriter::set_layout(int nkz, int nkr, int sections, float dkz, float dkr,
                          const std::vector<float>& waves) {
    // 103 is this class's answer to a call made without an open stream.
    if (!stream_) return 103;
    if (nkz < 1 || nkr < 1 || sections < 1) return 2;
    nkz_ = nkz;
    nkr_ = nkr;
    if (int rc = IMAlMode(stream_, 2)) return rc;
    if (!waves.empty()) {
        if (int rc = IMAlZWT2(stream_, 1, int(waves.size()), 1)) return rc;
        if (int rc = IMAlWav(stream_, int(waves.size()), waves.data())) return rc;
    }
    // The section count is set last: a measured OTF lists every wavelength
    // of its PSF and holds one section.
    const int size[3] = {nkz, nkr, sections};
    const int start[3] = {0, 0, 0};
    if (int rc = IMAlSiz(stream_, size, start)) return rc;
    return IMAlDel2(stream_, dkz, dkr, 1.0f);
}

// Expects nkz * nkr floats, so set_layout has to come first. Minimum, maximum and sum run on over
// successive sections, and finish(title) turns them into figures for the whole file.
int OTFWriter::write_section(const float* data) {
    if (!stream_ || nkz_ < 1) return 103;
    if (int rc = IMWrSec(stream_, data)) return rc;
    for (long i = 0, n = long(nkz_) * nkr_; i < n; ++i) {
        float v = data[i];
        // The first value seeds both limits, so no starting value can leak into them.
        if (count_ == 0) min_ = max_ = v;
        min_ = std::min(min_, v);
        max_ = std::max(max_, v);
        sum_ += v;
        ++count_;
    }
    return 0;
}

// Uses the figures gathered by write_section, with a mean of 0 when nothing was written.
int OTFWriter::finish(const std::string& title) {
    float mean = count_ ? float(sum_ / double(count_)) : 0.0f;
    return finish(title, min_, max_, mean);
}

int OTFWriter::finish(const std::string& title, float min, float max, float mean) {
    if (!stream_) return 103;
    int rc = IMWrHdr(stream_, title.c_str(), 1, min, max, mean);
    // The stream is closed even if the header write failed, and the header's error takes
    // precedence over the one from closing.
    int close_rc = IMClose(stream_);
    stream_ = 0;
    return rc ? rc : close_rc;
}

namespace {

// Whether an OTF is pending, for the signal handler (async-signal-safe: a
// flag, unlink through the library's table of temporaries, raise).
volatile sig_atomic_t g_pending = 0;

void remove_pending(int sig) {
    if (g_pending) frame::removePendingTemporaries();
    g_pending = 0;
    // Restoring the default action and raising the signal again ends the process by that signal,
    // so its parent sees the true cause. The signal is blocked while the handler runs and takes
    // effect on return.
    signal(sig, SIG_DFL);
    raise(sig);
}

// The flag is set on every call, but the handlers are installed once per process.
void watch() {
    static bool installed = false;
    g_pending = 1;
    if (installed) return;
    installed = true;
    struct sigaction sa {};
    sa.sa_handler = remove_pending;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM}) {
        struct sigaction old {};
        // A signal the caller ignores stays ignored.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
}

}  // namespace

PendingOTF::~PendingOTF() {
    discard();
}

// Returns an empty string on success and the reason otherwise. A temporary still held from an
// earlier call is discarded first.
std::string PendingOTF::create(const std::string& destination) {
    discard();
    if (std::string refusal = frame::outputPathRefusal(destination); !refusal.empty())
        return refusal;
    // Signals are held while the temporary exists unwatched.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGQUIT);
    sigaddset(&block, SIGTERM);
    // A signal arriving between the creation and watch would end the process and leave the
    // temporary behind. Blocked, it waits until the mask is restored, when the handler is in
    // place.
    sigprocmask(SIG_BLOCK, &block, &old);
    // Removes what a killed run left beside the destination first.
    const bool made = temporary_.create(destination);
    // Saved at once, because the calls that follow may overwrite errno.
    const int error = errno;
    if (made) watch();
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return made ? std::string() : std::string(std::strerror(error));
}

std::string PendingOTF::commit() {
    if (temporary_.path().empty()) return "no temporary file";
    std::string reason = temporary_.commit();
    // Cleared after the rename, so a signal arriving before it still finds the temporary marked
    // for removal.
    g_pending = 0;
    return reason;
}

void PendingOTF::discard() {
    if (temporary_.path().empty()) return;
    g_pending = 0;
    temporary_.discard();
}

// Picks the closest listed wavelength; on a tie the earlier one stays, as the comparison is
// strict. An empty list returns the default choice.
OTFChoice nearest_wavelength(const std::vector<float>& waves, float image_wavelength) {
    OTFChoice c;
    if (waves.empty()) return c;
    for (size_t i = 1; i < waves.size(); ++i)
        if (std::fabs(waves[i] - image_wavelength) < std::fabs(waves[c.index] - image_wavelength))
            c.index = int(i);
    c.wavelength = waves[c.index];
    // Spatial frequencies of an OTF go as one over the wavelength, so a 600 nm OTF used for a 500
    // nm image has its steps stretched by 1.2. An unset image wavelength leaves them unscaled.
    c.scale = image_wavelength > 0 ? c.wavelength / image_wavelength : 1.0f;
    return c;
}

// Bilinear interpolation in the table, with kz and kr taken by absolute value. Frequencies outside
// the table give 0, as does a table without size or steps.
float OTFData::at(float kz, float kr) const {
    if (nkz < 1 || nkr < 1 || dkz <= 0 || dkr <= 0) return 0;
    float x = std::fabs(kz) / dkz;
    float y = std::fabs(kr) / dkr;
    // Only the non-negative half of the axial axis is read.
    int half = nkz > 1 ? nkz / 2 : 1;
    // Beyond the last sample, or not a frequency at all.
    if (!(x <= float(half)) || !(y <= float(nkr - 1))) return 0;
    // Stopping one short of the end lets the last sample be reached with a fraction of 1: for nkz
    // = 64, x = 32 gives i = 31 and fx = 1.
    int i = std::min(int(x), half - 1 < 0 ? 0 : half - 1);
    int j = std::min(int(y), std::max(nkr - 2, 0));
    float fx = x - float(i), fy = y - float(j);
    auto v = [&](int a, int b) {
        // The clamps matter for a table with a single kz or kr sample, where the neighbour is the
        // sample itself.
        a = std::min(a, nkz - 1);
        b = std::min(b, nkr - 1);
        return values[size_t(b) * nkz + a];
    };
    float lo = v(i, j) + fx * (v(i + 1, j) - v(i, j));
    float hi = v(i, j + 1) + fx * (v(i + 1, j + 1) - v(i, j + 1));
    return lo + fy * (hi - lo);
}

// Loads the section whose wavelength is nearest to the image's. Returns 0, or 1 with the reason in
// error. The choice is stored before the later checks, so otf may be partly changed after a
// failure.
int read_otf(int stream, const std::string& path, float image_wavelength, OTFData& otf,
             std::string& error) {
    char text[512];
    // Copies the message and closes the stream, so each failure after the open must leave through
    // here.
    auto fail = [&](const char* message) {
        error = message;
        IMClose(stream);
        return 1;
    };
    if (IMOpen(stream, path.c_str(), "ro")) {
        error = "Unable to open OTF file: " + path;
        return 1;
    }
    IMAlCon(stream, 1);
    int size[3], sampling[3], start[3], mode = 0;
    float mn, mx, me;
    if (IMRdHdr(stream, size, sampling, &mode, &mn, &mx, &me))
        return fail(("Unable to read the header of OTF file: " + path).c_str());
    // The section buffer is sized from the header: it must describe the file.
    if (int rc = IMCheckDataSize(stream))
        return fail(("Unable to read OTF file: " + path + " (" + IMRtErrText(rc) + ")").c_str());
    IMRtSiz(stream, size, sampling, start);
    if (mode != 2) {
        std::snprintf(text, sizeof text, "OTF file %s has pixel mode %d; mode 2 (real) is needed.",
                      path.c_str(), mode);
        return fail(text);
    }
    int nw = 0;
    float waves[IM_MAX_WAVES] = {};
    IMRtWav(stream, &nw, waves);
    if (nw < 1) return fail(("OTF file " + path + " holds no wavelength.").c_str());
    // The count is limited to what the array holds before the list is copied.
    otf.choice = nearest_wavelength(std::vector<float>(waves, waves + std::min(nw, IM_MAX_WAVES)),
                                    image_wavelength);
    // The index counts wavelengths, while size[2] counts sections, and a file may list more
    // wavelengths than it has sections.
    if (otf.choice.index >= size[2]) {
        std::snprintf(text, sizeof text,
                      "OTF file %s has no section for wavelength %d (%g nm); it holds %d.",
                      path.c_str(), otf.choice.index, otf.choice.wavelength, size[2]);
        return fail(text);
    }
    float dkz = 0, dkr = 0, dz = 0;
    IMRtDel2(stream, &dkz, &dkr, &dz);
    // Written as negated comparisons so that a NaN step is refused too.
    if (!(dkz > 0) || !(dkr > 0) || size[0] < 1 || size[1] < 1)
        return fail(("OTF file " + path + " has no usable size or frequency steps.").c_str());
    otf.nkz = size[0];
    otf.nkr = size[1];
    // The steps are scaled here, so OTFData::at takes the image's own frequencies and needs no
    // wavelength.
    otf.dkz = dkz * otf.choice.scale;
    otf.dkr = dkr * otf.choice.scale;
    otf.values.assign(size_t(otf.nkz) * otf.nkr, 0.0f);
    if (IMPosn(stream, otf.choice.index, 0) || IMRdSec(stream, otf.values.data()))
        return fail(("Unable to read OTF file: " + path).c_str());
    IMClose(stream);
    return 0;
}

// Reads one complex section per band order. The status separates a file that cannot be opened, one
// that fails during reading and one that is readable but of another kind. otf is untouched until
// the header has passed its checks; a later failure may leave some bands unread.
SIBandOTFStatus read_si_band_otf(int stream, const std::string& path, int orders, SIBandOTF& otf,
                                 SIBandOTFHeader& header, std::string& error) {
    header = {};
    if (int rc = IMOpen(stream, path.c_str(), "ro")) {
        error = IMRtErrText(rc);
        return SIBandOTFStatus::OpenFailed;
    }
    auto failed = [&](const char* call, int rc) {
        error = std::string(call) + ": " + IMRtErrText(rc);
        IMClose(stream);
        return SIBandOTFStatus::ReadFailed;
    };
    if (int rc = IMAlCon(stream, 0)) return failed("IMAlCon", rc);
    int nx = 0, ny = 0, nz = 0, nw = 0, nt = 0, sequence = 0, mode = 0;
    if (int rc = IMRtXY(stream, &nx, &ny)) return failed("IMRtXY", rc);
    if (int rc = IMRtZWT(stream, &nz, &nw, &nt, &sequence)) return failed("IMRtZWT", rc);
    if (int rc = IMRtMode(stream, &mode)) return failed("IMRtMode", rc);
    float dkz = 0, dkr = 0, dz = 0;
    if (int rc = IMRtDel2(stream, &dkz, &dkr, &dz)) return failed("IMRtDel2", rc);
    // Filled in before the kind is judged, so a caller told NotBandOTF can still report what the
    // file holds.
    header.mode = mode;
    header.nzotf = nx;
    header.nrotf = ny;
    // Band orders are the file's sections, whatever its Z/W/T split.
    const long sections = long(nz) * std::max(nw, 1) * std::max(nt, 1);
    // The product is formed as a long and capped at 2^30 to fit the int field; the test below uses
    // the uncapped value.
    header.sections = int(std::min<long>(sections, 1L << 30));
    // Mode 4 is complex float. Extra sections are accepted: with orders = 3, a file of 5 sections
    // passes and its first three are read.
    if (mode != 4 || sections < orders || ny < 2 || nx < 1 || !(dkz > 0) || !(dkr > 0)) {
        IMClose(stream);
        return SIBandOTFStatus::NotBandOTF;
    }
    // The section buffers are sized from the header: it must describe the file.
    if (int rc = IMCheckDataSize(stream)) return failed("IMCheckDataSize", rc);
    otf.nzotf = nx;
    otf.nrotf = ny;
    otf.dkzotf = dkz;
    otf.dkrotf = dkr;
    otf.bands.assign(size_t(std::max(orders, 0)), {});
    for (int m = 0; m < orders; ++m) {
        otf.bands[m].assign(size_t(nx) * ny, {});
        if (int rc = IMPosn(stream, m, 0)) return failed("IMPosn", rc);
        if (int rc = IMRdSec(stream, otf.bands[m].data())) return failed("IMRdSec", rc);
    }
    IMClose(stream);
    return SIBandOTFStatus::Read;
}

}  // namespace otf
