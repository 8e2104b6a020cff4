// Reference images: the "REF" files beside an experiment's image files and
// the images taken into them every n-th time step.

#include "camera/reference_images.h"

#include <strings.h>

#include <algorithm>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "camera/camera_module.h"
#include "controller_client/filters.h"
#include "controller_client/laser_path.h"
#include "core/acq_helpers.h"
#include "controller_client/acq_modes.h"
#include "core/acquisition_helpers.h"
#include "core/ccd_record.h"
#include "core/image_files.h"
#include "core/image_logs.h"
#include "core/keywords.h"
#include "core/image_file_support.hpp"
#include "imwin/imfile.h"
#include "controller_client/laser_module.h"
#include "core/macro_run_state.h"
#include "toolutils/talvanutils.h"

namespace {

// vOPF_REF_com writes slot 0 and vREF_IMG2_com one slot per channel. Both hold the values at 1 or
// more, because they serve as divisors for header sizes and for the image count.
int frequency[REF_MAX_CHANNELS] = {1, 1, 1, 1, 1, 1};

void set_status(int value) {
    if (cmd_status) *cmd_status = value;
}

bool debug_on() {
    return iDebugFlag && *iDebugFlag > 0;
}

// Runs a command line; true when it succeeded. The caller's status stays.
bool run(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool run(const char* format, ...) {
    char line[KEYWORD_LINE_MAX * 2];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    // The status is preset to 1 for the sent command and put back afterwards, so a failing filter
    // or focus step does not change the status of the REF command that issued it. Success is
    // judged by the return value alone, which must be exactly 1.
    const int32_t saved = cmd_status ? *cmd_status : 1;
    if (cmd_status) *cmd_status = 1;
    const bool ok = CCDSendCommand(line, 1) == 1;
    if (cmd_status) *cmd_status = saved;
    return ok;
}

// Decides the file layout for the whole reference set: a single file under FILE_ID_REFERENCE, or
// one reference per entry of giOpenFileTable.
bool with_points() {
    return giNumOpenPoints >= 1;
}

// The largest ID among the open second-set files.
int largest_point_file_id() {
    int m = 0;
    for (int i = 0; i < giNumOpenFiles; ++i) m = std::max(m, giOpenFileTable[i]);
    return m;
}

// The reference file of the current point (or the single one).
FileInfo* current_reference_file() {
    if (!with_points()) return psFindFileInfo(FILE_ID_REFERENCE);
    if (giCurrentFile < 0 || giCurrentFile >= giNumOpenFiles) return nullptr;
    // Reference IDs start above the largest open ID, so they cannot collide with the image files.
    // With open IDs 3, 4 and 5, the file with ID 4 gets reference 5 + 4 + 1 = 10.
    // create_references and close_references compute the same sum, so the open-file table must
    // stay unchanged between opening and closing, or the lookup misses.
    return psFindFileInfo(largest_point_file_id() + giOpenFileTable[giCurrentFile] + 1);
}

int active_lens_id() {
    if (giLensIDs && giActiveLens && giNumLenses && *giActiveLens >= 0 &&
        *giActiveLens < *giNumLenses)
        return giLensIDs[*giActiveLens];
    return 0;
}

// Creates one reference file named after `image_path`; false on failure.
bool create_reference(int id, const char* image_path, int channels, bool two) {
    char path[TALVAN_NAME_SIZE] = "";
    TalvanGenerateFileName(image_path, "REF", "lv", path);
    // The channel count goes into creation only for the multi-channel form in point mode. Without
    // points that form starts with one channel and gets its real dimensions from the IMAlZWT call
    // below.
    const int file_channels = two && with_points() ? channels : 1;
    FileInfo* record =
        path[0] ? psCreateFileInfo(id, path, "new", 1, file_channels, 1, FILE_SEQUENCE_WZT)
                : nullptr;
    if (!record) {
        k3d_files::warning("Could not create Reference Image\n%s\n", image_path);
        set_status(-1);
        return false;
    }
    const int times = giNumTimes && *giNumTimes > 0 ? *giNumTimes : 1;
    // The record and the stream header receive the same Z, wavelength and time counts. Later steps
    // here, such as the IMAlWavMMM loop, rely on record->nw being the final channel count.
    if (two) {
        record->nz = 1;
        record->nw = channels;
        record->nt = times;
        IMAlZWT(record->stream, 1, channels, times, 1);
    }
    std::snprintf(record->title, sizeof record->title, "Scanora3D Reference Image");
    char titles[2 * IM_TITLE_BYTES] = {};
    std::snprintf(titles, IM_TITLE_BYTES, "%s", cGetHeaderUserLine());
    // Titles are fixed-width slots in one buffer, so the second begins at IM_TITLE_BYTES however
    // short the first is.
    std::snprintf(titles + IM_TITLE_BYTES, IM_TITLE_BYTES, "Scanora3D Reference Image");
    IMAlLab2(record->stream, titles, 0, 2);
    // An unknown pixel size, reported as zero or less, is replaced by 1.0 so the header never
    // carries a zero spacing in X and Y.
    const float pixel = fGetPixelSizeUm() > 0 ? fGetPixelSizeUm() : 1.0f;
    const float spacing[3] = {pixel, pixel, 1.0f};
    IMAlDel(record->stream, spacing);
    IMAlDat(record->stream, 100, active_lens_id(), 0, 0, 0.0f, 0.0f);
    IMAlWav(record->stream, record->nw, record->waves);
    IMAlCon(record->stream, 0);
    const int references = iGetNumRefImages();
    const int panels = std::max(iGetMacroNumPanels(), 1);
    // Only the single-channel form divides by frequency[0], because REF_IMG writes nothing on
    // skipped steps: 40 references, 2 panels and a frequency of 4 give 40 * 2 / 4 = 20. REF_IMG2
    // saves an image for a channel even when it repeats the previous one, so its counts stay
    // undivided.
    if (!two && !with_points())
        IMAlExHdrType(record->stream, 4, 1, references * panels / frequency[0]);
    else if (!two)
        IMAlExHdrSize(record->stream, 8, 32, std::max(1, times / frequency[0]));
    else if (!with_points())
        IMAlExHdrType(record->stream, 4, 1, references * panels);
    else
        IMAlExHdrType(record->stream, 4, 1, panels * times);
    ImageFileCamera camera{};
    vGetImageFileCamera(&camera);
    // No image exists yet, so each wavelength starts with a range from 0 to the camera maximum and
    // half of that as its mean.
    for (int c = 0; c < record->nw; ++c)
        IMAlWavMMM(record->stream, c, 0.0f, camera.max_value, camera.max_value / 2.0f);
    IMWrHdr2(record->stream, 1);
    if (iSaveLogFile && *iSaveLogFile) vStartReferenceLog(record);
    return true;
}

void create_references(int channels, bool two) {
    if (!with_points()) {
        if (create_reference(FILE_ID_REFERENCE, gcFileNameGlobal, channels, two)) set_status(1);
        return;
    }
    const int m = largest_point_file_id();
    for (int i = 0; i < giNumOpenFiles; ++i) {
        FileInfo* image = psFindFileInfo(giOpenFileTable[i]);
        if (!image || !create_reference(m + giOpenFileTable[i] + 1, image->path, channels, two))
            return;
    }
    // Reached only after the loop has made a reference for each open file; a failure inside
    // create_reference leaves the status at -1.
    set_status(1);
}

// Splits at commas and trims spaces, keeping empty fields so that positions stay fixed: "0.1,
// A,,2" gives "0.1", "A", "" and "2". An empty text gives one empty field, which is why callers
// test the content of the last required field as well as the size.
std::vector<std::string> fields_of(const char* text) {
    std::vector<std::string> out;
    std::string current;
    for (const char* p = text; *p; ++p) {
        if (*p == ',') {
            out.push_back(current);
            current.clear();
        } else {
            current += *p;
        }
    }
    out.push_back(current);
    for (std::string& f : out) {
        const size_t a = f.find_first_not_of(' ');
        f = a == std::string::npos ? "" : f.substr(a, f.find_last_not_of(' ') - a + 1);
    }
    return out;
}

struct Channel {
    float exposure = 0;
    std::string ex, em, nd;
    // In these indexes and in the mask below, a negative value means "leave as is": take() then
    // writes no filter index and sends no ACTSHUT.
    int em_index = -1, nd_index = -1;
    int shutter_mask = -1;
    int freq = 1;
};

// The acquisition channel named `name` (any case), or -1.
int match_channel(const std::string& name) {
    for (int i = 0; sAcqMode && i < iGetAcqModeCount(); ++i)
        if (sAcqMode[i] && !strcasecmp(sAcqMode[i]->name, name.c_str())) return i;
    return -1;
}

// Sets filters or laser and shutters for channel `c`, then takes the image.
// False after an acquisition failure (its warning shown).
bool take(const Channel& ch, int c, const char* who) {
    // Read before the FILTERS command, which may change the active excitation. Positions from
    // *nexfilter upward are lasers, and the shutters need restoring only when a laser was active
    // and a filter follows.
    const bool was_laser = actexfilter && nexfilter && *actexfilter >= *nexfilter;
    // The acquisition mode index doubles as the excitation position. With 6 filters, modes 0 to 5
    // go through FILTERS, while mode 7 becomes laser 7 - 6 = 1. The laser branch sends no FILTERS
    // command, so it stores the emission and ND positions directly.
    if (nexfilter && c < *nexfilter) {
        run("FILTERS %s,%s,%s", ch.ex.c_str(), ch.em.c_str(), ch.nd.c_str());
        if (was_laser) vRestoreShuttersAfterLaser();
    } else {
        vSelectShuttersForChannel(c);
        PKControlActivateLaser(c - (nexfilter ? *nexfilter : 0), 1, 1);
        if (actemfilter && ch.em_index >= 0) *actemfilter = ch.em_index;
        if (actndfilter && ch.nd_index >= 0) *actndfilter = ch.nd_index;
    }
    if (ch.shutter_mask >= 0) {
        run("ACTSHUT %d", ch.shutter_mask);
        // The conversion needs a writable mask and the channel is const, so it works on a copy.
        // The shutter flags are updated before UPDATEFILTERGUI so that the refresh can show them.
        int mask = ch.shutter_mask;
        iShutterMaskConvert(&mask, iExShutterActive, iNumExShutters ? *iNumExShutters : 0,
                            iEmShutterActive, iNumEmShutters ? *iNumEmShutters : 0,
                            SHUTTER_MASK_TO_FLAGS);
        run("UPDATEFILTERGUI");
    }
    // Requires a valid mode index; both callers turn away the -1 of match_channel before calling.
    // Frame counts of 0 and 1 both lead to a single exposure.
    const int frames = sAcqMode[c]->framesToAverage;
    // REF_IMG and REF_IMG2 word their traces differently.
    const bool second = std::strcmp(who, "REF_IMG2") == 0;
    if (frames < 2) {
        if (debug_on())
            std::printf(
                second ? "%s: Acquiring single frame: %s\n" : "Acquiring single frame %s: %s\n",
                who, ch.ex.c_str());
        if (!run("CCD %.6f", double(ch.exposure))) {
            k3d_files::warning("Acquisition of Reference Image failed!");
            return false;
        }
    } else {
        if (debug_on())
            std::printf(second ? "%s: Acquiring average image: %s\n" : "Acquiring average %s: %s\n",
                        who, ch.ex.c_str());
        if (!run("AVG %d,%.6f", frames, double(ch.exposure))) {
            k3d_files::warning("Acquisition of Reference Image (averaged) failed");
            return false;
        }
    }
    return true;
}

void post_move(float move) {
    // Moves of 0.00001 or less in either direction count as no move, which spares a focus command
    // when POST_Z_MOVE is 0.
    if (std::fabs(move) > 1e-5f) run("FOCUS %f", double(move));
}

void close_references() {
    if (!with_points()) {
        iCloseImageFile(psFindFileInfo(FILE_ID_REFERENCE), 0, nullptr, 1);
        return;
    }
    const int m = largest_point_file_id();
    for (int i = 0; i < giNumOpenFiles; ++i)
        iCloseImageFile(psFindFileInfo(m + giOpenFileTable[i] + 1), 0, nullptr, 1);
}

}  // namespace

extern "C" {

void vOPF_REF_com(void* args) {
    const char* text = static_cast<const char*>(args);
    const int n = text && *text ? std::atoi(text) : 1;
    // A missing argument, a non-number and values below 1 all end up as 1. This must be set before
    // create_references, which divides by it.
    frequency[0] = n < 1 ? 1 : n;
    create_references(1, false);
}

void vOPF_REF2_com(void* args) {
    const char* text = static_cast<const char*>(args);
    const int n = text && *text ? std::atoi(text) : 1;
    // A missing argument means one channel; other values are held between 1 and 5.
    create_references(std::clamp(n, 1, 5), true);
}

void vREF_IMG_com(void* args) {
    const char* text = static_cast<const char*>(args);
    const char* syntax =
        "Syntax error, use: REF_IMG "
        "EXPOSURE,EXNAME,EMNAME,NDNAME,SHUTTERMASK,BACKLASH,PRE_Z_MOVE,POST_Z_MOVE";
    // With a frequency of 3, images are taken at counts 0, 3 and 6. The test comes before parsing,
    // so a skipped step moves no focus and reports no syntax error.
    if (iGetImagesAcquiredCount() % frequency[0] != 0) return;
    const std::vector<std::string> f = text ? fields_of(text) : std::vector<std::string>{};
    // Checking the eighth field for content catches a line that ends in a comma, which has the
    // right number of fields but no POST_Z_MOVE.
    if (f.size() < 8 || f[7].empty()) {
        k3d_files::error("%s", syntax);
        return;
    }
    Channel ch;
    ch.exposure = float(std::atof(f[0].c_str()));
    ch.ex = f[1];
    ch.em = f[2];
    ch.nd = f[3];
    ch.shutter_mask = std::atoi(f[4].c_str());
    const float backlash = float(std::atof(f[5].c_str()));
    const float pre = float(std::atof(f[6].c_str())), post = float(std::atof(f[7].c_str()));
    iFindChannelByName(ch.ex.c_str(), 0);
    ch.em_index = iFindChannelByName(ch.em.c_str(), 1);
    ch.nd_index = iFindChannelByName(ch.nd.c_str(), 2);
    // Called with 1 before take() changes the filters, and with 0 after the image is saved.
    vSaveRestoreExEmNd(1);
    const int c = match_channel(ch.ex);
    if (c < 0) {
        k3d_files::warning("REF_IMG: Unable to match Excitation filter/laser");
        return;
    }
    if (debug_on()) std::printf("REF_IMG matched acquisition mode: %s\n", sAcqMode[c]->name);
    // The two moves add up to pre: with pre 2 and backlash 0.5 the focus goes +2.5, then -0.5. The
    // last approach thus has the direction set by the backlash, whatever the sign of pre.
    run("FOCUS %f", double(pre + backlash));
    run("FOCUS %f", double(-backlash));
    // take() shows its own warning on failure.
    if (take(ch, c, "REF_IMG")) iSaveImageToFile(current_reference_file(), 1);
    vSaveRestoreExEmNd(0);
    post_move(post);
}

void vREF_IMG2_com(void* args) {
    const char* text = static_cast<const char*>(args);
    const char* syntax =
        "Syntax error, use: REF_IMG2 "
        "NUM_CHANNELS,BACKLASH,PRE_Z_MOVE,POST_Z_MOVE,[EXPOSURE,EXNAME,EMNAME,NDNAME,SHUTTERMASK,"
        "FREQ]";
    const std::vector<std::string> f = text ? fields_of(text) : std::vector<std::string>{};
    if (f.size() < 4 || f[0].empty()) {
        k3d_files::error("%s", syntax);
        return;
    }
    const int count = std::atoi(f[0].c_str());
    // Checked ahead of parsing because the loop below writes frequency[i], which has
    // REF_MAX_CHANNELS slots.
    if (count > REF_MAX_CHANNELS) {
        k3d_files::error("REF_IMG2: at most %d channels are supported.", REF_MAX_CHANNELS);
        set_status(-1);
        return;
    }
    // Four common fields are followed by six per channel, so 2 channels need 4 + 12 = 16 fields,
    // the last being f[3 + 12] = f[15]. A negative count is treated as zero channels.
    if (f.size() < 4 + 6 * size_t(std::max(count, 0)) || f[3].empty() ||
        (count > 0 && f[3 + 6 * size_t(count)].empty())) {
        k3d_files::error("%s", syntax);
        return;
    }
    const float backlash = float(std::atof(f[1].c_str()));
    const float pre = float(std::atof(f[2].c_str())), post = float(std::atof(f[3].c_str()));
    std::vector<Channel> channels(size_t(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        // Points at the first of this channel's six fields; for i = 1 that is f[10].
        const std::string* g = &f[4 + 6 * size_t(i)];
        Channel& ch = channels[size_t(i)];
        ch.exposure = float(std::atof(g[0].c_str()));
        ch.ex = g[1];
        ch.em = g[2];
        ch.nd = g[3];
        ch.shutter_mask = std::atoi(g[4].c_str());
        ch.freq = std::max(std::atoi(g[5].c_str()), 1);
        ch.em_index = iFindChannelByName(ch.em.c_str(), 1);
        ch.nd_index = iFindChannelByName(ch.nd.c_str(), 2);
        frequency[i] = ch.freq;
    }
    vSaveRestoreExEmNd(1);
    run("FOCUS %f", double(pre + backlash));
    run("FOCUS %f", double(-backlash));
    FileInfo* record = current_reference_file();
    // Read once before the loop, so every channel is judged against the same count even though
    // images are taken and saved in between.
    const int acquired = iGetImagesAcquiredCount();
    for (int i = 0; i < count; ++i) {
        const Channel& ch = channels[size_t(i)];
        // At a count of 4, a channel with frequency 2 is taken anew, while one with frequency 3 is
        // reloaded and saved again. Each channel so adds an image on each step.
        if (acquired % ch.freq != 0) {
            // The channel repeats its previous reference image.
            iLoadImageFromRefFile(record);
        } else {
            const int c = match_channel(ch.ex);
            if (c < 0) {
                k3d_files::warning("REF_IMG2: Unable to match Excitation filter/laser");
                return;
            }
            if (debug_on())
                std::printf("REF_IMG2 matched acquisition mode: %s\n", sAcqMode[c]->name);
            // Leaving only the loop lets the filter restore and the closing focus move below still
            // run.
            if (!take(ch, c, "REF_IMG2")) break;
        }
        // take() does not run for a repeated image and stores these positions only in its laser
        // branch, so they are set here for both cases before the save.
        if (actemfilter && ch.em_index >= 0) *actemfilter = ch.em_index;
        if (actndfilter && ch.nd_index >= 0) *actndfilter = ch.nd_index;
        iUnsavedImages = 1;
        iSaveImageToFile(record, 1);
    }
    vSaveRestoreExEmNd(0);
    post_move(post);
}

void vCLF_REF_com(void*) {
    close_references();
}

void vCLF_REF2_com(void*) {
    close_references();
}

int iGetReferenceFrequency(int channel) {
    // Channels outside the table report 1, which is also the initial value of each slot.
    return channel >= 0 && channel < REF_MAX_CHANNELS ? frequency[channel] : 1;
}

}  // extern "C"
