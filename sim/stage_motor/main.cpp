// sim_stage_motor: a simulated multi-channel stage-motor controller speaking
// its ASCII protocol, on its USB socket (platform/usb, one reply per
// transfer; an empty transfer fetches the next real-time log line) or with
// --pty on a pty it owns (each frame "<len>,<command>\r" is echoed, then the
// reply and a line feed; a wrong length prefix gets "!S").
//
//   sim_stage_motor --log FILE [--pty] [--checksum] [--eprom CH=V]...
//                   [--absent CH]... [--travel CH=LO:HI]... [--cks-errors K]
//                   [--positioning-error] [--encoder-error CH] [--stuck-limit CH]
//                   [--encoder-fault-on-move CH]
//                   [--refuse-moves CH]
//                   [--measured CH=N] [--inject LINE=REPLY]... [--cks-errors-on LINE=K]
//                   [--silent] [--silent-after N]
//                   [--wheel CH=P:PHASE:WIDTH:INPUT[:K]]... [--no-switch CH]...
//                   [--full-step CH=LO:HI[:SWLO:SWHI]]... [--lamp OUT]...
//                   [--concentrator OUT]... [--refuse-output OUT]...
//                   [--state-file PATH] [--firmware V] [--busy-poll]
//                   [--turret CH[=START]]... [--turret-stuck CH]...
//
// 15 channels, each with a position, velocity tables ("WV<i>"; a move takes
// its distance over table 1's velocity, default 1000 units/s; "MR" adds its
// distance to the target of a move in progress, and "MR" of 0 leaves that
// move as it is), busy
// (RBUSY; status bit 0x001), soft limits (WAL/WAR), travel ends (--travel:
// status 0x002 at the low end, 0x004 at the high end while "WLIME" enables
// them (mask bits 2 and 4); a move cut short at an end reports 0x200, and
// 0x400 as well with the encoder on and no switch enabled), EPROM
// version (default 4.0; an absent channel answers "!"), encoder counts
// (DENCCN starts a measurement that RENCCN reports as 65535 for two polls,
// then --measured's value, default 4000) and every other "W<key>,ch,v" /
// "R<key>,ch" pair as a stored value. --checksum starts in check-sum mode
// (USB: unprefixed lines get "!S" until "8,CKS,OFF"). --cks-errors answers
// the next K frames "!S"; --positioning-error answers every move "!N";
// --encoder-error makes the channel's status carry a lasting 0x400;
// --encoder-fault-on-move raises that lasting 0x400 with the channel's next
// move only (its status is clean until then);
// --stuck-limit a lasting 0x002; --refuse-moves answers its moves "!C".
// --inject answers the command line LINE with REPLY (as it stands);
// --cks-errors-on answers the frames of LINE "!S" K times before the real
// reply. --silent answers nothing, --silent-after N after N commands.
// --wheel makes the channel a wheel (wheel.hpp): rotary with period P, a
// reference switch at PHASE of WIDTH on input INPUT (2 min, 4 max) and K
// index marks (0x080) per turn; a move reaching an input that WLIME enables
// stops there and reports 0x200. WP keeps the wheel's physical angle.
// --no-switch removes the wheel's switch (a switch never reached).
// --full-step makes the channel a full-step motor (full_step.hpp): hard
// stops at LO and HI, limit switches at SWLO and SWHI ("x": not there).
// --lamp and --concentrator make a power output (11-15) a lamp or a beam
// concentrator (outputs.hpp: "# lamp 13 on", "# concentrator 14 in pulse
// 250 ms" log lines); --refuse-output answers its PWR writes "!C".
// --state-file keeps PATH holding every channel's position in controller
// units, one line "<channel> <position>" per channel 1..15 ("%.6f"),
// rewritten whole (a new file renamed over it) whenever a position changed,
// and before the reply that follows the change goes out.
// --firmware sets the version that SYSINF reports (default 5.20).
// --busy-poll polls the USB socket without sleeping, at a raised priority
// where that is allowed, so that the log's time stamps are the arrival times
// and not the scheduler's wake-ups (benches).
// --turret makes channel CH (11-15, its own power output) a six-position
// turret (turret.hpp) whose rotor starts at START (default 0; a fraction
// lies between positions); "# turret CH at P" is logged whenever its drive
// stops. --turret-stuck makes its position sensors never show.
// The log starts "# listening <path>" or "# pty <path>"; each command line
// follows as "<ms> <line>" (the serial frame as received, without its CR).

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "ct_platform/usb.hpp"
#include "sim/peer.hpp"
#include "full_step.hpp"
#include "outputs.hpp"
#include "turret.hpp"
#include "wheel.hpp"

