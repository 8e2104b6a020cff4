// Editing the current frame's objects: deleting points and objects,
// flipping, splitting and pasting, with every link checked by a walk.

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <set>
#include <vector>

#include "modelstore/model_file.h"
#include "modelstore/trace_edits.h"
#include "store_fixture.hpp"
#include "tbkshmem/tbkshmem.h"

using namespace modelstore;
using modelstore_test::StoreTest;

namespace {

// The new point follows the object's current point and becomes current itself, so consecutive
// calls grow one chain. In the trees built below, a call made at a point that already has a
// successor starts a branch there.
ModelPoint* add(float x, float y, float z) {
    const float p[3] = {x, y, z};
    return add_point(p, model().current_object);
}

// Points along next from the first, as x values.
std::vector<float> main_chain(const ModelObject* o) {
    // Branches are left out, so a comparison with this list says nothing about them.
    std::vector<float> xs;
    for (const ModelPoint* p = o->first_point; p; p = p->next) xs.push_back(p->x);
    return xs;
}

// Every link of the object agrees with its neighbours; the number of
// points reachable from the first is returned (-1 on a broken link).
int check_links(const ModelObject* o, std::string& why) {
    // The text must arrive empty: leftover words would make a sound object fail here and would
    // keep the walk below from starting.
    if (!o->first_point) {
        if (o->point_count != 0) why = "points counted without a first point";
        return why.empty() ? 0 : -1;
    }
    // A mismatch here does not return at once, and a later one may overwrite the text; any text at
    // all makes the result -1.
    if (o->first_point->prev) why = "first point has a predecessor";
    const ModelPoint* end = o->first_point;
    while (end->next) end = end->next;
    if (o->last_point != end) why = "last point is not the end of the main chain";
    std::set<const ModelPoint*> seen;
    std::vector<const ModelPoint*> stack{o->first_point};
    while (!stack.empty() && why.empty()) {
        const ModelPoint* p = stack.back();
        stack.pop_back();
        // A point has one way in, through a next link or through a branch link. A second arrival
        // means a loop or a shared point, and leaving here ends a walk that could otherwise
        // repeat.
        if (!seen.insert(p).second) {
            why = "point reached twice";
            break;
        }
        if (p->next) {
            if (p->next->prev != p) why = "next's prev is not the point";
            // Only the heads on a sibling list have a branch parent, so a head promoted to
            // continuation must have lost its own.
            if (p->next->branch_parent) why = "a continuation has a branch parent";
            stack.push_back(p->next);
        }
        if (p->branch) {
            if (p->branch->branch_parent != p) why = "branch's parent is not the point";
            // Siblings share one predecessor. In branched() c, e and g all have b as prev, while
            // the parents run along the list: e's parent is c and g's is e.
            if (p->branch->prev != p->prev) why = "branch does not start at the branch point";
            stack.push_back(p->branch);
        }
    }
    if (!why.empty()) return -1;
    // The count covers branches as well as the main chain, 7 for the object of branched(). An
    // object without a current point is accepted.
    if (int(seen.size()) != o->point_count) why = "point_count differs from the walk";
    if (o->current_point && !seen.count(o->current_point)) why = "current point not in the model";
    return why.empty() ? int(seen.size()) : -1;
}

// The loop wrapper makes the macro a single statement, so it can be the unbraced body of a for
// loop, and it gives every use its own empty text.
#define EXPECT_LINKS(o)                           \
    do {                                          \
        std::string why;                          \
        EXPECT_GE(check_links(o, why), 0) << why; \
    } while (0)

}  // namespace

// Supplies the branched object that many of the tests start from and keeps its points by index, so
// that a test can name a point after the links around it have changed.
class EditTest : public StoreTest {
  protected:
    // Object 1: a(0) b(1) c(2) d(3) along the chain, with two branches from
    // b hanging on c: e(10) f(11) and g(20).
    ModelObject* branched() {
        // EXPECT is used because a fatal ASSERT needs a function returning void, and this one
        // returns the object.
        EXPECT_TRUE(new_object(0, -1, 1, 1));
        ModelObject* o = model().current_object;
        pts.clear();
        for (float x : {0, 1, 2, 3}) pts.push_back(add(x, 0, 0));
        // b already has c as successor, so 10 starts a branch hanging on c; 11 then continues that
        // branch because 10 has become current.
        o->current_point = pts[1];
        pts.push_back(add(10, 0, 0));
        pts.push_back(add(11, 0, 0));
        // Going back to b makes 20 a second branch, placed after 10 in the sibling list, instead
        // of a continuation of 11.
        o->current_point = pts[1];
        pts.push_back(add(20, 0, 0));
        o->current_point = pts[3];
        return o;
    }
    // In order of creation: 0 to 3 are a to d, 4 and 5 are e and f, 6 is g. The pointers belong to
    // the latest call of branched().
    std::vector<ModelPoint*> pts;
};

