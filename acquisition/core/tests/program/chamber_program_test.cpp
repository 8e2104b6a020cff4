// The environmental chamber in a running Scanora3D: the simulated unit at
// address 247 answering 250 shows as "Temp: 25.0" and goes into the next
// saved section, a unit that falls silent ends the polling with one
// warning, and the quit request closes the line.

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>

#include <string>
#include <vector>

#include "ct_test/sim_peer.hpp"
#include "formkit/dialog_hook.h"
#include "program_fixture.hpp"
#include "ct_test/source_path.hpp"

namespace {

using namespace program_test;

class ChamberProgram : public ProgramTest {
  protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(unit_.start({"--address", "247", "--value", "250", "--mode-file", mode_file_}))
            << unit_.error();
    }
    // Starts the program on the unit's line (or on `device`).
    void start_program(Program& p, const std::string& tag, const std::string& device = "") {
        sink_ = env_.file(tag + ".dialogs");
        start(p, {"-d"}, tag,
              {{"WM_NAME_WINDOWS", "1"},
               {"WM_DIALOG_SINK", sink_},
               {"K3D_WS_SERIAL_DEVICE", device.empty() ? unit_.pty_path() : device},
               {"K3D_WS_POLL_INTERVAL", "0.2"}});
        ASSERT_TRUE(registered(p, 60s)) << p.output();
        ASSERT_TRUE(ct_test::wait_until([&] { return p.printed("Starting main loop...\n"); }))
            << p.output();
    }
    // Types command lines into the command-line window.
    void command_lines(const std::vector<std::string>& lines) {
        const std::string entry = command_window();
        ASSERT_FALSE(entry.empty());
        type_lines(entry, lines);
    }
    // The controller state polls `p` has sent (one every 100 ms).
    static size_t state_polls(const Program& p) {
        const std::string out = p.output();
        const std::string line = "Wrote 3 bytes. Waiting for confirmation...";
        size_t n = 0;
        for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) n++;
        return n;
    }
    size_t unit_count(const std::string& prefix) const {
        size_t n = 0;
        for (const std::string& t : unit_.texts()) n += t.rfind(prefix, 0) == 0;
        return n;
    }
    bool unit_closed() const {
        const auto t = unit_.texts();
        return !t.empty() && t.back() == "close";
    }

    std::string mode_file_ = env_.file("chamber.mode");
    ct_test::SimPeer unit_{"sim_chamber"};
    std::string sink_;
};

TEST_F(ChamberProgram, TemperatureIsShownAndStoredAndTheQuitClosesTheLine) {
    start_controller();
    Program& p = program();
    start_program(p, "chamber");
    EXPECT_FALSE(window("^Temp: 25\\.0$", 30s).empty()) << p.output();
    EXPECT_TRUE(unit_count("rx F7 03 00 1C 00 01") >= 1);

    // The next saved section carries the temperature.
    const std::string data = env_.file("data");
    ASSERT_EQ(::mkdir(data.c_str(), 0755), 0);
    command_lines({"OPF " + data + "/chamber", "CCD", "WRT", "CLF", "MESSAGE saved"});
    ASSERT_TRUE(
        ct_test::wait_until([&] { return p.printed("Updating Status Message: \"saved\""); }, 60s))
        << p.output();
    std::string file;
    if (DIR* d = opendir(data.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.rfind("chamber", 0) == 0 && name.find(".log") == std::string::npos)
                file = data + "/" + name;
        }
        closedir(d);
    }
    ASSERT_FALSE(file.empty()) << p.output();
    const std::string script = ct_test::source_dir(__FILE__) + "check_chamber_section.py";
    const std::string out = env_.file("section.check");
    EXPECT_EQ(ct_test::run_program({"/usr/bin/python3", script, file, "25.0"}, out, 60s), 0)
        << ct_test::read_file(out);

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
    EXPECT_TRUE(ct_test::wait_until([&] { return unit_closed(); })) << unit_.log_text();
}

TEST_F(ChamberProgram, SilentUnitEndsThePollingWithOneWarning) {
    start_controller();
    Program& p = program();
    start_program(p, "silent");
    ASSERT_FALSE(window("^Temp: 25\\.0$", 30s).empty()) << p.output();

    ct_test::write_file(mode_file_, "silent\n");
    const std::string warning = "Environmental Chamber Polling Failed.\n\n";
    auto warnings = [&] {
        int n = 0;
        for (const auto& d : formkit::read_dialog_records(sink_))
            n += d.second.rfind(warning, 0) == 0;
        return n;
    };
    ASSERT_TRUE(ct_test::wait_until([&] { return warnings() >= 1; }, 30s)) << p.output();
    ASSERT_TRUE(ct_test::wait_until([&] { return unit_closed(); })) << unit_.log_text();
    const size_t requests = unit_count("rx ");

    // Past several chamber poll intervals (counted by the controller state
    // poll) nothing more reaches the unit and the label keeps the last value.
    const size_t polls = state_polls(p);
    ASSERT_TRUE(ct_test::wait_until([&] { return state_polls(p) >= polls + 20; }, 60s))
        << p.output();
    EXPECT_EQ(unit_count("rx "), requests) << unit_.log_text();
    EXPECT_EQ(warnings(), 1);
    EXPECT_FALSE(window("^Temp: 25\\.0$", 5s).empty());

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

TEST_F(ChamberProgram, DeviceThatCannotBeOpenedWarnsAndStartUpGoesOn) {
    start_controller();
    Program& p = program();
    const std::string missing = env_.file("no-such-tty");
    start_program(p, "missing", missing);
    const std::string warning =
        "Failed to establish communication\nto monitor Environmental Chamber.";
    EXPECT_TRUE(ct_test::wait_until([&] {
        for (const auto& d : formkit::read_dialog_records(sink_))
            if (d.second == warning) return true;
        return false;
    })) << p.output();
    EXPECT_TRUE(ct_test::wait_until([&] {
        return p.printed("Failed to open " + missing + ". Errno was 2\n");
    })) << p.output();
    // The program runs on and ends on the quit request.
    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

}  // namespace
