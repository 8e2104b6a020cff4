// sim_joystick: a simulated USB joystick on a SOCK_STREAM Unix socket (the
// controller's joystick layer finds it through MC770_JOYSTICK). Each line
// gets one answer line:
//   get                          "<x> <y> <z> <buttons>" (0..65535, word)
//   set <x> <y> <z> <buttons>    "ok"
//   unplug / plug                "ok"; while unplugged "get" gets nothing
//
//   sim_joystick --log FILE --socket PATH [--position X,Y,Z]
//
// Starts centred at 32768 with no button down. The log starts
// "# listening <path>"; each "set", "unplug" and "plug" follows as
// "<ms> <line>".

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "sim/peer.hpp"

int main(int argc, char** argv) {
    std::string log_path, socket_path;
    unsigned state[4] = {32768, 32768, 32768, 0};
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i], v = argv[i + 1];
        if (a == "--log") {
            log_path = v;
        } else if (a == "--socket") {
            socket_path = v;
        } else if (a == "--position") {
            std::sscanf(v.c_str(), "%u,%u,%u", &state[0], &state[1], &state[2]);
        } else {
            std::fprintf(stderr, "sim_joystick: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    sim::install_stop_signals();
    FILE* log = log_path.empty() ? stdout : std::fopen(log_path.c_str(), "w");
    sockaddr_un addr{};
    if (!log || socket_path.empty() || socket_path.size() >= sizeof addr.sun_path) return 1;
    unlink(socket_path.c_str());
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket_path.c_str());
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener, 8) != 0) {
        std::perror("sim_joystick");
        return 1;
    }
    std::fprintf(log, "# listening %s\n", socket_path.c_str());
    std::fflush(log);
    bool plugged = true;
    while (!sim::g_stop) {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        int c = accept(listener, nullptr, nullptr);
        if (c < 0) continue;
        std::string line;
        char ch = 0;
        while (read(c, &ch, 1) == 1) {
            if (ch != '\n') {
                line += ch;
                continue;
            }
            std::string answer;
            unsigned v[4];
            if (line == "get") {
                if (!plugged) break;
                char text[64];
                std::snprintf(text, sizeof text, "%u %u %u %u", state[0], state[1], state[2],
                              state[3]);
                answer = text;
            } else if (std::sscanf(line.c_str(), "set %u %u %u %u", &v[0], &v[1], &v[2], &v[3]) ==
                       4) {
                std::memcpy(state, v, sizeof state);
                answer = "ok";
            } else if (line == "unplug" || line == "plug") {
                plugged = line == "plug";
                answer = "ok";
            } else {
                answer = "error";
            }
            if (line != "get") {
                std::fprintf(log, "%.3f %s\n", sim::now_ms(), line.c_str());
                std::fflush(log);
            }
            answer += "\n";
            if (write(c, answer.data(), answer.size()) < 0) break;
            line.clear();
        }
        close(c);
    }
    close(listener);
    unlink(socket_path.c_str());
    if (log != stdout) std::fclose(log);
    return 0;
}
