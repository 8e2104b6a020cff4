// Named points of a run appended to the file CT_ENGINE_POINTS names.
#include "frame/test_point.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "testpoint/test_point.h"

namespace frame {

void reachPoint(const char* point) {
    CTReachTestPoint("CT_ENGINE_POINTS", point);
    const char* hold = std::getenv("CT_ENGINE_HOLD_AT");
    if (hold && point && std::strcmp(hold, point) == 0) ::pause();
}

}  // namespace frame
