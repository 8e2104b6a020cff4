// PCOEdgeDriver: state, error reports, Open and Close, the camera INI file,
// Config and the image format, and the small operations.

#include "pco_edge_driver.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "mc770/controller.h"

namespace pco_edge {
namespace {

// One process-wide set of state. g_state holds what the cameras share, while the other three
// arrays run in parallel: the same slot in each belongs to one camera.
DriverState g_state;
CameraState g_cameras[kCameras];
CPco_cl_com g_camera[kCameras];
CPco_me4 g_grabber[kCameras];

// Camera numbers start at 1, array positions at 0, so camera 1 uses slot 0. A number outside 1 to
// kCameras also maps to slot 0, which keeps the accessors below within bounds but makes a bad
// number act on the first camera without an error. A method that must refuse bad numbers has to
// test them itself, as SetReadoutMode does.
int slot(int index) {
    return index >= 1 && index <= kCameras ? index - 1 : 0;
}

}  // namespace

// Gives the driver methods the same object that the functions in this namespace reach directly as
// g_state, so a change through either is seen by both.
DriverState& state() {
    return g_state;
}
CameraState& camera_state(int index) {
    return g_cameras[slot(index)];
}
CPco_cl_com& camera(int index) {
    return g_camera[slot(index)];
}
CPco_me4& grabber(int index) {
    return g_grabber[slot(index)];
}

// Frees the buffers before assigning fresh structs, because the structs hold raw pointers and the
// assignment would lose the last reference to that memory. Members fall back to their initial
// values. The image pointer that Config hands out is rawFrame, so it is dangling after this call.
// The camera and grabber objects are not touched.
void reset_state() {
    for (auto& c : g_cameras) {
        // free accepts null, so slots that never held a hot pixel list need no test.
        std::free(c.hotPixels);
        c = CameraState{};
    }
    std::free(g_state.rawFrame);
    std::free(g_state.work);
    std::free(g_state.accumulation);
    std::free(g_state.offsetMap);
    g_state = DriverState{};
}

// The shared LVCam calls, such as LVCamDrvCheckCamera, are given this number, while camera(),
// grabber() and camera_state() take the driver's own index. The two must not be mixed.
int camera_number(int index) {
    return LVCamDrvCameraNumber(LVCAM_DRIVER_PCOEDGE, index);
}

// The name is appended as it stands, so it must not be null and should carry no leading separator.
std::string data_path(const char* name) {
    return UTL_sMapPath(std::string("C:\\mc770_lv\\data\\") + name);
}

// Builds the text from fields packed in the code: bits 12 to 15 give the layer, bits 16 to 23 the
// device, and the top two bits tell errors from warnings. For 0x80331020 the layer is 1 (Firmware)
// and the device 0x33 (Camera Link serial).
std::string error_text(std::uint32_t code) {
    if (code == 0) return "No error.";
    static const char* kLayers[] = {"", "Firmware", "Driver", "SDK DLL", "Application"};
    const int layer = static_cast<int>((code >> 12) & 0xF);
    // The layer field can reach 15 but the table has five names, so larger values must not index
    // it.
    const char* layer_name = layer < 5 ? kLayers[layer] : "Unknown layer";
    const int device = static_cast<int>((code >> 16) & 0xFF);
    const char* device_name = device == 0x33 ? "Camera Link serial"
                              : device == 0  ? "common"
                                             : "camera";
    const char* message = "unknown error";
    // The mask removes the device bits, so this message is found whichever device reported it:
    // 0x80331020 and 0x80001020 both match.
    switch (code & 0xC000FFFF) {
        case 0x80001020:
            message = "Function is not supported by the firmware.";
            break;
        default:
            break;
    }
    // These codes are compared whole, device bits included. This switch runs second, so a match
    // here replaces a message chosen above.
    switch (code) {
        case PCO_ERR_NO_CAMERA:
            message = "No camera connected or no answer.";
            break;
        case PCO_ERR_NO_DRIVER:
            message = "Initialization failed; no camera connected.";
            break;
        case PCO_ERR_TRANSFER:
            message = "Serial transfer failed.";
            break;
        case PCO_ERR_CHECKSUM:
            message = "Checksum or size of the answer is wrong.";
            break;
        case PCO_ERR_ANSWER_CODE:
            message = "Answer code does not match the request.";
            break;
        case PCO_ERR_BAUDRATE:
            message = "Baud rate not supported.";
            break;
        case PCO_ERR_RECORDING_STATE:
            message = "Recording state did not change in time.";
            break;
        case ME4_ERR_BUFFER_REQUEST:
            message = "Invalid buffer request.";
            break;
        case ME4_ERR_BUFFER_MEMORY:
            message = "Buffer memory could not be allocated or freed.";
            break;
        case ME4_ERR_ACQUIRE:
            message = "Acquisition could not be started or stopped.";
            break;
        case ME4_ERR_TIMEOUT:
            message = "Timeout waiting for an image.";
            break;
        default:
            break;
    }
    char text[128];
    // Only bit 30 set with bit 31 clear reads as a warning; when both are set, the error wins.
    // snprintf cuts text that would overflow the buffer and still terminates it.
    std::snprintf(text, sizeof text, "%s %s %x at device '%s': %s", layer_name,
                  (code & 0x40000000) && !(code & 0x80000000) ? "warning" : "error", code,
                  device_name, message);
    return text;
}

// Reports a failed call and changes nothing else. Zero returns at once without output, so callers
// can wrap a call directly and let setup go on after a failure; where a failure has to stop the
// work, they test the code themselves.
void vPrintPcoError(const char* function, const char* call, std::uint32_t code) {
    if (code == 0) return;
    std::fprintf(stderr, "%s\n", std::string(63, '=').c_str());
    std::fprintf(stderr, "%s->%s->0x%08x\n", function, call, code);
    // Bit 31 is the sign bit of the 32-bit value, so a negative result after the cast means the
    // error flag is set.
    std::fprintf(stderr, "Error    = %d\n", static_cast<std::int32_t>(code) < 0 ? 1 : 0);
    std::fprintf(stderr, "Warning  = %d\n", (code >> 30) & 1);
    std::fprintf(stderr, "Err Flag = %d\n", (code >> 29) & 1);
    std::fprintf(stderr, "Dev Code = %d\n", (code >> 16) & 0xFF);
    std::fprintf(stderr, "Lyr Code = %d\n", (code >> 12) & 0xF);
    std::fprintf(stderr, "Err Code = %d\n", code & 0xF000);
    std::fprintf(stderr, "PCO Error= \"%.127s\"\n", error_text(code).c_str());
    if (code == PCO_ERR_NO_CAMERA) std::fprintf(stderr, "Is the camera power on?\n");
    if (code == PCO_ERR_NO_DRIVER) {
        std::fprintf(stderr, "Known causes of camera initialization error %d:\n",
                     static_cast<std::int32_t>(code));
        std::fprintf(stderr, "1. the user is not part of the \"video\" group.\n");
        std::fprintf(stderr, "   To fix, use \"# usermod -a -G video USERNAME\"\n");
        std::fprintf(
            stderr,
            "2. the env var \"SISODIR5\" is not defined or points to the wrong location.\n");
        std::fprintf(stderr, "   The typical location is \"/opt/siso\"\n");
    }
    std::fflush(stderr);
}

// Stops recording, arms the camera and starts recording again, because changed settings take
// effect through arming and the camera must not be recording at that moment. All three steps are
// tried even if an earlier one fails. The return value is the OR of the three codes: zero means
// that all succeeded, but a nonzero value may mix several codes and should not be decoded.
std::uint32_t iRearmCamera(int index, const char* name) {
    const char* n = name ? name : "";
    std::uint32_t a = camera(index).PCO_SetRecordingState(0);
    vPrintPcoError(n, "PCO_SetRecordingState(0)", a);
    std::uint32_t b = camera(index).PCO_ArmCamera();
    vPrintPcoError(n, "PCO_ArmCamera", b);
    std::uint32_t c = camera(index).PCO_SetRecordingState(1);
    vPrintPcoError(n, "PCO_SetRecordingState(1)", c);
    return a | b | c;
}

// Sets the pixel format in the camera and then in the grabber, which must agree on it to interpret
// the data stream. A real change leaves recording stopped, so the caller has to rearm. If index,
// format and mode equal the last successful call, it returns 0 without touching the hardware, and
// recording goes on as before.
int iSetPCOImageFormat(int index, std::uint32_t data_format, std::uint32_t readout_mode) {
    DriverState& s = g_state;
    if (s.format.index == index && s.format.format == data_format && s.format.mode == readout_mode)
        return 0;
    // The readout mode sits in the high byte and the data format in the low four bits: mode 0x100
    // with format 5 gives 0x105. The other transfer fields keep the values that Open read from the
    // camera.
    s.transfer.DataFormat = (readout_mode & 0xFF00) | (data_format & 0xF);
    vPrintPcoError("iSetPCOImageFormat", "camera.PCO_SetRecordingState(0)",
                   camera(index).PCO_SetRecordingState(0));
    std::uint32_t err = camera(index).PCO_SetTransferParameter(&s.transfer, sizeof s.transfer);
    vPrintPcoError("iSetPCOImageFormat", "camera.PCO_SetTransferParameter", err);
    if (err) return 1;
    err = grabber(index).Set_DataFormat(s.transfer.DataFormat);
    vPrintPcoError("iSetPCOImageFormat", "grabber.Set_DataFormat", err);
    if (err) return 1;
    // The cache is written only after camera and grabber both accepted the format, so a failed
    // attempt is repeated by the next call.
    s.format.index = index;
    s.format.format = data_format;
    s.format.mode = readout_mode;
    return 0;
}

// Picks data format, lookup table and bit depth from camera model, speed and sensor window width.
// It reads record->mx and record->currentSpeed, so Config must store the new width before calling.
// Like iSetPCOImageFormat, it can leave recording stopped.
int iSetDataCompressionMode(int index, LVCamDrvInfo* record) {
    CameraState& c = camera_state(index);
    const int dynamic = c.description.dynamicResolution();
    int lut = 0;
    // Format 7 with its lookup table is used only when all three hold: not an edge42 camera, speed
    // 2, and more than 1920 columns. At speed 2, a width of 2560 selects it, while 1920 stays with
    // format 5 and table 0.
    if (c.edge42 || record->currentSpeed != 2 || record->mx <= 1920) {
        g_state.dataFormat = 5;
        record->bitsPerPixel = c.edge42 ? dynamic : dynamic - 1;
    } else {
        g_state.dataFormat = 7;
        lut = 0x1512;
        record->bitsPerPixel = 12;
    }
    if (iSetPCOImageFormat(index, g_state.dataFormat, g_state.readoutMode) != 0) {
        std::fprintf(stderr, "iSetDataCompressionMode: Failed to set data format!\n");
        return 1;
    }
    // The table is sent on each call, even when the format was already in place and
    // iSetPCOImageFormat had nothing to do.
    if (camera(index).PCO_SetLut(lut, 0) != 0) {
        std::fprintf(stderr, "iSetDataCompressionMode: Failed to set compression mode!\n");
        return 1;
    }
    if (LVCamDrvGetVerbose()) {
        int id = 0, parameter = 0;
        camera(index).PCO_GetLut(&id, &parameter);
    }
    return 0;
}

// Returns 1 only if the camera number fails the check. Errors from the camera itself are printed
// and the result is still 0. Recording is stopped here and not restarted, so a rearm has to
// follow; Open does that as its last step.
int iSetHWSignals(int index, int signal, int enable) {
    LVCamDrvInfo* record = nullptr;
    if (LVCamDrvCheckCamera(camera_number(index), &record, "iSetHWSignals") != 0) return 1;
    // A negative signal index means there is no line to configure. It counts as success and leaves
    // recording alone.
    if (signal < 0) return 0;
    vPrintPcoError("iSetHWSignals", "camera.PCO_SetRecordingState(0)",
                   camera(index).PCO_SetRecordingState(0));
    std::uint32_t err = camera(index).PCO_SetHWSignal(signal, enable, 1, 1, 0, 0);
    if (record->typeCode == 1 || record->typeCode == 2) {
        vPrintPcoError("iSetHWSignals", "camera[iCamNum-1].PCO_SetHWSignal", err);
    } else {
        // Signal timing is sent only for type codes other than 1 and 2. Open sets type 1, but the
        // Type key in the INI file can change it.
        vPrintPcoError("iSetHWSignals", "PCO_SetHWSignal", err);
        vPrintPcoError("iSetHWSignals", "PCO_SetHWSignalTiming",
                       camera(index).PCO_SetHWSignalTiming(signal, 0, 2));
    }
    return 0;
}

namespace {

// Copies the start of a value of an INI line, leading blanks skipped.
const char* ini_value(const char* line) {
    // A line without an equals sign, or with nothing after it, yields null, and the loader then
    // keeps the setting it already has. The result points into the caller's line buffer, so it is
    // valid only until the next line is read.
    const char* equals = std::strchr(line, '=');
    if (!equals) return nullptr;
    ++equals;
    while (*equals == ' ' || *equals == '\t') ++equals;
    return *equals ? equals : nullptr;
}

}  // namespace

// Overrides settings from the section of one camera. A lvcam.ini in the working directory takes
// precedence over the one in the config directory, and the two are not merged. With neither
// present, the current values stay. Open calls this after filling in its defaults, so the file
// wins over them, and before Config, so the ROI method is known when the window is computed.
void vLoadCameraIni(LVCamDrvInfo* record, int index) {
    FILE* file = std::fopen("lvcam.ini", "r");
    std::string path = "lvcam.ini";
    if (!file) {
        path = UTL_sMapPath(std::string("C:\\mc770_lv\\config\\lvcam.ini"));
        file = std::fopen(path.c_str(), "r");
    }
    if (!file) return;
    if (LVCamDrvGetVerbose()) std::printf("Loading configuration from %s...\n", path.c_str());
    char section[32];
    // The whole line must equal this text once trailing blanks are cut, for example "[Camera 1]".
    // Lines before the first matching header are ignored.
    std::snprintf(section, sizeof section, "[Camera %d]", index);
    CameraState& c = camera_state(index);
    bool inside = false;
    char line[256];
    while (std::fgets(line, 255, file)) {
        std::size_t n = std::strlen(line);
        while (n > 0 && std::isspace(static_cast<unsigned char>(line[n - 1]))) line[--n] = 0;
        // Only trailing blanks were removed, so comment marks, section headers and keys must begin
        // in the first column.
        if (n < 3 || line[0] == '#') continue;
        if (line[0] == '[') {
            inside = std::strcmp(line, section) == 0;
            continue;
        }
        if (!inside) continue;
        const char* value = ini_value(line);
        if (!value) continue;
        float f = 0.0f;
        int i = 0;
        // Each value is read both as float and as integer, and the key decides which is used:
        // "12.7" gives 12.7 and 12. Text that is not a number gives 0, and that 0 is stored, not
        // skipped.
        if (std::sscanf(value, "%f", &f) != 1) f = 0.0f;
        if (std::sscanf(value, "%d", &i) != 1) i = 0;
        // Matches the start of the line, case-sensitively, and ignores what stands between the key
        // and the equals sign. The first match in the chain wins, so a new key that begins with an
        // existing one must be tested before it.
        auto key = [&](const char* name) {
            return std::strncmp(line, name, std::strlen(name)) == 0;
        };
        if (key("Type"))
            record->typeCode = i;
        else if (key("Verbose"))
            LVCamDrvSetVerbose(i);
        else if (key("Average Bias"))
            c.averageBias = f;
        else if (key("Readout Mode"))
            g_state.readoutMode = static_cast<std::uint32_t>(i);
        else if (key("Read Noise"))
            record->readNoise = f;
        else if (key("Min Exp"))
            record->minExp = f;
        else if (key("Max Exp"))
            record->maxExp = f;
        else if (key("Max Bin"))
            record->maxBin = record->maxBinX = record->maxBinY = i;
        else if (key("Num Dark Frames"))
            g_state.darkFrames = i;
        else if (key("Trigger Signal Index"))
            c.triggerSignal = i;
        else if (key("Shutter Signal Index"))
            c.shutterSignal = i;
        else if (key("Clocks Per Row"))
            c.clocksPerRow[0] = c.clocksPerRow[1] = i;
        else if (key("Exp Timing Method"))
            g_state.exposureMethod = i;
        else if (key("Save Last Image"))
            g_state.saveLastImage = i;
        else if (key("Hot Pixels"))
            vParseHotPixList(index, value);
        else if (key("ROI Method"))
            g_state.roiMethod = i;
        else if (key("OpenDelaySecs"))
            record->shutterOpenDelay = f;
        else if (key("CloseDelaySecs"))
            record->shutterCloseDelay = f;
        else if (key("Time Stamp Mode"))
            g_state.timeStampMode = i;
        else if (key("Noise Filter Mode"))
            g_state.noiseFilterSetting = i;
        else if (key("Hot Pixel Mode"))
            g_state.hotPixelSetting = i;
    }
    std::fclose(file);
}

}  // namespace pco_edge

