// Named points of a run appended to the file CT_ENGINE_POINTS names.
#include "frame/test_point.hpp"

#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "testpoint/test_point.h"

namespace frame {

namespace {

// Records a named point, then releases or holds threads as the environment asks. Release comes
// before hold, and both sides share one flag under this mutex.
std::mutex g_release_lock;
std::condition_variable g_release;
bool g_released = false;

bool equals(const char* variable, const char* point) {
    const char* value = std::getenv(variable);
    return value && point && std::strcmp(value, point) == 0;
}

}  // namespace

void reachPoint(const char* point) {
    CTReachTestPoint("CT_ENGINE_POINTS", point);
    if (equals("CT_ENGINE_RELEASE_AT", point)) {
        std::lock_guard<std::mutex> lock(g_release_lock);
        g_released = true;
        g_release.notify_all();
    }
    if (!equals("CT_ENGINE_HOLD_AT", point)) return;
    if (!std::getenv("CT_ENGINE_RELEASE_AT")) {
        ::pause();
        return;
    }
    std::unique_lock<std::mutex> lock(g_release_lock);
    // The flag is never reset, so a release that came before this wait still counts and the thread
    // goes straight on.
    g_release.wait(lock, [] { return g_released; });
}

}  // namespace frame
