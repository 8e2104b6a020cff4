// The road of one experiment on the emulated microscope: a private run of
// the session, the queue daemon, mc770_lv with its simulated devices and
// Scanora3D, driven with xdotool as a user would, from the experiment macro
// to the deconvolved image file; then a clean end and a check that nothing
// of the run is left. scripts/demo and the integration test both run it.
//
//   road [--build DIR] [--shipped DIR] [--roadtool PATH] [--own-display]
//        [--interactive] [--variant wrong-otf-mode] [--timeout SECONDS]
//
// --interactive runs on the user's DISPLAY and, after the road, keeps the
// session with its programs open until SIGINT, then ends as usual.
//
// Prints the stages as they are reached; at the end the raw and the
// deconvolved file, their summaries, what deconvolution did to the beads'
// FWHM and to the close filaments' contrast ("beads: ", "filaments " lines)
// and the PNG path ("raw: ", "deconvolved: ", "png: " lines). Exits 0 only
// when the road and the checks passed; otherwise the last line names the
// stage that was reached. The work folder
// (its path on the "work: " line) is kept with every log and screenshot; a
// passing run removes its copy of the install base from it.

// Before Xlib, whose None macro would clash with the scene's names.
#include "sim/scene.hpp"

#include <X11/Xlib.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ct_test/controller_launcher.hpp"
#include "ct_test/process.hpp"
#include "ct_test/pvcam_sim.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/xvfb.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kMacro = "road_fast_two_channel_stack.exp";
constexpr const char* kChain = "road_deconvolution.tchn";
constexpr const char* kImageName = "road_stack";
constexpr int kLensId = 10612;
constexpr float kPixelSize = 0.1075f;  // micrometres, as in the system description
constexpr float kZStep = 0.2f;
constexpr float kBeadWavelength = 525.0f;
// The shipped lens table's objective: the bead stack's and the scene's
// point spread function.
constexpr double kNumericalAperture = 0.7;
constexpr double kImmersionIndex = 1.0;

// What the camera sees: beads and filaments through the bead stack's point
// spread function, in focus at the stage's Z 0, on a 50-count bias.
std::string camera_scene() {
    double lateral = 0, axial = 0;
    sim::widefield_sigma(kBeadWavelength, kNumericalAperture, kImmersionIndex, &lateral, &axial);
    char text[256];
    std::snprintf(text, sizeof text,
                  "bias=50 read=2 gain=1 rate=100 specimen=resolution focal=0 pixel=%g "
                  "bright=15000 psf=%.6f:%.6f",
                  double(kPixelSize), lateral, axial);
    return text;
}

std::atomic<bool> g_interrupted{false};
std::string g_stage = "start";

void on_signal(int) {
    g_interrupted = true;
}

void stage(const std::string& name) {
    g_stage = name;
    std::printf("road: %s\n", name.c_str());
    std::fflush(stdout);
}

struct Failure {
    std::string reason;
};

[[noreturn]] void fail(const std::string& reason) {
    throw Failure{reason};
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) fail("cannot write " + path);
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) fail("cannot write " + path);
}

std::string replaced(std::string text, const std::string& word, const std::string& value) {
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at))
        text.replace(at, word.size(), value), at += value.size();
    return text;
}

// A bounded wait that gives up at once on Ctrl+C.
bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
    const bool ok = ct_test::wait_until([&] { return g_interrupted || cond(); }, timeout);
    if (g_interrupted) fail("interrupted");
    return ok;
}

struct Options {
    std::string build = ROAD_BUILD_DIR;
    std::string shipped = ROAD_SHIPPED_DIR;
    std::string roadtool = ROAD_ROADTOOL;
    bool own_display = false;
    bool interactive = false;  // after the road, the session stays until SIGINT
    bool wrong_otf_mode = false;
    int timeout_s = 300;
};

// What the run looked like from outside before it started: the invoking
// user's HOME (names, sizes and times, two levels deep).
std::map<std::string, std::string> snapshot_home(const std::string& home) {
    std::map<std::string, std::string> out;
    if (home.empty()) return out;
    std::error_code ec;
    fs::recursive_directory_iterator it(home, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it.depth() > 1) it.disable_recursion_pending();
        struct stat st {};
        if (lstat(it->path().c_str(), &st) != 0) continue;
        out[it->path().string()] = std::to_string(st.st_size) + "/" +
                                   std::to_string(st.st_mtim.tv_sec) + "." +
                                   std::to_string(st.st_mtim.tv_nsec);
        if (out.size() > 20000) break;
    }
    return out;
}

class Road {
  public:
    explicit Road(Options options) : o_(std::move(options)) {}
    ~Road() { shutdown(); }

