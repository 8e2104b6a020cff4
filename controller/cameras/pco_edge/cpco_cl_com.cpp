// The pco.edge command channel: the telegram exchange over the Camera Link
// serial port, the baud-rate search and the camera's settings and queries.

#include "cpco_cl_com.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "mc770/controller.h"

namespace camlink = ct::camlink;

// The method name is glued to "CPco_cl_com::" by the preprocessor, so it must be a string literal;
// at least a format string has to follow it. File and line are those of the place that uses the
// macro.
#define PCO_TRACE(method, ...) \
    UTL_iTrace(-1, __FILE__, __LINE__, "CPco_cl_com::" method, __VA_ARGS__)

namespace {

// Size of the telegram buffers in Control_Command and simple. The longest telegrams built below
// are a 267-byte request and a 269-byte answer, so a longer one needs this constant checked first.
constexpr int kAnswerCap = 512;
// set_baudrate refuses rates above this, so the last three entries of kBauds cannot be chosen
// there even when the adapter offers them.
constexpr std::uint32_t kMaxPcoBaud = 115200;
constexpr std::uint32_t kClearKey1 = 0x5043424C;
constexpr std::uint32_t kClearKey2 = 0x434C5221;

// Class-wide state.
std::uint32_t g_openBoards = 0;
// Rates of the adapter as a bit mask, filled by scan_baud_rates and read by set_baudrate. The scan
// therefore has to run before a rate can be changed.
std::uint32_t g_baudMask = 0;
int g_verbose = 0;
// One buffer for all objects: each error_text call overwrites the text of the one before, so the
// returned pointer is good only until the next call.
char g_errorText[256];

// Pairs a rate with its Camera Link bit. The same bit is looked up in the supported-rates mask and
// handed to set_baud_rate, which takes the bit and not the rate.
struct BaudEntry {
    std::uint32_t baud, bit;
};
// A mask of 17, for example, is 16 + 1 and stands for an adapter with 115200 and 9600 only.
constexpr BaudEntry kBauds[] = {{9600, 1},    {19200, 2},   {38400, 4},   {57600, 8},
                                {115200, 16}, {230400, 32}, {460800, 64}, {921600, 128}};

const char* error_text(int status) {
    std::uint32_t size = sizeof g_errorText;
    camlink::get_error_text(status, g_errorText, &size);
    return g_errorText;
}

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Telegrams are little-endian whatever the host is: 0x3216 goes out as 16 32. Bits above the lower
// 16 are dropped, so a negative int cast to unsigned is sent as its 16-bit two's complement.
void put16(unsigned char* t, int offset, std::uint32_t v) {
    t[offset] = static_cast<unsigned char>(v);
    t[offset + 1] = static_cast<unsigned char>(v >> 8);
}
// Low word first, which makes the four bytes little-endian too: 115200 is 0x0001C200 and is stored
// as 00 C2 01 00.
void put32(unsigned char* t, int offset, std::uint32_t v) {
    put16(t, offset, v & 0xFFFF);
    put16(t, offset + 2, v >> 16);
}
// The value is unsigned; callers that expect a signed one cast it to int16 themselves. There is no
// bounds check, so the offset must lie inside the buffer.
std::uint16_t get16(const unsigned char* t, int offset) {
    return static_cast<std::uint16_t>(t[offset] | (t[offset + 1] << 8));
}
std::uint32_t get32(const unsigned char* t, int offset) {
    return get16(t, offset) | (static_cast<std::uint32_t>(get16(t, offset + 2)) << 16);
}

// Byte sum modulo 256 over everything before the checksum byte. The request 16 32 05 00 sums to
// 0x4D and is sent as 16 32 05 00 4D.
unsigned char checksum(const unsigned char* t, int length) {
    unsigned sum = 0;
    for (int i = 0; i < length; ++i) sum += t[i];
    return static_cast<unsigned char>(sum);
}

}  // namespace

CPco_cl_com::CPco_cl_com() = default;

// close_port leaves port_ null, so a port that was closed earlier is not closed a second time
// here.
CPco_cl_com::~CPco_cl_com() {
    if (port_) camlink::serial_close(port_);
    port_ = nullptr;
}

// The flag is shared by all objects. It switches the printed camera details, not the trace output.
void CPco_cl_com::SetVerbose(int flag) {
    g_verbose = flag;
}

// Puts the object back into the state that Close_Cam recognises as closed: no port and openState_
// 0. It may be called without an open port.
void CPco_cl_com::close_port() {
    if (port_) camlink::serial_close(port_);
    port_ = nullptr;
    board_ = -1;
    openState_ = 0;
}

// One full exchange: drop old input, complete and send the request, read the 4-byte header, read
// the rest whose length the header gives, and let PcoCheckAnswer judge the whole. The request
// buffer is modified, because the checksum is written into it, and it must have room for the size
// stated in its own header.
std::uint32_t CPco_cl_com::Control_Command(void* request_ptr, int request_length, void* answer_out,
                                           int answer_length) {
    unsigned char* request = static_cast<unsigned char*>(request_ptr);
    const std::uint16_t code = get16(request, 0);
    const int size = get16(request, 2);
    // Bytes left over from an exchange that failed or timed out would otherwise be taken for the
    // header of this answer. A failed flush is only traced; the code comparison below still
    // catches a foreign answer.
    if (int status = camlink::flush_port(port_); status != 0)
        PCO_TRACE("Control_Command", "Control_Command: clFlushPort error %d, \"%s\"", status,
                  error_text(status));
    std::uint32_t length = static_cast<std::uint32_t>(request_length);
    // The checksum takes the last byte of the telegram, and the size in the header decides how
    // much is sent. The caller may count the request with or without that byte: for size 5, a
    // length of 4 or 5 both lead to a 5-byte write.
    if (request_length >= size - 1 && size >= 1) {
        request[size - 1] = checksum(request, size - 1);
        length = static_cast<std::uint32_t>(size);
    }
    if (int status = camlink::serial_write(port_, reinterpret_cast<char*>(request), &length,
                                           static_cast<std::uint32_t>(timeoutMs_));
        status != 0) {
        PCO_TRACE("Control_Command", "Control_Command: pclSerialWrite error %d, \"%s\"", status,
                  error_text(status));
        return PCO_ERR_TRANSFER;
    }
    unsigned char answer[kAnswerCap];
    std::memset(answer, 0, sizeof answer);
    // The header alone is read first, because only it tells how long this answer is; an error
    // answer can differ in length from the regular one.
    std::uint32_t got = 4;
    if (int status = camlink::serial_read(port_, reinterpret_cast<char*>(answer), &got,
                                          static_cast<std::uint32_t>(2 * timeoutMs_));
        status != 0) {
        PCO_TRACE("Control_Command", "Control_Command: pclSerialRead size rtn %d, error %d, \"%s\"",
                  static_cast<int>(got), status, error_text(status));
        return PCO_ERR_TRANSFER;
    }
    const std::uint16_t answer_code = get16(answer, 0);
    // The size counts the whole telegram with header and checksum. An answer of 9 bytes is 4
    // header, 4 data and 1 checksum, which leaves 5 to read.
    int answer_size = get16(answer, 2);
    // Keeps the second read inside the buffer. For requests made through simple such an answer is
    // refused later anyway, since none of them expects more than 269 bytes.
    if (answer_size > kAnswerCap) {
        std::fprintf(stderr, "Control_Command: return block size too large %d/%d\n", answer_size,
                     kAnswerCap);
        answer_size = kAnswerCap;
    }
    // A size below the header's own 4 bytes would give a negative rest, which would become a huge
    // count in the unsigned conversion below.
    if (answer_size - 4 < 0) {
        PCO_TRACE("Control_Command",
                  "Control_Command: clSerialRead remaining size<0 %d err %d com:0x%04x",
                  answer_size - 4, 0, code);
        return PCO_ERR_TRANSFER;
    }
    // The mask clears bits 0x40 and 0x80, which mark answers. Request 0x3216 is answered by
    // 0x3296, or by 0x32D6 on an error, and both reduce to 0x3216; anything else belongs to
    // another command.
    if (code != (answer_code & 0xFF3F)) {
        PCO_TRACE("Control_Command",
                  "Control_Command: SerialRead comin  0x%04x != comout&0xFF3F 0x%04x", code,
                  answer_code & 0xFF3F);
        return PCO_ERR_TRANSFER;
    }
    got = static_cast<std::uint32_t>(answer_size - 4);
    if (got > 0) {
        if (int status = camlink::serial_read(port_, reinterpret_cast<char*>(answer + 4), &got,
                                              static_cast<std::uint32_t>(2 * timeoutMs_));
            status != 0) {
            PCO_TRACE("Control_Command",
                      "Control_Command: pclSerialRead size:%d rtn %d, error %d, \"%s\"",
                      answer_size - 4, static_cast<int>(got), status, error_text(status));
            return PCO_ERR_TRANSFER;
        }
    }
    return PcoCheckAnswer(code, answer, answer_size, answer_length, answer_out);
}

