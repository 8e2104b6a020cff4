// Command line, starting sigma, engine run and histogram of the PSF tool.
#include "psf_tool.hpp"

#include <strings.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <vector>

namespace psfgauge {
namespace {

// Formats one number with the caller's printf format, which must take exactly one double; output
// beyond 63 characters is cut.
std::string format(const char* fmt, double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, fmt, v);
    return buffer;
}

}  // namespace

CommandLine parseCommandLine(int argc, const char* const* argv) {
    CommandLine c;
    for (int i = 1; i < argc; ++i) {
        const char* w = argv[i];
        if (w[0] != '-') continue;
        if (strcasecmp(w + 1, "verbose") == 0) {
            c.verbose = true;
        } else if (strcasecmp(w + 1, "input") == 0 && i + 1 < argc) {
            // Takes the next word whatever it looks like, even one starting with a dash, and steps
            // over it. The cut at 256 characters matches the input buffer of the dialog.
            c.input = std::string(argv[++i]).substr(0, 256);
        }
    }
    return c;
}

SigmaChoice defaultSigma(float wavelength, float na, float dx, float current) {
    SigmaChoice c;
    c.sigma = current;
    if (na > 0 && dx > 0) {
        // 0.21 * wavelength / aperture is the width in nanometres, then divided by the pixel size
        // in nanometres. For 680 nm, 1.4 and 0.08 it is 102 / 80 = 1.275 pixels; with a pixel of
        // 0.2 it is 0.51 and is raised to 1.0. A wavelength of 0 also ends at 1.0, without a
        // warning.
        const float s = wavelength * 0.21f / na / (dx * 1000.0f);
        c.sigma = s > 1.0f ? s : 1.0f;
    } else {
        c.warned = true;
    }
    return c;
}

std::string sigmaWarning(float sigma) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "DefaultPSFSigma: This Pixel Size and Wavelength\nnot found in the table of "
                  "supported values.\nUsing %.2f as a starting point.",
                  sigma);
    return text;
}

void buildRunVector(loccommon::EngineRun& run, const RunArguments& a) {
    // Clearing first lets one EngineRun be filled again for each run. The engine, input and output
    // come first, by position, and the options follow.
    run.clear();
    run.add(a.engine);
    run.add(a.input);
    run.add(a.output);
    run.add("-numericalAperture");
    run.add(format("%.5f", a.numericalAperture));
    run.add("-psfSigma");
    run.add(format("%.5f", a.psfSigma));
    run.add("-overlapThreshold");
    run.add(format("%.5f", 0.1));
    run.add("-intensityThresholdFactor");
    run.add(format("%.5f", 6));
    run.add("-statusFile");
    run.add(a.statusFile);
    const auto& r = a.region;
    run.add("-X");
    // The engine gets first and last pixel, both included, hence the -1: x0 = 10 with width 64
    // gives 10:73.
    run.add(std::to_string(r.x0) + ":" + std::to_string(r.x0 + r.width - 1));
    run.add("-Y");
    run.add(std::to_string(r.y0) + ":" + std::to_string(r.y0 + r.height - 1));
    // A negative first or last frame leaves the -T option out altogether.
    if (r.t0 >= 0 && r.t1 >= 0) {
        run.add("-T");
        run.add(std::to_string(r.t0) + ":" + std::to_string(r.t1) + ":" +
                std::to_string(r.tIncrement));
    }
}

