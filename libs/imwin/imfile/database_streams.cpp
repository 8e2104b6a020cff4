// Streams on images of the data-management server ("vaultex:" names): the
// image is selected through the data-management client, its header and
// extended header are fetched from the connector, and single sections are
// written by the connector into memory of the session arena.

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "hooks.hpp"
#include "imwin/session.h"
#include "vaultex/vaultex_access.h"

namespace {

// Maps "vaultex:" image access onto one client context shared by the process. IWVAULTEXOpenImage
// parses the path and selects the image in that context; the header and section calls then act on
// whatever is selected there, so an open has to come first. Each call that reaches the server
// passes session_access, which makes the context on first use and checks the connection again.
// Sections take two steps: IWVAULTEXSetPosnZWT stores a position and IWVAULTEXGetSection reads it.
VAULTEX_AccessContext* g_context = nullptr;
// One position for the whole process, not one per stream: a second caller setting it before the
// read changes which section is fetched.
int g_z = 0, g_w = 0, g_t = 0;

void verbose(const char* format, const char* value = nullptr) {
    if (!VAULTEX_AccessIsVerbose()) return;
    std::printf(format, value);
    std::fflush(stdout);
}

// The context of this process, made on first need; false after the message.
bool session_access() {
    // Attaching is skipped once a context exists; the connection test below is not.
    if (!g_context && VAULTEX_AccessAttachToSession() != 0) {
        std::fprintf(stderr, "IWVAULTEXAccess: Couldn't attach to Database session\n");
        return false;
    }
    // Asked at every use, so that a log-out after the context was made is
    // noticed as well as a later log-in.
    if (!VAULTEX_AccessConnected(nullptr, nullptr, nullptr)) {
        std::fprintf(stderr, "IWVAULTEXAccess: Database session must be connected.\n");
        return false;
    }
    if (g_context) return true;
    g_context = VAULTEX_AccessGetContext();
    if (!g_context) {
        std::fprintf(stderr, "IWVAULTEXAccess: out of memory for the Database context\n");
        return false;
    }
    return true;
}

// Holds the session-wide data-management lock for a scope.
struct LockHold {
    LockHold() { VAULTEX_AccessAcquireLock(); }
    ~LockHold() { VAULTEX_AccessReleaseLock(); }
    // A copy would release the lock a second time in its destructor.
    LockHold(const LockHold&) = delete;
    LockHold& operator=(const LockHold&) = delete;
};

// Fetches the header block; the block is the caller's, freed here after the
// copy (1024 bytes to `header`, then up to `ext_capacity` bytes from 1024 on
// to `ext`).
int fetch_header(void* header, void* ext, int ext_capacity) {
    int bytes = 0;
    void* block = nullptr;
    int rc;
    {
        // The lock covers just the client call; the copies below work on a block this function
        // owns, so others need not wait.
        LockHold hold;
        rc = VAULTEX_AccessGetImageHeader(g_context, &bytes, &block);
    }
    // A block under 1024 bytes is refused because the header copy below takes a fixed 1024.
    if (rc != 0 || !block || bytes < 1024) {
        IWFreeSHM(block);
        std::fprintf(stderr, "IWVAULTEXGetHeader: Failed to get Image Header\n");
        return -1;
    }
    if (header) std::memcpy(header, block, 1024);
    if (ext && bytes > 1024) {
        // With 5120 bytes received and a capacity of 3000, 3000 of the 4096 extended bytes are
        // copied. A block of exactly 1024 leaves `ext` untouched and still succeeds.
        int n = bytes - 1024;
        if (n > ext_capacity) n = ext_capacity;
        if (n > 0) std::memcpy(ext, static_cast<const char*>(block) + 1024, size_t(n));
    }
    IWFreeSHM(block);
    return 0;
}

}  // namespace

