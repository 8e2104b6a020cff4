#pragma once
// The per-camera record of the camera library (`CamInfo`), the CCD window
// geometry, element <-> chip coordinate conversion, bad-element lists and
// the read-out step that turns a raw camera buffer into a corrected image.
// Shared by every build of the library; X thread only.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LVCAM_NAME_SIZE 64
#define LVCAM_MAX_SPEEDS 12
#define LVCAM_MAX_GAINS 32

// ROI types of LVCamSetupCCDCoords.
#define CENTRAL_CCD_ROI 0  // window centred on the chip
#define CORNER_CCD_ROI 1   // window from chip column and row 1
#define FIXED_CCD_ROI 2    // window at the fixed origin

// Result of LVCamSetupCCDCoords for a window that does not fit the chip.
#define LVCAM_WINDOW_DOES_NOT_FIT (-400)

// One camera. CCD coordinates are 1-based chip columns and rows; "binned"
// values count image pixels.
typedef struct CamInfo {
    int32_t index;                        // camera number minus 1
    char type_name[LVCAM_NAME_SIZE];      // camera type, NUL-terminated
    char chip_name[LVCAM_NAME_SIZE];      // sensor name, NUL-terminated
    int32_t nx, ny;                       // image size in binned pixels
    int32_t read_width, read_height;      // camera buffer row length and rows
    int32_t window_width, window_height;  // CCD pixels, skips included
    int32_t max_columns, max_rows;        // chip size for centring and limits
    int32_t max_usable_columns, max_usable_rows;
    int32_t nominal_columns, nominal_rows;
    int32_t skip_x_ccd, skip_x_binned;  // columns skipped before the image
    int32_t skip_y_ccd, skip_y_binned;  // rows skipped before the image
    int32_t origin_x, origin_y;         // first chip column and row
    int32_t end_x, end_y;               // last chip column and row
    int32_t centre_x, centre_y;
    int32_t fixed_origin_x, fixed_origin_y;  // origin of ROI type 2
    int32_t roi_type;
    int32_t bin_x, bin_y;
    int32_t binning_limit;  // largest factor the BIN command accepts
    int32_t max_bin_x, max_bin_y;
    // binning method, software binning method, transfer method
    int32_t binning_method[3];
    int32_t speed_index;  // 1-based
    int32_t number_of_speeds;
    int32_t speeds[LVCAM_MAX_SPEEDS];  // read-out speeds as the camera reports them
    int32_t orientation;               // code of the last read-out
    int32_t gain_index;                // 1-based
    int32_t number_of_gains;
    float gains[LVCAM_MAX_GAINS];
    float ccd_temperature;  // deg C
    float temperature_set_point;
    int32_t temperature_adjustable;  // 1 when the camera reports its temperature
    float min_temperature, max_temperature;
    float exposure;  // seconds
    float min_exposure, max_exposure;
    float pixel_size_x, pixel_size_y;  // micrometres on the chip
    int32_t bits_per_pixel;
    int32_t bytes_per_pixel;
    float saturation_value;  // 2^bits - 1, set by the program
    float read_noise;
    float electrons_per_count;
    float full_well;
    float dark_current;
} CamInfo;

// Camera records by number - 1 (NULL for a closed camera) and their count.
extern CamInfo** gsLVCamInfo;
extern int giNumberLVCams;
// Photosensor value of the last image (1.0 until an image header sets it).
extern double gdLVCamPhotosensor;
// Time stamp of the last image received, seconds.
extern double gdLVCamTimeStamp;

// 1 with "%s: camera number is %d, but must be >0 and <%d,\n" on stderr
// for a number outside 1..giNumberLVCams (the out pointer untouched);
// otherwise stores the record pointer and returns 1 for a closed camera,
// else 0.
int LVCamCheckCamera(int camera, CamInfo** record, const char* caller);
// Copies the whole record; 1 for a bad number or a NULL destination.
int LVCamGetCamInfo(int camera, CamInfo* destination);
// Sets the window for an image of nx x ny binned pixels; skips in CCD
// pixels. 0; 1 for a bad camera or a binning below 1 (both factors become
// 1); -400 when the window does not fit the chip (record unchanged).
int LVCamSetupCCDCoords(int camera, int nx, int ny, int bin_x, int bin_y, int skip_x, int skip_y,
                        int roi_type);
// Stores the fixed origin of ROI type 2; 0, or 1 when it is off the chip.
int LVCamSetConstOrigin(int camera, int x, int y);
// direction 0: *element -> point[0], point[1] (X, Y); direction 1: point ->
// *element. 0 when the result lies on the chip / image, else 1 (X = Y = 1,
// or element 0); other directions return 0 and change nothing.
int LVCamElementToXY(int camera, int* element, int* point, int direction);
// Maps `number_bad` bad elements (six CCD coordinates each: the element and
// its two neighbours, as LVCamReadBadPixList delivers them) to element
// triples of the current image in `indices` (room for 3 x number_bad).
// Whole triples only: a bad element with any point off the image is left
// out. *count receives the number of triples stored. Returns 0.
int iMapBadPixelsToCCD(int camera, int* count, int number_bad, int* indices, const int* ccd_coords);
// Reads "<base>/config/ccd_element_<camera>.pix": *count entries of six
// CCD coordinates in *list (malloc'd, caller frees; NULL when empty).
// 0, also for a missing file (count 0); 1 for a file with no line.
int LVCamReadBadPixList(int camera, int* count, int** list);
// Writes "ccd_element_<camera>.pix" in the working folder; a count below 1
// removes it. 0, or 1 for a file that cannot be written or opened, or a
// NULL list.
int LVCamWriteBadPixList(int camera, int count, const int* list);

// The read-out: cuts the image out of the camera buffer in the given
// orientation (1 transpose, giving rows of ny values; 2 mirror X, 3 mirror
// Y, 4 rotate 180, 10 raw first nx x ny values, other codes unchanged;
// `destination` holds nx x ny values), flags saturation, applies
// dark (and flat) correction when `correct` is 1 and a dark image is given,
// replaces the first `number_bad` element triples of `bad`, computes the
// statistics when `statistics` is 1 and stores gdLVCamPhotosensor into
// *photosensor. `time_stamp` is not written. Returns 0.
int iCopyImageOut(int camera, const uint16_t* buffer, uint16_t* destination, float* maximum,
                  float* minimum, float* mean, float offset, double* photosensor,
                  double* time_stamp, const float* dark, const float* flat, int number_bad,
                  const int* bad, int correct, int statistics, int orientation, int* saturated);

#ifdef __cplusplus
}
#endif
