#pragma once
// Paths for a bench run's files inside the run's temporary folder (TMPDIR,
// which the watcher sets and removes with everything in it, also when the
// run is stopped).

#include <cstdlib>
#include <string>

namespace ct_bench {

// The run's temporary folder; /tmp stands in when TMPDIR is not set.
inline std::string temp_folder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// `name` inside it, for instance a template for mkdtemp.
inline std::string temp_path(const std::string& name) {
    return temp_folder() + "/" + name;
}

}  // namespace ct_bench
