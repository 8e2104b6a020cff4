/*
 * Links the polygons of successive sections into numbered objects by counting the pixels they
 * share. build_objects() goes through the sections once, comparing each polygon with the last
 * polygon of every object still within reach in z. A polygon either continues an object or starts
 * a new one through new_object(). The sections must come in ascending z, and their pixel lists
 * must be sorted, since polygon_overlap() walks two lists in step.
 */
#include "shapeassembler/object_build.h"

#include <algorithm>

namespace shapeassembler {

int polygon_overlap(const std::vector<int>& a, const std::vector<int>& b) {
    if (a.empty() || b.empty() || a.back() < b.front() || b.back() < a.front()) return 0;
    // Only the common range of indices can hold shared pixels.
    int count = 0;
    // The test above ensures that a.back() is at least b.front(), so i is a valid index and a[i]
    // can be read below. For {1, 4, 6, 9} and {4, 5, 6} the walk starts at the 4s and counts 2.
    size_t i = size_t(std::lower_bound(a.begin(), a.end(), b.front()) - a.begin());
    size_t j = size_t(std::lower_bound(b.begin(), b.end(), a[i]) - b.begin());
    while (i < a.size() && j < b.size()) {
        if (a[i] < b[j])
            ++i;
        else if (b[j] < a[i])
            ++j;
        else {
            ++count;
            ++i;
            ++j;
        }
    }
    return count;
}

namespace {

int highest_number(const std::vector<BuiltObject>& objects) {
    int n = 0;
    for (const BuiltObject& o : objects) n = std::max(n, o.number);
    return n;
}

void new_object(std::vector<BuiltObject>& objects, const ObjectMember& m) {
    BuiltObject o;
    // One above the highest number in use, so gaps are not refilled; the first object gets 1.
    o.number = highest_number(objects) + 1;
    o.members.push_back(m);
    objects.push_back(std::move(o));
}

// Index of the first largest value; 0 when all are 0.
template <typename Get>
size_t first_largest(size_t count, Get get) {
    size_t best = 0;
    int value = 0;
    for (size_t i = 0; i < count; ++i)
        if (get(i) > value) {
            value = get(i);
            best = i;
        }
    return best;
}

}  // namespace

bool build_objects(const std::vector<SectionPolygons>& sections, int max_z_gap,
                   std::vector<BuiltObject>& objects, const std::function<bool()>& interrupted,
                   const std::function<void(int z)>& working) {
    objects.clear();
    // The pixels of each object's last polygon.
    std::vector<const std::vector<int>*> last;
    for (const SectionPolygons& sec : sections) {
        // An interrupted build returns false and leaves the objects made so far in the list.
        if (interrupted && interrupted()) return false;
        const size_t n = sec.pixels.size();
        if (n == 0) continue;
        if (working) working(sec.z);
        auto member = [&](size_t k) { return ObjectMember{sec.z, sec.section, int(k) + 1}; };
        if (objects.empty()) {
            for (size_t k = 0; k < n; ++k) {
                new_object(objects, member(k));
                last.push_back(&sec.pixels[k]);
            }
            continue;
        }
        // With max_z_gap = 2, an object last seen at z = 3 can be continued at z = 5 but not at z
        // = 6.
        std::vector<size_t> candidates;
        for (size_t i = 0; i < objects.size(); ++i)
            if (sec.z - objects[i].members.back().z <= max_z_gap) candidates.push_back(i);
        const size_t m = candidates.size();
        std::vector<std::vector<int>> table(m, std::vector<int>(n, 0));
        for (size_t r = 0; r < m; ++r)
            for (size_t j = 0; j < n; ++j)
                table[r][j] = polygon_overlap(*last[candidates[r]], sec.pixels[j]);
        // Joins are applied after the table is read, so that this section's
        // new members do not change it.
        std::vector<std::pair<size_t, size_t>> joins;  // (object, polygon)
        std::vector<size_t> fresh;
        for (size_t j = 0; j < n; ++j) {
            // Without candidates the table has no rows, so the lookups below would read outside
            // it.
            if (m == 0) {
                fresh.push_back(j);
                continue;
            }
            // Object and polygon must each be the other's best match, so an object gains at most
            // one polygon per section. If it overlaps two polygons by 30 and 50 pixels, the second
            // may join and the first starts a new object.
            const size_t r = first_largest(m, [&](size_t i) { return table[i][j]; });
            const size_t q = first_largest(n, [&](size_t k) { return table[r][k]; });
            // The share is measured against the new polygon: one of 200 pixels joins with 11
            // shared pixels but not with 10.
            if (q == j && double(table[r][j]) > 0.05 * double(sec.pixels[j].size()))
                joins.emplace_back(candidates[r], j);
            else
                fresh.push_back(j);
        }
        // New objects are numbered in polygon order together with the joins.
        size_t fi = 0, ji = 0;
        for (size_t j = 0; j < n; ++j) {
            if (ji < joins.size() && joins[ji].second == j) {
                objects[joins[ji].first].members.push_back(member(j));
                last[joins[ji].first] = &sec.pixels[j];
                ++ji;
            } else if (fi < fresh.size() && fresh[fi] == j) {
                new_object(objects, member(j));
                last.push_back(&sec.pixels[j]);
                ++fi;
            }
        }
    }
    return true;
}

}  // namespace shapeassembler
