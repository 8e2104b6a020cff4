// sim_focus_hold: a simulated focus-hold board on its USB socket
// (platform/usb). Every command ends with its carriage return; the reply is
// one transfer, and a trace's samples follow as a second transfer of 16-bit
// little-endian words after the reply "~{n}".
//
//   sim_focus_hold --log FILE [--index N] [--samples N]
//                  [--wheel-offset W] [--window-offset O]
//                  [--stage-state PATH] [--z-channel N] [--units-per-um U]
//                  [--focus Z] [--spacing D] [--width S] [--peak A] [--base B]
//                  [--dark D] [--noise X] [--seed N] [--version TEXT]
//                  [--settle-ms MS] [--trace-ms MS] [--old-firmware]
//                  [--never-settles] [--flat] [--silent] [--drift D:N]
//
// The board: "AF,1"/"AF,0" switch the focus function, "AFI,<power>" the
// laser, "BME,1"/"BME,0" the wheel motor; a trace is ready only while all
// three are on. "SBV,1,<v>" sets the wheel velocity (default 40960) that
// "GBV,1" reads back; "GBRV,1" reads the measured velocity, which rises
// linearly from 0 to the set one over --settle-ms after "BME,1" (half of it
// for ever with --never-settles; "!" with --old-firmware). "SYSINF,1" answers
// the version text (default "FH-SIM 1.0"), "GET_ADC1" "~<count>~" and a line
// end, the count rising by one per reading. "STALE_TRACE" discards the trace
// in the making: "SEND_TRACE" answers "~" without samples for --trace-ms.
// Anything else is refused with "!".
//
// A trace is one wheel turn of --samples samples (default 1000), spacing
// s = samples / 10. Window i is a pulse of s / 2 samples centred on sample
// (i + 0.5 + O) * s + W (wrapping), of height --dark (default 10) plus the
// window's focus signal at the stage's Z; the rest of the trace is --dark.
// The focus signal of window i is base + peak * exp(-(z - focus - p)^2 /
// (2 width^2)) with p = (5.5 - rank) * spacing, where rank (1..10) is the
// window's place in the wheel's focus order 3, 7, 4, 9, 0, 8, 1, 6, 5, 2
// (defaults: base 200, peak 3000, width 3 um, spacing 1.5 um, focus 0 um).
// Z is read, at every trace, from the stage sim's state file (--stage-state,
// channel --z-channel, default 3) divided by --units-per-um (default 1).
// --drift moves the focus by D um after the N-th trace: from trace N + 1
// on, the specimen's focus lies at focus + D (the stage's Z drifted from it
// without a move).
// --noise adds a uniform integer in [-X, X] to every sample (seeded); --flat
// gives traces without pulses; --silent logs commands but answers nothing.
// The log starts "# listening <path>"; each command follows as
// "<milliseconds since start> <command>" without its carriage return.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ct_platform/usb.hpp"
#include "sim/peer.hpp"

namespace {

const char* const kIdentity = "{1A29A4C1-43F4-43E8-AAF1-5C5C4C89C6AB}";
constexpr int kFocusOrder[10] = {3, 7, 4, 9, 0, 8, 1, 6, 5, 2};

using sim::g_stop;
using sim::now_ms;

struct Options {
    std::string log;
    int index = 0;
    int samples = 1000;
    int wheelOffset = 0;
    int windowOffset = 0;
    std::string stageState;
    int zChannel = 3;
    double unitsPerUm = 1.0;
    double focus = 0.0, spacing = 1.5, width = 3.0, peak = 3000.0, base = 200.0, dark = 10.0;
    int noise = 0;
    unsigned seed = 1;
    std::string version = "FH-SIM 1.0";
    double settleMs = 200.0, traceMs = 2.0;
    bool oldFirmware = false, neverSettles = false, flat = false, silent = false;
    double drift = 0.0;    // um
    long driftAfter = -1;  // traces; -1: no drift
};

struct Board {
    const Options& o;
    bool focusOn = false, motorOn = false;
    int laserPower = 0;
    int setVelocity = 40960;
    double motorStart = 0.0;
    double staleUntil = -1.0;
    long adc = 0;
    double lastZ = 0.0;
    long traces = 0;
    std::mt19937 random;