    int run();

  private:
    void make_work_folder();
    void install();
    void stay_open();
    int become_run_user();
    void write_settings();
    void start_display();
    void start_session();
    void start_queue_daemon();
    void start_controller();
    void make_otf();
    void start_program();
    void open_experiment();
    void run_page();
    void wait_acquisition();
    void wait_deconvolution();
    void report();
    void shutdown();
    void check_left_overs();

    // Runs a program of the run to completion, output into logs/<tag>.log.
    int run_logged(const std::vector<std::string>& argv, const std::string& tag,
                   std::chrono::milliseconds timeout = 120s) {
        return ct_test::run_program(argv, log_file(tag), timeout);
    }
    pid_t spawn(const std::vector<std::string>& argv, const std::string& tag,
                const std::map<std::string, std::string>& env = {});
    std::string xdotool(const std::vector<std::string>& args);
    std::string visible_window(const std::string& name, std::chrono::milliseconds timeout);
    void click(const std::string& name, const std::string& within = "");
    std::string window_names();
    void screenshot(const std::string& tag);
    std::string log_file(const std::string& tag) const { return work_ + "/logs/" + tag + ".log"; }
    std::string program(const std::string& name) const { return base_ + "/bin/x86_64/" + name; }
    std::string session_log() const;
    std::string lvqd_log() const { return read_text(log_file("lvqd")); }

    Options o_;
    std::string work_, base_, home_, user_;
    std::string invoking_home_;
    std::map<std::string, std::string> home_before_;
    uid_t uid_ = 0;
    unsigned ipc_uid_ = 0;
    int manager_key_ = 0, daemon_key_ = 0;
    std::unique_ptr<ct_test::Xvfb> xvfb_;
    std::string display_;
    std::unique_ptr<ct_test::UsbioSim> board_;
    std::unique_ptr<ct_test::SimPeer> stage_peer_;
    std::unique_ptr<ct_test::PvcamSim> camera_;
    std::unique_ptr<ct_test::ControllerLauncher> controller_;
    bool session_started_ = false;
    pid_t lvqd_ = -1, scanora_ = -1;
    std::string dialog_;  // the experiment dialog's window
    std::string raw_, deconvolved_, png_;
    bool shut_down_ = false;
    bool home_checked_outside_ = false;
    std::vector<std::string> left_overs_;
};

