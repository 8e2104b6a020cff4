/*
 * Edits finished objects by taking a polygon out of its object or putting one in, holding members
 * in ascending section order with one per section.
 */
#include <algorithm>

#include "shapeassembler/object_build.h"

namespace shapeassembler {

int remove_member(std::vector<BuiltObject>& objects, int section, int polygon) {
    for (BuiltObject& o : objects) {
        auto it = std::find_if(o.members.begin(), o.members.end(), [&](const ObjectMember& m) {
            return m.section == section && m.polygon == polygon;
        });
        if (it == o.members.end()) continue;
        // The object stays in the list even when this was its last member.
        o.members.erase(it);
        return o.number;
    }
    return 0;
}

bool put_member(std::vector<BuiltObject>& objects, int number, const ObjectMember& member) {
    auto o = std::find_if(objects.begin(), objects.end(),
                          [&](const BuiltObject& b) { return b.number == number; });
    if (o == objects.end()) return false;
    auto& members = o->members;
    // Relies on the ascending order. With sections 2 and 4, a member of section 3 goes in before
    // 4, while one of section 4 replaces the old. Other objects are not searched for the same
    // polygon.
    auto at = std::find_if(members.begin(), members.end(),
                           [&](const ObjectMember& m) { return m.section >= member.section; });
    if (at != members.end() && at->section == member.section)
        *at = member;
    else
        members.insert(at, member);
    return true;
}

}  // namespace shapeassembler
