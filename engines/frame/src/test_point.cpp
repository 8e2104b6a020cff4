// Named points of a run appended to the file CT_ENGINE_POINTS names.
#include "frame/test_point.hpp"

#include "testpoint/test_point.h"

namespace frame {

void reachPoint(const char* point) {
    CTReachTestPoint("CT_ENGINE_POINTS", point);
}

}  // namespace frame
