// The localization run: image header, region and frames, frames in this
// thread or in workers over one queue, progress, the overlap test and the
// table.
#include "localization_run.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

#include "frame/engine_frame.hpp"
#include "frame/test_point.hpp"
#include "imwin/imfile.h"
#include "localization/clusters.hpp"
#include "localization/events.hpp"
#include "localization/solvers.hpp"
#include "localization/table.hpp"
#include "numerics/kernel.h"

namespace dorvin {

// Runs a localization from the opened image to the finished table. The header and the settings
// give a region and a frame list; each frame is read, converted to photons and analysed, either in
// this thread or by workers that share one queue. Results gather in one collection, where the
// multiple-found decision is made to match frame order before the rows are written. Reads from the
// image stream take the input lock, and the workers' shared state and progress counters are
// guarded by a global lock. Most failures found here close the input and end the process with an
// exit code, while a worker's exception is passed on to the caller.
Settings& settings() {
    static Settings s;
    return s;
}

namespace {

using localization::SubResolutionFeatureEntity;
using Code = frame::LocalizationExitCode;

// One analysed frame. It carries enough to be put back in order and to have the flag's effect
// applied afterwards.
struct FrameResult {
    int frame = 0;
    int position = 0;      // place in the run's frame order
    bool flagSet = false;  // analysed with the multiple-found flag set
    std::vector<SubResolutionFeatureEntity> events;
    std::vector<unsigned char> secondEmitters;  // per event, see events.hpp
};

// The multiple-found flag is decided in frame order: a frame sees it set
// when an earlier frame of the run (analysed without it) held two events
// within the diffraction factor. Workers analyse ahead of that decision; a
// frame analysed without the flag that comes after the first such frame
// drops its second-emitter events here, which is all the flag changes, so
// the table is that of the one-thread run at any thread count.
unsigned long applyMultipleFound(std::vector<FrameResult>& collection, int firstOverlap) {
    unsigned long total = 0;
    for (FrameResult& r : collection) {
        // With firstOverlap 3, frames at position 4 and later lose their second emitters unless
        // they were analysed with the flag. Position 3 itself keeps them, and with kNoOverlap no
        // position is greater, so nothing is dropped.
        if (r.position > firstOverlap && !r.flagSet) {
            std::size_t kept = 0;
            // Compacts in place: kept never passes k, so no unread event is overwritten. The marks
            // are not compacted, so they no longer match the events by index after this.
            for (std::size_t k = 0; k < r.events.size(); ++k)
                if (!r.secondEmitters[k]) r.events[kept++] = r.events[k];
            r.events.resize(kept);
        }
        total += r.events.size();
    }
    return total;
}

// The largest int sorts after every real position, so "no overlap yet" needs no separate test in
// the comparisons.
constexpr int kNoOverlap = std::numeric_limits<int>::max();

// Progress state of the process.
int rate = 2;
// Counts finished frames, which with workers differs from the number of the frame just done.
// Workers change it only under globalLock.
double frameCount = 0;
int lastReportedProgress = 0;

// Guards the queue, the collection, the totals, the errors and the progress counters. A worker
// takes the input lock while holding this one, so code that holds the input lock must not wait for
// this one.
std::mutex globalLock;

// The inner block gives the input lock back before exitEngine is entered, so the exit does not
// start with this thread holding it. Callers must not hold the lock either, as it is a plain
// mutex.
[[noreturn]] void closeInputAndExit(Code code) {
    {
        std::lock_guard<std::mutex> lock(frame::inputStreamLock());
        IMClose(1);
    }
    frame::exitEngine(int(code));
}

// Sends the failed call to stderr and the general line to stdout. It does not return, so callers
// go on without a check of their own.
[[noreturn]] void inputFailure(const char* call, Code code, const char* line) {
    std::fprintf(stderr, "DorvinLocalization :: performLocalization :: %s\n", call);
    std::printf("%s\n", line);
    std::fflush(stdout);
    closeInputAndExit(code);
}

const char kReadLine[] = "Error In Reading Input File. Localization Terminated";

// Returns the percentage last reported, which the caller has to store and pass in again.
int reportProgress(int frameIndex, double framesDone, unsigned long total, int frames,
                   int lastPercent) {
    const int percent = static_cast<int>(framesDone / frames * 100.0);
    // The console line depends on the frame's own number, not on the count done: every 100th
    // frame, or every 1000th in runs of more than 100000.
    const int step = frames > 100000 ? 1000 : 100;
    int result = lastPercent;
    char message[96];
    std::snprintf(message, sizeof message, "Processed frame %d of %d", static_cast<int>(framesDone),
                  frames);
    // The threshold starts at 2 and rises by 2 per report, not to the current percentage. With 10
    // frames each one adds 10 percent and so each one reports.
    if (percent >= rate) {
        frame::writeStatus(message, percent);
        result = percent;
        rate += 2;
    }
    if (frameIndex % step == 0) {
        frame::writeStatus(message, result);
        std::printf("Frame %.0f, Features found: %ld\n", framesDone, static_cast<long>(total));
        std::fflush(stdout);
    }
    return result;
}

// What stays fixed while frames are analysed; the workers only read it. The region's ends are
// inclusive. The frame settings point into gaussMask, so a copy of a filled Run would still refer
// to the first one's mask.
struct Run {
    int rows = 0, columns = 0;
    int xStart = 0, xEnd = 0, yStart = 0, yEnd = 0;
    int frames = 0;
    localization::FrameSettings frameSettings;
    std::vector<double> gaussMask;
};

// Positions stream 1 at the frame and reads the region; false on failure,
// with the failed call's name in `call`.
bool readFrame(const Run& run, int t, std::vector<float>& buffer, const char*& call) {
    // One lock covers both calls, because the position belongs to the stream: another thread
    // moving it in between would make this read return a different frame.
    std::lock_guard<std::mutex> lock(frame::inputStreamLock());
    if (IMPosnZWT(1, 0, 0, t) != 0) {
        call = "IMPosnZWT failed. ";
        return false;
    }
    if (IMRdPas(1, buffer.data(), run.columns, run.rows, run.xStart, run.xEnd, run.yStart,
                run.yEnd) != 0) {
        call = "IMRdSec failed. ";
        return false;
    }
    return true;
}

// Analyses the frame with the flag set when `firstOverlap`, the earliest
// frame position known to hold overlapping events, lies before it.
void analyse(const Run& run, const std::vector<float>& buffer, std::vector<double>& photons,
             FrameResult& result, int firstOverlap) {
    const double factor = run.frameSettings.photonConversionFactor;
    // Both vectors must have the same size; the callers create photons from buffer.size().
    for (std::size_t k = 0; k < buffer.size(); ++k)
        photons[k] = static_cast<double>(buffer[k]) * factor;
    // The comparison is strict, so the frame that sets the flag is itself analysed without it.
    result.flagSet = firstOverlap < result.position;
    // A local copy fixes the flag for the whole analysis, even if another worker finds an earlier
    // overlap meanwhile. It also makes flagSet a true record of how the frame was analysed.
    const std::atomic<int> multipleFound{result.flagSet ? 1 : 0};
    localization::generateSubResolutionFeatureEntitySingleFrame(
        photons.data(), run.rows, run.columns, run.frameSettings, result.events, multipleFound,
        &result.secondEmitters);
}

// True when the frame, analysed without the flag, decides it: it comes
// before every frame known so far to hold overlapping events and holds them.
bool overlapDecided(const Run& run, const FrameResult& result, int firstOverlap) {
    // The cheap tests come first, so events are compared only while the answer can still move the
    // first overlap to an earlier frame.
    return !run.frameSettings.singleMode && !result.flagSet && result.position < firstOverlap &&
           localization::setMultipleFlag(result.events, run.frameSettings.pixelNm,
                                         run.frameSettings.diffractionFactor);
}

// State shared by the workers of one run. It lives in the caller, which must join them before it
// goes away.
struct FrameWorkerContext {
    const Run* run = nullptr;
    std::deque<int> queue;
    // Mirrors the queue's size so that the loop can test it without the lock. It is only a hint;
    // the queue itself is checked again under the lock.
    std::atomic<std::size_t> queued{0};
    int frames = 0;
    unsigned long total = 0;
    // Position of the earliest frame found to hold overlapping events;
    // written under globalLock.
    std::atomic<int> firstOverlap{kNoOverlap};
    // Belongs to the caller and receives results in the order they finish, not in frame order.
    std::vector<FrameResult>* collection = nullptr;
    std::vector<std::string> errors;
    // Holds the first exception of any worker, for the calling thread to rethrow after the join.
    std::exception_ptr failure;
};

// The body of one worker: take and read a frame under the lock, analyse it without, then record it
// under the lock again.
int processFrames(FrameWorkerContext& context) {
    const Run& run = *context.run;
    const unsigned long self = static_cast<unsigned long>(pthread_self());
    try {
        // Each worker has its own buffers, reused from frame to frame.
        std::vector<float> buffer(static_cast<std::size_t>(run.rows) * run.columns);
        std::vector<double> photons(buffer.size());
        while (context.queued.load() != 0) {
            FrameResult result;
            {
                std::lock_guard<std::mutex> lock(globalLock);
                // Another worker may have taken the last frame since the loop's test.
                if (context.queue.empty()) {
                    std::printf("No events left: (0x%lx)\n", self);
                    break;
                }
                result.frame = context.queue.front();
                // Worked out before the pop: with 10 frames and 7 still queued, the front one has
                // position 3.
                result.position = context.frames - static_cast<int>(context.queue.size());
                context.queue.pop_front();
                context.queued.store(context.queue.size());
                const char* call = nullptr;
                // The read happens under globalLock too, so frames are read one at a time in queue
                // order and the first failure stops the rest from being taken.
                if (!readFrame(run, result.frame, buffer, call)) {
                    const char* text = "Error in Reading Input File. Localization Terminated";
                    std::printf("Error: %s (0x%lx)\n", text, self);
                    context.errors.push_back(text);
                    // Emptying the queue makes the other workers finish after the frame they are
                    // on.
                    context.queue.clear();
                    context.queued.store(0);
                    break;
                }
            }
            // The parallel part runs without the lock. The value loaded may be out of date;
            // applyMultipleFound later corrects frames that missed the flag.
            analyse(run, buffer, photons, result, context.firstOverlap.load());
            // Held to the end of the loop body, so the total, the overlap, the collection and the
            // progress change together.
            std::lock_guard<std::mutex> lock(globalLock);
            context.total += result.events.size();
            // Loaded again under the lock, so the stored position can only move to an earlier
            // frame, whatever order the workers finish in.
            if (overlapDecided(run, result, context.firstOverlap.load()))
                context.firstOverlap.store(result.position);
            context.collection->push_back(std::move(result));
            frameCount += 1;
            // The result has been moved away by now, so its frame number is read from the
            // collection.
            lastReportedProgress =
                reportProgress(context.collection->back().frame, frameCount, context.total,
                               context.frames, lastReportedProgress);
        }
    } catch (...) {
        // An exception leaving a thread's function would end the process. Unwinding has already
        // released any lock taken in the try block, so taking it again here does not deadlock.
        std::lock_guard<std::mutex> lock(globalLock);
        if (!context.failure) context.failure = std::current_exception();
        context.queue.clear();
        context.queued.store(0);
    }
    return 0;
}

[[noreturn]] void sizeRefusal(int rows, int columns, int minimum) {
    std::printf("CropImageRowSize: %d\n", rows);
    std::printf("CropImageColSize: %d\n", columns);
    std::printf("MinImageRowSize: %d\n", minimum);
    std::printf("MinImageColSize: %d\n", minimum);
    std::printf("Invalid Image Size. Localization Terminated\n");
    std::fflush(stdout);
    closeInputAndExit(Code::InvalidInputRoiSize);
}

[[noreturn]] void writeFailure() {
    std::fprintf(stderr,
                 "DorvinLocalization :: performLocalization :: can not write "
                 "output file.\n");
    std::printf("Error In Writing Output File. Localization Terminated.\n");
    std::fflush(stdout);
    closeInputAndExit(Code::CouldNotOpenOutput);
}

}  // namespace

// Returns only when the table has been committed and the input closed. Otherwise it ends the
// process or lets an exception out.
void performLocalization() {
    Settings& s = settings();
    const frame::FrameState& st = frame::state();
    std::printf("Parameters:\n");
    std::printf("  Acquired Image:    %s\n", st.pathInputFile.c_str());
    std::printf("  Localization Data: %s\n", st.pathOutputFile.c_str());
    std::printf("  Options:  X %d:%d, Y %d:%d, T: %d:%d %s\n", s.xStart, s.xEnd, s.yStart, s.yEnd,
                s.tStart, s.tEnd, s.tStart == s.tEnd ? "(all)" : "");
    std::printf("            -psfSigma %f\n", s.psfSigma);
    std::printf("            -overlapThreshold %f\n", s.overlapThreshold);
    std::printf("\n");
    std::fflush(stdout);

    int nx = 0, ny = 0, nz = 0, nw = 0, nt = 0, sequence = 0;
    float dx = 0, dy = 0, dz = 0, wave = 0;
    {
        // The exit waits for the lock's release: a termination under way
        // takes the input lock and must end the process first.
        std::unique_lock<std::mutex> lock(frame::inputStreamLock());
        frame::reachPoint("opening input");
        // The outcome is kept in a variable so that the messages and the exit come after the
        // unlock.
        const bool opened = IMOpen(1, st.pathInputFile.c_str(), "ro") == 0;
        if (opened) IMAlCon(1, 1);
        lock.unlock();
        if (!opened) {
            std::fprintf(stderr,
                         "DorvinLocalization :: performLocalization :: IMOpen "
                         "failed.\n");
            std::printf("Error In Opening Input File. Localization Terminated\n");
            std::fflush(stdout);
            frame::exitEngine(int(Code::FailedToOpenInput));
        }
    }
    {
        std::unique_lock<std::mutex> lock(frame::inputStreamLock());
        const char* failed = nullptr;
        if (IMRtXY(1, &nx, &ny) != 0)
            failed = "IMRtXY failed.";
        else if (IMRtZWT(1, &nz, &nw, &nt, &sequence) != 0)
            failed = "IMRtZWT failed.";
        else if (IMRtDel2(1, &dx, &dy, &dz) != 0)
            failed = "IMRtDel2 failed. ";
        else if (IMRtWav2(1, 0, &wave) != 0)
            failed = "IMRtWav2 failed. ";
        // The header's sizes are the file's before they size any buffer.
        std::string shortfall;
        // The text must outlive this block, because failed points into it and is used after the
        // unlock.
        if (!failed) {
            if (const int code = IMCheckDataSize(1); code != 0) {
                shortfall = IMRtErrText(code);
                failed = shortfall.c_str();
            }
        }
        // inputFailure takes the same lock to close the stream, so it has to be free by then.
        lock.unlock();
        if (failed) inputFailure(failed, Code::FailedToReadInput, kReadLine);
    }
    // The pixel size scales every coordinate and, with the wavelength, the
    // derived PSF width.
    if (!(dx > 0) || !std::isfinite(dx))
        inputFailure("the pixel size is not a positive finite number.", Code::FailedToReadInput,
                     kReadLine);
    if (!std::isfinite(wave))
        inputFailure("the wavelength is not a finite number.", Code::FailedToReadInput, kReadLine);

    if (!s.psfSigmaGiven) {
        // The wavelength is in nanometres and dx in micrometres. For 600, an aperture of 1.4 and
        // dx 0.1 this is 0.21 * 600 / 1.4 / 100 + 0.37 = 1.27 pixels.
        double sigma = 0.21 * wave / s.numericalAperture / (double(dx) * 1000.0) + 0.37;
        // Widths below one pixel are raised to 1; written this way round, the test also turns a
        // NaN into 1.
        s.psfSigma = sigma >= 1.0 ? sigma : 1.0;
    }
    if (!s.photonConversionGiven) {
        double factor = 0.0;
        std::lock_guard<std::mutex> lock(frame::inputStreamLock());
        // A value that can't be read, is zero or is not finite becomes 1, which leaves the pixel
        // values as they are. Zero would blank every frame.
        if (IMRtExHdrValueZWT(1, 0, 0, 0, 13, &factor) != 0 || factor == 0.0 ||
            !std::isfinite(factor))
            factor = 1.0;
        s.photonConversionFactor = factor;
    }

    Run run;
    // A start of -1 on both axes selects the whole image.
    if (s.xStart == -1 && s.yStart == -1) {
        run.xStart = 0;
        run.xEnd = nx - 1;
        run.yStart = 0;
        run.yEnd = ny - 1;
    } else {
        run.xStart = s.xStart;
        run.xEnd = s.xEnd;
        run.yStart = s.yStart;
        run.yEnd = s.yEnd;
    }
    // Counted wide: the ends come from the command line.
    const long long regionRows = static_cast<long long>(run.yEnd) + 1 - run.yStart;
    const long long regionColumns = static_cast<long long>(run.xEnd) + 1 - run.xStart;
    const bool wholeImage = s.xStart == -1 && s.yStart == -1;
    // The 64-pixel minimum applies to a chosen region only; a whole image has to meet just the
    // smaller minimum further down.
    if (!wholeImage && (regionRows < 64 || regionColumns < 64))
        sizeRefusal(static_cast<int>(std::clamp<long long>(regionRows, INT_MIN, INT_MAX)),
                    static_cast<int>(std::clamp<long long>(regionColumns, INT_MIN, INT_MAX)), 64);
    // A region outside the image would fail its first read: refused before it
    // sizes the buffers.
    if (run.xStart < 0 || run.xEnd >= nx || run.yStart < 0 || run.yEnd >= ny)
        inputFailure("the region lies outside the image.", Code::FailedToReadInput, kReadLine);
    // Inside the image the counts are at most ny and nx, so narrowing to int loses nothing.
    run.rows = static_cast<int>(regionRows);
    run.columns = static_cast<int>(regionColumns);
    // Peak finding's background blocks and mirrored smoothing need this much.
    const double smoothing = std::ceil(3.0 * s.psfSigma);
    // A sigma of 1.27 gives 4 + 1 = 5 and the floor of 21 holds; a sigma of 8 gives 25. The cap
    // keeps the cast within int.
    const int minimum =
        smoothing + 1 <= 21 ? 21 : static_cast<int>(std::min(smoothing + 1, double(INT_MAX)));
    if (run.rows < minimum || run.columns < minimum) sizeRefusal(run.rows, run.columns, minimum);

    std::vector<int> frameList;
    int tStart = 0, tEnd = nt - 1, tIncrement = 1;
    if (s.tStart != -1) {
        tStart = s.tStart;
        tEnd = s.tEnd;
        tIncrement = s.tIncrement;
    }
    // Both ends count: frames 0 to 9 in steps of 3 are 9 / 3 + 1 = 4, namely 0, 3, 6 and 9.
    const long long frames = (static_cast<long long>(tEnd) - tStart) / tIncrement + 1;
    run.frames = static_cast<int>(std::min<long long>(frames, INT_MAX));
    // The frames are read in this order and the first one outside the image
    // ends the run: the list stops there, whatever the count asked.
    for (long long k = 0; k < frames; ++k) {
        const long long t = tStart + k * tIncrement;
        frameList.push_back(static_cast<int>(t));
        if (t < 0 || t >= nt) break;
    }
    // 121 is 11 * 11, matching the half size of 5 set below (2 * 5 + 1 = 11). The mask needs the
    // final psfSigma, so it is built after the width has been derived.
    run.gaussMask.resize(121);
    localization::GaussMask2D(11, s.psfSigma, run.gaussMask.data());
    std::vector<FrameResult> collection;
    collection.reserve(frameList.size());
    std::vector<float> buffer(static_cast<std::size_t>(run.rows) * run.columns);
    std::vector<double> photons(buffer.size());
    std::printf("Processing %d frames\n", run.frames);
    std::fflush(stdout);

    const float pixelNmFloat = dx * 1000.0f;
    // Rounds the pixel size to hundredths of a nanometre: 106.667 becomes 106.67. The coordinates
    // in the table use the unrounded size.
    const double pixelNm = std::floor(double(pixelNmFloat) * 100.0 + 0.5) / 100.0;
    // The Rayleigh distance in nanometres: 0.61 * 600 / 1.4 is about 261.
    const double diffraction = 0.61 * wave / s.numericalAperture;
    localization::FrameSettings& fs = run.frameSettings;
    fs.singleMode = s.singleMode;
    fs.psfSigma = s.psfSigma;
    fs.overlapThreshold = s.overlapThreshold;
    fs.pixelNm = pixelNm;
    fs.diffractionFactor = diffraction;
    fs.photonConversionFactor = s.photonConversionFactor;
    fs.alphaResidual = s.alphaResidual;
    fs.alphaAmplitude = s.alphaAmplitude;
    fs.alphaDistance = s.alphaDistance;
    fs.alphaLocalMax = s.alphaLocalMax;
    // Points into run, so the mask must not be resized from here on.
    fs.gaussMask = run.gaussMask.data();
    fs.maskHalfSize = 5;

    unsigned long total = 0;
    int firstOverlap = kNoOverlap;
    // In one thread each frame already knows the outcome of those before it, so the flag is exact
    // and nothing has to be dropped afterwards.
    if (s.numThreads < 1) {
        for (int t : frameList) {
            const char* call = nullptr;
            if (!readFrame(run, t, buffer, call))
                inputFailure(call, Code::FailedToReadInput, kReadLine);
            FrameResult result;
            result.frame = t;
            result.position = static_cast<int>(collection.size());
            analyse(run, buffer, photons, result, firstOverlap);
            // Must come before the move below, which empties the result's events.
            if (overlapDecided(run, result, firstOverlap)) firstOverlap = result.position;
            total += result.events.size();
            collection.push_back(std::move(result));
            frameCount += 1;
            lastReportedProgress =
                reportProgress(t, frameCount, total, run.frames, lastReportedProgress);
        }
    } else {
        // The workers already supply the parallelism; MKL threads inside each of them would
        // compete for the same cores.
        mkl_set_num_threads(1);
        localization::setReleaseSolverBuffers(false);
        FrameWorkerContext context;
        context.run = &run;
        context.queue.assign(frameList.begin(), frameList.end());
        context.queued.store(context.queue.size());
        context.frames = run.frames;
        context.collection = &collection;
        std::vector<std::thread> workers;
        for (int k = 0; k < s.numThreads; ++k)
            workers.emplace_back([&context] { processFrames(context); });
        // The context, the run and the collection are used by reference in the workers, so nothing
        // here reads or releases them before every worker has ended.
        for (auto& w : workers) w.join();
        firstOverlap = context.firstOverlap.load();
        mkl_free_buffers();
        // Workers finish in any order; sorting puts the table's rows in frame order.
        std::sort(collection.begin(), collection.end(),
                  [](const FrameResult& a, const FrameResult& b) { return a.frame < b.frame; });
        // Checked before the read errors. The stream is closed and its lock released first, since
        // the exception leaves this function.
        if (context.failure) {
            {
                std::lock_guard<std::mutex> lock(frame::inputStreamLock());
                IMClose(1);
            }
            std::rethrow_exception(context.failure);
        }
        if (!context.errors.empty()) {
            std::printf("%s\n", kReadLine);
            std::fflush(stdout);
            closeInputAndExit(Code::FailedToReadInput);
        }
        // Counted anew, because dropped second emitters make the workers' own total too high.
        total = applyMultipleFound(collection, firstOverlap);
    }
    const bool multipleFound = firstOverlap != kNoOverlap;

    std::printf("Total number of Features found: %ld\n", static_cast<long>(total));
    std::fflush(stdout);

    if (!s.singleMode && !multipleFound) {
        std::fprintf(stderr, "Warning: Insufficient number of events detected\n");
        std::fprintf(stderr, "         Unable to process the data set\n");
        std::fflush(stderr);
        // Without the dump option the run stops here and no table is written; with it, the events
        // found go into the table anyway.
        if (!s.dumpEventsNoMultipleFound) closeInputAndExit(Code::InsufficientEvents);
    }

    // The table, under a temporary name until it is complete.
    localization::TableHeader header;
    header.image = st.pathInputFile;
    // The fraction is cut off: 525.5 is stored as 525.
    header.wavelength = static_cast<int>(wave);
    header.pixelSizeX = dx;
    header.pixelSizeY = dy;
    header.nPixelsX = nx;
    header.nPixelsY = ny;
    header.regionXStart = run.xStart;
    header.regionXEnd = run.xEnd;
    header.regionYStart = run.yStart;
    header.regionYEnd = run.yEnd;
    header.regionTStart = tStart;
    header.regionTEnd = tEnd;
    header.regionTIncrement = tIncrement;
    header.psfSigma = s.psfSigma;
    header.photonConversion = s.photonConversionFactor;
    header.diffractionFactor = diffraction;
    header.overlapThreshold = s.overlapThreshold;
    header.numericalAperture = s.numericalAperture;
    header.alphaLocalMax = s.alphaLocalMax;

    // Each axis in nanometres by its own pixel size.
    const float nmX = dx * 1000.0f, nmY = dy * 1000.0f;
    std::vector<localization::TableRow> rows;
    rows.reserve(total);
    for (const FrameResult& fr : collection) {
        // A frame without events adds no rows, so its time stamp is not looked up.
        if (fr.events.empty()) continue;
        double stamp = 0.0;
        {
            std::lock_guard<std::mutex> lock(frame::inputStreamLock());
            // A stamp that can't be read becomes 0 and does not stop the run.
            if (IMRtExHdrValueZWT(1, 0, 0, fr.frame, 1, &stamp) != 0) stamp = 0.0;
        }
        for (const SubResolutionFeatureEntity& e : fr.events) {
            localization::TableRow r;
            r.startFrame = fr.frame;
            r.timeStamp = stamp;
            // Event positions count from the region's corner, so its start is added before
            // scaling: 100 + 2.5 at 100 nm per pixel is 10250 nm. A precision is a width and is
            // only scaled.
            r.y = (run.yStart + e.y) * nmY;
            r.yPrecision = e.yPrecision * nmY;
            r.x = (run.xStart + e.x) * nmX;
            r.xPrecision = e.xPrecision * nmX;
            r.photons = e.photons;
            r.backgroundPhotons = e.backgroundPhotons;
            rows.push_back(r);
        }
    }

    const std::string& temporary = frame::temporaryOutputName();
    // An empty temporary name is handled like a file that could not be opened.
    std::FILE* out = temporary.empty() ? nullptr : std::fopen(temporary.c_str(), "w");
    if (!out) {
        std::fprintf(stderr,
                     "DorvinLocalization :: performLocalization :: can not open "
                     "output file.\n");
        std::printf("Error In Opening Output File. Localization Terminated.\n");
        std::fflush(stdout);
        closeInputAndExit(Code::CouldNotOpenOutput);
    }
    // The setting can be 0 for a run without workers, so at least 1 is passed on.
    bool written =
        localization::writeLocalizationTable(out, header, rows, std::max(s.numThreads, 1));
    // Closing flushes what is still buffered, so a full disk may show up only here.
    if (std::fclose(out) != 0) written = false;
    // The order matters: the output is committed only after a complete write and a successful
    // close.
    if (!written || !frame::commitOutput()) writeFailure();
    // The input stays open until now because the time stamps were read from it while the rows were
    // built.
    std::lock_guard<std::mutex> lock(frame::inputStreamLock());
    IMClose(1);
}

}  // namespace dorvin
