// A program on the termination table: "<status file> <path>" registers the
// path for removal, reports the signal, writes "held" and waits for a
// signal. SIGQUIT ends with 2, SIGTERM with 1 and SIGSEGV with 3.
#include <signal.h>
#include <unistd.h>

#include <mutex>

#include "frame/status_file.hpp"
#include "frame/termination.hpp"

int main(int argc, char** argv) {
    if (argc != 3) return 100;
    frame::TerminationTable table;
    table.outcomes = {
        {SIGQUIT, 2, "Run failed. Output removed.", "quit line"},
        {SIGTERM, 1, "Run canceled. Output removed.", ""},
        {SIGSEGV, 3, "Run crashed. Output removed.", "fault line"},
    };
    frame::installTermination(table);
    frame::setTerminationStatusFile(argv[1]);
    frame::setTerminationPath(2, argv[2]);
    frame::setTerminationReport(true);
    {
        std::lock_guard<std::mutex> lock(frame::statusLock());
        frame::updateStatus(argv[1], "held", 50.0);
    }
    for (;;) pause();
}
