// The localization event finder: 3 x 3 local maxima above the background
// threshold, each refined to the centroid of its 5 x 5 window (clipped at the
// frame's edges, raw values, absolute coordinates).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "camera/loc_monitor.h"

namespace {

// The smallest value v for which sd x factor < v - mean, computed with the
// same float expression the test would use; 65536 when none.
int lowest_event_value(float mean, float sd, float factor) {
    // With mean 100, sd 5 and factor 4 the limit is 20: a pixel of 120 gives 20 < 20 and fails, so
    // the result is 121.
    const float limit = sd * factor;
    auto passes = [&](int v) { return limit < float(v) - mean; };
    // The highest pixel value is tried first. If it fails, nothing can pass, and 65536 lies
    // outside the pixel range as a marker.
    if (!passes(65535)) return 65536;
    int lo = 0, hi = 65535;  // passes(hi) holds
    if (passes(0)) return 0;
    // float(v) - mean does not fall as v grows, so halving works. lo fails and hi passes
    // throughout, and they end as neighbours.
    while (hi - lo > 1) {
        const int mid = lo + (hi - lo) / 2;
        if (passes(mid))
            hi = mid;
        else
            lo = mid;
    }
    return hi;
}

// Reads all eight neighbours, so p must not lie on the frame's border. Equal neighbours are
// allowed: two touching pixels that share the peak value both count.
bool is_local_max(const uint16_t* p, int columns) {
    const uint16_t v = *p;
    const uint16_t* up = p - columns;
    const uint16_t* down = p + columns;
    return v >= up[-1] && v >= up[0] && v >= up[1] && v >= p[-1] && v >= p[1] && v >= down[-1] &&
           v >= down[0] && v >= down[1];
}

// With 100 at column 10, 300 at column 11 and zeros elsewhere in the window, the column is (1000 +
// 3300) / 400 = 10.75. For r = 1 the window covers rows 0 to 3.
LocEvent centroid(const uint16_t* frame, int rows, int columns, int r, int c) {
    const int r0 = std::max(r - 2, 0), r1 = std::min(r + 2, rows - 1);
    const int c0 = std::max(c - 2, 0), c1 = std::min(c + 2, columns - 1);
    int64_t sum = 0, sum_r = 0, sum_c = 0;
    for (int y = r0; y <= r1; ++y) {
        const uint16_t* line = frame + size_t(y) * size_t(columns);
        for (int x = c0; x <= c1; ++x) {
            const int64_t v = line[x];
            sum += v;
            sum_r += v * y;
            sum_c += v * x;
        }
    }
    // A candidate is above the threshold, so the sum is positive unless the
    // threshold itself is not (mean and sd below zero with a zero peak).
    if (sum == 0) return LocEvent{double(r), double(c)};
    return LocEvent{double(sum_r) / double(sum), double(sum_c) / double(sum)};
}

// Finds the events in scan order; false when memory runs out.
bool find_events(const uint16_t* frame, int rows, int columns, float mean, float sd, float factor,
                 std::vector<LocEvent>& out) {
    out.clear();
    // A frame without an inner pixel has no events, which is a success and not an error.
    if (!frame || rows < 3 || columns < 3) return true;
    const int lowest = lowest_event_value(mean, sd, factor);
    // Has to come before the cast below: 65536 would wrap to 0 and let every pixel through.
    if (lowest > 65535) return true;
    const uint16_t floor_value = uint16_t(lowest);
    // The exception is turned into a return value here, so it does not leave through the C
    // functions below.
    try {
        out.reserve(50);
        for (int r = 1; r <= rows - 2; ++r) {
            const uint16_t* line = frame + size_t(r) * size_t(columns);
            for (int c = 1; c <= columns - 2; ++c) {
                if (line[c] < floor_value) continue;
                if (!is_local_max(line + c, columns)) continue;
                out.push_back(centroid(frame, rows, columns, r, c));
            }
        }
    } catch (const std::bad_alloc&) {
        out.clear();
        return false;
    }
    return true;
}

// One buffer per thread, reused from frame to frame to save allocations. Its contents last until
// the thread's next search.
thread_local std::vector<LocEvent> tl_events;

// Scales a frame position to an image index, rounding to the nearest: 10.4 in a frame of 512
// becomes 21 in an image of 1024. The limits are tested as doubles, before the conversion to int.
int clamp_index(double position, int image_size, int frame_size) {
    const double scaled = std::floor(position * double(image_size) / double(frame_size) + 0.5);
    if (scaled >= double(image_size - 1)) return image_size - 1;
    if (scaled <= 0) return 0;
    return int(scaled);
}

}  // namespace

