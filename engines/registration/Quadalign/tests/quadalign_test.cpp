// Quadalign end to end: command line, runs on generated bead images, the
// status file and signals, and the quality of the map against the known
// distortion.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <random>

#include "bead_image.hpp"
#include "ct_test/process.hpp"
#include "ct_test/unprivileged.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "registration/warp_map.hpp"

using math::Matrix;

namespace {

// CT_STAGE must be set, since a std::string cannot be built from the null pointer getenv returns
// otherwise.
std::string program() {
    return std::string(std::getenv("CT_STAGE")) + "/bin/x86_64/Quadalign";
}

struct RunResult {
    int status;
    std::string out, err;
};

// Runs Quadalign with the arguments; standard output and error apart.
RunResult quadalign(const ct_test::WorkDir& dir, std::vector<std::string> args) {
    // The program path is both the file to execute and argv[0], which the usage text repeats.
    args.insert(args.begin(), program());
    const std::string out = dir.file("out.log"), err = dir.file("err.log");
    // The logs of an earlier run in the same folder go first, so they cannot be read as the output
    // of this one.
    std::remove(out.c_str());
    std::remove(err.c_str());
    pid_t pid = fork();
    if (pid == 0) {
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, 1);
        dup2(e, 2);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // _exit leaves the child without running the exit handlers or flushing the buffers it
        // inherited from the test process. The code 127 marks a program that could not be started.
        _exit(127);
    }
    int ws = ct_test::wait_child(pid, std::chrono::seconds(120));
    // A run ended by a signal has no exit code and is reported as -1, which matches none of the
    // expected codes.
    RunResult r{WIFEXITED(ws) ? WEXITSTATUS(ws) : -1, ct_test::read_file(out),
                ct_test::read_file(err)};
    return r;
}

// Must equal the text of printUsage character by character, because the command-line test compares
// the whole output. The %s takes the program path.
const char* kUsage =
    "Usage: %s inputCalibrationFile outputCalibrationFile\n"
    "\t[ -statusFile pathStatusFile ]\n"
    "\t[ -channel cal_channel_index ]\n"
    "\t[ -diag ]\n"
    "\t[ -verbose ]\n";

std::string usage(const std::string& message) {
    char text[512];
    std::snprintf(text, sizeof text, kUsage, program().c_str());
    return "Error: " + message + "\n" + text;
}

// A small image: one plane per channel with beads on a grid shifted per
// channel.
void small_image(const std::string& path, std::vector<double> waves, int size = 128, int rows = 0,
                 std::vector<bool> flat = {}) {
    // The fixed seed gives the same noise in each run, so results can be repeated.
    std::mt19937 gen(9);
    std::vector<beads::Channel> ch;
    for (size_t w = 0; w < waves.size(); ++w) {
        beads::Channel c{waves[w], {}};
        auto truth = beads::grid(size, 18, 10, 8);
        // Channel w lies 0.3 w rows further down and 0.2 w columns further left than channel 0;
        // for the third channel that is 0.6 and 0.4 pixels.
        for (auto& b : truth) b.row += 0.3 * double(w), b.col -= 0.2 * double(w);
        beads::Spots spots;
        Matrix m = beads::render(size, truth, spots, gen);
        // A constant plane has no bead to find and no sharpness to compare. Channels beyond the
        // end of flat are left as rendered.
        if (w < flat.size() && flat[w]) m.setConstant(250);
        // eval() makes a copy first; without it m would be resized while topRows still refers to
        // its data.
        if (rows) m = m.topRows(rows).eval();
        c.planes = {m};
        ch.push_back(c);
    }
    // A failed ASSERT leaves only this helper; the calling test goes on with its next statement.
    ASSERT_EQ(beads::write(path, size, rows ? rows : size, ch), 0);
}

}  // namespace

