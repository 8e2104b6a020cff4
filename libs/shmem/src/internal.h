#pragma once
// Per-process state shared by the segment layer, the allocator and the arena
// control inside libtbkshmem.

#include <pthread.h>
#include <sys/types.h>

#include <string>

#include "tbkshmem/tbkshmem.h"

namespace tbk {

// Address of the current arena's allocator state in this process (the trace
// lines call it GBLdl_p); NULL until a segment is created or attached.
extern ArenaHeapState* GBLdl_p;

// Trace switch of the segment layer and the allocator (DEBUG_HY).
bool trace_on();

// Sets up a fresh allocator state for a segment of `heap_bytes` heap.
void init_heap_state(ArenaHeapState* state, char* segment, size_t heap_bytes);

// The process-shared mutex that every allocator entry point holds; NULL
// leaves the allocator unlocked (a segment used without its control segment).
void set_heap_lock(pthread_mutex_t* lock);
// Initialises the mutex in shared memory as process-shared and robust.
bool init_heap_lock(pthread_mutex_t* lock);

// The address this process maps the data segment at (CT_SHMSTADDR or the
// default).
void* requested_address();

// Refuses (false, with a message naming `what`) an IPC object or file that
// belongs to another user.
bool owned_by_me(uid_t owner, const char* what, const std::string& name);

}  // namespace tbk
