// By-reference twins of the lens calls.

#include "lvlens/lvlens.h"

extern "C" {

// Forwards each call with a by-reference id to the by-value lens function; a null id becomes 0,
// and the output pointers go through unchanged.
int igetlensinfo_(int* id, char* name, char* type, float* magnification, float* numerical_aperture,
                  float* focal_length, float* working_distance) {
    return LVL_iGetLensInfo(id ? *id : 0, name, type, magnification, numerical_aperture,
                            focal_length, working_distance);
}

// Returns the result of LVL_iGetLensParameters as is, null id included.
int igetlensparameters_(int* id, float* magnification, float* numerical_aperture,
                        float* focal_length, float* working_distance, float* design_rfi) {
    return LVL_iGetLensParameters(id ? *id : 0, magnification, numerical_aperture, focal_length,
                                  working_distance, design_rfi);
}

}  // extern "C"
