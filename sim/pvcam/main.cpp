// sim_pvcam: simulated Photometrics cameras behind the PVCAM-style library
// of ct_camera_sdk (the socket "$MC770_CAMERA_DIR/pvcam"), with a
// time-stamped log of every request.
//
//   sim_pvcam --log FILE --cameras FILE [--instant] [--trigger-line NAME]
//             [--irq-line NAME] [--fail-tmp] [--fail-tmp-file PATH]
//             [--fail-start N] [--stage-state PATH] [--stall-file PATH]
//             [--prerender] [--frame-dir DIR]
//
// The cameras file describes one camera per block; a block starts with
// "camera <name>" and holds "key values" lines:
//   chip <text>                   sensor (CCD) name
//   sensor <columns> <rows>
//   pixel_dist <ser nm> <par nm>  pixel distances (default 6450 6450)
//   pixel_size <ser nm> <par nm>  pixel sizes (default the distances)
//   speeds <ns>...                one speed-table entry per pixel time
//   max_gain <n>  bits <n>        of every speed-table entry (3, 12)
//   temp <cold> <hot>             set-point range, 0.01 degC (-3000 2500)
//   fwell <electrons>  firmware <0xMMmm>  circ <0|1>
//   em <maximum EM gain setting>  the camera has an EM read-out port
//   scene <word>...               the scene (sim/scene.hpp words)
// Frames take their exposure time and then a read-out of columns x rows x
// pixel time; --instant completes them at once (the frames of a
// camera-timed sequence one after another, each between two requests).
// Exposure modes 1 and 2 of a continuous acquisition start a frame on each
// rising edge of the signal line --trigger-line (default "dio_out") and
// post an edge on --irq-line (default "dio_irq") when its read-out ends; in
// mode 2 (bulb) not before the line's falling edge. A closed shutter (open mode
// 0) gives dark frames. Frame k (from 1 per camera) uses the scene seed k.
// --fail-tmp refuses every read of the sensor temperature, --fail-tmp-file
// every read while the file PATH exists (so a test can switch at run
// time); --fail-start N refuses the first N sequence starts. --stage-state
// names sim_stage_motor's state file: a scene's specimen is seen from the
// stage position read when a frame starts. While the file --stall-file
// names exists, camera-timed exposures never end. --prerender renders a set
// of kPrerendered frames per read-out, exposure and shutter state once and
// serves frame k from entry k modulo the set (for throughput runs;
// specimens still render). --frame-dir keeps a copy of every frame written,
// its pixels as they stand in the frame memory, in DIR/frame_<handle>_<k>.raw.
//
// Log lines: "# listening <path>" first, then "<ms> <request>" and
// "<ms> frame <handle> <k> <exposure> <light|dark>".

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sim/peer.hpp"
#include "sim/scene.hpp"
#include "sim/signal_line.hpp"

