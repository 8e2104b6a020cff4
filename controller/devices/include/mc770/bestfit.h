#pragma once
// Least-squares fit of a coordinate conversion table to pairs of known
// virtual coordinates and measured stage positions.

#include "mc770/coord.h"
#include "mc770/gauge_list.h"

extern "C" {

// Fits a table of type 1, 2 or 3 whose virtual-to-stage conversion maps the
// source (virtual) points onto the reference (stage) points, weighting each
// pair by the source value taken as its uncertainty (at least 0.0001), and
// stores it in slot `table`; *mean_error is the weighted distance sum per
// pair. A pair takes part when both lists include it. Type 3 starts its
// ripple from the frequencies and phases slot `table` holds (none: the
// ripple stays zero). Returns 1 without
// touching the slot for another type or fewer than 51 pairs, 0 otherwise.
int QS_iBestFitCoordTransform(int table, int type, const GaugePointList* reference,
                              const GaugePointList* source, double* mean_error);

// Gauss-Jordan elimination with full pivoting: a (order m, rows of 17) is
// replaced by its inverse, b (m rows of n right-hand sides) by the solutions.
// Returns 1 when no pivot could be found, 0 otherwise (a singular matrix
// still returns 0 with its messages printed).
int GAUSSJ(double (*a)[17], int m, double* b, int n);

}  // extern "C"
