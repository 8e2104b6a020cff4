// Note files, resource defaults and scale records, read back as files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"
#include "formkit/notes.h"

namespace {

// Drives the note, resource-default and scale-record calls against files in a work directory and
// compares both the returned values and the exact file contents. Notes live in one list shared by
// the whole process: setting or opening adds to it, and closing with a path writes it out and
// empties it, so the fixture closes it around each test to keep entries from reaching the next.
// The resource calls depend on the program, instance and path given earlier to QENSetResEnv, and
// the scale calls work only between opening and closing their file.
class SettingsFiles : public ::testing::Test {
  protected:
    void SetUp() override { WMCloseNoteFile(nullptr); }
    void TearDown() override { WMCloseNoteFile(nullptr); }
    ct_test::WorkDir dir_{"sf"};
};

// A header is recognised by its kind word with a blank on both sides, so values in the tested
// files must not contain " INT " or " TEXT ". FLOAT headers are not listed.
std::vector<std::string> keys_in_order(const std::string& path) {
    std::vector<std::string> keys;
    std::string text = ct_test::read_file(path);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // Without a final newline, end is npos and the length is huge; substr cuts it to what is
        // left, and the step below then ends the loop.
        std::string line = text.substr(at, end - at);
        size_t blank = line.find(' ');
        if (blank != std::string::npos &&
            (line.find(" INT ") != std::string::npos || line.find(" TEXT ") != std::string::npos))
            keys.push_back(line.substr(0, blank));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return keys;
}

TEST_F(SettingsFiles, TextNoteKeepsItsBlanks) {
    std::string path = dir_.file("notes");
    // The colon belongs to the key and has to be given again when asking. The value is the whole
    // next line, which is why its blanks survive.
    ct_test::write_file(path, "QEN_DEF_DIR: TEXT 1\n/data/my images/run 1\n");
    ASSERT_EQ(WMOpenNoteFile(path.c_str()), 1);
    char buf[256] = {};
    char* texts[] = {buf};
    int count = 0;
    ASSERT_EQ(WMGetStringNote("QEN_DEF_DIR:", &count, texts), 1);
    EXPECT_EQ(count, 1);
    EXPECT_STREQ(buf, "/data/my images/run 1");
}

TEST_F(SettingsFiles, IntNoteIsWrittenAndReadBack) {
    std::string path = dir_.file("notes");
    int values[] = {1, 2, 3};
    // No file has been opened: a note can be set in memory first and reaches the disk only when
    // the list is closed or updated with a path.
    ASSERT_EQ(WMSetIntNote("levels", 3, values), 1);
    ASSERT_EQ(WMCloseNoteFile(path.c_str()), 1);
    EXPECT_EQ(ct_test::read_file(path), "levels INT 3\n1\n2\n3\n");
    int count = 0, back[3] = {};
    EXPECT_EQ(WMGetIntNote("levels", &count, back), 0) << "closing empties the list";
    ASSERT_EQ(WMOpenNoteFile(path.c_str()), 1);
    ASSERT_EQ(WMGetIntNote("levels", &count, back), 1);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(back[0], 1);
    EXPECT_EQ(back[2], 3);
    float f[3];
    // The kind is part of the match: an INT note asked for as FLOAT counts as not found and is not
    // converted.
    EXPECT_EQ(WMGetFloatNote("levels", &count, f), 0) << "another kind";
}

// The refused update leaves the note in the list, so the same "levels" entry is still there to be
// written once the link has been replaced by a plain file.
TEST_F(SettingsFiles, NoteFileIsNeverWrittenThroughALinkAndLeavesNoTemporaryFile) {
    std::string path = dir_.file("notes"), elsewhere = dir_.file("elsewhere");
    ct_test::write_file(elsewhere, "not to be touched");
    ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0);
    int values[] = {4};
    ASSERT_EQ(WMSetIntNote("levels", 1, values), 1);
    EXPECT_EQ(WMUpdateNoteFile(path.c_str()), 0) << "a link is refused";
    struct stat st;
    // lstat looks at the link itself; stat would follow it and could not tell whether the link had
    // been replaced.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ct_test::read_file(elsewhere), "not to be touched");
    // A plain file is replaced whole.
    ASSERT_EQ(unlink(path.c_str()), 0);
    ct_test::write_file(path, "old");
    ASSERT_EQ(WMUpdateNoteFile(path.c_str()), 1);
    EXPECT_EQ(ct_test::read_file(path), "levels INT 1\n4\n");
    // A folder that cannot take the file: the call says so.
    EXPECT_EQ(WMUpdateNoteFile(dir_.file("no/such/folder/notes").c_str()), 0);
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
        (void)e;
        ++entries;
    }
    // A temporary file left by the refused, the successful or the failed update would raise this
    // count to three.
    EXPECT_EQ(entries, 2) << "only the notes and the other file";
}

