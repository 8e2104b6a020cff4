// Drawing a window's graphics objects over its picture: each object's data
// coordinates go through the window's data-to-window mapping of its
// wavelength, window y counting from the bottom of the first tile. Lines of
// one colour, width and style are drawn together. The markers of large point
// sets are grown from their centres in a bitmap of the drawable and filled as
// runs along its rows, or, when the runs are many, set in the drawable's
// pixels read back through shared memory: the pixels their segments would
// draw, in far fewer requests.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "imwin/session.h"
#include "imwin/window_graphics.h"
#include "imwin/workers.hpp"
#include "monitor.hpp"

// The request interface, for a read-back answered later; after the standard
// headers, as it defines min and max.
#include <X11/Xlibint.h>
#include <X11/extensions/shmproto.h>
#undef min
#undef max

namespace monitor {
namespace {

using imwin::graphics_part;

constexpr int kMarkerArm = 2;  // a marker spans 2 * arm + 1 pixels each way
// Marker shapes by the marker number of a point or point set; any other
// number is a plus sign.
enum Shape {
    kDot = 0,
    kCross = 1,
    kRing = 2,
    kPlus = 3,
    kSquare = 4,
    kTriangle = 5,
    kDiamond = 6,
    kImagePixel = 7,  // the data pixel holding the point, at the zoom
    kSmallDot = 8,
};
int shape_of(int marker) {
    return marker >= kDot && marker <= kSmallDot ? marker : kPlus;
}
// The pixels of each shape but the image pixel: rows -arm .. arm down the
// window, bit dx + arm for column dx.
constexpr uint8_t kFootprint[9][5] = {
    {0b00000, 0b01110, 0b01110, 0b01110, 0b00000},  // dot
    {0b10001, 0b01010, 0b00100, 0b01010, 0b10001},  // X
    {0b01110, 0b10001, 0b10001, 0b10001, 0b01110},  // O
    {0b00100, 0b00100, 0b11111, 0b00100, 0b00100},  // +
    {0b11111, 0b10001, 0b10001, 0b10001, 0b11111},  // square
    {0b00100, 0b01010, 0b01010, 0b10001, 0b11111},  // triangle, apex up
    {0b00100, 0b01010, 0b10001, 0b01010, 0b00100},  // diamond
    {0b00000, 0b00000, 0b00100, 0b00000, 0b00000},  // (image pixel: not used)
    {0b00000, 0b00000, 0b00100, 0b00000, 0b00000},  // small dot
};
// Point sets of this many points or more are drawn through a marker mask.
constexpr int kMaskFrom = 64;
// Sets of this many points or more have their marker centres set by
// several threads, in chunks of about this many points (smaller sets take
// less time than waking the threads).
constexpr int kSharedFrom = 32768;
constexpr int kPointsPerChunk = 8192;
// Masks of this many words or more are grown in bands of this many rows on
// the helper threads.
constexpr size_t kSharedWordsFrom = 2048;
constexpr int kBandRows = 32;
// What the server takes for the marks of a set: about 70 ns a run filled,
// against 0.1 ms and 0.75 ns a pixel for reading back and putting an area.
constexpr double kRunCost = 70, kReadCost = 100000, kPixelCost = 0.75;

// A shared-memory image of the default visual for reading back and putting
// a part of a drawable, kept from draw to draw (the process's end lets it
// go); none when the display does not share memory with this process.
class SharedImage {
  public:
    // An image of w x h over the shared block, or nullptr; the caller
    // destroys it after setting its data to nullptr.
    XImage* image(Display* display, int w, int h) {
        if (!room(display, size_t(w) * size_t(h) * 4)) return nullptr;
        return image_at(display, w, h, 0);
    }

    // The start of a block of at least `bytes`, or nullptr; what it held is
    // lost when it grows.
    char* room(Display* display, size_t bytes) {
        if (unusable_ || (display_ && display_ != display)) return nullptr;
        if (!display_ || bytes > size_) {
            release();
            if (!attach(display, std::max(bytes, size_t(512) * 512 * 4))) {
                unusable_ = true;
                return nullptr;
            }
        }
        return info_.shmaddr;
    }

    // An image of w x h whose pixels start `offset` bytes into the block
    // (which room() made large enough), or nullptr.
    XImage* image_at(Display* display, int w, int h, size_t offset) {
        if (!display_) return nullptr;
        int screen = DefaultScreen(display);
        XImage* image = XShmCreateImage(display, DefaultVisual(display, screen),
                                        unsigned(DefaultDepth(display, screen)), ZPixmap,
                                        info_.shmaddr + offset, &info_, unsigned(w), unsigned(h));
        if (image && (image->bits_per_pixel != 32 ||
                      offset + size_t(image->bytes_per_line) * size_t(h) > size_)) {
            image->data = nullptr;
            XDestroyImage(image);
            unusable_ = true;
            return nullptr;
        }
        return image;
    }

    // The segment the images lie on (valid while an image is).
    ShmSeg segment() const { return info_.shmseg; }
    // The extension's major opcode, 0 when there is none.
    int major_opcode(Display* display) {
        if (major_ < 0) {
            int event, error;
            if (!XQueryExtension(display, "MIT-SHM", &major_, &event, &error)) major_ = 0;
        }
        return major_;
    }

