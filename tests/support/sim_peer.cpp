// Simulated devices as children of a test.

#include "ct_test/sim_peer.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "ct_test/process.hpp"
#include "ct_test/wait.hpp"

namespace ct_test {

// With own_usb_dir false, a folder already named in the environment is kept, so several peers can
// share it; unset or empty counts as none, and the peer's own folder is used.
SimPeer::SimPeer(std::string program, bool own_usb_dir)
    : program_(std::move(program)), dir_("peer", false, false) {
    const char* usb = std::getenv("MC770_USB_DIR");
    if (own_usb_dir || !usb || !*usb) dir_.setenv("MC770_USB_DIR", dir_.path());
}

// The child is reaped before dir_ is destroyed, so the folder holding its log does not vanish
// while it runs.
SimPeer::~SimPeer() {
    stop();
}

// Options follow the fixed arguments. True is returned only once the log begins with "# ", so
// callers can rely on the header being there.
bool SimPeer::start(const std::vector<std::string>& options) {
    const char* stage = std::getenv("CT_STAGE");
    std::string binary = std::string(stage ? stage : "build/stage") + "/bin/x86_64/" + program_;
    std::vector<std::string> args = {binary, "--log", dir_.file("peer.log")};
    args.insert(args.end(), options.begin(), options.end());
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) {
        error_ = "fork failed";
        return false;
    }
    if (pid_ == 0) {
        end_with_parent(parent);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Uses _exit so that a failed exec runs none of the test's exit handlers in the child.
        _exit(127);
    }
    // A failed exec writes no header either, so it surfaces here when the wait runs out.
    if (!wait_until([&] { return log_text().rfind("# ", 0) == 0; })) {
        error_ = program_ + " did not come up (" + binary + ")";
        stop();
        return false;
    }
    return true;
}

void SimPeer::stop() {
    // Makes repeated stops harmless, and keeps kill from getting 0 or -1, which address whole
    // groups of processes.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    wait_child(pid_);
    pid_ = -1;
}

std::string SimPeer::pty_path() const {
    std::string text = log_text();
    if (text.rfind("# pty ", 0) != 0) return "";
    // For "# pty /dev/pts/4" the newline is at 16, so 10 characters from position 6 are taken.
    return text.substr(6, text.find('\n') - 6);
}

void SimPeer::bind_com_port(int n) {
    dir_.setenv("MC770_COM" + std::to_string(n), pty_path());
}

std::string SimPeer::log_text() const {
    return read_file(dir_.file("peer.log"));
}

// Hands out whole lines only: with "ab\ncd" at offset 0 it returns "ab\n" and moves the offset to
// 3, leaving "cd" until its newline arrives.
std::string SimPeer::log_since(std::size_t* offset) const {
    std::ifstream in(dir_.file("peer.log"), std::ios::binary);
    if (!in) return "";
    in.seekg(static_cast<std::streamoff>(*offset));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t end = text.rfind('\n');
    if (end == std::string::npos) return "";
    text.resize(end + 1);
    *offset += text.size();
    return text;
}

std::vector<PeerLine> SimPeer::lines() const {
    std::vector<PeerLine> out;
    std::istringstream in(log_text());
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        size_t blank = line.find(' ');
        if (blank == std::string::npos) continue;
        // A line "12.5 a b" yields 12.5 and "a b"; only the first blank separates.
        out.push_back({std::atof(line.substr(0, blank).c_str()), line.substr(blank + 1)});
    }
    return out;
}

std::vector<std::string> SimPeer::texts(size_t skip) const {
    std::vector<std::string> out;
    auto all = lines();
    for (size_t i = skip; i < all.size(); ++i) out.push_back(all[i].text);
    return out;
}

bool SimPeer::wait_count(size_t count, int timeout_ms) const {
    return wait_until([&] { return lines().size() >= count; },
                      std::chrono::milliseconds(timeout_ms));
}

}  // namespace ct_test
