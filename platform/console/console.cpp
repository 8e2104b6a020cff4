// Terminal key decoding, line reads and signal-driven control events.

#include "ct_platform/console.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace ct::console {

namespace {
// Guards g_raw, g_saved and g_pending. The helpers below that use them do not lock, so their
// callers must hold it; the mutex is not recursive, and locking again inside them would deadlock.
std::mutex g_mutex;
bool g_raw = false;
termios g_saved{};
std::string g_pending;  // bytes read from the terminal, not yet decoded
int g_signal_pipe[2] = {-1, -1};
std::function<bool(int)> g_handler;

void enter_raw() {
    // Leaving early in raw mode also protects g_saved: saving again would overwrite the settings
    // to go back to.
    if (g_raw || !isatty(STDIN_FILENO)) return;
    if (tcgetattr(STDIN_FILENO, &g_saved) != 0) return;
    termios raw = g_saved;
    raw.c_lflag &= ~(ICANON | ECHO);
    // With both values at 0, read() returns at once and all waiting is left to poll(). ISIG is not
    // cleared above, so Ctrl+C still raises its signal.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
        g_raw = true;
        std::atexit(restore_terminal);
    }
}

void leave_raw() {
    if (!g_raw) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    g_raw = false;
}

// Reads whatever the terminal has, waiting at most `timeout_ms`.
void fill(int timeout_ms) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return;
    char buf[64];
    ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n > 0) g_pending.append(buf, static_cast<size_t>(n));
}

// Takes one decoded key from the pending bytes; -1 when none is complete.
int take_key() {
    if (g_pending.empty()) return -1;
    int used = 0;
    int code = decode_key(g_pending, &used);
    if (used == 0) {
        // An incomplete escape sequence: give the rest 30 ms to arrive, then
        // take what is there as it stands.
        fill(30);
        code = decode_key(g_pending, &used);
        // A lone ESC is now taken as the ESC key. From an unfinished "ESC [" only the ESC is
        // taken, and "[" stays behind as the next key.
        if (used == 0) {
            code = static_cast<unsigned char>(g_pending[0]);
            used = 1;
        }
    }
    g_pending.erase(0, static_cast<size_t>(used));
    return code;
}

// Runs inside a signal, where only async-signal-safe calls are allowed. write() is one; locking a
// mutex or calling g_handler is not, so the signal number goes through the pipe to the thread.
void on_signal(int sig) {
    char c = static_cast<char>(sig);
    if (g_signal_pipe[1] >= 0) {
        ssize_t r = write(g_signal_pipe[1], &c, 1);
        (void)r;
    }
}
}  // namespace

int decode_key(const std::string& b, int* used) {
    *used = 0;
    if (b.empty()) return -1;
    unsigned char c0 = static_cast<unsigned char>(b[0]);
    if (c0 == '\n') {
        *used = 1;
        return 13;  // Enter
    }
    if (c0 != 27) {
        *used = 1;
        return c0;
    }
    if (b.size() == 1) return -1;  // lone ESC or the start of a sequence
    unsigned char c1 = static_cast<unsigned char>(b[1]);
    if (c1 == 'O') {
        if (b.size() < 3) return -1;
        static const std::map<char, int> ss3 = {{'P', 315}, {'Q', 316}, {'R', 317}, {'S', 318},
                                                {'H', 327}, {'F', 335}, {'A', 328}, {'B', 336},
                                                {'C', 333}, {'D', 331}};
        *used = 3;
        auto it = ss3.find(b[2]);
        return it == ss3.end() ? 27 : it->second;
    }
    if (c1 == '[') {
        size_t i = 2;
        while (i < b.size() && ((b[i] >= '0' && b[i] <= '9') || b[i] == ';')) ++i;
        if (i >= b.size()) return -1;
        char final = b[i];
        std::string num = b.substr(2, i - 2);
        *used = static_cast<int>(i + 1);
        static const std::map<char, int> csi = {{'A', 328}, {'B', 336}, {'C', 333}, {'D', 331},
                                                {'H', 327}, {'F', 335}, {'E', 332}};
        // For a letter ending, the number is ignored: "ESC [ 1 ; 5 A", Up with a modifier, gives
        // 328 like plain Up.
        if (final != '~') {
            auto it = csi.find(final);
            return it == csi.end() ? 27 : it->second;
        }
        static const std::map<int, int> tilde = {
            {1, 327},  {2, 338},  {3, 339},  {4, 335},  {5, 329},  {6, 337},  {15, 319},
            {17, 320}, {18, 321}, {19, 322}, {20, 323}, {21, 324}, {23, 389}, {24, 390}};
        // atoi() stops at a semicolon, so "3;5" counts as 3 and gives 339. An unknown sequence is
        // used up whole and reported as 27, so its tail does not show up as typed characters.
        auto it = tilde.find(std::atoi(num.c_str()));
        return it == tilde.end() ? 27 : it->second;
    }
    // Alt + letter: ESC then the letter gives 256 + the letter's scan code.
    static const char* rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static const int starts[] = {0x10, 0x1E, 0x2C};
    char lower = static_cast<char>(std::tolower(c1));
    for (int r = 0; r < 3; ++r) {
        const char* p = std::strchr(rows[r], lower);
        // strchr() also finds the terminating zero, so the test of `lower` keeps a zero byte from
        // matching. For Alt+B, b has index 4 in the third row: 256 + 0x2C + 4 = 304.
        if (p && lower) {
            *used = 2;
            return 256 + starts[r] + static_cast<int>(p - rows[r]);
        }
    }
    *used = 1;
    // Only the ESC is used up; the byte after it is decoded as the next key.
    return 27;
}

