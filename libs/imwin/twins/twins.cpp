// Definitions of the by-reference twins: each forwards to its function.
#include "imwin/imwin.h"

#define IM_TWIN(R, twin, target, params, args) \
    extern "C" R twin params {                 \
        return target args;                    \
    }
#include "imwin/twins.def"
#undef IM_TWIN
