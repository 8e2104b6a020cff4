// A Z / wavelength scan from the start-up macro into an image file, end to
// end: Scanora3D in a session under Xvfb, a real mc770_lv with simulated
// stage, wheels, shutter board and emulated camera behind a recording relay.
// An independent reader checks the file against the frames the controller
// sent; the viewer and the data-collection window are checked too.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "ct_test/controller_ini.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "ct_test/xwd.hpp"
#include "imwin/imfile.h"
#include "imwin/session_records.h"
#include "program_fixture.hpp"
#include "ct_test/source_path.hpp"

namespace {

using namespace program_test;

constexpr const char* kScan = "1,0,1,5,0.5,1,0,2,0,1,0,0.1,1,0,1,1,2,0,0.2,1,0,1,1,0";
constexpr const char* kWheelValues = "400 490 555 650 488 600";

// Stage X, Y, Z on motor channels 1..3, the EX, EM, ND wheels on 4..6, the
// emulated camera and the I/O board with two illumination shutters.
std::string instrument() {
    return ct_test::ini::stage_and_wheels(kWheelValues, kWheelValues, kWheelValues) +
           ct_test::ini::emulated_cameras() + ct_test::ini::board_with_two_shutters();
}

// A relay between the program and the controller that keeps every byte in
// order, tagged with its direction ('c' client to controller, 'i' back).
class RecordingTap {
  public:
    ~RecordingTap() { stop(); }
    bool start(int controller_port) {
        controller_port_ = controller_port;
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 4) != 0)
            return false;
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
        return true;
    }
    void stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) close(listener_);
        listener_ = -1;
    }
    int port() const { return port_; }
    // The bytes in order with their directions.
    std::vector<std::pair<char, std::string>> chunks() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return chunks_;
    }
    // Everything sent one way, joined.
    std::string joined(char direction) const {
        std::string out;
        for (const auto& [d, bytes] : chunks())
            if (d == direction) out += bytes;
        return out;
    }

  private:
    void run() {
        int client = -1, controller = -1;
        while (running_) {
            std::vector<pollfd> fds = {{listener_, POLLIN, 0}};
            if (client >= 0) fds.push_back({client, POLLIN, 0});
            if (controller >= 0) fds.push_back({controller, POLLIN, 0});
            if (poll(fds.data(), fds.size(), 100) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                // A new connection replaces the old one, as the controller does.
                const int fresh = accept(listener_, nullptr, nullptr);
                if (fresh >= 0) {
                    if (client >= 0) close(client);
                    if (controller >= 0) close(controller);
                    client = fresh;
                    controller = ct_test::connect_loopback(controller_port_);
                }
                continue;
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const bool from_client = fds[i].fd == client;
                char buffer[65536];
                const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    close(client);
                    close(controller);
                    client = controller = -1;
                    break;
                }
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    const char d = from_client ? 'c' : 'i';
                    if (!chunks_.empty() && chunks_.back().first == d)
                        chunks_.back().second.append(buffer, size_t(n));
                    else
                        chunks_.emplace_back(d, std::string(buffer, size_t(n)));
                }
                ct_test::send_all(from_client ? controller : client,
                                  std::string(buffer, size_t(n)));
            }
        }
        if (client >= 0) close(client);
        if (controller >= 0) close(controller);
    }

    int listener_ = -1, port_ = 0, controller_port_ = 0;
    std::atomic<bool> running_{true};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::pair<char, std::string>> chunks_;
};

struct Frame {
    unsigned width = 0, height = 0;
    std::string pixels;  // little-endian 16-bit
};

unsigned u16(const std::string& s, size_t at, bool big) {
    const unsigned a = static_cast<unsigned char>(s[at]), b = static_cast<unsigned char>(s[at + 1]);
    return big ? (a << 8 | b) : (a | b << 8);
}

