/*
 * Runs a program by fork and exec and, on request, turns its output into lines. The output goes to
 * a temporary file, which run() reads twice after the program has ended: once to count the lines,
 * once to fill storage of exactly the size needed. All lines lie in one text block, with a second
 * array pointing into it, so the two are allocated and released together.
 */
#include "desktop_common/command.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <new>

namespace {

// One fgets call takes at most 2047 characters, so longer lines are split: 5000 characters become
// pieces of 2047, 2047 and 906.
constexpr int kLineBuffer = 2048;

// A private file for the output: mkstemp in TMPDIR (else /tmp), mode 0600.
int make_capture_file(std::string& path) {
    const char* dir = std::getenv("TMPDIR");
    if (!dir || !*dir) dir = "/tmp";
    std::string name = std::string(dir) + "/ctcmd_XXXXXX";
    // mkstemp writes the final name over the X characters, so it needs a writable copy.
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    int fd = mkstemp(buffer.data());
    if (fd < 0) return -1;
    path = buffer.data();
    return fd;
}

// The wait status of argv run with standard output and error on `out_fd`
// (inherited when -1); -1 when it could not be started.
int spawn(const std::vector<std::string>& args, int out_fd) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // Text still buffered in this process comes out ahead of what the program writes.
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (out_fd >= 0) {
            dup2(out_fd, 1);
            dup2(out_fd, 2);
            // A descriptor of 1 or 2 is itself one of the targets and has to stay open.
            if (out_fd > 2) close(out_fd);
        }
        execvp(argv[0], argv.data());
        // A failed exec ends as exit status 127, which run() counts as failure. _exit leaves the
        // stdio buffers and exit handlers copied from the parent alone.
        _exit(127);
    }
    int status = 0;
    // A signal can break off the wait; the child is then still to be collected.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

}  // namespace

Command::~Command() {
    clear();
}

void Command::clear() {
    delete[] text_;
    delete[] lines_;
    text_ = nullptr;
    lines_ = nullptr;
    count_ = 0;
}

bool Command::allocate(std::size_t textBytes, std::size_t count) {
    clear();
    // The extra count bytes hold a terminator for each line, needed where a piece has no newline
    // to overwrite.
    text_ = new (std::nothrow) char[textBytes + count + 1];
    if (!text_) return false;
    if (count > 0) {
        lines_ = new (std::nothrow) char*[count];
        if (!lines_) {
            clear();
            return false;
        }
    }
    return true;
}

std::string Command::display(const std::vector<std::string>& argv) {
    std::string text;
    for (const std::string& word : argv) {
        if (!text.empty()) text += ' ';
        text += word;
    }
    return text;
}

bool Command::run(const std::vector<std::string>& argv, bool capture) {
    // Set before anything can fail, so captured() tells the mode last asked for.
    capture_ = capture;
    if (argv.empty()) return false;
    if (!capture) {
        int status = spawn(argv, -1);
        return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    std::string path;
    int fd = make_capture_file(path);
    if (fd < 0) return false;
    int status = spawn(argv, fd);
    close(fd);
    bool ok = status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (ok) {
        if (std::FILE* file = std::fopen(path.c_str(), "r")) {
            std::fseek(file, 0, SEEK_END);
            long size = std::ftell(file);
            std::rewind(file);
            char buffer[kLineBuffer];
            long count = 0;
            while (std::fgets(buffer, kLineBuffer, file)) ++count;
            if (size < 0 || !allocate(std::size_t(size), std::size_t(count))) {
                clear();
                ok = false;
            } else {
                std::rewind(file);
                char* place = text_;
                char* end = text_ + size + count + 1;
                long n = 0;
                // Uses the same piece length as the counting pass, so both passes split the text
                // alike.
                while (n < count && end - place > 1 &&
                       std::fgets(place, int(std::min<long>(kLineBuffer, end - place)), file)) {
                    lines_[n++] = place;
                    std::size_t length = std::strlen(place);
                    // One character is removed at most: "a\r\n" becomes "a\r".
                    if (length > 0 && (place[length - 1] == '\n' || place[length - 1] == '\r'))
                        place[--length] = '\0';
                    place += length + 1;
                }
                count_ = n;
            }
            std::fclose(file);
        }
    }
    unlink(path.c_str());
    return ok;
}
