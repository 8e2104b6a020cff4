// sim_laser_module: a simulated second-generation laser module. It listens on
// the module's USB socket (platform/usb), answers its text commands from its
// own state and logs every command line with a time stamp.
//
//   sim_laser_module --log FILE [--emission-polls N] [--no-emission CH]...
//                    [--latched] [--not-ready] [--silent] [--latch-at N]
//
// Per channel 1-4 it keeps the power supply, the emission (on only while
// powered, after N "rls" polls since "wlee,ch,1"; never for a --no-emission
// channel), and module-wide the shutter enable and open masks, the input
// trigger setting, the camera trigger mask and the interlock bits (bit 1 an
// event latched, set by --latched and cleared by "cis"; bit 3 ready, clear
// with --not-ready; --latch-at N: from the N-th "ris" an interlock event is
// latched and the chassis not ready, the cause held through one "cis" and
// cleared, ready again, by the next). Replies: "~" acknowledges, "~<n>" carries a value, "!"
// refuses a line it does not know. --silent answers nothing. The log starts
// "# listening <path>"; each command follows as "<ms> <line>".

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ct_platform/usb.hpp"
#include "sim/peer.hpp"

namespace {

const char* kIdentity = "{CEE4B1E6-D6B6-4BBC-ADE9-A18A04058178}";

using sim::g_stop;
using sim::now_ms;

struct Channel {
    int powered = 0;
    int emissionRequested = 0;
    int pollsLeft = 0;
    int emitting = 0;
    int neverEmits = 0;
    double power = 0;
};

struct Module {
    Channel ch[5];
    int emissionPolls = 2;
    int enableMask = 0;
    int openMask = 0;
    int inputTriggers = 0;
    int cameraTriggers = 0;
    int latched = 0;
    int ready = 1;
    int latchAt = 0;  // the "ris" that latches an event (0 never)
    int risCount = 0;
    int heldClears = 0;  // "cis" lines the cause survives