// The image frames of the scan's stream (controller bytes from the scan
// command on): "\" and "S", then per image "1", a 128-byte header, the
// pixels and "2", then "E".
std::vector<Frame> scan_frames(const std::string& stream, std::string& problem) {
    std::vector<Frame> frames;
    size_t at = 0;
    if (at < stream.size() && stream[at] == '\\') ++at;
    if (at >= stream.size() || stream[at] != 'S') {
        problem = "no start mark";
        return frames;
    }
    ++at;
    while (at < stream.size() && stream[at] == '1') {
        if (at + 129 > stream.size()) {
            problem = "short header";
            return frames;
        }
        const std::string header = stream.substr(at + 1, 128);
        // The header's byte order follows the set-up's swap flag.
        bool big = false;
        Frame f;
        f.width = u16(header, 0, big);
        f.height = u16(header, 2, big);
        if (f.width > 4096 || f.height > 4096) {
            big = true;
            f.width = u16(header, 0, big);
            f.height = u16(header, 2, big);
        }
        const size_t bytes = size_t(f.width) * f.height * 2;
        at += 129;
        if (at + bytes + 1 > stream.size() || stream[at + bytes] != '2') {
            problem = "short image";
            return frames;
        }
        f.pixels = stream.substr(at, bytes);
        if (big)
            for (size_t i = 0; i + 1 < bytes; i += 2) std::swap(f.pixels[i], f.pixels[i + 1]);
        frames.push_back(std::move(f));
        at += bytes + 1;
    }
    if (at >= stream.size() || stream[at] != 'E') problem = "no end mark";
    return frames;
}

// The X window's pixels through xwd, as grey levels (mean of the colours).
std::vector<std::vector<int>> grab(const std::string& display, unsigned long window,
                                   const std::string& dump, const std::string& log) {
    std::vector<std::vector<int>> out;
    ct_test::XwdImage image;
    std::string error;
    if (!ct_test::grab_window(display, window, dump, log, &image, &error)) return out;
    out.assign(size_t(image.height), std::vector<int>(size_t(image.width), 0));
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const uint32_t v = image.rgb[size_t(y) * size_t(image.width) + size_t(x)];
            out[size_t(y)][size_t(x)] = int((v >> 16 & 0xff) + (v >> 8 & 0xff) + (v & 0xff)) / 3;
        }
    return out;
}

class ImageScan : public PeerProgramTest {
  protected:
    void TearDown() override {
        tap_.stop();
        PeerProgramTest::TearDown();
    }

    RecordingTap tap_;
};

