#pragma once
// The warp map: per non-reference channel the landmark centres found in the
// reference channel and the centres of the same beads in that channel, and
// its text file.

#include <cstdio>
#include <string>
#include <vector>

#include "math/matrix.hpp"

// One located landmark; the five fitted fields stay 0 until the fit.
struct PeakInfo {
    int row = 0;
    int col = 0;
    double score = 0;
    double value = 0;
    double background = 0;
    double amplitude = 0;
    double rowCentre = 0;
    double colCentre = 0;
    double sigma = 0;

    PeakInfo(int r, int c, double s, double v) : row(r), col(c), score(s), value(v) {}
};

// The pairs of one channel: column k of refCentres (row, column) is paired
// with column k of warpedCentres. imageSize and auxValue are not stored.
struct WarpCorrection {
    int imageSize = 0;
    int auxValue = 0;
    math::Matrix refCentres = math::Matrix(2, 0);
    math::Matrix warpedCentres = math::Matrix(2, 0);
};

struct DataMap {
    int refChannel = 0;
    int mapSize = 0;
    int mapPixelSize = 0;
    std::vector<WarpCorrection> corrections;
    std::vector<int> channels;  // truncated wavelength of each correction
};

// Writes the map file; false (errno set) when it could not be written whole.
bool savemap(const std::string& path, const DataMap& map);
// Appends the file's contents to `map`; false when the file cannot be opened.
// Lines with no known key, a "points=" before any "map=", a "map=" naming no
// correction and a negative count print "Invalid line(%d): %s\n" and are
// otherwise ignored. A point list cut short keeps the rows read.
bool loadmap(const std::string& path, DataMap& map);

// The same on open streams.
void writeWarpMap(FILE* out, const DataMap& map);
void readWarpMap(FILE* in, DataMap& map);
