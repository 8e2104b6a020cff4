// The camera records of the library, the CCD window geometry, element <->
// chip coordinates and the bad-element list file.

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "camera/cam_info.h"
#include "camera/lvcam.h"
#include "imwin/output_file.hpp"
#include "imwin/session.h"

// Keeps the camera records and works out which part of a CCD chip an image covers.
// LVCamSetupCCDCoords turns image size, binning, skip and region type into a window stored in the
// camera's record. LVCamElementToXY reads that window to convert between image elements and chip
// coordinates, so the window must be set up first. The bad-element list is kept in a text file in
// chip coordinates, which do not depend on the window, and iMapBadPixelsToCCD converts it for the
// current one. Camera numbers start at 1, and except where noted 0 means success.
CamInfo** gsLVCamInfo = nullptr;
// The number of record pointers in gsLVCamInfo. Camera n uses entry n - 1.
int giNumberLVCams = 0;
double gdLVCamPhotosensor = 1.0;
double gdLVCamTimeStamp = 0.0;

namespace {

int g_verbose = 0;

bool in_range(int value, int low, int high) {
    return value >= low && value <= high;
}

}  // namespace

extern "C" {

void LVCamSetVerbose(int flag) {
    g_verbose = flag;
}

int iLVCamIsVerbose(void) {
    return g_verbose;
}

// The gate that the functions taking a record pass through. Returns 0 only if the number is in
// range and the record exists; an empty entry gives 1 without a message. The record argument may
// be null when only the check is wanted.
int LVCamCheckCamera(int camera, CamInfo** record, const char* caller) {
    if (camera < 1 || camera > giNumberLVCams || !gsLVCamInfo) {
        std::fprintf(stderr, "%s: camera number is %d, but must be >0 and <%d,\n",
                     caller ? caller : "LVCam", camera, giNumberLVCams);
        return 1;
    }
    if (record) *record = gsLVCamInfo[camera - 1];
    return gsLVCamInfo[camera - 1] ? 0 : 1;
}

int LVCamGetCamInfo(int camera, CamInfo* destination) {
    CamInfo* record = nullptr;
    if (LVCamCheckCamera(camera, &record, "LVCamGetCamInfo") != 0) return 1;
    if (!destination) {
        std::fprintf(stderr, "LVCamGetCamInfo: invalid pointer.\n");
        return 1;
    }
    *destination = *record;
    return 0;
}

int LVCamSetupCCDCoords(int camera, int nx, int ny, int bin_x, int bin_y, int skip_x, int skip_y,
                        int roi_type) {
    CamInfo* c = nullptr;
    if (LVCamCheckCamera(camera, &c, "LVCamSetupCCDCoords") != 0) return 1;
    // Kept so that a window that does not fit can be undone as a whole. The fields are overwritten
    // step by step below, and a failed call must not leave a mixture of old and new geometry.
    const CamInfo before = *c;
    if (bin_x < 1 || bin_y < 1) {
        std::fprintf(stderr, "LVCamSetupCCDCoords: bin size must be greater than 0.\n");
        // Binning divides here and in LVCamElementToXY, so a refused value is replaced by 1 in the
        // record, while the other fields stay as they were.
        c->bin_x = c->bin_y = 1;
        return 1;
    }
    c->roi_type = roi_type;
    if (in_range(roi_type, CENTRAL_CCD_ROI, FIXED_CCD_ROI)) {
        c->nx = nx;
        c->ny = ny;
        c->bin_x = bin_x;
        c->bin_y = bin_y;
        // The skip is rounded down to whole bins: a skip of 5 at binning 2 becomes 2 bins, or 4
        // chip elements.
        c->skip_x_binned = skip_x / bin_x;
        c->skip_y_binned = skip_y / bin_y;
        if (roi_type == CENTRAL_CCD_ROI) {
            // For a central window a requested skip is not allowed to vanish through rounding. A
            // skip of 1 at binning 4 would give 0 bins and is raised to 1, which is 4 chip
            // elements.
            if (skip_x > 0 && c->skip_x_binned == 0) c->skip_x_binned = 1;
            if (skip_y > 0 && c->skip_y_binned == 0) c->skip_y_binned = 1;
        }
        // A window wider than an int counts lies off every chip.
        const long long skip_x_ccd = (long long)bin_x * c->skip_x_binned;
        const long long skip_y_ccd = (long long)bin_y * c->skip_y_binned;
        const long long width = (long long)bin_x * nx + skip_x_ccd;
        const long long height = (long long)bin_y * ny + skip_y_ccd;
        // Tested while the values are still 64 bits wide, because narrowing them first could turn
        // a huge window into one that seems to fit.
        if (width > INT_MAX || height > INT_MAX || skip_x_ccd > INT_MAX || skip_y_ccd > INT_MAX ||
            width < INT_MIN || height < INT_MIN || skip_x_ccd < INT_MIN || skip_y_ccd < INT_MIN) {
            std::fprintf(stderr,
                         "LVCamSetupCCDCoords: inappropriate combination of image size and "
                         "binning.\n");
            *c = before;
            return LVCAM_WINDOW_DOES_NOT_FIT;
        }
        c->skip_x_ccd = int(skip_x_ccd);
        c->skip_y_ccd = int(skip_y_ccd);
        c->window_width = int(width);
        c->window_height = int(height);
    }
    switch (roi_type) {
        case CENTRAL_CCD_ROI:
            // Chip coordinates start at 1 and the end is inclusive. With 1000 columns, nx 200,
            // binning 2 and no skip the width is 400, the centre 501, the origin 301 and the end
            // 700.
            c->centre_x = c->max_columns / 2 + 1;
            c->centre_y = c->max_rows / 2 + 1;
            c->origin_x = c->centre_x - c->window_width / 2;
            c->origin_y = c->centre_y - c->window_height / 2;
            c->end_x = c->origin_x + c->window_width - 1;
            c->end_y = c->origin_y + c->window_height - 1;
            break;
        case CORNER_CCD_ROI:
            c->origin_x = c->origin_y = 1;
            c->end_x = c->window_width;
            c->end_y = c->window_height;
            c->centre_x = c->window_width / 2;
            c->centre_y = c->window_height / 2;
            break;
        case FIXED_CCD_ROI:
            // The window starts earlier by the skip, so that the first image element falls on the
            // fixed origin. A fixed origin of 101 with a skip of 10 starts at 91, and 91 + 10 is
            // 101 again. Near the chip's edge the start is held at 1, which moves the image
            // further in.
            c->origin_x = c->fixed_origin_x - c->skip_x_ccd;
            c->origin_y = c->fixed_origin_y - c->skip_y_ccd;
            if (c->origin_x < 1) c->origin_x = 1;
            if (c->origin_y < 1) c->origin_y = 1;
            c->centre_x = c->window_width / 2;
            c->centre_y = c->window_height / 2;
            c->end_x = c->origin_x + c->window_width - 1;
            c->end_y = c->origin_y + c->window_height - 1;
            break;
        default:
            std::fprintf(stderr, "Invalid CCD ROI type.\n");
            break;
    }
    // The read-out size is counted in binned elements and includes the skipped ones, unlike
    // window_width and window_height, which are in chip elements.
    c->read_width = c->nx + c->skip_x_binned;
    c->read_height = c->ny + c->skip_y_binned;
    // Requiring the end to be no less than the origin also rejects an empty window, such as one
    // with nx 0 and no skip.
    if (!in_range(c->origin_x, 1, c->max_columns) ||
        !in_range(c->end_x, c->origin_x, c->max_columns) ||
        !in_range(c->origin_y, 1, c->max_rows) || !in_range(c->end_y, c->origin_y, c->max_rows)) {
        std::fprintf(stderr,
                     "LVCamSetupCCDCoords: inappropriate combination of image size and "
                     "binning.\n");
        *c = before;
        return LVCAM_WINDOW_DOES_NOT_FIT;
    }
    return 0;
}

// Only stores the origin. It takes effect at the next LVCamSetupCCDCoords call with FIXED_CCD_ROI.
int LVCamSetConstOrigin(int camera, int x, int y) {
    CamInfo* c = nullptr;
    if (LVCamCheckCamera(camera, &c, "LVCamSetConstOrigin") != 0) return 1;
    // The smaller of the usable and the nominal size is the limit, so the origin lies within both.
    const int columns = std::min(c->max_usable_columns, c->nominal_columns);
    const int rows = std::min(c->max_usable_rows, c->nominal_rows);
    if (!in_range(x, 1, columns) || !in_range(y, 1, rows)) {
        std::fprintf(stderr, "LVCamSetConstOrigin: invalid origin.\n");
        return 1;
    }
    c->fixed_origin_x = x;
    c->fixed_origin_y = y;
    return 0;
}

// Direction 0 turns an element index into a chip point and direction 1 does the reverse; any other
// value returns 0 and changes nothing. On a failed conversion the output is still set, to point
// (1,1) or element 0, so callers have to go by the return value.
int LVCamElementToXY(int camera, int* element, int* point, int direction) {
    CamInfo* c = nullptr;
    if (LVCamCheckCamera(camera, &c, "LVCamElementToXY") != 0) return 1;
    if (!element || !point) return 1;
    if (direction == 0) {
        const long count = long(c->nx) * c->ny;
        if (*element < 0 || *element >= count || c->nx < 1) {
            point[0] = point[1] = 1;
            return 1;
        }
        // Elements count from 0 and chip coordinates from 1. With nx 100, both origins 11, binning
        // 2 and no skip, element 205 is column 5 of row 2 and gives (21,15), the first chip
        // element of its bin.
        point[0] = c->origin_x + c->skip_x_ccd + (*element % c->nx) * c->bin_x;
        point[1] = c->origin_y + c->skip_y_ccd + (*element / c->nx) * c->bin_y;
        std::printf("XY=%d,%d\n", point[0], point[1]);
        if (point[0] > 0 && point[0] <= c->max_columns && point[1] > 0 && point[1] <= c->max_rows)
            return 0;
        point[0] = point[1] = 1;
        return 1;
    }
    if (direction == 1) {
        // The division brings each chip column of a bin back to the same element: with origin 11
        // and binning 2, both 21 and 22 give column 5.
        const int column = (point[0] - c->origin_x - c->skip_x_ccd) / c->bin_x;
        const int row = (point[1] - c->origin_y - c->skip_y_ccd) / c->bin_y;
        if (column >= 0 && column < c->nx && row >= 0 && row < c->ny) {
            *element = column + row * c->nx;
            return 0;
        }
        *element = 0;
        return 1;
    }
    return 0;
}

// Converts from chip coordinates to image elements. Each entry holds three x,y pairs and becomes
// three element indices, so indices needs room for 3 * number_bad ints. The return value is 0 in
// every case, and count tells how many entries were kept.
int iMapBadPixelsToCCD(int camera, int* count, int number_bad, int* indices,
                       const int* ccd_coords) {
    if (count) *count = 0;
    if (!count || !indices || !ccd_coords) return 0;
    for (int n = 0; n < number_bad; n++) {
        int triple[3];
        bool on_image = true;
        for (int k = 0; k < 3 && on_image; k++) {
            int point[2] = {ccd_coords[6 * n + 2 * k], ccd_coords[6 * n + 2 * k + 1]};
            on_image = LVCamElementToXY(camera, &triple[k], point, 1) == 0;
        }
        // An entry is dropped if even one of its three points lies off the image, and later ones
        // move up. The triple is built aside and copied only when complete, so no partial entry
        // gets into the output.
        if (!on_image) continue;
        std::memcpy(indices + 3 * *count, triple, sizeof triple);
        (*count)++;
    }
    return 0;
}

// On success with a count above 0 the caller owns the list, six ints per entry, and releases it
// with free(). A missing file is not an error: it returns 0 with no list. An empty file returns 1.
int LVCamReadBadPixList(int camera, int* count, int** list) {
    if (count) *count = 0;
    if (list) *list = nullptr;
    if (!count || !list) return 1;
    char base[256] = "";
    IWRetBaseDirectory(base);
    char path[512];
    std::snprintf(path, sizeof path, "%s/config/ccd_element_%d.pix", base, camera);
    if (g_verbose) std::printf("Loading ccd element list (%s)...\n", path);
    FILE* f = std::fopen(path, "r");
    if (!f) return 0;
    int lines = 0;
    char piece[100];
    while (std::fgets(piece, sizeof piece, f)) lines++;
    std::rewind(f);
    if (lines == 0) {
        std::fclose(f);
        return 1;
    }
    if (g_verbose) std::printf(" - %d ccd elements listed for replacement.\n", lines);
    int* entries = static_cast<int*>(std::calloc(size_t(lines) * 6, sizeof(int)));
    if (!entries) {
        std::fclose(f);
        std::fprintf(stderr, "LVCamReadBadPixList: out of memory.\n");
        return 1;
    }
    int read = 0;
    for (; read < lines; read++) {
        int number = 0;
        int* e = entries + 6 * read;
        // The leading number is read but not used. The first entry without seven integers ends the
        // reading, and the entries before it are kept.
        if (std::fscanf(f, "%d   %d %d   %d %d   %d %d\n", &number, &e[0], &e[1], &e[2], &e[3],
                        &e[4], &e[5]) != 7)
            break;
        if (g_verbose) {
            std::printf("Bad CCD Coord %3d: ", read + 1);
            for (int k = 0; k < 6; k++) std::printf(" %d", e[k]);
            std::printf(" - # %d OK.\n", read + 1);
        }
    }
    std::fclose(f);
    if (g_verbose) std::printf("Finished loading.\n");
    if (read == 0) {
        std::free(entries);
        return 0;
    }
    *count = read;
    *list = entries;
    return 0;
}

int LVCamWriteBadPixList(int camera, int count, const int* list) {
    char path[64];
    std::snprintf(path, sizeof path, "ccd_element_%d.pix", camera);
    // Renaming over a file depends on the rights to its directory and not on those of the file, so
    // a write-protected list would be replaced without this test.
    if (access(path, F_OK) == 0 && access(path, W_OK) != 0) {
        std::fprintf(stderr, "Unable to save %s, check write privileges.\n", path);
        return 1;
    }
    // An empty list is stored as no file at all, which the reader takes as no bad elements,
    // whereas it returns an error for a file without lines.
    if (count < 1) {
        if (g_verbose) std::printf("Removing ccd element list (%s)...\n", path);
        unlink(path);
        return 0;
    }
    if (!list) return 1;
    if (g_verbose) std::printf("Saving ccd element list (%s)...\n", path);
    // Written whole beside the list and renamed over it: a reader never sees
    // half a list, and a link at the list's name is refused, not followed.
    std::string text;
    for (int n = 0; n < count; n++) {
        const int* e = list + 6 * n;
        char line[96];
        // The widths are minimums. Seven integers of 11 characters, 12 spaces and the newline come
        // to 90, so a line fits the buffer whatever the values are.
        std::snprintf(line, sizeof line, "%10d   %5d %5d   %5d %5d   %5d %5d\n", n + 1, e[0], e[1],
                      e[2], e[3], e[4], e[5]);
        text += line;
    }
    imwin::TemporaryFile temporary;
    int fd = -1;
    bool written = temporary.create(path, &fd);
    for (size_t done = 0; written && done < text.size();) {
        // One write may take only part of the text, so the loop goes on from the bytes already
        // written. An interrupted call is repeated, and a result of 0 counts as failure, which
        // keeps the loop from running for ever.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        written = n > 0;
        if (written) done += size_t(n);
    }
    // Some write errors are reported only at close, so its result has to be known before the new
    // file may replace the old one.
    if (fd >= 0 && ::close(fd) != 0) written = false;
    // The commit is skipped once anything has failed, which leaves the former list in place. An
    // empty string from commit means success.
    if (!written || !temporary.commit(0666).empty()) {
        std::fprintf(stderr, "LVCamWriteBadPixList: unable to open file (%s).\n", path);
        return 1;
    }
    return 0;
}

}  // extern "C"
