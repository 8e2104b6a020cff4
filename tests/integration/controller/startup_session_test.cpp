// The whole run of the controller as its client sees it: the wait that takes
// only INIT and DISC, INIT,XYZ answered once every component is up, INIT in
// operation, QUIT with a burning lamp, and runs whose start-up or operation
// fails.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ct_test/controller_ini.hpp"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"

namespace {

using ct_test::ini::axis;
using ct_test::ini::wheel;

using ct_test::read_frame;
using ct_test::send_all;
using Lines = std::vector<std::string>;

// Whole reply frames, compared as they stand. Commands other than INIT and DISC get the first
// during the wait, and INIT without XYZ gets the second.
const char* const kNoInit = "!!-3,4,Controller did not receive INIT message.\n\\";
const char* const kLowerTurret = "Lower the objective turret before continuing.\n\\";
// Comes as the answer to INIT itself when a component could not be started.
const char* const kInitFailed =
    "!!400,0,Can not recover from system initialization failure. Check IC display and "
    "restart.\n\\";

std::string stage(const std::string& x_extra = "") {
    return "[Stage Configuration]\nNumber of X Motors = 1\nNumber of Y Motors = 1\n"
           "Number of Z Motors = 1\n" +
           axis("X Axis Motor", "X", 1, 5000, x_extra) + axis("Y Axis Motor", "Y", 2, 4000) +
           axis("Z Axis Motor", "Z", 3, 300);
}

// `extra` ends the section, so it has to close with a newline: the next section's header follows
// directly. With 200 steps for a distance of 200, one step is one unit.
std::string fi_motor(const char* section, int channel, const std::string& extra) {
    return std::string("[") + section +
           "]\nDistance Per Revolution = 200\nSteps per Revolution = 200\nMotor Number = " +
           std::to_string(channel) + "\n" + extra;
}

// The stage, EX (index wheel) on 4, EM on 5, ND on 6, and an illuminator of
// type 3: field stop on 7 and Kohler on 8 homed on limit switches, Tirf on 9
// and Tirf Z on 10 homed on hard stops with encoders; the concentrator on 14.
std::string rig() {
    // Shared by the two motors that home on hard stops. Their homing move is negative, while the
    // two with limit switches home in the positive direction.
    const std::string enc = "Encoder Counts per Revolution = 800\nHoming Move = -50\n";
    // The motor numbers here and the channels in rig_sim() belong together; a change to one needs
    // the same change in the other.
    return stage() +
           "[Filter Wheel Configuration]\nNumber of ND Filter Wheels = 1\n"
           "Number of EX Filter Wheels = 1\nNumber of EM Filter Wheels = 1\n"
           "Number of EP Filter Wheels = 0\n" +
           wheel("Excitation Filter Wheel", "EX", 4, "10002", "A B C D E F") +
           wheel("Emission Filter Wheel", "EM", 5, "10003", "A B C D E F") +
           wheel("Neutral Density Filter Wheel", "ND", 6, "10001", "100% ND0.5 ND1 ND2 ND3 Block",
                 "0 0.5 1 2 3 6") +
           "[Fluorescence Illuminator]\nType = 3\n" +
           fi_motor("Field Stop Motor", 7,
                    "Minimum Position = 0\nMaximum Position = 200\nHoming Move = 300\n") +
           fi_motor("Kohler Critical Motor", 8,
                    "Minimum Position = -50\nMaximum Position = 0\nHoming Move = 300\n") +
           fi_motor("Tirf Motor", 9,
                    enc +
                        "Minimum Position = 0\nMaximum Position = 1000\n"
                        "Minimum TIRF Position = 10\nMaximum TIRF Position = 900\n") +
           fi_motor("Tirf Z Motor", 10, enc + "Minimum Position = 0\nMaximum Position = 100\n") +
           "[Beam Concentrator]\nMotor Number = 14\nDelay = 150\n";
}

// The sim options of rig() (`tirf` replaces the Tirf motor's mechanism).
std::vector<std::string> rig_sim(const std::string& tirf = "9=-20:2000") {
    // Each option is followed by its value as a separate element. The default gives Tirf a
    // mechanical end at -20 below its travel; a test passes "9=x:2000" to take that end away.
    return {"--wheel",     "4=6:0.3:0.1:2:5",  "--wheel",        "5=6:0.3:0.1:2",
            "--wheel",     "6=6:0.3:0.1:2",    "--full-step",    "7=-500:1500:x:250",
            "--full-step", "8=-500:500:x:200", "--full-step",    tirf,
            "--full-step", "10=-30:500",       "--concentrator", "14"};
}

// Lamp 1 on output 13 of the stage-motor controller, switchable at once.
std::string lamp() {
    // Output 13 is also named in the "--lamp" option that launch() adds to the sim. With both
    // times at 0 a test can light the lamp and quit straight away.
    return "[Lamp 1]\nName = Arc\nInterface = Quietstep\nQuietstep Channel = 13\n"
           "No Shutoff Time = 0\nNo Restrike Time = 0\n";
}

// Index of the first line at or after `from` that contains `text`, or npos.
size_t find_line(const std::string& text, const std::string& part, size_t from = 0) {
    return text.find(part, from);
}

// launch() stops before the handshake because INIT is what these tests are about: some send other
// commands first, some expect INIT to fail. From there a test follows the client's frames, then
// the exit code, then the console, the sim's log and the saved INI.
class StartupSession : public ::testing::Test {
  protected:
    // Starts the stage sim (unless `with_sim` is false) and the controller
    // with -v, and connects the client; the handshake is left to the test.
    void launch(bool with_sim = true, const std::vector<std::string>& sim_options = {},
                const std::string& keys = "Quietstep System = 103",
                const std::string& sections = stage()) {
        // Without a sim the controller still gets the same keys, so a configured but absent motor
        // controller can be tested.
        if (with_sim) {
            std::vector<std::string> options = sim_options;
            options.insert(options.end(), {"--lamp", "13"});
            ASSERT_TRUE(sim_.start(options)) << sim_.error();
        }
        launcher_ = std::make_unique<ct_test::ControllerLauncher>(dir_.file("root"));
        ct_test::ControllerOptions options;
        // The console texts that the tests look for are read from a run with -v. args_ is added
        // after it and has to be filled before launch() is called.
        options.args = {"-v"};
        options.args.insert(options.args.end(), args_.begin(), args_.end());
        options.microscope_keys = keys;
        options.ini_sections = sections;
        ASSERT_TRUE(launcher_->start(options)) << launcher_->error();
        fd_ = ct_test::connect_loopback(launcher_->port());
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override {
        // One test closes the connection itself and opens a new one. It stores each result in fd_,
        // so what is closed here is the latest, or nothing when that is -1.
        if (fd_ >= 0) close(fd_);
        launcher_.reset();
    }
    std::string ask(const std::string& command,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        // Not used where several frames may follow one command: those tests send and then read
        // frame by frame.
        EXPECT_TRUE(send_all(fd_, command));
        return read_frame(fd_, timeout);
    }
    // Exit status of a run that ends by itself (-1 when killed or hung).
    int exit_code() {
        // Exit codes lie between 0 and 255, so -1 can't be mistaken for one.
        int status = launcher_->wait_exit();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ct_test::WorkDir dir_{"stu"};
    ct_test::SimPeer sim_{"sim_stage_motor", true};
    std::unique_ptr<ct_test::ControllerLauncher> launcher_;
    std::vector<std::string> args_;  // further command-line options
    int fd_ = -1;
};

TEST_F(StartupSession, WaitTakesOnlyInitAndDiscAndAnswersInitXyzOnceStarted) {
    // No sim and no system key: the test is about the conversation during the wait, not about
    // motors.
    launch(false, {}, "");
    struct Row {
        const char* command;
        const char* reply;
    };
    // Command words are taken in either case, and an argument other than XYZ counts as a bare
    // INIT. An empty command is refused like the others.
    for (const Row& row :
         {Row{"?;\\", kNoInit}, Row{"VERSION;\\", kNoInit}, Row{"INIT;\\", kLowerTurret},
          Row{"init,abc;\\", kLowerTurret}, Row{";\\", kNoInit}})
        EXPECT_EQ(ask(row.command), row.reply) << row.command;
    std::string console = launcher_->console();
    EXPECT_NE(console.find("Waiting for client connection...\n"
                           "F1 to continue initialization, ESC to quit.\n"),
              std::string::npos)
        << console;
    // Polls are answered but not echoed on the console, unlike the two commands checked next.
    EXPECT_EQ(console.find("Client command: ?"), std::string::npos) << console;
    EXPECT_NE(console.find("Client command: INIT \n"), std::string::npos) << console;
    EXPECT_NE(console.find("Client command: VERSION \n"), std::string::npos) << console;
    // A bare INIT is a request to lower the turret and starts nothing. INIT,XYZ, sent further
    // down, is what sets the initialization going.
    EXPECT_EQ(console.find("Beginning initialization..."), std::string::npos) << console;

    // DISC closes the connection; the wait goes on for the next client.
    EXPECT_EQ(ask("DISC;\\"), "\\");
    // The end of the stream shows that the controller closed its side, before the test closes its
    // own.
    EXPECT_TRUE(ct_test::reads_eof(fd_));
    close(fd_);
    // The server listens again at its next poll.
    ASSERT_TRUE(ct_test::wait_until([&] {
        fd_ = ct_test::connect_loopback(launcher_->port());
        return fd_ >= 0;
    }));
    EXPECT_EQ(ask("init,xyz;\\"), "\\");
    console = launcher_->console();
    // The reply has already arrived, so both lines must be on the console by now: INIT,XYZ is
    // answered after the start, not before it.
    size_t begun = console.find("Beginning initialization...\n");
    size_t normal = console.find("Starting normal operation...\n");
    ASSERT_NE(begun, std::string::npos) << console;
    ASSERT_NE(normal, std::string::npos) << console;
    EXPECT_LT(begun, normal);
}

TEST_F(StartupSession, InitInOperationStopsAndResetsThenPollSendsAllAgain) {
    // The I/O board drives two shutters; the stage sim shares its socket
    // folder (the board's, set by its construction).
    ct_test::UsbioSim board;
    ASSERT_TRUE(board.start()) << board.error();
    launch(true, {}, "Quietstep System = 103",
           "[MIC]\nChassis Model = 4\n" + stage() +
               "[Shutter Configuration]\nNumber of Illumination Shutters = 2\n"
               "Number of Emission Shutters = 0\n"
               "[Illumination Shutter 1]\nShutter Name = Arc\nController Type = 4\nChannel = 1\n"
               "Light Source Type = 100\n"
               "[Illumination Shutter 2]\nShutter Name = Trans\nController Type = 4\n"
               "Light Source Type = 102\n");
    ASSERT_EQ(ct_test::init_handshake(fd_), "\\") << launcher_->errors();
    // The round trip shows the main loop is serving commands before the shutters are opened.
    ASSERT_EQ(ask("SYNC,1;\\"), "\\");
    ASSERT_EQ(ask("OI,1;\\"), "\\") << launcher_->errors();
    ASSERT_EQ(ask("OI,2;\\"), "\\") << launcher_->errors();
    // Takes the notices of the start. The full set in the last poll is then due to the second
    // INIT.
    ask("?;\\");  // the first poll after the start
    // Both marks are taken after the shutters were opened, so that the closing found below belongs
    // to the INIT.
    size_t before = sim_.texts().size();
    size_t board_before = board.commands().size();
    // In operation a bare INIT is carried out and acknowledged; during the wait the same command
    // got the turret message.
    EXPECT_EQ(ask("INIT;\\"), "\\");
    // Both shutters were closed before the reply went out.
    Lines closed = board.command_texts(board_before);
    // The two shutters close through different commands: the one with a channel through "wrb", the
    // transmitted one without a channel through "wtls".
    for (const char* c : {"wrb(4,0,0)", "wtls(0)"})
        EXPECT_NE(std::find(closed.begin(), closed.end(), c), closed.end())
            << c << " " << ::testing::PrintToString(closed);
    Lines after = sim_.texts(before);
    // A match at the start of a line is enough, so "S" stands for a stop with or without a channel
    // number.
    auto has = [&](const std::string& prefix) {
        return std::any_of(after.begin(), after.end(),
                           [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    };
    EXPECT_TRUE(has("RSTENC")) << ::testing::PrintToString(after);
    EXPECT_TRUE(has("S")) << ::testing::PrintToString(after);
    EXPECT_NE(launcher_->console().find("\nIC reset to normal operating mode...\n"),
              std::string::npos);
    std::string poll = ask("?;\\");
    // rfind with position 0 asks whether the poll starts with this text; the notices have to come
    // first and in this order.
    EXPECT_EQ(poll.rfind("N;M;C,", 0), 0u) << poll;
    // `board` is local to this test and is destroyed when the body ends, before TearDown() runs.
    // Leaving the controller to TearDown() would have it shut down without its board.
    launcher_.reset();  // before the board goes
}

TEST_F(StartupSession, QuitWithALampOnSaysQAndShutsDownInOrder) {
    // The lamp takes two entries: the count among the system keys and its own [Lamp 1] section.
    launch(true, {}, "Quietstep System = 103\nNumber of Lamps = 1", stage() + lamp());
    ASSERT_EQ(ct_test::init_handshake(fd_), "\\") << launcher_->errors();
    ASSERT_EQ(ask("LAMP,1,1;\\"), "\\") << launcher_->errors();
    EXPECT_TRUE(sim_.wait_count(1));
    // QUIT is acknowledged like any command. "Q" then comes as a frame of its own near the end of
    // the shutdown, followed by the end of the stream.
    EXPECT_EQ(ask("QUIT;\\"), "\\");
    EXPECT_EQ(read_frame(fd_), "Q\\");
    EXPECT_TRUE(ct_test::reads_eof(fd_));
    EXPECT_EQ(exit_code(), 0);

    std::string console = launcher_->console();
    size_t at = 0;
    // Each search starts where the previous line was found, so a line printed too early is
    // reported as out of order. Lines in between that are not listed don't matter.
    for (const char* line : {"Starting controller shutdown procedure...\n",
                             "Attempting to close lamps...\n",
                             "Attempting to close stages...\n",
                             "Attempting to close filter wheels...\n",
                             "Attempting to close shutter control...\n",
                             "Attempting to stop all motors...\n",
                             "Attempting to close cameras...\n",
                             "Attempting to close photosensor control...\n",
                             "Attempting to close PK compononents...\n",
                             "Attempting to close laser control...\n",
                             "Attempting to close SLIO control...\n",
                             "Attempting to close mirror turret control...\n",
                             "Attempting to close SSI control...\n",
                             "Attempting to close IO devices...\n",
                             "Notifying client of shutdown...\n",
                             "Closing display control...\n",
                             "Requesting shutter control exit...\n",
                             "Attempting to close quietstep control...\n",
                             "Closing lens information...\n",
                             "Closing connections with client...\n",
                             "Attempting to close keypad control...\n",
                             "Controller started at ",
                             "Controller stopped at "}) {
        size_t next = find_line(console, line, at);
        ASSERT_NE(next, std::string::npos) << "missing or out of order: " << line << console;
        at = next;
    }
    std::string log = sim_.log_text();
    // The first "off" has to come after the first "on", so the lamp was lit by the command and put
    // out by the shutdown.
    size_t on = log.find("lamp 13 on");
    size_t off = log.find("lamp 13 off");
    ASSERT_NE(on, std::string::npos) << log;
    ASSERT_NE(off, std::string::npos) << log;
    EXPECT_LT(on, off);
    // The INI is read after the exit, when the controller has written the lamp's data back to it.
    std::string ini = ct_test::read_file(launcher_->ini_path());
    EXPECT_NE(ini.find("Ignition Count = 1"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Bulb Age = "), std::string::npos) << ini;
}

TEST_F(StartupSession, WholeRigStartsInOrder) {
    launch(true, rig_sim(), "Quietstep System = 103", rig());
    ASSERT_EQ(ct_test::init_handshake(fd_), "\\") << launcher_->errors() << sim_.log_text();
    std::string poll = ask("?;\\");
    // The numbers fit the status display checked below: 0 for ND's first filter, and 1 for B, the
    // second filter of both EX and EM.
    EXPECT_NE(poll.find("F,0,1,1,0;"), std::string::npos) << poll;
    EXPECT_EQ(poll.find("E,"), std::string::npos) << poll;

    std::string console = launcher_->console();
    size_t at = 0;
    for (const char* line :
         {"Waiting for client connection...\n", "Client command: INIT \n",
          "Beginning initialization...\n", "Initializing Fluorescence Illumination motors...\n",
          // The status display shows each wheel's filter in the order ND, EX, EM.
          "\nND: 100% 0.000\nEX: B   2/  0\nEM: B   2/  0\n", "Starting normal operation...\n"}) {
        // As each search starts at the previous match, the list also fixes the order of the lines.
        size_t next = console.find(line, at);
        ASSERT_NE(next, std::string::npos) << "missing or out of order: " << line << console;
        at = next;
    }
    Lines sim = sim_.texts();
    // Gives the first line with this prefix, or sim.size() when there is none. The prefixes end in
    // a comma, so channel 4 doesn't match a longer number.
    auto first = [&](const std::string& prefix) {
        for (size_t i = 0; i < sim.size(); ++i)
            if (sim[i].rfind(prefix, 0) == 0) return i;
        return sim.size();
    };
    auto last = [&](const std::string& prefix) {
        // Tests i before lowering it, so the unsigned index runs down to 0 and stops there without
        // wrapping.
        for (size_t i = sim.size(); i-- > 0;)
            if (sim[i].rfind(prefix, 0) == 0) return i;
        return sim.size();
    };
    size_t illuminator = first("WLIME,7,");
    size_t wheels = first("MA,4,");
    ASSERT_LT(illuminator, sim.size()) << ::testing::PrintToString(sim);
    ASSERT_LT(wheels, sim.size()) << ::testing::PrintToString(sim);
    // The illuminator's motors begin before the filter wheels make their first move.
    EXPECT_LT(illuminator, wheels);
    EXPECT_LT(last("MA,4,"), last("MA,5,"));  // EX, then EM to stop 1
}

// -i0: every stage motor runs to the end its gain points to (Y's gain is
// negative), those ends are written as position 0, and the controller shuts
// down without serving a command.
TEST_F(StartupSession, InitialPositionRunDrivesToTheEndsAndCallsThemZero) {
    // Has to be set before launch(), which copies it to the command line.
    args_ = {"-i0"};
    launch(true, {}, "Quietstep System = 103",
           "[Stage Configuration]\nNumber of X Motors = 1\nNumber of Y Motors = 1\n"
           "Number of Z Motors = 1\n" +
               axis("X Axis Motor", "X", 1, 5000) +
               axis("Y Axis Motor", "Y", 2, 4000, "Motor Gain = -2\n") +
               axis("Z Axis Motor", "Z", 3, 300));
    // INIT is still answered normally. "Q" follows without any further command from the client.
    ASSERT_EQ(ct_test::init_handshake(fd_), "\\") << launcher_->errors();
    EXPECT_EQ(read_frame(fd_), "Q\\");
    EXPECT_TRUE(ct_test::reads_eof(fd_));
    EXPECT_EQ(exit_code(), 0) << launcher_->errors();

    // The literals join without a newline after "Z 300", and the next message follows on the same
    // line of the console.
    EXPECT_NE(launcher_->console().find("Moving to initial stage coordinates: \n"
                                        "  X 5000  Y -4000  Z 300"
                                        "Setting stage position to (0,0,0)...\nReady.\n"),
              std::string::npos)
        << launcher_->console();
    EXPECT_EQ(launcher_->console().find("Starting normal operation...\n"), std::string::npos);
    // In controller steps: Y's -4000 is 2000 steps of gain -2.
    Lines sim;  // the moves and position writes, in order
    // Moves and position writes are kept in one list, so that their indexes can be compared.
    for (const std::string& line : sim_.texts())
        if (line.rfind("MA,", 0) == 0 || line.rfind("WP,", 0) == 0) sim.push_back(line);
    // Index of the last "<word>,<channel>,<value>", or the count.
    auto last = [&](const char* word, int channel, double value) {
        const std::string head = std::string(word) + "," + std::to_string(channel) + ",";
        // The rest of the line is compared as a number, so padding and the count of decimals don't
        // matter: "     100.000" and "100.000000" are the same. The search runs from the end, as
        // the start-up may have moved or written the same channel before.
        for (size_t i = sim.size(); i-- > 0;)
            if (sim[i].rfind(head, 0) == 0 && std::atof(sim[i].c_str() + head.size()) == value)
                return i;
        return sim.size();
    };
    const size_t moves[] = {last("MA", 1, 5000), last("MA", 2, 2000), last("MA", 3, 300)};
    const size_t zeros[] = {last("WP", 1, 0), last("WP", 2, 0), last("WP", 3, 0)};
    // An absent line has the index sim.size(), which must be ruled out before the order is
    // compared.
    for (int i = 0; i < 3; ++i) {
        ASSERT_LT(moves[i], sim.size()) << i << ::testing::PrintToString(sim);
        ASSERT_LT(zeros[i], sim.size()) << i << ::testing::PrintToString(sim);
    }
    // Every motor is zeroed once all have been sent to their ends.
    EXPECT_LT(*std::max_element(moves, moves + 3), *std::min_element(zeros, zeros + 3))
        << ::testing::PrintToString(sim);
}

TEST_F(StartupSession, MissingTirfHardStopEndsTheStartWithoutStoppingMotors) {
    // "x" in place of the lower end removes the hard stop that Tirf homes on; the rest of the rig
    // is unchanged.
    launch(true, rig_sim("9=x:2000"), "Quietstep System = 103", rig());
    // The failure is itself the answer to INIT, and it names the motor. "Q" and the end of the
    // stream follow.
    EXPECT_EQ(ct_test::init_handshake(fd_),
              "!!1403,1,Unable to initialize FI Motor(Tirf Motor)...Unable to home motor.\n\\")
        << launcher_->errors();
    EXPECT_EQ(read_frame(fd_), "Q\\");
    EXPECT_TRUE(ct_test::reads_eof(fd_));
    EXPECT_EQ(exit_code(), 255);
    std::string console = launcher_->console();
    EXPECT_NE(console.find("Attempting to close lamps...\n"), std::string::npos) << console;
    // Closing the lamps is part of this shutdown, but stopping all motors is not.
    EXPECT_EQ(console.find("Attempting to stop all motors...\n"), std::string::npos) << console;
    EXPECT_EQ(console.find("Starting normal operation...\n"), std::string::npos) << console;
    // No stop command ("S" or "S<ch>") reaches the stage-motor controller
    // once Tirf's homing move has run into the missing stop.
    Lines sim = sim_.texts();
    size_t failed = sim.size();
    // Searches backwards for Tirf's last move or homing command; what comes after it is what the
    // controller sent once the homing had failed.
    for (size_t i = sim.size(); i-- > 0;)
        if (sim[i].rfind("MA,9,", 0) == 0 || sim[i].rfind("MR,9,", 0) == 0 ||
            sim[i].rfind("HOME,9", 0) == 0) {
            failed = i;
            break;
        }
    ASSERT_LT(failed, sim.size()) << ::testing::PrintToString(sim);
    for (size_t i = failed; i < sim.size(); ++i) {
        const std::string& l = sim[i];
        // Other words may begin with S too, so a stop is "S" alone or "S" followed by nothing but
        // digits.
        bool stop = l == "S" ||
                    (l.size() > 1 && l[0] == 'S' && std::all_of(l.begin() + 1, l.end(), [](char c) {
                         return c >= '0' && c <= '9';
                     }));
        EXPECT_FALSE(stop) << l << " " << ::testing::PrintToString(sim);
    }
}

TEST_F(StartupSession, FailedInitialisationSendsEvent400AndEnds) {
    // The stage-motor controller is configured but not there.
    launch(false);
    EXPECT_EQ(ct_test::init_handshake(fd_), kInitFailed);
    // There is no "Q" check here; the failure event is the frame this test reads.
    EXPECT_EQ(exit_code(), 255);
    EXPECT_NE(launcher_->errors().find("Quitting due to initialization problems.\n"),
              std::string::npos)
        << launcher_->errors();
    // The log ends as after a shutdown.
    const std::string log = ct_test::read_file(launcher_->root() + "/log/mc770_lv.log");
    const size_t closed = log.rfind("Instrument Controller Log closed, ");
    ASSERT_NE(closed, std::string::npos) << log;
    // A text that is absent gives npos, the largest value, so this fails as well when the log
    // lacks the "Quitting" line.
    EXPECT_GT(closed, log.rfind("Quitting due to initialization problems.\n")) << log;
    // 56 is the length of the closing rule with the newlines before and after it: the log must end
    // there, with nothing written behind.
    EXPECT_EQ(log.substr(log.size() - 56),
              "\n======================================================\n");
}

TEST_F(StartupSession, EncoderErrorNamesTheMotorAndSaysQInTwoFrames) {
    // X's encoder reports a lasting error: the status check after the start
    // or the move's wait meets it first.
    launch(true, {"--encoder-error", "1", "--measured", "1=20"}, "Quietstep System = 103",
           stage("Encoder Counts per Revolution = 4000\n"));
    ASSERT_EQ(ct_test::init_handshake(fd_), "\\") << launcher_->errors();
    // Both commands go out in one write. The error may end the controller at the first of them,
    // and a second send could then fail.
    ASSERT_TRUE(send_all(fd_, "SYNC,1;\\RX,5;\\"));
    std::vector<std::string> frames;
    // How many frames precede "Q" depends on where the error is met, so frames are gathered until
    // "Q", an empty read or eight of them.
    for (int i = 0; i < 8 && (frames.empty() || frames.back() != "Q\\"); ++i) {
        std::string f = read_frame(fd_, std::chrono::seconds(20));
        if (f.empty()) break;
        frames.push_back(f);
    }
    // The notice is taken from the second-last place, which needs at least two frames.
    ASSERT_GE(frames.size(), 2u) << ::testing::PrintToString(frames);
    EXPECT_EQ(frames.back(), "Q\\");
    const std::string& notice = frames[frames.size() - 2];
    const std::string head =
        "!Shutting down the controller due to an encoder error on X...\nLast known X position: ";
    ASSERT_EQ(notice.rfind(head, 0), 0u) << notice;
    ASSERT_EQ(notice.substr(notice.size() - 2), "\n\\") << notice;
    // What is left between the fixed start and the two closing characters, a newline and a
    // backslash, is the position.
    std::string position = notice.substr(head.size(), notice.size() - head.size() - 2);
    // The point and three decimals make four characters.
    EXPECT_EQ(position.size() - position.find('.'), 4u) << position;  // three decimals
    EXPECT_TRUE(ct_test::reads_eof(fd_));
    EXPECT_EQ(exit_code(), 255);
    std::string console = launcher_->console();
    EXPECT_NE(console.find("Attempting to close lamps...\n"), std::string::npos) << console;
    EXPECT_NE(console.find("Attempting to close IO devices...\n"), std::string::npos) << console;
    // Without the full-shutdown flag the stage and the wheels are left alone.
    EXPECT_EQ(console.find("Attempting to close stages...\n"), std::string::npos) << console;
}

TEST_F(StartupSession, EncoderErrorOnAMoveWithALampOnSwitchesItOffAndSavesIt) {
    // X's encoder fails with the RX move only, so the lamp can be lit first.
    std::string clock = dir_.file("clock");
    // The clock is set to 0 and announced before the launch, so that the burning time below is
    // known.
    ct_test::write_file(clock, "0");
    dir_.setenv("MC770_TEST_CLOCK", clock);
    launch(true, {"--encoder-fault-on-move", "1", "--measured", "1=20"},
           "Quietstep System = 103\nNumber of Lamps = 1",
           stage("Encoder Counts per Revolution = 4000\n") + lamp());
    ASSERT_EQ(ct_test::init_handshake(fd_), "\\") << launcher_->errors();
    ASSERT_EQ(ask("SYNC,1;\\"), "\\");
    ASSERT_EQ(ask("LAMP,1,1;\\"), "\\") << launcher_->errors();
    // The lamp has to be lit before the clock moves, or the four seconds would not count as
    // burning time.
    ASSERT_NE(sim_.log_text().find("lamp 13 on"), std::string::npos) << sim_.log_text();
    ct_test::write_file(clock, "4000");  // four seconds of burn
    // The reply isn't read through ask(), because this move brings an unknown number of frames.
    ASSERT_TRUE(send_all(fd_, "RX,5;\\"));
    // The move's reply and the encoder event (502) may come first; the
    // notice and "Q" end the stream.
    std::vector<std::string> frames;
    for (int i = 0; i < 6 && (frames.empty() || frames.back() != "Q\\"); ++i) {
        std::string f = read_frame(fd_, std::chrono::seconds(20));
        if (f.empty()) break;
        frames.push_back(f);
    }
    ASSERT_GE(frames.size(), 2u) << ::testing::PrintToString(frames);
    EXPECT_EQ(frames.back(), "Q\\");
    // Written as i + 2 < size so that nothing is subtracted from an unsigned number. It covers the
    // frames before the notice, each of which must be a plain reply or the encoder event.
    for (size_t i = 0; i + 2 < frames.size(); ++i)
        EXPECT_TRUE(frames[i] == "\\" || frames[i].rfind("!!502,1,Encoder error on X.", 0) == 0)
            << frames[i];
    const std::string& notice = frames[frames.size() - 2];
    const std::string head =
        "!Shutting down the controller due to an encoder error on X...\nLast known X position: ";
    ASSERT_EQ(notice.rfind(head, 0), 0u) << notice << launcher_->errors();
    // Guards the two subtractions below: a shorter notice would wrap them to huge values.
    ASSERT_GE(notice.size(), head.size() + 2);
    EXPECT_EQ(notice.substr(notice.size() - 2), "\n\\") << notice;
    std::string position = notice.substr(head.size(), notice.size() - head.size() - 2);
    char* end = nullptr;
    std::strtod(position.c_str(), &end);
    // strtod stops at the first character that isn't part of a number, so the whole text must have
    // been read. An empty text would pass that test as well and is ruled out separately.
    EXPECT_TRUE(end && *end == '\0' && !position.empty()) << position;
    EXPECT_TRUE(ct_test::reads_eof(fd_));
    EXPECT_EQ(exit_code(), 255);

    std::string log = sim_.log_text();
    size_t on = log.find("lamp 13 on"), off = log.find("lamp 13 off");
    ASSERT_NE(off, std::string::npos) << log;
    // The lamp was switched off by the shutdown after the error; the client sent no command for
    // it.
    EXPECT_LT(on, off);
    std::string ini = ct_test::read_file(launcher_->ini_path());
    size_t section = ini.find("[Lamp 1]");
    ASSERT_NE(section, std::string::npos) << ini;
    // The search starts at [Lamp 1], so the same keys in an earlier section don't count.
    std::string lamp_data = ini.substr(section);
    EXPECT_NE(lamp_data.find("Ignition Count = 1"), std::string::npos) << lamp_data;
    // Lit at clock 0 and put out at 4000 ms gives 4. The text is a prefix, so decimals after the 4
    // are accepted.
    EXPECT_NE(lamp_data.find("Bulb Age = 4"), std::string::npos) << lamp_data;
}

// The operator at a console pseudo-terminal answers the wait instead of a
// client (emulated motors, no sims).
class ConsoleWait : public ::testing::Test {
  protected:
    void launch() {
        launcher_ = std::make_unique<ct_test::ControllerLauncher>(dir_.file("root"));
        ct_test::ControllerOptions options;
        // Gives the controller a pseudo-terminal as its console, which type_keys() writes to.
        options.console_pty = true;
        ASSERT_TRUE(launcher_->start(options)) << launcher_->error();
        // The wait drops what was typed before it and then prompts: keys
        // typed from here on are its own.
        ASSERT_TRUE(console_shows("F1 to continue initialization, ESC to quit.\n"))
            << launcher_->console();
    }
    bool console_shows(const std::string& text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        // Searches all console output since the launch, so a text that appeared earlier counts at
        // once. To see a new line, its text must not have been shown before.
        return ct_test::wait_until(
            [&] { return launcher_->console().find(text) != std::string::npos; }, timeout);
    }
    // Types `keys` once and waits for what they lead to.
    bool typed_shows(const std::string& keys, const std::string& text) {
        // The keys are sent a single time; a repeated key could answer the next question by
        // mistake. If the typing fails there is no wait.
        return launcher_->type_keys(keys) && console_shows(text);
    }
    ct_test::WorkDir dir_{"stuk"};
    std::unique_ptr<ct_test::ControllerLauncher> launcher_;
};

TEST_F(ConsoleWait, EscOrF1ThenAnotherKeyQuitsWithCode1) {
    // The first case is ESC alone. The second is the terminal sequence ESC O P, which is F1,
    // followed by "n".
    for (const char* keys : {"\x1b", "\x1bOPn"}) {
        // keys[1] is the closing NUL for ESC alone, which tells the two cases apart here and
        // below.
        SCOPED_TRACE(keys[1] ? "F1 n" : "ESC");
        // Each case has a controller of its own; the previous one has exited by the end of its
        // round.
        launch();
        ASSERT_TRUE(
            typed_shows(keys, keys[1] ? "REMOVE OBJECTIVES" : "Press any key to close window. > "))
            << launcher_->console();
        // Both ways end at this prompt, and the controller stays until one more key comes.
        ASSERT_TRUE(console_shows("Press any key to close window. > ")) << launcher_->console();
        ASSERT_TRUE(launcher_->type_keys("x"));
        int status = launcher_->wait_exit();
        ASSERT_TRUE(WIFEXITED(status)) << status;
        // Leaving at the operator's wish gives 1, unlike the 0 after QUIT and the 255 after a
        // failed start.
        EXPECT_EQ(WEXITSTATUS(status), 1);
        std::string console = launcher_->console();
        EXPECT_EQ(console.find("Beginning initialization..."), std::string::npos) << console;
        if (keys[1]) {
            EXPECT_NE(console.find("\nREMOVE OBJECTIVES AND SLIDES FROM THE STAGE OPENING.\n"
                                   "Press \"Y\" when ready to continue initialization. "),
                      std::string::npos)
                << console;
        }
    }
}

TEST_F(ConsoleWait, F1ThenYStartsWithoutAClient) {
    launch();
    // F1 and the "Y" that confirms it go out together, and the "Y" is still there when the
    // question is asked.
    ASSERT_TRUE(typed_shows("\x1bOPY", "REMOVE OBJECTIVES")) << launcher_->console();
    ASSERT_TRUE(console_shows("Starting normal operation...\n")) << launcher_->console();
    // A client arriving later talks at once.
    int fd = ct_test::connect_loopback(launcher_->port());
    ASSERT_GE(fd, 0);
    // No INIT is sent: the operator's start has ended the wait for clients too.
    ASSERT_TRUE(send_all(fd, "LF;\\"));
    EXPECT_EQ(read_frame(fd), "\\");
    close(fd);
}

// The trail clear key (F6) at the console only asks the client, through the
// poll's W, to clear its trail; the client's CLRTRAIL then clears the
// controller's trail and asks nothing back.
TEST_F(ConsoleWait, ClearTrailKeyRaisesWAndClrtrailAnswersWithoutIt) {
    launch();
    ASSERT_TRUE(typed_shows("\x1bOPY", "Starting normal operation...\n")) << launcher_->console();
    int fd = ct_test::connect_loopback(launcher_->port());
    ASSERT_GE(fd, 0);
    auto poll = [&] {
        EXPECT_TRUE(send_all(fd, "?;\\"));
        return read_frame(fd);
    };
    // Takes the notices of the start, so that the polls below begin from a quiet state.
    poll();  // the start's notices
    ASSERT_TRUE(launcher_->type_keys("\x1b[17~"));
    std::string last;
    // The key is handled some time after it is typed, so the poll is repeated until W shows. The
    // last reply is kept for the failure message.
    EXPECT_TRUE(ct_test::wait_until([&] {
        last = poll();
        return last.find("W;") != std::string::npos;
    })) << last
        << launcher_->console();
    EXPECT_NE(launcher_->console().find("Clear trails request from the keypad...\n"),
              std::string::npos);
    // The key by itself has cleared nothing: that line appears after the client's CLRTRAIL.
    EXPECT_EQ(launcher_->console().find("Trail cleared from the client...\n"), std::string::npos);
    // W is raised once per key press, and the poll that delivered it has used it up.
    EXPECT_EQ(poll().find("W;"), std::string::npos);

    ASSERT_TRUE(send_all(fd, "CLRTRAIL;\\"));
    EXPECT_EQ(read_frame(fd), "\\");
    EXPECT_NE(launcher_->console().find("Trail cleared from the client...\n"), std::string::npos);
    // If clearing raised W again, client and controller would keep asking each other without end.
    EXPECT_EQ(poll().find("W;"), std::string::npos);
    close(fd);
}

// One hostile value of the INI, on the whole rig: the controller names the
// key on its console and in its log and either answers INIT (starting on
// the rest, or reporting the failed start) or refuses to start.
struct HostileValue {
    const char* name;
    const char* section;  // "Microscope Configuration": among the system keys
    const char* lines;    // put first in the section (so that they are the ones read)
    // Searched for as part of the output, so a row may leave out the start of the message.
    const char* message;
};

// gtest finds this by its name and prints the row's name for a failed case, in place of the bytes
// of the struct.
void PrintTo(const HostileValue& v, std::ostream* os) {
    *os << v.name;
}

// `lines` put directly after the header of `section`, or a new section.
std::string with_lines(const std::string& ini, const std::string& section,
                       const std::string& lines) {
    const std::string header = "[" + section + "]\n";
    // The header is matched with its brackets and newline, so a section name that is part of a
    // longer one isn't hit.
    const size_t at = ini.find(header);
    // rig() has no [Shutter Configuration], so those rows take this way: the section is added at
    // the end, which needs the INI to end in a newline.
    if (at == std::string::npos) return ini + header + lines + "\n";
    return ini.substr(0, at + header.size()) + lines + "\n" + ini.substr(at + header.size());
}

// StartupSession is a plain fixture; the second base adds GetParam(), so the same launch() serves
// parameterized tests.
class HostileIni : public StartupSession, public ::testing::WithParamInterface<HostileValue> {};

TEST_P(HostileIni, NamesTheKeyAndAnswersInit) {
    const HostileValue& v = GetParam();
    std::string keys = "Quietstep System = 103", sections = rig();
    // The system keys are passed apart from the sections, so lines for them are added to `keys`;
    // other lines go into the section text.
    if (std::string(v.section) == "Microscope Configuration")
        keys += std::string("\n") + v.lines;
    else
        sections = with_lines(sections, v.section, v.lines);
    launch(true, rig_sim(), keys, sections);
    // An ASSERT that fails in launch() returns from launch() alone. Without this check the test
    // would go on with no connection.
    if (HasFatalFailure()) return;
    // The whole rig is homed before the answer comes, so the wait is longer than for an ordinary
    // command.
    const std::string reply = ct_test::init_handshake(fd_, std::chrono::seconds(60));
    ASSERT_FALSE(reply.empty()) << "INIT unanswered\n" << launcher_->errors();
    // Either outcome will do, a start on the remaining settings or an event that reports the
    // failure; silence will not.
    EXPECT_TRUE(reply == "\\" || reply.rfind("!!", 0) == 0) << reply;
    EXPECT_NE(launcher_->errors().find(v.message), std::string::npos) << launcher_->errors();
    // The same message has to be in the log file as well as in the error output.
    EXPECT_NE(ct_test::read_file(launcher_->root() + "/log/mc770_lv.log").find(v.message),
              std::string::npos);
    // After a successful start the controller must also serve commands: VERSION may not be
    // answered with a refusal.
    if (reply == "\\") {
        EXPECT_NE(ask("VERSION;\\").rfind("!", 0), 0u);
    }
}

// The values sit at the edges of a 32-bit int or past them (2147483648 is one too many), or fit an
// int but not the key: 40000000 filters against a bound of 64. Messages repeat the value as it is
// written in the INI, 1e308 included. When two counts are bad together, the row asks for the
// message on the second.
INSTANTIATE_TEST_SUITE_P(
    Values, HostileIni,
    ::testing::Values(
        HostileValue{"FilterCountPastTheWheel", "Excitation Filter Wheel",
                     "Number of Filters = 2147483647",
                     "CONFIG ERROR: [Excitation Filter Wheel] \"Number of Filters\" = 2147483647 "
                     "is out of range (0 to 64).\n"},
        HostileValue{"FilterCountOfGigabytes", "Emission Filter Wheel",
                     "Number of Filters = 40000000",
                     "CONFIG ERROR: [Emission Filter Wheel] \"Number of Filters\" = 40000000 is "
                     "out of range (0 to 64).\n"},
        HostileValue{"LampCountPastTheInt", "Microscope Configuration",
                     "Number of Lamps = 2147483648",
                     "CONFIG ERROR: [Microscope Configuration] \"Number of Lamps\" = 2147483648 "
                     "is out of range (0 to 2).\n"},
        HostileValue{"LampCountThousand", "Microscope Configuration", "Number of Lamps = 1000",
                     "\"Number of Lamps\" = 1000 is out of range (0 to 2).\n"},
        HostileValue{"StageStepsLargest", "X Axis Motor", "Steps per Revolution = 2147483647",
                     "CONFIG ERROR: [X Axis Motor] \"Steps per Revolution\" = 2147483647 is out "
                     "of range (1 to 100000).\n"},
        HostileValue{"StageStepsMostNegative", "Y Axis Motor", "Steps per Revolution = -2147483647",
                     "\"Steps per Revolution\" = -2147483647 is out of range (1 to 100000).\n"},
        HostileValue{"StageFullTravelMostNegative", "Z Axis Motor", "Full Travel = -2147483648",
                     "CONFIG ERROR: [Z Axis Motor] \"Full Travel\" = -2147483648 is out of range "
                     "(0.001 to 10000000).\n"},
        HostileValue{"IlluminatorStepsLargest", "Field Stop Motor",
                     "Steps per Revolution = 2147483647",
                     "CONFIG ERROR: [Field Stop Motor] \"Steps per Revolution\" = 2147483647 is "
                     "out of range (-100000 to 100000).\n"},
        HostileValue{"IlluminatorStepsMostNegative", "Kohler Critical Motor",
                     "Steps per Revolution = -2147483647",
                     "\"Steps per Revolution\" = -2147483647 is out of range (-100000 to "
                     "100000).\n"},
        HostileValue{"HomingMoveMostNegative", "Field Stop Motor", "Homing Move = -2147483648",
                     "CONFIG ERROR: [Field Stop Motor] \"Homing Move\" = -2147483648 is out of "
                     "range (-100000 to 100000).\n"},
        HostileValue{"HomingMoveHuge", "Kohler Critical Motor", "Homing Move = 1e308",
                     "\"Homing Move\" = 1e308 is out of range (-100000 to 100000).\n"},
        // A value that is not finite is an unreadable field, named by the reader.
        HostileValue{"HomingMoveNotANumber", "Field Stop Motor", "Homing Move = nan",
                     "   - section=Field Stop Motor\n   - field=Homing Move\n"},
        HostileValue{"IlluminationShuttersPastTheController", "Shutter Configuration",
                     "Number of Illumination Shutters = 2147483647",
                     "CONFIG ERROR: [Shutter Configuration] \"Number of Illumination Shutters\" "
                     "= 2147483647 is out of range (0 to 16).\n"},
        HostileValue{"ShutterCountsThatOverflowTogether", "Shutter Configuration",
                     "Number of Illumination Shutters = 2147483647\n"
                     "Number of Emission Shutters = 2147483647",
                     "CONFIG ERROR: [Shutter Configuration] \"Number of Emission Shutters\" = "
                     "2147483647 is out of range (0 to 16).\n"}));

TEST_F(StartupSession, IniThatIsNoTextOfLinesIsRefusedWithTheReason) {
    const std::string lines = "[Microscope Configuration]\nNetwork Port = 5000\n";
    std::string cr_only = lines, utf16 = "\xFF\xFE";
    // Turns each newline into a carriage return, which leaves the whole file as one line for a
    // reader that splits at newlines.
    for (char& c : cr_only)
        if (c == '\n') c = '\r';
    // Puts a zero byte after each character, which is plain ASCII text in little-endian UTF-16.
    // The NUL is added as a char, because the string literal "\0" would add nothing.
    for (char c : lines) utf16 += std::string(1, c) + '\0';
    // The third text is the second without its two leading mark bytes, so the zero bytes
    // themselves have to be noticed.
    const std::pair<std::string, const char*> files[] = {
        {cr_only, "its lines end in carriage returns alone"},
        {utf16, "it begins with a byte order mark"},
        {utf16.substr(2), "it holds NUL bytes"},
    };
    // Each text gets a launcher of its own on the same root directory.
    for (const auto& [text, reason] : files) {
        SCOPED_TRACE(reason);
        launcher_ = std::make_unique<ct_test::ControllerLauncher>(dir_.file("root"));
        ct_test::ControllerOptions options;
        // Passes the text of the INI directly, without the keys and sections that the other tests
        // fill in.
        options.ini_text = text;
        // Refusing to start is the expected result here, so there is no connection and no INIT,
        // and fd_ stays at -1.
        EXPECT_FALSE(launcher_->start(options));
        // The message has to name the file by its path as well as the reason, both in the error
        // output and in the log.
        const std::string expected =
            "CONFIG ERROR: " + launcher_->ini_path() + " cannot be read: " + reason;
        EXPECT_NE(launcher_->errors().find(expected), std::string::npos) << launcher_->errors();
        EXPECT_NE(ct_test::read_file(launcher_->root() + "/log/mc770_lv.log").find(expected),
                  std::string::npos);
    }
}

}  // namespace
