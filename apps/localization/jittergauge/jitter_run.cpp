// Localization and tracking children of a vibration calculation.
#include "jitter_run.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "imwin/imfile.h"
#include "loccommon/chain_steps.hpp"
#include "loccommon/psf_sigma.hpp"
#include "lvlens/lvlens.h"

namespace jitter {
namespace {

// Carries a vibration calculation from an image to a summary by running two child programs in
// turn, localization and then tracking, and analysing the table the second one writes. Both steps
// refill the same run object with their command words, so they must not overlap. Files link the
// stages: the localization table is the tracker's input, and the tracked table is the input of the
// summary. Messages reach the caller through optional hooks.
std::string format(const char* fmt, double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, fmt, v);
    return buffer;
}

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Drops empty text as well as an unset hook, so callers can pass a step's status and warning
// without testing them.
void say(const std::function<void(const std::string&)>& f, const std::string& text) {
    if (f && !text.empty()) f(text);
}

// The progress callback keeps a reference to hooks and the lastPercent pointer, so both must
// outlive the run. A repeated percentage is dropped: 0, 0, 5 gives two status messages.
loccommon::EngineHooks engineHooks(const RunHooks& hooks, int* lastPercent) {
    loccommon::EngineHooks h;
    h.pump = hooks.pump;
    h.progress = [&hooks, lastPercent](int percent, const std::string& message) {
        if (percent == *lastPercent) return;
        *lastPercent = percent;
        say(hooks.status, message);
    };
    return h;
}

}  // namespace

// Clears the words left by the previous step, then adds engine, image and output by position ahead
// of the named options. Numbers are passed as fixed-point text, for example 0.15 as "0.1500".
void buildLocalization(loccommon::EngineRun& run, const LocalizationValues& v) {
    run.clear();
    run.add(v.engine);
    run.add(v.image);
    run.add(v.output);
    run.add("-statusFile");
    run.add(v.statusFile);
    run.add("-doGaussianMultiKernelModelFitting");
    run.add("-dnmf");
    run.add("-psfSigma");
    run.add(format("%.4f", 1.3));
    run.add("-photonConversionFactor");
    run.add(format("%.5f", v.photonFactor));
    run.add("-overlapThreshold");
    run.add(format("%.4f", 0.15));
    run.add("-numericalAperture");
    run.add(format("%.5f", v.numericalAperture));
    run.add("-alphaLocalMax");
    run.add(format("%.4f", 0.001));
    run.add("-numThreads");
    run.add(std::to_string(v.threads));
}

// Input and output are positional here too, and no status file is passed. The limits are fixed;
// 100 is sent as "100.0000".
void buildTracking(loccommon::EngineRun& run, const std::string& engine, const std::string& input,
                   const std::string& output) {
    run.clear();
    run.add(engine);
    run.add(input);
    run.add(output);
    run.add("-maxStd");
    run.add(format("%.4f", 100));
    run.add("-searchRadius");
    run.add(format("%.4f", 100));
    run.add("-gapPenalty");
    run.add(format("%.4f", 1.5));
    run.add("-timeWindow");
    run.add(std::to_string(3));
}

void printCommand(const loccommon::EngineRun& run, const char* heading, const std::string& output) {
    std::printf("%s", heading);
    for (const auto& w : run.words()) std::printf("%s ", w.c_str());
    std::printf("\n\nOutput File will be %s\n", output.c_str());
    // Flushed so the command is visible before the child's long run, even when stdout is a pipe or
    // a file.
    std::fflush(stdout);
}

Calculation::Calculation(std::string base, std::string dir)
    : base_(std::move(base)), dir_(std::move(dir)) {
    run_.setProgram("JitterGauge");
}

std::string Calculation::statusFile() const {
    // The process id keeps two programs working in the same directory from sharing a status file;
    // runs within one process reuse the name.
    return dir_ + "/LocalizationAnalysis_stat_" + std::to_string(::getpid()) + ".txt";
}

