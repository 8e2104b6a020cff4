// Frames per second of SCANZWT (each image received, corrected, measured
// and written into an image file) against a plain reader of the same
// CAM_SCANZWT stream from the same controller, one row per image size:
// 512 x 512 and 1600 x 1400 from the emulated camera, 2048 x 2048 from the
// bench camera when mc770_lv was built with MC770_BENCH_CAMERA, and
// 512 x 512 again with the image log written beside the file; then SCANZXI
// against a plain reader of its CAM_SCANZXI stream, and DORVIN_MASR (the
// monitor off, each image into its event's file) against a plain reader of
// its CAM_SCANDORVIN stream from a controller with the simulated laser
// module. Goal: at least 0.9 of the plain reader's rate.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "camera/camera_module.h"
#include "camera/scan_dorvin.h"
#include "camera/scan_zwt.h"
#include "camera/scan_zxi.h"
#include "controller_client/filter_tables.h"
#include "controller_client/pctalk.h"
#include "controller_client/shutters.h"
#include "core/ccd_record.h"
#include "camera/dorvin_files.h"
#include "core/image_files.h"
#include "core/keywords.h"
#include "app/main_keywords.h"
#include "ct_bench/scan_instrument.hpp"
#include "ct_bench/stage.hpp"
#include "ct_bench/timing.hpp"
#include "ct_test/arena_env.hpp"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/xvfb.hpp"
#include "imwin/session.h"
#include "controller_client/laser_module.h"
#include "laser_scan_env.hpp"
#include "runutils/ct_run_utils.h"

namespace {

using ct_bench::Clock;
using ct_bench::seconds_since;

constexpr int kChunkBytes = 1048576;  // CAM_SET_BTCS of both readers
constexpr int kBufferMb = 512;
constexpr int kRuns = 5;  // best of, for each reader

std::string description(int camera, int frames, int save = 1) {
    char text[160];
    // `frames` time points of one image with no pause between them (a time
    // lapse of 0.1 s would pace the controller at 10 frames per second);
    // a time lapse below one second also thins the display refreshes.
    std::snprintf(text, sizeof text, "%d,0,1,1,0,0,0,1,0,0,0,0.001,%d,0,0,%d,0", save, camera,
                  frames);
    return text;
}

// The SCANZXI description of `frames` time points of one image, and the
// controller command it sends.
std::string zxi_description(int camera, int frames, int save = 1) {
    char text[160];
    std::snprintf(text, sizeof text, "%d,1,0.2,1,-1,1,0,0,0,0.001,%d,0,0,%d", save, camera, frames);
    return text;
}
std::string zxi_command(int camera, int frames) {
    const std::string text = zxi_description(camera, frames);
    return "CAM_SCANZXI,-1,-1,-1," + text.substr(text.find(',') + 1);
}

bool read_exact(int fd, void* buffer, size_t count) {
    auto* p = static_cast<char*>(buffer);
    size_t got = 0;
    while (got < count) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, 60000) <= 0) return false;
        ssize_t n = recv(fd, p + got, count - got, 0);
        if (n <= 0) return false;
        got += size_t(n);
    }
    return true;
}

// The plain reader: the scan command, then each frame's mark, header,
// pixels and end byte into one frame buffer, then "E" and "\". Frames per
// second from the command to the end; 0 on failure. With a scratch file
// (fd >= 0) every frame is also written into it.
double plain_reader_fps(int port, int camera, int frames, int width, int height, int scratch = -1,
                        bool zxi = false, const std::string& command_text = "") {
    int fd = ct_test::connect_loopback(port);
    if (fd < 0) return 0;
    int one = 1, size = 8388608;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    char command[160];
    std::snprintf(command, sizeof command, "CAM_SETUP,%d,0.001,%d,%d,1,1,0;\\", camera, width,
                  height);
    bool ok = ct_test::send_all(fd, command) && ct_test::read_frame(fd) == "\\";
    std::snprintf(command, sizeof command, "CAM_SET_BTCS,%d;\\", kChunkBytes);
    ok = ok && ct_test::send_all(fd, command) && ct_test::read_frame(fd) == "\\";
    std::vector<uint16_t> pixels(size_t(width) * height);
    double fps = 0;
    if (ok) {
        auto start = Clock::now();
        const std::string scan = !command_text.empty() ? command_text
                                 : zxi                 ? zxi_command(camera, frames)
                                       : "CAM_SCANZWT," + description(camera, frames);
        ok = ct_test::send_all(fd, scan + ";\\");
        char marks[2] = {};
        ok = ok && read_exact(fd, marks, 2) && marks[0] == '\\' && marks[1] == 'S';
        for (int i = 0; ok && i < frames; i++) {
            unsigned char header[129], end = 0;
            ok = read_exact(fd, header, 129) && header[0] == '1' &&
                 read_exact(fd, pixels.data(), pixels.size() * 2) && read_exact(fd, &end, 1) &&
                 end == '2';
            const size_t bytes = pixels.size() * 2;
            if (ok && scratch >= 0 &&
                pwrite(scratch, pixels.data(), bytes, off_t(i) * off_t(bytes)) != ssize_t(bytes))
                std::perror("scratch file");
        }
        ok = ok && read_exact(fd, marks, 2) && marks[0] == 'E' && marks[1] == '\\';
        if (ok) fps = frames / seconds_since(start);
    }
    close(fd);
    return fps;
}

