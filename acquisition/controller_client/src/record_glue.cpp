// The controller client's access to the program record, the registry and
// the program-level calls it makes (status line, shutdown).
#include <cstdio>
#include <string>

#include "core/acquisition_helpers.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "core/status_area.h"
#include "link_internal.hpp"
#include "record_access.hpp"

namespace {

// Stand-ins for the fields while no record is published (tools, tests).
struct Detached {
    // Starts at 1, the value that dispatch() callers take as success.
    int32_t status = 1;
    char response[CCD_RESPONSE_SIZE] = "";
    float x = 0, y = 0, z = 0, photosensor = 1.0f;
    // `set` is shared by the three wheels while detached; -1 lies outside the indexes
    // wheel_set_name accepts.
    int32_t nd = 0, ex = 0, em = 0, ep = 0, set = -1;
};

// Built on first use, so the references handed out below stay valid until the program exits.
Detached& detached() {
    static Detached d;
    return d;
}

// Transport overrides for a process without a program record.
struct Transport {
    std::string word;
    int port = 0;
    int speed = 9600;
};

Transport& transport() {
    static Transport t;
    return t;
}

// Only a null pointer selects the fallback; a published 0 is returned as 0.
int value_or(const int32_t* field, int fallback) {
    return field ? *field : fallback;
}

}  // namespace

namespace pclink {

bool debug_on() {
    // Negative values count as off here, whereas verbose_on takes any nonzero value as on.
    return value_or(iDebugFlag, 0) > 0;
}

bool verbose_on() {
    return value_or(verbose, 0) != 0;
}

std::string transport_word() {
    // The test is for null pointers only, so a published word wins over the configured one even
    // when it is empty.
    if (gcPCType && *gcPCType) return *gcPCType;
    return transport().word;
}

int configured_port() {
    // A published port wins even when it is 0; the value from vPCConfigureTransport counts only
    // while giPCPort is null.
    return giPCPort ? *giPCPort : transport().port;
}

int configured_speed() {
    return giPCPortSpeed ? *giPCPortSpeed : transport().speed;
}

namespace {
int (*g_shutdown)(void) = nullptr;
}

void run_shutdown() {
    // Does nothing until a callback is registered, and the callback's result is dropped.
    if (g_shutdown) g_shutdown();
}

void set_shutdown(int (*shutdown)(void)) {
    g_shutdown = shutdown;
}

}  // namespace pclink

namespace pcrec {

bool& wheel_known(int wheel) {
    static bool known[2] = {false, false};
    // Any wheel other than 0 shares the second flag, which keeps the index inside the array.
    return known[wheel == 0 ? 0 : 1];
}

CCDStruct* record() {
    return ccdstruct;
}

// The target is looked up on each call. A reference kept from before publication would go on
// pointing at the detached value, so call this again instead of storing it.
int32_t& status() {
    return cmd_status ? *cmd_status : detached().status;
}

char* response() {
    return gcPCResponse ? gcPCResponse : detached().response;
}

float& x() {
    return xcoord ? *xcoord : detached().x;
}
float& y() {
    return ycoord ? *ycoord : detached().y;
}
float& z() {
    return zcoord ? *zcoord : detached().z;
}

int have_z_stage() {
    return value_or(havezmotor, 0);
}
int have_xy_stage() {
    return value_or(havexymotor, 0);
}
int macro_running() {
    return value_or(macro_is_running, 0);
}
int current_window() {
    return value_or(diswid, 21);
}
float exposure() {
    return gfExposure ? *gfExposure : 1.0f;
}
int frames_to_average() {
    return value_or(iFramesToAvg, 1);
}
float& photosensor() {
    return gfPhotoSensorValue ? *gfPhotoSensorValue : detached().photosensor;
}
int use_calibration() {
    return value_or(usecorf, 0);
}

int illumination_shutters() {
    return value_or(iNumExShutters, 0);
}
int32_t* illumination_active() {
    // Null before publication, so callers must check before indexing.
    return ccdstruct ? ccdstruct->iExShutterActive : nullptr;
}
int camera_shutters() {
    return value_or(iNumEmShutters, 0);
}
int32_t* camera_active() {
    return ccdstruct ? ccdstruct->iEmShutterActive : nullptr;
}

int shutter_mask() {
    // Starts at 0 so that the result is defined even if the conversion leaves it alone.
    int mask = 0;
    iShutterMaskConvert(&mask, illumination_active(), illumination_shutters(), camera_active(),
                        camera_shutters(), SHUTTER_FLAGS_TO_MASK);
    return mask;
}

int32_t& active_nd() {
    return actndfilter ? *actndfilter : detached().nd;
}
int32_t& active_ex() {
    return actexfilter ? *actexfilter : detached().ex;
}
int32_t& active_em() {
    return actemfilter ? *actemfilter : detached().em;
}
int32_t& active_ep() {
    return actepfilter ? *actepfilter : detached().ep;
}
int ep_filters() {
    return value_or(nepfilter, 0);
}

int wheel_sets(int wheel) {
    switch (wheel) {
        case 0:
            return value_or(giNumExFilterWheelSets, 0);
        case 1:
            return value_or(giNumEmFilterWheelSets, 0);
        // Any number other than 0 or 1 means the EP wheel, here and in the two functions below.
        default:
            return value_or(giNumEpFilterWheelSets, 0);
    }
}

int32_t& active_wheel_set(int wheel) {
    int32_t* field = wheel == 0   ? giActiveExFilterWheelSet
                     : wheel == 1 ? giActiveEmFilterWheelSet
                                  : giActiveEpFilterWheelSet;
    return field ? *field : detached().set;
}

const char* wheel_set_name(int wheel, int index) {
    // The index is checked against the published count, and the names themselves come from the
    // record, so both must be present. The returned string stays the record's property.
    if (index < 0 || index >= wheel_sets(wheel) || !ccdstruct) return nullptr;
    char** names = wheel == 0   ? ccdstruct->gcExFilterWheelSetNames
                   : wheel == 1 ? ccdstruct->gcEmFilterWheelSetNames
                                : ccdstruct->gcEpFilterWheelSetNames;
    return names ? names[index] : nullptr;
}

int dispatch(const char* line) {
    // A refresh dispatched by a handler does not decide that handler's
    // outcome: the caller's status stays as it was.
    int32_t saved = status();
    // Because the status is put back afterwards, a handler whose outcome depends on the nested
    // command must test `r` and set the status itself, as movemirror_com does.
    int r = CCDSendCommand(line, 1);
    status() = saved;
    return r;
}

int register_table(const char* const* names, void (*const* handlers)(void*)) {
    return K3DRegisterKeywords(ccdstruct, names, handlers);
}

void main_status(const char* text) {
    // Passed as an argument and not as the format, so percent signs in the text are shown as they
    // are.
    vSetMainStatusf("%s", text);
}

}  // namespace pcrec

namespace pclink {

void ui_status_default(const std::string& text) {
    pcrec::main_status(text.c_str());
}

}  // namespace pclink

extern "C" void vPCSetShutdown(int (*shutdown)(void)) {
    pclink::set_shutdown(shutdown);
}

extern "C" void vPCConfigureTransport(const char* word, int port, int speed) {
    Transport& t = transport();
    // A null word is stored as empty. The three values are only remembered here; transport_word,
    // configured_port and configured_speed read them when the record gives none.
    t.word = word ? word : "";
    t.port = port;
    t.speed = speed;
}
