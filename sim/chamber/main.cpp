// sim_chamber: the environmental chamber's temperature control unit, a
// Modbus RTU slave on a pty. It answers "read holding registers" (function
// 3) of register 28, one register, with the temperature in tenths of a
// degree; other registers get exception 2, other functions exception 1.
// Requests to another address or with a wrong CRC get no answer.
//
//   sim_chamber --log FILE [--address N] [--value N] [--mode MODE]
//               [--mode-file PATH]
//
// --address is the unit's address (default 247); --value the register's
// value (default 250, 25.0 degrees). MODE is one of
//   normal     the 7-byte reply
//   silent     no reply
//   short      only the first 5 of the reply's 7 bytes
//   badcrc     the reply with its CRC's high byte inverted
//   exception  the exception reply: address, 0x83, 0x04 and its CRC
// --mode-file: while PATH exists, its first word is the mode (read at each
// request), so a test can change it while the unit runs.
//
// The log starts "# pty <slave path>"; then "<ms> <event>" lines:
// "open" and "close" when the client opens and closes the line, "rx <hex
// bytes>" for each request frame (with " bad-crc" or " other-address"
// appended when ignored) and "tx <hex bytes>" for each reply sent.
// A frame is the 8 bytes of a request; bytes left over after 50 ms of
// silence are logged as "rx <hex bytes> partial" and dropped. The line's
// 9600 8N1 settings are not checked (a pty has no baud rate).

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "sim/peer.hpp"

namespace {

using sim::g_stop;
using sim::now_ms;

FILE* g_log = stdout;

uint16_t crc16(const uint8_t* bytes, size_t count) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < count; i++) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; bit++) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

void append_crc(std::vector<uint8_t>& frame) {
    const uint16_t crc = crc16(frame.data(), frame.size());
    frame.push_back(uint8_t(crc & 0xFF));
    frame.push_back(uint8_t(crc >> 8));
}

std::string hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char text[4];
    for (size_t i = 0; i < bytes.size(); i++) {
        std::snprintf(text, sizeof text, "%s%02X", i ? " " : "", bytes[i]);
        out += text;
    }
    return out;
}

void log_line(const std::string& text) {
    std::fprintf(g_log, "%.3f %s\n", now_ms(), text.c_str());
    std::fflush(g_log);
}

std::string current_mode(const std::string& mode, const std::string& mode_file) {
    if (mode_file.empty()) return mode;
    std::ifstream in(mode_file);
    std::string word;
    if (in && (in >> word)) return word;
    return mode;
}

struct Unit {
    int address = 247;
    int value = 250;
    std::string mode = "normal";
    std::string mode_file;
};

// The reply to one request frame (empty: none).
std::vector<uint8_t> answer(const Unit& unit, const std::vector<uint8_t>& request) {
    std::string note;
    if (crc16(request.data(), 6) != (request[6] | (request[7] << 8)))
        note = " bad-crc";
    else if (request[0] != uint8_t(unit.address))
        note = " other-address";
    log_line("rx " + hex(request) + note);
    if (!note.empty()) return {};

    const std::string mode = current_mode(unit.mode, unit.mode_file);
    std::vector<uint8_t> reply;
    const unsigned reg = (request[2] << 8) | request[3];
    const unsigned count = (request[4] << 8) | request[5];
    if (mode == "exception") {
        reply = {request[0], uint8_t(request[1] | 0x80), 0x04};
    } else if (request[1] != 0x03) {
        reply = {request[0], uint8_t(request[1] | 0x80), 0x01};
    } else if (reg != 28 || count != 1) {
        reply = {request[0], 0x83, 0x02};
    } else {
        reply = {request[0], 0x03, 0x02, uint8_t((unit.value >> 8) & 0xFF),
                 uint8_t(unit.value & 0xFF)};
    }
    append_crc(reply);
    if (mode == "silent") return {};
    if (mode == "short" && reply.size() > 5) reply.resize(5);
    if (mode == "badcrc") reply.back() ^= 0xFF;
    return reply;
}

}  // namespace

int main(int argc, char** argv) {
    std::string log_path;
    Unit unit;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        std::string v = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--log" && i + 1 < argc) {
            log_path = v;
            ++i;
        } else if (a == "--address" && i + 1 < argc) {
            unit.address = std::atoi(v.c_str());
            ++i;
        } else if (a == "--value" && i + 1 < argc) {
            unit.value = std::atoi(v.c_str());
            ++i;
        } else if (a == "--mode" && i + 1 < argc) {
            unit.mode = v;
            ++i;
        } else if (a == "--mode-file" && i + 1 < argc) {
            unit.mode_file = v;
            ++i;
        } else {
            std::fprintf(stderr, "sim_chamber: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (unit.mode != "normal" && unit.mode != "silent" && unit.mode != "short" &&
        unit.mode != "badcrc" && unit.mode != "exception") {
        std::fprintf(stderr, "sim_chamber: unknown mode %s\n", unit.mode.c_str());
        return 2;
    }
    sim::install_stop_signals();

    int master = -1, slave = -1;
    char name[256];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::perror("sim_chamber: openpty");
        return 1;
    }
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    // Without a slave of its own the master sees the client's close as a
    // hang-up.
    close(slave);
    if (!log_path.empty()) g_log = std::fopen(log_path.c_str(), "w");
    if (!g_log) {
        std::fprintf(stderr, "sim_chamber: cannot write %s\n", log_path.c_str());
        return 1;
    }
    std::fprintf(g_log, "# pty %s\n", name);
    std::fflush(g_log);

    bool open_now = false;
    std::vector<uint8_t> pending;
    double last_byte = 0.0;
    while (!g_stop) {
        pollfd p{master, POLLIN, 0};
        const int ready = poll(&p, 1, 20);
        const bool hung_up = ready > 0 && (p.revents & POLLHUP) && !(p.revents & POLLIN);
        if (hung_up) {
            if (open_now) {
                open_now = false;
                pending.clear();
                log_line("close");
            }
            usleep(5000);
            continue;
        }
        if (!open_now && ready >= 0) {
            // POLLHUP gone: a client holds the slave.
            open_now = true;
            log_line("open");
        }
        if (ready <= 0 || !(p.revents & POLLIN)) {
            if (!pending.empty() && now_ms() - last_byte > 50.0) {
                log_line("rx " + hex(pending) + " partial");
                pending.clear();
            }
            continue;
        }
        uint8_t buffer[256];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) continue;
        pending.insert(pending.end(), buffer, buffer + n);
        last_byte = now_ms();
        while (pending.size() >= 8) {
            std::vector<uint8_t> request(pending.begin(), pending.begin() + 8);
            pending.erase(pending.begin(), pending.begin() + 8);
            const std::vector<uint8_t> reply = answer(unit, request);
            if (reply.empty()) continue;
            if (write(master, reply.data(), reply.size()) < 0) break;
            log_line("tx " + hex(reply));
        }
    }
    close(master);
    if (g_log != stdout) std::fclose(g_log);
    return 0;
}
