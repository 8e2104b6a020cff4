// The PVCAM-style library over the camera peer's Unix socket; frames of a
// sequence or a continuous acquisition land in a memory file shared with
// the peer. A memory file stays with its handle for the next start of the
// same size.

#include "ct_platform/pvcam.h"

#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

// Applies to each wait for a message, not to a whole call: a request that first has to drop one
// late reply can take up to 20 seconds before it fails.
constexpr int kReplyTimeoutMs = 10000;

// Owns the descriptor and the library's own mapping; `user` and `placed` point at the caller's
// memory, which release() leaves alone. At most one of the two is set: `user` for a sequence that
// is copied out, `placed` for one whose file lies over the buffer.
struct Shared {
    int fd = -1;
    unsigned char* base = nullptr;
    std::size_t size = 0;
    void* user = nullptr;    // the caller's sequence buffer, when copied into
    std::size_t copied = 0;  // bytes already in it
    void* placed = nullptr;  // the caller's buffer the file is mapped over
};

// One connection serves every camera handle, and request() pairs replies with requests purely by
// their order. There is no lock here, so callers must not let two library calls overlap.
struct State {
    int fd = -1;
    std::int16_t error = 0;
    std::string text = "no error";
    std::map<int, Shared> shared;  // per handle
    std::map<int, Shared> placed;  // per handle: the file mapped over a sequence buffer
    int stale = 0;                 // replies still owed to requests that timed out
};

State& state() {
    static State s;
    return s;
}

// Only the latest failure is kept and a success does not reset it, so the code says something only
// after a call that failed.
void set_error(int code, const std::string& text) {
    state().error = static_cast<std::int16_t>(code);
    state().text = text;
}

std::string socket_path() {
    const char* dir = std::getenv("MC770_CAMERA_DIR");
    return dir && *dir ? std::string(dir) + "/pvcam" : std::string();
}

// Gives up only the library's side. A mapping over a caller's buffer keeps the file's memory alive
// by itself, so frames there stay readable. Resetting the entry makes a second release harmless
// and shows copy_out() and pl_exp_get_latest_frame() that no file exists.
void release(Shared& s) {
    if (s.base) ::munmap(s.base, s.size);
    if (s.fd >= 0) ::close(s.fd);
    s = Shared{};
}

// Sends a request (with a descriptor when fd >= 0); true for status 0, with
// the reply's text after the status in *rest. A refusal becomes the error.
bool request(const std::string& text, std::string* rest = nullptr, int fd = -1) {
    State& s = state();
    if (s.fd < 0) {
        set_error(1, "the camera library is not initialised");
        return false;
    }
    // The socket is SOCK_SEQPACKET, which keeps message boundaries: one sendmsg() is one whole
    // request and one recv() one reply, so no length or terminator is sent.
    msghdr message{};
    iovec io{const_cast<char*>(text.data()), text.size()};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (fd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        // The kernel gives the peer a descriptor of its own for the same memory file, so closing
        // the library's one later does not take the file away from the peer.
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    }
    // Without MSG_NOSIGNAL a closed peer would raise SIGPIPE, which ends the process by default,
    // instead of giving an error return.
    if (::sendmsg(s.fd, &message, MSG_NOSIGNAL) < 0) {
        set_error(2, "the camera peer went away");
        return false;
    }
    // The peer answers in order: a late reply to a request that timed out
    // comes first and is dropped.
    char buffer[4096];
    ssize_t n = 0;
    for (;;) {
        pollfd p{s.fd, POLLIN, 0};
        if (::poll(&p, 1, kReplyTimeoutMs) <= 0) {
            // The unanswered request may still get its reply. With stale at 1, the next call drops
            // the first message it receives, lowers the count to 0 and takes the second as its
            // answer. Without the count it would read the reply meant for the earlier request.
            ++s.stale;
            set_error(3, "no reply from the camera peer to \"" + text + "\"");
            return false;
        }
        n = ::recv(s.fd, buffer, sizeof buffer - 1, 0);
        if (n <= 0) {
            set_error(2, "the camera peer went away");
            return false;
        }
        if (s.stale == 0) break;
        --s.stale;
    }
    buffer[n] = 0;
    // For example, "0 2048" gives status 0 and the text "2048", while "7 bad region" fails with
    // error 7 and the message "bad region". A bare "0" succeeds with an empty text.
    char* end = nullptr;
    long status = std::strtol(buffer, &end, 10);
    std::string after = end && *end == ' ' ? std::string(end + 1) : std::string();
    if (status != 0) {
        set_error(static_cast<int>(status), after);
        return false;
    }
    if (rest) *rest = after;
    return true;
}

