#ifndef NN_ISTACK_H
#define NN_ISTACK_H
/* Stack of ints; starts with room for 50 and doubles when full. */

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    int n;
    int nallocated;
    int* v;
} istack;

istack* istack_create(void);
void istack_destroy(istack* s); /* accepts NULL */
void istack_reset(istack* s);
void istack_push(istack* s, int v);
/* The last entry, removed; the stack must not be empty. */
int istack_pop(istack* s);
int istack_contains(istack* s, int v);
int istack_getnentries(istack* s);
int* istack_getentries(istack* s);

#ifdef __cplusplus
}
#endif

#endif
