// The task chain: links, option records with their defaults, the chain
// file and its actions, and the run options of queued jobs.

#include "postprocess/task_chain.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "formkit/formkit.h"
#include "imwin/output_file.hpp"
#include "imwin/session.h"
#include "messages.hpp"
#include "task_internal.hpp"
#include "postprocess/task_builder.h"
#include "postprocess/vorta_utils.h"

extern "C" {

// Indexed by task kind. The names label the menu and also head the blocks of the chain file, where
// iLoadTaskChain compares them exactly, so a changed name makes blocks saved under the old one be
// skipped.
const char* const gcTaskNames[TASK_KIND_COUNT] = {"Deconvolution",
                                                  "Correction",
                                                  "Chromatic Correction",
                                                  "Vorta SI Reconstruction",
                                                  "Vorta Align Image",
                                                  "Crop Image",
                                                  "Quick Projection",
                                                  "Volume Rendering",
                                                  "Stitch",
                                                  "Export As...",
                                                  "Save to WDS",
                                                  "Custom Executable"};

// Links in use are expected to lie together from index 0: iGetTaskChainLength and the panel both
// stop at the first unused one. Each link owns its options record, which is allocated by
// new_options and freed by vSetChainLinkTask or vClearTaskChain.
TaskLink gsChainLinks[TASK_CHAIN_LINKS];
int giLastNumBorderRolloffPixels = -1;
}

