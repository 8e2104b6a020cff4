// The camera rotation measurement CAM_SCANROT: a single bright spot moved
// to four places of the field by stage moves, the rotation and scales
// between the moves and the spot's image displacements, repeated until ESC
// at the console.

#include "mc770/cam_scanrot.h"

#include <cmath>
#include <cstdio>

#include "mc770/cam.h"
#include "mc770/cam_support.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/gauge.h"
#include "mc770/lens.h"
#include "mc770/lvcam.h"
#include "mc770/motor.h"
#include "mc770/qs.h"

#include "calibration_scan.hpp"

namespace {

using calibration_scan::axis_list;
using calibration_scan::axis_position;
using calibration_scan::move_axis;
using calibration_scan::take_image;
using calibration_scan::wait_axes;

constexpr int kPlaces = 4;
// The search windows are 128 binned pixels on a side, centred on a place's nominal position; the
// same doubled value is passed on to the centroid search.
constexpr int kHalfWindow = 64;
constexpr int kEscape = 27;
constexpr double kPi = 3.14159265358979323846;

// Takes a 10 ms dark frame and reads it out, dropping the statistics. The read-out overwrites
// CAM_Table.imageBuffer, so this has to come before the image whose spot is searched.
void dark_image(int camera) {
    CameraEntry& c = CAM_Table.camera[camera - 1];
    LVCamDrvDark(camera, &CAM_Table.frameHandle, 0.01f, 0);
    CAM_iWaitForExposure(camera, 0.01, 1);
    float maximum = 0, minimum = 0, mean = 0;
    int saturated = 0;
    LVCamDrvRead(camera, &CAM_Table.frameHandle, CAM_Table.imageBuffer, &maximum, &minimum, &mean,
                 nullptr, nullptr, nullptr, 0.0f, 0.0f, 0, nullptr, 0, 0, c.readoutTransform,
                 &saturated, nullptr);
}

// run() sets up 3x3 binning and the four places, locates the spot in the centre, brings it to
// place 0 and then measures in cycles. The helpers depend on what run() has filled in before them:
// the windows, expected_, x0_ and y0_, and for the displacements also cx0_ and cy0_.
class RotationScan {
  public:
    explicit RotationScan(int camera) : camera_(camera) {}
    void run(double pixel_size);

  private:
    int camera_;
    int columns_ = 0, rows_ = 0;
    double pixel_ = 0;  // binned pixel, micrometres
    double nominal_[kPlaces][2] = {};
    // Window bounds in binned pixels. They are doubles because the clamp works on doubles, and are
    // truncated to whole pixels when a search starts.
    double x_starts_[kPlaces], x_ends_[kPlaces], y_starts_[kPlaces], y_ends_[kPlaces];
    // Rows of x, y, z with x and y in micrometres relative to place 0. CAM_iEstimateRotation steps
    // through them three values at a time and ignores z.
    double expected_[kPlaces][3] = {}, measured_[kPlaces][3] = {};
    // Stage position that finish() returns to, valid only once run() has read the axes.
    double start_[3] = {};
    // x0_ and y0_ are the stage position that puts the spot at place 0; cx0_ and cy0_ are the
    // centroid found there on the first visit, the zero point of the measured displacements.
    double x0_ = 0, y0_ = 0, cx0_ = 0, cy0_ = 0;

