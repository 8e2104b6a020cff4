// sim_light_engine: a simulated solid-state light engine on a pty. It decodes
// the engine's fixed-length byte commands into channel enables and
// intensities, flags bytes that form no command, and sends nothing back.
//
//   sim_light_engine --log FILE
//
// The log starts "# pty <slave path>" once the pty is ready (the controller
// opens that path as its serial port). Each decoded command follows as
//   <ms> <hex bytes> <meaning>
// with meaning "setup <reg> <value>", "enable <mask> on=<channels>" (a clear
// bit enables a channel; channels 0-6) or "intensity <group> <select>
// <value>" (value 0-255, 0 full power); a byte that starts no command is
// logged as "<ms> <hex> unknown".

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/peer.hpp"

namespace {

using sim::g_stop;
using sim::now_ms;

std::string hex(const std::vector<unsigned char>& bytes, size_t n) {
    std::string out;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
        out += b;
    }
    return out;
}

// Length of the command starting with `first`, 0 for none.
size_t command_length(unsigned char first) {
    switch (first) {
        case 0x57:
            return 4;
        case 0x4F:
            return 3;
        case 0x53:
            return 7;
        default:
            return 0;
    }
}

std::string meaning(const std::vector<unsigned char>& c) {
    char text[128];
    if (c[0] == 0x57) {
        std::snprintf(text, sizeof text, "setup %02X %02X", c[1], c[2]);
    } else if (c[0] == 0x4F) {
        std::string on;
        for (int ch = 0; ch < 7; ++ch)
            if (!(c[1] & (1 << ch))) on += (on.empty() ? "" : ",") + std::to_string(ch);
        std::snprintf(text, sizeof text, "enable %02X on=%s", c[1],
                      on.empty() ? "none" : on.c_str());
    } else {
        int v = ((c[4] & 0x0F) << 4) | (c[5] >> 4);
        std::snprintf(text, sizeof text, "intensity %02X %02X %d", c[1], c[3], v);
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    std::string log_path;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--log" && i + 1 < argc) {
            log_path = argv[++i];
        } else {
            std::fprintf(stderr, "sim_light_engine: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    sim::install_stop_signals();

    int master = -1, slave = -1;
    char name[256];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::perror("sim_light_engine: openpty");
        return 1;
    }
    // The slave stays open here too, so the master reads no hang-up while
    // the controller has the port closed.
    FILE* log = log_path.empty() ? stdout : std::fopen(log_path.c_str(), "w");
    if (!log) {
        std::fprintf(stderr, "sim_light_engine: cannot write %s\n", log_path.c_str());
        return 1;
    }
    std::fprintf(log, "# pty %s\n", name);
    std::fflush(log);

    std::vector<unsigned char> pending;
    while (!g_stop) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        unsigned char buffer[256];
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) continue;
        pending.insert(pending.end(), buffer, buffer + n);
        while (!pending.empty()) {
            size_t length = command_length(pending[0]);
            if (length == 0 || (pending.size() >= length && pending[length - 1] != 0x50)) {
                std::fprintf(log, "%.3f %02X unknown\n", now_ms(), pending[0]);
                pending.erase(pending.begin());
                continue;
            }
            if (pending.size() < length) break;
            std::vector<unsigned char> command(pending.begin(), pending.begin() + length);
            std::fprintf(log, "%.3f %s %s\n", now_ms(), hex(command, length).c_str(),
                         meaning(command).c_str());
            pending.erase(pending.begin(), pending.begin() + length);
        }
        std::fflush(log);
    }
    close(slave);
    close(master);
    if (log != stdout) std::fclose(log);
    return 0;
}
