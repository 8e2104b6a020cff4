// Header, section, thumbnail and preview of the selected image, download and
// upload of files with progress and cancel, and the server's free space.

#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imwin/session.h"
#include "internal.hpp"

namespace vaultex {
namespace {

// Both flags are atomic because a cancel usually comes from a different thread than the transfer.
// They belong to the process, not to a context, and each transfer clears its own flag before it
// sends its request.
std::atomic<bool> g_upload_cancelled{false};
std::atomic<bool> g_download_cancelled{false};

// Empty fields are kept, so positions stay fixed: "a^^b" gives "a", "" and "b", and "a^" gives "a"
// and "". An empty text gives one empty field, so the result has at least one element.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(separator, start);
        if (at == std::string::npos) {
            out.push_back(text.substr(start));
            break;
        }
        out.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    return out;
}

// "count^address" of a reply that hands over a block of the arena.
int block_reply(const std::string& reply, const char* summary, const char* operation, int* bytes,
                void** block) {
    std::vector<std::string> f = split(reply, '^');
    long count = f.size() > 0 ? std::strtol(f[0].c_str(), nullptr, 10) : 0;
    uintptr_t address = f.size() > 1 ? std::strtoull(f[1].c_str(), nullptr, 10) : 0;
    void* p = reinterpret_cast<void*>(address);
    // A negative count is caught first because the conversion to size_t would make it huge.
    // Address 0 passes as "no block" and yields a null pointer with result 0. The outputs are
    // written only after this check.
    if (address != 0 && (count < 0 || !in_arena(p, size_t(count)))) {
        set_error("%s\n\n%s: the reply block %s lies outside the session arena.", summary,
                  operation, reply.c_str());
        return -1;
    }
    if (bytes) *bytes = int(count);
    // Ownership moves to the caller, who frees the block with IWFreeSHM. A caller that passes no
    // pointer could never do so, so the block is released here.
    if (block)
        *block = p;
    else
        IWFreeSHM(p);
    return 0;
}

// Takes seconds since the epoch. Text that is no number converts to 0 and, like zero and negative
// values, gives "Unknown". The result is always from strdup, so callers can free it without
// telling the cases apart.
char* date_field(const std::string& field) {
    long long seconds = std::strtoll(field.c_str(), nullptr, 10);
    if (seconds <= 0) return strdup("Unknown");
    time_t t = time_t(seconds);
    struct tm local {};
    localtime_r(&t, &local);
    char buffer[64] = "";
    strftime(buffer, sizeof buffer, "%x %H:%M", &local);
    return strdup(buffer);
}

// Runs the body of an exported function between its two banners. No exception may cross the C
// interface, so whatever is thrown becomes an error message and -1. Locals of the body, such as a
// TransferScope, are already destroyed when the handler runs.
template <typename F>
int guarded(const char* operation, F&& body) {
    banner_in(operation);
    int rc = -1;
    try {
        rc = body();
    } catch (...) {
        set_error("%s: out of memory.", operation);
        rc = -1;
    }
    banner_out(operation);
    return rc;
}

// Restores the multipart lock and the time-out on every way out of a
// transfer.
struct TransferScope {
    ~TransferScope() {
        // Released only if this transfer set it. A download whose request could not be sent never
        // took the lock and must not clear it.
        if (held) set_multipart(false);
        state().timeout = kDefaultTimeout;
    }
    bool held = false;
};

}  // namespace

// The download's reply wait for a file of `bytes`: a second per 5 MB, at
// least the default.
int download_timeout(int64_t bytes) {
    // Both divisions round down: 1 GiB is 1024 MB and gives 204 seconds, while a file under 5 MB
    // gives 0 and so gets the default.
    long seconds = long((bytes / (int64_t(1) << 20)) / 5);
    return seconds < kDefaultTimeout ? kDefaultTimeout : int(seconds);
}

}  // namespace vaultex

using namespace vaultex;

