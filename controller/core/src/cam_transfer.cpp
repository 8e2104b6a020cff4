// The image transfer: the exposure wait, the read-out and its correction,
// the image header and the pieces of pixels, CAM_READ and CAM_SET_BTCS.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "mc770/cam.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/lvcam.h"
#include "mc770/net.h"

namespace {

// Marks queued from constant storage.
const char kImageStart[1] = {'1'};
// Follows the pixels only when CAM_iReadAndSendImage runs with mode 2; the start mark goes out in
// every mode.
const char kImageEnd[1] = {'2'};

// The header CAM_READ sends; it stays untouched until the reply follows it.
LVCamImageHeader g_readHeader;
// The camera layer's result of the last failed read.
int g_readError = 0;

// Writes one byte at a time, so the layout does not depend on the host's byte order, and bits
// above the low 16 are dropped. 0x1234 becomes 12 34 when big is set and 34 12 otherwise.
void put16(uint8_t* at, unsigned value, int big) {
    if (big) {
        at[0] = static_cast<uint8_t>(value >> 8);
        at[1] = static_cast<uint8_t>(value);
    } else {
        at[0] = static_cast<uint8_t>(value);
        at[1] = static_cast<uint8_t>(value >> 8);
    }
}

// The shift picks which eight bits land at index i: with big set, i = 0 takes shift 24, the top
// byte; otherwise i = 0 takes shift 0, the lowest byte. get32 uses the same shifts, so the two
// undo each other.
void put32(uint8_t* at, uint32_t value, int big) {
    for (int i = 0; i < 4; ++i) {
        int shift = big ? 8 * (3 - i) : 8 * i;
        at[i] = static_cast<uint8_t>(value >> shift);
    }
}

unsigned get16(const uint8_t* at, int big) {
    return big ? (unsigned{at[0]} << 8) | at[1] : (unsigned{at[1]} << 8) | at[0];
}

uint32_t get32(const uint8_t* at, int big) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        int shift = big ? 8 * (3 - i) : 8 * i;
        v |= uint32_t{at[i]} << shift;
    }
    return v;
}

// The value arrives as a long so that a negative difference or a large sum is still visible here.
// top must not exceed 65535, or the cast would wrap; the callers pass 32767 or 65535.
uint16_t clamp_pixel(long value, long top) {
    if (value < 0) return 0;
    if (value > top) return static_cast<uint16_t>(top);
    return static_cast<uint16_t>(value);
}

// Subtracts k from every pixel, saturating at 0 and at 65535 (k may be
// negative).
void subtract(uint16_t* pixels, long count, long k) {
    for (long i = 0; i < count; ++i) pixels[i] = clamp_pixel(long{pixels[i]} - k, 65535);
}

// Dark level of a read-out: trunc(E x D + B - offset + 0.5), E x D in single
// precision.
long dark_level(float exposure_dark, float bias, double offset) {
    // Adding 0.5 before truncation rounds a positive level to the nearest count: 12.3 + 100 - 10 +
    // 0.5 = 102.8 gives 102. Truncation goes towards zero, so -1.2 + 0.5 = -0.7 gives 0, not -1.
    return static_cast<long>(std::trunc(static_cast<double>(exposure_dark) + bias - offset + 0.5));
}

// Sums swBinY x swBinX blocks of the read-out into the output image, in
// place, in block order.
void bin_blocks(const CameraEntry& c, uint16_t* pixels, int method, long start, long top) {
    // Working in place holds because the output index never passes the first pixel of the block
    // being summed, so no pixel is overwritten before it has been read. Both factors must be
    // nonzero, as they divide below; CAM_vCorrectPixels only comes here when their product is
    // above 1.
    const long n = long{c.swBinX} * c.swBinY;
    // Integer division drops columns that do not fill a block: 1001 columns binned by 2 give 500
    // blocks, and the last column is never summed. Rows are treated the same way.
    const int blocks_x = c.readoutSizeX / c.swBinX;
    const int blocks_y = c.readoutSizeY / c.swBinY;
    long out = 0;
    for (int by = 0; by < blocks_y; ++by) {
        for (int bx = 0; bx < blocks_x; ++bx) {
            long sum = 0;
            const uint16_t* row =
                pixels + static_cast<long>(by) * c.swBinY * c.readoutSizeX + long{bx} * c.swBinX;
            for (int y = 0; y < c.swBinY; ++y, row += c.readoutSizeX)
                for (int x = 0; x < c.swBinX; ++x) sum += row[x];
            // start already holds the dark, bias and offset terms for the whole block, so the
            // correction is applied once per output pixel, before any scaling.
            long value = start + sum;
            // Method 1 yields the rounded mean and method 2 twice the mean, while method 0 keeps
            // the plain sum. With n = 4 and a value of 10, method 1 gives trunc(3.0) = 3 and
            // method 2 gives trunc(5.5) = 5.
            if (method == 1)
                value = static_cast<long>(std::trunc(static_cast<double>(value) / n + 0.5));
            else if (method == 2)
                value = static_cast<long>(std::trunc(static_cast<double>(value) * 2.0 / n + 0.5));
            pixels[out++] = clamp_pixel(value, top);
        }
    }
}

}  // namespace

