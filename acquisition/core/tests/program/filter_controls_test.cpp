// The filter controls end to end: Scanora3D in a session under Xvfb and a
// real mc770_lv with simulated stage and wheels (named filters, an eyepiece
// wheel, two emission filter sets), an illuminator (field stop, Kohler
// switch, cell-viability filter, beam concentrator), the I/O board's
// shutters and an emulated lamp. The controller's log gives the order of the
// queries and the commands the macros and buttons send; the screen shows the
// filter monitor, the panel's coloured wavelength label and the lamp button.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "ct_test/controller_ini.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "ct_test/xwd.hpp"
#include "program_fixture.hpp"
// Xlib after the test headers.
#include "field_text.hpp"

namespace {

using namespace program_test;

class FilterControls : public PeerProgramTest {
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

    // The board, the stage with its wheels and illuminator motors, and the
    // controller; then the system description for its port.
    void start_instrument(bool turret = false) {
        ASSERT_TRUE(board_.start()) << board_.error();
        if (turret) {
            // The mirror unit starts at position 3: the "Dual" mirror.
            ASSERT_TRUE(control_unit_.start({"--position", "3"})) << control_unit_.error();
            control_unit_.bind_com_port(2);
        }
        ASSERT_TRUE(stage_.start(wheel_options(4, ct_test::ini::illuminator_sim_options(8, 14))))
            << stage_.error();
        ct_test::ini::NamedWheels wheels = named_wheels();
        wheels.em_set_names = "CFP YFP mCherry POL Open Blank";
        ct_test::ControllerOptions options;
        options.args = {"-v"};
        options.microscope_keys = "Quietstep System = 103\nNumber of Lamps = 1";
        options.ini_sections = ct_test::ini::stage_and_named_wheels(wheels) +
                               ct_test::ini::illuminator(8, 14) + ct_test::ini::emulated_cameras() +
                               ct_test::ini::board_with_epi_trans_laser_and_camera_shutters() +
                               ct_test::ini::emulated_lamp(1, "Arc");
        if (turret)
            options.ini_sections +=
                "[Olympus Control Unit]\nMotorized Mirror Unit = 1\nOlympus Control Channel = 2\n"
                "[Mirror Turret Motor]\nNumber of Filters = 3\n"
                "Mirror1 = 0, Quad, 410, 400-420, 430-460\n"
                "Mirror2 = 2, Dual, 440, 430-450, 460-500\n"
                "Mirror3 = 5, Triple, 405, 395-415, 420-700\n";
        ASSERT_TRUE(controller_.start(options)) << controller_.error();
        write_system_description(system_description(controller_.port()));
    }

    // The controller's console from the command line `from` on (all of it
    // when it was never logged), up to the command line `to`.
    std::string console_between(const std::string& from, const std::string& to) {
        const std::string log = controller_.console();
        size_t a = log.find("Client command: " + from + "\n");
        a = a == std::string::npos ? 0 : a;
        const size_t b = log.find("Client command: " + to + "\n", a);
        return log.substr(a, b == std::string::npos ? std::string::npos : b - a);
    }
    static int count_of(const std::string& text, const std::string& part) {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            n++;
        return n;
    }
    // Whether the button window `id` shows a pixel of colour `rgb`.
    bool shows_colour(unsigned long id, uint32_t rgb) {
        ct_test::XwdImage image;
        std::string error;
        if (!ct_test::grab_window(xvfb_.display(), id, env_.file("button.xwd"),
                                  env_.file("xwd.log"), &image, &error))
            return false;
        for (uint32_t pixel : image.rgb)
            if ((pixel & 0xffffff) == rgb) return true;
        return false;
    }