TEST_F(ImageScan, StartupMacroScanLandsInTheImageFile) {
    ASSERT_NO_FATAL_FAILURE(start_board_and_stage());
    ct_test::ControllerOptions options;
    options.args = {"-v"};
    options.microscope_keys = "Quietstep System = 103";
    options.ini_sections = instrument();
    ASSERT_TRUE(controller_.start(options)) << controller_.error();
    ASSERT_TRUE(tap_.start(controller_.port()));
    write_system_description(one_lens_description(tap_.port(), "10x", "0.645", "Arc Lamp"));

    const std::string data = env_.file("data");
    ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
    const std::string tools = env_.file("tools");
    ASSERT_EQ(mkdir(tools.c_str(), 0755), 0);
    const std::string viewer_args = env_.file("viewer.args");
    ct_test::write_file(tools + "/LVview", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > " +
                                               viewer_args + ".tmp && mv " + viewer_args + ".tmp " +
                                               viewer_args + "\n");
    chmod((tools + "/LVview").c_str(), 0755);
    ct_test::write_file(env_.file("Scanora3D_Startup.exp"),
                        std::string("OPF cells\nSCANZWT ") + kScan + "\nCLF\n");

    Program& p = program();
    const char* path = std::getenv("PATH");
    start(p, {}, "scan",
          {{"LV_DATA", data}, {"PATH", tools + ":" + (path ? path : "/usr/bin:/bin")}});
    ASSERT_TRUE(press_return_on("question_popup")) << p.output();
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return session_log().find("Scanora3D: Closing image file") != std::string::npos; },
        60s))
        << p.output() << "\n----\n"
        << session_log() << "\n----\n"
        << controller_.console();

    // The data-collection window shows the emulator's spot: a bright centre.
    const unsigned long window = IW_imwin_ptr ? IW_imwin_ptr->windows[21].imageWindow : 0;
    ASSERT_NE(window, 0u);
    const auto shot = grab(xvfb_.display(), window, env_.file("w21.xwd"), env_.file("xwd.log"));
    ASSERT_FALSE(shot.empty()) << ct_test::read_file(env_.file("xwd.log"));
    const size_t h = shot.size(), w = shot[0].size();
    EXPECT_GT(shot[h / 2][w / 2], shot[h / 8][w / 8] + 40)
        << "centre " << shot[h / 2][w / 2] << " corner " << shot[h / 8][w / 8];

    // The start-up macro runs before the program registers and takes over
    // SIGQUIT; a quit request before that would meet the default action.
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return session_log().find("Registered program Scanora3D") != std::string::npos; },
        60s))
        << session_log();
    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << "wait status " << p.status << "\n"
                                   << p.output() << "\n---- session\n"
                                   << ct_test::read_file(env_.file("session.log"));
    tap_.stop();

    // The scan's frames from the relay, and the start Z of the position read
    // just before the scan ("C" and its reply).
    const auto chunks = tap_.chunks();
    std::string stream;
    std::string position;
    bool in_scan = false;
    for (size_t i = 0; i < chunks.size(); ++i) {
        const auto& [direction, bytes] = chunks[i];
        if (direction == 'c' && bytes.find("CAM_SCANZWT,") != std::string::npos) {
            in_scan = true;
            continue;
        }
        if (!in_scan && direction == 'c' && bytes == "C;\\" && i + 1 < chunks.size())
            position = chunks[i + 1].second;
        if (in_scan && direction == 'i') stream += bytes;
        if (in_scan && direction == 'c') break;
    }
    std::string problem;
    const std::vector<Frame> frames = scan_frames(stream, problem);
    ASSERT_TRUE(problem.empty()) << problem;
    ASSERT_EQ(frames.size(), 10u);
    const std::string frames_file = env_.file("frames.raw");
    {
        std::ofstream out(frames_file, std::ios::binary);
        for (const Frame& f : frames) out << f.pixels;
    }
    // The reply to C: "X,Y,Z" (optionally in brackets or with blanks).
    std::string cleaned;
    for (char c : position)
        cleaned += (c == ',' || c == ' ' || c == '\\' || c == '[' || c == ']') ? ' ' : c;
    std::istringstream fields(cleaned);
    double x = 0, y = 0, z = 0;
    ASSERT_TRUE(fields >> x >> y >> z) << "C reply: " << position;

    // The wavelengths of the controller's emission filters 1 and 2, from its
    // GET_EM reply: count, then name, wavelength, bandwidth, ID per filter.
    std::string em_reply;
    for (size_t i = 0; i + 1 < chunks.size(); ++i)
        if (chunks[i].first == 'c' && chunks[i].second.find("GET_EM") != std::string::npos)
            em_reply = chunks[i + 1].second;
    std::vector<std::string> em;
    {
        std::string field;
        for (char c : em_reply) {
            if (c == ',' || c == '\\') {
                em.push_back(field);
                field.clear();
            } else {
                field += c;
            }
        }
    }
    ASSERT_GE(em.size(), 13u) << "GET_EM reply: " << em_reply;
    const std::string em1 = em[1 + 4 * 1 + 1], em2 = em[1 + 4 * 2 + 1];

    const std::string image = data + "/cells_K3D.lv";
    const std::string report = env_.file("reader.out");
    const std::string script = ct_test::source_dir(__FILE__) + "check_scan_file.py";
    std::ostringstream start_z;
    start_z.precision(9);
    start_z << z;
    const int rc = ct_test::run_program(
        {"/usr/bin/python3", script, image, frames_file, start_z.str(), em1, em2}, report, 60s);
    EXPECT_EQ(rc, 0) << ct_test::read_file(report);

    // The viewer got the path as its one argument.
    ASSERT_TRUE(ct_test::wait_until([&] { return access(viewer_args.c_str(), F_OK) == 0; }, 30s));
    EXPECT_EQ(ct_test::read_file(viewer_args), "1\n" + image + "\n");
    // The scan was not cancelled: the program sent nothing during the stream.
    bool after_scan = false;
    for (const auto& [direction, bytes] : chunks) {
        if (direction == 'c' && bytes.find("CAM_SCANZWT,") != std::string::npos) {
            after_scan = true;
            continue;
        }
        if (after_scan && direction == 'c') {
            EXPECT_NE(bytes.substr(0, 1), "X");
            break;
        }
    }
}