namespace {

using sim::now_ms;

struct Camera {
    // Name and chip may contain spaces; load_cameras takes the rest of the line for both.
    std::string name, chip;
    int columns = 512, rows = 512;
    int pixDist[2] = {6450, 6450};
    // Negative means "not given"; load_cameras then copies pixDist once the whole file is read.
    int pixSize[2] = {-1, -1};
    // One pixel time in ns per speed-table entry; values["spd_num"] is the index into it.
    std::vector<int> speeds{100};
    int maxGain = 3, bits = 12;
    int cold = -3000, hot = 2500;
    long fwell = 18000;
    int firmware = 0x0102, circ = 1, em = 0;
    sim::Scene scene;
    // State the library sets.
    std::map<std::string, long> values;
    bool open = false;
    // Numbers the frames across sequences: starting a sequence or closing the camera does not
    // reset it, so the k in the log and in the scene seed keeps rising.
    long frames = 0;
    // Sequence.
    sim::Readout readout;
    // mode comes from the setup requests; on_trigger acts on modes 1 and 2 only, and only in a
    // continuous acquisition.
    int exposures = 1, mode = 0;
    // In seconds, while the requests and values["exp_ms"] carry milliseconds.
    double exposure = 0;
    // frameBytes follows the region last set up, at two bytes per pixel; seqBytes is that times
    // the number of exposures.
    long seqBytes = 0, frameBytes = 0;
    // The camera owns this descriptor and the mapping made from it. Both outlive a finished or
    // aborted sequence, so that the next start can reuse them, and go in release_mem.
    int memFd = -1;
    unsigned char* mem = nullptr;
    std::size_t memSize = 0;
    bool running = false, continuous = false;
    double started = 0;           // monotonic ms
    // Counts on without wrapping in a ring; finish_triggered derives the slot from it.
    int done = 0;                 // frames written in this sequence or ring
    long latest = -1;             // ring offset of the newest frame
    // Kept in trigger order. A negative entry is a bulb frame still waiting for the falling edge,
    // its magnitude being the earliest end time.
    std::vector<double> pending;  // triggered frames: end times
    sim::StagePosition stage;     // where the stage was when the frame started
    // --prerender: the sets rendered so far, by read-out, exposure and shutter.
    std::map<std::string, std::vector<std::vector<std::uint16_t>>> prerendered;
};

// Frames 1 to 8 fill entries 0 to 7 with scene seeds 1 to 8; frame 9 is served from entry 0 again.
constexpr int kPrerendered = 8;

struct Sim {
    // Filled by load_cameras and not resized afterwards. Handles are positions in this vector plus
    // one, and write_frame works a handle out from the element's address.
    std::vector<Camera> cameras;
    FILE* log = nullptr;
    bool instant = false, failTmp = false, prerender = false;
    std::string stageState, stallFile, failTmpFile, frameDir;
    // Starts still to be refused, counted down by start_seq requests of all cameras together;
    // start_cont does not touch it.
    long failStart = 0;
    std::string irqLine = "dio_irq";
};

// Flushes after each line, so that another process following the log sees a request or frame as
// soon as it is logged.
void logf(Sim& s, const std::string& text) {
    std::fprintf(s.log, "%.3f %s\n", now_ms(), text.c_str());
    std::fflush(s.log);
}

// Works in two passes: the lines fill the newest camera in whatever order they come, then a loop
// over all cameras sets the defaults that depend on other keys. Returns false with a reason in
// *error at the first bad line.
bool load_cameras(const std::string& path, Sim* s, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        // Blank lines fail the extraction and are skipped like "#" comments.
        if (!(words >> key) || key[0] == '#') continue;
        if (key == "camera") {
            s->cameras.emplace_back();
            std::getline(words >> std::ws, s->cameras.back().name);
            continue;
        }
        // The lines below write to cameras.back(), which needs at least one camera.
        if (s->cameras.empty()) {
            *error = "\"" + key + "\" before the first camera";
            return false;
        }
        Camera& c = s->cameras.back();
        if (key == "chip")
            std::getline(words >> std::ws, c.chip);
        else if (key == "sensor")
            words >> c.columns >> c.rows;
        else if (key == "pixel_dist")
            words >> c.pixDist[0] >> c.pixDist[1];
        else if (key == "pixel_size")
            words >> c.pixSize[0] >> c.pixSize[1];
        else if (key == "speeds") {
            // Drops the default entry of 100 ns, so that the first listed time becomes entry 0.
            c.speeds.clear();
            for (int v; words >> v;) c.speeds.push_back(v);
        } else if (key == "max_gain")
            words >> c.maxGain;
        else if (key == "bits")
            words >> c.bits;
        else if (key == "temp")
            words >> c.cold >> c.hot;
        else if (key == "fwell")
            words >> c.fwell;
        else if (key == "firmware") {
            // Read as text and converted with base 0, because a stream reading an int in its
            // default decimal mode would stop at the x of "0x0102".
            std::string v;
            words >> v;
            c.firmware = static_cast<int>(std::strtol(v.c_str(), nullptr, 0));
        } else if (key == "circ")
            words >> c.circ;
        else if (key == "em")
            words >> c.em;
        else if (key == "scene") {
            for (std::string w; words >> w;)
                if (!sim::parse_scene_word(&c.scene, w.c_str())) {
                    *error = "bad scene word " + w;
                    return false;
                }
        } else {
            *error = "unknown key " + key;
            return false;
        }
    }
    // Has to wait until the whole file is read, since "bits" or "pixel_dist" may come after the
    // lines that depend on them.
    for (Camera& c : s->cameras) {
        if (c.pixSize[0] < 0) c.pixSize[0] = c.pixDist[0], c.pixSize[1] = c.pixDist[1];
        // Besides holding the defaults, this map decides which plain "set" keys are known: a key
        // without an entry is refused. "get" falls back on it too.
        c.values = {{"clear_mode", 0}, {"clear_cycles", 2},   {"tmp_setpoint", 0},
                    {"tmp", 2000},     {"shtr_open_mode", 1}, {"shtr_open_dly", 10},
                    {"retries", 3000}, {"timeout", 2500},     {"spd_num", 0},
                    {"spd_gain", 1},   {"pmode", 0},          {"port", 0},
                    {"em_gain", 1},    {"close_dly", 20}};
        // The brightest pixel value for the bit depth: 12 bits give (1 << 12) - 1 = 4095, and 16
        // bits or more are held at 65535 because pixels are 16 bits wide.
        c.scene.fullScale = c.bits >= 16 ? 65535 : (1 << c.bits) - 1;
    }
    return true;
}

