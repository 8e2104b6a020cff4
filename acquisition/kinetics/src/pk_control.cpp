// Answers of a microscope without a laser module.

#include "kinetics/pk_control.h"

#include "formkit/formkit.h"

namespace {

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

void vSetPKControlMessageSink(void (*sink)(const char* text)) {
    message_sink = sink ? sink : show_warning;
}

}  // extern "C"
