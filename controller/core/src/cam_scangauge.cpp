// The gauge slide calibration CAM_SCANGAUGE: the scan over slide positions
// with stepping runs along X and Y, the self-test and re-analysis scan
// types, and the analysis that fits conversion table 1 and reports the
// errors before and after conversion.

#include "mc770/cam_scangauge.h"

#include <cmath>
#include <cstdio>

#include "mc770/bestfit.h"
#include "mc770/cam.h"
#include "mc770/cam_scanrot.h"
#include "mc770/cam_support.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/coord.h"
#include "mc770/gauge.h"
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

constexpr double kPi = 3.14159265358979323846;
// Multiplying by this turns radians into degrees and dividing turns degrees into radians; angles
// are kept in radians and converted for messages.
constexpr double kDegrees = 180.0 / kPi;
constexpr int kMaxSubSpots = 16;
constexpr int kEscape = 27;
constexpr int kF1 = 315;  // the console's code of F1

const char* const kSlideTitle = "Gauge Slide Coordinates (no conversion)";
const char* const kStepTitle = "Gauge Stepping Coordinates (no conversion)";
const char* const kAbsTitle = "Gauge Abs Coordinates (no conversion)";
const char* const kSubTitle = "Gauge Sub-Spot Coordinates (no conversion)";

// Starts a relative move of the axis's motors; the caller has to follow it with wait_axes() before
// taking an image.
void move_axis_by(int axis, double distance) {
    MotorList& l = axis_list(axis);
    QS_iMoveRelative(l.motors, l.count, distance, 0, 0);
}

// What the operator asked for at the console since the last look.
enum class Key { None, Cancel, Analyse };
// Does not block: with no key waiting it returns None at once. A key other than ESC or F1 is taken
// from the console and ignored.
Key read_key() {
    if (!UTL_iKeyPressed()) return Key::None;
    const int key = UTL_iGetKey();
    if (key == kEscape) return Key::Cancel;
    if (key == kF1) return Key::Analyse;
    return Key::None;
}

// The eight lists of one run.
struct Lists {
    // The names pair up: E holds the expected and M the measured positions. Both lists of a pair
    // have the same capacity and are filled together, so index i means the same point in both; the
    // fits and error reports take them as pairs.
    GaugePointList *slideE = nullptr, *slideM = nullptr, *stepE = nullptr, *stepM = nullptr,
                   *absE = nullptr, *absM = nullptr, *subE = nullptr, *subM = nullptr;
    // Copes with a partly built set, since a list that was never created is still null.
    // GaugeScan::end() must have run first, as it clears the shared file from the other lists.
    ~Lists() {
        for (GaugePointList** l : {&slideE, &slideM, &stepE, &stepM, &absE, &absM, &subE, &subM})
            if (*l) GAUGE_iFreeList(l);
    }
    // The results are OR-ed together, so one failure does not stop the remaining calls but still
    // makes the whole set count as failed. Lists already made are left for the destructor.
    bool create(int slide, int stepping, int sub) {
        int r = 0;
        r |= GAUGE_iCreateList(&slideE, slide, kSlideTitle, "slide_no_conv", "Expected");
        r |= GAUGE_iCreateList(&slideM, slide, kSlideTitle, "slide_no_conv", "Measured");
        r |= GAUGE_iCreateList(&stepE, stepping, kStepTitle, "step_no_conv", "Expected");
        r |= GAUGE_iCreateList(&stepM, stepping, kStepTitle, "step_no_conv", "Measured");
        r |= GAUGE_iCreateList(&absE, stepping, kAbsTitle, "abs_no_conv", "Expected");
        r |= GAUGE_iCreateList(&absM, stepping, kAbsTitle, "abs_no_conv", "Measured");
        r |= GAUGE_iCreateList(&subE, sub, kSubTitle, "sub_no_conv", "Expected");
        r |= GAUGE_iCreateList(&subM, sub, kSubTitle, "sub_no_conv", "Measured");
        return r == 0;
    }
};

bool has_room(const GaugePointList* l) {
    return l->count < l->capacity;
}
// Drops the point without a message once the list is full. An expected and a measured list of
// equal capacity fill up at the same call, so the pair stays in step.
void add(GaugePointList* l, int id, double x, double y, double z, double value) {
    if (has_room(l)) GAUGE_iAddPoint(l, id, x, y, z, value);
}

class GaugeScan {
  public:
    // Takes the unbinned pixel size and doubles it here for the 2 x 2 binned image; passing an
    // already doubled size would scale every measurement by two. The parameters are held by
    // reference, so they must outlive the object, and the scan and analysis write their results
    // back into them.
    GaugeScan(int camera, int columns, int rows, int table, int type, int scan_type,
              GaugeScanParams* params, double pixel)
        : camera_(camera),
          columns_(columns),
          rows_(rows),
          table_(table),
          type_(type),
          scanType_(scan_type),
          g_(*params),
          px_(2 * pixel),
          py_(2 * pixel) {}
    void run();

