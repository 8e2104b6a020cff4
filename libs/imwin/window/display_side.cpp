// The display side of a window's blocks: window 0's display process makes
// the image block, the wavelength blocks, the scale bar and the section
// entries of a new window, remakes the section entries for a new geometry
// and gives all of it back when the window is deleted.

#include <errno.h>
#include <sys/sem.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "../imfile/stream.hpp"
#include "imwin/image_memory.h"
#include "imwin/session.h"
#include "imwin/window.h"
#include "imwin/window_pixels.h"
#include "imwin/session_lock.hpp"
#include "window_geometry.hpp"

namespace {

// Bytes of a graphics line object; its body starts at byte 32.
constexpr int kLineObjectBytes = 80;
constexpr int kLineObjectBody = 32;
constexpr int16_t kLineKind = 2;

using imwin::SessionLock;

// Bytes of one pixel a window of the mode holds; 0 for a mode it cannot.
int window_pixel_bytes(int mode) {
    if (mode == 3) return 4;
    if (mode == 8) return 0;
    return imfile::bytes_per_pixel_of(mode);
}

void free_sections(int window, ImageWindowRecord* rec) {
    if (!rec->sections) return;
    for (int s = 0; rec->sections[s]; ++s) {
        IKRmImgMem(window, s, IW_RM_IMAGE | IW_RM_BUFFER);
        IWFreeSHM(rec->sections[s]);
    }
    IWFreeSHM(rec->sections);
    rec->sections = nullptr;
    rec->sectionEntries = 0;
}

// The scale bar and its line object (colour 1, width 1, not shown).
ScaleBar* make_scale_bar() {
    auto* bar = static_cast<ScaleBar*>(IWAlcSHM(1, sizeof(ScaleBar)));
    auto* line = static_cast<char*>(IWAlcSHM(1, kLineObjectBytes));
    if (!bar || !line) {
        if (bar) IWFreeSHM(bar);
        if (line) IWFreeSHM(line);
        return nullptr;
    }
    char* body = line + kLineObjectBody;
    int16_t kind = kLineKind;
    std::memcpy(line + 18, &kind, sizeof kind);
    std::memcpy(line + 24, &body, sizeof body);
    line[16] = 1;
    line[40] = 1;
    int32_t width = 1;
    std::memcpy(line + 72, &width, sizeof width);
    bar->line = body;
    return bar;
}

void free_scale_bar(ScaleBar* bar) {
    if (!bar) return;
    if (bar->line) IWFreeSHM(static_cast<char*>(bar->line) - kLineObjectBody);
    IWFreeSHM(bar);
}

}  // namespace

