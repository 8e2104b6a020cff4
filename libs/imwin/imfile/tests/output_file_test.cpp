// Temporary-then-rename output files: refusal of destinations that are not
// regular files, exclusive private temporaries, publication and clean-up,
// stale temporaries of killed runs, and atomic new image files.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ct_test/file_size_limit.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "imwin/imwin.h"
#include "imwin/output_file.hpp"

namespace {

// Lists hidden names too, since the temporaries start with a dot, and sorts them because readdir
// promises no order. A folder that cannot be opened gives an empty list.
std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(OutputFile, OnlyAbsentOrRegularDestinationsAreTaken) {
    ct_test::WorkDir dir("of", false, false);
    const std::string regular = dir.file("regular"), link = dir.file("link"),
                      dangling = dir.file("dangling"), fifo = dir.file("fifo");
    ct_test::write_file(regular, "kept");
    ASSERT_EQ(symlink(regular.c_str(), link.c_str()), 0);
    ASSERT_EQ(symlink(dir.file("nowhere").c_str(), dangling.c_str()), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        bool taken;
    };
    // The path itself is judged, not what it leads to: a link to a regular file is refused just
    // like a dangling one.
    const Case cases[] = {
        {dir.file("absent"), true}, {regular, true}, {link, false},
        {dangling, false},          {fifo, false},   {dir.path(), false},
        {"/dev/null", false},
    };
    for (const Case& c : cases) {
        // An empty string means the path is accepted; otherwise the text names the path and can be
        // compared whole.
        std::string refusal = imwin::outputPathRefusal(c.path);
        if (c.taken)
            EXPECT_EQ(refusal, "") << c.path;
        else
            EXPECT_EQ(refusal, c.path + " is not a regular file.");
    }
}

TEST(OutputFile, TemporariesArePrivateUniqueAndPublishedWhole) {
    ct_test::WorkDir dir("of", false, false);
    const std::string destination = dir.file("result.otf");
    ct_test::write_file(destination, "earlier");
    imwin::TemporaryFile first, second;
    ASSERT_TRUE(first.create(destination));
    // Made while the first is still open, so two live temporaries of one destination must stand
    // side by side.
    ASSERT_TRUE(second.create(destination));
    EXPECT_NE(first.path(), second.path());
    for (const imwin::TemporaryFile* t : {&first, &second}) {
        // rfind with position 0 is a test for a prefix. The temporary lies in the destination's
        // own folder, hidden, with the destination's name inside its own.
        EXPECT_EQ(t->path().rfind(dir.file(".result.otf.part-"), 0), 0u) << t->path();
        struct stat st {};
        ASSERT_EQ(lstat(t->path().c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // Only the owner may read or write the file while it is incomplete; the usual permissions
        // come with the commit.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_size, 0);
    }
    ct_test::write_file(first.path(), "complete");
    // A fixed mask makes the published mode predictable, 0666 without 022 being 0644. The mask
    // belongs to the whole process, so the former one is put back right after the commit.
    const mode_t mask = umask(022);
    EXPECT_EQ(first.commit(), "");
    umask(mask);
    // An empty path shows that the object no longer holds a temporary.
    EXPECT_EQ(first.path(), "");
    EXPECT_EQ(ct_test::read_file(destination), "complete");
    struct stat st {};
    ASSERT_EQ(stat(destination.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // An uncommitted temporary goes with its owner.
    second.discard();
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"result.otf"});
}

// Threads writing one name (several sections of a series that map to one
// file) never take each other's new temporaries for stale ones.
TEST(OutputFile, ThreadsWritingOneNameAllPublish) {
    ct_test::WorkDir dir("of", false, false);
    const std::string destination = dir.file("same.tif");
    // One slot per thread, so the counts need no lock; they are read only after the joins.
    std::vector<int> failures(8, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < failures.size(); ++t)
        threads.emplace_back([&, t] {
            // 8 threads with 200 rounds each make 1600 publications of one name, so that creating,
            // clearing stale files and renaming overlap often.
            for (int round = 0; round < 200; ++round) {
                imwin::TemporaryFile file;
                if (!file.create(destination)) {
                    ++failures[t];
                    continue;
                }
                ct_test::write_file(file.path(), "whole");
                if (!file.commit().empty()) ++failures[t];
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures, std::vector<int>(failures.size(), 0));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"same.tif"});
}

TEST(OutputFile, DestinationThatBecameAFifoIsNotReplaced) {
    ct_test::WorkDir dir("of", false, false);
    const std::string destination = dir.file("out");
    {
        // The inner scope destroys the object before the folder is listed, so the last check
        // covers anything it might still leave behind.
        imwin::TemporaryFile temporary;
        ASSERT_TRUE(temporary.create(destination));
        ASSERT_EQ(mkfifo(destination.c_str(), 0600), 0);
        // The destination was absent at create, so this refusal must come from a second check made
        // at commit.
        EXPECT_EQ(temporary.commit(), destination + " is not a regular file.");
        // A refused commit gives up the temporary as well; the caller has nothing left to discard
        // or retry.
        EXPECT_EQ(temporary.path(), "");
    }
    struct stat st {};
    ASSERT_EQ(lstat(destination.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out"});
}

TEST(OutputFile, TemporaryInAMissingFolderFails) {
    ct_test::WorkDir dir("of", false, false);
    imwin::TemporaryFile temporary;
    // The parent folder does not exist, so there is nowhere to put a temporary; create reports
    // false and the path stays empty.
    EXPECT_FALSE(temporary.create(dir.file("gone/out")));
    EXPECT_EQ(temporary.path(), "");
}

// What killed runs leave beside a destination: only this destination's
// ".part-" temporaries of the user that no process holds locked go.
TEST(OutputFile, StaleTemporariesOfKilledRunsAreRemovedAndNothingElse) {
    ct_test::WorkDir dir("of", false, false);
    const std::string out = dir.file("out.dv");
    ct_test::write_file(out, "earlier");
    imwin::TemporaryFile live;
    // Held by this process during the clean-up below, so it must survive although its name fits
    // the pattern.
    ASSERT_TRUE(live.create(out));
    // The extra 1 skips the slash between the folder and the name.
    const std::string live_name = live.path().substr(dir.path().size() + 1);
    struct Entry {
        std::string name;
        bool removed;
    };
    const Entry entries[] = {
        {".out.dv.part-Ab3xYz", true},     // left by a killed run
        {".out.dv.part-Ab3xY", false},     // not six characters
        {".out.dv.part-Ab3xYz.x", false},  // more after them
        {".out.dv.Ab3xYz", false},         // an unlocked temporary of another kind
        {".other.part-Ab3xYz", false},     // another destination's
        {"out.dv.part-Ab3xYz", false},     // not hidden
    };
    // Plain files that no process holds locked, the state a killed run leaves its temporaries in.
    for (const Entry& e : entries) ct_test::write_file(dir.file(e.name), "partial");
    // A link and a second name of a file are never taken for a temporary.
    ct_test::write_file(dir.file("target"), "target");
    // Both names below have the right prefix and six characters, so only the kind of file and its
    // link count can spare them.
    ASSERT_EQ(symlink(dir.file("target").c_str(), dir.file(".out.dv.part-LiNk01").c_str()), 0);
    ASSERT_EQ(link(dir.file("target").c_str(), dir.file(".out.dv.part-HaRd01").c_str()), 0);

    // The result counts the removed files: of all the entries only `.out.dv.part-Ab3xYz`
    // qualifies.
    EXPECT_EQ(imwin::removeStaleTemporaries(out), 1);
    std::vector<std::string> expected = {".out.dv.part-HaRd01", ".out.dv.part-LiNk01", "out.dv",
                                         "target", live_name};
    for (const Entry& e : entries)
        if (!e.removed) expected.push_back(e.name);
    // The place of live_name in the order is not known beforehand, so the expected list is sorted
    // like the one from names_in.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir.path()), expected);
    EXPECT_EQ(ct_test::read_file(dir.file("target")), "target");
    EXPECT_EQ(ct_test::read_file(out), "earlier");
}

// A temporary whose process was killed outright is removed by the next
// temporary of the same destination; one whose process lives is not.
TEST(OutputFile, NextRunRemovesWhatAKilledRunLeft) {
    ct_test::WorkDir dir("of", false, false);
    const std::string out = dir.file("out.dv");
    // The child reports through this pipe once its temporary exists, so the parent never looks
    // into the folder too early.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        imwin::TemporaryFile t;
        const char c = t.create(out) ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        // The child keeps its temporary open until it is killed, and never returns into the test
        // runner it was forked from.
        for (;;) pause();
    }
    // With the parent's copy of the write end closed, a child that dies early makes the read
    // return 0 instead of blocking for good.
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    ASSERT_EQ(c, 'y');
    ASSERT_EQ(names_in(dir.path()).size(), 1u);
    {
        imwin::TemporaryFile second;  // beside a live run's temporary
        ASSERT_TRUE(second.create(out));
        // The live child's temporary is still there beside the new one; `second` takes its own
        // away at the end of this scope.
        EXPECT_EQ(names_in(dir.path()).size(), 2u);
    }
    // SIGKILL cannot be caught, so no destructor or handler of the child gets to clean up.
    kill(pid, SIGKILL);
    // Waiting makes sure the child is gone and its file locks are released; otherwise the next
    // create could still find its temporary in use.
    ASSERT_NE(ct_test::wait_child(pid), -1);
    imwin::TemporaryFile next;
    ASSERT_TRUE(next.create(out));
    const std::string own = next.path().substr(dir.path().size() + 1);
    // Creating `next` cleared the dead child's file, so only its own temporary is left.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{own});
}

TEST(OutputFile, PendingTemporariesGoOnRequestCommittedOnesStay) {
    ct_test::WorkDir dir("of", false, false);
    imwin::TemporaryFile kept, pending;
    ASSERT_TRUE(kept.create(dir.file("kept")));
    ct_test::write_file(kept.path(), "kept");
    // From here on the file is published and no longer counts as pending, which the call below has
    // to respect.
    ASSERT_EQ(kept.commit(), "");
    ASSERT_TRUE(pending.create(dir.file("pending")));
    // Acts on the whole process without being handed an object: `pending` is still in scope when
    // its file goes.
    imwin::removePendingTemporaries();
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"kept"});
}

// An atomic new image file: whatever ends the stream before a good commit,
// an existing file at the name keeps its bytes and nothing else stays.
class AtomicImage : public ::testing::Test {
  public:
    ct_test::WorkDir dir_{"ati", false, false};
    // Built from dir_, which must therefore stay declared first; members are initialised in order
    // of declaration.
    const std::string out_ = dir_.file("out.dv");

    // Opens stream 1 atomically and writes a 16 x 16 x 4 image of `value`.
    int write_image(float value) {
        // A refused open ends here, before any call needs the stream. Later errors come from the
        // header or section writes, and the loop stops at the first of them.
        if (int rc = IMOpen(1, out_.c_str(), "new_atomic")) return rc;
        IMCrHdr3(1, 16, 16, 4, 1, 1, 1, 2, 2);
        IMAlCon(1, 1);
        int rc = IMWrHdr2(1, 1);
        std::vector<float> section(256, value);
        for (int z = 0; z < 4 && !rc; ++z) rc = IMWrSec(1, section.data());
        return rc;
    }
    // Hides the messages that expected failures print. gtest allows one capture of stderr at a
    // time, so calls to this must not be nested.
    static int quiet(const std::function<int()>& call) {
        testing::internal::CaptureStderr();
        int rc = call();
        testing::internal::GetCapturedStderr();
        return rc;
    }
};

TEST_F(AtomicImage, CommitReplacesTheOldFileWhole) {
    ct_test::write_file(out_, "earlier");
    ASSERT_EQ(write_image(3), 0);
    // Until the commit the name shows the earlier file.
    EXPECT_EQ(ct_test::read_file(out_), "earlier");
    // The earlier file and the temporary that receives the image.
    EXPECT_EQ(names_in(dir_.path()).size(), 2u);
    ASSERT_EQ(IMCommit(1), 0);
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"out.dv"});
    ASSERT_EQ(IMOpen(2, out_.c_str(), "ro"), 0);
    EXPECT_EQ(IMCheckDataSize(2), 0);
    IMAlCon(2, 1);
    std::vector<float> section(256);
    // Z 3 is the last section; its last pixel, 255, is right only if the image was published in
    // full length.
    ASSERT_EQ(IMPosnZWT(2, 3, 0, 0), 0);
    ASSERT_EQ(IMRdSec(2, section.data()), 0);
    EXPECT_EQ(section[255], 3.0f);
    IMClose(2);
}

