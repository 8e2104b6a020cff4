// Cell tracking: settings, the kept images per point and the tracking step.

#include "camera/cell_tracking.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/ccd_record.h"
#include "core/image_files.h"
#include "core/image_logs.h"
#include "core/keywords.h"
#include "stage/stage_points.h"

namespace {

// The index in this table is the method number that vINIT_CELL_TRACK_com stores in settings, so
// the order must follow the CELL_TRACK_ constants. The count 2 is written out again in that
// command and in vGetCellTrackingMethods.
const char* const kMethodNames[] = {"Center of Shape", "Center of Intensity"};

// vEndCellTracking clears only active, so the other values carry over to the next run unless its
// command sets them.
struct Settings {
    int active = 0;
    int channel = 0;
    int method = CELL_TRACK_INTENSITY;
    int percent = 50;
    float min_move = 1.0f;
};
Settings settings;

struct Image {
    int width = 0, height = 0;
    float minimum = 0, maximum = 0, mean_sum = 0;
    std::vector<uint16_t> pixels;
};

// ref_x and ref_y hold the centre, in pixels, that later images are compared with. stage_x and
// stage_y hold the stage position at the end of the last step, which tells a stage moved in
// between from an object that drifted.
struct TrackedObject {
    int initialised = 0;
    int key = -1;
    float ref_x = 0, ref_y = 0;
    float stage_x = 0, stage_y = 0;
    Image current, previous;
};
std::vector<TrackedObject> objects;

// The search comes before the size check, so known keys are still found when the table is full and
// only a new key gets null. The pointer holds until objects reallocates or is freed.
TrackedObject* find_or_create(int key) {
    for (TrackedObject& o : objects)
        if (o.key == key) return &o;
    if (objects.size() >= CELL_TRACK_MAX_OBJECTS) return nullptr;
    if (objects.capacity() == 0) objects.reserve(64);
    objects.push_back(TrackedObject{});
    objects.back().key = key;
    return &objects.back();
}

// The reference centres go too, so the next step for a key starts uninitialised and takes a new
// one.
void free_all() {
    objects.clear();
    objects.shrink_to_fit();
}

// One pass over the window [x0, x1) x [y0, y1); false when no pixel is
// above the threshold.
bool centre_of(const uint16_t* pixels, int width, int x0, int y0, int x1, int y1, double threshold,
               int method, double* cx, double* cy) {
    double sum = 0, sx = 0, sy = 0;
    for (int y = y0; y < y1; ++y) {
        const uint16_t* row = pixels + size_t(y) * size_t(width);
        for (int x = x0; x < x1; ++x) {
            const double v = row[x];
            if (v <= threshold) continue;
            double weight = 1.0;
            // The fourth power lets bright pixels dominate: with a threshold of 100, a pixel of
            // 110 weighs 10,000 and one of 120 weighs 160,000, sixteen times as much. For any
            // other method each pixel above the threshold counts as 1.
            if (method == CELL_TRACK_INTENSITY) {
                const double d = v - threshold;
                weight = d * d * d * d;
            }
            sum += weight;
            sx += weight * x;
            sy += weight * y;
        }
    }
    // Every weight added is positive, so a zero sum means no pixel passed. cx and cy are then left
    // unwritten and the caller must fill them.
    if (sum <= 0) return false;
    *cx = sx / sum;
    *cy = sy / sum;
    return true;
}

float stage_x() {
    return xcoord ? *xcoord : 0.0f;
}
float stage_y() {
    return ycoord ? *ycoord : 0.0f;
}

// This must give the same number that vFeedCellTracking stored the image under, or the step finds
// no pixels. -1 stands for no valid current file.
int point_key() {
    if (giNumOpenFiles > 0 && giCurrentFile >= 0 && giCurrentFile < giNumOpenFiles)
        return giOpenFileTable[giCurrentFile];
    return -1;
}

// Empty fields are kept because the arguments go by position: "2,,30" gives "2", "" and "30". Null
// or empty text gives one empty field, so the result is never empty.
std::vector<std::string> fields_of(const char* text) {
    std::vector<std::string> out;
    std::string current;
    for (const char* p = text ? text : ""; *p; ++p) {
        if (*p == ',') {
            out.push_back(current);
            current.clear();
        } else {
            current += *p;
        }
    }
    out.push_back(current);
    return out;
}

std::string trimmed(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

}  // namespace

extern "C" {

int iGetCellTrackingActive(void) {
    return settings.active;
}
void vSetCellTrackingActive(int active) {
    settings.active = active ? 1 : 0;
}
int iGetCellTrackingChannel(void) {
    return settings.channel;
}
void vSetCellTrackingChannel(int channel) {
    settings.channel = channel;
}
int iGetCellTrackingMethod(void) {
    return settings.method;
}
void vSetCellTrackingMethod(int method) {
    settings.method = method;
}
int iGetCellTrackingSearchArea(void) {
    return settings.percent;
}
void vSetCellTrackingSearchArea(int percent) {
    settings.percent = percent;
}
float fGetCellTrackingMinMove(void) {
    return settings.min_move;
}
void vSetCellTrackingMinMove(float microns) {
    settings.min_move = microns;
}

void vGetCellTrackingMethods(int* count, const char* const** names, int* current) {
    if (count) *count = 2;
    if (names) *names = kMethodNames;
    if (current) *current = settings.method;
}

void vEndCellTracking(void) {
    settings.active = 0;
    free_all();
}

void vStoreCellTrackImage(int key, int width, int height, const uint16_t* pixels, float minimum,
                          float maximum, float mean_sum) {
    TrackedObject* o = find_or_create(key);
    if (!o) return;
    // Moving hands over the pixel buffer without copying it. current is then reset, so a call with
    // null pixels leaves an empty image, which makes vDO_CELL_TRACK_com do nothing.
    o->previous = std::move(o->current);
    o->current = Image{};
    if (!pixels || width <= 0 || height <= 0) return;
    o->current.width = width;
    o->current.height = height;
    o->current.minimum = minimum;
    o->current.maximum = maximum;
    o->current.mean_sum = mean_sum;
    o->current.pixels.assign(pixels, pixels + size_t(width) * size_t(height));
}

// Sizes are cut to whole pixels and held between 3 and the image size: 50 percent of 512 gives
// 256, 1 percent of 100 gives 3, and an image 2 wide gives 2.
void vCellTrackWindow(int width, int height, int percent, int* window_width, int* window_height) {
    *window_width = std::min(std::max(width * percent / 100, 3), width);
    *window_height = std::min(std::max(height * percent / 100, 3), height);
}

void vFindCellTrackCenter(const uint16_t* pixels, int width, int height, float minimum,
                          float maximum, int method, int percent, double* cx, double* cy) {
    const double factor = method == CELL_TRACK_INTENSITY ? 0.1 : 0.5;
    const double threshold = std::trunc(factor * (double(maximum) - double(minimum)));
    int ww = 0, wh = 0;
    vCellTrackWindow(width, height, percent, &ww, &wh);
    double x = 0, y = 0;
    // The first pass over the whole image only places the window. The second pass, inside it,
    // gives the result, so bright things far from the object pull on it less.
    if (!centre_of(pixels, width, 0, 0, width, height, threshold, method, &x, &y)) {
        *cx = width / 2;
        *cy = height / 2;
        return;
    }
    // The window around the nearest pixel of the first centre.
    const int left = int(std::lround(x)) - ww / 2, top = int(std::lround(y)) - wh / 2;
    // The window is clipped at the edges, not shifted. With width 100, ww 50 and a first centre of
    // 80.4, left is 55 and the columns run from 55 up to, but not including, 100.
    const int x0 = std::max(left, 0), y0 = std::max(top, 0);
    const int x1 = std::min(left + ww, width), y1 = std::min(top + wh, height);
    // This can fail although the first pass succeeded: the centre of two distant objects may lie
    // on dark pixels between them.
    if (!centre_of(pixels, width, x0, y0, x1, y1, threshold, method, cx, cy)) {
        *cx = width / 2;
        *cy = height / 2;
    }
}

// The fields are channel, method name, search percent and least move. An empty or absent field, or
// an unknown method name, keeps the present setting: "1,Center of Shape,,2.5" leaves percent
// alone.
void vINIT_CELL_TRACK_com(void* args) {
    const std::vector<std::string> f = fields_of(static_cast<const char*>(args));
    if (f.size() > 0 && !trimmed(f[0]).empty()) settings.channel = std::atoi(f[0].c_str());
    if (f.size() > 1) {
        const std::string name = trimmed(f[1]);
        for (int m = 0; m < 2; ++m)
            if (!strcasecmp(name.c_str(), kMethodNames[m])) settings.method = m;
    }
    if (f.size() > 2 && !trimmed(f[2]).empty()) settings.percent = std::atoi(f[2].c_str());
    if (f.size() > 3 && !trimmed(f[3]).empty()) settings.min_move = float(std::atof(f[3].c_str()));
    settings.active = 1;
    if (cmd_status) *cmd_status = 1;
}

void vDO_CELL_TRACK_com(void*) {
    const int key = point_key();
    TrackedObject* o = find_or_create(key);
    // Having no image to work on is not an error; the command still reports 1 so that whoever
    // waits on the status goes on.
    if (!o || o->current.pixels.empty()) {
        if (cmd_status) *cmd_status = 1;
        return;
    }
    const Image& image = o->current;
    double cx = 0, cy = 0;
    vFindCellTrackCenter(image.pixels.data(), image.width, image.height, image.minimum,
                         image.maximum, settings.method, settings.percent, &cx, &cy);
    // The first image only sets the reference. Later the stage position is compared with the one
    // kept at the end of the last step, with a small tolerance for float rounding.
    if (!o->initialised) {
        o->ref_x = float(cx);
        o->ref_y = float(cy);
        o->initialised = 1;
    } else if (std::fabs(stage_x() - o->stage_x) > 1e-4f ||
               std::fabs(stage_y() - o->stage_y) > 1e-4f) {
        // The stage moved since: the object is taken where it is now.
        o->ref_x = float(cx);
        o->ref_y = float(cy);
    } else {
        const double pixel = fGetPixelSizeUm();
        // (+ 0.0 keeps a zero move from printing as -0.000)
        const double dx = -(cx - o->ref_x) * pixel + 0.0, dy = -(cy - o->ref_y) * pixel + 0.0;
        // The reference is not updated here, so small drifts add up: at 0.4 microns a step in one
        // direction and a least move of 1.0, the third step sees 1.2 and moves.
        if (std::sqrt(dx * dx + dy * dy) >= settings.min_move) {
            char line[96];
            std::snprintf(line, sizeof line, "IC RXY,%.3f,%.3f,1", dx, dy);
            CCDSendCommand(line, 1);
            // If the position can't be read back, the requested move is added to the known
            // coordinates instead, so that they still follow the stage.
            if (CCDSendCommand("GETXYZ", 1) != 1) {
                if (xcoord) *xcoord += float(dx);
                if (ycoord) *ycoord += float(dy);
            }
            iLogToCurrentFilef(
                "Cell Track:\n           Location adjustment: %+.3f, %+.3f microns\n\n", dx, dy);
            // The visit table holds point numbers, not list positions, hence the lookup before the
            // list item is updated.
            if (key >= 0 && giCurrentPoint >= 0 && giCurrentPoint < giNumOpenPoints) {
                const int position = iFindStagePointByNumber(giPointVisitTable[giCurrentPoint]);
                if (position >= 0) iUpdatePointListItem(position, 0);
            }
        }
    }
    // This must come after the move. With the old position kept, the next step would take our own
    // correction for an outside move and reset the reference.
    o->stage_x = stage_x();
    o->stage_y = stage_y();
    if (cmd_status) *cmd_status = 1;
}

void vFINISH_CELL_TRACK_com(void*) {
    vEndCellTracking();
    if (cmd_status) *cmd_status = 1;
}

void vFeedCellTracking(const FileInfo* record, const uint16_t* image, int width, int height) {
    // Only the middle section of the tracked channel passes: z 2 for nz 5, z 0 for nz 1. The range
    // check on w protects the wave arrays indexed below.
    if (!iGetCellTrackingActive() || record->w != iGetCellTrackingChannel() ||
        record->z != std::max(record->nz, 1) / 2 || record->w < 0 || record->w >= FILE_STAT_WAVES)
        return;
    const int key = record->fileId == FILE_ID_CURRENT ? -1 : record->fileId;
    // After the last time there is nothing left to correct for, so an empty image is stored and
    // the following step makes no move.
    const bool last = record->nt == record->t + 1;
    vStoreCellTrackImage(key, width, height, last ? nullptr : image, record->waveMin[record->w],
                         record->waveMax[record->w], record->waveMeanSum[record->w]);
}

}  // extern "C"