using namespace pco_edge;

// Brings up camera 1: serial link, grabber, record, buffers, INI file, first Config, then the
// start of recording. Returns 1 if the camera, the grabber, the sensor size or a buffer allocation
// fails; many other setup errors are only printed. The order matters, since later steps read the
// description, the record and the buffers that earlier ones filled.
int PCOEdgeDriver::Open(int* count_out) {
    const int verbose = LVCamDrvGetVerbose();
    if (verbose) std::printf("Open: beginning first time camera initialization...\n");
    DriverState& s = state();
    // These defaults come before the INI file is read, so that its entries can replace them.
    s.exposureMethod = 1;
    s.darkFrames = 1;
    // Set early because SetReadoutMode, called further down, refuses an index above count.
    count = 1;
    if (count_out) *count_out = 1;
    NewRecords(kCameras);
    LVCamDrvInfo* r = new LVCamDrvInfo();
    // The records are zero-based too: entry 0 belongs to camera 1, which the methods fetch as
    // GetCamRecord(1).
    records[0] = r;
    r->exposure = 0.1f;
    CameraState& c = camera_state(1);
    CPco_cl_com& cam = camera(1);
    CPco_me4& fg = grabber(1);
    CPco_cl_com::SetVerbose(verbose);

    if (std::uint32_t err = cam.Open_Cam(0); err != 0) {
        vPrintPcoError("Open", "camera.Open_Cam", err);
        count = 0;
        if (count_out) *count_out = 0;
        return 1;
    }
    // The camera may still be recording from an earlier session, and it has to be stopped before
    // its settings are reset.
    if (std::uint32_t err = cam.PCO_SetRecordingState(0); err != 0) {
        vPrintPcoError("Open", "camera.PCO_SetRecordingState(0)", err);
        return 1;
    }
    vPrintPcoError("Open", "camera.PCO_ResetSettingsToDefault", cam.PCO_ResetSettingsToDefault());
    vPrintPcoError("Open", "camera.PCO_GetCameraDescriptor",
                   cam.PCO_GetCameraDescriptor(&c.description));
    char info[129] = {};
    vPrintPcoError("Open", "camera.PCO_GetInfo", cam.PCO_GetInfo(1, info, sizeof info));
    r->typeCode = 1;
    // The model is recognised by the text "4.2" in the camera's information string. This flag then
    // selects the grabber setup, bit depth, usable columns and row clocks.
    c.edge42 = std::strstr(info, "4.2") != nullptr;
    if (verbose) std::printf("PCO camera information:\n%s\n", info);

    std::uint32_t err = c.edge42 ? fg.Open_Grabber_edge42(0) : fg.Open_Grabber_edge55(0);
    if (err) {
        vPrintPcoError("Open", "grabber.Open_Grabber", err);
        // The camera link is already open here, so it is closed again before giving up.
        cam.Close_Cam();
        return 1;
    }
    // The structure read here is the base for later format changes: iSetPCOImageFormat replaces
    // its DataFormat and sends all of it back.
    cam.PCO_GetTransferParameter(&s.transfer, sizeof s.transfer);
    if (verbose) {
        std::printf("Initial CamLink Serial Interface Settings:\n");
        std::printf(" Baudrate  : %d\n", static_cast<int>(s.transfer.baudrate));
        std::printf(" Clock rate: %d\n", static_cast<int>(s.transfer.ClockFrequency));
        std::printf(" Dataformat: 0x%x\n", s.transfer.DataFormat);
        std::printf(" Transmit  : 0x%x\n", s.transfer.Transmit);
    }
    // Splits the combined value the way iSetPCOImageFormat joins it: 0x105 becomes mode 0x100 and
    // format 5.
    s.readoutMode = s.transfer.DataFormat & 0xFF00;
    s.dataFormat = s.transfer.DataFormat & 0xF;
    const PcoCameraDescription& d = c.description;
    std::uint32_t rate = 0;
    vPrintPcoError("Open", "camera.PCO_GetPixelRate", cam.PCO_GetPixelRate(&rate));
    if (verbose) {
        std::printf("Current PixelRate: %d\n", static_cast<int>(rate));
        std::printf("Available PixelRates:");
        for (int i = 0; i < 4; ++i)
            if (d.pixelRate(i)) std::printf(" %d", static_cast<int>(d.pixelRate(i)));
        std::printf("\nAvailable Conversions:");
        for (int i = 0; i < 4; ++i)
            if (d.conversionFactor(i)) std::printf(" %.2f", d.conversionFactor(i) * 0.01);
        std::printf("\n");
    }
    r->numSpeeds = 0;
    // Zero rates are left out and the rest move up, so a speed number is the position among the
    // rates present, not the index in the camera description. With rates 0 and 286000000, the
    // second one becomes speed 1, stored as 286000.
    for (int i = 0; i < 4; ++i)
        if (d.pixelRate(i)) r->speeds[r->numSpeeds++] = d.pixelRate(i) / 1000.0;
    if (r->numSpeeds == 0) {
        r->numSpeeds = 2;
        r->speeds[0] = d.pixelRate(0) / 1000.0;
        r->speeds[1] = d.pixelRate(1) / 1000.0;
    }
    r->currentSpeed = 1;
    r->numGains = 0;
    // Factors are in hundredths, and gains are relative to the first one. Factors 46 and 92 give a
    // conversion gain of 0.46 and gains of 1.0 and 0.5. Zero factors are skipped, which also
    // avoids dividing by zero.
    if (d.conversionFactor(0) > 0) {
        r->conversionGain = static_cast<float>(d.conversionFactor(0) * 0.01);
        for (int i = 0; i < 4; ++i)
            if (d.conversionFactor(i))
                r->gains[r->numGains++] = static_cast<float>(d.conversionFactor(0)) /
                                          static_cast<float>(d.conversionFactor(i));
    } else {
        std::fprintf(stderr, "Open: no valid gain settings found... improvising...\n");
        r->conversionGain = 0.45f;
        r->gains[0] = 1.0f;
        r->numGains = 1;
    }
    r->currentGain = 1;
    r->maxGainSetting = r->numGains;
    if (verbose) cam.PCO_PrintLutList();

    vPrintPcoError("Open", "camera.PCO_SetRecordingState(0)", cam.PCO_SetRecordingState(0));
    vPrintPcoError("Open", "camera.PCO_SetTriggerMode(2)",
                   cam.PCO_SetTriggerMode(static_cast<int>(s.cameraTriggerMode)));
    std::snprintf(r->cameraName, sizeof r->cameraName, "EDGE");
    std::snprintf(r->ccdName, sizeof r->ccdName, c.edge42 ? "sCMOS_4.2" : "sCMOS_5.5");
    r->ccdArchitecture = 1;
    r->maxBin = r->maxBinX = r->maxBinY = 8;
    r->pixelSizeX = r->pixelSizeY = 6.5f;
    r->maxExp = 10.0f;
    r->readNoise = 2.0f;
    r->wellDepth = 33000.0f;
    r->darkCurrent = -1.0f;
    // The same rule as in iSetDataCompressionMode, which sets this value again when Config runs.
    r->bitsPerPixel = c.edge42 ? d.dynamicResolution() : d.dynamicResolution() - 1;
    r->bytesPerPixel = 2;
    r->temperatureSetPoint = 5.0f;
    r->tempMin = static_cast<float>(d.minCoolSet());
    r->tempMax = static_cast<float>(d.maxCoolSet());
    r->tempAdjustable = d.minCoolSet() <= d.maxCoolSet();
    r->bx = r->by = 1;
    r->nx = r->ny = 1;
    c.triggerSignal = 3;
    c.shutterSignal = 2;
    vPrintPcoError("Open", "camera.PCO_SetTimebase", cam.PCO_SetTimebase(1, 1));

    r->maxCols = r->ccdCols = d.maxHorzRes();
    r->maxRows = r->ccdRows = d.maxVertRes();
    // The edge42 width is cut to a multiple of 40: 2048 / 40 is 51, so 2040 columns are usable.
    // This fits the 40-column step that Config uses when the camera reports 20.
    r->maxUsableCols = c.edge42 ? r->maxCols / 40 * 40 : r->maxCols;
    r->maxUsableRows = r->maxRows;
    c.clocksPerRow[0] = c.edge42 ? 2648 : 2624;
    c.clocksPerRow[1] = c.edge42 ? 2658 : 2624;
    if (r->maxCols < 1 || r->maxRows < 1) {
        std::fprintf(stderr, "Open: invalid number of rows (%d) and/or columns (%d)\n", r->maxRows,
                     r->maxCols);
        return 1;
    }
    vPrintPcoError("Open", "grabber.Set_Grabber_Size",
                   fg.Set_Grabber_Size(r->maxUsableCols, r->maxUsableRows));
    if (verbose) {
        LVCamReportCamInfo(camera_number(1), stdout);
        if (c.hotPixelCount > 0) {
            std::printf("Hot pixels (%d):  ", c.hotPixelCount);
            for (int i = 0; i < c.hotPixelCount; ++i) std::printf(" %d", c.hotPixels[i]);
            std::printf("\n");
        }
    }
    SetGain(1, 1);
    SetSpeed(1, 1);

    // Buffers are sized for the full sensor, not the current window, so any region that Config
    // accepts fits without reallocation. For 2560 x 2160 pixels at 2 bytes, that is 11059200
    // bytes.
    const long pixels = static_cast<long>(r->maxCols) * r->maxRows;
    const long raw_bytes = pixels * r->bytesPerPixel;
    if (verbose) std::printf("Open: allocating %d bytes...\n", static_cast<int>(raw_bytes));
    // A pointer left from an earlier session is reported and freed, so opening again does not leak
    // it.
    if (s.rawFrame) {
        std::printf("Open: camera buffer pointer isn't NULL. Was the camera improperly closed?\n");
        std::free(s.rawFrame);
        s.rawFrame = nullptr;
    }
    s.rawFrame = static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(raw_bytes), 1));
    if (!s.rawFrame) {
        std::fprintf(stderr, "Open: unable to allocate camera buffer memory (%d bytes).\n",
                     static_cast<int>(raw_bytes));
        return 1;
    }
    std::free(s.work);
    std::free(s.accumulation);
    std::free(s.offsetMap);
    s.work = static_cast<std::uint16_t*>(
        std::calloc(static_cast<std::size_t>(pixels), sizeof(std::uint16_t)));
    s.accumulation = static_cast<std::uint32_t*>(
        std::calloc(static_cast<std::size_t>(pixels), sizeof(std::uint32_t)));
    s.offsetMap = static_cast<std::uint16_t*>(std::calloc(kOffsetMapValues, sizeof(std::uint16_t)));
    // If one allocation fails, the others stay in the shared state, where the next Open or
    // reset_state frees them.
    if (!s.work || !s.accumulation || !s.offsetMap) {
        std::fprintf(stderr, "Open: unable to allocate integration buffers (%d bytes).\n",
                     static_cast<int>(raw_bytes));
        return 1;
    }

    // The INI file has to be read before Config, which uses the ROI method from it, and after the
    // defaults above, which would otherwise overwrite its values.
    vLoadCameraIni(r, 1);
    vLoadPixelOffsetList(1, data_path("pixel_offset_list.txt").c_str(), s.offsetMap);
    void* buffer = s.rawFrame;
    // Starts with the whole usable area, unbinned, with an exposure of 0.01 that replaces the 0.1
    // stored at the top. Config writes rawFrame into buffer, the value it already holds.
    Config(1, &buffer, r->maxUsableCols, r->maxUsableRows, 0, 0, 1, 1, 0, 0.01f);
    if (verbose)
        std::printf("ROI: x1,x2,xbin,y1,y2,ybin=%d,%d,%d,%d,%d,%d\n", r->x1, r->x2, r->bx, r->y1,
                    r->y2, r->by);
    // Comes after Config because that call gives the grabber its frame size.
    vPrintPcoError("Open", "grabber.Allocate_Framebuffer", fg.Allocate_Framebuffer(15));
    vPrintPcoError("Open", "camera.PCO_SetWavetableState", cam.PCO_SetWavetableState(1, 32768));
    iSetHWSignals(1, c.shutterSignal, 1);
    SetReadoutMode(1, 256);
    char call[64];
    std::snprintf(call, sizeof call, "camera.PCO_SetTimestampMode(%d)", s.timeStampMode);
    vPrintPcoError("Open", call, cam.PCO_SetTimestampMode(s.timeStampMode));
    // Only a setting of 0 sends a command; with other values the camera keeps the filter mode it
    // has. The hot pixel setting below works the same way.
    if (s.noiseFilterSetting == 0)
        vPrintPcoError("Open", "camera.PCO_SetNoiseFilterMode(0)", cam.PCO_SetNoiseFilterMode(0));
    if (s.hotPixelSetting == 0)
        vPrintPcoError("Open", "camera.PCO_SetHotPixelMode(0)", cam.PCO_SetHotPixelMode(0));
    if (verbose) {
        int correction = 0, noise = 0, hot = 0;
        cam.PCO_GetCorrectionMode(&correction);
        cam.PCO_GetNoiseFilterMode(&noise);
        cam.PCO_GetHotPixelMode(&hot);
        std::printf("Correction mode: %d (%d=off,%d=dsnu,%d=linear)\n", correction, 0, 1, 4);
        std::printf("Noise Filter mode: %d\n", noise);
        std::printf("Hot pixel  mode: %d\n", hot);
    }
    // iSetHWSignals stopped recording, and SetReadoutMode rearms only when the mode changes, so
    // this call makes sure that the settings above are armed and recording runs.
    iRearmCamera(1, "Open");
    return 0;
}