    // Splits "name,a,b" into the name and its numbers; false when a field
    // is not a number.
    static bool parse(const std::string& line, std::string* name, std::vector<double>* args) {
        size_t comma = line.find(',');
        *name = line.substr(0, comma);
        args->clear();
        while (comma != std::string::npos) {
            size_t next = line.find(',', comma + 1);
            std::string field = line.substr(
                comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
            char* end = nullptr;
            double v = std::strtod(field.c_str(), &end);
            if (field.empty() || *end) return false;
            args->push_back(v);
            comma = next;
        }
        return true;
    }

    static bool channel_ok(double c) { return c >= 1 && c <= 4 && c == static_cast<int>(c); }
    static bool mask_ok(double m) { return m >= 0 && m < 16 && m == static_cast<int>(m); }

    std::string answer(const std::string& line) {
        std::string name;
        std::vector<double> a;
        if (!parse(line, &name, &a)) return "!";
        auto value = [](int v) { return "~" + std::to_string(v); };
        if (name == "sysinf" && a.size() == 1) return "~Q6 laser module simulator, firmware 2.1";
        if (name == "wt" && a.size() == 1 && (a[0] == 240 || a[0] == 0)) {
            inputTriggers = static_cast<int>(a[0]);
            return "~";
        }
        if (name == "wte" && a.size() == 1 && mask_ok(a[0])) {
            cameraTriggers = static_cast<int>(a[0]);
            return "~";
        }
        if (name == "wlep" && a.size() == 2 && channel_ok(a[0]) && a[1] >= 0) {
            ch[static_cast<int>(a[0])].power = a[1];
            return "~";
        }
        if (name == "wlps" && a.size() == 2 && channel_ok(a[0]) && (a[1] == 0 || a[1] == 1)) {
            Channel& c = ch[static_cast<int>(a[0])];
            c.powered = static_cast<int>(a[1]);
            if (!c.powered) c.emissionRequested = c.emitting = 0;
            return "~";
        }
        if (name == "wlee" && a.size() == 2 && channel_ok(a[0]) && (a[1] == 0 || a[1] == 1)) {
            Channel& c = ch[static_cast<int>(a[0])];
            c.emissionRequested = static_cast<int>(a[1]) && c.powered;
            c.emitting = 0;
            c.pollsLeft = emissionPolls;
            return "~";
        }
        if (name == "rls" && a.size() == 1 && channel_ok(a[0])) {
            Channel& c = ch[static_cast<int>(a[0])];
            if (c.emissionRequested && !c.neverEmits && !c.emitting && --c.pollsLeft <= 0)
                c.emitting = 1;
            return value((c.powered ? 1 : 0) | (c.emitting ? 2 : 0));
        }
        if (name == "wss" && a.size() == 1 && mask_ok(a[0])) {
            openMask = static_cast<int>(a[0]);
            return "~";
        }
        if (name == "wse" && a.size() == 1 && mask_ok(a[0])) {
            enableMask = static_cast<int>(a[0]);
            return "~";
        }
        if (name == "rse" && a.empty()) return value(enableMask);
        if (name == "ris" && a.empty()) {
            if (latchAt > 0 && ++risCount == latchAt) {
                latched = 1;
                ready = 0;
                heldClears = 1;
            }
            return value((latched ? 2 : 0) | (ready ? 8 : 0));
        }
        if (name == "cis" && a.empty()) {
            if (heldClears > 0) {
                --heldClears;
                return "~";
            }
            if (latched && latchAt > 0) ready = 1;
            latched = 0;
            return "~";
        }
        return "!";
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::string log_path;
    Module module;
    bool silent = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        std::string v = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--log") {
            log_path = v;
            ++i;
        } else if (a == "--emission-polls") {
            module.emissionPolls = std::atoi(v.c_str());
            ++i;
        } else if (a == "--no-emission") {
            int c = std::atoi(v.c_str());
            if (c >= 1 && c <= 4) module.ch[c].neverEmits = 1;
            ++i;
        } else if (a == "--latch-at") {
            module.latchAt = std::atoi(v.c_str());
            ++i;
        } else if (a == "--latched") {
            module.latched = 1;
        } else if (a == "--not-ready") {
            module.ready = 0;
        } else if (a == "--silent") {
            silent = true;
        } else {
            std::fprintf(stderr, "sim_laser_module: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    sim::install_stop_signals();

    std::string error;
    int listener = ct::usb::listen_device(kIdentity, 0, &error);
    if (listener < 0) {
        std::fprintf(stderr, "sim_laser_module: %s\n", error.c_str());
        return 1;
    }
    std::string socket = ct::usb::socket_path(kIdentity, 0);
    FILE* log = log_path.empty() ? stdout : std::fopen(log_path.c_str(), "w");
    if (!log) {
        std::fprintf(stderr, "sim_laser_module: cannot write %s\n", log_path.c_str());
        return 1;
    }
    std::fprintf(log, "# listening %s\n", socket.c_str());
    std::fflush(log);

    int client = -1;
    std::vector<char> buffer(ct::usb::kMaxTransfer);
    while (!g_stop) {
        ct::usb::Status status;
        int err = 0;
        if (client < 0) {
            pollfd p{listener, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) client = accept(listener, nullptr, nullptr);
            continue;
        }
        long n = ct::usb::receive_packet(client, buffer.data(), buffer.size(), 50, &status, &err);
        if (n < 0) {
            if (status == ct::usb::Status::timed_out) continue;
            close(client);
            client = -1;
            continue;
        }
        std::string line(buffer.data(), static_cast<size_t>(n));
        bool terminated = !line.empty() && line.back() == '\r';
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        std::fprintf(log, "%.3f %s\n", now_ms(), line.c_str());
        std::fflush(log);
        if (silent) continue;
        std::string reply = terminated ? module.answer(line) : "!";
        ct::usb::send_packet(client, reply.data(), reply.size(), &err);
    }
    if (client >= 0) close(client);
    close(listener);
    unlink(socket.c_str());
    if (log != stdout) std::fclose(log);
    return 0;
}