// Returns the listening descriptor, or -1 with the reason in *error. The path is unlinked before
// the bind, because a socket file left by an earlier run would make bind fail.
int listen_socket(const std::string& path, std::string* error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating zero has to fit in sun_path as well, so a path exactly as long as the array
    // is refused.
    if (path.size() >= sizeof address.sun_path) {
        *error = "socket path too long: " + path;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    // SOCK_SEQPACKET keeps message boundaries, which lets receive treat one message as one request
    // without any framing.
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0) {
        *error = "cannot listen on " + path + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

// Ends the camera's hold on the frame memory. The fields go back to their empty values, so a
// second call does nothing and write_frame sees that there is nowhere to write.
void release_mem(Camera& c) {
    if (c.mem) ::munmap(c.mem, c.memSize);
    if (c.memFd >= 0) ::close(c.memFd);
    c.mem = nullptr;
    c.memFd = -1;
    c.memSize = 0;
}

// Read-out time of the current region at the selected speed. For 512 x 512 pixels at 100 ns:
// 262144 * 100 * 1e-6 = 26.2 ms. Binned pixels count once, as readout holds the binned size.
double readout_ms(const Camera& c) {
    int entry = static_cast<int>(c.values.at("spd_num"));
    // An index past the table is held at the last entry.
    double ns = c.speeds.empty() ? 100 : c.speeds[std::min<size_t>(entry, c.speeds.size() - 1)];
    return static_cast<double>(c.readout.columns) * c.readout.rows * ns * 1e-6;
}

// Time from the start of one frame to its end, in ms. With --instant it is 0, which makes every
// frame due at once wherever end times are compared.
double frame_ms(const Sim& s, const Camera& c) {
    return s.instant ? 0.0 : c.exposure * 1000.0 + readout_ms(c);
}

// Renders frame `slot` of the shared memory.
void write_frame(Sim& s, Camera& c, std::size_t offset) {
    // Without memory, or when the frame would run past its end, nothing is written; such a frame
    // takes no number and leaves no log line.
    if (!c.mem || offset + c.frameBytes > c.memSize) return;
    const bool light = c.values["shtr_open_mode"] != 0;
    long k = ++c.frames;
    auto* out = reinterpret_cast<std::uint16_t*>(c.mem + offset);
    // A specimen depends on the stage position, which is not part of the key below, so scenes with
    // one are rendered afresh each time.
    if (s.prerender && c.scene.specimen.kind == sim::SpecimenKind::None) {
        // Everything that varies the cached image besides the scene and the entry: region,
        // binning, exposure and shutter. Anything new that changes the picture must be added here,
        // or stale frames would be served.
        char key[160];
        std::snprintf(key, sizeof key, "%d %d %d %d %d %d %.6f %d", c.readout.x0, c.readout.y0,
                      c.readout.columns, c.readout.rows, c.readout.binX, c.readout.binY, c.exposure,
                      light ? 1 : 0);
        // Each entry is rendered when first served, so that no request
        // waits for the whole set.
        auto& set = c.prerendered[key];
        if (set.empty()) set.resize(kPrerendered);
        // k starts at 1, so frame 1 uses entry 0, frame 8 entry 7 and frame 9 entry 0 again.
        const std::size_t entry = static_cast<std::size_t>((k - 1) % kPrerendered);
        auto& frame = set[entry];
        if (frame.empty()) {
            frame.resize(static_cast<std::size_t>(c.readout.columns) * c.readout.rows);
            sim::render_frame(c.scene, c.readout, c.exposure, light,
                              static_cast<std::uint64_t>(entry + 1), frame.data());
        }
        std::memcpy(out, frame.data(),
                    std::min(frame.size() * 2, static_cast<std::size_t>(c.frameBytes)));
    } else {
        sim::render_frame(c.scene, c.readout, c.exposure, light, static_cast<std::uint64_t>(k),
                          c.stage, c.columns, c.rows, out);
    }
    // Gives the handle the client knows, which holds only while c is an element of s.cameras and
    // not a copy.
    const int handle = static_cast<int>(&c - &s.cameras[0]) + 1;
    if (!s.frameDir.empty()) {
        const std::string path =
            s.frameDir + "/frame_" + std::to_string(handle) + "_" + std::to_string(k) + ".raw";
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            // Taken from the shared memory rather than from the renderer's output, so the file
            // shows what the client can read. A file that cannot be opened is passed over and the
            // frame still counts.
            std::fwrite(out, 1, static_cast<std::size_t>(c.frameBytes), f);
            std::fclose(f);
        }
    }
    char text[128];
    std::snprintf(text, sizeof text, "frame %d %ld %.4f %s", handle, k, c.exposure,
                  light ? "light" : "dark");
    logf(s, text);
}

// Writes the frames of a camera-timed sequence that are due.
void advance(Sim& s, Camera& c) {
    if (!c.running || c.continuous) return;
    if (!s.stallFile.empty() && ::access(s.stallFile.c_str(), F_OK) == 0) return;
    // Deadlines are multiples of the frame time counted from the start, so a late call does not
    // shift later frames. With 76.2 ms per frame they fall at 76.2, 152.4 and 228.6 ms; a first
    // call at 160 ms writes two frames at once.
    const double per = frame_ms(s, c);
    while (c.done < c.exposures && sim::monotonic_ms() >= c.started + per * (c.done + 1)) {
        write_frame(s, c, static_cast<std::size_t>(c.done) * c.frameBytes);
        ++c.done;
        if (s.instant) break;  // one at a time, between requests
    }
}

// True while an instant camera-timed sequence has frames still to come.
bool instant_work(const Sim& s) {
    if (!s.instant) return false;
    for (const Camera& c : s.cameras)
        if (c.running && !c.continuous && c.done < c.exposures) return true;
    return false;
}

// Reads "s1 s2 sbin p1 p2 pbin" with both ends inclusive. Columns 0 to 511 binned by 2 give 256;
// columns 0 to 510 give 511 / 2 = 255, the odd last column being dropped. The camera's region
// changes only if all checks pass.
bool parse_region(std::istringstream& in, Camera& c) {
    int s1, s2, sb, p1, p2, pb;
    if (!(in >> s1 >> s2 >> sb >> p1 >> p2 >> pb)) return false;
    if (sb < 1 || pb < 1 || s1 > s2 || p1 > p2 || s2 >= c.columns || p2 >= c.rows) return false;
    c.readout = {s1, p1, (s2 - s1 + 1) / sb, (p2 - p1 + 1) / pb, sb, pb};
    // Two bytes per binned pixel: 256 x 256 gives 131072 bytes.
    c.frameBytes = 2L * c.readout.columns * c.readout.rows;
    return true;
}

// Answers one request with "0", optionally followed by a value, or with "1" and a reason.
// Ownership of passed_fd moves to the camera only when a start request succeeds; otherwise the
// main loop closes it, going by the first character of the reply.
std::string handle_request(Sim& s, const std::string& text, int passed_fd) {
    std::istringstream in(text);
    std::string verb;
    in >> verb;
    auto bad = [](const std::string& why) { return "1 " + why; };
    if (verb == "init" || verb == "init_seq" || verb == "uninit") return "0";
    if (verb == "name") {
        // Camera names are asked for by index from 0, unlike handles, which start at 1.
        size_t n = 0;
        in >> n;
        if (n >= s.cameras.size()) return bad("no camera " + std::to_string(n));
        return "0 " + s.cameras[n].name;
    }
    if (verb == "open") {
        std::string name;
        // Takes the rest of the request, so names with spaces match.
        std::getline(in >> std::ws, name);
        for (size_t i = 0; i < s.cameras.size(); ++i)
            if (s.cameras[i].name == name) {
                s.cameras[i].open = true;
                // Index 0 becomes handle 1, which leaves 0 free for the library-wide queries
                // below.
                return "0 " + std::to_string(i + 1);
            }
        return bad("no camera named " + name);
    }
    int handle = 0;
    // Has to come before the handle check, which refuses handle 0.
    if (verb == "get" && text.rfind("get 0 ", 0) == 0) {
        std::string key;
        in >> handle >> key;
        if (key == "total") return "0 " + std::to_string(s.cameras.size());
        if (key == "lib_version") return "0 784";
        if (key == "ddi_version") return "0 512";
        return bad("unknown query " + key);
    }
    in >> handle;
    // From here on every request needs the handle of an open camera.
    if (handle < 1 || handle > static_cast<int>(s.cameras.size()) || !s.cameras[handle - 1].open)
        return bad("invalid camera handle " + std::to_string(handle));
    Camera& c = s.cameras[handle - 1];
    if (verb == "close") {
        c.open = false;
        release_mem(c);
        return "0";
    }
    if (verb == "get") {
        std::string key;
        in >> key;
        if (key == "param") {
            std::string ids;
            int attr = 0;
            in >> ids >> attr;
            // Base 0 accepts the identifier in hexadecimal or decimal.
            long id = std::strtol(ids.c_str(), nullptr, 0);
            bool avail = true;
            // Values for a plain read-write number; each case overrides only what differs. They
            // are collected first and the requested attribute is picked out after the switch.
            long current = 0, max = 0, count = 1, type = 6, access = 3;
            switch (id) {
                case 0x06020214:
                    current = c.firmware;
                    max = 0xffff;
                    break;
                case 0x0D020081:
                    // The only text answer here; the other attributes of this parameter go through
                    // the numeric path below.
                    if (attr == 0) return "0 " + c.chip;
                    type = 13;
                    break;
                case 0x06020207:
                    current = c.values["close_dly"];
                    max = 10000;
                    break;
                case 0x0902020C:
                    // Not among the defaults of load_cameras; the lookup creates it as 0 when it
                    // has not been set.
                    current = c.values["pclock"];
                    max = 5;
                    type = 9;
                    break;
                case 0x06030001:
                    current = c.values["exp_ms"];
                    max = 65535;
                    break;
                case 0x090200F7:
                    current = c.values["port"];
                    // The second port exists only on a camera with an "em" line.
                    count = c.em ? 2 : 1;
                    type = 9;
                    break;
                case 0x06020219:
                    avail = c.em > 0;
                    current = c.values["em_gain"];
                    max = c.em;
                    break;
                case 0x0B02021D:
                    avail = c.em > 0;
                    type = 11;
                    break;
                case 0x0B03012B:
                    current = c.circ;
                    type = 11;
                    break;
                default:
                    return bad("unknown parameter " + ids);
            }
            // Must precede the check below, so that a client can ask whether a parameter exists
            // without getting an error.
            if (attr == 8) return "0 " + std::to_string(avail ? 1 : 0);
            if (!avail) return bad("parameter " + ids + " not available");
            long v = attr == 0   ? current
                     : attr == 1 ? count
                     : attr == 2 ? type
                     : attr == 4 ? max
                     : attr == 7 ? access
                                 : 0;
            return "0 " + std::to_string(v);
        }
        if (key == "enum") {
            std::string ids;
            int entry = 0;
            in >> ids >> entry;
            // The entry's value equals its index: 0, and 1 as well on an EM camera.
            if (std::strtol(ids.c_str(), nullptr, 0) != 0x090200F7 || entry > (c.em ? 1 : 0))
                return bad("no enumeration entry " + std::to_string(entry));
            return "0 " + std::to_string(entry);
        }
        // The file is looked up on each read, so creating or removing it takes effect with the
        // next request.
        if (key == "tmp" &&
            (s.failTmp || (!s.failTmpFile.empty() && ::access(s.failTmpFile.c_str(), F_OK) == 0)))
            return bad("temperature read failed");
        if (key == "ser_size") return "0 " + std::to_string(c.columns);
        if (key == "par_size") return "0 " + std::to_string(c.rows);
        if (key == "pix_ser_dist") return "0 " + std::to_string(c.pixDist[0]);
        if (key == "pix_par_dist") return "0 " + std::to_string(c.pixDist[1]);
        if (key == "pix_ser_size") return "0 " + std::to_string(c.pixSize[0]);
        if (key == "pix_par_size") return "0 " + std::to_string(c.pixSize[1]);
        if (key == "fwell") return "0 " + std::to_string(c.fwell);
        if (key == "tmp_hot") return "0 " + std::to_string(c.hot);
        if (key == "tmp_cold") return "0 " + std::to_string(c.cold);
        // The sensor counts as already at its set point: after setting -1000, the next read gives
        // -1000.
        if (key == "tmp") return "0 " + std::to_string(c.values["tmp_setpoint"]);
        if (key == "spd_entries") return "0 " + std::to_string(c.speeds.size());
        if (key == "spd_time") {
            size_t e = static_cast<size_t>(c.values["spd_num"]);
            return "0 " + std::to_string(c.speeds[std::min(e, c.speeds.size() - 1)]);
        }
        if (key == "spd_max_gain") return "0 " + std::to_string(c.maxGain);
        if (key == "spd_bits") return "0 " + std::to_string(c.bits);
        if (key == "seq_bytes") return "0 " + std::to_string(c.seqBytes);
        if (key == "dd_version" || key == "check" || key == "diags") return "0 1";
        // Other keys report the stored setting as it is; find is used so that an unknown query
        // does not create an entry.
        auto it = c.values.find(key);
        if (it == c.values.end()) return bad("unknown query " + key);
        return "0 " + std::to_string(it->second);
    }
    if (verb == "set") {
        std::string key, v;
        in >> key;
        if (key == "param") {
            std::string ids;
            in >> ids >> v;
            // Setting the exposure parameter changes c.exposure along with values["exp_ms"]: 250
            // gives 0.25 s. In a running triggered acquisition, edges that arrive afterwards get
            // end times based on the new exposure.
            long id = std::strtol(ids.c_str(), nullptr, 0);
            long value = std::strtol(v.c_str(), nullptr, 0);
            if (id == 0x06020207)
                c.values["close_dly"] = value;
            else if (id == 0x0902020C)
                c.values["pclock"] = value;
            else if (id == 0x06030001)
                c.values["exp_ms"] = value, c.exposure = value * 0.001;
            else if (id == 0x090200F7)
                c.values["port"] = value;
            else if (id == 0x06020219) {
                // An em of 0 means there is no EM port, and then every gain is refused.
                if (!c.em || value < 1 || value > c.em) return bad("EM gain out of range");
                c.values["em_gain"] = value;
            } else
                return bad("parameter " + ids + " is read-only");
            return "0";
        }
        in >> v;
        long value = std::strtol(v.c_str(), nullptr, 0);
        if (key == "tmp_setpoint" && (value < c.cold || value > c.hot))
            return bad("set point out of range");
        // Indices run from 0 to size - 1, whereas gains below run from 1 to maxGain inclusive.
        if (key == "spd_num" && (value < 0 || value >= static_cast<long>(c.speeds.size())))
            return bad("no speed-table entry " + v);
        if (key == "spd_gain" && (value < 1 || value > c.maxGain)) return bad("no gain index " + v);
        // Checked before the assignment, because operator[] would otherwise create an entry for
        // any key.
        if (!c.values.count(key)) return bad("unknown setting " + key);
        c.values[key] = value;
        return "0";
    }
    if (verb == "setup_seq") {
        int n = 0, mode = 0;
        long ms = 0;
        in >> n;
        // parse_region consumes its six numbers from the same stream, so mode and time are read
        // after it.
        if (n < 1 || !parse_region(in, c) || !(in >> mode >> ms)) return bad("invalid sequence");
        c.exposures = n;
        c.mode = mode;
        c.exposure = ms * 0.001;
        c.values["exp_ms"] = ms;
        // Tells the client how much frame memory to provide: 3 frames of 131072 bytes make 393216.
        c.seqBytes = c.frameBytes * n;
        c.continuous = false;
        return "0 " + std::to_string(c.seqBytes);
    }
    if (verb == "setup_cont") {
        int mode = 0, buffer_mode = 0;
        long ms = 0;
        if (!parse_region(in, c) || !(in >> mode >> ms >> buffer_mode))
            return bad("invalid acquisition");
        if (!c.circ) return bad("circular buffers not supported");
        c.mode = mode;
        c.exposure = ms * 0.001;
        c.continuous = true;
        return "0 " + std::to_string(c.frameBytes);
    }
    // Stands before the descriptor is looked at, so a refused start leaves the camera's state and
    // its old mapping alone.
    if (verb == "start_seq" && s.failStart > 0) {
        --s.failStart;
        return bad("the camera is busy");
    }
    if (verb == "start_seq" || verb == "start_cont") {
        if (passed_fd < 0) return bad("no frame memory");
        // The size comes from the file itself, not from the request.
        off_t size = ::lseek(passed_fd, 0, SEEK_END);
        struct stat now = {};
        struct stat before = {};
        // A descriptor number says nothing about which file it refers to, so device and inode are
        // compared. The size must match too, or the old mapping would not cover the file.
        if (c.mem && ::fstat(passed_fd, &now) == 0 && ::fstat(c.memFd, &before) == 0 &&
            now.st_dev == before.st_dev && now.st_ino == before.st_ino &&
            static_cast<size_t>(size) == c.memSize) {
            // The library's memory file again: keep its mapping.
            ::close(passed_fd);
            // Lets the lines below tell reuse from a new mapping: after release_mem c.memFd is -1,
            // which no passed descriptor equals.
            passed_fd = c.memFd;
        } else {
            release_mem(c);
        }
        void* base = passed_fd == c.memFd ? c.mem
                     : size > 0 ? ::mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE,
                                         MAP_SHARED, passed_fd, 0)
                                : MAP_FAILED;
        if (base == MAP_FAILED) {
            return bad("cannot map the frame memory");
        }
        c.memFd = passed_fd;
        c.mem = static_cast<unsigned char*>(base);
        c.memSize = static_cast<size_t>(size);
        c.running = true;
        c.continuous = verb == "start_cont";
        c.started = sim::monotonic_ms();
        // Read before the first frame can be written, since write_frame hands c.stage to the
        // renderer. It is read once per start, not once per frame.
        sim::read_stage_state(s.stageState.c_str(), &c.stage);
        c.done = 0;
        c.latest = -1;
        // Drops trigger times left from an earlier acquisition.
        c.pending.clear();
        // With --instant this writes the first frame before the reply goes out; the main loop adds
        // the others.
        if (!c.continuous) advance(s, c);
        return "0";
    }
    if (verb == "status") {
        if (!c.running) return "0 0 0";
        // Brings the frames up to date first, so the state and byte count below describe the
        // present moment.
        advance(s, c);
        long bytes = c.done * c.frameBytes;
        // running stays true after the last frame, so this state is reported until the client
        // sends finish, abort or another start.
        if (c.done >= c.exposures) return "0 3 " + std::to_string(bytes);
        // Time spent in the current frame. With a 50 ms exposure and 26.2 ms read-out, 60 ms after
        // the start gives state 2 (past the exposure) and 0 bytes; at 100 ms one frame is done,
        // 23.8 ms have passed in the next and the state is 1.
        double in_frame = sim::monotonic_ms() - c.started - frame_ms(s, c) * c.done;
        return std::string("0 ") + (in_frame < c.exposure * 1000.0 ? "1 " : "2 ") +
               std::to_string(bytes);
    }
    if (verb == "finish" || verb == "abort" || verb == "stop_cont") {
        // finish still writes what is due, abort does not. The mapping is kept in either case.
        if (verb == "finish") advance(s, c);
        c.running = false;
        // Triggered frames that have not ended are dropped, and no edge is posted for them.
        c.pending.clear();
        return "0";
    }
    if (verb == "latest") {
        if (!c.running || c.latest < 0) return bad("no frame has arrived");
        // A byte offset into the frame memory, not a frame number.
        return "0 " + std::to_string(c.latest);
    }
    return bad("unknown request " + verb);
}

