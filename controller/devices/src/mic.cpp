// The microscope I/O controller facade, its [MIC] configuration, and the
// TTL, TTLOUT and TESTTL commands.

#include "mc770/mic.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "ct_platform/console.hpp"
#include "mc770/cfg.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/lvio.h"

// Sends the microscope I/O calls to the LVIO board when the configured chassis model is 4, and
// answers the other models with an error code or a neutral value. MIC_iReadConfig fills the shared
// MIC_Settings, which the model checks and MIC_iOpen read, so the configuration has to be loaded
// before the board is opened. Small helper templates hold the model decision, and most facade
// functions just hand them a lambda and a message. The TTL and TESTTL commands switch lines
// through the same channel functions.
MIC_Config MIC_Settings;

namespace {

constexpr int kUsbBoard = 4;
constexpr int kArgInt = 1;  // COM_iGetArgument: read an int

// Looked up afresh on each call, so reloading the configuration changes the routing at once.
int model() {
    return MIC_Settings.chassisModel;
}

// The common pattern: model 4 runs `op`; below 1 prints `missing` (with the
// model) as an error; models 1-3 give -1.
template <typename Op>
int route(Op op, const char* missing) {
    int m = model();
    if (m == kUsbBoard) return op();
    if (m < 1) {
        // The message serves as the format here, so it needs exactly one %d, for the model.
        UTL_iPrintError(missing, m);
        return -1;
    }
    // Models 1 to 3 end here without a message, and so does a number above 4.
    return -1;
}

// The event-program and I/O-card calls answer 0 without a board, so a scan
// runs on without hardware timing.
template <typename Op>
int route_zero(Op op, const char* missing, const char* parallel) {
    int m = model();
    // An error from the board itself is still passed on; the 0 below stands for "no board", not
    // for success on it.
    if (m == kUsbBoard) return op();
    if (m < 1)
        UTL_iPrintError(missing, m);
    else
        UTL_iPrintError("%s", parallel);
    return 0;
}

// Reads one TTL channel list of [MIC]; false after an invalid channel.
bool read_channel_list(const char* path, const char* key, int* list, const char* zero_note,
                       const char* accepted) {
    // Fills list with the one-based channel numbers of a space-separated field. The caller's array
    // needs room for 14 entries and should start out zeroed, because nothing is written behind the
    // last channel. A field that cannot be read is no error and leaves the list as it was.
    char text[256];
    if (CFG_iReadField(path, "MIC", key, text, CFG_TEXT, nullptr, nullptr, nullptr, nullptr,
                       g_controller.iniWarnings) != 0)
        return true;
    std::istringstream in(text);
    int value, n = 0;
    // Ends at 14 entries, at the end of the text or at the first item that is not a number. "3 5 0
    // 7" stores 3 and 5, since the zero closes the list.
    while (n < 14 && in >> value) {
        if (value == 0) {
            UTL_iPrintMessage("%s", zero_note);
            break;
        }
        // Channels accepted before the bad one stay in the list: "3 20" keeps 3 and returns false.
        if (value < 1 || value > 14) {
            UTL_iPrintError(
                "MIC_iReadConfig: Unrecognized channel encountered during inverted channel "
                "parsing.\n");
            return false;
        }
        list[n++] = value;
        UTL_iPrintMessage(accepted, value);
    }
    return true;
}

// Like route, but with a limit of its own for the message. With lowest = 3, model 2 prints and
// returns -1, while model 3 returns -1 silently.
template <typename Op>
int channel_op(Op op, int lowest, const char* unsupported) {
    int m = model();
    if (m == kUsbBoard) return op();
    if (m < lowest) {
        UTL_iPrintError(unsupported, m);
        return -1;
    }
    return -1;
}

// Negative results mean failure. The value is fetched before the reset, so the caller gets what
// was there until then; if the reset fails, the value is dropped and -1.0 returned.
double read_photosensor(double (*reader)(), int reset, const char* no_value, const char* no_reset,
                        const char* missing) {
    int m = model();
    if (m == kUsbBoard) {
        double v = reader();
        if (v < 0.0) {
            UTL_iPrintError("%s", no_value);
            return v;
        }
        if (reset && LVIO_ResetPhotosensor() != 0) {
            UTL_iPrintError("%s", no_reset);
            return -1.0;
        }
        return v;
    }
    if (m < 1) UTL_iPrintError(missing, m);
    return -1.0;
}
}  // namespace

