#pragma once
// The digital I/O card library in place of the card vendor's driver: the
// calls the controller makes of it, by their roles. Every call returns a
// 16-bit status, 0 for success.
//
// A card is a peer on a SOCK_STREAM Unix socket "$MC770_DIO_DIR/dio_card.0"
// (no variable or no socket: no card, and driver_init fails with kNoDriver).
// Requests are text lines answered by "<status>[ <fields>]" lines; the peer
// announces an interrupt with an "event <handle>" line, and the library's
// own reader thread calls the callback registered under that handle.

#include <cstdint>
#include <string>

namespace ct::dio {

enum : std::uint16_t {
    kOk = 0,
    kNoDriver = 1,  // no card peer
    kNotOpen = 2,   // a call before driver_init
    kTransfer = 3,  // the peer went away or sent a malformed line
    kNoCard = 4,    // card index out of range
    kTooManyCallbacks = 5,
};

// The card's configuration record; the peer fills the 16-bit value at byte 20
// (little-endian), which says whether the ports' directions are settable.
struct CardConfig {
    std::uint8_t bytes[64];
    std::uint16_t value_at(std::size_t offset) const {
        return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
    }
};

struct CardInfo {
    std::uint16_t cardIndex;
    std::uint16_t ports;
};

using Callback = void (*)();

// Opens the driver: connects to the card peer and asks for the card count.
std::uint16_t driver_init(std::uint16_t* card_count);
// Closes the connection (the reader thread ends); 0 also when not open.
std::uint16_t driver_close();
// The card's information, configuration record and model name (at least 32
// bytes; one word).
std::uint16_t get_card_info(std::uint16_t card, CardInfo* info, CardConfig* config,
                            char* model_name);
// Port direction: 1 output, 0 input.
std::uint16_t set_dio_mode(std::uint16_t card, std::uint16_t port, std::uint16_t direction);
std::uint16_t write_do(std::uint16_t card, std::uint16_t port, std::uint32_t value);
std::uint16_t install_irq(std::uint16_t card, std::uint32_t mode);
std::uint16_t remove_irq(std::uint16_t card);
// Registers `callback` for the card's interrupt source; *handle identifies
// the registration. The callback runs on the library's reader thread.
std::uint16_t set_event_callback(std::uint16_t card, std::uint16_t event_type, std::uint16_t source,
                                 std::uint32_t* handle, Callback callback, std::uint32_t data);
// Removes the card's callbacks (`source` 0: all of them).
std::uint16_t remove_event_callback(std::uint16_t card, std::uint16_t source);

// The socket path of card peer `index` ("" without MC770_DIO_DIR).
std::string socket_path(int index);

}  // namespace ct::dio
