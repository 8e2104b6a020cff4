// The warp map file and the image layer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"
#include "postprocess/vorta_utils.h"
#include "registration/lvimg.hpp"
#include "registration/warp_map.hpp"

namespace {

// Builds one correction with four points and one with none, so both shapes pass through the file.
// The warped x values step by 0.123456, which six decimals hold in full, and the warped y values
// grow to 19.75 + 3 * 1000.5 = 3021.25.
DataMap sample_map() {
    DataMap m;
    m.refChannel = 528;
    m.mapSize = 1024;
    m.mapPixelSize = 65;
    WarpCorrection a, b;
    a.refCentres.resize(2, 4);
    a.warpedCentres.resize(2, 4);
    for (int k = 0; k < 4; ++k) {
        a.refCentres.col(k) << 10.5 + k, 20.25 - k;
        a.warpedCentres.col(k) << 11 + k * 0.123456, 19.75 + k * 1000.5;
    }
    m.corrections = {a, b};
    m.channels = {605, 700};
    return m;
}

// Rejected lines are reported on stdout and not in the return value, so both are handed back here.
// gtest allows one stdout capture at a time, so nothing may return between starting the capture
// and fetching it.
std::string load_printing(const std::string& path, DataMap& map, bool& ok) {
    testing::internal::CaptureStdout();
    ok = loadmap(path, map);
    return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(WarpMapFile, WritesTheDocumentedLines) {
    ct_test::WorkDir dir("map");
    DataMap m;
    m.refChannel = 528;
    m.mapSize = 512;
    m.mapPixelSize = 108;
    WarpCorrection c;
    c.refCentres.resize(2, 4);
    c.warpedCentres.resize(2, 4);
    // Three points stay at zero and only the last gets its own values, which makes its row easy to
    // find in the text.
    c.refCentres.setZero();
    c.warpedCentres.setZero();
    c.refCentres.col(3) << 10.5, 20.25;
    c.warpedCentres.col(3) << 11, 19.75;
    m.corrections = {c, WarpCorrection{}};
    m.channels = {605, 700};
    ASSERT_TRUE(savemap(dir.file("m.txt"), m));
    const std::string text = ct_test::read_file(dir.file("m.txt"));
    // The index is padded to 5 characters and each value to 16 with six decimals. 10.500000 takes
    // 9 characters, so 7 spaces of padding and one separator come before it.
    const std::string row3 =
        "    3        10.500000        20.250000        11.000000        19.750000\n";
    EXPECT_NE(text.find("ref_channel=528\nmapSize=512\nmapPixelSize=108\nmap=0\nchannel=605\n"
                        "points=4\n"),
              std::string::npos);
    // The next map line must follow the fourth row directly, and a correction without points still
    // gets its map, channel and points lines.
    EXPECT_NE(text.find(row3 + "map=1\nchannel=700\npoints=0\n"), std::string::npos);
    // The expected ending is 9 characters long, newline included, so this also fails if anything
    // is written after the last count.
    EXPECT_EQ(text.substr(text.size() - 9), "points=0\n");

    DataMap back;
    bool ok = false;
    // An empty capture shows that the reader accepts every line the writer produced here.
    EXPECT_EQ(load_printing(dir.file("m.txt"), back, ok), "");
    ASSERT_TRUE(ok);
    ASSERT_EQ(back.corrections.size(), 2u);
    // An empty list has to come back as 2 x 0, so the row count is right even when there are no
    // points.
    EXPECT_EQ(back.corrections[1].refCentres.rows(), 2);
    EXPECT_EQ(back.corrections[1].refCentres.cols(), 0);
    EXPECT_EQ(back.corrections[1].warpedCentres.cols(), 0);
}

TEST(WarpMapFile, RoundTripAndPeerReader) {
    ct_test::WorkDir dir("map");
    const DataMap m = sample_map();
    ASSERT_TRUE(savemap(dir.file("m.txt"), m));
    DataMap back;
    bool ok = false;
    load_printing(dir.file("m.txt"), back, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(back.refChannel, 528);
    EXPECT_EQ(back.mapSize, 1024);
    EXPECT_EQ(back.mapPixelSize, 65);
    EXPECT_EQ(back.channels, m.channels);
    ASSERT_EQ(back.corrections.size(), 2u);
    // Six decimals round a value by at most half a unit of the last place, 0.0000005, which is
    // where the tolerance comes from.
    EXPECT_LT((back.corrections[0].refCentres - m.corrections[0].refCentres).cwiseAbs().maxCoeff(),
              5e-7);
    EXPECT_LT(
        (back.corrections[0].warpedCentres - m.corrections[0].warpedCentres).cwiseAbs().maxCoeff(),
        5e-7);

    // A second reader takes the same file and must find the map size and the pixel size, the
    // latter as a float.
    int size = 0;
    float pixel = 0;
    EXPECT_EQ(iReadWarpMapInfo(dir.file("m.txt").c_str(), &size, &pixel), 0);
    EXPECT_EQ(size, 1024);
    EXPECT_EQ(pixel, 65.0f);
}

TEST(WarpMapFile, ReaderLinesOutOfPlace) {
    ct_test::WorkDir dir("map");
    // Each case is a whole file. A rejected line does not stop the reading, so the cases check
    // both what was reported and what was still kept afterwards.
    struct Case {
        const char* name;
        std::string text;
        // A rejected line is printed with its own newline and the report adds another, hence the
        // two newlines after each message.
        std::string printed;
        // In "points before map" the refused count leaves its row to be read as an ordinary line,
        // so that row is reported as well; the later map=0 then loads normally.
        size_t corrections;
        long points0;  // columns of correction 0, -1 when none
    } cases[] = {
        {"empty third line", "ref_channel=1\nmapSize=2\n\nmapPixelSize=3\n",
         "Invalid line(3): \n\n", 0, -1},
        {"repeated keys",
         "mapSize=9\n ref_channel=4\nref_channel=5\r\nmapSize=7 \nmapPixelSize=-2\n",
         "Invalid line(2):  ref_channel=4\n\n", 0, -1},
        {"points before map", "points=2\n0 1 2 3 4\nmap=0\npoints=1\n0 1 2 3 4\n",
         "Invalid line(1): points=2\n\nInvalid line(2): 0 1 2 3 4\n\n", 1, 1},
        {"map naming no correction", "map=3\nmap=0\npoints=0\n", "Invalid line(1): map=3\n\n", 1,
         0},
        {"negative count", "map=0\npoints=-4\n", "Invalid line(2): points=-4\n\n", 1, 0},
        {"list cut short", "map=0\npoints=5\n0 1 2 3 4\n1 5 6 7 8\n", "", 1, 2},
        {"pairs that are not numbers",
         "map=0\npoints=4\n0 1 2 3 4\n1 nan 6 7 8\n2 5 inf 7 8\n3 5 6 7 8\n",
         "Invalid line(4): 1 nan 6 7 8\n\nInvalid line(5): 2 5 inf 7 8\n\n", 1, 2},
    };
    for (const Case& c : cases) {
        ct_test::write_file(dir.file("m.txt"), c.text);
        DataMap map;
        bool ok = false;
        // The file is rewritten for each case, while the map is a new one, because the reader
        // appends corrections to what it is given.
        EXPECT_EQ(load_printing(dir.file("m.txt"), map, ok), c.printed) << c.name;
        // Rejected lines do not make the load fail; only a file that cannot be opened does.
        EXPECT_TRUE(ok);
        ASSERT_EQ(map.corrections.size(), c.corrections) << c.name;
        if (c.points0 >= 0) {
            EXPECT_EQ(map.corrections[0].refCentres.cols(), c.points0) << c.name;
        }
        // The last valid value wins. The line with a leading space does not match its key, while a
        // trailing space or carriage return ends the number without harm, so ref_channel is 5 and
        // mapSize is 7.
        if (std::string(c.name) == "repeated keys") {
            EXPECT_EQ(map.refChannel, 5);
            EXPECT_EQ(map.mapSize, 7);
            EXPECT_EQ(map.mapPixelSize, -2);
        }
        // Column 1 is the second pair kept. When the list is cut short that is row 1; when rows 1
        // and 2 are dropped for nan and inf, row 3 moves up into its place. Both end in 8.
        if (std::string(c.name) == "list cut short" ||
            std::string(c.name) == "pairs that are not numbers") {
            EXPECT_EQ(map.corrections[0].warpedCentres(1, 1), 8);
        }
    }
    DataMap none;
    EXPECT_FALSE(loadmap(dir.file("absent.txt"), none));
    // Opening for writing creates a file but not its folders, so the save fails at the open.
    EXPECT_FALSE(savemap(dir.file("no/such/folder/m.txt"), sample_map()));
}

TEST(ImageLayer, OpenModesCreationDefaultsAndHeaderAtClose) {
    ct_test::WorkDir dir("lvimg");
    const std::string path = dir.file("a.img");
    // Zero sizes and the -1 arguments ask for the defaults, which are read back from the file
    // below.
    ASSERT_EQ(LVImgCreate(2, path.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, -1, -1, 0), 0);
    EXPECT_EQ(LVImgClose(2), 0);

    struct Mode {
        const char* mode;
        int status;
    } modes[] = {{"RO", 0}, {"ro", 0}, {"rW", 0}, {"read", 215}, {"", 215}};
    // The mode is matched without regard to case, but an unknown or empty one gives 215. Only a
    // successful open is closed, which frees stream 3 for the next round.
    for (const Mode& m : modes) {
        EXPECT_EQ(LVImgOpen(3, path.c_str(), m.mode), m.status) << m.mode;
        if (m.status == 0) LVImgClose(3);
    }

    ASSERT_EQ(LVImgOpen(3, path.c_str(), "RO"), 0);
    EXPECT_EQ(LVImgGetNumCols(3), 1);
    EXPECT_EQ(LVImgGetNumRows(3), 1);
    EXPECT_EQ(LVImgGetNumZ(3), 1);
    EXPECT_EQ(LVImgGetNumW(3), 1);
    EXPECT_EQ(LVImgGetNumT(3), 1);
    EXPECT_EQ(LVImgGetImageSequence(3), 2);
    EXPECT_EQ(LVImgGetDataType(3), 6);
    EXPECT_EQ(LVImgGetBytesPerPixel(3), 2);
    EXPECT_EQ(LVImgGetPixelSizeX(3), 1.0);
    EXPECT_EQ(LVImgGetPixelSizeZ(3), 1.0);
    EXPECT_EQ(LVImgGetWavelength(3, 0), 500);
    EXPECT_EQ(LVImgGetIntenMin(3, 0), 10);
    EXPECT_EQ(LVImgGetIntenMax(3, 0), 10000);
    EXPECT_EQ(LVImgGetIntenMean(3, 0), 100);
    // A read-only stream's header is not written at close.
    LVImgSetLensID(3, 777);
    LVImgClose(3);
    // Reopening shows what reached the file: 777 was set on a read-only stream and must be gone,
    // while 778, set on a writable one, must survive the close.
    ASSERT_EQ(LVImgOpen(3, path.c_str(), "rw"), 0);
    EXPECT_NE(LVImgGetLensID(3), 777);
    LVImgSetLensID(3, 778);
    LVImgClose(3);
    ASSERT_EQ(LVImgOpen(3, path.c_str(), "ro"), 0);
    EXPECT_EQ(LVImgGetLensID(3), 778);
    LVImgClose(3);

    ASSERT_EQ(LVImgCreate(4, dir.file("b.img").c_str(), 8, 8, 1, 3, 0.1, 0.1, 0.3, 1, 0, 2, 1), 0);
    // Wavelengths that were not set start at 500 and rise by 50 for each further one.
    EXPECT_EQ(LVImgGetWavelength(4, 0), 500);
    EXPECT_EQ(LVImgGetWavelength(4, 1), 550);
    EXPECT_EQ(LVImgGetWavelength(4, 2), 600);
    LVImgClose(4);

    testing::internal::CaptureStderr();
    EXPECT_NE(LVImgOpen(5, dir.file("absent.img").c_str(), "ro"), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("LVIMG "), std::string::npos);
    testing::internal::CaptureStderr();
    // Stream 5 failed to open, so a query on it must give 0. Its stderr output is captured and
    // dropped to keep it out of the test log.
    EXPECT_EQ(LVImgGetBytesPerPixel(5), 0);
    testing::internal::GetCapturedStderr();
}

TEST(ImageLayer, HeaderSummaryCopiesIntoAnotherImage) {
    ct_test::WorkDir dir("lvimg");
    const std::string a = dir.file("a.img"), b = dir.file("b.img");
    ASSERT_EQ(LVImgCreate(2, a.c_str(), 6, 5, 2, 2, 0.11, 0.12, 0.3, 2, 0, 2, 1), 0);
    LVImgSetOrigin(2, 1.5, -2.5, 3.25);
    LVImgSetLensID(2, 10612);
    LVImgSetTimeStamp(2, 4.0e8);
    for (int w = 0; w < 2; ++w) {
        // Gives 528 and 528 + 77 = 605; the second is looked up again in the output of the
        // independent reader.
        LVImgSetWavelength(2, w, 528 + 77 * w);
        LVImgSetIntenStats(2, w, 1 + w, 2000 + w, 300.5 + w);
        LVImgSetDisplay(2, w, 5 + w, 900 + w, 1.5);
    }
    // One counter feeds every setter, so the 8 sections * 10 fields hold 80 different values and a
    // swapped field or section cannot go unnoticed.
    double v = 0;
    for (int z = 0; z < 2; ++z)
        for (int w = 0; w < 2; ++w)
            for (int t = 0; t < 2; ++t) {
                LVImgSetMin(2, z, w, t, ++v);
                LVImgSetMax(2, z, w, t, ++v);
                LVImgSetMean(2, z, w, t, ++v);
                LVImgSetPosX(2, z, w, t, ++v);
                LVImgSetPosY(2, z, w, t, ++v);
                LVImgSetPosZ(2, z, w, t, ++v);
                LVImgSetTime(2, z, w, t, ++v);
                LVImgSetExpTime(2, z, w, t, ++v);
                LVImgSetExcitationWavelength(2, z, w, t, ++v);
                LVImgSetEmissionWavelength(2, z, w, t, ++v);
            }
    LVImgClose(2);

    ASSERT_EQ(LVImgOpen(2, a.c_str(), "ro"), 0);
    LVFileInfo info;
    readLVFile(2, info);
    LVImgClose(2);
    EXPECT_EQ(info.numW, 2);
    // The summary has 12 wavelength slots whatever the image uses, and those beyond numW must read
    // as 0.
    for (int i = 2; i < 12; ++i) EXPECT_EQ(info.waves[i].wavelength, 0);
    ASSERT_EQ(info.sections.size(), 8u);
    // Sections run with t fastest, then w, then z: (0 * 2 + 1) * 2 + 1 = 3. Three sections of 10
    // values come before it, so its first value is 31.
    EXPECT_EQ(info.sections[3].min, 31);  // (z 0, w 1, t 1)
    EXPECT_EQ(info.waves[1].displayMax, 901);

    // The dimensions match the first image, but the pixel sizes are 1 on purpose: they can only
    // agree later if writeLVFile replaced them.
    ASSERT_EQ(LVImgCreate(3, b.c_str(), 6, 5, 2, 2, 1, 1, 1, 2, 0, 2, 1), 0);
    writeLVFile(3, info);
    LVImgClose(3);
    ASSERT_EQ(LVImgOpen(3, b.c_str(), "ro"), 0);
    LVFileInfo copy;
    readLVFile(3, copy);
    LVImgClose(3);
    // 3.25 is exact in binary and can be compared as a literal; 0.12 is not, so the pixel size is
    // compared with what was read from the first image.
    EXPECT_EQ(copy.pixelSizeY, info.pixelSizeY);
    EXPECT_EQ(copy.originZ, 3.25);
    EXPECT_EQ(copy.lensID, 10612);
    EXPECT_EQ(copy.timeStamp, info.timeStamp);
    for (int w = 0; w < 12; ++w) {
        EXPECT_EQ(copy.waves[w].wavelength, info.waves[w].wavelength);
        EXPECT_EQ(copy.waves[w].intenMean, info.waves[w].intenMean);
        EXPECT_EQ(copy.waves[w].displayMin, info.waves[w].displayMin);
        EXPECT_EQ(copy.waves[w].displayExp, info.waves[w].displayExp);
    }
    ASSERT_EQ(copy.sections.size(), info.sections.size());
    for (size_t s = 0; s < info.sections.size(); ++s) {
        EXPECT_EQ(copy.sections[s].min, info.sections[s].min);
        EXPECT_EQ(copy.sections[s].posY, info.sections[s].posY);
        EXPECT_EQ(copy.sections[s].emissionWavelength, info.sections[s].emissionWavelength);
    }

    // The independent reader sees the same wavelengths and statistics.
    auto keys = [&](const std::string& path) {
        const std::string log = path + ".txt";
        ct_test::run_program({"/usr/bin/python3", REF_IMAGE_SCRIPT, "read", path}, log);
        std::string text = ct_test::read_file(log), out;
        std::istringstream lines(text);
        std::string line;
        // rfind with position 0 tests for a prefix. Only the wavelength lines and those starting
        // with min0, max0 or mean0 are kept, so other differences between the two listings do not
        // matter.
        while (std::getline(lines, line))
            if (line.rfind("wave", 0) == 0 || line.rfind("min0", 0) == 0 ||
                line.rfind("max0", 0) == 0 || line.rfind("mean0", 0) == 0)
                out += line + "\n";
        return out;
    };
    const std::string ka = keys(a);
    // Without this check, two empty outputs from a script that did not run would compare as equal
    // below.
    EXPECT_NE(ka.find("wave1 605"), std::string::npos) << ka;
    EXPECT_EQ(keys(b), ka);

    LVFileInfo bad;
    testing::internal::CaptureStderr();
    // Stream 44 was never opened: the call must name itself and the stream on stderr, and the
    // sizes must read 0.
    readLVFile(44, bad);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("readLVFile 44"), std::string::npos);
    EXPECT_EQ(bad.numCols, 0);
    EXPECT_EQ(bad.numW, 0);
}