pid_t Road::spawn(const std::vector<std::string>& argv, const std::string& tag,
                  const std::map<std::string, std::string>& env) {
    std::vector<std::string> args = argv;
    std::vector<char*> cargs;
    for (std::string& a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    const std::string log = log_file(tag);
    std::fflush(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) fail(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        ct_test::end_with_parent(parent);
        for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
        const int in = open("/dev/null", O_RDONLY);
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (in >= 0) dup2(in, 0);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        execv(cargs[0], cargs.data());
        _exit(127);
    }
    return pid;
}

std::string Road::xdotool(const std::vector<std::string>& args) {
    const std::string out = work_ + "/logs/xdotool.out";
    unlink(out.c_str());
    std::vector<std::string> argv = {"/usr/bin/xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    ct_test::run_program(argv, out, 20s);
    std::string text = read_text(out);
    {
        std::ofstream trace(log_file("xdotool"), std::ios::app);
        for (const std::string& a : args) trace << " " << a;
        trace << "\n" << text;
    }
    return text;
}

// The id of the first visible window whose name matches, or "".
std::string Road::visible_window(const std::string& name, std::chrono::milliseconds timeout) {
    std::string id;
    wait_for(
        [&] {
            id = xdotool({"search", "--onlyvisible", "--name", name});
            return !id.empty() && id.find_first_of("0123456789") == 0;
        },
        timeout);
    if (id.empty() || id.find_first_of("0123456789") != 0) return "";
    return id.substr(0, id.find('\n'));
}

// The names of the visible windows, one a line (for failure messages).
std::string Road::window_names() {
    std::istringstream ids(xdotool({"search", "--onlyvisible", "--name", "."}));
    std::string out;
    for (std::string id; std::getline(ids, id);)
        if (!id.empty())
            out += "\n  \"" + replaced(xdotool({"getwindowname", id}), "\n", "") + "\"";
    return out;
}

void Road::screenshot(const std::string& tag) {
    const std::string dump = work_ + "/logs/" + tag + ".xwd";
    ct_test::run_program({"/usr/bin/xwd", "-display", display_, "-root", "-silent", "-out", dump},
                         log_file("xwd"), 30s);
}

std::string Road::session_log() const {
    std::string text;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(home_, ec))
        if (entry.is_directory() && entry.path().filename().string().ends_with("-logs"))
            for (const auto& file : fs::directory_iterator(entry.path(), ec))
                if (file.path().filename().string().ends_with("log.txt"))
                    text += read_text(file.path().string());
    return text;
}

void Road::make_work_folder() {
    stage("work folder");
    char pattern[] = "/tmp/rdXXXXXX";
    if (!mkdtemp(pattern)) fail(std::string("mkdtemp: ") + std::strerror(errno));
    work_ = pattern;
    chmod(work_.c_str(), 0755);
    base_ = work_ + "/base";
    home_ = work_ + "/home";
    user_ = "rd" + work_.substr(std::strlen("/tmp/rd"));
    for (const char* sub : {"home", "data", "macro", "otf", "tmp", "logs", "mc770"})
        if (mkdir((work_ + "/" + sub).c_str(), 0755) != 0) fail("cannot make " + work_ + "/" + sub);
    chmod(home_.c_str(), 0700);
    std::printf("work: %s\n", work_.c_str());
    std::fflush(stdout);
}

void Road::install() {
    // The base is a copy of the build's stage (the layout `cmake --install`
    // gives), so a build of only the road's programs is enough.
    stage("install");
    const std::string stage_dir = o_.build + "/stage";
    for (const char* sub : {"bin", "lib", "config", "help"})
        if (access((stage_dir + "/" + sub).c_str(), F_OK) != 0)
            fail(stage_dir + "/" + sub + " is missing (build the target road_programs)");
    if (run_logged({"/bin/cp", "-R", "--preserve=mode", stage_dir + "/.", base_}, "install",
                   300s) != 0)
        fail("copying " + stage_dir + " failed (see " + log_file("install") + ")");
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(base_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory() && !it->is_symlink()) chmod(it->path().c_str(), 0755);
    chmod(base_.c_str(), 0755);
    for (const char* tool : {"xdotool", "xwd", "Xvfb"})
        if (access(("/usr/bin/" + std::string(tool)).c_str(), X_OK) != 0)
            fail(std::string("/usr/bin/") + tool + " is missing (run scripts/setup)");
}

// Started as root the road runs as ctuser (job submission refuses the
// system's uids) in a child; the root parent waits for it and then compares
// the invoking user's HOME, which ctuser cannot read. Returns -1 in the
// process that goes on, the exit status in the parent.
int Road::become_run_user() {
    uid_ = getuid();
    const bool root = getuid() == 0;
    // Interactive, the run goes on in a process group of its own, so that
    // Ctrl-C on the terminal reaches this parent alone, which passes it on.
    if (!root && !o_.interactive) return -1;
    uid_t uid = 0;
    gid_t gid = 0;
    if (root) {
        stage("user ctuser");
        struct passwd* pw = getpwnam("ctuser");
        if (!pw) fail("user ctuser is missing (run scripts/setup as root)");
        uid = pw->pw_uid;
        gid = pw->pw_gid;
        std::error_code ec;
        if (lchown(work_.c_str(), uid, gid) != 0) fail("cannot hand the work folder to ctuser");
        for (auto it = fs::recursive_directory_iterator(work_, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            lchown(it->path().c_str(), uid, gid);
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) fail(std::string("fork: ") + std::strerror(errno));
    if (child == 0) {
        if (o_.interactive) setpgid(0, 0);
        if (!root) return -1;
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
            fail(std::string("cannot become ctuser: ") + std::strerror(errno));
        uid_ = uid;
        home_checked_outside_ = true;
        return -1;
    }
    shut_down_ = true;  // the child ends what it started
    bool forwarded = false;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return 1;
        if (g_interrupted && !forwarded) kill(child, SIGTERM), forwarded = true;
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    if (!home_checked_outside_ && snapshot_home(invoking_home_) != home_before_) {
        std::fprintf(stderr,
                     "road: FAILED at stage \"left-overs\": the invoking user's HOME %s changed\n",
                     invoking_home_.c_str());
        return 1;
    }
    return code;
}

void Road::write_settings() {
    stage("settings");
    // Identity and keys of this run only.
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("USER", user_.c_str(), 1);
    ::setenv("LOGNAME", user_.c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
    for (const char* name : {"CT_SHMSTADDR", "LV_BASE", "CT_TMP", "LV_TMP", "CT_SIZE", "LV_SIZE",
                             "LV_DATA", "LV_OTF", "LV_MACRO"})
        ::unsetenv(name);
    ::setenv("CT_BASE", base_.c_str(), 1);
    ::setenv("CT_STAGE", base_.c_str(), 1);  // where the simulated peers are found
    // An IPC identity of its own: the arena's keys are ipc_uid * 1000 + id.
    ipc_uid_ = 1000000u + (unsigned(getpid()) * 7919u) % 1000000u;
    ::setenv("CT_IPC_UID", std::to_string(ipc_uid_).c_str(), 1);
    // The form library names its windows, so the road finds controls by label.
    ::setenv("WM_NAME_WINDOWS", "1", 1);
    // Queue keys of this run: a band per process, free when chosen.
    unsigned band = unsigned(getpid()) % 4194304u;
    for (int tries = 0; tries < 1000; ++tries) {
        manager_key_ = int(0x20000000u + band * 4u);
        daemon_key_ = manager_key_ + 1;
        if (msgget(manager_key_, 0) < 0 && msgget(daemon_key_, 0) < 0) break;
        band = (band + 7919u) % 4194304u;
    }

    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const std::string folder = home_ + "/.celestor_" + host;
    mkdir(folder.c_str(), 0700);
    auto copy = [&](const std::string& from, const std::string& to) {
        const std::string text = read_text(o_.shipped + "/" + from);
        if (text.empty()) fail("shipped file " + o_.shipped + "/" + from + " is missing");
        write_text(to, text);
    };
    copy(kMacro, work_ + "/macro/" + kMacro);
    copy(kChain, work_ + "/macro/" + kChain);
    copy("lvlenses_custom.tab", base_ + "/config/lvlenses_custom.tab");

    std::ostringstream s;
    s << "LV_DATA " << work_ << "/data\n"
      << "LV_MACRO " << work_ << "/macro\n"
      << "LV_OTF " << work_ << "/otf\n"
      << "LV_TMP " << work_ << "/tmp\n"
      << "CT_SIZE 64\n"
      << "LV_CONTROLLER_HOST 127.0.0.1\n"
      << "K3D_LAST_EXP_MACRO " << work_ << "/macro/" << kMacro << "\n"
      << "TASK_CHAIN_LAST_SAVED " << work_ << "/macro/" << kChain << "\n"
      << "TASK_BUILDER_AUTO_RUN_QUEUE True\n"
      << "LENS_" << kLensId << "_OTF road_525.otf\n"
      << "LVQ_MANAGER_QUEUE_KEY " << manager_key_ << "\n"
      << "LVQ_DAEMON_QUEUE_KEY " << daemon_key_ << "\n";
    write_text(folder + "/user.ctrc", s.str());
}

void Road::start_display() {
    stage("display");
    const char* current = std::getenv("DISPLAY");
    if ((o_.interactive || !o_.own_display) && current && *current) {
        if (Display* d = XOpenDisplay(current)) {
            XCloseDisplay(d);
            display_ = current;
            return;
        }
    }
    if (o_.interactive)
        fail("the display " + std::string(current ? current : "") + " cannot be opened");
    xvfb_ = std::make_unique<ct_test::Xvfb>();
    if (!xvfb_->running()) fail("Xvfb did not start: " + xvfb_->error());
    display_ = xvfb_->display();
    ::setenv("DISPLAY", display_.c_str(), 1);
}

void Road::start_session() {
    stage("session");
    if (run_logged({program("session_launcher"), "start"}, "session") != 0)
        fail("the session did not start: " + read_text(log_file("session")));
    session_started_ = true;
}

void Road::start_queue_daemon() {
    stage("queue daemon");
    lvqd_ = spawn({program("lvqd"), "-v"}, "lvqd");
    if (!wait_for([&] { return msgget(daemon_key_, 0) >= 0; }, 30s))
        fail("lvqd did not create its queue: " + lvqd_log());
}

void Road::start_controller() {
    stage("controller");
    board_ = std::make_unique<ct_test::UsbioSim>();
    if (!board_->start()) fail("the simulated I/O board did not start: " + board_->error());
    // Stage X, Y, Z and the EX, EM and ND wheels on motor channels 1..6;
    // the camera sees the specimen from the stage's position.
    const std::string state = work_ + "/tmp/stage.state";
    stage_peer_ = std::make_unique<ct_test::SimPeer>("sim_stage_motor", false);
    if (!stage_peer_->start({"--wheel", "4=6:0.3:0.1:2:5", "--wheel", "5=6:0.3:0.1:2", "--wheel",
                             "6=6:0.3:0.1:2", "--state-file", state}))
        fail("the simulated stage did not start: " + stage_peer_->error());
    camera_ = std::make_unique<ct_test::PvcamSim>();
    if (!camera_->start_with("camera CoolSNAP HQ2\nchip HQ2-ICX285\nsensor 512 512\n"
                             "pixel_dist 6450 6450\nbits 14\nscene " +
                                 camera_scene() + "\n",
                             {"--stage-state", state}))
        fail("the simulated camera did not start: " + camera_->error());
    controller_ = std::make_unique<ct_test::ControllerLauncher>(work_ + "/mc770");
    ct_test::ControllerOptions options;
    options.binary = program("mc770_lv");
    options.args = {"-v"};
    options.microscope_keys = read_text(o_.shipped + "/mc770_lv.ini");
    if (options.microscope_keys.empty()) fail("shipped mc770_lv.ini is missing");
    if (!controller_->start(options, 60s)) fail("mc770_lv did not start: " + controller_->error());
    write_text(base_ + "/config/Scanora3D.SYS",
               replaced(read_text(o_.shipped + "/Scanora3D.SYS"), "@PORT@",
                        std::to_string(controller_->port())));
}

// The bead stack at the image's spacing becomes the OTF the task names.
void Road::make_otf() {
    stage("otf");
    const std::string beads = work_ + "/tmp/beads_525.lv";
    const std::string otf = work_ + "/otf/road_525.otf";
    char dx[32], dz[32], wave[32], na[32], n[32];
    std::snprintf(dx, sizeof dx, "%g", kPixelSize);
    std::snprintf(dz, sizeof dz, "%g", kZStep);
    std::snprintf(wave, sizeof wave, "%g", kBeadWavelength);
    std::snprintf(na, sizeof na, "%g", kNumericalAperture);
    std::snprintf(n, sizeof n, "%g", kImmersionIndex);
    if (run_logged({o_.roadtool, "beads", beads, "64", "64", "32", dx, dz, wave, na, n}, "beads") !=
        0)
        fail("roadtool beads failed: " + read_text(log_file("beads")));
    if (run_logged({program("tramblex"), beads, otf}, "tramblex", 300s) != 0)
        fail("tramblex failed: " + read_text(log_file("tramblex")));
    if (o_.wrong_otf_mode) {
        // The pixel mode word (byte 12) set to 16-bit integers.
        std::fstream f(otf, std::ios::in | std::ios::out | std::ios::binary);
        const int32_t mode = 1;
        f.seekp(12);
        f.write(reinterpret_cast<const char*>(&mode), sizeof mode);
        if (!f) fail("cannot change the OTF's pixel mode");
    }
}

void Road::start_program() {
    stage("Scanora3D start-up");
    scanora_ = spawn({program("Scanora3D")}, "Scanora3D");
    const std::string question = visible_window("question_popup", 60s);
    if (question.empty()) fail("no \"Initialize?\" question");
    screenshot("initialize");
    xdotool({"mousemove", "--window", question, "10", "10"});
    xdotool({"key", "--clearmodifiers", "Return"});
    if (!wait_for(
            [&] {
                const std::string c = controller_->console();
                return c.find("Client command: VERSION") != std::string::npos;
            },
            60s))
        fail("Scanora3D did not link to the controller");
}

// File > "Experiment..." (Ctrl+E) in the main window, then Open Last Used
// (Ctrl+L), which loads the macro K3D_LAST_EXP_MACRO names.
void Road::open_experiment() {
    stage("experiment dialog");
    const std::string main = visible_window("^K3DMain$", 60s);
    if (main.empty()) fail("no main window; visible:" + window_names());
    // No window manager: the pointer picks the window that takes the keys, and
    // image window 21 lies over the main window's left corner.
    int width = 0;
    std::istringstream geometry(xdotool({"getwindowgeometry", "--shell", main}));
    for (std::string line; std::getline(geometry, line);)
        if (line.rfind("WIDTH=", 0) == 0) width = std::atoi(line.c_str() + 6);
    xdotool({"mousemove", "--window", main, std::to_string(width > 40 ? width - 20 : 20), "20"});
    xdotool({"key", "--clearmodifiers", "ctrl+e"});
    dialog_ = visible_window("^Design/Run Experiment", 60s);
    if (dialog_.empty()) fail("Ctrl+E showed no experiment dialog; visible:" + window_names());
    stage("open last macro");
    xdotool({"mousemove", "--window", dialog_, "20", "20"});
    xdotool({"key", "--clearmodifiers", "ctrl+l"});
    if (!wait_for(
            [&] {
                const std::string name = xdotool({"getwindowname", dialog_});
                return name.find(kMacro) != std::string::npos;
            },
            60s))
        fail(std::string("Open Last Used did not load ") + kMacro + "; the dialog is \"" +
             replaced(xdotool({"getwindowname", dialog_}), "\n", "") + "\"");
    screenshot("macro_loaded");
}

// The Run page: the image file name, "Enable Post-Acquisition Processing",
// "Processing Tasks..." > Open Last chain > Done, then Start Scan. The form
// library names its windows for drivers (WM_NAME_WINDOWS), so each control
// is found by its label as a user finds it.
void Road::run_page() {
    stage("run page");
    click("^Run$");
    click("^field:Image file name$");
    xdotool({"key", "--clearmodifiers", "End"});
    xdotool({"key", "--clearmodifiers", "--repeat", "60", "BackSpace"});
    xdotool({"type", "--delay", "20", kImageName});
    xdotool({"key", "--clearmodifiers", "Return"});
    click("^Enable Post-Acquisition Processing$");
    click("^Processing Tasks...$");
    if (visible_window("^Post Processing Options$", 30s).empty())
        fail("\"Processing Tasks...\" showed no options dialog");
    stage("task chain");
    click("^Open Last$", "^Post Processing Options$");
    screenshot("task_chain");
    click("^Done$", "^Post Processing Options$");
    stage("start scan");
    screenshot("run_page");
    click("^Start Scan$");
}

// True when `window` lies in the tree of `ancestor` on the run's display.
bool inside_window(unsigned long window, unsigned long ancestor) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    bool inside = false;
    Window w = window;
    while (w && !inside) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &count)) break;
        if (children) XFree(children);
        inside = parent == ancestor;
        w = parent == root ? 0 : parent;
    }
    XCloseDisplay(d);
    return inside;
}

