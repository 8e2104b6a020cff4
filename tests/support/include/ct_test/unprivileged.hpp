#pragma once
// Runs a piece of a test as the unprivileged user `ctuser` (created by
// scripts/setup), so that access-refused cases hold even when the suite runs
// as root. The function runs in a forked child; its return value is the
// child's exit status.

#include <functional>
#include <string>

namespace ct_test {

// True when the process is root and `ctuser` exists (switching is possible),
// or the process is already unprivileged.
bool can_run_unprivileged();

// Forks; in the child switches to ctuser when running as root, then calls
// `fn` and exits with its result. Returns the child's exit status, or -1 when
// the child could not be started or did not exit normally.
int run_unprivileged(const std::function<int()>& fn);

// Makes a folder of mode 0755 that ctuser can enter, under /tmp.
std::string make_shared_folder(const std::string& tag);

}  // namespace ct_test