// Judges a complete answer without touching the port. A size or checksum error outranks the other
// results and copies nothing. In the remaining cases the bytes are copied even if an error is
// returned, so callers must look at the result before they decode fields.
std::uint32_t PcoCheckAnswer(std::uint16_t code, const unsigned char* answer, int answer_size,
                             int answer_length, void* answer_out) {
    const std::uint16_t answer_code = get16(answer, 0);
    std::uint32_t result = 0;
    int checked = answer_length;
    // Both bits set mark an error answer, which carries a 32-bit error code at offset 4 in place
    // of data. A regular answer has only 0x80 set.
    if ((answer_code & 0xC0) == 0xC0) {
        result = get32(answer, 4);
        // The mask ignores bits 16 to 29 of the code, so this error is recognised whatever they
        // hold. set_cl_config compares in the same way.
        if ((result & 0xC000FFFF) == PCO_ERR_FIRMWARE_NOT_SUPPORTED)
            PCO_TRACE("Control_Command", "Control_Command: com 0x%x FIRMWARE_NOT_SUPPORTED", code);
        else
            PCO_TRACE("Control_Command", "Control_Command: com 0x%x RESPONSE_ERROR_CODE error 0x%x",
                      code, result);
        // An error answer has 9 bytes, 4 + 4 + 1, whatever the command expected. Without this
        // limit the error to a command with a 5-byte answer would fail the size test, as 8 > 5,
        // and its code would be lost behind a checksum error.
        checked = 9;
        // An error answer without an error code is no success.
        if (result == 0) result = PCO_ERR_ANSWER_CODE;
    } else if (answer_code != (code | 0x80)) {
        // Reached when the two answer bits are not the regular pattern, for example when the
        // camera echoes the plain request code without 0x80.
        PCO_TRACE("Control_Command", "Control_Command: Data error com_out 0x%04x should be 0x%04x",
                  answer_code, code | 0x80);
        result = PCO_ERR_ANSWER_CODE;
    }
    // The answer's size may not exceed what the caller checks.
    if (answer_size - 1 > checked || checksum(answer, answer_size - 1) != answer[answer_size - 1]) {
        PCO_TRACE("test_checksum", "test_checksum size error");
        return PCO_ERR_CHECKSUM;
    }
    // The checksum byte is not part of the copy: a 9-byte answer delivers 8 bytes. The smaller of
    // the two lengths counts, so an error answer of 9 bytes to a command expecting 5 stays within
    // the caller's 5.
    if (answer_out) {
        int n = std::min(answer_size - 1, answer_length);
        std::memcpy(answer_out, answer, static_cast<std::size_t>(std::max(n, 0)));
    }
    return result;
}

// One telegram: code, size, parameters from offset 4; the answer of
// `answer_size` bytes goes to `answer` when given.
std::uint32_t CPco_cl_com::simple(std::uint16_t code, int request_size, int answer_size,
                                  const void* parameters, int parameter_bytes,
                                  unsigned char* answer) {
    // The buffer starts as zeros, so a request may be longer than its parameters and the rest goes
    // out as 0. PCO_SetNumRows passes 8 bytes for a 29-byte telegram, which makes bytes 12 to 27
    // zero; byte 28 is the checksum.
    unsigned char request[kAnswerCap] = {};
    put16(request, 0, code);
    put16(request, 2, static_cast<std::uint32_t>(request_size));
    if (parameters && parameter_bytes > 0)
        std::memcpy(request + 4, parameters, static_cast<std::size_t>(parameter_bytes));
    // Stands in for the caller's buffer when only the result matters, as in most of the setters.
    unsigned char local[kAnswerCap];
    // Fields an answer does not reach read as 0.
    unsigned char* out = answer ? answer : local;
    // This writes answer_size bytes at once, so a caller's buffer must hold the full answer size,
    // not just the fields it reads.
    std::memset(out, 0, static_cast<std::size_t>(answer_size));
    return Control_Command(request, request_size, out, answer_size);
}

