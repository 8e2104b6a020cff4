#pragma once
// The simulated pco.edge camera's state: what its telegrams read and set,
// the grabber ring it writes frames into, and the frame pattern.

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace pco_sim {

struct Options {
    std::string model = "5.5";
    std::uint32_t baud = 115200;        // the camera's rate at start
    std::uint32_t baudMask = 31;        // the port's rates: 9600 .. 115200
    double firmware = 5.16;             // processor firmware version
    bool silent = false;                // answers nothing
    std::map<int, std::string> faults;  // command code -> "checksum", "code", "silence"
    int boardType = 0xA44;
    int camStatus = 1;
    bool noConversion = false;
    int hstep = 32, vstep = 8;
    int noise = 0;                               // amplitude of the deterministic noise
    std::vector<std::pair<int, int>> hotPixels;  // sensor (x, y), 0-based
    std::string triggerLine = "dio_out";
};

struct HwSignal {
    int enabled = 1, type = 1, polarity = 1, filter = 0, selected = 0;
    std::uint32_t timing = 1;  // first line exposing
};

struct Camera {
    Options options;
    FILE* log = nullptr;
    // Serial link.
    std::uint32_t baud = 115200;    // the camera's rate
    std::uint32_t portBaud = 9600;  // the port's rate
    std::string input;              // telegram bytes received
    // Sensor and description.
    int width = 2560, height = 2160;
    int dynamicBits = 16;
    std::uint32_t pixelRates[2] = {95333333, 286000000};
    std::uint32_t pixelRate = 95333333;
    int x0 = 1, y0 = 1, x1 = 2560, y1 = 2160;
    std::uint32_t delay = 0, exposure = 10000;  // in the time bases
    int delayBase = 1, exposureBase = 1;        // 0 ns, 1 us, 2 ms
    int rowDelay = 0;
    std::uint32_t rowTimeNs = 0;
    int numRows = 0;
    int triggerMode = 0;
    int recording = 0;
    std::map<int, std::pair<std::uint32_t, std::uint32_t>> setups;
    HwSignal signals[4];
    int noiseFilter = 1, hotPixelMode = 1, correctionMode = 1, powerDown = 0;
    int fanMode = 0, fanValue = 100;
    int interfaceFormat = 0x100;  // readout mode
    std::uint32_t clockFrequency = 85000000;
    int ccLine = 0, dataFormat = 5, transmit = 1;
    int lutId = 0, lutParameter = 0;
    int timestampMode = 0;
    int wavetable[2] = {0, 0};
    int coolingSetpoint = 5;
    std::vector<std::pair<int, int>> defects[2];  // list 0 bottom, 1 top
    // Frames.
    long frameCounter = 0;
};

struct Ring {
    unsigned char* base = nullptr;
    std::size_t total = 0, slot = 0;
    int count = 0;
    bool acquiring = false;
    long remaining = 0;  // 0 endless
    long picture = 0;
    std::map<int, long> parameters;
};

// Handles one whole telegram; the answer bytes (empty: none) go to *answer.
void handle_telegram(Camera& camera, const std::vector<unsigned char>& request,
                     std::vector<unsigned char>* answer);

// Writes frame k into ring slot (picture - 1) mod count in the camera's raw
// line order and pixel format.
void write_frame(const Camera& camera, Ring& ring, long k, long picture);

// Milliseconds of one frame: the longer of exposure and read-out sweep.
double frame_ms(const Camera& camera);

void set_model(Camera& camera);

}  // namespace pco_sim