  private:
    int major_ = -1;
    static int attach_failed(Display*, XErrorEvent*) {
        failed_ = true;
        return 0;
    }
    bool attach(Display* display, size_t bytes) {
        if (!XShmQueryExtension(display)) return false;
        info_ = XShmSegmentInfo{};
        info_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (info_.shmid < 0) return false;
        info_.shmaddr = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
        if (info_.shmaddr == reinterpret_cast<char*>(-1)) {
            shmctl(info_.shmid, IPC_RMID, nullptr);
            return false;
        }
        info_.readOnly = False;
        XSync(display, False);
        failed_ = false;
        XErrorHandler previous = XSetErrorHandler(attach_failed);
        bool attached = XShmAttach(display, &info_);
        XSync(display, False);
        XSetErrorHandler(previous);
        // Gone once both sides have let go.
        shmctl(info_.shmid, IPC_RMID, nullptr);
        if (!attached || failed_) {
            shmdt(info_.shmaddr);
            return false;
        }
        display_ = display;
        size_ = bytes;
        return true;
    }
    void release() {
        if (!display_) return;
        XShmDetach(display_, &info_);
        XSync(display_, False);
        shmdt(info_.shmaddr);
        display_ = nullptr;
        size_ = 0;
    }
    static inline bool failed_ = false;
    Display* display_ = nullptr;
    XShmSegmentInfo info_{};
    size_t size_ = 0;
    bool unusable_ = false;
};

SharedImage& shared_image() {
    static SharedImage* image = new SharedImage;  // never destroyed: no X calls at exit
    return *image;
}

// The block the pictures are composed in, apart from the graphics' one.
SharedImage& picture_block() {
    static SharedImage* image = new SharedImage;
    return *image;
}

unsigned long to_pixel(Visual* visual, int r, int g, int b) {
    auto channel = [](int value, unsigned long mask) {
        if (!mask) return 0ul;
        int shift = 0;
        while (!(mask >> shift & 1)) ++shift;
        unsigned long max = mask >> shift;
        return (static_cast<unsigned long>(std::clamp(value, 0, 255)) * max / 255) << shift;
    };
    return channel(r, visual->red_mask) | channel(g, visual->green_mask) |
           channel(b, visual->blue_mask);
}

// Where data points of one wavelength land in the drawing area.
struct Mapping {
    double cx = 0, cy = 0, zoom = 1;
    int hw = 0, hh = 0, tile_height = 1, x0 = 0, y0 = 0;
    void at(float x, float y, int& wx, int& wy) const {
        wx = x0 + int((x - cx) * zoom + hw);
        wy = y0 + tile_height - 1 - int((y - cy) * zoom + hh);
    }
};

#if defined(__x86_64__)
bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

// Sets the mask bits of marker centres from points from .. to - 1 as the
// SSE2 loop does, four points at a time, in the same operations (no fused
// multiply-add); returns the first point left for that loop.
__attribute__((target("avx2"))) int set_centres_avx2(const Mapping& m, const float* data,
                                                     uint64_t* bits, size_t words, unsigned columns,
                                                     unsigned rows, int from, int to) {
    const __m256d cx = _mm256_set1_pd(m.cx), cy = _mm256_set1_pd(m.cy);
    const __m256d zoom = _mm256_set1_pd(m.zoom);
    const __m256d hw = _mm256_set1_pd(double(m.hw)), hh = _mm256_set1_pd(double(m.hh));
    const __m128i left = _mm_set1_epi32(m.x0 + kMarkerArm);
    const __m128i bottom = _mm_set1_epi32(m.y0 + m.tile_height - 1 + kMarkerArm);
    const __m128i last_column = _mm_set1_epi32(int(columns - 1));
    const __m128i last_row = _mm_set1_epi32(int(rows - 1));
    const __m128i row_words = _mm_set1_epi32(int(words)), low = _mm_set1_epi32(63);
    // x0 x1 x2 . y0 y1 y2 . from the first eight floats of four points.
    const __m256i gather = _mm256_setr_epi32(0, 3, 6, 0, 1, 4, 7, 0);
    alignas(16) uint32_t word[4], bit[4];
    int i = from;
    for (; i + 4 <= to; i += 4) {
        const float* p = data + 3 * i;
        // The points come from another process: asked for well ahead.
        _mm_prefetch(reinterpret_cast<const char*>(p + 512), _MM_HINT_T0);
        const __m256 xy = _mm256_permutevar8x32_ps(_mm256_loadu_ps(p), gather);
        const __m128 rest = _mm_loadu_ps(p + 8);  // . x3 y3 .
        const __m128 xs = _mm_blend_ps(_mm256_castps256_ps128(xy),
                                       _mm_shuffle_ps(rest, rest, _MM_SHUFFLE(1, 1, 1, 1)), 8);
        const __m128 ys = _mm_blend_ps(_mm256_extractf128_ps(xy, 1),
                                       _mm_shuffle_ps(rest, rest, _MM_SHUFFLE(2, 2, 2, 2)), 8);
        const __m128i a = _mm256_cvttpd_epi32(
            _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(_mm256_cvtps_pd(xs), cx), zoom), hw));
        const __m128i b = _mm256_cvttpd_epi32(
            _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(_mm256_cvtps_pd(ys), cy), zoom), hh));
        const __m128i c = _mm_add_epi32(left, a), r = _mm_sub_epi32(bottom, b);
        // Unsigned c < columns and r < rows.
        const __m128i inside = _mm_and_si128(_mm_cmpeq_epi32(_mm_min_epu32(c, last_column), c),
                                             _mm_cmpeq_epi32(_mm_min_epu32(r, last_row), r));
        const int kept = _mm_movemask_ps(_mm_castsi128_ps(inside));
        _mm_store_si128(reinterpret_cast<__m128i*>(word),
                        _mm_add_epi32(_mm_mullo_epi32(r, row_words), _mm_srli_epi32(c, 6)));
        _mm_store_si128(reinterpret_cast<__m128i*>(bit), _mm_and_si128(c, low));
        if (kept == 15) {
            bits[word[0]] |= uint64_t(1) << bit[0];
            bits[word[1]] |= uint64_t(1) << bit[1];
            bits[word[2]] |= uint64_t(1) << bit[2];
            bits[word[3]] |= uint64_t(1) << bit[3];
        } else {
            for (int k = 0; k < 4; ++k)
                if (kept >> k & 1) bits[word[k]] |= uint64_t(1) << bit[k];
        }
    }
    return i;
}

// Sets the pixels out[0 .. count - 1] whose bits of v are set, eight at a
// time.
__attribute__((target("avx2"))) void set_marked_avx2(uint32_t* out, uint64_t v, int count,
                                                     uint32_t pixel) {
    const __m256i colour = _mm256_set1_epi32(int(pixel));
    const __m256i bit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    int k = 0;
    for (; k + 8 <= count; k += 8) {
        auto* q = reinterpret_cast<__m256i*>(out + k);
        const __m256i set =
            _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(int(v >> k & 255)), bit), bit);
        _mm256_storeu_si256(q, _mm256_blendv_epi8(_mm256_loadu_si256(q), colour, set));
    }
    for (; k < count; ++k)
        if (v >> k & 1) out[k] = pixel;
}
#endif

// One tile of the drawing area: its origin and what it shows beside the
// window's shown section (a plane or time step, or a wavelength of its own).
struct Tile {
    int x0 = 0, y0 = 0;
    int z_step = 0, t_step = 0;
    int wave = -1;
};

