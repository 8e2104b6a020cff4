#pragma once
// Declarations of every by-reference twin (see twins.def).

#ifdef __cplusplus
extern "C" {
#endif

#define IM_TWIN(R, twin, target, params, args) R twin params;
#include "imwin/twins.def"
#undef IM_TWIN

#ifdef __cplusplus
}
#endif
