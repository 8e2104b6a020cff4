// Plate types from the scan-overlay files of a temporary install base,
// well names, and the well table built from the stage point table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "ct_test/work_dir.hpp"
#include "imwin/session.h"
#include "stage/scan_overlays.h"
#include "stage/stage_limits.h"
#include "stage/stage_points.h"
#include "stage_fixture.hpp"

namespace {

// Twelve columns by eight rows, 9000 apart in both directions. Well centres start at the origin,
// so the last one lies at 11 * 9000 + 14380 = 113380 in X and 7 * 9000 + 11240 = 74240 in Y.
const char* const kPlate96 =
    "Type Number = 96\nName = Standard 96\nOrigin X = 14380\nOrigin Y = 11240\n"
    "Size X = 6400\nSize Y = 6400\nSpacing X = 9000\nSpacing Y = 9000\nColumns = 12\n"
    "Rows = 8\nLabel = 1\n";
// Same format at half the spacing. The extra blanks before the name are deliberate:
// ReadsTheGeometryOfEachType expects them to be dropped. Its 16 rows are what make its wells
// square there.
const char* const kPlate384 =
    "Type Number = 384\nName =    Standard 384\nOrigin X = 12130\nOrigin Y = 8990\n"
    "Size X = 3600\nSize Y = 3600\nSpacing X = 4500\nSpacing Y = 4500\nColumns = 24\n"
    "Rows = 16\nLabel = 1\n";

// Gives a test its own install base. The loader keeps what it has read, so a test writes its
// database and list files first and then loads; rewriting them after a successful load has no
// effect until vResetScanOverlays().
class ScanOverlays : public stage_test::StageFixture {
  protected:
    void SetUp() override {
        StageFixture::SetUp();
        std::filesystem::create_directories(base() + "/config");
        work().setenv("CT_BASE", base());
        IWSetConfig("CT_BASE", base().c_str());  // over a base read before
        // Must follow the change of base, or plate types kept from an earlier base would answer
        // for this one.
        vResetScanOverlays();
    }
    void TearDown() override {
        vResetScanOverlays();
        StageFixture::TearDown();
    }
    std::string base() { return work().file("base"); }
    void write(const std::string& name, const std::string& text) {
        ct_test::write_file(base() + "/config/" + name, text);
    }
    // The database describes plate types, while list() chooses which of them are offered and in
    // what order. A type has to be in both to be loaded.
    void standard(const std::string& text) { write("scan_overlays_standard_db.txt", text); }
    void list(const std::string& text) { write("scan_overlays.txt", text); }
    // Returns the loaded type numbers in table order. With n starting at 0, an empty table gives
    // an empty vector without the pointer being touched.
    std::vector<int> types() {
        int n = 0;
        const ScanOverlay* plates = psGetScanOverlays(&n);
        std::vector<int> out;
        for (int i = 0; i < n; ++i) out.push_back(plates[i].typeNumber);
        return out;
    }
};

TEST_F(ScanOverlays, ListFormatDecidesWhichTypesCount) {
    // Both types are in the database, so a type missing from a result was left out because of the
    // list's format lines alone.
    standard(std::string(kPlate96) + kPlate384);
    struct Case {
        const char* list;
        std::vector<int> types;
    };
    // The last case names 384 before 96, the reverse of the database, which shows that the table
    // follows the list's order.
    const Case cases[] = {
        {"Type Number = 96\n", {}},
        {"Format = 1\nType Number = 96\n", {}},
        // Types before the format line do not count; a later format ends them.
        {"Type Number = 384\nFormat = 2\nType Number = 96\n", {96}},
        {"Format = 2\nType Number = 96\nFormat = 1\nType Number = 384\n", {96}},
        {"Format = 2\nType Number = 384\nType Number = 96\n", {384, 96}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        // A successful load is kept, so without this reset the later cases would see the types of
        // an earlier one.
        vResetScanOverlays();
        list(c.list);
        // The return value is 1 when at least one type was loaded and 0 when the list yields none.
        EXPECT_EQ(iLoadScanOverlays(), c.types.empty() ? 0 : 1);
        EXPECT_EQ(types(), c.types);
    }
}

TEST_F(ScanOverlays, MissingListLoadsNothingAndIsTriedAgain) {
    standard(kPlate96);
    EXPECT_EQ(iLoadScanOverlays(), 0);
    EXPECT_EQ(iGetCurrentPlateType(nullptr), 0);
    // The list appears with no reset in between. A failed load must therefore leave the loader
    // ready to read again, unlike a successful one, which is kept.
    list("Format = 2\nType Number = 96\n");
    EXPECT_EQ(iLoadScanOverlays(), 1);
    EXPECT_EQ(iGetCurrentPlateType(nullptr), 96);
}

TEST_F(ScanOverlays, ReadsTheGeometryOfEachType) {
    standard(std::string(kPlate96) + kPlate384);
    list("Format = 2\nType Number = 96\nType Number = 384\n");
    ASSERT_EQ(iLoadScanOverlays(), 1);
    const ScanOverlay* p96 = psFindScanOverlay(96);
    const ScanOverlay* p384 = psFindScanOverlay(384);
    ASSERT_TRUE(p96 && p384);
    EXPECT_STREQ(p96->name, "Standard 96");
    EXPECT_STREQ(p384->name, "Standard 384");  // leading blanks dropped
    EXPECT_FLOAT_EQ(p96->originX, 14380);
    EXPECT_FLOAT_EQ(p96->originY, 11240);
    EXPECT_FLOAT_EQ(p96->sizeX, 6400);
    EXPECT_FLOAT_EQ(p96->spacingY, 9000);
    // The fields hold last indexes, not counts: 12 columns give 11 and 8 rows give 7.
    EXPECT_EQ(p96->lastColumn, 11);
    EXPECT_EQ(p96->lastRow, 7);
    EXPECT_EQ(p96->label, 1);
    // 8 rows: circular wells; 16 rows: square.
    EXPECT_EQ(p96->circular, 1);
    EXPECT_EQ(p384->circular, 0);
    float x = 0, y = 0;
    // Row comes before column in the arguments, but the column drives x and the row drives y.
    // Swapping them would give 7 * 9000 + 14380 for x.
    vWellCentre(p96, 7, 11, &x, &y);
    EXPECT_FLOAT_EQ(x, 11 * 9000 + 14380);
    EXPECT_FLOAT_EQ(y, 7 * 9000 + 11240);
    // The same point is taken to stage coordinates and back, so the two conversions have to stay
    // exact inverses when either is changed.
    vPlateToStage(14380, 11240, &x, &y);
    EXPECT_FLOAT_EQ(x, 49500);
    EXPECT_FLOAT_EQ(y, -31500);
    vStageToPlate(49500, -31500, &x, &y);
    EXPECT_FLOAT_EQ(x, 14380);
    EXPECT_FLOAT_EQ(y, 11240);

    char** names = nullptr;
    int count = 0;
    // The count comes back twice, as the return value and through the pointer, and a null entry
    // closes the array.
    EXPECT_EQ(iGetScanOverlayNames(&count, &names), 2);
    ASSERT_TRUE(names);
    EXPECT_STREQ(names[0], "Standard 96");
    EXPECT_STREQ(names[1], "Standard 384");
    EXPECT_EQ(names[2], nullptr);
    // The caller owns both levels: the strings are freed first, because the array holding their
    // pointers goes last.
    for (int i = 0; i < count; ++i) std::free(names[i]);
    std::free(names);
}

TEST_F(ScanOverlays, CountsAndNumbersOutOfRangeReadAsZero) {
    // Geometry no plate has: a well table of 2^62 entries, wells at NaN.
    standard(
        "Type Number = 7\nName = Broken\nOrigin X = nan\nOrigin Y = inf\nSize X = -inf\n"
        "Size Y = 1e300\nSpacing X = 9000\nSpacing Y = 9000\nColumns = 2147483648\n"
        "Rows = -5\nLabel = 1\n"
        "Type Number = 8\nName = Widest\nColumns = 2000\nRows = 2001\n");
    // Both types stay loadable despite their bad numbers: a bad value becomes zero and does not
    // drop the entry.
    list("Format = 2\nType Number = 7\nType Number = 8\n");
    ASSERT_EQ(iLoadScanOverlays(), 1);
    const ScanOverlay* broken = psFindScanOverlay(7);
    ASSERT_TRUE(broken);
    // 1e300 is a finite double but far above the largest float, about 3.4e38, so it is treated
    // like the nan and inf texts.
    for (float v : {broken->originX, broken->originY, broken->sizeX, broken->sizeY})
        EXPECT_EQ(v, 0.0f);
    EXPECT_FLOAT_EQ(broken->spacingX, 9000);
    // 2147483648 is one more than a 32-bit int can hold and -5 is negative. Both counts read as 0,
    // so the last index is 0 - 1 = -1.
    EXPECT_EQ(broken->lastColumn, -1);
    EXPECT_EQ(broken->lastRow, -1);
    EXPECT_EQ(broken->circular, 0);
    vSyncWellsWithPointList(7);
    // Starting at -1 shows that the call itself writes the 0 for a plate without wells.
    int wells = -1;
    EXPECT_EQ(psGetWellStates(&wells), nullptr);
    EXPECT_EQ(wells, 0);

    const ScanOverlay* widest = psFindScanOverlay(8);
    ASSERT_TRUE(widest);
    // The limit lies between the two counts: 2000 columns are taken, giving last index 1999, while
    // 2001 rows read as 0, giving -1.
    EXPECT_EQ(widest->lastColumn, 1999);
    EXPECT_EQ(widest->lastRow, -1);
}

TEST_F(ScanOverlays, CustomDatabaseWinsAndUnknownTypesAreWarnedAndDropped) {
    standard(std::string(kPlate96) + kPlate384);
    write("scan_overlays_custom_db.txt",
          "Type Number = 384\nName = Site 384\nColumns = 24\nRows = 16\n");
    // Types 7 and 8 are in neither database. They come first in the list, so the load has to carry
    // on past them to reach 384 and 96.
    list("Format = 2\nType Number = 7\nType Number = 8\nType Number = 384\nType Number = 96\n");
    ASSERT_EQ(iLoadScanOverlays(), 1);
    EXPECT_EQ(types(), (std::vector<int>{384, 96}));
    // The custom entry replaces the standard one as a whole. Fields it leaves out read as zero and
    // are not filled from the standard entry, whose origin X is 12130.
    EXPECT_STREQ(psFindScanOverlay(384)->name, "Site 384");
    EXPECT_FLOAT_EQ(psFindScanOverlay(384)->originX, 0);  // not in the custom entry
    const std::string path = base() + "/config/scan_overlays.txt";
    const auto warnings = dialog_texts("WARNING");
    ASSERT_EQ(warnings.size(), 2u);
    // Warnings come in list order, so type - 7 turns types 7 and 8 into indexes 0 and 1.
    for (int type : {7, 8})
        EXPECT_EQ(warnings[type - 7],
                  "Could not find an entry for plate type " + std::to_string(type) +
                      " in the\ncustom or standard scan overlay database file.\n\n"
                      "Check configuration file " +
                      path);
    // A later call does not read again.
    EXPECT_EQ(iLoadScanOverlays(), 1);
    // The count stays at two because the second load returned the kept table without looking up
    // types 7 and 8 again.
    EXPECT_EQ(dialog_texts("WARNING").size(), 2u);
}

TEST_F(ScanOverlays, SettingPicksTheCurrentType) {
    standard(std::string(kPlate96) + kPlate384);
    list("Format = 2\nType Number = 96\nType Number = 384\n");
    IWSetConfig("K3D_PLATE_OVERLAY", "384");
    char* name = nullptr;
    // No load comes before this call: asking for the current type reads the files when nothing is
    // loaded yet.
    EXPECT_EQ(iGetCurrentPlateType(&name), 384);
    EXPECT_STREQ(name, "Standard 384");
    // The name is handed over as the caller's own allocation; passing a null pointer, as below,
    // asks for the number alone.
    std::free(name);
    // Drops the current type along with the table, so that the next query applies the changed
    // setting.
    vResetScanOverlays();
    IWSetConfig("K3D_PLATE_OVERLAY", "12");  // not offered: the first stays
    EXPECT_EQ(iGetCurrentPlateType(nullptr), 96);
    IWSetConfig("K3D_PLATE_OVERLAY", "");
}

TEST_F(ScanOverlays, WellNames) {
    // 8 x 12, 48 x 72, 100 and 120 columns, 1000 columns.
    auto plate = [](int type, int rows, int columns) {
        // Leaves out name, origin and spacing, since well names depend on the row and column
        // counts alone.
        return "Type Number = " + std::to_string(type) + "\nColumns = " + std::to_string(columns) +
               "\nRows = " + std::to_string(rows) + "\n";
    };
    standard(std::string(kPlate96) + plate(3456, 48, 72) + plate(100, 90, 100) +
             plate(120, 8, 120) + plate(1000, 8, 1001));
    list(
        "Format = 2\nType Number = 96\nType Number = 3456\nType Number = 100\n"
        "Type Number = 120\nType Number = 1000\n");
    ASSERT_EQ(iLoadScanOverlays(), 1);
    struct Case {
        int type, row, column;
        const char* name;
    };
    // The column count sets the zero padding: 12 and 100 columns give two digits (A09, A100), 120
    // give three (A001) and 1001 give none (A1). Rows 0 to 25 use one capital, 26 to 50 two small
    // letters without "ww", and 51 to 76 three letters. From row 77 the label is the one-based
    // number with an underscore, so row 77, column 0 is 78_1.
    const Case cases[] = {
        {96, 0, 0, "A01"},      {96, 7, 11, "H12"},    {3456, 25, 0, "Z01"},
        {3456, 26, 0, "aa01"},  {3456, 47, 0, "vv01"}, {3456, 48, 0, "xx01"},
        {3456, 47, 71, "vv72"}, {100, 50, 0, "zz01"},  {100, 51, 0, "aaa01"},
        {100, 76, 0, "zzz01"},  {100, 77, 0, "78_1"},  {100, 89, 99, "90_100"},
        {100, 0, 99, "A100"},   {100, 0, 8, "A09"},    {120, 0, 0, "A001"},
        {120, 1, 119, "B120"},  {1000, 0, 0, "A1"},    {1000, 0, 1000, "A1001"},
        {5, 0, 0, ""},  // no such type
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(pcWellName(c.type, c.row, c.column), c.name);
    }
}

TEST_F(ScanOverlays, RowLabelsMatchAnIndependentTable) {
    standard(kPlate96);
    list("Format = 2\nType Number = 96\n");
    ASSERT_EQ(iLoadScanOverlays(), 1);
    // Row labels by a separate rule: A-Z, the doubled run without "ww", then
    // tripled letters.
    const std::string doubled = "abcdefghijklmnopqrstuvxyz";
    // Runs past the plate's eight rows on purpose: the label follows from the row number, and the
    // type is needed here for its two-digit columns.
    for (int row = 0; row <= 76; ++row) {
        std::string label;
        if (row < 26)
            label = std::string(1, static_cast<char>('A' + row));
        else if (row < 51)
            label = std::string(2, doubled.at(row - 26));
        else
            label = std::string(3, static_cast<char>('a' + row - 51));
        // Column index 2 is the third column, padded to "03" on a 12-column plate. Row 48 gives
        // "xx03", since index 22 of the doubled run is x.
        EXPECT_EQ(pcWellName(96, row, 2), label + "03") << row;
    }
}

TEST_F(ScanOverlays, SyncSelectsTheWellsNamedByPointLabels) {
    standard(kPlate96);
    list("Format = 2\nType Number = 96\n");
    ASSERT_EQ(iLoadScanOverlays(), 1);
    // Point 1 differs from a well name in case alone, and points 2 and 3 share one name. Four
    // points therefore select two wells, B03 and H12.
    fill_table({{1, 100, 200, 30, 0, "b03"},
                {2, 1000, 2000, 300, 0, "B03"},
                {3, 5, 6, 7, 0, "B03"},
                {4, 9, 9, 9, 0, "H12"}});
    // Set beforehand so that the later check for 0 proves that the sync clears the flag.
    vSetWellsModified(1);
    vSyncWellsWithPointList(96);
    int n = 0;
    const WellState* wells = psGetWellStates(&n);
    ASSERT_EQ(n, 96);
    EXPECT_EQ(iGetWellsModified(), 0);
    EXPECT_EQ(iGetWellsSynced(), 1);
    int selected = 0;
    for (int i = 0; i < n; ++i) selected += wells[i].selected;
    EXPECT_EQ(selected, 2);
    // Wells are stored row by row, index = column + row * 12. B03 is column 2 of row 1, so 14; H12
    // is 11 + 7 * 12 = 95.
    const WellState& b03 = wells[2 + 1 * 12];
    EXPECT_EQ(b03.selected, 1);
    EXPECT_FLOAT_EQ(b03.x, 1000);  // the first point of that name
    EXPECT_FLOAT_EQ(b03.y, 2000);
    EXPECT_FLOAT_EQ(b03.z, 300);
    EXPECT_EQ(wells[95].selected, 1);
    // A well that no point names keeps the unset marker as its position.
    EXPECT_FLOAT_EQ(wells[0].x, WELL_UNSET);
}

TEST(PlateTravel, StageHoldsAPlateWithEnoughTravel) {
    // The limits are min and max pairs for X, Y and Z in micrometres. This stage travels 114.6 mm
    // by 90 mm.
    EXPECT_EQ(iStageLimitsHoldPlate("-49600,65000,-45000,45000,-500,500"), 1);
    EXPECT_EQ(iStageLimitsHoldPlate("-30000,30000,-20000,20000,-500,500"), 0);  // 60 x 40 mm
}

}  // namespace
