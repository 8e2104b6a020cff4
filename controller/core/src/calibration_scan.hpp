#pragma once
// Stage and camera helpers shared by the calibration scans (camera rotation,
// gauge slide): the stage axes as one motor list each, and a plain exposure
// read into the shared image buffer.

#include "mc770/cam.h"
#include "mc770/controller.h"
#include "mc770/lvcam.h"
#include "mc770/motor.h"
#include "mc770/qs.h"

namespace calibration_scan {

// 0 X, 1 Y, 2 Z.
inline MotorList& axis_list(int axis) {
    return axis == 0 ? IN_Hardware.xList : axis == 1 ? IN_Hardware.yList : IN_Hardware.zList;
}
inline double axis_position(int axis) {
    MotorList& l = axis_list(axis);
    QS_iReadPositions(l.motors, l.count);
    return l.count > 0 ? l.motors[0]->position : 0.0;
}
inline void move_axis(int axis, double target) {
    MotorList& l = axis_list(axis);
    QS_iMoveAbsolute(l.motors, l.count, target, 0, 0);
}
inline void wait_axes() {
    for (int axis = 0; axis < 3; ++axis) {
        MotorList& l = axis_list(axis);
        QS_iWaitForMotors(l.motors, l.count, 0, 0, 0);
    }
}

// Exposes (mode 2) and reads into the shared image buffer; 1 on failure.
inline int take_image(int camera) {
    CameraEntry& c = CAM_Table.camera[camera - 1];
    if (LVCamDrvExpose(camera, &CAM_Table.frameHandle, 2) != 0) return 1;
    CAM_iWaitForExposure(camera, c.exposureSeconds, 1);
    float maximum = 0, minimum = 0, mean = 0;
    int saturated = 0;
    return LVCamDrvRead(camera, &CAM_Table.frameHandle, CAM_Table.imageBuffer, &maximum, &minimum,
                        &mean, nullptr, nullptr, nullptr, 0.0f, 0.0f, 0, nullptr, 0, 0,
                        c.readoutTransform, &saturated, nullptr) != 0;
}

}  // namespace calibration_scan
