#pragma once
// The numerics of one channel and time point: band separation, the k0 search
// and modulation amplitudes, band filtering and assembly, drift between
// directions and model bands. Band buffers hold (nx/2 + 1) x ny x nz complex
// values after their forward transform (real rows of 2 (nx/2 + 1) floats
// before it), kx fastest, ky and kz stored at index k mod n.

#include <fftw3.h>

#include <complex>
#include <cstddef>
#include <vector>

#include "otf/otf_file.hpp"
#include "si/transform.hpp"

namespace si {

using cfloat = std::complex<float>;

// Working geometry of a channel: pixels, planes and the input's spacings.
struct Grid {
    int nx = 0, ny = 0, nz = 0;
    float celly = 0, cellz = 0;

    int cx() const { return nx / 2 + 1; }
    int rowstride() const { return 2 * cx(); }
    size_t band_floats() const { return size_t(rowstride()) * ny * nz; }
    size_t band_index(int x, int y, int z) const { return (size_t(z) * ny + y) * cx() + x; }
};

// Frequency support of the bands (per micrometre unless said otherwise).
struct Support {
    float dkr = 0, dkz = 0, rratio = 0, zratio = 0;
    int rdistcutoff = 0;  // pixels
    float lambdaem = 0, lambdaexc = 0, alpha = 0, k0mag = 0, beta = 0, betamin = 0;
    int zdistcutoff = 0;  // planes, overlaps only
};
// The support for the emission wavelength `wavelength` (nm) and a k0 of
// length `k0length` pixels.
Support bandSupport(const Grid& g, const otf::SIBandOTF& otf, int wavelength, float k0length);

// One summary record per direction, channel and time point.
struct SISummaryRecord {
    float k0distance = 0;  // best-fit distance from the expected k0, pixels
    float angle = 0;       // optimum k0 angle, radians
    float spacing = 0;     // line spacing, micrometres
    float amplitude = 0;   // modulation amplitude of the highest order
};
extern std::vector<SISummaryRecord> gsSummary;
extern int giSummaryIndex, giLastValidSummaryIndex, giMaxSummaryItems;

// Band buffers allocated with fftwf_malloc, zeroed; empty on failure.
class BandSet {
  public:
    BandSet() = default;
    BandSet(int count, size_t floats);
    ~BandSet();
    BandSet(BandSet&& other) noexcept;
    BandSet& operator=(BandSet&& other) noexcept;
    BandSet(const BandSet&) = delete;
    BandSet& operator=(const BandSet&) = delete;

    bool ok() const { return !buffers_.empty(); }
    float* const* data() const { return buffers_.data(); }
    float* operator[](int i) const { return buffers_[size_t(i)]; }
    int count() const { return int(buffers_.size()); }
    size_t floats() const { return floats_; }
    void zero();

  private:
    void release();
    std::vector<float*> buffers_;
    size_t floats_ = 0;
};

// ---- separation, windows, OTF lookup, helpers -----------------------------

void makematrix(int nphases, float matrix[5][5]);
// Replaces the nphases phase values of every pixel of plane z by the bands.
void separate(int nx, int ny, int z, int direction, int nphases, float* const* buffers,
              const float matrix[5][5]);
// Edge windows of one plane (row stride 2 (nx/2 + 1)), in place.
void apodize(int napodize, int nx, int ny, float* plane);
void cosapodize(int nx, int ny, float* plane);
// Bilinear lookup in an OTF table (kz fastest); a negative zindex wraps by
// nzotf. 0 when rindex >= nrotf - 1 or the kz index lies outside the table.
// A negative rindex ends the process (255) with its message.
cfloat otfinterpolate(const cfloat* otf, int nzotf, int nrotf, float rindex, float zindex);

// The axial half of an OTF lookup, shared by the lookups of one kz.
struct OTFAxial {
    int iz = 0, iz1 = 0;
    float fz = 0;
    bool inside = false;  // the kz index lies in the table
};
inline OTFAxial otfaxial(int nzotf, float zindex) {
    OTFAxial a;
    if (zindex < 0) zindex += float(nzotf);
    if (!(zindex >= 0) || !(zindex < float(nzotf))) return a;
    a.iz = int(zindex);
    a.fz = zindex - float(a.iz);
    a.iz1 = a.iz == nzotf - 1 ? 0 : a.iz + 1;
    a.inside = true;
    return a;
}
// The lookup at a non-negative rindex and a prepared kz; 0 beyond the table.
inline cfloat otfradial(const cfloat* otf, int nzotf, int nrotf, float rindex, const OTFAxial& a) {
    if (!a.inside || !(rindex < float(nrotf - 1))) return {0, 0};
    const int ir = int(rindex);
    const float fr = rindex - float(ir), fz = a.fz;
    const cfloat* r0 = otf + size_t(ir) * nzotf;
    const cfloat* r1 = r0 + nzotf;
    return (1 - fr) * (1 - fz) * r0[a.iz] + (1 - fr) * fz * r0[a.iz1] + fr * (1 - fz) * r1[a.iz] +
           fr * fz * r1[a.iz1];
}
// A count of pixels or planes from a computed extent: `v` truncated to
// 0..limit, 0 for a NaN (an extent from a degenerate support).
inline int countWithin(double v, int limit) {
    if (!(v > 0)) return 0;
    if (!(v < double(limit))) return limit;
    return int(v);
}
float fitparabola(float a1, float a2, float a3);
float fitxyparabola(float x1, float y1, float x2, float y2, float x3, float y3);
// Largest value of x = 1..nx-2, y = 1..ny-2, refined by parabolas.
void findpeak(const float* image, int nx, int ny, float position[2]);
inline float cmag(cfloat z) {
    return std::abs(z);
}

// ---- k0 search and modulation amplitudes ----------------------------------

// The two overlap arrays (nx x ny x nz complex) with their transforms, and
// the cross-correlation plane of the k0 search. ok() false when any
// allocation failed.
class OverlapArrays {
  public:
    explicit OverlapArrays(const Grid& g);
    ~OverlapArrays();
    OverlapArrays(const OverlapArrays&) = delete;
    OverlapArrays& operator=(const OverlapArrays&) = delete;
    bool ok() const { return ov0 && ov1 && xc; }

