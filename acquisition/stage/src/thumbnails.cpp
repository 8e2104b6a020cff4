// Thumbnails of the images shown, kept for the stage view.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/ccd_record.h"
#include "stage/stage_view.h"
#include "stage_internal.hpp"
#include "toolutils/talvanutils.h"

namespace {

// Turns 16-bit images into small 8-bit pictures tied to stage positions and keeps them in one
// global list until they are freed together. iMakeStageThumbnail derives the size from the chosen
// factor, finds or adds a list entry, resamples the image into floats and has vScaleImg turn those
// into the entry's bytes. Readers go by index and can notice a refilled entry by its version and a
// dropped list by the generation.
std::vector<StageThumbnail> g_thumbs;
int g_choice = 0;
float g_factor = 0.5f;
uint32_t g_generation = 0;

constexpr float kFactors[3] = {0.5f, 2.0f, 3.0f};

typedef uint16_t Pixels8 __attribute__((vector_size(16)));
typedef uint32_t Words8 __attribute__((vector_size(32)));

// Adds `n` pixels of a row to 32-bit column sums, eight at a time.
void add_row(uint32_t* sums, const uint16_t* row, int n) {
    // memcpy is used because neither pointer need be aligned for the vector types. With n = 12 the
    // first loop takes pixels 0 to 7, the last one 8 to 11.
    int j = 0;
    for (; j + 8 <= n; j += 8) {
        Pixels8 v;
        Words8 s;
        std::memcpy(&v, row + j, sizeof v);
        std::memcpy(&s, sums + j, sizeof s);
        s += __builtin_convertvector(v, Words8);
        std::memcpy(sums + j, &s, sizeof s);
    }
    for (; j < n; ++j) sums[j] += row[j];
}

}  // namespace

