#pragma once
// Joining the polygons of successive sections into 3D objects: each polygon
// joins the object whose last polygon, at most max_z_gap sections earlier,
// overlaps it most, or starts a new object. No X: polygons arrive as sorted
// pixel-index lists.

#include <functional>
#include <vector>

namespace shapeassembler {

struct ObjectMember {
    int z = 0;        // Z index
    int section = 0;  // the image's section number of (z, wave, time)
    int polygon = 0;  // 1-based position in the section's polygon list
};

struct BuiltObject {
    int number = 0;
    std::vector<ObjectMember> members;  // ascending sections, one per section
};

// The polygons of one section in list order, each as its ascending pixel
// indices (y * nx + x).
struct SectionPolygons {
    int z = 0;
    int section = 0;
    std::vector<std::vector<int>> pixels;
};

// Indices of a that also occur in b; both ascending.
int polygon_overlap(const std::vector<int>& a, const std::vector<int>& b);

// Builds the objects of one wavelength and time point from its sections in
// Z order (sections without polygons may be left out). `interrupted` is
// asked before each section; false when it stopped the build, the objects
// made so far kept. `working` is told each section's Z index before it is
// joined.
bool build_objects(const std::vector<SectionPolygons>& sections, int max_z_gap,
                   std::vector<BuiltObject>& objects, const std::function<bool()>& interrupted = {},
                   const std::function<void(int z)>& working = {});

// Corrections of one (wave, time) list. The number of the object that held
// the member (section, polygon), which loses it, or 0.
int remove_member(std::vector<BuiltObject>& objects, int section, int polygon);
// Puts the member into the first object with that number, in section order,
// replacing its member of the same section; false when there is none.
bool put_member(std::vector<BuiltObject>& objects, int number, const ObjectMember& member);

}  // namespace shapeassembler
