// tiffsplay: exports an image as TIFF files, one per Z section, time point
// and panel, and either one grey file per wavelength or one colour file of
// up to three wavelengths.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "frame/numbers.hpp"
#include "frame/termination.hpp"
#include "framesave/colours.hpp"
#include "framesave/framesave.h"
#include "framesave/samples.hpp"
#include "imwin/imfile.h"
#include "toolframe/toolframe.hpp"

namespace {

// Exports each image section either as grey files, one per wavelength, or as one colour file.
// Command-line words become an Options value, the input header supplies sizes and ranges, and a
// naming function turns section indices into a path. Unsigned 16-bit data that needs no scaling is
// queued to worker threads, which read and save it as stored; the rest is read as floats and saved
// one section at a time on the main thread. Both routes share one progress count and one failure
// count under a mutex. The workers must be joined before the failure count is read and before the
// streams are closed.
constexpr int kIn = 1;
constexpr size_t kPageBytes = 4096;
const char kFailed[] = "TIFF Export Failed or was terminated.";

// Exports stored 16-bit sections on a few threads, each reading its
// sections through a stream of its own into a page-aligned buffer and
// writing them as TIFF files: the copies out of and into the page cache
// and the file creation dominate the export, and they proceed in parallel
// across sections.
class StoredExport {
  public:
    // Indices are zero-based, as IMPosnZWTP is given them, while the file name is built from
    // one-based z, t and p. The lo and hi values go unchanged to the TIFF writer.
    struct Section {
        std::string file;
        int z, w, t, p;
        float lo, hi;
    };

    // `streams`: open on the input without conversion, one per thread.
    // `done` runs after each section, with whether its file was written.
    StoredExport(const std::vector<int>& streams, int width, int height,
                 std::function<void(bool)> done)
        : width_(width), height_(height), done_(std::move(done)) {
        // Rounds the section size up to whole pages, because aligned_alloc wants a size that is a
        // multiple of the alignment. A 1000 x 1000 section of 2,000,000 bytes becomes 489 pages,
        // or 2,002,944 bytes.
        const size_t bytes = (size_t(width) * size_t(height) * sizeof(uint16_t) + kPageBytes - 1) /
                             kPageBytes * kPageBytes;
        // Every buffer is allocated before the first thread starts. A bad_alloc therefore leaves
        // the constructor while no thread is running; destroying a joinable std::thread would end
        // the program.
        std::vector<Plane> planes;
        for (size_t i = 0; i < streams.size(); ++i) {
            planes.emplace_back(static_cast<uint16_t*>(std::aligned_alloc(kPageBytes, bytes)));
            if (!planes.back()) throw std::bad_alloc();
        }
        // Each thread owns its buffer through the moved capture, so the buffer lives as long as
        // the thread's function. Starting them in the constructor body means that closing_,
        // declared after threads_, is already initialised.
        for (size_t i = 0; i < streams.size(); ++i)
            threads_.emplace_back([this, i, stream = streams[i], plane = std::move(planes[i])] {
                work(stream, plane.get());
            });
    }
    ~StoredExport() { finish(); }

    // Does not block on the writers: the queue has no limit, but an entry holds just a name and a
    // few numbers, not pixels. Sections must be added before finish(), since the workers leave
    // once the queue is empty.
    void add(Section section) {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(section));
        queued_.notify_one();
    }
    // Waits until every section added is exported.
    void finish() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Set under the mutex so that a worker between testing the condition and going to
            // sleep cannot miss the wake-up.
            closing_ = true;
            queued_.notify_all();
        }
        // The joinable test lets finish() run twice, once from main and again from the destructor.
        for (std::thread& t : threads_)
            if (t.joinable()) t.join();
    }

  private:
    struct Free {
        void operator()(uint16_t* p) const { std::free(p); }
    };
    using Plane = std::unique_ptr<uint16_t[], Free>;

    void work(int stream, uint16_t* plane) {
        for (;;) {
            Section job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // Closing does not drop work: a worker woken by closing_ still takes queued
                // sections, and returns when it finds the queue empty.
                queued_.wait(lock, [this] { return closing_ || !queue_.empty(); });
                if (queue_.empty()) return;
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            // Runs without the lock, so sections are read and written in parallel. This relies on
            // each worker having its own stream, as the position set here must still hold for the
            // read that follows.
            if (IMPosnZWTP(stream, job.z, job.w, job.t, job.p) != 0 ||
                IMRdSec(stream, plane) != 0) {
                std::fprintf(stderr, "Failed reading input data\n");
                // A failed section is reported and the worker goes on, so one unreadable section
                // does not cost the others their files.
                done_(false);
                continue;
            }
            // Written beside its name and renamed when whole: a termination
            // removes the unfinished file, an earlier one of the name stays.
            const bool ok = framesave::saveTiffSamples16(job.file.c_str(), plane, width_, height_,
                                                         job.lo, job.hi, 1) == 1;
            done_(ok);
        }
    }

    const int width_, height_;
    // Called from several worker threads at once, so the callback must do its own locking.
    const std::function<void(bool)> done_;
    // Guards queue_ and closing_; the other members are not changed while the workers run.
    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<Section> queue_;
    std::vector<std::thread> threads_;
    bool closing_ = false;
};

