// The pco.edge frame grabber: board, applet and parameters, buffer ring,
// acquisitions and the sCMOS line reordering.

#include "cpco_me4.h"

#include <cstdio>
#include <cstring>

#include "mc770/controller.h"

namespace fg = ct::grabber;

// The method name is joined to the class prefix by literal concatenation, so it has to be a string
// literal; the remaining arguments are a printf-style format and its values.
#define ME4_TRACE(method, ...) UTL_iTrace(-1, __FILE__, __LINE__, "CPco_me4::" method, __VA_ARGS__)

namespace {

constexpr const char* kApplet = "FullAreaGray8";

const char* board_name(int type) {
    switch (type) {
        case ME4_BOARD_VD4_CL:
            return "VD4-CL";
        case ME4_BOARD_AD4_CL:
            return "AD4-CL";
        case ME4_BOARD_VD1_CL:
            return "VD1-CL";
    }
    return "Unknown";
}

// Narrower than board_name: a VD1-CL has a name for the trace but does not count as usable, so
// iFindMEBoard passes over it.
bool accepted(int type) {
    return type == ME4_BOARD_VD4_CL || type == ME4_BOARD_AD4_CL;
}

// Target rows of input lines 2i and 2i + 1 in a paired readout mode; false
// for a mode that is not paired.
bool row_pair(int mode, int h, int i, int* a, int* b) {
    switch (mode) {
        case 0x100:
            *a = i;
            *b = h - 1 - i;
            return true;
        // From the middle outward: rows 1079 and 1080 come first, then 1078 and 1081.
        case 0x200:
            *a = h / 2 - 1 - i;
            *b = h / 2 + i;
            return true;
        // Both halves fill upward from their lowest row: 1079 and 2159, then 1078 and 2158.
        case 0x300:
            *a = h / 2 - 1 - i;
            *b = h - 1 - i;
            return true;
        // Both halves fill downward from their first row: 0 and 1080, then 1 and 1081.
        case 0x400:
            *a = i;
            *b = h / 2 + i;
            return true;
    }
    return false;
}

// Unpacks one line of 12-bit pixels (groups of three 32-bit words into four
// words of two pixels each).
void unpack12(std::uint16_t* out, const unsigned char* in, int width) {
    // A group is 12 bytes and holds eight pixels. Width 2560 makes 960 input words, and (960 - 1)
    // / 3 + 1 = 320 groups.
    const int groups = (width * 12 / 32 - 1) / 3 + 1;
    for (int g = 0; g < groups; ++g) {
        std::uint32_t a, b, c, words[4];
        // Copied rather than read through a cast pointer, because a byte pointer promises no
        // 32-bit alignment.
        std::memcpy(&a, in + 12 * g, 4);
        std::memcpy(&b, in + 12 * g + 4, 4);
        std::memcpy(&c, in + 12 * g + 8, 4);
        // The earlier pixel of each pair sits in the low half of the output word. With a =
        // 0x12345678 the low pixel is 0x567 (bits 4 to 15) and the high one 0x812 (lowest nibble
        // 8, then top byte 0x12). The byte 0x34 left over supplies the upper eight bits of the
        // next pixel, whose lower four come from b.
        words[0] = ((((a >> 4) & 0x0FF00000) | (a & 0xFFF0)) >> 4) | ((a & 0xF) << 24);
        words[1] = ((b & 0xFFF) << 16) | ((b >> 12) & 0xF) | ((a >> 12) & 0xFF0);
        words[2] = (((c & 0xFF00) | (b & 0xF0000)) << 8) | (b >> 20);
        words[3] = ((c & 0xFF) << 4) | (c & 0x0FFF0000) | (c >> 28);
        // A group that fits the row is stored in one copy. Otherwise the loop below stores pixel
        // by pixel and stops at width, so the last group cannot spill into the following row.
        if (8 * g + 8 <= width) {
            std::memcpy(out + 8 * g, words, sizeof words);  // little-endian: low pixel first
            continue;
        }
        for (int k = 0; k < 4; ++k) {
            const int x = 8 * g + 2 * k;
            if (x < width) out[x] = static_cast<std::uint16_t>(words[k] & 0xFFFF);
            if (x + 1 < width) out[x + 1] = static_cast<std::uint16_t>(words[k] >> 16);
        }
    }
}

}  // namespace

