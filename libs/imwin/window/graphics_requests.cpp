// Drawing requests for chosen graphics objects, and the process's 5D-model
// display list with the requests that keep its windows up to date.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "imwin/window.h"
#include "imwin/window_graphics.h"
#include "window_geometry.hpp"

namespace {

// Passes drawing work to a window's display process as numbered requests through signal_monitor;
// nothing is drawn here. A single object travels as its id, a list as the address of a shared
// memory block that is freed before the call returns. The model functions share one window list:
// attach and detach edit it, and an update fills a named shared block and sends its address to
// each listed window.
constexpr int kModelRequest = 30;
constexpr int kDrawObjectRequest = 42;
constexpr int kDrawListRequest = 43;

// The windows that show this process's 5D model, in the order attached.
std::mutex g_model_mutex;
// The first g_model_count entries are packed and distinct; both variables are touched only with
// g_model_mutex held.
int g_model_windows[IW_GR_MAX_MODEL_WINDOWS];
int g_model_count = 0;

// The caller must hold g_model_mutex for as long as it uses the returned pointer, since a detach
// shifts entries.
int* find_model_window(int window) {
    int* end = g_model_windows + g_model_count;
    int* at = std::find(g_model_windows, end, window);
    return at == end ? nullptr : at;
}

}  // namespace

extern "C" {

int IKGrDisGrID(int window, int id) {
    if (!imwin::valid_window(window)) return -1;
    return imwin::signal_monitor(window, kDrawObjectRequest, 0, 0, id, 0);
}

// Returns 1 when the request reports 1, 0 when shared memory runs out, and -1 otherwise.
int IKGrDisGrList(int window, const int* ids, int n) {
    ImageWindowRecord* rec = imwin::valid_window(window);
    if (!rec || n < 1 || !ids) return -1;
    auto* block = static_cast<int32_t*>(IWAlcSHM(n, sizeof(int32_t)));
    if (!block) {
        std::printf("IKGrDisGrList: mem alloc failed for win %d...\n", window);
        std::fflush(stdout);
        return 0;
    }
    const int sem = rec->graphicsSemId;
    if (!imwin::lock_graphics(sem)) {
        std::printf("IKGrDisGrList: Timeout waiting for lock\n");
        std::fflush(stdout);
        IWFreeSHM(block);
        return -1;
    }
    std::memcpy(block, ids, size_t(n) * sizeof(int32_t));
    imwin::unlock_graphics(sem);
    int rc = imwin::signal_monitor(window, kDrawListRequest, n, 0,
                                   static_cast<long long>(reinterpret_cast<intptr_t>(block)), 0);
    // The display process may still read the block while it holds the lock.
    const bool locked = imwin::lock_graphics(sem);
    IWFreeSHM(block);
    if (locked) imwin::unlock_graphics(sem);
    return rc == 1 ? 1 : -1;
}

int IKGrAtt5DMod(int window) {
    if (!imwin::valid_window(window)) return -1;
    std::lock_guard<std::mutex> hold(g_model_mutex);
    // Refusing duplicates lets a detach remove just one entry; refusing a full list keeps the
    // append in bounds.
    if (find_model_window(window) || g_model_count == IW_GR_MAX_MODEL_WINDOWS) return -1;
    g_model_windows[g_model_count++] = window;
    return g_model_count;
}

int IKGrDet5DMod(int window) {
    int count;
    {
        std::lock_guard<std::mutex> hold(g_model_mutex);
        int* at = find_model_window(window);
        if (!at) return -1;
        // Closes the gap and keeps the order: detaching 7 from {4, 7, 9} moves 9 down, leaving {4,
        // 9} and a count of 2.
        std::copy(at + 1, g_model_windows + g_model_count, at);
        count = --g_model_count;
    }
    imwin::signal_monitor(window, kModelRequest, 0, 0, 0, 0);
    return count;
}

int IKUpd5DMod(const int values[3], void* data, int ignored, int value1, int value2) {
    (void)ignored;
    if (!IW_imwin_ptr && IWAttach() != 1) return -1;
    const char* name = "ModelDisInfo";
    auto* info = static_cast<ModelDisplayInfo*>(IWRtNamedSHMAdd(name));
    if (!info)
        info = static_cast<ModelDisplayInfo*>(IWAlcNamedSHM(1, sizeof(ModelDisplayInfo), name));
    if (!info) return -1;
    for (int i = 0; i < 3; ++i) info->values[i] = values ? values[i] : 0;
    info->data = data;
    info->value1 = value1;
    info->value2 = value2;
    // Signalling works from a copy, so the mutex is not held during the requests.
    int windows[IW_GR_MAX_MODEL_WINDOWS];
    int count;
    {
        std::lock_guard<std::mutex> hold(g_model_mutex);
        count = g_model_count;
        std::copy(g_model_windows, g_model_windows + count, windows);
    }
    const auto address = static_cast<long long>(reinterpret_cast<intptr_t>(info));
    for (int i = 0; i < count; ++i)
        imwin::signal_monitor(windows[i], kModelRequest, 0, 0, address, 0);
    // Request results are ignored, so 1 is returned even with no window attached.
    return 1;
}

}  // extern "C"
