#pragma once
// The frame grabber of the pco.edge camera: board search, applet and
// parameters, the ring of image buffers, acquisitions, picture numbers, and
// reorder_image, which turns the camera's sCMOS line order and 12-bit
// packing into top-to-bottom rows of 16-bit pixels.

#include <cstdint>

#include "ct_platform/frame_grabber.hpp"

enum : std::uint32_t {
    ME4_ERR_NO_BOARD = 0x80332006,
    ME4_ERR_NO_CAMERA = 0x80332001,
    ME4_ERR_PARAMETER = 0x8033200C,
    ME4_ERR_BUFFER_REQUEST = 0x8033300B,
    ME4_ERR_BUFFER_MEMORY = 0xA0332003,
    ME4_ERR_ACQUIRE = 0x80332020,
    ME4_ERR_TIMEOUT = 0xA0332005,
};

enum : int {
    ME4_BOARD_VD4_CL = 0xA44,
    ME4_BOARD_AD4_CL = 0xA42,
    ME4_BOARD_VD1_CL = 0xA41,
};

// Puts the raw lines of `source` (the camera's order, pixels in the data
// format's low four bits: 5 16-bit, 7 12-bit packed, 8 8-bit) into `dest` as
// `height` rows of `width` pixels by the readout mode (data format & 0xFF00).
void reorder_image(void* dest, const void* source, int width, int height, int data_format,
                   int flag);
// reorder_image calling `hook` (context, row) after each row it placed, while
// the row is still in the cache.
using RowHook = void (*)(void* context, int row);
void reorder_image_rows(void* dest, const void* source, int width, int height, int data_format,
                        int flag, RowHook hook, void* context);

class CPco_me4 {
  public:
    CPco_me4() = default;
    ~CPco_me4();
    CPco_me4(const CPco_me4&) = delete;
    CPco_me4& operator=(const CPco_me4&) = delete;

    std::uint32_t Open_Grabber_edge42(int board);
    std::uint32_t Open_Grabber_edge55(int board);
    std::uint32_t Close_Grabber();
    std::uint32_t Set_Grabber_Size(int width, int height);
    std::uint32_t Set_DataFormat(std::uint32_t format) {
        dataFormat_ = format;
        return 0;
    }
    std::uint32_t Set_Grabber_Timeout(int value);
    std::uint32_t Allocate_Framebuffer(int buffers);
    std::uint32_t Free_Framebuffer();
    std::uint32_t Start_Aquire(int images);
    std::uint32_t Stop_Aquire();
    std::uint32_t Wait_For_Image(int* number, int timeout_s);
    std::uint32_t Get_last_Image(int* number);
    std::uint32_t Get_Framebuffer_adr(int number, void** address);
    // reorder_image with this grabber's data format and flag 0.
    void Extract_Image(void* dest, const void* source, int width, int height,
                       RowHook hook = nullptr, void* context = nullptr) {
        reorder_image_rows(dest, source, width, height, static_cast<int>(dataFormat_), 0, hook,
                           context);
    }

    int width() const { return width_; }
    int height() const { return height_; }
    std::uint32_t dataFormat() const { return dataFormat_; }
    int buffers() const { return buffers_; }
    bool acquiring() const { return (state_ & 16) != 0; }

    // Board index of the board-th accepted board among library indices 0..3
    // (-1 when none).
    static int iFindMEBoard(int board);

  private:
    std::uint32_t open_common(int board, const char* name, bool edge55);
    void print_error();

    std::uint64_t openMarker_ = 0;
    ct::grabber::Board* grabber_ = nullptr;
    int width_ = 0, height_ = 0;
    int port_ = 0;
    int boardIndex_ = -1;
    std::uint32_t dataFormat_ = 0x105;
    ct::grabber::Memory* memory_ = nullptr;
    int buffers_ = 0;
    int started_ = 0;
    std::uint32_t state_ = 0;
};