void reorder_image(void* dest, const void* source, int width, int height, int data_format,
                   int flag) {
    reorder_image_rows(dest, source, width, height, data_format, flag, nullptr, nullptr);
}

void reorder_image_rows(void* dest, const void* source, int width, int height, int data_format,
                        int flag, RowHook hook, void* context) {
    // The format holds two things: 0x105 splits into pixel layout 5 and readout mode 0x100.
    const int pixels = data_format & 0xF;
    int mode = data_format & 0xFF00;
    // The flag counts only for a format without a mode; a mode given in the format wins.
    if (mode == 0 && flag) mode = 0x100;
    const char* name = pixels == 5 ? "5x16" : pixels == 7 ? "5x12" : pixels == 8 ? "10x8" : nullptr;
    if (!name) {
        std::fprintf(stderr, "reorder_image: %d is an invalid data format.\n", data_format);
        return;
    }
    const bool paired = mode != 0;
    int probe_a, probe_b;
    // Tries the mode on the first pair, so an unknown one is refused before anything is written to
    // dest and the loop at the end can ignore row_pair's result.
    if (paired && !row_pair(mode, height, 0, &probe_a, &probe_b)) {
        std::fprintf(stderr, "reorder_image %s: %d is an invalid data format.\n", name,
                     data_format);
        return;
    }
    // Packed lines are shorter in the source than in dest: width 2560 takes 2560 * 12 / 16 * 2 =
    // 3840 bytes in and 5120 out. The formula has to agree with the line length in
    // Set_Grabber_Size, or each line would start further off than the one before.
    const std::size_t in_line = pixels == 5   ? static_cast<std::size_t>(width) * 2
                                : pixels == 8 ? static_cast<std::size_t>(width)
                                              : static_cast<std::size_t>(width) * 12 / 16 * 2;
    const std::size_t out_line =
        pixels == 8 ? static_cast<std::size_t>(width) : static_cast<std::size_t>(width) * 2;
    const unsigned char* in = static_cast<const unsigned char*>(source);
    unsigned char* out = static_cast<unsigned char*>(dest);
    auto place = [&](int input_line, int row) {
        const unsigned char* from = in + input_line * in_line;
        unsigned char* to = out + row * out_line;
        if (pixels == 7)
            unpack12(reinterpret_cast<std::uint16_t*>(to), from, width);
        else
            std::memcpy(to, from, out_line);
        // In the paired modes rows arrive in placement order, not top to bottom, so a hook cannot
        // count on the neighbouring rows being filled.
        if (hook) hook(context, row);
    };
    if (!paired) {
        for (int n = 0; n < height; ++n) place(n, n);
        return;
    }
    for (int i = 0; i < height / 2; ++i) {
        int a, b;
        row_pair(mode, height, i, &a, &b);
        place(2 * i, a);
        place(2 * i + 1, b);
    }
}

// The buffers go first because freeing them needs the grabber handle, which Close_Grabber clears.
CPco_me4::~CPco_me4() {
    Free_Framebuffer();
    Close_Grabber();
}

void CPco_me4::print_error() {
    std::fprintf(stderr, "Fg error %d: \"%s\"\n", fg::last_error_number(grabber_),
                 fg::last_error_description(grabber_));
}

// Counts accepted boards only. With a VD1-CL at index 0, a VD4-CL at 1 and an AD4-CL at 2, board 0
// gives index 1 and board 1 gives index 2. An index whose type query fails is skipped, not treated
// as the end of the search.
int CPco_me4::iFindMEBoard(int board) {
    int found = 0;
    for (int index = 0; index < 4; ++index) {
        int type = fg::board_type(index);
        if (type == -1) {
            ME4_TRACE("iFindMEBoard", "iFindMEBoard: Fg_getBoardType returned FG_ERROR at index %d",
                      index);
            continue;
        }
        if (accepted(type)) {
            if (found == board) {
                ME4_TRACE("iFindMEBoard", "SISO CamLink board %d has type 0x%x (\"%s\")", index,
                          type, board_name(type));
                return index;
            }
            ++found;
            continue;
        }
        ME4_TRACE("iFindMEBoard",
                  "iFindMEBoard: siso board type 0x%x (\"%s\") at index %d not supported.\nLooking "
                  "for micro-enable AD4-CL or VD4-CL...",
                  type, board_name(type), index);
    }
    return -1;
}