  private:
    int camera_, columns_, rows_, table_, type_, scanType_;
    GaugeScanParams& g_;
    // Size of one binned pixel, in the unit of the stage positions; multiplying a centroid by it
    // gives a distance.
    double px_, py_, error_ = 0;
    double start_[3] = {};
    Lists l_;
    std::FILE* log_ = nullptr;
    // sub-spot nominal positions and search regions
    double nx_[kMaxSubSpots] = {}, ny_[kMaxSubSpots] = {};
    // No initial values here: setup_rois() must fill the regions before find() reads them. A
    // stepping run drags region 0 along with the spot, so they have to be set up again before the
    // next sub-spot pass.
    double xs_[kMaxSubSpots], xe_[kMaxSubSpots], ys_[kMaxSubSpots], ye_[kMaxSubSpots];
    double offX_[kMaxSubSpots] = {}, offY_[kMaxSubSpots] = {};
    // Tilt in radians between the stage steps and the image axes. It is carried over from run to
    // run, so a later run starts with the angle already learnt.
    double stepAngle_ = 0;
    double originX_ = 0, originY_ = 0;  // slide origin: spot A's slide coordinates

    // Looks for spot k in the image now in the shared camera buffer, so take_image() has to come
    // first. The result is in pixels and true means found.
    bool find(int k, double* x, double* y) {
        return GAUGE_iFindSpotCentroid(CAM_Table.imageBuffer, columns_, rows_,
                                       static_cast<int>(xs_[k]), static_cast<int>(xe_[k]),
                                       static_cast<int>(ys_[k]), static_cast<int>(ye_[k]),
                                       g_.roiWidth, g_.roiHeight, x, y) == 0;
    }
    void setup_rois() {
        GAUGE_iSetSubSpotRois(nx_, ny_, columns_, rows_, px_, py_, xs_, xe_, ys_, ye_, &g_);
    }
    void self_test();
    Key scan();
    bool sub_spot_pass(int s, int i, int j, double dx, double dy, double xc, double yc, double z,
                       double* cxa, double* cya);
    Key stepping(int axis, int s, int i, int j, double cxa, double cya, double z);
    void analyse();
    void end();
};

// Start positions are read before anything can fail, because end() drives the stage back to them
// on each path. F1 and a completed scan both go on to the analysis, F1 with the points gathered so
// far; ESC skips it and leaves the conversion table alone.
void GaugeScan::run() {
    for (int axis = 0; axis < 3; ++axis) start_[axis] = axis_position(axis);
    // Error given to each measured point: 2% of the two pixel sizes added, combined in quadrature
    // with the stage precision. With pixels of 1.0 and a precision of 0.01 this is sqrt(0.04² +
    // 0.01²), about 0.041.
    error_ = std::sqrt(std::pow(0.02 * (px_ + py_), 2) + g_.precision * g_.precision);
    const int positions = g_.slideColumns * g_.slideRows;
    // Each slide position is measured twice, once before the X run and once before the Y run,
    // hence the factor 2. For 4 x 3 positions with 8 steps per axis that makes 24 slide points and
    // (8 + 8) * 12 = 192 stepping points.
    if (!l_.create(2 * positions, (g_.stepSpotsX + g_.stepSpotsY) * positions,
                   2 * g_.subSpotCount * positions)) {
        end();
        return;
    }
    if (scanType_ == 1000) {
        self_test();
    } else if (scanType_ == 0) {
        // The addresses of the list pointers are handed over, so the reader can put other lists in
        // their place. The absolute lists are not read, because analyse() builds them from the
        // slide and stepping lists.
        GAUGE_iReadCoordFile(&l_.slideE, &l_.slideM, "gauge_coords_12_05_2000_14_21_", kSlideTitle,
                             "slide_no_conv", error_);
        GAUGE_iReadCoordFile(&l_.stepE, &l_.stepM, "gauge_coords_12_05_2000_14_21_", kStepTitle,
                             "step_no_conv", error_);
        GAUGE_iReadCoordFile(&l_.subE, &l_.subM, "gauge_coords_12_05_2000_14_21_", kSubTitle,
                             "sub_no_conv", error_);
    } else if (scan() == Key::Cancel) {
        end();
        return;
    }
    analyse();
    end();
}

