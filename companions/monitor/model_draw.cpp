// The session's 3D model drawn over a window's picture: the chains,
// branches and dots of every shown object of the frames at the model's
// time point, and the current point as a small cross. The model belongs to
// another process and may change while it is walked, so every address is
// checked to lie inside the arena and the walk is bounded.

#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imwin/session.h"
#include "imwin/window_graphics.h"
#include "modelstore/model_records.h"
#include "monitor.hpp"
#include "tbkshmem/layout.h"

namespace monitor {
namespace {

// Records visited at most in one drawing.
constexpr long kMaxRecords = 4'000'000;
// Colours 0 to 11 index the twelve palette entries; an object whose colour is negative, 12 or more
// is not drawn at all.
constexpr int kNoColour = 12;
constexpr int kCrossArm = 3;
constexpr int kCrossColour = 7;

// Holds the arena as a half-open address range. When no arena is attached both ends stay 0, so
// holds() refuses every pointer and nothing of the model is drawn.
class ArenaRange {
  public:
    ArenaRange() {
        auto* base = static_cast<const char*>(IW_arena_ptr.address);
        if (!base) return;
        low_ = reinterpret_cast<uintptr_t>(base);
        high_ = low_ + reinterpret_cast<const ArenaSegmentHeader*>(base)->totalBytes;
    }
    // Whether a record of T at p lies wholly inside the arena.
    template <typename T>
    bool holds(const T* p) const {
        auto a = reinterpret_cast<uintptr_t>(p);
        // The size test subtracts from the end rather than adding to the address, so it cannot
        // wrap, and it relies on a < high_ having passed first. With 24 bytes left before the end,
        // a 40-byte record is refused although its start lies inside.
        return p && a % alignof(T) == 0 && a >= low_ && a < high_ && high_ - a >= sizeof(T);
    }

  private:
    uintptr_t low_ = 0, high_ = 0;
};

// Model positions to drawing-area pixels of the window's current wave.
class Projection {
  public:
    explicit Projection(const ImageWindowRecord& rec) {
        const ImageFileHeader& h = rec.info->header;
        const int sampling[3] = {h.xSampling, h.ySampling, h.zSampling};
        const float cell[3] = {h.xCell, h.yCell, h.zCell};
        for (int k = 0; k < 3; ++k) {
            // A missing or negative sampling or cell length falls back to 1 unit per pixel, so
            // at() never divides by zero. A cell of 100 sampled 50 times gives a spacing of 2.
            spacing_[k] = sampling[k] > 0 && cell[k] > 0 ? cell[k] / float(sampling[k]) : 1.0f;
        }
        origin_[0] = h.x0;
        origin_[1] = h.y0;
        origin_[2] = h.z0;
        const float tilt[3] = {h.tiltX, h.tiltY, h.tiltZ};
        IWMatrixFromAngles(tilt, matrix_);
        int wave = std::clamp(rec.currentWave, 0, IW_MAX_WAVES - 1);
        const WaveDisplayState* state = rec.waveState[wave];
        // The image pixel that lands in the middle of the tile: the image centre shifted by the
        // wave's offset, or the plain centre when the wave has no display state.
        cx_ = h.nx / 2 + (state ? state->offsetX : 0);
        cy_ = h.ny / 2 + (state ? state->offsetY : 0);
        zoom_ = rec.zoom > 0 ? double(rec.zoom) : 1.0;
        int columns = std::max(rec.tileColumns, 1), rows = std::max(rec.tileRows, 1);
        // Sizes are those of one tile, so the model is placed in the top left tile of a tiled
        // window. An area 800 wide in 3 columns gives tiles of 266 and a half width of 133.
        hw_ = std::max(rec.areaWidth / columns, 1) / 2;
        tile_height_ = std::max(rec.areaHeight / rows, 1);
    }
    // The data position of the model position, as the window's pixel.
    void at(float x, float y, float z, int& wx, int& wy) const {
        const float p[3] = {x, y, z};
        float d[2];
        // Just the first two rows of the matrix are applied: depth is dropped, and the model
        // appears in projection whatever section the window shows.
        for (int row = 0; row < 2; ++row) {
            float v =
                matrix_[3 * row] * p[0] + matrix_[3 * row + 1] * p[1] + matrix_[3 * row + 2] * p[2];
            d[row] = (v - origin_[row]) / spacing_[row];
        }
        // Data y grows upwards and window y downwards, hence the flip below. With centre (100,
        // 50), zoom 2 and a 200 x 200 tile, data position (110, 60) gives fx = 120 and fy = 120,
        // so the pixel is (120, 79).
        double fx = (d[0] - cx_) * zoom_ + hw_, fy = (d[1] - cy_) * zoom_ + tile_height_ / 2;
        // Clamped while still a double, because converting an out-of-range double to int is
        // undefined.
        wx = int(std::clamp(fx, -32000.0, 32000.0));
        wy = tile_height_ - 1 - int(std::clamp(fy, -32000.0, 32000.0));
    }