TEST_F(EditTest, DeletingTheOnlyPointLeavesAnEmptyObject) {
    ASSERT_TRUE(new_object(0, -1, 1, 1));
    ModelObject* o = model().current_object;
    add(1, 2, 3);
    ASSERT_TRUE(delete_current_point());
    EXPECT_EQ(o->first_point, nullptr);
    EXPECT_EQ(o->last_point, nullptr);
    EXPECT_EQ(o->current_point, nullptr);
    EXPECT_EQ(o->point_count, 0);
    EXPECT_EQ(model().current_point_index, 0);
    EXPECT_EQ(model().total_points_text, "0");
    // With no current point left there is nothing to delete, and the call reports that by
    // returning false.
    EXPECT_FALSE(delete_current_point());
}

TEST_F(EditTest, DeletingBeforeABranchPointAsksThenTakesTheBranches) {
    ModelObject* o = branched();
    ASSERT_EQ(o->point_count, 7);
    ASSERT_TRUE(set_point_label(pts[5], "tip"));
    o->current_point = pts[1];
    // Assigning the current point directly does not move the index, so it is set by hand. Indices
    // count from one, which makes b number 2.
    model().current_point_index = 2;

    // A refused deletion must change nothing, neither the count nor the branch list hanging on c.
    answer_yes = false;
    EXPECT_FALSE(delete_current_point());
    EXPECT_EQ(questions, std::vector<std::string>{"Branch Point: Will Delete All Points "
                                                  "Branching From Here"});
    EXPECT_EQ(o->point_count, 7);
    EXPECT_EQ(pts[2]->branch, pts[4]);
    EXPECT_LINKS(o);

    answer_yes = true;
    ASSERT_TRUE(delete_current_point());
    // Three branch points and b itself.
    EXPECT_EQ(o->point_count, 3);
    EXPECT_EQ(model().total_points_text, "3");
    EXPECT_EQ(main_chain(o), (std::vector<float>{0, 2, 3}));
    EXPECT_EQ(pts[2]->branch, nullptr);
    // The deleted point is still read through its old pointer, so deletion has to leave the
    // point's storage in place and clear the label pointer.
    EXPECT_EQ(pts[5]->label, nullptr);
    // The current point steps back to the predecessor a, whose index is 1.
    EXPECT_EQ(o->current_point, pts[0]);
    EXPECT_EQ(model().current_point_index, 1);
    EXPECT_LINKS(o);
}

