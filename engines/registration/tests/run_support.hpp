#pragma once
// Support of the dewarping and assessment tests: images with distinct header
// and per-section values, their read-back, warp maps, the driver as a child
// and the messages a run writes to a status FIFO.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"
#include "math/matrix.hpp"
#include "registration/lvimg.hpp"
#include "registration/warp_map.hpp"

namespace runs {

using Pixel = std::function<float(int z, int w, int t, int row, int col)>;

// An image of `cols` x `rows`, the planes, wavelengths and time points given,
// with origin, lens, time stamp and per-section values of their own.
inline void writeImage(const std::string& path, int cols, int rows, int nz, int nt,
                       const std::vector<double>& waves, const Pixel& pixel, int mode = 2) {
    const int nw = int(waves.size());
    ASSERT_EQ(LVImgCreate(7, path.c_str(), cols, rows, nz, nw, 0.065, 0.065, 0.2, nt, 0, mode, 1),
              0);
    LVImgSetOrigin(7, 1.5, -2.5, 3.25);
    LVImgSetLensID(7, 10612);
    LVImgSetTimeStamp(7, 1.6e9 + 12.5);
    std::vector<float> buffer(size_t(cols) * size_t(rows));
    for (int w = 0; w < nw; ++w) {
        LVImgSetWavelength(7, w, waves[size_t(w)]);
        LVImgSetIntenStats(7, w, 1 + w, 900 + w, 300 + w);
        LVImgSetDisplay(7, w, 2 + w, 800 + w, 1);
        for (int z = 0; z < nz; ++z)
            for (int t = 0; t < nt; ++t) {
                for (int r = 0; r < rows; ++r)
                    for (int c = 0; c < cols; ++c)
                        buffer[size_t(r) * size_t(cols) + size_t(c)] = pixel(z, w, t, r, c);
                const double key = 100 * z + 10 * w + t;
                LVImgSetMin(7, z, w, t, key + 0.25);
                LVImgSetMax(7, z, w, t, key + 1000.5);
                LVImgSetMean(7, z, w, t, key + 500.125);
                LVImgSetPosX(7, z, w, t, key + 11);
                LVImgSetPosY(7, z, w, t, key + 12);
                LVImgSetPosZ(7, z, w, t, key + 13);
                LVImgSetTime(7, z, w, t, key + 14);
                LVImgSetExpTime(7, z, w, t, key + 15);
                ASSERT_EQ(LVImgMoveToZWT(7, z, w, t), 0);
                ASSERT_EQ(LVImgWrite(7, buffer.data()), 0);
            }
    }
    ASSERT_EQ(LVImgClose(7), 0);
}

struct ImageRead {
    LVFileInfo info;
    // Section (z, w, t) at t + nt (w + nw z), row-major.
    std::vector<std::vector<float>> sections;
};

inline ImageRead readImage(const std::string& path) {
    ImageRead image;
    EXPECT_EQ(LVImgOpen(8, path.c_str(), "ro"), 0) << path;
    readLVFile(8, image.info);
    const LVFileInfo& f = image.info;
    for (int z = 0; z < f.numZ; ++z)
        for (int w = 0; w < f.numW; ++w)
            for (int t = 0; t < f.numT; ++t) {
                std::vector<float> s(size_t(f.numCols) * size_t(f.numRows));
                LVImgMoveToZWT(8, z, w, t);
                EXPECT_EQ(LVImgRead(8, s.data()), 0);
                image.sections.push_back(s);
            }
    LVImgClose(8);
    return image;
}

// One record per channel: reference points and channel points (2 x N).
inline void writeMap(const std::string& path, int ref, int mapSize, int pixelSize,
                     const std::vector<int>& channels, const std::vector<math::Matrix>& refPts,
                     const std::vector<math::Matrix>& warpedPts) {
    DataMap map;
    map.refChannel = ref;
    map.mapSize = mapSize;
    map.mapPixelSize = pixelSize;
    for (size_t i = 0; i < channels.size(); ++i) {
        WarpCorrection c;
        c.refCentres = refPts[i];
        c.warpedCentres = warpedPts[i];
        map.corrections.push_back(c);
        map.channels.push_back(channels[i]);
    }
    ASSERT_TRUE(savemap(path, map));
}

// 2 x N from (row, column) pairs.
inline math::Matrix points(const std::vector<std::pair<double, double>>& p) {
    math::Matrix m(2, Eigen::Index(p.size()));
    for (size_t k = 0; k < p.size(); ++k)
        m(0, Eigen::Index(k)) = p[k].first, m(1, Eigen::Index(k)) = p[k].second;
    return m;
}

struct Run {
    int status;
    std::string out;
};

// Runs the driver in `cwd` with the arguments; output and errors together.
inline Run driver(const ct_test::WorkDir& dir, const std::vector<std::string>& args,
                  const std::string& cwd = "") {
    std::string command =
        "cd '" + (cwd.empty() ? dir.path() : cwd) + "' && exec '" + REG_DRIVER + "'";
    for (const std::string& a : args) command += " '" + a + "'";
    const std::string log = dir.file("driver.log");
    std::remove(log.c_str());
    const int status =
        ct_test::run_program({"/bin/sh", "-c", command}, log, std::chrono::seconds(120));
    return {status, ct_test::read_file(log)};
}

// Collects the messages written to a status FIFO while it lives: each
// "<percent>\n<message>" in order, split from the one stream of text.
class StatusFifo {
  public:
    explicit StatusFifo(std::string path) : path_(std::move(path)) {
        EXPECT_EQ(mkfifo(path_.c_str(), 0600), 0);
        fd_ = open(path_.c_str(), O_RDWR);
        EXPECT_GE(fd_, 0);
        if (fd_ >= 0) reader_ = std::thread([this] { collect(); });
    }
    ~StatusFifo() { stop(); }
    // Ends the collection (after the run ended) and gives the messages, each
    // matching `message`.
    std::vector<std::string> finish(const std::string& message) {
        stop();
        return split(message);
    }

  private:
    void stop() {
        if (!reader_.joinable()) return;
        // The reader's own descriptor keeps this open from blocking.
        const int fd = open(path_.c_str(), O_WRONLY);
        if (fd >= 0) {
            const char end[] = "\x01";
            (void)!write(fd, end, 1);
            close(fd);
        }
        reader_.join();
    }
    // Held open for reading and writing, the FIFO always has a reader, so
    // a writer never blocks on its open nor meets a closed end.
    void collect() {
        char buffer[4096];
        ssize_t n;
        while ((n = read(fd_, buffer, sizeof buffer)) > 0) {
            text_.append(buffer, size_t(n));
            if (text_.back() == '\x01') {
                text_.pop_back();
                break;
            }
        }
        close(fd_);
    }
    // Consecutive "<percent>\n<message>" pieces, each message matching
    // `message` (a regular expression).
    std::vector<std::string> split(const std::string& message) const {
        const std::regex piece("[0-9]+\\.[0-9][0-9]\n(?:" + message + ")");
        std::vector<std::string> out;
        auto at = text_.cbegin();
        std::smatch m;
        while (at != text_.cend() && std::regex_search(at, text_.cend(), m, piece,
                                                       std::regex_constants::match_continuous)) {
            out.push_back(m.str());
            at = m[0].second;
        }
        if (at != text_.cend()) out.push_back("unparsed: " + std::string(at, text_.cend()));
        return out;
    }
    std::string path_, text_;
    int fd_ = -1;
    std::thread reader_;
};

}  // namespace runs