TEST(QuadalignCommandLine, Arguments) {
    ct_test::WorkDir dir("qcl");
    const std::string in = dir.file("beads.img"), out = dir.file("map.txt");
    small_image(in, {528});
    // The first two cases lie just outside the accepted count, with argc 2 and 10. In the seventh,
    // "stray.img" is ignored and "abc" is read as channel 0. The last two show that flags are
    // recognised by their second letter, as in "-diagnostics", "-vv" and "-debug".
    struct Case {
        std::vector<std::string> args;
        std::string printed;  // "" : a run; its opening line is checked
        int status;
        const char* also = nullptr;  // a line a run prints
    } cases[] = {
        {{in}, usage("Invalid number of arguments"), 1},
        {{in, out, "a", "b", "c", "d", "e", "f", "g"}, usage("Invalid number of arguments"), 1},
        {{in, out, "-statusFile"}, usage("statusFile Missing Argument"), 1},
        {{in, out, "-channel"}, usage("channel Missing Argument"), 1},
        {{in, out, "-x"}, usage("Invalid Argument"), 1},
        {{in, out, "-"}, usage("Invalid Argument"), 1},
        {{in, out, "stray.img", "-channel", "abc"}, "", 0, "Using Channel: 528 (0)\n"},
        {{in, out, "-diagnostics", "-vv"}, "", 0, "create4c: saving map file: "},
        {{in, out, "-debug", "-channel", "0", "-v"}, "", 0, "create4c: process complete: "},
    };
    for (const Case& c : cases) {
        RunResult r = quadalign(dir, c.args);
        EXPECT_EQ(r.status, c.status) << c.args.size() << r.out;
        if (!c.printed.empty()) {
            // The whole output is compared, so a rejected command line prints its error and usage
            // and nothing else, not even the opening line of a run.
            EXPECT_EQ(r.out, c.printed);
        } else {
            // rfind with position 0 can match only at the start, so this tests how the output
            // begins.
            EXPECT_EQ(r.out.rfind("Calibration Started\nLV Input file Opened\n", 0), 0u) << r.out;
            EXPECT_NE(r.out.find(c.also), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("Calibration Completed\n\n"), std::string::npos);
        }
    }
}