// Clicks the middle of the visible window of that name; with `within`, the
// one that lies inside the visible window named so (names repeat between
// windows, e.g. "Open Last" or "Done").
void Road::click(const std::string& name, const std::string& within) {
    struct Box {
        int x = 0, y = 0, w = 0, h = 0;
    };
    auto box_of = [&](const std::string& id) {
        Box b;
        std::istringstream in(xdotool({"getwindowgeometry", "--shell", id}));
        for (std::string line; std::getline(in, line);) {
            const size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = line.substr(0, eq);
            const int value = std::atoi(line.c_str() + eq + 1);
            if (key == "X") b.x = value;
            if (key == "Y") b.y = value;
            if (key == "WIDTH") b.w = value;
            if (key == "HEIGHT") b.h = value;
        }
        return b;
    };
    std::string id;
    Box box;
    wait_for(
        [&] {
            unsigned long parent = 0;
            if (!within.empty()) {
                const std::string p = visible_window(within, 1s);
                if (p.empty()) return false;
                parent = std::stoul(p);
            }
            std::istringstream found(xdotool({"search", "--onlyvisible", "--name", name}));
            for (std::string candidate; std::getline(found, candidate);) {
                if (candidate.empty() ||
                    candidate.find_first_not_of("0123456789") != std::string::npos)
                    continue;
                if (parent && !inside_window(std::stoul(candidate), parent)) continue;
                id = candidate;
                box = box_of(candidate);
                return true;
            }
            return false;
        },
        30s);
    if (id.empty()) fail("no visible control \"" + name + "\"; visible:" + window_names());
    xdotool({"mousemove", "--window", id, std::to_string(box.w / 2), std::to_string(box.h / 2)});
    xdotool({"click", "1"});
}