const char kUsage[] =
    "usage: %s infile \n"
    "   Optional Arguments:\n"
    "     [ -status_file filename ]\n"
    "     [ -OutputDir outputDirectoryName ]\n"
    "     [ -Prefix fileNamePrefix ]\n"
    "     [ -Color ]                \n"
    "     [ -Char ]                 \n"
    "     [ -Float ]                \n"
    "     [ -Short ]                \n"
    "     [ -ShortNames ]           \n"
    "     [ -DazuGenericNames ]     \n"
    "     [ -DazuWellName wellname  \n"
    "     [ -DazuFieldNumber fnumber\n"
    "     [ -DazuDyeNumber dnumber  \n"
    "     [ -AutoScale ]            \n"
    "     [ -FullScale ]            \n"
    "     [ -help ]\n";

// The type defaults to 16-bit grey. A negative field or dye means the number is derived from the
// section's indices when the name is built.
struct Options {
    std::string status_file, output_dir, prefix;
    int type = TBK_GREY16;
    bool short_names = false, dazu = false, auto_scale = false, full_scale = false;
    std::string well;
    bool well_given = false;
    int field = -1, dye = -1;
};

// Callers count on this not returning: parse() carries on as if the value or word were valid after
// each call. It ends with status 1 for -help too.
[[noreturn]] void usage(const char* program) {
    std::printf(kUsage, program);
    toolframe::exitTool(1);
}

Options parse(int argc, char** argv) {
    const char* program = argv[0];
    // The first argument is the input file, so options are looked for from the second argument on.
    if (argc < 2 || toolframe::sameWord(argv[1], "-help")) usage(program);
    Options o;
    for (int i = 2; i < argc; ++i) {
        const char* word = argv[i];
        // Words without a leading dash that no option has consumed are passed over silently.
        if (word[0] != '-') continue;
        const char* name = word + 1;
        // Takes the next word as the option's value and steps the loop past it. The word is taken
        // even if it starts with a dash, so "-Prefix -a" gives the prefix "-a".
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) usage(program);
            return argv[++i];
        };
        using toolframe::sameWord;
        if (sameWord(name, "status_file"))
            o.status_file = value();
        else if (sameWord(name, "OutputDir"))
            o.output_dir = value();
        else if (sameWord(name, "Prefix"))
            o.prefix = value();
        else if (sameWord(name, "Color"))
            o.type = TBK_RGB24;
        else if (sameWord(name, "Char"))
            o.type = TBK_GREY8;
        else if (sameWord(name, "Float"))
            o.type = TBK_FLOAT32;
        else if (sameWord(name, "Short"))
            o.type = TBK_GREY16;
        else if (sameWord(name, "ShortNames"))
            o.short_names = true;
        else if (sameWord(name, "DazuGenericNames"))
            o.dazu = true;
        else if (sameWord(name, "DazuWellName")) {
            o.well = value();
            o.well_given = true;
        } else if (sameWord(name, "DazuFieldNumber") || sameWord(name, "DazuDyeNumber")) {
            const char* text = value();
            // Both options share the parsing and differ only in where the number goes.
            int& number = sameWord(name, "DazuFieldNumber") ? o.field : o.dye;
            if (!frame::read_int(text, &number)) {
                std::printf("Invalid value for %s: %s\n", word, text);
                usage(program);
            }
        } else if (sameWord(name, "AutoScale"))
            o.auto_scale = true;
        else if (sameWord(name, "FullScale"))
            o.full_scale = true;
        else {
            if (!sameWord(name, "help")) std::printf("Unrecognized command line arguments\n");
            usage(program);
        }
    }
    if (o.dazu && !o.well_given) {
        std::fprintf(stderr,
                     "If using Dazu Generic Naming convention, \n"
                     "You must provide a Well (or Area) Designation");
        usage(program);
    }
    return o;
}

