// The shared heap: binned best fit with boundary tags (128 bins, a map of
// non-empty bin blocks, a top chunk and a last-remainder chunk). Its whole
// state lives in the data segment and its core memory comes from a bounded
// break inside the segment, so every process of a session shares one heap.
// Every entry point holds the arena's process-shared robust mutex.

#include <dlfcn.h>
#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "internal.h"
#include "tbkshmem/heap_check.h"

namespace tbk {
namespace {

// A chunk costs its user one 8-byte size word: the payload of an in-use chunk runs on into the
// prev_size word of the chunk after it. Sizes are multiples of 16, which leaves the low bits of
// the size word free for flags.
constexpr size_t SZ = 8;  // size word
constexpr size_t ALIGN_MASK = 15;
constexpr size_t MINSIZE = 32;
constexpr size_t PAGE = 4096;
// Describes the chunk before this one, not this one. A chunk's own state therefore has to be read
// from, and written to, the header that follows it.
constexpr size_t PREV_INUSE = 1;
constexpr size_t IS_MMAPPED = 2;
constexpr size_t SIZE_BITS = 3;
constexpr size_t MAX_SMALLBIN_SIZE = 512;
constexpr size_t SMALLBIN_WIDTH = 8;
constexpr int BINBLOCKWIDTH = 4;
constexpr uint64_t NO_BASE = ~0ull;
// Bounding requests by about half the address range keeps the additions in request2size from
// wrapping and lets the size differences in int_malloc be compared as signed longs.
constexpr size_t MAX_REQUEST = (~size_t(0) >> 1) - 2 * PAGE;

struct Chunk {
    size_t prev_size;  // size of the previous chunk when it is free
    size_t size;       // this chunk's size | PREV_INUSE | IS_MMAPPED
    Chunk* fd;         // free lists only
    Chunk* bk;
};

pthread_mutex_t* g_lock = nullptr;
bool g_lock_warned = false;

inline ArenaHeapState* st() {
    return GBLdl_p;
}
// Headers lie 16 bytes apart although a Chunk is 32 bytes long, so just fd and bk belong to header
// i; its prev_size and size words overlap the links of header i - 1. Never write the size of a bin
// header.
inline Chunk* bin_at(int i) {
    return reinterpret_cast<Chunk*>(reinterpret_cast<char*>(st()) + 16 * i);
}
inline Chunk* next_bin(Chunk* b) {
    return reinterpret_cast<Chunk*>(reinterpret_cast<char*>(b) + 16);
}
inline Chunk* prev_bin(Chunk* b) {
    return reinterpret_cast<Chunk*>(reinterpret_cast<char*>(b) - 16);
}
// Bin 0 is not a free list: its fd holds the top chunk. Sizes start at 32, which is index 4, so no
// free chunk is ever filed by size in bins 0 or 1.
inline Chunk*& top() {
    return bin_at(0)->fd;
}
inline Chunk* last_remainder() {
    return bin_at(1);
}
// Before the first growth top() points at bin 0's own header, which is no heap chunk. Callers have
// to compare with this value or test heapBase before they rely on the size of the top.
inline Chunk* initial_top() {
    return bin_at(0);
}
inline uint64_t& binblocks() {
    return st()->binBlocks;
}

inline Chunk* at(void* p, size_t off) {
    return reinterpret_cast<Chunk*>(static_cast<char*>(p) + off);
}
inline Chunk* at_back(void* p, size_t off) {
    return reinterpret_cast<Chunk*>(static_cast<char*>(p) - off);
}
inline size_t chunksize(const Chunk* p) {
    return p->size & ~SIZE_BITS;
}
inline bool prev_inuse(const Chunk* p) {
    return p->size & PREV_INUSE;
}
inline bool inuse_bit_at(Chunk* p, size_t s) {
    return at(p, s)->size & PREV_INUSE;
}
inline bool inuse(Chunk* p) {
    return inuse_bit_at(p, chunksize(p));
}
inline void set_inuse_bit_at(Chunk* p, size_t s) {
    at(p, s)->size |= PREV_INUSE;
}
// Keeps the PREV_INUSE bit already stored, for resizing a chunk whose predecessor is unaffected.
// set_head instead replaces the whole word, so its callers pass the flag themselves.
inline void set_head_size(Chunk* p, size_t s) {
    p->size = (p->size & PREV_INUSE) | s;
}
inline void set_head(Chunk* p, size_t s) {
    p->size = s;
}
// The foot lies in the next chunk's prev_size word, which is payload while p is in use. Write it
// just for free chunks, so that int_free can step back over them.
inline void set_foot(Chunk* p, size_t s) {
    at(p, s)->prev_size = s;
}
inline void* chunk2mem(Chunk* p) {
    return reinterpret_cast<char*>(p) + 2 * SZ;
}
inline Chunk* mem2chunk(void* m) {
    return at_back(m, 2 * SZ);
}

// Adds the size word and rounds up to 16, with a floor of 32. A request of 24 gives 32, 25 gives
// 48, and 100 gives 112, of which 104 bytes are usable.
inline size_t request2size(size_t n) {
    return (n + SZ + ALIGN_MASK < MINSIZE + ALIGN_MASK) ? MINSIZE
                                                        : (n + SZ + ALIGN_MASK) & ~ALIGN_MASK;
}

// The spacing widens with size: 64 bytes apart from 512, then 512, 4096 and so on. Size 512 gives
// 56 + 8 = 64, 2560 gives 91 + 5 = 96, and everything past the last range shares bin 126.
inline int bin_index(size_t sz) {
    size_t s9 = sz >> 9;
    if (s9 == 0) return static_cast<int>(sz >> 3);
    if (s9 <= 4) return 56 + static_cast<int>(sz >> 6);
    if (s9 <= 20) return 91 + static_cast<int>(sz >> 9);
    if (s9 <= 84) return 110 + static_cast<int>(sz >> 12);
    if (s9 <= 340) return 119 + static_cast<int>(sz >> 15);
    if (s9 <= 1364) return 124 + static_cast<int>(sz >> 18);
    return 126;
}
inline int smallbin_index(size_t sz) {
    return static_cast<int>(sz >> 3);
}
inline bool is_small_request(size_t nb) {
    return nb < MAX_SMALLBIN_SIZE - SMALLBIN_WIDTH;
}
// One bit stands for four neighbouring bins: bins 64 to 67 share bit 16.
inline uint64_t idx2binblock(int ix) {
    return 1ull << (ix / BINBLOCKWIDTH);
}
// Bits are set when a chunk is filed but not cleared when one is unlinked. A set bit may thus be
// stale, while a clear bit means that its bins are empty; int_malloc clears stale bits during its
// walk.
inline void mark_binblock(int ix) {
    binblocks() |= idx2binblock(ix);
}

// Works for a chunk on any list, the last-remainder list included, because every list is circular
// through its bin header and so has no null ends.
inline void unlink_chunk(Chunk* p) {
    Chunk* bk = p->bk;
    Chunk* fd = p->fd;
    fd->bk = bk;
    bk->fd = fd;
}

// Places a free chunk into its bin; the larger bins are kept in decreasing
// size from the front.
void frontlink(Chunk* p, size_t s) {
    Chunk* bk;
    Chunk* fd;
    if (s < MAX_SMALLBIN_SIZE) {
        int idx = smallbin_index(s);
        mark_binblock(idx);
        bk = bin_at(idx);
        fd = bk->fd;
    } else {
        int idx = bin_index(s);
        bk = bin_at(idx);
        fd = bk->fd;
        // A non-empty bin already has its block marked, so the bit is set just for an empty one.
        // Otherwise the scan stops at the first chunk that is not larger than s, which puts p
        // ahead of chunks of equal size. int_malloc reads from the back and so meets the smallest
        // chunk first.
        if (fd == bk) {
            mark_binblock(idx);
        } else {
            while (fd != bk && s < chunksize(fd)) fd = fd->fd;
            bk = fd->bk;
        }
    }
    p->bk = bk;
    p->fd = fd;
    fd->bk = p;
    bk->fd = p;
}

// Overwrites the list instead of adding to it, so the list holds at most one chunk. Whatever was
// there must already have been used, filed elsewhere or merged into p, or it would be lost.
inline void link_last_remainder(Chunk* p) {
    last_remainder()->fd = last_remainder()->bk = p;
    p->fd = p->bk = last_remainder();
}
inline void clear_last_remainder() {
    last_remainder()->fd = last_remainder()->bk = last_remainder();
}

// Bytes the first growth skipped to align the first chunk.
inline uint64_t lead_of(uint64_t base) {
    return (base & ALIGN_MASK) ? 16 - (base & ALIGN_MASK) : 0;
}

// Leaves out the alignment lead, so the figure covers just the bytes that chunks can occupy. It is
// 0 until extend_top has set heapBase.
uint64_t system_bytes() {
    if (st()->heapBase == NO_BASE) return 0;
    return st()->curSHMbrk - st()->heapBase - lead_of(st()->heapBase);
}

void note_system_bytes() {
    uint64_t sys = system_bytes();
    st()->stats[0] = static_cast<int32_t>(sys);
    if (sys > st()->peakSystemBytes) st()->peakSystemBytes = sys;
    if (sys > st()->peakTotalBytes) st()->peakTotalBytes = sys;
}

// Moves the break and returns its old value, or -1 when the limit would be passed, in which case
// nothing has changed. An amount of 0 reads the break and a negative one gives memory back.
void* core(long amount) {
    ArenaHeapState* s = st();
    long a = (amount + 7) & ~7L;
    // The sum is unsigned on purpose: with 8192 taken, adding -4096 wraps round to 4096, while
    // giving back more than was taken yields a huge number that the limit test refuses.
    uint64_t taken = s->bytesTaken + static_cast<uint64_t>(a);
    uint64_t old = s->curSHMbrk;
    if (trace_on())
        std::fprintf(stderr, "SHMsbrk(%ld): GBLdl_p %p,  curSHMbrk %p\n", amount,
                     static_cast<void*>(s), reinterpret_cast<void*>(old));
    if (taken > s->heapLimit) return reinterpret_cast<void*>(-1);
    s->curSHMbrk = old + static_cast<uint64_t>(a);
    s->bytesTaken = taken;
    return reinterpret_cast<void*>(old);
}
inline bool failed(void* p) {
    return p == reinterpret_cast<void*>(-1);
}

void int_free(void* mem);

// Reports nothing to its caller: on failure the top stays too small, and int_malloc finds that out
// by measuring it again. The extra MINSIZE leaves room for a valid top after nb has been cut off.
void extend_top(size_t nb) {
    ArenaHeapState* s = st();
    Chunk* old_top = top();
    size_t old_top_size = chunksize(old_top);
    char* old_end = reinterpret_cast<char*>(old_top) + old_top_size;
    // For nb = 112 and no pad this gives 144. The first growth asks for 160 and the correction
    // below then fills the page; later growths ask for 4096 at once.
    size_t sbrk_size = nb + s->topPad + MINSIZE;
    if (s->heapBase != NO_BASE)
        sbrk_size = (sbrk_size + PAGE - 1) & ~(PAGE - 1);
    else
        sbrk_size += 16;  // room for aligning the first chunk
    sbrk_size = (sbrk_size + 7) & ~size_t(7);

    char* brk = static_cast<char*>(core(static_cast<long>(sbrk_size)));
    if (failed(brk)) return;
    // A break below the end of the top means that memory under the top was given back elsewhere,
    // so the new range cannot be used as a separate region.
    if (brk < old_end && old_top != initial_top()) return;

    // The new bytes directly follow the top, so enlarging its size is enough. PREV_INUSE can be
    // set outright because int_free merges a free chunk next to the top into it.
    if (brk == old_end && old_top != initial_top()) {
        set_head(old_top, (sbrk_size + old_top_size) | PREV_INUSE);
    } else {
        // Reached on the first growth, or when a call to SHMsbrk has moved the break since the
        // last one.
        if (s->heapBase == NO_BASE) s->heapBase = reinterpret_cast<uint64_t>(brk);
        char* start = brk + lead_of(reinterpret_cast<uint64_t>(brk));
        uint64_t end = s->curSHMbrk;
        // Brings the break to a page boundary: an end 160 bytes into a page needs 3936 more, and
        // an end already on the boundary needs 0 thanks to the outer mask.
        size_t correction = (PAGE - (end & (PAGE - 1))) & (PAGE - 1);
        if (correction) core(static_cast<long>(correction));  // on failure the top ends earlier
        Chunk* new_top = reinterpret_cast<Chunk*>(start);
        top() = new_top;
        set_head(new_top, (s->curSHMbrk - reinterpret_cast<uint64_t>(start)) | PREV_INUSE);
        if (old_top != initial_top()) {
            // The top stood elsewhere: fence the old one off and free its rest.
            if (old_top_size < MINSIZE) {
                set_head(new_top, PREV_INUSE);
                note_system_bytes();
                return;
            }
            // Makes room for two 8-byte fence headers: an old top of 4096 shrinks to 4064, with
            // fences at 4064 and 4072. The second fence marks the first as in use, so int_free
            // cannot merge the old top across the gap. top() already points to the new region
            // here; otherwise int_free would take the old top for the current one.
            old_top_size = (old_top_size - 3 * SZ) & ~ALIGN_MASK;
            set_head_size(old_top, old_top_size);
            at(old_top, old_top_size)->size = SZ | PREV_INUSE;
            at(old_top, old_top_size + SZ)->size = SZ | PREV_INUSE;
            if (old_top_size >= MINSIZE) int_free(chunk2mem(old_top));
        }
    }
    note_system_bytes();
}

// Gives whole pages at the end of the top back to the break, keeping pad plus at least MINSIZE.
// With a top of 131072 and no pad, extra is 31 pages, 126976 bytes, and 4096 stay. Returns 1 just
// when memory was released.
int trim(size_t pad) {
    long top_size = static_cast<long>(chunksize(top()));
    long page = static_cast<long>(PAGE);
    long extra =
        ((top_size - static_cast<long>(pad) - static_cast<long>(MINSIZE) + (page - 1)) / page - 1) *
        page;
    if (extra < page) return 0;
    char* cur = static_cast<char*>(core(0));
    // When something else has moved the break past the top, lowering it would take away bytes that
    // are not the top's.
    if (cur != reinterpret_cast<char*>(top()) + top_size) return 0;
    if (failed(core(-extra))) {
        cur = static_cast<char*>(core(0));
        top_size = cur - reinterpret_cast<char*>(top());
        if (top_size >= static_cast<long>(MINSIZE)) {
            set_head(top(), static_cast<size_t>(top_size) | PREV_INUSE);
            note_system_bytes();
        }
        return 0;
    }
    set_head(top(), static_cast<size_t>(top_size - extra) | PREV_INUSE);
    note_system_bytes();
    return 1;
}

// Searches from cheapest to dearest: the bin for the size, the last remainder, the larger bins,
// then the top. It takes no lock; callers hold it. A request of 0 still yields a 32-byte chunk.
void* int_malloc(size_t bytes) {
    if (bytes > MAX_REQUEST) return nullptr;
    size_t nb = request2size(bytes);
    Chunk* victim;
    long remainder_size;
    int idx;

    if (is_small_request(nb)) {
        idx = smallbin_index(nb);
        Chunk* q = bin_at(idx);
        victim = q->bk;
        if (victim == q) {
            q = next_bin(q);
            victim = q->bk;
        }
        if (victim != q) {
            unlink_chunk(victim);
            set_inuse_bit_at(victim, chunksize(victim));
            return chunk2mem(victim);
        }
        // The bin for this size and the one after it were both found empty, so the walk below can
        // start two further on.
        idx += 2;
    } else {
        idx = bin_index(nb);
        Chunk* bin = bin_at(idx);
        // Runs from the smallest chunk upwards. Once one leaves 32 bytes or more, all later ones
        // do too, so no close fit is left in this bin. The decrement and the increment after the
        // loop then cancel out, and the walk starts in this same bin; without a hit it starts in
        // the next.
        for (victim = bin->bk; victim != bin; victim = victim->bk) {
            size_t vsize = chunksize(victim);
            remainder_size = static_cast<long>(vsize - nb);
            if (remainder_size >= static_cast<long>(MINSIZE)) {
                --idx;  // too large here: taken from the bin walk below
                break;
            }
            if (remainder_size >= 0) {
                unlink_chunk(victim);
                set_inuse_bit_at(victim, vsize);
                return chunk2mem(victim);
            }
        }
        ++idx;
    }

    // The last remainder.
    if ((victim = last_remainder()->fd) != last_remainder()) {
        size_t vsize = chunksize(victim);
        remainder_size = static_cast<long>(vsize - nb);
        if (remainder_size >= static_cast<long>(MINSIZE)) {
            Chunk* rest = at(victim, nb);
            // PREV_INUSE is certain because two free chunks are never left side by side. The chunk
            // after rest needs no change: its bit already says that its predecessor is free.
            set_head(victim, nb | PREV_INUSE);
            link_last_remainder(rest);
            set_head(rest, static_cast<size_t>(remainder_size) | PREV_INUSE);
            set_foot(rest, static_cast<size_t>(remainder_size));
            return chunk2mem(victim);
        }
        clear_last_remainder();
        if (remainder_size >= 0) {
            set_inuse_bit_at(victim, vsize);
            return chunk2mem(victim);
        }
        frontlink(victim, vsize);
    }

    // Larger bins, in the order of the bin-block map.
    uint64_t block = idx2binblock(idx);
    // The comparison is numeric: if block is not greater than the map, some bit at or above it is
    // set. That guarantees that the skipping loops below end.
    if (block <= binblocks()) {
        if ((block & binblocks()) == 0) {
            // Moves to the first bin of the next block, as the bins of this one are known to be
            // empty. idx and block have to advance together, four bins for each bit.
            idx = (idx & ~(BINBLOCKWIDTH - 1)) + BINBLOCKWIDTH;
            block <<= 1;
            while ((block & binblocks()) == 0) {
                idx += BINBLOCKWIDTH;
                block <<= 1;
            }
        }
        for (;;) {
            int startidx = idx;
            Chunk* q = bin_at(idx);
            Chunk* bin = q;
            do {
                for (victim = bin->bk; victim != bin; victim = victim->bk) {
                    size_t vsize = chunksize(victim);
                    remainder_size = static_cast<long>(vsize - nb);
                    if (remainder_size >= static_cast<long>(MINSIZE)) {
                        Chunk* rest = at(victim, nb);
                        set_head(victim, nb | PREV_INUSE);
                        unlink_chunk(victim);
                        // Overwriting the last-remainder list loses nothing, since the step above
                        // left it empty whenever control gets this far.
                        link_last_remainder(rest);
                        set_head(rest, static_cast<size_t>(remainder_size) | PREV_INUSE);
                        set_foot(rest, static_cast<size_t>(remainder_size));
                        return chunk2mem(victim);
                    }
                    if (remainder_size >= 0) {
                        set_inuse_bit_at(victim, vsize);
                        unlink_chunk(victim);
                        return chunk2mem(victim);
                    }
                }
                bin = next_bin(bin);
            } while ((++idx & (BINBLOCKWIDTH - 1)) != 0);

            // This block held nothing large enough: clear its bit when empty.
            do {
                // The walk covered the bins from startidx to the end of the block, so the ones
                // before it still need a look. From startidx 70, bins 69 and 68 are checked; the
                // bit goes just if both are empty, and a chunk in either keeps it.
                if ((startidx & (BINBLOCKWIDTH - 1)) == 0) {
                    binblocks() &= ~block;
                    break;
                }
                --startidx;
                q = prev_bin(q);
            } while (q->fd == q);

            if ((block <<= 1) <= binblocks() && block != 0) {
                while ((block & binblocks()) == 0) {
                    idx += BINBLOCKWIDTH;
                    block <<= 1;
                }
            } else {
                break;
            }
        }
    }

    // The top chunk, grown when needed.
    remainder_size = static_cast<long>(chunksize(top()) - nb);
    // heapBase is tested as well as the size, because before the first growth the top is a bin
    // header and its size word means nothing.
    if (st()->heapBase == NO_BASE || remainder_size < static_cast<long>(MINSIZE)) {
        extend_top(nb);
        remainder_size = static_cast<long>(chunksize(top()) - nb);
        if (st()->heapBase == NO_BASE || remainder_size < static_cast<long>(MINSIZE))
            return nullptr;
    }
    victim = top();
    set_head(victim, nb | PREV_INUSE);
    top() = at(victim, nb);
    set_head(top(), static_cast<size_t>(remainder_size) | PREV_INUSE);
    return chunk2mem(victim);
}

// Merges the chunk with free neighbours at once, so free chunks never touch each other or the top.
// int_malloc and int_realloc rely on this. The result becomes part of the top, stays the last
// remainder or is filed by frontlink.
void int_free(void* mem) {
    if (!mem) return;
    Chunk* p = mem2chunk(mem);
    size_t hd = p->size;
    size_t sz = hd & ~PREV_INUSE;
    Chunk* next = at(p, sz);
    size_t nextsz = chunksize(next);

    // The top is on no free list and has no foot, so this case ends here. A top that reaches
    // trimThreshold is offered to trim.
    if (next == top()) {
        sz += nextsz;
        if (!(hd & PREV_INUSE)) {
            size_t prevsz = p->prev_size;
            p = at_back(p, prevsz);
            sz += prevsz;
            unlink_chunk(p);
        }
        set_head(p, sz | PREV_INUSE);
        top() = p;
        if (sz >= st()->trimThreshold) trim(st()->topPad);
        return;
    }

    set_head(next, nextsz);  // clear the in-use bit of this chunk
    bool islr = false;
    if (!(hd & PREV_INUSE)) {
        size_t prevsz = p->prev_size;
        p = at_back(p, prevsz);
        sz += prevsz;
        // The last remainder is alone on its list, so its fd is the header of bin 1. It then
        // simply grows in place: it stays linked and is not filed in a bin at the end.
        if (p->fd == last_remainder())
            islr = true;
        else
            unlink_chunk(p);
    }
    if (!inuse_bit_at(next, nextsz)) {
        sz += nextsz;
        if (!islr && next->fd == last_remainder()) {
            islr = true;
            // p takes the place of the merged neighbour as the last remainder; the old entry needs
            // no unlink because both links of the header are overwritten.
            link_last_remainder(p);
        } else {
            unlink_chunk(next);
        }
    }
    set_head(p, sz | PREV_INUSE);
    set_foot(p, sz);
    if (!islr) frontlink(p, sz);
}

// Gives a resized chunk its final size, freeing a tail of MINSIZE or more.
void* finish_resize(Chunk* newp, size_t newsize, size_t nb) {
    // newsize must be at least nb, or the unsigned difference wraps. With 160 bytes and nb = 112,
    // a tail of 48 is freed; with nb = 144 the 16 spare bytes stay in the chunk.
    if (newsize - nb >= MINSIZE) {
        Chunk* rest = at(newp, nb);
        size_t rest_size = newsize - nb;
        set_head_size(newp, nb);
        set_head(rest, rest_size | PREV_INUSE);
        // The tail is first dressed up as an in-use chunk, so that int_free can handle it like any
        // other and merge it with a free chunk behind it.
        set_inuse_bit_at(rest, rest_size);
        int_free(chunk2mem(rest));
    } else {
        set_head_size(newp, newsize);
        // Needed after a following free chunk was absorbed: the header behind it still says that
        // its predecessor is free.
        set_inuse_bit_at(newp, newsize);
    }
    return chunk2mem(newp);
}

// Tries to keep the data in place, then to slide it down into the preceding free chunk, and copies
// to a new block as a last resort. On a null result the old block is untouched. A size of 0 does
// not free the block but shrinks it to a 32-byte chunk.
void* int_realloc(void* oldmem, size_t bytes) {
    if (!oldmem) return int_malloc(bytes);
    if (bytes > MAX_REQUEST) return nullptr;
    size_t nb = request2size(bytes);
    Chunk* oldp = mem2chunk(oldmem);
    size_t oldsize = chunksize(oldp);
    Chunk* newp = oldp;
    size_t newsize = oldsize;

    if (newsize >= nb) return finish_resize(newp, newsize, nb);

    // Forward into the following free chunk or the top.
    Chunk* next = at(oldp, oldsize);
    size_t nextsize = 0;
    // The test for the top has to come first: inuse() reads the header behind a chunk, and behind
    // the top lies the break.
    if (next == top() || !inuse(next)) {
        nextsize = chunksize(next);
        if (next == top()) {
            // The extra MINSIZE keeps a valid top chunk behind the grown block.
            if (nextsize + newsize >= nb + MINSIZE) {
                newsize += nextsize;
                top() = at(oldp, nb);
                set_head(top(), (newsize - nb) | PREV_INUSE);
                set_head_size(oldp, nb);
                return chunk2mem(oldp);
            }
        } else if (nextsize + newsize >= nb) {
            unlink_chunk(next);
            newsize += nextsize;
            return finish_resize(newp, newsize, nb);
        }
    } else {
        // From here on, a null next means that the following chunk is in use and cannot be
        // absorbed.
        next = nullptr;
    }

    // Backward into the preceding free chunk (with the following one).
    if (!prev_inuse(oldp)) {
        Chunk* prev = at_back(oldp, oldp->prev_size);
        size_t prevsize = chunksize(prev);
        if (next) {
            if (next == top()) {
                if (nextsize + prevsize + newsize >= nb + MINSIZE) {
                    // The order matters: prev has to be unlinked before the move overwrites its
                    // links, and the move has to be done before the new top header is written,
                    // since that header can land inside the old data. The ranges may overlap,
                    // hence memmove.
                    unlink_chunk(prev);
                    newp = prev;
                    newsize += prevsize + nextsize;
                    std::memmove(chunk2mem(newp), oldmem, oldsize - SZ);
                    top() = at(newp, nb);
                    set_head(top(), (newsize - nb) | PREV_INUSE);
                    set_head_size(newp, nb);
                    return chunk2mem(newp);
                }
            } else if (nextsize + prevsize + newsize >= nb) {
                unlink_chunk(next);
                unlink_chunk(prev);
                newp = prev;
                newsize += nextsize + prevsize;
                std::memmove(chunk2mem(newp), oldmem, oldsize - SZ);
                return finish_resize(newp, newsize, nb);
            }
        }
        if (prevsize + newsize >= nb) {
            unlink_chunk(prev);
            newp = prev;
            newsize += prevsize;
            std::memmove(chunk2mem(newp), oldmem, oldsize - SZ);
            return finish_resize(newp, newsize, nb);
        }
    }

    // Allocate, copy, free.
    void* newmem = int_malloc(bytes);
    if (!newmem) return nullptr;
    newp = mem2chunk(newmem);
    // The result lies right behind the old data, so the two chunks are joined and nothing is
    // copied. Freeing the old block here would throw the data away.
    if (newp == next) {  // the grown top handed back the chunk right after
        newsize += chunksize(newp);
        return finish_resize(oldp, newsize, nb);
    }
    std::memcpy(newmem, oldmem, oldsize - SZ);
    int_free(oldmem);
    return newmem;
}

void* int_calloc(long count, size_t size) {
    if (count < 0) return nullptr;
    size_t n = static_cast<size_t>(count);
    // Dividing avoids the overflow that the product n * size could have; a size of 0 skips the
    // division.
    if (size && n > MAX_REQUEST / size) return nullptr;
    void* mem = int_malloc(n * size);
    if (!mem) return nullptr;
    // Clears the whole usable part and not just the requested bytes: for 100 bytes the chunk is
    // 112 and at least 104 bytes are set to zero.
    std::memset(mem, 0, chunksize(mem2chunk(mem)) - SZ);
    return mem;
}

// Allocates too much, then frees the part before the aligned address and the part behind the
// block. The surplus of alignment + MINSIZE leaves room to move on by one more boundary when the
// front part is too small.
void* int_memalign(size_t alignment, size_t bytes) {
    if (bytes > MAX_REQUEST) return nullptr;
    if (alignment <= 16) return int_malloc(bytes);
    if (alignment < MINSIZE) alignment = MINSIZE;
    if (alignment > MAX_REQUEST / 2) return nullptr;
    size_t nb = request2size(bytes);
    char* m = static_cast<char*>(int_malloc(nb + alignment + MINSIZE));
    if (!m) return nullptr;
    Chunk* p = mem2chunk(m);
    if ((reinterpret_cast<uintptr_t>(m) % alignment) != 0) {
        uintptr_t aligned = (reinterpret_cast<uintptr_t>(m) + alignment - 1) & ~(alignment - 1);
        Chunk* brk = mem2chunk(reinterpret_cast<void*>(aligned));
        // The front part has to be a chunk of its own. With alignment 64 and m at 0x30 past a
        // boundary, the next boundary leaves just 16 bytes in front, so the one after it is used
        // and 80 are left.
        if (reinterpret_cast<char*>(brk) - reinterpret_cast<char*>(p) < static_cast<long>(MINSIZE))
            brk = at(brk, alignment);
        Chunk* newp = brk;
        size_t leadsize =
            static_cast<size_t>(reinterpret_cast<char*>(brk) - reinterpret_cast<char*>(p));
        size_t newsize = chunksize(p) - leadsize;
        // Both parts are marked in use first; int_free on the front part then clears the bit in
        // newp's header.
        set_head(newp, newsize | PREV_INUSE);
        set_inuse_bit_at(newp, newsize);
        set_head_size(p, leadsize);
        int_free(chunk2mem(p));
        p = newp;
    }
    size_t remainder = chunksize(p) - nb;
    if (remainder >= MINSIZE) {
        Chunk* rest = at(p, nb);
        set_head(rest, remainder | PREV_INUSE);
        set_head_size(p, nb);
        int_free(chunk2mem(rest));
    }
    return chunk2mem(p);
}

// Recounts by walking every list, bin 1 with the last remainder included, so it needs the lock.
// In-use bytes are the system bytes minus the free ones and thus contain chunk headers. The slots
// are read back by dlmallinfo and malloc_stats.
void refresh_stats() {
    ArenaHeapState* s = st();
    size_t topsz = s->heapBase == NO_BASE ? 0 : chunksize(top());
    uint64_t avail = topsz;
    int navail = topsz >= MINSIZE ? 1 : 0;
    for (int i = 1; i < TBK_NBINS; ++i) {
        Chunk* b = bin_at(i);
        for (Chunk* p = b->bk; p != b; p = p->bk) {
            avail += chunksize(p);
            ++navail;
        }
    }
    uint64_t sys = system_bytes();
    s->stats[0] = static_cast<int32_t>(sys);
    s->stats[1] = navail;
    s->stats[7] = static_cast<int32_t>(sys - avail);
    s->stats[8] = static_cast<int32_t>(avail);
    s->stats[9] = static_cast<int32_t>(topsz);
}

// Holds the allocator mutex for one entry point.
class HeapGuard {
  public:
    // Taken once per entry point. The int_ functions call each other without it, because the mutex
    // is not set up as recursive and a second lock by the same thread could hang. Without a
    // registered lock the guard does nothing.
    HeapGuard() : lock_(g_lock) {
        if (!lock_) return;
        int rc = pthread_mutex_lock(lock_);
        // The lock is held in this case, but it has to be marked consistent before it is released;
        // otherwise the mutex becomes permanently unusable for every process.
        if (rc == EOWNERDEAD) {
            pthread_mutex_consistent(lock_);
            if (!g_lock_warned) {
                g_lock_warned = true;
                std::fprintf(stderr,
                             "tbkshmem: a process ended while holding the arena's allocator lock; "
                             "going on.\n");
            }
        } else if (rc != 0) {
            // Forgetting the pointer keeps the destructor from unlocking a mutex that was not
            // acquired.
            lock_ = nullptr;
        }
    }
    ~HeapGuard() {
        if (lock_) pthread_mutex_unlock(lock_);
    }
    HeapGuard(const HeapGuard&) = delete;
    HeapGuard& operator=(const HeapGuard&) = delete;