// Base 0 in the conversion lets the peer answer in decimal or in hexadecimal with 0x; a leading 0
// means octal. When the request fails, *value is left as it was.
bool get_long(const std::string& text, long* value) {
    std::string rest;
    if (!request(text, &rest)) return false;
    *value = std::strtol(rest.c_str(), nullptr, 0);
    return true;
}

std::string h(std::int16_t handle) {
    return std::to_string(handle);
}

// The reply is cut to the caller's type: 70000 read into 16 bits arrives as 4464, so each
// wrapper's pointer type must be wide enough for its key. A null `out` is allowed.
template <typename T>
rs_bool get_value(std::int16_t handle, const char* key, T* out) {
    long v = 0;
    if (!get_long("get " + h(handle) + " " + key, &v)) return 0;
    if (out) *out = static_cast<T>(v);
    return 1;
}

rs_bool set_value(std::int16_t handle, const char* key, long value) {
    return request("set " + h(handle) + " " + key + " " + std::to_string(value)) ? 1 : 0;
}

// The six numbers go out without labels, so their order is part of the protocol for both setup_seq
// and setup_cont.
std::string region_text(const rgn_type* r) {
    char text[96];
    std::snprintf(text, sizeof text, "%u %u %u %u %u %u", r->s1, r->s2, r->sbin, r->p1, r->p2,
                  r->pbin);
    return text;
}

// A memory file of `size` bytes for the handle: the handle's own when it
// has that size and lies over the same caller's buffer `place` (or over
// none), else a new one replacing it, so that the peer never writes into a
// buffer the caller has given up.
Shared* make_shared(std::int16_t handle, std::size_t size, void* place = nullptr) {
    Shared& s = place ? state().placed[handle] : state().shared[handle];
    s.user = nullptr;
    // A reused file still holds the previous frames; counting from zero again makes copy_out()
    // deliver the new sequence from its first byte.
    s.copied = 0;
    if (s.base && s.size == size && s.placed == place) return &s;
    release(s);
    s.placed = place;
    s.fd = ::memfd_create("pvcam_frames", MFD_CLOEXEC);
    // A new memory file has length 0, and touching a mapping past the end of its file raises
    // SIGBUS, so the length is set before anything is mapped.
    if (s.fd < 0 || ::ftruncate(s.fd, static_cast<off_t>(size)) != 0) {
        release(s);
        set_error(4, "no memory for the frames");
        return nullptr;
    }
    void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, s.fd, 0);
    if (base == MAP_FAILED) {
        release(s);
        set_error(4, "no memory for the frames");
        return nullptr;
    }
    s.base = static_cast<unsigned char*>(base);
    s.size = size;
    return &s;
}

// True when the caller's buffer still shows the memory file mapped over it
// (a byte changed through the library's own mapping shows there).
bool still_placed(Shared& s, void* buffer) {
    if (s.placed != buffer || !s.base) return false;
    // The two pointers can reach the same memory through different addresses, which the compiler
    // cannot know; volatile makes it carry out each store and load as written.
    volatile unsigned char* mine = s.base;
    volatile unsigned char* theirs = static_cast<unsigned char*>(buffer);
    const unsigned char before = mine[0];
    mine[0] = static_cast<unsigned char>(before ^ 0xff);
    const bool same = theirs[0] == static_cast<unsigned char>(before ^ 0xff);
    mine[0] = before;
    return same;
}

bool start(std::int16_t handle, const Shared& s) {
    return request("start_seq " + h(handle), nullptr, s.fd);
}

