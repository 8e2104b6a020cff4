// sim_usbio: a simulated USB I/O board. It listens on the board's USB socket
// (platform/usb), answers its text commands from a register file, logs every
// command with a time stamp, and runs a loaded event program on its own
// 0.1 ms tick clock.
//
//   sim_usbio --log FILE [--index N] [--firmware TEXT]
//             [--eyepiece-id N] [--eyepiece-pos N] [--eyepiece-file FILE]
//             [--photosensor-level X]
//             [--reply 'COMMAND=TEXT']... [--silent COMMAND]... [--chassis-power 0|1]
//             [--camera-line NAME] [--hold-line NAME]
//
// MC770_USB_DIR names the socket folder. A command must end with its carriage
// return; one without is logged and refused with "!". The log starts with a line
// "# listening <path>" once connections are accepted; every command follows
// as "<milliseconds since start> <command>". --reply answers one exact
// command with TEXT instead (\r, \n, \t and \\ escapes; "!" refuses it);
// --silent leaves one exact command unanswered. --chassis-power sets the
// laser chassis's power input, read as register 9 bit 4 whatever was
// written there. With --eyepiece-file, every read of register 3 takes the
// eyepiece wheel's ID and position from FILE ("ID POS") when it holds them,
// so that a test can unplug (ID 7) or swap the wheel while the controller
// runs.
// The photosensor samples while it is on (wpds(1)), register 10 bit 3 is set
// and a rate was given with wpdf(n): n * 0.24 samples per second, each adding
// the photosensor level to the accumulated value. A started event program
// runs on the board's 0.1 ms tick clock; each executed event is logged as
// "# tick <t> reg <r> = <v>", "# tick <t> light = <s>" or "# tick <t> end of
// block". With --camera-line, an executed write of register 1 that sets its
// camera-trigger pulse bits (6 and 7) posts a rising edge on that
// signal line and one that clears them a falling edge, so a simulated camera
// can take a frame per pulse. With --hold-line, a started program waits for a
// rising edge on that line before its first event and after each block end
// (the trigger input linked from the I/O card; an edge during a block
// releases the next hold), its ticks counting on from the release.

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ct_platform/usb.hpp"
#include "sim/peer.hpp"
#include "sim/signal_line.hpp"

namespace {

const char* kIdentity = "{10E0AD08-7F56-4ED1-B9E7-3749879FECE5}";

using sim::g_stop;
using sim::now_ms;

std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char c = s[++i];
            out += c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : c;
        } else {
            out += s[i];
        }
    }
    return out;
}

struct Event {
    long tick;
    int kind;  // 0 register write, 1 transmitted light, 2 block end
    int reg;
    int value;
};

struct Board {
    int reg[256] = {};
    int eyepieceId = 0;
    int eyepiecePos = 0;
    std::string eyepieceFile;
    int chassisPower = -1;  // the laser chassis's power input (-1: register 9 as written)
    std::string firmware = "1.00 (simulated)";
    int transState = 0;
    int transIntensity = 0;
    int pwm[3] = {};
    int drive[3] = {};
    int dac = 0;
    // photosensor
    int photoOn = 0;
    double photoRate = 0.0;  // samples per second
    double photoLevel = 100.0;
    double photoSamples = 0.0;
    double photoLast = 0.0;
    // event program
    std::vector<Event> program;
    int timeBase = 0;
    int eventCount = 0;
    bool running = false;
    double runStart = 0.0;
    FILE* log = nullptr;  // executed events are logged as "# tick ..." lines
    size_t next = 0;
    // signal lines
    std::string cameraLine;
    int holdFd = -1;       // listening on --hold-line
    bool holding = false;  // waiting for the next hold-line edge
    long heldTick = 0;     // the tick the program holds at
    int triggerLevel = 0;  // the camera-trigger outputs as last posted
    int releases = 0;      // hold-line edges not yet used