    cfloat* ov0 = nullptr;
    cfloat* ov1 = nullptr;
    cfloat* xc = nullptr;
    ComplexTransform3D backward;  // of each overlap array, one thread
    fftwf_plan planxc = nullptr;
};

// What the k0 and amplitude operations share for one direction.
struct FitInputs {
    Grid g;
    float* const* bands = nullptr;
    OverlapArrays* overlaps = nullptr;
    const otf::SIBandOTF* otf = nullptr;
    int wavelength = 0;  // emission, nm
    bool twolens = false;
    int norders = 3;
};

void makeoverlaps(const FitInputs& in, int order, float k0x, float k0y);
// Searches k0 of the highest order by cross-correlation from the guess in k0.
void findk0(const FitInputs& in, float k0[2]);
cfloat findrealspacemodamp(const FitInputs& in, int order, const float k0[2], bool redo);
// |amplitude|^2 of `order` at k0 = length (cos angle, sin angle).
float getmodamp(float angle, float length, const FitInputs& in, int order, cfloat* amplitude,
                bool redo, bool print);
// Refines k0 (angle, then length) on the highest order's amplitude and
// measures every order's amplitude at the result.
void fitk0andmodamps(const FitInputs& in, float k0[2], cfloat amplitudes[3], int recalcarray);

// ---- filtering and assembly -----------------------------------------------

struct FilterInputs {
    Grid g;
    int ndirs = 3, norders = 3;
    const otf::SIBandOTF* otf = nullptr;
    const float (*k0)[2] = nullptr;           // per direction, pixels
    const cfloat (*amplitudes)[3] = nullptr;  // per direction, orders 0..2
    int wavelength = 0;
    int apodize = 1;
    bool suppress = true;
    bool twolens = false;
    float wiener = 0.001f;
};

float suppress(float r);
void filterbands(int direction, float* const* bands, const FilterInputs& in);
void move(float* const* bands, int order, cfloat* bigbuffer, const Grid& g, int rzoom, int zzoom);
// Adds the bands of `direction` to the output stack through `plan`, the
// backward transform of bigbuffer (rzoom nx x rzoom ny x zzoom nz), on the
// run's threads.
void assemblerealspacebands(int direction, float* outbuffer, cfloat* bigbuffer, float* const* bands,
                            int ndirs, int norders, const float (*k0)[2], const Grid& g,
                            const ComplexTransform3D& plan, int rzoom, int zzoom);

// ---- drift and model data -------------------------------------------------

// Drift of every direction against direction 0 from the drift channel at
// time point `timepoint` of input stream `stream`. Returns 0, or 255 after
// a failed read has been reported.
int determinedrift(int stream, float drift[][3], int nx, int ny, int nz0, int ndirs, int nphases,
                   const float* background, int channel, int wavelength, int timepoint, float celly,
                   float cellz);
void fixdrift_3D(float* const* bands, int direction, int norders, const float drift[][3],
                 const Grid& g);
void makemodeldata(const float k0[2], const Grid& g, float dkzotf, float dkrotf,
                   float* const* bands, int norders, const otf::SIBandOTF& otf, int wavelength,
                   bool twolens);
// Fills background and gain (nx x ny each) from a calibration image.
void getbg_and_slope(const char* path, float* background, float* gain, int nx, int ny);

}  // namespace si