// The best fit's self-test: stepping lists made through a known table 0.
void GaugeScan::self_test() {
    CoordConversion t{};
    t.type = type_;
    t.camStageAngle = -4.0 / kDegrees;
    t.xyStageAngle = 2.0 / kDegrees;
    const double scale[3] = {0.95, 0.90, 1.10}, offset[3] = {-10, -20, -30};
    for (int a = 0; a < 3; ++a) {
        t.sizeScale[a] = scale[a];
        t.furtherScale[a] = 1.0;
        t.offset[a] = offset[a];
        // Ripple terms are set for conversion type 3 alone; other types keep them at zero.
        if (type_ == 3) {
            t.rippleAmp[a] = 2 + a;
            t.rippleFreq[a] = 2 + a;
        }
    }
    CoordConversion* p = &t;
    // Mode 2 stores the table. This must come before the loop, which converts its points through
    // table 0.
    QS_iGetSetCoordConversion(0, &p, 2);
    const int n = l_.stepE->capacity, half = n / 2;
    for (int i = 0; i < n; ++i) {
        // The two halves run along different lines, so the points are not all collinear. With n =
        // 128, i = 1 gives (100, 80, 0.1), i = 64 gives (10, 10, 10) and i = 65 gives (-90, 90,
        // 10.1).
        const int k = i < half ? i : i - half;
        const double x = i < half ? 100.0 * k : 10 - 100.0 * k;
        const double y = i < half ? 80.0 * k : 10 + 80.0 * k;
        const double z = i < half ? 0.1 * k : 10 + 0.1 * k;
        double vx = 0, vy = 0, vz = 0;
        QS_iConvertStageToVirtual(0, x, y, z, &vx, &vy, &vz, 1);
        GAUGE_iAddPoint(l_.stepE, i, x, y, z, 0.0);
        GAUGE_iAddPoint(l_.stepM, i, vx, vy, vz, error_);
    }
}

// Measures the sub-spots in the current image. Spot A (k = 0) gives the slide point and is the
// reference for the others, so without it nothing is recorded, though the loop goes on and reports
// further missing spots. The outputs are written only when A is found, which the return value
// tells.
bool GaugeScan::sub_spot_pass(int s, int i, int j, double dx, double dy, double xc, double yc,
                              double z, double* cxa, double* cya) {
    bool found_a = false;
    for (int k = 0; k < g_.subSpotCount; ++k) {
        double cx = 0, cy = 0;
        if (!find(k, &cx, &cy)) {
            const char letter[2] = {static_cast<char>('A' + k), '\0'};
            UTL_iPrintMessage("Unable to find primary spot %s at (%3d,%3d)\n", letter, i + 1,
                              j + 1);
            continue;
        }
        if (k == 0) {
            *cxa = cx, *cya = cy;
            found_a = true;
            add(l_.slideE, s, originX_ + dx, originY_ + dy, z, 0.0);
            // Slide coordinate of the spot: its place in the image minus the stage position. The
            // origin uses the same convention, so expected and measured values can be compared
            // directly.
            add(l_.slideM, s, cx * px_ - xc, cy * py_ - yc, z, error_);
        }
        if (!found_a) continue;
        add(l_.subE, s, offX_[k], offY_[k], z, 0.0);
        // Measured from spot A in the same image, so the stage position cancels out. For A itself
        // this gives the point (0, 0).
        add(l_.subM, s, (cx - *cxa) * px_, (cy - *cya) * py_, z, error_);
    }
    return found_a;
}

// One stepping run along X (axis 0) or Y (axis 1) from spot A's centroid.
Key GaugeScan::stepping(int axis, int s, int i, int j, double cxa, double cya, double z) {
    const int steps = axis == 0 ? g_.stepSpotsX : g_.stepSpotsY;
    const double size = axis == 0 ? g_.stepSizeX : g_.stepSizeY;
    // The sign is negative because the stage moves by -size and the spot moves the same way in the
    // image, towards lower pixel numbers.
    const double pixel_step =
        axis == 0 ? -std::fabs(g_.stepSizeX / px_) : -std::fabs(g_.stepSizeY / py_);
    // The start counts as the first point, so the loop makes steps - 1 moves and a run adds at
    // most steps points, which is what the list capacity allows for.
    add(l_.stepE, s, 0, 0, z, 0.0);
    add(l_.stepM, s, 0, 0, z, error_);
    bool missed = false;
    for (int n = 1; n < steps; ++n) {
        move_axis_by(axis, -size);
        wait_axes();
        const double c = std::cos(stepAngle_), sn = std::sin(stepAngle_);
        // The step is turned by the angle found so far so that the region follows a tilted path.
        // With a step of -10 pixels along X and an angle of 0.01 rad, the region moves by about
        // (-10.0, -0.1).
        const double shift_x = axis == 0 ? c * pixel_step : -sn * pixel_step;
        const double shift_y = axis == 0 ? sn * pixel_step : c * pixel_step;
        // The region moves on even if the spot was missed in the last image, so it can be picked
        // up again at the next step. Clamping afterwards keeps the region within the image near
        // its edges.
        xs_[0] += shift_x, xe_[0] += shift_x, ys_[0] += shift_y, ye_[0] += shift_y;
        CAM_iClampSubSpotRois(xs_, xe_, ys_, ye_, columns_, rows_, g_.subSpotCount);
        double cx = 0, cy = 0;
        if (take_image(camera_) == 0 && find(0, &cx, &cy)) {
            const double ex = axis == 0 ? -n * size : 0.0, ey = axis == 0 ? 0.0 : -n * size;
            const double mx = (cx - cxa) * px_, my = (cy - cya) * py_;
            add(l_.stepE, s, ex, ey, z, 0.0);
            add(l_.stepM, s, mx, my, z, error_);
            // Refines the angle from the stepping points gathered so far, for use in the next
            // prediction.
            GAUGE_iSteppingAngle(l_.stepE->positions, l_.stepM->positions, g_.stepSpotsX,
                                 g_.stepSpotsY, l_.stepE->count, 10 * px_, &stepAngle_);
            UTL_iPrintMessage(axis == 0 ? "X%3d  %+9.2f %+9.2f %+9.2f %+9.2f %8.3f %+6.3f\n"
                                        : "Y%3d  %+9.2f %+9.2f %+9.2f %+9.2f %8.3f %+6.3f\n",
                              n, ex, mx, ey, my, std::hypot(ex - mx, ey - my),
                              stepAngle_ * kDegrees);
        } else if (!missed) {
            missed = true;
            UTL_iPrintMessage(axis == 0 ? "X Scan: unable to find spot (%3d,%3d), step %d\n"
                                        : "Y Scan: unable to find spot (%3d,%3d), step %d\n",
                              i + 1, j + 1, n);
        }
        // Looked at once per step, so a key takes effect after the current move and image. The key
        // is passed up through scan() to run().
        const Key key = read_key();
        if (key != Key::None) return key;
    }
    return Key::None;
}

