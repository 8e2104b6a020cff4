#pragma once
// Small helpers shared by the laser scans (photo-kinetic, localization,
// activation/reporter) and the bleach measurement: argument reading, wheel
// sizes, image storage and the network drain.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "mc770/cam.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/flt.h"
#include "mc770/laser.h"
#include "mc770/lvcam.h"
#include "mc770/motor.h"
#include "mc770/net.h"

namespace laser_scan {

inline int arg_int(int n, int* value, int report = 1) {
    return COM_iGetArgument(&COM_Command, n, 1, value, nullptr, nullptr, report);
}
inline int arg_double(int n, double* value, int report = 1) {
    return COM_iGetArgument(&COM_Command, n, 2, nullptr, value, nullptr, report);
}

// False when the system has no lasers: the reply says so and the error log
// names the command.
inline bool lasers_present(const char* command) {
    const int lasers = LASER_iGetNumLasers();
    if (lasers >= 1) return true;
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                  "Error: The current system configuration does not support lasers (%d)\n", lasers);
    UTL_iPrintError("%s", COM_Reply.text);
    UTL_iPrintError("Command was \"%s\"\n", command);
    return false;
}

// Filters of the excitation, emission or ND wheel (0 when there is none).
inline int filters_of(int wheel) {
    const HardwareConfig& h = IN_Hardware;
    int wheels = wheel == FLT_EX ? h.exWheels : wheel == FLT_EM ? h.emWheels : h.ndWheels;
    MotorInfo* m = IN_pFilterWheel(wheel);
    return wheels > 0 && m ? m->numStops : 0;
}

// Image slots: zeroed 128-byte headers and pixel areas of one frame each;
// pixel storage kept from an earlier scan holds its frames until written.
class Slots {
  public:
    Slots() = default;
    Slots(const Slots&) = delete;
    Slots& operator=(const Slots&) = delete;
    ~Slots() { release(); }
    // False when the storage cannot be had; `frames` 0 allocates nothing.
    bool allocate(std::size_t frames, std::size_t frame_bytes) {
        release();
        if (frames == 0) return true;
        if (frame_bytes == 0 || frames > SIZE_MAX / frame_bytes) return false;
        headers_ = static_cast<LVCamImageHeader*>(std::calloc(frames, sizeof(LVCamImageHeader)));
        frames_ = frames;
        frameBytes_ = frame_bytes;
        pixels_ = map_pixels(frames * frame_bytes);
        if (headers_ && pixels_) return true;
        release();
        return false;
    }
    void release() {
        std::free(headers_);
        unmap_pixels();
        headers_ = nullptr;
        frames_ = 0;
    }
    std::size_t frames() const { return frames_; }
    std::size_t frame_bytes() const { return frameBytes_; }
    LVCamImageHeader* header(std::size_t k) { return headers_ + k; }
    uint16_t* pixels(std::size_t k) { return pixels_ + k * (frameBytes_ / 2); }

  private:
    // Sanitizer builds take the pixels from the heap, whose bounds they check.
    uint16_t* map_pixels(std::size_t bytes) {
        mappedBytes_ = bytes;
#if defined(__SANITIZE_ADDRESS__)
        return static_cast<uint16_t*>(std::calloc(bytes, 1));
#else
        return static_cast<uint16_t*>(PixelStore::take(bytes, &mappedBytes_));
#endif
    }
    void unmap_pixels() {
        if (!pixels_) return;
#if defined(__SANITIZE_ADDRESS__)
        std::free(pixels_);
#else
        PixelStore::give(pixels_, mappedBytes_);
#endif
        pixels_ = nullptr;
    }

    // Pixel storage kept from one scan to the next. The first write into a
    // fresh page costs a page fault and the zeroing of the page, about as
    // long as the network takes to send it, so a scan that finds its storage
    // already mapped streams at the network's rate. One mapping is kept, the
    // largest given back; a scan that needs more maps anew.
    class PixelStore {
      public:
        // At least `bytes`; `mapped` receives the size of the mapping.
        static void* take(std::size_t bytes, std::size_t* mapped) {
            if (kept_ && keptBytes_ >= bytes) {
                void* p = kept_;
                *mapped = keptBytes_;
                kept_ = nullptr;
                keptBytes_ = 0;
                return p;
            }
            drop();
            *mapped = bytes;
            void* p =
                mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED) return nullptr;
            madvise(p, bytes, MADV_HUGEPAGE);
            return p;
        }
        static void give(void* p, std::size_t bytes) {
            if (kept_ && keptBytes_ >= bytes) {
                munmap(p, bytes);
                return;
            }
            drop();
            kept_ = p;
            keptBytes_ = bytes;
        }

      private:
        static void drop() {
            if (kept_) munmap(kept_, keptBytes_);
            kept_ = nullptr;
            keptBytes_ = 0;
        }
        static inline void* kept_ = nullptr;
        static inline std::size_t keptBytes_ = 0;
    };

    LVCamImageHeader* headers_ = nullptr;
    uint16_t* pixels_ = nullptr;
    std::size_t frames_ = 0, frameBytes_ = 0, mappedBytes_ = 0;
};

// Streams the camera's image from slot k; true when it went out.
inline bool send_image(int camera, Slots& slots, std::size_t k, int completion) {
    return CAM_iReadAndSendImage(camera, &CAM_Table.frameHandle, slots.header(k), slots.pixels(k),
                                 slots.frame_bytes(), 2, completion, CAM_Table.lastPhotosensorValue,
                                 CAM_Table.exposureStartTime) == 0;
}

// Waits until everything queued so far has been sent.
inline void drain() {
    static const char kNothing = 0;
    if (NET_iWriteChunk(&kNothing, 0, 1) == 0) NET_iWaitForLastChunk();
}

// The end mark "E" behind the image data, then the wait for it.
inline void send_end_mark() {
    static const char kEndMark = 'E';
    if (NET_iWriteChunk(&kEndMark, 1, 1) == 0) NET_iWaitForLastChunk();
}

// Frame bytes of the camera's read-out (16-bit pixels); 0 for a camera
// outside the table.
inline std::size_t frame_bytes(int camera) {
    if (camera < 1 || camera > CAM_MAX_CAMERAS) return 0;
    const CameraEntry& c = CAM_Table.camera[camera - 1];
    if (c.readoutSizeX <= 0 || c.readoutSizeY <= 0) return 0;
    return static_cast<std::size_t>(c.readoutSizeX) * static_cast<std::size_t>(c.readoutSizeY) * 2;
}

// The exposure clamped into the camera's shortest and longest exposure.
inline double clamp_exposure(int camera, double exposure) {
    float shortest = 0, longest = 0;
    if (LVCamDrvGetMinMaxExpTime(camera, &shortest, &longest) != 0 || longest < shortest)
        return exposure;
    if (exposure < shortest) exposure = shortest;
    if (exposure > longest) exposure = longest;
    return exposure;
}

}  // namespace laser_scan