// "%0*d" with the digits of `count`.
std::string padded(int number, int count) {
    // Zero padding to the width of the count makes names sort in numeric order: section 3 of 12
    // gives "03", section 3 of 9 gives "3".
    const int digits = int(std::to_string(count).size());
    char text[32];
    std::snprintf(text, sizeof text, "%0*d", digits, number);
    return text;
}

// The largest value of a pixel mode, for "-FullScale"; 0 for modes without
// one (their wavelength's range is used).
float fullScaleMaximum(int mode) {
    switch (mode) {
        case 0:
            return 255;
        case 6:
            return 65535;
        case 1:
            return 32767;
        case 2:
            return 131070;
        default:
            return 0;
    }
}

}  // namespace

int main(int argc, char** argv) {
    toolframe::installTermination(kFailed, 1, kFailed, 1);
    const Options o = parse(argc, argv);
    const std::string input = argv[1];
    toolframe::setStatusFile(o.status_file);

    // Each section is read once, so the stream keeps no page cache of its own.
    if (IMOpen(kIn, input.c_str(), "ro_unbuffered") != 0) {
        std::fprintf(stderr, "Failed to open input file %s\n", input.c_str());
        toolframe::exitTool(1);
    }
    if (int rc = IMCheckDataSize(kIn); rc != 0) {
        std::fprintf(stderr, "Failed to open input file %s\n%s\n", input.c_str(), IMRtErrText(rc));
        IMClose(kIn);
        toolframe::exitTool(1);
    }
    int mode = 0, nx = 0, ny = 0, nz = 0, nw = 0, nt = 0, np = 0;
    IMRtMode(kIn, &mode);
    IMRtZWTP2(kIn, &nz, &nw, &nt, &np);
    IMRtXY(kIn, &nx, &ny);
    // IMRtWav is given a pointer and no capacity, so the array has 16 entries to spare and is not
    // empty even with no wavelengths.
    std::vector<float> waves(size_t(std::max(nw, 1)) + 16, 0.0f);
    int wave_count = 0;
    IMRtWav(kIn, &wave_count, waves.data());

    // The output base: folder, "/", prefix.
    const size_t slash = input.rfind('/');
    std::string dir = o.output_dir;
    // For input "/data/run/a.b.dv" without options the folder is "/data/run" and the prefix "a.b",
    // because just the last extension is cut. A bare file name exports into the current folder.
    if (dir.empty()) dir = slash == std::string::npos ? "." : input.substr(0, slash);
    std::string prefix = o.prefix;
    if (prefix.empty()) {
        prefix = slash == std::string::npos ? input : input.substr(slash + 1);
        const size_t dot = prefix.rfind('.');
        if (dot != std::string::npos) prefix.erase(dot);
    }
    struct stat st;
    // mkdir makes one level, so the parent of a new output folder must already exist.
    if (stat(dir.c_str(), &st) != 0 && mkdir(dir.c_str(), 0755) != 0) {
        std::fprintf(stderr, "Could not create output directory %s\n", dir.c_str());
        IMClose(kIn);
        toolframe::exitTool(1);
    }
    const std::string base = dir + (dir.back() == '/' ? "" : "/") + prefix;

    // Per wavelength: rounded value, range and scaling record.
    std::vector<float> lo(static_cast<size_t>(nw)), hi(static_cast<size_t>(nw));
    // These records go to TBKTiffSaveFile with every section it saves. Under -FullScale they hold
    // 0 to the mode's maximum, while lo and hi keep the wavelength's own range; modes without a
    // maximum fall back to that range.
    std::vector<ScaleSpec> records(static_cast<size_t>(nw));
    const float full = fullScaleMaximum(mode);
    for (int w = 0; w < nw; ++w) {
        IMRtWavMM(kIn, w, &lo[size_t(w)], &hi[size_t(w)]);
        if (o.full_scale && full > 0)
            records[size_t(w)] = {0, full, 1};
        else
            records[size_t(w)] = {lo[size_t(w)], hi[size_t(w)], 1};
    }
    // Unsigned 16-bit data exported unscaled keeps its samples: they are
    // written as read, without the round trip through floats.
    const bool colour = o.type == TBK_RGB24;
    bool as_stored = !colour && mode == 6 && o.type == TBK_GREY16 && !o.auto_scale && !o.full_scale;
    for (int w = 0; w < nw; ++w) as_stored = as_stored && lo[size_t(w)] >= 0;
    // Conversion is switched off for the stored route because the workers read into uint16_t
    // buffers, and on for the other route, whose planes are floats. It must be set before the
    // first section is read.
    IMAlCon(kIn, as_stored ? 0 : 1);
    auto rounded = [&](int w) { return int(std::lround(waves[size_t(w)])); };

    // Gives the colour plane each wavelength is read into; channel_map goes the other way, from
    // plane to wavelength, with -1 for a plane that has none.
    int plane_of[64] = {};
    int channel_map[3] = {-1, -1, -1};
    if (colour) {
        const auto colours = framesave::wavelengthColours(waves.data(), nw, framesave::kRedFirst);
        for (int w = 0; w < nw; ++w) {
            const int plane = w < 3 && colours[size_t(w)] != framesave::kNone ? colours[size_t(w)]
                                                                              : framesave::kBlue;
            if (w < 64) plane_of[w] = plane;
            channel_map[plane] = w;
        }
    }

    // Compares rounded values, since those appear in the names: 524.8 and 525.2 both read 525, so
    // their files end up with "_w525_c1" and "_w525_c2".
    std::vector<bool> shared_wave(size_t(std::max(nw, 1)), false);
    for (int w = 0; w < nw; ++w)
        for (int v = 0; v < nw; ++v)
            if (v != w && rounded(v) == rounded(w)) shared_wave[size_t(w)] = true;

    // Takes w from zero but t, p and z from one. With 12 time points, 5 sections and one panel, w
    // = 1, t = 3, z = 2 at 525 gives "_w525_t03_z2.tif" after the base, or "W2T03Z2.tif" with
    // short names. Dimensions of size one are left out.
    auto name = [&](int w, int t, int p, int z) {
        std::string n = base;
        if (o.dazu) {
            // Numbers fields through the sections of each time point in turn: with nz = 5, t = 2
            // and z = 3 give 2 + 5 = 7, written "f07". The panel does not enter the name.
            const int field = o.field >= 0 ? o.field : z - 1 + (t - 1) * nz;
            const int dye = o.dye >= 0 ? o.dye : colour ? 0 : w;
            char tail[64];
            std::snprintf(tail, sizeof tail, "f%02dd%01d.tif", field, dye);
            return n + "_" + o.well + tail;
        }
        if (colour) {
            if (!o.short_names)
                for (int plane = 0; plane < 3; ++plane)
                    if (channel_map[plane] >= 0)
                        n += "_" + std::to_string(rounded(channel_map[plane]));
        } else if (!o.short_names) {
            n += "_w" + std::to_string(rounded(w));
            // Channels of one wavelength value: each keeps a name of its own.
            if (shared_wave[size_t(w)]) n += "_c" + std::to_string(w + 1);
        } else if (nw > 1) {
            n += "W" + std::to_string(w + 1);
        }
        if (nt > 1) n += (o.short_names ? "T" : "_t") + padded(t, nt);
        if (np > 1) n += (o.short_names ? "P" : "_p") + padded(p, np);
        if (nz > 1) n += (o.short_names ? "Z" : "_z") + padded(z, nz);
        return n + ".tif";
    };

    // Dazu names can give sections one name (fixed field or dye numbers,
    // panels): the last section of a name is the file, the earlier ones are
    // not written, so that no two writers share a file and the result is
    // that of writing them in order. Other names differ by construction.
    std::map<std::string, long> last_of_name;
    if (o.dazu) {
        // The index counts sections in the same loop order as the export below. Later assignments
        // overwrite earlier ones, so each name ends up with the index of its last section.
        long index = 0;
        for (int t = 1; t <= nt; ++t)
            for (int p = 1; p <= np; ++p)
                for (int z = 1; z <= nz; ++z)
                    for (int w = 0; w < (colour ? 1 : nw); ++w)
                        last_of_name[name(w, t, p, z)] = index++;
    }
    long section_index = -1;
    // Must be called exactly once per section and in export order, because the call itself
    // advances the index. With three sections sharing a name the map holds 2, so indices 0 and 1
    // are skipped and 2 is written.
    auto superseded = [&](const std::string& file) {
        ++section_index;
        return o.dazu && last_of_name[file] != section_index;
    };

    const size_t plane_size = size_t(nx) * size_t(ny);
    // Reused for each section on the main thread; colour needs three planes side by side, grey
    // needs one.
    std::vector<float> planes(plane_size * (colour ? 3 : 1));
    const long total = long(nz) * nt * np * (colour ? 1 : nw);
    long done = 0, not_written = 0;
    std::mutex counting;  // the writers finish files too
    // Skipped and failed sections count as well, so the progress reaches 100 percent. The status
    // is written under the lock, which keeps percentages from different threads in rising order.
    auto finished = [&]() {
        std::lock_guard<std::mutex> lock(counting);
        ++done;
        toolframe::status(double(done) * 100.0 / double(total), "Saving TIFF Files");
    };
    auto read = [&](int z, int w, int t, int p, float* into) {
        if (IMPosnZWTP(kIn, z, w, t, p) == 0 && IMRdSec(kIn, into) == 0) return true;
        std::fprintf(stderr, "Failed reading input data\n");
        return false;
    };
    // Stored sections: the first thread reads through the input's stream,
    // the others through streams of their own on the same file.
    std::vector<int> streams;
    if (as_stored) {
        // hardware_concurrency may return 0 when the number is unknown, hence the lower bound of
        // one thread.
        const int threads = int(std::clamp(std::thread::hardware_concurrency(), 1u,
                                           unsigned(frame::kTerminationPathSlots)));
        streams.push_back(kIn);
        for (int i = 1; i < threads; ++i) {
            // A stream that cannot be opened just means fewer threads; kIn is already in the list,
            // so at least one worker exists.
            if (IMOpen(kIn + i, input.c_str(), "ro_unbuffered") != 0) break;
            IMAlCon(kIn + i, 0);
            streams.push_back(kIn + i);
        }
    }
    std::unique_ptr<StoredExport> stored;
    if (as_stored)
        stored = std::make_unique<StoredExport>(streams, nx, ny, [&](bool ok) {
            if (!ok) {
                // This lock ends before finished() is called, which takes the same mutex;
                // std::mutex cannot be locked twice by one thread.
                std::lock_guard<std::mutex> lock(counting);
                ++not_written;
            }
            finished();
        });
    auto save = [&](const std::string& file, int record, float mn, float mx, bool scale,
                    int shift) {
        const int ok =
            TBKTiffSaveFile(file.c_str(), planes.data(), record, channel_map, nx, ny, mn, mx, scale,
                            shift, 1, o.type, 0, 0, 0, 1, records.data(), nullptr, 0, 100);
        return ok == 1;
    };
    for (int t = 1; t <= nt; ++t)
        for (int p = 1; p <= np; ++p)
            for (int z = 1; z <= nz; ++z) {
                if (colour) {
                    if (superseded(name(0, t, p, z))) {
                        finished();
                        continue;
                    }
                    // Clears the previous section, so a plane without a wavelength stays at zero
                    // in the colour file.
                    std::fill(planes.begin(), planes.end(), 0.0f);
                    bool ok = true;
                    for (int w = 0; w < nw && ok; ++w)
                        ok = read(z - 1, w, t - 1, p - 1,
                                  planes.data() + size_t(w < 64 ? plane_of[w] : 2) * plane_size);
                    if (!ok || !save(name(0, t, p, z), 0, 0, 0, true, 0)) ++not_written;
                    finished();
                    continue;
                }
                for (int w = 0; w < nw; ++w) {
                    if (superseded(name(w, t, p, z))) {
                        finished();
                        continue;
                    }
                    if (as_stored) {
                        // The writer's callback counts this section, so finished() is not called
                        // here. Indices change from one-based to zero-based.
                        stored->add({name(w, t, p, z), z - 1, w, t - 1, p - 1, lo[size_t(w)],
                                     hi[size_t(w)]});
                        continue;
                    }
                    // A failed read skips the save, so the previous section's pixels are not
                    // written under this name.
                    if (!read(z - 1, w, t - 1, p - 1, planes.data()) ||
                        !save(name(w, t, p, z), w, lo[size_t(w)], hi[size_t(w)],
                              o.auto_scale || o.full_scale, 1))
                        ++not_written;
                    finished();
                }
            }
    // Joining the workers first makes it valid to read not_written without the lock and to close
    // the streams they were reading.
    if (stored) stored->finish();
    // kIn is closed separately because it is open on both routes, while the list of streams is
    // empty unless samples are exported as stored.
    for (int stream : streams)
        if (stream != kIn) IMClose(stream);
    IMClose(kIn);
    if (not_written > 0) {
        std::fprintf(stderr, "%ld of %ld TIFF files could not be written\n", not_written, total);
        toolframe::exitTool(1);
    }
    toolframe::exitTool(0);
}
