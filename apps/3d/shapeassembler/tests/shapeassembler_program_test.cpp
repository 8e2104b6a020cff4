// ShapeAssembler in a launched session: polygons put into the window's set
// through the polygon module, objects built through the main window, the
// object list and the 3D table saved through the menus and read back.
#include "program_session.hpp"

#include <X11/Xlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "imwin/imfile.h"
#include "imwin/session.h"
#include "imwin/window_graphics.h"
#include "modelstore/model_records.h"
#include "pointlist/point_list.h"
#include "regions/polygon.h"
#include "tool_test.hpp"
#include "x_state.hpp"

namespace {

using namespace std::chrono_literals;

// Drives the program as a user would and judges it by its saved files, logged messages, window
// contents and shared memory. The fixture opens a window of five sections and attaches itself to
// the window's polygon set, so a test can fill that set before or after the launch and look into
// it later. Most tests launch the program, wait until the user count shows that it has attached,
// build objects, then save and compare the file line by line. The test holds the polygon lock
// while it changes the set, because the program works on the same memory.
constexpr int kWindow = 1, kSections = 5;

// The test's own attachment counts as a user, so the set outlives the program under test. That is
// why the count falls to 1 after a quit and the polygons can still be read.
class ShapeAssemblerProgram : public regions_test::ProgramSession {
  protected:
    ShapeAssemblerProgram() : ProgramSession("ShapeAssembler") {}
    void SetUp() override {
        ProgramSession::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so the failure must
        // be looked for here before the session is used.
        if (HasFatalFailure()) return;
        ASSERT_NE(open_window(kWindow, regions_test::kNx, regions_test::kNy, kSections), nullptr);
        for (int z = 0; z < kSections; ++z) {
            std::vector<uint16_t> plane(size_t(regions_test::kNx) * regions_test::kNy);
            // Each section is flat, with values 10 to 14, so the intensity sum over a mask is its
            // pixel count times a known value.
            for (size_t i = 0; i < plane.size(); ++i) plane[i] = uint16_t(10 + z);
            ASSERT_TRUE(write_plane(kWindow, regions_test::kNx, regions_test::kNy, z, 0, 0, plane));
        }
        place(kWindow, regions_test::kNx * 2 + 14, regions_test::kNy * 2 + 14, 2);
        ASSERT_EQ(polygon_lock_acquire(kWindow), 1);
        const int rc = point_list_attach(kWindow, kSections, &set_);
        // Released before the result is checked, so that a failed attach does not leave the lock
        // held.
        polygon_lock_release(kWindow);
        ASSERT_EQ(rc, POINT_LIST_CREATED);
    }
    void TearDown() override {
        // heads is null when SetUp stopped before attaching, or when a test has given up its
        // attachment and cleared set_; then there is nothing to detach.
        if (set_.heads && polygon_lock_acquire(kWindow)) {
            point_list_detach(&set_);
            polygon_lock_release(kWindow);
        }
        ProgramSession::TearDown();
    }
    // Triangles on every section (two, or a third below the first), the
    // second larger; each overlaps its twin of the section before.
    void put_triangles(int count = 2) {
        ASSERT_EQ(polygon_lock_acquire(kWindow), 1);
        for (int z = 0; z < kSections; ++z) {
            int s = 0;
            // heads is indexed by section number, which the image library works out from z, wave
            // and time; it is not taken to equal z.
            ASSERT_EQ(IMRtSecNum(kWindow, z, 0, 0, &s), 0);
            // The three shapes lie apart: the first ends at y = 11, the third begins at y = 14 and
            // the second at x = 16. So a polygon can overlap its twin on the next section but not
            // another shape.
            const PolygonPoint shapes[3][3] = {
                {{2, 2, float(z)}, {11, 2, float(z)}, {2, 11, float(z)}},
                {{16, 6, float(z)}, {30, 6, float(z)}, {16, 21, float(z)}},
                {{3, 14, float(z)}, {12, 14, float(z)}, {3, 22, float(z)}}};
            // tail points at the link to fill, first the section's head and then the next of the
            // polygon just added, so the list keeps the order of the shapes.
            Polygon** tail = &set_.heads[s];
            for (int k = 0; k < count; ++k) {
                Polygon* p = polygon_alloc();
                ASSERT_NE(p, nullptr);
                // Numbers run on through the sections: with two triangles, section 2 holds 5 and
                // 6. The deletion tests tell by these numbers which polygon is left.
                p->number = count * z + k + 1;
                p->pointCount = 3;
                for (int i = 0; i < 3; ++i) p->points[i] = shapes[k][i];
                *tail = p;
                tail = &p->next;
            }
        }
        polygon_lock_release(kWindow);
    }
    // A ring of n points round (16, 12) on every section.
    void put_rings(int n) {
        ASSERT_EQ(polygon_lock_acquire(kWindow), 1);
        for (int z = 0; z < kSections; ++z) {
            int s = 0;
            ASSERT_EQ(IMRtSecNum(kWindow, z, 0, 0, &s), 0);
            Polygon* p = polygon_alloc();
            ASSERT_NE(p, nullptr);
            // The arrays that come with a new polygon are exchanged for ones that hold n points.
            // They are freed and allocated with the shared-memory calls, since another process
            // reads them.
            IWFreeSHM(p->points);
            IWFreeSHM(p->graphicIds);
            p->points = static_cast<PolygonPoint*>(IWAlcSHM(n, sizeof(PolygonPoint)));
            p->graphicIds = static_cast<int32_t*>(IWAlcSHM(2 * n, sizeof(int32_t)));
            ASSERT_TRUE(p->points && p->graphicIds);
            // capacity describes the arrays and has to change together with them.
            p->capacity = p->pointCount = n;
            p->number = z + 1;
            for (int i = 0; i < n; ++i) {
                const double a = 2 * M_PI * i / n;
                // With radius 8 the ring spans 8 to 24 in x and 4 to 20 in y, the same on all
                // sections, so the rings join into one object.
                p->points[i] = {float(16 + 8 * std::cos(a)), float(12 + 8 * std::sin(a)), float(z)};
            }
            // Overwrites the head instead of adding to the list, so the section is expected to be
            // empty.
            set_.heads[s] = p;
        }
        polygon_lock_release(kWindow);
    }
    // A missing counter gives -1, which matches no expected count, instead of a read through a
    // null pointer.
    int users() const { return set_.users ? *set_.users : -1; }
    // Waits until the last line of the main window's status list is `line`;
    // the list carries its items as its name when the program was started
    // with WM_NAME_CONTENTS.
    bool status_ends_with(const std::string& line) {
        return ct_test::wait_until([&] {
            // xdotool takes the name as a regular expression; the anchor keeps out windows that
            // merely contain the word.
            const std::string id = xdotool("search --onlyvisible --name '^list:'");
            // No list yet is a reason to poll again, not a failure.
            if (id.empty()) return false;
            // The search may print several ids, one to a line; the first is used.
            std::string items = xdotool("getwindowname " + id.substr(0, id.find('\n')));
            while (!items.empty() && items.back() == '\n') items.pop_back();
            const size_t last = items.rfind('\n');
            // Without a newline there is a single item, and it starts after the five characters of
            // "list:". Otherwise the last item is what follows the last newline.
            return items.substr(last == std::string::npos ? 5 : last + 1) == line;
        });
    }
    // Chooses path in the file chooser a menu item opens.
    void choose_through_menu(const char* menu, const char* item, const std::string& path) {
        click(menu);
        click(item);
        click("field:File name");
        xdotool("key --clearmodifiers End");
        // The chooser may open with text in the field. Going to the end and deleting backwards
        // clears up to 300 characters before the path is typed.
        xdotool("key --clearmodifiers --delay 0 --repeat 300 BackSpace");
        // The path is passed in single quotes, so it must not contain one itself.
        xdotool("type --delay 5 '" + path + "'");
        xdotool("key --clearmodifiers Return");
    }
    void save_through_menu(const char* menu, const char* item, const std::string& path) {
        choose_through_menu(menu, item, path);
        // Waits for the file to exist, which proves something just for a path that is new. A test
        // that saves over a file uses choose_through_menu and a wait of its own.
        ASSERT_TRUE(ct_test::wait_until([&] { return access(path.c_str(), F_OK) == 0; }, 30s))
            << output() << ct_test::read_file(sink_);
    }
    PolygonPointList set_{};
};

// A file that cannot be opened gives an empty vector, so the failure shows in the caller's
// comparison.
std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST_F(ShapeAssemblerProgram, BuildsTwoObjectsAndSavesThem) {
    put_triangles();
    start({std::to_string(kWindow)});
    ASSERT_TRUE(ct_test::wait_until([&] { return users() == 2; })) << output();
    click("Build 3D Objects");

    const std::string list = env_.file("cells.OBJS");
    save_through_menu("File", "Save Object List", list);
    // Each triangle overlaps its twin on the next section, so polygon k of all five sections must
    // end up in object k.
    std::vector<std::string> expected{"#OBJECT_FILE", "wave 0 time 0"};
    for (int k = 1; k <= 2; ++k) {
        expected.push_back("object " + std::to_string(k));
        for (int z = 0; z < kSections; ++z)
            expected.push_back("section " + std::to_string(z) + " " + std::to_string(k));
    }
    expected.push_back("end");
    EXPECT_EQ(lines_of(list), expected);
    EXPECT_TRUE(wait_text("POSTINFO", "Saved To File " + list)) << ct_test::read_file(sink_);

    const std::string table = env_.file("cells3D.txt");
    save_through_menu("Measurements", "Table of 3D Measurements", table);
    const std::vector<std::string> rows = lines_of(table);
    // Two heading lines and one row for each object; the rows are indexed below, hence the ASSERT.
    ASSERT_EQ(rows.size(), 4u) << ct_test::read_file(table);
    // The tables count waves and times from 1, while the object list above counts them from 0.
    EXPECT_EQ(rows[0], "wave 1 time 1");
    EXPECT_EQ(rows[1], "obj num_pixels integr_intens  volume   centroid   center of mass");
    long pixels[2] = {};
    for (int k = 0; k < 2; ++k) {
        std::istringstream row(rows[size_t(2 + k)]);
        int number = 0;
        long integral = 0;
        row >> number >> pixels[k] >> integral;
        EXPECT_EQ(number, k + 1);
        // Five sections of equal masks, valued 10 to 14.
        EXPECT_EQ(pixels[k] % kSections, 0) << rows[size_t(2 + k)];
        // Ten to fourteen add up to 60, so an object with p pixels on each section must sum to p *
        // 60. Dividing first loses nothing, as the total is a multiple of five.
        EXPECT_EQ(integral, pixels[k] / kSections * (10 + 11 + 12 + 13 + 14))
            << rows[size_t(2 + k)];
    }
    EXPECT_GT(pixels[0], 0);
    EXPECT_GT(pixels[1], pixels[0]);

    // The table took the output path: no model to view.
    click("Model");
    click("View Model");
    EXPECT_TRUE(wait_text("WARNING", "You must save the model file first."))
        << ct_test::read_file(sink_);

    // Two solids of five triangles: a start cap, four bands, an end cap.
    const std::string solid = env_.file("cells.SOL");
    save_through_menu("Model", "Save Solid Model", solid);
    const std::vector<std::string> model = lines_of(solid);
    // The lines below index the model up to 5, so a short file has to stop the test here.
    ASSERT_GT(model.size(), 8u);
    EXPECT_EQ(model[0], "#MODEL_FILE");
    EXPECT_EQ(model[5], "wave 0 time 0");
    EXPECT_EQ(model.back(), "end");
    int objects = 0, faces = 0;
    for (const std::string& line : model) {
        if (line.rfind("object ", 0) == 0) ++objects;
        // The flag is the last field of a vertex line and 0 closes a face, so counting the lines
        // that end in 0 counts faces.
        if (line.rfind("vert ", 0) == 0 && line.back() == '0') ++faces;
    }
    EXPECT_EQ(objects, 2);
    // Each band between two triangles has six triangles: 2 + 4 * 6 faces.
    EXPECT_EQ(faces, 2 * (2 + 4 * 6));

    // Points: every member's triangle and its first point again.
    const std::string points = env_.file("cells.PTS");
    save_through_menu("Model", "Save String Of Points", points);
    int point_lines = 0;
    for (const std::string& line : lines_of(points)) point_lines += line.rfind("point ", 0) == 0;
    // Two objects of five members, each with three corners and the first one again, make 40 lines.
    EXPECT_EQ(point_lines, 2 * kSections * 4);

    EXPECT_EQ(quit(), 0) << output();
    // The program has given back its share of the set and the test's own is left.
    EXPECT_EQ(users(), 1);
}

// While another program holds the window's polygon lock, a build is refused
// with its message; released, the same button builds.
TEST_F(ShapeAssemblerProgram, BuildRefusedWhileTheSetIsLocked) {
    put_triangles();
    start({std::to_string(kWindow)});
    ASSERT_TRUE(ct_test::wait_until([&] { return users() == 2; })) << output();
    ASSERT_EQ(polygon_lock_acquire(kWindow), 1);
    click("Build 3D Objects");
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            for (const std::string& t : texts("ERROR"))
                if (t == "Could not get a lock on the polygon set") return true;
            return false;
        },
        40s))
        << output() << ct_test::read_file(sink_);
    // The lock has to be free before the second click, or the build would be refused again.
    polygon_lock_release(kWindow);
    // Released, the same button builds.
    click("Build 3D Objects");
    const std::string list = env_.file("after.OBJS");
    save_through_menu("File", "Save Object List", list);
    // Two heading lines, two objects of one line and five sections each, and the end line: 2 + 2 *
    // 6 + 1 = 15.
    EXPECT_EQ(lines_of(list).size(), 15u) << ct_test::read_file(list);
    EXPECT_EQ(quit(), 0) << output();
    EXPECT_EQ(users(), 1);
}

