// The connector's start, attach and stop, the send and receive discipline,
// out-of-band messages, the last-error text and the verbose trace.

#include <errno.h>
#include <signal.h>
#include <sys/msg.h>
#include <sys/random.h>
#include <sched.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

#include "imwin/session.h"
#include "internal.hpp"

namespace vaultex {
namespace {

// Indexed directly by message code, so the order here must follow the code values. The replies
// fill slots 37 to 44, and CLOSE_CONNECTOR is the last slot, 45.
constexpr const char* kNames[] = {"DUMMY",
                                  "DB_CONNECT",
                                  "DB_DISCONNECT",
                                  "GET_PROJECT_LIST",
                                  "CREATE_PROJECT",
                                  "DELETE_PROJECT",
                                  "SELECT_PROJECT",
                                  "GET_CURRENT_PROJECT",
                                  "GET_DATASET_LIST",
                                  "CREATE_DATASET",
                                  "DELETE_DATASET",
                                  "SELECT_DATASET",
                                  "GET_CURRENT_DATASET",
                                  "GET_CATEGORY_GROUP_LIST",
                                  "CREATE_CATEGORY_GROUP",
                                  "DELETE_CATEGORY_GROUP",
                                  "SELECT_CATEGORY_GROUP",
                                  "GET_CURRENT_CATEGORY_GROUP",
                                  "GET_CATEGORY_LIST",
                                  "CREATE_CATEGORY",
                                  "DELETE_CATEGORY",
                                  "SELECT_CATEGORY",
                                  "GET_CURRENT_CATEGORY",
                                  "GET_IMAGE_LIST",
                                  "CREATE_IMAGE",
                                  "DELETE_IMAGE",
                                  "SELECT_IMAGE",
                                  "GET_IMAGE_PREVIEW",
                                  "GET_IMAGE_THUMBNAIL",
                                  "GET_IMAGE_HEADER",
                                  "GET_IMAGE_SECTION",
                                  "STORE_RAW_FILE",
                                  "INTERRUPT_FILE_UPLOAD",
                                  "GET_ORIGINAL_FILE",
                                  "INTERRUPT_FILE_DOWNLOAD",
                                  "SEARCH_IMAGE_ANNOTATIONS",
                                  "",
                                  "RESPONSE_PREVIEW_INFO",
                                  "RESPONSE_ITEM_LIST",
                                  "RESPONSE_THUMBNAIL",
                                  "RESPONSE_HEADER",
                                  "RESPONSE_OK",
                                  "RESPONSE_ERROR",
                                  "RESPONSE_INFO",
                                  "RESPONSE_PROCESS_STATUS",
                                  "CLOSE_CONNECTOR"};
// Catches an entry added or dropped, but not two entries swapped.
static_assert(sizeof kNames / sizeof kNames[0] == 46, "46 codes");

// The process's one connection record: queue, connector, starter, timeout and trace switch.
// Nothing in these functions locks it.
State g_state;
// The last-error text; the panels' upload worker and the interface thread
// both use the client, so it is written and read under a lock.
char g_last_error[2000] = "";
std::mutex g_error_mutex;
// One buffer for ordinary requests, one for out-of-band messages, one for
// replies.
VAULTEX_AccessMessage g_send{};
VAULTEX_AccessMessage g_oob{};
// Holds the last received message until the next receive; receive_reply copies the text out for
// its caller.
VAULTEX_AccessMessage g_receive{};
// An out-of-band message went out after the last request: the queue's last
// sender is then this process even when a reply is already waiting.
std::atomic<bool> g_oob_since_request{false};

// The reply wait first yields the processor between polls (a reply usually
// follows within a fraction of a millisecond), then polls at this interval.
constexpr int kYieldPolls = 2000;
// Once yielding is over, 64 polls take at least 6.4 ms, which sets how often receive_reply tests
// that the connector still runs.
constexpr auto kPoll = std::chrono::microseconds(100);

// Advances the caller's counter, which also paces the modulo checks in receive_reply. Calls 1 to
// 1999 yield, and from call 2000 on each one sleeps.
void poll_pause(int& polls) {
    if (++polls < kYieldPolls) {
        sched_yield();
        return;
    }
    struct timespec ts {
        0, long(std::chrono::nanoseconds(kPoll).count())
    };
    nanosleep(&ts, nullptr);
}

// This form of strerror_r may return a fixed text and leave the buffer untouched, so its result is
// returned, not the buffer. The buffer is per thread and is reused by that thread's next call.
const char* errno_text(int e) {
    static thread_local char buffer[128];
    return strerror_r(e, buffer, sizeof buffer);
}

// The trace form of a request text: a DB_CONNECT text without its credential.
std::string shown_text(int code, const char* text) {
    // The text is "user:credential@host". Cutting from the first colon to the last at sign removes
    // a credential that contains either character: "ann:p@s:s@db1" has them at 3 and 9 and gives
    // "ann@db1". A text without this shape is shown as nothing at all.
    std::string t = text ? text : "";
    if (code != DB_CONNECT) return t;
    size_t colon = t.find(':');
    size_t at = t.rfind('@');
    if (colon == std::string::npos || at == std::string::npos || at < colon) return "";
    return t.substr(0, colon) + t.substr(at);
}

// A zombie still answers kill(pid, 0), so its state letter is read from /proc. When the file can't
// be read the answer is false.
bool is_zombie(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    // The command name stands in parentheses and may itself contain spaces or parentheses, so the
    // last ')' is the one that counts. In "812 (a) b) Z" it is at 9 and the state letter at 11.
    size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// True only when this user both owns and created the queue and neither group nor others have any
// permission: mode 0600 passes, 0640 leaves 040 after the mask and fails. A queue that can't be
// examined counts as not owned.
bool queue_owned(int queue) {
    msqid_ds info{};
    if (msgctl(queue, IPC_STAT, &info) != 0) return false;
    return info.msg_perm.uid == geteuid() && info.msg_perm.cuid == geteuid() &&
           (info.msg_perm.mode & 077) == 0;
}

// A key that no queue uses yet: the process id mixed with a random part.
long fresh_key() {
    for (int tries = 0; tries < 1000; ++tries) {
        uint32_t r = 0;
        // Without random bytes from the kernel, processor time is mixed in instead, so the key
        // still varies between tries.
        if (getrandom(&r, sizeof r, 0) != sizeof r) r = uint32_t(clock()) * 2654435761u;
        // The mask keeps 31 bits, so the key stays positive when it is cast to key_t and when it
        // is read back from the settings as a number.
        long key = long((uint32_t(getpid()) * 2654435761u) ^ r) & 0x7fffffffL;
        // Key 0 is IPC_PRIVATE, for which msgget would make a new queue instead of looking one up.
        if (key <= 0) continue;
        // Without IPC_CREAT this only looks. ENOENT alone means the key is unused; a refusal such
        // as EACCES means a queue exists there.
        if (msgget(key_t(key), 0) < 0 && errno == ENOENT) return key;
    }
    return -1;
}

// Removes the queue this process's connector left behind.
void remove_left_queue() {
    State& s = g_state;
    // The identifier is tested again because the connector may have removed the queue itself; then
    // queue_owned fails and the identifier is merely forgotten.
    if (s.queue >= 0 && queue_owned(s.queue)) msgctl(s.queue, IPC_RMID, nullptr);
    s.queue = -1;
}

// Collects the connector without blocking if it has ended. Only the process that started it can
// wait for it, so everyone else gets false. ECHILD counts as ended too, which lets later calls
// answer true again after the first has collected it.
bool reap_connector(int* status) {
    State& s = g_state;
    if (!s.started() || s.connector <= 0) return false;
    int st = 0;
    pid_t r = waitpid(s.connector, &st, WNOHANG);
    // The identifier is kept: a reaped connector then reads as not running.
    if (r == s.connector || (r < 0 && errno == ECHILD)) {
        if (status) *status = st;
        return true;
    }
    return false;
}

}  // namespace

State& state() {
    return g_state;
}

// Comparing with the current process id keeps a forked child, which inherits a copy of the state,
// from reaping or stopping its parent's connector.
bool State::started() const {
    return starter != 0 && starter == getpid();
}

// A negative value means the setting has not been read yet. It is read once and then kept, so a
// later change by another process is not noticed here.
bool verbose() {
    if (g_state.verbose < 0) {
        int flag = 0;
        g_state.verbose = IWGetConfigBoolean("^VAULTEX_ACCESS_VERBOSE", &flag) == 1 && flag ? 1 : 0;
    }
    return g_state.verbose == 1;
}

// The format is skipped when tracing is off, but callers still evaluate their arguments, such as
// the shown_text calls.
void trace(const char* format, ...) {
    if (!verbose()) return;
    va_list ap;
    va_start(ap, format);
    std::vprintf(format, ap);
    va_end(ap);
    std::fflush(stdout);
}

// Formats into a local buffer first, so the lock covers only the copy and the trace runs outside
// it. Longer texts are cut to 1999 characters plus the terminator.
void set_error(const char* format, ...) {
    char text[sizeof g_last_error];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    {
        std::lock_guard<std::mutex> hold(g_error_mutex);
        std::memcpy(g_last_error, text, sizeof text);
    }
    trace("VAULTEX_Access: Last error message: %s\n", text);
}

// Signal 0 delivers nothing and only tests the process. EPERM means that it exists but belongs to
// another user. Values of 0 or below are refused first, because kill would read them as process
// groups.
bool process_alive(pid_t pid) {
    if (pid <= 0) return false;
    if (kill(pid, 0) != 0 && errno != EPERM) return false;
    return !is_zombie(pid);
}

// The starter tries to reap first, so an ended child is collected as soon as it is noticed. An
// attached process can't wait for the connector and depends on process_alive alone.
bool connector_alive() {
    State& s = g_state;
    if (s.connector <= 0) return true;  // not known: nothing to test
    if (s.started() && reap_connector(nullptr)) return false;
    return process_alive(s.connector);
}

// Tells whether the whole range of bytes lies in the arena behind its reserved front part. An
// address equal to the end is refused even for zero bytes.
bool in_arena(const void* address, size_t bytes) {
    auto* base = static_cast<const unsigned char*>(IW_arena_ptr.address);
    if (!base || !address) return false;
    uint64_t total = reinterpret_cast<const ArenaSegmentHeader*>(base)->totalBytes;
    auto* p = static_cast<const unsigned char*>(address);
    if (p < base + TBK_HEAP_OFFSET || p >= base + total) return false;
    // Compares with the room left instead of adding bytes to p, which could overflow. At offset
    // 900 of 1000, up to 100 bytes fit.
    return bytes <= uint64_t(base + total - p);
}

// Gives the fallback for a missing key, a text without leading digits or a number out of range.
// Trailing characters are ignored, so "12x" reads as 12.
long read_long_key(const char* key, long fallback) {
    const char* v = IWGetConfig(key);
    if (!v) return fallback;
    char* end = nullptr;
    // strtol leaves errno alone on success, so an old value would otherwise look like a range
    // error.
    errno = 0;
    long x = std::strtol(v, &end, 10);
    if (end == v || errno) return fallback;
    return x;
}

// The holder is recorded by process id, so this process's own upload or download does not bar its
// own requests. Only send_request asks; send_oob goes through regardless.
bool multipart_held_by_other() {
    long holder = read_long_key("^VAULTEX_MULTIPART_LOCK", 0);
    // A holder that has ended no longer bars anyone.
    return holder > 0 && holder != long(getpid()) && process_alive(pid_t(holder));
}

// Records or clears this process as the holder without looking at who is there, so a caller has to
// test multipart_held_by_other first.
void set_multipart(bool held) {
    if (held) {
        char text[32];
        std::snprintf(text, sizeof text, "%ld", long(getpid()));
        IWSetConfig("^VAULTEX_MULTIPART_LOCK", text);
    } else {
        IWSetConfig("^VAULTEX_MULTIPART_LOCK", "");
    }
}

namespace {

// Depends on the reply codes forming one unbroken run; CLOSE_CONNECTOR, just after it, is not a
// reply.
bool is_reply_code(int code) {
    return code >= RESPONSE_PREVIEW_INFO && code <= RESPONSE_PROCESS_STATUS;
}

// Takes a waiting message of this process's type when it is a reply; our own
// request, not yet taken by the connector, is put back. 1 reply taken, 0 none,
// -1 the request could not be put back.
int take_waiting_reply(int queue, long self) {
    // Requests and replies both travel under this process's id as message type, so this may just
    // as well pick up our own request. Any receive error counts as nothing waiting, and the caller
    // polls on.
    ssize_t n = msgrcv(queue, &g_receive, VAULTEX_RECEIVE_BYTES, self, IPC_NOWAIT);
    if (n < 0) return 0;
    if (is_reply_code(g_receive.code)) {
        // The received size counts the code and the text but not the type. With n = 7, four bytes
        // are the code and three are text, so the terminator goes to text[3]. The cap below keeps
        // that index inside the buffer.
        size_t len = n > ssize_t(sizeof(int32_t)) ? size_t(n) - sizeof(int32_t) : 0;
        if (len >= VAULTEX_TEXT_BYTES) len = VAULTEX_TEXT_BYTES - 1;
        g_receive.text[len] = 0;
        return 1;
    }
    // The type is still in the buffer, so the same n bytes go back unchanged for the connector. On
    // failure the request is lost from the queue, and receive_reply reads errno at once to report
    // it.
    return msgsnd(queue, &g_receive, size_t(n), IPC_NOWAIT) == 0 ? 0 : -1;
}

// Common path of both kinds of sending. Each failure sets the last-error text and returns -1; 0
// means that the message is queued, not that the connector has taken it.
int send_from(VAULTEX_AccessMessage& buffer, long type, int code, const char* text,
              const char* who) {
    State& s = g_state;
    if (!connector_alive()) {
        set_error(
            "Failed trying to send a message to the database.\n\nVAULTEX_Access:%s: Message Send "
            "failed,\nVAULTEX Connector not running",
            who);
        return -1;
    }
    if (s.queue < 0) {
        set_error(
            "Failed trying to send a message to the database.\n\nVAULTEX_Access:%s: Message Send "
            "failed,\nnot attached to a VAULTEX Connector",
            who);
        return -1;
    }
    // A longer text is cut at VAULTEX_MAX_TEXT without an error, and a null text is sent as an
    // empty one.
    size_t n = text ? strnlen(text, VAULTEX_MAX_TEXT) : 0;
    buffer.type = type;
    buffer.code = code;
    if (n) std::memcpy(buffer.text, text, n);
    buffer.text[n] = 0;
    // The size leaves out the type, as msgsnd requires: "abc" is sent as 4 + 3 + 1 = 8 bytes.
    // IPC_NOWAIT makes a full queue an immediate error instead of blocking the caller.
    int rc = msgsnd(s.queue, &buffer, sizeof(int32_t) + n + 1, IPC_NOWAIT);
    // Saved at once, since the calls that follow may change errno.
    int e = errno;
    // The credential of DB_CONNECT does not stay in the buffer.
    explicit_bzero(buffer.text, n);
    if (rc != 0) {
        set_error(
            "Failed trying to send a message to the database.\n\nVAULTEX_Access:%s: Message Send "
            "failed,\nerrno %d, %s",
            who, e, errno_text(e));
        return -1;
    }
    return 0;
}

}  // namespace

// Sends an ordinary request under this process's id, the type under which receive_reply then looks
// for the answer. It fails while another live process holds the multipart lock.
int send_request(int code, const char* text) {
    trace("VAULTEX_Access:_sendMessage: Client %ld sending message %s, text: %s\n", long(getpid()),
          VAULTEX_AccessMessageName(code), shown_text(code, text).c_str());
    if (multipart_held_by_other()) {
        set_error(
            "Failed trying to send a message to the database.\n\nVAULTEX_Access:_sendMessage: "
            "Message Send failed,\nanother tool is performing an upload or download.");
        return -1;
    }
    int rc = send_from(g_send, long(getpid()), code, text, "_sendMessage");
    // A new request starts a fresh wait, in which the last sender on the queue is meaningful
    // again. A failed send leaves the flag as it was.
    if (rc == 0) g_oob_since_request = false;
    return rc;
}

// Uses its own buffer and the shared out-of-band type in place of the process id, so it can be
// sent while a request is still unanswered.
int send_oob(int code, const char* text) {
    trace("VAULTEX_Access:_sendMessageOOB: Client %ld sending message %s, text: %s\n",
          long(getpid()), VAULTEX_AccessMessageName(code), shown_text(code, text).c_str());
    int rc = send_from(g_oob, VAULTEX_OOB_TYPE, code, text, "_sendMessageOOB");
    if (rc == 0) g_oob_since_request = true;
    return rc;
}

// Waits in two stages under one deadline: first until the queue's last sender is another process,
// then until a message of this process's type can be taken. After an out-of-band message the first
// stage may take the reply itself and skip the second. Each failure sets the last-error text and
// returns -1 with both outputs untouched.
int receive_reply(int* code, std::string* text) {
    State& s = g_state;
    const char* dead =
        "Failed trying to get a message from the database.\n\nVAULTEX_Access:_getMessage: Message "
        "Receive failed,\nVAULTEX Connector not running";
    if (!connector_alive()) {
        set_error("%s", dead);
        return -1;
    }
    if (s.queue < 0) {
        set_error(
            "Failed trying to get a message from the database.\n\nVAULTEX_Access:_getMessage: "
            "Message Receive failed,\nnot attached to a VAULTEX Connector");
        return -1;
    }
    using clock = std::chrono::steady_clock;
    auto start = clock::now();
    // Fixed once for both loops, so a slow first stage leaves less time for the second.
    auto deadline = start + std::chrono::seconds(s.timeout);
    pid_t self = getpid();
    int polls = 0;
    bool have_reply = false;
    // Wait until someone else (the connector) sent on the queue last, so that
    // a request of ours is never taken back as its own reply.
    for (;;) {
        msqid_ds info{};
        if (msgctl(s.queue, IPC_STAT, &info) != 0) {
            int e = errno;
            set_error(
                "Failed trying to get a message from the database.\n\nVAULTEX_Access:_getMessage: "
                "Message Receive failed.\nerror number: %d, %s",
                e, errno_text(e));
            return -1;
        }
        if (info.msg_lspid != self) break;
        // The out-of-band message made this process the last sender, which would hide a reply
        // already waiting. The queue is therefore probed directly, at poll 0 and then every 16th,
        // since each probe may take out our own request and put it back.
        if (g_oob_since_request && polls % 16 == 0) {
            int taken = take_waiting_reply(s.queue, long(self));
            if (taken < 0) {
                int e = errno;
                set_error(
                    "Failed trying to get a message from the "
                    "database.\n\nVAULTEX_Access:_getMessage: "
                    "Message Receive failed.\nerror number: %d, %s",
                    e, errno_text(e));
                return -1;
            }
            if (taken) {
                have_reply = true;
                break;
            }
        }
        // Tested only every 64th poll because it may reap the child and reads /proc. This ends the
        // wait early when the connector dies instead of running to the deadline.
        if (polls % 64 == 0 && !connector_alive()) {
            set_error("%s", dead);
            return -1;
        }
        if (clock::now() >= deadline) {
            set_error(
                "Failed trying to get a message from the database.\n\nVAULTEX_Access:_getMessage: "
                "Unable to get message within %d seconds.\n",
                s.timeout);
            return -1;
        }
        // The counter goes on into the second loop, so the yielding phase is not started again
        // there.
        poll_pause(polls);
    }
    trace("VAULTEX_Access:_getMessage: Looking for message for PID %ld\n", long(self));
    // The last sender may have written to some other client, so our reply can still be missing
    // here and needs its own polling.
    while (!have_reply) {
        // Does not block, so that a dead connector and the deadline are still noticed between
        // tries.
        ssize_t n = msgrcv(s.queue, &g_receive, VAULTEX_RECEIVE_BYTES, long(self), IPC_NOWAIT);
        if (n >= 0) {
            size_t len = n > ssize_t(sizeof(int32_t)) ? size_t(n) - sizeof(int32_t) : 0;
            if (len >= VAULTEX_TEXT_BYTES) len = VAULTEX_TEXT_BYTES - 1;
            g_receive.text[len] = 0;
            break;
        }
        int e = errno;
        if (e == EINTR) continue;
        if (e != ENOMSG) {
            set_error(
                "Failed trying to get a message from the database.\n\nVAULTEX_Access:_getMessage: "
                "Message Receive failed.\nerror number: %d, %s",
                e, errno_text(e));
            return -1;
        }
        if (polls % 64 == 0 && !connector_alive()) {
            set_error("%s", dead);
            return -1;
        }
        if (clock::now() >= deadline) {
            set_error(
                "Failed trying to get a message from the database.\n\nVAULTEX_Access:_getMessage: "
                "Unable to get message within %d seconds.\n",
                s.timeout);
            return -1;
        }
        poll_pause(polls);
    }
    if (code) *code = g_receive.code;
    // Copies up to the first zero byte, which the length handling above guarantees to exist.
    if (text) text->assign(g_receive.text);
    double seconds = std::chrono::duration<double>(clock::now() - start).count();
    trace("VAULTEX_Access:_getMessage: Client %ld got message %s after %.4f seconds, text %s\n",
          long(self), VAULTEX_AccessMessageName(g_receive.code), seconds, g_receive.text);
    return 0;
}

std::string prefix_of(const char* summary, const char* operation) {
    return std::string(summary) + "\n\n" + operation + ": ";
}

// Puts the text of the unexpected reply into the last-error text, so a reason sent by the
// connector reaches the user.
void unexpected(const std::string& prefix, int expected, int got, const std::string& text) {
    set_error("%sExpected response of type %s\nGot type: %s, text: %s\n", prefix.c_str(),
              VAULTEX_AccessMessageName(expected), VAULTEX_AccessMessageName(got), text.c_str());
}

// One request and its one reply. The body is handed over only when the code matches, so on failure
// *reply keeps its old content and the last-error text says which step failed.
int transact(int code, const char* text, int expected, const char* summary, const char* operation,
             std::string* reply) {
    if (send_request(code, text) != 0) return -1;
    int got = 0;
    std::string body;
    if (receive_reply(&got, &body) != 0) return -1;
    if (got != expected) {
        unexpected(prefix_of(summary, operation), expected, got, body);
        return -1;
    }
    if (reply) *reply = std::move(body);
    return 0;
}

void banner_in(const char* operation, const char* name) {
    trace("\n>>>>>>>>>>>>>>>>> %s%s%s >>>>>>>>>>>>>>>>>>>>>>>>\n", operation, name ? " " : "",
          name ? name : "");
}

void banner_out(const char* operation, const char* name) {
    trace("\n<<<<<<<<<<<<<<<<< %s%s%s <<<<<<<<<<<<<<<<<<<<<<<<\n", operation, name ? " " : "",
          name ? name : "");
}

}  // namespace vaultex

using namespace vaultex;

extern "C" {

// Gives an empty text for a code out of range, never NULL, so the result can go straight into a
// %s.
const char* VAULTEX_AccessMessageName(int code) {
    if (code < 0 || code > CLOSE_CONNECTOR) return "";
    return kNames[code];
}

// The caller must not free the result. It stays valid until the same thread calls again, which
// overwrites it.
const char* VAULTEX_AccessGetLastErrorMessage(void) {
    // Each thread reads its own copy, never a text being written.
    static thread_local char copy[sizeof g_last_error];
    std::lock_guard<std::mutex> hold(g_error_mutex);
    std::memcpy(copy, g_last_error, sizeof copy);
    return copy;
}

int VAULTEX_AccessIsVerbose(void) {
    return verbose() ? 1 : 0;
}

// Picks an unused key, starts the connector with it and waits for the connector to make the queue,
// then publishes key and process id for VAULTEX_AccessAttachToSession. Its own failures go to
// stderr and not into the last-error text.
int VAULTEX_AccessStartConnector(int verbose_flag) {
    try {
        State& s = g_state;
        IWAttach();
        char base[256] = "";
        IWRetBaseDirectory(base);
        std::string path = std::string(base) + "/bin/x86_64/VAULTEX_Connector";
        long key = fresh_key();
        if (key < 0) {
            std::fprintf(stderr,
                         "VAULTEX_Access:VAULTEX_AccessStartConnector: no free message queue "
                         "key.\n");
            return -1;
        }
        IWSetConfig("^VAULTEX_ACCESS_VERBOSE", verbose_flag ? "True" : "False");
        // Set directly because verbose() would otherwise keep a value it had read earlier.
        s.verbose = verbose_flag ? 1 : 0;
        std::string key_option = "--msgQKey=" + std::to_string(key);
        const char* verbose_option = verbose_flag ? "-v" : "";
        trace("VAULTEX_AccessStartConnector: Starting with command:\n%s %s %s\n", path.c_str(),
              key_option.c_str(), verbose_option);
        // Empties the output buffers before they are duplicated in the child.
        std::fflush(nullptr);
        pid_t child = fork();
        if (child < 0) {
            std::fprintf(stderr, "VAULTEX_Access:VAULTEX_AccessStartConnector: fork failed: %s\n",
                         errno_text(errno));
            return -1;
        }
        if (child == 0) {
            execl(path.c_str(), "VAULTEX_Connector", key_option.c_str(), verbose_option,
                  static_cast<char*>(nullptr));
            std::fprintf(stderr, "Exec of %s failed.\n", path.c_str());
            std::fflush(stderr);
            // _exit skips the exit handlers and static destructors that the child inherited from
            // the parent.
            _exit(-1);
        }
        // Connector and starter must be set before the loop, since reap_connector does nothing
        // without them.
        s.connector = child;
        s.starter = getpid();
        s.key = key;
        s.queue = -1;
        int tries = 0;
        // Up to 501 lookups with 500 pauses of 10 ms between them, so about 5 s in all.
        for (; tries <= 500; ++tries) {
            int q = msgget(key_t(key), 0600);
            // A queue under this key that fails the ownership test is passed over and the wait
            // goes on.
            if (q >= 0 && queue_owned(q)) {
                s.queue = q;
                break;
            }
            if (tries == 500) break;
            if (reap_connector(nullptr)) {  // it ended without making the queue
                // The process id is free for reuse once reaped; clearing it keeps the cleanup
                // below from killing a stranger.
                s.connector = 0;
                break;
            }
            struct timespec ts {
                0, 10 * 1000 * 1000
            };
            nanosleep(&ts, nullptr);
        }
        if (s.queue < 0) {
            std::fprintf(stderr,
                         "VAULTEX_Access:VAULTEX_AccessStartConnector: Could not attach to message "
                         "queue.\n");
            if (s.connector > 0) {
                kill(s.connector, SIGKILL);
                // Collects the killed child so that it does not remain as a zombie.
                waitpid(s.connector, nullptr, 0);
            }
            s.connector = 0;
            s.starter = 0;
            return -1;
        }
        trace("Started VAULTEX_Connector, waited %d tries for Message Queue to be created.\n",
              tries);
        // Published only once the queue is attached, so no other process is pointed to a connector
        // that failed to start.
        IWSetConfig("^VAULTEX_MSG_QKEY", std::to_string(key).c_str());
        IWSetConfig("^VAULTEX_CONNECTOR_PID", std::to_string(long(child)).c_str());
        return 0;
    } catch (...) {
        return -1;
    }
}

// Joins a connector recorded in the session settings. The checks on process and key come before
// any change, so when one of them fails an earlier attachment stays as it was.
int VAULTEX_AccessAttachToSession(void) {
    try {
        State& s = g_state;
        IWAttach();
        long pid = read_long_key("^VAULTEX_CONNECTOR_PID", 0);
        if (pid <= 0) {
            set_error("VAULTEX_AccessAttachToSession: no VAULTEX Connector runs in this session.");
            return -1;
        }
        if (!process_alive(pid_t(pid))) {
            set_error(
                "VAULTEX_AccessAttachToSession: the VAULTEX Connector (process %ld) is not "
                "running.",
                pid);
            return -1;
        }
        long key = read_long_key("^VAULTEX_MSG_QKEY", -1);
        if (key <= 0) {
            set_error("VAULTEX_AccessAttachToSession: the session names no message queue.");
            return -1;
        }
        // A different connector is not this process's child, so the starter mark goes. If it is
        // the one started here the mark stays, and this process can still stop it.
        if (s.connector != pid_t(pid)) s.starter = 0;
        s.key = key;
        s.connector = pid_t(pid);
        int q = msgget(key_t(key), 0600);
        if (q < 0 || !queue_owned(q)) {
            // A queue of another user is never used: it could read what we send.
            std::fprintf(stderr,
                         "VAULTEX_AccessAttachToSession: Could not attach to message queue.\n");
            // The connector stays recorded while the queue does not, so later sends and receives
            // fail as not attached.
            s.queue = -1;
            set_error("VAULTEX_AccessAttachToSession: Could not attach to message queue.\n");
            return -1;
        }
        s.queue = q;
        trace("VAULTEX_AccessAttachToSession: Attached to existing VAULTEX_Connector\n");
        return 0;
    } catch (...) {
        return -1;
    }
}

// Only the starter stops the connector; any other process returns 0 and changes nothing. The order
// is close request, wait, kill if needed, and last the removal of the queue.
int VAULTEX_AccessStopConnector(void) {
    State& s = g_state;
    trace("VAULTEX_AccessStopConnector: stopping connector\n");
    if (!s.started()) return 0;
    // The log-in went with the connection.
    forget_login();
    // Already ended: what remains is to collect it, clear the record and remove its queue.
    if (s.connector <= 0 || !connector_alive()) {
        reap_connector(nullptr);
        s.connector = 0;
        s.starter = 0;
        remove_left_queue();
        return 0;
    }
    // With SIGCHLD ignored the system would discard the child by itself. The default action is set
    // for the whole process and stays in force afterwards.
    signal(SIGCHLD, SIG_DFL);
    // The request can fail while the connector still runs, for example on a full queue or while
    // another process holds the multipart lock. SIGQUIT then takes its place.
    if (send_request(CLOSE_CONNECTOR, "") != 0 && connector_alive()) kill(s.connector, SIGQUIT);
    // Up to about 10 s for it to end, then it is killed.
    using clock = std::chrono::steady_clock;
    auto start = clock::now();
    int announced = 0;
    while (!reap_connector(nullptr)) {
        auto waited = clock::now() - start;
        if (waited >= std::chrono::seconds(10)) {
            kill(s.connector, SIGKILL);
            waitpid(s.connector, nullptr, 0);
            s.connector = 0;
            break;
        }
        int second = int(std::chrono::duration_cast<std::chrono::seconds>(waited).count());
        // Traces at most once for each full second, although the loop turns about every 5 ms.
        if (second >= announced + 1) {
            announced = second;
            trace("VAULTEX_AccessStopConnector: waiting...\n");
        }
        struct timespec ts {
            0, 5 * 1000 * 1000
        };
        nanosleep(&ts, nullptr);
    }
    s.connector = 0;
    s.starter = 0;
    // Comes after the connector has ended, so the queue is not taken away while it may still be
    // reading the close request.
    remove_left_queue();
    return 0;
}

}  // extern "C"
