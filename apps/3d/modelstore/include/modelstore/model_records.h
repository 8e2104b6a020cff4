#pragma once
// The records of the 3D model. They live in the session arena, which every
// process of the session attaches at the same address, so links are plain
// addresses and any process may walk them in place. Only the model's owner
// allocates, changes and frees them.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MODEL_POINT_SLOTS 50
#define MODEL_LABEL_MAX 40
#define MODEL_WAVES 5

struct ModelObject;

typedef struct ModelPoint {
    float x, y, z;         // model coordinates (micrometres)
    float normal[3];       // vertex normal of a polygon object
    float marker_size;     // model units; 0.5 without a marker
    int32_t marker;        // 0 none, 1..20 sphere, 21.. cube; vertex flag in polygons
    int32_t normal_count;  // faces summed into normal
    uint8_t reserved36[4];
    char* label;  // arena text or NULL
    struct ModelPoint* prev;
    struct ModelPoint* next;
    struct ModelPoint* branch_parent;  // on a branch head: the point or earlier sibling head
    struct ModelPoint* branch;         // first branch, or on a head the next sibling head
} ModelPoint;

typedef struct PointBlock {
    ModelPoint slots[MODEL_POINT_SLOTS];
    struct PointBlock* next_block;
} PointBlock;

typedef struct ModelDot {
    float x, y, z;
    uint8_t reserved12[4];
    struct ModelDot* next;
} ModelDot;

typedef struct ModelObject {
    int8_t color;      // graphics colour 0..11, 12 none
    int8_t displayed;  // 1 shown, 0 hidden
    int8_t kind;       // 1 lines, 2 tube, 3 and above polygon object
    int8_t wave;
    int32_t style_choice;
    int32_t transparent;
    int32_t slot_count;  // slots taken; never lowered
    int32_t number;
    int32_t thickness;
    int32_t point_count;  // points including branch points
    float tube_radius;
    ModelPoint* first_point;
    ModelPoint* last_point;
    ModelPoint* current_point;
    ModelPoint slots[MODEL_POINT_SLOTS];
    PointBlock* next_block;
    ModelDot* first_dot;
    ModelDot* last_dot;
    struct ModelObject* prev_object;
    struct ModelObject* next_object;
} ModelObject;

typedef struct ModelFrame {
    int8_t wave;  // 0..4; -1 for the global frame
    uint8_t reserved1[3];
    int32_t time;          // -1 for the global frame
    int32_t object_count;  // number of the newest object
    uint8_t reserved12[4];
    ModelObject* current_object;
    ModelObject* last_object;
    ModelObject* first_object;
    struct ModelFrame* prev_frame;
    struct ModelFrame* next_frame;
    uint8_t reserved56[8];
} ModelFrame;

#ifdef __cplusplus
}  // extern "C"

#define MODEL_ASSERT_AT(T, f, o) static_assert(offsetof(T, f) == (o), #T "." #f)
MODEL_ASSERT_AT(ModelPoint, normal, 12);
MODEL_ASSERT_AT(ModelPoint, marker_size, 24);
MODEL_ASSERT_AT(ModelPoint, marker, 28);
MODEL_ASSERT_AT(ModelPoint, normal_count, 32);
MODEL_ASSERT_AT(ModelPoint, label, 40);
MODEL_ASSERT_AT(ModelPoint, prev, 48);
MODEL_ASSERT_AT(ModelPoint, next, 56);
MODEL_ASSERT_AT(ModelPoint, branch_parent, 64);
MODEL_ASSERT_AT(ModelPoint, branch, 72);
static_assert(sizeof(ModelPoint) == 80);
MODEL_ASSERT_AT(PointBlock, next_block, 4000);
static_assert(sizeof(PointBlock) == 4008);
MODEL_ASSERT_AT(ModelDot, next, 16);
static_assert(sizeof(ModelDot) == 24);
MODEL_ASSERT_AT(ModelObject, displayed, 1);
MODEL_ASSERT_AT(ModelObject, kind, 2);
MODEL_ASSERT_AT(ModelObject, wave, 3);
MODEL_ASSERT_AT(ModelObject, style_choice, 4);
MODEL_ASSERT_AT(ModelObject, transparent, 8);
MODEL_ASSERT_AT(ModelObject, slot_count, 12);
MODEL_ASSERT_AT(ModelObject, number, 16);
MODEL_ASSERT_AT(ModelObject, thickness, 20);
MODEL_ASSERT_AT(ModelObject, point_count, 24);
MODEL_ASSERT_AT(ModelObject, tube_radius, 28);
MODEL_ASSERT_AT(ModelObject, first_point, 32);
MODEL_ASSERT_AT(ModelObject, last_point, 40);
MODEL_ASSERT_AT(ModelObject, current_point, 48);
MODEL_ASSERT_AT(ModelObject, slots, 56);
MODEL_ASSERT_AT(ModelObject, next_block, 4056);
MODEL_ASSERT_AT(ModelObject, first_dot, 4064);
MODEL_ASSERT_AT(ModelObject, last_dot, 4072);
MODEL_ASSERT_AT(ModelObject, prev_object, 4080);
MODEL_ASSERT_AT(ModelObject, next_object, 4088);
static_assert(sizeof(ModelObject) == 4096);
MODEL_ASSERT_AT(ModelFrame, time, 4);
MODEL_ASSERT_AT(ModelFrame, object_count, 8);
MODEL_ASSERT_AT(ModelFrame, current_object, 16);
MODEL_ASSERT_AT(ModelFrame, last_object, 24);
MODEL_ASSERT_AT(ModelFrame, first_object, 32);
MODEL_ASSERT_AT(ModelFrame, prev_frame, 40);
MODEL_ASSERT_AT(ModelFrame, next_frame, 48);
static_assert(sizeof(ModelFrame) == 64);
#undef MODEL_ASSERT_AT
#endif
