// A program on the termination table: "<status file> <path>" registers the
// path for removal, reports the signal, writes "held" and waits for a
// signal. SIGQUIT ends with 2, SIGTERM with 1 and SIGSEGV with 3. A third
// word "block-int" blocks SIGINT in the main thread, so that only the
// frame's waiting thread can take it.
#include <signal.h>
#include <unistd.h>

#include <mutex>

#include "frame/status_file.hpp"
#include "frame/termination.hpp"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) return 100;
    frame::TerminationTable table;
    table.outcomes = {
        {SIGQUIT, 2, "Run failed. Output removed.", "quit line"},
        {SIGTERM, 1, "Run canceled. Output removed.", ""},
        {SIGSEGV, 3, "Run crashed. Output removed.", "fault line"},
    };
    frame::installTermination(table);
    if (argc == 4) {
        sigset_t interrupt;
        sigemptyset(&interrupt);
        sigaddset(&interrupt, SIGINT);
        pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
    }
    frame::setTerminationStatusFile(argv[1]);
    frame::setTerminationPath(2, argv[2]);
    frame::setTerminationReport(true);
    {
        std::lock_guard<std::mutex> lock(frame::statusLock());
        frame::updateStatus(argv[1], "held", 50.0);
    }
    for (;;) pause();
}
