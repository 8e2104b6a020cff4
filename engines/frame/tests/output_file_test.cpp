// Temporary-then-rename output files: refusal of destinations that are not
// regular files, exclusive private temporaries, publication and clean-up.
#include <sys/stat.h>
#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ct_test/work_dir.hpp"
#include "frame/output_file.hpp"

namespace {

// Gives the entry names without "." and "..", in the order readdir yields them, which is
// unspecified; the callers therefore compare against a single expected name. A folder that cannot
// be opened gives an empty list.
std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    return names;
}

// The links are judged themselves, not what they point to: one to a regular file is refused just
// like a dangling one. An absent path is taken, since the output may be new.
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
    const Case cases[] = {
        {dir.file("absent"), true}, {regular, true}, {link, false},
        {dangling, false},          {fifo, false},   {dir.path(), false},
        {"/dev/null", false},
    };
    for (const Case& c : cases) {
        // An empty string means the destination is accepted; otherwise the text is the complete
        // message with the path in front.
        std::string refusal = frame::outputPathRefusal(c.path);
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
    // Two temporaries for the same destination exist side by side, so their names must differ
    // although both start with ".result.otf." in the destination's folder.
    frame::TemporaryFile first, second;
    ASSERT_TRUE(first.create(destination));
    ASSERT_TRUE(second.create(destination));
    EXPECT_NE(first.path(), second.path());
    for (const frame::TemporaryFile* t : {&first, &second}) {
        EXPECT_EQ(t->path().rfind(dir.file(".result.otf."), 0), 0u) << t->path();
        struct stat st {};
        // lstat looks at the entry itself, so a link in place of the temporary would fail the
        // regular-file check.
        ASSERT_EQ(lstat(t->path().c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_size, 0);
    }
    ct_test::write_file(first.path(), "complete");
    // The published mode depends on the process umask, so the test fixes it: 0666 without the bits
    // of 022 is 0644, where the temporary had 0600. The earlier mask is put back right after the
    // commit.
    const mode_t mask = umask(022);
    EXPECT_EQ(first.commit(), "");
    umask(mask);
    // After a commit the object holds no path any more, so it has nothing left to remove.
    EXPECT_EQ(first.path(), "");
    EXPECT_EQ(ct_test::read_file(destination), "complete");
    struct stat st {};
    ASSERT_EQ(stat(destination.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // An uncommitted temporary goes with its owner.
    second.discard();
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"result.otf"});
}

TEST(OutputFile, DestinationThatBecameAFifoIsNotReplaced) {
    ct_test::WorkDir dir("of", false, false);
    const std::string destination = dir.file("out");
    {
        frame::TemporaryFile temporary;
        ASSERT_TRUE(temporary.create(destination));
        // The FIFO appears after create has accepted the absent path, so the refusal has to come
        // from a second check inside commit.
        ASSERT_EQ(mkfifo(destination.c_str(), 0600), 0);
        EXPECT_EQ(temporary.commit(), destination + " is not a regular file.");
        EXPECT_EQ(temporary.path(), "");
    }
    struct stat st {};
    ASSERT_EQ(lstat(destination.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // Just the FIFO is left: the refused commit has also removed its temporary.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out"});
}

TEST(OutputFile, TemporaryInAMissingFolderFails) {
    ct_test::WorkDir dir("of", false, false);
    frame::TemporaryFile temporary;
    EXPECT_FALSE(temporary.create(dir.file("gone/out")));
    // A failed create leaves the path empty, as if nothing had been started.
    EXPECT_EQ(temporary.path(), "");
}

}  // namespace