// Shuts down in reverse order of use: stop recording, release the frame buffers, then close the
// grabber and the camera. Errors are printed and the remaining steps still run. With no open
// camera it also goes through all of them, but returns 1.
int PCOEdgeDriver::Close(int index, void**) {
    int result = 0;
    if (count < 1) {
        std::fprintf(stderr, "Close: no cameras appear to be open. Continuing...\n");
        result = 1;
    }
    if (LVCamDrvGetVerbose()) std::printf("Close: closing camera %d...\n", index);
    vPrintPcoError("Close", "camera.PCO_SetRecordingState(0)",
                   camera(index).PCO_SetRecordingState(0));
    vPrintPcoError("Close", "grabber.Free_Framebuffer", grabber(index).Free_Framebuffer());
    vPrintPcoError("Close", "grabber.Close_Grabber", grabber(index).Close_Grabber());
    vPrintPcoError("Close", "camera.Close_Cam", camera(index).Close_Cam());
    DriverState& s = state();
    // The image buffers are shared, so they go only with the last camera. count is lowered further
    // down, so a value of 1 here means that this is the last one. Nulling the pointers lets Config
    // detect that no buffer exists.
    if (s.rawFrame && count <= 1) {
        std::free(s.rawFrame);
        std::free(s.accumulation);
        std::free(s.work);
        std::free(s.offsetMap);
        s.rawFrame = nullptr;
        s.accumulation = nullptr;
        s.work = nullptr;
        s.offsetMap = nullptr;
    }
    CameraState& c = camera_state(index);
    std::free(c.hotPixels);
    c.hotPixels = nullptr;
    c.hotPixelCount = 0;
    DeleteCamRecord(index);
    // The test keeps count from going negative when Close is called with nothing open.
    if (count > 0) --count;
    return result;
}

