#pragma once
// The image memory manager: section memory of the session's windows handed
// out of the working set, least recently used sections evicted to the
// window's swap files and read back on demand. Callers hold the session's
// lock semaphore. Every function is extern "C".

#include <stddef.h>
#include <stdint.h>

#include "imwin/session_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Kinds of managed memory.
#define IW_MEM_FREE 0
#define IW_IMG_MEM 3  // a section's image data
#define IW_BUF_MEM 4  // a section's 8-bit display buffer

// Type flags of IKRmImgMem and UtRmImgMem.
#define IW_RM_IMAGE 1
#define IW_RM_BUFFER 16

// The three lists of SessionControlBlock.memLists.
#define IW_LIST_FREE 0
#define IW_LIST_WRITEBACK 1
#define IW_LIST_CLEAN 2

// One managed piece of memory, allocated from the arena.
typedef struct MemoryNode {
    struct MemoryNode* previous;
    struct MemoryNode* next;
    char* start;  // first byte of the piece, inside a working unit
    int64_t size;
    uint64_t pinned;  // non-zero: never taken
    int32_t kind;     // IW_MEM_FREE, IW_IMG_MEM or IW_BUF_MEM
    int32_t window;
    int32_t section;
    int32_t spare;  // 1
} MemoryNode;

void IKInitImgMem(void);
// 1 when the section's memory of that kind is present (made resident when
// needed), also for scratch windows and other kinds; 0 with
// "ERROR: out of space.".
int IKCheckILImg(int window, int section, int kind);
// The section's node, resident and most recently used; NULL when none.
MemoryNode* UtGetImgMem(int window, int section, int kind);
MemoryNode* GetNewMem(int window, int section, int kind);
// Gives the section's memory back without writing it; 1 (0 for a negative
// section).
int IKRmImgMem(int window, int section, int type);
int UtRmImgMem(int window, int section, int flags);
void IKImgModified(int window, int section);
void UtImgModified(int window, int section);
void UtBufModified(int window, int section);
// Forgets the window's swapped display buffers and removes its swap files.
void FreeBufImg(int window);
void IKSetMemLocking(int flag);

// List primitives; `list` is 0 free, 1 write-back, 2 clean.
MemoryNode* NodeCreate(char* start, int64_t size);
void NodeAppend(int list, MemoryNode* node);
void NodeRemove(int list, MemoryNode* node);
void NodeFree(int list, MemoryNode* node);
MemoryNode* FindNode(int list, int window, int section, int kind);
void MemFree(MemoryNode* node);
MemoryNode* MemGet(int list, int window, int section, int kind, int mode);
void GetNode(int window, int section, int kind, int64_t size, MemoryNode* node);
void MemClear(int list);
// 1 when the node's section may let the node go (written out where needed);
// 0 when its data could not be written and it must be kept.
int CheckSwap(int list, MemoryNode* node);

// Swap primitives; 1 done (or nothing to do), 0 failed.
int swapOutData(int window, int section);
int swapInData(int window, int section);
int swapOutBuf(int window, int section);
int swapInBuf(int window, int section);
// The window's raw (scaled = 0) or scaled swap file name into the buffer.
char* get_f_name(int window, int scaled, char* buffer, size_t size);
int check_local_file(int window);

#ifdef __cplusplus
}  // extern "C"
static_assert(sizeof(MemoryNode) == 56);
static_assert(offsetof(MemoryNode, start) == 16);
static_assert(offsetof(MemoryNode, size) == 24);
static_assert(offsetof(MemoryNode, pinned) == 32);
static_assert(offsetof(MemoryNode, kind) == 40);
static_assert(offsetof(MemoryNode, window) == 44);
static_assert(offsetof(MemoryNode, section) == 48);
static_assert(offsetof(MemoryNode, spare) == 52);
#endif
