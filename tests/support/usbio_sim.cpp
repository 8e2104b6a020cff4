// The simulated USB I/O board as a test's child process.

#include "ct_test/usbio_sim.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "ct_test/wait.hpp"

namespace ct_test {

namespace {
std::string current_home() {
    const char* home = std::getenv("HOME");
    return home ? home : "";
}
}  // namespace

UsbioSim::UsbioSim() : UsbioSim(current_home()) {}

UsbioSim::UsbioSim(const std::string& home) : dir_("usb", false) {
    // The folder is only the socket folder: the test's HOME stays.
    dir_.setenv("HOME", home);
    dir_.setenv("MC770_USB_DIR", dir_.path());
}

UsbioSim::~UsbioSim() {
    stop();
}

bool UsbioSim::start(const std::vector<std::string>& options) {
    const char* stage = std::getenv("CT_STAGE");
    std::string binary = std::string(stage ? stage : "build/stage") + "/bin/x86_64/sim_usbio";
    std::vector<std::string> args = {binary, "--log", dir_.file("board.log")};
    args.insert(args.end(), options.begin(), options.end());
    pid_ = fork();
    if (pid_ < 0) {
        error_ = "fork failed";
        return false;
    }
    if (pid_ == 0) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (!wait_until([&] { return log_text().rfind("# listening", 0) == 0; })) {
        error_ = "sim_usbio did not start listening (" + binary + ")";
        stop();
        return false;
    }
    return true;
}

void UsbioSim::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    wait_child(pid_);
    pid_ = -1;
}

std::string UsbioSim::log_text() const {
    return read_file(dir_.file("board.log"));
}

std::vector<BoardCommand> UsbioSim::commands() const {
    std::vector<BoardCommand> out;
    std::istringstream in(log_text());
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        size_t blank = line.find(' ');
        if (blank == std::string::npos) continue;
        out.push_back({std::atof(line.substr(0, blank).c_str()), line.substr(blank + 1)});
    }
    return out;
}

std::vector<std::string> UsbioSim::command_texts(size_t skip) const {
    std::vector<std::string> out;
    auto all = commands();
    for (size_t i = skip; i < all.size(); ++i) out.push_back(all[i].command);
    return out;
}

bool UsbioSim::wait_for(const std::string& command, int timeout_ms) const {
    return wait_until(
        [&] {
            for (const auto& c : commands())
                if (c.command == command) return true;
            return false;
        },
        std::chrono::milliseconds(timeout_ms));
}

}  // namespace ct_test