class Painter {
  public:
    Painter(Display* display, Drawable drawable, int width, int height, GC gc,
            const ImageWindowRecord& rec, const GraphicsPalette& palette, int x0, int y0)
        : display_(display),
          drawable_(drawable),
          gc_(gc),
          rec_(rec),
          palette_(palette),
          width_(std::clamp(width, 0, 32767)),
          height_(std::clamp(height, 0, 32767)) {
        const ImageFileHeader& h = rec.info->header;
        nx_ = h.nx;
        ny_ = h.ny;
        int columns = std::max(rec.tileColumns, 1), rows = std::max(rec.tileRows, 1);
        tile_width_ = std::max(rec.areaWidth / columns, 1);
        tile_height_ = std::max(rec.areaHeight / rows, 1);
        x0_ = x0;
        y0_ = y0;
        // The tiles as the picture lays them out.
        int tiles = columns * rows;
        int waves = std::max(int(h.waveCount), 1);
        for (int tile = 0; tile < tiles; ++tile) {
            Tile t;
            int column = rec.multiDisplayOrder == 1 ? tile / rows : tile % columns;
            int row = rec.multiDisplayOrder == 1 ? tile % rows : tile / columns;
            t.x0 = column * tile_width_;
            t.y0 = row * tile_height_;
            if (tiles > 1 && rec.multiDisplayStyle == 3) {
                if (tile >= waves) continue;
                t.wave = tile;
            } else if (tiles > 1 && rec.multiDisplayStyle == 1) {
                t.z_step = tile;
            } else if (tiles > 1) {
                t.t_step = tile;
            }
            tiles_.push_back(t);
        }
    }
    ~Painter() {
        flush();
        drop_early_read();
    }

    // Whether the tile shows the object, and its mapping there.
    bool shown(const GraphicsObject& object, const Tile& tile, Mapping& mapping) const {
        if (!object.shown) return false;
        int wave = tile.wave >= 0 ? tile.wave : rec_.currentWave;
        if (object.placement == IW_GR_5D && object.wave >= 0) {
            if (tile.wave >= 0 && object.wave != tile.wave) return false;
            wave = object.wave;
            if (wave >= IW_MAX_WAVES || !rec_.waveState[wave]) return false;
            bool displayed =
                tile.wave >= 0 || (rec_.colorMode == 0 ? rec_.waveState[wave]->mapped != 0
                                                       : wave == rec_.currentWave);
            if (!displayed) return false;
        }
        if (wave < 0 || wave >= IW_MAX_WAVES || !rec_.waveState[wave]) return false;
        const WaveDisplayState& state = *rec_.waveState[wave];
        if (object.placement == IW_GR_3D || object.placement == IW_GR_5D) {
            if (object.placement == IW_GR_5D && object.time >= 0 &&
                object.time != state.shownT + tile.t_step)
                return false;
            if (!object_at_z(object, state.shownZ + tile.z_step)) return false;
        }
        mapping.cx = nx_ / 2 + state.offsetX;
        mapping.cy = ny_ / 2 + state.offsetY;
        mapping.zoom = rec_.zoom > 0 ? double(rec_.zoom) : 1.0;
        mapping.hw = tile_width_ / 2;
        mapping.hh = tile_height_ / 2;
        mapping.tile_height = tile_height_;
        mapping.x0 = x0_ + tile.x0;
        mapping.y0 = y0_ + tile.y0;
        return true;
    }

    // Draws the object on every tile that shows it; objects without a plane
    // on the first tile only. colour < 0: the object's own.
    void draw(const GraphicsObject& object, int colour) {
        bool planar = object.placement == IW_GR_3D || object.placement == IW_GR_5D;
        for (const Tile& tile : tiles_) {
            Mapping m;
            if (shown(object, tile, m)) draw_at(object, m, colour);
            if (!planar) break;
        }
    }

    void draw_at(const GraphicsObject& object, const Mapping& m, int override_colour) {
        int colour = std::clamp(override_colour >= 0 ? override_colour : int(object.color), 0, 11);
        switch (object.kind) {
            case IW_GR_POINT: {
                auto* p = graphics_part<GraphicsPointPart>(&object);
                marker(m, colour, shape_of(p->marker), p->x, p->y);
                break;
            }
            case IW_GR_LINE: {
                auto* p = graphics_part<GraphicsLinePart>(&object);
                segment(m, colour, p->lineWidth, p->lineStyle, p->x1, p->y1, p->x2, p->y2);
                break;
            }
            case IW_GR_BOX: {
                auto* p = graphics_part<GraphicsBoxPart>(&object);
                float x1 = p->x + p->boxWidth, y1 = p->y + p->boxHeight;
                segment(m, colour, p->lineWidth, p->lineStyle, p->x, p->y, x1, p->y);
                segment(m, colour, p->lineWidth, p->lineStyle, x1, p->y, x1, y1);
                segment(m, colour, p->lineWidth, p->lineStyle, x1, y1, p->x, y1);
                segment(m, colour, p->lineWidth, p->lineStyle, p->x, y1, p->x, p->y);
                break;
            }
            case IW_GR_CIRCLE: {
                auto* p = graphics_part<GraphicsCirclePart>(&object);
                int x, y;
                m.at(p->x, p->y, x, y);
                int r = std::max(int(p->radius * m.zoom), 1);
                pen(colour, p->lineWidth, 0);
                XDrawArc(display_, drawable_, gc_, x - r, y - r, unsigned(2 * r), unsigned(2 * r),
                         0, 360 * 64);
                break;
            }
            case IW_GR_STRING: {
                auto* p = graphics_part<GraphicsStringPart>(&object);
                text(m, colour, p->x, p->y, p->chars);
                break;
            }
            case IW_GR_POINT_SET: {
                auto* p = graphics_part<GraphicsPointSetPart>(&object);
                const int shape = shape_of(p->marker);
                if (p->pointCount >= kMaskFrom &&
                    mask_markers(m, colour, shape, p->data, p->pointCount))
                    break;
                for (int i = 0; i < p->pointCount; ++i)
                    marker(m, colour, shape, p->data[3 * i], p->data[3 * i + 1]);
                break;
            }
            case IW_GR_POLYLINE:
            case IW_GR_POLYGON:
            case IW_GR_MULTI_LINE: {
                auto* p = graphics_part<GraphicsPathPart>(&object);
                const float* d = p->data;
                int n = p->pointCount;
                int style = object.kind == IW_GR_POLYGON ? 0 : p->lineStyle;
                int stride = object.kind == IW_GR_MULTI_LINE ? 2 : 1;
                for (int i = 0; i + 1 < n; i += stride)
                    segment(m, colour, p->lineWidth, style, d[3 * i], d[3 * i + 1], d[3 * (i + 1)],
                            d[3 * (i + 1) + 1]);
                if (object.kind == IW_GR_POLYGON && n > 2)
                    segment(m, colour, p->lineWidth, style, d[3 * (n - 1)], d[3 * (n - 1) + 1],
                            d[0], d[1]);
                break;
            }
            case IW_GR_STRING_SET: {
                auto* p = graphics_part<GraphicsStringSetPart>(&object);
                for (int i = 0; i < p->stringCount; ++i)
                    text(m, override_colour >= 0 ? colour : std::clamp(int(p->colors[i]), 0, 11),
                         p->positions[3 * i], p->positions[3 * i + 1],
                         p->slots + size_t(i) * p->slotSize);
                break;
            }
            default:
                break;
        }
    }

