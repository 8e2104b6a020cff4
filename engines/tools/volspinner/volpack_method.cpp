// The VolPack method: each selected slot's byte volume classified once per
// loaded time point and panel; each frame sets the model matrix and renders.
#include <volpack.h>

#include <cstdio>
#include <vector>

#include "volspinner.hpp"

namespace volspinner {

namespace {

constexpr int kNormalField = 0, kScalarField = 1, kGradientField = 2;

// The tables live beside the context because VolPack keeps pointers to them instead of copies, so
// they must stay in place for as long as the context is used.
struct Slot {
    vpContext* context = nullptr;
    float scalar_table[256];
    float gradient_table[VP_GRAD_MAX + 1];
    float shade_table[VP_NORM_MAX + 1];
};
Slot g_slots[kSlots];
// Shared by all slots: each volpackSetup replaces it with the negated z scale, and model() applies
// it on every later frame.
float g_z_scale = 1.0f;
VolPackOptions g_options;
int g_classifications = 0;

// Passes VP_OK through as true; otherwise logs the error and returns false. Slots count from 0 but
// messages from 1, so slot 0 is reported as wavelength 1.
bool check(int slot, vpResult rc, const char* what) {
    if (rc == VP_OK) return true;
    std::fprintf(stderr, "VolPack %s failed for wavelength %d: %s\n", what, slot + 1,
                 vpGetErrorString(rc));
    return false;
}

void shading(Slot& s) {
    vpContext* c = s.context;
    vpSetd(c, VP_MIN_VOXEL_OPACITY, 0.05);
    // A ray stops accumulating once it is 95% opaque, which saves work on hidden voxels.
    vpSetd(c, VP_MAX_RAY_OPACITY, 0.95);
    // One color channel and one material, to match the VP_LUMINANCE image set in volpackRenderAll.
    // Only the table's location is given here; vpShadeTable fills it before each render.
    vpSetLookupShader(c, 1, 1, kNormalField, s.shade_table, sizeof s.shade_table, 0, nullptr, 0);
    const VolPackOptions& o = g_options;
    const int side = o.two_sided ? VP_BOTH_SIDES : VP_EXTERIOR;
    vpSetMaterial(c, VP_MATERIAL0, VP_AMBIENT, side, o.ambient[0], o.ambient[1], o.ambient[2]);
    vpSetMaterial(c, VP_MATERIAL0, VP_DIFFUSE, side, o.diffuse[0], o.diffuse[1], o.diffuse[2]);
    vpSetMaterial(c, VP_MATERIAL0, VP_SPECULAR, side, o.specular[0], o.specular[1], o.specular[2]);
    vpSetMaterial(c, VP_MATERIAL0, VP_SHINYNESS, side, o.shininess, 0.0, 0.0);
    vpEnable(c, VP_LIGHT0, o.lighting);
    vpEnable(c, VP_DEPTH_CUE, o.depth_cueing);
    vpEnable(c, VP_LIGHT_BOTH_SIDES, o.two_sided);
    vpSetDepthCueing(c, o.depth_cue_start, o.depth_cue_density);
}

// Starts from identity, so the angles are absolute and nothing accumulates from frame to frame.
void model(vpContext* c, const float angles[3]) {
    vpCurrentMatrix(c, VP_MODEL);
    vpIdentityMatrix(c);
    vpRotate(c, VP_X_AXIS, angles[0]);
    vpRotate(c, VP_Y_AXIS, angles[1]);
    vpRotate(c, VP_Z_AXIS, -angles[2]);
    vpScale(c, 1.0, 1.0, g_z_scale);
}

}  // namespace

// Edits to the returned options do nothing by themselves. Material, lighting and depth cue values
// take effect at volpackReshade, but the ramps and light direction are read only in volpackSetup.
VolPackOptions& volpackOptions() {
    return g_options;
}

int volpackClassifications() {
    return g_classifications;
}

void volpackReshade() {
    for (Slot& s : g_slots)
        if (s.context) shading(s);
}

bool volpackHasContext(int slot) {
    return g_slots[slot].context != nullptr;
}

// Does nothing for a slot without a context, so repeated calls are harmless. The classified volume
// goes first because it is reached through the context.
void volpackDestroy(int slot) {
    Slot& s = g_slots[slot];
    if (!s.context) return;
    vpDestroyClassifiedVolume(s.context);
    vpDestroyContext(s.context);
    s.context = nullptr;
}

// Overwrites the slot's context pointer, so an existing context must go through volpackDestroy
// first. If classification fails, the new context stays in the slot and volpackHasContext reports
// true.
bool volpackSetup(int slot, float z_scale) {
    Settings& st = settings();
    Slot& s = g_slots[slot];
    const int nx = st.width, ny = st.height, nz = st.z_count, width = st.size, height = st.size;
    s.context = vpCreateContext();
    vpContext* c = s.context;
    vpSetVolumeSize(c, nx, ny, nz);
    // Four bytes per voxel: the normal in bytes 0-1, the scalar in byte 2 and the gradient in byte
    // 3. Opacity comes from the last two, through one ramp table each.
    vpSetVoxelSize(c, 4, 3, 2, 2);
    vpSetVoxelField(c, kNormalField, 2, 0, VP_NORM_MAX);
    vpSetVoxelField(c, kScalarField, 1, 2, 255);
    vpSetVoxelField(c, kGradientField, 1, 3, VP_GRAD_MAX);
    VolPackOptions& o = g_options;
    vpRamp(s.scalar_table, sizeof(float), 3, o.density_x, o.density_y);
    vpSetClassifierTable(c, 0, kScalarField, s.scalar_table, sizeof s.scalar_table);
    vpRamp(s.gradient_table, sizeof(float), 4, o.gradient_x, o.gradient_y);
    vpSetClassifierTable(c, 1, kGradientField, s.gradient_table, sizeof s.gradient_table);
    const vpResult rc = vpClassifyScalars(c, st.volume[slot].data(), nx * ny * nz, kScalarField,
                                          kGradientField, kNormalField);
    // Failed attempts count too.
    ++g_classifications;
    if (!check(slot, rc, "classification")) return false;
    vpCurrentMatrix(c, VP_MODEL);
    vpIdentityMatrix(c);
    float fx, fy;
    if (nx > ny) {
        fx = float(nx) / float(ny);
        fy = 1.0f;
    } else {
        fx = 1.0f;
        fy = float(ny) / float(nx);
    }
    // With nx=256, ny=128 and size=512, fx goes from 2 to 0.5 and fy from 1 to 0.5, so the window
    // spans -1 to 1 both ways and the 256-voxel side covers 256 pixels.
    if (width != nx || height != ny) {
        fx *= float(ny) / float(height);
        fy *= float(nx) / float(width);
    }
    vpCurrentMatrix(c, VP_PROJECT);
    vpIdentityMatrix(c);
    vpWindow(c, VP_PARALLEL, -0.5 / fy, 0.5 / fy, -0.5 / fx, 0.5 / fx, -0.5, 0.5);
    g_z_scale = -z_scale;
    vpCurrentMatrix(c, VP_MODEL);
    vpIdentityMatrix(c);
    vpScale(c, 1.0, 1.0, g_z_scale);
    // Set before the start rotations because VolPack transforms a light direction by the model
    // matrix current at the call.
    vpSetLight(c, VP_LIGHT0, VP_DIRECTION, o.light_dir[0], o.light_dir[1], o.light_dir[2]);
    vpSetLight(c, VP_LIGHT0, VP_COLOR, 1.0, 1.0, 1.0);
    vpRotate(c, VP_X_AXIS, st.start_angles[0]);
    vpRotate(c, VP_Y_AXIS, st.start_angles[1]);
    vpRotate(c, VP_Z_AXIS, -st.start_angles[2]);
    shading(s);
    return true;
}

void volpackSetModel(const float angles[3]) {
    for (Slot& s : g_slots)
        if (s.context) model(s.context, angles);
}

bool volpackRenderAll(std::vector<Frame>& frames) {
    Settings& st = settings();
    const std::vector<int> list = selectedWaves();
    const int S = st.size;
    // VolPack writes every pixel of the image, so one buffer serves every
    // render of this size.
    static std::vector<unsigned char> image;
    image.resize(size_t(S) * size_t(S));
    // frames[k] belongs to the k-th selected wave; slots skipped below keep an empty Frame, so
    // positions still match.
    frames.assign(list.size(), Frame{});
    for (size_t k = 0; k < list.size(); ++k) {
        const int slot = list[k];
        Slot& s = g_slots[slot];
        if (st.volume[slot].empty() || !s.context) continue;
        // Recomputed every frame because shading depends on the current model matrix.
        if (!check(slot, vpShadeTable(s.context), "shading")) return false;
        vpSetImage(s.context, image.data(), S, S, S, VP_LUMINANCE);
        if (!check(slot, vpRenderClassifiedVolume(s.context), "rendering")) return false;
        // Must consume the pixels now, since the next slot renders into the same buffer.
        finishFrame(image.data(), frames[k]);
    }
    return true;
}

}  // namespace volspinner
