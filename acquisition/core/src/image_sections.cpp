// Writing sections into the image files of Scanora3D with their extended
// header values, closing files with their final header, the close-all, the
// parking of streams and the WRT / CLF command family.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/ccd_record.h"
#include "core/device_hooks.h"
#include "core/image_files.h"
#include "core/image_logs.h"
#include "core/keywords.h"
#include "core/child_processes.h"
#include "core/status_area.h"
#include "core/experiment_hooks.h"
#include "core/image_file_support.hpp"
#include "imwin/imfile.h"
#include "core/macro_run_state.h"
#include "toolutils/talvanutils.h"

namespace {

// Writes the latest image as the next section of an image file and later closes the file with its
// final header. iSaveImageToFile reopens a parked stream, advances the record's image number and
// z, w, t position, writes the pixels, then adds the extended values and the log record.
// iCloseImageFile settles the dimensions and wave statistics, writes the header, releases the
// record and may start the viewer or post-processing; a file without sections is deleted instead.
// The WRT and CLF commands find their records by id, through giOpenFileTable or by name, and hand
// them to these two functions.
std::string viewer_program = "LVview";
// Wall-clock time of the last "no frames" close. The negative start lies far in the past, so the
// first message box is shown.
double last_no_frames_box = -10.0;
double last_panel_box = -10.0;

double wall_clock() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return double(tv.tv_sec) + double(tv.tv_usec) * 1e-6;
}

