/*
 * Cuts a traced chain back to a chosen point, or refills an object from a list of positions.
 * Cutting repairs the object's count and end links itself, and touches the model's index and
 * length only for the current object; refilling leaves the bookkeeping to the store's delete and
 * add calls.
 */
#include "modelstore/trace_edits.h"

#include "imwin/session.h"
#include "modelstore/model_store.h"

namespace modelstore {

bool cut_after(ModelObject* object, ModelPoint* point) {
    if (!object || !point || !point->next) return false;
    ModelPoint* follower = point->next;
    int removed = 0;
    count_points(follower, &removed);
    // Free the labels of the removed points.
    std::vector<ModelPoint*> stack{follower};
    while (!stack.empty()) {
        ModelPoint* p = stack.back();
        stack.pop_back();
        if (p->label) IWFreeSHM(p->label);
        p->label = nullptr;
        if (p->next) stack.push_back(p->next);
        if (p->branch) stack.push_back(p->branch);
    }
    object->point_count -= removed;
    point->next = nullptr;
    object->current_point = point;
    // The cut may lie on a branch, so the main chain's end is looked up again from the first
    // point.
    object->last_point = chain_end(object->first_point);
    ModelState& m = model();
    if (object == m.current_object) {
        m.current_point_index = chain_index(point);
        update_object_length();
    }
    return true;
}

bool replace_points(ModelObject* object, const std::vector<std::array<float, 3>>& positions) {
    if (!object) return false;
    delete_point_list(object);
    for (const auto& p : positions)
        if (!add_point(p.data(), object)) return false;
    return true;
}

int chain_index(const ModelPoint* point) {
    int n = 0;
    for (; point; point = point->prev) ++n;
    return n;
}

}  // namespace modelstore
