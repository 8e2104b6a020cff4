#ifndef NN_NN_H
#define NN_NN_H
/* Interpolation of scattered 2D data: natural-neighbour (Sibson and
 * non-Sibsonian) and linear interpolators over a Delaunay triangulation of
 * the data, the triangulation's circumcircle search and extrapolation, and
 * utilities for point arrays. Records are passed by pointer; every record
 * has a create and a destroy function, and a borrowed record (triangulation,
 * work area) is never freed by its borrower. Arrays handed out by the point
 * utilities are malloc'ed and freed by the caller with free(). Fatal errors
 * end the process through nn_quit. */

#include "nn/hash.h"
#include "nn/istack.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A data or query point; z is the value. */
typedef struct {
    double x;
    double y;
    double z;
} point;

/* A circle: centre and radius. */
typedef struct {
    double x;
    double y;
    double r;
} circle;

typedef struct {
    long long vids[3]; /* vertex indices, counter-clockwise */
} triangle;

typedef struct {
    long long tids[3]; /* triangle across the edge opposite vertex k; -1 on the boundary */
} triangle_neighbours;

/* A triangulation of the data: points 0..3 are the corners of an enclosing
 * rectangle (value 0), points 4.. the data in input order. Read-only after
 * delaunay_build; many threads may read it at once. */
typedef struct delaunay {
    long npoints;
    point* points;
    double xmin; /* bounds of the data points only */
    double xmax;
    double ymin;
    double ymax;
    long ntriangles;
    triangle* triangles;
    circle* circles;
    triangle_neighbours* neighbours;
    int* n_point_triangles;     /* triangles using each point */
    int** point_triangles;      /* their indices, ascending; NULL for none */
    long nedges;                /* boundary edges */
    long long* edges;           /* pairs (triangle, k): neighbour k is missing */
    long nmerged;               /* data sites that coincide with an earlier one */
    long* merged;               /* pairs (site, the earlier point it coincides with) */
    circle* corner_circles[4];  /* circles of point_triangles[k] of corner k, side by side */
    int* point_triangles_block; /* storage of the point_triangles lists */
} delaunay;

/* Per-thread working area of the searches of one triangulation. */
typedef struct delaunaywork {
    int* flags;    /* one mark per triangle, 0 between searches */
    long last_tri; /* start of the last search, -1 at first */
    istack* t_in;  /* pending triangles */
    istack* t_out; /* result of the last search */
    int nflags;
    int nflagsallocated;
    int* flagids; /* triangles marked during a search */
    double* z;    /* replacement values, one per point, or NULL */
} delaunaywork;

typedef struct nnpi nnpi;
typedef struct nnhpi nnhpi;
typedef struct lpi lpi;

/* Settings: the weighting rule (0 Sibson, 1 non-Sibsonian), diagnostics on
 * standard error, and the one vertex whose weight the diagnostics report
 * (-1: all). */
extern int nn_rule;
extern int nn_verbose;
extern long nn_test_vertice;

/* Flushes standard output, writes "  error: libnn: " and the message to
 * standard error and exits with status 1. */
void nn_quit(const char* format, ...) __attribute__((noreturn, format(printf, 1, 2)));

/* Circumcircle of three points: 1, or 0 with c all NaN for collinear
 * points. */
int circle_build1(circle* c, point* p1, point* p2, point* p3);
/* The same for trial circles: a radius beyond 1e7 times the points' spread
 * gives a NaN centre (the points are numerically collinear). */
int circle_build2(circle* c, point* p1, point* p2, point* p3);
int circle_contains(circle* c, point* p);

/* Reads "x y [z]" lines of a file (NULL, "stdin" or "-": standard input);
 * dim is 2 (z NaN) or 3. An unreadable file ends the process. */
void points_read(char* fname, int dim, int* n, point** points);
/* 1 when the token starts with a number, stored in *value; else 0, NaN. */
int str2double(char* token, double* value);
/* Fills each bound that is given and NaN; then widens computed ranges by zoom. */
void points_getrange(int n, point points[], double zoom, double* xmin, double* xmax, double* ymin,
                     double* ymax);