// The sibling list starts at b's successor and runs along the branch links: c, e, g, or 2, 10, 20
// before a deletion. In none of the table's cases does the deleted point's own successor carry
// branches, so no question is asked.
TEST_F(EditTest, DeletingPointsOfBranchesKeepsTheSiblingList) {
    const struct {
        const char* name;
        int point;                 // index into pts
        std::vector<float> heads;  // x of c's sibling list after
    } cases[] = {
        // The only point of the last branch goes from the list.
        {"only point of a branch", 6, {2, 10}},
        // A head with a successor: the successor takes its place.
        {"head with successor", 4, {2, 11, 20}},
        // The main continuation with siblings: its successor continues.
        {"continuation with siblings", 2, {3, 10, 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_model(false);
        ModelObject* o = branched();
        o->current_point = pts[size_t(c.point)];
        ASSERT_TRUE(delete_current_point());
        EXPECT_EQ(o->point_count, 6);
        EXPECT_TRUE(questions.empty());
        std::vector<float> heads;
        // Starting from b's next link also catches the case where c itself goes and d has to
        // inherit the branches.
        for (const ModelPoint* h = pts[1]->next; h; h = h->branch) heads.push_back(h->x);
        EXPECT_EQ(heads, c.heads);
        // Whether the point was a branch head or the continuation, its predecessor is b, so b
        // becomes current.
        EXPECT_EQ(o->current_point, pts[1]);
        EXPECT_LINKS(o);
    }
    // The continuation without successor: the first branch continues.
    reset_model(false);
    ModelObject* o = branched();
    // d goes first so that c is left without a successor; deleting c then has to promote e to b's
    // continuation.
    o->current_point = pts[3];
    ASSERT_TRUE(delete_current_point());
    o->current_point = pts[2];
    ASSERT_TRUE(delete_current_point());
    EXPECT_EQ(main_chain(o), (std::vector<float>{0, 1, 10, 11}));
    EXPECT_EQ(pts[4]->branch, pts[6]);
    // As the continuation e must give up its branch parent, but it keeps g as its sibling.
    EXPECT_EQ(pts[4]->branch_parent, nullptr);
    EXPECT_LINKS(o);
}

TEST_F(EditTest, FlipKeepsBranchesBetweenTheSamePoints) {
    // Two branches at the first point: a b c, a e, a g.
    ASSERT_TRUE(new_object(0, -1, 1, 1));
    ModelObject* o = model().current_object;
    ModelPoint* a = add(0, 0, 0);
    add(1, 0, 0);
    add(2, 0, 0);
    o->current_point = a;
    ModelPoint* e = add(10, 0, 0);
    o->current_point = a;
    ModelPoint* g = add(20, 0, 0);
    // The current point is moved away from the last one added, to show that the flip keeps it on
    // the same point and not on the same position.
    o->current_point = a;
    flip_object(o);
    // The first branch continues after the old first point; the second
    // stays a branch at it.
    EXPECT_EQ(main_chain(o), (std::vector<float>{2, 1, 0, 10}));
    EXPECT_EQ(e->branch, g);
    // g now hangs on e, the new successor of a, but it still starts at a, so its predecessor has
    // not changed.
    EXPECT_EQ(g->prev, a);
    EXPECT_EQ(o->current_point, a);
    EXPECT_LINKS(o);

    // A branch further on moves to the point before its branch point.
    reset_model(false);
    o = branched();
    flip_object(o);
    EXPECT_EQ(main_chain(o), (std::vector<float>{3, 2, 1, 0}));
    // After the flip b is followed by a, so the branches that start at b hang on a instead of c.
    // Their predecessor is still b.
    EXPECT_EQ(pts[0]->branch, pts[4]);
    EXPECT_EQ(pts[4]->prev, pts[1]);
    EXPECT_LINKS(o);
    // A second flip puts the main chain back in its first order, with the links still sound.
    flip_object(o);
    EXPECT_EQ(main_chain(o), (std::vector<float>{0, 1, 2, 3}));
    EXPECT_LINKS(o);
}

TEST_F(EditTest, SplitAtTheLastPointGivesAOnePointObject) {
    ASSERT_TRUE(new_object(0, -1, 1, 1));
    ModelObject* o = model().current_object;
    for (float x : {0, 1, 2}) add(x, 5, 0);
    // The split acts at the current point, which is the last one added.
    ASSERT_TRUE(split_object());
    ModelFrame* f = find_frame(0, 0);
    ASSERT_NE(o->next_object, nullptr);
    ModelObject* part = o->next_object;
    EXPECT_EQ(part->number, 2);
    EXPECT_EQ(part->point_count, 1);
    // The split point is doubled: the original keeps all three points and the new object starts
    // with its own point at the same position, here x 2 and y 5.
    EXPECT_EQ(main_chain(part), std::vector<float>{2});
    EXPECT_EQ(part->first_point->y, 5);
    EXPECT_EQ(main_chain(o), (std::vector<float>{0, 1, 2}));
    // The original stays current in both the model and the frame; the new object is only linked in
    // after it.
    EXPECT_EQ(model().current_object, o);
    EXPECT_EQ(f->current_object, o);
    EXPECT_EQ(model().current_object_number, 1);
    EXPECT_LINKS(o);
    EXPECT_LINKS(part);

    // In the middle, with the branches after it: both share the point.
    reset_model(false);
    o = branched();
    o->current_point = pts[1];
    ASSERT_TRUE(split_object());
    part = o->next_object;
    EXPECT_EQ(main_chain(o), (std::vector<float>{0, 1}));
    EXPECT_EQ(o->point_count, 2);
    EXPECT_EQ(main_chain(part), (std::vector<float>{1, 2, 3}));
    // b with c, d, e, f and g makes 6. Together with the 2 points left behind that is one more
    // than the original 7, because b is in both objects.
    EXPECT_EQ(part->point_count, 6);
    EXPECT_LINKS(o);
    EXPECT_LINKS(part);

    // Branches beside the current point start before it: they stay.
    reset_model(false);
    o = branched();
    o->current_point = pts[2];
    ASSERT_TRUE(split_object());
    part = o->next_object;
    EXPECT_EQ(main_chain(part), (std::vector<float>{2, 3}));
    // Only c and d go to the new object. The original keeps a, b and c with e, f and g, which
    // makes 6.
    EXPECT_EQ(part->point_count, 2);
    EXPECT_EQ(main_chain(o), (std::vector<float>{0, 1, 2}));
    EXPECT_EQ(o->point_count, 6);
    EXPECT_EQ(pts[2]->branch, pts[4]);
    EXPECT_LINKS(o);
    EXPECT_LINKS(part);
}

// The frame's count follows the numbers handed out and not the objects alive. Removing number 2 of
// 3 leaves it at 3, removing the newest lowers it by one to 2 although a single object remains,
// and removing that one brings it to 0.
TEST_F(EditTest, DeletingTheNewestObjectLowersTheCount) {
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(new_object(0, -1, 1, 1));
        add(float(k), 0, 0);
    }
    ModelFrame* f = find_frame(0, 0);
    ModelObject* middle = f->first_object->next_object;
    delete_object(middle);
    EXPECT_EQ(f->object_count, 3);
    // Object 3 was current, yet deleting the middle one makes the first object current.
    EXPECT_EQ(model().current_object, f->first_object);
    EXPECT_EQ(model().current_object_number, 1);
    delete_object(f->last_object);
    EXPECT_EQ(f->object_count, 2);
    // The object that becomes current is the one-point first object, hence index 1.
    EXPECT_EQ(model().current_object->current_point, model().current_object->last_point);
    EXPECT_EQ(model().current_point_index, 1);
    delete_object(f->first_object);
    EXPECT_EQ(f->object_count, 0);
    EXPECT_EQ(model().current_object, nullptr);
    EXPECT_EQ(model().current_object_number, 0);
}

TEST_F(EditTest, DeletingThePointListKeepsTheDots) {
    ASSERT_TRUE(new_object(0, -1, 1, 1));
    ModelObject* o = model().current_object;
    // Sixty points are more than the object's own record takes, so a further block is chained on.
    // The assertion on next_block makes sure of this; without it the later check for null would
    // prove nothing.
    for (int k = 0; k < 60; ++k) add(float(k), 0, 0);
    add_dot(o, 1, 1, 1);
    ASSERT_NE(o->next_block, nullptr);
    delete_point_list(o);
    EXPECT_EQ(o->first_point, nullptr);
    EXPECT_EQ(o->next_block, nullptr);
    EXPECT_EQ(o->slot_count, 0);
    // Dots are kept apart from the points and have to survive until they are deleted by their own
    // call.
    ASSERT_NE(o->first_dot, nullptr);
    delete_dots(o);
    EXPECT_EQ(o->first_dot, nullptr);
    EXPECT_EQ(o->last_dot, nullptr);
}

TEST_F(EditTest, PasteJoinsAtTheCurrentPointsOrRefuses) {
    // Leaves object 1 with 0, 1, 2 and object 2 with 10, 11, 12, both with their last point
    // current and object 2 as the current object. The cases below then move the current points,
    // since these decide how the two are joined.
    auto two_objects = [&] {
        reset_model(false);
        messages.clear();
        for (int k = 0; k < 2; ++k) {
            ASSERT_TRUE(new_object(0, -1, 1, 1));
            for (float x : {0, 1, 2}) add(float(10 * k) + x, 0, 0);
        }
    };
    // A at its end, B at its start: B's chain follows A's.
    two_objects();
    ModelFrame* f = find_frame(0, 0);
    ModelObject* a = f->first_object;
    f->last_object->current_point = f->last_object->first_point;
    ASSERT_TRUE(paste_objects(1, 2));
    EXPECT_EQ(main_chain(a), (std::vector<float>{0, 1, 2, 10, 11, 12}));
    EXPECT_EQ(a->point_count, 6);
    // The second object is taken out of the list once its points have moved over.
    EXPECT_EQ(a->next_object, nullptr);
    EXPECT_EQ(model().current_object, a);
    EXPECT_EQ(model().current_object_number, 1);
    EXPECT_LINKS(a);
    // The second was the newest: its number comes back.
    ASSERT_TRUE(new_object(0, -1, 1, 1));
    EXPECT_EQ(model().current_object->number, 2);

    // A in the middle: B joins as a branch; B at its end is reversed first.
    two_objects();
    a = f->first_object;
    // The current point 1 already has 2 as successor, so the pasted chain can only join as a
    // branch. Object 2 is current at its end, 12, and is turned round so that 12 becomes the
    // branch head.
    a->current_point = a->first_point->next;
    ASSERT_TRUE(paste_objects(1, 2));
    EXPECT_EQ(main_chain(a), (std::vector<float>{0, 1, 2}));
    // The branch starts at point 1, and therefore hangs on 1's successor, point 2.
    ASSERT_NE(a->first_point->next->next->branch, nullptr);
    EXPECT_EQ(a->first_point->next->next->branch->x, 12);
    EXPECT_EQ(a->point_count, 6);
    EXPECT_LINKS(a);

    // A at its first point is reversed; B in its middle cannot follow it.
    two_objects();
    a = f->first_object;
    a->current_point = a->first_point;
    f->last_object->current_point = f->last_object->first_point->next;
    EXPECT_FALSE(paste_objects(1, 2));
    EXPECT_EQ(messages, std::vector<std::string>{"Second Object Must Branch From First"});
    // The refusal comes after the first object was reversed, and that reversal stays. The second
    // object is unchanged.
    EXPECT_EQ(main_chain(a), (std::vector<float>{2, 1, 0}));
    EXPECT_EQ(main_chain(f->last_object), (std::vector<float>{10, 11, 12}));
    EXPECT_LINKS(a);

    // The messages differ in what their number means: asking for object 4 reports "Object 1"
    // because it is the first argument, while the last row names the object's own number, 3.
    const struct {
        int first, second;
        const char* message;
    } refused[] = {
        {4, 2, "Object 1 Does Not Exist"},
        {1, 5, "Object 2 Does Not Exist"},
        {2, 2, "Object 2 Must Differ From Object 1"},
        {1, 3, "Object 3 Has No Points"},
    };
    two_objects();
    // A third object without points serves the last row.
    ASSERT_TRUE(new_object(0, -1, 1, 1));
    for (const auto& r : refused) {
        messages.clear();
        EXPECT_FALSE(paste_objects(r.first, r.second));
        EXPECT_EQ(messages, std::vector<std::string>{r.message});
    }
    EXPECT_EQ(f->first_object->point_count, 3);
    EXPECT_EQ(main_chain(f->first_object->next_object), (std::vector<float>{10, 11, 12}));
}

// Random edits (fixed seed) keep every link consistent.
TEST_F(EditTest, RandomEditsKeepTheLinksConsistent) {
    // The generator gives the same sequence on every run, so the step number in a failure message
    // is enough to find the edit again.
    std::mt19937 rng(59);
    ASSERT_TRUE(new_object(0, -1, 1, 1));
    for (int step = 0; step < 2000; ++step) {
        ModelFrame* f = find_frame(0, 0);
        ModelObject* o = model().current_object;
        // Deleting the frame's last remaining object leaves no current one; this step is then
        // spent on creating a new object.
        if (!o) {
            ASSERT_TRUE(new_object(0, -1, 1, 1));
            continue;
        }
        // A random current point of the object.
        std::vector<ModelPoint*> all;
        std::vector<ModelPoint*> stack;
        if (o->first_point) stack.push_back(o->first_point);
        while (!stack.empty()) {
            ModelPoint* p = stack.back();
            stack.pop_back();
            all.push_back(p);
            if (p->next) stack.push_back(p->next);
            if (p->branch) stack.push_back(p->branch);
        }
        // The index is not updated along with the point. The loop checks links and counts, not the
        // index.
        if (!all.empty()) o->current_point = all[rng() % all.size()];
        // Questions are answered either way, so that refused deletions are tried as well as
        // accepted ones.
        answer_yes = rng() % 2;
        const unsigned op = rng() % 10;
        // Four steps in ten add a point, so objects tend to grow and give the other edits
        // something to work on.
        if (op < 4) {
            model().picking_mode = int(rng() % 3 == 0 ? kPickInsert : kPickPlain);
            add(float(rng() % 100), 0, 0);
        } else if (op < 6) {
            delete_current_point();
        } else if (op == 6) {
            flip_object(o);
        } else if (op == 7 && o->current_point) {
            split_object();
        } else if (op == 8) {
            // Numbers from 1 to 4 may be equal or belong to no object, so refusals are part of the
            // mix.
            paste_objects(int(rng() % 4) + 1, int(rng() % 4) + 1);
        } else if (op == 9 && rng() % 4 == 0) {
            // Removing a whole object is rare, about one step in forty, since it throws away the
            // tree built so far.
            delete_object(o);
        }
        // The whole frame is checked because a split or a paste changes two objects, not just the
        // current one.
        for (const ModelObject* k = f->first_object; k; k = k->next_object) {
            std::string why;
            // The test stops at the first broken link, because the walk that starts the next step
            // does not notice points it has already seen and would never end on a loop.
            ASSERT_GE(check_links(k, why), 0) << "step " << step << " edit " << op << ": " << why;
        }
        // Keep objects small enough to stay quick.
        if (model().current_object && model().current_object->point_count > 200)
            delete_point_list(model().current_object);
    }
}

namespace {

// The objects of frame (0, 0) as text: number, point count and the tree of
// x values from the first point, each branch in brackets after the point
// it hangs on.
std::string frame_tree() {
    // The lambda calls itself for each branch, which needs a named std::function to refer to.
    std::function<void(const ModelPoint*, std::string&)> chain = [&](const ModelPoint* p,
                                                                     std::string& out) {
        for (; p; p = p->next) {
            out += " " + std::to_string(int(p->x));
            // Branches starting at p hang on p's successor, so they are printed after p and before
            // that successor. The object of branched() reads "object 1 of 7: 0 1 [ 10 11 ] [ 20 ]
            // 2 3".
            if (p->next)
                for (const ModelPoint* b = p->next->branch; b; b = b->branch) {
                    out += " [";
                    chain(b, out);
                    out += " ]";
                }
        }
    };
    std::string out;
    const ModelFrame* f = find_frame(0, 0);
    for (const ModelObject* o = f ? f->first_object : nullptr; o; o = o->next_object) {
        // Objects without points are left out, so the text is the same whether or not an empty
        // object comes back from a file.
        if (!o->first_point) continue;
        out +=
            "object " + std::to_string(o->number) + " of " + std::to_string(o->point_count) + ":";
        chain(o->first_point, out);
        out += "\n";
    }
    return out;
}

}  // namespace

// The edits of the table, each on a fresh model: what the records hold
// afterwards is what a saved file holds, read back with every link sound.
TEST_F(EditTest, EditedModelsSaveAndReadBackTheSameTree) {
    const struct {
        const char* name;
        std::function<void()> edit;
        const char* tree;
    } cases[] = {
        {"the first point of a one-point object",
         [&] {
             ASSERT_TRUE(new_object(0, -1, 1, 1));
             add(1, 2, 3);
             ASSERT_TRUE(new_object(0, -1, 1, 1));
             add(5, 0, 0);
             // Both the model and the frame hold a current object, so both are set back to the
             // first one before its only point is deleted.
             model().current_object = find_frame(0, 0)->first_object;
             find_frame(0, 0)->current_object = model().current_object;
             ASSERT_TRUE(delete_current_point());
         },
         "object 2 of 1: 5\n"},
        {"a point whose successor carries branches, answered Yes",
         [&] {
             // The four points b, e, f and g go, so the text has no brackets left.
             ModelObject* o = branched();
             o->current_point = pts[1];
             answer_yes = true;
             ASSERT_TRUE(delete_current_point());
         },
         "object 1 of 3: 0 2 3\n"},
        {"the only point of a branch",
         [&] {
             ModelObject* o = branched();
             o->current_point = pts[6];
             ASSERT_TRUE(delete_current_point());
         },
         "object 1 of 6: 0 1 [ 10 11 ] 2 3\n"},
        {"a flip of an object whose first point has two branches",
         [&] {
             ASSERT_TRUE(new_object(0, -1, 1, 1));
             ModelObject* o = model().current_object;
             ModelPoint* a = add(0, 0, 0);
             add(1, 0, 0);
             add(2, 0, 0);
             o->current_point = a;
             add(10, 0, 0);
             o->current_point = a;
             add(20, 0, 0);
             // The first branch, 10, becomes the continuation of 0, and 20 hangs on it, which puts
             // the bracket before 10.
             flip_object(o);
         },
         "object 1 of 5: 2 1 0 [ 20 ] 10\n"},
        {"a split at the last point",
         [&] {
             ASSERT_TRUE(new_object(0, -1, 1, 1));
             for (float x : {0, 1, 2}) add(x, 5, 0);
             // Point 2 appears in both objects, so the counts add up to 4 for three added points.
             ASSERT_TRUE(split_object());
         },
         "object 1 of 3: 0 1 2\nobject 2 of 1: 2\n"},
        {"a paste that joins",
         [&] {
             for (int k = 0; k < 2; ++k) {
                 ASSERT_TRUE(new_object(0, -1, 1, 1));
                 for (float x : {0, 1, 2}) add(float(10 * k) + x, 0, 0);
             }
             ModelFrame* f = find_frame(0, 0);
             // Object 2 must be current at its first point to follow object 1 without being
             // reversed.
             f->last_object->current_point = f->last_object->first_point;
             ASSERT_TRUE(paste_objects(1, 2));
         },
         "object 1 of 6: 0 1 2 10 11 12\n"},
    };
    const std::string path = env_.file("edited.MOD");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_model(false);
        c.edit();
        // A failed ASSERT inside the lambda leaves only the lambda, so the test itself has to stop
        // here before it writes a half-made model.
        if (HasFatalFailure()) return;
        const std::string before = frame_tree();
        EXPECT_EQ(before, c.tree);
        ASSERT_EQ(model_file_write(path.c_str()), 1);
        // The model is emptied between writing and reading, so the tree compared below can only
        // come from the file.
        reset_model(false);
        model().model_file_name = path;
        answer_yes = true;
        ASSERT_EQ(model_file_read(0), 1);
        EXPECT_EQ(frame_tree(), before);
        const ModelFrame* f = find_frame(0, 0);
        // The text follows next and branch links alone. The walk adds the predecessors, branch
        // parents and last points, which the read also has to restore.
        for (const ModelObject* o = f ? f->first_object : nullptr; o; o = o->next_object)
            EXPECT_LINKS(o);
    }
}