// Copies the bytes that arrived since the last copy into the caller's
// buffer (all of them when `arrived` is past the end).
void copy_out(std::int16_t handle, std::size_t arrived) {
    auto it = state().shared.find(handle);
    if (it == state().shared.end() || !it->second.user || !it->second.base) return;
    Shared& s = it->second;
    arrived = std::min(arrived, s.size);
    if (arrived <= s.copied) return;
    // For a 1000-byte sequence, reports of 300 and then 700 bytes copy bytes 0 to 299 and then 300
    // to 699; SIZE_MAX is clamped to 1000 and brings the last 300. This relies on the peer filling
    // the file from the front.
    std::memcpy(static_cast<unsigned char*>(s.user) + s.copied, s.base + s.copied,
                arrived - s.copied);
    s.copied = arrived;
}

}  // namespace

extern "C" {

rs_bool pl_pvcam_init() {
    State& s = state();
    if (s.fd >= 0) {
        set_error(5, "the camera library is already initialised");
        return 0;
    }
    const std::string path = socket_path();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address needs a terminating zero, so a path exactly as long as sun_path is refused
    // rather than cut.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        set_error(6, "no camera interface (MC770_CAMERA_DIR)");
        return 0;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) ::close(fd);
        set_error(6, "no camera interface at " + path);
        return 0;
    }
    // request() sends through the shared state, so the descriptor must be stored before the first
    // request. After a refusal it goes back to -1, or the next init would end in error 5.
    s.fd = fd;
    if (!request("init")) {
        ::close(s.fd);
        s.fd = -1;
        return 0;
    }
    return 1;
}

rs_bool pl_pvcam_uninit() {
    State& s = state();
    if (s.fd < 0) {
        set_error(1, "the camera library is not initialised");
        return 0;
    }
    // The answer is not checked: the files and the socket are given up even when the peer is gone.
    // Pointers from pl_exp_get_latest_frame() are invalid from here on.
    request("uninit");
    for (auto& [handle, shared] : s.shared) release(shared);
    for (auto& [handle, shared] : s.placed) release(shared);
    s.shared.clear();
    s.placed.clear();
    ::close(s.fd);
    s.fd = -1;
    return 1;
}

rs_bool pl_pvcam_get_ver(std::uint16_t* version) {
    return get_value(0, "lib_version", version);
}
rs_bool pl_ddi_get_ver(std::uint16_t* version) {
    return get_value(0, "ddi_version", version);
}
rs_bool pl_exp_init_seq() {
    return request("init_seq") ? 1 : 0;
}
rs_bool pl_exp_uninit_seq() {
    return 1;
}
std::int16_t pl_error_code() {
    return state().error;
}
// `text` needs room for ERROR_MSG_LEN + 1 bytes. Only the latest failure's code has a message;
// another code gives, say, "error 12".
rs_bool pl_error_message(std::int16_t code, char* text) {
    if (!text) return 0;
    std::string message = code == state().error ? state().text : "error " + std::to_string(code);
    std::snprintf(text, ERROR_MSG_LEN + 1, "%s", message.c_str());
    return 1;
}

rs_bool pl_cam_get_total(std::int16_t* total) {
    return get_value(0, "total", total);
}
rs_bool pl_cam_get_name(std::int16_t n, char* name) {
    std::string rest;
    if (!request("name " + std::to_string(n), &rest)) return 0;
    std::snprintf(name, CAM_NAME_LEN, "%s", rest.c_str());
    return 1;
}
rs_bool pl_cam_open(const char* name, std::int16_t* handle, std::int16_t) {
    long v = 0;
    if (!name || !get_long(std::string("open ") + name, &v)) return 0;
    if (handle) *handle = static_cast<std::int16_t>(v);
    return 1;
}
// The files are released before the peer is asked, and stay released if it refuses. Frame pointers
// obtained for this handle must not be used afterwards. The emptied map entries remain, and a
// later start fills them again.
rs_bool pl_cam_close(std::int16_t handle) {
    for (auto* files : {&state().shared, &state().placed}) {
        auto it = files->find(handle);
        if (it != files->end()) release(it->second);
    }
    return request("close " + h(handle)) ? 1 : 0;
}
rs_bool pl_dd_get_ver(std::int16_t handle, std::uint16_t* version) {
    return get_value(handle, "dd_version", version);
}
rs_bool pl_cam_check(std::int16_t handle) {
    return get_value<int>(handle, "check", nullptr);
}
rs_bool pl_cam_get_diags(std::int16_t handle) {
    return get_value<int>(handle, "diags", nullptr);
}

