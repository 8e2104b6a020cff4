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

ModelState g_state;

// The last point block of the object that took a slot last, so that filling
// an object does not walk its block list for every point. Cleared whenever
// blocks are freed.
struct LastBlock {
    const ModelObject* object = nullptr;
    int32_t slot_count = 0;
    PointBlock* block = nullptr;
} g_last_block;

void arena_full() {
    if (g_state.callbacks.message) g_state.callbacks.message(kArenaFullMessage);
}

template <typename T>
T* alloc_record() {
    return static_cast<T*>(IWAlcSHM(1, sizeof(T)));
}

void fields_changed() {
    if (g_state.callbacks.fields_changed) g_state.callbacks.fields_changed();
}

void set_total_points(int n) {
    g_state.total_points = n;
    g_state.total_points_text = std::to_string(n);
}

void set_object_length(float length) {
    char text[32];
    std::snprintf(text, sizeof text, "%8.4f", double(length));
    g_state.object_length = length;
    g_state.object_length_text = text;
}

// Frees the object's extra blocks and labels and clears its points.
void release_points(ModelObject* object) {
    g_last_block = {};
    int used = object->slot_count;
    for (int i = 0; i < used && i < MODEL_POINT_SLOTS; ++i) {
        if (object->slots[i].label) IWFreeSHM(object->slots[i].label);
    }
    int index = MODEL_POINT_SLOTS;
    for (PointBlock* b = object->next_block; b;) {
        for (int i = 0; i < MODEL_POINT_SLOTS && index < used; ++i, ++index)
            if (b->slots[i].label) IWFreeSHM(b->slots[i].label);
        PointBlock* next = b->next_block;
        IWFreeSHM(b);
        b = next;
    }
    std::memset(object->slots, 0, sizeof object->slots);
    object->next_block = nullptr;
    object->slot_count = 0;
    object->point_count = 0;
    object->first_point = object->last_point = object->current_point = nullptr;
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
        if (prev) frame->object_count = int(uint32_t(frame->object_count) - 1u);
    }
    if (!frame->first_object) {
        frame->object_count = 0;
        frame->current_object = frame->last_object = nullptr;
    }
    if (g_state.undo_object == object) {
        g_state.undo_object = nullptr;
        g_state.undo_point = nullptr;
    }
    g_state.current_object = frame->current_object;
    g_state.current_object_number = frame->current_object ? frame->current_object->number : 0;
    g_last_block = {};
    IWFreeSHM(object);
}

ModelFrame* frame_for_current() {
    ModelFrame* head = g_state.model_head;
    if (!head) return nullptr;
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
        visit(p);
        if (p->next) stack.push_back(p->next);
        if (p->branch) stack.push_back(p->branch);
    }
}

}  // namespace

ModelState& model() {
    return g_state;
}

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
    clear_model(false);
    for (ModelFrame* f = g_state.model_head; f;) {
        ModelFrame* next = f->next_frame;
        IWFreeSHM(f);
        f = next;
    }
    g_state.model_head = nullptr;
    g_state.current_object = nullptr;
}

ModelFrame* find_frame(int wave, int time) {
    for (ModelFrame* f = g_state.model_head; f; f = f->next_frame)
        if (f->wave == int8_t(wave) && f->time == time) return f;
    return nullptr;
}

ModelPoint* take_point_slot(ModelObject* object) {
    if (object->slot_count == 0) {
        object->slot_count = 1;
        return &object->slots[0];
    }
    int index = object->slot_count % MODEL_POINT_SLOTS;
    PointBlock* last = nullptr;
    if (g_last_block.object == object && g_last_block.slot_count == object->slot_count) {
        last = g_last_block.block;
    } else {
        last = object->next_block;
        while (last && last->next_block) last = last->next_block;
    }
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
    g_last_block = {object, object->slot_count,
                    slots == object->slots
                        ? nullptr
                        : reinterpret_cast<PointBlock*>(reinterpret_cast<char*>(slots) -
                                                        offsetof(PointBlock, slots))};
    return &slots[index];
}