// Sets window, binning and exposure, and hands out the frame buffer. The window is set up in
// hardware only if the request or the speed differs from the last successful call, while the
// exposure is applied either way. The window is centred whatever skip_x and skip_y say; they only
// take part in the comparison.
int PCOEdgeDriver::Config(int index, void** image_buffer, int nx, int ny, int skip_x, int skip_y,
                          int bin_x, int bin_y, int roi_type, float exposure) {
    DriverState& s = state();
    // Written before the check, so without a buffer the caller receives null along with the result
    // 1.
    if (image_buffer) *image_buffer = s.rawFrame;
    if (!s.rawFrame) {
        std::fprintf(stderr, "Config: unable to obtain valid camera buffer pointer.\n");
        return 1;
    }
    LVCamDrvInfo* r = GetCamRecord(index);
    const int verbose = LVCamDrvGetVerbose();
    auto& last = s.config;
    // Speed belongs to the comparison because iSetDataCompressionMode chooses the data format from
    // it: the same window at another speed needs a new setup.
    if (last.index == index && last.nx == nx && last.ny == ny && last.skipX == skip_x &&
        last.skipY == skip_y && last.binX == bin_x && last.binY == bin_y &&
        last.roiType == roi_type && last.speed == r->currentSpeed) {
        if (verbose) std::printf("Config: ROI conditions unchanged - skipping setup.\n");
    } else {
        // Only a warning: the setup goes on with a central region, and the record stores type 0.
        if (roi_type > 0)
            std::fprintf(
                stderr,
                "Config: ROI type %d not supported. Only central ROI type (%d) is allowed.\n",
                roi_type, 0);
        if (bin_x > r->maxBinX || bin_y > r->maxBinY) {
            std::fprintf(stderr, "Config: invalid binning %dx%d (max is %dx%d)\n", bin_x, bin_y,
                         r->maxBinX, r->maxBinY);
            return 1;
        }
        // A size or binning of zero or less keeps the current value. Sizes count binned pixels, so
        // nx = 1280 with bin_x = 2 needs 2560 sensor columns, and the limits below are tested
        // against that product.
        const int new_nx = nx > 0 ? nx : r->nx, new_ny = ny > 0 ? ny : r->ny;
        const int new_bx = bin_x > 0 ? bin_x : r->bx, new_by = bin_y > 0 ? bin_y : r->by;
        const int cols = new_nx * new_bx, rows = new_ny * new_by;
        if (cols > r->maxUsableCols) {
            std::fprintf(stderr, "Config: too many cols (%d requested, %d available)\n", cols,
                         r->maxUsableCols);
            return 1;
        }
        if (rows > r->maxUsableRows) {
            std::fprintf(stderr, "Config: too many rows (%d requested, %d available)\n", rows,
                         r->maxUsableRows);
            return 1;
        }
        // Stored only after all limits have passed, so a refused request leaves the record
        // unchanged.
        r->nx = new_nx;
        r->ny = new_ny;
        r->bx = new_bx;
        r->by = new_by;
        r->roiType = 0;
        const PcoCameraDescription& d = camera_state(index).description;
        // A step of zero is replaced by 1, because the steps are divisors below.
        int hstep = d.roiHorSteps() > 0 ? d.roiHorSteps() : 1;
        const int vstep = d.roiVertSteps() > 0 ? d.roiVertSteps() : 1;
        if (verbose) std::printf("ROI steps: hstep %d - vstep %d\n", hstep, vstep);
        // A horizontal step of 20 is raised to 40, the smallest multiple of 20 that 8 also
        // divides. Other steps that 8 does not divide are reported and used as they are.
        if (hstep % 8) {
            if (hstep == 20)
                hstep = 40;
            else
                std::fprintf(stderr, "LVCamConfig: unhandled hstep condition (%d)\n", hstep);
        }
        // Sensor coordinates start at 1 and include both ends. With ROI method 0, the sensor
        // delivers the full usable area and the requested region is only cropped from it.
        int x0 = 1, y0 = 1, x1 = r->maxUsableCols, y1 = r->maxUsableRows;
        if (s.roiMethod) {
            // Integer division rounds the margin down to whole steps, so the window is at least as
            // large as requested and stays centred. With 2560 usable columns, 1000 requested and a
            // step of 160: 1560 / 320 = 4, so x0 = 641, x1 = 1920 and mx = 1280.
            x0 = hstep * ((r->maxUsableCols - cols) / (2 * hstep)) + 1;
            y0 = vstep * ((r->maxUsableRows - rows) / (2 * vstep)) + 1;
            x1 = r->maxUsableCols - x0 + 1;
            y1 = r->maxUsableRows - y0 + 1;
        }
        r->mx = x1 - x0 + 1;
        r->my = y1 - y0 + 1;
        // Crop coordinates are relative to the sensor window, start at 0 and exclude the end. In
        // the example above, x1 = (1280 - 1000) / 2 = 140 and x2 = 1140.
        r->x1 = (r->mx - cols) / 2;
        r->x2 = r->x1 + cols;
        r->y1 = (r->my - rows) / 2;
        r->y2 = r->y1 + rows;
        if (verbose) {
            std::printf("Config: %5dx%5d/%5dx%5d, B: %2dx%2d, S: %d,%d, T: %d \n", r->mx, r->my,
                        r->nx, r->ny, r->bx, r->by, r->sx, r->sy, r->roiType);
            std::printf("Sensor coords: cols %d-%d, rows %d-%d\n", x0, x1, y0, y1);
            std::printf("Crop coords: cols %d-%d, rows %d-%d\n", r->x1, r->x2, r->y1, r->y2);
        }
        CPco_cl_com& cam = camera(index);
        std::uint32_t err = cam.PCO_SetRecordingState(0);
        vPrintPcoError("Config", "camera.PCO_SetRecordingState(0)", err);
        // Failures from here on return before last is updated, so the same request goes through
        // the full setup again next time.
        if (err) return 1;
        err = cam.PCO_SetROI(x0, y0, x1, y1);
        vPrintPcoError("Config", "camera.PCO_SetROI", err);
        if (err) return 1;
        if (verbose) {
            int a = 0, b = 0, e = 0, f = 0;
            err = cam.PCO_GetROI(&a, &b, &e, &f);
            vPrintPcoError("Config", "camera.PCO_GetROI", err);
            if (err) return 1;
            std::printf("Get Sensor coords: cols %d-%d, rows %d-%d\n", a, e, b, f);
        }
        // Must follow the assignment of r->mx, which decides between the two data formats.
        if (iSetDataCompressionMode(index, r) != 0) {
            std::printf("Config: Failed to set data format/compression!\n");
            return 1;
        }
        // The grabber receives the sensor window, not the smaller crop region.
        vPrintPcoError("Open", "grabber.Set_Grabber_Size",
                       grabber(index).Set_Grabber_Size(r->mx, r->my));
        iRearmCamera(index, "Config");
    }
    r->exposure = exposure;
    SetExp(index, image_buffer, exposure, 0);
    last.index = index;
    last.nx = nx;
    last.ny = ny;
    last.skipX = skip_x;
    last.skipY = skip_y;
    last.binX = bin_x;
    last.binY = bin_y;
    last.roiType = roi_type;
    last.speed = r->currentSpeed;
    return 0;
}