namespace {

const char* const kIdentity = "34CEF5BF-3F51-4E40-B6E6-A17D3524FF79";
constexpr int kChannels = 15;

using sim::g_stop;
using sim::now_ms;

std::string fmt(const char* format, double v) {
    char b[64];
    std::snprintf(b, sizeof b, format, v);
    return b;
}

struct Channel {
    double eprom = 4.0;
    double position = 0.0, from = 0.0, target = 0.0;
    double moveStart = 0.0, moveEnd = 0.0;  // ms
    bool hasTravel = false;
    double low = 0.0, high = 0.0;
    double softLeft = -1e9, softRight = 1e9;
    int limitMask = 0;
    bool encoder = false;
    int encoderCounts = 4000, measured = 4000, measurePolls = 0;
    bool encoderError = false;  // a lasting encoder error
    bool faultOnMove = false;   // the next move raises encoderError
    bool stuckLimit = false;    // the low limit switch never releases
    bool clipped = false;       // the last move ended at a travel end short of its target
    bool refuseMoves = false;
    bool isWheel = false;
    sim_stage::Wheel wheel;
    double wheelShift = 0.0;  // physical angle (wheel) or place (full step) minus position
    bool inputStop = false;   // the last move stopped at an enabled input
    bool isFullStep = false;
    sim_stage::FullStep fullStep;
    bool isTurret = false;
    sim_stage::Turret turret;
    std::map<std::string, std::string> values;

    bool busy(double t) const { return t < moveEnd; }
    double where(double t) const {
        if (!busy(t)) return target;
        double f = (t - moveStart) / (moveEnd - moveStart);
        return from + (target - from) * f;
    }
    double velocity() const {
        auto it = values.find("V1");
        double v = it == values.end() ? 1000.0 : std::atof(it->second.c_str());
        return v > 0 ? v : 1000.0;
    }
};

struct Controller {
    Channel ch[kChannels + 1];
    bool checksum = false;
    int cksErrors = 0;
    bool positioningError = false;
    std::string firmware = "5.20";
    double power[16] = {};
    sim_stage::Outputs outputs;
    std::deque<std::string> rtlog;
    std::map<std::string, std::string> injected;
    std::map<std::string, int> cksErrorsOn;

    static std::vector<std::string> split(const std::string& s) {
        std::vector<std::string> out;
        size_t start = 0;
        while (true) {
            size_t c = s.find(',', start);
            out.push_back(s.substr(start, c == std::string::npos ? c : c - start));
            if (c == std::string::npos) break;
            start = c + 1;
        }
        return out;
    }

    void settle(Channel& c, double t) {
        if (!c.busy(t)) c.position = c.target;
    }

    int status(Channel& c, double t) {
        if (c.isTurret) return c.turret.status(t, c.limitMask) | (c.encoderError ? 0x400 : 0);
        int s = c.busy(t) ? 0x001 : 0;
        double p = c.where(t);
        if (c.hasTravel) {
            bool atLow = p <= c.low, atHigh = p >= c.high;
            if (atLow && (c.limitMask & 2)) s |= 0x002;
            if (atHigh && (c.limitMask & 4)) s |= 0x004;
            if (c.clipped && !c.busy(t)) {
                s |= 0x200;
                if (c.encoder && c.limitMask == 0) s |= 0x400;
            }
        }
        if (c.isWheel) {
            s |= sim_stage::wheel_inputs(c.wheel, p + c.wheelShift);
            if (c.inputStop && !c.busy(t)) s |= 0x200;
        }
        if (c.isFullStep) s |= sim_stage::full_step_status(c.fullStep, p + c.wheelShift, c.busy(t));
        if (c.stuckLimit) s |= 0x002;
        if (c.encoderError) s |= 0x400;
        return s;
    }

    // The refusal a move of channel `c` gets, "" when it is taken.
    std::string refusal(const Channel& c) const {
        if (positioningError) return "!N positioning error";
        if (c.refuseMoves) return "!C move refused";
        return "";
    }