TEST(QuadalignRun, InputsAndOutputs) {
    ct_test::WorkDir dir("qrun");
    const std::string one = dir.file("one.img"), two = dir.file("two.img");
    const std::string dup = dir.file("dup.img");
    const std::string oblong = dir.file("oblong.img"), flat = dir.file("flat.img");
    small_image(one, {528});
    small_image(two, {528, 605});
    // The third channel repeats the reference wavelength 528, and its map is expected to list 605
    // alone.
    small_image(dup, {528, 605, 528});
    small_image(oblong, {528}, 512, 500);
    small_image(flat, {528, 605}, 128, 0, {false, true});
    ct_test::write_file(dir.file("text.img"), "not an image\n");

    // An empty channel list means a map without corrections, unlike {-1}. The oblong case also
    // passes channel 9 and still expects the message about the shape, so the shape is checked
    // before the index. In the derived name case the output "-" puts the map beside the input,
    // with "lv" replaced by "_528_ref_dewarp.txt".
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string printed;
        std::vector<int> channels;  // of the written map; {-1}: no map
        std::string map = "map.txt";
    } cases[] = {
        {"one wavelength", {one, "map.txt"}, 0, "Using Channel: 528 (0)\n", {}},
        {"channel 6", {two, "map.txt", "-channel", "6"}, 1, "Invalid Channel Index (6)\n", {-1}},
        {"channel beyond the wavelengths",
         {two, "map.txt", "-channel", "3"},
         1,
         "Invalid Channel Index (3)\n",
         {-1}},
        {"negative channel",
         {two, "map.txt", "-channel", "-1"},
         1,
         "Invalid Channel Index (-1)\n",
         {-1}},
        {"not square",
         {oblong, "map.txt", "-channel", "9"},
         1,
         "Calibration File not Square (512, 500)\n",
         {-1}},
        {"unreadable",
         {dir.file("text.img"), "map.txt"},
         1,
         "Could not open \"" + dir.file("text.img") + "\" for reading\n\n",
         {-1}},
        {"derived name",
         {dir.file("beads.lv"), "-"},
         0,
         "",
         {605},
         dir.file("beads._528_ref_dewarp.txt")},
        {"same wavelength skipped", {dup, "map.txt"}, 0, "", {605}},
        {"flat channel",
         {flat, "map.txt"},
         101,
         "create4c: no usable focal plane in channel 1\n",
         {605}},
    };
    small_image(dir.file("beads.lv"), {528, 605});
    for (Case& c : cases) {
        // Relative names are placed in the test folder. The argument "map.txt" is then replaced by
        // the same full path, while "-" is passed on as it is.
        std::string map = c.map[0] == '/' ? c.map : dir.file(c.map);
        if (c.args[1] == "map.txt") c.args[1] = map;
        // Nearly all cases share one map name, so a map left by the case before would pass for the
        // result of this one.
        std::remove(map.c_str());
        RunResult r = quadalign(dir, c.args);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find(c.printed), std::string::npos) << c.name << "\n" << r.out;
        // This text goes to standard error while the program's own message is on standard output,
        // which is why quadalign keeps the two apart.
        if (std::string(c.name) == "unreadable") {
            EXPECT_NE(r.err.find("LVIMG "), std::string::npos) << r.err;
        }
        // A rejected input leaves no map and never reports completion. There is nothing to load,
        // so the checks of the map are skipped.
        if (c.channels == std::vector<int>{-1}) {
            EXPECT_NE(access(map.c_str(), F_OK), 0) << c.name;
            EXPECT_EQ(r.out.find("Calibration Completed"), std::string::npos) << c.name;
            continue;
        }
        DataMap m;
        ASSERT_TRUE(loadmap(map, m)) << c.name;
        EXPECT_EQ(m.refChannel, 528) << c.name;
        EXPECT_EQ(m.mapSize, 128);
        EXPECT_EQ(m.mapPixelSize, 65);
        EXPECT_EQ(m.channels, c.channels) << c.name;
        if (std::string(c.name) == "one wavelength") {
            // With only the reference wavelength the map is just these three lines, so the file
            // can be compared whole.
            EXPECT_EQ(ct_test::read_file(map), "ref_channel=528\nmapSize=128\nmapPixelSize=65\n");
        }
        if (std::string(c.name) == "flat channel") {
            // The channel stays in the map with a correction that holds no pairs; centres are
            // stored one per column. The run ends with 101 but still writes the file.
            ASSERT_EQ(m.corrections.size(), 1u);
            EXPECT_EQ(m.corrections[0].refCentres.cols(), 0);
        }
        if (std::string(c.name) == "same wavelength skipped" ||
            std::string(c.name) == "derived name") {
            ASSERT_EQ(m.corrections.size(), 1u);
            // Finding the channel listed is not enough: the correction must hold real pairs, here
            // more than ten.
            EXPECT_GT(m.corrections[0].refCentres.cols(), 10);
        }
    }

    {
        // The folder does not exist, so the run can fail only when it comes to write the map. It
        // must then end with 1, quote the path with the system's reason, and not claim completion.
        const std::string missing = dir.file("no/such/map.txt");
        RunResult r = quadalign(dir, {two, missing});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("create4c: could not write map file \"" + missing +
                             "\": No such file or directory\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("Calibration Completed"), std::string::npos);
    }
}

TEST(QuadalignRun, UnwritableFolderWritesNoMap) {
    // Permission bits do not stop the superuser, so the case means something only when the program
    // runs as another user.
    if (!ct_test::can_run_unprivileged()) GTEST_SKIP() << "no unprivileged user";
    const std::string shared = ct_test::make_shared_folder("qlock");
    const std::string in = shared + "/two.img", locked = shared + "/locked";
    const std::string logs = shared + "/logs", map = locked + "/map.txt";
    small_image(in, {528, 605});
    chmod(in.c_str(), 0644);
    // The other user can enter and read this folder but cannot create a file in it. The input was
    // made readable for all above for the same reason.
    mkdir(locked.c_str(), 0755);
    mkdir(logs.c_str(), 0777);
    // The mode given to mkdir is reduced by the umask, so it is set again; the other user must be
    // able to create the log here.
    chmod(logs.c_str(), 0777);
    const std::string log = logs + "/run.log";
    int status = ct_test::run_unprivileged([&] {
        return ct_test::run_program({program(), in, map}, log);
    });
    const std::string out = ct_test::read_file(log);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("create4c: could not write map file \"" + map + "\": Permission denied\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Calibration Completed"), std::string::npos);
    EXPECT_NE(access(map.c_str(), F_OK), 0);
    ct_test::remove_tree(shared);
}