// Opens the port, finds the camera's rate, resets the camera, raises the rate to 115200 and reads
// what the other methods rely on. Only a bad or used board, a port that does not open, or a camera
// that does not answer makes it fail. Once the link stands, failed queries are traced or skipped
// and the result is still 0. The second argument is ignored.
std::uint32_t CPco_cl_com::Open_Cam_Ext(int board, int) {
    // Boards 0 to 10 are accepted, which also keeps the shift by the board number below within 32
    // bits.
    if (board >= 11 || board < 0) {
        PCO_TRACE("Open_Cam_Ext", "Open_Cam_Ext: No more entries left return NODRIVER");
        return PCO_ERR_NO_DRIVER;
    }
    // The mask is shared by all objects, so a board opened through one object is refused to
    // another.
    if (g_openBoards & (1u << board)) {
        PCO_TRACE("Open_Cam_Ext", "Open_Cam_Ext: camera is already connected");
        return PCO_ERR_NO_DRIVER;
    }
    // The offset 0x100 keeps the state of board 0 apart from 0, which means closed.
    openState_ = 0x100 + static_cast<std::uint32_t>(board);
    // Versions read from a camera that was opened earlier must not show up for this one if its
    // firmware query fails.
    fwProcessor_[0] = fwProcessor_[1] = fwFpga_[0] = fwFpga_[1] = 0;
    // A write gets this time and each of the two reads twice as much, 800 ms. Methods that need
    // longer raise the value and then set the literal 400 again, so a new default has to be
    // changed in those places too.
    timeoutMs_ = 400;
    // Provisional only: scan_baud_rates replaces it with the rate at which the camera answered.
    transfer_.baudrate = 9600;
    transfer_.DataFormat = 5;
    std::uint32_t ports = 0;
    // If the call fails and leaves the count at 0, the test below refuses every board, so opening
    // ends there despite the trace text.
    if (int status = camlink::get_num_serial_ports(&ports); status != 0)
        PCO_TRACE("Open_Cam_Ext",
                  "Open_Cam_Ext: failed to get number of serial ports, cl_status=%d,err=\"%s\". "
                  "Continuing...\n",
                  status, error_text(status));
    if (static_cast<std::uint32_t>(board) >= ports) {
        openState_ = 0;
        PCO_TRACE("Open_Cam_Ext",
                  "Open_Cam_Ext: board %d reqested, only %d ports found return NODRIVER", board,
                  static_cast<int>(ports));
        return PCO_ERR_NO_DRIVER;
    }
    char text[500];
    std::uint32_t size = sizeof text, version = 0;
    if (int status = camlink::get_manufacturer_info(text, &size, &version); status != 0)
        PCO_TRACE("Open_Cam_Ext",
                  "Open_Cam_Ext: failed to get manufacturer info, cl_status=%d,err=\"%s\". "
                  "Continuing...\n",
                  status, error_text(status));
    // The identifiers are not kept; the loop serves only to trace ports that cannot be named.
    for (std::uint32_t i = 0; i < ports; ++i) {
        // The size is passed by pointer and may come back changed, so it is set to the full buffer
        // before each call.
        size = sizeof text;
        if (int status = camlink::get_serial_port_identifier(i, text, &size); status != 0)
            PCO_TRACE("Open_Cam_Ext",
                      "Open_Cam_Ext: failed to get port identifier,cl_status=%d,err=\"%s\". "
                      "Continuing...\n",
                      status, error_text(status));
    }
    if (int status = camlink::serial_init(static_cast<std::uint32_t>(board), &port_); status != 0) {
        PCO_TRACE("Open_Cam_Ext", "Open_Cam_Ext: Cannot open serial Cameralink Device %d %d \"%s\"",
                  board, status, error_text(status));
        openState_ = 0;
        port_ = nullptr;
        return PCO_ERR_NO_DRIVER;
    }
    board_ = board;
    // No answer at any rate means that no camera is on this port. The port is released, so that a
    // later attempt can open it again.
    if (std::uint32_t err = scan_baud_rates(); err != 0) {
        PCO_TRACE("Open_Cam_Ext",
                  "Open_Cam_Ext: Control command failed with 0x%x, no camera connected", err);
        close_port();
        return PCO_ERR_NO_CAMERA;
    }
    // Done before the queries below, so that the configuration and description they read are those
    // after the reset. The result is not examined.
    PCO_ResetSettingsToDefault();
    // Skipped when the scan already found the camera at 115200. A refused change is not fatal,
    // since the link goes on at the old rate. If set_baudrate cannot reach the camera again, it
    // closes the port, which the test of port_ below detects.
    if (transfer_.baudrate != 115200) {
        if (std::uint32_t err = set_baudrate(115200); err != 0)
            PCO_TRACE("Open_Cam_Ext", "Open_Cam_Ext: error %d while setting baud rate to 115200",
                      static_cast<int>(err));
    }
    if (!port_) return PCO_ERR_NO_CAMERA;  // the link was lost on the way
    if (std::uint32_t err = PCO_GetCameraDescription(); err != 0)
        PCO_TRACE("Open_Cam_Ext", "Open_Cam_Ext: GET_CAMERA_DESCRIPTION failed with 0x%x", err);
    get_actual_cl_config();
    get_firmwarerev(1);
    if (std::uint32_t err = PCO_SetTimestampMode(0); err != 0)
        PCO_TRACE("Open_Cam_Ext", "Open_Cam_Ext: error %d while disabling time-stamp mode",
                  static_cast<int>(err));
    int first = 0, second = 0;
    if (std::uint32_t err = PCO_GetWavetableState(&first, &second); err != 0)
        PCO_TRACE("Open_Cam_Ext", "Open_Cam_Ext: error %d while getting the wavetable state",
                  static_cast<int>(err));
    std::uint16_t type = 0, subtype = 0, interface_type = 0;
    std::uint32_t serial = 0, hw = 0, fw = 0;
    // The query comes first in the condition, so the camera is asked in quiet mode as well; only
    // the printing depends on the flag.
    if (PCO_GetCameraType(&type, &subtype, &serial, &hw, &fw, &interface_type) == 0 && g_verbose) {
        std::printf("PCO Camera Information\n");
        std::printf("  Type       %d\n", type);
        std::printf("  Sub-type   %d\n", subtype);
        std::printf("  Serial num %d\n", static_cast<int>(serial));
        std::printf("  HW version %d\n", static_cast<int>(hw));
        std::printf("  FW version %d\n", static_cast<int>(fw));
        std::printf("  IFC type   %d\n", interface_type);
    }
    if (g_verbose) {
        char processor[16], fpga[16];
        get_firmware_text(processor, fpga, sizeof processor);
        std::printf("Firmware Versions: processor %s, fpga %s\n", processor, fpga);
    }
    int signals = 0;
    // Without a count the loop below runs zero times.
    if (PCO_GetHWSignalCount(&signals) != 0) signals = 0;
    // The descriptions and states are not stored. Their visible effect is the listing that
    // PCO_GetHWSignal prints in verbose mode.
    for (int i = 0; i < signals; ++i) {
        PCO_GetHWSignalDescription(i);
        int e, t, p, f, s;
        PCO_GetHWSignal(i, &e, &t, &p, &f, &s);
    }
    std::uint32_t warnings = 0, errors = 0, status = 0;
    if (PCO_GetHealthStatus(&warnings, &errors, &status) != 0) warnings = errors = status = 0;
    if (g_verbose)
        std::printf("Camera status codes: w=0x%08x,e=0x%08x,s=0x%08x\n", warnings, errors, status);
    // The position in each table is the bit number, so the order of the texts must not change.
    static const char* kWarnings[] = {
        "Warning: power supply voltage range.\n", "Warning: power supply temperature.\n",
        "Warning: camera temperature (board & FPGA).\n", "Warning: image sensor temperature.\n"};
    static const char* kErrors[] = {
        "Error: power supply voltage range.\n", "Error: power supply temperature.\n",
        "Error: camera temperature (board & FPGA).\n", "Error: image sensor temperature.\n"};
    static const char* kFailures[] = {
        "Error: camera interface failure.\n", "Error: camera RAM module failure.\n",
        "Error: camera main board failure.\n", "Error: camera head board failure.\n"};
    for (int bit = 0; bit < 4; ++bit)
        if (warnings & (1u << bit)) std::fputs(kWarnings[bit], stdout);
    for (int bit = 0; bit < 4; ++bit)
        if (errors & (1u << bit)) std::fputs(kErrors[bit], stdout);
    // The failure bits share the error word with the bits above but start at bit 16. A word of
    // 0x00020001 prints the supply voltage error for bit 0 and the RAM module failure for bit 17.
    for (int bit = 0; bit < 4; ++bit)
        if (errors & (1u << (16 + bit))) std::fputs(kFailures[bit], stdout);
    if (status & 1) std::fputs("Status: settings were changed since powerup or reset.\n", stdout);
    if (status & 4) std::fputs("Status: recording state is on.\n", stdout);
    // Marked last, so that each failed attempt above leaves the board free for another try.
    g_openBoards |= 1u << board;
    return 0;
}

// The result is 0 in both branches; closing again only leaves a trace line.
std::uint32_t CPco_cl_com::Close_Cam() {
    if (openState_ == 0 && !port_) {
        PCO_TRACE("Close_Cam", "Close_Cam: driver was already closed or was never opened.");
        return 0;
    }
    close_port();
    g_openBoards = 0;
    return 0;
}

// Uses the query for the camera's baud rate as a probe: a well-formed answer proves that both ends
// run at the same speed. The rate inside the answer is not looked at. With `retry` a failed probe
// is repeated once after 50 ms; `pass` serves the trace only.
std::uint32_t CPco_cl_com::try_baud(std::uint32_t rate, std::uint32_t bit, int pass, bool retry) {
    (void)pass;
    unsigned char answer[16];
    std::uint32_t err = simple(0x3216, 5, 9, nullptr, 0, answer);
    if (err != 0 && retry) {
        PCO_TRACE("scan_baud_rates",
                  "scan_baud_rates: retrying baudrate %d, baudcode %d, attempt %d",
                  static_cast<int>(rate), static_cast<int>(bit), pass);
        sleep_ms(50);
        err = simple(0x3216, 5, 9, nullptr, 0, answer);
    }
    return err;
}

// Tries the rates that both sides may share until the camera answers, in two passes. If each read
// waits its full 800 ms, a silent rate costs about 200 + 800 + 50 + 800 = 1850 ms, so five rates
// in two passes can take some 18 seconds. On success the port is left at the rate found.
std::uint32_t CPco_cl_com::scan_baud_rates() {
    sleep_ms(150);
    if (int status = camlink::get_supported_baud_rates(port_, &g_baudMask); status != 0)
        PCO_TRACE("scan_baud_rates",
                  "scan_baud_rates: error %d getting supported baudrates with "
                  "clGetSupportedBaudRates(), \"%s\"",
                  status, error_text(status));
    std::printf("supported baud rates: %d\n", static_cast<int>(g_baudMask));
    // 115200 comes first because Open_Cam_Ext leaves the camera at that rate when it can; the
    // others follow in rising order. Faster rates of the adapter are not tried.
    static const BaudEntry kOrder[] = {{115200, 16}, {9600, 1}, {19200, 2}, {38400, 4}, {57600, 8}};
    // Returned as it is when the mask contains none of the rates and no probe was ever sent.
    std::uint32_t err = PCO_ERR_NO_CAMERA;
    for (int pass = 1; pass <= 2; ++pass) {
        for (const BaudEntry& entry : kOrder) {
            if ((g_baudMask & entry.bit) == 0) continue;
            // A port that refuses the rate is still probed; the probe alone decides.
            if (int status = camlink::set_baud_rate(port_, entry.bit); status != 0)
                std::fprintf(stderr,
                             "scan_baud_rates: error %d while using clSetBaudRate() to set baud "
                             "rate to %d, \"%s\"\n",
                             status, static_cast<int>(entry.bit), error_text(status));
            sleep_ms(200);
            err = try_baud(entry.baud, entry.bit, pass, true);
            if (err == 0) {
                // Open_Cam_Ext compares this with 115200 to decide whether a change is needed.
                transfer_.baudrate = entry.baud;
                return 0;
            }
        }
        if (pass == 1)
            PCO_TRACE("scan_baud_rates",
                      "scan_baud_rates: failed to find an operational baud rate. Trying again...");
    }
    PCO_TRACE("scan_baud_rates",
              "scan_baud_rates: failed to find an operational baud rate (supported rates %d)",
              static_cast<int>(g_baudMask));
    return err;
}

