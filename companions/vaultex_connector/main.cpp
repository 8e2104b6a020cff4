// VAULTEX_Connector: a compact data-management connector that serves a local
// folder tree as the server, over the session's message queue.
//
//   VAULTEX_Connector --msgQKey=K [-v | ""]
//
// The tree is named by the setting CT_VAULTEX_ROOT:
//   <root>/users                               "user crypt-hash" lines
//   <root>/projects/<project>/<dataset>/<file>
//   <root>/categories/<group>/<category>/<file>  (links to the project copies)
//   .<file>.annotation beside a file             its annotation text

#include <crypt.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <jpeglib.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "imwin/imwin.h"
#include "vaultex/vaultex_access.h"

namespace {

// Written by the signal handler and polled by the main loop, `reply` and `copy_file`; this type is
// one a handler may write.
volatile sig_atomic_t g_stop = 0;
bool g_verbose = false;
// Stays negative until the queue exists, which tells the exception handler in main whether there
// is a queue to remove.
int g_queue = -1;
std::string g_root;
// Test settings: the free space reported instead of the file system's (KB,
// negative: not set) and a pause between upload chunks.
long long g_free_kb = -1;
// Applied in `upload` before each status reply.
long g_chunk_delay_ms = 0;

// The one image stream in use; Connector::open_path_ tells which file it holds.
constexpr int kStream = 1;
// The size of a copy step, and so the interval at which a copy looks for interrupts and reports
// progress.
constexpr size_t kChunk = 1u << 20;
// Written chunks are handed to the disk in runs of this size during a copy.
constexpr long long kWriteBehind = 8ll << 20;

// Does nothing but set the flag. A msgrcv that blocks in main returns with EINTR, and the loop
// there then sees it.
void on_signal(int) {
    g_stop = 1;
}

void log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log(const char* format, ...) {
    if (!g_verbose) return;
    va_list ap;
    va_start(ap, format);
    std::fputs("VAULTEX_Connector: ", stdout);
    std::vprintf(format, ap);
    va_end(ap);
    std::fflush(stdout);
}

// Signal 0 delivers nothing and only tests that the process exists. EPERM also means it exists,
// but under another user. Zero and negative numbers are kept out because kill would take them as
// process groups.
bool alive(long pid) {
    return pid > 0 && (kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

// nanosleep wants seconds and nanoseconds apart: 1500000 us becomes 1 s and 500000000 ns. A signal
// may end the pause early.
void pause_us(long us) {
    struct timespec ts {
        us / 1000000, (us % 1000000) * 1000
    };
    nanosleep(&ts, nullptr);
}

// Removes what is left of the client's type once the client is gone.
void drain(long type) {
    // MSG_NOERROR cuts a message that is too long instead of failing on it, so such a message
    // cannot end the loop while others wait.
    VAULTEX_AccessMessage m;
    while (msgrcv(g_queue, &m, VAULTEX_RECEIVE_BYTES, type, IPC_NOWAIT | MSG_NOERROR) >= 0) {
    }
}

// Makes this process the queue's last receiver, so that a later receive by
// the client shows in msg_lrpid. Type 1 is never a client's (process 1).
void mark_receiver() {
    // During an upload the client has just taken the previous status, so its number would still
    // stand in msg_lrpid and `taken` would count the next reply as received at once. The message
    // is fetched back only if it could be sent; on a full queue the step is skipped.
    VAULTEX_AccessMessage m{};
    m.type = 1;
    if (msgsnd(g_queue, &m, sizeof(int32_t) + 1, IPC_NOWAIT) == 0)
        msgrcv(g_queue, &m, VAULTEX_RECEIVE_BYTES, 1, IPC_NOWAIT | MSG_NOERROR);
}

// True once the client took the reply just sent: it was the last receiver
// (it receives nothing but its replies), or no message of its type is left.
// A message of its type alone proves nothing: it may be its next request.
bool taken(long client) {
    // The second test asks for a message of size 0 without MSG_NOERROR. A waiting message is
    // longer, since it carries a code, so msgrcv fails with E2BIG and leaves it in place; ENOMSG
    // says that none is there.
    msqid_ds info{};
    if (msgctl(g_queue, IPC_STAT, &info) == 0 && long(info.msg_lrpid) == client) return true;
    VAULTEX_AccessMessage probe;
    return msgrcv(g_queue, &probe, 0, client, IPC_NOWAIT) < 0 && errno == ENOMSG;
}

// Sends one reply of the client's type and waits until the client took it,
// so that the next receive never takes our own reply back.
bool reply(long client, int code, const std::string& text) {
    // The client's process number serves as message type and as the number tested by `alive`. Text
    // beyond VAULTEX_MAX_TEXT is cut. False means that the client is gone, the connector is
    // stopping or the queue failed; a true result means the reply was taken.
    VAULTEX_AccessMessage m{};
    m.type = client;
    m.code = code;
    size_t n = std::min<size_t>(text.size(), VAULTEX_MAX_TEXT);
    std::memcpy(m.text, text.data(), n);
    m.text[n] = 0;
    mark_receiver();
    // The size counts the 4-byte code, the text and its terminator, but not the type field.
    // IPC_NOWAIT with a retry keeps a full queue from blocking here for good after the client has
    // died.
    while (msgsnd(g_queue, &m, sizeof(int32_t) + n + 1, IPC_NOWAIT) != 0) {
        if (errno != EAGAIN && errno != EINTR) return false;
        if (!alive(client) || g_stop) return false;
        pause_us(200);
    }
    log("reply %s to %ld: %s\n", VAULTEX_AccessMessageName(code), client, m.text);
    // The client usually takes it within a fraction of a millisecond: yield
    // first, then sleep in growing steps.
    long wait = 5;
    // After 2000 yields the pauses run 5, 10, 20, up to 320 and then 500 us, so a slow client
    // costs little processor time.
    for (int polls = 0; !taken(client); ++polls) {
        if (!alive(client)) {
            // The main loop receives messages of any type, so a reply left behind would come back
            // to it as a request.
            drain(client);
            return false;
        }
        if (g_stop) return false;
        if (polls < 2000) {
            sched_yield();
            continue;
        }
        pause_us(wait);
        wait = std::min<long>(wait * 2, 500);
    }
    return true;
}

bool error(long client, const std::string& text) {
    return reply(client, RESPONSE_ERROR, text);
}

// One out-of-band message of `code`, if any arrived.
bool interrupted(int code) {
    // Empties the whole out-of-band backlog, so messages with another code are dropped as well. It
    // never blocks, which lets `copy_file` call it before each chunk.
    VAULTEX_AccessMessage m;
    bool hit = false;
    while (msgrcv(g_queue, &m, VAULTEX_RECEIVE_BYTES, VAULTEX_OOB_TYPE, IPC_NOWAIT | MSG_NOERROR) >=
           0) {
        log("out-of-band %s\n", VAULTEX_AccessMessageName(m.code));
        hit = hit || m.code == code;
    }
    return hit;
}

// Names pass this test before they are joined to a path, so they cannot lead out of their folder.
// The leading dot is refused because annotations and unfinished copies have such names, and
// `entries` hides them too.
bool component(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name[0] != '.';
}

// getline gives no field after a final separator, so that one is added by hand: "a^b^" gives "a",
// "b" and "". An upload request with an empty annotation thus still has four fields. An empty text
// gives no fields at all.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, separator)) out.push_back(part);
    if (!text.empty() && text.back() == separator) out.push_back("");
    return out;
}

// stat follows links, here and in `is_file`, so a category's link to an image counts as the
// regular file it points to.
bool is_dir(const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool is_file(const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The visible entries of a folder, sorted.
std::vector<std::string> entries(const std::string& dir) {
    // A folder that cannot be opened gives an empty list, the same as an empty folder; a caller
    // that must tell them apart tests `is_dir` first, as `list` does.
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A user number without an account entry is given as digits; `group_of` does the same for groups.
std::string owner_of(const struct stat& st) {
    struct passwd* pw = getpwuid(st.st_uid);
    return pw ? pw->pw_name : std::to_string(st.st_uid);
}
std::string group_of(const struct stat& st) {
    struct group* gr = getgrgid(st.st_gid);
    return gr ? gr->gr_name : std::to_string(st.st_gid);
}

// A text in a new block of the arena; its address, 0 when empty or full.
long text_block(const std::string& text) {
    // Since 0 stands for both an empty text and a full arena, a caller that cares must look at the
    // text too. The terminator is copied along, and the block is not freed here once its address
    // has been sent.
    if (text.empty()) return 0;
    void* block = IWAlcSHM(1, text.size() + 1);
    if (!block) return 0;
    std::memcpy(block, text.c_str(), text.size() + 1);
    return long(reinterpret_cast<uintptr_t>(block));
}

// The heap begins behind the arena's header area, so addresses inside the header are refused. The
// length is compared with the room left and not added to the address, so a huge length cannot wrap
// around: with 100 bytes left, 100 passes and 101 fails.
bool in_arena(const void* address, size_t bytes) {
    auto* base = static_cast<const unsigned char*>(IW_arena_ptr.address);
    if (!base) return false;
    uint64_t total = reinterpret_cast<const ArenaSegmentHeader*>(base)->totalBytes;
    auto* p = static_cast<const unsigned char*>(address);
    return p >= base + TBK_HEAP_OFFSET && p < base + total && bytes <= uint64_t(base + total - p);
}

// An empty field means that nothing is selected at that level. Project with dataset and group with
// category are two independent paths, and `image` is a bare name that is looked up under either.
struct Selection {
    std::string project, dataset, group, category, image;
    int view = 0;  // of the last image list: 0 projects, 1 categories
};

// Keeps the log-in, the selection and the open image from one request to the next. `serve`
// finishes a request, its reply included, before main takes another, so the members need no
// locking.
class Connector {
  public:
    void serve(long client, int code, const std::string& text);

  private:
    bool connected_ = false;
    Selection sel_;
    // Empty exactly when kStream holds no image; set only after the file has opened and passed its
    // size check.
    std::string open_path_;  // the image open on kStream

    std::string projects() const { return g_root + "/projects"; }
    std::string categories() const { return g_root + "/categories"; }
    std::string dataset_dir() const { return projects() + "/" + sel_.project + "/" + sel_.dataset; }
    std::string category_dir() const {
        return categories() + "/" + sel_.group + "/" + sel_.category;
    }
    std::string image_path() const;
    bool open_image(const std::string& path);
    void close_image();

    void login(long client, const std::string& text);
    void list(long client, const std::string& dir, bool files);
    void select(long client, const std::string& dir, const std::string& name, std::string& field);
    void current(long client, const std::string& dir, const std::string& name);
    void create(long client, const std::string& parent, const std::string& name);
    void header(long client);
    void section(long client, const std::string& text);
    void thumbnail(long client, const std::string& text);
    void preview(long client);
    void download(long client, const std::string& path);
    void upload(long client, const std::string& text);
    void search(long client, const std::string& pattern);
};

// The list shown last decides which folder comes first, and the other one is the fallback: after a
// dataset list the project copy wins, after a category list the link does. The file is tested on
// each call, so an image that has vanished gives an empty path.
std::string Connector::image_path() const {
    if (sel_.image.empty()) return "";
    std::string by_project =
        sel_.project.empty() || sel_.dataset.empty() ? "" : dataset_dir() + "/" + sel_.image;
    std::string by_category =
        sel_.group.empty() || sel_.category.empty() ? "" : category_dir() + "/" + sel_.image;
    const std::string& first = sel_.view == 0 ? by_project : by_category;
    const std::string& second = sel_.view == 0 ? by_category : by_project;
    if (!first.empty() && is_file(first)) return first;
    if (!second.empty() && is_file(second)) return second;
    return "";
}

// Repeated requests for one image reuse the open stream, which saves reopening it for each
// section. Another path closes the old image first, because there is only one stream.
bool Connector::open_image(const std::string& path) {
    if (path.empty()) return false;
    if (open_path_ == path) return true;
    close_image();
    if (IMOpen(kStream, path.c_str(), "ro") != 0) return false;
    // A file shorter than its header claims would size reads from the header.
    if (IMCheckDataSize(kStream) != 0) {
        // Closed directly: `open_path_` is still empty at this point, so `close_image` would do
        // nothing.
        IMClose(kStream);
        return false;
    }
    open_path_ = path;
    return true;
}

void Connector::close_image() {
    if (!open_path_.empty()) IMClose(kStream);
    open_path_.clear();
}

void Connector::login(long client, const std::string& text) {
    // Split at the first colon and the last "@", so the credential may hold both characters:
    // "ann:p:q@r@host" gives user "ann" and credential "p:q@r".
    size_t colon = text.find(':');
    size_t at = text.rfind('@');
    if (colon == std::string::npos || at == std::string::npos || at < colon) {
        error(client, "The log-in text is not user:credential@host.");
        return;
    }
    std::string user = text.substr(0, colon);
    std::string credential = text.substr(colon + 1, at - colon - 1);
    log("log-in of %s at %s\n", user.c_str(), text.substr(at + 1).c_str());
    std::ifstream in(g_root + "/users");
    std::string line;
    bool ok = false;
    // Lines without two words are passed over. If a name stands on several lines, each is tried
    // until one matches.
    while (!ok && std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, hash;
        if (!(fields >> name >> hash) || name != user) continue;
        struct crypt_data data {};
        // The stored hash also carries the method and salt, so hashing the credential with it
        // gives the same string only for the right password. A null result, for settings that
        // crypt does not support, counts as a mismatch.
        const char* result = crypt_r(credential.c_str(), hash.c_str(), &data);
        ok = result && hash == result;
        explicit_bzero(&data, sizeof data);
    }
    // Clears this copy of the credential; main clears the request text it came from after `serve`
    // returns.
    explicit_bzero(credential.data(), credential.size());
    // A failed attempt also ends an earlier log-in. The error text is the same for an unknown user
    // and a wrong password, so it does not reveal which names exist.
    connected_ = ok;
    if (ok)
        reply(client, RESPONSE_OK, "");
    else
        error(client, "Unknown user or wrong password.");
}

void Connector::list(long client, const std::string& dir, bool files) {
    if (!is_dir(dir)) {
        error(client, "No such folder on the server.");
        return;
    }
    // One line per entry: "a.dv^2048^1700000000" with the size for a file, or the owner in the
    // middle for a folder. An entry that disappears between the listing and its stat is left out.
    std::string text;
    for (const std::string& n : entries(dir)) {
        struct stat st {};
        if (stat((dir + "/" + n).c_str(), &st) != 0) continue;
        if (files ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode)) continue;
        std::string detail =
            files ? std::to_string(static_cast<long long>(st.st_size)) : owner_of(st);
        text += n + "^" + detail + "^" + std::to_string(static_cast<long long>(st.st_mtime)) + "\n";
    }
    // An empty list is a valid answer and goes out with address 0; only a list with text and no
    // address means that the arena was full.
    long address = text_block(text);
    if (!text.empty() && !address) {
        error(client, "The session arena is full.");
        return;
    }
    reply(client, RESPONSE_ITEM_LIST, std::to_string(address));
}

void Connector::select(long client, const std::string& dir, const std::string& name,
                       std::string& field) {
    // `field` is a member of `sel_` and is written only after both checks, so a refused name does
    // not replace the old one. The levels below it were already cleared by `serve`.
    if (!component(name)) {
        error(client, "Invalid name: " + name);
        return;
    }
    if (!is_dir(dir + "/" + name)) {
        error(client, "No such item: " + name);
        return;
    }
    field = name;
    reply(client, RESPONSE_OK, "");
}

// The folder is looked up again, so one that was removed after its selection is reported as not
// selected.
void Connector::current(long client, const std::string& dir, const std::string& name) {
    struct stat st {};
    if (name.empty() || stat((dir + "/" + name).c_str(), &st) != 0) {
        error(client, "Nothing is selected.");
        return;
    }
    reply(client, RESPONSE_INFO, name + "^" + owner_of(st) + "^" + group_of(st));
}

void Connector::create(long client, const std::string& parent, const std::string& name) {
    if (!component(name)) {
        error(client, "Invalid name: " + name);
        return;
    }
    if (!is_dir(parent)) {
        error(client, "The parent of " + name + " is not selected.");
        return;
    }
    // A folder that already exists counts as created, so a repeated request succeeds.
    if (mkdir((parent + "/" + name).c_str(), 0755) != 0 && errno != EEXIST) {
        error(client, "Could not create " + name + ": " + std::strerror(errno));
        return;
    }
    reply(client, RESPONSE_OK, "");
}

// Puts the 1024-byte header and the extended header behind it into one arena block and replies
// with "size^address"; 2048 extended bytes give a size of 3072.
void Connector::header(long client) {
    std::string path = image_path();
    if (!open_image(path)) {
        error(client, "No image is selected or it cannot be read.");
        return;
    }
    unsigned char head[1024];
    int type = 0, bytes = 0, ints = 0, floats = 0, size[3] = {}, sampling[3] = {}, start[3] = {};
    int id = 0, swapped = 0;
    IMRtHdr(kStream, head);
    IMRtExHdrInfo(kStream, &type, &bytes, &ints, &floats);
    IMRtSiz(kStream, size, sampling, start);
    IMRtFileID(kStream, &id, &swapped);
    // A negative length would turn into a huge size_t in the allocation below, so it is treated as
    // no extended header.
    if (bytes < 0) bytes = 0;
    auto* block = static_cast<unsigned char*>(IWAlcSHM(1, size_t(1024) + size_t(bytes)));
    if (!block) {
        error(client, "The session arena is full.");
        return;
    }
    std::memcpy(block, head, 1024);
    if (bytes > 0) {
        // The extended header is read straight from the file, behind the first 1024 bytes, and
        // therefore arrives in the file's byte order.
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ssize_t got = fd >= 0 ? pread(fd, block + 1024, size_t(bytes), 1024) : -1;
        if (fd >= 0) close(fd);
        // Covers a failed open, a read error and a short read alike. The block is given back
        // because its address never reaches the client.
        if (got != bytes) {
            IWFreeSHM(block);
            error(client, "The extended header cannot be read.");
            return;
        }
        if (swapped) {
            // The per-section records are 4-byte values; the field list is text.
            int64_t records = int64_t(std::max(size[2], 0)) * (ints + floats) * 4;
            // The third size times the numbers per section times 4 gives the bytes to swap: 10
            // sections with 8 integers and 32 floats make 1600 bytes, or 400 values. The smaller
            // of this and the block's extended part is used, so the swap stays inside the block.
            BSUtilsSwap4Byte(block + 1024, int(std::min<int64_t>(records, bytes) / 4));
        }
    }
    reply(client, RESPONSE_HEADER,
          std::to_string(1024 + bytes) + "^" + std::to_string(long(uintptr_t(block))));
}

// The pixels do not travel in the reply: the client names a destination in the shared arena, the
// section is read straight into it, and OK tells the client that it is filled.
void Connector::section(long client, const std::string& text) {
    std::vector<std::string> f = split(text, '^');
    if (f.size() < 4) {
        error(client, "The section request is not z^w^t^address.");
        return;
    }
    int z = std::atoi(f[0].c_str()), w = std::atoi(f[1].c_str()), t = std::atoi(f[2].c_str());
    void* destination =
        reinterpret_cast<void*>(uintptr_t(std::strtoull(f[3].c_str(), nullptr, 10)));
    if (!open_image(image_path())) {
        error(client, "No image is selected or it cannot be read.");
        return;
    }
    int nx = 0, ny = 0, bpp = 0;
    IMRtXY(kStream, &nx, &ny);
    IMRtBytesPerPixel(kStream, &bpp);
    size_t bytes = size_t(nx) * size_t(ny) * size_t(bpp);
    // The size comes from the open image and not from the request; 512 x 512 pixels of 2 bytes
    // need 524288 bytes. The check must come before the read, which writes to that address.
    if (!in_arena(destination, bytes)) {
        error(client, "The destination of the section does not lie in the session arena.");
        return;
    }
    // Conversion is turned off so that pixels arrive in the file's own type, the one the size
    // above was computed for.
    IMAlCon(kStream, 0);
    if (IMPosnZWT(kStream, z, w, t) != 0 || IMRdSec(kStream, destination) != 0) {
        // Cuts the address off the message: "3^0^1^4096" is reported as "3^0^1".
        error(client, "Section " + text.substr(0, text.rfind('^')) + " cannot be read.");
        return;
    }
    reply(client, RESPONSE_OK, "");
}

// JPEG bytes of an 8-bit grey image.
std::vector<unsigned char> encode_jpeg(const std::vector<unsigned char>& grey, int width,
                                       int height) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    // With a null buffer and size 0, libjpeg allocates the output itself and enlarges it as
    // needed. Pointer and size are final only after jpeg_finish_compress, hence the copy after it
    // and the free at the end.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 85, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // libjpeg advances next_scanline with each row written, which moves both this offset and
        // the loop on. `grey` must hold width times height bytes without padding.
        JSAMPROW row = const_cast<unsigned char*>(&grey[size_t(info.next_scanline) * width]);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<unsigned char> bytes(out, out + size);
    std::free(out);
    return bytes;
}

// Shows the first wavelength of the given z and t, stretched to the full grey range and scaled to
// the requested size without keeping the proportions.
void Connector::thumbnail(long client, const std::string& text) {
    std::vector<std::string> f = split(text, '^');
    if (f.size() < 4) {
        error(client, "The thumbnail request is not width^height^z^t.");
        return;
    }
    int width = std::atoi(f[0].c_str()), height = std::atoi(f[1].c_str());
    int z = std::atoi(f[2].c_str()), t = std::atoi(f[3].c_str());
    // The upper limit keeps the grey image at 4096 x 4096 bytes, 16 MiB, at most.
    if (width < 1 || height < 1 || width > 4096 || height > 4096) {
        error(client, "The thumbnail size is out of range.");
        return;
    }
    if (!open_image(image_path())) {
        error(client, "No image is selected or it cannot be read.");
        return;
    }
    int nx = 0, ny = 0;
    IMRtXY(kStream, &nx, &ny);
    std::vector<float> pixels(size_t(nx) * ny);
    // Here conversion is on, with mode 2 for floats, because the buffer holds floats whatever the
    // file's type is.
    IMAlCon(kStream, 1);
    IMAlMode(kStream, 2);
    bool read = IMPosnZWT(kStream, z, 0, t) == 0 && IMRdSec(kStream, pixels.data()) == 0;
    close_image();  // the mode was changed for this read only
    // The empty case must leave here as well, since the minimum and maximum of no pixels cannot be
    // dereferenced.
    if (!read || pixels.empty()) {
        error(client, "The section of the thumbnail cannot be read.");
        return;
    }
    auto [lo, hi] = std::minmax_element(pixels.begin(), pixels.end());
    // A flat section has no range; a span of 1 avoids a division by zero and makes it all black.
    float low = *lo, span = *hi - *lo > 0 ? *hi - *lo : 1.0f;
    std::vector<unsigned char> grey(size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Takes the nearest pixel at or before the scaled place: with 1024 columns shown in
            // 256, x = 100 reads column 400. As x stays below the width, the column stays below
            // nx. The products are formed in 64 bits so that they do not overflow.
            float v =
                pixels[size_t(int64_t(y) * ny / height) * nx + size_t(int64_t(x) * nx / width)];
            // With a minimum of 100 and a span of 400, a pixel of 300 becomes 127.5 and is cut to
            // 127.
            grey[size_t(y) * width + x] = static_cast<unsigned char>((v - low) / span * 255.0f);
        }
    std::vector<unsigned char> jpeg = encode_jpeg(grey, width, height);
    void* block = IWAlcSHM(1, jpeg.size());
    if (!block) {
        error(client, "The session arena is full.");
        return;
    }
    std::memcpy(block, jpeg.data(), jpeg.size());
    reply(client, RESPONSE_THUMBNAIL,
          std::to_string(jpeg.size()) + "^" + std::to_string(long(uintptr_t(block))));
}

// "/a/b.dv" gives "/a/.b.dv.annotation". Without a slash, rfind returns npos, and adding 1 wraps
// to 0, so the whole text is taken as the name.
std::string annotation_path(const std::string& image) {
    size_t slash = image.rfind('/');
    return image.substr(0, slash + 1) + "." + image.substr(slash + 1) + ".annotation";
}

// A missing file gives an empty text, so an image without annotation needs no special case in
// `preview` or `search`.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Answers for any selected file. One that is not in the image format, or cannot be opened as such,
// still gets its file facts, with zeros for the dimensions.
void Connector::preview(long client) {
    std::string path = image_path();
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) {
        error(client, "No image is selected.");
        return;
    }
    int id = IMRtHeaderID(path.c_str());
    // The two values are each other's byte-swapped form, so files of either byte order pass. The
    // casts make them -16224 and -24384, their values as signed 16-bit numbers.
    bool own = id == int16_t(0xC0A0) || id == int16_t(0xA0C0);
    int nx = 0, ny = 0, nz = 0, nw = 0, nt = 0;
    // The file's modification time stands in unless the image yields a time stamp above 0.
    long long created = st.st_mtime;
    if (own && open_image(path)) {
        IMRtXY(kStream, &nx, &ny);
        IMRtZWT2(kStream, &nz, &nw, &nt);
        double stamp = 0;
        if (IMRtTimeStamp(kStream, &stamp) == 0 && stamp > 0) created = (long long)stamp;
    }
    long note = text_block(read_text(annotation_path(path)));
    std::ostringstream out;
    // Sixteen fields in a fixed order, the format flag first and the address of the annotation
    // last. That address is 0 when there is no annotation, or no room for it.
    out << (own ? 1 : 0) << '^' << nx << '^' << ny << '^' << nz << '^' << nw << '^' << nt << '^'
        << owner_of(st) << '^' << group_of(st) << '^' << created << '^' << (long long)st.st_mtime
        << '^' << (long long)st.st_size << '^' << sel_.project << '^' << sel_.dataset << '^'
        << sel_.group << '^' << sel_.category << '^' << note << "\n";
    reply(client, RESPONSE_PREVIEW_INFO, out.str());
}

// Copies `from` to `to` through a temporary name beside it, in chunks,
// reading out-of-band messages between chunks. 1 done, 0 interrupted, -1
// failed (message in `why`). `step` runs after each chunk with the percent.
template <typename Step>
int copy_file(const std::string& from, const std::string& to, int interrupt, std::string& why,
              Step&& step) {
    // Until the final rename an existing target keeps its old content, and each other way out
    // after the temporary file is made removes that file.
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        why = "Cannot read " + from + ": " + std::strerror(errno);
        return -1;
    }
    struct stat st {};
    fstat(in, &st);
    size_t slash = to.rfind('/');
    // The temporary file lies in the target's folder so that the rename stays within one file
    // system, and its leading dot hides it from `entries`. "/d/a.dv" gives "/d/.a.dv.part.XXXXXX",
    // where mkstemp replaces the six X.
    std::string temp = (slash == std::string::npos ? std::string() : to.substr(0, slash + 1)) +
                       "." + to.substr(slash == std::string::npos ? 0 : slash + 1) + ".part.XXXXXX";
    int out = mkstemp(temp.data());
    if (out < 0) {
        why = "Cannot write " + to + ": " + std::strerror(errno);
        close(in);
        return -1;
    }
    // mkstemp makes the file readable by its owner only; the finished copy should be readable by
    // others too.
    fchmod(out, 0644);
    std::vector<char> buffer;
    long long done = 0, handed = 0;
    int result = 1;
    // Chunks are copied inside the kernel where the file systems allow it.
    bool in_kernel = true;
    for (;;) {
        // Tested before the first chunk as well, so an interrupt that is already waiting stops the
        // copy before any data moves.
        if (interrupted(interrupt) || g_stop) {
            result = 0;
            break;
        }
        ssize_t n = -1;
        if (in_kernel) {
            // The null offsets make the call use and advance the positions of both files, so the
            // plain read and write can continue from the same place.
            n = copy_file_range(in, nullptr, out, nullptr, kChunk, 0);
            if (n < 0 &&
                (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                // These errors mean that the kernel cannot copy between these files. Any other,
                // such as a full disk, leaves `in_kernel` set and ends the copy below.
                in_kernel = false;
                buffer.resize(kChunk);
            }
        }
        if (!in_kernel) {
            // Runs in the same pass as the refused kernel call and replaces its error in `n`.
            n = read(in, buffer.data(), buffer.size());
            if (n > 0 && write(out, buffer.data(), size_t(n)) != n) n = -1;
        }
        // End of the source, with `result` still 1. An empty source gets here in the first pass,
        // so `step` never runs for it.
        if (n == 0) break;
        if (n < 0) {
            why = std::string("Copy failed: ") + std::strerror(errno);
            result = -1;
            break;
        }
        done += n;
        // The disk writes the copy while it goes on, so the sync at the end
        // waits only for the last run.
        if (done - handed >= kWriteBehind) {
            // Starts writing out the pages of this run without waiting for them to reach the disk.
            sync_file_range(out, handed, done - handed, SYNC_FILE_RANGE_WRITE);
            handed = done;
        }
        // The percentage uses the size at the start of the copy. A false result from `step` ends
        // the copy in the same way as an interrupt.
        if (!step(st.st_size > 0 ? 100.0 * double(done) / double(st.st_size) : 100.0)) {
            result = 0;
            break;
        }
    }
    close(in);
    // The data must be on disk before the rename; otherwise a crash could leave the target's name
    // on an incomplete file.
    if (result == 1 && fsync(out) != 0) {
        why = std::string("Copy failed: ") + std::strerror(errno);
        result = -1;
    }
    close(out);
    // The rename replaces an existing target in one step, so a reader finds the old file or the
    // complete new one.
    if (result == 1 && rename(temp.c_str(), to.c_str()) != 0) {
        why = std::string("Cannot rename the copy: ") + std::strerror(errno);
        result = -1;
    }
    if (result != 1) {
        unlink(temp.c_str());
        return result;
    }
    // The new name reaches the disk too (as far as the folder can be synced).
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : to.substr(0, slash);
    // The copy is already in place, so a folder that cannot be opened or synced does not change
    // the result.
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return result;
}

// The connector writes the target itself, so `path` is a path on this machine; it must be absolute
// because the client's working folder is not known here.
void Connector::download(long client, const std::string& path) {
    std::string source = image_path();
    if (source.empty()) {
        error(client, "No image is selected.");
        return;
    }
    if (path.empty() || path[0] != '/') {
        error(client, "The download path must be absolute.");
        return;
    }
    std::string why;
    // The step does nothing but go on: a download sends no progress and its only reply comes at
    // the end. An interrupted one is answered with OK and the text "interrupted".
    int rc = copy_file(source, path, INTERRUPT_FILE_DOWNLOAD, why, [](double) { return true; });
    if (rc < 0)
        error(client, why);
    else
        reply(client, RESPONSE_OK, rc == 0 ? "interrupted" : "");
}

// All checks on the source, dataset and category come before the copy, so a bad request changes
// nothing on the server. The link and the annotation follow only after a complete copy.
void Connector::upload(long client, const std::string& text) {
    std::vector<std::string> f = split(text, '^');
    if (f.size() < 4) {
        error(client, "The upload request is not path^group^category^annotation.");
        return;
    }
    const std::string& source = f[0];
    std::string name = source.substr(source.rfind('/') + 1);
    if (!component(name) || !is_file(source)) {
        error(client, "Cannot upload " + source);
        return;
    }
    if (sel_.project.empty() || sel_.dataset.empty() || !is_dir(dataset_dir())) {
        error(client, "No dataset is selected for the upload.");
        return;
    }
    // "NONE" for either the group or the category means that no link is made.
    bool linked = f[1] != "NONE" && f[2] != "NONE";
    std::string category = categories() + "/" + f[1] + "/" + f[2];
    if (linked && (!component(f[1]) || !component(f[2]) || !is_dir(category))) {
        error(client, "No such category: " + f[1] + "/" + f[2]);
        return;
    }
    // The upload may replace the very image that is open. The stream would then keep the old file,
    // and `open_image` would go on using it because the path is the same.
    close_image();
    std::string target = dataset_dir() + "/" + name;
    std::string why;
    bool client_gone = false;
    int rc = copy_file(source, target, INTERRUPT_FILE_UPLOAD, why, [&](double percent) {
        if (g_chunk_delay_ms > 0) pause_us(g_chunk_delay_ms * 1000);
        char status[64];
        std::snprintf(status, sizeof status, "Uploading^%.1f", percent);
        // The reply waits until the client has taken the status, so the client's pace limits the
        // copy. The flag is needed because `copy_file` returns 0 both for an interrupt and for a
        // stop by this step.
        client_gone = !reply(client, RESPONSE_PROCESS_STATUS, status);
        return !client_gone;
    });
    // No one is left to take an answer; a client that interrupted the upload does get one below.
    if (client_gone) return;
    if (rc < 0) {
        error(client, why);
        return;
    }
    if (rc == 1) {
        if (linked) {
            std::string link = category + "/" + name;
            // A link is resolved from its own folder, and three levels up from
            // categories/group/category is the root. Being relative, it stays valid when the whole
            // tree is moved.
            std::string relative =
                "../../../projects/" + sel_.project + "/" + sel_.dataset + "/" + name;
            // symlink fails on an existing name, so the link of an earlier upload has to go first.
            unlink(link.c_str());
            if (symlink(relative.c_str(), link.c_str()) != 0) {
                error(client, "Cannot link the upload into " + f[1] + "/" + f[2]);
                return;
            }
        }
        if (f[3] != "NONE") {
            // Written under a second name and renamed, so that a reader never meets a half-written
            // annotation.
            std::string note = annotation_path(target), temp = note + ".tmp";
            std::ofstream(temp, std::ios::binary | std::ios::trunc) << f[3];
            if (rename(temp.c_str(), note.c_str()) != 0) unlink(temp.c_str());
        }
    }
    reply(client, RESPONSE_OK, rc == 0 ? "interrupted" : "");
}

// A plain, case-sensitive search for the pattern anywhere in the annotation; an empty pattern
// matches each image. Only the project copies are walked, so an image that is also linked into
// categories appears once.
void Connector::search(long client, const std::string& pattern) {
    std::string text;
    for (const std::string& project : entries(projects()))
        for (const std::string& dataset : entries(projects() + "/" + project))
            for (const std::string& name : entries(projects() + "/" + project + "/" + dataset)) {
                std::string image = projects() + "/" + project + "/" + dataset + "/" + name;
                struct stat st {};
                if (stat(image.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
                if (read_text(annotation_path(image)).find(pattern) == std::string::npos) continue;
                text += name + "^" + project + "/" + dataset + "^" +
                        std::to_string(static_cast<long long>(st.st_mtime)) + "\n";
            }
    reply(client, RESPONSE_ITEM_LIST, std::to_string(text_block(text)));
}

// The log-in text is kept out of the log because it holds the credential. DB_CONNECT is handled
// ahead of the `connected_` test, which the other requests must pass.
void Connector::serve(long client, int code, const std::string& text) {
    log("request %s from %ld: %s\n", VAULTEX_AccessMessageName(code), client,
        code == DB_CONNECT ? "(log-in)" : text.c_str());
    if (code == DB_CONNECT) return login(client, text);
    if (!connected_) {
        error(client, "Not logged in to the database.");
        return;
    }
    switch (code) {
        case DB_DISCONNECT:
            connected_ = false;
            reply(client, RESPONSE_OK, "");
            return;
        case GET_PROJECT_LIST:
            return list(client, projects(), false);
        case GET_DATASET_LIST:
            // `error` returns a bool and this function nothing; the cast allows both to stand in
            // one return statement.
            if (sel_.project.empty()) return (void)error(client, "No project is selected.");
            return list(client, projects() + "/" + sel_.project, false);
        case GET_CATEGORY_GROUP_LIST:
            return list(client, categories(), false);
        case GET_CATEGORY_LIST:
            if (sel_.group.empty()) return (void)error(client, "No category group is selected.");
            return list(client, categories() + "/" + sel_.group, false);
        case GET_IMAGE_LIST:
            // "PDI" asks for the dataset's images and any other text for the category's. The
            // choice is kept, as `image_path` uses it for later image requests.
            sel_.view = text == "PDI" ? 0 : 1;
            if (sel_.view == 0 ? sel_.dataset.empty() : sel_.category.empty())
                return (void)error(client, "No dataset or category is selected.");
            return list(client, sel_.view == 0 ? dataset_dir() : category_dir(), true);
        case SELECT_PROJECT:
            // The old dataset and image belong to the former project, so they are cleared first,
            // even if the new name is then refused.
            sel_.dataset.clear(), sel_.image.clear();
            return select(client, projects(), text, sel_.project);
        case SELECT_DATASET:
            sel_.image.clear();
            if (sel_.project.empty()) return (void)error(client, "No project is selected.");
            return select(client, projects() + "/" + sel_.project, text, sel_.dataset);
        case SELECT_CATEGORY_GROUP:
            sel_.category.clear(), sel_.image.clear();
            return select(client, categories(), text, sel_.group);
        case SELECT_CATEGORY:
            sel_.image.clear();
            if (sel_.group.empty()) return (void)error(client, "No category group is selected.");
            return select(client, categories() + "/" + sel_.group, text, sel_.category);
        case SELECT_IMAGE: {
            if (!component(text)) return (void)error(client, "Invalid name: " + text);
            // `image_path` works from `sel_`, so the new name is put in on trial and the old one
            // restored if no such file is found.
            std::string before = sel_.image;
            sel_.image = text;
            if (image_path().empty()) {
                sel_.image = before;
                return (void)error(client, "No such image: " + text);
            }
            return (void)reply(client, RESPONSE_OK, "");
        }
        case GET_CURRENT_PROJECT:
            return current(client, projects(), sel_.project);
        case GET_CURRENT_DATASET:
            return current(client, projects() + "/" + sel_.project, sel_.dataset);
        case GET_CURRENT_CATEGORY_GROUP:
            return current(client, categories(), sel_.group);
        case GET_CURRENT_CATEGORY:
            return current(client, categories() + "/" + sel_.group, sel_.category);
        case CREATE_PROJECT:
            return create(client, projects(), text);
        case CREATE_DATASET:
            if (sel_.project.empty()) return (void)error(client, "No project is selected.");
            return create(client, projects() + "/" + sel_.project, text);
        case CREATE_CATEGORY_GROUP:
            return create(client, categories(), text);
        case CREATE_CATEGORY:
            if (sel_.group.empty()) return (void)error(client, "No category group is selected.");
            return create(client, categories() + "/" + sel_.group, text);
        case GET_IMAGE_HEADER:
            return header(client);
        case GET_IMAGE_SECTION:
            return section(client, text);
        case GET_IMAGE_THUMBNAIL:
            return thumbnail(client, text);
        case GET_IMAGE_PREVIEW:
            return preview(client);
        case GET_ORIGINAL_FILE:
            return download(client, text);
        case STORE_RAW_FILE:
            return upload(client, text);
        case SEARCH_IMAGE_ANNOTATIONS:
            return search(client, text);
        case GET_SERVER_FREE_SPACE: {
            if (g_free_kb >= 0)
                return (void)reply(client, RESPONSE_INFO, std::to_string(g_free_kb));
            struct statvfs vs {};
            if (statvfs(g_root.c_str(), &vs) != 0)
                return (void)error(client, "The free space is not known.");
            // f_bavail counts the blocks open to ordinary users in units of f_frsize: 1000 blocks
            // of 4096 bytes give 4000 KB.
            unsigned long long kb = (unsigned long long)vs.f_bavail * vs.f_frsize / 1024;
            return (void)reply(client, RESPONSE_INFO, std::to_string(kb));
        }
        default:
            error(client, std::string("Unsupported request ") + std::to_string(code) + ".");
    }
}

}  // namespace

// The queue is created after the checks of key, session and root folder, so a start that fails on
// one of them leaves no queue behind. From then on the ways out remove it.
int main(int argc, char** argv) {
    try {
        long key = -1;
        for (int i = 1; i < argc; ++i) {
            if (std::strncmp(argv[i], "--msgQKey=", 10) == 0)
                key = std::strtol(argv[i] + 10, nullptr, 10);
            else if (std::strcmp(argv[i], "-v") == 0)
                g_verbose = true;
        }
        // Catches a missing key and a text that is no number, which strtol turns into 0.
        if (key <= 0) {
            std::fprintf(stderr,
                         "VAULTEX_Connector: usage: VAULTEX_Connector --msgQKey=KEY [-v]\n");
            return 2;
        }
        // Lists, headers and pixels pass through the shared arena, so there is nothing to serve
        // without a session.
        if (IWAttach() != 1) {
            std::fprintf(stderr, "VAULTEX_Connector: no session to attach to.\n");
            return 1;
        }
        const char* root = IWGetConfig("CT_VAULTEX_ROOT");
        if (!root || !is_dir(root)) {
            std::fprintf(stderr,
                         "VAULTEX_Connector: the setting CT_VAULTEX_ROOT names no folder (%s).\n",
                         root ? root : "unset");
            return 1;
        }
        g_root = root;
        // Whole non-negative numbers only; anything else leaves a setting off.
        auto number = [](const char* key) -> long long {
            const char* v = IWGetConfig(key);
            if (!v || !*v) return -1;
            char* end = nullptr;
            errno = 0;
            long long x = std::strtoll(v, &end, 10);
            return end && *end == 0 && errno == 0 && x >= 0 ? x : -1;
        };
        g_free_kb = number("CT_VAULTEX_FREE_KB");
        // An unset or malformed delay comes back as -1 and is raised to 0. The cap of one minute
        // also keeps the later conversion to microseconds small, at 60000000 at most.
        g_chunk_delay_ms = long(std::min<long long>(
            std::max<long long>(number("CT_VAULTEX_CHUNK_DELAY_MS"), 0), 60000));
        // The zeroed flags leave out SA_RESTART; the handlers are in place before the first
        // blocking receive.
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        for (int s : {SIGQUIT, SIGTERM, SIGINT, SIGHUP}) sigaction(s, &sa, nullptr);
        // IPC_EXCL makes the call fail if the key already has a queue, so two connectors cannot
        // share one. The mode admits only the same user.
        g_queue = msgget(key_t(key), IPC_CREAT | IPC_EXCL | 0600);
        if (g_queue < 0) {
            std::fprintf(stderr, "VAULTEX_Connector: cannot create message queue %ld: %s\n", key,
                         std::strerror(errno));
            return 1;
        }
        log("serving %s on queue %ld\n", g_root.c_str(), key);
        Connector connector;
        while (!g_stop) {
            VAULTEX_AccessMessage m{};
            // Type 0 takes the oldest message of any type. This works only because `reply` does
            // not return while its own message is still waiting for a living client, unless the
            // connector is stopping.
            ssize_t n = msgrcv(g_queue, &m, VAULTEX_RECEIVE_BYTES, 0, MSG_NOERROR);
            if (n < 0) {
                // A signal leads back to the loop condition, which tests `g_stop`; any other
                // error, such as a removed queue, ends the loop.
                if (errno == EINTR) continue;
                break;
            }
            // An interrupt that came after its transfer had ended would otherwise be served as a
            // request.
            if (m.type == VAULTEX_OOB_TYPE) continue;  // no transfer runs
            // The received length includes the 4-byte code: 10 bytes hold 6 bytes of text. The cap
            // leaves room for the terminator set next.
            size_t len = n > 4 ? std::min<size_t>(size_t(n) - 4, VAULTEX_TEXT_BYTES - 1) : 0;
            m.text[len] = 0;
            if (m.code == CLOSE_CONNECTOR) {
                log("request CLOSE_CONNECTOR from %ld\n", m.type);
                break;
            }
            std::string text = m.text;
            // The message may hold a credential, so the buffer is cleared as soon as it is copied;
            // the copy is cleared after a log-in has been served.
            explicit_bzero(m.text, sizeof m.text);
            connector.serve(m.type, m.code, text);
            if (m.code == DB_CONNECT) explicit_bzero(text.data(), text.size());
        }
        // A message queue outlives its process, so it must be removed explicitly. Clients still
        // blocked on it are woken with an error.
        msgctl(g_queue, IPC_RMID, nullptr);
        IWDetach();
        return 0;
    } catch (const std::exception& e) {
        // Reached for instance when memory runs out; the queue is removed here too, so that a
        // later start with the same key is not refused.
        std::fprintf(stderr, "VAULTEX_Connector: %s\n", e.what());
        if (g_queue >= 0) msgctl(g_queue, IPC_RMID, nullptr);
        return 1;
    }
}
