// Model text read into Straight's object table; the points of every object
// are read forward as a run reads them and a few cross-sections are sampled
// along each path in a small volume.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "straight/straight_geom.h"
#include "straight/straight_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace straight;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<ObjectEntry> table;
    std::istringstream in(text);
    read_model_object_list(in, 0.1f, table);

    static const std::vector<float> voxels(8 * 8 * 4, 1.0f);
    Volume vol;
    vol.nx = vol.ny = 8;
    vol.nz = 4;
    vol.type = kFloat;
    for (int z = 0; z < vol.nz; ++z) vol.sections.push_back(&voxels[size_t(z) * 64]);
    WorldMap map;
    map.spacing[0] = map.spacing[1] = 0.1f;
    map.spacing[2] = 0.2f;

    ModelPointReader reader = ModelPointReader::from_text(text);
    RunStats stats;
    size_t handled = 0;
    for (const ObjectEntry& e : table) {
        if (++handled > 16) break;
        std::vector<float> pts = reader.points(e.number);
        if (pts.size() > size_t(3 * kMaxObjectPoints)) __builtin_trap();
        const int limit = std::min(e.slice_count + 1, 24);
        (void)object_slices(SliceMode::Line2D, 3, limit, 3, pts, vol, map, 0.1f, &stats);
        (void)object_slices(SliceMode::Plane3D, 5, std::min(limit, 4), 3, std::move(pts), vol, map,
                            0.1f, &stats);
    }
    reader.close();
    return 0;
}
