// The steps of making a two-beam OTF from a three-phase bead image. Images
// are n x n doubles, row-major with x along a row: pixel (x, y) at y*n + x.
#pragma once

#include <complex>
#include <vector>

namespace otf {

using Complex = std::complex<double>;
using Image = std::vector<double>;

struct Settings {
    double linespacing = -1.0;  // micrometres
    double k0Angle[3] = {-1.0, -1.0, -1.0};
    double beadDiameter = 0.12;  // micrometres
    double numericalAperture = 1.42;
    int doBeadsizeCompensation = 0;
};
Settings& settings();

// 0.5 (a1 - a3) / (a1 + a3 - 2 a2); 0 when the denominator is 0.
double fitParabola(double a1, double a2, double a3);

// Wide field (P0 + P1 + P2) / 3 and the first position of its largest
// magnitude in reading order.
Image locateBrightest(const Image& p0, const Image& p1, const Image& p2, int n, int& bx, int& by);

// Sub-pixel centre from parabolas through the brightest pixel and its
// neighbours along x and along y.
void estimateCenter(const Image& wf, int n, int bx, int by, double& cx, double& cy);

// Subtracts the mean of the wide field over the columns x < bx - 19 from
// every phase image; returns that mean.
double removeBackground(const Image& wf, int n, int bx, Image* phases[3]);

// Weight k (0 .. 9) of the edge roll-off.
double calculateApodizationValue(int k);
// Blends opposite edges of the image over 10 pixels, rows then columns.
void apodizePixelStream(Image& p, int n);

// Order 0 and the cosine and sine parts of order 1 of phases 0, 2pi/3, 4pi/3.
void seperateBand(Image* phases[3], int n);

// Full spectrum of a band moved so the bead's centre is the origin, zero
// frequency at (n/2, n/2). 0, or the transform's non-zero status.
int bandTransform(const Image& band, int n, double cx, double cy, std::vector<Complex>& spectrum);

// Transfer of a bead of radius R at frequency rho: 4 pi R^2 J1(x) / x,
// x = 2 pi R rho; 2 pi R^2 at 0.
double beadTransfer(double radius, double rho);
// Divides order 0 by the bead's transfer and order 1 by the mean transfer
// at f + s and f - s, s the pattern's frequency vector.
void beadsizeCompensation(std::vector<Complex>* spectra[3], int n, double celly,
                          double beadDiameter, double linespacing, double angle);

// Mean over each ring r = floor(|offset from (n/2, n/2)|), r = 0 .. n/2.
std::vector<Complex> radialAverage(const std::vector<Complex>& spectrum, int n);

// Rings past the cut-off 2 NA / wavelength become 0 in every band.
void cleanup(std::vector<Complex>* bands[3], int nr, double celly, double numericalAperture,
             double wavelengthNm);

// Rotates order 1's two parts into one (the second becomes 0), the signs
// taken at ring nr/2 - 1 or, when the band limit cleared it, at the last
// ring below it that holds a value.
void otfCorrectInitialPhase(std::vector<Complex>& a1, std::vector<Complex>& a2, int nr);

// Points 0 .. 3 from the line fitted through points 4 .. 19, then divided
// by |C(0)|. Needs 20 points.
void fixOrigin(std::vector<double>& curve);

// Divided by its largest magnitude; from the first value at or below
// `threshold` on, 0.
void normalize(std::vector<double>& curve, double threshold = 0.01);

// Every step from the three phase images to the two curves.
struct Curves {
    std::vector<double> c0, c1;
};
int makeOtf(Image p0, Image p1, Image p2, int n, double celly, double wavelengthNm,
            const Settings& s, Curves& out);

}  // namespace otf
