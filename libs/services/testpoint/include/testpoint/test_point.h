#pragma once
// Named points a program reaches: with the environment variable `variable`
// naming a file, each point appends its name to it as one line. Without the
// variable nothing is written.

#ifdef __cplusplus
extern "C" {
#endif

void CTReachTestPoint(const char* variable, const char* point);

#ifdef __cplusplus
}
#endif
