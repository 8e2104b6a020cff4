// Overlay graphics objects: their arena layout per kind, session-wide ids
// (also under concurrent adds from several programs), the removals and the
// limits on texts, polygons and ids.

#include <gtest/gtest.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "../../session/tests/session_fixture.hpp"
#include "ct_test/wait.hpp"

namespace {

using imwin::graphics_part;

// Fixture for tests that work on windows in the session's shared memory without a running display
// process. Each test calls make_window for the windows it needs, adds objects through the public
// calls, then reads the list back with newest and ids. The window's semaphore guards its list, so
// a window made without one refuses adds.
class Graphics : public session_test::Session {
  protected:
    void TearDown() override {
        // System V semaphores outlive the process that made them, so each one has to be removed
        // here. The ids come from sems_ and not from the window records, so this doesn't depend on
        // what a test did to the records.
        for (int sem : sems_) semctl(sem, 0, IPC_RMID);
        Session::TearDown();
    }
    ImageWindowRecord& rec(int w) { return IW_imwin_ptr->windows[w]; }
    // A window with its graphics semaphore, as its display process makes it.
    void make_window(int w) {
        // A failed ASSERT returns from this helper only; the calling test carries on.
        ASSERT_EQ(imwin::make_window_blocks(w), 1);
        int sem = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
        ASSERT_NE(sem, -1);
        // The value 1 means the lock is free. It has to be set before the first add, which would
        // otherwise wait for a lock that nobody holds.
        semctl(sem, 0, SETVAL, 1);
        rec(w).graphicsSemId = sem;
        sems_.push_back(sem);
    }
    GraphicsObject* newest(int w) { return static_cast<GraphicsObject*>(IKRtGraphicsListPtr(w)); }
    // The ids of the window's list, newest first; checks the links both ways.
    std::vector<int> ids(int w) {
        std::vector<int> out;
        GraphicsObject* newer = nullptr;
        for (GraphicsObject* o = newest(w); o; newer = o, o = o->nextObject) {
            // The newest object must have no prevObject, which is why newer starts as null; each
            // later one must point back to the object just visited.
            EXPECT_EQ(o->prevObject, newer) << "id " << o->id;
            out.push_back(o->id);
        }
        return out;
    }
    // An object with exactly this id.
    int add_with_id(int w, int id) {
        // The next add takes its id from this session-wide counter, so setting it picks the id.
        // The add then moves the counter on from there.
        IW_imwin_ptr->nextGraphicsId = id;
        return IKGrAddPt(w, -1, -1, 0, 1, IW_GR_2D, 1, 2, 0);
    }
    // Reads 1 while the lock is free; tests check it after a call to see that the lock was given
    // back.
    int semaphore_value(int w) { return semctl(rec(w).graphicsSemId, 0, GETVAL); }

