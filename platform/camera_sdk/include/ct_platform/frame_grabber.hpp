#pragma once
// The frame grabber in place of the grabber maker's library: board types,
// the applet's init and free, parameters, a ring of image buffers in shared
// memory, acquisitions and picture numbers.
//
// Board n is a peer on a SOCK_SEQPACKET Unix socket
// "$MC770_CAMERA_DIR/grabber.<n>" (no variable or no socket: no board).
// Requests and replies are text packets; a reply begins with its status.
// The buffer memory is a memory file made here and passed to the peer with
// the "mem" request; the peer writes each picture into buffer
// (number - 1) mod count in place and announces it with a "pic <number>"
// packet, numbers counting from 1 per acquisition. Frames never cross the
// socket.

#include <cstddef>
#include <cstdint>
#include <string>

namespace ct::grabber {

enum : int {
    kOk = 0,
    kError = -1,
    kNotAcquiring = -3010,  // stop without a running acquisition
    kTimeout = -2120,
    kNoBoard = -2000,
    kInvalidParameter = -2070,
    kNoMemory = -2020,
};

// Parameter identifiers.
enum : int {
    kWidth = 100,
    kHeight = 200,
    kTimeoutParameter = 600,
    kFormat = 700,
    kCamStatus = 2000,
    kTriggerMode = 8100,
    kCameraLinkCamType = 11011,
    kUnblockAll = 544,
};

struct Board;   // one initialised board
struct Memory;  // one ring of buffers

// The board type at a library index; -1 when there is none.
int board_type(int index);
// Loads the applet on board `index`; null when that fails (last_error()).
Board* init(const char* applet, int index);
void free_grabber(Board* board);
int set_parameter(Board* board, int parameter, std::int64_t value, int port);
int get_parameter(Board* board, int parameter, std::int64_t* value, int port);
// `total` bytes in `count` buffers; null on failure.
Memory* alloc_mem(Board* board, std::size_t total, int count);
int free_mem(Board* board, Memory* memory);
// count < 1: endless.
int acquire(Board* board, int port, std::int64_t count, Memory* memory);
int stop_acquire(Board* board, int port, Memory* memory);
int set_status_unblock(Board* board, int buffers, int port, Memory* memory);
// Waits until picture `number` arrived or `timeout_s` passed: the number of
// the last picture, or a negative status (kTimeout).
std::int64_t last_pic_number_blocking(Board* board, std::int64_t number, int port, int timeout_s,
                                      Memory* memory);
std::int64_t last_pic_number(Board* board, int port, Memory* memory);
// Address of picture `number`'s buffer (null outside the ring).
void* image_ptr(Board* board, std::int64_t number, int port, Memory* memory);
int last_error_number(Board* board);
const char* last_error_description(Board* board);
const char* sw_version();
std::uint32_t serial_number(Board* board);

// The socket path of board `index` ("" without MC770_CAMERA_DIR).
std::string socket_path(int index);

}  // namespace ct::grabber
