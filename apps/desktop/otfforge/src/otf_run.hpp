#pragma once
// "Convert PSF to OTF" without its window: the sub-image and roll-off
// rules, the tramblex command (its printed line and its argument words),
// and running it as a child without a shell.

#include <string>
#include <vector>

namespace otfforge {

struct SubImage {
    int cx = 0, cy = 0, sx = 0, sy = 0;
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

// The whole PSF of nx x ny, centred.
SubImage FullImage(int nx, int ny);
// Brings centre and size inside the image for roll-off r; sets the bounds.
void CheckSubImage(SubImage& s, int rolloff, int nx, int ny);
// A roll-off below 0 or above nx / 4 becomes 8.
int CheckRolloff(int rolloff, int nx);

struct Command {
    std::string base;  // the base folder
    std::string psf, otf;
    int rolloff = 8;
    bool confocal = false, pixelFilter = true;
    SubImage sub;
    int lens = 0;
};

// The line printed after "tramblex command:".
std::string CommandLine(const Command& c);
// The same words as arguments, the empty texts left out.
std::vector<std::string> CommandWords(const Command& c);
// Runs the words (the first is the program) and waits; the wait status, or
// -1 when no child could be made. A program that cannot be started exits 127.
int Run(const std::vector<std::string>& words);

}  // namespace otfforge
