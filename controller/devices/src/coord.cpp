// Coordinate conversion tables: loading, saving and converting single points
// between virtual and stage coordinates.

#include "mc770/coord.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "mc770/cfg.h"
#include "mc770/controller.h"
#include "mc770/motor.h"

namespace {

// Slot numbers run from 0 to 8. The loader fills slots 1 to 8 from the numbered configuration
// sections; slot 0 gets a table through a direct mode 2 call.
constexpr int kSlots = 9;
constexpr double kPi = 3.141592654;
constexpr double kTwoPi = 6.283185308;
constexpr const char* kSection = "Coordinate Conversion";

// Each filled slot owns its table. Mode 1 of QS_iGetSetCoordConversion hands out the stored
// pointer itself, so a caller sees later updates and must drop the pointer once the slots are
// cleared.
CoordConversion* g_slots[kSlots];
bool g_cleared = false;

// Nulls the slots on the first call and does nothing afterwards. The flag matters because the
// pointers are overwritten without a delete: a second pass would lose the tables stored since.
void clear_once() {
    if (g_cleared) return;
    for (auto& s : g_slots) s = nullptr;
    g_cleared = true;
}

// Table and type of a selector.
CoordConversion* table_of(int selector, int* type) {
    // A negative selector forces the transform type on table 1: -3 reads slot 1 and gives type 3
    // whatever type the table has. Zero and up picks that slot and its own type. For a slot number
    // of 9 or more, or an empty slot, the result is null and *type keeps the caller's value.
    int n = selector >= 0 ? selector : 1;
    CoordConversion* t = nullptr;
    if (n < kSlots) QS_iGetSetCoordConversion(n, &t, 1);
    if (t) *type = selector >= 0 ? t->type : -selector;
    return t;
}

// The gain of the primary Z motor (0 without one).
double z_gain() {
    MotorInfo* z = IN_Hardware.zList.motors[0];
    return z ? z->gain : 0.0;
}

// First squares up the skewed stage axes (a, b), then rotates by the camera angle, then scales.
// With scales of 1, no skew and a camera angle of 90 degrees, stage (1, 0) gives a = 1, b = 0 and
// lands on virtual (0, 1).
void type2_to_virtual(const CoordConversion& t, double x, double y, double* vx, double* vy) {
    double a = x - y * t.sinXy, b = y * t.cosXy;
    *vx = (a * t.cosCam - b * t.sinCam) * t.sizeScale[0];
    *vy = (b * t.cosCam + a * t.sinCam) * t.sizeScale[1];
}

// Inverse of type2_to_virtual in closed form: rotation and skew are merged through the summed
// angles, and secXy divides out the skew cosine. It needs nonzero scales and the derived fields
// filled in by mode 2. With a camera angle of 90 degrees, virtual (0, 1) goes back to stage (1,
// 0).
void type2_to_stage(const CoordConversion& t, double x, double y, double* sx, double* sy) {
    *sx = (x * t.cosCamPlusXy / t.sizeScale[0] + y * t.sinCamPlusXy / t.sizeScale[1]) * t.secXy;
    *sy = (y * t.cosCam / t.sizeScale[1] - x * t.sinCam / t.sizeScale[0]) * t.secXy;
}

bool has_ripple(double amp, double freq) {
    return amp != 0.0 && freq != 0.0;
}

double ripple(double v, double amp, double freq, double phase) {
    return has_ripple(amp, freq) ? v + amp * std::sin(v * freq + phase) : v;
}

// Solves u = v + A·sin(v·F + P) for v by Newton iteration; false when the
// ripple is not invertible (|A·F| >= 1) or the iteration does not converge.
bool unripple(double u, double amp, double freq, double phase, double* v) {
    if (!has_ripple(amp, freq)) {
        *v = u;
        return true;
    }
    // Below this bound the slope 1 + A·F·cos(...) stays above zero, so u rises steadily with v,
    // there is exactly one solution, and the division by d cannot hit zero. A = 2 with F = 0.4
    // gives 0.8 and passes; F = 0.5 gives 1.0 and is refused.
    if (std::fabs(amp * freq) >= 1.0) return false;
    double x = u;
    for (int i = 0; i < 100; ++i) {
        double f = x + amp * std::sin(x * freq + phase) - u;
        double d = 1.0 + amp * freq * std::cos(x * freq + phase);
        double step = f / d;
        x -= step;
        if (std::fabs(step) <= 1e-12 * (1.0 + std::fabs(x))) {
            *v = x;
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" {

double QS_dDistanceToGain(double distance) {
    return distance / 500.0;
}

void QS_vType2ToStage(const CoordConversion* table, double x, double y, double* sx, double* sy) {
    type2_to_stage(*table, x, y, sx, sy);
}

// Unlike the internal helper, this fills *v on failure too, with the unchanged u, and reports it
// by returning 1.
int QS_iUnripple(double u, double amp, double freq, double phase, double* v) {
    if (unripple(u, amp, freq, phase, v)) return 0;
    *v = u;
    return 1;
}

void QS_vClearCoordTransforms() {
    clear_once();
    for (auto& s : g_slots) {
        delete s;
        s = nullptr;
    }
}

// Mode 1 fetches the pointer stored in slot n; mode 2 copies **table into the slot and refreshes
// the derived fields. The converters use the derived values, so a change to an angle or offset
// takes effect after a mode 2 call.
int QS_iGetSetCoordConversion(int n, CoordConversion** table, int mode) {
    clear_once();
    if (n < 0 || n >= kSlots) {
        UTL_iPrintError("QS_iGetSetCoordConversion: invalid conversion number.\n");
        return 1;
    }
    if (mode == 1) {
        if (*table) UTL_iPrintError("Warning: replacing coordinate conversion pointer.\n");
        *table = g_slots[n];
        return g_slots[n] ? 0 : 1;
    }
    if (mode != 2 || !table || !*table) {
        UTL_iPrintError("QS_iGetSetCoordConversion: invalid arguments.\n");
        return 0;
    }
    if (!g_slots[n]) g_slots[n] = new CoordConversion{};
    CoordConversion& s = *g_slots[n];
    const CoordConversion& t = **table;
    // A caller may fetch a slot's own table, edit it and pass it back; the copy is then skipped
    // and the derived fields alone are recomputed.
    if (&s != &t) {
        s.type = t.type;
        s.camStageAngle = t.camStageAngle;
        s.xyStageAngle = t.xyStageAngle;
        for (int i = 0; i < 3; ++i) {
            s.sizeScale[i] = t.sizeScale[i];
            s.furtherScale[i] = t.furtherScale[i];
            s.offset[i] = t.offset[i];
            s.additionalOffset[i] = t.additionalOffset[i];
            s.rippleAmp[i] = t.rippleAmp[i];
            s.rippleFreq[i] = t.rippleFreq[i];
            s.ripplePhase[i] = t.ripplePhase[i];
            s.lmcValue[i] = t.lmcValue[i];
        }
        s.tiltSlope = t.tiltSlope;
    }
    s.cosCam = std::cos(s.camStageAngle);
    s.sinCam = std::sin(s.camStageAngle);
    s.cosXy = std::cos(s.xyStageAngle);
    s.sinXy = std::sin(s.xyStageAngle);
    // The reciprocal is taken only while the cosine is clearly positive; at a skew of 90 degrees,
    // 1.0 is stored instead so that the value stays finite.
    if (s.cosXy > 0.001) {
        s.secXy = 1.0 / s.cosXy;
    } else {
        s.secXy = 1.0;
        UTL_iPrintError("Invalid XY stage angle.\n");
    }
    s.cosCamPlusXy = std::cos(s.camStageAngle + s.xyStageAngle);
    s.sinCamPlusXy = std::sin(s.camStageAngle + s.xyStageAngle);
    s.cosXyMinusCam = std::cos(s.xyStageAngle - s.camStageAngle);
    s.sinXyMinusCam = std::sin(s.xyStageAngle - s.camStageAngle);
    // Both converters use this sum, while QS_iSaveCoordTransform writes offset alone, so the
    // additional part stays out of the file.
    for (int i = 0; i < 3; ++i) s.effectiveOffset[i] = s.offset[i] + s.additionalOffset[i];
    return 0;
}

// Stops at the first section whose Transform Type cannot be read, so the numbering must have no
// gaps: with sections 1, 2 and 4, table 4 is not loaded. Slots that are not reached keep what they
// held.
int QS_iLoadCoordTransforms() {
    char ini[256];
    if (CFG_iCheckConfigFile(ini) != 0) {
        UTL_iPrintError("Unable to find main configuration file.\n");
        return 1;
    }
    static const char* const kAxes[] = {"X", "Y", "Z"};
    int n = 1;
    for (; n <= 8; ++n) {
        char section[64];
        std::snprintf(section, sizeof section, "%s %d", kSection, n);
        CFG_Section s(ini, section);
        CoordConversion t{};
        char text[256];
        if (CFG_iReadField(ini, section, "Transform Type", text, CFG_INT, &t.type, nullptr, nullptr,
                           nullptr, 0) != CFG_OK)
            break;
        // A value that is not a finite number takes the key's default.
        auto read = [&](const std::string& key, double fallback) {
            const double v = s.read_double(key.c_str(), fallback);
            if (std::isfinite(v)) return v;
            UTL_iPrintError("CONFIG ERROR: [%s] \"%s\" is not a finite number; using %g.\n",
                            section, key.c_str(), fallback);
            return fallback;
        };
        t.camStageAngle = read("Camera Stage Angle", 0.0) * kPi / 180.0;
        // The file gives the angle between the axes, with 90 meaning square, while the table
        // stores the deviation in radians: 91 becomes about 0.01745 and 90 becomes 0.
        double xy = s.read_double("XY Stage Angle", 90.0);
        // The negated comparison also catches a value that is not a number; the second test
        // catches infinity.
        if (!(xy >= 45.0) || !std::isfinite(xy)) {
            UTL_iPrintError("Invalid XY Stage Angle. Setting at 90 degrees.\n");
            xy = 90.0;
        }
        t.xyStageAngle = (xy - 90.0) * kPi / 180.0;
        bool bad_scale = false;
        for (int i = 0; i < 3; ++i) {
            std::string axis = kAxes[i];
            t.sizeScale[i] = s.read_double(("Size Scale " + axis).c_str(), 1.0);
            // One bad scale resets all three to 1 below. The conversion to stage coordinates
            // divides by these values, so a zero must not get through.
            if (!(t.sizeScale[i] >= 1e-5) || !std::isfinite(t.sizeScale[i])) bad_scale = true;
            t.furtherScale[i] = 1.0;
            t.offset[i] = read("Offset " + axis, 0.0);
            t.rippleAmp[i] = read("Ripple Amp " + axis, 0.0);
            t.rippleFreq[i] = read("Ripple Freq " + axis, 0.0) * kTwoPi;
            t.ripplePhase[i] = read("Ripple Phase " + axis, 0.0) * kPi / 180.0;
        }
        if (bad_scale) {
            UTL_iPrintError(
                "Coordinate axis scaling values must be greater than 0. Setting to 1.\n");
            for (double& v : t.sizeScale) v = 1.0;
        }
        // A Tilt Range of 13760 becomes 1 / 500 = 0.002.
        t.tiltSlope = QS_dDistanceToGain(read("Tilt Range", 0.0) / 13760.0);
        UTL_iPrintMessage("Slope determined to be %.8f.\n", t.tiltSlope);
        CoordConversion* p = &t;
        QS_iGetSetCoordConversion(n, &p, 2);
    }
    if (n > 8) UTL_iPrintError("QS_iLoadCoordTransforms: too many coordinate conversion tables.\n");
    return 0;
}

// Writes a slot back in the file's units, undoing the angle and frequency conversions of
// QS_iLoadCoordTransforms. An empty slot gives 1 and leaves the file alone.
int QS_iSaveCoordTransform(int n) {
    UTL_iPrintMessage("Saving coordinate transform %d...\n", n);
    CoordConversion* t = nullptr;
    if (QS_iGetSetCoordConversion(n, &t, 1) != 0 || !t) return 1;
    char ini[256];
    if (CFG_iCheckConfigFile(ini) != 0) return 1;
    char section[64], header[80];
    std::snprintf(section, sizeof section, "%s %d", kSection, n);
    std::snprintf(header, sizeof header, "[%s]", section);
    int found = 0, unused = 0;
    if (CFG_iFindStrings(ini, header, &found, header, &unused) != 0) {
        UTL_iPrintError("Error searching for coordinate transform section %s in %s.\n", header,
                        ini);
        return 1;
    }
    if (!found) {
        int result = 0;
        if (CFG_iInsertLineAfterSection(ini, "BOGUS_NAME_XAASF", header, &result, 1) != 0) {
            UTL_iPrintError("Unable to add new coordinate transform to %s.\n", ini);
            return 1;
        }
    }
    auto put = [&](const char* key, const char* format, double value, int backup) {
        char text[64];
        std::snprintf(text, sizeof text, format, value);
        CFG_iWriteField(ini, section, key, text, 1, 1, 0, backup);
    };
    char type[16];
    std::snprintf(type, sizeof type, "%d", t->type);
    CFG_iWriteField(ini, section, "Transform Type", type, 1, 1, 0, 1);
    put("Camera Stage Angle", "%+f", t->camStageAngle * 180.0 / kPi, 0);
    put("XY Stage Angle", "%+f", t->xyStageAngle * 180.0 / kPi + 90.0, 0);
    static const char* const kAxes[] = {"X", "Y", "Z"};
    for (int i = 0; i < 3; ++i)
        put(("Size Scale " + std::string(kAxes[i])).c_str(), " %f", t->sizeScale[i], 0);
    for (int i = 0; i < 3; ++i)
        put(("Offset " + std::string(kAxes[i])).c_str(), "%+f", t->offset[i], 0);
    for (int i = 0; i < 3; ++i)
        put(("Ripple Amp " + std::string(kAxes[i])).c_str(), "%f", t->rippleAmp[i], i == 2);
    for (int i = 0; i < 3; ++i)
        put(("Ripple Freq " + std::string(kAxes[i])).c_str(), "%f", t->rippleFreq[i] / kTwoPi, 0);
    for (int i = 0; i < 3; ++i)
        put(("Ripple Phase " + std::string(kAxes[i])).c_str(), "%+f",
            t->ripplePhase[i] * 180.0 / kPi, 0);
    UTL_iPrintMessage("Done.\n");
    return 0;
}

// Without a table, or with a type outside 1 to 4, the point comes out unchanged and the result is
// still 0. Each output pointer may be null. The offsets flag adds effectiveOffset after the
// transform for types 1 to 3; type 4 ignores it.
int QS_iConvertStageToVirtual(int selector, double x, double y, double z, double* vx, double* vy,
                              double* vz, int offsets) {
    int type = 0;
    CoordConversion* t = table_of(selector, &type);
    double ox = x, oy = y, oz = z;
    if (t && type >= 1 && type <= 4) {
        const CoordConversion& c = *t;
        switch (type) {
            case 1:
                ox = x * c.sizeScale[0];
                oy = y * c.sizeScale[1];
                oz = z * c.sizeScale[2];
                break;
            case 2:
                type2_to_virtual(c, x, y, &ox, &oy);
                oz = z * c.sizeScale[2];
                break;
            case 3: {
                // The ripple moves the stage coordinates, then type 2 applies.
                double rx = ripple(x, c.rippleAmp[0], c.rippleFreq[0], c.ripplePhase[0]);
                double ry = ripple(y, c.rippleAmp[1], c.rippleFreq[1], c.ripplePhase[1]);
                type2_to_virtual(c, rx, ry, &ox, &oy);
                oz = z * c.sizeScale[2];
                break;
            }
            case 4: {
                double g = z_gain();
                // Z is stretched in proportion to X. With a slope of 0.002, a gain of 2, x = 100
                // and z = 50, this gives (0.2 + 2) * 50 / 2 = 55. X passes through unchanged,
                // which lets the inverse compute the same factor.
                if (g != 0.0) oz = (c.tiltSlope * x + g) * z / g;
                break;
            }
        }
        if (type != 4 && offsets) {
            ox += c.effectiveOffset[0];
            oy += c.effectiveOffset[1];
            oz += c.effectiveOffset[2];
        }
    }
    if (vx) *vx = ox;
    if (vy) *vy = oy;
    if (vz) *vz = oz;
    return 0;
}

int QS_iConvertVirtualToStage(int selector, double x, double y, double z, double* sx, double* sy,
                              double* sz, int offsets) {
    int type = 0;
    CoordConversion* t = table_of(selector, &type);
    double ox = x, oy = y, oz = z;
    if (t && type >= 1 && type <= 4) {
        const CoordConversion& c = *t;
        // Offsets are added last in the forward direction, so they come off first here, before any
        // division by a scale.
        if (type != 4 && offsets) {
            x -= c.effectiveOffset[0];
            y -= c.effectiveOffset[1];
            z -= c.effectiveOffset[2];
        }
        switch (type) {
            case 1:
                ox = x / c.sizeScale[0];
                oy = y / c.sizeScale[1];
                oz = z / c.sizeScale[2];
                break;
            case 2:
                type2_to_stage(c, x, y, &ox, &oy);
                oz = z / c.sizeScale[2];
                break;
            case 3: {
                std::fprintf(stderr, "Type %d is an unfinished transform.\n", c.type);
                double u = 0, w = 0;
                type2_to_stage(c, x, y, &u, &w);
                double rx = u, ry = w;
                // The axes are solved one after the other. If either fails, both go back to the
                // values before this step, so the result never mixes a corrected axis with an
                // uncorrected one.
                if (!unripple(u, c.rippleAmp[0], c.rippleFreq[0], c.ripplePhase[0], &rx) ||
                    !unripple(w, c.rippleAmp[1], c.rippleFreq[1], c.ripplePhase[1], &ry)) {
                    UTL_iPrintError(
                        "QS_iConvertVirtualToStage: the ripple of (%f, %f) cannot be undone.\n", x,
                        y);
                    rx = u;
                    ry = w;
                }
                ox = rx;
                oy = ry;
                oz = z / c.sizeScale[2];
                break;
            }
            case 4: {
                double g = z_gain();
                double d = x * c.tiltSlope + g;
                // Undoes the type 4 stretch: with a slope of 0.002, a gain of 2 and x = 100, z =
                // 55 gives 2 * 55 / 2.2 = 50.
                if (d != 0.0) oz = g * z / d;
                if (g_controller.verbosity >= 3)
                    UTL_iPrintMessage("Converted Z is %f (%f, %.8f, %f, %f, %f)\n", oz, g,
                                      c.tiltSlope, x, y, z);
                break;
            }
        }
    }
    if (sx) *sx = ox;
    if (sy) *sy = oy;
    if (sz) *sz = oz;
    return 0;
}

}  // extern "C"
