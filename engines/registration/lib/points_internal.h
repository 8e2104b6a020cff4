#pragma once
// Reading points from an open stream, the body of points_read.

#include <cstdio>

#include "nn/nn.h"

// Reads "x y [z]" lines from f (left open); dim 2 or 3, else no points.
void points_read_stream(FILE* f, int dim, int* n, point** points);
