// The localization table: writer, reader rules and rewriter.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"
#include "localization/table.hpp"

namespace localization {
namespace {

// Sizes and region limits differ between x and y, so a writer that swaps the axes fails the
// comparison.
TableHeader sampleHeader() {
    TableHeader h;
    h.image = "/data/run1.dv";
    h.wavelength = 647;
    h.pixelSizeX = 0.1;
    h.pixelSizeY = 0.125;
    h.nPixelsX = 512;
    h.nPixelsY = 256;
    h.regionXStart = 100;
    h.regionXEnd = 227;
    h.regionYStart = 20;
    h.regionYEnd = 147;
    h.regionTStart = 0;
    h.regionTEnd = 9;
    h.regionTIncrement = 2;
    h.psfSigma = 1.3;
    h.photonConversion = 0.5;
    h.diffractionFactor = 282.0;
    h.overlapThreshold = 0.15;
    h.numericalAperture = 1.4;
    h.alphaLocalMax = 0.05;
    return h;
}

std::string written(const TableHeader& h, const std::vector<TableRow>& rows, int threads = 1) {
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    EXPECT_TRUE(writeLocalizationTable(out, h, rows, threads));
    // The stream must be closed before text and size are read, because open_memstream updates them
    // on flush or close. The buffer then belongs to the caller, hence the free below.
    std::fclose(out);
    std::string s(text, size);
    free(text);
    return s;
}

TEST(LocalizationTable, WritesTheGoldenLayout) {
    TableRow r;
    r.startFrame = 2;
    r.timeStamp = 1.25;
    r.y = 2100.123456;
    r.yPrecision = 6.5;
    r.x = 10250.0;  // region column 100 + 2.5, 100 nm pixels
    r.xPrecision = 7.25;
    // Photon counts are printed without decimals: 1000.4 becomes 1000 and 99.5 becomes 100, while
    // coordinates keep five decimals and precisions eight.
    r.photons = 1000.4;
    r.backgroundPhotons = 99.5;
    std::string s = written(sampleHeader(), {r});
    const std::string date = "#PROCESSING_DATE ";
    size_t at = s.find(date);
    ASSERT_NE(at, std::string::npos);
    // The date has a fixed length of 24 characters. It is checked and then cut out, since its
    // content changes from run to run.
    EXPECT_EQ(s.find('\n', at) - at - date.size(), 24u);
    s.erase(at + date.size(), 24);
    EXPECT_EQ(s,
              "#Dorvin Localization Table\n#IMAGE /data/run1.dv\n#PROCESSING_DATE \n"
              "#WAVELENGTH 647\n#PIXEL_SIZE_X 0.100000\n#PIXEL_SIZE_Y 0.125000\n"
              "#UNITS nm\n#N_PIXELS_X 512\n#N_PIXELS_Y 256\n#REGION_X_START 100\n"
              "#REGION_X_END 227\n#REGION_Y_START 20\n#REGION_Y_END 147\n"
              "#REGION_T_START 0\n#REGION_T_END 9\n#REGION_T_INCREMENT 2\n"
              "#N_EVENTS 1\n#PSF_SIGMA 1.300000\n#PHOTON_CONVERSION 0.500000\n"
              "#DIFFRACTION_FACTOR 282.000000\n#OVERLAP_THRESHOLD 0.150000\n"
              "#NUMERICAL_APERTURE 1.400000\n#ALPHA_LOCAL_MAX 0.050000\n"
              "# NOTE: Start Frame is a zero-based index\n"
              "#START_FRAME\tTIME_STAMP\tY_COORD\tY_LOCALIZATION_PRECISION\tX_COORD\t"
              "X_LOCALIZATION_PRECISION\tPHOTONS\tBGPHOTONS\tTRACK\tPSFWIDTH\n##\n"
              "2\t1.250\t2100.12346\t6.50000000\t10250.00000\t7.25000000\t1000\t100\t0\t0\n");
}

TableContents readText(const std::string& text) {
    // The stream reads the string's own bytes, so the text must outlive it. Mode "r" means that
    // nothing is written through the pointer whose const was removed.
    std::FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    TableContents t;
    EXPECT_TRUE(readLocalizationTable(in, t));
    std::fclose(in);
    return t;
}

// Rows formatted on several threads come out whole and in order, over more
// rows than one round of formatting takes, a line far longer than usual among
// them.
TEST(LocalizationTable, RowsWrittenOnThreadsAreTheOneThreadTable) {
    std::vector<TableRow> rows(100000);
    for (std::size_t k = 0; k < rows.size(); ++k) {
        // The fields are derived from the row number, so a lost, repeated or misplaced row changes
        // the text.
        rows[k].startFrame = static_cast<int>(k);
        rows[k].y = 0.001 * k;
        rows[k].x = 1e6 - 0.37 * k;
        rows[k].photons = static_cast<double>(k % 977);
    }
    rows[54321].x = 1e300;  // three hundred digits before the point
    const std::string one = written(sampleHeader(), rows, 1);
    // The date line is removed before comparing, because two tables may be written in different
    // seconds.
    auto withoutDate = [](std::string s) {
        const std::size_t at = s.find("#PROCESSING_DATE ");
        return s.erase(at, s.find('\n', at) - at);
    };
    for (int threads : {2, 3, 16})
        EXPECT_EQ(withoutDate(written(sampleHeader(), rows, threads)), withoutDate(one))
            << threads << " threads";
    const TableContents t = readText(one);
    ASSERT_EQ(t.rows.size(), rows.size());
    // The long number must survive printing and reading unchanged, and the row after it must start
    // where it should.
    EXPECT_EQ(t.rows[54321].x, 1e300);
    EXPECT_EQ(t.rows[54322].startFrame, 54322);
    EXPECT_EQ(t.rows.back().startFrame, 99999);
}

TEST(LocalizationTable, ReaderRules) {
    // A path of 2000 characters shows that header lines are not cut to a short fixed length.
    const std::string longPath(2000, 'p');
    TableContents t =
        readText("#PSF Fit Table\n#IMAGE " + longPath +
                 "\n#PIXEL_SIZE_X 0.1\n#PIXEL_SIZE_Y 0.2:extra\n#UNITS NM\n#WAVELENGTH 600\n"
                 "#REGION_X_START 5\n##\n"
                 "1 0.5 200 10 300 20 900\n"
                 "2 0.5 200 10 300 20 900 50\n"
                 "3 0.5 200 10 300 20 900 50 7\n"
                 "4 0.5 200 10 300 20 900 50 7 1.5\n"
                 "5 0.5 200 10\n"
                 // A field that is no number ends the row's numbers.
                 "6 0.5 200 10 300 20 abc\n"
                 "7 0.5 200 10 300 20 900 abc 7 1.5\n");
    EXPECT_TRUE(t.ended);
    ASSERT_GE(t.headerLines.size(), 2u);
    EXPECT_EQ(t.headerLines[1], "IMAGE " + longPath);
    // The unit is matched without regard to case, as the header says "NM".
    EXPECT_TRUE(t.unitsNm);
    // Reading stops at the first character that is not part of the number, so ":extra" is ignored.
    EXPECT_DOUBLE_EQ(t.pixelSizeY, 0.2);
    EXPECT_EQ(t.wavelength, 600);
    EXPECT_EQ(t.regionXStart, 5);
    // -1 marks a header value that was absent.
    EXPECT_EQ(t.nPixelsX, -1);
    EXPECT_EQ(t.regionTIncrement, -1);
    // Seven rows go in and five come out. Rows 5 and 6 have no readable photon count and are left
    // out, since the first seven fields are required.
    ASSERT_EQ(t.rows.size(), 5u);
    EXPECT_EQ(t.rows[4].startFrame, 7);
    struct Expect {
        double bg;
        int track;
        double psf;
    };
    // Missing optional fields take defaults: background 1000, track -1, width 0. In the last row
    // the background is not a number, so the 7 and 1.5 after it are not used either.
    const Expect e[5] = {{1000, -1, 0}, {50, -1, 0}, {50, 7, 0}, {50, 7, 1.5}, {1000, -1, 0}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(t.rows[i].backgroundPhotons, e[i].bg);
        EXPECT_EQ(t.rows[i].track, e[i].track);
        EXPECT_EQ(t.rows[i].psfWidth, e[i].psf);
    }
    std::vector<TableRow> px;
    rowsToPixels(t, px);
    EXPECT_DOUBLE_EQ(px[0].y, 1.0);  // 200 nm over 200 nm pixels
    // 300 nm over 100 nm pixels gives 3. The region start of 5 is not subtracted, so the result
    // counts from the image origin.
    EXPECT_DOUBLE_EQ(px[0].x, 3.0);
    EXPECT_DOUBLE_EQ(px[0].xPrecision, 0.2);

    // Units other than nm are pixels; without "##" there are no rows.
    TableContents pixels = readText("#UNITS pixels\n#PIXEL_SIZE_X 0.1\n##\n0 0 2 0.1 3 0.1 5\n");
    EXPECT_FALSE(pixels.unitsNm);
    rowsToPixels(pixels, px);
    // The table is already in pixels, so the value passes through although a pixel size is given.
    EXPECT_DOUBLE_EQ(px[0].x, 3.0);
    TableContents open = readText("#UNITS nm\nstray text\n0 0 2 0.1 3 0.1 5\n");
    EXPECT_FALSE(open.ended);
    EXPECT_TRUE(open.rows.empty());

    // Sizes that are not finite and integers beyond the int range stay absent.
    TableContents wild = readText(
        "#PIXEL_SIZE_X nan\n#PIXEL_SIZE_Y inf\n#N_PIXELS_X 4294967297\n"
        "#N_PIXELS_Y -4294967295\n#WAVELENGTH 99999999999999999999\n##\n");
    EXPECT_EQ(wild.pixelSizeX, -1);
    EXPECT_EQ(wild.pixelSizeY, -1);
    // Cut down to 32 bits, 4294967297 would become a plausible 1, and so would -4294967295 in the
    // next check. Both must be refused instead.
    EXPECT_EQ(wild.nPixelsX, -1);
    EXPECT_EQ(wild.nPixelsY, -1);
    EXPECT_EQ(wild.wavelength, -1);

    // A start frame or track past the int range is no number: the row is left
    // out, or ends before its track.
    TableContents rows = readText(
        "##\n"
        "4294967297 0.5 200 10 300 20 900\n"
        "-2147483649 0.5 200 10 300 20 900\n"
        "99999999999999999999 0.5 200 10 300 20 900\n"
        "2147483647 0.5 200 10 300 20 900 50 4294967303 1.5\n"
        "-2147483648 0.5 200 10 300 20 900 50 -2147483648 1.5\n");
    // Three of the five rows have a start frame outside the int range, while the two limits
    // themselves, 2147483647 and -2147483648, are valid.
    ASSERT_EQ(rows.rows.size(), 2u);
    EXPECT_EQ(rows.rows[0].startFrame, 2147483647);
    EXPECT_EQ(rows.rows[0].backgroundPhotons, 50);
    // 4294967303 would wrap to 7 if it were cut to 32 bits. Reading ends there, so the width after
    // it also keeps its default of 0 while the background before it is kept.
    EXPECT_EQ(rows.rows[0].track, -1);
    EXPECT_EQ(rows.rows[0].psfWidth, 0);
    EXPECT_EQ(rows.rows[1].startFrame, INT_MIN);
    EXPECT_EQ(rows.rows[1].track, INT_MIN);
}

// A device never ends and a line without its end within 64 KiB is no
// table's: both are refused (at once), and a table up to that bound reads.
TEST(LocalizationTable, DevicesAndEndlessLinesAreRefused) {
    TableContents t;
    // The two devices cover different cases: /dev/zero has no line end at all, while /dev/urandom
    // yields line ends but no end of file. Both ways of opening a table are tried.
    for (const char* device : {"/dev/zero", "/dev/urandom"}) {
        std::FILE* in = std::fopen(device, "r");
        ASSERT_NE(in, nullptr) << device;
        EXPECT_FALSE(readLocalizationTable(in, t)) << device;
        std::fclose(in);
        EXPECT_FALSE(readLocalizationTable(std::string(device), t)) << device;
    }
    ct_test::WorkDir dir("tbl", false, false);
    // The limit counts the text after the "#": "NOTE " takes 5 characters, so 5 + 65531 = 65536 is
    // the longest line that still reads.
    const std::string header = "#UNITS nm\n#NOTE " + std::string(64 * 1024 - 5, 'n') + "\n##\n";
    const std::string row = "1 0.5 200 10 300 20 900\n";
    struct Case {
        std::string what, text;
        bool reads;
    };
    const Case cases[] = {
        {"longest header line", header + row, true},
        {"header line one longer", "#UNITS nm\n#NOTE " + std::string(64 * 1024 - 4, 'n') + "\n##\n",
         false},
        {"endless header line", "#" + std::string(200000, 'h'), false},
        {"endless row", "#UNITS nm\n##\n" + row + std::string(200000, '7'), false},
        {"last row without its end", "#UNITS nm\n##\n1 0.5 200 10 300 20 900", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("t.txt");
        ct_test::write_file(path, c.text);
        EXPECT_EQ(readLocalizationTable(path, t), c.reads);
        if (c.reads) {
            // The same contents object is used for all cases, so a count of one also shows that
            // rows from an earlier read are not kept.
            EXPECT_EQ(t.rows.size(), 1u);
        }
    }
}

TEST(LocalizationTable, RewriterRules) {
    TableContents t = readText(
        "#Dorvin Localization Table\n#IMAGE a.dv\n#PROCESSING_DATE Mon Jan  1 00:00:00 2024\n"
        "#N_EVENTS 7\n# NOTE: Start Frame is a zero-based index\n"
        "#START_FRAME\tTIME_STAMP\tY_COORD\tY\n##\n");
    TableRow r;
    r.track = 3;
    r.psfWidth = 1.25;
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    // The extra header line is passed without its "#", which the rewriter adds.
    ASSERT_TRUE(rewriteLocalizationTable(out, t, {"DLM_PIXEL_SIZE 0.020000"}, {r}));
    std::fclose(out);
    std::string s(text, size);
    free(text);
    // A search from the back limited to position 0 tests whether the text starts with this string.
    EXPECT_EQ(s.rfind("#Dorvin Localization Table\n#IMAGE a.dv\n#PROCESSING_DATE ", 0), 0u);
    EXPECT_EQ(s.find("2024"), std::string::npos);
    // The units line appears although the input had none, and the extra line goes between it and
    // the note. The event count of 7 is copied from the old header and not taken from the single
    // row.
    const std::string tail =
        "#N_EVENTS 7\n#UNITS nm\n#DLM_PIXEL_SIZE 0.020000\n"
        "# NOTE: Start Frame is a zero-based index\n";
    EXPECT_NE(s.find(tail), std::string::npos) << s;
    const std::string last =
        "##\n0\t0.000\t0.00000\t0.00000000\t0.00000\t0.00000000\t0\t0\t3\t1.25000000\n";
    ASSERT_GE(s.size(), last.size());
    EXPECT_EQ(s.substr(s.size() - last.size()), last);
}

TEST(LocalizationTable, AnIndependentReaderAgrees) {
    ct_test::WorkDir dir("tab");
    TableHeader h = sampleHeader();
    std::vector<TableRow> rows;
    for (int i = 0; i < 3; ++i) {
        TableRow r;
        r.startFrame = i;
        // Coordinates are stored in nm from the image origin: row 1 lies at (20 + 1.5) * 125 =
        // 2687.5 nm, which the script must turn back into 21.5 pixels.
        r.y = (h.regionYStart + 1.5 * i) * 125.0;
        r.x = (h.regionXStart + 2.5 + i) * 100.0;
        rows.push_back(r);
    }
    const std::string path = dir.file("t.txt");
    std::FILE* out = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(writeLocalizationTable(out, h, rows));
    // Closing flushes the buffered text, so the file is complete before another process opens it.
    std::fclose(out);
    const std::string log = dir.file("py.log");
    // The script reads the table with its own parser, so an error shared by this library's writer
    // and reader would still show.
    ASSERT_EQ(ct_test::run_program({"/usr/bin/python3", PY_TABLE_READER, path}, log), 0);
    EXPECT_EQ(ct_test::read_file(log),
              "N_EVENTS 3\nREGION_X_START 100\nPIXEL_SIZE_Y 0.125000\n"
              "0 20.0000 102.5000\n1 21.5000 103.5000\n2 23.0000 104.5000\n");
}

}  // namespace
}  // namespace localization
