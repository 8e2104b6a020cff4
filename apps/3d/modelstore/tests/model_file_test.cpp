// Model files written and read back, checked against an independent parser
// of the file grammar, refusals of foreign and damaged files, and the vertex
// normals of a faceted solid.

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ct_test/file_size_limit.hpp"
#include "modelstore/model_file.h"
#include "store_fixture.hpp"

using namespace modelstore;
using modelstore_test::StoreTest;

namespace {

// A file that can't be opened reads as an empty string, so callers that need the file to exist
// must check that in another way.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
// before the caller reads it back.
void put(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// The independent parser's verdict on two files: empty when they hold the
// same tree, else both trees.
std::string tree_difference(const std::string& a, const std::string& b) {
    // Folding stderr into stdout puts a Python traceback into the returned text, so it shows up in
    // the failed assertion.
    std::string cmd = "python3 " MODEL_TREE_PY " '" + a + "' '" + b + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // The pipe is drained to its end first, so the child can't block on a full pipe while pclose
    // waits for it.
    int rc = pclose(p);
    // Success is judged by exit status and whatever was printed is then dropped. A failure that
    // printed nothing gets a fixed text, because an empty string would pass as "same tree".
    return rc == 0 ? std::string() : out.empty() ? "parser failed" : out;
}

// The reader takes its path from the model, not from an argument, so the name must be set first.
// The result is 1 for a loaded model and 0 for a refused or stopped read.
int read_file(const std::string& path) {
    model().model_file_name = path;
    return model_file_read(0);
}

// Returns null both when the frame doesn't exist and when the frame lacks that number, so a null
// result doesn't tell which.
ModelObject* object_number(int wave, int time, int number) {
    ModelFrame* f = find_frame(wave, time);
    for (ModelObject* o = f ? f->first_object : nullptr; o; o = o->next_object)
        if (o->number == number) return o;
    return nullptr;
}

}  // namespace

TEST_F(StoreTest, ModelFileRoundTripKeepsTheTree) {
    const std::string fixture = MODEL_FIXTURES "/traced.MOD";
    ASSERT_EQ(read_file(fixture), 1);
    ModelObject* traced = object_number(0, 0, 1);
    ASSERT_NE(traced, nullptr);
    EXPECT_EQ(traced->point_count, 14);
    ModelPoint* fork = traced->first_point->next;
    EXPECT_STREQ(fork->label, "first fork");
    EXPECT_FLOAT_EQ(fork->marker_size, 1.25f);
    EXPECT_FLOAT_EQ(traced->first_point->marker_size, 0.5f);
    // Two branches on the fork point, the second a sibling of the first.
    ASSERT_NE(fork->branch, nullptr);
    // Siblings are chained through the branch field of the branch before them, and branch_parent
    // of the second names the first branch, not the fork.
    ASSERT_NE(fork->branch->branch, nullptr);
    EXPECT_EQ(fork->branch->branch->branch_parent, fork->branch);
    EXPECT_EQ(fork->branch->branch->x, 3.0f);
    // "bb 3" after "bp 5" hangs on the branch point of index 3.
    ModelPoint* b3 = fork->branch->next->next->next;
    EXPECT_EQ(b3->y, 5.0f);
    ASSERT_NE(b3->branch, nullptr);
    EXPECT_EQ(b3->branch->x, 3.0f);
    EXPECT_EQ(b3->branch->branch_parent, b3);
    // This kind doesn't survive a save: the written file has no "poltype 2" line, so the second
    // read below gives kind 1.
    EXPECT_EQ(object_number(0, 0, 2)->kind, 2);
    EXPECT_EQ(object_number(1, 2, 3)->kind, 4);
    EXPECT_EQ(object_number(1, 2, 3)->color, 3);
    EXPECT_TRUE(model().file_has_dimension);
    EXPECT_TRUE(model().lighting_on);

    const std::string out = env_.file("out.MOD");
    ASSERT_EQ(model_file_write(out.c_str()), 1);
    EXPECT_EQ(tree_difference(fixture, out), "");
    const std::string text = slurp(out);
    EXPECT_EQ(text.find("object 9"), std::string::npos) << "empty object written";
    EXPECT_EQ(text.find("poltype 2"), std::string::npos);
    // Pins the exact spacing and the six decimals of a point line, which a comparison of parsed
    // trees would not notice.
    EXPECT_NE(text.find("point   1   1.000000   1.000000   1.000000 0 0\n"), std::string::npos);

    // Read again: the tube object comes back as lines; the tree still holds.
    ASSERT_EQ(read_file(out), 1);
    // The model still holds the first read's objects, so the reader asks before it discards them.
    EXPECT_EQ(questions.back(), "Ok to Abandon Current Model?");
    EXPECT_EQ(object_number(0, 0, 2)->kind, 1);
    EXPECT_EQ(object_number(0, 0, 1)->point_count, 14);
    const std::string again = env_.file("again.MOD");
    ASSERT_EQ(model_file_write(again.c_str()), 1);
    // Whatever a save drops is dropped the first time. Saving the reread model must give the same
    // bytes, even though object 2 has changed kind in between.
    EXPECT_EQ(slurp(again), text);
}

TEST_F(StoreTest, ModelFileRefusalsAndDamagedFiles) {
    const std::string path = env_.file("in.MOD");
    const std::string long_label(300, 'L');
    const std::string long_word(10000, 'w');
    // The checks after the read are shared, so an accepted case must end with a second point whose
    // x is 4.
    const std::string body = "object 1 2 1 1\npoint 1 1 2 3 0 0\npoint 2 4 5 6 0 0\n";
    // One file text with the answer to give and the outcome to expect. An empty message switches
    // the message check off, and points of -1 marks a read that must leave no object.
    struct Case {
        const char* name;
        std::string text;
        bool yes;
        int result;
        std::string message;  // last message, or question when no message
        int points;           // of object 1; -1 when none
    } cases[] = {
        {"polygon file", "#POLYGON_FILE\n" + body, true, 0,
         "File " + path + " is a Polygon File. You can\nOnly load Model Files.", -1},
        {"object file", "#OBJECT_FILE\n" + body, true, 0,
         "File " + path + " is an Object File. You can\nOnly load Model Files.", -1},
        {"no identifier, yes", body + "end\n", true, 1,
         "There is no file type identifier\nin file " + path +
             ".\nAre you sure you want to try to load it?",
         2},
        {"no identifier, no", body, false, 0,
         "There is no file type identifier\nin file " + path +
             ".\nAre you sure you want to try to load it?",
         -1},
        {"no end", "#MODEL_FILE\n" + body, true, 1, "", 2},
        {"unknown word",
         "#MODEL_FILE\nobject 1 2 1 1\nfrobnicate 7\npoint 1 1 2 3 0 0\n"
         "point 2 4 5 6 0 0\nend\n",
         true, 1, "", 2},
        {"long word", "#MODEL_FILE\n" + long_word + "\n" + body + "end\n", true, 1, "", 2},
        {"long label",
         "#MODEL_FILE\nobject 1 2 1 1\npoint 1 1 2 3 0 1 " + long_label +
             "\npoint 2 4 5 6 0 0\nend\n",
         true, 1, "", 2},
        {"truncated record", "#MODEL_FILE\nobject 1 2 1 1\npoint 1 1 2 3 0 0\npoint 2 4", true, 1,
         "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from an empty model means that an object found afterwards came from this case's
        // file, and clearing the two lists keeps an earlier case's text from matching.
        reset_model(false);
        messages.clear();
        questions.clear();
        answer_yes = c.yes;
        put(path, c.text);
        EXPECT_EQ(read_file(path), c.result);
        if (!c.message.empty()) {
            // A message outranks a question. The cases without an identifier produce a question
            // alone, so their expected text is compared with that.
            std::string last = !messages.empty()    ? messages.back()
                               : !questions.empty() ? questions.back()
                                                    : "";
            EXPECT_EQ(last, c.message);
        }
        ModelObject* o = object_number(0, 0, 1);
        if (c.points < 0) {
            EXPECT_EQ(o, nullptr);
            // read_file put the case's path here just before, so a refused read must have set the
            // default name again. Otherwise a later save could go to the foreign file.
            EXPECT_EQ(model().model_file_name, "/usr/tmp/save.MOD");
            EXPECT_FALSE(model().file_has_dimension);
        } else {
            ASSERT_NE(o, nullptr);
            EXPECT_EQ(o->point_count, c.points);
            // Holds for the truncated record too: "point 2 4" ends after x, yet the point is
            // counted and keeps the 4.
            EXPECT_EQ(o->last_point->x, 4.0f);
            EXPECT_EQ(model().current_point_index, 2);
            if (std::string(c.name) == "long label") {
                ASSERT_NE(o->first_point->label, nullptr);
                // The label is cut to 40 characters, and the other 260 must not disturb the record
                // after it, which the count of 2 confirms.
                EXPECT_EQ(o->first_point->label, long_label.substr(0, 40));
            }
        }
    }
}

TEST_F(StoreTest, FailedSaveKeepsTheOldFile) {
    ASSERT_TRUE(new_object(0, -1, 1, 1));
    // A point line takes about 47 bytes, so 2000 of them need some 94,000, far over the 4096
    // allowed below. The save therefore fails midway and not at opening.
    for (int i = 0; i < 2000; ++i) {
        const float p[3] = {float(i), 0, 0};
        add_point(p, model().current_object);
    }
    const std::string path = env_.file("keep.MOD");
    put(path, "old contents\n");
    {
        // The limit lasts to the end of this block. The block must close before the later saves,
        // which are expected to succeed or to fail for another reason.
        ct_test::FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.active());
        EXPECT_EQ(model_file_write(path.c_str()), 0);
    }
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "Unable To Save To File " + path);
    EXPECT_EQ(slurp(path), "old contents\n");
    int files = 0;
    // rfind with position 0 tests for a prefix, so a leftover such as keep.MOD plus a suffix would
    // be counted beside the file itself.
    for (const auto& e : std::filesystem::directory_iterator(env_.home()))
        if (e.path().filename().string().rfind("keep.MOD", 0) == 0) ++files;
    EXPECT_EQ(files, 1) << "temporary file left behind";
    EXPECT_EQ(model_file_write(env_.file("missing/x.MOD").c_str()), 0);
    EXPECT_EQ(model_file_write(path.c_str()), 1);
    // The last "end" line must start four characters before the end of the text, so nothing
    // follows it and the save is complete.
    EXPECT_EQ(slurp(path).rfind("end\n"), slurp(path).size() - 4);
}