// Every field is stored through put16 or put32, never by copying the struct, so
// CAM_vDecodeImageHeader restores the fields if it is given the same big_endian flag. Fields wider
// than their slot lose their upper bits.
void CAM_vEncodeImageHeader(const CAM_ImageHeaderFields& f, int big_endian,
                            LVCamImageHeader* header) {
    std::memset(header, 0, sizeof *header);
    put16(header->width, f.width, big_endian);
    put16(header->height, f.height, big_endian);
    put32(header->photosensorValue, f.photosensorValue, big_endian);
    put16(header->photosensorScale, f.photosensorScale, big_endian);
    put16(header->rowsPerPiece, f.rowsPerPiece, big_endian);
    // The mask keeps the 16-bit two's complement pattern of a negative method: -1 is sent as FFFF,
    // and the int16_t cast in the decoder turns it back into -1.
    put16(header->txMethod, static_cast<unsigned>(f.txMethod) & 0xFFFFu, big_endian);
    put32(header->stampSeconds, f.stampSeconds, big_endian);
    put32(header->stampNanoseconds, f.stampNanoseconds, big_endian);
}

void CAM_vDecodeImageHeader(const LVCamImageHeader& h, int big_endian, CAM_ImageHeaderFields* f) {
    f->width = get16(h.width, big_endian);
    f->height = get16(h.height, big_endian);
    f->photosensorValue = get32(h.photosensorValue, big_endian);
    f->photosensorScale = get16(h.photosensorScale, big_endian);
    f->rowsPerPiece = get16(h.rowsPerPiece, big_endian);
    f->txMethod = static_cast<int16_t>(get16(h.txMethod, big_endian));
    f->stampSeconds = get32(h.stampSeconds, big_endian);
    f->stampNanoseconds = get32(h.stampNanoseconds, big_endian);
}

// Splits the reading into value times scale, with the scale just large enough to keep the value
// within 31 bits. A reading of 5e9 gives x = 3.33, so scale 3 and value 1666666666. The product is
// slightly below the reading because the division is truncated.
void CAM_vPhotosensorFields(double reading, uint32_t* value, unsigned* scale) {
    if (!(reading > 0.0)) reading = 0.0;  // negative (or NaN) counts as 0
    double x = reading / 2147483647.0 + 1.0;
    // The scale must fit a positive 16-bit number, so larger readings, infinity included, saturate
    // both fields.
    if (x > 32767.0) {
        *scale = 32767;
        *value = 0x7FFFFFFFu;
    } else {
        *scale = static_cast<unsigned>(x);
        double v = std::trunc(reading / *scale);
        *value = v > 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
    }
    // The value sent is never 0: a reading of 0 or 0.4 goes out as value 1 with scale 1.
    if (*value == 0) *value = 1;
}