// The width written depends on the id and the attribute, so `value` must point at matching
// storage: 64 bytes for the current chip name, 32 bits for the cases gathered in `wide`, 16 bits
// for the rest. A null `value` only tests whether the peer accepts the query.
rs_bool pl_get_param(std::int16_t handle, std::uint32_t id, int attribute, void* value) {
    char key[64];
    std::snprintf(key, sizeof key, "param 0x%08x %d", id, attribute);
    std::string rest;
    if (!request("get " + h(handle) + " " + key, &rest)) return 0;
    if (!value) return 1;
    if (id == PARAM_CHIP_NAME && attribute == ATTR_CURRENT) {
        std::snprintf(static_cast<char*>(value), 64, "%s", rest.c_str());
        return 1;
    }
    long v = std::strtol(rest.c_str(), nullptr, 0);
    const bool wide =
        attribute == ATTR_COUNT || attribute == ATTR_TYPE ||
        (id == PARAM_READOUT_PORT && attribute != ATTR_AVAIL && attribute != ATTR_ACCESS);
    if (wide)
        *static_cast<std::int32_t*>(value) = static_cast<std::int32_t>(v);
    else
        *static_cast<std::uint16_t*>(value) = static_cast<std::uint16_t>(v);
    return 1;
}

rs_bool pl_set_param(std::int16_t handle, std::uint32_t id, void* value) {
    if (!value) return 0;
    // The pointer must lead to 32 bits for the readout port and 16 bits for other ids, the same
    // split pl_get_param() uses for current values.
    long v = id == PARAM_READOUT_PORT ? *static_cast<std::int32_t*>(value)
                                      : *static_cast<std::uint16_t*>(value);
    char key[32];
    std::snprintf(key, sizeof key, "param 0x%08x", id);
    return set_value(handle, key, v);
}

rs_bool pl_get_enum_param(std::int16_t handle, std::uint32_t id, std::uint32_t index,
                          std::int32_t* value, char* text, std::uint32_t length) {
    char key[64];
    std::snprintf(key, sizeof key, "enum 0x%08x %u", id, index);
    if (!get_value(handle, key, value)) return 0;
    if (text && length) text[0] = 0;
    return 1;
}

rs_bool pl_ccd_get_ser_size(std::int16_t handle, std::uint16_t* v) {
    return get_value(handle, "ser_size", v);
}
rs_bool pl_ccd_get_par_size(std::int16_t handle, std::uint16_t* v) {
    return get_value(handle, "par_size", v);
}
rs_bool pl_ccd_get_pix_ser_dist(std::int16_t handle, std::uint16_t* v) {
    return get_value(handle, "pix_ser_dist", v);
}
rs_bool pl_ccd_get_pix_par_dist(std::int16_t handle, std::uint16_t* v) {
    return get_value(handle, "pix_par_dist", v);
}
rs_bool pl_ccd_get_pix_ser_size(std::int16_t handle, std::uint16_t* v) {
    return get_value(handle, "pix_ser_size", v);
}
rs_bool pl_ccd_get_pix_par_size(std::int16_t handle, std::uint16_t* v) {
    return get_value(handle, "pix_par_size", v);
}
rs_bool pl_ccd_get_fwell_capacity(std::int16_t handle, std::uint32_t* v) {
    return get_value(handle, "fwell", v);
}
rs_bool pl_ccd_get_tmp(std::int16_t handle, std::int16_t* v) {
    return get_value(handle, "tmp", v);
}
// Two requests are made: when the second fails, *hot already holds its new value although the call
// returns 0.
rs_bool pl_ccd_get_tmp_range(std::int16_t handle, std::int16_t* hot, std::int16_t* cold) {
    return get_value(handle, "tmp_hot", hot) && get_value(handle, "tmp_cold", cold) ? 1 : 0;
}
rs_bool pl_ccd_get_tmp_setpoint(std::int16_t handle, std::int16_t* v) {
    return get_value(handle, "tmp_setpoint", v);
}
rs_bool pl_ccd_set_tmp_setpoint(std::int16_t handle, std::int16_t v) {
    return set_value(handle, "tmp_setpoint", v);
}
rs_bool pl_ccd_get_clear_mode(std::int16_t handle, std::int16_t* v) {
    return get_value(handle, "clear_mode", v);
}
rs_bool pl_ccd_set_clear_mode(std::int16_t handle, std::int16_t v) {
    return set_value(handle, "clear_mode", v);
}
rs_bool pl_ccd_get_clear_cycles(std::int16_t handle, std::uint16_t* v) {
    return get_value(handle, "clear_cycles", v);
}
rs_bool pl_ccd_set_clear_cycles(std::int16_t handle, std::uint16_t v) {
    return set_value(handle, "clear_cycles", v);
}
rs_bool pl_ccd_set_pmode(std::int16_t handle, std::int16_t v) {
    return set_value(handle, "pmode", v);
}
rs_bool pl_shtr_set_open_mode(std::int16_t handle, std::int16_t v) {
    return set_value(handle, "shtr_open_mode", v);
}
rs_bool pl_shtr_get_open_dly(std::int16_t handle, std::uint16_t* v) {
    return get_value(handle, "shtr_open_dly", v);
}
rs_bool pl_shtr_set_open_dly(std::int16_t handle, std::uint16_t v) {
    return set_value(handle, "shtr_open_dly", v);
}
rs_bool pl_dd_get_retries(std::int16_t handle, std::uint16_t* v) {
    return get_value(handle, "retries", v);
}
rs_bool pl_dd_set_retries(std::int16_t handle, std::uint16_t v) {
    return set_value(handle, "retries", v);
}
rs_bool pl_dd_get_timeout(std::int16_t handle, std::uint16_t* v) {
    return get_value(handle, "timeout", v);
}
rs_bool pl_dd_set_timeout(std::int16_t handle, std::uint16_t v) {
    return set_value(handle, "timeout", v);
}

