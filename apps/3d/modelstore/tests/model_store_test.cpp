// The model's records in the session arena: frames, slots, the edit
// primitives and a walk by another process of the session.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "ct_test/wait.hpp"
#include "imwin/imfile.h"
#include "imwin/window_graphics.h"
#include "store_fixture.hpp"

using namespace modelstore;
using modelstore_test::StoreTest;

namespace {

// Passes on the result of add_point, which is null when the arena has no room.
ModelPoint* add(float x, float y, float z) {
    const float p[3] = {x, y, z};
    return add_point(p, model().current_object);
}

bool in_slots(const ModelPoint* p, const ModelPoint* slots) {
    return p >= slots && p < slots + MODEL_POINT_SLOTS;
}

}  // namespace

// An object record holds 50 points and further points go into chained blocks of 50, so 101 points
// reach the first slot of the second block.
TEST_F(StoreTest, SlotsFillTheObjectThenPointBlocks) {
    ASSERT_TRUE(new_object(0, -1, 2, 1));
    ModelObject* o = model().current_object;
    std::vector<ModelPoint*> points;
    for (int i = 0; i < 101; ++i) points.push_back(add(float(i), 0, 0));
    EXPECT_TRUE(in_slots(points[49], o->slots));
    ASSERT_NE(o->next_block, nullptr);
    EXPECT_TRUE(in_slots(points[50], o->next_block->slots));
    EXPECT_EQ(points[50], &o->next_block->slots[0]);
    ASSERT_NE(o->next_block->next_block, nullptr);
    EXPECT_EQ(points[100], &o->next_block->next_block->slots[0]);
    EXPECT_EQ(o->slot_count, 101);
    EXPECT_EQ(o->point_count, 101);
    EXPECT_EQ(model().total_points_text, "101");

    // Uncounting a subtree lowers the count but never the slots.
    uncount_points(points[99]);
    EXPECT_EQ(o->point_count, 99);
    EXPECT_EQ(o->slot_count, 101);
    ModelPoint* later = add(200, 0, 0);
    // New points are placed by slot_count, not point_count. Slot 101 is the second of the second
    // block, so the records of uncounted points are not overwritten.
    EXPECT_EQ(later, &o->next_block->next_block->slots[1]);
    EXPECT_EQ(o->slot_count, 102);
}

TEST_F(StoreTest, FramesAreKeyedByWaveAndTime) {
    model().current_wave = 2;
    model().current_time = 3;
    ASSERT_TRUE(new_object(0, -1, 1, 1));
    ModelFrame* head = model().model_head;
    EXPECT_EQ(head->wave, 2);
    EXPECT_EQ(head->time, 3);
    EXPECT_EQ(head->next_frame, nullptr);
    // Without a point this object would be replaced when the test returns to the frame, and the
    // number 2 expected there would be 1.
    add(1, 1, 1);

    model().current_wave = 0;
    model().current_time = 3;
    ASSERT_TRUE(new_object(0, -1, 1, 1));
    ASSERT_NE(head->next_frame, nullptr);
    ModelFrame* second = head->next_frame;
    EXPECT_EQ(second->wave, 0);
    // Frames are linked in order of creation, not sorted: wave 0 follows wave 2. Object numbers
    // start at 1 again in the new frame.
    EXPECT_EQ(second->prev_frame, head);
    EXPECT_EQ(second->first_object->number, 1);
    add(2, 2, 2);

    // Going back to an existing wave and time must find the head frame and append there, not make
    // a third frame.
    model().current_wave = 2;
    ASSERT_TRUE(new_object(0, -1, 1, 1));
    EXPECT_EQ(head->last_object->number, 2);
    EXPECT_EQ(second->next_frame, nullptr);
    EXPECT_EQ(find_frame(0, 3), second);
    EXPECT_EQ(find_frame(1, 3), nullptr);
}

