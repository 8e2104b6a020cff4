// Capture of a window's image and graphics pixels: the display process fills
// two named blocks of width x height x 3 bytes, which the caller copies into
// buffers of its own. The block names are one for the session, so a capture
// holds the session-wide capture lock from making the blocks to freeing them.

#include <errno.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../session/internal.hpp"
#include "imwin/window.h"
#include "imwin/window_interface.h"
#include "imwin/window_tables.h"
#include "window_geometry.hpp"

namespace imwin {

struct CaptureLock {
    pthread_mutex_t mutex;
    int32_t window;  // of the capture in progress, 0 when none
    int32_t width, height;
};

}  // namespace imwin

namespace {

using imwin::CaptureLock;

constexpr const char* kLockName = "MON_CAPTURE_LOCK";
constexpr const char* kImageName = "MON_IMG_CAP_BUF";
constexpr const char* kGraphicsName = "MON_GFX_CAP_BUF";
constexpr int kLooks = 10001;
constexpr unsigned kLookMicroseconds = 500;
// Longer than a capture of a window whose display process stopped answering.
constexpr int kLockSeconds = 30;

// The lock block, made (with its mutex) when missing.
CaptureLock* capture_lock() {
    imwin::detail::ConfigHold hold("IWCaptureRGBPixels");
    if (!hold.held()) return nullptr;
    if (auto* found = static_cast<CaptureLock*>(imwin::detail::find_named(kLockName))) return found;
    auto* lock =
        static_cast<CaptureLock*>(imwin::detail::alloc_named(1, sizeof(CaptureLock), kLockName));
    if (!lock) return nullptr;
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&lock->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    return lock;
}

bool take(CaptureLock* lock) {
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += kLockSeconds;
    int rc;
    do rc = pthread_mutex_timedlock(&lock->mutex, &until);
    while (rc == EINTR);
    if (rc == EOWNERDEAD) {
        // A capturing program died holding it: its blocks are stale.
        if (void* old = IWRtNamedSHMAdd(kImageName)) IWFreeNamedSHM(old);
        if (void* old = IWRtNamedSHMAdd(kGraphicsName)) IWFreeNamedSHM(old);
        pthread_mutex_consistent(&lock->mutex);
        rc = 0;
    }
    return rc == 0;
}

void give(CaptureLock* lock) {
    lock->window = 0;
    lock->width = lock->height = 0;
    pthread_mutex_unlock(&lock->mutex);
}

void free_blocks() {
    if (void* block = IWRtNamedSHMAdd(kImageName)) IWFreeNamedSHM(block);
    if (void* block = IWRtNamedSHMAdd(kGraphicsName)) IWFreeNamedSHM(block);
}

// Copies a block into a new buffer (rows reversed with `flip`); nullptr when
// memory is short.
unsigned char* copy_out(const unsigned char* block, int w, int h, bool flip) {
    size_t row = size_t(w) * 3;
    auto* out = static_cast<unsigned char*>(std::malloc(row * size_t(h)));
    if (!out) return nullptr;
    for (int r = 0; r < h; ++r)
        std::memcpy(out + size_t(flip ? h - 1 - r : r) * row, block + size_t(r) * row, row);
    return out;
}

// The capture steps shared by both calls: with the lock held, the blocks
// asked for are copied out (`image`, `graphics` as w x h x 3 buffers).
int capture(const char* who, int stream, unsigned char** image, unsigned char** graphics,
            bool merge, bool flip, int* width, int* height) {
    int window = IWRtWID(stream);
    if (window <= 0) return -1;
    int x = 0, y = 0, w = 0, h = 0;
    if (IKRtWinPos(window, &x, &y, &w, &h) != 1 || w <= 0 || h <= 0) return -1;
    ImageWindowRecord* rec = imwin::valid_window(window);
    CaptureLock* lock = rec ? capture_lock() : nullptr;
    if (!lock) return -1;
    if (!take(lock)) {
        std::fprintf(stderr, "%s: another capture did not end within %d secs\n", who, kLockSeconds);
        return -1;
    }
    lock->window = window;
    lock->width = w;
    lock->height = h;
    size_t bytes = size_t(w) * size_t(h) * 3;
    bool want_image = image != nullptr, want_graphics = graphics != nullptr || merge;
    // Leftovers of a capture whose program was killed between its steps.
    free_blocks();
    if (want_image && !IWAlcNamedSHM(1, bytes, kImageName)) {
        std::fprintf(stderr, "IWCaptureRGBPixels: unable to allocate shared memory image buffer\n");
        give(lock);
        return -1;
    }
    if (want_graphics && !IWAlcNamedSHM(1, bytes, kGraphicsName)) {
        free_blocks();
        std::fprintf(stderr,
                     "IWCaptureRGBPixels: unable to allocate shared memory graphics buffer\n");
        give(lock);
        return -1;
    }
    rec->capturePending = 1;
    bool done = false;
    if (IKCapturePixels(window) == 1)
        for (int look = 0; look < kLooks; ++look) {
            if (__atomic_load_n(&rec->capturePending, __ATOMIC_ACQUIRE) == 0) {
                done = true;
                break;
            }
            usleep(kLookMicroseconds);
        }
    auto* image_block =
        static_cast<unsigned char*>(want_image ? IWRtNamedSHMAdd(kImageName) : nullptr);
    auto* graphics_block =
        static_cast<unsigned char*>(want_graphics ? IWRtNamedSHMAdd(kGraphicsName) : nullptr);
    if ((want_image && !image_block) || (want_graphics && !graphics_block)) done = false;
    int rc = -1;
    if (done) {
        if (merge && image_block)
            for (size_t i = 0; i < bytes; i += 3)
                if (graphics_block[i] || graphics_block[i + 1] || graphics_block[i + 2])
                    std::memcpy(image_block + i, graphics_block + i, 3);
        rc = 1;
        if (image) rc = (*image = copy_out(image_block, w, h, flip)) ? rc : -1;
        if (graphics && rc == 1) rc = (*graphics = copy_out(graphics_block, w, h, flip)) ? rc : -1;
        if (rc != 1) {
            if (image) std::free(*image), *image = nullptr;
            if (graphics) std::free(*graphics), *graphics = nullptr;
        }
    }
    free_blocks();
    give(lock);
    *width = w;
    *height = h;
    return rc;
}

// Splits a w x h x 3 buffer into three planes and frees it; false (all
// freed) when memory is short.
bool split(unsigned char* rgb, size_t pixels, unsigned char** planes[3]) {
    bool ok = true;
    for (int c = 0; c < 3; ++c) {
        *planes[c] = static_cast<unsigned char*>(std::malloc(pixels));
        ok = ok && *planes[c];
    }
    if (ok)
        for (size_t i = 0; i < pixels; ++i)
            for (int c = 0; c < 3; ++c) (*planes[c])[i] = rgb[3 * i + c];
    else
        for (int c = 0; c < 3; ++c) std::free(*planes[c]), *planes[c] = nullptr;
    std::free(rgb);
    return ok;
}

}  // namespace