// Finds one spot, brings it to the image corner to fix the slide origin, then visits the positions
// row by row. After each position the slide's rotation and scale are fitted again, so the next
// target is predicted better. Returns Cancel if the first spot cannot be found, and otherwise the
// key that stopped it or None.
Key GaugeScan::scan() {
    // Nominal sub-spot positions.
    if (g_.subSpotRows * g_.subSpotColumns > kMaxSubSpots) {
        UTL_iPrintMessage("Warning: too many sub-spots.  Fixing...\n");
        g_.subSpotRows = g_.subSpotColumns > 0 ? kMaxSubSpots / g_.subSpotColumns : 0;
    }
    for (int row = 0; row < g_.subSpotRows; ++row)
        for (int col = 0; col < g_.subSpotColumns; ++col) {
            const int k = row * g_.subSpotColumns + col;
            if (k >= kMaxSubSpots) {
                UTL_iPrintError("Critical memory error. Too many sub-spots.\n");
                continue;
            }
            // Spot A sits at the high corner of the image, so further columns and rows lie at
            // lower coordinates. With a pitch of 500 and a binned pixel of 2.0, column 1 is
            // expected 250 pixels below startX.
            offX_[k] = -col * g_.pitchX;
            offY_[k] = -row * g_.pitchY;
            nx_[k] = g_.startX + offX_[k] / px_;
            ny_[k] = g_.startY + offY_[k] / py_;
        }
    g_.rotation = 0;
    setup_rois();
    UTL_iPrintMessage(
        "Scanning gauge slide (%dx%d, ROI: %dx%d, %d points, %d steps)...\nPress ESC to cancel, "
        "or F1 to stop and analyze.\n",
        g_.slideColumns, g_.slideRows, static_cast<int>(xe_[0] - xs_[0]) + 1,
        static_cast<int>(ye_[0] - ys_[0]) + 1, l_.slideE->capacity, l_.stepE->capacity);
    const CameraEntry& c = CAM_Table.camera[camera_ - 1];
    // Two short dark frames are read and their results dropped before the first real image. They
    // run at 0.01 s, so the camera's own exposure is set afterwards.
    for (int d = 0; d < 2; ++d) {
        LVCamDrvDark(camera_, &CAM_Table.frameHandle, 0.01f, 0);
        CAM_iWaitForExposure(camera_, 0.01, 1);
        float a = 0, b = 0, m = 0;
        int sat = 0;
        LVCamDrvRead(camera_, &CAM_Table.frameHandle, CAM_Table.imageBuffer, &a, &b, &m, nullptr,
                     nullptr, nullptr, 0.0f, 0.0f, 0, nullptr, 0, 0, c.readoutTransform, &sat,
                     nullptr);
    }
    LVCamDrvSetExp(camera_, &CAM_Table.frameHandle, static_cast<float>(c.exposureSeconds), 1);
    double x = axis_position(0), y = axis_position(1);
    const double z = axis_position(2);
    double cx = 0, cy = 0;
    // The slide's place is still unknown, so the search covers the middle half of the image
    // instead of a sub-spot region: pixels 250 to 750 for 1000 columns.
    if (take_image(camera_) != 0 ||
        GAUGE_iFindSpotCentroid(CAM_Table.imageBuffer, columns_, rows_, columns_ / 2 - columns_ / 4,
                                columns_ / 2 + columns_ / 4, rows_ / 2 - rows_ / 4,
                                rows_ / 2 + rows_ / 4, g_.roiWidth, g_.roiHeight, &cx, &cy) != 0) {
        UTL_iPrintMessage(
            "Unable to find initial spot in central %dx%d of gauge slide. Cancelling scan...\n",
            g_.roiWidth, g_.roiHeight);
        return Key::Cancel;
    }
    // The image follows the stage, so moving by minus the pixel error puts the spot at the start
    // point. With cx = 500, startX = 900 and a pixel of 2.0 the stage moves by +800, which is 400
    // pixels.
    x -= (cx - g_.startX) * px_;
    y -= (cy - g_.startY) * py_;
    move_axis(0, x);
    move_axis(1, y);
    wait_axes();
    if (take_image(camera_) != 0 || !find(0, &cx, &cy)) {
        UTL_iPrintMessage(
            "Unable to find initial spot in corner of gauge slide. Cancelling scan...\n");
        return Key::Cancel;
    }
    // Taken from the centroid measured after the move, so what is left of the positioning error is
    // included in the origin.
    originX_ = cx * px_ - x;
    originY_ = cy * py_ - y;
    int s = 0;
    for (int j = 0; j < g_.slideRows; ++j) {
        const double dy = j * g_.slideStepY;
        for (int i = 0; i < g_.slideColumns; ++i, ++s) {
            const double dx = i * g_.slideStepX;
            UTL_iPrintMessage("Scanning spot (%3d,%3d), points=%d, steps=%d...\n", i + 1, j + 1,
                              l_.slideE->count, l_.stepE->count);
            const double t = g_.rotation, ct = std::cos(t), st = std::sin(t);
            // Solves image minus stage = slide coordinate for the stage position that puts this
            // spot at the start point. With no rotation and a scale of 1, dx = 1000 gives a target
            // 1000 below that of the first column.
            const double xt = -(((dx * ct - dy * st) * g_.scaleX + originX_) - g_.startX * px_);
            const double yt = -(((dx * st + dy * ct) * g_.scaleY + originY_) - g_.startY * py_);
            move_axis(0, xt);
            move_axis(1, yt);
            wait_axes();
            setup_rois();
            if (take_image(camera_) != 0 || !find(0, &cx, &cy)) {
                UTL_iPrintMessage("Unable to find primary spot A at (%3d,%3d)\n", i + 1, j + 1);
                // Using the nominal place makes the correction below zero, so the position is
                // still tried at its predicted target.
                cx = g_.startX, cy = g_.startY;
            }
            // Second, finer move: the remaining centroid error is taken out so that the stepping
            // run starts from the corner with its full travel ahead.
            const double xc = xt - (cx - g_.startX) * px_, yc = yt - (cy - g_.startY) * py_;
            move_axis(0, xc);
            move_axis(1, yc);
            wait_axes();
            take_image(camera_);
            double cxa = 0, cya = 0;
            if (sub_spot_pass(s, i, j, dx, dy, xc, yc, z, &cxa, &cya)) {
                const Key key = stepping(0, s, i, j, cxa, cya, z);
                if (key != Key::None) return key;
            }
            // The X run has moved both the stage and region 0. Stage and regions are put back and
            // the spots measured afresh, so the Y run gets its own starting centroid.
            move_axis(0, xc);
            move_axis(1, yc);
            wait_axes();
            setup_rois();
            take_image(camera_);
            if (sub_spot_pass(s, i, j, dx, dy, xc, yc, z, &cxa, &cya)) {
                const Key key = stepping(1, s, i, j, cxa, cya, z);
                if (key != Key::None) return key;
            }
            // The rotation and scales go straight into the next target. The fit uses all slide
            // points so far, so it steadies as the scan proceeds.
            GAUGE_iFitRotationScale(l_.slideE->positions, l_.slideM->positions, l_.slideE->count,
                                    &g_.rotation, &g_.scaleX, &g_.scaleY);
            UTL_iPrintMessage("Gauge slide rotation = %+.4f, X scaling = %.5f, Y scaling = %.5f\n",
                              g_.rotation * kDegrees, g_.scaleX, g_.scaleY);
            const Key key = read_key();
            if (key != Key::None) return key;
        }
    }
    UTL_iPrintMessage("Scan complete. %d out of %d measurements.\n", l_.slideE->count,
                      l_.slideE->capacity);
    return Key::None;
}

