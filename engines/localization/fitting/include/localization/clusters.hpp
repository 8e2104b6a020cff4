// Peaks whose 11 x 11 Gaussian footprints touch form one cluster, fitted
// together.
#pragma once

#include <vector>

#include "localization/peaks.hpp"

namespace localization {

struct PeakClusterEntity {
    int peakCount = 0;
    int pixelCount = 0;
    std::vector<int> pixelIndex;  // row * columns + column, ascending
    std::vector<int> multipleCandidate;
    std::vector<int> peakPixelIndex;
    std::vector<double> peakAmplitude;
    std::vector<double> background;
    std::vector<double> photons;
    std::vector<double> backgroundPhotons;
};

// n x n pixel-integrated Gaussian of unit peak value, row-major.
void GaussMask2D(int n, double sigma, double* mask);

int calculateGaussMaskIndex(int row, int column, int peakRow, int peakColumn, int half);

void clusterPeakEntity(const std::vector<PeakEntity>& peaks,
                       std::vector<PeakClusterEntity>& clusters, int rows, int columns,
                       const double* mask, int half);

// 8-connected components of a 0/1 image, in row-major order of their first
// pixel; an explicit stack, so a large component cannot exhaust the stack.
void connectedComponentLabeling(const unsigned char* image,
                                std::vector<std::vector<int>>& components, int rows, int columns);

}  // namespace localization
