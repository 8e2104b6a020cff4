/*
 * Serves the sections of one image file as 16-bit camera frames. open() checks the file and sizes
 * both buffers, next() reads a section as floats and converts it into the frame buffer, and
 * close() resets everything. The returned frame belongs to the object and is overwritten by the
 * following next().
 */
#include "dorvin_test_image.hpp"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

#include "imwin/imfile.h"

namespace dorvin_test {

TestImage::~TestImage() {
    close();
}

void TestImage::close() {
    if (stream_ > 0) IMClose(stream_);
    stream_ = 0;
    sections_ = turn_ = 0;
    read_.clear();
    frame_.clear();
}

bool TestImage::open(int width, int height) {
    close();
    const char* home = std::getenv("HOME");
    if (!home || !*home || width < 1 || height < 1) return false;
    const std::string path = std::string(home) + "/Dorvintest.lv";
    if (access(path.c_str(), R_OK) != 0) return false;
    int stream = 0;
    if (const int rc = IMOpen2(&stream, path.c_str(), "ro"); rc != 0) {
        // Refusals past the main header leave the stream open.
        if (rc == 210 || rc == 301 || rc == 902) IMClose(stream);
        return false;
    }
    int nx = 0, ny = 0, nz = 0, nw = 0, nt = 0, np = 0, sequence = 0;
    IMRtXY(stream, &nx, &ny);
    IMRtZWTP(stream, &nz, &nw, &nt, &np, &sequence);
    const long long sections =
        (long long)std::max(nz, 1) * std::max(nw, 1) * std::max(nt, 1) * std::max(np, 1);
    // The INT_MAX limit keeps the section index within the int that next() hands to IMPosn.
    if (nx != width || ny != height || sections > INT_MAX || IMCheckDataSize(stream) != 0) {
        IMClose(stream);
        return false;
    }
    IMAlCon(stream, 1);
    stream_ = stream;
    sections_ = long(sections);
    read_.assign(size_t(width) * size_t(height), 0.0f);
    frame_.assign(read_.size(), 0);
    return true;
}

uint16_t* TestImage::next() {
    if (stream_ <= 0) return nullptr;
    const int section = int(turn_ % sections_);
    // The turn moves on before the read, so a section that fails is passed over at the next call.
    turn_ = (turn_ + 1) % sections_;
    if (IMPosn(stream_, section, 0) != 0 || IMRdSec(stream_, read_.data()) != 0) return nullptr;
    for (size_t i = 0; i < read_.size(); i++) {
        const float v = read_[i];
        // The negated test also sends NaN to 0; 12.5 becomes 13.
        frame_[i] = !(v > 0.0f) ? 0 : v >= 65535.0f ? 65535 : uint16_t(std::lround(v));
    }
    return frame_.data();
}

}  // namespace dorvin_test
