#pragma once
// Shared pieces of the image-file tests: a private folder per test, stream
// numbers that are closed afterwards, and raw file access.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ct_test/work_dir.hpp"
#include "imwin/imwin.h"

class ImageFileTest : public ::testing::Test {
  protected:
    ct_test::WorkDir dir_{"imf", false};

    ~ImageFileTest() override {
        for (int s : opened_)
            if (IMCheckStreamQuiet(s)) IMClose(s);
    }

    // Opens `stream` and remembers it for closing.
    int open(int stream, const std::string& name, const char* attribute) {
        opened_.push_back(stream);
        return IMOpen(stream, name.c_str(), attribute);
    }

    std::string path(const std::string& name) const { return dir_.file(name); }

    static std::vector<unsigned char> read_bytes(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    static void write_bytes(const std::string& file, const std::vector<unsigned char>& bytes) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    template <typename T>
    static T at(const std::vector<unsigned char>& bytes, size_t offset) {
        T v{};
        if (offset + sizeof v <= bytes.size()) std::memcpy(&v, bytes.data() + offset, sizeof v);
        return v;
    }

    // Creates a closed file of the given geometry whose pixel i of section s
    // holds s * 1000 + i (as the stored type), without extended header.
    void make_file(int stream, const std::string& file, int nx, int ny, int nz, int nw, int nt,
                   int mode) {
        ASSERT_EQ(open(stream, file, "new"), 0);
        ASSERT_EQ(IMCrHdr2(stream, nx, ny, nz, nw, nt, 2, mode), 0);
        ASSERT_EQ(IMAlExHdrInfo(stream, 0, 0, 0, 0), 0);
        ASSERT_EQ(IMWrHdr(stream, "made by the test", 0, 0, 1, 0.5f), 0);
        ASSERT_EQ(IMAlCon(stream, 1), 0);
        std::vector<float> pix(size_t(nx) * ny);
        for (int s = 0; s < nz * nw * nt; ++s) {
            for (size_t i = 0; i < pix.size(); ++i) pix[i] = float(s * 10 + int(i));
            ASSERT_EQ(IMWrSec(stream, pix.data()), 0);
        }
        ASSERT_EQ(IMClose(stream), 0);
    }

    static bool IMCheckStreamQuiet(int stream) {
        // IMCheckStream prints for a closed slot; the destructor only closes
        // what the test left open.
        int nx = 0, ny = 0;
        testing::internal::CaptureStderr();
        bool open = IMRtXY(stream, &nx, &ny) == 0;
        testing::internal::GetCapturedStderr();
        return open;
    }

    std::vector<int> opened_;
};