// Correcting: an unknown object is refused; deleting object 1 removes its
// polygons from the window's set and renumbers what is left.
TEST_F(ShapeAssemblerProgram, DeletesTheCurrentObject) {
    put_triangles();
    start({std::to_string(kWindow)});
    ASSERT_TRUE(ct_test::wait_until([&] { return users() == 2; })) << output();
    click("Build 3D Objects");
    const std::string before = env_.file("before.OBJS");
    // Nothing reads this file. The save makes the test wait until the program has served the menu,
    // before the correcting starts.
    save_through_menu("File", "Save Object List", before);
    click("Correct...");
    const std::vector<std::string> fields = all_named("field:Current Object, Wave, Time:");
    // One label names three fields in the order object, wave, time, so the first is the object
    // number.
    ASSERT_EQ(fields.size(), 3u) << names();
    const std::string object_field = fields[0];
    auto type_object = [&](const char* number) {
        press(object_field);
        xdotool("key --clearmodifiers End");
        xdotool("key --clearmodifiers --repeat 12 BackSpace");
        xdotool(std::string("type --delay 5 '") + number + "'");
        // Return is what hands the number to the program; typing alone leaves it in the field.
        xdotool("key --clearmodifiers Return");
    };
    // The build gave two objects, so 9 names none. The program must report it and still accept the
    // next number.
    type_object("9");
    EXPECT_TRUE(wait_text("ERROR", "Object 9 Not Found")) << ct_test::read_file(sink_);
    type_object("1");
    click("Delete Current Object");
    ASSERT_TRUE(ct_test::wait_until([&] {
        // A busy lock means trying again, since the program may be holding it for its own
        // deletion.
        if (!polygon_lock_acquire(kWindow)) return false;
        bool one_each = true;
        for (int z = 0; z < kSections; ++z) {
            int s = 0;
            IMRtSecNum(kWindow, z, 0, 0, &s);
            // One polygon may be left on each section, the second triangle, with numbers 2, 4, 6,
            // 8 and 10. Polygons keep their numbers in the set; it is the objects that are
            // renumbered. The test for a head comes first, so an empty section is not read
            // through.
            one_each = one_each && set_.heads[s] && !set_.heads[s]->next &&
                       set_.heads[s]->number == 2 * z + 2;
        }
        polygon_lock_release(kWindow);
        return one_each;
    })) << output()
        << ct_test::read_file(sink_);
    const std::string after = env_.file("after.OBJS");
    save_through_menu("File", "Save Object List", after);
    std::vector<std::string> expected{"#OBJECT_FILE", "wave 0 time 0", "object 1"};
    // The list names a polygon by its place in the section, not by its number in the set. The one
    // left over is now first, hence 1 throughout.
    for (int z = 0; z < kSections; ++z) expected.push_back("section " + std::to_string(z) + " 1");
    expected.push_back("end");
    EXPECT_EQ(lines_of(after), expected);
    EXPECT_EQ(quit(), 0) << output();
}

