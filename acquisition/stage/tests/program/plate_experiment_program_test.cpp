// A plate experiment in a running Scanora3D against the real mc770_lv with
// the simulated stage, wheels and shutter board: three wells of a 96-well
// plate marked at the controller, the point list shown, and a plate-scan
// design (the point loop around a MATRIX_SCAN of 1 x 2 fields and two
// channels) started from the experiment dialog. Each well's file is checked
// by a Python reader against the plate geometry. The plate viewer, opened
// from the main window, turns clicked wells into named stage points; it
// needs its plate list and refuses its controls while an experiment runs.
// A point visit outside a plate scan gives each point a numbered file whose
// sections and log, read in Python, carry the point's stage position;
// files for points the controller lacks open nothing.
// Reference images of every second time point fill the "REF" file.
// Cell tracking follows a blob the emulated camera sees drift.
// A Z-integration scan saves one section spaced by its depth; a time-lapse
// scan shows the intensity graph.

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ct_test/controller_ini.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "ct_test/xwd.hpp"
#include "formkit/dialog_hook.h"
#include "imwin/imfile.h"
#include "program_fixture.hpp"
// After gtest: Xlib defines None.
#include <X11/Xlib.h>
#undef None

namespace {

using namespace program_test;

// The 96-well plate of the shipped overlay database: well A1's centre at
// 14380, 11240 from the plate's corner, wells 9000 apart.
struct Well {
    const char* name;
    int row, column;
};
constexpr Well kWells[] = {{"A01", 0, 0}, {"A03", 0, 2}, {"B02", 1, 1}};
double stage_x(const Well& w) {
    return 63880 - (14380 + 9000.0 * w.column);
}
double stage_y(const Well& w) {
    return 11240 + 9000.0 * w.row - 42740;
}

constexpr double kPixelUm = 0.645;
constexpr double kSpacingUm = 100;

// As the experiment writer lays out a plate scan: files for all points,
// the point loop, one matrix of 1 x 2 fields, no autofocus, one section of
// two channels, serpentine.
constexpr const char* kDesign =
    "# Open image files for Point Visiting\n"
    "OPF2 all\n\n"
    "FIRSTPOINT\n\n"
    "# Point visiting loop.\n"
    "DO PointList\n\n"
    "  # Matrix Scan command.\n"
    "  MATRIX_SCAN "
    "1,2,100.0000,100.0000,1,0,0,0,0.000000,0,0.0000,0.0000,1,-0.5000,-1.0000,1,1,0,2,"
    "0,0,0,0.050000,17,1,1,0,0.100000,17\n\n"
    "  # Move to next visited point\n"
    "  NEXTPOINT\n"
    "ENDDO\n\n"
    "FIRSTPOINT\n\n"
    "# Close image file(s) \n"
    "CLF2\n";

std::vector<std::string> generated(const std::string& console);

class PlateExperimentProgram : public PeerProgramTest {
  protected:
    // The controller with a stage travel that holds a plate, the wheels and
    // the I/O board; the program with the design as its last macro.
    void start_session(Program& p, const char* design = kDesign) {
        ASSERT_NO_FATAL_FAILURE(start_board_and_stage());
        ct_test::ControllerOptions options;
        options.args = {"-v"};
        options.microscope_keys = "Quietstep System = 103";
        const char* values = "400 490 555 650 488 600";
        namespace ini = ct_test::ini;
        options.ini_sections =
            "[Stage Configuration]\nNumber of X Motors = 1\nNumber of Y Motors = 1\n"
            "Number of Z Motors = 1\n" +
            ini::axis("X Axis Motor", "X", 1, 65000, "", 4000000) +
            ini::axis("Y Axis Motor", "Y", 2, 45000, "", 4000000) +
            ini::axis("Z Axis Motor", "Z", 3, 300) +
            "[Filter Wheel Configuration]\nNumber of ND Filter Wheels = 1\n"
            "Number of EX Filter Wheels = 1\nNumber of EM Filter Wheels = 1\n"
            "Number of EP Filter Wheels = 0\n" +
            ini::wheel("Excitation Filter Wheel", "EX", 4, "10002", "A B C D E F", values) +
            ini::wheel("Emission Filter Wheel", "EM", 5, "10003", "A B C D E F", values) +
            ini::wheel("Neutral Density Filter Wheel", "ND", 6, "10001") + ini::emulated_cameras() +
            ini::board_with_two_shutters();
        ASSERT_TRUE(controller_.start(options)) << controller_.error();
        write_system_description(
            one_lens_description(controller_.port(), "10x", "0.645", "Arc Lamp"));

        data_ = env_.file("data");
        ASSERT_EQ(mkdir(data_.c_str(), 0755), 0);
        const std::string macros = env_.file("macro");
        ASSERT_EQ(mkdir(macros.c_str(), 0755), 0);
        const std::string macro = macros + "/plate_wells.exp";
        ct_test::write_file(macro, design);
        // The wells go into the controller's point list, named as the
        // plate viewer names them.
        std::string startup;
        for (const Well& w : kWells) {
            char line[96];
            std::snprintf(line, sizeof line, "IC MP,%.4f,%.4f,%.4f,%s\n", stage_x(w), stage_y(w),
                          z_[&w - kWells], w.name);
            startup += line;
        }
        ct_test::write_file(env_.file("Scanora3D_Startup.exp"),
                            startup + startup_ + "MESSAGE ready\n");
        sink_ = env_.file("plate.dialogs");
        const std::string answers = env_.file("plate.answers");
        ct_test::write_file(answers, "1\n1\n1\n1\n");
        start(p, {"-d"}, "plate",
              {{"WM_NAME_WINDOWS", "1"},
               {"WM_DIALOG_SINK", sink_},
               {"WM_DIALOG_ANSWERS", answers},
               {"LV_DATA", data_},
               {"LV_MACRO", macros},
               {"K3D_LAST_EXP_MACRO", macro}});
        ASSERT_TRUE(registered(p, 60s)) << p.output();
        ASSERT_TRUE(ct_test::wait_until(
            [&] { return p.printed("Updating Status Message: \"ready\""); }, 60s))
            << p.output() << "\n----\n"
            << controller_.console();
        // The menus' shortcuts (the experiment dialog's ctrl+e) hold from
        // the main loop on; the startup macro ends before it.
        ASSERT_TRUE(ct_test::wait_until([&] { return p.printed("Starting main loop...\n"); }, 60s))
            << p.output();
    }
    // Clicks window `id` near its top left corner.
    void click(const std::string& id) {
        if (id.empty()) return;
        xdotool({"mousemove", "--window", id, "4", "4"});
        xdotool({"click", "1"});
    }
    int count(const std::string& text) {
        const std::string log = controller_.console();
        int n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) n++;
        return n;
    }