namespace {

// Names of the options chosen from a list, in their stored order.
const char* const kDeconMethods[] = {"Ratio (conservative)", "Enhanced Ratio (aggressive)",
                                     "Additive", "Enhanced Additive", nullptr};
// As in the other lists, the position is the value kept in the option record, so "Each Z" is 1,
// while the name is what the chain file holds. Reordering changes the meaning of stored numbers,
// renaming breaks saved files, and the closing null ends the searches.
const char* const kEqualize[] = {"None", "Each Z", "All Z", nullptr};
const char* const kApodizeOut[] = {"None", "Standard", "Triangle", nullptr};
const char* const kAlignMethods[] = {"Align Image", "Legacy Shift and Rotate",
                                     "Legacy Image Registration", nullptr};
const char* const kProjectionMethods[] = {"Sum", "Average", "MaxIntensity", nullptr};
const char* const kVolumeMethods[] = {"Additive", "MaxIntensity", "Progressive", "VolPack",
                                      nullptr};
const char* const kRotationStyles[] = {"360 Around X", "180 Around X", "360 Around Y",
                                       "180 Around Y", "Around /",     "Around \\",
                                       "Custom",       nullptr};
const char* const kInterp[] = {"Nearest Neighbor", "Bilinear", nullptr};
const char* const kStitchStyles[] = {"Automatic", "By Time", "By Z", nullptr};
const char* const kExportTypes[] = {"TIFF Images", "Quicktime Movie", "AVI Movie", nullptr};
const char* const kTiffTypes[] = {"8-Bit Grey", "16-bit Grey", "32-bit Grey", "24-bit RGB",
                                  nullptr};
const char* const kAnimStyles[] = {"Forward", "Backward", "Forward and Back", nullptr};

// An index outside the list gives the first name, so a bad value in a record still yields a line
// that can be read back: 7 in kEqualize is written as "None".
const char* name_of(const char* const* list, int index) {
    for (int i = 0; list[i]; ++i)
        if (i == index) return list[i];
    return list[0];
}

// The index of a name in a list, or -1.
int index_of(const char* const* list, const char* name) {
    // The comparison is exact, case included, so "each z" does not match "Each Z".
    for (int i = 0; list[i]; ++i)
        if (std::strcmp(list[i], name) == 0) return i;
    return -1;
}

// v has no starting value, so IWGetConfigInt2 is relied on to fill it whether or not the key is
// set. float_setting works in the same way.
int int_setting(const char* key, int fallback) {
    int v;
    IWGetConfigInt2(key, &v, fallback);
    return v;
}

// The boolean setting; the fallback when unset or not a boolean word.
int bool_setting(const char* key, int fallback) {
    int v = fallback;
    IWGetConfigBoolean2(key, &v, fallback);
    return v;
}

float float_setting(const char* key, float fallback) {
    float v;
    IWGetConfigFloat2(key, &v, fallback);
    return v;
}

// A null text becomes an empty string, which lets results of IWGetConfig be passed straight in.
// Longer text is cut and still terminated.
void copy_text(char* out, size_t size, const char* text) {
    std::snprintf(out, size, "%s", text ? text : "");
}

// Case does not matter in the setting. An unset or unknown word falls through to the enhanced
// ratio method.
int decon_method_default() {
    const char* name = IWGetConfig("LV_DECON_DEFAULT_METHOD");
    if (name) {
        if (!strcasecmp(name, "ratio")) return DECON_TASK_RATIO;
        if (!strcasecmp(name, "enhancedratio")) return DECON_TASK_ENHANCED_RATIO;
        if (!strcasecmp(name, "additive")) return DECON_TASK_ADDITIVE;
        if (!strcasecmp(name, "enhancedadditive")) return DECON_TASK_ENHANCED_ADDITIVE;
    }
    return DECON_TASK_ENHANCED_RATIO;
}

// Returns 0 for a positive and 1 for a negative stage direction. The plus sign is looked for
// first, so text holding both signs counts as positive. An unset key or text without a sign is
// reported on stderr and also counts as positive.
int polarity_default(const char* key, char axis) {
    const char* text = IWGetConfig(key);
    if (text && std::strchr(text, '+')) return 0;
    if (text && std::strchr(text, '-')) return 1;
    std::fprintf(stderr, "Invalid %c stage polarity in configuration.\n", axis);
    return 0;
}

// Makes the default options of a kind, mixing fixed values with those from the configuration,
// which is read anew at each call. calloc zeroes the record, so a field not named in a case starts
// at 0 or as empty text. The caller owns the result and releases it with free; an unknown kind
// gives null.
void* new_options(int kind) {
    switch (kind) {
        case TASK_DECONVOLUTION: {
            auto* o = static_cast<DeconTaskOptions*>(calloc(1, sizeof(DeconTaskOptions)));
            o->auto_otf = 1;
            // The method is stored as a DECON_TASK_ value, the one iDeconMethodCode translates,
            // and write_block uses it as an index into kDeconMethods.
            o->method = decon_method_default();
            o->num_cycles = int_setting("LV_DECON_NO_CYCLES", 10);
            o->save_float = bool_setting("LV_DECON_SAVE_FLOAT", 0);
            o->do_corr = 1;
            o->do_norm = 1;
            o->do_bleach = o->do_zline = o->do_zsmooth = 1;
            o->use_photosensor = bool_setting("CORRECT_USE_PHOTOSENSOR", 1);
            o->cam_offset = int_setting("CAMERA_INTENSITY_OFFSET", 50);
            o->smooth[0] = 0.15f;
            o->smooth[1] = 0.8f;
            o->nsmod = 5;
            o->wiener = 0.9f;
            o->prefilter[0] = 0.2f;
            o->prefilter[1] = 0.05f;
            o->scale = 1.0f;
            return o;
        }
        case TASK_CORRECTION: {
            auto* o = static_cast<CorrectionTaskOptions*>(calloc(1, sizeof(CorrectionTaskOptions)));
            o->do_norm = 1;
            o->use_photosensor = bool_setting("CORRECT_USE_PHOTOSENSOR", 1);
            o->do_bleach = o->do_zline = o->do_zsmooth = 1;
            o->cam_offset = int_setting("CAMERA_INTENSITY_OFFSET", 50);
            return o;
        }
        case TASK_CHROMATIC_CORRECTION: {
            auto* o = static_cast<ChromaticTaskOptions*>(calloc(1, sizeof(ChromaticTaskOptions)));
            int n = 0;
            // Tries one key for each wavelength from 200 to 799 and keeps the first ten found, in
            // rising order. If CHROM_CORRECT_528 is 0.15 and CHROM_CORRECT_617 is -0.2, slot 0
            // gets 528 with 0.15 and slot 1 gets 617 with -0.2. Slots left at wavelength 0 count
            // as empty in write_block.
            for (int w = 200; w <= 799 && n < 10; ++w) {
                char key[32];
                std::snprintf(key, sizeof key, "CHROM_CORRECT_%d", w);
                float v;
                // A stored value of -999 is treated like an unset key and takes up no slot.
                if (IWGetConfigFloat(key, &v) && v != -999.0f) {
                    o->wavelength[n] = w;
                    o->zoffset[n] = v;
                    ++n;
                }
            }
            return o;
        }
        case TASK_SI_RECONSTRUCTION: {
            auto* o = static_cast<SIReconTaskOptions*>(calloc(1, sizeof(SIReconTaskOptions)));
            copy_text(o->otf_3beam, sizeof o->otf_3beam, IWGetConfig("VORTA_BASE_OTF"));
            // Copied from the record and not from the configuration, so otf_3beam has to be filled
            // first.
            copy_text(o->base_otf, sizeof o->base_otf, o->otf_3beam);
            copy_text(o->otf_2beam, sizeof o->otf_2beam, IWGetConfig("VORTA_BASE_2BEAM_OTF"));
            copy_text(o->otf_tirf, sizeof o->otf_tirf, IWGetConfig("VORTA_BASE_2BEAM_TIRF_OTF"));
            o->per_channel_otfs = bool_setting("VORTA_CHANNEL_SPECIFIC_OTF", 1);
            o->use_k0_defaults = bool_setting("VORTA_USE_k0_DEFAULTS", 0);
            // The three default angles act as fallbacks one by one, so setting just one of the
            // direction keys replaces that angle and leaves the other two.
            float k0[3];
            vGetDefaultK0Angles(k0);
            o->k0[0] = float_setting("VORTA_BASE_k0_DIR_1", k0[0]);
            o->k0[1] = float_setting("VORTA_BASE_k0_DIR_2", k0[1]);
            o->k0[2] = float_setting("VORTA_BASE_k0_DIR_3", k0[2]);
            o->per_channel_k0 = bool_setting("VORTA_CHANNEL_SPECIFIC_k0", 1);
            o->background = float_setting("VORTA_BACKGROUND_INTENSITY", 65.0f);
            o->linespacing = fGetBaseLineSpacing();
            o->wiener = float_setting("VORTA_WIENER_FILTER", 0.001f);
            // An index into kEqualize, here "Each Z". Likewise the 2 in output_apodize stands for
            // "Triangle" in kApodizeOut.
            o->equalize = 1;
            o->discard_negatives = bool_setting("VORTA_DO_NEGATIVE_DISCARD", 1);
            o->input_apodize_pixels = 4;
            o->output_apodize = 2;
            o->drift_fix = bool_setting("LV_SI_DO_DRIFT_FIX", 1);
            o->drift_channel = int_setting("LV_SI_DRIFT_CHANNEL", 1);
            o->refine_k0 = bool_setting("VORTA_REFINE_k0_TIME_LAPSE", 0);
            o->recalc_repeats = 1;
            return o;
        }
        case TASK_ALIGN_IMAGE: {
            auto* o = static_cast<AlignTaskOptions*>(calloc(1, sizeof(AlignTaskOptions)));
            o->method = int_setting("VORTA_ALIGN_METHOD", 0);
            // The limits follow the three names of kAlignMethods, so a number from the
            // configuration outside 0 to 2 falls back to "Align Image".
            if (o->method < 0 || o->method > 2) o->method = 0;
            o->auto_param_file = 1;
            o->z_alignment = bool_setting("VORTA_ALIGN_DO_Z", 1);
            return o;
        }
        case TASK_CROP: {
            auto* o = static_cast<CropTaskOptions*>(calloc(1, sizeof(CropTaskOptions)));
            o->rolloff_from_decon = 1;
            return o;
        }
        case TASK_QUICK_PROJECTION: {
            auto* o = static_cast<ProjectionTaskOptions*>(calloc(1, sizeof(ProjectionTaskOptions)));
            // Position 2 in kProjectionMethods, "MaxIntensity". In kVolumeMethods that same name
            // is at position 1, so the numbers of the two tasks cannot be exchanged.
            o->method = 2;
            return o;
        }
        case TASK_VOLUME_RENDERING: {
            auto* o = static_cast<VolumeTaskOptions*>(calloc(1, sizeof(VolumeTaskOptions)));
            o->method = 1;
            o->num_frames = 15;
            o->autoscale = 1;
            o->progressive_threshold = 20;
            // Position 3 in kRotationStyles, "180 Around Y".
            o->rotation_style = 3;
            o->dx = o->dy = o->dz = -1.0f;
            return o;
        }
        case TASK_STITCH: {
            auto* o = static_cast<StitchTaskOptions*>(calloc(1, sizeof(StitchTaskOptions)));
            o->reduction = 1.0f;
            o->rotation = float_setting("STITCH_ROTATION_DEGREES", 0.0f);
            o->pix_size_adj = 1.0f;
            o->x_polarity = polarity_default("X_STAGE_POLARITY", 'X');
            o->y_polarity = polarity_default("Y_STAGE_POLARITY", 'Y');
            // The factors repeat the polarity as a sign: polarity 0 gives 1 and polarity 1 gives
            // -1. read_option derives them again when a file changes the polarity, and the two
            // must be kept in step.
            o->x_factor = o->x_polarity ? -1.0f : 1.0f;
            o->y_factor = o->y_polarity ? -1.0f : 1.0f;
            o->do_connect = 1;
            o->bright_intensity = float_setting("STITCH_HOT_INTENSITY", 500.0f);
            o->bright_slope = float_setting("STITCH_HOT_SLOPE", 2.0f);
            return o;
        }
        case TASK_EXPORT: {
            auto* o = static_cast<ExportTaskOptions*>(calloc(1, sizeof(ExportTaskOptions)));
            // custom_dir_on is still 0 from calloc, so this text is not written to a chain file
            // until the custom folder is switched on.
            copy_text(o->custom_dir, sizeof o->custom_dir, "[Auto]");
            o->tiff_type = 1;
            o->movie_fps = 5.0f;
            o->movie_quality = 95;
            o->movie_annotations = 1;
            o->movie_scalebar = 1;
            return o;
        }
        case TASK_SAVE_TO_WDS:
            return calloc(1, sizeof(WDSTaskOptions));
        case TASK_CUSTOM_EXECUTABLE:
            return calloc(1, sizeof(CustomTaskOptions));
        // The option record stays null for an unknown kind, which iGetTaskChainLength takes as the
        // end of the chain.
        default:
            return nullptr;
    }
}

// ---- the chain file ----

void write_block(FILE* f, const TaskLink& link) {
    // A block is a "#LINK" line with the task name, one "KEY value" line for each option, and a
    // closing "#". The kind must be a valid index into gcTaskNames and the options must belong to
    // that kind, since the casts below rely on it. A key added here needs its partner in
    // read_option, or it is ignored on loading.
    std::fprintf(f, "#LINK %s\n", gcTaskNames[link.kind]);
    switch (link.kind) {
        case TASK_DECONVOLUTION: {
            auto* o = static_cast<DeconTaskOptions*>(link.options);
            std::fprintf(f, "AUTO_OTF %d\n", o->auto_otf);
            // Left out while the OTF is chosen automatically, so a file name still held in the
            // record does not survive saving in that case.
            if (!o->auto_otf && o->otf_file[0]) std::fprintf(f, "OTF_FILE %s\n", o->otf_file);
            std::fprintf(f, "METHOD %s\n", name_of(kDeconMethods, o->method));
            std::fprintf(f, "NUM_CYCLES %d\n", o->num_cycles);
            std::fprintf(f, "SAVE_FLOATING_POINT %d\n", o->save_float);
            std::fprintf(f, "DO_CORR %d\n", o->do_corr);
            // With the correction off, these two lines are missing from the file, and a loaded
            // link has the defaults from new_options for them.
            if (o->do_corr) {
                std::fprintf(f, "DO_NORM %d\n", o->do_norm);
                std::fprintf(f, "DO_PHOTOSENSOR %d\n", o->use_photosensor);
            }
            std::fprintf(f, "CAM_OFFSET %d\n", o->cam_offset);
            std::fprintf(f, "DECON_PROJECTIONS %d\n", o->decon_projections);
            break;
        }
        case TASK_CORRECTION: {
            auto* o = static_cast<CorrectionTaskOptions*>(link.options);
            std::fprintf(f,
                         "DO_NORM %d\nDO_PHOTOSENSOR %d\nDO_BLEACH_CORR %d\nDO_Z_REPLACE %d\n"
                         "DO_Z_SMOOTH %d\nCAM_OFFSET %d\n",
                         o->do_norm, o->use_photosensor, o->do_bleach, o->do_zline, o->do_zsmooth,
                         o->cam_offset);
            break;
        }
        case TASK_CHROMATIC_CORRECTION: {
            auto* o = static_cast<ChromaticTaskOptions*>(link.options);
            // All ten slots are looked at and the empty ones passed over. read_option fills slots
            // from 0 up, so a gap between channels is closed after saving and loading.
            for (int i = 0; i < 10; ++i)
                if (o->wavelength[i] != 0)
                    std::fprintf(f, "CHANNEL %d %.4f\n", o->wavelength[i], o->zoffset[i]);
            break;
        }
        case TASK_SI_RECONSTRUCTION: {
            auto* o = static_cast<SIReconTaskOptions*>(link.options);
            std::fprintf(f, "BASE_OTF %s\nBASE_3BEAM_OTF %s\nBASE_2BEAM_OTF %s\nBASE_TIRF_OTF %s\n",
                         o->base_otf, o->otf_3beam, o->otf_2beam, o->otf_tirf);
            std::fprintf(f,
                         "PER_CHANNEL_OTFS %d\nPER_CHANNEL_K0 %d\nPER_CHANNEL_WFILTERS %d\n"
                         "PER_CHANNEL_BKG %d\nUSE_K0_DEFAULTS %d\n",
                         o->per_channel_otfs, o->per_channel_k0, o->per_channel_wfilters,
                         o->per_channel_bkg, o->use_k0_defaults);
            // Fixed decimals round what is saved: a Wiener value of 0.00123 is written as 0.0012
            // and loads as that.
            std::fprintf(f, "BACKGROUND_INTENSITY %.2f\nLINESPACING %.4f\nWIENERFILTER %.4f\n",
                         o->background, o->linespacing, o->wiener);
            std::fprintf(f, "EQUALIZE %s\n", name_of(kEqualize, o->equalize));
            std::fprintf(f,
                         "DO_NEGATIVE_SHIFT %d\nDO_DISCARD_NEGATIVES %d\nSKIP_APODIZE_INPUT %d\n"
                         "INPUT_APODIZE_PIXELS %d\n",
                         o->negative_shift, o->discard_negatives, o->skip_apodize_input,
                         o->input_apodize_pixels);
            // Written by name and not by number, as with the other list options, so that set_name
            // can match it on loading.
            std::fprintf(f, "OUTPUT_APODIZE_METHOD %s\n", name_of(kApodizeOut, o->output_apodize));
            std::fprintf(f,
                         "DO_DRIFT_FIX %d\nDRIFT_FIX_CHANNEL %d\nSKIP_K0_SEARCH %d\n"
                         "REFINE_K0_TIME_LAPSE %d\nRECALC_ARRAY_REPEATS %d\nFORCE_MOD_AMP %d\n"
                         "MOD_AMP_FACTORS %.4f %.4f\n",
                         o->drift_fix, o->drift_channel, o->skip_k0_search, o->refine_k0,
                         o->recalc_repeats, o->force_mod_amp, o->mod_amp[0], o->mod_amp[1]);
            break;
        }
        case TASK_ALIGN_IMAGE: {
            auto* o = static_cast<AlignTaskOptions*>(link.options);
            std::fprintf(f, "METHOD %s\nPARAM_FILE %s\nAUTO_PARAM_FILE %d\nDO_Z_ALIGNMENT %d\n",
                         name_of(kAlignMethods, o->method), o->param_file, o->auto_param_file,
                         o->z_alignment);
            break;
        }
        case TASK_CROP: {
            auto* o = static_cast<CropTaskOptions*>(link.options);
            std::fprintf(f, "KEEPINPUT %d\nCROPROLLOFF %d\nNUMPIXELS %d\n", o->keep_input,
                         o->rolloff_from_decon, o->num_pixels);
            break;
        }
        case TASK_QUICK_PROJECTION: {
            auto* o = static_cast<ProjectionTaskOptions*>(link.options);
            std::fprintf(f, "METHOD %s\nAUTOSCALE %d\n", name_of(kProjectionMethods, o->method),
                         o->autoscale);
            break;
        }
        case TASK_VOLUME_RENDERING: {
            auto* o = static_cast<VolumeTaskOptions*>(link.options);
            std::fprintf(f,
                         "METHOD %s\nNUM_FRAMES %d\nAUTOSCALE %d\nPROGRESSIVE_THRESHOLD %d\n"
                         "ROTATION_STYLE %s\nDX %f\nDY %f\nDZ %f\n",
                         name_of(kVolumeMethods, o->method), o->num_frames, o->autoscale,
                         o->progressive_threshold, name_of(kRotationStyles, o->rotation_style),
                         o->dx, o->dy, o->dz);
            break;
        }
        case TASK_STITCH: {
            auto* o = static_cast<StitchTaskOptions*>(link.options);
            // The sign factors are not written, as they follow from the two polarities.
            std::fprintf(f,
                         "STYLE %s\nX_STAGE_POLARITY %d\nY_STAGE_POLARITY %d\nINTERP_METHOD %s\n",
                         name_of(kStitchStyles, o->style), o->x_polarity, o->y_polarity,
                         name_of(kInterp, o->interp));
            std::fprintf(f,
                         "REDUCTION %f\nROTATION %f\nPIX_SIZE_ADJ %f\nDO_MONTAGE %d\n"
                         "MONTAGE_ROWS %d\nMONTAGE_COLS %d\nDO_CONNECT %d\nDO_FLATTEN %d\n"
                         "DO_BRIGHT_PIX_REMOVAL %d\nBRIGHT_PIX_INTEN_THRESHOLD %f\n"
                         "BRIGHT_PIX_SLOPE_THRESHOLD %f\n",
                         o->reduction, o->rotation, o->pix_size_adj, o->do_montage, o->montage_rows,
                         o->montage_cols, o->do_connect, o->do_flatten, o->do_bright_removal,
                         o->bright_intensity, o->bright_slope);
            break;
        }
        case TASK_EXPORT: {
            auto* o = static_cast<ExportTaskOptions*>(link.options);
            // This line also carries the switch itself: read_option turns custom_dir_on on when it
            // meets the key, so the line must be absent when the switch is off.
            if (o->custom_dir_on && o->custom_dir[0])
                std::fprintf(f, "CUSTOM_DIR %s\n", o->custom_dir);
            std::fprintf(f, "EXPORT_TYPE %s\nTIFF_TYPE %s\nUSE_DAZU_NAMING %d\nMOVIE_FPS %f\n",
                         name_of(kExportTypes, o->export_type), name_of(kTiffTypes, o->tiff_type),
                         o->dazu_naming, o->movie_fps);
            std::fprintf(f,
                         "MOVIE_QUALITY %d\nMOVIE_ANNOTATIONS %d\nMOVIE_SCALEBAR %d\n"
                         "MOVIE_ANIM_STYLE %s\n",
                         o->movie_quality, o->movie_annotations, o->movie_scalebar,
                         name_of(kAnimStyles, o->anim_style));
            break;
        }
        default:
            break;
    }
    // The closing line makes iLoadTaskChain leave the block; what follows is skipped until the
    // next "#LINK" line.
    std::fputs("#\n", f);
}

// Text that does not begin with a number gives 0, and what follows a number is ignored, so "12abc"
// gives 12. set_float behaves alike.
void set_int(int32_t* field, const std::string& value) {
    *field = static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 10));
}