extern "C" {

// Accepts vaultex:view:a/b/c, with prefix and view in any letter case. Returns 0 or -1; a failure
// halfway leaves the selections already made in the context.
int IWVAULTEXOpenImage(const char* path, int) {
    try {
        if (!session_access()) return -1;
        verbose("IWVAULTEXOpenImage: Checking image path %s\n", path ? path : "");
        auto invalid = [&] {
            std::fprintf(stderr,
                         "IWVAULTEXOpenImage: Path spec %s\n is not a valid VAULTEX path.\n",
                         path ? path : "");
            return -1;
        };
        if (!path || strncasecmp(path, "vaultex:", 8) != 0) return invalid();
        std::string rest = path + 8;
        size_t colon = rest.find(':');
        if (colon == std::string::npos || colon == 0) return invalid();
        std::string view = rest.substr(0, colon);
        verbose("IWVAULTEXOpenImage: View is %s\n", view.c_str());
        std::string names[3];
        std::string tail = rest.substr(colon + 1);
        size_t start = 0;
        // The last name takes the rest of the path, slashes included: p/d/x/y gives p, d and x/y.
        // An empty or missing name makes the path invalid.
        for (int i = 0; i < 3; ++i) {
            size_t slash = i < 2 ? tail.find('/', start) : std::string::npos;
            names[i] =
                tail.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            if (names[i].empty() || (i < 2 && slash == std::string::npos)) return invalid();
            start = slash + 1;
        }
        // Held until return, so the view and the three selections form one unit towards other
        // holders of the lock. Parsing is done before it is taken.
        LockHold hold;
        // Any view word other than pdi takes the category branch.
        bool pdi = strcasecmp(view.c_str(), "pdi") == 0;
        if (VAULTEX_AccessSetImageView(g_context, pdi ? 0 : 1) != 0) {
            std::fprintf(stderr, "IWVAULTEXOpenImage: Failed to setting PDI/CGCI view\n");
            return -1;
        }
        if (pdi) {
            verbose("IWVAULTEXOpenImage: Selecting project %s\n", names[0].c_str());
            if (VAULTEX_AccessSelectProject(g_context, names[0].c_str()) != 0) {
                std::fprintf(stderr, "IWVAULTEXOpenImage: Failed to select Project\n");
                return -1;
            }
            verbose("IWVAULTEXOpenImage: Selecting Dataset %s\n", names[1].c_str());
            if (VAULTEX_AccessSelectDataset(g_context, names[1].c_str()) != 0) {
                std::fprintf(stderr, "IWVAULTEXOpenImage: Failed to select Dataset\n");
                return -1;
            }
        } else {
            if (VAULTEX_AccessSelectCategoryGroup(g_context, names[0].c_str()) != 0) {
                std::fprintf(stderr, "IWVAULTEXOpenImage: Failed to select CategoryGroup\n");
                return -1;
            }
            if (VAULTEX_AccessSelectCategory(g_context, names[1].c_str()) != 0) {
                std::fprintf(stderr, "IWVAULTEXOpenImage: Failed to select Category\n");
                return -1;
            }
        }
        if (VAULTEX_AccessSelectImage(g_context, names[2].c_str()) != 0) {
            std::fprintf(stderr, "IWVAULTEXOpenImage: Failed to select Image\n");
            return -1;
        }
        return 0;
    } catch (...) {
        // String allocation may throw, and an exception must not leave a function with C linkage.
        return -1;
    }
}

int IWVAULTEXGetHeader(void* buffer) {
    if (!session_access()) return -1;
    verbose("IWVAULTEXGetHeader: Getting image header from VAULTEX\n");
    return fetch_header(buffer, nullptr, 0);
}

int IWVAULTEXGetExtHeader(void* buffer, int capacity) {
    if (!session_access()) return -1;
    verbose("IWVAULTEXGetExtHeader: Getting extended image header from VAULTEX\n");
    return fetch_header(nullptr, buffer, capacity);
}

// Nothing is checked or fetched here; the values go to the client at the next IWVAULTEXGetSection.
int IWVAULTEXSetPosnZWT(int z, int w, int t) {
    g_z = z;
    g_w = w;
    g_t = t;
    return 0;
}

// Returns -1 without a usable session and 1 when the client refuses the section.
int IWVAULTEXGetSection(void* buffer) {
    if (!session_access()) return -1;
    if (VAULTEX_AccessIsVerbose()) {
        std::printf("(Process %d) IWVAULTEXGetSection: Being asked for section (ZWT): %d %d %d\n",
                    int(getpid()), g_z, g_w, g_t);
        std::fflush(stdout);
    }
    LockHold hold;
    return VAULTEX_AccessGetImageSection(g_context, g_z, g_w, g_t, buffer) == 0 ? 0 : 1;
}

}  // extern "C"
