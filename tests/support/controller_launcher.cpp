// Controller launcher for tests and the demo.

#include "ct_test/controller_launcher.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "ct_test/process.hpp"
#include "ct_test/wait.hpp"

namespace ct_test {

namespace {

// A file that cannot be opened yields an empty string, so a missing log looks like an empty one.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Creates each level in turn: "/a/b" makes "/a/" and then "/a/b/". The result of mkdir is ignored
// because upper levels usually exist already.
void make_dirs(const std::string& path) {
    std::string cur;
    std::stringstream parts(path);
    std::string piece;
    if (!path.empty() && path[0] == '/') cur = "/";
    while (std::getline(parts, piece, '/')) {
        if (piece.empty()) continue;
        cur += piece + "/";
        mkdir(cur.c_str(), 0755);
    }
}

// A real connection is made and dropped, so the controller sees a short-lived client each time it
// answers this probe.
bool port_answers(int port) {
    int fd = connect_loopback(port);
    if (fd < 0) return false;
    close(fd);
    return true;
}

}  // namespace

ControllerLauncher::ControllerLauncher(std::string root) : root_(std::move(root)) {
    make_dirs(root_ + "/config");
    make_dirs(root_ + "/log");
    make_dirs(root_ + "/data");
}

// Also ends a controller that start() gave up on, since pid_ stays set after a start-up timeout.
// The terminal is closed last because closing its master side hangs up the session on it.
ControllerLauncher::~ControllerLauncher() {
    if (pid_ > 0) stop();
    if (pty_ >= 0) close(pty_);
}

// Works only after a start with console_pty. False may come after part of the keys has been
// written.
bool ControllerLauncher::type_keys(const std::string& keys) {
    if (pty_ < 0) return false;
    size_t done = 0;
    while (done < keys.size()) {
        ssize_t n = write(pty_, keys.data() + done, keys.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void ControllerLauncher::write_ini(const ControllerOptions& options, int port) const {
    std::ofstream out(ini_path(), std::ios::trunc | std::ios::binary);
    // A full ini text is written as it stands; neither the port nor the other options are merged
    // into it.
    if (!options.ini_text.empty()) {
        out << options.ini_text;
        return;
    }
    out << "[Microscope Configuration]\n"
        << "Network Port = " << port << "\n";
    // Without a stage-motor system named the motors are emulated.
    if (options.microscope_keys.find("Quietstep System") == std::string::npos)
        out << "Quietstep System = 0\n";
    // The keys come before the extra sections so that they still belong to the [Microscope
    // Configuration] header above.
    out << options.microscope_keys << "\n" << options.ini_sections;
}

// Picks a port, writes the ini file, forks the controller and waits until the port accepts a
// connection or the process ends. On false, error_ holds the reason.
bool ControllerLauncher::start(const ControllerOptions& options,
                               std::chrono::milliseconds timeout) {
    std::string binary = options.binary;
    if (binary.empty()) {
        const char* stage = std::getenv("CT_STAGE");
        binary = std::string(stage ? stage : "build/stage") + "/bin/x86_64/mc770_lv";
    }
    port_ = free_loopback_port();
    if (port_ <= 0) {
        error_ = "no free loopback port";
        return false;
    }
    // Written before the fork, so the file is complete when the controller starts to read it.
    write_ini(options, port_);
    std::vector<std::string> args = {binary, "-nopw", "-nq"};
    args.insert(args.end(), options.args.begin(), options.args.end());
    std::string pty_name;
    if (options.console_pty) {
        // A second start on the same object would otherwise leak the previous terminal.
        if (pty_ >= 0) close(pty_);
        pty_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (pty_ < 0 || grantpt(pty_) != 0 || unlockpt(pty_) != 0 || !ptsname(pty_)) {
            error_ = std::string("pseudo-terminal: ") + std::strerror(errno);
            return false;
        }
        // Copied into a string because ptsname() returns a pointer to a static buffer.
        pty_name = ptsname(pty_);
    }
    // Taken before the fork, as the child needs the id of the process that it is to end with.
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) {
        error_ = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    if (pid_ == 0) {
        end_with_parent(parent);
        setenv("mc770_lv", root_.c_str(), 1);
        // The simulated stage controller is ready at once after its INIT.
        setenv("MC770_STAGE_INIT_MS", "0", 0);
        // Must come before the terminal is opened: a session leader without a controlling terminal
        // acquires the one it opens next, which makes the pty the controller's console.
        if (!pty_name.empty()) setsid();
        int in = pty_name.empty() ? open("/dev/null", O_RDONLY) : open(pty_name.c_str(), O_RDWR);
        int out = open((root_ + "/console.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open((root_ + "/console.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Leaves with 126 when a stream cannot be opened, and with 127 below when the program
        // cannot be executed, so the two cases can be told apart.
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // The pointers refer to the strings in args, which must stay unchanged until execv. The
        // closing null marks the end of the list.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    bool up = wait_until(
        [&] {
            int status = 0;
            // Reaping here catches a controller that dies early, so the wait does not run to its
            // timeout. Setting pid_ to -1 records this for the check after the wait and keeps
            // stop() from signalling a reaped id.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            return port_answers(port_);
        },
        timeout);
    // Tested before `up`, which is true in this case as well.
    if (pid_ < 0) {
        error_ = "the controller ended during start-up: " + errors();
        return false;
    }
    if (!up) {
        // The process is left running with pid_ set; stop() or the destructor ends it.
        error_ = "the controller's port did not answer";
        return false;
    }
    return true;
}

// Returns the raw wait status, to be taken apart with WIFEXITED and its relatives, or -1 when
// nothing is running.
int ControllerLauncher::stop(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = wait_child(pid_, timeout);
    // Forgetting the id makes a second call return -1 and not signal an unrelated process that has
    // been given the same number.
    pid_ = -1;
    return status;
}

// Like stop() but sends no signal first, for a controller that is expected to end by itself.
int ControllerLauncher::wait_exit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return -1;
    int status = wait_child(pid_, timeout);
    pid_ = -1;
    return status;
}

std::string ControllerLauncher::console() const {
    return slurp(root_ + "/console.out");
}

// Takes the text from behind each mark to the end of its line, in log order: "Client command:
// INIT" yields "INIT".
std::vector<std::string> ControllerLauncher::client_commands() const {
    std::vector<std::string> out;
    const std::string log = console();
    const std::string mark = "Client command: ";
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
        const size_t start = at + mark.size();
        // On a last line without a newline, find() gives npos and the huge length is cut to the
        // end of the log by substr().
        out.push_back(log.substr(start, log.find('\n', start) - start));
    }
    return out;
}
std::string ControllerLauncher::errors() const {
    return slurp(root_ + "/console.err");
}

// Binding to port 0 lets the kernel choose a free port, which getsockname() then reads back. The
// socket never listens or connects, so closing it releases the number for the controller. Returns
// -1 on failure.
int free_loopback_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

int connect_loopback(int port, const std::string& local_address) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (!local_address.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, local_address.c_str(), &local.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            close(fd);
            return -1;
        }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// MSG_NOSIGNAL turns a closed peer into a false result; without it SIGPIPE would end the test
// process.
bool send_all(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

namespace {
// Reads what arrives until `enough` says so, EOF or the deadline.
std::string read_until(int fd, std::chrono::milliseconds timeout,
                       const std::function<bool(const std::string&)>& enough, bool* eof) {
    std::string data;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    if (eof) *eof = false;
    while (!enough(data)) {
        // Recomputed on every round, so the timeout limits the whole call and not each wait.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[65536];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        // A receive error, such as a reset connection, counts as the end too.
        if (n <= 0) {
            if (eof) *eof = true;
            break;
        }
        data.append(buf, static_cast<size_t>(n));
    }
    return data;
}
}  // namespace

// Returns fewer than n bytes on a timeout, an error or the end of the stream, so callers must
// check the size.
std::string read_bytes(int fd, std::size_t n, std::chrono::milliseconds timeout) {
    std::string data;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<char> buf(65536);
    while (data.size() < n) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        // Never asks for more than is still missing, which leaves later bytes in the socket. For n
        // = 70000 the first request is 65536 bytes; if that is filled, the next is 4464.
        size_t want = std::min(buf.size(), n - data.size());
        ssize_t got = recv(fd, buf.data(), want, 0);
        if (got <= 0) break;
        data.append(buf.data(), static_cast<size_t>(got));
    }
    return data;
}

// The closing backslash is part of the result. A result without one was cut short by the timeout,
// an error or the end of the stream.
std::string read_frame(int fd, std::chrono::milliseconds timeout) {
    std::string out;
    // Byte by byte, so that nothing after the frame is taken.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char c;
        if (recv(fd, &c, 1, 0) != 1) break;
        out += c;
        if (c == '\\') break;
    }
    return out;
}

// An empty result means that the send failed or that no byte of the reply came in time.
std::string init_handshake(int fd, std::chrono::milliseconds timeout) {
    if (!send_all(fd, "INIT,XYZ;\\")) return "";
    return read_frame(fd, timeout);
}

// The predicate is never satisfied, so arriving data is read and dropped until the peer closes or
// the time is up.
bool reads_eof(int fd, std::chrono::milliseconds timeout) {
    bool eof = false;
    read_until(
        fd, timeout, [](const std::string&) { return false; }, &eof);
    return eof;
}

}  // namespace ct_test