    std::string move(int n, double to, double t) {
        Channel& c = ch[n];
        std::string refused = refusal(c);
        if (!refused.empty()) return refused;
        if (c.faultOnMove) {
            c.faultOnMove = false;
            c.encoderError = true;
        }
        settle(c, t);
        double start = c.where(t);
        double wanted = to;
        if (c.hasTravel) to = std::fmax(c.low, std::fmin(c.high, to));
        c.clipped = to != wanted;
        if (c.isWheel) {
            bool hit = false;
            to = sim_stage::wheel_stop(c.wheel, c.limitMask, start + c.wheelShift,
                                       to + c.wheelShift, &hit) -
                 c.wheelShift;
            c.inputStop = hit;
        }
        if (c.isFullStep)
            to = sim_stage::full_step_stop(c.fullStep, c.limitMask, c.encoder, start + c.wheelShift,
                                           to + c.wheelShift) -
                 c.wheelShift;
        to = std::fmax(c.softLeft, std::fmin(c.softRight, to));
        c.from = start;
        c.position = start;
        c.target = to;
        c.moveStart = t;
        c.moveEnd = t + std::fabs(to - start) / c.velocity() * 1000.0;
        return "~";
    }

    std::string answer(const std::string& line) {
        double t = now_ms();
        auto injected_reply = injected.find(line);
        if (injected_reply != injected.end()) return injected_reply->second;
        if (line == "ver") return "~Quietstep simulator 5.20";
        if (line == "ECHO,OFF" || line == "WNV,TBK") return "~";
        if (line == "INIT") return "~";
        if (line == "S") {
            for (int n = 1; n <= kChannels; ++n) stop(ch[n], t);
            return "~";
        }
        auto f = split(line);
        const std::string& word = f[0];
        int n = f.size() > 1 ? std::atoi(f[1].c_str()) : 0;
        if (word == "SYSINF") return "~1," + firmware + ",15";
        if (word == "PWR") {
            if (f.size() != 3 || n < 11 || n > 15) return "!C invalid output";
            if (!outputs.write(n, std::atof(f[2].c_str()), t)) return "!C output fault";
            power[n] = std::atof(f[2].c_str());
            if (ch[n].isTurret) {
                sim_stage::Turret& r = ch[n].turret;
                int before = r.drive;
                r.power(power[n], t, ch[n].limitMask);
                if (before != 0 && r.drive == 0 && outputs.log) {
                    std::fprintf(outputs.log, "# turret %d at %d\n", n, r.position());
                    std::fflush(outputs.log);
                }
            }
            return "~";
        }
        if (word == "rtlog") {
            if (f.size() != 3 || n < 1 || n > kChannels) return "!C";
            int count = std::atoi(f[2].c_str());
            rtlog.clear();
            for (int i = 0; i < count; ++i) rtlog.push_back(fmt("%.3f", ch[n].where(t) + i));
            rtlog.push_back("END");
            return "~" + std::to_string(count);
        }
        if (word.size() > 1 && word[0] == 'S' &&
            std::isdigit(static_cast<unsigned char>(word[1]))) {
            int c = std::atoi(word.c_str() + 1);
            if (c < 1 || c > kChannels || ch[c].eprom <= 0) return "!C";
            stop(ch[c], t);
            return "~";
        }
        if (n < 1 || n > kChannels || ch[n].eprom <= 0) return "!C invalid channel";
        Channel& c = ch[n];
        std::string id = std::to_string(n) + ",";
        std::string v = f.size() > 2 ? f[2] : "";
        if (word == "RVER") return "~" + id + fmt("%.2f", c.eprom);
        if (word == "MA" && f.size() == 3) return move(n, std::atof(v.c_str()), t);
        if (word == "MR" && f.size() == 3) {
            // Relative to the target: a move in progress goes on to the new
            // one, and a zero move leaves it as it is.
            double distance = std::atof(v.c_str());
            if (distance != 0.0) return move(n, c.target + distance, t);
            std::string refused = refusal(c);
            return refused.empty() ? "~" : refused;
        }
        if (word == "HOME" && c.isTurret) {
            c.turret.home(t, c.limitMask);
            return "~";
        }
        if (word == "HOME" || word == "RES" || word == "P" || word == "U") {
            if (word == "HOME") move(n, c.hasTravel ? c.low : 0.0, t);
            return "~";
        }
        if (word == "RP") return "~" + id + fmt("%.3f", c.where(t));
        if (word == "WP" && f.size() == 3) {
            settle(c, t);
            double physical = c.where(t) + c.wheelShift;
            c.position = c.target = c.from = std::atof(v.c_str());
            if (c.isWheel || c.isFullStep) c.wheelShift = physical - c.position;
            c.moveEnd = 0;
            return "~";
        }
        if (word == "RBUSY") return "~" + id + (c.busy(t) ? "1" : "0");
        if (word == "RS") {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%X", status(c, t));
            return "~" + id + hex;
        }
        if (word == "WAL" && f.size() == 3) {
            c.softLeft = std::atof(v.c_str());
            c.values["AL"] = v;
            return "~";
        }
        if (word == "WAR" && f.size() == 3) {
            c.softRight = std::atof(v.c_str());
            c.values["AR"] = v;
            return "~";
        }
        if (word == "WLIME" && f.size() == 3) {
            if (c.isTurret) c.turret.mask_written(t, c.limitMask);
            c.limitMask = std::atoi(v.c_str());
            return "~";
        }
        if (word == "WENCE" && f.size() == 3) {
            c.encoder = v == "ON";
            return "~";
        }
        if (word == "WENCC" && f.size() == 3) {
            c.encoderCounts = std::atoi(v.c_str());
            return "~";
        }
        if (word == "RENCC") return "~" + id + std::to_string(c.encoderCounts);
        if (word == "DENCC") {
            c.encoderCounts = c.measured;
            return "~" + id + std::to_string(c.measured);
        }
        if (word == "DENCCN") {
            c.measurePolls = 2;
            return "~";
        }
        if (word == "RENCCN") {
            if (c.measurePolls > 0) {
                --c.measurePolls;
                return "~" + id + "-1";
            }
            c.encoderCounts = c.measured;
            return "~" + id + std::to_string(c.measured);
        }
        if (word == "RSTENC") {
            sim_stage::full_step_reset_encoder(c.fullStep);
            return "~";
        }
        if (word == "RDIO") return "~" + id + std::to_string(c.hasTravel ? 3 : 0);
        if (word == "RREG" && f.size() == 3) return "~" + id + "0";
        if (word == "SHUTE" || word == "SHUTD") return "~";
        // Stored values: "W<key>,ch,value" and "R<key>,ch" (table-indexed keys
        // carry the index: "WV3,2,1.5" / "RV3,2").
        if (word.size() > 1 && word[0] == 'W' && f.size() == 3) {
            c.values[word.substr(1)] = v;
            return "~";
        }
        if (word.size() > 1 && word[0] == 'R' && f.size() == 2) {
            auto it = c.values.find(word.substr(1));
            if (it == c.values.end()) return "!C no value";
            return "~" + id + it->second;
        }
        return "!C unknown command";
    }

