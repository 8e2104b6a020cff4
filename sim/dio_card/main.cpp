// sim_dio_card: a simulated digital I/O card. It listens on the card
// library's socket "$MC770_DIO_DIR/dio_card.0", answers its request lines
// from its own state and logs every call and every output edge with a time
// stamp.
//
//   sim_dio_card --log FILE [--model NAME] [--config-value N] [--loopback]
//                [--post-line NAME] [--listen-line NAME]... [--fail VERB=STATUS]...
//
// One card of model NAME ("DIO-48" by default) whose configuration record
// holds N (default 1) at byte 20; output port 3, input port 2. A write to the
// output port that changes its level is an edge: logged as "# out high" or
// "# out low" and posted on the signal line of --post-line (default
// "dio_out"). An installed interrupt fires on the falling edge of the output
// with --loopback, and on any edge posted to a --listen-line: each callback
// registered for the installed mode's source gets an "event <handle>" line,
// logged as "# irq <mode>". --fail answers every request VERB with STATUS.
// The log starts "# listening <path>"; each request follows as
// "<ms> <line>", each edge and interrupt as "<ms> # ..." (ms since start).

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sim/peer.hpp"
#include "sim/signal_line.hpp"

namespace {

using sim::g_stop;
using sim::now_ms;

constexpr int kOutputPort = 3;
constexpr int kInputPort = 2;

struct Registration {
    int source;
};

struct Card {
    std::string model = "DIO-48";
    int configValue = 1;
    bool loopback = false;
    std::string postLine = "dio_out";
    std::map<std::string, int> failures;
    int outputLevel = 0;
    int portMode[8] = {};
    int irqMode = 0;  // 0 none installed
    std::map<int, Registration> callbacks;
    int nextHandle = 1;
    FILE* log = nullptr;
    int client = -1;

    void note(const char* text) {
        std::fprintf(log, "%.3f # %s\n", now_ms(), text);
        std::fflush(log);
    }

    void fire(const char* why) {
        if (!irqMode) return;
        char text[64];
        std::snprintf(text, sizeof text, "irq %d (%s)", irqMode, why);
        note(text);
        for (const auto& [handle, r] : callbacks) {
            if (r.source != irqMode) continue;
            std::string line = "event " + std::to_string(handle) + "\n";
            if (client >= 0) ::send(client, line.data(), line.size(), MSG_NOSIGNAL);
        }
    }

    void output(int level) {
        level = level ? 1 : 0;
        if (level == outputLevel) return;
        outputLevel = level;
        note(level ? "out high" : "out low");
        sim::post_edge(postLine, "dio_card", level);
        if (loopback && !level) fire("loopback");
    }

