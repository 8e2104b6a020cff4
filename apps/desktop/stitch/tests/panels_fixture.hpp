/*
 * Writes a synthetic nine-panel, three-channel image file for the Stitch tests to read, and gives
 * the size its stitched result must have. A pixel's value depends on its place in the whole image
 * and its channel, so neighbouring panels hold equal values where they overlap. The file is
 * complete only when write_panels returns true.
 */
#pragma once
// A 3 x 3 panel scan of three wavelengths cut with 10 % overlap from one
// known image, each panel's stage position in extended-header values 2 and 3.

#include <string>
#include <vector>

#include "imwin/imfile.h"

namespace stitch_test {

// Neighbours share 48 - 43 = 5 columns or 40 - 36 = 4 rows, and the joined image is 134 x 112.
constexpr int kPanelX = 48, kPanelY = 40, kStepX = 43, kStepY = 36;
constexpr float kPixel = 0.125f;
// The unreduced, unrotated output.
constexpr int kStitchedX = kPanelX + 2 * kStepX, kStitchedY = kPanelY + 2 * kStepY;

inline bool write_panels(const std::string& path, int stream = 21) {
    if (IMOpen(stream, path.c_str(), "new") != 0) return false;
    if (IMCrHdr3(stream, kPanelX, kPanelY, 1, 3, 1, 9, 0, 6) != 0) return false;
    IMAlDel2(stream, kPixel, kPixel, 0.25f);
    const float waves[3] = {452.4f, 525.6f, 617.0f};
    IMAlWav(stream, 3, waves);
    IMAlCon(stream, 1);
    std::vector<float> section(size_t(kPanelX) * kPanelY);
    for (int w = 0; w < 3; ++w)
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                const int p = r * 3 + c;
                for (int y = 0; y < kPanelY; ++y)
                    for (int x = 0; x < kPanelX; ++x) {
                        const int gx = c * kStepX + x, gy = r * kStepY + y;
                        section[size_t(y) * kPanelX + x] = float(200 + 7 * gx + 3 * gy + 50 * w);
                    }
                // Positions are pixel offsets times the pixel size: columns lie at 500, 505.375
                // and 510.75.
                IMAlExHdrValueZWTP(stream, 0, w, 0, p, 2, 500.0 + c * kStepX * double(kPixel));
                IMAlExHdrValueZWTP(stream, 0, w, 0, p, 3, 800.0 + r * kStepY * double(kPixel));
                if (IMPosnZWTP(stream, 0, w, 0, p) != 0 || IMWrSec(stream, section.data()) != 0)
                    return false;
            }
    const int rc = IMWrHdr2(stream, 1);
    IMClose(stream);
    return rc == 0;
}

}  // namespace stitch_test