    // Posts the list of the combo box right of the caption `caption` and
    // presses Down there once: the next entry is chosen.
    bool choose_next(const std::string& caption) {
        const std::string id = window(caption);
        if (id.empty()) return fail("no caption " + caption);
        Display* display = XOpenDisplay(xvfb_.display().c_str());
        if (!display) return fail("no display");
        Frame box;
        const Window combo = combo_right_of(display, Window(std::stoul(id)), &box);
        XCloseDisplay(display);
        if (!combo) return fail("no combo box right of " + caption);
        // The stage view opens over the main window.
        xdotool({"windowraise", window("^K3DMain$")});
        xdotool({"mousemove", "--window", std::to_string(combo), std::to_string(box.width - 10),
                 std::to_string(box.height / 2)});
        const int before = program_test::posted_menus(xvfb_.display());
        xdotool({"click", "1"});
        // The key goes to the list once it is up.
        if (!ct_test::wait_until(
                [&] { return program_test::posted_menus(xvfb_.display()) > before; }))
            return fail("the list of " + caption + " did not open");
        xdotool({"key", "Down"});
        xdotool({"key", "Escape"});
        return true;
    }
    // The text of the editable combo box right of the caption `caption`.
    std::string combo_text(const std::string& caption) {
        const std::string id = window(caption);
        Display* display = XOpenDisplay(xvfb_.display().c_str());
        if (id.empty() || !display) return "";
        xdotool({"windowraise", window("^K3DMain$")});
        Frame box;
        const Window combo = combo_right_of(display, Window(std::stoul(id)), &box);
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        std::string text;
        if (combo && XQueryTree(display, combo, &root, &parent, &children, &count) && count > 0)
            text = field_text(display, std::to_string(children[0]),
                              [&](const std::vector<std::string>& args) { xdotool(args); });
        if (children) XFree(children);
        XCloseDisplay(display);
        return text;
    }

