// powspect: the one-dimensional power spectra along X, Y and Z of every
// selected time point and wavelength of an image, as a text table. Exit
// status 0 after a complete run, 1 after a stop (a section read failure ends
// the run early, keeping the table written so far).
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "frame/test_point.hpp"
#include "imwin/imfile.h"
#include "imwin/output_file.hpp"
#include "spectrum.hpp"
#include "yqp/yqp.hpp"

namespace {

// Reads an image region volume by volume, one for each selected time point and wavelength, and
// prints its power spectra along X, Y and Z to a table and to standard output. run asks for the
// names, reads the switches and the header, and checks the region before it allocates a single
// block that every volume reuses. spectrumcalc turns the block into three spectra, which are
// normalised and formatted here. The table goes to a temporary file that publish closes and
// commits; the signal handler removes it if the run is interrupted.
constexpr int kIn = 1;

bool present(const char* sw) {
    char text[300];
    // A result of 0 still counts as present, since these switches carry no value; the switches
    // with values below ask for a result above 0.
    return yqp::get_charswitch(sw, int(std::strlen(sw)), text, int(sizeof text)) >= 0;
}

int stop(const char* closing) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", closing);
    return 1;
}

void finished() {
    std::printf("\n");
    yqp::timed("POWSPECT: finished.");
}

// Both to the table and to standard output.
void out(std::FILE* table, const std::string& text) {
    std::fputs(text.c_str(), table);
    std::fputs(text.c_str(), stdout);
}