TEST_F(AtomicImage, RunsThatEndBeforeACommitLeaveTheOldFile) {
    struct Case {
        const char* what;
        std::function<int(AtomicImage&)> end;  // the result of the commit, or 0
        int commit_rc;
    };
    const Case cases[] = {
        {"closed without a commit",
         [](AtomicImage& t) {
             EXPECT_EQ(t.write_image(1), 0);
             return IMClose(1);
         },
         0},
        {"reopened stream",
         [](AtomicImage& t) {
             EXPECT_EQ(t.write_image(1), 0);
             // Opening stream 1 again must end the uncommitted image on it. A failed open gives
             // -1, which cannot pass for the expected 0.
             return quiet([&] { return IMOpen(1, t.dir_.file("other").c_str(), "new"); })
                        ? -1
                        : IMClose(1);
         },
         0},
        {"full file system",
         [](AtomicImage& t) {
             int rc = 0;
             {
                 // The image needs at least 1024 bytes of header and 4 sections of 16 * 16 * 4 =
                 // 1024 bytes, 5120 in all, so it cannot fit within 2048. The inner scope confines
                 // the limit to the write and the commit.
                 ct_test::FileSizeLimit limit(2048);
                 EXPECT_TRUE(limit.active());
                 quiet([&] { return t.write_image(1); });
                 // The result of the write was ignored on purpose: the commit itself has to report
                 // the failure and must not publish a short file.
                 rc = quiet([] { return IMCommit(1); });
             }
             return rc;
         },
         213},
        {"name became a FIFO",
         [](AtomicImage& t) {
             EXPECT_EQ(t.write_image(1), 0);
             // Swaps the regular file for a FIFO after the open had accepted the name, so only a
             // check at commit can notice.
             EXPECT_EQ(unlink(t.out_.c_str()), 0);
             EXPECT_EQ(mkfifo(t.out_.c_str(), 0600), 0);
             return quiet([] { return IMCommit(1); });
         },
         218},
    };
    for (const Case& c : cases) {
        // `other` is left by the reopened stream case; each case starts without it and with a
        // fresh earlier file.
        ct_test::remove_tree(dir_.file("other"));
        ct_test::write_file(out_, "earlier");
        EXPECT_EQ(c.end(*this), c.commit_rc) << c.what;
        struct stat st {};
        ASSERT_EQ(lstat(out_.c_str(), &st), 0);
        // In the last case the name is a FIFO, and opening that for reading would block with no
        // writer.
        if (S_ISREG(st.st_mode)) {
            EXPECT_EQ(ct_test::read_file(out_), "earlier") << c.what;
        }
        std::vector<std::string> names = names_in(dir_.path());
        names.erase(std::remove(names.begin(), names.end(), "other"), names.end());
        EXPECT_EQ(names, std::vector<std::string>{"out.dv"}) << c.what;
        unlink(out_.c_str());
    }
}

TEST_F(AtomicImage, NamesThatAreNoRegularFileAreRefusedAtTheOpen) {
    ct_test::write_file(dir_.file("target"), "target");
    ASSERT_EQ(symlink(dir_.file("target").c_str(), out_.c_str()), 0);
    // The link leads to a regular file and is refused all the same, with 216; a folder gives 217.
    // Neither open may leave a temporary, as the list of names shows.
    EXPECT_EQ(quiet([&] { return IMOpen(1, out_.c_str(), "new_atomic"); }), 216);
    ASSERT_EQ(mkdir(dir_.file("folder").c_str(), 0700), 0);
    EXPECT_EQ(quiet([&] { return IMOpen(1, dir_.file("folder").c_str(), "new_atomic"); }), 217);
    EXPECT_EQ(ct_test::read_file(dir_.file("target")), "target");
    // The parentheses keep the preprocessor from splitting the macro argument at the commas
    // between the braces.
    EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"folder", "out.dv", "target"}));
}

}  // namespace
