#pragma once
// The camera table of mc770_lv, the camera start-up and close, the single-image
// commands and the image transfer (the byte "1", the 128-byte image header,
// the pixels in pieces of whole rows and, in mode 2, the byte "2").

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct LVCamDrvInfo;  // the camera layer's record of one camera

enum {
    CAM_MAX_CAMERAS = 4,  // cameras the controller keeps
    CAM_MAX_BINNING = 16,
    CAM_MAX_GAINS = 8,
    CAM_MAX_SPEEDS = 8,
    CAM_STATUS_READOUT_DONE = 8,  // camera status: the image can be read
    CAM_DEFAULT_CHUNK_BYTES = 32768,
};

// Per-camera state; cameras are numbered from 1, entry n - 1 is camera n.
struct CameraEntry {
    int cameraType;                  // INI "Camera Type"; 0: not available
    LVCamDrvInfo* cameraInfo;        // the camera layer's record (not owned)
    double exposureSeconds;          // 1.0 at start
    int imageSizeX, imageSizeY;      // output (binned) size the client asked for
    int readoutSizeX, readoutSizeY;  // region handed to the camera layer
    int hwBinX, hwBinY;              // binning done by the camera
    int swBinX, swBinY;              // binning done after read-out
    int binningMethod;               // 0 hardware, 1 software
    int swBinningMethod;             // 0 sum, 1 average, 2 double average
    int txMethod;                    // pixel transfer type 1 or 2; 0 until set
    int readoutTransform;            // handed to every read
    int readoutMode;
    int clearCycles;
    int skipColumns, skipRows;   // origin of the read-out region
    int bufferSizeMb;            // grab-sequence memory of the scans
    int roiLocation;             // handed to every configuration
    double temperatureSetPoint;  // 9999: none
    double contrastFactorFL, contrastFactorTX;
    int pixelOffset;  // no bias level is below it
    // [binning - 1][gain - 1][speed - 1]
    float biasLevel[CAM_MAX_BINNING][CAM_MAX_GAINS][CAM_MAX_SPEEDS];
    float dcRate[CAM_MAX_BINNING];  // counts per second, [binning - 1]
};

struct CameraTable {
    int cameraCount;  // usable cameras, 0 to 4
    CameraEntry camera[CAM_MAX_CAMERAS];
    uint16_t* imageBuffer;         // one read-out buffer shared by all cameras
    std::size_t imageBufferBytes;  // its size in bytes
    void* frameHandle;             // the camera layer stores its frame buffer here
    int swapBytes;                 // big-endian image transfer (CAM_SETUP)
    double lastCameraActivity;     // clock seconds of the last camera activity
    int coolingShutDown;
    int controlModelAtOpen;       // camera control model when the cameras opened
    int cameraControlMode;        // 1 single exposures (rest), 2 free-running, 3 triggered
    double exposureStartTime;     // clock seconds of the last CAM_EXP start
    double lastPhotosensorValue;  // photosensor reading after the last CAM_EXP
    int chunkBytes;               // transfer piece size, CAM_SET_BTCS
};

extern CameraTable CAM_Table;

// The 128-byte header in front of every image's pixels. The fields hold the
// bytes as sent: little-endian, or big-endian with the byte-swap flag; fill
// it with CAM_vEncodeImageHeader and read it with CAM_vDecodeImageHeader.
struct LVCamImageHeader {
    uint8_t width[2];             // imageSizeX
    uint8_t height[2];            // imageSizeY
    uint8_t photosensorValue[4];  // reading / scale, never 0
    uint8_t photosensorScale[2];
    uint8_t rowsPerPiece[2];  // whole rows in each piece of the pixels
    uint8_t txMethod[2];
    uint8_t reserved7[2];
    uint8_t stampSeconds[4];      // exposure start, whole seconds
    uint8_t stampNanoseconds[4];  // its fraction in 1e-9 s
    uint8_t reserved[104];
};
static_assert(std::is_standard_layout_v<LVCamImageHeader>);
static_assert(sizeof(LVCamImageHeader) == 128);
static_assert(offsetof(LVCamImageHeader, height) == 2);
static_assert(offsetof(LVCamImageHeader, photosensorValue) == 4);
static_assert(offsetof(LVCamImageHeader, photosensorScale) == 8);
static_assert(offsetof(LVCamImageHeader, rowsPerPiece) == 10);
static_assert(offsetof(LVCamImageHeader, txMethod) == 12);
static_assert(offsetof(LVCamImageHeader, reserved7) == 14);
static_assert(offsetof(LVCamImageHeader, stampSeconds) == 16);
static_assert(offsetof(LVCamImageHeader, stampNanoseconds) == 20);
static_assert(offsetof(LVCamImageHeader, reserved) == 24);