// Moves camera and port to a new rate together and then checks the link. A result of 0 means that
// the camera answers, not that it runs at `baud`: if the new speed fails and the scan finds
// another, that one is kept and transfer_.baudrate tells which. After PCO_ERR_NO_CAMERA the port
// is closed.
std::uint32_t CPco_cl_com::set_baudrate(std::uint32_t baud) {
    if (baud > kMaxPcoBaud) {
        PCO_TRACE("set_baudrate", "set_baudrate: baudrate %d not supported (max pco baud %d) ",
                  static_cast<int>(baud), static_cast<int>(kMaxPcoBaud));
        return PCO_ERR_BAUDRATE;
    }
    unsigned char answer[16];
    // Confirms that the link works at the present rate before anything is changed; the answer
    // itself is not used.
    if (std::uint32_t err = simple(0x3216, 5, 9, nullptr, 0, answer); err != 0) {
        PCO_TRACE("set_baudrate", "set_baudrate: GET_CL_BAUDRATE failed with 0x%x", err);
        return err;
    }
    // 0 is the bit of no rate, so it marks a value missing from the table, such as 100000.
    std::uint32_t bit = 0;
    for (const BaudEntry& entry : kBauds)
        if (entry.baud == baud) bit = entry.bit;
    if (bit == 0) {
        PCO_TRACE("set_baudrate", "set_baudrate: requested baudrate (%d) not found.",
                  static_cast<int>(baud));
        return PCO_ERR_BAUDRATE;
    }
    // Has to be known before the camera is told, or the camera would switch to a speed that the
    // port cannot follow.
    if ((g_baudMask & bit) == 0) {
        PCO_TRACE("set_baudrate",
                  "set_baudrate: requested baudrate (%d) not supported by the CamLink adapter.",
                  static_cast<int>(baud));
        return PCO_ERR_BAUDRATE;
    }
    unsigned char parameters[4];
    put32(parameters, 0, baud);
    // The camera must be switched first, while both ends still share the old rate. With the port
    // changed first, this telegram would go out at a speed the camera is not using.
    if (std::uint32_t err = simple(0x3316, 9, 9, parameters, 4, answer); err != 0) {
        PCO_TRACE("set_baudrate", "set_baudrate: SET_CL_BAUDRATE failed with 0x%x", err);
        return err;
    }
    // Leaves the camera time to change over before the port follows and the next telegram is sent.
    sleep_ms(300);
    if (int status = camlink::set_baud_rate(port_, bit); status != 0) {
        PCO_TRACE(
            "set_baudrate",
            "set_baudrate: error %d setting baud rate to %d with clSetBaudRate(). Trying again...",
            status, static_cast<int>(bit));
        // A second refusal is not returned as an error, because the query below shows whether the
        // link works.
        if ((status = camlink::set_baud_rate(port_, bit)) != 0)
            PCO_TRACE("set_baudrate",
                      "set_baudrate: error %d setting baud rate to %d with clSetBaudRate(). "
                      "Continuing...",
                      status, static_cast<int>(bit));
    }
    if (simple(0x3216, 5, 9, nullptr, 0, answer) != 0) {
        PCO_TRACE("set_baudrate", "set_baudrate: new speed failed. Attempting to reconnect...");
        // The camera may have stayed at the old rate or ended at another, so all rates are
        // searched; a hit also updates transfer_.baudrate.
        std::uint32_t err = scan_baud_rates();
        if (err != 0) {
            PCO_TRACE("set_baudrate",
                      "set_baudrate: failed to reestablish serial, camlink communication.");
            close_port();
            return PCO_ERR_NO_CAMERA;
        }
        return err;
    }
    transfer_.baudrate = baud;
    return 0;
}

// Fills transfer_ from two telegrams. DataFormat is composed of both: the low byte from the
// configuration, the upper bits from the output format of interface 2, so 0x05 and 0x0100 give
// 0x0105. Failures are traced, the affected fields keep their values, and the result is 0 in any
// case.
std::uint32_t CPco_cl_com::get_actual_cl_config() {
    unsigned char answer[32];
    if (std::uint32_t err = simple(0x3416, 5, 12, nullptr, 0, answer); err != 0) {
        PCO_TRACE("get_actual_cl_config",
                  "get_actual_cl_config: GET_CL_CONFIGURATION failed with 0x%x", err);
    } else {
        transfer_.ClockFrequency = get32(answer, 4);
        transfer_.CCline = answer[8];
        // A plain assignment, which removes the upper bits of an earlier read before the new ones
        // are or-ed in below.
        transfer_.DataFormat = answer[9];
        transfer_.Transmit = answer[10];
    }
    int format = 0;
    if (std::uint32_t err = PCO_GetInterfaceOutputFormat(2, &format); err != 0)
        PCO_TRACE("get_actual_cl_config",
                  "get_actual_cl_config: GET_INTERFACE_OUTPUT_FORMAT err 0x%x format 0x%x", err,
                  format);
    else
        transfer_.DataFormat |= static_cast<std::uint32_t>(format);
    return 0;
}

// Reverses the composition made by get_actual_cl_config: the low byte of DataFormat goes into the
// configuration telegram, the byte above it into the output format. The baud rate is changed
// first, and a failure there leaves the other settings unsent.
std::uint32_t CPco_cl_com::set_cl_config(const PcoTransferParams& params) {
    if (params.baudrate != transfer_.baudrate) {
        if (std::uint32_t err = set_baudrate(params.baudrate); err != 0) return err;
    }
    unsigned char parameters[8] = {};
    put32(parameters, 0, params.ClockFrequency);
    parameters[4] = static_cast<unsigned char>(params.CCline);
    parameters[5] = static_cast<unsigned char>(params.DataFormat & 0xFF);
    parameters[6] = static_cast<unsigned char>(params.Transmit);
    unsigned char answer[32];
    // Seven parameter bytes are used, which with 4 header bytes and the checksum make the 12 of
    // the telegram.
    if (std::uint32_t err = simple(0x3516, 12, 12, parameters, 7, answer); err != 0) {
        PCO_TRACE("set_cl_config", "set_cl_config: SET_CL_CONFIGURATION failed with 0x%x", err);
        return err;
    }
    std::uint32_t err =
        PCO_SetInterfaceOutputFormat(2, static_cast<int>(params.DataFormat & 0xFF00));
    // Cameras whose firmware does not know this telegram are accepted; bits 16 to 29 of the error
    // are masked out for the comparison.
    if (err != 0 && (err & 0xC000FFFF) != PCO_ERR_FIRMWARE_NOT_SUPPORTED) {
        PCO_TRACE("set_cl_config",
                  "set_cl_config: SCCMOS SET_INTERFACE_OUTPUT_FORMAT failed with 0x%x", err);
        return err;
    }
    return 0;
}

// Starting from the present values lets a caller pass a shorter structure: fields beyond `length`
// stay as they are. Excess bytes are ignored. The length must not be negative.
std::uint32_t CPco_cl_com::PCO_SetTransferParameter(const void* params, int length) {
    PcoTransferParams p = transfer_;
    std::memcpy(&p, params, static_cast<std::size_t>(std::min<int>(length, sizeof p)));
    return set_cl_config(p);
}

// Hands out the cached values without asking the camera, at most `length` bytes of them.
std::uint32_t CPco_cl_com::PCO_GetTransferParameter(void* buffer, int length) {
    std::memcpy(buffer, &transfer_,
                static_cast<std::size_t>(std::min<int>(length, sizeof transfer_)));
    return 0;
}