namespace {

// The messages written to a status FIFO, in order. A writer may open the
// FIFO again before this end has seen it close, so messages are split at
// their "<percent>\n" heads.
class StatusReader {
  public:
    // The read end is opened without blocking, so the constructor returns even if no writer has
    // opened the FIFO yet.
    explicit StatusReader(std::string fifo) : fifo_(std::move(fifo)) { reopen(); }
    ~StatusReader() { close(); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Hands out a message only when it is known to be complete: a second head has arrived, or the
    // writer has closed. From "0.00\nCalibration Started10.00\nChannel" it returns the part before
    // "10.00" and keeps the rest. Without any data for 60 seconds it gives up and returns nothing.
    std::optional<std::string> next() {
        for (;;) {
            std::vector<size_t> heads = find_heads();
            if (heads.size() >= 2 || (heads.size() == 1 && ended_)) {
                const size_t end = heads.size() >= 2 ? heads[1] : buffer_.size();
                std::string m = buffer_.substr(0, end);
                buffer_.erase(0, end);
                return m;
            }
            // After the last writer has closed, the old descriptor keeps reporting end of file at
            // once and the loop would spin. A newly opened one waits in poll for the next writer.
            if (ended_) reopen();
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 60000) <= 0) return std::nullopt;
            char buf[512];
            ssize_t n = read(fd_, buf, sizeof buf);
            if (n > 0) buffer_.append(buf, size_t(n));
            // Only a read of 0 bytes means that the writers have closed; a failed read returns -1
            // and leaves the message open.
            ended_ = n == 0;
        }
    }

  private:
    // The new end opens before the old one closes: a FIFO drops what is
    // written while no reader has it open, which a writer opening again
    // right after the last close would otherwise hit.
    void reopen() {
        // Non-blocking for the same reason as in the constructor, as there may be no writer at
        // this moment.
        const int fd = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
        close();
        fd_ = fd;
        ended_ = false;
    }
    // Returns the offsets where a message begins: digits, a point, two digits and a newline.
    // Wavelengths such as 605 inside a message do not match, since no point follows them.
    std::vector<size_t> find_heads() const {
        std::vector<size_t> heads;
        for (size_t i = 0; i < buffer_.size(); ++i) {
            // Only the first digit of a number can start a head; otherwise "10.00" would be found
            // a second time as "0.00".
            if (i > 0 && std::isdigit((unsigned char)buffer_[i - 1])) continue;
            size_t j = i;
            while (j < buffer_.size() && std::isdigit((unsigned char)buffer_[j])) ++j;
            // A head whose newline has not arrived yet is passed over. It stays in the buffer and
            // is recognised after the next read.
            if (j == i || j + 3 >= buffer_.size() + 0) continue;
            if (buffer_[j] == '.' && std::isdigit((unsigned char)buffer_[j + 1]) &&
                std::isdigit((unsigned char)buffer_[j + 2]) && j + 3 < buffer_.size() &&
                buffer_[j + 3] == '\n')
                heads.push_back(i);
        }
        return heads;
    }
    std::string fifo_, buffer_;
    int fd_ = -1;
    bool ended_ = false;
};

// Like quadalign, but returns while the program is still running and sends both streams to one
// log. The caller must collect the process with wait_child.
pid_t start(const ct_test::WorkDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), program());
    const std::string out = dir.file("out.log");
    pid_t pid = fork();
    if (pid == 0) {
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, 1);
        dup2(o, 2);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

}  // namespace

