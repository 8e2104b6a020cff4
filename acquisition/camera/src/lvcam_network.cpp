// The camera library over the controller link: opening the controller's
// cameras, set-up, settings, exposures and the images of streamed scans.

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "camera/cam_info.h"
#include "camera/lvcam.h"
#include "controller_client/pctalk.h"
#include "formkit/formkit.h"

namespace {

// Longest name or chip text kept.
constexpr int kNameMax = 60;
// Longest controller message read after a refused exposure.
constexpr int kRefusalMax = 1023;

// State that outlives a single call, held once by lib(). No lock guards it, so the reader thread
// stays away from it: LVCamStreamBegin copies the swap flag, pixel size and block size into
// ReadAhead before that thread starts.
struct Library {
    // Indexed by camera number minus 1. LVCamOpen sets each flag to 1, and LVCamDark lowers it to
    // 0 for the length of one exposure.
    std::vector<int> light;        // light flag per camera
    std::vector<size_t> capacity;  // bytes of the configured camera buffer
    float exposure = 0.0f;         // current exposure for every camera
    int swap = 0;                  // big-endian transfer (CAM_SETUP swap)
    // Like swap and bits_per_pixel, one value for the whole link: fill_record overwrites it for
    // each camera, so the last camera opened decides.
    int bytes_per_pixel = 2;
    int bits_per_pixel = 16;
    int stream_fault = LVCAM_STREAM_OK;
    // The buffer LVCamConfig last sized and its bytes: every camera shares
    // it, so no camera's image is stored past it.
    const uint16_t* sized_buffer = nullptr;
    // 0 while no buffer is configured. A read-ahead takes this as the size of its blocks, which
    // lets a block and the camera buffer change places.
    size_t sized_bytes = 0;
    // Longest single wait in seconds for the next streamed image. With 200 tries of 3 s,
    // next_read_ahead gives up after about ten minutes.
    double start_wait = 3.0;
    int start_tries = 200;
    // Called between two waits for an image. Null selects default_pump.
    void (*pump)(void) = nullptr;
};

Library& lib() {
    static Library l;
    return l;
}

// Does nothing without an application context, so a program without a display can wait for images
// too.
void default_pump() {
    if (WMRetAppContext()) WMProcEvent(0);
}

void tx(const char* text) {
    if (iLVCamIsVerbose()) std::printf("TX %s\n", text);
}

void rx(const char* where, char c) {
    if (iLVCamIsVerbose()) std::printf("%s: RX %c\n", where, c);
}

// The controller's text in the error dialog (logged, and on stderr without
// a display).
void error_dialog(const std::string& text) {
    if (WMRetAppContext()) {
        WMConfirmError("%s", text.c_str());
        return;
    }
    WMLogMessage("WMConfirmError: %s", text.c_str());
    std::fprintf(stderr, "%s\n", text.c_str());
}

// The byte starts as 0, so a receive that stores nothing returns 0. That matches none of the
// protocol's characters, and the caller's comparison fails as it would for a wrong byte.
char read_byte(double timeout) {
    char c = 0;
    iPCRecvData(&c, 1, timeout);
    return c;
}

uint32_t read_u32(const unsigned char* p, int big_endian) {
    // Each byte is widened before its shift: a byte of 128 or more shifted by 24 as a plain int
    // would run into the sign bit. The bytes 0, 0, 1, 2 give 258 here and 33619968 in the other
    // order.
    if (big_endian) return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

uint16_t read_u16(const unsigned char* p, int big_endian) {
    // The bytes 1, 2 give 258 as big-endian and 513 as little-endian, whatever the byte order of
    // the host.
    return big_endian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
}

// Bytes of `buffer` an image of `camera` may fill.
size_t buffer_room(int camera, uint16_t** buffer) {
    Library& l = lib();
    // Without a buffer the room is 0: the callers then store nothing but still take the image off
    // the link.
    if (!buffer || !*buffer) return 0;
    size_t room = camera >= 1 && size_t(camera) <= l.capacity.size() ? l.capacity[camera - 1] : 0;
    // The camera's own figure can be out of date. If camera 1 was configured for 2048x2048
    // (8388608 bytes) and camera 2 then resized the same buffer to 512x512, only 524288 bytes are
    // there for camera 1 as well.
    if (*buffer == l.sized_buffer) room = std::min(room, l.sized_bytes);
    return room;
}

// Reads one image's pixels as the header announces them: at most the
// configured buffer is stored, the rest read and dropped. False when the
// image did not fit.
bool receive_pixels(int camera, uint16_t** buffer, const LVCamHeaderValues& header, int* bytes) {
    Library& l = lib();
    // The width is converted first so that the product is formed in size_t and not in int. A
    // 1024x1024 image of 2-byte pixels announces 2097152 bytes.
    const size_t announced = size_t(header.nx) * header.ny * size_t(l.bytes_per_pixel);
    const size_t room = buffer_room(camera, buffer);
    const size_t kept = std::min(announced, room);
    if (kept > 0) iPCRecvData(*buffer, int(kept), 40.0);
    // What does not fit must still be read: the end byte follows the pixels, and bytes left behind
    // would be taken for protocol characters by the next reads.
    size_t left = announced - kept;
    if (left > 0) {
        // Dropped bytes pass through a piece of at most 64 KiB, so an oversized announcement does
        // not lead to an equally large allocation.
        std::vector<char> scratch(std::min<size_t>(left, 1 << 16));
        while (left > 0) {
            const size_t piece = std::min(left, scratch.size());
            iPCRecvData(scratch.data(), int(piece), 40.0);
            left -= piece;
        }
    }
    if (l.swap && l.bytes_per_pixel == 2 && kept > 0) {
        unsigned char* p = reinterpret_cast<unsigned char*>(*buffer);
        // Swaps in place: p views the same memory, and both bytes of a pair are read before the
        // pixel is written. k counts bytes and k / 2 pixels; a last odd byte is left alone.
        for (size_t k = 0; k + 1 < kept; k += 2) (*buffer)[k / 2] = uint16_t(p[k] << 8 | p[k + 1]);
    }
    // Reports the announced size, not the stored one, even when part of the image was dropped.
    if (bytes) *bytes = int(announced);
    if (kept < announced) {
        std::fprintf(stderr, "LVCam: image of %zu bytes does not fit the %zu byte camera buffer.\n",
                     announced, room);
        return false;
    }
    return true;
}

// The photosensor reading and time stamp of an image's header.
void publish_header(const LVCamHeaderValues& values) {
    // Converted to double before the product, which could exceed 32 bits: a count of 300000 with a
    // scale of 20000 gives 6000000000.
    gdLVCamPhotosensor = double(values.photosensor_count) * values.photosensor_scale;
    // 12 s and 500000000 ns give 12.5.
    gdLVCamTimeStamp = values.stamp_seconds + values.stamp_nanoseconds * 1e-9;
}

// Serves the images received directly from the link. Those of the read-ahead are decoded by the
// reader thread and published only when LVCamReadNext takes them, so the globals describe the
// image being delivered and not a later one.
void read_header(LVCamHeaderValues* values, double timeout) {
    unsigned char header[LVCAM_IMAGE_HEADER_SIZE];
    iPCRecvData(header, LVCAM_IMAGE_HEADER_SIZE, timeout);
    vLVCamDecodeHeader(header, lib().swap, values);
    publish_header(*values);
}

// Values an information reply may leave out: the previous camera's.
struct InfoDefaults {
    // LVCamOpen passes one instance through all cameras, so these starting values hold only until
    // a reply replaces them. Format 1 carries no pixel size, limits or names and leaves those as
    // they stand.
    int columns = 1, rows = 1, bin_x = 1, bin_y = 1;
    int bytes_per_pixel = 2, bits_per_pixel = 16, transfer = 2;
    float pixel_x = 1.0f, pixel_y = 1.0f;
    float exposure_min = 0.01f, exposure_max = 300.0f;
    float temperature_min = -60.0f, temperature_max = 60.0f;
    std::string name = "Network", chip = "CCD";
};

// The comma-separated fields of `text`.
std::vector<std::string> split_fields(const std::string& text) {
    // Empty fields are kept so that positions stay meaningful: "a,,b" gives three fields, "a,"
    // gives "a" and an empty one, and an empty text gives one empty field.
    std::vector<std::string> fields;
    size_t at = 0;
    while (at <= text.size()) {
        const size_t end = text.find_first_of(",\n", at);
        fields.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return fields;
}

// The quoted name and chip after the 13th comma; `rest` receives the text
// after the chip.
void parse_names(const std::string& reply, InfoDefaults& d, std::string* rest) {
    // Thirteen separators lead to the start of the 14th number, the last before the names. The
    // search for the opening quote then skips that number. A newline counts as a separator too.
    size_t at = 0;
    for (int i = 0; i < 13 && at != std::string::npos; i++) {
        at = reply.find_first_of(",\n", at);
        if (at != std::string::npos) at++;
    }
    *rest = "";
    if (at == std::string::npos) return;
    // Takes the next quoted text and moves `at` behind it. A text without a closing quote ends at
    // the newline or at the end of the reply.
    auto quoted = [&](std::string* out) {
        const size_t open = reply.find('"', at);
        if (open == std::string::npos) return false;
        const size_t close = reply.find_first_of("\"\n", open + 1);
        *out = reply.substr(open + 1,
                            close == std::string::npos ? std::string::npos : close - open - 1);
        at = close == std::string::npos ? reply.size() : close + 1;
        return true;
    };
    std::string name, chip;
    if (!quoted(&name)) return;
    // An empty name keeps the one already in d, as an empty chip does below.
    if (!name.empty()) d.name = name.substr(0, kNameMax);
    // Without a chip text `rest` stays empty, parse_lists then finds no counts, and LVCamOpen
    // falls back to one gain and one speed.
    if (!quoted(&chip)) return;
    if (!chip.empty()) d.chip = chip.substr(0, kNameMax);
    *rest = reply.substr(at);
}

// Gains, speeds, set point and the temperature flag of a format-3 reply.
void parse_lists(const std::string& rest, CamInfo* c) {
    // The fields run in sequence: gain count, gains, speed count, speeds, set point, temperature
    // flag. For example ",2,1.0,4.0,1,1000,-20,1" gives gains 1 and 4, speed 1000, set point -20
    // and flag 1. A count that is missing or unreadable ends the parsing there.
    std::vector<std::string> fields = split_fields(rest);
    size_t at = 0;
    // The text after the chip starts with its separating comma.
    if (!fields.empty() && fields[0].empty()) at = 1;
    auto next_int = [&](int* value) {
        if (at >= fields.size()) return false;
        // The position moves on even when the field is not a number, so one unreadable field does
        // not shift those after it.
        return std::sscanf(fields[at++].c_str(), "%d", value) == 1;
    };
    auto next_float = [&](float* value) {
        if (at >= fields.size()) return false;
        return std::sscanf(fields[at++].c_str(), "%f", value) == 1;
    };
    int gains = 0;
    if (!next_int(&gains)) return;
    // A count of zero or less is stored as it is; LVCamOpen later replaces it with a single gain
    // of 1.0. The speed count is treated alike, with a speed of 1000.
    c->number_of_gains = std::min(gains, LVCAM_MAX_GAINS);
    // Runs over all announced gains, also those beyond LVCAM_MAX_GAINS that are not stored,
    // because the speed count is found only after the last of them.
    for (int g = 0; g < gains; g++) {
        float factor = 1.0f;
        if (!next_float(&factor)) factor = 1.0f;
        if (g < LVCAM_MAX_GAINS) c->gains[g] = factor;
    }
    int speeds = 0;
    if (!next_int(&speeds)) return;
    c->number_of_speeds = std::min(speeds, LVCAM_MAX_SPEEDS);
    for (int s = 0; s < speeds; s++) {
        int speed = 1000;
        if (!next_int(&speed)) speed = 1000;
        if (s < LVCAM_MAX_SPEEDS) c->speeds[s] = speed;
    }
    float set_point = 0.0f;
    c->temperature_set_point = next_float(&set_point) ? set_point : 0.0f;
    int reported = 0;
    // A missing flag gives 0 and overrides the 1 that LVCamOpen preset. Replies of format 1 or 2
    // never get here and keep the 1.
    c->temperature_adjustable = next_int(&reported) ? reported : 0;
}

// One camera's information reply into its record; 0 or 1 with the message.
int read_info(const char* reply, int requested, InfoDefaults& d, CamInfo* c) {
    if (requested == 1) {
        // Format 1 carries seven numbers without a leading format number.
        int v[7];
        const int got = std::sscanf(reply, "%d,%d,%d,%d,%d,%d,%d", &v[0], &v[1], &v[2], &v[3],
                                    &v[4], &v[5], &v[6]);
        // sscanf returns -1 for an empty reply and 0 for one that does not start with a number;
        // both count as no format at all.
        if (got < 1) {
            std::fprintf(stderr,
                         "LVCamOpen: unable to get camera information. Invalid response format "
                         "(1).\n");
            return 1;
        }
        if (got < 7) {
            std::fprintf(stderr, "LVCamOpen: invalid response from network camera (1).\n");
            return 1;
        }
        d.columns = v[0], d.rows = v[1], d.bin_x = v[2], d.bin_y = v[3];
        d.bytes_per_pixel = v[4], d.bits_per_pixel = v[5], d.transfer = v[6];
        return 0;
    }
    int format = 0;
    if (std::sscanf(reply, "%d", &format) != 1) {
        std::fprintf(stderr,
                     "LVCamOpen: unable to get camera information. Invalid response format "
                     "(1).\n");
        return 1;
    }
    // From here the reply's own number counts, not the requested one: a controller asked for
    // format 3 may answer in format 2, and the gain and speed lists are then not looked for.
    if (format != 2 && format != 3) {
        std::fprintf(stderr, "LVCamOpen: invalid response format (%d).\n", format);
        return 1;
    }
    // Parsed into a copy, so a reply that breaks off half-way leaves the shared defaults as they
    // were.
    InfoDefaults n = d;
    const int got = std::sscanf(
        reply, "%d,%d,%d,%d,%d,%d,%d,%d,%f,%f,%f,%f,%f,%f", &format, &n.columns, &n.rows, &n.bin_x,
        &n.bin_y, &n.bytes_per_pixel, &n.bits_per_pixel, &n.transfer, &n.pixel_x, &n.pixel_y,
        &n.exposure_min, &n.exposure_max, &n.temperature_min, &n.temperature_max);
    // The 14 values include the leading format number.
    if (got < 14) {
        std::fprintf(stderr, "LVCamOpen: invalid response from network camera (%d).\n", format);
        return 1;
    }
    d = n;
    std::string rest;
    parse_names(reply, d, &rest);
    if (format == 3) parse_lists(rest, c);
    return 0;
}

void fill_record(const InfoDefaults& d, CamInfo* c) {
    Library& l = lib();
    c->max_columns = c->max_usable_columns = c->nominal_columns = d.columns;
    c->max_rows = c->max_usable_rows = c->nominal_rows = d.rows;
    c->max_bin_x = d.bin_x;
    c->max_bin_y = d.bin_y;
    // The smaller of the two factors: a camera that bins up to 8 by 4 gets 4.
    c->binning_limit = std::min(d.bin_x, d.bin_y);
    c->bytes_per_pixel = d.bytes_per_pixel;
    c->bits_per_pixel = d.bits_per_pixel;
    l.bytes_per_pixel = d.bytes_per_pixel;
    l.bits_per_pixel = d.bits_per_pixel;
    // Transfer code 2 means low byte first, as the decoding with swap off reads it; any other code
    // turns on big-endian decoding, and LVCamConfig passes the choice to the controller.
    l.swap = d.transfer != 2;
    c->pixel_size_x = d.pixel_x;
    c->pixel_size_y = d.pixel_y;
    c->min_exposure = d.exposure_min;
    c->max_exposure = d.exposure_max;
    c->min_temperature = d.temperature_min;
    c->max_temperature = d.temperature_max;
    // None of the reply formats carries these four values, so they are set to -1.
    c->read_noise = c->electrons_per_count = c->full_well = c->dark_current = -1.0f;
    std::snprintf(c->type_name, sizeof c->type_name, "%s", d.name.c_str());
    std::snprintf(c->chip_name, sizeof c->chip_name, "%s", d.chip.c_str());
}

// Entries may still be null when LVCamOpen ended early, which free accepts. Clearing the two lists
// along with the records makes has_light_flag and buffer_room turn down every camera number until
// the next open.
void free_records() {
    if (gsLVCamInfo) {
        for (int n = 0; n < giNumberLVCams; n++) std::free(gsLVCamInfo[n]);
        std::free(gsLVCamInfo);
    }
    gsLVCamInfo = nullptr;
    giNumberLVCams = 0;
    lib().light.clear();
    lib().capacity.clear();
}

// The two lines of a geometry that does not fit.
void invalid_coordinates() {
    std::fprintf(stderr, "Invalid CCD coordinates. Check:\n");
    std::fprintf(stderr, "  CCD array size, image size, binning, and skip size.\n");
}

bool has_light_flag(int camera) {
    return camera >= 1 && size_t(camera) <= lib().light.size();
}

// ---- stream read-ahead ----
// During a scan a reader thread takes the images off the link into a small
// ring of blocks while the caller corrects and writes the previous ones.
// It reads exactly what LVCamReadNext would: whole images, and stops in
// front of the first byte that does not start one (left on the link), after
// the announced number of images, or when asked to. A read that fails
// within an image is handed over to the caller, which finishes it on the
// link with the ordinary receive and its error handling.

constexpr int kReadAheadBlocks = 4;

// One image being read: the stage reached and the bytes of it done.
struct StreamImage {
    // The stages in the order the link delivers them. Each one starts with `done` at 0 or does not
    // use it.
    enum Stage { kMark, kHeader, kPixels, kEnd, kDone };
    // Copying a StreamImage copies only this pointer, so exactly one holder may pass the block on:
    // the reader, the ready queue, the handed-over image or the caller.
    uint16_t* block = nullptr;  // block_bytes of pixels
    size_t block_bytes = 0;
    int stage = kMark;
    // Bytes of the current stage already taken, which is where a second read_image_on continues.
    size_t done = 0;
    unsigned char header[LVCAM_IMAGE_HEADER_SIZE] = {};
    LVCamHeaderValues values{};
    size_t announced = 0;  // pixel bytes the header announces
    size_t kept = 0;       // of them stored in the block
    // Stored unchecked; LVCamReadNext compares it with '2'.
    char end = 0;
};

// Reads on from where `image` stands with `read(pointer, bytes, timeout)`,
// which returns the bytes it got; true when the image is complete.
template <typename Read>
bool read_image_on(StreamImage& image, int swap, int bytes_per_pixel, Read read) {
    // Each pass of the loop handles one stage, and all progress is kept in `image`. A call that
    // failed can therefore be repeated with a different `read`: if the reader stopped after 1000
    // pixel bytes, finish_handed_over goes on at byte 1000.
    std::vector<char> scratch;
    while (image.stage != StreamImage::kDone) {
        switch (image.stage) {
            case StreamImage::kMark: {
                char mark = 0;
                // The value is not compared again, since image_starts has already seen the '1'
                // without taking it.
                if (read(&mark, 1, 10.0) != 1) return false;
                image.stage = StreamImage::kHeader;
                image.done = 0;
                break;
            }
            case StreamImage::kHeader:
                // A short read still counts: the bytes received are added before the check below
                // gives up, so the next call asks only for the remainder.
                image.done +=
                    read(image.header + image.done, LVCAM_IMAGE_HEADER_SIZE - image.done, 50.0);
                if (image.done < LVCAM_IMAGE_HEADER_SIZE) return false;
                vLVCamDecodeHeader(image.header, swap, &image.values);
                image.announced =
                    size_t(image.values.nx) * image.values.ny * size_t(bytes_per_pixel);
                image.kept = std::min(image.announced, image.block_bytes);
                image.stage = StreamImage::kPixels;
                image.done = 0;
                break;
            case StreamImage::kPixels: {
                // Fills the block first and then drains whatever exceeds it. A short read simply
                // goes round again; only a read that brings nothing ends the attempt.
                while (image.done < image.announced) {
                    size_t got;
                    if (image.done < image.kept) {
                        got = read(reinterpret_cast<char*>(image.block) + image.done,
                                   image.kept - image.done, 40.0);
                    } else {
                        if (scratch.empty()) scratch.resize(1 << 16);
                        got = read(scratch.data(),
                                   std::min(image.announced - image.done, scratch.size()), 40.0);
                    }
                    image.done += got;
                    if (got == 0) return false;
                }
                // Done once all pixels are in and just before the stage changes. An image that is
                // interrupted and resumed is thus swapped exactly once.
                if (swap && bytes_per_pixel == 2) {
                    auto* p = reinterpret_cast<unsigned char*>(image.block);
                    for (size_t k = 0; k + 1 < image.kept; k += 2)
                        image.block[k / 2] = uint16_t(p[k] << 8 | p[k + 1]);
                }
                image.stage = StreamImage::kEnd;
                break;
            }
            case StreamImage::kEnd:
                if (read(&image.end, 1, 20.0) != 1) return false;
                image.stage = StreamImage::kDone;
                break;
            default:
                return true;
        }
    }
    return true;
}

// While the worker runs, `lock` guards stop, finished, in_image, remaining, free_blocks and ready.
// The descriptor, swap flag and sizes are set before it starts and only read afterwards. The
// caller looks at handed_over and partial only after joining the worker. `changed` signals both
// directions: a block or image became available, or one side ended.
struct ReadAhead {
    std::mutex lock;
    std::condition_variable changed;
    std::thread worker;
    // Used by the calling side only. While it is true the bytes on the link belong to the reader,
    // and LVCamReadNext must go through next_read_ahead.
    bool active = false;
    bool stop = false;      // the caller asks the reader to end
    bool finished = false;  // the reader has ended
    // Keeps next_read_ahead from giving up during an image whose first bytes have already left the
    // link.
    bool in_image = false;  // the reader has taken part of an image
    bool handed_over = false;
    int fd = -1;
    int remaining = 0;  // images still to read
    int swap = 0, bytes_per_pixel = 2;
    size_t block_bytes = 0;
    std::vector<uint16_t*> free_blocks;
    // Complete images in order of arrival, the oldest in front.
    std::deque<StreamImage> ready;
    StreamImage partial;  // the image handed over
    // Blocks kept from the last read-ahead for the next one of the same
    // size (main thread only).
    std::vector<uint16_t*> spare;
    // The one size shared by all spare blocks, 0 when there are none.
    size_t spare_bytes = 0;

    ~ReadAhead() {
        for (uint16_t* block : spare) std::free(block);
    }
};

ReadAhead& read_ahead() {
    static ReadAhead r;
    return r;
}

// The reader's receive: what arrives within `timeout` seconds.
size_t receive_within(int fd, void* buffer, size_t bytes, double timeout) {
    auto* out = static_cast<char*>(buffer);
    // The steady clock keeps the limit right when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    size_t got = 0;
    while (got < bytes) {
        // Never blocks: it takes what has already arrived, and all waiting happens in the poll
        // below, where the deadline is known.
        const ssize_t n = recv(fd, out + got, bytes - got, MSG_DONTWAIT);
        if (n > 0) {
            got += size_t(n);
            continue;
        }
        // Zero means that the other side closed the link. The three listed errors only mean
        // "nothing yet"; others end the wait early. In either case the bytes received so far are
        // still counted.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        // Waits at most one second at a time and then works out the remaining time again: with 2.5
        // s left it polls for 1000 ms.
        if (poll(&p, 1, int(std::min<long long>(left, 1000))) < 0 && errno != EINTR) break;
    }
    return got;
}

// Waits for the first byte of the next image: true when it is a "1" (the
// image is then under way). False when another byte is waiting, the link
// failed or the caller asked to stop; nothing is taken.
bool image_starts(ReadAhead& r) {
    for (;;) {
        {
            // Checked before every poll. Since a poll lasts at most 50 ms, an idle reader answers
            // a request to stop about that quickly.
            std::lock_guard<std::mutex> hold(r.lock);
            if (r.stop) return false;
        }
        pollfd p{r.fd, POLLIN, 0};
        const int ready = poll(&p, 1, 50);
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) continue;
        char c = 0;
        // The byte is only looked at. Anything other than '1' stays queued for whoever reads the
        // link next, with nothing lost.
        const ssize_t n = recv(r.fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 1) {
            if (c != '1') return false;
            // The stop flag is tested and in_image set under one lock. Either the request comes
            // first and the image stays untouched on the link, or the image counts as under way
            // and is read as far as it arrives.
            std::lock_guard<std::mutex> hold(r.lock);
            if (r.stop) return false;
            r.in_image = true;
            return true;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
    }
}

void read_ahead_worker() {
    // Each round takes a free block, waits for an image to start, reads it without holding the
    // lock and queues it. The loop ends after the last announced image, on request, at a byte that
    // starts no image, or with an image it could not finish.
    ReadAhead& r = read_ahead();
    for (;;) {
        StreamImage image;
        {
            std::unique_lock<std::mutex> hold(r.lock);
            // The wait for a free block limits the read-ahead: once every block holds an image the
            // caller has not returned, further images stay on the link.
            r.changed.wait(hold,
                           [&] { return r.stop || r.remaining == 0 || !r.free_blocks.empty(); });
            if (r.stop || r.remaining == 0) break;
            image.block = r.free_blocks.back();
            r.free_blocks.pop_back();
        }
        image.block_bytes = r.block_bytes;
        if (!image_starts(r)) {
            std::lock_guard<std::mutex> hold(r.lock);
            // No image was begun, so the block goes back on the list where join_read_ahead will
            // find it.
            r.free_blocks.push_back(image.block);
            break;
        }
        const bool whole = read_image_on(
            image, r.swap, r.bytes_per_pixel,
            [&](void* p, size_t n, double t) { return receive_within(r.fd, p, n, t); });
        std::lock_guard<std::mutex> hold(r.lock);
        // For a whole image this and the queueing below happen under one lock, so a waiting caller
        // never sees it as neither under way nor arrived.
        r.in_image = false;
        if (!whole) {
            // The block goes along with the copy. The reader has to end here, because the next
            // bytes on the link still belong to this image.
            r.partial = image;
            r.handed_over = true;
            break;
        }
        r.ready.push_back(image);
        r.remaining--;
        r.changed.notify_all();
    }
    std::lock_guard<std::mutex> hold(r.lock);
    // Set on every way out of the loop, so that a caller waiting in next_read_ahead wakes up even
    // when no more images come.
    r.finished = true;
    r.changed.notify_all();
}

void free_spare_blocks(ReadAhead& r) {
    for (uint16_t* block : r.spare) std::free(block);
    r.spare.clear();
    r.spare_bytes = 0;
}

// A block of a read-ahead that ends, kept for the next one.
void keep_block(ReadAhead& r, uint16_t* block, size_t bytes) {
    if (!block) return;
    // Spare blocks all have one size. The first block of another size, after the camera was
    // configured anew, frees the older ones.
    if (r.spare_bytes != bytes) free_spare_blocks(r);
    if (r.spare.size() >= size_t(kReadAheadBlocks)) {
        std::free(block);
        return;
    }
    r.spare_bytes = bytes;
    r.spare.push_back(block);
}

uint16_t* take_block(ReadAhead& r, size_t bytes) {
    // The old pixels stay in a reused block, and a new one is not cleared either. Null is returned
    // when malloc fails.
    if (r.spare_bytes == bytes && !r.spare.empty()) {
        uint16_t* block = r.spare.back();
        r.spare.pop_back();
        return block;
    }
    // Blocks of the wrong size are released before the new allocation, so that the two sets do not
    // take up memory together.
    free_spare_blocks(r);
    return static_cast<uint16_t*>(std::malloc(bytes));
}

// Ends the reader and keeps its blocks; the caller's buffer stays.
void join_read_ahead(ReadAhead& r) {
    if (!r.active) return;
    {
        std::lock_guard<std::mutex> hold(r.lock);
        r.stop = true;
        // The worker may be asleep waiting for a free block, and without this call it would not
        // notice the request.
        r.changed.notify_all();
    }
    // Must be called with the lock released: the worker needs it to set `finished`, and holding it
    // here would block both threads for good.
    if (r.worker.joinable()) r.worker.join();
    for (uint16_t* block : r.free_blocks) keep_block(r, block, r.block_bytes);
    // Images read but not yet taken are dropped here, and only their blocks survive.
    // next_read_ahead joins only once this queue is empty, so it loses none.
    for (StreamImage& image : r.ready) keep_block(r, image.block, r.block_bytes);
    r.free_blocks.clear();
    r.ready.clear();
    r.active = false;
}

// Finishes on the link the image the reader handed over.
void finish_handed_over(ReadAhead& r, StreamImage* image) {
    *image = r.partial;
    // Emptied so that the block has a single holder again.
    r.partial = StreamImage{};
    r.handed_over = false;
    // The worker has ended by now, so this thread may read the link itself. An image that breaks
    // off again before its end byte keeps a 0 there, which LVCamReadNext reports.
    read_image_on(*image, r.swap, r.bytes_per_pixel,
                  [](void* p, size_t n, double t) { return size_t(iPCRecvData(p, int(n), t)); });
}

// The next image of a running read-ahead into *image. 1 taken; 0 the reader
// has ended and the link is the caller's again; -1 nothing within the
// start wait.
int next_read_ahead(ReadAhead& r, StreamImage* image) {
    Library& l = lib();
    std::unique_lock<std::mutex> hold(r.lock);
    // The end of the reader counts as an arrival too, since it decides who reads the link next.
    auto arrived = [&] { return !r.ready.empty() || r.finished; };
    for (int tries = 0; !arrived(); tries++) {
        if (r.changed.wait_for(hold, std::chrono::duration<double>(l.start_wait), arrived)) break;
        // The pump can run for a while, and the reader needs the lock meanwhile to queue images.
        hold.unlock();
        (l.pump ? l.pump : default_pump)();
        hold.lock();
        // An image under way is waited for: its bytes are off the link.
        if (tries + 1 >= l.start_tries && !r.in_image && !arrived()) return -1;
    }
    // Queued images go out before the end of the reader is looked at, which keeps them in sequence
    // ahead of a handed-over one.
    if (!r.ready.empty()) {
        *image = r.ready.front();
        r.ready.pop_front();
        return 1;
    }
    // join_read_ahead takes the same lock, and a std::mutex must not be locked twice by one
    // thread.
    hold.unlock();
    join_read_ahead(r);
    if (!r.handed_over) return 0;
    finish_handed_over(r, image);
    return 1;
}

// Gives an image's block back to the reader, or keeps it once the reader
// has ended.
void give_back(ReadAhead& r, uint16_t* block) {
    std::lock_guard<std::mutex> hold(r.lock);
    if (r.active && !r.finished) {
        r.free_blocks.push_back(block);
        r.changed.notify_all();
    } else {
        // The reader needs no more blocks: either it has ended, or this is the image it handed
        // over, taken after the join.
        keep_block(r, block, r.block_bytes);
    }
}

// The pixels of an image of the read-ahead into *buffer, as LVCamReadNext
// receives them from the link, with its pixel bytes and end byte. False
// when they do not fit the buffer.
bool take_read_ahead_image(StreamImage& image, int camera, uint16_t** buffer, int* bytes,
                           char* end) {
    Library& l = lib();
    size_t room = buffer_room(camera, buffer);
    // A buffer grown since the read-ahead began holds no more than a block.
    if (room > image.block_bytes) room = image.block_bytes;
    const size_t kept = std::min(image.announced, room);
    // Exchanging pointers saves copying the pixels. It needs an image that fits completely and a
    // buffer of exactly the block size, because from now on each serves in the other's place.
    if (kept == image.announced && kept > 0 && *buffer == l.sized_buffer &&
        l.sized_bytes == image.block_bytes) {
        // The block becomes the camera buffer; the buffer a block.
        std::swap(*buffer, image.block);
        // The record must follow the exchange; otherwise buffer_room and LVCamClose would no
        // longer recognise the camera buffer.
        l.sized_buffer = *buffer;
    } else if (kept > 0) {
        // Copies only what fits; the shortfall is reported below.
        std::memcpy(*buffer, image.block, kept);
    }
    // After an exchange this is the former camera buffer, otherwise the block the reader filled.
    give_back(read_ahead(), image.block);
    image.block = nullptr;
    *bytes = int(image.announced);
    *end = image.end;
    if (kept == image.announced) return true;
    std::fprintf(stderr, "LVCam: image of %zu bytes does not fit the %zu byte camera buffer.\n",
                 image.announced, room);
    return false;
}

}  // namespace

extern "C" {

// Touches nothing but its arguments, so the reader thread may call it while the caller works on an
// earlier image. Header bytes 10 to 15 are not read.
void vLVCamDecodeHeader(const unsigned char* header, int big_endian, LVCamHeaderValues* values) {
    values->nx = read_u16(header + 0, big_endian);
    values->ny = read_u16(header + 2, big_endian);
    values->photosensor_count = read_u32(header + 4, big_endian);
    values->photosensor_scale = read_u16(header + 8, big_endian);
    values->stamp_seconds = read_u32(header + 16, big_endian);
    values->stamp_nanoseconds = read_u32(header + 20, big_endian);
}

int LVCamOpen(int* count) {
    // Asks for the number of cameras, builds a record for each and then gives each a starting
    // geometry. A failure part-way returns 1 and leaves the records made so far; the next
    // LVCamOpen or vLVCamReset frees them.
    Library& l = lib();
    free_records();
    if (count) *count = 0;
    char reply[PC_REPLY_SIZE] = "";
    int number = 0;
    tx("CAM_GETNUM");
    if (iPCCommand("CAM_GETNUM", reply, 1) < 0 || std::sscanf(reply, "%d", &number) != 1) return 1;
    if (count) *count = number;
    if (number < 1) {
        std::fprintf(stderr, "LVCamOpen: no available cameras.\n");
        return 1;
    }
    gsLVCamInfo = static_cast<CamInfo**>(std::calloc(size_t(number), sizeof(CamInfo*)));
    if (!gsLVCamInfo) return 1;
    // Set together with the zeroed table, before any record exists, so that free_records covers
    // the whole table after an early return.
    giNumberLVCams = number;
    l.light.assign(size_t(number), 1);
    // No room until LVCamConfig has run: an image received before that is read off the link but
    // not stored.
    l.capacity.assign(size_t(number), 0);

    InfoDefaults defaults;
    // Declared outside the loop on purpose: a format that had to be lowered for one camera is the
    // first one tried for the next.
    int format = 3;
    for (int n = 1; n <= number; n++) {
        CamInfo* c = static_cast<CamInfo*>(std::calloc(1, sizeof(CamInfo)));
        if (!c) return 1;
        gsLVCamInfo[n - 1] = c;
        c->index = n - 1;
        c->speed_index = 1;
        c->number_of_speeds = 1;
        c->speeds[0] = 1000;
        c->temperature_adjustable = 1;
        c->fixed_origin_x = c->fixed_origin_y = 1;
        c->bin_x = c->bin_y = 1;

        char command[64];
        for (;;) {
            std::snprintf(command, sizeof command, "CAM_GETINFO,%d,%d", n, format);
            tx(command);
            if (iPCCommand(command, reply, 0) >= 0) break;
            // Goes from format 3 to 2 to 1, and gives up when 0 is reached.
            if (--format == 0) {
                std::fprintf(stderr,
                             "LVCamOpen: unable to get camera information. No response "
                             "format.\n");
                return 1;
            }
        }
        if (read_info(reply, format, defaults, c) != 0) return 1;
        if (defaults.columns < 1 || defaults.rows < 1) {
            std::fprintf(stderr, "LVCamOpen: camera reported invalid rows/columns: %d/%d\n",
                         defaults.rows, defaults.columns);
            return 1;
        }
        // The pixel size sizes every transfer into a buffer of 16-bit pixels.
        const InfoDefaults& d = defaults;
        // The finite tests are needed besides the range tests, because a comparison with NaN is
        // false and would let it through.
        if (d.bytes_per_pixel < 1 || d.bytes_per_pixel > 2 || d.bits_per_pixel < 1 ||
            d.bits_per_pixel > 16 || d.bin_x < 1 || d.bin_y < 1 || !std::isfinite(d.exposure_min) ||
            !std::isfinite(d.exposure_max) || d.exposure_min < 0 ||
            d.exposure_max < d.exposure_min) {
            std::fprintf(stderr,
                         "LVCamOpen: camera reported invalid values: %d bytes and %d bits per "
                         "pixel, binning %dx%d, exposures %g to %g s\n",
                         d.bytes_per_pixel, d.bits_per_pixel, d.bin_x, d.bin_y,
                         double(d.exposure_min), double(d.exposure_max));
            return 1;
        }
        fill_record(defaults, c);
    }

    // A second pass, run when all records are filled. It supplies what the replies left out before
    // the geometry is set up.
    for (int n = 1; n <= number; n++) {
        CamInfo* c = gsLVCamInfo[n - 1];
        if (c->number_of_speeds < 1) {
            c->number_of_speeds = 1;
            c->speeds[0] = 1000;
        }
        if (c->number_of_gains < 1) {
            c->number_of_gains = 1;
            c->gains[0] = 1.0f;
        }
        c->speed_index = c->gain_index = 1;
        int size = 4096;
        // Finds the largest power of two, up to 4096, that is at most half the chip less a margin.
        // For 2048x2048 the bound is (2048 - 4) / 2 = 1022, so 4096, 2048 and 1024 are passed over
        // and 512 remains.
        while (size > 0 && (size > (c->max_columns - 4) / 2 || size > (c->max_rows - 4) / 2))
            size /= 2;
        if (LVCamSetupCCDCoords(n, size, size, 1, 1, 0, 0, CENTRAL_CCD_ROI) != 0) {
            invalid_coordinates();
            return 1;
        }
        LVCamSetBinMethod(n, 0, 2, 1);
    }
    if (iLVCamIsVerbose()) {
        for (int n = 1; n <= number; n++) {
            const CamInfo* c = gsLVCamInfo[n - 1];
            std::printf("Camera %d Speeds:", n);
            for (int s = 0; s < c->number_of_speeds; s++) std::printf(" %d", c->speeds[s]);
            std::printf(" - Gains:");
            for (int g = 0; g < c->number_of_gains; g++) std::printf(" %f", double(c->gains[g]));
            std::printf("\n");
        }
    }
    return 0;
}

// Nothing is sent to the controller; any value is accepted without effect, as for the close delay
// below.
int LVCamSetShutterOpenDelay(int, int) {
    return 0;
}

int LVCamSetShutterCloseDelay(int, int) {
    return 0;
}

int LVCamConfig(int camera, uint16_t** buffer, int nx, int ny, int skip_x, int skip_y,
                float exposure, int bin_x, int bin_y, int roi_type) {
    (void)skip_x;
    (void)skip_y;
    Library& l = lib();
    CamInfo* c = nullptr;
    if (LVCamCheckCamera(camera, &c, "LVCamConfig") != 0) return 1;
    l.exposure = exposure;
    char command[160];
    // The swap flag goes along as the last field, so the controller sends pixels in the order in
    // which they are decoded here.
    std::snprintf(command, sizeof command, "CAM_SETUP,%d,%.6f,%d,%d,%d,%d,%d", camera,
                  double(exposure), nx, ny, bin_x, bin_y, l.swap);
    tx(command);
    char reply[PC_REPLY_SIZE];
    // A refused set-up (shown by the link) leaves the camera as the
    // controller still has it: geometry and buffer stay.
    if (iPCCommand(command, reply, 1) < 0) return 1;
    if (iLVCamIsVerbose()) std::printf("LVCamConfig: configured network camera.\n");
    if (LVCamSetupCCDCoords(camera, nx, ny, bin_x, bin_y, 0, 0, roi_type) != 0) {
        invalid_coordinates();
        return 1;
    }
    if (!buffer) return 1;
    // Two bytes per pixel whatever the camera reports: 512x512 takes 524288 bytes. Negative sizes
    // count as 0, and at least 2 bytes are requested because realloc with a size of 0 may free the
    // block and return null.
    const size_t bytes = std::max<size_t>(size_t(std::max(nx, 0)) * size_t(std::max(ny, 0)) * 2, 2);
    if (iLVCamIsVerbose()) std::printf("LVCamConfig: allocating a %zu byte buffer...\n", bytes);
    // Held in a variable of its own: when realloc fails the old buffer is still valid, and *buffer
    // and its recorded size go on describing it.
    void* grown = std::realloc(*buffer, bytes);
    if (!grown) {
        std::fprintf(stderr, "LVCamConfig: unable to allocate camera buffer.\n");
        return 1;
    }
    *buffer = static_cast<uint16_t*>(grown);
    l.capacity[camera - 1] = bytes;
    l.sized_buffer = *buffer;
    l.sized_bytes = bytes;
    if (iLVCamIsVerbose()) std::printf("LVCamConfig: done.\n");
    return 0;
}

int LVCamSetExp(int, uint16_t**, int, float exposure) {
    // Only remembered: the value goes to the controller with the next CAM_EXP2 and applies to
    // whichever camera is exposed.
    lib().exposure = exposure;
    return 0;
}

int LVCamSetSpeed(int camera, int speed) {
    CamInfo* c = nullptr;
    if (LVCamCheckCamera(camera, &c, "LVCamSetSpeed") != 0) return 1;
    // Speeds are numbered from 1. A number out of range is reported and ignored, yet the call
    // returns 0; only a failed camera check returns 1.
    if (speed < 1 || speed > c->number_of_speeds) {
        std::fprintf(stderr, "LVCamSetSpeed: invalid speed number (%d) for camera %d.\n", speed,
                     camera);
        return 0;
    }
    char command[64];
    std::snprintf(command, sizeof command, "CAM_SETSPEED,%d,%d", camera, speed);
    tx(command);
    iPCCommand(command, nullptr, 0);
    c->speed_index = speed;
    return 0;
}

int LVCamSetGain(int camera, int gain) {
    CamInfo* c = nullptr;
    if (LVCamCheckCamera(camera, &c, "LVCamSetGain") != 0) return 1;
    if (gain < 1 || gain > c->number_of_gains) {
        std::fprintf(stderr, "LVCamSetGain: invalid gain number (%d) for camera %d.\n", gain,
                     camera);
        return 0;
    }
    // With a single gain there is nothing to choose, so no command is sent.
    if (c->number_of_gains < 2) return 0;
    char command[64];
    std::snprintf(command, sizeof command, "CAM_SETGAIN,%d,%d", camera, gain);
    tx(command);
    iPCCommand(command, nullptr, 1);
    c->gain_index = gain;
    return 0;
}

int LVCamSetTemp(int camera, float temperature) {
    char command[64];
    // Sent with three decimals: -20 goes out as -20.000.
    std::snprintf(command, sizeof command, "CAM_SETTEMP,%d,%.3f", camera, double(temperature));
    tx(command);
    iPCCommand(command, nullptr, 1);
    return 0;
}

int LVCamGetTemp(int camera, float* temperature) {
    char command[64], reply[PC_REPLY_SIZE] = "";
    std::snprintf(command, sizeof command, "CAM_GETTEMP,%d", camera);
    tx(command);
    float value = 0.0f;
    // Nothing is stored until the reply has been read as a number, so a failure leaves the
    // caller's value and the record unchanged.
    if (iPCCommand(command, reply, 1) < 0 || std::sscanf(reply, "%f", &value) != 1) return 1;
    if (temperature) *temperature = value;
    CamInfo* c = nullptr;
    if (camera >= 1 && camera <= giNumberLVCams && gsLVCamInfo && (c = gsLVCamInfo[camera - 1]))
        c->ccd_temperature = value;
    return 0;
}

int LVCamSetBinMethod(int camera, int binning_method, int software_binning_method,
                      int transfer_method) {
    CamInfo* c = nullptr;
    if (LVCamCheckCamera(camera, &c, "LVCamSetBinMethod") != 0) return 1;
    c->binning_method[0] = binning_method;
    c->binning_method[1] = software_binning_method;
    c->binning_method[2] = transfer_method;
    char command[96];
    std::snprintf(command, sizeof command, "CAM_SETBINMETHOD,%d,%d,%d,%d", camera, binning_method,
                  software_binning_method, transfer_method);
    tx(command);
    iPCCommand(command, nullptr, 1);
    return 0;
}

int LVCamExpose(int camera, uint16_t** buffer, int) {
    // The exchange runs: CAM_EXP2, 'A' when the exposure starts, 'B' and a backslash when it is
    // over, CAM_READ2, then '1', header, pixels, '2' and a backslash. Failing exits after the
    // first command call vSetWaitingLock(0); a successful one leaves that to the caller.
    Library& l = lib();
    const bool verbose = iLVCamIsVerbose();
    auto fail = [](const char* text) {
        std::fprintf(stderr, "%s", text);
        vSetWaitingLock(0);
        return 1;
    };
    const int light = has_light_flag(camera) ? l.light[camera - 1] : 1;
    char command[96];
    // A command ends with a semicolon and one backslash. Half a second on camera 1 with light is
    // sent as CAM_EXP2,1,0.500000,1 and that ending.
    std::snprintf(command, sizeof command, "CAM_EXP2,%d,%.6f,%d;\\", camera, double(l.exposure),
                  light);
    tx(command);
    if (iPCSendString(command, 10.0) != int(std::strlen(command)))
        std::fprintf(stderr, "LVCamExpose: communication error 1.1\n");

    char c = read_byte(10.0);
    rx("LVCamExpose", c);
    if (c == '!') {
        std::string text;
        // The message runs up to a backslash. The limit ends the loop if none arrives.
        while (int(text.size()) < kRefusalMax) {
            const char next = read_byte(10.0);
            if (next == '\\') break;
            text += next;
        }
        std::printf("LVCamExpose: trigger error message %s\n", text.c_str());
        error_dialog(text);
        vSetWaitingLock(0);
        return 1;
    }
    if (c != 'A') return fail("LVCamExpose: communication error 1.2\n");
    // The exposure runs; work left for it must not talk to the controller
    // until the exchange ends.
    vPCSetBusy(1);
    vLVCamRunExposureWork();
    vPCSetBusy(0);

    std::snprintf(command, sizeof command, "CAM_READ2,%d;\\", camera);
    // Sleeps until 10 ms before the end of the exposure: 0.5 s gives 490000 microseconds. At 0.1 s
    // the result is 90000, below the threshold, and the wait for 'B' covers the whole time.
    const long pause = long(double(l.exposure) * 1000000.0 - 10000.0);
    if (pause > 100000) {
        if (verbose) std::printf("Pausing for %ld usec...\n", pause);
        std::this_thread::sleep_for(std::chrono::microseconds(pause));
    }
    c = read_byte(10.0);
    rx("LVCamExpose", c);
    if (c != 'B') return fail("LVCamExpose: communication error 1.3\n");
    if (read_byte(10.0) != '\\') return fail("LVCamExpose: communication error 1.35\n");

    tx(command);
    if (iPCSendString(command, 10.0) != int(std::strlen(command)))
        std::fprintf(stderr, "LVCamExpose: communication error 1.4\n");
    c = read_byte(10.0);
    rx("LVCamExpose", c);
    if (c != '1') return fail("LVCamExpose: communication error 1.5\n");
    LVCamHeaderValues header{};
    read_header(&header, 10.0);
    if (verbose)
        std::printf(
            "LVCamExpose: reading %dx%d image, photosensor=%lf x %.0f, time-stamp=%.3f...\n",
            header.nx, header.ny, double(header.photosensor_count),
            double(header.photosensor_scale), gdLVCamTimeStamp);
    int bytes = 0;
    // A failure is only noted here. The two end characters are read first, so that they do not
    // meet the next command's reply.
    const bool fits = receive_pixels(camera, buffer, header, &bytes);
    if (verbose) std::printf("LVCamExpose: done reading image. %d bytes\n", bytes);
    c = read_byte(10.0);
    rx("LVCamExpose", c);
    if (c != '2') {
        std::fprintf(stderr, "LVCamExpose: communication error 1.6 (bytes=%d, char=%c)\n", bytes,
                     c);
        vSetWaitingLock(0);
        return 1;
    }
    if (read_byte(10.0) != '\\') return fail("LVCamExpose: communication error 1.65\n");
    if (!fits) {
        vSetWaitingLock(0);
        return 1;
    }
    return 0;
}

int LVCamDark(int camera, uint16_t** buffer, int mode, float exposure) {
    Library& l = lib();
    // Exposure and light flag are put back whatever LVCamExpose returns, since it reads both from
    // the shared state and later exposures must not inherit the dark settings.
    const float kept_exposure = l.exposure;
    const bool has_flag = has_light_flag(camera);
    const int kept_light = has_flag ? l.light[camera - 1] : 1;
    l.exposure = exposure;
    if (has_flag) l.light[camera - 1] = 0;
    const int result = LVCamExpose(camera, buffer, mode);
    l.exposure = kept_exposure;
    if (has_flag) l.light[camera - 1] = kept_light;
    return result;
}

// LVCamExpose returns only after the image has been read, so there is nothing left to wait for.
int LVCamWait(int, int) {
    return 0;
}

int LVCamRead(int camera, uint16_t** buffer, uint16_t* destination, float* maximum, float* minimum,
              float* mean, float offset, double* photosensor, double* time_stamp, const float* dark,
              const float* flat, int number_bad, const int* bad, int correct, int statistics,
              int orientation, int* saturated) {
    // Given out before the checks, so the caller gets both values even when the copy is refused.
    // The link is not used here: the pixels are those LVCamExpose left in the buffer.
    if (photosensor) *photosensor = gdLVCamPhotosensor;
    if (time_stamp) *time_stamp = gdLVCamTimeStamp;
    if (LVCamCheckCamera(camera, nullptr, "LVCamRead") != 0 || !buffer || !*buffer || !destination)
        return 1;
    return iCopyImageOut(camera, *buffer, destination, maximum, minimum, mean, offset, photosensor,
                         time_stamp, dark, flat, number_bad, bad, correct, statistics, orientation,
                         saturated);
}

int LVCamReadNext(int camera, uint16_t** buffer, uint16_t* destination, float* maximum,
                  float* minimum, float* mean, float offset, double* photosensor,
                  double* time_stamp, const float* dark, const float* flat, int number_bad,
                  const int* bad, int correct, int statistics, int orientation, int* saturated) {
    Library& l = lib();
    const bool verbose = iLVCamIsVerbose();
    l.stream_fault = LVCAM_STREAM_OK;
    ReadAhead& r = read_ahead();
    StreamImage image;
    // 0 stands both for no read-ahead and for one that has just ended; in both cases the image is
    // received directly below.
    const int taken = r.active ? next_read_ahead(r, &image) : 0;
    if (taken < 0) {
        std::fprintf(stderr, "LVCamReadNext: unable to initiate image transfer.\n");
        l.stream_fault = LVCAM_STREAM_NO_START;
        return 1;
    }
    LVCamHeaderValues header{};
    if (taken == 1) {
        header = image.values;
        // The globals are set only now, on the calling thread, so they belong to this image even
        // if the reader is already further on.
        publish_header(header);
        if (verbose) std::printf("LVCamReadNext: RX1 1\n");
    } else {
        char c = 0;
        bool started = false;
        for (int tries = 0; tries < l.start_tries; tries++) {
            // Looks at the next byte without using it up: read_byte below takes the same mark for
            // good.
            if (iPCRecvData(&c, -1, -l.start_wait) == 1) {
                started = true;
                break;
            }
            (l.pump ? l.pump : default_pump)();
        }
        if (!started || c != '1') {
            std::fprintf(stderr, "LVCamReadNext: unable to initiate image transfer.\n");
            // Tells silence from a byte that starts no image. In the second case that byte is
            // still on the link for the caller to deal with.
            l.stream_fault = started ? LVCAM_STREAM_NOT_AN_IMAGE : LVCAM_STREAM_NO_START;
            return 1;
        }
        c = read_byte(10.0);
        if (verbose) std::printf("LVCamReadNext: RX1 %c\n", c);
        read_header(&header, 50.0);
    }
    if (photosensor) *photosensor = gdLVCamPhotosensor;
    if (time_stamp) *time_stamp = gdLVCamTimeStamp;
    if (verbose)
        std::printf(
            "LVCamReadNext: reading %dx%d image, photosensor=%.0f x %.0f, time-stamp=%.3f...\n",
            header.nx, header.ny, double(header.photosensor_count),
            double(header.photosensor_scale), gdLVCamTimeStamp);
    int bytes = 0;
    char end = 0;
    const bool fits = taken == 1 ? take_read_ahead_image(image, camera, buffer, &bytes, &end)
                                 : receive_pixels(camera, buffer, header, &bytes);
    if (verbose) std::printf("LVCamReadNext: done reading image. %d bytes\n", bytes);
    // An image of the read-ahead brought its end byte along; reading another would take the first
    // byte of the next image.
    if (taken != 1) end = read_byte(20.0);
    // Only reported: the pixels are still delivered.
    if (end != '2') std::fprintf(stderr, "LVCamReadNext: unable to terminate image transfer.\n");
    if (verbose) std::printf("LVCamReadNext: RX2 %c\n", end);
    // Tested after the end byte is gone, so the link stands in front of the next image although
    // this one failed.
    if (!fits) {
        l.stream_fault = LVCAM_STREAM_BAD_FRAME;
        return 1;
    }
    if (LVCamCheckCamera(camera, nullptr, "LVCamReadNext") != 0 || !destination) return 1;
    return iCopyImageOut(camera, *buffer, destination, maximum, minimum, mean, offset, photosensor,
                         time_stamp, dark, flat, number_bad, bad, correct, statistics, orientation,
                         saturated);
}

int LVCamStreamBegin(int camera, uint16_t** buffer, int images) {
    Library& l = lib();
    ReadAhead& r = read_ahead();
    // Returning 1 is no error for the scan: without a reader LVCamReadNext receives from the link
    // itself. The buffer must be the one LVCamConfig sized last, because the blocks take its size
    // and trade places with it.
    if (r.active || images < 2 || !buffer || !*buffer || *buffer != l.sized_buffer ||
        l.sized_bytes == 0 || buffer_room(camera, buffer) == 0 ||
        iPCGetTransportMode() != PC_MODE_NETWORK || iPCGetDescriptor() <= 0)
        return 1;
    r.free_blocks.clear();
    for (int n = 0; n < kReadAheadBlocks; n++) {
        uint16_t* block = take_block(r, l.sized_bytes);
        // Fewer blocks than planned still work, with less read ahead; only none at all is a
        // refusal.
        if (!block) break;
        r.free_blocks.push_back(block);
    }
    if (r.free_blocks.empty()) return 1;
    r.ready.clear();
    // Set without the lock, which is possible because no worker exists yet.
    r.stop = r.finished = r.in_image = r.handed_over = false;
    r.fd = iPCGetDescriptor();
    r.remaining = images;
    r.swap = l.swap;
    r.bytes_per_pixel = l.bytes_per_pixel;
    r.block_bytes = l.sized_bytes;
    // The reader takes no signal: they stay with the program's X thread.
    sigset_t all, old;
    sigfillset(&all);
    // A new thread inherits the signal mask of its creator. All signals are therefore blocked just
    // for the creation, and the old mask is restored on both ways out.
    pthread_sigmask(SIG_BLOCK, &all, &old);
    try {
        r.worker = std::thread(read_ahead_worker);
    } catch (const std::system_error&) {
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        for (uint16_t* block : r.free_blocks) keep_block(r, block, l.sized_bytes);
        r.free_blocks.clear();
        return 1;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    r.active = true;
    return 0;
}

void LVCamStreamEnd(void) {
    ReadAhead& r = read_ahead();
    if (!r.active) return;
    // Images still queued are dropped.
    join_read_ahead(r);
    if (r.handed_over) {
        StreamImage image;
        // The rest of a half-read image is taken off the link and thrown away; otherwise the next
        // reply would start with leftover pixels.
        finish_handed_over(r, &image);
        keep_block(r, image.block, r.block_bytes);
    }
}

int LVCamClose(int camera, uint16_t** buffer) {
    // Comes first, because the reader must have ended before the blocks and the buffer are freed.
    LVCamStreamEnd();
    free_spare_blocks(read_ahead());
    // The address is forgotten before the memory is freed: a later allocation may get the same
    // address and would be taken for the configured buffer.
    if (buffer && *buffer && *buffer == lib().sized_buffer) {
        lib().sized_buffer = nullptr;
        lib().sized_bytes = 0;
    }
    if (buffer) {
        // After a read-ahead this may be memory that began as a block. Blocks come from malloc and
        // the buffer from realloc, so free suits both.
        std::free(*buffer);
        *buffer = nullptr;
    }
    if (camera >= 1 && size_t(camera) <= lib().capacity.size()) lib().capacity[camera - 1] = 0;
    return 0;
}

int LVCamStreamFault(void) {
    return lib().stream_fault;
}

void vLVCamSetStreamStartWait(double seconds, int tries) {
    // Values that are not positive select the default, each on its own: (0, 5) gives 3 s and 5
    // tries.
    lib().start_wait = seconds > 0 ? seconds : 3.0;
    lib().start_tries = tries > 0 ? tries : 200;
}

void vLVCamSetEventPump(void (*pump)(void)) {
    // Null brings back default_pump.
    lib().pump = pump;
}

void vLVCamReset(void) {
    // Ends the reader before the state it was started from is reset. The start wait, the tries and
    // the pump keep their settings.
    LVCamStreamEnd();
    free_records();
    Library& l = lib();
    l.exposure = 0.0f;
    l.swap = 0;
    l.bytes_per_pixel = 2;
    l.bits_per_pixel = 16;
    l.stream_fault = LVCAM_STREAM_OK;
    // Only forgotten, not freed: the buffer belongs to the caller, who releases it through
    // LVCamClose.
    l.sized_buffer = nullptr;
    l.sized_bytes = 0;
    gdLVCamPhotosensor = 1.0;
    gdLVCamTimeStamp = 0.0;
}

}  // extern "C"