// Copies what PCO_GetCameraDescription stored, normally while opening; no telegram is sent.
std::uint32_t CPco_cl_com::PCO_GetCameraDescriptor(PcoCameraDescription* description) {
    *description = description_;
    return 0;
}

// The answer holds a count and up to ten 20-byte entries: 4 + 2 + 10 * 20 + 1 = 207. The versions
// of the main processor and main FPGA are kept for get_firmware_text; the other devices are only
// printed.
std::uint32_t CPco_cl_com::get_firmwarerev(int trace) {
    unsigned char answer[kAnswerCap];
    std::uint32_t err = simple(0x0810, 5, 207, nullptr, 0, answer);
    if (err != 0) {
        PCO_TRACE("get_firmwarerev", "get_firmwarerev: err 0x%x", err);
        return err;
    }
    // The count comes from the camera and is limited to the ten entries that the answer has room
    // for.
    int devices = std::min<int>(get16(answer, 4), 10);
    for (int i = 0; i < devices; ++i) {
        const unsigned char* d = answer + 6 + 20 * i;
        // One byte more than the field, because a name that fills all 16 bytes arrives without a
        // terminator.
        char name[17];
        std::memcpy(name, d, 16);
        name[16] = 0;
        // The minor number precedes the major one in the entry.
        int minor = d[16], major = d[17], variant = get16(d, 18);
        std::printf("Camera device %d: %s %02d.%02d, variant %d\n", i, name, major, minor, variant);
        // Only the beginning of the name is compared, so whatever follows it in the field does not
        // matter.
        if (std::strncmp(name, "Main uP", 7) == 0) {
            fwProcessor_[0] = major;
            fwProcessor_[1] = minor;
            if (trace) PCO_TRACE("get_firmwarerev", "camera mainproc= 0x%02x%02x", major, minor);
        } else if (std::strncmp(name, "Main FPGA", 9) == 0) {
            fwFpga_[0] = major;
            fwFpga_[1] = minor;
            if (trace) PCO_TRACE("get_firmwarerev", "camera mainfpga= 0x%02x%02x", major, minor);
        }
    }
    return 0;
}

// Both buffers must have room for `length` characters. Versions 2 and 5 become "02.05". If the
// query fails, the texts are still written from the last known numbers, which are 00.00 after
// opening, and the error is returned.
std::uint32_t CPco_cl_com::get_firmware_text(char* processor, char* fpga, int length) {
    std::uint32_t err = get_firmwarerev(0);
    std::snprintf(processor, static_cast<std::size_t>(length), "%02d.%02d", fwProcessor_[0],
                  fwProcessor_[1]);
    std::snprintf(fpga, static_cast<std::size_t>(length), "%02d.%02d", fwFpga_[0], fwFpga_[1]);
    return err;
}

// ---- telegrams ----

std::uint32_t CPco_cl_com::PCO_ResetSettingsToDefault() {
    // A command without parameters is 5 bytes long: code, size and checksum. The answer that
    // confirms it has the same length.
    return simple(0x0310, 5, 5);
}

// The fields end at offset 21 and the checksum follows, which gives 23 bytes. On an error the
// outputs are left untouched, so callers set their own defaults beforehand.
std::uint32_t CPco_cl_com::PCO_GetCameraType(std::uint16_t* type, std::uint16_t* subtype,
                                             std::uint32_t* serial, std::uint32_t* hw,
                                             std::uint32_t* fw, std::uint16_t* interface_type) {
    unsigned char a[32];
    std::uint32_t err = simple(0x0110, 5, 23, nullptr, 0, a);
    if (err) return err;
    *type = get16(a, 4);
    *subtype = get16(a, 6);
    *serial = get32(a, 8);
    *hw = get32(a, 12);
    *fw = get32(a, 16);
    *interface_type = get16(a, 20);
    return 0;
}

std::uint32_t CPco_cl_com::PCO_GetCameraDescription() {
    unsigned char a[kAnswerCap];
    std::uint32_t err = simple(0x0111, 5, 161, nullptr, 0, a);
    if (err) return err;
    // The telegram is stored from its first byte, so offsets into the description count the 4-byte
    // header as well.
    std::memcpy(description_.bytes, a, sizeof description_.bytes);
    return 0;
}

std::uint32_t CPco_cl_com::PCO_GetHealthStatus(std::uint32_t* warnings, std::uint32_t* errors,
                                               std::uint32_t* status) {
    unsigned char a[32];
    std::uint32_t err = simple(0x0210, 5, 17, nullptr, 0, a);
    if (err) return err;
    *warnings = get32(a, 4);
    *errors = get32(a, 8);
    *status = get32(a, 12);
    return 0;
}

std::uint32_t CPco_cl_com::PCO_GetROI(int* x0, int* y0, int* x1, int* y1) {
    unsigned char a[32];
    std::uint32_t err = simple(0x0211, 5, 13, nullptr, 0, a);
    if (err) return err;
    *x0 = get16(a, 4);
    *y0 = get16(a, 6);
    *x1 = get16(a, 8);
    *y1 = get16(a, 10);
    return 0;
}

// Both corners belong to the region, hence the + 1: columns 1 to 2560 give a width of 2560.
std::uint32_t CPco_cl_com::PCO_GetActualSize(int* width, int* height) {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (std::uint32_t err = PCO_GetROI(&x0, &y0, &x1, &y1); err != 0) return err;
    *width = x1 - x0 + 1;
    *height = y1 - y0 + 1;
    return 0;
}

// Same corner order as in PCO_GetROI, at the same offsets. Each coordinate is cut to 16 bits; no
// range check is made here.
std::uint32_t CPco_cl_com::PCO_SetROI(int x0, int y0, int x1, int y1) {
    unsigned char p[8];
    put16(p, 0, static_cast<std::uint32_t>(x0));
    put16(p, 2, static_cast<std::uint32_t>(y0));
    put16(p, 4, static_cast<std::uint32_t>(x1));
    put16(p, 6, static_cast<std::uint32_t>(y1));
    return simple(0x0311, 13, 13, p, 8);
}

std::uint32_t CPco_cl_com::PCO_SetDelayExposure(std::uint32_t delay, std::uint32_t exposure) {
    unsigned char p[8];
    put32(p, 0, delay);
    put32(p, 4, exposure);
    return simple(0x0212, 13, 13, p, 8);
}

std::uint32_t CPco_cl_com::PCO_SetTriggerMode(int mode) {
    unsigned char p[2];
    put16(p, 0, static_cast<std::uint32_t>(mode));
    return simple(0x0412, 7, 7, p, 2);
}

// `triggered` may be null when the caller does not care whether the trigger was taken; it is
// written only on success.
std::uint32_t CPco_cl_com::PCO_ForceTrigger(int* triggered) {
    unsigned char a[16];
    std::uint32_t err = simple(0x0512, 5, 7, nullptr, 0, a);
    if (err == 0 && triggered) *triggered = get16(a, 4);
    return err;
}

std::uint32_t CPco_cl_com::PCO_GetRecordingState(int* state) {
    unsigned char a[16];
    std::uint32_t err = simple(0x0514, 5, 7, nullptr, 0, a);
    if (err == 0) *state = get16(a, 4);
    return err;
}

// Does nothing if the camera is already in the wanted state. Otherwise it sends the change and
// polls about every 5 ms for at most one frame time, since the change may not show at once.
std::uint32_t CPco_cl_com::PCO_SetRecordingState(int state) {
    // No 16-bit answer can equal -1, so a failed query leads to the change being sent and awaited.
    int current = -1;
    if (PCO_GetRecordingState(&current) == 0 && current == state) return 0;
    unsigned char p[2];
    put16(p, 0, static_cast<std::uint32_t>(state));
    if (std::uint32_t err = simple(0x0614, 7, 7, p, 2); err != 0) return err;
    std::uint32_t seconds = 0, nanoseconds = 0;
    // Without a frame time the change is awaited for a second.
    double frame_time =
        PCO_GetCOCRuntime(&seconds, &nanoseconds) == 0 ? seconds + nanoseconds * 1e-9 : 1.0;
    // The steady clock keeps the wait right when the system time is adjusted.
    auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    while (current != state && elapsed() < frame_time) {
        sleep_ms(5);
        // A failed poll keeps the last known state and the loop goes on until the time is up.
        int polled = current;
        if (PCO_GetRecordingState(&polled) == 0) current = polled;
    }
    // A state not yet seen counts as an error only when the wait ran more than 5 ms over the frame
    // time.
    if (current != state && elapsed() > frame_time + 0.005) return PCO_ERR_RECORDING_STATE;
    return 0;
}