TEST_F(SettingsFiles, FloatNotesUseSixDecimals) {
    std::string path = dir_.file("notes");
    // Both values are exact in binary, so the six printed decimals involve no rounding.
    float values[] = {0.5f, -2.25f};
    ASSERT_EQ(WMSetFloatNote("gain", 2, values), 1);
    WMCloseNoteFile(path.c_str());
    EXPECT_EQ(ct_test::read_file(path), "gain FLOAT 2\n0.500000\n-2.250000\n");
}

// Covers the first, a middle and the last entry, the places where unlinking from a list differs.
// The second removal returns 0 because the key is already gone.
TEST_F(SettingsFiles, RemovingKeepsTheOthersInOrder) {
    struct Case {
        const char* removed;
        std::vector<std::string> left;
    } cases[] = {
        {"a", {"b", "c", "d"}},
        {"c", {"a", "b", "d"}},
        {"d", {"a", "b", "c"}},
    };
    for (const Case& c : cases) {
        std::string path = dir_.file(std::string("notes_") + c.removed);
        for (const char* key : {"a", "b", "c", "d"}) {
            int v = 7;
            ASSERT_EQ(WMSetIntNote(key, 1, &v), 1);
        }
        EXPECT_EQ(WMRemoveNote(c.removed), 1);
        EXPECT_EQ(WMRemoveNote(c.removed), 0);
        EXPECT_EQ(WMRemoveNote("absent"), 0);
        // Writes the three notes left and also empties the list, so that the next case again
        // starts from nothing and sets all four keys.
        WMCloseNoteFile(path.c_str());
        EXPECT_EQ(keys_in_order(path), c.left) << "removed " << c.removed;
    }
}

// Opening a second file adds to the list. "both" takes the new text but keeps its place after
// "only1", and a missing file returns 0 without losing what was read before.
TEST_F(SettingsFiles, SecondFileMergesAndWins) {
    std::string first = dir_.file("first"), second = dir_.file("second");
    ct_test::write_file(first, "only1 INT 1\n10\nboth TEXT 1\nold\n");
    ct_test::write_file(second, "both TEXT 1\nnew\nonly2 FLOAT 1\n1.5\n");
    ASSERT_EQ(WMOpenNoteFile(first.c_str()), 1);
    ASSERT_EQ(WMOpenNoteFile(second.c_str()), 1);
    EXPECT_EQ(WMOpenNoteFile(dir_.file("missing").c_str()), 0);
    int count = 0, i = 0;
    float f = 0;
    char buf[256];
    char* texts[] = {buf};
    EXPECT_EQ(WMGetIntNote("only1", &count, &i), 1);
    EXPECT_EQ(i, 10);
    EXPECT_EQ(WMGetFloatNote("only2", &count, &f), 1);
    EXPECT_FLOAT_EQ(f, 1.5f);
    ASSERT_EQ(WMGetStringNote("both", &count, texts), 1);
    EXPECT_STREQ(buf, "new");
    std::string merged = dir_.file("merged");
    WMCloseNoteFile(merged.c_str());
    // "only2" was read, as checked above, but it is a FLOAT note and keys_in_order passes over it;
    // the list therefore shows just the order of the other two.
    EXPECT_EQ(keys_in_order(merged), (std::vector<std::string>{"only1", "both"}));
}