TEST_F(EditTest, SolidAndWireframeSwapOnlyLinesTubesAndPolygons) {
    ASSERT_TRUE(new_object(0, -1, 1, 1));
    ModelObject* o = model().current_object;
    add(0, 0, 0);
    // Each row holds a kind and what one toggle makes of it. Kinds 1 and 2 swap, as do 3 and 4,
    // while 5 and 0 stay; a second toggle must give the first kind back in every row.
    const struct { int kind, once; } cases[] = {{1, 2}, {2, 1}, {3, 4}, {4, 3}, {5, 5}, {0, 0}};
    for (const auto& c : cases) {
        o->kind = int8_t(c.kind);
        toggle_solid(o);
        EXPECT_EQ(o->kind, c.once) << c.kind;
        toggle_solid(o);
        EXPECT_EQ(o->kind, c.kind) << c.kind;
    }
}

TEST_F(EditTest, AllSolidAndTransparentSkipUnshownWaves) {
    // Frames of wave 0, wave 1 (not shown) and the global frame.
    ModelObject* objects[3];
    // The global frame is addressed by wave -1 together with time -1.
    const int waves[3] = {0, 1, -1};
    for (int k = 0; k < 3; ++k) {
        model().current_wave = waves[k];
        model().current_time = waves[k] < 0 ? -1 : 0;
        ASSERT_TRUE(new_object(0, -1, 1, 1));
        objects[k] = model().current_object;
        add(0, 0, 0);
        objects[k]->kind = 3;
    }
    model().wave_shown[1] = 0;
    // The second argument says whether the global frame takes part: with false its object stays at
    // 3, with true it becomes 4. The object of the unshown wave is left alone in this call.
    set_all_solid(true, false);
    EXPECT_EQ(objects[0]->kind, 4);
    EXPECT_EQ(objects[1]->kind, 3);
    EXPECT_EQ(objects[2]->kind, 3);
    set_all_solid(true, true);
    EXPECT_EQ(objects[2]->kind, 4);
    // Kind 2 on the first object and 4 on the global one let a single call show both ways back, 2
    // to 1 and 4 to 3.
    objects[0]->kind = 2;
    set_all_solid(false, true);
    EXPECT_EQ(objects[0]->kind, 1);
    EXPECT_EQ(objects[2]->kind, 3);
    set_all_transparent(1, false);
    EXPECT_EQ(objects[0]->transparent, 1);
    EXPECT_EQ(objects[1]->transparent, 0);
    EXPECT_EQ(objects[2]->transparent, 0);
    // Unlike the calls above, this one also reaches the unshown wave and the global frame.
    set_all_displayed(0);
    for (ModelObject* o : objects) EXPECT_EQ(o->displayed, 0);
}

