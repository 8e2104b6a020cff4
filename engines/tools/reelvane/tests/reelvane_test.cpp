// reelvane: movies checked with ffprobe and with frames decoded by ffmpeg;
// the encoders' and mogrify's argument lists through stubs on PATH; the
// refusals and the failures of an encoder.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ct_test/process.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "framesave/framesave.h"
#include "tool_test.hpp"

namespace {

using ct_test::read_file;
using tool_test::exists;

// getline drops the newline, so text that ends in one gives no extra empty entry, while blank
// lines inside are kept: "a\n\nb\n" becomes {"a", "", "b"}, and empty text gives an empty vector.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// An image whose sections are flat: value(z, w, t) everywhere.
tool_test::Image flat(int nx, int ny, int nz, int nw, int nt,
                      std::function<double(int, int, int)> value) {
    tool_test::Image im;
    im.nx = nx;
    im.ny = ny;
    im.nz = nz;
    im.nw = nw;
    im.nt = nt;
    im.mode = 6;
    // The lambda keeps its own copy of value, since the image is written after this call has
    // returned. A null value is accepted as long as the caller sets another pixel function before
    // the image is written, because calling an empty std::function throws.
    im.pixel = [value](int, int, int z, int w, int t, int) { return value(z, w, t); };
    return im;
}

// The exit status of a child that got no mount namespace of its own.
constexpr int kNoNamespace = 120;

// Enters a mount namespace of its own (through a user namespace when the
// process may not make one directly), whose mounts stay private.
bool privateMounts() {
    if (unshare(CLONE_NEWNS) != 0) {
        // Both ids are read before the user namespace is entered: inside it, until the maps are
        // written, getuid() and getgid() give the overflow id instead of the caller's.
        const uid_t uid = getuid();
        const gid_t gid = getgid();
        // The text goes out in one write, because the kernel takes a uid or gid map in a single
        // write and refuses a second one. A short write counts as a failure.
        auto put = [](const char* path, const std::string& text) {
            const int fd = open(path, O_WRONLY);
            const bool ok = fd >= 0 && write(fd, text.data(), text.size()) == ssize_t(text.size());
            if (fd >= 0) close(fd);
            return ok;
        };
        // The order matters: without privileges the kernel accepts gid_map only after setgroups
        // has been denied. Each map covers one id, so for user 1000 the line "0 1000 1" makes that
        // user root inside the namespace, which gives the right to mount. The chain stops at the
        // first step that fails.
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !put("/proc/self/setgroups", "deny") ||
            !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return false;
    }
    // Where "/" is a shared mount, a new namespace still passes its mounts back to the system.
    // Making the whole tree private, recursively, keeps the later bind mounts inside this process
    // and its children.
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Hides an executable behind /dev/null, which may not be executed.
bool hide(const char* path) {
    // A path that does not exist counts as hidden already, and a bind mount would fail there for
    // want of a target.
    return access(path, F_OK) != 0 || mount("/dev/null", path, nullptr, MS_BIND, nullptr) == 0;
}

// Makes the folder read-only for everyone, root included.
bool readOnly(const char* path) {
    // The mount flags in force have to be repeated in the remount: inside a user namespace the
    // kernel refuses a remount that would drop nosuid, nodev or noexec inherited from outside.
    struct statvfs v;
    if (statvfs(path, &v) != 0) return false;
    unsigned long flags = MS_BIND | MS_REMOUNT | MS_RDONLY;
    if (v.f_flag & ST_NOSUID) flags |= MS_NOSUID;
    if (v.f_flag & ST_NODEV) flags |= MS_NODEV;
    if (v.f_flag & ST_NOEXEC) flags |= MS_NOEXEC;
    // Two calls are needed, as a plain bind mount ignores the read-only flag. The first makes the
    // folder a mount of its own, the second remounts just that one read-only, leaving the file
    // system around it as it was.
    return mount(path, path, nullptr, MS_BIND, nullptr) == 0 &&
           mount(nullptr, path, nullptr, flags, nullptr) == 0;
}

// Runs the staged reelvane in a mount namespace that `prepare` changes
// first; status kNoNamespace when the system gives no such namespace.
tool_test::Run runIsolated(const std::string& folder, const std::vector<std::string>& args,
                           const std::vector<std::string>& env,
                           const std::function<bool()>& prepare) {
    // Numbers the log files, so that a second run in the same folder keeps the first one's output.
    // The increment stands in the second name, which gives both files of a run the same number:
    // isolated.0.out and isolated.0.err.
    static int count = 0;
    const std::string out = folder + "/isolated." + std::to_string(count) + ".out";
    const std::string err = folder + "/isolated." + std::to_string(count++) + ".err";
    std::vector<std::string> argv{tool_test::program("reelvane")};
    argv.insert(argv.end(), args.begin(), args.end());
    // Empties the stdio buffers, so the child starts without a copy of output still waiting to be
    // written.
    std::fflush(nullptr);
    // Taken before the fork, since getpid() in the child would give the child's own id.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        ct_test::end_with_parent(parent);
        // The logs are opened before the mounts change. A descriptor goes on referring to the
        // mount it was opened through, so it can be written even when prepare makes the folder
        // above it read-only.
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0 || chdir(folder.c_str()) != 0) _exit(126);
        // privateMounts() has to come first: mounts made by prepare without it would apply to the
        // whole system. The exit codes keep the stages apart: 126 for logs or folder, kNoNamespace
        // for the mounts, 127 for a failed execv.
        if (!privateMounts() || !prepare()) _exit(kNoNamespace);
        dup2(o, 1);
        dup2(e, 2);
        // putenv keeps the pointer it is given instead of copying the text, hence the strdup. The
        // copies need no free, as execv replaces the whole process image.
        for (const std::string& entry : env) putenv(strdup(entry.c_str()));
        // execv wants an array of char pointers ended by a null pointer. The pointers lead into
        // argv's strings, which must not change or go away before the call.
        std::vector<char*> list;
        for (std::string& a : argv) list.push_back(a.data());
        list.push_back(nullptr);
        execv(list[0], list.data());
        _exit(127);
    }
    tool_test::Run r;
    const int status = ct_test::wait_child(pid, std::chrono::seconds(60));
    // A child that was ended by a signal, or for which the wait gave a negative value, is reported
    // as -1, which no exit code from 0 to 255 can equal.
    r.status = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

// The frame folder named by a "-Verbose" run ("Creating <folder>/Frame...").
std::string frameFolder(const std::string& out) {
    // The 9 is the length of "Creating ", so the path starts at its slash. From "Creating
    // /tmp/x/Frame00000.jpg\n" the path is "/tmp/x/Frame00000.jpg", and cutting at the last slash
    // leaves "/tmp/x". Output that names no frame under /tmp gives an empty string, which callers
    // must test before using it as a path.
    const size_t at = out.find("Creating /tmp/");
    if (at == std::string::npos) return "";
    const std::string frame = out.substr(at + 9, out.find('\n', at) - at - 9);
    return frame.substr(0, frame.rfind('/'));
}

// What ffprobe says of a movie's first video stream. The rate stays a fraction in text, such as
// "10/1". A value ffprobe did not print leaves its field empty or zero, so the comparison in the
// test fails.
struct Probe {
    std::string codec, rate;
    int frames = 0;
};

// Per decoded frame the mean of red, green and blue.
using Means = std::vector<std::array<double, 3>>;

class Reelvane : public ::testing::Test {
  protected:
    void SetUp() override {
        mkdir(stubs_.c_str(), 0755);
        mkdir(empty_.c_str(), 0755);
    }
    tool_test::Run reelvane(const std::vector<std::string>& args,
                            const std::vector<std::string>& env = {}) {
        return tool_test::run(dir_.path(), "reelvane", args, env);
    }
    // A stub that writes its arguments, one a line, to <name>.args, writes
    // its last argument (with `output`) and exits with `status`.
    void stub(const std::string& name, int status = 0, bool output = true) {
        // The script appends to its log, so the calls of several runs pile up, each closed by a
        // "---" line: a call with a and b adds "a\nb\n---\n". A test that wants just the next
        // run's arguments removes the log first. The script uses printf and echo, which common
        // shells have built in, and so works with a PATH that holds nothing but the stubs.
        const std::string path = stubs_ + "/" + name;
        const std::string log = stubs_ + "/" + name + ".args";
        std::string script =
            "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + log + "'\necho --- >> '" + log + "'\n";
        // The loop walks over the arguments and leaves the last one in $last, which is where the
        // encoders' command lines name their output file.
        if (output) script += "for a; do last=$a; done\necho partial > \"$last\"\n";
        ct_test::write_file(path, script + "exit " + std::to_string(status) + "\n");
        chmod(path.c_str(), 0755);
    }
    std::string stubArgs(const std::string& name) {
        return read_file(stubs_ + "/" + name + ".args");
    }
    // The stubs come before the inherited PATH: a stub hides the real program of the same name,
    // while programs without a stub are still found.
    std::string stubPath() { return "PATH=" + stubs_ + ":" + std::getenv("PATH"); }