extern "C" {

int MIC_iGetChassisModel() {
    return model();
}

// True is -1 here, not 1, so callers have to compare with 0.
int MIC_iChassisConfigured() {
    return model() > 0 ? -1 : 0;
}

// Answers 1 just for a configured USB board that is not open. Other models give 0, since they have
// no such board to lose.
int MIC_iIsUsbIoDisconnected() {
    return model() == kUsbBoard && !LVIO_IsOpen() ? 1 : 0;
}

// Returns 0 on success and 1 on an error. If the configuration file check fails, the settings in
// force are kept.
int MIC_iReadConfig() {
    char path[256];
    if (CFG_iCheckConfigFile(path) != 0) return 1;
    // Goes back to the defaults first, so that a key removed from the file does not keep its value
    // from an earlier read.
    MIC_Settings = MIC_Config{};
    char text[256];
    int warn = g_controller.iniWarnings;
    int value = 0;
    // The value is copied only after a successful read, so a missing key leaves the default in
    // place.
    if (CFG_iReadField(path, "MIC", "Chassis Model", text, CFG_INT, &value, nullptr, nullptr,
                       nullptr, warn) == 0)
        MIC_Settings.chassisModel = value;
    bool error = false;
    if (CFG_iReadField(path, "MIC", "Camera Trigger Control", text, CFG_TEXT, nullptr, nullptr,
                       nullptr, nullptr, warn) == 0) {
        std::istringstream in(text);
        int n = 0, mode;
        while (n < 4 && in >> mode) MIC_Settings.cameraTriggerControl[n++] = mode;
        if (n < 4) {
            UTL_iPrintError(
                "MIC_iReadConfig: error during configuration of camera trigger control (%d).\n", n);
            error = true;
        }
    }
    int m = MIC_Settings.chassisModel;
    // The channel lists matter to these two models alone. An earlier error skips the lists, but
    // not the intensity keys further down.
    if (m == 3 || m == 4) {
        UTL_iPrintMessage("Configuring TTL channel settings...\n");
        if (!error)
            error =
                !read_channel_list(path, "Active Low TTL Channels", MIC_Settings.activeLowChannels,
                                   " - Found zero, no further channels will be set active low.\n",
                                   " - Configuring TTL channel %d for active low...\n");
        if (!error)
            error = !read_channel_list(
                path, "Auto Trigger TTL Channels", MIC_Settings.autoTriggerChannels,
                " - Found zero, no further channels will be set for auto trigger.\n",
                " - Configuring TTL channel %d for auto trigger...\n");
        UTL_iPrintMessage(" - Completed TTL channel configuration...\n");
    }
    if (CFG_iReadField(path, "MIC", "Minimum Intensity", text, CFG_INT, &value, nullptr, nullptr,
                       nullptr, warn) == 0)
        MIC_Settings.transMinimum = value;
    if (CFG_iReadField(path, "MIC", "Maximum Intensity", text, CFG_INT, &value, nullptr, nullptr,
                       nullptr, warn) == 0)
        MIC_Settings.transMaximum = value;
    // The ceiling for the maximum depends on the model: 255 below model 4, otherwise 2040.
    int limit = m < kUsbBoard ? 255 : 2040;
    // Equal limits pass, and then each intensity fraction from 0 to 1 gives that one level.
    if (MIC_Settings.transMinimum > MIC_Settings.transMaximum) {
        UTL_iPrintError(
            "MIC_iReadConfig: Trans LED configuration minimum greater than maximum error!");
        return 1;
    }
    if (MIC_Settings.transMaximum > limit) {
        UTL_iPrintError("MIC_iReadConfig: Trans LED configuration maximum exceeds device limit.");
        return 1;
    }
    // Errors in the trigger and channel fields are held back until here, so the intensity range is
    // still read and checked after them.
    return error ? 1 : 0;
}

// Does nothing and reports success for models without the USB board. Otherwise it opens the board
// first, because the later steps all talk to it, and then applies the trigger modes, the inverted
// channels and the automatic triggers in that order. The first failing step it checks ends the
// function with that step's code.
int MIC_iOpen() {
    if (model() != kUsbBoard) return 0;
    int rc = LVIO_Open();
    if (rc != 0) return rc;
    if ((rc = LVIO_SetTriggerEnable(1)) != 0) return rc;
    for (int line = 2; line <= 5; ++line) {
        int mode = MIC_Settings.cameraTriggerControl[line - 2];
        // Mode 4 sets the invert bit and mode 2 clears it, both enabling the output with 0; mode
        // -2 clears it and enables with 1. Any other mode leaves the line untouched.
        if (mode == 4) {
            LVIO_SetInputInvertBit(line, 1);
            rc = LVIO_EnableTriggerOuput(line, 0);
        } else if (mode == 2) {
            LVIO_SetInputInvertBit(line, 0);
            rc = LVIO_EnableTriggerOuput(line, 0);
        } else if (mode == -2) {
            LVIO_SetInputInvertBit(line, 0);
            rc = LVIO_EnableTriggerOuput(line, 1);
        } else {
            continue;
        }
        if (rc != 0) return rc;
    }
    // Zero marks the end of the list, which works because real channels are numbered from 1. At
    // most the first ten entries are used.
    for (int i = 0; i < 10 && MIC_Settings.activeLowChannels[i] != 0; ++i) {
        int channel = MIC_Settings.activeLowChannels[i];
        // The limit is tighter than that of the configuration reader, which lets 11 to 14 through;
        // such a channel stops the opening here.
        if (channel > 10) {
            UTL_iPrintMessage(
                "MIC_iOpen: configured user TTL channel %d invalid for inverted active state. "
                "(%d)\n",
                channel, i);
            return -1;
        }
        // The configuration counts from 1 and the board from 0, so channel 3 becomes index 2.
        if ((rc = LVIO_SetUserTtlChannelInverted(channel - 1, 1)) != 0) return rc;
    }
    for (int i = 0; i < 10 && MIC_Settings.autoTriggerChannels[i] != 0; ++i) {
        int channel = MIC_Settings.autoTriggerChannels[i];
        if (channel > 10) {
            UTL_iPrintMessage(
                "MIC_iOpen: configured user TTL channel %d invalid for inverted active state. "
                "(%d)\n",
                channel, i);
            return -1;
        }
        // Uses the facade call, which takes the same zero-based index.
        if ((rc = MIC_iEnableTtlTriggers(channel - 1)) != 0) return rc;
    }
    return LVIO_LinkLaserToCamTriggers(0);
}

// Models without the board have nothing to release, so they print a line and report success.
int MIC_iClose() {
    if (model() == kUsbBoard) return LVIO_Close(1);
    UTL_iPrintMessage("Closing the MIC...\n");
    return 0;
}

// ---- shutters and transmitted light ----

int MIC_iOpenShutter(int shutter) {
    // Shutters are numbered from 1 here and from 0 on the board: shutter 1 is board channel 0.
    return route([&] { return LVIO_SetShutterPosition(shutter - 1, 1); },
                 "MIC_iOpenShutter: no MIC is present (%d).\n");
}

int MIC_iCloseShutter(int shutter) {
    return route([&] { return LVIO_SetShutterPosition(shutter - 1, 0); },
                 "MIC_iCloseShutter: no MIC is present (%d).\n");
}

int MIC_iCheckShutterStatus(int channel) {
    // Unlike the open and close calls, this one passes the number on unchanged, so it expects the
    // board's zero-based channel.
    return route([&] { return LVIO_ReadShutterState(channel); },
                 "MIC_iCheckShutterStatus: no MIC is present (%d).\n");
}

int MIC_iSetShutterActive(int shutter, int trans_light, int active) {
    // With trans_light set, the shutter number is ignored and the light itself is linked or
    // unlinked.
    return route(
        [&] {
            if (active)
                return trans_light ? LVIO_LinkTransLight()
                                   : LVIO_LinkShutterCamTriggers(shutter - 1);
            return trans_light ? LVIO_UnlinkTransLight()
                               : LVIO_UnlinkShutterCamTriggers(shutter - 1);
        },
        "MIC_iSetShutterActive: MIC shutters are not currently supported (%d).\n");
}

int MIC_iSetShutterDrive(int shutter, double hold_voltage, int full_voltage_ms) {
    if (model() >= kUsbBoard)
        return LVIO_SetShutterDrive(shutter - 1, hold_voltage, full_voltage_ms);
    UTL_iPrintError(
        "MIC_iSetShutterDrive: IO device does not support shutter drive setting (%d).\n", model());
    return -1;
}

// Prints a message on each failing path, also for models 1 to 3, which the route helper would turn
// away silently. A board failure keeps the board's own code.
int MIC_iActivateTransLight(int state) {
    int m = model();
    if (m == kUsbBoard) {
        int rc = LVIO_SetTransLightState(state);
        if (rc != 0)
            UTL_iPrintError("MIC_iActivateTransLight: unable to set trans to state %d.\n", state);
        return rc;
    }
    if (m < 1) {
        UTL_iPrintError("MIC_iActivateTransLight: a MIC is not currently configured (%d).\n", m);
        return -1;
    }
    UTL_iPrintError("MIC_iActivateTransLight: not implemented for parallel IO device.\n");
    return -1;
}

int MIC_iSetTransLEDIntensity(int, double fraction) {
    int m = model();
    if (m == kUsbBoard) {
        // Maps the fraction onto the configured range. With limits 40 and 2040, a fraction of 0.25
        // gives 2000 * 0.25 + 40 = 540.
        int low = MIC_Settings.transMinimum, high = MIC_Settings.transMaximum;
        // Clamped before the conversion: a fraction far outside 0..1 gives
        // the maximum, or a negative value the board refuses.
        const double value = std::clamp((high - low) * fraction + low, -1.0, double(high));
        // The cast cuts toward zero, so 540.9 is sent as 540.
        int intensity = static_cast<int>(value);
        return LVIO_SetTransLightIntensity(intensity);
    }
    // Model 1 and lower get the message; models 2 and 3 return -1 without one.
    if (m < 2) {
        UTL_iPrintError(
            "MIC_iSetTransLEDIntensity: current MIC chassis model %d does not support Trans LED.\n",
            m);
        return -1;
    }
    return -1;
}

int MIC_iSetShutterHoldCurrent(int, double current) {
    int m = model();
    if (m < 1) {
        UTL_iPrintError("MIC_iSetShutterHoldCurrent: No MIC present (%d).\n", m);
        return -1;
    }
    if (m > 3) {
        UTL_iPrintError(
            "MIC_iSetShutterHoldCurrent: configured MIC %d does not support this action.\n", m);
        return -1;
    }
    if (current < 0.05) {
        UTL_iPrintMessage(
            "MIC_iSetShutterHoldCurrent: warning, requested current %.5f is near zero.\n", current);
        return 0;
    }
    return -1;
}

int MIC_iSetShutterOpenCurrent(int, double current) {
    int m = model();
    if (m < 1) {
        UTL_iPrintError("MIC_iSetShutterOpenCurrent: No MIC present (%d).\n", m);
        return -1;
    }
    if (m > 3) {
        UTL_iPrintError(
            "MIC_iSetShutterOpenCurrent: configured MIC %d does not support this action.\n", m);
        return -1;
    }
    if (current < 0.05) {
        // This warning depends on the verbosity setting, while the one for the hold current is
        // printed each time.
        if (g_controller.verbosity)
            UTL_iPrintMessage(
                "MIC_iSetShutterOpenCurrent: warning, requested current %.3f is near zero.\n",
                current);
        return 0;
    }
    return -1;
}

// All paths return -1; the branches merely choose the message. A width below 256 on models 1 to 3
// gets none.
int MIC_iSetShutterOpenPulseWidth(int, int width) {
    int m = model();
    if (m < 1)
        UTL_iPrintError("MIC_iSetShutterOpenPulseWidth: no MIC is present (%d).\n", m);
    else if (m > 3)
        UTL_iPrintError(
            "MIC_iSetShutterOpenPulseWidth: configured MIC %d does not support this action.\n", m);
    else if (width >= 256)
        UTL_iPrintError("MIC_iSetShutterOpenPulseWidth: requested pulse width %d not valid.\n",
                        width);
    return -1;
}

// ---- camera triggers and the event program ----

int MIC_iEnableCameraTriggers() {
    // A model without the board counts as success here, whereas disabling the triggers on such a
    // model returns -1.
    if (model() != kUsbBoard) return 0;
    int rc = LVIO_SetCameraTriggers(1);
    // Linking the laser runs only once the triggers are on, and the first code that is not 0 is
    // the one returned.
    if (rc == 0) rc = LVIO_LinkLaserToCamTriggers(0);
    if (rc != 0) UTL_iPrintError("MIC_iEnableCameraTriggers: USB IO device error.\n");
    return rc;
}

int MIC_iDisableCameraTriggers() {
    return route(
        [] {
            int rc = LVIO_SetCameraTriggers(0);
            if (rc != 0) UTL_iPrintError("MIC_iDisableCameraTriggers: USB IO device error.\n");
            return rc;
        },
        "MIC_iDisableCameraTriggers: a MIC is not currently configured (%d).\n");
}

int MIC_iLinkPciDioTriggers() {
    return route_zero([] { return LVIO_LinkPciDioTriggers(); },
                      "MIC_iLinkPciDioTriggers: a MIC is not currently configured (%d).\n",
                      "MIC_iLinkPciDioTriggers: not implemented for parallel IO device.\n");
}

int MIC_iUnlinkPciDioTriggers() {
    return route_zero([] { return LVIO_UnlinkPciDioTriggers(); },
                      "MIC_iUnlinkPciDioTriggers: a MIC is not currently configured (%d).\n",
                      "MIC_iUnlinkPciDioTriggers: not implemented for parallel IO device.\n");
}

int MIC_iSetupEventSequence(int count, const double* exposures, const int* ssi_channels,
                            int repetitions, int shutter_control, int pattern, const int* counts,
                            const int* light_sources, double sweep_ms) {
    // A result of 0 also comes back when no USB board is configured, so it does not prove that a
    // program was loaded. Times and limits are checked further down, in LVIO_SetupEventSequence.
    return route_zero(
        [&] {
            return LVIO_SetupEventSequence(count, exposures, ssi_channels, repetitions,
                                           shutter_control, pattern, counts, light_sources,
                                           sweep_ms);
        },
        "MIC_iSetupEventSequence: a MIC is not currently configured (%d).\n",
        "MIC_iSetupEventSequence: not implemented for parallel IO device.\n");
}

int MIC_iStartEventSequence() {
    return route_zero([] { return LVIO_StartEventSequence(); },
                      "MIC_iStartEventSequence: a MIC is not currently configured (%d).\n",
                      "MIC_iStartEventSequence: not implemented for parallel IO device.\n");
}

int MIC_iStopEventSequence() {
    return route_zero([] { return LVIO_StopEventSequence(); },
                      "MIC_iStopEventSequence: a MIC is not currently configured (%d).\n",
                      "MIC_iStopEventSequence: not implemented for parallel IO device.\n");
}

// ---- user TTL and SSI channels ----

int MIC_iEnableTtlChannel(int channel) {
    // The channel counts from 0; the TTL command subtracts 1 from the client's number before
    // calling this.
    return channel_op(
        [&] { return LVIO_ActivateTtlChannel(channel); }, 3,
        "MIC_iEnableTtlChannel: currently configured MIC model %d does not support user TTL.\n");
}

int MIC_iDisableTtlChannel(int channel) {
    return channel_op(
        [&] { return LVIO_DeactivateTtlChannel(channel); }, 3,
        "MIC_iDisableTtlChannel: currently configured MIC model %d does not support user TTL.\n");
}

int MIC_iEnableTtlTriggers(int channel) {
    // The limit of 1 means that just an unconfigured MIC prints the message, while models 1 to 3
    // fail silently. MIC_iOpen depends on the return code to stop on a bad channel.
    return channel_op([&] { return LVIO_LinkTtlTrigger(channel); }, 1,
                      "MIC_iEnableTtlTriggers: currently configured MIC model %d does not support "
                      "user TTL channels.\n");
}

int MIC_iEnableSsiChannel(int channel) {
    return channel_op(
        [&] { return LVIO_ActivateSsiChannel(channel); }, 3,
        "MIC_iEnableSsiChannel: currently configured MIC model %d does not support user TTL.\n");
}

int MIC_iDisableSsiChannel(int channel) {
    return channel_op(
        [&] { return LVIO_DeactivateSsiChannel(channel); }, 3,
        "MIC_iDisableSsiChannel: currently configured MIC model %d does not support user TTL.\n");
}

int MIC_iEnableSsiTriggers(int channel) {
    return channel_op([&] { return LVIO_LinkSsiChannel(channel); }, 1,
                      "MIC_iEnableSsiTriggers: currently configured MIC model %d does not support "
                      "user SSI channels.\n");
}

int MIC_iDisableSsiTriggers(int channel) {
    return channel_op([&] { return LVIO_UnlinkSsiTrigger(channel); }, 1,
                      "MIC_iDisableSsiTriggers: currently configured MIC model %d does not support "
                      "user SSI channels.\n");
}

// ---- photosensor ----

double MIC_dReadPhotosensorValue(int reset) {
    // The reader is passed as a function pointer, so value and average share the same handling of
    // errors and resets.
    return read_photosensor(LVIO_ReadPhotosensorValue, reset,
                            "MIC_dReadPhotosensorValue: unable to get value from device.\n",
                            "MIC_dReadPhotosensorValue: unable to reset photosensor value.\n",
                            "MIC_dReadPhotosensorValue: a MIC is not currently configured (%d).\n");
}

double MIC_dReadPhotosensorAverage(int reset) {
    return read_photosensor(
        LVIO_ReadPhotosensorAverage, reset,
        "MIC_dReadPhotosensorAverage: unable to get value from device.\n",
        "MIC_dReadPhotosensorAverage: unable to reset photosensor value.\n",
        "MIC_dReadPhotosensorAverage: a MIC is not currently configured (%d).\n");
}

int MIC_iEnablePhotosensorTriggers(int on) {
    return route([&] { return LVIO_EnablePhotosensorTriggers(on); },
                 "MIC_iEnablePhotosensorTriggers: a MIC is not currently configured (%d).\n");
}

// Switches the photosensor triggers off, resets on request and then starts sampling, in that
// order. If one of the first two steps fails, the message is printed, sampling is not started and
// the answer is 0, so a non-zero result comes from a missing MIC or from the start call.
int MIC_iStartPhotosensorSampling(int reset) {
    int m = model();
    if (m < 1) {
        UTL_iPrintError("MIC_iStartPhotosensorSampling: a MIC is not currently configured (%d).\n",
                        m);
        return -1;
    }
    // Models other than 4 have nothing to start and do not hold up the caller.
    if (m != kUsbBoard) return 0;
    if (LVIO_EnablePhotosensorTriggers(0) != 0) {
        UTL_iPrintError("MIC_iStartPhotosensorSampling: unable to disable triggers.\n");
        return 0;
    }
    if (reset && LVIO_ResetPhotosensor() != 0) {
        UTL_iPrintError("MIC_iStartPhotosensorSampling: unable to reset photosensor value.\n");
        return 0;
    }
    int rc = LVIO_StartPhotosensorSampling();
    if (rc != 0)
        UTL_iPrintError("MIC_iStartPhotosensorSampling: unable to start photosensor sampling.\n");
    return rc;
}

int MIC_iStopPhotosensorSampling() {
    return route(
        [] {
            int rc = LVIO_StopPhotosensorSampling();
            if (rc != 0)
                UTL_iPrintError(
                    "MIC_iStartPhotosensorSampling: unable to stop photosensor sampling.\n");
            return rc;
        },
        "MIC_iStopPhotosensorSampling: a MIC is not currently configured (%d).\n");
}

int MIC_iResetPhotosensor() {
    return route([] { return 0; },
                 "MIC_iResetPhotosensor: a MIC is not currently configured (%d).\n");
}

// ---- eyepiece filter wheel ----

int MIC_iReadEyepieceFwId() {
    return route(
        [] {
            int id = LVIO_ReadEyepieceId();
            // Any negative ID is reported as a failure, but it is still returned unchanged.
            if (id < 0) UTL_iPrintError("MIC_iReadEyepieceFwId: unable to get ID from device.\n");
            return id;
        },
        "MIC_iReadEyepieceFwId: a MIC is not currently configured (%d).\n");
}

int MIC_iReadEyepieceFwPos() {
    return route(
        [] {
            int pos = LVIO_ReadEyepiecePosition();
            // The limit differs from that of the ID: -1 from the board passes without a message,
            // and lower values print one. Without the board the answer is -1 too, so that value
            // alone does not tell the two cases apart.
            if (pos < -1)
                UTL_iPrintError("MIC_iReadEyepieceFwPos: unable to get ID from device.\n");
            return pos;
        },
        "MIC_iReadEyepieceFwPos: a MIC is not currently configured (%d).\n");
}

// ---- laser lines ----

int MIC_iInitializeKBW() {
    // Model 4 needs no preparation and gets 0. Models 1 to 3 get -1 without a message, an
    // unconfigured MIC -1 with one.
    int m = model();
    if (m == kUsbBoard) {
        UTL_iPrintMessage("MIC_iInitializeKBW: is not needed for current MIC model %d with KBW.\n",
                          m);
        return 0;
    }
    if (m < 1) UTL_iPrintError("MIC_iInitializeKBW: A MIC is not currently configured (%d).\n", m);
    return -1;
}

int MIC_iSetLaserActive(int laser) {
    return route([&] { return LVIO_SetKbwLaserActive(laser); },
                 "MIC_iSetLaserActive: no MIC is present (%d).\n");
}

int MIC_iSetLaserPower(int laser, int power, int strobe) {
    return route([&] { return LVIO_SetKbwLaserPower(laser, power, strobe); },
                 "MIC_iSetLaserPower: no MIC is present (%d).\n");
}

// The USB board strobes with each power write: nothing to set up there.
int MIC_iSetLaserStrobe(int) {
    int m = model();
    if (m == kUsbBoard) {
        UTL_iPrintMessage("MIC_iSetLaserStrobe: is not needed for current MIC model %d with KBW.\n",
                          m);
        return 0;
    }
    if (m < 1) UTL_iPrintError("MIC_iSetLaserStrobe: no MIC is present (%d).\n", m);
    return -1;
}

int MIC_iKbwIsOn() {
    // Without the board the answer is -1, which a plain truth test takes as true.
    return route([] { return LVIO_KbwIsOn(); }, "MIC_iKbwIsOn: no MIC is present (%d).\n");
}

// No model yields a position: the result is -1 on each path, and the model just decides which
// message is printed, if any.
int MIC_iGetBeamExpanderPos() {
    int m = model();
    if (m == kUsbBoard)
        UTL_iPrintError("MIC_iGetBeamExpanderPos: current MIC model %d does not support the KBW.\n",
                        m);
    else if (m < 1)
        UTL_iPrintError("MIC_iGetBeamExpanderPos: no MIC is present (%d).\n", m);
    return -1;
}

int MIC_iSelectArcLampSource(int) {
    return 0;
}

// ---- commands ----

int MIC_iTtlCommand() {
    // Puts the message in the client's reply and also prints it as an error. It returns 0 and
    // leaves COM_Reply.status alone, so the status, not the return value, tells the client about
    // failure. The values must match the format given.
    auto fail = [](const char* format, auto... values) {
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text, format, values...);
        // The finished text goes through "%s", so a percent sign in it is not read as a format
        // again.
        UTL_iPrintError("%s", COM_Reply.text);
        return 0;
    };
    int m = model();
    if (m < 3)
        return fail("TTL: Currently configured MIC model %d does not support TTL control!\n", m);
    // Channel and state are required; the duration may be left out.
    if (COM_Command.argCount < 2)
        return fail("SYNTAX ERROR: use \"TTL,channel,state[,duration]\"\n");
    int channel = 0, state = 0, duration = 0;
    if (COM_iGetArgument(&COM_Command, 0, kArgInt, &channel, nullptr, nullptr, 0) != 0)
        return fail("SYNTAX ERROR: use \"TTL,_channel_,state[,duration]\"\n");
    int count = LVIO_GetUserTtlChannelCount();
    // Clients count from 1: with ten channels, 1 to 10 are accepted and 0 or 11 refused. The test
    // has to precede the switching below, which uses channel - 1 as an index.
    if (channel < 1 || channel > count)
        return fail("COMMAND ERROR: requested channel %d is out of range (%d).\n", channel, count);
    if (COM_iGetArgument(&COM_Command, 1, kArgInt, &state, nullptr, nullptr, 0) != 0)
        return fail("SYNTAX ERROR: use \"TTL,channel,_state_[,duration]\"\n");
    // A missing or unreadable duration is treated as 0, which means a lasting switch, not an
    // error.
    if (COM_iGetArgument(&COM_Command, 2, kArgInt, &duration, nullptr, nullptr, 0) != 0)
        duration = 0;
    // A duration of 0 or less switches the line without a pulse.
    const int longest = static_cast<int>(UTL_MAX_COMMAND_SECONDS * 1000);
    if (duration > longest)
        return fail("TTL: requested duration (ms) %d is out of range (0,%d).\n", duration, longest);
    auto io_error = [&] { return fail("TTL: I/O error, unable to complete request.\n"); };
    // State 0 switches off and any other number switches on.
    int rc = state == 0 ? MIC_iDisableTtlChannel(channel - 1) : MIC_iEnableTtlChannel(channel - 1);
    if (rc != 0) return io_error();
    if (duration > 0) {
        // An abort ends the pulse early; the line is switched back all the same.
        const bool aborted = UTL_iSleepOrAbort(duration / 1000.0) != 0;
        // The pulse ends in the opposite of the requested state, not in the state found before.
        // "TTL,3,1,200" turns index 2 on, waits 0.2 s and turns it off.
        rc = state == 0 ? MIC_iEnableTtlChannel(channel - 1) : MIC_iDisableTtlChannel(channel - 1);
        if (rc != 0) return io_error();
        // Reported only now, so that the line has already been switched back when the client sees
        // the abort.
        if (aborted) return fail("TTL: pulse on channel %d aborted.\n", channel);
    }
    COM_Reply.status = 0;
    return 0;
}

