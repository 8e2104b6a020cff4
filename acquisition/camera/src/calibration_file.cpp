// The calibration table on disk: an image file of two float planes (offset,
// then inverse slope) whose header carries the camera set-up, and the text
// map of bad elements beside it.

#include <sys/stat.h>
#include <unistd.h>

#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "imwin/imfile.h"
#include "imwin/output_file.hpp"

namespace {

constexpr const char* kTitle = "Calibration Table. Offset (wave #1) and Inverse Slope (wave #2).";

std::string pix_path(const std::string& path) {
    std::string base = path;
    if (base.size() >= 4 && base.compare(base.size() - 4, 4, ".cal") == 0)
        base.resize(base.size() - 4);
    return base + ".pix";
}

// A header value read back as an integer; one outside the int range (a
// damaged or foreign file) reads as 0.
int header_int(float value) {
    return value > -2147483648.0f && value < 2147483648.0f ? int(value) : 0;
}

void plane_range(const float* plane, long count, float* low, float* high) {
    *low = 3.4028235e38f;
    *high = -3.4028235e38f;
    for (long k = 0; k < count; k++) {
        if (plane[k] < *low) *low = plane[k];
        if (plane[k] > *high) *high = plane[k];
    }
}

// Writes the table's image file whole: it replaces `name` once complete.
int write_image(const std::string& name, const CorrectionTable* t) {
    int stream = 0;
    if (IMOpen2(&stream, name.c_str(), "new_atomic") != 0) return -1;
    const long count = long(t->nx) * t->ny;
    float offset_min, offset_max, slope_min, slope_max;
    plane_range(t->offset, count, &offset_min, &offset_max);
    plane_range(t->inv_slope, count, &slope_min, &slope_max);

    int rc = IMCrHdr2(stream, t->nx, t->ny, 1, 2, 1, 0, 2);
    const int size[3] = {t->nx, t->ny, 2};
    const int start[3] = {1, 1, 1};
    if (rc == 0) rc = IMAlSiz(stream, size, start);
    if (rc == 0) {
        IMAlMode(stream, 2);
        const float setup[5] = {float(t->exwave), float(t->emwave), float(t->binning),
                                float(t->gain), float(t->lens)};
        // The five set-up values need a wave count of 5 while they are set.
        IMAlZWT(stream, 1, 5, 1, 0);
        IMAlWav(stream, 5, setup);
        IMAlWavMM(stream, 0, offset_min, offset_max);
        IMAlWavMM(stream, 1, slope_min, slope_max);
        IMAlWavMM(stream, 2, float(t->camera), 0.0f);
        IMAlZWT(stream, 1, 2, 1, 0);
        const float spacing[3] = {t->pixel_size, t->pixel_size, 1.0f};
        if (t->pixel_size >= 1e-30f) IMAlDel(stream, spacing);
        IMAlDat(stream, 100, t->lens, t->roi_type, t->speed, 0.0f, 0.0f);
        char title[81];
        std::snprintf(title, sizeof title, "%-80s", kTitle);
        rc = IMWrHdr(stream, title, 0, offset_min, offset_max, t->scopemag);
    }
    if (rc == 0) rc = IMPosnZWT(stream, 0, 0, 0);
    if (rc == 0) rc = IMWrSec(stream, t->offset);
    if (rc == 0) rc = IMWrSec(stream, t->inv_slope);
    if (rc == 0) rc = IMWrHdr2(stream, 1);
    if (rc != 0) {
        IMClose(stream);
        return -1;
    }
    return IMCommit(stream) == 0 ? 0 : -1;
}

// Writes the bad-element map whole: it replaces `name` once complete.
int write_map(const std::string& name, const CorrectionTable* t) {
    const bool written = imwin::writeWholeFile(name, [t](FILE* f) {
        const time_t now = std::time(nullptr);
        char date[32] = "";
        ctime_r(&now, date);
        std::fprintf(f, " Number_of_bad_pixels: %d  %s\n", t->num_bad, date);
        for (int i = 0; i < t->num_bad; i++)
            std::fprintf(f, " %7d %7d %7d\n", t->bad[3 * i], t->bad[3 * i + 1], t->bad[3 * i + 2]);
        return true;
    });
    return written ? 0 : -1;
}

// Reads the ".pix" map of a table of `pixels` elements. 1 read (or no map),
// 0 a map whose first line holds no count of at least 1.
int read_map(const std::string& name, long pixels, CorrectionTable* t) {
    FILE* f = std::fopen(name.c_str(), "r");
    if (!f) return 1;
    char* line = nullptr;
    size_t room = 0;
    int result = 0;
    if (getline(&line, &room, f) > 0) {
        char word[64];
        long count = 0;
        if (std::sscanf(line, "%63s %ld", word, &count) == 2 && count >= 1) {
            if (count > pixels) count = pixels;
            t->bad = static_cast<int32_t*>(std::calloc(size_t(count) * 3, sizeof(int32_t)));
            if (t->bad) {
                // The count line's date is followed by an empty line; lines
                // that hold no triple do not use up the count.
                int kept = 0;
                while (kept < count && getline(&line, &room, f) > 0) {
                    long a, b, c;
                    if (std::strlen(line) <= 4 || std::sscanf(line, "%ld %ld %ld", &a, &b, &c) != 3)
                        continue;
                    if (a < 0 || a >= pixels || b < 0 || b >= pixels || c < 0 || c >= pixels)
                        continue;
                    t->bad[3 * kept] = int32_t(a);
                    t->bad[3 * kept + 1] = int32_t(b);
                    t->bad[3 * kept + 2] = int32_t(c);
                    kept++;
                }
                t->num_bad = kept;
                if (kept == 0) {
                    std::free(t->bad);
                    t->bad = nullptr;
                }
            }
            result = 1;
        }
    }
    std::free(line);
    std::fclose(f);
    return result;
}

}  // namespace