// The values are signed on the wire: the cast turns 0xFFCE into -50 where the plain 16-bit read
// would give 65486.
std::uint32_t CPco_cl_com::PCO_GetTemperature(int* sensor, int* camera, int* power) {
    unsigned char a[16];
    std::uint32_t err = simple(0x0610, 5, 11, nullptr, 0, a);
    if (err) return err;
    *sensor = static_cast<std::int16_t>(get16(a, 4));
    *camera = static_cast<std::int16_t>(get16(a, 6));
    *power = static_cast<std::int16_t>(get16(a, 8));
    return 0;
}

std::uint32_t CPco_cl_com::PCO_GetPixelRate(std::uint32_t* rate) {
    unsigned char a[16];
    std::uint32_t err = simple(0x0611, 5, 9, nullptr, 0, a);
    if (err == 0) *rate = get32(a, 4);
    return err;
}

std::uint32_t CPco_cl_com::PCO_SetPixelRate(std::uint32_t rate) {
    unsigned char p[4];
    put32(p, 0, rate);
    return simple(0x0711, 9, 9, p, 4);
}

// The answer carries 40 characters between header and checksum. The text is cut to the caller's
// buffer and terminated: a length of 16 delivers 15 characters. `length` must be at least 1, as
// the terminator is written in any case.
std::uint32_t CPco_cl_com::PCO_GetInfo(std::uint32_t type, char* text, int length) {
    unsigned char p[4], a[64];
    put32(p, 0, type);
    std::uint32_t err = simple(0x0A10, 9, 45, p, 4, a);
    if (err) return err;
    int n = std::min(length - 1, 40);
    std::memcpy(text, a + 4, static_cast<std::size_t>(std::max(n, 0)));
    text[std::max(n, 0)] = 0;
    return 0;
}

// Arming gets a longer limit: each read may now take 4 seconds instead of 0.8. The default is put
// back whether or not the command succeeded.
std::uint32_t CPco_cl_com::PCO_ArmCamera() {
    timeoutMs_ = 2000;
    std::uint32_t err = simple(0x0A14, 5, 5);
    timeoutMs_ = 400;
    return err;
}

// The two values are not adjacent: the one at offset 14 is taken and the bytes between are passed
// over.
std::uint32_t CPco_cl_com::PCO_GetFanStatus(int* mode, int* value) {
    unsigned char a[32];
    std::uint32_t err = simple(0x0B10, 5, 19, nullptr, 0, a);
    if (err) return err;
    *mode = get16(a, 4);
    *value = get16(a, 14);
    return 0;
}

// The telegram is two bytes longer than its parameters; simple sends those as 0.
std::uint32_t CPco_cl_com::PCO_SetFan(int mode, int value) {
    unsigned char p[4];
    put16(p, 0, static_cast<std::uint32_t>(mode));
    put16(p, 2, static_cast<std::uint32_t>(value));
    return simple(0x0C10, 11, 11, p, 4);
}

// The delay comes before the exposure, as in PCO_SetDelayExposure.
std::uint32_t CPco_cl_com::PCO_SetTimebase(int delay_base, int exposure_base) {
    unsigned char p[4];
    put16(p, 0, static_cast<std::uint32_t>(delay_base));
    put16(p, 2, static_cast<std::uint32_t>(exposure_base));
    return simple(0x0D12, 9, 9, p, 4);
}

std::uint32_t CPco_cl_com::PCO_SetTimestampMode(int mode) {
    unsigned char p[2];
    put16(p, 0, static_cast<std::uint32_t>(mode));
    return simple(0x0D14, 7, 7, p, 2);
}

std::uint32_t CPco_cl_com::PCO_GetPowerDownMode(int* mode) {
    unsigned char a[16];
    std::uint32_t err = simple(0x0E12, 5, 7, nullptr, 0, a);
    if (err == 0) *mode = get16(a, 4);
    return err;
}

std::uint32_t CPco_cl_com::PCO_SetPowerDownMode(int mode) {
    unsigned char p[2];
    put16(p, 0, static_cast<std::uint32_t>(mode));
    return simple(0x0F12, 7, 7, p, 2);
}

// The time is split into whole seconds and a remainder in nanoseconds; PCO_SetRecordingState adds
// them up to limit its wait.
std::uint32_t CPco_cl_com::PCO_GetCOCRuntime(std::uint32_t* seconds, std::uint32_t* nanoseconds) {
    unsigned char a[16];
    std::uint32_t err = simple(0x1012, 5, 13, nullptr, 0, a);
    if (err) return err;
    *seconds = get32(a, 4);
    *nanoseconds = get32(a, 8);
    return 0;
}

// Four of the six parameter bytes carry values, the rest of the telegram is 0.
// get_actual_cl_config and set_cl_config use interface 2.
std::uint32_t CPco_cl_com::PCO_SetInterfaceOutputFormat(int interface, int format) {
    unsigned char p[6] = {};
    put16(p, 0, static_cast<std::uint32_t>(interface));
    put16(p, 2, static_cast<std::uint32_t>(format));
    return simple(0x1016, 13, 13, p, 6);
}

std::uint32_t CPco_cl_com::PCO_GetInterfaceOutputFormat(int interface, int* format) {
    unsigned char p[2], a[16];
    put16(p, 0, static_cast<std::uint32_t>(interface));
    std::uint32_t err = simple(0x1116, 7, 13, p, 2, a);
    // The format follows a 16-bit field at offset 4, which is not checked against the requested
    // interface.
    if (err == 0) *format = get16(a, 6);
    return err;
}

// `type` works both ways: it selects the setup to ask for and returns the one answered. `words`
// must have room for two values, although the telegram would hold more.
std::uint32_t CPco_cl_com::PCO_GetCameraSetup(int* type, std::uint32_t* words, int print) {
    unsigned char p[2], a[32];
    put16(p, 0, static_cast<std::uint32_t>(*type));
    std::uint32_t err = simple(0x1110, 23, 23, p, 2, a);
    if (err) return err;
    *type = get16(a, 4);
    words[0] = get32(a, 6);
    words[1] = get32(a, 10);
    if (print) {
        std::printf("Camera setup type: %d\n", *type);
        if (*type == 0) {
            std::printf("  - shutter mode: %d\n", static_cast<int>(words[0]));
        } else {
            std::printf("  - number of total additional lines: %d\n", static_cast<int>(words[0]));
            std::printf("  - number of dark lines: %d\n", static_cast<int>(words[1]));
        }
    }
    return 0;
}

// Sends two words at the offsets from which PCO_GetCameraSetup reads them; the rest of the 23-byte
// telegram is 0.
std::uint32_t CPco_cl_com::PCO_SetCameraSetup(int type, std::uint32_t first, std::uint32_t second) {
    unsigned char p[10] = {};
    put16(p, 0, static_cast<std::uint32_t>(type));
    put32(p, 2, first);
    put32(p, 6, second);
    return simple(0x1210, 23, 23, p, 10);
}

// Negative set points go out in two's complement: -5 becomes 0xFFFB, matching the signed values
// read by PCO_GetTemperature.
std::uint32_t CPco_cl_com::PCO_SetCoolingSetpointTemperature(int temperature) {
    unsigned char p[2];
    put16(p, 0, static_cast<std::uint32_t>(static_cast<std::uint16_t>(temperature)));
    return simple(0x1111, 7, 7, p, 2);
}

std::uint32_t CPco_cl_com::PCO_SetWavetableState(int first, int second) {
    unsigned char p[4];
    put16(p, 0, static_cast<std::uint32_t>(first));
    put16(p, 2, static_cast<std::uint32_t>(second));
    return simple(0x1112, 9, 9, p, 4);
}

std::uint32_t CPco_cl_com::PCO_GetWavetableState(int* first, int* second) {
    unsigned char a[16];
    std::uint32_t err = simple(0x1212, 5, 9, nullptr, 0, a);
    if (err) return err;
    *first = get16(a, 4);
    *second = get16(a, 6);
    return 0;
}

