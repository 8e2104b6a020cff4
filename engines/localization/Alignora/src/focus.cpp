// Focus section selection from block contrasts and the cleaning of the
// chosen section.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "alignora/alignora.hpp"
#include "imwin/imfile.h"

namespace alignora {

// Hands out a reference to one process-wide value, so a caller can assign a new fraction and later
// prepareFocusImage calls pick it up.
double& gridThreshold() {
    static double value = 0.995;
    return value;
}

// Sorts values in place, so the caller loses their order. Empty input returns early with centres
// and counts all zero.
void histgram(std::vector<double>& values, int bins, std::vector<double>& centres,
              std::vector<double>& counts) {
    centres.assign(bins, 0.0);
    counts.assign(bins, 0.0);
    if (values.empty() || bins < 1) return;
    std::sort(values.begin(), values.end());
    double lo = values.front(), hi = values.back();
    // Equal values would give bins of width zero. The range is widened to one unit per bin
    // instead: four bins around the value 7 run from 4.5 to 8.5, and 7 lands at the centre of bin
    // 2.
    if (lo == hi) {
        lo = lo - std::floor(bins / 2.0) - 0.5;
        hi = hi + std::ceil(bins / 2.0) - 0.5;
    }
    const double width = (hi - lo) / bins;
    std::vector<double> edges(bins + 1);
    for (int k = 0; k < bins; ++k) edges[k] = lo + k * width;
    // The last edge is set to hi itself, because lo + bins * width can round to just below it and
    // the largest value would then be dropped by the range test.
    edges[bins] = hi;
    for (int k = 0; k < bins; ++k) centres[k] = edges[k] + width / 2;
    // Values are sorted, so one pass walks the edges forward.
    int k = 0;
    for (double v : values) {
        if (v < edges[0] || v > edges[bins]) continue;
        if (v == edges[0]) {
            counts[0] += 1;
            continue;
        }
        while (k < bins - 1 && !(v <= edges[k + 1])) ++k;
        // Bins are closed on the right: with edges 0, 0.5 and 1 the value 0.5 counts in bin 0.
        counts[k] += 1;
    }
}

// Appends one contrast per block, row by row, and does not clear contrasts first; the caller does
// that for each section.
void calculateSubRegionContrast(const double* image, int ny, int nx, int gridRows, int gridCols,
                                std::vector<double>& contrasts) {
    // Integer division leaves the remainder out: 100 rows in 3 blocks gives 33 rows each, and row
    // 99 is not looked at.
    const int bh = ny / gridRows, bw = nx / gridCols;
    std::vector<double> values, centres, counts;
    for (int i = 0; i < gridRows; ++i) {
        for (int j = 0; j < gridCols; ++j) {
            // Blocks of a section under one grid step are empty: contrast 0.
            values.clear();
            double maximum = -1.0, minimum = DBL_MAX;
            for (int r = i * bh; r < (i + 1) * bh; ++r) {
                for (int c = j * bw; c < (j + 1) * bw; ++c) {
                    const double v = image[size_t(r) * nx + c];
                    values.push_back(v);
                    maximum = std::max(maximum, v);
                    minimum = std::min(minimum, v);
                }
            }
            const double range = maximum - minimum;
            // A flat block has to stop here, since the scaling below divides by range.
            if (values.empty() || range == 0) {
                contrasts.push_back(0.0);
                continue;
            }
            for (double& v : values) v = (v - minimum) / range;
            histgram(values, 100, centres, counts);
            auto weighted = [&](int from, int to) {
                double sum = 0, count = 0;
                for (int k = from; k <= to; ++k) {
                    sum += centres[k] * counts[k];
                    count += counts[k];
                }
                return sum / count;
            };
            // The contrast is the mean of the top five bins less that of the bottom five, scaled
            // back to image units. The scaled minimum 0 and maximum 1 fall in the first and last
            // bin, so neither mean divides by zero. A block half 10 and half 30 gives (0.995 -
            // 0.005) * 20 = 19.8.
            contrasts.push_back((weighted(95, 99) - weighted(0, 4)) * range);
        }
    }
}

// Takes the section of highest contrast for each block, the first one on a tie, then averages
// these without the lowest and the highest. Peaks 4, 7, 8 and 20 give 7.5, rounded up to 8. With
// fewer than three blocks there is nothing to trim and the first block's peak is returned.
int focusSectionFromContrasts(const std::vector<std::vector<double>>& series) {
    std::vector<int> best;
    for (const auto& s : series) {
        int index = 0;
        for (size_t z = 1; z < s.size(); ++z)
            if (s[z] > s[index]) index = int(z);
        best.push_back(index);
    }
    if (best.size() < 3) return best.empty() ? 0 : best.front();
    std::sort(best.begin(), best.end());
    double sum = 0;
    for (size_t k = 1; k + 1 < best.size(); ++k) sum += best[k];
    return int(std::floor(sum / double(best.size() - 2) + 0.5));
}

// Returns an empty string on success and a message on failure, in which case index is left as it
// was.
std::string getFocusImageIndexPerChannel(int stream, int channel, int timePoint, int nz, int ny,
                                         int nx, int gridRows, int gridCols, int& index) {
    std::vector<std::vector<double>> series(size_t(gridRows) * gridCols);
    std::vector<float> section(size_t(nx) * ny);
    std::vector<double> values(section.size()), contrasts;
    for (int z = 0; z < nz; ++z) {
        if (IMPosnZWT(stream, z, channel, timePoint) != 0)
            return "getFocusImageIndexPerChannel:  IMPosnZWT failed.\n";
        if (IMRdSec(stream, section.data()) != 0)
            return "getFocusImageIndexPerChannel: IMRdSec failed.\n";
        std::copy(section.begin(), section.end(), values.begin());
        contrasts.clear();
        calculateSubRegionContrast(values.data(), ny, nx, gridRows, gridCols, contrasts);
        // Turns the values around from blocks per section to sections per block, so that
        // series[b][z] is block b in section z.
        for (size_t b = 0; b < series.size(); ++b) series[b].push_back(contrasts[b]);
    }
    index = focusSectionFromContrasts(series);
    return "";
}

// The search keeps only contrasts, so the chosen section is read from the stream again. If the
// search fails, section keeps its old contents.
std::string getFocusImagePerChannel(int stream, int channel, int timePoint, int nz, int ny, int nx,
                                    int gridRows, int gridCols, std::vector<float>& section,
                                    int& index) {
    std::string failure = getFocusImageIndexPerChannel(stream, channel, timePoint, nz, ny, nx,
                                                       gridRows, gridCols, index);
    if (!failure.empty()) return failure;
    section.assign(size_t(nx) * ny, 0.0f);
    if (IMPosnZWT(stream, index, channel, 0) != 0)
        return "getFocusImagePerChannel: IMPosnZWT failed.\n";
    if (IMRdSec(stream, section.data()) != 0) return "getFocusImagePerChannel: IMRdSec failed.\n";
    return "";
}

// Flood fill with its own stack, so a large region cannot exhaust the call stack. Components hold
// row * columns + column indices. The mask must be 0 or 1: a start accepts any non-zero value, a
// neighbour only 1.
void connectedComponentLabelingFour(const uint8_t* mask, std::vector<std::vector<int>>& components,
                                    int rows, int columns) {
    std::vector<int> labels(size_t(rows) * columns, 0);
    std::vector<int> stack;
    int next = 1;
    for (int start = 0; start < rows * columns; ++start) {
        if (mask[start] == 0 || labels[start] != 0) continue;
        std::vector<int> component;
        labels[start] = next;
        stack.push_back(start);
        while (!stack.empty()) {
            const int p = stack.back();
            stack.pop_back();
            component.push_back(p);
            const int r = p / columns, c = p % columns;
            auto visit = [&](int rr, int cc) {
                if (rr < 0 || rr >= rows || cc < 0 || cc >= columns) return;
                const int q = rr * columns + cc;
                if (mask[q] != 1 || labels[q] != 0) return;
                // Labelled when pushed, not when popped, so a pixel reached from two neighbours
                // enters the stack once.
                labels[q] = next;
                stack.push_back(q);
            };
            visit(r - 1, c);
            visit(r, c + 1);
            visit(r + 1, c);
            visit(r, c - 1);
        }
        components.push_back(std::move(component));
        ++next;
    }
}

void prepareFocusImage(double* image, int ny, int nx) {
    const size_t n = size_t(nx) * ny;
    if (n == 0) return;
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += image[i];
    const double mean = sum / double(n);
    std::vector<double> sorted(image, image + n);
    size_t at = size_t(std::floor(double(n) * gridThreshold()));
    // The cap matters when the fraction is 1, where the rank would be n. With 1000 pixels and
    // 0.995 the rank is 995.
    at = std::min(at, n - 1);
    std::nth_element(sorted.begin(), sorted.begin() + long(at), sorted.end());
    const double thr = sorted[at];
    std::vector<uint8_t> low(n), high(n);
    for (size_t i = 0; i < n; ++i) {
        low[i] = image[i] <= mean;
        high[i] = image[i] > thr;
    }
    // Copied before the loop below clears anything: high ends up with regions of 300 pixels or
    // more, high2 with those of 16 or more.
    std::vector<uint8_t> high2 = high;
    std::vector<std::vector<int>> components;
    connectedComponentLabelingFour(high.data(), components, ny, nx);
    for (const auto& component : components) {
        if (component.size() <= 299)
            for (int p : component) high[p] = 0;
        if (component.size() <= 15)
            for (int p : component) high2[p] = 0;
    }
    // The difference of the masks picks regions of 16 to 299 pixels. A pixel above the mean in a
    // region of 200 gets 1 - 0 and 0 + 0 and keeps its value; in a region of 400 it gets 1 - 1 and
    // 0 + 1 and becomes the mean.
    for (size_t i = 0; i < n; ++i)
        image[i] = double(int(high2[i]) - int(high[i])) * image[i] +
                   double(int(low[i]) + int(high[i])) * mean;
}

}  // namespace alignora
