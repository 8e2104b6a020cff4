// The window side of image streams: a window stream's header buffer stands
// for the header in the window's information block, its extended header is
// a block of the session arena that the window keeps, and its position and
// wavelength statistics are published in the information block for the
// display process and other programs.
#include <algorithm>
#include <cstring>
#include <new>

#include "hooks.hpp"
#include "imwin/session.h"
#include "stream.hpp"

namespace imfile {

void ExtBuffer::assign(size_t n, unsigned char value) {
    if (!arena_) {
        own_.assign(n, value);
        return;
    }
    clear();
    if (n == 0) return;
    void* block = IWAlcSHM(1, n);
    if (!block) throw std::bad_alloc();
    std::memset(block, value, n);
    block_ = static_cast<unsigned char*>(block);
    block_size_ = n;
}

void ExtBuffer::clear() {
    if (!arena_) {
        own_.clear();
        return;
    }
    if (block_) IWFreeSHM(block_);
    block_ = nullptr;
    block_size_ = 0;
}

ImageWindowInfo* window_block(const ImageStream& s) {
    if (s.kind != kWindow || !s.window_info) return nullptr;
    SessionControlBlock* scb = IW_imwin_ptr;
    if (!scb || !scb->windows || s.window < 1 || s.window >= scb->maxWindows) return nullptr;
    // A window made anew since the open has blocks of its own.
    ImageWindowInfo* info = scb->windows[s.window].info;
    return info == s.window_info ? info : nullptr;
}

void take_window_header(ImageStream& s) {
    if (ImageWindowInfo* info = window_block(s))
        std::memcpy(s.header.data(), &info->header, IM_HEADER_BYTES);
}

void put_window_header(ImageStream& s) {
    if (ImageWindowInfo* info = window_block(s))
        std::memcpy(&info->header, s.header.data(), IM_HEADER_BYTES);
}

void take_window_position(ImageStream& s) {
    ImageWindowInfo* info = window_block(s);
    if (!info) return;
    s.line = info->streamPosition[0];
    s.z = info->streamPosition[1];
    s.w = info->streamPosition[2];
    s.t = info->streamPosition[3];
    s.p = info->streamPosition[4];
    int section = 0;
    IMRtSecNum2(s.number, s.z, s.w, s.t, s.p, &section);
    s.section = section;
}

void publish_window(ImageStream& s) {
    ImageWindowInfo* info = window_block(s);
    if (!info) return;
    info->streamPosition[0] = s.line;
    info->streamPosition[1] = s.z;
    info->streamPosition[2] = s.w;
    info->streamPosition[3] = s.t;
    info->streamPosition[4] = s.p;
    info->extHeader = s.ext_bytes > 0 && !s.ext.empty() ? s.ext.data() : nullptr;
    for (int i = 0; i < IW_MAX_WAVES && i < s.nw; ++i) {
        info->waveMin[i] = s.wave_min[i];
        info->waveMax[i] = s.wave_max[i];
        info->waveMean[i] = s.wave_mean[i];
    }
}

void take_window_ext(ImageStream& s) {
    ImageWindowInfo* info = window_block(s);
    if (!info) return;
    const ImageFileHeader& h = info->header;
    s.ext_bytes = h.extHeaderBytes;
    s.ext_type = h.extHeaderType;
    s.ext_ints = h.extIntCount;
    s.ext_floats = h.extFloatCount;
    if (s.ext_bytes > 0 && info->extHeader)
        s.ext.borrow(info->extHeader, size_t(s.ext_bytes));
    else
        s.ext.borrow(nullptr, 0);
    update_field_capacity(s);
}

void take_window_statistics(ImageStream& s) {
    ImageWindowInfo* info = window_block(s);
    if (!info) return;
    for (int i = 0; i < IW_MAX_WAVES && i < s.nw; ++i) {
        s.wave_min[i] = info->waveMin[i];
        s.wave_max[i] = info->waveMax[i];
        s.wave_mean[i] = info->waveMean[i];
    }
}

}  // namespace imfile