    void flush() {
        for (auto& [key, segments] : segments_) {
            pen(std::get<0>(key), std::get<1>(key), std::get<2>(key));
            for (size_t i = 0; i < segments.size(); i += 16384)
                XDrawSegments(display_, drawable_, gc_, segments.data() + i,
                              int(std::min<size_t>(16384, segments.size() - i)));
            if (std::get<1>(key) == 0 && std::get<2>(key) == 0) {
                put_masks(std::get<0>(key));
                put_rectangles(std::get<0>(key));
            }
        }
        segments_.clear();
    }

  private:
    static bool object_at_z(const GraphicsObject& object, int shown_z) {
        float z = -1;
        switch (object.kind) {
            case IW_GR_POINT:
                z = graphics_part<GraphicsPointPart>(&object)->z;
                break;
            case IW_GR_LINE:
                z = graphics_part<GraphicsLinePart>(&object)->z1;
                break;
            case IW_GR_BOX:
                z = graphics_part<GraphicsBoxPart>(&object)->z;
                break;
            case IW_GR_CIRCLE:
                z = graphics_part<GraphicsCirclePart>(&object)->z;
                break;
            case IW_GR_STRING:
                z = graphics_part<GraphicsStringPart>(&object)->z;
                break;
            case IW_GR_POINT_SET: {
                auto* p = graphics_part<GraphicsPointSetPart>(&object);
                z = p->pointCount > 0 ? p->data[2] : -1;
                break;
            }
            case IW_GR_POLYLINE:
            case IW_GR_POLYGON:
            case IW_GR_MULTI_LINE: {
                auto* p = graphics_part<GraphicsPathPart>(&object);
                z = p->pointCount > 0 ? p->data[2] : -1;
                break;
            }
            case IW_GR_STRING_SET: {
                auto* p = graphics_part<GraphicsStringSetPart>(&object);
                z = p->stringCount > 0 ? p->positions[2] : -1;
                break;
            }
            default:
                break;
        }
        return std::lround(z) == shown_z;
    }

