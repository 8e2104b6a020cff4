// The upload context and its entries, and the upload of all entries: the
// server's free-space check, the worker thread that sends file after file
// under the session-wide lock, and the progress watch in the X event thread.

#include <string.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "formkit/formkit.h"
#include "imwin/session.h"
#include "internal.hpp"

// Id of the pending Xt timer that runs watch, or 0 while no timer is set. An Xt timeout fires
// once, so watch stores a new id here each time it re-arms itself, and sets 0 when the upload has
// ended.
XtIntervalId gxWatchVAULTEXUploadProgressId = 0;

namespace vaultex_utils {
namespace {

// What the worker sends for one entry, taken when the upload starts.
struct Job {
    // These are copies, so the entries can be edited or freed in the X thread while the worker
    // sends. The worker does not read VAULTEXUtilsFileSpec at all.
    std::string project, dataset, path, group, category, annotation;
};

// Argument of the worker thread and user pointer of progress_fn. VAULTEXUtilsUploadAll allocates
// it; once pthread_create has succeeded it belongs to the worker, which deletes it on return.
struct Upload {
    VAULTEXUtilsContext* context;
    std::vector<Job> jobs;
};

// Compared with a context to refuse a second upload and to decide whether freeing the context must
// also remove the timer.
VAULTEXUtilsContext* g_watched = nullptr;         // the context of the running watch
// Widget callbacks hold raw entry pointers that can outlive the entry, so they look the pointer up
// here through entry_alive before they follow it. The worker does not touch either set, hence no
// mutex.
std::set<const VAULTEXUtilsFileSpec*> g_entries;  // entries of all contexts
std::set<const VAULTEXUtilsContext*> g_contexts;  // contexts not yet freed

// Null and empty text both give null; otherwise the caller owns the copy and releases it with
// free.
char* dup_or_null(const char* text) {
    return text && *text ? strdup(text) : nullptr;
}

// Like dup_or_null, but the "none" marker also becomes null, so callers of VAULTEXUtilsGetFileSpec
// don't receive the marker as if it were a name.
char* dup_name(const char* text) {
    return text && *text && !VAULTEXIsDummyString(text) ? strdup(text) : nullptr;
}

// explicit_bzero is used because a plain memset just before free may be dropped by the optimizer.
void wipe(char* field, size_t size) {
    explicit_bzero(field, size);
}

VAULTEXUtilsFileSpec* entry_at(VAULTEXUtilsContext* c, int index) {
    if (!c || index < 0 || index >= c->count) return nullptr;
    return c->entries[index];
}

// The entry leaves g_entries before its memory goes, so a widget callback that arrives later finds
// it dead. It was made with calloc and is released with free, so the struct must stay free of
// members that need a constructor or destructor. The slot in the context's array is left to the
// caller.
void free_entry(VAULTEXUtilsFileSpec* e) {
    if (!e) return;
    g_entries.erase(e);
    for (VAULTEXUtilsLevel& l : e->level) free_list(l.list, l.count);
    std::free(e);
}

// The file's path: the name alone when it begins with "." or "/".
std::string path_of(const VAULTEXUtilsFileSpec* e) {
    // With directory "/data", "a.img" gives "/data/a.img", while "./a.img" and "/tmp/a.img" are
    // returned unchanged.
    if (e->fileName[0] == '.' || e->fileName[0] == '/') return e->fileName;
    return std::string(e->directory) + "/" + e->fileName;
}

// State and failure text change under one hold of the mutex, so watch can't see a failed state
// with the text still missing. Without a failure argument the earlier text stays.
void set_state(VAULTEXUtilsContext* c, int state, const std::string* failure = nullptr) {
    pthread_mutex_lock(&c->mutex);
    c->state = state;
    if (failure) copy_field(c->failure, failure->c_str());
    pthread_mutex_unlock(&c->mutex);
}

// Called by the access library during VAULTEX_AccessUploadFile. It just stores status and
// percentage under the mutex; watch hands them to the user's callback later, because widgets
// belong to the X event thread.
void progress_fn(const char* status, void* user, float percent) {
    auto* job = static_cast<Upload*>(user);
    VAULTEXUtilsContext* c = job->context;
    pthread_mutex_lock(&c->mutex);
    copy_field(c->status, status);
    // The count comes from the job list and not from the context, whose entries may have been
    // added or removed since the start.
    c->percent = VAULTEXUtilsUploadPercent(c->uploaded, int(job->jobs.size()), percent);
    pthread_mutex_unlock(&c->mutex);
}

// Body of the upload thread. It holds the session-wide lock from before the first file until after
// the final state is set, and stops at the first entry that fails or is cancelled. Results leave
// through the context's mutex-guarded fields; the thread's return value is not used.
void* worker(void* arg) {
    std::unique_ptr<Upload> job(static_cast<Upload*>(arg));
    VAULTEXUtilsContext* c = job->context;
    // Without the lock nothing has been started, so this path records the reason and returns
    // without releasing.
    if (VAULTEX_AccessAcquireLock() != 1) {
        std::string why = last_error();
        set_state(c, VAULTEX_UPLOAD_FAILED, &why);
        return nullptr;
    }
    pthread_mutex_lock(&c->mutex);
    copy_field(c->status, "Initializing WDS Upload");
    c->uploaded = 0;
    c->percent = 0;
    c->state = VAULTEX_UPLOAD_RUNNING;
    pthread_mutex_unlock(&c->mutex);
    VAULTEX_AccessContext* ac = c->accessContext;
    int outcome = VAULTEX_UPLOAD_FINISHED;
    for (const Job& j : job->jobs) {
        // Maps an empty or "none" name to null for the library. The returned pointer refers to the
        // job's own string and stays valid for the whole loop pass.
        auto none = [](const std::string& s) {
            return s.empty() || VAULTEXIsDummyString(s.c_str()) ? nullptr : s.c_str();
        };
        int count = 0;
        VAULTEX_AccessItem* list = nullptr;
        // Each step runs only if the one before returned 0, so rc ends as the code of the first
        // failing step. The dataset list itself is dropped at once; just its return code matters
        // here.
        int rc = VAULTEX_AccessSelectProject(ac, none(j.project));
        if (rc == 0) rc = VAULTEX_AccessGetDatasets(ac, &count, &list);
        free_list(list, count);
        if (rc == 0) rc = VAULTEX_AccessSelectDataset(ac, j.dataset.c_str());
        if (rc == 0)
            rc = VAULTEX_AccessUploadFile(ac, j.path.c_str(), none(j.group), none(j.category),
                                          j.annotation.c_str(), progress_fn, job.get());
        if (rc != 0) {
            // A return code of 1 means cancelled and any other nonzero code means failed. A cancel
            // stores an empty failure text, so no older library message is taken for its reason.
            outcome = rc == 1 ? VAULTEX_UPLOAD_CANCELLED : VAULTEX_UPLOAD_FAILED;
            std::string why = rc == 1 ? std::string() : last_error();
            set_state(c, outcome, &why);
            break;
        }
        pthread_mutex_lock(&c->mutex);
        // Raised after a file is complete, so during a file it counts the finished ones, which is
        // what VAULTEXUtilsUploadPercent expects.
        ++c->uploaded;
        pthread_mutex_unlock(&c->mutex);
    }
    // A cancelled or failed outcome was already stored inside the loop together with its text. An
    // empty job list also ends here as finished.
    if (outcome == VAULTEX_UPLOAD_FINISHED) set_state(c, outcome);
    VAULTEX_AccessReleaseLock();
    return nullptr;
}

// Waits until the worker has returned. Clearing workerStarted keeps the thread from being joined
// twice, which pthreads does not allow, and lets a new upload begin.
void join_worker(VAULTEXUtilsContext* c) {
    if (!c->workerStarted) return;
    pthread_join(c->worker, nullptr);
    c->workerStarted = 0;
}

// Timer callback in the X event thread. While the upload is pending or running it reports progress
// and re-arms itself; otherwise it joins the worker and calls done once.
void watch(XtPointer client, XtIntervalId*) {
    auto* c = static_cast<VAULTEXUtilsContext*>(client);
    // The fields are copied out so that the callbacks run without the mutex. A done callback that
    // started another upload would otherwise lock it a second time in VAULTEXUtilsUploadAll.
    pthread_mutex_lock(&c->mutex);
    int state = c->state, percent = c->percent;
    std::string status = c->status, failure = c->failure;
    pthread_mutex_unlock(&c->mutex);
    if (state == VAULTEX_UPLOAD_PENDING || state == VAULTEX_UPLOAD_RUNNING) {
        if (c->progress) c->progress(percent, status.c_str());
        gxWatchVAULTEXUploadProgressId = XtAppAddTimeOut(WMRetAppContext(), 500, watch, c);
        return;
    }
    // The worker has left the lock (or is about to): take it back first, so
    // the completion callback sees the database free.
    join_worker(c);
    // The watch is cleared before done is called, and c is not used after that call, so the
    // callback may start a new upload on this context or free it.
    gxWatchVAULTEXUploadProgressId = 0;
    g_watched = nullptr;
    if (c->done) {
        if (state == VAULTEX_UPLOAD_FINISHED)
            c->done(0, "Finished");
        else if (state == VAULTEX_UPLOAD_CANCELLED)
            c->done(1, "Canceled");
        else
            c->done(-1, failure.c_str());
    }
}

}  // namespace

// Cuts the text to size - 1 bytes and always terminates a non-empty field: with size 4, "abcdef"
// is stored as "abc". Null text gives an empty field. memmove allows text to point into the field
// itself.
void copy_field(char* field, size_t size, const char* text) {
    if (!field || size == 0) return;
    size_t n = text ? strnlen(text, size - 1) : 0;
    if (n) std::memmove(field, text, n);
    field[n] = 0;
}

// The walk ends at the first item whose three pointers are all null, not at count, so a list must
// carry such a terminator. Pointer and count are reset together, which makes a second call
// harmless.
void free_list(VAULTEX_AccessItem*& list, int32_t& count) {
    if (list) {
        for (VAULTEX_AccessItem* i = list; i->name || i->date || i->detail; ++i) {
            std::free(i->name);
            std::free(i->date);
            std::free(i->detail);
        }
        std::free(list);
    }
    list = nullptr;
    count = 0;
}

// Copies the four levels and the annotation but not the file name or directory. The target gets
// its own deep copy of each list, because free_entry releases the lists of each entry separately.
void copy_destination(VAULTEXUtilsFileSpec* a, VAULTEXUtilsFileSpec* t) {
    if (!a || !t || a == t) return;
    for (int k = 0; k < 4; ++k) {
        VAULTEXUtilsLevel& from = a->level[k];
        VAULTEXUtilsLevel& to = t->level[k];
        free_list(to.list, to.count);
        if (from.list) {
            // The extra zeroed item from calloc is the terminator that free_list looks for.
            auto* copy = static_cast<VAULTEX_AccessItem*>(
                std::calloc(size_t(from.count) + 1, sizeof(VAULTEX_AccessItem)));
            if (copy) {
                for (int i = 0; i < from.count; ++i) {
                    // A missing name becomes "" so that an item with no fields at all is not
                    // mistaken for the terminator.
                    copy[i].name = from.list[i].name ? strdup(from.list[i].name) : strdup("");
                    copy[i].date = from.list[i].date ? strdup(from.list[i].date) : nullptr;
                    copy[i].detail = from.list[i].detail ? strdup(from.list[i].detail) : nullptr;
                }
                to.list = copy;
                to.count = from.count;
            }
        }
        // A position is an index into the list and means nothing without one. The name is copied
        // even then, so the choice survives a missing list.
        to.position = to.list ? from.position : -1;
        copy_field(to.name, from.name);
    }
    copy_field(t->annotation, a->annotation);
    // The copied text is not the user's own edit of this entry.
    t->annotationEdited = 0;
}

bool entry_alive(const VAULTEXUtilsFileSpec* e) {
    return g_entries.count(e) != 0;
}

bool context_alive(const VAULTEXUtilsContext* c) {
    return g_contexts.count(c) != 0;
}

// Gets the access context on first use and keeps it until VAULTEXUtilsFreeContext. False means
// there is still none.
bool ensure_access(VAULTEXUtilsContext* c) {
    if (!c) return false;
    if (!c->accessContext) c->accessContext = VAULTEX_AccessGetContext();
    return c->accessContext != nullptr;
}

// Either output may be null. A name the library doesn't supply is returned as an empty string, and
// the library's copies are freed here.
bool session_connected(std::string* host, std::string* user) {
    char *h = nullptr, *u = nullptr;
    int on = VAULTEX_AccessConnected(&h, &u, nullptr);
    if (host) *host = h ? h : "";
    if (user) *user = u ? u : "";
    std::free(h);
    std::free(u);
    return on == 1;
}

std::string last_error() {
    const char* e = VAULTEX_AccessGetLastErrorMessage();
    return e ? e : "";
}

}  // namespace vaultex_utils

