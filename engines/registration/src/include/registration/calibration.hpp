#pragma once
// The calibration runs and the landmark tools they share: focus image
// selection, landmark statistics, the bead fit, the landmark search and the
// pairing of two landmark lists.

#include <cstdint>
#include <string>
#include <vector>

#include "math/lsqcurvefit.hpp"
#include "math/matrix.hpp"
#include "math/matrix_utils.hpp"
#include "registration/lvimg.hpp"
#include "registration/warp_map.hpp"

// Set from the command line; only read by the runs.
extern bool g_verboseFlg;
extern bool g_diagnosticFlg;

using PeakList = std::vector<PeakInfo>;

// Focus image selection and landmark helpers.
// The plane of channel c (time point 0) of largest positive normalised
// variance; 0 when one was chosen, 1 when none (out untouched). A
// non-square image is refused with a message and 1.
int getfocusimage(int c, const LVFileInfo& info, math::Matrix& out, int& plane);
double getVar(const math::Matrix& m);
// First maximum in row-major order; NaN at (-1, -1) for an empty matrix.
double findMaxValue(const math::Matrix& m, double& value, int& row, int& col);
// Index of the first largest element; -1 for an empty vector.
int maxIndex(const math::VectorI& v);
double norm(double a, double b);
void createGaussian(math::Matrix& out, int n, double mu, double sigma);
// trunc((end - start) / step) values from start; empty when that is below 1.
math::Vector genRange(math::Vector& out, double start, double step, double end);
// math::hist of the elements >= 0 (positive) or < 0, NaN left out.
void hist(bool positive, const math::Matrix& m, const math::Vector& bins, math::VectorI& counts);
int findMinMaxBin(const math::VectorI& counts, const math::Vector& bins, double& first,
                  double& last, double& fullest);
void addAngleMask(math::Matrix& m, const math::Matrix& angles, double a, double b, double d);
void centroidStats(const PeakList& list, double& meanAmp, double& stdAmp, double& meanSigma,
                   double& stdSigma, double& meanBg, double& stdBg);
math::Matrix centroidxy(const PeakList& list);

// The bead model and its fit over the pixels of a disc.
math::Vector fitfcn(const math::Vector& x, const math::Matrix& positions);
math::Vector peakfitfcn_4C(const math::Matrix& image, int radius, const math::Vector& x0,
                           const math::Vector& lower, const math::Vector& upper,
                           const math::OptionList& options);
// The samples peakfitfcn_4C would fit (positions row, column and values).
void discSamples(const math::Matrix& image, int radius, double r0, double c0,
                 math::Matrix& positions, math::Vector& values);

// Landmark search of one focus image; kind 1 reference, 2 warped. 1 when
// the list is final (pass 2 ran or a perfect grid made it unnecessary), 0
// when the grid directions are not 90 degrees apart.
int locate4c(const math::Matrix& image, int kind, PeakList& peaks);

// Mutual nearest neighbours of two landmark lists, in reference order.
int matchGlobal4c(const PeakList& warped, const PeakList& reference, int imageSize,
                  WarpCorrection& correction);
int match4c(const PeakList& first, const PeakList& second, double value1, double value2);

// The map creation run: 0, 100 or 101; ends the process with 1 on bad input
// or when the map cannot be written.
int create4c(const char* input, const char* output, int channel, const char* statusFile);

// The dewarping run: 1 when the dewarped image was written (under the output
// path, or the input's name less three characters + "_<ref>_dewarp.lv"), -1
// after a message when the map, the input or a library call fails (no output
// is left). Ends the process with 1 when the input cannot be opened.
int align4c(const char* input, const char* output, const char* mapPath, unsigned column,
            unsigned row, const char* statusFile);

// The map assessment run: locates the landmarks of every non-reference
// channel and of the reference channel of a dewarped image and pairs them
// with match4c. 1, or -1 after a message for an unreadable map or a
// non-square image. Ends the process with 1 when the image cannot be opened.
int diagnose4c(const char* input, const char* mapPath, const char* statusFile);