TEST_F(EditTest, MarkersAreSetOnLineObjectsAndRecolouredByKind) {
    ASSERT_TRUE(new_object(0, -1, 1, 1));
    ModelObject* o = model().current_object;
    ModelPoint* a = add(0, 0, 0);
    ModelPoint* b = add(1, 0, 0);
    ModelPoint* c = add(2, 0, 0);
    o->current_point = b;
    // Scope 0 marks the current point alone, so a and c stay bare.
    mark_points(o, 0, 4);
    EXPECT_EQ(b->marker, 4);
    EXPECT_EQ(a->marker, 0);
    // Markers 4 and 25 belong to different shapes: colour 7 turns the first into 8 and the second
    // into 28.
    c->marker = 25;
    // Spheres and cubes keep their shape; points without one stay bare.
    recolour_markers(o->first_point, 7);
    EXPECT_EQ(a->marker, 0);
    EXPECT_EQ(b->marker, 8);
    EXPECT_EQ(c->marker, 28);
    // Tubes take no markers.
    o->kind = 2;
    mark_points(o, 1, 30);
    // Scope 2 works without an object given, but it too passes over the tube.
    mark_points(nullptr, 2, 30);
    EXPECT_EQ(a->marker, 0);
    o->kind = 1;
    mark_points(nullptr, 2, 0);
    EXPECT_EQ(c->marker, 0);

    model().marker_default_size = 0.5f;
    set_tube_radius(o, 0.5f);
    EXPECT_EQ(o->tube_radius, 0.5f);
    // The markers are set to 1.1 times the radius: 0.5 gives 0.55.
    EXPECT_FLOAT_EQ(c->marker_size, 0.55f);
}

