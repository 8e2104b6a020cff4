// The three steps of a vibration calculation: bead localization and
// tracking as engine children, then the statistics of the tracked table.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "loccommon/engine_run.hpp"
#include "vibration.hpp"

namespace jitter {

struct RunHooks {
    std::function<void(const std::string&)> status;   // the status line
    std::function<void(const std::string&)> warning;  // a warning dialog
    std::function<void(const std::string&)> error;    // a modal error dialog
    std::function<void(bool)> busy;                   // wait cursor on or off
    std::function<void()> pump;                       // serve pending events
};

struct LocalizationValues {
    std::string engine, image, output, statusFile;
    double photonFactor = 1.0;
    float numericalAperture = 1.0f;
    int threads = 1;
};
void buildLocalization(loccommon::EngineRun& run, const LocalizationValues& v);
void buildTracking(loccommon::EngineRun& run, const std::string& engine, const std::string& input,
                   const std::string& output);

// The heading, the entries each followed by a blank, an empty line and the
// output name, on standard output.
void printCommand(const loccommon::EngineRun& run, const char* heading, const std::string& output);

class Calculation {
  public:
    // `base` is the installation base, `dir` the folder of the temporary
    // tables and the status file.
    Calculation(std::string base, std::string dir);

    std::string localizationTable() const { return dir_ + "/VQ_LOC.txt"; }
    std::string trackedTable() const { return dir_ + "/VQ_TRK.txt"; }
    std::string statusFile() const;

    // 0 when the image was localized into `output`, 1 on failure.
    int localize(const std::string& image, const std::string& output, const RunHooks& hooks);
    // 0 on success, 1 or 2 on failure.
    int track(const std::string& input, const std::string& output, const RunHooks& hooks);
    // All three steps; 0 with the summary and kept tracks filled.
    int calculate(const std::string& image, VibrationSummary& summary,
                  std::vector<VibrationTrack>& kept, const RunHooks& hooks);

    float numericalAperture() const { return numericalAperture_; }
    bool running() const { return run_.running(); }

  private:
    std::string base_, dir_;
    float numericalAperture_ = 1.0f;
    loccommon::EngineRun run_;
};

}  // namespace jitter