    Probe probe(const std::string& movie) {
        // The old log goes first, so that values of an earlier movie cannot be taken for this
        // one's. With -count_frames ffprobe decodes the stream and counts, rather than trusting a
        // number in the container.
        const std::string log = dir_.file("probe.log");
        std::remove(log.c_str());
        EXPECT_EQ(ct_test::run_program(
                      {"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames",
                       "-show_entries", "stream=codec_name,nb_read_frames,r_frame_rate", "-of",
                       "default=nw=1", movie},
                      log),
                  0);
        Probe p;
        // rfind with position 0 can match only at the very start, which makes it a prefix test;
        // the same form is used throughout these tests. The offsets 11, 13 and 15 are the lengths
        // of the three prefixes.
        for (const std::string& line : lines(read_file(log))) {
            if (line.rfind("codec_name=", 0) == 0) p.codec = line.substr(11);
            if (line.rfind("r_frame_rate=", 0) == 0) p.rate = line.substr(13);
            if (line.rfind("nb_read_frames=", 0) == 0) p.frames = std::atoi(line.c_str() + 15);
        }
        return p;
    }
    // The movie's frames as RGB bytes.
    std::vector<std::vector<unsigned char>> decode(const std::string& movie, int w, int h) {
        // The frames of an earlier call must be gone, since ffmpeg is run without -y and does not
        // overwrite an existing file unasked.
        const std::string raw = dir_.file("frames.raw");
        std::remove(raw.c_str());
        EXPECT_EQ(ct_test::run_program({"/usr/bin/ffmpeg", "-v", "error", "-i", movie, "-f",
                                        "rawvideo", "-pix_fmt", "rgb24", raw},
                                       dir_.file("decode.log")),
                  0);
        const std::string bytes = read_file(raw);
        // Three bytes a pixel without padding, so a 64 x 48 frame takes 9216 bytes. The raw file
        // carries no size of its own: w and h must be the movie's true size, or the cuts fall in
        // the wrong places. An incomplete frame at the end is dropped.
        const size_t size = size_t(w) * size_t(h) * 3;
        std::vector<std::vector<unsigned char>> frames;
        for (size_t at = 0; at + size <= bytes.size(); at += size)
            frames.emplace_back(bytes.begin() + long(at), bytes.begin() + long(at + size));
        return frames;
    }
    Means means(const std::string& movie, int w, int h) {
        Means out;
        for (const auto& f : decode(movie, w, h)) {
            std::array<double, 3> m = {0, 0, 0};
            // Bytes run red, green, blue, so i % 3 picks the channel, and a third of the byte
            // count is the number of pixels to divide by.
            for (size_t i = 0; i < f.size(); ++i) m[i % 3] += f[i];
            for (double& v : m) v /= double(f.size() / 3);
            out.push_back(m);
        }
        return out;
    }