std::uint32_t CPco_cl_com::PCO_GetNoiseFilterMode(int* mode) {
    unsigned char a[16];
    std::uint32_t err = simple(0x1911, 5, 7, nullptr, 0, a);
    if (err == 0) *mode = get16(a, 4);
    return err;
}

std::uint32_t CPco_cl_com::PCO_SetNoiseFilterMode(int mode) {
    unsigned char p[2];
    // Any value other than 0 switches the filter on as 1.
    put16(p, 0, mode ? 1u : 0u);
    return simple(0x1A11, 7, 7, p, 2);
}

// Reads five consecutive 16-bit fields from offset 4. In verbose mode it prints them as well,
// which is how Open_Cam_Ext lists the signals.
std::uint32_t CPco_cl_com::PCO_GetHWSignal(int index, int* enabled, int* type, int* polarity,
                                           int* filter, int* selected) {
    unsigned char p[2], a[32];
    put16(p, 0, static_cast<std::uint32_t>(index));
    std::uint32_t err = simple(0x1912, 7, 15, p, 2, a);
    if (err) return err;
    *enabled = get16(a, 4);
    *type = get16(a, 6);
    *polarity = get16(a, 8);
    *filter = get16(a, 10);
    *selected = get16(a, 12);
    if (g_verbose) {
        std::printf("  HW signal %d current state:\n", index);
        std::printf("  Enabled  %d\n", *enabled);
        std::printf("  Type     %d\n", *type);
        std::printf("  Polarity %d\n", *polarity);
        std::printf("  Filter   %d\n", *filter);
        std::printf("  Selected %d\n", *selected);
    }
    return 0;
}

std::uint32_t CPco_cl_com::PCO_SetHWSignal(int index, int enabled, int type, int polarity,
                                           int filter, int selected) {
    unsigned char p[12];
    put16(p, 0, static_cast<std::uint32_t>(index));
    put16(p, 2, static_cast<std::uint32_t>(enabled));
    put16(p, 4, static_cast<std::uint32_t>(type));
    put16(p, 6, static_cast<std::uint32_t>(polarity));
    put16(p, 8, static_cast<std::uint32_t>(filter));
    // Only this field is reduced to 0 or 1; the others are sent as given, cut to 16 bits.
    put16(p, 10, selected ? 1u : 0u);
    return simple(0x1A12, 17, 17, p, 12);
}

std::uint32_t CPco_cl_com::PCO_GetHWSignalCount(int* count) {
    unsigned char a[16];
    std::uint32_t err = simple(0x2511, 5, 7, nullptr, 0, a);
    if (err == 0) *count = get16(a, 4);
    return err;
}

// The answer goes into a local buffer and is dropped, so callers learn only whether the camera
// gave a valid one.
std::uint32_t CPco_cl_com::PCO_GetHWSignalDescription(int index) {
    unsigned char p[2], a[kAnswerCap];
    put16(p, 0, static_cast<std::uint32_t>(index));
    return simple(0x2611, 7, 109, p, 2, a);
}

std::uint32_t CPco_cl_com::PCO_GetHotPixelMode(int* mode) {
    unsigned char a[16];
    std::uint32_t err = simple(0x1E11, 5, 7, nullptr, 0, a);
    if (err == 0) *mode = get16(a, 4);
    return err;
}

std::uint32_t CPco_cl_com::PCO_SetHotPixelMode(int mode) {
    unsigned char p[2];
    // 1 and 256 are the accepted modes besides 0; any other value is sent as 0 and so switches the
    // mode off without an error.
    put16(p, 0, (mode == 1 || mode == 256) ? static_cast<std::uint32_t>(mode) : 0u);
    return simple(0x1F11, 7, 7, p, 2);
}

std::uint32_t CPco_cl_com::PCO_GetCorrectionMode(int* mode) {
    unsigned char a[16];
    std::uint32_t err = simple(0x2A11, 5, 13, nullptr, 0, a);
    if (err == 0) *mode = get16(a, 4);
    return err;
}

std::uint32_t CPco_cl_com::PCO_SetCorrectionMode(int mode) {
    unsigned char p[8] = {};
    put16(p, 0, static_cast<std::uint32_t>(mode));
    return simple(0x2B11, 13, 13, p, 8);
}

// The row time is cut to whole nanoseconds, so 9763.7 is sent as 9763. It must be neither negative
// nor beyond 32 bits, because converting such a double is undefined. The two bytes after the flag
// stay 0, which puts the time at telegram offset 8, where PCO_GetRowTiming reads it.
std::uint32_t CPco_cl_com::PCO_SetRowTiming(int row_delay, double row_time_ns) {
    unsigned char p[8] = {};
    put16(p, 0, row_delay ? 1u : 0u);
    put32(p, 4, static_cast<std::uint32_t>(row_time_ns));
    std::uint32_t err = simple(0x2312, 29, 29, p, 8);
    if (err) PCO_TRACE("PCO_SetRowTiming", "PCO_SetRowTiming: failed with 0x%x", err);
    return err;
}

std::uint32_t CPco_cl_com::PCO_GetRowTiming(int* row_delay, std::uint32_t* row_time_ns) {
    unsigned char a[kAnswerCap];
    std::uint32_t err = simple(0x2212, 5, 29, nullptr, 0, a);
    if (err) {
        PCO_TRACE("PCO_GetRowTiming", "PCO_GetRowTiming: failed with 0x%x", err);
        return err;
    }
    *row_delay = get16(a, 4);
    *row_time_ns = get32(a, 8);
    return 0;
}

std::uint32_t CPco_cl_com::PCO_GetNumRows(std::uint32_t* rows, std::uint32_t* second) {
    unsigned char a[kAnswerCap];
    std::uint32_t err = simple(0x2412, 5, 29, nullptr, 0, a);
    if (err) {
        PCO_TRACE("PCO_GetNumRows", "PCO_GetNumRows: failed with 0x%x", err);
        return err;
    }
    *rows = get32(a, 4);
    *second = get32(a, 8);
    return 0;
}

std::uint32_t CPco_cl_com::PCO_RequestImage() {
    std::uint32_t err = simple(0x0615, 5, 5);
    if (err) PCO_TRACE("PCO_RequestImage", "Send_Request_Image: err 0x%x com 0x%x", err, 0x0615);
    return err;
}

// Delivers the raw telegram, header included, cut to `length`. The last byte of the 53 reads 0,
// since PcoCheckAnswer does not copy the checksum. A null `answer` turns the call into a plain
// check of whether the camera replies.
std::uint32_t CPco_cl_com::PCO_GetImageTiming(unsigned char* answer, int length) {
    unsigned char a[kAnswerCap];
    std::uint32_t err = simple(0x1E12, 5, 53, nullptr, 0, a);
    if (err) {
        PCO_TRACE("PCO_GetImageTiming", "PCO_GetImageTiming: failed with 0x%x", err);
        return err;
    }
    if (answer && length > 0) std::memcpy(answer, a, std::size_t(std::min(length, 53)));
    return 0;
}

std::uint32_t CPco_cl_com::PCO_GetHWSignalTiming(int index, int parameter, std::uint32_t* timing) {
    unsigned char p[4], a[kAnswerCap];
    put16(p, 0, static_cast<std::uint32_t>(index));
    put16(p, 2, static_cast<std::uint32_t>(parameter));
    std::uint32_t err = simple(0x2612, 9, 33, p, 4, a);
    if (err) return err;
    const int answered_index = get16(a, 4), answered_parameter = get16(a, 6);
    // An answer for another signal or parameter is only reported; its timing is still returned.
    if (answered_index != index || answered_parameter != parameter)
        std::fprintf(stderr, "PCO_GetHWSignalTiming: com/response mismatch, %d/%d %d/%d\n", index,
                     answered_index, parameter, answered_parameter);
    *timing = get32(a, 12);
    return 0;
}

