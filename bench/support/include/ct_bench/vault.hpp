#pragma once
// A private session environment with a server tree for the data-management
// benches: a temporary HOME in the run's temporary folder (the user, IPC id
// and install base are the run's own, so a running session of the user is
// never touched), and a vault whose users file admits "bench" with the
// password "bench" and holds the folder projects/P/D.

#include <crypt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ct_bench/scratch.hpp"

namespace ct_bench {

struct BenchVault {
    std::string dir;   // the temporary HOME, removed by the caller
    std::string root;  // dir/vault, the connector's server tree
};

// Makes the folders and sets the environment; false when they cannot be made.
inline bool make_bench_vault(BenchVault& v) {
    std::string templ = temp_path("vxbenchXXXXXX");
    if (!mkdtemp(templ.data())) return false;
    v.dir = templ;
    v.root = v.dir + "/vault";
    setenv("HOME", v.dir.c_str(), 1);
    setenv("CT_VAULTEX_ROOT", v.root.c_str(), 1);
    std::error_code ec;
    std::filesystem::create_directories(v.root + "/projects/P/D", ec);
    if (ec) return false;
    struct crypt_data data {};
    const char* hash = crypt_r("bench", "$6$benchsalt$", &data);
    std::FILE* users = std::fopen((v.root + "/users").c_str(), "w");
    if (!users || !hash) {
        if (users) std::fclose(users);
        return false;
    }
    const bool written = std::fprintf(users, "bench %s\n", hash) > 0;
    return std::fclose(users) == 0 && written;
}

}  // namespace ct_bench