TEST_F(StoreTest, NewObjectDefaultsAndEmptyObjectIsReplaced) {
    ASSERT_TRUE(new_object(0, -1, 2, 1));
    ModelObject* o = model().current_object;
    EXPECT_EQ(o->number, 1);
    EXPECT_EQ(o->color, 1);
    EXPECT_EQ(o->kind, 1);
    EXPECT_EQ(o->thickness, 2);
    EXPECT_EQ(o->displayed, 1);

    // The first object has no points, so it is replaced: number and count stay at 1 while the new
    // thickness of 3 takes effect.
    ASSERT_TRUE(new_object(0, -1, 3, 1));
    ModelFrame* head = model().model_head;
    EXPECT_EQ(head->first_object, head->last_object);
    EXPECT_EQ(head->first_object->number, 1);
    EXPECT_EQ(head->first_object->thickness, 3);
    EXPECT_EQ(head->object_count, 1);

    // After an object with points the numbers count on; colour wraps at 11.
    add(0, 0, 0);
    // An explicit number is used as it stands. A colour of -1 derives the colour from the number,
    // and 11 wraps to 0.
    ASSERT_TRUE(new_object(11, -1, 1, 0));
    EXPECT_EQ(model().current_object->color, 0);
    EXPECT_EQ(model().current_object->prev_object, head->first_object);
    add(0, 0, 0);
    ASSERT_TRUE(new_object(0, 5, 1, 1));
    // Number 0 continues from the last object, so 11 is followed by 12, and an explicit colour
    // overrides the derived one.
    EXPECT_EQ(model().current_object->number, 12);
    EXPECT_EQ(model().current_object->color, 5);
}

TEST_F(StoreTest, ObjectLengthFollowsTheMainChain) {
    ASSERT_TRUE(new_object(0, -1, 1, 1));
    add(0, 0, 0);
    add(3, 4, 0);
    // Straight from the first point this one is 13 away, so measuring from there would give 18 and
    // not 17.
    add(3, 4, 12);
    // 5 + 12 along consecutive points, not measured from the first point.
    EXPECT_FLOAT_EQ(model().object_length, 17.0f);
    EXPECT_EQ(model().object_length_text, " 17.0000");
    model().current_object->kind = 3;
    // Assigning kind doesn't touch the stored length, so it has to be recomputed by hand. For kind
    // 3 the result is 0.
    update_object_length();
    EXPECT_EQ(model().object_length, 0.0f);
}

TEST_F(StoreTest, PickingModesPlaceThePoint) {
    ASSERT_TRUE(new_object(0, -1, 1, 1));
    ModelObject* o = model().current_object;
    ModelPoint* a = add(0, 0, 0);
    ModelPoint* b = add(1, 0, 0);
    ModelPoint* d = add(2, 0, 0);
    EXPECT_EQ(model().current_point_index, 3);

    // A current point in the middle starts a branch on its successor.
    o->current_point = a;
    ModelPoint* e = add(0, 1, 0);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->branch, e);
    EXPECT_EQ(e->branch_parent, b);
    EXPECT_EQ(e->prev, a);
    EXPECT_EQ(e->next, nullptr);
    ModelPoint* f = nullptr;
    o->current_point = a;
    f = add(0, 2, 0);
    // A second branch at the same place doesn't displace the first; it is linked behind it through
    // e's branch field.
    EXPECT_EQ(e->branch, f);
    EXPECT_EQ(f->branch_parent, e);

    // point_bounds widens the box it is given, so the caller must start with an inverted one. The
    // upper y of 2 comes from f, which shows that sibling branches are visited.
    float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
    point_bounds(lo, hi, a);
    EXPECT_EQ(lo[0], 0);
    EXPECT_EQ(hi[0], 2);
    EXPECT_EQ(hi[1], 2);
    int n = 0;
    count_points(a, &n);
    // Three points on the main chain plus the branches e and f.
    EXPECT_EQ(n, 5);

    // Insert puts the point between the current one and its successor.
    model().picking_mode = kPickInsert;
    o->current_point = b;
    ModelPoint* c = add(1.5f, 0, 0);
    EXPECT_EQ(b->next, c);
    EXPECT_EQ(c->next, d);
    EXPECT_EQ(d->prev, c);

    // Add To Top puts it first with index 1; spheres and cubes take the
    // marker colour.
    model().picking_mode = kPickAddToTop;
    ModelPoint* top = add(-1, 0, 0);
    EXPECT_EQ(o->first_point, top);
    EXPECT_EQ(top->next, a);
    EXPECT_EQ(a->prev, top);
    EXPECT_EQ(o->current_point, top);
    EXPECT_EQ(model().current_point_index, 1);

    model().marker_colour = 3;
    model().picking_mode = kPickSpheres;
    // The marker holds shape and colour in one number: colour 3 gives 4 for a sphere and 24 for a
    // cube.
    EXPECT_EQ(add(0, 0, 5)->marker, 4);
    model().picking_mode = kPickCubes;
    EXPECT_EQ(add(0, 0, 6)->marker, 24);
    set_markers(o->first_point, 7);
    // e and f lie on branches and d on the main chain, so these checks show that the three calls
    // reach the whole tree or its chain from the first point.
    EXPECT_EQ(e->marker, 7);
    set_marker_sizes(o->first_point, 2.0f);
    EXPECT_EQ(f->marker_size, 2.0f);
    clear_markers(o->first_point);
    EXPECT_EQ(d->marker, 0);
}

