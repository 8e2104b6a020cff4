// Files exchanged with an independent reader and writer (Python and numpy):
// ours read by it, and big-endian files of its making read and updated by us.
#include <cstdio>
#include <map>
#include <sstream>

#include "imfile_fixture.hpp"

namespace {

// Holds what the script printed, sorted by kind of line: `section` and `record` lines become
// number lists under their section number, any other line one string under its first word. A key
// that was not printed reads back as an empty string through operator[], so the comparison on it
// fails.
struct Reading {
    std::map<std::string, std::string> keys;
    std::map<int, std::vector<double>> sections;
    std::map<int, std::vector<long>> records;
};

std::string script() {
    return std::string(IMFILE_TEST_SCRIPTS) + "/reference_image.py";
}

// Runs a shell command and drains its standard output to end of file before pclose waits for it,
// so a child with much to say never blocks on a full pipe. The result is the raw wait status, 0
// only for a normal exit with code 0, or -1 without touching `out` when no pipe could be opened.
int run(const std::string& command, std::string* out = nullptr) {
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    std::string text;
    while (size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    int rc = pclose(p);
    if (out) *out = text;
    return rc;
}

Reading python_read(const std::string& file) {
    std::string text;
    Reading r;
    // EXPECT rather than ASSERT, since gtest's fatal checks need a function that returns void;
    // after a failure the parse goes on with whatever text arrived.
    EXPECT_EQ(run("/usr/bin/python3 " + script() + " read " + file, &text), 0) << text;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string key, rest;
        ls >> key;
        if (key == "section" || key == "record") {
            int s = 0;
            // The values must form one word without blanks, because >> stops at white space:
            // `section 2 7000,7001` appends 7000 and 7001 to sections[2].
            ls >> s >> rest;
            std::istringstream vs(rest);
            std::string v;
            while (std::getline(vs, v, ','))
                if (key == "section")
                    r.sections[s].push_back(std::stod(v));
                else
                    r.records[s].push_back(std::stol(v));
            continue;
        }
        // Titles contain blanks, so the value is the whole rest of the line once leading white
        // space is skipped.
        std::getline(ls >> std::ws, rest);
        r.keys[key] = rest;
    }
    return r;
}

}  // namespace

using Interop = ImageFileTest;

TEST_F(Interop, ReferenceReaderParsesOurFile) {
    std::string f = path("ours.dv");
    ASSERT_EQ(open(1, f, "new"), 0);
    // 5 x 4 pixels with 3 Z, 2 wavelengths and 1 time give the 6 sections of 20 pixels written
    // below.
    ASSERT_EQ(IMCrHdr3(1, 5, 4, 3, 2, 1, 1, 2, 6), 0);
    float waves[2] = {525, 610};
    ASSERT_EQ(IMAlWav(1, 2, waves), 0);
    ASSERT_EQ(IMAlFieldChar(1, "Sample", "beads"), 0);
    int ints[8] = {};
    float floats[32] = {};
    // With conversion on, the float buffer can be handed to IMWrSec although the file holds mode 6
    // pixels.
    ASSERT_EQ(IMAlCon(1, 1), 0);
    std::vector<float> sec(20);
    for (int s = 0; s < 6; ++s) {
        ints[0] = 500 + s;
        ASSERT_EQ(IMAlExHdr(1, s, ints, floats), 0);
        // The largest value is 5 * 1000 + 19 * 3 = 5057, the maximum given to IMWrHdr and expected
        // back as max0.
        for (int i = 0; i < 20; ++i) sec[size_t(i)] = float(s * 1000 + i * 3);
        ASSERT_EQ(IMWrSec(1, sec.data()), 0);
    }
    ASSERT_EQ(IMWrHdr(1, "written by libimwin", 0, 0, 5057, 2000), 0);
    ASSERT_EQ(IMClose(1), 0);

    Reading r = python_read(f);
    EXPECT_EQ(r.keys["byteorder"], "<");
    EXPECT_EQ(r.keys["nx"], "5");
    EXPECT_EQ(r.keys["ny"], "4");
    EXPECT_EQ(r.keys["sections"], "6");
    EXPECT_EQ(r.keys["mode"], "6");
    EXPECT_EQ(r.keys["ext"], "4096");
    EXPECT_EQ(r.keys["image_type"], "100");
    EXPECT_EQ(r.keys["nw"], "2");
    EXPECT_EQ(r.keys["wave1"], "610");
    EXPECT_EQ(r.keys["max0"], "5057.0");
    EXPECT_EQ(r.keys["title0"], "written by libimwin");
    ASSERT_EQ(r.sections.size(), 6u);
    for (int s = 0; s < 6; ++s) {
        // The last pixel of each section, 19 * 3 = 57 above the section's base, shows both the
        // section order and the full length.
        EXPECT_EQ(r.sections[s][19], double(s * 1000 + 57));
        EXPECT_EQ(r.records[s].at(0), 500 + s);
    }
}