std::uint32_t CPco_cl_com::PCO_SetHWSignalTiming(int index, int parameter, std::uint32_t timing) {
    // A value outside 1 to 4 gives a message but is sent all the same, leaving the decision to the
    // camera.
    if (timing < 1 || timing > 4) {
        std::fprintf(stderr, "PCO_SetHWSignalTiming: %d is an unknown signal timing value.\n",
                     static_cast<int>(timing));
        std::fprintf(stderr, "Known values:\n");
        std::fprintf(stderr, "  %d first line is exposing\n", 1);
        std::fprintf(stderr, "  %d all lines are exposing\n", 2);
        std::fprintf(stderr, "  %d last line is exposing\n", 3);
        std::fprintf(stderr, "  %d any line is exposing\n", 4);
        std::fprintf(stderr, "Continuing...\n");
    }
    unsigned char p[8] = {};
    put16(p, 0, static_cast<std::uint32_t>(index));
    put16(p, 2, static_cast<std::uint32_t>(parameter));
    put32(p, 4, timing);
    return simple(0x2712, 29, 33, p, sizeof p);
}

std::uint32_t CPco_cl_com::PCO_SetNumRows(int rows, int second) {
    unsigned char p[8];
    put32(p, 0, static_cast<std::uint32_t>(rows));
    put32(p, 4, static_cast<std::uint32_t>(second));
    std::uint32_t err = simple(0x2512, 29, 29, p, 8);
    if (err) PCO_TRACE("PCO_SetNumRows", "PCO_SetNumRows: failed with 0x%x", err);
    return err;
}

// A count and up to ten 26-byte entries: 4 + 2 + 10 * 26 + 1 = 267. The camera is asked in quiet
// mode too, so the result tells whether it supports the query even when nothing is printed.
std::uint32_t CPco_cl_com::PCO_PrintLutList() {
    unsigned char a[kAnswerCap];
    std::uint32_t err = simple(0x3111, 5, 267, nullptr, 0, a);
    if (err) return err;
    int count = std::min<int>(get16(a, 4), 10);
    if (!g_verbose) return 0;
    std::printf("Camera has %d lookup tables\n", count);
    for (int i = 0; i < count; ++i) {
        const unsigned char* t = a + 6 + 26 * i;
        // Room for a terminator, as a description may fill all its 20 bytes.
        char description[21];
        std::memcpy(description, t, 20);
        description[20] = 0;
        std::printf("  Lookup Table %d\n", i + 1);
        std::printf("  Description %s\n", description);
        std::printf("  Identifier  %d\n", get16(t, 20));
        std::printf("  InputWidth  %02d\n", t[22]);
        std::printf("  OutputWidth %02d\n", t[23]);
        std::printf("  Format      %d\n", get16(t, 24));
    }
    return 0;
}

std::uint32_t CPco_cl_com::PCO_GetLut(int* identifier, int* parameter) {
    unsigned char a[16];
    std::uint32_t err = simple(0x3211, 5, 9, nullptr, 0, a);
    if (err) return err;
    *identifier = get16(a, 4);
    *parameter = get16(a, 6);
    if (g_verbose)
        std::printf("PCO_GetLut: Identifier (%d)  Parameter (%d)\n", *identifier, *parameter);
    return 0;
}

std::uint32_t CPco_cl_com::PCO_SetLut(int identifier, int parameter) {
    unsigned char p[4];
    put16(p, 0, static_cast<std::uint32_t>(identifier));
    put16(p, 2, static_cast<std::uint32_t>(parameter));
    return simple(0x3311, 9, 9, p, 4);
}

// Asks for block 0 of the list and uses only the two counters at its start. The timeout is raised
// for the longer answer, so a read may take 2 seconds.
std::uint32_t CPco_cl_com::PCO_GetBadPixelNum(int list, int* count, int* maximum) {
    unsigned char p[4] = {}, a[kAnswerCap];
    put16(p, 0, static_cast<std::uint32_t>(list));
    timeoutMs_ = 1000;
    std::uint32_t err = simple(0x2111, 9, 269, p, 4, a);
    timeoutMs_ = 400;
    if (err) {
        PCO_TRACE("PCO_GetBadPixelNum", "PCO_GetHotPixelNum: failed with 0x%x", err);
        return err;
    }
    *count = get16(a, 8);
    *maximum = get16(a, 10);
    return 0;
}

// Asks for the total first and then fetches the list in blocks of 64, starting again with block 0.
// `count` receives the camera's total, which can exceed what was copied. Blocks are copied whole,
// so 100 pixels need a capacity of 128; with a capacity of 100 only the first 64 arrive.
std::uint32_t CPco_cl_com::PCO_ReadBadPixelList(int list, PcoBadPixel* entries, int* count,
                                                int capacity) {
    unsigned char p[4] = {}, a[kAnswerCap];
    timeoutMs_ = 1000;
    put16(p, 0, static_cast<std::uint32_t>(list));
    std::uint32_t err = simple(0x2111, 9, 269, p, 4, a);
    if (err) {
        PCO_TRACE("PCO_ReadBadPixelList", "PCO_ReadHotPixelList: failed with 0x%x", err);
        timeoutMs_ = 400;
        return err;
    }
    // An answer holds 12 bytes before the pixels and then 64 pairs of 4 bytes, so with the
    // checksum it has 12 + 256 + 1 = 269.
    const int total = get16(a, 8);
    *count = total;
    int block = 0, done = 0;
    // The camera's count cannot take the copy beyond the caller's room.
    while (done < total && done + 64 <= capacity) {
        put16(p, 2, static_cast<std::uint32_t>(block));
        std::uint32_t e = simple(0x2111, 9, 269, p, 4, a);
        if (e) {
            PCO_TRACE("PCO_ReadBadPixelList", "PCO_ReadHotPixelList: failed with 0x%x", e);
            // A failed block does not stop the loop. Its entries are filled with 0xFFFF, the
            // following blocks are still read, and the last error is returned.
            err = e;
        }
        for (int i = 0; i < 64; ++i) {
            PcoBadPixel& entry = entries[block * 64 + i];
            // With a total of 70 the second block takes 6 pixels from the answer, and its other 58
            // entries are set to 0xFFFF.
            if (done + i < total && e == 0) {
                entry.x = get16(a, 12 + 4 * i);
                entry.y = get16(a, 14 + 4 * i);
            } else {
                entry.x = entry.y = 0xFFFF;
            }
        }
        done += 64;
        ++block;
    }
    timeoutMs_ = 400;
    return err;
}

// Sends the list in blocks of 64, each with its block number and the total count. An empty list
// sends nothing and leaves the camera's list as it is; PCO_ClearBadPixelList is the call that
// empties it.
std::uint32_t CPco_cl_com::PCO_WriteBadPixelList(int list, const PcoBadPixel* entries, int count) {
    if (count <= 0) return 0;
    timeoutMs_ = 1000;
    std::uint32_t err = 0;
    for (int block = 0; block * 64 < count; ++block) {
        // 6 bytes of list, block and count plus 64 * 4 bytes of pixels; header and checksum bring
        // the telegram to 267.
        unsigned char p[262];
        put16(p, 0, static_cast<std::uint32_t>(list));
        put16(p, 2, static_cast<std::uint32_t>(block));
        put16(p, 4, static_cast<std::uint32_t>(count));
        for (int i = 0; i < 64; ++i) {
            int n = block * 64 + i;
            // Places after the last pixel are filled with 0xFFFF, the same filler that
            // PCO_ReadBadPixelList writes: for 70 pixels the second telegram has 6 real pairs and
            // 58 fillers.
            put16(p, 6 + 4 * i, n < count ? entries[n].x : 0xFFFF);
            put16(p, 8 + 4 * i, n < count ? entries[n].y : 0xFFFF);
        }
        err = simple(0x2011, 267, 9, p, sizeof p);
        if (err) PCO_TRACE("PCO_WriteBadPixelList", "PCO_WriteHotPixelList: failed with 0x%x", err);
    }
    timeoutMs_ = 400;
    return err;
}

// Both key words must accompany the list number, in this order. Clearing gets the longest limit of
// all commands, up to 20 seconds for each read.
std::uint32_t CPco_cl_com::PCO_ClearBadPixelList(int list) {
    unsigned char p[10];
    put16(p, 0, static_cast<std::uint32_t>(list));
    put32(p, 2, kClearKey1);
    put32(p, 6, kClearKey2);
    timeoutMs_ = 10000;
    std::uint32_t err = simple(0x2211, 15, 7, p, 10);
    timeoutMs_ = 400;
    if (err) PCO_TRACE("PCO_ClearBadPixelList", "PCO_ClearHotPixelList: failed with 0x%x", err);
    return err;
}