rs_bool pl_spdtab_get_entries(std::int16_t handle, std::int16_t* v) {
    return get_value(handle, "spd_entries", v);
}
rs_bool pl_spdtab_set_num(std::int16_t handle, std::int16_t v) {
    return set_value(handle, "spd_num", v);
}
rs_bool pl_spdtab_get_time(std::int16_t handle, std::uint16_t* v) {
    return get_value(handle, "spd_time", v);
}
rs_bool pl_spdtab_get_max_gain(std::int16_t handle, std::int16_t* v) {
    return get_value(handle, "spd_max_gain", v);
}
rs_bool pl_spdtab_get_bits(std::int16_t handle, std::int16_t* v) {
    return get_value(handle, "spd_bits", v);
}
rs_bool pl_spdtab_set_gain(std::int16_t handle, std::int16_t v) {
    return set_value(handle, "spd_gain", v);
}

// Setup makes no memory file; pl_exp_start_seq() does, after asking the peer for the size again.
// `bytes` tells the caller how large a buffer to bring.
rs_bool pl_exp_setup_seq(std::int16_t handle, std::uint16_t exposures, std::uint16_t regions,
                         const rgn_type* region, std::int16_t mode, std::uint32_t ms,
                         std::uint32_t* bytes) {
    if (!region || regions != 1) {
        set_error(7, "one region is supported");
        return 0;
    }
    long v = 0;
    if (!get_long("setup_seq " + h(handle) + " " + std::to_string(exposures) + " " +
                      region_text(region) + " " + std::to_string(mode) + " " + std::to_string(ms),
                  &v))
        return 0;
    if (bytes) *bytes = static_cast<std::uint32_t>(v);
    return 1;
}

rs_bool pl_exp_start_seq(std::int16_t handle, void* buffer) {
    long size = 0;
    if (!buffer || !get_long("get " + h(handle) + " seq_bytes", &size) || size <= 0) {
        if (!buffer) set_error(8, "no frame buffer");
        return 0;
    }
    // A page-aligned buffer of whole pages receives the frames as a camera's
    // DMA would: the memory file is mapped over it. Any other is copied into.
    const std::size_t bytes = static_cast<std::size_t>(size);
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // With 4096-byte pages, 8192 bytes of frames in an aligned buffer are mapped, while 8200 are
    // copied: a mapping covers whole pages and would also take in memory behind the buffer.
    const bool place = reinterpret_cast<std::uintptr_t>(buffer) % page == 0 && bytes % page == 0;
    if (place) {
        Shared* s = make_shared(handle, bytes, buffer);
        if (!s) return 0;
        // MAP_FIXED swaps the buffer's pages for those of the file, so what the buffer held is
        // gone. If the mapping fails, control falls through to copying instead of failing the
        // start.
        if (still_placed(*s, buffer) || ::mmap(buffer, bytes, PROT_READ | PROT_WRITE,
                                               MAP_SHARED | MAP_FIXED, s->fd, 0) != MAP_FAILED)
            return start(handle, *s);
        release(*s);
    }
    Shared* s = make_shared(handle, bytes);
    if (!s) return 0;
    // The buffer has to stay valid until pl_exp_finish_seq() succeeds, because status calls and
    // the finish itself write into it.
    s->user = buffer;
    return start(handle, *s);
}

