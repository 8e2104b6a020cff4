// The statistics table's sort comparison, graph colours and points, and its
// spreadsheet files (the SYLK read back by an independent reader).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cfloat>
#include <filesystem>
#include <fstream>
#include <string>

#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"
#include "polystats/polystats_table.h"

namespace {

using namespace polystats;

// The result is the sign of a against b. An empty cell compares as greater than a filled one, and
// two empty cells tie. "12" against "9" gives 1 because values are compared, where comparing the
// texts would give -1.
TEST(PolyStatsTable, SortComparison) {
    struct Case {
        const char *a, *b;
        bool integer;
        int expected;
    } cases[] = {
        {"", "", true, 0},         {"", "3", true, 1},          {"3", "", false, -1},
        {"12", "12", true, 0},     {"12", "9", true, 1},        {"9", "12", true, -1},
        {"5", "5.0", true, 1},  // equal values, different texts: a >= b
        {"2.50", "2.5", false, 1}, {"10.25", "9.75", false, 1}, {"-1.00", "0.50", false, -1},
        {" ", "4", true, -1},  // a blank Id reads as 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(compare_cells(c.a, c.b, c.integer), c.expected) << c.a << " vs " << c.b;
    // Both ends of the two ranges are probed: columns 0 and 3 hold integers, 4 and 14 do not, and
    // 14 is the last of the 15 columns.
    EXPECT_TRUE(integer_column(0) && integer_column(3));
    EXPECT_FALSE(integer_column(4) || integer_column(14));
}

// With a wavelength of 0 the colour comes from the set number, and set 7 gets the same yellow as
// set 0. Otherwise the wavelength picks it, as 528 gives #41ff00.
TEST(PolyStatsTable, WavelengthColours) {
    struct Case {
        int set;
        float lambda;
        const char* colour;
    } cases[] = {
        {0, 528, "#41ff00"}, {1, 617, "#ff6d00"}, {0, 0, "#ffff00"},   {1, 0, "#ff00ff"},
        {2, 0, "#ff0000"},   {3, 0, "#00ff00"},   {4, 0, "#0000ff"},   {7, 0, "#ffff00"},
        {0, 350, "#00007f"}, {0, 380, "#ff00ff"}, {0, 440, "#0000ff"}, {0, 490, "#00ffff"},
        {0, 500, "#00ff7f"}, {0, 580, "#ffff00"}, {0, 700, "#7f0000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wavelength_colour(c.set, c.lambda), c.colour) << c.set << " " << c.lambda;
    EXPECT_EQ(wavelength_label(528.4f), "528");
}

TEST(PolyStatsTable, GraphPointsPerRowAndWavelength) {
    std::vector<std::string> empty(kColumns, "");
    // Builds a full row of "1.00" and then sets the three cells the graph needs: Id in column 0,
    // wavelength in 2 and mean in 7.
    auto row = [](const char* id, const char* wave, const char* mean) {
        std::vector<std::string> r(kColumns, "1.00");
        r[0] = id;
        r[2] = wave;
        r[7] = mean;
        return r;
    };
    Cells cells = {row("1", "528", "10.50"), row("2", "617", "20.00"), row(" ", "617", "5.00"),
                   empty, empty};
    // Plots column 7 against column 0. A row's set is the position of its wavelength in the list,
    // so 528 gives 0 and 617 gives 1.
    GraphPoints g = graph_points(cells, 0, 7, {528, 617});
    ASSERT_EQ(g.ids.size(), 3u);  // empty rows are not plotted
    EXPECT_EQ(g.xy, (std::vector<float>{1, 10.5f, 2, 20, 0, 5}));
    // The blank Id of the third row reads as 0, both as the point's id and as its x value.
    EXPECT_EQ(g.ids, (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(g.sets, (std::vector<int>{0, 1, 1}));
    // A wavelength no set has goes to set 0.
    EXPECT_EQ(graph_points({row("4", "700", "1")}, 0, 7, {528, 617}).sets, std::vector<int>{0});
}

TEST(PolyStatsTable, ExportsWithLabelsAndEscapes) {
    ct_test::WorkDir dir("pst");
    Cells cells;
    // The column labels travel as an ordinary first row of cells.
    cells.emplace_back(kColumnLabels, kColumnLabels + kColumns);
    std::vector<std::string> r1 = {"1",     "1",    "528",  "1",    "0.000",
                                   "2.00",  "9.00", "5.50", "1.25", "55.00",
                                   "10.00", "3.50", "4.50", "3.60", "4.40"};
    std::vector<std::string> r2 = r1;
    r2[0] = " ";
    // A comma inside a cell would split the column if it were written bare, so the files must
    // escape or quote it.
    r2[2] = "a,b";
    cells.push_back(r1);
    cells.push_back(r2);

    const std::string csv = dir.file("t.csv"), slk = dir.file("t.slk");
    ASSERT_TRUE(export_cells(csv, cells, false));
    std::ifstream in(csv);
    std::string labels, first, second;
    std::getline(in, labels);
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(labels,
              "Id,Z,Wavelength,Time Pt,Time,Min,Max,Mean,SD,Total,Area,Centroid X,Centroid Y,"
              "Center Of Mass X,Center Of Mass Y");
    // The CSV file puts a backslash before the comma and leaves the blank Id as a single space.
    EXPECT_EQ(second.substr(0, 12), " ,1,a\\,b,1,0");

    ASSERT_TRUE(export_cells(slk, cells, true));
    const std::string back = dir.file("back.csv");
    ASSERT_EQ(
        ct_test::run_program({"/usr/bin/python3", SYLK_TO_CSV, slk, back}, dir.file("ss.log")), 0);
    std::ifstream b(back);
    std::string l, a1, a2;
    std::getline(b, l);
    std::getline(b, a1);
    std::getline(b, a2);
    EXPECT_EQ(l,
              "Id,Z,Wavelength,\"Time Pt\",Time,Min,Max,Mean,SD,Total,Area,\"Centroid X\","
              "\"Centroid Y\",\"Center Of Mass X\",\"Center Of Mass Y\"");
    // Numbers come back as values and not as texts: "2.00" returns as 2 and "0.000" as 0.
    EXPECT_EQ(a1, "1,1,528,1,0,2,9,5.5,1.25,55,10,3.5,4.5,3.6,4.4");
    EXPECT_EQ(a2.substr(0, 15), "\" \",1,\"a,b\",1,0");

    // A folder that cannot be written: false and no file at all.
    const std::string locked = dir.file("locked");
    ASSERT_EQ(mkdir(locked.c_str(), 0500), 0);
    // Root may write in spite of the folder's mode 0500, so this check means something only for
    // other users.
    if (geteuid() != 0) {
        EXPECT_FALSE(export_cells(locked + "/t.csv", cells, false));
        EXPECT_TRUE(std::filesystem::is_empty(locked));
    }
    // A missing folder makes the export fail and is not created on the way.
    EXPECT_FALSE(export_cells(dir.file("missing/t.csv"), cells, false));
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

}  // namespace