bool has_operator() {
    return isatty(STDIN_FILENO) == 1;
}

int key_waiting() {
    if (!has_operator()) return 0;
    std::lock_guard<std::mutex> lock(g_mutex);
    enter_raw();
    if (g_pending.empty()) fill(0);
    return g_pending.empty() ? 0 : 1;
}

int get_key(bool echo, int timeout_ms) {
    if (!has_operator()) return kEsc;
    std::lock_guard<std::mutex> lock(g_mutex);
    enter_raw();
    // Time is counted in steps of 50 ms, so a timeout of 120 can last 150. The mutex is held
    // throughout, and other key functions wait until this returns.
    int waited = 0;
    while (g_pending.empty()) {
        if (timeout_ms >= 0 && waited >= timeout_ms) return kEsc;
        fill(50);
        waited += 50;
    }
    int code = take_key();
    if (echo && code > 0 && code < 256) {
        std::fputc(code == 13 ? '\n' : code, stdout);
        std::fflush(stdout);
    }
    return code < 0 ? kEsc : code;
}

void flush_keys() {
    if (!has_operator()) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    enter_raw();
    fill(0);
    g_pending.clear();
}

bool read_line(char* buffer, int size) {
    if (size > 0) buffer[0] = '\0';
    if (!has_operator() || size < 2) return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    bool was_raw = g_raw;
    leave_raw();
    // Bytes already taken from the terminal in raw mode form the start of the line. Raw mode is
    // off by now, so the operator types the rest with normal echo and line editing.
    std::string line = g_pending;
    g_pending.clear();
    if (line.find('\n') == std::string::npos) {
        char buf[1024];
        if (!std::fgets(buf, sizeof buf, stdin)) {
            if (was_raw) enter_raw();
            return false;
        }
        line += buf;
    }
    if (was_raw) enter_raw();
    // With a size of 4, "abcd" and its line end become "abc"; the rest is not kept for the next
    // call.
    if (static_cast<int>(line.size()) > size - 1) line.resize(static_cast<size_t>(size - 1));
    std::memcpy(buffer, line.c_str(), line.size() + 1);
    return true;
}

void clear_screen() {
    if (!isatty(STDOUT_FILENO)) return;
    std::fputs("\033[2J\033[H", stdout);
    std::fflush(stdout);
}

bool install_control_handler(std::function<bool(int)> handler) {
    // A later call only swaps the callback; a second thread on the same pipe would compete for the
    // signal bytes.
    if (g_signal_pipe[0] >= 0) {
        g_handler = std::move(handler);
        return true;
    }
    if (pipe(g_signal_pipe) != 0) return false;
    fcntl(g_signal_pipe[0], F_SETFD, FD_CLOEXEC);
    fcntl(g_signal_pipe[1], F_SETFD, FD_CLOEXEC);
    g_handler = std::move(handler);
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART lets a read that a signal interrupts carry on, so a line being typed in
    // read_line() is not cut short.
    sa.sa_flags = SA_RESTART;
    if (sigaction(SIGHUP, &sa, nullptr) != 0 || sigaction(SIGTERM, &sa, nullptr) != 0) return false;
    std::thread([] {
        while (true) {
            char c = 0;
            ssize_t n = read(g_signal_pipe[0], &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            // Only SIGHUP and SIGTERM are installed, so any other byte means SIGTERM. Catching
            // them replaces their default of ending the process, and the callback's result is
            // ignored, so ending it is up to the callback.
            int event = c == SIGHUP ? kCloseEvent : kShutdownEvent;
            if (g_handler) g_handler(event);
        }
    }).detach();
    return true;
}

void restore_terminal() {
    std::lock_guard<std::mutex> lock(g_mutex);
    leave_raw();
}

}  // namespace ct::console
