// What pkfit and frapfit leave behind when a run cannot finish: a damaged
// input, SIGINT, SIGKILL or a full disk; and a log path that is a planted
// link.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "ct_test/work_dir.hpp"
#include "frap_series.hpp"
#include "imwin/imfile.h"
#include "tool_test.hpp"

namespace {

// The names in a folder that begin with a dot (a program's temporaries).
std::vector<std::string> hidden_files(const std::string& folder) {
    // A folder that cannot be opened gives an empty list, just like one without dot files.
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            // These two entries also begin with a dot and would keep the list from ever being
            // empty.
            if (name != "." && name != ".." && name[0] == '.') names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

// Overwrites four bytes in place, in the machine's own byte order. The file is opened without
// truncation, so all the rest of it stays as it was.
void put_header_int(const std::string& path, size_t offset, int32_t value) {
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(pwrite(fd, &value, sizeof value, off_t(offset)), ssize_t(sizeof value));
    close(fd);
}

// A missing file gives -1, which fails the lower bounds the tests put on an image's size.
off_t size_of(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// The arguments of a one-site bleach fit of `input` into out.lv and out.log.
std::vector<std::string> fit_arguments(const std::string& program, const std::string& input,
                                       const ct_test::WorkDir& dir) {
    std::vector<std::string> args = {
        "-Input", input, "-Output", dir.file("out"), "-Log", dir.file("out.log"), "-Model", "2"};
    // Only pkfit is told the site type; frapfit runs on the shared arguments alone.
    if (program == "pkfit") args.insert(args.end(), {"-SiteType", "0"});
    return args;
}

// Every case starts from two marker files in place of an earlier image and log, stops a run in
// some way and expects both markers untouched. A good run at the end then has to replace them,
// which shows that the paths were the right ones.
TEST(FitPrograms, UnfinishedRunsKeepTheEarlierImageAndLog) {
    ct_test::WorkDir dir("fitkeep");
    fraptest::SeriesSpec spec;
    spec.post = 20;
    const std::string good = dir.file("in.lv");
    fraptest::write_series(good, spec);
    const off_t size = size_of(good);
    const std::string image = dir.file("out.lv"), log = dir.file("out.log");
    // A copy of the series, damaged.
    const auto damaged = [&](const std::string& name,
                             const std::function<void(const std::string&)>& damage) {
        const std::string path = dir.file(name);
        ct_test::write_file(path, ct_test::read_file(good));
        damage(path);
        return path;
    };
    // Each call damages a fresh copy, so the good series stays whole for the signal, disk and
    // final runs.
    const auto cut_at = [&](const std::string& name, off_t length) {
        return damaged(
            name, [&](const std::string& path) { ASSERT_EQ(truncate(path.c_str(), length), 0); });
    };
    // 65536 x 65536 is 2^32 pixels, a product that wraps to 0 in 32-bit arithmetic, while the file
    // holds only small planes.
    const std::string huge = damaged("huge.lv", [](const std::string& path) {
        put_header_int(path, offsetof(ImageFileHeader, nx), 65536);
        put_header_int(path, offsetof(ImageFileHeader, ny), 65536);
    });
    // A plane of 64 x 64 four-byte pixels takes 16384 bytes and 25 of them take 409600, so the
    // third file ends 10 bytes into the first of its last 25 planes. The cut at 600 falls inside
    // the first 1024 bytes, the one at 1124 just after them.
    const std::vector<std::pair<std::string, std::string>> inputs = {
        {"input cut in its header", cut_at("cut_header.lv", 600)},
        {"input cut in its extended header", cut_at("cut_records.lv", 1024 + 100)},
        {"input cut in its first section", cut_at("cut_first.lv", size - 64 * 64 * 4 * 25 + 10)},
        {"input one byte short", cut_at("cut_last.lv", size - 1)},
        {"plane of 65536 x 65536 pixels", huge},
    };
    for (const std::string program : {"pkfit", "frapfit"}) {
        SCOPED_TRACE(program);
        // The run is held as a function, because it may start only after the loop below has
        // written the marker files.
        struct Case {
            std::string what;
            std::function<tool_test::Run()> run;
        };
        std::vector<Case> cases;
        // The input is copied into the closure under its own name, since a structured binding
        // cannot be captured directly before C++20. The program name can be held by reference, as
        // the cases are run within the same pass.
        for (const auto& [what, input] : inputs)
            cases.push_back({what, [&, input = input] {
                                 return tool_test::run(dir.path(), program,
                                                       fit_arguments(program, input, dir));
                             }});
        // The input is the good one, so nothing but the signal can end this run early.
        cases.push_back({"SIGINT once the output is open", [&] {
                             return tool_test::signal_at_point(dir.path(), program,
                                                               fit_arguments(program, good, dir),
                                                               "output open", SIGINT);
                         }});
        // The limit of 204800 bytes has room for 12.5 planes of 16384 bytes and plays the part of
        // the full disk.
        cases.push_back({"full disk", [&] {
                             return tool_test::with_file_size_limit(200 * 1024, [&] {
                                 return tool_test::run(dir.path(), program,
                                                       fit_arguments(program, good, dir));
                             });
                         }});
        // Last: a killed run leaves its temporaries, which the next run removes.
        cases.push_back({"SIGKILL once the output is open", [&] {
                             return tool_test::signal_at_point(dir.path(), program,
                                                               fit_arguments(program, good, dir),
                                                               "output open", SIGKILL);
                         }});
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // Written again for each case, as the first program's good run has put real output
            // under both names by the time the second program starts.
            ct_test::write_file(image, "the earlier image");
            ct_test::write_file(log, "the earlier log");
            const tool_test::Run r = c.run();
            EXPECT_EQ(ct_test::read_file(image), "the earlier image");
            EXPECT_EQ(ct_test::read_file(log), "the earlier log");
            // SIGKILL cannot be caught, so here the temporaries must still be present and there is
            // no exit status to check. The comparison of names makes any other case that ends by
            // SIGKILL fail, for instance a huge plane that gets the process killed for its memory
            // use.
            if (r.signal == SIGKILL) {
                EXPECT_EQ(c.what, "SIGKILL once the output is open");
                EXPECT_FALSE(hidden_files(dir.path()).empty());
                continue;
            }
            // SIGINT too must end in an ordinary exit with 255, not in death by the signal.
            EXPECT_EQ(r.status, 255) << r.out << r.err;
            EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>{});
        }
        // This runs in the folder where the killed run left its temporaries, so the empty list
        // below also proves that they were removed.
        const tool_test::Run r =
            tool_test::run(dir.path(), program, fit_arguments(program, good, dir));
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        // Three planes are 49152 bytes, far more than the 17 bytes of the marker text.
        EXPECT_GT(size_of(image), 3 * 64 * 64 * 4);
        EXPECT_EQ(ct_test::read_file(log).rfind("FRAP Results:", 0), 0u);
        EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>{});
    }
}