  private:
    pthread_mutex_t* lock_;
};

// The range includes heapBase and excludes the break; before the first growth nothing counts as
// inside.
bool in_heap(const void* p) {
    if (!st() || st()->heapBase == NO_BASE) return false;
    auto a = reinterpret_cast<uint64_t>(p);
    return a >= st()->heapBase && a < st()->curSHMbrk;
}

}  // namespace

void init_heap_state(ArenaHeapState* s, char* segment, size_t heap_bytes) {
    std::memset(s, 0, sizeof *s);
    // Each header points to itself, which is an empty list, and bin 0 thereby becomes its own
    // initial top. These are absolute addresses, so each process that uses the heap must see this
    // state at the same address.
    for (int i = 0; i < TBK_NBINS; ++i)
        s->bins[i][0] = s->bins[i][1] =
            reinterpret_cast<uint64_t>(s) + 16 * static_cast<uint64_t>(i);
    s->trimThreshold = 0x20000;
    s->topPad = 0;
    s->mmapThreshold = 0x20000;
    s->heapBase = NO_BASE;
    s->curSHMbrk = reinterpret_cast<uint64_t>(segment + TBK_HEAP_OFFSET);
    // The break has its place but no bytes are taken yet: the first request that reaches
    // extend_top sets heapBase.
    s->bytesTaken = 0;
    s->heapLimit = heap_bytes;
}

void set_heap_lock(pthread_mutex_t* lock) {
    g_lock = lock;
    g_lock_warned = false;  // once per arena this process joins
}

bool init_heap_lock(pthread_mutex_t* lock) {
    static_assert(sizeof(pthread_mutex_t) <= sizeof(ArenaControlSegment::heapLock));
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) return false;
    // Process-shared lets other processes lock the mutex in shared memory; robust makes the next
    // locker receive EOWNERDEAD, which HeapGuard handles, instead of waiting for an owner that is
    // gone.
    bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
              pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
              pthread_mutex_init(lock, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    return ok;
}

}  // namespace tbk

