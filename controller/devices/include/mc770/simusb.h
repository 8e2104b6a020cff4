#pragma once
// Simulated USB devices inside the controller: the focus-hold board, which
// answers from a focus curve at the stage's Z, and an inert laser module,
// behind a transport with the same four operations as the USB one.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class SimUSBDevice {
  public:
    virtual ~SimUSBDevice() = default;
    // Answers `command`, appending to *reply and *data; the number of words
    // in *data.
    virtual int handleCommand(const std::string& command, std::string* reply,
                              std::vector<std::uint16_t>* data) = 0;
};

// One curve row: Z, then windows 0..9.
using FocusCurveRow = std::array<double, 11>;

class SimSLIO : public SimUSBDevice {
  public:
    // Reads the curve file "c:/mc770_lv/data/slio/sweep10x.csv" (missing:
    // the built-in curve answers).
    SimSLIO();
    // A board answering from `curve` (rows rising in Z; empty: built-in).
    explicit SimSLIO(std::vector<FocusCurveRow> curve);
    int handleCommand(const std::string& command, std::string* reply,
                      std::vector<std::uint16_t>* data) override;
    // The ten window values of the curve at stage Z `z`.
    std::array<double, 10> valuesAt(double z) const;
    const std::vector<FocusCurveRow>& curve() const { return curve_; }

  private:
    std::vector<FocusCurveRow> curve_;
};

class SimKBW2 : public SimUSBDevice {
  public:
    int handleCommand(const std::string& command, std::string* reply,
                      std::vector<std::uint16_t>* data) override;
};

// Rows of a curve file: lines of exactly eleven fields (commas, fields in
// double quotes, backslash escapes; a field that does not read is 0); any
// other line, or one ending inside an escape, is skipped.
std::vector<FocusCurveRow> SimSLIO_ParseCurve(const std::string& text);
// The built-in curve: 2000 rows from Z 20.0 down to -19.98.
const std::vector<FocusCurveRow>& SimSLIO_BuiltInCurve();

// The simulated transport. The handle of an open device is the stored
// identity; an identity other than the focus-hold board's and the laser
// module's gives no device.
void* SimUsb_iOpenDevice(const char* identity, int index);
void SimUsb_vCloseDevice(void* device);
int SimUsb_iExchange(void* device, const char* command, char* reply, int size, int echo);
int SimUsb_iExchangeBinary(void* device, const std::string& command, std::string* reply,
                           std::vector<std::uint16_t>* data);
// The ADC counter and board value shared by every simulated board, and the
// device map, back to program start (tests).
void SimUsb_vReset();