    // Must stay the first member: the paths below are initialised from dir_.file(), and members
    // are built in the order of their declaration.
    ct_test::WorkDir dir_{"reelvane", false, false};
    std::string input_ = dir_.file("in.img"), movie_ = dir_.file("out.mov"),
                stubs_ = dir_.file("stubs"), empty_ = dir_.file("empty");
};

// Three sections at two time points make the 6 frames expected of each movie. The cases show that
// QuickTime is what a run without a type option makes, and that "-avi" is accepted in lower case
// as "-MPEG" is in upper case.
TEST_F(Reelvane, MovieTypesFromAnImage) {
    tool_test::write_image(
        input_, flat(64, 48, 3, 1, 2, [](int z, int, int t) { return 10 * z + 100 * t; }));
    struct Case {
        std::vector<std::string> args;
        const char* name;
        const char *codec, *rate;
    };
    const std::vector<Case> cases = {{{}, "a.mov", "prores", "10/1"},
                                     {{"-QT"}, "b.mov", "prores", "10/1"},
                                     {{"-avi"}, "c.avi", "msmpeg4v2", "10/1"},
                                     {{"-MPEG"}, "d.mpg", "mpeg1video", nullptr}};
    const std::string status = dir_.file("status");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {input_, dir_.file(c.name), "-status_file", status};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const tool_test::Run r = reelvane(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const Probe p = probe(dir_.file(c.name));
        EXPECT_EQ(p.codec, c.codec);
        EXPECT_EQ(p.frames, 6);
        // A null rate means that the case does not check it; comparing a std::string with a null
        // pointer would be undefined.
        if (c.rate) {
            EXPECT_EQ(p.rate, c.rate);
        }
        EXPECT_FALSE(exists(status));  // removed at a normal end
    }
    // Frames go through a folder of their own that is removed again.
    const tool_test::Run r = reelvane({input_, movie_, "-Verbose"});
    ASSERT_EQ(r.status, 0);
    const size_t at = r.out.find("Creating /tmp/");
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string frame = r.out.substr(at + 9, r.out.find('\n', at) - at - 9);
    EXPECT_NE(frame.find("/Frame00000.jpg"), std::string::npos);
    EXPECT_FALSE(exists(frame));
    EXPECT_FALSE(exists(frame.substr(0, frame.rfind('/'))));
}

// Checks which sections end up in the movie, and in what order, by comparing each decoded frame's
// mean with the brightness its section should have.
TEST_F(Reelvane, FrameOrderAndTimeRange) {
    // Brightness rises with Z and time, so each frame's mean names it.
    tool_test::write_image(
        input_, flat(64, 48, 3, 1, 10, [](int z, int, int t) { return 20 * z + 50 * t; }));
    auto greyMeans = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> args = {input_, movie_, "-AVI"};
        args.insert(args.end(), extra.begin(), extra.end());
        EXPECT_EQ(reelvane(args).status, 0);
        std::vector<double> out;
        // The frames are grey, so one channel is enough; green stands for all three.
        for (const auto& m : means(movie_, 64, 48)) out.push_back(m[1]);
        return out;
    };
    // 4 time points (1, 4, 7, 10) per Z section.
    std::vector<double> m = greyMeans({"-T", "1:10:3", "-Z", "1:2"});
    ASSERT_EQ(m.size(), 8u);
    // The brightest section has 20 * 2 + 50 * 9 = 490, which is shown as 255, so a value is
    // multiplied by about 0.52. The range is that of the whole image, not of the chosen sections.
    // The tolerance of 4 allows for the losses of JPEG and the codec.
    const double full = 255.0 / (40 + 450);
    // Z runs fastest. For i = 5 this gives t = 6 (time point 7) and z = 1, a value of 20 + 300 =
    // 320 and a mean near 167.
    for (size_t i = 0; i < m.size(); ++i) {
        const int t = 3 * int(i / 2), z = int(i % 2);
        EXPECT_NEAR(m[i], (20 * z + 50 * t) * full, 4) << i;
    }
    m = greyMeans({"-T", "1:1:1", "-AnimationStyle", "ForwardAndBackward"});
    ASSERT_EQ(m.size(), 6u);
    // Both passes are complete, so the section at the turn appears twice: three sections make six
    // frames, not five.
    const int order[] = {0, 1, 2, 2, 1, 0};
    for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(m[i], 20 * order[i] * full, 4) << i;
    m = greyMeans({"-T", "2:3", "-animationstyle", "backward"});
    // Backward reverses time as well as Z: frame 0 has z = 2 and t = 2 (value 140, mean near 73),
    // and frame 5 has z = 0 and t = 1 (value 50, mean near 26).
    ASSERT_EQ(m.size(), 6u);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_NEAR(m[i], (20 * (2 - int(i % 3)) + 50 * (2 - int(i / 3))) * full, 4) << i;
    // A step past the int range ends the time points after the first.
    m = greyMeans({"-T", "2:3:2147483647", "-Z", "1:1"});
    // 2 + 2147483647 does not fit an int. What remains is time point 2, whose index 1 gives the
    // value 50.
    ASSERT_EQ(m.size(), 1u);
    EXPECT_NEAR(m[0], 50 * full, 4);
}