// "Delete From List..." deletes every selected object, the last selected
// first, so that renumbering cannot shift a later choice.
TEST_F(ShapeAssemblerProgram, DeletesTheObjectsSelectedInTheList) {
    put_triangles(3);
    start({std::to_string(kWindow)});
    ASSERT_TRUE(ct_test::wait_until([&] { return users() == 2; })) << output();
    click("Build 3D Objects");
    const std::string before = env_.file("before.OBJS");
    save_through_menu("File", "Save Object List", before);
    // Three objects of six lines each and three fixed lines make 21. It is an ASSERT because the
    // rows clicked below stand for objects 1 and 3 just when all three were built.
    ASSERT_EQ(lines_of(before).size(), 3 + 3 * (1u + kSections)) << ct_test::read_file(before);
    click("Correct...");
    click("Delete From List...");
    // The list: the innermost unnamed window of the list's size.
    std::string list;
    int row = 0;
    // The list has no name to search for, so its size has to tell it. A later match replaces an
    // earlier one, which leaves the innermost window as long as parents come before their
    // children.
    for (const regions_test::XWin& w : tree_of(find("Delete Objects")))
        if (w.name.empty() && w.width > 60 && w.height > 100) {
            list = w.id;
            row = w.height / 10;  // ten rows shown
        }
    ASSERT_FALSE(list.empty()) << names();
    auto at_row = [&](int k) {
        // Aims at the middle of row k, two pixels further down. In a list 160 pixels high a row
        // takes 16, so row 2 is pressed at y = 16 * 2 + 8 + 2 = 42.
        return "mousemove --window " + list + " 30 " + std::to_string(row * k + row / 2 + 2);
    };
    // Objects 1 and 3, apart by more than a double click.
    xdotool(at_row(0) + " click 1");
    ASSERT_TRUE(formkit_test::wait_server_time(xvfb_.display()));
    // Ctrl adds the row to the selection; a plain click would drop the row chosen before.
    xdotool(at_row(2) + " keydown ctrl click 1 keyup ctrl");
    click("Do It");
    ASSERT_TRUE(ct_test::wait_until([&] {
        if (!polygon_lock_acquire(kWindow)) return false;
        bool one_each = true;
        for (int z = 0; z < kSections; ++z) {
            int s = 0;
            IMRtSecNum(kWindow, z, 0, 0, &s);
            // With three triangles to a section the middle one is left, numbered 2, 5, 8, 11 and
            // 14.
            one_each = one_each && set_.heads[s] && !set_.heads[s]->next &&
                       set_.heads[s]->number == 3 * z + 2;
        }
        polygon_lock_release(kWindow);
        return one_each;
    })) << output()
        << ct_test::read_file(sink_);
    // What was object 2 is object 1 now.
    const std::string after = env_.file("after.OBJS");
    save_through_menu("File", "Save Object List", after);
    std::vector<std::string> expected{"#OBJECT_FILE", "wave 0 time 0", "object 1"};
    for (int z = 0; z < kSections; ++z) expected.push_back("section " + std::to_string(z) + " 1");
    expected.push_back("end");
    EXPECT_EQ(lines_of(after), expected);
    // An error here would mean that a selected object was no longer found when its turn to be
    // deleted came.
    EXPECT_TRUE(texts("ERROR").empty()) << ct_test::read_file(sink_);
    EXPECT_EQ(quit(), 0) << output();
}

