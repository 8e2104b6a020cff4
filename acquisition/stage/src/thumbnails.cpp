// Thumbnails of the images shown, kept for the stage view.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/ccd_record.h"
#include "stage/stage_view.h"
#include "stage_internal.hpp"
#include "toolutils/talvanutils.h"

namespace {

std::vector<StageThumbnail> g_thumbs;
int g_choice = 0;
float g_factor = 0.5f;
std::vector<uint16_t> g_counts;  // box-average counters, kept between calls
uint32_t g_generation = 0;

constexpr float kFactors[3] = {0.5f, 2.0f, 3.0f};

}  // namespace

extern "C" {

int iGetThumbnailResolution(void) {
    return g_choice;
}

void vSetThumbnailResolution(int choice) {
    g_choice = choice < 0 ? 0 : (choice > 2 ? 2 : choice);
    g_factor = kFactors[g_choice];
}

int iGetStageThumbnailCount(void) {
    return static_cast<int>(g_thumbs.size());
}

const StageThumbnail* psGetStageThumbnail(int i) {
    return i >= 0 && size_t(i) < g_thumbs.size() ? &g_thumbs[size_t(i)] : nullptr;
}

void vResampleImage(const uint16_t* source, float* destination, int sw, int sh, int dw, int dh) {
    if (!source || !destination || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
    const float fx = float(dw) / float(sw), fy = float(dh) / float(sh);
    const size_t n = size_t(dw) * size_t(dh);
    if (fx >= 1 || fy >= 1) {
        for (int i = 0; i < dh; ++i) {
            int si = static_cast<int>(float(i) / fy);
            if (si >= sh) si = sh - 1;
            for (int j = 0; j < dw; ++j) {
                int sj = static_cast<int>(float(j) / fx);
                if (sj >= sw) sj = sw - 1;
                destination[size_t(i) * size_t(dw) + size_t(j)] =
                    source[size_t(si) * size_t(sw) + size_t(sj)];
            }
        }
        return;
    }
    if (g_counts.size() < n) g_counts.resize(n);
    std::fill(g_counts.begin(), g_counts.begin() + long(n), uint16_t(0));
    std::fill(destination, destination + n, 0.0f);
    for (int i = 0; i < sh; ++i) {
        int di = static_cast<int>(float(i) * fy);
        if (di >= dh) di = dh - 1;
        for (int j = 0; j < sw; ++j) {
            int dj = static_cast<int>(float(j) * fx);
            if (dj >= dw) dj = dw - 1;
            const size_t at = size_t(di) * size_t(dw) + size_t(dj);
            destination[at] += source[size_t(i) * size_t(sw) + size_t(j)];
            g_counts[at]++;
        }
    }
    for (size_t at = 0; at < n; ++at) {
        if (g_counts[at])
            destination[at] /= float(g_counts[at]);
        else
            destination[at] = at ? destination[at - 1] : 0.0f;
    }
}

int iMakeStageThumbnail(const uint16_t* pixels, int width, int height, float wavelength,
                        const float* scale, float x, float y) {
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
