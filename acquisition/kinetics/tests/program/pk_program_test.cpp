// A Flashtrace scan in a running Scanora3D: the program in a session under
// Xvfb, a real mc770_lv with its emulated cameras, the simulated stage,
// wheels, shutter board and laser module. SCANPK typed into the command-line
// window waits for the laser it asks for, uploads the centre point as the
// event list and fills the current file with the pre- and post-event images,
// spaced by the lens's pixel size. Points drawn with the Flashtrace tab's
// point tool on the data-collection window, after opening a design that uses
// them, are saved with the design on leaving the tab; Start Scan runs it, the
// points go up as the event list at their micron offsets, plot one progress
// curve each and are noted in the file's log. A line and a concave polygon
// drawn with the line and polygon tools become spots along the line and on
// the grid cells inside the outline, shown on the overlay. The experiment
// dialog's Cancel stops a running scan and the run closes its file. A beam
// concentrator put in from the TIRF window is taken out again by Start Scan
// for a Flashtrace run.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "ct_test/xwd.hpp"
#include "formkit/dialog_hook.h"
#include "imwin/imfile.h"
#include "imwin/window_tables.h"
#include "laser_scan_env.hpp"
#include "program_fixture.hpp"

// After the test headers: Xlib's macros clash with theirs.
#include "field_text.hpp"

