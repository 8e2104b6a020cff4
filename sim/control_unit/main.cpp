// sim_control_unit: a simulated microscope control unit on a pty. It answers
// the lines "1LOG IN", "1LOG OUT", "1MU?" and "1MU <n>" (each ending "\r\n")
// with replies ending "\r\n": "1LOG +", "1MU <position>", "1MU +"; any other
// line gets "1?? !".
//
//   sim_control_unit --log FILE [--position N] [--bang] [--silent]
//                    [--query-reply TEXT]
//
// --position sets the mirror position at start (1-6, default 1); --bang
// answers every line "!" (a command error); --silent answers nothing;
// --query-reply answers "1MU?" with TEXT instead.
// The log starts "# pty <slave path>"; each received line follows as
// "<ms> <line>" (without its line end). The controller sets the line to
// 19200 baud 8E2; a pty keeps no parity, so the line settings are not
// checked here.

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/peer.hpp"

namespace {

using sim::g_stop;
using sim::now_ms;

}  // namespace

int main(int argc, char** argv) {
    std::string log_path, query_reply;
    int position = 1;
    bool bang = false, silent = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        std::string v = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--log" && i + 1 < argc) {
            log_path = v;
            ++i;
        } else if (a == "--position" && i + 1 < argc) {
            position = std::atoi(v.c_str());
            ++i;
        } else if (a == "--query-reply" && i + 1 < argc) {
            query_reply = v;
            ++i;
        } else if (a == "--bang") {
            bang = true;
        } else if (a == "--silent") {
            silent = true;
        } else {
            std::fprintf(stderr, "sim_control_unit: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    sim::install_stop_signals();

    int master = -1, slave = -1;
    char name[256];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::perror("sim_control_unit: openpty");
        return 1;
    }
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    FILE* log = log_path.empty() ? stdout : std::fopen(log_path.c_str(), "w");
    if (!log) {
        std::fprintf(stderr, "sim_control_unit: cannot write %s\n", log_path.c_str());
        return 1;
    }
    std::fprintf(log, "# pty %s\n", name);
    std::fflush(log);

    std::string pending;
    while (!g_stop) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buffer[256];
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) continue;
        pending.append(buffer, static_cast<size_t>(n));
        size_t end;
        while ((end = pending.find("\r\n")) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 2);
            std::fprintf(log, "%.3f %s\n", now_ms(), line.c_str());
            std::fflush(log);
            if (silent) continue;
            std::string reply;
            if (bang) {
                reply = "!";
            } else if (line == "1LOG IN" || line == "1LOG OUT") {
                reply = "1LOG +";
            } else if (line == "1MU?") {
                reply = query_reply.empty() ? "1MU " + std::to_string(position) : query_reply;
            } else if (line.rfind("1MU ", 0) == 0) {
                int to = std::atoi(line.c_str() + 4);
                if (to >= 1 && to <= 6) {
                    position = to;
                    reply = "1MU +";
                } else {
                    reply = "1MU !";
                }
            } else {
                reply = "1?? !";
            }
            reply += "\r\n";
            if (write(master, reply.data(), reply.size()) < 0) break;
        }
    }
    close(slave);
    close(master);
    if (log != stdout) std::fclose(log);
    return 0;
}