// Stores the readout mode and applies it with the current data format. The index is tested here
// because the accessors would silently turn a bad one into camera 1.
int PCOEdgeDriver::SetReadoutMode(int index, int mode) {
    if (index < 1 || index > count) return 1;
    // Modes below 5 select the default 256, which is 0x100 in the high byte of the transfer
    // format.
    if (mode < 5) mode = 256;
    if ((mode & 0xFF00) && mode != 0x100 && mode != 0x200 && mode != 0x300 && mode != 0x400)
        std::fprintf(stderr,
                     "SetReadoutMode: %d may be an invalid PCO readout mode. Trying anyway...\n",
                     mode);
    state().readoutMode = static_cast<std::uint32_t>(mode);
    // Must be worked out before the next call, which updates the cached mode; afterwards the two
    // would be equal and the rearm would be skipped.
    const bool unchanged =
        state().format.index == index && state().format.mode == state().readoutMode;
    if (iSetPCOImageFormat(index, state().dataFormat, state().readoutMode) != 0) return 1;
    // A new format stops recording; the camera records again afterwards.
    if (!unchanged && iRearmCamera(index, "SetReadoutMode") != 0) return 1;
    return 0;
}

// Checks the range that Open took from the camera description. The record changes only after the
// camera has accepted the value.
int PCOEdgeDriver::SetTemp(int index, float set_point) {
    LVCamDrvInfo* r = GetCamRecord(index);
    if (!(set_point >= r->tempMin && set_point <= r->tempMax)) {  // NaN is outside too
        std::fprintf(stderr, "SetTemp: requested temp %.2f out of range (min %.2f, max %.2f).\n",
                     set_point, r->tempMin, r->tempMax);
        return 1;
    }
    // The camera receives whole degrees, and the cast drops the fraction: 5.9 is sent as 5, while
    // the record keeps 5.9.
    std::uint32_t err =
        camera(index).PCO_SetCoolingSetpointTemperature(static_cast<int>(set_point));
    if (err) {
        std::fprintf(stderr, "SetTemp: error setting temperature to %f\n", set_point);
        vPrintPcoError("SetTemp", "PCO_SetCoolingSetpointTemperature", err);
        return 1;
    }
    r->temperatureSetPoint = set_point;
    return 0;
}