void Road::wait_acquisition() {
    stage("acquisition");
    if (!wait_for(
            [&] {
                return session_log().find("Scanora3D: Finished Running Experiment") !=
                       std::string::npos;
            },
            std::chrono::seconds(o_.timeout_s)))
        fail("the experiment did not finish");
}

void Road::wait_deconvolution() {
    stage("deconvolution");
    std::string outcome;
    if (!wait_for(
            [&] {
                const std::string log = lvqd_log();
                for (const char* word : {"finished.", "exit status", "ended by signal", "refused"})
                    if (size_t at = log.find(word); at != std::string::npos) {
                        const size_t start = log.rfind('\n', at);
                        const size_t end = log.find('\n', at);
                        outcome = log.substr(
                            start == std::string::npos ? 0 : start + 1,
                            end == std::string::npos ? std::string::npos : end - start - 1);
                        return true;
                    }
                return false;
            },
            std::chrono::seconds(o_.timeout_s)))
        fail("lvqd ran no job");
    if (outcome.find("finished.") == std::string::npos)
        fail("lvqd reported the job failed: " + outcome);
}

void Road::report() {
    stage("results");
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(work_ + "/data", ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.ends_with(".lv")) continue;
        if (name.find("D3D") != std::string::npos && name.find("log") == std::string::npos)
            deconvolved_ = entry.path().string();
        else if (name.starts_with(kImageName))
            raw_ = entry.path().string();
    }
    if (raw_.empty()) fail("no raw image in " + work_ + "/data");
    if (deconvolved_.empty()) fail("no deconvolved image in " + work_ + "/data");
    png_ = work_ + "/raw_and_deconvolved_middle.png";
    const std::string summary = log_file("summary");
    if (ct_test::run_program({o_.roadtool, "summary", raw_}, summary) != 0 ||
        ct_test::run_program({o_.roadtool, "summary", deconvolved_}, summary) != 0)
        fail("roadtool summary failed: " + read_text(summary));
    if (ct_test::run_program(
            {o_.roadtool, "png", "-l", "raw", "-l", "deconvolved", raw_, deconvolved_, png_},
            log_file("png")) != 0)
        fail("roadtool png failed: " + read_text(log_file("png")));
    // What deconvolution did to the beads and the close filaments.
    double lateral = 0, axial = 0;
    sim::widefield_sigma(kBeadWavelength, kNumericalAperture, kImmersionIndex, &lateral, &axial);
    char wave[32], sigma[32];
    std::snprintf(wave, sizeof wave, "%g", kBeadWavelength);
    std::snprintf(sigma, sizeof sigma, "%.6f", lateral);
    const std::string measured = log_file("measure");
    if (ct_test::run_program({o_.roadtool, "measure", raw_, deconvolved_, wave, sigma}, measured) !=
        0)
        fail("roadtool measure failed: " + read_text(measured));
    std::printf("raw: %s\ndeconvolved: %s\n%s%spng: %s\n", raw_.c_str(), deconvolved_.c_str(),
                read_text(summary).c_str(), read_text(measured).c_str(), png_.c_str());
}

