// ct_controller: the controller launcher for scripts.
//   ct_controller start <root> [controller options...]   prints "port=<p> pid=<pid>"
//   ct_controller stop <root>                             stops it (SIGTERM), exit 0
// The controller keeps running between the two; its pid and port are kept in
// <root>/launcher.pid.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "ct_test/controller_launcher.hpp"
#include "ct_test/wait.hpp"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s start|stop <root> [options...]\n", argv[0]);
        return 2;
    }
    std::string verb = argv[1], root = argv[2];
    std::string pid_file = root + "/launcher.pid";
    if (verb == "start") {
        auto* launcher = new ct_test::ControllerLauncher(root);  // left running on purpose
        ct_test::ControllerOptions options;
        for (int i = 3; i < argc; ++i) options.args.push_back(argv[i]);
        if (!launcher->start(options)) {
            std::fprintf(stderr, "ct_controller: %s\n", launcher->error().c_str());
            return 1;
        }
        std::ofstream(pid_file) << launcher->pid() << " " << launcher->port() << "\n";
        std::printf("port=%d pid=%d\n", launcher->port(), static_cast<int>(launcher->pid()));
        std::fflush(stdout);
        _exit(0);
    }
    if (verb == "stop") {
        std::ifstream in(pid_file);
        int pid = 0, port = 0;
        if (!(in >> pid >> port) || pid <= 0) {
            std::fprintf(stderr, "ct_controller: no controller recorded in %s\n", pid_file.c_str());
            return 1;
        }
        kill(pid, SIGTERM);
        bool gone =
            ct_test::wait_until([&] { return kill(pid, 0) != 0; }, std::chrono::seconds(30));
        if (!gone) kill(pid, SIGKILL);
        unlink(pid_file.c_str());
        return gone ? 0 : 1;
    }
    std::fprintf(stderr, "ct_controller: unknown command %s\n", verb.c_str());
    return 2;
}