// One wavelength gives grey frames unless -AlwaysColor is set, which colours 528 green and 617
// red. Several wavelengths are merged in colour even with -Grayscale, as the case of 488 and 525
// shows.
TEST_F(Reelvane, ColoursOfTheWavelengths) {
    struct Case {
        std::vector<float> waves;
        std::vector<std::string> args;
        // Red, green and blue in turn: true when the channel's mean must lie above 200, false when
        // it must lie below 30.
        std::array<bool, 3> lit;
    };
    const std::vector<Case> cases = {{{528}, {}, {true, true, true}},
                                     {{528}, {"-Grayscale"}, {true, true, true}},
                                     {{528}, {"-AlwaysColor"}, {false, true, false}},
                                     {{617}, {"-AlwaysColor"}, {true, false, false}},
                                     {{525, 617}, {}, {true, true, false}},
                                     {{488, 525}, {"-Grayscale"}, {false, true, true}},
                                     {{617, 525, 488}, {}, {true, true, true}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.waves.size()) + " waves " + std::to_string(c.waves[0]));
        // Each wavelength spans 0 .. 1000 and is bright almost everywhere.
        tool_test::Image im = flat(64, 48, 1, int(c.waves.size()), 1, nullptr);
        im.waves = c.waves;
        // The one dark pixel gives the range its lower end, since a fully flat section would have
        // equal minimum and maximum. Among 3072 pixels it hardly changes the mean.
        im.pixel = [](int x, int y, int, int, int, int) { return x == 0 && y == 0 ? 0 : 1000; };
        tool_test::write_image(input_, im);
        std::vector<std::string> args = {input_, movie_};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ASSERT_EQ(reelvane(args).status, 0);
        const Means m = means(movie_, 64, 48);
        ASSERT_EQ(m.size(), 1u);
        for (int k = 0; k < 3; ++k) {
            if (c.lit[size_t(k)])
                EXPECT_GT(m[0][size_t(k)], 200) << k;
            else
                EXPECT_LT(m[0][size_t(k)], 30) << k;
        }
    }
}