namespace {

using namespace program_test;

// Exposure 0.01 s, the lamp shutter, EX 0, EM 1, ND 0, laser 1 for 0.125 s
// on event list 1; 2 pre- and 3 post-event images 0.125 s apart.
constexpr const char* kScan =
    "0.010000,2,0,3,0,1,0,0,1,-1.000,0.125000,1,3,1,2,3,1.000,0.250,4,0,0.125,1,0.000";

// The lasers of the TIRF rig: 405 nm on the module's channel 1, 488 nm on 2.
const std::string kTirfLasers =
    "[Laser Configuration]\nChassis Type = 3\nNumber Of Lasers = 2\n"
    "Number of Expander Positions = 2\n"
    "[Laser 1]\nChannel = 1\nName = Violet\nWavelength = 405\nMaximum Power (mw) = 40\n"
    "Minimum Power (pct) = 10\nPower Change Delay = 2\n"
    "[Laser 2]\nChannel = 2\nName = Blue\nWavelength = 488\nMaximum Power (mw) = 40\n"
    "Minimum Power (pct) = 10\nPower Change Delay = 2\n";

// The lines of `c` from `from` on that begin with `prefix`.
long count_prefixed(const std::vector<std::string>& c, const std::string& prefix, size_t from = 0) {
    return std::count_if(c.begin() + long(std::min(from, c.size())), c.end(),
                         [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

class PKProgram : public PeerProgramTest {
  protected:
    // The CAM_SCANPK commands the controller has logged.
    int scans_sent() {
        int n = 0;
        for (const std::string& c : client_commands())
            if (c.rfind("CAM_SCANPK,", 0) == 0) n++;
        return n;
    }

    // Clicks window `id` at (x, y).
    void click(const std::string& id, int x, int y) {
        xdotool({"mousemove", "--window", id, std::to_string(x), std::to_string(y)});
        xdotool({"click", "1"});
    }
    // Starts the simulated devices, the controller on its test clock and
    // the program; leaves the command-line window in `entry`. With `tirf`
    // the illuminator has its TIRF, back-aperture and wave-plate motors and
    // the module's lasers are 405 and 488 nm, both powered.
    void start_session(Program& p, std::string* entry, bool tirf = false) {
        std::vector<std::string> sim;
        if (tirf) sim = ct_test::ini::illuminator_sim_options(7, 14, true);
        // The controller runs on a test clock that the test moves past the
        // chassis start and the lasers' warm-up; its sleeps add their time.
        ASSERT_NO_FATAL_FAILURE(start_laser_peers(sim));
        ASSERT_NO_FATAL_FAILURE(start_peer_controller(
            tirf ? laser_scan_test::instrument(ct_test::ini::illuminator(7, 14, true),
                                               ct_test::ini::emulated_cameras(), kTirfLasers)
                 : laser_scan_test::instrument()));
        write_system_description(
            one_lens_description(controller_.port(), "10x", "0.645", "Laser Lamp"));
        data_ = env_.file("data");
        ASSERT_EQ(mkdir(data_.c_str(), 0755), 0);
        sink_ = env_.file("pk.dialogs");
        ASSERT_NO_FATAL_FAILURE(start_on_command_line(p, "pk", data_, data_, entry));
        // The chassis comes up; the laser is off until it has power and then
        // warms up. Past the chassis warm-up, a power change readies the
        // laser after its power change delay; the program then applies its
        // own power, which takes that delay again.
        ASSERT_NO_FATAL_FAILURE(
            warm_lasers(p, *entry, tirf ? std::vector<int>{0, 1} : std::vector<int>{0}));
    }
    // Moves the clock on until the state poll's last report of each of
    // `lasers` (1-based) has it ready (state 2), after the program's last
    // power change (a ready laser gets its stored power once, which makes it
    // stabilize again).
    void wait_lasers_ready(Program& p, const std::string& entry, const std::vector<int>& lasers) {
        const auto ready = [&] { return lasers_ready(p.output(), lasers); };
        for (int step = 0; step < 20 && !ready(); step++) {
            ms_ += 5000;
            ct_test::write_file(clock_, std::to_string(ms_));
            ASSERT_TRUE(run_lines(p, entry, {}, "tick " + std::to_string(tries_++))) << p.output();
            ct_test::wait_until(ready, 2s);
        }
        ASSERT_TRUE(ready()) << p.output();
    }
    // Types SCANPK until the program sends it, moving the clock on before
    // each try: it is refused while the state poll reports the laser not
    // ready. Then waits for the last of its `images`.
    void scan_when_ready(Program& p, const std::string& entry, const std::string& file,
                         int images) {
        const int before = scans_sent();
        for (int attempt = 0; attempt < 20 && scans_sent() == before; attempt++) {
            ms_ += 5000;
            ct_test::write_file(clock_, std::to_string(ms_));
            ASSERT_TRUE(run_lines(p, entry, {std::string("SCANPK ") + kScan},
                                  "tried " + std::to_string(tries_++)))
                << p.output();
        }
        ASSERT_GT(scans_sent(), before) << controller_.console() << "\n----\n"
                                        << ct_test::read_file(sink_);
        // The command window stays live during the scan: the next lines run
        // only once the last image is saved.
        const std::string saved =
            "Updating Status Message: \"Saved " + file + " # " + std::to_string(images) + "\"";
        ASSERT_TRUE(ct_test::wait_until([&] { return p.printed(saved); }, 120s)) << p.output();
    }
    // A first scan once the laser is ready: a macro naming the laser is
    // refused while it is not, and the scan's images leave one in the
    // data-collection window.
    void warm_up(Program& p, const std::string& entry) {
        ASSERT_TRUE(run_lines(p, entry, {"OPF " + data_ + "/warm"}, "warm open")) << p.output();
        ASSERT_NO_FATAL_FAILURE(scan_when_ready(p, entry, "warm_K3D.lv", 5));
        ASSERT_TRUE(run_lines(p, entry, {"CLF"}, "warm closed")) << p.output();
    }
    // Opens the experiment dialog on its Flashtrace tab and `design` in it.
    void open_design(Program& p, const std::string& design, const std::string& title) {
        const std::string main = window("^K3DMain$");
        ASSERT_FALSE(main.empty());
        ASSERT_FALSE(open_experiment_dialog(main).empty()) << p.output();
        const std::string dialog = window("^Design/Run Experiment");
        const std::string tab = window("^Flashtrace$");
        ASSERT_FALSE(tab.empty()) << p.output();
        ASSERT_TRUE(take_keyboard(dialog)) << p.output();
        click(tab, 5, 5);
        // The click and the shortcut reach the program in this order.
        xdotool({"key", "--clearmodifiers", "ctrl+o"});
        const std::string name = window("^field:File name$", 60s);
        ASSERT_FALSE(name.empty()) << p.output();
        click(name, 5, 5);
        xdotool({"windowfocus", "--sync", name});
        xdotool({"key", "--clearmodifiers", "End"});
        xdotool({"key", "--repeat", "120", "BackSpace"});
        xdotool({"type", design});
        xdotool({"key", "Return"});
        ASSERT_FALSE(window("^Design/Run Experiment: " + title + "$", 60s).empty())
            << p.output() << ct_test::read_file(sink_);
    }
    // Writes the design `name`.exp in the data folder, one SCANPK `scan` of 2
    // pre-event and `post` post-event images into `name`, and opens it.
    void open_scan_design(Program& p, const std::string& name, const std::string& scan, int post) {
        const std::string design = data_ + "/" + name + ".exp";
        ct_test::write_file(design, "OPF " + data_ + "/" + name + "\nSCANPK " + scan +
                                        "\nCLF\n#KEY EXPERIMENT_TYPE PK\n"
                                        "#KEY PRE_EVENT_IMAGES 2\n#KEY POST_EVENT_IMAGES " +
                                        std::to_string(post) + "\n");
        ASSERT_NO_FATAL_FAILURE(open_design(p, design, name + "\\.exp"));
    }
    // The image file in the data folder whose name begins with `prefix`, or
    // "" (logs and designs left out).
    std::string image_file(const std::string& prefix) {
        std::string file;
        if (DIR* d = opendir(data_.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (name.rfind(prefix, 0) == 0 && name[0] != '.' &&
                    name.find(".log") == std::string::npos &&
                    name.find(".exp") == std::string::npos)
                    file = data_ + "/" + name;
            }
            closedir(d);
        }
        return file;
    }
    // The client commands from the first at or after `start` that begins
    // with `prefix`.
    std::vector<std::string> commands_from(size_t start, const std::string& prefix) {
        std::vector<std::string> c = client_commands();
        size_t at = start;
        while (at < c.size() && c[at].rfind(prefix, 0) != 0) at++;
        return std::vector<std::string>(c.begin() + long(at), c.end());
    }

    // Opens Options > Settings... by the keyboard and its Lasers tab's Spot
    // Alignment page.
    void open_spot_alignment(Program& p) {
        const std::string main = window("^K3DMain$");
        ASSERT_FALSE(main.empty());
        std::string dialog;
        ASSERT_TRUE(ct_test::wait_until(
            [&] {
                xdotool({"windowfocus", "--sync", main, "key", "--clearmodifiers", "--delay", "150",
                         "F10", "Right", "Right", "Down", "Down", "Down", "Return"});
                return !(dialog = window("^K3DSettings$", 3s)).empty();
            },
            60s))
            << p.output();
        for (const char* tab : {"^Lasers$", "^Spot Alignment$"}) {
            const std::string id = window(tab);
            ASSERT_FALSE(id.empty()) << tab << p.output();
            click(id, 5, 5);
        }
        ASSERT_FALSE(window("^Show spot alignment target$").empty()) << p.output();
    }

    // Opens Options > Settings... by the keyboard and, from its Lasers tab,
    // the TIRF window; leaves its id in `tirf`.
    void open_tirf_window(Program& p, std::string* tirf) {
        const std::string main = window("^K3DMain$");
        ASSERT_FALSE(main.empty());
        ASSERT_TRUE(ct_test::wait_until(
            [&] {
                xdotool({"windowfocus", "--sync", main, "key", "--clearmodifiers", "--delay", "150",
                         "F10", "Right", "Right", "Down", "Down", "Down", "Return"});
                return !window("^K3DSettings$", 3s).empty();
            },
            60s))
            << p.output();
        const std::string lasers = window("^Lasers$");
        ASSERT_FALSE(lasers.empty()) << p.output();
        click(lasers, 5, 5);
        const std::string open = window("^TIRF Illumination Settings\\.\\.\\.$");
        ASSERT_FALSE(open.empty()) << p.output();
        click(open, 5, 5);
        *tirf = window("^TIRF Illumination Settings$");
        ASSERT_FALSE(tirf->empty()) << p.output();
    }

    std::string data_, sink_;
    long ms_ = 110000;
    int tries_ = 0;
};

TEST_F(PKProgram, TypedScanWaitsForTheLaserAndFillsTheFile) {
    Program& p = program();
    std::string entry;
    ASSERT_NO_FATAL_FAILURE(start_session(p, &entry));
    const std::string data = data_;
    ASSERT_TRUE(run_lines(p, entry, {"OPF " + data + "/bleach"}, "open")) << p.output();
    ASSERT_NO_FATAL_FAILURE(scan_when_ready(p, entry, "bleach_K3D.lv", 5));
    ASSERT_TRUE(run_lines(p, entry, {"CLF"}, "closed")) << p.output();

    // Without drawn points the event is the centre point; then the scan.
    const std::vector<std::string> commands = client_commands();
    size_t at = 0;
    while (at < commands.size() && commands[at].rfind("SET_PK_EVENT,", 0) != 0) at++;
    ASSERT_LT(at + 1, commands.size()) << controller_.console();
    EXPECT_EQ(commands[at], "SET_PK_EVENT,1,1,0,0,1");
    while (at < commands.size() && commands[at].rfind("SET_PK_POINT,", 0) != 0) at++;
    ASSERT_LT(at, commands.size());
    EXPECT_EQ(commands[at], "SET_PK_POINT,1,1,1,0.0000,0.0000,0.0000,1,1");
    while (at < commands.size() && commands[at].rfind("CAM_SCANPK,", 0) != 0) at++;
    ASSERT_LT(at, commands.size());
    EXPECT_EQ(commands[at], std::string("CAM_SCANPK,1,") + kScan);

    // The file: 2 + 3 time points of one plane and wavelength, spaced by the
    // lens's pixel size.
    const std::string file = image_file("bleach");
    ASSERT_FALSE(file.empty()) << p.output();
    const int stream = 7;
    ASSERT_EQ(IMOpen(stream, file.c_str(), "ro"), 0) << file;
    int nz = 0, nw = 0, nt = 0, sequence = 0;
    IMRtZWT(stream, &nz, &nw, &nt, &sequence);
    EXPECT_EQ(nz, 1);
    EXPECT_EQ(nw, 1);
    EXPECT_EQ(nt, 5);
    float spacing[3] = {0, 0, 0};
    IMRtDel(stream, spacing);
    EXPECT_NEAR(spacing[0], 0.645f, 1e-4f);
    EXPECT_NEAR(spacing[1], 0.645f, 1e-4f);
    IMClose(stream);
}

}  // namespace

namespace {

// A design that uses the drawn points of set A (event list 1).
std::string drawn_design() {
    return std::string(
               "# Created by Lumenvale Flashtrace Designer (drawn)\n\n# Flashtrace Scan "
               "request\nSCANPK ") +
           kScan +
           "\n#\n#\n#KEY PK Experiment Designer Keys: Don't Modify\n#\n"
           "#KEY EXPERIMENT_TYPE PK\n#KEY LASER_CHANNEL 488\n#KEY DURATION 0.125000\n"
           "#KEY EVENT_REPEATS 1\n#KEY EVENT_BLEACH PATTERN\n#KEY PRE_EVENT_IMAGES 2\n"
           "#KEY POST_EVENT_IMAGES 3\n#\n#\n";
}

TEST_F(PKProgram, PointsDrawnOnTheImageAreSavedAndGoUpAtTheirMicronOffsets) {
    Program& p = program();
    std::string entry;
    ASSERT_NO_FATAL_FAILURE(start_session(p, &entry));
    ASSERT_NO_FATAL_FAILURE(warm_up(p, entry));
    const std::string design = data_ + "/drawn.exp";
    ct_test::write_file(design, drawn_design());

    // The experiment dialog's Flashtrace tab, then the design opened: its
    // pattern installs the drawing on the image.
    ASSERT_NO_FATAL_FAILURE(open_design(p, design, "drawn\\.exp"));

    // The point tool, then three clicks on the image.
    const std::string point = window("^Point$");
    ASSERT_FALSE(point.empty()) << p.output();
    click(point, 5, 5);
    const unsigned long image = IW_imwin_ptr ? IW_imwin_ptr->windows[21].imageWindow : 0;
    ASSERT_NE(image, 0u);
    const std::string image_id = std::to_string(image);
    const int clicks[3][2] = {{10, 12}, {50, 20}, {30, 44}};
    for (const auto& c : clicks) click(image_id, c[0], c[1]);

    // The overlay: circles of 9 pixels around the clicks (the image is shown
    // at zoom 1), set A's colour for the first two, the selection colour for
    // the last one added; set A's colour nowhere else.
    int red[12], green[12], blue[12];
    ASSERT_EQ(IWRtGrLut(red, green, blue), 1);
    ct_test::XwdImage view;
    auto ring = [&](int colour, const int* c) {
        const uint32_t rgb = uint32_t(red[colour] << 16 | green[colour] << 8 | blue[colour]);
        int n = 0;
        for (int y = 0; y < view.height; y++)
            for (int x = 0; x < view.width; x++) {
                const double d = std::hypot(x - c[0], y - c[1]);
                if (d >= 6.5 && d <= 11.5 &&
                    (view.rgb[size_t(y * view.width + x)] & 0xFFFFFF) == rgb)
                    n++;
            }
        return n;
    };
    auto all = [&](int colour) {
        const uint32_t rgb = uint32_t(red[colour] << 16 | green[colour] << 8 | blue[colour]);
        int n = 0;
        for (uint32_t v : view.rgb) n += (v & 0xFFFFFF) == rgb;
        return n;
    };
    std::string grab_error;
    EXPECT_TRUE(ct_test::wait_until([&] {
        if (!ct_test::grab_window(xvfb_.display(), image, env_.file("overlay.xwd"),
                                  env_.file("xwd.log"), &view, &grab_error))
            return false;
        return ring(1, clicks[0]) > 10 && ring(1, clicks[1]) > 10 && ring(3, clicks[2]) > 10 &&
               ring(1, clicks[0]) + ring(1, clicks[1]) == all(1);
    })) << grab_error
        << " " << ring(1, clicks[0]) << " " << ring(1, clicks[1]) << " " << ring(3, clicks[2])
        << " " << all(1);

    // Leaving the tab with the changes saves the design over its file (the
    // question, the name prompt and the overwrite question answered yes).
    const std::string standard = window("^Standard$");
    ASSERT_FALSE(standard.empty()) << p.output();
    click(standard, 5, 5);
    std::string saved;
    ASSERT_TRUE(ct_test::wait_until([&] {
        saved = ct_test::read_file(design);
        return saved.find("#KEY EVENT_BLEACH PATTERN\n#KEY CHANNEL") != std::string::npos;
    })) << saved
        << ct_test::read_file(sink_);
    EXPECT_EQ(saved.rfind("# Created by Lumenvale Flashtrace Designer (drawn)\n", 0), 0u) << saved;
    // The request names set A (its points drawn) and the counts read.
    EXPECT_NE(saved.find("\nSCANPK "), std::string::npos) << saved;
    const size_t line = saved.find("\nSCANPK ");
    std::vector<std::string> fields;
    if (line != std::string::npos) {
        std::string rest = saved.substr(line + 8, saved.find('\n', line + 1) - line - 8);
        for (size_t at = 0; at <= rest.size();) {
            size_t comma = rest.find(',', at);
            if (comma == std::string::npos) comma = rest.size();
            fields.push_back(rest.substr(at, comma - at));
            at = comma + 1;
        }
    }
    ASSERT_EQ(fields.size(), 23u) << saved;
    EXPECT_EQ(fields[8], "1");   // laser 1
    EXPECT_EQ(fields[11], "1");  // event list: set A
    EXPECT_EQ(fields[14], "2");  // pre-event images
    EXPECT_EQ(fields[15], "3");  // post-event images
    EXPECT_NE(saved.find("#KEY LASER_CHANNEL 488\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("#KEY PRE_EVENT_IMAGES 2\n#KEY POST_EVENT_IMAGES 3\n"), std::string::npos)
        << saved;

    // Start Scan runs the saved design: its event list now has points.
    const size_t before = client_commands().size();
    const std::string dialog = window("^Design/Run Experiment: drawn\\.exp$");
    ASSERT_FALSE(dialog.empty()) << p.output();
    xdotool({"windowraise", dialog});
    const std::string start = window("^Start Scan$");
    ASSERT_FALSE(start.empty()) << p.output();
    click(start, 5, 5);
    // The warm-up's file was the first closed; the run's is the second.
    auto closed = [&] {
        const std::string out = p.output();
        int n = 0;
        for (size_t at = out.find("Closing image file /"); at != std::string::npos;
             at = out.find("Closing image file /", at + 1))
            n++;
        return n;
    };
    ASSERT_TRUE(ct_test::wait_until([&] { return closed() >= 2; }, 120s))
        << p.output() << ct_test::read_file(sink_);

    // The event list: three points, each the stage position minus the
    // clicked pixel's offset times 0.645 um (y grows upward in the image).
    const std::vector<std::string> c = commands_from(before, "SET_PK_EVENT,");
    ASSERT_GE(c.size(), 4u) << controller_.console();
    ASSERT_EQ(c[0], "SET_PK_EVENT,1,1,0,2,3") << controller_.console();
    double x[3] = {}, y[3] = {};
    size_t at = 1;
    for (int i = 0; i < 3; i++) {
        while (at < c.size() && c[at].rfind("SET_PK_POINT,", 0) != 0) at++;
        ASSERT_LT(at, c.size());
        int list = 0, one = 0, number = 0;
        double z = 0;
        ASSERT_EQ(std::sscanf(c[at].c_str(), "SET_PK_POINT,%d,%d,%d,%lf,%lf,%lf", &list, &one,
                              &number, &x[i], &y[i], &z),
                  6)
            << c[at];
        EXPECT_EQ(number, i + 1);
        at++;
    }
    for (int i = 1; i < 3; i++) {
        EXPECT_NEAR(x[0] - x[i], (clicks[i][0] - clicks[0][0]) * 0.645, 0.645 * 1.01);
        EXPECT_NEAR(y[i] - y[0], (clicks[i][1] - clicks[0][1]) * 0.645, 0.645 * 1.01);
    }
    // The progress graph: one curve per point in the colours of the first
    // three curves, no fourth.
    const std::string graph = window("^Flashtrace Experiment Progress$");
    ASSERT_FALSE(graph.empty()) << p.output();
    ct_test::XwdImage shot;
    std::string error;
    ASSERT_TRUE(ct_test::grab_window(xvfb_.display(), std::stoul(graph), env_.file("graph.xwd"),
                                     env_.file("xwd.log"), &shot, &error))
        << error;
    std::map<uint32_t, int> colours;
    for (uint32_t v : shot.rgb) colours[v & 0xFFFFFF]++;
    EXPECT_GT(colours[0xFF0000], 0);  // red
    EXPECT_GT(colours[0x00FF00], 0);  // green
    EXPECT_GT(colours[0x0000FF], 0);  // blue
    EXPECT_EQ(colours[0xA52A2A], 0);  // brown

    // The run's file (the next name after the warm-up's) has the 2 + 3
    // images, and its
    // log names the points in microns from the image corner: each SPOT plus
    // its uploaded position gives the same stage position plus half the
    // field.
    const std::string out = p.output();
    const std::string mark = "Closing image file ";
    const size_t named = out.rfind(mark);
    const std::string file =
        out.substr(named + mark.size(), out.find('\n', named) - named - mark.size());
    ASSERT_EQ(file.rfind(data_ + "/", 0), 0u) << file;
    ASSERT_NE(file, data_ + "/warm_K3D.lv");
    const int stream = 9;
    ASSERT_EQ(IMOpen(stream, file.c_str(), "ro"), 0) << file;
    int nz = 0, nw = 0, nt = 0, sequence = 0;
    IMRtZWT(stream, &nz, &nw, &nt, &sequence);
    IMClose(stream);
    EXPECT_EQ(nt, 5);
    const std::string log = ct_test::read_file(file + ".log");
    const size_t points = log.find("Laser Bleach Event Points:");
    ASSERT_NE(points, std::string::npos) << log;
    std::vector<std::pair<double, double>> spots;
    for (size_t at = log.find("SPOT ", points); at != std::string::npos;
         at = log.find("SPOT ", at + 1)) {
        double sx = 0, sy = 0;
        ASSERT_EQ(std::sscanf(log.c_str() + at, "SPOT %lf %lf", &sx, &sy), 2) << log;
        spots.emplace_back(sx, sy);
    }
    ASSERT_EQ(spots.size(), 3u) << log;
    for (int i = 1; i < 3; i++) {
        EXPECT_NEAR(spots[i].first + x[i], spots[0].first + x[0], 0.02) << log;
        EXPECT_NEAR(spots[i].second + y[i], spots[0].second + y[0], 0.02) << log;
    }
}

// The centre-relative positions of the spots the program added, in order, from
// its debug lines.
std::vector<std::pair<double, double>> added_points(const std::string& out) {
    std::vector<std::pair<double, double>> points;
    const std::string mark = "PKPoint Point raw is ";
    for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1)) {
        double x = 0, y = 0;
        if (std::sscanf(out.c_str() + at + mark.size(), "%lf, %lf", &x, &y) == 2)
            points.emplace_back(x, y);
    }
    return points;
}

// Whether the centre (x, y) lies inside the outline by the even-odd rule.
bool inside_even_odd(const std::vector<std::pair<double, double>>& outline, double x, double y) {
    bool in = false;
    for (size_t i = 0, j = outline.size() - 1; i < outline.size(); j = i++) {
        const auto [xi, yi] = outline[i];
        const auto [xj, yj] = outline[j];
        if ((yi > y) != (yj > y) && x < xj + (y - yj) * (xi - xj) / (yi - yj)) in = !in;
    }
    return in;
}

TEST_F(PKProgram, ALineAndAPolygonDrawnOnTheImageAreFilledWithSpotsOnTheGrid) {
    Program& p = program();
    std::string entry;
    ASSERT_NO_FATAL_FAILURE(start_session(p, &entry));
    ASSERT_NO_FATAL_FAILURE(warm_up(p, entry));
    const std::string design = data_ + "/drawn.exp";
    ct_test::write_file(design, drawn_design());
    ASSERT_NO_FATAL_FAILURE(open_design(p, design, "drawn\\.exp"));

    // A spacing of 8 pixels, so that the polygon holds a few rows of cells.
    const std::string spacing = window("^field:Pattern Spacing$");
    ASSERT_FALSE(spacing.empty()) << p.output();
    click(spacing, 5, 5);
    xdotool({"windowfocus", "--sync", spacing});
    xdotool({"key", "--clearmodifiers", "End"});
    xdotool({"key", "--repeat", "12", "BackSpace"});
    xdotool({"type", "8"});
    xdotool({"key", "Return"});

    const unsigned long image = IW_imwin_ptr ? IW_imwin_ptr->windows[21].imageWindow : 0;
    ASSERT_NE(image, 0u);
    const std::string image_id = std::to_string(image);
    int red[12], green[12], blue[12];
    ASSERT_EQ(IWRtGrLut(red, green, blue), 1);
    auto rgb = [&](int colour) {
        return uint32_t(red[colour] << 16 | green[colour] << 8 | blue[colour]);
    };
    ct_test::XwdImage view;
    auto pixel = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= view.width || y >= view.height) return uint32_t(0xFF000000);
        return view.rgb[size_t(y * view.width + x)] & 0xFFFFFF;
    };
    // A pixel of `colour` within `reach` of (x, y).
    auto has = [&](int colour, const std::pair<int, int>& at, int reach) {
        for (int dy = -reach; dy <= reach; dy++)
            for (int dx = -reach; dx <= reach; dx++)
                if (pixel(at.first + dx, at.second + dy) == rgb(colour)) return true;
        return false;
    };
    auto ring = [&](int colour, const int* c) {
        int n = 0;
        for (int y = 0; y < view.height; y++)
            for (int x = 0; x < view.width; x++) {
                const double d = std::hypot(x - c[0], y - c[1]);
                n += d >= 6.5 && d <= 11.5 && pixel(x, y) == rgb(colour);
            }
        return n;
    };
    auto tool = [&](const char* name) {
        const std::string id = window(std::string("^") + name + "$");
        ASSERT_FALSE(id.empty()) << name << p.output();
        click(id, 5, 5);
    };
    // Three spots in the mouth of the polygon below, a line along the
    // bottom, then a concave polygon (a C open to the right) closed by a
    // click next to its first vertex.
    const int spots[3][2] = {{34, 26}, {52, 26}, {43, 36}};
    const int line[2][2] = {{10, 60}, {55, 60}};
    const int outline[9][2] = {{7, 56},  {59, 56}, {59, 44}, {23, 44}, {23, 16},
                               {59, 16}, {59, 4},  {7, 4},   {8, 55}};
    ASSERT_NO_FATAL_FAILURE(tool("Point"));
    for (const auto& c : spots) click(image_id, c[0], c[1]);
    // The last spot added is the selected one: only it shows the selection
    // colour; the two before it lost theirs when they were deselected.
    std::string grab_error;
    EXPECT_TRUE(ct_test::wait_until([&] {
        if (!ct_test::grab_window(xvfb_.display(), image, env_.file("points.xwd"),
                                  env_.file("xwd.log"), &view, &grab_error))
            return false;
        bool elsewhere = false;
        for (int y = 0; y < view.height; y++)
            for (int x = 0; x < view.width; x++)
                elsewhere = elsewhere || (pixel(x, y) == rgb(3) &&
                                          std::hypot(x - spots[2][0], y - spots[2][1]) > 12);
        return ring(1, spots[0]) > 10 && ring(1, spots[1]) > 10 && ring(3, spots[2]) > 10 &&
               !elsewhere;
    })) << grab_error;
    ASSERT_NO_FATAL_FAILURE(tool("Line"));
    for (const auto& c : line) click(image_id, c[0], c[1]);
    ASSERT_NO_FATAL_FAILURE(tool("Poly"));
    for (const auto& c : outline) click(image_id, c[0], c[1]);

    // The program's spots, in the order added: the three clicks, the line's
    // start and its spots 8, 16, ... 40 pixels along, then the fill.
    std::vector<std::pair<double, double>> added;
    ct_test::wait_until([&] {
        added = added_points(p.output());
        return added.size() > 9;
    });
    ASSERT_GT(added.size(), 9u) << p.output();
    // Click pixels map to centre-relative image pixels by one shift, y
    // turned over; the first spot gives it.
    const double ox = added[0].first - spots[0][0], oy = added[0].second + spots[0][1];
    auto at = [&](const int* c) { return std::make_pair(c[0] + ox, oy - c[1]); };
    for (int i = 0; i < 3; i++) {
        EXPECT_DOUBLE_EQ(added[size_t(i)].first, at(spots[i]).first) << i;
        EXPECT_DOUBLE_EQ(added[size_t(i)].second, at(spots[i]).second) << i;
    }
    const auto [lx, ly] = at(line[0]);
    EXPECT_DOUBLE_EQ(added[3].first, lx);
    EXPECT_DOUBLE_EQ(added[3].second, ly);
    for (int k = 1; k <= 5; k++) {
        EXPECT_NEAR(added[size_t(3 + k)].first, lx + 8 * k, 1e-3) << k;
        EXPECT_NEAR(added[size_t(3 + k)].second, ly, 1e-3) << k;
    }

    // The fill computed here: the centres of the 8-pixel cells inside the
    // outline by the even-odd rule, within the window of the outline's grid
    // bounds truncated towards zero.
    std::vector<std::pair<double, double>> vertices;
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (const auto& c : outline) {
        vertices.push_back(at(c));
        x0 = std::min(x0, vertices.back().first / 8), x1 = std::max(x1, vertices.back().first / 8);
        y0 = std::min(y0, vertices.back().second / 8),
        y1 = std::max(y1, vertices.back().second / 8);
    }
    std::vector<std::pair<double, double>> fill;
    for (int j = int(std::trunc(y0)); j <= int(std::trunc(y1)); j++)
        for (int i = int(std::trunc(x0)); i <= int(std::trunc(x1)); i++)
            if (inside_even_odd(vertices, (i + 0.5) * 8, (j + 0.5) * 8))
                fill.emplace_back((i + 0.5) * 8, (j + 0.5) * 8);
    ASSERT_EQ(fill.size(), 20u);
    ASSERT_TRUE(ct_test::wait_until([&] {
        added = added_points(p.output());
        return added.size() >= 9 + fill.size();
    })) << p.output();
    ASSERT_EQ(added.size(), 9 + fill.size()) << p.output();
    std::vector<std::pair<double, double>> made(added.begin() + 9, added.end());
    std::sort(made.begin(), made.end());
    std::sort(fill.begin(), fill.end());
    EXPECT_EQ(made, fill);

    // The overlay: a small O (a 5-pixel ring) marks every spot, in the spot
    // colour, or in the selection colour for the last one added (the last
    // of the fill); set A's circles ring the three clicked spots. Each
    // spot is drawn over the picture as it comes, so later circles may cut
    // earlier rings: a spot is found by a pixel of its ring, and every
    // pixel in the spot colour must belong to the ring of a spot.
    // Where a spot at centre-relative (x, y) shows on the 64 x 64 window.
    auto shown = [](const std::pair<double, double>& s) {
        return std::make_pair(int(s.first + 32), 63 - int(s.second + 32));
    };
    std::vector<std::pair<int, int>> expected;
    for (size_t i = 0; i + 1 < added.size(); i++) expected.push_back(shown(added[i]));
    const std::pair<int, int> selected = shown(added.back());
    std::string missing, stray;
    EXPECT_TRUE(ct_test::wait_until([&] {
        if (!ct_test::grab_window(xvfb_.display(), image, env_.file("overlay.xwd"),
                                  env_.file("xwd.log"), &view, &grab_error))
            return false;
        missing.clear(), stray.clear();
        for (const auto& e : expected)
            if (!has(7, e, 2))
                missing += " " + std::to_string(e.first) + "," + std::to_string(e.second);
        for (int y = 0; y < view.height; y++)
            for (int x = 0; x < view.width; x++) {
                if (pixel(x, y) != rgb(7)) continue;
                bool mine = false;
                for (const auto& e : expected)
                    mine = mine || (std::abs(e.first - x) <= 3 && std::abs(e.second - y) <= 3);
                if (!mine) stray += " " + std::to_string(x) + "," + std::to_string(y);
            }
        return grab_error.empty() && missing.empty() && stray.empty() && has(3, selected, 2) &&
               ring(1, spots[0]) > 10 && ring(1, spots[1]) > 10 && ring(1, spots[2]) > 10;
    })) << grab_error
        << "\nspots not shown:" << missing << "\nspot colour elsewhere:" << stray;
    // The clicked spots show at their clicks.
    for (int i = 0; i < 3; i++) {
        const auto [x, y] = shown(added[size_t(i)]);
        EXPECT_LE(std::abs(x - spots[i][0]), 1) << i;
        EXPECT_LE(std::abs(y - spots[i][1]), 1) << i;
    }
}

TEST_F(PKProgram, TheExperimentDialogCancelsARunningScan) {
    Program& p = program();
    std::string entry;
    ASSERT_NO_FATAL_FAILURE(start_session(p, &entry));
    ASSERT_NO_FATAL_FAILURE(warm_up(p, entry));

    // An experiment of 2 + 1000 images at the centre point.
    std::string scan = kScan;
    scan.replace(scan.find(",3,1.000,0.250,"), 15, ",1000,1.000,124.875,");
    scan.replace(scan.find(",0.125000,1,"), 12, ",0.125000,0,");
    ASSERT_NO_FATAL_FAILURE(open_scan_design(p, "long", scan, 1000));
    const std::string start = window("^Start Scan$");
    ASSERT_FALSE(start.empty()) << p.output();
    click(start, 5, 5);
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return p.printed("Updating Status Message: \"Saved long_K3D.lv # 3\""); }, 120s))
        << p.output() << ct_test::read_file(sink_);
    // During the run the Start Scan tool shows the pause picture (24 x 24
    // inside its margins).
    const std::string geometry = xdotool({"getwindowgeometry", "--shell", start});
    const size_t width = geometry.find("WIDTH="), height = geometry.find("HEIGHT=");
    ASSERT_TRUE(width != std::string::npos && height != std::string::npos) << geometry;
    EXPECT_GE(std::atoi(geometry.c_str() + width + 6), 24) << geometry;
    EXPECT_GE(std::atoi(geometry.c_str() + height + 7), 24) << geometry;
    const std::string cancel = window("^Cancel$");
    ASSERT_FALSE(cancel.empty()) << p.output();
    // The intensity graph of the new file sits beside the image window too,
    // raised over the dialog: bring the dialog to the front first.
    const std::string dialog = window("^Design/Run Experiment: long\\.exp$");
    ASSERT_FALSE(dialog.empty()) << p.output();
    xdotool({"windowraise", dialog});
    click(cancel, 5, 5);

    // The cancel reaches the controller and the stream is drained.
    ASSERT_TRUE(
        controller_logged({"CAM_SCANPK,1,", "Aborting current operation with code X"}, 120s))
        << p.output() << ct_test::read_file(sink_);

    // The experiment ends by closing its file, whose time count is cut to
    // the images saved.
    const std::string file = image_file("long");
    ASSERT_FALSE(file.empty()) << p.output();
    const int stream = 8;
    int nz = 0, nw = 0, nt = 0, sequence = 0;
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            if (IMOpen(stream, file.c_str(), "ro") != 0) return false;
            IMRtZWT(stream, &nz, &nw, &nt, &sequence);
            IMClose(stream);
            return nt < 1002;
        },
        60s))
        << p.output();
    const std::string out = p.output();
    const std::string mark = "Updating Status Message: \"Saved long_K3D.lv # ";
    const size_t last = out.rfind(mark);
    ASSERT_NE(last, std::string::npos);
    const int saved = std::atoi(out.c_str() + last + mark.size());
    EXPECT_GE(saved, 3);
    EXPECT_EQ(nt, saved);

    // The link answers the next request.
    ASSERT_TRUE(run_lines(p, entry, {"IC C"}, "after")) << p.output();
    ASSERT_TRUE(
        controller_logged({"Aborting current operation with code X", "Client command: C"}, 30s))
        << controller_.console();
}

