// PSF sigma table look-up.
#include "loccommon/psf_sigma.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace loccommon {
namespace {

struct Range {
    double low = 0, high = 0;
    bool holds(double w) const { return w >= low && w <= high; }
};

void readRange(const char* line, Range& range) {
    const char* blank = std::strchr(line, ' ');
    if (!blank) return;
    const char* text = blank + 1;
    range.low = std::atof(text);
    const char* dash = std::strchr(text, '-');
    range.high = dash ? std::atof(dash + 1) : 0.0;
}

}  // namespace

double defaultPsfSigma(const std::string& table, double pixelSize, double wavelength) {
    std::FILE* f = std::fopen(table.c_str(), "r");
    if (!f) return 0;
    Range green, red, ir;
    double rows[10][4];
    int count = 0;
    char line[50];
    while (std::fgets(line, sizeof line, f)) {
        if (line[0] == '#') {
            if (std::strstr(line, "GREEN"))
                readRange(line, green);
            else if (std::strstr(line, "RED"))
                readRange(line, red);
            else if (std::strstr(line, "IR"))
                readRange(line, ir);
            continue;
        }
        double v[4];
        if (count < 10 && std::sscanf(line, "%lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3]) == 4) {
            std::memcpy(rows[count++], v, sizeof v);
        }
    }
    std::fclose(f);
    for (int i = 0; i < count; ++i) {
        if (std::fabs(rows[i][0] - pixelSize) < 0.1 * pixelSize) {
            if (green.holds(wavelength)) return rows[i][1];
            if (red.holds(wavelength)) return rows[i][2];
            if (ir.holds(wavelength)) return rows[i][3];
            return 0;
        }
    }
    return 0;
}

double defaultPsfSigmaAt(const std::string& base, double pixelSize, double wavelength) {
    return defaultPsfSigma(base + "/config/LocalizationPSFSigma.txt", pixelSize, wavelength);
}

double usablePhotonFactor(bool read, double value) {
    return read && value >= 0.001 && std::isfinite(value) ? value : 1.0;
}

}  // namespace loccommon
