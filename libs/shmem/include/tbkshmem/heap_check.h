#pragma once
// Diagnostics of the current arena's heap for tests and benchmarks: walks
// every chunk from the heap base to the top and checks the boundary tags and
// the free lists against each other.

#include <stddef.h>

#include "tbkshmem/tbkshmem.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TbkHeapReport {
    int consistent;      // 1 when every check held
    size_t chunksInUse;  // allocated chunks (the top excluded)
    size_t bytesInUse;   // their chunk bytes
    size_t chunksFree;   // free chunks outside the top
    size_t bytesFree;    // their bytes, the top excluded
    size_t topBytes;
    char problem[160];  // first failed check, "" when consistent
} TbkHeapReport;

// Takes the allocator lock while it walks. Returns report->consistent.
TBK_API int TbkCheckHeap(TbkHeapReport* report);

#ifdef __cplusplus
}
#endif
