#pragma once
// The task builder's chain of processing tasks, its option records, the
// chain file (".tchn") and the task command file ("<stem>_task.sh") written
// for each input file. Process-wide state; X thread only.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TASK_CHAIN_LINKS 10
#define TASK_KIND_COUNT 12

enum TaskKind {
    TASK_DECONVOLUTION = 0,
    TASK_CORRECTION = 1,
    TASK_CHROMATIC_CORRECTION = 2,
    TASK_SI_RECONSTRUCTION = 3,
    TASK_ALIGN_IMAGE = 4,
    TASK_CROP = 5,
    TASK_QUICK_PROJECTION = 6,
    TASK_VOLUME_RENDERING = 7,
    TASK_STITCH = 8,
    TASK_EXPORT = 9,
    TASK_SAVE_TO_WDS = 10,
    TASK_CUSTOM_EXECUTABLE = 11
};

// Names of the task list and of the chain file, by kind.
extern const char* const gcTaskNames[TASK_KIND_COUNT];

// One link of the chain.
typedef struct TaskLink {
    int32_t kind;
    int32_t in_use;
    char program1[256];
    char program2[256];
    char program3[256];
    char input[256];   // filled while the script is written
    char output[256];  // filled by the task's block writer
    void* options;     // the kind's option record below, owned
} TaskLink;

// The chain: the in-use links from link 0 up to the first unused one.
extern TaskLink gsChainLinks[TASK_CHAIN_LINKS];

// Apodization border of the last deconvolution block written; -1 at the
// start of every input file.
extern int giLastNumBorderRolloffPixels;

// ---- option records ----
enum DeconTaskMethod {
    DECON_TASK_RATIO = 0,
    DECON_TASK_ENHANCED_RATIO = 1,
    DECON_TASK_ADDITIVE = 2,
    DECON_TASK_ENHANCED_ADDITIVE = 3
};

typedef struct DeconTaskOptions {
    char otf_file[256];
    char log_file[256];
    int32_t auto_otf;
    int32_t method;  // DeconTaskMethod
    int32_t num_cycles;
    int32_t save_float;
    int32_t do_corr;
    int32_t do_norm;
    int32_t do_bleach;
    int32_t do_zline;
    int32_t do_zsmooth;
    int32_t use_photosensor;
    int32_t cam_offset;
    int32_t decon_projections;
    float smooth[2];
    int32_t nsmod;
    float wiener;
    float prefilter[2];
    float scale;
} DeconTaskOptions;

typedef struct CorrectionTaskOptions {
    char log_file[256];
    int32_t do_norm;
    int32_t use_photosensor;
    int32_t do_bleach;
    int32_t do_zline;
    int32_t do_zsmooth;
    int32_t cam_offset;
} CorrectionTaskOptions;

typedef struct ChromaticTaskOptions {
    int32_t wavelength[10];
    float zoffset[10];
} ChromaticTaskOptions;

typedef struct SIReconTaskOptions {
    char log_file[256];
    char base_otf[256];
    char otf_3beam[256];
    char otf_2beam[256];
    char otf_tirf[256];
    int32_t base_otf_kind;  // 0 3-beam, 1 2-beam, 2 TIRF
    int32_t is_2d;
    int32_t per_channel_otfs;
    int32_t use_k0_defaults;
    float k0[3];
    int32_t per_channel_k0;
    int32_t per_channel_wfilters;
    float background;
    int32_t per_channel_bkg;
    float linespacing;
    float wiener;
    int32_t equalize;  // 0 "None", 1 "Each Z", 2 "All Z"
    int32_t negative_shift;
    int32_t discard_negatives;
    int32_t skip_apodize_input;
    int32_t input_apodize_pixels;
    int32_t output_apodize;  // 0 "None", 1 "Standard", 2 "Triangle"
    int32_t drift_fix;
    int32_t drift_channel;
    int32_t skip_k0_search;
    int32_t refine_k0;
    int32_t recalc_repeats;
    int32_t force_mod_amp;
    float mod_amp[2];
} SIReconTaskOptions;

typedef struct AlignTaskOptions {
    int32_t method;  // 0 "Align Image", 1 "Legacy Shift and Rotate", 2 "Legacy Image Registration"
    char log_file[256];
    char param_file[256];
    int32_t auto_param_file;
    int32_t drawer;
    int32_t z_alignment;
} AlignTaskOptions;

typedef struct CropTaskOptions {
    int32_t num_pixels;
    int32_t rolloff_from_decon;
    int32_t keep_input;
} CropTaskOptions;