int run() {
    std::printf("%s\n", std::string(72, '-').c_str());
    yqp::timed("POWSPECT: calculate the power spectrum.");

    char answer[81];
    int n = yqp::getline(answer, 80, "Image file name: ", 1);
    // A negative length from getline is treated as an empty answer; for the table name that
    // selects the default.
    const std::string input(answer, size_t(std::max(n, 0)));
    n = yqp::getline(answer, 80, "Frequency spectrum filename (for result): ", 2);
    std::string name(answer, size_t(std::max(n, 0)));
    if (name.empty()) name = "powspect.spt";

    present("-raw");
    const bool sub = present("-sub");
    const bool norm = present("-norm");
    const bool window = present("-window");
    int bin = 1;
    float power = 1;
    char separator = ' ';
    {
        int iv[25];
        float rv[25];
        char text[300];
        if (yqp::get_intswitch("-bin=", 5, iv, 25) > 0) bin = iv[0];
        if (yqp::get_realswitch("-power=", 7, rv, 25) > 0) power = rv[0];
        if (yqp::get_charswitch("-space=", 7, text, int(sizeof text)) > 0)
            separator = (text[0] == 't' || text[0] == 's') ? ' ' : text[0];
    }

    if (IMOpen(kIn, input.c_str(), "ro")) {
        std::printf("POWSPECT: unable to open the image file: %s\n", input.c_str());
        return stop("Quitting...");
    }
    if (int rc = IMCheckDataSize(kIn)) {
        std::printf("POWSPECT: unable to open the image file: %s\n%s\n", input.c_str(),
                    IMRtErrText(rc));
        IMClose(kIn);
        return stop("Quitting...");
    }
    IMAlCon(kIn, 1);
    int size[3], sampling[3], mode = 0;
    float mn, mx, mean;
    float delta[3] = {0, 0, 0};
    int nz = 1, nw = 1, nt = 1, sequence = 0;
    int rc = IMRdHdr(kIn, size, sampling, &mode, &mn, &mx, &mean);
    // Each call runs only if the ones before it succeeded, so a single test after the chain covers
    // all header reads.
    if (!rc) rc = IMRtDel(kIn, delta);
    if (!rc) rc = IMRtZWT(kIn, &nz, &nw, &nt, &sequence);
    float waves[IM_MAX_WAVES] = {};
    int wave_count = 0;
    if (!rc) rc = IMRtWav(kIn, &wave_count, waves);
    if (rc) {
        std::printf("POWSPECT: unable to read the header of %s\n", input.c_str());
        IMClose(kIn);
        return stop("Quitting...");
    }

    // The Z limit is nz and not size[2], because sections are addressed by z, wavelength and time
    // separately when they are read.
    const int zsize[3] = {size[0], size[1], nz};
    int xs, xe, ys, ye, zs, ze;
    yqp::get_xyzswitch(xs, xe, ys, ye, zs, ze, zsize);
    int wcount = 0, wsel[5] = {0, 0, 0, 0, 0}, ts = 0, te = 0, tinc = 1;
    yqp::get_wtswitch(kIn, wcount, wsel, ts, te, tinc);
    // Both ends of a range are inclusive: 0 to 511 is an extent of 512.
    const int mxe = xe - xs + 1, mye = ye - ys + 1, mze = ze - zs + 1;
    std::printf(" - nx,ny,nz= %d %d %d\n", size[0], size[1], nz);
    std::printf(" - mx,my,mz= %d %d %d\n", mxe, mye, mze);
    std::printf(" - xs,xe   = %d %d\n", xs, xe);
    std::printf(" - ys,ye   = %d %d\n", ys, ye);
    std::printf(" - zs,ze   = %d %d\n", zs, ze);
    std::printf(" - ts,te,ti= %d %d %d\n", ts, te, tinc);
    // The time loop advances by tinc and would not end with a step of 0. The line above has
    // already printed the value as it was selected.
    tinc = std::max(tinc, 1);

    // The spectra hold kMaxLength entries.
    for (int e : {mxe, mye, mze})
        if (e > powspect::kMaxLength) {
            std::printf("Sorry, an extent of %d is above the largest transform of %d.\n", e,
                        powspect::kMaxLength);
            IMClose(kIn);
            return stop("Quitting. (Select a smaller region.)");
        }

    // The product is formed in size_t so that a large region does not overflow int.
    const size_t plane = size_t(mxe) * mye;
    // Room for one x, y, z volume. The nothrow form returns null on failure, which allows the
    // message below instead of an exception.
    std::unique_ptr<float[]> block(new (std::nothrow) float[plane * mze]);
    if (!block) {
        std::printf("Sorry, unable to allocate enough memory.\n");
        IMClose(kIn);
        return stop("Quitting. (Try a smaller image.)");
    }
    // The limit comes from the whole image, not the selected region, and the smallest of the three
    // extents decides: an image with nz = 1 accepts only a bin of 1. A width out of range is reset
    // and the run goes on.
    if (bin < 1 || bin > std::min({size[0], size[1], nz})) {
        std::printf("Inappropriate bin width. Setting bin to 1.\n");
        bin = 1;
    }

    // The table is written beside its name and put in place of an earlier
    // file there when it is closed; a run ended by a signal leaves that file.
    imwin::TemporaryFile pending;
    int fd = -1;
    // The name is checked before anything is created, and fdopen runs only on a descriptor that
    // create has delivered. From then on the stream owns the descriptor, and closing the table
    // closes both.
    std::FILE* table = imwin::outputPathRefusal(name).empty() && pending.create(name, &fd)
                           ? ::fdopen(fd, "w")
                           : nullptr;
    if (!table) {
        // Here create succeeded but fdopen did not, so no stream owns the descriptor and it has to
        // be closed directly.
        if (fd >= 0) ::close(fd);
        std::printf("POWSPECT: unable to create the spectrum file: %s\n", name.c_str());
        IMClose(kIn);
        return stop("Quitting...");
    }
    frame::reachPoint("output open");
    // Closes the table and puts it in place; false when it could not be.
    auto publish = [&] {
        // Errors have to be collected before fclose, after which the stream can no longer be
        // queried.
        const bool written = std::fflush(table) == 0 && !std::ferror(table);
        // The order matters: fclose comes first so that the stream is closed in any case, and
        // commit is reached only when both the writes and the close succeeded. An incomplete table
        // thus never replaces an earlier one.
        if (std::fclose(table) != 0 || !written || !pending.commit().empty()) {
            std::printf("POWSPECT: unable to write the spectrum file: %s\n", name.c_str());
            return false;
        }
        return true;
    };
    std::string notes;
    char text[256];
    if (power != 1) {
        std::snprintf(text, sizeof text, "  - raised to the %8.5f power\n", power);
        notes += text;
    }
    if (window) notes += "  - data windowed\n";
    if (sub) notes += "  - minimum value subtracted from image data\n";
    if (bin > 1) {
        std::snprintf(text, sizeof text, "  - %3d adjacent frequency values binned together\n",
                      bin);
        notes += text;
    }
    std::printf("\n%s", notes.c_str());
    std::fprintf(table, "\nFrequency Spectrum Analysis of %-80s\n%s", input.c_str(), notes.c_str());

    // Interleaved real and imaginary parts, hence two floats for each transform point.
    float work[2 * powspect::kMaxLength];
    double spectra[3][powspect::kMaxLength];
    const char sep = separator;
    for (int t = ts; t <= te; t += tinc)
        for (int wi = 0; wi < wcount; ++wi) {
            const int wv = wsel[wi];
            const float nm = wv < IM_MAX_WAVES ? waves[wv] : 0.0f;
            std::printf("\n  - processing time point #%3d, wavelength %7.1f nm...\n", t, nm);
            for (int z = zs; z <= ze; ++z) {
                // Sections are packed from the start of the block, so z = zs goes to offset 0. The
                // read is attempted only after the positioning has succeeded.
                if (IMPosnZWT(kIn, z, wv, t) ||
                    IMRdPas(kIn, block.get() + size_t(z - zs) * plane, mxe, mye, xs, xe, ys, ye)) {
                    std::printf("POWSPECT: Error reading section of image!\n");
                    publish();  // the table keeps what was written so far
                    IMClose(kIn);
                    finished();
                    return 1;
                }
            }
            int l[3];
            // With sub the block is changed in place, which is harmless because the next volume is
            // read over it. The returned lengths are the padded ones, and the result is not tested
            // here: the extent check above has to keep the region within kMaxLength.
            powspect::spectrumcalc(block.get(), mxe, mye, mze, work, spectra[0], spectra[1],
                                   spectra[2], sub, window, bin, l[0], l[1], l[2]);
            if (norm)
                for (int a = 0; a < 3; ++a) {
                    // The divisor is saved first because the loop overwrites entry 0 at once.
                    // Spectra of 200 and 50 become 1 and 0.25; the floor of 1 avoids a division by
                    // 0 and leaves a spectrum with a smaller first entry as it is.
                    const double d = std::max(spectra[a][0], 1.0);
                    for (int k = 0; k < l[a]; ++k) spectra[a][k] /= d;
                }
            std::string blockText;
            std::snprintf(text, sizeof text, "\nTime%cWavelength(nm)\n%5d%c%7.1f\n", sep, t, sep,
                          nm);
            blockText += text;
            std::snprintf(text, sizeof text, "\nn%cfx%csx%cfy%csy%cfz%csz\n", sep, sep, sep, sep,
                          sep, sep);
            blockText += text;
            // The longest axis sets the number of rows; shorter axes show a value of 0 once their
            // entries run out.
            const int rows = std::max({l[0], l[1], l[2]});
            for (int i = 1; i <= rows; ++i) {
                std::snprintf(text, sizeof text, " %4d", i);
                blockText += text;
                for (int a = 0; a < 3; ++a) {
                    // The frequency step is one over the padded length times the pixel size: 256
                    // points of 0.1 give 1 / 25.6 = 0.0390625. Row numbers start at 1, so row 1 is
                    // frequency 0. A pixel size of 0 prints frequencies of 0.
                    const double span = double(l[a]) * delta[a];
                    const double fstep = span != 0 ? 1.0 / span : 0.0;
                    const double value =
                        i <= l[a] ? std::pow(spectra[a][i - 1], double(power)) : 0.0;
                    std::snprintf(text, sizeof text, "%c%12.7f%c%15.7f", sep, (i - 1) * fstep, sep,
                                  value);
                    blockText += text;
                }
                blockText += "\n";
            }
            out(table, blockText);
        }
    const bool published = publish();
    IMClose(kIn);
    finished();
    // A table that could not be put in place fails the run even though all spectra were computed.
    return published ? 0 : 1;
}

// An unfinished table goes with the process; the signal then ends it as it
// would have.
void on_signal(int signal_number) {
    // The cleanup has to come before the signal is raised again. The signal stays blocked while
    // its handler runs, so the raised one is delivered on return, when the default action is
    // already restored and ends the process.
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
    // The switches are looked up through yqp, so the arguments have to be registered before run
    // starts.
    yqp::set_args(argc, argv);
    try {
        return run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "powspect: %s\n", e.what());
        return 1;
    }
}