TEST(QuadalignStatus, EveryStepInOrderThroughAFifo) {
    ct_test::WorkDir dir("qfifo");
    const std::string in = dir.file("four.img"), fifo = dir.file("status"), map = dir.file("m.txt");
    small_image(in, {528, 605, 670, 700});
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    pid_t pid = start(dir, {in, map, "-statusFile", fifo});
    // The list holds the exact messages in order: the start, four steps for each channel other
    // than the reference 528, and the end.
    std::vector<std::string> expected = {"0.00\nCalibration Started"};
    int percent = 10;
    for (int w : {605, 670, 700})
        for (const char* step : {"Processing Channels", "Locate Reference Peaks",
                                 "Locate Warped Peaks", "Matching Peaks"}) {
            expected.push_back(std::to_string(percent) + ".00\nChannel : " + std::to_string(w) +
                               " " + step);
            // Twelve steps share 84 percent, 7 each, and so run from 10 to 87. With a single
            // channel to align, as in the termination test, four steps share the same 84 and lie
            // 21 apart.
            percent += 7;
        }
    expected.push_back("100.00\nCalibration Completed");
    StatusReader reader(fifo);
    for (const std::string& e : expected) {
        auto got = reader.next();
        ASSERT_TRUE(got.has_value()) << e;
        // Comparing message by message shows a lost, repeated or merged update at the place where
        // it happens.
        EXPECT_EQ(*got, e);
    }
    EXPECT_EQ(WEXITSTATUS(ct_test::wait_child(pid)), 0);
}

TEST(QuadalignStatus, TerminationKeepsAnOlderMap) {
    ct_test::WorkDir dir("qterm");
    const std::string in = dir.file("two.img"), fifo = dir.file("status"), map = dir.file("m.txt");
    small_image(in, {528, 605});
    // Stands for the result of an earlier run, which must survive when this one is stopped before
    // it has a map to write.
    ct_test::write_file(map, "older map\n");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    pid_t pid = start(dir, {in, map, "-statusFile", fifo});
    {
        // This reader lives only in the inner block. Its destructor closes the FIFO, so no one is
        // reading when the signal is sent.
        StatusReader reader(fifo);
        for (const char* e :
             {"0.00\nCalibration Started", "10.00\nChannel : 605 Processing Channels",
              "31.00\nChannel : 605 Locate Reference Peaks"}) {
            auto got = reader.next();
            ASSERT_TRUE(got.has_value()) << e;
            EXPECT_EQ(*got, e);
        }
    }
    // Unread, the FIFO holds the run at its next status write (the warped
    // search or, when that was already on its way, the pairing).
    kill(pid, SIGTERM);
    // Reading again lets the stopped run deliver its pending update and then its last message.
    StatusReader reader(fifo);
    std::vector<std::string> after;
    // Ends at the termination message, or when next() gives up after its 60 seconds; the check on
    // the last entry then tells the two apart.
    while (auto m = reader.next()) {
        after.push_back(*m);
        if (*m == "0.00\nCalibration failed or was terminated. Output removed.") break;
    }
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back(), "0.00\nCalibration failed or was terminated. Output removed.");
    // At most one step message may come before the termination message, namely the one already on
    // its way when the signal arrived.
    EXPECT_LE(after.size(), 2u);
    for (size_t i = 0; i + 1 < after.size(); ++i)
        EXPECT_TRUE(after[i] == "52.00\nChannel : 605 Locate Warped Peaks" ||
                    after[i] == "73.00\nChannel : 605 Matching Peaks")
            << after[i];
    int ws = ct_test::wait_child(pid);
    // The signal must lead to an orderly exit with the code 1 from the termination table, not to a
    // death by the signal itself.
    EXPECT_TRUE(WIFEXITED(ws));
    EXPECT_EQ(WEXITSTATUS(ws), 1);
    // The message speaks of removed output, yet a map that this run did not write must keep its
    // content.
    EXPECT_EQ(ct_test::read_file(map), "older map\n");

    // Without a status file nothing but the map is written.
    ct_test::WorkDir quiet("qquiet");
    const std::string img = quiet.file("two.img");
    small_image(img, {528, 605});
    RunResult r = quadalign(quiet, {img, quiet.file("m.txt")});
    EXPECT_EQ(r.status, 0);
    int entries = 0;
    for (const char* name : {"two.img", "m.txt", "out.log", "err.log"})
        entries += access(quiet.file(name).c_str(), F_OK) == 0;
    EXPECT_EQ(entries, 4);
    std::string listing;
    ct_test::run_program({"/bin/ls", "-A", quiet.path()}, quiet.file("ls.txt"));
    listing = ct_test::read_file(quiet.file("ls.txt"));
    // The listing names ls.txt too, since that file is created to receive the output before ls
    // reads the folder. Any further entry would be a stray file left by the run.
    EXPECT_EQ(listing, "err.log\nls.txt\nm.txt\nout.log\ntwo.img\n");
}