// A timed run here is much slower after an idle spell or the flush of the
// previous run's file: the first writes into memory left unused cost
// several times more (8 MB into fresh page cache took about 12 ms against
// 2 ms). Before each timed run the same stream is therefore received and
// stored once, untimed, into a scratch file that is emptied before it
// reaches the disk, so that every reader starts on a machine in the state
// of one that is acquiring.
void store_once_untimed(int port, const std::string& folder, int camera, int frames, int width,
                        int height, bool zxi) {
    const std::string path = folder + "/untimed.scratch";
    int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
    if (fd < 0) return;
    plain_reader_fps(port, camera, frames, width, height, fd, zxi);
    if (ftruncate(fd, 0) != 0) std::perror("scratch file");
    close(fd);
    unlink(path.c_str());
}

void print_text(const char* text) {
    std::fprintf(stderr, "%s\n", text);
}

CCDStruct g_record{};
char g_transport[16] = "network";
char g_network[16] = "network";
char* g_camera_names[6] = {g_network, nullptr, nullptr, nullptr, nullptr, nullptr};
int32_t g_shutters[8] = {};

// The program's side: the record, the link, the cameras and the file
// keywords. False when any part did not come up.
bool start_program(int port, const std::string& data) {
    PCLinkUi link_ui{};
    link_ui.error = print_text;
    link_ui.warning = print_text;
    link_ui.post_info = [](const char*, int) {};
    link_ui.show_info = [](const char*) {};
    link_ui.remove_info = [] {};
    link_ui.question = [](const char*, const char*) { return 1; };
    link_ui.process_events = [](int) {};
    link_ui.status = [](const char*) {};
    link_ui.log = [](const char*) {};
    vPCSetLinkUi(&link_ui);
    vPCSetShutdown([] { return 1; });
    K3DCamUi cam_ui{print_text, print_text, [](const char*, int) {}, [](const char*) {}};
    vK3DCamSetUi(&cam_ui);
    ScanZWTUi scan_ui{print_text, [](const char*) {}, [](const char*) {}, [] {}};
    vScanZWTSetUi(&scan_ui);
    ScanZXIUi zxi_ui{print_text, [](const char*) {}, [](const char*) {}, [] {}, nullptr};
    vScanZXISetUi(&zxi_ui);
    ImageFilesUi files_ui{};
    files_ui.confirm = [](const char*) { return 1; };
    files_ui.error = print_text;
    files_ui.warning = print_text;
    files_ui.info = [](const char*, int) {};
    files_ui.log = [](const char*) {};
    files_ui.ask_name = [](char*, char*) { return 0; };
    vSetImageFilesUi(&files_ui);
    vSetImageViewerProgram("");

    CCDStruct& r = g_record;
    r.gcPCType = g_transport;
    r.giPCPort = port;
    r.giPCPortSpeed = 9600;
    r.iExShutterActive = g_shutters;
    r.iEmShutterActive = g_shutters + 4;
    r.nx = r.ny = 512;
    r.giActiveBinning = 1;
    r.giCamNum = 1;
    r.gfExposure = 0.001f;
    r.iFramesToAvg = 1;
    r.diswid = 21;
    r.gfPhotoSensorValue = 1.0f;
    r.gcCamNames = g_camera_names;
    ccdstruct = &r;
    iPublishProgramRecord(&r);
    IWSetConfig("LV_CONTROLLER_HOST", "127.0.0.1");
    IWSetConfig("LV_DATA", data.c_str());
    IWSetConfig("K3D_DATA", data.c_str());
    if (iPCInit("network") != 0) return false;
    if (K3DCamInit() != 0 || iLoadFilterTables() != 1) return false;
    char reply[PC_REPLY_SIZE];
    char command[64];
    std::snprintf(command, sizeof command, "CAM_SET_BTCS,%d", kChunkBytes);
    iPCCommand(command, reply, 0);
    return K3DRegisterMainKeywords() == 1;
}