    // The plate viewer's drawing area (the one window of its size inside
    // `shell`) and its place on the screen.
    bool plate_area(const std::string& shell, int* x, int* y, unsigned long* id = nullptr) {
        Display* d = XOpenDisplay(xvfb_.display().c_str());
        if (!d) return false;
        std::vector<Window> todo = {Window(std::stoul(shell))};
        bool found = false;
        while (!todo.empty() && !found) {
            const Window w = todo.back();
            todo.pop_back();
            XWindowAttributes a{};
            if (XGetWindowAttributes(d, w, &a) && a.width == kAreaWidth &&
                a.height == kAreaHeight) {
                Window child = 0;
                found = XTranslateCoordinates(d, w, a.root, 0, 0, x, y, &child);
                if (id) *id = w;
                break;
            }
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int n = 0;
            if (XQueryTree(d, w, &root, &parent, &children, &n)) {
                for (unsigned int i = 0; i < n; ++i) todo.push_back(children[i]);
                if (children) XFree(children);
            }
        }
        XCloseDisplay(d);
        return found;
    }
    static constexpr int kAreaWidth = 702, kAreaHeight = 470;
    bool visible(const std::string& pattern) {
        const std::string out = xdotool({"search", "--onlyvisible", "--name", pattern});
        return !out.empty() && std::isdigit(static_cast<unsigned char>(out[0]));
    }
    // Opens the plate viewer from the main window's tool; the drawing
    // area's place on the screen in area_x_, area_y_.
    void open_viewer(Program& p) {
        click(window("^MicrotiterPlate$"));
        const std::string viewer = window("^Scanora3D Microtiter Plate Viewer$");
        ASSERT_FALSE(viewer.empty()) << p.output();
        xdotool({"windowraise", viewer});
        ASSERT_TRUE(ct_test::wait_until(
            [&] { return plate_area(viewer, &area_x_, &area_y_, &area_); }, 30s))
            << p.output();
    }
    // The screen place of plate position (x, y) in micrometres: the area
    // shows the plate's whole footprint across its width.
    std::vector<std::string> at(double x, double y) const {
        const double scale = kAreaWidth / 127760.0;
        return {std::to_string(area_x_ + int(x * scale)), std::to_string(area_y_ + int(y * scale))};
    }
    std::vector<std::string> at_well(int row, int column, double dx = 0, double dy = 0) const {
        return at(14380 + 9000.0 * column + dx, 11240 + 9000.0 * row + dy);
    }
    // Clicks or drags with the first button, holding `keys` ("shift",
    // "shift+ctrl") when given.
    // The press goes down only with the pointer over the drawing area (the
    // viewer mapped and on top); the motion and release follow once the
    // area's press holds the pointer, so that they go to it.
    void press(const std::vector<std::string>& from, const std::vector<std::string>& to,
               const std::string& keys = "") {
        if (!keys.empty()) xdotool({"keydown", keys});
        xdotool({"mousemove", from[0], from[1]});
        EXPECT_TRUE(ct_test::wait_until([&] { return pointer_over(area_); }, 30s))
            << "the pointer is not over the plate area";
        xdotool({"mousedown", "1"});
        EXPECT_TRUE(ct_test::wait_until([&] { return pointer_held(); }, 30s))
            << "the press holds no pointer grab";
        if (to != from) xdotool({"mousemove", to[0], to[1]});
        xdotool({"mouseup", "1"});
        if (!keys.empty()) xdotool({"keyup", keys});
    }
    // Whether the deepest viewable window under the pointer is `id` or
    // lies inside it.
    bool pointer_over(unsigned long id) {
        Display* d = XOpenDisplay(xvfb_.display().c_str());
        if (!d) return false;
        Window w = DefaultRootWindow(d), child = 0, root = 0;
        int rx = 0, ry = 0, x = 0, y = 0;
        unsigned int mask = 0;
        bool inside = false;
        while (XQueryPointer(d, w, &root, &child, &rx, &ry, &x, &y, &mask) && child) {
            w = child;
            inside = inside || w == id;
        }
        XCloseDisplay(d);
        return inside || w == id;
    }
    // Whether a client holds the pointer (a press's implicit grab): a grab
    // of the test's own then fails.
    bool pointer_held() {
        Display* d = XOpenDisplay(xvfb_.display().c_str());
        if (!d) return false;
        const int result = XGrabPointer(d, DefaultRootWindow(d), False, 0, GrabModeAsync,
                                        GrabModeAsync, 0, 0, CurrentTime);
        if (result == GrabSuccess) XUngrabPointer(d, CurrentTime);
        XCloseDisplay(d);
        return result == AlreadyGrabbed;
    }
    // Presses Generate Points; the wells it sent to the controller after
    // its "DP" as "label" in order.
    std::vector<std::string> generate() {
        const size_t before = controller_.console().size();
        click(window("^Generate Points$"));
        std::vector<std::string> labels;
        ct_test::wait_until(
            [&] {
                const std::string log = controller_.console().substr(before);
                labels.clear();
                if (log.find("Client command: DP\n") == std::string::npos) return false;
                for (const std::string& line : generated(log))
                    labels.push_back(line.substr(line.rfind(',') + 1));
                // The list reloaded afterwards: every point read back.
                return log.find("Client command: NP") != std::string::npos &&
                       log.find("Response to client: ", log.rfind("Client command: NP")) !=
                           std::string::npos;
            },
            30s);
        return labels;
    }
    // True once the session's log says the experiment ran to its end; the
    // sanitized build runs the program at a fraction of its speed.
    bool experiment_finished(std::chrono::seconds timeout) {
#if defined(__SANITIZE_ADDRESS__)
        timeout *= 2;
#endif
        return ct_test::wait_until(
            [&] {
                return session_log().find("Scanora3D: Finished Running Experiment") !=
                       std::string::npos;
            },
            timeout);
    }
    // The point list, shown from the stage panel's tool, takes the three
    // marked points from the controller.
    void load_marked_points(Program& p) {
        click(window("^point_list$"));
        ASSERT_FALSE(window("^K3DPointList$").empty()) << p.output();
        ASSERT_TRUE(ct_test::wait_until([&] { return count("Client command: GP2,3") > 0; }, 30s))
            << controller_.console();
    }
    int area_x_ = 0, area_y_ = 0;
    unsigned long area_ = 0;  // the drawing area's window

