// sim_keypad: a simulated USB keypad (Pro SE, product 593, or XK-12, 1065;
// vendor 1523) for the HID layer's simulated back end. It listens on the
// device socket "hid-1523-<product>-1-<usage page>-0" in the folder of
// --dir (usage page 12 unless --usage-page says otherwise) and on a control
// socket "<dir>/keypad.ctl" where a test sends lines, each answered "ok\n"
// once done ("error\n" for a line it does not know):
//   key <byte> <bit> down|up   press or release a key (key byte from 0)
//   deflect <x> <y> <z>        set the joystick bytes (decimal)
//   report <hex>...            send these report bytes as they stand
//   hold <n>                   send the current report n more times
//   unplug / plug              drop the device (socket gone) / bring it back
// Each key or joystick change sends the model's full report: the device's
// data bytes, of which the wrapper keeps a leading 0 and all but the last.
// Pro SE: 16 data bytes, joystick at 0-2 (centred 128), keys at 3-11 (7
// per byte); XK-12: 33 data bytes, keys at 2-5 (3 per byte), joystick at
// 6-8 (signed deflections, centred 0).
//
//   sim_keypad --log FILE --dir DIR [--model prose|xk12] [--usage-page N]
//
// The log starts "# listening <device socket>"; output reports follow as
// "<ms> out <hex bytes>", and "<ms> unplugged" / "<ms> plugged".

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ct_platform/hid.hpp"
#include "sim/peer.hpp"

