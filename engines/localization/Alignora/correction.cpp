// The correction run: the parameter file adapted to the image, the Z range
// cropped to the focus offsets, every non-reference channel resampled onto
// the reference geometry, written whole under a temporary name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "alignora/alignora.hpp"
#include "frame/output_file.hpp"
#include "frame/termination.hpp"
#include "frame/test_point.hpp"
#include "imwin/imfile.h"
#include "run.hpp"

namespace alignora {

namespace {

// Tells stopCorrection whether stream 2 needs closing; it is true from the successful open of the
// output until just before its normal close.
bool g_outputOpen = false;

// Needs stream 1 to be open, since it closes it without asking. Failures before that point print
// their lines and call finish themselves. The streams are closed before finish discards the
// temporary output.
[[noreturn]] void stopCorrection(const char* line, const char* diagnostic) {
    if (line) say(line);
    say("Correction Stopped");
    if (diagnostic) std::fputs(diagnostic, stderr);
    IMClose(1);
    if (g_outputOpen) IMClose(2);
    finish(1);
}

[[noreturn]] void readFailed(const char* diagnostic) {
    stopCorrection("Reading LV Input File Failed\n", diagnostic);
}

[[noreturn]] void writeFailed(const char* diagnostic) {
    stopCorrection("Writing LV Output File Failed\n", diagnostic);
}

// A parameter file holds a line of some 400 bytes per channel; anything
// longer than this is not one.
constexpr size_t kLongestParameterFile = 1 << 20;

// The parameter file opened for reading; null unless it is a regular file
// (a FIFO or a device is not waited on).
std::FILE* openParameterFile(const std::string& path) {
    // O_NONBLOCK makes opening a FIFO return at once instead of waiting for a writer, and O_NOCTTY
    // keeps a terminal from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st {};
    const int status = ::fcntl(fd, F_GETFL);
    std::FILE* file = nullptr;
    // The type is checked on the open descriptor, not on the path, so the file that was checked is
    // the file that is read. Non-blocking mode is switched off again before stdio takes over.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && status != -1 &&
        ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == 0)
        file = ::fdopen(fd, "r");
    // On success the stream owns the descriptor; on any failed step it is still ours to close.
    if (!file) ::close(fd);
    return file;
}

std::vector<ParameterLine> readAlignmentParameter(const std::string& path) {
    std::FILE* file = openParameterFile(path);
    if (!file) {
        say("Can Not Open Alignment Parameter Input File\n");
        say("Correction Stopped");
        finish(1);
    }
    say("Alignment Parameter Input File Opened");
    std::string text;
    char buffer[65536];
    size_t n;
    // Reading goes on at exactly the limit, so a longer file shows up as one that exceeds it. The
    // text can pass the limit by at most one buffer, which bounds the memory used for a file that
    // will be refused.
    while (text.size() <= kLongestParameterFile &&
           (n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    std::vector<ParameterLine> lines;
    // The models are rescaled by the calibration's pixel spacings (the last
    // line): they must be positive.
    if (std::ferror(file) || text.size() > kLongestParameterFile ||
        !parseAlignmentParameter(text, lines) || !(lines.back()[9] > 0 && lines.back()[10] > 0)) {
        say("Invalid Alignment Parameter Input File\n");
        say("Correction Stopped");
        std::fclose(file);
        finish(1);
    }
    if (std::fclose(file) != 0)
        say("Can Not Close Alignment Parameter Input File\n");
    else
        say("Alignment Parameter Input File Closed\n");
    return lines;
}

}  // namespace

void performCorrection(const std::string& parameterPath, const std::string& imagePath,
                       const std::string& outputPath) {
    std::vector<ParameterLine> lines = readAlignmentParameter(parameterPath);
    // The last line is the reference line, and its flag decides the kind of transform for all
    // channels.
    const int affine = lines.back()[1] != 0 ? 1 : 0;

    if (IMOpen(1, imagePath.c_str(), "ro") != 0) {
        say("Can Not Open LV Input File\n");
        say("Correction Stopped");
        finish(1);
    }
    if (int rc = IMCheckDataSize(1); rc != 0) {
        say("Can Not Open LV Input File");
        say(IMRtErrText(rc));
        say("Correction Stopped");
        IMClose(1);
        finish(1);
    }
    IMAlCon(1, 1);
    say("LV Input File Opened\n");
    int nx = 0, ny = 0;
    float dx = 0, dy = 0, dz = 0;
    if (IMRtXY(1, &nx, &ny) != 0) readFailed("performCorrection: IMRtXY failed. \n");
    if (IMRtDel2(1, &dx, &dy, &dz) != 0) readFailed("Correction: IMRtDel2 failed. \n");

    // Done before the Z shifts are filled in below, so shifts given in the settings replace the
    // adapted offsets and are not adapted themselves.
    adaptAlignmentParameter(lines, nx, ny, dx, dy, dz);

    int nz = 0, nw = 0, nt = 0, sequence = 0;
    if (IMRtZWT(1, &nz, &nw, &nt, &sequence) != 0)
        readFailed("performCorrection: IMRtZWT failed. \n");
    const RunSettings& s = settings();
    if (s.hasZShift && int(s.zShiftPerChannel.size()) != nw) {
        std::printf("Number Of Channels In LV Input File: %d\n", nw);
        std::printf("Number Of Z Shift For Channels: %d\n", int(s.zShiftPerChannel.size()));
        say("Different Number Of Channels\n");
        stopCorrection(nullptr, nullptr);
    }
    // Maps each image channel to its parameter line. The order of channels in the image may differ
    // from the order of lines in the file, so the wavelength is what joins them.
    std::vector<size_t> lineOf(nw);
    for (int w = 0; w < nw; ++w) {
        float wavelength = 0;
        if (IMRtWav2(1, w, &wavelength) != 0) readFailed("Correction: IMRtWav2 failed. \n");
        size_t found = lines.size();
        for (size_t k = 0; k < lines.size(); ++k)
            if (cutToInt(lines[k][0]) == cutToInt(wavelength)) {
                found = k;
                break;
            }
        if (found == lines.size()) {
            std::printf("Alignment Parameter For Wavelength %d Unavailable\n\n", int(wavelength));
            stopCorrection(nullptr, nullptr);
        }
        lineOf[w] = found;
        // Turns a distance into a whole number of sections, halves rounded upwards: a shift of
        // 0.625 at a spacing of 0.25 is 2.5 and becomes 3, while -0.625 becomes -2.
        if (s.hasZShift) lines[found][6] = std::floor(s.zShiftPerChannel[w] / dz + 0.5);
    }
    float x0 = 0, y0 = 0, z0 = 0;
    int mode = 0, lens = 0;
    if (IMRtOrig(1, &x0, &y0, &z0) != 0) readFailed("Correction: IMRtOrig failed. \n");
    if (IMRtMode(1, &mode) != 0) readFailed("Correction: IMRtMode failed. \n");
    if (IMRtLensID(1, &lens) != 0) readFailed("Correction: IMRtLensID failed. \n");

    // Per channel: its first and last input section.
    std::vector<int> offsets(nw), zStart, zEnd;
    // Read back from the lines after the loop above, so the same code serves offsets from the file
    // and from the settings.
    for (int w = 0; w < nw; ++w) offsets[w] = cutToInt(lines[lineOf[w]][6]);
    const int outNz = cropSections(offsets, nz, zStart, zEnd);

    frame::TemporaryFile& output = temporaryOutput();
    // create makes the file under a private name first and IMOpen then opens that path. If either
    // step fails, finish removes whatever was created.
    if (!output.create(outputPath) || IMOpen(2, output.path().c_str(), "new") != 0) {
        say("Can Not Open LV Output File\n");
        say("Correction Stopped");
        std::fputs("performcorrection: can not open lv output file. \n", stderr);
        IMClose(1);
        finish(1);
    }
    g_outputOpen = true;
    frame::setTerminationPath(0, output.path());
    say("LV Output File Opened\n");
    frame::reachPoint("output open");
    if (IMCrHdr2(2, nx, ny, outNz, nw, nt, sequence, 2) != 0)
        writeFailed("Correction: IMCrHdr2 failed. \n");
    // One extended header entry for each section that will be written, hence the cropped outNz and
    // not the input's nz.
    if (IMAlExHdrType(2, 4, 1, nt * nw * outNz) != 0)
        writeFailed("Correction: IMAlExHdrType failed. \n");
    if (IMTrCel(2, 1) != 0) writeFailed("Correction: IMTrCel failed. \n");
    if (IMAlOrig(2, x0, y0, z0) != 0) writeFailed("Correction: IMAlOrig failed. \n");
    if (IMAlLensID(2, lens) != 0) writeFailed("Correction: IMAlLensID failed. \n");

    const size_t pixels = size_t(nx) * ny;
    std::vector<float> section(pixels);
    std::vector<double> source(pixels), resampled(pixels);
    // Half a channel ahead of the count, so progress is reported as the middle of each channel's
    // share: with 4 channels the percentages are 12, 37, 62 and 87.
    double q = 0.5;
    for (int w = 0; w < nw; ++w) {
        float wavelength = 0;
        if (IMRtWav2(1, w, &wavelength) != 0) readFailed("Correction: IMRtWav2 failed. \n");
        std::printf("Correcting Channel %d...\n\n", int(wavelength));
        std::fflush(stdout);
        const size_t k = lineOf[w];
        // The channel matched to the last line is the reference. Its sections are copied with
        // their pixels unchanged, and its line holds the spacings where other lines hold model
        // values.
        const bool isReference = k + 1 == lines.size();
        // The model values follow the Z offset, which is element 6.
        const double* model = lines[k].data() + 7;
        int ints = 0, floats = 0;
        IMRtExHdrSize(1, &ints, &floats);
        const bool hasExtended = ints > 0 || floats > 0;
        double channelMin = DBL_MAX, channelMax = -1.0, meanSum = 0;
        for (int t = 0; t < nt; ++t) {
            int outZ = 0;
            // The input range is held within the image, while outZ counts from 0 for each time
            // point: sections 2 to 5 of the input become 0 to 3 of the output. This is what lines
            // the channels up in Z.
            for (int z = std::max(zStart[w], 0); z <= zEnd[w] && z < nz; ++z) {
                static const int kCopied[5] = {2, 3, 4, 1, 0};
                // Without an extended header in the input, these zeros are what the output
                // receives.
                double values[5] = {0, 0, 0, 0, 0};
                if (hasExtended)
                    for (int v = 0; v < 5; ++v)
                        if (IMRtExHdrValueZWT(1, z, w, t, kCopied[v], &values[v]) != 0)
                            readFailed("Correction: IMRtExHdrValueZWT failed. \n");
                if (IMPosnZWT(1, z, w, t) != 0) readFailed("Correction: IMPosnZWT failed. \n");
                if (IMRdSec(1, section.data()) != 0) readFailed("Correction: IMRdSec failed. \n");
                double sectionMin = DBL_MAX, sectionMax = -1.0, sum = 0;
                if (!isReference) {
                    // The transform reads doubles and writes to a separate buffer, so the source
                    // must be refilled for each section.
                    std::copy(section.begin(), section.end(), source.begin());
                    imageTransform(source.data(), model, ny, nx, affine, 1, resampled.data());
                    for (size_t i = 0; i < pixels; ++i) {
                        const double v = resampled[i];
                        // The statistics are taken from the double results, before the pixels are
                        // narrowed to float for writing.
                        sectionMin = std::min(sectionMin, v);
                        sectionMax = std::max(sectionMax, v);
                        sum += v;
                        section[i] = float(v);
                    }
                } else {
                    for (float f : section) {
                        sectionMin = std::min(sectionMin, double(f));
                        sectionMax = std::max(sectionMax, double(f));
                        sum += f;
                    }
                }
                // Sections have equal size, so averaging the section means gives the channel mean:
                // means of 10 and 20 over two sections give 15.
                meanSum += sum / double(pixels);
                channelMin = std::min(channelMin, sectionMin);
                channelMax = std::max(channelMax, sectionMax);
                if (IMPosnZWT(2, outZ, w, t) != 0) writeFailed("Correction: IMPosnZWT failed. \n");
                if (IMWrSec(2, section.data()) != 0) writeFailed("Correction: IMWrSec failed. \n");
                const double written[8] = {sectionMin, sectionMax, sum / double(pixels),
                                           values[0],  values[1],  values[2],
                                           values[3],  values[4]};
                // Goes with the order of written: codes 5, 6 and 7 take the new minimum, maximum
                // and mean, and the last five repeat the order of kCopied, so each copied value
                // returns to the code it was read from. Change both tables together.
                static const int kCodes[8] = {5, 6, 7, 2, 3, 4, 1, 0};
                for (int v = 0; v < 8; ++v)
                    if (IMAlExHdrValueZWT(2, outZ, w, t, kCodes[v], written[v]) != 0)
                        writeFailed("Correction: IMAlExHdrValueZWT failed. \n");
                ++outZ;
            }
        }
        // Possible only here, once all time points of the channel have been seen; the mean is
        // taken over the nt * outNz sections written.
        if (IMAlWavMMM(2, w, float(channelMin), float(channelMax),
                       float(meanSum / (double(nt) * outNz))) != 0)
            writeFailed("Correction: IMAlWavMMM failed. \n");
        if (IMAlScl2(2, w, float(channelMin), float(channelMax), 1.0f, 0.0f) != 0)
            writeFailed("Correction: IMAlScl2 failed. \n");
        if (IMAlWav2(2, w, wavelength) != 0) writeFailed("Correction: IMAlWav2 failed. \n");
        const int percent = int(q / nw * 100);
        std::printf("Correction in progress %d percent\n\n", percent);
        std::fflush(stdout);
        updateStatus("Correction in progress", percent);
        q += 1;
    }
    // Written after the loop because the header now carries the per-channel ranges and wavelengths
    // set there.
    if (IMWrHdr2(2, 1) != 0) writeFailed("Correction: IMWrHdr2 failed. \n");
    if (IMClose(1) != 0)
        say("Can Not Close LV Input File\n");
    else
        say("LV Input File Closed\n");
    // The output is complete only when its last buffered page is on disk.
    const bool synced = IMFileSync(2) == 0;
    // Cleared before the close, so the flag does not outlast the open stream and lead to a second
    // close.
    g_outputOpen = false;
    const bool closed = IMClose(2) == 0;
    // The file gets its final name only if both the sync and the close succeeded. Otherwise the
    // commit is not attempted, finish discards the temporary, and an existing file at the
    // destination stays as it was.
    if (!synced || !closed || !output.commit().empty()) {
        say("Can Not Close LV Output File\n");
        finish(1);
    }
    // Follows the commit: until then a termination by signal still has to remove the temporary,
    // and afterwards the name is no longer in use.
    frame::setTerminationPath(0, "");
    say("LV Output File Closed\n");
}

}  // namespace alignora