using namespace tbk;

extern "C" {

void* SHMsbrk(long amount) {
    if (!st()) return reinterpret_cast<void*>(-1);
    HeapGuard guard;
    return core(amount);
}

void* SMMalloc(ArenaHandle* handle, size_t bytes) {
    // The handle is just tested for null; the heap used is the one st() points to.
    if (!handle || !st()) return nullptr;
    HeapGuard guard;
    return int_malloc(bytes);
}

void* SMCalloc(ArenaHandle* handle, int count, size_t size) {
    if (!handle || !st()) return nullptr;
    HeapGuard guard;
    return int_calloc(count, size);
}

void* SMRecalloc(ArenaHandle* handle, void* block, int count, size_t size) {
    if (!handle || !st()) return nullptr;
    HeapGuard guard;
    if (!block) return int_calloc(count, size);
    // Negative counts have to be refused before the cast, which would turn them into huge values;
    // the division guards the product against overflow.
    if (count < 0 || (size && static_cast<size_t>(count) > MAX_REQUEST / size)) return nullptr;
    return int_realloc(block, static_cast<size_t>(count) * size);
}

void* SMRealloc(ArenaHandle* handle, void* block, size_t bytes) {
    if (!handle || !st()) return nullptr;
    HeapGuard guard;
    return int_realloc(block, bytes);
}

void SMFree(ArenaHandle* handle, void* block) {
    if (!handle || !block || !st()) return;
    HeapGuard guard;
    int_free(block);
}

void* HY_malloc(void* /*segment*/, size_t bytes) {
    void* p = nullptr;
    if (st()) {
        HeapGuard guard;
        p = int_malloc(bytes);
    }
    if (trace_on())
        std::fprintf(stderr, "%p = HY_malloc(%ld) pid=%d\n", p, static_cast<long>(bytes), getpid());
    return p;
}

void* HY_calloc(void* /*segment*/, int count, size_t size) {
    void* p = nullptr;
    // The guard's scope ends before the trace below is printed, so that slow output does not hold
    // up other processes.
    if (st()) {
        HeapGuard guard;
        p = int_calloc(count, size);
    }
    if (trace_on())
        std::fprintf(stderr, "%p = HY_calloc(%d, %ld) pid=%d\n", p, count, static_cast<long>(size),
                     getpid());
    return p;
}

void* HY_realloc(void* /*segment*/, void* block, size_t bytes) {
    void* p = nullptr;
    if (st()) {
        HeapGuard guard;
        p = int_realloc(block, bytes);
    }
    if (trace_on())
        std::fprintf(stderr, "%p = HY_realloc(%p, %ld) pid=%d\n", p, block,
                     static_cast<long>(bytes), getpid());
    return p;
}

void* HY_recalloc(void* /*segment*/, void* block, int count, size_t size) {
    if (trace_on())
        std::fprintf(stderr, "HY_reCalloc(%p, %d, %ld)\t\treturns:  ", block, count,
                     static_cast<long>(size));
    // Stays null, and is traced as such, without an arena, for a negative count and for a product
    // that is too large.
    void* p = nullptr;
    if (st()) {
        HeapGuard guard;
        if (!block)
            p = int_calloc(count, size);
        else if (count >= 0 && !(size && static_cast<size_t>(count) > MAX_REQUEST / size))
            p = int_realloc(block, static_cast<size_t>(count) * size);
    }
    if (trace_on()) std::fprintf(stderr, block ? "%p from dlrealloc\n" : "%p from dlcalloc\n", p);
    return p;
}

void HY_free(void* /*segment*/, void* block) {
    if (trace_on()) std::fprintf(stderr, "HY_free(%p) pid=%d\n", block, getpid());
    if (!block || !st()) return;
    HeapGuard guard;
    int_free(block);
}

void* dlmemalign(size_t alignment, size_t bytes) {
    if (!st()) return nullptr;
    // int_memalign rounds with the mask ~(alignment - 1), which works just for powers of two: 24 &
    // 23 is 16 and is refused. An alignment of 0 passes and is served like a plain allocation.
    if (alignment & (alignment - 1)) return nullptr;  // not a power of two
    HeapGuard guard;
    return int_memalign(alignment, bytes);
}

void* dlvalloc(size_t bytes) {
    return dlmemalign(PAGE, bytes);
}

void* dlpvalloc(size_t bytes) {
    // Has to precede the rounding, which could wrap for huge values. A request of 5000 becomes
    // 8192.
    if (bytes > MAX_REQUEST) return nullptr;
    return dlmemalign(PAGE, (bytes + PAGE - 1) & ~(PAGE - 1));
}

struct mallinfo dlmallinfo(void) {
    struct mallinfo info;
    std::memset(&info, 0, sizeof info);
    if (!st()) return info;
    HeapGuard guard;
    refresh_stats();
    const int32_t* c = st()->stats;
    info.arena = c[0];
    info.ordblks = c[1];
    info.smblks = c[2];
    info.hblks = c[3];
    info.hblkhd = c[4];
    info.usmblks = c[5];
    info.fsmblks = c[6];
    info.uordblks = c[7];
    info.fordblks = c[8];
    info.keepcost = c[9];
    return info;
}

int dlmallopt(int parameter, int value) {
    // Parameter -4 accepts nothing but 0 and needs no arena, as nothing is stored.
    if (parameter == -4) return value == 0 ? 1 : 0;
    if (parameter != -1 && parameter != -2 && parameter != -3) return 0;
    if (!st()) return 0;
    HeapGuard guard;
    // Sign extension is deliberate in effect: a trim threshold of -1 becomes the largest 64-bit
    // value, which the top cannot reach, so int_free stops trimming.
    uint64_t v = static_cast<uint64_t>(static_cast<int64_t>(value));
    if (parameter == -1) st()->trimThreshold = v;
    if (parameter == -2) st()->topPad = v;
    if (parameter == -3) st()->mmapThreshold = v;
    return 1;
}

TBK_API void malloc_stats(void) noexcept {
    if (!st()) {
        using Fn = void (*)();
        // This definition can take precedence over the C library's function of the same name, so
        // without an arena the call is passed to the next definition in search order.
        if (auto next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "malloc_stats"))) next();
        return;
    }
    uint32_t peak, sys, used;
    {
        // The figures are copied under the lock and printed after it has been released.
        HeapGuard guard;
        refresh_stats();
        peak = static_cast<uint32_t>(st()->peakTotalBytes);
        sys = static_cast<uint32_t>(st()->stats[0]);
        used = static_cast<uint32_t>(st()->stats[7]);
    }
    std::fprintf(stderr, "max system bytes = %10u\n", peak);
    std::fprintf(stderr, "system bytes     = %10u\n", sys);
    std::fprintf(stderr, "in use bytes     = %10u\n", used);
}