// The header's values in host form.
struct CAM_ImageHeaderFields {
    unsigned width, height;
    uint32_t photosensorValue;
    unsigned photosensorScale;
    unsigned rowsPerPiece;
    int txMethod;
    uint32_t stampSeconds, stampNanoseconds;
};

// Writes the fields (and zeros elsewhere) little-endian, big-endian when
// `big_endian` is non-zero.
void CAM_vEncodeImageHeader(const CAM_ImageHeaderFields& fields, int big_endian,
                            LVCamImageHeader* header);
void CAM_vDecodeImageHeader(const LVCamImageHeader& header, int big_endian,
                            CAM_ImageHeaderFields* fields);
// Photosensor value and scale of a reading: a negative reading counts as 0;
// value 0 is sent as 1.
void CAM_vPhotosensorFields(double reading, uint32_t* value, unsigned* scale);
// Read-out extent of `image_size` pixels at software binning `binning`,
// computed without overflow: 0 with *readout set, or 1 when the product is
// negative or past the largest int (a size the camera cannot be given).
int CAM_iReadoutExtent(int image_size, int binning, int* readout);

extern "C" {

// ---- start-up and close ----
// Opens and configures every camera of the INI; 0, or 1 when the I/O card,
// the camera layer, the INI file or a first configuration failed.
int CAM_iOpen();
// Frees the image buffer, closes the cameras from the highest number down;
// 1 when any close failed.
int CAM_iClose();

// ---- table accessors ----
// Bias level of the camera and binning (1..16) at its current gain and speed.
float CAM_iGetBiasLevel(int camera, int binning);
// Dark-current rate of the binning; 0 for a binning outside 1..16.
float CAM_iGetDcRate(int camera, int binning);
// Bits per pixel and 2^bits - 1; 1 for a camera outside 1..cameraCount.
int CAM_iGetPixelDepth(int camera, int* bits, double* max_value);
// 1 when the camera is within 1..cameraCount and its type is not 0.
int CAM_iCameraUsable(int camera);
// Bytes per pixel of the camera (1 when unknown).
int CAM_iBytesPerPixel(int camera);
// Reads argument 0 as the camera number of command `word` and checks it;
// 0 with *camera set, else 1 with the message in the reply text
// ("No available cameras.\n" is printed too).
int CAM_iGetCameraArgument(const char* word, int* camera);
// 1 when `value`, a duration or count the client sent to command `word`,
// lies within low..high (NaN does not); else 0 with "<word>: <what> <value>
// is out of range (<low>,<high>).\n" in the reply text and on the console.
int CAM_iCheckRange(const char* word, const char* what, double value, double low, double high);

// ---- image transfer ----
// Waits until the camera reports status 8: 0, or 1 after exposure + 5 s.
int CAM_iWaitForExposure(int camera, double exposure, int sleep);
// The same wait, which also ends on the client's abort byte or ESC (checked
// first and every 50 ms, the abort marker sent): 0, 1 after exposure + 5 s,
// -1 aborted.
int CAM_iWaitForExposureOrAbort(int camera, double exposure);
// Reads the camera's raw frame `frame` (the frame pointer its exposure
// left) into `pixels`, corrects it and queues "1", the header, the pixels
// and (mode 2) "2" (with a completion marker when `completion` is non-zero).
// The header carries `photosensor` and the exposure start `stamp` (seconds).
// `header` and `pixels` must stay untouched until the sends have completed;
// `pixel_bytes` is the size of `pixels`. 0 when the image went out (the
// reply status is then 0, unless a send failed: that ends the transfer with
// one error); 1 when the camera read failed, 2 when the read-out or the
// image would not fit `pixel_bytes`: nothing is queued and the error is
// printed.
int CAM_iReadAndSendImage(int camera, void** frame, LVCamImageHeader* header, uint16_t* pixels,
                          std::size_t pixel_bytes, int mode, int completion, double photosensor,
                          double stamp);
// Corrects a read-out in place as the image transfer does (offset
// subtraction or software binning), saturating at 0 and at full scale.
void CAM_vCorrectPixels(int camera, uint16_t* pixels);

// ---- command handlers ----
int CAM_iGetNumCommand();
int CAM_iSetup();
int CAM_iExposeCommand(int mode);
int CAM_iStatusCommand();
int CAM_iGetInfoCommand();
int CAM_iGetTempCommand(int reads, double pause);
int CAM_iSetTempCommand();
int CAM_iReadCommand(int mode);
int CAM_iSetChunkSizeCommand();
// SLT: camera 1's shutter life test; ends the controller.
int CAM_vShutterLifeTestCommand();

}  // extern "C"

// Resets the table to its state before CAM_iOpen (tests).
void CAM_vResetTable();
// Records camera activity at clock `seconds` (lastCameraActivity and the
// idle supervision's activity time).
void CAM_vNoteActivity(double seconds);
