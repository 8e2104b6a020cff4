// Polygon files: a round trip through the origin shift, the reader's cases
// and files that break the format.

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "regions_fixture.hpp"

namespace {

using namespace regions_test;

// Writes region files into the test environment, loads them with polygon_read_file and checks the
// lists, shapes, fill pixels and dialogs that result. The tests open an image before its context,
// because the image's size, pixel spacing and origin decide which points are in range and how they
// shift. Error dialogs pile up over a whole test, so a test that loads several files compares
// either the complete list or the part added since its last count.
class RegionFiles : public Regions {
  protected:
    std::string write(const std::string& name, const std::string& text) {
        std::string path = env_.file(name);
        // The temporary stream is destroyed at the end of the statement, so the text is on disk
        // before the reader opens the file.
        std::ofstream(path) << text;
        return path;
    }
    std::vector<int> numbers(int list) {
        std::vector<int> out;
        for (Polygon* p = ctx_->heads[list]; p; p = p->next) out.push_back(p->number);
        return out;
    }
    std::string format(const char* fmt, double v) {
        char text[64];
        std::snprintf(text, sizeof text, fmt, v);
        return text;
    }
};

// The value "%f" writes, read back as the reader does.
float as_written(float v) {
    char text[64];
    // Six decimals survive, so a radius of 7.77777777 comes back as 7.777778.
    std::snprintf(text, sizeof text, "%f", double(v));
    return std::strtof(text, nullptr);
}

TEST_F(RegionFiles, ARoundTripShiftsByTheOriginAndKeepsShapesAsWritten) {
    image(64, 48, 3, 2, 1);
    // A shift is the origin divided by the pixel spacing: 3.2 / 0.4 = 8, 5 / 0.5 = 10 and 1 / 0.25
    // = 4.
    ASSERT_EQ(IMAlDel2(1, 0.4f, 0.5f, 0.25f), 0);
    ASSERT_EQ(IMAlOrig(1, 3.2f, 5.0f, 1.0f), 0);  // shifts 8, 10, 4
    open();
    int list = 0;
    ASSERT_EQ(IMRtSecNum(1, 1, 1, 0, &list), 0);
    Polygon* free = add(list, {{10.7f, 20.2f}, {30.9f, 20.5f}, {25.1f, 40.99f}}, 1);
    // A number that reading in file order would not give, which shows below that numbers are
    // assigned anew.
    free->number = 7;
    Polygon* circle = polygon_alloc();
    circle->kind = POLYGON_CIRCLE;
    circle->shape = IWAlcSHM(1, sizeof(CircleShape));
    *static_cast<CircleShape*>(circle->shape) = {20.123456789f, 17.3333333f, 1, 7.77777777f};
    ASSERT_EQ(polygon_make_circle(circle), 1);
    // Linked by hand, so one list holds both a free outline and a circle and their order can be
    // checked.
    free->next = circle;
    Polygon* box = polygon_alloc();
    box->kind = POLYGON_BOX;
    box->shape = IWAlcSHM(1, sizeof(BoxShape));
    *static_cast<BoxShape*>(box->shape) = {2.5f, 3.25f, 2, 9.125f, 11.0625f, 2, 0};
    ASSERT_EQ(polygon_make_box(box), 1);
    box->allWavelengths = 1;
    int other = 0;
    ASSERT_EQ(IMRtSecNum(1, 2, 0, 0, &other), 0);
    ctx_->heads[other] = box;
    std::vector<Polygon> before = {*free, *circle, *box};
    // The copied records still point at blocks that polygon_delete_all frees, so the vertices are
    // saved separately. The shapes are copied below for the same reason.
    std::vector<std::vector<PolygonPoint>> points;
    for (Polygon* p : {free, circle, box})
        points.emplace_back(p->points, p->points + p->pointCount);
    CircleShape c0 = *static_cast<CircleShape*>(circle->shape);
    BoxShape b0 = *static_cast<BoxShape*>(box->shape);

    std::string path = env_.file("set.POL");
    // The test does not close the stream itself and reads the file straight afterwards, so it
    // counts on the writer having finished with it.
    ASSERT_EQ(polygon_write_file(std::fopen(path.c_str(), "w"), ctx_->heads), 0);
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The box lies at Z 2, written as 2 + 4 = 6. Its polygon line holds the all-wavelengths flag,
    // the closed flag and the 4 points.
    EXPECT_EQ(text.rfind("#POLYGON_FILE\nsection 6 0 0\npolygon 1 1 4\nbox ", 0), 0u) << text;
    // Vertices are written as whole shifted pixels: 10.7 + 8 gives 18, 20.2 + 10 gives 30 and
    // 40.99 + 10 gives 50. The section line shows Z 1 + 4 = 5 with wavelength 1.
    EXPECT_NE(text.find("section 5 1 0\npolygon 0 1 3\npoint 18 30\npoint 38 30\npoint 33 50\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.substr(text.size() - 4), "end\n");

    polygon_delete_all(ctx_);
    ASSERT_EQ(polygon_read_file(ctx_->heads, path.c_str(), ctx_->listCount), 1);
    ASSERT_EQ(polygon_count_all(ctx_), 3);
    // Put in the same order as the saved records, so index k means the same region in both.
    std::vector<Polygon*> read = {ctx_->heads[list], ctx_->heads[list]->next, ctx_->heads[other]};
    for (size_t k = 0; k < read.size(); ++k) {
        SCOPED_TRACE(k);
        Polygon* p = read[k];
        EXPECT_EQ(p->kind, before[k].kind);
        EXPECT_EQ(p->allWavelengths, before[k].allWavelengths);
        EXPECT_EQ(p->closed, 1);
        ASSERT_EQ(p->pointCount, before[k].pointCount);
        for (int i = 0; i < p->pointCount; ++i) {
            // The origin shift is undone, but the fraction stays lost: 10.7 was written as 18 and
            // comes back as 10.
            EXPECT_EQ(p->points[i].x, float(int(points[k][size_t(i)].x)));
            EXPECT_EQ(p->points[i].y, float(int(points[k][size_t(i)].y)));
            // Index 2 is the box at Z 2; the other two regions lie at Z 1.
            EXPECT_EQ(p->points[i].z, k == 2 ? 2 : 1);
        }
    }
    // Read in file order: box (section 2 0 0) first, then the free polygon and the circle.
    EXPECT_EQ(read[2]->number, 1);
    // The free polygon had number 7 but is second in the file, so it now gets 2.
    EXPECT_EQ(read[0]->number, 2);
    EXPECT_EQ(read[1]->number, 3);
    auto* c = static_cast<CircleShape*>(read[1]->shape);
    EXPECT_EQ((std::vector<float>{c->cx, c->cy, c->cz, c->radius}),
              (std::vector<float>{as_written(c0.cx), as_written(c0.cy), as_written(c0.cz),
                                  as_written(c0.radius)}));
    auto* b = static_cast<BoxShape*>(read[2]->shape);
    // The box corners are compared exactly because values such as 9.125 and 11.0625 fit in six
    // decimals, while the circle's values have to pass through as_written first.
    EXPECT_EQ((std::vector<float>{b->x0, b->y0, b->z0, b->x1, b->y1, b->z1}),
              (std::vector<float>{b0.x0, b0.y0, b0.z0, b0.x1, b0.y1, b0.z1}));
    EXPECT_EQ(b->reserved, 0);
    EXPECT_TRUE(errors().empty());
}

// Clicked outlines lie on half pixels; the file keeps whole ones. Vertices
// count by their whole pixel in the fill, so a save and open keeps every
// region's pixels, also with the origin shift and below 1.
TEST_F(RegionFiles, ASavedAndOpenedOutlineCoversTheSamePixels) {
    image(64, 48, 1, 1, 1);
    ASSERT_EQ(IMAlOrig(1, 2.0f, 3.0f, 0.0f), 0);
    open();
    // A plain triangle, a concave outline dented at (20.5, 5.5), and one that crosses itself where
    // its third edge cuts the first. Between them they start in pixel 0 and reach the last column,
    // 63, and the last row, 47.
    const std::vector<std::vector<std::pair<float, float>>> outlines = {
        {{3.5f, 3.5f}, {20.5f, 4.5f}, {12.5f, 30.5f}},
        {{0.5f, 0.5f}, {40.5f, 0.5f}, {40.5f, 10.5f}, {20.5f, 5.5f}, {0.5f, 10.5f}},
        {{50.5f, 20.5f}, {63.5f, 47.5f}, {44.5f, 40.5f}, {58.5f, 33.5f}}};
    std::vector<std::vector<int>> fills;
    for (const auto& pts : outlines) {
        Polygon* p = add(0, pts);
        ASSERT_EQ(polygon_compute_fill(ctx_, p), 1);
        // Copied now, because the fill block goes away with the record in polygon_delete_all.
        fills.emplace_back(p->fillPixels, p->fillPixels + p->fillCount);
    }
    const std::string path = env_.file("clicked.POL");
    ASSERT_EQ(polygon_write_file(std::fopen(path.c_str(), "w"), ctx_->heads), 0);
    polygon_delete_all(ctx_);
    ASSERT_EQ(polygon_read_file(ctx_->heads, path.c_str(), ctx_->listCount), 1);
    std::vector<std::vector<int>> reopened;
    for (Polygon* p = ctx_->heads[0]; p; p = p->next) {
        ASSERT_EQ(polygon_compute_fill(ctx_, p), 1);
        reopened.emplace_back(p->fillPixels, p->fillPixels + p->fillCount);
    }
    // Compares pixel indexes and their order, not just the counts.
    EXPECT_EQ(reopened, fills);
}

// Runs every case against one context on a 32 by 32 image with two sections. The table also fixes
// the range limits: a coordinate of 32 is accepted, while 33 or -1 drops the region.
TEST_F(RegionFiles, ReaderCases) {
    image(32, 32, 2, 1, 1);
    open();
    const std::string none = "No polygons found within image range";
    struct Case {
        const char* name;
        std::string text;
        // In this table 1 goes with at least one region kept and 0 with none.
        int result;
        // A region skipped for its declared count still uses up a number: after a two-point
        // region, or one declared with -7 points, the next region is number 2.
        std::vector<int> numbers;  // of list 0
        // Counts the points actually stored, not those declared. A region declared with 2000000000
        // points keeps the 3 that follow, one declared with 4 keeps 3 after a repeated point, and
        // a region whose third point does not parse stays with 2.
        std::vector<int> points;   // point counts of list 0
        std::vector<std::string> errors;
    } cases[] = {
        {"duplicate points load once",
         "#POLYGON_FILE\nsection 0 0 0\npolygon 0 1 4\npoint 1 1\npoint 5 1\npoint 5 1\npoint 5 "
         "5\nend\n",
         1,
         {1},
         {3},
         {}},
        {"out of range is dropped silently",
         "#POLYGON_FILE\nsection 0 0 0\npolygon 0 1 3\npoint 1 1\npoint 5 1\npoint 5 5\n"
         "polygon 0 1 3\npoint 1 1\npoint 33 1\npoint 5 5\nend\n",
         1,
         {1},
         {3},
         {}},
        {"the only region out of range",
         "#POLYGON_FILE\nsection 0 0 0\npolygon 0 1 3\npoint 1 1\npoint 5 -1\npoint 5 5\nend\n",
         0,
         {},
         {},
         {none}},
        {"a two-point region is skipped but counted",
         "#POLYGON_FILE\nsection 0 0 0\npolygon 0 1 2\npoint 1 1\npoint 2 2\npolygon 0 0 3\npoint "
         "1 1\npoint 32 1\npoint 32 32\nend\n",
         1,
         {2},
         {3},
         {}},
        {"polfmt2",
         "polfmt2\nsection 0 0 0\npolygon 0 1 3\npoint 1 1\npoint 5 1\npoint 5 5\n",
         1,
         {1},
         {3},
         {}},
        {"no end",
         "#POLYGON_FILE section 0 0 0 polygon 0 1 3 point 1 1 point 5 1 point 5 5",
         1,
         {1},
         {3},
         {}},
        {"a section past the image",
         "#POLYGON_FILE\nsection 2 0 0\npolygon 0 1 3\npoint 1 1\npoint 5 1\npoint 5 5\nend\n",
         0,
         {},
         {},
         {"Number of sections in Polygon file exceeds loaded image", none}},
        // Files that break the format end cleanly.
        {"a huge declared count",
         "#POLYGON_FILE\nsection 0 0 0\npolygon 0 1 2000000000\npoint 1 1\npoint 5 1\npoint 5 "
         "5\nend\n",
         1,
         {1},
         {3},
         {}},
        {"a negative declared count",
         "#POLYGON_FILE\nsection 0 0 0\npolygon 0 1 -7\npolygon 0 1 3\npoint 1 1\npoint 5 1\npoint "
         "5 5\nend\n",
         1,
         {2},
         {3},
         {}},
        {"a count that does not parse",
         "#POLYGON_FILE\nsection 0 0 0\npolygon 0 1 three\npoint 1 1\npoint 5 1\npoint 5 5\nend\n",
         0,
         {},
         {},
         {none}},
        {"a point that does not parse ends the read",
         "#POLYGON_FILE\nsection 0 0 0\npolygon 0 1 3\npoint 1 1\npoint 5 1\npoint 5 1e3x\n"
         "polygon 0 1 3\npoint 1 1\npoint 5 1\npoint 5 5\nend\n",
         1,
         {1},
         {2},
         {}},
        {"a circle value that does not parse",
         "#POLYGON_FILE\nsection 0 0 0\npolygon 0 1 3\ncircle 1 2 nan? 4\npoint 1 1\nend\n",
         1,
         {1},
         {0},
         {}},
        {"no section line",
         "#POLYGON_FILE\npolygon 0 1 3\npoint 1 1\npoint 5 1\npoint 5 5\nend\n",
         0,
         {},
         {},
         {none}},
        {"a section line cut short", "#POLYGON_FILE\nsection 0", 0, {}, {}, {none}},
        {"empty after the identifier", "#POLYGON_FILE\n", 0, {}, {}, {none}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the lists, so the reader does not ask about replacing a loaded set, and restarts
        // the numbering at 1 for each case.
        polygon_delete_all(ctx_);
        // Errors of earlier cases are still in the sink. Remembering their count lets the last
        // check look at the new ones alone.
        size_t seen = errors().size();
        std::string path = write("case" + std::to_string(n++) + ".POL", c.text);
        EXPECT_EQ(polygon_read_file(ctx_->heads, path.c_str(), ctx_->listCount), c.result);
        EXPECT_EQ(numbers(0), c.numbers);
        std::vector<int> counts;
        for (Polygon* p = ctx_->heads[0]; p; p = p->next) {
            counts.push_back(p->pointCount);
            // Holds for wrong declared counts too: the stored points must fit the block whatever
            // the file claimed.
            EXPECT_LE(p->pointCount, p->capacity);
        }
        EXPECT_EQ(counts, c.points);
        // No case has a valid region for section 1, so anything found here was put in the wrong
        // list.
        EXPECT_EQ(polygon_count_section(ctx_, 1), 0);
        std::vector<std::string> shown = errors();
        EXPECT_EQ(std::vector<std::string>(shown.begin() + long(seen), shown.end()), c.errors);
    }
}

// The rest of each file is valid, so the first line alone causes the refusal. The identifier must
// match as a whole word: one extra letter is enough to reject it.
TEST_F(RegionFiles, RefusedFilesNameTheirKind) {
    image(32, 32, 1, 1, 1);
    open();
    struct Case {
        const char* first;
        // Contains %s where the dialog shows the path, filled in below to build the expected text.
        const char* message;
    } cases[] = {
        {"#POLYGON_FILEx",
         "There is no Polygon file type identifier\nin file %s.\nThis file can "
         "not be loaded."},
        {"#OBJECT_FILE", "File %s is an Object File. You can\nOnly load Polygon Files."},
        {"#MODEL_FILE", "File %s is a Model File. You can\nOnly load Polygon Files."},
        {"",
         "There is no Polygon file type identifier\nin file %s.\nThis file can not be "
         "loaded."},
    };
    std::vector<std::string> want;
    for (const Case& c : cases) {
        // The number of expected messages grows by one per case, so it doubles as a unique file
        // suffix, from refused0 to refused3.
        std::string path = write(std::string("refused") + std::to_string(want.size()),
                                 std::string(c.first) +
                                     "\nsection 0 0 0\npolygon 0 1 3\n"
                                     "point 1 1\npoint 5 1\npoint 5 5\nend\n");
        EXPECT_EQ(polygon_read_file(ctx_->heads, path.c_str(), 1), 0) << c.first;
        char text[512];
        std::snprintf(text, sizeof text, c.message, path.c_str());
        want.push_back(text);
    }
    std::string missing = env_.file("missing.POL");
    EXPECT_EQ(polygon_read_file(ctx_->heads, missing.c_str(), 1), 0);
    want.push_back("Could not open " + missing);
    // Comparing the whole list shows that each refusal raises exactly one error, in order, with
    // the missing file last.
    EXPECT_EQ(errors(), want);
    EXPECT_EQ(polygon_count_all(ctx_), 0);
}

// Follows one set through the three answers to the reader's question. An answer has to be queued
// before the read that asks for it: 0 cancels, 1 replaces and 2 appends.
TEST_F(RegionFiles, ALoadedSetIsReplacedAppendedOrKept) {
    image(32, 32, 1, 1, 1);
    open();
    std::string path = write("one.POL",
                             "#POLYGON_FILE\nsection 0 0 0\npolygon 0 1 3\npoint 1 1\npoint 9 "
                             "1\npoint 9 9\nend\n");
    Polygon* old = add(0, {{2, 2}, {6, 2}, {6, 6}});
    // Left open so that the append has something to close.
    old->closed = 0;
    ctx_->current = old;
    ctx_->currentList = 0;
    // Marks the list as being drawn, so the replace further down can be seen to clear the flag.
    ctx_->drawing[0] = 1;
    WMPushDialogAnswer(0);  // Cancel: nothing changes
    // Cancelling still returns 1, so the unchanged count is what shows that nothing was loaded.
    EXPECT_EQ(polygon_read_file(ctx_->heads, path.c_str(), 1), 1);
    EXPECT_EQ(polygon_count_all(ctx_), 1);
    WMPushDialogAnswer(2);  // Append: the old ones are closed
    EXPECT_EQ(polygon_read_file(ctx_->heads, path.c_str(), 1), 1);
    EXPECT_EQ(polygon_count_all(ctx_), 2);
    EXPECT_EQ(old->closed, 1);
    // Replace frees the old records; the context no longer points at them.
    polygon_copy_selected(ctx_);
    polygon_delete_current(ctx_);  // an undo copy of the current polygon
    // The old polygon is deleted by now, so the head is the appended one. Selecting and copying it
    // gives the replace a current pointer to clear and a copy buffer that must outlive the record.
    ctx_->current = ctx_->heads[0];
    ctx_->currentList = 0;
    polygon_copy_selected(ctx_);
    WMPushDialogAnswer(1);
    EXPECT_EQ(polygon_read_file(ctx_->heads, path.c_str(), 1), 1);
    // The file's single region takes the place of the one that was left.
    EXPECT_EQ(polygon_count_all(ctx_), 1);
    // The selected record was freed by the replace, so the context must have dropped its pointer
    // and the drawing flag with it.
    EXPECT_EQ(ctx_->current, nullptr);
    EXPECT_EQ(ctx_->drawing[0], 0);
    ASSERT_EQ(polygon_undo(ctx_), 1);  // the saved copy comes back at the end
    EXPECT_EQ(polygon_count_all(ctx_), 2);
    // The copy buffer is a record of its own, so pasting works although its source was freed. The
    // set grows from 1 to 2 by the undo and to 3 by the paste.
    EXPECT_EQ(polygon_paste(ctx_), 1);
    EXPECT_EQ(polygon_count_all(ctx_), 3);
    std::vector<std::string> asked = formkit::read_dialog_texts(sink_, "QUESTION");
    // One question for each of the three reads, since polygons were loaded before every one of
    // them.
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0],
              "Polygons Currently Loaded. Do you want to\nReplace them or Append to the existing "
              "set?");
}

}  // namespace