namespace {

// warped[c] belongs to image channel c + 1, as channel 0 is the reference. Entry i is the same
// bead in ref and in each warped list when there is no skew, which the quality test relies on to
// check pairs.
struct Quality {
    std::vector<beads::Bead> ref;
    std::vector<std::vector<beads::Bead>> warped;
};

// Three planes per channel, the middle one sharp.
Quality write_quality_image(const std::string& path, int size, std::vector<double> waves,
                            double skew, int offGrid) {
    std::mt19937 gen(77);
    Quality q;
    q.ref = beads::grid(size, 46, 10, 12, skew);
    // The same lattice without skew. With a nonzero skew the other channels are built from this
    // one, so that only the reference is skewed.
    auto normal = beads::grid(size, 46, 10, 12, 0);
    std::vector<beads::Bead> bright;
    // Adds beads 19 rows and 7 columns away from beads 30, 70 and 110 of the reference, clear of
    // the lattice positions. The reference must have more than 40 * (offGrid - 1) + 30 beads.
    for (int i = 0; i < offGrid; ++i)
        bright.push_back({q.ref[size_t(40 * i + 30)].row + 19, q.ref[size_t(40 * i + 30)].col + 7});
    beads::Spots sharp, blurred, extra;
    blurred.sigma = 3.5;
    // The peak falls with the square of the width, so a blurred spot keeps the light of one with
    // sigma 1.3 and peak 1000: 1000 * 1.69 / 12.25 is about 138.
    blurred.amplitude = 1000 * 1.69 / (3.5 * 3.5);
    // This picture is added to a plane that already has its background and noise, which would
    // otherwise be counted twice.
    extra.background = 0;
    extra.amplitude = 3000;
    extra.noise = false;
    std::vector<beads::Channel> ch;
    for (size_t w = 0; w < waves.size(); ++w) {
        std::vector<beads::Bead> truth;
        if (w == 0) {
            truth = q.ref;
        } else {
            for (const auto& b : skew != 0 ? normal : q.ref)
                truth.push_back(beads::distort(b, size, int(w)));
            q.warped.push_back(truth);
        }
        beads::Channel c{waves[w], {}};
        Matrix mid = beads::render(size, truth, sharp, gen);
        if (w == 0 && offGrid) mid += beads::render(size, bright, extra, gen);
        c.planes = {beads::render(size, truth, blurred, gen), mid,
                    beads::render(size, truth, blurred, gen)};
        ch.push_back(c);
    }
    EXPECT_EQ(beads::write(path, size, size, ch), 0);
    return q;
}

}  // namespace