// A press of the button while it builds interrupts the build before its
// next section. Both presses wait in the stopped program's queue, so the
// second is read before the first section.
TEST_F(ShapeAssemblerProgram, InterruptStopsTheBuildBeforeTheNextSection) {
    put_triangles();
    start({std::to_string(kWindow)});
    ASSERT_TRUE(ct_test::wait_until([&] { return users() == 2; })) << output();
    // Looked up while the program still runs; once it is stopped, the presses need nothing but the
    // window's id.
    const std::string button = find("Build 3D Objects");
    ASSERT_FALSE(button.empty()) << names();
    ASSERT_EQ(::kill(pid_, SIGSTOP), 0);
    press(button);
    ASSERT_TRUE(formkit_test::wait_server_time(xvfb_.display()));  // not a double click
    press(button);
    ASSERT_EQ(::kill(pid_, SIGCONT), 0);
    const std::string none = env_.file("none.OBJS");
    save_through_menu("File", "Save Object List", none);
    // The build ended before it reached a section, so the list holds its two headings and the end
    // line but no object.
    EXPECT_EQ(lines_of(none), (std::vector<std::string>{"#OBJECT_FILE", "wave 0 time 0", "end"}));
    // Nothing to measure or export.
    click("Measurements");
    click("Table of 3D Measurements");
    click("Model");
    click("Save Solid Model");
    // Both menu choices give the same text, so the wait goes by the number of warnings and not by
    // what they say.
    EXPECT_TRUE(ct_test::wait_until([&] { return texts("WARNING").size() == 2; }))
        << ct_test::read_file(sink_);
    EXPECT_EQ(texts("WARNING"), (std::vector<std::string>{"No Objects Yet!", "No Objects Yet!"}));
    // The button builds again, through every section.
    click("Build 3D Objects");
    const std::string all = env_.file("all.OBJS");
    save_through_menu("File", "Save Object List", all);
    // Two whole objects, 3 + 2 * 6 = 15 lines, show that the interrupt did not carry over into the
    // next build.
    EXPECT_EQ(lines_of(all).size(), 3 + 2 * (1u + kSections)) << ct_test::read_file(all);
    EXPECT_EQ(quit(), 0) << output();
}

// Cancel in the saving window ends a solid save after the member being
// written; the file saved before stays as it was and nothing is noted.
TEST_F(ShapeAssemblerProgram, CancelledSolidSaveKeepsTheEarlierFile) {
    const std::string answers = env_.file("answers.txt");
    std::ofstream(answers) << "1\n";  // overwrite
    // A process gets its environment when it is launched, so both variables have to be set before
    // start().
    env_.dir().setenv("WM_DIALOG_ANSWERS", answers);
    // The save stops itself before it serves its events at each member.
    env_.dir().setenv("SHAPEASSEMBLER_HOLD_SAVE", "1");
    // Five rings of 200 points give the solid several members to write, and the cancel has to take
    // effect between two of them.
    put_rings(200);
    start({std::to_string(kWindow)});
    ASSERT_TRUE(ct_test::wait_until([&] { return users() == 2; })) << output();
    click("Build 3D Objects");
    const std::string solid = env_.file("rings.SOL");
    // The earlier file makes the program ask about overwriting, and its text shows at the end
    // whether the target was touched.
    std::ofstream(solid) << "earlier\n";
    // save_through_menu would not do here: the file exists already, so its wait would end at once.
    choose_through_menu("Model", "Save Solid Model", solid);
    // Cancel is pressed while the save is held, at the first stop that
    // shows the button (it is named once the program has served its events)
    // where a press reaches it; the press waits in the program's queue until
    // it goes on.
    std::string cancel;
    while (cancel.empty()) {
        // Each round starts with the program stopped, so its windows do not change while they are
        // searched.
        ASSERT_TRUE(held()) << "the save ended before its Cancel button showed\n"
                            << output() << ct_test::read_file(sink_);
        // No time is allowed for the window to appear, because a stopped program cannot bring it
        // up; a later round looks again.
        const std::string saving = find("Saving Model", 0ms);
        if (!saving.empty())
            for (const regions_test::XWin& w : tree_of(saving))
                if (w.name == "Cancel") cancel = w.id;
        // A button that would not get the press is forgotten, and the loop goes on to the next
        // stop. Base 0 lets the id be decimal or hexadecimal with 0x.
        if (!cancel.empty() &&
            !formkit_test::takes_press_at_middle(xvfb_.display(), std::stoul(cancel, nullptr, 0)))
            cancel.clear();
        if (!cancel.empty()) press(cancel);
        // The program is continued in each round, also after the press: until it runs again it
        // cannot read the press from its queue.
        ASSERT_EQ(::kill(pid_, SIGCONT), 0);
    }
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            for (const std::string& t : texts("POSTINFO"))
                if (t == "File Save Canceled. Output File Removed.") return true;
            return false;
        },
        120s))
        << ct_test::read_file(sink_);
    // The old text is still there although overwriting was confirmed, so the target must not be
    // replaced before the save is complete.
    EXPECT_EQ(ct_test::read_file(solid), "earlier\n");
    EXPECT_EQ(texts("CONFIRM"), std::vector<std::string>{solid + " Exists. Overwrite?"});
    for (const std::string& t : texts("POSTINFO"))
        EXPECT_EQ(t.rfind("Saved To File", 0), std::string::npos) << t;
    // Nothing is left beside it.
    int files = 0;
    // Counts the names that begin with the target's, so a partial or temporary file with an added
    // ending would raise the count above 1.
    for (const auto& entry : std::filesystem::directory_iterator(env_.file(".")))
        files += entry.path().filename().string().rfind("rings.SOL", 0) == 0;
    EXPECT_EQ(files, 1);
    click("Model");
    click("View Model");
    EXPECT_TRUE(wait_text("WARNING", "You must save the model file first."))
        << ct_test::read_file(sink_);
    EXPECT_EQ(quit(), 0) << output();
}

// The labels on the window as "text x y z", x and y rounded.
std::multiset<std::string> labels_on(int window, pid_t owner) {
    // A multiset keeps repeats, so a label drawn twice does not pass for one.
    std::multiset<std::string> out;
    for (auto* o = static_cast<const GraphicsObject*>(IWRtGraphicsListPtr(window)); o;
         o = o->nextObject) {
        // The window's list can hold graphics of other kinds and of other processes; the program's
        // pid picks out its own strings.
        if (o->kind != IW_GR_STRING || o->ownerPid != owner) continue;
        const auto* s = imwin::graphics_part<GraphicsStringPart>(o);
        char line[96];
        std::snprintf(line, sizeof line, "%s %.0f %.0f %.0f", s->chars, double(s->x), double(s->y),
                      double(s->z));
        out.insert(line);
    }
    return out;
}

