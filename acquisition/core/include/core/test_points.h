#pragma once
// Named points the program reaches, for test drivers that cannot see them on
// the screen: with K3D_TEST_POINTS naming a file, each point appends its name
// as one line. Without the variable nothing is written.

#ifdef __cplusplus
extern "C" {
#endif

void vReachTestPoint(const char* point);

#ifdef __cplusplus
}
#endif