// The sensor value arrives in tenths of a degree, so 53 becomes 5.3. If the reading fails, the
// caller gets the stored set point together with the result 1, so the result must be checked to
// tell a measurement from a fallback.
int PCOEdgeDriver::GetTemp(int index, float* temperature) {
    int sensor = 0, cam = 0, power = 0;
    std::uint32_t err = camera(index).PCO_GetTemperature(&sensor, &cam, &power);
    if (err) {
        vPrintPcoError("GetTemp", "PCO_GetTemperature", err);
        *temperature = GetCamRecord(index)->temperatureSetPoint;
        return 1;
    }
    *temperature = static_cast<float>(sensor * 0.1);
    return 0;
}

// Returns a zeroed 256-byte block from calloc that the caller must release with free, or null if
// memory runs out. An index below 1 gives the driver version alone, without contacting a camera.
char* PCOEdgeDriver::GetVersion(int index) {
    char* text = static_cast<char*>(std::calloc(256, 1));
    if (!text) return nullptr;
    if (index < 1) {
        LVCamFormatVersion(text, "LVCAM_PCO", "1.00", 1);
        return text;
    }
    char processor[16] = {}, fpga[16] = {};
    camera(index).get_firmware_text(processor, fpga, 16);
    char version[192];
    std::snprintf(version, sizeof version, "%s, Cam %d, PCO processor %s, fpga %s", "1.00", index,
                  processor, fpga);
    LVCamFormatVersion(text, "LVCAM_PCO", version, 1);
    // atof reads the leading number, so "1.20" is kept as 1.2, and text without a number gives 0.
    state().processorFirmware = std::atof(processor);
    return text;
}

