// psd_write [folder]: writes an 8192 x 8192 RGB image as a layered raster
// document through the library's facade (planes set, thumbnail, profile,
// commit) and times it against one write(2) of the same planar bytes into
// the same folder; ImageMagick's convert writing the same image as a
// document is reported beside them. Best of five runs each; before every
// run the files of the last one are removed and the disk is synced, untimed,
// so that no run pays for freeing or writing back another's pages.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ct_bench/scratch.hpp"
#include "ct_bench/timing.hpp"
#include "psdfile/photoshop_file.h"

namespace {

constexpr unsigned long kSide = 8192;

// The best of five timed runs of fn, each after an untimed clean-up.
template <typename F>
double best_clean(const std::vector<std::string>& remove, F&& fn) {
    double best = 1e30;
    for (int run = 0; run < 6; ++run) {
        for (const std::string& p : remove) std::remove(p.c_str());
        ::sync();
        ct_bench::Clock::time_point start = ct_bench::Clock::now();
        fn();
        double t = ct_bench::seconds_since(start);
        if (run > 0) best = std::min(best, t);  // the first run warms up
    }
    return best;
}

bool plain_write(const std::string& path, const std::vector<char>& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    ::close(fd);
    return done == bytes.size();
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder = argc > 1 ? argv[1] : ct_bench::temp_folder();
    const unsigned long plane = kSide * kSide;
    std::vector<char> planes(3 * plane);
    for (unsigned long y = 0; y < kSide; ++y)
        for (unsigned long x = 0; x < kSide; ++x) {
            unsigned long i = y * kSide + x;
            planes[i] = char(x >> 5);
            planes[plane + i] = char(y >> 5);
            planes[2 * plane + i] = char((x + y) >> 6);
        }
    std::string doc = folder + "/psd_write_bench.psd";
    std::string raw = folder + "/psd_write_bench.raw";
    bool ok = true;

    double ours = best_clean({doc}, [&] {
        PhotoshopFile file;
        ok &= file.OpenWriteFile(doc.data());
        file.SetImageWidth(kSide);
        file.SetImageHeight(kSide);
        ok &= file.SetPlanarImageData(planes.data(), planes.data() + plane,
                                      planes.data() + 2 * plane, plane);
        ok &= file.CommitWriteFile();
    });
    double write_only = best_clean({raw}, [&] { ok &= plain_write(raw, planes); });
    if (!ok) {
        std::fprintf(stderr, "psd_write: writing into %s failed\n", folder.c_str());
        return 1;
    }

    // convert reads interleaved RGB; the conversion from planes is untimed.
    std::vector<char> interleaved(3 * plane);
    for (unsigned long i = 0; i < plane; ++i)
        for (int c = 0; c < 3; ++c) interleaved[3 * i + c] = planes[c * plane + i];
    std::string rgb = folder + "/psd_write_bench.rgb";
    plain_write(rgb, interleaved);
    std::string magick_doc = folder + "/psd_write_bench_magick.psd";
    std::string cmd = "convert -size " + std::to_string(kSide) + "x" + std::to_string(kSide) +
                      " -depth 8 rgb:" + rgb + " -compress none " + magick_doc + " 2>/dev/null";
    double magick = -1;
    if (std::system("which convert >/dev/null 2>&1") == 0)
        magick = best_clean({magick_doc}, [&] {
            if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "psd_write: convert failed\n");
        });

    std::printf("8192 x 8192 RGB document into %s\n", folder.c_str());
    std::printf("%-28s %9s %9s\n", "", "seconds", "MB/s");
    double mb = 3.0 * plane / 1e6;
    std::printf("%-28s %9.3f %9.0f\n", "library (facade)", ours, mb / ours);
    std::printf("%-28s %9.3f %9.0f\n", "one write(2)", write_only, mb / write_only);
    if (magick > 0)
        std::printf("%-28s %9.3f %9.0f\n", "convert (ImageMagick)", magick, mb / magick);
    else
        std::printf("%-28s %9s\n", "convert (ImageMagick)", "n/a");
    std::printf("library / write(2) rate: %.2f (target >= 0.70)\n", write_only / ours);
    if (magick > 0) std::printf("library / convert rate:  %.2f (target > 1)\n", magick / ours);
    ct_bench::verdict("library rate", write_only / ours, ">=", 0.7, "one write(2)");
    for (const std::string& p : {doc, raw, rgb, magick_doc}) std::remove(p.c_str());
    return 0;
}