// A header is divided at blanks and a value ends at its newline, so a key with a blank or a text
// with a newline could not be read back as it was set. Setting refuses such input, while reading a
// file is more lenient.
TEST_F(SettingsFiles, OverlongKeysTextsAndLinesAreRefusedOrCut) {
    std::string long_text(300, 'x');
    const char* t = long_text.c_str();
    int v = 1;
    EXPECT_EQ(WMSetStringNote("k", 1, &t), 0);
    EXPECT_EQ(WMSetIntNote(long_text.c_str(), 1, &v), 0);
    EXPECT_EQ(WMSetIntNote("with blank", 1, &v), 0);
    const char* two_lines = "a\nb";
    EXPECT_EQ(WMSetStringNote("k", 1, &two_lines), 0);
    // Read from a file: an overlong key is skipped with its values, an
    // overlong text line cut to 255 characters.
    std::string path = dir_.file("notes");
    // The 300-character key is dropped together with its values 5 and 6, so reading goes on
    // correctly at "k". Were only the header dropped, the value lines would be left to be taken
    // for headers.
    ct_test::write_file(path,
                        long_text + " INT 2\n5\n6\nk TEXT 2\n" + long_text + "\nend\nn INT 1\n4\n");
    ASSERT_EQ(WMOpenNoteFile(path.c_str()), 1);
    // 256 bytes hold the longest text, 255 characters, and its terminator.
    char a[256], b[256];
    char* texts[] = {a, b};
    int count = 0;
    ASSERT_EQ(WMGetStringNote("k", &count, texts), 1);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(std::string(a), std::string(255, 'x'));
    EXPECT_STREQ(b, "end");
    EXPECT_EQ(WMGetIntNote("n", &count, &v), 1);
    EXPECT_EQ(v, 4);
}

// ---- resource defaults ----

TEST_F(SettingsFiles, ResourceMatchesProgramAndInstance) {
    std::string path = dir_.file("qendefault");
    ct_test::write_file(path,
                        "*width \t10.000000 \nviewer.3.width \t30.000000 \n"
                        "viewer.2.width \t20.000000 \nother*height \t5.000000 \n");
    // Only the base name "viewer" of the program path takes part in matching. With instance 2,
    // "*width" and "viewer.2.width" match, the "viewer.3" line does not, and the later of the two
    // gives 20.
    ASSERT_EQ(QENSetResEnv("/usr/bin/viewer", 2, path.c_str()), 1);
    float width = 0;
    ASSERT_EQ(QENGetResource("width", &width, WM_RES_FLOAT, 1), 1);
    EXPECT_FLOAT_EQ(width, 20.f);
    float height = 0;
    EXPECT_EQ(QENGetResource("height", &height, WM_RES_FLOAT, 1), 0);

    // The file is changed without another QENSetResEnv, and the next request sees the new
    // contents: each request reads the file again.
    ct_test::write_file(path, "viewer.2.width \t20.000000 \n*width \t10.000000 \n");
    ASSERT_EQ(QENGetResource("width", &width, WM_RES_FLOAT, 1), 1);
    EXPECT_FLOAT_EQ(width, 10.f) << "the last matching line wins";

    ct_test::write_file(path, "viewer.3.width \t30.000000 \n");
    EXPECT_EQ(QENGetResource("width", &width, WM_RES_FLOAT, 1), 0);

    // Instance 0 goes with lines of the form "viewer*width", which carry no instance number.
    ASSERT_EQ(QENSetResEnv("viewer", 0, path.c_str()), 1);
    ct_test::write_file(path, "viewer*width \t40.000000 \n");
    ASSERT_EQ(QENGetResource("width", &width, WM_RES_FLOAT, 1), 1);
    EXPECT_FLOAT_EQ(width, 40.f);
}

