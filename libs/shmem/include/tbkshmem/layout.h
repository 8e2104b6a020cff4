#pragma once
// Fixed layouts shared by every process of a session: the control segment,
// the data segment's header and the allocator state that follows it.

#include <stdint.h>

#ifdef __cplusplus
#define TBK_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define TBK_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#define TBK_CONTROL_BYTES 4168
#define TBK_HEADER_BYTES 40
#define TBK_HEAP_STATE_BYTES 2176
#define TBK_HEAP_OFFSET 2216
#define TBK_NBINS 128

// The small System V segment every process finds through the id file.
typedef struct ArenaControlSegment {
    char backingPath[4096];  // backing file of the data segment; "" for System V
    uint8_t reserved0[4];
    int32_t creator;       // process id of the creating process
    uint64_t heapBytes;    // heap size; the data segment is 2216 bytes larger
    uint64_t dataAddress;  // data segment address (the same in every process)
    uint8_t heapLock[44];  // process-shared robust mutex of the allocator
    uint8_t syncFlag;      // see SMSetSyncState
    uint8_t reserved2[3];
} ArenaControlSegment;

// First 40 bytes of every data segment.
typedef struct ArenaSegmentHeader {
    uint64_t totalBytes;   // heap bytes + 2216
    uint64_t heapBytes;    // heap size asked for by the creator
    uint64_t heapOffset;   // 2216
    uint64_t headerBytes;  // 40: offset of the allocator state
    uint64_t rootOffset;   // offset of the root block, 0 until registered
} ArenaSegmentHeader;

// The allocator's whole state, at byte 40 of the data segment.
typedef struct ArenaHeapState {
    uint64_t spare;               // first word of bin 0's header
    uint64_t binBlocks;           // bit b: one of bins 4b..4b+3 may hold chunks
    uint64_t bins[TBK_NBINS][2];  // first and last link of each free list
    uint64_t trimThreshold;
    uint64_t topPad;
    uint64_t mmapThreshold;  // kept for dlmallopt; never used
    uint64_t heapBase;       // break of the first growth; all bits set: none
    uint64_t peakSystemBytes;
    uint64_t peakTotalBytes;
    int32_t stats[10];    // system bytes, free chunks, small blocks, mapped
                          // blocks, mapped bytes, peak total, fast-free
                          // bytes, in-use bytes, free bytes, top size
    uint64_t curSHMbrk;   // current break
    uint64_t bytesTaken;  // bytes handed out by SHMsbrk
    uint64_t heapLimit;   // SHMsbrk never lets bytesTaken exceed it
} ArenaHeapState;

#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(ArenaControlSegment) == TBK_CONTROL_BYTES);
static_assert(offsetof(ArenaControlSegment, reserved0) == 4096);
static_assert(offsetof(ArenaControlSegment, creator) == 4100);
static_assert(offsetof(ArenaControlSegment, heapBytes) == 4104);
static_assert(offsetof(ArenaControlSegment, dataAddress) == 4112);
static_assert(offsetof(ArenaControlSegment, heapLock) == 4120);
static_assert(offsetof(ArenaControlSegment, syncFlag) == 4164);
static_assert(sizeof(ArenaSegmentHeader) == TBK_HEADER_BYTES);
static_assert(offsetof(ArenaSegmentHeader, rootOffset) == 32);
static_assert(sizeof(ArenaHeapState) == TBK_HEAP_STATE_BYTES);
static_assert(offsetof(ArenaHeapState, bins) == 16);
static_assert(offsetof(ArenaHeapState, trimThreshold) == 2064);
static_assert(offsetof(ArenaHeapState, heapBase) == 2088);
static_assert(offsetof(ArenaHeapState, stats) == 2112);
static_assert(offsetof(ArenaHeapState, curSHMbrk) == 2152);
static_assert(offsetof(ArenaHeapState, heapLimit) == 2168);
static_assert(TBK_HEADER_BYTES + TBK_HEAP_STATE_BYTES == TBK_HEAP_OFFSET);
#endif