// Corrects the read-out in place and, when software binning is active, shrinks it too, leaving the
// binned image at the start of the buffer. The camera number is one-based. The pixels must still
// be in host byte order, so this has to run before any byte swap.
void CAM_vCorrectPixels(int camera, uint16_t* pixels) {
    const CameraEntry& c = CAM_Table.camera[camera - 1];
    const float exposure = static_cast<float>(c.exposureSeconds);
    const double offset = c.pixelOffset;
    const float bias = CAM_iGetBiasLevel(camera, c.hwBinX);
    const long count = long{c.readoutSizeX} * c.readoutSizeY;
    // Limits the doubled and the block-summed pixels, which can grow past the range of the
    // transfer method.
    const long top = c.txMethod == 1 ? 32767 : 65535;
    if (c.binningMethod == 0) {
        long k = dark_level(exposure * CAM_iGetDcRate(camera, c.hwBinX), bias, offset);
        // A level below 1 leaves the pixels as they are, so this path never brightens an image.
        if (k >= 1) subtract(pixels, count, k);
        return;
    }
    const float dark = exposure * CAM_iGetDcRate(camera, 1);
    const long n = long{c.swBinX} * c.swBinY;
    if (n <= 1) {
        switch (c.swBinningMethod) {
            case 0: {
                long k = dark_level(dark, bias, offset);
                if (k >= 1) subtract(pixels, count, k);
                return;
            }
            case 1: {
                // Unlike method 0, a negative level is applied here and raises the pixels: k = -5
                // turns 100 into 105.
                long k = static_cast<int16_t>(dark_level(dark, bias, offset));
                if (k != 0) subtract(pixels, count, k);
                return;
            }
            case 2: {
                // The offset is halved because the doubling below also doubles it: (p - (dark +
                // bias - offset / 2)) * 2 ends with one full offset. With k = 100 a pixel of 20000
                // becomes 39800, which is cut to 32767 when top is 32767.
                long k = dark_level(dark, bias, offset / 2.0);
                if (k < 1) k = 0;
                for (long i = 0; i < count; ++i)
                    pixels[i] =
                        clamp_pixel((long{pixels[i]} - k < 0 ? 0 : long{pixels[i]} - k) * 2, top);
                return;
            }
            default:
                UTL_iPrintError("Invalid SW binning type.\n");
                return;
        }
    }
    const double d = dark;
    // Each of the n pixels in a block carries the bias, so the block sum contains it n times.
    const double nb = static_cast<double>(n) * bias;
    switch (c.swBinningMethod) {
        case 0:
            // The start value is usually negative, and subtracting 0.5 before truncation rounds
            // such a value to the nearest count. With n = 4, bias 100, offset 10 and d = 2.4 it is
            // trunc(-392.9) = -392, so a block sum of 1000 becomes 608.
            bin_blocks(c, pixels, 0, static_cast<long>(std::trunc(offset - nb - d - 0.5)), top);
            return;
        case 1:
            // The offset is taken n times here so that one full offset remains after bin_blocks
            // divides by n. Method 2 below takes n / 2 times the offset, since its scaling is 2 /
            // n.
            bin_blocks(c, pixels, 1, static_cast<long>(std::trunc(n * offset - nb - d - 0.5)), top);
            return;
        case 2:
            bin_blocks(c, pixels, 2, static_cast<long>(std::trunc(n * offset / 2.0 - nb - d - 0.5)),
                       top);
            return;
        default:
            UTL_iPrintError("Invalid SW binning type.\n");
            return;
    }
}

