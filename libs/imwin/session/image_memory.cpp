// The image memory manager: section memory out of the working set, three
// lists of pieces (free, write-back, clean) in the session arena, eviction of
// the least recently used sections to the window's swap files, and reading
// sections back from the swap file, the attached file or the database.

#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tbkshmem/login_name.hpp"

#include "../imfile/hooks.hpp"
#include "../imfile/stream.hpp"
#include "imwin/image_memory.h"
#include "imwin/session.h"

namespace {

// Private to each process, while the budget it guards, workingSetBytes, lives in the session
// block. GetNewMem clears it when the budget reaches zero or a unit cannot be had, and from then
// on this process gets memory from the free list or by eviction. IKInitImgMem sets it again.
bool g_may_add_units = true;
int g_lock_mode = 1;
void* g_lock_addr = nullptr;
long g_lock_len = 0;

// The environment is looked at on the first call and the answer kept, so setting or unsetting the
// variable later has no effect on a running process.
bool trace_on() {
    static const bool on = std::getenv("CT_SHM_DEBUG") != nullptr;
    return on;
}

void trace(const char* format, ...) {
    if (!trace_on()) return;
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    // Flushed after each message so that the trace is complete up to the last call even when the
    // process ends abruptly.
    std::fflush(stdout);
}

void trace_err(const char* format, ...) {
    if (!trace_on()) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

// Whether evicted scaled buffers are written to disk. The setting is read once per process, and
// the flag starts at 0, so it stays off unless the configuration turns it on. When off, swapOutBuf
// lets the buffer go without writing it.
bool swap_scaled_images() {
    static const bool on = [] {
        int flag = 0;
        IWGetConfigBoolean2("CT_SWAP_SCALED_IMAGES", &flag, 0);
        return flag != 0;
    }();
    return on;
}

// The first of the four keys with a non-empty value wins, else /var/tmp. The choice is fixed at
// the first call, because get_f_name must give the same name each time a swap file is written,
// read back or removed.
const std::string& swap_directory() {
    static const std::string dir = [] {
        for (const char* key : {"CT_TMP", "GM_TMP", "LV_TMP", "QEN_SHMDIR"})
            if (const char* v = IWGetConfig(key); v && *v) return std::string(v);
        return std::string("/var/tmp");
    }();
    return dir;
}

// Does not check the session pointer or the index: callers must be attached to a session and pass
// one of the three list numbers.
MemoryList& list_of(int list) {
    return IW_imwin_ptr->memLists[list];
}

// NULL when there is no session, no window table or the number is outside 0 .. maxWindows - 1.
// Callers rely on this as their range check, so an invalid window number needs no test of its own
// before the call.
ImageWindowRecord* window_record(int window) {
    SessionControlBlock* scb = IW_imwin_ptr;
    if (!scb || !scb->windows || window < 0 || window >= scb->maxWindows) return nullptr;
    return &scb->windows[window];
}

// Bounded by the table itself: the header may already describe a layout
// that the display process has not made (or never will, having ended).
SectionNode* section_node(int window, int section) {
    ImageWindowRecord* rec = window_record(window);
    if (!rec || !rec->sections || section < 0 || section >= rec->sectionEntries) return nullptr;
    return rec->sections[section];
}

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8. Units and requests both go through
// this, so a piece split off the front of a unit leaves a remainder that also starts on a multiple
// of 4 from the unit's start.
int64_t round4(int64_t n) {
    return (n + 3) & ~int64_t(3);
}

bool is_database_path(const char* path) {
    return strncasecmp(path, "vaultex:", 8) == 0;
}

// The window's generated swap file names: those are predictable, so they
// are opened without following links and must be regular files of the user.
bool is_generated_name(int window, const char* path) {
    char raw[512], scaled[512];
    get_f_name(window, 0, raw, sizeof raw);
    get_f_name(window, 1, scaled, sizeof scaled);
    return std::strcmp(path, raw) == 0 || std::strcmp(path, scaled) == 0;
}

// Opens a swap file; for the generated names refuses links and files that
// are not regular files of the user (errno EPERM).
int open_swap(int window, const char* path, int flags, mode_t mode = 0600) {
    bool guarded = is_generated_name(window, path);
    if (guarded) flags |= O_NOFOLLOW;
    int fd = open(path, flags | O_CLOEXEC, mode);
    if (fd < 0 || !guarded) return fd;
    // The check is made on the open descriptor rather than on the path, so the file examined is
    // the very one that will be read or written, even if the name is replaced meanwhile.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        std::fprintf(stderr, "Swap file %s is not a regular file of this user; refused.\n", path);
        // Set last, since close and fprintf may themselves change errno, and the callers print it.
        errno = EPERM;
        return -1;
    }
    return fd;
}

// Goes on after partial writes and interrupted calls until everything is written. A write that
// returns 0 sets no errno, so ENOSPC is put there to give the caller's message a reason.
bool write_all(int fd, const char* data, size_t bytes) {
    while (bytes > 0) {
        ssize_t n = write(fd, data, bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        data += n;
        bytes -= size_t(n);
    }
    return true;
}

// Returns the number of bytes actually read, which is less than asked for at the end of the file
// or on an error. The two cases are not told apart; a caller that needs the full amount compares
// the count.
size_t read_all(int fd, char* data, size_t bytes) {
    size_t done = 0;
    while (done < bytes) {
        ssize_t n = read(fd, data + done, bytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    return done;
}

// (z, w, t) of a section of the window's header, panel 0.
void section_zwt(const ImageFileHeader& h, int section, int& z, int& w, int& t) {
    // Counts of 0 in the header are taken as 1, which keeps the divisions and remainders below
    // from dividing by zero.
    int waves = std::max<int>(h.waveCount, 1);
    int times = std::max<int>(h.timeCount16, 1);
    int planes = std::max(h.sectionCount / (waves * times), 1);
    int counts[4] = {planes, waves, times, 1};
    int64_t stride[4] = {1, 1, 1, 1};
    const char* text = IMRtImgSequenceText(h.imageSequence);
    if (std::strlen(text) != 4) {
        z = w = t = 0;
        return;
    }
    // The first letter of the sequence text varies fastest, and each later axis steps by the
    // product of the counts before it. With 24 sections, 2 waves, 3 times and the order W, Z, T,
    // there are 4 planes and the strides are W 1, Z 2, T 8; section 13 is then z = 6 % 4 = 2, w =
    // 13 % 2 = 1, t = 1 % 3 = 1.
    int64_t s = 1;
    for (const char* c = text; *c; ++c) {
        int axis = *c == 'Z' ? 0 : *c == 'W' ? 1 : *c == 'T' ? 2 : 3;
        stride[axis] = s;
        s *= counts[axis];
    }
    z = int((section / stride[0]) % planes);
    w = int((section / stride[1]) % waves);
    t = int((section / stride[2]) % times);
}

// Reverses each whole group of `unit` bytes in place. A group cut short at the end is left alone:
// with 10 bytes and a unit of 4, the last 2 stay as they are.
void swap_bytes(char* data, size_t bytes, int unit) {
    for (size_t i = 0; i + size_t(unit) <= bytes; i += size_t(unit))
        std::reverse(data + i, data + i + unit);
}

// Fills sec->data from the file the window was opened on. The window's header supplies the pixel
// mode, the extended header size and the size of the section in memory; the file's own header is
// read again for its byte order and its real row and column counts, which may differ from the
// window's.
int read_attached_file(ImageWindowRecord* rec, SectionNode* sec, int section) {
    const ImageFileHeader& wh = rec->info->header;
    trace("<<<<<< swapInData: Swapping in data from file %s\n", rec->attachedPath);
    int fd = open(rec->attachedPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "swapInData: Could not open image swap file %s\nError is %s",
                     rec->attachedPath, std::strerror(errno));
        return 0;
    }
    ImageFileHeader fh;
    if (read_all(fd, reinterpret_cast<char*>(&fh), sizeof fh) != sizeof fh) {
        close(fd);
        return 0;
    }
    bool swapped = fh.fileId == IM_FILE_ID_SWAPPED;
    if (swapped) {
        swap_bytes(reinterpret_cast<char*>(&fh.nx), 4, 4);
        swap_bytes(reinterpret_cast<char*>(&fh.ny), 4, 4);
        swap_bytes(reinterpret_cast<char*>(&fh.pixelMode), 4, 4);
    }
    int pixel = imfile::bytes_per_pixel_of(wh.pixelMode);
    if (wh.pixelMode == 3) pixel = 4;
    // The section's place is computed with the file's dimensions, not the window's. For a 512 x
    // 512 file with 2-byte pixels and no extended header, section 3 starts at 1024 + 3 * 524288 =
    // 1573888. The 64-bit casts come before the products so that large files do not overflow int.
    int64_t offset = 1024 + int64_t(wh.extHeaderBytes) +
                     int64_t(section) * int64_t(fh.nx) * int64_t(fh.ny) * pixel;
    trace("ex_hdr: %d, fsec %d, nx %d ny %d pix_size %d\n", wh.extHeaderBytes, section, fh.nx,
          fh.ny, pixel);
    trace("swapInData: file offset is %.0lf\n", double(offset));
    if (lseek(fd, offset, SEEK_SET) != offset) {
        std::fprintf(stderr, "swapInData: Could not seek to address %.0lf\n", double(offset));
        close(fd);
        return 0;
    }
    char* data = static_cast<char*>(sec->data);
    size_t row = size_t(wh.nx) * size_t(pixel);
    size_t bytes = row * size_t(wh.ny);
    if (fh.nx == wh.nx) {
        read_all(fd, data, bytes);
    } else {
        // The file's rows have another length than the window's, so they are read at their own
        // length and copied one at a time, cut to the shorter of the two. A single read straight
        // into the section would shear the picture.
        size_t file_row = size_t(fh.nx) * size_t(pixel);
        std::vector<char> rows(file_row * size_t(wh.ny));
        read_all(fd, rows.data(), rows.size());
        for (int y = 0; y < wh.ny; ++y)
            std::memcpy(data + size_t(y) * row, rows.data() + size_t(y) * file_row,
                        std::min(row, file_row));
    }
    if (swapped) {
        switch (wh.pixelMode) {
            case 1:
            case 6:
                swap_bytes(data, bytes, 2);
                break;
            case 2:
            case 7:
            case 4:
                swap_bytes(data, bytes, 4);
                break;
            case 8:
                swap_bytes(data, bytes, 8);
                break;
            default:
                break;
        }
    }
    // Records that the contents came from the original and not from the window's swap file;
    // swapOutData sets 1 once it has written the section there.
    sec->source = 0;
    close(fd);
    return 1;
}

// Fills sec->data through the database calls, which work on one open image at a time. The path of
// the last image opened is remembered, so successive sections of one window need only a new
// position and a read. On failure the section is zeroed, so no leftovers of the memory's former
// owner are shown.
int read_database(ImageWindowRecord* rec, SectionNode* sec, int section) {
    static std::string opened;
    int z = 0, w = 0, t = 0;
    section_zwt(rec->info->header, section, z, w, t);
    bool ok = true;
    if (opened != rec->attachedPath) {
        ok = IWVAULTEXOpenImage(rec->attachedPath, 0) == 0;
        opened = ok ? rec->attachedPath : "";
    }
    ok = ok && IWVAULTEXSetPosnZWT(z, w, t) == 0 && IWVAULTEXGetSection(sec->data) == 0;
    if (!ok) {
        std::memset(sec->data, 0, size_t(rec->sectionBytes));
        std::fprintf(stderr, "swapInData: Could not read from WDS Image %s.\n", rec->attachedPath);
        return 0;
    }
    sec->source = 0;
    return 1;
}

}  // namespace

namespace imwin {
// (z, w, t) of a section of a window, as the database read uses it.
void image_memory_section_zwt(int window, int section, int* z, int* w, int* t) {
    // The outputs are zeroed first, so a window number out of range, or a window without a header,
    // yields (0, 0, 0).
    ImageWindowRecord* rec = window_record(window);
    *z = *w = *t = 0;
    if (rec && rec->info) section_zwt(rec->info->header, section, *z, *w, *t);
}
}  // namespace imwin

extern "C" {

// ---- list primitives ----

MemoryNode* NodeCreate(char* start, int64_t size) {
    // The node describes the memory but is an arena block of its own, so either can be missing
    // without the other. The new node is on no list; the caller puts it on one or passes it to
    // MemFree, and keeps responsibility for `start` when NULL comes back.
    auto* node = static_cast<MemoryNode*>(IWAlcSHM(1, sizeof(MemoryNode)));
    if (!node) {
        std::fprintf(stderr, "NodeCreate: no arena memory for a memory node\n");
        return nullptr;
    }
    node->start = start;
    node->size = size;
    node->spare = 1;
    trace("NodeCreate: %ld bytes, pid is %d\n", long(size), int(getpid()));
    return node;
}

// Adds at the tail. On the write-back and clean lists this makes the tail the most recently used
// piece and the head the first candidate for eviction. The node must already be off its former
// list, as its links are overwritten.
void NodeAppend(int list, MemoryNode* node) {
    trace("NodeAppend\n");
    MemoryList& l = list_of(list);
    node->next = nullptr;
    node->previous = static_cast<MemoryNode*>(l.last);
    if (node->previous)
        node->previous->next = node;
    else
        l.first = node;
    l.last = node;
}

// The list given must be the one the node is on: the neighbours are relinked either way, but first
// and last are corrected only in this list. A node with no links that is not an end of the list
// leaves it unchanged.
void NodeRemove(int list, MemoryNode* node) {
    trace("NodeRemove\n");
    MemoryList& l = list_of(list);
    if (node->previous)
        node->previous->next = node->next;
    else if (l.first == node)
        l.first = node->next;
    if (node->next)
        node->next->previous = node->previous;
    else if (l.last == node)
        l.last = node->previous;
    node->previous = node->next = nullptr;
}

// Inserts by size, before the first piece that is at least as large, so an ascending list stays
// ascending: into 4, 8, 16 a new 8 goes ahead of the old one. A scan from the head then meets the
// smallest piece that fits, and the largest is at the tail.
void NodeFree(int list, MemoryNode* node) {
    trace("NodeFree (adding a Node)\n");
    MemoryList& l = list_of(list);
    auto* at = static_cast<MemoryNode*>(l.first);
    while (at && at->size < node->size) at = at->next;
    if (!at) {
        NodeAppend(list, node);
        return;
    }
    node->next = at;
    node->previous = at->previous;
    if (at->previous)
        at->previous->next = node;
    else
        l.first = node;
    at->previous = node;
}

// A found node is also taken off the list. The caller must append it again, as UtGetImgMem does to
// mark it recently used, or release it, as UtRmImgMem does; otherwise the piece is lost to all
// three lists.
MemoryNode* FindNode(int list, int window, int section, int kind) {
    for (auto* n = static_cast<MemoryNode*>(list_of(list).first); n; n = n->next)
        if (n->window == window && n->section == section && n->kind == kind) {
            NodeRemove(list, n);
            return n;
        }
    return nullptr;
}

// Returns a piece to the free list, joined with the free pieces that touch it. The node must
// already be off its list, and the section's pointers to it are the caller's to clear. Freeing
// bytes 100 to 300 between free pieces 0 to 100 and 300 to 350 leaves one piece of 350. The node
// passed in survives, while the neighbours' nodes are released.
void MemFree(MemoryNode* node) {
    trace("MemFree (release mem)\n");
    if (!node || !node->start) return;
    node->pinned = 0;
    node->kind = IW_MEM_FREE;
    node->window = 0;
    node->section = 0;
    MemoryNode* before = nullptr;
    MemoryNode* after = nullptr;
    for (auto* n = static_cast<MemoryNode*>(list_of(IW_LIST_FREE).first); n; n = n->next) {
        if (n->start + n->size == node->start) before = n;
        if (node->start + node->size == n->start) after = n;
    }
    if (before) {
        NodeRemove(IW_LIST_FREE, before);
        node->start = before->start;
        node->size += before->size;
        IWFreeSHM(before);
    }
    if (after) {
        NodeRemove(IW_LIST_FREE, after);
        node->size += after->size;
        IWFreeSHM(after);
    }
    NodeFree(IW_LIST_FREE, node);
}

// Gives a piece, already off its list, to a section: cuts off the surplus, points the section at
// it, puts it on the clean or write-back list and reads in saved contents. The read comes last
// because the swap-in functions write through the pointers set here.
void GetNode(int window, int section, int kind, int64_t size, MemoryNode* node) {
    // A piece of 260 bytes for a request of 100 is cut, and the remaining 160 go back to the free
    // list. If no node can be made for the remainder, the section simply keeps the larger piece.
    if (node->size > size) {
        if (MemoryNode* rest = NodeCreate(node->start + size, node->size - size)) {
            node->size = size;
            MemFree(rest);
        }
    }
    node->window = window;
    node->section = section;
    node->kind = kind;
    SectionNode* sec = section_node(window, section);
    if (!sec) return;
    if (kind == IW_BUF_MEM) {
        sec->bufferData = node->start;
        sec->bufferNode = node;
        // With nothing saved in the swap file there is nothing to read, and the buffer goes on the
        // write-back list so that eviction passes it to swapOutBuf. Otherwise the file already
        // holds a copy and the piece starts out clean.
        if (sec->bufferInFile == 0) {
            NodeAppend(IW_LIST_WRITEBACK, node);
        } else {
            NodeAppend(IW_LIST_CLEAN, node);
            swapInBuf(window, section);
        }
    } else {
        sec->data = node->start;
        sec->imageNode = node;
        NodeAppend(sec->source == 1 ? IW_LIST_CLEAN : IW_LIST_WRITEBACK, node);
        // A failed read does not undo the assignment. This is also the ordinary outcome for a new
        // section of a window that has no original to read from, so it is only traced.
        if (!swapInData(window, section))
            trace_err(
                "********************************** Failed to swap data in (IMG_IMG_MEM) "
                "for window %d section %d\n",
                window, section);
    }
}

// Prepares a piece for being given up: passes it to the swap-out functions if it is on the
// write-back list, then clears the section's pointers to it. Returns 0 only when an image section
// could not be saved, and the section then keeps its memory. The node stays on its list, so after
// 1 the caller must remove it.
int CheckSwap(int list, MemoryNode* node) {
    trace("CheckSwap:\n");
    if (list == IW_LIST_FREE) return 1;
    SectionNode* sec = section_node(node->window, node->section);
    if (node->kind == IW_IMG_MEM) {
        if (list == IW_LIST_WRITEBACK && !swapOutData(node->window, node->section)) return 0;
        if (sec) {
            sec->data = nullptr;
            sec->imageNode = nullptr;
        }
    } else if (node->kind == IW_BUF_MEM) {
        if (list == IW_LIST_WRITEBACK) swapOutBuf(node->window, node->section);
        if (sec) {
            sec->bufferData = nullptr;
            sec->bufferNode = nullptr;
        }
    }
    return 1;
}

// Takes a piece from one list for a section, or returns NULL. In mode 0 only a piece large enough
// by itself will do. In mode 1 smaller pieces met on the way are evicted too and merged into the
// free list, until a free piece is large enough.
MemoryNode* MemGet(int list, int window, int section, int kind, int mode) {
    trace("MemGet: wid %d sec %d\n", window, section);
    ImageWindowRecord* rec = window_record(window);
    if (!rec) return nullptr;
    // A scaled buffer needs sectionPixels bytes, one per pixel, and an image section needs
    // sectionBytes; both are rounded up as the units are.
    int64_t need = round4(kind == IW_BUF_MEM ? rec->sectionPixels : rec->sectionBytes);
    auto* node = static_cast<MemoryNode*>(list_of(list).first);
    while (node) {
        // Fetched before anything else, because NodeRemove clears the node's links and GetNode may
        // put it on another list.
        MemoryNode* next = node->next;
        if (node->size >= need) {
            // CheckSwap writes to disk and clears the section's pointers, so it is called last,
            // for a piece that is unpinned and large enough. A pinned piece, or one that could not
            // be saved, is passed over and the search goes on.
            if (list != IW_LIST_FREE && (node->pinned || !CheckSwap(list, node))) {
                node = next;
                continue;
            }
            NodeRemove(list, node);
            GetNode(window, section, kind, need, node);
            return node;
        }
        if (mode == 1 && !node->pinned && list != IW_LIST_FREE && CheckSwap(list, node)) {
            NodeRemove(list, node);
            MemFree(node);
            // Relies on the ascending order NodeFree keeps: the tail is taken as the largest free
            // piece, so one look after each eviction tells whether the merging has made enough
            // room.
            auto* largest = static_cast<MemoryNode*>(list_of(IW_LIST_FREE).last);
            if (largest && largest->size >= need) {
                NodeRemove(IW_LIST_FREE, largest);
                GetNode(window, section, kind, need, largest);
                return largest;
            }
        }
        node = next;
    }
    return nullptr;
}

// Evicts every piece of the list that is neither pinned nor refused by CheckSwap. The point is the
// merging in MemFree: many small neighbours may become one piece that no single eviction would
// have given.
void MemClear(int list) {
    trace("MemClear\n");
    auto* node = static_cast<MemoryNode*>(list_of(list).first);
    while (node) {
        MemoryNode* next = node->next;
        if (!node->pinned && CheckSwap(list, node)) {
            NodeRemove(list, node);
            MemFree(node);
        }
        node = next;
    }
}

// Starts the lists and takes the first working unit. The list heads are reset without releasing
// any nodes, so this belongs before any section has been given memory.
void IKInitImgMem(void) {
    SessionControlBlock* scb = IW_imwin_ptr;
    if (!scb) return;
    for (MemoryList& l : scb->memLists) l.first = l.last = nullptr;
    scb->queuePriority[0] = 0;
    scb->queuePriority[1] = 1;
    scb->queuePriority[2] = 2;
    g_may_add_units = true;
    uint64_t unit = round4(int64_t(scb->workingUnitBytes));
    trace("IKInitImgMem, img_mem_size = %ld, total = %ld\n", long(scb->workingUnitBytes),
          long(scb->workingSetBytes));
    if (unit == 0) return;
    char* memory = static_cast<char*>(IWAlcSHM(1, unit));
    if (!memory) {
        std::fprintf(stderr, "IKInitImgMem: the first working unit (%lu bytes) could not be had\n",
                     static_cast<unsigned long>(unit));
        return;
    }
    // From here on workingSetBytes is what may still be added, not the total. With a total of 100
    // and units of 40 it becomes 60 here; GetNewMem then adds 40, and after that the last 20.
    scb->workingSetBytes = scb->workingSetBytes > unit ? scb->workingSetBytes - unit : 0;
    trace("IKInitImgMem, adjusted total = %ld\n", long(scb->workingSetBytes));
    if (MemoryNode* node = NodeCreate(memory, int64_t(unit)))
        NodeAppend(IW_LIST_FREE, node);
    else
        IWFreeSHM(memory);
}

// Finds memory for a section, trying the cheapest way first: a free piece, then a new unit from
// the arena while the budget lasts, then eviction from the lists in the order of queuePriority.
// NULL means that pinned pieces, failed writes or sheer size left nothing large enough.
MemoryNode* GetNewMem(int window, int section, int kind) {
    SessionControlBlock* scb = IW_imwin_ptr;
    if (!scb) return nullptr;
    MemoryNode* node = MemGet(IW_LIST_FREE, window, section, kind, 0);
    if (!node) {
        int64_t unit = int64_t(std::min(scb->workingUnitBytes, scb->workingSetBytes));
        unit = round4(unit);
        trace("GetNewMem: request for %ld bytes\n", long(unit));
        trace("GetNewMem: IMSLimg_mem_size() is %ld, IMSLtotal_img_size() is %ld \n",
              long(scb->workingUnitBytes), long(scb->workingSetBytes));
        if (g_may_add_units && unit > 0) {
            char* memory = static_cast<char*>(IWAlcSHM(1, size_t(unit)));
            MemoryNode* piece = memory ? NodeCreate(memory, unit) : nullptr;
            if (piece) {
                NodeAppend(IW_LIST_FREE, piece);
                // Rounding can make the unit larger than what is left: 10 remaining bytes give a
                // unit of 12. The comparison stops the unsigned difference from wrapping round to
                // a huge budget.
                scb->workingSetBytes =
                    scb->workingSetBytes > uint64_t(unit) ? scb->workingSetBytes - unit : 0;
                if (scb->workingSetBytes == 0) g_may_add_units = false;
                node = MemGet(IW_LIST_FREE, window, section, kind, 0);
            } else {
                IWFreeSHM(memory);
                g_may_add_units = false;
            }
        } else if (unit <= 0) {
            g_may_add_units = false;
        }
    }
    // Starts at 1 because the free list has been tried already. For each list a fitting piece is
    // sought first, and only if that fails is the whole list cleared and the free list tried
    // again, so the second list is left untouched when the first one suffices.
    for (int i = 1; i <= 2 && !node; ++i) {
        int list = scb->queuePriority[i];
        if (list != IW_LIST_WRITEBACK && list != IW_LIST_CLEAN) continue;
        trace("GetNewMem: Calling MemGet to get a buffer of mode %ld\n", long(scb->evictMode));
        node = MemGet(list, window, section, kind, scb->evictMode);
        if (node) break;
        MemClear(list);
        trace("GetNewMem: Calling MemGet to get a buffer of mode %d\n", 0);
        node = MemGet(IW_LIST_FREE, window, section, kind, 0);
    }
    trace("GetNewMem: Identified pointer %p\n", static_cast<void*>(node));
    return node;
}

// The piece holding a section, fetched through GetNewMem when the section has none. A piece
// already in memory moves to the tail of its own list, and that move is what makes the eviction
// order least recently used. Images of noCopy windows get no memory here.
MemoryNode* UtGetImgMem(int window, int section, int kind) {
    trace("UtGetImgMem: wid %d sec %d\n", window, section);
    if (section < 0) {
        std::fprintf(stderr, "UtGetImgMem ERROR: section must be greater than zero: %d\n", section);
        return nullptr;
    }
    ImageWindowRecord* rec = window_record(window);
    SectionNode* sec = section_node(window, section);
    if (!rec || !sec) return nullptr;
    if (kind == IW_IMG_MEM && rec->info && rec->info->noCopy) return nullptr;
    void* node = kind == IW_BUF_MEM ? sec->bufferNode : sec->imageNode;
    void* data = kind == IW_BUF_MEM ? sec->bufferData : sec->data;
    if (!data || !node) return GetNewMem(window, section, kind);
    for (int list : {IW_LIST_CLEAN, IW_LIST_WRITEBACK})
        if (MemoryNode* n = FindNode(list, window, section, kind)) {
            NodeAppend(list, n);
            break;
        }
    return static_cast<MemoryNode*>(node);
}

// Makes sure a section has memory, 1 for yes. A section already in memory returns at once without
// being moved in its list, so this call does not count as a use. Scratch windows get 1 even when
// no memory was found, so callers must still look at the data pointer.
int IKCheckILImg(int window, int section, int kind) {
    trace("IKCheckILImg: wid %d sec %d type %d\n", window, section, kind);
    if (section < 0) {
        std::fprintf(stderr, "IKCheckILImg ERROR: section must be greater than zero: %d\n",
                     section);
        return 0;
    }
    if (kind != IW_IMG_MEM && kind != IW_BUF_MEM) return 1;
    ImageWindowRecord* rec = window_record(window);
    SectionNode* sec = section_node(window, section);
    if (sec && (kind == IW_BUF_MEM ? sec->bufferData : sec->data)) return 1;
    if (UtGetImgMem(window, section, kind)) return 1;
    if (rec && rec->scratch) return 1;
    std::fprintf(stderr, "ERROR: out of space.\n");
    return 0;
}

// Gives up a section's memory without writing it to a swap file; the contents are discarded.
// FindNode takes the piece off its list before MemFree gets it, as MemFree requires.
int UtRmImgMem(int window, int section, int flags) {
    trace("UtRmImgMem: wid %d sec %d\n", window, section);
    if (section < 0) {
        std::fprintf(stderr, "UtRmImgMem ERROR: section must be greater than zero: %d\n", section);
        return 0;
    }
    SectionNode* sec = section_node(window, section);
    if (!sec) return 0;
    if ((flags & IW_RM_BUFFER) && sec->bufferData) {
        MemoryNode* node = nullptr;
        for (int list : {IW_LIST_CLEAN, IW_LIST_WRITEBACK})
            if ((node = FindNode(list, window, section, IW_BUF_MEM))) break;
        if (!node) {
            std::printf("ERROR in UtRmImgMem %d %d\n", window, section);
            flags |= IW_RM_IMAGE;
        } else {
            MemFree(node);
            sec->bufferData = nullptr;
            sec->bufferNode = nullptr;
        }
    }
    if (flags & IW_RM_IMAGE) {
        MemoryNode* node = nullptr;
        for (int list : {IW_LIST_CLEAN, IW_LIST_WRITEBACK})
            if ((node = FindNode(list, window, section, IW_IMG_MEM))) break;
        if (!node) return 1;
        MemFree(node);
        sec->data = nullptr;
        sec->imageNode = nullptr;
    }
    return 1;
}

// Images come in two forms: those with a node belong to the lists and go through UtRmImgMem, while
// data without a node is an arena block of its own and is returned directly. A section that does
// not exist counts as removed and gives 1, where UtRmImgMem gives 0.
int IKRmImgMem(int window, int section, int type) {
    trace("IKRmImgMem: wid %d sec %d type %d\n", window, section, type);
    if (section < 0) {
        std::fprintf(stderr, "IKRmImgMem ERROR: section must be greater than zero: %d\n", section);
        return 0;
    }
    SectionNode* sec = section_node(window, section);
    if (!sec) return 1;
    if (type & IW_RM_IMAGE) {
        if (sec->imageNode) {
            UtRmImgMem(window, section, IW_RM_IMAGE);
        } else if (sec->data) {
            IWFreeSHM(sec->data);
            sec->data = nullptr;
        }
    }
    if ((type & IW_RM_BUFFER) && sec->bufferNode) UtRmImgMem(window, section, IW_RM_BUFFER);
    return 1;
}

// Called after the contents of a piece change. CheckSwap hands only write-back pieces to the
// swap-out functions, so a changed piece left on the clean list would be evicted with no attempt
// to save it. A piece not found on the clean list stays where it is.
static void move_to_writeback(int window, int section, int kind) {
    SectionNode* sec = section_node(window, section);
    if (!sec) return;
    void* node = kind == IW_BUF_MEM ? sec->bufferNode : sec->imageNode;
    for (auto* n = static_cast<MemoryNode*>(list_of(IW_LIST_CLEAN).first); n; n = n->next)
        if (n == node) {
            NodeRemove(IW_LIST_CLEAN, n);
            NodeAppend(IW_LIST_WRITEBACK, n);
            return;
        }
}

void IKImgModified(int window, int section) {
    move_to_writeback(window, section, IW_IMG_MEM);
}
void UtImgModified(int window, int section) {
    move_to_writeback(window, section, IW_IMG_MEM);
}
void UtBufModified(int window, int section) {
    move_to_writeback(window, section, IW_BUF_MEM);
}

// Forgets the saved scaled images of a window and removes its generated swap files. Buffers in
// memory keep their contents and are no longer marked as present in the file.
void FreeBufImg(int window) {
    trace("FreeBufImg: wid %d\n", window);
    for (int list : {IW_LIST_WRITEBACK, IW_LIST_CLEAN})
        for (auto* n = static_cast<MemoryNode*>(list_of(list).first); n; n = n->next)
            if (n->window == window && n->kind == IW_BUF_MEM)
                if (SectionNode* sec = section_node(window, n->section)) sec->bufferInFile = 0;
    char name[512];
    unlink(get_f_name(window, 0, name, sizeof name));
    unlink(get_f_name(window, 1, name, sizeof name));
    // With bit 2 cleared, the next swapOutBuf creates the scaled file and writes its header again.
    if (ImageWindowRecord* rec = window_record(window)) rec->bufferedImage &= ~2;
}

void IKSetMemLocking(int flag) {
    if (flag) {
        if (!g_lock_mode && g_lock_addr) munlock(g_lock_addr, size_t(g_lock_len));
        g_lock_addr = nullptr;
        g_lock_len = 0;
        g_lock_mode = 1;
    } else {
        g_lock_mode = 0;
    }
}

// ---- swap files ----

char* get_f_name(int window, int scaled, char* buffer, size_t size) {
    // The name depends only on directory, window number, login name and kind, so it can be worked
    // out again whenever it is needed: window 3 of user op gives /var/tmp/CT_TMPBUF_WIN3_op_raw
    // with the default directory. The buffer is returned so that the call can stand inside
    // another.
    std::snprintf(buffer, size, "%s/CT_TMPBUF_WIN%d_%s%s", swap_directory().c_str(), window,
                  tbk::login_name("LOGNAME").c_str(), scaled ? "_scaled" : "_raw");
    return buffer;
}

int check_local_file(int window) {
    ImageWindowRecord* rec = window_record(window);
    if (!rec || !rec->info) return 0;
    char* path = rec->info->sourcePath;
    int fd = -1;
    // A window without a source path gets the generated raw name, written straight into its
    // header, where swapOutData and swapInData look for it. That file is emptied, as one of the
    // same name may remain from earlier. A path that was already set is opened without being
    // emptied.
    if (!*path) {
        get_f_name(window, 0, path, sizeof rec->info->sourcePath);
        fd = open_swap(window, path, O_RDWR | O_CREAT);
        if (fd >= 0 && ftruncate(fd, 0) != 0) std::perror(path);
    } else if (rec->attachedPath[0] && !is_database_path(rec->attachedPath)) {
        fd = open_swap(window, path, O_RDWR | O_CREAT);
    } else {
        return 1;
    }
    if (fd < 0) return 0;
    close(fd);
    return 1;
}

// Saves an image section to the window's raw swap file. 1 tells CheckSwap that the memory may be
// given up, 0 that it must be kept.
int swapOutData(int window, int section) {
    trace(">>>>> swapOutData: Swapping out data for wid %d sec %d\n", window, section);
    ImageWindowRecord* rec = window_record(window);
    SectionNode* sec = section_node(window, section);
    if (!rec || !sec || !rec->info) return 0;
    bool local = rec->attachedPath[0] && !is_database_path(rec->attachedPath);
    // Nothing is written when the section can be read again from elsewhere: the window reads from
    // its file, the section is marked as being in the swap file, or an ordinary file is attached.
    if (rec->readFromFile || sec->source == 1 || local) {
        trace(">>>>> swapOutData: Local %s, IN_TMP %s, filename is %s\n", local ? "True" : "False",
              sec->source == 1 ? "True" : "False", rec->attachedPath);
        trace(">>>>> swapOutData: File is local or vaultex... skipping swapOut\n");
        return 1;
    }
    // Bit 4 records that the swap file has been prepared, so this is done once per window. It must
    // come before the open below, which does not create the file and may need the path filled in
    // here.
    if (!(rec->bufferedImage & 4)) {
        check_local_file(window);
        rec->bufferedImage |= 4;
    }
    const char* path = rec->info->sourcePath;
    int fd = open_swap(window, path, O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        std::fprintf(stderr,
                     "*********************  swapOutData: Could not open image swap file %s\n"
                     "Error is %s\n",
                     path, std::strerror(errno));
        return 0;
    }
    // The raw swap file has no header: section n starts at n * sectionBytes, so section 3 of
    // 524288 bytes is at 1572864. Sections can therefore be written in any order.
    off_t offset = off_t(section) * off_t(rec->sectionBytes);
    if (lseek(fd, offset, SEEK_SET) != offset) {
        std::fprintf(stderr, "swapOutData: Could not seek to address %.0lf\nError is %s\n",
                     double(offset), std::strerror(errno));
        close(fd);
        return 0;
    }
    bool ok = write_all(fd, static_cast<const char*>(sec->data), size_t(rec->sectionBytes));
    // Kept before close, which may change errno. The result of close counts as well, since some
    // file systems report a failed write only then.
    int error = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        std::fprintf(stderr,
                     "swapOutData: Could not write section %d of window %d to %s; its memory "
                     "is kept.\nError is %s\n",
                     section, window, path, std::strerror(error));
        return 0;
    }
    // Set only after the write and the close have both succeeded, because swapInData takes 1 to
    // mean that the swap file holds the section.
    sec->source = 1;
    return 1;
}

// Fills a section's memory, which must already be assigned, from one of three places: the raw swap
// file when the section was saved there, else the database or the attached file, chosen by the
// prefix of the attached path.
int swapInData(int window, int section) {
    trace("swapInData: <<<<<<< Swapping in data for wid %d sec %d\n", window, section);
    ImageWindowRecord* rec = window_record(window);
    SectionNode* sec = section_node(window, section);
    if (!rec || !sec || !rec->info) return 0;
    if (!sec->data) {
        std::fprintf(stderr, " ERROR: attempt to swap data to a NULL memory area.\n");
        return 0;
    }
    if (rec->readFromFile || sec->source != 1) {
        // Without viewWindow there is no original to go back to; the memory is left as it is and 0
        // returned, which GetNode only traces.
        if (!rec->viewWindow) return 0;
        if (is_database_path(rec->attachedPath)) return read_database(rec, sec, section);
        return read_attached_file(rec, sec, section);
    }
    const char* path = rec->info->sourcePath;
    trace("swapInData: <<<<<< Swapping in data from file %s\n", path);
    int fd = open_swap(window, path, O_RDONLY);
    if (fd < 0) {
        std::fprintf(stderr, "swapInData: Could not open image swap file %s\nError is %s", path,
                     std::strerror(errno));
        return 0;
    }
    off_t offset = off_t(section) * off_t(rec->sectionBytes);
    trace("swapInData: file offset is %.0lf\n", double(offset));
    if (lseek(fd, offset, SEEK_SET) != offset) {
        std::fprintf(stderr, "swapInData: Could not seek to address %.0lf\n", double(offset));
        close(fd);
        return 0;
    }
    size_t got = read_all(fd, static_cast<char*>(sec->data), size_t(rec->sectionBytes));
    close(fd);
    return got == size_t(rec->sectionBytes) ? 1 : 0;
}

// Saves a scaled buffer to the window's second swap file, which is laid out like an image file
// with a header in front. The file is made on the first save and reopened for each section after
// that.
int swapOutBuf(int window, int section) {
    ImageWindowRecord* rec = window_record(window);
    SectionNode* sec = section_node(window, section);
    if (!rec || !sec || !rec->info) return 0;
    if (!swap_scaled_images()) {
        // Marked as not in the file, so that GetNode later hands out a buffer without trying to
        // read one back.
        sec->bufferInFile = 0;
        return 1;
    }
    trace("swapOutBuf: wid %d sec %d\n", window, section);
    if (!(rec->bufferedImage & 1)) return 1;
    char path[512];
    get_f_name(window, 1, path, sizeof path);
    // Bit 2 means that the scaled file exists with its header. It is set only after both the
    // truncation and the header write have worked, so a failed attempt is repeated at the next
    // eviction.
    if (!(rec->bufferedImage & 2)) {
        int fd = open_swap(window, path, O_WRONLY | O_CREAT | O_SYNC);
        if (fd < 0) {
            std::fprintf(stderr, "swapOutBuf: Could not open image swap file %s\nError is %s", path,
                         std::strerror(errno));
            return 0;
        }
        ImageFileHeader header = rec->info->header;
        std::memset(reinterpret_cast<char*>(&header) + 16, 0, 4);
        bool ok = ftruncate(fd, 0) == 0 &&
                  write_all(fd, reinterpret_cast<const char*>(&header), sizeof header);
        close(fd);
        if (!ok) return 0;
        rec->bufferedImage |= 2;
    }
    trace("swapOutBuf: swapping to file %s\n", path);
    int fd = open_swap(window, path, O_WRONLY | O_SYNC);
    if (fd < 0) {
        std::fprintf(stderr, "swapOutBuf: Could not open image swap file %s\nError is %s", path,
                     std::strerror(errno));
        return 0;
    }
    // Sections follow the 1024-byte header and the space of the extended header, at one byte per
    // pixel: with no extended header and 262144 pixels, section 2 starts at 1024 + 524288 =
    // 525312. swapInBuf computes the same offset, and the two must be changed together.
    off_t offset =
        1024 + off_t(rec->info->header.extHeaderBytes) + off_t(section) * off_t(rec->sectionPixels);
    if (lseek(fd, offset, SEEK_SET) != offset) {
        std::fprintf(stderr, "swapOutBuf: Could not seek to %.0lf\nError is %s", double(offset),
                     std::strerror(errno));
        close(fd);
        return 0;
    }
    bool ok = write_all(fd, static_cast<const char*>(sec->bufferData), size_t(rec->sectionPixels));
    close(fd);
    if (!ok) return 0;
    trace("swapOutBuf: swap out finished\n");
    sec->bufferInFile = 1;
    return 1;
}

// Reads a scaled buffer back into memory that GetNode has just assigned. bufferInFile must be set,
// which swapOutBuf does after a complete write; without it the file may not exist or may hold
// nothing for this section.
int swapInBuf(int window, int section) {
    trace("swapInBuf: wid %d sec %d\n", window, section);
    ImageWindowRecord* rec = window_record(window);
    SectionNode* sec = section_node(window, section);
    if (!rec || !sec || !rec->info) return 0;
    if (!sec->bufferInFile) {
        std::fprintf(stderr, " ERROR: Image does not exist in the swap file \n");
        return 0;
    }
    char path[512];
    get_f_name(window, 1, path, sizeof path);
    int fd = open_swap(window, path, O_RDONLY);
    if (fd < 0) {
        std::fprintf(stderr, "swapInBuf: Could not open image swap file %s\nError is %s", path,
                     std::strerror(errno));
        return 0;
    }
    off_t offset =
        1024 + off_t(rec->info->header.extHeaderBytes) + off_t(section) * off_t(rec->sectionPixels);
    if (lseek(fd, offset, SEEK_SET) != offset) {
        std::fprintf(stderr, "swapInBuf: Could not seek to %.0lf\nError is %s", double(offset),
                     std::strerror(errno));
        close(fd);
        return 0;
    }
    size_t got = read_all(fd, static_cast<char*>(sec->bufferData), size_t(rec->sectionPixels));
    if (got != size_t(rec->sectionPixels))
        std::printf("Read img error: wid=%d, sec=%d, offset=%d \n", window, section, int(offset));
    close(fd);
    return 1;
}

}  // extern "C"