// SCANZWT of `frames` images into a new file: frames per second from the
// command to its end; 0 on failure.
double scan_fps(int camera, int frames, int width, int height, int save, int logs, bool zxi) {
    *iSaveLogFile = logs;
    *nx = width;
    *ny = height;
    *giCamNum = camera;
    if (K3DCamConfigure(camera) != 0) return 0;
    if (iOpenImageFile(FILE_ID_CURRENT, "acqscan", "bench", 0) != 0) return 0;
    FileInfo* record = psFindFileInfo(FILE_ID_CURRENT);
    std::string path = record && record->path ? record->path : "";
    auto start = Clock::now();
    int rc = zxi ? ScanZXI(zxi_description(camera, frames, save).c_str(), 1)
                 : SCANZWT_com(description(camera, frames, save).c_str());
    double seconds = seconds_since(start);
    const bool ok =
        rc == 0 && *cmd_status == 1 && record && record->framesSaved == (save ? frames : 0);
    if (!ok)
        std::fprintf(stderr, "%s: result %d, status %d, %d sections\n", zxi ? "SCANZXI" : "SCANZWT",
                     rc, *cmd_status, record ? record->framesSaved : -1);
    CCDSendCommand("CLF", 1);
    if (!path.empty()) {
        unlink(path.c_str());
        unlink((path + ".log").c_str());
    }
    return ok ? frames / seconds : 0;
}

// DORVIN_MASR: sequences of two events of laser 2 (10 and 5 reporter
// images, both at the laser's power so that no run waits for it to settle)
// imaged with laser 1 at 256 x 256, no pre-sequence images.
const char kMasr[] = "1,-1,0,0,0,50,0,0.5,0.1,3,6,0,0,0.0010,1,0,%d,2,7,50,0.0010,10,7,50,0.0020,5";

std::string masr_args(int sequences) {
    char text[160];
    std::snprintf(text, sizeof text, kMasr, sequences);
    return text;
}