namespace {

using sim::g_stop;
using sim::now_ms;

int listen_on(const std::string& path, int type) {
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) return -1;
    unlink(path.c_str());
    int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string hex(const unsigned char* b, size_t n) {
    std::string out;
    char t[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(t, sizeof t, i ? " %02X" : "%02X", b[i]);
        out += t;
    }
    return out;
}

struct Keypad {
    bool prose = true;
    std::vector<unsigned char> data;
    int firstKey() const { return prose ? 3 : 2; }
    int keyBytes() const { return prose ? 9 : 4; }
    int joystick() const { return prose ? 0 : 6; }
    void reset() {
        data.assign(prose ? 16 : 33, 0);
        if (prose) data[0] = data[1] = 128;
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::string log_path, dir;
    Keypad pad;
    int usage_page = 12;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        std::string v = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--log") {
            log_path = v;
            ++i;
        } else if (a == "--dir") {
            dir = v;
            ++i;
        } else if (a == "--model") {
            pad.prose = v != "xk12";
            ++i;
        } else if (a == "--usage-page") {
            usage_page = std::atoi(v.c_str());
            ++i;
        } else {
            std::fprintf(stderr, "sim_keypad: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (dir.empty()) {
        const char* d = std::getenv("MC770_HID_DIR");
        dir = d ? d : ".";
    }
    sim::install_stop_signals();
    pad.reset();
    FILE* log = log_path.empty() ? stdout : std::fopen(log_path.c_str(), "w");
    if (!log) return 1;
    const std::string device_path =
        dir + "/" +
        ct::hid::simulated_name(1523, pad.prose ? 593 : 1065, 1,
                                static_cast<unsigned short>(usage_page), 0);
    const std::string control_path = dir + "/keypad.ctl";
    int control = listen_on(control_path, SOCK_STREAM);
    int listener = listen_on(device_path, SOCK_SEQPACKET);
    if (control < 0 || listener < 0) {
        std::fprintf(stderr, "sim_keypad: cannot listen in %s\n", dir.c_str());
        return 1;
    }
    std::fprintf(log, "# listening %s\n", device_path.c_str());
    std::fflush(log);

    int device = -1, tester = -1;
    std::string pending;
    auto send_report = [&](const std::vector<unsigned char>& bytes) {
        if (device >= 0) send(device, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    };
    auto handle = [&](const std::string& line) -> bool {
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (word == "key") {
            int byte = 0, bit = 0;
            std::string state;
            in >> byte >> bit >> state;
            if (byte < 0 || byte >= pad.keyBytes() || bit < 0 || bit > 7) return false;
            unsigned char& b = pad.data[pad.firstKey() + byte];
            if (state == "down")
                b |= static_cast<unsigned char>(1 << bit);
            else
                b &= static_cast<unsigned char>(~(1 << bit));
            send_report(pad.data);
        } else if (word == "deflect") {
            int x = 0, y = 0, z = 0;
            in >> x >> y >> z;
            pad.data[pad.joystick()] = static_cast<unsigned char>(x);
            pad.data[pad.joystick() + 1] = static_cast<unsigned char>(y);
            pad.data[pad.joystick() + 2] = static_cast<unsigned char>(z);
            send_report(pad.data);
        } else if (word == "report") {
            std::vector<unsigned char> bytes;
            std::string h;
            while (in >> h)
                bytes.push_back(static_cast<unsigned char>(std::strtoul(h.c_str(), nullptr, 16)));
            send_report(bytes);
        } else if (word == "hold") {
            int n = 0;
            in >> n;
            for (int i = 0; i < n; ++i) send_report(pad.data);
        } else if (word == "unplug") {
            if (device >= 0) close(device);
            device = -1;
            if (listener >= 0) close(listener);
            listener = -1;
            unlink(device_path.c_str());
            std::fprintf(log, "%.3f unplugged\n", now_ms());
        } else if (word == "plug") {
            if (listener < 0) listener = listen_on(device_path, SOCK_SEQPACKET);
            std::fprintf(log, "%.3f plugged\n", now_ms());
        } else {
            return false;
        }
        std::fflush(log);
        return true;
    };

    while (!g_stop) {
        pollfd p[4];
        int n = 0;
        p[n++] = {control, POLLIN, 0};
        if (listener >= 0) p[n++] = {listener, POLLIN, 0};
        int device_at = -1, tester_at = -1;
        if (device >= 0) {
            device_at = n;
            p[n++] = {device, POLLIN, 0};
        }
        if (tester >= 0) {
            tester_at = n;
            p[n++] = {tester, POLLIN, 0};
        }
        if (poll(p, static_cast<nfds_t>(n), 50) <= 0) continue;
        if (p[0].revents & POLLIN) {
            int c = accept(control, nullptr, nullptr);
            if (c >= 0) {
                if (tester >= 0) close(tester);
                tester = c;
                pending.clear();
            }
        }
        if (listener >= 0 && (p[1].revents & POLLIN)) {
            int c = accept(listener, nullptr, nullptr);
            if (c >= 0) {
                if (device >= 0) close(device);
                device = c;
            }
        }
        if (device_at >= 0 && (p[device_at].revents & (POLLIN | POLLHUP))) {
            unsigned char buffer[256];
            ssize_t got = recv(device, buffer, sizeof buffer, 0);
            if (got <= 0) {
                close(device);
                device = -1;
            } else {
                std::fprintf(log, "%.3f out %s\n", now_ms(),
                             hex(buffer, static_cast<size_t>(got)).c_str());
                std::fflush(log);
            }
        }
        if (tester_at >= 0 && (p[tester_at].revents & (POLLIN | POLLHUP))) {
            char buffer[512];
            ssize_t got = read(tester, buffer, sizeof buffer);
            if (got <= 0) {
                close(tester);
                tester = -1;
                continue;
            }
            pending.append(buffer, static_cast<size_t>(got));
            size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                const char* answer = handle(line) ? "ok\n" : "error\n";
                if (write(tester, answer, std::strlen(answer)) < 0) break;
            }
        }
    }
    if (device >= 0) close(device);
    if (listener >= 0) close(listener);
    unlink(device_path.c_str());
    unlink(control_path.c_str());
    if (log != stdout) std::fclose(log);
    return 0;
}