bool new_object(int number, int colour, int thickness, int displayed) {
    ModelFrame* frame = frame_for_current();
    if (!frame) return false;
    bool automatic = number == 0;
    // Numbers from files may be extreme: wrap rather than overflow.
    if (automatic) number = int(uint32_t(frame->object_count) + 1u);
    auto* object = alloc_record<ModelObject>();
    if (!object) {
        arena_full();
        return false;
    }
    ModelObject* last = frame->last_object;
    if (last && !last->first_point && !last->first_dot) {
        remove_object(frame, last);
        // The new object takes the empty one's place and number.
        if (automatic) number = int(uint32_t(number) - 1u);
    }
    g_state.current_point_index = 0;
    g_state.current_object_number = number;
    object->displayed = int8_t(displayed);
    object->color = int8_t(colour == -1 ? number % 11 : colour);
    object->kind = 1;
    object->number = number;
    object->thickness = thickness;
    object->wave = int8_t(g_state.current_wave);
    object->prev_object = frame->last_object;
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

ModelPoint* add_point(const float position[3], ModelObject* object) {
    if (!object) return nullptr;
    ModelPoint* point = take_point_slot(object);
    if (!point) return nullptr;
    std::memset(point, 0, sizeof *point);
    point->x = position[0];
    point->y = position[1];
    point->z = position[2];
    point->marker_size = g_state.marker_default_size;
    if (g_state.picking_mode == kPickSpheres)
        point->marker = g_state.marker_colour + 1;
    else if (g_state.picking_mode == kPickCubes)
        point->marker = g_state.marker_colour + 21;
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
            if (object->last_point == k) object->last_point = point;
        } else if (g_state.picking_mode != kPickInsert) {
            ModelPoint* sibling = k->next;
            while (sibling->branch) sibling = sibling->branch;
            sibling->branch = point;
            point->branch_parent = sibling;
            point->prev = k;
        } else {
            point->prev = k;
            point->next = k->next;
            k->next->prev = point;
            k->next = point;
        }
        g_state.current_point_index += 1;
    }
    object->point_count += 1;
    object->current_point = point;
    if (g_state.current_object) set_total_points(g_state.current_object->point_count);
    update_object_length();
    fields_changed();
    return point;
}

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
            copy->prev = anchor->prev;
        }
        object->last_point = object->current_point = copy;
        object->point_count += 1;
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
    if (object->last_dot)
        object->last_dot->next = dot;
    else
        object->first_dot = dot;
    object->last_dot = dot;
    return dot;
}

bool set_point_label(ModelPoint* point, const char* text) {
    size_t n = std::strlen(text);
    if (n > MODEL_LABEL_MAX) n = MODEL_LABEL_MAX;
    auto* copy = static_cast<char*>(IWAlcSHM(1, n + 1));
    if (!copy) {
        arena_full();
        return false;
    }
    std::memcpy(copy, text, n);
    if (point->label) IWFreeSHM(point->label);
    point->label = copy;
    return true;
}

void clear_model(bool reattach) {
    for (int w = 0; w < kMaxWindows; ++w)
        if (g_state.window_attached[w]) IKGrDet5DMod(w);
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

void reset_model(bool reattach) {
    clear_model(reattach);
    ModelFrame* head = g_state.model_head;
    if (!head) return;
    for (ModelFrame* f = head->next_frame; f;) {
        ModelFrame* next = f->next_frame;
        IWFreeSHM(f);
        f = next;
    }
    std::memset(head, 0, sizeof *head);
    g_state.current_wave = 0;
    g_state.current_time = 0;
    set_object_length(0.0f);
}

void count_points(const ModelPoint* point, int* counter) {
    walk(point, [&](const ModelPoint*) { ++*counter; });
}

void uncount_points(const ModelPoint* point) {
    ModelObject* object = g_state.current_object;
    if (!object) return;
    walk(point, [&](const ModelPoint*) { object->point_count -= 1; });
}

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

int model_to_data_position(int stream, float position[3]) {
    float spacing[3], origin[3], tilt[3], r[9];
    if (IMRtDel(stream, spacing) != 0 ||
        IMRtOrig(stream, &origin[0], &origin[1], &origin[2]) != 0 || IMRtTlt(stream, tilt) != 0)
        return -1;
    IWMatrixFromAngles(tilt, r);
    float out[3];
    for (int row = 0; row < 3; ++row) {
        float v =
            r[3 * row] * position[0] + r[3 * row + 1] * position[1] + r[3 * row + 2] * position[2];
        out[row] = (v - origin[row]) / spacing[row];
    }
    std::memcpy(position, out, sizeof out);
    return 0;
}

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

}  // namespace modelstore