void points_generate(double xmin, double xmax, double ymin, double ymax, int nx, int ny, int* nout,
                     point** pout);
/* Replaces the points by the means of clusters of path length <= rmax. */
void points_thinlin(int* n, point** points, double rmax);
/* Replaces the points by the means of the non-empty cells of an nx x ny grid. */
void points_thingrid(int* n, point** points, int nx, int ny);
double points_scaletosquare(int n, point* points);
void points_scale(int n, point* points, double k);
int compare_int(const void* a, const void* b);

/* Triangulation of np points; segments and holes are not supported (pass 0
 * and NULL). NULL, after a line on standard error, for no points or a
 * degenerate triangle. */
delaunay* delaunay_build(long np, point points[], int ns, int segments[], int nh, double holes[]);
void delaunay_destroy(delaunay* d); /* accepts NULL */
delaunaywork* delaunaywork_create(delaunay* d);
void delaunaywork_destroy(delaunaywork* w); /* accepts NULL */
/* A triangle containing p, walking from seed; -1 outside the data bounds or
 * when the walk leaves the triangulation. */
int delaunay_xytoi(delaunay* d, point* p, long seed);
/* The triangles whose circumcircles contain p, ascending; *out is the work
 * area's, valid until its next search. */
void delaunay_circles_find(delaunay* d, delaunaywork* w, point* p, long* n, int** out);
/* Gives the work area its own values z[0 .. npoints-5] for the data points. */
void delaunay_replace_z(delaunay* d, delaunaywork* w, const double* z);
/* A value for p beyond the triangulation, from the nearest boundary. */
double delaunay_extrapolate(delaunay* d, nnpi* nn, point* p);
/* The two points whose interpolated values q.z and q2.z give that value,
 * q.z + (q.z - q2.z) |p - q| / |q - q2| (q.z when that is NaN); 0 when p has
 * no anchor on the boundary (the value is NaN). */
int delaunay_extrapolation_points(delaunay* d, point* p, point* q, point* q2);

nnpi* nnpi_create(delaunay* d, delaunaywork* w);
void nnpi_destroy(nnpi* nn);
void nnpi_reset(nnpi* nn);
/* Smallest admissible weight; 0 is stored as -1e-6. */
void nnpi_setwmin(nnpi* nn, double wmin);
int nnpi_get_nvertices(nnpi* nn);
int* nnpi_get_vertices(nnpi* nn);
double* nnpi_get_weights(nnpi* nn);
/* Normalized natural-neighbour weights of p. */
void nnpi_calculate_weights(nnpi* nn, point* p);
/* Sets p->z; NaN outside every circumcircle or for a weight below wmin. */
void nnpi_interpolate_point(nnpi* nn, point* p);
void nnpi_interpolate_points(long nin, point pin[], double wmin, long nout, point pout[]);
/* The value nnpi_interpolate_point gives from the weights nn computed last,
 * with the values and smallest weight of `values`, an interpolator over a
 * triangulation of the same sites (nn itself for its own values). */
double nnpi_weighted_value(const nnpi* nn, const nnpi* values);

/* A natural-neighbour interpolator that keeps the weights of every query
 * position it has seen, in a table of `size` slots. */
nnhpi* nnhpi_create(delaunay* d, delaunaywork* w, int size);
void nnhpi_destroy(nnhpi* nn);
void nnhpi_interpolate(nnhpi* nn, point* p);
/* Sets the value of the data point at p's position to p->z; no match, no change. */
void nnhpi_modify_data(nnhpi* nn, point* p);
void nnhpi_setwmin(nnhpi* nn, double wmin);

lpi* lpi_build(delaunay* d, delaunaywork* w);
void lpi_destroy(lpi* l);
/* Sets p->z from the plane of the triangle holding p; NaN outside the data bounds. */
void lpi_interpolate_point(lpi* l, point* p);
void lpi_interpolate_points(long nin, point pin[], long nout, point pout[]);

#ifdef __cplusplus
}
#endif

#endif