namespace imwin {

void* named_block_of_size(const char* name, size_t bytes) {
    imwin::detail::ConfigHold hold("named_block_of_size");
    if (!hold.held()) return nullptr;
    SessionControlBlock* scb = IW_imwin_ptr;
    if (!scb) return nullptr;
    void* data = imwin::detail::find_named(name);
    if (!data) return nullptr;
    for (auto* node = static_cast<NamedBlock*>(scb->namedBlockHead); node; node = node->next)
        if (node->data == data) return size_t(node->size) == bytes ? data : nullptr;
    return nullptr;
}

bool capture_in_progress(int* window, int* width, int* height) {
    auto* lock = static_cast<CaptureLock*>(IWRtNamedSHMAdd(kLockName));
    if (!lock) return false;
    *window = __atomic_load_n(&lock->window, __ATOMIC_ACQUIRE);
    *width = lock->width;
    *height = lock->height;
    return true;
}

}  // namespace imwin

extern "C" {

int IWCaptureRGBPixels(int stream, unsigned char** image, unsigned char** graphics, int merge,
                       int flip) {
    if (image) *image = nullptr;
    if (graphics) *graphics = nullptr;
    int w = 0, h = 0;
    return capture("IWCaptureRGBPixels", stream, image, graphics, merge != 0, flip != 0, &w, &h);
}

int IWCaptureLayerPixels(int stream, unsigned char** imageRed, unsigned char** imageGreen,
                         unsigned char** imageBlue, unsigned char** graphicsRed,
                         unsigned char** graphicsGreen, unsigned char** graphicsBlue, int merge,
                         int flip) {
    unsigned char** image_planes[3] = {imageRed, imageGreen, imageBlue};
    unsigned char** graphics_planes[3] = {graphicsRed, graphicsGreen, graphicsBlue};
    bool want_image = true, want_graphics = true;
    for (int c = 0; c < 3; ++c) {
        if (image_planes[c]) *image_planes[c] = nullptr;
        if (graphics_planes[c]) *graphics_planes[c] = nullptr;
        want_image = want_image && image_planes[c];
        want_graphics = want_graphics && graphics_planes[c];
    }
    unsigned char *image = nullptr, *graphics = nullptr;
    int w = 0, h = 0;
    int rc = capture("IWCaptureLayerPixels", stream, want_image ? &image : nullptr,
                     want_graphics ? &graphics : nullptr, merge != 0, flip != 0, &w, &h);
    if (rc != 1) return -1;
    size_t pixels = size_t(w) * size_t(h);
    bool ok = true;
    if (image) ok = split(image, pixels, image_planes);
    if (graphics) {
        if (ok)
            ok = split(graphics, pixels, graphics_planes);
        else
            std::free(graphics);
    }
    if (!ok)
        for (int c = 0; c < 3; ++c)
            if (image_planes[c]) std::free(*image_planes[c]), *image_planes[c] = nullptr;
    return ok ? 1 : -1;
}

}  // extern "C"