// Starts the viewer on `path` (one argument, no shell) without waiting; the
// program's child handling reaps it.
void launch_viewer(const char* path) {
    if (viewer_program.empty()) return;
    // Writes out pending stdio text before the process is copied, so the child starts with empty
    // output buffers.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        std::fprintf(stderr, "Scanora3D: unable to start %s: %s\n", viewer_program.c_str(),
                     std::strerror(errno));
        return;
    }
    if (pid == 0) {
        // Ignored signals stay ignored across exec, so the viewer is given the default handling
        // again.
        signal(SIGCHLD, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        const int null_in = open("/dev/null", O_RDONLY);
        // The viewer reads end of file from its input instead of competing for the program's own.
        if (null_in >= 0) dup2(null_in, 0);
        char* argv[] = {const_cast<char*>(viewer_program.c_str()), const_cast<char*>(path),
                        nullptr};
        execvp(argv[0], argv);
        // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    vNoteChildProcess(pid);
}

// Excitation indexes from *nexfilter upwards stand for lasers. With 6 filters, 0 to 5 are filters
// and index 8 is laser 2, which is the number write_extended_values passes on.
bool is_laser_channel() {
    return actexfilter && nexfilter && *actexfilter >= *nexfilter;
}

// Looks up a table entry through pointers that may be null. A missing table, index or count, or an
// index outside 0 to count - 1, gives the fallback.
template <typename T>
T value_at(const T* list, const int32_t* index, const int32_t* count, T fallback) {
    if (!list || !index || !count || *index < 0 || *index >= *count) return fallback;
    return list[*index];
}

// Gives 0 when no valid emission filter is selected; iCloseImageFile leaves such waves out of its
// duplicate check.
float emission_wavelength() {
    return float(value_at<int32_t>(emwavelength, actemfilter, nemfilter, 0));
}

// The section of record's position (z, w, t) from its image number.
void advance_position(FileInfo* record) {
    // A new file stands at -1, so its first image becomes number 0.
    record->imageNumber = std::max(record->imageNumber + 1, 0);
    vAddPicturesTaken(1);
    const int n = record->imageNumber;
    // Sections in one time point. The lower limit of 1 keeps the divisions below from dividing by
    // zero.
    const int s = std::max(record->nz, 1) * std::max(record->nw, 1);
    record->t = n / s;
    // With nz 5 and nw 3, image 19 gives t = 19 / 15 = 1 and a remainder of 4. In WZT order, waves
    // run fastest, so z = 1 and w = 1; in ZWT order, planes run fastest, so w = 0 and z = 4.
    if (record->sequence == FILE_SEQUENCE_WZT) {
        record->z = (n % s) / std::max(record->nw, 1);
        record->w = (n % s) % std::max(record->nw, 1);
    } else if (record->sequence == FILE_SEQUENCE_ZWT) {
        record->w = (n % s) / std::max(record->nz, 1);
        record->z = (n % s) % std::max(record->nz, 1);
    } else {
        std::fprintf(stderr, "Image sequence error.\n");
    }
    // Remembers the wavelength per wave for the list that iCloseImageFile writes into the header.
    if (record->w >= 0 && record->w < FILE_MAX_WAVES)
        record->waves[record->w] = emission_wavelength();
    if (k3d_files::verbose_on()) {
        std::printf("Saving image #%d...\n", n + 1);
        std::printf("Saving ZWT=%d %d %d, ImgNum: %d\n", record->z, record->w, record->t, n);
    }
}

// The section's running number goes into the last index with the others at 0, matching the 1 x 1 x
// n layout the file has while it is being written.
void put_value(int stream, int section, int code, double value) {
    IMAlExHdrValueZWT(stream, 0, 0, section, code, value);
}

// Must run after advance_position and after sectionTime is set, since both are stored here. Source
// pointers that are null give 0, so a missing device does not stop the save.
void write_extended_values(const FileInfo* record, float minimum, float maximum, float mean) {
    const int s = record->stream, n = record->imageNumber;
    const bool laser = is_laser_channel();
    put_value(s, n, 0, laser ? 0.0 : (gfPhotoSensorValue ? *gfPhotoSensorValue : 0.0f));
    put_value(s, n, 1, record->sectionTime);
    put_value(s, n, 2, xcoord ? *xcoord : 0.0f);
    put_value(s, n, 3, ycoord ? *ycoord : 0.0f);
    put_value(s, n, 4, zcoord ? *zcoord : 0.0f);
    put_value(s, n, 5, minimum);
    put_value(s, n, 6, maximum);
    put_value(s, n, 7, mean);
    put_value(s, n, 8, gfExposure ? *gfExposure : 0.0f);
    put_value(s, n, 9, value_at<float>(ndindex, actndfilter, nndfilter, 0.0f));
    float laser_nm = 0.0f;
    // The laser number is the index past the last filter. Code 10 then holds this wavelength in
    // place of the filter table's.
    if (laser) laser_nm = fDevLaserWavelength(*actexfilter - *nexfilter);
    put_value(s, n, 10,
              laser ? laser_nm : value_at<int32_t>(exwavelength, actexfilter, nexfilter, 0));
    put_value(s, n, 11, emission_wavelength());
    put_value(s, n, 12, 1.0);
    // Photons per count while a localization experiment runs.
    const MacroRunState* run = psMacroRunState();
    put_value(s, n, 13,
              run && run->running && run->has_dorvin_scan
                  ? fDevPhotonsPerCount(float(emission_wavelength()))
                  : 1.0);
    put_value(s, n, 14, giIntensityOffset ? *giIntensityOffset : 0);
    // 15 and 20 stay 0; 16..19 are the chamber's values, 0 for one not read.
    float chamber[4];
    vDevChamberValues(chamber);
    for (int i = 0; i < 4; i++) put_value(s, n, 16 + i, chamber[i]);
    // The section is addressed by its running number alone, so its panel, z, w and t are stored
    // with it as values.
    put_value(s, n, 1000, iDevPanelColumn());
    put_value(s, n, 1001, iDevPanelRow());
    put_value(s, n, 1002, record->z);
    put_value(s, n, 1003, record->w);
    put_value(s, n, 1004, record->t);
}

// Runs before the first section only. A field that cannot be added is printed to stderr, and the
// save goes on.
void add_camera_fields(const FileInfo* record) {
    ImageFileCamera camera{};
    vGetImageFileCamera(&camera);
    std::string text = std::string(camera.name) + " / " + camera.type;
    if (text.size() > 49) text.resize(49);
    if (int rc = IMAlFieldChar(record->stream, "CameraType", text.c_str()))
        std::fprintf(stderr, "Failed to add CameraType field to the header: %s\n", IMRtErrText(rc));
    if (int rc = IMAlFieldFloat(record->stream, "CameraGain", camera.gain))
        std::fprintf(stderr, "Failed to add CameraGain field to the header: %s\n", IMRtErrText(rc));
    if (int rc = IMAlFieldInt(record->stream, "CameraBinning", camera.binning))
        std::fprintf(stderr, "Failed to add CameraBinning field to the header: %s\n",
                     IMRtErrText(rc));
}

// Reads a leading number and ignores what follows, so "3abc" gives 3. Null or text without a
// number gives 0 and leaves *id as it was.
int parse_id(const char* text, int* id) {
    return text && std::sscanf(text, "%d", id) == 1;
}

// Splits the text at blanks and commas.
std::vector<std::string> words(const char* text) {
    std::vector<std::string> out;
    if (!text) return out;
    std::string current;
    for (const char* p = text;; ++p) {
        // The terminator counts as a separator, so the last word is stored before the loop ends.
        // The empty check makes "5, 3" two words, not three.
        if (*p == '\0' || *p == ' ' || *p == ',' || *p == '\t' || *p == '\n') {
            if (!current.empty()) out.push_back(current);
            current.clear();
            if (*p == '\0') break;
        } else {
            current += *p;
        }
    }
    return out;
}

// Reads "z,w,t,panels"; true with dims when all four are at least 1.
bool read_dims(const char* text, int dims[4]) {
    const std::vector<std::string> parts = words(text);
    // Words after the fourth are ignored. atoi gives 0 for text that is not a number, so the test
    // below rejects it; dims may then be partly filled and must not be used.
    if (parts.size() < 4) return false;
    for (int i = 0; i < 4; ++i) {
        dims[i] = std::atoi(parts[size_t(i)].c_str());
        if (dims[i] < 1) return false;
    }
    return true;
}

// Every refused save fails the command, so that a run or a scan stops at
// the first image it could not keep.
void write_command(const char* text, bool rewrite, const char* syntax) {
    // No argument means the current file. A given argument must start with a number of at least 1.
    int id = FILE_ID_CURRENT;
    if (text) {
        if (!parse_id(text, &id) || id < 1) {
            k3d_files::error("%s", syntax);
            k3d_files::set_status(-1);
            return;
        }
    }
    FileInfo* record = psFindFileInfo(id);
    if (!record) {
        if (id < FILE_ID_SPECIAL_FIRST && id != FILE_ID_CURRENT)
            k3d_files::error("Unable to save images to file %d, because the file is closed.", id);
        else
            k3d_files::error("Unable to save the image, because the file is closed.");
        k3d_files::set_status(-1);
        return;
    }
    // iSaveImageToFile reports its own errors, so only the status is set here.
    if (iSaveImageToFile(record, rewrite ? 1 : 0) != 0) k3d_files::set_status(-1);
}

// Saves to the table entry that giCurrentFile points at, which NEXTFILE moves on. The index is
// checked first because the table may have no open files.
void write_second_set(bool rewrite, const char* complaint) {
    if (giCurrentFile < 0 || giCurrentFile >= giNumOpenFiles) {
        std::fprintf(stderr, "%s", complaint);
        k3d_files::set_status(-1);
        return;
    }
    FileInfo* record = psFindFileInfo(giOpenFileTable[giCurrentFile]);
    if (!record) {
        k3d_files::error("Unable to save images to file %d, because the file is closed.",
                         giOpenFileTable[giCurrentFile]);
        k3d_files::set_status(-1);
        return;
    }
    // A failed reopen has already released the record and shown its error, so the record must not
    // be touched after this.
    if (record->isOpen && !record->streamOpen && iReopenFileStream(record) != 0) {
        k3d_files::set_status(-1);
        return;
    }
    if (iSaveImageToFile(record, rewrite ? 1 : 0) != 0) k3d_files::set_status(-1);
}

void close_second_set(const char* text) {
    int dims[4];
    // Without four valid numbers, the files close with dimensions worked out from their saved
    // images.
    const bool with_dims = read_dims(text, dims);
    // The viewer starts only for a set of at most three files, so a large set does not open a
    // window per file.
    const bool viewer = giNumOpenFiles <= 3 && giLaunchViewerFlag && *giLaunchViewerFlag;
    for (int i = 0; i < giNumOpenFiles; ++i) {
        giCurrentFile = i;
        if (FileInfo* record = psFindFileInfo(giOpenFileTable[i]))
            iCloseImageFile(record, viewer ? 1 : 0, with_dims ? dims : nullptr, 0);
        giOpenFileTable[i] = 0;
        giPointVisitTable[i] = 0;
    }
    vRestoreDataDirAfterRun();
    // Reset after the loop, which uses giNumOpenFiles as its bound.
    giNumOpenFiles = giNumOpenPoints = giCurrentFile = giCurrentPoint = 0;
}

}  // namespace