    explicit Board(const Options& options) : o(options), random(options.seed) {}

    // The stage's Z in micrometres (the last one read when the file fails).
    double stage_z() {
        if (o.stageState.empty()) return lastZ;
        std::ifstream in(o.stageState);
        int channel;
        double position;
        while (in >> channel >> position) {
            if (channel == o.zChannel) {
                lastZ = position / o.unitsPerUm;
                break;
            }
        }
        return lastZ;
    }

    double signal(int window, double z, double focus) const {
        int rank =
            1 + static_cast<int>(std::find(kFocusOrder, kFocusOrder + 10, window) - kFocusOrder);
        double p = (5.5 - rank) * o.spacing;
        double d = z - focus - p;
        return o.base + o.peak * std::exp(-d * d / (2 * o.width * o.width));
    }

    std::vector<std::uint16_t> trace() {
        const int n = o.samples;
        const int s = n / 10;
        std::vector<double> level(static_cast<size_t>(n), o.dark);
        ++traces;
        const double focus = o.focus + (o.driftAfter >= 0 && traces > o.driftAfter ? o.drift : 0.0);
        if (!o.flat && s > 0) {
            const double z = stage_z();
            for (int i = 0; i < 10; ++i) {
                long centre = std::lround((i + 0.5 + o.windowOffset) * s) + o.wheelOffset;
                long first = centre - s / 4;
                for (int k = 0; k < s / 2; ++k) {
                    long at = ((first + k) % n + n) % n;
                    level[static_cast<size_t>(at)] = o.dark + signal(i, z, focus);
                }
            }
        }
        std::vector<std::uint16_t> out(level.size());
        std::uniform_int_distribution<int> jitter(-o.noise, o.noise);
        for (size_t i = 0; i < level.size(); ++i) {
            double v = std::trunc(level[i]) + (o.noise > 0 ? jitter(random) : 0);
            out[i] = static_cast<std::uint16_t>(std::clamp(v, 0.0, 65535.0));
        }
        return out;
    }

    int measured_velocity() const {
        if (!motorOn) return 0;
        if (o.neverSettles) return setVelocity / 2;
        double f = o.settleMs > 0 ? std::min(1.0, (now_ms() - motorStart) / o.settleMs) : 1.0;
        return static_cast<int>(setVelocity * f);
    }