    std::vector<int> sems_;
};

TEST_F(Graphics, IdsAreSessionWideAndTheListIsNewestFirst) {
    make_window(1);
    make_window(2);
    EXPECT_EQ(IKRtGraphicsListPtr(1), nullptr);
    EXPECT_EQ(IKGrAddPt(1, -1, -1, 3, 4, IW_GR_2D, 10, 20, 5), 1);
    EXPECT_EQ(IKGrAddLn(2, -1, -1, 1, 0, 2, 0, 0, 0, 9, 9, 0, IW_GR_PLAIN), 2);
    EXPECT_EQ(IKGrAddBox(1, -1, -1, 1, 0, 2, 0, 0, 0, 5, 5, IW_GR_PLAIN), 3);
    // Id 2 went to window 2, so window 1 has a gap: one counter serves the lists of both windows.
    EXPECT_EQ(ids(1), (std::vector<int>{3, 1}));
    EXPECT_EQ(ids(2), (std::vector<int>{2}));
    // The counter holds the next id to give, not the last one given.
    EXPECT_EQ(IW_imwin_ptr->nextGraphicsId, 4);
    EXPECT_EQ(semaphore_value(1), 1);
    EXPECT_EQ(IKTstSyncLock(1), 0);

    GraphicsObject* o = newest(1);
    // The part that depends on the kind starts right behind a 32-byte header in the same arena
    // block.
    EXPECT_EQ(o->body, reinterpret_cast<char*>(o) + 32);
    EXPECT_EQ(o->shown, 1);
    EXPECT_EQ(o->objectClass, 0);
    EXPECT_EQ(o->ownerPid, getpid());
}

TEST_F(Graphics, EachKindStoresItsFields) {
    make_window(1);
    // 2D and plain forms store z = -1.0 whatever z is given.
    ASSERT_GT(IKGrAddPt(1, -1, -1, 3, 4, IW_GR_2D, 10, 20, 5), 0);
    GraphicsObject* o = newest(1);
    auto* pt = graphics_part<GraphicsPointPart>(o);
    EXPECT_EQ(o->kind, IW_GR_POINT);
    EXPECT_EQ(o->placement, IW_GR_2D);
    EXPECT_EQ(o->color, 4);
    EXPECT_EQ(o->wave, -1);
    EXPECT_EQ(o->time, -1);
    EXPECT_EQ(pt->marker, 3);
    EXPECT_EQ(pt->x, 10);
    EXPECT_EQ(pt->y, 20);
    EXPECT_EQ(pt->z, -1.0f);

    ASSERT_GT(IKGrAddPt(1, 3, 7, 1, 11, IW_GR_5D, 1, 2, 6), 0);
    o = newest(1);
    EXPECT_EQ(o->wave, 3);
    EXPECT_EQ(o->time, 7);
    EXPECT_EQ(graphics_part<GraphicsPointPart>(o)->z, 6);

    ASSERT_GT(IKGrAddLn(1, -1, -1, 2, 1, 5, 1, 2, 3, 4, 5, 6, IW_GR_3D), 0);
    auto* ln = graphics_part<GraphicsLinePart>(newest(1));
    EXPECT_EQ(newest(1)->kind, IW_GR_LINE);
    // Six different values, so swapped ends or coordinates would show.
    EXPECT_EQ((std::vector<float>{ln->x1, ln->y1, ln->z1, ln->x2, ln->y2, ln->z2}),
              (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(ln->lineWidth, 2);
    EXPECT_EQ(ln->lineStyle, 1);

    ASSERT_GT(IKGrAddBox(1, -1, -1, 3, 2, 1, 7, 8, 9, 30, 40, IW_GR_PLAIN), 0);
    auto* box = graphics_part<GraphicsBoxPart>(newest(1));
    EXPECT_EQ(newest(1)->kind, IW_GR_BOX);
    EXPECT_EQ(box->z, -1.0f);
    EXPECT_EQ(box->boxWidth, 30);
    EXPECT_EQ(box->boxHeight, 40);
    EXPECT_EQ(box->lineWidth, 3);
    EXPECT_EQ(box->lineStyle, 2);

    ASSERT_GT(IKGrAddCir(1, -1, -1, 2, 6, IW_GR_3D, 1, 2, 3, 12.5f), 0);
    auto* cir = graphics_part<GraphicsCirclePart>(newest(1));
    EXPECT_EQ(newest(1)->kind, IW_GR_CIRCLE);
    EXPECT_EQ(cir->z, 3);
    EXPECT_EQ(cir->radius, 12.5f);
    EXPECT_EQ(cir->lineWidth, 2);

    ASSERT_GT(IKGrAddStr(1, -1, -1, "label", 99, 2, 4, 5, 0, IW_GR_2D), 0);
    auto* str = graphics_part<GraphicsStringPart>(newest(1));
    EXPECT_EQ(newest(1)->kind, IW_GR_STRING);
    // The length is stored as the caller gave it, 99, though the text has only 5 characters.
    EXPECT_EQ(str->textLength, 99);
    // The text lies in the object's own block, 40 bytes past the start of the body.
    EXPECT_EQ(str->text, reinterpret_cast<char*>(newest(1)) + 72);
    EXPECT_STREQ(str->text, "label");

    // Point lists: pairs for the flat forms become triples with z = -1.0.
    const float pairs[] = {1, 2, 3, 4};
    ASSERT_GT(IKGrAddPts(1, pairs, 2, -1, -1, 5, 3, IW_GR_PLAIN), 0);
    auto* pts = graphics_part<GraphicsPointSetPart>(newest(1));
    EXPECT_EQ(newest(1)->kind, IW_GR_POINT_SET);
    EXPECT_EQ(pts->points, reinterpret_cast<float*>(reinterpret_cast<char*>(newest(1)) + 72));
    EXPECT_EQ(pts->pointCount, 2);
    EXPECT_EQ(pts->marker, 5);
    EXPECT_EQ(std::vector<float>(pts->points, pts->points + 6),
              (std::vector<float>{1, 2, -1, 3, 4, -1}));

    const float triples[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Both functions share a signature and store a GraphicsPathPart, so one loop checks them and
    // only the kind differs.
    struct PathCase {
        int (*add)(int, const float*, int, int, int, int, int, int, int);
        int kind;
    };
    for (PathCase c : {PathCase{IKGrAddLns, IW_GR_POLYLINE}, {IKGrAddMultLns, IW_GR_MULTI_LINE}}) {
        ASSERT_GT(c.add(1, triples, 3, 2, 0, 4, 1, 7, IW_GR_5D), 0);
        auto* path = graphics_part<GraphicsPathPart>(newest(1));
        EXPECT_EQ(newest(1)->kind, c.kind);
        EXPECT_EQ(newest(1)->wave, 2);
        EXPECT_EQ(path->pointCount, 3);
        EXPECT_EQ(path->lineWidth, 4);
        EXPECT_EQ(path->lineStyle, 1);
        EXPECT_EQ(std::vector<float>(path->points, path->points + 9),
                  std::vector<float>(triples, triples + 9));
    }
    ASSERT_GT(IKGrAddPoly(1, pairs, 2, -1, -1, 2, 9, IW_GR_2D), 0);
    EXPECT_EQ(newest(1)->kind, IW_GR_POLYGON);
    // Index 5 is the z of the second point: two pairs became two triples.
    EXPECT_EQ(graphics_part<GraphicsPathPart>(newest(1))->points[5], -1.0f);
}

TEST_F(Graphics, StringSetCutsLongTextsToTheRoundedSlot) {
    make_window(1);
    const char* texts[] = {"ab", "abcdefghij", nullptr};
    const float positions[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const int colours[] = {5, 6, 7};
    // Slot 5 is rounded up to 8: texts keep at most 7 characters.
    ASSERT_EQ(IKGrAddMultStr(1, positions, -1, -1, 3, 5, texts, 42, colours, IW_GR_2D), 1);
    GraphicsObject* o = newest(1);
    auto* set = graphics_part<GraphicsStringSetPart>(o);
    char* base = reinterpret_cast<char*>(o);
    EXPECT_EQ(o->kind, IW_GR_STRING_SET);
    // The object's own colour is the first of the set's colours.
    EXPECT_EQ(o->color, 5);
    EXPECT_EQ(set->slotSize, 8);
    EXPECT_EQ(set->userValue, 42);
    EXPECT_EQ(set->stringCount, 3);
    EXPECT_EQ(set->slots, base + 88);
    // With three slots of 8 bytes the positions start at 88 + 24 = 112; their three triples of
    // floats take 36 bytes, so the colours start at 148.
    EXPECT_EQ(reinterpret_cast<char*>(set->positions), base + 88 + 3 * 8);
    EXPECT_EQ(reinterpret_cast<char*>(set->colors), base + 88 + 3 * 8 + 3 * 12);
    EXPECT_STREQ(set->slots, "ab");
    EXPECT_STREQ(set->slots + 8, "abcdefg");
    // A null text is accepted and becomes an empty slot, so the later indices still match their
    // positions and colours.
    EXPECT_STREQ(set->slots + 16, "");
    EXPECT_EQ(std::vector<float>(set->positions, set->positions + 9),
              std::vector<float>(positions, positions + 9));
    EXPECT_EQ(std::vector<int>(set->colors, set->colors + 3),
              std::vector<int>(colours, colours + 3));

    // A slot size of 0 and a negative count are both refused.
    EXPECT_EQ(IKGrAddMultStr(1, positions, -1, -1, 1, 0, texts, 0, colours, IW_GR_2D), -1);
    EXPECT_EQ(IKGrAddMultStr(1, positions, -1, -1, -1, 8, texts, 0, colours, IW_GR_2D), -1);
}

struct TextCase {
    int length;
    bool accepted;
};

// GoogleTest finds this by argument lookup and uses it to print the parameter in its messages.
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.length << " characters";
}

class TextLimit : public Graphics, public testing::WithParamInterface<TextCase> {};

TEST_P(TextLimit, LongerThan200IsRefusedBeforeAnythingElse) {
    make_window(1);
    const std::string text(GetParam().length, 'x');
    testing::internal::CaptureStdout();
    int id = IKGrAddStr(1, -1, -1, text.c_str(), int(text.size()), 1, 0, 0, 0, IW_GR_2D);
    std::string out = testing::internal::GetCapturedStdout();
    if (GetParam().accepted) {
        EXPECT_EQ(id, 1);
        EXPECT_EQ(graphics_part<GraphicsStringPart>(newest(1))->text, text);
        EXPECT_EQ(out, "");
    } else {
        EXPECT_EQ(id, -1);
        EXPECT_EQ(newest(1), nullptr);
        // The refused text must not use up an id.
        EXPECT_EQ(IW_imwin_ptr->nextGraphicsId, 1);
        EXPECT_EQ(out, "ERROR-IWWindowAddString: Suspect input string. Window 1\n");
    }
}

// The cases sit on both sides of the limit, plus the empty text, which is accepted.
INSTANTIATE_TEST_SUITE_P(Lengths, TextLimit,
                         testing::Values(TextCase{0, true}, TextCase{200, true},
                                         TextCase{201, false}),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, hence "chars200" and no space.
                             return "chars" + std::to_string(info.param.length);
                         });

TEST_F(Graphics, LargePolygonKeepsTheFirst16384Points) {
    make_window(1);
    std::vector<float> points(2 * 20000);
    // Every value is its own index and small enough for a float to hold exactly, so the
    // comparisons below can ask for equality.
    for (size_t i = 0; i < points.size(); ++i) points[i] = float(i);
    testing::internal::CaptureStdout();
    ASSERT_EQ(IKGrAddPoly(1, points.data(), 20000, -1, -1, 1, 3, IW_GR_2D), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "IWWindowAddPolygon: polygon perimeter too large (20000). Setting to max allowed "
              "(16384). Continuing...\n");
    auto* poly = graphics_part<GraphicsPathPart>(newest(1));
    ASSERT_EQ(poly->pointCount, 16384);
    // The last point kept is number 16383. Its x was at index 32766 of the pairs and is now at
    // 49149 of the triples.
    EXPECT_EQ(poly->points[3 * 16383], points[2 * 16383]);
    EXPECT_EQ(poly->points[3 * 16383 + 1], points[2 * 16383 + 1]);
}

TEST_F(Graphics, RefusedAddsLeaveNothingBehind) {
    make_window(1);
    ASSERT_EQ(imwin::make_window_blocks(3), 1);  // no graphics semaphore
    // Window 3 gets as far as the lock and times out, since it has no semaphore. The others have
    // no window blocks, so their message isn't checked.
    for (int w : {0, 3, 4, 100, -1}) {
        SCOPED_TRACE(w);
        testing::internal::CaptureStderr();
        EXPECT_EQ(IKGrAddPt(w, -1, -1, 0, 1, IW_GR_2D, 0, 0, 0), -1);
        std::string err = testing::internal::GetCapturedStderr();
        if (w == 3) {
            EXPECT_EQ(err, "IKAddGraphics: Timeout waiting for lock (3)\n");
        }
        EXPECT_EQ(IKGrRmGrID(w, 1), -1);
        EXPECT_EQ(IKGrRmAllGrID(w), -1);
    }
    EXPECT_EQ(newest(3), nullptr);
    const float p[] = {0, 0};
    // Window 1 itself is good here, so the arguments alone cause the refusals: a negative count,
    // null points and a null text.
    EXPECT_EQ(IKGrAddPts(1, p, -1, -1, -1, 0, 0, IW_GR_2D), -1);
    EXPECT_EQ(IKGrAddLns(1, nullptr, 2, -1, -1, 0, 0, 0, IW_GR_2D), -1);
    EXPECT_EQ(IKGrAddStr(1, -1, -1, nullptr, 0, 1, 0, 0, 0, IW_GR_2D), -1);
    EXPECT_EQ(newest(1), nullptr);
    EXPECT_EQ(IW_imwin_ptr->nextGraphicsId, 1);
}

TEST_F(Graphics, FullArenaRefusesWithTheFunctionsName) {
    make_window(1);
    testing::internal::CaptureStdout();
    std::vector<void*> filler;
    // Each size is taken until it fails, then halved, from 65536 down to 8 bytes. Large blocks
    // fill the arena quickly and the small ones use up the remaining gaps.
    for (size_t bytes = 1 << 16; bytes >= 8; bytes /= 2)
        while (void* block = IWAlcSHM(1, bytes)) filler.push_back(block);
    // Drops whatever the filling printed, so that the next capture holds only the output of the
    // add.
    testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    EXPECT_EQ(IKGrAddBox(1, -1, -1, 1, 0, 1, 0, 0, 0, 4, 4, IW_GR_2D), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("IKGrAddBox: mem alloc failed for win 1...\n"), std::string::npos) << out;
    EXPECT_EQ(newest(1), nullptr);
    EXPECT_EQ(IW_imwin_ptr->nextGraphicsId, 1);
    for (void* block : filler) IWFreeSHM(block);
    // With the memory back, the same call succeeds and gets id 1, so the failed one neither used
    // an id nor kept the lock.
    EXPECT_EQ(IKGrAddBox(1, -1, -1, 1, 0, 1, 0, 0, 0, 4, 4, IW_GR_2D), 1);
}

TEST_F(Graphics, IdsEndAt2147483645) {
    make_window(1);
    IW_imwin_ptr->nextGraphicsId = 2147483645;
    EXPECT_EQ(IKGrAddCir(1, -1, -1, 1, 1, IW_GR_2D, 0, 0, 0, 3), 2147483645);
    testing::internal::CaptureStderr();
    EXPECT_EQ(IKGrAddCir(1, -1, -1, 1, 1, IW_GR_2D, 0, 0, 0, 3), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "IKAddGraphics: Too many graphics objects to add another (1,2147483645).\n");
    EXPECT_EQ(ids(1), (std::vector<int>{2147483645}));
    // The counter has moved past the last usable id and stays there; the refused add doesn't
    // advance it.
    EXPECT_EQ(IW_imwin_ptr->nextGraphicsId, 2147483646);
    // The refusal has to release the lock as well.
    EXPECT_EQ(semaphore_value(1), 1);
}

// One removal call: the ids passed in, the expected return value, the caller's array afterwards
// and the ids left in the window.
struct ListCase {
    const char* name;
    std::vector<int> ids;
    int result;
    std::vector<int> sorted;
    std::vector<int> left;
};

void PrintTo(const ListCase& c, std::ostream* os) {
    *os << c.name;
}

class RemoveList : public Graphics, public testing::WithParamInterface<ListCase> {};

// The window holds 9, 7 and 5 (newest first).
TEST_P(RemoveList, WalksOnceInDescendingOrder) {
    make_window(1);
    for (int id : {5, 7, 9}) ASSERT_EQ(add_with_id(1, id), id);
    // A copy is needed because the call sorts the caller's array in place.
    std::vector<int> given = GetParam().ids;
    EXPECT_EQ(IKGrRmGrList(1, given.data(), int(given.size())), GetParam().result);
    EXPECT_EQ(given, GetParam().sorted);
    EXPECT_EQ(ids(1), GetParam().left);
    EXPECT_EQ(semaphore_value(1), 1);
}

// In missingIdEndsTheWalk the ids become 9, 8, 5: 9 is removed, the search for 8 runs to the end
// of the list, and 5 is never reached. In twiceTheSame the first 7 is removed and the second finds
// nothing, so the result is -1 although an object went.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoveList,
    testing::Values(ListCase{"all", {5, 9, 7}, 1, {9, 7, 5}, {}},
                    ListCase{"missingIdEndsTheWalk", {5, 8, 9}, -1, {9, 8, 5}, {7, 5}},
                    ListCase{"oldestOnly", {5}, 1, {5}, {9, 7}},
                    ListCase{"none", {}, 1, {}, {9, 7, 5}},
                    ListCase{"twiceTheSame", {7, 7}, -1, {7, 7}, {9, 5}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Graphics, RemoveOneById) {
    make_window(1);
    for (int id : {1, 2, 3, 4}) ASSERT_EQ(add_with_id(1, id), id);
    // The three positions relink differently: a middle object has two neighbours, the newest is
    // the list's head and the oldest has no successor. The ids helper checks the links after the
    // removals.
    EXPECT_EQ(IKGrRmGrID(1, 3), 1);  // middle
    EXPECT_EQ(ids(1), (std::vector<int>{4, 2, 1}));
    EXPECT_EQ(IKGrRmGrID(1, 4), 1);  // newest
    EXPECT_EQ(IKGrRmGrID(1, 1), 1);  // oldest
    EXPECT_EQ(ids(1), (std::vector<int>{2}));
    EXPECT_EQ(IKGrRmGrID(1, 3), -1);
    EXPECT_EQ(IKGrRmGrID(1, 0), -1);
    EXPECT_EQ(ids(1), (std::vector<int>{2}));
}

TEST_F(Graphics, RemoveAllKeepsClassTwo) {
    make_window(1);
    for (int id : {1, 2, 3}) ASSERT_EQ(add_with_id(1, id), id);
    // The class is written straight into the shared object, since an add stores class 0.
    newest(1)->nextObject->objectClass = IW_GR_KEPT_CLASS;  // id 2
    EXPECT_EQ(IKGrRmAllGrID(1), 1);
    EXPECT_EQ(ids(1), (std::vector<int>{2}));
    // The result is 1 even when nothing could be removed.
    EXPECT_EQ(IKGrRmAllGrID(1), 1);
    EXPECT_EQ(ids(1), (std::vector<int>{2}));
}

TEST_F(Graphics, RemoveByProcessTakesOnlyOwnObjects) {
    make_window(1);
    EXPECT_EQ(IKGrRmProc(1), -1);  // empty window
    ASSERT_EQ(IKGrAddPt(1, -1, -1, 0, 1, IW_GR_2D, 0, 0, 0), 1);
    // The other program adds 2, removes its own objects, which takes 2 but leaves 1, then adds 3.
    // Object 3 stays in shared memory after that program ends, still under its process id.
    ASSERT_EQ(session_test::as_other_program([] {
                  return IKGrAddPt(1, -1, -1, 0, 1, IW_GR_2D, 0, 0, 0) == 2 && IKGrRmProc(1) == 1 &&
                                 IKGrAddPt(1, -1, -1, 0, 1, IW_GR_2D, 0, 0, 0) == 3
                             ? 0
                             : 1;
              }),
              0);
    ASSERT_EQ(IKGrAddPt(1, -1, -1, 0, 1, IW_GR_2D, 0, 0, 0), 4);
    EXPECT_EQ(ids(1), (std::vector<int>{4, 3, 1}));
    // Takes 4 and 1 from either side of 3, which belongs to the other process.
    EXPECT_EQ(IKGrRmProc(1), 1);
    EXPECT_EQ(ids(1), (std::vector<int>{3}));
    // Having no objects of one's own gives -1, the same as an empty window.
    EXPECT_EQ(IKGrRmProc(1), -1);
}

TEST_F(Graphics, SyncLockShowsATakenSemaphore) {
    make_window(1);
    EXPECT_EQ(IKTstSyncLock(1), 0);
    ASSERT_TRUE(imwin::lock_graphics(rec(1).graphicsSemId));
    EXPECT_EQ(IKTstSyncLock(1), 1);
    imwin::unlock_graphics(rec(1).graphicsSemId);
    EXPECT_EQ(IKTstSyncLock(1), 0);
    // A window that doesn't exist reports 0, just like a free lock.
    EXPECT_EQ(IKTstSyncLock(7), 0);
}

TEST_F(Graphics, ConcurrentProgramsGetDistinctIds) {
    constexpr int kPrograms = 8, kEach = 1000, kWindows = 4;
    for (int w = 1; w <= kWindows; ++w) make_window(w);
    std::vector<pid_t> children;
    // Empties the output buffers before forking, so that no child inherits pending text and prints
    // it again.
    std::fflush(nullptr);
    for (int p = 0; p < kPrograms; ++p) {
        pid_t pid = fork();
        if (pid == 0) {
            // The child drops the inherited attachment and makes its own, as a separate program
            // would. Exit code 2 means the attach failed, 1 that an add did.
            IWDetach();
            int rc = IWAttach() == 1 ? 0 : 2;
            for (int i = 0; i < kEach && rc == 0; ++i)
                if (IKGrAddLn(1 + (p + i) % kWindows, -1, -1, 1, 0, 1, 0, 0, 0, 1, 1, 0, IW_GR_2D) <
                    1)
                    rc = 1;
            // Leaves without running the fixture's teardown or exit handlers, which belong to the
            // parent.
            _exit(rc);
        }
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = ct_test::wait_child(pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    std::set<int> all;
    size_t count = 0;
    for (int w = 1; w <= kWindows; ++w) {
        std::vector<int> list = ids(w);
        // Each program goes round the windows in turn and puts 250 lines in each, so the eight
        // programs make 2000 per window.
        EXPECT_EQ(list.size(), size_t(kPrograms * kEach / kWindows));
        // Read from the oldest, the ids must rise. That needs an id to be taken and its object
        // linked under one hold of the window's lock; otherwise a later id could be linked first.
        EXPECT_TRUE(std::is_sorted(list.rbegin(), list.rend())) << "window " << w;
        count += list.size();
        all.insert(list.begin(), list.end());
    }
    EXPECT_EQ(count, size_t(kPrograms * kEach));
    // The set drops duplicates, so equal sizes mean distinct ids. With 1 as the smallest and 8000
    // as the largest, there are no gaps either.
    EXPECT_EQ(all.size(), size_t(kPrograms * kEach));
    EXPECT_EQ(*all.begin(), 1);
    EXPECT_EQ(*all.rbegin(), kPrograms * kEach);
    EXPECT_EQ(IW_imwin_ptr->nextGraphicsId, kPrograms * kEach + 1);
}

}  // namespace
