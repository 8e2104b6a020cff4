// seriesjoin: joins the image files named by a list file, one per line in
// time order, into one time-lapse image. Line k gives time point k: the first
// time point of its file, copied as stored with its extended-header records.
// The output is written under a temporary name beside it and renamed when
// complete, so a failed run leaves an older file of that name as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame/output_file.hpp"
#include "frame/test_point.hpp"
#include "imwin/imfile.h"
#include "list_file.hpp"
#include "section_copy.hpp"

namespace {

// Stream numbers for the image library; one input is open at a time, so all listed files take
// turns on kPiece.
constexpr int kPiece = 1;
constexpr int kOutput = 2;
constexpr int kFailed = 255;

// At file scope so that fail() can discard the unfinished output from wherever main stops.
frame::TemporaryFile g_output;

// Closes both streams before the temporary file is discarded. std::exit does not unwind main, so
// destructors of its local objects do not run and the cleanup has to be done here. Only for use
// while kOutput is still open.
[[noreturn]] void fail() {
    std::fflush(stdout);
    IMClose(kOutput);
    IMClose(kPiece);
    g_output.discard();
    std::exit(kFailed);
}

// What every listed file must share with the first one.
struct Shape {
    int nx = 0, ny = 0, nz = 0, nw = 0, np = 0, mode = 0;
    int ext_type = 0, ints = 0, floats = 0;
};

Shape shape_of(int stream) {
    Shape s;
    // The time count is read but left out of the shape: files may differ in it, since only time
    // point 0 of each is copied.
    int nt = 0;
    IMRtXY(stream, &s.nx, &s.ny);
    IMRtZWTP2(stream, &s.nz, &s.nw, &nt, &s.np);
    IMRtMode(stream, &s.mode);
    IMRtExHdrType(stream, &s.ext_type);
    // A failed size query counts as having no extended-header records, so main skips copying them.
    if (IMRtExHdrSize(stream, &s.ints, &s.floats) != 0) s.ints = s.floats = 0;
    return s;
}

// Prints what differs and returns false when `s` does not match `first`.
bool same_shape(const Shape& first, const Shape& s, const std::string& name) {
    struct Field {
        const char* what;
        int value, expected;
    };
    const Field fields[] = {
        {"X size", s.nx, first.nx},
        {"Y size", s.ny, first.ny},
        {"Z count", s.nz, first.nz},
        {"wavelength count", s.nw, first.nw},
        {"panel count", s.np, first.np},
        {"pixel mode", s.mode, first.mode},
        {"extended-header type", s.ext_type, first.ext_type},
        {"extended-header integers per section", s.ints, first.ints},
        {"extended-header floats per section", s.floats, first.floats},
    };
    // Stops at the first difference, so one line is printed per rejected file.
    for (const Field& f : fields) {
        if (f.value == f.expected) continue;
        std::printf("File %s from list differs from the first file: %s %d, expected %d\n",
                    name.c_str(), f.what, f.value, f.expected);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::printf("Usage: seriesjoin output_image_file_name file_list_file\n");
        return kFailed;
    }
    const std::string output = argv[1];
    const char* list_path = argv[2];

    // Without blocking on a FIFO; only a regular file ends.
    const int list_fd = ::open(list_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    std::FILE* list = list_fd < 0 ? nullptr : ::fdopen(list_fd, "r");
    if (!list) {
        // fdopen takes over the descriptor only on success; when it fails, the descriptor must be
        // closed here.
        if (list_fd >= 0) ::close(list_fd);
        std::printf("Could not open list file %s\n", list_path);
        return kFailed;
    }
    struct stat list_stat {};
    // Checks the open descriptor and not the path, so the file tested is the very one that is
    // read.
    if (::fstat(list_fd, &list_stat) != 0 || !S_ISREG(list_stat.st_mode)) {
        std::fclose(list);
        std::printf("List file %s is not a regular file\n", list_path);
        return kFailed;
    }
    std::vector<std::string> lines;
    std::string error;
    bool list_ok = readTimeLapseList(list, list_path, lines, error);
    std::fclose(list);
    if (!list_ok) {
        std::printf("%s\n", error.c_str());
        return kFailed;
    }
    if (lines.empty()) {
        std::printf("List file %s names no image files\n", list_path);
        return kFailed;
    }
    const int count = int(lines.size());

    // Nothing is opened as a stream unless the temporary file exists. Either failure discards it
    // and returns directly, as there are no streams for fail() to close yet.
    if (!g_output.create(output) || IMOpen(kOutput, g_output.path().c_str(), "new") != 0) {
        std::printf("Could not open output file %s\n", output.c_str());
        g_output.discard();
        return kFailed;
    }
    frame::reachPoint("output open");
    IMAlCon(kOutput, 0);

    Shape first;
    int sequence = 0;
    SectionCopy sections;
    std::vector<float> wave_min, wave_max;
    std::vector<double> wave_sum;

    for (int k = 0; k < count; ++k) {
        std::printf("T%3d.", k);
        // Breaks the line after T0, T10, T20 and so on.
        if (k % 10 == 0) std::printf("\n");
        std::fflush(stdout);
        const std::string& name = lines[size_t(k)];
        if (IMOpen(kPiece, name.c_str(), "ro") != 0) {
            std::printf("Could not open input file from list %s\n", name.c_str());
            fail();
        }
        IMAlCon(kPiece, 0);
        if (int rc = IMCheckDataSize(kPiece); rc != 0) {
            std::printf("Could not open input file from list %s\n%s\n", name.c_str(),
                        IMRtErrText(rc));
            fail();
        }
        const Shape s = shape_of(kPiece);
        const bool records = s.ints + s.floats > 0;
        if (k == 0) {
            // 1LL makes the product 64-bit. 100 Z sections, 4 wavelengths, 1 panel and 6,000,000
            // time points would be 2.4e9 sections, more than an int holds. The int product passed
            // to sizeExtendedHeaderAligned below relies on this check.
            if (1LL * s.nz * s.nw * s.np * count > INT_MAX) {
                std::printf("List file %s holds too many time points for %s\n", list_path,
                            name.c_str());
                fail();
            }
            first = s;
            IMRtImageSequence(kPiece, &sequence);
            // The header is taken from the first file and then given the new dimensions; in the
            // opposite order the copied header would bring back the first file's own time count.
            IMTrHdr(kOutput, kPiece);
            IMAlZWTP(kOutput, s.nz, s.nw, count, s.np, sequence);
            // Room for the extended header is set before the header is written and before any
            // section is copied; a nonzero result means failure.
            if (records &&
                sizeExtendedHeaderAligned(kOutput, s.ints, s.floats, s.nz * s.nw * s.np * count,
                                          sectionBytes(kPiece))) {
                std::printf("Memory allocation error (ex hdr=%d/%d). Quitting...\n", s.ints,
                            s.floats);
                fail();
            }
            if (IMWrHdr2(kOutput, 1) != 0) {
                std::printf("Could not write the header of %s\n", output.c_str());
                fail();
            }
            // Start values that any ordinary minimum or maximum replaces. The maximum needs
            // -FLT_MAX, because FLT_MIN is the smallest positive normal float and would be wrong
            // for negative data.
            wave_min.assign(size_t(s.nw), FLT_MAX);
            wave_max.assign(size_t(s.nw), -FLT_MAX);
            wave_sum.assign(size_t(s.nw), 0.0);
        } else if (!same_shape(first, s, name)) {
            fail();
        }
        if (!sections.begin(kPiece, name, kOutput, g_output.path())) {
            std::printf("Memory allocation error (nx,ny=%d,%d). Quitting...\n", s.nx, s.ny);
            fail();
        }
        for (int w = 0; w < s.nw; ++w) {
            float mn = 0, mx = 0, mean = 0;
            // The statistics are asked of the library for each file and merged, so the pixels need
            // no second pass.
            IMRtWavMMM(kPiece, w, &mn, &mx, &mean);
            wave_min[size_t(w)] = std::min(wave_min[size_t(w)], mn);
            wave_max[size_t(w)] = std::max(wave_max[size_t(w)], mx);
            wave_sum[size_t(w)] += mean;
        }
        for (int p = 0; p < s.np; ++p) {
            for (int w = 0; w < s.nw; ++w) {
                for (int z = 0; z < s.nz; ++z) {
                    int from = 0, to = 0;
                    // Both section numbers are looked up: the input at time 0, the output at time
                    // k. The section order is not part of Shape, so a later file may store its
                    // sections in another order than the output, which follows the first file.
                    IMRtSecNum2(kPiece, z, w, 0, p, &from);
                    IMRtSecNum2(kOutput, z, w, k, p, &to);
                    if (!sections.copy(from, to)) {
                        std::printf("Could not copy section %d of %s to section %d of %s\n", from,
                                    name.c_str(), to, output.c_str());
                        fail();
                    }
                    // The output section comes first here, while sections.copy takes the input
                    // section first.
                    if (records && IMTrExHdr(kOutput, kPiece, to, from) != 0) {
                        std::printf("Could not copy the extended header of section %d of %s\n",
                                    from, name.c_str());
                        fail();
                    }
                }
            }
        }
        // Must succeed before the input is closed: a copy problem can still be reported at this
        // point, after every single copy call has returned true.
        if (!sections.finish()) {
            std::printf("Could not copy the sections of %s to %s\n", name.c_str(), output.c_str());
            fail();
        }
        sections.end();
        IMClose(kPiece);
    }

    // All files have the same section size and count, so the plain average of their means is the
    // mean of the series: 10 and 20 give 15.
    for (int w = 0; w < first.nw; ++w)
        IMAlWavMMM(kOutput, w, wave_min[size_t(w)], wave_max[size_t(w)],
                   float(wave_sum[size_t(w)] / count));
    std::printf("\n");
    // The header is written a second time because the first write came before the minimum, maximum
    // and mean of the series were known.
    if (IMWrHdr2(kOutput, 1) != 0) {
        std::printf("Could not write the header of %s\n", output.c_str());
        fail();
    }
    // IMCommit closes the stream and reports a write that came short.
    if (IMCommit(kOutput) != 0) {
        // Does not go through fail(), which would close kOutput again; the last input was already
        // closed in the loop.
        std::printf("Could not write the header of %s\n", output.c_str());
        std::fflush(stdout);
        g_output.discard();
        return kFailed;
    }
    // An empty reason means success. This comes last, after the stream is closed and its writes
    // are confirmed.
    if (std::string reason = g_output.commit(); !reason.empty()) {
        std::printf("Could not open output file %s\n%s\n", output.c_str(), reason.c_str());
        std::fflush(stdout);
        return kFailed;
    }
    return 0;
}