int Calculation::localize(const std::string& image, const std::string& output,
                          const RunHooks& hooks) {
    char text[2048];
    // Checked before opening so that the warning can carry the library's own reason for rejecting
    // the file.
    const int check = IMCheckFile(image.c_str());
    if (check != 0) {
        std::snprintf(text, sizeof text, "Invalid Input File:\n\n%s\n\n%s", image.c_str(),
                      IMRtErrText(check));
        say(hooks.warning, text);
        return 1;
    }
    int stream = 0;
    if (IMOpen2(&stream, image.c_str(), "ro") != 0) {
        std::snprintf(text, sizeof text, "Could not open input file:\n%s\n", image.c_str());
        say(hooks.warning, text);
        return 1;
    }
    int nz = 0, nw = 0, nt = 0, order = 0;
    IMRtZWT(stream, &nz, &nw, &nt, &order);
    // Needs one Z section, one channel and at least two time points. An image with 1 Z, 1 channel
    // and 1 time is refused, and the stream is closed before returning.
    if (nz > 1 || nw > 1 || nt < 2) {
        std::snprintf(text, sizeof text,
                      "Inappropriate Input File:\n\n%s\n\nLocalization Analysis requires a "
                      "single-Z,\nsingle-Channel, multi-Time image.",
                      image.c_str());
        say(hooks.warning, text);
        IMClose(stream);
        return 1;
    }
    int lens = 0;
    LVL_LensStruct record{};
    // The aperture is replaced only if both the lens number and its record are found; otherwise
    // the member keeps its value.
    if (IMRtLensID(stream, &lens) == 0 && LVL_iGetLensStruct(lens, &record) == 0)
        numericalAperture_ = record.numerical_aperture;
    double factor = 0;
    // The success flag travels with the factor, so usablePhotonFactor can tell a failed read from
    // a stored value.
    const bool read = IMRtExHdrValueZWT(stream, 0, 0, 0, 13, &factor) == 0;
    IMClose(stream);

    LocalizationValues v;
    v.engine = loccommon::enginePath(base_, "DorvinLocalization");
    v.image = image;
    v.output = output;
    v.statusFile = statusFile();
    v.photonFactor = loccommon::usablePhotonFactor(read, factor);
    v.numericalAperture = numericalAperture_;
    v.threads = loccommon::engineThreads(true);
    say(hooks.status, "Starting Localization...");
    buildLocalization(run_, v);
    printCommand(run_, "\nLocalization Command and Args: \n", output);
    ::unlink(output.c_str());
    // The old output is removed just before this, so a table found afterwards comes from this run.
    // The steady clock keeps the timing free of system clock changes.
    const auto start = std::chrono::steady_clock::now();
    // -1 differs from a first report of 0 percent, so that report is still shown.
    int lastPercent = -1;
    const loccommon::EngineOutcome o = run_.run("", v.statusFile, engineHooks(hooks, &lastPercent));
    const loccommon::StepEnding e = loccommon::localizationEnding(o, true);
    say(hooks.status, e.status);
    say(hooks.warning, e.warning);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("Localization took %.2f seconds\n", took.count());
    std::fflush(stdout);
    return e.success ? 0 : 1;
}

int Calculation::track(const std::string& input, const std::string& output, const RunHooks& hooks) {
    say(hooks.status, "Tracking Analysis starting...");
    buildTracking(run_, loccommon::enginePath(base_, "DorvinLocalizationRefinement"), input,
                  output);
    printCommand(run_, "\nLocalizationRefinement Command and Args: ", output);
    int lastPercent = -1;
    const loccommon::EngineOutcome o = run_.run("", "", engineHooks(hooks, &lastPercent));
    // The ending depends on the child's outcome and on whether the output file exists once it has
    // finished.
    const loccommon::StepEnding e = loccommon::trackingEnding(o, exists(output));
    say(hooks.status, e.status);
    say(hooks.warning, e.warning);
    if (e.success) return 0;
    // Passes on exit code 2 as its own result; every other failure becomes 1.
    return o.kind == loccommon::EngineOutcome::Exited && o.code == 2 ? 2 : 1;
}

// Runs the three stages in order and stops at the first failure, returning 1 even where track gave
// 2. The busy hook is switched off after each stage, before its result is tested, so a failed
// stage does not leave it on.
int Calculation::calculate(const std::string& image, VibrationSummary& summary,
                           std::vector<VibrationTrack>& kept, const RunHooks& hooks) {
    auto busy = [&](bool on) {
        if (hooks.busy) hooks.busy(on);
    };
    busy(true);
    int r = localize(image, localizationTable(), hooks);
    busy(false);
    if (r != 0) return 1;
    busy(true);
    r = track(localizationTable(), trackedTable(), hooks);
    busy(false);
    if (r != 0) return 1;
    busy(true);
    // The analysis fills local results, so the caller's summary and kept tracks stay unchanged if
    // it fails.
    VibrationSummary s;
    std::vector<VibrationTrack> k;
    r = ComputeVibrationSummary(trackedTable().c_str(), s, k, hooks.error);
    busy(false);
    if (r != 0) {
        say(hooks.status, "Track Analysis failed.");
        return 1;
    }
    // Results are handed over only after all three stages succeed. Both intermediate tables are
    // then deleted; an earlier return leaves on disk whatever was written.
    summary = s;
    kept = std::move(k);
    ::unlink(localizationTable().c_str());
    ::unlink(trackedTable().c_str());
    return 0;
}

}  // namespace jitter
