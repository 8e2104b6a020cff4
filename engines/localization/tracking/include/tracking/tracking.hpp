#pragma once
// Tracking of localizations: frame-to-frame linking by sparse linear
// assignment, gap closing over a few frame groups, numbering by length and
// the choice of fiducial tracks.

#include <cstdint>
#include <utility>
#include <vector>

namespace tracking {

// One localization; positions and precisions in camera pixels.
struct SubResolutionFeatureEntity {
    int32_t startFrame = 0;
    double y = 0, yPrecision = 0;
    double x = 0, xPrecision = 0;
    double photons = 0, backgroundPhotons = 0;
    int32_t track = -1;
    double psfWidth = 0;
};

// Group g: the g-th run of rows sharing one start frame, in row order.
using FrameGroup = std::vector<SubResolutionFeatureEntity>;
using FrameGroups = std::vector<FrameGroup>;

// (group index, index inside the group), ascending by group; at most one
// entry per group.
using Track = std::vector<std::pair<int32_t, int32_t>>;
using TrackList = std::vector<Track>;

// Parallel sparse cost lists of an n x n assignment problem, zero-based.
struct CostLists {
    std::vector<double> costs;
    std::vector<int32_t> rows, columns;
    void append(double cost, int32_t row, int32_t column) {
        costs.push_back(cost);
        rows.push_back(row);
        columns.push_back(column);
    }
    std::size_t size() const { return costs.size(); }
    bool empty() const { return costs.empty(); }
};

// Sparse shortest augmenting path solver on one-based arrays: row i holds
// cc[first[i] .. first[i+1]-1] with one-based columns kk[...]. Fills x (column
// of each row), y (row of each column) and the duals u, v; each of size n+1,
// element 0 unused.
void lap(int n, const double* cc, const int* kk, const int* first, int* x, int* y, double* u,
         double* v);

// Stable sort of the three lists together by row.
void sortCostMatrixInfo(CostLists& lists);

// Sorts the lists and solves the n x n problem; appends the zero-based
// column of each row and row of each column. Every row must hold an entry.
void solveLinearAssignmentProblem(int n, CostLists& lists, std::vector<int32_t>& rowSolution,
                                  std::vector<int32_t>& columnSolution);

// Appends the link problem of two consecutive groups (nothing when no pair
// passes the link test).
void createCostMatrixLinkInfo(const FrameGroup& a, const FrameGroup& b, double squaredRadius,
                              double maxStd, CostLists& lists);

// Links all consecutive groups into partial tracks appended to `tracks`.
void generatePartialTrack(const FrameGroups& groups, double squaredRadius, double maxStd,
                          TrackList& tracks);

// Appends the gap problem over the partial tracks' ends and starts.
void createCostMatrixCloseGapInfo(const FrameGroups& groups, const TrackList& partial,
                                  double squaredRadius, double gapPenalty, int timeWindow,
                                  CostLists& lists);

// Joins the partial tracks across gaps into `complete` (left empty when
// there is nothing to join).
void generateCompleteTrack(const FrameGroups& groups, const TrackList& partial,
                           double squaredRadius, double gapPenalty, int timeWindow,
                           TrackList& complete);

// Numbers the tracks (in their order, from 1) into the localizations,
// raises maxTrackLength and appends the thinned fiducial tracks.
void refineCompleteTrack(const TrackList& tracks, FrameGroups& groups, TrackList& fiducials,
                         double fiduciaryThreshold, int fiducialCount, int& maxTrackLength);

// The whole tracking; returns the number of tracks.
int generateMoleculeTrackSingleFile(FrameGroups& groups, TrackList& fiducials, double squaredRadius,
                                    double maxStd, double gapPenalty, int timeWindow,
                                    double fiduciaryThreshold, int fiducialCount,
                                    int& maxTrackLength);

}  // namespace tracking
