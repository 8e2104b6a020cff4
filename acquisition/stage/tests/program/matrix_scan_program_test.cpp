// Plate-scan lines in the start-up macro of a running Scanora3D against the
// real mc770_lv with the simulated stage, wheels and shutter board: the
// field moves around the stage's start, each followed by one scan, and the
// software autofocus once per matrix or at every field.

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ct_test/controller_ini.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "program_fixture.hpp"

namespace {

using namespace program_test;

constexpr const char* kWheelValues = "400 490 555 650 488 600";

class MatrixScanProgram : public PeerProgramTest {
  protected:
    // The controller with the simulated stage, wheels and I/O board; then
    // the program with `lines` as its start-up macro, until its last line
    // ("MESSAGE scanned") ran. By default the scans save into one file of a
    // second set, for a point marked where the stage starts.
    void run_startup_macro(const std::string& lines,
                           const std::string& open = "OPF plate\nRECORD\nOPF2 1\n",
                           const std::string& close = "CLF2\n") {
        ASSERT_NO_FATAL_FAILURE(start_board_and_stage());
        ct_test::ControllerOptions options;
        options.args = {"-v"};
        options.microscope_keys = "Quietstep System = 103";
        options.ini_sections =
            ct_test::ini::stage_and_wheels(kWheelValues, kWheelValues, kWheelValues) +
            ct_test::ini::emulated_cameras() + ct_test::ini::board_with_two_shutters();
        ASSERT_TRUE(controller_.start(options)) << controller_.error();
        write_system_description(
            one_lens_description(controller_.port(), "10x", "0.645", "Arc Lamp"));

        const std::string data = env_.file("data");
        ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
        ct_test::write_file(env_.file("Scanora3D_Startup.exp"),
                            open + lines + close + "MESSAGE scanned\n");
        Program& p = program();
        start(p, {"-d"}, "matrix", {{"LV_DATA", data}});
        ASSERT_TRUE(press_return_on("question_popup")) << p.output();
        ASSERT_TRUE(ct_test::wait_until(
            [&] { return p.printed("Updating Status Message: \"scanned\""); }, 90s))
            << p.output() << "\n----\n"
            << controller_.console();
        program_ = &p;
    }
    void quit() {
        ASSERT_TRUE(ct_test::wait_until(
            [&] { return session_log().find("Registered program Scanora3D") != std::string::npos; },
            60s))
            << session_log();
        ASSERT_EQ(kill(program_->pid, SIGQUIT), 0);
        EXPECT_EQ(program_->wait_exit(90s), 0) << program_->output();
    }
    Program* program_ = nullptr;
};

// The controller's moves ('M' with x, y), camera scans ('S') and
// autofocus runs ('F') in order.
struct Event {
    char kind;
    double x, y;
};
std::vector<Event> moves_and_scans(const std::string& console) {
    std::vector<Event> out;
    const std::string move = "Client command: AXY,", scan = "Client command: CAM_SCANZWT,",
                      focus = "Client command: AUTOFOCUS,";
    for (size_t at = console.find("Client command: "); at != std::string::npos;
         at = console.find("Client command: ", at + 1)) {
        double x, y;
        if (console.compare(at, move.size(), move) == 0 &&
            std::sscanf(console.c_str() + at + move.size(), "%lf,%lf", &x, &y) == 2)
            out.push_back({'M', x, y});
        else if (console.compare(at, scan.size(), scan) == 0)
            out.push_back({'S', 0, 0});
        else if (console.compare(at, focus.size(), focus) == 0)
            out.push_back({'F', 0, 0});
    }
    return out;
}

TEST_F(MatrixScanProgram, StartupMacroMovesToEachFieldAndScansIt) {
    // Two rows of three fields 20 um apart in X and 30 um in Y, serpentine,
    // no autofocus, one section of one channel in scan order 1.
    const double h = 20, v = 30;
    run_startup_macro("MATRIX_SCAN 2,3,20,30,1,0,0,0,0,0,0,0,1,0,-1,0,1,0,1,0,1,0,0.1,1\n");
    if (HasFatalFailure()) return;
    Program& p = *program_;

    std::vector<Event> events = moves_and_scans(controller_.console());
    // Each move is followed by exactly one scan.
    ASSERT_EQ(events.size(), 12u) << p.output();
    std::vector<Event> fields;
    for (size_t k = 0; k < events.size(); k += 2) {
        EXPECT_EQ(events[k].kind, 'M') << k;
        EXPECT_EQ(events[k + 1].kind, 'S') << k;
        fields.push_back(events[k]);
    }
    // The fields tile the matrix around the stage's start (the origin):
    // the first row from high X to low, the second back, each field the
    // camera's 512 x 512 pixels of 0.645 um plus the spacing apart.
    const double width = 0.645 * 512, height = 0.645 * 512;
    const int slot[6] = {0, 1, 2, 2, 1, 0};
    for (size_t k = 0; k < fields.size(); ++k) {
        SCOPED_TRACE("field " + std::to_string(k));
        const double x = (3 * width + 2 * h) / 2 - width / 2 - slot[k] * (width + h);
        const double y = -(2 * height + v) / 2 + height / 2 + double(k / 3) * (height + v);
        EXPECT_NEAR(fields[k].x, x, 2e-3);
        EXPECT_NEAR(fields[k].y, y, 2e-3);
    }

    quit();
}

// Plate scans save through the second file set: after a plain OPF the
// first field's scan finds no file to save in and the plate scan stops
// there, with the refusal said once.
TEST_F(MatrixScanProgram, WithoutASecondFileSetTheScanStopsAtTheFirstField) {
    run_startup_macro("MATRIX_SCAN 2,3,20,30,1,0,0,0,0,0,0,0,1,0,-1,0,1,0,1,0,1,0,0.1,1\n",
                      "OPF plate\n", "CLF\n");
    if (HasFatalFailure()) return;
    Program& p = *program_;
    std::string order;
    for (const Event& e : moves_and_scans(controller_.console())) order += e.kind;
    EXPECT_EQ(order, "MS") << p.output();
    const std::string out = p.output();
    const std::string refusal = "WRT: current file number is invalid.";
    ASSERT_NE(out.find(refusal), std::string::npos) << out;
    EXPECT_EQ(out.find(refusal, out.find(refusal) + 1), std::string::npos) << out;
    quit();
}

// The software autofocus once at the well centre before the first move,
// then at every field after its move.
TEST_F(MatrixScanProgram, AutofocusRunsOnceOrAtEveryField) {
    run_startup_macro(
        "MATRIX_SCAN 1,2,0,0,0,2,1,0,0.1,1,10,4,1,0,-1,0,1,0,1,0,1,0,0.1,1\n"
        "MATRIX_SCAN 1,2,0,0,0,2,2,0,0.1,1,10,4,1,0,-1,0,1,0,1,0,1,0,0.1,1\n");
    if (HasFatalFailure()) return;
    std::string order;
    for (const Event& e : moves_and_scans(controller_.console())) order += e.kind;
    EXPECT_EQ(order,
              "FMSMS"
              "MFSMFS")
        << controller_.console();
    quit();
}

}  // namespace