extern "C" {

int iGetThumbnailResolution(void) {
    return g_choice;
}

// Clamps the choice, so -3 selects 0.5 and 7 selects 3.0. Thumbnails already kept stay at their
// size.
void vSetThumbnailResolution(int choice) {
    g_choice = choice < 0 ? 0 : (choice > 2 ? 2 : choice);
    g_factor = kFactors[g_choice];
}

int iGetStageThumbnailCount(void) {
    return static_cast<int>(g_thumbs.size());
}

// Null for an index outside the list. The pointer refers into the vector, so adding a thumbnail or
// freeing the list ends its use.
const StageThumbnail* psGetStageThumbnail(int i) {
    return i >= 0 && size_t(i) < g_thumbs.size() ? &g_thumbs[size_t(i)] : nullptr;
}

// Sizes of zero or less and null pointers leave the destination untouched. One axis that is not
// reduced is enough to choose nearest pixels for both.
void vResampleImage(const uint16_t* source, float* destination, int sw, int sh, int dw, int dh) {
    if (!source || !destination || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
    const float fx = float(dw) / float(sw), fy = float(dh) / float(sh);
    if (fx >= 1 || fy >= 1) {
        // Nearest source pixel: each destination column's source column
        // worked out once.
        std::vector<int> column(static_cast<size_t>(dw));
        // Four columns to eight gives 0,0,1,1,2,2,3,3; the min keeps a rounded-up index inside the
        // row.
        for (int j = 0; j < dw; ++j) column[size_t(j)] = std::min(int(float(j) / fx), sw - 1);
        for (int i = 0; i < dh; ++i) {
            const uint16_t* row =
                source + size_t(std::min(int(float(i) / fy), sh - 1)) * size_t(sw);
            float* out = destination + size_t(i) * size_t(dw);
            for (int j = 0; j < dw; ++j) out[j] = row[column[size_t(j)]];
        }
        return;
    }
    // Box average. The cell a source row or column falls into never
    // decreases along it, so each cell takes a rectangle of the source:
    // columns [first_column[c], first_column[c + 1]) of rows
    // [first_row[r], first_row[r + 1]).
    const auto firsts = [](int source_size, int destination_size, float f) {
        // Indexes run downward so the lowest one in a cell is written last and stays. Five pixels
        // into two cells (f = 0.4) give {0, 3, 5}, the last element closing the last cell.
        std::vector<int> first(size_t(destination_size) + 1, source_size);
        for (int k = source_size; k-- > 0;)
            first[size_t(std::min(int(float(k) * f), destination_size - 1))] = k;
        // A cell that received no index takes the next cell's start, which makes its range empty.
        for (int c = destination_size; c-- > 0;)
            first[size_t(c)] = std::min(first[size_t(c)], first[size_t(c) + 1]);
        return first;
    };
    const std::vector<int> first_column = firsts(sw, dw, fx), first_row = firsts(sh, dh, fy);
    // Exact sums in integers. While a cell's sum stays within float's
    // integers (2^24) adding its pixels one by one in floats gives the same
    // value; a brighter cell is summed again in floats in the source's order.
    // A band of rows is first added column by column, then each cell takes
    // its columns of the band.
    int tallest = 0;
    for (int r = 0; r < dh; ++r)
        tallest = std::max(tallest, first_row[size_t(r) + 1] - first_row[size_t(r)]);
    std::vector<uint64_t> sums(static_cast<size_t>(dw));
    std::vector<uint32_t> band32;
    std::vector<uint64_t> band64;
    // 32-bit column sums hold 65537 rows of 65535.
    const bool narrow = tallest <= 65537;
    if (narrow)
        band32.resize(size_t(sw));
    else
        band64.resize(size_t(sw));
    for (int r = 0; r < dh; ++r) {
        const int top = first_row[size_t(r)], bottom = first_row[size_t(r) + 1];
        if (narrow) {
            std::fill(band32.begin(), band32.end(), 0u);
            for (int i = top; i < bottom; ++i)
                add_row(band32.data(), source + size_t(i) * size_t(sw), sw);
        } else {
            std::fill(band64.begin(), band64.end(), uint64_t(0));
            for (int i = top; i < bottom; ++i) {
                const uint16_t* row = source + size_t(i) * size_t(sw);
                for (int j = 0; j < sw; ++j) band64[size_t(j)] += row[j];
            }
        }
        for (int c = 0; c < dw; ++c) {
            uint64_t sum = 0;
            for (int j = first_column[size_t(c)]; j < first_column[size_t(c) + 1]; ++j)
                sum += narrow ? band32[size_t(j)] : band64[size_t(j)];
            sums[size_t(c)] = sum;
        }
        const int rows = first_row[size_t(r) + 1] - first_row[size_t(r)];
        for (int c = 0; c < dw; ++c) {
            const int columns = first_column[size_t(c) + 1] - first_column[size_t(c)];
            const size_t at = size_t(r) * size_t(dw) + size_t(c);
            const long count = long(rows) * columns;
            // An empty cell repeats the value written just before it, or 0 at the very first,
            // which also avoids a division by zero.
            if (count == 0) {
                destination[at] = at ? destination[at - 1] : 0.0f;
                continue;
            }
            float value = 0.0f;
            if (sums[size_t(c)] <= (uint64_t(1) << 24)) {
                value = float(sums[size_t(c)]);
            } else {
                for (int i = first_row[size_t(r)]; i < first_row[size_t(r) + 1]; ++i)
                    for (int j = first_column[size_t(c)]; j < first_column[size_t(c) + 1]; ++j)
                        value += source[size_t(i) * size_t(sw) + size_t(j)];
            }
            destination[at] = value / float(count);
        }
    }
}

int iMakeStageThumbnail(const uint16_t* pixels, int width, int height, float wavelength,
                        const float* scale, float x, float y) {
    // A tenth of the size in whole pixels, then times the factor: 1024 gives 102, then 51 at 0.5.
    // An image under 10 pixels wide or high gives 0 and is skipped.
    const int tw = static_cast<int>(float(static_cast<int>(float(width) * 0.1f)) * g_factor);
    const int th = static_cast<int>(float(static_cast<int>(float(height) * 0.1f)) * g_factor);
    if (tw <= 0 || th <= 0 || !pixels) {
        if (stage::debug_on()) std::printf("Skipping glyph generation\n");
        return 1;
    }
    const float p = fGetPixelSizeUm();
    const float corner_x = x + p * float(width) / 2, corner_y = y + p * float(height) / 2;
    const int wave = static_cast<int>(wavelength);
    StageThumbnail* thumb = nullptr;
    // Newest first; an entry with the same whole wavelength and size and a corner less than two
    // pixels off on both axes is refilled in place and keeps its first position.
    for (size_t k = g_thumbs.size(); k-- > 0;) {
        StageThumbnail& t = g_thumbs[k];
        if (t.wavelength == wave && t.width == tw && t.height == th &&
            std::abs(t.cornerX - corner_x) < 2 * p && std::abs(t.cornerY - corner_y) < 2 * p) {
            thumb = &t;
            break;
        }
    }
    if (!thumb) {
        StageThumbnail t{};
        // The entry owns this buffer until vFreeStageThumbnails frees it.
        t.pixels = static_cast<unsigned char*>(std::calloc(size_t(tw) * size_t(th), 1));
        if (!t.pixels) return 1;
        t.wavelength = wave;
        t.cornerX = corner_x;
        t.cornerY = corner_y;
        t.width = static_cast<int16_t>(tw);
        t.height = static_cast<int16_t>(th);
        t.extentX = p * float(width);
        t.extentY = p * float(height);
        g_thumbs.push_back(t);
        thumb = &g_thumbs.back();
    }
    std::vector<float> values;
    try {
        // On failure the entry keeps its old bytes, or zeros when new, and its version.
        values.resize(size_t(tw) * size_t(th));
    } catch (...) {
        return 1;
    }
    vResampleImage(pixels, values.data(), width, height, tw, th);
    ScaleSpec spec{scale ? scale[0] : 0.0f, scale ? scale[1] : 65535.0f, 1.0f};
    vScaleImg(values.data(), thumb->pixels, 0, tw, th, &spec, 1);
    thumb->version++;
    return 1;
}

void vFreeStageThumbnails(void) {
    // The buffers must be freed before the entries holding their pointers go; the new generation
    // marks pointers handed out earlier as stale.
    for (StageThumbnail& t : g_thumbs) std::free(t.pixels);
    g_thumbs.clear();
    g_generation++;
}

uint32_t uGetStageThumbnailGeneration(void) {
    return g_generation;
}

void vDeleteStageThumbnails(void) {
    vFreeStageThumbnails();
    vDrawStageView();
}

}  // extern "C"