TEST_F(StoreTest, CylinderNormalsPointInward) {
    // A 16-gon ring every 1 um, each band of quads written as two triangles.
    const int sides = 16, rings = 8;
    const double r = 4.0;
    std::string text = "#MODEL_FILE\nwave 0 time 0\nobject 1 3 1 1\npoltype 4\n";
    // The modulo maps side 16 back to side 0, so the seam repeats the very same coordinates and
    // the ring closes. The flag is 1 on the first two corners of a triangle and 0 on its last.
    auto vert = [&](int ring, int side, int flag) {
        double a = 2 * M_PI * (side % sides) / sides;
        char line[128];
        std::snprintf(line, sizeof line, "vert %f %f %f %d\n", 10 + r * std::cos(a),
                      10 + r * std::sin(a), double(ring), flag);
        text += line;
    };
    for (int k = 0; k + 1 < rings; ++k)
        for (int j = 0; j < sides; ++j) {
            // Both triangles of a quad wind the same way, and by the right-hand rule their normals
            // would point outward. The test expects inward ones, so the reader's sign is the
            // opposite.
            vert(k, j, 1);
            vert(k, j + 1, 1);
            vert(k + 1, j + 1, 0);
            vert(k, j, 1);
            vert(k + 1, j + 1, 1);
            vert(k + 1, j, 0);
        }
    text += "end\n";
    const std::string path = env_.file("cyl.MOD");
    put(path, text);
    ASSERT_EQ(read_file(path), 1);
    EXPECT_TRUE(model().lighting_on);
    ModelObject* o = object_number(0, 0, 1);
    ASSERT_NE(o, nullptr);
    int checked = 0;
    for (ModelPoint* p = o->first_point; p; p = p->next) {
        // The axis runs through x 10, y 10, so this vector points from the vertex to the axis.
        double ix = 10 - p->x, iy = 10 - p->y;
        const float* nv = p->normal;
        double len =
            std::sqrt(double(nv[0]) * nv[0] + double(nv[1]) * nv[1] + double(nv[2]) * nv[2]);
        // Must stop the test here, since the next line divides by this length.
        ASSERT_GT(len, 0) << "vertex " << checked;
        double c = (nv[0] * ix + nv[1] * iy) / (len * std::hypot(ix, iy));
        // A facet spans 22.5 degrees, so its flat normal is 11.25 degrees off at a corner and
        // would fail. Averaging the adjoining triangles passes: inner rings balance out, and the
        // end rings, with two triangles on one side and one on the other, are off by about 3.8
        // degrees.
        EXPECT_GT(c, std::cos(5 * M_PI / 180)) << "vertex " << checked << " at z " << p->z;
        ++checked;
    }
    // 7 bands of 16 quads with 6 vertices give 672, so shared corners are kept as separate points
    // and not merged.
    EXPECT_EQ(checked, (rings - 1) * sides * 6);
}

