#pragma once
// What the tools' tests share: running a staged tool as a child (with its
// standard output and error kept apart), cancelling one that holds at a
// status, and writing and reading small generated images.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tool_test {

struct Run {
    int status = -2;  // exit status, -1 when killed or not ended in time
    int signal = 0;   // the signal that ended it, if any
    std::string out, err;
};

// The staged program's path (CT_STAGE/bin/x86_64/<name>); a name with a
// slash is a path already. The runs below take either.
std::string program(const std::string& name);

// Runs the staged tool with `args` in `folder` (its logs go there too);
// `env` entries "NAME=value" are added to the environment.
Run run(const std::string& folder, const std::string& name, const std::vector<std::string>& args,
        const std::vector<std::string>& env = {});

// Runs the tool with the hold seam set to `hold_message`, waits until its
// status file (`status_path`) shows that message, sends `signal_number` and
// waits for the end.
Run cancel_at(const std::string& folder, const std::string& name,
              const std::vector<std::string>& args, const std::string& status_path,
              const std::string& hold_message, int signal_number);

// Runs the program held at the engine point `point` (CT_ENGINE_HOLD_AT),
// waits until it is there, sends `signal_number` and waits for the end.
Run signal_at_point(const std::string& folder, const std::string& name,
                    const std::vector<std::string>& args, const std::string& point,
                    int signal_number);

// Runs that end before their output is complete, each of which must leave
// an earlier file at `output` byte for byte as it was, with nothing beside
// it but, after a SIGKILL, its private temporaries.
struct UnfinishedRun {
    std::string what;
    std::function<Run()> run;
    int status;  // exit status (-1 for a SIGKILL)
    bool killed = false;
};
// Runs every case over an earlier output and checks the above; then
// `complete` (a good run) must replace the output and remove every
// temporary a killed run left.
void expect_earlier_output_kept(const std::string& output, const std::vector<UnfinishedRun>& cases,
                                const std::function<Run()>& complete);
// `run` under a file-size limit of `bytes` (SIGXFSZ ignored): a full disk.
Run with_file_size_limit(size_t bytes, const std::function<Run()>& run);

// A generated image; pixel(x, y, z, w, t, p) gives each value.
struct Image {
    int nx = 8, ny = 8, nz = 1, nw = 1, nt = 1, np = 1;
    int sequence = 0, mode = 2;
    std::vector<float> waves;  // nm; 500, 510, ... when empty
    float dx = 0.1f, dy = 0.1f, dz = 0.2f;
    int ext_type = 0;  // none; 3 gives 8 integers and 32 floats per section
    std::function<double(int x, int y, int z, int w, int t, int p)> pixel;
    // The imaginary part of a complex pixel (mode 4); 0 when empty.
    std::function<double(int x, int y, int z, int w, int t, int p)> imaginary;
    // Extended-header value `code` of a section, written for codes 0..15.
    std::function<double(int code, int z, int w, int t, int p)> ext_value;
    std::string title = "generated";
};

// Writes the image (header statistics per channel from the pixels); fails
// the current test on error.
void write_image(const std::string& path, const Image& image);

// Header facts of an image file, read through the library.
struct Info {
    int nx = 0, ny = 0, nz = 0, nw = 0, nt = 0, np = 0, sequence = 0, mode = 0;
    std::vector<float> waves, wave_min, wave_max, wave_mean;
    std::vector<std::string> titles;
    float dz = 0;
};
bool read_info(const std::string& path, Info& info);

// Stores `value` as it is at (x, y) of a section of a mode-1 image; the
// writers clamp -32768 from floats, so it cannot come in through write_image.
void store_int16(const std::string& path, int x, int y, int z, int w, int16_t value);

// One section as floats (empty when it cannot be read).
std::vector<float> read_section(const std::string& path, int z, int w, int t, int p = 0);
// Extended-header value `code` of a section (NaN when missing).
double ext_value(const std::string& path, int code, int z, int w, int t, int p = 0);

bool exists(const std::string& path);

}  // namespace tool_test
