#pragma once
// The pco.edge camera's command channel: binary telegrams over the Camera
// Link serial port of a grabber board (baud-rate search, checksums, answer
// checks) and one method per camera setting or query. Results are 0 or a
// code in the camera maker's layout (PCO_ERR_...).

#include <cstdint>

#include "ct_platform/camlink_serial.hpp"

enum : std::uint32_t {
    PCO_ERR_NO_CAMERA = 0x80332001,        // no camera answers
    PCO_ERR_NO_DRIVER = 0x80332006,        // no such board, already open, port does not open
    PCO_ERR_TRANSFER = 0x80332007,         // write or read failed, wrong header
    PCO_ERR_CHECKSUM = 0x80332008,         // answer too large or wrong checksum
    PCO_ERR_ANSWER_CODE = 0x8033200C,      // answer code is not request | 0x80
    PCO_ERR_BAUDRATE = 0xA0332001,         // baud rate unknown, too high or unsupported
    PCO_ERR_RECORDING_STATE = 0xA0000005,  // recording state did not change in time
    PCO_ERR_FIRMWARE_NOT_SUPPORTED = 0x80001020,
};

// The Camera Link transfer parameters, in the camera's order.
struct PcoTransferParams {
    std::uint32_t baudrate;
    std::uint32_t ClockFrequency;
    std::uint32_t CCline;
    std::uint32_t DataFormat;
    std::uint32_t Transmit;
};
static_assert(sizeof(PcoTransferParams) == 20);

// The camera description answer, kept as received.
struct PcoCameraDescription {
    unsigned char bytes[161];
    std::uint16_t u16(int offset) const {
        return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
    }
    std::int16_t s16(int offset) const { return static_cast<std::int16_t>(u16(offset)); }
    std::uint32_t u32(int offset) const {
        return static_cast<std::uint32_t>(u16(offset)) |
               (static_cast<std::uint32_t>(u16(offset + 2)) << 16);
    }
    int maxHorzRes() const { return u16(8); }
    int maxVertRes() const { return u16(10); }
    int dynamicResolution() const { return u16(16); }
    int roiHorSteps() const { return u16(26); }
    int roiVertSteps() const { return u16(28); }
    std::uint32_t pixelRate(int i) const { return u32(32 + 4 * i); }
    int conversionFactor(int i) const { return u16(48 + 2 * i); }
    int minCoolSet() const { return s16(102); }
    int maxCoolSet() const { return s16(104); }
};
static_assert(sizeof(PcoCameraDescription) == 161);

struct PcoBadPixel {
    std::uint16_t x, y;
};

// Checks a whole answer of `answer_size` bytes (at most 512) to a request of
// `code`: an error answer gives its camera code, a wrong answer code
// PCO_ERR_ANSWER_CODE, a size beyond `answer_length` (9 for an error answer)
// or a wrong checksum PCO_ERR_CHECKSUM; otherwise at most `answer_length`
// bytes go to `answer_out` (when given) and the result is 0.
std::uint32_t PcoCheckAnswer(std::uint16_t code, const unsigned char* answer, int answer_size,
                             int answer_length, void* answer_out);

class CPco_cl_com {
  public:
    CPco_cl_com();
    ~CPco_cl_com();
    CPco_cl_com(const CPco_cl_com&) = delete;
    CPco_cl_com& operator=(const CPco_cl_com&) = delete;

    // ---- connection ----
    std::uint32_t Open_Cam(int board) { return Open_Cam_Ext(board, 0); }
    std::uint32_t Open_Cam_Ext(int board, int unused);
    std::uint32_t Close_Cam();
    std::uint32_t scan_baud_rates();
    std::uint32_t set_baudrate(std::uint32_t baud);
    std::uint32_t get_actual_cl_config();
    std::uint32_t set_cl_config(const PcoTransferParams& params);
    std::uint32_t PCO_SetTransferParameter(const void* params, int length);
    std::uint32_t PCO_GetTransferParameter(void* buffer, int length);
    std::uint32_t PCO_GetCameraDescriptor(PcoCameraDescription* description);
    std::uint32_t get_firmwarerev(int trace);
    std::uint32_t get_firmware_text(char* processor, char* fpga, int length);
    static void SetVerbose(int flag);

    // The exchange: sends `request` (its size field and checksum made here
    // when length covers the whole telegram) and checks the answer, of
    // which at most `answer_length` bytes are copied out.
    std::uint32_t Control_Command(void* request, int request_length, void* answer,
                                  int answer_length);