// Shared by both camera models. A second call on an open grabber returns 0 without looking at its
// arguments, so changing board or model takes a Close_Grabber first. The steps run in order: find
// the board, load the applet, check the camera (edge55 only), apply the settings, set the full
// frame size.
std::uint32_t CPco_me4::open_common(int board, const char* name, bool edge55) {
    if (grabber_) {
        ME4_TRACE("Open_Grabber", "%s: grabber was already opened.", name);
        return 0;
    }
    ME4_TRACE("Open_Grabber", "SISO CamLink SDK %s", fg::sw_version());
    port_ = 0;
    boardIndex_ = iFindMEBoard(board);
    if (boardIndex_ == -1) {
        ME4_TRACE("Open_Grabber", "%s: unable to find an ME4 grabber for board %d", name, board);
        return ME4_ERR_NO_BOARD;
    }
    openMarker_ = static_cast<std::uint64_t>(board) + 4096;
    ME4_TRACE("Open_Grabber", "SISO CamLink frame grabber applet \"%s\" (board %d)", kApplet,
              boardIndex_);
    grabber_ = fg::init(kApplet, boardIndex_);
    if (!grabber_) {
        ME4_TRACE("Open_Grabber", "%s: Fg_Init(%s,%d) failed with err %d", name, kApplet,
                  boardIndex_, fg::last_error_number(nullptr));
        print_error();
        openMarker_ = 0;
        boardIndex_ = -1;
        return ME4_ERR_NO_BOARD;
    }
    ME4_TRACE("Open_Grabber", "SISO CamLink board serial number %x (%u)",
              fg::serial_number(grabber_), fg::serial_number(grabber_));
    std::uint32_t err = 0;
    // 261 is 0x105, 16-bit pixels read from the outer edges inward. Opening overwrites an earlier
    // Set_DataFormat, so another format has to be chosen after this.
    dataFormat_ = 261;
    if (edge55) {
        std::int64_t status = 0;
        if (fg::get_parameter(grabber_, fg::kCamStatus, &status, port_) != 0) {
            print_error();
            ME4_TRACE("Open_Grabber",
                      "Open_Grabber_edge55: Fg_getParameter(,FG_CAMSTATUS,...) failed");
            err = ME4_ERR_PARAMETER;
        } else if (status == 0) {
            ME4_TRACE(
                "Open_Grabber",
                "Open_Grabber_edge55: Fg_getParameter(,FG_CAMSTATUS,...) no camera connected");
            err = ME4_ERR_NO_CAMERA;
        }
    }
    struct {
        int parameter;
        std::int64_t value;
        const char* trace;
    } const settings[] = {
        {fg::kCameraLinkCamType, 310,
         edge55 ? "Open_Grabber_edge55: FG_CAMERA_LINK_CAMTYP failed"
                : "Open_Grabber_edge42: FG_CAMERA_LINK_CAMTYP failed"},
        {fg::kFormat, 3,
         edge55 ? "Open_Grabber_edge55: FG_FORMAT failed"
                : "Open_Grabber_edge42: FG_FORMAT failed"},
        {fg::kTriggerMode, 0, "init_grabber: set FG_TRIGGERMODE failed"},
        {fg::kTimeoutParameter, edge55 ? 0xFFFFFFF : 0x7FFFFFF,
         "init_grabber: set FG_TIMEOUT failed"},
    };
    // Applied in table order up to the first failure; an error from the camera check above skips
    // the whole table.
    for (const auto& s : settings) {
        if (err) break;
        if (fg::set_parameter(grabber_, s.parameter, s.value, port_) != 0) {
            print_error();
            ME4_TRACE("Open_Grabber", "%s", s.trace);
            err = ME4_ERR_PARAMETER;
        }
    }
    if (!err) err = edge55 ? Set_Grabber_Size(2560, 2160) : Set_Grabber_Size(2060, 2048);
    // One exit for each failure after the applet was loaded: the handle is released and cleared,
    // so the object counts as closed and can be opened again.
    if (err) {
        fg::free_grabber(grabber_);
        grabber_ = nullptr;
        boardIndex_ = -1;
        openMarker_ = 0;
    }
    return err;
}