// Both old "viewer.2.width" lines go and one new line is appended. The name is compared whole, so
// "widths" stays, and the other lines keep their order.
TEST_F(SettingsFiles, SavingAResourceLeavesOneLineAtTheEnd) {
    std::string path = dir_.file("qendefault");
    ct_test::write_file(path,
                        "viewer.2.width \t1 \nviewer.2.widths \t2 \n"
                        "viewer.2.width \t3 \nviewer.2.name \tabc \n");
    ASSERT_EQ(QENSetResEnv("viewer", 2, path.c_str()), 1);
    // Several values share one line, divided by blanks, so 640 and 480 become "640 480" and are
    // read back by asking for two.
    long widths[] = {640, 480};
    ASSERT_EQ(QENSaveResource("width", widths, WM_RES_LONG, 2), 1);
    EXPECT_EQ(ct_test::read_file(path),
              "viewer.2.widths \t2 \nviewer.2.name \tabc \n"
              "viewer.2.width \t640 480 \n");
    long back[2] = {};
    ASSERT_EQ(QENGetResource("width", back, WM_RES_LONG, 2), 1);
    EXPECT_EQ(back[1], 480);
    char name[256] = {};
    ASSERT_EQ(QENGetResource("name", name, WM_RES_TEXT, 1), 1);
    EXPECT_STREQ(name, "abc");
    // A missing file is created.
    std::string fresh = dir_.file("fresh");
    // With instance 0 the saved line is "viewer*name", not "viewer.0.name".
    ASSERT_EQ(QENSetResEnv("viewer", 0, fresh.c_str()), 1);
    ASSERT_EQ(QENSaveResource("name", "xyz", WM_RES_TEXT, 1), 1);
    EXPECT_EQ(ct_test::read_file(fresh), "viewer*name \txyz \n");
}

