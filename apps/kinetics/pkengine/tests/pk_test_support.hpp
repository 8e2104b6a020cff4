#pragma once
// What the engine's tests share: a record that frees itself, raw array
// files and the numpy/scipy reference script.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "ct_test/process.hpp"
#include "imwin/imfile.h"
#include "ct_test/work_dir.hpp"
#include "pk_internal.hpp"
#include "pkengine/pk_options.h"

namespace pktest {

struct Record {
    Record() { PK_InitOptions(&o); }
    ~Record() {
        pkengine::release_run_buffers(&o);
        pkengine::release_names_and_series(&o);
    }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    PKAnalysisOptions o{};
};

template <typename T>
void save(const std::string& path, const std::vector<T>& values) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(values.data()),
              std::streamsize(values.size() * sizeof(T)));
}

template <typename T>
std::vector<T> load(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<T> values(size_t(in.tellg()) / sizeof(T));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(values.data()), std::streamsize(values.size() * sizeof(T)));
    return values;
}

// Closes the image streams a test may have left open, quietly.
inline void close_streams() {
    testing::internal::CaptureStderr();
    for (int stream : {1, 2, 3, 8, 9}) IMClose(stream);
    testing::internal::GetCapturedStderr();
}

// Runs one command of the reference script on the folder; false (with its
// log in the failure) when it did not succeed.
inline bool reference(const std::string& command, const ct_test::WorkDir& dir) {
    const std::string log = dir.file(command + ".log");
    int status = ct_test::run_program({"/usr/bin/python3", PK_REFERENCE, command, dir.path()}, log,
                                      std::chrono::seconds(120));
    EXPECT_EQ(status, 0) << ct_test::read_file(log);
    return status == 0;
}

}  // namespace pktest