// Only records the choice, numbered from 1; no command goes to the camera here.
int PCOEdgeDriver::SetGain(int index, int gain) {
    LVCamDrvInfo* r = GetCamRecord(index);
    if (gain < 1 || gain > r->numGains) {
        std::fprintf(stderr, "SetGain: %d is an invalid gain number. Valid Range: 1-%d.\n", gain,
                     r->numGains);
        return 1;
    }
    r->currentGain = gain;
    return 0;
}

// The output is preset to 1.0, so an invalid gain number still leaves a usable factor next to the
// error result.
int PCOEdgeDriver::GetGain(int index, int gain, float* value) {
    *value = 1.0f;
    LVCamDrvInfo* r = GetCamRecord(index);
    if (gain >= 1 && gain <= r->numGains) {
        *value = r->gains[gain - 1];
        return 0;
    }
    std::fprintf(stderr, "GetGain %d: %d is an invalid gain number.\n", index, gain);
    return 1;
}

// Mode 0 returns at once. Other modes block until the first image arrives or the timeout of 10
// ends. A timeout is printed, but the result is still 0.
int PCOEdgeDriver::Wait(int index, int mode) {
    if (mode) {
        int number = 1;
        vPrintPcoError("Wait READOUT", "grabber->Wait_For_Image",
                       grabber(index).Wait_For_Image(&number, 10));
    }
    return 0;
}