TEST_F(StoreTest, CopiedChainKeepsBranchesAndOwnLabels) {
    ASSERT_TRUE(new_object(0, -1, 1, 1));
    ModelObject* src = model().current_object;
    ModelPoint* a = add(0, 0, 0);
    add(1, 0, 0);
    src->current_point = a;
    ModelPoint* e = add(0, 1, 0);
    ASSERT_TRUE(set_point_label(e, "tip"));
    ModelObject* dst_head = nullptr;
    // The source has points by now, so this adds a second object. Were it still empty, it would be
    // replaced and src would no longer be valid.
    ASSERT_TRUE(new_object(0, -1, 1, 1));
    dst_head = model().current_object;
    ASSERT_TRUE(copy_point_chain(src->first_point, nullptr, dst_head, 0));
    EXPECT_EQ(dst_head->point_count, 3);
    ModelPoint* b2 = dst_head->first_point->next;
    ASSERT_NE(b2, nullptr);
    ASSERT_NE(b2->branch, nullptr);
    EXPECT_STREQ(b2->branch->label, "tip");
    // Different addresses mean the copy owns its text, so relabelling or freeing one object can't
    // affect the other.
    EXPECT_NE(b2->branch->label, e->label);
}

TEST_F(StoreTest, ResetKeepsOnlyAnEmptyFirstFrame) {
    for (int w = 0; w < 3; ++w) {
        model().current_wave = w;
        ASSERT_TRUE(new_object(0, -1, 1, 1));
        // 60 points go past the 50 slots of the object, so with the label and the dot the reset
        // has blocks, texts and dots to release in three frames.
        for (int i = 0; i < 60; ++i) add(float(i), 0, 0);
        ASSERT_TRUE(set_point_label(model().current_object->last_point, "end"));
        add_dot(model().current_object, 1, 2, 3);
    }
    reset_model(false);
    ModelFrame* head = model().model_head;
    EXPECT_EQ(head->first_object, nullptr);
    EXPECT_EQ(head->next_frame, nullptr);
    EXPECT_EQ(head->wave, 0);
    EXPECT_EQ(head->object_count, 0);
    EXPECT_EQ(model().current_object, nullptr);
    EXPECT_EQ(model().total_points_text, "0");
}

TEST_F(StoreTest, FullArenaLinksNothing) {
    ASSERT_TRUE(new_object(0, -1, 1, 1));
    ModelObject* o = model().current_object;
    // Fills the object's own slots exactly, so the next point needs a new block from the arena.
    for (int i = 0; i < 50; ++i) add(float(i), 0, 0);
    std::vector<void*> filler;
    // Each size is taken until it is refused and then halved, from 1 MiB down to 16 bytes, so even
    // small gaps are used up.
    for (size_t size = 1u << 20; size >= 16; size /= 2)
        while (void* p = IWAlcSHM(1, size)) filler.push_back(p);
    messages.clear();
    EXPECT_EQ(add(99, 0, 0), nullptr);
    // The counters and the tail must be as before the refused point; a count raised too early
    // would point to a slot that doesn't exist.
    EXPECT_EQ(o->slot_count, 50);
    EXPECT_EQ(o->point_count, 50);
    EXPECT_EQ(o->last_point->x, 49.0f);
    EXPECT_FALSE(new_object(0, -1, 1, 1));
    EXPECT_EQ(model().current_object, o);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), kArenaFullMessage);
    for (void* p : filler) IWFreeSHM(p);
    // The same call works once memory is free again, so the refusal left nothing behind that
    // blocks the object.
    EXPECT_NE(add(99, 0, 0), nullptr);
}