extern "C" {

void vClearCorrectionTable(CorrectionTable* table) {
    if (!table) return;
    std::free(table->inv_slope);
    std::free(table->offset);
    std::free(table->bad);
    std::free(table->name);
    *table = CorrectionTable{};
}

int iWriteCalibrationTableFiles(const char* path, const CorrectionTable* table) {
    if (!path || !*path || !table || !table->offset || !table->inv_slope || table->nx < 1 ||
        table->ny < 1)
        return -1;
    const std::string target = path;
    if (write_image(target, table) != 0) return -1;
    const std::string map = pix_path(target);
    if (table->num_bad > 0 && table->bad) {
        if (write_map(map, table) != 0) return -1;
    } else {
        // A map left from an earlier table of that name would come back with
        // this one.
        std::remove(map.c_str());
    }
    return 0;
}

int iReadCalibrationTableFiles(const char* path, CorrectionTable* table) {
    if (!path || !table) return 0;
    *table = CorrectionTable{};
    if (access(path, R_OK) != 0) return 0;
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    int stream = 0;
    if (int rc = IMOpen2(&stream, path, "ro"); rc != 0) {
        // Failures past the main header (a cut or oversized extended header)
        // leave the stream open.
        if (rc == 210 || rc == 301 || rc == 902) IMClose(stream);
        return -1;
    }
    int size[3] = {0, 0, 0}, grid[3] = {0, 0, 0}, mode = 0;
    float minimum = 0, maximum = 0, mean = 0;
    int nz = 0, nw = 0, nt = 0, sequence = 0;
    int rc = IMRdHdr(stream, size, grid, &mode, &minimum, &maximum, &mean);
    if (rc == 0) rc = IMRtZWT(stream, &nz, &nw, &nt, &sequence);
    const long pixels = long(size[0]) * size[1];
    // Two planes of nx x ny floats, all of them in the file.
    int extended = 0;
    IMRtSpg(stream, nullptr, &extended);
    if (rc != 0 || size[0] < 1 || size[1] < 1 || size[2] != 2 || mode != 2 ||
        pixels > (long(1) << 28) || extended < 0 ||
        double(st.st_size) < 1024.0 + extended + 2.0 * double(pixels) * sizeof(float)) {
        IMClose(stream);
        return 0;
    }
    CorrectionTable t{};
    t.nx = size[0];
    t.ny = size[1];
    t.scopemag = mean;
    // The set-up values sit in the five wavelength slots.
    float setup[IM_MAX_WAVES] = {};
    int waves = 0;
    IMAlZWT(stream, 1, 5, 1, sequence);
    IMRtWav(stream, &waves, setup);
    float camera = 0, unused = 0;
    IMRtWavMM(stream, 2, &camera, &unused);
    IMAlZWT(stream, nz, nw, nt, sequence);
    t.exwave = header_int(setup[0]);
    t.emwave = header_int(setup[1]);
    t.binning = header_int(setup[2]);
    t.gain = header_int(setup[3]);
    t.lens = header_int(setup[4]);
    t.camera = header_int(camera);
    int type = 0, lens = 0, roi = 0, speed = 0;
    float v1 = 0, v2 = 0;
    IMRtDat(stream, &type, &lens, &roi, &speed, &v1, &v2);
    t.lens = lens;
    t.roi_type = roi;
    t.speed = speed;
    float spacing[3] = {0, 0, 0};
    IMRtDel(stream, spacing);
    t.pixel_size = spacing[0];
    t.offset = static_cast<float*>(std::malloc(size_t(pixels) * sizeof(float)));
    t.inv_slope = static_cast<float*>(std::malloc(size_t(pixels) * sizeof(float)));
    IMAlCon(stream, 1);
    rc = t.offset && t.inv_slope ? IMPosnZWT(stream, 0, 0, 0) : -1;
    if (rc == 0) rc = IMRdSec(stream, t.offset);
    if (rc == 0) rc = IMRdSec(stream, t.inv_slope);
    IMClose(stream);
    if (rc != 0) {
        vClearCorrectionTable(&t);
        return 0;
    }
    t.active = 1;

    const std::string whole = path;
    const size_t dot = whole.rfind(".cal");
    if (dot == std::string::npos) {
        vClearCorrectionTable(&t);
        return -2;
    }
    if (t.speed < 1) t.speed = 1;
    const size_t slash = whole.rfind('/');
    std::string name = slash == std::string::npos ? whole : whole.substr(slash + 1);
    if (const size_t cut = name.rfind(".cal"); cut != std::string::npos) name.resize(cut);
    t.name = strdup(name.c_str());
    if (read_map(pix_path(whole), pixels, &t) == 0) {
        vClearCorrectionTable(&t);
        return -3;
    }
    *table = t;
    return 1;
}

}  // extern "C"