// Blocks until the current image of the sequence has arrived, so this is not a quick poll. It
// returns 1 on error or timeout, otherwise the readout-done status.
int PCOEdgeDriver::GetStatus(int index) {
    int number = state().sequenceImage;
    // The fraction is dropped before 2 is added: an exposure of 0.5 waits 2, one of 3.7 waits 5.
    const int timeout = static_cast<int>(GetCamRecord(index)->exposure) + 2;
    std::uint32_t err = grabber(index).Wait_For_Image(&number, timeout);
    if (err) {
        vPrintPcoError("GetStatus:", "grabber->Wait_For_Image", err);
        return 1;
    }
    return LVCAM_STATUS_READOUT_DONE;
}

// Reports fixed values without asking the camera, so the index is not used.
int PCOEdgeDriver::GetClear(int, int* pre_clear, int* clear_cycles, int* post_clear) {
    *pre_clear = 1;
    *clear_cycles = 1;
    *post_clear = 0;
    return 0;
}
int PCOEdgeDriver::GetNumCameras(int* out) {
    if (LVCamDrvGetVerbose()) std::printf("The number of pco cameras is %d.\n", count);
    *out = count;
    return 0;
}

// Stops recording, sets the mode, reads it back and rearms. The result is 0 only if all of these
// steps succeed.
int PCOEdgeDriver::SetNoiseFilterMode(int index, int mode) {
    if (mode > 1) {
        std::printf("Invalid noise filter correction mode entry!\n");
        return 1;
    }
    std::uint32_t err = camera(index).PCO_SetRecordingState(0);
    vPrintPcoError("SetNoiseFilterMode", "camera.PCO_SetRecordingState(0)", err);
    if (err) return 1;
    int result;
    err = camera(index).PCO_SetNoiseFilterMode(mode);
    vPrintPcoError("SetNoiseFilterMode", "camera.PCO_SetNoiseFilterMode", err);
    result = err ? 1 : GetNoiseFilterMode(index);
    // Runs even if setting the mode failed, since recording was stopped above and has to resume.
    if (iRearmCamera(index, "SetNoiseFilterMode") != 0) {
        std::printf("SetNoiseFilterMode: Failed to re-enable camera!\n");
        return 1;
    }
    return result;
}

// The return value is a status, not the mode; the mode itself is only printed.
int PCOEdgeDriver::GetNoiseFilterMode(int index) {
    int mode = 0;
    std::uint32_t err = camera(index).PCO_GetNoiseFilterMode(&mode);
    if (err) {
        vPrintPcoError("GetNoiseFilterMode", "camera.PCO_GetNoiseFilterMode", err);
        return 1;
    }
    std::printf("Current noise filter correction mode: %d\n", mode);
    return 0;
}

// Unlike the noise filter and power down setters, this one changes the camera without stopping
// recording, so no rearm follows. The final read-back prints the new state, and its failure counts
// as a failure of the call.
int PCOEdgeDriver::SetFan(int index, int mode, int value) {
    if (mode > 1) {
        std::printf("Invalid fan mode entry!\n");
        return 1;
    }
    if (value > 100) {
        std::printf("Invalid fan value entry!\n");
        return 1;
    }
    std::uint32_t err = camera(index).PCO_SetFan(mode, value);
    if (err) {
        vPrintPcoError("SetFan", "camera.PCO_SetFan", err);
        return 1;
    }
    return GetFanStatus(index);
}

// Prints mode and value; a nonzero mode is shown as USER, zero as AUTO. The return value only
// tells whether the query worked.
int PCOEdgeDriver::GetFanStatus(int index) {
    int mode = 0, value = 0;
    std::uint32_t err = camera(index).PCO_GetFanStatus(&mode, &value);
    if (err) {
        vPrintPcoError("GetFanStatus", "camera.PCO_GetFanStatus", err);
        return 1;
    }
    std::printf("Current fan mode: %s  value: %d\n", mode ? "USER" : "AUTO", value);
    return 0;
}

// The mode is changed with recording stopped and is followed by a rearm. A rejected mode is also
// followed by a rearm, although nothing was changed.
int PCOEdgeDriver::SetPowerDownMode(int index, int mode) {
    if (mode > 1) {
        std::printf("Invalid power down mode entry!\n");
        iRearmCamera(index, "SetPowerDownMode");
        return 1;
    }
    std::uint32_t err = camera(index).PCO_SetRecordingState(0);
    vPrintPcoError("SetPowerDownMode", "camera.PCO_SetRecordingState(0)", err);
    if (err) return 1;
    err = camera(index).PCO_SetPowerDownMode(mode);
    vPrintPcoError("SetPowerDownMode", "camera.PCO_SetPowerDownMode", err);
    if (err) return 1;
    if (iRearmCamera(index, "SetPowerDownMode") != 0) {
        std::printf("SetPowerDownMode: Failed to re-enable camera!\n");
        return 1;
    }
    return 0;
}

// As with the noise filter query, the mode goes to standard output and the return value is only a
// status.
int PCOEdgeDriver::GetPowerDownMode(int index) {
    int mode = 0;
    std::uint32_t err = camera(index).PCO_GetPowerDownMode(&mode);
    if (err) {
        vPrintPcoError("GetPowerDownMode", "camera.PCO_GetPowerDownMode", err);
        return 1;
    }
    std::printf("Current power down mode: %d\n", mode);
    return 0;
}
