// Running one localization engine as a child: fork and exec with its
// output appended to the log, a watching loop that polls the child without
// blocking, follows the status file and keeps the caller's events served,
// and SIGQUIT once on a cancel request.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace loccommon {

// How a run ended.
struct EngineOutcome {
    enum Kind { Exited, Signaled, LostTrack } kind = LostTrack;
    int code = 0;       // exit status, or the signal
    std::string error;  // the system's text after a failed status query
};

// What the watching loop calls back into.
struct EngineHooks {
    std::function<void()> pump;                                     // serve pending events
    std::function<void(int percent, const std::string&)> progress;  // the status file changed
    std::function<void()> cancelSent;                               // SIGQUIT went out
    std::function<void()> logTick;                                  // the log may have grown
};

class EngineRun {
  public:
    // The most entries of a vector, the terminating null included.
    static constexpr int kMaxArguments = 50;

    // Entries after the engine path; false when the vector is full.
    bool add(const std::string& word);
    void clear() { words_.clear(); }
    const std::vector<std::string>& words() const { return words_; }

    // Prints the heading, every entry followed by a blank, an empty line and
    // the output and log names.
    void printCommand(const char* heading, const std::string& output, const std::string& log) const;

    // Starts words()[0] with the vector and watches it until it is reaped.
    // The status file is deleted afterwards when `status` names one.
    EngineOutcome run(const std::string& log, const std::string& status, const EngineHooks& hooks);

    // Set by the interrupt confirmation; read by the watching loop.
    void requestCancel() { cancelRequested_ = true; }
    bool cancelRequested() const { return cancelRequested_; }
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The name a child that cannot exec its engine reports under.
    void setProgram(const char* name) { program_ = name; }

  private:
    std::vector<std::string> words_;
    const char* program_ = "DorvinAnalysis";
    pid_t pid_ = -1;
    bool cancelRequested_ = false;
    bool quitSent_ = false;
    int lastPercent_ = -1;
    std::string lastMessage_;
};

// The engine path "<base>/bin/x86_64/<engine>".
std::string enginePath(const std::string& base, const char* engine);

// Starts words[0] with the rest as its arguments, detached from this
// process (its own session, reaped by init); an exec failure prints
// "<program>: could not start <path>: <reason>" and the child exits 127.
// False when the first fork failed.
bool startDetached(const std::vector<std::string>& words, const char* program);

// The processors an engine may use: all configured ones with highest
// priority, otherwise all but one; at least one either way.
int engineThreads(bool highestPriority);
// The same for a machine of `processors` configured processors (below 1:
// not known, taken as one).
int engineThreadsFor(long processors, bool highestPriority);

// The frames of a localization run.
struct FrameRange {
    int first = 0, count = 1, increment = 1;
};
// First frame: T start, or the shown frame (`shownFrame`, -1 for a file
// input) when starting at the current frame; the last is the larger of T
// end and the first, at most NT - 1.
FrameRange localizationFrames(int tStart, int tEnd, int tIncrement, int nt, bool startAtCurrent,
                              int shownFrame);

// The values of a localization run.
struct LocalizationArguments {
    std::string engine, input, output, statusFile;
    bool test = false;
    double alphaLocalMax = 0.05, psfSigma = 1.0, numericalAperture = 1.0, photonFactor = 1.0;
    int x0 = 0, width = 1, y0 = 0, height = 1;
    FrameRange frames;
    int threads = 1;
};
void buildLocalizationVector(EngineRun& run, const LocalizationArguments& a);

struct DriftArguments {
    std::string engine, input, output, statusFile, driftTable;
    bool centerOfMass = false, showResults = true;
    double pixelSize = 20, timeInterval = 10;
};
void buildDriftVector(EngineRun& run, const DriftArguments& a);

// The texts of one step's ending.
struct StepEnding {
    bool success = false;
    std::string status;   // the status label's text
    std::string warning;  // empty: none
};
// The localization step's ending; in a test run status 11 is a success
// without a text.
StepEnding localizationEnding(const EngineOutcome& outcome, bool test);
// The drift step's ending; `outputExists` is looked at after status 0.
StepEnding driftEnding(const EngineOutcome& outcome, bool outputExists);

}  // namespace loccommon