TEST_F(EditTest, ReplacingOrDeletingALabelFreesItsBlock) {
    ASSERT_TRUE(new_object(0, -1, 1, 1));
    ModelPoint* a = add(0, 0, 0);
    // Measured after the point exists, so that later differences come from the label alone.
    const int before = dlmallinfo().uordblks;
    ASSERT_TRUE(set_point_label(a, "x"));
    EXPECT_STREQ(a->label, "x");
    const int one = dlmallinfo().uordblks;
    EXPECT_GT(one, before);
    ASSERT_TRUE(set_point_label(a, "y"));
    // The new label is as long as the old one, so an equal total shows that the old block was
    // given back.
    EXPECT_EQ(dlmallinfo().uordblks, one);
    ASSERT_TRUE(delete_current_point());
    EXPECT_EQ(dlmallinfo().uordblks, before);
}

// The sliders' 100 stands for the size the dialog was opened with; the
// "All Markers  " target also sets the size of points added afterwards.
TEST_F(EditTest, RadiusAndMarkerSlidersScaleFromTheirReferenceSizes) {
    model().marker_default_size = model().marker_ref_size = 0.8f;
    ASSERT_TRUE(new_object(0, -1, 1, 1));
    ModelObject* other = model().current_object;
    ModelPoint* lone = add(5, 0, 0);
    ASSERT_TRUE(new_object(0, -1, 1, 1));
    ModelObject* o = model().current_object;
    ModelPoint* a = add(0, 0, 0);
    ModelPoint* b = add(1, 0, 0);
    o->current_point = a;
    // The branch makes sure that resizing follows branch links and not only the main chain.
    ModelPoint* fork = add(0, 1, 0);  // a branch beside b
    ASSERT_EQ(b->branch, fork);
    const float other_radius = other->tube_radius;

    // Target 0 is the current object. Slider 100 gives the reference size 0.8 as radius, and the
    // markers get 1.1 times that, 0.88.
    tube_radius_from_slider(0, 100);
    EXPECT_FLOAT_EQ(o->tube_radius, 0.8f);
    for (const ModelPoint* p : {a, b, fork}) EXPECT_FLOAT_EQ(p->marker_size, 0.88f);
    EXPECT_EQ(other->tube_radius, other_radius);
    EXPECT_FLOAT_EQ(lone->marker_size, 0.8f);
    // Target 1 takes in the other objects too: twice 0.8 is 1.6, with markers of 1.76.
    tube_radius_from_slider(1, 200);
    EXPECT_FLOAT_EQ(other->tube_radius, 1.6f);
    EXPECT_FLOAT_EQ(lone->marker_size, 1.76f);
    // Without a current object target 0 has nothing to act on, so the radius stays at 1.6.
    model().current_object = nullptr;
    tube_radius_from_slider(0, 50);
    EXPECT_FLOAT_EQ(o->tube_radius, 1.6f);
    model().current_object = o;

    // The target numbers differ from those of the radius slider: here 0 means all markers, 1 the
    // current point and 2 the current object. Only target 0 changes the default size, and the
    // reference size stays at 0.8.
    resize_markers(0, 50);
    for (const ModelPoint* p : {a, b, fork, lone}) EXPECT_FLOAT_EQ(p->marker_size, 0.4f);
    EXPECT_FLOAT_EQ(model().marker_default_size, 0.4f);
    EXPECT_FLOAT_EQ(model().marker_ref_size, 0.8f);
    o->current_point = b;
    EXPECT_FLOAT_EQ(add(2, 0, 0)->marker_size, 0.4f);
    // Back at 100 the markers have the first size again.
    resize_markers(0, 100);
    // The size is worked out from the reference 0.8. Scaling from the present 0.4 would leave the
    // markers at half size.
    EXPECT_FLOAT_EQ(lone->marker_size, 0.8f);
    EXPECT_FLOAT_EQ(model().marker_default_size, 0.8f);

    resize_markers(1, 200);
    EXPECT_FLOAT_EQ(o->current_point->marker_size, 1.6f);
    EXPECT_FLOAT_EQ(a->marker_size, 0.8f);
    resize_markers(2, 25);
    for (const ModelPoint* p : {a, b, fork}) EXPECT_FLOAT_EQ(p->marker_size, 0.2f);
    EXPECT_FLOAT_EQ(lone->marker_size, 0.8f);
    EXPECT_FLOAT_EQ(model().marker_default_size, 0.8f);
}

