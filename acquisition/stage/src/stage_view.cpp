// The stage view's state as the program reads it before the stage view is
// built: one panel, no thumbnails, the default Z travel.

#include "stage/stage_view.h"

extern "C" {

int iGetCurrentPanelRow(void) {
    return 0;
}
int iGetCurrentPanelColumn(void) {
    return 0;
}
int iGetCurrentPanelIndex(void) {
    return 0;
}

int iShowStageThumbnails(void) {
    return 0;
}
int iShowStageTrails(void) {
    return 0;
}
int iShowStagePointNumbers(void) {
    return 0;
}

int iMakeStageThumbnail(const uint16_t*, int, int, float, const float*, float, float) {
    return 0;
}

float fGetStageZLowerLimit(void) {
    return -500.0f;
}
float fGetStageZUpperLimit(void) {
    return 500.0f;
}

}  // extern "C"