namespace imwin {

int layout_window_sections(int window) {
    ImageWindowRecord* rec = imwin::window_slot(window);
    if (!rec || !rec->info) return 0;
    SessionLock lock;
    // Read once: the creator may be rewriting the header meanwhile.
    const ImageFileHeader& h = rec->info->header;
    const int nx = __atomic_load_n(&h.nx, __ATOMIC_RELAXED);
    const int ny = __atomic_load_n(&h.ny, __ATOMIC_RELAXED);
    const int count = __atomic_load_n(&h.sectionCount, __ATOMIC_RELAXED);
    int bytes = window_pixel_bytes(__atomic_load_n(&h.pixelMode, __ATOMIC_RELAXED));
    if (bytes == 0 || nx <= 0 || ny <= 0 || count <= 0) return 0;
    free_sections(window, rec);
    // One entry more than sections, left empty, ends the table.
    auto** table = static_cast<SectionNode**>(IWAlcSHM(count + 1, sizeof(SectionNode*)));
    if (!table) return 0;
    for (int s = 0; s < count; ++s) {
        table[s] = static_cast<SectionNode*>(IWAlcSHM(1, sizeof(SectionNode)));
        if (!table[s]) {
            for (int k = 0; k < s; ++k) IWFreeSHM(table[k]);
            IWFreeSHM(table);
            return 0;
        }
    }
    rec->sections = table;
    rec->sectionEntries = count;
    rec->sectionPixels = nx * ny;
    rec->sectionBytes = nx * ny * bytes;
    return 1;
}

int make_window_blocks(int window) {
    ImageWindowRecord* rec = imwin::window_slot(window);
    if (!rec || window < 1) return 0;
    auto* info = static_cast<ImageWindowInfo*>(IWAlcSHM(1, sizeof(ImageWindowInfo)));
    if (!info) return 0;
    ImageFileHeader& h = info->header;
    h.nx = h.ny = 1;
    h.sectionCount = 1;
    h.pixelMode = 2;
    h.xSampling = h.ySampling = h.zSampling = 1;
    h.xCell = h.yCell = h.zCell = 1;
    h.alpha = h.beta = h.gamma = 90;
    h.axisOrder[0] = 1;
    h.axisOrder[1] = 2;
    h.axisOrder[2] = 3;
    h.waveCount = 1;
    h.timeCount16 = 1;
    info->panels = 1;
    for (int w = 0; w < IW_MAX_WAVES; ++w) {
        info->scaleMin[w] = 0;
        info->scaleMax[w] = 255;
        info->scaleExponent[w] = 1;
        info->scaleSaturate[w] = 0;
    }
    rec->info = info;
    auto fail = [window] {
        free_window_blocks(window);
        return 0;
    };
    for (int w = 0; w < IW_MAX_WAVES; ++w) {
        rec->waveState[w] = static_cast<WaveDisplayState*>(IWAlcSHM(1, sizeof(WaveDisplayState)));
        if (!rec->waveState[w]) return fail();
    }
    rec->waveState[0]->mapped = 1;
    rec->scaleBar = make_scale_bar();
    if (!rec->scaleBar) return fail();
    rec->zoom = 1;
    rec->colorMode = 1;
    rec->currentWave = 0;
    if (!layout_window_sections(window)) return fail();
    rec->exists = 1;
    return 1;
}

void free_window_blocks(int window) {
    ImageWindowRecord* rec = imwin::window_slot(window);
    if (!rec) return;
    rec->exists = 0;
    SessionLock lock;
    free_sections(window, rec);
    for (auto*& state : rec->waveState) {
        if (state) IWFreeSHM(state);
        state = nullptr;
    }
    free_scale_bar(rec->scaleBar);
    rec->scaleBar = nullptr;
    if (rec->info) {
        if (rec->info->extHeader) IWFreeSHM(rec->info->extHeader);
        IWFreeSHM(rec->info);
        rec->info = nullptr;
    }
    rec->scratch = 0;
    rec->sectionPixels = rec->sectionBytes = 0;
}

int scale_window_section(int window, int section, int wave, unsigned char* out, size_t capacity,
                         bool* one_index) {
    if (one_index) *one_index = false;
    ImageWindowRecord* rec = imwin::window_slot(window);
    if (!rec || !rec->exists || !rec->info || !rec->sections || wave < 0 || wave >= IW_MAX_WAVES)
        return -1;
    SessionLock lock;
    const ImageWindowInfo& info = *rec->info;
    // The creator rewrites the header without the session's lock, so it is
    // read once here: the check below and the scaling use the same values.
    const ImageFileHeader& h = info.header;
    const int nx = __atomic_load_n(&h.nx, __ATOMIC_RELAXED);
    const int ny = __atomic_load_n(&h.ny, __ATOMIC_RELAXED);
    const int mode = __atomic_load_n(&h.pixelMode, __ATOMIC_RELAXED);
    if (section < 0 || section >= rec->sectionEntries) return -1;
    // A header whose geometry changed since the entries were laid out (the
    // creator sets it before it asks for the new layout) is not shown yet.
    if (rec->sectionPixels != nx * ny || rec->sectionBytes != nx * ny * window_pixel_bytes(mode) ||
        size_t(rec->sectionPixels) > capacity)
        return -1;
    for (int s = 0; s <= section; ++s)
        if (!rec->sections[s]) return -1;
    int size[2] = {nx, ny};
    float scaling[4] = {info.scaleMin[wave], info.scaleMax[wave], info.scaleExponent[wave],
                        info.scaleSaturate[wave]};
    int mode_word = mode == 4 ? mode | (rec->complexDisplay << 16) : mode;
    SectionNode* sec = rec->sections[section];
    // A section written nowhere yet shows as zeros: one zero pixel scaled,
    // its index repeated.
    if (!sec->data && sec->source == 0 && !rec->viewWindow) {
        const uint64_t zeros[2] = {0, 0};
        int one[2] = {1, 1};
        int rc = IWScaleImage(zeros, one, mode_word, scaling, out);
        if (rc == 1 && one_index)
            *one_index = true;
        else if (rc == 1)
            std::memset(out, out[0], size_t(rec->sectionPixels));
        return rc;
    }
    if (IKCheckILImg(window, section, IW_IMG_MEM) != 1 || !sec->data) return -1;
    // The pixels stay put while the display buffer is found room for.
    auto* image = static_cast<MemoryNode*>(sec->imageNode);
    uint64_t pinned = image ? image->pinned : 0;
    if (image) image->pinned = 1;
    int rc;
    if (IKCheckILImg(window, section, IW_BUF_MEM) == 1 && sec->bufferData) {
        auto* buffer = static_cast<unsigned char*>(sec->bufferData);
        rc = IWScaleImage(sec->data, size, mode_word, scaling, buffer);
        if (rc == 1) {
            UtBufModified(window, section);
            std::memcpy(out, buffer, size_t(rec->sectionPixels));
        }
    } else {
        rc = IWScaleImage(sec->data, size, mode_word, scaling, out);
    }
    if (image) image->pinned = pinned;
    return rc;
}

}  // namespace imwin