typedef struct ProjectionTaskOptions {
    int32_t method;  // 0 "Sum", 1 "Average", 2 "MaxIntensity"
    int32_t autoscale;
} ProjectionTaskOptions;

typedef struct VolumeTaskOptions {
    int32_t method;  // 0 "Additive", 1 "MaxIntensity", 2 "Progressive", 3 "VolPack"
    int32_t num_frames;
    int32_t autoscale;
    int32_t progressive_threshold;
    int32_t rotation_style;  // index into the seven styles, 3 "180 Around Y"
    float dx, dy, dz;
} VolumeTaskOptions;

typedef struct StitchTaskOptions {
    char log_file[256];
    float reduction;
    float rotation;
    int32_t do_montage;
    int32_t montage_rows;
    int32_t montage_cols;
    float pix_size_adj;
    int32_t interp;      // 0 "Nearest Neighbor", 1 "Bilinear"
    int32_t style;       // 0 "Automatic", 1 "By Time", 2 "By Z"
    int32_t x_polarity;  // 0 "+", 1 "-"
    int32_t y_polarity;
    float x_factor;
    float y_factor;
    int32_t do_connect;
    int32_t do_flatten;
    int32_t do_bright_removal;
    float bright_intensity;
    float bright_slope;
} StitchTaskOptions;

typedef struct ExportTaskOptions {
    char custom_dir[256];
    int32_t custom_dir_on;
    int32_t export_type;  // 0 "TIFF Images", 1 "Quicktime Movie", 2 "AVI Movie"
    int32_t tiff_type;    // 0 "8-Bit Grey", 1 "16-bit Grey", 2 "32-bit Grey", 3 "24-bit RGB"
    int32_t dazu_naming;
    float movie_fps;
    int32_t movie_quality;
    int32_t movie_annotations;
    int32_t movie_scalebar;
    int32_t anim_style;  // 0 "Forward", 1 "Backward", 2 "Forward and Back"
} ExportTaskOptions;

typedef struct WDSTaskOptions {
    char host[256];
    char user[256];
    char credential[256];
    char project[256];
    char dataset[256];
    char category_group[256];
    char category[256];
    char annotation[256];
} WDSTaskOptions;

typedef struct CustomTaskOptions {
    char arguments[100];
} CustomTaskOptions;

// The engine's method code of a DeconTaskMethod: Ratio 2, Enhanced Ratio 4,
// Additive 1, Enhanced Additive 3.
int iDeconMethodCode(int method);

// ---- the chain ----
// Frees the link's options, stores the kind, marks the link in use, sets its
// program names and gives it a fresh option record with the defaults.
void vSetChainLinkTask(TaskLink* link, int kind);
// Frees every link's options and marks every link unused.
void vClearTaskChain(void);
// The number of links in the chain.
int iGetTaskChainLength(void);

// Writes the chain file; 0, or -1 when it cannot be opened.
int iWriteTaskChainFile(const char* path);
// Reads a chain file; 0, or -1 (after a warning; chain unchanged) when it
// cannot be opened.
int iLoadTaskChain(const char* path);
// "Save Chain", "Open Chain" and "Open Last" actions.
void vSaveTaskChain(void);
void vOpenTaskChain(void);
void vOpenLastTaskChain(void);

// ---- run options (settings TASK_BUILDER_NUM_CPUS, TASK_BUILDER_AUTO_RUN_QUEUE,
// TASK_BUILDER_RUN_NICE, read on first use) ----
typedef struct TaskRunOptions {
    int32_t max_cpus;
    int32_t auto_run_queue;
    int32_t run_nice;
    int32_t copy_inputs;
    char copy_destination[256];  // ends in "/"
} TaskRunOptions;

TaskRunOptions* psGetTaskRunOptions(void);
// Sets "Automatically Run the Queue".
void vSetAutoRunQueue(int on);

// ---- task command files ----
// Checks the chain before any script is written: kinds not available in
// this build, a Correction with every option off, a Custom Executable that
// is not last, a Save to WDS without its fields. 0, or -1 after a warning.
int iCheckTaskChainForSubmission(void);

// Writes, closes and makes executable (0700) the task command file of one
// input. *ask_overwrite is the "ask before overwrite" flag, cleared by
// "Yes To All". 0 and the script's path in `script` (size bytes); -1 after
// a warning (no script left), or when the user cancelled.
int iWriteTaskCommandFile(const char* input, int* ask_overwrite, char* script, size_t size);

// Single-quotes a text for bash (' as '\''); 0, or -1 when it does not fit.
int iShellQuote(const char* text, char* out, size_t size);

#ifdef __cplusplus
}
#endif