// A terminating signal in the middle of a Z stack: the program closes the
// file before it ends, so its header describes the sections written.
TEST_F(ImageScan, ATerminatingSignalDuringAStackClosesTheFileWithTheSectionsWritten) {
    ASSERT_NO_FATAL_FAILURE(start_board_and_stage());
    ct_test::ControllerOptions options;
    options.args = {"-v"};
    options.microscope_keys = "Quietstep System = 103";
    options.ini_sections = instrument();
    ASSERT_TRUE(controller_.start(options)) << controller_.error();
    write_system_description(one_lens_description(controller_.port(), "10x", "0.645", "Arc Lamp"));
    const std::string data = env_.file("data");
    ASSERT_EQ(mkdir(data.c_str(), 0755), 0);

    Program& p = program();
    std::string entry;
    ASSERT_NO_FATAL_FAILURE(start_on_command_line(p, "term", data, data, &entry));
    // 200 planes of one channel, far more than are taken before the signal.
    ASSERT_TRUE(run_lines(p, entry, {"OPF stack"}, "opened")) << p.output();
    type_lines(entry, {"SCANZWT 1,0,1,200,0.5,1,0,1,0,1,0,0.05,1,0,1,1,0"});
    const auto saved = [&] {
        const std::string out = p.output();
        int last = 0;
        const std::string mark = "Updating Status Message: \"Saved ";
        for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1)) {
            const size_t hash = out.find(" # ", at);
            if (hash != std::string::npos) last = std::atoi(out.c_str() + hash + 3);
        }
        return last;
    };
    ASSERT_TRUE(ct_test::wait_until([&] { return saved() >= 3; }, 90s)) << p.output();
    ASSERT_EQ(kill(p.pid, SIGTERM), 0);
    EXPECT_EQ(p.wait_exit(90s), 255) << p.output();
    EXPECT_TRUE(p.printed("Scanora3D shutting down due to signal 15!\n")) << p.output();
    EXPECT_TRUE(p.printed("Closing image files that were left open.\n")) << p.output();

    const int written = saved();
    ASSERT_GE(written, 3);
    ASSERT_LT(written, 200);
    const int stream = 9004;
    ASSERT_EQ(IMOpen(stream, (data + "/stack_K3D.lv").c_str(), "ro"), 0);
    int nz = 0, nw = 0, nt = 0, sequence = 0;
    IMRtZWT(stream, &nz, &nw, &nt, &sequence);
    EXPECT_EQ(nz, written);
    EXPECT_EQ(nw, 1);
    EXPECT_EQ(nt, 1);
    int size[3] = {}, sampling[3] = {}, start_at[3] = {};
    IMRtSiz(stream, size, sampling, start_at);
    EXPECT_EQ(size[2], written);
    // The last section holds its image (the emulator's spot).
    IMAlCon(stream, 0);
    std::vector<uint16_t> pixels(size_t(size[0]) * size_t(std::max(size[1], 0)));
    ASSERT_FALSE(pixels.empty());
    ASSERT_EQ(IMPosnZWT(stream, written - 1, 0, 0), 0);
    ASSERT_EQ(IMRdSec(stream, pixels.data()), 0);
    EXPECT_GT(*std::max_element(pixels.begin(), pixels.end()), 50);
    IMClose(stream);
}

}  // namespace