loccommon::StepEnding runEnding(const loccommon::EngineOutcome& o) {
    loccommon::StepEnding e;
    char text[256];
    switch (o.kind) {
        case loccommon::EngineOutcome::LostTrack:
            e.status = "Localization PSF Analysis failed";
            e.warning = "Lost track of Localization PSF Analysis child process.\nError: " + o.error;
            return e;
        case loccommon::EngineOutcome::Signaled:
            // A child ended by SIGQUIT counts as canceled and raises no warning, just like exit
            // code 2 below. Other signals give a warning but no status text.
            if (o.code == SIGQUIT) {
                e.status = "Localization PSF Analysis canceled";
            } else {
                std::snprintf(text, sizeof text,
                              "Localization PSF Analysis process failed\ndue to signal %d", o.code);
                e.warning = text;
            }
            return e;
        case loccommon::EngineOutcome::Exited:
            break;
    }
    if (o.code == 0) {
        e.success = true;
        e.status = "Localization PSF Analysis finished";
    } else if (o.code == 2) {
        e.status = "Localization PSF Analysis canceled";
    } else {
        e.status = "Localization PSF Analysis failed";
        e.warning = "Localization PSF Analysis process failed.";
    }
    return e;
}

bool buildHistogram(const loccommon::LocalizationEvent* events, int count, int units,
                    float pixelSizeX, Histogram& out) {
    // Filled locally and copied to out only at the end, so a refused call leaves the caller's
    // histogram unchanged.
    Histogram h;
    // Nanometres per pixel, or 1 for pixels: a pixel size of 0.1 micrometres gives 100, and a
    // width of 1.5 pixels becomes 150.
    h.factor = units == 1 ? 1000.0f * pixelSizeX : 1.0f;
    std::vector<float> values;
    for (int i = 0; i < count; ++i)
        if (events[i].psfWidth > 0)
            values.push_back(static_cast<float>(events[i].psfWidth) * h.factor);
    if (values.empty()) return false;
    loccommon::floatStatistics(values.data(), static_cast<int>(values.size()), &h.min, &h.max,
                               &h.mean, &h.deviation);
    // The pixel size is the table's: a range that is not a number is refused too.
    if (!(h.min >= 0 && h.max >= h.min && h.max <= 65536)) {
        std::fprintf(stderr, "Histogram procedure not capable of a large range.\n");
        return false;
    }
    // A range of 1.0 to 2.0 gives 1 / 64 = 0.015625. Equal widths give 0, which the next test
    // replaces by 0.0005 so that the inverse stays finite.
    h.width = (h.max - h.min) / kBins;
    // Also a range of 0 with a factor of 0 (a pixel size of 0 in nanometres).
    if (h.width < 0.0005f * h.factor || !(h.width > 0)) h.width = 0.0005f;
    const float inverse = 1.0f / h.width;
    for (float v : values) {
        // Adding 0.5 rounds to the nearest bin, so bin j is centred on positions[j]. With the
        // width 0.015625, 1.5 goes to bin 32, while the maximum 2.0 comes out as 64 and is clamped
        // to 63.
        int bin = static_cast<int>((v - h.min) * inverse + 0.5f);
        if (bin < 0) bin = 0;
        if (bin > kBins - 1) bin = kBins - 1;
        h.counts[bin] += 1;
    }
    for (int j = 0; j < kBins; ++j) h.positions[j] = j * h.width + h.min;
    const char* unit = units == 1 ? "nanometers" : "pixels";
    char text[256];
    std::snprintf(text, sizeof text, "Calculated PSF Size Factor (%s): %.3f", unit, h.mean);
    h.header[0] = text;
    // Character 177 is the plus-minus sign in Latin-1, written as a single byte.
    std::snprintf(text, sizeof text, "Fit Statistics: Min = %.3f, Max = %.3f, Mean = %.3f %c %.3f",
                  h.min, h.max, h.mean, 177, h.deviation);
    h.header[1] = text;
    std::snprintf(text, sizeof text, "PSF Size Factor (%s)", unit);
    h.xTitle = text;
    // The axis spans at least one to two pixels in the current units and grows when the widths go
    // beyond: a maximum of 2.6 pixels moves its end from 2.0 to 2.6.
    h.axisMin = std::min<double>(h.factor, h.min);
    h.axisMax = std::max<double>(2.0 * h.factor, h.max);
    out = h;
    return true;
}

}  // namespace psfgauge
