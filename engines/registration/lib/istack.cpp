// Stack of ints.

#include "nn/istack.h"

#include <cstdlib>

#include "nn/nn.h"

extern "C" {

// Keeps ints in one heap array where n is both the count and the next free index. A push into a
// full array doubles it, 50 to 100 to 200, and may move it, so a pointer from istack_getentries
// holds only until the next push. Pop and reset just lower n and keep the memory for reuse.
istack* istack_create(void) {
    istack* s = static_cast<istack*>(std::malloc(sizeof(istack)));
    if (!s) nn_quit("istack_create: out of memory\n");
    s->n = 0;
    s->nallocated = 50;
    s->v = static_cast<int*>(std::malloc(sizeof(int) * 50));
    if (!s->v) nn_quit("istack_create: out of memory\n");
    return s;
}

void istack_destroy(istack* s) {
    if (!s) return;
    std::free(s->v);
    std::free(s);
}

void istack_reset(istack* s) {
    s->n = 0;
}

void istack_push(istack* s, int v) {
    if (s->n == s->nallocated) {
        int* grown = static_cast<int*>(std::realloc(s->v, sizeof(int) * size_t(s->nallocated) * 2));
        if (!grown) nn_quit("istack_push: out of memory\n");
        s->v = grown;
        s->nallocated *= 2;
    }
    s->v[s->n++] = v;
}

int istack_pop(istack* s) {
    return s->v[--s->n];
}

int istack_contains(istack* s, int v) {
    for (int i = 0; i < s->n; ++i)
        if (s->v[i] == v) return 1;
    return 0;
}

int istack_getnentries(istack* s) {
    return s->n;
}

int* istack_getentries(istack* s) {
    return s->v;
}

}  // extern "C"