void set_float(float* field, const std::string& value) {
    *field = std::strtof(value.c_str(), nullptr);
}

// Removes white space at both ends and keeps it inside, as names like "Each Z" need. A string of
// nothing but blanks becomes empty.
std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// An overlong value is cut to the field; what the cut leaves at its end as
// white space goes too, as a read of the saved line would drop it.
void set_text(char* field, const std::string& value) {
    // The size is fixed here, so each field passed in must have at least 256 bytes: 255 characters
    // and the terminator.
    std::snprintf(field, 256, "%s", trim(value.substr(0, 255)).c_str());
}

// A name that is not in the list leaves the field unchanged, so the link keeps the default that
// vSetChainLinkTask gave it.
void set_name(int32_t* field, const char* const* list, const std::string& value) {
    int i = index_of(list, value.c_str());
    if (i >= 0) *field = i;
}

// Applies one option line of a block; unknown keys are ignored.
void read_option(TaskLink& link, const std::string& key, const std::string& value, int& channels) {
    // The record is already filled with defaults when the first line arrives, so each line
    // overrides one setting and a file may leave out the rest. channels is owned by the caller,
    // because the position of the next CHANNEL line has to be remembered between calls.
    auto is = [&](const char* k) { return key == k; };
    switch (link.kind) {
        case TASK_DECONVOLUTION: {
            auto* o = static_cast<DeconTaskOptions*>(link.options);
            if (is("AUTO_OTF"))
                set_int(&o->auto_otf, value);
            else if (is("OTF_FILE"))
                set_text(o->otf_file, value);
            else if (is("METHOD"))
                set_name(&o->method, kDeconMethods, value);
            else if (is("NUM_CYCLES"))
                set_int(&o->num_cycles, value);
            else if (is("SAVE_FLOATING_POINT"))
                set_int(&o->save_float, value);
            else if (is("DO_CORR"))
                set_int(&o->do_corr, value);
            else if (is("DO_NORM"))
                set_int(&o->do_norm, value);
            else if (is("DO_PHOTOSENSOR"))
                set_int(&o->use_photosensor, value);
            else if (is("CAM_OFFSET"))
                set_int(&o->cam_offset, value);
            else if (is("DECON_PROJECTIONS"))
                set_int(&o->decon_projections, value);
            break;
        }
        case TASK_CORRECTION: {
            auto* o = static_cast<CorrectionTaskOptions*>(link.options);
            if (is("DO_NORM"))
                set_int(&o->do_norm, value);
            else if (is("DO_PHOTOSENSOR"))
                set_int(&o->use_photosensor, value);
            else if (is("DO_BLEACH_CORR"))
                set_int(&o->do_bleach, value);
            else if (is("DO_Z_REPLACE"))
                set_int(&o->do_zline, value);
            else if (is("DO_Z_SMOOTH"))
                set_int(&o->do_zsmooth, value);
            else if (is("CAM_OFFSET"))
                set_int(&o->cam_offset, value);
            break;
        }
        case TASK_CHROMATIC_CORRECTION: {
            auto* o = static_cast<ChromaticTaskOptions*>(link.options);
            int w;
            float z;
            // Both numbers must be read before a slot is used, and lines after the tenth are
            // dropped. "CHANNEL 528 0.1500" as the first such line stores 528 and 0.15 in slot 0
            // and raises the counter to 1.
            if (is("CHANNEL") && channels < 10 &&
                std::sscanf(value.c_str(), "%d %f", &w, &z) == 2) {
                o->wavelength[channels] = w;
                o->zoffset[channels] = z;
                ++channels;
            }
            break;
        }
        case TASK_SI_RECONSTRUCTION: {
            auto* o = static_cast<SIReconTaskOptions*>(link.options);
            if (is("BASE_OTF"))
                set_text(o->base_otf, value);
            else if (is("BASE_3BEAM_OTF"))
                set_text(o->otf_3beam, value);
            else if (is("BASE_2BEAM_OTF"))
                set_text(o->otf_2beam, value);
            else if (is("BASE_TIRF_OTF"))
                set_text(o->otf_tirf, value);
            else if (is("PER_CHANNEL_OTFS"))
                set_int(&o->per_channel_otfs, value);
            else if (is("PER_CHANNEL_K0"))
                set_int(&o->per_channel_k0, value);
            else if (is("PER_CHANNEL_WFILTERS"))
                set_int(&o->per_channel_wfilters, value);
            else if (is("PER_CHANNEL_BKG"))
                set_int(&o->per_channel_bkg, value);
            else if (is("USE_K0_DEFAULTS"))
                set_int(&o->use_k0_defaults, value);
            else if (is("BACKGROUND_INTENSITY"))
                set_float(&o->background, value);
            else if (is("LINESPACING"))
                set_float(&o->linespacing, value);
            else if (is("WIENERFILTER"))
                set_float(&o->wiener, value);
            else if (is("EQUALIZE"))
                set_name(&o->equalize, kEqualize, value);
            else if (is("DO_NEGATIVE_SHIFT"))
                set_int(&o->negative_shift, value);
            else if (is("DO_DISCARD_NEGATIVES"))
                set_int(&o->discard_negatives, value);
            else if (is("SKIP_APODIZE_INPUT"))
                set_int(&o->skip_apodize_input, value);
            else if (is("INPUT_APODIZE_PIXELS"))
                set_int(&o->input_apodize_pixels, value);
            else if (is("OUTPUT_APODIZE_METHOD"))
                set_name(&o->output_apodize, kApodizeOut, value);
            else if (is("DO_DRIFT_FIX"))
                set_int(&o->drift_fix, value);
            else if (is("DRIFT_FIX_CHANNEL"))
                set_int(&o->drift_channel, value);
            else if (is("SKIP_K0_SEARCH"))
                set_int(&o->skip_k0_search, value);
            else if (is("REFINE_K0_TIME_LAPSE"))
                set_int(&o->refine_k0, value);
            else if (is("RECALC_ARRAY_REPEATS"))
                set_int(&o->recalc_repeats, value);
            else if (is("FORCE_MOD_AMP"))
                set_int(&o->force_mod_amp, value);
            else if (is("MOD_AMP_FACTORS"))
                std::sscanf(value.c_str(), "%f %f", &o->mod_amp[0], &o->mod_amp[1]);
            break;
        }
        case TASK_ALIGN_IMAGE: {
            auto* o = static_cast<AlignTaskOptions*>(link.options);
            if (is("METHOD"))
                set_name(&o->method, kAlignMethods, value);
            else if (is("PARAM_FILE"))
                set_text(o->param_file, value);
            else if (is("AUTO_PARAM_FILE"))
                set_int(&o->auto_param_file, value);
            else if (is("DO_Z_ALIGNMENT"))
                set_int(&o->z_alignment, value);
            break;
        }
        case TASK_CROP: {
            auto* o = static_cast<CropTaskOptions*>(link.options);
            if (is("KEEPINPUT"))
                set_int(&o->keep_input, value);
            else if (is("CROPROLLOFF"))
                set_int(&o->rolloff_from_decon, value);
            else if (is("NUMPIXELS"))
                set_int(&o->num_pixels, value);
            break;
        }
        case TASK_QUICK_PROJECTION: {
            auto* o = static_cast<ProjectionTaskOptions*>(link.options);
            if (is("METHOD"))
                set_name(&o->method, kProjectionMethods, value);
            else if (is("AUTOSCALE"))
                set_int(&o->autoscale, value);
            break;
        }
        case TASK_VOLUME_RENDERING: {
            auto* o = static_cast<VolumeTaskOptions*>(link.options);
            if (is("METHOD"))
                set_name(&o->method, kVolumeMethods, value);
            else if (is("NUM_FRAMES"))
                set_int(&o->num_frames, value);
            else if (is("AUTOSCALE"))
                set_int(&o->autoscale, value);
            else if (is("PROGRESSIVE_THRESHOLD"))
                set_int(&o->progressive_threshold, value);
            else if (is("ROTATION_STYLE"))
                set_name(&o->rotation_style, kRotationStyles, value);
            else if (is("DX"))
                set_float(&o->dx, value);
            else if (is("DY"))
                set_float(&o->dy, value);
            else if (is("DZ"))
                set_float(&o->dz, value);
            break;
        }
        case TASK_STITCH: {
            auto* o = static_cast<StitchTaskOptions*>(link.options);
            if (is("STYLE"))
                set_name(&o->style, kStitchStyles, value);
            else if (is("X_STAGE_POLARITY")) {
                // The factor is set right after the polarity it depends on. Any value other than 0
                // gives -1, so "X_STAGE_POLARITY 1" leads to x_factor = -1.
                set_int(&o->x_polarity, value);
                o->x_factor = o->x_polarity ? -1.0f : 1.0f;
            } else if (is("Y_STAGE_POLARITY")) {
                set_int(&o->y_polarity, value);
                o->y_factor = o->y_polarity ? -1.0f : 1.0f;
            } else if (is("INTERP_METHOD"))
                set_name(&o->interp, kInterp, value);
            else if (is("REDUCTION"))
                set_float(&o->reduction, value);
            else if (is("ROTATION"))
                set_float(&o->rotation, value);
            else if (is("PIX_SIZE_ADJ"))
                set_float(&o->pix_size_adj, value);
            else if (is("DO_MONTAGE"))
                set_int(&o->do_montage, value);
            else if (is("MONTAGE_ROWS"))
                set_int(&o->montage_rows, value);
            else if (is("MONTAGE_COLS"))
                set_int(&o->montage_cols, value);
            else if (is("DO_CONNECT"))
                set_int(&o->do_connect, value);
            else if (is("DO_FLATTEN"))
                set_int(&o->do_flatten, value);
            else if (is("DO_BRIGHT_PIX_REMOVAL"))
                set_int(&o->do_bright_removal, value);
            else if (is("BRIGHT_PIX_INTEN_THRESHOLD"))
                set_float(&o->bright_intensity, value);
            else if (is("BRIGHT_PIX_SLOPE_THRESHOLD"))
                set_float(&o->bright_slope, value);
            break;
        }
        case TASK_EXPORT: {
            auto* o = static_cast<ExportTaskOptions*>(link.options);
            // The presence of the key means that a custom folder was in use, so the switch goes on
            // together with the text.
            if (is("CUSTOM_DIR")) {
                set_text(o->custom_dir, value);
                o->custom_dir_on = 1;
            } else if (is("EXPORT_TYPE"))
                set_name(&o->export_type, kExportTypes, value);
            else if (is("TIFF_TYPE"))
                set_name(&o->tiff_type, kTiffTypes, value);
            else if (is("USE_DAZU_NAMING"))
                set_int(&o->dazu_naming, value);
            else if (is("MOVIE_FPS"))
                set_float(&o->movie_fps, value);
            else if (is("MOVIE_QUALITY"))
                set_int(&o->movie_quality, value);
            else if (is("MOVIE_ANNOTATIONS"))
                set_int(&o->movie_annotations, value);
            else if (is("MOVIE_SCALEBAR"))
                set_int(&o->movie_scalebar, value);
            else if (is("MOVIE_ANIM_STYLE"))
                set_name(&o->anim_style, kAnimStyles, value);
            break;
        }
        default:
            break;
    }
}