    bool find_in_window(int k, double* x, double* y) {
        return GAUGE_iFindSpotCentroid(CAM_Table.imageBuffer, columns_, rows_,
                                       static_cast<int>(x_starts_[k]), static_cast<int>(x_ends_[k]),
                                       static_cast<int>(y_starts_[k]), static_cast<int>(y_ends_[k]),
                                       2 * kHalfWindow, 2 * kHalfWindow, x, y) == 0;
    }
    // Moves the spot to place k (0 included) and finds it there.
    bool measure_place(int k, double* x, double* y) {
        // Both axes are started before the one wait, and the image is taken only after it, so that
        // the spot is not imaged during the move.
        move_axis(0, x0_ + expected_[k][0]);
        move_axis(1, y0_ + expected_[k][1]);
        wait_axes();
        if (take_image(camera_) != 0) return false;
        return find_in_window(k, x, y);
    }
    // Places 1..3 against place 0's centroid; a miss keeps the place's
    // earlier displacement. `offset` is added to the place number printed.
    void measure_places(int offset) {
        const double z = axis_position(2);
        measured_[0][0] = measured_[0][1] = 0;
        measured_[0][2] = z;
        for (int k = 1; k < kPlaces; ++k) {
            double x = 0, y = 0;
            if (!measure_place(k, &x, &y)) {
                UTL_iPrintMessage("Unable to find spot %d\n", k + offset);
                continue;
            }
            // With a binned pixel of 0.03 micrometres, a spot at column 150 against 850 at place 0
            // gives -700 * 0.03 = -21 micrometres.
            measured_[k][0] = (x - cx0_) * pixel_;
            measured_[k][1] = (y - cy0_) * pixel_;
            measured_[k][2] = z;
        }
    }
    void finish();
};

void RotationScan::run(double pixel_size) {
    const CameraEntry& c = CAM_Table.camera[camera_ - 1];
    const int usable_x = c.cameraInfo ? c.cameraInfo->maxUsableCols : c.readoutSizeX;
    const int usable_y = c.cameraInfo ? c.cameraInfo->maxUsableRows : c.readoutSizeY;
    // Integer division drops the columns that do not fill a group of three: 2048 usable columns
    // with none skipped give 682.
    columns_ = (usable_x - c.skipColumns) / 3;
    rows_ = (usable_y - c.skipRows) / 3;
    if (LVCamDrvConfig(camera_, &CAM_Table.frameHandle, columns_, rows_, c.skipColumns, c.skipRows,
                       3, 3, c.roiLocation, static_cast<float>(c.exposureSeconds)) != 0)
        return;
    pixel_ = 3 * pixel_size;
    for (int k = 0; k < kPlaces; ++k) {
        // Places 0 to 3 lie at (0.85, 0.85), (0.15, 0.85), (0.85, 0.15) and (0.15, 0.15) of the
        // image width and height.
        const int row = k / 2, col = k % 2;
        nominal_[k][0] = 0.85 * columns_ - col * 0.7 * columns_;
        nominal_[k][1] = 0.85 * rows_ - row * 0.7 * rows_;
        x_starts_[k] = nominal_[k][0] - kHalfWindow;
        x_ends_[k] = nominal_[k][0] + kHalfWindow;
        y_starts_[k] = nominal_[k][1] - kHalfWindow;
        y_ends_[k] = nominal_[k][1] + kHalfWindow;
        // The stage moves with the image: the spot reaches place k when the
        // stage moves by the place's expected displacement from place 0.
        expected_[k][0] = -col * 0.7 * columns_ * pixel_;
        expected_[k][1] = -row * 0.7 * rows_ * pixel_;
    }
    // Small images push windows over the edge: with 400 columns place 1 is centred at 60, its
    // window would start at -4 and is set to 0.001, which truncates to 0. The clamp prints a
    // message, but the scan goes on with the trimmed windows.
    CAM_iClampSubSpotRois(x_starts_, x_ends_, y_starts_, y_ends_, columns_, rows_, kPlaces);
    double rotation = 0, scale_x = 1, scale_y = 1;
    UTL_iPrintMessage("Scanning for initial rotation and scale...\n");
    dark_image(camera_);
    dark_image(camera_);
    // From here on every exit goes through finish(). The return above must not, because start_
    // would still be zero and the stage would be sent there.
    for (int axis = 0; axis < 3; ++axis) start_[axis] = axis_position(axis);
    double cx = 0, cy = 0;
    if (take_image(camera_) != 0 ||
        GAUGE_iFindSpotCentroid(CAM_Table.imageBuffer, columns_, rows_, columns_ / 2 - 32,
                                columns_ / 2 + 32, rows_ / 2 - 32, rows_ / 2 + 32, 64, 64, &cx,
                                &cy) != 0) {
        UTL_iPrintMessage("Unable to find initial spot in the %dx%d center of the image.\n", 64,
                          64);
        finish();
        return;
    }
    // The stage has to cover what the spot lacks to place 0: found at column 500 with 850 wanted,
    // x0_ is the start plus 350 binned pixels in micrometres.
    x0_ = start_[0] - (cx - nominal_[0][0]) * pixel_;
    y0_ = start_[1] - (cy - nominal_[0][1]) * pixel_;
    if (!measure_place(0, &cx0_, &cy0_)) {
        UTL_iPrintMessage("Unable to position initial spot in upper right corner.\n");
        finish();
        return;
    }
    measure_places(0);
    // The x scale is averaged over places 1 and 3 and the y scale over places 2 and 3, since the
    // estimate skips an expected displacement of zero.
    CAM_iEstimateRotation(&expected_[0][0], &measured_[0][0], kPlaces, &rotation, &scale_x,
                          &scale_y);
    const double initial = rotation * 180.0 / kPi;
    UTL_iPrintMessage("Camera rotation = %.2f (sx=%.4f, sy=%.4f)\n", initial, scale_x, scale_y);
    UTL_iPrintMessage(
        "Beginning continuous rotation measurements...\nRotate the camera to achieve 0 degree "
        "rotation...\nPress ESC to cancel.\n");
    for (int n = 1;; ++n) {
        double x = 0, y = 0;
        // x and y only show that the spot can still be found; the displacements stay relative to
        // the centroid of the first visit.
        if (!measure_place(0, &x, &y)) {
            UTL_iPrintMessage("Unable to find initial spot in upper right corner.\n");
            break;
        }
        measure_places(1);
        CAM_iEstimateRotation(&expected_[0][0], &measured_[0][0], kPlaces, &rotation, &scale_x,
                              &scale_y);
        UTL_iPrintMessage("%3d: initial rot=%+.4f, SX=%.4f, SX=%.4f, current rot=%+.4f\n", n,
                          initial, scale_x, scale_y, rotation * 180.0 / kPi);
        int key = 0;
        // Keys and the abort request are looked at once per cycle, so either takes effect only
        // after all places have been visited.
        if (UTL_iKeyPressed()) {
            key = UTL_iGetKey();
            UTL_vFlushKeyboard();
        }
        if (key == kEscape) break;
        // Without an operator at the console the cycles would never end: the
        // client's abort byte, its going away or the controller's closing end them too.
        if (COM_iClientAbortRequested()) break;
    }
    finish();
}

// Stage back to its start, camera back to its set-up.
void RotationScan::finish() {
    // The axes are only started here and waited for at the end, so the camera is reconfigured
    // while they travel.
    for (int axis = 0; axis < 3; ++axis) move_axis(axis, start_[axis]);
    const CameraEntry& c = CAM_Table.camera[camera_ - 1];
    LVCamDrvConfig(camera_, &CAM_Table.frameHandle, c.readoutSizeX, c.readoutSizeY, c.skipColumns,
                   c.skipRows, c.hwBinX, c.hwBinY, c.roiLocation,
                   static_cast<float>(c.exposureSeconds));
    wait_axes();
}

}  // namespace

