#pragma once
// Coordinate conversion between the client's (virtual) coordinates and the
// stage's: up to nine tables, slots 1..8 loaded from the INI sections
// "Coordinate Conversion <n>", slot 0 a working slot.

extern "C" {

struct CoordConversion {
    int type;  // 0 none, 1 scale and offset, 2 rotation and axis skew, 3 ripple, 4 focus tilt
    double camStageAngle;  // radians
    double xyStageAngle;   // deviation from 90 degrees, radians
    double sizeScale[3];
    double furtherScale[3];  // always 1.0
    double effectiveOffset[3];
    double offset[3];
    double additionalOffset[3];
    double rippleAmp[3];
    double rippleFreq[3];   // radians per stage unit
    double ripplePhase[3];  // radians
    double cosCam, sinCam, cosXy, sinXy;
    double cosCamPlusXy, sinCamPlusXy, cosXyMinusCam, sinXyMinusCam;
    double secXy;
    double tiltSlope;
    double lmcValue[3];  // the X, Y and Z motors' LMC distances at the fit
};

int QS_iLoadCoordTransforms();
int QS_iSaveCoordTransform(int n);
// mode 1 gets (the slot's own table, not a copy), mode 2 stores a copy.
int QS_iGetSetCoordConversion(int n, CoordConversion** table, int mode);
// Selector n >= 0: table n with its own type; -t: table 1 with type t.
int QS_iConvertStageToVirtual(int selector, double x, double y, double z, double* vx, double* vy,
                              double* vz, int offsets);
int QS_iConvertVirtualToStage(int selector, double x, double y, double z, double* sx, double* sy,
                              double* sz, int offsets);
// A focus distance as a gain change.
double QS_dDistanceToGain(double distance);
// The type-2 virtual-to-stage rotation and skew of offset-corrected x, y.
void QS_vType2ToStage(const CoordConversion* table, double x, double y, double* sx, double* sy);
// Undoes a stage axis's ripple u = v + A sin(v F + P); 1 (v = u) when it
// cannot be undone.
int QS_iUnripple(double u, double amp, double freq, double phase, double* v);
// Empties every slot (tests).
void QS_vClearCoordTransforms();

}  // extern "C"
