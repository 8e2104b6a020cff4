// The map assessment run through the driver: status steps, the pairing line
// per channel, the reference choice and refused input.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "bead_image.hpp"
#include "run_support.hpp"

namespace {

// Expected once for each channel that is assessed, so its count in the output shows how many
// channels were paired.
const char* kMatchLine =
    "match_4C: matching reference and warped image landmarks and performing global alignment\n";

// One plane per channel, beads on a grid shifted per channel; a flat
// channel where asked.
void beadImage(const std::string& path, const std::vector<double>& waves, int rows = 128,
               int flat = -1) {
    const int size = 128;
    // A fixed seed makes the images the same on every run. The generator is carried from channel
    // to channel rather than restarted.
    std::mt19937 gen(5);
    std::vector<beads::Channel> channels;
    for (size_t w = 0; w < waves.size(); ++w) {
        auto truth = beads::grid(size, 18, 10, 8);
        // Channel w moves by 0.3 w rows and -0.2 w columns, so channel 3 lies 0.9 rows down and
        // 0.6 columns to the left of channel 0.
        for (auto& b : truth) b.row += 0.3 * double(w), b.col -= 0.2 * double(w);
        math::Matrix m = beads::render(size, truth, beads::Spots{}, gen);
        if (int(w) == flat) m.setConstant(250);
        // The plane is rendered square and then cut to its first rows; 100 rows give the 128 x 100
        // image that the driver refuses.
        channels.push_back({waves[w], {math::Matrix(m.topRows(rows))}});
    }
    // A failed ASSERT leaves only this helper. The calling test goes on, but it is marked as
    // failed.
    ASSERT_EQ(beads::write(path, size, rows, channels), 0);
}

// The run's own lines and the pairing's, without the landmark search's.
std::string ownLines(const std::string& text) {
    std::string kept, line;
    std::istringstream lines(text);
    while (std::getline(lines, line))
        if (line.rfind("locate4c: ", 0) != 0) kept += line + "\n";
    return kept;
}

// The line repeated n times; it has to bring its own newline.
std::string times(const char* line, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += line;
    return s;
}

}  // namespace

TEST(Diagnose4c, AssessesEveryOtherChannelInOrder) {
    ct_test::WorkDir dir("dgfifo");
    const std::string in = dir.file("four.lv"), map = dir.file("map.txt");
    beadImage(in, {528, 605, 670, 700});
    runs::writeMap(map, 528, 128, 65, {}, {}, {});
    runs::StatusFifo fifo(dir.file("status"));
    const runs::Run r = runs::driver(dir, {"diagnose4c", in, map, dir.file("status")});
    EXPECT_EQ(r.status, 0) << r.out;
    // 528 is the map's reference, so three of the four channels are paired and the line comes
    // three times.
    EXPECT_EQ(ownLines(r.out), times(kMatchLine, 3));
    // The steps are 10 + 85 * k / 3 for the three other channels: 10, 38.33 and 66.67.
    const std::vector<std::string> expected = {
        "5.00\nDiagnose Started", "10.00\nLoading image0 of 3", "38.33\nLoading image1 of 3",
        "66.67\nLoading image2 of 3"};
    EXPECT_EQ(fifo.finish("Diagnose Started|Loading image[0-9] of 3"), expected);
}

TEST(Diagnose4c, ReferenceChoiceAndRefusals) {
    ct_test::WorkDir dir("dgcase");
    const std::string four = dir.file("four.lv"), one = dir.file("one.lv"),
                      other = dir.file("other.lv"), oblong = dir.file("oblong.lv"),
                      flat = dir.file("flat.lv");
    beadImage(four, {528, 605, 670, 700});
    beadImage(one, {528});
    beadImage(other, {605});
    beadImage(oblong, {528, 605}, 100);
    beadImage(flat, {528, 605, 670}, 128, 1);
    const std::string map = dir.file("map.txt"), foreign = dir.file("foreign.txt");
    runs::writeMap(map, 528, 128, 65, {}, {}, {});
    runs::writeMap(foreign, 999, 128, 65, {}, {}, {});
    const std::string status = dir.file("status.txt"), nomap = dir.file("nomap.txt"),
                      missing = dir.file("missing.lv");
    struct Case {
        std::string image, map;
        std::vector<std::string> extra;
        int exit;
        // Here the status goes to an ordinary file, which is expected to hold just the last
        // message. It shows how far a run came: a refused one stops at "Diagnose Started", while
        // the flat case reaches 10 + 85 / 2 = 52.50.
        std::string out, status;
    } cases[] = {
        {one, map, {}, 0, "", "5.00\nDiagnose Started"},
        // No wave entry is the map's reference: channel 0 is, and is assessed.
        {four, foreign, {}, 0, times(kMatchLine, 4), "95.00\nLoading image3 of 3"},
        {other, map, {}, 0, kMatchLine, "10.00\nLoading image0 of 0"},
        {flat,
         map,
         {},
         0,
         "diagnose4c: no usable focal plane in channel 1\n" + std::string(kMatchLine),
         "52.50\nLoading image1 of 2"},
        {four,
         nomap,
         {},
         2,
         "diagnose4c: could not read map file \"" + nomap + "\"\n",
         "5.00\nDiagnose Started"},
        {oblong, map, {}, 2, "Calibration File not Square (128, 100)\n", "5.00\nDiagnose Started"},
        {missing,
         map,
         {},
         1,
         "Could not open \"" + missing + "\" for reading\n\n",
         "5.00\nDiagnose Started"},
        {one,
         map,
         {"-verbose"},
         0,
         "diagnose4c: process 3: assess an alignment procedure\n"
         "diagnose4c: reading dewarped image file: " +
             one + "\ndiagnose4c: reading map file for image dewarping process: " + map +
             "\ndiagnose4c: elapsed time (s): 0\ndiagnose4c: process complete: \n",
         "5.00\nDiagnose Started"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image + " " + c.map);
        // Without this, a run that wrote no status could pass on the text left by the case before.
        std::remove(status.c_str());
        std::vector<std::string> args = {"diagnose4c", c.image, c.map, status};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const runs::Run r = runs::driver(dir, args);
        EXPECT_EQ(r.status, c.exit);
        std::string out = ownLines(r.out);
        const std::string elapsed = "elapsed time (s): ";
        // The measured time differs from run to run, so the text between the label and the end of
        // its line is replaced by "0" before the comparison. Only the -verbose case expects this
        // line.
        if (auto p = out.find(elapsed); p != std::string::npos)
            out.replace(p + elapsed.size(), out.find('\n', p) - p - elapsed.size(), "0");
        // For the missing image it is enough that the message appears somewhere in the output;
        // every other case must match in full.
        if (c.image == missing)
            EXPECT_NE(out.find(c.out), std::string::npos) << out;
        else
            EXPECT_EQ(out, c.out);
        EXPECT_EQ(ct_test::read_file(status), c.status);
    }
}