TEST_F(Reelvane, MovieFromAJpegListWithoutAShell) {
    // Names with a blank, a quote and a command substitution.
    const std::string folder = dir_.file("my frames '$(touch pwned)");
    // If a shell ever read one of these names, the quote would end its quoting and the
    // substitution would create a file called pwned. The test looks for that file in the work
    // folder and in the frame folder.
    mkdir(folder.c_str(), 0755);
    std::vector<float> planes(size_t(64) * 48 * 3, 100.0f);
    const ScaleSpec record{0, 200, 1};
    const int map[3] = {0, 0, 0};
    // The comment, the blank line and the blanks put after each name must all be ignored: the
    // movie has to come out with exactly the two listed frames.
    std::string list_text = "# frames of a test\n\n";
    for (int i = 0; i < 2; ++i) {
        const std::string frame = folder + "/f'$(touch pwned)" + std::to_string(i) + ".jpg";
        ASSERT_EQ(TBKJPEGSaveFile(frame.c_str(), planes.data(), 0, map, 64, 48, 1, 1, 2, 90,
                                  &record, nullptr, 0, 100),
                  1);
        list_text += frame + "  \n";
    }
    const std::string list = dir_.file("list '$(touch pwned).txt");
    ct_test::write_file(list, list_text);
    // No -Size is given, so the size has to come from the frames themselves, which the "Found file
    // to be" line confirms.
    tool_test::Run r = reelvane({list, movie_, "-InputJPEGList", "-Verbose", "-FrameRate", "5"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Found file to be 64 x 48\n"), std::string::npos) << r.out;
    const Probe p = probe(movie_);
    EXPECT_EQ(p.frames, 2);
    EXPECT_EQ(p.rate, "5/1");
    EXPECT_FALSE(exists(dir_.file("pwned")));
    EXPECT_FALSE(exists(folder + "/pwned"));
    EXPECT_TRUE(exists(folder + "/f'$(touch pwned)0.jpg"));  // listed frames stay

    // A list without any frame leaves nothing to read the size from, and so the run asks for
    // -Size.
    ct_test::write_file(list, "# nothing\n");
    r = reelvane({list, movie_, "-InputJPEGList"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "When using -InputJPEGList you must\nalso specify -Size WxH\n");
    r = reelvane({dir_.file("missing"), movie_, "-InputJPEGList"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Failed to open input file " + dir_.file("missing") + "\n");
}

// Compares the encoder's command line word for word. The recorded text is taken apart from the
// front: the fixed head, the frame pattern, the fixed tail, then the output file and the "---"
// that closes the call.
TEST_F(Reelvane, EncoderArguments) {
    tool_test::write_image(input_, flat(64, 48, 1, 1, 2, [](int, int, int t) { return t; }));
    stub("ffmpeg");
    struct Case {
        std::vector<std::string> args;
        std::string tail;  // the arguments after the frame pattern, up to the movie
        std::string head;  // those before it
    };
    // The movie is written to a private temporary beside the output, which
    // replaces the output when the encoder has succeeded.
    const std::string temporary = dir_.file(".out.mov.part-");
    auto expect_temporary = [&](const std::string& word) {
        EXPECT_EQ(word.rfind(temporary, 0), 0u) << word;
        // The name ends in six characters that differ from run to run, so just its beginning and
        // its length can be checked.
        EXPECT_EQ(word.size(), temporary.size() + 6) << word;
    };
    const std::string head =
        "-y\n-hide_banner\n-loglevel\nquiet\n-f\nimage2\n-vcodec\nmjpeg\n-framerate\n10.00\n"
        "-pattern_type\nglob\n-i\n";
    // -JPEGQuality runs against the encoder's scale, where a lower number is better: 1.0 becomes
    // qscale 2, 0 becomes 33, and the default gives 5. The heads differ too: "-loglevel quiet"
    // appears for QuickTime alone, and MPEG gets no frame rate.
    const std::vector<Case> cases = {
        {{},
         "-vcodec\nprores\n-profile:v\n1\n-qscale:v\n5\n-vendor\nap10\n-pix_fmt\nyuv422p10le\n-"
         "f\nmov\n",
         head},
        {{"-JPEGQuality", "1.0"},
         "-vcodec\nprores\n-profile:v\n1\n-qscale:v\n2\n-vendor\nap10\n-pix_fmt\nyuv422p10le\n-"
         "f\nmov\n",
         head},
        {{"-AVI", "-FrameRate", "7.5", "-JPEGQuality", "0"},
         "-vcodec\nmsmpeg4v2\n-qscale:v\n33\n-pix_fmt\nyuv420p\n-f\navi\n",
         "-y\n-hide_banner\n-f\nimage2\n-vcodec\nmjpeg\n-framerate\n7.50\n-pattern_type\nglob\n-"
         "i\n"},
        {{"-MPEG"},
         "-vcodec\nmpeg1video\n-qscale:v\n5\n-pix_fmt\nyuv420p\n-b:v\n640k\n-f\nmpeg\n",
         "-y\n-hide_banner\n-f\nimage2\n-vcodec\nmjpeg\n-pattern_type\nglob\n-i\n"},
    };
    for (const Case& c : cases) {
        // The stub appends, so the last case's call has to go before the log can start with this
        // one's head.
        std::remove((stubs_ + "/ffmpeg.args").c_str());
        std::vector<std::string> args = {input_, movie_};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const tool_test::Run r = reelvane(args, {stubPath()});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string got = stubArgs("ffmpeg");
        ASSERT_EQ(got.rfind(c.head, 0), 0u) << got;
        const std::vector<std::string> words = lines(got.substr(c.head.size()));
        ASSERT_GE(words.size(), 3u);
        EXPECT_EQ(words[0].rfind("/tmp/", 0), 0u);
        EXPECT_EQ(words[0].substr(words[0].size() - 6), "/*.jpg");
        // The 1 skips the newline after the frame pattern.
        const std::string rest = got.substr(c.head.size() + words[0].size() + 1);
        ASSERT_EQ(rest.rfind(c.tail, 0), 0u) << rest;
        const std::vector<std::string> last = lines(rest.substr(c.tail.size()));
        // Exactly two lines may follow the tail, which also shows that the encoder was called
        // once.
        ASSERT_EQ(last.size(), 2u) << rest;
        expect_temporary(last[0]);
        EXPECT_EQ(last[1], "---");
        EXPECT_EQ(read_file(movie_), "partial\n");  // what the stub wrote, put in place
        EXPECT_FALSE(exists(last[0]));
    }

    // Without ffmpeg, mencoder makes AVI and MPEG movies.
    ct_test::remove_tree(stubs_);
    mkdir(stubs_.c_str(), 0755);
    stub("mencoder");
    // The inherited PATH is left out here; with it a real ffmpeg could be found and preferred to
    // mencoder.
    const std::string only = "PATH=" + stubs_;
    tool_test::Run r = reelvane({input_, movie_, "-AVI", "-FrameRate", "12"}, {only});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> words = lines(stubArgs("mencoder"));
    ASSERT_EQ(words.size(), 10u);
    EXPECT_EQ(words[0].rfind("mf:///tmp/", 0), 0u);
    EXPECT_EQ(words[0].substr(words[0].size() - 6), "/*.jpg");
    expect_temporary(words[4]);
    // The temporary name has been checked and cannot be known beforehand, so a fixed name takes
    // its place and the other words can be compared in one go.
    words[4] = movie_;
    EXPECT_EQ(std::vector<std::string>(words.begin() + 1, words.end()),
              (std::vector<std::string>{"-mf", "fps=12.00", "-o", movie_, "-ovc", "lavc",
                                        "-lavcopts", "vcodec=msmpeg4v2:vqscale=5", "---"}));
    r = reelvane({input_, movie_, "-MPEG"}, {only});
    ASSERT_EQ(r.status, 0) << r.err;
    // The log still holds the AVI call, as the stub appends, so the new codec is searched for
    // instead of comparing the whole text.
    EXPECT_NE(stubArgs("mencoder").find("vcodec=mpeg1video:vqscale=5\n"), std::string::npos);
}

TEST_F(Reelvane, RefusalsAndEncoderFailures) {
    tool_test::write_image(input_, flat(64, 48, 2, 1, 1, [](int z, int, int) { return z; }));
    const std::string status = dir_.file("status");
    // PATH leads to an empty folder, so no encoder is found. QuickTime needs ffmpeg itself, while
    // the message for AVI names mencoder as the other choice.
    tool_test::Run r = reelvane({input_, movie_, "-Quicktime"}, {"PATH=" + empty_});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Quicktime movies cannot be created without the ffmpeg package\n");
    r = reelvane({input_, movie_, "-AVI"}, {"PATH=" + empty_});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err,
              "Movies cannot be created without the ffmpeg\nor mencoder video encoder "
              "package\n");

    // An encoder that fails leaves no movie and the run fails.
    stub("ffmpeg", 1);
    r = reelvane({input_, movie_, "-status_file", status}, {stubPath()});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("reelvane: ffmpeg failed (status 1)\n"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(movie_));
    // After a failure the status file stays, with the last stage reached, whereas a normal end
    // removes it.
    EXPECT_EQ(read_file(status), "90.00\nCreating QuickTime movie from frames...\n");
    // An earlier movie stays as it was, and the encoder's partial file goes.
    ct_test::write_file(movie_, "earlier");
    r = reelvane({input_, movie_}, {stubPath()});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(read_file(movie_), "earlier");
    // The encoder's temporary starts with ".out.mov.", so no entry of the work folder may begin
    // that way once the run is over.
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
        EXPECT_EQ(e.path().filename().string().rfind(".out.mov.", 0), std::string::npos)
            << e.path();
    // The earlier movie has to go, as the cases below expect that no movie exists.
    std::remove(movie_.c_str());

    // A quality outside 0..1 or a frame rate that is not a positive number
    // would reach the frames and the encoder.
    std::remove((stubs_ + "/ffmpeg.args").c_str());
    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{"-JPEGQuality", "1.5"},
                                               {"-JPEGQuality", "-0.1"},
                                               {"-JPEGQuality", "nan"},
                                               {"-JPEGQuality", "high"},
                                               {"-FrameRate", "0"},
                                               {"-FrameRate", "inf"},
                                               {"-FrameRate", "ten"}}) {
        std::vector<std::string> args = {input_, movie_};
        args.insert(args.end(), bad.begin(), bad.end());
        r = reelvane(args, {stubPath()});
        // Bad option values end with 1, like the unknown option and the absent output name below.
        // A missing encoder, a failing one or an unreadable input ends with 255.
        EXPECT_EQ(r.status, 1) << bad[0] << " " << bad[1];
        EXPECT_NE(r.err.find(bad[0] + " " + bad[1] + ":"), std::string::npos) << r.err;
        EXPECT_FALSE(exists(movie_));
    }
    // The log was removed before the loop, so its absence shows that none of the refused runs got
    // as far as the encoder.
    EXPECT_FALSE(exists(stubs_ + "/ffmpeg.args"));

    r = reelvane({input_, movie_, "-Bogus"});
    EXPECT_EQ(r.status, 1);
    // The usage text goes to standard output, while the other messages checked in this test go to
    // standard error.
    EXPECT_EQ(r.out.rfind("Unrecognized command line arguments\nusage: ", 0), 0u);
    r = reelvane({input_});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("-InputJPEGList is used."), std::string::npos);
    r = reelvane({dir_.file("missing.img"), movie_});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("Failed to open input file " + dir_.file("missing.img") + "\n"),
              std::string::npos);
}

