#pragma once
// Files a program publishes whole: written under a temporary name made
// exclusively (O_CREAT | O_EXCL | O_NOFOLLOW, an unpredictable suffix) in the
// destination's folder, then renamed over the destination. A destination that
// exists and is not a regular file (a symbolic link, a device, a FIFO, a
// folder) is refused, so a run never writes through someone else's link.
//
// A TemporaryFile holds an advisory lock (flock) on its file from creation
// until it is committed or discarded, and is named "." + the destination's
// name + ".part-" + six random characters. A process killed outright leaves
// such a file behind; the next TemporaryFile made for the same destination
// removes it: only regular files of the user with one link, of exactly that
// pattern, that no live process holds locked.

#include <cstdio>
#include <functional>
#include <string>

namespace imwin {

// "" when `path` may receive an output: nothing is there, or a regular file
// (a symbolic link is not followed). Otherwise "<path> is not a regular file.".
std::string outputPathRefusal(const std::string& path);

// Creates an empty file of mode 0600 beside `destination`, named "." + its
// name + "." + six random characters, and stores its path in `temporary`.
// With `descriptor` the file stays open for reading and writing and its
// descriptor is stored there (the caller closes it). False, errno set, when
// it cannot be made.
bool createTemporaryBeside(const std::string& destination, std::string& temporary,
                           int* descriptor = nullptr);

// Gives `temporary` the mode of a new file (`mode`, 0666 unless given, less
// the umask) and renames it over `destination`. "" on success; otherwise the reason (the refusal of
// outputPathRefusal when the destination has become something else, or the
// system's error text), and the temporary is left for the caller to remove.
std::string publishTemporary(const std::string& temporary, const std::string& destination,
                             unsigned mode = 0666);

// Removes the temporaries of `destination` that killed runs left (see above);
// the number removed.
int removeStaleTemporaries(const std::string& destination);

// Removes the file of every TemporaryFile of this process that is neither
// committed nor discarded. Only unlink(2) is called: a signal handler may
// call it.
void removePendingTemporaries();

// A temporary beside a destination, removed unless it was committed.
class TemporaryFile {
  public:
    TemporaryFile() = default;
    ~TemporaryFile() { discard(); }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Removes the stale temporaries of `destination`, then makes and locks a
    // new one (a temporary made before is removed first). With `descriptor`
    // the file stays open for reading and writing and its descriptor is
    // stored there (the caller closes it; the lock outlives that close).
    // False, errno set, when it cannot be made.
    bool create(const std::string& destination, int* descriptor = nullptr);
    // The temporary's path; "" before create and after commit or discard.
    const std::string& path() const { return path_; }
    const std::string& destination() const { return destination_; }
    // publishTemporary to the destination of create; "" on success, else the
    // reason (the temporary is then removed).
    std::string commit(unsigned mode = 0666);
    // Removes the temporary.
    void discard();

  private:
    void release();

    std::string path_, destination_;
    int lock_fd_ = -1;
    int slot_ = -1;  // in the table removePendingTemporaries works through
};

// Writes `destination` whole through a TemporaryFile: `fill` writes the
// contents and says whether it succeeded; the file gets `mode` less the
// umask. A link or other non-regular file at `destination` is refused and
// left as it is; on any failure the old file stays as it was and false is
// returned.
bool writeWholeFile(const std::string& destination, const std::function<bool(FILE*)>& fill,
                    unsigned mode = 0666);

}  // namespace imwin