// Puts both times back into the past, so the next removed file shows its message box at once.
void k3d_files::reset_section_notices() {
    last_no_frames_box = -10.0;
    last_panel_box = -10.0;
}

extern "C" {

// Null brings back the default program. An empty name turns the viewer off, because launch_viewer
// then returns at once.
void vSetImageViewerProgram(const char* program) {
    viewer_program = program ? program : "LVview";
}

void vLaunchImageViewer(const char* path) {
    if (path) launch_viewer(path);
}

// The checks, the stream reopen, the signed copy and the question to the user come before
// advance_position, so a save that ends there uses up no image number. From that point on the
// number is spent, even if the section write fails. A failed reopen releases the record, so after
// -1 the caller should look it up again.
int iSaveImageToFile(FileInfo* record, int rewriteHeader) {
    if (!record) {
        k3d_files::error("An attempt has been made to save data to an invalid file.");
        return 0;
    }
    const int width = nx ? *nx : 0, height = ny ? *ny : 0;
    const uint16_t* image = gwLastPic;
    float minimum = gfMin ? *gfMin : 0, maximum = gfMax ? *gfMax : 0, mean = gfMean ? *gfMean : 0;
    // A raw frame takes precedence unless the deconvolved one is asked for. Its own minimum,
    // maximum and mean must go with it, or the header would describe other pixels.
    if (gwRawPic && !giWriteDeconvolvedFrame) {
        image = gwRawPic;
        minimum = gfMinRaw ? *gfMinRaw : 0;
        maximum = gfMaxRaw ? *gfMaxRaw : 0;
        mean = gfMeanRaw ? *gfMeanRaw : 0;
    }
    if (!image || width <= 0 || height <= 0) {
        k3d_files::error("There are no available images to save.\n");
        return -1;
    }
    if (!record->streamOpen && iReopenFileStream(record) != 0) return -1;

    std::vector<uint16_t> signed_copy;
    int mode = 6;
    IMRtMode(record->stream, &mode);
    // Mode 1 stores signed 16-bit values, so larger counts are limited in a copy that leaves the
    // shared image unchanged. A count of 40000 becomes 32767; stored as it is, it would read back
    // as -25536.
    if (mode == 1) {
        const size_t count = size_t(width) * size_t(height);
        try {
            signed_copy.assign(image, image + count);
        } catch (const std::bad_alloc&) {
            k3d_files::error("Couldn't allocate memory to save image.");
            return -1;
        }
        for (uint16_t& v : signed_copy)
            if (v >= 32768) v = 32767;
        maximum = std::min(maximum, 32767.0f);
        mean = std::min(mean, 32767.0f);
        image = signed_copy.data();
        if (k3d_files::verbose_on()) std::printf("Saving frame as Signed 16-bit\n");
    }

    // Asked before the record changes, so a "no" leaves the file and its counters alone. It
    // returns 0 and so does not fail the command.
    if (iUnsavedImages == 0 && !k3d_files::confirm("There are no unsaved images. Are you sure?"))
        return 0;
    iUnsavedImages = 0;

    // The number is still negative before the first image, so the fields are added at that point.
    // The test has to come before advance_position raises the number.
    if (record->imageNumber < 0) add_camera_fields(record);
    advance_position(record);
    // Waves beyond the statistics arrays are saved without running statistics; -1 marks them.
    const int w = record->w >= 0 && record->w < FILE_STAT_WAVES ? record->w : -1;
    if (w >= 0) {
        // Means are summed here and divided by the section count when the file closes.
        record->waveMin[w] = std::min(record->waveMin[w], minimum);
        record->waveMax[w] = std::max(record->waveMax[w], maximum);
        record->waveMeanSum[w] += mean;
    }

    // While it is written, the file is declared as one plane, one wave and n + 1 time points, so
    // it grows by one section per save. The real dimensions are set at closing. The count is one
    // more than the zero-based section number given to IMPosn.
    IMAlZWT(record->stream, 1, 1, record->imageNumber + 1, record->sequence);
    IMPosn(record->stream, record->imageNumber, 0);
    if (int rc = IMWrSec(record->stream, image)) {
        // The section keeps its place in the file but is not counted as
        // saved, and the caller hears of it (a full disk).
        k3d_files::error("Unable to save image #%d to %s: %s", record->imageNumber + 1,
                         record->path ? record->path : "the image file", IMRtErrText(rc));
        return -1;
    }
    if (w >= 0)
        IMAlWavMMM(record->stream, w, record->waveMin[w], record->waveMax[w],
                   record->waveMeanSum[w]);

    // Section time: seconds since the experiment start, from the camera's
    // acquisition stamp, or the wall clock when the image has none.
    ImageFileCamera camera{};
    vGetImageFileCamera(&camera);
    const double stamp = camera.time_stamp >= 0 ? camera.time_stamp : wall_clock();
    if (record->imageNumber == 0) {
        // If no experiment start exists yet, this stamp becomes it and the section time is 0.
        // Files begun later measure from the same start: a stamp 12.5 seconds after it gives 12.5.
        if (dGetExperimentStartTime() < 0) k3d_files::set_experiment_start(stamp);
        record->startTime = record->sectionTime = stamp - dGetExperimentStartTime();
        IMAlTimeStamp(record->stream, record->sectionTime);
    } else {
        record->sectionTime = stamp - dGetExperimentStartTime();
    }
    if (k3d_files::verbose_on())
        std::printf("Timestamp for current image (%d) is: %lf\n", record->imageNumber,
                    record->sectionTime);

    // Needs the section time set just above, which is stored as value 1.
    write_extended_values(record, minimum, maximum, mean);
    vDevSectionImage(record, image, width, height);
    record->framesSaved += 1;
    // Without the rewrite, the header on disk stays behind the sections until a later header
    // write, such as parking or closing the file.
    if (rewriteHeader) IMWrHdr2(record->stream, 1);

    // True for the last plane of the last wave: with nz 5 and nw 2, at z 4 and w 1. The file is
    // then synchronized about once per time point, not per section. Single-plane files do not sync
    // here because z stays 0.
    if (record->z > 0 && (record->z + 1) % std::max(record->nz, 1) == 0 &&
        record->w == record->nw - 1) {
        if (k3d_files::verbose_on())
            std::printf("Image ZWT is %d %d %d, Calling IMFileSync()...", record->z, record->w,
                        record->t);
        IMFileSync(record->stream);
        if (k3d_files::verbose_on()) std::printf("Done\n");
    }
    vSetMainStatusf("Saved %s # %d", record->name ? record->name : "", record->imageNumber + 1);
    vWriteSectionLogRecord(record, minimum, maximum, mean);
    vDevSectionLogged(record);

    // The raw frame is used up by a successful save. Both pointers to it are cleared so that
    // neither refers to freed memory, and the next save uses gwLastPic unless a new raw frame
    // arrives. A failed save returns earlier and keeps the frame. The buffer must come from
    // malloc.
    if (gwRawPic) {
        std::free(gwRawPic);
        gwRawPic = nullptr;
        if (ccdstruct) ccdstruct->gwRawPic = nullptr;
    }
    return 0;
}

// Parks the file: the stream closes but the record stays open, so iReopenFileStream can continue
// it later. The header is written first because nothing can be written after IMClose. Closing the
// log also writes out section records that were not flushed.
void vCloseFileStream(FileInfo* record, int sync) {
    if (!record || !record->isOpen || !record->streamOpen) return;
    if (k3d_files::verbose_on())
        std::printf("Closing the IM Stream for file %s\n", record->path ? record->path : "");
    IMWrHdr2(record->stream, 1);
    if (sync) IMFileSync(record->stream);
    IMClose(record->stream);
    record->streamOpen = 0;
    if (record->log) {
        std::fclose(record->log);
        record->log = nullptr;
    }
}

// Returns 0 when there is nothing to do, which covers a null record, a closed file and a stream
// already open. A result of 1 means the record has been released.
int iReopenFileStream(FileInfo* record) {
    if (!record || !record->isOpen || record->streamOpen) return 0;
    if (k3d_files::verbose_on())
        std::printf("Reopening IMStream for file %s\n", record->path ? record->path : "");
    const int rc = IMOpen(record->stream, record->path, "old");
    if (rc != 0) {
        // Copied because the message needs the path after the record is released.
        const std::string path = record->path ? record->path : "";
        vReleaseFileInfo(record, 0);
        k3d_files::error("Unable to reopen %s (err=%d)", path.c_str(), rc);
        return 1;
    }
    int size[3], sampling[3], mode;
    float mn, mx, mean;
    IMRdHdr(record->stream, size, sampling, &mode, &mn, &mx, &mean);
    IMAlCon(record->stream, 0);
    // Returns to the last section written. A file without sections has a negative number and is
    // not positioned.
    if (record->imageNumber >= 0) IMPosn(record->stream, record->imageNumber, 0);
    record->streamOpen = 1;
    vReopenImageLog(record);
    return 0;
}

// Needs an open record and reopens a parked stream, since the header is written through it.
// Returns 0 when the file is kept and -1 when it is not open, cannot be reopened or is removed as
// invalid. The record is released on each path past the reopen.
int iCloseImageFile(FileInfo* record, int launchViewer, const int* dims, int isReference) {
    if (!record) {
        k3d_files::error("An attempt has been made to close an invalid file");
        return 0;
    }
    if (!record->isOpen) {
        std::fprintf(stderr, "Unable to close image file %d because it's not open.\n",
                     record->fileId);
        return -1;
    }
    if (!record->streamOpen && iReopenFileStream(record) != 0) return -1;
    if (k3d_files::verbose_on()) std::printf("Closing image file %s\n", record->path);
    k3d_files::log("Scanora3D: Closing image file %s", record->path);

    // Taken from the last image number, so a section whose write failed keeps its place in the
    // count. Number 9 gives 10 sections, and a file that never had an image gives 0.
    record->framesSaved = record->imageNumber + 1;
    // Dimensions from a command must give a section count an image file
    // can hold; a larger one would leave a header of a count it cannot
    // describe.
    if (dims && (dims[0] < 1 || dims[1] < 1 || dims[2] < 1 || dims[3] < 1 ||
                 int64_t(dims[0]) * dims[1] * dims[2] > INT32_MAX)) {
        std::fprintf(stderr,
                     "Closing %s: %d x %d x %d sections is more than an image file can hold; "
                     "the written sections are kept.\n",
                     record->path, dims[0], dims[1], dims[2]);
        dims = nullptr;
    }
    if (dims) {
        record->nz = dims[0];
        record->nw = dims[1];
        record->nt = dims[2];
    } else {
        // Without dimensions from a command, the three sizes are adjusted to the number of
        // sections the file holds.
        vAdjustZWTToSavedImages(record->framesSaved, record->sequence, &record->nz, &record->nw,
                                &record->nt);
    }

    if (record->framesSaved < 1) {
        k3d_files::log("Scanora3D: Removing invalid image file %s", record->path);
        const double now = wall_clock();
        // Closing several empty files in a row shows one box. The time is updated even when the
        // box is held back, so closes less than 2 seconds apart stay quiet.
        if (now - last_no_frames_box >= 2.0)
            k3d_files::info(
                10, "No image frames were saved, so the\ninvalid image files were removed.");
        last_no_frames_box = now;
        // Written while the record still exists. The path is then copied, because the release
        // comes before the unlink, which names the image and not its log.
        iWriteLogf(record, "No image frames were saved, so the invalid image file was removed.\n");
        const std::string path = record->path;
        vReleaseFileInfo(record, 1);
        unlink(path.c_str());
        return -1;
    }

    // Panels are counted within nt. With nt 12 and 4 panels, 3 time points remain; with nt 3 and 4
    // panels the division gives 0, no time point is complete and the file is removed.
    const int panels = dims ? dims[3] : iGetMacroNumPanels();
    if (panels < 2) {
        IMAlZWT(record->stream, record->nz, record->nw, record->nt, record->sequence);
    } else if (record->nt / panels < 1) {
        k3d_files::log("Scanora3D: Removing invalid panel image file %s", record->path);
        const double now = wall_clock();
        if (now - last_panel_box >= 2.0)
            k3d_files::info(20,
                            "The panel scan was canceled before a full time point\nwas acquired, "
                            "so the image file is invalid and has been removed.");
        last_panel_box = now;
        iWriteLogf(record,
                   "A panel scan was canceled before a full time point was acquired, so the "
                   "invalid panel image file was removed.\n");
        const std::string path = record->path;
        vReleaseFileInfo(record, 1);
        unlink(path.c_str());
        return -1;
    } else {
        // Files with panels use their own order codes, 5 for WZT and 4 for the other order,
        // instead of the record's sequence value.
        IMAlZWTP(record->stream, record->nz, record->nw, record->nt / panels, panels,
                 record->sequence == FILE_SEQUENCE_WZT ? 5 : 4);
    }

    ImageFileCamera camera{};
    vGetImageFileCamera(&camera);
    float means[FILE_STAT_WAVES];
    // Each wave has nt * nz sections. With nt 10 and nz 5, a sum of 10000 gives a mean of 200. The
    // lower limit of 1 avoids division by zero.
    const int64_t divisor = std::max<int64_t>(int64_t(record->nt) * record->nz, 1);
    for (int c = 0; c < FILE_STAT_WAVES; ++c) {
        means[c] = record->waveMeanSum[c] / float(divisor);
        // A limit this far outside the camera's range cannot come from an image, so the wave gets
        // 0 or the camera's maximum instead.
        if (record->waveMin[c] > 999.0f * camera.max_value) record->waveMin[c] = 0.0f;
        if (record->waveMax[c] < -999.0f * camera.max_value) record->waveMax[c] = camera.max_value;
    }
    const int channels = std::min(record->nw, FILE_MAX_WAVES);
    for (int c = 0; c < channels; ++c) {
        // The running sum written with each section becomes the mean.
        if (c < FILE_STAT_WAVES)
            IMAlWavMMM(record->stream, c, record->waveMin[c], record->waveMax[c], means[c]);
        if (record->waves[c] <= 0) continue;
        // Makes equal wavelengths differ by pushing later ones up by 1: 525, 525, 525 first
        // becomes 525, 526, 526 and then 525, 526, 527. Going through the waves in ascending order
        // lets each pass settle one of them.
        for (int later = c + 1; later < channels; ++later)
            if (record->waves[later] == record->waves[c]) record->waves[later] += 1.0f;
    }
    IMAlWav(record->stream, std::max(channels, 1), record->waves);

    if (k3d_files::verbose_on()) vSetMainStatusf("Closing image file...\n");
    IMWrHdr(record->stream, record->title, -1, record->waveMin[0], record->waveMax[0], means[0]);
    iWriteLogf(record, "Total number of images saved: %d\n", record->imageNumber + 1);
    // The viewer and the post-processing need the path after the record is gone. The header is
    // written and synchronized before the release, so they find a finished file.
    const std::string path = record->path;
    IMWrHdr2(record->stream, 1);
    IMFileSync(record->stream);
    vReleaseFileInfo(record, 1);
    if (launchViewer) launch_viewer(path.c_str());

    // An ordinary file is queued under its deconvolved twin's name when that is made during the
    // experiment and the name can be generated, otherwise under its own. Reference images are
    // queued only when their processing is switched on.
    if (iExpPostProcessingEnabled()) {
        if (!isReference) {
            char twin[TALVAN_NAME_SIZE];
            if (iGetMacroDeconDuringExperiment() &&
                TalvanGenerateFileName(path.c_str(), "D3D", "lv", twin) == 1)
                vExpSchedulePostProcessing(twin);
            else
                vExpSchedulePostProcessing(path.c_str());
        } else if (iExpProcessRefImages()) {
            vExpSchedulePostProcessing(path.c_str());
        }
    }

    if (giTotalPics) *giTotalPics = 0;
    k3d_files::refresh("UPDATERUNMACROGUI");
    return 0;
}

// Walks the whole record table, not just giOpenFileTable, so files opened outside a run are closed
// too. Returns 1 when at least one open file matched the chosen groups, whatever its close
// returned.
int iCloseAllImageFiles(int ordinary, int special, int advanceName) {
    int closed = 0;
    for (int i = 0; i < FILE_TABLE_SIZE; ++i) {
        FileInfo* record = gsFileInfo[i];
        if (!record || !record->isOpen) continue;
        const int id = record->fileId;
        // The reference file is handled with the ordinary ones, whatever its id.
        const bool is_special = id > FILE_ID_ORDINARY_LAST && id != FILE_ID_REFERENCE;
        const bool is_ordinary = id <= FILE_ID_ORDINARY_LAST || id == FILE_ID_REFERENCE;
        if (!((ordinary && is_ordinary) || (special && is_special))) continue;
        // The scratch file has its own toggle function and does not go through iCloseImageFile.
        if (id == FILE_ID_SCRATCH)
            iToggleScratchFile(1);
        else
            iCloseImageFile(record, 0, nullptr, id == FILE_ID_REFERENCE);
        closed = 1;
    }
    if (advanceName) {
        if (giAutoVersionNames) vIncrementFileNameNumber(cNextImageFileName);
        k3d_files::refresh("UPDATERUNMACROGUI");
    }
    giNumOpenFiles = giNumOpenPoints = giCurrentFile = giCurrentPoint = 0;
    return closed;
}

// ---- commands ----

void vWRT_com(void* args) {
    // WRT rewrites the header after its section, and WRTF passes false to skip that write.
    write_command(static_cast<const char*>(args), true,
                  "Invalid file ID number, syntax: WRT FILEID");
}

void vWRTF_com(void* args) {
    write_command(static_cast<const char*>(args), false,
                  "Invalid file ID number, syntax: WRTF FILEID");
}

void vWRT2_com(void*) {
    write_second_set(true, "WRT2: current file number is invalid.\n");
}

void vWRT2F_com(void*) {
    write_second_set(false, "WRT: current file number is invalid.\n");
}

// An unreadable id fails the command, while a file that is not open is reported without changing
// the status.
void vCLF_com(void* args) {
    const char* text = static_cast<const char*>(args);
    int id = FILE_ID_CURRENT;
    if (text && !parse_id(text, &id)) {
        k3d_files::error("Invalid file ID number, syntax: CLF FileID");
        k3d_files::set_status(-1);
        return;
    }
    FileInfo* record = psFindFileInfo(id);
    if (!record) {
        if (id < FILE_ID_SPECIAL_FIRST && id != FILE_ID_CURRENT)
            k3d_files::error("Unable to close file %d.", id);
        else
            k3d_files::error("Unable to close the file.");
        return;
    }
    iCloseImageFile(record, giLaunchViewerFlag ? *giLaunchViewerFlag : 0, nullptr, 0);
}

// Four valid numbers set z, w, t and panels. Anything else closes the file with dimensions taken
// from its sections.
void vCLF_SETHEADER_com(void* args) {
    int dims[4];
    const bool with_dims = read_dims(static_cast<const char*>(args), dims);
    FileInfo* record = psFindFileInfo(FILE_ID_CURRENT);
    if (!record) {
        k3d_files::error("Unable to close file %d.", FILE_ID_CURRENT);
        return;
    }
    iCloseImageFile(record, giLaunchViewerFlag ? *giLaunchViewerFlag : 0,
                    with_dims ? dims : nullptr, 0);
}

void vCLF2_com(void*) {
    close_second_set(nullptr);
}

void vCLF2_SETHEADER_com(void* args) {
    close_second_set(static_cast<const char*>(args));
}

void vWRT_HDRS_com(void* args) {
    const char* text = static_cast<const char*>(args);
    // Compares the first 8 letters without regard to case, so "ONLYOPEN" works and text after it
    // is ignored.
    const bool only_open = text && strncasecmp(text, "onlyopen", 8) == 0;
    for (int i = 0; i < giNumOpenFiles; ++i) {
        FileInfo* record = psFindFileInfo(giOpenFileTable[i]);
        if (!record) continue;
        if (record->streamOpen) {
            IMWrHdr2(record->stream, 1);
            // Goes back to the last section after the header write; a file without images is set
            // to section 0.
            IMPosn(record->stream, std::max(record->imageNumber, 0), 0);
            continue;
        }
        if (only_open) continue;
        if (iReopenFileStream(record) != 0) {
            std::fprintf(stderr, "Failed to reopen file %s\n", record->path ? record->path : "");
            continue;
        }
        IMWrHdr2(record->stream, 1);
        IMPosn(record->stream, std::max(record->imageNumber, 0), 0);
        // Parks the file again, so the command leaves it with its stream closed as it was before.
        vCloseFileStream(record, 1);
    }
}

// Steps through the open files in a circle: with three files, 0, 1, 2 and back to 0. With none
// open, the index becomes 0.
void vNEXTFILE_com(void*) {
    giCurrentFile += 1;
    if (giCurrentFile >= giNumOpenFiles) giCurrentFile = 0;
}

void vCLF_DORVIN_com(void* args) {
    const char* text = static_cast<const char*>(args);
    if (!text) {
        k3d_files::error("Invalid file ID. Syntax: CLF_DORVIN FILE_TAG1,FILE_TAG2...FILE_TAGn");
        k3d_files::set_status(-1);
        return;
    }
    std::vector<std::string> tags;
    std::string current;
    for (const char* p = text;; ++p) {
        // Empty tags are dropped, and so are blanks anywhere in a tag: "A 1,,B" gives "A1" and
        // "B".
        if (*p == ',' || *p == '\0') {
            if (!current.empty()) tags.push_back(current);
            current.clear();
            if (!*p) break;
        } else if (*p != ' ') {
            current += *p;
        }
    }
    for (const std::string& tag : tags) {
        // The underscores on both sides make the tag match as a whole, so tag "1" does not find a
        // name ending in "_11_K3D.lv".
        const std::string needle = "_" + tag + "_K3D.lv";
        for (int i = 0; i < FILE_TABLE_SIZE; ++i) {
            FileInfo* record = gsFileInfo[i];
            if (record && record->isOpen && record->name &&
                std::strstr(record->name, needle.c_str())) {
                iCloseImageFile(record, giLaunchViewerFlag ? *giLaunchViewerFlag : 0, nullptr, 0);
                // Each tag closes the first matching open file at most; a repeated tag can then
                // reach the next one.
                break;
            }
        }
    }
}

}  // extern "C"
