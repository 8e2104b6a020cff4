#pragma once
// Records of the interpolators shared between the library's own sources.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "nn/nn.h"

// Checks of the triangulation's records, live in every build.
#define NND_REQUIRE(cond, text)                                                                   \
    do {                                                                                          \
        if (!(cond)) {                                                                            \
            std::fprintf(stderr, "lib/nndelaunay: %s: Assertion `%s' failed.\n", __func__, text); \
            std::abort();                                                                         \
        }                                                                                         \
    } while (0)

struct nnpi {
    delaunay* d;      // borrowed
    delaunaywork* w;  // borrowed
    double wmin;      // smallest admissible weight
    long n;           // points interpolated so far
    long ncircles;    // triangles of the last circumcircle search
    long nvertices;   // natural neighbours holding a weight
    long nallocated;  // length of vertices and weights
    int* vertices;
    double* weights;
    double dx;  // perturbation steps
    double dy;
    hashtable* bad;   // pending edges of Sibson's rule, or NULL
    uint64_t random;  // state of the perturbation generator
};

struct nnhpi {
    nnpi* nnpi_;            // owned
    hashtable* ht_data;     // (x, y) -> the triangulation's point
    hashtable* ht_weights;  // (x, y) of a query -> its weights
    long n;                 // points interpolated
};