// The laser controller's row: its own controller on the test clock with the
// I/O board and the laser module; 1 when the ratio is below the goal, 2
// when it could not run.
int dorvin_row(const std::string& root, const std::string& data) {
    constexpr int kSequences = 40, kFrames = kSequences * 15, kSize = 256;
    ct_test::WorkDir dir("acqd", false, false);
    const std::string clock = dir.file("clock");
    auto set_clock = [&](long ms) { ct_test::write_file(clock, std::to_string(ms)); };
    set_clock(0);
    dir.setenv("MC770_TEST_CLOCK", clock);
    ct_test::UsbioSim board;
    ct_test::SimPeer stage("sim_stage_motor", false), module("sim_laser_module");
    if (!board.start() ||
        !stage.start({"--wheel", "4=6:0.3:0.1:2:5", "--wheel", "5=6:0.3:0.1:2", "--wheel",
                      "6=6:0.3:0.1:2"}) ||
        !module.start()) {
        std::printf("DORVIN_MASR: the simulated peers did not start\n");
        return 2;
    }
    ct_test::ControllerLauncher controller(root);
    ct_test::ControllerOptions options;
    options.microscope_keys = "Quietstep System = 103\n";
    options.ini_sections = laser_scan_test::instrument();
    if (!controller.start(options)) {
        std::printf("DORVIN_MASR: controller did not start: %s\n", controller.error().c_str());
        return 2;
    }
    g_record.giPCPort = controller.port();
    if (iPCInit("network") != 0) {
        std::printf("DORVIN_MASR: no link\n");
        return 2;
    }
    // The chassis comes up once a client is connected; the lasers warm up
    // after a power change.
    set_clock(1000);
    const bool up = ct_test::wait_until([&] {
        for (const std::string& t : module.texts())
            if (t == "wse,1") return true;
        return false;
    });
    if (!up) {
        std::printf("DORVIN_MASR: the laser module did not come up\n");
        return 2;
    }
    set_clock(100000);
    char reply[PC_REPLY_SIZE];
    iPCCommand("SET_LASER_POWER,1,50", reply, 1);
    iPCCommand("SET_LASER_POWER,2,50", reply, 1);
    set_clock(110000);
    *nx = *ny = kSize;
    *giCamNum = 1;
    vK3DCamReset();
    if (K3DCamInit() != 0 || iLoadFilterTables() != 1) return 2;
    // The controller's shutter lists replace the fixed ones.
    g_record.iExShutterActive = g_record.iEmShutterActive = nullptr;
    init_shutter_lists(0);
    vPKControlResetForTesting();
    if (iPKControlLoadModuleInfo() != 0) return 2;
    IWSetConfigBoolean("K3D_SHOW_DORVIN_MONITOR", 0);
    ScanDorvinUi ui{};
    ui.warning = print_text;
    ui.status = [](const char*) {};
    ui.log = print_text;
    ui.process_events = [] {};
    ui.show_panel = [](int, int*, int*, int*, int) {};
    ui.start_countdown = [](int) {};
    vScanDorvinSetUi(&ui);
    const std::string em = emfiltername && emfiltername[0] ? emfiltername[0] : "";
    std::string tags = "A1_640_R1_" + em + ",A2_640_R1_" + em;
    const std::string command = "CAM_SCANDORVIN," + masr_args(kSequences);

    double scan = 0, plain = 0;
    for (int run = 0; run < kRuns; run++) {
        vPCCloseLink();
        plain = std::max(plain, plain_reader_fps(controller.port(), 1, kFrames, kSize, kSize, -1,
                                                 false, command));
        iPCConnectNetwork(0);
        std::snprintf(cNextImageFileName, sizeof cNextImageFileName, "masr%d", run);
        *cmd_status = 1;
        vOPF_DORVIN_com(tags.data());
        FileInfo* first = psFindFileInfo(1);
        FileInfo* second = psFindFileInfo(2);
        const std::string paths[2] = {first && first->path ? first->path : "",
                                      second && second->path ? second->path : ""};
        auto start = Clock::now();
        const int rc = ScanDorvinMASR(masr_args(kSequences).c_str());
        const double seconds = seconds_since(start);
        const bool ok = rc == 0 && *cmd_status == 1 && first && second &&
                        first->framesSaved + second->framesSaved == kFrames;
        if (!ok)
            std::fprintf(stderr, "DORVIN_MASR: result %d, status %d\n", rc, *cmd_status);
        else
            scan = std::max(scan, kFrames / seconds);
        CCDSendCommand(("CLF_DORVIN " + tags).c_str(), 1);
        iCloseAllImageFiles(1, 1, 0);
        for (const std::string& path : paths)
            if (!path.empty()) {
                unlink(path.c_str());
                unlink((path + ".log").c_str());
            }
    }
    vPCCloseLink();
    vScanDorvinSetUi(nullptr);
    controller.stop();
    (void)data;
    const double ratio = plain > 0 ? scan / plain : 0;
    const bool ok = scan > 0 && ratio >= 0.9;
    std::printf("%22s %7d %12.1f %12.1f %8.3f %14s %s\n", "DORVIN_MASR 256 x 256", kFrames, scan,
                plain, ratio, "-", ok ? "ok" : "BELOW 0.9");
    return ok ? 0 : 1;
}

struct Row {
    const char* name;
    int camera;
    int frames;
    int width, height;
    int logs;  // the image log written beside the file
    bool zxi;  // SCANZXI instead of SCANZWT
};

}  // namespace

