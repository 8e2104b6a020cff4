#pragma once
// The parts of the movie saver without X: frame counts and duration, the
// order in which sections and time points are shown, the movie path from a
// window's file name, the private frame folder, the playlist and the movie
// maker's command line.

#include <functional>
#include <string>
#include <vector>

namespace framereel {

enum Format { kQuicktime = 0, kAVI = 1, kMPEG = 2 };
enum LoopMode { kForward = 0, kBackward = 1, kForwardAndBack = 2 };

// A 1-based inclusive range with its step, as the dialog's fields hold it.
struct Range {
    int start = 1, end = 1, increment = 1;
};

struct Stepping {
    bool loop_z = true, loop_time = false;
    Range z, time;
    int mode = kForward;
    // Start positions the tiling leaves unused at the end of each range.
    int z_reduction = 0, time_reduction = 0;
};

// The frame count the duration is computed from (both passes of Forward &
// Back included).
int frame_count(const Stepping& s);
// "%.1f sec" of the count over the rate.
std::string duration_text(int count, float rate);

// Calls show(z, t) (0-based) for every frame in order until it returns
// false. `shown_t` is the time point used when time is not stepped;
// `shown_z()` is read before each frame when only time is stepped.
void step(const Stepping& s, int shown_t, const std::function<int()>& shown_z,
          const std::function<bool(int z, int t)>& show);

const char* extension(int format);
const char* format_flag(int format);

// The movie path from a folder and a base name: the base cut at its first
// ".", the format's extension, one trailing "/" of the folder dropped.
struct OutputPath {
    bool valid = false;
    std::string folder, file, path;
    std::string warning;  // why it is not valid
};
OutputPath derive_output(std::string folder, std::string base, int format);
// Directory part and last element of a file name.
void split_path(const std::string& name, std::string& folder, std::string& base);

// A fresh private folder "movie_XXXXXX" (0700) in TMPDIR, else /tmp; empty
// when none could be made.
std::string make_frame_folder();
std::string frame_path(const std::string& folder, int k);
std::string playlist_path(const std::string& folder);
// The list of frames 0 .. n-1, one path a line; false when it could not be
// written whole.
bool write_playlist(const std::string& folder, int n);
// Removes frames 0 .. n-1, the playlist and the folder.
void remove_frame_folder(const std::string& folder, int n);

std::vector<std::string> movie_command(const std::string& base_dir, const std::string& folder,
                                       const std::string& movie, int format, float rate,
                                       int quality);
// True when PATH holds an executable of that name.
bool on_path(const std::string& program);

// Writes red, green and blue planes (rows top to bottom) as an upright JPEG
// frame at the quality (50..100); false when no file was written.
bool write_frame(const std::string& path, const unsigned char* red, const unsigned char* green,
                 const unsigned char* blue, int width, int height, int quality);

}  // namespace framereel
