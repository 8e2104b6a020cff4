// Clustering of peaks by their summed Gaussian footprints.
#include "localization/clusters.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace localization {

// Turns a list of peaks into clusters of touching spots. A Gaussian window built once by
// GaussMask2D is stamped around each peak by clusterPeakEntity, which thresholds the summed
// stamps, lets connectedComponentLabeling split the result into regions and collects the peaks
// inside each region. The mask side n must equal 2 * half + 1, because calculateGaussMaskIndex
// assumes that row length. Mask weights are pixel integrals scaled by 2 pi sigma squared, so a
// stamp times a peak value approximates the spot in frame units.
void GaussMask2D(int n, double sigma, double* mask) {
    std::vector<double> c(n + 1), w(n);
    for (int k = 0; k <= n; ++k) c[k] = std::erfc(-(k - n / 2.0) / (sigma * std::sqrt(2.0))) / 2.0;
    for (int k = 0; k < n; ++k) w[k] = c[k + 1] - c[k];
    const double scale = 2.0 * M_PI * sigma * sigma;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) mask[i * n + j] = w[i] * w[j] * scale;
}

// No range check here: the caller keeps row and column within half of the peak. With half 1 and a
// peak at (5, 5), pixel (4, 6) gives 0 * 3 + 2 = 2, the top right corner.
int calculateGaussMaskIndex(int row, int column, int peakRow, int peakColumn, int half) {
    return (row - peakRow + half) * (2 * half + 1) + (column - peakColumn + half);
}

// Flood fill over the eight neighbours with an explicit stack, so a large region cannot exhaust
// the call stack. Components come out in raster order of their first pixel, but the pixels inside
// one are in stack order.
void connectedComponentLabeling(const unsigned char* image,
                                std::vector<std::vector<int>>& components, int rows, int columns) {
    std::vector<unsigned> label(static_cast<std::size_t>(rows) * columns, 0);
    unsigned next = 1;
    std::vector<int> stack;
    for (int start = 0; start < rows * columns; ++start) {
        if (!image[start] || label[start]) continue;
        std::vector<int> component;
        stack.push_back(start);
        label[start] = next;
        while (!stack.empty()) {
            int p = stack.back();
            stack.pop_back();
            component.push_back(p);
            int pr = p / columns, pc = p % columns;
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc) {
                    if (!dr && !dc) continue;
                    int r = pr + dr, c = pc + dc;
                    if (r < 0 || r >= rows || c < 0 || c >= columns) continue;
                    int q = r * columns + c;
                    if (image[q] && !label[q]) {
                        // Labelling at the push, not at the pop, keeps a pixel with several lit
                        // neighbours from entering the stack twice.
                        label[q] = next;
                        stack.push_back(q);
                    }
                }
        }
        components.push_back(std::move(component));
        ++next;
    }
}

// Appends to clusters without clearing it.
void clusterPeakEntity(const std::vector<PeakEntity>& peaks,
                       std::vector<PeakClusterEntity>& clusters, int rows, int columns,
                       const double* mask, int half) {
    if (peaks.empty()) return;
    const std::size_t size = static_cast<std::size_t>(rows) * columns;
    std::vector<float> footprint(size, 0.0f);
    std::vector<double> amplitude(size, 0.0);
    std::map<int, const PeakEntity*> byIndex;
    std::vector<int> peakIndices;
    for (const PeakEntity& p : peaks) {
        int index = p.row * columns + p.column;
        // Two peaks on one pixel share an index: the later record replaces the earlier one here
        // and the index is made unique below, yet both still add to footprint and amplitude.
        byIndex[index] = &p;
        peakIndices.push_back(index);
        for (int r = std::max(p.row - half, 0); r <= std::min(p.row + half, rows - 1); ++r)
            for (int q = std::max(p.column - half, 0); q <= std::min(p.column + half, columns - 1);
                 ++q) {
                double w = mask[calculateGaussMaskIndex(r, q, p.row, p.column, half)];
                footprint[static_cast<std::size_t>(r) * columns + q] += w;
                // Overlapping neighbours add up, so the amplitude later read at a peak pixel
                // includes their tails as well as its own height.
                amplitude[static_cast<std::size_t>(r) * columns + q] += p.peakValue * w;
            }
    }
    std::vector<unsigned char> binary(size);
    for (std::size_t k = 0; k < size; ++k) binary[k] = footprint[k] > 0.001;
    std::sort(peakIndices.begin(), peakIndices.end());
    peakIndices.erase(std::unique(peakIndices.begin(), peakIndices.end()), peakIndices.end());
    std::vector<std::vector<int>> components;
    connectedComponentLabeling(binary.data(), components, rows, columns);
    for (auto& component : components) {
        PeakClusterEntity cluster;
        // set_intersection needs both ranges ascending, and the sorted order is also what ends up
        // in pixelIndex.
        std::sort(component.begin(), component.end());
        cluster.pixelCount = static_cast<int>(component.size());
        std::vector<int> inCluster;
        std::set_intersection(component.begin(), component.end(), peakIndices.begin(),
                              peakIndices.end(), std::back_inserter(inCluster));
        for (int index : inCluster) {
            const PeakEntity& p = *byIndex[index];
            cluster.multipleCandidate.push_back(p.multipleCandidate);
            cluster.peakPixelIndex.push_back(index);
            cluster.peakAmplitude.push_back(amplitude[index]);
            cluster.background.push_back(p.background);
            cluster.photons.push_back(p.photons);
            cluster.backgroundPhotons.push_back(p.backgroundPhotons);
        }
        cluster.peakCount = static_cast<int>(inCluster.size());
        // The move empties component, so it has to follow the intersection and the pixel count.
        cluster.pixelIndex = std::move(component);
        clusters.push_back(std::move(cluster));
    }
}

}  // namespace localization
