#pragma once
// Model files of built objects: solids stitched from the contours of
// successive members, strings of points round each member, and the colour
// of each object. No X: contours arrive in world positions.

#include <array>
#include <string>
#include <vector>

namespace shapeassembler {

using Point3 = std::array<float, 3>;
using Contour = std::vector<Point3>;
using Triangle = std::array<Point3, 3>;

// The band of triangles joining contour a (the one walked) to contour b.
std::vector<Triangle> band_triangles(const Contour& a, const Contour& b);

// A face through every point in order, the last closing it.
std::string face_text(const Contour& points);
std::string triangle_text(const Triangle& t);

// The solid's lines for member k of an object: the start cap before the
// first member, the band to the next member when both contours exist (the
// contour with more points walks; on equal counts the next one), the end
// cap after the last. An empty contour is a member whose polygon is gone.
std::string solid_member_text(const std::vector<Contour>& members, size_t k);
// The points of one member's contour, its first point repeated at the end.
std::string points_member_text(const Contour& contour);

// "#MODEL_FILE", dimension and centre (both the image centre's world
// position) and the two comment lines.
std::string model_header(const Point3& centre);
std::string model_object_line(int number, int colour);

// Colour of an object: its wavelength's code when colouring by wave, else
// (number mod 11) + 1.
int object_colour(bool by_wave, const int codes[5], int wave, int number);
// Colour codes of the wavelengths of an image file (not a window).
void wave_color_codes_from_waves(const float* waves, int nw, int codes[5]);
// Codes still 0 among the first `considered` get the first of 6, 3, 5, 11
// that none of them has yet.
void fill_free_colour_codes(int considered, int codes[5]);

}  // namespace shapeassembler