// ffmpeg on PATH but at none of the places the encoder is taken from, and
// a frame folder that cannot be made: each run fails with 255, leaving no
// movie and no frames.
TEST_F(Reelvane, MissingFfmpegAndUnmakeableFrameFolderFail) {
    tool_test::write_image(input_, flat(64, 48, 2, 1, 1, [](int z, int, int) { return z; }));
    stub("ffmpeg");
    // CT_BASE names an empty folder, and the mounts cover the three system paths in the child's
    // namespace alone. The stub on PATH is then the one ffmpeg left to find. -Verbose is needed
    // because the frame folder's name is known only from the output.
    tool_test::Run r = runIsolated(
        dir_.path(), {input_, movie_, "-Verbose"}, {"PATH=" + stubs_, "CT_BASE=" + empty_}, [] {
            return hide("/usr/local/bin/ffmpeg") && hide("/usr/bin/ffmpeg") && hide("/bin/ffmpeg");
        });
    // Some systems, containers among them, refuse new namespaces; that says nothing about
    // reelvane, so the test is skipped rather than failed.
    if (r.status == kNoNamespace) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_EQ(r.err, "Could not find ffmpeg executable\n");
    const std::string folder = frameFolder(r.out);
    ASSERT_FALSE(folder.empty()) << r.out;
    EXPECT_FALSE(exists(folder)) << folder;
    EXPECT_FALSE(exists(stubs_ + "/ffmpeg.args"));  // the stub on PATH is not the encoder
    EXPECT_FALSE(exists(movie_));

    // /tmp read-only, for root too: the folder cannot be made.
    r = runIsolated(dir_.path(), {input_, movie_}, {}, [] { return readOnly("/tmp"); });
    // Asked again because this run prepares different mounts: the first may have worked where the
    // read-only one is refused.
    if (r.status == kNoNamespace) GTEST_SKIP() << "no read-only mount here";
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_EQ(r.err.rfind("Could not create the frame folder /tmp/", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(": Read-only file system\n"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(movie_));
}

// A run ended by a signal once its frames are made removes them with their
// folder, and leaves no movie.
TEST_F(Reelvane, SignalRemovesTheFrameFolder) {
    tool_test::write_image(input_, flat(64, 48, 3, 1, 1, [](int z, int, int) { return z; }));
    const std::string status = dir_.file("status");
    // The text looked for in the status file is the stage that begins once the frames are written,
    // so the run has a filled frame folder to clean up when SIGQUIT arrives.
    const tool_test::Run r = tool_test::cancel_at(
        dir_.path(), "reelvane", {input_, movie_, "-status_file", status, "-verbose"}, status,
        "Creating QuickTime movie from frames...", SIGQUIT);
    EXPECT_EQ(r.status, 255) << r.err;
    const size_t at = r.out.find("Creating /tmp/");
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string frame = r.out.substr(at + 9, r.out.find('\n', at) - at - 9);
    const std::string folder = frame.substr(0, frame.rfind('/'));
    EXPECT_FALSE(exists(frame));
    EXPECT_FALSE(exists(folder)) << folder;
    EXPECT_FALSE(exists(movie_));
    // The status file is kept after a signal, its progress set back to 0.00, so that whoever
    // watches it can tell this end from a normal one.
    EXPECT_EQ(read_file(status).rfind("0.00\nMovie Creation Failed or was terminated.", 0), 0u);
}

// A run ended while its encoder runs ends the encoder too, even one that
// ignores termination, and its frames lie in the suite's temporary folder
// (LV_TMP), which the end leaves empty. A header whose counts do not fit
// its file is refused before a frame is made.
TEST_F(Reelvane, TerminationEndsTheEncoderAndItsFrames) {
    tool_test::write_image(input_, flat(64, 48, 2, 1, 1, [](int z, int, int) { return z; }));
    const std::string lv_tmp = dir_.file("lvtmp"), pid_file = dir_.file("encoder.pid");
    mkdir(lv_tmp.c_str(), 0755);
    // Signals ignored through trap stay ignored across exec, so the sleep cannot be ended by TERM,
    // INT, QUIT or HUP, and SIGKILL is what remains. exec also keeps the process id, so $$ is the
    // id of the sleep. The id is written under another name and then moved, so pid_file is
    // complete as soon as it exists.
    ct_test::write_file(stubs_ + "/ffmpeg", "#!/bin/sh\ntrap '' TERM INT QUIT HUP\necho $$ > '" +
                                                pid_file + ".part'\nmv '" + pid_file + ".part' '" +
                                                pid_file + "'\nexec sleep 600\n");
    chmod((stubs_ + "/ffmpeg").c_str(), 0755);
    // The stub is the install base's encoder: <base>/bin/x86_64/ffmpeg.
    const std::string base = dir_.file("base");
    std::filesystem::create_directories(base + "/bin/x86_64");
    ASSERT_EQ(symlink((stubs_ + "/ffmpeg").c_str(), (base + "/bin/x86_64/ffmpeg").c_str()), 0);
    std::vector<std::string> argv{tool_test::program("reelvane"), input_, movie_};
    const std::vector<std::string> env{stubPath(), "CT_BASE=" + base, "LV_TMP=" + lv_tmp};
    // The run is forked here, not started through the fixture's helper, because the test has to
    // act while the encoder is still at work.
    std::fflush(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        ct_test::end_with_parent(parent);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        for (const std::string& entry : env) putenv(strdup(entry.c_str()));
        std::vector<char*> list;
        for (std::string& a : argv) list.push_back(a.data());
        list.push_back(nullptr);
        execv(list[0], list.data());
        _exit(127);
    }
    // Once the stub has written its id, the frames are made and the encoder is running, which is
    // the state the signal must meet.
    ASSERT_TRUE(ct_test::wait_until([&] { return exists(pid_file); }, std::chrono::seconds(30)));
    const pid_t encoder = pid_t(std::atoi(read_file(pid_file).c_str()));
    // Also guards the kill calls below: an id of 0 would address the test's own process group, and
    // a negative one other processes.
    ASSERT_GT(encoder, 0);
    // Frames made: one folder under LV_TMP.
    int folders = 0;
    for (const auto& e : std::filesystem::directory_iterator(lv_tmp)) folders += e.is_directory();
    EXPECT_EQ(folders, 1);
    kill(pid, SIGTERM);
    const int status = ct_test::wait_child(pid, std::chrono::seconds(30));
    // The run must catch SIGTERM and exit by itself with 255; dying of the signal would skip the
    // clean-up.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 255);
    // Signal 0 delivers nothing and just tests whether the process exists. A zombie still counts
    // as existing, so the encoder must be ended and reaped by now, with no further waiting.
    EXPECT_EQ(kill(encoder, 0), -1) << "the encoder outlived the run";
    // Keeps a failed test from leaving a sleep of ten minutes behind.
    if (kill(encoder, 0) == 0) kill(encoder, SIGKILL);
    EXPECT_TRUE(std::filesystem::is_empty(lv_tmp));
    EXPECT_FALSE(exists(movie_));

    // Three time points claimed by two sections: no frame folder is made.
    std::fstream f(input_, std::ios::in | std::ios::out | std::ios::binary);
    // The file is opened for reading and writing without truncation, so just the four bytes at
    // offset 852 change and the two sections stay as they were written.
    const int32_t times = 3;
    f.seekp(852);
    f.write(reinterpret_cast<const char*>(&times), sizeof times);
    f.close();
    const tool_test::Run r = reelvane({input_, movie_}, env);
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("Failed to open input file " + input_ +
                         "\nThe header claims 1 wavelengths x 3 time points"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(lv_tmp));
}

// Whether the process is gone (or only waits to be reaped).
bool ended(pid_t pid) {
    // The line reads like "42 (sleep) Z 1 ...". The name in brackets may itself hold blanks or
    // brackets, so the state is looked for after the last ")". Text without a bracket, as when the
    // process has no entry any more, counts as ended.
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || stat.compare(close + 1, 3, " Z ") == 0;
}

// A run killed outright while its encoder runs takes the encoder with it;
// its frame folder stays in LV_TMP until the next run, which removes it and
// leaves alone what is not a killed run's: a folder of other files, a folder
// still empty.
TEST_F(Reelvane, KilledRunsEncoderEndsAndItsFramesGoWithTheNextRun) {
    tool_test::write_image(input_, flat(64, 48, 2, 1, 1, [](int z, int, int) { return z; }));
    const std::string lv_tmp = dir_.file("lvtmp"), pid_file = dir_.file("encoder.pid");
    mkdir(lv_tmp.c_str(), 0755);
    // Both names have the shape of a frame folder's, ten digits and six more characters, so the
    // name alone must not decide what is removed: one folder holds a foreign file, the other
    // nothing.
    const std::string other = lv_tmp + "/1767225600abcdef", empty = lv_tmp + "/1767225600ghijkl";
    mkdir(other.c_str(), 0755);
    mkdir(empty.c_str(), 0755);
    ct_test::write_file(other + "/notes.txt", "someone's");
    // A killed run's folder whose six characters begin with digits: the
    // first run below removes it.
    const std::string stale = lv_tmp + "/176722560012ab3c";
    mkdir(stale.c_str(), 0700);
    ct_test::write_file(stale + "/Frame00000.jpg", "frame");
    // No signals are ignored here, unlike in the termination test. SIGKILL gives the run no chance
    // to end its encoder, so the encoder's end has to be arranged before the run is killed.
    ct_test::write_file(stubs_ + "/ffmpeg", "#!/bin/sh\necho $$ > '" + pid_file + ".part'\nmv '" +
                                                pid_file + ".part' '" + pid_file +
                                                "'\nexec sleep 600\n");
    chmod((stubs_ + "/ffmpeg").c_str(), 0755);
    const std::string base = dir_.file("base");
    std::filesystem::create_directories(base + "/bin/x86_64");
    ASSERT_EQ(symlink((stubs_ + "/ffmpeg").c_str(), (base + "/bin/x86_64/ffmpeg").c_str()), 0);
    std::vector<std::string> argv{tool_test::program("reelvane"), input_, movie_};
    const std::vector<std::string> env{stubPath(), "CT_BASE=" + base, "LV_TMP=" + lv_tmp};
    std::fflush(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        ct_test::end_with_parent(parent);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        for (const std::string& entry : env) putenv(strdup(entry.c_str()));
        std::vector<char*> list;
        for (std::string& a : argv) list.push_back(a.data());
        list.push_back(nullptr);
        execv(list[0], list.data());
        _exit(127);
    }
    ASSERT_TRUE(ct_test::wait_until([&] { return exists(pid_file); }, std::chrono::seconds(30)));
    const pid_t encoder = pid_t(std::atoi(read_file(pid_file).c_str()));
    ASSERT_GT(encoder, 0);
    kill(pid, SIGKILL);
    const int status = ct_test::wait_child(pid, std::chrono::seconds(30));
    // Confirms that the run died of the signal and so could not clean up after itself.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    // Waits, because the encoder ends separately from the run. ended() accepts a zombie, since the
    // orphan is reaped by another process at a time the test does not control.
    EXPECT_TRUE(ct_test::wait_until([&] { return ended(encoder); }, std::chrono::seconds(30)))
        << "the encoder outlived the run";
    if (!ended(encoder)) kill(encoder, SIGKILL);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(lv_tmp)) left.push_back(e.path());
    EXPECT_EQ(left.size(), 3u);  // the killed run's, beside the two kept
    EXPECT_FALSE(exists(stale));

    // The link under base leads to this path, so the next run gets an encoder that finishes at
    // once instead of the sleeping one.
    stub("ffmpeg");
    const tool_test::Run r = reelvane({input_, movie_}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    left.clear();
    for (const auto& e : std::filesystem::directory_iterator(lv_tmp)) left.push_back(e.path());
    // A directory is listed in no fixed order. Sorted, "...abcdef" comes before "...ghijkl", which
    // is the order compared below. The finished run's own frame folder must be gone as well.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{other, empty}));
}

TEST_F(Reelvane, StampsThroughMogrify) {
    tool_test::Image im = flat(192, 96, 3, 1, 1, [](int z, int, int) { return z; });
    im.dx = im.dy = 0.1f;
    tool_test::write_image(input_, im);
    // Created without output, because mogrify changes a file in place: its last argument is the
    // frame, and writing to it would destroy the JPEG that the encoder reads next.
    stub("mogrify", 0, false);
    ASSERT_EQ(reelvane({input_, movie_, "-Annotate", "-ScaleBar"}, {stubPath()}).status, 0);
    std::vector<std::string> calls;
    for (const std::string& line : lines(stubArgs("mogrify"))) {
        // Each "---" opens a new entry, so one empty entry is left over after the last call and is
        // popped below. The lines a, ---, b, --- give "a|", "b|" and "".
        if (calls.empty() || line == "---") calls.emplace_back();
        if (line != "---") calls.back() += line + "|";
    }
    calls.pop_back();
    ASSERT_EQ(calls.size(), 3u);
    // Grey frames: the bar stays within 150 pixels of 0.1 um, 15 um long.
    const std::string words =
        "-fill|white|-pointsize|16|-colorspace|YCbCr|-font|Helvetica|-draw|text 10,86 \"Z=  2\"|"
        "-draw|text 77,58 \"15\"|-stroke|white|-strokewidth|3|-draw|line 10,62 160,62|";
    // The second call belongs to the second section, hence "Z=  2" and Frame00001. The bar runs
    // from x = 10 to 160, and 150 pixels of 0.1 um make the 15 of its label. The text's y of 86 is
    // the height of 96 less 10.
    EXPECT_EQ(calls[1].substr(0, words.size()), words);
    EXPECT_NE(calls[1].find("/Frame00001.jpg|"), std::string::npos);

    // Time stamps from the extended header; one Z section gives "T=" alone.
    struct Case {
        int nz, nt;
        std::vector<std::string> texts;
    };
    const std::vector<Case> cases = {{2,
                                      2,
                                      {"Z=  1 T=-00:00:01.250", "Z=  2 T=-00:00:01.250",
                                       "Z=  1 T=01:01:01.500", "Z=  2 T=01:01:01.500"}},
                                     {1, 2, {"T=-00:00:01.250", "T=01:01:01.500"}}};
    for (const Case& c : cases) {
        im = flat(64, 48, c.nz, 1, c.nt, [](int, int, int) { return 1; });
        im.ext_type = 3;
        // Code 1 supplies the times, in seconds: -1.25 is stamped "-00:00:01.250", and 3661.5,
        // which is 3600 + 60 + 1.5, is stamped "01:01:01.500".
        im.ext_value = [](int code, int, int, int t, int) {
            return code == 1 ? (t == 0 ? -1.25 : 3661.5) : 0.0;
        };
        tool_test::write_image(input_, im);
        std::remove((stubs_ + "/mogrify.args").c_str());
        ASSERT_EQ(reelvane({input_, movie_, "-Annotate"}, {stubPath()}).status, 0);
        std::vector<std::string> texts;
        // With a height of 48 the stamp sits at y = 38. The prefix up to the opening quote has 12
        // characters, and taking size - 13 also drops the closing quote.
        for (const std::string& line : lines(stubArgs("mogrify")))
            if (line.rfind("text 10,38 \"", 0) == 0)
                texts.push_back(line.substr(12, line.size() - 13));
        EXPECT_EQ(texts, c.texts);
    }

    // The real mogrify: white text in the black frame's text box.
    tool_test::write_image(input_, flat(192, 96, 2, 1, 1, [](int, int, int) { return 0; }));
    // No stub path is passed, so mogrify and the encoder both come from the inherited PATH.
    ASSERT_EQ(reelvane({input_, movie_, "-Annotate", "-AVI"}).status, 0);
    const auto frames = decode(movie_, 192, 96);
    ASSERT_EQ(frames.size(), 2u);
    int bright_in_box = 0, bright_elsewhere = 0;
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 192; ++x) {
            // The text starts at x = 10 on a baseline at y = 86 and is 16 points high; the box
            // leaves some room around it for differences between fonts.
            const bool box = y >= 66 && y <= 90 && x >= 8 && x <= 90;
            // Red is enough, as white text on black has equal channels. The pixel at (x, y) starts
            // at byte (y * 192 + x) * 3 of the first frame.
            const bool bright = frames[0][(size_t(y) * 192 + size_t(x)) * 3] > 128;
            (box ? bright_in_box : bright_elsewhere) += bright;
        }
    // The number of bright pixels depends on the font, so a low bound stands for "there is text".
    // Outside the box not one may be bright, which also catches a stamp in the wrong place.
    EXPECT_GT(bright_in_box, 20);
    EXPECT_EQ(bright_elsewhere, 0);
}

}  // namespace
