#pragma once
// A launched session under its own X server, input images written through
// the image library, and runs of the framework's test program whose output
// is read back by an independent reader (check_output.py).

#include "monitor_session.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "formkit/dialog_hook.h"

namespace procdlg_test {

struct Shape {
    int nx = 32, ny = 24, nz = 3, nt = 1, np = 1;
    std::vector<float> waves{528};
    int mode = 6;
};

// The test pattern: below 500 for every pixel.
inline float pattern(int x, int y, int z, int w, int t, int p) {
    return float((x * 7 + y * 3 + z * 11 + w * 101 + t * 37 + p * 53) % 500);
}

// What check_output.py printed, by key.
using Report = std::map<std::string, std::string>;

class ProcdlgSession : public monitor_test::MonitorSession {
  protected:
    void SetUp() override {
        MonitorSession::SetUp();
        if (HasFatalFailure()) return;
        sink_ = env_.file("dialogs.txt");
        env_.dir().setenv("WM_DIALOG_SINK", sink_);
        env_.dir().setenv("PROCDLG_TEST_BATCH", "1");
        env_.dir().setenv("LV_DATA", env_.home());
    }

    std::string program() const { return env_.base() + "/bin/x86_64/procdlg_testprog"; }

    // Writes an image file of the shape with the test pattern.
    void write_input(const std::string& path, const Shape& s, int stream = 40) {
        ASSERT_EQ(IMOpen(stream, path.c_str(), "new"), 0);
        int nw = int(s.waves.size());
        ASSERT_EQ(IMCrHdr3(stream, s.nx, s.ny, s.nz, nw, s.nt, s.np, 0, s.mode), 0);
        ASSERT_EQ(IMAlWav(stream, nw, s.waves.data()), 0);
        const float spacing[3] = {0.1f, 0.1f, 0.3f};
        IMAlDel(stream, spacing);
        ASSERT_EQ(IMWrHdr2(stream, 1), 0);
        IMAlCon(stream, 1);
        std::vector<float> plane(size_t(s.nx) * size_t(s.ny));
        for (int p = 0; p < s.np; ++p)
            for (int w = 0; w < nw; ++w)
                for (int t = 0; t < s.nt; ++t)
                    for (int z = 0; z < s.nz; ++z) {
                        for (int y = 0; y < s.ny; ++y)
                            for (int x = 0; x < s.nx; ++x)
                                plane[size_t(y) * size_t(s.nx) + size_t(x)] =
                                    pattern(x, y, z, w, t, p);
                        ASSERT_EQ(IMPosnZWTP(stream, z, w, t, p), 0);
                        ASSERT_EQ(IMWrSec(stream, plane.data()), 0);
                    }
        ASSERT_EQ(IMWrHdr(stream, "test input", 0, 0, 499, 250), 0);
        IMClose(stream);
    }

    // Runs the test program with the arguments; its exit status, its
    // standard error (and output) in `output`.
    int run(const std::vector<std::string>& args, std::string* output = nullptr) {
        std::vector<std::string> argv{program()};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string log = env_.file("run.log");
        std::remove(log.c_str());
        int status = ct_test::run_program(argv, log);
        if (output) *output = ct_test::read_file(log);
        return status;
    }

    // The independent reader's view of the output against `func` of the input.
    Report check(const std::string& input, const std::string& output, const std::string& func,
                 std::vector<int> xy, std::vector<int> z, std::vector<int> t,
                 const std::string& waves) {
        std::ostringstream cmd;
        cmd << "/usr/bin/python3 " << CHECK_OUTPUT_PY << " --input '" << input << "' --output '"
            << output << "' --func " << func << " --xy " << xy[0] << " " << xy[1] << " " << xy[2]
            << " " << xy[3] << " --z " << z[0] << " " << z[1] << " " << z[2] << " --t " << t[0]
            << " " << t[1] << " " << t[2] << " --waves " << waves << " 2>&1";
        Report report;
        FILE* pipe = popen(cmd.str().c_str(), "r");
        if (!pipe) return report;
        char line[4096];
        std::string all;
        while (std::fgets(line, sizeof line, pipe)) {
            all += line;
            std::string text(line);
            if (!text.empty() && text.back() == '\n') text.pop_back();
            std::istringstream words(text);
            std::string word;
            // "title0=..." keeps its blanks; the count line holds several pairs.
            if (text.rfind("title", 0) == 0 || text.rfind("pixels=", 0) == 0 ||
                text.rfind("waves=", 0) == 0) {
                size_t eq = text.find('=');
                report[text.substr(0, eq)] = text.substr(eq + 1);
                continue;
            }
            while (words >> word) {
                size_t eq = word.find('=');
                if (eq != std::string::npos) report[word.substr(0, eq)] = word.substr(eq + 1);
            }
        }
        pclose(pipe);
        report["all"] = all;
        return report;
    }

    std::vector<std::string> dialogs(const std::string& kind) {
        return formkit::read_dialog_texts(sink_, kind);
    }

    std::string sink_;
};

inline bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

}  // namespace procdlg_test