// The settings dialog's Spot Alignment page: its target toggle draws a
// cross over the data-collection window, two lines in graphics colour 3
// through the image's centre, and takes it away again.
TEST_F(PKProgram, TheSpotAlignmentTargetCrossesTheImageCentre) {
    Program& p = program();
    std::string entry;
    ASSERT_NO_FATAL_FAILURE(start_session(p, &entry));
    ASSERT_NO_FATAL_FAILURE(warm_up(p, entry));
    ASSERT_NO_FATAL_FAILURE(open_spot_alignment(p));

    const unsigned long image = IW_imwin_ptr ? IW_imwin_ptr->windows[21].imageWindow : 0;
    ASSERT_NE(image, 0u);
    int red[12], green[12], blue[12];
    ASSERT_EQ(IWRtGrLut(red, green, blue), 1);
    const uint32_t cross = uint32_t(red[3] << 16 | green[3] << 8 | blue[3]);
    ct_test::XwdImage view;
    std::string grab_error;
    // The rows and columns of the 64 x 64 view wholly in the cross colour,
    // and the cross-coloured pixels on neither.
    std::vector<int> rows, columns;
    int stray = 0;
    auto look = [&] {
        rows.clear(), columns.clear(), stray = 0;
        if (!ct_test::grab_window(xvfb_.display(), image, env_.file("target.xwd"),
                                  env_.file("xwd.log"), &view, &grab_error))
            return;
        auto at = [&](int x, int y) { return (view.rgb[size_t(y * view.width + x)] & 0xFFFFFF); };
        for (int y = 0; y < view.height; y++) {
            int n = 0;
            for (int x = 0; x < view.width; x++) n += at(x, y) == cross;
            if (n == view.width) rows.push_back(y);
        }
        for (int x = 0; x < view.width; x++) {
            int n = 0;
            for (int y = 0; y < view.height; y++) n += at(x, y) == cross;
            if (n == view.height) columns.push_back(x);
        }
        for (int y = 0; y < view.height; y++)
            for (int x = 0; x < view.width; x++)
                if (at(x, y) == cross && std::find(rows.begin(), rows.end(), y) == rows.end() &&
                    std::find(columns.begin(), columns.end(), x) == columns.end())
                    stray++;
    };
    look();
    ASSERT_TRUE(grab_error.empty()) << grab_error;
    ASSERT_EQ(view.width, 64);
    ASSERT_EQ(view.height, 64);
    EXPECT_TRUE(rows.empty() && columns.empty()) << "a cross before the toggle";

    const std::string toggle = window("^Show spot alignment target$");
    ASSERT_FALSE(toggle.empty()) << p.output();
    click(toggle, 5, 5);
    // A line 2 pixels wide each way through pixel (32, 32) (the view's y
    // turned over).
    auto through = [](const std::vector<int>& lines, int centre) {
        return lines.size() == 2 && lines[1] == lines[0] + 1 &&
               (lines[0] == centre || lines[1] == centre);
    };
    EXPECT_TRUE(ct_test::wait_until([&] {
        look();
        return through(rows, 31) || through(rows, 32);
    })) << grab_error;
    ASSERT_EQ(rows.size(), 2u) << "rows in the cross colour";
    ASSERT_EQ(columns.size(), 2u) << "columns in the cross colour";
    EXPECT_TRUE(through(columns, 32)) << columns[0] << "," << columns[1];
    EXPECT_TRUE(through(rows, 31) || through(rows, 32)) << rows[0] << "," << rows[1];
    EXPECT_EQ(stray, 0);

    // The toggle again takes the cross away.
    click(toggle, 5, 5);
    EXPECT_TRUE(ct_test::wait_until([&] {
        look();
        return grab_error.empty() && rows.empty() && columns.empty();
    })) << rows.size()
        << " rows, " << columns.size() << " columns still crossed";
}