TEST_F(SettingsFiles, ResourceEnvironmentNeedsHome) {
    dir_.unsetenv("HOME");
    testing::internal::CaptureStdout();
    // A null path makes the call work out the file's place itself, for which it needs HOME;
    // without it the result is -1 and a line on standard output.
    EXPECT_EQ(QENSetResEnv("viewer", 1, nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error in WMOpenQENDefault \n");
}

// ---- scale records ----

std::vector<unsigned char> record(float minimum, float maximum, float gamma) {
    // The filler shows whether bytes outside the three floats survive storage. The first 220 bytes
    // are the name field, which is why the floats start at offset 220.
    std::vector<unsigned char> r(WM_SCALE_RECORD_SIZE, 0xAB);
    std::memcpy(&r[220], &minimum, 4);
    std::memcpy(&r[224], &maximum, 4);
    std::memcpy(&r[228], &gamma, 4);
    return r;
}

std::string scale_file() {
    char host[256] = {};
    // The zeroed buffer and the length of one less keep the name terminated even if gethostname
    // cuts it. HOME must be set when this is called.
    gethostname(host, sizeof host - 1);
    return std::string(std::getenv("HOME")) + "/.celestor_" + host + "/scale_db";
}

// The store holds 100 records keyed by base name, so the folder does not matter: "/other/img0.tif"
// replaces the record of "/data/img0.tif". With the store full, new.tif then takes over the slot
// of img1, the oldest.
TEST_F(SettingsFiles, ScaleRecordsKeepTheNewestHundred) {
    ASSERT_EQ(WMOpenSclFile(), 1);
    for (int i = 0; i < 100; i++) {
        std::string path = "/data/img" + std::to_string(i) + ".tif";
        ASSERT_EQ(WMSaveSclRec(path.c_str(), record(float(i), 100.f, 1.f).data()), 1);
    }
    // Storing img0 again makes it the newest, so img1 is the oldest.
    ASSERT_EQ(WMSaveSclRec("/other/img0.tif", record(-1.f, 50.f, 0.5f).data()), 1);
    ASSERT_EQ(WMSaveSclRec("/data/new.tif", record(7.f, 8.f, 9.f).data()), 1);
    std::vector<unsigned char> out(WM_SCALE_RECORD_SIZE);
    EXPECT_EQ(WMGetSclRec("/x/img1.tif", out.data()), 0);
    ASSERT_EQ(WMGetSclRec("/x/img0.tif", out.data()), 1);
    float minimum;
    std::memcpy(&minimum, &out[220], 4);
    EXPECT_FLOAT_EQ(minimum, -1.f);
    // Byte 339 is the last of the 340-byte record, far behind the floats.
    EXPECT_EQ(out[339], 0xAB) << "the storing program's bytes are kept";
    // A path needs a slash: even img0, which is stored, is not found by its bare name.
    EXPECT_EQ(WMSaveSclRec("no_slash.tif", out.data()), 0);
    EXPECT_EQ(WMGetSclRec("img0.tif", out.data()), 0);
    ASSERT_EQ(WMCloseSclFile(), 0);
    EXPECT_EQ(WMSaveSclRec("/a/b.tif", out.data()), 0) << "no open file";

    // The file as another reader sees it: count, order list, records.
    std::string script = dir_.file("read.py");
    // The records start at 404: 4 bytes of count plus 100 order entries of 4 bytes. Slots are
    // reused in place while the order list runs from oldest to newest, so slot 1 holds new.tif,
    // and slot 0 still holds img0 with its new minimum of -1.
    ct_test::write_file(script, R"(import struct, sys
data = open(sys.argv[1], 'rb').read()
count = struct.unpack_from('<i', data, 0)[0]
order = struct.unpack_from('<100i', data, 4)
names = [data[404 + 340 * i: 404 + 340 * i + 220].split(b'\0')[0].decode() for i in range(count)]
mins = [struct.unpack_from('<f', data, 404 + 340 * i + 220)[0] for i in range(count)]
assert len(data) == 404 + 340 * count, len(data)
print(count, names[order[0]], names[order[98]], names[order[99]], names[1], mins[0])
)");
    std::string log = dir_.file("py.log");
    ASSERT_EQ(ct_test::run_program({"/usr/bin/python3", script, scale_file()}, log), 0)
        << ct_test::read_file(log);
    EXPECT_EQ(ct_test::read_file(log), "100 img2.tif img0.tif new.tif new.tif -1.0\n");

    // Reopened, the records are there.
    ASSERT_EQ(WMOpenSclFile(), 1);
    EXPECT_EQ(WMGetSclRec("/y/new.tif", out.data()), 1);
    WMCloseSclFile();
}

TEST_F(SettingsFiles, ScaleRecordsMatchTheWholeBaseName) {
    ASSERT_EQ(WMOpenSclFile(), 1);
    // img10 is stored first, so a search by prefix would give its 10 for "img" instead of 1. The
    // extension may be left out when asking, but "img1" must not find "img10".
    ASSERT_EQ(WMSaveSclRec("/d/img10.tif", record(10.f, 1.f, 1.f).data()), 1);
    ASSERT_EQ(WMSaveSclRec("/d/img.tif", record(1.f, 1.f, 1.f).data()), 1);
    std::vector<unsigned char> out(WM_SCALE_RECORD_SIZE);
    float minimum = 0;
    ASSERT_EQ(WMGetSclRec("/e/img", out.data()), 1);
    std::memcpy(&minimum, &out[220], 4);
    EXPECT_FLOAT_EQ(minimum, 1.f);
    EXPECT_EQ(WMGetSclRec("/e/img1", out.data()), 0);
    EXPECT_EQ(WMGetSclRec("/e/img10.tif", out.data()), 1);
    WMCloseSclFile();
}

TEST_F(SettingsFiles, DamagedScaleFileStartsEmpty) {
    ASSERT_EQ(WMOpenSclFile(), 1);
    WMCloseSclFile();
    // A count of 5000 is far beyond the 100 slots, and the 400 bytes of 0xff make each order entry
    // -1. The file has the full 404-byte header, so its length alone does not give the damage
    // away.
    int32_t bad = 5000;
    std::string damaged(reinterpret_cast<char*>(&bad), 4);
    damaged += std::string(400, '\xff');
    ct_test::write_file(scale_file(), damaged);
    // Opening still succeeds, with no records, and the store can be used again at once.
    ASSERT_EQ(WMOpenSclFile(), 1);
    std::vector<unsigned char> out(WM_SCALE_RECORD_SIZE);
    EXPECT_EQ(WMGetSclRec("/a/b", out.data()), 0);
    EXPECT_EQ(WMSaveSclRec("/a/b.tif", record(1, 2, 3).data()), 1);
    EXPECT_EQ(WMGetSclRec("/a/b", out.data()), 1);
    WMCloseSclFile();
}

}  // namespace