// A trigger edge starts a frame on every camera in a triggered acquisition.
// In exposure mode 2 (bulb) the frame ends no earlier than the trigger's
// falling edge; it waits for it with its end time negated.
void on_trigger(Sim& s, int level) {
    const double now = sim::monotonic_ms();
    for (Camera& c : s.cameras) {
        if (!c.running || !c.continuous || (c.mode != 1 && c.mode != 2)) continue;
        if (level == 1)
            c.pending.push_back(c.mode == 2 ? -(now + frame_ms(s, c)) : now + frame_ms(s, c));
        else
            for (double& end : c.pending)
                if (end < 0) end = std::max(-end, now);
    }
}

// Writes triggered frames whose end time has passed, oldest first. A bulb frame still negative at
// the front also holds back those behind it, which keeps the frames in trigger order.
void finish_triggered(Sim& s) {
    const double now = sim::monotonic_ms();
    for (Camera& c : s.cameras) {
        while (!c.pending.empty() && c.pending.front() >= 0 && c.pending.front() <= now) {
            // Removed before the slot check, so that a frame that finds no room is dropped and the
            // loop can end.
            c.pending.erase(c.pending.begin());
            const long slots = c.frameBytes > 0 ? static_cast<long>(c.memSize) / c.frameBytes : 0;
            if (slots < 1) continue;
            // The memory is used as a ring: with room for 4 frames of 131072 bytes, c.done = 5
            // goes to slot 1, offset 131072.
            const long offset = (c.done % slots) * c.frameBytes;
            write_frame(s, c, static_cast<std::size_t>(offset));
            c.latest = offset;
            ++c.done;
            // Posted after the pixels and c.latest are in place, so a client woken by the edge
            // finds the new frame. The second call returns the line to low, ready for the next
            // rising edge.
            sim::post_edge(s.irqLine, "sim_pvcam", 1);
            sim::post_edge(s.irqLine, "sim_pvcam", 0);
        }
    }
}

