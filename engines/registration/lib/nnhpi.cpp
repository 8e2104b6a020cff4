// Natural-neighbour interpolator that caches the weights of every query
// position it has seen.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "nn_internal.h"

namespace {

// A private copy of one query's result. The inner interpolator reuses its own arrays for the next
// query, so cached weights cannot point into them.
struct nn_weights {
    long nvertices;
    int* vertices;
    double* weights;
};

void free_weights(void* data) {
    nn_weights* w = static_cast<nn_weights*>(data);
    std::free(w->vertices);
    std::free(w->weights);
    std::free(w);
}

}  // namespace

extern "C" {

nnhpi* nnhpi_create(delaunay* d, delaunaywork* w, int size) {
    nnhpi* nn = static_cast<nnhpi*>(std::calloc(1, sizeof(nnhpi)));
    if (!nn) nn_quit("out of memory\n");
    // The triangulation and its work area are borrowed and must outlive the interpolator.
    // nnhpi_destroy frees neither.
    nn->nnpi_ = nnpi_create(d, w);
    nn->ht_data = ht_create_d2(int(d->npoints));
    for (long i = 0; i < d->npoints; ++i) {
        double key[2] = {d->points[i].x, d->points[i].y};
        // The table holds pointers into the triangulation's points, the four enclosing corners
        // included, so a change made through it is seen by later sums.
        ht_insert(nn->ht_data, key, &d->points[i]);
    }
    nn->ht_weights = ht_create_d2(size);
    return nn;
}

void nnhpi_destroy(nnhpi* nn) {
    if (!nn) return;
    ht_destroy(nn->ht_data);
    // The cached records are freed while the table can still be walked.
    if (nn->ht_weights) ht_process(nn->ht_weights, free_weights);
    ht_destroy(nn->ht_weights);
    nnpi_destroy(nn->nnpi_);
    std::free(nn);
}

// Only weights are cached. The value is summed anew on each call, so changes to data values or to
// wmin also apply to positions seen before.
void nnhpi_interpolate(nnhpi* nn, point* p) {
    nnpi* inner = nn->nnpi_;
    double key[2] = {p->x, p->y};
    nn_weights* w = static_cast<nn_weights*>(ht_find(nn->ht_weights, key));
    if (!w) {
        nnpi_calculate_weights(inner, p);
        w = static_cast<nn_weights*>(std::malloc(sizeof(nn_weights)));
        if (!w) nn_quit("out of memory\n");
        w->nvertices = inner->nvertices;
        // At least one element is requested, since malloc(0) may return NULL and would be taken
        // for a lack of memory.
        size_t count = size_t(w->nvertices ? w->nvertices : 1);
        w->vertices = static_cast<int*>(std::malloc(sizeof(int) * count));
        w->weights = static_cast<double*>(std::malloc(sizeof(double) * count));
        if (!w->vertices || !w->weights) nn_quit("out of memory\n");
        std::memcpy(w->vertices, inner->vertices, sizeof(int) * size_t(w->nvertices));
        std::memcpy(w->weights, inner->weights, sizeof(double) * size_t(w->nvertices));
        ht_insert(nn->ht_weights, key, w);
        if (nn_verbose) {
            if (nn_test_vertice == -1) {
                if (inner->n == 0) std::fprintf(stderr, "weights:\n");
                std::fprintf(stderr, "  %ld: {", inner->n);
                for (long i = 0; i < w->nvertices; ++i)
                    std::fprintf(stderr, "%s(%d,%.5g)", i ? ", " : "", w->vertices[i],
                                 w->weights[i]);
                std::fprintf(stderr, "}\n");
            } else {
                if (inner->n == 0)
                    std::fprintf(stderr, "weights for vertex %ld:\n", nn_test_vertice);
                double weight = 0;
                for (long i = 0; i < w->nvertices; ++i)
                    if (w->vertices[i] == nn_test_vertice) weight = w->weights[i];
                std::fprintf(stderr, "%15.7g %15.7g %15.7g\n", p->x, p->y, weight);
            }
        }
        // Counts computed weight sets only, while the outer counter below also takes in queries
        // answered from the cache.
        inner->n++;
    } else if (nn_verbose) {
        std::fprintf(stderr, "  <hashtable>\n");
    }
    nn->n++;

    if (w->nvertices == 0) {
        p->z = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    double z = 0;
    for (long i = 0; i < w->nvertices; ++i) {
        double weight = w->weights[i];
        // One inadmissible weight rejects the whole point. NaN needs its own test because it
        // compares false with wmin.
        if (weight < inner->wmin || std::isnan(weight)) {
            p->z = std::numeric_limits<double>::quiet_NaN();
            return;
        }
        z += weight * inner->d->points[w->vertices[i]].z;
    }
    p->z = z;
}

// A position that matches no data point is ignored. No cached weight is dropped, as weights depend
// on positions and not on values.
void nnhpi_modify_data(nnhpi* nn, point* p) {
    double key[2] = {p->x, p->y};
    point* orig = static_cast<point*>(ht_find(nn->ht_data, key));
    if (orig) orig->z = p->z;
}

// The limit is stored as given. Unlike nnpi_setwmin, 0 stays 0 here.
void nnhpi_setwmin(nnhpi* nn, double wmin) {
    nn->nnpi_->wmin = wmin;
}

}  // extern "C"