using namespace vaultex_utils;

extern "C" {

int VAULTEXUtilsCreateContext(VAULTEXUtilsContext** out) {
    if (!out) return 0;
    // Zeroed memory is a valid empty context: no entries, no access context, no timer and no
    // worker.
    auto* c = static_cast<VAULTEXUtilsContext*>(std::calloc(1, sizeof(VAULTEXUtilsContext)));
    if (!c) {
        *out = nullptr;
        return 0;
    }
    try {
        // Registering can throw, and an exception must not leave an extern "C" function, so it is
        // turned into a 0 return.
        g_contexts.insert(c);
    } catch (...) {
        std::free(c);
        *out = nullptr;
        return 0;
    }
    *out = c;
    pthread_mutex_init(&c->mutex, nullptr);
    copy_field(c->host, IWGetConfig("CT_VAULTEX_HOST"));
    copy_field(c->user, IWGetConfig("CT_VAULTEX_USER"));
    // The credential is known only where this process logged in.
    char* credential = nullptr;
    if (VAULTEX_AccessConnected(nullptr, nullptr, &credential) == 1 && credential) {
        copy_field(c->credential, credential);
        // The temporary copy is overwritten before free, so the credential remains only in the
        // context, where VAULTEXUtilsFreeContext wipes it.
        explicit_bzero(credential, strlen(credential));
    }
    std::free(credential);
    return 1;
}

void VAULTEXUtilsFreeContext(VAULTEXUtilsContext* c) {
    if (!c) return;
    g_contexts.erase(c);
    // The worker writes to the context and uses its access context, so it has to end before
    // anything is released. With an upload still running this call blocks until the worker
    // returns.
    join_worker(c);
    if (g_watched == c && gxWatchVAULTEXUploadProgressId) {
        // A timer left in place would call watch with a freed pointer.
        XtRemoveTimeOut(gxWatchVAULTEXUploadProgressId);
        gxWatchVAULTEXUploadProgressId = 0;
        g_watched = nullptr;
    }
    if (c->connectionWatch) XtRemoveTimeOut(c->connectionWatch);
    c->connectionWatch = 0;
    VAULTEXUtilsCleanContext(c);
    if (c->accessContext) VAULTEX_AccessFreeContext(c->accessContext);
    wipe(c->credential, sizeof c->credential);
    pthread_mutex_destroy(&c->mutex);
    std::free(c);
}

void VAULTEXUtilsCleanContext(VAULTEXUtilsContext* c) {
    if (!c) return;
    // The widgets are only forgotten, not destroyed. The context stays usable, and new entries can
    // be added afterwards.
    c->connectionButton = nullptr;
    c->destinationPanel = nullptr;
    for (int i = 0; i < c->count; ++i) free_entry(c->entries[i]);
    std::free(c->entries);
    c->entries = nullptr;
    c->count = 0;
}

// Returns the new entry's index, or -1. The array holds pointers, so existing entries keep their
// addresses when it grows, and widget callbacks can rely on them.
int VAULTEXUtilsAddFileSpec(VAULTEXUtilsContext* c, const char* fileName) {
    if (!c) {
        WMConfirmError("Can't create Database File Specification. Null Context");
        return -1;
    }
    auto* e = static_cast<VAULTEXUtilsFileSpec*>(std::calloc(1, sizeof(VAULTEXUtilsFileSpec)));
    if (!e) return -1;
    auto* grown = static_cast<VAULTEXUtilsFileSpec**>(
        std::realloc(c->entries, sizeof(VAULTEXUtilsFileSpec*) * (size_t(c->count) + 1)));
    if (!grown) {
        std::free(e);
        return -1;
    }
    // Stored at once, since realloc may already have released the old block. If a later step
    // fails, count is unchanged and the spare slot is simply reused by the next call.
    c->entries = grown;
    e->context = c;
    for (VAULTEXUtilsLevel& l : e->level) l.position = -1;
    copy_field(e->fileName, fileName);
    try {
        g_entries.insert(e);
    } catch (...) {
        std::free(e);
        return -1;
    }
    c->entries[c->count] = e;
    return c->count++;
}

// Returns the number of entries left. An index past the end removes the last entry: with 3
// entries, index 7 removes entry 2 and returns 2. Later entries move down by one, so saved indices
// go stale.
int VAULTEXUtilsRemoveFileSpec(VAULTEXUtilsContext* c, int index) {
    if (!c) {
        WMConfirmError("Can't remove Database File Specification. Null Context");
        return -1;
    }
    if (index < 0) return -1;
    if (c->count == 0) return 0;
    if (index >= c->count) index = c->count - 1;
    free_entry(c->entries[index]);
    for (int i = index; i + 1 < c->count; ++i) c->entries[i] = c->entries[i + 1];
    return --c->count;
}

int VAULTEXUtilsUpdateFileName(VAULTEXUtilsContext* c, int index, const char* fileName) {
    VAULTEXUtilsFileSpec* e = entry_at(c, index);
    if (!e) return 0;
    copy_field(e->fileName, fileName);
    return 1;
}

// With all set, b is the exclusive end of the range after a; a negative b or one beyond count
// means the end of the list. With 4 entries, a = 1 and b = -1 copy entry 1 to entries 2 and 3.
// Without all, b is the single target. A bad index copies nothing and still returns 1.
int VAULTEXUtilsCopyFileSpec(VAULTEXUtilsContext* c, int a, int b, int all) {
    VAULTEXUtilsFileSpec* from = entry_at(c, a);
    if (!from) return 1;
    if (!all) {
        copy_destination(from, entry_at(c, b));
        return 1;
    }
    int end = b < 0 || b > c->count ? c->count : b;
    for (int t = a + 1; t < end; ++t) copy_destination(from, c->entries[t]);
    return 1;
}

int VAULTEXUtilsSetFileSpec(VAULTEXUtilsContext* c, int index, const char* fileName,
                            const char* project, const char* dataset, const char* categoryGroup,
                            const char* category, const char* annotation) {
    VAULTEXUtilsFileSpec* e = entry_at(c, index);
    if (!e) return 0;
    auto stored = [](const char* s) { return s && *s ? s : kNone; };
    copy_field(e->fileName, stored(fileName));
    const char* names[4] = {project, dataset, categoryGroup, category};
    for (int k = 0; k < 4; ++k) {
        VAULTEXUtilsLevel& l = e->level[k];
        // The name is kept even when the level's list doesn't contain it; position then stays -1.
        // Otherwise position is the first exact match.
        copy_field(l.name, stored(names[k]));
        l.position = -1;
        for (int i = 0; i < l.count && l.list; ++i)
            if (l.list[i].name && std::strcmp(l.list[i].name, l.name) == 0) {
                l.position = i;
                break;
            }
    }
    copy_field(e->annotation, annotation);
    return 1;
}

// The caller owns each returned string and frees it. Any output pointer may be null to skip that
// value, and empty or "none" values come back as null.
int VAULTEXUtilsGetFileSpec(VAULTEXUtilsContext* c, int index, char** host, char** user,
                            char** credential, char** fileName, char** project, char** dataset,
                            char** categoryGroup, char** category, char** annotation) {
    VAULTEXUtilsFileSpec* e = entry_at(c, index);
    if (!e) return 0;
    if (host) *host = dup_or_null(c->host);
    if (user) *user = dup_or_null(c->user);
    if (credential) {
        if (c->credential[0]) {
            *credential = strdup(c->credential);
        } else {
            // The context has no credential of its own, so the session is asked; an empty answer
            // is turned into null like the other values.
            char* own = nullptr;
            VAULTEX_AccessConnected(nullptr, nullptr, &own);
            if (own && !*own) {
                std::free(own);
                own = nullptr;
            }
            *credential = own;
        }
    }
    if (fileName) *fileName = dup_name(e->fileName);
    char** names[4] = {project, dataset, categoryGroup, category};
    for (int k = 0; k < 4; ++k)
        if (names[k]) *names[k] = dup_name(e->level[k].name);
    if (annotation) *annotation = dup_or_null(e->annotation);
    return 1;
}

int VAULTEXIsDummyString(const char* text) {
    return text && std::strcmp(text, kNone) == 0 ? 1 : 0;
}

int VAULTEXUtilsUploadPercent(int uploaded, int count, float filePercent) {
    if (count <= 0) return 0;
    // uploaded / count * 100 + x / count, summed before the division.
    return int((double(uploaded) * 100.0 + double(filePercent)) / double(count));
}

// Without a connection the result is 0, which VAULTEXUtilsUploadAll treats as no room.
float VAULTEXUtilsAvailableServerDiskSpaceKb(VAULTEXUtilsContext* c) {
    if (!session_connected()) return 0.0f;
    return VAULTEX_AccessGetServerFreeSpaceKb(c ? c->accessContext : nullptr);
}

// Returns 1 once the worker runs; from then on done reports the outcome through watch. A shortage
// of space is reported by calling done directly, before the return of 0.
int VAULTEXUtilsUploadAll(VAULTEXUtilsContext* c, const char* directory,
                          VAULTEXUtilsProgressFn progress, VAULTEXUtilsDoneFn done) {
    if (!c) return 0;
    // One upload per context at a time: a second worker would share its state.
    if (g_watched == c || c->workerStarted) return 0;
    for (int i = 0; i < c->count; ++i) copy_field(c->entries[i]->directory, directory);
    c->progress = progress;
    c->done = done;
    if (!c->connected) connect_action(c);
    double required = 0;
    for (int i = 0; i < c->count; ++i) {
        struct stat st {};
        // A file that can't be examined adds nothing to the sum; its upload decides about it
        // later.
        if (stat(path_of(c->entries[i]).c_str(), &st) == 0) required += double(st.st_size) / 1024.0;
    }
    // Adds a margin of 5 percent: two files of 1048576 bytes are 2048 KB and need 2150.4 KB.
    required *= 1.05;
    double available = VAULTEXUtilsAvailableServerDiskSpaceKb(c);
    if (required > available) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "Upload to WDS failed. Total space required: %.2f Mb\nServer space "
                      "available is %.2f Mb.\n",
                      required / 1024.0, available / 1024.0);
        set_state(c, VAULTEX_UPLOAD_FAILED);
        if (c->done) c->done(-1, text);
        return 0;
    }
    if (!ensure_access(c)) return 0;
    auto* upload = new (std::nothrow) Upload{c, {}};
    if (!upload) return 0;
    try {
        for (int i = 0; i < c->count; ++i) {
            const VAULTEXUtilsFileSpec* e = c->entries[i];
            upload->jobs.push_back({e->level[0].name, e->level[1].name, path_of(e),
                                    e->level[2].name, e->level[3].name, e->annotation});
        }
    } catch (...) {
        delete upload;
        return 0;
    }
    // The fields are reset before the thread exists. Done afterwards, this could overwrite a state
    // the worker had already set, and watch might then wait for an end it missed.
    pthread_mutex_lock(&c->mutex);
    c->state = VAULTEX_UPLOAD_PENDING;
    c->percent = 0;
    c->uploaded = 0;
    c->status[0] = 0;
    c->failure[0] = 0;
    pthread_mutex_unlock(&c->mutex);
    if (pthread_create(&c->worker, nullptr, worker, upload) != 0) {
        // No thread took over the job list, so it is still owned here.
        delete upload;
        set_state(c, VAULTEX_UPLOAD_FAILED);
        return 0;
    }
    c->workerStarted = 1;
    g_watched = c;
    // The first look comes after 100 ms, the following ones every 500 ms.
    gxWatchVAULTEXUploadProgressId = XtAppAddTimeOut(WMRetAppContext(), 100, watch, c);
    return 1;
}

int VAULTEXUtilsCancelUpload(VAULTEXUtilsContext* c) {
    return VAULTEX_AccessCancelUpload(c ? c->accessContext : nullptr);
}

}  // extern "C"
