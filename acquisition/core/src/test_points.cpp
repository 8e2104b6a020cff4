// Named points appended to the file K3D_TEST_POINTS names.
#include "core/test_points.h"

#include "testpoint/test_point.h"

void vReachTestPoint(const char* point) {
    CTReachTestPoint("K3D_TEST_POINTS", point);
}
