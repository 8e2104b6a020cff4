#pragma once
// The display colour of an image's first three wavelengths for colour
// frames, from their values in nm. The movie maker and the TIFF export
// differ only in the order in which wavelengths left without a colour take
// the free ones.

#include <array>

namespace framesave {

enum Colour { kNone = -1, kRed = 0, kGreen = 1, kBlue = 2 };

// The order in which the free colours are handed out.
using FreeOrder = std::array<Colour, 3>;
inline constexpr FreeOrder kRedFirst = {kRed, kGreen, kBlue};
inline constexpr FreeOrder kGreenFirst = {kGreen, kBlue, kRed};

// Colour of wavelength 0, 1 and 2 (kNone past `count`).
std::array<Colour, 3> wavelengthColours(const float* values, int count, const FreeOrder& order);

}  // namespace framesave