extern "C" {

void vFreeLocEventList(LocEventList* list) {
    if (!list) return;
    std::free(list->events);
    list->events = nullptr;
    list->count = list->capacity = 0;
}

// Appends to the events already in the list. A return of 1 leaves the list's earlier contents as
// they were.
int iFindLocEvents(const unsigned short* frame, int rows, int columns, LocEventList* list,
                   float mean, float sd, float factor) {
    if (!list) return 1;
    std::vector<LocEvent>& found = tl_events;
    if (!find_events(frame, rows, columns, mean, sd, factor, found)) return 1;
    if (found.empty()) return 0;
    const size_t need = size_t(list->count) + found.size();
    if (need > size_t(list->capacity)) {
        // Doubles until the new events fit: with capacity 50 and 120 needed, it goes to 100 and
        // then 200.
        size_t capacity = list->capacity > 0 ? size_t(list->capacity) : 50;
        while (capacity < need) capacity *= 2;
        if (capacity > size_t(INT32_MAX)) return 1;
        auto* grown =
            static_cast<LocEvent*>(std::realloc(list->events, capacity * sizeof(LocEvent)));
        if (!grown) return 1;
        // Stored after the null check, because a failed realloc leaves the old block valid and
        // still owned by the list.
        list->events = grown;
        list->capacity = int(capacity);
    }
    std::copy(found.begin(), found.end(), list->events + list->count);
    list->count = int(need);
    return 0;
}

// Adds 1 to the image pixel nearest each event, on top of earlier frames' counts. Without an image
// the events are still counted; on failure neither output is touched.
int iAccumulateLocEvents(const unsigned short* frame, int rows, int columns, int* count,
                         float* image, int image_rows, float mean, float sd, float factor,
                         int image_columns) {
    std::vector<LocEvent>& found = tl_events;
    if (!find_events(frame, rows, columns, mean, sd, factor, found)) return 1;
    if (image && image_rows > 0 && image_columns > 0) {
        for (const LocEvent& e : found) {
            const int r = clamp_index(e.row, image_rows, rows);
            const int c = clamp_index(e.col, image_columns, columns);
            image[size_t(r) * size_t(image_columns) + size_t(c)] += 1.0f;
        }
    }
    if (count) *count = int(found.size());
    return 0;
}

// Hands out row and column pairs in a malloc block that the caller has to free. With no events, or
// on failure, the pointer stays null.
int iGetLocEventArray(const unsigned short* frame, int rows, int columns, double** events,
                      int* count, float mean, float sd, float factor) {
    if (events) *events = nullptr;
    if (count) *count = 0;
    std::vector<LocEvent>& found = tl_events;
    if (!find_events(frame, rows, columns, mean, sd, factor, found)) return 1;
    if (found.empty() || !events) {
        if (count) *count = int(found.size());
        return 0;
    }
    auto* pairs = static_cast<double*>(std::malloc(found.size() * 2 * sizeof(double)));
    if (!pairs) return 1;
    for (size_t i = 0; i < found.size(); ++i) {
        pairs[2 * i] = found[i].row;
        pairs[2 * i + 1] = found[i].col;
    }
    *events = pairs;
    if (count) *count = int(found.size());
    return 0;
}

}  // extern "C"
