#pragma once
// From a conditioned PSF volume to the stored OTF table: the in-place 3D
// transform with its diagnostic amplitude image, power summaries, phase
// centring on the PSF peak, rotational averaging with its noise corrections
// and normalisation, and the resolution limits.
//
// The volume holds nxp x ny x nz doubles, x fastest (nxp = nxr + 2, nxr the
// transformed row length; all even). After the transform the same memory
// holds (nxp/2) x ny x nz complex doubles (re, im), kx index k fastest, then
// ky index j and kz index i, both in transform order. The 2D tables are
// nz x nr, kz position i fastest, then kr row j (element j * nz + i).

#include <complex>
#include <string>
#include <vector>

namespace otf {

// Frequency steps in cycles per micrometre.
struct FrequencySteps {
    double dkx = 0, dky = 0, dkz = 0;
    double dkr() const { return (dkx + dky) / 2; }
};

// Minimum, maximum and mean of a stored table.
struct TableStats {
    double min = 0, max = 0, mean = 0;
};

// Folder of the diagnostic image: the user's private folder of the suite
// (IWGetPrivateDirectory), "" when that cannot be had.
std::string diagnostic_folder();

// Forward (job -1) 3D transform in place: each plane's real 2D transform,
// then every z column scaled by 1/((nxp/2) * ny * nz) and by the tent
// max(1 - |nz/2 - z|/(nz/2), 0) (1-based z) and transformed. spacing is the
// PSF's (dx, dy, dz) in micrometres; steps receives (dkx, dky, dkz). Writes
// the diagnostic image "otf3d.lv" into diagnostic_folder() on stream
// `diagnostic_stream`, under a temporary name renamed over the old image
// when complete (skipped silently when it cannot be created, or when the
// name is held by something else than a regular file).
// Returns 0, or 255 after one line on stderr: nz >= 2049, an odd size, or a
// failed work allocation or transform initialisation.
int fft3d(int job, double* volume, int nxp, int ny, int nz, const float spacing[3],
          FrequencySteps& steps, int diagnostic_stream = 3);

// Sums |re| and |im| over n complex values (re, im pairs) and prints the
// total real and imaginary power and, when their sum is not 0, the real
// fraction in percent.
void comparerealimag(const double* values, long n);

// Multiplies element (k, j, i) of the transformed volume by exp(-i theta),
// theta = 2 pi (px k / nxr + py j / ny + pz i / nz), the indices as stored;
// (px, py, pz) is the peak in 1-based voxel coordinates.
void fspaceshift(double* volume, int nxp, int ny, int nz, double px, double py, double pz);

// Rows of the 2D tables.
int radial_rows(int nxp, int ny);

// Rotational average of the transformed volume into H (complex) and A
// (moduli), nz x nr each, with the white-noise and axis-line corrections,
// the origin rule of `ratio` and normalisation to a maximum of 1.
// out_steps receives (dkz, dkr, 1.0); stats are A's after scaling.
// Returns 0, or 1 after "ERROR: the pixel sizes are invalid." (a step not
// > 0) or "ERROR: the XY image dimensions are invalid." (nz < 1 or nr < 2)
// on stderr; H and A are then cleared.
int radialaverage(const double* volume, int nxp, int ny, int nz, const FrequencySteps& steps,
                  std::vector<std::complex<double>>& H, std::vector<double>& A, int nr,
                  float out_steps[3], TableStats& stats, double ratio);

// The corrections radialaverage applies, exposed for their own tests.
// White-noise offset: the mean over kz positions int(0.45 nz + 1) ...
// int(0.55 nz + 1) in kr rows 1 ... int(0.1 nr + 1) (1-based) subtracted
// from every element; the real form floors its results at 0.
void subtractwhitenoise_z(std::vector<std::complex<double>>& H, int nz, int nr);
void subtractwhitenoise_d(std::vector<double>& A, int nz, int nr);
// Axis-line noise on rows of n reals (nr rows): rows 1 and 2 lose their own
// mean over positions int(0.45 n) ... int(0.55 n); position 1 loses the mean
// over rows int(0.9 nr) ... nr; every result is floored at 0.
void rmpixelnoise(double* table, int n, int nr);
// Origin value by the ratio rule, then scaling by 1 / maximum.
TableStats scalerealimage(std::vector<double>& A, int nz, int nr, double ratio);
TableStats scalecmplximage(std::vector<std::complex<double>>& H, int nz, int nr, double ratio);

// Resolution limit indices on A with the threshold tau: ikr the last row
// (1-based) whose kz = 0 value exceeds tau, ikz the longest run of values
// >= tau from kz = 0 over the rows about ikr / 2 (at most nz/2 - 1); both at
// least 1.
void calculateresolution(const std::vector<double>& A, int nz, int nr, double tau, int& ikr,
                         int& ikz);

}  // namespace otf