// Fits the table twice with outliers removed in between, splits the scales into slide, motor and
// optical parts, stores the table and reports errors. A failed fit or report ends it early; run()
// still calls end() afterwards.
void GaugeScan::analyse() {
    double t = 0, sxs = 1, sys = 1, sxu = 1, syu = 1;
    GAUGE_iFitRotationScale(l_.slideE->positions, l_.slideM->positions, l_.slideE->count, &t, &sxs,
                            &sys);
    UTL_iPrintMessage("Gauge slide rotation = %+.6f, slide scale = (%.6f, %.6f)\n", t * kDegrees,
                      sxs, sys);
    // This overwrites t, so the rotation used further down is that of the sub-spots, not of the
    // slide.
    GAUGE_iFitRotationScale(l_.subE->positions, l_.subM->positions, l_.subE->count, &t, &sxu, &syu);
    UTL_iPrintMessage("Sub spot rotation = %+.6f, sub spot scale = (%.6f, %.6f)\n", t * kDegrees,
                      sxu, syu);
    // A scan records one fixed z, so the index is added to spread the points along z. Both lists
    // get the same amount, which leaves their z differences unchanged.
    for (int i = 0; i < l_.stepE->count; ++i) l_.stepE->positions[i][2] += i;
    for (int i = 0; i < l_.stepM->count; ++i) l_.stepM->positions[i][2] += i;
    GAUGE_vWriteCoordFile(l_.stepE, l_.stepM, 1);
    // The stepping lists are written first because the others then take over their file and name,
    // so that the results go into one coordinate file.
    for (GaugePointList* list : {l_.slideE, l_.slideM, l_.subE, l_.subM, l_.absE, l_.absM}) {
        list->file = l_.stepE->file;
        std::snprintf(list->fileName, sizeof list->fileName, "%s", l_.stepE->fileName);
    }
    GAUGE_vWriteCoordFile(l_.slideE, l_.slideM, 1);
    GAUGE_vWriteCoordFile(l_.subE, l_.subM, 1);
    double residual = 0;
    if (QS_iBestFitCoordTransform(table_, type_, l_.stepE, l_.stepM, &residual) != 0) return;
    // Rejection needs a fitted table to judge the points, and the fit has to be repeated because
    // the dropped points had influenced it.
    GAUGE_iRejectOutliers(table_, l_.stepE, l_.stepM, 2.5);
    GAUGE_iRejectOutliers(table_, l_.slideE, l_.slideM, 2.5);
    if (QS_iBestFitCoordTransform(table_, type_, l_.stepE, l_.stepM, &residual) != 0) return;
    CoordConversion* table = nullptr;
    if (QS_iGetSetCoordConversion(table_, &table, 1) != 0 || !table) return;
    // A copy, so the edits below reach the stored table only through the calls with mode 2.
    CoordConversion fitted = *table;
    const double sx = fitted.sizeScale[0], sy = fitted.sizeScale[1];
    // Each fit sees a product of two factors: slide = motor * gauge, sub-spot = optical * gauge,
    // stepping = motor * optical. The square roots solve for the three. With fits of 6, 3 and 2
    // the gauge scale is sqrt(6 * 3 / 2) = 3, the motor scale 2 and the optical scale 1.
    g_.scaleX = std::sqrt(sxs) * std::sqrt(sxu) / std::sqrt(sx);
    g_.scaleY = std::sqrt(sys) * std::sqrt(syu) / std::sqrt(sy);
    for (double& o : fitted.offset) o = 0.0;
    fitted.sizeScale[2] = 1.0;
    g_.motorScale[0] = std::sqrt(sxs) * std::sqrt(sx) / std::sqrt(sxu);
    g_.motorScale[1] = std::sqrt(sy) * std::sqrt(sys) / std::sqrt(syu);
    g_.motorScale[2] = 1.0;
    g_.opticalScale[0] = std::sqrt(sxu) * std::sqrt(sx) / std::sqrt(sxs);
    g_.opticalScale[1] = std::sqrt(sy) * std::sqrt(syu) / std::sqrt(sys);
    g_.opticalScale[2] = 1.0;
    CoordConversion* p = &fitted;
    QS_iGetSetCoordConversion(table_, &p, 2);
    GAUGE_iOpenGaugeLog(&log_, &g_, l_.stepE, px_, py_, 1, residual, table_);
    QS_iSaveCoordTransform(table_);
    // Must come before the lists are combined, since the absolute measured points are built from
    // the turned and scaled slide points.
    GAUGE_vRotateScaleList(l_.slideM->positions, l_.slideM->count, fitted.camStageAngle - t,
                           g_.opticalScale[0] / g_.scaleX, g_.opticalScale[1] / g_.scaleY);
    GAUGE_iCombineLists(l_.absE, l_.slideE, l_.stepE);
    GAUGE_iCombineLists(l_.absM, l_.slideM, l_.stepM);
    // Reports one pair before conversion (0) and after it (1), with a new table header in between.
    // It stops at the first failure, and the caller then leaves the analysis.
    auto report = [&](GaugePointList* e, GaugePointList* m, const char* before, const char* after) {
        if (GAUGE_iReportErrors(0, table_, e, m, log_, 1, before) != 0) return false;
        GAUGE_vWriteCoordTableHeader(e);
        return GAUGE_iReportErrors(1, table_, e, m, log_, 1, after) == 0;
    };
    if (!report(l_.stepE, l_.stepM, kStepTitle, "Gauge Stepping Coordinates (with conversion)"))
        return;
    for (GaugePointList* list : {l_.slideE, l_.slideM}) {
        if (list->count < 1) continue;
        // Copied before the loop because the first pass sets point 0 to zero; reading it inside
        // the loop would leave the other points unshifted.
        const double x0 = list->positions[0][0], y0 = list->positions[0][1],
                     z0 = list->positions[0][2];
        for (int i = 0; i < list->count; ++i) {
            list->positions[i][0] -= x0;
            list->positions[i][1] -= y0;
            list->positions[i][2] -= z0;
        }
    }
    for (int i = 0; i < l_.slideM->count; ++i) {
        l_.slideM->positions[i][0] *= g_.opticalScale[0];
        l_.slideM->positions[i][1] *= g_.opticalScale[1];
    }
    if (!report(l_.slideE, l_.slideM, kSlideTitle, "Gauge Slide Coordinates (with conversion)"))
        return;
    if (!report(l_.absE, l_.absM, kAbsTitle, "Gauge Abs Coordinates (with conversion)")) return;
    // The motors' LMC distances go with the table in memory only.
    fitted.lmcValue[0] = IN_Hardware.x.lmcValue;
    fitted.lmcValue[1] = IN_Hardware.y.lmcValue;
    fitted.lmcValue[2] = IN_Hardware.z.lmcValue;
    // Here p still points to fitted, so this stores the same table again with the three values
    // added.
    QS_iGetSetCoordConversion(table_, &p, 2);
}

