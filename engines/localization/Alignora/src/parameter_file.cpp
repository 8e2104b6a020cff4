// Lines of the alignment parameter file, its text and its reader.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "alignora/alignora.hpp"

namespace alignora {

// Scales the pixel values to physical units: errors and centre by dx and dy, the focus offset by
// dz. The shift is p[6] and p[7] in the affine model but p[4] and p[5] otherwise, so it lands in
// fields 13 and 14 or in 11 and 12. The other model parameters are stored as they are.
ParameterLine channelLine(double wavelength, int affine, double err1, double err2, int focusOffset,
                          const double* p, double dx, double dy, double dz) {
    ParameterLine line{};
    line[0] = wavelength;
    line[1] = affine ? 1 : 0;
    line[2] = err1 * dx;
    line[3] = err1 * dy;
    line[4] = err2 * dx;
    line[5] = err2 * dy;
    line[6] = focusOffset * dz;
    for (int k = 0; k < kModelParameters; ++k) line[7 + k] = p[k];
    line[7] *= dx;
    line[8] *= dy;
    if (affine) {
        line[13] *= dx;
        line[14] *= dy;
    } else {
        line[11] *= dx;
        line[12] *= dy;
    }
    return line;
}

// Gives the image size and spacings that adaptAlignmentParameter later reads back from the last
// line; fields not set here stay 0.
ParameterLine referenceLine(double wavelength, int affine, int nx, int ny, double dx, double dy,
                            double dz) {
    ParameterLine line{};
    line[0] = wavelength;
    line[1] = affine ? 1 : 0;
    line[7] = nx;
    line[8] = ny;
    line[9] = dx;
    line[10] = dy;
    line[11] = dz;
    return line;
}

std::string formatAlignmentParameter(const std::vector<ParameterLine>& lines) {
    std::string text;
    char field[512];
    for (size_t k = 0; k < lines.size(); ++k) {
        if (k > 0) text += '\n';
        for (int i = 0; i < kLineValues; ++i) {
            if (i > 0) text += ' ';
            // 14 is a minimum width, so a large number widens its field. Even the largest double
            // needs about 320 characters, which fits the buffer.
            std::snprintf(field, sizeof field, "%14.8f", lines[k][i]);
            text += field;
        }
    }
    return text;
}

bool parseAlignmentParameter(const std::string& text, std::vector<ParameterLine>& lines) {
    // Numbers are read in groups of 27 whatever the line breaks; the last
    // number must end the text, as a scanf reader that stops at the end of
    // the file would have it.
    const char* at = text.c_str();
    const char* end = at + text.size();
    // strtof stops at a NUL, so one inside the text would be taken for the end of the data.
    if (text.find('\0') != std::string::npos) return false;
    while (true) {
        ParameterLine line{};
        for (int i = 0; i < kLineValues; ++i) {
            while (at < end && std::isspace(static_cast<unsigned char>(*at))) ++at;
            // Reached for an empty text, an incomplete group and also white space after the last
            // number.
            if (at == end) return false;
            char* next = nullptr;
            const float value = std::strtof(at, &next);
            // A value that is not a finite number is no parameter: it would
            // place every resampled pixel outside the image.
            if (next == at || !std::isfinite(value)) return false;
            line[i] = value;
            at = next;
        }
        // Lines are appended and stay there when a later group fails, so the result is only
        // meaningful on true and for a vector that started empty.
        lines.push_back(line);
        if (at == end) return true;
    }
}

}  // namespace alignora

namespace alignora {

// Cuts toward zero, 2.9 to 2 and -2.9 to -2. Converting a double outside the int range is
// undefined, hence the limits and the NaN case first.
int cutToInt(double value) {
    if (std::isnan(value)) return 0;
    if (value <= double(INT_MIN)) return INT_MIN;
    if (value >= double(INT_MAX)) return INT_MAX;
    return int(value);
}

void adaptAlignmentParameter(std::vector<ParameterLine>& lines, int nx, int ny, double dx,
                             double dy, double dz) {
    if (lines.empty()) return;
    // The last line must be the reference line: it supplies the model kind and the calibration
    // size and spacing, and is itself left unchanged.
    const ParameterLine& last = lines.back();
    const int affine = last[1] != 0 ? 1 : 0;
    const int columns = cutToInt(last[7]), rows = cutToInt(last[8]);
    const double dxc = last[9], dyc = last[10];
    for (size_t k = 0; k + 1 < lines.size(); ++k) {
        ParameterLine& line = lines[k];
        // Keeps the centre's physical distance from the image middle. With 26.0 stored at 0.1 for
        // 512 columns, 260 - 256 = 4 pixels; at spacing 0.2 that is 2, and in 256 columns the
        // centre becomes 130.
        line[7] = (line[7] / dxc - columns * 0.5) * (dxc / dx) + nx * 0.5;
        line[8] = (line[8] / dyc - rows * 0.5) * (dyc / dy) + ny * 0.5;
        if (affine) {
            line[13] /= dx;
            line[14] /= dy;
        } else {
            line[11] /= dx;
            line[12] /= dy;
        }
        line[6] /= dz;
    }
}

int cropSections(const std::vector<int>& offsets, int nz, std::vector<int>& first,
                 std::vector<int>& last) {
    first.assign(offsets.size(), 0);
    last.assign(offsets.size(), nz - 1);
    if (offsets.empty()) return nz;
    const int minOff = *std::min_element(offsets.begin(), offsets.end());
    const int maxOff = *std::max_element(offsets.begin(), offsets.end());
    const long span = long(maxOff) - minOff;
    // With a span of nz or more no section is shared by all channels, so each keeps its full
    // range.
    if (!(nz > 1 && nz > span)) return nz;
    for (size_t k = 0; k < offsets.size(); ++k) {
        // Every range gets nz - span sections. Offsets 2, -1, 0 with nz 20 have span 3 and give 3
        // to 19, 0 to 16 and 1 to 17.
        first[k] = offsets[k] - minOff;
        last[k] = nz - 1 - (maxOff - offsets[k]);
    }
    return int(nz - span);
}

}  // namespace alignora