    ct_test::SimPeer control_unit_{"sim_control_unit"};
};

TEST_F(FilterControls, StartUpAsksInOrderAndShowsTheFiltersInColour) {
    ASSERT_NO_FATAL_FAILURE(start_instrument());
    Program& p = program();
    start(p, {}, "filters", {{"WM_NAME_WINDOWS", "1"}});
    ASSERT_TRUE(press_return_on("question_popup")) << p.output();
    EXPECT_TRUE(controller_logged(
        {"Client command: GET_FILT_SET_INFO", "Client command: GET_EX", "Client command: GET_EM",
         "Client command: GET_EP", "Client command: GET_ND", "Client command: GET_ILL_SHUTTERS,2",
         "Client command: GET_CAM_SHUTTERS,1", "Client command: GET_LAMPS",
         "Client command: LAMP_STATUS,1", "Client command: LAMP_GETAGE,1",
         "Client command: LAMP_WARMUPTIME,1", "Client command: GET_TBKFI_INFO",
         "Client command: GET_FSTOP_INFO", "Client command: GET_KC_INFO",
         "Client command: GET_CVF_INFO", "Client command: FI_GET_LBC_POS"},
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

// Macros move the filters and choose Kohler or critical illumination by the
// field of view; a filter set switched at the controller reloads the panel
// and runs the set's macro; the lamp button switches the lamp on and shows
// it lit once the controller reports it.
TEST_F(FilterControls, MacrosLightPathFilterSetAndLampButton) {
    ASSERT_NO_FATAL_FAILURE(start_instrument());
    ct_test::write_file(env_.file("Scanora3D_Startup.exp"),
                        "ROTSPEED 2\nFILTERS DAPI,DAPI,100%\nEXFILTER FITC\nEXFILTER FITC\n"
                        "ROTSPEED 3\nEXP 0.05\nSIZE 512 512\nBIN 1\nCCD\nROTSPEED 4\n"
                        "SIZE 600 600\nBIN 2\nCCD\nROTSPEED 5\n"
                        "IC SET_ACTV_FILT_SET,-1,1,-1\nMESSAGE exposed\n");
    ct_test::write_file(env_.file("Scanora3D_FW_set-two.exp"), "MESSAGE set-two\n");
    Program& p = program();
    start(p, {"-d"}, "macros", {{"WM_NAME_WINDOWS", "1"}});
    ASSERT_TRUE(press_return_on("question_popup")) << p.output();
    ASSERT_TRUE(
        ct_test::wait_until([&] { return p.printed("Updating Status Message: \"exposed\""); }, 90s))
        << controller_.console() << "\n----\n"
        << p.output();

    // One FILT line for FILTERS; the second EXFILTER FITC sends nothing.
    const std::string filters = console_between("ROT,2", "ROT,3");
    EXPECT_EQ(count_of(filters, "Client command: FILT,0,0,0,-1\n"), 1) << filters;
    EXPECT_EQ(count_of(filters, "Client command: FILT,"), 1) << filters;
    EXPECT_EQ(count_of(filters, "Client command: EXEM,1,"), 1) << filters;
    EXPECT_EQ(count_of(filters, "Client command: EX"), 1) << filters;

    // The controller starts in Kohler illumination. 512 x 512 at bin 1 is
    // not a large field: critical; 600 x 600 at bin 2 is: Kohler. Each
    // exposure follows its switch.
    const std::string small = console_between("ROT,3", "ROT,4");
    const size_t critical = small.find("Client command: SET_KC_POS,0\n");
    EXPECT_NE(critical, std::string::npos) << small;
    EXPECT_LT(critical, small.find("Client command: CAM_EXP2,1,0.050000,1")) << small;
    const std::string large = console_between("ROT,4", "ROT,5");
    const size_t kohler = large.find("Client command: SET_KC_POS,1\n");
    EXPECT_NE(kohler, std::string::npos) << large;
    EXPECT_LT(kohler, large.find("Client command: CAM_EXP2,1,0.050000,1")) << large;
    ASSERT_TRUE(registered(p)) << p.output();

    // The emission set switched at the controller (the macro's last
    // command line): the poll's H token reloads the names and runs the set's
    // macro.
    EXPECT_TRUE(
        ct_test::wait_until([&] { return p.printed("Updating Status Message: \"set-two\""); }, 60s))
        << p.output();
    EXPECT_NE(window_named("^EM = (CFP|YFP|mCherry)$"), 0u) << names_of_windows();

    // The lamp is off: its button shows the dark bulb of "lamp_off.xpm".
    const std::string lamp = window("^lamp$");
    ASSERT_FALSE(lamp.empty()) << names_of_windows();
    const unsigned long lamp_id = std::strtoul(lamp.c_str(), nullptr, 10);
    constexpr uint32_t kLitBulb = 0xFFE23A, kDarkBulb = 0x6E6E6E;  // the two pictures' bulbs
    EXPECT_TRUE(shows_colour(lamp_id, kDarkBulb));
    EXPECT_FALSE(shows_colour(lamp_id, kLitBulb));
    click(lamp);
    EXPECT_TRUE(controller_logged({"Client command: LAMP_CHECK,1,1", "Client command: LAMP,1,1"}))
        << controller_.console() << "\n----\n"
        << p.output();
    EXPECT_TRUE(ct_test::wait_until([&] { return shows_colour(lamp_id, kLitBulb); }, 30s));

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// The polychroic turret's positions fill the panel's row; a move reported by
// the controller selects without moving; a choice in the row moves the
// turret. An excitation choice applies its channel: filters, shutters and
// exposure.
TEST_F(FilterControls, TurretAndExcitationChoices) {
    ASSERT_NO_FATAL_FAILURE(start_instrument(true));
    // The filter set's macro gives TRITC's channel an exposure of its own;
    // the turret is moved at the controller, behind the program's back.
    ct_test::write_file(env_.file("Scanora3D_FW_Standard.exp"), "GROUP 3 \"TRITC\" 3 3 1 0.125\n");
    ct_test::write_file(env_.file("Scanora3D_Startup.exp"), "IC MT_SET_POS,0\nMESSAGE ready\n");
    Program& p = program();
    start(p, {"-d"}, "turret", {{"WM_NAME_WINDOWS", "1"}});
    ASSERT_TRUE(press_return_on("question_popup")) << p.output();
    ASSERT_TRUE(
        ct_test::wait_until([&] { return p.printed("Updating Status Message: \"ready\""); }, 90s))
        << controller_.console() << "\n----\n"
        << p.output();
    ASSERT_TRUE(registered(p)) << p.output();
    EXPECT_TRUE(controller_logged({"Client command: GET_MT", "Client command: MT_GET_POS"}))
        << controller_.console();

    // The poll's m token: the panel and the monitor show Quad, and the
    // program sends no move of its own.
    EXPECT_NE(window_named("^Polychroic = Quad$"), 0u) << names_of_windows();
    EXPECT_EQ(count_of(controller_.console(), "Client command: MT_SET_POS,"), 1)
        << controller_.console();

    // The next entry of the row is Dual, position 2.
    ASSERT_TRUE(choose_next("^Polychroic$"));
    EXPECT_TRUE(controller_logged({"Client command: MT_SET_POS,0", "Client command: MT_SET_POS,2"}))
        << controller_.console();
    EXPECT_NE(window_named("^Polychroic = Dual$"), 0u) << names_of_windows();

    // From FITC the next excitation entry is TRITC: its channel's filters,
    // the shutter mask (Epi alone, bit 0: the controller lists the camera
    // shutter as not in use) and its exposure.
    const size_t from = controller_.console().size();
    ASSERT_TRUE(choose_next("^Excitation$"));
    std::string sent;
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            sent = controller_.console().substr(from);
            return sent.find("Client command: FILT,2,2,0,-1\n") != std::string::npos &&
                   sent.find("Client command: SH,1\n") != std::string::npos;
        },
        30s))
        << sent;
    EXPECT_NE(window_named("^EX = TRITC$"), 0u) << names_of_windows();
    EXPECT_TRUE(ct_test::wait_until([&] { return combo_text("^Exposure$") == "0.1250"; }, 30s))
        << combo_text("^Exposure$");

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// The controller reports its filter sets once at its start; that first report
// names the sets the program already runs with, so the filters, the channel
// settings and the emission filter that the start-up macro chose stay.
TEST_F(FilterControls, StartUpMacroChoicesOutlastTheFirstFilterSetReport) {
    ASSERT_NO_FATAL_FAILURE(start_instrument());
    ct_test::write_file(env_.file("Scanora3D_Startup.exp"),
                        "ROTSPEED 2\nGROUP 3 \"TRITC\" 3 3 1 0.125\nEXFILTER FITC\n"
                        "EMFILTER TRITC\nMESSAGE ready\n");
    Program& p = program();
    start(p, {"-d"}, "report", {{"WM_NAME_WINDOWS", "1"}});
    ASSERT_TRUE(press_return_on("question_popup")) << p.output();
    ASSERT_TRUE(
        ct_test::wait_until([&] { return p.printed("Updating Status Message: \"ready\""); }, 90s))
        << controller_.console() << "\n----\n"
        << p.output();
    ASSERT_TRUE(registered(p)) << p.output();
    // The first poll has brought the set report and been acted on.
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            const std::string out = p.output();
            const size_t h = out.find("Parsing query response token H,");
            return h != std::string::npos &&
                   out.find("Done parsing query response string", h) != std::string::npos;
        },
        60s))
        << p.output();

