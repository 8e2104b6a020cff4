// The table of supported PSF sigmas by pixel size and emission colour.
#pragma once

#include <string>

namespace loccommon {

// The sigma for a pixel size (micrometres) and an emission wavelength
// (nm) from the table file; 0 when the file is missing or holds no
// matching row or range.
double defaultPsfSigma(const std::string& table, double pixelSize, double wavelength);
// The same with the table under the installation base directory.
double defaultPsfSigmaAt(const std::string& base, double pixelSize, double wavelength);

// The photon conversion factor as used: 1.0 when it could not be read or
// is below 0.001.
double usablePhotonFactor(bool read, double value);

}  // namespace loccommon