extern "C" {

int CAM_iLensPixelSize(double* pixel_size) {
    const MotorInfo* lens = LENS_pGetLensMotor();
    // Written as a negated comparison so that a NaN pixel size is refused along with zero and
    // negative ones. On failure *pixel_size is left untouched.
    if (!lens || !lens->stopValues2 || lens->currentStop < 0 ||
        lens->currentStop > lens->numStops || !(lens->stopValues2[lens->currentStop] > 0.0))
        return 1;
    *pixel_size = lens->stopValues2[lens->currentStop];
    return 0;
}

int CAM_iScanRotCommand() {
    int camera = 1;
    // The result is ignored: if no number is stored, camera 1 stands.
    COM_iGetArgument(&COM_Command, 0, 1, &camera, nullptr, nullptr, 0);
    // Has to come before the table is indexed with camera - 1.
    if (camera < 1 || camera > CAM_Table.cameraCount) {
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                      "CAM_SCANROT: invalid camera number.\n");
        return 0;
    }
    if (CAM_Table.camera[camera - 1].cameraType == 0) {
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                      "Requested camera (%d) is unavailable.\n", camera);
        UTL_iPrintError("%s", COM_Reply.text);
        return 0;
    }
    double pixel_size = 0;
    if (CAM_iLensPixelSize(&pixel_size) != 0) {
        UTL_iPrintError(
            "Lens and pixel size information is missing. Unable to continue with measurement.\n");
        return 0;
    }
    RotationScan scan(camera);
    scan.run(pixel_size);
    COM_Reply.status = 0;
    COM_Reply.text[0] = '\0';
    return 0;
}

}  // extern "C"