// The session stays on the user's display with everything the road started;
// a file of the run's environment lets a second shell start more programs
// in it. SIGINT (Ctrl-C) or SIGTERM ends it like a passing road.
void Road::stay_open() {
    stage("interactive");
    const std::string env = work_ + "/session.env";
    std::ostringstream s;
    for (const char* name : {"CT_BASE", "CT_IPC_UID", "HOME", "USER", "LOGNAME", "DISPLAY"})
        if (const char* value = std::getenv(name)) s << "export " << name << "='" << value << "'\n";
    s << "export PATH=\"$CT_BASE/bin/x86_64:$PATH\"\n";
    write_text(env, s.str());
    // The session admits only its owner's programs.
    const struct passwd* pw = getpwuid(getuid());
    const std::string user = pw ? pw->pw_name : std::to_string(getuid());
    const std::string become =
        home_checked_outside_ ? " (from root: `su -s /bin/bash " + user + "`)" : "";
    std::printf(
        "road: the session runs on %s with mc770_lv, its simulated devices and Scanora3D;\n"
        "road: in another shell as user %s%s, `. %s`\n"
        "road: and start a program in it, for example `PixelProbe`\n"
        "road: (the demo builds PixelProbe; `scripts/build` builds the others of "
        "docs/PROGRAMS.md)\n"
        "road: Ctrl-C ends everything\n",
        display_.c_str(), user.c_str(), become.c_str(), env.c_str());
    std::fflush(stdout);
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    sigprocmask(SIG_BLOCK, &block, &old);
    while (!g_interrupted) sigsuspend(&old);
    g_interrupted = false;  // the end that follows is a passing one
    sigprocmask(SIG_SETMASK, &old, nullptr);
    std::printf("road: interrupted, ending the session\n");
}

