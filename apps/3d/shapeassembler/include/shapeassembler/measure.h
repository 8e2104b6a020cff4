#pragma once
// Pixel statistics of section polygons and built objects, the rows of the
// 2D and 3D measurement tables, and the object list file's text.

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "shapeassembler/object_build.h"

namespace shapeassembler {

struct PolygonStats {
    int pixels = 0;
    float sum = 0, x = 0, y = 0, xv = 0, yv = 0;
};

// The statistics of one polygon's pixel list over a section of nx columns;
// a negative index is counted but adds nothing.
PolygonStats measure_polygon(const std::vector<int>& pixels, const float* section, int nx);

// One row of the 2D table (z 0-based, polygon 1-based).
std::string table2d_row(int z, int polygon, const PolygonStats& s, const float spacing[3]);

struct ObjectSums {
    long pixels = 0;
    double sum = 0, x = 0, y = 0, z = 0, xv = 0, yv = 0, zv = 0;
};
using StatsLookup = std::function<const PolygonStats*(int section, int polygon)>;
// Sums over the members of the objects, each Z between two members adding
// the linear interpolation of their values.
ObjectSums object_sums(const std::vector<const BuiltObject*>& objects, const StatsLookup& stats);
// One row of the 3D table.
std::string table3d_row(int number, const ObjectSums& s, const float spacing[3]);

// Object lists of (wave, time) pairs.
using PairKey = std::pair<int, int>;
using ObjectLists = std::map<PairKey, std::vector<BuiltObject>>;

// The "#OBJECT_FILE" text of the pairs in order; Z indices are written plus
// z_start.
std::string write_object_list(const std::vector<PairKey>& pairs, const ObjectLists& lists,
                              int z_start);

enum class ListKind { Object, Polygon, Model, Unknown };
ListKind object_list_kind(const std::string& text);

// Reads the words of an object list into `lists` (the pairs read are
// replaced); Z indices are read back minus z_start. section_of gives the
// image's section of (z, wave, time). Returns the number of objects read.
int read_object_list(const std::string& text, int z_start,
                     const std::function<int(int z, int w, int t)>& section_of, ObjectLists& lists);

}  // namespace shapeassembler