// Stage back to its start, the log closed, the lists released.
void GaugeScan::end() {
    for (int axis = 0; axis < 3; ++axis) move_axis(axis, start_[axis]);
    if (log_) std::fclose(log_);
    log_ = nullptr;
    // The lists share one coordinate file: only the stepping list closes it.
    for (GaugePointList* list :
         {l_.slideE, l_.slideM, l_.subE, l_.subM, l_.absE, l_.absM, l_.stepM})
        if (list) list->file = nullptr;
    wait_axes();
}

// Works out the scan geometry from the gauge, the pattern and the image size. The pixel size must
// be the binned one, in the same unit as the pitch.
void fill_params(GaugeScanParams* g, int gauge_type, int scan_type, int columns, int rows,
                 double pixel) {
    *g = GaugeScanParams{};
    g->gaugeType = gauge_type;
    g->pitchX = g->pitchY = 500.0;
    g->spotSize = 15.0;
    g->roiSizeX = g->roiSizeY = 0.2 * 500.0;
    if (gauge_type == 0) {
        g->gridColumns = g->gridRows = 1;
        g->slideColumns = g->slideRows = 1;
        g->stepSpotsX = g->stepSpotsY = 64;
        g->slideStepX = 2 * g->pitchX;
        g->slideStepY = 2 * g->pitchY;
    } else {
        g->gridColumns = 121;
        g->gridRows = 47;
        struct Pattern {
            int columns, rows, steps;
            bool moves;
        };
        static const Pattern kPatterns[] = {
            {1, 1, 64, false}, {4, 3, 8, true}, {6, 4, 16, true}, {10, 6, 32, true}};
        // Types 1 to 4 pick a row of the table: type 2 gives 4 x 3 positions with 8 steps per
        // axis. Other types leave the grid and step counts as the struct was reset.
        if (scan_type >= 1 && scan_type <= 4) {
            const Pattern& p = kPatterns[scan_type - 1];
            g->slideColumns = p.columns;
            g->slideRows = p.rows;
            g->stepSpotsX = g->stepSpotsY = p.steps;
            g->slideStepX = p.moves ? 2 * g->pitchX : 0.0;
            g->slideStepY = p.moves ? 2 * g->pitchY : 0.0;
        }
    }
    // Region size in pixels, cut to half the image if it would not fit.
    g->roiWidth = static_cast<int>(g->roiSizeX / pixel);
    g->roiHeight = static_cast<int>(g->roiSizeY / pixel);
    if (g->roiWidth > columns - 1) g->roiWidth = columns / 2;
    if (g->roiHeight > rows - 1) g->roiHeight = rows / 2;
    // Puts spot A in the high corner with a margin of 16 pixels outside its region. With 1000
    // columns and a region of 50 this is 1000 - 25 - 16 = 959.
    g->startX = columns - g->roiWidth / 2 - 16;
    g->startY = rows - g->roiHeight / 2 - 16;
    // Spreads the steps so that the last one ends with the same margin at the opposite edge. In
    // that example the travel is 918 pixels, from 959 down to 41; with 8 spots and a pixel of 2.0
    // a step is 918 * 2 / 7, about 262.3. A single spot has no step, which also avoids dividing by
    // zero.
    g->stepSizeX =
        g->stepSpotsX > 1 ? (columns - g->roiWidth - 32) * pixel / (g->stepSpotsX - 1) : 0.0;
    g->stepSizeY =
        g->stepSpotsY > 1 ? (rows - g->roiHeight - 32) * pixel / (g->stepSpotsY - 1) : 0.0;
    g->precision = 0.01;
    g->rotation = 0;
    g->scaleX = g->scaleY = 1.0;
    for (int a = 0; a < 3; ++a) g->motorScale[a] = g->opticalScale[a] = 1.0;
    if (gauge_type == 1) {
        // Counts the pitches that fit between the start point and a 64-pixel margin. Both counts
        // then shrink together until the product is below 16, so it stays within the sub-spot
        // arrays: 5 x 4 becomes 4 x 3, and 4 x 4 becomes 3 x 3.
        int cols = static_cast<int>((g->startX - 64) / (g->pitchX / pixel));
        int rws = static_cast<int>((g->startY - 64) / (g->pitchY / pixel));
        while (cols * rws >= kMaxSubSpots) --cols, --rws;
        // At least spot A must remain. Shrinking can reach zero, as when 20 x 1 becomes 19 x 0.
        if (cols * rws < 1) cols = rws = 1;
        g->subSpotColumns = cols;
        g->subSpotRows = rws;
    } else {
        g->subSpotColumns = g->subSpotRows = 1;
    }
    g->subSpotCount = g->subSpotColumns * g->subSpotRows;
}

