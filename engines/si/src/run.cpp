// The run of the SI reconstruction engine: files, geometry, the loop over
// time points, channels and directions, the output sections and the summary.
#include "si/run.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "frame/output_file.hpp"
#include "frame/status_file.hpp"
#include "frame/test_point.hpp"
#include "imwin/imfile.h"
#include "imwin/output_file.hpp"
#include "parallel.hpp"
#include "si/bands.hpp"
#include "si/options.hpp"

namespace si {

namespace {

// Stream numbers given to the IM calls. abort_run closes only the first two; the third is handed
// to read_si_band_otf for each stack.
constexpr int kInput = 1, kOutput = 2, kOTF = 3;

// Closes the input and output (the unfinished output goes; an earlier file
// at its name stays) and exits.
[[noreturn]] void abort_run(int status) {
    std::fflush(stdout);
    IMClose(kOutput);
    IMClose(kInput);
    std::exit(status);
}

// Prints the library warning of a failed call; true when it failed.
bool warn(const char* call, int rc) {
    // Zero is success for the IM calls. Callers also use the true result to skip a value that the
    // failed call may not have filled in.
    if (rc == 0) return false;
    std::printf("Warning (main:%s): %s\n", call, IMRtErrText(rc));
    return true;
}

// A call whose failure would leave pixels or geometry wrong ends the run.
void must(const char* call, int rc) {
    if (warn(call, rc)) abort_run(255);
}

// Writes straight to descriptor 1 instead of through stdio, because the signal handler uses it and
// a signal can arrive while stdio holds its lock or a half-filled buffer. Short writes are
// continued; an error gives up silently.
void write_text(const char* text) {
    size_t length = std::strlen(text);
    while (length > 0) {
        ssize_t n = ::write(1, text, length);
        if (n <= 0) return;
        text += n;
        length -= size_t(n);
    }
}

// Writes the decimal text at the pointer and returns the position of its terminator, so the next
// piece can be joined there. The caller must leave room for a sign, the digits and the terminator.
char* append_number(char* at, long value) {
    char digits[24];
    int n = 0;
    const bool negative = value < 0;
    // Negating in unsigned arithmetic keeps the most negative long defined, whose positive value a
    // long can't hold.
    unsigned long v = negative ? 0UL - static_cast<unsigned long>(value) : value;
    // Digits come out lowest first, so 1503 is stored as 3, 0, 5, 1 and copied back in reverse.
    // The test at the end of the loop makes zero print as "0".
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    if (negative) *at++ = '-';
    while (n) *at++ = digits[--n];
    *at = '\0';
    return at;
}

// A name from the terminal: one line, the newline dropped; "" at end of input.
std::string prompt(const char* question) {
    std::printf("%s", question);
    std::fflush(stdout);
    // Room for the longest allowed name, its newline and the terminator. A longer answer comes
    // back with kMaxPath + 1 characters and no newline, which lets the length test in the caller
    // refuse it instead of using a cut name.
    char line[kMaxPath + 2];
    if (!std::fgets(line, sizeof line, stdin)) return "";
    size_t n = std::strlen(line);
    if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
    return line;
}

// Opens the file for real and closes it at once, so permissions are tested as well as existence.
// An empty name fails here too.
bool readable(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// Band buffers of one channel's finished directions in a scratch file that
// has no name.
class ScratchFile {
  public:
    // The file has no name by now, so closing its last descriptor gives the disk space back.
    // abort_run leaves through std::exit, which doesn't destroy the run's locals; there the system
    // closes the descriptor.
    ~ScratchFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Creates the file next to the output and unlinks it while it is open. The data stays
    // reachable through fd_ alone, and no leftover has to be removed however the process ends.
    bool open_beside(const std::string& output) {
        std::string path;
        if (!frame::createTemporaryBeside(output, path, &fd_)) return false;
        ::unlink(path.c_str());
        return true;
    }
    bool is_open() const { return fd_ >= 0; }
    // Writes at the current file position, one band after another with no index. Reading must
    // therefore follow the same order of directions, with band sets of the same count and size.
    void write_bands(const BandSet& bands) {
        for (int b = 0; b < bands.count(); ++b)
            if (!transfer(bands[b], bands.floats() * sizeof(float), true)) {
                std::fprintf(stderr, "Error in writing to scratch file. Program aborted.\n");
                abort_run(255);
            }
    }
    void read_bands(const BandSet& bands) {
        for (int b = 0; b < bands.count(); ++b)
            if (!transfer(bands[b], bands.floats() * sizeof(float), false)) {
                std::fprintf(stderr, "Error in reading from scratch file. Program aborted.\n");
                abort_run(255);
            }
    }
    // Needed before the first write of each stack and again before its first read, since both
    // directions of transfer share one file position.
    void rewind() { ::lseek(fd_, 0, SEEK_SET); }

  private:
    // Repeats until all bytes are moved, because one read or write may handle only part of a large
    // band.
    bool transfer(float* data, size_t bytes, bool out) {
        char* p = reinterpret_cast<char*>(data);
        while (bytes > 0) {
            const ssize_t n = out ? ::write(fd_, p, bytes) : ::read(fd_, p, bytes);
            // A call interrupted by a signal before moving any data is simply repeated.
            if (n < 0 && errno == EINTR) continue;
            // Zero bytes counts as failure: on reading it means the file ended before the band was
            // complete, and on writing it would loop without progress.
            if (n <= 0) return false;
            p += n;
            bytes -= size_t(n);
        }
        return true;
    }
    int fd_ = -1;
};

// Statistics of one input channel, gathered over all time points. The minimum and maximum start at
// opposite extremes so that the first section replaces both, and mean_sum receives one stack mean
// per time point.
struct ChannelState {
    int wavelength = 0;
    int excitation = -1;  // -1 when the input gives none
    float min = FLT_MAX, max = -FLT_MAX;
    double mean_sum = 0;
};

// For one plane of the stack, the input section with the lowest value of extended header entry 1.
// That section later supplies the header entries of the output planes; section stays -1 when none
// was found.
struct PlaneRecord {
    int section = -1;
    double value = DBL_MAX;
};

// A NaN or infinite pixel would spread over the whole reconstruction.
bool all_finite(const std::vector<float>& pixels) {
    for (float v : pixels)
        if (!std::isfinite(v)) return false;
    return true;
}

// The text from ctime ends in a newline, which the final message of the run relies on for its line
// end.
std::string now_text() {
    const std::time_t now = std::time(nullptr);
    return std::ctime(&now);
}

}  // namespace

// Closing without IMCommit drops the unfinished file, so this has to run before the commit to have
// that effect.
void removeUnfinishedOutput() {
    IMClose(kOutput);
}

// Builds its message in a stack buffer without heap or stdio, removes the pending temporary files
// and leaves through _exit, which runs no exit handlers and flushes no streams. The status is 2
// for SIGQUIT and 1 for the other signals.
void vSignalHandler(int signal_number) {
    // The fixed texts take 18, 12 and 1 characters and each number at most 20, so with the
    // terminator the line needs no more than 72 bytes.
    char line[96];
    char* at = line;
    const char* head = "SI Reconstruction ";
    std::strcpy(at, head);
    at = append_number(at + std::strlen(head), long(::getpid()));
    std::strcpy(at, " Got signal ");
    at = append_number(at + std::strlen(" Got signal "), signal_number);
    std::strcpy(at, "\n");
    write_text(line);
    imwin::removePendingTemporaries();
    if (signal_number == SIGQUIT) {
        write_text("SI Reconstruction user-requested cancel signal.\n");
        ::_exit(2);
    }
    ::_exit(1);
}

void vUpdateStatus(float percent, const char* format, ...) {
    // Longer messages are cut to 79 characters by vsnprintf, both in the debug print and in the
    // status file.
    char message[80];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (giDebug) std::printf("------- %.2f percent done: %s\n", percent, message);
    frame::updateStatus(gcStatusFile, message, percent);
}

int runMoirex3D(int argc, char** argv) {
    // Line buffering makes each finished line appear at once even when stdout is a pipe or a file,
    // where it would otherwise be held back in large blocks.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::time_t started = std::time(nullptr);
    std::printf("Starting SI Reconstruction: %s\n\n", now_text().c_str());
    // The handlers are installed before the output is opened, so a signal at any later moment
    // finds the code that removes the temporary file already in place.
    for (int s : {SIGINT, SIGILL, SIGQUIT, SIGSEGV, SIGTERM}) {
        struct sigaction action {};
        action.sa_handler = [](int n) { vSignalHandler(n); };
        sigemptyset(&action.sa_mask);
        sigaction(s, &action, nullptr);
    }
    SIReconOptions o;
    // Nothing is open yet, so a plain return is enough here. Once the output has been asked for,
    // failures go through abort_run, which closes the files.
    if (!commandline(argc, argv, o)) return 255;
    if (giDebug) std::printf("zoomfact=%d, z_zoom=%d\n", o.rzoom, o.zzoom);
    decideThreadCount();
    vUpdateStatus(0, "Initializing...");
    IMAlPrt(0);

    // Asks only when the command line left the name empty, and checks the length of the typed
    // answer only. An empty answer passes as true; the code after each call deals with it.
    auto ask = [](std::string& name, const char* question) {
        if (!name.empty()) return true;
        name = prompt(question);
        if (name.size() <= size_t(kMaxPath)) return true;
        std::fprintf(stderr, "Error: file name longer than 255 characters: %s\n", name.c_str());
        return false;
    };
    if (!ask(o.input, " Data filename=")) return 255;
    // An empty name gets an error code without a call to IMOpen, so both cases share one message.
    // The output name below is treated the same way.
    if (int rc = o.input.empty() ? 101 : IMOpen(kInput, o.input.c_str(), "ro")) {
        std::fprintf(stderr, "Error opening input file %s.\nError: %s\n", o.input.c_str(),
                     IMRtErrText(rc));
        return 255;
    }
    // The header must describe data the file holds before anything is sized
    // from it or an output is made.
    if (int rc = IMCheckDataSize(kInput)) {
        std::fprintf(stderr, "Error opening input file %s.\nError: %s\n", o.input.c_str(),
                     IMRtErrText(rc));
        IMClose(kInput);
        return 255;
    }
    // From here on the input is open, so failures must go through abort_run instead of returning.
    if (!ask(o.output, " Output filename=")) abort_run(255);
    // An atomic new file: it replaces the file at the name only when complete.
    if (int rc = o.output.empty() ? 504 : IMOpen(kOutput, o.output.c_str(), "new_atomic")) {
        std::fprintf(stderr, "Error creating output file %s.\nError: %s\n", o.output.c_str(),
                     IMRtErrText(rc));
        abort_run(255);
    }
    if (!ask(o.otf, " OTF filename=")) abort_run(255);
    // The OTF files are opened for reading only inside the stack loop. Testing them now makes a
    // wrong name fail at once and not after earlier channels have been computed.
    if (!readable(o.otf)) {
        std::fprintf(stderr, "Error: Invalid Base OTF File %s specified.\n", o.otf.c_str());
        abort_run(255);
    }
    // The list of channel OTFs is filled from the front, and its first empty entry ends it.
    for (const OTFEntry& e : o.channel_otf) {
        if (e.wavelength == kEmptyWavelength) break;
        if (!readable(e.path)) {
            std::fprintf(stderr, "Error: Invalid Channel OTF File %s specified.\n", e.path.c_str());
            abort_run(255);
        }
    }

    // Input geometry.
    must("IMAlCon", IMAlCon(kInput, 1));
    int nx = 0, ny = 0, nz_total = 0, nw = 0, nt = 0, sequence = 0;
    must("IMRtXY", IMRtXY(kInput, &nx, &ny));
    must("IMRtZWT", IMRtZWT(kInput, &nz_total, &nw, &nt, &sequence));
    float waves[IM_MAX_WAVES] = {};
    int wave_count = 0;
    // The k0 table below has kMaxChannels entries per direction, so more channels than that can't
    // be held.
    if (nw > kMaxChannels) {
        std::fprintf(stderr, "Error: input file %s has %d wavelengths; at most %d are processed.\n",
                     o.input.c_str(), nw, kMaxChannels);
        abort_run(255);
    }
    must("IMRtWav", IMRtWav(kInput, &wave_count, waves));
    float spacing[3] = {0, 0, 0};
    must("IMRtDel", IMRtDel(kInput, spacing));
    // Sections needed for one z plane, for example 3 directions x 5 phases = 15.
    const int per_stack = o.ndirs * o.nphases;
    if (nx < 3 || ny < 3 || nx != ny) {
        std::fprintf(stderr,
                     "Error: input file %s is %d x %d pixels; square sections of at least 3 x 3 "
                     "are needed.\n",
                     o.input.c_str(), nx, ny);
        abort_run(255);
    }
    // The tests are written as !(x > 0) so that a NaN spacing is refused along with zero and
    // negative ones; infinity needs the separate isfinite tests.
    if (spacing[0] != spacing[1] || !(spacing[1] > 0) || !(spacing[2] > 0) ||
        !std::isfinite(spacing[1]) || !std::isfinite(spacing[2])) {
        std::fprintf(stderr,
                     "Error: input file %s has pixel spacings %g x %g x %g; equal positive X and Y "
                     "spacings and a positive Z spacing are needed.\n",
                     o.input.c_str(), spacing[0], spacing[1], spacing[2]);
        abort_run(255);
    }
    // Guarantees at least one full plane, so nz0 can't be 0 in the divisions and buffer sizes that
    // follow.
    if (nz_total < per_stack) {
        std::fprintf(stderr,
                     "Error: input file %s has %d sections per channel and time point; %d "
                     "directions x %d phases need at least %d.\n",
                     o.input.c_str(), nz_total, o.ndirs, o.nphases, per_stack);
        abort_run(255);
    }
    // Integer division drops an incomplete last plane: 137 sections with 15 per plane give 9
    // planes, and the last 2 sections aren't read by the main loop.
    const int nz0 = nz_total / per_stack;
    const int nz = o.zpad ? 2 * nz0 : nz0;
    // The real planes sit in the middle of the padded stack as the half-open range zstart to zend.
    // With nz0 = 9 and padding, nz is 18 and the data fills planes 4 to 12; without padding the
    // range is 0 to nz0.
    const int zstart = (nz - nz0) / 2, zend = (nz + nz0) / 2;
    // Each order above 0 needs two phases: 5 phases give orders 0 to 2, 3 phases give orders 0 and
    // 1.
    const int norders = (o.nphases + 1) / 2;
    if (giDebug) std::printf("nx=%d, ny=%d, nz0=%d, nz=%d\n", nx, ny, nz0, nz);

    std::vector<ChannelState> channels(static_cast<size_t>(nw));
    std::vector<float> out_waves;
    std::vector<int> enabled;
    for (int w = 0; w < nw; ++w) {
        // The emission wavelength sizes the bands' support.
        const bool usable = waves[w] >= 1 && waves[w] < 100000;
        // A NaN fails both comparisons and so counts as unusable. A disabled channel may have such
        // a wavelength and is recorded as 0; an enabled one ends the run just below.
        channels[w].wavelength = usable ? int(waves[w]) : 0;
        if (o.channel_enabled[w] && !usable) {
            std::fprintf(stderr,
                         "Error: input file %s gives channel %d the wavelength %g nm; an "
                         "emission wavelength of 1 to 99999 nm is needed.\n",
                         o.input.c_str(), w + 1, waves[w]);
            abort_run(255);
        }
        // The position in this list is the channel's index in the output, the entry its index in
        // the input. With channels 1 and 3 enabled, the list is 0, 2 and output channel 1 reads
        // input channel 2.
        if (o.channel_enabled[w]) {
            enabled.push_back(w);
            out_waves.push_back(waves[w]);
        }
        // Read once per channel, from its first section at the first time point. The fraction is
        // cut off, so 488.6 becomes 488; a NaN fails the comparisons and leaves the excitation at
        // -1.
        double ex = 0;
        // An excitation the int range does not hold matches no line-spacing entry.
        if (!warn("IMRtExHdrValueZWT", IMRtExHdrValueZWT(kInput, 0, w, 0, 10, &ex)) &&
            ex > INT_MIN && ex < INT_MAX)
            channels[w].excitation = int(ex);
    }
    const int nout = int(enabled.size());
    const float celly = spacing[1], cellz = spacing[2];

    // Output header.
    const int rz = o.rzoom, zz = o.zzoom;
    // The zoomed output's sizes and its section count must be ints.
    if (double(rz) * nx > INT_MAX ||
        double(zz) * nz * std::max(nout, 1) * std::max(nt, 1) > INT_MAX) {
        std::fprintf(stderr,
                     "Error: a zoom of %d laterally and %d axially makes an output of %.0f x %.0f "
                     "pixels and %.0f sections; too large.\n",
                     rz, zz, double(rz) * nx, double(rz) * ny, double(zz) * nz);
        abort_run(255);
    }
    // These products, and the section count nzb * nout * nt used below, fit in an int because the
    // test above formed them in double. One lateral test covers both sides since nx equals ny.
    const int nxb = rz * nx, nyb = rz * ny, nzb = zz * nz;
    // The input's header is transferred first; the calls after it then replace what differs in the
    // output. Moving this line down would undo them.
    must("IMTrHdr", IMTrHdr(kOutput, kInput));
    must("IMAlFileType", IMAlFileType(kOutput, 100));
    // Mode 2 is the MRC mode for 32-bit floats, the type of the sections written later.
    must("IMAlMode", IMAlMode(kOutput, 2));
    must("IMAlCon", IMAlCon(kOutput, 1));
    must("IMAlZWT", IMAlZWT(kOutput, nzb, nout, nt, sequence));
    must("IMAlExHdrType", IMAlExHdrType(kOutput, -1, 1, nzb * nout * nt));
    must("IMAlXY", IMAlXY(kOutput, nxb, nyb));
    if (nout > 0) must("IMAlWav", IMAlWav(kOutput, nout, out_waves.data()));
    // The spacing shrinks with the zoom so the physical extent stays the same: 0.08 at a zoom of 2
    // becomes 0.04.
    const float out_spacing[3] = {spacing[0] / float(rz), spacing[1] / float(rz),
                                  spacing[2] / float(zz)};
    must("IMAlDel", IMAlDel(kOutput, out_spacing));
    // The header goes out before the sections and once more at the end, when the intensity ranges
    // of the channels are known.
    must("IMWrHdr2", IMWrHdr2(kOutput, 1));
    frame::reachPoint("output open");
    {
        double stamp = 0;
        const int rc = IMRtTimeStamp(kInput, &stamp);
        // The current time is stored only when the read fails or the stamp isn't above this limit.
        if (rc != 0 || stamp <= 315561600.0) {
            std::printf(
                "Warning: No valid original time stamp found in input file. Using current time\n");
            warn("IMAlTimeStamp", IMAlTimeStamp(kOutput, double(std::time(nullptr))));
        }
    }

    std::vector<float> background(size_t(nx) * ny, o.background), gain(size_t(nx) * ny, 1.0f);
    // FFTW requires this call before any plan is made with threads, and returns zero on failure.
    if (!fftwf_init_threads()) {
        std::fprintf(stderr, "Error: Failed to initialize FFT Threads library\n");
        abort_run(255);
    }

    float drift[3][3] = {};
    if (o.driftfix) {
        // The option counts channels from 1. A number outside the input's channels falls back to
        // the first one instead of ending the run.
        int dc = o.driftchannel - 1;
        if (dc < 0 || dc >= nw) dc = 0;
        const ValueEntry* bkg = lookup(o.channel_bkg, channels[dc].wavelength);
        std::vector<float> drift_background(size_t(nx) * ny, bkg ? bkg->value : o.background);
        // The drift is determined once from this single channel, before the main loop, and the
        // result is applied to every channel and time point.
        if (determinedrift(kInput, drift, nx, ny, nz0, o.ndirs, o.nphases, drift_background.data(),
                           dc, channels[dc].wavelength, 0, celly, cellz))
            abort_run(255);
        // Starts at the second direction because the first is the reference: fixdrift_3D is called
        // only for d > 0.
        for (int d = 1; d < o.ndirs; ++d) {
            std::printf("Drift for direction %d is (%f, %f, %f) pixels\n", d + 1, drift[d][0],
                        drift[d][1], drift[d][2]);
            // A large drift gives a warning only; the correction is still applied.
            if (std::fabs(drift[d][0]) > 1 || std::fabs(drift[d][1]) > 1 ||
                std::fabs(drift[d][2]) > 1) {
                std::printf(
                    "  *** WARNING: Unusually large drift correction calculated for direction "
                    "%d\n",
                    d + 1);
                std::printf("        (Values are expected to be less than 1.0 pixels)\n");
            }
        }
    }

    // Size of one frequency pixel. For 512 pixels of 0.08 it is 1 / 40.96, about 0.0244; k0
    // vectors are kept in units of it.
    const float dkr = 1.0f / (float(ny) * celly);
    float matrix[5][5];
    // The matrix depends on the number of phases only, so one copy serves each plane, direction
    // and channel.
    makematrix(o.nphases, matrix);
    // FFTW's transforms don't divide by their size, so the scale is applied once to the pixels as
    // they are loaded. The product starts with a float, which keeps all of it out of int
    // arithmetic.
    const float norm = 1.0f / (3.0f * nx * ny * rz * rz * zz * nz);
    // The progress scale. c grows by 2 for each direction in both direction loops and by 2 for
    // saving a stack, and c / total gives the percentage shown.
    const float total = 16.0f * float(nt) * float(nout);
    float c = 0, P = 0;
    // One summary record per direction, filled in the order time point, channel, direction. The
    // last valid index remains -1 unless a k0 search sets it, and then no summary table is
    // printed.
    giMaxSummaryItems = 36 * nt;
    gsSummary.assign(size_t(giMaxSummaryItems), SISummaryRecord{});
    giSummaryIndex = 0;
    giLastValidSummaryIndex = -1;
    // Vectors fitted for each direction and output channel, kept across time points so that later
    // ones can reuse those of the first.
    float k0table[3][kMaxChannels][2] = {};
    std::vector<double> equalisation(static_cast<size_t>(nz0), 0.0);
    ScratchFile scratch;
    if (o.scratch && !scratch.open_beside(o.output)) {
        std::fprintf(stderr, "Error: could not create a scratch file beside %s: %s\n",
                     o.output.c_str(), std::strerror(errno));
        abort_run(255);
    }
    int napodize = o.inputapo;
    // A wider border than half the image would make opposite edges overlap, so 1000 on a 512 pixel
    // image becomes 256. Negative values pass unchanged, as they select another mode below.
    if (napodize > std::min(nx, ny) / 2) napodize = std::min(nx, ny) / 2;

    const Grid grid{nx, ny, nz, celly, cellz};
    std::vector<float> image(size_t(nx) * ny);

    // Each pass reconstructs one stack from reading to writing. Between passes the code here
    // carries over the channel statistics, the k0 table, the summary and the drift; the band and
    // output buffers are made anew.
    for (int t = 0; t < nt; ++t)
        for (int oc = 0; oc < nout; ++oc) {
            const int w = enabled[size_t(oc)];
            ChannelState& ch = channels[size_t(w)];
            const int W = ch.wavelength;
            std::printf("\n-----------------------------------------\n");
            std::printf("| Processing Time Point %d, Channel %d \n", t + 1, W);
            std::printf("-----------------------------------------\n");

            const OTFEntry* otf_entry = lookup(o.channel_otf, W);
            const std::string otf_path = otf_entry ? otf_entry->path : o.otf;
            std::printf("  Using OTF file %s for Channel %d\n", otf_path.c_str(), W);
            otf::SIBandOTF otf;
            otf::SIBandOTFHeader header;
            std::string error;
            // Each failing case ends in abort_run, which doesn't return, so those cases need no
            // break.
            switch (otf::read_si_band_otf(kOTF, otf_path, norders, otf, header, error)) {
                case otf::SIBandOTFStatus::Read:
                    break;
                case otf::SIBandOTFStatus::OpenFailed:
                    std::fprintf(stderr, "Error: Could not open OTF file %s.\nError: %s",
                                 otf_path.c_str(), error.c_str());
                    abort_run(255);
                case otf::SIBandOTFStatus::NotBandOTF:
                    std::fprintf(stderr,
                                 "Error: OTF file %s is not an SI band OTF (mode %d, %d x %d, %d "
                                 "sections).\n",
                                 otf_path.c_str(), header.mode, header.nzotf, header.nrotf,
                                 header.sections);
                    abort_run(255);
                case otf::SIBandOTFStatus::ReadFailed:
                    std::fprintf(stderr, "Error: OTF file %s could not be read (%s).\n",
                                 otf_path.c_str(), error.c_str());
                    abort_run(255);
            }
            // A NaN or infinity here would reach the output through the filtering just as a bad
            // pixel would.
            for (const auto& band : otf.bands)
                for (const auto& v : band)
                    if (!std::isfinite(v.real()) || !std::isfinite(v.imag())) {
                        std::fprintf(stderr,
                                     "Error: OTF file %s holds a value that is not a finite "
                                     "number.\n",
                                     otf_path.c_str());
                        abort_run(255);
                    }
            if (giDebug)
                std::printf("  nzotf=%d, dkzotf=%f, nrotf=%d, dkrotf=%f\n", otf.nzotf, otf.dkzotf,
                            otf.nrotf, otf.dkrotf);

            const ValueEntry* bkg = lookup(o.channel_bkg, W);
            std::fill(background.begin(), background.end(), bkg ? bkg->value : o.background);

            // One buffer per phase. The same memory holds the raw images, then the separated
            // bands, then their transforms.
            BandSet current(o.nphases, grid.band_floats());
            if (!current.ok()) {
                std::fprintf(stderr, "Error: Not enough memory for band buffers\n");
                abort_run(255);
            }
            auto overlaps = std::make_unique<OverlapArrays>(grid);
            if (!overlaps->ok()) {
                std::fprintf(stderr, "Not enough memory for overlap arrays\n");
                abort_run(1);
            }

            // k0 guesses of this channel.
            float length = (1.0f / o.linespacing) / dkr;
            // Line spacings are looked up by excitation, unlike the other channel options, which
            // go by the emission wavelength. A channel without an excitation keeps the general
            // value.
            const ValueEntry* ls =
                ch.excitation >= 0 ? lookup(o.channel_ex_linespacing, ch.excitation) : nullptr;
            if (ls) {
                std::printf("  Found specific linespacing value for Channel %d (EX=%d): %.4f\n", W,
                            ch.excitation, ls->value);
                length = (1.0f / ls->value) / dkr;
            }
            float angles[3] = {o.base_angles[0], o.base_angles[1], o.base_angles[2]};
            if (const K0Entry* k = lookup(o.channel_k0, W)) {
                std::printf("  Found custom k0 guess angles for Channel %d: ", W);
                for (int d = 0; d < o.ndirs; ++d) {
                    std::printf("%.6f ", k->angles[d]);
                    angles[d] = k->angles[d];
                }
                std::printf("\n");
            }
            float guess[3][2];
            // Fills all three directions whatever the option says; the loops below use only the
            // first ndirs.
            for (int d = 0; d < 3; ++d) {
                guess[d][0] = length * std::cos(angles[d]);
                guess[d][1] = length * std::sin(angles[d]);
            }
            float wiener = o.wiener;
            if (const ValueEntry* wf = lookup(o.channel_wiener, W)) {
                std::printf("  Found custom wiener filter constant for Channel %d: %.4f\n", W,
                            wf->value);
                wiener = wf->value;
            }
            std::printf("\n");

            // One entry per plane of the padded stack. Padding planes receive no section and keep
            // -1.
            std::vector<PlaneRecord> book(static_cast<size_t>(nz));
            // Running section number within this channel and time point. The phase changes
            // fastest, then the plane, then the direction: with 9 planes and 5 phases, the third
            // phase of the first plane in direction 2 is section 9 x 5 + 2 = 47.
            int s = 0;
            float k0[3][2] = {};
            cfloat amps[3][3];
            // Order 0 has amplitude 1 by definition and isn't fitted; the higher orders stay 0
            // until the fit below sets them.
            for (auto& a : amps) a[0] = 1, a[1] = a[2] = 0;
            std::vector<BandSet> kept;
            if (o.scratch) scratch.rewind();

            // Each transform runs on one thread because the phases themselves are transformed side
            // by side further down.
            fftwf_plan_with_nthreads(1);
            // The plan is made on the first buffer but executed on the others too, and on the
            // buffers that replace them after each direction. FFTW allows this only for arrays of
            // the same layout and alignment, transformed in place like the first.
            fftwf_plan forward =
                fftwf_plan_dft_r2c_3d(nz, ny, nx, current[0],
                                      reinterpret_cast<fftwf_complex*>(current[0]), FFTW_ESTIMATE);
            // An in-place real transform needs rows of 2 * (nx / 2 + 1) floats, 514 for 512
            // pixels, so buffer rows are longer than image rows. Indexing with nx instead would
            // shift each row after the first.
            const size_t stride = size_t(grid.rowstride());
            const size_t plane_floats = stride * ny;

            // Loads, separates, transforms and fits one direction after another. Filtering waits
            // for a second loop, since it is given the k0 vectors and amplitudes of all
            // directions.
            for (int d = 0; d < o.ndirs; ++d) {
                std::printf("----- Processing Time %d, Channel %d, Direction %d\n", t + 1, W,
                            d + 1);
                vUpdateStatus(P, "Reading Input for W=%d T=%d dir=%d", W, t + 1, d + 1);
                for (int z = zstart; z < zend; ++z) {
                    for (int p = 0; p < o.nphases; ++p) {
                        double stamp = DBL_MAX;
                        // Keeps the section with the lowest value among the phases and directions
                        // of this plane. The strict comparison lets the earlier section win a tie,
                        // and a failed read leaves the record alone.
                        if (!warn("IMRtExHdrValueZWT",
                                  IMRtExHdrValueZWT(kInput, s, w, t, 1, &stamp)) &&
                            stamp < book[size_t(z)].value) {
                            book[size_t(z)].value = stamp;
                            book[size_t(z)].section = s;
                        }
                        must("IMPosnZWT", IMPosnZWT(kInput, s, w, t));
                        must("IMRdSec", IMRdSec(kInput, image.data()));
                        if (!all_finite(image)) {
                            std::fprintf(stderr,
                                         "Error: section %d of input file %s holds a pixel that "
                                         "is not a finite number.\n",
                                         s, o.input.c_str());
                            abort_run(255);
                        }
                        ++s;
                        // Tests only the very last pixel of the section: an exact -1 there is
                        // replaced by its left neighbour before the background is subtracted.
                        if (image[size_t(nx) * ny - 1] == -1.0f)
                            image[size_t(nx) * ny - 1] = image[size_t(nx) * ny - 2];
                        float* dst = current[p] + size_t(z) * plane_floats;
                        for (int y = 0; y < ny; ++y) {
                            float* row = dst + size_t(y) * stride;
                            const float* in = image.data() + size_t(y) * nx;
                            const float* bg = background.data() + size_t(y) * nx;
                            if (o.usecorr) {
                                const float* gn = gain.data() + size_t(y) * nx;
                                for (int x = 0; x < nx; ++x)
                                    row[x] = (in[x] - bg[x]) * gn[x] * norm;
                            } else {
                                for (int x = 0; x < nx; ++x) row[x] = (in[x] - bg[x]) * norm;
                            }
                            // The floats past the last pixel belong to the transform's layout.
                            // Clearing them gives the padding loop below, which runs over whole
                            // planes, defined values to blend.
                            for (size_t x = size_t(nx); x < stride; ++x) row[x] = 0;
                        }
                        // Zero or more is a border width, -1 selects the cosine window, and lower
                        // values leave the image as it is.
                        if (napodize >= 0)
                            apodize(napodize, nx, ny, dst);
                        else if (napodize == -1)
                            cosapodize(nx, ny, dst);
                    }
                    // Scales each phase image so that its sum matches a reference: the first phase
                    // of direction 1 at the same plane, or at the first plane when the option is
                    // 2. A sum of 2 against a reference of 3 gives the factor 1.5.
                    if (o.equalize) {
                        double sums[5];
                        for (int p = 0; p < o.nphases; ++p) {
                            const float* src = current[p] + size_t(z) * plane_floats;
                            double sum = 0;
                            // Sums only the nx real pixels of each row, in double so that many
                            // small values don't get lost.
                            for (int y = 0; y < ny; ++y)
                                for (int x = 0; x < nx; ++x) sum += src[size_t(y) * stride + x];
                            sums[p] = sum;
                        }
                        // The references are stored during direction 1 and reused by the later
                        // ones. The first plane is handled first, so entry 0 is ready when option
                        // 2 needs it.
                        if (d == 0) equalisation[size_t(z - zstart)] = sums[0];
                        const double reference =
                            o.equalize == 2 ? equalisation[0] : equalisation[size_t(z - zstart)];
                        for (int p = 0; p < o.nphases; ++p) {
                            // A phase image summing to 0 has no level to match.
                            if (float(sums[p]) == 0) continue;
                            const float f = float(reference) / float(sums[p]);
                            float* dst = current[p] + size_t(z) * plane_floats;
                            for (int y = 0; y < ny; ++y)
                                for (int x = 0; x < nx; ++x) dst[size_t(y) * stride + x] *= f;
                        }
                    }
                    // Combines the phase images of one plane, so all of them must be loaded and
                    // equalised by now. From here on the buffers hold bands instead of phases.
                    separate(nx, ny, z, d, o.nphases, current.data(), matrix);
                }
                // The transform treats the stack as periodic, so the empty planes blend from the
                // last real plane around the end to the first. With 8 real planes in 16, the
                // weight of the first plane is 1/8 to 4/8 over planes 12 to 15 and 4/8 to 7/8 over
                // planes 0 to 3.
                if (o.zpad) {
                    const int pad = nz - nz0;
                    for (int p = 0; p < o.nphases; ++p) {
                        const float* first = current[p] + size_t(zstart) * plane_floats;
                        const float* last = current[p] + size_t(zend - 1) * plane_floats;
                        auto fill = [&](int z, float f) {
                            float* dst = current[p] + size_t(z) * plane_floats;
                            for (size_t i = 0; i < plane_floats; ++i)
                                dst[i] = f * first[i] + (1 - f) * last[i];
                        };
                        for (int z = 0; z < zstart; ++z) fill(z, float(z + pad / 2) / float(pad));
                        for (int z = zend; z < nz; ++z) fill(z, float(z - zend + 1) / float(pad));
                    }
                }
                vUpdateStatus((c + 1) / total * 100, "Forward FFT W=%d T=%d dir=%d", W, t + 1,
                              d + 1);
                if (giDebug) std::printf("Starting big 3D ffts...\n");
                // Each chunk touches only its own buffer, and FFTW lets several threads execute
                // one plan at once on different arrays.
                parallel_chunks(o.nphases, [&](int p) {
                    fftwf_execute_dft_r2c(forward, current[p],
                                          reinterpret_cast<fftwf_complex*>(current[p]));
                });
                if (giDebug) std::printf("Finished with big 3D ffts.\n");
                c += 2;
                P = c / total * 100;
                vUpdateStatus(P, "Doing k0 Search for W=%d T=%d dir=%d", W, t + 1, d + 1);

                // k0 is fitted at the first time point, or at each one if asked. Otherwise the
                // vector stored for this direction and channel is used again, while the amplitudes
                // are still measured anew.
                const bool fit_here = t == 0 || o.refine_all_timepoints;
                if (fit_here) {
                    k0[d][0] = guess[d][0];
                    k0[d][1] = guess[d][1];
                    std::printf("  k0guess[direction %d]= (%f, %f)\n", d + 1, k0[d][0], k0[d][1]);
                } else {
                    k0[d][0] = k0table[d][oc][0];
                    k0[d][1] = k0table[d][oc][1];
                }
                // Done on the transformed bands and before the fit, so that k0 and the amplitudes
                // are measured on the corrected data.
                if (o.driftfix && d > 0) fixdrift_3D(current.data(), d, norders, drift, grid);
                if (o.makemodel)
                    makemodeldata(k0[d], grid, otf.dkzotf, otf.dkrotf, current.data(), norders, otf,
                                  W, o.twolenses);

                // Holds pointers to buffers owned by this loop, so it is built again for each
                // direction: after a direction is kept, current refers to new memory.
                FitInputs fit;
                fit.g = grid;
                fit.bands = current.data();
                fit.overlaps = overlaps.get();
                fit.otf = &otf;
                fit.wavelength = W;
                fit.twolens = o.twolenses;
                fit.norders = norders;
                // Without a search k0 is taken as known, and only the amplitudes of orders 1 and
                // up are measured at that position.
                if (!o.k0search || !fit_here) {
                    std::printf("  Known k0 for direction %d = (%f,%f) \n", d + 1, k0[d][0],
                                k0[d][1]);
                    // The option belongs to the whole run, so it stays set for later directions
                    // and stacks.
                    o.recalcarray = 1;
                    for (int m = 1; m < norders; ++m) {
                        amps[d][m] = findrealspacemodamp(fit, m, k0[d], true);
                        if (giDebug)
                            std::printf("  modamp mag=%f, phase=%f\n\n", std::abs(amps[d][m]),
                                        std::arg(amps[d][m]));
                    }
                    if (fit_here) {
                        k0table[d][oc][0] = k0[d][0];
                        k0table[d][oc][1] = k0[d][1];
                    }
                } else {
                    // Moves k0 from the guess to the best position it finds. The distance is taken
                    // from that result, before the refinement below changes k0 again.
                    findk0(fit, k0[d]);
                    std::printf("  after search: k0[direction %d] = (%f,%f)\n", d + 1, k0[d][0],
                                k0[d][1]);
                    const float distance =
                        std::hypot(k0[d][0] - guess[d][0], k0[d][1] - guess[d][1]);
                    // Above 2 pixels only the warning is added; the found vector is used all the
                    // same.
                    if (distance > 2.0f) std::printf("  *** WARNING:");
                    std::printf("  Best fit for k0 is %f pixels from expected value.\n", distance);
                    if (giSummaryIndex < giMaxSummaryItems) {
                        gsSummary[size_t(giSummaryIndex)].k0distance = distance;
                        giLastValidSummaryIndex = giSummaryIndex;
                    }
                    if (giDebug) std::printf("before fitk0andmodamp\n");
                    // A search that ended more than one pixel from the guess turns recalculation
                    // on, even if the options had it off.
                    if (o.recalcarray == 0 && distance > 1.0f) o.recalcarray = 1;
                    fitk0andmodamps(fit, k0[d], amps[d], o.recalcarray);
                    std::printf("  after refine: k0[direction %d] = (%f,%f)\n", d + 1, k0[d][0],
                                k0[d][1]);
                    k0table[d][oc][0] = k0[d][0];
                    k0table[d][oc][1] = k0[d][1];
                }
                // Replaces the magnitude of each fitted amplitude and keeps its phase: a magnitude
                // of 0.4 forced to 0.8 is multiplied by 2. An amplitude of 0 has no phase and
                // would divide by zero, so it is left alone. The first forced value switches this
                // on for all orders.
                if (o.forced_amplitude[0] > 0 && norders > 1)
                    for (int m = 1; m < norders; ++m) {
                        const float magnitude = std::abs(amps[d][m]);
                        if (magnitude > 0) amps[d][m] *= o.forced_amplitude[m - 1] / magnitude;
                        if (giDebug)
                            std::printf("  modamp mag=%f, phase=%f  \n", std::abs(amps[d][m]),
                                        std::arg(amps[d][m]));
                    }
                // The last direction stays in current, as the filter loop starts with it. Only the
                // earlier ones are set aside, on disk or in memory.
                if (d < o.ndirs - 1) {
                    if (o.scratch) {
                        scratch.write_bands(current);
                    } else {
                        // Moving hands the buffers over without a copy and leaves current empty,
                        // so a new set is needed for the next direction. The position in kept
                        // equals the direction number.
                        kept.push_back(std::move(current));
                        current = BandSet(o.nphases, grid.band_floats());
                        if (!current.ok()) {
                            std::fprintf(stderr,
                                         "Error: Not enough memory for bands after direction %d\n",
                                         d + 1);
                            abort_run(255);
                        }
                    }
                }
                std::printf("\n");
                // Advances even when no search was made, so that a record's position always
                // follows from time point, channel and direction, as the summary at the end
                // expects.
                if (giSummaryIndex < giMaxSummaryItems) ++giSummaryIndex;
            }
            fftwf_destroy_plan(forward);
            // Frees the overlap arrays before the two zoomed buffers are allocated, which lowers
            // the peak memory.
            overlaps.reset();
            if (o.scratch) scratch.rewind();

            // Computed in size_t since the voxel count can exceed an int. An output of 1024 x 1024
            // x 18 has 18874368 voxels: about 151 MB for the complex buffer and 75 MB for the real
            // one.
            const size_t big_count = size_t(nxb) * nyb * nzb;
            cfloat* bigbuffer = static_cast<cfloat*>(fftwf_malloc(big_count * sizeof(cfloat)));
            if (!bigbuffer) {
                std::fprintf(stderr, "Error: Not enough memory for bigbuffer\n");
                abort_run(1);
            }
            float* outbuffer = static_cast<float*>(fftwf_malloc(big_count * sizeof(float)));
            if (!outbuffer) {
                fftwf_free(bigbuffer);
                std::fprintf(stderr, "Error: Not enough memory for outbuffer\n");
                abort_run(1);
            }
            // The buffer is passed on for each direction in turn and collects their contributions,
            // so it must start at zero.
            std::memset(static_cast<void*>(outbuffer), 0, big_count * sizeof(float));
            const ComplexTransform3D backward(nxb, nyb, nzb, FFTW_BACKWARD);

            FilterInputs filter;
            filter.g = grid;
            filter.ndirs = o.ndirs;
            filter.norders = norders;
            filter.otf = &otf;
            filter.k0 = k0;
            filter.amplitudes = amps;
            filter.wavelength = W;
            filter.apodize = o.apodize_output;
            filter.suppress = o.suppress;
            filter.twolens = o.twolenses;
            filter.wiener = wiener;
            for (int i = 0; i < o.ndirs; ++i) {
                // Starts with the last direction, whose bands are still in current, then takes the
                // others in the order they were stored: 2, 0, 1 for three directions. With a
                // scratch file another order would overwrite current too early or read the wrong
                // bands.
                const int d = (o.ndirs - 1 + i) % o.ndirs;
                vUpdateStatus((c + 1) / total * 100, "Filtering Bands for W=%d T=%d dir=%d", W,
                              t + 1, i + 1);
                if (giDebug)
                    std::printf("  for direction %d, do filterbands() and assemblerealspace()\n",
                                d + 1);
                float* const* bands = current.data();
                if (d != o.ndirs - 1) {
                    if (o.scratch)
                        scratch.read_bands(current);
                    else
                        bands = kept[size_t(d)].data();
                }
                if (giDebug) std::printf("before filterbands\n");
                // Filtering changes the bands in place, and the assembly below takes the same
                // buffers, so the two calls can't be swapped.
                filterbands(d, bands, filter);
                c += 2;
                std::printf("  Assembling Bands for W=%d T=%d dir=%d\n", W, t + 1, i + 1);
                vUpdateStatus(c / total * 100, "Assembling Bands for W=%d T=%d dir=%d", W, t + 1,
                              i + 1);
                if (giDebug) std::printf("before assemblerealspacebands\n");
                assemblerealspacebands(d, outbuffer, bigbuffer, bands, o.ndirs, norders, k0, grid,
                                       backward, rz, zz);
                // Releases a stored direction as soon as it has been used, so memory use falls as
                // the loop goes on.
                if (!o.scratch && d != o.ndirs - 1) kept[size_t(d)] = BandSet();
            }
            fftwf_free(bigbuffer);
            if (giDebug) std::printf("before write\n");
            // Raises the whole stack so that its lowest value becomes 0: with a lowest value of
            // -3, each voxel gains 3. This choice goes before the other one, which sets negative
            // voxels to 0 and leaves the rest.
            if (o.correct_negative) {
                float lowest = FLT_MAX;
                for (size_t i = 0; i < big_count; ++i) lowest = std::min(lowest, outbuffer[i]);
                if (lowest < 0)
                    for (size_t i = 0; i < big_count; ++i) outbuffer[i] -= lowest;
            } else if (o.discard_negative) {
                for (size_t i = 0; i < big_count; ++i)
                    if (outbuffer[i] < 0) outbuffer[i] = 0;
            }

            vUpdateStatus((c + 1) / total * 100, "Saving Reconstructed Stack for W=%d T=%d", W,
                          t + 1);
            std::printf("\n  Saving Reconstructed Z Stack for W=%d T=%d\n", W, t + 1);
            double stack_sum = 0;
            const size_t out_plane = size_t(nxb) * nyb;
            for (int z = 0; z < nzb; ++z) {
                const float* section = outbuffer + size_t(z) * out_plane;
                must("IMPosnZWT", IMPosnZWT(kOutput, z, oc, t));
                must("IMWrSec", IMWrSec(kOutput, section));
                float mn = 0, mx = 0, me = 0;
                warn("IMCalcDen",
                     IMCalcDen(section, nxb, nyb, 0, nxb - 1, 0, nyb - 1, &mn, &mx, &me));
                // Entries 5, 6 and 7 receive the minimum, maximum and mean of the new section, so
                // the copy loop below leaves those codes out.
                warn("IMAlExHdrValueZWT", IMAlExHdrValueZWT(kOutput, z, oc, t, 5, mn));
                warn("IMAlExHdrValueZWT", IMAlExHdrValueZWT(kOutput, z, oc, t, 6, mx));
                warn("IMAlExHdrValueZWT", IMAlExHdrValueZWT(kOutput, z, oc, t, 7, me));
                ch.min = std::min(ch.min, mn);
                ch.max = std::max(ch.max, mx);
                stack_sum += me;
                // Maps a zoomed output plane back to its plane in the padded stack: with an axial
                // zoom of 2, output planes 8 and 9 both use plane 4. Padding planes have no
                // section and get no copied entries.
                const PlaneRecord& r = book[size_t(z / zz)];
                if (r.section >= 0)
                    for (int code : {1, 2, 3, 4, 8, 9, 10, 11}) {
                        double v = 0;
                        if (!warn("IMRtExHdrValueZWT",
                                  IMRtExHdrValueZWT(kInput, r.section, w, t, code, &v)))
                            warn("IMAlExHdrValueZWT",
                                 IMAlExHdrValueZWT(kOutput, z, oc, t, code, v));
                    }
            }
            // Adds the mean of this stack; the division by the number of time points follows once
            // all stacks are done.
            ch.mean_sum += stack_sum / double(nzb);
            if (giDebug) {
                std::printf("  after write file %s\n", o.output.c_str());
                std::printf("  time %d, wave %d done\n", t, oc);
            }
            fftwf_free(outbuffer);
            kept.clear();
            c += 2;
            P = c / total * 100;
            std::printf("-----------------------------------------\n");
            std::printf("| End of Processing Channel %d\n", W);
            std::printf("-----------------------------------------\n");
        }

    // The ranges cover all time points, so they are set only after the main loop, and before the
    // header is written for the last time.
    for (int oc = 0; oc < nout; ++oc) {
        const ChannelState& ch = channels[size_t(enabled[size_t(oc)])];
        warn("IMAlWavMMM",
             IMAlWavMMM(kOutput, oc, ch.min, ch.max, float(ch.mean_sum / double(nt))));
    }
    must("IMWrHdr2", IMWrHdr2(kOutput, 1));
    warn("IMClose", IMClose(kInput));
    {
        struct stat st {};
        // lstat looks at the name itself, so a symbolic link counts even if its target is gone.
        // This only prints the message; the commit does the replacing.
        if (::lstat(o.output.c_str(), &st) == 0) std::printf("Removing existing output file\n");
        // Up to this call an earlier file at the output name is untouched. All sections and the
        // final header must be written before it.
        if (int rc = IMCommit(kOutput)) {
            std::fprintf(stderr, "Error: Output File %s could not be deleted\nError %s",
                         o.output.c_str(), IMRtErrText(rc));
            std::exit(255);
        }
    }

    std::printf("\n----------------- Reconstruction Summary -----------------\n");
    const int per_time = nout * o.ndirs;
    // Shows a time point when its first record isn't beyond the last one a search filled. With 2
    // channels and 3 directions, a fit at the first time point alone ends at index 5, and the
    // second would begin at 6. The per_time test covers a run with no enabled channel.
    for (int t = 0; per_time > 0 && t < nt && t * per_time <= giLastValidSummaryIndex; ++t)
        for (int oc = 0; oc < nout; ++oc) {
            std::printf("Channel %d, Timepoint %d:\n",
                        channels[size_t(enabled[size_t(oc)])].wavelength, t + 1);
            std::printf("Dir\tBest Fit k0\tOpt k0 Angle\tLinespacing\tAmplitude\n");
            for (int d = 0; d < o.ndirs; ++d) {
                // Mirrors the order in which the main loop advanced the index: for 2 channels and
                // 3 directions, time point 2, channel 2, direction 3 is (1 x 2 + 1) x 3 + 2 = 11.
                const size_t i = size_t((t * nout + oc) * o.ndirs + d);
                // An index beyond the table prints an empty record instead of reading past its
                // end.
                const SISummaryRecord r = i < gsSummary.size() ? gsSummary[i] : SISummaryRecord{};
                std::printf("%d\t%.6f\t%.6f\t%.6f\t%.6f\n", d + 1, r.k0distance, r.angle, r.spacing,
                            r.amplitude);
            }
            std::printf("\n");
        }
    vUpdateStatus(100, "Finished");
    const long elapsed = long(std::difftime(std::time(nullptr), started));
    std::printf("\nFinished SI Reconstruction: %s", now_text().c_str());
    // Hours, then minutes and seconds with two digits each: 3725 seconds print as 1:02:05.
    std::printf("Elapsed Time: %ld:%.2ld:%.2ld\n", elapsed / 3600, (elapsed / 60) % 60,
                elapsed % 60);
    return 0;
}

}  // namespace si