TEST_F(Interop, BigEndianFilesFromReferenceWriter) {
    for (int mode : {6, 8}) {
        SCOPED_TRACE(mode);
        std::string f = path("be" + std::to_string(mode) + ".dv");
        std::string out;
        ASSERT_EQ(run("/usr/bin/python3 " + script() + " write-be " + f + " " +
                          std::to_string(mode) + " 2>&1",
                      &out),
                  0)
            << out;
        ASSERT_EQ(open(1, f, "ro"), 0);
        int id = 0, swapped = 0;
        ASSERT_EQ(IMRtFileID(1, &id, &swapped), 0);
        EXPECT_EQ(id, -16224);
        EXPECT_EQ(swapped, 1);
        int nz, nw, nt, m, titles, lens;
        ASSERT_EQ(IMRtZWT2(1, &nz, &nw, &nt), 0);
        // Packs three counts into one check: 221 means 2 Z, 2 wavelengths and 1 time.
        EXPECT_EQ(nz * 100 + nw * 10 + nt, 221);
        IMRtMode(1, &m);
        EXPECT_EQ(m, mode);
        IMRtNumLab(1, &titles);
        EXPECT_EQ(titles, 10);
        std::vector<char> t(800);
        IMRtLab(1, t.data(), &titles);
        // Labels lie back to back in 80 characters each, so the tenth starts at 720 and the buffer
        // needs 800.
        EXPECT_STREQ(&t[9 * 80], "title 9");
        IMRtLensID(1, &lens);
        EXPECT_EQ(lens, 17);
        float w1 = 0, mn, mx, me;
        IMRtWav2(1, 1, &w1);
        EXPECT_EQ(w1, 600.0f);
        IMRtWavMMM(1, 0, &mn, &mx, &me);
        EXPECT_EQ(mx, 1234.5f);
        float d[3];
        IMRtDel(1, d);
        EXPECT_EQ(d[2], 2.0f);
        int type = -1;
        IMRtExHdrType(1, &type);
        EXPECT_EQ(type, 1);
        double v = 0;
        ASSERT_EQ(IMRtExHdrValueZWT(1, 1, 1, 0, 0, &v), 0);
        EXPECT_EQ(v, 1003.0);
        // Index 0 gave the integer of section 3, 1000 + 3; index 1 goes on to the first float of
        // the same record.
        ASSERT_EQ(IMRtExHdrValueZWT(1, 1, 1, 0, 1, &v), 0);
        EXPECT_EQ(v, 1.5);
        // Pixel i of section s holds 100 * s + i, plus 0.25 in mode 8. Z varies fastest here, so Z
        // 1 of wavelength 0 is section 1 and its pixel 11 is 111.
        ASSERT_EQ(IMPosnZWT(1, 1, 0, 0), 0);
        if (mode == 6) {
            std::vector<uint16_t> sec(12);
            ASSERT_EQ(IMRdSec(1, sec.data()), 0);
            EXPECT_EQ(sec[11], 111);
        } else {
            std::vector<double> sec(12);
            ASSERT_EQ(IMRdSec(1, sec.data()), 0);
            EXPECT_EQ(sec[11], 111.25);
            // Switched on only after the doubles were read unconverted; the same stream then
            // delivers floats. 300.25 is exact in a float, so plain equality holds.
            ASSERT_EQ(IMAlCon(1, 1), 0);
            std::vector<float> fl(12);
            ASSERT_EQ(IMPosnZWT(1, 1, 1, 0), 0);
            ASSERT_EQ(IMRdSec(1, fl.data()), 0);
            EXPECT_EQ(fl[0], 300.25f);
        }
        ASSERT_EQ(IMClose(1), 0);

        // Updated in place, the file stays big-endian throughout.
        ASSERT_EQ(open(2, f, "old"), 0);
        ASSERT_EQ(IMAlCon(2, 1), 0);
        // Z 0 of wavelength 1 is section 2. Its neighbours are left alone, and the checks on
        // sections 0 and 3 below would show a write at a wrong offset.
        ASSERT_EQ(IMPosnZWT(2, 0, 1, 0), 0);
        std::vector<float> fresh(12);
        for (int i = 0; i < 12; ++i) fresh[size_t(i)] = float(7000 + i);
        ASSERT_EQ(IMWrSec(2, fresh.data()), 0);
        ASSERT_EQ(IMAlWavMMM(2, 0, 0, 7011, 3500), 0);
        ASSERT_EQ(IMWrHdr2(2, 1), 0);
        ASSERT_EQ(IMClose(2), 0);
        Reading r = python_read(f);
        EXPECT_EQ(r.keys["byteorder"], ">");
        EXPECT_EQ(r.keys["title_count"], "10");
        EXPECT_EQ(r.keys["title9"], "title 9");
        EXPECT_EQ(r.keys["max0"], "7011.0");
        EXPECT_EQ(r.keys["ints"], "1");
        ASSERT_EQ(r.sections.size(), 4u);
        double frac = mode == 8 ? 0.25 : 0;
        EXPECT_EQ(r.sections[0][5], 5 + frac);
        EXPECT_EQ(r.sections[2][0], 7000.0);
        EXPECT_EQ(r.sections[2][11], 7011.0);
        EXPECT_EQ(r.sections[3][11], 311 + frac);
        EXPECT_EQ(r.records[3].at(0), 1003);
    }
}