// Ends the run: the session stop ends the registered programs and the
// session, then lvqd, the controller and its peers, and the X server.
void Road::shutdown() {
    if (shut_down_ || work_.empty()) return;
    shut_down_ = true;
    std::printf("road: shutdown\n");
    if (!display_.empty() && xvfb_) screenshot("last");
    if (session_started_) run_logged({program("session_launcher"), "stop"}, "session");
    if (scanora_ > 0) {
        if (ct_test::wait_child(scanora_, 30s) < 0)  // killed by the wait
            left_overs_.push_back("Scanora3D did not end with the session");
        scanora_ = -1;
    }
    if (lvqd_ > 0) {
        kill(lvqd_, SIGTERM);
        ct_test::wait_child(lvqd_, 30s);
        lvqd_ = -1;
    }
    if (controller_) controller_->stop(30s);
    controller_.reset();
    camera_.reset();
    stage_peer_.reset();
    board_.reset();
    xvfb_.reset();
}

// Nothing of the run may be left: no System V object of its keys, no
// /dev/shm or /tmp entry of its names, no process of its HOME, and the
// invoking user's HOME as it was.
void Road::check_left_overs() {
    stage("left-overs");
    for (const char* table : {"/proc/sysvipc/shm", "/proc/sysvipc/sem", "/proc/sysvipc/msg"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            long long key = 0;
            fields >> key;
            const bool arena =
                key >= (long long)ipc_uid_ * 1000 && key < (long long)ipc_uid_ * 1000 + 1000;
            if (arena || key == manager_key_ || key == daemon_key_)
                left_overs_.push_back(std::string(table) + " key " + std::to_string(key));
        }
    }
    const std::string uid_text = std::to_string(ipc_uid_);
    for (const char* folder : {"/dev/shm", "/tmp"}) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            const std::string name = entry.path().filename().string();
            if (entry.path().string() == work_) continue;
            if (name.find(user_) != std::string::npos ||
                (std::string(folder) == "/dev/shm" && name.find(uid_text) != std::string::npos))
                left_overs_.push_back(entry.path().string());
        }
    }
    const std::string marker = "HOME=" + home_;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (std::stoi(name) == getpid()) continue;
        const std::string environ = read_text(entry.path().string() + "/environ");
        for (size_t at = 0; at < environ.size();) {
            const size_t end = environ.find('\0', at);
            if (environ.compare(at, end - at, marker) == 0) {
                left_overs_.push_back("process " + name + " " +
                                      replaced(read_text(entry.path().string() + "/cmdline"),
                                               std::string(1, '\0'), " "));
                break;
            }
            if (end == std::string::npos) break;
            at = end + 1;
        }
    }
    if (!home_checked_outside_ && snapshot_home(invoking_home_) != home_before_)
        left_overs_.push_back("the invoking user's HOME " + invoking_home_ + " changed");
    if (!left_overs_.empty()) {
        std::string text;
        for (const std::string& l : left_overs_) text += "\n  " + l;
        fail("left over:" + text);
    }
}