    static constexpr int kCameraTriggerBits = 0x00C0;

    void write_reg1(int value) {
        reg[1] = value;
        const int level = (value & kCameraTriggerBits) != 0 ? 1 : 0;
        if (cameraLine.empty() || level == triggerLevel) return;
        triggerLevel = level;
        sim::post_edge(cameraLine, "sim_usbio", level);
    }

    // Takes the hold line's waiting edges; a rising one releases the hold,
    // or the next one when it comes while a block still runs.
    void take_hold_edges() {
        sim::Edge edge;
        while (holdFd >= 0 && sim::take_edge(holdFd, &edge))
            if (edge.level == 1 && running) ++releases;
        if (holding && releases > 0) {
            --releases;
            holding = false;
            runStart = now_ms() - heldTick / 10.0;
        }
    }

    void update_photosensor() {
        double t = now_ms();
        bool sampling = photoOn && (reg[10] & 8) && photoRate > 0.0;
        if (sampling) photoSamples += (t - photoLast) / 1000.0 * photoRate;
        photoLast = t;
    }

    void run_program() {
        take_hold_edges();
        if (!running || holding) return;
        long tick = static_cast<long>((now_ms() - runStart) * 10.0);
        while (!holding && next < program.size() && program[next].tick <= tick) {
            const Event& e = program[next++];
            if (e.kind == 0 && e.reg == 1)
                write_reg1(e.value);
            else if (e.kind == 0 && e.reg >= 0 && e.reg < 256)
                reg[e.reg] = e.value;
            if (e.kind == 2 && holdFd >= 0) {
                holding = true;
                heldTick = e.tick + 1;
                take_hold_edges();
            }
            if (e.kind == 1) transState = e.value;
            if (log && e.kind == 0)
                std::fprintf(log, "# tick %ld reg %d = %d\n", e.tick, e.reg, e.value);
            if (log && e.kind == 1) std::fprintf(log, "# tick %ld light = %d\n", e.tick, e.value);
            if (log && e.kind == 2) std::fprintf(log, "# tick %ld end of block\n", e.tick);
            if (log) std::fflush(log);
        }
        if (next >= program.size()) running = false;
    }

    int read_register(int r) {
        if (r == 3 && !eyepieceFile.empty()) {
            if (FILE* f = std::fopen(eyepieceFile.c_str(), "r")) {
                int id = 0, pos = 0;
                if (std::fscanf(f, "%d %d", &id, &pos) == 2) {
                    eyepieceId = id;
                    eyepiecePos = pos;
                }
                std::fclose(f);
            }
        }
        if (r == 3) return (reg[3] & ~0x3F) | ((eyepieceId & 7) << 3) | ((eyepiecePos + 1) & 7);
        if (r == 9 && chassisPower >= 0) return (reg[9] & ~0x10) | (chassisPower << 4);
        return reg[r];
    }