// Labels: object numbers at the polygons' pixel centroids; while
// correcting, object and polygon number, or the polygon number alone for a
// polygon of no object.
TEST_F(ShapeAssemblerProgram, LabelsNameObjectsAndPolygonsWhileCorrecting) {
    put_triangles();
    start({std::to_string(kWindow)});
    ASSERT_TRUE(ct_test::wait_until([&] { return users() == 2; })) << output();
    click("Build 3D Objects");
    // The triangles' pixel centroids lie near their corners' means (5, 5)
    // and (20.7, 11).
    auto expected = [](const char* first, const char* second, int from) {
        std::multiset<std::string> out;
        // The corner means are printed rounded: (2 + 11 + 2) / 3 is 5 and (16 + 30 + 16) / 3 is
        // 20.67, shown as 21.
        for (int z = from; z < kSections; ++z) {
            if (first) out.insert(std::string(first) + " 5 5 " + std::to_string(z));
            out.insert(std::string(second) + " 21 11 " + std::to_string(z));
        }
        return out;
    };
    // Kept outside the waits so that a failure can print the labels seen in the last poll.
    std::multiset<std::string> shown;
    EXPECT_TRUE(ct_test::wait_until([&] {
        return (shown = labels_on(kWindow, pid_)) == expected("1", "2", 0);
    })) << ::testing::PrintToString(shown);
    click("Correct...");
    EXPECT_TRUE(ct_test::wait_until([&] {
        return (shown = labels_on(kWindow, pid_)) == expected("1/1", "2/2", 0);
    })) << ::testing::PrintToString(shown);
    // Object 1 loses its polygon of the shown section 1.
    const std::vector<std::string> fields = all_named("field:Current Object, Wave, Time:");
    ASSERT_EQ(fields.size(), 3u) << names();
    type_into_window(fields[0], "1");
    // Clear parts the polygon from object 1 but leaves it in the set, which is why a label with
    // its bare polygon number remains.
    click("Clear");
    // Sections 1 to 4 are as before. Section 0, the one shown, is added by hand because its first
    // label has lost the object number.
    std::multiset<std::string> cleared = expected("1/1", "2/2", 1);
    cleared.insert("1 5 5 0");
    cleared.insert("2/2 21 11 0");
    EXPECT_TRUE(ct_test::wait_until([&] { return (shown = labels_on(kWindow, pid_)) == cleared; }))
        << ::testing::PrintToString(shown);
    click("Close");
    // Outside correcting a polygon without an object gets no label, so section 0 is left with that
    // of object 2.
    std::multiset<std::string> closed = expected("1", "2", 1);
    closed.insert("2 21 11 0");
    EXPECT_TRUE(ct_test::wait_until([&] { return (shown = labels_on(kWindow, pid_)) == closed; }))
        << ::testing::PrintToString(shown);
    EXPECT_EQ(quit(), 0) << output();
}

// Colour by wave for an image file of 525 and 617 nm: the wavelengths'
// codes 2 and 1; without it (number mod 11) + 1.
TEST_F(ShapeAssemblerProgram, ColoursObjectsByWaveOrByNumber) {
    tool_test::Image image;
    image.nx = regions_test::kNx;
    image.ny = regions_test::kNy;
    image.nw = 2;
    image.waves = {525, 617};
    image.pixel = [](int x, int y, int, int w, int, int) { return 1 + x + y + w; };
    const std::string input = env_.file("two.img");
    tool_test::write_image(input, image);
    // Twelve squares on wavelength 0, one on wavelength 1.
    const std::string polygons = env_.file("squares.POL");
    {
        std::ofstream out(polygons);
        out << "#POLYGON_FILE\nsection 0 0 0\n";
        for (int k = 0; k < 12; ++k) {
            // Squares of side 3 stand in two rows of six, 5 apart in x and 10 in y: k = 7 starts
            // at x = 6, y = 12. The gaps keep them from touching, so each becomes an object.
            const int x = 1 + 5 * (k % 6), y = 2 + 10 * (k / 6);
            out << "polygon 0 1 4\npoint " << x << " " << y << "\npoint " << x + 3 << " " << y
                << "\npoint " << x + 3 << " " << y + 3 << "\npoint " << x << " " << y + 3 << "\n";
        }
        out << "section 0 1 0\npolygon 0 1 4\npoint 4 4\npoint 9 4\npoint 9 9\npoint 4 9\nend\n";
    }
    // The program is given an image file instead of the fixture's window, so the polygons come in
    // through its field and the user count of that window is no sign of readiness.
    start({input});
    type_into("field:", polygons);
    click("Build 3D Objects");
    // wave -> object -> colour
    auto colours = [&](const std::string& path) {
        std::map<int, std::map<int, int>> out;
        // A wave line sets the key for the object lines after it. Objects before any wave line
        // would land under -1 and spoil the comparison.
        int wave = -1;
        for (const std::string& line : lines_of(path)) {
            std::istringstream in(line);
            std::string word;
            in >> word;
            if (word == "wave") in >> wave;
            int number = 0, colour = 0;
            // An object line counts when a colour follows the number; one with the number alone is
            // passed over.
            if (word == "object" && in >> number >> colour) out[wave][number] = colour;
        }
        return out;
    };
    const std::string by_wave = env_.file("by_wave.PTS");
    save_through_menu("Model", "Save String Of Points", by_wave);
    std::map<int, std::map<int, int>> want;
    // All twelve squares lie on the 525 nm wave and get code 2. Numbers start again in the next
    // wave, so the single square at 617 nm is object 1 there, with code 1.
    for (int n = 1; n <= 12; ++n) want[0][n] = 2;
    want[1][1] = 1;
    EXPECT_EQ(colours(by_wave), want) << ct_test::read_file(by_wave);

    // The item is a switch that starts on, so choosing it once turns to colours by number.
    click("Color Objects By Wave");
    const std::string by_number = env_.file("by_number.PTS");
    save_through_menu("Model", "Save String Of Points", by_number);
    for (int n = 1; n <= 12; ++n) want[0][n] = n % 11 + 1;
    want[1][1] = 2;
    // Checks the fixture itself: numbers 11 and 12 are where the colours wrap, 11 % 11 + 1 = 1 and
    // 12 % 11 + 1 = 2.
    EXPECT_EQ(want[0][11], 1);
    EXPECT_EQ(want[0][12], 2);
    EXPECT_EQ(colours(by_number), want) << ct_test::read_file(by_number);
    EXPECT_EQ(quit(), 0) << output();
}