TBK_API size_t malloc_usable_size(void* block) noexcept {
    if (!block) return 0;
    // Blocks from outside this heap have no header that could be read here, so the next definition
    // of the function answers for them.
    if (!in_heap(block)) {
        using Fn = size_t (*)(void*);
        auto next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "malloc_usable_size"));
        return next ? next(block) : 0;
    }
    HeapGuard guard;
    Chunk* p = mem2chunk(block);
    if (p->size & IS_MMAPPED) return chunksize(p) - 2 * SZ;
    if (!inuse(p)) return 0;
    // Just the size word is subtracted, as the payload includes the next chunk's prev_size word: a
    // chunk of 112 offers 104.
    return chunksize(p) - SZ;
}

// Checks the heap twice, once by address up to the top and once through the free lists, and
// compares the counts. A heap that has not grown yet passes with zero counts. The report is
// optional and is filled in on failure too.
int TbkCheckHeap(TbkHeapReport* report) {
    TbkHeapReport r;
    std::memset(&r, 0, sizeof r);
    auto fail = [&r](const char* what, const void* where) {
        // Keeps the first problem, since later ones are often its consequences.
        if (r.problem[0] == '\0')
            std::snprintf(r.problem, sizeof r.problem, "%s at %p", what, where);
    };
    if (!st()) {
        fail("no arena", nullptr);
    } else if (st()->heapBase != NO_BASE) {
        HeapGuard guard;
        ArenaHeapState* s = st();
        char* p = reinterpret_cast<char*>(s->heapBase + lead_of(s->heapBase));
        char* end = reinterpret_cast<char*>(s->curSHMbrk);
        Chunk* t = top();
        bool prev_free = false;
        size_t listed_free = 0;
        while (reinterpret_cast<Chunk*>(p) != t) {
            Chunk* c = reinterpret_cast<Chunk*>(p);
            size_t sz = chunksize(c);
            // The walk steps by this size, so a bad value has to end it: a size of 0 would loop
            // forever and too large a one would leave the heap.
            if (sz < MINSIZE || (sz & ALIGN_MASK) || p + sz > end ||
                (reinterpret_cast<uintptr_t>(p) & ALIGN_MASK)) {
                fail("bad chunk size", p);
                break;
            }
            bool is_free = !inuse_bit_at(c, sz);
            if (prev_free != !prev_inuse(c)) fail("previous-in-use bit disagrees", p);
            if (is_free) {
                if (prev_free) fail("two adjacent free chunks", p);
                if (at(c, sz)->prev_size != sz) fail("free chunk's trailing size disagrees", p);
                if (c->fd->bk != c || c->bk->fd != c) fail("broken free-list links", p);
                ++r.chunksFree;
                r.bytesFree += sz;
            } else {
                ++r.chunksInUse;
                r.bytesInUse += sz;
            }
            prev_free = is_free;
            p += sz;
        }
        if (reinterpret_cast<char*>(t) + chunksize(t) != end)
            fail("top does not end at the break", t);
        if (!prev_inuse(t)) fail("chunk before the top is free", t);
        r.topBytes = chunksize(t);
        for (int i = 1; i < TBK_NBINS; ++i) {
            Chunk* b = bin_at(i);
            for (Chunk* c = b->bk; c != b; c = c->bk) {
                ++listed_free;
                if (c->bk->fd != c) {
                    fail("broken bin list", c);
                    break;
                }
                // Stops a list that runs in a circle without returning to its header. The count is
                // then already above the number of free chunks, so the comparison at the end
                // fails.
                if (listed_free > r.chunksFree + 1) break;
                size_t sz = chunksize(c);
                int want = sz < MAX_SMALLBIN_SIZE ? smallbin_index(sz) : bin_index(sz);
                // Bin 1 holds the last remainder, which may have any size, so it is exempt.
                if (i != 1 && i != want) fail("chunk in the wrong bin", c);
            }
        }
        if (listed_free != r.chunksFree) fail("free lists and heap walk disagree", nullptr);
    }
    r.consistent = r.problem[0] == '\0';
    if (report) *report = r;
    return r.consistent;
}

}  // extern "C"