// The Spot Alignment page's Continuous images the laser spot through the
// laser shutter at the laser's duration (the warm-up scan's 0.125 s) and the
// page's emission filter until clicked again; then the channel comes back
// with its filters and exposure. The button sat under the Pulse Duration
// field, which took its clicks.
TEST_F(PKProgram, ContinuousImagesTheSpotUntilStopped) {
    Program& p = program();
    std::string entry;
    ASSERT_NO_FATAL_FAILURE(start_session(p, &entry));
    ASSERT_NO_FATAL_FAILURE(warm_up(p, entry));
    ASSERT_NO_FATAL_FAILURE(open_spot_alignment(p));
    const size_t before = client_commands().size();
    // The channel's exposure is the warm-up scan's 0.01 s.
    const std::string setup = "CAM_SETUP,1,0.010000,64,64,1,1,0";
    const std::string exposure = "CAM_EXP2,1,0.125000,1";
    const auto exposures = [&] {
        const std::vector<std::string> c = client_commands();
        return std::count(c.begin() + long(before), c.end(), exposure);
    };

    const std::string button = window("^Continuous$");
    ASSERT_FALSE(button.empty()) << p.output();
    click(button, 5, 5);
    EXPECT_TRUE(ct_test::wait_until([&] { return exposures() >= 3; }, 60s))
        << ct_test::read_file(sink_) << "\n----\n"
        << controller_.console();
    const std::string stop = window("^Stop Imaging$");
    ASSERT_FALSE(stop.empty()) << p.output();
    click(stop, 5, 5);
    EXPECT_FALSE(window("^Continuous$").empty()) << p.output();
    ASSERT_TRUE(run_lines(p, entry, {}, "stopped")) << p.output();

    // Laser shutter, exposure, emission filter, then the images.
    const std::vector<std::string> c = commands_from(before, "SH,");
    ASSERT_GE(c.size(), 5u) << controller_.console();
    EXPECT_EQ(std::vector<std::string>(c.begin(), c.begin() + 2),
              (std::vector<std::string>{"SH,1", "CAM_SETUP,1,0.125000,64,64,1,1,0"}));
    const auto first = std::find(c.begin(), c.end(), exposure);
    ASSERT_NE(first, c.end());
    const auto em = std::find(c.begin(), first, "EM,0");
    EXPECT_NE(em, first) << ::testing::PrintToString(c);
    EXPECT_NE(std::find(em, first, "WFS"), first) << ::testing::PrintToString(c);
    // Only the laser's duration until stopped; then the channel's filters
    // and exposure, and no image after.
    const auto filters = std::find_if(
        first, c.end(), [](const std::string& line) { return line.rfind("FILT,", 0) == 0; });
    ASSERT_NE(filters, c.end()) << controller_.console();
    for (auto i = first; i != filters; i++) {
        if (i->rfind("CAM_EXP", 0) == 0) {
            EXPECT_EQ(*i, exposure);
        }
    }
    const auto restored = std::find(filters, c.end(), setup);
    EXPECT_NE(restored, c.end()) << setup << "\n" << ::testing::PrintToString(c);
    for (auto i = filters; i != c.end(); i++) EXPECT_NE(i->rfind("CAM_EXP", 0), 0u) << *i;
}