// The Region Details fields show Z 1 to nz; Z 2 to 4 by 2 builds and
// measures sections 2 and 4 only, each polygon an object of its own.
TEST_F(ShapeAssemblerProgram, RegionDetailsLimitTheBuildAndThe2DTable) {
    put_triangles();
    start({std::to_string(kWindow)});
    ASSERT_TRUE(ct_test::wait_until([&] { return users() == 2; })) << output();
    click("Details...");
    // The name is matched as a regular expression, hence the escaped parentheses; the spaces at
    // the end belong to the label.
    const std::vector<std::string> z = all_named("field:Z \\(Start/End/Inc\\):   ");
    ASSERT_EQ(z.size(), 3u) << names();
    EXPECT_EQ(field_text(z[0]), "1");
    EXPECT_EQ(field_text(z[1]), std::to_string(kSections));
    EXPECT_EQ(field_text(z[2]), "1");
    // The fields count sections from 1, so 2 to 4 by 2 means the sections that the object list
    // calls 1 and 3.
    type_into_window(z[0], "2");
    type_into_window(z[1], "4");
    type_into_window(z[2], "2");
    click("Close");
    click("Build 3D Objects");
    const std::string list = env_.file("every_other.OBJS");
    save_through_menu("File", "Save Object List", list);
    std::vector<std::string> expected{"#OBJECT_FILE", "wave 0 time 0"};
    // The two chosen sections are two apart, so twins are not joined and four objects result. For
    // k = 2 this expects object 3 with section 3, polygon 1.
    for (int k = 0; k < 4; ++k) {
        expected.push_back("object " + std::to_string(k + 1));
        expected.push_back("section " + std::to_string(k < 2 ? 1 : 3) + " " +
                           std::to_string(k % 2 + 1));
    }
    expected.push_back("end");
    EXPECT_EQ(lines_of(list), expected);
    const std::string table = env_.file("every_other2D.txt");
    save_through_menu("Measurements", "Table of 2D Measurements", table);
    const std::vector<std::string> rows = lines_of(table);
    ASSERT_EQ(rows.size(), 6u) << ct_test::read_file(table);
    for (size_t r = 2; r < rows.size(); ++r) {
        std::istringstream row(rows[r]);
        int sec = 0, poly = 0;
        row >> sec >> poly;
        // Rows 0 and 1 are headings, 2 and 3 belong to section 2, 4 and 5 to section 4. The table
        // counts sections from 1, unlike the object list.
        EXPECT_EQ(sec, r < 4 ? 2 : 4) << rows[r];
        EXPECT_EQ(poly, int(r % 2) + 1) << rows[r];
    }
    EXPECT_EQ(quit(), 0) << output();
}

// Object lists: refused without polygons and for polygon and model files;
// a list read in is what the next save writes; the 2D table lists every
// polygon of every section.
TEST_F(ShapeAssemblerProgram, LoadsObjectListsAndWritesThe2DTable) {
    // status_ends_with reads the list's items from its window name, which carries them when this
    // is set before the launch.
    env_.dir().setenv("WM_NAME_CONTENTS", "1");
    start({std::to_string(kWindow)});
    ASSERT_TRUE(ct_test::wait_until([&] { return users() == 2; })) << output();
    click("File");
    click("Load Object List");
    EXPECT_TRUE(wait_text("WARNING", "No Polygons Loaded")) << ct_test::read_file(sink_);

    // The polygons go in while the program is already attached, so the build must find them in the
    // shared set without loading anything.
    put_triangles();
    click("Build 3D Objects");
    // The build serves the window's events between sections: a menu chosen
    // before it ends would run inside it.
    ASSERT_TRUE(status_ends_with("2 Objects Total")) << output() << names();
    const std::string polygons = env_.file("cells.POLY"), model = env_.file("cells.MOD");
    // Apart from its name, the heading is all the file offers for the program to tell its kind by.
    std::ofstream(polygons) << "#POLYGON_FILE\n";
    std::ofstream(model) << "#MODEL_FILE\nend\n";
    choose_through_menu("File", "Load Object List", polygons);
    EXPECT_TRUE(wait_text(
        "WARNING", "File " + polygons + " is a Polygon File. You can\nOnly load Object Files."))
        << ct_test::read_file(sink_);
    choose_through_menu("File", "Load Object List", model);
    EXPECT_TRUE(wait_text("WARNING",
                          "File " + model + " is a Model File. You can\nOnly load Object Files."))
        << ct_test::read_file(sink_);

    // Objects numbered the other way round, the first one section short.
    const std::string list = env_.file("swapped.OBJS");
    // Differs from the built objects in both order and length, so a save that still wrote the
    // built ones could not match.
    std::vector<std::string> swapped{"#OBJECT_FILE", "wave 0 time 0", "object 1"};
    for (int z = 0; z < kSections; ++z) swapped.push_back("section " + std::to_string(z) + " 2");
    swapped.push_back("object 2");
    for (int z = 1; z < kSections; ++z) swapped.push_back("section " + std::to_string(z) + " 1");
    swapped.push_back("end");
    {
        std::ofstream out(list);
        for (const std::string& line : swapped) out << line << "\n";
    }
    choose_through_menu("File", "Load Object List", list);
    // The save below must not start before the load has ended, or it could write the objects that
    // were built.
    ASSERT_TRUE(status_ends_with("Loaded 2 Objects")) << output() << names();
    const std::string again = env_.file("again.OBJS");
    save_through_menu("File", "Save Object List", again);
    EXPECT_EQ(lines_of(again), swapped);

    const std::string table = env_.file("cells2D.txt");
    save_through_menu("Measurements", "Table of 2D Measurements", table);
    const std::vector<std::string> rows = lines_of(table);
    ASSERT_EQ(rows.size(), 2u + 2 * kSections) << ct_test::read_file(table);
    EXPECT_EQ(rows[0], "wave 1 time 1");
    EXPECT_EQ(rows[1], "sec poly  pixs    integr_int  area     centroid   center_mass");
    long first[2] = {};
    for (int z = 0; z < kSections; ++z)
        for (int k = 0; k < 2; ++k) {
            // Rows go by section and then by polygon: the second polygon of the third section, z =
            // 2 and k = 1, is row 2 + 4 + 1 = 7.
            std::istringstream row(rows[size_t(2 + 2 * z + k)]);
            int sec = 0, poly = 0;
            long pixels = 0, integral = 0;
            row >> sec >> poly >> pixels >> integral;
            EXPECT_EQ(sec, z + 1);
            EXPECT_EQ(poly, k + 1);
            // The same triangle on every section, valued 10 + z.
            if (z == 0) first[k] = pixels;
            EXPECT_EQ(pixels, first[k]);
            EXPECT_EQ(integral, pixels * (10 + z)) << rows[size_t(2 + 2 * z + k)];
        }
    EXPECT_GT(first[1], first[0]);
    EXPECT_EQ(quit(), 0) << output();
}

