// Stand-ins for the window layer until it is built: no window exists. The
// window layer replaces these definitions with its own.
#include "hooks.hpp"

extern "C" {

void* isimopen_(int*, const char*) {
    return nullptr;
}
int iscrial_(int*) {
    return -1;
}
int isalsiz_(int*, int*) {
    return -1;
}
int isirdpas_(int*, void*, int*, int*, int*, int*, int*, int*, int*, int*, int*, int*, int*) {
    return -1;
}
int isiwrpas_(int*, const void*, int*, int*, int*, int*, int*, int*, int*, int*, int*, int*, int*,
              int*) {
    return -1;
}
}