int Road::run() {
    const char* home = std::getenv("HOME");
    invoking_home_ = home ? home : "";
    home_before_ = snapshot_home(invoking_home_);
    std::string failure, reached;
    try {
        make_work_folder();
        install();
        if (const int parent = become_run_user(); parent >= 0) return parent;
        write_settings();
        start_display();
        start_session();
        start_queue_daemon();
        start_controller();
        make_otf();
        start_program();
        open_experiment();
        run_page();
        wait_acquisition();
        wait_deconvolution();
        report();
        if (o_.interactive) stay_open();
    } catch (const Failure& f) {
        failure = f.reason;
        reached = g_stage;
    }
    shutdown();
    if (!work_.empty()) {
        try {
            check_left_overs();
        } catch (const Failure& f) {
            if (failure.empty()) reached = g_stage;
            failure += (failure.empty() ? "" : "; ") + f.reason;
        }
    }
    if (!failure.empty()) {
        std::fprintf(stderr, "road: FAILED at stage \"%s\": %s\n", reached.c_str(),
                     failure.c_str());
        if (!work_.empty())
            std::fprintf(stderr, "road: logs and screenshots kept in %s/logs\n", work_.c_str());
        return 1;
    }
    // The data and logs stay; the copy of the base is the bulk of the folder.
    std::error_code ec;
    fs::remove_all(base_, ec);
    std::printf("road: passed; images and logs kept in %s\n", work_.c_str());
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: road [--build DIR] [--shipped DIR] [--roadtool PATH] [--own-display] "
                 "[--interactive] [--variant wrong-otf-mode] [--timeout SECONDS]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--build" && has_value)
            options.build = argv[++i];
        else if (a == "--shipped" && has_value)
            options.shipped = argv[++i];
        else if (a == "--roadtool" && has_value)
            options.roadtool = argv[++i];
        else if (a == "--own-display")
            options.own_display = true;
        else if (a == "--interactive")
            options.interactive = true;
        else if (a == "--variant" && has_value && std::string(argv[i + 1]) == "wrong-otf-mode")
            options.wrong_otf_mode = true, ++i;
        else if (a == "--timeout" && has_value && std::atoi(argv[i + 1]) > 0)
            options.timeout_s = std::atoi(argv[++i]);
        else
            return usage();
    }
    if (options.interactive) {
        const char* display = std::getenv("DISPLAY");
        Display* d = display && *display ? XOpenDisplay(display) : nullptr;
        if (!d) {
            std::fprintf(stderr, "road: --interactive needs a display: %s\n",
                         display && *display ? "DISPLAY cannot be opened" : "DISPLAY is not set");
            return 2;
        }
        XCloseDisplay(d);
    }
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        Road road(options);
        return road.run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "road: FAILED at stage \"%s\": %s\n", g_stage.c_str(), e.what());
        return 1;
    }
}
