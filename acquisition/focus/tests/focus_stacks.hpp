#pragma once
// Synthetic bright-field defocus series from focus_stack.py, written as
// image files for the focus tests.

#include <string>
#include <vector>

namespace focus_test {

struct GeneratedStack {
    std::vector<double> f;  // the generator's measure per section
    int best = -1;          // the generator's best section, -1 for no focus
};

// Writes the stack of `kind` (see focus_stack.py) with Z spacing `dz` to
// `path`; scratch files go to `folder`.
GeneratedStack write_focus_stack(const std::string& folder, const std::string& kind, int nx, int ny,
                                 int nz, float dz, const std::string& path);

}  // namespace focus_test