    // After the macro's own moves the wheels are only sent where they stand
    // (the first position report applies FITC's channel as reported).
    const std::string after = console_between("EM,2", "");
    EXPECT_EQ(count_of(after, "Client command: FILT,"),
              count_of(after, "Client command: FILT,1,2,0,-1\n"))
        << after;
    EXPECT_EQ(count_of(after, "Client command: EX"), 0) << after;
    EXPECT_EQ(count_of(after, "Client command: EM,"), 1) << after;
    EXPECT_NE(window_named("^EX = FITC$"), 0u) << names_of_windows();
    EXPECT_NE(window_named("^EM = TRITC$"), 0u) << names_of_windows();

    // TRITC's channel keeps the exposure of the macro's GROUP line.
    ASSERT_TRUE(choose_next("^Excitation$"));
    EXPECT_TRUE(ct_test::wait_until([&] { return combo_text("^Exposure$") == "0.1250"; }, 30s))
        << combo_text("^Exposure$");

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// An emission filter the start-up macro chooses stays after the first state
// polls, whichever filter the program took for current before: the wheel
// stands at DAPI, the filter monitor shows it.
TEST_F(FilterControls, StartUpEmissionChoiceOutlastsTheFirstPolls) {
    ASSERT_NO_FATAL_FAILURE(start_instrument());
    ct_test::write_file(env_.file("Scanora3D_Startup.exp"), "EMFILTER DAPI\nMESSAGE ready\n");
    Program& p = program();
    start(p, {"-d"}, "emdapi", {{"WM_NAME_WINDOWS", "1"}});
    ASSERT_TRUE(press_return_on("question_popup")) << p.output();
    ASSERT_TRUE(
        ct_test::wait_until([&] { return p.printed("Updating Status Message: \"ready\""); }, 90s))
        << controller_.console() << "\n----\n"
        << p.output();
    ASSERT_TRUE(registered(p)) << p.output();
    // Two polls have come and been acted on.
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            const std::string out = p.output();
            const size_t first = out.find("Done parsing query response string");
            return first != std::string::npos &&
                   out.find("Done parsing query response string", first + 1) != std::string::npos;
        },
        60s))
        << p.output();
    EXPECT_NE(window_named("^EM = DAPI$"), 0u) << names_of_windows() << "\n"
                                               << controller_.console();
    // The last command that moved the emission wheel put it at DAPI (0).
    const std::string log = controller_.console();
    int em = -1;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        int a = 0, b = 0, c = 0, d = 0;
        if (std::sscanf(line.c_str(), "Client command: EM,%d", &a) == 1) em = a;
        if (std::sscanf(line.c_str(), "Client command: EXEM,%d,%d", &a, &b) == 2) em = b;
        if (std::sscanf(line.c_str(), "Client command: FILT,%d,%d,%d,%d", &a, &b, &c, &d) == 4)
            em = b;
    }
    EXPECT_EQ(em, 0) << log;

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// The bright-field autofocus through the polarizer and analyzer collects a
// simple Z stack with one scan command; in debug mode its file stays for
// reading.
TEST_F(FilterControls, BrightFieldAutofocusCollectsItsStackWithOneScan) {
    ASSERT_NO_FATAL_FAILURE(start_instrument());
    const std::string stacks = env_.file("stacks");
    ASSERT_EQ(mkdir(stacks.c_str(), 0700), 0);
    // The autofocus settings of the lens (ID 0): eight planes 0.5 um apart;
    // POL's channel at a short exposure.
    IWSetConfigInt("K3D_AF_LENS", 0);
    IWSetConfigFloat("K3D_AF_ZSTEP", 2, 0.5f);
    IWSetConfigFloat("K3D_AF_ZRANGE_MAX", 2, 4.0f);
    ct_test::write_file(env_.file("Scanora3D_Startup.exp"),
                        "EXFILTER POL\nEXP 0.02\nAUTOFOCUS 3 0.5 4 3\nMESSAGE focused\n");
    Program& p = program();
    start(p, {"-d"}, "stack", {{"WM_NAME_WINDOWS", "1"}, {"LV_TMP", stacks}});
    ASSERT_TRUE(press_return_on("question_popup")) << p.output();
    ASSERT_TRUE(
        ct_test::wait_until([&] { return p.printed("Updating Status Message: \"focused\""); }, 90s))
        << controller_.console() << "\n----\n"
        << p.output();
    ASSERT_TRUE(registered(p)) << p.output();
    const std::string log = controller_.console();
    EXPECT_EQ(count_of(log, "Client command: CAM_SCANZWT,1,0,2,8,-0.5000,1,"), 1) << log;

    // The stack's folder and file under LV_TMP.
    std::string file;
    if (DIR* d = opendir(stacks.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).rfind("BFStack_", 0) == 0)
                file = file_with(stacks + "/" + e->d_name, "BFStack_");
        closedir(d);
    }
    ASSERT_FALSE(file.empty()) << p.output();
    const std::string report = env_.file("stack_reader.out");
    const int rc = ct_test::run_program(
        {"/usr/bin/python3", std::string(PROGRAM_TEST_DIR) + "/check_stack_file.py", file, "512",
         "512", "8", "-0.5"},
        report, 60s);
    EXPECT_EQ(rc, 0) << ct_test::read_file(report);

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

}  // namespace