rs_bool pl_exp_check_status(std::int16_t handle, std::int16_t* status, std::uint32_t* bytes) {
    std::string rest;
    if (!request("status " + h(handle), &rest)) return 0;
    long st = 0;
    unsigned long arrived = 0;
    std::sscanf(rest.c_str(), "%ld %lu", &st, &arrived);
    // For a copied sequence, polling is what moves the frames: the caller's buffer advances only
    // here and in pl_exp_finish_seq(). Once the readout is complete, the reported count no longer
    // limits the copy.
    copy_out(handle, st == READOUT_COMPLETE ? SIZE_MAX : arrived);
    if (status) *status = static_cast<std::int16_t>(st);
    if (bytes) *bytes = static_cast<std::uint32_t>(arrived);
    return 1;
}

rs_bool pl_exp_finish_seq(std::int16_t handle, void*, std::int16_t) {
    if (!request("finish " + h(handle))) return 0;
    // Copying after the peer's confirmation picks up the bytes that came in since the last poll.
    // The buffer is then forgotten, so a later status call cannot write into memory the caller may
    // have freed.
    copy_out(handle, SIZE_MAX);
    auto it = state().shared.find(handle);
    if (it != state().shared.end()) it->second.user = nullptr;
    return 1;
}

rs_bool pl_exp_abort(std::int16_t handle, std::int16_t option) {
    return request("abort " + h(handle) + " " + std::to_string(option)) ? 1 : 0;
}

rs_bool pl_exp_setup_cont(std::int16_t handle, std::uint16_t regions, const rgn_type* region,
                          std::int16_t mode, std::uint32_t ms, std::uint32_t* frame_bytes,
                          std::int16_t buffer_mode) {
    if (!region || regions != 1) {
        set_error(7, "one region is supported");
        return 0;
    }
    long v = 0;
    if (!get_long("setup_cont " + h(handle) + " " + region_text(region) + " " +
                      std::to_string(mode) + " " + std::to_string(ms) + " " +
                      std::to_string(buffer_mode),
                  &v))
        return 0;
    if (frame_bytes) *frame_bytes = static_cast<std::uint32_t>(v);
    return 1;
}

// Only the size of the caller's buffer is used, as the length of the memory file. The frames are
// read through the pointers that pl_exp_get_latest_frame() returns.
rs_bool pl_exp_start_cont(std::int16_t handle, void* buffer, std::uint32_t size) {
    if (!buffer || size == 0) {
        set_error(8, "no frame buffer");
        return 0;
    }
    Shared* s = make_shared(handle, size);
    if (!s) return 0;
    s->user = nullptr;
    return request("start_cont " + h(handle) + " " + std::to_string(size), nullptr, s->fd) ? 1 : 0;
}

rs_bool pl_exp_get_latest_frame(std::int16_t handle, void** frame) {
    long offset = -1;
    if (!get_long("latest " + h(handle), &offset)) return 0;
    auto it = state().shared.find(handle);
    // The offset comes from another process and is checked before it becomes a pointer. In a
    // 4096-byte file, 2048 gives base + 2048, while 4096 is refused with error 9.
    if (offset < 0 || it == state().shared.end() || !it->second.base ||
        static_cast<std::size_t>(offset) >= it->second.size) {
        set_error(9, "no frame has arrived");
        return 0;
    }
    if (frame) *frame = it->second.base + offset;
    return 1;
}

// The memory file stays mapped after the stop, so a frame pointer remains usable until the handle
// is closed, the library is uninitialised or a start with another size replaces the file.
rs_bool pl_exp_stop_cont(std::int16_t handle, std::int16_t option) {
    return request("stop_cont " + h(handle) + " " + std::to_string(option)) ? 1 : 0;
}

}  // extern "C"