    // The reply to one command (without its carriage return).
    std::string answer(const std::string& command) {
        update_photosensor();
        std::string name = command.substr(0, command.find('('));
        std::vector<long> a;
        size_t open = command.find('(');
        if (open != std::string::npos) {
            const char* p = command.c_str() + open + 1;
            while (*p && *p != ')') {
                char* end;
                long v = std::strtol(p, &end, 10);
                if (end == p) break;
                a.push_back(v);
                p = end;
                while (*p == ' ' || *p == ',') ++p;
            }
        }
        auto ok_reg = [&](long r) { return r >= 0 && r < 256; };
        char out[128];
        if (command == "sysinf,1") return "~" + firmware;
        if (name == "wreg" && a.size() == 2 && ok_reg(a[0])) {
            reg[a[0]] = static_cast<int>(a[1]);
            return "~";
        }
        if (name == "wrb" && a.size() == 3 && ok_reg(a[0]) && a[1] >= 0 && a[1] < 32) {
            if (a[2])
                reg[a[0]] |= 1 << a[1];
            else
                reg[a[0]] &= ~(1 << a[1]);
            return "~";
        }
        if (name == "rreg" && a.size() == 1 && ok_reg(a[0])) {
            std::snprintf(out, sizeof out, "~%d", read_register(static_cast<int>(a[0])));
            return out;
        }
        if (name == "rrb" && a.size() == 2 && ok_reg(a[0]) && a[1] >= 0 && a[1] < 32) {
            std::snprintf(out, sizeof out, "~%d",
                          (read_register(static_cast<int>(a[0])) >> a[1]) & 1);
            return out;
        }
        if (name == "wtls" && a.size() == 1) {
            transState = a[0] != 0;
            return "~";
        }
        if (name == "wtli" && a.size() == 1 && a[0] >= 0 && a[0] <= 4095) {
            transIntensity = static_cast<int>(a[0]);
            return "~";
        }
        if (name == "rtls" && a.empty()) {
            std::snprintf(out, sizeof out, "~%d", transIntensity);
            return out;
        }
        if (name == "ssi" && a.size() == 2 && a[0] >= 0 && a[0] < 7) {
            reg[43 + a[0]] = static_cast<int>(a[1]);
            return "~";
        }
        if ((name == "wspwm" || name == "wsd") && a.size() == 2 && (a[0] == 1 || a[0] == 2)) {
            (name == "wspwm" ? pwm : drive)[a[0]] = static_cast<int>(a[1]);
            return "~";
        }
        if (name == "rss" && a.empty()) {
            std::snprintf(out, sizeof out, "~%d,%d", reg[4] & 1, reg[5] & 1);
            return out;
        }
        if (name == "wpds" && a.size() == 1) {
            photoOn = a[0] != 0;
            return "~";
        }
        if (name == "wpdf" && a.size() == 1) {
            photoRate = a[0] * 0.24;
            return "~";
        }
        if (name == "cpd" && a.empty()) {
            photoSamples = 0.0;
            return "~";
        }
        if (name == "rpdi" && a.empty()) {
            long count = static_cast<long>(photoSamples);
            std::snprintf(out, sizeof out, "~%ld,%.1f", count, count * photoLevel);
            return out;
        }
        if (name == "sdac" && a.size() == 2) {
            dac = static_cast<int>(a[0]);
            return "~";
        }
        // event program
        if (name == "res" && a.size() == 1) {
            if (a[0] < 0) {
                program.clear();
                running = false;
            }
            next = 0;
            return "~";
        }
        if (name == "stb" && a.size() == 1) {
            timeBase = static_cast<int>(a[0]);
            return "~";
        }
        if (name == "wecc" && a.size() == 1) {
            eventCount = static_cast<int>(a[0]);
            return "~";
        }
        if (name == "wewr" && a.size() == 3 && ok_reg(a[1])) {
            program.push_back({a[0], 0, static_cast<int>(a[1]), static_cast<int>(a[2])});
            return "~";
        }
        if (name == "wetl" && a.size() == 2) {
            program.push_back({a[0], 1, 0, static_cast<int>(a[1])});
            return "~";
        }
        if (name == "weht" && a.size() == 1) {
            program.push_back({a[0], 2, 0, 0});
            return "~";
        }
        if (name == "eei" && a.size() == 1) {
            if (a[0]) {
                running = true;
                runStart = now_ms();
                next = 0;
                holding = holdFd >= 0;
                heldTick = 0;
                releases = 0;
            } else {
                running = false;
            }
            return "~";
        }
        if (name == "stop" && a.empty()) {
            running = false;
            return "~";
        }
        return "!";
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::string log_path;
    int index = 0;
    Board board;
    std::map<std::string, std::string> replies;
    std::vector<std::string> silent;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        std::string v = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--log") {
            log_path = v;
        } else if (a == "--index") {
            index = std::atoi(v.c_str());
        } else if (a == "--firmware") {
            board.firmware = v;
        } else if (a == "--eyepiece-id") {
            board.eyepieceId = std::atoi(v.c_str());
        } else if (a == "--eyepiece-pos") {
            board.eyepiecePos = std::atoi(v.c_str());
        } else if (a == "--eyepiece-file") {
            board.eyepieceFile = v;
        } else if (a == "--photosensor-level") {
            board.photoLevel = std::atof(v.c_str());
        } else if (a == "--chassis-power") {
            board.chassisPower = std::atoi(v.c_str()) ? 1 : 0;
        } else if (a == "--silent") {
            silent.push_back(v);
        } else if (a == "--camera-line") {
            board.cameraLine = v;
        } else if (a == "--hold-line") {
            std::string error;
            board.holdFd = sim::listen_line(v, &error);
            if (board.holdFd < 0) {
                std::fprintf(stderr, "sim_usbio: --hold-line %s: %s\n", v.c_str(), error.c_str());
                return 2;
            }
        } else if (a == "--reply") {
            size_t eq = v.find('=');
            if (eq == std::string::npos) {
                std::fprintf(stderr, "sim_usbio: --reply needs COMMAND=TEXT\n");
                return 2;
            }
            replies[v.substr(0, eq)] = unescape(v.substr(eq + 1));
        } else {
            std::fprintf(stderr, "sim_usbio: unknown option %s\n", argv[i]);
            return 2;
        }
        ++i;
    }
    sim::install_stop_signals();

    std::string error;
    int listener = ct::usb::listen_device(kIdentity, index, &error);
    if (listener < 0) {
        std::fprintf(stderr, "sim_usbio: %s\n", error.c_str());
        return 1;
    }
    std::string socket = ct::usb::socket_path(kIdentity, index);
    FILE* log = log_path.empty() ? stdout : std::fopen(log_path.c_str(), "w");
    if (!log) {
        std::fprintf(stderr, "sim_usbio: cannot write %s\n", log_path.c_str());
        return 1;
    }
    board.log = log;
    std::fprintf(log, "# listening %s\n", socket.c_str());
    std::fflush(log);

    int client = -1;
    std::vector<char> buffer(ct::usb::kMaxTransfer);
    while (!g_stop) {
        board.run_program();
        int fd = client >= 0 ? client : listener;
        ct::usb::Status status;
        int err = 0;
        if (client < 0) {
            pollfd p{listener, POLLIN, 0};
            if (poll(&p, 1, board.running ? 1 : 50) > 0)
                client = accept(listener, nullptr, nullptr);
            continue;
        }
        long n = ct::usb::receive_packet(fd, buffer.data(), buffer.size(), board.running ? 1 : 50,
                                         &status, &err);
        if (n < 0) {
            if (status == ct::usb::Status::timed_out) continue;
            close(client);
            client = -1;
            continue;
        }
        std::string command(buffer.data(), static_cast<size_t>(n));
        // The board takes a command only with its carriage return.
        bool terminated = !command.empty() && command.back() == '\r';
        while (!command.empty() && (command.back() == '\r' || command.back() == '\n'))
            command.pop_back();
        std::fprintf(log, "%.3f %s\n", now_ms(), command.c_str());
        std::fflush(log);
        if (std::find(silent.begin(), silent.end(), command) != silent.end()) continue;
        if (!terminated) {
            ct::usb::send_packet(client, "!", 1, &err);
            continue;
        }
        auto custom = replies.find(command);
        std::string reply = custom != replies.end() ? custom->second : board.answer(command);
        // A scripted answer other than a refusal still changes the state.
        if (custom != replies.end() && custom->second.rfind("!", 0) != 0) board.answer(command);
        ct::usb::send_packet(client, reply.data(), reply.size(), &err);
    }
    if (client >= 0) close(client);
    close(listener);
    unlink(socket.c_str());
    if (log != stdout) std::fclose(log);
    return 0;
}