// An argument keeps only the rows whose name contains it ("bench",
// "1600", ...).
int main(int argc, char** argv) {
    const char* only = argc > 1 ? argv[1] : nullptr;
    if (ct_bench::require_stage("acq_scan",
                                {"mc770_lv", "session_launcher", "Monitor", "VAULTEX_Connector",
                                 "sim_usbio", "sim_laser_module", "sim_stage_motor"})
            .empty())
        return 2;
    // The program's link asks for the plain reader's receive buffer.
    setenv("K3D_RCV_BUFFER_SIZE", "8388608", 1);
    setenv("K3D_HYPER_UPDATE_CAP", "9", 1);
    int status = 0;
    {
        ct_test::ArenaEnv env("acqs");
        ct_test::Xvfb xvfb;
        env.dir().setenv("CT_SIZE", "256");
        if (!xvfb.running() || CTAcctCreateEnvironment() != 0 ||
            env.session_launcher("start", env.file("launcher.log")) != 0 || IWAttach() != 1) {
            std::printf("no session: %s\n", ct_test::read_file(env.file("launcher.log")).c_str());
            return 1;
        }
        const std::string data = env.file("data");
        mkdir(data.c_str(), 0755);
        ct_test::ControllerLauncher controller(env.file("mc770"));
        ct_test::ControllerOptions options;
        options.ini_sections = ct_bench::scan_instrument(kBufferMb);
        if (!controller.start(options)) {
            std::printf("controller did not start: %s\n", controller.error().c_str());
            return 1;
        }
        if (!start_program(controller.port(), data)) {
            std::printf("the program's side did not start: %s\n", controller.errors().c_str());
            return 1;
        }
        const CamInfo* first = gsCam[0];
        const bool bench_camera = first && first->max_columns >= 2048 && first->max_rows >= 2048;
        std::vector<Row> rows;
        const int emulator = bench_camera ? 2 : 1;
        rows.push_back({"emulator 512 x 512", emulator, 400, 512, 512, 0, false});
        rows.push_back({"emulator 1600 x 1400", emulator, 60, 1600, 1400, 0, false});
        rows.push_back({"512 x 512 with log", emulator, 400, 512, 512, 1, false});
        if (bench_camera)
            rows.push_back({"bench 2048 x 2048", 1, 60, 2048, 2048, 0, false});
        else
            std::printf("(no bench camera: build mc770_lv with -DMC770_BENCH_CAMERA=ON)\n");
        rows.push_back({"SCANZXI 512 x 512", emulator, 400, 512, 512, 0, true});

        std::printf(
            "SCANZWT and SCANZXI into an image file against a plain reader of the same stream "
            "(best of %d)\n",
            kRuns);
        std::printf("%22s %7s %12s %12s %8s %14s\n", "camera", "frames", "scan fps", "plain fps",
                    "ratio", "unsaved fps");
        for (const Row& row : rows) {
            if (only && !std::strstr(row.name, only)) continue;
            double scan = 0, plain = 0, unsaved = 0;
            auto warm = [&] {
                store_once_untimed(controller.port(), data, row.camera, row.frames, row.width,
                                   row.height, row.zxi);
            };
            // The program's link is closed while the plain reader and the
            // untimed run have the controller.
            auto program_run = [&](int save) {
                warm();
                iPCConnectNetwork(0);
                char reply[PC_REPLY_SIZE], command[64];
                std::snprintf(command, sizeof command, "CAM_SET_BTCS,%d", kChunkBytes);
                iPCCommand(command, reply, 0);
                const double fps = scan_fps(row.camera, row.frames, row.width, row.height, save,
                                            row.logs, row.zxi);
                vPCCloseLink();
                return fps;
            };
            for (int run = 0; run < kRuns; run++) {
                vPCCloseLink();
                warm();
                plain = std::max(plain, plain_reader_fps(controller.port(), row.camera, row.frames,
                                                         row.width, row.height, -1, row.zxi));
                scan = std::max(scan, program_run(1));
                unsaved = std::max(unsaved, program_run(0));
            }
            const double ratio = plain > 0 ? scan / plain : 0;
            const bool ok = scan > 0 && ratio >= 0.9;
            if (!ok) status = 1;
            std::printf("%22s %7d %12.1f %12.1f %8.3f %14.1f %s\n", row.name, row.frames, scan,
                        plain, ratio, unsaved, ok ? "ok" : "BELOW 0.9");
        }
        vPCCloseLink();
        controller.stop();
        if (!only || std::strstr("DORVIN_MASR", only)) {
            const int dorvin = dorvin_row(env.file("mc770d"), data);
            if (dorvin != 0) status = 1;
        }
        IWDetach();
        env.session_launcher("stop", env.file("launcher.log"));
    }
    return status;
}