extern "C" {

int VAULTEX_AccessGetImageHeader(VAULTEX_AccessContext* c, int* bytes, void** block) {
    return guarded("VAULTEX_AccessGetImageHeader", [&] {
        if (assert_context(c) != 0) return -1;
        std::string reply;
        if (transact(GET_IMAGE_HEADER, "", RESPONSE_HEADER, "Failed to get the Image Header.",
                     "VAULTEX_AccessGetImageHeader", &reply) != 0)
            return -1;
        // On success the caller owns the arena block that holds the header.
        return block_reply(reply, "Failed to get the Image Header.", "VAULTEX_AccessGetImageHeader",
                           bytes, block);
    });
}

int VAULTEX_AccessGetImageSection(VAULTEX_AccessContext* c, int z, int w, int t,
                                  void* destination) {
    return guarded("VAULTEX_AccessGetImageSection", [&] {
        if (assert_context(c) != 0) return -1;
        char text[128];
        // The address travels as a decimal number and the connector writes the pixels there
        // itself; the reply carries no data. No size is sent along, so the destination must have
        // room for a whole section.
        std::snprintf(text, sizeof text, "%d^%d^%d^%ld", z, w, t,
                      long(reinterpret_cast<uintptr_t>(destination)));
        return transact(GET_IMAGE_SECTION, text, RESPONSE_OK,
                        "Failed to get the Image Section data.", "VAULTEX_AccessGetImageSection");
    });
}

int VAULTEX_AccessGetImageThumbnail(VAULTEX_AccessContext* c, int width, int height, int z, int t,
                                    void** block, int* bytes) {
    return guarded("VAULTEX_AccessGetImageThumbnail", [&] {
        auto start = std::chrono::steady_clock::now();
        if (assert_context(c) != 0) return -1;
        char text[128];
        std::snprintf(text, sizeof text, "%d^%d^%d^%d", width, height, z, t);
        std::string reply;
        int rc = transact(GET_IMAGE_THUMBNAIL, text, RESPONSE_THUMBNAIL,
                          "Failed trying to get Image Thumbnail.",
                          "VAULTEX_AccessGetImageThumbnail", &reply);
        // Only a successful reply is parsed as a block. The time is traced for a failed request
        // too.
        if (rc == 0)
            rc = block_reply(reply, "Failed trying to get Image Thumbnail.",
                             "VAULTEX_AccessGetImageThumbnail", bytes, block);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        trace("%s took %.4f Seconds\n", "Acquiring Thumbnail took: ", seconds);
        return rc;
    });
}

int VAULTEX_AccessGetPreviewInfo(VAULTEX_AccessContext* c, int* ownFormat, int* nx, int* ny,
                                 int* nz, int* nw, int* nt, char** owner, char** group,
                                 char** created, char** modified, int64_t* fileBytes,
                                 char** project, char** dataset, char** categoryGroup,
                                 char** category, void** annotation) {
    return guarded("VAULTEX_AccessGetPreviewInfo", [&] {
        if (assert_context(c) != 0) return -1;
        std::string reply;
        if (transact(GET_IMAGE_PREVIEW, "", RESPONSE_PREVIEW_INFO,
                     "Failed trying to get Image Preview Information.",
                     "VAULTEX_AccessGetPreviewInfo", &reply) != 0)
            return -1;
        // The reply is one line of fields separated by '^'. The newline would otherwise stay
        // attached to the last field.
        if (!reply.empty() && reply.back() == '\n') reply.pop_back();
        std::vector<std::string> f = split(reply, '^');
        // A closing separator after the 16 fields produces an empty 17th, which is dropped. The
        // size test keeps an empty 16th field, which stands for a missing annotation.
        if (!f.empty() && f.back().empty() && f.size() > 16) f.pop_back();
        auto has = [&](size_t i) { return i < f.size(); };
        int* ints[] = {ownFormat, nx, ny, nz, nw, nt};
        // An output is written only if the caller wants it and the reply has the field. A short
        // reply therefore leaves the others untouched, and callers should initialise them.
        for (size_t i = 0; i < 6; ++i)
            if (ints[i] && has(i)) *ints[i] = int(std::strtol(f[i].c_str(), nullptr, 10));
        // The strings handed out here and below are copies that the caller releases with free.
        if (owner && has(6)) *owner = strdup(f[6].c_str());
        if (group && has(7)) *group = strdup(f[7].c_str());
        if (created && has(8)) *created = date_field(f[8]);
        if (modified && has(9)) *modified = date_field(f[9]);
        if (fileBytes && has(10)) *fileBytes = std::strtoll(f[10].c_str(), nullptr, 10);
        char** names[] = {project, dataset, categoryGroup, category};
        for (size_t i = 0; i < 4; ++i)
            if (names[i] && has(11 + i)) *names[i] = strdup(f[11 + i].c_str());
        if (has(15)) {
            uintptr_t address = std::strtoull(f[15].c_str(), nullptr, 10);
            void* p = reinterpret_cast<void*>(address);
            // The reply gives no length for the annotation, so only its first byte can be checked.
            if (address && !in_arena(p, 1)) {
                set_error(
                    "Failed trying to get Image Preview Information.\n\n"
                    "VAULTEX_AccessGetPreviewInfo: the annotation block %s lies outside "
                    "the session arena.",
                    f[15].c_str());
                return -1;
            }
            // The download's size query passes null here, so without this release each download of
            // an annotated image would leave a block in the arena.
            if (annotation)
                *annotation = p;
            else
                IWFreeSHM(p);
        }
        return 0;
    });
}

int VAULTEX_AccessDownloadCurrentFile(VAULTEX_AccessContext* c, const char* path) {
    return guarded("VAULTEX_AccessDownloadCurrentFile", [&] {
        if (assert_context(c) != 0) return -1;
        int64_t size = 0;
        // The guard keeps its own banners off this inner query.
        if (VAULTEX_AccessGetPreviewInfo(c, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, &size, nullptr,
                                         nullptr, nullptr, nullptr, nullptr) != 0)
            size = 100000;
        // Cleared before the request goes out, so an earlier cancel does not count while one that
        // arrives during the transfer does.
        g_download_cancelled = false;
        TransferScope scope;
        if (send_request(GET_ORIGINAL_FILE, path ? path : "") != 0) return -1;
        // Raised only for the wait on the reply, which comes when the whole file is copied. The
        // scope puts the default back on every return.
        state().timeout = download_timeout(size);
        trace(
            "VAULTEX_AccessDownloadCurrentFile: Setting message timeout to %d to download file "
            "of %d Mb\n",
            state().timeout, int(size / (int64_t(1) << 20)));
        set_multipart(true);
        scope.held = true;
        int got = 0;
        std::string body;
        if (receive_reply(&got, &body) != 0) return -1;
        if (got != RESPONSE_OK) {
            unexpected(prefix_of("Failed to download the file from the Database.",
                                 "VAULTEX_AccessDownloadCurrentFile"),
                       RESPONSE_OK, got, body);
            return -1;
        }
        // The connector completes an interrupted copy with RESPONSE_OK too.
        if (g_download_cancelled || body == "interrupted") {
            trace("VAULTEX_AccessDownloadCurrentFile: the download was cancelled\n");
            return 1;
        }
        // Reached only if neither side saw a cancel: the flag covers one made in this process, the
        // reply text an interruption reported by the connector.
        return 0;
    });
}

// Does not wait for the copy to stop. The result only tells whether the message was sent, and the
// download call itself then returns 1.
int VAULTEX_AccessCancelDownload(VAULTEX_AccessContext*) {
    // Set before the send: the download's reply may come at once.
    g_download_cancelled = true;
    return send_oob(INTERRUPT_FILE_DOWNLOAD, "");
}

int VAULTEX_AccessUploadFile(VAULTEX_AccessContext* c, const char* path, const char* categoryGroup,
                             const char* category, const char* annotation,
                             VAULTEX_AccessProgressFn progress, void* user) {
    return guarded("VAULTEX_AccessUploadFile", [&] {
        if (assert_context(c) != 0) return -1;
        g_upload_cancelled = false;
        // Null and empty texts become the word NONE, so that no field of the request is empty.
        auto field = [](const char* s) { return s && *s ? s : "NONE"; };
        char text[2048];
        std::snprintf(text, sizeof text, "%s^%s^%s^%s", path ? path : "", field(categoryGroup),
                      field(category), field(annotation));
        TransferScope scope;
        int sent = send_request(STORE_RAW_FILE, text);
        set_multipart(true);
        // Set before the result of the send is checked, because the lock is already taken here and
        // the failing return has to release it as well.
        scope.held = true;
        if (sent != 0) return -1;
        // The connector sends any number of status replies before the final one. Each has to be
        // taken off the queue even without a callback, or the final reply would not be reached.
        for (;;) {
            int got = 0;
            std::string body;
            if (receive_reply(&got, &body) != 0) return -1;
            if (got == RESPONSE_PROCESS_STATUS) {
                size_t at = body.find('^');
                if (progress) {
                    // "Copying^42.5" is passed on as "Copying" and 42.5. A text with an empty
                    // half, such as "^42" or "Copying^", is reported as unknown with 0. The
                    // callback runs in the uploading thread, so the next reply is not read until
                    // it returns.
                    if (at != std::string::npos && at > 0 && at + 1 < body.size())
                        progress(body.substr(0, at).c_str(), user,
                                 std::strtof(body.c_str() + at + 1, nullptr));
                    else
                        progress("Unknown Status", user, 0.0f);
                }
                continue;
            }
            if (got == RESPONSE_OK) break;
            unexpected(prefix_of("Failed to Upload Image File.", "VAULTEX_AccessUploadFile"),
                       RESPONSE_OK, got, body);
            return -1;
        }
        // A cancelled upload also ends with RESPONSE_OK, so the flag alone separates the results 1
        // and 0.
        return g_upload_cancelled ? 1 : 0;
    });
}

// May be called while the progress callback is still running in the uploading thread. Like the
// download's cancel it returns once the message is sent.
int VAULTEX_AccessCancelUpload(VAULTEX_AccessContext*) {
    // Set before the send: the upload's last reply may come at once.
    g_upload_cancelled = true;
    return send_oob(INTERRUPT_FILE_UPLOAD, "");
}

// A failure gives 0, the same as a reply of zero, and only the last error message tells them
// apart. The server's number is passed on without conversion.
float VAULTEX_AccessGetServerFreeSpaceKb(VAULTEX_AccessContext*) {
    std::string reply;
    if (transact(GET_SERVER_FREE_SPACE, "", RESPONSE_INFO,
                 "Failed to get the free space of the Database server.",
                 "VAULTEX_AccessGetServerFreeSpaceKb", &reply) != 0)
        return 0.0f;
    return std::strtof(reply.c_str(), nullptr);
}

}  // extern "C"
