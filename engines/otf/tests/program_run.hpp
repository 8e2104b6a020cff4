/*
 * Runs a staged program or the numpy script as a child process and hands back what it logged, with
 * a work folder belonging to each test's fixture object. A test puts its input under path, calls
 * run, and reads the results through raw or section. Both kinds of run draw on one counter, which
 * keeps their log names apart. CT_STAGE must name the stage folder at run time, and
 * OTF_TEST_SCRIPTS the script folder at compile time.
 */
#pragma once
// Running the staged numeric programs and the numpy reference in a test's
// work folder, and reading what they wrote.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"
#include "imwin/imfile.h"

namespace otftest {

struct Outcome {
    // Differs from the 0 and 1 that tests expect, so an unfilled Outcome does not pass for a
    // finished run.
    int status = -2;
    std::string out;
    bool has(const std::string& text) const { return out.find(text) != std::string::npos; }
};

inline std::string staged(const std::string& program) {
    const char* stage = std::getenv("CT_STAGE");
    return std::string(stage ? stage : "") + "/bin/x86_64/" + program;
}

class ProgramTest : public testing::Test {
  protected:
    std::string path(const std::string& name) const { return dir_.file(name); }

    // Runs the program in the work folder (so default names land there).
    Outcome run(const std::string& program, const std::vector<std::string>& args,
                const std::string& input = "") {
        // The folder becomes $0 and the program with its arguments "$@", so an argument such as
        // "-space=;" reaches it unsplit. exec makes the exit status the program's own.
        std::vector<std::string> argv{"/bin/sh", "-c", "cd \"$0\" && exec \"$@\" < \"$STDIN_FILE\"",
                                      dir_.path(), staged(program)};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string in = path("stdin" + std::to_string(runs_));
        ct_test::write_file(in, input);
        dir_.setenv("STDIN_FILE", in);
        // Counting up only here gives the input file and the log of one run the same number.
        const std::string log = path("run" + std::to_string(runs_++) + ".log");
        Outcome r;
        r.status = ct_test::run_program(argv, log, std::chrono::seconds(120));
        r.out = ct_test::read_file(log);
        return r;
    }

    // The numpy reference script with its arguments; its standard output.
    std::string reference(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"/usr/bin/python3",
                                      std::string(OTF_TEST_SCRIPTS) + "/reference.py"};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string log = path("py" + std::to_string(runs_++) + ".log");
        int rc = ct_test::run_program(argv, log, std::chrono::seconds(120));
        std::string text = ct_test::read_file(log);
        // This check does not stop the test, so callers still have to check the size of what they
        // read.
        EXPECT_EQ(rc, 0) << text;
        return text;
    }

    template <typename T>
    static std::vector<T> raw(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        // Trailing bytes short of a whole T are dropped, and an unreadable file gives an empty
        // vector.
        std::vector<T> v(bytes.size() / sizeof(T));
        std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
        return v;
    }

    // Section `index` of an image as floats; empty when it does not open.
    static std::vector<float> section(const std::string& file, int index = 0) {
        const int st = 8401;
        std::vector<float> v;
        if (IMOpen(st, file.c_str(), "ro")) return v;
        IMAlCon(st, 1);
        int nx = 0, ny = 0;
        IMRtXY(st, &nx, &ny);
        v.resize(size_t(nx) * ny);
        // A failed position or read also returns empty, but only after the stream is closed.
        if (IMPosn(st, index, 0) || IMRdSec(st, v.data())) v.clear();
        IMClose(st);
        return v;
    }

    ct_test::WorkDir dir_{"otfp"};
    int runs_ = 0;
};

}  // namespace otftest
