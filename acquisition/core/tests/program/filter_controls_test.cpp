// The filter controls at start-up, end to end: Scanora3D in a session under
// Xvfb and a real mc770_lv with simulated stage and wheels (named filters, an
// eyepiece wheel, two emission filter sets), the I/O board's shutters and an
// emulated lamp. The controller's log gives the order of the queries; the
// screen shows the filter monitor and the panel's coloured wavelength label.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ct_test/controller_ini.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "ct_test/xwd.hpp"
#include "program_fixture.hpp"

namespace {

using namespace program_test;

class FilterControls : public ProgramTest {
  protected:
    // The first visible window whose name matches `pattern` (xdotool's
    // regular expression), or 0.
    unsigned long window_named(const std::string& pattern) {
        unsigned long id = 0;
        ct_test::wait_until(
            [&] {
                const std::string out = xdotool({"search", "--onlyvisible", "--name", pattern});
                id = std::strtoul(out.c_str(), nullptr, 10);
                return id != 0;
            },
            60s);
        return id;
    }

    // Every visible window's name, one a line (for failure messages).
    std::string names_of_windows() {
        std::string names;
        const std::string ids = xdotool({"search", "--onlyvisible", "--name", "."});
        size_t at = 0;
        while (at < ids.size()) {
            const size_t end = ids.find('\n', at);
            const std::string id = ids.substr(at, end == std::string::npos ? end : end - at);
            if (!id.empty()) names += xdotool({"getwindowname", id});
            if (end == std::string::npos) break;
            at = end + 1;
        }
        return names;
    }

    ct_test::UsbioSim board_;                           // owns the USB socket folder
    ct_test::SimPeer stage_{"sim_stage_motor", false};  // shares it
};

TEST_F(FilterControls, StartUpAsksInOrderAndShowsTheFiltersInColour) {
    ASSERT_TRUE(board_.start()) << board_.error();
    ASSERT_TRUE(stage_.start({"--wheel", "4=6:0.3:0.1:2:5", "--wheel", "5=6:0.3:0.1:2", "--wheel",
                              "6=6:0.3:0.1:2", "--wheel", "7=6:0.3:0.1:2"}))
        << stage_.error();
    ct_test::ini::NamedWheels wheels{"DAPI FITC TRITC POL Open Blank", "390 475 542 0 0 0",
                                     "DAPI FITC TRITC POL Open Blank", "435 523 594 0 0 0",
                                     "100% 50% 10% 1% 0.1% Block",     "0 0.3 1 2 3 7",
                                     "DAPI FITC TRITC POL Open Blank", "435 523 594 0 0 0"};
    ct_test::ControllerOptions options;
    options.args = {"-v"};
    options.microscope_keys = "Quietstep System = 103\nNumber of Lamps = 1";
    options.ini_sections =
        ct_test::ini::stage_and_named_wheels(wheels) + ct_test::ini::emulated_cameras() +
        ct_test::ini::board_with_two_shutters() + ct_test::ini::emulated_lamp(1, "Arc");
    ASSERT_TRUE(controller_.start(options)) << controller_.error();
    write_system_description(system_description(controller_.port()));

    Program& p = program();
    start(p, {}, "filters", {{"WM_NAME_WINDOWS", "1"}});
    ASSERT_TRUE(press_return_on("question_popup")) << p.output();
    EXPECT_TRUE(controller_logged(
        {"Client command: GET_FILT_SET_INFO", "Client command: GET_EX", "Client command: GET_EM",
         "Client command: GET_EP", "Client command: GET_ND", "Client command: GET_ILL_SHUTTERS,2",
         "Client command: GET_CAM_SHUTTERS,1", "Client command: GET_LAMPS",
         "Client command: LAMP_STATUS,1", "Client command: LAMP_GETAGE,1",
         "Client command: LAMP_WARMUPTIME,1", "Client command: GET_TBKFI_INFO"},
        60s))
        << controller_.console() << "\n----\n"
        << p.output();

    // Start-up has ended once the program is registered.
    ASSERT_TRUE(registered(p)) << p.output();
    EXPECT_NE(window_named("^K3DFilterMonitor$"), 0u) << p.output();
    EXPECT_NE(window_named("^EX = (DAPI|FITC)$"), 0u) << p.output();

    // The excitation wavelength label is painted in the filter's colour:
    // 390 nm is (0.8333, 0, 1), 475 nm (0, 0.7, 1).
    const unsigned long label = window_named("^(390|475) / ");
    ASSERT_NE(label, 0u) << names_of_windows() << "\n----\n" << p.output();
    const std::string shown = xdotool({"getwindowname", std::to_string(label)});
    const bool dapi = shown.rfind("390", 0) == 0;
    ct_test::XwdImage image;
    std::string error;
    ASSERT_TRUE(ct_test::grab_window(xvfb_.display(), label, env_.file("label.xwd"),
                                     env_.file("xwd.log"), &image, &error))
        << error;
    ASSERT_GT(image.width, 1);
    const uint32_t pixel = image.rgb[size_t(image.width) + 1];
    EXPECT_NEAR(int(pixel >> 16 & 0xff), dapi ? 0.8333 * 255 : 0, 1.0) << shown;
    EXPECT_NEAR(int(pixel >> 8 & 0xff), dapi ? 0 : 0.7 * 255, 1.0) << shown;
    EXPECT_NEAR(int(pixel & 0xff), 255, 1.0) << shown;

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

}  // namespace