    std::string data_, sink_;
    double z_[3] = {0, 0, 0};  // the wells' focus positions
    std::string startup_;      // start-up macro lines after the points
};

TEST_F(PlateExperimentProgram, EachWellGetsItsFileWithTheFieldsAroundItsCentre) {
    Program& p = program();
    ASSERT_NO_FATAL_FAILURE(start_session(p));
    ASSERT_EQ(count("Client command: MP,"), 3) << controller_.console();

    ASSERT_NO_FATAL_FAILURE(load_marked_points(p));

    ASSERT_TRUE(start_last_experiment("plate_wells", "plate")) << p.output() << "\n----\n"
                                                               << ct_test::read_file(sink_);
    ASSERT_TRUE(experiment_finished(180s)) << p.output() << "\n----\n"
                                           << ct_test::read_file(sink_) << "\n----\n"
                                           << controller_.console();
    // Two fields of two channels at each well.
    EXPECT_EQ(count("Client command: CAM_SCANZWT,"), 6) << controller_.console();

    // Labelled wells of a plate scan: "<name>_<well>" files in the folder
    // "<data>/<name>" (the dialog may number the name it was given).
    std::string folder;
    if (DIR* d = opendir(data_.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).rfind("plate", 0) == 0) folder = e->d_name;
        closedir(d);
    }
    ASSERT_FALSE(folder.empty()) << p.output();
    std::vector<std::string> args = {"/usr/bin/python3",
                                     CHECK_PLATE_SCAN,
                                     std::to_string(kPixelUm),
                                     "1",
                                     "2",
                                     std::to_string(kSpacingUm),
                                     "2"};
    for (const Well& w : kWells) {
        const std::string file = file_with(data_ + "/" + folder, folder + "_" + w.name + "_");
        ASSERT_FALSE(file.empty()) << w.name << "\n" << p.output();
        args.push_back(file);
        args.push_back(std::to_string(stage_x(w)));
        args.push_back(std::to_string(stage_y(w)));
    }
    const std::string report = env_.file("plate.check");
    EXPECT_EQ(ct_test::run_program(args, report, 60s), 0) << ct_test::read_file(report);

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// Outside a plate scan the points visited get numbered files; each file's
// sections and its log record the stage position of its point.
TEST_F(PlateExperimentProgram, PointVisitsFileEachPointWithItsStagePositionAndLog) {
    constexpr const char* kVisits =
        "OPF2 1-3\n"
        "FIRSTPOINT\n"
        "DO PointList\n"
        "  SCANZWT 2,1,1,1,-0.5000,1,-1.0000,2,0,0,0,0.050000,1,0,17,1,1,0,0.020000,1,0,17\n"
        "  NEXTPOINT\n"
        "ENDDO\n"
        "CLF2\n";
    z_[0] = 10;
    z_[1] = 20;
    z_[2] = 30;
    Program& p = program();
    ASSERT_NO_FATAL_FAILURE(start_session(p, kVisits));
    ASSERT_EQ(count("Client command: MP,"), 3) << controller_.console();
    ASSERT_NO_FATAL_FAILURE(load_marked_points(p));

    ASSERT_TRUE(start_last_experiment("plate_wells", "pts")) << p.output() << "\n----\n"
                                                             << ct_test::read_file(sink_);
    ASSERT_TRUE(experiment_finished(180s)) << p.output() << "\n----\n"
                                           << ct_test::read_file(sink_) << "\n----\n"
                                           << controller_.console();
    EXPECT_EQ(count("Client command: CAM_SCANZWT,"), 3) << controller_.console();

    std::vector<std::string> args = {"/usr/bin/python3", CHECK_POINT_VISITS, "2"};
    for (int i = 0; i < 3; ++i) {
        // The dialog may number the name it was given ("pts01").
        const std::string file = file_with(data_, "_" + std::to_string(i + 1) + "_K3D");
        ASSERT_FALSE(file.empty()) << i + 1 << "\n" << p.output();
        args.push_back(file);
        args.push_back(std::to_string(stage_x(kWells[i])));
        args.push_back(std::to_string(stage_y(kWells[i])));
        args.push_back(std::to_string(z_[i]));
    }
    const std::string report = env_.file("visits.check");
    EXPECT_EQ(ct_test::run_program(args, report, 60s), 0)
        << ct_test::read_file(report) << "\n----\n"
        << ct_test::read_file(args[3] + ".log");

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// A panel macro from the experiment dialog: PANEL over three columns and
// two rows, FIRSTPANEL and NEXTPANEL around one scan in a loop, all into
// one file. The checker computes the grid and finds each section's stage
// position and its column and row along the serpentine walk.
TEST_F(PlateExperimentProgram, APanelMacroFilesEachPanelAtItsGridPlace) {
    // 512-pixel images with 12 pixels of overlap step 322.5 µm: 600 µm
    // across take three columns, 200 µm two rows.
    constexpr const char* kPanels =
        "OPF\n"
        "PANEL 0.000,0.000,600.000,200.000,12,12\n"
        "FIRSTPANEL\n"
        "DO 6\n"
        "  SCANZWT 1,1,1,1,-0.5000,1,-1.0000,1,0,0,0,0.050000,1,0,17\n"
        "  NEXTPANEL\n"
        "ENDDO\n"
        "CLF\n";
    Program& p = program();
    ASSERT_NO_FATAL_FAILURE(start_session(p, kPanels));
    ASSERT_TRUE(start_last_experiment("plate_wells", "panels")) << p.output() << "\n----\n"
                                                                << ct_test::read_file(sink_);
    ASSERT_TRUE(experiment_finished(180s)) << p.output() << "\n----\n"
                                           << ct_test::read_file(sink_) << "\n----\n"
                                           << controller_.console();
    EXPECT_EQ(count("Client command: CAM_SCANZWT,"), 6) << controller_.console();
    EXPECT_TRUE(formkit::read_dialog_texts(sink_, "ERROR").empty()) << ct_test::read_file(sink_);

    const std::string file = file_with(data_, "panels");
    ASSERT_FALSE(file.empty()) << p.output();
    const std::string report = env_.file("panels.check");
    EXPECT_EQ(ct_test::run_program({"/usr/bin/python3", CHECK_PANELS, std::to_string(kPixelUm),
                                    "512", "512", "0", "0", "600", "200", "12", "12", file},
                                   report, 60s),
              0)
        << ct_test::read_file(report);

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// Files for points the controller does not hold are refused as a whole:
// the missing numbers are named and nothing is created.
TEST_F(PlateExperimentProgram, PointFilesBeyondTheMarkedPointsOpenNothing) {
    Program& p = program();
    startup_ = "OPF2 4-5\n";
    ASSERT_NO_FATAL_FAILURE(start_session(p));
    ASSERT_EQ(count("Client command: MP,"), 3) << controller_.console();
    // The sink writes a dialog's line breaks as "\\n".
    EXPECT_NE(ct_test::read_file(sink_).find(
                  "WARNING\tThe following points are not in the\\nactive point list:\\n4 5 \n"),
              std::string::npos)
        << ct_test::read_file(sink_);
    std::vector<std::string> created;
    if (DIR* d = opendir(data_.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') created.push_back(e->d_name);
        closedir(d);
    }
    EXPECT_TRUE(created.empty()) << created.front();

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// The "Time Point: <s> secs" values of an image log, in order.
std::vector<double> time_points(const std::string& log) {
    std::vector<double> out;
    const std::string mark = "Time Point: ";
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1))
        out.push_back(std::atof(log.c_str() + at + mark.size()));
    return out;
}

// Reference images every second time point go into the "REF" file beside
// the experiment's, with its own log.
TEST_F(PlateExperimentProgram, ReferenceImagesEverySecondTimePoint) {
    constexpr const char* kReferences =
        "OPF\n"
        "OPF_REF 2\n"
        "FIRST_T\n"
        "DO 4\n"
        "  SCANZWT 1,1,1,1,-0.5000,1,-1.0000,1,0,0,0,0.050000,1,0,17\n"
        "  REF_IMG 0.02,B,B,A,-1,0,0,0\n"
        "  WRT_HDRS\n"
        "  TLAPSE 1.000\n"
        "  NEXT_T\n"
        "ENDDO\n"
        "CLF_REF\n"
        "CLF\n";
    Program& p = program();
    ASSERT_NO_FATAL_FAILURE(start_session(p, kReferences));
    ASSERT_TRUE(start_last_experiment("plate_wells", "refs")) << p.output() << "\n----\n"
                                                              << ct_test::read_file(sink_);
    ASSERT_TRUE(experiment_finished(180s)) << p.output() << "\n----\n" << ct_test::read_file(sink_);
    const std::string file = file_with(data_, "_REF");
    ASSERT_FALSE(file.empty()) << p.output();
    const int stream = 9;
    ASSERT_EQ(IMOpen(stream, file.c_str(), "ro"), 0) << file;
    int nz = 0, nw = 0, nt = 0, sequence = 0;
    IMRtZWT(stream, &nz, &nw, &nt, &sequence);
    IMClose(stream);
    EXPECT_EQ(std::make_tuple(nz, nw, nt), std::make_tuple(1, 1, 2));

    // The reference log names its file after the common header lines.
    const std::string log = ct_test::read_file(file + ".log");
    EXPECT_NE(log.find("\nRunning on host: "), std::string::npos) << log;
    EXPECT_NE(log.find("\nScanora3D Reference Image File: " + file + "\n",
                       log.find("\nRunning on host: ")),
              std::string::npos)
        << log;
    // Each reference image follows the scan of its time point: the first
    // lies between the scan's images 1 and 2, the second between 3 and 4.
    const std::string images = file.substr(0, file.size() - 7) + ".lv";
    const std::vector<double> scans = time_points(ct_test::read_file(images + ".log"));
    const std::vector<double> references = time_points(log);
    ASSERT_EQ(scans.size(), 4u) << ct_test::read_file(images + ".log");
    ASSERT_EQ(references.size(), 2u) << log;
    EXPECT_TRUE(scans[0] <= references[0] && references[0] < scans[1])
        << references[0] << " " << scans[0] << " " << scans[1];
    EXPECT_TRUE(scans[2] <= references[1] && references[1] < scans[3])
        << references[1] << " " << scans[2] << " " << scans[3];

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// Writes the emulated camera's next image, `size` x `size`: a symmetric
// Gaussian blob centred (dx, dy) pixels from the middle on a flat
// background.
void write_blob(const std::string& path, int size, int dx, int dy) {
    std::vector<uint16_t> pixels(size_t(size) * size_t(size));
    const double cx = size / 2 + dx, cy = size / 2 + dy, sigma = 6;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            pixels[size_t(y) * size_t(size) + size_t(x)] =
                uint16_t(std::lround(100 + 3000 * std::exp(-r2 / (2 * sigma * sigma))));
        }
    ct_test::write_file(path, std::string(reinterpret_cast<const char*>(pixels.data()),
                                          pixels.size() * sizeof(uint16_t)));
}

// Cell tracking on the controller's emulated camera: the object drifts
// (4, -3) pixels after the first time point and the stage follows it back
// once (the last time point tracks nothing).
TEST_F(PlateExperimentProgram, CellTrackingMovesTheStageAgainstTheDrift) {
    constexpr const char* kTracking =
        "INIT_CELL_TRACK,0,Center of Intensity,50,1.0\n"
        "OPF\n"
        "FIRST_T\n"
        "DO 3\n"
        "  CCD 0.050000\n"
        "  WRT\n"
        "  DO_CELL_TRACK\n"
        "  WRT_HDRS\n"
        "  TLAPSE 4.000\n"
        "  NEXT_T\n"
        "ENDDO\n"
        "CLF\n"
        "FINISH_CELL_TRACK\n";
    Program& p = program();
    ASSERT_NO_FATAL_FAILURE(start_session(p, kTracking));
    const std::string temp = controller_.root() + "/temp";
    mkdir(temp.c_str(), 0755);
    const std::string image = temp + "/512_512.CamEmulImage";
    write_blob(image, 512, 0, 0);
    const size_t before = controller_.console().size();
    ASSERT_TRUE(start_last_experiment("plate_wells", "track")) << p.output() << "\n----\n"
                                                               << ct_test::read_file(sink_);
    // Once the first image is written and tracked, the time lapse waits and
    // the object drifts.
    ASSERT_TRUE(ct_test::wait_until([&] { return p.printed("... [TLAPSE]"); }, 60s)) << p.output();
    write_blob(image, 512, 4, -3);
    ASSERT_TRUE(experiment_finished(120s)) << p.output() << "\n----\n" << ct_test::read_file(sink_);
    // -(4, -3) pixels of 0.645 um, once.
    const std::string run = controller_.console().substr(before);
    const size_t move = run.find("Client command: RXY,");
    ASSERT_NE(move, std::string::npos) << run;
    EXPECT_EQ(run.substr(move, run.find('\n', move) - move), "Client command: RXY,-2.580,1.935,1");
    // (besides the zero moves of the stage's LMC)
    for (size_t at = run.find("Client command: RXY,", move + 1); at != std::string::npos;
         at = run.find("Client command: RXY,", at + 1))
        EXPECT_EQ(run.compare(at, 30, "Client command: RXY,0.0,0.0,1\n"), 0) << run.substr(at, 40);

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// A Z-integration scan in the start-up macro saves one section of the
// open file, its Z spacing the depth integrated over.
TEST_F(PlateExperimentProgram, AZIntegrationScanSavesOneSectionSpacedByItsDepth) {
    Program& p = program();
    startup_ = "OPF zxi\nSCANZXI2 1,6.0,1,-1,1,0,2,0,0.2,1,3,1\nCLF\n";
    ASSERT_NO_FATAL_FAILURE(start_session(p));
    EXPECT_EQ(count("Client command: CAM_SCANZXI2,6.000,1,-1,1,0,2,0,0.2,1,3,1"), 1)
        << controller_.console();

    const std::string file = file_with(data_, "zxi");
    ASSERT_FALSE(file.empty()) << p.output();
    const int stream = 9;
    ASSERT_EQ(IMOpen(stream, file.c_str(), "ro"), 0) << file;
    int nz = 0, nw = 0, nt = 0, sequence = 0;
    IMRtZWT(stream, &nz, &nw, &nt, &sequence);
    float spacing[3] = {0, 0, 0};
    IMRtDel(stream, spacing);
    IMClose(stream);
    EXPECT_EQ(std::make_tuple(nz, nw, nt), std::make_tuple(1, 1, 1));
    EXPECT_FLOAT_EQ(spacing[2], 6.0f);
    EXPECT_FLOAT_EQ(spacing[0], float(kPixelUm));

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// A scan of three time points and two channels shows the intensity graph,
// a curve per channel in the colour of its emission wavelength (400 and
// 490 nm).
TEST_F(PlateExperimentProgram, ATimeLapseScanShowsAnIntensityCurvePerChannel) {
    Program& p = program();
    startup_ =
        "OPF graph\n"
        "SCANZWT 1,1,1,1,-0.5000,1,-1.0000,2,0,0,0,0.050000,1,0,17,1,1,0,0.020000,1,0,17,3,0\n"
        "CLF\n";
    ASSERT_NO_FATAL_FAILURE(start_session(p));
    const std::string graph = window("^Experiment Image Intensity Progress$");
    ASSERT_FALSE(graph.empty()) << p.output();
    xdotool({"windowraise", graph});
    const uint32_t colours[] = {0xaa00ff, 0x00ffff};
    ct_test::XwdImage image;
    std::string error;
    auto has = [&](uint32_t colour) {
        for (uint32_t px : image.rgb)
            if (px == colour) return true;
        return false;
    };
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            return ct_test::grab_window(xvfb_.display(), std::stoul(graph), env_.file("graph.xwd"),
                                        env_.file("xwd.log"), &image, &error) &&
                   has(colours[0]) && has(colours[1]);
        },
        30s))
        << error << " " << has(colours[0]) << has(colours[1]);

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// The "MP,x,y,z,label" lines the controller got after the last "DP".
std::vector<std::string> generated(const std::string& console) {
    std::vector<std::string> out;
    const size_t cleared = console.rfind("Client command: DP\n");
    if (cleared == std::string::npos) return out;
    const std::string word = "Client command: MP,";
    for (size_t at = console.find(word, cleared); at != std::string::npos;
         at = console.find(word, at + 1))
        out.push_back(
            console.substr(at + word.size() - 3, console.find('\n', at) - at - word.size() + 3));
    return out;
}

TEST_F(PlateExperimentProgram, GeneratePointsMakesTheSelectedWellsNamedStagePoints) {
    Program& p = program();
    ASSERT_NO_FATAL_FAILURE(start_session(p));
    // The three wells of the start-up macro in the table, to be replaced.
    ASSERT_NO_FATAL_FAILURE(load_marked_points(p));

    ASSERT_NO_FATAL_FAILURE(open_viewer(p));
    const std::string viewer = window("^Scanora3D Microtiter Plate Viewer$");
    click(window("^Sel$"));

    // A click selects the well under it alone, Shift adds one.
    const struct { int row, column; } picks[] = {{0, 0}, {0, 2}, {1, 1}, {3, 0}, {3, 4}};
    bool first = true;
    for (const auto& w : picks) {
        press(at_well(w.row, w.column), at_well(w.row, w.column), first ? "" : "shift");
        first = false;
    }
    const size_t before = controller_.console().size();
    click(window("^Generate Points$"));
    std::vector<std::string> lines;
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            lines = generated(controller_.console().substr(before));
            return lines.size() >= 5;
        },
        30s))
        << controller_.console().substr(before);
    std::vector<std::string> expected;
    for (const auto& [name, row, column] :
         {std::tuple{"A01", 0, 0}, {"A03", 0, 2}, {"B02", 1, 1}, {"D01", 3, 0}, {"D05", 3, 4}}) {
        char line[96];
        std::snprintf(line, sizeof line, "MP,%.4f,%.4f,%.4f,%s", 63880 - (14380 + 9000.0 * column),
                      11240 + 9000.0 * row - 42740, 0.0, name);
        expected.push_back(line);
    }
    EXPECT_EQ(lines, expected) << controller_.console().substr(before);

    // Close after Generate Points asks nothing; after a change of the
    // selection without it, it asks first (the hook answers OK).
    const std::string title = "^Scanora3D Microtiter Plate Viewer$";
    const std::string confirm =
        "You have modified the selected wells but\nnot generated a new plate point list.\n\n"
        "Are you sure you want to close the Plate Viewer?";
    click(window_in("^Close$", viewer));
    ASSERT_TRUE(ct_test::wait_until([&] { return !visible(title); }, 30s)) << p.output();
    EXPECT_TRUE(formkit::read_dialog_texts(sink_, "CONFIRM").empty());
    ASSERT_NO_FATAL_FAILURE(open_viewer(p));
    const std::string again = window(title);
    click(window_in("^Sel$", again));
    press(at_well(7, 11), at_well(7, 11), "shift");
    click(window_in("^Close$", again));
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return !formkit::read_dialog_texts(sink_, "CONFIRM").empty(); }, 30s))
        << ct_test::read_file(sink_);
    EXPECT_EQ(formkit::read_dialog_texts(sink_, "CONFIRM"), std::vector<std::string>{confirm});
    EXPECT_TRUE(ct_test::wait_until([&] { return !visible(title); }, 30s));

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// The start-up macro marked three wells on the controller that the point
// table never loaded: Generate Points clears them there too, so that the
// list read back holds the selected wells alone.
TEST_F(PlateExperimentProgram, GeneratePointsClearsPointsTheTableNeverLoaded) {
    Program& p = program();
    ASSERT_NO_FATAL_FAILURE(start_session(p));
    ASSERT_NO_FATAL_FAILURE(open_viewer(p));
    click(window("^Sel$"));
    press(at_well(0, 0), at_well(0, 0));
    press(at_well(1, 1), at_well(1, 1), "shift");
    const size_t before = controller_.console().size();
    EXPECT_EQ(generate(), (std::vector<std::string>{"A01", "B02"})) << controller_.console();
    const std::string after_generate = controller_.console().substr(before);
    EXPECT_NE(after_generate.find("Client command: GP2,2\n"), std::string::npos) << after_generate;
    EXPECT_EQ(after_generate.find("Client command: GP2,5"), std::string::npos) << after_generate;

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

std::vector<std::string> labels(const std::string& row, int from, int to) {
    std::vector<std::string> out;
    for (int k = from; from <= to ? k <= to : k >= to; k += from <= to ? 1 : -1) {
        char name[8];
        std::snprintf(name, sizeof name, "%s%02d", row.c_str(), k);
        out.push_back(name);
    }
    return out;
}

TEST_F(PlateExperimentProgram, SelectModeTakesRowsWholeWellsOfADragAndUndoesOnce) {
    Program& p = program();
    ASSERT_NO_FATAL_FAILURE(start_session(p));
    // The table holds points, so that each Generate Points replaces them.
    click(window("^point_list$"));
    ASSERT_TRUE(ct_test::wait_until([&] { return count("Client command: GP2,3") > 0; }, 30s))
        << controller_.console();
    ASSERT_NO_FATAL_FAILURE(open_viewer(p));
    click(window("^Sel$"));
    // Left of column 1: a whole row.
    const std::vector<std::string> row_c = at(5000, 11240 + 2 * 9000.0);
    press(at_well(0, 0), at_well(0, 0));
    press(row_c, row_c);
    EXPECT_EQ(generate(), labels("C", 1, 12)) << "row C alone";

    press(at_well(0, 0), at_well(0, 0), "shift");
    press(row_c, row_c, "shift+ctrl");
    // Wholly covering B2..C4; then across D1..E2 cutting each well only
    // partly; then H12, taken back by Undo.
    press(at_well(1, 1, -3700, -3700), at_well(2, 3, 3700, 3700), "shift");
    press(at_well(3, 0), at_well(4, 1), "shift");
    press(at_well(7, 11), at_well(7, 11), "shift");
    click(window("^Undo$"));
    std::vector<std::string> expected = {"A01"};
    for (const std::string& w : labels("B", 4, 2)) expected.push_back(w);
    for (const std::string& w : labels("C", 2, 4)) expected.push_back(w);
    EXPECT_EQ(generate(), expected) << ct_test::read_file(sink_);

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// The first `text` in `log` from `from` on, or npos.
size_t after(const std::string& log, const std::string& text, size_t from) {
    return from == std::string::npos ? from : log.find(text, from);
}

TEST_F(PlateExperimentProgram, VisitModeMovesToTheWellOrVisitsItsPointThenTakesAnImage) {
    Program& p = program();
    ASSERT_NO_FATAL_FAILURE(start_session(p));
    ASSERT_NO_FATAL_FAILURE(open_viewer(p));
    click(window("^Visit$"));
    // The table is still empty: A1 by its coordinates.
    press(at_well(0, 0), at_well(0, 0));
    ASSERT_TRUE(controller_logged({"Client command: AXY,49500.000,-31500.000,1"}))
        << controller_.console();
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            const std::string log = controller_.console();
            return after(log, "Client command: CAM_EXP",
                         after(log, "Client command: AXY,49500.000,-31500.000,1", 0)) !=
                   std::string::npos;
        },
        30s))
        << controller_.console();

    // With the wells in the table, A03 (point 2) is visited as its point.
    ASSERT_NO_FATAL_FAILURE(load_marked_points(p));
    const std::string viewer = window("^Scanora3D Microtiter Plate Viewer$");
    xdotool({"windowraise", viewer});
    const size_t before = controller_.console().size();
    press(at_well(0, 2), at_well(0, 2));
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            const std::string log = controller_.console().substr(before);
            return after(log, "Client command: CAM_EXP", after(log, "Client command: VP,2,", 0)) !=
                   std::string::npos;
        },
        30s))
        << controller_.console().substr(before);
    EXPECT_EQ(controller_.console().find("Client command: AXY,31500", before), std::string::npos);

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// Without the plate list the viewer says so and does not open.
TEST_F(PlateExperimentProgram, ViewerWithoutThePlateListSaysSoAndDoesNotOpen) {
    ASSERT_EQ(unlink((env_.base() + "/config/scan_overlays.txt").c_str()), 0);
    Program& p = program();
    ASSERT_NO_FATAL_FAILURE(start_session(p));
    click(window("^MicrotiterPlate$"));
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return !formkit::read_dialog_texts(sink_, "ERROR").empty(); }, 30s))
        << ct_test::read_file(sink_) << p.output();
    EXPECT_EQ(formkit::read_dialog_texts(sink_, "ERROR"),
              std::vector<std::string>{"Failed to read plate overlays\n"});
    EXPECT_FALSE(visible("^Scanora3D Microtiter Plate Viewer$"));

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// While an experiment runs the viewer's buttons and tools refuse with their
// warnings and send nothing to the controller.
TEST_F(PlateExperimentProgram, ViewerControlsRefuseWhileAnExperimentRuns) {
    Program& p = program();
    ASSERT_NO_FATAL_FAILURE(
        start_session(p, "MESSAGE running\nDO 3000\nUWAIT 100000\nENDDO\nMESSAGE finished\n"));
    ASSERT_NO_FATAL_FAILURE(open_viewer(p));
    const std::string viewer = window("^Scanora3D Microtiter Plate Viewer$");
    // A selection, so that Undo is offered.
    click(window_in("^Sel$", viewer));
    press(at_well(0, 0), at_well(0, 0));

    ASSERT_TRUE(start_last_experiment("plate_wells", "")) << ct_test::read_file(sink_);
    ASSERT_TRUE(
        ct_test::wait_until([&] { return p.printed("Updating Status Message: \"running\""); }, 60s))
        << p.output() << ct_test::read_file(sink_);
    const size_t before = controller_.console().size();
    const size_t shown = formkit::read_dialog_texts(sink_, "WARNING").size();
    xdotool({"windowraise", viewer});
    // The tools low in their place: the plate combo box reaches over their
    // top. (The drawing area ignores the mouse while the run goes on.)
    for (const auto& [name, y] : {std::pair{"^Generate Points$", 12},
                                  {"^Sync With Point List$", 12},
                                  {"^Undo$", 28},
                                  {"^Center$", 28}}) {
        const std::string id = window_in(name, viewer);
        ASSERT_FALSE(id.empty()) << name;
        xdotool({"mousemove", "--window", id, "12", std::to_string(y)});
        xdotool({"click", "1"});
        // Off the controls: a tooltip shown meanwhile could cover the next.
        const std::vector<std::string> aside = at(1000, 1000);
        xdotool({"mousemove", aside[0], aside[1]});
    }
    std::vector<std::string> warnings;
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            warnings = formkit::read_dialog_texts(sink_, "WARNING");
            return warnings.size() >= shown + 4;
        },
        30s))
        << ct_test::read_file(sink_) << p.output();
    EXPECT_EQ(std::vector<std::string>(warnings.begin() + long(shown), warnings.end()),
              (std::vector<std::string>{
                  "You can't generate a point list\nwhile an experiment is running.",
                  "You can't synchronize the point list\nwhile an experiment is running.",
                  "You can't Undo a selection while\nan experiment is running.",
                  "You can't center the stage while\nan experiment is running."}));
    // The run (five minutes of waits) ends by its dialog's Cancel.
    const std::string dialog = window("^Design/Run Experiment");
    ASSERT_FALSE(dialog.empty()) << p.output();
    xdotool({"windowraise", dialog});
    click(window("^Cancel$"));
    ASSERT_TRUE(experiment_finished(120s)) << p.output();
    EXPECT_TRUE(p.printed("Updating Status Message: \"Experiment Canceled\"")) << p.output();
    const std::string during = controller_.console().substr(before);
    for (const char* line : {"Client command: DP", "Client command: MP,", "Client command: AXY,"})
        EXPECT_EQ(during.find(line), std::string::npos) << line << "\n" << during;

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// Whether a pixel within 2 of (x, y) of `image` matches.
bool colour_near(const ct_test::XwdImage& image, int x, int y, bool (*match)(uint32_t)) {
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            const int px = x + dx, py = y + dy;
            if (px < 0 || py < 0 || px >= image.width || py >= image.height) continue;
            if (match(image.rgb[size_t(py) * size_t(image.width) + size_t(px)])) return true;
        }
    return false;
}
bool yellow(uint32_t p) {
    return ((p >> 16) & 0xff) > 200 && ((p >> 8) & 0xff) > 200 && (p & 0xff) < 80;
}
bool well_blue(uint32_t p) {
    const unsigned r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
    return b > 200 && r > 100 && r < 170 && g > 110 && g < 180;
}
bool green(uint32_t p) {
    return ((p >> 16) & 0xff) < 60 && ((p >> 8) & 0xff) > 200 && (p & 0xff) < 60;
}

