// Tracking, fiducial correction and reconstruction: vectors and endings.
#include "loccommon/chain_steps.hpp"

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace loccommon {

namespace {

// The format must consume exactly one double. Text beyond 63 characters is cut.
std::string format(const char* f, double v) {
    char text[64];
    std::snprintf(text, sizeof text, f, v);
    return text;
}

// Both ends are inclusive, so callers pass start + size - 1.
std::string span(int a, int b) {
    return std::to_string(a) + ":" + std::to_string(b);
}

// The ending of a step whose engine ends 0, 2 (cancelled) or otherwise.
StepEnding ending(const EngineOutcome& o, const std::string& name, bool statusInWarning) {
    // Success starts out false and only exit status 0 sets it. An empty warning means there is
    // none to show, as for a cancelled step.
    StepEnding e;
    char text[256];
    switch (o.kind) {
        case EngineOutcome::LostTrack:
            e.status = name + " failed";
            e.warning = "Lost track of " + name + " child process.\nError: " + o.error;
            return e;
        case EngineOutcome::Signaled:
            // A cancel request sends SIGQUIT to the engine, so death by that signal counts as
            // cancelled and not as a failure.
            if (o.code == SIGQUIT) {
                e.status = name + " canceled";
            } else {
                e.status = name + " failed";
                std::snprintf(text, sizeof text, "%s process failed\ndue to signal %d",
                              name.c_str(), o.code);
                e.warning = text;
            }
            return e;
        case EngineOutcome::Exited:
            break;
    }
    if (o.code == 0) {
        e.success = true;
        e.status = name + " finished";
    } else if (o.code == 2) {
        e.status = name + " canceled";
    } else {
        e.status = name + " failed";
        e.warning = name + " process failed.";
        // Status 3, for example, adds the lines "Error:" and "3" to the warning.
        if (statusInWarning) e.warning += "\nError:\n" + std::to_string(o.code);
    }
    return e;
}

}  // namespace

// The two branches meet at 100000 frames, where both give 100; 250000 frames give 250.
int fiducialCount(long frames) {
    return frames >= 100000 ? static_cast<int>(frames / 1000) : 100;
}

// The engine path must be the first entry because EngineRun starts words()[0]. The longest vector
// here has 16 entries, well below kMaxArguments, so the results of add are not checked.
void buildTrackingVector(EngineRun& run, const TrackingArguments& a) {
    run.clear();
    run.add(a.engine);
    run.add(a.input);
    run.add(a.output);
    // The list is a positional word, so it has to follow the output name and precede the options.
    if (a.fiducials) run.add(a.fiducialList);
    run.add("-maxStd");
    run.add(format("%.4f", a.maxStd));
    run.add("-searchRadius");
    run.add(format("%.4f", a.searchRadius));
    run.add("-gapPenalty");
    run.add(format("%.4f", 1.5));
    run.add("-timeWindow");
    // The window is one more than the gap: a gapWindow of 3 is passed as "4".
    run.add(std::to_string(a.gapWindow + 1));
    if (a.fiducials) {
        run.add("-fiducialThreshold");
        // The percentage is passed as a fraction: 90 becomes "0.9000".
        run.add(format("%.4f", a.fiducialPercent / 100));
        run.add("-fiducialCount");
        run.add(std::to_string(fiducialCount(a.frames)));
    }
}

// Stops at the first number that would pass 50 characters, so no number is cut in half and none
// after it is tried. The numbers 1 to 20 take exactly 50 characters, and 21 is dropped. An empty
// selection gives an empty string.
std::string fiducialNumbers(const std::vector<int>& selected) {
    std::string out;
    for (int n : selected) {
        const std::string item = (out.empty() ? "" : ",") + std::to_string(n);
        if (out.size() + item.size() > 50) break;
        out += item;
    }
    return out;
}

void buildFiducialVector(EngineRun& run, const std::string& engine, const std::string& input,
                         const std::string& output, const std::string& numbers) {
    run.clear();
    run.add(engine);
    run.add(input);
    run.add(output);
    run.add("-fiducials");
    run.add(numbers);
}

// With every option on, this makes 24 entries, still below kMaxArguments; new options count
// towards that limit.
void buildReconstructionVector(EngineRun& run, const ReconstructionArguments& a) {
    run.clear();
    run.add(a.engine);
    run.add(a.input);
    run.add(a.output);
    run.add("-X");
    // x0 = 10 with a width of 64 gives "10:73".
    run.add(span(a.x0, a.x0 + a.width - 1));
    run.add("-Y");
    run.add(span(a.y0, a.y0 + a.height - 1));
    run.add("-T");
    run.add(span(a.first, a.last));
    run.add("-TeskarPixelSize");
    run.add(format("%.4f", a.pixelSize));
    run.add("-MaxPositionError");
    run.add(format("%.4f", a.precisionMax));
    run.add("-MinPlotSigma");
    run.add(format("%.4f", a.precisionMin));
    if (a.tracked) {
        run.add("-MinNumTimeOn");
        run.add(std::to_string(a.minTimeOn));
    }
    // The default maxTimeOn of 0 is never above the minimum, so no upper limit is passed. A limit
    // above the number of frames is lowered to it: frames 0 to 99 with a maximum of 500 give
    // "100".
    if (a.minTimeOn < a.maxTimeOn) {
        run.add("-MaxNumTimeOn");
        run.add(std::to_string(std::min(a.maxTimeOn, a.last - a.first + 1)));
    }
    run.add("-ImageGain");
    // Both branches supply the value that -ImageGain needs, so it must come before the mode
    // switch.
    if (a.histogram) {
        run.add("1.0");
        run.add("-HistogramReconMode");
    } else {
        run.add(format("%.4f", 5.0));
    }
    if (a.combineTracks) run.add("-CombineTracks");
    if (a.plotFiducials) run.add("-PlotFiducials");
}

bool reconstructionTooLarge(int width, int height, double px, double py, double reconNm,
                            double workingUnitMB) {
    const double r = reconNm * 0.001;
    // Written as a negation so that NaN is caught along with zero and negative sizes, before the
    // divisions below. Such a size counts as too large.
    if (!(r > 0)) return true;
    // Whole pixels, as the engine rounds its image: a single-precision pixel
    // size must not push an exact fit over the unit.
    const double bytes = std::floor(width * px / r + 0.5) * std::floor(height * py / r + 0.5) * 4;
    // An exact fit passes: 256 by 256 pixels of 0.1 micrometres at 10 nm give 2560 by 2560 pixels,
    // or 25 MB, which a 25 MB unit still holds.
    return bytes > workingUnitMB * 1024 * 1024;
}

StepEnding trackingEnding(const EngineOutcome& o, bool outputExists) {
    StepEnding e = ending(o, "Tracking Analysis", false);
    // The file matters only after exit status 0; a cancelled or failed run keeps the texts it
    // already has.
    if (e.success && !outputExists) {
        e.success = false;
        e.status = "Tracking Analysis failed";
        e.warning = "Tracking Analysis process failed.\nNo output file created.";
    }
    return e;
}

StepEnding fiducialEnding(const EngineOutcome& o) {
    return ending(o, "Fiducial Correction calculation", true);
}

StepEnding reconstructionEnding(const EngineOutcome& o) {
    return ending(o, "Reconstruction calculation", true);
}

}  // namespace loccommon