    // The reply to one command (without its carriage return); a trace's
    // samples go to *data.
    std::string answer(const std::string& c, std::vector<std::uint16_t>* data) {
        data->clear();
        if (c == "AF,1" || c == "AF,0") {
            focusOn = c == "AF,1";
            return "~";
        }
        if (c == "AFC") return "~";
        if (c.rfind("AFI,", 0) == 0) {
            laserPower = std::atoi(c.c_str() + 4);
            return "~";
        }
        if (c == "BME,1" || c == "BME,0") {
            if (c == "BME,1" && !motorOn) motorStart = now_ms();
            motorOn = c == "BME,1";
            return "~";
        }
        if (c.rfind("SBV,1,", 0) == 0) {
            setVelocity = std::atoi(c.c_str() + 6);
            return "~";
        }
        if (c == "GBV,1") return "~" + std::to_string(setVelocity);
        if (c == "GBRV,1") return o.oldFirmware ? "!" : "~" + std::to_string(measured_velocity());
        if (c == "SYSINF,1") return o.version;
        if (c == "GET_ADC1") return "~" + std::to_string(adc++) + "~\r\n";
        if (c == "STALE_TRACE") {
            staleUntil = now_ms() + o.traceMs;
            return "~";
        }
        if (c == "SEND_TRACE") {
            if (!focusOn || !motorOn || laserPower <= 0) return "!";
            if (now_ms() < staleUntil) return "~";
            *data = trace();
            return "~{" + std::to_string(data->size()) + "}";
        }
        return "!";
    }
};

bool parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) return "";
            return argv[++i];
        };
        if (a == "--log")
            o->log = value();
        else if (a == "--index")
            o->index = std::atoi(value().c_str());
        else if (a == "--samples")
            o->samples = std::atoi(value().c_str());
        else if (a == "--wheel-offset")
            o->wheelOffset = std::atoi(value().c_str());
        else if (a == "--window-offset")
            o->windowOffset = std::atoi(value().c_str());
        else if (a == "--stage-state")
            o->stageState = value();
        else if (a == "--z-channel")
            o->zChannel = std::atoi(value().c_str());
        else if (a == "--units-per-um")
            o->unitsPerUm = std::atof(value().c_str());
        else if (a == "--focus")
            o->focus = std::atof(value().c_str());
        else if (a == "--spacing")
            o->spacing = std::atof(value().c_str());
        else if (a == "--width")
            o->width = std::atof(value().c_str());
        else if (a == "--peak")
            o->peak = std::atof(value().c_str());
        else if (a == "--base")
            o->base = std::atof(value().c_str());
        else if (a == "--dark")
            o->dark = std::atof(value().c_str());
        else if (a == "--noise")
            o->noise = std::max(0, std::atoi(value().c_str()));
        else if (a == "--drift") {
            const std::string v = value();
            const size_t colon = v.find(':');
            if (colon == std::string::npos) return false;
            o->drift = std::atof(v.c_str());
            o->driftAfter = std::atol(v.c_str() + colon + 1);
        } else if (a == "--seed")
            o->seed = static_cast<unsigned>(std::atol(value().c_str()));
        else if (a == "--version")
            o->version = value();
        else if (a == "--settle-ms")
            o->settleMs = std::atof(value().c_str());
        else if (a == "--trace-ms")
            o->traceMs = std::atof(value().c_str());
        else if (a == "--old-firmware")
            o->oldFirmware = true;
        else if (a == "--never-settles")
            o->neverSettles = true;
        else if (a == "--flat")
            o->flat = true;
        else if (a == "--silent")
            o->silent = true;
        else {
            std::fprintf(stderr, "sim_focus_hold: unknown option %s\n", a.c_str());
            return false;
        }
    }
    if (o->samples < 10 || o->samples > 30000 || o->unitsPerUm == 0.0 || o->width <= 0.0) {
        std::fprintf(stderr, "sim_focus_hold: bad --samples, --units-per-um or --width\n");
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, &o)) return 2;
    sim::install_stop_signals();
    std::string error;
    int listener = ct::usb::listen_device(kIdentity, o.index, &error);
    if (listener < 0) {
        std::fprintf(stderr, "sim_focus_hold: %s\n", error.c_str());
        return 1;
    }
    std::string socket = ct::usb::socket_path(kIdentity, o.index);
    FILE* log = o.log.empty() ? stdout : std::fopen(o.log.c_str(), "w");
    if (!log) {
        std::fprintf(stderr, "sim_focus_hold: cannot write %s\n", o.log.c_str());
        return 1;
    }
    std::fprintf(log, "# listening %s\n", socket.c_str());
    std::fflush(log);

    Board board(o);
    int client = -1;
    std::vector<char> buffer(ct::usb::kMaxTransfer);
    std::vector<std::uint16_t> data;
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
        std::string command(buffer.data(), static_cast<size_t>(n));
        bool terminated = !command.empty() && command.back() == '\r';
        while (!command.empty() && (command.back() == '\r' || command.back() == '\n'))
            command.pop_back();
        std::fprintf(log, "%.3f %s\n", now_ms(), command.c_str());
        std::fflush(log);
        if (o.silent) continue;
        std::string reply = terminated ? board.answer(command, &data) : "!";
        ct::usb::send_packet(client, reply.data(), reply.size(), &err);
        if (terminated && !data.empty()) {
            std::string bytes;
            for (std::uint16_t w : data) {
                bytes += static_cast<char>(w & 0xFF);
                bytes += static_cast<char>(w >> 8);
            }
            ct::usb::send_packet(client, bytes.data(), bytes.size(), &err);
        }
    }
    if (client >= 0) close(client);
    close(listener);
    unlink(socket.c_str());
    if (log != stdout) std::fclose(log);
    return 0;
}