// Correcting: moving object 1's polygon of the shown section to object 2
// asks first and takes it from object 1.
TEST_F(ShapeAssemblerProgram, MovesAPolygonToAnotherObjectOnYes) {
    const std::string answers = env_.file("answers.txt");
    std::ofstream(answers) << "1\n";
    env_.dir().setenv("WM_DIALOG_ANSWERS", answers);
    put_triangles();
    start({std::to_string(kWindow)});
    ASSERT_TRUE(ct_test::wait_until([&] { return users() == 2; })) << output();
    click("Build 3D Objects");
    const std::string before = env_.file("before.OBJS");
    save_through_menu("File", "Save Object List", before);
    click("Correct...");
    const std::vector<std::string> fields = all_named("field:Current Object, Wave, Time:");
    ASSERT_EQ(fields.size(), 3u) << names();
    // Takes the place of the helper of the same name within this test and clears at most 12
    // characters before typing.
    auto type_into_window = [&](const std::string& id, const char* text) {
        press(id);
        xdotool("key --clearmodifiers End");
        xdotool("key --clearmodifiers --repeat 12 BackSpace");
        xdotool(std::string("type --delay 5 '") + text + "'");
        xdotool("key --clearmodifiers Return");
    };
    // Object 2 has to be current first, because the polygon number typed next is given to the
    // current object.
    type_into_window(fields[0], "2");
    const std::string polygon = find("field:Currently Associated Polygon:");
    ASSERT_FALSE(polygon.empty()) << names();
    type_into_window(polygon, "1");
    // The question counts sections from 1, so its section 1 is section 0 of the saved lists.
    const std::string question =
        "Polygon 1 is already associated with Object 1\non section 1. Are you sure you want to "
        "change the\nassociation of this polygon to object 2?";
    EXPECT_TRUE(ct_test::wait_until([&] { return !texts("CONFIRM").empty(); }))
        << ct_test::read_file(sink_);
    // The EXPECT above lets the test go on after a timeout, so this stops it before the first
    // element is read.
    ASSERT_FALSE(texts("CONFIRM").empty());
    EXPECT_EQ(texts("CONFIRM")[0], question);
    const std::string moved = env_.file("moved.OBJS");
    save_through_menu("File", "Save Object List", moved);
    std::vector<std::string> expected{"#OBJECT_FILE", "wave 0 time 0", "object 1"};
    for (int z = 1; z < kSections; ++z) expected.push_back("section " + std::to_string(z) + " 1");
    expected.push_back("object 2");
    // Object 2 takes polygon 1 on section 0 in place of its own polygon 2, which then belongs to
    // no object; an object has one member to a section.
    expected.push_back("section 0 1");
    for (int z = 1; z < kSections; ++z) expected.push_back("section " + std::to_string(z) + " 2");
    expected.push_back("end");
    EXPECT_EQ(lines_of(moved), expected);
    EXPECT_EQ(quit(), 0) << output();
}

// "View Model" starts ModelTrace3D on the solid saved last; another
// process finds its polygon objects through the shared display block.
TEST_F(ShapeAssemblerProgram, ViewModelStartsModelTrace3DOnTheSolid) {
    put_triangles();
    start({std::to_string(kWindow)});
    ASSERT_TRUE(ct_test::wait_until([&] { return users() == 2; })) << output();
    click("Build 3D Objects");
    const std::string solid = env_.file("cells.SOL");
    save_through_menu("Model", "Save Solid Model", solid);
    click("Model");
    click("View Model");
    int solids = 0;
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            // Looked up again in each poll, since the viewer is another process and the block or
            // its data may not be there yet.
            auto* info = static_cast<ModelDisplayInfo*>(IWRtNamedSHMAdd("ModelDisInfo"));
            if (!info || !info->data) return false;
            // Reset so that the count comes from one walk through the frames and does not add up
            // over the polls.
            solids = 0;
            for (auto* f = static_cast<const ModelFrame*>(info->data); f; f = f->next_frame)
                for (const ModelObject* o = f->first_object; o; o = o->next_object)
                    solids += o->kind == 4;
            return solids == 2;
        },
        60s))
        << solids << "\n"
        << output();
    // The viewer registers itself ("name^window^pid"); it ends with the test.
    pid_t viewer = 0;
    // The result is not asserted: a viewer that does not register leaves the pid at 0, and the
    // test goes on to its quit.
    ct_test::wait_until([&] {
        std::istringstream registry(ct_test::read_file(registry_));
        for (std::string line; std::getline(registry, line);)
            if (line.rfind("ModelTrace3D^", 0) == 0)
                viewer = pid_t(std::atol(line.c_str() + line.rfind('^') + 1));
        return viewer > 0;
    });
    // The check matters beyond a useless call: kill with pid 0 would send the signal to the test's
    // own process group.
    if (viewer > 0) ::kill(viewer, SIGKILL);
    EXPECT_EQ(quit(), 0) << output();
}

// Model points are world positions: pixel position times spacing plus the
// origin, turned back by the image's tilt.
TEST_F(ShapeAssemblerProgram, PointsModelHoldsWorldPositionsOfATiltedImage) {
    // Three different angles and three different spacings, none of them 0 or 1, so that a swapped
    // axis or a left-out step changes the result.
    const float tilt[3] = {20, -35, 50}, spacing[3] = {0.5f, 0.25f, 2};
    ASSERT_EQ(IMAlTlt(kWindow, tilt), 0);
    ASSERT_EQ(IMAlDel(kWindow, spacing), 0);
    ASSERT_EQ(IMAlOrig(kWindow, 3, -4, 7), 0);
    put_triangles();
    start({std::to_string(kWindow)});
    ASSERT_TRUE(ct_test::wait_until([&] { return users() == 2; })) << output();
    click("Build 3D Objects");
    const std::string points = env_.file("tilted.PTS");
    save_through_menu("Model", "Save String Of Points", points);

    // The rotation of the three angles (degrees), applied as its transpose.
    const double d2r = M_PI / 180;
    const double cx = std::cos(tilt[0] * d2r), sx = std::sin(tilt[0] * d2r);
    const double cy = std::cos(tilt[1] * d2r), sy = std::sin(tilt[1] * d2r);
    const double cz = std::cos(tilt[2] * d2r), sz = std::sin(tilt[2] * d2r);
    const double m[9] = {cy * cz,
                         -cy * sz,
                         sy,
                         sx * sy * cz + cx * sz,
                         cx * cz - sx * sy * sz,
                         -sx * cy,
                         sx * sz - cx * sy * cz,
                         sx * cz + cx * sy * sz,
                         cx * cy};
    const float shapes[2][3][2] = {{{2, 2}, {11, 2}, {2, 11}}, {{16, 6}, {30, 6}, {16, 21}}};
    // member starts at -1 and rises at each point 0, so the first triangle of an object is member
    // 0, on section 0. This relies on the objects having a member on all five sections.
    int object = 0, member = -1, checked = 0;
    double worst = 0;
    for (const std::string& line : lines_of(points)) {
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (word == "object") {
            in >> object;
            member = -1;
        }
        // The object number indexes shapes below, so numbers outside 1 and 2 must not get through.
        if (word != "point" || object < 1 || object > 2) continue;
        int k = 0;
        double got[3];
        in >> k >> got[0] >> got[1] >> got[2];
        if (k == 0) ++member;
        // Point 3 repeats point 0, and 3 % 3 leads back to that corner.
        const float* p = shapes[object - 1][k % 3];
        // Corner (11, 2) on member 2 becomes 11 * 0.5 + 3 = 8.5, 2 * 0.25 - 4 = -3.5 and 2 * 2 + 7
        // = 11 before it is turned.
        const double v[3] = {p[0] * spacing[0] + 3, p[1] * spacing[1] - 4, member * spacing[2] + 7};
        for (int r = 0; r < 3; ++r) {
            // Reads m down its column r, which multiplies by the transpose; for a rotation that is
            // the inverse, so it undoes the tilt.
            const double want = m[r] * v[0] + m[3 + r] * v[1] + m[6 + r] * v[2];
            worst = std::max(worst, std::fabs(got[r] - want));
        }
        ++checked;
    }
    // Without the count a file holding no points would pass, as worst would still be 0.
    EXPECT_EQ(checked, 2 * kSections * 4);
    EXPECT_LT(worst, 1e-3);
    EXPECT_EQ(quit(), 0) << output();
}