// ---- actions ----
std::string save_folder;
// The name offered by the next save prompt. It takes over what the user typed last, before the
// extension is added.
std::string save_name = "TaskChain.tchn";
// The folder where the next file chooser starts. It is empty until a chain is first opened and
// then follows the user's choice.
std::string open_folder;

// The folder is remembered even if no file was picked. A null or empty path loads nothing and
// leaves the present chain alone.
void chain_chosen(const char* path, const char* directory, const char*, void*) {
    if (directory) open_folder = directory;
    if (path && *path) iLoadTaskChain(path);
}

// One record for the whole program. The panel's fields are bound to addresses inside it, so it is
// refilled in place and not replaced by another object.
TaskRunOptions run_options;
bool run_options_read = false;

}  // namespace

extern "C" {

// Translates the position in the method list into a separate numbering: positions for ratio,
// enhanced ratio, additive and enhanced additive become 2, 4, 1 and 3. The codes must not be used
// as list positions. An unknown method gets 4, the code of the default method.
int iDeconMethodCode(int method) {
    switch (method) {
        case DECON_TASK_RATIO:
            return 2;
        case DECON_TASK_ENHANCED_RATIO:
            return 4;
        case DECON_TASK_ADDITIVE:
            return 1;
        case DECON_TASK_ENHANCED_ADDITIVE:
            return 3;
        default:
            return 4;
    }
}

// Turns a link into a fresh one of the given kind: old options freed, in_use set, program names
// and default options filled in. It does so even if the kind stays the same, so calling it loses
// the user's settings. Pointers to the old record are invalid afterwards.
void vSetChainLinkTask(TaskLink* link, int kind) {
    // A null link or an unknown kind changes nothing. The range check also protects the programs
    // table, which is indexed by kind.
    if (!link || kind < 0 || kind >= TASK_KIND_COUNT) return;
    // Cleared straight after the release, so the link does not hold a dangling pointer during the
    // calls made before the new record is ready.
    free(link->options);
    link->options = nullptr;
    link->kind = kind;
    link->in_use = 1;
    link->program1[0] = link->program2[0] = link->program3[0] = '\0';
    // Indexed by kind in the same order as gcTaskNames. A null entry means that the link has no
    // first program, and program1 then stays empty from the reset above. Image alignment uses two
    // more programs, set below.
    static const char* const programs[TASK_KIND_COUNT] = {
        "velquor",   "evenora_c",  "zshifter",   nullptr, "chanalign",          "trimedge",
        "projquick", "volspinner", "panelweave", nullptr, "VAULTEXImporter.sh", nullptr};
    if (programs[kind]) copy_text(link->program1, sizeof link->program1, programs[kind]);
    if (kind == TASK_ALIGN_IMAGE) {
        copy_text(link->program2, sizeof link->program2, "Alignora");
        copy_text(link->program3, sizeof link->program3, "Mapwright");
    }
    if (kind == TASK_SI_RECONSTRUCTION || kind == TASK_ALIGN_IMAGE) iGetDrawerNames(nullptr);
    link->options = new_options(kind);
    // Runs last, when the link already has its new option record.
    if (kind == TASK_SI_RECONSTRUCTION) postprocess::load_k0_rows();
}

// Kind and program names stay behind, but without in_use and options a link no longer counts.
// Freeing null is harmless, so clearing an empty chain works too.
void vClearTaskChain(void) {
    for (TaskLink& link : gsChainLinks) {
        free(link.options);
        link.options = nullptr;
        link.in_use = 0;
    }
}

// Counts from the start and stops at the first link that is unused or has no options. With links
// 0, 1 and 3 in use the length is 2, and link 3 is not seen by callers that loop up to it.
int iGetTaskChainLength(void) {
    int n = 0;
    while (n < TASK_CHAIN_LINKS && gsChainLinks[n].in_use && gsChainLinks[n].options) ++n;
    return n;
}

// The chain file is published whole under its name, never through a link.
int iWriteTaskChainFile(const char* path) {
    if (!path || !*path) return -1;
    // The lambda produces the contents and writeWholeFile looks after the file itself. An empty
    // chain gives a file without blocks.
    const bool written = imwin::writeWholeFile(path, [](FILE* f) {
        const int n = iGetTaskChainLength();
        for (int i = 0; i < n; ++i) {
            const TaskLink& link = gsChainLinks[i];
            // Kinds past TASK_EXPORT are left out, as write_block has no option lines for them. A
            // saved chain can therefore be shorter than the one on the panel.
            if (link.kind >= TASK_DECONVOLUTION && link.kind <= TASK_EXPORT) write_block(f, link);
        }
        return true;
    });
    return written ? 0 : -1;
}

// Replaces the present chain with the one in the file. Returns 0 once the file could be opened,
// whatever was recognised in it, and -1 otherwise. Unknown tasks and surplus blocks are skipped
// without a message.
int iLoadTaskChain(const char* path) {
    FILE* f = path ? std::fopen(path, "r") : nullptr;
    if (!f) {
        postprocess::warn("Could not open Process Chain file %s", path ? path : "");
        return -1;
    }
    // Done after the file has been opened, so a wrong path leaves the chain as it was. The rows
    // are hidden as well, since vShowTaskBuilderRows opens rows but closes none.
    vClearTaskChain();
    vHideTaskBuilderRows();
    char buf[306];
    int blocks = 0;
    TaskLink* current = nullptr;  // the block being read, or null while skipping
    bool in_block = false;
    int channels = 0;
    while (std::fgets(buf, sizeof buf, f)) {
        std::string line = buf;
        // Without a newline the buffer held just part of the line, or the last line of the file
        // has none. In the first case the rest must be read away, or it would be taken for a new
        // line with a key of its own; in the second the loop meets the end of the file at once.
        bool whole = !line.empty() && line.back() == '\n';
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (!whole) {  // drop the rest of an overlong line
            int c;
            while ((c = std::fgetc(f)) != EOF && c != '\n') {
            }
        }
        // This test comes before the others, so a new block also starts when the closing "#" of
        // the previous one is missing.
        if (line.compare(0, 6, "#LINK ") == 0) {
            std::string name = trim(line.substr(5));
            // Stays null if the name is unknown or the chain is full. in_block is set all the
            // same, so the lines of such a block are read past without reaching read_option.
            current = nullptr;
            in_block = true;
            channels = 0;
            for (int kind = 0; kind < TASK_KIND_COUNT; ++kind) {
                if (name != gcTaskNames[kind]) continue;
                // blocks counts the accepted links, so an unknown task leaves no gap: if the
                // second of three blocks is unknown, the third goes to link 1.
                if (blocks < TASK_CHAIN_LINKS) {
                    current = &gsChainLinks[blocks++];
                    vSetChainLinkTask(current, kind);
                }
                break;
            }
            continue;
        }
        if (!in_block) continue;
        if (line == "#") {
            in_block = false;
            current = nullptr;
            continue;
        }
        // Within a block, empty lines and lines starting with "!" are passed over.
        if (!current || line.empty() || line[0] == '!') continue;
        size_t end = line.find_first_of(" \t");
        std::string key = line.substr(0, end);
        // A key without a value gives an empty string, which clears a text field and sets a number
        // to 0. For "METHOD Enhanced Additive" the key ends at index 6 and the value is "Enhanced
        // Additive", with its inner space kept.
        std::string value = end == std::string::npos ? "" : trim(line.substr(end));
        read_option(*current, key, value, channels);
    }
    std::fclose(f);
    // Comes after the last block, when the kinds are known, and opens the rows in one pass.
    vShowTaskBuilderRows();
    return 0;
}

void vSaveTaskChain(void) {
    if (save_folder.empty()) {
        const char* home = std::getenv("HOME");
        save_folder = home ? home : "";
    }
    char answer[256] = {0};
    // Any answer but 1, or an empty name, ends the save with nothing changed.
    if (WMPromptString("Processing Task Chain File:", answer, save_name.c_str()) != 1 || !answer[0])
        return;
    std::string name = answer;
    save_name = name;
    const std::string ext = ".tchn";
    // The length is tested first, because a name shorter than the extension would make the start
    // position wrap around. "run1" becomes "run1.tchn", and "run1.tchn" stays as it is.
    if (name.size() < ext.size() || name.compare(name.size() - ext.size(), ext.size(), ext) != 0)
        name += ext;
    // A name starting with a slash is used as a full path; others go below the save folder, so
    // "run1.tchn" with /home/lab gives /home/lab/run1.tchn.
    std::string path = name[0] == '/' ? name : save_folder + "/" + name;
    if (access(path.c_str(), F_OK) == 0 &&
        WMConfirm("Task Chain file %s Exists.\nDo you want to Overwrite it?", path.c_str()) != 1)
        return;
    if (iWriteTaskChainFile(path.c_str()) != 0) {
        postprocess::warn("Could not save Process Chain file %s", path.c_str());
        return;
    }
    // Recorded after a successful write, so that vOpenLastTaskChain does not point to a file that
    // failed to save.
    IWSetConfig("TASK_CHAIN_LAST_SAVED", path.c_str());
    IWSaveUserConfig();
    char info[600];
    std::snprintf(info, sizeof info, "File saved as %s", path.c_str());
    WMPostInfo(info, 4);
}

void vOpenTaskChain(void) {
    if (open_folder.empty()) {
        const char* home = std::getenv("HOME");
        open_folder = home ? home : "/";
    }
    // Returns without a chain having been picked; loading happens in chain_chosen, which the
    // chooser is given as its callback.
    WMShowFileChooser("Load Processing Task Chain", open_folder.c_str(), "*.tchn", 256, 0, nullptr,
                      0, chain_chosen, nullptr, nullptr);
}

// Does nothing if no chain was ever saved. The path is copied before use, so it no longer depends
// on the text held by the configuration.
void vOpenLastTaskChain(void) {
    const char* last = IWGetConfig("TASK_CHAIN_LAST_SAVED");
    if (!last || !*last) return;
    std::string path = last;
    if (access(path.c_str(), F_OK) != 0) {
        postprocess::warn("Could not find file %s\n", path.c_str());
        return;
    }
    iLoadTaskChain(path.c_str());
}

// Fills the options from the configuration on the first call and afterwards returns the same
// record, including changes made in between. Callers may write through the pointer, and it stays
// valid because the record is static.
TaskRunOptions* psGetTaskRunOptions(void) {
    if (!run_options_read) {
        run_options_read = true;
        long cpus = sysconf(_SC_NPROCESSORS_CONF);
        if (cpus < 1) cpus = 1;
        run_options.max_cpus = static_cast<int32_t>(cpus);
        int stored;
        // A stored limit counts if it lies from 1 to one below the CPU count; otherwise the full
        // count stands. On 8 CPUs a stored 4 gives 4, while 0 or 12 gives 8. With one CPU the key
        // is not read.
        if (cpus > 1 && IWGetConfigInt("TASK_BUILDER_NUM_CPUS", &stored) && stored >= 1 &&
            stored < cpus)
            run_options.max_cpus = stored;
        run_options.auto_run_queue = bool_setting("TASK_BUILDER_AUTO_RUN_QUEUE", 0);
        run_options.run_nice = bool_setting("TASK_BUILDER_RUN_NICE", 0);
    }
    return &run_options;
}

// Reduces any nonzero value to 1 and then redraws the toggle, if the panel exists. The value goes
// to the record first, as the toggle is redrawn from it.
void vSetAutoRunQueue(int on) {
    psGetTaskRunOptions()->auto_run_queue = on ? 1 : 0;
    postprocess::sync_auto_run_toggle();
}

}  // extern "C"

// Empties the record in place, the copy destination included, and clears the flag, so the next
// psGetTaskRunOptions reads the configuration again. Until that call, pointers handed out earlier
// see the emptied values.
void postprocess::reset_run_options() {
    run_options = TaskRunOptions{};
    run_options_read = false;
}