TEST_F(StoreTest, AnotherProcessWalksTheRecordsInPlace) {
    ASSERT_TRUE(new_object(0, -1, 1, 1));
    ModelObject* o = model().current_object;
    ModelPoint* a = add(1, 2, 3);
    add(4, 5, 6);
    o->current_point = a;
    add(7, 8, 9);
    ASSERT_TRUE(set_point_label(a, "root"));
    add_dot(o, 0.5f, 0.5f, 0.5f);
    const int values[3] = {0, 0, 0};
    // Publishes the model head in shared memory, where the child finds it by name.
    ASSERT_EQ(IKUpd5DMod(values, model().model_head, 0, 0, 253), 1);

    // Empties the buffers before the fork, so the child doesn't inherit pending output.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // The child drops the inherited attachment and attaches anew, as a separate program would.
        // It then follows the stored pointers as they are, which works only if the arena is mapped
        // at the same address.
        IWDetach();
        // Assertions in the child wouldn't reach the parent, so the exit code tells the step: 90
        // for attaching, 91 for the lookup, 92 for wrong contents.
        if (IWAttach() != 1) _exit(90);
        auto* info = static_cast<ModelDisplayInfo*>(IWRtNamedSHMAdd("ModelDisInfo"));
        if (!info || !info->data) _exit(91);
        auto* frame = static_cast<const ModelFrame*>(info->data);
        int objects = 0, points = 0, dots = 0;
        bool label = false;
        for (const ModelObject* ob = frame->first_object; ob; ob = ob->next_object) {
            ++objects;
            for (const ModelPoint* p = ob->first_point; p; p = p->next) {
                ++points;
                if (p->label && std::strcmp(p->label, "root") == 0) label = true;
                // Two points on the main chain and the one at 7, 8, 9, which hangs on the second,
                // make the expected 3.
                for (const ModelPoint* b = p->branch; b; b = b->next) ++points;
            }
            for (const ModelDot* d = ob->first_dot; d; d = d->next) ++dots;
        }
        _exit(objects == 1 && points == 3 && dots == 1 && label ? 0 : 92);
    }
    int status = ct_test::wait_child(pid, std::chrono::seconds(60));
    // Tells a child killed by a signal from one that finished and reported a failed step.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(StoreTest, ModelPositionsBecomeDataPositions) {
    const std::string path = env_.file("img.dv");
    ASSERT_EQ(IMOpen(5, path.c_str(), "new"), 0);
    ASSERT_EQ(IMCrHdr3(5, 8, 8, 4, 1, 1, 1, 0, 2), 0);
    IMAlDel2(5, 0.1f, 0.2f, 0.5f);
    IMAlOrig(5, 1.0f, 2.0f, 3.0f);
    float p[3] = {1.5f, 3.0f, 4.0f};
    ASSERT_EQ(model_to_data_position(5, p), 0);
    // Origin off, then divided by spacing: (1.5 - 1) / 0.1 = 5, (3 - 2) / 0.2 = 5 and (4 - 3) /
    // 0.5 = 2.
    EXPECT_NEAR(p[0], 5.0f, 1e-4);
    EXPECT_NEAR(p[1], 5.0f, 1e-4);
    EXPECT_NEAR(p[2], 2.0f, 1e-4);

    // The tilt turns the position before the origin and spacing apply.
    const float tilt[3] = {0, 0, 90};
    IMAlTlt(5, tilt);
    float angles[3] = {0, 0, 90}, r[9];
    IWMatrixFromAngles(angles, r);
    // The conversion overwrites its argument, so the second run needs a fresh copy of the
    // position.
    float q[3] = {1.5f, 3.0f, 4.0f};
    ASSERT_EQ(model_to_data_position(5, q), 0);
    // The expected value multiplies the position by a row of the matrix first. Taking off the
    // origin before the rotation would give another result.
    EXPECT_NEAR(q[0], ((r[0] * 1.5f + r[1] * 3.0f + r[2] * 4.0f) - 1.0f) / 0.1f, 1e-3);
    EXPECT_NEAR(q[1], ((r[3] * 1.5f + r[4] * 3.0f + r[5] * 4.0f) - 2.0f) / 0.2f, 1e-3);
    IMClose(5);
}
