#pragma once
// Running a program of the stage as a child, its output kept in a log.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace ct_test {

// Runs argv[0] with the arguments, standard output and error appended to
// `log`; waits at most `timeout`. Its exit status, or -1 when it was killed,
// did not end in time or could not be started.
int run_program(const std::vector<std::string>& argv, const std::string& log,
                std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Called in a forked child before its exec: SIGINT, SIGQUIT and SIGTERM
// are set to their default action and unblocked, whatever the test process
// had made of them, and the child is sent SIGTERM when `parent` (the test
// process) ends, so no peer outlives a test that died.
void end_with_parent(pid_t parent);

}  // namespace ct_test