TEST_F(StoreTest, ManyEmptyObjectsLeaveOne) {
    std::string text = "#MODEL_FILE\nwave 0 time 0\n";
    // An object without points is replaced by the next one, so the number stays at 1 and the final
    // point lands in the last of them.
    for (int i = 0; i < 100000; ++i) text += "object 0 -1 1 1\n";
    text += "point 1 1 2 3 0 0\nend\n";
    const std::string path = env_.file("many.MOD");
    put(path, text);
    ASSERT_EQ(read_file(path), 1);
    ModelFrame* head = model().model_head;
    ASSERT_NE(head->first_object, nullptr);
    EXPECT_EQ(head->first_object, head->last_object);
    EXPECT_EQ(head->first_object->number, 1);
    EXPECT_EQ(head->first_object->point_count, 1);
}

// A million objects with a point each overrun the session arena: the read
// stops at the first refused object with the message, and the objects read
// until then stay linked and whole.
TEST_F(StoreTest, AMillionObjectsFillTheArenaAndTheReadStopsConsistent) {
    const std::string path = env_.file("huge.MOD");
    {
        std::ofstream out(path);
        out << "#MODEL_FILE\nwave 0 time 0\n";
        // Number 0 asks for the next free number, and x carries the same count, so the walk below
        // can match object, number and point.
        for (int i = 1; i <= 1000000; ++i) out << "object 0 -1 1 1\npoint 1 " << i << " 2 3 0 0\n";
        out << "end\n";
    }
    EXPECT_EQ(read_file(path), 0);
    // Removed before the checks, because a failed ASSERT leaves the test at once and would keep
    // the large file.
    std::filesystem::remove(path);
    // Comparing the whole list also proves that the message came once and not again for the
    // records after the refusal.
    EXPECT_EQ(messages, std::vector<std::string>{kArenaFullMessage});
    ModelFrame* head = model().model_head;
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->next_frame, nullptr);
    int objects = 0;
    const ModelObject* last = nullptr;
    for (const ModelObject* o = head->first_object; o; o = o->next_object) {
        ++objects;
        ASSERT_EQ(o->number, objects);
        // An object's first points lie in slots inside its own record, so once an object is
        // allocated its single point needs no further block.
        ASSERT_EQ(o->point_count, 1) << objects;
        ASSERT_NE(o->first_point, nullptr) << objects;
        ASSERT_EQ(o->first_point, o->last_point) << objects;
        ASSERT_EQ(o->first_point->x, float(objects));
        last = o;
    }
    // Some thousands fit in the arena; far from all.
    EXPECT_GT(objects, 1000);
    EXPECT_LT(objects, 100000);
    // The tail, the count and the current object must agree with the walk. A refused object that
    // was partly linked would break one of them.
    EXPECT_EQ(head->last_object, last);
    EXPECT_EQ(head->object_count, objects);
    EXPECT_EQ(model().current_object, last);
    // Freeing the model gives the arena back for a new object.
    reset_model(false);
    messages.clear();
    EXPECT_TRUE(new_object(0, -1, 1, 1));
    EXPECT_TRUE(messages.empty());
}