    // ---- telegrams ----
    std::uint32_t PCO_ResetSettingsToDefault();
    std::uint32_t PCO_GetCameraType(std::uint16_t* type, std::uint16_t* subtype,
                                    std::uint32_t* serial, std::uint32_t* hw, std::uint32_t* fw,
                                    std::uint16_t* interface_type);
    std::uint32_t PCO_GetCameraDescription();
    std::uint32_t PCO_GetHealthStatus(std::uint32_t* warnings, std::uint32_t* errors,
                                      std::uint32_t* status);
    std::uint32_t PCO_GetROI(int* x0, int* y0, int* x1, int* y1);
    std::uint32_t PCO_SetROI(int x0, int y0, int x1, int y1);
    // The ROI's width and height.
    std::uint32_t PCO_GetActualSize(int* width, int* height);
    std::uint32_t PCO_SetDelayExposure(std::uint32_t delay, std::uint32_t exposure);
    std::uint32_t PCO_SetTriggerMode(int mode);
    std::uint32_t PCO_ForceTrigger(int* triggered);
    std::uint32_t PCO_GetRecordingState(int* state);
    std::uint32_t PCO_SetRecordingState(int state);
    std::uint32_t PCO_GetTemperature(int* sensor, int* camera, int* power);
    std::uint32_t PCO_GetPixelRate(std::uint32_t* rate);
    std::uint32_t PCO_SetPixelRate(std::uint32_t rate);
    std::uint32_t PCO_GetInfo(std::uint32_t type, char* text, int length);
    std::uint32_t PCO_ArmCamera();
    std::uint32_t PCO_GetFanStatus(int* mode, int* value);
    std::uint32_t PCO_SetFan(int mode, int value);
    std::uint32_t PCO_SetTimebase(int delay_base, int exposure_base);
    std::uint32_t PCO_SetTimestampMode(int mode);
    std::uint32_t PCO_GetPowerDownMode(int* mode);
    std::uint32_t PCO_SetPowerDownMode(int mode);
    std::uint32_t PCO_GetCOCRuntime(std::uint32_t* seconds, std::uint32_t* nanoseconds);
    std::uint32_t PCO_SetInterfaceOutputFormat(int interface, int format);
    std::uint32_t PCO_GetInterfaceOutputFormat(int interface, int* format);
    std::uint32_t PCO_GetCameraSetup(int* type, std::uint32_t* words, int print);
    std::uint32_t PCO_SetCameraSetup(int type, std::uint32_t first, std::uint32_t second);
    std::uint32_t PCO_SetCoolingSetpointTemperature(int temperature);
    std::uint32_t PCO_SetWavetableState(int first, int second);
    std::uint32_t PCO_GetWavetableState(int* first, int* second);
    std::uint32_t PCO_GetNoiseFilterMode(int* mode);
    std::uint32_t PCO_SetNoiseFilterMode(int mode);
    std::uint32_t PCO_GetHWSignal(int index, int* enabled, int* type, int* polarity, int* filter,
                                  int* selected);
    std::uint32_t PCO_SetHWSignal(int index, int enabled, int type, int polarity, int filter,
                                  int selected);
    std::uint32_t PCO_GetHWSignalCount(int* count);
    std::uint32_t PCO_GetHWSignalDescription(int index);
    std::uint32_t PCO_GetHotPixelMode(int* mode);
    std::uint32_t PCO_SetHotPixelMode(int mode);
    std::uint32_t PCO_GetCorrectionMode(int* mode);
    std::uint32_t PCO_SetCorrectionMode(int mode);
    std::uint32_t PCO_SetRowTiming(int row_delay, double row_time_ns);
    std::uint32_t PCO_GetRowTiming(int* row_delay, std::uint32_t* row_time_ns);
    std::uint32_t PCO_SetNumRows(int rows, int second);
    std::uint32_t PCO_GetNumRows(std::uint32_t* rows, std::uint32_t* second);
    // Telegrams no part of the controller sends: an image request, the
    // 53-byte image timing answer (copied whole into `answer`), and the
    // timing of a hardware signal.
    std::uint32_t PCO_RequestImage();
    std::uint32_t PCO_GetImageTiming(unsigned char* answer, int length);
    std::uint32_t PCO_GetHWSignalTiming(int index, int parameter, std::uint32_t* timing);
    // Which line's exposure a hardware signal follows (1 first, 2 all,
    // 3 last, 4 any line); another value is reported and sent all the same.
    std::uint32_t PCO_SetHWSignalTiming(int index, int parameter, std::uint32_t timing);
    std::uint32_t PCO_PrintLutList();
    std::uint32_t PCO_GetLut(int* identifier, int* parameter);
    std::uint32_t PCO_SetLut(int identifier, int parameter);
    std::uint32_t PCO_GetBadPixelNum(int list, int* count, int* maximum);
    // Whole blocks of 64 entries (unused 0xFFFF, 0xFFFF) into room for
    // `capacity` entries; *count is the camera's count, also when the blocks
    // beyond the room were not read.
    std::uint32_t PCO_ReadBadPixelList(int list, PcoBadPixel* entries, int* count, int capacity);
    std::uint32_t PCO_WriteBadPixelList(int list, const PcoBadPixel* entries, int count);
    std::uint32_t PCO_ClearBadPixelList(int list);

    // State.
    int board() const { return board_; }
    std::uint32_t baudrate() const { return transfer_.baudrate; }
    const PcoCameraDescription& description() const { return description_; }
    int processorMajor() const { return fwProcessor_[0]; }
    int processorMinor() const { return fwProcessor_[1]; }

  private:
    std::uint32_t simple(std::uint16_t code, int request_size, int answer_size,
                         const void* parameters = nullptr, int parameter_bytes = 0,
                         unsigned char* answer = nullptr);
    std::uint32_t try_baud(std::uint32_t rate, std::uint32_t bit, int pass, bool retry);
    void close_port();

    std::uint32_t openState_ = 0;
    int board_ = -1;
    int fwProcessor_[2] = {0, 0};
    int fwFpga_[2] = {0, 0};
    ct::camlink::Handle port_ = nullptr;
    int timeoutMs_ = 400;
    PcoTransferParams transfer_{9600, 0, 0, 5, 0};
    PcoCameraDescription description_{};
};
