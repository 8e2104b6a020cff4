// The PostScript page of a 2048 x 2048 three-wavelength colour window
// against ImageMagick's convert writing PostScript of the same RGB image;
// and the page's bytes against the writer that flushes at every line end.
// Where ImageMagick's security policy refuses the PS coder, the same writer is
// asked for EPSF; failing that, plain (text) PPM, and the table says so.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ct_bench/scratch.hpp"
#include "ct_bench/timing.hpp"
#include "ps_page.hpp"

namespace {

// Times a PostScript page writer against ImageMagick on one synthetic picture and checks that
// buffering leaves its output unchanged. main hands a ColourWindow to psprint::Page, which gets
// the window's geometry, scaling and pixels through the PageSource overrides. The page is written
// once per mode, buffered and flushing, and the two files are compared in full. The same pixel
// formula then fills a raw RGB file for the convert child process. The exit status after a full
// run rests on the byte comparison, while the speed is only printed and passed to
// ct_bench::verdict.
constexpr int kSize = 2048;

struct ColourWindow : psprint::PageSource {
    void display_area(int& w, int& h) override { w = h = kSize; }
    void tiling(int& c, int& r) override { c = r = 1; }
    float zoom() override { return 1; }
    void pan_offset(int, int& dx, int& dy) override { dx = dy = 0; }
    void displayed(int& z, int& w, int& t) override { z = w = t = 0; }
    int section_step() override { return 1; }
    int colour_mode() override { return 0; }
    void colour_codes(int codes[5]) override {
        const int c[5] = {1, 2, 4, 0, 0};
        for (int i = 0; i < 5; ++i) codes[i] = c[i];
    }
    void image_size(int& nx, int& ny, int& nz, int& nw, int& nt) override {
        nx = ny = kSize;
        nz = nt = 1;
        nw = 3;
    }
    float wave_value(int) override { return 500; }
    // The first two entries span the range of the stored samples, which the constructor's % 4096
    // keeps within 0..4095. The RGB reference in main divides by the same 4095, so a change here
    // has to be made there too.
    void scaling(int, float s[4]) override {
        s[0] = 0;
        s[1] = 4095;
        s[2] = 1;
        s[3] = 0;
    }
    // The planes are made once, as an image window holds them; a read copies.
    ColourWindow() {
        // Pixel value is (7x + 3y + 1000w) mod 4096, so x = 600, y = 0 gives 104 in wave 0 and
        // 1104 in wave 1. main repeats this formula for the reference image, and both must stay
        // alike for the timings to concern the same picture.
        for (int w = 0; w < 3; ++w) {
            planes[w].resize(size_t(kSize) * kSize);
            for (int y = 0; y < kSize; ++y)
                for (int x = 0; x < kSize; ++x)
                    planes[w][size_t(y) * kSize + size_t(x)] =
                        float((x * 7 + y * 3 + w * 1000) % 4096);
        }
    }
    // Both ends of each range are included, hence the + 1: x0 = 0, x1 = 2047 copies 2048 floats
    // per row. Rows land in out without gaps. The ranges are used as given, so x and y must lie
    // within 0..2047 and wave within 0..2.
    bool read(int, int wave, int, int x0, int x1, int y0, int y1, float* out) override {
        const int n = x1 - x0 + 1;
        for (int y = y0; y <= y1; ++y, out += n)
            std::memcpy(out, planes[wave].data() + size_t(y) * kSize + size_t(x0),
                        size_t(n) * sizeof(float));
        return true;
    }
    std::vector<float> planes[3];
    bool wave_shown(int w) override { return w == 0; }
    std::vector<psprint::Graphic> graphics() override { return {}; }
    void graphics_colours(int r[12], int g[12], int b[12]) override {
        for (int i = 0; i < 12; ++i) r[i] = g[i] = b[i] = 0;
    }
    psprint::ScaleBarInfo scale_bar() override { return {}; }
    void text_extents(const std::string&, int& w, int& a) override { w = a = 0; }
};

// Runs args[0] and returns its exit code, 127 when execv fails, or -1 when a signal ended it.
// execv does not search PATH, so args[0] must be a full path, and the array must end in a null
// pointer. The pointers borrow from args, which outlives the child's use of them.
int run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        execv(argv[0], argv.data());
        // _exit skips the stdio clean-up, so output buffered by the parent before fork is not
        // written a second time by the child.
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main() {
    // mkdtemp replaces the X characters in place, so dir_template points to the finished name, and
    // dir takes its own copy.
    std::string dir_template_path = ct_bench::temp_path("psbench_XXXXXX");
    char* dir_template = dir_template_path.data();
    if (!mkdtemp(dir_template)) return 1;
    const std::string dir = dir_template;
    ColourWindow window;
    psprint::Page page(window);
    const std::string ours = dir + "/page.ps", flushed = dir + "/flushed.ps";
    const double t_page = ct_bench::best_of(3, [&] { page.write(ours); });
    // Set only after the first timing, so page.ps comes from the buffered mode and flushed.ps from
    // the other.
    page.flush_lines = true;
    const double t_flushed = ct_bench::best_of(1, [&] { page.write(flushed); });
    const bool same = read_file(ours) == read_file(flushed);

    // The same picture as 8-bit RGB for the reference.
    std::vector<unsigned char> rgb(size_t(kSize) * kSize * 3);
    // Integer scaling from 0..4095 to 0..255 rounds down: 4095 gives 255 and 2048 gives 127. The
    // samples are interleaved as R, G, B for each pixel.
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            for (int c = 0; c < 3; ++c)
                rgb[(size_t(y) * kSize + size_t(x)) * 3 + size_t(c)] =
                    (unsigned char)(((x * 7 + y * 3 + c * 1000) % 4096) * 255 / 4095);
    // The raw file has no header, so its size and depth travel on the command line.
    const std::string raw = dir + "/image.rgb";
    std::FILE* f = std::fopen(raw.c_str(), "wb");
    std::fwrite(rgb.data(), 1, rgb.size(), f);
    std::fclose(f);
    const std::string size = std::to_string(kSize) + "x" + std::to_string(kSize);
    std::string reference = "convert to PostScript";
    std::vector<std::string> words = {"/usr/bin/convert", "-size",           size, "-depth", "8",
                                      "rgb:" + raw,       dir + "/magick.ps"};
    if (run(words) != 0) {
        // Debian's policy refuses the PS coder by name; the same writer still
        // answers as EPSF (level-1 PostScript, hex image data).
        reference = "convert to PostScript as EPSF (PS refused by policy)";
        words.back() = "epsf:" + dir + "/magick.ps";
    }
    // After a first success this repeats the same command, and after a refusal it tries the EPSF
    // form. Either way a working command has run untimed before best_of starts.
    if (run(words) != 0) {
        reference = "convert to plain PPM (PostScript refused by policy)";
        words.back() = dir + "/magick.ppm";
        // Both inserts go in front of the last word, giving "-compress none" followed by the
        // output name, which has to stay last.
        words.insert(words.end() - 1, "-compress");
        words.insert(words.end() - 1, "none");
        // An empty name marks that no form worked: t_ref then stays 0, the row reads "missing" and
        // the speed-up is reported as 0.00.
        if (run(words) != 0) reference = "";
    }
    double t_ref = 0;
    if (!reference.empty()) t_ref = ct_bench::best_of(3, [&] { run(words); });

    std::printf("%-58s %10s %10s\n", "case (2048 x 2048 colour page)", "seconds", "ratio");
    std::printf("%-58s %10.3f %10s\n", "page writer (one buffered stream)", t_page, "1.00");
    std::printf("%-58s %10.3f %10.2f\n", "page writer flushing at every line end", t_flushed,
                t_flushed / t_page);
    if (!reference.empty())
        std::printf("%-58s %10.3f %10.2f\n", reference.c_str(), t_ref, t_ref / t_page);
    else
        std::printf("%-58s %10s\n", "ImageMagick convert", "missing");
    std::printf("bytes equal to the flushing writer: %s\n", same ? "yes" : "NO");
    std::printf("speed-up over the reference: %.2fx (at least 2x required)\n",
                t_ref > 0 ? t_ref / t_page : 0.0);
    ct_bench::verdict("page speed", t_ref > 0 ? t_ref / t_page : 0.0, ">=", 2,
                      "ImageMagick convert");
    // rmdir removes only an empty folder, so the files go first. Names that this run did not write
    // merely make unlink fail, which is ignored.
    for (const char* name : {"page.ps", "flushed.ps", "image.rgb", "magick.ps", "magick.ppm"})
        unlink((dir + "/" + name).c_str());
    rmdir(dir.c_str());
    return same ? 0 : 1;
}