  private:
    float spacing_[3], origin_[3], matrix_[9];
    double cx_, cy_, zoom_;
    int hw_, tile_height_;
};

// Collects one object's lines and dots, then draws them in that object's colour. The palette and
// projection are held by reference and must outlive the painter.
class ModelPainter {
  public:
    ModelPainter(Display* display, Drawable drawable, GC gc, const GraphicsPalette& palette,
                 const Projection& projection)
        : display_(display), drawable_(drawable), gc_(gc), palette_(palette), proj_(projection) {}

    void object(const ModelObject* o) {
        int colour = o->color;
        if (colour < 0 || colour >= kNoColour) return;
        segments_.clear();
        points_.clear();
        // Starts of chains still to be walked. An explicit stack replaces recursion, so deeply
        // nested branches do not use up the call stack; the branch found last is walked first.
        std::vector<const ModelPoint*> stack;
        if (arena_.holds(o->first_point)) stack.push_back(o->first_point);
        while (!stack.empty() && budget_ > 0) {
            const ModelPoint* p = stack.back();
            stack.pop_back();
            for (; p && budget_ > 0; p = p->next, --budget_) {
                if (!arena_.holds(p)) break;
                if (arena_.holds(p->branch)) {
                    stack.push_back(p->branch);
                    // Joins the branch to the point it leaves from; the walk of the branch itself
                    // draws only the lines between its own points.
                    if (arena_.holds(p->branch->prev)) segment(p->branch->prev, p->branch);
                }
                // Tested before segment(), which reads the coordinates of both points without
                // checking them.
                if (!arena_.holds(p->next)) break;
                segment(p, p->next);
            }
        }
        for (const ModelDot* d = o->first_dot; arena_.holds(d) && budget_ > 0;
             d = d->next, --budget_) {
            XPoint xp;
            int x, y;
            proj_.at(d->x, d->y, d->z, x, y);
            xp.x = short(x);
            xp.y = short(y);
            points_.push_back(xp);
        }
        XSetForeground(display_, gc_, palette_.pixel[colour]);
        XSetLineAttributes(display_, gc_, 0, LineSolid, CapButt, JoinMiter);
        if (!segments_.empty())
            XDrawSegments(display_, drawable_, gc_, segments_.data(), int(segments_.size()));
        if (!points_.empty())
            XDrawPoints(display_, drawable_, gc_, points_.data(), int(points_.size()),
                        CoordModeOrigin);
    }

    void cross(const float p[3]) {
        int x, y;
        proj_.at(p[0], p[1], p[2], x, y);
        XSetForeground(display_, gc_, palette_.pixel[kCrossColour]);
        XDrawLine(display_, drawable_, gc_, x - kCrossArm, y, x + kCrossArm, y);
        XDrawLine(display_, drawable_, gc_, x, y - kCrossArm, x, y + kCrossArm);
    }

    bool within_budget() const { return budget_ > 0; }
    void spend() { --budget_; }
    const ArenaRange& arena() const { return arena_; }

  private:
    void segment(const ModelPoint* a, const ModelPoint* b) {
        XSegment s;
        int x, y;
        proj_.at(a->x, a->y, a->z, x, y);
        s.x1 = short(x);
        s.y1 = short(y);
        proj_.at(b->x, b->y, b->z, x, y);
        s.x2 = short(x);
        s.y2 = short(y);
        segments_.push_back(s);
    }

    Display* display_;
    Drawable drawable_;
    GC gc_;
    const GraphicsPalette& palette_;
    const Projection& proj_;
    ArenaRange arena_;
    // Shared by all frames, objects, points and dots of one drawing, not renewed for each object.
    long budget_ = kMaxRecords;
    std::vector<XSegment> segments_;
    std::vector<XPoint> points_;
};

}  // namespace

void draw_model(Display* display, Drawable drawable, GC gc, int window, const void* block,
                const GraphicsPalette& palette) {
    ArenaRange arena;
    const auto* info = static_cast<const ModelDisplayInfo*>(block);
    if (!arena.holds(info)) return;
    const ImageWindowRecord& rec = IW_imwin_ptr->windows[window];
    if (!rec.info) return;
    Projection projection(rec);
    ModelPainter painter(display, drawable, gc, palette, projection);
    // Value 2 shows every object; otherwise an object must have its own displayed flag set to 1.
    const bool all = info->value2 == 2;
    const auto* frame = static_cast<const ModelFrame*>(info->data);
    for (; arena.holds(frame) && painter.within_budget(); frame = frame->next_frame) {
        // Counted before the time test, so frames that are skipped use up the budget too and a
        // looping frame list still ends.
        painter.spend();
        // The walk goes on after a match, so several frames with the same time are all drawn.
        if (frame->time != info->value1) continue;
        for (const ModelObject* o = frame->first_object; arena.holds(o) && painter.within_budget();
             o = o->next_object) {
            painter.spend();
            if (all || o->displayed == 1) painter.object(o);
        }
    }
    // Drawn last so that it lies over the model, and also when no frame matches the time.
    if (info->data) {
        float point[3];
        static_assert(sizeof point == sizeof info->values);
        // The block's values carry the bits of three floats, so they are copied as bytes rather
        // than converted as numbers.
        std::memcpy(point, info->values, sizeof point);
        painter.cross(point);
    }
}

}  // namespace monitor