// The laser pages of the settings dialog: the start-up asked the controller
// for the module; a spot image longer than 2 s is refused before anything is
// sent; the Flashtrace response test measures the bleach with the test
// laser, its power and the typed duration and shows both results.
TEST_F(PKProgram, TheLaserPagesRefuseALongSpotAndMeasureTheBleach) {
    Program& p = program();
    std::string entry;
    ASSERT_NO_FATAL_FAILURE(start_session(p, &entry));
    const std::vector<std::string> all = client_commands();
    for (const char* asked :
         {"GET_LASER_INFO,1", "GET_LASER_STATUS,1", "GET_LASER_OPTICS_INFO", "FI_GET_WAVE_INFO"})
        EXPECT_NE(std::find(all.begin(), all.end(), asked), all.end()) << asked;
    ASSERT_NO_FATAL_FAILURE(warm_up(p, entry));
    ASSERT_NO_FATAL_FAILURE(open_spot_alignment(p));

    // Types `text` into the shown field window `pattern`.
    const auto type_into = [&](const std::string& pattern, const std::string& text) {
        const std::string field = window(pattern);
        ASSERT_FALSE(field.empty()) << pattern;
        click(field, 10, 8);
        xdotool({"windowfocus", "--sync", field});
        xdotool({"key", "--clearmodifiers", "End"});
        xdotool({"key", "--clearmodifiers", "--repeat", "12", "BackSpace"});
        xdotool({"type", "--delay", "5", text});
        xdotool({"key", "Return"});
    };
    ASSERT_NO_FATAL_FAILURE(type_into("^field:Pulse Duration$", "2.5"));
    size_t before = client_commands().size();
    const std::string image = window("^Image The Spot$");
    ASSERT_FALSE(image.empty());
    click(image, 5, 5);
    const auto warned = [&](const std::string& text) {
        for (const auto& d : formkit::read_dialog_records(sink_))
            if (d.second == text) return true;
        return false;
    };
    EXPECT_TRUE(ct_test::wait_until([&] {
        return warned("Duration must be less than 2.00 for spot imaging");
    })) << ct_test::read_file(sink_);
    ASSERT_TRUE(run_lines(p, entry, {}, "refused")) << p.output();
    std::vector<std::string> c = client_commands();
    for (size_t i = before; i < c.size(); i++) {
        EXPECT_NE(c[i].rfind("CAM_EXP", 0), 0u) << c[i];
        EXPECT_NE(c[i].rfind("SH,", 0), 0u) << c[i];
    }

    const std::string page = window("^Flashtrace Response$");
    ASSERT_FALSE(page.empty());
    click(page, 5, 5);
    ASSERT_NO_FATAL_FAILURE(type_into("^field:Pulse Duration$", "0.25"));
    before = client_commands().size();
    const std::string test = window("^Do Test$");
    ASSERT_FALSE(test.empty());
    click(test, 5, 5);
    ASSERT_TRUE(controller_logged({"Client command: CAM_MEASURE_BLEACH,"}, 60s))
        << controller_.console();
    ASSERT_TRUE(run_lines(p, entry, {}, "measured")) << p.output();
    // Laser 1 at its power of 50 % for 0.25 s.
    c = commands_from(before, "CAM_MEASURE_BLEACH,");
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(c[0].substr(c[0].size() - 18), ",1,50.000,0.250000") << c[0];
    // The controller's answer: the bleached fraction first, the background
    // fourth.
    const std::string console = controller_.console();
    const std::string reply = "Response to client: ";
    const size_t at = console.find(reply, console.find("Client command: CAM_MEASURE_BLEACH,"));
    ASSERT_NE(at, std::string::npos) << console;
    std::vector<double> numbers;
    std::istringstream values(
        console.substr(at + reply.size(), console.find('\n', at) - at - reply.size()));
    for (std::string v; std::getline(values, v, ',');) numbers.push_back(std::atof(v.c_str()));
    ASSERT_EQ(numbers.size(), 5u) << console.substr(at, 80);
    char percent[32], background[32];
    std::snprintf(percent, sizeof percent, "%.2f", 100.0 * numbers[0]);
    std::snprintf(background, sizeof background, "%.2f", numbers[3]);

    Display* display = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display, nullptr);
    const auto run = [&](const std::vector<std::string>& args) { xdotool(args); };
    // The two result texts, "% Change" left of "Background".
    std::vector<std::pair<int, std::string>> fields;
    std::istringstream ids(xdotool({"search", "--onlyvisible", "--name", "^field:Background$"}));
    for (std::string id; std::getline(ids, id);)
        fields.emplace_back(frame_of(display, std::stoul(id)).x, id);
    std::sort(fields.begin(), fields.end());
    std::vector<std::string> shown;
    for (const auto& field : fields) {
        std::string text = field_text(display, field.second, run);
        text.erase(0, text.find_first_not_of(' '));
        text.erase(text.find_last_not_of(' ') + 1);
        shown.push_back(text);
    }
    XCloseDisplay(display);
    // Each shown with two decimals of the value the controller sent: a value
    // on a rounding boundary may go either way between its float and double.
    ASSERT_EQ(shown.size(), 2u) << percent << " " << background;
    const double sent[2] = {100.0 * numbers[0], numbers[3]};
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(shown[size_t(i)].find_first_not_of("-0123456789."), std::string::npos)
            << shown[size_t(i)];
        EXPECT_EQ(shown[size_t(i)].size() - shown[size_t(i)].find('.'), 3u) << shown[size_t(i)];
        EXPECT_NEAR(std::atof(shown[size_t(i)].c_str()), sent[i], 0.0051)
            << shown[size_t(i)] << " against " << (i == 0 ? percent : background);
    }
}

