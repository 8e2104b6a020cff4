// The model's records in the session arena and the primitives that change
// them.

#include "modelstore/model_store.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "imwin/imfile.h"
#include "imwin/session.h"
#include "imwin/window_graphics.h"

namespace modelstore {

namespace {

// Holds the one model as frames, objects and points in records from IWAlcSHM, and carries out the
// edits on them. Within an object, next and prev form a chain, while branch lists the alternative
// continuations that fork from the same predecessor, with branch_parent leading back along that
// list. Points live in slots of their object, and a point taken out of the chain keeps its slot
// until release_points frees the object's points. model_store_init has to come first, since
// new_object needs the head frame. Most edits end by updating the shared counts, length and texts
// here and then telling the callbacks.
ModelState g_state;

// The last point block of the object that took a slot last, so that filling
// an object does not walk its block list for every point. Cleared whenever
// blocks are freed.
struct LastBlock {
    // Compared but never followed. The block counts as valid only while both object and slot_count
    // match; a null block then means that the slots inside the object are still in use.
    const ModelObject* object = nullptr;
    int32_t slot_count = 0;
    PointBlock* block = nullptr;
} g_last_block;

void arena_full() {
    if (g_state.callbacks.message) g_state.callbacks.message(kArenaFullMessage);
}

// No constructor runs. Callers such as new_object set just some of the fields, so the code relies
// on the memory arriving zeroed.
template <typename T>
T* alloc_record() {
    return static_cast<T*>(IWAlcSHM(1, sizeof(T)));
}

void fields_changed() {
    if (g_state.callbacks.fields_changed) g_state.callbacks.fields_changed();
}

// Number and text change together, so a display of the text cannot lag behind.
void set_total_points(int n) {
    g_state.total_points = n;
    g_state.total_points_text = std::to_string(n);
}

// A length of 12.5 is shown as " 12.5000", padded to eight characters.
void set_object_length(float length) {
    char text[32];
    std::snprintf(text, sizeof text, "%8.4f", double(length));
    g_state.object_length = length;
    g_state.object_length_text = text;
}

// Frees the object's extra blocks and labels and clears its points.
void release_points(ModelObject* object) {
    g_last_block = {};
    // Counts slots ever handed out, including those of points since unlinked. Whoever frees a
    // label early must therefore null the pointer, or it would be freed here again.
    int used = object->slot_count;
    for (int i = 0; i < used && i < MODEL_POINT_SLOTS; ++i) {
        if (object->slots[i].label) IWFreeSHM(object->slots[i].label);
    }
    // Goes on numbering where the object's own slots end, so that unused slots of the last block
    // are left alone.
    int index = MODEL_POINT_SLOTS;
    for (PointBlock* b = object->next_block; b;) {
        for (int i = 0; i < MODEL_POINT_SLOTS && index < used; ++i, ++index)
            if (b->slots[i].label) IWFreeSHM(b->slots[i].label);
        // Read before the block is freed.
        PointBlock* next = b->next_block;
        IWFreeSHM(b);
        b = next;
    }
    std::memset(object->slots, 0, sizeof object->slots);
    object->next_block = nullptr;
    object->slot_count = 0;
    object->point_count = 0;
    object->first_point = object->last_point = object->current_point = nullptr;
    // Dots go as well; delete_point_list takes them off the object first to keep them.
    for (ModelDot* d = object->first_dot; d;) {
        ModelDot* next = d->next;
        IWFreeSHM(d);
        d = next;
    }
    object->first_dot = object->last_dot = nullptr;
}

// Unlinks and frees one object of the frame.
void remove_object(ModelFrame* frame, ModelObject* object) {
    release_points(object);
    // The predecessor becomes current, or the successor when the first object goes.
    ModelObject* prev = object->prev_object;
    ModelObject* next = object->next_object;
    if (prev) {
        prev->next_object = next;
        frame->current_object = prev;
    } else {
        frame->first_object = next;
        frame->current_object = next;
    }
    if (next) {
        next->prev_object = prev;
    } else {
        frame->last_object = prev;
        // object_count serves as the last number given, so it drops only when the last object
        // goes. Without 2, the objects 1 and 3 are still followed by 4; without 3, the next number
        // is 3 again. The unsigned step wraps for extreme numbers instead of overflowing.
        if (prev) frame->object_count = int(uint32_t(frame->object_count) - 1u);
    }
    if (!frame->first_object) {
        // Numbering starts again at 1 in an emptied frame.
        frame->object_count = 0;
        frame->current_object = frame->last_object = nullptr;
    }
    // The undo pointers lead into the object about to be freed.
    if (g_state.undo_object == object) {
        g_state.undo_object = nullptr;
        g_state.undo_point = nullptr;
    }
    g_state.current_object = frame->current_object;
    g_state.current_object_number = frame->current_object ? frame->current_object->number : 0;
    g_last_block = {};
    IWFreeSHM(object);
}

// Finds or creates the frame for the current wave and time. Null when there is no head frame or no
// memory.
ModelFrame* frame_for_current() {
    ModelFrame* head = g_state.model_head;
    if (!head) return nullptr;
    // A single empty frame is relabelled instead of joined by a second one, so a fresh model does
    // not keep an unused first frame.
    if (!head->first_object && !head->next_frame) {
        head->wave = int8_t(g_state.current_wave);
        head->time = g_state.current_time;
        return head;
    }
    if (ModelFrame* f = find_frame(g_state.current_wave, g_state.current_time)) return f;
    auto* frame = alloc_record<ModelFrame>();
    if (!frame) {
        arena_full();
        return nullptr;
    }
    frame->wave = int8_t(g_state.current_wave);
    frame->time = g_state.current_time;
    // New frames go to the end, so the list is in order of creation, not sorted by wave or time.
    ModelFrame* last = head;
    while (last->next_frame) last = last->next_frame;
    last->next_frame = frame;
    frame->prev_frame = last;
    return frame;
}

// Visits every point of the subtree below `point` once, without recursion.
template <typename P, typename F>
void walk(P* point, F&& visit) {
    std::vector<P*> stack;
    if (point) stack.push_back(point);
    while (!stack.empty()) {
        P* p = stack.back();
        stack.pop_back();
        // The links are read after the visit, so the visitor may change values but must neither
        // free p nor cut its next and branch.
        visit(p);
        if (p->next) stack.push_back(p->next);
        // This holds for the start point too: the heads beside it are visited with it. Callers
        // that do not want them detach or bypass them first.
        if (p->branch) stack.push_back(p->branch);
    }
}

}  // namespace

ModelState& model() {
    return g_state;
}

// Calling it again is harmless: an existing head frame is kept.
bool model_store_init() {
    if (g_state.model_head) return true;
    auto* frame = alloc_record<ModelFrame>();
    if (!frame) {
        arena_full();
        return false;
    }
    g_state.model_head = frame;
    return true;
}

void model_store_free() {
    if (!g_state.model_head) return;
    // Objects, labels and point blocks must go before the frames that lead to them. Windows are
    // detached and not attached again.
    clear_model(false);
    for (ModelFrame* f = g_state.model_head; f;) {
        ModelFrame* next = f->next_frame;
        IWFreeSHM(f);
        f = next;
    }
    g_state.model_head = nullptr;
    g_state.current_object = nullptr;
}

// The wave is narrowed the same way as when it was stored, so both sides compare alike.
ModelFrame* find_frame(int wave, int time) {
    for (ModelFrame* f = g_state.model_head; f; f = f->next_frame)
        if (f->wave == int8_t(wave) && f->time == time) return f;
    return nullptr;
}

// Hands out the next slot without clearing or linking it; callers zero it themselves. When a new
// block cannot be had, null is returned and the object is unchanged.
ModelPoint* take_point_slot(ModelObject* object) {
    if (object->slot_count == 0) {
        object->slot_count = 1;
        return &object->slots[0];
    }
    // A remainder of 0 means the slots so far are all taken. With MODEL_POINT_SLOTS used, the next
    // point opens a block; with one more used, it gets slot 1 of that block.
    int index = object->slot_count % MODEL_POINT_SLOTS;
    PointBlock* last = nullptr;
    // Filling one object point after point stays on this path. Switching objects costs one walk
    // over the block list.
    if (g_last_block.object == object && g_last_block.slot_count == object->slot_count) {
        last = g_last_block.block;
    } else {
        last = object->next_block;
        while (last && last->next_block) last = last->next_block;
    }
    // Without extra blocks the slots lie in the object record itself.
    ModelPoint* slots = last ? last->slots : object->slots;
    if (index == 0) {
        auto* block = alloc_record<PointBlock>();
        if (!block) {
            arena_full();
            return nullptr;
        }
        if (last)
            last->next_block = block;
        else
            object->next_block = block;
        slots = block->slots;
    }
    object->slot_count += 1;
    // The block address is worked back from its slots member. The object's own slots belong to no
    // block, hence null.
    g_last_block = {object, object->slot_count,
                    slots == object->slots
                        ? nullptr
                        : reinterpret_cast<PointBlock*>(reinterpret_cast<char*>(slots) -
                                                        offsetof(PointBlock, slots))};
    return &slots[index];
}

// Adds an object at the end of the current frame and makes it current. Number 0 asks for the next
// free number and colour -1 for one derived from it.
bool new_object(int number, int colour, int thickness, int displayed) {
    ModelFrame* frame = frame_for_current();
    if (!frame) return false;
    bool automatic = number == 0;
    // Numbers from files may be extreme: wrap rather than overflow.
    if (automatic) number = int(uint32_t(frame->object_count) + 1u);
    // Allocated before the empty object is removed, so running out of memory leaves the frame as
    // it was.
    auto* object = alloc_record<ModelObject>();
    if (!object) {
        arena_full();
        return false;
    }
    ModelObject* last = frame->last_object;
    if (last && !last->first_point && !last->first_dot) {
        // With object_count 3 and an empty third object, the automatic number was 4 and goes back
        // to 3.
        remove_object(frame, last);
        // The new object takes the empty one's place and number.
        if (automatic) number = int(uint32_t(number) - 1u);
    }
    g_state.current_point_index = 0;
    g_state.current_object_number = number;
    object->displayed = int8_t(displayed);
    // Number 14 without a colour of its own gets 14 % 11 = 3.
    object->color = int8_t(colour == -1 ? number % 11 : colour);
    object->kind = 1;
    object->number = number;
    object->thickness = thickness;
    object->wave = int8_t(g_state.current_wave);
    // Read again from the frame, because the former last object may just have been freed.
    object->prev_object = frame->last_object;
    // A given number moves the count as well: after an object 10 the next automatic one is 11.
    frame->object_count = number;
    set_total_points(0);
    g_state.line_width_shown = thickness;
    set_object_length(0.0f);
    if (frame->last_object)
        frame->last_object->next_object = object;
    else
        frame->first_object = object;
    frame->last_object = frame->current_object = object;
    g_state.current_object = object;
    fields_changed();
    return true;
}

// Adds a point next to the object's current point, placed according to the picking mode, and makes
// it current. Null, with nothing changed, when there is no object or no slot.
ModelPoint* add_point(const float position[3], ModelObject* object) {
    if (!object) return nullptr;
    ModelPoint* point = take_point_slot(object);
    if (!point) return nullptr;
    std::memset(point, 0, sizeof *point);
    point->x = position[0];
    point->y = position[1];
    point->z = position[2];
    point->marker_size = g_state.marker_default_size;
    // Marker values carry shape and colour: colour 4 gives 5 for a sphere and 25 for a cube. In
    // other modes the marker stays 0.
    if (g_state.picking_mode == kPickSpheres)
        point->marker = g_state.marker_colour + 1;
    else if (g_state.picking_mode == kPickCubes)
        point->marker = g_state.marker_colour + 21;
    // Without a current point the new one goes behind the last.
    ModelPoint* k = object->current_point ? object->current_point : object->last_point;
    if (g_state.picking_mode == kPickAddToTop || !object->first_point || !k) {
        point->next = object->first_point;
        if (object->first_point)
            object->first_point->prev = point;
        else
            object->last_point = point;
        object->first_point = point;
        g_state.current_point_index = 1;
    } else {
        if (!k->next) {
            point->prev = k;
            k->next = point;
            // Moves only if k ended the main chain; lengthening a branch leaves last_point alone.
            if (object->last_point == k) object->last_point = point;
        } else if (g_state.picking_mode != kPickInsert) {
            // k already has a successor, so the new point starts a branch. It goes to the end of
            // the sibling list and has k as its predecessor, like the other heads there.
            ModelPoint* sibling = k->next;
            while (sibling->branch) sibling = sibling->branch;
            sibling->branch = point;
            point->branch_parent = sibling;
            point->prev = k;
        } else {
            point->prev = k;
            point->next = k->next;
            // Branches that continued from k now continue beside the
            // inserted point.
            ModelPoint* n = k->next;
            // Heads are listed beside k's direct successor, which is now the inserted point. Left
            // on n, they would seem to fork from the new point.
            if (n->branch) {
                point->branch = n->branch;
                point->branch->branch_parent = point;
                n->branch = nullptr;
            }
            n->prev = point;
            k->next = point;
        }
        g_state.current_point_index += 1;
    }
    object->point_count += 1;
    object->current_point = point;
    // The shown total belongs to the current object, which need not be the one that got the point.
    if (g_state.current_object) set_total_points(g_state.current_object->point_count);
    update_object_length();
    fields_changed();
    return point;
}

// Copies a chain with its branches into the object. The mode places the first copy: 0 makes it the
// object's first point, 1 puts it after the anchor, 2 beside the anchor as a sibling head. On
// false the points copied so far stay linked.
bool copy_point_chain(const ModelPoint* source, ModelPoint* anchor, ModelObject* object, int mode) {
    for (const ModelPoint* s = source; s; s = s->next) {
        ModelPoint* copy = take_point_slot(object);
        if (!copy) return false;
        std::memset(copy, 0, sizeof *copy);
        copy->x = s->x;
        copy->y = s->y;
        copy->z = s->z;
        copy->marker = s->marker;
        copy->marker_size = s->marker_size;
        // Each copy owns its label, so freeing one object never frees
        // another's text.
        if (s->label && !set_point_label(copy, s->label)) return false;
        if (mode == 0) {
            object->first_point = copy;
        } else if (mode == 1) {
            copy->prev = anchor;
            anchor->next = copy;
        } else {
            copy->branch_parent = anchor;
            anchor->branch = copy;
            // Siblings fork from the same point, so the copy shares the anchor's predecessor.
            copy->prev = anchor->prev;
        }
        // With branches, last_point may end up inside one of them. split_object and paste_objects
        // therefore set it again with chain_end.
        object->last_point = object->current_point = copy;
        object->point_count += 1;
        // Recursion is used for branches only; the length of a chain adds no depth.
        if (s->branch && !copy_point_chain(s->branch, copy, object, 2)) return false;
        mode = 1;
        anchor = copy;
    }
    return true;
}

ModelDot* add_dot(ModelObject* object, float x, float y, float z) {
    auto* dot = alloc_record<ModelDot>();
    if (!dot) {
        arena_full();
        return nullptr;
    }
    dot->x = x;
    dot->y = y;
    dot->z = z;
    // last_dot saves walking the list, so dots keep their order at constant cost.
    if (object->last_dot)
        object->last_dot->next = dot;
    else
        object->first_dot = dot;
    object->last_dot = dot;
    return dot;
}

// Stores a copy cut to MODEL_LABEL_MAX characters. On false the old label is still in place.
bool set_point_label(ModelPoint* point, const char* text) {
    size_t n = std::strlen(text);
    if (n > MODEL_LABEL_MAX) n = MODEL_LABEL_MAX;
    auto* copy = static_cast<char*>(IWAlcSHM(1, n + 1));
    if (!copy) {
        arena_full();
        return false;
    }
    // Copied before the old label is freed, so the text may be the point's own label. The end mark
    // is not written here and relies on zeroed memory.
    std::memcpy(copy, text, n);
    if (point->label) IWFreeSHM(point->label);
    point->label = copy;
    return true;
}

// Removes the objects of each frame but keeps the frames. Attached windows let go of the model
// before its records are freed and are attached again afterwards on request.
void clear_model(bool reattach) {
    for (int w = 0; w < kMaxWindows; ++w)
        if (g_state.window_attached[w]) IKGrDet5DMod(w);
    // Frames are emptied from the last to the first, so current_wave and current_time finish on
    // the head frame.
    ModelFrame* last = g_state.model_head;
    while (last && last->next_frame) last = last->next_frame;
    for (ModelFrame* f = last; f; f = f->prev_frame) {
        g_state.current_wave = f->wave;
        g_state.current_time = f->time;
        while (f->first_object) {
            remove_object(f, f->first_object);
            fields_changed();
        }
    }
    g_state.current_object = nullptr;
    g_state.current_object_number = 0;
    g_state.current_point_index = 0;
    set_total_points(0);
    if (reattach)
        for (int w = 0; w < kMaxWindows; ++w)
            if (g_state.window_attached[w]) IKGrAtt5DMod(w);
}

// Goes further than clear_model: the head frame alone survives, zeroed, with wave and time 0. It
// can then be relabelled for the next object.
void reset_model(bool reattach) {
    clear_model(reattach);
    ModelFrame* head = g_state.model_head;
    if (!head) return;
    for (ModelFrame* f = head->next_frame; f;) {
        ModelFrame* next = f->next_frame;
        IWFreeSHM(f);
        f = next;
    }
    // Possible only because clear_model emptied the frame; otherwise its objects would be lost
    // without being freed.
    std::memset(head, 0, sizeof *head);
    g_state.current_wave = 0;
    g_state.current_time = 0;
    set_object_length(0.0f);
}

// Adds to the counter without resetting it, so the caller supplies the starting value.
void count_points(const ModelPoint* point, int* counter) {
    walk(point, [&](const ModelPoint*) { ++*counter; });
}

// Lowers the count of the current object, so the points have to be part of that object.
void uncount_points(const ModelPoint* point) {
    ModelObject* object = g_state.current_object;
    if (!object) return;
    walk(point, [&](const ModelPoint*) { object->point_count -= 1; });
}

// Widens the bounds that are passed in. The caller must set them first, either to a known box or
// to an inverted one.
void point_bounds(float min[3], float max[3], const ModelPoint* point) {
    walk(point, [&](const ModelPoint* p) {
        const float v[3] = {p->x, p->y, p->z};
        for (int a = 0; a < 3; ++a) {
            if (v[a] < min[a]) min[a] = v[a];
            if (v[a] > max[a]) max[a] = v[a];
        }
    });
}

void clear_markers(ModelPoint* point) {
    walk(point, [](ModelPoint* p) { p->marker = 0; });
}

void set_markers(ModelPoint* point, int value) {
    walk(point, [&](ModelPoint* p) { p->marker = value; });
}

void set_marker_sizes(ModelPoint* point, float size) {
    walk(point, [&](ModelPoint* p) { p->marker_size = size; });
}

// Rotates by the stream's tilt, subtracts the origin and divides by the spacing. A rotated x of 30
// with origin 10 and spacing 2 gives 10. If a query fails, -1 is returned and the position is
// untouched.
int model_to_data_position(int stream, float position[3]) {
    float spacing[3], origin[3], tilt[3], r[9];
    if (IMRtDel(stream, spacing) != 0 ||
        IMRtOrig(stream, &origin[0], &origin[1], &origin[2]) != 0 || IMRtTlt(stream, tilt) != 0)
        return -1;
    IWMatrixFromAngles(tilt, r);
    // Each row needs the three original coordinates, so results are collected here before they
    // replace the input.
    float out[3];
    for (int row = 0; row < 3; ++row) {
        float v =
            r[3 * row] * position[0] + r[3 * row + 1] * position[1] + r[3 * row + 2] * position[2];
        out[row] = (v - origin[row]) / spacing[row];
    }
    std::memcpy(position, out, sizeof out);
    return 0;
}

// Adds up the main chain only; branches do not count. Points (0, 0, 0) and (3, 4, 0) give 5. A
// null object or a kind above 2 gives 0.
float main_chain_length(const ModelObject* object) {
    if (!object || object->kind > 2) return 0.0f;
    double sum = 0.0;
    for (const ModelPoint* p = object->first_point; p && p->next; p = p->next) {
        double dx = p->next->x - p->x, dy = p->next->y - p->y, dz = p->next->z - p->z;
        sum += std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    return float(sum);
}

void update_object_length() {
    set_object_length(main_chain_length(g_state.current_object));
}

namespace {

void message(const std::string& text) {
    if (g_state.callbacks.message) g_state.callbacks.message(text);
}

// Without a callback the answer is no, so nothing is deleted unasked.
bool ask(const std::string& text) {
    return g_state.callbacks.ask && g_state.callbacks.ask(text);
}

// Frees the labels of the points below `point` that leave the model.
void drop_labels(ModelPoint* point) {
    walk(point, [](ModelPoint* p) {
        if (p->label) IWFreeSHM(p->label);
        // The slot is still counted by its object, so a stale pointer would be freed a second time
        // in release_points.
        p->label = nullptr;
    });
}

int reachable(const ModelPoint* point) {
    int n = 0;
    count_points(point, &n);
    return n;
}

// Puts `replacement` (and its own sibling heads) into the sibling list in
// place of a removed head whose following heads start at `following`; the
// heads then continue from `from`.
void take_heads_place(ModelPoint* replacement, ModelPoint* following, ModelPoint* from) {
    ModelPoint* last = replacement;
    // Each head gets the new predecessor and the loop ends on the last one, to which the remaining
    // list is tied. Heads a, b put before t give a, b, t.
    for (ModelPoint* h = replacement; h; h = h->branch) {
        h->prev = from;
        last = h;
    }
    last->branch = following;
    if (following) following->branch_parent = last;
}

// Stops at the first number that is not smaller, so it relies on the objects being in ascending
// order.
ModelObject* find_numbered(ModelFrame* frame, int number) {
    ModelObject* o = frame->first_object;
    while (o && o->number < number) o = o->next_object;
    return o && o->number == number ? o : nullptr;
}

}  // namespace

ModelPoint* chain_end(ModelPoint* point) {
    while (point && point->next) point = point->next;
    return point;
}

// Four cases relink the neighbours: the first point, a branch head, a chain point with heads
// beside it, and a plain point. The shared end detaches the point and frees its label, while its
// slot stays taken. The predecessor becomes current, or the successor for the first point.
bool delete_current_point() {
    ModelObject* o = g_state.current_object;
    if (!o || !o->first_point || !o->current_point) return false;
    ModelPoint* c = o->current_point;
    ModelPoint* n = c->next;
    ModelPoint* before = c->prev;
    if (c == o->first_point) {
        o->first_point = n;
        if (!n) {
            o->current_point = o->last_point = nullptr;
            g_state.current_point_index = 0;
        } else {
            n->prev = nullptr;
            // Branches that started at the removed point start at the new
            // first point.
            if (ModelPoint* heads = n->branch) {
                n->branch = nullptr;
                heads->branch_parent = nullptr;
                // The heads used to stand beside n and now fork from it, so they belong beside n's
                // successor. If there is none, the first head becomes the successor and the others
                // stay listed beside it.
                if (n->next) {
                    ModelPoint* last = n->next;
                    while (last->branch) last = last->branch;
                    take_heads_place(heads, nullptr, n);
                    last->branch = heads;
                    heads->branch_parent = last;
                } else {
                    n->next = heads;
                    take_heads_place(heads, nullptr, n);
                    heads->branch_parent = nullptr;
                }
            }
            o->current_point = n;
            if (o->last_point == c) o->last_point = chain_end(n);
        }
    } else if (ModelPoint* h = c->branch_parent) {
        ModelPoint* t = c->branch;
        // The head's own follower takes its place in the list, together with the heads that forked
        // from the removed point. With h before c, n and x behind it and t after it in the list,
        // the order becomes h, n, x, t.
        if (n) {
            h->branch = n;
            n->branch_parent = h;
            take_heads_place(n, t, before);
        } else {
            h->branch = t;
            if (t) t->branch_parent = h;
        }
        if (o->last_point == c) o->last_point = t ? chain_end(t) : before;
        o->current_point = before;
        g_state.current_point_index -= 1;
    } else if (ModelPoint* t = c->branch) {
        if (n) {
            before->next = n;
            n->branch_parent = nullptr;
            take_heads_place(n, t, before);
        } else {
            // No follower is left, so the first head beside the removed point moves up into the
            // chain.
            before->next = t;
            t->prev = before;
            t->branch_parent = nullptr;
        }
        if (o->last_point == c) o->last_point = chain_end(before);
        o->current_point = before;
        g_state.current_point_index -= 1;
    } else {
        if (!n) {
            before->next = nullptr;
            if (o->last_point == c) o->last_point = before;
        } else {
            if (n->branch) {
                // Nothing has been changed up to here, so a no leaves the object as it was.
                if (!ask("Branch Point: Will Delete All Points Branching From Here")) return false;
                // Has to be counted while the heads are still linked. Their slots remain occupied;
                // only their labels are freed.
                o->point_count -= reachable(n->branch);
                drop_labels(n->branch);
                n->branch = nullptr;
            }
            n->prev = before;
            before->next = n;
        }
        o->current_point = before;
        g_state.current_point_index -= 1;
    }
    if (c->label) IWFreeSHM(c->label);
    c->label = nullptr;
    c->prev = c->next = c->branch = c->branch_parent = nullptr;
    // Found afresh from the start for all cases, since a promoted branch may have become the end
    // of the main chain.
    o->last_point = chain_end(o->first_point);
    o->point_count -= 1;
    set_total_points(o->point_count);
    update_object_length();
    fields_changed();
    return true;
}

// The frame is looked up by the current wave and time, so the object must belong to that frame for
// its list ends to be relinked correctly.
void delete_object(ModelObject* object) {
    ModelFrame* frame = find_frame(g_state.current_wave, g_state.current_time);
    if (!frame || !object) return;
    remove_object(frame, object);
    ModelObject* o = g_state.current_object;
    // The neighbour that took over starts at its last point, with the index and totals set to
    // match.
    if (o) o->current_point = o->last_point;
    g_state.current_point_index = o ? o->point_count : 0;
    set_total_points(o ? o->point_count : 0);
    update_object_length();
    fields_changed();
}

void delete_point_list(ModelObject* object) {
    g_last_block = {};
    ModelDot* first_dot = object->first_dot;
    ModelDot* last_dot = object->last_dot;
    // Hidden from release_points, which would free the dots along with the points.
    object->first_dot = object->last_dot = nullptr;
    release_points(object);
    object->first_dot = first_dot;
    object->last_dot = last_dot;
    // The undo point lay in the slots just released.
    if (g_state.undo_object == object) g_state.undo_point = nullptr;
    if (object == g_state.current_object) {
        g_state.current_point_index = 0;
        set_total_points(0);
        update_object_length();
        fields_changed();
    }
}

void delete_dots(ModelObject* object) {
    for (ModelDot* d = object->first_dot; d;) {
        ModelDot* next = d->next;
        IWFreeSHM(d);
        d = next;
    }
    object->first_dot = object->last_dot = nullptr;
}

// Reverses the main chain in place, so A, B, C becomes C, B, A, and moves the branches to keep
// their fork points. With fewer than two points nothing happens. current_point is left alone, so
// paste_objects sets it afterwards.
void flip_object(ModelObject* object) {
    ModelPoint* p = object->first_point;
    if (!p || !p->next) return;
    ModelPoint* const old_first = p;
    ModelPoint* q = p->next;
    while (q) {
        // Kept for the next round, because q's links are rewritten then.
        ModelPoint* r = q->next;
        // Branches that continued from q now hang on p, q's next after
        // the reversal.
        if (r && r->branch) {
            p->branch = r->branch;
            p->branch->branch_parent = p;
            r->branch = nullptr;
        }
        if (p == old_first) {
            object->last_point = p;
            // The old first point ends up without a successor, so the first branch that forked
            // from it becomes its continuation and the chain ends where that branch ends. For
            // later points these heads were already moved one round earlier.
            if (ModelPoint* first = q->branch) {
                p->next = first;
                first->branch_parent = nullptr;
                for (ModelPoint* h = first->branch; h; h = h->branch) h->prev = p;
                q->branch = nullptr;
                object->last_point = chain_end(p);
            } else {
                p->next = nullptr;
            }
        } else {
            // prev still holds the original predecessor here, which is the new successor. It must
            // be read before prev is overwritten below.
            p->next = p->prev;
        }
        p->prev = q;
        p = q;
        q = r;
    }
    // The loop ends before the final point is turned, so it is done here.
    p->next = p->prev;
    p->prev = nullptr;
    object->first_point = p;
}

// Moves everything after the current point into a new object. The current point itself ends up in
// both: as the end of the old object and, copied, as the start of the new one. The old object
// stays current.
bool split_object() {
    ModelObject* o = g_state.current_object;
    if (!o || !o->current_point) return false;
    ModelPoint* c = o->current_point;
    const int number = o->number;
    if (!new_object(0, -1, 1, 1)) return false;
    ModelObject* part = g_state.current_object;
    // Branches beside c start at its predecessor, which stays: they stay
    // too.
    ModelPoint* siblings = c->branch;
    c->branch = nullptr;
    const bool copied = copy_point_chain(c, nullptr, part, 0);
    // Put back before the result is looked at, so a failed copy leaves the old object complete.
    c->branch = siblings;
    if (!copied) {
        // The copy is not linked into the model: drop it.
        delete_object(part);
        // delete_object made a neighbour current, so the old object has to be selected again.
        g_state.current_object = o;
        g_state.current_object_number = number;
        return false;
    }
    part->last_point = chain_end(part->first_point);
    part->current_point = part->first_point;
    ModelFrame* frame = find_frame(g_state.current_wave, g_state.current_time);
    if (frame) frame->current_object = o;
    g_state.current_object = o;
    // The copies have labels of their own, so those of the points being cut off can go.
    if (c->next) drop_labels(c->next);
    c->next = nullptr;
    o->last_point = chain_end(o->first_point);
    // The first point itself plus what hangs on its successor and beside it. A missing successor
    // counts as 0.
    o->point_count = 1 + reachable(o->first_point->next) + reachable(o->first_point->branch);
    g_state.current_object_number = number;
    return true;
}

// Joins the second object to the first at their current points by copying its points over and then
// removing it. Both numbers are looked up in the current frame.
bool paste_objects(int first, int second) {
    ModelFrame* frame = find_frame(g_state.current_wave, g_state.current_time);
    ModelObject* a = frame ? find_numbered(frame, first) : nullptr;
    if (!a) {
        message("Object 1 Does Not Exist");
        return false;
    }
    ModelObject* b = find_numbered(frame, second);
    if (!b) {
        message("Object 2 Does Not Exist");
        return false;
    }
    if (a == b) {
        message("Object 2 Must Differ From Object 1");
        return false;
    }
    for (ModelObject* o : {a, b})
        if (!o->first_point || !o->current_point) {
            message("Object " + std::to_string(o->number) + " Has No Points");
            return false;
        }
    // A joint at the start is turned round, so that the second object can follow at the end of the
    // chain.
    if (a->current_point == a->first_point) {
        flip_object(a);
        a->current_point = a->last_point;
    }
    // Likewise the second object has to begin at its joint, since copying runs forward only.
    if (b->current_point == b->last_point) {
        flip_object(b);
        b->current_point = b->first_point;
    }
    ModelPoint* c = a->current_point;
    ModelPoint* s = b->current_point;
    bool copied = false;
    // A joint inside the chain makes the copy a branch, added after the heads already beside c's
    // successor. At the end of the chain the copy simply continues it, which needs a second object
    // that starts at its joint.
    if (ModelPoint* n = c->next) {
        ModelPoint* anchor = n;
        while (anchor->branch) anchor = anchor->branch;
        copied = copy_point_chain(s, anchor, a, 2);
    } else if (s == b->first_point) {
        copied = copy_point_chain(s, c, a, 1);
    } else {
        message("Second Object Must Branch From First");
        return false;
    }
    a->last_point = chain_end(a->first_point);
    a->current_point = c;
    // The second object is still whole at this point, so a full arena loses none of its points.
    // The part already copied stays in the first.
    if (!copied) return false;
    remove_object(frame, b);
    // remove_object chose a neighbour as current; the joined object is selected instead.
    frame->current_object = a;
    g_state.current_object = a;
    g_state.current_object_number = a->number;
    set_total_points(a->point_count);
    return true;
}

namespace {

// The loop reads next_object after the visit, so the visitor must not free the object.
template <typename F>
void each_object(F&& visit) {
    for (ModelFrame* f = g_state.model_head; f; f = f->next_frame)
        for (ModelObject* o = f->first_object; o; o = o->next_object) visit(f, o);
}

// Negative waves follow with_global. For the others the range test comes before the array access.
bool frame_shown(const ModelFrame* frame, bool with_global) {
    if (frame->wave < 0) return with_global;
    return frame->wave < MODEL_WAVES && g_state.wave_shown[frame->wave];
}

// Keeps the shape and swaps the colour: with colour 2, marker 25 becomes 23 and marker 5 becomes
// 3. Points without a marker stay so.
int recoloured(int marker, int colour) {
    if (marker > 20) return 21 + colour;
    if (marker >= 1) return 1 + colour;
    return 0;
}

}  // namespace

// Exchanges kind 1 with 2 and 3 with 4, so a second call restores the first state. Other kinds are
// left alone.
void toggle_solid(ModelObject* object) {
    static constexpr int8_t swapped[5] = {0, 2, 1, 4, 3};
    if (object->kind >= 1 && object->kind <= 4) object->kind = swapped[object->kind];
}

// Unlike toggle_solid this sets a definite state, so repeating it changes nothing. Kinds above 4
// are not touched.
void set_all_solid(bool solid, bool with_global) {
    each_object([&](ModelFrame* f, ModelObject* o) {
        if (!frame_shown(f, with_global)) return;
        if (o->kind <= 2)
            o->kind = solid ? 2 : 1;
        else if (o->kind <= 4)
            o->kind = solid ? 4 : 3;
    });
}

void set_all_transparent(int transparent, bool with_global) {
    each_object([&](ModelFrame* f, ModelObject* o) {
        if (frame_shown(f, with_global)) o->transparent = transparent;
    });
}

// Reaches the objects of hidden waves as well, since no frame test is made.
void set_all_displayed(int displayed) {
    each_object([&](ModelFrame*, ModelObject* o) { o->displayed = int8_t(displayed); });
}

// A null object stands for all objects of the model.
void set_tube_radius(ModelObject* object, float radius) {
    auto apply = [&](ModelObject* o) {
        o->tube_radius = radius;
        // Markers are made a tenth larger than the tube: radius 2 gives size 2.2.
        set_marker_sizes(o->first_point, 1.1f * radius);
    };
    if (object)
        apply(object);
    else
        each_object([&](ModelFrame*, ModelObject* o) { apply(o); });
}

// Scope 2 marks all objects, 0 the current point, and other values the whole given object. Objects
// without points or of a kind above 1 are passed over.
void mark_points(ModelObject* object, int scope, int value) {
    auto markable = [](const ModelObject* o) { return o->first_point && o->kind <= 1; };
    if (scope == 2) {
        each_object([&](ModelFrame*, ModelObject* o) {
            if (markable(o)) set_markers(o->first_point, value);
        });
        return;
    }
    if (!object || !markable(object)) return;
    if (scope == 0) {
        if (object->current_point) object->current_point->marker = value;
    } else {
        set_markers(object->first_point, value);
    }
}

void recolour_markers(ModelPoint* point, int colour) {
    walk(point, [&](ModelPoint* p) { p->marker = recoloured(p->marker, colour); });
}

void tube_radius_from_slider(int scope, int slider) {
    // The slider is a percentage: 50 with a default marker size of 0.8 gives a radius of 0.4.
    const float r = float(slider) / 100.0f * g_state.marker_default_size;
    if (scope == 0) {
        if (g_state.current_object) set_tube_radius(g_state.current_object, r);
    } else {
        set_tube_radius(nullptr, r);
    }
}

void resize_markers(int scope, int slider) {
    // Scaled from marker_ref_size, not from the default size that scope 0 overwrites, so repeated
    // moves of the slider do not build up.
    const float size = float(slider) * g_state.marker_ref_size / 100.0f;
    ModelObject* o = g_state.current_object;
    // Here 0 means all objects and also sets the size for new points, 1 the current point, and
    // other values the current object. In tube_radius_from_slider 0 stands for the current object
    // instead.
    if (scope == 0) {
        each_object([&](ModelFrame*, ModelObject* k) { set_marker_sizes(k->first_point, size); });
        g_state.marker_default_size = size;
    } else if (scope == 1) {
        if (o && o->current_point) o->current_point->marker_size = size;
    } else if (o) {
        set_marker_sizes(o->first_point, size);
    }
}

}  // namespace modelstore
