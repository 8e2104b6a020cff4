#pragma once
// A running session with a server tree for one test: the session core made
// as at session start, a tree under CT_VAULTEX_ROOT with one user, a project,
// a dataset, a category and image files; the connector (when a test started
// it) stopped and everything removed again afterwards.

#include <crypt.h>
#include <gtest/gtest.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "ct_test/arena_env.hpp"
#include "ct_test/wait.hpp"
#include "imwin/imwin.h"
#include "imwin/session_core.h"
#include "vaultex/vaultex_access.h"

namespace vaultex_test {

inline constexpr const char* kUser = "alice";
inline constexpr const char* kPassword = "Tr0ub4dor-and-3";

inline std::vector<unsigned char> read_bytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::string& file, const std::vector<unsigned char>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Writes an image file of 16-bit pixels (mode 6) whose pixel i of section s
// is (s * 131 + i) % 65521, with stage positions in the extended header.
inline void make_image(const std::string& path, int nx, int ny, int nz, int nw, int nt) {
    const int s = 90;
    ASSERT_EQ(IMOpen(s, path.c_str(), "new"), 0);
    ASSERT_EQ(IMCrHdr3(s, nx, ny, nz, nw, nt, 1, 2, 6), 0);
    for (int t = 0; t < nt; ++t)
        for (int w = 0; w < nw; ++w)
            for (int z = 0; z < nz; ++z) {
                ASSERT_EQ(IMAlExHdrValueZWT(s, z, w, t, 2, 10.0 + z), 0);
                ASSERT_EQ(IMAlExHdrValueZWT(s, z, w, t, 4, 0.25 * z + w + 100.0 * t), 0);
            }
    ASSERT_EQ(IMWrHdr(s, "made for the server tree", 0, 0, 65520, 30000), 0);
    ASSERT_EQ(IMAlCon(s, 1), 0);
    std::vector<float> pix(size_t(nx) * ny);
    for (int sec = 0; sec < nz * nw * nt; ++sec) {
        for (size_t i = 0; i < pix.size(); ++i) pix[i] = float((sec * 131 + int(i)) % 65521);
        ASSERT_EQ(IMWrSec(s, pix.data()), 0);
    }
    ASSERT_EQ(IMClose(s), 0);
}

// A copy of a mode-6 file in the other byte order.
inline void make_swapped_copy(const std::string& from, const std::string& to) {
    const int s = 91;
    ASSERT_EQ(IMOpen(s, from.c_str(), "ro"), 0);
    int type = 0, bytes = 0, ints = 0, floats = 0, size[3], sampling[3], start[3];
    IMRtExHdrInfo(s, &type, &bytes, &ints, &floats);
    IMRtSiz(s, size, sampling, start);
    IMClose(s);
    std::vector<unsigned char> b = read_bytes(from);
    ASSERT_GE(b.size(), size_t(1024 + bytes));
    BSUtilsSwapHeader(b.data());
    BSUtilsSwap4Byte(b.data() + 1024, std::min(size[2] * (ints + floats), bytes / 4));
    BSUtilsSwap2Byte(b.data() + 1024 + bytes, int((b.size() - 1024 - size_t(bytes)) / 2));
    write_bytes(to, b);
}

class Vaultex : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(
            imwin::create_session_core(ct_test::ArenaEnv::kSessionHeap, nullptr, 0, 0, 1280, 1024),
            1);
        root_ = env_.file("vault");
        namespace fs = std::filesystem;
        fs::create_directories(root_ + "/projects/P/D");
        fs::create_directories(root_ + "/projects/P/Empty");
        fs::create_directories(root_ + "/projects/Q");
        fs::create_directories(root_ + "/categories/G/C");
        struct crypt_data data {};
        const char* hash = crypt_r(kPassword, "$6$fixturesalt$", &data);
        ASSERT_NE(hash, nullptr);
        ct_test::write_file(root_ + "/users",
                            std::string("bob $6$x$y\n") + kUser + " " + hash + "\n");
        image_ = root_ + "/projects/P/D/img.dv";
        make_image(image_, 24, 16, 3, 2, 2);
        make_swapped_copy(image_, root_ + "/projects/P/D/big.dv");
        fs::create_symlink("../../../projects/P/D/img.dv", root_ + "/categories/G/C/img.dv");
        env_.dir().setenv("CT_VAULTEX_ROOT", root_);
    }

    void TearDown() override {
        VAULTEX_AccessStopConnector();
        IWConfigRemoveSemaphore();
        SMExit(&IW_arena_ptr, 1);
        IWDetach();
        // The next test has an install base and session of its own.
        IWForgetConfig();
    }

    void start(int verbose = 0) {
        ASSERT_EQ(VAULTEX_AccessStartConnector(verbose), 0) << VAULTEX_AccessGetLastErrorMessage();
    }
    void login() {
        ASSERT_EQ(VAULTEX_AccessConnect(nullptr, "localhost", kUser, kPassword), 0)
            << VAULTEX_AccessGetLastErrorMessage();
    }
    long connector_pid() const {
        const char* v = IWGetConfig("^VAULTEX_CONNECTOR_PID");
        return v ? std::atol(v) : 0;
    }
    int queue_of_session() const {
        const char* v = IWGetConfig("^VAULTEX_MSG_QKEY");
        return v ? msgget(key_t(std::atol(v)), 0) : -1;
    }

    ct_test::ArenaEnv env_{"vx"};
    std::string root_, image_;
};

// Runs `fn` in a forked child that joins the session as a separate program
// would; returns its exit status, or -1.
inline int as_other_program(const std::function<int()>& fn) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        IWDetach();
        int rc = IWAttach() == 1 ? fn() : 99;
        std::fflush(nullptr);
        _exit(rc);
    }
    int status = ct_test::wait_child(pid, std::chrono::seconds(60));
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vaultex_test