// With signed 16-bit files asked for (the Files tab's toggle stores the key)
// the 14-bit emulated camera's next file opens as data type 1, as a reader of
// the file's header finds it.
TEST_F(PKProgram, SignedFilesAreAskedForAndTheNextFileIsSigned) {
    ASSERT_EQ(IWSetConfigBoolean("K3D_SAVE_SIGNED_16BIT", 1), 1);
    Program& p = program();
    std::string entry;
    ASSERT_NO_FATAL_FAILURE(start_session(p, &entry));
    ASSERT_NO_FATAL_FAILURE(warm_up(p, entry));
    const std::string file = image_file("warm");
    ASSERT_FALSE(file.empty()) << p.output();
    const std::string report = env_.file("mode.out");
    const int rc = ct_test::run_program(
        {"/usr/bin/python3", "-c",
         "import struct, sys\n"
         "head = open(sys.argv[1], 'rb').read(1024)\n"
         "order = '<' if struct.unpack_from('<H', head, 96)[0] == 0xC0A0 else '>'\n"
         "assert struct.unpack_from(order + 'H', head, 96)[0] == 0xC0A0, 'no file ID'\n"
         "print(struct.unpack_from(order + 'i', head, 12)[0])\n",
         file},
        report, 60s);
    ASSERT_EQ(rc, 0) << ct_test::read_file(report);
    EXPECT_EQ(ct_test::read_file(report), "1\n");
    for (const auto& d : formkit::read_dialog_records(sink_))
        EXPECT_EQ(d.second.find("2-byte Signed"), std::string::npos) << d.second;
}

