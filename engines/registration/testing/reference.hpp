#pragma once
// Independent references for the numerics tests: Python scripts (numpy,
// scipy) run as children on files written by the test.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"

namespace regtest {

inline bool haveScipy() {
    static const bool ok =
        std::system("/usr/bin/python3 -c 'import numpy, scipy.spatial' 2>/dev/null") == 0;
    return ok;
}

// Runs `script` (a file of REG_TEST_SCRIPTS) with `args`; the exit status,
// with standard output and error in `output`.
inline int runReference(const std::string& script, const std::vector<std::string>& args,
                        const ct_test::WorkDir& dir, std::string& output) {
    std::vector<std::string> argv{"/usr/bin/python3", std::string(REG_TEST_SCRIPTS) + "/" + script};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string log = dir.file(script + ".log");
    std::remove(log.c_str());
    int status = ct_test::run_program(argv, log, std::chrono::seconds(120));
    output = ct_test::read_file(log);
    return status;
}

// Writes rows of numbers, full precision, one row per line.
inline void writeRows(const std::string& path, const std::vector<std::vector<double>>& rows) {
    std::ofstream out(path);
    out.precision(17);
    for (const auto& row : rows) {
        for (size_t i = 0; i < row.size(); ++i) out << (i ? " " : "") << row[i];
        out << "\n";
    }
}

// Reads whitespace-separated rows of numbers ("nan" accepted).
inline std::vector<std::vector<double>> readRows(const std::string& path) {
    std::vector<std::vector<double>> rows;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<double> row;
        std::string f;
        while (fields >> f) row.push_back(std::strtod(f.c_str(), nullptr));
        if (!row.empty()) rows.push_back(row);
    }
    return rows;
}

}  // namespace regtest

namespace regtest {

// The bytes at p as lower-case hexadecimal.
inline std::string hexOf(const void* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) {
        s += digits[b[i] >> 4];
        s += digits[b[i] & 15];
    }
    return s;
}

}  // namespace regtest