// Runs patterns over the user TTL lines until a key is pressed, the client aborts or, with no
// operator, one iteration is done. An iteration lights the lines one by one upwards, then
// downwards, then adds them up until all are on and takes them off again. With ten channels that
// is 42 waits of 0.25 s, about 10.5 s.
int MIC_iTtlTestCommand() {
    // Without the USB board n is 0: the channel loops are empty and just the two waits between
    // them remain.
    int n = model() == kUsbBoard ? LVIO_GetUserTtlChannelCount() : 0;
    auto all_off = [&] {
        // The list below fits a board with ten channels, so other counts are left alone. It omits
        // indexes 4 and 9, the pair that the TTL self-test reports as inputs.
        if (n != 10) return;
        for (int c : {0, 1, 2, 3, 5, 6, 7, 8}) MIC_iDisableTtlChannel(c);
    };
    // A wait that the client's abort byte ends (true then). A key waiting at
    // the console is left there: it ends the test after this iteration.
    auto wait_aborted = [](double seconds) {
        // Time is measured from this start point, so delays in the individual sleeps do not add
        // up.
        const double start = UTL_dElapsedSeconds(0);
        for (;;) {
            // The key test comes first, so the abort check is not made while a key is waiting.
            if (!UTL_iKeyPressed() && COM_iCheckAbort()) return true;
            const double left = seconds - UTL_dElapsedSeconds(start);
            if (left <= 0) return false;
            // Sleeps at most 50 ms at a time, which lets an abort end a 0.25 s wait early.
            UTL_iSleepSeconds(left < 0.05 ? left : 0.05);
        }
    };
    UTL_iPrintMessage("Initializing TTL test configuration...\n");
    all_off();
    int iteration = 1;
    bool aborted = false;
    for (;; ++iteration) {
        UTL_iPrintMessage("Press any key to cancel test after this iteration (%d).\n", iteration);
        for (int c = 0; c < n && !aborted; ++c) {
            MIC_iEnableTtlChannel(c);
            aborted = wait_aborted(0.25);
            // Runs after an aborted wait as well, so the line just tested does not stay on.
            MIC_iDisableTtlChannel(c);
        }
        // The short circuit keeps an earlier abort and skips the wait; a plain assignment would
        // overwrite it.
        aborted = aborted || wait_aborted(0.25);
        for (int c = n - 1; c >= 0 && !aborted; --c) {
            MIC_iEnableTtlChannel(c);
            aborted = wait_aborted(0.25);
            MIC_iDisableTtlChannel(c);
        }
        aborted = aborted || wait_aborted(0.25);
        // Gives the adding-up pass below a dark start.
        all_off();
        for (int c = 0; c < n && !aborted; ++c) {
            MIC_iEnableTtlChannel(c);
            // Here the lines stay on after the wait, so an abort can leave several active; the
            // all_off after the loop deals with those.
            aborted = wait_aborted(0.25);
        }
        for (int c = 0; c < n && !aborted; ++c) {
            MIC_iDisableTtlChannel(c);
            aborted = wait_aborted(0.25);
        }
        if (aborted) break;
        // Without an operator no key can end the test: one iteration.
        if (UTL_iKeyPressed() || !ct::console::has_operator()) break;
    }
    // Needed for an abort during the last two passes. A normal end has already switched each line
    // off in turn.
    if (aborted) all_off();
    UTL_iPrintMessage(" - Test completed\n");
    // An abort returns before the status is set to 0, and the reply names the iteration it ended,
    // counted from 1.
    if (aborted) {
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                      "TESTTL: test aborted in iteration %d.\n", iteration);
        UTL_iPrintError("%s", COM_Reply.text);
        return 0;
    }
    COM_Reply.status = 0;
    return 0;
}

}  // extern "C"