    void stop(Channel& c, double t) {
        double p = c.where(t);
        c.position = c.target = c.from = p;
        c.moveEnd = 0;
    }
};

// Publishes the channel positions for other peers (--state-file).
struct StateFile {
    std::string path;
    std::vector<double> written;

    void update(Controller& sim) {
        if (path.empty()) return;
        double t = now_ms();
        std::vector<double> now;
        for (int n = 1; n <= kChannels; ++n) now.push_back(sim.ch[n].where(t));
        if (now == written) return;
        std::string text;
        for (int n = 1; n <= kChannels; ++n)
            text += std::to_string(n) + " " + fmt("%.6f", now[n - 1]) + "\n";
        std::string temp = path + ".XXXXXX";
        int fd = mkstemp(temp.data());
        if (fd < 0) return;
        fchmod(fd, 0644);
        bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ok = close(fd) == 0 && ok;
        if (ok && rename(temp.c_str(), path.c_str()) == 0) {
            written = now;
            return;
        }
        unlink(temp.c_str());
    }
};

struct Options {
    std::string log;
    bool pty = false, silent = false, busyPoll = false;
    long silentAfter = -1;
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    Controller sim;
    StateFile state;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        std::string v = i + 1 < argc ? argv[i + 1] : "";
        auto channel_of = [](const std::string& s) {
            int n = std::atoi(s.c_str());
            return n >= 1 && n <= kChannels ? n : 0;
        };
        if (a == "--log") {
            o.log = v;
            ++i;
        } else if (a == "--state-file") {
            state.path = v;
            ++i;
        } else if (a == "--busy-poll") {
            o.busyPoll = true;
        } else if (a == "--pty") {
            o.pty = true;
        } else if (a == "--checksum") {
            sim.checksum = true;
        } else if (a == "--silent") {
            o.silent = true;
        } else if (a == "--silent-after") {
            o.silentAfter = std::atol(v.c_str());
            ++i;
        } else if (a == "--cks-errors") {
            sim.cksErrors = std::atoi(v.c_str());
            ++i;
        } else if (a == "--positioning-error") {
            sim.positioningError = true;
        } else if (a == "--eprom" || a == "--measured") {
            size_t eq = v.find('=');
            int n = channel_of(v);
            if (n && eq != std::string::npos) {
                if (a == "--eprom")
                    sim.ch[n].eprom = std::atof(v.c_str() + eq + 1);
                else
                    sim.ch[n].measured = std::atoi(v.c_str() + eq + 1);
            }
            ++i;
        } else if (a == "--inject" || a == "--cks-errors-on") {
            size_t eq = v.find('=');
            if (eq != std::string::npos) {
                if (a == "--inject")
                    sim.injected[v.substr(0, eq)] = v.substr(eq + 1);
                else
                    sim.cksErrorsOn[v.substr(0, eq)] = std::atoi(v.c_str() + eq + 1);
            }
            ++i;
        } else if (a == "--absent") {
            if (int n = channel_of(v)) sim.ch[n].eprom = -1;
            ++i;
        } else if (a == "--encoder-error") {
            if (int n = channel_of(v)) sim.ch[n].encoderError = true;
            ++i;
        } else if (a == "--encoder-fault-on-move") {
            if (int n = channel_of(v)) sim.ch[n].faultOnMove = true;
            ++i;
        } else if (a == "--stuck-limit") {
            if (int n = channel_of(v)) sim.ch[n].stuckLimit = true;
            ++i;
        } else if (a == "--refuse-moves") {
            if (int n = channel_of(v)) sim.ch[n].refuseMoves = true;
            ++i;
        } else if (a == "--wheel") {
            int n = channel_of(v);
            size_t eq = v.find('=');
            if (!n || eq == std::string::npos ||
                !sim_stage::parse_wheel(v.substr(eq + 1), &sim.ch[n].wheel)) {
                std::fprintf(stderr, "sim_stage_motor: bad --wheel %s\n", v.c_str());
                return 2;
            }
            sim.ch[n].isWheel = true;
            ++i;
        } else if (a == "--full-step") {
            int n = channel_of(v);
            size_t eq = v.find('=');
            if (!n || eq == std::string::npos ||
                !sim_stage::parse_full_step(v.substr(eq + 1), &sim.ch[n].fullStep)) {
                std::fprintf(stderr, "sim_stage_motor: bad --full-step %s\n", v.c_str());
                return 2;
            }
            sim.ch[n].isFullStep = true;
            ++i;
        } else if (a == "--lamp" || a == "--concentrator" || a == "--refuse-output") {
            int n = std::atoi(v.c_str());
            if (n < 11 || n > 15) {
                std::fprintf(stderr, "sim_stage_motor: bad output %s\n", v.c_str());
                return 2;
            }
            if (a == "--refuse-output")
                sim.outputs.refuse[n] = true;
            else
                sim.outputs.kind[n] =
                    a == "--lamp" ? sim_stage::Outputs::kLamp : sim_stage::Outputs::kConcentrator;
            ++i;
        } else if (a == "--firmware") {
            sim.firmware = v;
            ++i;
        } else if (a == "--turret" || a == "--turret-stuck") {
            int n = std::atoi(v.c_str());
            if (n < 11 || n > 15) {
                std::fprintf(stderr, "sim_stage_motor: bad turret channel %s\n", v.c_str());
                return 2;
            }
            sim.ch[n].isTurret = true;
            size_t eq = v.find('=');
            if (a == "--turret-stuck")
                sim.ch[n].turret.stuck = true;
            else if (eq != std::string::npos)
                sim.ch[n].turret.rotor = std::atof(v.c_str() + eq + 1);
            ++i;
        } else if (a == "--no-switch") {
            if (int n = channel_of(v)) sim.ch[n].wheel.noSwitch = true;
            ++i;
        } else if (a == "--travel") {
            int n = channel_of(v);
            size_t eq = v.find('='), colon = v.find(':');
            if (n && eq != std::string::npos && colon != std::string::npos) {
                sim.ch[n].hasTravel = true;
                sim.ch[n].low = std::atof(v.c_str() + eq + 1);
                sim.ch[n].high = std::atof(v.c_str() + colon + 1);
            }
            ++i;
        } else {
            std::fprintf(stderr, "sim_stage_motor: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    sim::install_stop_signals();
    // The nice value of the controller's scans; refused without the right.
    if (o.busyPoll) setpriority(PRIO_PROCESS, 0, -15);

    FILE* log = o.log.empty() ? stdout : std::fopen(o.log.c_str(), "w");
    if (!log) {
        std::fprintf(stderr, "sim_stage_motor: cannot write %s\n", o.log.c_str());
        return 1;
    }
    sim.outputs.log = log;
    long commands = 0;
    auto quiet = [&] { return o.silent || (o.silentAfter >= 0 && commands > o.silentAfter); };
    auto record = [&](const std::string& text) {
        std::fprintf(log, "%.3f %s\n", now_ms(), text.c_str());
        std::fflush(log);
        ++commands;
    };

    if (o.pty) {
        int master = -1, slave = -1;
        char name[256];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
            std::perror("sim_stage_motor: openpty");
            return 1;
        }
        // No echo or line processing on the pty itself: the sim echoes.
        termios raw{};
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        std::fprintf(log, "# pty %s\n", name);
        std::fflush(log);
        std::string frame;
        auto send = [&](const std::string& s) {
            if (write(master, s.data(), s.size()) < 0) return;
        };
        state.update(sim);
        while (!g_stop) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) {
                state.update(sim);
                continue;
            }
            char buffer[256];
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) continue;
            for (ssize_t i = 0; i < n; ++i) {
                frame += buffer[i];
                if (buffer[i] != '\r') continue;
                std::string text = frame.substr(0, frame.size() - 1);
                record(text);
                std::string received = frame;
                frame.clear();
                if (quiet()) continue;
                send(received);
                size_t comma = text.find(',');
                std::string command = comma == std::string::npos ? "" : text.substr(comma + 1);
                bool framed = comma != std::string::npos &&
                              std::atoi(text.c_str()) == static_cast<int>(command.size() + 1);
                std::string reply;
                int& pending = sim.cksErrorsOn[command];
                if (!framed || sim.cksErrors > 0 || pending > 0) {
                    if (framed && sim.cksErrors > 0)
                        --sim.cksErrors;
                    else if (framed)
                        --pending;
                    reply = "!S check-sum error";
                } else {
                    reply = sim.answer(command);
                }
                state.update(sim);
                send(reply + "\n");
                if (command.rfind("rtlog,", 0) == 0 && reply[0] == '~') {
                    while (!sim.rtlog.empty()) {
                        send(sim.rtlog.front() + "\n");
                        sim.rtlog.pop_front();
                    }
                }
            }
        }
        close(slave);
        close(master);
        if (log != stdout) std::fclose(log);
        return 0;
    }

    std::string error;
    int listener = ct::usb::listen_device(kIdentity, 0, &error);
    if (listener < 0) {
        std::fprintf(stderr, "sim_stage_motor: %s\n", error.c_str());
        return 1;
    }
    std::string socket = ct::usb::socket_path(kIdentity, 0);
    std::fprintf(log, "# listening %s\n", socket.c_str());
    std::fflush(log);
    int client = -1;
    std::vector<char> buffer(ct::usb::kMaxTransfer);
    state.update(sim);
    while (!g_stop) {
        ct::usb::Status status;
        int err = 0;
        state.update(sim);
        if (client < 0) {
            pollfd p{listener, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) client = accept(listener, nullptr, nullptr);
            continue;
        }
        long n = ct::usb::receive_packet(client, buffer.data(), buffer.size(), o.busyPoll ? 0 : 50,
                                         &status, &err);
        if (n < 0) {
            if (status == ct::usb::Status::timed_out) continue;
            close(client);
            client = -1;
            continue;
        }
        std::string reply;
        if (n == 0) {
            if (quiet()) continue;
            if (sim.rtlog.empty()) {
                reply = "";
            } else {
                reply = sim.rtlog.front();
                sim.rtlog.pop_front();
            }
            ct::usb::send_packet(client, reply.data(), reply.size(), &err);
            continue;
        }
        std::string line(buffer.data(), static_cast<size_t>(n));
        bool terminated = line.back() == '\r';
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        record(line);
        if (quiet()) continue;
        if (sim.checksum) {
            if (line == "8,CKS,OFF") {
                sim.checksum = false;
                reply = "~";
            } else {
                reply = "!S check-sum mode";
            }
        } else {
            reply = terminated ? sim.answer(line) : "!C unterminated";
        }
        state.update(sim);
        ct::usb::send_packet(client, reply.data(), reply.size(), &err);
    }
    if (client >= 0) close(client);
    close(listener);
    unlink(socket.c_str());
    if (log != stdout) std::fclose(log);
    return 0;
}
