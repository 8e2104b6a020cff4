#pragma once
// Public interface of libtbkshmem: one shared-memory arena per user, the
// segment layer beneath it, and the allocator whose state lives in the arena
// (a block allocated by one process can be freed by another).

#include <malloc.h>  // struct mallinfo; malloc_stats and malloc_usable_size
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "tbkshmem/layout.h"

#define TBK_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// The caller's handle of the arena: the data segment's address in this
// process, NULL when the process has none.
typedef struct ArenaHandle {
    void* address;
} ArenaHandle;

// Default attach address of the data segment when CT_SHMSTADDR is not set.
#define TBK_DEFAULT_ATTACH_ADDRESS 0x200000000000ULL

// ---- arena control (error codes: 0 none, 1 control segment, 2 id file,
//      3 attach failed, 4 not the creator) ----

// Creates the user's arena. 1 while this process or another one holds a live
// arena of the user (handle->address NULL), 2 when the id file cannot be
// written. 0 otherwise; the caller tests handle->address.
TBK_API int SMCreateArena(ArenaHandle* handle, size_t heapBytes, const char* backingPath);
// 0 attached, 3 not (handle->address NULL).
TBK_API int SMAttachToArena(ArenaHandle* handle);
// Unmaps control and data segment from this process; 0.
TBK_API int SMDetachFromArena(ArenaHandle* handle);
// In the creator: removes the arena (and the backing file when asked). In an
// attached process: removes nothing; SMResetError then gives 4.
TBK_API void SMExit(ArenaHandle* handle, int removeBackingFile);
// 0, or 4 when the caller is not the creator.
TBK_API int SMDestroyArena(ArenaHandle* handle);
// The last error code; it is then cleared.
TBK_API int SMResetError(void);
// Registers the root block of the arena; SMGetInfo returns it.
TBK_API void SMPutInfo(ArenaHandle* handle, void* block);
TBK_API void* SMGetInfo(ArenaHandle* handle);
TBK_API unsigned char SMSetSyncState(unsigned char state);
TBK_API unsigned char SMGetSyncState(void);
TBK_API void SMGetRLimit(uint64_t* current, uint64_t* maximum);
TBK_API int SMSetRLimit(uint64_t current, uint64_t maximum);
// "TBK Hideaway manager".
TBK_API const char* SMGetMethod(void);
// Free bytes of the file system holding the directory, or -1.
TBK_API long long SMGetSpaceFree(const char* directory);

// ---- allocation through the handle (NULL handle: NULL / nothing) ----
TBK_API void* SMMalloc(ArenaHandle* handle, size_t bytes);
TBK_API void* SMCalloc(ArenaHandle* handle, int count, size_t size);
TBK_API void* SMRecalloc(ArenaHandle* handle, void* block, int count, size_t size);
TBK_API void* SMRealloc(ArenaHandle* handle, void* block, size_t bytes);
TBK_API void SMFree(ArenaHandle* handle, void* block);

// ---- segment layer ----
// Key of a per-user System V object: user id x 1000 + id (see the README for
// the CT_IPC_UID test seam). The path is not used.
TBK_API key_t HY_ftok2(const char* path, int id);
// Makes (create) or maps (attach) the data segment at the session's attach
// address; NULL on failure after a message. A non-empty path selects a
// backing file, NULL or "" a System V segment.
TBK_API void* HY_create(const char* path, size_t heapBytes);
TBK_API void* HY_attach(const char* path, size_t heapBytes);
TBK_API int HY_detach(void* segment);
TBK_API int HY_destroy(void* segment);
TBK_API void HY_put_info(void* segment, void* block);
TBK_API void* HY_get_info(void* segment);
TBK_API void* HY_malloc(void* segment, size_t bytes);
TBK_API void* HY_calloc(void* segment, int count, size_t size);
TBK_API void* HY_realloc(void* segment, void* block, size_t bytes);
TBK_API void* HY_recalloc(void* segment, void* block, int count, size_t size);
TBK_API void HY_free(void* segment, void* block);

// ---- allocator of the current arena ----
// Moves the break by a signed amount; the old break, or (void*)-1.
TBK_API void* SHMsbrk(long amount);
TBK_API void* dlmemalign(size_t alignment, size_t bytes);
TBK_API void* dlvalloc(size_t bytes);
TBK_API void* dlpvalloc(size_t bytes);
// The ten statistics counters, in the order of struct mallinfo's fields.
TBK_API struct mallinfo dlmallinfo(void);
// -1 trim threshold, -2 top pad, -3 mapping threshold (1); -4: 1 for 0, else 0.
TBK_API int dlmallopt(int parameter, int value);
// malloc_stats() and malloc_usable_size() are exported too, with the
// declarations of <malloc.h>; for blocks outside the arena they defer to the C
// library's own.

#ifdef __cplusplus
}
#endif
