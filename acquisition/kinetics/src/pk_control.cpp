// Answers of a microscope without a laser module.

#include "kinetics/pk_control.h"

#include "formkit/formkit.h"

namespace {

// These functions give fixed answers that report no usable laser, do nothing else to their
// arguments and leave every output unwritten. The usability check is the exception: it also sends
// a text through message_sink, which starts as show_warning and can be redirected by
// vSetPKControlMessageSink.
void show_warning(const char* text) {
    WMShowWarning("%s", text);
}
void (*message_sink)(const char*) = show_warning;

}  // namespace

extern "C" {

int iPKControlHasLasers(void) {
    return 0;
}

int iPKControlCheckLaserUsable(int laser, int flags) {
    (void)laser;
    (void)flags;
    message_sink("A valid laser has not been specified");
    return 0;
}

int iPKReadExperimentMacro(const char* path) {
    (void)path;
    return 0;
}

// The answer is -1, not 0, so a test for "no lasers" has to cover negative counts.
int iPKControlGetNumLasers(void) {
    return -1;
}

void vPKStopLiveSpotPreview(void) {}

// No output is filled in, so a caller has to test for -1 before it reads any of them.
int iParseScanPKArgs(const char* text, int keyword_present, int* laser, float* duration,
                     int* pre_images, int* post_images, int* scan_images, int* repeats,
                     int* event_list, int* ex, int* em, int* nd, float* exposure, int* shutter_mask,
                     float* run_time) {
    (void)text, (void)keyword_present, (void)laser, (void)duration, (void)pre_images;
    (void)post_images, (void)scan_images, (void)repeats, (void)event_list, (void)ex, (void)em;
    (void)nd, (void)exposure, (void)shutter_mask, (void)run_time;
    return -1;
}

int PKControlAdjustImageForPKEventT0(int event_list) {
    (void)event_list;
    return -1;
}

int iPKControlGetActiveLaser(void) {
    return -1;
}

int iPKControlIsLaserReady(int laser) {
    (void)laser;
    return 0;
}

int iPKControlIsModuleType3(void) {
    return 0;
}

int PKControlActivateLaser(int laser, int send, int update) {
    (void)laser, (void)send, (void)update;
    return -1;
}

int PKControlDoPKEvent(int laser, int event_set, int repeats, float duration) {
    (void)laser, (void)event_set, (void)repeats, (void)duration;
    return -1;
}

float fPKControlGetLaserWavelength(int laser) {
    (void)laser;
    return 0.0f;
}

// NULL puts show_warning back, so message_sink always holds a function and the usability check
// calls it without a test.
void vSetPKControlMessageSink(void (*sink)(const char* text)) {
    message_sink = sink ? sink : show_warning;
}

}  // extern "C"
