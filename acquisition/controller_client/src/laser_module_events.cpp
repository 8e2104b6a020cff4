// Photo-kinetic events: a single bleach event, the upload of the designer's
// event lists, the bleach measurement, the event time and the shift of an
// experiment's time stamps to the event.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "controller_client/light_path.h"
#include "controller_client/pctalk.h"
#include "core/ccd_record.h"
#include "core/image_files.h"
#include "imwin/imfile.h"
#include "controller_client/laser_module.h"
#include "laser_module_internal.hpp"

namespace {

// Callbacks that supply the event lists, held by value. Until a source is set the members are
// null, so each reader tests a member before calling through it.
PKEventListSource source{};

// The experiment's image file.
constexpr int kExperimentFile = 9999900;

// Accepts a null file or a file with no log and then does nothing, so callers may pass a lookup
// result untested. The flush after each text hands it to the system at once, so it outlives a
// crash of the program.
void log_line(FileInfo* file, const std::string& text) {
    if (file && file->log) {
        std::fputs(text.c_str(), file->log);
        std::fflush(file->log);
    }
}

}  // namespace

extern "C" {

// Copies the struct, so the caller's own need not outlive the call, but the functions it points to
// must. Null clears the source, after which the getters below report 0.
void vSetPKEventListSource(const PKEventListSource* given) {
    source = given ? *given : PKEventListSource{};
}

// Returns the number of defined points, 0 when there is no usable list. Outputs are optional and
// cleared first, so an early return leaves no stale values. Slots count unused entries too: five
// slots, two of them with kind -1, give slots 5 and defined 3. Callers must therefore walk all
// slots and skip kind -1. The entries still belong to the source.
int iPKGetEventList(int list, const PKEventPoint** entries, int* slots, int* defined,
                    int* motion_mode) {
    if (entries) *entries = nullptr;
    if (slots) *slots = 0;
    if (defined) *defined = 0;
    if (motion_mode) *motion_mode = 0;
    if (list < 1 || !source.entries) return 0;
    int count = 0;
    const PKEventPoint* points = source.entries(list, &count);
    if (!points || count <= 0) return 0;
    int n = 0;
    for (int i = 0; i < count; i++)
        if (points[i].kind != -1) n++;
    const int motion = source.motion ? source.motion() : -1;
    if (entries) *entries = points;
    if (slots) *slots = count;
    if (defined) *defined = n;
    // Mode 0 is sent as 2 and mode 1 as 3; any other value, including the -1 used when there is no
    // motion callback, becomes 0.
    if (motion_mode) *motion_mode = motion == 0 ? 2 : motion == 1 ? 3 : 0;
    return n;
}

int iPKDesignChanged(void) {
    return source.changed ? source.changed() : 0;
}

int iPKGetActiveEventListNumber(void) {
    return source.active_list ? source.active_list() : 0;
}

// Announces the list with its point count, then sends the points one by one. List 0 means nothing
// to upload and succeeds. A failed command or a declined question gives -1, which makes
// PKControlDoPKEvent stop before it fires.
int iPKSendEventList(int list) {
    if (list == 0) return 0;
    const PKEventPoint* points = nullptr;
    int slots = 0, defined = 0, motion = 0;
    iPKGetEventList(list, &points, &slots, &defined, &motion);
    if (defined > 0) {
        if (!pk::dispatch(pk::format("IC SET_PK_EVENT,%d,1,%d,%d,%d", list, 0, motion, defined)))
            return -1;
        // Sent before ccdstruct is read, because the points go out as differences from the
        // position held there. With x at 100 and xum at 98.5 the command carries 1.5000.
        pk::dispatch("GETXYZ");
        CCDStruct* r = ccdstruct;
        const double x = r ? r->xcoord : 0, y = r ? r->ycoord : 0, z = r ? r->zcoord : 0;
        int number = 0;
        for (int i = 0; i < slots; i++) {
            const PKEventPoint& p = points[i];
            if (p.kind == -1) continue;
            // Numbers only the defined points, so they run from 1 without gaps up to the count
            // already announced. Kinds 2, -1, 1 go out as points 1 and 2.
            number++;
            if (!pk::dispatch(pk::format("IC SET_PK_POINT,%d,1,%d,%.4f,%.4f,%.4f,%d,%d", list,
                                         number, x - p.xum, y - p.yum, z - p.zum, p.kind, 0)))
                return -1;
        }
        return 0;
    }
    if (!pk::question("No Flashtrace Events have been defined.\nDo you want to revert to a single "
                      "bleach\npoint in the center?"))
        return -1;
    // The fallback is a list of exactly one point with zero offsets and kind 1. Its last field is
    // 1, where designer points send 0.
    if (!pk::dispatch(pk::format("IC SET_PK_EVENT,%d,1,%d,%d,%d", list, 0, 0, 1))) return -1;
    if (!pk::dispatch(pk::format("IC SET_PK_POINT,%d,1,%d,%.4f,%.4f,%.4f,%d,%d", list, 1, 0.0, 0.0,
                                 0.0, 1, 1)))
        return -1;
    return 0;
}

// Runs one event and blocks until the reply characters have been read. In emulation nothing is
// sent and the result only tells whether the laser is ready. An event_list below 1 skips the
// upload, but its number still goes into the command.
int PKControlDoPKEvent(int laser, int event_list, int repeats, float duration) {
    if (iHaveLBC() && iGetLBCPosition() == 1) iSetLBCPosition(0);
    if (iPKControlIsEmulated()) return iPKControlIsLaserReady(laser) ? 0 : -1;
    if (!iPKControlIsLaserReady(laser)) return -1;
    if (event_list >= 1 && iPKSendEventList(event_list) < 0) return -1;
    PKControlSetLaserDuration(laser, duration);
    // From here on every return path has to release this lock first.
    vSetWaitingLock(1);
    const int camera = giCamNum ? *giCamNum : 1;
    char command[512];
    // Lasers count from 0 here and from 1 in the command, hence laser + 1.
    std::snprintf(
        command, sizeof command,
        "CAM_SCANPK,%d,%.3f,%d,%d,%d,%d,%d,%d,%d,%d,%.3f,%.6f,%d,%d,%d,%d,%d,%.3f,%.3f,%d,"
        "%d,%.3f,%d,%.3f",
        camera, 0.0, 0, 0, 0, 0, 0, 0, 0, laser + 1, -1.0, double(duration), event_list, 0, repeats,
        0, 0, 0.0, 0.0, 0, 0, 0.0, 1, 0.0);
    char reply[PC_REPLY_SIZE] = "";
    if (iPCCommand(command, reply, 1) < 0) {
        vSetWaitingLock(0);
        return 0;
    }
    if (iPCExpectChar('S') != 0) {
        pk::warning("PKControlDoPKEvent: Error initiating the CAM_SCANPK command for laser event.");
        vSetWaitingLock(0);
        return -1;
    }
    if (pk::debug_on()) std::printf("PKControlDoPKEvent: Checking for E character\n");
    // Both characters are read before either result is judged. Joining the two calls with && would
    // leave the backslash unread after a failed E.
    const int end = iPCExpectChar('E');
    if (pk::debug_on()) std::printf("PKControlDoPKEvent: Checking for \\ character\n");
    const int backslash = iPCExpectChar('\\');
    vSetWaitingLock(0);
    return end == 0 && backslash == 0 ? 0 : -1;
}

// Measures with the active laser and the current camera, filter and shutter settings. Any of the
// output pointers may be null.
int iPKControlMeasureBleach(float* bleach, float* value2, float* value3, float* value4,
                            float* value5) {
    const int active = iPKControlGetActiveLaser();
    if (active < 0) {
        pk::warning("There is currently no active laser");
        return -1;
    }
    CCDStruct* r = ccdstruct;
    if (!r) return -1;
    const int mask = iPKShutterMaskFromArrays(r->iNumExShutters, r->iExShutterActive,
                                              r->iNumEmShutters, r->iEmShutterActive);
    float power = 0, duration = 0;
    PKControlGetLaserPower(active, &power, nullptr);
    PKControlGetLaserDuration(active, &duration);
    if (!pk::dispatch(pk::format("IC CAM_MEASURE_BLEACH,%d,%.6f,%d,%d,%d,%d,%d,%d,%.3f,%.6f",
                                 r->giCamNum, double(r->gfExposure), mask, r->actexfilter,
                                 r->actemfilter, r->actndfilter, 2, active + 1, double(power),
                                 double(duration)))) {
        pk::warning("CAM_MEASURE_BLEACH command failed");
        return -1;
    }
    // Parsed into a local array first, so a reply with fewer than five numbers leaves the caller's
    // values untouched.
    float v[5];
    if (std::sscanf(pk::response().c_str(), "%f,%f,%f,%f,%f", &v[0], &v[1], &v[2], &v[3], &v[4]) !=
        5) {
        pk::warning("Unrecognized response from CAM_MEASURE_BLEACH");
        return -1;
    }
    float* outs[] = {bleach, value2, value3, value4, value5};
    for (int i = 0; i < 5; i++)
        if (outs[i]) *outs[i] = v[i];
    return 0;
}

// Gives the event time in seconds relative to the experiment's start. The reply must hold a
// leading 1, the list number asked for and the time, checked in that order. A time of 125.5 with a
// start of 100 yields 25.5.
int iPKControlGetEventTime(int list, double* seconds) {
    if (iPKControlIsEmulated()) {
        if (seconds) *seconds = 0;
        return 0;
    }
    if (!pk::dispatch(pk::format("IC GET_PK_EVENT,%d,1", list))) return -1;
    const std::vector<std::string> f = pk::split(pk::response());
    if (f.empty() || f[0].empty()) {
        pk::warning("Couldn't get information about PK Event Time");
        return -1;
    }
    if (std::atoi(f[0].c_str()) != 1) {
        pk::warning("Unknown Response Format when inquiring about PK Event Time");
        return -1;
    }
    if (f.size() < 2 || f[1].empty()) {
        pk::warning("Error inquiring about PK Event Time");
        return -1;
    }
    if (std::atoi(f[1].c_str()) != list) {
        pk::warning("Error inquiring about PK Event Time.\nEvent numbers don't match.");
        return -1;
    }
    // A time that is no number would shift every time stamp of the file.
    if (f.size() < 3 || f[2].empty() || !std::isfinite(std::atof(f[2].c_str()))) {
        pk::warning("Error inquiring about PK Event Time");
        return -1;
    }
    if (seconds) *seconds = std::atof(f[2].c_str()) - dGetExperimentStartTime();
    return 0;
}

// Rewrites the time stamps in the image file itself, so a second call would move them again.
int PKControlAdjustImageForPKEventT0(int list) {
    FileInfo* file = psFindFileInfo(kExperimentFile);
    if (!file) {
        pk::warning("PKControlAdjustImageForPKEventT0: Couldn't identify Image File");
        return -1;
    }
    double event = 0;
    if (iPKControlGetEventTime(list, &event) != 0) return 0;
    // The first section's time stamp.
    double first = 0;
    // An unreadable first stamp counts as 0, which makes the shift equal to the event time.
    if (IMRtExHdrValueZWT(file->stream, 0, 0, 0, 1, &first) != 0) first = 0;
    // With the event at 4 and a first stamp of 0.5 the shift is 3.5, so a section stamped 10
    // becomes 6.5.
    const double shift = event - first;
    log_line(file, "Flashtrace Scan Time Adjustment:\n");
    log_line(file, pk::format("     First Acquisition Time:   %.3lf\n", first));
    log_line(file, pk::format("     Time of PK Event:         %.3lf\n", event));
    log_line(file, pk::format("     Adjustment:               %.3lf\n", shift));
    // A size of 0 is raised to 1, since both are divisors below.
    const int nz = file->nz > 0 ? file->nz : 1, nw = file->nw > 0 ? file->nw : 1;
    for (int index = 0; index <= file->imageNumber; index++) {
        // Section index to Z, wave and time in the file's order.
        int z, w, t;
        // With nz 5 and nw 2, index 13 is w 1, z 1, t 1 in this order, and z 3, w 0, t 1 in the
        // other.
        if (file->sequence == FILE_SEQUENCE_WZT) {
            w = index % nw, z = (index / nw) % nz, t = index / (nw * nz);
        } else {
            z = index % nz, w = (index / nz) % nw, t = index / (nw * nz);
        }
        double stamp = 0;
        // A section whose stamp can't be read is neither changed nor logged.
        if (IMRtExHdrValueZWT(file->stream, z, w, t, 1, &stamp) != 0) continue;
        IMAlExHdrValueZWT(file->stream, z, w, t, 1, stamp - shift);
        log_line(file, pk::format("     Image %d before: %.3lf", index + 1, stamp));
        log_line(file, pk::format("  after: %.3lf\n", stamp - shift));
    }
    return 0;
}

// Writes nothing if the laser's power can't be read.
void vPKLogLaserSettings(int laser) {
    FileInfo* file = psFindFileInfo(kExperimentFile);
    float percent = 0, mw = 0, duration = 0;
    if (PKControlGetLaserPower(laser, &percent, &mw) != 0) return;
    PKControlGetLaserDuration(laser, &duration);
    std::string name = PKLaserShortName(laser);
    const int expander = iPKControlGetBeamExpander();
    const CCDStruct* r = ccdstruct;
    // The active lens is used as an index only after a range check; otherwise the lens ID is 0.
    const int lens = r && r->giLensIDs && r->giActiveLens >= 0 && r->giActiveLens < r->giNumLenses
                         ? r->giLensIDs[r->giActiveLens]
                         : 0;
    log_line(file, "Laser Settings for Flashtrace Experiment:\n");
    log_line(file, pk::format("     Laser %s, Power %.2f(%%), %.2f(mW), Duration %.4f\n",
                              name.c_str(), double(percent), double(mw), double(duration)));
    log_line(file,
             pk::format("     Beam Expander Position %d, Laser Spot Radius %.2f um\n\n",
                        expander + 1, double(fPKControlCalcSpotRadius(laser, expander + 1, lens))));
}

}  // extern "C"