std::uint32_t CPco_me4::Open_Grabber_edge42(int board) {
    return open_common(board, "Open_Grabber_edge42", false);
}

std::uint32_t CPco_me4::Open_Grabber_edge55(int board) {
    return open_common(board, "Open_Grabber_edge55", true);
}

// Leaves memory_ and buffers_ alone, so Free_Framebuffer has to run before it while the handle
// still exists.
std::uint32_t CPco_me4::Close_Grabber() {
    if (grabber_) fg::free_grabber(grabber_);
    grabber_ = nullptr;
    boardIndex_ = -1;
    return 0;
}

// Rounds the width up to a multiple of 8 and derives the line length from dataFormat_, so it has
// to be called again after Set_DataFormat. Width 2060 becomes 2064, which is 4128 bytes at 16 bits
// per pixel.
std::uint32_t CPco_me4::Set_Grabber_Size(int width, int height) {
    if (width % 8) width += 8 - width % 8;
    int bytes;
    switch (dataFormat_ & 0xF) {
        case 4:
        case 5:
            bytes = width * 2;
            break;
        case 8:
            bytes = width;
            break;
        case 7:
            bytes = (width * 12 / 16) * 2;
            break;
        default:
            bytes = width * 2;
            break;  // 16-bit lines for any other format
    }
    // The grabber's width parameter is given in bytes, not pixels.
    if (fg::set_parameter(grabber_, fg::kWidth, bytes, port_) != 0) {
        print_error();
        ME4_TRACE("Set_Grabber_Size",
                  "Set_Grabber_Size: set FG_WIDTH failed (width=%d pixels/%d bytes port=%d)", width,
                  bytes, port_);
        return ME4_ERR_PARAMETER;
    }
    if (fg::set_parameter(grabber_, fg::kHeight, height, port_) != 0) {
        print_error();
        ME4_TRACE("Set_Grabber_Size",
                  "Set_Grabber_Size: set FG_HEIGHT failed (height=%d bytes, port=%d", height,
                  port_);
        return ME4_ERR_PARAMETER;
    }
    // Stored once both parameters were accepted; width() therefore reports the rounded value,
    // which Allocate_Framebuffer also uses.
    width_ = width;
    height_ = height;
    return 0;
}

std::uint32_t CPco_me4::Set_Grabber_Timeout(int value) {
    if (fg::set_parameter(grabber_, fg::kTimeoutParameter, value, port_) != 0) {
        print_error();
        ME4_TRACE("Set_Grabber_Timeout", "Set_Grabber_Timeout: set FG_TIMEOUT failed");
        return ME4_ERR_PARAMETER;
    }
    return 0;
}

// Needs an open grabber with its size set, and refuses while an earlier ring is still held. A
// larger frame therefore takes Free_Framebuffer, Set_Grabber_Size and then this call.
std::uint32_t CPco_me4::Allocate_Framebuffer(int buffers) {
    if (buffers_ > 0) {
        ME4_TRACE("Allocate_Framebuffer", "Allocate_Framebuffer: buffers already allocated");
        return ME4_ERR_BUFFER_REQUEST;
    }
    // Two bytes per pixel whatever the format. The cast comes first so that the product is
    // computed in 64 bits.
    const long long image_size = static_cast<long long>(width_) * height_ * 2;
    if (image_size < 1) {
        ME4_TRACE("Allocate_Framebuffer", "Allocate_Framebuffer: invalid image dimensions (%d %d)",
                  width_, height_);
        return ME4_ERR_BUFFER_REQUEST;
    }
    if (buffers < 1) {
        ME4_TRACE("Allocate_Framebuffer", "Allocate_Framebuffer: invalid buffer number (%d)",
                  buffers);
        return ME4_ERR_BUFFER_REQUEST;
    }
    // Room for one image more than the ring has: 2560 x 2160 is 11059200 bytes, so 4 buffers
    // request 55296000.
    const long long total = (buffers + 1) * image_size;
    memory_ = fg::alloc_mem(grabber_, static_cast<std::size_t>(total), buffers);
    if (!memory_) {
        print_error();
        ME4_TRACE("Allocate_Framebuffer",
                  "Allocate_Framebuffer: Fg_AllocMemEx failed (width=%d, height=%d, image "
                  "size=%lld bytes, num buffers=%d, total buffer size=%lld bytes)",
                  width_, height_, image_size, buffers, total);
        return ME4_ERR_BUFFER_MEMORY;
    }
    buffers_ = buffers;
    return 0;
}