void reply(int status, const char* text) {
    COM_Reply.status = status;
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s", text);
}

}  // namespace

extern "C" {

// Returns 0 on every path; the outcome is given in the reply's status and text.
int CAM_iScanGaugeCommand() {
    if (COM_Command.argCount < 1) {
        const char* text =
            "SYNTAX ERROR: use \"CAM_SCANGAUGE,m[,gauge_type,scan_type,conv_type]\"\n";
        reply(-1, text);
        UTL_iPrintError("%s", text);
        return 0;
    }
    int camera = 0;
    if (COM_iGetArgument(&COM_Command, 0, 1, &camera, nullptr, nullptr, 0) != 0) {
        reply(-1, "SNYTAX ERROR: provide a camera number for the CAM_SCANGAUGE command.\n");
        return 0;
    }
    if (camera < 1 || camera > CAM_Table.cameraCount) {
        reply(-1, "CAM_SCANGAUGE: invalid camera number.\n");
        return 0;
    }
    if (CAM_Table.camera[camera - 1].cameraType == 0) {
        char text[96];
        std::snprintf(text, sizeof text, "Requested camera (%d) is unavailable.\n", camera);
        reply(-1, text);
        UTL_iPrintError("%s", text);
        return 0;
    }
    int gauge_type = 1, scan_type = 1, conv_type = 2;
    COM_iGetArgument(&COM_Command, 1, 1, &gauge_type, nullptr, nullptr, 0);
    COM_iGetArgument(&COM_Command, 2, 1, &scan_type, nullptr, nullptr, 0);
    COM_iGetArgument(&COM_Command, 3, 1, &conv_type, nullptr, nullptr, 0);
    // Sets the reply to failure in advance, so the early returns below need not do it themselves.
    // The last reply sets it to 0.
    reply(-1, "");
    double pixel_size = 0;
    if (CAM_iLensPixelSize(&pixel_size) != 0) {
        UTL_iPrintError(
            "Lens and pixel size information is missing. Unable to continue with measurement.\n");
        return 0;
    }
    const CameraEntry& c = CAM_Table.camera[camera - 1];
    const int usable_x = c.cameraInfo ? c.cameraInfo->maxUsableCols : c.readoutSizeX;
    const int usable_y = c.cameraInfo ? c.cameraInfo->maxUsableRows : c.readoutSizeY;
    // Image size after 2 x 2 binning, less the skipped part and 16 pixels: 2064 usable columns
    // with none skipped give 1024.
    const int columns = (usable_x - c.skipColumns - 16) / 2;
    const int rows = (usable_y - c.skipRows - 16) / 2;
    UTL_iPrintMessage("Image size %d x %d (%d x %d binning).\n", columns, rows, 2, 2);
    if (LVCamDrvConfig(camera, &CAM_Table.frameHandle, columns, rows, c.skipColumns, c.skipRows, 2,
                       2, c.roiLocation, static_cast<float>(c.exposureSeconds)) != 0)
        return 0;
    GaugeScanParams params;
    fill_params(&params, gauge_type, scan_type, columns, rows, 2 * pixel_size);
    // From here on the camera is in the scan's binned mode, so each way out has to call this to
    // bring back its usual readout.
    auto restore = [&] {
        LVCamDrvConfig(camera, &CAM_Table.frameHandle, c.readoutSizeX, c.readoutSizeY,
                       c.skipColumns, c.skipRows, c.hwBinX, c.hwBinY, c.roiLocation,
                       static_cast<float>(c.exposureSeconds));
    };
    if (gauge_type != 0 && gauge_type != 1) {
        UTL_iPrintMessage("%d is an unrecognized gauge slide type.\n", gauge_type);
        restore();
        return 0;
    }
    // The corner start point can fall outside a very small image: 20 columns with a region of 10
    // give 20 - 5 - 16 = -1.
    if (params.startX < 0.001 || params.startX > columns - 2 || params.startY < 0.001 ||
        params.startY > rows - 2) {
        UTL_iPrintMessage("Invalid scan conditions.\n");
        restore();
        return 0;
    }
    // The unbinned pixel size is passed here, unlike to fill_params(), because the constructor
    // doubles it. The fit goes to table 1.
    GaugeScan scan(camera, columns, rows, 1, conv_type, scan_type, &params, pixel_size);
    scan.run();
    restore();
    reply(0, "");
    return 0;
}

}  // extern "C"
