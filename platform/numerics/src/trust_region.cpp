// Trust-region least-squares solver (placeholder until the loop lands).
#include "numerics/trust_region.h"

#include "scratch.hpp"

namespace ct_numerics {
namespace {
thread_local std::vector<double> scratch;
}
std::vector<double>& threadScratch(std::size_t count) {
    if (scratch.size() < count) scratch.resize(count);
    return scratch;
}
void releaseThreadScratch() {
    std::vector<double>().swap(scratch);
}
}  // namespace ct_numerics

extern "C" {
int dtrnlsp_init(_TRNSP_HANDLE_t* h, const int*, const int*, double*, const double*, const int*,
                 const int*, const double*) {
    if (h) *h = nullptr;
    return TR_INVALID_OPTION;
}
int dtrnlsp_solve(_TRNSP_HANDLE_t*, double*, double*, int*) {
    return TR_INVALID_OPTION;
}
int dtrnlsp_get(_TRNSP_HANDLE_t*, int*, int*, double*, double*) {
    return TR_INVALID_OPTION;
}
int dtrnlsp_delete(_TRNSP_HANDLE_t*) {
    return TR_INVALID_OPTION;
}
int dtrnlspbc_init(_TRNSPBC_HANDLE_t* h, const int*, const int*, double*, const double*,
                   const double*, const double*, const int*, const int*, const double*) {
    if (h) *h = nullptr;
    return TR_INVALID_OPTION;
}
int dtrnlspbc_solve(_TRNSPBC_HANDLE_t*, double*, double*, int*) {
    return TR_INVALID_OPTION;
}
int dtrnlspbc_get(_TRNSPBC_HANDLE_t*, int*, int*, double*, double*) {
    return TR_INVALID_OPTION;
}
int dtrnlspbc_delete(_TRNSPBC_HANDLE_t*) {
    return TR_INVALID_OPTION;
}
int djacobix(USRFCNXD, const int*, const int*, double*, const double*, const double*, void*) {
    return TR_INVALID_OPTION;
}
}