TEST_F(PlateExperimentProgram, ViewerDrawsWellOutlinesTheSelectionAndTheStageCross) {
    Program& p = program();
    ASSERT_NO_FATAL_FAILURE(start_session(p));
    ASSERT_NO_FATAL_FAILURE(open_viewer(p));
    // The stage to well D6, then A1 selected.
    click(window("^Visit$"));
    press(at_well(3, 5), at_well(3, 5));
    ASSERT_TRUE(controller_logged({"Client command: AXY,"})) << controller_.console();
    ASSERT_TRUE(ct_test::wait_until([&] { return count("Client command: CAM_EXP") > 0; }, 30s))
        << controller_.console();
    click(window("^Sel$"));
    press(at_well(0, 0), at_well(0, 0));

    // The stage position the controller last reported, on the plate.
    const std::string console = controller_.console();
    const size_t read = console.rfind("Client command: C\n");
    ASSERT_NE(read, std::string::npos) << console;
    double sx = 0, sy = 0;
    ASSERT_EQ(std::sscanf(console.c_str() + console.find("Response to client: ", read),
                          "Response to client: %lf,%lf", &sx, &sy),
              2)
        << console.substr(read);
    const double scale = kAreaWidth / 127760.0;
    auto px = [&](double um) { return int(um * scale + 0.5); };
    const int cross_x = px(63880 - sx), cross_y = px(sy + 42740);
    const int a1_x = px(14380), a1_y = px(11240), half = px(3200), a2_x = px(14380 + 9000);

    const std::string viewer = window("^Scanora3D Microtiter Plate Viewer$");
    unsigned long area = 0;
    ASSERT_TRUE(plate_area(viewer, &area_x_, &area_y_, &area));
    ct_test::XwdImage image;
    std::string error;
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            xdotool({"windowraise", viewer});
            return ct_test::grab_window(xvfb_.display(), area, env_.file("plate.xwd"),
                                        env_.file("xwd.log"), &image, &error) &&
                   colour_near(image, cross_x + 6, cross_y, green) &&
                   colour_near(image, a1_x + half, a1_y, yellow);
        },
        30s))
        << error << "\n"
        << ct_test::read_file(env_.file("xwd.log"));
    EXPECT_TRUE(colour_near(image, cross_x, cross_y + 6, green));
    // A1's outline yellow, A2's in the well colour, no fill inside.
    EXPECT_TRUE(colour_near(image, a2_x + half, a1_y, well_blue));
    EXPECT_FALSE(colour_near(image, a2_x, a1_y, well_blue));
    EXPECT_FALSE(colour_near(image, a1_x, a1_y, yellow));

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

}  // namespace
