#pragma once
// The PSF volume of the PSF-to-OTF program and the routines that condition
// and measure it: smoothing, squaring, background, roll-off, Z mirror and half
// copy, 3D window; statistics, centroid, peak, symmetry indices, the report
// block and the half-maximum widths with their profiles file.
//
// The volume is nxp x ny x nz doubles, x fastest, addressed with 1-based
// (x, y, z). The selected data fill columns 1 .. nxs, rows 1 .. ny0 and planes
// 1 .. nz0; the rest starts at 0. Console text goes to the `out` stream given.

#include <cstdio>
#include <string>

namespace otf {

// Sizes of the PSF volume, from the selected region.
struct PsfSizes {
    int nxs = 0, ny0 = 0, nz0 = 0;  // selected columns, rows, planes
    int nxp = 0;                    // padded row length: nxs + 2, made even
    int ny = 0;                     // ny0 rounded up to even (ny')
    int nz = 0;                     // nz0 rounded up to even (nz')

    // Sizes for a region of nxs x ny0 x nz0. A padded size that would pass
    // the largest even int is held there (so nxp < nxs + 2, ny < ny0 or
    // nz < nz0 marks a region too large for any volume).
    static PsfSizes from_region(int nxs, int ny0, int nz0);
    int nxr() const { return nxp - 2; }                   // transformed row length
    int nr() const { return (nxp > ny ? nxp : ny) / 2; }  // radial samples
    long long voxels() const { return (long long)nxp * ny * nz; }
    // Offset of 1-based voxel (x, y, z); no range check.
    long long index(int x, int y, int z) const {
        return (x - 1) + (long long)nxp * ((y - 1) + (long long)ny * (z - 1));
    }
    bool inside(int x, int y, int z) const {
        return x >= 1 && x <= nxp && y >= 1 && y <= ny && z >= 1 && z <= nz;
    }
};

// Fortran-style fixed field: `value` right-aligned in `width` characters with
// `decimals` decimals; a leading "0" before the point is dropped when that
// makes it fit; a value that still does not fit gives `width` asterisks.
std::string fixed(double value, int width, int decimals);
// The same for an integer field of `width` characters.
std::string fixed_int(long long value, int width);

// ---- Conditioning ----------------------------------------------------------

// Median of x[0 .. n-1] into `result`: the middle value for n = 3, an
// iterative estimate for n > 3. False (result untouched) for n < 3 or when
// the estimate does not settle.
bool median(const double* x, int n, double& result);

// Plane-intensity smoothing: each plane is scaled so that its mean follows the
// median-then-mean filtered plane means (widths 3 and 3). Where a median
// window holds fewer than three means the plane's own mean stands. Planes with
// a mean <= 0 are left alone. False, after writing " Insufficient filter
// memory.  Use a smaller image, or obtain more memory." to out, when its work
// arrays cannot be allocated (the volume is then unchanged).
bool smoothzsections(double* volume, const PsfSizes& s, int median_width, int mean_width,
                     std::FILE* out);

// Confocal squaring: every voxel v becomes v * v / max(M, 1.0), M the largest
// voxel. Returns M.
double squarepsf(double* volume, const PsfSizes& s);

// Automatic background from the border voxels and the step-1 mean `mean`;
// subtracted when > 0. Returns the background (also when not subtracted).
double findandsubbkg(double* volume, const PsfSizes& s, double mean);
// Subtracts `value` from every voxel ("-sub=").
void subtract_constant(double* volume, const PsfSizes& s, double value);

// Border roll-off of `width` voxels toward every face (nothing for width < 1).
void rolloff(double* volume, const PsfSizes& s, int width);

// Z mirror: planes z and nz + 1 - z exchanged.
void flippsf(double* volume, const PsfSizes& s);

enum class HalfCopy { top, bottom };
// Rebuilds the planes above (top) or below (bottom) `peak_plane` from their
// mirror planes on the other side, each voxel interpolated at its lateral
// position reflected through the peak axis (px, py); positions outside the
// plane give 0. Nothing happens when peak_plane is outside 1 .. nz.
void copyhalfpsf(double* volume, const PsfSizes& s, int peak_plane, HalfCopy which, double px,
                 double py);

// 3D tent window about (px, py, pz): writes " - applying 3D window..." to out
// and multiplies voxel (x, y, z) by w(px, x, nxp) w(py, y, ny) w(pz, z, nz),
// w(c, u, n) = max(1 - |c - u| / (n / 2), 0).
void applywindow(double* volume, const PsfSizes& s, double px, double py, double pz,
                 std::FILE* out);

// ---- Measurements ----------------------------------------------------------

// Measurements of one conditioning step.
struct PsfStep {
    double min = 0, max = 0, mean = 0, total = 0;  // statistics
    double cx = 0, cy = 0, cz = 0, ci = 0;         // centroid and its intensity
    double px = 0, py = 0, pz = 0, pi = 0;         // sub-voxel peak and its intensity
    double radial_symmetry = 0;                    // calcaxialsymm (mirror about the peak plane)
    double axial_symmetry = 0;                     // calcradialsymm (rotation about the axis)
    double background = 0;
};

// Minimum, maximum and mean over columns 1 .. nxp - 2, all rows and planes.
void calcstats(const double* volume, const PsfSizes& s, double& min, double& max, double& mean);

// Centroid of max(v, 0) over the whole volume and its intensity. Writes
// "ERROR: invalid background subtraction." when the weight is not >= 0 and
// "WARNING: unable to calculate the image centroid." when the centroid lies
// outside the middle half of any axis; it then becomes
// (nxp/2 + 1, ny/2 + 1, nz/2 + 1).
void calccent(const double* volume, const PsfSizes& s, double& cx, double& cy, double& cz,
              double& ci, std::FILE* out);

// Peak: the best 7-point sum in the central search box, then findpeak2.
// Falls back to (nxp/2 + 1, ny/2 + 1, nz/2 + 1) when no sum is positive or
// nz < 3.
void findpeak1(const double* volume, const PsfSizes& s, double& px, double& py, double& pz,
               double& pi);
// Sub-voxel refinement from the integer peak (ix, iy, iz), at most 20 passes;
// the integer peak stays within 2 .. size - 1 on every axis. Updates ix, iy,
// iz to the final voxel and returns the refined peak and its intensity.
void findpeak2(const double* volume, const PsfSizes& s, int& ix, int& iy, int& iz, double& px,
               double& py, double& pz, double& pi);

// Quadratic interpolation at the sub-voxel position (x, y, z); voxels outside
// the volume read as 0.
double calci(const double* volume, const PsfSizes& s, double x, double y, double z);

// Mirror symmetry about the peak plane (printed as the radial symmetry index), 0 .. 1.
double calcaxialsymm(const double* volume, const PsfSizes& s, double px, double py, double pz);
// Rotational symmetry about the peak axis (printed as the axial symmetry
// index), 0 .. 1. Writes "TRAMBLEX: Unable to allocate memory.  Returning..."
// and returns 0 when its work arrays cannot be allocated.
double calcradialsymm(const double* volume, const PsfSizes& s, double px, double py, double pz,
                      std::FILE* out);

// Statistics (total = nxp * ny * nz * mean), centroid and peak of one step.
// The symmetry indices and the background are left as they are.
void measure(const double* volume, const PsfSizes& s, PsfStep& step, std::FILE* out);
// Both symmetry indices of `step`'s peak.
void measure_symmetry(const double* volume, const PsfSizes& s, PsfStep& step, std::FILE* out);

// The statistics block of one step ("Measured PSF Statistics" or "Modified
// PSF Statistics").
void report(int step_number, const char* title, const PsfStep& step, std::FILE* out);

// ---- Half-maximum widths ---------------------------------------------------

struct HalfMax {
    double neg = 0, pos = 0, full = 0;
};

// Widths at half maximum of samples s[0 .. n-1], in samples.
HalfMax calculatehmax(const double* samples, int n);

// Directions of the half-maximum profiles.
enum HalfMaxDirection { kDeg0 = 0, kDeg45, kDeg90, kDeg135, kDirZ, kHalfMaxDirections };

// Widths (um) of the profiles through (int(px + 0.5), int(py + 0.5),
// int(z + 0.5)) in the four lateral directions and, when io == 0, along Z
// (else result[kDirZ] stays 0). Writes the offset's block to `profiles` when
// it is not null.
void measurehmax(const double* volume, const PsfSizes& s, double px, double py, double z, int io,
                 double dx, double dy, double dz, std::FILE* profiles,
                 HalfMax result[kHalfMaxDirections]);

// The profiles file name of a PSF file: its trimmed name + "_psf_profiles.txt".
std::string profiles_name(const std::string& psf_name);

// The half-maximum measurements at the Z offsets -1.0 .. 1.0 um about the
// peak (px, py, pz): the profiles file of `psf_name` (created or overwritten)
// and the console summary on out. False when the profiles file cannot be
// created (the summary is still written, after a line naming the file).
bool halfmax_measurements(const double* volume, const PsfSizes& s, double px, double py, double pz,
                          double dx, double dy, double dz, const std::string& psf_name,
                          std::FILE* out);

}  // namespace otf

// By-reference twin of otf::median: *found becomes 1 with *result set, else 0.
extern "C" void median_(const double* x, const int* n, double* result, int* found);