// Two programs on one window share its set: each counts as a user, and
// the count falls again as they end.
TEST_F(ShapeAssemblerProgram, TwoProgramsShareTheWindowsSet) {
    put_triangles();
    start({std::to_string(kWindow)});
    ASSERT_TRUE(ct_test::wait_until([&] { return users() == 2; })) << output();
    // The second start() puts its own pid into pid_, so the first one is kept aside for its later
    // quit.
    const pid_t first = pid_;
    start({std::to_string(kWindow)});
    EXPECT_TRUE(ct_test::wait_until([&] { return users() == 3; })) << output();
    // Each joined the set the test made.
    const std::vector<std::string> fields = all_named("field:");
    // One such field for each of the two programs; both must name window 1 as the source of their
    // polygons.
    ASSERT_EQ(fields.size(), 2u) << names();
    for (const std::string& id : fields) EXPECT_EQ(field_text(id), "Loaded In Window 1");
    EXPECT_EQ(quit(), 0) << output();
    EXPECT_TRUE(ct_test::wait_until([&] { return users() == 2; })) << output();
    // quit() works on the process in pid_, so the first program is put back before it is ended.
    pid_ = first;
    EXPECT_EQ(quit(), 0) << output();
    EXPECT_EQ(users(), 1);
}

// A set a program made is freed with the last program attached to it.
TEST_F(ShapeAssemblerProgram, TheLastProgramFreesTheSet) {
    ASSERT_EQ(polygon_lock_acquire(kWindow), 1);
    // The test gives up its own share, so that the programs started below are the sole users.
    point_list_detach(&set_);
    polygon_lock_release(kWindow);
    // Cleared so that TearDown does not detach a second time.
    set_ = {};
    const std::string list = "POLYGON_LIST_" + std::to_string(kWindow),
                      count = "NP_LIST_" + std::to_string(kWindow);
    // With its last user gone the set must be gone too, so the next program has to make a new one.
    ASSERT_EQ(IWRtNamedSHMAdd(list.c_str()), nullptr);
    // users() reads through set_, which is empty now. The counter is looked up by name at each
    // call instead, and a missing one counts as 0.
    auto users_now = [&] {
        const auto* n = static_cast<const int32_t*>(IWRtNamedSHMAdd(count.c_str()));
        return n ? *n : 0;
    };
    start({std::to_string(kWindow)});
    ASSERT_TRUE(ct_test::wait_until([&] { return users_now() == 1; })) << output();
    const pid_t first = pid_;
    start({std::to_string(kWindow)});
    EXPECT_TRUE(ct_test::wait_until([&] { return users_now() == 2; })) << output();
    EXPECT_EQ(quit(), 0) << output();
    EXPECT_EQ(users_now(), 1);
    // One program is still attached, so the end of the other must leave the list in place.
    EXPECT_NE(IWRtNamedSHMAdd(list.c_str()), nullptr);
    pid_ = first;
    EXPECT_EQ(quit(), 0) << output();
    // Both named blocks have to go, the list and its counter, or a later program would find the
    // remains of a set without users.
    EXPECT_EQ(IWRtNamedSHMAdd(list.c_str()), nullptr);
    EXPECT_EQ(IWRtNamedSHMAdd(count.c_str()), nullptr);
}

// A target that cannot be written is reported and no save is noted.
TEST_F(ShapeAssemblerProgram, UnwritableTargetIsReported) {
    put_triangles();
    start({std::to_string(kWindow)});
    ASSERT_TRUE(ct_test::wait_until([&] { return users() == 2; })) << output();
    click("Build 3D Objects");
    const std::string plain = env_.file("plain");
    // A plain file stands where the path needs a folder. Opening the target fails this way for any
    // user, while missing permissions would not stop root.
    std::ofstream(plain) << "not a folder\n";
    const std::string target = plain + "/cells.OBJS";
    click("File");
    click("Save Object List");
    click("field:File name");
    xdotool("key --clearmodifiers End");
    xdotool("key --clearmodifiers --delay 0 --repeat 300 BackSpace");
    xdotool("type --delay 5 '" + target + "'");
    xdotool("key --clearmodifiers Return");
    EXPECT_TRUE(wait_text("WARNING", "Unable To Save To File " + target))
        << output() << ct_test::read_file(sink_);
    EXPECT_TRUE(texts("POSTINFO").empty()) << ct_test::read_file(sink_);
    // The failed save must not have changed the file in its way.
    EXPECT_EQ(ct_test::read_file(plain), "not a folder\n");
    EXPECT_EQ(quit(), 0) << output();
}

// Deleting the input window ends the program as Quit does.
TEST_F(ShapeAssemblerProgram, EndsWithItsWindow) {
    put_triangles();
    start({std::to_string(kWindow)});
    ASSERT_TRUE(ct_test::wait_until([&] { return users() == 2; })) << output();
    click("Build 3D Objects");
    const std::string list = env_.file("cells.OBJS");
    save_through_menu("File", "Save Object List", list);
    Display* display = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display, nullptr);
    XEvent close{};
    const Window shell = Window(scb_->windows[kWindow].shellWindow);
    // Builds the message a window manager sends when the user closes a window. It asks the program
    // to end by itself and does not cut its connection.
    close.xclient.type = ClientMessage;
    close.xclient.window = shell;
    close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the X server delivers the event to the client that created the
    // window, whatever that client has selected.
    XSendEvent(display, shell, False, 0, &close);
    XFlush(display);
    XCloseDisplay(display);
    const int status = ct_test::wait_child(pid_, 30s);
    // The child has been waited for, so its number must not be used again for a signal or another
    // wait.
    pid_ = -1;
    // The exit status means something just for a process that ended by itself, so that is tested
    // first; death by a signal also fails.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << output();
}

}  // namespace
