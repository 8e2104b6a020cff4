#pragma once
// Pieces of the snapshot dialog that tests reach without X.
#include <string>
#include <vector>

namespace formkit::snapshot {

// The name as the dialog numbers it: a typed "_NN" (NN above 0) is cut, and
// with auto-sequence "_%.2d" of the sequence number (1 again after 98) is
// appended.
std::string renumbered(const std::string& typed, bool auto_sequence, int* sequence);
// Letters, digits, "-", "_", "." and "/" only.
bool valid_path(const std::string& path);
// Runs the program (looked up in PATH) and waits; its exit status, or -1.
int run_and_wait(const std::vector<std::string>& argv);
void run_in_background(const std::vector<std::string>& argv);

}  // namespace formkit::snapshot