// A label takes a block of its length and the terminating zero.
TEST_F(EditTest, ALabelOfOneCharacterTakesATwoCharacterBlock) {
    ASSERT_TRUE(new_object(0, -1, 1, 1));
    ModelPoint* a = add(0, 0, 0);
    // Measures what the allocator really uses for a request, its own overhead and rounding
    // included, and frees the block again so that the heap is as before.
    auto taken = [](size_t bytes) {
        const int before = dlmallinfo().uordblks;
        void* block = IWAlcSHM(1, bytes);
        const int used = dlmallinfo().uordblks - before;
        IWFreeSHM(block);
        return used;
    };
    const int two = taken(2);
    // If a two-byte block used as much as one for the longest label, the comparison below could
    // not tell them apart.
    ASSERT_LT(two, taken(MODEL_LABEL_MAX + 1));
    const int before = dlmallinfo().uordblks;
    ASSERT_TRUE(set_point_label(a, "q"));
    EXPECT_EQ(dlmallinfo().uordblks - before, two);
    EXPECT_EQ(a->label[0], 'q');
    EXPECT_EQ(a->label[1], '\0');
}

// Taking back traced points cuts the chain after a point, with the branches
// beside its successor; the point becomes current and ends the chain.
TEST_F(EditTest, CuttingAfterAPointTakesItsSuccessorsAndTheirBranches) {
    // Cutting after a or b takes c along and with it the branches hanging on c. Cutting after c
    // takes only d, because e and g start at b, so 6 points and the label on f remain.
    const struct {
        int after;  // index into pts
        int left;
        std::vector<float> chain;
        bool label_gone;  // of the branch point f
    } cases[] = {{0, 1, {0}, true}, {1, 2, {0, 1}, true}, {2, 6, {0, 1, 2}, false}};
    for (const auto& c : cases) {
        // Each case builds the store anew, and branched() fills pts again because the old pointers
        // end with the old store.
        model_store_free();
        ASSERT_TRUE(model_store_init());
        ModelObject* o = branched();
        ASSERT_TRUE(set_point_label(pts[5], "tip"));
        const int before = dlmallinfo().uordblks;
        ASSERT_TRUE(cut_after(o, pts[size_t(c.after)])) << c.after;
        EXPECT_EQ(o->point_count, c.left) << c.after;
        EXPECT_EQ(main_chain(o), c.chain) << c.after;
        EXPECT_EQ(o->current_point, pts[size_t(c.after)]);
        EXPECT_EQ(o->last_point, pts[size_t(c.after)]);
        EXPECT_EQ(model().current_point_index, c.after + 1);
        EXPECT_EQ(pts[5]->label == nullptr, c.label_gone) << c.after;
        // The heap shrinks only when the label goes. Taking d alone gives no memory back, so the
        // cut points keep their storage.
        EXPECT_EQ(dlmallinfo().uordblks < before, c.label_gone) << c.after;
        EXPECT_LINKS(o);
        // The point just cut after has no successor any more, so a second cut is refused and the
        // count stays.
        EXPECT_FALSE(cut_after(o, o->last_point));
        EXPECT_EQ(o->point_count, c.left);
    }
}

TEST_F(EditTest, ReplacingThePointsKeepsTheDots) {
    ModelObject* o = branched();
    add_dot(o, 5, 5, 5);
    // The old tree goes with its branches, so the count is 3 and the last point added is the
    // current one.
    ASSERT_TRUE(replace_points(o, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}));
    EXPECT_EQ(main_chain(o), (std::vector<float>{1, 4, 7}));
    EXPECT_EQ(o->point_count, 3);
    EXPECT_EQ(o->current_point, o->last_point);
    ASSERT_NE(o->first_dot, nullptr);
    EXPECT_EQ(o->first_dot->x, 5);
    EXPECT_EQ(chain_index(o->last_point), 3);
    EXPECT_LINKS(o);
}
