#pragma once
// One run of the region statistics tool over an open image stream: the
// results file (title block and one row per Z section and time point) and
// the per-wavelength curves of mean against time for the graph.

#include <functional>
#include <string>
#include <vector>

namespace areatally {

struct RunSetup {
    int stream = 1;
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0, z0 = 0, z1 = 0, t0 = 0, t1 = 0;
    bool waves[5] = {false, false, false, false, false};
    char delimiter = '\t';
    bool addTitle = true;
    std::string resultsName;  // ".txt" appended when missing; empty: no file
    std::string dataFile;     // the input's file name for the title block
    std::string date;         // ctime form; now when empty
};

struct Curve {
    int wave = 0;
    std::vector<double> time, mean;
};

struct RunResult {
    bool wroteFile = false;
    bool interrupted = false;
    bool failed = false;  // no memory for the plane: nothing written
    std::vector<Curve> curves;
};

struct RunHooks {
    // Called after each section with the percentage done; true ends the run.
    std::function<bool(int percent)> progress;
    // The results file could not be opened (the run goes on without it).
    std::function<void(const std::string& name)> unwritable;
};

RunResult run(const RunSetup& setup, const RunHooks& hooks);

// The JPEG beside a results file: cut at ".txt", ".jpg" appended.
std::string jpeg_name_for(const std::string& results);

// Point and line data sets of the curve drawn under a graph number.
struct CurveStyle {
    int pointSet, lineSet;
};
CurveStyle curve_style(int graphNumber);

}  // namespace areatally