// Reads one request and the descriptor that may come with it, -1 if none. The caller then owns
// that descriptor. Returns -1 when the peer has closed or the read fails, and also on an empty
// message.
int receive(int fd, std::string* text, int* passed) {
    char buffer[4096];
    iovec io{buffer, sizeof buffer - 1};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    // Room for one descriptor, aligned as the control-message macros require.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
    if (n <= 0) return -1;
    *passed = -1;
    for (cmsghdr* h = CMSG_FIRSTHDR(&message); h; h = CMSG_NXTHDR(&message, h))
        if (h->cmsg_level == SOL_SOCKET && h->cmsg_type == SCM_RIGHTS)
            std::memcpy(passed, CMSG_DATA(h), sizeof(int));
    text->assign(buffer, static_cast<size_t>(n));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string log_path, cameras_path, trigger_line = "dio_out";
    Sim s;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option at the very end gets an empty value; for --log and --cameras the check after
        // the loop then reports it as missing.
        const char* v = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--log")
            log_path = v, ++i;
        else if (a == "--cameras")
            cameras_path = v, ++i;
        else if (a == "--trigger-line")
            trigger_line = v, ++i;
        else if (a == "--irq-line")
            s.irqLine = v, ++i;
        else if (a == "--instant")
            s.instant = true;
        else if (a == "--stage-state")
            s.stageState = v, ++i;
        else if (a == "--stall-file")
            s.stallFile = v, ++i;
        else if (a == "--fail-tmp")
            s.failTmp = true;
        else if (a == "--fail-tmp-file")
            s.failTmpFile = v, ++i;
        else if (a == "--frame-dir")
            s.frameDir = v, ++i;
        else if (a == "--prerender")
            s.prerender = true;
        else if (a == "--fail-start")
            s.failStart = std::atol(v), ++i;
        else {
            std::fprintf(stderr, "sim_pvcam: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    const char* folder = std::getenv("MC770_CAMERA_DIR");
    if (log_path.empty() || cameras_path.empty() || !folder || !*folder) {
        std::fprintf(stderr,
                     "sim_pvcam: --log FILE, --cameras FILE and MC770_CAMERA_DIR are needed\n");
        return 2;
    }
    std::string error;
    if (!load_cameras(cameras_path, &s, &error)) {
        std::fprintf(stderr, "sim_pvcam: %s\n", error.c_str());
        return 2;
    }
    sim::install_stop_signals();
    const std::string path = std::string(folder) + "/pvcam";
    int server = listen_socket(path, &error);
    if (server < 0) {
        std::fprintf(stderr, "sim_pvcam: %s\n", error.c_str());
        return 1;
    }
    int trigger = -1;
    // Stays -1 when the line has no path; the loop then leaves it out of the poll set and no
    // triggered frame starts.
    if (!sim::line_path(trigger_line).empty()) trigger = sim::listen_line(trigger_line, &error);
    s.log = std::fopen(log_path.c_str(), "a");
    if (!s.log) return 1;
    // Written once the socket is listening, so a process that waits for this line can connect
    // straight away.
    std::fprintf(s.log, "# listening %s\n", path.c_str());
    std::fflush(s.log);
    std::vector<int> clients;
    while (!sim::g_stop) {
        // Rebuilt on each pass in a fixed order: the server at 0, the trigger line at 1 if there
        // is one, then the clients. The index tests below rely on it.
        std::vector<pollfd> fds{{server, POLLIN, 0}};
        if (trigger >= 0) fds.push_back({trigger, POLLIN, 0});
        for (int c : clients) fds.push_back({c, POLLIN, 0});
        bool waiting = false;
        for (const Camera& c : s.cameras) waiting = waiting || !c.pending.empty();
        const bool busy = instant_work(s);
        // No wait while instant frames remain, 1 ms while triggered frames are pending so that
        // they end close to their time, and 100 ms otherwise. On EINTR the zeroed revents make the
        // rest of the pass read nothing, and the loop condition then sees a stop signal.
        if (::poll(fds.data(), fds.size(), busy ? 0 : waiting ? 1 : 100) < 0 && errno != EINTR)
            break;
        if (busy)
            for (Camera& c : s.cameras) advance(s, c);
        if (fds[0].revents & POLLIN) {
            int c = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
            // Not in fds yet, so a new client is first served in the next pass.
            if (c >= 0) clients.push_back(c);
        }
        if (trigger >= 0 && (fds[1].revents & POLLIN)) {
            // Drains all waiting edges in order, so a rise and its fall that arrive together are
            // both applied.
            sim::Edge edge;
            while (sim::take_edge(trigger, &edge)) on_trigger(s, edge.level);
        }
        // Comes after the edges and before the requests: with --instant a triggered frame is
        // complete in the same pass, and a "latest" request handled below already finds it.
        finish_triggered(s);
        const size_t first = trigger >= 0 ? 2 : 1;
        for (size_t i = first; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
            std::string text;
            int passed = -1;
            if (receive(fds[i].fd, &text, &passed) < 0) {
                ::close(fds[i].fd);
                // Erased by value from clients while the loop runs over the separate fds vector,
                // so its indices stay valid.
                clients.erase(std::find(clients.begin(), clients.end(), fds[i].fd));
                continue;
            }
            // Logged before it is handled, so that the request line precedes the lines of any
            // frames it causes.
            logf(s, text);
            std::string reply = handle_request(s, text, passed);
            // Only a successful start has taken the descriptor over; in all other cases it is
            // closed here so that it does not leak.
            if (passed >= 0 && (reply[0] != '0' || text.rfind("start_", 0) != 0)) ::close(passed);
            ::send(fds[i].fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
    }
    ::unlink(path.c_str());
    return 0;
}