extern "C" {

// Polls until the read-out is done and returns 0, or returns 1 once five seconds more than the
// exposure have passed. With sleep at 0 it spins without pausing. Activity is noted on every way
// out.
int CAM_iWaitForExposure(int camera, double exposure, int sleep) {
    double t0 = UTL_dElapsedSeconds(0);
    if (LVCamDrvGetStatus(camera) == CAM_STATUS_READOUT_DONE) {
        CAM_vNoteActivity(t0);
        return 0;
    }
    bool timed_out = false;
    for (;;) {
        // The flag is tested at the top, so after a time-out the status is polled once more before
        // the loop ends; the result stays 1 either way.
        if (timed_out) break;
        if (UTL_dElapsedSeconds(t0) > exposure + 5.0) {
            UTL_iPrintError("Camera %d timed-out during %.3f sec exposure.\n", camera, exposure);
            timed_out = true;
        }
        if (sleep) UTL_iSleepSeconds(0.00101);
        if (LVCamDrvGetStatus(camera) == CAM_STATUS_READOUT_DONE) break;
    }
    CAM_vNoteActivity(t0);
    return timed_out ? 1 : 0;
}

// Like CAM_iWaitForExposure, but it also returns -1 when an abort is seen. Callers must tell -1
// from 1, since only the abort is meant to end their loops.
int CAM_iWaitForExposureOrAbort(int camera, double exposure) {
    const double t0 = UTL_dElapsedSeconds(0);
    double next_check = 0;
    int result = 0;
    for (;;) {
        const double waited = UTL_dElapsedSeconds(t0);
        // next_check starts at 0, so the first pass looks for an abort at once; later checks are
        // at least 50 ms apart although the status is polled about every millisecond.
        if (waited >= next_check) {
            if (COM_iCheckAbort()) {
                result = -1;
                break;
            }
            next_check = waited + 0.05;
        }
        // Tested before the time-out, so a read-out that finishes late still counts as done.
        if (LVCamDrvGetStatus(camera) == CAM_STATUS_READOUT_DONE) break;
        if (waited > exposure + 5.0) {
            UTL_iPrintError("Camera %d timed-out during %.3f sec exposure.\n", camera, exposure);
            result = 1;
            break;
        }
        UTL_iSleepSeconds(0.00101);
    }
    CAM_vNoteActivity(t0);
    return result;
}

// Returns 2 when the image does not fit and 1 when the read fails, in both cases before anything
// is sent. It returns 0 once sending has begun, even if a piece fails; COM_Reply.status is set to
// 0 only after every byte was accepted. The pixels are changed in place.
int CAM_iReadAndSendImage(int camera, void** frame, LVCamImageHeader* header, uint16_t* pixels,
                          std::size_t pixel_bytes, int mode, int completion, double photosensor,
                          double stamp) {
    const CameraEntry& c = CAM_Table.camera[camera - 1];
    const int width = c.imageSizeX;
    const int height = c.imageSizeY;
    const int bytes_per_pixel = CAM_iBytesPerPixel(camera);
    // The camera writes its read-out, the correction works on the table's
    // and the image goes out from the same pixels: all must fit them.
    const auto fits = [](int x, int y, std::size_t unit, std::size_t room) {
        // The product is formed in 64 bits so that it cannot overflow an int, and negative sizes
        // are refused before the casts would make them huge. 1024 x 1024 two-byte pixels just fit
        // 2097152 bytes.
        return x >= 0 && y >= 0 &&
               static_cast<unsigned long long>(x) * static_cast<unsigned long long>(y) <=
                   room / unit;
    };
    const bool camera_fits =
        !c.cameraInfo || fits(c.cameraInfo->nx, c.cameraInfo->ny, sizeof(uint16_t), pixel_bytes);
    if (!camera_fits || !fits(c.readoutSizeX, c.readoutSizeY, sizeof(uint16_t), pixel_bytes) ||
        !fits(width, height, static_cast<std::size_t>(bytes_per_pixel), pixel_bytes)) {
        UTL_iPrintError(
            "CAM_READ: the image of camera %d (%d x %d, read-out %d x %d) does not fit its buffer "
            "(%zu bytes).\n",
            camera, width, height, c.readoutSizeX, c.readoutSizeY, pixel_bytes);
        return 2;
    }
    // The read comes first, so that a failed read sends nothing.
    float maximum = 0, minimum = 0, mean = 0;
    int saturated = 0;
    int read =
        LVCamDrvRead(camera, frame, pixels, &maximum, &minimum, &mean, nullptr, nullptr, nullptr,
                     0.0f, 0.0f, 0, nullptr, 0, 0, c.readoutTransform, &saturated, nullptr);
    if (read != 0) {
        // The return value only says that the read failed; CAM_iReadCommand takes the code for its
        // reply from here.
        g_readError = read;
        UTL_iPrintError("CAM_READ: unable to read camera %d (error %d).\n", camera, read);
        return 1;
    }
    CAM_vCorrectPixels(camera, pixels);

    NET_iWriteChunk(kImageStart, 1, 0);
    const long row_bytes = long{width} * bytes_per_pixel;
    // A piece holds at least one row, so the pieces always add up to the image.
    long rows = row_bytes > 0 ? CAM_Table.chunkBytes / row_bytes : 1;
    // A chunk size below one row still sends one row, and the upper bound keeps the count within
    // the header's 16-bit field. With 100000 chunk bytes and 2048-byte rows, a piece holds 48 rows
    // or 98304 bytes.
    rows = std::clamp(rows, 1L, 65535L);
    const long piece_bytes = rows * row_bytes;

    CAM_ImageHeaderFields f{};
    f.width = static_cast<unsigned>(width);
    f.height = static_cast<unsigned>(height);
    CAM_vPhotosensorFields(photosensor, &f.photosensorValue, &f.photosensorScale);
    f.rowsPerPiece = static_cast<unsigned>(rows);
    f.txMethod = c.txMethod;
    // A stamp of 1.25 is sent as 1 second and 250000000 nanoseconds.
    double whole = std::trunc(stamp);
    f.stampSeconds = static_cast<uint32_t>(whole);
    f.stampNanoseconds = static_cast<uint32_t>((stamp - whole) * 1000000000.0);
    CAM_vEncodeImageHeader(f, CAM_Table.swapBytes, header);
    if (NET_iWriteChunk(header, sizeof *header, 0) != 0) {
        const char* text = "CAM_READ: unable to transmit control block.\n";
        UTL_iPrintError("%s", text);
        COM_iQueueEvent(602, 3, text, 0);
    }

    const long total = long{width} * height * bytes_per_pixel;
    // The swap is done in the buffer itself, so 0x1234 stays there as 0x3412 afterwards. The same
    // flag selects the header's byte order.
    if (CAM_Table.swapBytes && bytes_per_pixel == 2) {
        const long count = long{width} * height;
        for (long i = 0; i < count; ++i)
            pixels[i] = static_cast<uint16_t>((pixels[i] << 8) | (pixels[i] >> 8));
    }
    const char* bytes = reinterpret_cast<const char*>(pixels);
    long counted = 0, pieces = 0;
    const long piece_limit = long{height} * 10000;
    bool send_failed = false;
    while (counted < total && pieces < piece_limit) {
        // The last piece may be shorter: 100 rows in pieces of 48 go out as 48, 48 and 4.
        long n = std::min(piece_bytes, total - counted);
        ++pieces;
        if (NET_iWriteChunk(bytes + counted, static_cast<int>(n), 0) != 0) {
            // Nothing later can follow a piece that is missing.
            char text[96];
            std::snprintf(text, sizeof text, "CAM_READ: unable send image chunk %ld.\n", pieces);
            UTL_iPrintError("%s", text);
            COM_iQueueEvent(603, 3, text, 0);
            send_failed = true;
            break;
        }
        counted += n;
    }
    if (counted == total) {
        COM_Reply.status = 0;
    } else if (!send_failed) {
        char text[128];
        std::snprintf(text, sizeof text,
                      "CAM_READ: error during image transfer (%ld bytes, %ld chunks).\n", counted,
                      pieces);
        UTL_iPrintError("%s", text);
        COM_iQueueEvent(604, 3, text, 0);
    }
    // completion is handed over with the end mark alone, so it has no effect in other modes.
    if (mode == 2) NET_iWriteChunk(kImageEnd, 1, completion);
    return 0;
}

// Returns 0 in every case; failures reach the client through COM_Reply. The mode is passed on
// unchanged and decides whether an end mark follows the pixels.
int CAM_iReadCommand(int mode) {
    if (COM_Command.argCount < 1) {
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "SYNTAX ERROR: use \"CAM_READ,m\"\n");
        UTL_iPrintError("%s", COM_Reply.text);
        return 0;
    }
    int camera = 0;
    if (CAM_iGetCameraArgument("CAM_READ", &camera) != 0) return 0;
    std::memset(&g_readHeader, 0, sizeof g_readHeader);
    // A missing image buffer is treated like one that is too small, without touching the camera.
    const int result =
        CAM_Table.imageBuffer
            ? CAM_iReadAndSendImage(camera, &CAM_Table.frameHandle, &g_readHeader,
                                    CAM_Table.imageBuffer, CAM_Table.imageBufferBytes, mode, 0,
                                    CAM_Table.lastPhotosensorValue, CAM_Table.exposureStartTime)
            : 2;
    if (result == 2) {
        COM_Reply.status = -1;
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                      "CAM_READ: the read-out of camera %d does not fit the image buffer.\n",
                      camera);
        // With a buffer present, CAM_iReadAndSendImage has already printed the sizes, so the
        // message is printed here only when that call was skipped.
        if (!CAM_Table.imageBuffer) UTL_iPrintError("%s", COM_Reply.text);
    } else if (result != 0) {
        COM_Reply.status = -1;
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                      "CAM_READ: unable to read camera %d (error %d).\n", camera, g_readError);
    }
    return 0;
}

int CAM_iSetChunkSizeCommand() {
    if (COM_Command.argCount != 1) {
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                      "SYNTAX ERROR: use \"CAM_SET_BTCS,chunksize\"\n");
        UTL_iPrintError("%s", COM_Reply.text);
        return 0;
    }
    int value = 0;
    if (COM_iGetArgument(&COM_Command, 0, 1, &value, nullptr, nullptr, 1) != 0) {
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                      "SNYTAX ERROR: provide a chunk size value for the CAM_SET_BTCS command.\n");
        UTL_iPrintError("%s", COM_Reply.text);
        return 0;
    }
    // Zero and negative sizes are refused, while sizes smaller than a row are accepted because the
    // transfer rounds up to one row.
    if (value < 1) {
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                      "CAM_SET_BTCS: %d is an invalid chunk size (at least 1 byte).\n", value);
        UTL_iPrintError("%s", COM_Reply.text);
        return 0;
    }
    // Each transfer reads this value when it starts, so the new size applies from the next image
    // on.
    CAM_Table.chunkBytes = value;
    COM_Reply.status = 0;
    return 0;
}

}  // extern "C"