TEST(QuadalignQuality, MapFollowsTheKnownDistortion) {
    ct_test::WorkDir dir("qqual");
    const int size = 1024;
    const std::string in = dir.file("beads.img"), map = dir.file("map.txt");
    Quality q = write_quality_image(in, size, {528, 605, 670, 700}, 0, 0);
    // A lattice with too few beads would make the statistics below meaningless, so the test stops
    // here in that case.
    ASSERT_GE(q.ref.size(), 400u);
    RunResult r = quadalign(dir, {in, map});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    DataMap m;
    ASSERT_TRUE(loadmap(map, m));
    ASSERT_EQ(m.channels, (std::vector<int>{605, 670, 700}));
    beads::Spots spots;
    for (size_t c = 0; c < 3; ++c) {
        const WarpCorrection& wc = m.corrections[c];
        size_t interior = 0;
        for (const auto& b : q.ref)
            interior += b.row > 20 && b.col > 20 && b.row < size - 21 && b.col < size - 21;
        // Marks the true beads already taken, so that two pairs cannot both claim the same one.
        std::vector<bool> used(q.ref.size(), false);
        double sum2[2] = {0, 0}, bound[2] = {0, 0};
        size_t pairs = 0;
        for (Eigen::Index k = 0; k < wc.refCentres.cols(); ++k) {
            // Each pair joins one true bead in both channels.
            size_t ri = 0, wi = 0;
            // The nearest true bead is sought separately for the reference centre and for the
            // warped centre. Only if both searches end at the same index does the pair join two
            // images of one bead.
            double dr = 1e9, dw = 1e9;
            for (size_t i = 0; i < q.ref.size(); ++i) {
                double d = std::hypot(q.ref[i].row - wc.refCentres(0, k),
                                      q.ref[i].col - wc.refCentres(1, k));
                if (d < dr) dr = d, ri = i;
                d = std::hypot(q.warped[c][i].row - wc.warpedCentres(0, k),
                               q.warped[c][i].col - wc.warpedCentres(1, k));
                if (d < dw) dw = d, wi = i;
            }
            ASSERT_LT(dr, 1.0);
            ASSERT_LT(dw, 1.0);
            ASSERT_EQ(ri, wi) << "pair " << k << " joins two beads";
            ASSERT_FALSE(used[ri]);
            used[ri] = true;
            ++pairs;
            // The known distortion is applied to the measured reference centre, not to the true
            // one. The difference from the warped centre therefore contains the errors of both
            // measurements.
            const beads::Bead d =
                beads::distort({wc.refCentres(0, k), wc.refCentres(1, k)}, size, int(c + 1));
            sum2[0] += std::pow(wc.warpedCentres(0, k) - d.row, 2);
            sum2[1] += std::pow(wc.warpedCentres(1, k) - d.col, 2);
            auto a = beads::crlb(q.ref[ri].row, q.ref[ri].col, spots, 8);
            auto b = beads::crlb(q.warped[c][wi].row, q.warped[c][wi].col, spots, 8);
            // For that reason the bounds of both centres are added. They are summed as squares,
            // like the errors in sum2, and the root is taken at the end.
            bound[0] += a.first + b.first;
            bound[1] += a.second + b.second;
        }
        // Whole-number division rounds the requirement down: 401 interior beads would ask for 380
        // pairs.
        EXPECT_GE(pairs, interior * 95 / 100) << "channel " << c;
        const std::string tag = "channel" + std::to_string(c + 1);
        // The recorded figures go into the test report only; the limits are enforced by the checks
        // around them.
        RecordProperty(tag + "_pairs", std::to_string(pairs) + "/" + std::to_string(interior));
        for (int a = 0; a < 2; ++a)
            RecordProperty(tag + (a ? "_col" : "_row") + "_rms_over_bound",
                           std::to_string(std::sqrt(sum2[a] / bound[a])));
        // Rows and columns are judged apart, so a good axis cannot make up for a poor one. The
        // root mean square error may exceed the bound by at most 30 percent.
        for (int a = 0; a < 2; ++a)
            EXPECT_LE(std::sqrt(sum2[a] / double(pairs)), 1.3 * std::sqrt(bound[a] / double(pairs)))
                << "channel " << c << " axis " << a;
    }
}

TEST(QuadalignQuality, SkewedReferenceLatticeEndsWith100) {
    ct_test::WorkDir dir("qskew");
    const std::string in = dir.file("beads.img"), map = dir.file("map.txt");
    // A skew of -4 in the reference alone, plus three bright beads off the lattice, gives a grid
    // whose axes are not at right angles.
    write_quality_image(in, 512, {528, 605}, -4, 3);
    RunResult r = quadalign(dir, {in, map, "-verbose"});
    // Code 100 reports the doubtful grid but does not stop the run: completion is still printed
    // and the map is still written with channel 605.
    EXPECT_EQ(r.status, 100) << r.out;
    EXPECT_NE(r.out.find("locate4c: grid angles are not 90 degrees apart"), std::string::npos);
    EXPECT_NE(r.out.find("Calibration Completed\n\n"), std::string::npos);
    DataMap m;
    ASSERT_TRUE(loadmap(map, m));
    EXPECT_EQ(m.channels, std::vector<int>{605});
}