    // The reply line to one request (without its line end).
    std::string answer(const std::string& line) {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        auto failure = failures.find(verb);
        if (failure != failures.end()) return std::to_string(failure->second);
        std::vector<long> a;
        long v;
        while (in >> v) a.push_back(v);
        auto card_ok = [&] { return !a.empty() && a[0] == 0; };
        if (verb == "init") return "0 1";
        if (verb == "close") return "0";
        if (verb == "info" && card_ok())
            return "0 " + model + " 8 " + std::to_string(configValue & 0xFFFF);
        if (verb == "mode" && a.size() == 3 && card_ok() && a[1] >= 0 && a[1] < 8) {
            portMode[a[1]] = static_cast<int>(a[2]);
            return "0";
        }
        if (verb == "write" && a.size() == 3 && card_ok()) {
            if (a[1] == kOutputPort) output(static_cast<int>(a[2]) & 1);
            return "0";
        }
        if (verb == "irq_install" && a.size() == 2 && card_ok() && (a[1] == 1 || a[1] == 2)) {
            irqMode = static_cast<int>(a[1]);
            return "0";
        }
        if (verb == "irq_remove" && card_ok()) {
            irqMode = 0;
            return "0";
        }
        if (verb == "callback" && a.size() >= 3 && card_ok()) {
            int handle = nextHandle++;
            callbacks[handle] = Registration{static_cast<int>(a[2])};
            return "0 " + std::to_string(handle);
        }
        if (verb == "callback_remove" && a.size() == 2 && card_ok()) {
            for (auto it = callbacks.begin(); it != callbacks.end();)
                it = (a[1] == 0 || it->second.source == a[1]) ? callbacks.erase(it) : ++it;
            return "0";
        }
        return "4";
    }
};

int listen_socket(const std::string& path, std::string* error) {
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        *error = "MC770_DIO_DIR is unset or the socket path is too long";
        return -1;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0) {
        *error = "cannot listen on " + path + ": " + std::strerror(errno);
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    Card card;
    std::string log_path;
    std::vector<std::string> listen_names;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        std::string v = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--loopback") {
            card.loopback = true;
            continue;
        }
        if (a == "--log") {
            log_path = v;
        } else if (a == "--model") {
            card.model = v;
        } else if (a == "--config-value") {
            card.configValue = std::atoi(v.c_str());
        } else if (a == "--post-line") {
            card.postLine = v;
        } else if (a == "--listen-line") {
            listen_names.push_back(v);
        } else if (a == "--fail") {
            size_t eq = v.find('=');
            if (eq == std::string::npos) {
                std::fprintf(stderr, "sim_dio_card: --fail needs VERB=STATUS\n");
                return 2;
            }
            card.failures[v.substr(0, eq)] = std::atoi(v.c_str() + eq + 1);
        } else {
            std::fprintf(stderr, "sim_dio_card: unknown option %s\n", argv[i]);
            return 2;
        }
        ++i;
    }
    sim::install_stop_signals();

    const char* dir = std::getenv("MC770_DIO_DIR");
    std::string path = dir && *dir ? std::string(dir) + "/dio_card.0" : "";
    std::string error;
    int listener = listen_socket(path, &error);
    if (listener < 0) {
        std::fprintf(stderr, "sim_dio_card: %s\n", error.c_str());
        return 1;
    }
    std::vector<int> lines;
    for (const std::string& name : listen_names) {
        int fd = sim::listen_line(name, &error);
        if (fd < 0) {
            std::fprintf(stderr, "sim_dio_card: %s\n", error.c_str());
            return 1;
        }
        lines.push_back(fd);
    }
    FILE* log = log_path.empty() ? stdout : std::fopen(log_path.c_str(), "w");
    if (!log) {
        std::fprintf(stderr, "sim_dio_card: cannot write %s\n", log_path.c_str());
        return 1;
    }
    card.log = log;
    std::fprintf(log, "# listening %s\n", path.c_str());
    std::fflush(log);

    std::string pending;
    while (!g_stop) {
        std::vector<pollfd> fds;
        fds.push_back({card.client >= 0 ? card.client : listener, POLLIN, 0});
        for (int fd : lines) fds.push_back({fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
        for (size_t i = 1; i < fds.size(); ++i) {
            sim::Edge edge;
            while (sim::take_edge(fds[i].fd, &edge)) {
                char text[192];
                std::snprintf(text, sizeof text, "edge %s %d at %.3f", edge.source.c_str(),
                              edge.level, edge.ms);
                card.note(text);
                card.fire(edge.source.c_str());
            }
        }
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        if (card.client < 0) {
            card.client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            pending.clear();
            continue;
        }
        char buffer[512];
        ssize_t n = ::read(card.client, buffer, sizeof buffer);
        if (n <= 0) {
            ::close(card.client);
            card.client = -1;
            card.irqMode = 0;
            card.callbacks.clear();
            continue;
        }
        pending.append(buffer, static_cast<size_t>(n));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            std::fprintf(log, "%.3f %s\n", now_ms(), line.c_str());
            std::fflush(log);
            std::string reply = card.answer(line) + "\n";
            ::send(card.client, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
    }
    if (card.client >= 0) ::close(card.client);
    ::close(listener);
    ::unlink(path.c_str());
    for (int fd : lines) ::close(fd);
    if (log != stdout) std::fclose(log);
    return 0;
}
