// Pairing of the landmarks of two images by mutual nearest neighbours.
#include <cstdio>

#include "math/knnsearch.hpp"
#include "registration/calibration.hpp"

// Pairs the peaks of two lists and stores the paired centres in the correction. Two
// nearest-neighbour searches, one in each direction, feed a filter that keeps mutual choices.
// Column k of both output matrices then belongs to the same pair, in the order of the reference
// list.
int matchGlobal4c(const PeakList& warped, const PeakList& reference, int imageSize,
                  WarpCorrection& correction) {
    if (g_verboseFlg) {
        std::printf(
            "matchGlobal_4C: matching reference and warped image landmarks and performing global "
            "alignment.\n");
        std::fflush(stdout);
    }
    const math::Matrix R = centroidxy(reference), W = centroidxy(warped);
    math::MatrixI nearestWarped, nearestReference;
    math::knnsearch(W, R, "", nearestWarped);
    math::knnsearch(R, W, "", nearestReference);
    std::vector<Eigen::Index> refRows, warpedRows;
    for (Eigen::Index j = 0; j < R.rows(); ++j) {
        const int u = nearestWarped(j, 0);
        // The range test must come first, as u indexes the other result. If references at columns
        // 10 and 13 both choose a warped peak at 12.4, that peak chooses 13 and the first
        // reference stays unpaired.
        if (u < W.rows() && nearestReference(u, 0) == j) {
            refRows.push_back(j);
            warpedRows.push_back(u);
        }
    }
    correction.imageSize = imageSize;
    correction.auxValue = 80;
    const Eigen::Index p = Eigen::Index(refRows.size());
    correction.refCentres.resize(2, p);
    correction.warpedCentres.resize(2, p);
    for (Eigen::Index k = 0; k < p; ++k) {
        correction.refCentres.col(k) = R.row(refRows[size_t(k)]).transpose();
        correction.warpedCentres.col(k) = W.row(warpedRows[size_t(k)]).transpose();
    }
    return 0;
}

int match4c(const PeakList&, const PeakList&, double, double) {
    std::printf(
        "match_4C: matching reference and warped image landmarks and performing global "
        "alignment\n");
    std::fflush(stdout);
    return 0;
}