// The log path is a link to another file. A run must neither write through the link nor replace
// it, and still has to deliver its image.
TEST(FitPrograms, LogPathThatIsALinkLeavesItsTargetAlone) {
    ct_test::WorkDir dir("fitlink");
    fraptest::SeriesSpec spec;
    spec.post = 20;
    fraptest::write_series(dir.file("in.lv"), spec);
    const std::string target = dir.file("target.txt");
    ct_test::write_file(target, "someone else's file");
    // Made once for both programs, so the second also depends on the first having left the link in
    // place.
    ASSERT_EQ(symlink(target.c_str(), dir.file("out.log").c_str()), 0);
    for (const std::string program : {"pkfit", "frapfit"}) {
        SCOPED_TRACE(program);
        const tool_test::Run r =
            tool_test::run(dir.path(), program, fit_arguments(program, dir.file("in.lv"), dir));
        // The run goes on without its log, and says why.
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.err.find(dir.file("out.log") + " is not a regular file."), std::string::npos)
            << r.err;
        EXPECT_EQ(ct_test::read_file(target), "someone else's file");
        struct stat st {};
        // lstat looks at the link itself; stat would follow it and report the target.
        ASSERT_EQ(lstat(dir.file("out.log").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_GT(size_of(dir.file("out.lv")), 3 * 64 * 64 * 4);
        EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>{});
    }
}

}  // namespace