std::uint32_t CPco_me4::Free_Framebuffer() {
    if (buffers_ == 0 || !memory_) return 0;
    // The members are cleared whatever the status, so a failed release is reported once and not
    // tried again on the same pointer.
    int status = fg::free_mem(grabber_, memory_);
    memory_ = nullptr;
    buffers_ = 0;
    if (status != 0) {
        print_error();
        ME4_TRACE("Free_Framebuffer", "Free_Framebuffer: Fg_FreeMemEx failed");
        return ME4_ERR_BUFFER_MEMORY;
    }
    return 0;
}

// Needs the ring from Allocate_Framebuffer. An image count below 1 is passed on as 0.
std::uint32_t CPco_me4::Start_Aquire(int images) {
    state_ &= ~7u;
    state_ |= 2;
    started_ = 1;
    if (fg::acquire(grabber_, port_, images < 1 ? 0 : images, memory_) != 0) {
        print_error();
        ME4_TRACE("Start_Aquire", "Start_Aquire: Fg_AcquireEx failed");
        return ME4_ERR_ACQUIRE;
    }
    // Bit 16 is what acquiring() tests, so it is set only after the library accepted the start.
    state_ |= 16;
    return 0;
}

std::uint32_t CPco_me4::Stop_Aquire() {
    std::uint32_t err = 0;
    int status = fg::stop_acquire(grabber_, port_, memory_);
    // Stopping an idle grabber counts as success, so the call may be repeated.
    if (status != 0 && status != fg::kNotAcquiring) {
        print_error();
        ME4_TRACE("Stop_Aquire", "Stop_Acquire: Fg_stopAcquireEx failed");
        err = ME4_ERR_ACQUIRE;
    }
    // Attempted even when the stop failed; a failure here is traced but does not change the
    // returned status.
    if (fg::set_status_unblock(grabber_, buffers_, port_, memory_) != 0) {
        print_error();
        ME4_TRACE("Stop_Aquire", "Stop_Aquire: setEx FG_UNBLOCK_ALL failed");
    }
    if (!err) state_ &= ~16u;
    return err;
}

// On entry *number is the picture to wait for; on return it is the number the library reported, or
// 0 on failure. Before any Start_Aquire the library is not asked and its timeout code is used
// instead.
std::uint32_t CPco_me4::Wait_For_Image(int* number, int timeout_s) {
    std::int64_t last =
        started_ ? fg::last_pic_number_blocking(grabber_, *number, port_, timeout_s, memory_)
                 : static_cast<std::int64_t>(fg::kTimeout);
    if (last < 0) {
        print_error();
        ME4_TRACE("Wait_For_Image", "Wait_for_image: Fg_getLastPicNumberBlockingEx timeout");
        *number = 0;
        return ME4_ERR_TIMEOUT;
    }
    *number = static_cast<int>(last);
    return 0;
}

// Does not wait, unlike Wait_For_Image; a negative answer is reported with the same timeout code
// and *number set to 0.
std::uint32_t CPco_me4::Get_last_Image(int* number) {
    std::int64_t last = fg::last_pic_number(grabber_, port_, memory_);
    if (last < 0) {
        ME4_TRACE("Get_last_Image", "Get_last_Image: error");
        *number = 0;
        return ME4_ERR_TIMEOUT;
    }
    *number = static_cast<int>(last);
    return 0;
}

// The pointer refers to the ring held in memory_, so it must not be used after Free_Framebuffer.
std::uint32_t CPco_me4::Get_Framebuffer_adr(int number, void** address) {
    *address = fg::image_ptr(grabber_, number, port_, memory_);
    return 0;
}
