// Deferred stage moves of the stage view.
#include "stage/pending_moves.h"

extern "C" {

int iFlushPendingLMC(void) {
    return 0;
}

}  // extern "C"