TEST_F(PKProgram, AnOpenedDesignShowsItsValuesInTheTabFields) {
    Program& p = program();
    std::string entry;
    ASSERT_NO_FATAL_FAILURE(start_session(p, &entry));
    ASSERT_NO_FATAL_FAILURE(warm_up(p, entry));
    std::string scan = kScan;
    scan.replace(scan.find(",0.125000,1,"), 12, ",0.125000,0,");
    const std::string design = data_ + "/shown.exp";
    ct_test::write_file(design,
                        "OPF\nSCANPK " + scan +
                            "\nCLF\n#KEY EXPERIMENT_TYPE PK\n#KEY LASER_CHANNEL 488\n"
                            "#KEY DURATION 0.250000\n#KEY EVENT_REPEATS 2\n"
                            "#KEY EVENT_BLEACH CENTER\n#KEY TIME_COURSE_STYLE REGULAR\n"
                            "#KEY PRE_EVENT_IMAGES 4\n#KEY POST_EVENT_IMAGES 7\n"
                            "#KEY PRE_IMAGE_TIME_INTERVAL 0.750\n"
                            "#KEY POST_IMAGE_TIME_INTERVAL 1.500\n#KEY IMAGING_DURATION 9.000\n"
                            "#KEY ENTIRE_EXP_REPEATS 2\n#KEY EXP_REPEATS_TIMELAPSE 15.000\n");
    ASSERT_NO_FATAL_FAILURE(open_design(p, design, "shown\\.exp"));

    Display* display = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display, nullptr);
    const auto run = [&](const std::vector<std::string>& args) { xdotool(args); };
    // Each page of the tab in turn, its fields read back by their labels.
    struct Shown {
        const char* page;
        const char* field;
        const char* text;
    };
    const Shown shown[] = {
        {nullptr, "Experiment name", "shown"},
        {"Laser Events", "Duration \\(secs\\)", "0.250"},
        {nullptr, "Number of events", "2"},
        {"Imaging", "Pre-event images", "4"},
        {nullptr, "Post-event images", "7"},
        {nullptr, "Pre-event image time interval", "0.750"},
        {nullptr, "Post-event image time interval", "1.500"},
        {nullptr, "Experiment duration", "9.000"},
        {"Repetition", "Entire experiment repeats", "2"},
        {nullptr, "Time lapse between repeats", "15.00"},
    };
    for (const Shown& s : shown) {
        if (s.page) {
            const std::string page = window(std::string("^") + s.page + "$");
            ASSERT_FALSE(page.empty()) << s.page << p.output();
            click(page, 5, 5);
        }
        const std::string field = window(std::string("^field:") + s.field + "$");
        ASSERT_FALSE(field.empty()) << s.field;
        std::string text;
        ct_test::wait_until([&] {
            text = field_text(display, field, run);
            return text.find(s.text) != std::string::npos;
        });
        // Number fields pad their text with blanks.
        const size_t first = text.find_first_not_of(' ');
        const size_t last = text.find_last_not_of(' ');
        EXPECT_EQ(first == std::string::npos ? "" : text.substr(first, last - first + 1), s.text)
            << s.field;
    }
    XCloseDisplay(display);
}

}  // namespace

namespace {

// The TIRF rig: the controller's illuminator has TIRF, so the lasers are
// imaging channels after the excitation filters. The panel's Excitation
// list, stepped through entry by entry, shows each entry's name in the
// filter monitor's "EX = " line.
TEST_F(PKProgram, TheExcitationListEndsWithTheLaserChannelsWhenTirfIsPresent) {
    Program& p = program();
    std::string entry;
    ASSERT_NO_FATAL_FAILURE(start_session(p, &entry, true));
    ASSERT_NO_FATAL_FAILURE(wait_lasers_ready(p, entry, {1, 2}));
    const std::vector<std::string> all = client_commands();
    for (const char* asked : {"GET_TBKFI_INFO", "GET_TIRF_INFO", "FI_GET_WAVE_INFO"})
        EXPECT_NE(std::find(all.begin(), all.end(), asked), all.end()) << asked;
    if (window("^K3DFilterMonitor$", 5s).empty()) {
        ASSERT_TRUE(run_lines(p, entry, {"FILTERMONITOR"}, "monitor")) << p.output();
    }
    const auto shown = [&](std::chrono::milliseconds timeout) {
        const std::string id = window("^EX = ", timeout);
        if (id.empty()) return std::string();
        std::string name = xdotool({"getwindowname", id});
        while (!name.empty() && name.back() == '\n') name.pop_back();
        return name.size() < 5 ? std::string() : name.substr(5);
    };
    Display* display = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display, nullptr);
    const std::string caption = window("^Excitation$");
    ASSERT_FALSE(caption.empty()) << p.output();
    Frame box;
    const Window combo = combo_right_of(display, Window(std::stoul(caption)), &box);
    XCloseDisplay(display);
    ASSERT_NE(combo, 0u);

    // The arrow posts the list; each Down picks the next entry, and past the
    // last one the first: the names up to the first one shown again.
    xdotool({"windowraise", window("^K3DMain$")});
    xdotool({"mousemove", "--window", std::to_string(combo), std::to_string(box.width - 10),
             std::to_string(box.height / 2)});
    xdotool({"click", "1"});
    std::vector<std::string> names;
    // Before the first press the monitor may show no filter yet: no wait.
    std::string last = shown(0ms);
    for (int press = 0; press < 20; press++) {
        xdotool({"key", "Down"});
        ct_test::wait_until(
            [&] {
                const std::string now = shown(10s);
                if (now == last) return false;
                last = now;
                return true;
            },
            10s);
        if (!names.empty() && last == names.front()) break;
        names.push_back(last);
    }
    xdotool({"key", "Escape"});
    // From "A" on: the six excitation filters, then a channel per laser.
    const auto first = std::find(names.begin(), names.end(), "A");
    ASSERT_NE(first, names.end()) << ::testing::PrintToString(names);
    std::rotate(names.begin(), first, names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"A", "B", "C", "D", "E", "F", "405Laser", "488Laser"}));
}

