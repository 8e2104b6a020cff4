#pragma once
// Record edits of traced objects: taking back the points a tracing run
// added and replacing an object's points by a traced path.

#include <array>
#include <vector>

#include "modelstore/model_records.h"

namespace modelstore {

// Cuts off everything after `point` on its chain: its successor, the
// successor's chain and the branches beside the successor. `point` ends
// the chain and becomes the current point; labels of the removed points are
// freed. False (nothing changed) when `point` has no successor.
bool cut_after(ModelObject* object, ModelPoint* point);

// Replaces the object's points (its dots stay) by the positions, in order.
// False when the arena ran out (the points added so far stay).
bool replace_points(ModelObject* object, const std::vector<std::array<float, 3>>& positions);

// The one-based position of the point along prev.
int chain_index(const ModelPoint* point);

}  // namespace modelstore