    void pen(int colour, int width, int style) {
        XSetForeground(display_, gc_, palette_.pixel[colour]);
        // Width 1 as the thin line, whose ends are drawn; wider lines
        // project so that box corners close.
        XSetLineAttributes(display_, gc_, unsigned(width > 1 ? width : 0),
                           style ? LineOnOffDash : LineSolid, width > 1 ? CapProjecting : CapButt,
                           JoinMiter);
    }
    void segment(const Mapping& m, int colour, int width, int style, float x1, float y1, float x2,
                 float y2) {
        XSegment s;
        int a, b, c, d;
        m.at(x1, y1, a, b);
        m.at(x2, y2, c, d);
        s.x1 = short(a);
        s.y1 = short(b);
        s.x2 = short(c);
        s.y2 = short(d);
        segments_[std::make_tuple(colour, width, style ? 1 : 0)].push_back(s);
    }
    // Marker centres by colour: bit (a + arm, b + arm) for drawable pixel
    // (a, b), rows of `words` 64-bit words.
    struct Mask {
        size_t words = 0;
        std::vector<uint64_t> bits;
    };
    // Sets the centres of the markers of n points (x, y, z) in the colour's
    // mask; false when there is no mask to draw into. While a set likely to
    // be put in pixels is set, the server reads the drawable back.
    bool mask_markers(const Mapping& m, int colour, int shape, const float* data, int n) {
        if (width_ <= 0 || height_ <= 0 || shape == kImagePixel) return false;
        // A marker is five runs at most; sets denser than about one point
        // in two pixels merge into few runs.
        const double area = double(width_) * height_;
        const bool early = !early_.image && n * 5 * kRunCost > kReadCost + kPixelCost * area &&
                           n < 0.45 * area && begin_early_read(colour);
        set_centres(m, colour, shape, data, n);
        if (early) end_early_read();
        return true;
    }
    void set_centres(const Mapping& m, int colour, int shape, const float* data, int n) {
        Mask& mask = masks_[{colour, shape}];
        const unsigned columns = unsigned(width_ + 2 * kMarkerArm);
        const unsigned rows = unsigned(height_ + 2 * kMarkerArm);
        if (mask.bits.empty()) {
            mask.words = (columns + 63) / 64;
            mask.bits.assign(size_t(mask.words) * rows, 0);
            // Drawn along with the colour's thin solid lines, in their order.
            segments_[std::make_tuple(colour, 0, 0)];
        }
        const size_t words = mask.words;
        auto set = [&m, data, words, columns, rows](uint64_t* bits, int from, int to) {
#if defined(__x86_64__)
            if (has_avx2()) from = set_centres_avx2(m, data, bits, words, columns, rows, from, to);
#endif
#if defined(__SSE2__)
            // Both coordinates at once, in the very operations of at().
            const __m128d centre = _mm_set_pd(m.cy, m.cx), zoom = _mm_set1_pd(m.zoom);
            const __m128d half = _mm_set_pd(double(m.hh), double(m.hw));
            const unsigned left = unsigned(m.x0 + kMarkerArm);
            const unsigned bottom = unsigned(m.y0 + m.tile_height - 1 + kMarkerArm);
            for (int i = from; i < to; ++i) {
                double xy;
                std::memcpy(&xy, data + 3 * i, sizeof xy);
                const __m128 p = _mm_castpd_ps(_mm_set_sd(xy));
                const __m128i q = _mm_cvttpd_epi32(
                    _mm_add_pd(_mm_mul_pd(_mm_sub_pd(_mm_cvtps_pd(p), centre), zoom), half));
                const unsigned c = left + unsigned(_mm_cvtsi128_si32(q));
                const unsigned r = bottom - unsigned(_mm_cvtsi128_si32(_mm_shuffle_epi32(q, 1)));
                if (c >= columns || r >= rows) continue;
                bits[r * words + c / 64] |= uint64_t(1) << (c % 64);
            }
#else
            for (int i = from; i < to; ++i) {
                int a, b;
                m.at(data[3 * i], data[3 * i + 1], a, b);
                // Mask column and row; those off the drawable by more than
                // an arm show nothing.
                const unsigned c = unsigned(a + kMarkerArm), r = unsigned(b + kMarkerArm);
                if (c >= columns || r >= rows) continue;
                bits[r * words + c / 64] |= uint64_t(1) << (c % 64);
            }
#endif
        };
        const int helpers = imwin::worker_helpers();
        if (n < kSharedFrom || helpers < 1) {
            set(mask.bits.data(), 0, n);
            return;
        }
        // Large sets in chunks; each helper sets its chunks' centres in a
        // mask of its own, or-ed after.
        std::vector<std::vector<uint64_t>> own(static_cast<size_t>(helpers));
        const int chunks = std::max(n / kPointsPerChunk, 2);
        std::vector<char> left(size_t(chunks), 0);  // chunks a helper had no mask for
        auto range = [n, chunks](int c, int& from, int& to) {
            from = int(int64_t(n) * c / chunks);
            to = int(int64_t(n) * (c + 1) / chunks);
        };
        imwin::run_chunks(chunks, [&](int c, int slot) {
            int from, to;
            range(c, from, to);
            if (slot == 0) {
                set(mask.bits.data(), from, to);
                return;
            }
            std::vector<uint64_t>& part = own[size_t(slot - 1)];
            if (part.empty()) {
                try {
                    part.assign(mask.bits.size(), 0);
                } catch (...) {
                    part.clear();  // no room: the drawing thread sets the chunk after
                }
            }
            if (part.empty())
                left[size_t(c)] = 1;
            else
                set(part.data(), from, to);
        });
        for (int c = 0; c < chunks; ++c)
            if (left[size_t(c)]) {
                int from, to;
                range(c, from, to);
                set(mask.bits.data(), from, to);
            }
        for (const std::vector<uint64_t>& part : own)
            for (size_t i = 0; i < part.size(); ++i) mask.bits[i] |= part[i];
    }
    // Asks for the whole drawable in the shared image, the answer taken by
    // end_early_read() with no request in between; false when it cannot.
    bool begin_early_read(int colour) {
        SharedImage& shared = shared_image();
        XImage* image = shared.image(display_, width_, height_);
        if (!image) return false;
        const int major = shared.major_opcode(display_);
        if (!major) {
            image->data = nullptr;
            XDestroyImage(image);
            return false;
        }
        read_failed_ = false;
        read_serial_ = NextRequest(display_);
        reported_ = XSetErrorHandler(note_read_failure);
        Display* dpy = display_;  // the request macros' name
        LockDisplay(dpy);
        xShmGetImageReq* req;
        GetReq(ShmGetImage, req);
        req->reqType = CARD8(major);
        req->shmReqType = X_ShmGetImage;
        req->drawable = drawable_;
        req->x = 0;
        req->y = 0;
        req->width = CARD16(width_);
        req->height = CARD16(height_);
        req->planeMask = CARD32(AllPlanes);
        req->format = ZPixmap;
        req->shmseg = shared.segment();
        req->offset = 0;
        UnlockDisplay(dpy);
        XFlush(dpy);
        early_.image = image;
        early_.colour = colour;
        return true;
    }
    void end_early_read() {
        Display* dpy = display_;
        LockDisplay(dpy);
        xShmGetImageReply reply;
        bool done = _XReply(dpy, reinterpret_cast<xReply*>(&reply), 0, xFalse) != 0;
        UnlockDisplay(dpy);
        SyncHandle();
        XSetErrorHandler(reported_);
        if (!done || read_failed_) {
            drop_early_read();
            return;
        }
        // Good for the marks while no request follows it.
        early_.serial = NextRequest(display_);
    }
    void drop_early_read() {
        if (!early_.image) return;
        early_.image->data = nullptr;
        XDestroyImage(early_.image);
        early_.image = nullptr;
    }
    // Puts the marks of the colour's masks, one per shape.
    void put_masks(int colour) {
        for (auto it = masks_.lower_bound({colour, 0});
             it != masks_.end() && it->first.first == colour;) {
            put_mask(colour, it->first.second, it->second);
            it = masks_.erase(it);
        }
    }
    // Grows the marker centres into their shape and draws their pixels in
    // the current pen: set in the drawable's pixels read back early when
    // that read serves, else as runs along each row, or set in its pixels
    // read back now when the runs would cost the server more.
    void put_mask(int colour, int shape, const Mask& mask) {
        const size_t words = mask.words;
        const int first = kMarkerArm, last = width_ + kMarkerArm;  // drawable columns
        // The words' bits within the drawable's columns.
        std::vector<uint64_t> inside(words);
        for (size_t i = 0; i < words; ++i) {
            const int lo = std::clamp(first - int(i) * 64, 0, 64);
            const int hi = std::clamp(last - int(i) * 64, 0, 64);
            const uint64_t below_hi = hi == 64 ? ~uint64_t(0) : (uint64_t(1) << hi) - 1;
            const uint64_t below_lo = lo == 64 ? ~uint64_t(0) : (uint64_t(1) << lo) - 1;
            inside[i] = below_hi & ~below_lo;
        }
        // The grown marks of drawable rows 0 .. height - 1 (mask rows arm
        // .. height + arm - 1), their runs counted, the rows and columns
        // they take, in bands of rows on the helper threads when the mask
        // is large. With the drawable read back early (which holds what it
        // shows, nothing having been asked of the server since), each band
        // also sets its marks in those pixels, and the drawing thread puts
        // the rows of the bands done with marks as they come, so that the
        // server copies them while the rest are grown.
        grown_.resize(words * size_t(height_));
        XImage* early = early_ready(colour) ? early_.image : nullptr;
        const uint32_t pixel = uint32_t(palette_.pixel[colour]);
        const int bands = words * size_t(height_) >= kSharedWordsFrom
                              ? std::max((height_ + kBandRows - 1) / kBandRows, 1)
                              : 1;
        std::vector<Grown> band(static_cast<size_t>(bands));
        std::vector<uint64_t> band_columns(size_t(bands) * words, 0);
        std::unique_ptr<std::atomic<bool>[]> done(new std::atomic<bool>[size_t(bands)]);
        for (int b = 0; b < bands; ++b) done[b].store(false, std::memory_order_relaxed);
        int put_from = 0;  // the bands before it are put or hold no marks
        // Puts the rows of the next bands done (every band with `all`) that
        // hold marks, neighbours together.
        auto put_done = [&](bool all) {
            auto ready = [&](int b) { return all || done[b].load(std::memory_order_acquire); };
            while (put_from < bands && ready(put_from)) {
                if (band[size_t(put_from)].top < 0) {
                    ++put_from;
                    continue;
                }
                int end = put_from + 1;
                while (end < bands && ready(end) && band[size_t(end)].top >= 0) ++end;
                const int y0 = band[size_t(put_from)].top, y1 = band[size_t(end - 1)].bottom + 1;
                XShmPutImage(display_, drawable_, gc_, early, 0, y0, 0, y0, unsigned(width_),
                             unsigned(y1 - y0), False);
                put_from = end;
            }
        };
        imwin::run_chunks(bands, [&](int b, int slot) {
            const int from = int(int64_t(height_) * b / bands);
            const int to = int(int64_t(height_) * (b + 1) / bands);
            band[size_t(b)] = grow_rows(shape, mask.bits.data(), inside.data(), words, from, to,
                                        band_columns.data() + size_t(b) * words);
            if (!early) return;
            for (int y = from; y < to; ++y)
                set_row(reinterpret_cast<uint32_t*>(early->data +
                                                    size_t(y) * size_t(early->bytes_per_line)),
                        grown_.data() + size_t(y) * words, words, kMarkerArm, width_, pixel);
            done[b].store(true, std::memory_order_release);
            if (slot == 0) put_done(false);  // X requests from the drawing thread only
        });
        if (early) {
            put_done(true);
            drop_early_read();
            return;
        }
        std::vector<uint64_t> columns(words, 0);
        size_t run_count = 0;
        int top = -1, bottom = -1;
        for (int b = 0; b < bands; ++b) {
            const Grown& g = band[size_t(b)];
            for (size_t i = 0; i < words; ++i) columns[i] |= band_columns[size_t(b) * words + i];
            run_count += g.runs;
            if (g.top < 0) continue;
            if (top < 0) top = g.top;
            bottom = g.bottom;
        }
        if (top < 0) return;
        int left = width_, right = 0;
        for (size_t i = 0; i < words; ++i)
            if (columns[i]) {
                left = std::min(left, int(i) * 64 + std::countr_zero(columns[i]) - kMarkerArm);
                right =
                    std::max(right, int(i) * 64 + 64 - std::countl_zero(columns[i]) - kMarkerArm);
            }
        // Many runs cost the server more than reading back and putting
        // their rows.
        const double area = double(right - left) * (bottom - top + 1);
        if (run_count * kRunCost > kReadCost + kPixelCost * area &&
            put_marks_in_pixels(colour, words, left, top, right - left, bottom - top + 1))
            return;
        std::vector<XRectangle> runs;
        runs.reserve(run_count);
        for (int y = top; y <= bottom; ++y) {
            const uint64_t* row = grown_.data() + size_t(y) * words;
            int c = first;
            while (c < last) {
                // The next set column: whole zero words skipped.
                while (c < last) {
                    uint64_t rest = row[size_t(c) / 64] >> (c % 64);
                    if (rest) {
                        c += std::countr_zero(rest);
                        break;
                    }
                    c = (c / 64 + 1) * 64;
                }
                if (c >= last) break;
                int e = c;
                while (e < last) {
                    uint64_t rest = ~row[size_t(e) / 64] >> (e % 64);
                    if (rest) {
                        e += std::countr_zero(rest);
                        break;
                    }
                    e = (e / 64 + 1) * 64;
                }
                e = std::min(e, last);
                runs.push_back({short(c - kMarkerArm), short(y), uint16_t(e - c), 1});
                c = e;
            }
        }
        XFillRectangles(display_, drawable_, gc_, runs.data(), int(runs.size()));
    }
    // Whether the drawable read back early serves the colour's marks:
    // nothing was asked of the server since.
    bool early_ready(int colour) const {
        return early_.image && early_.colour == colour && NextRequest(display_) == early_.serial;
    }
    // Sets the grown marks' pixels of the drawable's rectangle in the colour
    // in its pixels read back through shared memory and puts it; false when
    // it cannot.
    bool put_marks_in_pixels(int colour, size_t words, int x, int y, int w, int h) {
        drop_early_read();
        XImage* image = shared_image().image(display_, w, h);
        if (!image) return false;
        // A window part off the screen or unmapped cannot be read (its
        // error taken here, not reported): the runs are filled instead.
        read_failed_ = false;
        read_serial_ = NextRequest(display_);
        reported_ = XSetErrorHandler(note_read_failure);
        bool done = XShmGetImage(display_, drawable_, image, x, y, AllPlanes);
        XSetErrorHandler(reported_);
        done = done && !read_failed_;
        if (done) {
            const uint32_t pixel = uint32_t(palette_.pixel[colour]);
            for (int r = 0; r < h; ++r) {
                const uint64_t* marks = grown_.data() + size_t(y + r) * words;
                auto* row = reinterpret_cast<uint32_t*>(image->data +
                                                        size_t(r) * size_t(image->bytes_per_line));
                set_row(row, marks, words, x + kMarkerArm, w, pixel);
            }
            XShmPutImage(display_, drawable_, gc_, image, 0, 0, x, y, unsigned(w), unsigned(h),
                         False);
        }
        image->data = nullptr;
        XDestroyImage(image);
        return done;
    }
    // Sets the pixels out[0 .. n - 1] whose marks, from mask column c on,
    // are set.
    static void set_row(uint32_t* out, const uint64_t* marks, size_t words, int c, int n,
                        uint32_t pixel) {
        for (int done = 0; done < n; done += 64, c += 64) {
            // The marks of the next 64 pixels.
            const size_t i = size_t(c) / 64;
            const int shift = c % 64;
            uint64_t v = i < words ? marks[i] >> shift : 0;
            if (shift && i + 1 < words) v |= marks[i + 1] << (64 - shift);
            const int count = std::min(64, n - done);
            if (count < 64) v &= (uint64_t(1) << count) - 1;
            if (!v) continue;
            uint32_t* p = out + done;
            if (v == ~uint64_t(0)) {
                std::fill_n(p, 64, pixel);
                continue;
            }
#if defined(__x86_64__)
            if (has_avx2()) {
                set_marked_avx2(p, v, count, pixel);
                continue;
            }
#endif
#if defined(__SSE2__)
            // Four pixels at a time, each kept or replaced by its mark, with
            // no branch on the marks.
            const __m128i colour = _mm_set1_epi32(int(pixel));
            const __m128i bit = _mm_set_epi32(8, 4, 2, 1);
            int k = 0;
            for (; k + 4 <= count; k += 4) {
                auto* q = reinterpret_cast<__m128i*>(p + k);
                const __m128i set =
                    _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(int(v >> k)), bit), bit);
                const __m128i old = _mm_loadu_si128(q);
                _mm_storeu_si128(
                    q, _mm_or_si128(_mm_and_si128(set, colour), _mm_andnot_si128(set, old)));
            }
            for (; k < count; ++k)
                if (v >> k & 1) p[k] = pixel;
#else
            for (int k = 0; k < count; ++k)
                if (v >> k & 1) p[k] = pixel;
#endif
        }
    }
    // Errors of the read are noted; those of earlier requests go on to the
    // handler that was set.
    static int note_read_failure(Display* display, XErrorEvent* error) {
        if (error->serial >= read_serial_) {
            read_failed_ = true;
            return 0;
        }
        return reported_ ? reported_(display, error) : 0;
    }
    static inline bool read_failed_ = false;
    static inline unsigned long read_serial_ = 0;
    static inline XErrorHandler reported_ = nullptr;
    void marker(const Mapping& m, int colour, int shape, float x, float y) {
        int a, b;
        auto& list = segments_[std::make_tuple(colour, 0, 0)];
        if (shape == kImagePixel) {
            // The data pixel's columns and rows at the zoom.
            const float px = std::floor(x), py = std::floor(y);
            int c, d;
            m.at(px, py, a, b);
            m.at(px + 1, py + 1, c, d);
            rectangle(colour, a, d + 1, std::max(c - a, 1), std::max(b - d, 1));
            return;
        }
        m.at(x, y, a, b);
        if (shape == kPlus) {
            list.push_back({short(a - kMarkerArm), short(b), short(a + kMarkerArm), short(b)});
            list.push_back({short(a), short(b - kMarkerArm), short(a), short(b + kMarkerArm)});
            return;
        }
        // Each row's runs of the shape.
        for (int r = 0; r <= 2 * kMarkerArm; ++r) {
            const unsigned row = kFootprint[shape][r];
            for (int c = 0; c <= 2 * kMarkerArm;) {
                if (!(row >> c & 1)) {
                    ++c;
                    continue;
                }
                int e = c;
                while (e <= 2 * kMarkerArm && (row >> e & 1)) ++e;
                rectangle(colour, a + c - kMarkerArm, b + r - kMarkerArm, e - c, 1);
                c = e;
            }
        }
    }
    // A filled rectangle, drawn with the colour's thin solid lines.
    void rectangle(int colour, int x, int y, int w, int h) {
        if (x + w <= 0 || y + h <= 0 || x >= width_ || y >= height_) return;
        const int x0 = std::max(x, 0), y0 = std::max(y, 0);
        const int x1 = std::min(x + w, width_), y1 = std::min(y + h, height_);
        segments_[std::make_tuple(colour, 0, 0)];
        rectangles_[colour].push_back({short(x0), short(y0), uint16_t(x1 - x0), uint16_t(y1 - y0)});
    }
    void put_rectangles(int colour) {
        auto found = rectangles_.find(colour);
        if (found == rectangles_.end()) return;
        std::vector<XRectangle>& list = found->second;
        for (size_t i = 0; i < list.size(); i += 16384)
            XFillRectangles(display_, drawable_, gc_, list.data() + i,
                            int(std::min<size_t>(16384, list.size() - i)));
        rectangles_.erase(found);
    }
    // What grow_rows() found in its rows: the runs of marks (a run starts
    // at a set bit whose left neighbour is clear) and the first and last
    // row with a mark (-1 for none).
    struct Grown {
        size_t runs = 0;
        int top = -1, bottom = -1;
    };
    // The marks of one mask word: the centres at each of the shape's
    // offsets, across word edges.
    template <int S>
    static uint64_t grown(const uint64_t* centre, size_t words, size_t i) {
        static_assert(kMarkerArm == 2);
        const uint64_t w = centre[i], before = i > 0 ? centre[i - 1] : 0;
        const uint64_t after = i + 1 < words ? centre[i + 1] : 0;
        if constexpr (S == kPlus) {
            // Columns c-2..c+2 of each centre and the centres two rows up
            // and down.
            uint64_t v = w | w << 1 | w << 2 | before >> 63 | before >> 62 | w >> 1 | w >> 2 |
                         after << 63 | after << 62;
            for (int d = 1; d <= kMarkerArm; ++d)
                v |= (centre - d * ptrdiff_t(words))[i] | (centre + d * ptrdiff_t(words))[i];
            return v;
        } else {
            uint64_t v = 0;
#pragma GCC unroll 5
            for (int r = 0; r <= 2 * kMarkerArm; ++r) {
                const unsigned row = kFootprint[S][r];
                if (!row) continue;
                // A mark dy rows down comes from a centre dy rows up.
                const uint64_t* c = centre - (r - kMarkerArm) * ptrdiff_t(words);
                const uint64_t cw = c[i], cb = i > 0 ? c[i - 1] : 0;
                const uint64_t ca = i + 1 < words ? c[i + 1] : 0;
#pragma GCC unroll 5
                for (int k = 0; k <= 2 * kMarkerArm; ++k) {
                    if (!(row >> k & 1)) continue;
                    const int dx = k - kMarkerArm;
                    if (dx == 0)
                        v |= cw;
                    else if (dx > 0)
                        v |= cw << dx | cb >> (64 - dx);
                    else
                        v |= cw >> -dx | ca << (64 + dx);
                }
            }
            return v;
        }
    }
    // Grows the centres of mask `in` into the marks of drawable rows from ..
    // to - 1 in grown_, within the columns `inside`; the columns with marks
    // are or-ed into `columns`.
    template <int S>
    Grown grow_rows(const uint64_t* in, const uint64_t* inside, size_t words, int from, int to,
                    uint64_t* columns) {
        Grown g;
        for (int y = from; y < to; ++y) {
            const uint64_t* centre = in + size_t(y + kMarkerArm) * words;
            uint64_t* out = grown_.data() + size_t(y) * words;
            uint64_t seen = 0, previous = 0;
            for (size_t i = 0; i < words; ++i) {
                const uint64_t v = grown<S>(centre, words, i) & inside[i];
                out[i] = v;
                seen |= v;
                columns[i] |= v;
                g.runs += size_t(std::popcount(v & ~(v << 1 | previous >> 63)));
                previous = v;
            }
            if (!seen) continue;
            if (g.top < 0) g.top = y;
            g.bottom = y;
        }
        return g;
    }
    Grown grow_rows(int shape, const uint64_t* in, const uint64_t* inside, size_t words, int from,
                    int to, uint64_t* columns) {
        switch (shape) {
            case kDot:
                return grow_rows<kDot>(in, inside, words, from, to, columns);
            case kCross:
                return grow_rows<kCross>(in, inside, words, from, to, columns);
            case kRing:
                return grow_rows<kRing>(in, inside, words, from, to, columns);
            case kSquare:
                return grow_rows<kSquare>(in, inside, words, from, to, columns);
            case kTriangle:
                return grow_rows<kTriangle>(in, inside, words, from, to, columns);
            case kDiamond:
                return grow_rows<kDiamond>(in, inside, words, from, to, columns);
            case kImagePixel:
                return grow_rows<kImagePixel>(in, inside, words, from, to, columns);
            case kSmallDot:
                return grow_rows<kSmallDot>(in, inside, words, from, to, columns);
            default:
                return grow_rows<kPlus>(in, inside, words, from, to, columns);
        }
    }
    void text(const Mapping& m, int colour, float x, float y, const char* chars) {
        int a, b;
        m.at(x, y, a, b);
        XSetForeground(display_, gc_, palette_.pixel[colour]);
        XDrawString(display_, drawable_, gc_, a, b, chars, int(strnlen(chars, 4096)));
    }

    Display* display_;
    Drawable drawable_;
    GC gc_;
    const ImageWindowRecord& rec_;
    const GraphicsPalette& palette_;
    int nx_ = 1, ny_ = 1, tile_width_ = 1, tile_height_ = 1, x0_ = 0, y0_ = 0;
    std::vector<Tile> tiles_;
    std::map<std::tuple<int, int, int>, std::vector<XSegment>> segments_;
    std::map<std::pair<int, int>, Mask> masks_;          // by colour and shape
    std::vector<uint64_t> grown_;                        // the grown marks of the mask being put
    std::map<int, std::vector<XRectangle>> rectangles_;  // by colour
    // The drawable read back while a colour's centres were set, and the
    // next request then: good while that request is still the next.
    struct EarlyRead {
        XImage* image = nullptr;
        int colour = -1;
        unsigned long serial = 0;
    } early_;
    int width_ = 0, height_ = 0;  // the drawable's
};

}  // namespace