// The TIRF window, opened from the settings dialog's Lasers tab: with
// "Continuous Illumination" on, "Continuous Acquire" holds the illumination
// open and exposes frame after frame with the chosen laser. The controller's
// clock moved past the lasers' dormant time puts them on standby (the held
// illumination keeps the laser's shutter, so it stays the selected one); the
// next frame finds it off: one message, the loop ends and the illumination
// goes back to normal shutter control.
TEST_F(PKProgram, ContinuousIlluminationLastsUntilTheLaserGoesOff) {
    Program& p = program();
    std::string entry;
    ASSERT_NO_FATAL_FAILURE(start_session(p, &entry, true));
    ASSERT_NO_FATAL_FAILURE(wait_lasers_ready(p, entry, {1, 2}));
    std::string tirf;
    ASSERT_NO_FATAL_FAILURE(open_tirf_window(p, &tirf));
    // Its own controls (the main window's tool bar has a "Continuous
    // Acquire" too).
    const auto control = [&](const std::string& pattern) { return window_in(pattern, tirf, 0ms); };
    // Each click on the window's controls raises it over the settings dialog.
    const auto press = [&](const std::string& id) {
        xdotool({"windowraise", tirf});
        click(id, 5, 5);
    };

    // The 488 laser chosen; the illumination toggle alone sends nothing.
    const std::string laser = control("^488$");
    ASSERT_FALSE(laser.empty()) << p.output();
    press(laser);
    ASSERT_TRUE(run_lines(p, entry, {}, "chosen")) << p.output();
    const size_t before = client_commands().size();
    const std::string toggle = control("^Continuous Illumination$");
    ASSERT_FALSE(toggle.empty()) << p.output();
    press(toggle);
    ASSERT_TRUE(run_lines(p, entry, {}, "wanted")) << p.output();
    const auto since = [&](size_t from, const std::string& prefix) {
        return count_prefixed(client_commands(), prefix, from);
    };
    EXPECT_EQ(since(before, "SET_CONT_ILL"), 0) << controller_.console();

    // Started: the illumination held on, then frame after frame.
    const size_t start = client_commands().size();
    const std::string acquire = control("^Continuous Acquire$");
    ASSERT_FALSE(acquire.empty()) << p.output();
    press(acquire);
    ASSERT_TRUE(ct_test::wait_until([&] { return since(start, "CAM_EXP2,") >= 3; }, 60s))
        << p.output() << "\n----\n"
        << ct_test::read_file(sink_);
    EXPECT_TRUE(ct_test::wait_until([&] { return !control("^-- Stop Acquiring --$").empty(); }));
    {
        const std::vector<std::string> c = commands_from(start, "SET_CONT_ILL");
        ASSERT_FALSE(c.empty()) << controller_.console();
        EXPECT_EQ(c.front(), "SET_CONT_ILL,1");
        EXPECT_EQ(count_prefixed(c, "SET_CONT_ILL"), 1) << ::testing::PrintToString(c);
        EXPECT_GE(count_prefixed(c, "CAM_EXP2,"), 3) << ::testing::PrintToString(c);
    }

    // Past the dormant time the lasers stand by: the loop ends once.
    const size_t messages = ct_test::read_file(sink_).size();
    ms_ += 2000 * 1000;
    ct_test::write_file(clock_, std::to_string(ms_));
    ASSERT_TRUE(ct_test::wait_until([&] { return since(start, "SET_CONT_ILL,0") >= 1; }, 60s))
        << controller_.console() << "\n----\n"
        << ct_test::read_file(sink_);
    EXPECT_TRUE(ct_test::wait_until([&] { return !control("^Continuous Acquire$").empty(); }));
    ASSERT_TRUE(run_lines(p, entry, {}, "ended")) << p.output();
    const std::vector<std::string> c = commands_from(start, "SET_CONT_ILL,0");
    EXPECT_EQ(since(start, "SET_CONT_ILL,0"), 1) << controller_.console();
    EXPECT_EQ(count_prefixed(c, "CAM_EXP2,"), 0) << ::testing::PrintToString(c);
    const std::string shown = ct_test::read_file(sink_).substr(messages);
    EXPECT_EQ(shown, "WARNING\tLaser 488 is Off\n") << shown;
}

// The TIRF window's "Use Beam Concentrator" puts the concentrator in; Start
// Scan on a Flashtrace design takes it out again before the run, says so on
// the status line, and the run goes ahead.
TEST_F(PKProgram, StartScanTakesTheConcentratorOutForAFlashtraceRun) {
    Program& p = program();
    std::string entry;
    ASSERT_NO_FATAL_FAILURE(start_session(p, &entry, true));
    ASSERT_NO_FATAL_FAILURE(wait_lasers_ready(p, entry, {1, 2}));
    // A first scan readies the laser at the scan's power (it leaves the
    // concentrator where it is: out since the controller's start).
    ASSERT_NO_FATAL_FAILURE(warm_up(p, entry));
    const auto concentrator = [&](const char* way, size_t from) {
        return count_prefixed(stage_.texts(from), std::string("# concentrator 14 ") + way);
    };

    // In by the toggle: one pulse in at the stage's output.
    std::string tirf;
    ASSERT_NO_FATAL_FAILURE(open_tirf_window(p, &tirf));
    const size_t toggled = client_commands().size(), pulses = stage_.texts().size();
    const std::string toggle = window_in("^Use Beam Concentrator$", tirf, 0ms);
    ASSERT_FALSE(toggle.empty()) << p.output();
    xdotool({"windowraise", tirf});
    click(toggle, 5, 5);
    ASSERT_TRUE(ct_test::wait_until([&] { return concentrator("in", pulses) == 1; }, 30s))
        << stage_.log_text() << "\n----\n"
        << controller_.console();
    {
        const std::vector<std::string> c = commands_from(toggled, "FI_SET_LBC_POS");
        ASSERT_FALSE(c.empty()) << controller_.console();
        EXPECT_EQ(c.front(), "FI_SET_LBC_POS,1");
    }
    // Both windows out of the experiment dialog's way.
    const std::string done = window_in("^Done$", tirf, 0ms);
    ASSERT_FALSE(done.empty()) << p.output();
    xdotool({"windowraise", tirf});
    click(done, 5, 5);
    const std::string settings = window("^K3DSettings$");
    ASSERT_FALSE(settings.empty()) << p.output();
    const std::string settings_done = window_in("^Done$", settings, 0ms);
    ASSERT_FALSE(settings_done.empty()) << p.output();
    xdotool({"windowraise", settings});
    click(settings_done, 5, 5);

    // The scan at the centre point (no event list).
    std::string scan = kScan;
    scan.replace(scan.find(",0.125000,1,"), 12, ",0.125000,0,");
    ASSERT_NO_FATAL_FAILURE(open_scan_design(p, "lbc", scan, 3));
    const std::string start = window("^Start Scan$");
    ASSERT_FALSE(start.empty()) << p.output();
    const size_t pressed = client_commands().size(), out_pulses = stage_.texts().size();
    const size_t shown = ct_test::read_file(sink_).size(), printed = p.output().size();
    xdotool({"windowraise", window("^Design/Run Experiment: lbc\\.exp$")});
    click(start, 5, 5);

    // The run fills its file.
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return p.printed("Updating Status Message: \"Saved lbc_K3D.lv # 5\""); }, 120s))
        << p.output() << ct_test::read_file(sink_);
    const std::string out = p.output().substr(printed);
    const size_t said = out.find("Updating Status Message: \"Turned Beam Concentrator Off\"");
    ASSERT_NE(said, std::string::npos) << out;
    EXPECT_LT(said, out.find("Updating Status Message: \"Saved lbc_K3D.lv # 1\"")) << out;
    // Out once, before the scan; no box was shown.
    const std::vector<std::string> c = commands_from(pressed, "FI_SET_LBC_POS");
    ASSERT_FALSE(c.empty()) << controller_.console();
    EXPECT_EQ(c.front(), "FI_SET_LBC_POS,0");
    EXPECT_EQ(count_prefixed(c, "FI_SET_LBC_POS"), 1) << ::testing::PrintToString(c);
    EXPECT_EQ(count_prefixed(c, "CAM_SCANPK,1,"), 1) << ::testing::PrintToString(c);
    EXPECT_TRUE(ct_test::wait_until([&] { return concentrator("out", out_pulses) == 1; }, 30s))
        << stage_.log_text();
    EXPECT_EQ(concentrator("in", out_pulses), 0) << stage_.log_text();
    EXPECT_EQ(ct_test::read_file(sink_).substr(shown), "");
}

}  // namespace