GraphicsPalette load_graphics_palette(Display* display) {
    GraphicsPalette palette;
    Visual* visual = DefaultVisual(display, DefaultScreen(display));
    const char* names[3] = {"IW_GR_LUT_RED", "IW_GR_LUT_GREEN", "IW_GR_LUT_BLUE"};
    const int32_t* blocks[3];
    for (int c = 0; c < 3; ++c) blocks[c] = static_cast<const int32_t*>(IWRtNamedSHMAdd(names[c]));
    for (int k = 0; k < 12; ++k) {
        int rgb[3];
        for (int c = 0; c < 3; ++c)
            rgb[c] = blocks[c] ? std::clamp(int(blocks[c][k]), 0, 255) : 255;
        palette.pixel[k] = to_pixel(visual, rgb[0], rgb[1], rgb[2]);
    }
    return palette;
}

int draw_graphics(Display* display, Drawable drawable, int width, int height, GC gc, int window,
                  int x0, int y0, const GraphicsPalette& palette,
                  const GraphicsSelection& selection) {
    SessionControlBlock* scb = IW_imwin_ptr;
    ImageWindowRecord& rec = scb->windows[window];
    int highest = selection.newer_than;
    if (!rec.info || !imwin::lock_graphics(rec.graphicsSemId)) return highest;
    {
        Painter painter(display, drawable, width, height, gc, rec, palette, x0, y0);
        for (auto* object = static_cast<const GraphicsObject*>(rec.graphicsList); object;
             object = object->nextObject) {
            // The list runs newest first and ids grow.
            if (selection.newer_than > 0 && object->id <= selection.newer_than) break;
            highest = std::max(highest, object->id);
            if (selection.ids && std::find(selection.ids, selection.ids + selection.count,
                                           object->id) == selection.ids + selection.count)
                continue;
            if (selection.skip && selection.skip->count(object->id)) continue;
            bool overlay = selection.overlay_from >= 0 && object->id > selection.overlay_from;
            painter.draw(*object, overlay ? selection.overlay_colour : -1);
        }
    }
    imwin::unlock_graphics(rec.graphicsSemId);
    return highest;
}

int newest_graphics_id(int window) {
    ImageWindowRecord& rec = IW_imwin_ptr->windows[window];
    if (!imwin::lock_graphics(rec.graphicsSemId)) return 0;
    auto* newest = static_cast<const GraphicsObject*>(rec.graphicsList);
    int id = newest ? newest->id : 0;
    imwin::unlock_graphics(rec.graphicsSemId);
    return id;
}

void collect_graphics_ids(int window, int newer_than, std::set<int32_t>& ids) {
    ImageWindowRecord& rec = IW_imwin_ptr->windows[window];
    if (!imwin::lock_graphics(rec.graphicsSemId)) return;
    std::set<int32_t> kept;
    for (auto* object = static_cast<const GraphicsObject*>(rec.graphicsList); object;
         object = object->nextObject)
        if (object->id > newer_than || ids.count(object->id)) kept.insert(object->id);
    imwin::unlock_graphics(rec.graphicsSemId);
    ids.swap(kept);
}

void run_in_chunks(int chunks, const std::function<void(int)>& job) {
    imwin::run_chunks(chunks, [&](int chunk, int) { job(chunk); });
}

uint32_t* shared_pictures(Display* display, int width, int height) {
    if (width <= 0 || height <= 0) return nullptr;
    const size_t bytes = size_t(width) * size_t(height) * 4;
    char* start = picture_block().room(display, 2 * bytes);
    if (!start) return nullptr;
    // Pictures only where the visual holds them as they are.
    XImage* image = picture_block().image_at(display, width, height, 0);
    if (!image) return nullptr;
    Visual* visual = DefaultVisual(display, DefaultScreen(display));
    const bool as_is = image->bytes_per_line == width * 4 && image->byte_order == LSBFirst &&
                       visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 &&
                       visual->blue_mask == 0xff;
    image->data = nullptr;
    XDestroyImage(image);
    return as_is ? reinterpret_cast<uint32_t*>(start) : nullptr;
}

XImage* shared_picture_image(Display* display, int width, int height, int index) {
    return picture_block().image_at(display, width, height,
                                    size_t(index) * size_t(width) * size_t(height) * 4);
}

}  // namespace monitor
